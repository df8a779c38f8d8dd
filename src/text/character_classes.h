// Classifying a text by its characters: membership of character classes,
// counts, ASCII, accents and letter case, the numbers it holds and whether it
// reads as a time of day.
//
// Every operation works on UTF-16 units, each classified by itself (a
// character outside the Basic Multilingual Plane is two units). Class sets
// are the 8192-byte bit sets of character_tables.h; the number operations
// count only the ASCII digits "0".."9".
//
//   containsNumber(u"item 12."_s, u"12"_s);   // true
//   integerValueOfLastNumber(u"v1.23"_s);     // 23
//
// Thread-safety: read-only; the time formatters are built once under a
// one-time guard and used under a lock.
#pragma once

#include <QString>
#include <cstdint>

namespace orvix::text {

// The three scans behind every class test.
bool characterPartOfSet(const char16_t* units, uint64_t count, const uint8_t* set);
uint64_t countCharactersPartOfSet(const char16_t* units, uint64_t count, const uint8_t* set);
// Every unit in the set; emptyAnswer for count 0.
bool charactersPartOfSet(const char16_t* units, uint64_t count, const uint8_t* set, bool emptyAnswer);

// At least one unit in the set (false for a null set or the empty text).
bool containsCharacterPartOfCharacterSetRep(const QString& string, const uint8_t* set);
bool containsAlphaNumCharacter(const QString& string);
bool containsAlphaCharacter(const QString& string);
bool containsWhiteCharacter(const QString& string);
bool containsDigitCharacter(const QString& string);

// Units in the set (0 for a null set).
uint64_t countCharactersPartOfCharacterSetRep(const QString& string, const uint8_t* set);
uint64_t countAlphaNumCharacters(const QString& string);
uint64_t countAlphaCharacters(const QString& string);
uint64_t countWhiteCharacters(const QString& string);
uint64_t countDigitCharacters(const QString& string);

// Every unit in the set; the space and white tests answer true for the
// empty text, the others false.
bool isSpaceString(const QString& string);
bool isWhiteString(const QString& string);
bool isDigitString(const QString& string);
bool isAlphaString(const QString& string);
bool isAlphaNumString(const QString& string);

// A unit in U+3000..U+30FF, U+3400..U+4DBF, U+4E00..U+9FFF or U+A700..U+EBEF
// (so also every surrogate and part of the private-use area).
bool containsCJKCharacter(const QString& string);
uint64_t countPrefixDigitCharacters(const QString& string);
uint64_t countSuffixDigitCharacters(const QString& string);
uint64_t countPrefixCharacter(const QString& string, char16_t character);
uint64_t countPrefixSpacesAndTabs(const QString& string);
// The column reached by the leading blanks and tabs (a tab moves to the next
// multiple of tabWidth; a width of 0 counts as 1).
uint64_t countPrefixSpacesAndDecodedTabs(const QString& string, uint64_t tabWidth);

bool isAsciiString(const QString& string);      // true for the empty text
bool isUmlautedString(const QString& string);   // some unit changes under the fold table
bool isLowerCaseString(const QString& string);  // true for the empty text
bool isUpperCaseString(const QString& string);  // true for the empty text

// All ASCII digits read as one decimal number (wrapping modulo 2^64).
int64_t integerValueOfNumbers(const QString& string);
// The value of the last run of ASCII digits, 0 without digits.
int64_t integerValueOfLastNumber(const QString& string);
// The number of runs of ASCII digits.
uint64_t countNumbers(const QString& string);
// number occurs as a whole number: not preceded or followed by an ASCII
// digit ("item 12." holds 12, "item 123" does not).
bool containsNumber(const QString& string, const QString& number);
// A run of at least n ASCII digits. *number (may be null) receives the
// value of its first n digits, or on false the value of the digits that end
// the text (0 when it ends in another unit).
bool containsNumberWithNDigits(const QString& string, uint64_t n, int64_t* number = nullptr);
// The whole text parses as a time of day in one of "HH:mm:ss", "HH:mm",
// "hh:mm:ss a" and "hh:mm a" in the default locale. False without a ":".
bool isTime(const QString& string);

}  // namespace orvix::text
