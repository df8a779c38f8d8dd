// The real program as it runs: started as a process on the virtual display
// and private session bus of run-with-display, ended by signals, a kill or
// its menu, with private XDG folders per test.
#include "app/testing/app_process_fixture.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <cstring>

namespace {

using namespace orvix::app_process;

TEST_F(AppProcessTest, AKilledRunIsReportedAtTheNextLaunch) {
  QProcess& first = start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  EXPECT_TRUE(storedDefaults().value("isRunning").toBool());
  ::kill(pid_t(first.processId()), SIGKILL);
  first.waitForFinished(5000);
  EXPECT_FALSE(consoleLog().contains("not properly terminated"));
  ASSERT_TRUE(waitUntilBusNameIsFree());

  QFile::remove(data + QStringLiteral("/Logs/Console.log"));  // only the second run's lines
  QProcess& second = start(kProgram);
  ASSERT_TRUE(waitForLog("INFO: Application was not properly terminated last time.\n"));
  ASSERT_TRUE(waitUntilRunning());  // the signal handling is installed a few steps later
  ::kill(pid_t(second.processId()), SIGTERM);
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(storedDefaults().contains("isRunning"));
}

// Whether the signal is in a mask of /proc/<pid>/status ("SigBlk:" blocked
// by the main thread, "SigCgt:" caught, "ShdPnd:" pending for the process).
bool inSignalMask(qint64 pid, const char* mask, int signal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(mask)) return line.mid(int(strlen(mask))).trimmed().toULongLong(nullptr, 16) & (1ull << (signal - 1));
  return false;
}

// Whether the process's main thread is stopped.
bool isStopped(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") T ");
}

// Whether the process runs (it is neither gone nor a zombie).
bool runs(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}

// Once the index is set, SIGTERM, SIGINT and SIGQUIT end the application
// in order with status 0 and no warning line.
TEST_F(AppProcessTest, TerminationSignalsEndTheApplicationInOrderWithStatusZero) {
  // Deadlines that only a hang reaches: on a busy machine a start (the
  // display, the bus, the index) and an end (the helpers it stops) take as
  // long as the processors let them.
  constexpr std::chrono::minutes kHang{3};
  for (const int signal : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signal);
    QFile::remove(data + QStringLiteral("/Logs/Console.log"));
    QProcess& p = start(kProgram);
    ASSERT_TRUE(waitUntilRunning(kHang));
    ::kill(pid_t(p.processId()), SIGXFSZ);  // only noted
    ASSERT_TRUE(waitForLog("WARNING: Received signal 25 (SIGXFSZ).\n", kHang));
    ::kill(pid_t(p.processId()), signal);
    ASSERT_TRUE(p.waitForFinished(int(std::chrono::milliseconds(kHang).count())));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_FALSE(consoleLog().contains(QStringLiteral("Received signal %1 (").arg(signal))) << consoleLog().toStdString();
    EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
    EXPECT_FALSE(storedDefaults().contains("isRunning"));  // the termination steps ran
    ASSERT_TRUE(waitUntilBusNameIsFree());
  }
}

// A terminal closed under the running application (a hang-up) leaves it
// running once its index is loaded: it still answers a look-up, and a
// later SIGTERM ends it in order with status 0.
TEST_F(AppProcessTest, AHangUpAfterTheIndexLeavesTheApplicationRunning) {
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  constexpr std::chrono::minutes kHang{3};
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages), kHang));
  const qint64 pid = app.processId();
  ASSERT_EQ(::kill(pid_t(pid), SIGHUP), 0);
  // Taken by the process, then followed through the same route by a signal
  // that is noted: the hang-up has been dealt with once the note is there.
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return !inSignalMask(pid, "ShdPnd:", SIGHUP); }, kHang, kPoll));
  ASSERT_EQ(::kill(pid_t(pid), SIGXFSZ), 0);
  ASSERT_TRUE(orvix::testing::waitUntil(
      [&] { return consoleLog().contains("WARNING: Received signal 25 (SIGXFSZ).\n") || !runs(pid); }, kHang, kPoll));
  ASSERT_TRUE(runs(pid)) << "the hang-up ended the application: " << consoleLog().toStdString();
  QProcess& call = start(kProgram, {"--look-up", "copyright"});
  ASSERT_TRUE(call.waitForFinished(int(std::chrono::milliseconds(kHang).count())));
  EXPECT_EQ(call.exitCode(), 0) << call.readAllStandardError().toStdString() << consoleLog().toStdString();
  EXPECT_EQ(app.state(), QProcess::Running);
  EXPECT_FALSE(consoleLog().contains("Received signal 1 (")) << consoleLog().toStdString();

  ::kill(pid_t(pid), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(int(std::chrono::milliseconds(kHang).count())));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
  EXPECT_FALSE(storedDefaults().contains("isRunning"));
}

