// Related lookups: web pages that search engines list for a typed term, and
// pages related to a referring page, read from the engines' result pages,
// filtered and scored; and the sibling document database's lookups (which
// report their failure at once here, sibling_database.h).
//
//   RelatedLookups lookups;                       // on the main thread
//   auto cached = lookups.queryTerm(term, &panel);  // nullopt: started
//   // later, on the main thread: panel.didQueryTerm(results, term)
//
// Each term and referrer is asked once per process: pending while its
// background query runs (a second request answers nullopt and starts
// nothing), then answered from the cache for good, an empty list included.
// A new query moves the query cycle; an older query stops before its next
// download and still caches what it gathered. Result pages are fetched one
// host at a time with a 1 s crawl delay, without cache or cookies, with the
// search engines' agents (web::GoogleUserAgent for provider 1,
// web::WebKitUserAgent for the others); a link's name is its title on the
// page (link text, TITLE or ALT, formats::getLinkThumbnails). A provider that
// answers 403, 429 or 503 is logged ("INFO: Blocked by <Host>.") and rests
// for 12 hours.
//
// Related-pages queries have nothing to search for: the controller passes
// only the referrer, without the page's source, so no words and no result
// pages come of it, and the query fails at once with an empty cached list.
//
// Thread-safety: the public calls are made on the main thread; they never
// wait for a download (no lock is held across I/O). Reports reach the
// receiver on the main thread, queued.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "app/base/result_data_source_interface.h"
#include "platform/threads.h"
#include "web/urls/url.h"

namespace orvix::app {

class SiblingDatabaseClient;

// Where the queries go and what they wait for; tests replace them.
struct WebQueryHooks {
  // The result-page URL of a provider (1…5) for an escaped term; nil when
  // the provider has none (default: the search engines' own).
  std::function<web::URL(uint64_t provider, const QString& term)> searchURL;
  // The provider of a result-page URL (0: none; default: by its host).
  std::function<uint64_t(const web::URL& url)> providerOf;
  // Seconds since 2001-01-01 UTC, for the providers' rest periods.
  std::function<double()> now;
  // Waits out the crawl delay for the URL (default: 1 s per host through
  // the shared crawl delays).
  std::function<void(const web::URL& url)> crawlDelay;
};

// Score of a web result: min(1, o + f), where o is the share of letters of
// the lower-cased name's words matched by the words of the lower-cased
// title, and f the position factor.
double scoreOfWebResult(const QString& name, const QString& lowerTitle, float positionFactor);
// Sorts result dictionaries by descending "Score" (as floats), keeping the
// order of equal ones.
void sortByDescendingScore(QList<QVariantMap>& results);

class RelatedLookups : public QObject, public IRelatedLookups {
  Q_OBJECT
 public:
  explicit RelatedLookups(SiblingDatabaseClient& sibling, WebQueryHooks hooks = {}, QObject* parent = nullptr);
  // Stops the running queries and waits for their threads.
  ~RelatedLookups() override;

  std::optional<QList<QVariantMap>> queryTerm(const QString& term, IRelatedLookupsReceiver* receiver) override;
  std::optional<QList<QVariantMap>> queryReferrer(const QString& referrer, const QString& title, const QString& source,
                                                  IRelatedLookupsReceiver* receiver) override;
  void lookupTermInPellagon(const QString& term, IRelatedLookupsReceiver* receiver) override;
  void lookupContentsInPellagon(const QString& text, IRelatedLookupsReceiver* receiver) override;
  void lookupContentsSimilarToPellagonRecordWithUUID(const QString& uuid, IRelatedLookupsReceiver* receiver) override;
  QVariantMap PellagonRecordWithPath(const QString& path) override;
  // Runs in the background; tells the receiver when the sibling knows the
  // URL.
  void lookupURLInPellagon(const QString& url, IRelatedLookupsReceiver* receiver);

  // The query cycle: moves with every new web query.
  int64_t queryCycle() const { return cycle_.load(); }
  // Reads the result pages in order while the cycle stays `cycle` (any
  // thread; blocking).
  QList<QVariantMap> queryURLs(const QList<web::URL>& urls, const QString& title, int64_t cycle);
  // The result-page URLs of a term (providers 1…5 per query term).
  QList<web::URL> termURLs(const QString& term) const;
  // Waits for the background work (tests).
  void waitForQueries() { workers_.waitForDone(); }

 private:
  void performQueryTerm(const QString& term, IRelatedLookupsReceiver* receiver, int64_t cycle);
  void performQueryRelated(const QVariantMap& parameters, IRelatedLookupsReceiver* receiver, int64_t cycle);
  void onMain(std::function<void()> call);

  SiblingDatabaseClient& sibling_;
  WebQueryHooks hooks_;
  std::mutex termLock_, referrerLock_;
  // nullopt: pending.
  QHash<QString, std::optional<QList<QVariantMap>>> terms_, referrers_;
  std::atomic<int64_t> cycle_{0};
  // The queries: at most four at once; last, so that they end before the
  // state above goes.
  WorkerGroup workers_{4};
};

}  // namespace orvix::app
