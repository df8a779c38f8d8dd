/*
 * Builds search indexes from small made-up page records and checks what a reader finds in them
 * afterwards. pageRecord() makes the bytes of a record, store() files it in the robot's page
 * storage, the robot's indexer turns that storage into the index folder, and LoadedIndex opens the
 * folder as a separate reader. Builder and reader meet at indexDirectory(), so a LoadedIndex has
 * to be made after the build it is to see. The swap tests start from BuiltIndex, which holds a
 * finished index, its bytes and one record not yet indexed, then disturb the second build and
 * compare the folder with those bytes.
 */
#include "robot/index_build.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <thread>

#include "robot/bot_vesmor.h"
#include "extraction/html/html_services.h"
#include "robot/testing/robot_test_support.h"
#include "search/query_terms.h"
#include "storage/file_faults.h"
#include "storage/simple_vesmor.h"
#include "web/transport/crawl_patterns.h"
#include "web/urls/url.h"

namespace orvix::robot {
namespace {

using namespace storage;
using testing::RobotFixture;
using testing::writeFile;

// An empty title or text leaves its key out of the record instead of storing an empty string, so a
// test can ask for a page that has no title at all.
QByteArray pageRecord(const QString& url, const QString& title, const QString& text, uint32_t type = 1) {
  QByteArray r;
  addUnsigned(r, type, PageKey::TYPE);
  addString(r, url, PageKey::URL);
  addTimeIntervalSinceReferenceDate(r, testing::nowSince2001(), PageKey::DATE);
  if (!title.isEmpty()) addString(r, title, PageKey::TITL);
  if (!text.isEmpty()) addString(r, text, PageKey::TEXT);
  return r;
}

// The record is taken by value because preparing it changes it in place, and the caller's copy
// stays as it was. The storage key is read from the prepared record. A failed ASSERT_TRUE here
// ends only this helper: the calling test is marked as failed but carries on.
void store(BotVesmor& bot, QByteArray record) {
  prepareDataForStorage(record);
  ASSERT_TRUE(bot.pageStorage()->addData(record, stringForKey(record, PageKey::URL)));
}

// The n words all differ: words(3, "w") gives "w0 w1 w2".
QString words(int n, const char* stem) {
  QStringList w;
  for (int i = 0; i < n; ++i) w.append(QStringLiteral("%1%2").arg(QLatin1String(stem)).arg(i));
  return w.join(u' ');
}

// The index folder loaded read-only, as the application loads it.
struct LoadedIndex {
  SimpleVesmor v;
  // The background load is waited for, so the records can be used as soon as the constructor
  // returns.
  explicit LoadedIndex(const QString& folder = indexDirectory()) {
    v.setLoadDirectory(folder);
    v.loadBrainInBackground();
    v.waitForLoad();
    v.setMetaStorage(Vesmor::openSharedStream(folder + QStringLiteral("/Vesmor.meta")));
  }
  // The lock is held until the URLs are copied out of the records, so the list can be used after
  // it is released. Sorting makes the answer independent of the order of the hits. A search that
  // returns no value counts as one without hits. With `links` set, words that reach a page through
  // links to it can match too.
  QStringList find(const QString& query, bool links = false) {
    v.lock();
    // 511 is 0x1FF, the same mask the crawl test expects on the root.
    const auto r = v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(query), 511, links, 3, nullptr);
    QStringList urls;
    for (Neuron* n : r.value_or(search::RecordSet{}))
      if (VesmorNeuron* rec = asRecord(n)) urls.append(rec->stringURL());
    v.unlock();
    urls.sort();
    return urls;
  }
  // A plain scan over the records that compares full URLs, null when none matches. The pointer
  // leads into `v`, so it must not be used once this LoadedIndex is gone.
  VesmorNeuron* record(const QString& url) {
    for (Neuron* n : v.records())
      if (VesmorNeuron* r = asRecord(n); r && r->stringURL() == url) return r;
    return nullptr;
  }
};

// Maps each file's path, hidden files and subfolders included, to its whole content. Two snapshots
// of one folder are therefore equal only if no file was added, removed, renamed or changed; times
// and empty folders do not count.
QMap<QString, QByteArray> snapshot(const QString& folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    files.insert(path, f.readAll());
  }
  return files;
}

