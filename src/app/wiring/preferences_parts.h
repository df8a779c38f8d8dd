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

#include "app/collaborators.h"

namespace orvix::app {

// The Results pane's identifier.
inline constexpr char kResultsPaneIdentifier[] = "com.halvenor.vesmor.results.prefPane";

class PreferencesWindowParts : public ApplicationParts {
 public:
  explicit PreferencesWindowParts(ApplicationParts* others = nullptr) : others_(others) {}

  // Closes the shared preferences window when one exists (it then asks for
  // the index run its changes need, as every closing does).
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
  void closeWebIconStorage() override {
    if (others_) others_->closeWebIconStorage();
  }

 private:
  ApplicationParts* others_;
};

}  // namespace orvix::app
