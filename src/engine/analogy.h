// Analogy of values: how similar two atomics, two texts or two sequences of
// values are.
//
// Scores are 1.0 for a perfect match and 0 for none; string and sequence
// comparisons answer -1.0 when a whole, exact or folded comparison finds no
// match. The option bits (AnalogyInside, AnalogyPrefix, AnalogySuffix,
// AnalogyUnordered, AnalogyFolded, AnalogyExact) are in atomic.h; options =
// AnalogyFolded alone compares two values of equal length as wholes.
//
// The character score s(x, y) under a case multiplier C and a diacritic
// multiplier U is 1 for equal units, C when equal after upper-casing, U when
// equal after folding diacritics, C × U when equal after both, else 0.
// Positional and folded comparisons count a multiplier of 1 or more as 1.
//
//   analogyOfCharacters(u"abc", 3, u"abcde", 5, AnalogyExact | AnalogyPrefix, nullptr);  // 0.6
//
// Thread-safety: pure functions over the shared case tables and class-wide
// multipliers; the unordered matching writes into the caller's buffers.
#pragma once

#include <cstdint>

#include "engine/atomic.h"

namespace orvix::engine {

class AtomicString;

// s(x, y) with the multipliers as given.
float characterScore(char16_t x, char16_t y, float caseMultiplier, float umlautsMultiplier);

// The analogy of two UTF-16 texts under the string multipliers. With
// AnalogyUnordered both buffers may be changed (the longer one is), so
// callers pass copies. *side becomes 1 when A was the longer, 2 otherwise, as
// soon as the unordered matching matches a character.
float analogyOfCharacters(char16_t* a, uint64_t aLength, char16_t* b, uint64_t bLength, uint64_t options,
                          int* side = nullptr);
float analogyOfAtomicStrings(const AtomicString* a, const AtomicString* b, uint64_t options);

// The same over two arrays of values. elementType 3 means character atomics
// (compared with the character score under the character multipliers);
// other values are compared with their own analogyToAtomic. Entries of the
// longer array may be cleared (set to null), so callers pass copies.
// How analogyOfCharacterSequences compares the two arrays.
struct SequenceAnalogy {
  uint64_t elementType = 0;  // the type of the entries (3: character atomics)
  uint64_t options = 0;      // the analogy options (AnalogyExact, AnalogyPrefix …)
  int* side = nullptr;       // when set, becomes 1 when a was the longer, else 2 (as analogyOfCharacters)
};
float analogyOfCharacterSequences(const Atomic** a, uint64_t aLength, const Atomic** b, uint64_t bLength,
                                  const SequenceAnalogy& analogy);

// True when every pair of characters scores at least 1 (character multipliers).
bool foldedMatchOfCharacterAtomics(const AtomicCharacter* const* a, const AtomicCharacter* const* b, uint64_t n);
// Sum of the pairs' scores, character multipliers counted as at most 1.
float scoreOfCharacterAtomics(const AtomicCharacter* const* a, const AtomicCharacter* const* b, uint64_t n);
// Sum of the pairs' scores, string multipliers counted as at most 1.
float scoreOfCharacters(const char16_t* a, const char16_t* b, uint64_t n);

// The upper bound that isAnalogyToAtomic of strings tests before comparing
// (receiver length a, other length b).
float stringAnalogyBound(uint64_t a, uint64_t b, uint64_t options);

}  // namespace orvix::engine