// A build works in a sibling of the index folder whose name ends in '~'. Whether the run succeeds
// or fails, that folder has to be gone afterwards.
bool temporaryFolderLeft() { return QFileInfo::exists(indexDirectory() + u'~'); }

QString logText(const RobotFixture& f) {
  QFile file(f.path("base/Logs/orvixbot.log"));
  file.open(QIODevice::ReadOnly);
  return QString::fromUtf8(file.readAll());
}

// A length code is the number of UTF-16 units, negative when the text is pure ASCII and positive
// otherwise: "abc" gives -3, while the ten units of the URL with an accented letter give 10.
TEST(IndexBuild, LengthCodesAndExtraBytes) {
  const QString longTitle(40000, u'x');
  // 32766 accented letters leave room for one more unit below the limit of 32767. The emoji after
  // them needs two, so the cut falls before it and 32766 units stay.
  QString pairAtEnd(MaxLengthCodeUnits - 1, u'\u00E9');
  pairAtEnd += QString::fromUtf8("\U0001F600tail");
  const struct {
    QString s;
    int16_t code;
    qsizetype kept;
  } cases[] = {
      {QStringLiteral("abc"), -3, 3},
      {QStringLiteral("http://a\u00E9/"), 10, 10},
      {QString(), 0, 0},
      {longTitle, -32767, 32767},
      {pairAtEnd, 32766, 32766},  // the pair is not cut in half
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.left(20).toStdString());
    const QString cut = cutForLengthCode(c.s);
    EXPECT_EQ(cut.size(), c.kept);
    EXPECT_EQ(lengthCodeOf(cut), c.code);
  }
  // ASCII text takes one byte a unit and other text two: 3 + 2 * 10 = 23.
  EXPECT_EQ(extraBytesOf(QStringLiteral("abc"), QStringLiteral("http://a\u00E9/")), 23u);

  // A 40,000-unit title reaches the index cut, and reads back.
  RobotFixture f;
  store(*f.bot, pageRecord(QStringLiteral("/d/long.txt"), longTitle, QStringLiteral("some text"), 2));
  // The mask sets the low 22 bits, which covers every type these tests store: 1, 2, 0x10 and
  // 0x200.
  f.bot->setDocumentTypes(0x3FFFFF);
  f.bot->indexer().indexFilesAndCleanStorage(false);
  ASSERT_FALSE(f.bot->indexer().indexFailed());
  LoadedIndex index;
  VesmorNeuron* r = index.record(QStringLiteral("/d/long.txt"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title(), longTitle.left(32767));
  EXPECT_EQ(r->properties().titleLen, -32767);
}

