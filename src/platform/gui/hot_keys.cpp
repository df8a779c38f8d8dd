#include "platform/gui/hot_keys.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a field "explicit", a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QVariant>
#include <cstdlib>
#include <vector>

#include "platform/gui/front_window.h"
#include "platform/gui/portal_shortcuts.h"
#include "platform/log.h"
#include "platform/notification_center.h"

namespace orvix {

struct HotKeyRegistration {
  uint32_t signature = 0;
  uint32_t id = 0;
  uint32_t keysym = 0;
  uint64_t modifierFlags = 0;
  uint16_t modifiers = 0;
  std::vector<xcb_keycode_t> keycodes;
  bool down = false;
  // Bound through the desktop portal instead of grabbed.
  std::unique_ptr<PortalShortcut> portal;
};

struct GlobalHotKeys::Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_window_t root = 0;
  xcb_key_symbols_t* symbols = nullptr;
  uint16_t numLock = XCB_MOD_MASK_2;
  std::unique_ptr<QSocketNotifier> notifier;
  std::vector<std::unique_ptr<HotKeyRegistration>> keys;
  ~Connection() {
    // The shared instance ends after the application object: its notifier
    // then has no event loop left to leave and is let go as it is.
    if (QCoreApplication::instance())
      notifier.reset();
    else
      (void)notifier.release();
    if (symbols) xcb_key_symbols_free(symbols);
    if (xcb) xcb_disconnect(xcb);
  }
};

namespace {

constexpr uint16_t LockMask = XCB_MOD_MASK_LOCK;
// How long the session bus may take to say whether the portal binds
// shortcuts (starting it, under Wayland).
constexpr int PortalQueryMs = 5000;
constexpr uint32_t NumLockKeysym = 0xFF7F;

// The modifier bit that Num Lock sets on this display (Mod2 on most).
uint16_t numLockModifier(xcb_connection_t* c, xcb_key_symbols_t* symbols) {
  uint16_t found = XCB_MOD_MASK_2;
  xcb_keycode_t* numCodes = xcb_key_symbols_get_keycode(symbols, NumLockKeysym);
  if (!numCodes) return found;
  xcb_get_modifier_mapping_reply_t* map = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  if (map) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
    const int perMod = map->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod)
      for (int k = 0; k < perMod; ++k)
        for (xcb_keycode_t* n = numCodes; *n != XCB_NO_SYMBOL; ++n)
          if (codes[mod * perMod + k] == *n) found = uint16_t(1u << mod);
    std::free(map);
  }
  std::free(numCodes);
  return found;
}

}  // namespace

GlobalHotKeys& GlobalHotKeys::shared() {
  static GlobalHotKeys keys;
  return keys;
}

GlobalHotKeys::GlobalHotKeys(const QString& display) : display_(display) {}

GlobalHotKeys::~GlobalHotKeys() {
  // The shared instance ends after the application object: its portal
  // shortcuts then have no bus left to close their sessions on, and are
  // let go as they are.
  if (!QCoreApplication::instance())
    for (auto& key : portalKeys_) (void)key->portal.release();
  if (connection_) {
    for (auto& key : connection_->keys)
      for (xcb_keycode_t code : key->keycodes)
        xcb_ungrab_key(connection_->xcb, code, connection_->root, XCB_MOD_MASK_ANY);
    xcb_flush(connection_->xcb);
  }
}

uint32_t GlobalHotKeys::keysymForKey(uint32_t key) {
  if (key >= 'A' && key <= 'Z') return key + ('a' - 'A');
  if (key >= 0x20 && key <= 0x7E) return key;
  if (key >= 0xA0 && key <= 0xFF) return key;  // Latin-1 keysyms equal their code points
  if (key >= 0x01000030 && key <= 0x01000052) return 0xFFBE + (key - 0x01000030);  // F1..F35
  switch (key) {
    case 0x01000000: return 0xFF1B;  // Escape
    case 0x01000001: return 0xFF09;  // Tab
    case 0x01000003: return 0xFF08;  // Backspace
    case 0x01000004: return 0xFF0D;  // Return
    case 0x01000005: return 0xFF8D;  // Enter
    case 0x01000006: return 0xFF63;  // Insert
    case 0x01000007: return 0xFFFF;  // Delete
    case 0x01000010: return 0xFF50;  // Home
    case 0x01000011: return 0xFF57;  // End
    case 0x01000012: return 0xFF51;  // Left
    case 0x01000013: return 0xFF52;  // Up
    case 0x01000014: return 0xFF53;  // Right
    case 0x01000015: return 0xFF54;  // Down
    case 0x01000016: return 0xFF55;  // Page Up
    case 0x01000017: return 0xFF56;  // Page Down
    default: return 0;
  }
}

