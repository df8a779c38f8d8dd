/*
 * Compares texts unit by unit in three ways: exactly, through ICU case folding, or through a table
 * that folds case and accents. The public functions first settle null, empty and length questions,
 * then pass pointers and lengths to a shared comparison.
 */
#include "text/string_compare.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "text/character_tables.h"
#include "text/string_units.h"

namespace orvix::text {

// ICU classes U+0009 to U+000D and U+0085 as controls, not separators, so they are tested by hand.
// U+FEFF is a format character and doesn't count.
bool isPlatformWhiteOrNewline(char16_t c) {
  if ((c >= 0x0009 && c <= 0x000D) || c == 0x0085) return true;
  const int8_t type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Lengths are passed explicitly, so neither text needs a terminator. An ICU error counts as
// unequal.
bool equalUnitsIgnoringCase(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order = u_strCaseCompare(a, static_cast<int32_t>(aLength), b, static_cast<int32_t>(bLength),
                                         U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
}

namespace {

bool equalThroughTable(const char16_t* a, const char16_t* b, uint64_t n, ConversionTable table) {
  for (uint64_t i = 0; i < n; ++i)
    if (table[a[i]] != table[b[i]]) return false;
  return true;
}

}  // namespace

bool isEqualToStringNoCase(const QString& s, const QString& other) {
  // Full folding turns "ß" into "ss", so without the size test "Straße" would equal "STRASSE".
  if (s.isNull() || other.isNull() || s.size() != other.size()) return false;
  return equalUnitsIgnoringCase(units(s), length(s), units(other), length(other));
}

bool isNonUmlautedEqualToStringNoCase(const QString& s, const QString& other) {
  if (s.isNull() || other.isNull() || s.size() != other.size()) return false;
  return equalThroughTable(units(s), units(other), length(s), initUpperUmlautsCharsTable());
}

bool hasPrefixNoCase(const QString& s, const QString& prefix) {
  if (s.isNull() || prefix.isEmpty() || prefix.size() > s.size()) return false;
  return equalUnitsIgnoringCase(units(s), length(prefix), units(prefix), length(prefix));
}

bool hasSuffixNoCase(const QString& s, const QString& suffix) {
  if (s.isNull() || suffix.isEmpty() || suffix.size() > s.size()) return false;
  return equalUnitsIgnoringCase(units(s) + (length(s) - length(suffix)), length(suffix), units(suffix),
                                length(suffix));
}

bool rangeIsEqualTo(const QString& s, Range range, const QString& other) {
  if (range.length != length(other)) return false;
  // Returns before any pointer is formed, so a null text with an empty range is equal too.
  if (range.length == 0) return true;
  return std::equal(units(s) + range.location, units(s) + range.end(), units(other));
}

bool rangeIsEqualToNoCase(const QString& s, Range range, const QString& other) {
  if (range.length != length(other)) return false;
  if (range.length == 0) return true;
  return equalUnitsIgnoringCase(units(s) + range.location, range.length, units(other), length(other));
}

bool rangeIsNonUmlautedEqualToNoCase(const QString& s, Range range, const QString& other) {
  // A null other must be refused by name, because its length would match an empty range.
  if (other.isNull() || range.length != length(other)) return false;
  return equalThroughTable(units(s) + range.location, units(other), range.length, initUpperUmlautsCharsTable());
}

}  // namespace orvix::text
