/*
 * Runs RelatedLookups against two local web servers, so a query goes the whole way from search
 * address to page download, link scoring, report and cache. Hooks choose each provider's address,
 * tell the provider from an address, fix the clock and drop the crawl delay. Reports land in the
 * fixture's receiver, and a test has to pump the event loop through its wait before it reads them.
 * The servers and their pages are shared by the suite, while a fixture test gets a fresh receiver
 * and builds its own lookups.
 */
#include "app/results/related_lookups.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <string>

#include "app/results/sibling_database.h"
#include "platform/log.h"
#include "web/transport/http_request.h"
#include "web/urls/search_engines.h"
#include "web/urls/url_construction.h"
#include "web/testing/web_test_server.h"

namespace orvix::app {
namespace {

// Records the reports; waits for them on the main thread.
struct Receiver : IRelatedLookupsReceiver {
  void willQueryTerm(const QString& term) override { will << term; }
  void didQueryTerm(const QList<QVariantMap>& r, const QString& term) override {
    done << term;
    results[term] = r;
  }
  void failedQueryTerm(const QString& term) override { failed << term; }
  void willQueryRelated(const QVariantMap& p) override { will << p.value(u"referrer"_qs).toString(); }
  void failedQueryRelated(const QVariantMap& p) override { failed << p.value(u"referrer"_qs).toString(); }
  void failedLookupOfContentsInPellagon(const QString& a) override { failed << a; }
  // Until `term` was reported either way.
  bool waitFor(const QString& term) {
    // Reads the lists without a lock, so the reports have to arrive on this thread; the loop below
    // processes events to let them in. After 60 seconds the wait gives up and the caller's
    // assertion fails.
    QDeadlineTimer deadline(60000);
    while (!done.contains(term) && !failed.contains(term) && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    return done.contains(term) || failed.contains(term);
  }
  // Kept in order of arrival with duplicates, so comparing with a one-element list also proves
  // that nothing was reported twice.
  QStringList will, done, failed;
  QHash<QString, QList<QVariantMap>> results;
};

// Addresses and texts go in unescaped, so callers pass strings that are valid HTML as they stand.
// The order of the list matters: a link's position on the page enters its score.
QByteArray page(std::initializer_list<std::pair<const char*, const char*>> links) {
  QByteArray html = "<html><body>";
  for (const auto& [href, text] : links) html += QByteArray("<p><a href=\"") + href + "\">" + text + "</a></p>\n";
  return html + "</body></html>";
}

class LookupsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pages_ = new QTemporaryDir;
    auto write = [](const char* name, const QByteArray& body) {
      QFile f(pages_->filePath(QString::fromLatin1(name)));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(body);
    };
    // The last three links are special cases: a file type that is skipped, an address relative to
    // the server, and one that engine3.html repeats. Both pages together hold seven links, which
    // leave five results: 7 - 1 skipped - 1 duplicate.
    write("engine2.html", page({{"http://pages.example/ferries", "Ferries"},
                                {"http://pages.example/harbour", "Harbour tours"},
                                {"http://pages.example/manual.wpd", "River boat manual"},
                                {"/rel/river", "River boat trips"},
                                {"http://pages.example/shared", "Shared page"}}));
    write("engine3.html", page({{"http://pages.example/shared", "Shared page"},
                                {"http://pages.example/lakes", "Lakes"}}));
    write("empty.html", "<html><body>no links here</body></html>");
    nginx_ = new web::testing::NginxServer(pages_->path());
    scripted_ = new web::testing::ScriptedServer;
  }
  static void TearDownTestSuite() {
    // The servers go before the folder, because nginx serves its pages from there.
    delete nginx_;
    delete scripted_;
    delete pages_;
  }
  void SetUp() override {
    ASSERT_TRUE(nginx_->isRunning());
    ASSERT_TRUE(scripted_->isRunning());
  }

  // Providers 2 and 3 answer result pages, provider 4 "429 Too Many
  // Requests"; `pagesOf` names the page per provider.
  WebQueryHooks hooks(std::function<QString(uint64_t)> pagesOf, double now) {
    WebQueryHooks h;
    h.searchURL = [pagesOf](uint64_t provider, const QString& term) -> web::URL {
      const QString path = pagesOf(provider);
      // An empty address means that this provider isn't asked, which is how a test picks its
      // providers.
      if (path.isEmpty()) return {};
      // Asked by the name localhost, because the log line about a refusal names the host: "Blocked
      // by Localhost."
      if (path.startsWith(u"/status"_qs)) return web::URL::fromString(scripted_->url(path, u"localhost"_qs));
      return web::URL::fromString(nginx_->url(path) + u"?q="_qs + term);
    };
    // Goes by substrings of the address, so a test that makes up other addresses needs its own
    // version of this hook. 0 stands for no known provider.
    h.providerOf = [](const web::URL& url) -> uint64_t {
      const QString s = url.absoluteString();
      if (s.contains(u"engine2"_qs)) return 2;
      if (s.contains(u"engine3"_qs)) return 3;
      if (s.contains(u"/status"_qs)) return 4;
      return 0;
    };
    // A clock that stands still makes the end of a provider's rest exact to the second.
    h.now = [now] { return now; };
    h.crawlDelay = [](const web::URL&) {};
    return h;
  }
  static QString engines(uint64_t provider) {
    if (provider == 2) return u"/engine2.html"_qs;
    if (provider == 3) return u"/engine3.html"_qs;
    return {};
  }

