// The page storage's change journal: a checked header with the token of the
// index it follows, the storage it belongs to and its entry count, then one
// checked entry per change. docs/formats/index-build.md has the layout.
#include "robot/index_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/read_access.h"
#include "text/crc32.h"

namespace orvix::robot {

namespace {

constexpr char kMagic[4] = {'O', 'V', 'J', 'C'};
constexpr uint32_t kVersion = 2;
constexpr int kHeaderSize = IndexJournal::HeaderSize;
constexpr int kCountOffset = 40;  // entry count, then the header's check
constexpr uint8_t kChange = 1, kEverything = 2;
// A key longer than any path or URL the storage files is not a key.
constexpr uint32_t kMaxKeyBytes = 1u << 20;

void put32(QByteArray& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(char(v >> (8 * i)));
}
void put64(QByteArray& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.append(char(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// The header's check covers everything before it, the count included.
QByteArray header(uint64_t token, const IndexJournal::StorageIdentity& storage, uint64_t count) {
  QByteArray h(kMagic, 4);
  put32(h, kVersion);
  put64(h, token);
  put64(h, storage.identifier);
  put64(h, storage.device);
  put64(h, storage.inode);
  put64(h, count);
  put32(h, text::CRC32(h.constData(), uint64_t(h.size())));
  put32(h, 0);
  return h;
}

// An entry's check covers its kind, length and bytes and its place in the
// journal, so a dropped, repeated or moved entry fails it too.
QByteArray entry(uint8_t kind, const QByteArray& bytes, uint64_t sequence) {
  QByteArray e;
  e.reserve(IndexJournal::EntryOverhead + bytes.size() + 8);
  e.append(char(kind));
  put32(e, uint32_t(bytes.size()));
  e.append(bytes);
  put64(e, sequence);
  const uint32_t check = text::CRC32(e.constData(), uint64_t(e.size()));
  e.chop(8);
  put32(e, check);
  return e;
}

bool writeAllAt(int fd, const char* bytes, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, bytes, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    at += w;
    n -= size_t(w);
  }
  return true;
}

// Whether an open descriptor is a journal of this robot's own: a regular
// file of this user with no other name. A file with a second name is
// shared with whatever that name is (a user's document, a backup made with
// links): writing it in place would change that too.
bool isOwnFile(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Replaces the name `path` itself with a new file of `bytes`, atomically:
// a symbolic link there is removed first (the atomic writer would replace
// the file it leads to), any other kind of file is renamed over.
bool replaceOwnFile(const QString& path, const QByteArray& bytes, Error* error) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) ::unlink(native.constData());
  return writeFileAtomically(path, bytes, error);
}

struct Parsed {
  bool valid = false;
  QString problem;
  uint64_t token = 0;
  IndexJournal::StorageIdentity storage;
  uint64_t count = 0;        // the header's count
  uint64_t entries = 0;      // whole, checked entries
  uint64_t length = 0;       // bytes up to the last of them
  bool everything = false;
  bool damagedEntry = false;  // an entry that failed its check, or a cut one
};

// Walks the entries; `onEntry` sees each checked one.
Parsed parse(const QByteArray& bytes, const std::function<void(uint8_t, const uint8_t*, uint32_t)>& onEntry) {
  Parsed out;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  const uint64_t n = uint64_t(bytes.size());
  if (n < uint64_t(kHeaderSize) || std::memcmp(p, kMagic, 4) != 0) {
    out.problem = QStringLiteral("not a change journal");
    return out;
  }
  if (get32(p + 4) != kVersion) {
    out.problem = QStringLiteral("a change journal of another version");
    return out;
  }
  if (text::CRC32(p, kCountOffset + 8) != get32(p + kCountOffset + 8)) {
    out.problem = QStringLiteral("its header is damaged");
    return out;
  }
  out.token = get64(p + 8);
  out.storage = {get64(p + 16), get64(p + 24), get64(p + 32)};
  out.count = get64(p + kCountOffset);
  uint64_t at = kHeaderSize;
  while (at < n) {
    if (at + IndexJournal::EntryOverhead > n) {
      out.damagedEntry = true;
      break;
    }
    const uint8_t kind = p[at];
    const uint32_t length = get32(p + at + 1);
    if ((kind != kChange && kind != kEverything) || length > kMaxKeyBytes ||
        at + IndexJournal::EntryOverhead + length > n) {
      out.damagedEntry = true;
      break;
    }
    QByteArray checked(reinterpret_cast<const char*>(p + at), qsizetype(5 + length));
    put64(checked, out.entries);
    if (text::CRC32(checked.constData(), uint64_t(checked.size())) != get32(p + at + 5 + length)) {
      out.damagedEntry = true;
      break;
    }
    if (kind == kEverything) out.everything = true;
    if (onEntry) onEntry(kind, p + at + 5, length);
    at += IndexJournal::EntryOverhead + length;
    ++out.entries;
  }
  out.length = at;
  out.valid = true;
  return out;
}

}  // namespace

IndexJournal::~IndexJournal() { closeFile(); }

void IndexJournal::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  everythingNoted_ = false;
}

bool IndexJournal::startFresh(uint64_t token) {
  const QByteArray h = header(token, currentIdentity(), 0);
  if (::ftruncate(fd_, 0) != 0 || !writeAllAt(fd_, h.constData(), size_t(h.size()), 0)) return false;
  size_ = h.size();
  count_ = 0;
  return true;
}

bool IndexJournal::openForAppending() {
  const QByteArray native = QFile::encodeName(path_);
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  fd_ = ::open(native.constData(), flags | O_CREAT, 0600);
  if (!isOwnFile(fd_)) {
    // A link (symbolic or hard), a FIFO, a device or another user's file is
    // never written through: a journal of our own takes its name by an
    // atomic rename (token 0: the next index is built whole), and whatever
    // the other name leads to stays as it was.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    logMessage(LogLevel::RobotWarning, QStringLiteral("%1 is not this robot's own file (a link, a hard link or "
                                                      "another kind of file); a new change journal replaces it "
                                                      "and the index is built whole")
                                           .arg(path_));
    Error error;
    if (!replaceOwnFile(path_, header(0, currentIdentity(), 0), &error)) {
      errno = error.code > 0 ? int(error.code) : EIO;
      return false;
    }
    fd_ = ::open(native.constData(), flags);
    if (!isOwnFile(fd_)) return false;
    size_ = kHeaderSize;
    count_ = 0;
    return true;
  }
  struct stat st {};
  ::fstat(fd_, &st);
  if (st.st_size == 0) return startFresh(0);
  // The entries so far give the place and number of the next one. A journal
  // that does not read cleanly cannot be added to: it starts again, following
  // no index.
  const std::optional<QByteArray> bytes =
      readOwnRegularFile(path_, 2 * sizeLimit_ + kMaxKeyBytes + kHeaderSize, nullptr, true);
  const Parsed parsed = bytes ? parse(*bytes, nullptr) : Parsed();
  // One that names another storage (a base folder copied with its journal)
  // is not this storage's either.
  if (!parsed.valid || parsed.damagedEntry || parsed.entries < parsed.count || parsed.storage != currentIdentity())
    return startFresh(0);
  size_ = int64_t(parsed.length);
  count_ = parsed.entries;
  everythingNoted_ = parsed.everything;
  // Entries written after the count was (a run that ended between the two
  // writes) are counted now.
  return parsed.entries == parsed.count || writeCount();
}

