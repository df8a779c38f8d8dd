// The controller's ports over the find panel's and the result model's own
// interfaces (IFindPanel, IResultDataSource, IRelatedLookups), so that the
// application hands the controller the real panel and list:
//
//   FindPanelAdapter panelPort(panel, Settings::standard(), &lookups, &panel);
//   ResultListAdapter listPort(dataSource);
//   FindController find(settings, scheduler,
//                       {.index = &index, .panel = &panelPort, .results = &listPort, .application = &app});
//
// What those interfaces do not offer (the history, the status item's
// placement, auto-hide, the accessibility reader) answers as "not there"
// until the panel offers it; see the closing note.
#pragma once

#include "app/search/find_ports.h"
#include "app/settings/settings.h"

namespace orvix::app {

class IFindPanel;
class IResultDataSource;
class IRelatedLookups;
class IRelatedLookupsReceiver;

class FindPanelAdapter : public FindPanelPort {
 public:
  // `lookups` and `receiver` may be null (no web answers).
  FindPanelAdapter(IFindPanel& panel, Settings& settings, IRelatedLookups* lookups = nullptr,
                   IRelatedLookupsReceiver* receiver = nullptr)
      : panel_(panel), settings_(settings), lookups_(lookups), receiver_(receiver) {}

  bool isVisible() const override;
  bool isAttached() const override;
  void setAttached(bool yes) override;
  void resize() override;
  void orderOut() override;
  void shouldOpenWindow(bool activate, float fractionOfWidth) override;
  void windowDidDeactivate(bool force) override;
  QString searchText() const override;
  void setSearchText(const QString& text) override;
  bool isDropMode() const override;
  bool canPerformLiveUpdate() const override;
  void setDropMode(bool yes) override;
  void setSearchMode(const QString& text) override;
  void setRelatedMode(const QVariant& source, const QString& display) override;
  void makeSearchFieldFirstResponder() override;
  void setLiveUpdate(bool on) override;
  void loadResultsAndScroll(bool scroll, const QString& emptyText, bool updateTypeMask,
                            const QString& category) override;
  void reloadResultsAndUpdateTypeMask(bool update) override;
  void hidePreview() override;
  bool iconPreviews() const override { return settings_.iconPreviews(); }
  void setIconPreviews(bool yes) override { settings_.setIconPreviews(yes); }
  bool additionalDetails() const override { return settings_.additionalDetails(); }
  void setAdditionalDetails(bool yes) override { settings_.setAdditionalDetails(yes); }
  bool autoHideAttached() const override { return settings_.autoHideAttached(); }
  void setAutoHideAttached(bool yes) override { settings_.setAutoHideAttached(yes); }
  bool isFilterPanelVisible() const override;
  void toggleFilterPanel() override;
  bool isTypeMaskEnabled(uint32_t mask) const override;
  void setEnabledForTypeMask(bool enabled, uint32_t mask) override;
  void filterPanelDidChangeSettings() override;
  std::optional<QVariantList> queryTerm(const QString& term) override;
  std::optional<QVariantList> queryReferrer(const QString& referrer) override;
  void addDictionaries(const QVariantList& answers, const QString& category, uint32_t typeMask) override;

 private:
  IFindPanel& panel_;
  Settings& settings_;
  IRelatedLookups* lookups_;
  IRelatedLookupsReceiver* receiver_;
};

class ResultListAdapter : public ResultListPort {
 public:
  explicit ResultListAdapter(IResultDataSource& list) : list_(list) {}
  void setResults(const std::optional<search::SignalNeuronArray>& hits) override;
  void appendResults(const search::SignalNeuronArray& hits) override;
  void removeAll() override;
  void setSearchString(const QString& query) override;
  void setAdditionalTypeMask(uint32_t mask) override;
  QStringList rootItems() const override;
  bool containsOnlyCategory(const QString& key) const override;
  void appendDictionaries(const QVariantList& answers, const QString& category, uint32_t typeMask) override;
  bool didChangeCategoryOrder() override;
  bool didChangeCategories() override;
  bool setEnabledTypeMask(uint32_t mask) override;
  bool setRelevancy(double value) override;
  bool setSorting(int sorting) override;

 private:
  IResultDataSource& list_;
};

}  // namespace orvix::app