// A termination signal that comes before the index is set ends the
// application in order with status 1 after its warning line. The program
// is stopped while its main function still holds the signals back (before
// its handlers, and so before the index), sent SIGTERM and let go on.
TEST_F(AppProcessTest, ATerminationBeforeTheIndexEndsWithStatusOneAfterItsWarning) {
  constexpr std::chrono::minutes kHang{3};
  QProcess* p = nullptr;
  // The window lasts as long as the interface module takes to load; a run
  // that passed it before it was stopped is ended and started again.
  for (int attempt = 0; attempt < 10 && !p; ++attempt) {
    QFile::remove(data + QStringLiteral("/Logs/Console.log"));
    QProcess& run = start(kProgram);
    const qint64 pid = run.processId();
    ASSERT_TRUE(orvix::testing::waitUntil(
        [&] { return inSignalMask(pid, "SigBlk:", SIGTERM) || inSignalMask(pid, "SigCgt:", SIGTERM); }, kHang,
        std::chrono::milliseconds(1)));
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    ASSERT_TRUE(orvix::testing::waitUntil([&] { return isStopped(pid); }, kHang, std::chrono::milliseconds(1)));
    if (inSignalMask(pid, "SigBlk:", SIGTERM) && !inSignalMask(pid, "SigCgt:", SIGTERM)) {
      ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
      p = &run;
    } else {
      ::kill(pid_t(pid), SIGKILL);
    }
    ::kill(pid_t(pid), SIGCONT);
    if (!p) {
      run.waitForFinished(60000);
      ASSERT_TRUE(waitUntilBusNameIsFree());
    }
  }
  ASSERT_TRUE(p) << "the program was never stopped before its signal handlers";
  ASSERT_TRUE(p->waitForFinished(int(std::chrono::milliseconds(kHang).count())));
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 1) << consoleLog().right(2000).toStdString();
  EXPECT_TRUE(consoleLog().contains("WARNING: Received signal 15 (SIGTERM). Exiting now.\n")) << consoleLog().toStdString();
  EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
  EXPECT_FALSE(storedDefaults().contains("isRunning"));  // the termination steps ran
}

// A quit asked for at any moment of the start: SIGTERM as soon as the
// program has begun loading its interface module (its own code runs: the
// dynamic loader's work before that is out of any program's reach), and at
// later moments of the start. Every run ends in order and leaves no crash
// flag: with status 1 after the warning line when the signal came before
// the index was set, else quietly with status 0.
TEST_F(AppProcessTest, ATerminationAtAnyMomentOfTheStartEndsInOrder) {
  // The module is mapped, or SIGTERM is already blocked or caught.
  const auto loadingItsInterface = [](qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains("orvixvesmornollet-interface")) return true;
    return inSignalMask(pid, "SigCgt:", SIGTERM);
  };
  constexpr std::chrono::minutes kHang{3};
  for (const int delay : {0, 30, 150, 500, 1500, 4000}) {
    SCOPED_TRACE(delay);
    QFile::remove(data + QStringLiteral("/Logs/Console.log"));
    QProcess& p = start(kProgram);
    ASSERT_TRUE(orvix::testing::waitUntil([&] { return loadingItsInterface(p.processId()); }, kHang,
                                          std::chrono::milliseconds(1)));
    QThread::msleep(delay);
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(int(std::chrono::milliseconds(kHang).count())));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    const bool warned = consoleLog().contains("WARNING: Received signal 15 (SIGTERM). Exiting now.");
    EXPECT_EQ(p.exitCode(), warned ? 1 : 0) << consoleLog().right(2000).toStdString();
    EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
    EXPECT_FALSE(storedDefaults().contains("isRunning"));  // the termination steps ran
    ASSERT_TRUE(waitUntilBusNameIsFree());
  }
}

// The threads of the process, other than its main thread, whose own
// signal mask blocks `signal`.
QList<pid_t> threadsBlocking(qint64 pid, int signal) {
  QList<pid_t> found;
  for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (task.toLongLong() == pid) continue;
    QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("SigBlk:") && (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (signal - 1))))
        found << pid_t(task.toInt());
  }
  return found;
}

// What each pipe of the process holds, read without taking it: tee(2)
// copies it into a pipe of our own.
QList<QByteArray> pipeContents(qint64 pid) {
  QList<QByteArray> contents;
  QSet<QByteArray> seen;
  const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
  for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
    const QByteArray path = QFile::encodeName(fds + u'/' + fd);
    char name[64] = {};
    if (readlink(path.constData(), name, sizeof name - 1) <= 0 || strncmp(name, "pipe:", 5) != 0) continue;
    if (seen.contains(name)) continue;
    seen.insert(name);
    const int in = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) continue;
    int copy[2];
    if (pipe2(copy, O_NONBLOCK | O_CLOEXEC) == 0) {
      const ssize_t copied = tee(in, copy[1], 4096, SPLICE_F_NONBLOCK);
      QByteArray bytes(copied > 0 ? int(copied) : 0, '\0');
      if (copied > 0 && read(copy[0], bytes.data(), size_t(copied)) == copied) contents << bytes;
      close(copy[0]);
      close(copy[1]);
    }
    close(in);
  }
  return contents;
}

