/*
 * Exercises WorkerGroup and isMainThread with real threads. Atomic flags, not sleeps, hold a task
 * at a known point while the test queues, clears, cancels or destroys the group, and counters then
 * show which tasks ran. The delivery tests need an application object and empty the receiver's
 * event queue by hand, so they can look at the state before and after a delivery.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/threads.h"

namespace orvix {
namespace {

// There is no time limit: a flag that is not raised hangs the test instead of failing it.
void waitUntil(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

// The flags and the counter stand outside the inner block, so they outlive the group whose tasks
// use them; the block's end runs the destructor under test.
TEST(WorkerGroupTest, DestructorWaitsForRunningAndQueuedTasks) {
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  {
    WorkerGroup group(1);
    group.run([&] {
      started = true;
      waitUntil(release);
      ++finished;
    });
    for (int i = 0; i < 100; ++i) group.run([&] { ++finished; });
    waitUntil(started);
    // The destructor waits for the first task, so the flag must be raised before the block ends.
    // The count is then 1 + 100 = 101.
    release = true;
  }
  EXPECT_EQ(finished.load(), 101);
}

TEST(WorkerGroupTest, ClearDropsQueuedTasksAndCancelAlsoStopsTheRunningOnesForGood) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "clear");
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> sawStop{false};
    std::atomic<int> queuedRan{0};
    WorkerGroup group(1);
    group.run([&] {
      started = true;
      // The running task ends on the stop flag (cancel) or on release (clear).
      while (!release.load() && !group.stopRequested()) std::this_thread::yield();
      sawStop = group.stopRequested();
    });
    for (int i = 0; i < 5; ++i) group.run([&] { ++queuedRan; });
    // Without this wait the first task could itself be dropped from the queue, and sawStop would
    // stay false in the cancel round.
    waitUntil(started);
    if (cancel) {
      group.cancel();
    } else {
      group.clear();
      release = true;
    }
    group.waitForDone();
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_EQ(sawStop.load(), cancel);
    // A cleared group takes new work; a cancelled one refuses it.
    group.run([&] { ++queuedRan; });
    group.waitForDone();
    EXPECT_EQ(queuedRan.load(), cancel ? 0 : 1);
  }
}

TEST(WorkerGroupTest, RunsAtMostMaxThreadsAtOnce) {
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::mutex idsLock;
  std::set<std::thread::id> ids;
  WorkerGroup group(2);
  for (int i = 0; i < 20; ++i) {
    group.run([&] {
      {
        std::lock_guard lock(idsLock);
        ids.insert(std::this_thread::get_id());
      }
      ++started;
      waitUntil(release);
    });
  }
  while (started.load() < 2) std::this_thread::yield();
  // Both workers are now held inside a task while 18 more are queued; a third thread taking one
  // would leave its id in the set.
  release = true;
  group.waitForDone();
  EXPECT_EQ(started.load(), 20);
  EXPECT_LE(ids.size(), 2u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

// QCoreApplication keeps references to argc and argv, so they are members declared before it and
// destroyed after it.
class DeliveryTest : public testing::Test {
 protected:
  int argc_ = 1;
  char name_[8] = "threads";
  char* argv_[1] = {name_};
  QCoreApplication app_{argc_, argv_};
};

TEST_F(DeliveryTest, ResultsArriveOnTheReceiversThreadInTheOrderTheTasksRan) {
  QObject receiver;
  std::vector<int> order;
  std::vector<QThread*> threads;
  std::atomic<int> offMain{0};
  WorkerGroup group(1);
  for (int i = 0; i < 3; ++i) {
    group.run([&, i] {
      if (!isMainThread()) ++offMain;
      WorkerGroup::deliver(&receiver, [&, i] {
        order.push_back(i);
        threads.push_back(QThread::currentThread());
      });
    });
  }
  group.waitForDone();
  EXPECT_TRUE(order.empty());  // nothing runs before the receiver's event loop
  QCoreApplication::sendPostedEvents(&receiver);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(threads, std::vector<QThread*>(3, receiver.thread()));
  EXPECT_EQ(offMain.load(), 3);
}

TEST_F(DeliveryTest, NothingIsDeliveredToAReceiverThatIsGone) {
  auto receiver = std::make_unique<QObject>();
  bool delivered = false;
  WorkerGroup group(1);
  group.run([&, r = receiver.get()] { WorkerGroup::deliver(r, [&] { delivered = true; }); });
  group.waitForDone();
  // Deleting a QObject also removes the events posted to it, so the queued call goes with the
  // receiver.
  receiver.reset();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(delivered);
}

TEST(MainThreadTest, TheMainThreadIsTheApplicationsOrElseTheProcesssFirst) {
  const auto elsewhere = [] {
    bool answer = true;
    std::thread([&] { answer = isMainThread(); }).join();
    return answer;
  };
  EXPECT_TRUE(isMainThread());
  EXPECT_FALSE(elsewhere());
  {
    int argc = 1;
    char name[] = "threads";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);
    EXPECT_TRUE(isMainThread());
    EXPECT_FALSE(elsewhere());
  }
}

}  // namespace
}  // namespace orvix
