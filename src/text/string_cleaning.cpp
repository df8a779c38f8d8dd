/*
 * Builds cleaned copies of a QString mostly through two scans: filterUnits keeps and maps single
 * units in order, and trimWhere moves the two ends inward. The public functions choose a
 * predicate, often membership in a character set, and hand it to one of these, while others copy
 * the text and let an in-place editor work on the copy. Where such a scan finds nothing to change,
 * the receiver comes back sharing its data, unless the caller asked for a new string.
 */
#include "text/string_cleaning.h"

#include <vector>

#include "text/mutable_string.h"
#include "text/string_units.h"

namespace orvix::text {
namespace {

// Keeps the units for which keep holds, mapped through map. Returns the
// receiver when nothing was removed and alwaysNew is false.
template <typename Keep, typename Map>
QString filterUnits(const QString& s, Keep keep, Map map, bool alwaysNew) {
  // An empty receiver is returned even when alwaysNew is true, so a null string stays null.
  if (s.isEmpty()) return s;
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  std::vector<char16_t> out;
  // Each unit gives at most one output unit, so the vector never grows beyond n.
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i)
    if (keep(u[i])) out.push_back(map(u[i]));
  // Only the count is compared, so a unit changed by map goes unnoticed here. A caller whose map
  // can change units must pass alwaysNew as true, or "ABC" lowercased with no digit removed would
  // come back as "ABC".
  if (!alwaysNew && out.size() == n) return s;
  return stringOfUnits(out.data(), out.size());
}

auto identity = [](char16_t c) { return c; };

// Moves begin and end, a half-open range, inward while pred holds and copies what is left. Units
// between the first and last kept unit are not tested, so inner matches stay.
template <typename Pred>
QString trimWhere(const QString& s, Pred pred, bool front, bool back) {
  if (s.isEmpty()) return s;
  const char16_t* u = units(s);
  uint64_t begin = 0, end = length(s);
  if (front)
    while (begin < end && pred(u[begin])) ++begin;
  // The front scan runs first and this one stops at begin, so a text made only of matches ends
  // with begin equal to end and no unit is read twice.
  if (back)
    while (end > begin && pred(u[end - 1])) --end;
  if (begin == 0 && end == length(s)) return s;
  if (begin == end) return emptyString();
  return stringOfUnits(u + begin, end - begin);
}

// For editors that change their argument in place. Detaching first gives the copy its own buffer,
// so the edit can't reach s, and the result is separate even when the edit changes nothing. A null
// string skips both steps and stays null.
QString editedCopy(const QString& s, void (*edit)(QString&)) {
  QString copy = s;
  if (!copy.isNull()) {
    copy.detach();
    edit(copy);
  }
  return copy;
}

// The flags choose what is collapsed: spaces alone, white alone, or line ends when both are false.
QString collapsed(const QString& s, bool spaces, bool white, char16_t replacement) {
  QString copy = s;
  removeMultipleWhiteSpaces(copy, spaces, white, replacement);
  return copy;  // shares the receiver's data when nothing changed
}

// Maps one unit to one unit without looking at its neighbours, so letters in words change too:
// "SOLD" becomes "50LD".
char16_t ocrRepair(char16_t c) {
  switch (c) {
    case u'I': case u'l': return u'1';
    case u'O': return u'0';
    case u'S': return u'5';
    default: return c;
  }
}

}  // namespace

QString stringByRemovingCharactersInRep(const QString& s, const uint8_t* set) {
  if (!set) return s;
  return filterUnits(s, [set](char16_t c) { return !characterIsMember(set, c); }, identity, false);
}

QString stringByRemovingCharactersNotInRep(const QString& s, const uint8_t* set) {
  if (!set) return s;
  return filterUnits(s, [set](char16_t c) { return characterIsMember(set, c); }, identity, false);
}

QString stringByRemovingWhiteSpaces(const QString& s) {
  return stringByRemovingCharactersInRep(s, whiteCharacterSetRep());
}

QString stringByRemovingDigits(const QString& s) { return stringByRemovingCharactersInRep(s, digitCharacterSetRep()); }

// The digit test sees the original unit and the table is applied only to the units kept, so
// "AB12c" gives "abc". A new string is forced because mapping alone can change the text.
QString lowercaseStringByRemovingDigits(const QString& s) {
  const uint8_t* digits = digitCharacterSetRep();
  ConversionTable lower = initLowerCharsTable();
  return filterUnits(s, [digits](char16_t c) { return !characterIsMember(digits, c); },
                     [lower](char16_t c) { return lower[c]; }, true);
}

