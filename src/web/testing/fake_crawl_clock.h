// Test clock for the politeness objects: time moves only when a wait
// sleeps, and every sleep is recorded.
#pragma once

#include <mutex>
#include <vector>

#include "web/transport/crawl_clock.h"

namespace orvix::web::testing {

class FakeCrawlClock : public CrawlClock {
 public:
  double now() override {
    std::lock_guard<std::mutex> lock(lock_);
    return time_;
  }
  void sleep(double seconds) override {
    std::lock_guard<std::mutex> lock(lock_);
    sleeps_.push_back(seconds);
    if (seconds > 0) time_ += seconds;
  }
  void advance(double seconds) {
    std::lock_guard<std::mutex> lock(lock_);
    time_ += seconds;
  }
  // Total time slept since the last call, and forget the sleeps.
  double takeSlept() {
    std::lock_guard<std::mutex> lock(lock_);
    double total = 0;
    for (double s : sleeps_) total += s;
    sleeps_.clear();
    return total;
  }
  std::vector<double> sleeps() {
    std::lock_guard<std::mutex> lock(lock_);
    return sleeps_;
  }

 private:
  std::mutex lock_;
  double time_ = 1000.0;
  std::vector<double> sleeps_;
};

}  // namespace orvix::web::testing
