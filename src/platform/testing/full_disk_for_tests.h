// Test support: runs a piece of a test in a forked child whose private mount
// namespace has a small tmpfs, so that writes meet a real full disk
// (ENOSPC from write(2) or fsync(2)) without touching the machine's disks.
// Needs root (tests run as root); `fullDiskAvailable()` says whether the
// kernel allows it here, so a test can skip elsewhere.
//
//   int status = onSmallDisk(64 * 1024, [&](const QString& folder) {
//     return writeSomething(folder + "/f") ? 1 : 0;
//   });
//
// The body's answer is the child's exit status; 100 when the tmpfs could
// not be set up or the child did not exit normally.
#pragma once

#include <QByteArray>
#include <QString>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvix {

template <typename F>
int onSmallDisk(long bytes, F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(100);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(100);
    char folder[] = "/tmp/orvix-small-disk-XXXXXX";
    if (!::mkdtemp(folder)) ::_exit(100);
    const QByteArray options = "size=" + QByteArray::number(static_cast<qlonglong>(bytes));
    if (::mount("tmpfs", folder, "tmpfs", 0, options.constData()) != 0) ::_exit(100);
    const int status = body(QString::fromLocal8Bit(folder));
    ::umount(folder);
    ::rmdir(folder);
    ::_exit(status);
  }
  if (pid < 0) return 100;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

inline bool fullDiskAvailable() {
  return onSmallDisk(4096, [](const QString&) { return 0; }) == 0;
}

}  // namespace orvix
