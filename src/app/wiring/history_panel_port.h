// The controller's panel port with the search history behind it: typed
// searches and see-also lookups are recorded, and Back and Forward ask the
// history where they can go.
#pragma once

#include "app/resultlist/search_history.h"
#include "app/search/sibling_adapters.h"

namespace orvix::app {

class HistoryFindPanelPort : public FindPanelAdapter {
 public:
  HistoryFindPanelPort(IFindPanel& panel, Settings& settings, IRelatedLookups* lookups,
                       IRelatedLookupsReceiver* receiver, SearchHistory& history)
      : FindPanelAdapter(panel, settings, lookups, receiver), history_(history) {}

  // A typed search becomes the current item and is stored once it settles.
  void didPerformSearch(const QString& query) override { history_.searchDidRun(query); }
  void addLastSearchToHistory(const QString&) override { history_.addLastSearchToHistory(); }
  void didPerformRelated(const QVariant& source, const QString& display) override {
    history_.didPerformRelated(source, display);
  }
  QVariant currentItem() const override { return history_.currentItem(); }
  bool canGoBack() const override { return history_.canGoBack(); }
  bool canGoForward() const override { return history_.canGoForward(); }

 private:
  SearchHistory& history_;
};

}  // namespace orvix::app
