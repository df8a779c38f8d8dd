/*
 * Checks the browser bookmark readers, the history readers, the OPML writer and the contact
 * sources against small files written into temporary folders. The first tests call single readers
 * and compare flattened lists of titles and URLs, so the expected values also fix the order of the
 * nodes. The later ones run the indexer through a robot fixture, load the stored index again from
 * disk and compare URLs and type masks. The sqlite3 and xmllint programs must be installed,
 * because some tests start them as child processes.
 */
#include "robot/browser_bookmarks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "robot/bot_vesmor.h"
#include "robot/desktop_sources.h"
#include "robot/testing/robot_test_support.h"
#include "search/query_terms.h"
#include "services/contacts.h"
#include "services/property_list.h"
#include "storage/simple_vesmor.h"

namespace orvix::robot {
namespace {

using testing::writeFile;

// Builds a leaf in the shape the node readers accept: URL and title both sit inside the nested
// URIDictionary, while a folder has its Title at the top level.
QVariantMap bookmark(const QString& url, const QString& title) {
  return QVariantMap{{QStringLiteral("URIDictionary"), QVariantMap{{QString(QLatin1String("")), url}, {"title", title}}}};
}

// Gives one entry per node in the order of the list, so comparing the result checks order and
// count together. It doesn't descend into folders.
QStringList urlsOf(const QVariantList& nodes) {
  QStringList out;
  for (const QVariant& n : nodes) out.append(stringURLFromURIDictionary(n.toMap()));
  return out;
}

QStringList titlesOf(const QVariantList& nodes) {
  QStringList out;
  for (const QVariant& n : nodes) out.append(titleOf(n.toMap()));
  return out;
}

// A home folder with browser files in their Linux places.
struct FakeHome {
  // Must stay declared before the locations, since members are initialised in this order and the
  // next one uses the path. The folder is removed with the struct.
  QTemporaryDir dir;
  BrowserLocations where = BrowserLocations::underFolder(dir.path());
  // Creates the parent folders first, because a file can't be written into a missing one. The
  // assertion leaves only this helper when it fails; the test is marked failed but goes on.
  void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(writeFile(path, bytes));
  }
  // The profile name holds "Default" with a capital letter, and the tests expect it to be found,
  // so the match must not depend on case.
  QString firefoxProfile() const { return where.firefoxProfiles + QStringLiteral("/ab12.Default-Release"); }
};

// Feeds the script to the sqlite3 program over standard input. Closing the write channel gives it
// end of input; without that it would wait for more and the call would run into the 60 second
// limit. The result is also false when the program can't be started.
bool sqlite(const QString& path, const QString& script) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QProcess p;
  p.start(QStringLiteral("sqlite3"), {path});
  p.write(script.toUtf8());
  p.closeWriteChannel();
  return p.waitForFinished(60000) && p.exitCode() == 0;
}