// A termination signal caught before the index is set counts as before it,
// even when the thread that hands signals on reads it only after that: the
// program is stopped early in its start (its handlers installed, the index
// not yet set), that thread is held where it is (ptrace, which stops one
// thread alone), SIGTERM is sent and the program let go on. Once it has
// come to set its index, the thread is let go too: the signal ends the
// program with status 1 after its warning line, as any signal before the
// index.
TEST_F(AppProcessTest, ATerminationCaughtBeforeTheIndexCountsAsBeforeItThoughHandedOnLater) {
  constexpr std::chrono::minutes kHang{3};
  QProcess* p = nullptr;
  pid_t dispatcher = 0;
  // The start's window between the handlers and the index is short: a run
  // stopped outside it is ended and started again.
  for (int attempt = 0; attempt < 10 && !p; ++attempt) {
    QFile::remove(data + QStringLiteral("/Logs/Console.log"));
    QProcess& run = start(kProgram);
    const qint64 pid = run.processId();
    ASSERT_TRUE(orvix::testing::waitUntil([&] { return inSignalMask(pid, "SigCgt:", SIGTERM); }, kHang,
                                          std::chrono::milliseconds(1)));
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    ASSERT_TRUE(orvix::testing::waitUntil([&] { return isStopped(pid); }, kHang, std::chrono::milliseconds(1)));
    // The launch line comes just before the index is set; the thread that
    // hands signals on is the one made while the start blocked them.
    const QList<pid_t> blocking = threadsBlocking(pid, SIGTERM);
    if (!consoleLog().contains(QStringLiteral("Application did finish launching")) && blocking.size() == 1) {
      dispatcher = blocking.first();
      p = &run;
      break;
    }
    ::kill(pid_t(pid), SIGKILL);
    ::kill(pid_t(pid), SIGCONT);
    run.waitForFinished(60000);
    ASSERT_TRUE(waitUntilBusNameIsFree());
  }
  ASSERT_TRUE(p) << "the program was never stopped between its handlers and its index";
  const qint64 pid = p->processId();
  ASSERT_EQ(ptrace(PTRACE_SEIZE, dispatcher, nullptr, nullptr), 0) << strerror(errno);
  ASSERT_EQ(ptrace(PTRACE_INTERRUPT, dispatcher, nullptr, nullptr), 0) << strerror(errno);
  int status = 0;
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return waitpid(dispatcher, &status, __WALL | WNOHANG) == dispatcher; },
                                        kHang, std::chrono::milliseconds(1)));
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
  ASSERT_EQ(::kill(pid_t(pid), SIGCONT), 0);
  // The program comes to its index: it first waits until the signals in
  // its pipe are handed on (the pipe holds SIGTERM, the SIGCONT that let
  // the program go on, which it notes, and a mark after them), or, were it
  // not to wait, it sets the index and loads.
  const bool cameToTheIndex = orvix::testing::waitUntil(
      [&] {
        if (consoleLog().contains(QStringLiteral("No index available"))) return true;
        const QList<QByteArray> pipes = pipeContents(pid);
        return std::any_of(pipes.begin(), pipes.end(),
                           [](const QByteArray& bytes) { return bytes.contains(char(SIGTERM)) && bytes.endsWith('\0'); });
      },
      kHang, kPoll);
  ASSERT_EQ(ptrace(PTRACE_DETACH, dispatcher, nullptr, nullptr), 0) << strerror(errno);
  ASSERT_TRUE(cameToTheIndex) << consoleLog().toStdString();
  ASSERT_TRUE(p->waitForFinished(int(std::chrono::milliseconds(kHang).count())));
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 1) << consoleLog().right(2000).toStdString();
  EXPECT_TRUE(consoleLog().contains("WARNING: Received signal 15 (SIGTERM). Exiting now.\n")) << consoleLog().toStdString();
  EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
}

// The private copies of mail messages that the application hands to other
// programs: those an earlier run left (it was killed) go at the start, those
// of this run when it quits.
TEST_F(AppProcessTest, MessageCopiesAreRemovedAtTheStartAndWhenTheApplicationQuits) {
  const QString copies = home.path() + QStringLiteral("/runtime/orvixvesmor-messages");
  const auto plant = [&](const QString& name) {
    QDir().mkpath(copies);
    QFile f(copies + u'/' + name);
    return f.open(QIODevice::WriteOnly) && f.write("Subject: a copy\n\nleft\n") > 0;
  };
  ASSERT_TRUE(plant(QStringLiteral("message-0123456789abcdef.eml")));
  QProcess& p = start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  EXPECT_FALSE(QFileInfo::exists(copies));
  ASSERT_TRUE(plant(QStringLiteral("message-fedcba9876543210.eml")));  // handed over during this run
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(180000));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(copies));
  ASSERT_TRUE(waitUntilBusNameIsFree());
}

TEST_F(AppProcessTest, AnAbortKeepsItsSignalAndTheCrashFlag) {
  QProcess& p = start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  ::kill(pid_t(p.processId()), SIGABRT);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
  EXPECT_TRUE(storedDefaults().value("isRunning").toBool());
}

