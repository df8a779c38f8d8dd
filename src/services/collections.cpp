#include "services/collections.h"

namespace orvix::services {

namespace {

// The folder without its trailing "/" characters ("" for "/").
QStringView folderStem(const QString& folder) {
  qsizetype n = folder.size();
  while (n > 0 && folder.at(n - 1) == u'/') --n;
  return QStringView(folder).left(n);
}

bool liesIn(const QString& path, QStringView stem) {
  if (!path.startsWith(stem)) return false;
  return path.size() == stem.size() || path.at(stem.size()) == u'/';
}

// Orders paths component by component: "/" before every other character,
// so that a folder's descendants follow it without a gap.
bool componentLess(QStringView a, QStringView b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
    if (x == y) continue;
    if (x == u'/') return true;
    if (y == u'/') return false;
    return x < y;
  }
  return a.size() < b.size();
}

}  // namespace

QStringList minimumCoverOfPaths(const QStringList& paths) {
  if (paths.size() < 2) return paths;
  QStringList sorted = paths;
  // Trailing slashes do not count for the order: "/a/" is the folder "/a".
  std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
    return componentLess(folderStem(a), folderStem(b));
  });
  QStringList kept;
  kept.reserve(sorted.size());
  QString current;
  bool haveCurrent = false;
  for (const QString& path : sorted) {
    if (haveCurrent && liesIn(path, folderStem(current))) continue;
    kept.append(path);
    current = path;
    haveCurrent = true;
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace orvix::services
