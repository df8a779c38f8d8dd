#include "app/changed_folders.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

#include "services/collections.h"
#include "text/paths.h"

namespace orvix::app {

namespace {

QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash <= 0) return slash == 0 ? QStringLiteral("/") : QString();
  return path.left(slash);
}

bool exists(const QString& path) {
  struct stat st{};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

QString expandTildeInPath(const QString& path) {
  if (path == u"~") return text::homeDirectory();
  if (path.startsWith(u"~/")) return text::homeDirectory() + path.mid(1);
  return path;
}

bool isSkippedForChanges(const QString& path) {
  static const char* const packages[] = {".vxBase2", ".vxCloud", ".scptd", ".vxTemplate", ".templatescriptd",
                                         ".textbundle"};
  for (const char* suffix : packages)
    if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
  const qsizetype slash = path.lastIndexOf(u'/');
  const QStringView last = QStringView(path).mid(slash + 1);
  return last.isEmpty() || last.startsWith(u'.');
}

QStringList changedFolders(const QStringList& recordedPaths, const QStringList& watchedFolders, SkipCache& skipped) {
  QSet<QString> found;
  for (const QString& p : recordedPaths) {
    if (!exists(p)) continue;
    const QString* folder = nullptr;
    for (const QString& w : watchedFolders) {
      if (text::pathIsInDirectory(p, w)) {
        folder = &w;
        break;
      }
    }
    if (!folder) continue;
    const qsizetype floor = folder->size();
    QString candidate = p;
    QString r = p;
    while (r.size() > floor) {
      auto cached = skipped.constFind(r);
      bool skip;
      if (cached != skipped.constEnd()) {
        skip = *cached;
      } else {
        skip = isSkippedForChanges(r);
        skipped.insert(r, skip);
      }
      const QString parent = parentOf(r);
      if (skip) candidate = parent;
      if (parent.size() <= floor) break;
      r = parent;
    }
    if (text::pathIsInDirectory(candidate, *folder)) found.insert(candidate);
  }
  return services::minimumCoverOfPaths(QStringList(found.cbegin(), found.cend()));
}

}  // namespace orvix::app
