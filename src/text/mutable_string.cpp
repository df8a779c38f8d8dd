/*
 * Edits QString text in place, counting positions, lengths and tab columns in UTF-16 units. Many
 * edits scan a raw pointer into the string, build the result in a separate buffer and assign it at
 * the end, so the pointer stays valid during the scan; several skip the assignment when nothing
 * changed. Small predicates choose the affected units and are handed to shared workers that
 * remove, collapse, or split and join, while ICU supplies the case mappings and grapheme
 * boundaries.
 */
#include "text/mutable_string.h"

#include <unicode/brkiter.h>
#include <unicode/ustring.h>

#include <QStringList>
#include <memory>
#include <vector>

#include "text/character_tables.h"
#include "text/string_units.h"

namespace orvix::text {
namespace {

enum class CaseKind { Lower, Upper, Title };

// Maps with the empty locale ID, which is ICU's root locale, so the result does not depend on the
// user's language. If ICU fails, the input comes back unchanged.
QString mapCase(const QString& s, CaseKind kind) {
  if (s.isEmpty()) return s;
  // Three units per input unit cover the largest growth of a full case mapping, such as U+0390,
  // whose uppercase form takes three.
  std::vector<char16_t> out(length(s) * 3 + 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    const auto cap = static_cast<int32_t>(out.size());
    const auto len = static_cast<int32_t>(s.size());
    switch (kind) {
      case CaseKind::Lower: n = u_strToLower(out.data(), cap, units(s), len, "", &status); break;
      case CaseKind::Upper: n = u_strToUpper(out.data(), cap, units(s), len, "", &status); break;
      // With a null iterator ICU opens its own word break iterator to find where each word starts.
      case CaseKind::Title: n = u_strToTitle(out.data(), cap, units(s), len, nullptr, "", &status); break;
    }
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length it needs in n, so the second attempt fits; the
      // extra unit leaves room for the terminating NUL.
      out.resize(static_cast<size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return s;
    return stringOfUnits(out.data(), static_cast<uint64_t>(n));
  }
  return s;
}

// Removes every unit for which pred holds, whole runs at a time.
template <typename Pred>
void removeWhere(QString& s, Pred pred) {
  // This pointer refers to the buffer of s, which is why the kept units go to a separate string
  // and s is assigned last. When no unit matches, s is not touched at all.
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  uint64_t i = 0;
  while (i < n && !pred(u[i])) ++i;
  if (i == n) return;
  QString out;
  out.reserve(s.size());
  out.append(reinterpret_cast<const QChar*>(u), static_cast<qsizetype>(i));
  for (; i < n; ++i)
    if (!pred(u[i])) out.append(QChar(u[i]));
  s = out;
}

}  // namespace

QString fullLowercase(const QString& s) { return mapCase(s, CaseKind::Lower); }
QString fullUppercase(const QString& s) { return mapCase(s, CaseKind::Upper); }
QString fullTitlecase(const QString& s) { return mapCase(s, CaseKind::Title); }

// Returns ascending unit offsets that start with 0 and, for text that is not empty, end with its
// length. "e", U+0301, "x" gives 0, 2, 3, because the accent belongs to the cluster of the letter
// before it.
std::vector<uint64_t> graphemeBoundaries(const QString& s) {
  std::vector<uint64_t> result{0};
  if (s.isEmpty()) return result;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    // Without a break iterator every unit counts as a cluster of its own, so callers still get a
    // complete list.
    for (uint64_t i = 1; i <= length(s); ++i) result.push_back(i);
    return result;
  }
  UText text = UTEXT_INITIALIZER;
  // The UText refers to the units of s without copying them, so s must stay unchanged until the
  // loop below is done.
  utext_openUChars(&text, units(s), s.size(), &status);
  it->setText(&text, status);
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) result.push_back(static_cast<uint64_t>(b));
  utext_close(&text);
  return result;
}

void appendUnichar(QString& s, char16_t c) { s.append(QChar(c)); }

void appendUnichars(QString& s, const char16_t* u, uint64_t count) {
  if (u && count) s.append(reinterpret_cast<const QChar*>(u), static_cast<qsizetype>(count));
}

