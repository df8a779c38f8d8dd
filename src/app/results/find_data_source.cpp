/*
 * Sorts search results into groups by type, by date or into one list, and serves them as a
 * two-level item model to the registered views. Records, signal hits and dictionaries pass through
 * appendItems, where keyForTypeMask picks a group for each; updateOrderedItems then decides which
 * groups show and in what order. Results below the relevancy or of a disabled type stay in a
 * filtered group, so a settings change can regroup them through categorize without a new search.
 * Icons are made on worker threads, stored under a lock and announced on the model's own thread; a
 * generation counter cancels outdated work.
 */
#include "app/results/find_data_source.h"
#include "app/results/message_copies.h"

#include <QMimeData>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "app/results/pasteboard_support.h"
#include "app/results/sibling_database.h"
#include "app/settings/settings.h"
#include "engine/neuron.h"
#include "services/contacts.h"
#include "services/dates.h"
#include "storage/keyed_data.h"
#include "storage/vesmor_neuron.h"

// Lets a result reference travel inside a QVariant, as arrayForItem and the ResultRole of data()
// need.
Q_DECLARE_METATYPE(orvix::app::FindResultRef)

namespace orvix::app {

namespace {

constexpr double kDay = 86400;
constexpr double kWeek = 604800;

// One date bucket: its group key and how far back it reaches. A bucket has no upper bound of its
// own, so the order of the table supplies it.
struct DateRule {
  const char* key;
  // The start of the bucket as seconds before now.
  double (*since)(const CalendarOffsets& o);
};

// The first rule that matches wins, so the order matters. With secondsOfDay at 36000, an item
// 40000 seconds old misses Today and lands in Yesterday, which reaches back 36000 + 86400 = 122400
// seconds. A date in the future counts as Today.
const DateRule kDateRules[] = {
    {"Today", [](const CalendarOffsets& o) { return o.secondsOfDay; }},
    {"Yesterday", [](const CalendarOffsets& o) { return o.secondsOfDay + kDay; }},
    {"This Week", [](const CalendarOffsets& o) { return o.secondsOfWeek; }},
    {"Last Week", [](const CalendarOffsets& o) { return o.secondsOfWeek + kWeek; }},
    {"This Month", [](const CalendarOffsets& o) { return o.secondsOfMonth; }},
    {"Last Month", [](const CalendarOffsets& o) { return o.secondsOfMonth + o.daysInPreviousMonth * kDay; }},
    {"This Quarter", [](const CalendarOffsets& o) { return o.secondsOfQuarter; }},
    {"Last Quarter", [](const CalendarOffsets& o) { return o.secondsOfQuarter + o.daysInPreviousQuarter * kDay; }},
    {"This Year", [](const CalendarOffsets& o) { return o.secondsOfYear; }},
    // Always 365 days, whatever the length of last year.
    {"Last Year", [](const CalendarOffsets& o) { return o.secondsOfYear + 365 * kDay; }},
};

int yearOf(double date) {
  return services::componentsOfDate(storage::dateWithTimeIntervalSinceReferenceDate(date)).year;
}

// Built once, because keyForTypeMask returns it for each result it filters out.
const QString& filteredKey() {
  static const QString key = QString::fromLatin1(kFilteredKey);
  return key;
}

// A row icon: the sibling database's thumbnail, else the file's preview.
class PreviewOperation {
 public:
  // Notes the generation at the time of queuing; run() compares it with the current one to see
  // whether the list was emptied since.
  PreviewOperation(FindResultRef result, QSize size, FindDataSource::IconMaker maker,
                   std::shared_ptr<std::atomic<uint64_t>> generation,
                   std::function<void(const ui::ImageRef&, const FindResultRef&)> deliver)
      : result_(std::move(result)),
        size_(size),
        maker_(std::move(maker)),
        generation_(std::move(generation)),
        started_(generation_->load()),
        deliver_(std::move(deliver)) {}
  void run() {
    // Only work that has not begun is dropped here; a maker already running finishes and still
    // delivers.
    if (!result_ || generation_->load() != started_) return;  // cancelled
    QThread::currentThread()->setPriority(QThread::LowPriority);
    // A null image is delivered too; didCreatePreview ignores it.
    deliver_(maker_(*result_, size_), result_);
  }

