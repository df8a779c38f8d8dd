/*
 * Scans a string unit by unit for a character, comparing upper-cased units when case is to be
 * ignored.
 */
#include "text/find_character.h"

#include "platform/types.h"
#include "text/character_tables.h"
#include "text/string_units.h"

namespace orvix::text {

uint64_t findCharacter(const QString& s, char16_t c, uint64_t start, bool caseInsensitive) {
  const uint64_t n = length(s);
  if (start >= n) return NotFound;
  const char16_t* u = units(s);
  const ConversionTable upper = initUpperCharsTable();
  // Equal upper and lower entries mean c has no case, so the exact comparison is enough even when
  // case is ignored.
  const bool hasCase = upper[c] != initLowerCharsTable()[c];
  if (!caseInsensitive || !hasCase) {
    for (uint64_t i = start; i < n; ++i)
      if (u[i] == c) return i;
    return NotFound;
  }
  const char16_t key = upper[c];
  for (uint64_t i = start; i < n; ++i)
    if (upper[u[i]] == key) return i;
  return NotFound;
}

}  // namespace orvix::text
