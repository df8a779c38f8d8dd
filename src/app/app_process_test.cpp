// The real program as it runs: started as a process on the virtual display
// and private session bus of run-with-display, ended by signals, a kill or
// its menu, with private XDG folders per test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/testing/app_test_support.h"
#include "storage/testing/index_test_support.h"
#include "testing/wait_until.h"

namespace {

const QString kProgram = QStringLiteral(ORVIX_APP_EXECUTABLE);
const QString kRobot = QStringLiteral(ORVIX_ROBOT_EXECUTABLE);
// The log, the bus and the tray are read by starting programs: polled less often.
constexpr std::chrono::milliseconds kPoll{20};

class AppProcessTest : public ::testing::Test {
 protected:
  QTemporaryDir home;
  QString data = home.path() + QStringLiteral("/data/ORVIXvesmor Nollet");
  std::vector<std::unique_ptr<QProcess>> processes;
  QMap<QString, QString> extraEnvironment;  // added to every started process

  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under src/app/testing/run-with-display";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    QDir().mkpath(home.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Not a first run: a first run opens the welcome window.
    QDir().mkpath(data);
  }

  void TearDown() override {
    for (auto& p : processes)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_RUNTIME_DIR", home.path() + "/runtime");
    env.remove("QT_QPA_PLATFORM");
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it) env.insert(it.key(), it.value());
    return env;
  }

  QProcess& start(const QString& program, const QStringList& arguments = {}) {
    processes.push_back(std::make_unique<QProcess>());
    QProcess& p = *processes.back();
    p.setProcessEnvironment(environment());
    p.start(program, arguments);
    EXPECT_TRUE(p.waitForStarted(60000));
    return p;
  }

  QString consoleLog() const {
    QFile f(data + QStringLiteral("/Logs/Console.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  bool waitForLog(const QString& text, std::chrono::milliseconds deadline = orvix::testing::kWaitDeadline) const {
    return orvix::testing::waitUntil([&] { return consoleLog().contains(text); }, deadline, kPoll);
  }

  // Launched, and the launch load has ended (with or without an index).
  bool waitUntilRunning(std::chrono::milliseconds deadline = orvix::testing::kWaitDeadline) {
    return orvix::testing::waitUntil(
        [&] {
          const QString log = consoleLog();
          return log.contains(QStringLiteral("Application did finish launching")) &&
                 (log.contains(QStringLiteral("Loaded the index")) || log.contains(QStringLiteral("No index available")));
        },
        deadline, kPoll);
  }

  // The stored settings, read by Python's plistlib.
  QJsonObject storedDefaults() const {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, plistlib, sys\n"
                                 "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb')), default=str))"),
                  home.path() + QStringLiteral("/config/orvixvesmor/com.halvenor.vesmor.plist")});
    python.waitForFinished(60000);
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  }

  // The bus frees the name of a killed process when it notices the closed
  // connection, a moment after the process is gone.
  static bool waitUntilBusNameIsFree() {
    return orvix::testing::waitUntil(
        [] {
          QProcess ask;
          ask.start(QStringLiteral("dbus-send"),
                    {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner", "string:com.halvenor.VesmorNollet"});
          ask.waitForFinished(5000);
          return ask.readAllStandardOutput().contains("boolean false");
        },
        orvix::testing::kWaitDeadline, kPoll);
  }

  // The tray (trayer) is up once its window shows.
  // What the tray process says when it never showed: still running, or
  // ended, and its error output.
  static std::string trayReport(QProcess& tray) {
    return (tray.state() == QProcess::Running ? std::string("trayer still runs; ") : std::string("trayer ended; ")) +
           tray.readAllStandardError().toStdString();
  }
  // On a busy machine trayer can take well over the usual wait to map its
  // window; the wait ends as soon as it shows.
  static bool waitForTray(std::chrono::milliseconds deadline = std::chrono::minutes(2)) {
    return orvix::testing::waitUntil(
        [] {
          QProcess search;
          search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--class", "trayer"});
          search.waitForFinished(5000);
          return !search.readAllStandardOutput().trimmed().isEmpty();
        },
        deadline, kPoll);
  }

  // A few documents in ~/Documents (one of the application's default
  // folders), each with the word "license".
  QString makeDocuments(int count) const {
    const QString docs = home.path() + QStringLiteral("/Documents");
    QDir().mkpath(docs);
    for (int i = 0; i < count; ++i) {
      QFile f(docs + QStringLiteral("/notes-%1.txt").arg(i));
      if (!f.open(QIODevice::WriteOnly)) return QString();
      f.write(QByteArray("The license of part ") + QByteArray::number(i) + " and words of its own: w" +
              QByteArray::number(i * 7919) + "\n");
    }
    return docs;
  }

  // The real robot (with its helper) indexes `folder` into the data folder,
  // as the application has it do.
  bool runRobot(const QString& folder) {
    const QString cfg = home.path() + QStringLiteral("/robot.cfg");
    QFile f(cfg);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QStringLiteral("BaseDirectory %1/\nFolder %2\n").arg(data, folder).toUtf8());
    f.close();
    QProcess& robot = start(kRobot, {QStringLiteral("-cfg=") + cfg, "-query", "-index", "-quiet"});
    return robot.waitForFinished(120000) && robot.exitStatus() == QProcess::NormalExit && robot.exitCode() == 0;
  }

  struct Search {
    int status = -1;
    QString out, err;
  };
  Search search(const QString& query) {
    QProcess& p = start(kProgram, {"--search", query});
    Search r;
    if (!p.waitForFinished(60000)) return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }

  QString lastLogLine() const {
    const QStringList lines = consoleLog().split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
  }
};

