/*
 * Turns two D-Bus facts, whether the machine runs on battery and which power profile is active,
 * into a factor of 1 or 2. loadFactor() asks onBattery() first and goes on to activeProfile() only
 * when that gave no yes. Both read through property(), which turns a missing bus or a failed call
 * into an empty answer. The calls block, so the calling thread waits for up to three replies in a
 * row.
 */
#include "app/power_state.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <atomic>

namespace orvix::app {

namespace {

std::optional<QVariant> property(const QDBusConnection& bus, const QString& service, const QString& path,
                                 const QString& interface, const QString& name) {
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << interface << name;
  // Waits at most 500 ms for the reply. When no service answers, loadFactor() makes three such
  // calls, so its worst case is about 1.5 s.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 500);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

}  // namespace

PowerState::PowerState(const QString& busAddress) : busAddress_(busAddress) {
  if (!busAddress_.isEmpty()) {
    static std::atomic<int> counter{0};
    // Qt looks connections up by name, so two objects with the same name would share the first
    // one's bus, whatever address the second was given. The atomic counter keeps names distinct
    // across threads.
    connectionName_ = QStringLiteral("orvix-power-%1").arg(++counter);
  }
}

std::optional<bool> PowerState::onBattery() {
  const QDBusConnection bus = busAddress_.isEmpty() ? QDBusConnection::systemBus()
                                                    : QDBusConnection::connectToBus(busAddress_, connectionName_);
  const std::optional<QVariant> v =
      property(bus, QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
               QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"));
  if (!v) return std::nullopt;
  return v->toBool();
}

std::optional<QString> PowerState::activeProfile() {
  const QDBusConnection bus = busAddress_.isEmpty() ? QDBusConnection::systemBus()
                                                    : QDBusConnection::connectToBus(busAddress_, connectionName_);
  // The service's newer name first, then the one older releases use.
  for (const auto& [service, path] :
       {std::pair{QStringLiteral("org.freedesktop.UPower.PowerProfiles"),
                  QStringLiteral("/org/freedesktop/UPower/PowerProfiles")},
        std::pair{QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles")}}) {
    if (const std::optional<QVariant> v = property(bus, service, path, service, QStringLiteral("ActiveProfile")))
      return v->toString();
  }
  return std::nullopt;
}

double PowerState::loadFactor() {
  if (onBattery().value_or(false)) return 2;
  if (activeProfile().value_or(QString()) == u"power-saver") return 2;
  return 1;
}

}  // namespace orvix::app