QString uppercaseStringByRemovingDigits(const QString& s) {
  const uint8_t* digits = digitCharacterSetRep();
  ConversionTable upper = initUpperCharsTable();
  return filterUnits(s, [digits](char16_t c) { return !characterIsMember(digits, c); },
                     [upper](char16_t c) { return upper[c]; }, true);
}

// Filters only and checks no address form: "1.2 3.4" becomes "1.23.4", and a trailing dot stays.
QString stringByRemovingNonIPCharacters(const QString& s) {
  const uint8_t* digits = digitCharacterSetRep();
  return filterUnits(s, [digits](char16_t c) { return c == u'.' || characterIsMember(digits, c); }, identity, true);
}

// Membership is tested before the table is applied, and the mapped unit is not tested again. A
// null table leaves the kept units as they are.
QString stringByRemovingNonAlphaNumericCharactersAndApplyingConversionTable(const QString& s, ConversionTable table) {
  const uint8_t* alnum = alphaNumCharacterSetRep();
  return filterUnits(s, [alnum](char16_t c) { return characterIsMember(alnum, c); },
                     [table](char16_t c) { return table ? table[c] : c; }, true);
}

QString stringByApplyingConversionTable(const QString& s, ConversionTable table) {
  if (!table) return s;
  return filterUnits(s, [](char16_t) { return true; }, [table](char16_t c) { return table[c]; }, true);
}

QString stringByRemovingFeeds(const QString& s) { return editedCopy(s, removeFeeds); }
QString stringByRemovingTabs(const QString& s) { return editedCopy(s, removeTabs); }
QString stringByRemovingSpaces(const QString& s) { return editedCopy(s, removeSpaces); }
QString stringByTrimmingFeeds(const QString& s) { return editedCopy(s, trimFeeds); }

QString stringByRemovingMultipleSpaces(const QString& s) { return collapsed(s, true, false, u' '); }
QString stringByRemovingMultipleWhiteSpaces(const QString& s) { return collapsed(s, false, true, u' '); }
QString stringByRemovingMultipleFeeds(const QString& s) { return collapsed(s, false, false, u'\n'); }

namespace {
const uint8_t* trimSet(bool feeds) { return feeds ? whiteCharacterSetRep() : spaceCharacterSetRep(); }
}  // namespace

QString stringByTrimmingPrefixSpacesAndFeeds(const QString& s, bool feeds) {
  const uint8_t* set = trimSet(feeds);
  return trimWhere(s, [set](char16_t c) { return characterIsMember(set, c); }, true, false);
}

QString stringByTrimmingSuffixSpacesAndFeeds(const QString& s, bool feeds) {
  const uint8_t* set = trimSet(feeds);
  return trimWhere(s, [set](char16_t c) { return characterIsMember(set, c); }, false, true);
}

QString stringByTrimmingSpacesAndFeeds(const QString& s, bool feeds) {
  const uint8_t* set = trimSet(feeds);
  return trimWhere(s, [set](char16_t c) { return characterIsMember(set, c); }, true, true);
}

// Scans the range itself instead of using trimWhere, with indexes that count from the start of s.
// For "x  ab  y" and the range {1, 6}, begin moves from 1 to 3 and end from 7 to 5, which leaves
// "ab". The range is not checked against the length.
QString stringByTrimmingSpacesInRange(const QString& s, Range range, bool feeds) {
  const uint8_t* set = trimSet(feeds);
  const char16_t* u = units(s);
  uint64_t begin = range.location, end = range.end();
  while (begin < end && characterIsMember(set, u[begin])) ++begin;
  while (end > begin && characterIsMember(set, u[end - 1])) --end;
  if (begin == end) return emptyString();
  return stringOfUnits(u + begin, end - begin);
}

QString stringByTrimmingWhiteSpaces(const QString& s) {
  if (s.isEmpty()) return s;
  QString copy = s;
  trimWhiteSpaces(copy);
  // Without this, a copy that needed no trimming could still share its data with s.
  copy.detach();
  return copy;
}

