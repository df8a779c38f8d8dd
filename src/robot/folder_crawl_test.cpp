#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QDir>
#include <QFile>
#include <QHash>

#include "robot/bot_vesmor.h"
#include "robot/file_types.h"
#include "extraction/html/html_services.h"
#include "robot/testing/robot_test_support.h"
#include "storage/testing/index_test_support.h"
#include "storage/simple_vesmor.h"

namespace orvix::robot {
namespace {

using namespace storage;
using testing::RobotFixture;
using testing::writeFile;

TEST(FolderCrawl, DocumentTypes) {
  const struct {
    const char* uti;
    const char* path;
    uint32_t type;
  } cases[] = {
      {"application/pdf", "/d/a.pdf", 0x30},
      {"text/markdown", "/d/a.md", 0x18E},  // Markdown before the general content row
      {"text/plain", "/d/notes.md", 0x18E},
      {"message/rfc822", "/d/m.emlx", 0x200},
      {"application/octet-stream", "/d/m.EML", 0x200},
      {"image/png", "/d/P.PNG", 0x4000},
      {"inode/symlink", "/d/alias", 0},
      {"", "/d/none", 0},
      {"application/xml", "/d/iTunes Music Library.xml", 0},
      {"application/xml", "/d/other.xml", 0x18E},
      {"text/x-chdr", "/d/x.h.pch", 0},
      {"text/x-csrc", "/d/x.c", 0x1000},
      {"application/x-shellscript", "/d/run.sh", 0x1000},
      {"text/plain", "/d/app.CONF", 0x40000},
      {"text/plain", "/d/a.cfg", 0x40000},
      {"text/html", "/d/i.html", 0x41},
      {"text/vcard", "/d/c.vcf", 0x400},
      {"application/x-mswinurl", "/d/l.url", 0x800},
      {"video/mp4", "/d/v.mp4", 0x10000},
      {"audio/mpeg", "/d/s.mp3", 0x8000},
      {"application/zip", "/d/z.zip", 0x80000},
      {"application/vnd.oasis.opendocument.text", "/d/t.odt", 0x18E},
      {"inode/directory", "/d/folder", 0x200000},
      // Files of no kind the table names keep their names in the index.
      {"application/octet-stream", "/d/blob.bin", 0x18E},
      {"application/vnd.ms-htmlhelp", "/d/help.chm", 0x18E},
      {"inode/fifo", "/d/pipe", 0},
      // Kinds of the extraction registry with a record kind of their own.
      {"application/gzip", "/d/ls.1.gz", 0x18E},
      {"application/gzip", "/d/changelog.Debian.gz", 0x80000},
      {"image/vnd.djvu", "/d/book.djvu", 0x18E},
      {"application/x-compressed-tar", "/d/src.tar.gz", 0x80000},
  };
  for (const auto& k : cases)
    EXPECT_EQ(typeForUTI(QString::fromUtf8(k.uti), QString::fromUtf8(k.path)), k.type) << k.path;
}

// Counts extractions per path.
class CountingService : public MIMETypeHelperService {
 public:
  explicit CountingService(QHash<QString, int>* counts) : counts_(counts) {}
  ExtractedContent openFile(const QString& path) override {
    ++(*counts_)[path];
    return MIMETypeHelperService::openFile(path);
  }

 private:
  QHash<QString, int>* counts_;
};

// A helper that fails as a dead or silent helper does for its first calls.
class FlakyHelper : public ExtractionHelper {
 public:
  FlakyHelper(int failures, int* interrupts) : failures_(failures), interrupts_(interrupts) {}
  Reply openFile(const QString&) override {
    if (failures_-- > 0) return {Status::Unavailable, {}};
    ExtractedContent c;
    c.setString(ContentKey::Text, QStringLiteral("office words"));
    c.setFileSize(5);
    return {Status::Ok, c};
  }
  Reply openAttributes(const QString&) override { return {Status::Ok, {}}; }
  Reply openData(const QByteArray&, const QString&, const QString&) override { return {}; }
  void interrupt() override { ++*interrupts_; }

