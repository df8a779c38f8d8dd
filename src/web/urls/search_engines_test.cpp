/*
 * Exercises the search-engine functions with GoogleTest: building query URLs, recognising a
 * provider by its host, resting a provider, and telling search pages from content pages. The tests
 * feed in fixed inputs and compare the results with literal URLs, hosts or flags, using parse()
 * and hostsOf() to keep the expectations short. They share the process-wide rest table, and a
 * provider left locked there would yield nil URLs in the URL-building tests. The rest test
 * therefore releases Bing before it ends and leaves Ecosia's stamp expired.
 */
#include "web/urls/search_engines.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <thread>
#include <vector>

#include "web/urls/query_scanners.h"

namespace orvix::web {
namespace {

URL parse(const char* s) { return URL::fromString(QString::fromUtf8(s)); }

// Keeps the order of the list, so a comparison checks the order of the providers as well as their
// presence.
QStringList hostsOf(const QList<URL>& urls) {
  QStringList out;
  for (const URL& u : urls) out << u.host();
  return out;
}

TEST(SearchEngines, QueryURLsOverFourProviders) {
  // The maximum is split by integer division: 3 / 4 is 0 results for each provider, so no URL is
  // built.
  EXPECT_TRUE(searchEngineURLsWithScope(0, QStringLiteral("term"), QString(), 3).isEmpty());
  EXPECT_TRUE(searchEngineURLsWithScope(0, QStringLiteral("  "), QString(), 40).isEmpty());
  // 40 / 4 asks each provider for 10 results, which fit on one page, hence one URL per host.
  const QList<URL> ten = searchEngineURLsWithScope(0, QStringLiteral("term"), QString(), 40);
  EXPECT_EQ(hostsOf(ten),
            QStringList({"www.bing.com", "search.brave.com", "search.yahoo.com", "www.ecosia.org"}));

  // 100 / 4 asks for 25 results each. Bing, Yahoo and Ecosia need three pages for that, while
  // Brave, whose offset moves by 20, needs two.
  const QList<URL> many = searchEngineURLsWithScope(0, QStringLiteral("a b"), QStringLiteral(" "), 100);
  ASSERT_EQ(many.size(), 3 + 2 + 3 + 3);
  // Collects the paging parameter of each URL in list order, so that a single comparison covers
  // page counts, start values and provider order.
  QStringList paging;
  for (const URL& u : many) {
    const QString q = u.query();
    for (const char* name : {"first", "offset", "b", "p"}) {
      const QString value = queryParamNamed(q, QString::fromLatin1(name), 0);
      // Yahoo carries the search term in "p", the name Ecosia uses for its page number, so that
      // pair is left out of the paging list.
      if (!value.isNull() && !(u.host() == "search.yahoo.com" && QLatin1String(name) == "p")) {
        paging << QString::fromLatin1(name) + u'=' + value;
      }
    }
    // The first pages of Bing and Ecosia have no paging parameter. A marker stands in for them, as
    // they would otherwise be missing from the list unnoticed.
    if (u.host() == "www.bing.com" && !q.contains("first=")) paging << "bing1";
    if (u.host() == "www.ecosia.org" && !q.contains("&p=")) paging << "ecosia1";
  }
  // The parameters count differently: Bing's "first" and Yahoo's "b" are result numbers starting
  // at 1, Brave's "offset" starts at 0, and Ecosia's second page is "p=1".
  EXPECT_EQ(paging, QStringList({"bing1", "first=11", "first=21", "offset=0", "offset=20", "b=1", "b=11", "b=21",
                                 "ecosia1", "p=1", "p=2"}));
  // The term is formatted for a URL; a white-space site is ignored.
  EXPECT_EQ(many[0].absoluteString(),
            "https://www.bing.com/search?q=a+b&qs=n&filt=all&sp=-1&lq=0&pq=a+b");
  // A maximum of 4 is the smallest that works: one result, and so one page, per provider. Bing
  // gets the site as a plain extra word, Brave as an escaped "site:" operator.
  const QList<URL> site = searchEngineURLsWithScope(0, QStringLiteral("x"), QStringLiteral("h.org"), 4);
  EXPECT_EQ(site[0].query().left(12), "q=x+h.org&qs");
  EXPECT_EQ(site[1].query().left(20), "q=x+site%3Ah.org&off");
}

TEST(SearchEngines, SingleQueryURLs) {
  // Google is recognised as a provider of a URL but has no query URL, so it behaves like provider
  // 0 here.
  EXPECT_TRUE(searchEngineURLForProvider(kGoogle, QStringLiteral("x"), QString()).isNull());
  EXPECT_TRUE(searchEngineURLForProvider(kNoSearchEngine, QStringLiteral("x"), QString()).isNull());
  EXPECT_TRUE(searchEngineURLForProvider(kBing, QString(), QString()).isNull());
  EXPECT_EQ(searchEngineURLForProvider(kBing, QStringLiteral("x"), QStringLiteral("h.org")).absoluteString(),
            "https://www.bing.com/search?q=x+h.org&qs=n&filt=all&sp=-1&lq=0&pq=x+h.org");
  EXPECT_EQ(searchEngineURLForProvider(kYahoo, QStringLiteral("x"), QStringLiteral("h.org")).absoluteString(),
            "https://search.yahoo.com/search?p=x+site:h.org&fr=sfp&fr2=p%3As%2Cv%3Asfp%2Cm%3Asb-top&iscqry=&b=1");
  EXPECT_EQ(searchEngineURLForProvider(kBraveSearch, QStringLiteral("x"), QString()).absoluteString(),
            "https://search.brave.com/search?q=x&offset=0&spellcheck=0");
  EXPECT_EQ(searchEngineURLForProvider(kEcosia, QStringLiteral("x"), QString()).absoluteString(),
            "https://www.ecosia.org/search?method=index&q=x");
}

TEST(SearchEngines, ProvidersAndRest) {
  EXPECT_EQ(searchEngineProvider(parse("https://www.bing.com/search")), kBing);
  EXPECT_EQ(searchEngineProvider(parse("https://WWW.BING.COM/search")), kNoSearchEngine);  // exact case
  EXPECT_EQ(searchEngineProvider(parse("https://search.brave.com/")), kBraveSearch);
  EXPECT_EQ(searchEngineProvider(parse("https://www.google.de/")), kGoogle);
  EXPECT_EQ(searchEngineProvider(parse("https://news.google.com/")), kNoSearchEngine);
  EXPECT_EQ(searchEngineProvider(parse("https://de.search.yahoo.com/")), kYahoo);
  EXPECT_EQ(searchEngineProvider(parse("mailto:a@b.c")), kNoSearchEngine);

  // A fixed clock makes the boundary exact: a rest of 43199 seconds is still running, one of 43200
  // seconds is over.
  const double now = 900000000.0;
  lockSearchEngineProvider(kEcosia, now - 43199);
  EXPECT_TRUE(isSearchEngineProviderLocked(kEcosia, now));
  // Locking again replaces the stamp even with an earlier time. Were the later stamp kept, the
  // next check would still report a rest.
  lockSearchEngineProvider(kEcosia, now - 43200);
  EXPECT_FALSE(isSearchEngineProviderLocked(kEcosia, now));
  // The query cleared the stamp: even an earlier clock no longer sees a rest.
  EXPECT_FALSE(isSearchEngineProviderLocked(kEcosia, now - 43200));
  // A number outside the enumeration has to be answered as not resting.
  EXPECT_FALSE(isSearchEngineProviderLocked(7, now));

  const URL bing = parse("https://www.bing.com/search");
  // The overloads without a time use the real clock, and the lock made through a URL must be seen
  // by the provider number and by the URL builder too.
  lockSearchEngineProvider(bing);
  EXPECT_TRUE(isSearchEngineProviderLocked(bing));
  EXPECT_TRUE(searchEngineURLForProvider(kBing, QStringLiteral("x"), QString()).isNull());
  unlockSearchEngineProvider(bing);
  EXPECT_FALSE(isSearchEngineProviderLocked(kBing));

  // Many threads locking, unlocking and asking at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The offset t shifts the lock and unlock steps between threads so that they overlap. Results
    // are discarded inside the loop because the interleaving is not predictable.
    threads.emplace_back([t, &bing] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 3 == 0) lockSearchEngineProvider(bing);
        if ((i + t) % 5 == 0) unlockSearchEngineProvider(bing);
        (void)isSearchEngineProviderLocked(kBing);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Only after the join is the state determined: this unlock is then the last write, whatever
  // order the threads ran in.
  unlockSearchEngineProvider(bing);
  EXPECT_FALSE(isSearchEngineProviderLocked(kBing));
}

TEST(SearchEngines, SearchEnginePages) {
  // Many pairs share a host and differ in the path: a portal's home page counts as a search-engine
  // page, while a story or product page on it does not.
  struct Case {
    const char* url;
    bool engine;
  } cases[] = {
      {"https://www.tumblr.com/", true},
      {"https://www.tumblr.com/blog/x", false},
      {"https://www.amazon.de/s/ref=x?k=a", true},
      {"https://www.amazon.de/dp/123", false},
      {"https://www.google.com/search?q=x", true},
      {"https://code.google.com/p/x", false},
      {"https://groups.google.com/group/x", false},
      {"https://groups.google.com/", true},
      {"https://duckduckgo.com/?q=x", true},
      {"https://ask.com/", true},
      {"https://info.com/", true},
      {"https://someone.blogspot.com/", false},
      {"https://news.yahoo.com/s/ap/x", false},
      {"https://news.yahoo.com/", true},
      {"https://finance.yahoo.com/", true},
      {"https://finance.yahoo.com/quote/X", false},
      {"https://www.yahoo.co.jp/", true},
      {"https://hackerone.com/brave", true},
      {"https://twitter.com/ecosia", true},
      {"https://example.org/", false},
      {"mailto:a@b.c", false},
  };
  // EXPECT_EQ carries on after a failure, and the streamed URL tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(isSearchEngine(parse(c.url)), c.engine) << c.url;
}

// A portal's host fragment names whole labels of the host: it begins the
// host or follows a dot, so hosts that merely end in a portal's name are no
// portals; the fragments with a "/" match a host and the start of its path.
TEST(SearchEngines, PortalFragmentsMatchWholeHostLabels) {
  struct Case {
    const char* url;
    bool engine;
  } cases[] = {
      {"https://www.research.com/", false},     // "search.com" inside a label
      {"https://www.jobsearch.com/jobs", false},
      {"https://www.marianna.it/", false},      // "arianna."
      {"https://www.combing.net/", false},      // "bing."
      {"https://ebing.example.org/", false},
      {"https://www.bing.com/search?q=x", true},
      {"https://bing.com/", true},
      {"https://www.search.com/", true},
      {"https://search.com/web?q=x", true},
      {"https://www.arianna.it/", true},
      {"https://arianna.libero.it/", true},
      {"https://WWW.Research.COM/", false},     // letter case changes nothing
      {"https://WWW.BING.COM/", true},
      {"https://search.brave.com/search?q=x", true},
      {"https://www.ecosia.org/search?q=x", true},
      {"https://web.archive.org/web/2020/x", true},
      // The fragments with a path: host and path together.
      {"https://archive.org/wayback/available", true},
      {"https://archive.org/details/x", false},
      {"https://go.mail.ru/search?q=x", true},   // after a dot
      {"https://mail.ru/search?q=x", true},
      {"https://www.mail.ru/search", true},
      {"https://hotmail.ru/search", false},
      {"https://web.de/search?q=x", true},
      {"https://myweb.de/search", false},
      {"https://www.t-online.de/suche/?q=x", true},
      {"https://www.t-online.de/nachrichten/", false},
      {"https://example.org/web.de/search", false},  // in the path only
      {"https://example.org/?q=bing.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSearchEngine(parse(c.url)), c.engine) << c.url;
}

}  // namespace
}  // namespace orvix::web