// The predicate is negated, so trimming stops at the first member of set from each end. With a set
// of letters "12ab3" gives "ab", while "a1b" is unchanged.
QString stringByTrimmingCharactersNotInRep(const QString& s, const uint8_t* set) {
  return trimWhere(s, [set](char16_t c) { return !characterIsMember(set, c); }, true, true);
}
QString stringByTrimmingPrefixCharactersNotInRep(const QString& s, const uint8_t* set) {
  return trimWhere(s, [set](char16_t c) { return !characterIsMember(set, c); }, true, false);
}
QString stringByTrimmingSuffixCharactersNotInRep(const QString& s, const uint8_t* set) {
  return trimWhere(s, [set](char16_t c) { return !characterIsMember(set, c); }, false, true);
}

QString stringByTrimmingCharacter(const QString& s, char16_t c) {
  return trimWhere(s, [c](char16_t u) { return u == c; }, true, true);
}
QString stringByTrimmingPrefixCharacter(const QString& s, char16_t c) {
  return trimWhere(s, [c](char16_t u) { return u == c; }, true, false);
}
QString stringByTrimmingSuffixCharacter(const QString& s, char16_t c) {
  return trimWhere(s, [c](char16_t u) { return u == c; }, false, true);
}

// Counts in k the pairs of c, from the outside inward, and then cuts k units from each end. For
// "*a**" the outer pair matches, the next one is "a" and "*", so k is 1 and "a*" remains.
QString stringByTrimmingEnclosingCharacter(const QString& s, char16_t c) {
  const uint64_t n = length(s);
  if (n < 2) return s;
  const char16_t* u = units(s);
  // The limit n / 2 keeps the two ends from meeting, so the middle unit of an odd text is never
  // paired with itself: "***" gives "*".
  uint64_t k = 0;
  while (k < n / 2 && u[k] == c && u[n - 1 - k] == c) ++k;
  if (k == 0) return s;
  if (n - 2 * k == 0) return emptyString();
  return stringOfUnits(u + k, n - 2 * k);
}

QString stringByTrimmingQuotes(const QString& s) {
  return trimWhere(s, [](char16_t u) { return u == u'"' || u == u'\''; }, true, true);
}

// A single full stop counts as well, so "End." becomes "End".
QString stringByTrimmingEllipsis(const QString& s) {
  return trimWhere(s, [](char16_t u) { return u == u'.' || u == 0x2026; }, false, true);
}

QString stringByTrimmingDigits(const QString& s) {
  const uint8_t* digits = digitCharacterSetRep();
  return trimWhere(s, [digits](char16_t c) { return characterIsMember(digits, c); }, true, true);
}

// Without amounts the text is only mapped, unit by unit. With amounts one pass builds out,
// repairing units and deciding for each blank whether it stays. That decision reads the repaired
// output behind the blank and the original units ahead of it.
QString stringByFixingOCRIssues(const QString& s, bool amounts) {
  if (s.isEmpty()) return s;
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  if (!amounts) {
    if (n != 2 && n != 4) return s;
    // A new string must be forced here: nothing is removed, so filterUnits would otherwise return
    // s and lose the repairs.
    return filterUnits(s, [](char16_t) { return true; }, ocrRepair, true);
  }
  const uint8_t* digits = digitCharacterSetRep();
  const uint8_t* white = whiteCharacterSetRep();
  auto isMark = [](char16_t c) { return c == u',' || c == u'.'; };
  std::vector<char16_t> out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    // Only U+0020 is a candidate for dropping; a tab or a no-break space is copied like any other
    // unit.
    if (u[i] != u' ') {
      out.push_back(ocrRepair(u[i]));
      continue;
    }
    const bool hasNext = i + 1 < n;
    // A blank beside a comma or full stop goes, whatever stands on the other side: "S, 10" gives
    // "5,10", but "a, b" also becomes "a,b".
    bool drop = (!out.empty() && isMark(out.back())) || (hasNext && isMark(u[i + 1]));
    // Joins two decimals split by a blank: mark, digit, blank, digit, then white space or the end.
    // In "1 234,5 6" the second blank goes, while the first stays because no mark precedes it. As
    // out is already repaired, "3,S 0" gives "3,50". The size, hasNext and end tests come before
    // the reads they guard.
    if (!drop && out.size() >= 2 && isMark(out[out.size() - 2]) && characterIsMember(digits, out.back()) &&
        hasNext && characterIsMember(digits, u[i + 1]))
      drop = i + 2 == n || characterIsMember(white, u[i + 2]);
    if (!drop) out.push_back(u' ');
  }
  return stringOfUnits(out.data(), out.size());
}

}  // namespace orvix::text