 private:
  int failures_;
  int* interrupts_;
};

void setMTime(const QString& path, double secondsFromNow) {
  timespec t[2];
  clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec += time_t(secondsFromNow);
  t[1] = t[0];
  utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0);
}

struct Tree {
  QString root;
  explicit Tree(const QString& r) : root(r) {
    QDir().mkpath(root + "/sub");
    writeFile(root + "/a.txt", "hello world");
    writeFile(root + "/b.md", "# Notes\nsome notes");
    writeFile(root + "/sub/c.html", "<html><head><title>Page C</title></head><body>body text</body></html>");
    writeFile(root + "/sub/d.png", "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(symlink("a.txt", QFile::encodeName(root + "/link").constData()), 0);
  }
  QString p(const char* name) const { return root + u'/' + QString::fromUtf8(name); }
};

TEST(FolderCrawl, StoresChangesAndRemovals) {
  extraction::installHTMLExtractionServices();  // as the program does at start-up
  QHash<QString, int> extractions;
  RobotFixture f(std::make_unique<CountingService>(&extractions));
  BotVesmor& bot = *f.bot;
  Tree tree(f.path("docs"));
  URLStorage& s = *bot.pageStorage();

  EXPECT_EQ(bot.folders().addFoldersToStorage({tree.root}, {}, {}), 3u);
  EXPECT_EQ(s.count(), 3u);  // a.txt, b.md, sub/c.html; not the image, the folder or the link
  const QByteArray a = *s.dataForURL(tree.p("a.txt"));
  EXPECT_EQ(unsignedForKey(a, PageKey::TYPE), 0x18Eu);
  EXPECT_EQ(stringForKey(a, PageKey::TITL), "a.txt");
  EXPECT_EQ(stringForKey(a, PageKey::TEXT), "hello world");
  EXPECT_EQ(unsignedLongLongForKey(a, PageKey::SZ64), 11u);
  EXPECT_TRUE(containsSignedLongLongForKey(a, PageKey::FSNO));
  EXPECT_EQ(unsignedForKey(a, PageKey::TXTC), 2u);
  EXPECT_EQ(stringForKey(*s.dataForURL(tree.p("sub/c.html")), PageKey::TITL), "Page C");

  // Nothing changed: nothing is extracted again.
  extractions.clear();
  EXPECT_EQ(bot.folders().addFoldersToStorage({tree.root}, {}, {}), 0u);
  EXPECT_TRUE(extractions.isEmpty());

  // A touched file is extracted again, and only that one; a changed text
  // counts, an unchanged one does not.
  setMTime(tree.p("a.txt"), 60);
  EXPECT_EQ(bot.folders().addFoldersToStorage({tree.root}, {}, {}), 0u);
  EXPECT_EQ(extractions, (QHash<QString, int>{{tree.p("a.txt"), 1}}));
  writeFile(tree.p("a.txt"), "hello again");
  setMTime(tree.p("a.txt"), 120);
  EXPECT_EQ(bot.folders().addFoldersToStorage({tree.root}, {}, {}), 1u);
  EXPECT_EQ(stringForKey(*s.dataForURL(tree.p("a.txt")), PageKey::TEXT), "hello again");

  // A new tag refreshes only the attributes: no extraction, text kept.
  extractions.clear();
  const QByteArray before = *s.dataForURL(tree.p("b.md"));
  ASSERT_EQ(setxattr(QFile::encodeName(tree.p("b.md")).constData(), "user.xdg.tags", "red,work", 8, 0), 0);
  EXPECT_EQ(bot.folders().addFoldersToStorage({tree.root}, {}, {}), 1u);
  EXPECT_TRUE(extractions.isEmpty());
  const QByteArray after = *s.dataForURL(tree.p("b.md"));
  EXPECT_EQ(stringForKey(after, PageKey::TAGS), "red\nwork");
  EXPECT_EQ(stringForKey(after, PageKey::TEXT), stringForKey(before, PageKey::TEXT));
  EXPECT_EQ(timeIntervalSinceReferenceDateForKey(after, PageKey::DATE),
            timeIntervalSinceReferenceDateForKey(before, PageKey::DATE));

  // A deleted file stays after "-update" and goes with the next crawl.
  QFile::remove(tree.p("sub/c.html"));
  bot.folders().updateFilesInStorage({tree.root});
  EXPECT_TRUE(s.existsDataForURL(tree.p("sub/c.html")));
  EXPECT_EQ(bot.folders().addFoldersToStorage({tree.root}, {}, {}), 1u);
  EXPECT_FALSE(s.existsDataForURL(tree.p("sub/c.html")));

  // "-update" re-extracts a touched file.
  extractions.clear();
  setMTime(tree.p("b.md"), 180);
  bot.folders().updateFilesInStorage({tree.root});
  EXPECT_EQ(extractions, (QHash<QString, int>{{tree.p("b.md"), 1}}));
}

TEST(FolderCrawl, MissingRootKeepsItsRecordsAndExclusionsAndChangedFolders) {
  RobotFixture f;
  BotVesmor& bot = *f.bot;
  Tree one(f.path("one")), two(f.path("two"));
  URLStorage& s = *bot.pageStorage();
  EXPECT_EQ(bot.folders().addFoldersToStorage({one.root, two.root}, {}, {}), 6u);
  // The second root is "unmounted": its records stay.
  ASSERT_TRUE(QDir().rename(two.root, f.path("away")));
  EXPECT_EQ(bot.folders().addFoldersToStorage({one.root, two.root}, {}, {}), 0u);
  EXPECT_EQ(s.count(), 6u);
  // An excluded folder is not walked, so its files go.
  EXPECT_EQ(bot.folders().addFoldersToStorage({one.root, two.root}, {}, {one.root + "/sub"}), 1u);
  EXPECT_FALSE(s.existsDataForURL(one.p("sub/c.html")));
  // A crawl of changed folders touches only records inside them.
  QFile::remove(one.p("a.txt"));
  writeFile(one.p("sub/new.txt"), "new");
  EXPECT_EQ(bot.folders().addFoldersToStorage({one.root, two.root}, {one.root + "/sub"}, {}),
            2u);                                    // c.html back, new.txt
  EXPECT_TRUE(s.existsDataForURL(one.p("a.txt")));  // outside the changed folder: untouched
  EXPECT_TRUE(s.existsDataForURL(one.p("sub/new.txt")));
  // A kind no longer indexed leaves with the next crawl of its folder,
  // though its files did not change.
  bot.setDocumentTypes(0x41);
  EXPECT_EQ(bot.folders().addFoldersToStorage({one.root, two.root}, {one.root + "/sub"}, {}), 1u);
  EXPECT_FALSE(s.existsDataForURL(one.p("sub/new.txt")));
  EXPECT_TRUE(s.existsDataForURL(one.p("sub/c.html")));
}

TEST(FolderCrawl, HelperOutageStoresNameAndSizeAndRetries) {
  int interrupts = 0;
  RobotFixture f(nullptr, std::make_unique<FlakyHelper>(1, &interrupts));
  BotVesmor& bot = *f.bot;
  const QString odt = f.path("docs/report.odt");
  QDir().mkpath(f.path("docs"));
  writeFile(odt, "PK\x03\x04 not really");
  testing::StderrCapture err;
  EXPECT_EQ(bot.folders().addFoldersToStorage({f.path("docs")}, {}, {}), 1u);
  EXPECT_EQ(err.text(), "Failed: " + odt + " (the extraction helper did not answer; read again at the next run)\n");
  EXPECT_EQ(interrupts, 1);
  QByteArray r = *bot.pageStorage()->dataForURL(odt);
  EXPECT_EQ(stringForKey(r, PageKey::TITL), "report.odt");
  EXPECT_EQ(unsignedLongLongForKey(r, PageKey::SZ64), 15u);
  EXPECT_TRUE(boolForKey(r, PageKey::RTRY));
  EXPECT_FALSE(containsStringForKey(r, PageKey::TEXT));
  // The file did not change, but the next crawl extracts it again.
  EXPECT_EQ(bot.folders().addFoldersToStorage({f.path("docs")}, {}, {}), 1u);
  r = *bot.pageStorage()->dataForURL(odt);
  EXPECT_EQ(stringForKey(r, PageKey::TEXT), "office words");
  EXPECT_FALSE(boolForKey(r, PageKey::RTRY));
}

// A helper that spends its whole time limit on a file the first `slow`
// times, then reads it.
class SlowFileHelper : public ExtractionHelper {
 public:
  explicit SlowFileHelper(int* reads) : reads_(reads) {}
  Reply openFile(const QString&) override {
    if ((*reads_)++ == 0) {
      return {Status::Failed, {}, QStringLiteral("reading it took more than its limit of 15.0 s of processor time"), true};
    }
    ExtractedContent c;
    c.setString(ContentKey::Text, QStringLiteral("slow words"));
    return {Status::Ok, c};
  }
  Reply openAttributes(const QString&) override { return {Status::Ok, {}}; }
  Reply openData(const QByteArray&, const QString&, const QString&) override { return {}; }
  void interrupt() override {}

