/*
 * Carries CBOR request and reply maps between a client process and a helper process of the same
 * user over a Unix stream socket, each map behind a four-byte big-endian length. The client side
 * connects, then sends one request at a time and reads its reply under deadlines; a transport
 * failure closes the connection and notifies a process-wide handler. The server side takes a lock
 * and binds the socket in listen(), then one poll loop reads requests, calls the handler and
 * writes replies. Answers given later, from any thread, reach that loop through a shared mailbox
 * and its wake pipe.
 */
#include "services/helper_transport.h"

#include <QCborMap>
#include <QCborStreamReader>
#include <QBuffer>
#include <QCborStreamWriter>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <mutex>
#include <vector>

#include "platform/byte_order.h"
#include "platform/log.h"

namespace orvix::services {

namespace {

using Clock = std::chrono::steady_clock;

// A deadline `seconds` from now; a non-positive time-out waits unbounded.
struct Deadline {
  bool unbounded = true;
  // Stays at its default while unbounded is true; both readers test unbounded first, so the value
  // is not used then.
  Clock::time_point at;
  explicit Deadline(double seconds) {
    if (seconds > 0) {
      unbounded = false;
      // Counts in microseconds so that fractions of a second survive: 0.25 becomes 250000.
      at = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
    }
  }
  // Milliseconds left for poll(): -1 unbounded, 0 when passed.
  int remainingMs() const {
    if (unbounded) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
    if (left <= 0) return 0;
    // The cast above drops the fraction, so one is added: with 2.7 ms left, left is 2 and poll()
    // gets 3, and does not wake just before the deadline.
    return left > 1000000 ? 1000000 : static_cast<int>(left) + 1;
  }
  bool passed() const { return !unbounded && Clock::now() >= at; }
};

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits until fd is ready for `events`. 0 ready, 1 time-out, -1 error/hang-up.
int waitFor(int fd, short events, const Deadline& deadline) {
  // Each round asks the deadline anew, so a signal that interrupts poll() does not lengthen the
  // total wait.
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, deadline.remainingMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return 1;
    // Tested before the hang-up flags: when a peer wrote its last bytes and closed, POLLIN and
    // POLLHUP come together, and the bytes should still be read.
    if (p.revents & events) return 0;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
  }
}

// Writes all bytes before the deadline.
Error writeAll(int fd, const char* data, size_t size, const Deadline& deadline) {
  // The deadline covers the whole buffer, not each send. On an error some bytes may already be on
  // the wire, leaving the peer in the middle of a frame, so callers must drop the connection
  // instead of sending again.
  size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would by
    // default end the process. Sending is tried first, and poll() is used only when the socket
    // buffer is full.
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int w = waitFor(fd, POLLOUT, deadline);
      if (w == 1) return helperError(HelperErrorTimeout, QStringLiteral("Request time-out"));
      if (w < 0) return helperError(HelperErrorPeerDied, QStringLiteral("The helper closed the connection"));
      continue;
    }
    return helperError(HelperErrorPeerDied, QStringLiteral("Sending failed: %1").arg(errnoText(errno)));
  }
  return Error();
}

// Reads exactly size bytes before the deadline. When it passes, `more`
// (when set) may answer further seconds to wait: the deadline moves on.
Error readExact(int fd, char* data, size_t size, Deadline& deadline,
                const std::function<double()>& more = nullptr) {
  // Since no more than size - done bytes are requested, nothing of a following frame is taken from
  // the socket. The deadline is a reference so that an extension granted while the header is read
  // also holds for the payload.
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return helperError(HelperErrorPeerDied, QStringLiteral("The helper closed the connection"));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int w = waitFor(fd, POLLIN, deadline);
      if (w == 1) {
        // Asked each time the deadline passes. An answer of 5 starts a fresh five seconds from
        // now; zero, a negative number or no callback ends the read with the time-out error.
        if (const double extra = more ? more() : 0.0; extra > 0) {
          deadline = Deadline(extra);
          continue;
        }
        return helperError(HelperErrorTimeout, QStringLiteral("Reply time-out"));
      }
      if (w < 0) {
        // A hang-up may still leave bytes to read; the next recv tells.
        const ssize_t peek = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
        if (peek > 0) {
          done += static_cast<size_t>(peek);
          continue;
        }
        return helperError(HelperErrorPeerDied, QStringLiteral("The helper closed the connection"));
      }
      continue;
    }
    return helperError(HelperErrorPeerDied, QStringLiteral("Receiving failed: %1").arg(errnoText(errno)));
  }
  return Error();
}