// The input mixes what must survive with what must go. The about: and data: entries vanish during
// conversion, a title of blanks becomes empty but keeps its bookmark, and an empty folder stays as
// a node.
TEST(BrowserBookmarks, ChromeJSON) {
  const QByteArray json = R"({"roots": {
    "bookmark_bar": {"name": "Bookmarks bar", "children": [
      {"name": "Example", "url": "https://example.org/"},
      {"name": "   ", "url": "https://blank.example/"},
      {"name": "Blank page", "url": "about:blank"},
      {"name": "Inline", "url": "data:text/plain,x"},
      {"name": "Empty folder", "children": []},
      {"name": "Work", "children": [{"name": "Wiki", "url": "https://wiki.example/"}]}]},
    "other": {"name": "Other", "children": []},
    "synced": {"name": "Mobile"}}})";
  const std::optional<QVariantMap> root = bookmarksWithChromeJSON(json);
  ASSERT_TRUE(root);
  // One non-empty root: the single-child rule lifts its children up.
  EXPECT_EQ(titlesOf(childrenOf(*root)), (QStringList{"Example", "", "Empty folder", "Work"}));
  // A null search string matches every bookmark at any depth, in tree order. Folders aren't
  // listed: Work is missing here, but its child Wiki comes last.
  EXPECT_EQ(urlsOf(bookmarksMatchingString(*root, QString())),
            (QStringList{"https://example.org/", "https://blank.example/", "https://wiki.example/"}));
  // The capitals show that matching ignores case.
  EXPECT_EQ(urlsOf(bookmarksMatchingString(*root, QStringLiteral("WIKI"))), QStringList{"https://wiki.example/"});
  // In turn: roots of the wrong type, JSON cut off in the middle, an array at the top, and no
  // bytes. Each must give no value rather than an empty tree.
  for (const QByteArray& bad : {QByteArray("{\"roots\": [1, 2]}"), QByteArray("{\"roots\": {"), QByteArray("[]"),
                                QByteArray()})
    EXPECT_FALSE(bookmarksWithChromeJSON(bad)) << bad.toStdString();

  // With Brave's file alone present, the Brave reader finds a tree and the Chrome reader must not
  // pick that file up.
  FakeHome home;
  home.put(home.where.braveBookmarks, json);
  EXPECT_TRUE(dictionaryWithBraveBookmarks(home.where));
  EXPECT_FALSE(dictionaryWithGoogleChromeBookmarks(home.where));  // no file
  // An unreadable Chromium file leaves the Chrome result without a value, just as a missing file
  // does.
  home.put(home.where.chromiumBookmarks, "not json");
  EXPECT_FALSE(dictionaryWithGoogleChromeBookmarks(home.where));
  EXPECT_FALSE(dictionaryWithBrowserBookmarks(home.where, 2));
}

TEST(BrowserBookmarks, NetscapeBookmarkFile) {
  // Covers entities in titles, feeds beside pages, an empty folder, a list without a heading, and
  // tags in both upper and lower case.
  const QString html = QStringLiteral(R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<TITLE>Bookmarks</TITLE><H1>Bookmarks Menu</H1>
<DL><p>
  <DT><H3>News &amp; Feeds</H3>
  <DL><p>
    <DT><A HREF="https://news.example/" FEEDURL="https://news.example/rss.xml">News &amp; more</A>
    <DT><A HREF="https://same.example/" FEEDURL="https://same.example/">Same</A>
    <DT><A HREF="about:config">Config</A>
  </DL><p>
  <DT><H3>Empty</H3>
  <DL><p></DL><p>
  <DL><p><DT><A HREF="https://untitled.example/">Untitled folder</A></DL><p>
  <DT><a href="https://plain.example/">Plain</a>
</DL>)");
  QVariantMap root;
  // Parsing adds to the map it is given, and lifting a lone child is a separate step, so both
  // calls are needed before the top level can be compared.
  addNetscapeBookmarks(html, root);
  applySingleChildRule(root);
  const QVariantList top = childrenOf(root);
  // The folder named Empty is dropped here, unlike in the Chrome test. The list without a heading
  // becomes a folder with an empty title.
  ASSERT_EQ(titlesOf(top), (QStringList{"News & Feeds", "", "Plain"}));
  const QVariantList news = childrenOf(top[0].toMap());
  // A feed address that differs from the page adds a second bookmark right after it, with the feed
  // scheme and the same title. For same.example both addresses are equal, so there is just one
  // entry, and about:config gives none.
  EXPECT_EQ(urlsOf(news), (QStringList{"https://news.example/", "feed://news.example/rss.xml", "https://same.example/"}));
  EXPECT_EQ(titlesOf(news), (QStringList{"News & more", "News & more", "Same"}));

  FakeHome home;
  home.put(home.firefoxProfile() + QStringLiteral("/bookmarks.html"), html.toUtf8());
  home.put(home.where.firefoxProfiles + QStringLiteral("/other/bookmarks.html"), html.toUtf8());  // no "default"
  EXPECT_EQ(pathsToFirefoxBookmarks(home.where), QStringList{home.firefoxProfile() + QStringLiteral("/bookmarks.html")});
  // Five are the three in the news folder, the one in the untitled folder and Plain.
  EXPECT_EQ(bookmarksMatchingString(dictionaryWithFirefoxBookmarks(home.where), QString()).size(), 5);
  // The flat list holds plain strings, and here the feed appears with https instead of the feed
  // scheme. Sorting keeps the check independent of the order in which the strings are returned.
  QStringList urls = arrayWithBrowserBookmarks(home.where);
  urls.sort();
  EXPECT_EQ(urls, (QStringList{"https://news.example/", "https://news.example/rss.xml", "https://plain.example/",
                               "https://same.example/", "https://untitled.example/"}));
}