 private:
  int* reads_;
};

TEST(FolderCrawl, FileThatRanOutOfTimeIsReadAgainOnlyWhenItChangesOrForAWholeIndex) {
  int reads = 0;
  RobotFixture f(nullptr, std::make_unique<SlowFileHelper>(&reads));
  BotVesmor& bot = *f.bot;
  const QString odt = f.path("docs/report.odt");
  QDir().mkpath(f.path("docs"));
  writeFile(odt, "PK\x03\x04 not really");
  {
    testing::StderrCapture err;
    EXPECT_EQ(bot.folders().addFoldersToStorage({f.path("docs")}, {}, {}), 1u);
    EXPECT_EQ(err.text(), "Failed: " + odt + " (reading it took more than its limit of 15.0 s of processor time)\n");
  }
  QByteArray r = *bot.pageStorage()->dataForURL(odt);
  EXPECT_EQ(stringForKey(r, PageKey::TITL), "report.odt");
  EXPECT_TRUE(boolForKey(r, PageKey::TOUT));
  EXPECT_FALSE(boolForKey(r, PageKey::RTRY));
  // Unchanged: not read again, by a whole crawl or one of its folder.
  EXPECT_EQ(bot.folders().addFoldersToStorage({f.path("docs")}, {}, {}), 0u);
  EXPECT_EQ(bot.folders().addFoldersToStorage({f.path("docs")}, {f.path("docs")}, {}), 0u);
  EXPECT_EQ(reads, 1);
  // A whole index reads it again.
  bot.folders().setReadingOutOfTimeFilesAgain(true);
  EXPECT_EQ(bot.folders().addFoldersToStorage({f.path("docs")}, {}, {}), 1u);
  EXPECT_EQ(reads, 2);
  r = *bot.pageStorage()->dataForURL(odt);
  EXPECT_EQ(stringForKey(r, PageKey::TEXT), "slow words");
  EXPECT_FALSE(boolForKey(r, PageKey::TOUT));
}

// A crawl of changed folders reads only the first bytes of each stored
// record. Retry marks that end inside those bytes, that begin just behind
// them and behind a path longer than them, a long text, and deflated or
// plain blocks all give what reading whole records gives.
TEST(FolderCrawl, ChangedFolderCrawlReadsRecordHeads) {
  // A file "report.odt" in folders under `base`, its path `length` bytes.
  const auto reportAt = [](const QString& base, qsizetype length) {
    QString folder = base;
    const qsizetype name = qsizetype(strlen("/report.odt"));
    while (folder.size() + name < length)
      folder += u'/' + QString(std::min<qsizetype>(200, length - folder.size() - name - 1), QChar(u'd'));
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/report.odt");
    EXPECT_EQ(path.size(), length);
    writeFile(path, "PK\x03\x04 not really");
    return path;
  };
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "deflated blocks" : "plain blocks");
    int interrupts = 0;
    RobotFixture f(nullptr, std::make_unique<FlakyHelper>(3, &interrupts));
    BotVesmor& bot = *f.bot;
    bot.setCompressed(compressed);
    const QString docs = f.path("docs");
    // The retry mark begins at 138 bytes plus the path's length.
    const QStringList retried = {reportAt(docs + "/in", 850), reportAt(docs + "/behind", 900),
                                 reportAt(docs + "/long", 1300)};
    writeFile(docs + "/long.txt", QByteArray(6000, 'w').replace(1000, 1, " "));
    writeFile(docs + "/short.txt", "short words");
    {
      testing::StderrCapture err;
      EXPECT_EQ(bot.folders().addFoldersToStorage({docs}, {}, {}), 5u);
    }
    for (const QString& path : retried) ASSERT_TRUE(boolForKey(*bot.pageStorage()->dataForURL(path), PageKey::RTRY));