TEST(IndexBuild, CrawledFolderIsFoundAsTheApplicationLoadsIt) {
  extraction::installHTMLExtractionServices();
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  const QString docs = f.path("docs");
  QDir().mkpath(docs + "/sub");
  writeFile(docs + "/alpha.txt", "zebra quantum umbrella");
  writeFile(docs + "/sub/page.html", "<html><head><title>Marmalade &#8212; Recipes</title></head><body>orange peel</body></html>");
  // Two files are added, the one in the subfolder included.
  ASSERT_EQ(bot.folders().addFoldersToStorage({docs}, {}, {}), 2u);
  // A file record with a comment and metadata as the extraction gives them.
  QByteArray mail = pageRecord(docs + "/letter.eml", QStringLiteral("Letter"), QStringLiteral("plain words"), 0x200);
  addString(mail, QStringLiteral("remember the lighthouse"), PageKey::COMM);
  addString(mail, QStringLiteral("Ottilie Quarry"), PageKey::AUTH);
  addString(mail, QStringLiteral("secret body"), PageKey::DATA);
  store(bot, mail);
  bot.setDocumentTypes(0x3FFFFF);

  // The two crawled files and the stored letter make three. The letter has no file on the disk,
  // yet its record is indexed like the others.
  EXPECT_EQ(bot.indexer().indexFilesAndCleanStorage(false), 3u);
  EXPECT_FALSE(bot.indexer().indexFailed());
  EXPECT_FALSE(temporaryFolderLeft());
  for (const char* name : {"Vesmor.meta", "Vesmor-1.ovIndex", "Vesmor-10.ovIndex"})
    EXPECT_TRUE(QFileInfo::exists(indexDirectory() + u'/' + QLatin1String(name))) << name;
  EXPECT_FALSE(QFileInfo::exists(indexDirectory() + QStringLiteral("/Vesmor.data")));

  LoadedIndex index;
  ASSERT_TRUE(index.v.root());
  EXPECT_EQ(index.v.numberOfRecords(), 3u);
  EXPECT_EQ(index.v.root()->typeMask(), 0x1FFu);  // the field mask
  EXPECT_EQ(index.v.root()->userFlags() & IndexDomainOneFlag, 0u);
  const QStringList alpha{docs + "/alpha.txt"}, page{docs + "/sub/page.html"}, letter{docs + "/letter.eml"};
  // Each query word stands in just one field of one record, so a hit shows that this very field
  // was indexed and a miss names the field that was lost.
  EXPECT_EQ(index.find(QStringLiteral("quantum")), alpha);        // text
  EXPECT_EQ(index.find(QStringLiteral("marmalade")), page);       // title
  EXPECT_EQ(index.find(QStringLiteral("lighthouse")), letter);    // comment
  EXPECT_EQ(index.find(QStringLiteral("ottilie")), letter);       // metadata
  EXPECT_EQ(index.find(QStringLiteral("alpha")), alpha);          // file name
  EXPECT_TRUE(index.find(QStringLiteral("secret")).isEmpty());    // not an indexed key

  // Entities in titles come out decoded.
  ASSERT_TRUE(index.record(docs + "/sub/page.html"));
  // &#8212; is the decimal form of U+2014, the long dash expected here.
  EXPECT_EQ(index.record(docs + "/sub/page.html")->title(), QStringLiteral("Marmalade \u2014 Recipes"));

  VesmorNeuron* r = index.record(docs + "/letter.eml");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->typeMask(), 0x200u);
  // The bit is set because the record has a text and no NOSN key; the web test below sets NOSN and
  // expects the bit clear.
  EXPECT_EQ(r->userFlags() & 0x1000, 0x1000u);  // text to show
  const QByteArray meta = index.v.copyOfMetaForRecord(r);
  EXPECT_EQ(stringForKey(meta, PageKey::COMM), QStringLiteral("remember the lighthouse"));
  EXPECT_FALSE(containsStringForKey(meta, PageKey::TEXT));  // the page storage keeps the text
  EXPECT_FALSE(containsStringForKey(meta, PageKey::URL));
  EXPECT_FALSE(containsDataForKey(meta, PageKey::DATA));
  // Grouped by folder: the record lies in the rows of its folder path.
  engine::swapInIfNeeded(r);
  // The list of parents is read only after the record was swapped in. Its first entry is the
  // nearest folder, so docs/letter.eml leads to a row titled "docs" and not to one with the whole
  // path.
  Neuron* parent = r->parentsPool()->count ? engine::poolNeuron(*r->parentsPool(), 0) : nullptr;
  ASSERT_TRUE(isFolder(parent));
  EXPECT_EQ(asRecord(parent)->title(), QStringLiteral("docs"));
}

