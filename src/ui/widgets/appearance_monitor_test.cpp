// The appearance monitor against a private session bus (the test runs under
// dbus-run-session): with a python-dbusmock portal, and without one.
#include "ui/widgets/appearance_monitor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <stdexcept>

#include "platform/log.h"
#include "testing/wait_until.h"
#include "ui/imaging/colors.h"
#include "ui/widgets/interface_style.h"

namespace orvix::ui {
namespace {

const QString kHelper = QStringLiteral(ORVIX_SOURCE_DIR "/src/ui/widgets/testdata/portal_settings.py");

// Runs the event loop while it waits, because the portal's signals reach the monitor through that
// loop. The default is a ceiling; the 500 ms given in the portal test bounds a wait for something
// that must not happen.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000) {
  return orvix::testing::waitUntilProcessingEvents(condition, std::chrono::milliseconds(timeoutMs));
}

// An ASSERT here ends this function and not the calling test, which runs on after a failed helper.
void runHelper(const QStringList& arguments) {
  QProcess helper;
  helper.start(u"/usr/bin/python3"_qs, QStringList{kHelper} + arguments);
  ASSERT_TRUE(helper.waitForFinished(60000));
  ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
}

// Records every announcement in order: delegate, windows, notification.
struct Recorder : AppleInterfaceStyleResponder {
  QStringList* events;
  QString who;
  Recorder(QStringList* e, QString w) : events(e), who(std::move(w)) {}
  // Each entry holds the flag as read on delivery, so the expected lists also prove that the flag
  // was set before the first receiver heard of it.
  void AppleInterfaceStyleDidChange(const Notification& n) override {
    *events << who + u':' + n.name + (isDarkAquaInterfaceStyle() ? u":dark"_qs : u":light"_qs);
  }
};

class ResponderWidget : public QWidget, public Recorder {
 public:
  ResponderWidget(QStringList* e, const QString& w, QWidget* parent = nullptr) : QWidget(parent), Recorder(e, w) {}
};

// The notification centre is the last receiver of an announcement. Once its entry is there, those
// of the delegate and the widgets are there too, which is why the portal test waits on this count.
QStringList notificationsOf(const QStringList& events) {
  QStringList out;
  for (const QString& e : events)
    if (e.startsWith(u"center:")) out << e;
  return out;
}

TEST(PortalTest, ColorSchemeFlipsAreAnnouncedOnceEachInOrder) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  QProcess mock;
  mock.start(u"/usr/bin/python3"_qs, {u"-m"_qs, u"dbusmock"_qs, u"org.freedesktop.portal.Desktop"_qs,
                                       u"/org/freedesktop/portal/desktop"_qs, u"org.freedesktop.portal.Settings"_qs});
  // The mock starts in its own process; the helper and the monitor's single read of the setting
  // need its name on the bus first.
  ASSERT_TRUE(waitFor([] {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.freedesktop.portal.Desktop"_qs).value();
  }));
  // Set before the monitor is made, since its constructor reads the setting once and a later value
  // would arrive only by signal.
  runHelper({u"scheme"_qs, u"1"_qs});

  QStringList events;
  Recorder delegate(&events, u"delegate"_qs);
  setAppleInterfaceStyleDelegate(&delegate);
  ResponderWidget window(&events, u"window"_qs);
  ResponderWidget child(&events, u"child"_qs, &window);
  ScopedObserver observer(NotificationCenter::defaultCenter(),
                          QString::fromLatin1(AppleInterfaceStyleDidChangeNotification), [&](const Notification& n) {
                            events << u"center:"_qs + n.name + (isDarkAquaInterfaceStyle() ? u":dark"_qs : u":light"_qs);
                          });

  installInterfaceStyleMonitor();
  AppleInterfaceStyleMonitor& monitor = AppleInterfaceStyleMonitor::shared();
  EXPECT_EQ(monitor.source(), AppleInterfaceStyleMonitor::Source::Portal);
  EXPECT_TRUE(isDarkAquaInterfaceStyle());
  EXPECT_TRUE(colorsUseDarkInterfaceStyle());  // the imaging core follows
  EXPECT_TRUE(events.isEmpty());               // the first reading is no change

