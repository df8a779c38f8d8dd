// The persistent history and the controller's history: the file, the 1 s
// settle of typed searches, Back and Forward, the History menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>

#include "app/resultlist/persistent_history.h"
#include "app/resultlist/search_history.h"
#include "platform/testing/full_disk_for_tests.h"
#include "app/base/scheduler.h"
#include "services/defaults.h"

using namespace orvix::app;
using orvix::services::PlistValue;

namespace {

// Runs the external plistutil tool on the file and returns its XML output. Comparing two files
// through it compares what they hold, not how each was laid out. A tool that is not installed
// shows as a failed expectation.
QByteArray plistutilXML(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

// ASSERT_TRUE leaves only this helper, so the calling test carries on after a failed open. The
// folder must exist already, which is why the callers run mkpath first or have had the history
// write there.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// One text per entry in list order, newest first: the "s" value of a search, or the "u" value of
// an entry without "s".
QStringList searches(const PersistentHistory& h) {
  QStringList out;
  for (const PlistValue& i : h) out << (i.contains(QStringLiteral("s")) ? i.value(QStringLiteral("s")).toString()
                                                                        : i.value(QStringLiteral("u")).toString());
  return out;
}

// Gives each test its own temporary folder, preferences and history. Time moves only through
// scheduler.advance, so no test waits for real seconds. Members are destroyed in reverse order, so
// the history goes before the defaults, scheduler and folder it was built on; keep it declared
// last.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing creates "sub" here, so the first write has to make the folder itself.
    file = dir.path() + "/sub/History.plist";
    defaults = std::make_unique<orvix::services::Defaults>(QStringLiteral("history.test"), dir.path() + "/prefs");
    history = std::make_unique<SearchHistory>(scheduler, *defaults, file);
  }
  // A typed search as the controller runs it, then quiet for `seconds`.
  void search(const QString& q, double seconds = 1.5) {
    history->searchDidRun(q);
    scheduler.advance(seconds);
  }
  QTemporaryDir dir;
  QString file;
  ManualScheduler scheduler;
  std::unique_ptr<orvix::services::Defaults> defaults;
  std::unique_ptr<SearchHistory> history;
};

TEST_F(HistoryTest, RepeatsMoveToFrontAndCapacityKeepsTen) {
  search("a");
  search("b");
  search("a");  // not the newest: moved to the front
  EXPECT_EQ(searches(history->history()), (QStringList{"a", "b"}));
  search("a");  // already the newest: nothing written
  EXPECT_EQ(history->history().count(), 2u);
  // Eleven new texts, 0 to 10, go in front of a and b. That makes 13 in all, so a capacity of ten
  // drops b, a and 0 and leaves 10 down to 1.
  for (int i = 0; i < 11; ++i) search(QString::number(i));
  EXPECT_EQ(history->history().count(), 10u);
  // The larger capacity shows that the ten come from the file itself and not from a limit applied
  // by the reader.
  PersistentHistory reread(file, 100);
  EXPECT_EQ(reread.count(), 10u);
  EXPECT_EQ(searches(reread).first(), "10");
  EXPECT_EQ(searches(reread).last(), "1");
}

TEST_F(HistoryTest, SearchesWithinOneSecondStoreOnlyTheLast) {
  search("n", 0.3);
  search("ne", 0.3);
  search("neu", 0.3);
  // The searches start at 0, 0.3 and 0.6 s and the clock stands at 0.9 s, so none has been quiet
  // for a full second. The later advance to 1.9 s lets "neu" settle, and the two before it are
  // never stored.
  EXPECT_EQ(history->history().count(), 0u);
  EXPECT_EQ(history->currentItem().toString(), "neu");  // current, not stored
  EXPECT_TRUE(history->canGoBack() == false);
  scheduler.advance(1.0);
  EXPECT_EQ(searches(history->history()), QStringList{"neu"});
}