// The application's visible override-redirect windows, as xwininfo gives
// them: the docked tray icon and every open menu. (Its other windows are
// managed ones.)
struct PopupWindow {
  int x = 0, y = 0, width = 0;
};
QList<PopupWindow> visiblePopupWindows() {
  QProcess windows;
  windows.start(QStringLiteral("sh"), {"-c",
                                       "for w in $(xdotool search --onlyvisible --classname '^orvixvesmornollet$'); "
                                       "do xwininfo -id $w; done"});
  windows.waitForFinished(60000);
  QList<PopupWindow> found;
  PopupWindow current;
  const auto value = [](const QString& line) { return line.section(u':', 1).trimmed().toInt(); };
  for (const QString& line : QString::fromLatin1(windows.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
    const QString l = line.trimmed();
    if (l.startsWith(QLatin1String("xwininfo:"))) current = {};
    else if (l.startsWith(QLatin1String("Absolute upper-left X:"))) current.x = value(l);
    else if (l.startsWith(QLatin1String("Absolute upper-left Y:"))) current.y = value(l);
    else if (l.startsWith(QLatin1String("Width:"))) current.width = value(l);
    else if (l == QLatin1String("Override Redirect State: yes")) found.append(current);
  }
  return found;
}

// The tray of the tray-menu tests is 24 pixels high at the top right of the
// 1280-pixel screen; the icon is its only item, and a right-click at
// (1268, 12) opens its context menu.
constexpr int kTrayHeight = 24;
bool isTrayIcon(const PopupWindow& w) {
  return w.width <= kTrayHeight && w.x >= 1280 - kTrayHeight && w.y < kTrayHeight;
}

bool trayIconDocked() {
  const QList<PopupWindow> windows = visiblePopupWindows();
  return std::any_of(windows.begin(), windows.end(), isTrayIcon);
}

// How many of the tray icon's menus show: its context menu and the open
// submenus.
qsizetype openTrayMenus() {
  const QList<PopupWindow> windows = visiblePopupWindows();
  return std::count_if(windows.begin(), windows.end(), [](const PopupWindow& w) { return !isTrayIcon(w); });
}

// Attempts of an action whose click or key a busy machine can lose: they go
// on until the wait deadline has passed.
class Attempts {
 public:
  Attempts() { timer_.start(); }
  bool more() const { return timer_.elapsed() < orvix::testing::kWaitDeadline.count(); }

 private:
  QElapsedTimer timer_;
};

bool waitForTrayMenus(qsizetype count, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
  return orvix::testing::waitUntil([&] { return openTrayMenus() == count; }, deadline, kPoll);
}

// Closes the open menus, one Escape each (an Escape with none open would
// reach another window).
bool closeTrayMenus() {
  for (qsizetype open = openTrayMenus(); open > 0; --open)
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"});
  return waitForTrayMenus(0);
}

// Opens the docked icon's context menu, then, when `toSubmenu` is given,
// the submenu that those keys lead to. Each key waits for the menu it goes
// to; a click or key lost on a busy machine is given again from a closed
// menu until the wait deadline has passed.
bool openTrayMenu(const QStringList& toSubmenu = {}) {
  if (!orvix::testing::waitUntil(trayIconDocked, orvix::testing::kWaitDeadline, kPoll)) return false;
  for (Attempts attempts; attempts.more();) {
    if (!closeTrayMenus()) continue;
    QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "1268", "12", "click", "3"});
    if (!waitForTrayMenus(1)) continue;
    if (toSubmenu.isEmpty()) return true;
    QProcess::execute(QStringLiteral("xdotool"), QStringList{"key"} + toSubmenu);
    if (waitForTrayMenus(2)) return true;
  }
  return false;
}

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

TEST_F(AppProcessTest, TerminationSignalsEndTheApplicationInOrderWithStatusZero) {
  struct Case {
    int signal;
    const char* line;
  } cases[] = {
      {SIGTERM, "WARNING: Received signal 15 (SIGTERM). Exiting now."},
      {SIGINT, "WARNING: Received signal 2 (SIGINT). Exiting now."},
      {SIGHUP, "WARNING: Received signal 1 (SIGHUP). Exiting now."},
      {SIGQUIT, "WARNING: Received signal 3 (SIGQUIT). Exiting now."},
  };
  // Deadlines that only a hang reaches: on a busy machine a start (the
  // display, the bus, the index) and an end (the helpers it stops) take as
  // long as the processors let them.
  constexpr std::chrono::minutes kHang{3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    QFile::remove(data + QStringLiteral("/Logs/Console.log"));
    QProcess& p = start(kProgram);
    ASSERT_TRUE(waitUntilRunning(kHang));
    ::kill(pid_t(p.processId()), SIGXFSZ);  // only noted
    ASSERT_TRUE(waitForLog("WARNING: Received signal 25 (SIGXFSZ).\n", kHang));
    ::kill(pid_t(p.processId()), c.signal);
    ASSERT_TRUE(p.waitForFinished(int(std::chrono::milliseconds(kHang).count())));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(consoleLog().contains(QString::fromLatin1(c.line)));
    EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
    EXPECT_FALSE(storedDefaults().contains("isRunning"));  // the termination steps ran
    ASSERT_TRUE(waitUntilBusNameIsFree());
  }
}