  static QTemporaryDir* pages_;
  static web::testing::NginxServer* nginx_;
  static web::testing::ScriptedServer* scripted_;
  // Belongs to the fixture, so it outlives the lookups that a test body creates and that report to
  // it.
  Receiver receiver_;
};

QTemporaryDir* LookupsTest::pages_ = nullptr;
web::testing::NginxServer* LookupsTest::nginx_ = nullptr;
web::testing::ScriptedServer* LookupsTest::scripted_ = nullptr;

// The score is the matched letters divided by all letters of the title, plus the position factor,
// capped at 1. For "River boat trips" the first part is (5 + 4) / 14 = 0.643.
TEST(WebResultScores, WordOverlapPlusThePositionFactor) {
  // Matched "river" and "boat" (9 letters), unmatched "trips" (5).
  EXPECT_NEAR(scoreOfWebResult(u"River boat trips"_qs, u"river boat"_qs, 0.0f), 9.0 / 14.0, 1e-9);
  EXPECT_EQ(scoreOfWebResult(u"River boat trips"_qs, u"river boat"_qs, 0.9f * 0.9f), 1.0);  // min(1, 0.643 + 0.81)
  EXPECT_NEAR(scoreOfWebResult(u"Lakes"_qs, u"river boat"_qs, 0.9f * 0.9f), 0.81, 1e-6);
  EXPECT_EQ(scoreOfWebResult(u"Anything"_qs, QString(), 1.0f), 1.0);
  EXPECT_NEAR(scoreOfWebResult(u"boat boat"_qs, u"boat"_qs, 0.0f), 0.5, 1e-9);  // one occurrence matches once
  QList<QVariantMap> list = {{{"Name", "a"}, {"Score", 0.5f}}, {{"Name", "b"}, {"Score", 0.9f}}, {{"Name", "c"}, {"Score", 0.5f}}};
  sortByDescendingScore(list);
  EXPECT_EQ(list[0][u"Name"_qs], u"b"_qs);
  EXPECT_EQ(list[1][u"Name"_qs], u"a"_qs);  // equals keep their order
}

TEST_F(LookupsTest, TermQueriesRunOnceAndAreCached) {
  RelatedLookups lookups(siblingDatabaseClient(), hooks(engines, 1e9));
  EXPECT_FALSE(lookups.queryTerm(u"river boat"_qs, &receiver_));
  EXPECT_FALSE(lookups.queryTerm(u"river boat"_qs, &receiver_));  // pending: nothing new starts
  EXPECT_FALSE(lookups.queryTerm(u"   "_qs, &receiver_));
  EXPECT_EQ(receiver_.will, QStringList{u"river boat"_qs});
  ASSERT_TRUE(receiver_.waitFor(u"river boat"_qs));
  ASSERT_EQ(receiver_.done, QStringList{u"river boat"_qs});

  const QList<QVariantMap> results = receiver_.results[u"river boat"_qs];
  QHash<QString, double> scores;
  for (const QVariantMap& r : results) scores[r[u"URL"_qs].toString()] = r[u"Score"_qs].toDouble();
  // In page order: ferries 1, harbour 0.9, the manual skipped (WordPerfect),
  // the relative link resolved third, the shared page once.
  EXPECT_EQ(results.size(), 5);
  EXPECT_EQ(scores.value(u"http://pages.example/ferries"_qs), 1.0);
  EXPECT_NEAR(scores.value(u"http://pages.example/harbour"_qs), 0.9, 1e-6);
  EXPECT_FALSE(scores.contains(u"http://pages.example/manual.wpd"_qs));
  const QString river = QUrl(nginx_->url(u"/rel/river"_qs)).toString();
  ASSERT_TRUE(scores.contains(river)) << results.size();
  EXPECT_EQ(scores.value(river), 1.0);  // min(1, 9/14 + 0.81)
  EXPECT_TRUE(scores.contains(u"http://pages.example/shared"_qs));
  EXPECT_TRUE(scores.contains(u"http://pages.example/lakes"_qs));
  // Neighbours are compared with >=, since capped scores tie: the ferries and the river trips both
  // have 1.
  for (qsizetype i = 1; i < results.size(); ++i) {
    EXPECT_GE(results[i - 1][u"Score"_qs].toFloat(), results[i][u"Score"_qs].toFloat());
  }
  for (const QVariantMap& r : results) {
    if (r[u"URL"_qs] == river) {
      EXPECT_EQ(r[u"Name"_qs], u"River boat trips"_qs);
    }
  }

  // From now on the cache answers, and no query starts.
  const auto cached = lookups.queryTerm(u"river boat"_qs, &receiver_);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 5);
  EXPECT_EQ(receiver_.will.size(), 1);
}

