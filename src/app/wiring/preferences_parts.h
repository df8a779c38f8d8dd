// The preferences window as the controller's application parts see it: the
// window closes when the application ends, and a finished index load
// re-shows the Results pane (its item counts) when that pane is on screen.
// The other parts (the welcome page, the support assistant, the download
// helper, the web icons) go to `others` when given.
//
//   PreferencesWindowParts preferencesParts;
//   parts.others = &preferencesParts;     // FindDelegate::Parts
//
// Main thread only.
#pragma once

#include "app/base/collaborators.h"

namespace orvix::app {

// The Results pane's identifier.
inline constexpr char kResultsPaneIdentifier[] = "com.halvenor.vesmor.results.prefPane";

class PreferencesWindowParts : public ApplicationParts {
 public:
  explicit PreferencesWindowParts(ApplicationParts* others = nullptr) : others_(others) {}

  // Closes the shared preferences window when one exists. Its pane is left
  // (a pane that writes on leaving keeps its values); no index run is
  // started for changed folders, since the robot would be ended with the
  // application: the changed configuration is indexed by the next run.
  void closePreferencesWindow() override;
  void reselectResultsPane() override;

  void welcome() override {
    if (others_) others_->welcome();
  }
  void closeSupportAssistant() override {
    if (others_) others_->closeSupportAssistant();
  }
  void terminateDownloader() override {
    if (others_) others_->terminateDownloader();
  }
  // Closes the shared favicon store (after the other parts).
  void closeWebIconStorage() override;

 private:
  ApplicationParts* others_;
};

}  // namespace orvix::app