// Two pages with the same text are one if the text reaches the threshold; below it their titles
// must agree as well. With 0 both pages stay. With -1 both are left out although they share no
// word, and the log names the second without an original.
TEST(IndexBuild, DuplicatesByMinDuplicates) {
  // The threshold of 50 lies between the two texts when words are counted. It cannot mean
  // characters, since even the forty words make 149 of them.
  const QString sixty = words(60, "w"), forty = words(40, "v");
  const struct {
    int64_t minDuplicates;
    QString textA, textB, titleA, titleB;
    uint32_t typeB;
    uint64_t records;
    const char* logged;
  } cases[] = {
      {50, sixty, sixty, "One", "Two", 1, 1, "Duplicate: http://b.example/p.html => http://a.example/p.html"},
      {50, forty, forty, "Same", "Same", 1, 1, "Duplicate: http://b.example/p.html => http://a.example/p.html"},
      {50, forty, forty, "Same", "Other", 1, 2, nullptr},
      {50, sixty, sixty, "One", "Two", 2, 1, nullptr},  // plain text with a shared text gets no row
      {0, sixty, sixty, "One", "Two", 1, 2, nullptr},
      {-1, sixty, words(60, "u"), "One", "Two", 1, 0, "Duplicate: http://b.example/p.html\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minDuplicates);
    SCOPED_TRACE(c.titleB.toStdString());
    // A fresh fixture for each case keeps the records and the log of one case out of the next.
    RobotFixture f;
    BotVesmor& bot = *f.bot;
    bot.enableLogNamed(QStringLiteral("x.log"));
    bot.setMinDuplicates(c.minDuplicates);
    bot.setDocumentTypes(0x3FFFFF);
    store(bot, pageRecord(QStringLiteral("http://a.example/p.html"), c.titleA, c.textA));
    store(bot, pageRecord(QStringLiteral("http://b.example/p.html"), c.titleB, c.textB, c.typeB));
    bot.indexer().indexAndCleanStorage(false, false);
    ASSERT_FALSE(bot.indexer().indexFailed());
    LoadedIndex index;
    EXPECT_EQ(index.v.numberOfRecords(), c.records);
    // A null `logged` means that the log is not checked, not that it must be silent.
    if (c.logged) {
      EXPECT_TRUE(logText(f).contains(QLatin1String(c.logged))) << logText(f).toStdString();
    }
  }
}

// One page is indexed twice, without and with the single-site setting. The setting shows in the
// root's flag and in the rows above the page: a single site needs no rows for its host.
TEST(IndexBuild, WebRecordsSnippetsGroupingAndTheSingleSiteFlag) {
  for (int domain : {0, 1}) {
    SCOPED_TRACE(domain);
    RobotFixture f;
    BotVesmor& bot = *f.bot;
    bot.setIndexDomain(domain);
    // Without a title the record has no TITL key, which is what makes the index fall back to the
    // URL's display string.
    QByteArray a = pageRecord(QStringLiteral("http://www.example.org/docs/a.html"), QString(), QStringLiteral("visible text"));
    addString(a, QStringLiteral("summary"), PageKey::DESC);
    // NOSN forbids a snippet, so further down the 0x1000 bit is clear and the description is
    // missing from the meta data.
    addBool(a, true, PageKey::NOSN);
    addString(a, QStringLiteral("http://www.example.org/docs/canonical.html"), PageKey::CANO);
    store(bot, a);
    bot.indexer().indexAndCleanStorage(false, true);
    ASSERT_FALSE(bot.indexer().indexFailed());
    EXPECT_TRUE(QFileInfo::exists(indexDirectory() + QStringLiteral("/Vesmor.data")));
    LoadedIndex index;
    EXPECT_EQ(bool(index.v.root()->userFlags() & IndexDomainOneFlag), domain == 1);
    VesmorNeuron* r = index.record(QStringLiteral("http://www.example.org/docs/canonical.html"));
    ASSERT_TRUE(r);  // indexed under its canonical URL
    EXPECT_EQ(r->userFlags() & 0x1000, 0u);
    EXPECT_FALSE(r->title().isEmpty());  // the URL's display string
    const QByteArray meta = index.v.copyOfMetaForRecord(r);
    EXPECT_FALSE(containsStringForKey(meta, PageKey::TEXT));
    EXPECT_FALSE(containsStringForKey(meta, PageKey::DESC));
    // Host rows from the top-level domain down, then the folders.
    QStringList path;
    // Climbs from the page through first parents to the root and puts each title in front, so the
    // list reads from the top down. For domain 0 the climb meets docs, www, example and org, which
    // gives org, example, www, docs. A row without parents ends the loop as well.
    for (Neuron* p = r; p && p != index.v.root();) {
      engine::swapInIfNeeded(p);
      p = p->parentsPool()->count ? engine::poolNeuron(*p->parentsPool(), 0) : nullptr;
      if (p && p != index.v.root()) path.prepend(asRecord(p)->title());
    }
    const QStringList expected = domain == 1 ? QStringList{"docs"} : QStringList{"org", "example", "www", "docs"};
    EXPECT_EQ(path, expected);
  }
}

TEST(IndexBuild, RecordsAreFoundByTheirURLsAndPhrasesByPosition) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  bot.setDocumentTypes(0x3FFFFF);
  // Both URLs mix separators such as '-', '_', '/' and spaces, so a lookup that lost the signs
  // between the words would not find them.
  const QString web = QStringLiteral("http://www.example.org/docs/more-words/a_page.html");
  const QString file = QStringLiteral("/d/two words/file name.txt");
  store(bot, pageRecord(web, QStringLiteral("Web page"), QStringLiteral("alpha beta gamma delta")));
  store(bot, pageRecord(file, QStringLiteral("File"), QStringLiteral("one two three four"), 2));
  bot.indexer().indexAndCleanStorage(false, false);
  ASSERT_FALSE(bot.indexer().indexFailed());
  LoadedIndex index;
  // Looked up by the URL as the index keeps it (web URLs without scheme).
  for (const auto& [key, url] : {std::pair{web.mid(7), web}, std::pair{file, file}}) {
    SCOPED_TRACE(key.toStdString());
    Neuron* r = index.v.recordForIndexURL(key);
    ASSERT_TRUE(r);
    EXPECT_EQ(asRecord(r)->stringURL(), url);
  }
  // No table of word positions beside the nets: the checks read the
  // field texts' children lists.
  EXPECT_FALSE(QFile::exists(indexDirectory() + QStringLiteral("/Vesmor.positions")));
  // A phrase needs its words next to each other and in order, so the same two words reversed find
  // nothing.
  EXPECT_EQ(index.find(QStringLiteral("\"beta gamma\"")), QStringList{web});
  EXPECT_TRUE(index.find(QStringLiteral("\"gamma beta\"")).isEmpty());
  // Proximity as the first queries after a load of the robot's index: the
  // expected answers, and no field text's children made in memory.
  const std::pair<const char*, QStringList> proximity[] = {
      {"alpha NEAR/2 gamma", {web}},     {"alpha NEAR/1 delta", {}},      {"one BEFORE/1 two", {file}},
      {"two BEFORE/1 one", {}},          {"beta NEAR/1 NOT zzz", {web}}};
  // In "alpha beta gamma delta" alpha and gamma are two places apart, which NEAR/2 allows, while
  // alpha and delta are three apart and fail NEAR/1. "two BEFORE/1 one" fails on the order alone,
  // as the words are neighbours.
  for (const auto& [query, expected] : proximity) {
    SCOPED_TRACE(query);
    // Loaded anew for each query, so nothing an earlier query brought into memory can help or hide
    // a fault in the check below.
    LoadedIndex cold;
    EXPECT_EQ(cold.find(QString::fromUtf8(query)), expected);
    // Goes through the nets from TextNet on after the query has run. A field text that has
    // children must still be swapped out, which shows that the query read them without building
    // them in memory. A net that is not there is passed over.
    for (uint64_t net = TextNet; net < VesmorNetCount; ++net) {
      engine::NeuralNet* n = cold.v.net(net);
      for (Neuron* c = n ? n->firstMetaNeuron() : nullptr; c; c = c->nextNeuron())
        EXPECT_FALSE(c->numberOfChildren() > 0 && !c->swappedOut()) << "net " << net;
    }
  }
}

