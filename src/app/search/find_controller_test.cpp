/*
 * Checks the find controller, the text helpers beside it, the front-item readers and the bus
 * services against a real index built once per suite, while the panel, the result list and the
 * application are recording fakes. A typical test puts text or state into the fake panel, calls
 * the controller and reads back what the fakes logged. Delays run on a manual clock, so an opening
 * or a history entry appears after the test advances it. The index lock decides whether a search
 * can run, and some tests hold it from a second thread to imitate a load. Tests that need other
 * programs drive child processes and keep this process's event loop running while they wait.
 */
#include "app/search/find_controller.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/findpanel/find_field.h"
#include "app/findpanel/sibling_adapters.h"
#include "app/search/find_services.h"
#include "app/search/panel_hot_key.h"
#include "platform/gui/accessibility_bus.h"
#include "platform/log.h"
#include "services/defaults.h"
#include "storage/testing/index_test_support.h"
#include "storage/keyed_data.h"
#include "storage/simple_vesmor.h"
#include "storage/vesmor_neuron.h"
#include "testing/wait_until.h"

namespace orvix::app {
namespace {

using storage::fourCharCode;

// ---- fakes of the panel, the list, the application and the index ----

struct Panel : FindPanelPort {
  // Port calls in the order they came, so tests can ask for the last one, count repeats or clear
  // the log before the step of interest. Plain state setters such as setAttached and setSearchText
  // do not log; their effect is read from the fields below.
  QStringList events;
  QString text;
  bool visible = false, attached = false, dropMode = false, fieldFocused = false;
  // Gates the live ticks through canPerformLiveUpdate. It starts false, so a test of live
  // following has to set it besides switching live update on in the controller.
  bool liveAllowed = false;
  QVariant current;
  // Grows in step with relatedDisplays, one entry in both per didPerformRelated, so the size
  // counts the lookups that reached the panel and the two last entries belong together.
  QStringList relatedSources;  // didPerformRelated, as text
  QStringList relatedDisplays;
  QStringList history;
  QStringList emptyTexts;  // of every loadResultsAndScroll
  bool isVisible() const override { return visible; }
  bool isAttached() const override { return attached; }
  void setAttached(bool yes) override { attached = yes; }
  bool statusWindowIsOnScreen() const override { return true; }
  void orderOut() override {
    // Logs the call and also clears visible, so a closing can be checked either by its event or by
    // the resulting state.
    events << QStringLiteral("orderOut");
    visible = false;
  }
  // Leaves visible as it was: bringing a window to the front is logged but does not count as
  // opening it.
  void orderFrontRegardless() override { events << QStringLiteral("orderFrontRegardless"); }
  void makeKeyAndOrderFront() override { events << QStringLiteral("makeKeyAndOrderFront"); }
  void willOpenWindow() override { events << QStringLiteral("willOpenWindow"); }
  // The one port call here that makes the panel visible. The activate flag goes into the event
  // text, so an opening that activates reads "open activate=1" and one that does not reads "open
  // activate=0".
  void shouldOpenWindow(bool activate, float) override {
    events << QStringLiteral("open activate=%1").arg(activate);
    visible = true;
  }
  QString searchText() const override { return text; }
  void setSearchText(const QString& t) override { text = t; }
  bool isDropMode() const override { return dropMode; }
  void setDropMode(bool yes) override { dropMode = yes; }
  void setSearchMode(const QString& t) override {
    // Going back to search mode ends see-also mode and replaces the field's text in one step, so
    // text kept from before does not survive this call.
    dropMode = false;
    text = t;
  }
  void setRelatedMode(const QVariant&, const QString&) override { dropMode = true; }
  bool searchFieldIsFirstResponder() const override { return fieldFocused; }
  void makeSearchFieldFirstResponder() override {
    events << QStringLiteral("focusField");
    fieldFocused = true;
  }
  void clearFirstResponder() override { fieldFocused = false; }
  void loadResultsAndScroll(bool, const QString& emptyText, bool, const QString&) override {
    // Keeps the message for an empty list even when the list has hits, so last() tells which
    // message the latest load carried, not that the list was empty.
    emptyTexts << emptyText;
  }
  void hidePreview() override { events << QStringLiteral("hidePreview"); }
  void addLastSearchToHistory(const QString& q) override { history << q; }
  void didPerformRelated(const QVariant& source, const QString& display) override {
    relatedSources << (source.typeId() == QMetaType::QUrl ? source.toUrl().toString() : source.toString());
    relatedDisplays << display;
    // Switches the fake to see-also mode as a shown relation does, which later calls can see
    // through isDropMode.
    dropMode = true;
  }
  QVariant currentItem() const override { return current; }
  bool canPerformLiveUpdate() const override { return liveAllowed; }
};

struct List : ResultListPort {
  // Without a value there is no list at all; with an empty array a search ran and found nothing.
  // titles() gives an empty list for both, so a test that needs the difference asks has_value().
  std::optional<search::SignalNeuronArray> results;
  // Counts setResults calls and nothing else: appendResults and removeAll leave it alone. An
  // unchanged count shows that the list was not replaced, even where a new list would hold the
  // same titles.
  int sets = 0;
  QString searchString;
  void setResults(const std::optional<search::SignalNeuronArray>& r) override {
    results = r;
    ++sets;
  }
  void appendResults(const search::SignalNeuronArray& more) override {
    // Appending to a missing list first creates an empty one, because the insert on the next line
    // dereferences the optional.
    if (!results) results.emplace();
    results->insert(results->end(), more.begin(), more.end());
  }
  void removeAll() override { results.reset(); }
  void setSearchString(const QString& s) override { searchString = s; }
  // Hits whose neuron is not a record are left out, so the number of titles can be smaller than
  // the number of results.
  QStringList titles() const {
    QStringList t;
    if (results)
      for (const auto& hit : *results)
        if (auto* r = storage::asRecord(hit->neuron())) t << r->title();
    return t;
  }
};

struct Application : FindApplicationPort {
  int beeps = 0;
  QStringList events;
  // The two answers behind the index menu item: whether an update runs, and whether the user has
  // already cancelled it.
  bool updating = false, cancelled = false;
  void beep() override { ++beeps; }
  void activateIgnoringOtherApps() override { events << QStringLiteral("activate"); }
  void orderFrontPreferencesPanel() override { events << QStringLiteral("preferences"); }
  void orderFrontVisiblePreferencesPanel() override { events << QStringLiteral("visiblePreferences"); }
  void bugReport() override { events << QStringLiteral("bugReport"); }
  void openSystemSettings() override { events << QStringLiteral("systemSettings"); }
  bool isUpdatingIndex() const override { return updating; }
  bool userCancelledIndexing() const override { return cancelled; }
};

struct Index : IndexProvider {
  storage::SimpleVesmor* v = nullptr;
  // Independent of v and of the real load: a test clears it to pose as still loading and sets it
  // again before calling indexDidLoad.
  bool loaded = true;
  int loadNow = 0;
  storage::SimpleVesmor* vesmor() const override { return v; }
  bool didLoadBrain() const override { return loaded; }
  // Counts the request without loading anything, so a test can see that a load was asked for while
  // it alone decides when loaded changes.
  void loadBrainNow() override { ++loadNow; }
};

// Holds the index lock from another thread, as a load does.
class BusyIndex {
 public:
  // Returns once the other thread really holds the lock. The thread locks the index, sets held_
  // and notifies, and the constructor waits for that flag; without the wait a test could run its
  // search before the lock was taken. The calling thread must not hold the index lock itself, or
  // the new thread would block in lock() and held_ would never be set.
  explicit BusyIndex(storage::SimpleVesmor& v) : thread_([this, &v] {
      v.lock();
      {
        std::unique_lock lock(m_);
        held_ = true;
        cv_.notify_all();
        // The condition is checked before sleeping and after each wake-up, so neither a release
        // that came early nor a spurious wake-up is mistaken for something else. Waiting also
        // gives up m_, which the constructor and the destructor need.
        cv_.wait(lock, [this] { return release_; });
      }
      v.unlock();
    }) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return held_; });
  }
  // Lets the thread go and joins it, so the index is unlocked again when the enclosing block ends
  // and the next statement can search. The join is also required by the language: destroying a
  // std::thread that is still joinable terminates the program.
  ~BusyIndex() {
    {
      std::lock_guard lock(m_);
      release_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, release_ = false;
  // Must stay the last member. Members are initialised in the order of declaration and the thread
  // starts inside the initialiser list, so the mutex, the condition variable and both flags have
  // to exist before it runs.
  std::thread thread_;
};

// ---- the index: copyright files of /usr/share/doc and a few mail records ----

constexpr uint32_t Document = 0x2, Documents = 0x18E, Message = 0x200, Contact = 0x400;

// Fixture with one index folder for the whole suite and a fresh load of it, fresh settings, fakes
// and controller for each test. The members depend on their order: defaults needs config's path,
// settings needs defaults, and controller comes last so that it is destroyed first, while the
// objects it refers to still exist.
class FindControllerTest : public ::testing::Test {
 protected:
  // A pointer rather than an object so that the folder is created in SetUpTestSuite and removed in
  // TearDownTestSuite, since QTemporaryDir deletes its folder when destroyed.
  static inline QTemporaryDir* dir_ = nullptr;
  static inline QString messagePath_, copyrightPath_;

  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    storage::IndexBuilder builder;
    ASSERT_TRUE(builder.open(dir_->path()));
    QDir doc(QStringLiteral("/usr/share/doc"));
    int added = 0;
    // Sorting by name makes the choice of packages repeatable on one machine; without it the order
    // of the directory would decide which sixty are taken.
    for (const QString& package : doc.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
      QFile file(doc.filePath(package + QStringLiteral("/copyright")));
      if (added >= 60 || !file.open(QIODevice::ReadOnly)) continue;
      storage::IndexDocument d;
      d.title = package;
      d.url = QFileInfo(file).absoluteFilePath();
      // The cap keeps single long files from dominating the build. It counts bytes, so it may cut
      // a multi-byte character, which fromUtf8 turns into a replacement character instead of
      // failing.
      d.text = QString::fromUtf8(file.read(20000));
      d.typeMask = Document;
      if (copyrightPath_.isEmpty()) copyrightPath_ = d.url;
      ASSERT_NE(builder.addRecord(d), nullptr);
      ++added;
    }
    ASSERT_GT(added, 20) << "too few copyright files under /usr/share/doc";
    // Mail: a message whose addresses name two contacts, and those contacts.
    QByteArray meta;
    // Adds a record and gives it one keyed metadata string. The block is collected in meta, and
    // the record stores where it will lie in the file written at the end.
    auto add = [&](storage::IndexDocument d, uint32_t tag, const QString& lines) {
      storage::VesmorNeuron* r = builder.addRecord(d);
      QByteArray block;
      storage::addString(block, lines, tag);
      storage::RecordProperties p = r->properties();
      // Taken before the block is appended, so it is the block's start. If the first block is 80
      // bytes long, the first record gets position 0 and length 80 and the second gets position
      // 80. Appending first would make a record point at its successor's block.
      p.metaPos = uint64_t(meta.size());
      p.metaLen = uint32_t(block.size());
      r->setProperties(p);
      meta += block;
    };
    // The file name matters: the number 42 is what the mail drag test passes as an id and what the
    // live tick test passes as "42.emlx". No file is created at this path; it exists as a record's
    // URL only.
    messagePath_ = dir_->path() + QStringLiteral("/Mail/42.emlx");
    add({.title = QStringLiteral("Trip to Barcelona"), .url = messagePath_,
         .text = QStringLiteral("Dear Alice and Bob, the flight to barcelona leaves on Monday. Barcelona barcelona."),
         .typeMask = Message},
        fourCharCode("AADR"), QStringLiteral("Alice Example <alice@example.org>\nBob Builder <bob@example.org>\n"));
    // The address stored here is also in the message's address lines, and that shared address is
    // what ties the two records together in both directions.
    add({.title = QStringLiteral("Alice Example"), .url = QStringLiteral("addressbook://alice"),
         .text = QStringLiteral("Alice Example alice@example.org"), .typeMask = Contact},
        fourCharCode("MAIL"), QStringLiteral("alice@example.org"));
    add({.title = QStringLiteral("Bob Builder"), .url = QStringLiteral("addressbook://bob"),
         .text = QStringLiteral("Bob Builder bob@example.org"), .typeMask = Contact},
        fourCharCode("MAIL"), QStringLiteral("bob@example.org"));
    // Goes straight to the builder and so has no metadata. It mentions Alice and Barcelona in its
    // text, which makes it match the same queries as the mail records while its type shares no bit
    // with theirs.
    builder.addRecord({.title = QStringLiteral("Barcelona guide"), .url = dir_->path() + QStringLiteral("/guide.txt"),
                       .text = QStringLiteral("A guide to barcelona: Alice Example recommends it."),
                       .typeMask = Documents});
    ASSERT_TRUE(builder.finish());
    // Written once all blocks are collected, under the name that SetUp opens. The offsets stored
    // in the records refer to this file, so the blocks must be written unchanged and in the order
    // they were added. The QFile closes at the end of the function, before a test loads the index.
    QFile metaFile(dir_->path() + QStringLiteral("/Vesmor.meta"));
    ASSERT_TRUE(metaFile.open(QIODevice::WriteOnly));
    metaFile.write(meta);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A settings folder of its own for each test, so a value one test stores, such as a hot key or a
  // switched-on engine, is not there for the next.
  QTemporaryDir config;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), config.path()};
  Settings settings{defaults};
  // Time stands still until a test calls advance, so it can check the state before a delay has
  // passed as well as after it.
  ManualScheduler clock;
  storage::SimpleVesmor vesmor;
  Index index;
  Panel panel;
  List list;
  Application app;
  std::unique_ptr<FindController> controller;

  // The folder is set before the load starts, and the load is waited for before root() is checked
  // and the metadata attached. A test therefore starts with a loaded index and a free lock, and
  // those that want a busy or loading index have to arrange it.
  void SetUp() override {
    vesmor.setMinWildcardCharacters(1);
    vesmor.setLoadDirectory(dir_->path());
    vesmor.loadBrainInBackground();
    vesmor.waitForLoad();
    ASSERT_NE(vesmor.root(), nullptr);
    vesmor.setMetaStorage(storage::Vesmor::openSharedStream(dir_->path() + QStringLiteral("/Vesmor.meta")));
    index.v = &vesmor;
    controller = std::make_unique<FindController>(
        settings, clock, FindControllerParts{.index = &index, .panel = &panel, .results = &list, .application = &app});
  }

  // Sets the panel's field first because performSearch takes no query and reads the text from the
  // panel. The default sender stands for a user action such as Return; FindSender::None stands for
  // typing.
  void search(const QString& text, FindSender sender = FindSender::User) {
    panel.text = text;
    controller->performSearch(sender);
  }
};

