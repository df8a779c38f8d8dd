/*
 * Answers lookups by fetching search result pages, pulling out their links and scoring each
 * against a title, and by asking the sibling database. A web query first consults its cache under
 * a lock, marks the key as pending and hands the work to a worker, which builds the provider URLs,
 * reads them through queryURLs, stores the list and queues a report to the main thread. One atomic
 * cycle number is shared by both kinds of web query, so starting either makes older ones stop
 * downloading. The sibling lookups use the same workers but neither the caches nor the cycle.
 */
#include "app/results/related_lookups.h"

#include <QMetaObject>
#include <QSet>
#include <algorithm>

#include "app/results/sibling_database.h"
#include "app/settings/settings.h"
#include "formats/charsets.h"
#include "formats/html/page_links.h"
#include "formats/html/page_metadata.h"
#include "formats/html_tools/link_thumbnails.h"
#include "platform/log.h"
#include "search/snippets.h"
#include "text/word_separation.h"
#include "web/transport/crawl_delays.h"
#include "web/transport/download_request.h"
#include "web/transport/http_request.h"
#include "web/urls/link_classification.h"
#include "web/urls/search_engines.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_escapes.h"
#include "web/urls/url_paths.h"
#include "web/urls/url_string_parts.h"

namespace orvix::app {

namespace {

// AND, OR, NEAR, BEFORE and AFTER.
constexpr uint64_t kTermOperators = 59;
constexpr uint64_t kUTF8 = 4;
// Both bounds are inclusive. Numbering starts at 1 because 0 stands for a URL without a provider.
constexpr int kFirstProvider = 1, kLastProvider = 5;

QStringList wordsOf(const QString& s) {
  std::optional<QStringList> words = text::wordsUsingDefaultSeparation(s);
  return words ? *words : QStringList();
}

// The agent a result-page request sends: an old browser's to provider 1, the
// desktop browser's to the others; the pages read are the ones these get.
QString userAgentForProvider(uint64_t provider) {
  // A URL without a provider, number 0, also gets the desktop agent.
  return provider == 1 ? web::GoogleUserAgent() : web::WebKitUserAgent();
}

}  // namespace

// Words are weighed by length, and leftover words on either side lower the overlap. With the name
// words red, fox, den and the title words red, fox, 6 letters match and 3 do not, giving 6 / 9 =
// 0.67; a position factor of 0.2 raises that to 0.87.
double scoreOfWebResult(const QString& name, const QString& lowerTitle, float positionFactor) {
  double overlap = 0;
  const QString lowerName = name.toLower();
  const QStringList nameWords = lowerTitle.isEmpty() || lowerName.isEmpty() ? QStringList() : wordsOf(lowerName);
  const QStringList titleWords = nameWords.isEmpty() ? QStringList() : wordsOf(lowerTitle);
  if (!nameWords.isEmpty() && !titleWords.isEmpty()) {
    // Counting the title words lets a repeated word in the name match only as often as the title
    // contains it.
    QHash<QString, int> counted;
    for (const QString& w : titleWords) ++counted[w];
    double matched = 0, unmatched = 0;
    for (const QString& w : nameWords) {
      auto found = counted.find(w);
      if (found != counted.end() && *found > 0) {
        matched += w.size();
        // Used-up words are erased so that the loop below sees just the title words nothing
        // matched.
        if (--*found == 0) counted.erase(found);
      } else {
        unmatched += w.size();
      }
    }
    // A leftover word adds its length once, however many copies of it remain.
    for (auto it = counted.constBegin(); it != counted.constEnd(); ++it) unmatched += it.key().size();
    overlap = matched + unmatched == 0 ? 0 : matched / (matched + unmatched);
  }
  // The cap matters from the start: queryURLs begins with a factor of 1, so the first accepted
  // link scores 1 whatever its name.
  return std::min(1.0, overlap + double(positionFactor));
}

void sortByDescendingScore(QList<QVariantMap>& results) {
  // Ties are common because scores are capped at 1; a stable sort keeps such links in the order
  // they were found.
  std::stable_sort(results.begin(), results.end(), [](const QVariantMap& a, const QVariantMap& b) {
    return a.value(QStringLiteral("Score")).toFloat() > b.value(QStringLiteral("Score")).toFloat();
  });
}

RelatedLookups::RelatedLookups(SiblingDatabaseClient& sibling, WebQueryHooks hooks, QObject* parent)
    : QObject(parent), sibling_(sibling), hooks_(std::move(hooks)) {
  // Each hook is filled in only when empty, so a caller can replace one and keep the defaults for
  // the rest.
  if (!hooks_.searchURL) {
    hooks_.searchURL = [](uint64_t provider, const QString& term) {
      return web::searchEngineURLForProvider(provider, term, QString());
    };
  }
  if (!hooks_.providerOf) hooks_.providerOf = [](const web::URL& url) { return web::searchEngineProvider(url); };
  if (!hooks_.now) hooks_.now = [] { return secondsSinceReferenceDate(); };
  if (!hooks_.crawlDelay) {
    hooks_.crawlDelay = [](const web::URL& url) { web::CrawlDelays::sharedCrawlDelays().delayDownload(url, nullptr, 1.0); };
  }
}

RelatedLookups::~RelatedLookups() {
  // The new number matches no running query. The wait must follow, since the workers use this
  // object's members until they return.
  cycle_.fetch_add(1);  // running queries stop before their next download
  workers_.waitForDone();
}

// The queued closures hold the receiver as a bare pointer, so a receiver must stay alive until its
// reports have been delivered.
void RelatedLookups::onMain(std::function<void()> call) {
  WorkerGroup::deliver(this, std::move(call));
}

// ---- term queries ----

std::optional<QList<QVariantMap>> RelatedLookups::queryTerm(const QString& term, IRelatedLookupsReceiver* receiver) {
  // A blank term also answers nullopt, but nothing is started and the receiver hears nothing.
  if (term.trimmed().isEmpty()) return std::nullopt;
  {
    // Looking up and marking as pending happen under one lock, so two requests for the same term
    // cannot both start a query.
    std::lock_guard<std::mutex> guard(termLock_);
    const auto found = terms_.constFind(term);
    if (found != terms_.constEnd()) return *found;  // a copy, or nullopt while pending
    terms_.insert(term, std::nullopt);
  }
  // The lock is already released here: a receiver that calls queryTerm again from this callback
  // would otherwise deadlock on the non-recursive mutex.
  if (receiver) receiver->willQueryTerm(term);
  // fetch_add returns the previous value, so 1 is added to get this query's own number: from 4 the
  // counter moves to 5 and the query runs as 5.
  const int64_t cycle = cycle_.fetch_add(1) + 1;
  // The strings are captured by value because the caller's references may be gone when the worker
  // runs.
  workers_.run([this, term, receiver, cycle] { performQueryTerm(term, receiver, cycle); });
  return std::nullopt;
}

QList<web::URL> RelatedLookups::termURLs(const QString& term) const {
  QList<web::URL> urls;
  QStringList terms;
  // The whole term turns into at most one joined entry, so the result is at most five URLs, in
  // provider order.
  const QString joined = search::wildcardQueryTermsForOperators(term, kTermOperators, nullptr);
  if (!joined.isEmpty()) terms << joined;
  for (const QString& t : terms) {
    const QString formatted = web::stringByFormattingQueryTerm(t, kUTF8);
    if (formatted.isEmpty()) continue;
    for (int provider = kFirstProvider; provider <= kLastProvider; ++provider) {
      const web::URL url = hooks_.searchURL(uint64_t(provider), formatted);
      if (url.isValid()) urls << url;
    }
  }
  return urls;
}

void RelatedLookups::performQueryTerm(const QString& term, IRelatedLookupsReceiver* receiver, int64_t cycle) {
  QList<QVariantMap> results = queryURLs(termURLs(term), term, cycle);
  {
    // The list replaces the pending mark before any report is queued, so a receiver asking again
    // from its callback gets the answer. An empty list is stored too and differs from nullopt,
    // which means pending. The stored copy keeps the order of discovery; sorting happens
    // afterwards, for the receiver's copy.
    std::lock_guard<std::mutex> guard(termLock_);
    terms_.insert(term, results);
  }
  if (!receiver) return;
  if (!results.isEmpty()) {
    sortByDescendingScore(results);
    onMain([receiver, results, term] { receiver->didQueryTerm(results, term); });
  } else {
    onMain([receiver, term] { receiver->failedQueryTerm(term); });
  }
}

// ---- related-pages queries ----

std::optional<QList<QVariantMap>> RelatedLookups::queryReferrer(const QString& referrer, const QString& title,
                                                                const QString& source,
                                                                IRelatedLookupsReceiver* receiver) {
  if (referrer.isEmpty()) return std::nullopt;
  {
    // The referrer alone is the key: a second request with another title or source gets the answer
    // of the first.
    std::lock_guard<std::mutex> guard(referrerLock_);
    const auto found = referrers_.constFind(referrer);
    if (found != referrers_.constEnd()) return *found;
    referrers_.insert(referrer, std::nullopt);
  }
  const QVariantMap parameters = {{QStringLiteral("referrer"), referrer},
                                  {QStringLiteral("title"), title.isNull() ? QString(QLatin1String("")) : title},
                                  {QStringLiteral("source"), source.isNull() ? QString(QLatin1String("")) : source}};
  if (receiver) receiver->willQueryRelated(parameters);
  // This takes the same counter as queryTerm, so a related-pages query also stops a running term
  // query, and the reverse.
  const int64_t cycle = cycle_.fetch_add(1) + 1;
  workers_.run([this, parameters, receiver, cycle] { performQueryRelated(parameters, receiver, cycle); });
  return std::nullopt;
}

void RelatedLookups::performQueryRelated(const QVariantMap& parameters, IRelatedLookupsReceiver* receiver,
                                         int64_t cycle) {
  const QString referrer = parameters.value(QStringLiteral("referrer")).toString();
  const QString source = parameters.value(QStringLiteral("source")).toString();
  // Keywords too general to search for. The entries are lower case, which works because the
  // keywords are lowered before the test.
  static const QSet<QString> kIgnored = {u"default"_qs, u"site"_qs, u"website"_qs, u"keyword"_qs, u"keywords"_qs};
  QStringList words;
  if (!source.isEmpty()) {
    for (const QString& w : wordsOf(formats::htmlMetaKeywords(source).toLower())) {
      if (!kIgnored.contains(w)) words << w;
    }
    // The description is used only when no keyword survives, and its words are neither lowered nor
    // filtered.
    if (words.isEmpty()) words = wordsOf(formats::htmlMetaDescription(source));
  }
  QList<web::URL> urls;
  if (!words.isEmpty()) {
    const QString term = web::stringByAddingPercentEscapesToURLParameter(words.join(u'+'));
    for (int provider = kFirstProvider; provider <= kLastProvider; ++provider) {
      const web::URL url = hooks_.searchURL(uint64_t(provider), term);
      if (url.isValid()) urls << url;
    }
  }
  // Without words the URL list is empty, so this returns an empty list at once and the failure
  // report follows.
  QList<QVariantMap> results = queryURLs(urls, parameters.value(QStringLiteral("title")).toString(), cycle);
  {
    std::lock_guard<std::mutex> guard(referrerLock_);
    referrers_.insert(referrer, results);
  }
  if (!receiver) return;
  if (!results.isEmpty()) {
    sortByDescendingScore(results);
    onMain([receiver, results, referrer] { receiver->didQueryRelated(results, referrer); });
  } else {
    onMain([receiver, parameters] { receiver->failedQueryRelated(parameters); });
  }
}

// ---- reading result pages ----

QList<QVariantMap> RelatedLookups::queryURLs(const QList<web::URL>& urls, const QString& title, int64_t cycle) {
  QList<QVariantMap> results;
  // The seen set and the position factor span all pages, so a link found by an earlier provider is
  // not listed again, and later pages start with a lower factor.
  QSet<QString> seen;
  // WordPerfect counts as binary; rich text, Word, OpenOffice, StarOffice,
  // PDF and PostScript do not.
  const QStringList binary = web::binaryFileTypes({.wordPerfect = true});
  const QString lowerTitle = title.toLower();
  float factor = 1.0f;
  for (const web::URL& u : urls) {
    const uint64_t provider = hooks_.providerOf(u);
    if (provider && web::isSearchEngineProviderLocked(provider, hooks_.now())) continue;
    // Leaving with continue just runs through the remaining URLs without work, and what was
    // gathered so far is still returned.
    if (cycle_.load() != cycle) continue;  // a newer query runs: nothing more is downloaded
    hooks_.crawlDelay(u);
    // The crawl delay can block for a while, so the cycle is tested again before the download.
    if (cycle_.load() != cycle) continue;
    QString mimeType, encodingName;
    int64_t status = 0;
    const QByteArray data = web::downloadSynchronousUsingReferrer(
        u, {.userAgent = userAgentForProvider(provider)},
        {.MIMEType = &mimeType, .encodingName = &encodingName, .statusCode = &status});
    if (status == 403 || status == 429 || status == 503) {
      const QStringList host = web::hostComponents(u);
      QString name = host.size() > 1 ? host[1] : host.value(0);
      if (!name.isEmpty()) name[0] = name[0].toUpper();
      logInfo(QStringLiteral("Blocked by %1.").arg(name));
      // The lock makes the test at the top of the loop skip this provider, in this query and in
      // later ones, until its rest is over.
      if (provider) web::lockSearchEngineProvider(provider, hooks_.now());
      continue;
    }
    if (!web::isHTTPStatusCodeOkay(status) || data.isEmpty()) continue;
    const QString page = formats::stringWithMarkupData(data, encodingName, kUTF8, u.absoluteString());
    if (page.isNull()) continue;
    web::URL base;
    const QStringList links = formats::filteredHtmlLinksBaseURL(page, &base);
    // Relative links resolve against the base the page declares, or against the page's own address
    // when it has none.
    const web::URL resolveBase = base.isValid() ? base : u;
    // The link titles by absolute URL: link texts, TITLE and ALT attributes.
    formats::LinkTextMap titles;
    formats::getLinkThumbnails(page, resolveBase, {.titles = &titles});
    for (const QString& l : links) {
      const web::URL resolved = web::URLRelativeTo(resolveBase, l);
      const QString d = resolved.absoluteString();
      if (d.isEmpty()) continue;
      // The accepted address can differ from the resolved one or be empty, which drops the link.
      // It is the accepted form that is stored, filtered and checked for duplicates.
      const web::URL accepted = web::acceptStringURL(d, u);
      const QString g = accepted.absoluteString();
      if (g.isEmpty()) continue;
      if (web::stringURLMatchingExtensions(g, &binary) || seen.contains(g)) continue;
      // Titles may be filed under a different form of the address, so the accepted, the resolved
      // and the raw link are tried in turn before the display string.
      QString name = titles.value(g);
      if (name.isEmpty()) name = titles.value(d);
      if (name.isEmpty()) name = titles.value(l);
      if (name.isEmpty()) name = web::displayString(accepted);
      QVariantMap result = {{QStringLiteral("Name"), name}, {QStringLiteral("URL"), g}};
      result.insert(QStringLiteral("Score"), float(scoreOfWebResult(name, lowerTitle, factor)));
      results.append(result);
      // Only accepted links lower the factor: the first three get 1, 0.9 and 0.81, so a third link
      // without a matching word scores 0.81.
      factor *= 0.9f;
      seen.insert(g);
    }
  }
  return results;
}

// ---- sibling database ----

void RelatedLookups::lookupTermInPellagon(const QString& term, IRelatedLookupsReceiver* receiver) {
  workers_.run([this, term, receiver] {
    // The app:: prefix is needed: unqualified, the name would find this member function and not
    // the free one.
    const auto found = app::lookupTermInPellagon(sibling_, term);
    if (!receiver) return;
    if (found) {
      // The records are copied into the closure because the local result is gone by the time the
      // main thread runs it.
      onMain([receiver, records = *found] { receiver->didLookupContentsInPellagon(records); });
    } else {
      onMain([receiver, term] { receiver->failedLookupOfContentsInPellagon(term); });
    }
  });
}

void RelatedLookups::lookupContentsInPellagon(const QString& text, IRelatedLookupsReceiver* receiver) {
  workers_.run([this, text, receiver] {
    const auto found = app::lookupContentsInPellagon(sibling_, text);
    if (!receiver) return;
    if (found) {
      onMain([receiver, records = *found] { receiver->didLookupContentsInPellagon(records); });
    } else {
      onMain([receiver, text] { receiver->failedLookupOfContentsInPellagon(text); });
    }
  });
}

// A failure is reported through the same call as for a text lookup, with the UUID in place of the
// text.
void RelatedLookups::lookupContentsSimilarToPellagonRecordWithUUID(const QString& uuid,
                                                                   IRelatedLookupsReceiver* receiver) {
  workers_.run([this, uuid, receiver] {
    const auto found = app::lookupContentsSimilarToPellagonRecordWithUUID(sibling_, uuid);
    if (!receiver) return;
    if (found) {
      onMain([receiver, records = *found] { receiver->didLookupContentsInPellagon(records); });
    } else {
      onMain([receiver, uuid] { receiver->failedLookupOfContentsInPellagon(uuid); });
    }
  });
}

void RelatedLookups::lookupURLInPellagon(const QString& url, IRelatedLookupsReceiver* receiver) {
  workers_.run([this, url, receiver] {
    // The lookup comes first in the condition, so it runs even without a receiver. An unknown URL
    // is not reported.
    if (app::lookupURLInPellagon(sibling_, url) && receiver) onMain([receiver] { receiver->didLookupURLInPellagon(); });
  });
}

// Unlike the lookups above, this asks the sibling on the calling thread and returns the record
// directly.
QVariantMap RelatedLookups::PellagonRecordWithPath(const QString& path) {
  return app::PellagonRecordWithPath(sibling_, path);
}

}  // namespace orvix::app
