/*
 * Builds query URLs for four search services, recognises search pages by their address, and keeps
 * a provider at rest for a while after it was locked. searchEngineProvider maps a host to a
 * provider number, which selects both the URL pattern in queryURL and the slot in gRestTable. The
 * rest stamps are the shared mutable state; they are atomics, so threads may lock, unlock and ask
 * at the same time. isSearchEngine works from its own, broader rules and does not look at the
 * stamps.
 */
#include "web/urls/search_engines.h"

#include <QDateTime>
#include <atomic>

#include "text/character_classes.h"
#include "text/character_tables.h"
#include "text/substring_search.h"
#include "web/urls/folded_search.h"
#include "web/urls/host_lists.h"
#include "web/urls/substring_set.h"
#include "web/urls/url_string_parts.h"

namespace orvix::web {

namespace {

constexpr auto CI = Qt::CaseInsensitive;

// Hosts of the query endpoints and of the providers' domains.
const QString kBraveHost = QStringLiteral("search.brave.com");
const QString kBingHost = QStringLiteral("www.bing.com");
const QString kEcosiaHost = QStringLiteral("www.ecosia.org");
const QString kYahooHost = QStringLiteral("search.yahoo.com");

// One time stamp per provider 0 to 5 (0 = not resting).
std::atomic<double> gRestTable[6];

// Wall-clock seconds since the start of 2001 in UTC, in steps of a millisecond. Stamps stored
// through the URL overload are on this scale, so a now passed in by hand must be on it too.
double secondsSinceReferenceDate() {
  static const qint64 reference = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
  return double(QDateTime::currentMSecsSinceEpoch() - reference) / 1000.0;
}

bool contains(const QString& s, const char* what, Qt::CaseSensitivity cs = Qt::CaseSensitive) {
  if (cs == Qt::CaseInsensitive) return containsFolded(s, QString::fromLatin1(what));
  return s.contains(QLatin1String(what));
}

bool pathIsRoot(const URL& url) {
  const QString p = url.rawPath();
  return p.isEmpty() || p == QLatin1String("/");
}

// The term is inserted as it stands, so it must already be formatted for a query. What page means
// depends on the provider: callers pass Yahoo a result position counted from 1 and Ecosia a page
// index counted from 0. A provider without a case gives a nil URL.
URL queryURL(uint64_t provider, const QString& term, uint64_t page) {
  // Concatenated, not formatted: the term and the fixed values hold "%".
  const QString number = QString::number(page);
  QString s;
  switch (provider) {
    case kBraveSearch:
      s = QStringLiteral("https://") + kBraveHost + QStringLiteral("/search?q=") + term + QStringLiteral("&offset=") +
          number + QStringLiteral("&spellcheck=0");
      break;
    case kBing:
      s = QStringLiteral("https://") + kBingHost + QStringLiteral("/search?q=") + term +
          QStringLiteral("&qs=n&filt=all&sp=-1&lq=0&pq=") + term;
      // Page 0 leaves the parameter out, which is how callers ask for the first results.
      if (page > 0) s += QStringLiteral("&first=") + number;
      break;
    case kEcosia:
      s = QStringLiteral("https://") + kEcosiaHost + QStringLiteral("/search?method=index&q=") + term;
      if (page > 0) s += QStringLiteral("&p=") + number;
      break;
    case kYahoo:
      s = QStringLiteral("https://") + kYahooHost + QStringLiteral("/search?p=") + term +
          QStringLiteral("&fr=sfp&fr2=p%3As%2Cv%3Asfp%2Cm%3Asb-top&iscqry=&b=") + number;
      break;
    default:
      return URL();
  }
  return URL::fromString(s);
}

// Division rounded up: 25 results at 10 a page give (25 + 9) / 10 = 3. perPage must not be 0.
uint64_t pagesFor(uint64_t results, uint64_t perPage) { return (results + perPage - 1) / perPage; }

// Expects a host that contains "yahoo."; true means the address counts as a search page. Hosts
// that do not end in "yahoo.com" count at once, and the listed service hosts count just at their
// front page. The later rules take out article and document paths, and what remains counts.
bool yahooRules(const QString& host, const URL& url) {
  const QString& abs = url.absoluteString();
  if (host.startsWith(QLatin1String("ap."), CI)) return false;
  if (!host.endsWith(QLatin1String("yahoo.com"), CI)) return true;
  static const char* const kServiceHosts[] = {"uk.news.yahoo.com", "finance.yahoo.com",  "podcasts.yahoo.com",
                                              "widgets.yahoo.com", "uk.finance.yahoo.com", "music.yahoo.com",
                                              "movies.yahoo.com"};
  for (const char* h : kServiceHosts)
    if (host.compare(QLatin1String(h), CI) == 0) return pathIsRoot(url);
  auto is = [&](const char* h) { return host.compare(QLatin1String(h), CI) == 0; };
  if (is("news.yahoo.com")) return !(contains(abs, "news?tmpl=story", CI) || contains(abs, "news.yahoo.com/s/", CI));
  if (is("docs.yahoo.com")) return !contains(abs, "docs.yahoo.com/docs/", CI);
  if (is("tech.yahoo.com")) return !contains(abs, "tech.yahoo.com/hw/", CI);
  if (is("biz.yahoo.com")) {
    // Each path is matched together with the host name, so "/ap/" further along in the address
    // does not trigger it.
    for (const char* p : {"/bw/", "/iw/", "/fool/", "/prnews/", "/ap/", "/rb/", "/fastco/"})
      if (abs.contains(QStringLiteral("biz.yahoo.com") + QLatin1String(p), CI)) return false;
    return true;
  }
  if (is("us.rd.yahoo.com")) {
    return !(contains(abs, "us.rd.yahoo.com/finance/external/", CI) ||
             contains(abs, "us.rd.yahoo.com/finance/news/rss/story/", CI));
  }
  return true;
}

}  // namespace

uint64_t searchEngineProvider(const URL& url) {
  const QString host = url.host();
  if (host.isEmpty()) return kNoSearchEngine;
  if (host.endsWith(QLatin1String(".brave.com"))) return kBraveSearch;
  if (host.contains(QLatin1String("google."))) {
    if (host == QLatin1String("news.google.com") || host == QLatin1String("patents.google.com")) return 0;
    return kGoogle;
  }
  if (host.endsWith(QLatin1String(".bing.com"))) return kBing;
  if (host.endsWith(QLatin1String(".ecosia.org"))) return kEcosia;
  if (host.endsWith(QLatin1String(".yahoo.com"))) return kYahoo;
  return kNoSearchEngine;
}

URL searchEngineURLForProvider(uint64_t provider, const QString& term, const QString& site) {
  // A resting provider gets no URL, so callers must expect nil even for good input.
  if (provider == kNoSearchEngine || term.isEmpty() || isSearchEngineProviderLocked(provider)) return URL();
  QString t = term;
  // With term "a+b" and site "h.org", Bing is asked for "a+b+h.org" and the others for
  // "a+b+site:h.org".
  if (!site.isEmpty()) t += (provider == kBing ? QStringLiteral("+") : QStringLiteral("+site:")) + site;
  switch (provider) {
    case kBraveSearch: return queryURL(kBraveSearch, t, 0);
    case kBing: return queryURL(kBing, t, 0);
    case kEcosia: return queryURL(kEcosia, t, 0);
    // Yahoo's position counts from 1, so its first page is 1 where the others take 0.
    case kYahoo: return queryURL(kYahoo, t, 1);
    default: return URL();
  }
}

QList<URL> searchEngineURLsWithScope(uint64_t, const QString& term, const QString& site, uint64_t maxResults) {
  QList<URL> out;
  if (maxResults < 4 || term.isNull() || text::isWhiteString(term)) return out;
  // The four providers share the budget equally. For maxResults 100, n is 25, which gives three
  // Bing, two Brave, three Yahoo and three Ecosia URLs, in that order.
  const uint64_t n = maxResults / 4;
  const bool withSite = !site.isNull() && !text::isWhiteString(site);
  // The site is joined on before formatting, with a real space, so both parts are formatted
  // together.
  const QString bingTerm = stringByFormattingQueryTerm(withSite ? term + u' ' + site : term, 4);
  const QString otherTerm =
      stringByFormattingQueryTerm(withSite ? term + QStringLiteral(" site:") + site : term, 4);
  if (bingTerm.isNull() || otherTerm.isNull()) return out;
  auto add = [&](const URL& u) {
    if (u) out.append(u);
  };
  // For three pages the values are 0, 11 and 21; the 0 makes queryURL drop "first".
  for (uint64_t i = 0; i < pagesFor(n, 10); ++i) add(queryURL(kBing, bingTerm, i == 0 ? 0 : i * 10 + 1));
  for (uint64_t i = 0; i < pagesFor(n, 20); ++i) add(queryURL(kBraveSearch, otherTerm, i * 20));
  for (uint64_t i = 0; i < pagesFor(n, 10); ++i) add(queryURL(kYahoo, otherTerm, i * 10 + 1));
  for (uint64_t i = 0; i < pagesFor(n, 10); ++i) add(queryURL(kEcosia, otherTerm, i));
  return out;
}

bool isSearchEngineProviderLocked(uint64_t provider, double now) {
  // Slot 0 lets a provider number index the table directly, but it does not report a rest even
  // when a stamp was stored there.
  if (provider < 1 || provider > 5) return false;
  // Relaxed order is enough because no other data is published through the stamp.
  double stamp = gRestTable[provider].load(std::memory_order_relaxed);
  if (stamp == 0) return false;
  // No timer ends a rest; the first question asked once the time is up clears the stamp.
  if (now - stamp >= kSearchEngineRestSeconds) {
    // Clear the stamp unless another thread locked the provider again.
    gRestTable[provider].compare_exchange_strong(stamp, 0.0, std::memory_order_relaxed);
    return false;
  }
  return true;
}

bool isSearchEngineProviderLocked(uint64_t provider) {
  return isSearchEngineProviderLocked(provider, secondsSinceReferenceDate());
}

bool isSearchEngineProviderLocked(const URL& url) { return isSearchEngineProviderLocked(searchEngineProvider(url)); }

void lockSearchEngineProvider(uint64_t provider, double now) {
  // The bound keeps larger numbers from writing past the six slots. Locking again overwrites the
  // stamp and starts the rest anew.
  if (provider <= 5) gRestTable[provider].store(now, std::memory_order_relaxed);
}

void lockSearchEngineProvider(const URL& url) {
  lockSearchEngineProvider(searchEngineProvider(url), secondsSinceReferenceDate());
}

void unlockSearchEngineProvider(const URL& url) {
  const uint64_t provider = searchEngineProvider(url);
  if (provider <= 5) gRestTable[provider].store(0.0, std::memory_order_relaxed);
}

// The first rule that applies decides, so their order matters: blog hosts are ruled out before the
// portal fragments are tried, and the Yahoo and Google branches return a final answer either way.
bool isSearchEngine(const URL& url) {
  const QString host = url.host();
  if (host.isEmpty()) return false;
  const qsizetype h = host.size();
  const QString& abs = url.absoluteString();
  // ".blogspot.com" has 13 characters, so 16 asks for a blog name of at least three.
  if (h >= 16 && host.endsWith(QLatin1String(".blogspot.com"), CI)) return false;
  if ((h == 8 && host.compare(QLatin1String("info.com"), CI) == 0) ||
      (h == 7 && host.compare(QLatin1String("ask.com"), CI) == 0)) {
    return true;
  }
  if (h >= 6) {
    // A portal's fragment names whole host labels: it begins the host or
    // follows a dot. The fragments with a "/" (a portal's search path on a
    // host that is no portal itself) are matched against host and path.
    static const SubstringSet portals(hosts::kSearchPortals);
    // The host length h is passed along with the joined text because the set must know where the
    // host ends and the path begins.
    const QString hostAndPath = host + url.rawPath();
    if (portals.containedAtLabelStartIn(reinterpret_cast<const char16_t*>(hostAndPath.constData()),
                                        uint64_t(hostAndPath.size()), uint64_t(h), text::initLowerCharsTable())) {
      return true;
    }
    if (h == 13 && host.compare(QLatin1String("hackerone.com"), CI) == 0 &&
        url.rawPath().contains(QLatin1String("/brave"))) {
      return true;
    }
  }
  if (containsFolded(host, u"yahoo.")) return yahooRules(host, url);
  if (host.compare(QLatin1String("www.tumblr.com"), CI) == 0) return pathIsRoot(url);
  if (containsFolded(host, u"google.")) {
    for (const char* product : {"code.google.com", "sketchup.google.com", "earth.google.com", "desktop.google.com"})
      if (host.compare(QLatin1String(product), CI) == 0) return false;
    // From here on a Google product counts or not by its address: a photo view counts, while a
    // single group's page or a video being played does not. Other Google hosts fall through to
    // true.
    if (host.compare(QLatin1String("picasaweb.google.com"), CI) == 0) return contains(abs, "/lh/view?", CI);
    if (host.compare(QLatin1String("groups.google.com"), CI) == 0) return !contains(abs, "groups.google.com/group/", CI);
    if (host.compare(QLatin1String("video.google.com"), CI) == 0) {
      return !contains(abs, "video.google.com/videoplay?", CI);
    }
    return true;
  }
  if (containsFolded(host, u"whatwg.org")) return contains(abs, "whatwg.org/index.php?", CI);
  // The path must begin with "/s/"; the same text deeper in a shop address does not count.
  if (containsFolded(host, u".amazon.") && url.rawPath().startsWith(QLatin1String("/s/"), CI)) return true;
  if (containsFolded(abs, u"ecosia")) {
    for (const char* suffix : {"twitter.com/ecosia", "facebook.com/ecosia", "instagram.com/ecosia",
                               "youtube.com/ecosia"}) {
      // The address must end with the account name, so a page below it, such as
      // "twitter.com/ecosia/x", does not match.
      if (abs.endsWith(QLatin1String(suffix), CI)) return true;
    }
  }
  return false;
}

}  // namespace orvix::web
