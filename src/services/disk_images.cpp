/*
 * Tells two sparse image formats apart by the first four bytes of a file, while each operation
 * that would make, attach or change an image fails at once without looking at its arguments.
 */
#include "services/disk_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cstring>

#include "platform/not_available.h"

namespace orvix::services {

int formatOfSparseImageAtPath(const QString& path) {
  if (path.isEmpty()) return SparseImageUnknown;
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return SparseImageUnknown;
  char header[4];
  ssize_t got = 0;
  // One read may bring fewer than four bytes, so the loop goes on; end of file or an error leaves
  // got below 4, which ends as unknown.
  while (got < 4) {
    const ssize_t n = ::read(fd, header + got, 4 - static_cast<size_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  if (got < 4) return SparseImageUnknown;
  if (std::memcmp(header, "shdw", 4) == 0) return SparseImageASIF;
  if (std::memcmp(header, "sprs", 4) == 0) return SparseImageSparse;
  return SparseImageUnknown;
}

bool isAPFSSparseImageAtPath(const QString& path) { return formatOfSparseImageAtPath(path) == SparseImageASIF; }

bool createSparseImageAtPath(const QString&, const QString&, const QString&, long, Error* error) {
  return setNotAvailable(error);
}

bool createSparseImageAtPath(const QString&, const QString&, long, Error* error, const SparseImageHandler&) {
  return setNotAvailable(error);
}

bool detachDiskImageAtMountPoint(const QString&, Error* error) { return setNotAvailable(error); }

bool convertSparseImageToAPFSAtPath(const QString&, const QString&, Error* error) { return setNotAvailable(error); }

// With no error parameter, false is all the caller learns.
bool changePassphraseOfSparseImageAtPath(const QString&, const QString&, const QString&) { return false; }

bool optimizeSparseImageAtPath(const QString&, const QString&) { return false; }

}  // namespace orvix::services