// ---- normalising ----

TEST(NormalizedSearchStringTest, Table) {
  struct Row {
    QString in, out;
  } rows[] = {
      {QString::fromUtf8("ＡＢＣ１２３ ｆｏｏ"), QStringLiteral("ABC123 foo")},
      {QString::fromUtf8("ｶﾞｲﾄﾞ"), QString::fromUtf8("ガイド")},  // half-width kana with its sound mark
      {QString::fromUtf8("ﬁle ﬂow"), QStringLiteral("file flow")},
      {QString::fromUtf8("  a \t\n b  "), QStringLiteral("a b")},
      {QString::fromUtf8("Cafe\u0301"), QString::fromUtf8("Café")},
      {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a b")},
  };
  // The input is printed on failure, since the rows have no names. The row with a NUL between two
  // letters shows that such a unit becomes a blank and is not simply removed, which would give
  // "ab".
  for (const Row& r : rows) EXPECT_EQ(normalizedSearchString(r.in), r.out) << r.in.toStdString();
  // Null and empty input both give a null string, while text of blanks alone is only required to
  // come out empty. QString::isEmpty is true for null too, so the last check leaves open which of
  // the two it is.
  EXPECT_TRUE(normalizedSearchString(QString()).isNull());
  EXPECT_TRUE(normalizedSearchString(QStringLiteral("")).isNull());
  EXPECT_TRUE(normalizedSearchString(QStringLiteral("   ")).isEmpty());
}

// Every wide and narrow letter or digit normalises to what Unicode's own
// data names as its normal form (python3's unicodedata as the peer).
TEST(NormalizedSearchStringTest, WidthFoldingAgreesWithUnicodeData) {
  QProcess python;
  // The script prints one line per character: the code as four hex digits, a blank and the
  // expected text. Staying below 0x10000 keeps the code at four digits and makes the character fit
  // a single QChar.
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QStringLiteral(
                   "import unicodedata as u\n"
                   "for c in range(0x10000):\n"
                   "  d = u.decomposition(chr(c))\n"
                   "  if (d.startswith('<wide>') or d.startswith('<narrow>')) and u.category(chr(c))[0] in 'LN':\n"
                   "    t = ''.join(chr(int(x, 16)) for x in d.split()[1:])\n"
                   "    print('%04X %s' % (c, u.normalize('NFC', t)))\n")});
  ASSERT_TRUE(python.waitForFinished(60000));
  const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Guards against a run that printed little or nothing, for which the loop below would find no
  // mismatch and pass.
  ASSERT_GT(lines.size(), 150);
  int mismatches = 0;
  for (const QString& line : lines) {
    // For a line such as "FF21 A" the first four characters give the code 0xFF21, and everything
    // from index 5 on, past the blank, is the expected text "A".
    const QChar c(char16_t(line.left(4).toUInt(nullptr, 16)));
    const QString expected = line.mid(5);
    // The counter rises on a mismatch only, because && skips it otherwise. The first four
    // mismatches are reported in detail and later ones just counted, so a broken table does not
    // flood the output.
    if (normalizedSearchString(QString(c)) != expected && ++mismatches < 5)
      ADD_FAILURE() << line.toStdString() << " gave " << normalizedSearchString(QString(c)).toStdString();
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PlainFunctionsTest, SiblingPathsAndAddressQueries) {
  // The suffix is compared without regard to case, and the next check shows that it must stand at
  // the very end: "notes.vx3.txt" contains it but does not match.
  EXPECT_TRUE(hasPellagonDatabaseSuffix(QStringLiteral("/home/u/Notes.VX3")));
  EXPECT_FALSE(hasPellagonDatabaseSuffix(QStringLiteral("/home/u/notes.vx3.txt")));
  EXPECT_TRUE(isPellagonDatabaseInternalPath(QStringLiteral("/d/db.vx3/.Files.noindex/a.pdf")));
  EXPECT_EQ(pellagonItemURLForUUID(QStringLiteral("AB-12")), QStringLiteral("x-pellagon-item://AB-12"));
  EXPECT_EQ(addressQuery(QStringLiteral("Alice Example <alice@example.org>\n\nbob@example.org")),
            QStringLiteral("\"Alice Example alice example org\" OR \"bob example org\""));
}

