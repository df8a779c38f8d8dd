// Test support: waits for a condition instead of sleeping a fixed time.
//
//   ASSERT_TRUE(orvix::testing::waitUntil([&] { return QFile::exists(path); })) << "no " << path;
//
// The condition is polled every few milliseconds until it holds or the
// deadline passes; the answer is the condition's last value, so a test
// fails with its own message instead of hanging. The default deadline is
// generous for a loaded machine: a test that passes waits only as long as
// the condition takes.
//
// waitUntilProcessingEvents does the same while a Qt event loop runs in
// between (for conditions set by queued signals, timers or sockets of the
// calling thread).
//
// waitUntilDeliveringEvents also deletes the objects whose deleteLater() has
// come due, as Qt's own test waits do: processEvents() alone leaves them
// while no event loop runs (for a condition that an object's end sets).
//
// Qt's QTest check and wait macros do not belong in these tests: they
// report to Qt's test logger, which GoogleTest does not read, and return
// from the test body, so a failed check passes. The test suite refuses them
// (src/testing/qt_test_macros_test.cpp).
#pragma once

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace orvix::testing {

inline constexpr std::chrono::milliseconds kWaitDeadline{60000};

template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds deadline = kWaitDeadline,
               std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(step);
  }
  return true;
}

template <typename Condition>
bool waitUntilProcessingEvents(Condition&& condition, std::chrono::milliseconds deadline = kWaitDeadline) {
  QDeadlineTimer end(deadline);
  while (!condition()) {
    if (end.hasExpired()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

template <typename Condition>
bool waitUntilDeliveringEvents(Condition&& condition, std::chrono::milliseconds deadline = kWaitDeadline) {
  QDeadlineTimer end(deadline);
  while (!condition()) {
    if (end.hasExpired()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orvix::testing
