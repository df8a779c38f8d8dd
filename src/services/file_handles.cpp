/*
 * Writes text to file descriptors and carries on when a write fails. The string and format methods
 * turn text into UTF-8 and pass it to writeBytes, which handles partial writes and SIGPIPE. The
 * two standard streams share one lasting handle each, while an appending handle owns its
 * descriptor and closes it.
 */
#include "services/file_handles.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/file_manager_extensions.h"

namespace orvix::services {

FileHandle::~FileHandle() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::standardOutput() {
  // Not owned, so destroying the static at exit leaves the descriptor open for whatever still
  // writes to it.
  static FileHandle handle(STDOUT_FILENO, false);
  return handle;
}

FileHandle& FileHandle::standardError() {
  static FileHandle handle(STDERR_FILENO, false);
  return handle;
}

void FileHandle::writeBytes(const char* data, size_t size) {
  if (fd_ < 0) return;
  // Block SIGPIPE for this thread while writing; a pending one caused by
  // this write is taken back before the mask is restored.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // A SIGPIPE that was already pending came from elsewhere and must survive this call, so it is
  // noted before any write.
  const bool wasPending = sigismember(&pending, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  bool brokenPipe = false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      brokenPipe = n < 0 && errno == EPIPE;
      break;
    }
  }
  // The signal has to be consumed while still blocked; restoring the mask first would deliver it.
  // The zero timeout means this never waits.
  if (brokenPipe && !wasPending) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void FileHandle::writeString(const QString& string) {
  if (string.isNull()) return;
  const QByteArray bytes = string.toUtf8();
  writeBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void FileHandle::writeNullTerminatedString(const QString& string) {
  if (string.isNull()) return;
  const QByteArray bytes = string.toUtf8();
  writeBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
  writeBytes("", 1);
}

void FileHandle::writeFormat(const QString& format, const QString& argument) {
  if (format.isNull()) return;
  QString text = format;
  const qsizetype at = text.indexOf(QLatin1String("%@"));
  // Only the first "%@" is replaced, so one inside the argument stays as text.
  if (at >= 0) text.replace(at, 2, argument);
  writeString(text);
}

namespace {
// 0 nothing, 1 folder, 2 anything else.
int kindAtPath(const QString& path) {
  struct stat st{};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 1 : 2;
}
}  // namespace

bool FileHandle::logMissingFile(const QString& path, const QString& message) {
  if (path.isEmpty()) return false;
  // Since stat follows links, a dangling link counts as missing.
  if (kindAtPath(path) == 2) return false;
  writeFormat(message, path);
  return true;
}

bool FileHandle::logMissingDirectory(const QString& path, const QString& message) {
  if (path.isEmpty()) return false;
  if (kindAtPath(path) == 1) return false;
  if (!message.isNull()) writeFormat(message, path);
  return true;
}

std::unique_ptr<FileHandle> fileHandleForAppendingAtPath(const QString& path) {
  if (path.isEmpty() || !createPathAndFile(path)) return nullptr;
  // O_APPEND puts each write at the current end, even when another process has made the file grow.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<FileHandle>(fd);
}

}  // namespace orvix::services