bool IndexJournal::writeCount() {
  // Read back the fixed part of the header and write the count with its
  // check in one write.
  char fixed[kCountOffset];
  ssize_t r;
  do {
    r = ::pread(fd_, fixed, sizeof fixed, 0);
  } while (r < 0 && errno == EINTR);
  if (r != kCountOffset) return false;
  QByteArray tail;
  put64(tail, count_);
  QByteArray checked(fixed, kCountOffset);
  checked.append(tail);
  put32(tail, text::CRC32(checked.constData(), uint64_t(checked.size())));
  put32(tail, 0);
  return writeAllAt(fd_, tail.constData(), size_t(tail.size()), kCountOffset);
}

bool IndexJournal::append(uint8_t kind, const QByteArray& bytes) {
  if (paused_) return true;
  std::lock_guard<std::mutex> guard(lock_);
  if (failed_) return false;
  if (fd_ < 0 && !openForAppending()) {
    logError(QStringLiteral("Couldn't open %1: %2").arg(path_, QString::fromLocal8Bit(strerror(errno))));
    closeFile();
    QFile::remove(path_);
    failed_ = true;
    return false;
  }
  if (everythingNoted_) return true;
  QByteArray e;
  if (size_ > sizeLimit_) {
    // Past the limit one entry says it all.
    if (!startFresh(0)) {
      logError(QStringLiteral("Couldn't write %1: %2").arg(path_, QString::fromLocal8Bit(strerror(errno))));
      closeFile();
      QFile::remove(path_);
      failed_ = true;
      return false;
    }
    kind = kEverything;
  }
  e = entry(kind == kEverything ? kEverything : kChange, kind == kEverything ? QByteArray() : bytes, count_);
  // The entry first, then the count that makes it part of the journal: an
  // end between the two leaves an entry the next open counts.
  if (writeAllAt(fd_, e.constData(), size_t(e.size()), off_t(size_))) {
    size_ += e.size();
    ++count_;
    if (kind == kEverything) everythingNoted_ = true;
    if (writeCount()) return true;
  }
  logError(QStringLiteral("Couldn't write %1: %2").arg(path_, QString::fromLocal8Bit(strerror(errno))));
  failed_ = true;
  // A change the journal lost must not be missed by an update: without the
  // file (or with a new one, token 0) the next build is full.
  closeFile();
  QFile::remove(path_);
  return false;
}

