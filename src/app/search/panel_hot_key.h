// The panel's global hot key: the combination stored under
// "VesmorNollet.OpenShortcut" ({"keyCode": Qt key, "modifierFlags": mask of
// Shift 0x20000, Super 0x40000, Alt 0x80000, Ctrl 0x100000}), registered
// with id 101; its release toggles the panel (the controller observes it).
//
//   PanelHotKey hotKey(defaults, GlobalHotKeys::shared());
//   hotKey.setDisplaySettingsHandler([&] { ...push the four view settings... });
//   hotKey.initializeHotKey();    // registers, then follows every preferences change
//
// Every "OrvixPreferencesDidChangeNotification" drops the grab and grabs the
// stored combination again, so at most one grab of this application exists
// and a changed or removed shortcut takes effect at once; only such a
// notification (not the start-up call) applies the display settings.
//
// Only a complete combination is grabbed: both entries present, a key with
// an X11 key symbol and only known modifier bits, and either a modifier or
// one of F1 to F20 alone. Anything else grabs nothing and logs one line,
// so a damaged setting never takes a plain key away from every application.
#pragma once

#include <functional>

#include "app/base/collaborators.h"
#include "platform/gui/hot_keys.h"
#include "platform/notification_center.h"
#include "services/defaults.h"

namespace orvix::app {

inline constexpr char OpenShortcutKey[] = "VesmorNollet.OpenShortcut";
inline constexpr char PreferencesDidChangeNotification[] = "OrvixPreferencesDidChangeNotification";

// A key with its modifier mask that may be grabbed system-wide.
bool isUsableHotKey(uint32_t key, uint64_t modifierFlags);

class PanelHotKey : public HotKeyService {
 public:
  PanelHotKey(services::Defaults& defaults, GlobalHotKeys& keys) : defaults_(defaults), keys_(keys) {}
  ~PanelHotKey() override { deinitializeHotKey(); }
  void registerHotkeyHandler() override { keys_.registerHotkeyHandler(); }
  void unregisterHotkeyHandler() override { keys_.unregisterHotkeyHandler(); }

  // What a preferences change pushes into the views: the result list's icon
  // previews and details, the panel's auto-hide, the live update, the
  // filter panel's settings.
  void setDisplaySettingsHandler(std::function<void()> handler) { displaySettings_ = std::move(handler); }

  // Follows the preferences-changed notification, then registers the
  // stored combination.
  void initializeHotKey() override;
  // Stops following the notification and drops the grab.
  void deinitializeHotKey() override;
  // Drops the grab and grabs the stored combination again; with a
  // notification also applies the display settings.
  void updateMenuExtraPreferences(const Notification* notification);
  bool isRegistered() const { return ref_ != nullptr; }

 private:
  services::Defaults& defaults_;
  GlobalHotKeys& keys_;
  HotKeyRef ref_ = nullptr;
  ScopedObserver preferencesObserver_;
  std::function<void()> displaySettings_;
};

}  // namespace orvix::app
