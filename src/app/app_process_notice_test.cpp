// The real program without a tray: the notice that says how to get one, as
// a desktop notification or a window of its own.
#include "app/app_process_fixture.h"

namespace {

using namespace orvix::app_process;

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

}  // namespace
