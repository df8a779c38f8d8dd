// Editing a string in place: appending, case mapping, removing classes of
// units, collapsing runs, trimming, tabs and literal replacement. Each
// function edits its first argument.
//
// Line-end units here: U+0003, LF, FF, CR, U+2028, U+2029, U+FEFF, U+FFFC.
// Space characters are spaceCharacterSetRep(), white characters
// whiteCharacterSetRep(), digits digitCharacterSetRep().
#pragma once

#include <QString>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/types.h"

namespace orvix::text {

// Appending and inserting.
void appendUnichar(QString& s, char16_t c);
void appendUnichars(QString& s, const char16_t* u, uint64_t count);  // nothing for null or 0
void appendUnichars(QString& s, const char16_t* u, Range range);
void appendSubstring(QString& s, const QString& source, Range range);
// Appends other trimmed of platform white space and line ends; nothing for nil.
void appendTrimmedString(QString& s, const QString& other);
// One LF unless s is empty or ends with a line-end unit.
void appendLineBreakIfNecessary(QString& s);
// Nothing when s is empty or ends with two LFs; one LF after a line-end unit;
// two LFs otherwise.
void appendDoubleLineBreakIfNecessary(QString& s);
void insertCharacter(QString& s, char16_t c, uint64_t index);

// Case: full Unicode mappings without a locale (the length may change).
void lowercase(QString& s);
void uppercase(QString& s);
void capitalize(QString& s);  // first letter of every word to title case, the rest lower
void capitalizeFirstCharacter(QString& s);

// Removing every unit of a class.
void removeCharacters(QString& s, char16_t c);
void removeCharactersOfString(QString& s, const QString& characters);
void removeFeeds(QString& s);
void removeTabs(QString& s);
void removeSpaces(QString& s);
void removeWhiteSpaces(QString& s);
void removeDigits(QString& s);
void removeCharacterAtIndex(QString& s, uint64_t index);
// Removes every occurrence of target; returns the count.
uint64_t deleteString(QString& s, const QString& target);

// Collapsing: each maximal run of the class becomes one unit. The worker
// takes the white characters when white is set, else the space characters
// when spaces is set, else the line-end units.
void removeMultipleWhiteSpaces(QString& s, bool spaces, bool white, char16_t replacement);
void removeMultipleSpaces(QString& s);       // runs of spaces -> " "
void removeMultipleWhiteSpaces(QString& s);  // runs of white -> " "
void removeMultipleFeeds(QString& s);        // runs of line ends -> LF
// Splits at the platform's newlines, drops the empty pieces and joins with
// LF: runs become one LF and line ends at both ends disappear.
void removeMutipleLinefeeds(QString& s);
// Splits at every member of set (a bit set), drops empty pieces and joins
// with joiner.
void replaceMultipleOccurrencesOfCharactersInSet(QString& s, const uint8_t* set, const QString& joiner);

// Trimming.
void trimWhiteSpaces(QString& s);  // platform white space and line ends
void trimPrefixCharacter(QString& s, char16_t c);
void trimSuffixCharacter(QString& s, char16_t c);
void trimCharacter(QString& s, char16_t c);
void trimFeeds(QString& s);  // trailing line-end units only
// Cuts a longer text at the start of the grapheme cluster holding index
// maxLength, so it never ends in half a character.
void trimToLength(QString& s, uint64_t maxLength);

// Tabs (width at least 1).
void decodeTabs(QString& s, uint64_t width);
// Each run of space characters that reaches a tab stop becomes one tab;
// columns count from the start and from every line end.
void encodeTabs(QString& s, uint64_t width);
// The runs encodeTabs replaces, in text order (a lone tab that already ends
// at its stop is not one of them).
std::vector<Range> tabStopRuns(const QString& s, uint64_t width);

// Replacing; the results count replacements.
uint64_t replaceCharacter(QString& s, char16_t c, char16_t replacement);
uint64_t replaceCharacter(QString& s, char16_t c, char16_t replacement, bool caseSensitive);
// A null replacement counts as empty; 0 for a null or empty target.
uint64_t replaceString(QString& s, const QString& target, const QString& replacement);
uint64_t replaceString(QString& s, const QString& target, const QString& replacement, bool caseSensitive);
inline QString formatArgument(const QString& value) { return value; }
template <typename T>
  requires std::is_arithmetic_v<T>
QString formatArgument(T value) {
  return QString::number(value);
}

// The replacement is format with its %1, %2 … filled by args (Qt's typed
// QString::arg, so no text ever acts as a printf format); 0 for a null target
// or format.
template <typename... Args>
uint64_t replaceStringWithFormat(QString& s, const QString& target, const QString& format, const Args&... args) {
  if (target.isNull() || format.isNull()) return 0;
  if constexpr (sizeof...(Args) == 0) {
    return replaceString(s, target, format);
  } else {
    return replaceString(s, target, format.arg(formatArgument(args)...));
  }
}

// Attribute placeholders: a plain string has no attributes.
inline void removeAttachments(QString&) {}
inline void removeLinks(QString&) {}
inline void removeAttribute(QString&, const QString&) {}

}  // namespace orvix::text
