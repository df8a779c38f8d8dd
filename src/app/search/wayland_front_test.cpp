// The application in front under a real Wayland compositor: weston runs
// nested on the test's virtual X display (its X11 back end gives it a seat
// with a keyboard, so it activates the windows it maps; the headless back
// end of Debian 12's weston 10 has no seat and activates nothing), and GTK
// applications run on it natively (GDK_BACKEND=wayland). The X server then
// knows nothing of them, as XWayland knows nothing of native windows: the
// front application, its window title, its front item, live see-also's
// focused text and the application used before the current one come over
// the accessibility bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <optional>

#include "app/search/front_item_reader.h"
#include "platform/gui/accessibility_reader.h"
#include "platform/gui/front_window.h"
#include "platform/gui/testing/desktop_test_support.h"
#include "services/workspace/monitors.h"
#include "testing/wait_until.h"

namespace orvix::app {
namespace {

using orvix::testing::waitUntil;
using orvix::testing::waitUntilProcessingEvents;

// Sets an environment variable for the test's own process, and puts the
// old value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const QByteArray& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  ~ScopedEnvironment() {
    if (old_)
      qputenv(name_, *old_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<QByteArray> old_;
};

class WaylandFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the test runs on a virtual display";
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime.isEmpty()) << "the test session has a runtime folder of its own";
    // Asking for its address starts the session's accessibility bus.
    QProcess launcher;
    launcher.start(QStringLiteral("gdbus"),
                   {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                    QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"), QStringLiteral("/org/a11y/bus"),
                    QStringLiteral("--method"), QStringLiteral("org.a11y.Bus.GetAddress")});
    ASSERT_TRUE(launcher.waitForFinished(60000));
    ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();

    // GTK under Wayland asks the desktop portal for its settings; a
    // stand-in that knows nothing keeps the real one (and its document
    // portal, which mounts a file system in the runtime folder) from
    // starting on the test's bus.
    portal_.setStandardOutputFile(QProcess::nullDevice());
    portal_.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                   QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
                   QStringLiteral("org.freedesktop.portal.Settings")});
    ASSERT_TRUE(waitUntil([] {
      return QDBusConnection::sessionBus()
          .interface()
          ->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"))
          .value();
    })) << "the stand-in portal did not start";

    socket_ = QStringLiteral("orvix-wayland-%1").arg(getpid());
    weston_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    weston_.start(QStringLiteral("weston"),
                  {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                   QStringLiteral("--socket=") + socket_, QStringLiteral("--no-config"), QStringLiteral("--idle-time=0"),
                   QStringLiteral("--log=") + runtime + QStringLiteral("/weston.log")});
    ASSERT_TRUE(weston_.waitForStarted(60000));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(runtime + QLatin1Char('/') + socket_); }))
        << "weston made no socket";
  }

  void TearDown() override {
    for (QProcess* process : {&second_, &demo_, &weston_, &portal_}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(60000)) {
        process->kill();
        process->waitForFinished(60000);
      }
    }
  }

  // Starts a GTK program as a native Wayland client of the compositor.
  void startNative(QProcess& process, const QString& program, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("DISPLAY"));  // no way back to X
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForStarted(60000)) << program.toStdString();
  }

  // Waits until the front window is the process's, by the program's rule.
  // The front window once it is one of `pid` (and, where given, has that
  // title: the demo maps its own main window before the one it runs, and the
  // compositor activates each as it comes).
  std::optional<FrontWindow> frontOf(qint64 pid, const QString& title = QString()) {
    std::optional<FrontWindow> front;
    waitUntil(
        [&] {
          front = frontWindow(60000);
          return front && front->processId == pid && (title.isNull() || front->title == title);
        },
        orvix::testing::kWaitDeadline, std::chrono::milliseconds(100));
    return front;
  }

  QString socket_;
  QProcess portal_;
  QProcess weston_;
  QProcess demo_;
  QProcess second_;
};

