// The request throttle on an injected clock.
#include "web/transport/crawl_delays.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "web/testing/fake_crawl_clock.h"

namespace orvix::web {
namespace {

using testing::FakeCrawlClock;

URL U(const char* s) { return URL::fromString(QString::fromUtf8(s)); }

class Cancel : public CrawlDelaysDelegate {
 public:
  int asked = 0;
  bool cancelCrawlDelays() override {
    ++asked;
    return true;
  }
};

TEST(CrawlDelaysTest, GapsPerHost) {
  FakeCrawlClock clock;
  CrawlDelays delays(1.0, &clock);
  // Three calls in a row return after 0, 1 and 2 s; another host in between waits for nothing.
  delays.delayDownload(U("http://a.org/1"));
  EXPECT_EQ(clock.takeSlept(), 0);
  delays.delayDownload(U("http://A.org/2"));  // hosts compare in lower case
  EXPECT_EQ(clock.takeSlept(), 1);
  delays.delayForward(U("http://b.org/1"));
  EXPECT_EQ(clock.takeSlept(), 0);
  delays.delayDownload(U("http://a.org/3"));
  EXPECT_EQ(clock.takeSlept(), 1);
  clock.advance(5);
  delays.delayDownload(U("http://a.org/4"));
  EXPECT_EQ(clock.takeSlept(), 0);

  // No URL, no host or no gap: no wait.
  delays.delayDownload(URL());
  delays.delayDownload(U("file:///tmp/x"));
  delays.delayDownload(U("http://a.org/5"), nullptr, 0);
  delays.delayDownload(U("http://a.org/6"), nullptr, -1);
  EXPECT_EQ(clock.takeSlept(), 0);
}

TEST(CrawlDelaysTest, ConcurrentCallersGetSuccessiveSlots) {
  FakeCrawlClock clock;
  CrawlDelays delays(3.0, &clock);
  std::thread a([&] { delays.delayDownload(U("http://a.org/1")); });
  std::thread b([&] { delays.delayDownload(U("http://a.org/2")); });
  a.join();
  b.join();
  std::vector<double> sleeps = clock.sleeps();
  ASSERT_EQ(sleeps.size(), 1u);  // one returned at once
  EXPECT_EQ(sleeps[0], 3);
}

TEST(CrawlDelaysTest, CapsAndDefaults) {
  FakeCrawlClock clock;
  CrawlDelays delays(20, &clock);
  EXPECT_EQ(delays.delay(), 15);
  delays.setDelay(30);
  EXPECT_EQ(delays.delay(), 15);
  EXPECT_EQ(CrawlDelays(0.5).delay(), 0.5);
  EXPECT_EQ(CrawlDelays().delay(), 1.0);
  // A gap passed to the throttle is not capped.
  delays.delayURL(U("http://a.org/1"), nullptr, 20, 0);
  delays.delayURL(U("http://a.org/2"), nullptr, 20, 0);
  EXPECT_EQ(clock.takeSlept(), 20);

  // Cap 2 with a gap of 0.1 s: the third call within a minute waits until
  // the second call's record is 60 s old.
  delays.setMaxRequestPerMinute(2);
  delays.delayDownload(U("http://c.org/1"), nullptr, 0.1);
  clock.advance(10);
  delays.delayDownload(U("http://c.org/2"), nullptr, 0.1);
  clock.takeSlept();
  delays.delayDownload(U("http://c.org/3"), nullptr, 0.1);
  EXPECT_DOUBLE_EQ(clock.takeSlept(), 60);
}

TEST(CrawlDelaysTest, SearchEnginesShareAKeyACapAndASpread) {
  FakeCrawlClock clock;
  CrawlDelays delays(0, &clock);
  // One earlier request to the engine in the last minute: the next one goes
  // out 1 to 3 s after it; with three earlier ones, 3 to 9 s after the last.
  double lowest = 1e9;
  double highest = 0;
  for (int round = 0; round < 200; ++round) {
    FakeCrawlClock c;
    CrawlDelays d(0, &c);
    d.delayDownload(U("https://www.bing.com/search?q=a"), nullptr, 1.0);
    EXPECT_EQ(c.takeSlept(), 0);
    d.delayDownload(U("https://www.bing.com/search?q=b"), nullptr, 1.0);
    const double wait = c.takeSlept();
    EXPECT_GE(wait, 1.0);
    EXPECT_LE(wait, 3.0);
    lowest = std::min(lowest, wait);
    highest = std::max(highest, wait);
  }
  EXPECT_LT(lowest, 1.4);  // the spread covers 0.5 to 1.5 times the base
  EXPECT_GT(highest, 2.6);

  {
    FakeCrawlClock c;
    CrawlDelays d(0, &c);
    double last = 0;
    for (int i = 0; i < 3; ++i) {
      d.delayDownload(U("https://www.bing.com/search?q=x"), nullptr, 1.0);
      last = c.now();
    }
    c.takeSlept();
    d.delayDownload(U("https://www.bing.com/search?q=y"), nullptr, 1.0);
    const double after = c.now() - last;
    EXPECT_GE(after, 3.0);
    EXPECT_LE(after, 9.0);
  }

  // The cap is 8 a minute whatever was passed, for every host of the
  // engine: the ninth request goes out a minute after the eighth was
  // announced.
  for (uint64_t cap : {uint64_t(0), uint64_t(50)}) {
    FakeCrawlClock c;
    CrawlDelays d(0, &c);
    d.setSpreadSource([] { return 0.0; });  // the shortest gaps keep all nine within the minute
    double eighth = 0;
    for (int i = 0; i < 9; ++i) {
      if (i == 7) eighth = c.now();
      d.delayDownload(U(i % 2 ? "https://www.bing.com/search?q=1" : "https://cn.bing.com/search?q=2"), nullptr, 0.001,
                      cap);
    }
    EXPECT_NEAR(c.now() - eighth, 60.0, 1e-9) << cap;
  }
}

TEST(CrawlDelaysTest, SharedInstanceAndCancel) {
  CrawlDelays& shared = CrawlDelays::sharedCrawlDelays();
  EXPECT_EQ(&shared, &CrawlDelays::sharedCrawlDelays());
  EXPECT_EQ(shared.delay(), 0);
  EXPECT_EQ(shared.maxRequestPerMinute(), 0u);

  FakeCrawlClock clock;
  CrawlDelays delays(10, &clock);
  Cancel cancel;
  delays.delayDownload(U("http://a.org/1"), &cancel);
  delays.delayDownload(U("http://a.org/2"), &cancel);
  EXPECT_EQ(cancel.asked, 1);
  EXPECT_EQ(clock.sleeps(), std::vector<double>{0.05});
  // The reserved slot stays: the next caller still waits for it.
  clock.takeSlept();
  delays.delayDownload(U("http://a.org/3"));
  EXPECT_NEAR(clock.takeSlept(), 19.95, 1e-9);
}

TEST(CrawlDelaysTest, RealClockSpacing) {
  // The monotonic clock: a short gap really separates two calls.
  CrawlDelays delays(0.2);
  const auto start = std::chrono::steady_clock::now();
  delays.delayDownload(U("http://a.org/1"));
  delays.delayDownload(U("http://a.org/2"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.19);
  EXPECT_LT(seconds, 1.0);
}

}  // namespace
}  // namespace orvix::web