// ---- search ----

TEST_F(FindControllerTest, SearchFillsTheListAndTheHistoryOnceWithinASecond) {
  // Replaced by the next search before a second has passed on the clock, so it must not reach the
  // history. The full-width text that follows is folded to the same letters as plain "barcelona".
  search(QStringLiteral("barc"));
  search(QString::fromUtf8("ｂａｒｃｅｌｏｎａ"));  // full width is the same query
  EXPECT_TRUE(list.titles().contains(QStringLiteral("Trip to Barcelona")));
  EXPECT_EQ(list.searchString, QStringLiteral("barcelona"));
  EXPECT_EQ(panel.emptyTexts.last(), QStringLiteral("No results"));
  EXPECT_FALSE(panel.dropMode);
  EXPECT_EQ(controller->lastSearch(), QStringLiteral("barcelona"));
  EXPECT_TRUE(panel.history.isEmpty());
  clock.advance(1.0);
  // One entry for two searches: the history is written after the delay and gets the query that was
  // current then, not the prefix typed on the way.
  EXPECT_EQ(panel.history, QStringList{QStringLiteral("barcelona")});
  // The find pasteboard keeps the text as it stood in the field, full width included, whereas the
  // list and lastSearch got the normalised form.
  EXPECT_EQ(defaults.stringForKey(QStringLiteral("NSPasteboardFindString")), QString::fromUtf8("ｂａｒｃｅｌｏｎａ"));
  EXPECT_EQ(app.beeps, 0);
}

TEST_F(FindControllerTest, WhileTheIndexIsBusyTheListStaysAndAUserActionBeeps) {
  search(QStringLiteral("barcelona"));
  // Taken as a baseline so the end of the test can show that no new list was set, which comparing
  // titles alone would not prove.
  const int sets = list.sets;
  const QStringList before = list.titles();
  {
    // The block limits how long the lock is held. Inside it the same query is tried as typing and
    // as a user action, and of these two only the second may beep.
    BusyIndex busy(vesmor);
    search(QStringLiteral("barcelonas"), FindSender::None);  // typing
    EXPECT_EQ(app.beeps, 0);
    search(QStringLiteral("barcelonas"));  // Return
    EXPECT_EQ(app.beeps, 1);
    // Completion and see-also use the same lock and give up in the same way, with a null string
    // and with false, instead of waiting.
    EXPECT_TRUE(controller->completionForWildcard(QStringLiteral("barc*")).isNull());
    EXPECT_FALSE(controller->relatedString(QStringLiteral("barcelona flight")));
  }
  EXPECT_EQ(list.sets, sets);
  EXPECT_EQ(list.titles(), before);
}

