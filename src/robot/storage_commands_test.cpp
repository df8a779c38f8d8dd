/*
 * Builds small page storages by hand, runs a storage command over them and checks what was kept,
 * counted, logged or queued. Apart from the table of pure functions at the top, the tests take a
 * RobotFixture, append typed items to a byte array, store it under a URL and configure the bot
 * before the command, since the settings decide which records go. Results come back both as a
 * return value and as counters on the bot. The conversion tests pass their own reading service
 * through the fixture.
 */
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <thread>

#include "robot/bot_vesmor.h"
#include "robot/testing/robot_test_support.h"
#include "testing/wait_until.h"
#include "web/transport/robots.h"

namespace orvix::robot {
namespace {

using namespace storage;
using testing::nowSince2001;
using testing::RobotFixture;

// Starts a record with type, URL and date; callers append more items to the bytes. The default
// date is computed at each call, and std::nullopt leaves the DATE item out.
QByteArray pageRecord(const QString& url, uint32_t type, std::optional<double> date = nowSince2001()) {
  QByteArray r;
  addUnsigned(r, type, PageKey::TYPE);
  addString(r, url, PageKey::URL);
  if (date) addTimeIntervalSinceReferenceDate(r, *date, PageKey::DATE);
  return r;
}

// The table pins rounding and minimums: a scan uses all of 1 or 3 processors but half of them,
// rounded down, from 4 on (5 gives 2), while CmdThumbs still gets 3 slots on 2 processors.
TEST(StorageCommands, HandlerSlotsAndTextShare) {
  const struct {
    int32_t command;
    uint64_t processors, threads;
  } cases[] = {{CmdScan, 8, 4},       {CmdScan, 1, 1},   {CmdScan, 3, 3},   {CmdScan, 4, 2},   {CmdScan, 5, 2},
               {CmdScan, 16, 8},      {CmdThumbs, 2, 3}, {CmdThumbs, 4, 3}, {CmdThumbs, 8, 4}, {CmdClean, 8, 0},
               {CmdIndexFiles, 8, 0}, {CmdLink, 8, 4},   {CmdConvert, 2, 2}};
  for (const auto& c : cases) EXPECT_EQ(handlerSlotsForCommand(c.command, c.processors), c.threads) << c.command;
  // Arguments are the word limit, the metadata words and the text words: (6000 - 1000) / 10000 =
  // 0.5 of the text fits beside the metadata.
  EXPECT_DOUBLE_EQ(textFractionFor(6000, 1000, 10000), 0.5);
  EXPECT_DOUBLE_EQ(textFractionFor(1200, 1000, 10000), 0.05);  // the floor, not 0.02
  EXPECT_DOUBLE_EQ(textFractionFor(500, 1000, 10000), 0.05);   // below the metadata words alone
  // 0.0 has two causes: no limit at all, or, as in the last case, a limit above all 1000 + 10000
  // words.
  EXPECT_DOUBLE_EQ(textFractionFor(0, 1000, 10000), 0.0);
  EXPECT_DOUBLE_EQ(textFractionFor(20000, 1000, 10000), 0.0);  // everything fits
}

TEST(StorageCommands, CountWordsComputesTheShareAndStoresCounts) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  QByteArray r = pageRecord(QStringLiteral("/d/a"), 2);
  addString(r, QStringLiteral("one two three four"), PageKey::TEXT);
  addString(r, QStringLiteral("t"), PageKey::TITL);
  ASSERT_TRUE(bot.pageStorage()->addData(r, QStringLiteral("/d/a")));
  bot.commands().countWords();  // no budget: no walk
  EXPECT_EQ(bot.textFraction(), 0.0);
  EXPECT_FALSE(containsUnsignedForKey(*bot.pageStorage()->dataForURL(QStringLiteral("/d/a")), PageKey::WDCN));
  // The record has 3 metadata words (t, d, a) and 4 text words, so a limit of 5 cannot hold all 7.
  bot.setMaxWordsInIndex(5);
  bot.commands().countWords();
  EXPECT_DOUBLE_EQ(bot.textFraction(), 0.5);  // (5 - 3) / 4: title and path are metadata words
  const QByteArray stored = *bot.pageStorage()->dataForURL(QStringLiteral("/d/a"));
  EXPECT_EQ(unsignedForKey(stored, PageKey::TXTC), 4u);
  // WDCN holds the metadata words alone, not the sum of 7; the text's count is kept apart in TXTC.
  EXPECT_EQ(unsignedForKey(stored, PageKey::WDCN), 3u);
}

TEST(StorageCommands, UndecodableRecordsAreSkippedAndLogged) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  bot.enableLogNamed(QStringLiteral("test.log"));
  QByteArray good = pageRecord(QStringLiteral("/d/good"), 2);
  addString(good, QStringLiteral("two words"), PageKey::TEXT);
  QByteArray bad = pageRecord(QStringLiteral("/d/bad"), 2);
  addString(bad, QStringLiteral("two words"), PageKey::TEXT);
  // TEXT was appended last, so the cut damages that item and leaves type, URL and date whole.
  bad.chop(3);  // a truncated string item
  ASSERT_TRUE(bot.pageStorage()->addData(good, QStringLiteral("/d/good")));
  ASSERT_TRUE(bot.pageStorage()->addData(bad, QStringLiteral("/d/bad")));
  // A limit has to be set, or countWords would not walk the records and nothing would be logged.
  bot.setMaxWordsInIndex(1);
  bot.commands().countWords();
  EXPECT_EQ(bot.nDone(), 1);
  EXPECT_EQ(bot.nTextWords(), 2u);
  QFile log(bot.baseDirectory() + QStringLiteral("/Logs/orvixbot.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("Skipped an undecodable record"));
  // The check removes it.
  EXPECT_EQ(bot.checkStorage(), 1u);
  EXPECT_FALSE(bot.pageStorage()->existsDataForURL(QStringLiteral("/d/bad")));
  EXPECT_TRUE(bot.pageStorage()->existsDataForURL(QStringLiteral("/d/good")));
}

TEST(StorageCommands, ApplyRemovesWhatWouldNotBeFetched) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  URLStorage& s = *bot.pageStorage();
  // Empty titles and texts are left out, so such a record lacks the item instead of holding an
  // empty string. The result of storing is not checked here; a lost record would show in the
  // totals, 7 removed + 3 kept = 10 added.
  auto add = [&](const QString& url, uint64_t size, const QString& title = QString(), const QString& text = QString()) {
    QByteArray r = pageRecord(url, 1);
    addUnsignedLongLong(r, size, PageKey::SZ64);
    if (!title.isEmpty()) addString(r, title, PageKey::TITL);
    if (!text.isEmpty()) addString(r, text, PageKey::TEXT);
    s.addData(r, url);
  };
  add(QStringLiteral("http://keep.example/page"), 100, QStringLiteral("A page"), QStringLiteral("words"));
  add(QStringLiteral("http://big.example/page"), 5000);
  add(QStringLiteral("https://www.facebook.com/sharer/sharer.php?u=x"), 10);  // bookmarklet
  add(QStringLiteral("https://duckduckgo.com/?q=x"), 10);                     // a search engine
  add(QStringLiteral("/home/u/file.txt"), 10);
  add(QStringLiteral("http://keep.example/private/a"), 10);        // the link filter
  add(QStringLiteral("http://keep.example/secret/b"), 10);         // robots.txt
  add(QStringLiteral("http://keep.example/gone"), 10, QStringLiteral("404 Not Found"));  // an error page
  add(QStringLiteral("http://keep.example/busy"), 10, QStringLiteral("Busy"),
      QStringLiteral("You have exceeded the allowed page load frequency."));
  add(QStringLiteral("http://uncached.example/secret/c"), 10);  // no robots.txt is fetched for it
  bot.setMaxDownloadSize(4000);
  bot.setLinkLists({.ignoreLinks = {QStringLiteral("*/private/*")}});
  bot.setIgnoreRobotsTxt(false);
  const QString robots = bot.baseDirectory() + QStringLiteral("/Robots");
  ASSERT_TRUE(QDir().mkpath(robots));
  // Fills the rules cache by hand, under the host name plus .txt, before the command runs.
  // uncached.example gets no such file, so its /secret/c stays although the same path rule would
  // match it.
  ASSERT_TRUE(testing::writeFile(robots + QStringLiteral("/keep.example.txt"), "User-agent: *\nDisallow: /secret\n"));
  EXPECT_EQ(bot.applyConfigurationToStorage(), 3u);
  EXPECT_EQ(bot.nRemoved(), 7);
  EXPECT_EQ(s.existingURLs().size(), 3);
  for (const char* kept : {"http://keep.example/page", "/home/u/file.txt", "http://uncached.example/secret/c"})
    EXPECT_TRUE(s.existsDataForURL(QString::fromUtf8(kept))) << kept;
  // The rules read only their cache during the command, and fetch again after it.
  EXPECT_FALSE(bot.web().robots()->isStatic());
}

TEST(StorageCommands, CheckAndClean) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  URLStorage& s = *bot.pageStorage();
  s.addData(pageRecord(QStringLiteral("http://a.example/x"), 1), QStringLiteral("http://a.example/x"));
  s.addData(pageRecord(QStringLiteral("http://b.example/"), 1, std::nullopt), QStringLiteral("http://b.example/"));
  s.addData(pageRecord(QStringLiteral("http://c.example/"), 0), QStringLiteral("http://c.example/"));
  // The return value counts the records that remain, while nRemoved counts those taken out.
  EXPECT_EQ(bot.checkStorage(), 1u);
  EXPECT_EQ(bot.nRemoved(), 2);  // no 'DATE', no 'TYPE'
  EXPECT_EQ(s.count(), 1u);

