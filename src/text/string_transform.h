// Character search, replacement and small text transforms.
//
// Matching of one character: a character without case matches itself; a
// letter matches itself when searching with case, and every unit with the
// same to-upper entry when searching without case.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/types.h"
#include "text/character_count.h"

namespace orvix::text {

// Search.
inline uint64_t findCharacter(const QString& s, char16_t c) { return findCharacter(s, c, 0, false); }
inline uint64_t findCharacter(const QString& s, char16_t c, bool caseInsensitive) {
  return findCharacter(s, c, 0, caseInsensitive);
}
inline uint64_t findCharacterStartAt(const QString& s, char16_t c, uint64_t start) {
  return findCharacter(s, c, start, false);
}
inline bool containsCharacter(const QString& s, char16_t c, bool caseInsensitive) {
  return findCharacter(s, c, 0, caseInsensitive) != NotFound;
}
inline bool containsCharacter(const QString& s, char16_t c, uint64_t start, bool caseInsensitive) {
  return findCharacter(s, c, start, caseInsensitive) != NotFound;
}
// The last matching position at or after start; NotFound when start is not
// below the length.
uint64_t findLastCharacter(const QString& s, char16_t c, uint64_t start, bool caseInsensitive);
inline uint64_t findLastCharacter(const QString& s, char16_t c) { return findLastCharacter(s, c, 0, false); }
inline uint64_t findLastCharacter(const QString& s, char16_t c, bool caseInsensitive) {
  return findLastCharacter(s, c, 0, caseInsensitive);
}
// The first position at or after start holding any unit of set.
uint64_t findOneOf(const QString& s, const QString& set, uint64_t start, bool caseInsensitive);
inline uint64_t findOneOf(const QString& s, const QString& set) { return findOneOf(s, set, 0, false); }
inline uint64_t findOneOf(const QString& s, const QString& set, bool caseInsensitive) {
  return findOneOf(s, set, 0, caseInsensitive);
}
// Non-overlapping occurrences; 0 for an empty target.
uint64_t numberOfOccurrencesOfString(const QString& s, const QString& target);
// Words by ICU's word boundaries (runs of letters, digits, kana or ideographs).
uint64_t numberOfWords(const QString& s);
char16_t firstCharacter(const QString& s);  // 0 for an empty text
char16_t lastCharacter(const QString& s);

// Replacement and stripping.
// Every unit equal to c becomes replacement (with caseInsensitive set, every
// unit with the same to-upper entry). nil for nil; the receiver when nothing
// changes.
QString stringByReplacingCharacter(const QString& s, char16_t c, char16_t replacement, bool caseInsensitive);
inline QString stringByReplacingCharacter(const QString& s, char16_t c, char16_t replacement) {
  return stringByReplacingCharacter(s, c, replacement, false);
}
inline QString stringByReplacingCharacterCaseSensitive(const QString& s, char16_t c, char16_t replacement,
                                                       bool caseSensitive) {
  return stringByReplacingCharacter(s, c, replacement, !caseSensitive);
}
// The receiver when replacement is nil or target does not occur.
QString stringByReplacingString(const QString& s, const QString& target, const QString& replacement);
QString stringByReplacingString(const QString& s, const QString& target, const QString& replacement,
                                bool caseSensitive);
// Always a copy without the units of characters.
QString stringByRemovingCharacters(const QString& s, const QString& characters);
QString stringByRemovingCharactersOfString(const QString& s, const QString& characters);
// Every member unit of set (a bit set) replaced by with.
QString stringByReplacingCharactersFromSet(const QString& s, const uint8_t* set, const QString& with);
QString stringByStrippingCharactersFromSet(const QString& s, const uint8_t* set);
// Without U+0000..U+001F (but tab, LF, CR), U+007F..U+009F and U+FFFD.
QString stringByStrippingNonPrintableCharacters(const QString& s);
// CR LF and then lone CR become LF; the receiver when there is no CR.
QString stringByUnifyingCRLF(const QString& s);

// Transforms.
QString stringByRotating13(const QString& s);
QString stringByRotating(const QString& s, uint64_t shift);  // ASCII letters, shift mod 26
// Grapheme clusters in reverse order.
QString reversedString(const QString& s);
QString stringByLowercasingFirstWord(const QString& s);  // the first unit only
QString stringByUppercasingFirstWord(const QString& s);
// The first count sentences (at least one) joined by " " and trimmed; nil
// when there is no sentence.
QString stringTrimmedToSentences(const QString& s, uint64_t count);
// A mashed word split before each capital; a single capital at the end is
// dropped. Any other text: the text alone.
QStringList wikiLinkComponents(const QString& s);
// A plain-text mail body re-flowed into paragraphs.
QString reformattedMailing(const QString& s);
// Lines joined into paragraphs after removing the units of characters.
QString reformattedStringByRemovingCharactersOfString(const QString& s, const QString& characters);
// Plain and attributed texts both answer string().
inline const QString& string(const QString& s) { return s; }
// Debug dumps of the units in hexadecimal to the log (never for user text in
// release builds).
void dump(const QString& s);
void dumpAsArray(const QString& s);

}  // namespace orvix::text
