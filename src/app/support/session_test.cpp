// On a virtual display and a private session bus (scripts/gui-session).
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/support/launch_panel.h"
#include "app/support/user_notifications.h"

namespace orvix::app {
namespace {

TEST(Session, TheAboutPanelClosesOnAKeyPress) {
  OrvixAboutPanel* panel = OrvixAboutPanel::loadNibNamed(QImage());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(OrvixAboutPanel::loadNibNamed(QImage()), panel);  // the same panel while open
  EXPECT_TRUE(panel->versionString().startsWith(QLatin1String("Version ")));
  panel->show();
  // The window has to be on the display before xdotool can give it the focus by its id.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
  const QString window = QString::number(panel->winId());
  // xdotool sends the key through the display server, so the test covers focus and Qt's event
  // delivery and not just the handler. Only the key command's result is checked.
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("a")}), 0);
  // qWaitFor() runs the event loop, which carries out the deletion posted by close() and so
  // empties the shared pointer.
  EXPECT_TRUE(QTest::qWaitFor([] { return OrvixAboutPanel::sharedInstance() == nullptr; }, 60000));
}

TEST(Session, NotificationsReachTheNotificationService) {
  UserNotificationCenter center;
  EXPECT_FALSE(center.notifyWithTitle(QString(), QStringLiteral("no title")));
  // No service on the bus yet.
  EXPECT_FALSE(center.notifyWithTitle(QStringLiteral("Nobody listens")));

  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("calls.log"));
  QProcess mock;
  mock.setProcessChannelMode(QProcess::ForwardedChannels);
  mock.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                                         QStringLiteral("notification_daemon"), QStringLiteral("-l"), log});
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  ASSERT_NE(bus, nullptr);
  // The mock takes its bus name some time after the process starts, and a notification sent before
  // that would fail as the one above did.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return bus->isServiceRegistered(QString::fromLatin1(UserNotificationCenter::Service)).value(); }, 60000));
  EXPECT_TRUE(center.notifyWithTitle(QStringLiteral("Index updated"), QStringLiteral("Documents"),
                                     QStringLiteral("12 new items"), QImage(8, 8, QImage::Format_RGB32),
                                     QStringLiteral("Show")));
  QByteArray calls;
  (void)QTest::qWaitFor(
      [&] {
        // The log is opened afresh on each round because the mock is still writing it; a file that
        // is not there yet counts as empty.
        QFile file(log);
        calls = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return calls.contains("Notify");
      },
      60000);
  mock.terminate();
  // Waits for the end so that the QProcess is not destroyed with its program still running.
  mock.waitForFinished(60000);
  EXPECT_TRUE(calls.contains("Notify")) << calls.constData();
  EXPECT_TRUE(calls.contains("Index updated"));
  EXPECT_TRUE(calls.contains("12 new items"));
}

}  // namespace
}  // namespace orvix::app