  // Clean: type mask, size, match term (title or text), word limit.
  RobotFixture g;
  BotVesmor& clean = *g.bot;
  URLStorage& t = *clean.pageStorage();
  auto add = [&](const QString& url, uint32_t type, const QString& title, const QString& text, uint64_t size = 10) {
    QByteArray r = pageRecord(url, type);
    addString(r, title, PageKey::TITL);
    addString(r, text, PageKey::TEXT);
    addUnsignedLongLong(r, size, PageKey::SZ64);
    t.addData(r, url);
  };
  // The match ignores case: the term set below is budget, the title has Budget.
  add(QStringLiteral("/f/keep-title"), 2, QStringLiteral("Budget report"), QStringLiteral("nothing"));
  add(QStringLiteral("/f/keep-text"), 2, QStringLiteral("x"), QStringLiteral("the budget"));
  add(QStringLiteral("/f/no-match"), 2, QStringLiteral("x"), QStringLiteral("y"));
  // Title, text and size would all pass, so the type 0x10 alone has it removed; the test sets no
  // type mask, so the bot's default decides.
  add(QStringLiteral("/f/pdf"), 0x10, QStringLiteral("budget"), QStringLiteral("budget"));
  add(QStringLiteral("/f/big"), 2, QStringLiteral("budget"), QStringLiteral("budget"), 5000);
  add(QStringLiteral("/f/long"), 2, QStringLiteral("x"), QStringLiteral("budget a b c d e f"));
  // Built by hand because the lambda cannot set NIDX. The title matches, so the flag is what
  // removes it.
  QByteArray noindex = pageRecord(QStringLiteral("/f/noindex"), 2);
  addString(noindex, QStringLiteral("budget"), PageKey::TITL);
  addBool(noindex, true, PageKey::NIDX);
  t.addData(noindex, QStringLiteral("/f/noindex"));
  clean.setMatchTerm(QStringLiteral("budget"));
  clean.setMaxIndexSize(4000);
  clean.setMaxIndexWords(5);
  // Of 7 records 5 go, one each for the match term, type, size, word limit (7 text words against
  // 5) and NIDX.
  EXPECT_EQ(clean.cleanStorage(), 2u);
  EXPECT_EQ(clean.nRemoved(), 5);
  EXPECT_EQ(t.existingURLs().size(), 2);
  EXPECT_TRUE(t.existsDataForURL(QStringLiteral("/f/keep-title")));
  EXPECT_TRUE(t.existsDataForURL(QStringLiteral("/f/keep-text")));
}

