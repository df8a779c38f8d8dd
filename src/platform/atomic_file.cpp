#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace orvix {

namespace {

std::mutex hookMutex;
AtomicFileFaultHook faultHook;
std::atomic<bool> hookInstalled{false};

int injectedFault(const char* step, const QString& path) {
  if (!hookInstalled.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> lock(hookMutex);
  return faultHook ? faultHook(step, path) : 0;
}

QString errnoText(int errnum) { return QString::fromLocal8Bit(std::strerror(errnum)); }

}  // namespace

void setAtomicFileFaultHook(AtomicFileFaultHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  faultHook = std::move(hook);
  hookInstalled = static_cast<bool>(faultHook);
}

namespace {
std::atomic<int> umaskBeforeRestriction{-1};
}  // namespace

// 0666 less the process's umask as it is now.
static unsigned currentFileMode();

void restrictFileCreationMask() {
  const mode_t before = ::umask(077);
  int expected = -1;
  umaskBeforeRestriction.compare_exchange_strong(expected, static_cast<int>(before));
}

unsigned userFileMode() {
  if (const int before = umaskBeforeRestriction.load(); before >= 0) return 0666 & ~static_cast<unsigned>(before);
  return currentFileMode();
}

static unsigned currentFileMode() {
  // /proc/self/status carries "Umask:\t0022" (Linux 4.7 and later); umask(2)
  // itself would change the process-wide value while other threads create files.
  QFile status(QStringLiteral("/proc/self/status"));
  // Read whole: files in /proc report size 0, so QFile::atEnd() is no guide.
  if (status.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("Umask:")) {
        bool ok = false;
        const unsigned mask = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok) return 0666 & ~mask;
      }
    }
  }
  return 0600;
}

AtomicFile::AtomicFile(QString path, unsigned mode) : path_(std::move(path)), mode_(mode) {}

AtomicFile::~AtomicFile() { cancelWriting(); }

bool AtomicFile::fail(int errnum, const QString& what) {
  failed_ = true;
  error_ = Error(QString::fromLatin1(kAtomicFileErrorDomain), errnum,
                 QStringLiteral("Cannot %1 \"%2\": %3").arg(what, path_, errnoText(errnum)));
  return false;
}

bool AtomicFile::open(QIODevice::OpenMode) {
  cancelWriting();
  failed_ = false;
  written_ = 0;
  target_.clear();
  error_ = Error();
  if (path_.isEmpty()) return fail(EINVAL, QStringLiteral("write"));
  // A link is followed: its target is replaced and the link stays.
  if (QFileInfo(path_).isSymLink()) {
    const QString target = QFileInfo(path_).canonicalFilePath();
    if (!target.isEmpty()) target_ = target;
  }
  const QFileInfo info(target());
  if (info.isDir()) return fail(EISDIR, QStringLiteral("write"));
  // A hidden name beside the target, so the rename stays within one file system.
  // (A name too long to take the suffix gets a short one.)
  const QByteArray name = QFile::encodeName(info.fileName());
  tempPath_ = QFile::encodeName(info.absolutePath()) + "/." + (name.size() > 200 ? QByteArray("orvix") : name) +
              ".tmp-XXXXXX";
  fd_ = ::mkostemp(tempPath_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int e = errno;
    tempPath_.clear();
    return fail(e, QStringLiteral("create a file beside"));
  }
  unsigned mode = mode_;
  if (mode == kUserFileMode || mode == kKeepFileMode) {
    struct stat st {};
    if (::stat(QFile::encodeName(target()).constData(), &st) == 0)
      mode = st.st_mode & 07777;
    else
      mode = mode == kUserFileMode ? userFileMode() : currentFileMode();
  }
  if (::fchmod(fd_, mode & 07777) != 0) {
    const int e = errno;
    cancelWriting();
    return fail(e, QStringLiteral("set the mode of"));
  }
  return true;
}