// The X server's active window is none (a Wayland session's XWayland while
// a native window has the focus), names another process (XWayland still
// naming the X window that had the focus last), or there is no X server at
// all: each time the native application in front is found over the bus,
// with its window title, and a newly mapped native application takes its
// place.
TEST_F(WaylandFrontTest, TheFrontApplicationAndItsTitleComeOverTheAccessibilityBus) {
  startNative(demo_, QStringLiteral("gtk3-demo"), {QStringLiteral("--run=textview")});
  ASSERT_FALSE(HasFatalFailure());
  const qint64 demo = demo_.processId();

  // Before Wayland is named, the X server is asked first: it names the
  // window published as active.
  orvix::testing::TestWindows windows;
  QProcess other;
  other.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(other.waitForStarted(60000));
  windows.setRootWindows("_NET_ACTIVE_WINDOW",
                         {windows.create(static_cast<uint32_t>(other.processId()), "Terminal")});
  {
    const std::optional<FrontWindow> x11 = frontWindow(60000);
    ASSERT_TRUE(x11);
    EXPECT_EQ(x11->processId, other.processId());
    EXPECT_EQ(x11->source, FrontWindow::Source::X11);
  }

  ScopedEnvironment wayland("WAYLAND_DISPLAY", socket_.toUtf8());
  struct Case {
    const char* name;
    bool activeXWindow;
    bool xServer;
  };
  for (const Case& c : {Case{"X server's active window names another process", true, true},
                        Case{"X server without an active window", false, true},
                        Case{"no X server", false, false}}) {
    SCOPED_TRACE(c.name);
    if (!c.activeXWindow) windows.setRootWindows("_NET_ACTIVE_WINDOW", {});
    ScopedEnvironment display("DISPLAY", c.xServer ? qgetenv("DISPLAY") : QByteArray());
    const std::optional<FrontWindow> front = frontOf(demo, QStringLiteral("Multiple Views"));
    ASSERT_TRUE(front) << "no front window";
    EXPECT_EQ(front->processId, demo);
    EXPECT_EQ(front->title, QStringLiteral("Multiple Views"));
    EXPECT_EQ(front->source, FrontWindow::Source::AccessibilityBus);
  }

  // The compositor activates the window it maps next.
  startNative(second_, QStringLiteral("gtk3-widget-factory"), {});
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<FrontWindow> front = frontOf(second_.processId());
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processId, second_.processId());

  other.kill();
  other.waitForFinished(60000);
}

// Through the program's own reader: the front item's helper is the one
// named after the native application and is handed its process, and live
// see-also follows the text selected in its focused text view.
TEST_F(WaylandFrontTest, TheFrontItemAndLiveSeeAlsoFollowTheNativeApplication) {
  ScopedEnvironment wayland("WAYLAND_DISPLAY", socket_.toUtf8());
  startNative(demo_, QStringLiteral("gtk3-demo"), {QStringLiteral("--run=textview")});
  ASSERT_FALSE(HasFatalFailure());
  const qint64 demo = demo_.processId();
  ASSERT_TRUE(frontOf(demo, QStringLiteral("Multiple Views")));

  QTemporaryDir helpers;
  ASSERT_TRUE(helpers.isValid());
  DesktopFrontItemReader reader(helpers.path());
  reader.setTimeoutMs(60000);
  std::shared_ptr<AccessibilityReader> accessibility = reader.accessibilityReader();
  ASSERT_TRUE(accessibility);
  accessibility->setCallTimeoutMs(60000);
  accessibility->setPassTimeoutMs(60000);

  // The front item: a helper named after the application's executable.
  QFile helper(helpers.filePath(QStringLiteral("gtk3-demo")));
  ASSERT_TRUE(helper.open(QIODevice::WriteOnly));
  helper.write("#!/bin/sh\necho \"/tmp/front-of-$1\"\n");
  helper.close();
  helper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  std::optional<FrontItem> item;
  reader.readFrontItem([&](FrontItem answer) { item = answer; });
  ASSERT_TRUE(waitUntilProcessingEvents([&] { return item.has_value(); }));
  EXPECT_TRUE(item->ok);
  EXPECT_EQ(item->value.toString(), QStringLiteral("/tmp/front-of-%1").arg(demo));
  ASSERT_TRUE(helper.remove());

  // Live see-also: sixteen words selected in the focused text view.
  const QString words = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi "
                                       "omicron pi");
  // An application hears of the reader's registration for focus events a
  // moment after the reader made it, and reports none before: a focus given
  // in that moment is given again (by way of the window's other text view)
  // until the reader has heard one.
  const auto selectWords = [&](bool refocus) {
    QProcess driver;
    QStringList arguments{QStringLiteral(ORVIX_SOURCE_DIR "/src/platform/gui/testing/gtk_text_driver.py"),
                          QString::number(demo), QStringLiteral("Multiple Views"), words};
    if (refocus) arguments << QStringLiteral("--refocus");
    driver.start(QStringLiteral("/usr/bin/python3"), arguments);
    // The reader's focus events need this thread's event loop meanwhile.
    EXPECT_TRUE(waitUntilProcessingEvents([&] { return driver.state() == QProcess::NotRunning; }));
    EXPECT_EQ(QString::fromUtf8(driver.readAllStandardOutput()).trimmed(), QStringLiteral("selected ") + words)
        << driver.readAllStandardError().toStdString();
  };
  selectWords(false);
  ASSERT_FALSE(HasFailure());
  QVariant relation;
  int tries = 0;
  ASSERT_TRUE(waitUntilProcessingEvents([&] {
    if (tries++ > 0) selectWords(true);
    std::optional<QVariant> answer;
    reader.readRelation(true, [&](QVariant value) { answer = value; });
    if (!waitUntilProcessingEvents([&] { return answer.has_value(); })) return false;
    relation = *answer;
    return relation.toString() == words;
  })) << relation.toString().toStdString();

  // A reader started after the text view took the focus hears no focus
  // event for it: it finds the focused element in the front window itself.
  DesktopFrontItemReader later(helpers.path());
  later.setTimeoutMs(60000);
  std::shared_ptr<AccessibilityReader> laterAccessibility = later.accessibilityReader();
  ASSERT_TRUE(laterAccessibility);
  laterAccessibility->setCallTimeoutMs(60000);
  laterAccessibility->setPassTimeoutMs(60000);
  QVariant laterRelation;
  ASSERT_TRUE(waitUntilProcessingEvents([&] {
    std::optional<QVariant> answer;
    later.readRelation(true, [&](QVariant value) { answer = value; });
    if (!waitUntilProcessingEvents([&] { return answer.has_value(); })) return false;
    laterRelation = *answer;
    return laterRelation.toString() == words;
  })) << laterRelation.toString().toStdString();
}