uint16_t GlobalHotKeys::x11ModifiersForFlags(uint64_t flags) {
  uint16_t m = 0;
  if (flags & 0x20000) m |= XCB_MOD_MASK_SHIFT;
  if (flags & 0x100000) m |= XCB_MOD_MASK_CONTROL;  // Command: the Ctrl key
  if (flags & 0x80000) m |= XCB_MOD_MASK_1;         // Option: Alt
  if (flags & 0x40000) m |= XCB_MOD_MASK_4;         // Control: Super
  return m;
}

bool GlobalHotKeys::connectDisplay() {
  if (connection_) return true;
  if (connectFailed_) return false;
  const QByteArray name = display_.toLocal8Bit();
  xcb_connection_t* c = xcb_connect(display_.isEmpty() ? nullptr : name.constData(), nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    connectFailed_ = true;
    logWarning("No global hot key: there is no X11 display to grab keys on (a Wayland session gives none).");
    return false;
  }
  auto conn = std::make_unique<Connection>();
  conn->xcb = c;
  conn->root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  conn->symbols = xcb_key_symbols_alloc(c);
  conn->numLock = numLockModifier(c, conn->symbols);
  // Detectable auto-repeat: a held key repeats presses without releases in
  // between, so it releases once.
  xcb_xkb_use_extension_reply_t* use =
      xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
  if (use && use->supported) {
    const uint32_t dar = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    std::free(xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, dar, dar, 0, 0, 0), nullptr));
  }
  std::free(use);
  conn->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
  QObject::connect(conn->notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
  connection_ = std::move(conn);
  return true;
}

HotKeyRef GlobalHotKeys::registerHotKey(uint32_t key, uint64_t modifierFlags, uint32_t signature) {
  const uint32_t id = nextKeyID_++;
  return registerHotKey(key, modifierFlags, signature, id);
}

HotKeyRef GlobalHotKeys::registerHotKey(uint32_t key, uint64_t modifierFlags, uint32_t signature, uint32_t keyID) {
  if (key == 0) return nullptr;
  const uint32_t keysym = keysymForKey(key);
  if (keysym == 0) {
    logWarning(QStringLiteral("No global hot key: key 0x%1 has no X11 key symbol.").arg(key, 0, 16));
    return nullptr;
  }
  auto registration = std::make_unique<HotKeyRegistration>();
  registration->signature = signature;
  registration->id = keyID;
  registration->keysym = keysym;
  registration->modifierFlags = modifierFlags;
  registration->modifiers = x11ModifiersForFlags(modifierFlags);
  // Where the desktop portal binds shortcuts, it is asked; under Wayland it
  // is started for the question, elsewhere only a running one is asked.
  const QString trigger = PortalShortcut::triggerFor(keysym, registration->modifiers);
  if (!trigger.isEmpty() && PortalShortcut::isOffered(isWaylandSession(), PortalQueryMs)) {
    HotKeyRegistration* r = registration.get();
    r->portal = std::make_unique<PortalShortcut>(QStringLiteral("hotkey-%1").arg(keyID),
                                                 descriptions_.value(keyID, QStringLiteral("Hot key %1").arg(keyID)),
                                                 trigger);
    r->portal->onActivated = [this, r] {
      if (r->down) return;
      r->down = true;
      post(HotkeyPressedNotification, r->id);
    };
    r->portal->onDeactivated = [this, r] {
      if (!r->down) return;
      r->down = false;
      post(HotkeyReleasedNotification, r->id);
    };
    r->portal->onFailed = [this, r](const QString& why) { portalFailed(r, why); };
    portalKeys_.push_back(std::move(registration));
    r->portal->bind();
    return r;
  }
  HotKeyRef ref = registration.get();
  return grab(std::move(registration)) ? ref : nullptr;
}

void GlobalHotKeys::portalFailed(HotKeyRef ref, const QString& why) {
  for (auto it = portalKeys_.begin(); it != portalKeys_.end(); ++it) {
    if (it->get() != ref) continue;
    logWarning(QStringLiteral("No global hot key through the desktop portal: %1; the X server is asked instead.").arg(why));
    // The failing object is still on the stack: it goes once its call ends.
    if (ref->portal) ref->portal.release()->deleteLater();
    ref->down = false;
    std::unique_ptr<HotKeyRegistration> registration = std::move(*it);
    portalKeys_.erase(it);
    // The caller keeps its reference: a refused grab leaves the
    // registration behind, binding nothing, until it is unregistered.
    grab(std::move(registration), &ref);
    return;
  }
}

