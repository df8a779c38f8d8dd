// How long to wait for a process whose wall-clock limit has passed.
//
// A limit on a process's work (an extraction helper's reply, a text tool's
// run) is processor time, not wall-clock time: beside busy programs a
// process may need many times its limit in wall-clock time to have the
// processor time a quiet machine gives it at once, and a wall-clock cap
// would give up on files that a quiet machine reads. A process that gains
// no processor time at all is still given up on.
//
//   ProcessorPatience patience(10, processWork(pid, true).processorSeconds, now());
//   // … once the wall-clock limit has passed, every step:
//   const double wait = patience.next(processWork(pid, true), now());
//   if (wait == 0) give up (patience.usedItsLimit(): it had its processor time)
//   else wait `wait` seconds more, then ask again
#pragma once

#include <sys/types.h>

namespace orvix::platform {

// The longest wait for a process that is at work but gains no processor
// time at all (starved, or stuck waiting for the disk), in multiples of
// the limit.
inline constexpr double StarvedWaitFactor = 4.0;

// What a process has done so far: processor time of its threads and of its
// children (ended and, with `withChildren`, running), and whether any of
// them is running, waiting for the processor or for the disk. Read from
// /proc; `alive` is false for a process that is gone or a zombie.
struct ProcessWork {
  bool alive = false;
  double processorSeconds = 0;
  bool atWork = false;
};
ProcessWork processWork(pid_t process, bool withChildren);

// Asked again after each wait: the seconds of the next wait, or 0 to give
// up. A process that gains processor time is waited for until it has had
// `limit` seconds of it since the start (then `usedItsLimit()`), however
// slowly it gains them; one that is not at work and gained nothing since
// the last look, or that gained nothing for StarvedWaitFactor × limit, is
// given up on.
class ProcessorPatience {
 public:
  // `processor`: the process's processor seconds at the start, at `now`
  // (monotonic seconds).
  ProcessorPatience(double limit, double processor, double now)
      : limit_(limit), before_(processor), seen_(processor), lastProgress_(now) {}
  double next(const ProcessWork& work, double now);
  bool usedItsLimit() const { return usedItsLimit_; }
  // Processor seconds gained since the start.
  double spent() const { return spent_; }

 private:
  double limit_, before_, seen_, lastProgress_;
  double spent_ = 0;
  bool usedItsLimit_ = false;
};

// Monotonic seconds, for `now` above.
double monotonicSeconds();

}  // namespace orvix::platform
