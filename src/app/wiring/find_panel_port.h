// The controller's port over the application's find panel: typed searches
// and see-also lookups are recorded in the search history, Back and Forward
// ask the history where they can go, and the list's display options (icon
// previews, additional details) and auto-hide act on the panel's own result
// list and button rather than on the stored setting alone.
//
//   ApplicationFindPanelPort port(panel, Settings::standard(), &lookups, &answers, history);
//   FindController find(settings, scheduler,
//                       {.index = &index, .panel = &port, .results = &list, .application = &app});
//   hotKey.setDisplaySettingsHandler([&] { applyDisplaySettings(Settings::standard(), port, find); });
//
// Main thread only.
#pragma once

#include "app/findpanel/find_panel.h"
#include "app/resultlist/search_history.h"
#include "app/base/find_controller_interface.h"
#include "app/search/sibling_adapters.h"

namespace orvix::app {

class FindView;

class ApplicationFindPanelPort : public FindPanelAdapter {
 public:
  ApplicationFindPanelPort(findpanel::FindPanel& panel, Settings& settings, IRelatedLookups* lookups,
                           IRelatedLookupsReceiver* receiver, SearchHistory& history)
      : FindPanelAdapter(panel, settings, lookups, receiver), panel_(panel), history_(history) {}

  // ---- the history ----
  // A typed search becomes the current item and is stored once it settles.
  void didPerformSearch(const QString& query) override { history_.searchDidRun(query); }
  void addLastSearchToHistory(const QString&) override { history_.addLastSearchToHistory(); }
  void didPerformRelated(const QVariant& source, const QString& display) override {
    history_.didPerformRelated(source, display);
  }
  QVariant currentItem() const override { return history_.currentItem(); }
  bool canGoBack() const override { return history_.canGoBack(); }
  bool canGoForward() const override { return history_.canGoForward(); }

  // ---- the window ----
  bool autoHide() const override { return panel_.autoHide(); }
  // The panel, or a window over it that is its own (a dialog of the list).
  bool isPanelWindow(const QObject* window) const override;

  // ---- display ----
  // The installed result list's state; the stored setting while the panel
  // has none.
  bool iconPreviews() const override;
  bool additionalDetails() const override;
  // The list stores the setting, takes the new row metrics and reloads.
  void setIconPreviews(bool yes) override;
  void setAdditionalDetails(bool yes) override;
  // The panel stores the setting and shows it on its button.
  void setAutoHideAttached(bool yes) override { panel_.setAutoHideAttached(yes); }

 private:
  FindView* resultList() const;

  findpanel::FindPanel& panel_;
  SearchHistory& history_;
};

// After a preferences change: the list takes the stored icon previews and
// additional details (reloading only when one changed), the panel its
// auto-hide, the controller its live update (which starts a live pass when
// turned on), and the view options re-read the settings.
void applyDisplaySettings(Settings& settings, FindPanelPort& panel, IFindController& controller);

}  // namespace orvix::app