// The range counts units from u and is not checked against the buffer, so the caller must make
// sure that it fits.
void appendUnichars(QString& s, const char16_t* u, Range range) {
  if (u && range.length) appendUnichars(s, u + range.location, range.length);
}

void appendSubstring(QString& s, const QString& source, Range range) {
  if (range.length < 1) return;
  s.append(source.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length)));
}

void appendTrimmedString(QString& s, const QString& other) {
  if (other.isNull()) return;
  // Trimming works in place, so it needs a copy to leave the caller's string as it was.
  QString copy = other;
  trimWhiteSpaces(copy);
  s.append(copy);
}

void appendLineBreakIfNecessary(QString& s) {
  if (s.isEmpty() || isLineEndUnit(s.back().unicode())) return;
  s.append(u'\n');
}

void appendDoubleLineBreakIfNecessary(QString& s) {
  if (s.isEmpty() || s.endsWith(u"\n\n")) return;
  // A final line end other than two LFs counts as the first break, so "a\r" gets one LF and
  // becomes "a\r\n", while "a" gets two.
  s.append(isLineEndUnit(s.back().unicode()) ? u"\n" : u"\n\n");
}

void insertCharacter(QString& s, char16_t c, uint64_t index) { s.insert(static_cast<qsizetype>(index), QChar(c)); }

void lowercase(QString& s) { s = fullLowercase(s); }
void uppercase(QString& s) { s = fullUppercase(s); }
void capitalize(QString& s) { s = fullTitlecase(s); }

// Maps just the first UTF-16 unit. The mapping may be longer than its source, as when "ßx" becomes
// "Ssx", so the unit is replaced by a string and not overwritten.
void capitalizeFirstCharacter(QString& s) {
  if (s.isEmpty()) return;
  const QString first = mapCase(s.left(1), CaseKind::Title);
  s.replace(0, 1, first);
}

void removeCharacters(QString& s, char16_t c) {
  removeWhere(s, [c](char16_t u) { return u == c; });
}

void removeCharactersOfString(QString& s, const QString& characters) {
  if (characters.isEmpty()) return;
  removeWhere(s, [&](char16_t u) { return characters.contains(QChar(u)); });
}

void removeFeeds(QString& s) { removeWhere(s, isLineEndUnit); }
void removeTabs(QString& s) {
  removeWhere(s, [](char16_t u) { return u == u'\t'; });
}
void removeSpaces(QString& s) {
  const uint8_t* set = spaceCharacterSetRep();
  removeWhere(s, [set](char16_t u) { return characterIsMember(set, u); });
}
void removeWhiteSpaces(QString& s) {
  const uint8_t* set = whiteCharacterSetRep();
  removeWhere(s, [set](char16_t u) { return characterIsMember(set, u); });
}
void removeDigits(QString& s) {
  const uint8_t* set = digitCharacterSetRep();
  removeWhere(s, [set](char16_t u) { return characterIsMember(set, u); });
}

void removeCharacterAtIndex(QString& s, uint64_t index) { s.remove(static_cast<qsizetype>(index), 1); }

uint64_t deleteString(QString& s, const QString& target) { return replaceString(s, target, QString()); }

// Walks the text once, copying other units and writing one replacement for each run. The flag
// white wins when both flags are set.
void removeMultipleWhiteSpaces(QString& s, bool spaces, bool white, char16_t replacement) {
  if (s.isEmpty()) return;
  const uint8_t* set = white ? whiteCharacterSetRep() : spaces ? spaceCharacterSetRep() : nullptr;
  auto inClass = [set](char16_t u) { return set ? characterIsMember(set, u) : isLineEndUnit(u); };
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  std::vector<char16_t> out;
  out.reserve(n);
  bool changed = false;
  for (uint64_t i = 0; i < n;) {
    if (!inClass(u[i])) {
      out.push_back(u[i++]);
      continue;
    }
    const uint64_t start = i;
    while (i < n && inClass(u[i])) ++i;
    // A run of one unit is also a change when that unit differs from the replacement: the tab in
    // "a\tb" becomes a blank under removeMultipleSpaces.
    if (i - start > 1 || u[start] != replacement) changed = true;
    out.push_back(replacement);
  }
  if (changed) s = stringOfUnits(out.data(), out.size());
}