// Walks one CBOR item without building it and checks that no declared
// length exceeds the bytes that are there and that nesting stays shallow,
// so that decoding allocates only in proportion to the frame.
bool plausibleCbor(QCborStreamReader& reader, qint64 size, int depth) {
  // The outermost item has depth 0 and tags count as levels too, so a long chain of tags is
  // stopped like deep arrays are, before the recursion can use up the stack.
  if (depth > 64) return false;
  if (reader.lastError() != QCborError::NoError) return false;
  if (reader.isArray() || reader.isMap()) {
    // Every element takes at least one byte, so a count above the remaining bytes cannot be true.
    // A 5-byte payload declaring an array of 4294967295 elements fails here, before anything is
    // reserved for them. Containers of unknown length skip this test and are bounded by the walk
    // itself.
    if (reader.isLengthKnown() && reader.length() > static_cast<quint64>(size - reader.currentOffset())) return false;
    const bool isMap = reader.isMap();
    if (!reader.enterContainer()) return false;
    // One round handles an array element or a whole map pair: the key is walked first, then its
    // value, so a map that ends after a key fails.
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
      if (!plausibleCbor(reader, size, depth + 1)) return false;
      if (isMap && !plausibleCbor(reader, size, depth + 1)) return false;
    }
    return reader.lastError() == QCborError::NoError && reader.leaveContainer();
  }
  if (reader.isString() || reader.isByteArray()) {
    if (reader.isLengthKnown() && reader.length() > static_cast<quint64>(size - reader.currentOffset())) return false;
    // A string may come in several chunks. Reading goes on until EndOfString, at which point the
    // reader already stands on the following item; calling next() here would skip that item.
    for (;;) {
      auto chunk = reader.isString() ? QCborStreamReader::StringResultCode(reader.readString().status)
                                     : QCborStreamReader::StringResultCode(reader.readByteArray().status);
      if (chunk == QCborStreamReader::EndOfString) return true;
      if (chunk == QCborStreamReader::Error) return false;
    }
  }
  if (reader.isTag()) {
    // A tag is a prefix to another item, so the tagged item must be walked as well.
    if (!reader.next()) return false;
    return plausibleCbor(reader, size, depth + 1);
  }
  return reader.next();
}

// Guards deathHandler(). Both are function-local statics, built on first use, so they work even
// when called while other static objects are being constructed.
std::mutex& deathMutex() {
  static std::mutex m;
  return m;
}
HelperDeathHandler& deathHandler() {
  static HelperDeathHandler h;
  return h;
}

// Asks the kernel for the credentials of the process at the other end, which the peer cannot
// choose in its messages. The outputs are written only on success, and pid may be null.
bool peerUid(int fd, uid_t* uid, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  if (pid) *pid = cred.pid;
  return true;
}

QString contractName(const HelperContract& contract, const QString& name) {
  // An empty name selects the contract's default; when that is null as well the result is empty,
  // and helperSocketPath() refuses it.
  return name.isEmpty() ? QString::fromLatin1(contract.socketName ? contract.socketName : "") : name;
}

}  // namespace

// Tags the error with the transport's own domain, which the three functions below test before they
// look at a code.
Error helperError(HelperErrorCode code, const QString& text) { return Error(HelperErrorDomain, code, text); }

bool isPortError(const Error& error) {
  // The three excluded codes leave the connection usable: the helper answered with an error, or
  // transmit() refused the request before writing a byte. The other codes of this domain count as
  // failures of the transport itself.
  return error.domain == QLatin1String(HelperErrorDomain) && error.code != HelperErrorRemote &&
         error.code != HelperErrorUnknownRequest && error.code != HelperErrorTooLarge;
}

bool isPortTimeoutError(const Error& error) {
  return error.domain == QLatin1String(HelperErrorDomain) && error.code == HelperErrorTimeout;
}

int helperExitCodeForError(const Error& error) {
  // A code has a meaning only within its domain, so an error from elsewhere with the same number
  // falls through to the general failure.
  if (error.domain == QLatin1String(HelperErrorDomain)) {
    if (error.code == HelperErrorInUse) return HelperExitInUse;
    if (error.code == HelperErrorUnsafeFolder) return HelperExitUnsafeFolder;
  }
  return HelperExitFailure;
}

namespace {

// The private folder this process made in place of a refused shared one; it
// is removed (with the sockets left in it) when the process ends.
struct PrivateRuntimeFolder {
  std::mutex mutex;
  QByteArray path;
  pid_t creator = 0;
  ~PrivateRuntimeFolder() {
    // A forked child inherits a copy of this object; comparing the process id keeps the child's
    // exit from deleting the folder its parent still uses. The path is also empty in a process
    // that got the folder through the environment.
    if (path.isEmpty() || creator != ::getpid()) return;
    QDir(QFile::decodeName(path)).removeRecursively();
  }
};

PrivateRuntimeFolder& privateRuntimeFolder() {
  static PrivateRuntimeFolder folder;
  return folder;
}

// Without XDG_RUNTIME_DIR the shared /tmp name can be taken by another user
// first; then this process makes a folder of its own (mkdtemp: 0700, a name
// nobody can guess) and hands it to the helpers it starts through the
// environment. Null when that fails too.
QByteArray fallbackRuntimeFolder(const QByteArray& refused, const QString& why) {
  PrivateRuntimeFolder& f = privateRuntimeFolder();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Made once per process; later calls return the same folder. The mutex keeps two threads from
  // making two.
  if (f.path.isEmpty()) {
    QByteArray pattern = refused + "-XXXXXX";
    // mkdtemp() replaces the six X in place, so pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) return QByteArray();
    f.path = pattern;
    f.creator = ::getpid();
    // Besides reaching child processes, this makes later helperRuntimeFolder() calls here take the
    // inherited branch, so the whole process agrees on one folder.
    qputenv(HelperRuntimeFolderVariable, f.path);
    logWarning(QStringLiteral("Refusing the helper folder %1 (%2): using %3 instead")
                   .arg(QString::fromLocal8Bit(refused), why, QString::fromLocal8Bit(f.path)));
  }
  return f.path;
}

// Why a runtime folder may not be used; empty when it is safe.
QString unsafeFolderReason(const QByteArray& folder) {
  struct stat st{};
  // lstat() does not follow a symbolic link, so a link put in the folder's place is reported as
  // not a folder, wherever it points.
  if (::lstat(folder.constData(), &st) != 0) return errnoText(errno);
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("not a folder");
  if (st.st_uid != ::geteuid()) return QStringLiteral("owned by user %1").arg(st.st_uid);
  // Any permission bit for group or others is refused: mode 0750 gives 0750 & 0077 = 0050, which
  // is not zero, and the message shows 750.
  if ((st.st_mode & 0077) != 0) return QStringLiteral("open to other users (mode %1)").arg(st.st_mode & 0777, 0, 8);
  return QString();
}

}  // namespace

