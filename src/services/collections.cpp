/*
 * Reduces folder lists to their topmost paths and supplies the comparisons that sorts use. The
 * path cover sorts by component, drops in one pass what lies inside the last kept path, then sorts
 * again for the caller. The localized comparisons share one collator, built on first use and
 * discarded when the sorting locale changes; a mutex guards both.
 */
#include "services/collections.h"

#include <QLocale>
#include <QMutex>
#include <memory>
#include <unicode/coll.h>
#include <unicode/unistr.h>

namespace orvix::services {

namespace {

// The folder without its trailing "/" characters ("" for "/").
QStringView folderStem(const QString& folder) {
  qsizetype n = folder.size();
  while (n > 0 && folder.at(n - 1) == u'/') --n;
  // The view borrows the folder's characters, so that string must outlive it.
  return QStringView(folder).left(n);
}

bool liesIn(const QString& path, QStringView stem) {
  if (!path.startsWith(stem)) return false;
  // The next character must be a slash: "/ab" starts with "/a" but is not inside it. The empty
  // stem of "/" accepts each path that starts with a slash.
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
  // A prefix sorts first, so a folder comes before its descendants.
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
    // Comparing with the last kept path is enough, because the sort places a folder's descendants
    // directly after it. "/a" and "/a/" tie, and the stable sort keeps whichever came first in the
    // input.
    if (haveCurrent && liesIn(path, folderStem(current))) continue;
    kept.append(path);
    current = path;
    haveCurrent = true;
  }
  // The component order served the scan; the result is promised in plain UTF-16 order.
  std::sort(kept.begin(), kept.end());
  return kept;
}

namespace {

int64_t sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

QMutex collatorMutex;
QString sortingLocale;
std::unique_ptr<icu::Collator> sharedCollator;

icu::UnicodeString unicode(const QString& s) {
  return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), int32_t(s.size()));
}

}  // namespace

void setSortingLocale(const QString& locale) {
  QMutexLocker lock(&collatorMutex);
  sortingLocale = locale;
  sharedCollator.reset();
}

// Reduced to -1, 0 or 1, so the descending form can simply negate it.
int64_t sortAscending(const QString& a, const QString& b) { return sign(a.compare(b, Qt::CaseSensitive)); }
int64_t sortDescending(const QString& a, const QString& b) { return -sortAscending(a, b); }
int64_t sortCaseInsensitiveAscending(const QString& a, const QString& b) {
  return sign(a.compare(b, Qt::CaseInsensitive));
}
int64_t sortCaseInsensitiveDescending(const QString& a, const QString& b) {
  return -sortCaseInsensitiveAscending(a, b);
}

int64_t sortLocalizedCaseInsensitiveAscending(const QString& a, const QString& b) {
  // Held through the comparison too, so setSortingLocale cannot destroy the collator while it is
  // in use.
  QMutexLocker lock(&collatorMutex);
  if (!sharedCollator) {
    const QString name = sortingLocale.isEmpty() ? QLocale::system().name() : sortingLocale;
    UErrorCode status = U_ZERO_ERROR;
    sharedCollator.reset(icu::Collator::createInstance(icu::Locale(name.toUtf8().constData()), status));
    if (U_FAILURE(status)) sharedCollator.reset();
    if (sharedCollator) sharedCollator->setStrength(icu::Collator::SECONDARY);
  }
  // Without a collator the order falls back to case folding, and the next call tries to create one
  // again.
  if (!sharedCollator) return sortCaseInsensitiveAscending(a, b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = sharedCollator->compare(unicode(a), unicode(b), status);
  if (U_FAILURE(status)) return sortCaseInsensitiveAscending(a, b);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}
int64_t sortLocalizedCaseInsensitiveDescending(const QString& a, const QString& b) {
  return -sortLocalizedCaseInsensitiveAscending(a, b);
}

int64_t sortAscendingByLength(const QString& a, const QString& b) {
  const int64_t d = int64_t(a.size()) - int64_t(b.size());
  return d != 0 ? d : sortCaseInsensitiveAscending(a, b);
}
int64_t sortDescendingByLength(const QString& a, const QString& b) {
  const int64_t d = int64_t(b.size()) - int64_t(a.size());
  // Just the lengths are reversed; ties stay ascending.
  return d != 0 ? d : sortCaseInsensitiveAscending(a, b);
}

// A NaN is neither greater nor less, so it compares as 0 with every number.
int64_t sortAscending(double a, double b) { return a > b ? 1 : a < b ? -1 : 0; }
int64_t sortDescending(double a, double b) { return sortAscending(b, a); }

int64_t compareRanges(const Range* a, const Range* b) {
  if (a == b) return 0;
  // A null range sorts before a real one.
  if (!a || !b) return a ? 1 : -1;
  return int64_t(a->location - b->location);
}

}  // namespace orvix::services