// Provider 1 is asked with the old browser's agent and the others with the
// desktop browser's. A link is named by its title on the page: a TITLE
// attribute without its "Title:", an image's ALT; a link titled "Full Text"
// has no title and shows its address.
TEST_F(LookupsTest, ProvidersGetTheirAgentsAndLinksTheirTitles) {
  scripted_->setPage(u"agents1"_qs,
                     "<html><body>\n"
                     "<p><a href=\"http://pages.example/ferries\" title=\"Title: Harbour ferries\">"
                     "<img src=\"/i/ferry.png\"></a></p>\n"
                     "<p><a href=\"http://pages.example/boats\"><img src=\"/i/boat.jpg\" alt=\"River boat trips\"></a></p>\n"
                     "<p><a href=\"http://pages.example/paper\">Full Text</a></p>\n"
                     "</body></html>");
  scripted_->setPage(u"agents2"_qs, page({{"http://pages.example/lakes", "Lakes"}}));
  WebQueryHooks h = hooks(engines, 1e9);
  h.searchURL = [](uint64_t provider, const QString& term) -> web::URL {
    if (provider > 2) return {};
    return web::URL::fromString(scripted_->url(u"/page?name=agents%1&q="_qs.arg(provider) + term));
  };
  // Replaced along with searchURL, because the default looks for the engine pages and would answer
  // 0 for these addresses.
  h.providerOf = [](const web::URL& url) -> uint64_t {
    const QString s = url.absoluteString();
    return s.contains(u"name=agents1"_qs) ? 1 : s.contains(u"name=agents2"_qs) ? 2 : 0;
  };
  RelatedLookups lookups(siblingDatabaseClient(), h);
  lookups.queryTerm(u"river boat"_qs, &receiver_);
  ASSERT_TRUE(receiver_.waitFor(u"river boat"_qs));
  ASSERT_EQ(receiver_.done, QStringList{u"river boat"_qs});

  const QJsonObject counts = scripted_->counts();
  const QByteArray seen = QJsonDocument(counts).toJson(QJsonDocument::Compact);
  // The key joins the page name and the full agent string, so a wrong agent gives 0 and a repeated
  // download more than 1.
  EXPECT_EQ(counts.value(u"agent:agents1:"_qs + web::GoogleUserAgent()).toInt(), 1) << seen.constData();
  EXPECT_EQ(counts.value(u"agent:agents2:"_qs + web::WebKitUserAgent()).toInt(), 1) << seen.constData();

  std::map<std::string, std::string> names;  // URL -> name
  for (const QVariantMap& r : receiver_.results[u"river boat"_qs])
    names[r[u"URL"_qs].toString().toStdString()] = r[u"Name"_qs].toString().toStdString();
  // A map compares the names whatever order the results come in.
  const std::map<std::string, std::string> expected = {
      {"http://pages.example/ferries", "Harbour ferries"},
      {"http://pages.example/boats", "River boat trips"},
      {"http://pages.example/paper", web::displayString(web::URL::fromString(u"http://pages.example/paper"_qs)).toStdString()},
      {"http://pages.example/lakes", "Lakes"}};
  EXPECT_EQ(names, expected);
}

// Provider 2 alone is asked, and its page has no links. This is reported as a failure, yet it is
// remembered like a result, so the term isn't searched again.
TEST_F(LookupsTest, AnEmptyAnswerIsCachedToo) {
  RelatedLookups lookups(siblingDatabaseClient(), hooks([](uint64_t p) { return p == 2 ? u"/empty.html"_qs : QString(); }, 1e9));
  EXPECT_FALSE(lookups.queryTerm(u"nothing"_qs, &receiver_));
  ASSERT_TRUE(receiver_.waitFor(u"nothing"_qs));
  EXPECT_EQ(receiver_.failed, QStringList{u"nothing"_qs});
  const auto cached = lookups.queryTerm(u"nothing"_qs, &receiver_);
  // An engaged optional with an empty list means that the term is known to have no results; an
  // empty optional would mean that it isn't in the cache.
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->isEmpty());
}