TEST(StorageCommands, CleanRemovesHostsAndLinksThatAreNotIndexed) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  URLStorage& s = *bot.pageStorage();
  for (const char* url : {"http://ads.example/a", "http://ads.example/wanted", "http://ok.example/tmp/b",
                          "http://ok.example/c"})
    s.addData(pageRecord(QString::fromUtf8(url), 1), QString::fromUtf8(url));
  // Both ads.example records match the host pattern, yet /wanted stays because an indexLinks
  // pattern overrides it. The two removals are /a by its host and /tmp/b by its link.
  bot.setLinkLists({.dontIndexHosts = {QStringLiteral("ads.*")},
                    .dontIndexLinks = {QStringLiteral("*/tmp/*")},
                    .indexLinks = {QStringLiteral("*/wanted")}});
  EXPECT_EQ(bot.cleanStorage(), 2u);
  EXPECT_EQ(bot.nRemoved(), 2);
  EXPECT_TRUE(s.existsDataForURL(QStringLiteral("http://ads.example/wanted")));
  EXPECT_TRUE(s.existsDataForURL(QStringLiteral("http://ok.example/c")));
}

TEST(StorageCommands, CleanRemovesDuplicateURLs) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  URLStorage& s = *bot.pageStorage();
  // Two stored records whose URLs simplify to one page: the second goes.
  QByteArray a = pageRecord(QStringLiteral("http://www.d.example/page"), 1);
  QByteArray b = pageRecord(QStringLiteral("https://d.example/page/"), 1);
  ASSERT_TRUE(s.addDataKnownAbsent(a, QStringLiteral("http://www.d.example/page")));
  ASSERT_TRUE(s.addDataKnownAbsent(b, QStringLiteral("/duplicate-under-another-key")));
  EXPECT_EQ(bot.cleanStorage(), 1u);
  EXPECT_EQ(bot.nRemoved(), 1);
}