 private:
  FindResultRef result_;
  QSize size_;
  FindDataSource::IconMaker maker_;
  // Must stay declared before started_, whose initializer reads the counter through this member
  // after the parameter has been moved from.
  std::shared_ptr<std::atomic<uint64_t>> generation_;
  uint64_t started_;
  std::function<void(const ui::ImageRef&, const FindResultRef&)> deliver_;
};

}  // namespace

// The display order for date sorting and the single list, and also the set of keys that may be
// shown at all: updateOrderedItemsUsingKeys drops a key that is not in here. A new group key must
// therefore be added to this list.
QStringList baseOrder(bool pellagonAvailable) {
  QStringList keys = {"All",       "Today",       "Yesterday", "This Week", "Last Week",   "This Month",
                      "Last Month", "This Quarter", "Last Quarter", "This Year", "Last Year", "Older",
                      "No Date",   "Documents",   "Code",      "PDF",       "Web Pages",   "Messages",
                      "Contacts",  "Bookmarks",   "History",   "Images",    "Audio",       "Movies",
                      "Clippings", "Preferences", "Archives",  "Folders",   "Web",         "Engines"};
  if (pellagonAvailable) keys << QStringLiteral("Pellagon");
  return keys;
}

// Derives all offsets from one moment, so that the buckets of a batch agree with each other even
// when midnight passes meanwhile.
CalendarOffsets CalendarOffsets::at(double now) {
  const QDateTime date = storage::dateWithTimeIntervalSinceReferenceDate(now);
  CalendarOffsets o;
  o.now = now;
  o.secondsOfDay = double(services::secondsOfDay(date));
  o.secondsOfWeek = double(services::localSecondsOfWeek(date));
  o.secondsOfMonth = double(services::secondsOfMonth(date));
  o.secondsOfQuarter = double(services::secondsOfQuarter(date));
  o.secondsOfYear = double(services::secondsOfYear(date));
  o.daysInPreviousMonth = double(services::numberOfDaysInPreviousMonth(date));
  o.daysInPreviousQuarter = double(services::numberOfDaysInPreviousQuarter(date));
  return o;
}

// Applies the same rules as the date branch of keyForTypeMask; the two must stay in step. A date
// of exactly 0 stands for no date, and is tested only after the rules have failed.
QString dateKey(double date, const CalendarOffsets& offsets) {
  for (const DateRule& rule : kDateRules) {
    if (date >= offsets.now - rule.since(offsets)) return QString::fromLatin1(rule.key);
  }
  return QString::fromLatin1(date == 0 ? kNoDateKey : kOlderKey);
}

FindDataSource::FindDataSource(Settings& settings, std::optional<bool> pellagonAvailable,
                               SiblingDatabaseClient* sibling, QObject* parent)
    : QAbstractItemModel(parent),
      settings_(settings),
      sibling_(sibling),
      now_([] { return secondsSinceReferenceDate(); }) {
  // A value given by the caller replaces the check for availability.
  pellagonAvailable_ = pellagonAvailable ? *pellagonAvailable : isPellagonAvailable();
  baseOrder_ = baseOrder(pellagonAvailable_);
  sorting_ = int(settings_.sorting());
  relevancy_ = settings_.relevancy();
  // Runs on worker threads and uses this object, which is why the destructor waits for the
  // workers. The sources are tried in order: a contact's picture alone for contacts, else the
  // sibling's thumbnail, else the file's preview.
  iconMaker_ = [this](const FindResult& result, const QSize& size) -> ui::ImageRef {
    // A contact's picture, read here on a worker: the address book may ask
    // a server, which is never waited for on the main thread.
    if (result.isContact()) {
      const QImage picture =
          QImage::fromData(services::AddressBook::thumbnailDataForUniqueId(result.contactUniqueId()));
      return picture.isNull() ? ui::ImageRef() : ui::Image::withQImage(picture);
    }
    if (!result.UUID().isEmpty() && sibling_) {
      if (ui::ImageRef thumb = thumbnailForPellagonRecordWithUUID(*sibling_, result.UUID(), QSizeF(32, 24))) {
        return thumb;
      }
    }
    return result.createFilePreviewWithSize(QSizeF(size), false);
  };
}

FindDataSource::~FindDataSource() {
  // Raising the generation first makes operations that are still queued return at once, which
  // keeps the wait short. The wait itself is essential: running operations call back into this
  // object.
  generation_->fetch_add(1);
  workers_.cancel();
  workers_.waitForDone();
}

// ---- filling ----

std::vector<FindDataSource::Item> FindDataSource::itemsOf(const std::vector<engine::Neuron*>& records) {
  // Each item carries one source only: a record, a dictionary or a finished result. The score
  // comes from the neuron's stimulation, or is 0 for a null entry.
  std::vector<Item> items;
  items.reserve(records.size());
  for (engine::Neuron* n : records) items.push_back({n, double(n ? n->stimulation() : 0.0f), nullptr, nullptr});
  return items;
}

std::vector<FindDataSource::Item> FindDataSource::itemsOf(const search::SignalNeuronArray& hits) {
  std::vector<Item> items;
  items.reserve(hits.size());
  // Null hits are dropped here; the score is the strength of the hit's signal, not the neuron's
  // stimulation.
  for (const auto& hit : hits) {
    if (hit) items.push_back({hit->neuron(), double(hit->signal()), nullptr, nullptr});
  }
  return items;
}

void FindDataSource::setResults(const std::vector<engine::Neuron*>& records) {
  // Emptying first means that appendResults asks for no sorting, so the records keep the order
  // they came in unless sorting_ is 4, which sorts by date regardless.
  removeAll();
  appendResults(records);
  searchString_ = QString();
}

void FindDataSource::setResults(const search::SignalNeuronArray& hits) {
  removeAll();
  appendResults(hits);
  searchString_ = QString();
}

void FindDataSource::appendResults(const std::vector<engine::Neuron*>& records) {
  appendItems(itemsOf(records), Kind::Records, 0, !isEmpty());
}

void FindDataSource::appendResults(const search::SignalNeuronArray& hits) {
  appendItems(itemsOf(hits), Kind::Records, 0, !isEmpty());
}

void FindDataSource::appendDictionaries(const QList<QVariantMap>& dictionaries, const QString& category,
                                        uint32_t typeMask) {
  // When this category is the only group listed, the new dictionaries replace it; otherwise they
  // are added to what is there. A null category always adds.
  if (containsOnlyCategory(category)) removeAll();
  std::vector<Item> items;
  items.reserve(dictionaries.size());
  // The items point into the caller's list, which is enough because appendItems uses them before
  // this call returns.
  for (const QVariantMap& d : dictionaries) items.push_back({nullptr, 0, &d, nullptr});
  appendItems(items, Kind::Dictionaries, typeMask, !isEmpty());
}

// Clears what appendItems fills again. The generation is left alone, so icons under way survive a
// regrouping, where the same result objects return.
void FindDataSource::removeAllGroups() {
  beginResetModel();
  groups_.clear();
  ordered_.clear();
  endResetModel();
  uuids_.clear();
  typeMask_ = 0;
  older_ = QString();
}

// Starts a new list: pending icon work is cancelled, and the enabled types are read from the
// settings again, which replaces a mask set through setEnabledTypeMask.
void FindDataSource::removeAll() {
  removeAllGroups();
  generation_->fetch_add(1);
  workers_.clear();
  additionalTypeMask_ = 0;
  enabledTypeMask_ = settings_.selectedTypeMask();
}

void FindDataSource::categorize() {
  // Every result, the hidden ones included, in display order first.
  std::vector<Item> items;
  // Keys already collected; ordered_ and baseOrder_ overlap, and without this set their results
  // would be listed twice.
  QSet<QString> taken;
  auto take = [&](const QString& key) {
    const auto found = groups_.constFind(key);
    if (found == groups_.constEnd() || taken.contains(key)) return;
    taken.insert(key);
    for (const FindResultRef& r : *found) items.push_back({nullptr, 0, nullptr, r});
  };
  // The order of collection decides ties, since the later sort is stable: of two results with
  // equal scores, the one shown higher before stays higher within a shared group.
  for (const QString& key : ordered_) take(key);
  for (const QString& key : baseOrder_) take(key);
  take(filteredKey());
  QStringList rest = groups_.keys();
  // Groups that neither order names come last, sorted by key so that the outcome is repeatable.
  rest.sort();
  for (const QString& key : rest) take(key);
  // The collected items hold references to the results, so they outlive the groups cleared here.
  removeAllGroups();
  appendItems(items, Kind::Results, 0, true);
}

// Returns the group for a result, or a null key when it is to be left out entirely. With sorting_
// 1 everything shares one group, with 0 the type decides, and with other values the date does.
QString FindDataSource::keyForTypeMask(uint32_t typeMask, double score, double date, uint64_t* index) {
  // Noted before any test, so the mask also covers filtered results and setEnabledTypeMask can
  // tell whether a change concerns this list.
  typeMask_ |= typeMask;
  if ((typeMask & kPellagonTypeMask) && !pellagonAvailable_) return {};
  // With a relevancy of 0.5, a score of 0.4 goes to the filtered group and 0.5 stays visible. The
  // result is kept, so lowering the limit brings it back.
  if (!(typeMask & enabledTypeMask_) || score < relevancy_) {
    if (index) *index = 0;
    return filteredKey();
  }
  if (sorting_ == 1) {
    if (index) *index = 0;
    return QString::fromLatin1(kAllKey);
  }
  if (sorting_ == 0) {
    // A mask with several bits goes to the first category of the table that shares one, so the
    // table's order settles overlaps.
    for (size_t i = 0; i < kMatchingCategories.size(); ++i) {
      if (kMatchingCategories[i].typeMask & typeMask) {
        if (index) *index = i;
        return QString::fromLatin1(kMatchingCategories[i].key);
      }
    }
    return {};
  }
  for (size_t i = 0; i < std::size(kDateRules); ++i) {
    if (date >= offsets_.now - kDateRules[i].since(offsets_)) {
      if (index) *index = i;
      return QString::fromLatin1(kDateRules[i].key);
    }
  }
  if (index) *index = 0;
  return QString::fromLatin1(date == 0 ? kNoDateKey : kOlderKey);
}

void FindDataSource::appendItems(const std::vector<Item>& items, Kind kind, uint32_t typeMask, bool sort) {
  // Date order (4) must hold after every fill, so it sorts even when the caller asks for no
  // sorting.
  const bool collectTouched = sort || sorting_ == 4;
  QSet<QString> touched;
  // Fixed once for the batch; keyForTypeMask measures the dates against it.
  offsets_ = CalendarOffsets::at(now_());

  beginResetModel();
  for (const Item& item : items) {
    FindResultRef result;
    QString key;
    uint64_t index = 0;
    switch (kind) {
      case Kind::Records: {
        const storage::VesmorNeuron* record = storage::asRecord(item.record);
        if (!record) continue;
        const storage::RecordProperties& p = record->properties();
        key = keyForTypeMask(p.typeMask, item.score, double(p.secondsSinceReferenceDate), &index);
        // The result object is only built once the record is known to have a place.
        if (!key.isNull()) result = FindResult::withRecord(item.record, item.score);
        break;
      }
      case Kind::Dictionaries: {
        result = FindResult::withDictionary(*item.dictionary, typeMask);
        // Items with the sibling's type are checked against the UUIDs seen so far, which include
        // those added earlier in this same batch.
        key = keyForTypeMask(typeMask, result->score(), result->date(), &index);
        // The same sibling item is already listed.
        if (typeMask == kPellagonTypeMask && uuids_.contains(result->UUID())) continue;
        break;
      }
      case Kind::Results:
        result = item.result;
        key = keyForTypeMask(result->typeMask(), result->score(), result->date(), &index);
        break;
    }
    if (key.isNull() || !result) continue;
    groups_[key].append(result);
    if (collectTouched) touched.insert(key);
    if (!result->UUID().isEmpty()) uuids_.insert(result->UUID());
  }
  // Only groups that gained results are sorted. Appending a score of 0.7 to a group of 0.9 and 0.5
  // gives 0.9, 0.7, 0.5; on a tie the older entry stays first.
  for (const QString& key : touched) {
    FindResultList& group = groups_[key];
    if (sorting_ == 4) {
      std::stable_sort(group.begin(), group.end(),
                       [](const FindResultRef& a, const FindResultRef& b) { return a->date() > b->date(); });
    } else {
      std::stable_sort(group.begin(), group.end(),
                       [](const FindResultRef& a, const FindResultRef& b) { return a->score() > b->score(); });
    }
  }
  updateOrderedItems();
  endResetModel();
}

// ---- group order ----

void FindDataSource::updateOrderedItemsUsingKeys(const QStringList& keys) {
  // A group is shown only if it is among the keys, holds results and is in baseOrder_. The others
  // remain in groups_, out of the model's reach.
  ordered_.clear();
  for (const QString& key : keys) {
    const auto found = groups_.constFind(key);
    if (found != groups_.constEnd() && !found->isEmpty() && baseOrder_.contains(key)) ordered_.append(key);
  }
}

// Replaces the name of the Older group by the years it spans: dates from 2009 to 2014 give
// 2009-2014, and a single year gives just that year.
void FindDataSource::computeOlderLabel() {
  const auto found = groups_.constFind(QString::fromLatin1(kOlderKey));
  if (found == groups_.constEnd()) return;
  double minDate = 1e10, maxDate = -1e10;
  int minYear = 9999, maxYear = 0;
  for (const FindResultRef& r : *found) {
    const double d = r->date();
    if (d < minDate) {
      // The year is worked out only when an extreme moves, which spares a calendar conversion for
      // most entries of a sorted group.
      minDate = d;
      minYear = yearOf(d);
    }
    if (d > maxDate) {
      maxDate = d;
      maxYear = yearOf(d);
    }
  }
  older_ = minYear == maxYear ? QString::number(minYear) : QStringLiteral("%1-%2").arg(minYear).arg(maxYear);
}

void FindDataSource::updateOrderedItems() {
  // Only sorting by type has an order the user can influence; the rest follow baseOrder_.
  if (sorting_ != 0) {
    computeOlderLabel();
    updateOrderedItemsUsingKeys(baseOrder_);
    return;
  }
  QStringList keys = Settings::namesForTypeMask(enabledTypeMask_);
  if (settings_.automaticOrder()) {
    auto firstScore = [this](const QString& key) {
      const auto found = groups_.constFind(key);
      // Groups are ranked by their first result's score, not by a computed maximum. Missing groups
      // sink to the end.
      return found == groups_.constEnd() || found->isEmpty() ? -INFINITY : found->first()->score();
    };
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const QString& a, const QString& b) { return firstScore(a) > firstScore(b); });
  } else {
    const QVariantMap priorities = settings_.priorityForNames();
    auto priority = [&](const QString& key) {
      // Names without a stored priority come last, and the stable sort keeps them in their
      // original order.
      const auto found = priorities.constFind(key);
      return found == priorities.constEnd() ? std::numeric_limits<qint64>::max() : found->toLongLong();
    };
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const QString& a, const QString& b) { return priority(a) < priority(b); });
  }
  updateOrderedItemsUsingKeys(keys);
}

