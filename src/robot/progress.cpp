/*
 * Turns progress reports into short text messages and hands them to a sink, by default a signal on
 * the session bus. The determinate and indeterminate variants only build the text; both end in
 * post(), which applies the switch and the throttle. Clock and sink are passed in, so the timing
 * can be driven without waiting or a bus.
 */
#include "robot/progress.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>

#include "services/contracts/robot_contract.h"

namespace orvix::robot {
namespace {

double monotonicSeconds() {
  using namespace std::chrono;
  // A steady clock keeps the throttle independent of changes to the system time.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr double ThrottleInterval = 0.25;

}  // namespace

bool postProgressOnSessionBus(const QString& message) {
  // The bus connection needs an application object; the robot makes one at
  // start-up. No bus address means no session: nothing to do.
  if (!QCoreApplication::instance() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(contract::ProgressObjectPath),
                                                   QString::fromLatin1(contract::ProgressInterface),
                                                   QString::fromLatin1(contract::ProgressSignal));
  signal << message;
  // True means the message was queued, not that anyone received it.
  return bus.send(signal);
}

ProgressNotifier::ProgressNotifier()
    : ProgressNotifier(monotonicSeconds, [](const QString& m) { postProgressOnSessionBus(m); }) {}

ProgressNotifier::ProgressNotifier(Clock clock, Sink sink) : clock_(std::move(clock)), sink_(std::move(sink)) {}

void ProgressNotifier::post(bool immediately, const QString& message) {
  if (!notify()) return;
  const double now = clock_();
  // The comparison is strict: after a post at 100.0, one at 100.1 is dropped and one at 100.25
  // goes out.
  if (!immediately && now - lastNotify_.load(std::memory_order_relaxed) < ThrottleInterval) return;
  if (!message.isNull() && sink_) sink_(message);
  lastNotify_.store(now, std::memory_order_relaxed);
}

void ProgressNotifier::postIndeterminate(const QString& title) {
  post(true, QStringLiteral("-") + (title.isNull() ? QStringLiteral("") : title));
}

QString ProgressNotifier::determinateMessage(const QString& title, const QString& command, int64_t value,
                                             int64_t maxValue) {
  // Values wrap to 32 bits, so 0x100000005 is written as 5. Command and title are filled in by one
  // call, so a "%4" inside the command is not replaced.
  return QStringLiteral("%1/%2>%3-%4")
      .arg(int32_t(value))
      .arg(int32_t(maxValue))
      .arg(command.isNull() ? QStringLiteral("") : command, title.isNull() ? QStringLiteral("") : title);
}

void ProgressNotifier::postDeterminate(const QString& title, const QString& command, int64_t value, int64_t maxValue,
                                       bool immediately) {
  // Tested here as well, to save formatting a message that post() would discard.
  if (!notify()) return;
  post(immediately || value == maxValue, determinateMessage(title, command, value, maxValue));
}

}  // namespace orvix::robot