QString helperRuntimeFolder(Error* error) {
  // The order of choice is the inherited folder, then one under XDG_RUNTIME_DIR, then a name in
  // /tmp ending in the effective user id, such as 1000. Relative values are ignored. Client and
  // server must arrive at the same folder, or they will not find each other's sockets.
  const QByteArray base = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray inherited = qgetenv(HelperRuntimeFolderVariable);
  QByteArray folder;
  bool shared = false;
  if (!inherited.isEmpty() && inherited.startsWith('/')) {
    folder = inherited;  // made by the process that started this one
  } else if (!base.isEmpty() && base.startsWith('/')) {
    folder = base + "/orvixvesmor";
  } else {
    folder = "/tmp/orvixvesmor-" + QByteArray::number(static_cast<qulonglong>(::geteuid()));
    shared = true;
  }
  // Only the /tmp name may be swapped for a private folder. If the fallback fails, folder keeps
  // the refused name, and the check at the end turns it into an error.
  if (shared && ::mkdir(folder.constData(), 0700) != 0 && errno == EEXIST) {
    const QString why = unsafeFolderReason(folder);
    if (!why.isEmpty()) {
      const QByteArray own = fallbackRuntimeFolder(folder, why);
      if (!own.isEmpty()) folder = own;
    }
  }
  // An existing folder is fine here, including one the mkdir above has just made. Whether it may
  // be used is decided by the check below, which runs for new and old folders alike.
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
    setError(error, helperError(HelperErrorUnsafeFolder,
                                QStringLiteral("Cannot create the helper folder %1: %2")
                                    .arg(QString::fromLocal8Bit(folder), errnoText(errno))));
    return QString();
  }
  const QString why = unsafeFolderReason(folder);
  if (!why.isEmpty()) {
    setError(error, helperError(HelperErrorUnsafeFolder,
                                QStringLiteral("Refusing the helper folder %1: %2")
                                    .arg(QString::fromLocal8Bit(folder), why)));
    return QString();
  }
  return QString::fromLocal8Bit(folder);
}

QString helperSocketPath(const QString& name, Error* error) {
  // The name becomes one path component: a slash would leave the runtime folder, and a leading dot
  // would admit "." and "..".
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
    setError(error, helperError(HelperErrorNotConnected, QStringLiteral("Invalid helper name \"%1\"").arg(name)));
    return QString();
  }
  const QString folder = helperRuntimeFolder(error);
  if (folder.isNull()) return QString();
  const QString path = folder + QLatin1Char('/') + name;
  // Uses >= because sun_path also needs a terminating zero: with the 108 bytes Linux provides, 107
  // is the longest path that passes. The memcpy calls in connectToHelper() and listen() depend on
  // this limit.
  if (static_cast<size_t>(QFile::encodeName(path).size()) >= sizeof(sockaddr_un::sun_path)) {
    setError(error, helperError(HelperErrorUnsafeFolder, QStringLiteral("Socket path too long: %1").arg(path)));
    return QString();
  }
  return path;
}

QByteArray encodeHelperFrame(const QCborValue& message) {
  // The length counts the payload alone, without its own four bytes: 300 bytes of CBOR are
  // preceded by 00 00 01 2C.
  const QByteArray payload = message.toCbor();
  QByteArray frame(4, Qt::Uninitialized);
  putBigEndian32(reinterpret_cast<uint8_t*>(frame.data()), static_cast<uint32_t>(payload.size()));
  frame += payload;
  return frame;
}