// ---- settings that regroup ----

bool FindDataSource::setEnabledTypeMask(uint32_t mask) {
  if (mask == enabledTypeMask_) return false;
  // The XOR leaves the bits that differ: going from 0110 to 0100 gives 0010. If no result of the
  // list has such a type, regrouping would change nothing and is skipped.
  const uint32_t changed = mask ^ enabledTypeMask_;
  enabledTypeMask_ = mask;
  if (isEmpty() || !(changed & typeMask())) return false;
  categorize();
  return true;
}

bool FindDataSource::setSorting(int sorting) {
  if (sorting == sorting_) return false;
  sorting_ = sorting;
  if (isEmpty()) return false;
  categorize();
  return true;
}

bool FindDataSource::setRelevancy(double relevancy) {
  // NaN must be kept out: each comparison with it is false, so no score would be filtered and the
  // equality test below would never hold.
  if (std::isnan(relevancy)) return false;
  relevancy = std::clamp(relevancy, 0.0, 1.0);
  if (relevancy == relevancy_) return false;
  relevancy_ = relevancy;
  if (isEmpty()) return false;
  categorize();
  return true;
}

bool FindDataSource::didChangeCategoryOrder() {
  if (isEmpty()) return false;
  // The stored category order plays no part in the other sortings, so their rows stay untouched,
  // though true is still returned for a list with results.
  if (sorting_ == 0) {
    beginResetModel();
    updateOrderedItems();
    endResetModel();
  }
  return true;
}