void removeMultipleSpaces(QString& s) { removeMultipleWhiteSpaces(s, true, false, u' '); }
void removeMultipleWhiteSpaces(QString& s) { removeMultipleWhiteSpaces(s, false, true, u' '); }
void removeMultipleFeeds(QString& s) { removeMultipleWhiteSpaces(s, false, false, u'\n'); }

namespace {

// Cuts s at each separator and keeps the pieces that hold at least one unit, so separators at the
// ends or side by side add no joiner: ",a,,b," joined with " | " gives "a | b".
template <typename Pred>
void joinNonEmptyPieces(QString& s, Pred isSeparator, const QString& joiner) {
  QStringList pieces;
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  uint64_t start = 0;
  // The loop runs one step past the last unit so that the end of the text closes the last piece; i
  // == n is tested first, which keeps u[n] from being read.
  for (uint64_t i = 0; i <= n; ++i) {
    if (i == n || isSeparator(u[i])) {
      if (i > start) pieces.append(stringOfUnits(u + start, i - start));
      start = i + 1;
    }
  }
  s = pieces.join(joiner);
}

}  // namespace

void removeMutipleLinefeeds(QString& s) { joinNonEmptyPieces(s, isPlatformNewline, QStringLiteral("\n")); }

void replaceMultipleOccurrencesOfCharactersInSet(QString& s, const uint8_t* set, const QString& joiner) {
  if (!set) return;
  joinNonEmptyPieces(s, [set](char16_t u) { return characterIsMember(set, u); }, joiner);
}

// Moves both ends inwards. For text that is all white, begin stops at end, the second loop does
// nothing, and s becomes empty.
void trimWhiteSpaces(QString& s) {
  const char16_t* u = units(s);
  uint64_t begin = 0, end = length(s);
  while (begin < end && isPlatformWhiteOrNewline(u[begin])) ++begin;
  while (end > begin && isPlatformWhiteOrNewline(u[end - 1])) --end;
  if (begin > 0 || end < length(s)) s = s.mid(static_cast<qsizetype>(begin), static_cast<qsizetype>(end - begin));
}

void trimPrefixCharacter(QString& s, char16_t c) {
  qsizetype i = 0;
  while (i < s.size() && s.at(i).unicode() == c) ++i;
  if (i) s.remove(0, i);
}

void trimSuffixCharacter(QString& s, char16_t c) {
  qsizetype n = s.size();
  while (n > 0 && s.at(n - 1).unicode() == c) --n;
  if (n < s.size()) s.truncate(n);
}

void trimCharacter(QString& s, char16_t c) {
  trimPrefixCharacter(s, c);
  trimSuffixCharacter(s, c);
}

void trimFeeds(QString& s) {
  qsizetype n = s.size();
  while (n > 0 && isLineEndUnit(s.at(n - 1).unicode())) --n;
  if (n < s.size()) s.truncate(n);
}

// Keeps the last grapheme boundary that is not beyond maxLength. "ab😀c" has the boundaries 0, 2, 4
// and 5, so a limit of 3 cuts at 2 and drops the whole emoji. The result is empty when the first
// cluster alone is longer than the limit.
void trimToLength(QString& s, uint64_t maxLength) {
  if (length(s) <= maxLength) return;
  uint64_t cut = 0;
  for (uint64_t b : graphemeBoundaries(s)) {
    if (b > maxLength) break;
    cut = b;
  }
  s.truncate(static_cast<qsizetype>(cut));
}

void decodeTabs(QString& s, uint64_t width) {
  if (width < 1 || !s.contains(u'\t')) return;
  QString out;
  uint64_t column = 0;
  for (QChar ch : std::as_const(s)) {
    const char16_t u = ch.unicode();
    if (isLineEndUnit(u)) {
      column = 0;
      out.append(ch);
    } else if (u == u'\t') {
      // Lies between 1 and width, so a tab already at a stop still moves on: at column 4 with
      // width 4 it becomes four blanks, at column 2 it becomes two.
      const uint64_t spaces = width - column % width;
      out.append(QString(static_cast<qsizetype>(spaces), u' '));
      column += spaces;
    } else {
      out.append(ch);
      ++column;
    }
  }
  s = out;
}