// A quit asked for at any moment of the start: SIGTERM as soon as the
// program has begun loading its interface module (its own code runs: the
// dynamic loader's work before that is out of any program's reach), and at
// later moments of the start. Every run ends in order with status 0 and
// leaves no crash flag.
TEST_F(AppProcessTest, ATerminationAtAnyMomentOfTheStartEndsWithStatusZero) {
  // The module is mapped, or SIGTERM (bit 14 of the masks) is already
  // blocked or caught.
  const auto loadingItsInterface = [](qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains("orvixvesmornollet-interface")) return true;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("SigCgt:") && (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1))))
        return true;
    return false;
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
    EXPECT_EQ(p.exitCode(), 0) << consoleLog().right(2000).toStdString();
    EXPECT_TRUE(consoleLog().contains("WARNING: Received signal 15 (SIGTERM). Exiting now.")) << consoleLog().toStdString();
    EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
    EXPECT_FALSE(storedDefaults().contains("isRunning"));  // the termination steps ran
    ASSERT_TRUE(waitUntilBusNameIsFree());
  }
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
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  // The icon docks, then its context menu opens under the pointer; its last
  // item quits. A busy machine may need a second try.
  bool quit = false;
  for (Attempts attempts; attempts.more() && !quit;) {
    if (!openTrayMenu()) break;
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Up", "Return"});
    quit = app.waitForFinished(5000);
  }
  ASSERT_TRUE(quit) << "the menu never showed or never quit";
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_TRUE(consoleLog().contains("INFO: Application should terminate. Sender: quitMenuItem\n"));
  // The event loop's end, then the process's.
  const QString log = consoleLog();
  EXPECT_LT(log.indexOf("INFO: Application will exit main.\n"), log.indexOf("INFO: Application will exit.\n"));
  EXPECT_GE(log.indexOf("INFO: Application will exit main.\n"), 0);
  EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
  EXPECT_FALSE(storedDefaults().contains("isRunning"));
  tray.kill();
}

// The visible find panel's window ("x y w h" in X coordinates), or empty.
QString visiblePanelGeometry() {
  QProcess search;
  search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^ORVIXvesmor Nollet$"});
  search.waitForFinished(60000);
  const QString id = QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
  if (id.isEmpty()) return {};
  QProcess geometry;
  geometry.start(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", id});
  geometry.waitForFinished(60000);
  QMap<QString, QString> values;
  for (const QString& line : QString::fromLatin1(geometry.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
    values.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
  if (values.value("WIDTH").toInt() < 300) return {};
  return QStringLiteral("%1 %2 %3 %4").arg(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
}

bool waitForPanel(bool visible, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
  return orvix::testing::waitUntil([&] { return visiblePanelGeometry().isEmpty() != visible; }, deadline,
                                   std::chrono::milliseconds(50));
}

TEST_F(AppProcessTest, TheTrayIconOpensTheFindPanelUnderIt) {
  // Search mode and auto-hide, stored before the launch.
  QDir().mkpath(home.path() + QStringLiteral("/config/orvixvesmor"));
  QProcess::execute(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import plistlib, sys\n"
                                    "plistlib.dump({'DropMode': False, 'AutoHideAttached': True}, open(sys.argv[1], 'wb'))"),
                     home.path() + QStringLiteral("/config/orvixvesmor/com.halvenor.vesmor.plist")});
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  // Deadlines that only a hang reaches (a busy machine shows windows late).
  constexpr std::chrono::minutes kHang{3};
  start(kProgram);
  ASSERT_TRUE(waitUntilRunning(kHang));
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages), kHang));

  // A plain click opens the panel once the icon has docked (nothing reports
  // that): the click is given again until the panel shows, also when the
  // panel of an earlier click shows late.
  bool docked = false;
  QElapsedTimer docking;
  docking.start();
  while (!docked && docking.elapsed() < std::chrono::milliseconds(kHang).count()) {
    QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "1268", "12", "click", "1"});
    docked = waitForPanel(true, std::chrono::milliseconds(1500));
  }
  ASSERT_TRUE(docked);
  // The menu entry's StartupWMClass is the class of the panel's window, so a
  // dock ties the window to the entry.
  {
    QFile entry(QStringLiteral(ORVIX_SOURCE_DIR "/resources/desktop/com.halvenor.vesmor.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString startupClass = QString::fromUtf8(entry.readAll()).section(QStringLiteral("\nStartupWMClass="), 1).section(u'\n', 0, 0);
    ASSERT_FALSE(startupClass.isEmpty());
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^ORVIXvesmor Nollet$"});
    search.waitForFinished(60000);
    const QString id = QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {"-id", id, "WM_CLASS"});
    xprop.waitForFinished(60000);
    EXPECT_TRUE(xprop.readAllStandardOutput().trimmed().endsWith(", \"" + startupClass.toUtf8() + "\""))
        << startupClass.toStdString();
  }
  const QStringList g = visiblePanelGeometry().split(u' ');
  const int x = g[0].toInt(), y = g[1].toInt(), w = g[2].toInt(), h = g[3].toInt();
  EXPECT_EQ(w, 360);
  EXPECT_NEAR(y, 24, 2) << "under the tray icon";
  // Three quarters of its width would go left of the icon's middle (1268 -
  // 270), but the screen ends at 1280: the panel is kept on it.
  EXPECT_EQ(x, 1280 - 360);

  // The screen shows the dark panel there.
  const QString shot = home.path() + QStringLiteral("/panel.png");
  ASSERT_EQ(QProcess::execute(QStringLiteral("import"), {"-window", "root", shot}), 0);
  const QImage screen(shot);
  ASSERT_FALSE(screen.isNull());
  const QColor inside = screen.pixelColor(x + w / 2, y + h - 4);
  EXPECT_NEAR(inside.red(), 66, 12);
  EXPECT_NEAR(inside.green(), 66, 12);

  // Typing searches the index: a word it lacks shows no rows, a word every
  // record holds shows their groups, and the panel grows to show them.
  const auto searchFor = [](const char* text) {
    QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+a"});
    QProcess::execute(QStringLiteral("xdotool"), {"type", "--delay", "20", QString::fromLatin1(text)});
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Return"});
    QThread::msleep(700);  // the search runs and the panel settles: nothing outside reports it
  };
  const auto panelHeight = [] { return visiblePanelGeometry().section(u' ', 3).toInt(); };
  searchFor("zzqqxx");
  const int empty = panelHeight();
  searchFor("copyright");
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return panelHeight() > empty; }, kHang, std::chrono::milliseconds(50)))
      << "panel " << visiblePanelGeometry().toStdString() << ", without results " << empty;
  // Once a search has settled for a second it is kept in the history file.
  QFile historyFile(data + QStringLiteral("/History.plist"));
  const bool kept = orvix::testing::waitUntil(
      [&] {
        if (!historyFile.open(QIODevice::ReadOnly)) return false;
        const bool has = historyFile.readAll().contains("copyright");
        historyFile.close();
        return has;
      },
      kHang, std::chrono::milliseconds(100));
  EXPECT_TRUE(kept) << "History.plist has the settled search";
  // Escape closes.
  QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"});
  EXPECT_TRUE(waitForPanel(false, kHang));

  // A right-click on the docked icon shows only the menu.
  ASSERT_TRUE(openTrayMenu());
  ASSERT_TRUE(closeTrayMenus());
  EXPECT_TRUE(visiblePanelGeometry().isEmpty()) << "a right-click does not open the panel";

  // With auto-hide on, the focus moving elsewhere closes the panel. On a
  // loaded machine a click right after the panel closed can be lost, so it
  // is given again while the panel stays closed.
  bool reopened = false;
  QElapsedTimer reopening;
  reopening.start();
  while (!reopened && reopening.elapsed() < std::chrono::milliseconds(kHang).count()) {
    QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "1268", "12", "click", "1"});
    reopened = waitForPanel(true, std::chrono::milliseconds(3000));
  }
  ASSERT_TRUE(reopened);
  QProcess::execute(QStringLiteral("sh"), {"-c", "xdotool windowfocus $(xdotool search --onlyvisible --class trayer | head -1)"});
  EXPECT_TRUE(waitForPanel(false, kHang));
  tray.kill();
}

