/*
 * Checks how the grouped result list files, orders and reports what it is given, using only its
 * public calls. The fixture builds a list over throwaway settings with a fixed clock and time
 * zone, and the tests feed it made-up hits or dictionaries and read back group keys, titles, masks
 * and return values. FakeView stands in for the outline and records reloads, selection and
 * scrolling, while its set of collapsed groups steers the list's choices. The date buckets are
 * also tested without a list, through dateKey. The last two tests run the icon pool and use
 * atomics and semaphores, because the icon maker runs on worker threads.
 */
#include "app/results/find_data_source.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include "app/results/testing/results_test_support.h"
#include "app/settings/settings.h"
#include "engine/signal_neuron.h"
#include "services/dates.h"
#include "services/defaults.h"
#include "storage/keyed_data.h"

namespace orvix::app {
namespace {

// Every bit set, so that a result goes to "Filtered" because of its score and not its category,
// unless a test clears bits.
constexpr uint32_t kAll = 0xFFFFFFFF;

// 2024-06-12 15:00 in Berlin (a Wednesday), in seconds since 2001.
double berlin(const char* iso) {
  // The offset written in the string fixes the instant, so the result does not depend on the
  // machine's time zone: 15:00+02:00 counts as 13:00 UTC.
  return storage::timeIntervalSinceReferenceDate(
      QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toTimeZone(QTimeZone(QByteArrayLiteral("UTC"))));
}
// Every list made by the fixture takes this as the present. It lies 15 hours into the Berlin day,
// so hits a few hours old still belong to "Today".
const double kNow = berlin("2024-06-12T15:00:00+02:00");

// A registered view that records what the data source asks of it.
class FakeView : public IResultView {
 public:
  // The view reads the source live and must not outlive it; the tests declare the list first, so
  // that the view goes first.
  explicit FakeView(FindDataSource& source) : source_(source) {}
  void reloadData() override { ++reloads; }
  void prepareViews() override { ++prepares; }
  void selectItem(const ResultItem& item) override { selected = item; }
  void deselectAll() override { selected = {}; }
  ResultItem selectedItem() const override { return selected; }
  // Answers for results only: an item with just a group key gets false. A result in a collapsed
  // group has no row, which is how a test makes a listed result count as hidden.
  bool hasRowForItem(const ResultItem& item) const override {
    if (!item.result) return false;
    for (const QString& key : source_.orderedRootItems()) {
      if (collapsed.contains(key)) continue;
      if (source_.resultsForCategory(key).contains(item.result)) return true;
    }
    return false;
  }
  // Counts the group rows alone, since rowCount() without a parent gives the top level.
  int numberOfRows() const override { return source_.rowCount(); }
  void scrollRowToVisible(int row) override { scrolledTo = row; }
  bool isGroupExpanded(const QString& key) const override { return !collapsed.contains(key); }
  double rowHeight() const override { return 20; }

  // A scrolledTo of -1 means that no scroll was asked for, which keeps it apart from a scroll to
  // row 0.
  int reloads = 0, prepares = 0, scrolledTo = -1;
  ResultItem selected;
  QSet<QString> collapsed;

 private:
  FindDataSource& source_;
};

class DataSourceTest : public ::testing::Test {
 protected:
  DataSourceTest()
      : defaults_(u"com.halvenor.vesmor.test"_qs, folder_.path()), settings_(defaults_) {
    // The zone holds for the whole process. Day and year edges are taken in local time, so without
    // it the buckets would shift with the machine.
    services::setLocalTimeZone(u"Europe/Berlin"_qs);
    // Every category selected, so that emptying the list keeps them all.
    for (const ResultCategory& c : kResultCategories) settings_.setEnabled(true, QString::fromLatin1(c.key));
  }
  // The order matters: removeAll() puts the enabled mask back to the settings' selected
  // categories, so kAll has to be set after it. The clock is set before anything is appended,
  // because the calendar offsets are captured on each append.
  std::unique_ptr<FindDataSource> make(bool pellagon = false) {
    auto source = std::make_unique<FindDataSource>(settings_, pellagon);
    source->setClock([] { return kNow; });
    source->removeAll();
    source->setEnabledTypeMask(kAll);
    return source;
  }
  // A hit of the given mask, score and date.
  Ref<search::SignalNeuron> hit(const char* title, uint32_t mask, float score, double date = kNow - 60,
                                const char* url = "/f") {
    // The date is cut to whole seconds, and 0 stands for no date. The default of one minute before
    // kNow lands in "Today".
    return search::SignalNeuron::signalNeuron(
        records_.record(QString::fromLatin1(title), QString::fromLatin1(url), mask, uint32_t(date)), score);
  }
  static QStringList titles(const FindResultList& list) {
    QStringList t;
    for (const FindResultRef& r : list) t << r->name();
    return t;
  }

