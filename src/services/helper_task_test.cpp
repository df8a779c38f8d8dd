#include "services/helper_task.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <vector>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "services/testing/fake_helper_contract.h"
#include "services/testing/helper_test_support.h"
#include "testing/wait_until.h"

namespace orvix::services {
namespace {

using testing::FakeHelperContract;
using testing::LogCapture;
using testing::RuntimeFolder;

const QString FakeHelper = QStringLiteral(ORVIX_FAKE_HELPER);
const QString Name = QString::fromLatin1(FakeHelperContract.socketName);

// Sets the fake's mode for helpers started while alive.
class FakeMode {
 public:
  explicit FakeMode(const char* mode) { qputenv(testing::FakeHelperModeVariable, mode); }
  ~FakeMode() { qunsetenv(testing::FakeHelperModeVariable); }
};

// True when the process ended (gone, or a zombie nobody reaped yet).
bool processEnded(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  return close < 0 || line.mid(close + 2, 1) == "Z";
}

bool waitForEnd(pid_t pid, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    if (processEnded(pid)) return true;
    QThread::msleep(10);
  }
  return processEnded(pid);
}

qint64 helperPid(const HelperProxy& proxy) {
  Result<QCborValue> pid = proxy.call("pid");
  return pid ? pid->toInteger() : -1;
}

TEST(HelperTask, RegisteringHelperServesAndLimitsRestartIt) {
  RuntimeFolder runtime;
  auto task = HelperTask::create(FakeHelper, Name, FakeHelperContract, 5.0, 17);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->connectionLimit(), HelperNoLimit);
  EXPECT_EQ(task->costLimit(), HelperNoLimit);
  HelperProxy proxy = task->proxy();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy.call("ping")->toString(), QStringLiteral("pong"));
  const pid_t first = task->processIdentifier();
  EXPECT_EQ(helperPid(proxy), first);

  // Quality of service 17: nice 10, best-effort I/O level 7.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(first));
  ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
  const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
  EXPECT_EQ(fields.value(16), "10");  // field 19 of the whole line
  EXPECT_EQ(::syscall(SYS_ioprio_get, 1, first), (2 << 13) | 7);

  // Connection limit 3: the use that brings the count to 3 restarts it.
  task->setConnectionLimit(3);
  EXPECT_EQ(helperPid(task->proxy()), first);  // count 2
  const qint64 second = helperPid(task->proxy());  // count 3: restart
  EXPECT_NE(second, first);
  EXPECT_TRUE(waitForEnd(first, 60000));
  EXPECT_EQ(task->numberOfConnections(), 1u);

  // Cost: unlimited adds nothing; a limit of 10 stops it at 10.
  task->setConnectionLimit(HelperNoLimit);
  task->increaseCost(100);
  EXPECT_EQ(task->totalCost(), 0u);
  task->setCostLimit(10);
  task->increaseCost(9);
  EXPECT_EQ(task->processIdentifier(), second);
  task->increaseCost(0);
  task->increaseCost();
  EXPECT_EQ(task->processIdentifier(), 0);
  EXPECT_TRUE(waitForEnd(static_cast<pid_t>(second), 60000));
  const qint64 third = helperPid(task->proxy());
  EXPECT_GT(third, 0);
  EXPECT_NE(third, second);

  // Releasing the task terminates its helper.
  task.reset();
  EXPECT_TRUE(waitForEnd(static_cast<pid_t>(third), 60000));
}

TEST(HelperTask, NeverRegisteringHelperIsGivenUpAfterTwoStarts) {
  RuntimeFolder runtime;
  FakeMode mode("never");
  LogCapture log;
  auto task = HelperTask::create(FakeHelper, Name, FakeHelperContract, 5.0, 17);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(task->proxy());
  // Alive but silent: it had the whole request time-out to register.
  EXPECT_GE(timer.elapsed(), 4900);
  const pid_t firstPid = task->processIdentifier();
  EXPECT_GT(firstPid, 0);  // left running until the next start
  EXPECT_FALSE(task->isGivenUp());
  EXPECT_FALSE(task->proxy());
  // Stopped by the second start (at utility priority, a busy machine may
  // take a while to let it end).
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return processEnded(firstPid); }));
  EXPECT_TRUE(task->isGivenUp());
  EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("ERROR: Connection to orvix_fake_helper failed."),
                                      QStringLiteral("ERROR: Connection to orvix_fake_helper failed. Giving up.")}));
  // From now on nothing is started, and it says nothing more.
  const pid_t secondPid = task->processIdentifier();
  timer.restart();
  EXPECT_FALSE(task->proxy());
  EXPECT_FALSE(task->launch());
  // A start would wait the whole time-out again for the silent helper.
  EXPECT_LT(timer.elapsed(), 4900);
  EXPECT_EQ(task->processIdentifier(), 0);
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return processEnded(secondPid); }));
  EXPECT_EQ(log.lines().size(), 2);
}