// A tray along the bottom of the screen (as Xfce, KDE, Cinnamon and MATE
// put it): the panel stands on the icon, opening upward, and stays whole on
// the screen however it is dragged: up while it stands there, torn off and
// dragged up, and torn off and let go past the top, left, right and bottom
// edges (past the bottom it stands on the icon again).
TEST_F(AppProcessTest, OverATrayAtTheBottomThePanelStaysWholeOnTheScreen) {
  QProcess display;
  display.start(QStringLiteral("xdotool"), {"getdisplaygeometry"});
  ASSERT_TRUE(display.waitForFinished(60000));
  const QStringList size = QString::fromLatin1(display.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
  ASSERT_EQ(size.size(), 2);
  const QRect screen(0, 0, size[0].trimmed().toInt(), size[1].trimmed().toInt());
  ASSERT_GT(screen.height(), 600);
  // Search mode, stored before the launch: typing searches.
  QDir().mkpath(home.path() + QStringLiteral("/config/orvixvesmor"));
  QProcess::execute(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import plistlib, sys\n"
                                    "plistlib.dump({'DropMode': False}, open(sys.argv[1], 'wb'))"),
                     home.path() + QStringLiteral("/config/orvixvesmor/com.halvenor.vesmor.plist")});
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  constexpr int kTray = 24;
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--widthtype", "request",
                                                    "--height", QString::number(kTray)});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  constexpr std::chrono::minutes kHang{3};
  start(kProgram);
  ASSERT_TRUE(waitUntilRunning(kHang));
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages), kHang));

  const QPoint icon(screen.right() - 11, screen.bottom() - 11);
  const auto number = [](int n) { return QString::number(n); };
  bool docked = false;
  QElapsedTimer docking;
  docking.start();
  while (!docked && docking.elapsed() < std::chrono::milliseconds(kHang).count()) {
    QProcess::execute(QStringLiteral("xdotool"), {"mousemove", number(icon.x()), number(icon.y()), "click", "1"});
    docked = waitForPanel(true, std::chrono::milliseconds(1500));
  }
  ASSERT_TRUE(docked);
  const auto frame = [] {
    const QStringList g = visiblePanelGeometry().split(u' ');
    return g.size() == 4 ? QRect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt()) : QRect();
  };
  // Settled: the same place twice, half a second apart.
  const auto settle = [&](QRect& place) {
    QRect before;
    place = frame();
    return orvix::testing::waitUntil(
        [&] {
          before = place;
          place = frame();
          return place == before && !place.isNull();
        },
        kHang, std::chrono::milliseconds(500));
  };
  const auto describe = [&](const QRect& r) {
    return QStringLiteral("the panel at %1,%2 %3 x %4 on a %5 x %6 screen")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .arg(screen.width())
        .arg(screen.height())
        .toStdString();
  };

  // Its results make it tall: a search every record answers.
  QProcess::execute(QStringLiteral("xdotool"), {"type", "--delay", "20", "copyright"});
  QProcess::execute(QStringLiteral("xdotool"), {"key", "Return"});
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return frame().height() > 300; }, kHang, std::chrono::milliseconds(100)))
      << describe(frame());
  QRect opened;
  ASSERT_TRUE(settle(opened)) << describe(opened);
  ASSERT_TRUE(screen.contains(opened)) << describe(opened);
  EXPECT_LE(opened.bottom() + 1, screen.bottom() + 1 - kTray + 2) << "it stands on the icon: " << describe(opened);

  // Pressed on the panel's own ground (between the auto-hide switch and the
  // history buttons, in the attached and the torn-off layout alike), moved
  // to `to` in two steps and let go there.
  const auto grabPoint = [&] {
    const QRect now = frame();
    return now.topLeft() + QPoint(now.width() / 2 - 50, 10);
  };
  const auto drag = [&](const QPoint& to) {
    const QPoint from = grabPoint();
    const QPoint mid = (from + to) / 2;
    return QProcess::execute(QStringLiteral("xdotool"),
                             {"mousemove", number(from.x()), number(from.y()), "sleep", "0.3", "mousedown", "1",
                              "sleep", "0.2", "mousemove", number(mid.x()), number(mid.y()), "sleep", "0.2",
                              "mousemove", number(to.x()), number(to.y()), "sleep", "0.5", "mouseup", "1"}) == 0;
  };

  // Dragged 3 pixels up and 60 left: it keeps standing on the icon.
  ASSERT_TRUE(drag(grabPoint() + QPoint(-60, -3)));
  QRect r;
  ASSERT_TRUE(settle(r)) << describe(r);
  EXPECT_TRUE(screen.contains(r)) << "dragged up while standing on the icon: " << describe(r);
  EXPECT_EQ(r.bottom(), opened.bottom()) << describe(r);

  // Dragged 150 pixels up: torn off.
  ASSERT_TRUE(drag(grabPoint() + QPoint(-100, -150)));
  ASSERT_TRUE(settle(r)) << describe(r);
  EXPECT_TRUE(screen.contains(r)) << "torn off upward: " << describe(r);
  // (A panel taller than the room above its new place comes back down
  // whole; it no longer stands on the icon.)
  EXPECT_LT(r.bottom(), opened.bottom() - 5) << "never torn off: " << describe(r);

  const struct {
    const char* edge;
    QPoint to;
  } edges[] = {
      {"top", QPoint(screen.center().x(), 0)},
      {"left", QPoint(0, screen.center().y() - 100)},
      {"right", QPoint(screen.right(), screen.center().y() - 100)},
      {"bottom", QPoint(screen.center().x(), screen.bottom())},
  };
  for (const auto& e : edges) {
    ASSERT_TRUE(drag(e.to)) << e.edge;
    ASSERT_TRUE(settle(r)) << e.edge << ": " << describe(r);
    EXPECT_TRUE(screen.contains(r)) << "let go past the " << e.edge << " edge: " << describe(r);
  }
  EXPECT_EQ(r.bottom(), opened.bottom()) << "let go past the bottom, it stands on the icon again: " << describe(r);
  tray.kill();
}