TEST(BrowserBookmarks, SafariPropertyListAndReadingList) {
  FakeHome home;
  const QString path = home.where.library + QStringLiteral("/Safari/Bookmarks.plist");
  // With no file at all, both readers report no value instead of an empty result.
  EXPECT_FALSE(dictionaryWithSafariBookmarks(home.where));
  EXPECT_FALSE(arrayWithSafariReadingList(home.where));
  // Four children, each a different case: a normal bookmark, one whose URL stands outside its
  // URIDictionary, a data URL, and an empty folder.
  const QVariantMap folder{{"Title", "Favourites"},
                           {"WebBookmarkAutoTab", true},
                           {"Children", QVariantList{bookmark("https://a.example/", "A"),
                                                     QVariantMap{{"URLString", "https://b.example/"},
                                                                 {"URIDictionary", QVariantMap{{"title", "B"}}}},
                                                     bookmark("data:text/html,x", "D"),
                                                     QVariantMap{{"Title", "Empty"}, {"Children", QVariantList{}}}}}};
  home.put(path, services::binaryPropertyListFromValue(QVariantMap{{"Children", QVariantList{folder}}}));
  const std::optional<QVariantMap> root = dictionaryWithSafariBookmarks(home.where);
  ASSERT_TRUE(root);
  EXPECT_EQ(titlesOf(childrenOf(*root)), (QStringList{"A", "B"}));  // the folder's children; empty folder dropped
  EXPECT_EQ(urlsOf(childrenOf(*root)), (QStringList{"https://a.example/", "https://b.example/"}));
  EXPECT_FALSE(arrayWithSafariReadingList(home.where));  // none
  // The reading list is recognised by this title. It is empty on purpose: a list that exists but
  // has no entries must give an empty array, which differs from the missing value checked above.
  const QVariantMap list{{"Title", "com.apple.ReadingList"}, {"Children", QVariantList{}}};
  home.put(path, services::binaryPropertyListFromValue(QVariantMap{{"Children", QVariantList{folder, list}}}));
  ASSERT_TRUE(arrayWithSafariReadingList(home.where));
  EXPECT_TRUE(arrayWithSafariReadingList(home.where)->isEmpty());
  QVariantMap converted;
  // Converting the folder directly, without the Safari reader, shows what the default keys do. Of
  // the four children the data URL is dropped, which leaves A, B and the empty folder, so three.
  convertBookmarkNode(folder, converted, ConversionKeys{});
  EXPECT_TRUE(autoTabOf(converted));
  EXPECT_EQ(numberOfChildren(converted), 3u);  // the empty folder is kept by default
  // Replaces the good file, so this result can't come from data read earlier.
  home.put(path, "damaged");
  EXPECT_FALSE(dictionaryWithSafariBookmarks(home.where));
}

