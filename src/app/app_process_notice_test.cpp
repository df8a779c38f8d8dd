// The real program without a tray: the notice that says how to get one, as
// a desktop notification or a window of its own.
#include "app/testing/app_process_fixture.h"

namespace {

using namespace orvix::app_process;

const QString kNoticeTitle = QStringLiteral("has no tray to show its icon in");

// A session without a tray (GNOME Shell without its AppIndicator extension
// shows none) gets no icon: the program says once per user how to get a
// tray on the desktop in use and how to bind a key to the program, as a
// short desktop notification whose action opens the steps in a window (a
// stand-in notification server records it), else in that window directly.
// A session with a tray (trayer's X11 tray) hears nothing.
class TrayNoticeTest : public AppProcessTest {
 protected:
  QString notifications = home.path() + QStringLiteral("/notifications.log");

  // A stand-in notification server; `capabilities` as a server lists them.
  void startNotificationServer(const QString& capabilities = QStringLiteral("body actions")) {
    start(QStringLiteral("/usr/bin/python3"),
          {"-m", "dbusmock", "--template", "notification_daemon", "--logfile", notifications, "--parameters",
           QStringLiteral("{\"capabilities\": \"%1\"}").arg(capabilities)});
    ASSERT_TRUE(orvix::testing::waitUntil([] {
      return QDBusConnection::sessionBus()
          .interface()
          ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
          .value();
    })) << "the stand-in notification server did not start";
  }
  int notifyCalls() const { return int(notified().count(QLatin1String(" Notify "))); }
  QString notified() const {
    QFile f(notifications);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // The last notification's summary, body and actions as the server got them.
  struct Notification {
    QString summary, body, actions;
  };
  Notification lastNotification() const {
    static const QRegularExpression notify(
        QStringLiteral(" Notify \"[^\"]*\" \\d+ \"[^\"]*\" \"([^\"]*)\" \"([^\"]*)\" \\[([^\\]]*)\\]"));
    Notification last;
    for (auto it = notify.globalMatch(notified()); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      last = {m.captured(1), m.captured(2), m.captured(3)};
    }
    return last;
  }
  bool noticeSettingStored() const {
    return orvix::testing::waitUntil([&] { return storedDefaults().value("NoTrayNoticeShown").toBool(); },
                                     orvix::testing::kWaitDeadline, std::chrono::milliseconds(200));
  }
  // The program runs until its tray check has said what it found.
  void runUntilChecked(const QString& line) {
    QProcess& app = start(kProgram);
    ASSERT_TRUE(waitForLog(line)) << consoleLog().toStdString();
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60000));
  }
};