  // Declaration order is construction order: the defaults need the folder's path and the settings
  // need the defaults, so these three must stay in this sequence.
  QTemporaryDir folder_;
  services::Defaults defaults_;
  Settings settings_;
  test_support::RecordFactory records_;
};

TEST_F(DataSourceTest, CategoryMatchingTakesTheFirstRow) {
  auto list = make();
  // 0x30 | 0x200 meets both PDF and Messages, and PDF stands earlier in the table. One shared bit
  // is enough: 0x40 meets the 0x41 of Web Pages. 0x1000000 meets no row.
  list->appendResults(search::SignalNeuronArray{hit("pdf mail", 0x30 | 0x200, 1), hit("movie", 0x10000 | 0x8000, 1),
                                                hit("web page", 0x40, 1), hit("none", 0x1000000, 1)});
  EXPECT_EQ(titles(list->resultsForCategory(u"PDF"_qs)), QStringList{u"pdf mail"_qs});
  EXPECT_TRUE(list->resultsForCategory(u"Messages"_qs).isEmpty());
  EXPECT_EQ(titles(list->resultsForCategory(u"Movies"_qs)), QStringList{u"movie"_qs});  // Movies before Audio
  EXPECT_EQ(titles(list->resultsForCategory(u"Web Pages"_qs)), QStringList{u"web page"_qs});
  EXPECT_EQ(list->rootItems().size(), 3);  // a mask of no category is not listed
  // The mask of an unlisted hit is still added, so typeMask() tells what arrived rather than what
  // is shown.
  EXPECT_TRUE(list->typeMask() & 0x1000000);
}

TEST_F(DataSourceTest, RelevancyThresholdAndTheFilteredGroup) {
  auto list = make();
  // The return value says whether the list was regrouped, not whether the value was stored.
  ASSERT_FALSE(list->setRelevancy(0.5));  // empty list: stored, nothing to regroup
  EXPECT_EQ(list->relevancy(), 0.5);
  list->appendResults(search::SignalNeuronArray{hit("below", 0x4000, 0.49f)});
  EXPECT_FALSE(list->isEmpty());  // only filtered results, yet not empty
  EXPECT_TRUE(list->orderedRootItems().isEmpty());
  EXPECT_TRUE(list->containsOnlyCategory(u"Filtered"_qs));
  EXPECT_TRUE(list->typeMask() & 0x4000);
  // 0.5f is exact in binary, so this compares truly equal to the threshold: only scores below it
  // are filtered, which is why 0.49 was hidden and this one is shown.
  list->appendResults(search::SignalNeuronArray{hit("equal", 0x2, 0.5f)});
  EXPECT_EQ(list->orderedRootItems(), QStringList{u"Documents"_qs});

  // Lowering the threshold brings the filtered result back.
  EXPECT_TRUE(list->setRelevancy(0.4));
  EXPECT_EQ(list->orderedRootItems().size(), 2);
  EXPECT_FALSE(list->rootItems().contains(u"Filtered"_qs));

  // Clamped to 0…1; the same value again neither answers YES nor regroups.
  EXPECT_TRUE(list->setRelevancy(1.5));
  EXPECT_EQ(list->relevancy(), 1.0);
  QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
  // Clamping comes before the comparison: 3.0 becomes 1.0, which is already set, so the model is
  // not reset.
  EXPECT_FALSE(list->setRelevancy(3.0));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_TRUE(list->setRelevancy(-2));
  EXPECT_EQ(list->relevancy(), 0.0);
}

TEST_F(DataSourceTest, SiblingItemsWithoutTheSiblingApplication) {
  auto list = make(/*pellagon=*/false);
  list->appendResults(search::SignalNeuronArray{hit("sibling", 0x100000, 1)});
  EXPECT_TRUE(list->isEmpty());  // dropped, not filtered
  // The item is gone from every group, even "Filtered", yet its bit remains in the mask.
  EXPECT_EQ(list->typeMask(), 0x100000u);
  EXPECT_FALSE(baseOrder(false).contains(u"Pellagon"_qs));
  EXPECT_EQ(baseOrder(true).last(), u"Pellagon"_qs);
}

TEST_F(DataSourceTest, SiblingLookupResultsAreNotListedTwice) {
  auto list = make(/*pellagon=*/true);
  // The file name UU-1 in the path serves as the record's identity, so the dictionary with the
  // same UUID is skipped and the indexed entry stays. The doc hit keeps Pellagon from being the
  // only group, the state in which a Web lookup replaces its group instead of extending it.
  list->appendResults(search::SignalNeuronArray{
      search::SignalNeuron::signalNeuron(records_.record(u"indexed"_qs, u"/db/UU-1.vx"_qs, 0x100000, 0), 1),
      hit("doc", 0x2, 1)});
  list->appendDictionaries({{{"Name", "same"}, {"UUID", "UU-1"}, {"Score", 1}}, {{"Name", "other"}, {"UUID", "UU-2"}}},
                           u"Pellagon"_qs, 0x100000);
  EXPECT_EQ(titles(list->resultsForCategory(u"Pellagon"_qs)), (QStringList{u"indexed"_qs, u"other"_qs}));
}

TEST(DateKeys, Buckets) {
  services::setLocalTimeZone(u"Europe/Berlin"_qs);
  const CalendarOffsets o = CalendarOffsets::at(kNow);
  // The narrowest matching period wins. 10 June is also in this month and quarter but reads "This
  // Week"; 1 June lies before last week and so falls through to "This Month"; 2 April is past last
  // month but still in the quarter.
  struct {
    const char* iso;  // Berlin time
    const char* key;
  } cases[] = {
      {"2024-06-12T00:00:00+02:00", "Today"},  // the start of today
      {"2024-06-11T23:59:59+02:00", "Yesterday"},
      {"2024-06-11T00:00:00+02:00", "Yesterday"},
      {"2024-06-10T12:00:00+02:00", "This Week"},
      {"2024-06-03T12:00:00+02:00", "Last Week"},
      {"2024-06-01T12:00:00+02:00", "This Month"},
      {"2024-05-02T12:00:00+02:00", "Last Month"},
      {"2024-04-02T12:00:00+02:00", "This Quarter"},
      {"2024-01-02T12:00:00+01:00", "Last Quarter"},
      {"2023-12-31T12:00:00+01:00", "Last Year"},
      {"2023-01-02T12:00:00+01:00", "Last Year"},
      {"2022-12-30T12:00:00+01:00", "Older"},
  };
  for (const auto& c : cases) EXPECT_EQ(dateKey(berlin(c.iso), o), QString::fromLatin1(c.key)) << c.iso;
  EXPECT_EQ(dateKey(0, o), u"No Date"_qs);
  // 400 days back from mid-January lies before the start of last year.
  const double january = berlin("2024-01-15T12:00:00+01:00");
  // 15 January is about 14 days into the year and last year had 365, so "Last Year" reaches back
  // some 379 days; 400 days lead to 11 December 2022.
  EXPECT_EQ(dateKey(january - 400 * 86400.0, CalendarOffsets::at(january)), u"Older"_qs);
}

TEST_F(DataSourceTest, DateGroupsAndTheOlderLabel) {
  auto list = make();
  // False because the list is still empty; the sorting is stored all the same and the next append
  // groups by date.
  ASSERT_FALSE(list->setSorting(2));
  list->appendResults(search::SignalNeuronArray{hit("today", 1, 1, berlin("2024-06-12T00:00:00+02:00")),
                                                hit("undated", 1, 1, 0), hit("old", 1, 1, berlin("2022-05-01T12:00:00+02:00")),
                                                hit("2019a", 1, 1, berlin("2019-03-01T12:00:00+01:00")),
                                                hit("2019b", 1, 1, berlin("2019-11-01T12:00:00+01:00"))});
  // Buckets without results are left out, and the key stays "Older" even though the row shows the
  // years.
  EXPECT_EQ(list->orderedRootItems(), (QStringList{u"Today"_qs, u"Older"_qs, u"No Date"_qs}));
  EXPECT_EQ(list->olderLabel(), u"2019-2022"_qs);
  EXPECT_EQ(list->data(list->index(1, 0), Qt::DisplayRole).toString(), u"2019-2022"_qs);

  auto only2019 = make();
  only2019->setSorting(3);
  only2019->appendResults(search::SignalNeuronArray{hit("a", 1, 1, berlin("2019-03-01T12:00:00+01:00")),
                                                    hit("b", 1, 1, berlin("2019-12-31T12:00:00+01:00"))});
  // When the first and last year are the same, the label is a single year and not "2019-2019".
  EXPECT_EQ(only2019->olderLabel(), u"2019"_qs);
  auto span = make();
  span->setSorting(3);
  // The years arrive as 2017, 2015, 2019, so both ends of the span have to move: the label must
  // not rely on arrival order.
  span->appendResults(search::SignalNeuronArray{hit("a", 1, 1, berlin("2017-03-01T12:00:00+01:00")),
                                                hit("b", 1, 1, berlin("2015-03-01T12:00:00+01:00")),
                                                hit("c", 1, 1, berlin("2019-03-01T12:00:00+01:00"))});
  EXPECT_EQ(span->olderLabel(), u"2015-2019"_qs);
}

TEST_F(DataSourceTest, SortingInsideGroups) {
  auto list = make();
  // Score order, date order and arrival order all differ here, so each expectation below can be
  // met by one ordering only. The oldest hit is from 12:00, so all three share "Today".
  list->appendResults(search::SignalNeuronArray{hit("old best", 2, 0.9f, kNow - 3600 * 3),
                                                hit("new worst", 2, 0.2f, kNow - 60),
                                                hit("middle", 2, 0.5f, kNow - 3600)});
  // Arrival order without a sort.
  EXPECT_EQ(titles(list->resultsForCategory(u"Documents"_qs)),
            (QStringList{u"old best"_qs, u"new worst"_qs, u"middle"_qs}));
  // Sorting 4 puts the newest first inside the date groups, sorting 2 the best score; sorting 1
  // drops the buckets for a single "All".
  EXPECT_TRUE(list->setSorting(4));
  EXPECT_EQ(titles(list->resultsForCategory(u"Today"_qs)), (QStringList{u"new worst"_qs, u"middle"_qs, u"old best"_qs}));
  EXPECT_TRUE(list->setSorting(2));
  EXPECT_EQ(titles(list->resultsForCategory(u"Today"_qs)), (QStringList{u"old best"_qs, u"middle"_qs, u"new worst"_qs}));
  EXPECT_TRUE(list->setSorting(1));
  EXPECT_EQ(list->orderedRootItems(), QStringList{u"All"_qs});
  EXPECT_FALSE(list->setSorting(1));
}

TEST_F(DataSourceTest, GroupOrderFollowsScoresOrTheUsersOrder) {
  auto list = make();
  list->appendResults(search::SignalNeuronArray{hit("doc", 0x2, 0.3f), hit("mail", 0x200, 0.9f), hit("pdf", 0x10, 0.6f)});
  // With automatic order the groups follow their scores, 0.9, 0.6 and 0.3, not the base order.
  EXPECT_EQ(list->orderedRootItems(), (QStringList{u"Messages"_qs, u"PDF"_qs, u"Documents"_qs}));
  settings_.setAutomaticOrder(false);
  settings_.setOrderedKeys({u"IndexPDF"_qs, u"IndexDocuments"_qs, u"IndexMessages"_qs});
  // Changing the settings does not reorder the list by itself; this call makes it read them again.
  // The settings' keys carry an "Index" prefix that the group keys lack.
  EXPECT_TRUE(list->didChangeCategoryOrder());
  EXPECT_EQ(list->orderedRootItems(), (QStringList{u"PDF"_qs, u"Documents"_qs, u"Messages"_qs}));
  // A category switched off goes to "Filtered".
  EXPECT_TRUE(list->setEnabledTypeMask(kAll & ~0x200u));
  EXPECT_EQ(list->orderedRootItems(), (QStringList{u"PDF"_qs, u"Documents"_qs}));
  // Only the image bit changes and no image is in the list, so nothing would move between groups.
  EXPECT_FALSE(list->setEnabledTypeMask(kAll & ~0x200u & ~0x4000u));  // no such result: no regroup
}

TEST_F(DataSourceTest, ALoneWebGroupIsReplaced) {
  auto list = make();
  list->appendDictionaries({{{"Name", "w1"}, {"URL", "https://a.org/"}}}, u"Web"_qs, kWebTypeMask);
  list->appendDictionaries({{{"Name", "w2"}, {"URL", "https://b.org/"}}}, u"Web"_qs, kWebTypeMask);
  // Web was the only group, so the second lookup took the place of the first instead of adding to
  // it.
  EXPECT_EQ(titles(list->resultsForCategory(u"Web"_qs)), QStringList{u"w2"_qs});
  EXPECT_EQ(list->typeMask(), kWebTypeMask);
  // Beside other groups it is extended, and sorted by score.
  list->appendResults(search::SignalNeuronArray{hit("doc", 0x2, 1)});
  list->appendDictionaries({{{"Name", "w3"}, {"URL", "https://c.org/"}, {"Score", 0.5}}}, u"Web"_qs, kWebTypeMask);
  // w2 came without a score and sorts behind the 0.5 of w3, although it was there first.
  EXPECT_EQ(titles(list->resultsForCategory(u"Web"_qs)), (QStringList{u"w3"_qs, u"w2"_qs}));
}

TEST_F(DataSourceTest, SetResultsClearsAndRemoveAllResets) {
  auto list = make();
  list->setAdditionalTypeMask(kEnginesTypeMask);
  list->setSearchString(u"q"_qs);
  list->appendResults(search::SignalNeuronArray{hit("a", 0x2, 1)});
  EXPECT_EQ(list->typeMask(), 0x2u | kEnginesTypeMask);
  // Even an empty array clears the whole state, including the search string and the additional
  // mask, so a caller has to set those after setResults(), not before.
  list->setResults(search::SignalNeuronArray{});
  EXPECT_TRUE(list->isEmpty());
  EXPECT_TRUE(list->searchString().isNull());
  EXPECT_EQ(list->typeMask(), 0u);
  // The kAll set by make() is lost too; the enabled mask comes from the settings again.
  EXPECT_EQ(list->enabledTypeMask(), settings_.selectedTypeMask());
}

TEST_F(DataSourceTest, LoadingSelectsTheFirstResultOfTheFirstExpandedGroup) {
  auto list = make();
  FakeView view(*list), other(*list);
  list->registerView(&view);
  list->registerView(&other);
  list->appendResults(search::SignalNeuronArray{hit("mail", 0x200, 0.9f), hit("pdf", 0x10, 0.6f), hit("pdf2", 0x10, 0.5f)});
  const FindResultRef pdf2 = list->resultsForCategory(u"PDF"_qs).at(1);

  list->loadResultsAndScroll(false, {QString(), pdf2}, QString());
  EXPECT_EQ(view.selected.result, pdf2);  // still listed: kept, not scrolled
  EXPECT_EQ(other.selected.result, pdf2);
  EXPECT_EQ(view.scrolledTo, -1);
  EXPECT_EQ(view.reloads, 1);

  view.collapsed.insert(u"Messages"_qs);
  FindResultRef gone = FindResult::withDictionary({{"Name", "gone"}}, 0x2);
  // "gone" was never appended, so the selection falls back to the first result of the first
  // expanded group. With Messages collapsed that is "pdf", and the view scrolls although the
  // scroll argument is false.
  list->loadResultsAndScroll(false, {QString(), gone}, QString());
  EXPECT_EQ(view.selected.result->name(), u"pdf"_qs);  // first expanded group
  EXPECT_EQ(view.scrolledTo, 0);

  view.collapsed.insert(u"PDF"_qs);
  view.scrolledTo = -1;
  list->loadResultsAndScroll(true, {}, QString());
  EXPECT_FALSE(view.selected.result);  // nothing expanded: nothing selected or scrolled
  EXPECT_EQ(view.scrolledTo, -1);

  // A group counts as listed even while collapsed; a result needs its group expanded. The second
  // view has everything expanded, but that does not make pdf2 count.
  EXPECT_TRUE(list->containsItemIdenticalTo({u"PDF"_qs, nullptr}));
  EXPECT_FALSE(list->containsItemIdenticalTo({QString(), pdf2}));  // its group is collapsed
  view.collapsed.clear();
  EXPECT_TRUE(list->containsItemIdenticalTo({QString(), pdf2}));
  EXPECT_FALSE(list->containsItemIdenticalTo({QString(), gone}));
  EXPECT_EQ(FindDataSource::heightOfRow(view), 24.0);

  list->unregisterView(&view);
  EXPECT_EQ(list->findView(), &other);
}

TEST_F(DataSourceTest, ExpansionIsStoredPerGroup) {
  auto list = make();
  list->didExpand(u"PDF"_qs, false);
  // The fallback passed is the opposite of the expected value, here and below, so the check passes
  // only if something was really stored.
  EXPECT_FALSE(defaults_.boolForKey(u"PDF Expanded"_qs, true));
  list->didExpand(u"PDF"_qs, true);
  EXPECT_TRUE(defaults_.boolForKey(u"PDF Expanded"_qs, false));
}

TEST_F(DataSourceTest, AMixedCopyWritesOnlyThePaths) {
  auto list = make();
  FindResultRef file = FindResult::withDictionary({{"Name", "Report"}, {"Path", "/Docs/Report.pdf"}}, 0x10);
  FindResultRef web = FindResult::withDictionary({{"Name", "Page"}, {"URL", "https://h.org/p"}}, kWebTypeMask);
  QMimeData mixed;
  // One result with a path is enough to make this a file copy: the web page is left out, and no
  // text or link format is added that a drop target might prefer.
  ASSERT_TRUE(list->writeResults({file, web}, &mixed));
  EXPECT_EQ(mixed.formats(), QStringList{u"text/uri-list"_qs});
  EXPECT_EQ(mixed.urls(), QList<QUrl>{QUrl::fromLocalFile(u"/Docs/Report.pdf"_qs)});

  QMimeData webOnly;
  ASSERT_TRUE(list->writeResults({web}, &webOnly));
  EXPECT_TRUE(webOnly.hasFormat(u"text/x-moz-url"_qs));
  QMimeData none;
  // With nothing to write the call answers false and leaves the mime data untouched.
  EXPECT_FALSE(list->writeResults({}, &none));
  EXPECT_TRUE(none.formats().isEmpty());
}

TEST_F(DataSourceTest, ItemModelOfGroupsAndResults) {
  auto list = make();
  list->appendResults(search::SignalNeuronArray{hit("mail", 0x200, 0.9f), hit("pdf", 0x10, 0.6f)});
  ASSERT_EQ(list->rowCount(), 2);
  const QModelIndex group = list->index(0, 0);
  EXPECT_EQ(group.data(FindDataSource::GroupKeyRole).toString(), u"Messages"_qs);
  EXPECT_FALSE(list->flags(group) & Qt::ItemIsSelectable);
  ASSERT_EQ(list->rowCount(group), 1);
  const QModelIndex leaf = list->index(0, 0, group);
  EXPECT_TRUE(list->flags(leaf) & Qt::ItemIsSelectable);
  // Indexes are equal only if row, column, internal data and model all agree, so parent() has to
  // rebuild exactly what index() gave for the group.
  EXPECT_EQ(list->parent(leaf), group);
  EXPECT_EQ(leaf.data().toString(), u"mail"_qs);
  EXPECT_EQ(list->indexForResult(list->resultForIndex(leaf)), leaf);
  EXPECT_FALSE(list->index(5, 0).isValid());
  // An empty item means the root and yields the two group keys; an item with a key yields that
  // group's results.
  EXPECT_EQ(list->arrayForItem({}).size(), 2);
  EXPECT_EQ(list->arrayForItem({u"Messages"_qs, nullptr}).size(), 1);
}

TEST_F(DataSourceTest, IconsAreMadeOnceInTheBackground) {
  auto list = make();
  FakeView view(*list);
  list->registerView(&view);
  std::atomic<int> made{0};
  // Runs on the pool's threads, hence the atomic counter. A null image means that no icon could be
  // made.
  list->setIconMaker([&](const FindResult& r, const QSize& size) -> ui::ImageRef {
    ++made;
    EXPECT_EQ(size, QSize(24, 24));
    if (r.name() == u"broken"_qs) return nullptr;
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return ui::Image::withQImage(image);
  });
  list->appendResults(search::SignalNeuronArray{hit("image", 0x4000, 1), hit("broken", 0x4000, 1), hit("text", 0x2, 1)});
  for (const FindResultRef& r : list->resultsForCategory(u"Images"_qs)) list->createIconIfNeeded(r);
  for (const FindResultRef& r : list->resultsForCategory(u"Images"_qs)) list->createIconIfNeeded(r);  // asked again
  list->createIconIfNeeded(list->resultsForCategory(u"Documents"_qs).first());
  list->waitForIcons();
  // Two calls for five requests: the repeats start no new work, and the document asks for no
  // preview.
  EXPECT_EQ(made.load(), 2);
  // Waiting covers the workers only; what they posted to this thread must still be processed
  // before the view's count is read.
  QCoreApplication::processEvents();
  // The broken image delivers nothing and so does not refresh the view.
  EXPECT_EQ(view.prepares, 1);  // once per icon that arrived
  const FindResultList images = list->resultsForCategory(u"Images"_qs);
  EXPECT_FALSE(list->iconForResult(images[0]).isNull());
  EXPECT_TRUE(list->iconForResult(images[1]).isNull());  // no icon, and never asked again
}

TEST_F(DataSourceTest, RemoveAllCancelsPendingIcons) {
  auto list = make();
  QSemaphore started, release;
  std::atomic<int> made{0};
  // Each call reports that it has started and then blocks, which holds all four workers so that
  // the other eight requests stay queued.
  list->setIconMaker([&](const FindResult&, const QSize&) -> ui::ImageRef {
    ++made;
    started.release();
    release.acquire();
    return nullptr;
  });
  search::SignalNeuronArray hits;
  for (int i = 0; i < 12; ++i) hits.push_back(hit("image", 0x4000, 1));
  list->appendResults(hits);
  const FindResultList images = list->resultsForCategory(u"Images"_qs);
  for (const FindResultRef& r : images) list->createIconIfNeeded(r);
  started.acquire(4);  // four run at once and wait; the rest queue
  // Must come before the release: a freed worker would otherwise start a queued request while its
  // generation still matched.
  list->removeAll();
  // Twelve permits, although four calls wait: if a cancelled request ran after all, it would
  // finish and show up in the count instead of blocking the test forever.
  release.release(12);
  // The maker uses local variables by reference, so the workers have to be done before the test
  // returns.
  list->waitForIcons();
  EXPECT_EQ(made.load(), 4);
}

}  // namespace
}  // namespace orvix::app