    // Only the files waiting for a retry are read again.
    EXPECT_EQ(bot.folders().addFoldersToStorage({docs}, {docs}, {}), 3u);
    for (const QString& path : retried)
      EXPECT_EQ(stringForKey(*bot.pageStorage()->dataForURL(path), PageKey::TEXT), "office words");
    EXPECT_EQ(bot.folders().addFoldersToStorage({docs}, {docs}, {}), 0u);

    // A changed long text is read again; its unchanged neighbours are not.
    writeFile(docs + "/long.txt", "now short");
    setMTime(docs + "/long.txt", 60);
    EXPECT_EQ(bot.folders().addFoldersToStorage({docs}, {docs}, {}), 1u);
    EXPECT_EQ(stringForKey(*bot.pageStorage()->dataForURL(docs + "/long.txt"), PageKey::TEXT), "now short");
  }
}

// A manual page's record carries a mark right after its title, which the
// crawl of a changed folder reads with the retry mark behind it. Records
// without it (an older robot's) have their pages read once more, whether
// the crawl reads whole records or heads; other files are not read again.
TEST(FolderCrawl, ManualPageRecordsWithoutTheirMarkAreReadOnceMore) {
  // Fails for "retry.8" the first time, does not read "odd.9"; counts the
  // readings of each file.
  class PageHelper : public ExtractionHelper {
   public:
    explicit PageHelper(QHash<QString, int>* counts) : counts_(counts) {}
    Reply openFile(const QString& path) override {
      if (++(*counts_)[path] == 1 && path.endsWith(QLatin1String("/retry.8"))) return {Status::Unavailable, {}};
      if (path.endsWith(QLatin1String("/odd.9"))) return {Status::NotSupported, {}};
      ExtractedContent c;
      // Over the head a changed folder's crawl reads of a record.
      c.setString(ContentKey::Text, QStringLiteral("page words ").repeated(200));
      return {Status::Ok, c};
    }
    Reply openAttributes(const QString&) override { return {Status::Ok, {}}; }
    Reply openData(const QByteArray&, const QString&, const QString&) override { return {}; }
    void interrupt() override {}

   private:
    QHash<QString, int>* counts_;
  };
  QHash<QString, int> counts;
  RobotFixture f(nullptr, std::make_unique<PageHelper>(&counts));
  BotVesmor& bot = *f.bot;
  const QString docs = f.path("docs");
  const QStringList pages = {docs + "/ls.1", docs + "/de/ls.1.gz", docs + "/retry.8", docs + "/odd.9"};
  ASSERT_TRUE(QDir().mkpath(docs + "/de"));
  for (const QString& page : pages) writeFile(page, ".TH LS 1\n.SH NAME\nls \\- list\n");
  writeFile(docs + "/note.txt", "a note");
  const uint32_t mark = fourCharCode("MANV");
  const auto record = [&](const QString& path) { return *bot.pageStorage()->dataForURL(path); };
  {
    testing::StderrCapture err;
    EXPECT_EQ(bot.folders().addFoldersToStorage({docs}, {}, {}), 5u);
  }
  for (const QString& page : pages) EXPECT_TRUE(boolForKey(record(page), mark)) << page.toStdString();
  EXPECT_TRUE(boolForKey(record(docs + "/retry.8"), PageKey::RTRY));
  EXPECT_FALSE(boolForKey(record(docs + "/note.txt"), mark));

  // The retry mark behind it is read; the mark keeps the others unread,
  // the page that was not read too.
  EXPECT_EQ(bot.folders().addFoldersToStorage({docs}, {docs}, {}), 1u);
  EXPECT_EQ(counts.value(docs + "/retry.8"), 2);
  EXPECT_EQ(bot.folders().addFoldersToStorage({docs}, {docs}, {}), 0u);
  EXPECT_EQ(bot.folders().addFoldersToStorage({docs}, {}, {}), 0u);
  EXPECT_EQ(counts.value(docs + "/odd.9"), 1);

  for (const bool heads : {true, false}) {
    SCOPED_TRACE(heads ? "changed folder" : "whole folder");
    for (const QString& page : pages) {
      QByteArray r = record(page);
      removeBoolForKey(r, mark);
      ASSERT_TRUE(bot.pageStorage()->updateData(r, page));
    }
    // Read again (their words are the same: no record counts as updated).
    const QHash<QString, int> before = counts;
    const QByteArray note = record(docs + "/note.txt");
    bot.folders().addFoldersToStorage({docs}, heads ? QStringList{docs} : QStringList{}, {});
    for (const QString& page : pages) {
      EXPECT_EQ(counts.value(page), before.value(page) + 1) << page.toStdString();
      EXPECT_TRUE(boolForKey(record(page), mark)) << page.toStdString();
    }
    EXPECT_EQ(record(docs + "/note.txt"), note);
    const QHash<QString, int> once = counts;
    bot.folders().addFoldersToStorage({docs}, heads ? QStringList{docs} : QStringList{}, {});
    EXPECT_EQ(counts, once);
  }
}