TEST_F(AppProcessTest, QuitFromTheTrayMenuClearsTheCrashFlag) {
  // A tray at the top right corner of the 1280-pixel screen; the icon is
  // its only item.
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  // Deadlines that only a hang reaches: on a busy machine the start (the
  // display, the bus, the index) and the end take as long as the
  // processors let them.
  constexpr std::chrono::minutes kHang{3};
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitUntilRunning(kHang));
  // The icon docks, then its context menu opens under the pointer; its last
  // item quits.
  ASSERT_TRUE(quitFromTheTrayMenu(
      [&] { return consoleLog().contains("INFO: Application should terminate. Sender: quitMenuItem\n"); }, kHang))
      << "the menu never showed or never quit";
  ASSERT_TRUE(app.waitForFinished(int(std::chrono::milliseconds(kHang).count()))) << "the application did not end";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  // The event loop's end, then the process's.
  const QString log = consoleLog();
  EXPECT_LT(log.indexOf("INFO: Application will exit main.\n"), log.indexOf("INFO: Application will exit.\n"));
  EXPECT_GE(log.indexOf("INFO: Application will exit main.\n"), 0);
  EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
  EXPECT_FALSE(storedDefaults().contains("isRunning"));
  tray.kill();
}

// Every host lookup and every connection that could reach another machine
// in strace's record of a program and its children: a connection or send to
// an address that is not loopback or to port 53 (DNS), one to
// systemd-resolved (which only resolves names), and a read of /etc/hosts or
// /etc/resolv.conf (which the C library and the web engine's resolver read
// for each lookup). nscd is not counted: the C library asks it for users and
// groups too.
QStringList lookupsAndOutsideConnections(const QString& straceLog) {
  QFile file(straceLog);
  if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("no strace record at ") + straceLog};
  static const QRegularExpression inet(QStringLiteral("sin_addr=inet_addr\\(\"([0-9.]+)\"\\)"));
  static const QRegularExpression inet6(QStringLiteral("inet_pton\\(AF_INET6, \"([0-9a-fA-F:.]+)\""));
  QStringList found;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
    if (line.contains(QLatin1String("\"/etc/hosts\"")) || line.contains(QLatin1String("\"/etc/resolv.conf\""))) {
      found << line;
      continue;
    }
    if (!line.contains(QLatin1String("connect(")) && !line.contains(QLatin1String("send"))) continue;
    bool outside = line.contains(QLatin1String("htons(53)")) || line.contains(QLatin1String("/resolve/"));
    if (const auto m = inet.match(line); m.hasMatch() && !m.captured(1).startsWith(QLatin1String("127."))) outside = true;
    if (const auto m = inet6.match(line); m.hasMatch() && m.captured(1) != QLatin1String("::1")) outside = true;
    if (outside) found << line;
  }
  return found;
}

// A first start (no data folder yet) of an installation that names no
// maker's web site shows the welcome slides that ship with the program, and
// neither the application nor any process it starts looks up a host or
// connects beyond this machine: strace follows every process and records
// every connection attempt. The web engine may start (its sandbox is off,
// as tests run as root), so a web page loaded by mistake would show here.
TEST_F(AppProcessTest, AFirstStartShowsTheShippedWelcomeSlidesAndLooksUpNoHost) {
  QDir(data).removeRecursively();
  extraEnvironment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
  const QString trace = home.path() + QStringLiteral("/connections.strace");
  QProcess& app = start(QStringLiteral("strace"),
                        {"-f", "-qq", "-e", "trace=connect,sendto,sendmsg,sendmmsg,open,openat,openat2", "-o", trace,
                         kProgram});
  QString window;
  orvix::testing::waitUntil(
      [&] { return !(window = visibleWindowNamed(QStringLiteral("^Welcome to ORVIXvesmor Nollet$"))).isEmpty(); },
      std::chrono::seconds(90), std::chrono::milliseconds(200));
  const auto ended = [&app] {
    return (app.state() == QProcess::NotRunning ? "ended, " : "running, ") +
           QString::fromUtf8(app.readAllStandardError()).toStdString();
  };
  ASSERT_FALSE(window.isEmpty()) << consoleLog().toStdString() << ended();
  ASSERT_TRUE(waitUntilRunning()) << consoleLog().toStdString();
  // The launch's own network steps (the update check, the usage report
  // after 10 s of quiet) have had their time.
  QThread::sleep(12);
  EXPECT_TRUE(consoleLog().contains(QStringLiteral("Update checks are off"))) << consoleLog().toStdString();
  EXPECT_FALSE(consoleLog().contains(QStringLiteral("welcomeassistant"))) << consoleLog().toStdString();
  // SIGTERM to the application itself (strace's child); strace ends with
  // its exit status.
  QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(app.processId()));
  ASSERT_TRUE(children.open(QIODevice::ReadOnly));
  const pid_t program = pid_t(children.readAll().trimmed().split(' ').value(0).toLongLong());
  ASSERT_GT(program, 0);
  ::kill(program, SIGTERM);
  ASSERT_TRUE(app.waitForFinished(60000));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << ended();
  EXPECT_EQ(app.exitCode(), 0) << consoleLog().toStdString() << ended();
  const QStringList outside = lookupsAndOutsideConnections(trace);
  EXPECT_TRUE(outside.isEmpty()) << outside.join(u'\n').toStdString();
}