// A search that finds the index still loading (a look-up that started the
// application, typing while the robot's new index loads) neither beeps nor
// is lost: the field's text runs when the load ends, unless the field has
// gone to see-also or been emptied since.
TEST_F(FindControllerTest, ASearchDuringTheLoadRunsWhenTheLoadEnds) {
  index.loaded = false;
  EXPECT_TRUE(controller->waitsForIndex());
  {
    BusyIndex busy(vesmor);  // the loader holds the lock
    // Answers true although nothing could be searched yet: the text is accepted and shown in the
    // field, and the search itself is left for indexDidLoad.
    EXPECT_TRUE(controller->lookupStringAction(QStringLiteral("barcelona")));
    EXPECT_EQ(panel.text, QStringLiteral("barcelona"));
    EXPECT_FALSE(list.results.has_value());
    EXPECT_EQ(app.beeps, 0);
    EXPECT_GE(index.loadNow, 1);  // a load that waits (login) starts now
  }
  index.loaded = true;
  EXPECT_FALSE(controller->waitsForIndex());
  // Called after the block above has ended, so the lock is free and the remembered search can take
  // it.
  controller->indexDidLoad();
  EXPECT_TRUE(list.titles().contains(QStringLiteral("Trip to Barcelona")));
  const int sets = list.sets;
  // The first call used up the remembered search, so a second end of loading finds nothing to
  // repeat and the set count stays where it was.
  controller->indexDidLoad();  // a later load (the robot's) does not search again
  EXPECT_EQ(list.sets, sets);

  struct Row {
    const char* name;
    // What happens to the panel between the search that could not run and the end of the load. It
    // runs after the lock is released, so a skipped search cannot be put down to a busy index.
    std::function<void()> meanwhile;
  } rows[] = {
      {"see-also since", [this] { panel.dropMode = true; }},
      {"emptied since", [this] { panel.text.clear(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    index.loaded = false;
    {
      BusyIndex busy(vesmor);
      search(QStringLiteral("monday"), FindSender::None);
    }
    r.meanwhile();
    index.loaded = true;
    const int before = list.sets;
    controller->indexDidLoad();
    EXPECT_EQ(list.sets, before);
    // Restored for the next row. If the panel stayed in see-also mode, the row that empties the
    // field could pass because of the mode and not because of the empty text.
    panel.dropMode = false;
  }
  EXPECT_EQ(app.beeps, 0);
}

TEST_F(FindControllerTest, BlanksClearTheList) {
  search(QStringLiteral("barcelona"));
  // Three blanks normalise to an empty query. That removes the list altogether instead of showing
  // an empty one, hides the preview and loads without a "No results" message.
  search(QStringLiteral("   "));
  EXPECT_FALSE(list.results.has_value());
  EXPECT_TRUE(panel.events.contains(QStringLiteral("hidePreview")));
  EXPECT_EQ(panel.emptyTexts.last(), QString());
  EXPECT_EQ(app.beeps, 0);
}

TEST_F(FindControllerTest, TypeMaskFilterKeepsSharedBitsOnly) {
  // findQueryTerms expects its caller to hold the index lock, unlike performSearch, which takes it
  // itself. Both queries run under the one lock, which is released before the results are
  // compared.
  ASSERT_TRUE(vesmor.tryLock());
  const auto terms = search::QueryTerms::queryTermsWithWildcard(QStringLiteral("alice OR barcelona"));
  const auto all = controller->findQueryTerms(terms, 511, 0);
  // 0x600 is 0x200 | 0x400, the message and contact bits. The guide's 0x18E & 0x600 is 0, so it
  // drops out, while a message gives 0x200 and stays. The query before this one passes 0, which
  // keeps every type.
  const auto some = controller->findQueryTerms(terms, 511, 0x600);
  vesmor.unlock();
  // Dereferences the optional without checking it, so it may be called only after the assertion
  // that both queries gave a result. A set is enough because the question is which types occur,
  // not how often.
  auto types = [](const std::optional<search::RecordSet>& records) {
    QSet<uint32_t> t;
    for (engine::Neuron* n : *records) t << storage::asRecord(n)->typeMask();
    return t;
  };
  ASSERT_TRUE(all && some);
  EXPECT_TRUE(types(all).contains(Documents));
  EXPECT_EQ(types(some), (QSet<uint32_t>{Message, Contact}));
  // Ranked and normalised: the best signal is 1.
  EXPECT_FLOAT_EQ(some->front()->stimulation(), 1.0f);
}

TEST_F(FindControllerTest, CompletionGivesTheMostFrequentWordAndDrivesTheField) {
  // Lowered before comparing because the index hands out its words in upper case. A pattern that
  // nothing matches gives a null string, not the pattern itself.
  EXPECT_EQ(controller->completionForWildcard(QStringLiteral("barc*")).toLower(), QStringLiteral("barcelona"));
  EXPECT_TRUE(controller->completionForWildcard(QStringLiteral("zzqx*")).isNull());
  ui::CompletingSearchField field;
  field.setDataSource(controller.get());
  field.show();
  // Sends the characters one at a time, so the field asks for a completion while the word grows,
  // and typed text has to replace the completion selected by the previous key.
  QTest::keyClicks(&field, QStringLiteral("trip barc"));
  EXPECT_EQ(field.text(), QStringLiteral("trip barcelona"));
  // The four typed letters stay unselected and the five added ones are selected, so the next key
  // overwrites the guess: "barc" + "elona".
  EXPECT_EQ(field.selectedText(), QStringLiteral("elona"));
}

// The application's find field over the controller and the real index:
// the index answers in upper case, the field adds the rest in lower case.
TEST_F(FindControllerTest, TheFindFieldCompletesTheLastWordOverTheIndex) {
  // Notes each pattern the field asks for and passes it on to the real delegate, so the test sees
  // the questions without changing the answers.
  struct Recording : ControllerPanelDelegate {
    using ControllerPanelDelegate::ControllerPanelDelegate;
    QStringList wildcards;
    QString completionForWildcard(const QString& wildcard) override {
      wildcards << wildcard;
      return ControllerPanelDelegate::completionForWildcard(wildcard);
    }
  } delegate(controller.get());
  ASSERT_EQ(controller->completionForWildcard(QStringLiteral("barc*")), QStringLiteral("BARCELONA"));
  // Keeps live search off while keys are sent, leaving completion as the thing under test. The
  // setting is changed before the field is built, and updateLiveSearch is called on the field
  // before typing starts.
  settings.setLiveSearch(false);
  FindField field(settings, &delegate);
  field.setSearchMode(QString());
  field.updateLiveSearch();
  field.show();
  field.setFocus();

  QTest::keyClicks(&field, QStringLiteral("trip barc"));
  EXPECT_EQ(field.text(), QStringLiteral("trip barcelona"));
  EXPECT_EQ(field.selectedText(), QStringLiteral("elona"));
  EXPECT_EQ(delegate.wildcards.last(), QStringLiteral("barc*"));

  field.clear();
  // Cleared after the field, so patterns from the earlier word cannot satisfy the next check.
  delegate.wildcards.clear();
  QTest::keyClicks(&field, QStringLiteral("x b"));
  EXPECT_EQ(delegate.wildcards.last(), QStringLiteral("b?*")) << "one letter asks for words of two or more";
  EXPECT_TRUE(field.text().startsWith(QStringLiteral("x b")));
  // Comparing the selection with its own lower-case form holds for whatever word the index offers,
  // and also for no completion at all, since the best word in b depends on the installed packages.
  EXPECT_EQ(field.selectedText(), field.selectedText().toLower());

  field.clear();
  QTest::keyClicks(&field, QStringLiteral("trip "));
  // "trip " was typed and may have asked for completions of its own. Emptying the log here makes
  // the check below speak for the digits alone.
  delegate.wildcards.clear();
  QTest::keyClicks(&field, QStringLiteral("2024"));
  EXPECT_TRUE(delegate.wildcards.isEmpty()) << "a word without letters is never asked for";
  EXPECT_TRUE(field.text().endsWith(QStringLiteral(" 2024")));
}

// ---- see-also ----

TEST_F(FindControllerTest, AMessageListsItsContactsOnce) {
  ASSERT_TRUE(controller->relatedFiles(messagePath_));
  const QStringList titles = list.titles();
  EXPECT_FALSE(titles.contains(QStringLiteral("Trip to Barcelona")));  // not the record itself
  // A contact can be found by its address in the message and by similar text. Counting exactly one
  // shows that the two ways do not list it twice.
  EXPECT_EQ(titles.count(QStringLiteral("Alice Example")), 1);
  EXPECT_EQ(titles.count(QStringLiteral("Bob Builder")), 1);
  EXPECT_EQ(panel.relatedDisplays.last(), QStringLiteral("Trip to Barcelona"));
  EXPECT_EQ(panel.emptyTexts.last(), QStringLiteral("No results"));

  // A contact lists the messages of its address.
  ASSERT_TRUE(controller->relatedFiles(QStringLiteral("addressbook://bob")));
  // The way back: the contact's address leads to the message that carries it, again listed once.
  EXPECT_EQ(list.titles().count(QStringLiteral("Trip to Barcelona")), 1);
}

TEST_F(FindControllerTest, FilesNotIndexedAndSiblingDatabaseFiles) {
  QTemporaryDir files;
  const QString loose = files.path() + QStringLiteral("/loose.txt");
  // Creates an empty file: the temporary QFile opens it for writing and closes it at the end of
  // the statement.
  QFile(loose).open(QIODevice::WriteOnly);
  ASSERT_TRUE(controller->relatedFiles(loose));
  // A file that is missing from the index is still accepted as a relation, so the call returns
  // true and the reason is given as the message of the empty list.
  EXPECT_EQ(panel.emptyTexts.last(), QStringLiteral("File not indexed"));
  EXPECT_EQ(panel.relatedSources.last(), QUrl::fromLocalFile(loose).toString());

  QByteArray keyed;
  storage::addString(keyed, QStringLiteral("Project notes"), fourCharCode("TITL"));
  storage::addString(keyed, QStringLiteral("UUID-1"), fourCharCode("UUID"));
  // The upper-case suffix checks on the way that such files are recognised in any case.
  const QString good = files.path() + QStringLiteral("/Notes.VX3");
  QFile g(good);
  ASSERT_TRUE(g.open(QIODevice::WriteOnly));
  g.write(keyed);
  // Closed before the controller is called, because bytes still in the QFile's buffer would not be
  // seen by another reader of the path.
  g.close();
  ASSERT_TRUE(controller->relatedFiles(good));
  EXPECT_EQ(panel.relatedDisplays.last(), QStringLiteral("Project notes"));

  // A truncated file is refused: no title read from it, one warning.
  const QString bad = files.path() + QStringLiteral("/broken.vx3");
  QFile b(bad);
  ASSERT_TRUE(b.open(QIODevice::WriteOnly));
  // Drops the last three bytes of data that was accepted a moment ago, so the length is the only
  // difference between the two files. The empty display below shows that the title is not taken
  // from a damaged file.
  b.write(keyed.left(keyed.size() - 3));
  b.close();
  QStringList lines;
  // Collects the log lines in a local list by reference. The previous sink is put back right after
  // the call, before that list goes out of scope.
  LogSink old = setLogSink([&](const QByteArray& line) { lines << QString::fromUtf8(line); });
  ASSERT_TRUE(controller->relatedFiles(bad));
  setLogSink(old);
  EXPECT_EQ(panel.relatedDisplays.last(), QString());
  EXPECT_EQ(lines.size(), 1);
}

TEST_F(FindControllerTest, DropsAndPastedContent) {
  QTemporaryDir files;
  const QString a = files.path() + QStringLiteral("/a.txt"), b = files.path() + QStringLiteral("/b.txt");
  QMimeData two;
  // Two files at once are refused: a relation starts from one item. The files need not exist,
  // since the refusal rests on their number, and the list of the earlier search stays as it was.
  two.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
  search(QStringLiteral("barcelona"));
  const QStringList before = list.titles();
  EXPECT_FALSE(controller->canPerformRelated(&two));
  controller->performSeeAlsoForMimeData(&two);
  EXPECT_EQ(app.beeps, 1);
  EXPECT_EQ(list.titles(), before);

  QMimeData one;
  one.setUrls({QUrl::fromLocalFile(messagePath_)});
  EXPECT_TRUE(controller->canPerformRelated(&one));
  controller->performSeeAlsoForMimeData(&one);
  EXPECT_EQ(app.beeps, 1);
  EXPECT_TRUE(list.titles().contains(QStringLiteral("Alice Example")));
  // performSeeAlsoForMimeData also opens the panel, which the call that only performs the relation
  // is not checked for.
  EXPECT_TRUE(panel.events.contains(QStringLiteral("willOpenWindow")));  // the panel opens

  QMimeData text;
  text.setText(QStringLiteral("the flight to barcelona leaves on monday"));
  controller->performSeeAlsoForMimeData(&text);
  EXPECT_EQ(panel.relatedSources.last(), QStringLiteral("the flight to barcelona leaves on monday"));

  // A mail drag names its message by number.
  QMimeData mail;
  // The id is looked up as a message file's name: 42 leads to the record whose path ends in
  // "/42.emlx", and its title becomes the display.
  mail.setData(QStringLiteral("com.apple.mail.PasteboardTypeAutomator"), QByteArray("[{\"id\": 42}]"));
  EXPECT_TRUE(controller->performRelatedForMimeData(&mail));
  EXPECT_EQ(panel.relatedDisplays.last(), QStringLiteral("Trip to Barcelona"));

  QMimeData nothing;
  controller->performSeeAlsoForMimeData(&nothing);
  // The second beep comes from empty content; the mail drag and the text in between were accepted
  // and added none.
  EXPECT_EQ(app.beeps, 2);
}

TEST(RelationTest, SelectionsNeedMoreThanFifteenWords) {
  const QString fifteen = QStringLiteral("one two three four five six seven eight nine ten eleven twelve thirteen "
                                         "fourteen fifteen");
  // Blanks around the text do not count as words, so fifteen words stay fifteen and are too few.
  EXPECT_FALSE(relationFromFocus(QUrl(), QUrl(), QStringLiteral("  ") + fifteen + QStringLiteral("  ")).isValid());
  EXPECT_EQ(relationFromFocus(QUrl(), QUrl(), fifteen + QStringLiteral(" sixteen")).toString(),
            fifteen + QStringLiteral(" sixteen"));
  // With too short a selection the URLs decide, the first before the second. The last check drops
  // the first URL and gets the second.
  EXPECT_EQ(relationFromFocus(QUrl(QStringLiteral("file:///a")), QUrl(QStringLiteral("http://b/")), fifteen).toUrl(),
            QUrl(QStringLiteral("file:///a")));
  EXPECT_EQ(relationFromFocus(QUrl(), QUrl(QStringLiteral("http://b/")), fifteen).toUrl(), QUrl(QStringLiteral("http://b/")));
}

// A Qt application on the accessibility bus (started for the test, as the
// session's accessibility bus is) with 15 or 16 selected words.
TEST(AccessibilityRelationTest, ASelectionOfSixteenWordsIsUsedFifteenAreNot) {
  // The child started below uses the xcb platform plugin and therefore needs an X display.
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the test runs on a virtual display";
  // Starting the accessibility bus: asking for its address activates it.
  QProcess launcher;
  launcher.start(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"),
                                           QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
                                           QStringLiteral("org.a11y.Bus.GetAddress")});
  ASSERT_TRUE(launcher.waitForFinished(60000));
  ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();

  const QString fifteen = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi "
                                         "omicron");
  for (const auto& [text, used] : {std::pair{fifteen, false}, std::pair{fifteen + QStringLiteral(" pi"), true}}) {
    SCOPED_TRACE(text.toStdString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    // Together with the two variables above, this makes the child use X and expose its
    // accessibility tree although no assistive program is running.
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // The application registers on the bus shortly after it shows its
    // window: wait until its selection can be read at all. On a loaded
    // machine a fresh application now and then never appears on the
    // accessibility bus; it is started again (at most three times).
    QProcess application;
    QString selection;
    for (int attempt = 0; attempt < 3 && selection.isEmpty(); ++attempt) {
      if (attempt > 0) {
        application.kill();
        application.waitForFinished(60000);
      }
      application.setProcessEnvironment(env);
      application.start(QStringLiteral(ORVIX_SELECTION_APP), {text});
      ASSERT_TRUE(application.waitForReadyRead(60000));
      ASSERT_EQ(application.readLine().trimmed(), QByteArray("ready"));
      QElapsedTimer t;
      t.start();
      // Connects anew in each round and looks for the child by its process id, so other
      // applications on the bus do not matter. The short sleep keeps the polling from running
      // without pause until the time is up.
      while (selection.isEmpty() && t.elapsed() < 60000) {
        if (std::unique_ptr<AccessibilityBus> bus = AccessibilityBus::connect(60000))
          for (const AccessibleApplication& a : bus->applications(60000))
            if (a.processId == application.processId()) selection = bus->focusedSelection(a, 60000);
        if (selection.isEmpty()) QThread::msleep(100);
      }
    }
    // Required for both rows before the relation is read. With fifteen words the expected result
    // is "no relation", and that would also come from an application that never appeared; this
    // line rules that out.
    ASSERT_EQ(selection, text);
    const QVariant relation = DesktopFrontItemReader::relationOfProcess(application.processId(), 3000);
    if (used)
      EXPECT_EQ(relation.toString(), text);
    else
      EXPECT_FALSE(relation.isValid()) << relation.toString().toStdString();
    application.kill();
    application.waitForFinished(60000);
  }
}

// A reader whose answers the test gives, synchronously or never.
struct ScriptedReader : FrontItemReader {
  QVariant relation;
  FrontItem item;
  // When set, the callback for the relation is dropped and never called, like a reader stuck on
  // another application. readFrontItem answers regardless.
  bool hang = false;
  int relations = 0, items = 0;
  void readRelation(bool, std::function<void(QVariant)> done) override {
    ++relations;
    // Calls back before returning, so performRelated has finished its work when it returns and the
    // test needs no event loop.
    if (!hang) done(relation);
  }
  void readFrontItem(std::function<void(FrontItem)> done) override {
    ++items;
    done(item);
  }
};

TEST_F(FindControllerTest, LiveTicksLookAFrontDocumentUpOnceAndWaitForASlowReader) {
  ScriptedReader reader;
  controller->setFrontItemReader(&reader);
  controller->setLiveUpdate(true);
  panel.liveAllowed = true;
  reader.relation = QUrl::fromLocalFile(messagePath_);
  controller->performRelated(true);
  // The reader is asked again and gives the same URL, but the controller remembers its last
  // relation and does not look it up twice.
  controller->performRelated(true);
  EXPECT_EQ(panel.relatedSources.size(), 1);  // the same document twice: one lookup
  // The helper's answer is a fallback: while the focus gives a relation, readFrontItem is not
  // called.
  EXPECT_EQ(reader.items, 0);

  // Nothing focused: the helper's answer is used; the same answer again is not.
  reader.relation = QVariant();
  reader.item = FrontItem{QVariantMap{{QStringLiteral("filename"), QStringLiteral("42.emlx")}}, true};
  // Makes the controller forget the last relation. Otherwise the message, reached this time
  // through its file name, could be taken for the one already shown.
  controller->invalidateRelations();
  controller->performRelated(true);
  EXPECT_EQ(panel.relatedSources.size(), 2);
  controller->performRelated(true);
  EXPECT_EQ(panel.relatedSources.size(), 2);

  // A reader that does not answer: later ticks are skipped, nothing waits.
  reader.hang = true;
  controller->invalidateRelations();
  const int asked = reader.relations;
  controller->performRelated(true);
  controller->performRelated(true);
  // Two ticks, one question: the first leaves the reading flag set because its callback never
  // comes, and the second sees the flag and returns.
  EXPECT_EQ(reader.relations, asked + 1);
  EXPECT_TRUE(controller->isReadingFrontItem());

  // Live following is opt-in.
  Settings fresh(defaults);
  // A separate store in its own folder, because live update was switched on above through the
  // fixture's settings and would hide the default.
  services::Defaults other(QStringLiteral("other"), config.path() + QStringLiteral("/other"));
  Settings otherSettings(other);
  EXPECT_FALSE(otherSettings.liveUpdate());
}

TEST(DesktopFrontItemReaderTest, HelpersAndTheirAnswers) {
  EXPECT_EQ(DesktopFrontItemReader::parseHelperOutput("  /home/u/a.txt\n").value.toString(),
            QStringLiteral("/home/u/a.txt"));
  const FrontItem map = DesktopFrontItemReader::parseHelperOutput(R"({"UUID": "X1", "name": "Note", "n": 3})");
  // Only the string values of the JSON object are kept, so the number under "n" is missing from
  // the expected map.
  EXPECT_EQ(map.value.toMap(), (QVariantMap{{QStringLiteral("UUID"), QStringLiteral("X1")},
                                            {QStringLiteral("name"), QStringLiteral("Note")}}));
  // Output that starts like JSON but does not parse is a failure, not a plain-text answer. Output
  // of blanks fails as well.
  EXPECT_FALSE(DesktopFrontItemReader::parseHelperOutput("{broken").ok);
  EXPECT_FALSE(DesktopFrontItemReader::parseHelperOutput("  ").ok);

  QTemporaryDir helpers;
  const QString script = helpers.path() + QStringLiteral("/editor");
  QFile f(script);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\necho /tmp/x\n");
  f.close();
  DesktopFrontItemReader reader(helpers.path());
  EXPECT_TRUE(reader.helperForApplication(QStringLiteral("editor"), QString()).isEmpty());  // not executable
  f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  // The first name has no helper, so the second is tried. This is also the proof that the script
  // is accepted once it is executable, which the refusals below build on.
  EXPECT_EQ(reader.helperForApplication(QStringLiteral("nope"), QStringLiteral("editor")), script);
  // The application names itself: names that could reach elsewhere are
  // refused, and so is a link that leads out of the folder.
  QTemporaryDir outside;
  const QString stray = outside.path() + QStringLiteral("/stray");
  ASSERT_TRUE(QFile::copy(script, stray));
  // Gives the outside script the same permissions as the accepted one, so the link to it can be
  // refused for where it leads and not for a missing execute bit.
  QFile(stray).setPermissions(f.permissions());
  ASSERT_TRUE(QFile::link(stray, helpers.path() + QStringLiteral("/linked")));
  ASSERT_TRUE(QDir(helpers.path()).mkpath(QStringLiteral("a")));
  // A real, executable helper exists at a/b, and another at .hidden, so refusing those names is
  // due to the name itself and not to a missing file.
  ASSERT_TRUE(QFile::copy(script, helpers.path() + QStringLiteral("/a/b")));
  ASSERT_TRUE(QFile::copy(script, helpers.path() + QStringLiteral("/.hidden")));
  for (const char* name : {"../editor", "a/b", ".hidden", "linked", "..", "."}) {
    SCOPED_TRACE(name);
    // Each name is tried in both argument positions, because either of them may come from the
    // application.
    EXPECT_TRUE(reader.helperForApplication(QString::fromLatin1(name), QString()).isEmpty());
    EXPECT_TRUE(reader.helperForApplication(QString(), QString::fromLatin1(name)).isEmpty());
  }
  // Adds write permission for others to the helper accepted above. Nothing else about it changes,
  // so the refusal must come from that bit.
  f.setPermissions(f.permissions() | QFileDevice::WriteOther);  // anybody could change it
  EXPECT_TRUE(reader.helperForApplication(QStringLiteral("editor"), QString()).isEmpty());
}

TEST(DesktopFrontItemReaderTest, AHangingHelperNeverBlocksTheEventLoop) {
  QTemporaryDir helpers;
  // Writes a shell script into the helper folder, closes it so the whole text is on disk, makes it
  // executable for the owner and returns its path.
  auto helper = [&](const char* name, const QByteArray& body) {
    const QString path = helpers.path() + QLatin1Char('/') + QLatin1String(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
  };
  const auto wait = [](const std::function<bool()>& done) {
    return orvix::testing::waitUntilProcessingEvents(done, std::chrono::seconds(60));
  };
  DesktopFrontItemReader reader(helpers.path());

  // While a helper has not answered, the event loop runs: a helper that
  // answers only once the loop has ticked ten times does answer. (The
  // helper gives up by itself after 30 s, so a reader that blocks fails.)
  const QString released = helpers.path() + QStringLiteral("/released");
  // Far above the helper's own limit of 600 rounds of 0.05 s, that is 30 s, so the reader's time
  // limit plays no part in this half of the test.
  reader.setTimeoutMs(120000);
  std::optional<FrontItem> answer;
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  reader.runHelper(helper("waits", "i=0; while [ ! -e '" + QFile::encodeName(released) +
                                       "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                                       "echo '{\"text\": \"released\"}'\n"),
                   {}, [&](FrontItem item) { answer = item; });
  // Ends on ten ticks, about 200 ms of a running loop, or on an early answer. Accepting both lets
  // the next line report an early answer clearly instead of running into the wait's limit.
  ASSERT_TRUE(wait([&] { return ticks >= 10 || answer.has_value(); }));
  EXPECT_FALSE(answer.has_value()) << "the helper's answer came before the event loop ran";
  // Creating the file is the signal the script polls for. It happens after the loop has ticked, so
  // an answer proves that the loop ran while the helper was still working.
  QFile(released).open(QIODevice::WriteOnly);
  ASSERT_TRUE(wait([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, (QVariantMap{{QStringLiteral("text"), QStringLiteral("released")}}));

  struct Row {
    const char* name;
    // The hanging row uses exec so that sleep takes the shell's place; killing the process then
    // ends the sleep itself and leaves no child behind. The failing row prints a path before it
    // exits with 3, which shows that output is discarded when the exit code is not zero.
    QByteArray body;
    int timeoutMs;
    bool ok;
    QVariant value;
  } rows[] = {
      // Killed at its time limit, long before it would end by itself.
      {"hangs", "exec sleep 30\n", 400, false, QVariant()},
      {"answers", "echo '{\"text\": \"hello\"}'\n", 120000, true,
       QVariantMap{{QStringLiteral("text"), QStringLiteral("hello")}}},
      {"fails", "echo /tmp/x; exit 3\n", 120000, false, QVariant()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reader.setTimeoutMs(r.timeoutMs);
    // Forgets the previous row's answer, which would otherwise end the wait at once.
    answer.reset();
    QElapsedTimer t;
    t.start();
    reader.runHelper(helper(r.name, r.body), {}, [&](FrontItem item) { answer = item; });
    EXPECT_FALSE(answer.has_value());  // answers arrive through the event loop
    ASSERT_TRUE(wait([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->ok, r.ok);
    EXPECT_EQ(answer->value, r.value);
    if (QByteArray(r.name) == "hangs") {
      // The limit for this row is 400 ms. The bound is generous for a loaded machine yet stays
      // below the 30 s after which the helper would end without being killed.
      EXPECT_LT(t.elapsed(), 25000);  // the helper's own end is 30 s away
    }
  }
}

// ---- panel control ----

TEST_F(FindControllerTest, TogglingThePanel) {
  // Closed: the toggle opens it 0.01 s later (repeated toggles once), in
  // search mode filled from the find pasteboard, and loads the index.
  controller->copyToFindPboard(QStringLiteral("licence"));
  controller->togglePanel(FindSender::User);
  // The second toggle comes before the delay has passed, when the panel is still invisible. It
  // must neither schedule a second opening nor cancel the first.
  controller->togglePanel(FindSender::User);
  EXPECT_FALSE(panel.visible);
  clock.advance(0.01);
  EXPECT_EQ(panel.events.count(QStringLiteral("open activate=1")), 1);
  EXPECT_EQ(panel.text, QStringLiteral("licence"));
  EXPECT_EQ(index.loadNow, 1);
  EXPECT_TRUE(panel.attached);

  // Attached and open: the hot key with the focus elsewhere focuses the
  // field; a second press closes.
  panel.fieldFocused = false;
  // A toggle without a sender is the hot key. With the focus elsewhere it moves the focus to the
  // field; as the field has it afterwards, the same call then closes the panel.
  controller->togglePanel(FindSender::None);
  EXPECT_TRUE(panel.visible);
  EXPECT_TRUE(panel.fieldFocused);
  controller->togglePanel(FindSender::None);
  EXPECT_FALSE(panel.visible);

  // A click closes it in either mode; never filled in see-also mode.
  panel.visible = true;
  controller->togglePanel(FindSender::User);
  EXPECT_FALSE(panel.visible);
  // The pasteboard still holds "licence", so the field staying empty after the opening shows that
  // see-also mode does not take the text from there.
  panel.text.clear();
  panel.dropMode = true;
  controller->togglePanel(FindSender::User);
  clock.advance(0.01);
  EXPECT_TRUE(panel.text.isEmpty());
  EXPECT_TRUE(panel.events.contains(QStringLiteral("open activate=0")));

  // Detached and visible in see-also mode: the hot key brings it to the front only.
  panel.attached = false;
  app.events.clear();
  controller->togglePanel(FindSender::None);
  EXPECT_EQ(panel.events.last(), QStringLiteral("orderFrontRegardless"));
  EXPECT_TRUE(app.events.isEmpty());
}

TEST_F(FindControllerTest, TheHotKeysReleaseTogglesThePanel) {
  controller->observeHotKey();
  NotificationCenter::defaultCenter().post(QStringLiteral("OrvixHotkeyReleasedNotification"), QVariant(7u));
  NotificationCenter::defaultCenter().post(QStringLiteral("OrvixHotkeyPressedNotification"), QVariant(101u));
  // Gives a wrongly scheduled opening the chance to happen. Without moving the clock the panel
  // would be invisible in any case and the check would say nothing about the other id or the
  // press.
  clock.advance(0.01);
  EXPECT_FALSE(panel.visible);
  NotificationCenter::defaultCenter().post(QStringLiteral("OrvixHotkeyReleasedNotification"), QVariant(101u));
  clock.advance(0.01);
  EXPECT_TRUE(panel.visible);
}

TEST_F(FindControllerTest, TheStoredHotKeyTogglesThePanelOnTheDisplay) {
  GlobalHotKeys keys;
  PanelHotKey hotKey(defaults, keys);
  hotKey.registerHotkeyHandler();
  hotKey.initializeHotKey();  // nothing stored: no hot key
  EXPECT_FALSE(hotKey.isRegistered());
  // Key code 0 counts as no key even with modifiers stored, so nothing is registered.
  defaults.setValue(QVariantMap{{QStringLiteral("keyCode"), 0}, {QStringLiteral("modifierFlags"), 0x180000}},
                    QStringLiteral("VesmorNollet.OpenShortcut"));
  hotKey.initializeHotKey();
  EXPECT_FALSE(hotKey.isRegistered());
  defaults.setValue(QVariantMap{{QStringLiteral("keyCode"), 0x4B /* K */}, {QStringLiteral("modifierFlags"), 0x180000}},
                    QStringLiteral("VesmorNollet.OpenShortcut"));
  hotKey.initializeHotKey();
  ASSERT_TRUE(hotKey.isRegistered());
  controller->observeHotKey();
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+k")}), 0);
  QElapsedTimer t;
  t.start();
  // The key press reaches this process through its event loop, so the loop has to run. It stops at
  // willOpenWindow, which is logged as soon as the toggle arrives; the opening itself still waits
  // for the manual clock and follows after the advance below.
  while (!panel.events.contains(QStringLiteral("willOpenWindow")) && t.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  clock.advance(0.01);
  EXPECT_TRUE(panel.visible);
  // Gives the key back to the display, where a registration affects more than this process.
  hotKey.deinitializeHotKey();
  EXPECT_FALSE(hotKey.isRegistered());
}

TEST_F(FindControllerTest, AssistantRequestsActOnlyFromTheAssistantsOwnPages) {
  struct Row {
    QString url;
    bool trusted;
    // The expected return value: true lets the page load as usual, false means the request was
    // taken as a command or dropped. The table shows that scheme and command are matched in any
    // case and that an application URL never navigates, even when its command is unknown.
    bool navigates;
    QString event;
  } rows[] = {
      {QStringLiteral("https://example.org/page"), false, true, QString()},
      {QStringLiteral("x-orvixvesmornollet://preferences"), true, false, QStringLiteral("preferences")},
      {QStringLiteral("X-OrvixVesmorPro://BugReport"), true, false, QStringLiteral("bugReport")},
      {QStringLiteral("x-orvixvesmornollet://bug-report"), true, false, QStringLiteral("bugReport")},
      {QStringLiteral("x-orvixvesmornollet://systempreferences"), true, false, QStringLiteral("systemSettings")},
      {QStringLiteral("x-orvixvesmornollet://preferences"), false, false, QString()},  // a foreign page
      {QStringLiteral("x-orvixvesmornollet://other"), true, false, QString()},
      {QStringLiteral("x-orvixvesmornollet:"), true, false, QString()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url.toStdString());
    app.events.clear();
    EXPECT_EQ(controller->assistantLoadRequest(QUrl(r.url), r.trusted), r.navigates);
    // Rows without an event look for an empty name, which the fake never logs, so both sides are
    // false.
    EXPECT_EQ(app.events.contains(r.event), !r.event.isEmpty());
  }
}

TEST_F(FindControllerTest, AnotherKeyWindowClosesTheAttachedPanelButNotForQuickLookOrItself) {
  struct QuickLookApp : Application {
    QObject* look = nullptr;
    QObject* quickLookPanel() const override { return look; }
  };
  QObject quickLook, preferences, panelWindow;
  struct Row {
    QObject* window;
    bool attached, autoHide, closes;
  };
  struct Panel2 : Panel {
    bool hides = false;
    // The window that counts as the panel's own; a key window that is the panel itself must not
    // close it.
    const QObject* own = nullptr;
    bool autoHide() const override { return hides; }
    bool isPanelWindow(const QObject* window) const override { return window == own; }
  };
  QuickLookApp app2;
  app2.look = &quickLook;
  const auto name = [&](const QObject* window) {
    return window == &preferences ? "preferences" : window == &quickLook ? "Quick Look" : window ? "the panel" : "none";
  };
  // The first row is the one case that closes. Each later row changes a single value of it: the
  // window is Quick Look, none or the panel's own, the panel is detached, or it hides by itself.
  for (const Row& r : {Row{&preferences, true, false, true}, Row{&quickLook, true, false, false},
                       Row{nullptr, true, false, false}, Row{&panelWindow, true, false, false},
                       Row{&preferences, false, false, false}, Row{&preferences, true, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "key: " << name(r.window) << ", attached " << r.attached << ", auto-hide "
                                      << r.autoHide);
    Panel2 p;
    p.own = &panelWindow;
    p.visible = true;
    p.attached = r.attached;
    p.hides = r.autoHide;
    // A controller and a panel for each row, so an orderOut logged in one cannot count in another.
    FindController c(settings, clock, {.index = &index, .panel = &p, .results = &list, .application = &app2});
    c.windowDidBecomeKey(r.window);
    EXPECT_EQ(p.events.contains(QStringLiteral("orderOut")), r.closes);
  }
}

TEST_F(FindControllerTest, SwitchingTheEnginesOnAsksForTheCurrentTermOnce) {
  struct EnginePanel : Panel {
    QStringList asked;
    QVariantList added;
    std::optional<QVariantList> queryTerm(const QString& term) override {
      asked << term;
      // Answers at once with one entry per term, as if the answer were already there, so no
      // background query is involved.
      return QVariantList{QVariantMap{{QStringLiteral("Name"), term}}};
    }
    void addDictionaries(const QVariantList& answers, const QString&, uint32_t) override { added += answers; }
  };
  EnginePanel p;
  settings.setEnabled(true, QStringLiteral("SearchEngines"));  // the shipped default is off
  FindController c(settings, clock, {.index = &index, .panel = &p, .results = &list, .application = &app});
  // A text as the current item is asked for directly. Deselecting on the second call asks nothing,
  // as the list of terms below shows.
  p.current = QStringLiteral("history term");
  c.didSelect(true, 0x80000000);
  c.didSelect(false, 0x80000000);
  p.current = QUrl(QStringLiteral("http://example.org/"));
  p.text = QStringLiteral("barcelona");
  c.performSearch(FindSender::User);  // the search asks the engines too ("SearchEngines" is on)
  c.didSelect(true, 0x80000000);      // the last search stands in for a URL
  EXPECT_EQ(p.asked, (QStringList{QStringLiteral("history term"), QStringLiteral("barcelona"),
                                  QStringLiteral("barcelona")}));
  // Three questions but two additions: switching the engines on adds its answer to the list
  // already shown, so not every question goes through addDictionaries.
  EXPECT_EQ(p.added.size(), 2);
}

// The web is asked about a related page's referrer: its named host and path
// without anchor and analytics; numeric and local hosts get none.
TEST_F(FindControllerTest, ARelatedWebPageAsksTheWebAboutItsReferrer) {
  struct ReferrerPanel : Panel {
    QStringList asked;
    std::optional<QVariantList> queryReferrer(const QString& referrer) override {
      asked << referrer;
      return std::nullopt;  // a background query starts
    }
  };
  ReferrerPanel p;
  settings.setEnabled(true, QStringLiteral("SearchWeb"));
  FindController c(settings, clock, {.index = &index, .panel = &p, .results = &list, .application = &app});
  // Calls the port's own implementation, which the fake does not override. The scheme, the anchor
  // and utm_source go, while the port and the other parameter stay.
  EXPECT_EQ(p.validatedReferrer(QUrl(QStringLiteral("http://localhost:8080/guide.html?utm_source=feed&a=1#part"))),
            QStringLiteral("localhost:8080/guide.html?a=1"));
  // Here utm_source is the only parameter, so the question mark disappears with it and the
  // expected referrer ends at the path.
  c.relatedURL(QUrl(QStringLiteral("http://localhost:8080/guide.html?utm_source=feed#part")), QString());
  c.relatedURL(QUrl(QStringLiteral("http://127.0.0.1:8080/guide.html")), QString());
  c.relatedURL(QUrl(QStringLiteral("http://printer.local/status")), QString());
  EXPECT_EQ(p.asked, QStringList{QStringLiteral("localhost:8080/guide.html")});
  // Choosing the web results of the page shown asks again.
  p.current = QUrl(QStringLiteral("https://example.org/a/b#c"));
  c.didSelect(true, 0x40000000);
  EXPECT_EQ(p.asked.value(1), QStringLiteral("example.org/a/b"));
  // All three pages were shown as relations, including the two whose hosts are not asked about,
  // and didSelect added no further one.
  EXPECT_EQ(p.relatedSources.size(), 3);
}

TEST_F(FindControllerTest, MenuValidation) {
  QAction index;
  // The object name tells the controller which command the item stands for; the text, the check
  // mark and the enabled state are what validation fills in. This local action hides the fixture's
  // index within the test.
  index.setObjectName(QStringLiteral("toggleIndex:"));
  EXPECT_TRUE(controller->validateMenuItem(index));
  EXPECT_EQ(index.text(), QStringLiteral("Update Index"));
  app.updating = true;
  EXPECT_TRUE(controller->validateMenuItem(index));
  EXPECT_EQ(index.text(), QStringLiteral("Cancel Indexing"));
  app.cancelled = true;
  // While an update runs but is already cancelled there is nothing left to choose, so the item is
  // refused and also disabled.
  EXPECT_FALSE(controller->validateMenuItem(index));
  EXPECT_FALSE(index.isEnabled());

  QAction mode;
  mode.setObjectName(QStringLiteral("toggleMode:"));
  // The item's data says which mode it stands for, 1 for see-also and 0 for search. With the panel
  // in see-also mode the first is checked and the second is not.
  mode.setData(1);
  panel.dropMode = true;
  controller->validateMenuItem(mode);
  EXPECT_TRUE(mode.isChecked());
  mode.setData(0);
  controller->validateMenuItem(mode);
  EXPECT_FALSE(mode.isChecked());

  QAction options;
  options.setObjectName(QStringLiteral("toggleViewOptions:"));
  EXPECT_FALSE(controller->validateMenuItem(options));  // no preview shown
  EXPECT_EQ(options.text(), QStringLiteral("Show View Options"));

  QAction live;
  live.setObjectName(QStringLiteral("toggleLiveUpdate:"));
  // Goes from the default, off, to on, and the last line shows that the new state is stored in the
  // settings and not just kept in the controller.
  controller->toggleLiveUpdate();
  controller->validateMenuItem(live);
  EXPECT_TRUE(live.isChecked());
  EXPECT_TRUE(settings.liveUpdate());
}

// ---- the services on the session bus ----

// Runs a bus client as a child while this process serves the call.
QString runClient(const QString& program, const QStringList& arguments, QString* errors = nullptr) {
  QProcess client;
  client.start(program, arguments);
  QElapsedTimer t;
  t.start();
  while (client.state() != QProcess::NotRunning && t.elapsed() < 60000) {
    // The service the client calls lives in this very process, so its events must be handled while
    // the client runs; one long wait for the client would leave both sides waiting. The short
    // waitForFinished below lets QProcess notice the end.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    client.waitForFinished(10);
  }
  if (errors) *errors = QString::fromUtf8(client.readAllStandardError());
  return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
}

TEST_F(FindControllerTest, LookUpAndSeeAlsoOverTheBus) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << "the test runs on a private session bus";
  FindServices services(*controller, [this] { app.beep(); });
  ASSERT_TRUE(services.registerOn(bus));
  // The connection's unique name is enough to address the service, so the test needs no well-known
  // name on the bus.
  const QString dest = bus.baseService();
  auto gdbus = [&](const QString& method, const QString& argument) {
    return runClient(QStringLiteral("gdbus"),
                     {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), dest,
                      QStringLiteral("--object-path"), QString::fromLatin1(kServicesObjectPath), QStringLiteral("--method"),
                      QStringLiteral("%1.%2").arg(QString::fromLatin1(kServicesInterface), method), argument});
  };

  EXPECT_EQ(gdbus(QStringLiteral("LookUp"), QStringLiteral("barcelona")), QStringLiteral("(true,)"));
  EXPECT_TRUE(list.titles().contains(QStringLiteral("Trip to Barcelona")));
  EXPECT_EQ(panel.text, QStringLiteral("barcelona"));

  EXPECT_EQ(gdbus(QStringLiteral("SeeAlso"), messagePath_), QStringLiteral("(true,)"));
  EXPECT_TRUE(list.titles().contains(QStringLiteral("Alice Example")));
  EXPECT_EQ(gdbus(QStringLiteral("SeeAlso"), QStringLiteral("the flight to barcelona leaves on monday")),
            QStringLiteral("(true,)"));
  EXPECT_EQ(panel.relatedSources.last(), QStringLiteral("the flight to barcelona leaves on monday"));

  // An empty query is answered false with a beep, as are two files for a see-also. The beeps come
  // through the callback given to the services and add up over the test.
  EXPECT_EQ(gdbus(QStringLiteral("LookUp"), QString()), QStringLiteral("(false,)"));
  EXPECT_EQ(app.beeps, 1);
  EXPECT_EQ(gdbus(QStringLiteral("SeeAlsoFiles"), QStringLiteral("['/a.txt', '/b.txt']")), QStringLiteral("(false,)"));
  EXPECT_EQ(app.beeps, 2);
  // A text see-also cannot use (no letter or digit) is answered false, not
  // taken and dropped.
  EXPECT_EQ(gdbus(QStringLiteral("SeeAlso"), QStringLiteral("'... ,,, ...'")), QStringLiteral("(false,)"));
  EXPECT_EQ(app.beeps, 3);

  QString errors;
  // dbus-send sends exactly the type it is told, so an integer really arrives where the service
  // expects a string.
  runClient(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + dest,
             QString::fromLatin1(kServicesObjectPath),
             QStringLiteral("%1.LookUp").arg(QString::fromLatin1(kServicesInterface)), QStringLiteral("int32:42")},
            &errors);
  EXPECT_TRUE(errors.contains(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))) << errors.toStdString();
  // The session bus connection is shared by the whole process. The path has to be free before the
  // next test registers there, and before services goes out of scope.
  bus.unregisterObject(QString::fromLatin1(kServicesObjectPath));
}

// OpenPanel (what a second start of the program calls) opens the panel as
// the hot key does, in the mode it was left in, without waiting for the
// index; an open panel stays open. Before the controller exists it is held,
// and carried out as soon as the controller is there.
TEST_F(FindControllerTest, OpenPanelOverTheBusOpensThePanelInItsModeAndNeverClosesIt) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << "the test runs on a private session bus";
  index.loaded = false;  // the launch load still runs
  FindServices services([this] { app.beep(); });
  ASSERT_TRUE(services.registerOn(bus));
  const QString dest = bus.baseService();
  const QStringList openPanel{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), dest,
                              QStringLiteral("--object-path"), QString::fromLatin1(kServicesObjectPath),
                              QStringLiteral("--method"),
                              QStringLiteral("%1.OpenPanel").arg(QString::fromLatin1(kServicesInterface))};
  QProcess early;
  early.start(QStringLiteral("gdbus"), openPanel);
  // Waits until the call has arrived and is held. Only then does setting the controller show that
  // a held call is carried out.
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return services.heldCalls() == 1; }));
  services.setController(controller.get());
  // Drops to zero although the index is still loading: opening the panel needs the controller but
  // not the index.
  EXPECT_EQ(services.heldCalls(), 0) << "held until the index loads";
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return early.state() == QProcess::NotRunning; }));
  EXPECT_EQ(QString::fromUtf8(early.readAllStandardOutput()).trimmed(), QStringLiteral("(true,)"));
  // The caller has its answer before this line; the panel itself opens after the same short delay
  // as for the hot key.
  clock.advance(0.01);
  EXPECT_TRUE(panel.visible);
  EXPECT_EQ(panel.events.count(QStringLiteral("open activate=1")), 1) << panel.events.join(u' ').toStdString();
  EXPECT_EQ(index.loadNow, 1);

  // Open, attached, with the focus in the field: the key would close it;
  // the call brings it to the front.
  panel.fieldFocused = true;
  // The log still holds the first opening, so it is emptied to make the check for orderOut speak
  // for this call.
  panel.events.clear();
  EXPECT_EQ(runClient(QStringLiteral("gdbus"), openPanel), QStringLiteral("(true,)"));
  clock.advance(0.01);
  EXPECT_TRUE(panel.visible);
  EXPECT_FALSE(panel.events.contains(QStringLiteral("orderOut"))) << panel.events.join(u' ').toStdString();

  // Left in see-also mode and closed: it opens in see-also mode.
  panel.visible = false;
  panel.dropMode = true;
  panel.events.clear();
  EXPECT_EQ(runClient(QStringLiteral("gdbus"), openPanel), QStringLiteral("(true,)"));
  clock.advance(0.01);
  EXPECT_TRUE(panel.visible);
  EXPECT_TRUE(panel.dropMode);
  EXPECT_TRUE(panel.events.contains(QStringLiteral("open activate=0"))) << panel.events.join(u' ').toStdString();

  QString errors;
  runClient(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + dest,
             QString::fromLatin1(kServicesObjectPath),
             QStringLiteral("%1.OpenPanel").arg(QString::fromLatin1(kServicesInterface)), QStringLiteral("string:x")},
            &errors);
  EXPECT_TRUE(errors.contains(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))) << errors.toStdString();
  bus.unregisterObject(QString::fromLatin1(kServicesObjectPath));
}

