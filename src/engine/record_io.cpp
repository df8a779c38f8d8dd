/*
 * Moves record bytes to and from a POSIX descriptor or a byte array. Reads take an absolute offset
 * and leave the write position alone; writes carry on from that position, which for the array is
 * its end. A failure shows up only as a short count, so callers must compare the result with what
 * they asked for.
 */
#include "engine/record_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace orvix::engine {

std::unique_ptr<PosixFile> PosixFile::open(const QString& path, bool create, Error* error) {
  QByteArray name = path.toLocal8Bit();
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = ::open(name.constData(), flags, 0644);
  if (fd < 0) {
    setError(error, Error(EngineErrorDomain, IOFailedError,
                          QStringLiteral("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)))));
    return nullptr;
  }
  auto file = std::unique_ptr<PosixFile>(new PosixFile(fd));
  // Puts the write position at the end, so that the first write extends an existing file instead
  // of overwriting its start. On failure the unique_ptr closes the descriptor.
  if (::lseek(fd, 0, SEEK_END) < 0) {
    setError(error, Error(EngineErrorDomain, IOFailedError, QStringLiteral("Cannot seek in %1").arg(path)));
    return nullptr;
  }
  return file;
}

PosixFile::~PosixFile() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t PosixFile::readAt(uint64_t offset, void* dst, uint64_t n) {
  uint64_t done = 0;
  auto* out = static_cast<uint8_t*>(dst);
  while (done < n) {
    ssize_t got = ::pread(fd_, out + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  return done;
}

uint64_t PosixFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

uint64_t PosixFile::write(const void* bytes, uint64_t n) {
  uint64_t done = 0;
  auto* in = static_cast<const uint8_t*>(bytes);
  while (done < n) {
    ssize_t put = ::write(fd_, in + done, static_cast<size_t>(n - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<uint64_t>(put);
  }
  return done;
}

bool PosixFile::seek(uint64_t offset) { return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0; }

uint64_t MemoryRecordFile::readAt(uint64_t offset, void* dst, uint64_t n) {
  uint64_t have = size();
  if (offset >= have) return 0;
  // The test above keeps have - offset from wrapping, and offset + n is never formed, so a huge n
  // cannot overflow.
  uint64_t count = std::min(n, have - offset);
  std::memcpy(dst, bytes_.constData() + offset, static_cast<size_t>(count));
  return count;
}

uint64_t MemoryRecordFile::write(const void* bytes, uint64_t n) {
  // With a limit of 10, writes of 8, 5 and 1 bytes answer 8, 2 and 0.
  uint64_t count = std::min(n, writeLimit_);
  if (writeLimit_ != UINT64_MAX) writeLimit_ -= count;
  bytes_.append(static_cast<const char*>(bytes), static_cast<qsizetype>(count));
  return count;
}

}  // namespace orvix::engine
