// Conversion between character references of markup and characters.
//
// References to characters: named (&eacute;), decimal (&#233;) and
// hexadecimal (&#xE9;) references become the characters they stand for, in
// place in a UTF-16 buffer, so that a tag-scanner handler can decode a text
// run where it lies. Characters to references: markup that has to be written
// in ASCII gets named or numeric references.
//
//   convertedEntities(u"a &lt;b&gt; &eacute;") == u"a <b> é"
//
// A reference that is not converted leaves its "&" and everything after it
// as text. References to U+0000 ("&#;", "&#0;") and to surrogate code points
// (U+D800..U+DFFF) are never converted, so no NUL or lone surrogate enters
// text. All functions are reentrant; the character index and the diacritic
// table are built on first use (initConversionTables() builds the index at
// start-up).
#pragma once

#include <QString>
#include <cstdint>

namespace orvix::formats {

// Which references the conversions to characters convert.
struct EntityConversionOptions {
  bool markupCharacters = true;  // also references to the four markup characters (quot, amp, lt, gt)
  bool onlyNumeric = false;      // only numeric references; named ones stay
  bool diacritics = false;       // the converted text with its diacritics folded
};

// Converts units [start, start + length) of source into destination at
// start and returns the number of units written. destination may be source
// (conversion in place): the output never overtakes the input.
uint64_t convertEntities2Characters(const char16_t* source, char16_t* destination, uint64_t start, uint64_t length,
                                    const EntityConversionOptions& options = {});

// The string with its references converted. Strings shorter than 4 units
// come back as they are; the receiver itself (sharing its data) comes back
// when nothing changed.
QString stringByConvertingEntitiesToCharacters(const QString& s, const EntityConversionOptions& options = {});
// The default conversion, with diacritics folded when asked.
QString stringByConvertingEntitiesToCharactersNonUmlauted(const QString& s, bool diacritics);
// Only "&quot;", "&amp;", "&lt;", "&gt;", "&#60;", "&#62;", "&#38;", "&#34;".
QString stringByConvertingStandardEntitiesToCharacters(const QString& s);

// The string as ASCII text: characters with an entity become "&name;", other
// ASCII units stay (also "&" and "<"), every other unit becomes "&#n;" (one
// reference per UTF-16 unit). Empty strings come back as they are.
QString stringByConvertingCharactersToEntities(const QString& s);
// highCharacters true: every unit of 128 and above as "&#n;", the rest as it
// is. highCharacters false: only ", &, <, > as "&quot;", "&amp;", "&lt;",
// "&gt;" (the apostrophe stays). nil for nil; the receiver when nothing
// changed.
QString stringByConvertingCharactersToEntities(const QString& s, bool highCharacters);
inline QString stringByConvertingHighCharactersToEntities(const QString& s) {
  return stringByConvertingCharactersToEntities(s, true);
}
inline QString stringByConvertingCharactersToStandardEntities(const QString& s) {
  return stringByConvertingCharactersToEntities(s, false);
}

}  // namespace orvix::formats