// The notice's window ("x y w h" in X coordinates).
QRect windowGeometry(const QString& id) {
  QProcess geometry;
  geometry.start(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", id});
  geometry.waitForFinished(60000);
  QMap<QString, int> v;
  for (const QString& line : QString::fromLatin1(geometry.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
    v.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
  return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
}
QRect panelRect() {
  const QStringList g = visiblePanelGeometry().split(u' ');
  return g.size() == 4 ? QRect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt()) : QRect();
}

// The text of the window's steps, as the user copies it (a click into it,
// Control-A, Control-C) and another program pastes it.
QString copiedText(const QString& window) {
  const QRect frame = windowGeometry(window);
  QProcess::execute(QStringLiteral("xdotool"), {"mousemove", QString::number(frame.x() + 30),
                                                QString::number(frame.y() + 30), "click", "1"});
  QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+a", "ctrl+c"});
  QProcess paste;
  paste.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
  paste.waitForFinished(10000);
  return QString::fromUtf8(paste.readAllStandardOutput());
}

TEST_F(TrayNoticeTest, WithoutATrayAShortNotificationNamesTheDesktopsTrayAndOpensTheSteps) {
  startNotificationServer();
  ASSERT_FALSE(HasFatalFailure());
  // Each desktop is told of its own tray, in a notification that a small
  // bubble shows whole (dunst's default: a few lines of a 300-pixel box).
  const struct {
    const char* desktop;
    const char* words;
  } desktops[] = {{"XFCE", "Status Tray"}, {"KDE", "System Tray"}, {"openbox", "trayer"}, {"", "trayer"},
                  {"ubuntu:GNOME", "AppIndicator extension"}};
  const QString settings = home.path() + QStringLiteral("/config/orvixvesmor/com.halvenor.vesmor.plist");
  for (const auto& c : desktops) {
    SCOPED_TRACE(c.desktop);
    QFile::remove(settings);
    extraEnvironment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromLatin1(c.desktop));
    const int before = notifyCalls();
    QProcess& app = start(kProgram);
    ASSERT_TRUE(orvix::testing::waitUntil([&] { return notifyCalls() > before; }, orvix::testing::kWaitDeadline, kPoll))
        << consoleLog().toStdString();
    ASSERT_TRUE(noticeSettingStored());
    const Notification n = lastNotification();
    EXPECT_TRUE(n.body.contains(QLatin1String(c.words))) << n.body.toStdString();
    EXPECT_LE(n.summary.size(), 40) << n.summary.toStdString();
    EXPECT_LE(n.body.size(), 100) << n.body.toStdString();
    EXPECT_TRUE(n.actions.startsWith(QLatin1String("\"default\""))) << n.actions.toStdString();
    EXPECT_EQ(notifyCalls(), before + 1);
    if (QLatin1String(c.desktop) != QLatin1String("ubuntu:GNOME")) {
      app.terminate();
      ASSERT_TRUE(app.waitForFinished(60000));
      ASSERT_TRUE(waitUntilBusNameIsFree());
      continue;
    }
    // Opening the notification opens the steps.
    EXPECT_TRUE(visibleWindowNamed(kNoticeTitle).isEmpty()) << "a window beside the notification";
    ASSERT_EQ(QProcess::execute(QStringLiteral("gdbus"),
                                {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                                 "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
                                 "org.freedesktop.Notifications", "ActionInvoked", "us",
                                 QStringLiteral("[<uint32 %1>, <'default'>]").arg(notifyCalls())}),
              0);
    QString window;
    ASSERT_TRUE(orvix::testing::waitUntil([&] { return !(window = visibleWindowNamed(kNoticeTitle)).isEmpty(); },
                                          orvix::testing::kWaitDeadline, kPoll))
        << "the notification's action opened no window";
    QString steps;
    // A key the busy machine lost is given again.
    orvix::testing::waitUntil([&] { return (steps = copiedText(window)).contains(QLatin1String("orvixvesmornollet")); },
                              std::chrono::seconds(20), std::chrono::milliseconds(200));
    for (const char* words : {"sudo apt install gnome-shell-extension-appindicator",
                              "gnome-extensions enable ubuntu-appindicators@ubuntu.com", "Custom Shortcuts",
                              "orvixvesmornollet"})
      EXPECT_TRUE(steps.contains(QLatin1String(words))) << words << "\n" << steps.toStdString();
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60000));
  }

  // The next start remembers it.
  runUntilChecked(QStringLiteral("No tray shows the icon (the user was told how to get one before)"));
  EXPECT_EQ(notifyCalls(), int(std::size(desktops))) << notified().toStdString();
}

// Without a notification server, or with one that offers no actions to
// open the steps with, the steps show in a window. The window blocks
// nothing: the find panel that a second start opens takes keys beside it,
// and the notice moves out from under the panel.
TEST_F(TrayNoticeTest, WithoutANotificationServerTheNoticeIsAWindow) {
  for (const bool server : {false, true}) {
    SCOPED_TRACE(server ? "a server without actions" : "no server");
    QFile::remove(home.path() + QStringLiteral("/config/orvixvesmor/com.halvenor.vesmor.plist"));
    if (server) {
      startNotificationServer(QStringLiteral("body"));
      ASSERT_FALSE(HasFatalFailure());
    }
    QProcess& app = start(kProgram);
    QString notice;
    ASSERT_TRUE(orvix::testing::waitUntil([&] { return !(notice = visibleWindowNamed(kNoticeTitle)).isEmpty(); },
                                          orvix::testing::kWaitDeadline, kPoll))
        << "no window told of the missing tray\n" << consoleLog().toStdString();
    // The setting is written once the window is on the screen.
    EXPECT_TRUE(noticeSettingStored()) << consoleLog().toStdString();
    EXPECT_TRUE(consoleLog().contains("No tray shows the icon: the user is told how to get one (a window)."))
        << consoleLog().toStdString();
    EXPECT_EQ(notifyCalls(), 0);

    QProcess& again = start(kProgram);
    EXPECT_TRUE(again.waitForFinished(60000));
    ASSERT_TRUE(waitForPanel(true, orvix::testing::kWaitDeadline)) << consoleLog().toStdString();
    EXPECT_TRUE(orvix::testing::waitUntil([&] { return !windowGeometry(notice).intersects(panelRect()); },
                                          std::chrono::seconds(20), std::chrono::milliseconds(100)))
        << "the panel covers the notice: notice " << windowGeometry(notice).x() << "," << windowGeometry(notice).y()
        << " " << windowGeometry(notice).width() << "x" << windowGeometry(notice).height() << ", panel "
        << visiblePanelGeometry().toStdString();
    // A click into the panel and Escape reach it: it closes; the notice stays.
    const QRect panel = panelRect();
    QProcess::execute(QStringLiteral("xdotool"), {"mousemove", QString::number(panel.center().x()),
                                                  QString::number(panel.center().y()), "click", "1"});
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"});
    EXPECT_TRUE(waitForPanel(false, orvix::testing::kWaitDeadline)) << "the panel took no key beside the notice";
    EXPECT_FALSE(visibleWindowNamed(kNoticeTitle).isEmpty());
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(60000));
    ASSERT_TRUE(waitUntilBusNameIsFree());
  }
}

