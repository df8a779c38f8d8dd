/*
 * Runs a wait on an exchangeable clock, as one sleep or, with a cancel question, in short slices
 * up to a deadline.
 */
#include "web/transport/crawl_clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvix::web {

namespace {

class SteadyClock final : public CrawlClock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

CrawlClock& CrawlClock::monotonic() {
  static SteadyClock clock;
  return clock;
}

bool sleepUnlessCancelled(CrawlClock& clock, double seconds, const std::function<bool()>& cancel) {
  if (!cancel) {
    clock.sleep(seconds);
    return false;
  }
  // A deadline fixed once keeps oversleeping slices from adding up. A wait of 0 s or less ends
  // before cancel is asked.
  const double end = clock.now() + seconds;
  for (;;) {
    const double left = end - clock.now();
    if (left <= 0) return false;
    clock.sleep(std::min(kCancelSliceSeconds, left));
    if (cancel()) return true;
  }
}

}  // namespace orvix::web