bool FindDataSource::didChangeCategories() {
  if (isEmpty()) return false;
  if (sorting_ != 0) categorize();
  beginResetModel();
  updateOrderedItems();
  endResetModel();
  return true;
}

// ---- queries ----

QMap<QString, FindResultList> FindDataSource::rootItems() const {
  // Includes groups that are not shown, such as the filtered one, and comes sorted by key rather
  // than in display order.
  QMap<QString, FindResultList> map;
  for (auto it = groups_.constBegin(); it != groups_.constEnd(); ++it) map.insert(it.key(), it.value());
  return map;
}

FindResultList FindDataSource::resultsForCategory(const QString& key) const {
  if (key.isNull()) return {};
  return groups_.value(key);
}

bool FindDataSource::containsOnlyCategory(const QString& key) const {
  return !key.isNull() && groups_.size() == 1 && groups_.contains(key);
}

QVariantList FindDataSource::arrayForItem(const ResultItem& item) const {
  QVariantList array;
  if (item.isRoot()) {
    for (const QString& key : ordered_) array.append(key);
  } else if (item.isGroup()) {
    const auto found = groups_.constFind(item.groupKey);
    if (found == groups_.constEnd()) return {};
    for (const FindResultRef& r : *found) array.append(QVariant::fromValue(r));
  }
  return array;
}

