// FindDataSource: the model of the find panel's grouped result list. It
// turns the hits of a search or see-also lookup (scored record neurons) and
// the dictionaries of the outside lookups into FindResults, files each under
// a group key (a category, a date bucket, "All", or the hidden "Filtered"),
// orders the groups, serves the registered views and a two-level Qt item
// model, writes results to the clipboard, and makes row icons on a small
// background pool.
//
//   FindDataSource list(Settings::standard());
//   list.registerView(&findView);
//   list.setVesmor(vesmor);
//   list.setResults(records);
//   list.loadResultsAndScroll(true, {}, {});
//
// Three category tables stay apart: the matching order (first row whose
// bits meet the item's mask wins, kMatchingCategories), the display order
// of the groups (kBaseOrder), and the settings' own category order
// (Settings::namesForTypeMask / priorityForNames).
//
// Thread-safety: main thread, except the icon pool, which reads only the
// results' identity fields and stores icons under the data source's lock.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QSet>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "app/results/find_result.h"
#include "app/base/result_data_source_interface.h"
#include "platform/threads.h"

namespace orvix::app {

class Settings;
class SiblingDatabaseClient;

// One row of the matching table.
struct MatchingCategory {
  const char* key;
  uint32_t typeMask;
};
inline constexpr std::array<MatchingCategory, 18> kMatchingCategories = {{
    {"Documents", 0x18E},   {"PDF", 0x30},          {"Code", 0x1000},        {"Web Pages", 0x41},
    {"Messages", 0x200},    {"Contacts", 0x400},    {"Bookmarks", 0x800},    {"History", 0x2000},
    {"Images", 0x4000},     {"Movies", 0x10000},    {"Audio", 0x8000},       {"Clippings", 0x20000},
    {"Preferences", 0x40000}, {"Archives", 0x80000}, {"Folders", 0x200000},  {"Web", 0x40000000},
    {"Engines", 0x80000000}, {"Pellagon", 0x100000},
}};

inline constexpr const char* kAllKey = "All";
inline constexpr const char* kFilteredKey = "Filtered";
inline constexpr const char* kOlderKey = "Older";
inline constexpr const char* kNoDateKey = "No Date";

// The group keys in display order; "Pellagon" ends the list only when the
// sibling database is installed.
QStringList baseOrder(bool pellagonAvailable);

// The calendar moments a grouping pass compares dates with, captured once
// per append: now and the seconds elapsed since the start of the current
// local day, week, month, quarter and year, and the lengths in days of the
// previous month and quarter.
struct CalendarOffsets {
  double now = 0;
  double secondsOfDay = 0, secondsOfWeek = 0, secondsOfMonth = 0, secondsOfQuarter = 0, secondsOfYear = 0;
  double daysInPreviousMonth = 0, daysInPreviousQuarter = 0;
  // For `now` in seconds since 2001, in the process's local time zone.
  static CalendarOffsets at(double now);
};
// The date group of a date; "No Date" for 0, "Older" beyond last year.
QString dateKey(double date, const CalendarOffsets& offsets);

class FindDataSource : public QAbstractItemModel, public IResultDataSource {
  Q_OBJECT
 public:
  enum Roles {
    GroupKeyRole = Qt::UserRole + 1,  // the group key of a group row
    ResultRole,                       // the FindResultRef of a result row (a QVariant of FindResult*)
    ScoreRole,
    DateRole,
    InfoRole,
  };

  // `pellagonAvailable` is asked once (nullopt: isPellagonAvailable()).
  // The sibling client gives the row icons of sibling items (null: none).
  explicit FindDataSource(Settings& settings, std::optional<bool> pellagonAvailable = std::nullopt,
                          SiblingDatabaseClient* sibling = nullptr, QObject* parent = nullptr);
  ~FindDataSource() override;

  // Tests and benchmarks: the clock (seconds since 2001-01-01 UTC).
  void setClock(std::function<double()> now) { now_ = std::move(now); }
  // Tests: the icon maker (default: the result's createFilePreviewWithSize
  // after a sibling thumbnail).
  using IconMaker = std::function<ui::ImageRef(const FindResult& result, const QSize& size)>;
  void setIconMaker(IconMaker maker) { iconMaker_ = std::move(maker); }
  // Waits for the icon pool (tests, shutdown).
  void waitForIcons() { workers_.waitForDone(); }