// The visible window whose title matches the pattern, as its X id, or empty.
QString visibleWindowNamed(const QString& pattern) {
  QProcess search;
  search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", pattern});
  search.waitForFinished(60000);
  return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
}

TEST_F(AppProcessTest, PreferencesFromTheTrayMenuOpensTheWindowWithTheInstalledPanes) {
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  // The menu's first item opens the preferences; the window shows the
  // general pane (loaded from the pane folder) in its title, which it could
  // not without the installed panes.
  const QString title = QStringLiteral("^ORVIXvesmor Nollet .* General$");
  QString window;
  for (Attempts attempts; attempts.more() && window.isEmpty();) {
    if (!openTrayMenu()) break;
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Down", "Return"});
    orvix::testing::waitUntil([&] { return !(window = visibleWindowNamed(title)).isEmpty(); },
                              std::chrono::milliseconds(5000), kPoll);
  }
  ASSERT_FALSE(window.isEmpty()) << consoleLog().toStdString();
  QProcess geometry;
  geometry.start(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", window});
  geometry.waitForFinished(60000);
  EXPECT_TRUE(geometry.readAllStandardOutput().contains("WIDTH=600"));
  tray.kill();
}

TEST_F(AppProcessTest, TheTrayMenusHistorySubmenuListsAndClearsPastSearches) {
  // One past search, stored by an earlier run.
  QDir().mkpath(data);
  const QString historyPath = data + QStringLiteral("/History.plist");
  QProcess::execute(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import plistlib, sys\n"
                                    "plistlib.dump([{'s': 'copyright', 'd': False}], open(sys.argv[1], 'wb'))"),
                     historyPath});
  ASSERT_TRUE(QFile::exists(historyPath));
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  // History is the item above Quit; its last item, under the entry, is
  // "Clear entries", which deletes the file.
  bool cleared = false;
  for (Attempts attempts; attempts.more() && !cleared;) {
    if (!openTrayMenu({"Up", "Up", "Right"})) break;
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Up", "Return"});
    cleared = orvix::testing::waitUntil([&] { return !QFile::exists(historyPath); }, std::chrono::milliseconds(5000),
                                        kPoll);
  }
  EXPECT_TRUE(cleared) << consoleLog().toStdString();
  tray.kill();
}