  runHelper({u"scheme"_qs, u"2"_qs});
  // The monitor takes the new scheme from the signal's own value and does not ask the portal
  // again, so the later steps emit without setting the scheme first.
  runHelper({u"emit"_qs, u"org.freedesktop.appearance"_qs, u"color-scheme"_qs, u"2"_qs});
  ASSERT_TRUE(waitFor([&] { return notificationsOf(events).size() == 1; }));
  EXPECT_EQ(events, (QStringList{u"delegate:AppleInterfaceStyleDidChangeNotification:light"_qs,
                                 u"window:AppleInterfaceStyleDidChangeNotification:light"_qs,
                                 u"child:AppleInterfaceStyleDidChangeNotification:light"_qs,
                                 u"center:AppleInterfaceStyleDidChangeNotification:light"_qs}));
  EXPECT_FALSE(colorsUseDarkInterfaceStyle());

  runHelper({u"emit"_qs, u"org.freedesktop.appearance"_qs, u"color-scheme"_qs, u"1"_qs});
  ASSERT_TRUE(waitFor([&] { return notificationsOf(events).size() == 2; }));
  EXPECT_EQ(notificationsOf(events).last(), u"center:AppleInterfaceStyleDidChangeNotification:dark"_qs);

  // An accent colour change, another namespace and the same scheme again
  // announce nothing.
  runHelper({u"emit"_qs, u"org.freedesktop.appearance"_qs, u"accent-color"_qs, u"3"_qs});
  runHelper({u"emit"_qs, u"org.gnome.desktop.interface"_qs, u"color-scheme"_qs, u"2"_qs});
  // This one passes the filter, but 1 is dark and the flag is dark already, so refresh() stops at
  // its comparison.
  runHelper({u"emit"_qs, u"org.freedesktop.appearance"_qs, u"color-scheme"_qs, u"1"_qs});
  // Runs for the whole half second when the test passes, giving a stray announcement time to
  // arrive.
  EXPECT_FALSE(waitFor([&] { return notificationsOf(events).size() > 2; }, 500));
  // Two announcements of four entries each, 2 x 4 = 8. This also covers the delegate and the
  // widgets, which the wait above does not count.
  EXPECT_EQ(events.size(), 8);

  // "No preference" hands the decision to the palette (light here).
  runHelper({u"emit"_qs, u"org.freedesktop.appearance"_qs, u"color-scheme"_qs, u"0"_qs});
  ASSERT_TRUE(waitFor([&] { return notificationsOf(events).size() == 3; }));
  EXPECT_EQ(monitor.source(), AppleInterfaceStyleMonitor::Source::Palette);
  EXPECT_FALSE(isDarkAquaInterfaceStyle());

  // The delegate is a local of this test and the monitor outlives it, so the pointer is cleared
  // before it dangles.
  setAppleInterfaceStyleDelegate(nullptr);
  mock.terminate();
  mock.waitForFinished(60000);
}

TEST(NoPortalTest, PaletteDecidesAndThrowingReceiversAreLogged) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  // Set before the monitor is asked for, so that its first reading is light: 240 / 255 is about
  // 0.94.
  QApplication::setPalette(QPalette(QColor(240, 240, 240)));
  installInterfaceStyleMonitor();
  AppleInterfaceStyleMonitor& monitor = AppleInterfaceStyleMonitor::shared();
  EXPECT_EQ(monitor.source(), AppleInterfaceStyleMonitor::Source::Palette);
  EXPECT_FALSE(isDarkAquaInterfaceStyle());

  QStringList events;
  ScopedObserver observer(NotificationCenter::defaultCenter(),
                          QString::fromLatin1(AppleInterfaceStyleDidChangeNotification),
                          [&](const Notification& n) { events << n.name; });
  // 40 / 255 is about 0.16, below the 0.5 limit, so the flag flips to dark.
  QApplication::setPalette(QPalette(QColor(40, 40, 40)));
  ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
  EXPECT_TRUE(isDarkAquaInterfaceStyle());

  // A receiver that throws: logged in the exception format, the flag keeps
  // its new value and later receivers of that announcement are skipped.
  QList<QByteArray> lines;
  // The new sink writes to a local list, so the former one is kept to be put back afterwards.
  LogSink old = setLogSink([&](const QByteArray& line) { lines.append(line); });
  Recorder thrower(&events, u"delegate"_qs);
  struct Throwing : AppleInterfaceStyleResponder {
    void AppleInterfaceStyleDidChange(const Notification&) override { throw std::runtime_error("receiver failed"); }
  } throwing;
  setAppleInterfaceStyleDelegate(&throwing);
  // Light again, so the flag flips and announce() calls the throwing delegate before any other
  // receiver.
  QApplication::setPalette(QPalette(QColor(250, 250, 250)));
  ASSERT_TRUE(waitFor([&] { return !lines.isEmpty(); }));
  setLogSink(old);
  setAppleInterfaceStyleDelegate(nullptr);
  EXPECT_FALSE(isDarkAquaInterfaceStyle());
  // Still the one entry from the change to dark: the throw came before the notification was
  // posted.
  EXPECT_EQ(events.size(), 1);
  EXPECT_EQ(lines.first().toStdString(),
            "ERROR: observeValueForKeyPath:ofObject:change:context: (AppleInterfaceStyleMonitor): "
            "std::runtime_error:\nreceiver failed\n");
}


