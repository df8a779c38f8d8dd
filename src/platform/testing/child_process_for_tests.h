// Test support: runs a piece of a test in a forked child process, so that a
// test can play a second program opening the same files (locks, read-only
// opens, reloads) without a helper executable.
//
//   int status = inChild([&] { return reopenAndCompare(path) ? 0 : 1; });
//   EXPECT_EQ(status, 0);
//
// The child leaves with _exit(), so no test-framework state is flushed
// twice. A child that does not exit normally answers 100.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace orvix {

template <typename F>
int inChild(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  if (pid < 0) return 100;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace orvix
