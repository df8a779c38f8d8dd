// The result list's model as the controller, the find panel and the result
// list see it: `IResultDataSource` (one per application, owned by the
// controller, implemented by FindDataSource), the views it serves
// (`IResultView`; the first one registered is the find view) and the web
// and sibling-database lookups that report to the find panel
// (`IRelatedLookups`, answering an `IRelatedLookupsReceiver`).
//
//   IResultDataSource& list = ...;
//   list.setResults(records);                 // a search or see-also answer
//   list.setSearchString(query);
//   list.setAdditionalTypeMask(0x80000000);
//   panel.loadResultsAndScroll(true, "No results", false, {});
//   if (list.setRelevancy(slider.value())) panel.reloadResultsAndUpdateTypeMask(false);
//
// Groups are keyed by plain strings: the category keys ("Documents", "PDF",
// …, "Web", "Engines", "Pellagon"), the date keys ("Today" … "Older",
// "No Date"), "All", and the hidden "Filtered". Dates are seconds since
// 2001-01-01 00:00 UTC, 0 for none.
//
// Thread-safety: main thread only, except where a method says otherwise
// (the icon fields are read and set under the data source's lock).
#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/signal_neuron.h"

class QAbstractItemModel;
class QMimeData;

namespace orvix::storage {
class Vesmor;
}

namespace orvix::app {

class FindResult;  // app/results/find_result.h
using FindResultRef = std::shared_ptr<FindResult>;
using FindResultList = QList<FindResultRef>;

// Type masks of the lookup categories.
inline constexpr uint32_t kWebTypeMask = 0x40000000;
inline constexpr uint32_t kEnginesTypeMask = 0x80000000;
inline constexpr uint32_t kPellagonTypeMask = 0x100000;

// One row of the outline: a group key or a result (exactly one is set), or
// neither for the root.
struct ResultItem {
  QString groupKey;
  FindResultRef result;
  bool isRoot() const { return groupKey.isNull() && !result; }
  bool isGroup() const { return !groupKey.isNull(); }
};

// An outline view that shows the list (the find view, the Quick Look list).
// The data source calls these on the main thread.
class IResultView {
 public:
  virtual ~IResultView() = default;
  // Reloads everything from the data source; the find view also expands
  // its groups by their "%@ Expanded" defaults.
  virtual void reloadData() = 0;
  // Prepares the visible row views again (an icon arrived).
  virtual void prepareViews() = 0;
  virtual void selectItem(const ResultItem& item) = 0;
  virtual void deselectAll() = 0;
  // The selected row's item (root when none).
  virtual ResultItem selectedItem() const = 0;
  // Whether the item has a row (it is listed and its group expanded).
  virtual bool hasRowForItem(const ResultItem& item) const = 0;
  virtual int numberOfRows() const = 0;
  virtual void scrollRowToVisible(int row) = 0;
  virtual bool isGroupExpanded(const QString& groupKey) const = 0;
  virtual double rowHeight() const = 0;
};

// The result list's model.
class IResultDataSource {
 public:
  virtual ~IResultDataSource() = default;

  // The Qt model of the two-level list (groups, then results) for item
  // views; owned by the data source.
  virtual QAbstractItemModel* itemModel() = 0;

  // ---- filling and clearing ----
  // The index the results' metadata is read from (not owned; null: none).
  virtual void setVesmor(storage::Vesmor* vesmor) = 0;
  virtual storage::Vesmor* vesmor() const = 0;
  // removeAll, append, then the search string becomes null. Records score
  // by their stimulation, signal neurons by their signal; an empty array
  // empties the list (the field was cleared).
  virtual void setResults(const std::vector<engine::Neuron*>& records) = 0;
  virtual void setResults(const search::SignalNeuronArray& hits) = 0;
  // Adds to the list; sorted into their groups when the list had groups.
  virtual void appendResults(const std::vector<engine::Neuron*>& records) = 0;
  virtual void appendResults(const search::SignalNeuronArray& hits) = 0;
  // Lookup dictionaries ("Name", "URL", "Score", "Date", "Path",
  // "Location", "UUID") as results of `typeMask`; empties the list first
  // when it holds only `category`.
  virtual void appendDictionaries(const QList<QVariantMap>& dictionaries, const QString& category,
                                  uint32_t typeMask) = 0;
  // Empties the list, cancels pending icons, the additional mask becomes 0
  // and the enabled mask the settings' selected mask.
  virtual void removeAll() = 0;
  // Regroups every result by the current rules.
  virtual void categorize() = 0;

  virtual QString searchString() const = 0;
  virtual void setSearchString(const QString& query) = 0;
  virtual uint32_t additionalTypeMask() const = 0;
  virtual void setAdditionalTypeMask(uint32_t mask) = 0;
  // Every category offered since the last clear (shown, filtered or
  // dropped) OR the additional mask.
  virtual uint32_t typeMask() const = 0;