bool IndexJournal::noteChange(const QString& key) { return key.isEmpty() || append(kChange, key.toUtf8()); }

bool IndexJournal::noteEverything() { return append(kEverything, QByteArray()); }

bool IndexJournal::sync() {
  std::lock_guard<std::mutex> guard(lock_);
  if (failed_) return false;
  if (fd_ < 0 || ::fdatasync(fd_) == 0) return true;
  // What the journal holds on the disk is unknown: without it the next
  // index is built whole.
  logError(QStringLiteral("Couldn't sync %1: %2").arg(path_, QString::fromLocal8Bit(strerror(errno))));
  failed_ = true;
  closeFile();
  QFile::remove(path_);
  return false;
}

IndexJournal::Snapshot IndexJournal::read() const {
  Snapshot s;
  QString problem;
  const std::optional<QByteArray> bytes =
      readOwnRegularFile(path_, 2 * sizeLimit_ + kMaxKeyBytes + kHeaderSize, &problem, true);
  if (!bytes) {
    s.problem = problem;  // empty: no journal at all
    return s;
  }
  QSet<QString> keys;
  const Parsed parsed = parse(*bytes, [&](uint8_t kind, const uint8_t* key, uint32_t length) {
    if (kind == kChange) keys.insert(QString::fromUtf8(reinterpret_cast<const char*>(key), qsizetype(length)));
  });
  if (!parsed.valid) {
    s.problem = parsed.problem;
    return s;
  }
  if (parsed.storage != currentIdentity()) {
    s.problem = QStringLiteral("it belongs to another page storage");
    return s;
  }
  s.token = parsed.token;
  s.keys = std::move(keys);
  s.entries = parsed.entries;
  s.length = parsed.length;
  s.valid = true;
  s.everything = parsed.everything;
  // A damaged entry, or fewer entries than the header counts (a journal cut
  // short, even at an entry's end), leaves the changes unknown: only a full
  // build is safe.
  if (parsed.damagedEntry || parsed.entries < parsed.count) {
    s.everything = true;
    s.problem = parsed.damagedEntry ? QStringLiteral("an entry is damaged")
                                    : QStringLiteral("it holds %1 of its %2 entries").arg(parsed.entries).arg(parsed.count);
  }
  return s;
}

bool IndexJournal::restart(uint64_t token, uint64_t readLength) {
  // Asked before the journal's lock: the storage takes its own lock first
  // and then this one when it notes a change.
  const StorageIdentity identity = currentIdentity();
  std::lock_guard<std::mutex> guard(lock_);
  closeFile();
  // The entries after the first `readLength` bytes were noted while the
  // index was made: they are kept, numbered anew.
  QByteArray rest;
  uint64_t kept = 0;
  if (const std::optional<QByteArray> bytes =
          readOwnRegularFile(path_, 2 * sizeLimit_ + kMaxKeyBytes + kHeaderSize, nullptr, true)) {
    uint64_t at = kHeaderSize;
    bool keepEverything = false;
    const Parsed parsed = parse(*bytes, [&](uint8_t kind, const uint8_t* key, uint32_t length) {
      if (at >= readLength && readLength >= uint64_t(kHeaderSize)) {
        if (kind == kEverything) keepEverything = true;
        rest.append(entry(kind, QByteArray(reinterpret_cast<const char*>(key), qsizetype(length)), kept++));
      }
      at += EntryOverhead + length;
    });
    // Damage after the part that was read: whatever came meanwhile is not
    // known, so the next build is whole.
    if (parsed.valid && parsed.damagedEntry && parsed.length >= readLength && !keepEverything)
      rest.append(entry(kEverything, QByteArray(), kept++));
  }
  // A link or anything else that is not our own file is replaced, never
  // written through.
  Error error;
  if (!replaceOwnFile(path_, header(token, identity, kept) + rest, &error)) {
    logError(QStringLiteral("Couldn't write %1: %2").arg(path_, error.text));
    // Without a journal that names the new index, the next build is full.
    QFile::remove(path_);
    return false;
  }
  failed_ = false;
  return true;
}

void IndexJournal::removeLeftTemporaries() const {
  const QFileInfo journal(path_);
  const QString prefix = QLatin1Char('.') + journal.fileName() + QStringLiteral(".tmp-");
  const QRegularExpression own(QStringLiteral("^%1[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(prefix)));
  const QDir folder = journal.dir();
  for (const QString& entry : folder.entryList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System)) {
    if (!own.match(entry).hasMatch()) continue;
    const QByteArray native = QFile::encodeName(folder.filePath(entry));
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(native.constData());
  }
}

uint64_t IndexJournal::newToken() {
  std::random_device device;
  uint64_t t = 0;
  while (t == 0) t = uint64_t(device()) << 32 | device();
  return t;
}

}  // namespace orvix::robot
