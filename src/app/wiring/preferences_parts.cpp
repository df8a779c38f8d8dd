/*
 * Acts on the shared preferences window and favicon store, with `others_` as an optional next
 * link.
 */
#include "app/wiring/preferences_parts.h"

#include "app/preferences/preferences_panel.h"
#include "services/workspace/web_icon_storage.h"

namespace orvix::app {

void PreferencesWindowParts::closePreferencesWindow() {
  // Not passed on to `others_`; without a shared window nothing happens.
  if (OrvixPreferencesPanel* window = OrvixPreferencesPanel::sharedInstance()) window->closeAtTermination();
}

void PreferencesWindowParts::reselectResultsPane() {
  OrvixPreferencesPanel::reselectCurrentPaneWithIdentifier(QString::fromLatin1(kResultsPaneIdentifier));
  if (others_) others_->reselectResultsPane();
}

void PreferencesWindowParts::closeWebIconStorage() {
  // The chained parts go first, before the shared store is closed.
  if (others_) others_->closeWebIconStorage();
  services::WebIconStorage::close();
}

}  // namespace orvix::app