// Tracks the column and the start of the open run of space characters, and reports the run once it
// ends exactly at a tab stop. For "a \tb" at width 4 the blank opens a run at index 1 and moves to
// column 2, then the tab moves to column 4, which reports location 1, length 2. A width of 0
// returns early because the column is divided by it.
std::vector<Range> tabStopRuns(const QString& s, uint64_t width) {
  std::vector<Range> runs;
  if (width < 1) return runs;
  const uint8_t* spaceSet = spaceCharacterSetRep();
  const char16_t* u = units(s);
  uint64_t column = 0;
  uint64_t runStart = NotFound;  // where the open run of space characters starts
  for (uint64_t i = 0; i < length(s); ++i) {
    if (isLineEndUnit(u[i])) {
      column = 0;
      runStart = NotFound;
      continue;
    }
    if (characterIsMember(spaceSet, u[i])) {
      if (runStart == NotFound) runStart = i;
      // A tab jumps to the next stop: at width 4, column 2 becomes (2 / 4 + 1) * 4 = 4, and column
      // 4 becomes 8.
      column = u[i] == u'\t' ? (column / width + 1) * width : column + 1;
    } else {
      runStart = NotFound;
      ++column;
    }
    if (runStart != NotFound && column % width == 0) {
      const bool singleTab = i == runStart && u[i] == u'\t';
      if (!singleTab) runs.push_back(makeRange(runStart, i + 1 - runStart));
      // Closing the run at each stop makes a long run give one tab per stop: eight blanks at width
      // 4 yield two runs of four.
      runStart = NotFound;
    }
  }
  return runs;
}

void encodeTabs(QString& s, uint64_t width) {
  const std::vector<Range> runs = tabStopRuns(s, width);
  if (runs.empty()) return;
  QString out;
  out.reserve(s.size());
  uint64_t from = 0;
  // The runs are in text order and do not overlap, so copying the gap before each one and then the
  // tail after the last keeps the rest of the text intact.
  for (const Range& run : runs) {
    out.append(QStringView(s).mid(static_cast<qsizetype>(from), static_cast<qsizetype>(run.location - from)));
    out.append(u'\t');
    from = run.end();
  }
  out.append(QStringView(s).mid(static_cast<qsizetype>(from)));
  s = out;
}

uint64_t replaceCharacter(QString& s, char16_t c, char16_t replacement) {
  return replaceCharacter(s, c, replacement, true);
}

// Overwrites units where they stand, since one unit replaces one unit and the length cannot
// change. A match is counted even when the replacement equals the unit it overwrites.
uint64_t replaceCharacter(QString& s, char16_t c, char16_t replacement, bool caseSensitive) {
  if (s.isEmpty()) return 0;
  const ConversionTable upper = initUpperCharsTable();
  // Without case sensitivity both sides go through the uppercase table, so c may be given in
  // either case.
  const char16_t key = caseSensitive ? c : upper[c];
  uint64_t count = 0;
  char16_t* u = reinterpret_cast<char16_t*>(s.data());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (caseSensitive ? u[i] == key : upper[u[i]] == key) {
      u[i] = replacement;
      ++count;
    }
  }
  return count;
}

uint64_t replaceString(QString& s, const QString& target, const QString& replacement) {
  return replaceString(s, target, replacement, true);
}

// Copies the text between matches into a new string and leaves s alone until the search is over.
// Without a match s is not assigned.
uint64_t replaceString(QString& s, const QString& target, const QString& replacement, bool caseSensitive) {
  if (target.isEmpty() || s.isEmpty()) return 0;
  const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  uint64_t count = 0;
  QString out;
  qsizetype from = 0;
  for (qsizetype at = s.indexOf(target, 0, cs); at >= 0; at = s.indexOf(target, from, cs)) {
    out.append(QStringView(s).mid(from, at - from));
    out.append(replacement);
    // The search resumes after the match in the old text, so matches never overlap and inserted
    // text is never searched, even when the replacement contains the target.
    from = at + target.size();
    ++count;
  }
  if (count == 0) return 0;
  out.append(QStringView(s).mid(from));
  s = out;
  return count;
}

}  // namespace orvix::text