  // ---- IResultDataSource ----
  QAbstractItemModel* itemModel() override { return this; }
  void setVesmor(storage::Vesmor* vesmor) override { vesmor_ = vesmor; }
  storage::Vesmor* vesmor() const override { return vesmor_; }
  void setResults(const std::vector<engine::Neuron*>& records) override;
  void setResults(const search::SignalNeuronArray& hits) override;
  void appendResults(const std::vector<engine::Neuron*>& records) override;
  void appendResults(const search::SignalNeuronArray& hits) override;
  void appendDictionaries(const QList<QVariantMap>& dictionaries, const QString& category, uint32_t typeMask) override;
  void removeAll() override;
  void categorize() override;
  QString searchString() const override { return searchString_; }
  void setSearchString(const QString& query) override { searchString_ = query; }
  uint32_t additionalTypeMask() const override { return additionalTypeMask_; }
  void setAdditionalTypeMask(uint32_t mask) override { additionalTypeMask_ = mask; }
  uint32_t typeMask() const override { return typeMask_ | additionalTypeMask_; }
  uint32_t enabledTypeMask() const override { return enabledTypeMask_; }
  bool setEnabledTypeMask(uint32_t mask) override;
  int sorting() const override { return sorting_; }
  bool setSorting(int sorting) override;
  double relevancy() const override { return relevancy_; }
  bool setRelevancy(double relevancy) override;
  bool didChangeCategoryOrder() override;
  bool didChangeCategories() override;
  bool isEmpty() const override { return groups_.isEmpty(); }
  QMap<QString, FindResultList> rootItems() const override;
  QStringList orderedRootItems() const override { return ordered_; }
  FindResultList resultsForCategory(const QString& key) const override;
  bool containsOnlyCategory(const QString& key) const override;
  QString olderLabel() const override { return older_; }
  void registerView(IResultView* view) override;
  void unregisterView(IResultView* view) override;
  IResultView* findView() const override { return views_.isEmpty() ? nullptr : views_.first(); }
  void reloadViews() override;
  void selectItem(const ResultItem& item) override;
  void deselectAll() override;
  void loadResultsAndScroll(bool scroll, const ResultItem& selected, const QString& category) override;
  void reloadResults() override;
  void displayViews() override;
  void didExpand(const QString& groupKey, bool expanded) override;
  QSize previewSize() const override { return {24, 24}; }
  void createIconIfNeeded(const FindResultRef& result) override;
  QImage iconForResult(const FindResultRef& result) const override;
  // A message of an mbox is written as its private ".eml" copy
  // (message_copies.h); one its mailbox no longer holds is left out and
  // told to the handler below.
  bool writeResults(const FindResultList& results, QMimeData* data) const override;
  // Told when a message cannot be handed over (the result and what to say).
  using MessageUnavailableHandler = std::function<void(const FindResultRef& result, const QString& text)>;
  void setMessageUnavailableHandler(MessageUnavailableHandler handler) { messageUnavailable_ = std::move(handler); }

  // The group of an item of the given mask, score and date, and its index
  // in its key family (0 for the special keys); null when the item is not
  // listed. ORs the mask into typeMask() whatever the answer.
  QString keyForTypeMask(uint32_t typeMask, double score, double date, uint64_t* index);
  // The shown keys for the root item, the group's results for a key.
  QVariantList arrayForItem(const ResultItem& item) const;
  // Whether the item is a group key of the base order.
  bool isGroupItem(const QString& key) const { return baseOrder_.contains(key); }
  // The outline answers the list view asks for: a row's height (the view's
  // row height plus 4), the object a group's expansion is kept under (its
  // key; null for results), and whether the item is listed (by identity,
  // in expanded groups).
  static double heightOfRow(const IResultView& view) { return view.rowHeight() + 4; }
  static QString persistentObjectForItem(const ResultItem& item) { return item.groupKey; }
  bool containsItemIdenticalTo(const ResultItem& item) const;

  // ---- QAbstractItemModel: groups at the top, results below ----
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  // The result of a result row (null for group rows) and the row of a
  // listed result.
  FindResultRef resultForIndex(const QModelIndex& index) const;
  QModelIndex indexForResult(const FindResultRef& result) const;

 private:
  enum class Kind { Records, Dictionaries, Results };
  struct Item {
    engine::Neuron* record = nullptr;
    double score = 0;
    const QVariantMap* dictionary = nullptr;
    FindResultRef result;
  };
  void removeAllGroups();
  void appendItems(const std::vector<Item>& items, Kind kind, uint32_t typeMask, bool sort);
  void updateOrderedItems();
  void updateOrderedItemsUsingKeys(const QStringList& keys);
  void computeOlderLabel();
  void didCreatePreview(const ui::ImageRef& image, const FindResultRef& result);
  static std::vector<Item> itemsOf(const std::vector<engine::Neuron*>& records);
  static std::vector<Item> itemsOf(const search::SignalNeuronArray& hits);

  Settings& settings_;
  SiblingDatabaseClient* sibling_;
  std::function<double()> now_;
  IconMaker iconMaker_;
  QList<IResultView*> views_;

  // The groups (including "Filtered") and the shown keys.
  QHash<QString, FindResultList> groups_;
  QStringList ordered_;
  QStringList baseOrder_;
  mutable std::mutex lock_;  // the results' icon fields

  storage::Vesmor* vesmor_ = nullptr;
  MessageUnavailableHandler messageUnavailable_;
  int sorting_ = 0;
  double relevancy_ = 0;
  QString older_;
  CalendarOffsets offsets_;
  uint32_t enabledTypeMask_ = 0;
  uint32_t typeMask_ = 0;
  uint32_t additionalTypeMask_ = 0;
  bool pellagonAvailable_ = false;
  QSet<QString> uuids_;
  QString searchString_;

  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
  // The icon workers: at most four at once, at low priority. Operations
  // queued before the last removeAll see their generation moved and do
  // nothing. Last, so that they end before the state above goes.
  WorkerGroup workers_{4};
};

}  // namespace orvix::app
