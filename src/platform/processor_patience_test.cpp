#include "platform/processor_patience.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "testing/wait_until.h"

namespace orvix::platform {
namespace {

// The wait past a wall-clock limit (15 s here), looked at every second: a
// process that gains processor time however slowly is waited for until it
// has had the limit; one that gains none is given up on, at once when it is
// not at work, after four times the limit when it is.
TEST(ProcessorPatience, WaitsForAProcessThatGainsProcessorTimeUntilItHadItsLimit) {
  const struct Case {
    const char* name;
    double processorPerSecond;  // what the helper gains each second
    bool atWork;
    double givenUpAfter;  // seconds past the call's start
    bool outOfTime;
  } cases[] = {
      // Starved beside busy loops: 0.05 s a second reaches 15 s after 300 s.
      {"starved but gaining", 0.05, true, 300, true},
      {"at full speed", 1.0, true, 15, true},
      {"runnable, gaining nothing", 0.0, true, 60, false},
      {"asleep, gaining nothing", 0.0, false, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr double limit = 15;
    ProcessorPatience patience(limit, 2.0, 1000.0);
    double now = 1000.0 + limit;  // the wall-clock limit has passed
    double wait = 1;
    while (wait > 0 && now < 1000.0 + 3600) {
      const double processor = 2.0 + c.processorPerSecond * (now - 1000.0);
      wait = patience.next({.alive = true, .processorSeconds = processor, .atWork = c.atWork}, now);
      if (wait > 0) now += std::max(wait, 1.0);
    }
    EXPECT_NEAR(now - 1000.0, c.givenUpAfter, 1.0);
    EXPECT_EQ(patience.usedItsLimit(), c.outOfTime);
  }
  // A process that ended is given up on at once.
  ProcessorPatience ended(15, 0, 0);
  EXPECT_EQ(ended.next({.alive = false, .processorSeconds = 1, .atWork = false}, 20), 0);
}

// A real process: the time of a busy child counts while it runs, and a
// process that ended is gone.
TEST(ProcessWork, ReadsAProcessAndItsRunningChildrenFromProc) {
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // The parent sleeps in a process group of its own; its one child spins.
    ::setpgid(0, 0);
    if (::fork() == 0) {
      volatile unsigned long spins = 0;
      for (;;) spins = spins + 1;
    }
    ::pause();
    ::_exit(0);
  }
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return processWork(parent, true).processorSeconds >= 0.05; }))
      << "the spinning child's time is not counted";
  const ProcessWork withChildren = processWork(parent, true);
  EXPECT_TRUE(withChildren.alive);
  EXPECT_TRUE(withChildren.atWork);
  const ProcessWork alone = processWork(parent, false);
  EXPECT_TRUE(alone.alive);
  EXPECT_LT(alone.processorSeconds, withChildren.processorSeconds);
  ::kill(-parent, SIGKILL);
  int status = 0;
  ::waitpid(parent, &status, 0);
  EXPECT_FALSE(processWork(parent, true).alive);
  EXPECT_FALSE(processWork(0, true).alive);
}

}  // namespace
}  // namespace orvix::platform