// dunst, Debian's notification daemon, closes a bubble on a left click
// (NotificationClosed, reason 2: dismissed by the user) instead of opening
// it, and the notice is not given again. Its words name where the steps
// stay: the command they give shows the steps of the desktop they name,
// from the manual page the package installs.
TEST_F(TrayNoticeTest, ABubbleClosedByAClickLeavesTheStepsWhereItsWordsSay) {
  startNotificationServer();
  ASSERT_FALSE(HasFatalFailure());
  // The manual page where the package puts it.
  const QString manuals = home.path() + QStringLiteral("/man");
  QDir().mkpath(manuals + QStringLiteral("/man1"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ORVIX_MANUAL_PAGE), manuals + QStringLiteral("/man1/orvixvesmornollet.1.gz")));
  const struct {
    const char* desktop;
    std::vector<const char*> steps;
  } desktops[] = {
      {"ubuntu:GNOME",
       {"sudo apt install gnome-shell-extension-appindicator", "gnome-extensions enable ubuntu-appindicators@ubuntu.com",
        "Custom Shortcuts"}},
      {"XFCE", {"Status Tray Plugin", "Add New Items", "Application Shortcuts"}},
      {"KDE", {"System Tray widget", "Add Widgets", "System Settings"}},
      {"", {"sudo apt install trayer", "trayer --edge top --align right --widthtype request &",
            "~/.config/autostart/trayer.desktop", "Exec=trayer --edge top", "~/.config/openbox/autostart"}},
  };
  const QString settings = home.path() + QStringLiteral("/config/orvixvesmor/com.halvenor.vesmor.plist");
  for (const auto& c : desktops) {
    SCOPED_TRACE(c.desktop);
    QFile::remove(settings);
    extraEnvironment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromLatin1(c.desktop));
    const int before = notifyCalls();
    QProcess& app = start(kProgram);
    ASSERT_TRUE(orvix::testing::waitUntil([&] { return notifyCalls() > before; }, orvix::testing::kWaitDeadline, kPoll))
        << consoleLog().toStdString();
    ASSERT_TRUE(noticeSettingStored());
    const Notification n = lastNotification();
    // A left click in dunst: the bubble closes, dismissed by the user.
    ASSERT_EQ(QProcess::execute(QStringLiteral("gdbus"),
                                {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                                 "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
                                 "org.freedesktop.Notifications", "NotificationClosed", "uu",
                                 QStringLiteral("[<uint32 %1>, <uint32 2>]").arg(notifyCalls())}),
              0);
    // The words give a command that shows the steps.
    static const QRegularExpression command(QStringLiteral("\\brun (man [a-z]+)$"));
    const QRegularExpressionMatch words = command.match(n.body);
    ASSERT_TRUE(words.hasMatch()) << "the notice names no place for the steps: " << n.body.toStdString();
    QProcess man;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("MANPATH"), manuals);
    env.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
    env.insert(QStringLiteral("MANOPT"), QStringLiteral("--nh --nj"));  // words kept whole for the check
    man.setProcessEnvironment(env);
    const QStringList parts = words.captured(1).split(u' ');
    man.start(parts.first(), parts.mid(1));
    ASSERT_TRUE(man.waitForFinished(60000));
    EXPECT_EQ(man.exitCode(), 0) << man.readAllStandardError().toStdString();
    const QString shown = QString::fromUtf8(man.readAllStandardOutput()).simplified();
    for (const char* step : c.steps)
      EXPECT_TRUE(shown.contains(QLatin1String(step))) << step << "\n" << shown.toStdString();
    // Closing the bubble opened nothing, and the program runs on.
    EXPECT_TRUE(visibleWindowNamed(kNoticeTitle).isEmpty()) << "a dismissed notice opened its window";
    EXPECT_FALSE(app.waitForFinished(0)) << "the program ended";
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60000));
    ASSERT_TRUE(waitUntilBusNameIsFree());
  }
}

