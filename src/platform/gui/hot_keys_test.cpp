#include "platform/gui/hot_keys.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include "platform/gui/portal_shortcuts.h"
#include "platform/log.h"
#include "platform/notification_center.h"

namespace orvix {
namespace {

constexpr uint32_t Signature = 0x56534D52;  // "VSMR"
constexpr uint32_t KeyH = 0x48;          // Qt::Key_H
constexpr uint64_t CommandOption = 0x180000;  // the Ctrl and Alt keys

class CoreApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "hot_keys_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new CoreApplication);

// Notifications of the hot keys, as "pressed 101" / "released 101".
struct Heard {
  QStringList events;
  ScopedObserver pressed{NotificationCenter::defaultCenter(), QString::fromLatin1(HotkeyPressedNotification),
                         [this](const Notification& n) { events << QStringLiteral("pressed %1").arg(n.object.toUInt()); }};
  ScopedObserver released{NotificationCenter::defaultCenter(), QString::fromLatin1(HotkeyReleasedNotification),
                          [this](const Notification& n) { events << QStringLiteral("released %1").arg(n.object.toUInt()); }};
};

void xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
}

void spinUntil(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

TEST(HotKeysTest, TablesOfKeysAndModifiers) {
  EXPECT_EQ(GlobalHotKeys::keysymForKey(KeyH), 0x68u);  // the lower-case keysym
  EXPECT_EQ(GlobalHotKeys::keysymForKey(0x20), 0x20u);
  EXPECT_EQ(GlobalHotKeys::keysymForKey(0x01000031), 0xFFBFu);  // F2
  EXPECT_EQ(GlobalHotKeys::keysymForKey(0x01FFFFFF), 0u);
  // Command is the Ctrl key, Option Alt, Control Super; Caps Lock is no part.
  EXPECT_EQ(GlobalHotKeys::x11ModifiersForFlags(0x120000), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
  EXPECT_EQ(GlobalHotKeys::x11ModifiersForFlags(0x50000), XCB_MOD_MASK_4);
}

TEST(HotKeysTest, KeyZeroRegistersNothingButTakesAnIdentifier) {
  GlobalHotKeys keys;
  EXPECT_EQ(keys.registerHotKey(0, CommandOption, Signature, 5), nullptr);
  EXPECT_EQ(keys.nextKeyIdentifier(), 1u);
  EXPECT_EQ(keys.registerHotKey(0, CommandOption, Signature), nullptr);
  EXPECT_EQ(keys.nextKeyIdentifier(), 2u);
  HotKeyRef none = nullptr;
  keys.unregisterHotKey(&none);  // harmless
}

TEST(HotKeysTest, PressAndOneReleaseWithTheKeysIdEvenWhenHeld) {
  GlobalHotKeys keys;
  keys.registerHotkeyHandler();
  HotKeyRef ref = keys.registerHotKey(KeyH, CommandOption, Signature, 101);
  ASSERT_NE(ref, nullptr);
  Heard heard;
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+h")});
  spinUntil([&] { return heard.events.size() >= 2; });
  EXPECT_EQ(heard.events, (QStringList{QStringLiteral("pressed 101"), QStringLiteral("released 101")}));

  // Held for a while (the server repeats the key): still one press, one release.
  heard.events.clear();
  xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+h")});
  spinUntil([] { return false; }, 900);
  xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+h")});
  spinUntil([&] { return heard.events.size() >= 2; });
  spinUntil([] { return false; }, 200);
  EXPECT_EQ(heard.events, (QStringList{QStringLiteral("pressed 101"), QStringLiteral("released 101")}));

  // With Caps Lock on the combination still counts.
  heard.events.clear();
  xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+h")});
  xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
  spinUntil([&] { return heard.events.size() >= 2; });
  EXPECT_EQ(heard.events, (QStringList{QStringLiteral("pressed 101"), QStringLiteral("released 101")}));

  // Without the handler nothing is posted; after unregistering nothing either.
  heard.events.clear();
  keys.unregisterHotkeyHandler();
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+h")});
  spinUntil([] { return false; }, 300);
  EXPECT_TRUE(heard.events.isEmpty());
  keys.registerHotkeyHandler();
  keys.unregisterHotKey(&ref);
  EXPECT_EQ(ref, nullptr);
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+h")});
  spinUntil([] { return false; }, 300);
  EXPECT_TRUE(heard.events.isEmpty());
}

TEST(HotKeysTest, ACombinationGrabbedElsewhereGivesNoHotKeyAndOneLogLine) {
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  GlobalHotKeys probe;
  // The keycode of "j" on the virtual keyboard, grabbed by the other client.
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0x6A);
  ASSERT_NE(codes, nullptr);
  const xcb_keycode_t code = codes[0];
  std::free(codes);
  xcb_key_symbols_free(symbols);
  xcb_generic_error_t* error = xcb_request_check(
      other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, code,
                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);

  QStringList lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines << QString::fromUtf8(line); });
  EXPECT_EQ(probe.registerHotKey(0x4A /* J */, CommandOption, Signature, 101), nullptr);
  setLogSink(old);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("WARNING: No global hot key: another application holds")));
  xcb_disconnect(other);
}

