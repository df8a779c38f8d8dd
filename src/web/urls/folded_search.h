// Case-insensitive substring search with the platform's case folding, one
// unit at a time: the same answers as QString's case-insensitive search for
// a pattern that is given folded (lower-case ASCII), without its setup cost.
#pragma once

#include <QString>
#include <QStringView>

namespace orvix::web {

inline char16_t foldedUnit(QChar c) {
  const char16_t u = c.unicode();
  if (u < 128) return (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
  return c.toCaseFolded().unicode();
}

inline qsizetype indexOfFolded(QStringView s, QStringView folded, qsizetype from = 0) {
  const qsizetype n = s.size();
  const qsizetype m = folded.size();
  if (m == 0) return from <= n ? from : -1;
  const char16_t first = folded[0].unicode();
  for (qsizetype i = from; i + m <= n; ++i) {
    if (foldedUnit(s[i]) != first) continue;
    qsizetype k = 1;
    while (k < m && foldedUnit(s[i + k]) == folded[k].unicode()) ++k;
    if (k == m) return i;
  }
  return -1;
}

inline bool containsFolded(QStringView s, QStringView folded) { return indexOfFolded(s, folded) >= 0; }

}  // namespace orvix::web
