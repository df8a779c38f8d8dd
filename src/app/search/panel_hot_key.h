// The panel's global hot key: the combination stored under
// "VesmorNollet.OpenShortcut" ({"keyCode": Qt key, "modifierFlags": mask}),
// registered with id 101; its release toggles the panel (the controller
// observes it). No stored key, or key 0, means no hot key.
#pragma once

#include "app/collaborators.h"
#include "platform/gui/hot_keys.h"
#include "services/defaults.h"

namespace orvix::app {

class PanelHotKey : public HotKeyService {
 public:
  PanelHotKey(services::Defaults& defaults, GlobalHotKeys& keys) : defaults_(defaults), keys_(keys) {}
  ~PanelHotKey() override { deinitializeHotKey(); }
  void registerHotkeyHandler() override { keys_.registerHotkeyHandler(); }
  void unregisterHotkeyHandler() override { keys_.unregisterHotkeyHandler(); }
  // Registers the stored combination (after dropping an earlier one).
  void initializeHotKey() override;
  void deinitializeHotKey() override { keys_.unregisterHotKey(&ref_); }
  bool isRegistered() const { return ref_ != nullptr; }

 private:
  services::Defaults& defaults_;
  GlobalHotKeys& keys_;
  HotKeyRef ref_ = nullptr;
};

}  // namespace orvix::app