namespace {

// A frame holding a map of the given entries, written straight into the
// frame: building a QCborMap first would copy a large value once more.
QByteArray encodeMapFrame(std::initializer_list<std::pair<const char*, const QCborValue*>> entries) {
  // Reserves the header, whose value is known only after the map has been written behind it. The
  // entries are pointers, so the values they point to must live until this returns.
  QByteArray frame(4, '\0');
  {
    QBuffer buffer(&frame);
    buffer.open(QIODevice::ReadWrite);
    buffer.seek(4);
    QCborStreamWriter writer(&buffer);
    qsizetype count = 0;
    // The map header states the number of pairs up front, so null entries have to be left out of
    // the count just as they are skipped below. A one-way request without arguments counts three:
    // id, request and oneway.
    for (const auto& e : entries) count += e.second ? 1 : 0;
    writer.startMap(static_cast<quint64>(count));
    for (const auto& [key, value] : entries) {
      if (!value) continue;
      writer.append(QLatin1String(key));
      value->toCbor(writer);
    }
    writer.endMap();
  }
  // Filled in after the block above has ended, when the writer and buffer are gone and the frame
  // has its final size.
  putBigEndian32(reinterpret_cast<uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size() - 4));
  return frame;
}

}  // namespace

namespace {

Result<QCborValue> decodePayload(const QByteArray& payload) {
  {
    // First pass, over the same bytes as the real decoding below. The offset must end exactly at
    // the payload's size, so bytes trailing a complete item make the frame invalid.
    QCborStreamReader check(payload);
    if (!plausibleCbor(check, payload.size(), 0) || check.currentOffset() != payload.size()) {
      return helperError(HelperErrorBadFrame, QStringLiteral("Damaged frame"));
    }
  }
  QCborStreamReader reader(payload);
  QCborValue value = QCborValue::fromCbor(reader);
  if (reader.lastError() != QCborError::NoError || reader.currentOffset() != payload.size()) {
    return helperError(HelperErrorBadFrame, QStringLiteral("Damaged frame"));
  }
  return value;
}

}  // namespace

Result<QCborValue> decodeHelperFrame(const QByteArray& frame, uint32_t maxFrameBytes) {
  uint32_t length = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
  if (!decodeBigEndian32(p, p + frame.size(), &length)) {
    return helperError(HelperErrorBadFrame, QStringLiteral("Short frame"));
  }
  // Zero is refused because even the smallest CBOR item takes one byte.
  if (length == 0 || length > maxFrameBytes) {
    return helperError(HelperErrorBadFrame, QStringLiteral("Frame length %1 out of range").arg(length));
  }
  // The buffer must hold exactly one frame: a length of 10 needs 14 bytes, no fewer and no more.
  if (static_cast<qsizetype>(length) != frame.size() - 4) {
    return helperError(HelperErrorBadFrame, QStringLiteral("Frame length %1 does not match").arg(length));
  }
  return decodePayload(frame.mid(4));
}

HelperDeathHandler setHelperDeathHandler(HelperDeathHandler handler) {
  // The old handler is handed back, so that a caller can restore it or call it from the new one.
  std::lock_guard lock(deathMutex());
  HelperDeathHandler old = std::move(deathHandler());
  deathHandler() = std::move(handler);
  return old;
}

// --- client ---------------------------------------------------------------

HelperConnection::HelperConnection(const HelperContract& contract, QString name, int fd, pid_t peer)
    : contract_(contract),
      name_(std::move(name)),
      fd_(fd),
      peerPid_(peer),
      requestTimeout_(contract.requestTimeout),
      replyTimeout_(contract.replyTimeout) {}

// Closes quietly: invalidate() does not call the death handler, which is kept for failures noticed
// by died().
HelperConnection::~HelperConnection() { invalidate(); }

std::unique_ptr<HelperConnection> HelperConnection::connectToHelper(const HelperContract& contract, Error* error,
                                                                    const QString& requestedName) {
  const QString name = contractName(contract, requestedName);
  const QString path = helperSocketPath(name, error);
  if (path.isNull()) return nullptr;
  const QByteArray encoded = QFile::encodeName(path);
  struct stat st{};
  if (::lstat(encoded.constData(), &st) != 0) {
    setError(error, helperError(HelperErrorNotConnected, QStringLiteral("No helper registered as %1").arg(name)));
    return nullptr;
  }
  // Checks the file itself before connecting; lstat() makes a symbolic link fail the socket test.
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    setError(error, helperError(HelperErrorPeerRefused, QStringLiteral("Refusing foreign socket %1").arg(path)));
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    setError(error, helperError(HelperErrorNotConnected, errnoText(errno)));
    return nullptr;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and helperSocketPath() limited the length, so a terminating zero
  // remains after the copied bytes.
  std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    setError(error, helperError(HelperErrorNotConnected,
                                QStringLiteral("Connection to %1 failed: %2").arg(name, errnoText(err))));
    return nullptr;
  }
  uid_t uid = 0;
  pid_t pid = 0;
  // The file at the path could have changed since lstat(), so the process actually reached is
  // checked as well.
  if (!peerUid(fd, &uid, &pid) || uid != ::geteuid()) {
    ::close(fd);
    setError(error, helperError(HelperErrorPeerRefused,
                                QStringLiteral("Refusing helper %1 of user %2").arg(name).arg(uid)));
    return nullptr;
  }
  // writeAll() and readExact() pass MSG_DONTWAIT with each call and so do not depend on this flag.
  setNonBlocking(fd);
  return std::unique_ptr<HelperConnection>(new HelperConnection(contract, name, fd, pid));
}

