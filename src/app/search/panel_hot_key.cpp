/*
 * Keeps one key grab in step with the stored shortcut. Start-up subscribes to the preferences
 * notification and then calls the same update routine the notification calls, passing null instead
 * of a notification. That routine releases the grab in ref_, reads and checks the stored entries,
 * and only then asks for a new grab. ref_ is the state shared by start-up, updates and shutdown,
 * and it is null while nothing is held.
 */
#include "app/search/panel_hot_key.h"

#include "app/search/find_controller.h"
#include "platform/log.h"

namespace orvix::app {

namespace {

constexpr uint64_t ShiftFlag = 0x20000;
constexpr uint64_t SuperFlag = 0x40000;
constexpr uint64_t AltFlag = 0x80000;
constexpr uint64_t CtrlFlag = 0x100000;
constexpr uint64_t ModifierFlags = ShiftFlag | SuperFlag | AltFlag | CtrlFlag;
constexpr uint32_t KeyF1 = 0x01000030;
constexpr uint32_t KeyF20 = 0x01000043;

}  // namespace

// Key 0x41 with mask 0 fails for want of a modifier, while F5 (0x01000034) with mask 0 passes by
// the range test.
bool isUsableHotKey(uint32_t key, uint64_t modifierFlags) {
  if (key == 0 || GlobalHotKeys::keysymForKey(key) == 0) return false;
  if (modifierFlags & ~ModifierFlags) return false;
  return (modifierFlags & ModifierFlags) != 0 || (key >= KeyF1 && key <= KeyF20);
}

void PanelHotKey::initializeHotKey() {
  preferencesObserver_ =
      ScopedObserver(NotificationCenter::defaultCenter(), QString::fromLatin1(PreferencesDidChangeNotification),
                     [this](const Notification& n) { updateMenuExtraPreferences(&n); });
  updateMenuExtraPreferences(nullptr);
}

void PanelHotKey::deinitializeHotKey() {
  // The observer goes first, so no later notification can grab the combination again.
  preferencesObserver_ = ScopedObserver();
  keys_.unregisterHotKey(&ref_);
}

void PanelHotKey::updateMenuExtraPreferences(const Notification* notification) {
  // Released before the setting is read, so a missing or rejected shortcut ends with no grab.
  keys_.unregisterHotKey(&ref_);
  const QVariant stored = defaults_.objectForKey(QString::fromLatin1(OpenShortcutKey));
  if (stored.isValid()) {
    const QVariantMap shortcut = defaults_.dictionaryForKey(QString::fromLatin1(OpenShortcutKey));
    const QVariant keyValue = shortcut.value(QStringLiteral("keyCode"));
    const QVariant flagsValue = shortcut.value(QStringLiteral("modifierFlags"));
    bool keyOk = false;
    bool flagsOk = false;
    const uint32_t key = keyValue.toUInt(&keyOk);
    const uint64_t flags = flagsValue.toULongLong(&flagsOk);
    // A missing entry gives an invalid variant whose conversion reports failure, so absent
    // modifier flags are not taken as 0.
    if (!keyOk || !flagsOk || !isUsableHotKey(key, flags)) {
      logWarning(QStringLiteral("No global hot key: the stored shortcut (key 0x%1, modifiers 0x%2) is not a "
                                "complete combination; it needs a modifier key, or one of F1 to F20 alone.")
                     .arg(key, 0, 16)
                     .arg(flags, 0, 16));
    } else {
      keys_.setDescription(PanelHotKeyID, QStringLiteral("Show or hide the ORVIXvesmor Nollet panel"));
      ref_ = keys_.registerHotKey(key, flags, 0x56534D52 /* "VSMR" */, PanelHotKeyID);
    }
  }
  if (notification && displaySettings_) displaySettings_();
}

}  // namespace orvix::app