qint64 AtomicFile::write(const char* data, qint64 size) {
  if (fd_ < 0) {
    if (!failed_) fail(EBADF, QStringLiteral("write (not open)"));
    return -1;
  }
  if (failed_) return -1;
  if (size <= 0) return 0;
  if (const int e = injectedFault("write", path_)) return fail(e, QStringLiteral("write")), -1;
  qint64 done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, QStringLiteral("write")), -1;
    }
    if (n == 0) return fail(ENOSPC, QStringLiteral("write")), -1;
    done += n;
  }
  written_ += done;
  return done;
}

bool AtomicFile::commit() {
  if (fd_ < 0) return failed_ ? false : fail(EBADF, QStringLiteral("commit (not open)"));
  if (failed_) {
    const Error kept = error_;
    cancelWriting();
    error_ = kept;
    return false;
  }
  auto abandon = [this](int errnum, const QString& what) {
    cancelWriting();
    return fail(errnum, what);
  };
  if (const int e = injectedFault("sync", path_)) return abandon(e, QStringLiteral("sync"));
  // The blocks of a file are allocated (and a full disk noticed) at the latest
  // here, so this result is what tells whether the bytes are on disk.
  if (::fsync(fd_) != 0) return abandon(errno, QStringLiteral("sync"));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return abandon(errno, QStringLiteral("check"));
  if (st.st_size != written_) return abandon(EIO, QStringLiteral("complete (size differs on disk)"));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tempPath_.constData());
    tempPath_.clear();
    return fail(e, QStringLiteral("close"));
  }
  if (const int e = injectedFault("rename", path_)) {
    ::unlink(tempPath_.constData());
    tempPath_.clear();
    return fail(e, QStringLiteral("replace"));
  }
  if (::rename(tempPath_.constData(), QFile::encodeName(target()).constData()) != 0) {
    const int e = errno;
    ::unlink(tempPath_.constData());
    tempPath_.clear();
    return fail(e, QStringLiteral("replace"));
  }
  tempPath_.clear();
  // The rename is on disk once the folder is synced. File systems that cannot
  // sync a folder (EINVAL) already made the rename durable.
  // A folder that cannot be opened for reading cannot be synced either.
  if (!syncFolderOf(target()) && errno != EINVAL && errno != EROFS && errno != EACCES)
    return fail(errno, QStringLiteral("sync the folder of"));
  return true;
}

void AtomicFile::cancelWriting() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.isEmpty()) {
    ::unlink(tempPath_.constData());
    tempPath_.clear();
  }
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, Error* error, unsigned mode) {
  AtomicFile file(path, mode);
  if (file.open() && file.write(bytes) == bytes.size() && file.commit()) return true;
  return setError(error, file.error());
}

bool writeFileAtomicallyOrInPlace(const QString& path, const QByteArray& bytes, bool atomically, Error* error) {
  if (atomically) return writeFileAtomically(path, bytes, error);
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush())
    return true;
  return setError(error, Error(QString::fromLatin1(kAtomicFileErrorDomain), file.error(), file.errorString()));
}

bool syncFolderOf(const QString& path) {
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

bool makePrivateFolder(const QString& folder) {
  if (folder.isEmpty()) return false;
  const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  const QByteArray encoded = QFile::encodeName(clean);
  struct stat st {};
  if (::stat(encoded.constData(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 07777) != kPrivateFolderMode && (st.st_mode & 077) != 0)
      return ::chmod(encoded.constData(), kPrivateFolderMode) == 0 || errno == EPERM;
    return true;
  }
  const QString parent = QFileInfo(clean).path();
  if (parent != clean && !QFileInfo::exists(parent) && !makePrivateFolder(parent)) return false;
  if (::mkdir(encoded.constData(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  // mkdir applies the umask; a umask never widens 0700, but set it exactly.
  return ::chmod(encoded.constData(), kPrivateFolderMode) == 0 || QFileInfo(clean).isDir();
}

}  // namespace orvix