TEST(IndexBuild, CrossLinksFollowLearnedForwarders) {
  // A link through a forwarder the crawl learned gives its words to the page
  // the forwarder leads to; without crawl patterns it finds no page.
  for (const bool patterns : {true, false}) {
    SCOPED_TRACE(patterns);
    RobotFixture f;
    BotVesmor& bot = *f.bot;
    bot.setCrossLinkMode(1);
    if (patterns) {
      // The patterns have to be enabled before crawlPatterns() is used to teach the forwarder.
      bot.web().enableCrawlPatterns();
      ASSERT_TRUE(bot.web().crawlPatterns()->addForwardFrom(
          web::URL::fromString(QStringLiteral("http://fwd.example/out?to=http://t.example/target.html")),
          web::URL::fromString(QStringLiteral("http://t.example/target.html"))));
    }
    QByteArray a = pageRecord(QStringLiteral("http://a.example/page.html"), QStringLiteral("A"), QStringLiteral("alpha"));
    // The link is stored without its scheme, and its words follow the '#'. "zebra" stands in no
    // page's own text, so a hit can come only from this link.
    addStrings(a, {QStringLiteral("fwd.example/out?to=http://t.example/target.html#zebra")}, PageKey::LINK);
    store(bot, a);
    store(bot, pageRecord(QStringLiteral("http://t.example/target.html"), QStringLiteral("T"), QStringLiteral("beta")));
    bot.indexer().indexAndCleanStorage(false, false);
    ASSERT_FALSE(bot.indexer().indexFailed());
    LoadedIndex index;
    EXPECT_EQ(index.find(QStringLiteral("zebra"), true),
              patterns ? QStringList{QStringLiteral("http://t.example/target.html")} : QStringList{});
  }
}

