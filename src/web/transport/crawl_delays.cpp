/*
 * Works out how long a request must wait for its host or search engine, reserves that moment and
 * then sleeps. The public variants fill in the default gap and cap and end in delayURL. Under one
 * lock it consults the latest reserved time per key and the announcements of the last minute; the
 * lock is released before the sleep, so other callers can go on.
 */
#include "web/transport/crawl_delays.h"

#include <QRandomGenerator>
#include <algorithm>

#include "web/urls/search_engines.h"

namespace orvix::web {

CrawlDelays& CrawlDelays::sharedCrawlDelays() {
  static CrawlDelays* shared = new CrawlDelays(0.0);
  return *shared;
}

QString CrawlDelays::searchEngineDomain(uint64_t provider) {
  switch (provider) {
    case kGoogle: return QStringLiteral("google.com");
    case kBraveSearch: return QStringLiteral("search.brave.com");
    case kBing: return QStringLiteral("bing.com");
    case kEcosia: return QStringLiteral("ecosia.org");
    case kYahoo: return QStringLiteral("yahoo.com");
    default: return QString();
  }
}

// A clock passed in is kept by reference and must outlive the object.
CrawlDelays::CrawlDelays(double delay, CrawlClock* clock)
    : clock_(clock ? *clock : CrawlClock::monotonic()), delay_(std::min(delay, kMaximumDelay)) {
  recentTimestamps_.reserve(4096);
}

double CrawlDelays::delay() const {
  std::lock_guard<std::mutex> lock(lock_);
  return delay_;
}

void CrawlDelays::setDelay(double delay) {
  std::lock_guard<std::mutex> lock(lock_);
  delay_ = std::min(delay, kMaximumDelay);
}

uint64_t CrawlDelays::maxRequestPerMinute() const {
  std::lock_guard<std::mutex> lock(lock_);
  return maxRequestPerMinute_;
}

void CrawlDelays::setMaxRequestPerMinute(uint64_t cap) {
  std::lock_guard<std::mutex> lock(lock_);
  maxRequestPerMinute_ = cap;
}

void CrawlDelays::setSpreadSource(std::function<double()> source) {
  std::lock_guard<std::mutex> lock(lock_);
  spreadSource_ = std::move(source);
}

void CrawlDelays::delayURL(const URL& url, CrawlDelaysDelegate* delegate, double gap, uint64_t cap) {
  // The negated test also lets a NaN gap return without a wait.
  if (url.isNull() || !(gap > 0)) return;
  const QString host = url.host();
  if (host.isEmpty()) return;
  QString key = host.toLower();
  const uint64_t provider = searchEngineProvider(url);
  // Relies on the provider numbers running without a break from kGoogle to kYahoo; one without a
  // case in searchEngineDomain would get the null key.
  const bool engine = provider >= kGoogle && provider <= kYahoo;
  if (engine) {
    key = searchEngineDomain(provider);
    gap = std::max(gap, kSearchEngineMinimumDelay);
    if (cap < 1 || cap > kSearchEngineMaximumRequestsPerMinute) cap = kSearchEngineMaximumRequestsPerMinute;
  }

  std::unique_lock<std::mutex> lock(lock_);
  const double now = clock_.now();
  // Scan the last minute from the newest request back; drop older ones.
  uint64_t count = 0;
  double newestMatch = 0;
  bool matched = false;
  auto it = lastMinuteRequests_.end();
  // Records are appended under the lock in clock order, so the scan can stop at the first one that
  // is 60 s old.
  while (it != lastMinuteRequests_.begin()) {
    const Request& r = *(it - 1);
    if (now - r.time >= 60) break;
    --it;
    if (cap > 0 && r.key == key) {
      if (!matched) newestMatch = r.time;
      matched = true;
      ++count;
    }
  }
  lastMinuteRequests_.erase(lastMinuteRequests_.begin(), it);

  if (engine) {
    const double base = gap * static_cast<double>(std::max<uint64_t>(count, 1));
    // With a gap of 2 s and three earlier requests the base is 6 s and the result 3 to 9 s. The
    // spread source runs under the lock and must not call this object.
    const double r = spreadSource_ ? std::clamp(spreadSource_(), 0.0, 1.0) : QRandomGenerator::global()->generateDouble();
    gap = base * (0.5 + r);
  }
  const double remaining = gap - (now - recentTimestamps_.value(key, 0.0));
  lastMinuteRequests_.push_back({now, key});
  double wait = remaining;
  // Records hold announcement times, not send times. With cap 2 and records at 0 and 10 s, a call
  // at 10 s waits 10 - 10 + 60 = 60 s.
  if (cap > 0 && count + 1 > cap) wait = std::max(newestMatch - now + 60, remaining);
  if (wait <= 0) {
    recentTimestamps_[key] = now;
    return;
  }
  // Stored before unlocking, so the next caller queues behind this slot, even if the wait is
  // cancelled: with a gap of 10 s and a slot at 10 s, a call at 0.05 s waits 19.95 s.
  recentTimestamps_[key] = now + wait;
  lock.unlock();
  std::function<bool()> cancel;
  if (delegate) cancel = [delegate] { return delegate->cancelCrawlDelays(); };
  sleepUnlessCancelled(clock_, wait, cancel);
}

void CrawlDelays::delayDownload(const URL& url, CrawlDelaysDelegate* delegate) {
  delayURL(url, delegate, delay(), maxRequestPerMinute());
}
void CrawlDelays::delayDownload(const URL& url, CrawlDelaysDelegate* delegate, double delay) {
  delayURL(url, delegate, delay, maxRequestPerMinute());
}
void CrawlDelays::delayDownload(const URL& url, CrawlDelaysDelegate* delegate, double delay, uint64_t cap) {
  delayURL(url, delegate, delay, cap);
}
void CrawlDelays::delayForward(const URL& url, CrawlDelaysDelegate* delegate) {
  delayURL(url, delegate, delay(), maxRequestPerMinute());
}
void CrawlDelays::delayForward(const URL& url, CrawlDelaysDelegate* delegate, double delay) {
  delayURL(url, delegate, delay, maxRequestPerMinute());
}
void CrawlDelays::delayForward(const URL& url, CrawlDelaysDelegate* delegate, double delay, uint64_t cap) {
  delayURL(url, delegate, delay, cap);
}

}  // namespace orvix::web
