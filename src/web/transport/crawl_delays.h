// Spacing of the requests one process sends to the same host.
//
// A caller announces each request before sending it; the call sleeps until
// the host's minimum gap since its previous request has passed and, with a
// cap, until the host is below that many requests in the last minute.
// Search-engine pages are keyed by their engine (all hosts of one engine
// share one key), get a gap of at least 2 s, at most 8 requests a minute and
// a random spread of the gap over 0.5 to 1.5 times its base, which grows
// with the engine's requests of the last minute.
//
//   CrawlDelays delays(1.0);          // 1 s between requests to one host
//   delays.delayDownload(url, &crawler);
//   CrawlDelays::sharedCrawlDelays().delayDownload(url, nullptr, 1.0);
//
// Thread-safe: concurrent callers for one key are served one slot after the
// other; sleeping happens outside the lock, on the object's clock.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "web/transport/crawl_clock.h"
#include "web/urls/url.h"

namespace orvix::web {

// The question a throttle asks while it waits.
class CrawlDelaysDelegate {
 public:
  virtual ~CrawlDelaysDelegate() = default;
  // YES ends the wait at once.
  virtual bool cancelCrawlDelays() = 0;
};

class CrawlDelays {
 public:
  static constexpr double kMaximumDelay = 15.0;
  static constexpr double kSearchEngineMinimumDelay = 2.0;
  static constexpr uint64_t kSearchEngineMaximumRequestsPerMinute = 8;

  // The shared instance: a default gap of 0 s, so only calls that pass a
  // gap wait. Made on first use, safe from any thread.
  static CrawlDelays& sharedCrawlDelays();
  // The key domain of search-engine provider 1 to 5; null for others.
  static QString searchEngineDomain(uint64_t provider);

  // Default gap min(delay, 15) s, no per-minute cap; clock null: the
  // monotonic clock.
  explicit CrawlDelays(double delay = 1.0, CrawlClock* clock = nullptr);

  double delay() const;
  void setDelay(double delay);  // stores min(delay, 15)
  uint64_t maxRequestPerMinute() const;
  void setMaxRequestPerMinute(uint64_t cap);
  // The draw in [0, 1] that spreads search-engine gaps; the process's random
  // generator unless replaced (tests fix it).
  void setSpreadSource(std::function<double()> source);

  // The throttle: returns when the request may be sent. No URL, no host or
  // a gap of 0 or less: no wait. The gap is not capped here. cap 0: none.
  void delayURL(const URL& url, CrawlDelaysDelegate* delegate, double delay, uint64_t maxRequestPerMinute);

  // Page requests and redirects; both behave alike.
  void delayDownload(const URL& url, CrawlDelaysDelegate* delegate = nullptr);
  void delayDownload(const URL& url, CrawlDelaysDelegate* delegate, double delay);
  void delayDownload(const URL& url, CrawlDelaysDelegate* delegate, double delay, uint64_t maxRequestsPerMinute);
  void delayForward(const URL& url, CrawlDelaysDelegate* delegate = nullptr);
  void delayForward(const URL& url, CrawlDelaysDelegate* delegate, double delay);
  void delayForward(const URL& url, CrawlDelaysDelegate* delegate, double delay, uint64_t maxRequestsPerMinute);

 private:
  struct Request {
    double time;
    QString key;
  };

  CrawlClock& clock_;
  mutable std::mutex lock_;
  QHash<QString, double> recentTimestamps_;
  std::deque<Request> lastMinuteRequests_;
  double delay_;
  uint64_t maxRequestPerMinute_ = 0;
  std::function<double()> spreadSource_;
};

}  // namespace orvix::web