// ---- the swap and its failures ----

struct BuiltIndex : RobotFixture {
  // The files of the first index, byte for byte.
  QMap<QString, QByteArray> before;
  // The order matters: the first record is indexed, the folder is recorded, and only then is the
  // second record stored. The next build thus has a real change to make, and "fresh" is found only
  // if that build took effect.
  BuiltIndex() {
    bot->setDocumentTypes(0x3FFFFF);
    store(*bot, pageRecord(QStringLiteral("/d/old.txt"), QStringLiteral("Old"), QStringLiteral("original words"), 2));
    bot->indexer().indexFilesAndCleanStorage(false);
    before = snapshot(indexDirectory());
    store(*bot, pageRecord(QStringLiteral("/d/new.txt"), QStringLiteral("New"), QStringLiteral("fresh words"), 2));
  }
  void expectOldIndexKept() {
    EXPECT_EQ(snapshot(indexDirectory()), before);
    EXPECT_FALSE(temporaryFolderLeft());
  }
};

TEST(IndexSwap, RebuildReplacesTheIndexWhileAReaderKeepsWorking) {
  BuiltIndex b;
  // An empty snapshot would let the comparison after the rebuild pass without proving anything.
  ASSERT_FALSE(b.before.isEmpty());
  // Opened before the rebuild and asked again after it: a reader that is already running must go
  // on answering from the index it loaded.
  LoadedIndex reader;
  EXPECT_EQ(reader.find(QStringLiteral("original")), QStringList{"/d/old.txt"});
  // A stale temporary folder of a crashed run is replaced.
  QDir().mkpath(indexDirectory() + u'~');
  writeFile(indexDirectory() + QStringLiteral("~/junk"), "left over");
  b.bot->indexer().indexFilesAndCleanStorage(false);
  EXPECT_FALSE(b.bot->indexer().indexFailed());
  EXPECT_FALSE(temporaryFolderLeft());
  // The second build adds a record, so unchanged bytes would mean that the new index never took
  // the old one's place.
  EXPECT_NE(snapshot(indexDirectory()), b.before);
  EXPECT_EQ(reader.find(QStringLiteral("original")), QStringList{"/d/old.txt"});
  EXPECT_EQ(LoadedIndex().find(QStringLiteral("fresh")), QStringList{"/d/new.txt"});
}

TEST(IndexSwap, FailedExchangeKeepsTheOldIndex) {
  BuiltIndex b;
  const QString index = indexDirectory();
  // Returning true makes the operation fail. Only a rename of the index folder itself is hit, so
  // the new index is built in full and just the last step goes wrong.
  setFileFaultHook([&](FileOperation op, const QString& path) { return op == FileOperation::Rename && path == index; });
  testing::StderrCapture err;
  b.bot->indexer().indexFilesAndCleanStorage(false);
  // The hook outlives the statement that set it and refers to a local variable, so it is taken out
  // before the test ends.
  setFileFaultHook({});
  EXPECT_TRUE(b.bot->indexer().indexFailed());
  EXPECT_TRUE(err.text().contains(QStringLiteral("Error: Couldn't swap index")));
  b.expectOldIndexKept();
}