TEST_F(HistoryTest, RelatedLookupsFlushPendingSearchAndKeepTitles) {
  // Called directly because search() would advance the clock. Time stands still in this test, so
  // "pending" can reach the list only through the lookup that follows.
  history->searchDidRun("pending");
  const QUrl url("https://example.org/page");
  history->didPerformRelated(url, "One");
  history->didPerformRelated(url, "Two");
  // Same URL under two titles: two entries; the search was flushed first.
  ASSERT_EQ(history->history().count(), 3u);
  EXPECT_EQ(history->history().itemAtIndex(0).value("t").toString(), "Two");
  EXPECT_EQ(history->history().itemAtIndex(2).value("s").toString(), "pending");
  // The two kinds of entry differ in their keys: a lookup has "d" true and a title in "t", while a
  // typed search has "d" false and no "t" at all.
  EXPECT_TRUE(history->history().itemAtIndex(0).value("d").toBool());
  EXPECT_FALSE(history->history().itemAtIndex(2).value("d").toBool());
  EXPECT_FALSE(history->history().itemAtIndex(2).contains(QStringLiteral("t")));
}

TEST_F(HistoryTest, BackForwardEnablementWrapAndReplayMovesNothing) {
  EXPECT_FALSE(history->canGoBack());
  EXPECT_FALSE(history->canGoForward());
  search("a");
  search("b");
  search("c");  // list c, b, a; current c
  EXPECT_TRUE(history->canGoBack());
  EXPECT_FALSE(history->canGoForward());
  const QStringList before = searches(history->history());
  struct Case { bool back; QString current; };
  // Back walks towards older entries and Forward towards newer ones, both wrapping at the ends.
  // From c: b, a, then forward to b and c; forward again from the newest lands on a, and back from
  // the oldest lands on c. go() wraps even where canGoForward() is false, as it is at c.
  const Case moves[] = {{true, "b"}, {true, "a"}, {false, "b"}, {false, "c"}, {false, "a"}, {true, "c"}};
  for (const Case& m : moves) {
    history->go(m.back);
    EXPECT_EQ(history->currentItem().toString(), m.current) << (m.back ? "back" : "forward");
    // Replaying an entry must not count as a new search, or it would move to the front and change
    // what the next step reaches.
    EXPECT_EQ(searches(history->history()), before);
  }
  // A current item that is not listed: Back goes to the newest entry.
  history->searchDidRun("unlisted");
  // No time has passed since "unlisted" ran, so it is current but has no place in the list. Back
  // is possible all the same, and Forward is not.
  EXPECT_TRUE(history->canGoBack());
  EXPECT_FALSE(history->canGoForward());
  history->goBack();
  EXPECT_EQ(history->currentItem().toString(), "c");
  scheduler.advance(2);  // the replay dropped the pending search
  EXPECT_EQ(searches(history->history()), before);
}

TEST_F(HistoryTest, ClearDeletesFileAndMenuSaysNoEntries) {
  search("x");
  ASSERT_TRUE(QFile::exists(file));
  history->clearHistory();
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_FALSE(history->currentItem().isValid());
  // A second instance on the same path starts from what is on disk, here no file, so the menu
  // reflects the deletion and not leftover memory. The lone "No entries" item comes without a
  // separator or "Clear entries".
  SearchHistory next(scheduler, *defaults, file);
  QMenu menu;
  next.initHistoryMenu(&menu, 0);
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_EQ(menu.actions()[0]->text(), "No entries");
}

TEST_F(HistoryTest, FileMatchesHandWrittenPlist) {
  search("neural nets");
  history->didPerformRelated(QUrl::fromLocalFile("/home/user/report.pdf"), "Annual report");
  // Both files go through the same tool, so a difference means other keys, values or entry order,
  // not other white space.
  EXPECT_EQ(plistutilXML(file), plistutilXML(QStringLiteral(ORVIX_SOURCE_DIR "/src/app/resultlist/testdata/History.plist")));
}

