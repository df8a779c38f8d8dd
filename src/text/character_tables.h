// Process-wide character tables: character-class bit sets, separator sets and
// 65536-entry case and fold tables over UTF-16 code units.
//
// Every text routine classifies and folds through these tables instead of
// asking ICU per character, so their exact contents decide which words the
// index holds and which queries match.
//
// A bit set ("set rep") is 8192 bytes, one bit per UTF-16 unit value: unit c
// is a member when bit (c & 7) of byte (c >> 3) is set. A conversion table
// maps every unit to another; entries the rule leaves alone map to
// themselves. A character outside the Basic Multilingual Plane is two units,
// each looked up by itself.
//
//   const uint8_t* seps = defaultWordSeparators();
//   if (characterIsMember(seps, u)) ...
//   char16_t folded = initUpperUmlautsCharsTable()[u];
//
// Thread-safety: every set and table is built once, on first use, under the
// compiler's thread-safe static initialisation, and is read-only afterwards.
// The one exception is removeSymbolsFromWordSeparators(), which changes the
// word and wildcard separator sets for the rest of the process and must not
// run while another thread separates words. Programs call
// initSeparatorsAndTables() at start-up so that no worker thread pays for the
// first build.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

namespace orvix::text {

inline constexpr size_t CharacterSetRepSize = 8192;
inline constexpr size_t ConversionTableSize = 65536;

// A 65536-entry UTF-16 conversion table, or null for "no conversion".
using ConversionTable = const char16_t*;

inline bool characterIsMember(const uint8_t* set, char16_t c) {
  return (set[c >> 3] >> (c & 7)) & 1;
}
inline void addCharacterToSetRep(uint8_t* set, char16_t c) {
  set[c >> 3] = static_cast<uint8_t>(set[c >> 3] | (1u << (c & 7)));
}
inline void removeCharacterFromSetRep(uint8_t* set, char16_t c) {
  set[c >> 3] = static_cast<uint8_t>(set[c >> 3] & ~(1u << (c & 7)));
}

// Character-class sets.
// White space: category Zs and U+0009, plus U+0000, U+0008.
const uint8_t* spaceCharacterSetRep();
// White space and newline: category Z, U+0009..U+000D, U+0085, plus U+0000,
// U+0003, U+0008, U+00A0, U+2028, U+2029, U+FEFF, U+FFFC.
const uint8_t* whiteCharacterSetRep();
const uint8_t* alphaCharacterSetRep();     // letters and marks (L, M)
const uint8_t* alphaNumCharacterSetRep();  // L, M and N
const uint8_t* digitCharacterSetRep();     // decimal digits (Nd)
const uint8_t* lowerCharacterSetRep();     // Ll
const uint8_t* upperCharacterSetRep();     // Lu and Lt

// Case and fold tables (each built on its first call).
// lower: an uppercase or titlecase letter whose locale-independent lowercase
//   is one unit maps to it.
// upper: a lowercase letter whose locale-independent uppercase is one unit
//   maps to it (U+00DF stays U+00DF).
// umlauts (fold): a letter whose diacritic-free form is one unit maps to it,
//   case kept (U+00C9 -> U+0045). The diacritic-free form is the canonical
//   decomposition without its nonspacing marks, recomposed.
// lowerUmlauts / upperUmlauts: lower / upper of the fold.
ConversionTable initLowerCharsTable();
ConversionTable initUpperCharsTable();
ConversionTable initUmlautsCharsTable();
ConversionTable initLowerUmlautsCharsTable();
ConversionTable initUpperUmlautsCharsTable();

inline char16_t toLower(char16_t c) { return initLowerCharsTable()[c]; }
inline char16_t toUpper(char16_t c) { return initUpperCharsTable()[c]; }

// Separator sets.
// Word separators: the white-and-newline set, the fixed list of 73 units
// (blank, ASCII punctuation, typographic quotes and dashes, a few symbols, the
// line-end units), the surrogates U+D800..U+DFFE, the private-use units
// U+F400..U+F8FE, and every unit of U+0000..U+FFFE in category P, S, Cc, Cf
// or unassigned.
const uint8_t* defaultWordSeparators();
// Exactly "!", ".", ":" and "?".
const uint8_t* defaultSentenceSeparators();
// Exactly CR, LF, FF, U+2029, U+2028, U+0003, U+FFFC and U+0085.
const uint8_t* defaultLineSeparators();
// The word separators without "*", "?", "[" and "]".
const uint8_t* defaultWildcardSeparators();

void initSeparators();           // word, sentence and line separators
void initWildcardSeparators();   // wildcard (and word) separators
void initWildcardTables();       // the upper fold table with the upper and fold tables
void initSeparatorsAndTables();  // all of the above, in that order

// Clears every unit of symbols in the word and the wildcard separator sets
// for the rest of the process: those characters then belong to words.
void removeSymbolsFromWordSeparators(const QString& symbols);

// All members of the set from U+0000 to U+FFFE, in ascending order.
QString characterSetRepString(const uint8_t* set);

// Text-encoding converters.
//
// Encodings are named by the system's 32-bit text-encoding numbers (the
// numbering that stored configuration and the markup decoders use).
inline constexpr uint32_t utf8Encoding = 0x08000100;  // Unicode, UTF-8 form
inline constexpr uint32_t ucs2Encoding = 0x00000100;  // Unicode, 16-bit form

// Sets up the UTF-8 <-> UTF-16 conversion once; later calls do nothing. The
// conversions below call it themselves.
void initUnicodeConverters();

// Converts UTF-8 to UTF-16 into out (room for capacity units). Returns 0 on
// success, else a non-zero status: invalid UTF-8, or output that does not fit.
// The count written is not returned: callers size out to hold the whole text.
int32_t convertUTF8ToUnicode(const char* bytes, uint64_t count, char16_t* out, uint64_t capacity);
// Converts UTF-16 to UTF-8 (room for capacity bytes); statuses as above. A
// lone surrogate has no UTF-8 form and fails.
int32_t convertUnicodeToUTF8(const char16_t* units, uint64_t count, char* out, uint64_t capacity);

// The two Czech code pages that neither ICU nor iconv has, decoded one byte
// per unit by our own tables.
inline constexpr uint32_t kamenickyEncoding = 0xA001;
inline constexpr uint32_t koi8cs2Encoding = 0xA002;

// Converts bytes in the given encoding to UTF-16. When no converter exists
// for the encoding (ICU, else glibc iconv, else the Czech tables), *written
// is 0 and a non-zero status other than 1 is returned. Otherwise converts as
// much as fits into capacity units, stores the number of units written (also
// for a partial conversion) and returns 1 on success, 0 on failure (output
// full). Every undecodable sequence becomes one U+FFFD, whatever substitute
// the code page declares. Converters are opened once per thread and kept.
int32_t convertEncodingToUnicode(const uint8_t* bytes, uint64_t count, uint32_t encoding,
                                 char16_t* out, uint64_t capacity, uint64_t* written);
// True when convertEncodingToUnicode can decode the encoding.
bool canConvertEncoding(uint32_t encoding);

// The ICU converter name for a text-encoding number, or null when the number
// is unknown or ICU has no converter for it.
const char* icuConverterNameForEncoding(uint32_t encoding);
// The glibc iconv name for a text-encoding number that ICU lacks, or null.
const char* iconvNameForEncoding(uint32_t encoding);

}  // namespace orvix::text
