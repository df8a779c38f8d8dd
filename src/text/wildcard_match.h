// Matching UTF-16 words against wildcard patterns, and the character
// similarity behind fuzzy word matches.
//
// Pattern units: "?" matches any one unit; "*" any run of units, also an
// empty one. The Unix forms add bracket classes that match one unit: "[abc]",
// ranges "[a-c]" (inclusive, compared as unsigned 16-bit values), negation by
// a "^" right after "[", and "|", which matches nothing and is skipped. A
// "-" that comes first in a class forms a range from the "[" (or "^") before
// it; a "-" that ends the pattern matches nothing; a class left open at the
// end of the pattern succeeds only when it is negated and nothing matched.
// Every other unit matches itself. There is no escape character.
//
// The table forms map every subject unit through a 65536-entry table and
// compare it with the pattern unit as it stands, so the pattern must already
// be mapped through the same table (prepareWildcardUsingUnicharTable()).
//
//   stringMatchesWildcard(s, s + 3, p, p + 2);   // "abc" against "a*": true
//
// Matching runs in O(subject length x pattern length) time without
// recursion, so hostile patterns such as "a*a*a*a*a*b" against long words
// cannot blow up.
//
// Thread-safety: pure functions over the caller's buffers and tables.
#pragma once

#include <cstdint>

#include "text/character_tables.h"

namespace orvix::text {

bool stringMatchesWildcard(const char16_t* subject, const char16_t* subjectEnd, const char16_t* pattern,
                           const char16_t* patternEnd);
bool stringMatchesWildcardUsingUnicharTable(const char16_t* subject, const char16_t* subjectEnd,
                                            const char16_t* pattern, const char16_t* patternEnd,
                                            ConversionTable table);
bool stringMatchesUnixWildcard(const char16_t* subject, const char16_t* subjectEnd, const char16_t* pattern,
                               const char16_t* patternEnd);
bool stringMatchesUnixWildcardUsingUnicharTable(const char16_t* subject, const char16_t* subjectEnd,
                                                const char16_t* pattern, const char16_t* patternEnd,
                                                ConversionTable table);

// Character similarity of two strings in 0..1 (house/houses 0.8333...,
// color/colour 0.6944...): the larger of the share of equal units at equal
// positions and a greedy alignment score that charges each shift. Lengths are
// measured against the longer string. 0 when both are empty.
double stringMatchesUnixWildcardFuzzy(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength);
double stringMatchesUnixWildcardFuzzyUsingUnicharTable(const char16_t* a, uint64_t aLength, const char16_t* b,
                                                       uint64_t bLength, ConversionTable table);

}  // namespace orvix::text