// The application used before the current one, in a Wayland session: the
// monitor hears the native windows' activations over the accessibility bus
// (the X server knows nothing of them), and XWayland's "no active window"
// does not count as an application.
TEST_F(WaylandFrontTest, TheLastUsedApplicationFollowsTheAccessibilityBus) {
  ScopedEnvironment wayland("WAYLAND_DISPLAY", socket_.toUtf8());
  services::RunningApplicationsMonitor& monitor = services::RunningApplicationsMonitor::sharedMonitor();
  const auto processOf = [](const std::optional<services::RunningApplication>& application) -> qint64 {
    return application ? application->processIdentifier : 0;
  };

  startNative(demo_, QStringLiteral("gtk3-demo"), {QStringLiteral("--run=textview")});
  ASSERT_FALSE(HasFatalFailure());
  const qint64 demo = demo_.processId();
  // The demo maps its own main window, then the one it runs, and the
  // compositor activates each: the widget factory may start only once the
  // second is in front, or the demo's late activation would follow the
  // factory's and rightly make the demo current again.
  ASSERT_TRUE(frontOf(demo, QStringLiteral("Multiple Views"))) << "the demo's window never came in front";
  ASSERT_TRUE(waitUntilProcessingEvents([&] { return processOf(monitor.currentlyUsedApplication()) == demo; }))
      << "the demo's activation was not heard; current " << processOf(monitor.currentlyUsedApplication());

  // XWayland names an X window of no process, then none, while a native
  // window has the focus. (A round trip after each change: the monitor's
  // notice has been sent by then, and asking the monitor reads it.)
  orvix::testing::TestWindows windows;
  ASSERT_TRUE(windows.ok());
  for (const std::vector<xcb_window_t>& active : {std::vector<xcb_window_t>{windows.create(0)},
                                                  std::vector<xcb_window_t>{}}) {
    windows.setRootWindows("_NET_ACTIVE_WINDOW", active);
    windows.atom("_NET_ACTIVE_WINDOW");
    EXPECT_EQ(processOf(monitor.currentlyUsedApplication()), demo) << "XWayland's answer replaced the demo";
  }

  startNative(second_, QStringLiteral("gtk3-widget-factory"), {});
  ASSERT_FALSE(HasFatalFailure());
  const qint64 factory = second_.processId();
  ASSERT_TRUE(waitUntilProcessingEvents([&] { return processOf(monitor.currentlyUsedApplication()) == factory; }))
      << "the widget factory's activation was not heard; current "
      << processOf(monitor.currentlyUsedApplication());
  EXPECT_EQ(processOf(monitor.lastUsedApplication()), demo);
  EXPECT_EQ(processOf(services::lastUsedApplication()), demo);
}

// A program whose running-applications monitor starts while a native
// application is in front knows it at once: no activation comes until the
// user changes windows, so the monitor reads the front window when it starts
// (XWayland names no active window meanwhile).
TEST_F(WaylandFrontTest, TheMonitorKnowsTheApplicationInFrontWhenItStarts) {
  startNative(demo_, QStringLiteral("gtk3-demo"), {QStringLiteral("--run=textview")});
  ASSERT_FALSE(HasFatalFailure());
  const qint64 demo = demo_.processId();
  {
    ScopedEnvironment wayland("WAYLAND_DISPLAY", socket_.toUtf8());
    ASSERT_TRUE(frontOf(demo)) << "the demo never came in front";
  }
  QProcess probe;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
  probe.setProcessEnvironment(environment);
  probe.start(QStringLiteral(ORVIX_WORKSPACE_PROBE), {QStringLiteral("current")});
  ASSERT_TRUE(probe.waitForFinished(60000));
  EXPECT_EQ(probe.readAllStandardOutput().trimmed(), QByteArray::number(demo))
      << probe.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace orvix::app