TEST(BrowserBookmarks, HistoriesFromSQLiteAlsoWhileAWriterHoldsThem) {
  FakeHome home;
  const QString safari = home.where.library + QStringLiteral("/Safari/History.db");
  // Item 1 is visited twice with another visit between, so merging or reordering would show in the
  // result. Its title holds a vertical bar, the default column separator of the sqlite3 program,
  // and must come back in one piece.
  ASSERT_TRUE(sqlite(safari, QStringLiteral(
                                 "CREATE TABLE history_items (id INTEGER PRIMARY KEY, url TEXT);"
                                 "CREATE TABLE history_visits (id INTEGER PRIMARY KEY, history_item INTEGER, title TEXT);"
                                 "INSERT INTO history_items VALUES (1, 'https://a.example/'), (2, 'https://b.example/');"
                                 "INSERT INTO history_visits VALUES (1, 1, 'A | with bar'), (2, 2, 'B'), (3, 1, 'A | with bar');")));
  const QString places = home.firefoxProfile() + QStringLiteral("/places.sqlite");
  // The database is put in write-ahead mode, which stays set in the file. Place 2 has a visit
  // count of 0 but is the target of the bookmark, so it must appear among the bookmarks and not in
  // the history.
  ASSERT_TRUE(sqlite(places, QStringLiteral(
                                 "PRAGMA journal_mode=WAL;"
                                 "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT, title TEXT, visit_count INTEGER, last_visit_date INTEGER);"
                                 "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER, position INTEGER, title TEXT);"
                                 "INSERT INTO moz_places VALUES (1, 'https://ff.example/', 'Fox', 3, 2), (2, 'https://unvisited.example/', 'U', 0, 1);"
                                 "INSERT INTO moz_bookmarks VALUES (1, 1, 2, 5, 0, 'Unvisited mark');")));
  // A writer holds both databases open with an exclusive lock.
  QProcess writer;
  writer.start(QStringLiteral("sqlite3"), {safari});
  // The transaction stays open because standard input isn't closed. The print command needs its
  // own line, and its output comes after the statements were worked through, so seeing the word
  // tells the test that it may start reading.
  writer.write("BEGIN EXCLUSIVE; INSERT INTO history_items VALUES (3, 'https://c.example/');\n.print locked\n");
  // Output may arrive in pieces, so it is collected until the word is complete or nothing comes
  // for 60 seconds.
  QByteArray said;
  while (!said.contains("locked") && writer.waitForReadyRead(60000)) said += writer.readAllStandardOutput();
  ASSERT_TRUE(said.contains("locked")) << "the writer never took the lock: " << writer.readAllStandardError().toStdString();

  const QVariantList items = itemsOfBrowserHistories(home.where);
  QStringList titles, urls;
  for (const QVariant& i : items) {
    urls.append(i.toMap().value(QString(QLatin1String(""))).toString());
    titles.append(i.toMap().value("title").toString());
  }
  // Safari's three visits come first in row order, with a.example listed twice, then the one
  // visited Firefox page. The row for c.example is not committed and must not be seen.
  EXPECT_EQ(urls, (QStringList{"https://a.example/", "https://b.example/", "https://a.example/", "https://ff.example/"}));
  EXPECT_EQ(titles.first(), QStringLiteral("A | with bar"));
  EXPECT_EQ(arrayWithSafariHistory(home.where).size(), 3);
  // The bookmark row holds no URL itself; its fk value 2 leads to the second place.
  EXPECT_EQ(urlsOf(bookmarksMatchingString(dictionaryWithFirefoxBookmarks(home.where), QString())),
            QStringList{"https://unvisited.example/"});
  // The writer must be gone before its database file is replaced below.
  writer.write("ROLLBACK;\n.quit\n");
  writer.closeWriteChannel();
  writer.waitForFinished(60000);

  // Damaged or foreign files give nothing.
  home.put(safari, "SQLite format 3\0 garbage");
  // A file that merely starts like a database gives an empty list, not an exception.
  EXPECT_TRUE(arrayWithSafariHistory(home.where).isEmpty());
}

TEST(BrowserBookmarks, OPMLPassesXmllint) {
  // Titles and URL hold the characters that XML requires to be escaped: angle brackets, ampersand
  // and quotes.
  QVariantMap root{{"Children", QVariantList{QVariantMap{{"Title", "Empty <folder>"}, {"Children", QVariantList{}}},
                                             bookmark("https://a.example/?x=1&y=\"2\"", "A & B")}}};
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("My Marks.opml"));
  ASSERT_TRUE(writeOPMLToFile(root, path, true));
  EXPECT_FALSE(writeOPMLToFile(root, QString(), true));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  // The head title comes from the file name without its suffix: "My Marks.opml" gives "My Marks".
  EXPECT_TRUE(text.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"1.0\">\n"
                                             "<head><title>My Marks</title></head>\n<body>\n")));
  // A folder without children is still written, as an outline with its own end tag.
  EXPECT_TRUE(text.contains(QStringLiteral("<outline text=\"Empty &lt;folder&gt;\">\n</outline>\n")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("</body>\n</opml>\n")));
  // The text checks above look at fragments; xmllint parses the whole file and exits with a
  // nonzero code if it is not well-formed. The option keeps it from printing the document.
  QProcess lint;
  lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
  ASSERT_TRUE(lint.waitForFinished(60000));
  EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
}

