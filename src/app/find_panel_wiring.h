// How the running application connects the find panel: the search
// controller answers the panel's field, drops, filters and view options
// (through ControllerPanelDelegate); the index's owner loads the index when
// the panel opens, swaps it out when it closes and counts the items of the
// View Options; web and sibling-database answers arrive as result groups.
// The tray icon's click toggles the panel through the controller; the
// application's losing the focus closes an attached panel with auto-hide
// on, and another of its windows taking the keys one without.
#pragma once

#include <QObject>
#include <memory>

#include "app/settings/settings.h"
#include "app/findpanel/find_panel.h"
#include "app/findpanel/sibling_adapters.h"
#include "app/resultlist/result_list_parts.h"
#include "app/base/result_data_source_interface.h"

namespace orvix::app {

class FindDelegate;
class TrayStatusItem;

class FindPanelWiring : public QObject, public ControllerPanelDelegate {
 public:
  FindPanelWiring(FindDelegate& indexOwner, IFindController& controller, QObject* parent = nullptr);
  // Makes this the panel's delegate and connects the tray icon and the
  // application's focus to the panel.
  void connectPanel(findpanel::FindPanel* panel, TrayStatusItem* statusItem);
  // Puts the grouped result list, the preview pane and Quick Look into the
  // panel over the controller's result data source; `snapshots` (not owned)
  // draws page snapshots, none without it.
  void installResultList(findpanel::FindPanel* panel, IResultDataSource& source, Settings& settings,
                         SnapshotImages* snapshots = nullptr);

 private:
  std::unique_ptr<ResultListParts> resultList_;
};

// Answers of the web and sibling-database lookups, shown in the panel as
// their own groups.
class PanelLookupsReceiver : public IRelatedLookupsReceiver {
 public:
  explicit PanelLookupsReceiver(findpanel::FindPanel& panel) : panel_(panel) {}
  void didQueryTerm(const QList<QVariantMap>& results, const QString& term) override;
  void didQueryRelated(const QList<QVariantMap>& results, const QString& referrer) override;
  void didLookupContentsInPellagon(const QList<QVariantMap>& records) override;

 private:
  findpanel::FindPanel& panel_;
};

// Passes each settings change to the parts that follow it: the index's
// owner (schedule, categories), the search controller (categories and their
// order) and the panel (level, live search).
class SettingsFanOut : public SettingsObserver {
 public:
  SettingsFanOut(SettingsObserver& indexOwner, IFindController& controller, findpanel::FindPanel& panel)
      : indexOwner_(indexOwner), controller_(controller), panel_(panel) {}
  void initUpdateTimer() override { indexOwner_.initUpdateTimer(); }
  void updateLevel() override { panel_.updateLevel(); }
  void updateLiveSearch() override;
  void didChangeCategories() override {
    indexOwner_.didChangeCategories();
    controller_.didChangeCategories();
  }
  void didChangeCategoryOrder() override {
    indexOwner_.didChangeCategoryOrder();
    controller_.didChangeCategoryOrder();
  }

 private:
  SettingsObserver& indexOwner_;
  IFindController& controller_;
  findpanel::FindPanel& panel_;
};

}  // namespace orvix::app