// Compares references, not contents. Results in a collapsed group do not count as contained;
// without a find view, all groups count as expanded.
bool FindDataSource::containsItemIdenticalTo(const ResultItem& item) const {
  if (item.isRoot()) return false;
  IResultView* find = findView();
  for (const QString& key : ordered_) {
    if (item.isGroup()) {
      if (key == item.groupKey) return true;
      continue;
    }
    if (find && !find->isGroupExpanded(key)) continue;
    for (const FindResultRef& r : groups_.value(key)) {
      if (r == item.result) return true;
    }
  }
  return false;
}

// ---- views ----

void FindDataSource::registerView(IResultView* view) {
  // The pointer is not owned and is used by each later broadcast, so a view has to unregister
  // before it is destroyed.
  if (view) views_.append(view);
}

void FindDataSource::unregisterView(IResultView* view) { views_.removeOne(view); }

void FindDataSource::reloadViews() {
  for (IResultView* v : views_) v->reloadData();
}

void FindDataSource::selectItem(const ResultItem& item) {
  for (IResultView* v : views_) v->selectItem(item);
}

void FindDataSource::deselectAll() {
  for (IResultView* v : views_) v->deselectAll();
}

void FindDataSource::displayViews() {
  for (IResultView* v : views_) v->prepareViews();
}