// The window's steps for a desktop without a tray (a window manager alone)
// work as written on Debian: the autostart entry they give is a valid
// desktop entry (run by Openbox once python3-xdg is installed, which they
// say how to install, else replaced by a line they give for Openbox's own
// autostart file), and its command gives the session a tray in which the
// program, started again, shows its icon. The window's last line keeps the
// manual page's command whole: the last line as the window wraps it (the
// keyboard's selection from the end to the line's start) holds all of it.
TEST_F(TrayNoticeTest, TheStepsForADesktopWithoutATrayWorkAndKeepTheirCommandsWhole) {
  extraEnvironment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
  QProcess& app = start(kProgram);
  QString window;
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return !(window = visibleWindowNamed(kNoticeTitle)).isEmpty(); },
                                        orvix::testing::kWaitDeadline, kPoll))
      << "no window told of the missing tray\n" << consoleLog().toStdString();
  QString steps;
  orvix::testing::waitUntil([&] { return (steps = copiedText(window)).contains(QLatin1String("Exec=")); },
                            std::chrono::seconds(20), std::chrono::milliseconds(200));
  ASSERT_TRUE(steps.contains(QLatin1String("sudo apt install trayer\n"))) << steps.toStdString();

  // The last line as shown: Control-End, Shift-Home, Control-C.
  QString lastLine;
  orvix::testing::waitUntil(
      [&] {
        QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+End", "shift+Home", "ctrl+c"});
        QProcess paste;
        paste.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
        paste.waitForFinished(10000);
        lastLine = QString::fromUtf8(paste.readAllStandardOutput());
        return !lastLine.isEmpty() && !lastLine.contains(u'\n') && steps.endsWith(lastLine);
      },
      std::chrono::seconds(20), std::chrono::milliseconds(200));
  EXPECT_TRUE(lastLine.contains(QLatin1String("man orvixvesmornollet")))
      << "the window's last line: \"" << lastLine.toStdString() << "\"";

  // The autostart entry, as the user puts it in its file.
  static const QRegularExpression entryLines(QStringLiteral("\n *(\\[Desktop Entry\\]\n(?: *\\S+=.*\n?)+)"));
  const QRegularExpressionMatch entryMatch = entryLines.match(steps);
  ASSERT_TRUE(entryMatch.hasMatch()) << steps.toStdString();
  QString entry;
  for (const QString& line : entryMatch.captured(1).split(u'\n', Qt::SkipEmptyParts)) entry += line.trimmed() + u'\n';
  const QString autostart = home.path() + QStringLiteral("/config/autostart");
  QDir().mkpath(autostart);
  QFile file(autostart + QStringLiteral("/trayer.desktop"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(entry.toUtf8());
  file.close();
  QProcess validate;
  validate.start(QStringLiteral("desktop-file-validate"), {file.fileName()});
  ASSERT_TRUE(validate.waitForFinished(60000));
  EXPECT_EQ(validate.exitCode(), 0) << entry.toStdString() << validate.readAllStandardOutput().toStdString();
  // The command to start it at once is the entry's.
  static const QRegularExpression exec(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption);
  const QString command = exec.match(entry).captured(1);
  ASSERT_FALSE(command.isEmpty()) << entry.toStdString();
  EXPECT_TRUE(steps.contains(QStringLiteral("    %1 &\n").arg(command))) << steps.toStdString();
  // Openbox runs no autostart entry without the package python3-xdg, which
  // it neither depends on nor recommends: the steps give its install command
  // and, for a session without it, the line for Openbox's own autostart file,
  // each command whole on a line of its own.
  for (const QString& lines : {QStringLiteral("\n    sudo apt install python3-xdg\n"),
                               QStringLiteral("\n    ~/.config/openbox/autostart\ninstead:\n    %1 &\n").arg(command)})
    EXPECT_TRUE(steps.contains(lines)) << lines.toStdString() << "\nis not in the steps:\n" << steps.toStdString();

  app.terminate();
  ASSERT_TRUE(app.waitForFinished(60000));
  ASSERT_TRUE(waitUntilBusNameIsFree());
  const QStringList words = command.split(u' ', Qt::SkipEmptyParts);
  QProcess& tray = start(words.first(), words.mid(1));
  ASSERT_TRUE(waitForTray()) << "the entry's command gave no tray: " << trayReport(tray);
  runUntilChecked(QStringLiteral("A tray shows the icon."));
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

}  // namespace