TEST(BrowserBookmarks, NodeURLsIconAndChildren) {
  // The bookmark's URL: read as a URL or path; nothing for an empty string.
  const struct {
    const char* stored;
    const char* url;  // nullptr: none
  } cases[] = {{"https://a.example/x", "https://a.example/x"},
               {"www.h.example", "http://www.h.example"},
               {"/home/u/notes.txt", "file:///home/u/notes.txt"},
               {"", nullptr}};
  // The trace puts the stored string into a failure message, which otherwise wouldn't tell the
  // cases apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const web::URL url = URLFromURIDictionary(bookmark(QString::fromUtf8(c.stored), "t"));
    if (c.url)
      EXPECT_EQ(url.absoluteString(), QString::fromUtf8(c.url));
    else
      EXPECT_FALSE(url);
  }
  // A folder has no URIDictionary and so has no URL.
  EXPECT_FALSE(URLFromURIDictionary(QVariantMap{{"Title", "folder"}}));
  // Web-engine URLs of a tree in pre-order; a data URL is no such URL.
  QVariantMap inner{{"Title", "In"}, {"Children", QVariantList{bookmark("https://c.example/", "C")}}};
  // The last child is a bare string, which lets the checks below tell a slot in the list from a
  // real node.
  const QVariantMap folder{{"Title", "Top"},
                           {"Icon", "folder-red"},
                           {"Children", QVariantList{bookmark("https://b.example/", "B"), inner,
                                                     bookmark("data:text/html,x", "D"), QStringLiteral("no node")}}};
  EXPECT_EQ(iconName(folder), QStringLiteral("folder-red"));
  QStringList urls;
  for (const web::URL& u : WebKitURLs(folder)) urls.append(u.absoluteString());
  // The walk goes through B, then into In for C, and passes over D and the string.
  EXPECT_EQ(urls, (QStringList{"https://b.example/", "https://c.example/"}));
  EXPECT_EQ(WebKitURL(*childAtIndex(folder, 0)).absoluteString(), QStringLiteral("https://b.example/"));
  // D is a valid node at index 2, yet its data URL gives no web-engine URL.
  EXPECT_FALSE(WebKitURL(*childAtIndex(folder, 2)));
  EXPECT_EQ(titleOf(*childAtIndex(folder, 1)), QStringLiteral("In"));
  // Indexes count the raw entries, so the string takes up slot 3 but gives no value. With four
  // entries, 4 is the first index past the end.
  EXPECT_FALSE(childAtIndex(folder, 3));  // not a node
  EXPECT_FALSE(childAtIndex(folder, 4));
  EXPECT_FALSE(childAtIndex(folder, -1));
}

TEST(BrowserBookmarks, InsertItems) {
  QVariantMap folder{{"Children", QVariantList{bookmark("https://old.example/", "Old")}}};
  // An empty list and an entry that isn't a dictionary are both refused. The comparison below also
  // shows that neither call changed the folder.
  EXPECT_FALSE(insertItems(folder, {}, 0));
  EXPECT_FALSE(insertItems(folder, {QStringLiteral("not a dictionary")}, 0));
  EXPECT_TRUE(insertItems(folder, {bookmark("https://one.example/", "1"), bookmark("https://two.example/", "2")}, 0));
  // Items inserted at index 0 keep their given order and push the old child back.
  EXPECT_EQ(urlsOf(childrenOf(folder)),
            (QStringList{"https://one.example/", "https://two.example/", "https://old.example/"}));
  // Without a Children list there is nothing to add to, so the call reports failure.
  QVariantMap noChildren;
  EXPECT_FALSE(addItems(noChildren, {bookmark("https://x.example/", "x")}));
}