void FindDataSource::loadResultsAndScroll(bool scroll, const ResultItem& selected, const QString& /*category*/) {
  deselectAll();
  reloadViews();
  auto scrollToTop = [this] {
    for (IResultView* v : views_) {
      if (v->numberOfRows() > 0) v->scrollRowToVisible(0);
    }
  };
  IResultView* find = findView();
  // The old selection is restored if it still has a row; only then does the scroll flag matter.
  // Otherwise the first result of the first expanded group is selected and the views always scroll
  // to the top.
  if (!selected.isRoot() && find && find->hasRowForItem(selected)) {
    selectItem(selected);
    if (scroll) scrollToTop();
    return;
  }
  for (const QString& key : ordered_) {
    if (find && !find->isGroupExpanded(key)) continue;
    const FindResultList group = groups_.value(key);
    if (group.isEmpty()) continue;
    selectItem({QString(), group.first()});
    scrollToTop();
    return;
  }
}

void FindDataSource::reloadResults() {
  IResultView* find = findView();
  // The selection is read before loadResultsAndScroll runs, because its first step clears it.
  loadResultsAndScroll(false, find ? find->selectedItem() : ResultItem{}, QString());
}

void FindDataSource::didExpand(const QString& groupKey, bool expanded) {
  if (groupKey.isEmpty()) return;
  settings_.defaults().setBool(expanded, QStringLiteral("%1 Expanded").arg(groupKey));
}

