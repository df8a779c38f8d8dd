// Starting a child process without copying this one.
//
// fork() copies the page tables of the whole process: in a program that
// holds much memory, that costs tens of milliseconds of kernel time per
// child, most of it thrown away by the exec that follows. `spawnProcess`
// starts the child as posix_spawn does inside: it runs in this process's
// memory, on a small stack of its own, while the calling thread waits until
// it has called exec or ended (the other threads go on). Unlike
// posix_spawn, the child runs code of the caller's, so that it can prepare
// what a spawn attribute cannot (a resource limit, a confinement, a parent
// death signal).
//
// The child function runs in memory the parent uses: it may make only raw,
// async-signal-safe calls (dup2, setpgid, setrlimit, prctl, syscall,
// execve, _exit …), must not allocate, lock, throw or write anything the
// parent reads, except through its own locals and the caller's stack
// frame, which waits for it. It ends with exec, or with _exit(status).
// It starts with the calling thread's signal mask, and every signal this
// process catches goes back to its default action (a handler of the
// parent's must not run on the parent's memory from the child); ignored
// signals stay ignored, as across fork and exec.
//
//   const pid_t pid = platform::spawnProcess([&] {
//     ::dup2(out, STDOUT_FILENO);
//     ::execv(argv[0], argv.data());
//     ::_exit(127);
//   });
//   if (pid < 0) report(errno);
#pragma once

#include <memory>
#include <sys/types.h>
#include <type_traits>

namespace orvix::platform {

// `child(context)` runs in the new process (one that returns ends it with
// status 127); answers its process id, or -1 with errno set when no process
// could be started.
pid_t spawnProcess(void (*child)(void*), void* context);

template <typename Child>
pid_t spawnProcess(Child&& child) {
  using Function = std::remove_reference_t<Child>;
  return spawnProcess([](void* context) { (*static_cast<Function*>(context))(); },
                      const_cast<void*>(static_cast<const void*>(std::addressof(child))));
}

}  // namespace orvix::platform
