#include "services/helper_task.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/log.h"
#include "platform/spawn.h"

extern char** environ;

namespace orvix::services {

namespace {

constexpr int LifelineDescriptor = 3;

// Runs jobs on one thread that lives as long as the process. Children
// forked there keep their parent-death signal until the process ends (the
// kernel sends it when the forking thread ends).
class Spawner {
 public:
  static Spawner& shared() {
    // Never destroyed: its thread runs to the end. A forked child has no
    // copy of the thread, so it makes its own spawner.
    static std::mutex creation;
    static Spawner* spawner = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(creation);
    if (!spawner || owner != ::getpid()) {
      spawner = new Spawner();
      owner = ::getpid();
    }
    return *spawner;
  }
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    bool done = false;
    jobs_.push_back([&] {
      job();
      std::lock_guard inner(mutex_);
      done = true;
      doneCondition_.notify_all();
    });
    jobCondition_.notify_one();
    doneCondition_.wait(lock, [&] { return done; });
  }

 private:
  Spawner() { std::thread([this] { loop(); }).detach(); }
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        jobCondition_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable jobCondition_;
  std::condition_variable doneCondition_;
  std::deque<std::function<void()>> jobs_;
};

// Reaps a child in the background so that no zombie stays behind.
void reapLater(pid_t pid) {
  if (pid <= 0) return;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

struct SpawnResult {
  pid_t pid = -1;
  int lifeline = -1;  // parent's write end
  int error = 0;      // errno of a failed fork or exec
};

SpawnResult spawnHelper(const QString& path, const QStringList& arguments, const ProcessPriority& priority,
                        int deathSignal) {
  // Everything the child needs is prepared before it starts: it runs in
  // this process's memory, and only async-signal-safe calls.
  std::vector<QByteArray> argStorage;
  argStorage.push_back(QFile::encodeName(path));
  for (const QString& a : arguments) argStorage.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& a : argStorage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<QByteArray> envStorage;
  const QByteArray lifelineName = QByteArray(HelperLifelineVariable) + '=';
  for (char** e = environ; e && *e; ++e) {
    if (!QByteArray(*e).startsWith(lifelineName)) envStorage.emplace_back(*e);
  }
  envStorage.push_back(lifelineName + QByteArray::number(LifelineDescriptor));
  std::vector<char*> envp;
  for (QByteArray& e : envStorage) envp.push_back(e.data());
  envp.push_back(nullptr);

  SpawnResult result;
  int lifeline[2];
  int report[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    ::close(lifeline[0]);
    ::close(lifeline[1]);
    return result;
  }
  Spawner::shared().run([&] {
    const pid_t parent = ::getpid();
    // Started from the spawner thread, whose end is the death signal's
    // moment; without a copy of this process (it may be large).
    const pid_t pid = platform::spawnProcess([&] {
      ::prctl(PR_SET_PDEATHSIG, deathSignal);
      if (::getppid() != parent) ::_exit(127);
      // The lifeline becomes descriptor 3 without close-on-exec.
      if (lifeline[0] == LifelineDescriptor) {
        ::fcntl(LifelineDescriptor, F_SETFD, 0);
      } else {
        ::dup2(lifeline[0], LifelineDescriptor);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      ::signal(SIGPIPE, SIG_DFL);
      if (priority.nice != 0) ::setpriority(PRIO_PROCESS, 0, priority.nice);
      if (priority.ioClass != 0) {
        ::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, (priority.ioClass << 13) | priority.ioLevel);
      }
      ::execve(argv[0], argv.data(), envp.data());
      const int err = errno;
      [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
      ::_exit(127);
    });
    result.pid = pid;
    if (pid < 0) result.error = errno;
  });
  ::close(lifeline[0]);
  ::close(report[1]);
  if (result.pid > 0) {
    int err = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof err)) {
      result.error = err;
      reapLater(result.pid);
      result.pid = -1;
    }
  }
  ::close(report[0]);
  if (result.pid > 0) {
    result.lifeline = lifeline[1];
  } else {
    ::close(lifeline[1]);
  }
  return result;
}

// True while pid is our child and has not ended (it is not reaped, so the
// number cannot belong to another process).
bool childIsRunning(pid_t pid) {
  if (pid <= 0) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

}  // namespace

ProcessPriority priorityForQualityOfService(int64_t qos) {
  if (qos == 17) return ProcessPriority{10, 2, 7};
  if (qos == 9) return ProcessPriority{19, 3, 0};
  return ProcessPriority{};
}

std::unique_ptr<HelperTask> HelperTask::create(const QString& path, const QString& name,
                                               const HelperContract& protocol, double timeout, int64_t qos,
                                               const QStringList& arguments) {
  if (path.isEmpty() || name.isEmpty()) {
    logMessage(LogLevel::Plain, QStringLiteral("Helper missing: %1").arg(name));
    return nullptr;
  }
  return std::unique_ptr<HelperTask>(new HelperTask(path, name, protocol, timeout, qos, arguments));
}

HelperTask::HelperTask(const QString& path, const QString& name, const HelperContract& protocol, double timeout,
                       int64_t qos, const QStringList& arguments)
    : proxyName_(name),
      path_(path),
      arguments_(arguments),
      protocol_(protocol),
      timeout_(timeout),
      qualityOfService_(qos) {}

HelperTask::~HelperTask() { terminate(); }

void HelperTask::invalidate() {
  removeConnectionRegisteredWithName(proxyName_);
  if (pid_ > 0) {
    // One that has ended is waited for here, so that its processor time
    // (with that of the tools it waited for) is this process's children's
    // before this process may end; one still running, in the background.
    pid_t reaped;
    do reaped = ::waitpid(pid_, nullptr, WNOHANG);
    while (reaped < 0 && errno == EINTR);
    if (reaped == 0) reapLater(pid_);
  }
  pid_ = 0;
  if (lifeline_ >= 0) {
    ::close(lifeline_);
    lifeline_ = -1;
  }
  totalCost_ = 0;
  numConnections_ = 0;
}

void HelperTask::signalAndInvalidate(int signal) {
  if (pid_ <= 0) return;
  if (childIsRunning(pid_)) {
    ::kill(pid_, signal);
    // A stopped helper only acts on the signal once it runs again.
    ::kill(pid_, SIGCONT);
    // Give it a moment to go, so that the next lookup does not reach the
    // helper on its way out (it usually ends within a millisecond).
    for (int i = 0; i < 1000 && childIsRunning(pid_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One that ignores or blocks the signal, or is stopped again, ends now
    // (reaped in the background, as any other): no helper outlives its use.
    if (childIsRunning(pid_)) ::kill(pid_, SIGKILL);
  }
  invalidate();
}

void HelperTask::terminate() { signalAndInvalidate(SIGTERM); }
void HelperTask::interrupt() { signalAndInvalidate(SIGINT); }

HelperProxy HelperTask::launchUsingTimeout(double timeout) {
  interrupt();
  if (failedAttempts_ >= 2) return HelperProxy();
  const SpawnResult spawned = spawnHelper(path_, arguments_, priorityForQualityOfService(qualityOfService_), parentDeathSignal_);
  if (spawned.pid <= 0) {
    // The program cannot be started at all (missing, not executable): logged
    // in the four-field form; the failure count does not move.
    logError(QStringLiteral("%1 (%2): %3:\n%4")
                 .arg(QStringLiteral("launchUsingTimeout:"), QStringLiteral("HelperTask"),
                      QStringLiteral("LaunchFailed"),
                      QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(spawned.error)))));
    interrupt();
    return HelperProxy();
  }
  pid_ = spawned.pid;
  lifeline_ = spawned.lifeline;
  if (!childIsRunning(pid_)) {
    ++failedAttempts_;
    logError(failedAttempts_ == 2 ? QStringLiteral("Couldn't launch %1. Giving up.").arg(path_)
                                  : QStringLiteral("Couldn't launch %1.").arg(path_));
    invalidate();
    return HelperProxy();
  }
  HelperProxy proxy = waitForStartedHelper(timeout);
  if (!proxy) {
    ++failedAttempts_;
    const QString file = QFileInfo(path_).fileName();
    logError(failedAttempts_ == 2 ? QStringLiteral("Connection to %1 failed. Giving up.").arg(file)
                                  : QStringLiteral("Connection to %1 failed.").arg(file));
    // The process is left running; the next start or interrupt() stops it.
    return HelperProxy();
  }
  failedAttempts_ = 0;
  ++numConnections_;
  return proxy;
}

double HelperStartPatience::next(const platform::ProcessWork& work, double now) {
  if (!work.alive) return 0;
  if (!pastLimit(now)) return std::min(0.25, std::max(0.01, limit_ - (now - started_)));
  return std::min(0.25, patience_.next(work, now));
}

HelperProxy HelperTask::waitForStartedHelper(double timeout) {
  // A helper that is alive is still starting, however long the machine
  // makes it take (a busy processor, a cold disk): it gets as long as its
  // contract lets a request take (or the caller's longer time-out), and
  // never less than the usual 2 s; past that, as long as it gains
  // processor time, until it has had that much of it. Only one that ends,
  // or that has not registered by then, is a failed start.
  const double longest = std::max({StartWait, timeout, protocol_.requestTimeout});
  const double started = platform::monotonicSeconds();
  HelperStartPatience patience(longest, platform::processWork(pid_, false).processorSeconds, started);
  HelperProxy proxy;
  // Chunks of a quarter second at most: between them, a helper that ended
  // stops the wait at once.
  double wait = 0.25;
  for (;;) {
    proxy = waitForTimeInterval(wait, proxyName_, timeout, protocol_);
    if (proxy || !childIsRunning(pid_)) break;
    const double now = platform::monotonicSeconds();
    wait = patience.next(platform::processWork(pid_, patience.pastLimit(now)), now);
    if (wait <= 0) break;
  }
  const double waited = platform::monotonicSeconds() - started;
  if (proxy && waited > StartWait) {
    logInfo(QStringLiteral("%1 took %2 s to start").arg(QFileInfo(path_).fileName()).arg(waited, 0, 'f', 1));
  }
  return proxy;
}

HelperProxy HelperTask::launchedProxyUsingTimeout(double timeout) {
  return rootProxyForConnectionWithRegisteredName(proxyName_, timeout, protocol_);
}

HelperProxy HelperTask::proxyUsingTimeout(double timeout) {
  if (connectionLimit_ != 0 && connectionLimit_ != HelperNoLimit) {
    ++numConnections_;
    if (numConnections_ >= connectionLimit_) interrupt();
  }
  if (HelperProxy proxy = launchedProxyUsingTimeout(timeout)) return proxy;
  return launchUsingTimeout(timeout);
}

bool HelperTask::stillBusy() {
  HelperProxy proxy = launchedProxyUsingTimeout(timeout_);
  if (!proxy || !proxy.respondsTo("stillBusy")) return false;
  Result<QCborValue> busy = proxy.call("stillBusy");
  return busy && busy->toBool(false);
}

void HelperTask::waitUntilDone(double longestWait) {
  HelperProxy proxy = launchedProxyUsingTimeout(timeout_);
  if (!proxy || !proxy.respondsTo("stillBusy")) return;
  double waited = 0;
  bool first = true;
  for (;;) {
    Result<QCborValue> busy = proxy.call("stillBusy");
    if (!busy) {
      logError(QStringLiteral("%1 (%2): %3:\n%4")
                   .arg(QStringLiteral("waitUntilDone:"), QStringLiteral("HelperTask"),
                        QStringLiteral("HelperError"), busy.error().text));
      return;
    }
    if (!busy->toBool(false)) return;
    if (!first && !(longestWait > waited)) return;
    first = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    waited += 0.05;
  }
}

void HelperTask::increaseCost(uint64_t amount) {
  if (amount == 0 || costLimit_ == 0 || costLimit_ == HelperNoLimit) return;
  totalCost_ += amount;
  if (totalCost_ >= costLimit_) interrupt();
}

}  // namespace orvix::services
