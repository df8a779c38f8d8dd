// The real program started for a look-up or see-also: one that starts the
// application shows its results, however long the start takes.
#include "app/testing/app_process_fixture.h"

namespace {

using namespace orvix::app_process;

// A session bus of the test's own that knows the application's service
// file, as the desktop's session bus knows the one the package installs.
// Its activation limit (service_start_timeout, 25 s by default, after which
// the bus kills the start) is a millisecond: a start slower than the bus
// allows, as any start on a busy machine can be. The command line starts
// the application itself and waits for it; the application gets the
// command's environment, which is the bus's: the test's private home and
// folders, and this bus as its session bus.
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
                     "<limit name=\"service_start_timeout\">1</limit>"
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

}  // namespace