// The desktop's high-contrast key, in a settings backend of the test's own
// (a key file under its own XDG_CONFIG_HOME) changed by another program:
// the appearances' names follow it, and no darkness change is announced.
TEST(ContrastTest, TheHighContrastKeyNamesTheAppearancesAndAnnouncesNothing) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  // Before anything in the process reads GSettings.
  qputenv("GSETTINGS_BACKEND", "keyfile");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  ASSERT_TRUE(QDir().mkpath(config.filePath(u"glib-2.0/settings"_qs)));  // the backend watches its folder
  // Runs the tool as another program, which inherits the environment set above and so works on the
  // same key file. The checks are EXPECT, since ASSERT cannot be used in a function that returns a
  // value.
  const auto gsettings = [](const QStringList& arguments) {
    QProcess tool;
    tool.start(u"gsettings"_qs, arguments);
    EXPECT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  };
  // A new folder holds no stored value, so the key still has its default.
  ASSERT_EQ(gsettings({u"get"_qs, u"org.gnome.desktop.a11y.interface"_qs, u"high-contrast"_qs}), u"false"_qs);

  QApplication::setPalette(QPalette(QColor(240, 240, 240)));
  installInterfaceStyleMonitor();
  QStringList events;
  ScopedObserver observer(NotificationCenter::defaultCenter(),
                          QString::fromLatin1(AppleInterfaceStyleDidChangeNotification),
                          [&](const Notification& n) { events << n.name; });
  EXPECT_FALSE(accessibilityDisplayShouldIncreaseContrast());
  EXPECT_EQ(appearanceForDarkMode(false), u"NSAppearanceNameAqua"_qs);
  EXPECT_EQ(appearanceForDarkMode(true), u"NSAppearanceNameDarkAqua"_qs);

  gsettings({u"set"_qs, u"org.gnome.desktop.a11y.interface"_qs, u"high-contrast"_qs, u"true"_qs});
  // The change is made by another process and arrives later, so the test waits for it instead of
  // reading at once.
  ASSERT_TRUE(waitFor([] { return accessibilityDisplayShouldIncreaseContrast(); }, 60000));
  EXPECT_EQ(appearanceForDarkMode(false), u"NSAppearanceNameAccessibilityHighContrastAqua"_qs);
  EXPECT_EQ(appearanceForDarkMode(true), u"NSAppearanceNameAccessibilityHighContrastDarkAqua"_qs);
  EXPECT_TRUE(isHighContrastAppearance(lightAppearance()));
  EXPECT_TRUE(isDarkAppearance(darkAppearance()));

  gsettings({u"set"_qs, u"org.gnome.desktop.a11y.interface"_qs, u"high-contrast"_qs, u"false"_qs});
  ASSERT_TRUE(waitFor([] { return !accessibilityDisplayShouldIncreaseContrast(); }, 60000));
  EXPECT_EQ(lightAppearance(), u"NSAppearanceNameAqua"_qs);
  EXPECT_FALSE(isDarkAquaInterfaceStyle());
  // The contrast handler calls refresh(), but the palette stays light throughout, so both changes
  // of the key end at its comparison.
  EXPECT_TRUE(events.isEmpty()) << events.join(u' ').toStdString();
}

}  // namespace
}  // namespace orvix::ui
