/*
 * Turns recorded paths into the folders to crawl again. Each path that still exists is matched to
 * the first watched folder containing it, then lifted to the parent of its outermost package or
 * hidden ancestor, if it has one below that watched folder. Results gather in a set before being
 * reduced to their cover. Name verdicts persist in the caller's cache, while the ancestor results
 * last for one call.
 */
#include "app/changed_folders.h"

#include <QFile>
#include <QSet>

#include <functional>

#include <sys/stat.h>

#include "services/collections.h"

namespace orvix::app {

namespace {

QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  // "/a" gives "/", while a path without a slash gives a null string.
  if (slash <= 0) return slash == 0 ? QStringLiteral("/") : QString();
  return path.left(slash);
}

bool exists(const QString& path) {
  struct stat st{};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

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
  // Watched folders as plain prefixes (no trailing "/"; "/" stays).
  QStringList folders;
  for (const QString& w : watchedFolders) {
    QString f = w;
    while (f.size() > 1 && f.endsWith(u'/')) f.chop(1);
    folders << f;
  }
  auto liesIn = [](const QString& path, const QString& folder) {
    if (folder == u"/") return path.startsWith(u'/');
    // The next character must be a slash, so "/a/bc" does not lie in "/a/b".
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == u'/');
  };
  auto isSkipped = [&](const QString& r) {
    auto cached = skipped.constFind(r);
    if (cached != skipped.constEnd()) return *cached;
    const bool skip = isSkippedForChanges(r);
    skipped.insert(r, skip);
    return skip;
  };
  // For a folder R below the watched folder: the folder that holds the
  // outermost skipped item among R and its ancestors (null when none),
  // remembered so that each folder is looked at once.
  QHash<QString, QString> holderOf;
  std::function<QString(const QString&, qsizetype)> holder = [&](const QString& r, qsizetype floor) -> QString {
    if (r.size() <= floor) return QString();
    auto known = holderOf.constFind(r);
    if (known != holderOf.constEnd()) return *known;
    const QString parent = parentOf(r);
    // Ancestors are resolved first, so an outer item wins over an inner one. With "/d" watched,
    // "/d/P.textbundle/.x" recurses to "/d/P.textbundle", which yields "/d"; that result is kept
    // although ".x" is skipped too.
    QString result = parent.size() > floor ? holder(parent, floor) : QString();
    if (result.isNull() && isSkipped(r)) result = parent;
    holderOf.insert(r, result);
    return result;
  };
  QSet<QString> found;
  for (const QString& p : recordedPaths) {
    // A folder that is gone, or that stat cannot reach, is dropped with no parent in its place.
    if (!exists(p)) continue;
    const QString* folder = nullptr;
    for (const QString& w : folders) {
      if (liesIn(p, w)) {
        folder = &w;
        break;
      }
    }
    if (!folder) continue;
    const QString outer = holder(p, folder->size());
    const QString candidate = outer.isNull() ? p : outer;
    if (liesIn(candidate, *folder)) found.insert(candidate);
  }
  return services::minimumCoverOfPaths(QStringList(found.cbegin(), found.cend()));
}

}  // namespace orvix::app
