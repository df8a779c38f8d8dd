// The web crawl as it runs: the robot program crawling a loopback server of
// crafted pages, the records it keeps, a second visit that meets 404, 503
// and a cut body, the index built from the pages; and in process the queue,
// the follow modes, the revisit interval, offline and unresolvable hosts,
// thumbnails and the scanner plug-ins.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <random>

#include "robot/bot_vesmor.h"
#include "robot/link_queue.h"
#include "robot/testing/robot_run.h"
#include "robot/testing/robot_test_support.h"
#include "search/language_filter.h"
#include "search/query_terms.h"
#include "storage/keyed_data.h"
#include "storage/simple_vesmor.h"
#include "storage/url_storage.h"
#include "ui/imaging/web_thumbnails.h"
#include "web/testing/web_test_server.h"
#include "web/transport/url_errors.h"
#include "web/urls/url.h"

namespace orvix::robot {
namespace {

using namespace storage;
using web::URL;

const QString Robot = QStringLiteral(ORVIX_ROBOT_PATH);

QByteArray imagePNG(int w, int h, QColor color = Qt::red) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  image.save(&b, "PNG");
  return out;
}

// The crawl test server with its files folder and phase file.
class CrawlServer {
 public:
  CrawlServer() {
    QDir().mkpath(files());
    setPhase(1);
    testing::writeFile(files() + QStringLiteral("/fav16.png"), imagePNG(16, 16));
    testing::writeFile(files() + QStringLiteral("/fav15.png"), imagePNG(15, 15));
    process_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORVIX_CRAWL_SERVER), files(), phaseFile()});
    if (process_.waitForStarted() && process_.waitForReadyRead(60000))
      port_ = QString::fromLatin1(process_.readLine()).trimmed().toInt();
  }
  ~CrawlServer() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(60000)) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  int port() const { return port_; }
  QString files() const { return dir_.path() + QStringLiteral("/files"); }
  QString phaseFile() const { return dir_.path() + QStringLiteral("/phase"); }
  void setPhase(int phase) { testing::writeFile(phaseFile(), QByteArray::number(phase)); }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
  // Requests the server answered, by path.
  QJsonObject counts() { return jsonAt(QStringLiteral("/_counts")); }
  // The Authorization headers of the requests for the credentials pages
  // (empty for none), by Host header and path.
  QJsonObject authorizations() { return jsonAt(QStringLiteral("/_authorizations")); }

 private:
  QJsonObject jsonAt(const QString& path) {
    QProcess curl;
    curl.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import urllib.request,sys;sys.stdout.write(urllib.request.urlopen('%1').read().decode())")
                    .arg(url(path))});
    curl.waitForFinished(60000);
    return QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
  }
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

using testing::RobotRun;
using testing::RobotRunOptions;
using testing::runRobot;
// A crawl of the loopback server takes its time on a loaded machine.
const RobotRunOptions CrawlRun{.timeoutMs = 60000};

QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// ---- the program against the loopback server ----