// With the built-in assistants switched on and the maker's site named, a
// what's-new list among the resources and a cached support feed with one
// tip (not yet due for a fetch), the tray menu's Help submenu offers both;
// each item opens its window, and Quit closes the tips window (a web view)
// before the application object goes.
TEST_F(AppProcessTest, TheHelpMenuOpensTheAssistantsAndQuitClosesThem) {
  QDir().mkpath(home.path() + QStringLiteral("/config/orvixvesmor"));
  QDir().mkpath(data);
  QProcess::execute(
      QStringLiteral("/usr/bin/python3"),
      {QStringLiteral("-c"),
       QStringLiteral("import plistlib, sys, time\n"
                      "plistlib.dump({'VXNativeAssistants': 1, 'MakerDomain': 'halvenor.com',"
                      " 'VXExtrasAssistantShowsAtStartup': False,"
                      " 'VXAcademyAssistantShowsAtStartup': False,"
                      " 'SupportFeedLastCheck': time.time() - 978307200}, open(sys.argv[1], 'wb'))\n"
                      "plistlib.dump([{'tags': ['tips'], 'link': 'https://www.halvenor.com/tips/find-faster',"
                      " 'title': 'Find faster', 'description': 'Type fewer letters.'}],"
                      " open(sys.argv[2], 'wb'), fmt=plistlib.FMT_BINARY)"),
       home.path() + QStringLiteral("/config/orvixvesmor/com.halvenor.vesmor.plist"),
       data + QStringLiteral("/Support.plist")});
  const QString resources = home.path() + QStringLiteral("/resources");
  QDir().mkpath(resources);
  QFile features(resources + QStringLiteral("/WhatsNew.json"));
  ASSERT_TRUE(features.open(QIODevice::WriteOnly));
  features.write(R"([{"symbolName": "star", "title": "Faster searches", "description": "Results sooner."}])");
  features.close();
  extraEnvironment.insert(QStringLiteral("ORVIX_RESOURCES_DIR"), resources);
  extraEnvironment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));  // tests run as root

  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  // Help is the item above History, which is above Quit; its submenu opens
  // on its first item (the help book), then come "What's New in …" and
  // "Tips & Tutorials".
  // A busy machine shows a window late: the menus are walked again only
  // after a generous wait for it.
  const auto openFromHelp = [](int down, const QString& title) {
    QString window;
    for (Attempts attempts; attempts.more() && window.isEmpty();) {
      if (!openTrayMenu({"Up", "Up", "Up", "Right"})) break;
      QProcess::execute(QStringLiteral("xdotool"),
                        QStringList{"key"} + QStringList(down, QStringLiteral("Down")) + QStringList{"Return"});
      orvix::testing::waitUntil([&] { return !(window = visibleWindowNamed(title)).isEmpty(); },
                                std::chrono::milliseconds(10000), kPoll);
    }
    return window;
  };
  EXPECT_FALSE(openFromHelp(1, QStringLiteral("^What.+s New in ORVIXvesmor Nollet$")).isEmpty()) << consoleLog().toStdString();
  ASSERT_FALSE(openFromHelp(2, QStringLiteral("^Tips & Tutorials$")).isEmpty()) << consoleLog().toStdString();

  bool quit = false;
  for (Attempts attempts; attempts.more() && !quit;) {
    if (!openTrayMenu()) break;
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Up", "Return"});
    quit = app.waitForFinished(10000);
  }
  ASSERT_TRUE(quit) << "the menu never showed or never quit";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_FALSE(consoleLog().contains("still not deleted")) << consoleLog().toStdString();
  EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
  tray.kill();
}

// With the built-in assistants off (the default) and no maker's site, the
// Help submenu keeps its welcome item, second after the help book, and it
// shows the welcome slides again on a later start.
TEST_F(AppProcessTest, TheHelpMenusWelcomeItemShowsTheTourAgainWithTheAssistantsOff) {
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  ASSERT_TRUE(visibleWindowNamed(QStringLiteral("^Welcome to ORVIXvesmor Nollet$")).isEmpty())
      << "not a first start: the tour shows only when asked for";
  QString window;
  for (Attempts attempts; attempts.more() && window.isEmpty();) {
    if (!openTrayMenu({"Up", "Up", "Up", "Right"})) break;
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Down", "Return"});
    orvix::testing::waitUntil(
        [&] { return !(window = visibleWindowNamed(QStringLiteral("^Welcome to ORVIXvesmor Nollet$"))).isEmpty(); },
        std::chrono::milliseconds(10000), kPoll);
  }
  EXPECT_FALSE(window.isEmpty()) << consoleLog().toStdString();
  ::kill(pid_t(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(60000));
  EXPECT_EQ(app.exitCode(), 0);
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
  QDir().mkpath(home.path() + QStringLiteral("/config/orvixvesmor"));
  QProcess::execute(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import plistlib, sys\n"
                                    "plistlib.dump({'MakerDomain': 'halvenor.com'}, open(sys.argv[1], 'wb'))"),
                     home.path() + QStringLiteral("/config/orvixvesmor/com.halvenor.vesmor.plist")});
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

// A session bus of the test's own that starts the application when a call
// names it, as the service file the package installs has the desktop's
// session bus do. The application it starts gets the bus's environment:
// the test's private home and folders, and this bus as its session bus.
class ActivatingBusTest : public AppProcessTest {
 protected:
  QProcess daemon;
  QString address;

