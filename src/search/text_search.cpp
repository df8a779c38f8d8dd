/*
 * Finds words, wildcard patterns and phrases in a text whose units and word boundary flags come
 * from a FastWordEnumerator, and answers the place of a hit as a Range or RangeNotFound. Literal
 * words go through FindWordInString, which scans directly or hands over to ICU; patterns are split
 * into words and each is tested against whole words of the text by ShapeTest. The functions for
 * query terms and pattern lists build on these two, narrowing the range after a hit where they
 * can. The text itself is never changed, but some functions drop entries from the caller's list
 * when isMutable is set.
 */
#include "search/text_search.h"

#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/usearch.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "text/wildcard.h"
#include "text/wildcard_match.h"
#include "text/word_separation.h"

namespace orvix::search {
namespace {

using text::characterIsMember;
using text::ConversionTable;

// The pointer belongs to the string and is valid only while that string lives unchanged, so
// callers pass strings that outlast the search.
const char16_t* unitsOf(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

bool isWordBegin(const FastWordEnumerator& e, uint64_t i) { return e.flags()[i] & FastWordEnumerator::WordBeginFlag; }
bool isWordEnd(const FastWordEnumerator& e, uint64_t i) { return e.flags()[i] & FastWordEnumerator::WordEndFlag; }

// The acceptance test of a whole-word hit [hit, hitEnd) in [location, end).
// With `asianEdges` an Asian character next to the hit is a boundary too,
// as it is between the index's pieces (text::forEachAsianPiece).
struct WordBounds {
  // False when that edge of the word needs no boundary: the match is not a whole-word one, or the
  // edge is not a letter or digit.
  bool checkStart;
  bool checkEnd;
  bool asianEdges = false;
  // The ends of the searched range count as boundaries even inside a word of the text. The order
  // of the tests matters: before() runs only when hit > location, so a unit precedes the hit, and
  // c[hitEnd] is read only when hitEnd < end.
  bool accepts(const FastWordEnumerator& e, uint64_t hit, uint64_t hitEnd, uint64_t location, uint64_t end) const {
    const char16_t* c = e.characters();
    // The character before the hit (hit > 0), by its first unit when it is
    // a pair.
    auto before = [&] {
      // A low surrogate preceded by a high one is the second half of a pair. The first half is
      // then returned, since the Asian test judges a pair by its first unit.
      const bool pair =
          hit >= 2 && c[hit - 1] >= 0xDC00 && c[hit - 1] <= 0xDFFF && c[hit - 2] >= 0xD800 && c[hit - 2] <= 0xDBFF;
      return pair ? c[hit - 2] : c[hit - 1];
    };
    const bool startOk = !checkStart || hit == location || isWordBegin(e, hit) ||
                         (asianEdges && text::mayBeAsianPieceUnit(before()));
    const bool endOk = !checkEnd || hitEnd >= end || isWordEnd(e, hitEnd - 1) ||
                       (asianEdges && text::mayBeAsianPieceUnit(c[hitEnd]));
    return startOk && endOk;
  }
};

// ICU collators for the system search, one per option set and thread.
UCollator* collatorFor(uint64_t options) {
  // The cache owns the collators and closes them when the thread ends, so callers must not close
  // what they get. Being per thread, it needs no lock.
  struct Cache {
    std::map<uint64_t, UCollator*> collators;
    ~Cache() {
      for (auto& [key, c] : collators) ucol_close(c);
    }
  };
  thread_local Cache cache;
  // Only these three options change how the collator compares. Masking the others lets, for
  // example, forward and backward searches share one collator.
  const uint64_t key = options & (WordSearchCaseInsensitive | WordSearchLocalized | WordSearchNumeric);
  auto it = cache.collators.find(key);
  if (it != cache.collators.end()) return it->second;
  UErrorCode status = U_ZERO_ERROR;
  const char* locale = (key & WordSearchLocalized) ? icu::Locale::getDefault().getName() : "";
  UCollator* c = ucol_open(locale, &status);
  // A failed open is not cached, so the next call tries again; systemSearch treats the null as
  // nothing found.
  if (U_FAILURE(status)) return nullptr;
  // Secondary strength ignores case but still tells accents apart; tertiary compares case as well.
  // Normalization makes a composed letter equal to its base letter plus combining mark.
  ucol_setStrength(c, (key & WordSearchCaseInsensitive) ? UCOL_SECONDARY : UCOL_TERTIARY);
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  if (key & WordSearchNumeric) ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  cache.collators.emplace(key, c);
  return c;
}

// The system search: forward or backward over [location, end), each hit
// offered to accept until one is taken.
template <typename Accept>
Range systemSearch(const FastWordEnumerator& e, uint64_t location, uint64_t end, std::u16string_view word,
                   uint64_t options, Accept accept) {
  // ICU takes lengths and positions as 32-bit signed numbers, so longer input is refused before
  // the casts below.
  if (end - location > INT32_MAX || word.size() > INT32_MAX) return RangeNotFound;
  UCollator* collator = collatorFor(options);
  if (!collator) return RangeNotFound;
  UErrorCode status = U_ZERO_ERROR;
  UStringSearch* search = usearch_openFromCollator(
      reinterpret_cast<const UChar*>(word.data()), static_cast<int32_t>(word.size()),
      reinterpret_cast<const UChar*>(e.characters() + location), static_cast<int32_t>(end - location), collator,
      nullptr, &status);
  if (U_FAILURE(status)) return RangeNotFound;
  const bool backwards = options & WordSearchBackwards;
  Range found = RangeNotFound;
  for (int32_t at = backwards ? usearch_last(search, &status) : usearch_first(search, &status);
       U_SUCCESS(status) && at != USEARCH_DONE;
       at = backwards ? usearch_previous(search, &status) : usearch_next(search, &status)) {
    // ICU sees only the part from location on, so its positions are relative: with location 100 a
    // match at 7 is the hit 107.
    const uint64_t hit = location + static_cast<uint64_t>(at);
    const uint64_t matched = static_cast<uint64_t>(usearch_getMatchedLength(search));
    if (accept(hit, hit + matched)) {
      found = makeRange(hit, matched);
      break;
    }
  }
  // Reached by the hit and by the end of the loop alike, so the search is closed on both ways. The
  // collator was only lent to it and stays in the cache.
  usearch_close(search);
  return found;
}

bool isAscii(const char16_t* word, uint64_t length) {
  return std::all_of(word, word + length, [](char16_t c) { return c < 0x80; });
}

// One word of the text against the compacted pattern of a shape.
struct ShapeTest {
  int shape;
  const char16_t* w;  // the compared part of the pattern
  uint64_t h;         // its length
  ConversionTable table;
  bool fuzzy;
  // Set after construction from the compared part. With maxLen left at 0 the general shapes would
  // refuse each word that has a unit.
  uint64_t minLen = 0;
  uint64_t maxLen = 0;

  char16_t map(char16_t c) const { return table ? table[c] : c; }
  // Does no range check: the caller makes sure that offset + h does not pass the end of the word.
  bool equalAt(const char16_t* word, uint64_t offset) const {
    for (uint64_t k = 0; k < h; ++k) {
      if (map(word[offset + k]) != w[k]) return false;
    }
    return true;
  }

  bool matches(const char16_t* word, uint64_t l) const {
    switch (shape) {
      case text::WildcardLiteral:
        // The ratio of the lengths is tested first and spares the costlier fuzzy comparison: a
        // word of 4 units against a pattern of 8 gives 0.5 and is refused if the threshold is
        // higher. The threshold then applies to the similarity itself.
        if (fuzzy) {
          const double threshold = text::minWildcardFuzzyAnalogy();
          const double ratio = static_cast<double>(std::min(l, h)) / static_cast<double>(std::max(l, h));
          return ratio >= threshold &&
                 text::stringMatchesUnixWildcardFuzzyUsingUnicharTable(word, l, w, h, table) >= threshold;
        }
        return l == h && equalAt(word, 0);
      case text::WildcardSingle:
        // Each ? stands for exactly one unit, so the lengths must agree: c?t takes "cat" but not
        // "cart".
        if (l != h) return false;
        for (uint64_t k = 0; k < h; ++k) {
          if (w[k] != u'?' && map(word[k]) != w[k]) return false;
        }
        return true;
      // The compared part holds no star, and the star may stand for nothing: "net" with h = 3
      // takes both "net" and "network".
      case text::WildcardPrefix:
        return l >= h && equalAt(word, 0);
      case text::WildcardSuffix:
        // The length test comes first because l - h is unsigned. For "work" in "network" the
        // offset is 7 - 4 = 3.
        return l >= h && equalAt(word, l - h);
      case text::WildcardInfix:
        if (l < h) return false;
        // Tries each offset from 0 to l - h, the last at which the part still fits into the word.
        for (uint64_t offset = 0; offset + h <= l; ++offset) {
          if (equalAt(word, offset)) return true;
        }
        return false;
      case text::WildcardGeneral:
        // The length limits are cheap and rule out most impossible words before the matcher runs.
        return l >= minLen && l <= maxLen && text::stringMatchesWildcardUsingUnicharTable(word, word + l, w, w + h, table);
      case text::WildcardClassesGeneral:
        return l >= minLen && l <= maxLen &&
               text::stringMatchesUnixWildcardUsingUnicharTable(word, word + l, w, w + h, table);
      // A class such as [ab] takes four units of pattern but one of the word, so h cannot be used
      // as a length here. The word is cut to minLen units, at its start for a prefix and at its
      // end for a suffix.
      case text::WildcardClassesPrefix:
        return l >= minLen &&
               stringMatchesSimpleUnixWildcardUsingUnicharTable(word, word + minLen, w, w + h, table);
      case text::WildcardClassesSuffix:
        return l >= minLen &&
               stringMatchesSimpleUnixWildcardUsingUnicharTable(word + l - minLen, word + l, w, w + h, table);
      case text::WildcardClasses:
        return l == minLen && stringMatchesSimpleUnixWildcardUsingUnicharTable(word, word + l, w, w + h, table);
      default:
        return false;
    }
  }
};

Range findStringAsWord(const FastWordEnumerator& e, uint64_t location, uint64_t length, const QString& s,
                       const WordMatch& match) {
  return FindWordInString(e, location, length, unitsOf(s), static_cast<uint64_t>(s.size()), match);
}

}  // namespace

// Answers the first acceptable hit in [location, location + length), or the last one with
// WordSearchBackwards. Plain ASCII words searched forward are compared unit by unit; the rest goes
// to ICU. Both ways pass each candidate through the same WordBounds, so the whole-word rules do
// not depend on the way taken.
Range FindWordInString(const FastWordEnumerator& e, uint64_t location, uint64_t length, const char16_t* word,
                       uint64_t wordLength, const WordMatch& match) {
  uint64_t options = match.options;
  const bool wholeWord = match.wholeWord;
  if (!word || wordLength == 0) return RangeNotFound;
  // A lone star takes the one unit at location without looking at the text. findNextQueryTerm and
  // findPreviousQueryTerm leave such strings out before they get here.
  if (wordLength == 1 && word[0] == u'*') return makeRange(location, 1);
  if (location >= e.length()) return RangeNotFound;
  // The length is cut before it is added, so a huge value meaning "to the end" cannot overflow: in
  // a text of 100 units location 90 gives 90 + 10 = 100.
  const uint64_t end = location + std::min(length, e.length() - location);
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  // With Asian splitting the index finds Chinese, Japanese and Korean
  // characters wherever they stand (text::forEachAsianPiece), also inside a
  // longer word: a word's Asian end needs no word boundary here either, and
  // an Asian character beside the hit is one.
  const bool asian = FastWordEnumerator::splitAsianWords();
  // A boundary is asked for only where the word's own edge is a letter or digit. For "C++" the
  // start is checked but the end is not, since the plus sign marks an end by itself.
  auto bounded = [&](char16_t unit) {
    return wholeWord && characterIsMember(alnum, unit) && !(asian && text::mayBeAsianPieceUnit(unit));
  };
  const WordBounds bounds{bounded(word[0]), bounded(word[wordLength - 1]), asian};
  // Other words need the collator, as the same letter can be written with different units; the
  // direct scan would see these as different.
  if (!isAscii(word, wordLength)) options |= WordSearchNonLiteral;

  if (options & (WordSearchBackwards | WordSearchNonLiteral | WordSearchLocalized | WordSearchNumeric)) {
    return systemSearch(e, location, end, std::u16string_view(word, wordLength), options,
                        [&](uint64_t hit, uint64_t hitEnd) { return bounds.accepts(e, hit, hitEnd, location, end); });
  }

  // Keeps the unsigned subtraction for last from wrapping. last is the final start at which the
  // word fits: with end 10 and 3 units it is 7, and it is tried too.
  if (end - location < wordLength) return RangeNotFound;
  const char16_t* c = e.characters();
  ConversionTable upper = (options & WordSearchCaseInsensitive) ? text::initUpperCharsTable() : nullptr;
  const uint64_t last = end - wordLength;
  if (!upper) {
    const char16_t first = word[0];
    for (uint64_t p = location; p <= last; ++p) {
      if (c[p] != first) continue;
      // The remaining units are compared before the boundaries, so the flags are read only for
      // real matches. A refused hit does not end the scan.
      if (std::equal(word + 1, word + wordLength, c + p + 1) && bounds.accepts(e, p, p + wordLength, location, end)) {
        return makeRange(p, wordLength);
      }
    }
    return RangeNotFound;
  }
  // The word is mapped once here, the text unit by unit as it is compared. The mapping keeps one
  // unit per unit, so the hit has the word's own length.
  std::vector<char16_t> mapped(word, word + wordLength);
  for (char16_t& u : mapped) u = upper[u];
  for (uint64_t p = location; p <= last; ++p) {
    uint64_t k = 0;
    while (k < wordLength && upper[c[p + k]] == mapped[k]) ++k;
    if (k == wordLength && bounds.accepts(e, p, p + wordLength, location, end)) return makeRange(p, wordLength);
  }
  return RangeNotFound;
}

// Answers the earliest hit of the leaf's term or of one of its related strings. The term is
// searched first, and an alternative replaces it only when it begins earlier, so the term wins a
// tie.
Range FindTermInString(const FastWordEnumerator& e, uint64_t location, uint64_t length, const QueryTerms& leaf,
                       const LeafMatch& match) {
  const uint64_t comparison = match.comparison;
  const bool wildcard = match.wildcard;
  const RelatedStrings* related = match.related;
  // A word holding Asian text and no wildcard character is matched as a
  // word, whose Asian ends may stand inside a longer word (see
  // FindWordInString); the wildcard matcher compares whole words.
  auto literalAsian = [](const QString& s) {
    if (!FastWordEnumerator::splitAsianWords()) return false;
    bool asian = false;
    for (QChar ch : s) {
      const char16_t u = ch.unicode();
      // One wildcard character is enough to refuse the word here; it then goes on to
      // asianWithoutWildcards and the wildcard matcher.
      if (u == u'*' || u == u'?' || u == u'[') return false;
      asian = asian || text::mayBeAsianPieceUnit(u);
    }
    return asian;
  };
  // A word whose wildcards all stand beside Asian characters is looked up
  // as those characters standing together (asianQueryPieces: 東京都* and
  // *京都 as 東京都 and 京都), and is marked the same way; empty otherwise.
  auto asianWithoutWildcards = [](const QString& s) -> QString {
    if (!FastWordEnumerator::splitAsianWords()) return QString();
    const std::optional<QStringList> pieces = text::asianQueryPieces(s);
    // An empty answer means "not applicable" and sends the pattern on to the wildcard matcher in
    // search.
    if (!pieces) return QString();
    const QString joined = pieces->join(QString());
    for (QChar ch : joined)
      if (ch == u'*' || ch == u'?') return QString();
    return joined;
  };
  // Tries three ways in order: a literal word, a wildcard pattern reduced to Asian characters, and
  // the wildcard matcher for the rest. The alternatives below use it too and so follow the same
  // rules as the term.
  auto search = [&](const QString& s, uint64_t from, uint64_t count) -> Range {
    if (count == 0) return RangeNotFound;
    if (wildcard && !literalAsian(s)) {
      const QString literal = asianWithoutWildcards(s);
      if (!literal.isEmpty()) {
        const WordMatch word{.options = comparison & ~uint64_t(WordSearchBackwards), .wholeWord = !leaf.querySubstring()};
        return findStringAsWord(e, from, count, literal, word);
      }
      return FindWildcardStringInCharacters(
          e, from, from + count, unitsOf(s), static_cast<uint64_t>(s.size()),
          {.comparison = comparison, .minCharacters = 1, .forward = true, .starAlone = true});
    }
    // The backward option is masked out because the earliest hit is wanted; with it
    // FindWordInString would answer the last one.
    const WordMatch word{.options = comparison & ~uint64_t(WordSearchBackwards), .wholeWord = !leaf.querySubstring()};
    return findStringAsWord(e, from, count, s, word);
  };
  Range best = search(leaf.term(), location, length);
  // Nothing can begin before location, so a hit there is final and the alternatives need no
  // search. The same reason ends the loop below.
  if (best.location == location || !related) return best;
  // The table is asked with the upper-case form of the term, so its keys have to be in upper case.
  for (const QString& alternative : related->value(leaf.term().toUpper())) {
    // Once there is a hit, only the text before it is searched: from location 10 with a hit at 40
    // the count is 30. It cannot be 0 here, as a hit at location has already ended the search.
    const uint64_t count = best.found() ? best.location - location : length;
    const Range r = search(alternative, location, count);
    if (r.found() && (!best.found() || r.location < best.location)) {
      best = r;
      if (best.location == location) break;
    }
  }
  return best;
}

// Splits the pattern into words and finds them as consecutive words of the text, answering the
// range from the first to the last. A pattern of one word goes straight to
// FindWildcardInCharacters.
Range FindWildcardStringInCharacters(const FastWordEnumerator& e, uint64_t start, uint64_t end,
                                     const char16_t* pattern, uint64_t patternLength, const WildcardMatch& match) {
  const uint64_t comparison = match.comparison, minCharacters = match.minCharacters;
  const bool forward = match.forward, starAlone = match.starAlone;
  if (!pattern || patternLength == 0) return RangeNotFound;
  const QString p = QString::fromUtf16(pattern, static_cast<qsizetype>(patternLength));
  auto oneWord = [&](const QString& w) {
    return FindWildcardInCharacters(
        e, start, end, unitsOf(w), static_cast<uint64_t>(w.size()),
        {.comparison = comparison, .minCharacters = minCharacters, .forward = forward, .starAlone = starAlone});
  };
  // Two words and a separator need at least three units, so shorter patterns skip the counting.
  if (patternLength <= 2 || text::numberOfWordsUsingWildcardSeparation(p) < 2) return oneWord(p);
  bool hyphenated = false;
  const QStringList words = text::wordsUsingWildcardSeparation(p, &hyphenated).value_or(QStringList());
  if (words.isEmpty()) return RangeNotFound;
  if (words.size() == 1) return oneWord(words.first());

  // starWord makes a star within a phrase stand for exactly one word. In oneWord a lone star may
  // instead take the whole range.
  auto find = [&](const QString& w, uint64_t from, uint64_t to, bool anchored, bool fwd) {
    return FindWildcardInCharacters(e, from, to, unitsOf(w), static_cast<uint64_t>(w.size()),
                                    {.comparison = comparison,
                                     .minCharacters = minCharacters,
                                     .forward = fwd,
                                     .anchored = anchored,
                                     .starAlone = true,
                                     .starWord = true});
  };
  // The words after the first, each the next word of the text.
  auto rest = [&](Range first) -> Range {
    uint64_t position = first.end();
    for (qsizetype k = 1; k < words.size(); ++k) {
      const Range r = find(words[k], position, end, true, true);
      if (!r.found()) return RangeNotFound;
      position = r.end();
    }
    return makeRange(first.location, position - first.location);
  };
  if (forward) {
    // When the following words do not fit, the search goes on behind the first word's hit and not
    // behind the words already compared, as one of those may begin the real match.
    for (uint64_t from = start; from < end;) {
      const Range first = find(words.first(), from, end, false, true);
      if (!first.found()) break;
      const Range r = rest(first);
      if (r.found()) return r;
      from = first.end();
    }
  } else {
    // Goes through the candidates for the first word from the end of the range. Only that search
    // is limited by to; the following words are still read forward up to end, so a match may reach
    // over candidates tried before.
    for (uint64_t to = end; to > start;) {
      const Range first = find(words.first(), start, to, false, false);
      if (!first.found()) break;
      const Range r = rest(first);
      if (r.found()) return r;
      to = first.location;
    }
  }
  // Last resort for a hyphenated pattern: the words are joined with nothing between, so that
  // e-mail* is also tried as email*.
  if (hyphenated) return oneWord(words.join(QString()));
  return RangeNotFound;
}

// Converts and classifies the pattern once, then walks the words of the text in the chosen
// direction and answers the first that matches as a whole. With anchored only the first word met
// is tried.
Range FindWildcardInCharacters(const FastWordEnumerator& e, uint64_t start, uint64_t end, const char16_t* pattern,
                               uint64_t patternLength, const WildcardMatch& match) {
  const uint64_t comparison = match.comparison, minCharacters = match.minCharacters;
  const bool anchored = match.anchored, forward = match.forward, starAlone = match.starAlone;
  const bool starWord = match.starWord;
  const uint64_t length = e.length();
  if (start >= end || !pattern || patternLength == 0 || start >= length) return RangeNotFound;
  // A copy is needed because the two calls below take the pattern through writable pointers.
  // ShapeTest points into this buffer, so it must not be resized afterwards.
  std::vector<char16_t> buffer(pattern, pattern + patternLength);
  const ConversionTable table = text::unicharTableForWildcardComparison(comparison);
  text::prepareWildcardUsingUnicharTable(buffer.data(), buffer.data() + buffer.size(), table);
  Range part{0, 0};
  const int shape = text::optimizeWildcard(buffer.data(), buffer.data() + buffer.size(), &part, minCharacters);

  // A lone star is reported as an invalid shape and is picked out here before the general refusal.
  // It takes the whole range, or with starWord the nearest word in the direction of the search.
  if (starAlone && shape == text::WildcardInvalid && part == makeRange(0, 1) && buffer[0] == u'*') {
    if (!starWord) return makeRange(start, end - start);
    if (forward) return e.rangeOfNextWordFromIndex(start, std::min(end, length));
    // The index cannot fall below start: start is less than both end and length, so their minimum
    // less 1 is at least start.
    return e.rangeOfPreviousWordFromIndex(std::min(end, length) - 1, start);
  }
  if (shape == text::WildcardInvalid) return RangeNotFound;

  ShapeTest test{shape, buffer.data() + part.location, part.length, table, (comparison & ComparisonFuzzy) != 0};
  // The limits are those of the compared part, not of the full pattern, because the shape already
  // accounts for what was cut off.
  test.minLen = text::minWildcardLen(test.w, test.w + test.h);
  test.maxLen = text::maxWildcardLen(test.w, test.w + test.h);
  const char16_t* c = e.characters();
  // Limits where a word may begin, not where it ends. With end 3 in the text "network" the word is
  // still read to its end and tested with all 7 units.
  const uint64_t limit = std::min(end, length);

  if (forward) {
    for (uint64_t i = start; i < limit;) {
      const uint64_t begin = e.locationOfNextWordFromIndex(i, limit);
      if (begin == NotFound) return RangeNotFound;
      uint64_t last = begin;
      while (last + 1 < length && !isWordEnd(e, last)) ++last;
      if (test.matches(c + begin, last - begin + 1)) return makeRange(begin, last - begin + 1);
      // An anchored search is decided by this first word; going on would let rest skip words of
      // the text between two words of a phrase.
      if (anchored) return RangeNotFound;
      i = last + 1;
    }
    return RangeNotFound;
  }
  for (uint64_t i = limit; i > start;) {
    const Range word = e.rangeOfPreviousWordFromIndex(i - 1, start);
    if (!word.found()) return RangeNotFound;
    if (test.matches(c + word.location, word.length)) return word;
    // Stops at start, so that i - 1 on the next round neither leaves the range nor wraps below 0.
    if (anchored || word.location <= start) return RangeNotFound;
    i = word.location;
  }
  return RangeNotFound;
}

// Matches the words in order with any run of separators between them, so "general public" also
// finds the two words across a line break. Only the first word is searched for; the others are
// compared in place behind it.
Range FindNonExactPhraseInString(const FastWordEnumerator& e, const QStringList& words, uint64_t location,
                                 uint64_t length, const WordMatch& match) {
  const uint64_t options = match.options;
  const bool wholeWord = match.wholeWord;
  if (words.isEmpty() || location >= e.length()) return RangeNotFound;
  const uint64_t end = location + std::min(length, e.length() - location);
  const bool backwards = options & WordSearchBackwards;
  ConversionTable upper = (options & WordSearchCaseInsensitive) ? text::initUpperCharsTable() : nullptr;
  // Both sides are mapped, since the words arrive unconverted.
  auto same = [&](char16_t a, char16_t b) { return upper ? upper[a] == upper[b] : a == b; };
  const char16_t* c = e.characters();
  uint64_t from = location, to = end;
  while (from < to) {
    // The first word must be a whole word even when match.wholeWord is false; that setting
    // concerns only the end of the last word.
    const Range first = findStringAsWord(e, from, to - from, words.first(), {.options = options, .wholeWord = true});
    if (!first.found()) return RangeNotFound;
    uint64_t position = first.end();
    bool ok = true;
    // Each round skips the separators, then compares the next word unit by unit. The length is
    // checked against end - position, so nothing behind the range is read.
    for (qsizetype k = 1; k < words.size() && ok; ++k) {
      while (position < end && (e.flags()[position] & FastWordEnumerator::WordSeparatorFlag)) ++position;
      const QString& w = words[k];
      const uint64_t n = static_cast<uint64_t>(w.size());
      if (n > end - position) {
        ok = false;
        break;
      }
      for (uint64_t j = 0; j < n; ++j) {
        if (!same(c[position + j], w[j].unicode())) {
          ok = false;
          break;
        }
      }
      position += n;
    }
    // Without wholeWord the last word may be the beginning of a longer one: "public lic" matches
    // the first 10 units of "public license". The end of the range counts as a word end.
    if (ok && wholeWord && position < end && !isWordEnd(e, position - 1)) ok = false;
    if (ok) return makeRange(first.location, position - first.location);
    if (backwards) {
      // Moves the limit in front of the failed candidate, so the backward search finds an earlier
      // one; the forward case continues behind it. Either way the range shrinks and the loop ends.
      to = first.location;
    } else {
      from = first.end();
    }
  }
  return RangeNotFound;
}

// Answers the hit nearest to the start of the range when searching forward, or nearest to its end
// when searching backward, over all patterns of the list.
Range rangeOfWildcard(const FastWordEnumerator& e, QStringList& patterns, uint64_t location, uint64_t length,
                      const WildcardMatch& match, bool isMutable) {
  const bool forward = match.forward;
  if (length == 0 || location >= e.length()) return RangeNotFound;
  const uint64_t end = location + std::min(length, e.length() - location);
  Range best = RangeNotFound;
  // The loop runs over a copy, so removing an entry from patterns does not shift the index k.
  const QStringList list = patterns;
  for (qsizetype k = 0; k < list.size(); ++k) {
    const QString& p = list[k];
    uint64_t from = location, to = end;
    // After a hit only the part that could hold a better one is searched: forward with a hit at 50
    // that is the text before 50, backward the text behind the hit's end. An empty part skips the
    // search.
    if (best.found()) {
      if (forward) {
        to = best.location;
      } else {
        from = best.end();
      }
    }
    const Range r = from < to ? FindWildcardStringInCharacters(e, from, to, unitsOf(p), static_cast<uint64_t>(p.size()),
                                                               {.comparison = match.comparison,
                                                                .minCharacters = match.minCharacters,
                                                                .forward = forward})
                              : RangeNotFound;
    if (r.found() && (!best.found() || (forward ? r.location < best.location : r.location > best.location))) {
      best = r;
    }
    // Only the first pattern, searched over the whole range, is ever removed.
    if (k == 0 && !r.found() && isMutable) patterns.removeFirst();
  }
  return best;
}

bool stringMatchesSimpleUnixWildcard(const char16_t* subject, const char16_t* subjectEnd, const char16_t* pattern,
                                     const char16_t* patternEnd) {
  // Without "*" the Unix matcher walks the pattern once.
  return text::stringMatchesUnixWildcard(subject, subjectEnd, pattern, patternEnd);
}

// For patterns without a star, as the class shapes of ShapeTest pass them; it walks subject and
// pattern up to their ends, so the subject must already be cut to the length wanted.
bool stringMatchesSimpleUnixWildcardUsingUnicharTable(const char16_t* subject, const char16_t* subjectEnd,
                                                      const char16_t* pattern, const char16_t* patternEnd,
                                                      ConversionTable table) {
  return text::stringMatchesUnixWildcardUsingUnicharTable(subject, subjectEnd, pattern, patternEnd, table);
}

// A word longer than the text cannot occur, so it is refused before a search is set up.
bool containsWord(const FastWordEnumerator& e, const QString& word, bool caseSensitive) {
  if (word.isEmpty() || e.length() == 0 || static_cast<uint64_t>(word.size()) > e.length()) return false;
  const WordMatch match{.options = caseSensitive ? uint64_t(0) : uint64_t(WordSearchCaseInsensitive),
                        .wholeWord = true};
  return findStringAsWord(e, 0, e.length(), word, match).found();
}

uint64_t countWord(const FastWordEnumerator& e, const QString& word, bool caseSensitive) {
  if (word.isEmpty() || e.length() == 0 || static_cast<uint64_t>(word.size()) > e.length()) return 0;
  const WordMatch match{.options = caseSensitive ? uint64_t(0) : uint64_t(WordSearchCaseInsensitive),
                        .wholeWord = true};
  uint64_t count = 0;
  for (uint64_t from = 0; from < e.length();) {
    const Range r = findStringAsWord(e, from, e.length() - from, word, match);
    if (!r.found()) break;
    ++count;
    // Continues behind the hit, so hits are counted without overlap: one at 5 with length 4 goes
    // on at 9. The second value guarantees a step of at least one unit even for an empty match,
    // which would otherwise loop forever.
    from = std::max(r.end(), r.location + 1);
  }
  return count;
}

bool enumeratorsContainWord(const std::vector<const FastWordEnumerator*>& enumerators, const QString& word,
                            bool caseSensitive) {
  if (word.isEmpty()) return false;
  // Null entries count as texts without the word, and the first text that has it ends the search.
  return std::any_of(enumerators.begin(), enumerators.end(),
                     [&](const FastWordEnumerator* e) { return e && containsWord(*e, word, caseSensitive); });
}

uint64_t countWordInEnumerators(const std::vector<const FastWordEnumerator*>& enumerators, const QString& word,
                                bool caseSensitive) {
  uint64_t total = 0;
  for (const FastWordEnumerator* e : enumerators) {
    if (e) total += countWord(*e, word, caseSensitive);
  }
  return total;
}

bool containsAnyWildcard(const FastWordEnumerator& e, const QStringList& patterns, uint64_t length,
                         uint64_t comparison, uint64_t minCharacters) {
  if (length == 0) return false;
  for (const QString& p : patterns) {
    // Each pattern is searched from the start of the text up to length, and the first one found
    // settles the answer, so the order of the patterns affects only the time taken.
    if (FindWildcardStringInCharacters(e, 0, length, unitsOf(p), static_cast<uint64_t>(p.size()),
                                       {.comparison = comparison, .minCharacters = minCharacters, .forward = true})
            .found()) {
      return true;
    }
  }
  return false;
}

// Answers the earliest hit of the strings in the range. Strings of several words are matched
// loosely as phrases unless exactPhrase asks for the same separators too.
Range findNextQueryTerm(const FastWordEnumerator& e, QStringList& strings, bool isMutable, Range range,
                        const QueryTermMatch& match) {
  const bool caseSensitive = match.caseSensitive, anchored = match.anchored, exactPhrase = match.exactPhrase;
  if (e.length() == 0 || range.location >= e.length()) return RangeNotFound;
  const uint64_t end = range.location + std::min(range.length, e.length() - range.location);
  const uint64_t options = caseSensitive ? uint64_t(0) : uint64_t(WordSearchCaseInsensitive);
  Range best = RangeNotFound;
  uint64_t bestLength = 0;
  for (qsizetype k = 0; k < strings.size(); ++k) {
    const QString s = strings[k];
    // Later strings are searched only in front of the best hit so far. A hit found there is
    // therefore earlier, and it is taken below without comparing places.
    const uint64_t to = best.found() ? best.location : end;
    const uint64_t n = static_cast<uint64_t>(s.size());
    Range r = RangeNotFound;
    if (n > 0 && !(n == 1 && s[0] == u'*') && to > range.location && n <= to - range.location) {
      // Below three units a string cannot hold two words and a separator, so it is not split.
      const QStringList words = n >= 3 ? text::wordsUsingDefaultSeparation(s).value_or(QStringList()) : QStringList();
      if (words.size() >= 2 && !exactPhrase) {
        r = FindNonExactPhraseInString(e, words, range.location, to - range.location,
                                       {.options = options, .wholeWord = anchored});
      } else {
        r = findStringAsWord(e, range.location, to - range.location, s, {.options = options, .wholeWord = anchored});
      }
    }
    if (r.found()) {
      best = r;
      bestLength = r.length;
    } else if (isMutable && !best.found()) {
      // Removal stops with the first hit, because later strings are searched in a shortened range
      // and a miss there does not show that they are absent. Stepping k back makes the loop take
      // the string that moved into this place; k is signed, so going to -1 for the first entry
      // works.
      strings.removeAt(k--);
    }
  }
  if (!best.found()) return RangeNotFound;
  return makeRange(best.location, bestLength);
}

// The counterpart of findNextQueryTerm, answering the hit that begins last. The backward option
// sends its word searches through ICU, including the one for the first word of a phrase.
Range findPreviousQueryTerm(const FastWordEnumerator& e, QStringList& strings, bool isMutable, Range range,
                            const QueryTermMatch& match) {
  const bool caseSensitive = match.caseSensitive, anchored = match.anchored, exactPhrase = match.exactPhrase;
  if (e.length() == 0 || range.location >= e.length()) return RangeNotFound;
  const uint64_t length = std::min(range.length, e.length() - range.location);
  const uint64_t options = uint64_t(WordSearchBackwards) | (caseSensitive ? uint64_t(0) : uint64_t(WordSearchCaseInsensitive));
  Range best = RangeNotFound;
  uint64_t bestLength = 0;
  for (qsizetype k = 0; k < strings.size(); ++k) {
    const QString s = strings[k];
    const uint64_t n = static_cast<uint64_t>(s.size());
    Range r = RangeNotFound;
    // A single unit other than a star needs a range that is not empty; longer strings must fit
    // into it. Empty strings fail both tests.
    const bool searchable = n == 1 ? s[0] != u'*' && length > 0 : n > 1 && n <= length;
    if (searchable) {
      const QStringList words = n >= 3 ? text::wordsUsingDefaultSeparation(s).value_or(QStringList()) : QStringList();
      if (words.size() >= 2 && !exactPhrase) {
        r = FindNonExactPhraseInString(e, words, range.location, length, {.options = options, .wholeWord = anchored});
      } else {
        r = findStringAsWord(e, range.location, length, s, {.options = options, .wholeWord = anchored});
      }
    }
    if (r.found()) {
      // The range is not shortened after a hit here, so the places have to be compared. Of two
      // hits at the same place the one of the earlier string stays.
      if (!best.found() || r.location > best.location) {
        best = r;
        bestLength = r.length;
      }
    } else if (isMutable && !best.found()) {
      // Strings are dropped only until one is found; those after it stay in the list even when
      // they have no hit.
      strings.removeAt(k--);
    }
  }
  if (!best.found()) return RangeNotFound;
  return makeRange(best.location, bestLength);
}

Range rangeOfNextWildcard(const FastWordEnumerator& e, QStringList& patterns, bool isMutable, Range range,
                          uint64_t comparison, uint64_t minCharacters) {
  return rangeOfWildcard(e, patterns, range.location, range.length,
                         {.comparison = comparison, .minCharacters = minCharacters, .forward = true}, isMutable);
}

// Differs from rangeOfNextWildcard only in leaving forward at its default, so that default decides
// the direction.
Range rangeOfPreviousWildcard(const FastWordEnumerator& e, QStringList& patterns, bool isMutable, Range range,
                              uint64_t comparison, uint64_t minCharacters) {
  return rangeOfWildcard(e, patterns, range.location, range.length,
                         {.comparison = comparison, .minCharacters = minCharacters}, isMutable);
}

}  // namespace orvix::search
