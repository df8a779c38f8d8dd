#include "app/wiring/preferences_parts.h"

#include "app/preferences/preferences_panel.h"

namespace orvix::app {

void PreferencesWindowParts::closePreferencesWindow() {
  if (OrvixPreferencesPanel* window = OrvixPreferencesPanel::sharedInstance()) window->closeAtTermination();
}

void PreferencesWindowParts::reselectResultsPane() {
  OrvixPreferencesPanel::reselectCurrentPaneWithIdentifier(QString::fromLatin1(kResultsPaneIdentifier));
  if (others_) others_->reselectResultsPane();
}

}  // namespace orvix::app