TEST_F(HistoryTest, DamagedFilesLoadOnlyValidItems) {
  struct Case { const char* name; QByteArray xml; uint64_t count; };
  QByteArray many = "<plist version=\"1.0\"><array>";
  // Odd numbers give an integer and even ones a dictionary, so 25 of the 50 elements can be kept.
  for (int i = 0; i < 50; ++i)
    many += i % 2 ? QByteArray("<integer>7</integer>")
                  : "<dict><key>s</key><string>q" + QByteArray::number(i) + "</string><key>d</key><false/></dict>";
  many += "</array></plist>";
  const Case cases[] = {
      {"dictionary root", "<plist version=\"1.0\"><dict><key>s</key><string>x</string></dict></plist>", 0},
      {"not a plist", "garbage", 0},
      {"truncated", "<plist version=\"1.0\"><array><dict><key>s</key>", 0},
      {"numbers among 50", many, 25},
  };
  for (const Case& c : cases) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    writeFile(file, c.xml);
    // The capacity of 10 does not limit reading, so the last case still counts 25.
    PersistentHistory h(file, 10);
    EXPECT_EQ(h.count(), c.count) << c.name;
    for (const PlistValue& i : h) EXPECT_TRUE(i.isDictionary()) << c.name;
  }
}

// A file holding more entries than the capacity (written by an earlier
// version or by hand) is read whole: Back and the History menu reach all of
// them. The next entry added brings the list and the file down to ten.
TEST_F(HistoryTest, ALongerFileIsReadWholeAndCutWhenAnEntryIsAdded) {
  // The fixture's history read this path before the file existed; only a new instance picks up the
  // twelve entries.
  history.reset();
  QByteArray xml = "<plist version=\"1.0\"><array>";
  for (int i = 0; i < 12; ++i)
    xml += "<dict><key>s</key><string>q" + QByteArray::number(i) + "</string><key>d</key><false/></dict>";
  QDir().mkpath(QFileInfo(file).absolutePath());
  writeFile(file, xml + "</array></plist>");
  history = std::make_unique<SearchHistory>(scheduler, *defaults, file);
  EXPECT_EQ(history->history().count(), 12u);
  QMenu menu;
  history->initHistoryMenu(&menu, 0);
  ASSERT_EQ(menu.actions().size(), 12 + 2);  // the entries, a separator and "Clear entries"
  EXPECT_EQ(menu.actions()[11]->text(), "q11");
  // Reads the disk again to show that neither loading nor filling the menu has shortened the file.
  EXPECT_EQ(PersistentHistory(file, 10).count(), 12u) << "the file no longer holds twelve entries";

  search("new");
  QStringList expected{"new"};
  // Twelve entries and "new" make 13; the cut to ten keeps "new" and q0 to q8, and drops q9, q10
  // and q11.
  for (int i = 0; i < 9; ++i) expected << QStringLiteral("q%1").arg(i);
  EXPECT_EQ(searches(history->history()), expected);
  EXPECT_EQ(searches(PersistentHistory(file, 10)), expected);
}

// Entries are bounded: texts and titles are cut, a longer URL is not kept,
// and a file holding an over-long entry loses it when read.
TEST_F(HistoryTest, LongEntriesAreCutOrLeftOut) {
  // The emoji takes two UTF-16 units, which sit on either side of the limit. A plain cut at
  // kMaximumHistoryText would keep half of it, so the stored text ends one unit earlier.
  const QString longText = QString(kMaximumHistoryText - 1, u'a') + QStringLiteral("\U0001F600tail");
  search(longText);
  const QString stored = history->history().itemAtIndex(0).value("s").toString();
  EXPECT_EQ(stored.size(), kMaximumHistoryText - 1);  // not between the halves of the pair
  EXPECT_TRUE(longText.startsWith(stored));
  history->didPerformRelated(longText, longText);
  EXPECT_EQ(history->history().itemAtIndex(0).value("t").toString(), stored);
  // The 20 characters before the path push the URL over the limit. A shortened URL would lead
  // elsewhere, so the entry is left out whole and the count stays at two.
  const QUrl longURL(QStringLiteral("https://example.org/") + QString(kMaximumHistoryText, u'p'));
  history->didPerformRelated(longURL, QStringLiteral("Long"));
  EXPECT_EQ(history->history().count(), 2u);
  EXPECT_EQ(history->currentItem().toUrl(), longURL);  // current, not stored
  EXPECT_LT(QFileInfo(file).size(), 4 * kMaximumHistoryText);  // three cut texts and the markup

  history.reset();
  writeFile(file, "<plist version=\"1.0\"><array><dict><key>s</key><string>" +
                      QByteArray(kMaximumHistoryText + 1, 'b') +
                      "</string><key>d</key><false/></dict><dict><key>s</key><string>short</string>"
                      "<key>d</key><false/></dict></array></plist>");
  history = std::make_unique<SearchHistory>(scheduler, *defaults, file);
  EXPECT_EQ(searches(history->history()), QStringList{"short"});
  // PersistentHistory alone accepts any dictionary whatever its length, so a count of one shows
  // that the long entry has gone from the file too.
  EXPECT_EQ(PersistentHistory(file, 10).count(), 1u);
}

