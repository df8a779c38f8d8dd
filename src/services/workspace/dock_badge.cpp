/*
 * Keeps two process-wide counts and sends the launcher badge they give. The setters change a count
 * atomically and then ask for an update, which is dropped while a dock tile plugin is registered
 * or the badge is disabled. The values are read when the signal is built, so an update queued for
 * the main thread sends the latest counts.
 */
#include "services/workspace/dock_badge.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <atomic>
#include <mutex>

#include "platform/threads.h"
#include "services/defaults.h"

namespace orvix::services {
namespace {

std::atomic<uint64_t> customCount{0};
std::atomic<uint64_t> backgroundCount{0};
std::atomic<bool> dockTilePlugin{false};

std::mutex& entryMutex() {
  static std::mutex m;
  return m;
}
QString& desktopEntry() {
  static QString entry = QStringLiteral("orvixvesmornollet.desktop");
  return entry;
}

void writeBadge() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QString entry;
  {
    // The lock covers only the copy, so no bus work runs while it is held.
    std::lock_guard lock(entryMutex());
    entry = desktopEntry();
  }
  const QString uri = QStringLiteral("application://") + entry;
  // The hash gives hex digits, which an object path allows, unlike the colon and dots of the URI.
  const QString path = QStringLiteral("/com/canonical/unity/launcherentry/") +
                       QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex());
  QVariantMap properties;
  const uint64_t custom = customCount.load();
  const uint64_t background = backgroundCount.load();
  // The custom count wins: 3 custom and 5 background items send 3, and 5 is sent only when the
  // custom count is 0.
  const uint64_t count = custom != 0 ? custom : background;
  properties.insert(QStringLiteral("count"), qint64(count));
  properties.insert(QStringLiteral("count-visible"), count != 0);
  QDBusMessage signal =
      QDBusMessage::createSignal(path, QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
  signal << uri << properties;
  bus.send(signal);
}

}  // namespace

QString DockItemCount::badgeLabel() {
  if (customCount.load() != 0) return QStringLiteral("%1").arg(customCount.load());
  if (backgroundCount.load() != 0) return QStringLiteral("+%1").arg(backgroundCount.load());
  return QStringLiteral("");
}

void DockItemCount::setDesktopEntry(const QString& desktopFileName) {
  // Sends nothing itself; the next update uses the new entry.
  std::lock_guard lock(entryMutex());
  desktopEntry() = desktopFileName;
}

void DockItemCount::updateDockBadge() {
  if (dockTilePlugin.load()) return;
  if (Defaults::standard().boolForKey(QStringLiteral("DisableBadgeLabel"))) return;
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object there is no event loop to queue to, so the signal goes out on
  // the calling thread.
  if (app && !isMainThread()) {
    QMetaObject::invokeMethod(app, [] { writeBadge(); }, Qt::QueuedConnection);
    return;
  }
  writeBadge();
}

void DockItemCount::didAddDockTile() { dockTilePlugin = true; }

void DockItemCount::didRemoveDockTile() {
  // The exchange makes only a real removal send the badge, with whatever the counts became
  // meanwhile.
  if (dockTilePlugin.exchange(false)) updateDockBadge();
}

void DockItemCount::increaseBackgroundItemCount() { increaseBackgroundItemCount(1); }

void DockItemCount::increaseBackgroundItemCount(uint64_t n) {
  if (n == 0) return;
  backgroundCount += n;
  updateDockBadge();
}

void DockItemCount::decreaseBackgroundItemCount(uint64_t n) {
  if (n == 0) return;
  uint64_t old = backgroundCount.load();
  // Stops at zero instead of wrapping: 3 minus 5 gives 0. A failed exchange reloads the old value,
  // so the result is worked out again from the current count.
  while (!backgroundCount.compare_exchange_weak(old, old > n ? old - n : 0)) {
  }
  updateDockBadge();
}

uint64_t DockItemCount::backgroundItemCount() { return backgroundCount.load(); }

void DockItemCount::resetBackgroundItemCount() {
  if (backgroundCount.exchange(0) != 0) updateDockBadge();
}

void DockItemCount::setBackgroundItemCount(uint64_t n) {
  // Setting the value already held sends no signal.
  if (backgroundCount.exchange(n) != n) updateDockBadge();
}

uint64_t DockItemCount::customItemCount() { return customCount.load(); }

void DockItemCount::setCustomItemCount(uint64_t n) {
  if (customCount.exchange(n) != n) updateDockBadge();
}

}  // namespace orvix::services
