#include "app/support_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "platform/atomic_file.h"
#include <QSysInfo>
#include <QUuid>

#include "platform/log.h"
#include "services/defaults.h"

namespace orvix::app {
namespace {

constexpr qint64 kMaximumConsoleLogSize = 64ll * 1024 * 1024;

// Links resolved in every component that exists; the rest kept as written.
QString resolvingLinks(const QString& path) {
  QString existing = QDir::cleanPath(path);
  QString rest;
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

bool redirectStandardErrorToFile(const QString& path) {
  if (path.isEmpty()) return false;
  QDir().mkpath(QFileInfo(path).absolutePath());
  services::Defaults& defaults = services::Defaults::standard();
  const QString version = QString::fromLatin1(kApplicationVersion);
  const QString system = QSysInfo::prettyProductName() + u' ' + QSysInfo::kernelVersion();
  const QFileInfo info(path);
  const bool truncate = info.exists() && (info.size() > kMaximumConsoleLogSize ||
                                          defaults.stringForKey(QStringLiteral("StandardErrorVersion")) != version);
  const QByteArray name = QFile::encodeName(path);
  const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  if (fd < 0) return false;
  const bool empty = lseek(fd, 0, SEEK_END) == 0;
  const bool systemChanged = defaults.stringForKey(QStringLiteral("StandardErrorOSVersion")) != system;
  fflush(stderr);
  const bool redirected = dup2(fd, STDERR_FILENO) >= 0;
  close(fd);
  if (!redirected) return false;
  if (truncate || empty || systemChanged) {
    const QByteArray header =
        QStringLiteral("%1 %2 on %3\n").arg(QString::fromLatin1(kApplicationName), version, system).toUtf8();
    fwrite(header.constData(), 1, size_t(header.size()), stderr);
    fflush(stderr);
  }
  if (defaults.stringForKey(QStringLiteral("StandardErrorVersion")) != version)
    defaults.setString(version, QStringLiteral("StandardErrorVersion"));
  if (systemChanged) defaults.setString(system, QStringLiteral("StandardErrorOSVersion"));
  return true;
}

QString uniqueDeviceIdentifier() {
  static const QString identifier = [] {
    const QString folder = applicationSupportFolder();
    const QString path = folder + QStringLiteral("/.com.halvenor.vesmor.deviceid");
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      const QString stored = QString::fromLatin1(file.readAll()).trimmed();
      if (!QUuid::fromString(stored).isNull()) return stored;
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(folder);
    if (!writeFileAtomically(path, made.toLatin1() + '\n')) {
      logError("Couldn't write persistent device ID %s to %s", qPrintable(made), qPrintable(path));
      return QString();
    }
    return made;
  }();
  return identifier;
}

}  // namespace orvix::app