// A stand-in desktop portal offering GlobalShortcuts (python-dbusmock with
// the template in testing/), owning org.freedesktop.portal.Desktop on the
// test's private session bus until destroyed.
class MockPortal {
 public:
  explicit MockPortal(const QString& parameters = QString()) {
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                          QStringLiteral("--template"),
                          QStringLiteral(ORVIX_SOURCE_DIR "/src/platform/gui/testing/global_shortcuts_portal.py")};
    if (!parameters.isEmpty()) arguments << QStringLiteral("--parameters") << parameters;
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral("/usr/bin/python3"), arguments);
    spinUntil([] {
      return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"))
          .value();
    });
  }
  ~MockPortal() {
    process_.terminate();
    if (!process_.waitForFinished(60000)) process_.kill();
  }
  bool ready() const {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"))
        .value();
  }
  // What the test drives the mock with: the shortcuts bound in open
  // sessions ("[('…/session/…', 'hotkey-101', 'CTRL+ALT+space')]"), a
  // press, a release.
  static QString control(const QString& method, const QStringList& arguments = {}) {
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"),
                QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("--object-path"),
                            QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("--method"),
                            QStringLiteral("org.freedesktop.DBus.Mock.GlobalShortcuts.") + method} +
                    arguments);
    gdbus.waitForFinished(60000);
    return QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed();
  }

 private:
  QProcess process_;
};

TEST(PortalShortcutTest, TriggersNameTheModifiersAndTheKeySymbol) {
  EXPECT_EQ(PortalShortcut::triggerFor(0x20, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), QStringLiteral("CTRL+ALT+space"));
  EXPECT_EQ(PortalShortcut::triggerFor(0x68, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT), QStringLiteral("SHIFT+LOGO+h"));
  EXPECT_EQ(PortalShortcut::triggerFor(0xFFBF, 0), QStringLiteral("F2"));
  EXPECT_TRUE(PortalShortcut::triggerFor(0, XCB_MOD_MASK_CONTROL).isNull());
}

