// Counting and finding one character in a text, and testing for several
// punctuation characters at once.
//
// A character has case when its entries in the upper and lower tables
// differ. Case-insensitive matching of such a character accepts every unit
// whose upper-table entry equals the character's; a case-sensitive search
// matches the character itself. A character without case matches only
// itself in both modes.
//
//   countCharacter(u"2024-01-31"_s, u'-', 0, false);   // 2
//   findCharacter(u"Banana"_s, u'a', 0, true);         // 1
//
// Thread-safety: pure functions over read-only tables.
#pragma once

#include <QString>
#include <cstdint>

namespace orvix::text {

// Units matching character at positions start and after; 0 when start is not
// below the length.
uint64_t countCharacter(const QString& string, char16_t character, uint64_t start, bool caseInsensitive);
// Position of the first matching unit at or after start, else NotFound.
uint64_t findCharacter(const QString& string, char16_t character, uint64_t start, bool caseInsensitive);

inline uint64_t countCharacter(const QString& string, char16_t character) {
  return countCharacter(string, character, 0, false);
}
inline uint64_t countCharacter(const QString& string, char16_t character, bool caseInsensitive) {
  return countCharacter(string, character, 0, caseInsensitive);
}
bool containsCharacter(const QString& string, char16_t character);

// Bits of containsCharacters().
inline constexpr uint64_t ContainsDot = 0x01;         // "."
inline constexpr uint64_t ContainsAt = 0x02;          // "@"
inline constexpr uint64_t ContainsSlash = 0x04;       // "/"
inline constexpr uint64_t ContainsQuestion = 0x08;    // "?"
inline constexpr uint64_t ContainsSemicolon = 0x10;   // ";"
inline constexpr uint64_t ContainsUnderscore = 0x20;  // "_"
inline constexpr uint64_t ContainsStar = 0x40;        // "*"
inline constexpr uint64_t ContainsDollar = 0x80;      // "$"
// True when the text holds every character whose bit is set; false for a
// mask of 0, a bit above 0x80 or the empty text.
bool containsCharacters(const QString& string, uint64_t mask);

}  // namespace orvix::text
