// Delayed calls on the main thread with cancel-and-reschedule, and the
// clock they run by. The controller schedules through this interface so
// that tests can run its delays (60 s, 120 s) on a clock of their own.
//
//   scheduler.performAfterDelay(u"loadBrain"_qs, 60.0, [this] { loadBrainInBackground(); });
//   scheduler.cancel(u"loadBrain"_qs);
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>

namespace orvix::app {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Seconds since 2001-01-01 UTC.
  virtual double now() const = 0;
  // Cancels a pending call under `key`, then calls `call` after `delay`
  // seconds; a delay of 0 or less calls it at once, inside this call.
  virtual void performAfterDelay(const QString& key, double delay, std::function<void()> call) = 0;
  virtual void cancel(const QString& key) = 0;
  virtual bool isPending(const QString& key) const = 0;
};

// The real clock and single-shot timers of the main thread's event loop.
class TimerScheduler : public Scheduler {
 public:
  ~TimerScheduler() override;
  double now() const override;
  void performAfterDelay(const QString& key, double delay, std::function<void()> call) override;
  void cancel(const QString& key) override;
  bool isPending(const QString& key) const override { return timers_.contains(key); }

 private:
  QHash<QString, QTimer*> timers_;
};

// A clock that moves only when told (tests).
class ManualScheduler : public Scheduler {
 public:
  explicit ManualScheduler(double start = 700000000.0) : now_(start) {}
  double now() const override { return now_; }
  void performAfterDelay(const QString& key, double delay, std::function<void()> call) override;
  void cancel(const QString& key) override;
  bool isPending(const QString& key) const override;
  // Moves the clock forward, running every call that falls due, in order.
  void advance(double seconds);
  // When the call under `key` is due; a negative number when none is pending.
  double dueTime(const QString& key) const;

 private:
  struct Pending {
    double due;
    uint64_t order;
    std::function<void()> call;
  };
  double now_;
  uint64_t order_ = 0;
  std::map<QString, Pending> pending_;
};

}  // namespace orvix::app