TEST(WebCrawl, CraftedPagesTwoVisitsAndTheIndex) {
  CrawlServer server;
  ASSERT_GT(server.port(), 0);
  QTemporaryDir base;
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFollowLinksOnHost %2\nLevels 3\nVerbose true\n"
                                         "IgnoreRobotsTxt false\nIndexFeeds true\nMaxThreads 4\n")
                              .arg(base.path(), server.url(QStringLiteral("/index.html")))
                              .toUtf8());
  const QString option = QStringLiteral("-cfg=") + cfg;
  RobotRun run = runRobot({option, QStringLiteral("-query")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("2 images done, 1 failed."))) << run.out.toStdString();
  const QString log = readAll(base.path() + QStringLiteral("/Logs/orvixbot.log"));
  EXPECT_TRUE(log.contains(QStringLiteral("Duplicate Redirect: %1 => %2")
                               .arg(server.url(QStringLiteral("/redirect.html")), server.url(QStringLiteral("/index.html")))))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("FollowLinksOnHost: robots.txt not checked for %1")
                               .arg(server.url(QStringLiteral("/index.html")))));

  {
    URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
    const struct {
      const char* path;
      bool stored;
    } cases[] = {
        {"/index.html", true},          {"/noindex.html", true},      {"/from-noindex.html", true},
        {"/nofollow.html", true},       {"/not-followed.html", false}, {"/refresh-of-nofollow.html", true},
        {"/noarchive.html", true},      {"/allthree.html", false},    {"/from-allthree.html", false},
        {"/none.html", false},          {"/refresh3.html", false},    {"/target3.html", true},
        {"/refresh6.html", true},       {"/target6.html", true},      {"/canonical.html", false},
        {"/feed.xml", true},            {"/item1.html", true},        {"/item2.html", true},
        {"/errorpage.html", false},     {"/gone.html", true},         {"/busy.html", true},
        {"/cut.html", true},            {"/redirect.html", false},    {"/private/secret.html", false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(pages.existsDataForURL(server.url(QString::fromLatin1(c.path))), c.stored);
    }
    const std::optional<QByteArray> index = pages.dataForURL(server.url(QStringLiteral("/index.html")));
    ASSERT_TRUE(index);
    EXPECT_EQ(stringForKey(*index, PageKey::TITL), QStringLiteral("Start \u2014 page"));
    EXPECT_TRUE(stringsForKey(*index, PageKey::LINK)
                    .contains(QStringLiteral("127.0.0.1:%1/noindex.html#noindex link").arg(server.port())));
    QList<QUrl> icons;
    addURLsForKey(*index, PageKey::ICON, &icons);
    EXPECT_EQ(icons.value(0).toString(), server.url(QStringLiteral("/files/fav16.png")));
    EXPECT_GE(doubleForKey(*index, PageKey::INTL), 86400.0);
    EXPECT_TRUE(containsDateForKey(*index, PageKey::LSCH));
    EXPECT_TRUE(boolForKey(*pages.dataForURL(server.url(QStringLiteral("/noindex.html"))), PageKey::NIDX));
    EXPECT_FALSE(containsDataForKey(*pages.dataForURL(server.url(QStringLiteral("/noarchive.html"))), PageKey::DATA));
    EXPECT_TRUE(containsDataForKey(*index, PageKey::DATA));
    EXPECT_EQ(unsignedForKey(*pages.dataForURL(server.url(QStringLiteral("/feed.xml"))), PageKey::TYPE), 0x40u);
  }
  // The favicon is fetched once although two runs and pages name it.
  EXPECT_EQ(server.counts().value(QStringLiteral("/files/fav16.png")).toInt(), 1);

  // Second visit: 404 removes, 503 and a body cut at half its length keep.
  server.setPhase(2);
  run = runRobot({option, QStringLiteral("-query")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  {
    URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
    EXPECT_FALSE(pages.existsDataForURL(server.url(QStringLiteral("/gone.html"))));
    EXPECT_TRUE(pages.existsDataForURL(server.url(QStringLiteral("/busy.html"))));
    EXPECT_TRUE(pages.existsDataForURL(server.url(QStringLiteral("/cut.html"))));
    EXPECT_TRUE(pages.existsDataForURL(server.url(QStringLiteral("/index.html"))));
  }
  EXPECT_EQ(server.counts().value(QStringLiteral("/files/fav16.png")).toInt(), 1);

  // The index is built from the pages like from files.
  run = runRobot({option, QStringLiteral("-index")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  SimpleVesmor v;
  v.setLoadDirectory(base.path() + QStringLiteral("/Index"));
  v.loadBrainInBackground();
  v.waitForLoad();
  ASSERT_TRUE(v.root());
  auto find = [&](const QString& q) {
    v.lock();
    const auto r = v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(q), 511, false, 3, nullptr);
    QStringList urls;
    for (Neuron* n : r.value_or(search::RecordSet{}))
      if (VesmorNeuron* rec = asRecord(n)) urls.append(rec->stringURL());
    v.unlock();
    return urls;
  };
  EXPECT_EQ(find(QStringLiteral("quince marmalade")), QStringList{server.url(QStringLiteral("/index.html"))});
  EXPECT_EQ(find(QStringLiteral("yak")), QStringList{server.url(QStringLiteral("/feed.xml"))});
  // The favicon went with the index.
  EXPECT_FALSE(QDir(base.path() + QStringLiteral("/Index")).entryList({QStringLiteral("Thumbnails*")}).isEmpty());
}

// A PostScript file on a web site (typeset by groff, served as
// application/postscript) is read by Ghostscript as a file on disk is:
// its record holds its text and title, and the index finds it by a word
// of its page.
TEST(WebCrawl, APostScriptFileOfASiteGivesItsText) {
  CrawlServer server;
  ASSERT_GT(server.port(), 0);
  QTemporaryDir tmp;
  const QString page = tmp.filePath(QStringLiteral("paper.1"));
  testing::writeFile(page, QByteArrayLiteral(".TH PAPER 1\n.SH NAME\npaper \\- a printed page\n.SH DESCRIPTION\n"
                                             "The page holds \\fBpsweblantern\\fR.\n"));
  QProcess groff;
  groff.setStandardOutputFile(server.files() + QStringLiteral("/paper.ps"));
  groff.start(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-Tps"), page});
  ASSERT_TRUE(groff.waitForFinished(60000));
  ASSERT_EQ(groff.exitCode(), 0);
  QTemporaryDir base;
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  const QString url = server.url(QStringLiteral("/files/paper.ps"));
  testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFollowLinksOnHost %2\nLevels 1\nIndexPostScript true\n")
                              .arg(base.path(), url)
                              .toUtf8());
  const QString option = QStringLiteral("-cfg=") + cfg;
  RobotRun run = runRobot({option, QStringLiteral("-query")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
  {
    URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
    const std::optional<QByteArray> record = pages.dataForURL(url);
    ASSERT_TRUE(record) << run.err.toStdString();
    EXPECT_TRUE(stringForKey(*record, PageKey::TEXT).contains(QStringLiteral("psweblantern")))
        << stringForKey(*record, PageKey::TEXT).toStdString();
  }
  run = runRobot({option, QStringLiteral("-index")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  SimpleVesmor v;
  v.setLoadDirectory(base.path() + QStringLiteral("/Index"));
  v.loadBrainInBackground();
  v.waitForLoad();
  ASSERT_TRUE(v.root());
  v.lock();
  const auto found =
      v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(QStringLiteral("psweblantern")), 511, false, 3, nullptr);
  QStringList urls;
  for (Neuron* n : found.value_or(search::RecordSet{}))
    if (VesmorNeuron* rec = asRecord(n)) urls.append(rec->stringURL());
  v.unlock();
  EXPECT_EQ(urls, QStringList{url});
}

// Converting the stored documents again ("-text"): a PDF whose reader
// fails names itself on standard error with the reason, as a crawl's failed
// file does, and its record keeps what it held; a sound PDF beside it gets
// its text.
TEST(WebCrawl, TheTextCommandNamesAPDFItCannotRead) {
  CrawlServer server;
  ASSERT_GT(server.port(), 0);
  QTemporaryDir tmp;
  const QString page = tmp.filePath(QStringLiteral("paper.1"));
  testing::writeFile(page, QByteArrayLiteral(".TH PAPER 1\n.SH NAME\npaper \\- a printed page\n.SH DESCRIPTION\n"
                                             "The page holds \\fBpdfweblantern\\fR.\n"));
  QProcess groff;
  groff.setStandardOutputFile(tmp.filePath(QStringLiteral("paper.ps")));
  groff.start(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-Tps"), page});
  ASSERT_TRUE(groff.waitForFinished(60000));
  ASSERT_EQ(groff.exitCode(), 0);
  const QString sound = server.files() + QStringLiteral("/sound.pdf");
  QProcess ps2pdf;
  ps2pdf.start(QStringLiteral("ps2pdf"), {tmp.filePath(QStringLiteral("paper.ps")), sound});
  ASSERT_TRUE(ps2pdf.waitForFinished(60000));
  ASSERT_EQ(ps2pdf.exitCode(), 0) << ps2pdf.readAllStandardError().toStdString();
  // The same document cut after its first 200 bytes.
  QFile whole(sound);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  testing::writeFile(server.files() + QStringLiteral("/damaged.pdf"), whole.read(200));
  testing::writeFile(server.files() + QStringLiteral("/papers.html"),
                     QByteArrayLiteral("<html><body><a href=\"sound.pdf\">sound</a> "
                                       "<a href=\"damaged.pdf\">damaged</a></body></html>"));

  QTemporaryDir base;
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFollowLinksOnHost %2\nLevels 2\nIndexPDF true\n")
                              .arg(base.path(), server.url(QStringLiteral("/files/papers.html")))
                              .toUtf8());
  const QString option = QStringLiteral("-cfg=") + cfg;
  RobotRun run = runRobot({option, QStringLiteral("-query")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
  const QString damagedURL = server.url(QStringLiteral("/files/damaged.pdf"));
  const QString soundURL = server.url(QStringLiteral("/files/sound.pdf"));
  std::optional<QByteArray> before;
  {
    URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
    before = pages.dataForURL(damagedURL);
    ASSERT_TRUE(before && containsDataForKey(*before, PageKey::DATA)) << run.err.toStdString();
  }

  run = runRobot({option, QStringLiteral("-text")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  const QRegularExpression failed(QStringLiteral("^Failed: %1 \\((.+)\\)$")
                                      .arg(QRegularExpression::escape(damagedURL)),
                                  QRegularExpression::MultilineOption);
  const QRegularExpressionMatch line = failed.match(run.err);
  EXPECT_TRUE(line.hasMatch()) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains(soundURL)) << run.err.toStdString();
  URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
  EXPECT_EQ(pages.dataForURL(damagedURL), before);
  const std::optional<QByteArray> converted = pages.dataForURL(soundURL);
  ASSERT_TRUE(converted);
  EXPECT_TRUE(stringForKey(*converted, PageKey::TEXT).contains(QStringLiteral("pdfweblantern")))
      << stringForKey(*converted, PageKey::TEXT).toStdString();
}

// The web addresses the index at folder finds for query, in the order found.
QStringList foundURLs(const QString& folder, const QString& query) {
  SimpleVesmor v;
  v.setLoadDirectory(folder);
  v.loadBrainInBackground();
  v.waitForLoad();
  if (!v.root()) return {QStringLiteral("(no index at %1)").arg(folder)};
  v.lock();
  const auto found = v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(query), 511, false, 3, nullptr);
  QStringList urls;
  for (Neuron* n : found.value_or(search::RecordSet{}))
    if (VesmorNeuron* rec = asRecord(n)) urls.append(rec->stringURL());
  v.unlock();
  return urls;
}

// Feeds whose second item's only body is its full content (an Atom
// <content>, an RSS content:encoded) are found by the words of that content
// after a crawl, and so is an entry with both a summary and its full
// content. Converting the stored pages again ("-text") gives a page
// the date it declares (now for a date ahead of now) and the language of
// its text, as its crawl did, and a feed its language, keeping the keywords, description and author its
// record holds.
TEST(WebCrawl, FeedContentIsIndexedAndTheTextCommandReadsDateAndLanguageAgain) {
  CrawlServer server;
  ASSERT_GT(server.port(), 0);
  QTemporaryDir base;
  // The shipped stop-word lists, with which the robot tells a text's language.
  ASSERT_TRUE(QDir().mkpath(base.path() + QStringLiteral("/Resources")));
  ASSERT_TRUE(QFile::link(QStringLiteral(ORVIX_SOURCE_DIR "/resources/StopWords"),
                          base.path() + QStringLiteral("/Resources/StopWords")));
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFollowLinksOnHost %2\nLevels 2\nIndexFeeds true\n")
                              .arg(base.path(), server.url(QStringLiteral("/feeds.html")))
                              .toUtf8());
  const QString option = QStringLiteral("-cfg=") + cfg;
  RobotRun run = runRobot({option, QStringLiteral("-query"), QStringLiteral("-index")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
  const QString atom = server.url(QStringLiteral("/atom.xml"));
  const QString encoded = server.url(QStringLiteral("/encoded.xml"));
  const QString dated = server.url(QStringLiteral("/dated.html"));
  const QString index = base.path() + QStringLiteral("/Index");
  const struct {
    const char* query;
    const QString& url;
  } words[] = {{"heron", atom}, {"marmoset", atom}, {"armadillo", atom}, {"ibis", encoded}, {"tapir", encoded}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.query);
    EXPECT_EQ(foundURLs(index, QString::fromLatin1(w.query)).join(u' ').toStdString(), w.url.toStdString());
  }

  // What the crawl stored; then the records as another robot might have
  // left them: another date and language, and the feeds with keywords, a
  // description and an author. A date ahead of now is stored as now.
  const QString future = server.url(QStringLiteral("/future.html"));
  const double declared =
      storage::timeIntervalSinceReferenceDate(QDateTime(QDate(2019, 5, 4), QTime(10, 0), Qt::UTC));
  const double old = declared - 86400 * 400;
  const uint32_t english = search::LanguageFilter::ISOCodeForLanguage(QStringLiteral("EN"));
  const uint32_t german = search::LanguageFilter::ISOCodeForLanguage(QStringLiteral("DE"));
  {
    URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
    for (const QString& url : {dated, future, atom, encoded}) {
      SCOPED_TRACE(url.toStdString());
      std::optional<QByteArray> record = pages.dataForURL(url);
      ASSERT_TRUE(record);
      const double date = timeIntervalSinceReferenceDateForKey(*record, PageKey::DATE);
      if (url == dated) {
        EXPECT_EQ(date, declared);
      } else if (url == future) {
        EXPECT_LE(date, testing::nowSince2001());
      }
      ASSERT_EQ(unsignedForKey(*record, PageKey::LANG), english);
      setUnsigned(*record, german, PageKey::LANG);
      if (url == dated || url == future) {
        setTimeIntervalSinceReferenceDate(*record, old, PageKey::DATE);
      } else {
        setString(*record, QStringLiteral("birds, monkeys"), PageKey::KEYS);
        setString(*record, QStringLiteral("a feed of animals"), PageKey::DESC);
        setString(*record, QStringLiteral("A. Keeper"), PageKey::AUTH);
      }
      ASSERT_TRUE(pages.updateData(*record, url));
    }
  }

  run = runRobot({option, QStringLiteral("-text")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
  URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
  const QByteArray page = pages.dataForURL(dated).value_or(QByteArray());
  EXPECT_EQ(timeIntervalSinceReferenceDateForKey(page, PageKey::DATE), declared);
  EXPECT_EQ(unsignedForKey(page, PageKey::LANG), english);
  const QByteArray ahead = pages.dataForURL(future).value_or(QByteArray());
  EXPECT_GT(timeIntervalSinceReferenceDateForKey(ahead, PageKey::DATE), old);
  EXPECT_LE(timeIntervalSinceReferenceDateForKey(ahead, PageKey::DATE), testing::nowSince2001());
  const struct {
    const QString& url;
    const char* contentWord;
  } feeds[] = {{atom, "marmoset"}, {encoded, "tapir"}};
  for (const auto& [url, contentWord] : feeds) {
    SCOPED_TRACE(url.toStdString());
    const QByteArray feed = pages.dataForURL(url).value_or(QByteArray());
    EXPECT_EQ(unsignedForKey(feed, PageKey::LANG), english);
    EXPECT_EQ(stringForKey(feed, PageKey::KEYS).toStdString(), "birds, monkeys");
    EXPECT_EQ(stringForKey(feed, PageKey::DESC).toStdString(), "a feed of animals");
    EXPECT_EQ(stringForKey(feed, PageKey::AUTH).toStdString(), "A. Keeper");
    const QString text = stringForKey(feed, PageKey::TEXT);
    EXPECT_TRUE(text.contains(QLatin1String(contentWord))) << text.toStdString();
  }
}

// Pages whose charset is named nowhere (no charset in the Content-Type, no
// META): the one in Windows-1252 keeps its accented letters, as browsers
// read it, and the one in UTF-8 with a stray byte stays UTF-8; their titles
// and words are as written after the crawl and after the stored pages are
// converted again ("-text").
TEST(WebCrawl, PagesWithoutACharsetKeepTheirLetters) {
  CrawlServer server;
  ASSERT_GT(server.port(), 0);
  QTemporaryDir base;
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFollowLinksOnHost %2\nLevels 2\n")
                              .arg(base.path(), server.url(QStringLiteral("/charsets.html")))
                              .toUtf8());
  const QString option = QStringLiteral("-cfg=") + cfg;
  const QString western = server.url(QStringLiteral("/undeclared-1252.html"));
  const QString stray = server.url(QStringLiteral("/undeclared-utf8.html"));
  const auto titlesAre = [&](const char* when) {
    SCOPED_TRACE(when);
    URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
    EXPECT_EQ(stringForKey(pages.dataForURL(western).value_or(QByteArray()), PageKey::TITL).toStdString(),
              "\u00dc" "berblick");
    EXPECT_EQ(stringForKey(pages.dataForURL(stray).value_or(QByteArray()), PageKey::TITL).toStdString(),
              "\u00dc" "bersicht");
  };
  RobotRun run = runRobot({option, QStringLiteral("-query"), QStringLiteral("-index")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
  titlesAre("after the crawl");
  const QString index = base.path() + QStringLiteral("/Index");
  const struct {
    const char* query;
    const QString& url;
  } words[] = {{"caf\u00e9", western}, {"K\u00f6ln", western},       {"Stra\u00dfe", western},
               {"wendrivalt", western}, {"Gr\u00fc\u00dfe", stray}, {"ploddervink", stray}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.query);
    EXPECT_TRUE(foundURLs(index, QString::fromUtf8(w.query)).contains(w.url));
  }
  run = runRobot({option, QStringLiteral("-text")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
  titlesAre("after -text");
}

// "-apply" reads robots.txt only from the cache; a crawl after it in the
// same run still fetches the robots.txt of the hosts "-apply" looked up and
// keeps to it.
TEST(WebCrawl, ACrawlAfterApplyFetchesRobotsTxt) {
  CrawlServer server;
  ASSERT_GT(server.port(), 0);
  QTemporaryDir base;
  {
    // A stored page of the host, which "-apply" checks against robots.txt
    // (there is no cache file for it).
    URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
    const QString stored = server.url(QStringLiteral("/item1.html"));
    QByteArray record;
    addUnsigned(record, 1, PageKey::TYPE);
    addString(record, stored, PageKey::URL);
    addTimeIntervalSinceReferenceDate(record, testing::nowSince2001(), PageKey::DATE);
    ASSERT_TRUE(pages.addData(record, stored));
  }
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFollowLinksOnHost %2\nLevels 2\nIgnoreRobotsTxt false\n")
                              .arg(base.path(), server.url(QStringLiteral("/apply.html")))
                              .toUtf8());
  const RobotRun run = runRobot({QStringLiteral("-cfg=") + cfg, QStringLiteral("-apply"), QStringLiteral("-query")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
  const QJsonObject counts = server.counts();
  EXPECT_EQ(counts.value(QStringLiteral("/robots.txt")).toInt(), 1);
  EXPECT_EQ(counts.value(QStringLiteral("/apply.html")).toInt(), 1);
  EXPECT_EQ(counts.value(QStringLiteral("/item2.html")).toInt(), 1);
  EXPECT_EQ(counts.value(QStringLiteral("/private/secret.html")).toInt(), 0);
}

// A page fetched with a user name and password in its address hands them on
// to the links of its own host only: a link to another host of the same
// scheme (here the same server at another loopback address) is fetched
// without them.
TEST(WebCrawl, CredentialsOfAPageGoOnlyToItsOwnHost) {
  CrawlServer server;
  ASSERT_GT(server.port(), 0);
  QTemporaryDir base;
  const QString start = QStringLiteral("http://walrus:tusk@127.0.0.1:%1/credentials.html").arg(server.port());
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFollowLinks %2\nLevels 2\nIgnoreRobotsTxt true\n")
                              .arg(base.path(), start)
                              .toUtf8());
  const RobotRun run = runRobot({QStringLiteral("-cfg=") + cfg, QStringLiteral("-query")}, CrawlRun);
  ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
  const QJsonObject asked = server.authorizations();
  const QString here = QStringLiteral("127.0.0.1:%1").arg(server.port());
  const QString other = QStringLiteral("127.0.0.2:%1").arg(server.port());
  const QString basic = QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("walrus:tusk").toBase64());
  const QString shown = QString::fromUtf8(QJsonDocument(asked).toJson(QJsonDocument::Compact));
  const auto at = [&](const QString& hostAndPath) { return asked.value(hostAndPath).toString().toStdString(); };
  EXPECT_EQ(at(here + QStringLiteral("/credentials.html")), basic.toStdString()) << shown.toStdString();
  EXPECT_EQ(at(here + QStringLiteral("/same-host.html")), basic.toStdString()) << shown.toStdString();
  ASSERT_TRUE(asked.contains(other + QStringLiteral("/other-host.html"))) << shown.toStdString();
  EXPECT_EQ(at(other + QStringLiteral("/other-host.html")), "") << shown.toStdString();
}

// A site that tries the crawl's limits, crawled with the default settings:
// an endless chunked body, a gzip body expanding to 256 MiB, a body
// announced as 1 GiB and a server sending one byte a second. Each download
// is given up with a line naming its URL, the crawl ends well within two
// minutes and the robot never holds more than 300 MB.
TEST(WebCrawl, HostileAnswersEndWithinTheLimitsAndAreLogged) {
  CrawlServer server;
  ASSERT_GT(server.port(), 0);
  QTemporaryDir base;
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFollowLinksOnHost %2\nLevels 1\n")
                              .arg(base.path(), server.url(QStringLiteral("/hostile.html")))
                              .toUtf8());
  const RobotRun run = runRobot({QStringLiteral("-cfg=") + cfg, QStringLiteral("-query")}, {.timeoutMs = 120000});
  ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "peak RSS in KiB of the robot and its helper";
  const QString log = readAll(base.path() + QStringLiteral("/Logs/orvixbot.log"));
  for (const char* path : {"/chunked", "/bomb", "/oversized"})
    EXPECT_TRUE(log.contains(QStringLiteral("Size: %1 (over 33554432 bytes)").arg(server.url(QString::fromLatin1(path)))))
        << path << "\n" << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Timed out: %1 (The transfer was too slow").arg(server.url(QStringLiteral("/slow")))))
      << log.toStdString();
  URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
  EXPECT_TRUE(pages.existsDataForURL(server.url(QStringLiteral("/hostile.html"))));
  for (const char* path : {"/chunked", "/bomb", "/oversized", "/slow"})
    EXPECT_FALSE(pages.existsDataForURL(server.url(QString::fromLatin1(path)))) << path;
}

TEST(WebCrawl, AManualServedByNginxIsStoredPageByPageOnce) {
  const QString manual = QStringLiteral("/usr/share/doc/python3.11/html");
  ASSERT_TRUE(QFileInfo::exists(manual + QStringLiteral("/index.html"))) << "python3-doc is set up by scripts/setup";
  web::testing::NginxServer nginx(manual);
  ASSERT_TRUE(nginx.isRunning()) << nginx.errorLog().toStdString();
  QTemporaryDir base;
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFollowLinksInDirectory %2\nLevels 30\nMaxThreads 16\n")
                              .arg(base.path(), nginx.url(QStringLiteral("/library/index.html")))
                              .toUtf8());
  const RobotRun run = runRobot({QStringLiteral("-cfg=") + cfg, QStringLiteral("-query")}, {.timeoutMs = 120000});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  const QStringList lines = run.out.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
  int queried = -1;
  for (const QString& l : lines)
    if (l.contains(QStringLiteral("pages queried"))) queried = l.section(u' ', 0, 0).toInt();
  URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
  const QStringList stored = pages.existingURLs();
  // Every page of the library folder, each fetched once: the folder's
  // "index.html" and its "/" are one page.
  const int files = int(QDir(manual + QStringLiteral("/library")).entryList({QStringLiteral("*.html")}).size());
  EXPECT_GE(stored.size(), files - 5);
  EXPECT_EQ(queried, stored.size()) << run.out.toStdString();
  for (const QString& url : stored) EXPECT_TRUE(url.contains(QStringLiteral("/library"))) << url.toStdString();
}

TEST(WebCrawl, TerminatedMidCrawlJoinsItsThreadsAndKeepsTheStorage) {
  CrawlServer server;
  ASSERT_GT(server.port(), 0);
  QTemporaryDir base;
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  // A crawl delay makes the crawl last while the signal arrives.
  testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFollowLinksOnHost %2\nLevels 3\nCrawl-Delay 1\n")
                              .arg(base.path(), server.url(QStringLiteral("/index.html")))
                              .toUtf8());
  QProcess p;
  p.start(Robot, {QStringLiteral("-cfg=") + cfg, QStringLiteral("-query")});
  ASSERT_TRUE(p.waitForStarted(60000));
  QElapsedTimer t;
  t.start();
  while (server.counts().value(QStringLiteral("/noindex.html")).toInt() +
             server.counts().value(QStringLiteral("/nofollow.html")).toInt() + 
             server.counts().value(QStringLiteral("/noarchive.html")).toInt() == 0 &&
         t.elapsed() < 60000)
    QThread::msleep(200);
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 1);
  URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, KeyedKey::URL, 1);
  ASSERT_TRUE(pages.isValid());
  EXPECT_TRUE(pages.existsDataForURL(server.url(QStringLiteral("/index.html"))));
  for (const QString& url : pages.existingURLs()) EXPECT_TRUE(pages.dataForURL(url)) << url.toStdString();
}

// ---- in process ----

TEST(WebCrawlQueue, NewLinksNeverGoBehindTheLastEntry) {
  std::mt19937 random(7);
  bool sawFirst = false, sawLast = false;
  for (int i = 0; i < 2000; ++i) {
    const uint64_t at = WebCrawl::randomQueuePosition(uint32_t(random()), 10);
    EXPECT_LT(at, 10u);
    sawFirst = sawFirst || at == 0;
    sawLast = sawLast || at == 9;
  }
  EXPECT_TRUE(sawFirst && sawLast);
  EXPECT_EQ(WebCrawl::randomQueuePosition(0x7FFFFFFF, 0), 0u);

  // The chunked queue keeps exactly the order of one array with the same
  // insertions and takes.
  LinkQueue<int> q;
  std::vector<int> reference;
  for (int i = 0; i < 20000; ++i) {
    if (i % 3 == 2 && !reference.empty()) {
      ASSERT_EQ(q.takeFirst(), reference.front());
      reference.erase(reference.begin());
      continue;
    }
    const uint64_t at = WebCrawl::randomQueuePosition(uint32_t(random()), reference.size());
    q.insert(at, i);
    reference.insert(reference.begin() + int64_t(at), i);
  }
  std::vector<int> all;
  q.forEach([&](int v) { all.push_back(v); });
  EXPECT_EQ(all, reference);

  // Seeded robots queue the same links in the same order.
  auto order = [](uint32_t seed) {
    testing::RobotFixture f;
    f.bot->web().setRandomSeed(seed);
    QStringList links;
    for (int i = 0; i < 10; ++i) links << QStringLiteral("http://h.example/p%1.html").arg(i);
    f.bot->web().queryLinks(links);
    QStringList out;
    for (const QVariantMap& e : f.bot->web().pagesQueue()) out << e.value(QStringLiteral("Link")).toString();
    return out;
  };
  EXPECT_EQ(order(3), order(3));
  EXPECT_EQ(order(3).size(), 10);
}

TEST(WebCrawlQueue, FollowModes) {
  const URL docs = URL::fromString(QStringLiteral("http://a.example/docs/index.html"));
  const struct {
    uint32_t follow;
    const char* referrer;
    const char* link;
    bool followed;
  } cases[] = {
      {0, "http://a.example/docs/index.html", "http://b.example/x", true},
      {1, "http://a.example/docs/index.html", "http://A.EXAMPLE/blog/", true},
      {1, "http://a.example/docs/index.html", "http://b.example/", false},
      {1, "", "http://b.example/", true},
      {2, "http://a.example/docs/index.html", "http://a.example/docs/api/x.html", true},
      {2, "http://a.example/docs/index.html", "http://a.example/blog/", false},
      {2, "http://a.example/docs/index.html", "http://b.example/docs/api/x.html", false},
      {2, "", "http://b.example/", true},
      {3, "http://a.example/docs/index.html", "http://b.example/", true},
      {3, "http://a.example/docs/index.html", "http://a.example/other.html", false},
      {3, "http://a.example/docs/index.html", "http://aa.example/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.referrer) + " " + c.link);
    EXPECT_EQ(WebCrawl::followsLink(c.follow, URL::fromString(QString::fromLatin1(c.referrer)),
                                    URL::fromString(QString::fromLatin1(c.link))),
              c.followed);
  }
  (void)docs;
}

TEST(WebCrawlPages, RevisitIntervalAndLineSimilarity) {
  const double day = 86400;
  const struct {
    double revisit, oldInterval, elapsed, ratio, expected;
  } cases[] = {
      {0, day, 30 * day, 1.0, 31 * day},         // unchanged: base plus the time since the last check
      {0, 31 * day, 70 * day, 1.0, 90 * day},    // capped at 90 days
      {0, 10 * day, 5 * day, 0.5, 10 * day},     // half the lines changed keeps the base
      {0, 0, 5 * day, 0.5, day},                 // never below a day
      {0, 10 * day, 5 * day, -1, day},           // changed beyond comparison
      {3 * day, day, day, -1, 3 * day},          // the page's own revisit wins
      {0, day, -1, 1.0, 2 * day},                // no last check: the base as elapsed time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected / day);
    EXPECT_DOUBLE_EQ(WebCrawl::revisitInterval(c.revisit, c.oldInterval, c.elapsed, c.ratio), c.expected);
  }
  const QString old = QStringLiteral("alpha line\nbeta line\ngamma line\ndelta line");
  EXPECT_DOUBLE_EQ(WebCrawl::lineSimilarity(old, old), 1.0);
  EXPECT_DOUBLE_EQ(WebCrawl::lineSimilarity(QStringLiteral("alpha line\nbeta line\nxxxxx line\nyyyyy line"), old),
                   19.0 / 59.0);
  EXPECT_DOUBLE_EQ(WebCrawl::lineSimilarity(QStringLiteral("a"), old), 0.0);
  EXPECT_DOUBLE_EQ(WebCrawl::lineSimilarity(QStringLiteral("one line only without breaks"), old), 0.0);
}

TEST(WebCrawlPages, WriteDataMakesTheMissingFolders) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a/b/page.html"));
  EXPECT_TRUE(WebCrawl::writeData(QByteArray("<p>one</p>"), path));
  EXPECT_TRUE(WebCrawl::writeData(QByteArray("<p>two</p>"), path));  // replaces
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("<p>two</p>"));
  // A folder that cannot be made: a file stands in its place.
  EXPECT_FALSE(WebCrawl::writeData(QByteArray("x"), path + QStringLiteral("/below")));
}

TEST(WebCrawlFaults, OfflineEndsTheCrawlAnUnresolvableHostDoesNot) {
  CrawlServer server;
  ASSERT_GT(server.port(), 0);
  {
    testing::RobotFixture f;
    f.bot->setFollowLevels(0);
    f.bot->web().addLinks({QStringLiteral("http://no-such-host.invalid/"), server.url(QStringLiteral("/target3.html"))},
                          0, QStringLiteral("FollowLinks"));
    f.bot->web().queryPages();
    EXPECT_FALSE(f.bot->killed());
    EXPECT_TRUE(f.bot->pageStorage()->existsDataForURL(server.url(QStringLiteral("/target3.html"))));
  }
  {
    testing::RobotFixture f;
    web::setNetworkProbe([] { return false; });
    f.bot->setMaxThreads(1);
    f.bot->web().addLinks({QStringLiteral("http://no-such-host.invalid/")}, 0, QStringLiteral("FollowLinks"));
    f.bot->web().queryPages();
    web::setNetworkProbe({});
    EXPECT_TRUE(f.bot->killed());  // the program then ends with status 1
  }
}

TEST(WebCrawlImages, DecodingProportionsAndSizes) {
  // Sizes and the proportion test of video and webcam stills.
  const struct {
    int w, h;
    bool still;
    int tw, th;
  } cases[] = {
      {640, 360, true, 80, 45}, {728, 90, false, 80, 9}, {400, 150, true, 80, 30},
      {60, 40, true, 60, 40},   {90, 300, false, 24, 80}, {100, 260, true, 30, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w * 10000 + c.h);
    EXPECT_EQ(ui::isAcceptableStillProportion(c.w, c.h), c.still);
    EXPECT_EQ(ui::thumbnailSize(c.w, c.h, 80), QSize(c.tw, c.th));
  }
  // A real icon of the theme decodes; a PNG that claims 100000 × 100000
  // pixels is refused from its header, nothing allocated.
  QDir icons(QStringLiteral("/usr/share/icons/hicolor/16x16/apps"));
  const QStringList names = icons.entryList({QStringLiteral("*.png")});
  if (!names.isEmpty()) {
    QFile f(icons.filePath(names.first()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::optional<QImage> icon = ui::decodeWebImage(f.readAll());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(16, 16));
  }
  QByteArray huge = imagePNG(2, 2);
  // IHDR width and height (big-endian) at offsets 16 and 20, then the
  // chunk's CRC over its type and data (offsets 12 to 29).
  for (int at : {16, 20}) {
    huge[at] = 0;
    huge[at + 1] = char(0x01);
    huge[at + 2] = char(0x86);
    huge[at + 3] = char(0xA0);
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 12; i < 29; ++i) {
    crc ^= uint8_t(huge[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) huge[29 + i] = char(crc >> (24 - 8 * i));
  EXPECT_EQ(ui::webImageSize(huge), QSize(100000, 100000));
  EXPECT_FALSE(ui::decodeWebImage(huge));
  EXPECT_FALSE(ui::decodeWebImage(QByteArray("<html>not an image</html>")));
  const QByteArray jpeg = ui::thumbnailData(QImage(640, 360, QImage::Format_ARGB32), QSize(80, 45), "JPEG", 70);
  ASSERT_FALSE(jpeg.isEmpty());
  EXPECT_EQ(QImage::fromData(jpeg).size(), QSize(80, 45));
}

// ---- scanner plug-ins ----

struct ScannerRobot : testing::RobotFixture {
  ScannerRobot() {
    const QString program = path(QStringLiteral("bin"));
    const QString scanners = path(QStringLiteral("lib/orvixvesmor/Scanners"));
    QDir().mkpath(program);
    QDir().mkpath(scanners);
    for (const auto& [from, name] :
         {std::pair{ORVIX_TEST_VIDEO_SCANNER_PATH, "Video.so"}, std::pair{ORVIX_TEST_GALLERY_SCANNER_PATH, "Gallery.so"},
          std::pair{ORVIX_TEST_MAIL_SCANNER_PATH, "Mail.so"}}) {
      const QString to = scanners + u'/' + QLatin1StringView(name);
      QFile::copy(QString::fromLatin1(from), to);
      chmod(QFile::encodeName(to).constData(), 0755);
    }
    bot.reset();  // one robot at a time on the storage
    bot = std::make_unique<BotVesmor>(program);
    bot->loadScannersNamed(std::nullopt);
  }
};

TEST(WebCrawlScanners, ObjectsThumbnailsSnippetsAndRescans) {
  ScannerRobot f;
  BotVesmor& bot = *f.bot;
  ASSERT_EQ(bot.loadedScannersMask(), (1u << 1) | (1u << 3) | (1u << 12));
  bot.setNumberOfThumbnails(1);
  bot.setMinImages(5);
  const URL url = URL::fromString(QStringLiteral("http://v.invalid/videos.html"));
  const QString page = QStringLiteral(
      "<html><body>"
      "<a href=\"v10.mp4\"><img src=\"t10.jpg\"></a><a href=\"v2.mp4\"><img src=\"t2.jpg\"></a>"
      "<a href=\"v1.mp4\"><img src=\"t1.jpg\"></a>"
      "<a href=\"p1.jpg\">1</a><a href=\"p2.jpg\">2</a><a href=\"p3.jpg\">3</a><a href=\"p4.jpg\">4</a>"
      "<p>Write to <span class=mail>me@v.invalid</span></p></body></html>");
  QHash<QString, QString> thumbs;
  for (const char* n : {"1", "2", "10"})
    thumbs.insert(QStringLiteral("http://v.invalid/v%1.mp4").arg(QLatin1StringView(n)),
                  QStringLiteral("http://v.invalid/t%1.jpg").arg(QLatin1StringView(n)));
  QByteArray record;
  const QString out = bot.web().addScanners(
      page, url, {.referrer = url.absoluteString(), .thumbnails = &thumbs, .record = &record, .strip = true});
  EXPECT_EQ(stringsForKey(record, scannerObjectsKey(1)),
            QStringList({"http://v.invalid/v1.mp4", "http://v.invalid/v2.mp4", "http://v.invalid/v10.mp4"}));
  QList<QUrl> kept;
  addURLsForKey(record, scannerThumbnailsKey(1), &kept);
  EXPECT_EQ(kept.size(), 3);
  EXPECT_FALSE(containsStringForKey(record, scannerObjectsKey(3)));   // 4 pictures, 5 wanted
  EXPECT_FALSE(containsStringForKey(record, scannerObjectsKey(12)));  // every snippet refused
  EXPECT_EQ(unsignedForKey(record, PageKey::SCAN), 1u << 1);
  EXPECT_EQ(out, page);  // nothing cut
  EXPECT_EQ(bot.web().stripSnippets(page, url), page);
  // One thumbnail of the slot is queued: the first in page order.
  bot.web().queryThumbnails();
  EXPECT_EQ(bot.web().nIconsDone(), 1);

  // A re-scan against the former mask logs what appeared and disappeared.
  bot.enableLogNamed(QStringLiteral("scan.log"));
  const QString logPath = bot.baseDirectory() + QStringLiteral("/Logs/orvixbot.log");
  bot.setVerbose(true);
  QByteArray again;
  bot.web().addScanners(QStringLiteral("<p>no videos</p>"), url,
                        {.referrer = url.absoluteString(), .record = &again, .existingMask = (1u << 1) | (1u << 12)});
  bot.web().addScanners(page, url,
                        {.referrer = url.absoluteString(), .thumbnails = &thumbs, .record = &again, .existingMask = 0});
  const QString log = readAll(logPath);
  EXPECT_TRUE(log.contains(QStringLiteral("-Video: http://v.invalid/videos.html"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("-Email: http://v.invalid/videos.html")));
  EXPECT_TRUE(log.contains(QStringLiteral("+Video: http://v.invalid/videos.html")));
}

}  // namespace
}  // namespace orvix::robot

namespace orvix::robot {
namespace {

TEST(WebCrawlScanners, ScanCommandFindsObjectsLinksAndIconOfStoredPagesAgain) {
  ScannerRobot f;
  BotVesmor& bot = *f.bot;
  bot.setNumberOfProcessors(1);
  const QString url = QStringLiteral("http://v.invalid/page.html");
  QByteArray r;
  addString(r, url, PageKey::URL);
  addUnsigned(r, 1, PageKey::TYPE);
  addData(r,
          QByteArray("<html><head><title>Clips &amp; more</title><link rel=icon href=/fav.png></head><body>"
                     "<a href=\"v1.mp4\"><img src=\"t1.jpg\"></a> <a href=\"/other.html\">Other page</a>"
                     " otter words</body></html>"),
          PageKey::DATA);
  prepareDataForStorage(r);
  ASSERT_TRUE(bot.pageStorage()->addData(r, url));
  EXPECT_EQ(bot.commands().scanAndConvertPagesOfStorage(true), 1u);
  const std::optional<QByteArray> scanned = bot.pageStorage()->dataForURL(url);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(stringsForKey(*scanned, scannerObjectsKey(1)), QStringList{"http://v.invalid/v1.mp4"});
  EXPECT_EQ(unsignedForKey(*scanned, PageKey::SCAN), 1u << 1);
  EXPECT_EQ(stringsForKey(*scanned, PageKey::LINK), QStringList{"v.invalid/other.html#Other page"});
  QList<QUrl> icons;
  addURLsForKey(*scanned, PageKey::ICON, &icons);
  EXPECT_EQ(icons.value(0).toString(), QStringLiteral("http://v.invalid/fav.png"));
  EXPECT_EQ(stringForKey(*scanned, PageKey::TITL), QStringLiteral("Clips & more"));  // converted again
  EXPECT_TRUE(stringForKey(*scanned, PageKey::TEXT).contains(QStringLiteral("otter words")));
}

}  // namespace
}  // namespace orvix::robot