TEST(StorageCommands, UpdateQueuesDuePagesAtRandomPositions) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  URLStorage& s = *bot.pageStorage();
  const double twoDaysAgo = nowSince2001() - 2 * 86400.0;
  for (int i = 0; i < 20; ++i) {
    const QString url = QStringLiteral("http://e.example/%1").arg(i);
    QByteArray r;
    addString(r, url, PageKey::URL);
    addTimeIntervalSinceReferenceDate(r, twoDaysAgo, PageKey::LSCH);
    addDouble(r, 3600, PageKey::INTL);  // one hour becomes one day: due
    s.addData(r, url);
  }
  QByteArray fresh;
  addString(fresh, QStringLiteral("http://e.example/fresh"), PageKey::URL);
  addTimeIntervalSinceReferenceDate(fresh, nowSince2001(), PageKey::LSCH);
  s.addData(fresh, QStringLiteral("http://e.example/fresh"));
  QByteArray undated;
  addString(undated, QStringLiteral("http://e.example/undated"), PageKey::URL);
  s.addData(undated, QStringLiteral("http://e.example/undated"));
  // The return value counts the records looked at, 20 + fresh + undated; the queue gets only the
  // 20 due ones, so a record without LSCH is not queued.
  EXPECT_EQ(bot.web().updatePagesOfStorage(), 22u);
  EXPECT_EQ(bot.web().pagesQueue().size(), 20u);
  // With 3 days no page is due.
  RobotFixture g;
  g.bot->pageStorage()->addData(*s.dataForURL(QStringLiteral("http://e.example/3")),
                                QStringLiteral("http://e.example/3"));
  // The setting outweighs the record's own INTL of one hour: 2 days have passed, fewer than 3.
  g.bot->setDays(3);
  g.bot->web().updatePagesOfStorage();
  EXPECT_TRUE(g.bot->web().pagesQueue().empty());
}

// A stored PDF its reader gets nothing from: converting it again keeps the
// title and text the record held and names it on standard error.
class NothingReadService : public MIMETypeHelperService {
 public:
  ExtractedContent openData(const QByteArray&, const QString&, const QString&) override { return {}; }
};

