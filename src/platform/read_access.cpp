/*
 * Tests whether a path can be read, and reads size-limited regular files whole. canReadPath opens
 * through the replaceable call table, which a mutex guards; the two file readers call ::open
 * directly, so replacing the table does not affect them. Both readers go through readRegular and
 * differ only in the ownership and link checks they ask for.
 */
#include "platform/read_access.h"

#include <cstring>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace orvix {
namespace {

DIR* systemOpenFolder(const char* path) { return ::opendir(path); }
// Wrapped because open is variadic, so its own address does not fit the table's two-argument
// pointer.
int systemOpen(const char* path, int flags) { return ::open(path, flags); }

std::mutex& callsMutex() {
  static std::mutex m;
  return m;
}
// Returns a reference to the shared table, so callers hold callsMutex for as long as they use it.
ReadAccessCalls& callsSlot() {
  static ReadAccessCalls calls = systemReadAccessCalls();
  return calls;
}

}  // namespace

ReadAccessCalls systemReadAccessCalls() { return {&systemOpenFolder, &systemOpen}; }

ReadAccessCalls readAccessCalls() {
  std::lock_guard lock(callsMutex());
  return callsSlot();
}

ReadAccessCalls setReadAccessCalls(const ReadAccessCalls& calls) {
  std::lock_guard lock(callsMutex());
  const ReadAccessCalls old = callsSlot();
  callsSlot() = calls;
  return old;
}

bool canReadPath(const char* path) {
  struct stat st{};
  if (::stat(path, &st) != 0) return false;
  // Works on a copy: the lock is not held during file calls, and a replacement made meanwhile does
  // not mix two tables in one check.
  const ReadAccessCalls calls = readAccessCalls();
  if (S_ISDIR(st.st_mode)) {
    DIR* folder = calls.openFolder(path);
    if (!folder) return false;
    // readdir returns null both at the end and on an error; clearing errno first tells the two
    // apart.
    errno = 0;
    const bool listed = ::readdir(folder) != nullptr || errno == 0;
    ::closedir(folder);
    return listed;
  }
  const int fd = calls.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool readable = true;
  if (S_ISREG(st.st_mode)) {
    char buffer[512];
    ssize_t n;
    do {
      n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // An empty file gives 0 here and counts as readable.
    readable = n >= 0;
  }
  ::close(fd);
  return readable;
}

namespace {

std::optional<QByteArray> readRegular(const QString& path, qint64 maximumSize, bool own, bool singleName,
                                      QString* problem) {
  if (problem) *problem = QString();
  if (path.isEmpty() || maximumSize < 0) return std::nullopt;
  const QByteArray name = QFile::encodeName(path);
  int fd;
  do {
    fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (own ? O_NOFOLLOW : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (problem && errno != ENOENT) *problem = errno == ELOOP ? QStringLiteral("a symbolic link") : QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
  }
  // Checks the open descriptor rather than the path, so the file examined is the very one read,
  // even if the path is replaced meanwhile.
  struct stat st{};
  std::optional<QByteArray> result;
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    if (problem) *problem = QStringLiteral("not a regular file");
  } else if (own && st.st_uid != ::geteuid()) {
    if (problem) *problem = QStringLiteral("owned by user %1").arg(st.st_uid);
  } else if (singleName && st.st_nlink > 1) {
    if (problem) *problem = QStringLiteral("a file with %1 names (a hard link)").arg(st.st_nlink);
  } else if (st.st_size > maximumSize) {
    if (problem) *problem = QStringLiteral("%1 bytes, more than %2").arg(st.st_size).arg(maximumSize);
  } else {
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size) + 1);  // one more: a file that grew is noticed
    qsizetype done = 0;
    bool failed = false;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      done += n;
    }
    // With a stated size of 100 the buffer holds 101: reading 101 bytes means growth and is
    // refused, while a file that shrank to 60 is returned as 60 bytes. An empty file yields an
    // empty array, not nullopt.
    if (!failed && done <= maximumSize && done <= st.st_size) {
      bytes.truncate(done);
      result = std::move(bytes);
    } else if (problem) {
      *problem = failed ? QStringLiteral("a read failed") : QStringLiteral("it grew while it was read");
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maximumSize) {
  return readRegular(path, maximumSize, false, false, nullptr);
}

std::optional<QByteArray> readOwnRegularFile(const QString& path, qint64 maximumSize, QString* problem,
                                             bool singleName) {
  return readRegular(path, maximumSize, true, singleName, problem);
}

}  // namespace orvix