// One round fails the net files and the other the meta file, since each is written separately and
// either failure must stop the swap.
TEST(IndexSwap, FullDiskKeepsTheOldIndex) {
  for (const char* failing : {".ovIndex", "Vesmor.meta"}) {
    SCOPED_TRACE(failing);
    BuiltIndex b;
    const QString temporary = indexDirectory() + u'~';
    // The disk fills up while the records are indexed (after the new index
    // was made).
    std::atomic<bool> full{false};
    // The first progress message sets `full`. The clock given to the notifier stands still, as
    // only the message matters here.
    b.bot->setProgressNotifier(
        std::make_unique<ProgressNotifier>([] { return 0.0; }, [&](const QString&) { full = true; }));
    b.bot->setNotify(true);
    // Writes fail only once `full` is set, only in the temporary folder and only for the chosen
    // file ending. The old index is never touched by the fault, so any change to it would come
    // from the build itself.
    setFileFaultHook([&](FileOperation op, const QString& path) {
      return full && op == FileOperation::Write && path.startsWith(temporary) && path.endsWith(QLatin1String(failing));
    });
    testing::StderrCapture err;
    b.bot->indexer().indexFilesAndCleanStorage(false);
    setFileFaultHook({});
    EXPECT_TRUE(b.bot->indexer().indexFailed());
    EXPECT_TRUE(err.text().contains(QStringLiteral("Error: Couldn't write index")));
    b.expectOldIndexKept();
  }
}

TEST(IndexSwap, TerminateSignalMidBuildKeepsTheOldIndex) {
  BuiltIndex b;
  // With the two records of BuiltIndex there are now 22, enough for the build to post several
  // messages before it is done.
  for (int i = 0; i < 20; ++i)
    store(*b.bot, pageRecord(QStringLiteral("/d/more%1.txt").arg(i), QStringLiteral("More"), QStringLiteral("words"), 2));
  // The signal carries no robot with it, so this one is made the shared one before the build. It
  // is taken back right after, because the fixture owns the robot and the shared pointer must not
  // outlast it.
  Vesmor::setSharedVesmor(b.bot.get());
  double clock = 0;
  int posts = 0;
  BotVesmor* bot = b.bot.get();
  // Each look at the clock moves it on by one, so time passes for the notifier without any real
  // waiting.
  b.bot->setProgressNotifier(std::make_unique<ProgressNotifier>([&] { return clock += 1; },
                                                                [&](const QString& message) {
                                                                  // Only messages with '>' are counted, because the
                                                                  // increment is skipped when the first test already
                                                                  // holds. The fifth raises the signal; the earlier
                                                                  // and later ones do nothing.
                                                                  if (!message.contains(u'>') || ++posts != 5) return;
                                                                  raise(SIGTERM);
                                                                  // Waits at most 200 * 5 ms, one second, for the
                                                                  // robot to notice the signal, so the build does not
                                                                  // run to its end before it is marked as killed.
                                                                  for (int w = 0; w < 200 && !bot->killed(); ++w)
                                                                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                                                }));
  b.bot->setNotify(true);
  b.bot->indexer().indexFilesAndCleanStorage(false);
  Vesmor::setSharedVesmor(nullptr);
  EXPECT_TRUE(b.bot->killed());  // the robot ends with status 1
  b.expectOldIndexKept();
}

TEST(IndexSwap, FirstIndexIsMovedIntoPlace) {
  RobotFixture f;
  f.bot->setDocumentTypes(0x3FFFFF);
  store(*f.bot, pageRecord(QStringLiteral("/d/one.txt"), QStringLiteral("One"), QStringLiteral("single"), 2));
  // Makes sure there is nothing to exchange with: the new folder has to take a free name, a
  // different path from the swap in the tests above.
  ASSERT_FALSE(QFileInfo::exists(indexDirectory()));
  EXPECT_EQ(f.bot->indexer().indexFilesAndCleanStorage(false), 1u);
  EXPECT_FALSE(f.bot->indexer().indexFailed());
  EXPECT_EQ(LoadedIndex().find(QStringLiteral("single")), QStringList{"/d/one.txt"});
}