// ---- icons ----

void FindDataSource::createIconIfNeeded(const FindResultRef& result) {
  if (!result) return;
  {
    // The workers write icons under this same lock.
    std::lock_guard<std::mutex> guard(lock_);
    if (!result->shouldCreateIcon()) return;
  }
  // The destructor waits for the workers, so the operation may call back.
  auto deliver = [this](const ui::ImageRef& image, const FindResultRef& r) { didCreatePreview(image, r); };
  // The shared pointer keeps the operation alive for as long as the worker's function exists.
  auto operation = std::make_shared<PreviewOperation>(result, previewSize(), iconMaker_, generation_, deliver);
  workers_.run([operation] { operation->run(); });
}

// Called on a worker thread. The icon is stored here, but the views and model indexes are only
// touched in the queued call, on the thread this object belongs to.
void FindDataSource::didCreatePreview(const ui::ImageRef& image, const FindResultRef& result) {
  if (!image) return;  // no icon, and the result is not asked again
  {
    std::lock_guard<std::mutex> guard(lock_);
    result->setIcon(image);
  }
  QMetaObject::invokeMethod(
      this,
      [this, result] {
        displayViews();
        // Looked up when the call arrives, since rows may have moved; a result that is no longer
        // shown yields an invalid index and no signal.
        const QModelIndex i = indexForResult(result);
        if (i.isValid()) emit dataChanged(i, i, {Qt::DecorationRole});
      },
      Qt::QueuedConnection);
}

QImage FindDataSource::iconForResult(const FindResultRef& result) const {
  if (!result) return {};
  ui::ImageRef icon;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the reference is copied under the lock, so the conversion below does not hold up
    // workers that store icons.
    icon = result->icon();
  }
  if (!icon) return {};
  const auto rep = icon->createBitmapImageRepIfNecessary();
  return rep ? rep->toQImage() : QImage();
}

// ---- clipboard ----

bool FindDataSource::writeResults(const FindResultList& results, QMimeData* data) const {
  if (results.isEmpty() || !data) return false;
  QStringList paths;
  QList<QUrl> urls;
  QStringList titles;
  for (const FindResultRef& r : results) {
    if (!r) continue;
    const QString s = r->stringURL();
    if (isMboxMessageResult(*r)) {
      // A message inside a mailbox has no file of its own to offer, so a copy is made and its path
      // used. A failed copy is reported through the callback and leaves the other results
      // unaffected.
      const MessageCopy copy = copyOfMessage(*r, vesmor_);
      if (copy.status == MessageCopy::Status::Copied) {
        paths.append(copy.path);
      } else if (messageUnavailable_) {
        messageUnavailable_(r, copy.status == MessageCopy::Status::Changed ? mailboxChangedText() : copy.reason);
      }
    } else if (s.startsWith(u'/')) {
      paths.append(s);
    } else {
      const QUrl url(s);
      if (!url.isValid() || s.isEmpty()) continue;
      // Both lists grow together, so each title stays at the index of its URL.
      urls.append(url);
      titles.append(r->name());
    }
  }
  // A mixed selection writes only the paths.
  if (!paths.isEmpty()) return writeFilePaths(paths, data);
  if (!urls.isEmpty()) return copyURLsToPasteboard(urls, titles, data);
  return false;
}

