// What the running application offers the find panel until the search
// controller takes over: the panel's opening loads the index and its
// closing swaps it out; the item counts of the View Options come from the
// loaded index; the search field's action is logged; drops of files and web
// addresses are accepted for see-also but start no lookup yet. The tray
// icon's click toggles the panel and the application's losing the focus
// closes an attached panel with auto-hide on.
#pragma once

#include <QObject>
#include <memory>

#include "app/findpanel/find_panel.h"
#include "app/resultlist/result_list_parts.h"

namespace orvix::app {

class FindDelegate;
class TrayStatusItem;

class FindPanelWiring : public QObject, public FindPanelDelegate {
 public:
  FindPanelWiring(FindDelegate& controller, Settings& settings, QObject* parent = nullptr);
  // Connects the tray icon and the application's focus to the panel.
  void connectPanel(findpanel::FindPanel* panel, TrayStatusItem* statusItem);
  // Puts the grouped result list, the preview pane and Quick Look into the
  // panel over the controller's result data source.
  void installResultList(findpanel::FindPanel* panel, IResultDataSource& source);

  void performSearch(const QString& query) override;
  void didClearFindField() override;
  void setLiveUpdate(bool yes) override;
  void panelDidOpen() override;
  void unloadBrain() override;
  bool canPerformRelated(const QMimeData* data) override;
  bool isApplicationActive() const override;
  uint64_t numberOfItemsForKey(const QString& key) override;
  void toggleIconPreviews() override;
  void toggleAdditionalDetails() override;
  void didChangeRelevancy(double value) override;
  void didChangeSorting(int tag) override;

 private:
  FindDelegate& controller_;
  Settings& settings_;
  findpanel::FindPanel* panel_ = nullptr;
  std::unique_ptr<ResultListParts> resultList_;
};

}  // namespace orvix::app