// A portal that binds shortcuts gets the key: it is bound with its
// combination as the preferred trigger, its Activated and Deactivated
// signals post the press and the release, no X grab is taken, and
// unregistering closes the session. A changed key is a new session.
TEST(PortalShortcutTest, APortalThatBindsShortcutsGetsTheKeyInsteadOfTheXServer) {
  MockPortal portal;
  ASSERT_TRUE(portal.ready()) << "the mock portal did not start";
  GlobalHotKeys keys;
  keys.registerHotkeyHandler();
  keys.setDescription(101, QStringLiteral("Show or hide the panel"));
  HotKeyRef ref = keys.registerHotKey(0x20 /* space */, CommandOption, Signature, 101);
  ASSERT_NE(ref, nullptr);
  spinUntil([] { return MockPortal::control(QStringLiteral("Bound")).contains(QStringLiteral("hotkey-101")); });
  EXPECT_TRUE(MockPortal::control(QStringLiteral("Bound"))
                  .contains(QStringLiteral("'hotkey-101', 'CTRL+ALT+space')")))
      << MockPortal::control(QStringLiteral("Bound")).toStdString();

  Heard heard;
  MockPortal::control(QStringLiteral("Press"), {QStringLiteral("hotkey-101")});
  MockPortal::control(QStringLiteral("Release"), {QStringLiteral("hotkey-101")});
  spinUntil([&] { return heard.events.size() >= 2; });
  EXPECT_EQ(heard.events, (QStringList{QStringLiteral("pressed 101"), QStringLiteral("released 101")}));

  // The X server's key is free: another client grabs it without a refusal,
  // and typing it posts nothing of ours.
  {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0x20);
    ASSERT_NE(codes, nullptr);
    const xcb_keycode_t code = codes[0];
    std::free(codes);
    xcb_key_symbols_free(symbols);
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, code, XCB_GRAB_MODE_ASYNC,
                                    XCB_GRAB_MODE_ASYNC));
    EXPECT_EQ(error, nullptr);
    std::free(error);
    heard.events.clear();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")});
    spinUntil([] { return false; }, 300);
    EXPECT_TRUE(heard.events.isEmpty());
    xcb_disconnect(other);
  }

  // A changed key: the old session ends, a new one binds the new trigger.
  keys.unregisterHotKey(&ref);
  EXPECT_EQ(ref, nullptr);
  ref = keys.registerHotKey(KeyH, CommandOption, Signature, 101);
  ASSERT_NE(ref, nullptr);
  spinUntil([] { return MockPortal::control(QStringLiteral("Bound")).contains(QStringLiteral("CTRL+ALT+h")); });
  const QString bound = MockPortal::control(QStringLiteral("Bound"));
  EXPECT_TRUE(bound.contains(QStringLiteral("'hotkey-101', 'CTRL+ALT+h')"))) << bound.toStdString();
  EXPECT_FALSE(bound.contains(QStringLiteral("space"))) << bound.toStdString();
  keys.unregisterHotKey(&ref);
  spinUntil([] { return MockPortal::control(QStringLiteral("Bound")) == QStringLiteral("(@a(sss) [],)"); });
  EXPECT_EQ(MockPortal::control(QStringLiteral("Bound")), QStringLiteral("(@a(sss) [],)"));
}

// A portal that refuses the binding leaves the key to the X grab, with one
// line that says so.
TEST(PortalShortcutTest, ARefusedBindingFallsBackToTheXGrab) {
  MockPortal portal(QStringLiteral("{\"refuse\": true}"));
  ASSERT_TRUE(portal.ready()) << "the mock portal did not start";
  QStringList lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines << QString::fromUtf8(line); });
  GlobalHotKeys keys;
  keys.registerHotkeyHandler();
  HotKeyRef ref = keys.registerHotKey(KeyH, CommandOption, Signature, 101);
  ASSERT_NE(ref, nullptr);
  spinUntil([&] { return !lines.isEmpty(); });
  setLogSink(old);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("WARNING: No global hot key through the desktop portal: "))) << lines[0].toStdString();
  Heard heard;
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+h")});
  spinUntil([&] { return heard.events.size() >= 2; });
  EXPECT_EQ(heard.events, (QStringList{QStringLiteral("pressed 101"), QStringLiteral("released 101")}));
  keys.unregisterHotKey(&ref);
}

// Under Wayland a portal without global shortcuts (GNOME's) leaves the key
// to XWayland's grab, which sees the keys only while an X11 window has the
// focus: one line says so. (A stand-in portal owns the name, so the real
// one is not started on the test's bus.)
TEST(PortalShortcutTest, AGrabOnXWaylandSaysWhatItCannotDo) {
  QProcess settingsOnly;
  settingsOnly.setStandardOutputFile(QProcess::nullDevice());
  settingsOnly.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
                      QStringLiteral("org.freedesktop.portal.Settings")});
  spinUntil([] {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"))
        .value();
  });
  const QByteArray old = qgetenv("WAYLAND_DISPLAY");
  qputenv("WAYLAND_DISPLAY", "wayland-orvix-test");
  QStringList lines;
  LogSink oldSink = setLogSink([&](const QByteArray& line) { lines << QString::fromUtf8(line); });
  GlobalHotKeys keys;
  HotKeyRef first = keys.registerHotKey(KeyH, CommandOption, Signature, 101);
  HotKeyRef second = keys.registerHotKey(0x4B /* K */, CommandOption, Signature, 102);
  setLogSink(oldSink);
  qputenv("WAYLAND_DISPLAY", old);
  if (old.isNull()) qunsetenv("WAYLAND_DISPLAY");
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("WARNING: The global hot key is grabbed on XWayland"))) << lines[0].toStdString();
  keys.unregisterHotKey(&first);
  keys.unregisterHotKey(&second);
  settingsOnly.terminate();
  settingsOnly.waitForFinished(60000);
}

}  // namespace
}  // namespace orvix
