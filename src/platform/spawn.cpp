#include "platform/spawn.h"

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvix::platform {
namespace {

// The child's own stack (above a page that is never mapped, so that an
// overflow faults instead of writing into whatever lies below).
constexpr size_t StackBytes = 256 * 1024;

struct Start {
  void (*child)(void*);
  void* context;
  const sigset_t* mask;  // the calling thread's, to be restored in the child
};

// Runs in the child, on its own stack, with every signal blocked.
int childEntry(void* argument) {
  const Start& start = *static_cast<const Start*>(argument);
  // A handler of the parent's must not run here (it would work on the
  // parent's memory): each caught signal goes back to its default action
  // before any can be delivered. (The C library's own signals cannot be
  // changed and are never sent to this process.)
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) continue;
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, start.mask, nullptr);
  start.child(start.context);
  return 127;
}

}  // namespace

pid_t spawnProcess(void (*child)(void*), void* context) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  void* const area = ::mmap(nullptr, page + StackBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) return -1;
  if (::mprotect(area, page, PROT_NONE) != 0) {
    const int error = errno;
    ::munmap(area, page + StackBytes);
    errno = error;
    return -1;
  }
  // The child starts with every signal blocked, so that none reaches it
  // before it has put back the default actions; it then takes the mask
  // this thread had.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  Start start{child, context, &old};
  // CLONE_VM: the child shares this memory, nothing is copied; CLONE_VFORK:
  // this thread waits until the child has called exec or ended, so the
  // stack and `start` outlive its use of them.
  const pid_t pid = ::clone(childEntry, static_cast<char*>(area) + page + StackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            &start);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(area, page + StackBytes);
  errno = error;
  return pid;
}

}  // namespace orvix::platform
