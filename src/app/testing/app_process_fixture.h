// The fixture of the tests that run the real program as a process: private
// XDG folders per test, the program and the robot started and ended, the
// console log, the stored settings, the tray, its menus and the find panel
// as xdotool and xwininfo see them.
#pragma once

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
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/testing/app_test_support.h"
#include "storage/testing/index_test_support.h"
#include "testing/wait_until.h"

// One fixture class for every file of these tests: googletest requires the
// tests of one suite to share the same class, so it lives in a named namespace.
namespace orvix::app_process {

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
  std::unique_ptr<QProcess> ownScreen;  // the test's own X server, if any
  QByteArray outerDisplay;              // the session's display meanwhile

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
    if (ownScreen) {
      // Ended last, and asked to end: the server removes its lock and socket.
      ownScreen->terminate();
      if (!ownScreen->waitForFinished(10000)) {
        ownScreen->kill();
        ownScreen->waitForFinished(5000);
      }
    }
    if (!outerDisplay.isNull()) qputenv("DISPLAY", outerDisplay);
  }

  // A virtual screen of the given size for this test alone (a private
  // Xvfb, ended after the test's other processes): the programs and tools
  // the test starts from then on show on it.
  bool useScreenOfItsOwn(int width, int height) {
    if (ownScreen) return false;
    ownScreen = std::make_unique<QProcess>();
    QProcess& server = *ownScreen;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0",
                                          QStringLiteral("%1x%2x24").arg(width).arg(height), "-nolisten", "tcp",
                                          "-noreset"});
    if (!server.waitForStarted(60000)) return false;
    QByteArray number;
    // The server writes its display number once it takes connections.
    if (!orvix::testing::waitUntil(
            [&] {
              server.waitForReadyRead(100);
              number += server.readAllStandardOutput();
              return number.contains('\n') || server.state() == QProcess::NotRunning;
            },
            orvix::testing::kWaitDeadline, kPoll) ||
        !number.contains('\n'))
      return false;
    outerDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":" + number.trimmed());
    return true;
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

  // Stores the application's preferences before its launch, given as a
  // Python dictionary ("{'DropMode': False}").
  void storePreferences(const QString& dictionary) {
    QDir().mkpath(home.path() + QStringLiteral("/config/orvixvesmor"));
    QProcess::execute(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral("import plistlib, sys\nplistlib.dump(%1, open(sys.argv[1], 'wb'))").arg(dictionary),
                       home.path() + QStringLiteral("/config/orvixvesmor/com.halvenor.vesmor.plist")});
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
  // ended, and its error output. Without an event loop a QProcess learns
  // of its child's end only when asked to wait for it.
  static std::string trayReport(QProcess& tray) {
    const bool ended = tray.waitForFinished(0) || tray.state() == QProcess::NotRunning;
    return (ended ? "trayer ended (status " + std::to_string(tray.exitCode()) + "); " : std::string("trayer still runs; ")) +
           tray.readAllStandardError().toStdString();
  }
  // On a busy machine trayer can take well over the usual wait to map its
  // window; the wait ends as soon as it shows.
  // Each look waits for xdotool to answer: under heavy load its start alone
  // can take longer than a few seconds, and a look cut short sees nothing.
  static bool waitForTray(std::chrono::milliseconds deadline = std::chrono::minutes(5)) {
    return orvix::testing::waitUntil(
        [] {
          QProcess search;
          search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--class", "trayer"});
          search.waitForFinished(60000);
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
inline QList<PopupWindow> visiblePopupWindows() {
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
inline bool isTrayIcon(const PopupWindow& w) {
  return w.width <= kTrayHeight && w.x >= 1280 - kTrayHeight && w.y < kTrayHeight;
}

inline bool trayIconDocked() {
  const QList<PopupWindow> windows = visiblePopupWindows();
  return std::any_of(windows.begin(), windows.end(), isTrayIcon);
}

// How many of the tray icon's menus show: its context menu and the open
// submenus.
inline qsizetype openTrayMenus() {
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

inline bool waitForTrayMenus(qsizetype count, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
  return orvix::testing::waitUntil([&] { return openTrayMenus() == count; }, deadline, kPoll);
}

// Closes the open menus, one Escape each (an Escape with none open would
// reach another window).
inline bool closeTrayMenus() {
  for (qsizetype open = openTrayMenus(); open > 0; --open)
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"});
  return waitForTrayMenus(0);
}

// Opens the docked icon's context menu, then, when `toSubmenu` is given,
// the submenu that those keys lead to. Each key waits for the menu it goes
// to; a click or key lost on a busy machine is given again from a closed
// menu until the wait deadline has passed.
inline bool openTrayMenu(const QStringList& toSubmenu = {}) {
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

// Quits the application with its tray icon's menu (the last item). A key
// that a busy machine lost (no quit logged a while later) is given again
// from a closed menu; once the quit is logged the application may take its
// time to end. True when `quitLogged` holds within `deadline`.
inline bool quitFromTheTrayMenu(const std::function<bool()>& quitLogged, std::chrono::milliseconds deadline) {
  for (Attempts attempts; attempts.more() && !quitLogged();) {
    if (!openTrayMenu()) break;
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Up", "Return"});
    orvix::testing::waitUntil(quitLogged, std::chrono::seconds(10), kPoll);
  }
  return orvix::testing::waitUntil(quitLogged, deadline, kPoll);
}

// The visible find panel's window ("x y w h" in X coordinates), or empty.
inline QString visiblePanelGeometry() {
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

inline bool waitForPanel(bool visible, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
  return orvix::testing::waitUntil([&] { return visiblePanelGeometry().isEmpty() != visible; }, deadline,
                                   std::chrono::milliseconds(50));
}

// The visible find panel's frame, or a null rectangle.
inline QRect visiblePanelFrame() {
  const QStringList g = visiblePanelGeometry().split(u' ');
  return g.size() == 4 ? QRect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt()) : QRect();
}

// Waits until the panel stands still: the same place twice, half a second
// apart. `place` is where it was last seen.
inline bool waitForPanelToSettle(QRect& place, std::chrono::milliseconds deadline) {
  QRect before;
  place = visiblePanelFrame();
  return orvix::testing::waitUntil(
      [&] {
        before = place;
        place = visiblePanelFrame();
        return place == before && !place.isNull();
      },
      deadline, std::chrono::milliseconds(500));
}

// Clicks the tray icon at `icon` until the panel shows.
inline bool openPanelFromTheIcon(QPoint icon, std::chrono::milliseconds deadline) {
  QElapsedTimer docking;
  docking.start();
  while (docking.elapsed() < deadline.count()) {
    QProcess::execute(QStringLiteral("xdotool"), {"mousemove", QString::number(icon.x()), QString::number(icon.y()),
                                                  "click", "1"});
    if (waitForPanel(true, std::chrono::milliseconds(1500))) return true;
  }
  return false;
}

// Presses the first button at `from`, moves to `to` in two steps 0.2 s
// apart (a quick drag) and lets go there.
inline bool dragQuickly(QPoint from, QPoint to) {
  const auto number = [](int n) { return QString::number(n); };
  const QPoint mid = (from + to) / 2;
  return QProcess::execute(QStringLiteral("xdotool"),
                           {"mousemove", number(from.x()), number(from.y()), "sleep", "0.3", "mousedown", "1",
                            "sleep", "0.2", "mousemove", number(mid.x()), number(mid.y()), "sleep", "0.2",
                            "mousemove", number(to.x()), number(to.y()), "sleep", "0.5", "mouseup", "1"}) == 0;
}

inline std::string describePanel(const QRect& r, const QRect& screen) {
  return QStringLiteral("the panel at %1,%2 %3 x %4 on a %5 x %6 screen")
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height())
      .arg(screen.width())
      .arg(screen.height())
      .toStdString();
}

// The visible window whose title matches the pattern, as its X id, or empty.
inline QString visibleWindowNamed(const QString& pattern) {
  QProcess search;
  search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", pattern});
  search.waitForFinished(60000);
  return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
}

}  // namespace orvix::app_process
