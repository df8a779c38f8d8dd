// Editing attributed text in place: adding text (plain text that continues
// the surrounding attributes, text with given attributes, links), changing
// attributes run by run, removing links and attachments, repairing
// attachment names, letter case, white space, replacements, and the
// plain-text edits passed through to the attributed text.
//
// "Through the plain text" means the platform rule of AttributedString:
// new characters take the attributes of the first character they replace,
// or of the character before the insertion point (the first character when
// inserting at the start). Space and white characters are the bit sets
// spaceCharacterSetRep() and whiteCharacterSetRep() (the white set includes
// the line ends and U+FFFC).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "text/attributed/attributed_reading.h"
#include "text/attributed/attributed_string.h"
#include "text/mutable_string.h"

namespace orvix::text {

// Adding text.
void insertString(AttributedString& s, const QString& string, uint64_t index);
void insertString(AttributedString& s, const AttributedString& string, uint64_t index);
void appendString(AttributedString& s, const QString& string);  // a null string is ignored
void appendString(AttributedString& s, const AttributedString& string);
void setString(AttributedString& s, const QString& string);
void setString(AttributedString& s, const AttributedString& string);
// Exactly these attributes (none for nothing).
void insertString(AttributedString& s, const QString& string, uint64_t index, const Attributes& attributes);
// A null or empty string is ignored; one batch.
void appendString(AttributedString& s, const QString& string, const std::optional<Attributes>& attributes);
void setString(AttributedString& s, const QString& string, const Attributes& attributes);
// Link colour, single underline and the string itself as link.
void insertStringAsLink(AttributedString& s, const QString& string, uint64_t index);
void appendStringAsLink(AttributedString& s, const QString& string, const std::optional<Color>& backgroundColor);
// Attributes set in this order, the list ending at the first missing value:
// link with its underline style (1 or 0); font; foreground colour;
// background.
struct LinkAttributeList {
  std::optional<LinkValue> link;
  bool underlined = false;
  std::optional<Font> font;
  std::optional<Color> color;
  std::optional<Color> backgroundColor;
};
void insertString(AttributedString& s, const QString& string, const LinkAttributeList& attributes, uint64_t index);
void appendString(AttributedString& s, const QString& string, const LinkAttributeList& attributes);

// The format with its %1, %2 … filled by args (Qt's typed arguments, so no
// text ever acts as a printf format), appended through the plain text; a
// null format is ignored.
template <typename... Args>
void appendFormat(AttributedString& s, const QString& format, const Args&... args) {
  if (format.isNull()) return;
  if constexpr (sizeof...(Args) == 0) {
    s.append(format);
  } else {
    s.append(format.arg(formatArgument(args)...));
  }
}
// The same with exactly these attributes; an empty result is ignored.
template <typename... Args>
void appendFormat(AttributedString& s, const Attributes& attributes, const QString& format, const Args&... args) {
  if (format.isNull()) return;
  QString text = format;
  if constexpr (sizeof...(Args) > 0) text = format.arg(formatArgument(args)...);
  if (!text.isEmpty()) s.append(AttributedString(text, attributes));
}

// Attribute runs (the range clipped to the text).
void setAttribute(AttributedString& s, const std::optional<AttributeValue>& value, const QString& name, Range range);
void overrideAttributes(AttributedString& s, const Attributes& attributes, Range range);
void overrideAttributes(AttributedString& s, const Attributes& attributes);
// An empty list removes every attribute.
void removeAllAttributesExcept(AttributedString& s, const QStringList& names, Range range);
void removeAllAttributesExcept(AttributedString& s, const QStringList& names);
void removeAttribute(AttributedString& s, const QString& name);
// Link, underline and text colour go from every link run; fonts stay.
void removeLinks(AttributedString& s);
// Deletes every U+FFFC that carries an attachment.
void removeAttachments(AttributedString& s);
// Every attachment's preferred file name becomes a safe file name.
void fixAttachments(AttributedString& s);

// Letter case, run by run (each run keeps its attributes, also when the
// mapping changes its length, as "ß" → "SS" does).
void uppercase(AttributedString& s);
void lowercase(AttributedString& s);
void capitalize(AttributedString& s);

// White space.
void removeMultipleSpaces(AttributedString& s);       // runs of spaces → one blank
void removeMultipleWhiteSpaces(AttributedString& s);  // runs of white → one blank
void removeMultipleFeeds(AttributedString& s);        // runs of line ends → LF
void trimWhiteSpaces(AttributedString& s);
// With false, U+FFFC counts as content and stops the trimming.
void trimWhiteSpacesAndAttachments(AttributedString& s, bool attachments);

// Replacements; each returns the count. After each, the search goes on
// after the inserted text.
uint64_t replaceString(AttributedString& s, const QString& target, const QString& replacement,
                       bool caseSensitive = true);
uint64_t replaceString(AttributedString& s, const QString& target, const LinkValue& link, const QString& description,
                       bool caseSensitive = true);
uint64_t replaceString(AttributedString& s, const QString& target, const AttributedString& replacement,
                       bool caseSensitive = true);

// Plain-text edits passed through to the attributed text.
void appendSubstring(AttributedString& s, const QString& string, Range range);
void deleteString(AttributedString& s, const QString& string);
void removeCharacterAtIndex(AttributedString& s, uint64_t index);
void appendUnichar(AttributedString& s, char16_t c);
void appendUnichars(AttributedString& s, const char16_t* units, uint64_t count);
void appendTrimmedString(AttributedString& s, const QString& string);
void insertCharacter(AttributedString& s, char16_t c, uint64_t index);
void removeCharacters(AttributedString& s, char16_t c);
void removeCharactersOfString(AttributedString& s, const QString& characters);
void removeFeeds(AttributedString& s);
void removeTabs(AttributedString& s);
void removeSpaces(AttributedString& s);
void removeWhiteSpaces(AttributedString& s);
void trimFeeds(AttributedString& s);
void trimCharacter(AttributedString& s, char16_t c);
void trimPrefixCharacter(AttributedString& s, char16_t c);
void trimSuffixCharacter(AttributedString& s, char16_t c);
// Tabs and normalisation work on the whole text, as the plain operations
// do: a tab stop is counted across attribute runs, and a letter and its
// accent in two runs are composed. Each replaced piece (a run of spaces that
// becomes a tab, a letter with its marks) takes the attributes of its first
// character; the rest of the text keeps its own.
void decodeTabs(AttributedString& s, uint64_t width);
void encodeTabs(AttributedString& s, uint64_t width);
uint64_t replaceCharacter(AttributedString& s, char16_t c, char16_t replacement, bool caseSensitive = true);
void normalizeString(AttributedString& s, int form = 2);

}  // namespace orvix::text