  // ---- settings that regroup; true: the caller reloads the panel ----
  virtual uint32_t enabledTypeMask() const = 0;
  virtual bool setEnabledTypeMask(uint32_t mask) = 0;
  virtual int sorting() const = 0;
  virtual bool setSorting(int sorting) = 0;
  virtual double relevancy() const = 0;
  // Clamped to 0…1.
  virtual bool setRelevancy(double relevancy) = 0;
  virtual bool didChangeCategoryOrder() = 0;
  virtual bool didChangeCategories() = 0;

  // ---- queries ----
  // No group at all (a list of only filtered results is not empty).
  virtual bool isEmpty() const = 0;
  // Every group, "Filtered" included.
  virtual QMap<QString, FindResultList> rootItems() const = 0;
  // The shown group keys in display order.
  virtual QStringList orderedRootItems() const = 0;
  // Empty for a null key or a missing group.
  virtual FindResultList resultsForCategory(const QString& key) const = 0;
  virtual bool containsOnlyCategory(const QString& key) const = 0;
  // The label of the "Older" group: "2019" or "2015-2019"; null when none.
  virtual QString olderLabel() const = 0;

  // ---- views ----
  virtual void registerView(IResultView* view) = 0;
  virtual void unregisterView(IResultView* view) = 0;
  // The first registered view, or null.
  virtual IResultView* findView() const = 0;
  virtual void reloadViews() = 0;
  virtual void selectItem(const ResultItem& item) = 0;
  virtual void deselectAll() = 0;
  // Deselects and reloads all views, then selects `selected` when it still
  // has a row (scrolling to the top only with `scroll`), else the first
  // result of the first expanded group, scrolled to the top.
  virtual void loadResultsAndScroll(bool scroll, const ResultItem& selected, const QString& category) = 0;
  // loadResultsAndScroll(false, the find view's selection, null).
  virtual void reloadResults() = 0;
  // Asks every view to prepare its rows again.
  virtual void displayViews() = 0;
  // Stores a group's expansion state under "%@ Expanded".
  virtual void didExpand(const QString& groupKey, bool expanded) = 0;

  // ---- row icons ----
  // The row icon size (24 × 24).
  virtual QSize previewSize() const = 0;
  // Queues an icon for the result when it asks for one (once per result);
  // the views are refreshed when it arrives. Main thread.
  virtual void createIconIfNeeded(const FindResultRef& result) = 0;
  // The result's icon, read under the lock (null: none yet). Any thread.
  virtual QImage iconForResult(const FindResultRef& result) const = 0;

  // ---- clipboard ----
  // Writes the results (files as paths only when there is one) to `data`;
  // false when nothing was written.
  virtual bool writeResults(const FindResultList& results, QMimeData* data) const = 0;
};

// The find panel's side of the lookups: each call arrives on the main
// thread; the "will" calls on the thread that started the query. A
// receiver stays alive as long as the lookups object (the panel does).
class IRelatedLookupsReceiver {
 public:
  virtual ~IRelatedLookupsReceiver() = default;
  virtual void willQueryTerm(const QString& /*term*/) {}
  // results: web result dictionaries, best first.
  virtual void didQueryTerm(const QList<QVariantMap>& /*results*/, const QString& /*term*/) {}
  virtual void failedQueryTerm(const QString& /*term*/) {}
  virtual void willQueryRelated(const QVariantMap& /*parameters*/) {}
  virtual void didQueryRelated(const QList<QVariantMap>& /*results*/, const QString& /*referrer*/) {}
  virtual void failedQueryRelated(const QVariantMap& /*parameters*/) {}
  virtual void didLookupURLInPellagon() {}
  virtual void didLookupContentsInPellagon(const QList<QVariantMap>& /*records*/) {}
  virtual void failedLookupOfContentsInPellagon(const QString& /*argument*/) {}
};

// Web-search-engine and sibling-database lookups (process-wide caches).
// The query calls return at once.
class IRelatedLookups {
 public:
  virtual ~IRelatedLookups() = default;
  // The cached answer for the term; nullopt while none exists, when a
  // background query is started (once per term) and the receiver is told.
  virtual std::optional<QList<QVariantMap>> queryTerm(const QString& term, IRelatedLookupsReceiver* receiver) = 0;
  // The same for pages related to a referring page.
  virtual std::optional<QList<QVariantMap>> queryReferrer(const QString& referrer, const QString& title,
                                                          const QString& source,
                                                          IRelatedLookupsReceiver* receiver) = 0;
  // Sibling-database lookups: run in the background, report on the main
  // thread (the failure at once where no sibling database exists).
  virtual void lookupTermInPellagon(const QString& term, IRelatedLookupsReceiver* receiver) = 0;
  virtual void lookupContentsInPellagon(const QString& text, IRelatedLookupsReceiver* receiver) = 0;
  virtual void lookupContentsSimilarToPellagonRecordWithUUID(const QString& uuid,
                                                             IRelatedLookupsReceiver* receiver) = 0;
  // The sibling database's record {"UUID", "name"} for a path; empty when
  // there is none. Returns at once.
  virtual QVariantMap PellagonRecordWithPath(const QString& path) = 0;
};

}  // namespace orvix::app
