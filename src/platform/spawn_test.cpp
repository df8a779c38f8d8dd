#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvix::platform {
namespace {

volatile sig_atomic_t gHandled = 0;
void noteSignal(int) { gHandled = 1; }

// The child starts as a forked one would before exec: with the calling
// thread's signal mask and the ignored signals still ignored, but with no
// handler of the parent's, which would run on the parent's memory (here:
// set the parent's flag and let the child go on). The parent keeps its own
// mask and handlers.
TEST(SpawnProcess, AChildHasTheCallersMaskAndIgnoredSignalsButNoneOfItsHandlers) {
  struct sigaction handler {}, oldUser1 {}, oldUser2 {};
  handler.sa_handler = noteSignal;
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &oldUser1), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &oldUser2), 0);
  sigset_t urgent, oldMask;
  sigemptyset(&urgent);
  sigaddset(&urgent, SIGURG);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &urgent, &oldMask), 0);
  gHandled = 0;

  // Exit statuses: 2 a wrong mask, 3 the handler ran; killed by SIGUSR2:
  // the ignored signal was not ignored; killed by SIGUSR1: as it should.
  const pid_t pid = spawnProcess([] {
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, SIGURG) != 1 || sigismember(&mask, SIGTERM) != 0 || sigismember(&mask, SIGUSR1) != 0)
      ::_exit(2);
    ::kill(::getpid(), SIGUSR2);
    ::kill(::getpid(), SIGUSR1);
    ::_exit(3);
  });
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1)
      << (WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                            : "killed by signal " + std::to_string(WTERMSIG(status)));
  EXPECT_EQ(gHandled, 0) << "the parent's handler ran in the child";

  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGURG), 1);
  EXPECT_EQ(sigismember(&mask, SIGUSR1), 0) << "the caller's mask was not given back";
  struct sigaction now {};
  ::sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &noteSignal);

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGUSR1, &oldUser1, nullptr);
  ::sigaction(SIGUSR2, &oldUser2, nullptr);
}

}  // namespace
}  // namespace orvix::platform