TEST(HelperTask, SlowStartIsWaitedForAndAnEndedOneIsNot) {
  RuntimeFolder runtime;
  {
    // A helper slowed down past the usual 2 s (a busy machine) still starts.
    FakeMode mode("slow");
    LogCapture log;
    auto task = HelperTask::create(FakeHelper, Name, FakeHelperContract, 15.0, 17);
    HelperProxy proxy = task->proxy();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy.call("ping")->toString(), QStringLiteral("pong"));
    EXPECT_EQ(task->failedAttempts(), 0u);
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("INFO: orvix_fake_helper took ")));
  }
  {
    // One that ends at once is a failed start without waiting for the
    // time-out; two of them give up.
    FakeMode mode("exit");
    LogCapture log;
    auto task = HelperTask::create(FakeHelper, Name, FakeHelperContract, 15.0, 17);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(task->proxy());
    EXPECT_FALSE(task->proxy());
    EXPECT_LT(timer.elapsed(), 20000);  // far less than two whole time-outs
    EXPECT_TRUE(task->isGivenUp());
    // Whether a start is told as a failed launch or a failed connection
    // depends on whether the helper had already ended when the task first
    // looked (on a busy machine it often has): either counts as one failed
    // start, and the second one gives up.
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    const QString failed = QStringLiteral("ERROR: (Connection to orvix_fake_helper failed|Couldn't launch %1)\\.")
                               .arg(QRegularExpression::escape(FakeHelper));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1$").arg(failed)).match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 Giving up\\.$").arg(failed)).match(lines[1]).hasMatch())
        << lines[1].toStdString();
  }
}

// The wait for a starting helper, step by step: wall-clock time up to the
// limit; past it, a helper that gains processor time is waited for until it
// has had the limit of it, one asleep is given up on, one starved of the
// processor after StarvedWaitFactor × the limit, a dead one at once.
TEST(HelperStartPatience, WaitsForAHelperThatGainsProcessorTimeUntilItHadItsLimit) {
  struct Step {
    double now;
    bool alive;
    double processor;  // its processor seconds so far (1 at the start)
    bool atWork;
    bool waits;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"within the limit", {{1, true, 1, false, true}, {14.9, true, 1, false, true}}},
      {"ended", {{1, false, 1, false, false}}},
      {"asleep past the limit", {{15.1, true, 1, false, false}}},
      {"gaining slowly on a busy machine",
       {{20, true, 1.5, true, true}, {100, true, 9, true, true}, {300, true, 15.9, true, true},
        {301, true, 16.1, true, false}}},
      {"gaining, then asleep", {{20, true, 2, false, true}, {21, true, 2, false, false}}},
      {"starved of the processor",
       {{20, true, 1, true, true}, {59, true, 1, true, true}, {60.5, true, 1, true, false}}},
      {"starved after some progress",
       {{20, true, 3, true, true}, {79, true, 3, true, true}, {80.5, true, 3, true, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelperStartPatience patience(15, 1, 0);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.now);
      const double wait = patience.next({step.alive, step.processor, step.atWork}, step.now);
      EXPECT_EQ(wait > 0, step.waits) << wait;
      EXPECT_LE(wait, 0.25);
    }
  }
}