TEST_F(LookupsTest, ARefusingProviderRestsTwelveHours) {
  const double now = 2e9;
  QByteArray log;
  const LogSink old = setLogSink([&](const QByteArray& line) { log += line; });
  RelatedLookups lookups(siblingDatabaseClient(),
                         hooks([](uint64_t p) { return p == 4 ? u"/status?code=429"_qs : engines(p); }, now));
  lookups.queryTerm(u"ferries"_qs, &receiver_);
  ASSERT_TRUE(receiver_.waitFor(u"ferries"_qs));
  lookups.queryTerm(u"lakes"_qs, &receiver_);  // the resting provider is skipped
  ASSERT_TRUE(receiver_.waitFor(u"lakes"_qs));
  setLogSink(old);
  EXPECT_EQ(log.count("INFO: Blocked by Localhost.\n"), 1) << log.constData();
  // Twelve hours are 43200 seconds; the checks stay one second to either side, so the exact limit
  // isn't tested.
  EXPECT_TRUE(web::isSearchEngineProviderLocked(4, now + 43199));
  EXPECT_FALSE(web::isSearchEngineProviderLocked(4, now + 43201));
  EXPECT_EQ(receiver_.done, (QStringList{u"ferries"_qs, u"lakes"_qs}));  // the other providers still answered
}

TEST_F(LookupsTest, ANewQueryStopsTheFirstWithoutMakingTheCallerWait) {
  // The first semaphore tells the test that the query has reached its delay, the second holds it
  // there. Both are declared before the lookups, so they still exist while its hook can use them.
  QSemaphore waiting, release;
  std::atomic<bool> first{true};
  WebQueryHooks h = hooks(engines, 1e9);
  h.crawlDelay = [&](const web::URL&) {
    // exchange() hands true to just one caller, so later delays pass straight through; a second
    // one to block would wait for ever, as there is a single release.
    if (first.exchange(false)) {
      waiting.release();
      release.acquire();  // the first query sits in its crawl delay
    }
  };
  RelatedLookups lookups(siblingDatabaseClient(), h);
  lookups.queryTerm(u"first"_qs, &receiver_);
  // Without this wait the second query could start before the first is in its delay, and nothing
  // would be tested.
  ASSERT_TRUE(waiting.tryAcquire(1, 60000));
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(lookups.queryTerm(u"second"_qs, &receiver_));
  EXPECT_LT(timer.elapsed(), 500);  // never waits for the first query
  // Has to come before the waits below: the first query can't report until it is let go.
  release.release();
  ASSERT_TRUE(receiver_.waitFor(u"first"_qs));
  ASSERT_TRUE(receiver_.waitFor(u"second"_qs));
  EXPECT_EQ(receiver_.failed, QStringList{u"first"_qs});  // stopped before its download
  EXPECT_EQ(receiver_.done, QStringList{u"second"_qs});
}

TEST_F(LookupsTest, RelatedPagesWithoutASourceFailAtOnce) {
  RelatedLookups lookups(siblingDatabaseClient(), hooks(engines, 1e9));
  // An empty referrer is ignored without a report; the next call has an address but no source, and
  // that failure is reported.
  EXPECT_FALSE(lookups.queryReferrer(QString(), {}, {}, &receiver_));
  EXPECT_FALSE(lookups.queryReferrer(u"https://h.org/page"_qs, {}, {}, &receiver_));
  ASSERT_TRUE(receiver_.waitFor(u"https://h.org/page"_qs));
  EXPECT_EQ(receiver_.failed, QStringList{u"https://h.org/page"_qs});
  const auto cached = lookups.queryReferrer(u"https://h.org/page"_qs, {}, {}, &receiver_);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->isEmpty());
}

TEST_F(LookupsTest, SiblingLookupsFailAtOnceWithoutTheSibling) {
  RelatedLookups lookups(siblingDatabaseClient(), hooks(engines, 1e9));
  EXPECT_FALSE(siblingDatabaseClient().isAvailable());
  QElapsedTimer timer;
  timer.start();
  // The direct lookup answers with an empty map, while the term lookup below reports its failure
  // through the receiver.
  EXPECT_TRUE(lookups.PellagonRecordWithPath(u"/a/b.txt"_qs).isEmpty());
  EXPECT_LT(timer.elapsed(), 100);
  lookups.lookupTermInPellagon(u"term"_qs, &receiver_);
  ASSERT_TRUE(receiver_.waitFor(u"term"_qs));
  EXPECT_EQ(receiver_.failed, QStringList{u"term"_qs});
}

}  // namespace
}  // namespace orvix::app