TEST(FolderCrawl, UnsupportedFilesKeepNameAndSize) {
  class NoHelper : public ExtractionHelper {
    Reply openFile(const QString&) override { return {Status::NotSupported, {}}; }
    Reply openAttributes(const QString&) override { return {}; }
    Reply openData(const QByteArray&, const QString&, const QString&) override { return {}; }
    void interrupt() override {}
  };
  RobotFixture f(nullptr, std::make_unique<NoHelper>());
  QDir().mkpath(f.path("docs"));
  writeFile(f.path("docs/x.odt"), "1234");
  testing::StderrCapture err;
  f.bot->folders().addFoldersToStorage({f.path("docs")}, {}, {});
  EXPECT_EQ(err.text(), "Not supported: " + f.path("docs/x.odt") + "\n");
  const QByteArray r = *f.bot->pageStorage()->dataForURL(f.path("docs/x.odt"));
  EXPECT_EQ(stringForKey(r, PageKey::TITL), "x.odt");
  EXPECT_FALSE(boolForKey(r, PageKey::RTRY));
  EXPECT_EQ(f.bot->nUnsupported(), 1);
}

// A word with a diacritic, stored by the robot, indexed the way the index
// build does and loaded as the application loads it, is found under either
// spelling.
TEST(FolderCrawl, DiacriticsFoldOnceForRobotAndApplication) {
  RobotFixture f;
  QDir().mkpath(f.path("docs"));
  writeFile(f.path("docs/letter.txt"), "Herr M\xc3\xbcller schreibt");
  f.bot->folders().addFoldersToStorage({f.path("docs")}, {}, {});
  const QByteArray r = *f.bot->pageStorage()->dataForURL(f.path("docs/letter.txt"));

  const QString index = f.path("index");
  {
    IndexBuilder builder;  // the default table
    ASSERT_TRUE(builder.open(index));
    builder.addRecord({.title = stringForKey(r, PageKey::TITL),
                       .url = stringForKey(r, PageKey::URL),
                       .text = stringForKey(r, PageKey::TEXT)});
    ASSERT_TRUE(builder.finish());
  }
  SimpleVesmor app;  // no setting: the application's loader
  app.setLoadDirectory(index);
  app.loadBrainInBackground();
  app.waitForLoad();
  for (const QString& word : {QStringLiteral("M\u00fcller"), QStringLiteral("Muller"), QStringLiteral("MULLER")}) {
    app.lock();
    std::optional<search::RecordSet> found =
        app.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(word), 511, false, 3, nullptr);
    app.unlock();
    ASSERT_TRUE(found.has_value()) << word.toStdString();
    EXPECT_EQ(found->size(), 1u) << word.toStdString();
  }
}

}  // namespace
}  // namespace orvix::robot
