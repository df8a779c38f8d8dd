// System-wide hot keys on X11 (or XWayland): a key combination grabbed on
// the root window through xcb, its press and release posted on the default
// notification centre as "OrvixHotkeyPressedNotification" and
// "OrvixHotkeyReleasedNotification" with the hot key's id (an unsigned int)
// as object. The application registers its panel key with id 101 and acts
// on the release.
//
//   GlobalHotKeys& keys = GlobalHotKeys::shared();
//   keys.registerHotkeyHandler();
//   HotKeyRef ref = keys.registerHotKey(Qt::Key_Space, 0x100000 /* Command */, 0x56534D52 /* VSMR */, 101);
//   ...
//   keys.unregisterHotKey(&ref);                  // ref becomes null
//
// Keys are Qt key codes (`Qt::Key_…`, letters by their upper-case code) and
// modifiers the stored masks (Command is the Ctrl key, Option Alt, Control
// the Super key, Shift). The grab covers the combination with and without
// Caps Lock and Num Lock. A held key posts one press and one release
// (detectable auto-repeat). Where the display server refuses the grab
// (another client holds it, or there is no X display, as on native
// Wayland) the registration answers null and one log line says why.
//
// Main thread only; the events arrive through the main event loop.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvix {

inline constexpr char HotkeyPressedNotification[] = "OrvixHotkeyPressedNotification";
inline constexpr char HotkeyReleasedNotification[] = "OrvixHotkeyReleasedNotification";

struct HotKeyRegistration;
using HotKeyRef = HotKeyRegistration*;

class GlobalHotKeys {
 public:
  static GlobalHotKeys& shared();
  // A separate instance (tests); `display` empty means $DISPLAY.
  explicit GlobalHotKeys(const QString& display = QString());
  ~GlobalHotKeys();
  GlobalHotKeys(const GlobalHotKeys&) = delete;
  GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;

  // While no handler is installed, hot keys post nothing.
  void registerHotkeyHandler() { handlerInstalled_ = true; }
  void unregisterHotkeyHandler() { handlerInstalled_ = false; }
  bool isHandlerInstalled() const { return handlerInstalled_; }

  // Null for key 0 or when the grab is refused.
  HotKeyRef registerHotKey(uint32_t key, uint64_t modifierFlags, uint32_t signature, uint32_t keyID);
  // Takes the next automatic identifier (from 1), also when it then fails.
  HotKeyRef registerHotKey(uint32_t key, uint64_t modifierFlags, uint32_t signature);
  // Ungrabs and sets *ref to null; a null reference is left alone.
  void unregisterHotKey(HotKeyRef* ref);
  uint32_t nextKeyIdentifier() const { return nextKeyID_; }
  // What the desktop shows for the key in its shortcut settings (portal
  // shortcuts only); set before the key is registered.
  void setDescription(uint32_t keyID, const QString& description) { descriptions_.insert(keyID, description); }

  // The X11 keysym of a Qt key code; 0 when there is none.
  static uint32_t keysymForKey(uint32_t key);
  // X modifier bits of a stored mask (Shift 1, Control 4, Alt 8, Super 64).
  static uint16_t x11ModifiersForFlags(uint64_t flags);

 private:
  struct Connection;
  bool connectDisplay();
  // Grabs the registration's key on the X server and keeps it; on failure
  // it is dropped, or kept as a dead registration when the caller already
  // holds its reference (`keepOnFailure`).
  bool grab(std::unique_ptr<HotKeyRegistration> registration, HotKeyRef* keepOnFailure = nullptr);
  void portalFailed(HotKeyRef ref, const QString& why);
  void readEvents();
  void post(const char* name, uint32_t id);

  QString display_;
  std::unique_ptr<Connection> connection_;
  std::vector<std::unique_ptr<HotKeyRegistration>> portalKeys_;
  QHash<uint32_t, QString> descriptions_;
  bool handlerInstalled_ = false;
  bool connectFailed_ = false;
  bool warnedXWayland_ = false;
  uint32_t nextKeyID_ = 1;
};

}  // namespace orvix