// ---- database records in the index ----

class TwoContacts : public ContactSource {
 public:
  explicit TwoContacts(int* asked) : asked_(asked) {}
  // Counts its calls, so that a test can tell whether contacts were read at all. The second person
  // is a copy with another id and text; equal names and addresses must not merge the two.
  std::vector<ContactRecord> people() override {
    ++*asked_;
    ContactRecord a{QStringLiteral("uid-1"), QStringLiteral("Ada Lovelace"), 1.0, 2.0, QStringLiteral("analytical engine"),
                    {QStringLiteral("ada@example.org")}, {QStringLiteral("+44 1")}, QString()};
    ContactRecord b = a;
    b.uniqueId = QStringLiteral("uid-2");
    b.textContent = QStringLiteral("poetry");
    return {a, b};
  }

 private:
  // Belongs to the test, which must keep it alive as long as contacts may be read.
  int* asked_;
};

TEST(DatabaseRecords, BookmarksHistoryAndContactsAreIndexedOnce) {
  // The first round turns on bookmarks (0x800), history (0x2000) and contacts (0x400); the second
  // has bookmarks alone, although history and contact data are present too.
  for (uint64_t types : {uint64_t(0x800 | 0x2000 | 0x400), uint64_t(0x800)}) {
    SCOPED_TRACE(types);
    testing::RobotFixture f;
    FakeHome home;
    // The second entry is a javascript: URL, which must not become a record.
    home.put(home.where.chromeBookmarks, R"json({"roots": {"bar": {"name": "Bar", "children": [
        {"name": "Shared page", "url": "https://shared.example/"},
        {"name": "Tool", "url": "javascript:alert(1)"}]}}})json");
    // The shared page is also in the bookmarks, so it must end up as one record, of the bookmark
    // type.
    ASSERT_TRUE(sqlite(home.where.library + QStringLiteral("/Safari/History.db"),
                       QStringLiteral("CREATE TABLE history_items (id INTEGER PRIMARY KEY, url TEXT);"
                                      "CREATE TABLE history_visits (id INTEGER PRIMARY KEY, history_item INTEGER, title TEXT);"
                                      "INSERT INTO history_items VALUES (1, 'https://shared.example/'), (2, 'https://visited.example/');"
                                      "INSERT INTO history_visits VALUES (1, 1, 'Shared'), (2, 2, 'Visited page');")));
    int asked = 0;
    f.bot->databases().setBrowserLocations(home.where);
    f.bot->databases().setContactSource(std::make_unique<TwoContacts>(&asked));
    f.bot->setDocumentTypes(types);
    // The first run builds the index whole; the second updates it, taking
    // the database records out and putting them in again.
    for (bool update : {false, true}) {
      SCOPED_TRACE(update ? "update" : "whole build");
      f.bot->indexer().indexFilesAndCleanStorage(false);
      ASSERT_FALSE(f.bot->indexer().indexFailed());
      EXPECT_EQ(f.bot->indexer().lastIndexWasUpdated(), update);
      // A fresh object reads the index from disk, so the checks see what was really stored.
      // Loading runs in the background and must be awaited before the records are read.
      storage::SimpleVesmor v;
      v.setLoadDirectory(storage::indexDirectory());
      v.loadBrainInBackground();
      v.waitForLoad();
      QMap<QString, uint32_t> records;
      for (engine::Neuron* n : v.records())
        if (storage::VesmorNeuron* r = storage::asRecord(n)) records.insert(r->stringURL(), r->typeMask());
      if (types == 0x800) {
        EXPECT_EQ(records, (QMap<QString, uint32_t>{{"https://shared.example/", 0x800}}));
        EXPECT_EQ(asked, 0);  // contacts not read
        continue;
      }
      // The counter runs on across both passes: one read for the build, one more for the update.
      EXPECT_EQ(asked, update ? 2 : 1);
      EXPECT_EQ(records, (QMap<QString, uint32_t>{{"https://shared.example/", 0x800},
                                                  {"https://visited.example/", 0x2000},
                                                  {"addressbook://uid-1", 0x400},
                                                  {"addressbook://uid-2", 0x400}}));
      // The lock is held just for the search; the result is examined after it is released.
      v.lock();
      const auto found = v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(QStringLiteral("poetry")), 511,
                                          false, 3, nullptr);
      v.unlock();
      ASSERT_TRUE(found);
      // The word occurs in uid-2 alone. A count of 1 after the update shows that the old record
      // was taken out; the map above couldn't, since equal URLs share one key.
      EXPECT_EQ(found->size(), 1u);
    }
  }
}

}  // namespace
}  // namespace orvix::robot


