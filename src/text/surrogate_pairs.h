// Characters beyond the Basic Multilingual Plane in the unit-wise text
// loops. Such a character is two UTF-16 units (a surrogate pair); the
// separator sets and the CJK tests look at one unit at a time, so these
// helpers judge the pair as the one character it is.
//
//   if (isSeparatorAt(defaultWordSeparators(), units, i, length)) ...
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "text/character_tables.h"

namespace orvix::text {

// True when units[i] is half of a surrogate pair whose character is a letter,
// mark or number (𝒜, 𠮷 and the other ideographs beyond the BMP): such a
// pair belongs to a word, although the word and wildcard separator sets hold
// every surrogate unit. A lone half and a pair that is a symbol (an emoji)
// stay separators. i < length. (Defined with the character tables.)
bool isSupplementaryWordUnit(const char16_t* units, uint64_t i, uint64_t length);

// Whether units[i] separates words by the set: a member of it that is not
// half of a letter or number beyond the BMP. i < length.
inline bool isSeparatorAt(const uint8_t* set, const char16_t* units, uint64_t i, uint64_t length) {
  const char16_t c = units[i];
  return characterIsMember(set, c) && ((c & 0xF800) != 0xD800 || !isSupplementaryWordUnit(units, i, length));
}

// A unit of a Chinese or Japanese run for the dictionary break iterator:
// U+4E00..U+9FFF, U+3000..U+30FF or U+3400..U+4DBF (isCJKUnit), or the
// first unit of a character of U+20000..U+3FFFF (the ideograph extensions
// and the compatibility ideographs beyond the BMP).
inline bool isCJKRunUnit(char16_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0xD840 && c <= 0xD8BF);
}

// Whether the character that ends at units[end - 1] is CJK (isCJKRunUnit);
// the second unit of a surrogate pair is judged by the first. end > 0.
inline bool endsWithCJKRunUnit(const char16_t* units, uint64_t end) {
  const char16_t last = units[end - 1];
  if (last >= 0xDC00 && last <= 0xDFFF && end > 1) return isCJKRunUnit(units[end - 2]);
  return isCJKRunUnit(last);
}

// Whether position p (0 < p < length) falls between the two units of a
// surrogate pair, where a piece of the text must not begin or end.
inline bool insideSurrogatePair(const char16_t* units, uint64_t p, uint64_t length) {
  return p > 0 && p < length && units[p - 1] >= 0xD800 && units[p - 1] <= 0xDBFF && units[p] >= 0xDC00 &&
         units[p] <= 0xDFFF;
}

}  // namespace orvix::text
