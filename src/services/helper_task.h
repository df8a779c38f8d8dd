// A helper program run as a child process and reached over its connection.
//
// `HelperTask` starts the helper on demand (from its path and argument list,
// no shell), waits for it to register its name (2 s, or while the started
// process is alive as long as its contract lets a request take, and past
// that while it gains processor time: `HelperStartPatience`), hands out a proxy
// restricted to the helper's contract, restarts it after a set number of uses
// or a set amount of cost, stops it on request and gives up after two failed
// starts in a row (logged as "ERROR: …", and `isGivenUp()` says so, so that
// the caller can report it).
//
// Children are tied to this process: they are started with
// PR_SET_PDEATHSIG (from a spawner thread that lives as long as the process,
// since the kernel ties that signal to the thread that started the child;
// without a copy of this process, platform::spawnProcess) and get the
// read end of a pipe whose other end only this process holds (the
// "ORVIX_HELPER_LIFELINE" descriptor): when this process dies the helper sees
// end of file and ends. Signals go only to children this object started and
// has not reaped.
//
// Quality of service: 17 (utility) runs the helper at nice 10 with I/O
// priority best-effort 7; 9 (background) at nice 19 with idle I/O; other
// classes at normal priority.
//
// Not thread-safe: callers serialise all use of one object (the robot holds
// one lock around `proxy()` and the calls made on the proxy). The proxy comes
// from the calling thread's connection cache (helper_connections.h).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <sys/types.h>

#include "platform/processor_patience.h"
#include "services/helper_connections.h"
#include "services/helper_transport.h"

namespace orvix::services {

inline constexpr uint64_t HelperNoLimit = 0x7FFFFFFFFFFFFFFFull;

class HelperTask {
 public:
  // Null (and "Helper missing: <name>" logged) for an empty path or name.
  static std::unique_ptr<HelperTask> create(const QString& path, const QString& registeredProxyName,
                                            const HelperContract& protocol, double timeout,
                                            int64_t qualityOfService, const QStringList& arguments = {});
  ~HelperTask();  // terminate()
  HelperTask(const HelperTask&) = delete;
  HelperTask& operator=(const HelperTask&) = delete;

  // Drops the calling thread's cached connection, forgets the process
  // without signalling it, resets the use and cost counts.
  void invalidate();
  // SIGTERM / SIGINT to a running helper (with SIGCONT, so that a stopped
  // one acts on it), SIGKILL when it is still there 2 s later, then
  // invalidate(). Nothing when no helper was started.
  void terminate();
  void interrupt();

  // Stops any running helper and starts a new one.
  HelperProxy launchUsingTimeout(double timeout);
  HelperProxy launch() { return launchUsingTimeout(timeout_); }
  // Proxy of an already registered helper; never starts one.
  HelperProxy launchedProxyUsingTimeout(double timeout);
  // Counts one use, restarts at the connection limit, returns the existing
  // proxy or starts the helper.
  HelperProxy proxyUsingTimeout(double timeout);
  HelperProxy proxy() { return proxyUsingTimeout(timeout_); }

  // Asks a running helper (never starts one) whether it is busy; needs a
  // "stillBusy" request in the contract.
  bool stillBusy();
  // Polls stillBusy every 0.05 s while busy and less than `longestWait`
  // seconds have passed.
  void waitUntilDone(double longestWait);

  void increaseCost(uint64_t amount = 1);

  double timeout() const { return timeout_; }
  void setTimeout(double t) { timeout_ = t; }
  uint64_t connectionLimit() const { return connectionLimit_; }
  void setConnectionLimit(uint64_t limit) { connectionLimit_ = limit; }
  uint64_t costLimit() const { return costLimit_; }
  void setCostLimit(uint64_t limit) { costLimit_ = limit; }
  // The signal a helper gets when its starter ends (SIGTERM unless set;
  // SIGKILL also ends a stopped helper). For helpers started after the call.
  void setParentDeathSignal(int signal) { parentDeathSignal_ = signal; }

  // Two failed starts in a row: no helper is started any more.
  bool isGivenUp() const { return failedAttempts_ >= 2; }
  uint64_t failedAttempts() const { return failedAttempts_; }
  uint64_t numberOfConnections() const { return numConnections_; }
  uint64_t totalCost() const { return totalCost_; }
  // The running helper's process id, 0 when none is held.
  pid_t processIdentifier() const { return pid_; }
  const QString& path() const { return path_; }
  const QString& registeredName() const { return proxyName_; }

 private:
  HelperTask(const QString& path, const QString& name, const HelperContract& protocol, double timeout,
             int64_t qos, const QStringList& arguments);
  void signalAndInvalidate(int signal);
  HelperProxy waitForStartedHelper(double timeout);

  // The usual wait for a started helper's name; a helper that is still
  // running after it gets up to the request time-out.
  static constexpr double StartWait = 2.0;

  pid_t pid_ = 0;
  int parentDeathSignal_ = 15;  // SIGTERM
  int lifeline_ = -1;  // our end of the helper's lifeline pipe
  QString proxyName_;
  QString path_;
  QStringList arguments_;
  HelperContract protocol_;
  double timeout_;
  uint64_t failedAttempts_ = 0;
  uint64_t numConnections_ = 0;
  uint64_t connectionLimit_ = HelperNoLimit;
  uint64_t totalCost_ = 0;
  uint64_t costLimit_ = HelperNoLimit;
  int64_t qualityOfService_;
};

// How long a started helper is waited for until it registers its name:
// `limit` seconds of wall-clock time, and past them, while it lives, as long
// as it gains processor time, until it has had `limit` seconds of it (a
// busy machine may need many times the limit to give it that); one that
// sleeps and gains nothing is given up on at once, one at work that gains
// none for platform::StarvedWaitFactor × `limit` (platform::ProcessorPatience).
//
//   HelperStartPatience patience(15, processWork(pid, false).processorSeconds, monotonicSeconds());
//   while (double wait = patience.next(processWork(pid, patience.pastLimit(now)), now)) look again after `wait`;
class HelperStartPatience {
 public:
  HelperStartPatience(double limit, double processor, double now)
      : limit_(limit), started_(now), patience_(limit, processor, now) {}
  // Whether the wall-clock limit has passed (the work then needs the
  // helper's threads and children).
  bool pastLimit(double now) const { return now - started_ >= limit_; }
  // The seconds to wait before looking again, or 0 to give up.
  double next(const platform::ProcessWork& work, double now);

 private:
  double limit_, started_;
  platform::ProcessorPatience patience_;
};

// Priority settings for a quality-of-service class (see above).
struct ProcessPriority {
  int nice = 0;
  int ioClass = 0;  // 0: leave as is; 2: best effort; 3: idle
  int ioLevel = 0;
};
ProcessPriority priorityForQualityOfService(int64_t qualityOfService);

}  // namespace orvix::services
