// Time for the crawl's politeness waits: a monotonic clock that sleeps, and
// the cut-short wait that a cancel question ends early.
//
//   CrawlClock& clock = CrawlClock::monotonic();
//   double t = clock.now();
//   bool cancelled = sleepUnlessCancelled(clock, 2.0, [&] { return killed; });
//
// Tests replace the clock with one whose time moves only when asked.
#pragma once

#include <functional>

namespace orvix::web {

class CrawlClock {
 public:
  virtual ~CrawlClock() = default;
  // Seconds on a clock that never goes back (not the wall clock).
  virtual double now() = 0;
  virtual void sleep(double seconds) = 0;
  // The steady clock of the process.
  static CrawlClock& monotonic();
};

// Slice length of waits that can be cancelled.
inline constexpr double kCancelSliceSeconds = 0.05;

// Sleeps for seconds. With a cancel question, sleeps in slices of at most
// 0.05 s and asks after each; YES ends the wait and the answer is true.
bool sleepUnlessCancelled(CrawlClock& clock, double seconds, const std::function<bool()>& cancel);

}  // namespace orvix::web
