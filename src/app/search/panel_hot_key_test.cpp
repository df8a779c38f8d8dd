// The panel hot key on the virtual display: which stored shortcuts are
// grabbed, one grab across preferences changes, and the key's release as
// the only trigger.
#include "app/search/panel_hot_key.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "app/search/find_controller.h"
#include "platform/log.h"

namespace orvix::app {
namespace {

// Ctrl 0x100000 plus Alt 0x80000.
constexpr qulonglong CtrlAlt = 0x180000;
// Four above F1 (0x01000030).
constexpr uint32_t KeyF5 = 0x01000034;

// Whether another X client is refused a grab of the combination (so
// someone holds it). Keysym and X modifier mask.
bool heldElsewhere(uint32_t keysym, uint16_t modifiers) {
  // The probe needs its own connection because the X server refuses a grab only when a different
  // client holds the same key and modifiers; a repeat from the holder would succeed.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  EXPECT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
  // The list is allocated for the caller, who frees it; the first key code that produces the
  // keysym is the one probed.
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
  EXPECT_NE(codes, nullptr);
  const xcb_keycode_t code = codes ? codes[0] : 0;
  std::free(codes);
  xcb_key_symbols_free(symbols);
  // The checked request with xcb_request_check waits for the server's verdict, so the result is
  // known before the connection closes. A null error means the probe got the grab, hence nobody
  // else had it.
  xcb_generic_error_t* error = xcb_request_check(
      other, xcb_grab_key_checked(other, 1, root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  const bool held = error != nullptr;
  std::free(error);
  xcb_disconnect(other);  // drops the probe's own grab
  return held;
}

// Runs the event loop until the condition holds or the time is up. It doesn't report which
// happened, so callers check the condition afterwards; a condition that is always false makes it a
// fixed wait.
void spinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// Every test gets a fresh fixture with its own settings folder. config is declared before defaults
// because defaults is built from its path, and each test's local PanelHotKey is destroyed before
// the defaults and keys it refers to.
class PanelHotKeyTest : public ::testing::Test {
 protected:
  void store(const QVariant& value) { defaults.setValue(value, QString::fromLatin1(OpenShortcutKey)); }
  // Collects what is logged while the action runs, then puts the previous sink back. The sink
  // refers to the local list, so it must not stay installed after the return.
  QStringList logLines(const std::function<void()>& action) {
    QStringList lines;
    LogSink old = setLogSink([&](const QByteArray& line) { lines << QString::fromUtf8(line); });
    action();
    setLogSink(old);
    return lines;
  }

  QTemporaryDir config;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), config.path()};
  GlobalHotKeys keys;
};

TEST_F(PanelHotKeyTest, OnlyCompleteCombinationsAreGrabbed) {
  const QString keyCode = QStringLiteral("keyCode");
  const QString flags = QStringLiteral("modifierFlags");
  // The rows probe the edges of the rule: KeyF5 + 16 is 0x01000044, one past F20 (0x01000043), and
  // 0x180001 is Ctrl and Alt plus one bit outside the known mask. The three accepted rows come
  // last, so each of them after the first also replaces a live grab.
  struct Row {
    const char* what;
    QVariant stored;
    bool grabbed;
  } rows[] = {
      {"nothing stored", QVariant(), false},
      {"not a dictionary", QVariant(QStringLiteral("ctrl+alt+k")), false},
      {"empty dictionary", QVariantMap{}, false},
      {"no key code", QVariantMap{{flags, CtrlAlt}}, false},
      {"no modifier entry", QVariantMap{{keyCode, 0x4B}}, false},
      {"a plain letter", QVariantMap{{keyCode, 0x41}, {flags, 0}}, false},
      {"F21 alone", QVariantMap{{keyCode, KeyF5 + 16}, {flags, 0}}, false},
      {"an unknown modifier bit", QVariantMap{{keyCode, 0x4B}, {flags, 0x180001}}, false},
      {"a key without a key symbol", QVariantMap{{keyCode, 0x01000020 /* Shift itself */}, {flags, CtrlAlt}}, false},
      {"F5 alone", QVariantMap{{keyCode, KeyF5}, {flags, 0}}, true},
      {"Ctrl+Alt+K", QVariantMap{{keyCode, 0x4B}, {flags, CtrlAlt}}, true},
      {"Shift+F5", QVariantMap{{keyCode, KeyF5}, {flags, 0x20000}}, true},
  };
  // One object serves all rows; initializing it again replaces its observer and drops the previous
  // row's grab.
  PanelHotKey hotKey(defaults, keys);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    store(r.stored);
    const QStringList lines = logLines([&] { hotKey.initializeHotKey(); });
    EXPECT_EQ(hotKey.isRegistered(), r.grabbed);
    // A rejected stored value says so once; nothing stored says nothing.
    const bool rejected = r.stored.isValid() && !r.grabbed;
    EXPECT_EQ(lines.size(), rejected ? 1 : 0) << lines.join('\n').toStdString();
    if (rejected) {
      EXPECT_TRUE(lines[0].contains(QStringLiteral("not a complete combination")));
    }
  }
  // The last one is really held on the display: F5 with Shift.
  EXPECT_TRUE(heldElsewhere(0xFFC2 /* F5 */, XCB_MOD_MASK_SHIFT));
  // The second probe asks the server itself, so it shows that the grab is gone and not merely that
  // ref_ was cleared.
  hotKey.deinitializeHotKey();
  EXPECT_FALSE(heldElsewhere(0xFFC2, XCB_MOD_MASK_SHIFT));
}

TEST_F(PanelHotKeyTest, APreferencesChangeRegrabsOnceAndAppliesTheDisplaySettings) {
  PanelHotKey hotKey(defaults, keys);
  int applied = 0;
  hotKey.setDisplaySettingsHandler([&] { ++applied; });
  store(QVariantMap{{QStringLiteral("keyCode"), 0x4B}, {QStringLiteral("modifierFlags"), CtrlAlt}});
  hotKey.initializeHotKey();
  EXPECT_EQ(applied, 0);  // start-up registers only
  ASSERT_TRUE(hotKey.isRegistered());

  // The same shortcut again: still grabbed (no refusal from our own
  // earlier grab, which would leave none).
  NotificationCenter::defaultCenter().post(QString::fromLatin1(PreferencesDidChangeNotification));
  // Checked without running the event loop, so the test relies on the observer having run before
  // post returns.
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(hotKey.isRegistered());
  // The stored key 0x4B is the capital letter's code, whereas the probe looks up the unshifted
  // keysym 'k'. Alt is expected on Mod1.
  EXPECT_TRUE(heldElsewhere('k', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));

  // A changed shortcut frees the old combination.
  store(QVariantMap{{QStringLiteral("keyCode"), 0x4C}, {QStringLiteral("modifierFlags"), CtrlAlt}});
  // This post raises applied to 2; the count is next checked after the removal, where it must be
  // 3.
  NotificationCenter::defaultCenter().post(QString::fromLatin1(PreferencesDidChangeNotification));
  EXPECT_FALSE(heldElsewhere('k', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
  EXPECT_TRUE(heldElsewhere('l', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));

  // A removed one stops working; the settings still follow.
  defaults.removeObjectForKey(QString::fromLatin1(OpenShortcutKey));
  NotificationCenter::defaultCenter().post(QString::fromLatin1(PreferencesDidChangeNotification));
  EXPECT_FALSE(hotKey.isRegistered());
  EXPECT_FALSE(heldElsewhere('l', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
  EXPECT_EQ(applied, 3);

  // After termination nothing follows the notification.
  hotKey.deinitializeHotKey();
  // A valid shortcut is stored on purpose: an observer still in place would grab it and raise
  // applied to 4, so both checks below can fail.
  store(QVariantMap{{QStringLiteral("keyCode"), 0x4B}, {QStringLiteral("modifierFlags"), CtrlAlt}});
  NotificationCenter::defaultCenter().post(QString::fromLatin1(PreferencesDidChangeNotification));
  EXPECT_FALSE(hotKey.isRegistered());
  EXPECT_EQ(applied, 3);
}

TEST_F(PanelHotKeyTest, PressingDoesNothingAndReleasingTogglesOnce) {
  PanelHotKey hotKey(defaults, keys);
  hotKey.registerHotkeyHandler();
  store(QVariantMap{{QStringLiteral("keyCode"), 0x4D /* M */}, {QStringLiteral("modifierFlags"), CtrlAlt}});
  hotKey.initializeHotKey();
  ASSERT_TRUE(hotKey.isRegistered());
  int toggles = 0;
  // Declared after toggles, so the observer is gone before the counter it writes to. The id test
  // keeps releases of other hot keys out of the count.
  ScopedObserver released(NotificationCenter::defaultCenter(), QStringLiteral("OrvixHotkeyReleasedNotification"),
                          [&](const Notification& n) {
                            if (n.object.toUInt() == PanelHotKeyID) ++toggles;
                          });
  // The key is pressed by a separate process and stays down until the keyup below. execute blocks
  // this thread, so the resulting X events are handled only in the waits that follow.
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl+alt+m")}), 0);
  // Absence can't be waited for, so the full 300 ms pass before the count is checked.
  spinUntil([] { return false; }, 300);
  EXPECT_EQ(toggles, 0);
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl+alt+m")}), 0);
  spinUntil([&] { return toggles > 0; }, 3000);
  // The previous wait ends at the first toggle; these 200 ms give a duplicate time to arrive, so
  // the count of 1 means exactly once.
  spinUntil([] { return false; }, 200);
  EXPECT_EQ(toggles, 1);
  hotKey.unregisterHotkeyHandler();
}

}  // namespace
}  // namespace orvix::app