TEST(StorageCommands, AConversionThatReadsNothingKeepsTheRecord) {
  RobotFixture f(nullptr, std::make_unique<InProcessExtractionHelper>(std::make_unique<NothingReadService>()));
  BotVesmor& bot = *f.bot;
  const QString url = QStringLiteral("http://p.example/cut.pdf");
  QByteArray r = pageRecord(url, 0x10);
  addString(r, QStringLiteral("Quarterly figures"), PageKey::TITL);
  addString(r, QStringLiteral("the harbour figures"), PageKey::TEXT);
  addData(r, QByteArray("%PDF-1.4 cut short"), PageKey::DATA);
  ASSERT_TRUE(bot.pageStorage()->addData(r, url));
  const QByteArray before = *bot.pageStorage()->dataForURL(url);
  // Capturing starts just before the conversion because the output is compared whole: one more
  // line on standard error would fail the test.
  testing::StderrCapture err;
  EXPECT_EQ(bot.convertPagesOfStorage(), 0u);
  EXPECT_EQ(err.text().toStdString(), ("Failed: " + url + " (its reader gave nothing)\n").toStdString());
  const QByteArray after = *bot.pageStorage()->dataForURL(url);
  EXPECT_EQ(stringForKey(after, PageKey::TITL).toStdString(), "Quarterly figures");
  // Comparing all bytes also catches a changed date, a lost DATA item or an added one.
  EXPECT_EQ(after, before);
}

// A service whose PDF reading takes a while, so that a kill arrives while
// handler threads are inside records.
class SlowService : public MIMETypeHelperService {
 public:
  // The count rises before the sleep, so a thread just counted is still inside its record; the
  // killer thread below relies on this order.
  ExtractedContent openData(const QByteArray&, const QString&, const QString&) override {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the slow reading
    ExtractedContent c;
    c.setString(ContentKey::Text, QStringLiteral("converted text"));
    return c;
  }
  // Static because the instance is moved into the fixture, out of the test's reach; atomic because
  // handler threads raise it while the killer thread reads it.
  static inline std::atomic<int> reads{0};
};

TEST(StorageCommands, ConversionOnHandlerThreadsAndAKillMidWay) {
  RobotFixture f(nullptr, std::make_unique<InProcessExtractionHelper>(std::make_unique<SlowService>()));
  BotVesmor& bot = *f.bot;
  bot.setNumberOfProcessors(8);
  for (int i = 0; i < 400; ++i) {
    QByteArray r = pageRecord(QStringLiteral("http://p.example/%1.pdf").arg(i), 0x10);
    addData(r, QByteArray("%PDF-1.4"), PageKey::DATA);
    bot.pageStorage()->addData(r, QStringLiteral("http://p.example/%1.pdf").arg(i));
  }
  EXPECT_EQ(bot.convertPagesOfStorage(), 400u);
  EXPECT_EQ(stringForKey(*bot.pageStorage()->dataForURL(QStringLiteral("http://p.example/7.pdf")), PageKey::TEXT),
            "converted text");

  // The counter is not reset and already includes the first run's readings, so the wait has to
  // count from here.
  const int readBefore = SlowService::reads;
  std::thread killer([&] {
    // Once every handler thread is inside a record.
    EXPECT_TRUE(orvix::testing::waitUntil([&] { return SlowService::reads >= readBefore + 8; }));
    bot.kill();
  });
  // Runs on the test's own thread while the killer waits. Even with 8 records read at a time, 400
  // need 400 / 8 x 2 ms = 100 ms, which leaves room for the kill to land.
  const uint64_t done = bot.convertPagesOfStorage();
  // The lambda holds references to locals, and destroying a std::thread that is still joinable
  // ends the program, so the join comes before the test returns.
  killer.join();
  EXPECT_LT(done, 400u);              // stopped early; handler threads were joined before the flush
  EXPECT_EQ(bot.checkStorage(), 0u);  // killed: commands return at once
}

}  // namespace
}  // namespace orvix::robot
