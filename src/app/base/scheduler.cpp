/*
 * Runs delayed calls, at most one pending per key, on Qt timers or on a clock moved by hand. In
 * both, scheduling first cancels what the key held, and a delay of zero or less runs the call
 * before returning. A pending entry is dropped before its call runs, so the call may reuse its
 * key.
 */
#include "app/base/scheduler.h"

#include <cmath>

#include "app/settings/settings.h"

namespace orvix::app {

TimerScheduler::~TimerScheduler() {
  for (QTimer* t : std::as_const(timers_)) delete t;
}

double TimerScheduler::now() const { return secondsSinceReferenceDate(); }

void TimerScheduler::performAfterDelay(const QString& key, double delay, std::function<void()> call) {
  cancel(key);
  if (delay <= 0) {
    call();
    return;
  }
  auto* timer = new QTimer;
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [this, key, call = std::move(call)] {
    // Forget the timer before the call, which may schedule under the key again.
    if (QTimer* t = timers_.take(key)) t->deleteLater();
    call();
  });
  timers_.insert(key, timer);
  // Capped at the int maximum in milliseconds, so a delay beyond about 24.8 days fires early.
  timer->start(int(std::min(delay * 1000.0, 2147483647.0)));
}

void TimerScheduler::cancel(const QString& key) {
  if (QTimer* t = timers_.take(key)) {
    // Deletion waits for the event loop; stopping keeps the timer from firing before then.
    t->stop();
    t->deleteLater();
  }
}

void ManualScheduler::performAfterDelay(const QString& key, double delay, std::function<void()> call) {
  cancel(key);
  if (delay <= 0) {
    call();
    return;
  }
  pending_[key] = Pending{now_ + delay, order_++, std::move(call)};
}

void ManualScheduler::cancel(const QString& key) { pending_.erase(key); }

bool ManualScheduler::isPending(const QString& key) const { return pending_.count(key) != 0; }

double ManualScheduler::dueTime(const QString& key) const {
  const auto found = pending_.find(key);
  return found == pending_.end() ? -1.0 : found->second.due;
}

void ManualScheduler::advance(double seconds) {
  const double end = now_ + seconds;
  // Searches afresh after each call, which may add or cancel entries: in advance(10), a call due
  // after 3 seconds that schedules another 4 later gets it run at 7.
  for (;;) {
    auto next = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (it->second.due <= end &&
          (next == pending_.end() || it->second.due < next->second.due ||
           (it->second.due == next->second.due && it->second.order < next->second.order)))
        next = it;
    if (next == pending_.end()) break;
    now_ = std::max(now_, next->second.due);
    std::function<void()> call = std::move(next->second.call);
    pending_.erase(next);
    call();
  }
  now_ = end;
}

}  // namespace orvix::app
