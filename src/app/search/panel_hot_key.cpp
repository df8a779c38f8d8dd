#include "app/search/panel_hot_key.h"

#include "app/search/find_controller.h"

namespace orvix::app {

void PanelHotKey::initializeHotKey() {
  keys_.unregisterHotKey(&ref_);
  const QVariantMap stored = defaults_.dictionaryForKey(QStringLiteral("VesmorNollet.OpenShortcut"));
  const uint32_t key = stored.value(QStringLiteral("keyCode")).toUInt();
  const uint64_t modifiers = stored.value(QStringLiteral("modifierFlags")).toULongLong();
  if (key == 0) return;
  ref_ = keys_.registerHotKey(key, modifiers, 0x56534D52 /* "VSMR" */, PanelHotKeyID);
}

}  // namespace orvix::app
