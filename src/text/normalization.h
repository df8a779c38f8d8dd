// Unicode normalisation, diacritic folding, ligatures and typographic
// conversion.
//
// Normalisation forms are numbered: 0 NFD, 1 NFKD, 2 NFC, 3 NFKC; the
// functions without a form use NFC. Case mappings are ICU's full mappings
// with the root locale. Folding maps each unit through the fold tables of
// character_tables.h.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace orvix::text {

// Editing in place.
void normalizeString(QString& s, int form = 2);
// What normalizeString changes, piece by piece in text order: each piece is
// a range of s and the units that replace it, and replacing them all gives
// the normalised text. A piece holds a character with the marks that
// combine with it, so it may span what a caller keeps apart (attribute
// runs); nothing outside the pieces changes.
struct NormalizationChange {
  Range range;
  QString replacement;
};
std::vector<NormalizationChange> normalizationChanges(const QString& s, int form = 2);
void normalizeLowercaseString(QString& s);  // NFC, then full lower case
void normalizeUppercaseString(QString& s);  // NFC, then full upper case
// Replaces U+0000 and U+E000..U+F8FF (and, when surrogates is set, every
// surrogate unit that is not half of a pair) by U+0020, then NFC. The
// length stays the same before NFC; a character beyond the BMP is kept.
void fixAndNormalizeString(QString& s, bool surrogates);
// IJ, ij and the Latin ligatures U+FB00..U+FB06 become their letters.
void convertLigaturesToCharacters(QString& s);

// Copies: the receiver itself for a null or empty text.
QString normalizedString(const QString& s, int form = 2);
QString normalizedLowercaseString(const QString& s);
QString normalizedUppercaseString(const QString& s);
QString fixedAndNormalizedString(const QString& s, bool surrogates);

// Folding unit by unit; the receiver itself when no unit changes.
QString nonUmlautedString(const QString& s);           // umlautsCharsTable
QString lowercaseNonUmlautedString(const QString& s);  // lowerUmlautsCharsTable
QString uppercaseNonUmlautedString(const QString& s);  // upperUmlautsCharsTable
// NFC first, then the same folds; always a new string.
QString nonUmlautedNormalizedString(const QString& s);
QString lowercaseNonUmlautedNormalizedString(const QString& s);
QString uppercaseNonUmlautedNormalizedString(const QString& s);

// A copy that owns its own contiguous buffer (the receiver when empty).
QString optimizedString(const QString& s);
QString optimizedMutableString(const QString& s);

// Hyphens and dashes to "-", CJK and mathematical brackets to "[" and "]"
// (the white-bracket and lenticular ones with a blank outside them where no
// white character is). nil for nil; the receiver when no listed unit occurs.
QString stringByConvertingSquareBracketsAndHyphensToASCII(const QString& s);
// Typographic quotes, dashes, primes and the ellipsis to ASCII.
QString stringByReplacingTypographicQuotes(const QString& s);

// Copies the NFC form of s into a malloc()ed buffer stored in *out (the
// caller frees it) and returns its number of units.
uint64_t getCharactersOfNormalizedString(const QString& s, char16_t** out);

}  // namespace orvix::text