  void SetUp() override {
    AppProcessTest::SetUp();
    const QString folder = home.path() + QStringLiteral("/bus");
    QDir().mkpath(folder + QStringLiteral("/services"));
    address = QStringLiteral("unix:path=%1/socket").arg(folder);
    QFile service(folder + QStringLiteral("/services/com.halvenor.VesmorNollet.service"));
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    service.write(QStringLiteral("[D-BUS Service]\nName=com.halvenor.VesmorNollet\nExec=%1\n").arg(kProgram).toUtf8());
    service.close();
    QFile config(folder + QStringLiteral("/bus.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>%1</listen><servicedir>%2/services</servicedir>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(address, folder)
                     .toUtf8());
    config.close();
    extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    daemon.setProcessEnvironment(environment());
    // The bus and what it starts write into a file, never into a pipe that
    // nobody reads.
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    daemon.setStandardOutputFile(folder + QStringLiteral("/bus.log"));
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork")});
    ASSERT_TRUE(daemon.waitForStarted(60000));
    ASSERT_TRUE(orvix::testing::waitUntil([&] { return QFile::exists(folder + QStringLiteral("/socket")); }))
        << "the bus never started";
  }

  void TearDown() override {
    if (const qint64 pid = applicationPid()) ::kill(pid_t(pid), SIGKILL);
    AppProcessTest::TearDown();
    daemon.kill();
    daemon.waitForFinished(5000);
  }

  // The process that owns the application's name on this bus (0: none).
  qint64 applicationPid() {
    QProcess ask;
    ask.setProcessEnvironment(environment());
    ask.start(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                             "string:com.halvenor.VesmorNollet"});
    ask.waitForFinished(60000);
    const QString reply = QString::fromLatin1(ask.readAllStandardOutput());
    return reply.contains(QStringLiteral("uint32")) ? reply.section(QStringLiteral("uint32"), 1).trimmed().toLongLong() : 0;
  }

  static bool processGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
  }

  QString history() const {
    QFile f(data + QStringLiteral("/History.plist"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  // Ten rounds of: nothing runs; the command line's call starts the
  // application through the bus and is answered true once carried out; the
  // history has the search or see-also (which only a search or see-also on
  // the loaded index records) and the panel shows; the application quits.
  // With a tray, the panel hangs under the icon the new application docks
  // there. The icon docks a moment after it shows, on a busy machine after
  // the panel opened: every other round the tray is stopped until the
  // panel shows, so that it docks the icon only then.
  void startByCallsInRounds(const QStringList& arguments, const QString& recorded, bool withTray = false) {
    const orvix::app::testing::CopyrightIndex built =
        orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
    ASSERT_TRUE(built.ok);
    QProcess* tray = nullptr;
    if (withTray) {
      tray = &start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
      // A busy machine starts it late.
      ASSERT_TRUE(waitForTray(std::chrono::minutes(3))) << "the tray never showed";
    }
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(applicationPid(), 0) << "the application runs before the call";
      QFile::remove(data + QStringLiteral("/History.plist"));
      QStringList call = arguments;
      call.last().replace(QStringLiteral("%package"), built.firstPackage);
      const bool lateDock = tray && round % 2 == 1;
      if (lateDock) {
        ASSERT_EQ(::kill(pid_t(tray->processId()), SIGSTOP), 0);
      }
      QProcess& cli = start(kProgram, call);
      // The answer comes once the index has loaded.
      ASSERT_TRUE(cli.waitForFinished(150000));
      EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString() << consoleLog().toStdString();
      const QString expected = QString(recorded).replace(QStringLiteral("%package"), built.firstPackage);
      EXPECT_TRUE(orvix::testing::waitUntil([&] { return history().contains(expected); }, orvix::testing::kWaitDeadline,
                                            kPoll))
          << history().toStdString() << consoleLog().toStdString();
      EXPECT_TRUE(waitForPanel(true, orvix::testing::kWaitDeadline));
      if (lateDock) {
        ASSERT_EQ(::kill(pid_t(tray->processId()), SIGCONT), 0);
      }
      if (withTray) {
        // Under the icon at the tray's right end: three quarters of the
        // 360-point panel left of the icon's middle, kept on the screen.
        QString place = visiblePanelGeometry();
        const bool underIcon = orvix::testing::waitUntil(
            [&] {
              place = visiblePanelGeometry();
              const QStringList g = place.split(u' ');
              return g.size() == 4 && g[0].toInt() == 1280 - 360 && std::abs(g[1].toInt() - 24) <= 2;
            },
            std::chrono::seconds(60), kPoll);  // a busy tray docks the icon late
        EXPECT_TRUE(underIcon) << "the panel is at " << place.toStdString() << " (x y width height)";
      }
      const qint64 pid = applicationPid();
      ASSERT_NE(pid, 0);
      ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
      // Gone for good (a zombie counts), so nothing it writes at its end
      // reaches the next round's history.
      ASSERT_TRUE(orvix::testing::waitUntil([&] { return applicationPid() == 0 && processGone(pid); },
                                            std::chrono::milliseconds(60000), kPoll))
          << "the application did not end";
      QFile::remove(data + QStringLiteral("/Logs/Console.log"));
    }
  }
};

TEST_F(ActivatingBusTest, ALookUpThatStartsTheApplicationShowsItsResults) {
  startByCallsInRounds({QStringLiteral("--look-up"), QStringLiteral("copyright")}, QStringLiteral("copyright"));
}

// The look-up's rounds run without a tray, the see-also's with one.
TEST_F(ActivatingBusTest, ASeeAlsoThatStartsTheApplicationShowsItsResultsUnderTheTrayIcon) {
  startByCallsInRounds({QStringLiteral("--see-also"), QStringLiteral("/usr/share/doc/%package/copyright")},
                       QStringLiteral("/usr/share/doc/%package/copyright"), true);
}

// A see-also item that can only be a file, naming none, is refused by the
// command line with a message and status 1; the application is not started
// for it. A relative name that exists is still looked up as its file.
TEST_F(ActivatingBusTest, ASeeAlsoOfAMissingFileSaysSoWithStatusOne) {
  for (const QString& item : {QStringLiteral("/nonexistent/ferry.txt"), QStringLiteral("./no-such-notes.txt"),
                              QStringLiteral("file:///nonexistent/ferry%20notes.txt")}) {
    SCOPED_TRACE(item.toStdString());
    QProcess& cli = start(kProgram, {QStringLiteral("--see-also"), item});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 1);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    const QString name = item.section(u'/', -1).replace(QStringLiteral("%20"), QStringLiteral(" "));
    EXPECT_TRUE(err.startsWith(QStringLiteral("ERROR: There is no file or folder \"")) && err.contains(name))
        << err.toStdString();
    EXPECT_TRUE(cli.readAllStandardOutput().isEmpty());
    EXPECT_EQ(applicationPid(), 0) << "the application was started for it";
  }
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

// Without a tray the panel opens at the pointer. With the pointer 240
// pixels above the screen's bottom edge ((300, 560) on an 800-pixel-high
// screen) the panel, grown to show its results, lies inside the screen.
TEST_F(AppProcessTest, APanelOpenedAtThePointerStaysOnTheScreen) {
  QProcess display;
  display.start(QStringLiteral("xdotool"), {"getdisplaygeometry"});
  ASSERT_TRUE(display.waitForFinished(60000));
  const QStringList size = QString::fromLatin1(display.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
  ASSERT_EQ(size.size(), 2);
  const int screenHeight = size[1].trimmed().toInt();
  ASSERT_GT(screenHeight, 400);
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages)));
  QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "300", QString::number(screenHeight - 240)});
  QProcess& call = start(kProgram, {"--look-up", "copyright"});
  ASSERT_TRUE(call.waitForFinished(150000));
  EXPECT_EQ(call.exitCode(), 0) << call.readAllStandardError().toStdString();
  ASSERT_TRUE(waitForPanel(true, orvix::testing::kWaitDeadline));
  // The panel grows as its rows come: wait until it is taller than the room
  // below the pointer and has kept its size for a moment.
  QString place, before;
  const bool settled = orvix::testing::waitUntil(
      [&] {
        before = place;
        place = visiblePanelGeometry();
        return place == before && place.section(u' ', 3).toInt() > 240;
      },
      orvix::testing::kWaitDeadline, std::chrono::milliseconds(500));
  EXPECT_TRUE(settled) << "the panel never showed its rows: " << place.toStdString();
  const QStringList g = place.split(u' ');
  ASSERT_EQ(g.size(), 4) << place.toStdString();
  EXPECT_GE(g[1].toInt(), 0) << place.toStdString();
  EXPECT_LE(g[1].toInt() + g[3].toInt(), screenHeight) << "the panel (x y width height) " << place.toStdString()
                                                         << " goes past the bottom of a screen " << screenHeight
                                                         << " high";
  ::kill(pid_t(app.processId()), SIGTERM);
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

