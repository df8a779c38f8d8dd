/*
 * Pairs each change of a name on disk with a sync of its folder, and asks the fault hook first, so
 * an injected failure leaves the disk untouched. A false answer can also mean that the change was
 * made and only the folder sync failed.
 */
#include "storage/file_utilities.h"

#include <QFile>
#include <QFileInfo>
#include "platform/atomic_file.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "storage/file_faults.h"

namespace orvix::storage::file_internal {

bool syncDirectoryOf(const QString& path) { return syncFolderOf(path); }

bool writeFileAtomically(const QString& path, const QByteArray& bytes) {
  if (shouldFailFileOperation(FileOperation::Write, path)) return false;
  return orvix::writeFileAtomically(path, bytes);
}

bool renamePath(const QString& from, const QString& to) {
  // The hook is given the target path, not the source.
  if (shouldFailFileOperation(FileOperation::Rename, to)) return false;
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) return false;
  return syncDirectoryOf(to);
}

bool removeFileAndSync(const QString& path) {
  if (shouldFailFileOperation(FileOperation::Remove, path)) return false;
  // After ENOENT the folder is still synced, since an earlier unlink may not have reached the
  // disk.
  if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) return false;
  return syncDirectoryOf(path);
}

bool createFileAndSync(const QString& path) {
  if (shouldFailFileOperation(FileOperation::Write, path)) return false;
  // Without O_TRUNC or O_EXCL an existing file opens normally and keeps its bytes.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return syncDirectoryOf(path);
}

}  // namespace orvix::storage::file_internal
