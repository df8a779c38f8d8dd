// Running command-line tools and waiting for them, processor counts,
// waiting on an asynchronous completion, and running the event loop.
//
// Tools start from a path and an argument list (never through a shell).
// Output is read while the tool runs, so a large output cannot block it.
// A tool that cannot be started is logged in the four-field form
// "<operation> (<class>): <name>:\n<reason>" and reported as failure.
//
//   ToolTask zip{"/usr/bin/zip", {"-r", "-q", "--", archive, name}};
//   zip.workingDirectory = folder;
//   if (!launchAndSleepUntilExit(zip)) ...
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/threads.h"  // isMainThread, which the waits below refuse

namespace orvix::services {

// A configured tool run.
struct ToolTask {
  QString launchPath;
  QStringList arguments;
  QString workingDirectory;     // empty: the caller's
  QByteArray standardInput;     // written, then standard input is closed
  bool captureOutput = false;   // keep standard output in `output` (else it is passed through)
  bool captureError = false;    // keep standard error in `errorOutput`
  // Results.
  QByteArray output;
  QByteArray errorOutput;
  int exitStatus = -1;          // -1 when it did not exit normally
};

// Runs the tool and waits; YES when it exited with status 0.
bool launchTaskAndWaitUntilExitWithLaunchPath(const QString& path, const QStringList& arguments);
// The same, waiting by sleeping 0.01 s between tests.
bool launchTaskAndSleepUntilExitWithLaunchPath(const QString& path, const QStringList& arguments);
bool launchAndWaitUntilExit(ToolTask& task);
bool launchAndSleepUntilExit(ToolTask& task);

// The disk-image tools of other systems have no counterpart here: these
// answer nothing (and leave the out-flag NO).
std::optional<QVariant> launchHdiutilWithArguments(const QStringList& arguments, const QString& path,
                                                   const QStringList& passphrases,
                                                   bool* unsupportedFormat = nullptr);
std::optional<QVariant> launchDiskutilImageWithArguments(const QStringList& arguments, const QString& path,
                                                         const QStringList& passphrases);
std::optional<QVariant> launchDiskutilWithArguments(const QStringList& arguments, const QString& path,
                                                    const QString& passphrase, const QString& hint);

// 64 on a 64-bit build.
int numberOfBits();
// Configured processors, at least 1.
int numberOfCPUs();
// Processors this process may run on, at least 1.
int numberOfAvailableCPUs();

// Waiting on a callback. The callback starts asynchronous work and hands
// the condition to its completion, which calls signal(). A completion that
// comes before the wait starts is not missed, and spurious wake-ups do not
// end the wait (it waits for the signal, not for one wake-up).
class CompletionCondition {
 public:
  void signal();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
};
using CompletionCallback = std::function<void(std::shared_ptr<CompletionCondition>)>;
using ConditionalCompletionCallback = std::function<bool(std::shared_ptr<CompletionCondition>)>;
// Refused on the main thread: logs "WARNING: Can't wait for async completion
// handler on main thread" and does not call the callback.
void awaitCompletionHandler(const CompletionCallback& callback);
// Waits only when the callback answers YES; NO when refused on the main thread.
bool awaitConditionalCompletionHandler(const ConditionalCompletionCallback& callback);

// Event loops.
void performBlock(const std::function<void()>& block);  // calls it at once
// Runs the calling thread's event loop for the interval.
void runForTimeInterval(double seconds);

}  // namespace orvix::services