TEST_F(HistoryTest, MenuEntriesFollowTheForwardItem) {
  search("a search");
  history->didPerformRelated(QUrl::fromLocalFile("/tmp/some/file.txt"), QString());
  history->didPerformRelated(QUrl("https://www.example.org/a/very/long/path/to/a/page.html"), QString());
  QMenu menu;
  menu.addAction("Back")->setObjectName("goBack:");
  menu.addAction("Forward")->setObjectName("goForward:");
  menu.addAction("stale entry");
  // What follows the "goForward:" item is replaced, so "stale entry" must vanish. With null
  // titles, the entries take their text from the URL.
  history->menuNeedsUpdate(&menu);
  QStringList titles;
  for (QAction* a : menu.actions()) titles << (a->isSeparator() ? "-" : a->text());
  ASSERT_EQ(titles.size(), 8);
  EXPECT_TRUE(titles[3].startsWith("example.org/a/very/long") && titles[3].endsWith("...") &&
              titles[3].size() < 48)
      << titles[3].toStdString();
  // The shortened web title was checked above; a fixed word in its place lets the whole menu be
  // compared as one string.
  titles[3] = "web";
  EXPECT_EQ(titles.join('|').toStdString(), "Back|Forward|-|web|file.txt|a search|-|Clear entries");
  menu.actions()[5]->trigger();  // replays "a search"
  EXPECT_EQ(history->currentItem().toString(), "a search");
  EXPECT_EQ(history->history().count(), 3u);
}

TEST_F(HistoryTest, MenuEntriesShowEveryCharacterOfTheirTitles) {
  // "&" would mark a shortcut letter and vanish from the entry.
  search("R&D _notes");
  QMenu menu;
  // This menu has no "goForward:" item, so the entries start at index 0.
  history->menuNeedsUpdate(&menu);
  ASSERT_FALSE(menu.actions().isEmpty());
  EXPECT_EQ(menu.actions()[0]->text(), "R&&D _notes");
  EXPECT_EQ(menu.actions()[0]->iconText(), "R&D _notes");  // as the menu shows it
}

}  // namespace

// A full disk when the history is written again: the write fails and the
// old file stays whole.
TEST(HistoryFile, AFullDiskKeepsTheOldHistory) {
  if (!orvix::fullDiskAvailable()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  // Each step that fails returns its own number, so the status compared at the end tells which one
  // it was.
  const int status = orvix::onSmallDisk(64 * 1024, [](const QString& folder) {
    const QString file = folder + QStringLiteral("/History.plist");
    auto entry = [](int i) {
      orvix::services::PlistValue item = orvix::services::PlistValue::dictionary();
      item.insert(orvix::services::PlistKey(QStringLiteral("s")), orvix::services::PlistValue(QString(200, QChar(u'a' + i % 26))));
      return item;
    };
    PersistentHistory history(file, 100);
    history.addItem(entry(0));
    // addItem has already written the file but returns nothing; this call makes the outcome
    // visible.
    if (!history.writeToFile()) return 1;
    // Qt reports the owner's rights and the current user's rights as separate flags, so 0600 shows
    // as four of them.
    if (QFileInfo(file).permissions() != (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser))
      return 10;  // private: 0600
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 2;
    const QByteArray old = f.readAll();
    f.close();
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return 3;
    // Unbuffered writes make a full disk show at once as a short count. The filler file stays in
    // place, so the space remains taken.
    while (filler.write(QByteArray(4096, 'f')) == 4096) {
    }
    filler.close();
    // The letters repeat after 26, so the list ends with 26 different entries, over 5200
    // characters against the 200 of the old file.
    for (int i = 1; i < 40; ++i) history.addItem(entry(i));
    if (history.writeToFile()) return 4;
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != old) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
}