namespace orvix::robot {
namespace {

TEST(DesktopSources, TwoVCardsOfOneNameAreTwoContactRecords) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("contacts"));
  QDir().mkpath(folder);
  // Both cards carry the same name but different UIDs, and each has a field the other lacks, so
  // mixed-up or merged records would be noticed.
  ASSERT_TRUE(writeFile(folder + "/a.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:one\r\nFN:Sam Doe\r\nN:Doe;Sam;;;\r\n"
                                          "EMAIL:sam@work.example\r\nNOTE:violin\r\nEND:VCARD\r\n"));
  ASSERT_TRUE(writeFile(folder + "/b.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:two\r\nFN:Sam Doe\r\nN:Doe;Sam;;;\r\n"
                                          "TEL:+49 30 1234\r\nEND:VCARD\r\n"));
  // The folder is a static setting shared by the whole process, so it is set back once indexing is
  // done.
  services::AddressBook::setContactsFolder(folder);
  std::vector<ContactRecord> people = AddressBookContactSource().people();
  ASSERT_EQ(people.size(), 2u);
  // Sorting by id makes the indexes below independent of the order in which the cards are read.
  std::sort(people.begin(), people.end(), [](const auto& a, const auto& b) { return a.uniqueId < b.uniqueId; });
  EXPECT_EQ(people[0].uniqueId, QStringLiteral("one"));
  EXPECT_EQ(people[0].proposedName, people[1].proposedName);
  EXPECT_EQ(people[0].emailAddresses, QStringList{"sam@work.example"});
  EXPECT_TRUE(people[0].textContent.contains(QStringLiteral("violin")));
  EXPECT_EQ(people[1].phoneNumbers, QStringList{"+49 30 1234"});

  testing::RobotFixture f;
  f.bot->databases().setContactSource(std::make_unique<AddressBookContactSource>());
  f.bot->setDocumentTypes(0x400);
  f.bot->indexer().indexFilesAndCleanStorage(false);
  services::AddressBook::setContactsFolder(QString());
  storage::SimpleVesmor v;
  v.setLoadDirectory(storage::indexDirectory());
  v.loadBrainInBackground();
  v.waitForLoad();
  QStringList urls;
  for (engine::Neuron* n : v.records()) urls.append(storage::asRecord(n)->stringURL());
  urls.sort();
  // The record URL is built from the UID and not from the name, which keeps the two apart.
  EXPECT_EQ(urls, (QStringList{"addressbook://one", "addressbook://two"}));
}

TEST(DesktopSources, ThemeKindIconIsAPNGOfTheSize) {
  // The platform plugin is chosen when the application object is constructed, so this must come
  // first. Offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps referring to argc and argv, so they must live at least as long as it
  // does; static storage ensures that.
  static int argc = 1;
  static char name[] = "robot_tests";
  static char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  const QByteArray png = themeKindIconPNG(QStringLiteral("pdf"), 16);
  ASSERT_FALSE(png.isEmpty());
  QImage image;
  ASSERT_TRUE(image.loadFromData(png, "PNG"));
  EXPECT_EQ(image.size(), QSize(16, 16));
}

}  // namespace
}  // namespace orvix::robot