// As root the web engine's sandbox refuses to start and would end the whole
// process: a first run as root keeps running, opens the welcome page in the
// browser instead and ends with status 0 on SIGTERM.
TEST_F(AppProcessTest, AFirstRunAsRootKeepsRunningWithoutAWebView) {
  if (::geteuid() != 0) GTEST_SKIP() << "only as root";
  QDir(data).removeRecursively();
  // An installation that names the maker's site: its web welcome page.
  storePreferences(QStringLiteral("{'MakerDomain': 'halvenor.com'}"));
  processes.push_back(std::make_unique<QProcess>());
  QProcess& app = *processes.back();
  QProcessEnvironment env = environment();
  env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
  env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
  env.insert(QStringLiteral("BROWSER"), QStringLiteral("/bin/true"));  // no real browser in a test
  app.setProcessEnvironment(env);
  app.start(kProgram, {});
  ASSERT_TRUE(app.waitForStarted(60000));
  ASSERT_TRUE(waitForLog(QStringLiteral("No web view can start here"), orvix::testing::kWaitDeadline)) << consoleLog().toStdString();
  // Past its launch, where a web view would have been made (and ended it).
  ASSERT_TRUE(waitUntilRunning()) << consoleLog().toStdString();
  ASSERT_FALSE(app.waitForFinished(1000)) << consoleLog().toStdString();  // a moment more for a late end
  EXPECT_TRUE(consoleLog().contains(QStringLiteral("/welcomeassistant/index.html"))) << consoleLog().toStdString();
  ::kill(pid_t(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(60000));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << consoleLog().toStdString();
}

// A second start of the program while it runs (as GNOME starts it from its
// applications or from a key bound to the program) opens the running
// application's find panel and ends with status 0; while the panel is open a
// further start leaves it open. A start at login only says it runs.
TEST_F(AppProcessTest, ASecondStartOpensTheRunningApplicationsFindPanel) {
  QProcess& first = start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  ASSERT_TRUE(visiblePanelGeometry().isEmpty()) << "the panel showed before anyone asked for it";

  const auto startAgain = [&](const QStringList& arguments) {
    QProcess& again = start(kProgram, arguments);
    EXPECT_TRUE(again.waitForFinished(60000));
    EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(again.exitCode(), 0);
    return QString::fromUtf8(again.readAllStandardError());
  };
  const QString atLogin = startAgain({QStringLiteral("--login-item")});
  EXPECT_TRUE(atLogin.contains("INFO: ORVIXvesmor Nollet is already running.\n")) << atLogin.toStdString();

  const QString second = startAgain({});
  EXPECT_TRUE(second.contains("INFO: ORVIXvesmor Nollet is already running: its find panel opens.")) << second.toStdString();
  EXPECT_TRUE(waitForPanel(true, orvix::testing::kWaitDeadline)) << consoleLog().toStdString();

  startAgain({});
  EXPECT_FALSE(waitForPanel(false, std::chrono::milliseconds(1500))) << "a start while the panel is open closed it";
  EXPECT_EQ(first.state(), QProcess::Running);
  ::kill(pid_t(first.processId()), SIGTERM);
  EXPECT_TRUE(first.waitForFinished(60000));
  EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(AppProcessTest, TheApplicationLoadsItsIndexAndTheCommandLineSearchesIt) {
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 40);
  ASSERT_TRUE(built.ok);
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages)));
  ::kill(pid_t(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(60000));

  QProcess& search = start(kProgram, {"--search", "copyright"});
  ASSERT_TRUE(search.waitForFinished(60000));
  EXPECT_EQ(search.exitCode(), 0);
  const QString out = QString::fromUtf8(search.readAllStandardOutput());
  EXPECT_TRUE(out.startsWith(QStringLiteral("%1 results for \"copyright\"\n").arg(built.packages))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral(" copyright </usr/share/doc/%1/copyright>").arg(built.firstPackage)));

  QProcess& nothing = start(kProgram, {"--search", "zzzunknownword"});
  ASSERT_TRUE(nothing.waitForFinished(60000));
  EXPECT_EQ(nothing.readAllStandardOutput(), "0 results for \"zzzunknownword\"\n");

  QDir(data + QStringLiteral("/Index")).removeRecursively();
  QProcess& missing = start(kProgram, {"--search", "copyright"});
  ASSERT_TRUE(missing.waitForFinished(60000));
  EXPECT_EQ(missing.exitCode(), 1);
  EXPECT_TRUE(missing.readAllStandardError().startsWith("ERROR: No index available in "));
}

