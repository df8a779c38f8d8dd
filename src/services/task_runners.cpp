/*
 * Runs external tools to completion, counts processors, and blocks a thread until an asynchronous
 * completion signals. The four launch functions share runTool, which fills the result fields of a
 * ToolTask while it waits. The two await functions create a CompletionCondition, pass it to the
 * callback and then wait on it, refusing to do so on the main thread. The disk-image launchers
 * only answer nothing.
 */
#include "services/task_runners.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <sched.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/threads.h"

namespace orvix::services {

namespace {

void logLaunchFailure(const char* operation, const ToolTask& task, const QString& reason) {
  logError(QStringLiteral("%1 (%2): %3:\n%4")
               .arg(QLatin1String(operation), QStringLiteral("ToolTask"), QStringLiteral("LaunchFailed"),
                    QStringLiteral("%1: %2").arg(task.launchPath, reason)));
}

bool runTool(ToolTask& task, bool sleeping, const char* operation) {
  // Results are cleared first, so a reused task never shows output or a status from its previous
  // run, even when the launch fails.
  task.output.clear();
  task.errorOutput.clear();
  task.exitStatus = -1;
  if (task.launchPath.isEmpty()) {
    logLaunchFailure(operation, task, QStringLiteral("no launch path"));
    return false;
  }
  QProcess process;
  process.setProgram(task.launchPath);
  process.setArguments(task.arguments);
  if (!task.workingDirectory.isEmpty()) process.setWorkingDirectory(task.workingDirectory);
  // What is not captured goes where the caller's own output goes.
  process.setProcessChannelMode(task.captureOutput && task.captureError ? QProcess::SeparateChannels
                                : task.captureOutput                    ? QProcess::ForwardedErrorChannel
                                : task.captureError                     ? QProcess::ForwardedOutputChannel
                                                                        : QProcess::ForwardedChannels);
  process.start();
  // The wait for the start has no time limit; a false return means the launch itself failed, and
  // exitStatus stays -1.
  if (!process.waitForStarted(-1)) {
    logLaunchFailure(operation, task, process.errorString());
    return false;
  }
  if (!task.standardInput.isEmpty()) process.write(task.standardInput);
  // QProcess closes the channel once pending input is written. A tool that reads to the end of its
  // input would otherwise never finish; with no input it sees the end at once.
  process.closeWriteChannel();
  // Reading while waiting keeps a chatty tool from blocking on a full pipe.
  const int slice = sleeping ? 10 : 100;
  while (process.state() != QProcess::NotRunning) {
    process.waitForFinished(slice);
    if (task.captureOutput) task.output += process.readAllStandardOutput();
    if (task.captureError) task.errorOutput += process.readAllStandardError();
  }
  // If the tool had already ended before the loop, its body never ran and this is the only read.
  if (task.captureOutput) task.output += process.readAllStandardOutput();
  if (task.captureError) task.errorOutput += process.readAllStandardError();
  // A crashed tool has no meaningful exit code, so it is recorded as -1 and cannot pass for
  // success.
  task.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return task.exitStatus == 0;
}

}  // namespace

bool launchAndWaitUntilExit(ToolTask& task) { return runTool(task, false, "launchAndWaitUntilExit"); }
bool launchAndSleepUntilExit(ToolTask& task) { return runTool(task, true, "launchAndSleepUntilExit"); }

bool launchTaskAndWaitUntilExitWithLaunchPath(const QString& path, const QStringList& arguments) {
  // Both capture flags stay false, so the tool's output goes to the caller's own streams, and only
  // success or failure is returned.
  ToolTask task{path, arguments};
  return runTool(task, false, "launchTaskAndWaitUntilExitWithLaunchPath:arguments:");
}

bool launchTaskAndSleepUntilExitWithLaunchPath(const QString& path, const QStringList& arguments) {
  ToolTask task{path, arguments};
  return runTool(task, true, "launchTaskAndSleepUntilExitWithLaunchPath:arguments:");
}

std::optional<QVariant> launchHdiutilWithArguments(const QStringList&, const QString&, const QStringList&,
                                                   bool* unsupportedFormat) {
  // Cleared so that a caller's flag does not keep an earlier value.
  if (unsupportedFormat) *unsupportedFormat = false;
  return std::nullopt;
}

std::optional<QVariant> launchDiskutilImageWithArguments(const QStringList&, const QString&, const QStringList&) {
  return std::nullopt;
}

std::optional<QVariant> launchDiskutilWithArguments(const QStringList&, const QString&, const QString&,
                                                    const QString&) {
  return std::nullopt;
}

int numberOfBits() { return sizeof(void*) == 8 ? 64 : 32; }

int numberOfCPUs() {
  const long n = ::sysconf(_SC_NPROCESSORS_CONF);
  // sysconf answers -1 on failure, which becomes 1 so callers can divide by the count or size a
  // pool with it.
  return n < 1 ? 1 : static_cast<int>(n);
}

int numberOfAvailableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask reflects restrictions on this thread: allowed 2 of 8 processors, it gives 2.
  // The call can fail, for example when the system has more processors than cpu_set_t holds, and
  // the online count is used then.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n >= 1) return n;
  }
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int>(n);
}

void CompletionCondition::signal() {
  std::lock_guard lock(mutex_);
  // Set under the mutex, so a waiter cannot test the flag and then miss the notification. It is
  // never reset: a condition serves one completion, and later waits return at once.
  signalled_ = true;
  condition_.notify_all();
}

void CompletionCondition::wait() {
  std::unique_lock lock(mutex_);
  condition_.wait(lock, [this] { return signalled_; });
}

namespace {
constexpr const char* MainThreadWarning = "Can't wait for async completion handler on main thread";
}

void awaitCompletionHandler(const CompletionCallback& callback) {
  if (!callback) return;
  // A completion that needs the main thread's event loop could never arrive while that thread is
  // blocked here.
  if (isMainThread()) {
    logWarning(MainThreadWarning);
    return;
  }
  // Shared ownership lets the completion keep the condition alive even after this function has
  // returned.
  auto condition = std::make_shared<CompletionCondition>();
  callback(condition);
  condition->wait();
}

bool awaitConditionalCompletionHandler(const ConditionalCompletionCallback& callback) {
  if (!callback) return false;
  if (isMainThread()) {
    logWarning(MainThreadWarning);
    return false;
  }
  auto condition = std::make_shared<CompletionCondition>();
  // A false answer means no signal is to be expected, so waiting could block forever. The function
  // still returns true, which says that the callback was called, not that a wait took place.
  if (callback(condition)) condition->wait();
  return true;
}

void performBlock(const std::function<void()>& block) {
  if (block) block();
}

void runForTimeInterval(double seconds) {
  QEventLoop loop;
  // 0.25 becomes 250 ms; zero or negative intervals become 0, so the loop quits as soon as the
  // timer is handled. With the loop as context, the timer cannot reach it after it is destroyed.
  QTimer::singleShot(static_cast<int>(seconds > 0 ? seconds * 1000 : 0), &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace orvix::services
