/*
 * Works out the data folder and the identifier kept in it. A base folder from the environment or
 * the home folder is joined with a name and its links are resolved. The application's folder and
 * the identifier are computed on first use and then kept, so a later change of XDG_DATA_HOME does
 * not move them.
 */
#include "app/support_paths.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "platform/atomic_file.h"
#include <QUuid>

#include "platform/log.h"

namespace orvix::app {
namespace {


// Links resolved in every component that exists; the rest kept as written.
QString resolvingLinks(const QString& path) {
  QString existing = QDir::cleanPath(path);
  QString rest;
  // Climbs to the nearest existing ancestor. If /a/link leads to /a/real and holds no x,
  // /a/link/x/y leaves "/x/y" in `rest` and becomes /a/real/x/y.
  while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
    const qsizetype slash = existing.lastIndexOf(u'/');
    if (slash <= 0) return QDir::cleanPath(path);
    rest = existing.mid(slash) + rest;
    existing.truncate(slash);
  }
  const QString canonical = QFileInfo(existing).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(path) : canonical + rest;
}

QString dataHome() {
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  if (xdg.startsWith(u'/')) return xdg;
  return QDir::homePath() + QStringLiteral("/.local/share");
}

}  // namespace

QString applicationSupportPath(const QString& name) { return resolvingLinks(dataHome() + u'/' + name); }

QString containerApplicationSupportPath(const QString&) { return QString(); }
QString applicationSupportPath(const QString&, const QString&) { return QString(); }

QString applicationSupportFolder() {
  static const QString folder = applicationSupportPath(QString::fromLatin1(kApplicationName));
  return folder;
}

QString uniqueDeviceIdentifier() {
  static const QString identifier = [] {
    const QString folder = applicationSupportFolder();
    const QString path = folder + QStringLiteral("/.com.halvenor.vesmor.deviceid");
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      const QString stored = QString::fromLatin1(file.readAll()).trimmed();
      // Content that is no UUID, or the null one, is replaced by a new identifier below.
      if (!QUuid::fromString(stored).isNull()) return stored;
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(folder);
    if (!writeFileAtomically(path, made.toLatin1() + '\n')) {
      logError("Couldn't write persistent device ID %s to %s", qPrintable(made), qPrintable(path));
      // The empty result is kept too: later calls in this process do not try again.
      return QString();
    }
    return made;
  }();
  return identifier;
}

}  // namespace orvix::app
