// Comparison, search and equality functions over raw UTF-16 and 8-bit
// buffers, used where words are compared millions of times per query.
//
// 8-bit buffers hold ASCII text; each byte is widened to a unit by sign
// extension, so bytes 0x80..0xFF take part as U+FF80..U+FFFF.
//
// Comparisons return a signed 64-bit value: the difference of the first pair
// of differing (mapped) units, first minus second, or, when one buffer is a
// prefix of the other, the first length minus the second length.
//
// Searches return a pointer into the haystack at the first occurrence, or
// null; null also for an empty needle or a needle longer than the haystack.
//
// "Case-insensitive" means both sides mapped through the upper table
// (initUpperCharsTable()): U+00DF and "SS" stay different.
//
// Thread-safety: pure functions over the caller's buffers and read-only tables.
#pragma once

#include <QString>
#include <cstdint>

#include "text/character_tables.h"

namespace orvix::text {

inline char16_t widenChar(char c) {
  return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
}

// Searches.
const char16_t* fastContainsUnichars(const char16_t* haystack, uint64_t haystackLength,
                                     const char16_t* needle, uint64_t needleLength);
const char16_t* fastCaseInsensitiveContainsUnichars(const char16_t* haystack, uint64_t haystackLength,
                                                    const char16_t* needle, uint64_t needleLength);
const char16_t* fastCaseInsensitiveUnicharsContainChars(const char16_t* haystack,
                                                        uint64_t haystackLength, const char* needle,
                                                        uint64_t needleLength);
// The 8-bit needle chars in the units; exact when caseSensitive.
const char16_t* positionOfCharacters(const char* chars, uint64_t charsLength, const char16_t* in,
                                     uint64_t inLength, bool caseSensitive);

// Comparisons.
int64_t fastCompareUnichars(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength);
int64_t fastCompareUnicharsUsingConversionTable(const char16_t* a, uint64_t aLength, const char16_t* b,
                                                uint64_t bLength, ConversionTable table);
int64_t fastCompareUnicharsWithChars(const char16_t* a, uint64_t aLength, const char* b, uint64_t bLength);
// Exact when the upper table is not available.
int64_t fastCaseInsensitiveCompareUnichars(const char16_t* a, uint64_t aLength, const char16_t* b,
                                           uint64_t bLength);
int64_t fastCaseInsensitiveCompareUnicharsWithChars(const char16_t* a, uint64_t aLength, const char* b,
                                                    uint64_t bLength);
int64_t fastCaseInsensitiveCompareChars(const char* a, uint64_t aLength, const char* b, uint64_t bLength);

// The same comparisons under the names string code uses.
inline int64_t compareCharacters(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength) {
  return fastCompareUnichars(a, aLength, b, bLength);
}
inline int64_t compareCharacters(const char16_t* a, uint64_t aLength, const char* b, uint64_t bLength) {
  return fastCompareUnicharsWithChars(a, aLength, b, bLength);
}
inline int64_t caseInsensitiveCompareCharacters(const char16_t* a, uint64_t aLength, const char16_t* b,
                                                uint64_t bLength) {
  return fastCaseInsensitiveCompareUnichars(a, aLength, b, bLength);
}
inline int64_t caseInsensitiveCompareCharacters(const char16_t* a, uint64_t aLength, const char* b,
                                                uint64_t bLength) {
  return fastCaseInsensitiveCompareUnicharsWithChars(a, aLength, b, bLength);
}

// Equality under a filter.
//
// Same length and every pair of units equal after mapping through table
// (exact without one). A null string counts as empty.
bool equalStringsUsingConversionTable(const QString& a, const QString& b, ConversionTable table);
// Compares only the units of a and b that are members of set, through the
// upper table when caseInsensitive. With prefix set, YES also when the
// filtered b is a prefix of the filtered a.
// How equalUnicharsUsingCharacterSetRep compares the units.
struct SetComparison {
  const uint8_t* set = nullptr;  // the units compared; the others are skipped
  bool caseInsensitive = false;  // compared through the upper table
  bool prefix = false;           // equal also when the filtered b is a prefix of the filtered a
};
bool equalUnicharsUsingCharacterSetRep(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength,
                                       const SetComparison& comparison);
// YES when both are empty, else the unit comparison above.
bool _equalStringsUsingCharacterSetRep(const QString& a, const QString& b, const uint8_t* set,
                                       bool caseInsensitive, bool prefix);
// "Mueller, Hans" equals "mueller hans" under the letter set.
inline bool equalStringsNoCaseUsingCharacterSetRep(const QString& a, const QString& b, const uint8_t* set) {
  return _equalStringsUsingCharacterSetRep(a, b, set, true, false);
}
// "New York" has the prefix "newy" under the letter set.
inline bool hasPrefixNoCaseUsingCharacterSetRep(const QString& string, const QString& prefix,
                                                const uint8_t* set) {
  return _equalStringsUsingCharacterSetRep(string, prefix, set, true, true);
}

// Buffer scans.
//
// Number of line ends: CR counts once and swallows a directly following LF;
// LF, FF, U+0003, U+2028, U+2029 and U+FEFF count one each; U+FFFC counts
// only when the text is not attributed (there it stands for an attachment).
uint64_t countLineFeedsInCharacters(const char16_t* units, uint64_t count, bool attributed);
// Every unit is in whiteCharacterSetRep() (YES for count 0, NO for null).
bool onlyWhiteCharacters(const char16_t* units, uint64_t count);

}  // namespace orvix::text
