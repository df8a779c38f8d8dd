// The robot's tests run the robot program through runRobot: its exit
// status and what it wrote, under an optional wrapper (strace, prlimit,
// setpriv), with the environment the test sets.
//
//   const RobotRun r = runRobot({base.option(), "-query", "-quiet"});
//   const RobotRun slow = runRobot({option, "-query"}, {.timeoutMs = 120000});
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace orvix::robot::testing {

struct RobotRun {
  int status = -1;  // -1: killed, did not start or did not end in time
  QString out, err;
  qint64 peakKB = 0;  // the robot's own VmHWM, as last seen (watchMemory)
};

struct RobotRunOptions {
#ifdef ORVIX_ROBOT_PATH
  QString program = QStringLiteral(ORVIX_ROBOT_PATH);
#else
  QString program;
#endif
  int startTimeoutMs = 30000;
  int timeoutMs = 30000;                // then the robot is killed and the run has status -1
  QStringList strace;                   // run under strace with these arguments unless empty
  uid_t uid = 0;                        // run as this user (setpriv) unless 0
  qint64 dataLimit = 0;                 // soft RLIMIT_DATA of the robot (prlimit) unless 0
  bool runtimeFolder = true;            // keep XDG_RUNTIME_DIR
  QString runtimeDir;                   // or set it to this folder
  QString home;                         // HOME (and XDG_CONFIG_HOME below it) for the robot
  QString pathPrefix;                   // a folder searched first for tools
  bool withoutSessionBus = false;       // DBUS_SESSION_BUS_ADDRESS removed
  bool watchMemory = false;             // sample the robot's VmHWM into peakKB
  int extractionWorkers = 0;            // ORVIX_EXTRACTION_WORKERS unless 0
  QList<std::pair<QString, QString>> environment;  // further variables (LD_PRELOAD …)
  std::function<void(qint64)> started;  // sees the robot's pid once it runs
};

inline qint64 highWaterMarkKB(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

// Runs the robot with `args` and waits for it to end.
inline RobotRun runRobot(const QStringList& args, const RobotRunOptions& o = {}) {
  QStringList command;
  if (!o.strace.isEmpty())
    command << QStringLiteral("strace") << QStringLiteral("-f") << QStringLiteral("-qq") << QStringLiteral("-o")
            << QStringLiteral("/dev/null") << o.strace << QStringLiteral("--");
  if (o.dataLimit)
    command << QStringLiteral("prlimit") << QStringLiteral("--data=%1:unlimited").arg(o.dataLimit) << "--";
  if (o.uid)
    command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(o.uid)
            << QStringLiteral("--regid=%1").arg(o.uid) << QStringLiteral("--clear-groups");
  command << o.program << args;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!o.runtimeFolder) env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  if (!o.runtimeDir.isEmpty()) env.insert(QStringLiteral("XDG_RUNTIME_DIR"), o.runtimeDir);
  if (o.withoutSessionBus) env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  if (o.extractionWorkers > 0)
    env.insert(QStringLiteral("ORVIX_EXTRACTION_WORKERS"), QString::number(o.extractionWorkers));
  if (!o.pathPrefix.isEmpty())
    env.insert(QStringLiteral("PATH"), o.pathPrefix + u':' + env.value(QStringLiteral("PATH")));
  for (const auto& [name, value] : o.environment) env.insert(name, value);
  if (!o.home.isEmpty()) {
    env.insert(QStringLiteral("HOME"), o.home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), o.home + QStringLiteral("/config"));
  }
  p.setProcessEnvironment(env);
  p.start(command.takeFirst(), command);
  RobotRun r;
  if (!p.waitForStarted(o.startTimeoutMs)) return r;
  const qint64 pid = p.processId();
  std::atomic<bool> done{false};
  std::atomic<qint64> peak{0};
  std::thread watch;
  if (o.watchMemory) {
    watch = std::thread([&] {
      while (!done) {
        if (const qint64 kb = highWaterMarkKB(pid); kb > peak) peak = kb;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  if (o.started) o.started(pid);
  const bool finished = p.waitForFinished(o.timeoutMs);
  done = true;
  if (watch.joinable()) watch.join();
  if (!finished) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  r.peakKB = peak;
  return r;
}

}  // namespace orvix::robot::testing