// A session without a tray (GNOME Shell without its AppIndicator extension
// shows none) gets no icon: the program says once per user how to switch
// the extension on and bind a key to the program, as a desktop notification
// (a stand-in notification server records it), else in a window of its own.
// A session with a tray (trayer's X11 tray) hears nothing.
class TrayNoticeTest : public AppProcessTest {
 protected:
  QString notifications = home.path() + QStringLiteral("/notifications.log");

  void startNotificationServer() {
    start(QStringLiteral("/usr/bin/python3"),
          {"-m", "dbusmock", "--template", "notification_daemon", "--logfile", notifications});
    ASSERT_TRUE(orvix::testing::waitUntil([] {
      return QDBusConnection::sessionBus()
          .interface()
          ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
          .value();
    })) << "the stand-in notification server did not start";
  }
  int notifyCalls() const {
    QFile f(notifications);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count(" Notify ")) : 0;
  }
  QString notified() const {
    QFile f(notifications);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // The program runs until its tray check has said what it found.
  void runUntilChecked(const QString& line) {
    QProcess& app = start(kProgram);
    ASSERT_TRUE(waitForLog(line)) << consoleLog().toStdString();
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60000));
  }
};

TEST_F(TrayNoticeTest, WithoutATrayANotificationSaysOnceHowToGetOne) {
  startNotificationServer();
  ASSERT_FALSE(HasFatalFailure());
  runUntilChecked(QStringLiteral("No tray shows the icon: the user is told how to get one"));
  EXPECT_EQ(notifyCalls(), 1);
  for (const char* words : {"gnome-shell-extension-appindicator", "gnome-extensions enable ubuntu-appindicators@ubuntu.com",
                            "Custom Shortcuts", "orvixvesmornollet"})
    EXPECT_TRUE(notified().contains(QLatin1String(words))) << words << "\n" << notified().toStdString();
  EXPECT_TRUE(storedDefaults().value("NoTrayNoticeShown").toBool());

  // The next start remembers it.
  runUntilChecked(QStringLiteral("No tray shows the icon (the user was told how to get one before)"));
  EXPECT_EQ(notifyCalls(), 1) << notified().toStdString();
}

TEST_F(TrayNoticeTest, WithoutANotificationServerTheNoticeIsAWindow) {
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("No tray shows the icon: the user is told how to get one"))) << consoleLog().toStdString();
  ASSERT_TRUE(orvix::testing::waitUntil(
      [] {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "has no tray to show its icon in"});
        search.waitForFinished(5000);
        return !search.readAllStandardOutput().trimmed().isEmpty();
      },
      orvix::testing::kWaitDeadline, kPoll))
      << "no window told of the missing tray";
  EXPECT_TRUE(storedDefaults().value("NoTrayNoticeShown").toBool());
  app.terminate();
  EXPECT_TRUE(app.waitForFinished(60000));
}

TEST_F(TrayNoticeTest, WithAnX11TrayNothingIsSaid) {
  startNotificationServer();
  ASSERT_FALSE(HasFatalFailure());
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  runUntilChecked(QStringLiteral("A tray shows the icon."));
  EXPECT_EQ(notifyCalls(), 0) << notified().toStdString();
  EXPECT_FALSE(storedDefaults().contains("NoTrayNoticeShown"));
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
