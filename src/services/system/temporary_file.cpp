/*
 * Removes an owned path at destruction, provided its resolved folder lies under a temporary root.
 * The destructor asks isInsideTemporaryRoots, which rebuilds the root list on each call, and only
 * then hands the path to removePath. An empty path owns nothing.
 */
#include "services/system/temporary_file.h"

#include <QDir>
#include <QFileInfo>

#include "platform/log.h"
#include "services/file_manager_extensions.h"
#include "text/paths.h"

namespace orvix::services {

QStringList temporaryRoots() {
  QStringList roots;
  for (const QString& root : {QDir::tempPath(), text::cachesDirectory()}) {
    const QString canonical = QFileInfo(root).canonicalFilePath();
    // A missing folder has an empty canonical path; kept, it would become the prefix "/" below and
    // match every absolute path.
    if (!canonical.isEmpty() && canonical != QLatin1String("/")) roots << canonical;
  }
  return roots;
}

bool isInsideTemporaryRoots(const QString& path) {
  if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) return false;
  const QString clean = QDir::cleanPath(path);
  const QFileInfo info(clean);
  // The folder holding the item, with every link resolved; the item itself
  // is removed without following it.
  const QString folder = QFileInfo(info.path()).canonicalFilePath();
  if (folder.isEmpty() || info.fileName().isEmpty() || info.fileName() == QLatin1String("..")) return false;
  const QString resolved = folder + QLatin1Char('/') + info.fileName();
  for (const QString& root : temporaryRoots()) {
    // The added slash keeps root "/tmp" from matching "/tmpfiles/a", and the root itself from
    // matching.
    if (resolved.startsWith(root + QLatin1Char('/'))) return true;
  }
  return false;
}

TemporaryFile::~TemporaryFile() {
  if (path_.isEmpty()) return;
  if (!isInsideTemporaryRoots(path_)) {
    logWarning(QStringLiteral("Refusing to remove %1: not inside a temporary folder").arg(path_));
    return;
  }
  removePath(path_);
}

}  // namespace orvix::services
