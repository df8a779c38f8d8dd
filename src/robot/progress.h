// Progress notification: the robot tells other processes of the same user
// how far it has come by a signal on the session bus (robot_contract.h).
// Nothing is sent unless switched on ("-notify"), and without a session bus
// nothing happens at all.
//
//   ProgressNotifier p;                      // posts to the session bus
//   p.setNotify(true);
//   p.postDeterminate(u"a.txt"_s, u"Storing"_s, 3, 40, false);  // "3/40>Storing-a.txt"
//   p.postIndeterminate(u"Writing..."_s);                        // "-Writing..."
//
// Throttle: at most one post per 0.25 s, except immediate posts (and a
// determinate post whose value equals its maximum); a throttled post is
// dropped, not delayed. Thread-safe: the time of the last post is an atomic,
// so two threads may both post within 0.25 s (each post carries the whole
// state).
#pragma once

#include <QString>
#include <atomic>
#include <functional>

namespace orvix::robot {

class ProgressNotifier {
 public:
  using Clock = std::function<double()>;  // seconds, monotonic
  using Sink = std::function<void(const QString&)>;

  // The default clock is the monotonic clock; the default sink emits the
  // contract's signal on the session bus.
  ProgressNotifier();
  ProgressNotifier(Clock clock, Sink sink);

  bool notify() const { return notify_.load(std::memory_order_relaxed); }
  void setNotify(bool yes) { notify_.store(yes, std::memory_order_relaxed); }

  // The one posting routine: nothing without the switch or for a nil
  // message; a non-immediate post within 0.25 s of the last one is dropped.
  void post(bool immediately, const QString& message);
  // "-%@" with the title (nil written as empty), immediately.
  void postIndeterminate(const QString& title);
  // "%d/%d>%@-%@" (value and maximum as 32-bit integers); immediate when
  // asked or when value equals maximum.
  void postDeterminate(const QString& title, const QString& command, int64_t value, int64_t maxValue, bool immediately);

  static QString determinateMessage(const QString& title, const QString& command, int64_t value, int64_t maxValue);

 private:
  Clock clock_;
  Sink sink_;
  std::atomic<bool> notify_{false};
  std::atomic<double> lastNotify_{-1e300};
};

// Emits the contract's progress signal on the session bus; false when there
// is no bus or the message could not be queued.
bool postProgressOnSessionBus(const QString& message);

}  // namespace orvix::robot