TEST(HelperTask, HelperDyingMidCallGivesAnErrorAndTheNextUseRestarts) {
  RuntimeFolder runtime;
  auto task = HelperTask::create(FakeHelper, Name, FakeHelperContract, 5.0, 0);
  HelperProxy proxy = task->proxy();
  ASSERT_TRUE(proxy);
  const pid_t first = task->processIdentifier();
  Result<QCborValue> result = proxy.call("die");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, HelperErrorPeerDied);
  EXPECT_TRUE(isPortError(result.error()));
  task->interrupt();  // what the robot does on an error
  HelperProxy next = task->proxy();
  ASSERT_TRUE(next);
  EXPECT_NE(task->processIdentifier(), first);
  EXPECT_EQ(next.call("ping")->toString(), QStringLiteral("pong"));
  EXPECT_EQ(task->failedAttempts(), 0u);
}

TEST(HelperTask, MissingInputAndUnstartablePrograms) {
  RuntimeFolder runtime;
  {
    LogCapture log;
    EXPECT_FALSE(HelperTask::create(QString(), Name, FakeHelperContract, 5.0, 17));
    EXPECT_FALSE(HelperTask::create(FakeHelper, QString(), FakeHelperContract, 5.0, 17));
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("Helper missing: ") + Name,
                                        QStringLiteral("Helper missing: ")}));
  }
  LogCapture log;
  auto task = HelperTask::create(QStringLiteral("/nonexistent/helper"), Name, FakeHelperContract, 5.0, 17);
  ASSERT_TRUE(task);
  EXPECT_FALSE(task->proxy());
  EXPECT_FALSE(task->proxy());
  EXPECT_EQ(task->failedAttempts(), 0u);  // the next use tries again
  ASSERT_EQ(log.lines().size(), 2);
  EXPECT_TRUE(log.lines().first().startsWith(
      QStringLiteral("ERROR: launchUsingTimeout: (HelperTask): LaunchFailed:\n/nonexistent/helper: ")));
  // Stopping a task that never started anything does nothing.
  task->terminate();
  task->interrupt();
  EXPECT_EQ(task->processIdentifier(), 0);
}

TEST(HelperTask, BusyHelperIsWaitedFor) {
  RuntimeFolder runtime;
  FakeMode mode("busy");
  auto task = HelperTask::create(FakeHelper, Name, FakeHelperContract, 5.0, 0);
  EXPECT_FALSE(task->stillBusy());  // never starts one
  EXPECT_EQ(task->processIdentifier(), 0);
  ASSERT_TRUE(task->proxy());
  EXPECT_TRUE(task->stillBusy());  // 2 busy answers left
  QElapsedTimer timer;
  timer.start();
  task->waitUntilDone(0);  // one sleep at most
  EXPECT_LT(timer.elapsed(), 200);
  task->waitUntilDone(5);  // busy once more, then done
  EXPECT_FALSE(task->stillBusy());
}

TEST(HelperTask, KilledClientEndsItsHelper) {
  RuntimeFolder runtime;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t client = ::fork();
  if (client == 0) {
    ::close(report[0]);
    ::alarm(60);  // never outlives the test, even when it stops early
    // Start the helper from a thread that ends at once: the helper must
    // outlive the thread and die only with the process.
    pid_t helper = 0;
    std::unique_ptr<HelperTask> task;
    std::thread([&] {
      task = HelperTask::create(FakeHelper, Name, FakeHelperContract, 5.0, 0);
      if (task->proxy()) helper = task->processIdentifier();
    }).join();
    QThread::msleep(200);  // a helper tied to the ended thread would be signalled by now: no event marks it
    [[maybe_unused]] ssize_t n = ::write(report[1], &helper, sizeof helper);
    if (helper > 0) ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t helper = 0;
  const ssize_t got = ::read(report[0], &helper, sizeof helper);
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof helper) || helper <= 0) {
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
  }
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof helper));
  ASSERT_GT(helper, 0);
  EXPECT_FALSE(processEnded(helper));  // alive after its starting thread ended
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  EXPECT_TRUE(waitForEnd(helper, 60000));
}

TEST(HelperTask, TerminateRequestWithoutReply) {
  RuntimeFolder runtime;
  auto task = HelperTask::create(FakeHelper, Name, FakeHelperContract, 5.0, 0);
  HelperProxy proxy = task->proxy();
  ASSERT_TRUE(proxy);
  const pid_t pid = task->processIdentifier();
  EXPECT_FALSE(proxy.send("terminate"));
  EXPECT_TRUE(waitForEnd(pid, 60000));
  task->invalidate();
}

}  // namespace
}  // namespace orvix::services
