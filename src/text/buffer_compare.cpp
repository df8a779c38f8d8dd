/*
 * Compares, searches and scans raw text buffers one unit at a time. Two templates do the comparing
 * and searching: compareMapped orders two buffers and search finds one inside another, each
 * passing every unit it reads through a small functor that leaves it alone, widens a byte or looks
 * it up in a table. The public functions mainly pick the functor pair, so exact, case-insensitive
 * and mixed-width variants share the same loops. Equality under a character set instead walks two
 * cursors that skip non-members, and the line and white scans are loops of their own. Nothing here
 * keeps state between calls.
 */
#include "text/buffer_compare.h"

#include <cstring>

namespace orvix::text {
namespace {

// Generic three-way comparison of two unit sequences after mapping.
template <typename A, typename B, typename MapA, typename MapB>
int64_t compareMapped(const A* a, uint64_t aLength, const B* b, uint64_t bLength, MapA mapA, MapB mapB) {
  // Only the shared length is walked, so neither buffer is read past its end. If either length is
  // 0 the loop does not run and the pointers are not touched.
  uint64_t n = aLength < bLength ? aLength : bLength;
  for (uint64_t i = 0; i < n; ++i) {
    // Both mapped units are widened to 64 bits before subtracting, so the result cannot wrap and
    // its sign gives the order: "b" against "a" gives 1, the reverse gives -1.
    int64_t d = int64_t(mapA(a[i])) - int64_t(mapB(b[i]));
    if (d != 0) return d;
  }
  return int64_t(aLength) - int64_t(bLength);
}

// Naive left-to-right search, trying every position up to
// haystackLength - needleLength.
template <typename N, typename MapH, typename MapN>
const char16_t* search(const char16_t* haystack, uint64_t haystackLength, const N* needle,
                       uint64_t needleLength, MapH mapH, MapN mapN) {
  // This has to run before last is computed: with a needle longer than the haystack the unsigned
  // subtraction would wrap to a huge value and the loop would read past the end.
  if (!haystack || !needle || needleLength == 0 || needleLength > haystackLength) return nullptr;
  // Mapped once ahead of the loop, so a position whose first unit differs is dismissed without
  // entering the inner loop.
  const char16_t first = mapN(needle[0]);
  const uint64_t last = haystackLength - needleLength;
  for (uint64_t i = 0; i <= last; ++i) {
    if (mapH(haystack[i]) != first) continue;
    // Unit 0 has already matched, so a one-unit needle skips the inner loop and succeeds at once.
    uint64_t k = 1;
    while (k < needleLength && mapH(haystack[i + k]) == mapN(needle[k])) ++k;
    if (k == needleLength) return haystack + i;
  }
  return nullptr;
}

struct Identity {
  char16_t operator()(char16_t c) const { return c; }
};
struct Widen {
  char16_t operator()(char c) const { return widenChar(c); }
};
// The table pointer is fetched when the functor is built, not per unit, so mapping a unit costs
// one lookup.
struct Upper {
  ConversionTable table = initUpperCharsTable();
  char16_t operator()(char16_t c) const { return table[c]; }
};
struct UpperWiden {
  ConversionTable table = initUpperCharsTable();
  // The byte must be widened before it is used as an index: 0x80 becomes index 0xFF80, whereas a
  // plain char may be negative.
  char16_t operator()(char c) const { return table[widenChar(c)]; }
};
struct Mapped {
  ConversionTable table;
  char16_t operator()(char16_t c) const { return table[c]; }
};

}  // namespace

const char16_t* fastContainsUnichars(const char16_t* haystack, uint64_t haystackLength,
                                     const char16_t* needle, uint64_t needleLength) {
  return search(haystack, haystackLength, needle, needleLength, Identity{}, Identity{});
}

const char16_t* fastCaseInsensitiveContainsUnichars(const char16_t* haystack, uint64_t haystackLength,
                                                    const char16_t* needle, uint64_t needleLength) {
  return search(haystack, haystackLength, needle, needleLength, Upper{}, Upper{});
}

const char16_t* fastCaseInsensitiveUnicharsContainChars(const char16_t* haystack,
                                                        uint64_t haystackLength, const char* needle,
                                                        uint64_t needleLength) {
  return search(haystack, haystackLength, needle, needleLength, Upper{}, UpperWiden{});
}

const char16_t* positionOfCharacters(const char* chars, uint64_t charsLength, const char16_t* in,
                                     uint64_t inLength, bool caseSensitive) {
  // The needle comes first in this signature but second in search and in the case-insensitive
  // call, hence the swapped arguments.
  if (caseSensitive) return search(in, inLength, chars, charsLength, Identity{}, Widen{});
  return fastCaseInsensitiveUnicharsContainChars(in, inLength, chars, charsLength);
}

int64_t fastCompareUnichars(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength) {
  return compareMapped(a, aLength, b, bLength, Identity{}, Identity{});
}

int64_t fastCompareUnicharsUsingConversionTable(const char16_t* a, uint64_t aLength, const char16_t* b,
                                                uint64_t bLength, ConversionTable table) {
  // Mapped indexes its table without checking it, so a null table has to be turned away before one
  // is built.
  if (!table) return fastCompareUnichars(a, aLength, b, bLength);
  return compareMapped(a, aLength, b, bLength, Mapped{table}, Mapped{table});
}

int64_t fastCompareUnicharsWithChars(const char16_t* a, uint64_t aLength, const char* b, uint64_t bLength) {
  return compareMapped(a, aLength, b, bLength, Identity{}, Widen{});
}

int64_t fastCaseInsensitiveCompareUnichars(const char16_t* a, uint64_t aLength, const char16_t* b,
                                           uint64_t bLength) {
  ConversionTable upper = initUpperCharsTable();
  if (!upper) return fastCompareUnichars(a, aLength, b, bLength);
  return compareMapped(a, aLength, b, bLength, Mapped{upper}, Mapped{upper});
}

int64_t fastCaseInsensitiveCompareUnicharsWithChars(const char16_t* a, uint64_t aLength, const char* b,
                                                    uint64_t bLength) {
  return compareMapped(a, aLength, b, bLength, Upper{}, UpperWiden{});
}

int64_t fastCaseInsensitiveCompareChars(const char* a, uint64_t aLength, const char* b, uint64_t bLength) {
  return compareMapped(a, aLength, b, bLength, UpperWiden{}, UpperWiden{});
}

bool equalStringsUsingConversionTable(const QString& a, const QString& b, ConversionTable table) {
  // Equal lengths let one index serve both strings in the loop below.
  if (a.size() != b.size()) return false;
  // Two bytes per unit. Only equality is asked of memcmp, so the byte order within a unit does not
  // matter.
  if (!table) return a.isEmpty() || std::memcmp(a.utf16(), b.utf16(), size_t(a.size()) * 2) == 0;
  const char16_t* pa = reinterpret_cast<const char16_t*>(a.utf16());
  const char16_t* pb = reinterpret_cast<const char16_t*>(b.utf16());
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (table[pa[i]] != table[pb[i]]) return false;
  }
  return true;
}