// ---- the item model ----

QModelIndex FindDataSource::index(int row, int column, const QModelIndex& parent) const {
  // The internal id tells the levels apart: 0 marks a group row, and g + 1 marks a result in group
  // g. The third result of the second group thus has row 2 and id 2.
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) {
    if (row >= ordered_.size()) return {};
    return createIndex(row, 0, quintptr(0));
  }
  if (parent.internalId() != 0 || parent.row() >= ordered_.size()) return {};
  if (row >= groups_.value(ordered_[parent.row()]).size()) return {};
  return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex FindDataSource::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  // Undoes the offset: an id of 2 leads to group row 1.
  return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int FindDataSource::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return int(ordered_.size());
  if (parent.internalId() != 0 || parent.row() >= ordered_.size()) return 0;
  return int(groups_.value(ordered_[parent.row()]).size());
}

int FindDataSource::columnCount(const QModelIndex&) const { return 1; }

FindResultRef FindDataSource::resultForIndex(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() == 0) return nullptr;
  const int group = int(index.internalId() - 1);
  // The bounds checks make an index kept from before a regrouping yield null instead of reading
  // past the end.
  if (group >= ordered_.size()) return nullptr;
  const FindResultList list = groups_.value(ordered_[group]);
  return index.row() < list.size() ? list[index.row()] : nullptr;
}

// A linear search through the shown groups; a filtered result is not found.
QModelIndex FindDataSource::indexForResult(const FindResultRef& result) const {
  if (!result) return {};
  for (int g = 0; g < ordered_.size(); ++g) {
    const FindResultList list = groups_.value(ordered_[g]);
    const qsizetype row = list.indexOf(result);
    if (row >= 0) return createIndex(int(row), 0, quintptr(g + 1));
  }
  return {};
}

QVariant FindDataSource::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (index.internalId() == 0) {
    if (index.row() >= ordered_.size()) return {};
    const QString& key = ordered_[index.row()];
    switch (role) {
      case Qt::DisplayRole:
        // Only the displayed text uses the year span; GroupKeyRole keeps returning the real key,
        // which lookups depend on.
        return key == QLatin1String(kOlderKey) && !older_.isNull() ? older_ : key;
      case GroupKeyRole:
        return key;
      default:
        return {};
    }
  }
  const FindResultRef r = resultForIndex(index);
  if (!r) return {};
  switch (role) {
    case Qt::DisplayRole:
      return r->displayName();
    case Qt::DecorationRole: {
      // Only reads an icon that is already there; creating one takes a call to createIconIfNeeded.
      const QImage icon = iconForResult(r);
      return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case ResultRole:
      return QVariant::fromValue(r);
    case ScoreRole:
      return r->score();
    case DateRole:
      return r->date();
    case InfoRole:
      return r->info();
    default:
      return {};
  }
}

Qt::ItemFlags FindDataSource::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (index.internalId() == 0) return Qt::ItemIsEnabled;  // group rows are not selectable
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList FindDataSource::mimeTypes() const { return resultMimeTypes(); }

QMimeData* FindDataSource::mimeData(const QModelIndexList& indexes) const {
  FindResultList results;
  for (const QModelIndex& i : indexes) {
    // Group rows yield null here and are left out of the drag.
    if (FindResultRef r = resultForIndex(i)) results.append(r);
  }
  auto* data = new QMimeData;
  if (!writeResults(results, data)) {
    // Nothing could be written, so the object is freed and null returned; otherwise the caller
    // takes ownership.
    delete data;
    return nullptr;
  }
  return data;
}

}  // namespace orvix::app
