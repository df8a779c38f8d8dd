// Test only: preloaded into the robot (LD_PRELOAD), fsync fails with ENOSPC,
// as on a full thin-provisioned or network disk, for every file whose path
// holds the text of ORVIX_TEST_FAILING_FSYNC; any other file is synced. The
// program's own call to fsync gets the failure, so a test sees whether its
// result is checked.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int fsync(int fd) {
  using Sync = int (*)(int);
  static const Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
  const char* failing = std::getenv("ORVIX_TEST_FAILING_FSYNC");
  if (failing && *failing) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      if (std::strstr(path, failing)) {
        errno = ENOSPC;
        return -1;
      }
    }
  }
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd);
}
