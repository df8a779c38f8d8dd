// Finding a word, a phrase, a query leaf or a wildcard pattern in a text
// held by a FastWordEnumerator (its units and one flag byte per unit:
// 1 separator, 2 word begins, 4 word ends).
//
// Word search options: 1 ignore case (both sides through the upper table),
// 4 backwards, 0x10 non-literal (canonically equivalent forms match), 0x20
// localized, 0x40 numeric. A word that is not pure ASCII always searches
// non-literally. The literal path compares units over the enumerator's
// buffer; the other options go through ICU's collation-based string search
// (root collator, or the default locale's with 0x20; secondary strength when
// ignoring case, else tertiary; normalisation on), so "é" precomposed finds
// "e" + U+0301 and the reverse.
//
// Wildcard comparison bits: 1 ignore case, 2 ignore diacritics (the table of
// unicharTableForWildcardComparison()), 4 a pattern without wildcard units
// matches words by fuzzy similarity (minWildcardFuzzyAnalogy()).
//
//   auto e = FastWordEnumerator::enumeratorWithString(text);
//   countWord(*e, u"et"_s, false);                 // whole words, ignoring case
//   Range r = FindWildcardStringInCharacters(*e, 0, e->length(), p, n,
//                                            {.comparison = 1, .minCharacters = 1, .forward = true});
//
// Results are ranges in units; not found is RangeNotFound. Thread-safety: one
// enumerator per thread; the ICU collators are cached per thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "search/query_terms.h"
#include "text/character_tables.h"
#include "text/fast_word_enumerator.h"

namespace orvix::search {

using text::FastWordEnumerator;

enum WordSearchOption : uint64_t {
  WordSearchCaseInsensitive = 0x1,
  WordSearchBackwards = 0x4,
  WordSearchNonLiteral = 0x10,
  WordSearchLocalized = 0x20,
  WordSearchNumeric = 0x40,
};

enum ComparisonOption : uint64_t {
  ComparisonCaseInsensitive = 0x1,
  ComparisonDiacriticInsensitive = 0x2,
  ComparisonFuzzy = 0x4,
  ComparisonRelated = 0x8,
};

// How a word (or the words of a phrase) is matched in a text.
struct WordMatch {
  uint64_t options = 0;    // the word search options (WordSearchOption bits)
  bool wholeWord = false;  // a hit must begin and end at word boundaries
};

// First (last, with WordSearchBackwards) occurrence of word in
// [location, location + length). With wholeWord, a hit must begin at a word
// beginning (or the range start) when the word's first unit is a letter or
// digit, and end at a word end (or the range end) when its last unit is.
// The range's length is the length matched in the text (it differs from the
// word's only for canonically equivalent forms). The word "*" is found at
// location at once.
Range FindWordInString(const FastWordEnumerator& e, uint64_t location, uint64_t length, const char16_t* word,
                       uint64_t wordLength, const WordMatch& match);

// Earliest occurrence of the leaf in the range: as a wildcard pattern in
// wildcard mode, else as a word (whole unless the leaf is a substring term);
// then of the leaf's related strings before it.
Range FindTermInString(const FastWordEnumerator& e, uint64_t location, uint64_t length, const QueryTerms& leaf,
                       const LeafMatch& match);

// How a wildcard pattern is matched.
struct WildcardMatch {
  uint64_t comparison = 0;     // the wildcard comparison bits
  uint64_t minCharacters = 0;  // the fewest literal characters a pattern must have
  bool forward = false;        // the first match, else the last
  bool anchored = false;       // only the next word is tested (FindWildcardInCharacters)
  bool starAlone = false;      // the pattern "*" matches the whole range
  bool starWord = false;       // with starAlone, "*" matches the first (last) word (FindWildcardInCharacters)
};

// A wildcard pattern of one or several words in [start, end). Several words
// match consecutive words of the text across any separators; a hyphenated
// pattern ("e-mail") also finds its words written together ("email").
// The match's anchored and starWord are not used.
Range FindWildcardStringInCharacters(const FastWordEnumerator& e, uint64_t start, uint64_t end,
                                     const char16_t* pattern, uint64_t patternLength, const WildcardMatch& match);
// The first (last) word of [start, end) that matches a one-word pattern,
// chosen by the pattern's shape. anchored: only the next word is tested.
// starAlone: the pattern "*" matches the whole range, or with starWord the
// first (last) word.
Range FindWildcardInCharacters(const FastWordEnumerator& e, uint64_t start, uint64_t end, const char16_t* pattern,
                               uint64_t patternLength, const WildcardMatch& match);
// The words as a phrase whose words may be separated by any run of
// separators.
Range FindNonExactPhraseInString(const FastWordEnumerator& e, const QStringList& words, uint64_t location,
                                 uint64_t length, const WordMatch& match);
// Earliest (forward) or latest occurrence of any pattern. With isMutable the
// first pattern is removed from the list when the range does not hold it.
// The match's comparison, minCharacters and forward are used.
Range rangeOfWildcard(const FastWordEnumerator& e, QStringList& patterns, uint64_t location, uint64_t length,
                      const WildcardMatch& match, bool isMutable);

// Patterns of literals, "?" and classes without "*", matched once from the
// start; the table form maps each subject unit first.
bool stringMatchesSimpleUnixWildcard(const char16_t* subject, const char16_t* subjectEnd, const char16_t* pattern,
                                     const char16_t* patternEnd);
bool stringMatchesSimpleUnixWildcardUsingUnicharTable(const char16_t* subject, const char16_t* subjectEnd,
                                                      const char16_t* pattern, const char16_t* patternEnd,
                                                      text::ConversionTable table);

// Whole-word tests over the whole text.
bool containsWord(const FastWordEnumerator& e, const QString& word, bool caseSensitive);
uint64_t countWord(const FastWordEnumerator& e, const QString& word, bool caseSensitive);
bool enumeratorsContainWord(const std::vector<const FastWordEnumerator*>& enumerators, const QString& word,
                            bool caseSensitive);
uint64_t countWordInEnumerators(const std::vector<const FastWordEnumerator*>& enumerators, const QString& word,
                                bool caseSensitive);
// Some pattern occurs in [0, length).
bool containsAnyWildcard(const FastWordEnumerator& e, const QStringList& patterns, uint64_t length,
                         uint64_t comparison, uint64_t minCharacters);

// Earliest (latest) occurrence in range of any of the strings; anchored is
// the whole-word flag. Strings of two or more words match across separator
// runs unless exactPhrase. With isMutable, strings the range does not hold
// are removed. The range's length is that of the string found.
Range findNextQueryTerm(const FastWordEnumerator& e, QStringList& strings, bool isMutable, Range range,
                        const QueryTermMatch& match);
Range findPreviousQueryTerm(const FastWordEnumerator& e, QStringList& strings, bool isMutable, Range range,
                            const QueryTermMatch& match);
Range rangeOfNextWildcard(const FastWordEnumerator& e, QStringList& patterns, bool isMutable, Range range,
                          uint64_t comparison, uint64_t minCharacters);
Range rangeOfPreviousWildcard(const FastWordEnumerator& e, QStringList& patterns, bool isMutable, Range range,
                              uint64_t comparison, uint64_t minCharacters);

}  // namespace orvix::search