bool GlobalHotKeys::grab(std::unique_ptr<HotKeyRegistration> registration, HotKeyRef* keepOnFailure) {
  auto keep = [&] {
    if (keepOnFailure) portalKeys_.push_back(std::move(registration));
    return false;
  };
  if (!connectDisplay()) return keep();
  Connection& c = *connection_;
  const uint32_t keysym = registration->keysym;
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(c.symbols, keysym);
  if (codes) {
    for (xcb_keycode_t* k = codes; *k != XCB_NO_SYMBOL; ++k) registration->keycodes.push_back(*k);
    std::free(codes);
  }
  if (registration->keycodes.empty()) {
    logWarning(QStringLiteral("No global hot key: no key of this keyboard gives key symbol 0x%1.").arg(keysym, 0, 16));
    return keep();
  }
  const uint16_t variants[] = {0, LockMask, c.numLock, uint16_t(LockMask | c.numLock)};
  std::vector<xcb_void_cookie_t> cookies;
  for (xcb_keycode_t code : registration->keycodes)
    for (uint16_t extra : variants)
      cookies.push_back(xcb_grab_key_checked(c.xcb, 1, c.root, uint16_t(registration->modifiers | extra), code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  bool refused = false;
  for (xcb_void_cookie_t cookie : cookies)
    if (xcb_generic_error_t* error = xcb_request_check(c.xcb, cookie)) {
      refused = true;
      std::free(error);
    }
  if (refused) {
    for (xcb_keycode_t code : registration->keycodes)
      for (uint16_t extra : variants)
        xcb_ungrab_key(c.xcb, code, c.root, uint16_t(registration->modifiers | extra));
    xcb_flush(c.xcb);
    logWarning(QStringLiteral("No global hot key: another application holds the key combination "
                              "(key symbol 0x%1, modifiers 0x%2).")
                   .arg(keysym, 0, 16)
                   .arg(registration->modifierFlags, 0, 16));
    registration->keycodes.clear();
    return keep();
  }
  xcb_flush(c.xcb);
  c.keys.push_back(std::move(registration));
  // Under Wayland the X server is XWayland: it sees the keys only while one
  // of its own windows has the focus.
  if (isWaylandSession() && !warnedXWayland_) {
    warnedXWayland_ = true;
    logWarning("The global hot key is grabbed on XWayland: under Wayland it works only while an X11 window has the "
               "focus (the desktop portal offers no global shortcuts here).");
  }
  return true;
}

void GlobalHotKeys::unregisterHotKey(HotKeyRef* ref) {
  if (!ref || !*ref) return;
  for (auto it = portalKeys_.begin(); it != portalKeys_.end(); ++it) {
    if (it->get() != *ref) continue;
    portalKeys_.erase(it);  // closes the portal's session
    *ref = nullptr;
    return;
  }
  if (!connection_) {
    *ref = nullptr;
    return;
  }
  Connection& c = *connection_;
  for (auto it = c.keys.begin(); it != c.keys.end(); ++it) {
    if (it->get() != *ref) continue;
    const uint16_t variants[] = {0, LockMask, c.numLock, uint16_t(LockMask | c.numLock)};
    for (xcb_keycode_t code : (*it)->keycodes)
      for (uint16_t extra : variants) xcb_ungrab_key(c.xcb, code, c.root, uint16_t((*it)->modifiers | extra));
    xcb_flush(c.xcb);
    c.keys.erase(it);
    break;
  }
  *ref = nullptr;
}

void GlobalHotKeys::post(const char* name, uint32_t id) {
  if (!handlerInstalled_) return;
  NotificationCenter::defaultCenter().post(QString::fromLatin1(name), QVariant::fromValue<uint>(id));
}

void GlobalHotKeys::readEvents() {
  if (!connection_) return;
  Connection& c = *connection_;
  constexpr uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
  while (xcb_generic_event_t* event = xcb_poll_for_event(c.xcb)) {
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      const uint16_t state = key->state & relevant;
      for (auto& r : c.keys) {
        bool codeMatches = false;
        for (xcb_keycode_t code : r->keycodes) codeMatches |= code == key->detail;
        if (!codeMatches) continue;
        if (type == XCB_KEY_PRESS && state == r->modifiers && !r->down) {
          r->down = true;
          post(HotkeyPressedNotification, r->id);
        } else if (type == XCB_KEY_RELEASE && r->down) {
          // A release is matched by key alone: the modifiers may go first.
          r->down = false;
          post(HotkeyReleasedNotification, r->id);
        }
        break;
      }
    }
    std::free(event);
  }
}

}  // namespace orvix
