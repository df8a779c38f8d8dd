// Web search engines: the five providers with their query URLs, the
// provider of a URL, a 12-hour rest for a provider that refuses requests,
// and the test whether a URL is a search-engine page (which a crawl must not
// index as content).
//
//   searchEngineURLForProvider(kBing, u"a%20b", u"h.org")
//       → https://www.bing.com/search?q=a%20b+h.org&qs=n&filt=all&sp=-1&lq=0&pq=a%20b+h.org
//   searchEngineURLsWithScope(0, u"term", {}, 40).size() == 4
//
// The rest table is process-wide and safe for any number of threads.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

#include "web/urls/url.h"

namespace orvix::web {

enum SearchEngineProvider : uint64_t {
  kNoSearchEngine = 0,
  kGoogle = 1,
  kBraveSearch = 2,
  kBing = 3,
  kEcosia = 4,
  kYahoo = 5,
};

inline constexpr double kSearchEngineRestSeconds = 43200.0;

// The provider of the URL's host (exact-case comparisons); 0 for none.
uint64_t searchEngineProvider(const URL& url);
// One query URL (the term already escaped for a URL); nil for provider 0 or
// 1, an empty term or a resting provider.
URL searchEngineURLForProvider(uint64_t provider, const QString& term, const QString& site);
// The result-page URLs of one search over Bing, Brave, Yahoo and Ecosia,
// each asked for maxResults / 4 results; empty (nil) for a maximum below 4 or
// a blank term. scope is not used.
QList<URL> searchEngineURLsWithScope(uint64_t scope, const QString& term, const QString& site, uint64_t maxResults);

// Rest periods. A provider rests for 12 hours after it was locked.
bool isSearchEngineProviderLocked(uint64_t provider);
bool isSearchEngineProviderLocked(const URL& url);
void lockSearchEngineProvider(const URL& url);
void unlockSearchEngineProvider(const URL& url);
// The same with an explicit time (seconds since 2001-01-01 UTC), for callers
// that keep their own clock.
bool isSearchEngineProviderLocked(uint64_t provider, double now);
void lockSearchEngineProvider(uint64_t provider, double now);

// YES for search-engine result and home pages.
bool isSearchEngine(const URL& url);

}  // namespace orvix::web
