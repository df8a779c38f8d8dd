// Cutting text into words, components, lines, quoted phrases and hash tags.
//
// The buffer splitters wordsOfCharacters() and componentsOfCharacters() are
// the inner loop of indexing: every indexed text goes through them, so their
// cutting rules decide which words the index holds. They make one pass over
// the units with one bit test per unit and allocate nothing.
//
//   Range ranges[16];
//   uint64_t n = wordsOfCharacters(u"a, bc  d", 8, nullptr, false, 1, false, ranges);
//   // n == 3: {0,1} {3,2} {7,1}
//
// A separator set is an 8192-byte bit set (character_tables.h). Positions and
// lengths are UTF-16 units; not found is RangeNotFound.
//
// Where an operation answers "nil" for the empty string it returns an empty
// std::optional (or a null QString), kept apart from an empty list.
//
// Thread-safety: pure functions over the caller's text and the read-only
// separator sets; stringByStemmingWords() and stringBySeparatingAsianWords()
// make their own stemmer and break iterator per call.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/types.h"

namespace orvix::text {

// Set in the length of a range that reports a run of separators.
inline constexpr uint64_t SeparatorRangeFlag = 0x80000000ULL;

// The words of units[0, length): maximal runs of units outside separators
// (null: defaultWordSeparators()) of at least minLen units (0 counts as 1).
// With withSeparators, each run of separators is reported too, in its place,
// with SeparatorRangeFlag in its length. In wildcard mode a "[" that is not
// the last unit opens a group whose units up to the next "]" are not tested;
// without a "]" the rest of the text belongs to the last word. Ranges (when
// given) must have room for every piece. Returns the number of pieces.
// How wordsOfCharacters splits the units.
struct WordSplitting {
  const uint8_t* separators = nullptr;  // the separator set; null: defaultWordSeparators()
  bool withSeparators = false;          // report each run of separators too
  uint64_t minLen = 0;                  // the fewest units of a word (0 counts as 1)
  bool wildcard = false;                // "[" opens a group whose units are not tested
  // Report a word holding Chinese, Japanese or Korean text as its Asian
  // pieces (forEachAsianPiece: the index's words when Asian splitting is
  // on); there are then at most as many pieces as units. With
  // `withSeparators` the pieces tile the text instead: such a word is
  // divided where stringBySeparatingAsianWords() puts blanks.
  bool splitAsianWords = false;
};
uint64_t wordsOfCharacters(const char16_t* characters, uint64_t length, const WordSplitting& splitting,
                           Range* ranges);

// Components of units[0, length): each runs from its first unit through the
// run of separators after it; the units after the last run form the last
// component. A text beginning with separators begins with a component made
// only of separators. separators is required. Returns the number of
// components (0 for the empty text).
uint64_t componentsOfCharacters(const char16_t* characters, uint64_t length, const uint8_t* separators,
                                Range* ranges);

// Called per piece: (string, its units, location, length, piece is a run of
// separators) -> true to stop.
using ComponentBlock = std::function<bool(const QString& string, const char16_t* characters,
                                          uint64_t location, uint64_t length, bool separatorRun)>;
using ComponentHandler = bool (*)(const QString& string, const char16_t* characters, uint64_t location,
                                  uint64_t length, bool separatorRun, void* context);

// Reports the text pieces and the runs of separators of range in text order;
// a run of separators that reaches the end of the range is not reported.
// Returns the number of pieces for which the callee did not stop; 0 for an
// empty range, a range not inside the string or no callee. separators is
// required.
uint64_t enumerateComponentsInRange(const QString& string, Range range, const ComponentBlock& block,
                                    const uint8_t* separators);
uint64_t enumerateComponentsInRange(const QString& string, Range range, ComponentHandler handler,
                                    void* context, const uint8_t* separators);
uint64_t enumerateComponentsUsingBlock(const QString& string, const ComponentBlock& block,
                                       const uint8_t* separators);
uint64_t enumerateComponentsUsingHandler(const QString& string, ComponentHandler handler, void* context,
                                         const uint8_t* separators);

// Component lists: the text pieces (not the separator runs) of at least
// minLen units; nothing (nullopt) for the empty string.
std::optional<QStringList> componentsUsingSeparators(const QString& string, const uint8_t* separators,
                                                     uint64_t minLen = 1);
std::optional<QStringList> componentsUsingWhiteSeparation(const QString& string);
std::optional<QStringList> componentsUsingLineSeparation(const QString& string, uint64_t minLen);
// White-separated parts; a part beginning with a quotation mark (U+0022)
// opens a group that a part ending with one, or the last part, closes; a
// group becomes one element, its parts joined by one blank.
std::optional<QStringList> componentsUsingWhiteSeparationHonoringQuotedText(const QString& string);
// Every unit is an element (an empty list for the empty string).
QStringList componentsUsingCharacters(const QString& string);
uint64_t numberOfComponentsUsingWhiteSeparation(const QString& string);
uint64_t numberOfComponentsUsingLineSeparation(const QString& string);

// Words by the word enumerator (default word separators, case-sensitive).
std::optional<QStringList> wordsUsingDefaultSeparation(const QString& string, uint64_t minLen = 1);
uint64_t numberOfWordsUsingDefaultSeparation(const QString& string, uint64_t minLen = 1);
// The word at index; NotFound stands for the last unit. Not found for the
// empty string, an index past the end or a separator.
Range getWordRangeAtIndex(const QString& string, uint64_t index);
// The word at the first or last unit, else "".
QString firstWord(const QString& string);
QString lastWord(const QString& string);

// Called per word: (string, its units, location, length) -> true to stop.
using StringWordBlock =
    std::function<bool(const QString& string, const char16_t* characters, uint64_t location, uint64_t length)>;
using StringWordHandler = bool (*)(const QString& string, const char16_t* characters, uint64_t location,
                                   uint64_t length, void* context);
// Each run of units outside defaultWordSeparators() in range (cut by the
// range ends). Returns the number of reports the callee did not stop; 0 for
// the empty string, a range not inside it or no callee.
uint64_t enumerateWordsInRange(const QString& string, Range range, const StringWordBlock& block);
uint64_t enumerateWordsInRange(const QString& string, Range range, StringWordHandler handler, void* context);

// The text with every word replaced by its stem (Snowball, in the language of
// the default locale, English when Snowball has none for it). The text
// between words is kept as it is; a word the stemmer leaves alone keeps its
// letter case, and a stem that is a prefix of the word keeps the word's case.
QString stringByStemmingWords(const QString& string);
// The text with a blank between two adjacent Chinese, Japanese or Korean
// words (ICU's word break iterator over each run of CJK units); the text
// itself when nothing is divided.
QString stringBySeparatingAsianWords(const QString& string);
// The positions p (0 < p < length) of units[0, length) before which
// stringBySeparatingAsianWords() puts a blank, in order. False when ICU
// cannot make a word break iterator (nothing is then divided).
bool forEachAsianWordBreak(const char16_t* units, uint64_t length, const std::function<void(uint64_t)>& split);

// True for a unit that may belong to an Asian piece run (a loose test for
// the word loops: Han, kana, Hangul, the compatibility ideographs and the
// high surrogates of the ideographs beyond the BMP).
inline bool mayBeAsianPieceUnit(char16_t c) {
  return c >= 0x1100 &&
         ((c <= 0x11FF) || (c >= 0x3000 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
          (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD8BF) ||
          (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFFDC));
}

// How the index holds the Asian text of one word (a run of units without
// separators), so that a word is found wherever it stands, also inside a
// longer dictionary word, before a Korean particle or touching Latin letters
// or digits. The word falls into segments: the characters of Han, kana and
// Hangul (Asian characters) and the text between them.
// - Every Asian character is a piece of its own (上海市 gives 上, 海, 市).
// - The text between Asian characters is one piece ("nmh目录" gives nmh,
//   目, 录).
// Pieces are reported as (location, length) in units, in order; a character
// beyond the BMP is one piece. A query word is looked up as the sequence of
// its pieces (asianQueryPieces), which stand next to each other in the index
// wherever the word's characters stand together in a text, and a place of
// the index is one Asian character.
void forEachAsianPiece(const char16_t* units, uint64_t length,
                       const std::function<void(uint64_t location, uint64_t length)>& piece);
// The pieces a query word is looked up as in an index of Asian pieces, in
// order (forEachAsianPiece), without the pieces made only of "*" and "?": a
// wildcard beside Asian characters adds nothing, since they are found inside
// longer text anyway (東京都* gives 東, 京, 都). nullopt when the word holds
// no Asian text or a class ("[", "]"), or is one piece as it stands.
std::optional<QStringList> asianQueryPieces(const QString& word);

// The range of the link, e-mail address or mention around index.
Range getLinkRangeAtIndex(const QString& string, uint64_t index);

// The text cut near n units with "..." appended, or the text itself.
QString stringByEllipsizingAfterNCharacters(const QString& string, uint64_t n);
QString stringByEllipsizingMenuItemTitle(const QString& string);
// The first `lines` non-empty lines, each ellipsized after n units, joined by
// "\n".
QString stringByEllipsizingNLines(const QString& string, uint64_t lines, uint64_t n);

// Called per hash tag: (string, its units, location of "#", length of the
// tag including "#") -> true to stop.
using HashTagBlock =
    std::function<bool(const QString& string, const char16_t* characters, uint64_t location, uint64_t length)>;
// A tag is a white-separated component of at least two units: "#" followed by
// letters, decimal digits, "-", "_" (and "/" when nested), holding a letter or
// at least three digits. A ";" or "," ends the tag before it.
void enumerateHashTagsUsingHandler(const QString& string, const HashTagBlock& block, bool nested);
// The tags' texts without "#", in text order; nullopt when there is none.
std::optional<QStringList> separatedHashTags(const QString& string, bool nested);
// The text as a tag body ('Hello World!' -> 'Hello_World'); null when
// nothing remains.
QString stringByPreparingHashTag(const QString& string);
// "#tag1 #tag2 ..." of the elements' tag bodies; null for an empty list.
QString componentsJoinedAsHashTags(const QStringList& strings);

// A process-wide setting no separation operation reads (initially 0).
int64_t defaultWordSeparationMode();
void setDefaultWordSeparationMode(int64_t mode);

}  // namespace orvix::text