// Calls that come before the index has loaded (the call started the
// application) are held, and answered in order with what was done once the
// load has ended; a call with a bad argument is answered at once.
TEST_F(FindControllerTest, CallsBeforeTheIndexHasLoadedAreAnsweredAfterTheLoad) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << "the test runs on a private session bus";
  index.loaded = false;
  FindServices services([this] { app.beep(); });
  ASSERT_TRUE(services.registerOn(bus));
  const QString dest = bus.baseService();
  // Holds pointers because call() returns references that must stay valid when a later call makes
  // the vector grow, and because a QProcess cannot be moved.
  std::vector<std::unique_ptr<QProcess>> clients;
  auto call = [&](const QString& method, const QString& argument) -> QProcess& {
    clients.push_back(std::make_unique<QProcess>());
    clients.back()->start(QStringLiteral("gdbus"),
                          {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), dest,
                           QStringLiteral("--object-path"), QString::fromLatin1(kServicesObjectPath),
                           QStringLiteral("--method"),
                           QStringLiteral("%1.%2").arg(QString::fromLatin1(kServicesInterface), method), argument});
    return *clients.back();
  };
  auto answer = [](QProcess& client) {
    EXPECT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return client.state() == QProcess::NotRunning; }));
    // Joins both outputs, since gdbus prints a result to one and an error to the other, and
    // callers look for either.
    return QString::fromUtf8(client.readAllStandardOutput() + client.readAllStandardError()).trimmed();
  };
  QProcess& seeAlso = call(QStringLiteral("SeeAlso"), messagePath_);
  // The clients are separate processes, so their order is fixed by waiting until one call is held
  // before starting the next.
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return services.heldCalls() == 1; }));
  // Unlike an opening of the panel, a see-also needs the index, so it stays held after the
  // controller is set; the count reaches 2 with the look-up.
  services.setController(controller.get());  // the controller exists, the index still loads
  EXPECT_GE(index.loadNow, 1);
  QProcess& lookUp = call(QStringLiteral("LookUp"), QStringLiteral("barcelona"));
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return services.heldCalls() == 2; }));
  // A query of 70000 characters exceeds the service's limit and is refused at once, without
  // joining the held calls, while the see-also client keeps waiting.
  QProcess& bad = call(QStringLiteral("LookUp"), QString(70000, u'x'));
  EXPECT_TRUE(answer(bad).contains(QStringLiteral("LimitsExceeded")));
  EXPECT_EQ(seeAlso.state(), QProcess::Running);
  EXPECT_TRUE(list.titles().isEmpty());

  // Set before the services are told, because a call carried out while the index still reports
  // loading would have no results to show.
  index.loaded = true;
  services.indexDidLoad();
  EXPECT_EQ(services.heldCalls(), 0);
  EXPECT_EQ(answer(seeAlso), QStringLiteral("(true,)"));
  EXPECT_EQ(answer(lookUp), QStringLiteral("(true,)"));
  // In the order they came: the see-also, then the look-up's results.
  EXPECT_EQ(panel.relatedSources.value(0), QUrl::fromLocalFile(messagePath_).toString());
  EXPECT_EQ(panel.text, QStringLiteral("barcelona"));
  EXPECT_TRUE(list.titles().contains(QStringLiteral("Trip to Barcelona")));
  EXPECT_EQ(app.beeps, 0);
  bus.unregisterObject(QString::fromLatin1(kServicesObjectPath));
}

}  // namespace
}  // namespace orvix::app