TEST_F(AppProcessTest, LookUpAndSeeAlsoReachTheRunningApplication) {
  QProcess& none = start(kProgram, {"--look-up", "copyright"});
  ASSERT_TRUE(none.waitForFinished(60000));
  EXPECT_EQ(none.exitCode(), 2);  // nothing runs yet
  EXPECT_TRUE(none.readAllStandardError().startsWith("ERROR: The application did not answer"));

  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages)));
  struct Row {
    QStringList arguments;
    int status;
  } rows[] = {
      {{"--look-up", "copyright"}, 0},
      {{"--look-up", ""}, 2},  // said by the command line, with the usage
      {{"--see-also", QStringLiteral("/usr/share/doc/%1/copyright").arg(built.firstPackage)}, 0},
      {{"--see-also", "a text about the licence of the package and the copyright of its authors"}, 0},
      {{"--look-up", QString(70000, u'x')}, 1},  // refused: longer than the services take
  };
  for (const Row& r : rows) {
    QProcess& call = start(kProgram, r.arguments);
    ASSERT_TRUE(call.waitForFinished(60000));
    EXPECT_EQ(call.exitCode(), r.status) << r.arguments.join(' ').toStdString() << call.readAllStandardError().toStdString();
  }
  // A wrong argument type is refused by the application itself.
  QProcess& wrong = start(QStringLiteral("dbus-send"),
                          {"--session", "--print-reply", "--dest=com.halvenor.VesmorNollet", "/com/halvenor/VesmorNollet",
                           "com.halvenor.VesmorNollet.Services.SeeAlso", "int32:7"});
  ASSERT_TRUE(wrong.waitForFinished(60000));
  EXPECT_TRUE(wrong.readAllStandardError().contains("org.freedesktop.DBus.Error.InvalidArgs"));
  ::kill(pid_t(app.processId()), SIGTERM);
  // Quitting lets the loaded index go; on a loaded machine that takes seconds.
  EXPECT_TRUE(app.waitForFinished(60000));
}