bool equalUnicharsUsingCharacterSetRep(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength,
                                       const SetComparison& comparison) {
  const uint8_t* const set = comparison.set;
  const bool caseInsensitive = comparison.caseInsensitive, prefix = comparison.prefix;
  ConversionTable upper = caseInsensitive ? initUpperCharsTable() : nullptr;
  uint64_t j = 0;
  for (uint64_t i = 0; i < aLength; ++i) {
    // The cursor i drives the walk and j trails in b; both stop only on members. Each member of a
    // is paired with the next unused member of b.
    if (!characterIsMember(set, a[i])) continue;
    while (j < bLength && !characterIsMember(set, b[j])) ++j;
    // Here a still has a member but b has run out, which is a match only for a prefix test: "New
    // York" against "newy" gets here at the "o".
    if (j == bLength) return prefix;
    char16_t ua = a[i], ub = b[j];
    if (upper) {
      ua = upper[ua];
      ub = upper[ub];
    }
    if (ua != ub) return false;
    ++j;
  }
  // All members of a are matched, so one more member in b means inequality, with or without
  // prefix: "a1" against "a12" fails on the "2".
  for (; j < bLength; ++j) {
    if (characterIsMember(set, b[j])) return false;
  }
  return true;
}

bool _equalStringsUsingCharacterSetRep(const QString& a, const QString& b, const uint8_t* set,
                                       bool caseInsensitive, bool prefix) {
  if (a.isEmpty() && b.isEmpty()) return true;
  return equalUnicharsUsingCharacterSetRep(reinterpret_cast<const char16_t*>(a.utf16()),
                                           static_cast<uint64_t>(a.size()),
                                           reinterpret_cast<const char16_t*>(b.utf16()),
                                           static_cast<uint64_t>(b.size()),
                                           {.set = set, .caseInsensitive = caseInsensitive, .prefix = prefix});
}

uint64_t countLineFeedsInCharacters(const char16_t* units, uint64_t count, bool attributed) {
  if (!units) return 0;
  uint64_t lines = 0;
  for (uint64_t i = 0; i < count; ++i) {
    switch (units[i]) {
      case 0x000D:
        ++lines;
        // Stepping over the LF keeps CR LF at one line end. The bound check comes first, so a CR
        // in the last position does not read beyond the buffer.
        if (i + 1 < count && units[i + 1] == 0x000A) ++i;
        break;
      case 0x000A:
      case 0x000C:
      case 0x0003:
      case 0x2028:
      case 0x2029:
      case 0xFEFF:
        ++lines;
        break;
      case 0xFFFC:
        if (!attributed) ++lines;
        break;
      default:
        break;
    }
  }
  return lines;
}

bool onlyWhiteCharacters(const char16_t* units, uint64_t count) {
  // Null is refused before count is looked at, so a null buffer with count 0 gives false while a
  // valid pointer with count 0 gives true.
  if (!units) return false;
  const uint8_t* white = whiteCharacterSetRep();
  for (uint64_t i = 0; i < count; ++i) {
    if (!characterIsMember(white, units[i])) return false;
  }
  return true;
}

}  // namespace orvix::text