TEST(IndexBuild, MetaBlobKeyFilters) {
  QByteArray r;
  addString(r, QStringLiteral("t"), PageKey::TITL);
  addString(r, QStringLiteral("text"), PageKey::TEXT);
  addString(r, QStringLiteral("d"), PageKey::DESC);
  addString(r, QStringLiteral("c"), PageKey::COMM);
  addString(r, QStringLiteral("http://i/"), PageKey::ICON);
  // Adding under the same key again appends to a list, so the key holds three thumbnails
  // afterwards.
  for (const char* t : {"http://t/1", "http://t/2", "http://t/3"}) addString(r, QLatin1String(t), scannerThumbnailsKey(3));
  addString(r, QStringLiteral("o"), scannerObjectsKey(3));
  // A file record keeps its comment and description but not its icon; for the web record below it
  // is the comment that goes and the icon that stays.
  const QByteArray file = metaBlobOfRecord(r, true, false, 1);
  EXPECT_TRUE(containsStringForKey(file, PageKey::COMM));
  EXPECT_TRUE(containsStringForKey(file, PageKey::DESC));
  EXPECT_FALSE(containsStringForKey(file, PageKey::TEXT));  // the page storage keeps it
  EXPECT_FALSE(containsStringForKey(file, PageKey::TITL));
  EXPECT_FALSE(containsStringForKey(file, PageKey::ICON));
  const QByteArray web = metaBlobOfRecord(r, false, false, 1);
  // With 1 as the last argument only the first of the three thumbnails is left.
  EXPECT_EQ(stringsForKey(web, scannerThumbnailsKey(3)), QStringList{"http://t/1"});
  EXPECT_TRUE(containsStringForKey(web, PageKey::ICON));
  EXPECT_TRUE(containsStringForKey(web, scannerObjectsKey(3)));
  EXPECT_TRUE(containsStringForKey(web, PageKey::DESC));
  EXPECT_FALSE(containsStringForKey(web, PageKey::TEXT));
  EXPECT_FALSE(containsStringForKey(web, PageKey::COMM));
  // The third argument forbids the snippet, which takes the description out too; the text is left
  // out in either case.
  const QByteArray noSnippet = metaBlobOfRecord(r, false, true, 1);
  EXPECT_FALSE(containsStringForKey(noSnippet, PageKey::TEXT));
  EXPECT_FALSE(containsStringForKey(noSnippet, PageKey::DESC));
}

}  // namespace
}  // namespace orvix::robot

namespace orvix::robot {
namespace {

TEST(IndexBuild, KindIconsOncePerExtension) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  bot.setDocumentTypes(0x3FFFFF);
  QMap<QString, int> asked;
  // Stands in for the real renderer and counts how often each extension is asked for. Empty bytes
  // mean that there is no icon, and then no file is written.
  bot.indexer().setKindIconRenderer([&](const QString& extension, int size) {
    ++asked[extension];
    EXPECT_EQ(size, 16);
    // The length is given explicitly: one byte for \x89 and eight for "PNG fake" make 9.
    return extension == u"pdf" ? QByteArray("\x89PNG fake", 9) : QByteArray();
  });
  for (const char* name : {"/d/a.pdf", "/d/b.pdf", "/d/c.xyz"})
    store(bot, pageRecord(QLatin1String(name), QStringLiteral("T"), QStringLiteral("text"), 0x10));
  bot.indexer().indexFilesAndCleanStorage(false);
  ASSERT_FALSE(bot.indexer().indexFailed());
  // Two records end in .pdf, but the extension is asked for once.
  EXPECT_EQ(asked.value(QStringLiteral("pdf")), 1);
  EXPECT_EQ(asked.value(QStringLiteral("xyz")), 1);
  EXPECT_EQ(asked.value(QStringLiteral("html")), 1);  // the common types are made too
  EXPECT_TRUE(QFileInfo::exists(bot.iconsDirectory() + QStringLiteral("/pdf.png")));
  EXPECT_FALSE(QFileInfo::exists(bot.iconsDirectory() + QStringLiteral("/xyz.png")));
  // An update in place makes only the icons that are missing; a whole
  // build makes them all again.
  bot.indexer().indexFilesAndCleanStorage(false);
  EXPECT_EQ(asked.value(QStringLiteral("pdf")), 1);
  EXPECT_EQ(asked.value(QStringLiteral("xyz")), 1);  // no record changed: not asked
  // html got empty bytes the first time, so its icon is still missing and, as a common type, it is
  // asked for again. pdf is not, because pdf.png exists.
  EXPECT_EQ(asked.value(QStringLiteral("html")), 2);
  // With true the whole index is built again, so even the existing pdf icon is rendered anew and
  // both counts go from 1 to 2.
  bot.indexer().indexFilesAndCleanStorage(true);
  EXPECT_EQ(asked.value(QStringLiteral("pdf")), 2);
  EXPECT_EQ(asked.value(QStringLiteral("xyz")), 2);
}

}  // namespace
}  // namespace orvix::robot