// The resident memory of a process in KiB (0 when unknown).
qint64 residentKiB(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

// Anyone on the session bus may call the services: a FIFO named like a
// location file or a database item, a 1 MB path and 10 MB texts are all
// answered (the long ones refused with LimitsExceeded), the application
// keeps its size and the history file stays small.
TEST_F(AppProcessTest, HostileServiceCallsAreAnsweredAndBounded) {
  static int argc = 1;
  static char name[] = "app_process_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages)));
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  // Generous: an answer that never comes (a blocked main thread) fails.
  const auto call = [&](const QString& method, const QVariant& argument) {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("com.halvenor.VesmorNollet"),
                                                    QStringLiteral("/com/halvenor/VesmorNollet"),
                                                    QStringLiteral("com.halvenor.VesmorNollet.Services"), method);
    m << argument;
    return bus.call(m, QDBus::Block, 60000);
  };
  for (const char* file : {"/link.url", "/item.vx3", "/page.webloc", "/plain-fifo"}) {
    const QString fifo = home.path() + QString::fromLatin1(file);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QDBusMessage answer = call(QStringLiteral("SeeAlso"), fifo);
    EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << file << answer.errorMessage().toStdString();
  }
  const QDBusMessage longPath = call(QStringLiteral("SeeAlso"), QStringLiteral("/") + QString(1024 * 1024, u'a'));
  EXPECT_EQ(longPath.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));

  const qint64 before = residentKiB(app.processId());
  for (int i = 0; i < 10; ++i) {
    const QDBusMessage huge = call(QStringLiteral("LookUp"), QString::number(i) + QString(10 * 1024 * 1024, u'x'));
    EXPECT_EQ(huge.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
  }
  // Long texts within the bound: ten see-also lookups, each stored at once.
  QString words;
  for (int i = 0; words.size() < 60000; ++i) words += QStringLiteral("copyright licence %1 ").arg(i);
  for (int i = 0; i < 10; ++i) {
    const QDBusMessage answer = call(QStringLiteral("SeeAlso"), QString::number(i) + u' ' + words);
    EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
  }
  const QDBusMessage plain = call(QStringLiteral("LookUp"), QStringLiteral("copyright"));
  ASSERT_EQ(plain.type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(plain.arguments().value(0).toBool());
  const qint64 after = residentKiB(app.processId());
  EXPECT_LT(after - before, 200 * 1024) << before << " KiB before, " << after << " KiB after";
  const QFileInfo history(data + QStringLiteral("/History.plist"));
  ASSERT_TRUE(history.exists());
  EXPECT_LT(history.size(), 512 * 1024);
  EXPECT_GT(history.size(), 10 * 8 * 1024);  // ten long entries, each cut
  ::kill(pid_t(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(60000));
  EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(AppProcessTest, WithoutADisplayTheProgramSaysSo) {
  processes.push_back(std::make_unique<QProcess>());
  QProcess& p = *processes.back();
  QProcessEnvironment env = environment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  p.setProcessEnvironment(env);
  p.start(kProgram, {});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(p.readAllStandardError().contains("no display"));
}

bool copyFolder(const QString& from, const QString& to) {
  QDir(to).removeRecursively();
  return QProcess::execute(QStringLiteral("cp"), {"-a", from, to}) == 0;
}

void changeFile(const QString& path, const std::function<void(QByteArray&)>& change) {
  ASSERT_TRUE(orvix::storage::rewriteFile(path, change)) << path.toStdString();
}

// Damaged index folders of every kind: none is searched as if whole, each
// is reported, and the application rebuilds a damaged index when it starts.
TEST_F(AppProcessTest, ADamagedIndexIsReportedNeverSearchedAndRebuilt) {
  const QString docs = makeDocuments(8);
  ASSERT_TRUE(runRobot(docs));
  const QString index = data + QStringLiteral("/Index");
  const QString good = home.path() + QStringLiteral("/good-index");
  ASSERT_TRUE(copyFolder(index, good));
  Search whole = search(QStringLiteral("license"));
  ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
  ASSERT_TRUE(whole.out.startsWith(QStringLiteral("8 results for \"license\""))) << whole.out.toStdString();

  QStringList files;
  QDirIterator it(good, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(good).relativeFilePath(it.next());
  files.sort();
  ASSERT_GE(files.size(), 12);  // ten nets, the meta file, the check file
  struct Damage {
    const char* name;
    std::function<void(const QString& path)> apply;
  };
  const Damage damages[] = {
      {"truncated", [](const QString& path) { changeFile(path, [](QByteArray& b) { b.truncate(b.size() * 2 / 3); }); }},
      {"a byte flipped", [](const QString& path) {
         changeFile(path, [](QByteArray& b) {
           if (!b.isEmpty()) b[b.size() / 2] = char(b[b.size() / 2] ^ 0x04);
         });
       }},
      {"missing", [](const QString& path) { QFile::remove(path); }},
  };
  int checked = 0;
  for (const QString& file : files) {
    for (const Damage& damage : damages) {
      // Without its check file an index loads unchecked, as earlier indexes do.
      if (file == QLatin1String("IndexCheck") && QByteArray(damage.name) == "missing") continue;
      if (QFileInfo(good + u'/' + file).size() == 0 && QByteArray(damage.name) != "missing") continue;
      SCOPED_TRACE(file.toStdString() + " " + damage.name);
      ASSERT_TRUE(copyFolder(good, index));
      damage.apply(index + u'/' + file);
      const Search r = search(QStringLiteral("license"));
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(r.out.contains(QStringLiteral("results for"))) << r.out.toStdString();
      EXPECT_TRUE(r.err.contains(QStringLiteral("ERROR: The index in %1 is damaged").arg(index))) << r.err.toStdString();
      ++checked;
    }
  }
  EXPECT_GE(checked, 3 * 12 - 1);
  // A file the robot did not write.
  ASSERT_TRUE(copyFolder(good, index));
  QFile stray(index + QStringLiteral("/Vesmor-11.ovIndex"));
  ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
  stray.write("stray");
  stray.close();
  const Search r = search(QStringLiteral("license"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("Vesmor-11.ovIndex does not belong to it"))) << r.err.toStdString();

  // The application says so and has the robot build the index again at once
  // (the meta file's records are read on demand, so the load does not see
  // the damage: the check just after the load does).
  ASSERT_TRUE(copyFolder(good, index));
  ASSERT_GT(QFileInfo(index + QStringLiteral("/Vesmor.meta")).size(), 0);
  changeFile(index + QStringLiteral("/Vesmor.meta"), [](QByteArray& b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 1); });
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("is damaged: %1/Vesmor.meta is damaged").arg(index)));
  ASSERT_TRUE(waitForLog(QStringLiteral("WARNING: The index is damaged and is rebuilt.")));
  // Loaded again once rebuilt. (Whether the first load is reported as loaded
  // depends on whether the check found the damage before the main thread
  // heard of that load, so only the load after the rebuild is counted.)
  const QString rebuiltNote = QStringLiteral("WARNING: The index is damaged and is rebuilt.");
  const QString loadedNote = QStringLiteral("INFO: Loaded the index (8 records)");
  auto loadedAfterRebuild = [&] {
    const QString log = consoleLog();
    return log.indexOf(loadedNote, log.lastIndexOf(rebuiltNote)) >= 0;
  };
  QElapsedTimer t;
  t.start();
  while (!loadedAfterRebuild() && t.elapsed() < 100000) QThread::msleep(50);
  ASSERT_TRUE(loadedAfterRebuild()) << consoleLog().toStdString();
  const Search rebuilt = search(QStringLiteral("license"));
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err.toStdString();
  EXPECT_TRUE(rebuilt.out.startsWith(QStringLiteral("8 results for"))) << rebuilt.out.toStdString();
  ::kill(pid_t(app.processId()), SIGTERM);
  EXPECT_TRUE(app.waitForFinished(60000));
}

// Whatever the umask, nothing the robot, its helper or the application
// creates can be read by another user; a data folder of an earlier version
// is narrowed.
TEST_F(AppProcessTest, EverythingTheProgramsCreateIsPrivate) {
  const mode_t previous = ::umask(022);
  const QString docs = makeDocuments(3);
  // A PDF and an HTML page go through the extraction helper.
  QFile::copy(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/pdf/") +
                  QDir(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/pdf")).entryList({"*.pdf"}).value(0),
              docs + QStringLiteral("/paper.pdf"));
  QFile page(docs + QStringLiteral("/page.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("<html><head><title>A page</title></head><body>license of a page</body></html>");
  page.close();
  QSet<QString> before;
  QDirIterator old(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDirIterator::Subdirectories);
  while (old.hasNext()) before.insert(old.next());
  ASSERT_TRUE(before.contains(data));  // made 0755 by SetUp, as an earlier version did

  ASSERT_TRUE(runRobot(docs));
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index ("))) << consoleLog().toStdString();
  const Search r = search(QStringLiteral("license"));
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  ::kill(pid_t(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(60000));
  ::umask(previous);

  QStringList open;
  int created = 0;
  QDirIterator now(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDirIterator::Subdirectories);
  while (now.hasNext()) {
    const QString path = now.next();
    if ((before.contains(path) && path != data) || path == home.path() + QStringLiteral("/robot.cfg")) continue;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    ++created;
    if (qEnvironmentVariableIsSet("ORVIX_LIST_MODES")) fprintf(stderr, "%04o %s\n", st.st_mode & 07777, qPrintable(path));
    if (st.st_mode & 077) open << QStringLiteral("%1 %2").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')).arg(path);
  }
  EXPECT_GE(created, 20);
  EXPECT_TRUE(open.isEmpty()) << open.join(u'\n').toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(data + QStringLiteral("/Index")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The robot on a full disk, in a private mount namespace with a small
// tmpfs as the data folder: the run fails with the status of a storing
// failure (the caller crawls its folders again) and says so, the last index
// and the page store's URL index stay as they were, and the index still
// answers.
TEST_F(AppProcessTest, AFullDiskKeepsTheIndexAndThePageStore) {
  if (QProcess::execute(QStringLiteral("unshare"), {"-m", "true"}) != 0) GTEST_SKIP() << "no mount namespaces here";
  const QString docs = makeDocuments(8);
  const QString cfg = home.path() + QStringLiteral("/robot.cfg");
  QFile f(cfg);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QStringLiteral("BaseDirectory %1/\nFolder %2\n").arg(data, docs).toUtf8());
  f.close();
  const QString script = QStringLiteral(
      "set -u\n"
      "mount --make-rprivate / && mount -t tmpfs -o size=4m tmpfs \"$DATA\" || exit 100\n"
      "\"$ROBOT\" -cfg=\"$CFG\" -query -index -quiet || exit 101\n"
      "mkdir -p \"$SNAP\" && cp -a \"$DATA/Index\" \"$DATA/Sites\" \"$SNAP/\" || exit 102\n"
      "for i in $(seq 8 40); do echo \"license $i and more words $i$i\" > \"$DOCS/more-$i.txt\"; done\n"
      "dd if=/dev/zero of=\"$DATA/filler\" bs=4096 2>/dev/null\n"
      "\"$ROBOT\" -cfg=\"$CFG\" -query -index -quiet 2>\"$SNAP/robot.err\"; echo \"status=$?\"\n"
      "cat \"$SNAP/robot.err\"\n"
      "diff -r \"$SNAP/Index\" \"$DATA/Index\" >/dev/null && echo index-kept\n"
      "cmp -s \"$SNAP/Sites/Vesmor.urlIndex\" \"$DATA/Sites/Vesmor.urlIndex\" && echo url-index-kept\n"
      "ls -a \"$DATA\" | grep -q 'Index~' || echo no-leftovers\n"
      "\"$APP\" --search license\n");
  processes.push_back(std::make_unique<QProcess>());
  QProcess& run = *processes.back();
  QProcessEnvironment env = environment();
  env.insert("DATA", data);
  env.insert("ROBOT", kRobot);
  env.insert("APP", kProgram);
  env.insert("CFG", cfg);
  env.insert("DOCS", docs);
  env.insert("SNAP", home.path() + QStringLiteral("/snapshot"));
  run.setProcessEnvironment(env);
  run.start(QStringLiteral("unshare"), {"-m", "sh", "-c", script});
  ASSERT_TRUE(run.waitForFinished(180000));
  const QString out = QString::fromUtf8(run.readAllStandardOutput());
  SCOPED_TRACE(out.toStdString() + QString::fromUtf8(run.readAllStandardError()).toStdString());
  ASSERT_EQ(run.exitCode(), 0);
  EXPECT_TRUE(out.contains(QStringLiteral("status=2\n")));
  EXPECT_TRUE(out.contains(QStringLiteral("Error: The page storage could not be written")));
  EXPECT_TRUE(out.contains(QStringLiteral("index-kept\n")));
  EXPECT_TRUE(out.contains(QStringLiteral("url-index-kept\n")));
  EXPECT_TRUE(out.contains(QStringLiteral("no-leftovers\n")));
  EXPECT_TRUE(out.contains(QStringLiteral("8 results for \"license\"")));
}

}  // namespace