bool HelperConnection::peerHasHungUp() const {
  if (fd_ < 0) return true;
  // Meant for use between calls. Since call() reads its whole reply, nothing should be waiting
  // then; readable data is an end of file or bytes that answer no request, and both count as a
  // hang-up.
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n < 0;
  return (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void HelperConnection::invalidate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void HelperConnection::died() {
  // The test and invalidate() together make the handler run at most once per connection, and not
  // after a deliberate invalidate().
  if (fd_ < 0) return;
  invalidate();
  HelperDeathHandler handler;
  {
    std::lock_guard lock(deathMutex());
    // Copied under the lock but called outside it, so the handler may itself call
    // setHelperDeathHandler() without a deadlock. It receives a connection whose descriptor is
    // already closed.
    handler = deathHandler();
  }
  if (handler) handler(this);
}

Error HelperConnection::transmit(std::string_view request, const QCborValue& args, bool oneway, uint64_t* id) {
  // Checked against the contract before anything is written, so an unserved request costs no round
  // trip and leaves the connection as it was.
  if (!contract_.servesRequest(request)) {
    return helperError(HelperErrorUnknownRequest,
                       QStringLiteral("%1 does not serve \"%2\"")
                           .arg(name_, QString::fromLatin1(request.data(), static_cast<qsizetype>(request.size()))));
  }
  if (fd_ < 0) return helperError(HelperErrorNotConnected, QStringLiteral("Connection to %1 is invalid").arg(name_));
  *id = ++nextId_;
  const QCborValue idValue(static_cast<qint64>(*id));
  const QCborValue name(QString::fromLatin1(request.data(), static_cast<qsizetype>(request.size())));
  const QCborValue onewayValue(true);
  const QByteArray frame = encodeMapFrame({{"id", &idValue},
                                           {"request", &name},
                                           {"args", args.isUndefined() ? nullptr : &args},
                                           {"oneway", oneway ? &onewayValue : nullptr}});
  // Also refused before the first byte goes out, so the stream stays in step and the connection
  // can be used again.
  if (static_cast<uint64_t>(frame.size() - 4) > contract_.maxFrameBytes) {
    return helperError(HelperErrorTooLarge, QStringLiteral("Request of %1 bytes exceeds the largest frame")
                                                 .arg(frame.size() - 4));
  }
  Error error = writeAll(fd_, frame.constData(), static_cast<size_t>(frame.size()), Deadline(requestTimeout_));
  // Even a time-out ends the connection: part of the frame may have been sent, and the next
  // request would be read as its continuation.
  if (error) died();
  return error;
}

Error HelperConnection::send(std::string_view request, const QCborValue& args) {
  uint64_t id = 0;
  return transmit(request, args, true, &id);
}

Result<QCborValue> HelperConnection::call(std::string_view request, const QCborValue& args) {
  uint64_t id = 0;
  if (Error error = transmit(request, args, false, &id)) return error;
  // One deadline covers header and payload: with a reply time-out of 5 seconds, a header that
  // takes 3 leaves 2 for the rest, unless replyPatience_ grants more.
  Deadline deadline(replyTimeout_);
  uint8_t header[4];
  Error error = readExact(fd_, reinterpret_cast<char*>(header), 4, deadline, replyPatience_);
  uint32_t length = 0;
  if (!error) {
    decodeBigEndian32(header, header + 4, &length);
    if (length == 0 || length > contract_.maxFrameBytes) {
      error = helperError(HelperErrorBadFrame, QStringLiteral("Reply length %1 out of range").arg(length));
    }
  }
  // The receive buffer is kept between calls, so that large replies do not
  // fault in fresh pages every time.
  QByteArray& payload = readBuffer_;
  if (!error) {
    payload.resize(length);
    error = readExact(fd_, payload.data(), length, deadline, replyPatience_);
  }
  QCborValue reply;
  if (!error) {
    Result<QCborValue> decoded = decodePayload(payload);
    if (!decoded) {
      error = decoded.error();
    } else {
      reply = *decoded;
      // Requests are answered one at a time, so the next reply must carry this request's id. A
      // reply whose id is absent or no integer is compared as -1.
      if (!reply.isMap() || reply[QLatin1String("id")].toInteger(-1) != static_cast<qint64>(id)) {
        error = helperError(HelperErrorBadFrame, QStringLiteral("Reply does not answer the request"));
      }
    }
  }
  // A very large reply's buffer is not kept.
  if (readBuffer_.capacity() > (4 << 20)) readBuffer_ = QByteArray();
  if (error) {
    // After a time-out or a bad frame the stream's position is unknown, and a late reply would be
    // taken for the answer to the next request, so the connection is given up.
    died();
    return error;
  }
  const QCborValue remote = reply[QLatin1String("error")];
  if (remote.isMap()) {
    const int64_t code = remote[QLatin1String("code")].toInteger(HelperErrorRemote);
    // The helper's own codes are folded into HelperErrorRemote, except for an unknown request. A
    // remote code equal to HelperErrorTimeout would otherwise make isPortTimeoutError() report a
    // transport failure on a working connection.
    return Error(HelperErrorDomain, code == HelperErrorUnknownRequest ? HelperErrorUnknownRequest : HelperErrorRemote,
                 remote[QLatin1String("text")].toString());
  }
  return QCborValue(reply[QLatin1String("result")]);
}

// --- server ---------------------------------------------------------------

struct HelperServer::Client {
  // The state kept between poll rounds. While expected is -1 the buffer collects the four header
  // bytes; after that it collects the payload.
  int fd = -1;
  QByteArray buffer;
  qsizetype expected = -1;  // payload length once the header is in
  uint64_t serial = 0;      // names the client in deferred answers
  bool waiting = false;     // a deferred answer is owed: its next request waits
};

// Deferred answers on their way from any thread to the serving thread, which
// a byte on the wake pipe calls.
struct HelperMailbox {
  struct Letter {
    uint64_t client = 0;
    QCborValue id;
    HelperReply reply;
    bool send = true;  // false for one-way requests
  };

  // The mailbox is shared by the serving loop and each unanswered request's state, so the pipe
  // stays open until the last of them is gone, even after the loop has ended.
  HelperMailbox() {
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  }
  ~HelperMailbox() {
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }
  void post(Letter letter) {
    std::lock_guard lock(mutex);
    // After close() a late answer is dropped silently, as its client is no longer served.
    if (!open) return;
    letters.push_back(std::move(letter));
    const char byte = 1;
    // The result may be ignored: the pipe is non-blocking, and if it is full it already holds
    // bytes that will wake the loop.
    [[maybe_unused]] ssize_t n = ::write(wake[1], &byte, 1);
  }
  std::vector<Letter> take() {
    char bytes[64];
    // Drains the pipe before taking the letters. A letter posted in between is then either taken
    // now, leaving a byte for one idle wake-up, or taken in the next round; the reverse order
    // could swallow the byte of a letter not yet taken.
    while (::read(wake[0], bytes, sizeof bytes) > 0) {
    }
    std::lock_guard lock(mutex);
    std::vector<Letter> out;
    out.swap(letters);
    return out;
  }
  void close() {
    std::lock_guard lock(mutex);
    open = false;
    letters.clear();
  }

  std::mutex mutex;
  bool open = true;
  std::vector<Letter> letters;
  int wake[2] = {-1, -1};
};

struct HelperResponder::State {
  std::shared_ptr<HelperMailbox> mailbox;
  uint64_t client = 0;
  QCborValue id;
  bool oneway = false;
  std::atomic<bool> answered{false};

  ~State() {
    // Runs when the last copy of the responder is gone. Without this failure a request that was
    // never answered would leave its client waiting, since the server reads no more from it until
    // a letter arrives.
    if (!answered.load() && !oneway) {
      mailbox->post({client, id, HelperReply::failure(QStringLiteral("The helper dropped the request")), true});
    }
  }
};

void HelperResponder::reply(HelperReply reply) const {
  // exchange() lets exactly one answer through when several copies or threads reply; later ones do
  // nothing, as does a responder without state.
  if (!state_ || state_->answered.exchange(true)) return;
  state_->mailbox->post({state_->client, state_->id, std::move(reply), !state_->oneway});
}

HelperServer::HelperServer(const HelperContract& contract, const QString& name)
    : contract_(contract), name_(contractName(contract, name)) {
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
}

HelperServer::~HelperServer() {
  closeSockets();
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void HelperServer::closeSockets() {
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    // Remove the socket while the lock still says it is ours.
    if (!socketPath_.isEmpty()) ::unlink(QFile::encodeName(socketPath_).constData());
  }
  // Closing the descriptor releases the lock. The lock file itself stays on disk: if it were
  // removed, one process could hold the old file while another locked a new one under the same
  // name.
  if (lockFd_ >= 0) {
    ::close(lockFd_);
    lockFd_ = -1;
  }
}

int HelperServer::helperLifelineFromEnvironment() {
  bool ok = false;
  const int fd = qEnvironmentVariableIntValue(HelperLifelineVariable, &ok);
  // Descriptors 0 to 2 are the standard streams and are not accepted. The fcntl() below confirms
  // that the number names an open descriptor in this process.
  if (!ok || fd < 3) return -1;
  return ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

bool HelperServer::listen(Error* error) {
  if (listenFd_ >= 0) return true;
  const QString path = helperSocketPath(name_, error);
  if (path.isNull()) return false;
  const QByteArray encoded = QFile::encodeName(path);
  // The lock file says which process owns the name; a crashed owner's lock
  // goes with its process, so a dead helper's socket is replaced.
  const QByteArray lockPath = encoded + ".lock";
  lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    return setError(error, helperError(HelperErrorUnsafeFolder, QStringLiteral("Cannot open %1: %2")
                                                                     .arg(QString::fromLocal8Bit(lockPath),
                                                                          errnoText(errno))));
  }
  // Does not wait: a held lock means a live owner. Only after winning it may this process remove
  // the socket file it finds, since that file can then be only a leftover.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd_);
    lockFd_ = -1;
    return setError(error, helperError(HelperErrorInUse, QStringLiteral("A helper already serves %1").arg(name_)));
  }
  struct stat st{};
  if (::lstat(encoded.constData(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      closeSockets();
      return setError(error, helperError(HelperErrorUnsafeFolder,
                                         QStringLiteral("%1 exists and is no socket").arg(path)));
    }
    ::unlink(encoded.constData());
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
  // The order matters: a bound socket refuses connections until listen(), so the file already has
  // mode 0600 when the first client can get in.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(encoded.constData(), 0600) != 0 || ::listen(listenFd_, 16) != 0) {
    const int err = errno;
    closeSockets();
    return setError(error, helperError(HelperErrorNotConnected,
                                       QStringLiteral("Cannot listen on %1: %2").arg(path, errnoText(err))));
  }
  socketPath_ = path;
  return true;
}

void HelperServer::stop() {
  if (stopPipe_[1] >= 0) {
    const char byte = 1;
    // The byte is not read back, so a stop() that comes before the loop starts still ends it in
    // its first round. The non-blocking write makes repeated calls harmless.
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &byte, 1);
  }
}

QByteArray HelperServer::replyFrame(const QCborValue& id, const HelperReply& reply) const {
  QByteArray frame;
  if (reply.error) {
    QCborMap error;
    error.insert(QLatin1String("code"), static_cast<qint64>(reply.error.code));
    error.insert(QLatin1String("text"), reply.error.text);
    const QCborValue errorValue(error);
    frame = encodeMapFrame({{"id", &id}, {"error", &errorValue}});
  } else {
    frame = encodeMapFrame({{"id", &id}, {"result", &reply.result}});
  }
  // The oversized result is replaced by a small error with the same id. The client would reject
  // the large frame and close the connection, whereas this way it gets a remote error and can go
  // on.
  if (static_cast<uint64_t>(frame.size() - 4) > contract_.maxFrameBytes) {
    QCborMap tooLarge;
    tooLarge.insert(QLatin1String("id"), id);
    QCborMap error;
    error.insert(QLatin1String("code"), static_cast<qint64>(HelperErrorRemote));
    error.insert(QLatin1String("text"), QStringLiteral("Reply exceeds the largest frame"));
    tooLarge.insert(QLatin1String("error"), error);
    frame = encodeHelperFrame(tooLarge);
  }
  return frame;
}

bool HelperServer::serveClient(Client& client, const DeferringHandler& handler,
                               const std::shared_ptr<HelperMailbox>& mailbox, bool* stop) {
  // Read what is there, without blocking.
  for (;;) {
    // Asks for just the bytes that complete the current part: one header byte present gives 3, and
    // 120 of 300 payload bytes give 180. What follows stays in the socket, where poll() will
    // report it again.
    const qsizetype want = client.expected < 0 ? 4 - client.buffer.size() : client.expected - client.buffer.size();
    if (want > 0) {
      const qsizetype have = client.buffer.size();
      client.buffer.resize(have + want);
      const ssize_t n = ::recv(client.fd, client.buffer.data() + have, static_cast<size_t>(want), MSG_DONTWAIT);
      if (n <= 0) {
        client.buffer.resize(have);
        // Nothing more for now. The partial header or payload remains in the client and the next
        // round continues it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        return false;  // end of file or error: the client is gone
      }
      client.buffer.resize(have + n);
      if (n < want) continue;
    }
    if (client.expected < 0) {
      uint32_t length = 0;
      const auto* p = reinterpret_cast<const uint8_t*>(client.buffer.constData());
      decodeBigEndian32(p, p + 4, &length);
      // Checked before reserve(), so a header cannot ask for more memory than the contract's
      // largest frame.
      if (length == 0 || length > contract_.maxFrameBytes) {
        logWarning("Helper %s: refusing a frame of %u bytes", qPrintable(name_), length);
        return false;
      }
      client.expected = length;
      client.buffer.resize(0);
      client.buffer.reserve(length);
      continue;
    }
    // A whole request.
    Result<QCborValue> decoded = decodePayload(client.buffer);
    client.buffer.resize(0);  // keeps the allocation for the next request
    client.expected = -1;
    // Returning false makes the loop close this client; other clients are not affected.
    if (!decoded || !decoded->isMap()) {
      logWarning("Helper %s: damaged request", qPrintable(name_));
      return false;
    }
    const QCborValue& message = *decoded;
    const QCborValue id = message[QLatin1String("id")];
    HelperRequest request{message[QLatin1String("request")].toString(), message[QLatin1String("args")],
                          message[QLatin1String("oneway")].toBool(false)};
    if (!id.isInteger() || request.name.isEmpty()) {
      logWarning("Helper %s: damaged request", qPrintable(name_));
      return false;
    }
    HelperReply reply;
    if (!contract_.servesRequest(request.name.toStdString())) {
      reply = HelperReply::failure(QStringLiteral("Unknown request \"%1\"").arg(request.name),
                                   HelperErrorUnknownRequest);
    } else {
      // The responder shares this state with whatever copies the handler keeps, so an answer can
      // arrive long after this function has returned.
      auto state = std::make_shared<HelperResponder::State>();
      state->mailbox = mailbox;
      state->client = client.serial;
      state->id = id;
      state->oneway = request.oneway;
      std::optional<HelperReply> now = handler(request, HelperResponder(state));
      // An answer given now counts only while no copy of the responder has
      // answered already; otherwise the mailbox holds it.
      if (!now || state->answered.exchange(true)) {
        if (!request.oneway) {
          // Set before any letter can be handled, even one posted during the handler, because
          // letters are taken by this same thread later. Replies thus keep the order of the
          // requests.
          client.waiting = true;
          return true;
        }
        continue;
      }
      reply = std::move(*now);
    }
    // Only noted here; the reply to the stopping request is still written before the loop ends.
    if (reply.stopServer) *stop = true;
    if (request.oneway || reply.withoutReply) {
      if (*stop) return true;
      continue;
    }
    const QByteArray frame = replyFrame(id, reply);
    // The loop is single-threaded, so this write holds up the other clients; a positive reply
    // time-out bounds that.
    if (writeAll(client.fd, frame.constData(), static_cast<size_t>(frame.size()),
                 Deadline(contract_.replyTimeout))) {
      return false;
    }
    if (*stop) return true;
  }
}

int HelperServer::run(const Handler& handler) {
  // Adapts a handler that answers at once: it always returns a value, so the mailbox is not used
  // for its requests.
  return runDeferring([&handler](const HelperRequest& request, const HelperResponder&) -> std::optional<HelperReply> {
    return handler(request);
  });
}

int HelperServer::runDeferring(const DeferringHandler& handler) {
  if (listenFd_ < 0) return HelperExitFailure;
  auto mailbox = std::make_shared<HelperMailbox>();
  std::vector<Client> clients;
  uint64_t nextSerial = 0;
  bool stop = false;
  while (!stop) {
    // Rebuilt each round: slots 0 to 3 are the listener, the stop pipe, the lifeline and the
    // mailbox, and client i is at 4 + i.
    std::vector<pollfd> fds;
    fds.push_back({listenFd_, POLLIN, 0});
    fds.push_back({stopPipe_[0], POLLIN, 0});
    fds.push_back({lifeline_, POLLIN, 0});  // a negative fd is ignored by poll
    fds.push_back({mailbox->wake[0], POLLIN, 0});
    // A client owed a deferred answer is watched only for its hang-up.
    for (const Client& c : clients) fds.push_back({c.fd, static_cast<short>(c.waiting ? 0 : POLLIN), 0});
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (lifeline_ >= 0 && fds[2].revents) {
      char byte;
      const ssize_t r = ::read(lifeline_, &byte, 1);
      // End of file on the lifeline means that its other end has been closed, and the helper ends
      // as well. A byte that arrives is read and ignored.
      if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN) || (fds[2].revents & (POLLHUP | POLLERR))) break;
    }
    // Deferred answers first: they free their clients for the next request.
    if (fds[3].revents) {
      for (HelperMailbox::Letter& letter : mailbox->take()) {
        // Looked up by serial and not by descriptor: the system reuses descriptor numbers, so a
        // late answer could otherwise reach a newer client.
        auto client = std::find_if(clients.begin(), clients.end(),
                                   [&](const Client& c) { return c.serial == letter.client && c.fd >= 0; });
        if (client != clients.end() && letter.send) {
          client->waiting = false;
          if (!letter.reply.withoutReply) {
            const QByteArray frame = replyFrame(letter.id, letter.reply);
            if (writeAll(client->fd, frame.constData(), static_cast<size_t>(frame.size()),
                         Deadline(contract_.replyTimeout))) {
              ::close(client->fd);
              client->fd = -1;
            }
          }
        }
        // Counts even when the client has gone or the request was one-way.
        if (letter.reply.stopServer) stop = true;
      }
      if (stop) break;
    }
    // Serve before accepting so that indexes into fds stay valid.
    for (size_t i = 0; i < clients.size() && !stop; ++i) {
      const short revents = fds[4 + i].revents;
      // The second test skips clients closed while their deferred answers were written above; they
      // stay in the vector until the erase below so that positions still match fds.
      if (!revents || clients[i].fd < 0) continue;
      const bool gone = clients[i].waiting && (revents & (POLLHUP | POLLERR | POLLNVAL));
      // A waiting client is not read from; only its hang-up matters here.
      if (gone || !serveClient(clients[i], handler, mailbox, &stop)) {
        ::close(clients[i].fd);
        clients[i].fd = -1;
      }
    }
    clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                  clients.end());
    if (!stop && (fds[0].revents & POLLIN)) {
      // Takes all pending connections; the non-blocking accept4() fails once none are left. Each
      // is admitted only if its process runs as the same user.
      for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        uid_t uid = 0;
        if (!peerUid(fd, &uid, nullptr) || uid != ::geteuid()) {
          ++refusedPeers_;
          logWarning("Helper %s: refusing a client of user %u", qPrintable(name_), static_cast<unsigned>(uid));
          ::close(fd);
          continue;
        }
        clients.push_back(Client{fd, QByteArray(), -1, ++nextSerial, false});
      }
    }
  }
  // Closed first, so that threads still holding responders post into nothing. As the sockets are
  // closed too, listen() must be called again before another run.
  mailbox->close();
  for (Client& c : clients) {
    if (c.fd >= 0) ::close(c.fd);
  }
  closeSockets();
  return HelperExitSuccess;
}

}  // namespace orvix::services
