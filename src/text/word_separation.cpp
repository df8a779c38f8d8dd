/*
 * Cuts UTF-16 text into words, components, Asian pieces, links, hash tags and shortened lines by
 * walking positions in the caller's buffer. Two private templates, one for text and separator runs
 * and one for words, carry the callback enumerations; the list and hash tag functions hand them
 * lambdas, and a callee that returns true ends the walk. The buffer splitters write ranges
 * instead, and merely count when given no array. For Asian text a loose test per unit picks a
 * slower path, which yields a piece per character or asks ICU for word breaks. Those breaks share
 * one iterator per thread, whose text is set anew for each run, while stemming makes its own.
 */
#include "text/word_separation.h"

#include <libstemmer.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <atomic>
#include <memory>

#include "platform/assertions.h"
#include "text/character_tables.h"
#include "text/fast_word_enumerator.h"
#include "text/surrogate_pairs.h"

namespace orvix::text {
namespace {

std::atomic<int64_t> gDefaultWordSeparationMode{0};

// The pointer borrows the string's buffer, so the string must outlive it and stay unmodified while
// it is used.
const char16_t* unitsOf(const QString& string) { return reinterpret_cast<const char16_t*>(string.utf16()); }
uint64_t lengthOf(const QString& string) { return static_cast<uint64_t>(string.size()); }

// Subtracting instead of adding keeps a huge location plus length from wrapping round. The
// location test has to come first, or the subtraction itself could wrap. With length 6, the range
// {3,5} fails because 5 > 6 - 3.
bool rangeInside(Range range, uint64_t length) {
  return range.length > 0 && range.location < length && range.length <= length - range.location;
}

QString substring(const QString& string, uint64_t location, uint64_t length) {
  return string.mid(static_cast<qsizetype>(location), static_cast<qsizetype>(length));
}

// p marks the start of text not yet reported and i the unit being tested. With comma and blank as
// separators, "a, b" gives (0,1,false), (1,2,true), (3,1,false) and returns 3. A piece at which
// the callee stops is left out of the count.
template <typename Callee>
uint64_t enumerateComponents(const QString& string, Range range, const uint8_t* separators, Callee callee) {
  ORVIX_ASSERT(separators != nullptr);
  if (!rangeInside(range, lengthOf(string))) return 0;
  const char16_t* c = unitsOf(string);
  const uint64_t end = range.location + range.length;
  uint64_t count = 0;
  uint64_t p = range.location;
  uint64_t i = range.location;
  // The separator test is bounded by the whole string and not by the range, so it may look at
  // units beyond the range's end.
  const uint64_t n = lengthOf(string);
  while (i < end) {
    if (!isSeparatorAt(separators, c, i, n)) {
      ++i;
      continue;
    }
    if (i > p) {
      if (callee(c, p, i - p, false)) return count;
      ++count;
    }
    uint64_t e = i;
    while (e < end && isSeparatorAt(separators, c, e, n)) ++e;
    if (e >= end) {
      // A trailing run of separators is not reported.
      p = end;
      break;
    }
    if (callee(c, i, e - i, true)) return count;
    ++count;
    p = i = e;
  }
  // After a trailing separator run p equals end, which keeps this from reporting the text before
  // that run a second time.
  if (p < end) {
    if (callee(c, p, end - p, false)) return count;
    ++count;
  }
  return count;
}

// Unlike enumerateComponents, this skips separator runs silently, wherever they stand. A word
// crossing a range end is reported as the part inside: "hello" with range {1,3} gives (1,3).
template <typename Callee>
uint64_t enumerateStringWords(const QString& string, Range range, Callee callee) {
  if (!rangeInside(range, lengthOf(string))) return 0;
  const uint8_t* separators = defaultWordSeparators();
  const char16_t* c = unitsOf(string);
  const uint64_t end = range.location + range.length;
  uint64_t count = 0;
  uint64_t i = range.location;
  const uint64_t n = lengthOf(string);
  while (i < end) {
    if (isSeparatorAt(separators, c, i, n)) {
      ++i;
      continue;
    }
    uint64_t e = i;
    while (e < end && !isSeparatorAt(separators, c, e, n)) ++e;
    if (callee(c, i, e - i)) return count;
    ++count;
    i = e;
  }
  return count;
}

// A word break iterator over the default locale, or null when ICU cannot
// make one.
std::unique_ptr<icu::BreakIterator> makeWordIterator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status)) return nullptr;
  return it;
}

// ICU's status ranges for letters, kana and ideographs follow one another, so one half-open test
// covers all three. Numbers, blanks and punctuation have lower values and fail it.
bool isLetterRule(int32_t rule) { return rule >= UBRK_WORD_LETTER && rule < UBRK_WORD_IDEO_LIMIT; }

// The word break iterator of this thread (default locale, the enumerator's),
// made on first use: a text of many short CJK words must not pay for one
// iterator per word.
icu::BreakIterator* threadWordIterator() {
  // Creation is tried once per thread, so a failure leaves null for the rest of the thread's life.
  // The iterator carries the text set last: a callback running inside a walk over it must not
  // start another such walk on the same thread.
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = makeWordIterator();
  return iterator.get();
}

}  // namespace

// Finds each maximal run of CJK units and lets ICU see that run alone, so the text around it
// cannot influence the breaks. Positions from ICU count from the start of the run and are moved by
// i before they are reported.
bool forEachAsianWordBreak(const char16_t* c, uint64_t length, const std::function<void(uint64_t)>& split) {
  icu::BreakIterator* it = nullptr;
  uint64_t i = 0;
  while (i < length) {
    if (!isCJKRunUnit(c[i])) {
      ++i;
      continue;
    }
    uint64_t runEnd = i;
    // A character beyond the BMP is two units, its first the CJK one.
    while (runEnd < length && isCJKRunUnit(c[runEnd]))
      runEnd += U16_IS_LEAD(c[runEnd]) && runEnd + 1 < length && U16_IS_TRAIL(c[runEnd + 1]) ? 2 : 1;
    // The iterator is fetched at the first CJK run, so text without one returns true and never
    // touches ICU. A false result therefore means that split has not been called at all.
    if (!it && !(it = threadWordIterator())) return false;
    // ICU break positions are 32-bit, so a longer run is passed over undivided.
    if (runEnd - i <= uint64_t(INT32_MAX)) {
      UErrorCode status = U_ZERO_ERROR;
      UText text = UTEXT_INITIALIZER;
      utext_openUChars(&text, reinterpret_cast<const UChar*>(c + i), int64_t(runEnd - i), &status);
      // The iterator refers to the units without copying them, and still does so after this
      // function returns. It must be given new text before its next use, as happens here for every
      // run.
      if (U_SUCCESS(status)) it->setText(&text, status);
      if (U_SUCCESS(status)) {
        // A blank goes between two letter tokens when the first ends in a
        // CJK unit or the second begins with one; a token with digits or
        // other non-letters stays joined to its neighbours, and the first
        // token of a run to the text before it.
        bool previousHasNonLetters = true;
        bool previousEndsCJK = false;
        for (int32_t p = it->first(), q = it->next(); q != icu::BreakIterator::DONE; p = q, q = it->next()) {
          // The rule status describes the token that ends at q, the boundary just reached, so it
          // has to be read before the iterator moves again.
          const bool hasNonLetters = !isLetterRule(it->getRuleStatus());
          const char16_t* token = c + i + p;
          // If a run starts at unit 3 and ICU cuts it into two letter tokens of 2 units each, p is
          // 2 at the second token and split receives 5.
          if (!hasNonLetters && !previousHasNonLetters && (previousEndsCJK || isCJKRunUnit(token[0]))) split(i + p);
          previousHasNonLetters = hasNonLetters;
          previousEndsCJK = endsWithCJKRunUnit(token, uint64_t(q - p));
        }
      }
      utext_close(&text);
    }
    i = runEnd;
  }
  return true;
}

namespace {

// A letter the index holds as a piece of its own: Han, Hiragana, Katakana
// (with the prolonged sound mark) or Hangul.
bool isAsianPieceCharacter(UChar32 c) {
  // Hangul Jamo begin at U+1100, so Latin, Greek and Cyrillic text leaves here without a property
  // lookup.
  if (c < 0x1100) return false;
  // The common blocks without a property lookup: the unified ideographs,
  // Hiragana, Katakana with the prolonged sound mark, Hangul syllables.
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) ||
      (c >= 0x30FC && c <= 0x30FE) || (c >= 0xAC00 && c <= 0xD7A3))
    return true;
  // Punctuation such as the ideographic comma U+3001 is shared by these scripts but is not
  // alphabetic. It has to be turned away here, as the script test below would accept it.
  if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return false;
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode scripts[4];
  // Script extensions are asked for instead of the single script because a shared letter, such as
  // the halfwidth prolonged sound mark U+FF70, has the script Common. More than four extensions
  // set a failure status, and the character then counts as not Asian.
  const int32_t n = uscript_getScriptExtensions(c, scripts, 4, &status);
  for (int32_t i = 0; U_SUCCESS(status) && i < n; ++i)
    if (scripts[i] == USCRIPT_HAN || scripts[i] == USCRIPT_HIRAGANA || scripts[i] == USCRIPT_KATAKANA ||
        scripts[i] == USCRIPT_HANGUL)
      return true;
  return false;
}

// Snowball stemmer for the default locale's language, English otherwise.
struct Stemmer {
  // Owned by this object and freed in its destructor, so hand the struct on by reference and do
  // not copy it.
  sb_stemmer* stemmer = nullptr;
  Stemmer() {
    const char* language = icu::Locale::getDefault().getLanguage();
    // Snowball returns null for a language it does not know, which leads to the English stemmer
    // below. If that fails too, stem() gives every word back unchanged.
    if (language && *language) stemmer = sb_stemmer_new(language, "UTF_8");
    if (!stemmer) stemmer = sb_stemmer_new("english", "UTF_8");
  }
  ~Stemmer() {
    if (stemmer) sb_stemmer_delete(stemmer);
  }
  // The stem of word, or word itself.
  QString stem(const QString& word) const {
    if (!stemmer) return word;
    // Snowball's algorithms expect lower-case input, so the case is folded first and restored
    // afterwards where that is possible.
    const QString lower = word.toLower();
    const QByteArray utf8 = lower.toUtf8();
    const sb_symbol* s = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(utf8.constData()),
                                         static_cast<int>(utf8.size()));
    if (!s) return word;
    // The result lies in a buffer of the stemmer that its next call overwrites, so it is copied at
    // once. For the same reason one stemmer must not be used by two threads at a time.
    const QString stemmed = QString::fromUtf8(reinterpret_cast<const char*>(s), sb_stemmer_length(stemmer));
    if (stemmed == lower) return word;
    // Keep the word's own letters where the stem is a prefix of it.
    if (lower.size() == word.size() && lower.startsWith(stemmed)) return word.left(stemmed.size());
    return stemmed;
  }
};

// Quotation marks and sentence punctuation are trimmed from any link. The closing brackets, "*"
// and "|" are trimmed only when the link was found from an at sign, since they may belong to a web
// address.
bool isLinkEndTrim(char16_t c, bool at) {
  switch (c) {
    case u'!': case u'\'': case u',': case u'.': case u':': case u';': case u'?': case u'"':
    case 0x201C: case 0x201D: case 0x201E: case 0x201F:
      return true;
    case u')': case u'*': case u']': case u'|':
      return at;
    default:
      return false;
  }
}

bool isLineEnd(char16_t c) {
  switch (c) {
    case 0x000D: case 0x000A: case 0x000C: case 0x0003: case 0x2028: case 0x2029: case 0xFFFC: case 0xFEFF:
      return true;
    default:
      return false;
  }
}

}  // namespace

// With ranges null the same pass only counts, so a caller can size the array with a first call
// using the same settings. A word's minimum length is tested in reportWord, once its end is known.
uint64_t wordsOfCharacters(const char16_t* characters, uint64_t length, const WordSplitting& splitting,
                           Range* ranges) {
  const uint8_t* separators = splitting.separators;
  const bool withSeparators = splitting.withSeparators, wildcard = splitting.wildcard;
  const bool splitAsian = splitting.splitAsianWords;
  const uint64_t minLen = splitting.minLen;
  if (!characters || length == 0) return 0;
  if (!separators) separators = defaultWordSeparators();
  const uint64_t m = minLen ? minLen : 1;
  uint64_t count = 0;
  auto report = [&](uint64_t location, uint64_t len) {
    if (ranges) ranges[count] = makeRange(location, len);
    ++count;
  };
  // A word holding Asian text is reported as its Asian pieces, each kept
  // by the minimum length on its own. With separator runs the pieces must
  // tile the text (summaries and names are read back from them): the word
  // is then divided at ICU's word breaks instead.
  auto reportWord = [&](uint64_t location, uint64_t len, bool asian) {
    if (asian && !withSeparators) {
      forEachAsianPiece(characters + location, len, [&](uint64_t p, uint64_t n) {
        if (n >= m) report(location + p, n);
      });
      return;
    }
    if (asian) {
      uint64_t start = location;
      forEachAsianWordBreak(characters + location, len, [&](uint64_t p) {
        if (location + p - start >= m) report(start, location + p - start);
        start = location + p;
      });
      // What follows the last break is still unreported and goes to the plain report below. len
      // has to shrink before location moves. With location 4, len 5 and a break at 2, {4,2} is
      // reported first, then len becomes 3 and location 6.
      len -= start - location;
      location = start;
    }
    if (len >= m) report(location, len);
  };
  // n is the start of the word being collected, and asian tells whether a possible Asian unit was
  // met since the last separator.
  uint64_t n = 0;
  bool asian = false;
  for (uint64_t i = 0; i < length; ++i) {
    const char16_t c = characters[i];
    if (isSeparatorAt(separators, characters, i, length)) {
      if (i > n) reportWord(n, i - n, asian);
      asian = false;
      if (!withSeparators) {
        n = i + 1;
        continue;
      }
      uint64_t e = i + 1;
      while (e < length && isSeparatorAt(separators, characters, e, length)) ++e;
      // Separator runs are reported whatever the minimum length. A run of two units has the length
      // 0x80000002, so readers must mask the flag off, and the two parts stay distinct while a
      // length is below 0x80000000.
      report(i, (e - i) | SeparatorRangeFlag);
      n = e;
      i = e - 1;
    } else if (wildcard && c == u'[' && i + 1 < length) {
      // The units up to the next "]" are not tested; the "]" itself is.
      uint64_t j = i + 1;
      while (j < length && characters[j] != u']') ++j;
      // The loop's own increment then lands on the "]", or on length when there is none. Units
      // skipped this way do not mark the word as Asian.
      i = j - 1;
    } else if (splitAsian && mayBeAsianPieceUnit(c)) {
      // The loose test only chooses the path. If forEachAsianPiece then finds no Asian character,
      // it returns the word as a single piece, and the result is the same as for a plain word.
      asian = true;
    }
  }
  if (n < length) reportWord(n, length - n, asian);
  return count;
}

// start stays at the component's first unit while i passes its text and then the separators after
// it, so the ranges tile the text. With blanks as separators, " a  b" gives {0,1}, {1,3}, {4,1}.
uint64_t componentsOfCharacters(const char16_t* characters, uint64_t length, const uint8_t* separators,
                                Range* ranges) {
  ORVIX_ASSERT(separators != nullptr);
  if (!characters || length == 0) return 0;
  uint64_t count = 0;
  uint64_t start = 0;
  uint64_t i = 0;
  while (i < length) {
    if (!isSeparatorAt(separators, characters, i, length)) {
      ++i;
      continue;
    }
    while (i < length && isSeparatorAt(separators, characters, i, length)) ++i;
    if (ranges) ranges[count] = makeRange(start, i - start);
    ++count;
    start = i;
  }
  if (start < length) {
    if (ranges) ranges[count] = makeRange(start, length - start);
    ++count;
  }
  return count;
}

uint64_t enumerateComponentsInRange(const QString& string, Range range, const ComponentBlock& block,
                                    const uint8_t* separators) {
  // Calling an empty std::function throws, so a missing block is answered before the walk starts.
  if (!block) return 0;
  return enumerateComponents(string, range, separators,
                             [&](const char16_t* c, uint64_t location, uint64_t length, bool run) {
                               return block(string, c, location, length, run);
                             });
}

uint64_t enumerateComponentsInRange(const QString& string, Range range, ComponentHandler handler,
                                    void* context, const uint8_t* separators) {
  if (!handler) return 0;
  return enumerateComponents(string, range, separators,
                             [&](const char16_t* c, uint64_t location, uint64_t length, bool run) {
                               return handler(string, c, location, length, run, context);
                             });
}

uint64_t enumerateComponentsUsingBlock(const QString& string, const ComponentBlock& block,
                                       const uint8_t* separators) {
  return enumerateComponentsInRange(string, makeRange(0, lengthOf(string)), block, separators);
}

uint64_t enumerateComponentsUsingHandler(const QString& string, ComponentHandler handler, void* context,
                                         const uint8_t* separators) {
  return enumerateComponentsInRange(string, makeRange(0, lengthOf(string)), handler, context, separators);
}

std::optional<QStringList> componentsUsingSeparators(const QString& string, const uint8_t* separators,
                                                     uint64_t minLen) {
  if (string.isEmpty()) return std::nullopt;
  QStringList parts;
  enumerateComponents(string, makeRange(0, lengthOf(string)), separators,
                      [&](const char16_t*, uint64_t location, uint64_t length, bool run) {
                        // Returning false keeps the walk going to the end. Text made only of
                        // separators thus gives an empty list, while the empty string has already
                        // returned nullopt.
                        if (!run && length >= minLen) parts.append(substring(string, location, length));
                        return false;
                      });
  return parts;
}

std::optional<QStringList> componentsUsingWhiteSeparation(const QString& string) {
  return componentsUsingSeparators(string, whiteCharacterSetRep(), 1);
}

std::optional<QStringList> componentsUsingLineSeparation(const QString& string, uint64_t minLen) {
  return componentsUsingSeparators(string, defaultLineSeparators(), minLen);
}

// Works on parts already cut at white space, so the quotation marks stay in the elements and wider
// gaps inside quotes shrink to one blank: a "b  c" d becomes the three elements a, "b c" and d.
std::optional<QStringList> componentsUsingWhiteSeparationHonoringQuotedText(const QString& string) {
  std::optional<QStringList> parts = componentsUsingWhiteSeparation(string);
  if (!parts) return parts;
  QStringList result;
  QStringList group;
  for (qsizetype i = 0; i < parts->size(); ++i) {
    const QString& part = parts->at(i);
    if (group.isEmpty() && !part.startsWith(u'"')) {
      result.append(part);
      continue;
    }
    group.append(part);
    // The test also covers the part that opened the group, so a quoted single word closes at once.
    // The last part closes the group even without a mark, which keeps unfinished quotes from being
    // lost.
    if (part.endsWith(u'"') || i + 1 == parts->size()) {
      result.append(group.join(u' '));
      group.clear();
    }
  }
  return result;
}

QStringList componentsUsingCharacters(const QString& string) {
  QStringList result;
  result.reserve(string.size());
  // The walk goes by UTF-16 unit, so a character beyond the BMP becomes two elements, each half of
  // a surrogate pair.
  for (QChar c : string) result.append(QString(c));
  return result;
}

// Counts with the buffer splitter, where leading white space forms a component of its own: " a"
// counts 2, although componentsUsingWhiteSeparation() lists one part. Do not take this number for
// the size of that list.
uint64_t numberOfComponentsUsingWhiteSeparation(const QString& string) {
  return componentsOfCharacters(unitsOf(string), lengthOf(string), whiteCharacterSetRep(), nullptr);
}

uint64_t numberOfComponentsUsingLineSeparation(const QString& string) {
  return componentsOfCharacters(unitsOf(string), lengthOf(string), defaultLineSeparators(), nullptr);
}

std::optional<QStringList> wordsUsingDefaultSeparation(const QString& string, uint64_t minLen) {
  auto e = FastWordEnumerator::enumeratorWithString(string);
  if (!e) return std::nullopt;
  QStringList words;
  e->addWordsTo(&words, minLen, nullptr);
  return words;
}

uint64_t numberOfWordsUsingDefaultSeparation(const QString& string, uint64_t minLen) {
  auto e = FastWordEnumerator::enumeratorWithString(string);
  return e ? e->numberOfWords(minLen) : 0;
}

Range getWordRangeAtIndex(const QString& string, uint64_t index) {
  if (string.isEmpty()) return RangeNotFound;
  // NotFound has to be replaced before the bounds test, which would reject it. The empty string is
  // already gone by then, so the subtraction cannot wrap.
  if (index == NotFound) index = lengthOf(string) - 1;
  if (index >= lengthOf(string)) return RangeNotFound;
  auto e = FastWordEnumerator::enumeratorWithString(string);
  return e ? e->rangeOfWordAtIndex(index) : RangeNotFound;
}

QString firstWord(const QString& string) {
  const Range r = getWordRangeAtIndex(string, 0);
  return r.found() ? substring(string, r.location, r.length) : QStringLiteral("");
}

QString lastWord(const QString& string) {
  const Range r = getWordRangeAtIndex(string, NotFound);
  return r.found() ? substring(string, r.location, r.length) : QStringLiteral("");
}

uint64_t enumerateWordsInRange(const QString& string, Range range, const StringWordBlock& block) {
  if (!block) return 0;
  return enumerateStringWords(string, range, [&](const char16_t* c, uint64_t location, uint64_t length) {
    return block(string, c, location, length);
  });
}

uint64_t enumerateWordsInRange(const QString& string, Range range, StringWordHandler handler, void* context) {
  if (!handler) return 0;
  return enumerateStringWords(string, range, [&](const char16_t* c, uint64_t location, uint64_t length) {
    return handler(string, c, location, length, context);
  });
}

QString stringByStemmingWords(const QString& string) {
  if (string.size() < 2) return string;
  auto it = makeWordIterator();
  if (!it) return string;
  UErrorCode status = U_ZERO_ERROR;
  // Passing null makes ICU allocate the UText, so every return after this success has to close it.
  UText* text = utext_openUChars(nullptr, reinterpret_cast<const UChar*>(string.utf16()), string.size(), &status);
  if (U_FAILURE(status)) return string;
  it->setText(text, status);
  if (U_FAILURE(status)) {
    utext_close(text);
    return string;
  }
  const Stemmer stemmer;
  QString result;
  result.reserve(string.size());
  // End of the source text already written to result. Tokens that are not letters are skipped and
  // go out with the next gap: in "cats, dogs" the second word first appends units 4 and 5, the
  // comma and the blank, and then "dog".
  int32_t copied = 0;
  for (int32_t p = it->first(), q = it->next(); q != icu::BreakIterator::DONE; p = q, q = it->next()) {
    if (!isLetterRule(it->getRuleStatus())) continue;
    result.append(QStringView(string).mid(copied, p - copied));
    result.append(stemmer.stem(string.mid(p, q - p)));
    copied = q;
  }
  result.append(QStringView(string).mid(copied));
  utext_close(text);
  return result;
}

// The pieces cover the units without gaps or overlap: "nmh目录" gives (0,3), (3,1), (4,1). U16_NEXT
// steps over one or two units, so a surrogate pair is never divided.
void forEachAsianPiece(const char16_t* c, uint64_t length, const std::function<void(uint64_t, uint64_t)>& piece) {
  uint64_t i = 0;
  while (i < length) {
    uint64_t next = i;
    UChar32 ch;
    U16_NEXT(c, next, length, ch);
    if (isAsianPieceCharacter(ch)) {
      // Every character of an Asian run is a piece of its own.
      piece(i, next - i);
      i = next;
      continue;
    }
    // The text up to the next Asian character is one piece.
    uint64_t end = next;
    // end moves on only after the character there has proved not to be Asian, so the Asian
    // character that stops the loop is left for the next turn.
    while (end < length) {
      uint64_t after = end;
      U16_NEXT(c, after, length, ch);
      if (isAsianPieceCharacter(ch)) break;
      end = after;
    }
    piece(i, end - i);
    i = end;
  }
}

std::optional<QStringList> asianQueryPieces(const QString& word) {
  const char16_t* c = unitsOf(word);
  const uint64_t length = lengthOf(word);
  bool asian = false;
  for (uint64_t i = 0; i < length; ++i) {
    // A bracket may stand anywhere in the word, so the loop runs to the end even after an Asian
    // unit has been found.
    if (c[i] == u'[' || c[i] == u']') return std::nullopt;
    asian = asian || mayBeAsianPieceUnit(c[i]);
  }
  if (!asian) return std::nullopt;
  // A segment made only of wildcard characters beside Asian characters says
  // no more than that the text may go on there, which it may anyway: the
  // characters are found wherever they stand inside longer text.
  QStringList pieces;
  bool dropped = false;
  forEachAsianPiece(c, length, [&](uint64_t p, uint64_t n) {
    bool wildcardOnly = true;
    for (uint64_t k = p; k < p + n && wildcardOnly; ++k) wildcardOnly = c[k] == u'*' || c[k] == u'?';
    if (wildcardOnly) {
      dropped = true;
      return;
    }
    pieces << substring(word, p, n);
  });
  // One piece with nothing dropped is the word itself and needs no special lookup. After a drop, a
  // single piece differs from the word and is returned: 東* gives 東.
  if (pieces.isEmpty() || (pieces.size() == 1 && !dropped)) return std::nullopt;
  return pieces;
}

QString stringBySeparatingAsianWords(const QString& string) {
  const qsizetype length = string.size();
  if (length < 2) return string;
  const char16_t* c = unitsOf(string);
  QString out;
  uint64_t copied = 0;
  const bool divided = forEachAsianWordBreak(c, uint64_t(length), [&](uint64_t p) {
    // Breaks lie above 0, so copied is 0 only before the first one. There are fewer breaks than
    // units, hence twice the length holds the text and all its blanks without growing.
    if (copied == 0) out.reserve(length * 2);
    out.append(QStringView(c + copied, qsizetype(p - copied)));
    out.append(QChar(u' '));
    copied = p;
  });
  // Nothing divided (no CJK run, no break iterator): the text itself.
  if (!divided || copied == 0) return string;
  out.append(QStringView(c + copied, length - qsizetype(copied)));
  return out;
}

// Widens from the index in both directions and then trims punctuation at the end. An at sign adds
// more stopping units, so that only the address or mention around it is taken. In "<a@b>" index 2
// gives end 4 and start 1, the range {1,3}.
Range getLinkRangeAtIndex(const QString& string, uint64_t index) {
  const uint64_t length = lengthOf(string);
  if (index >= length) return RangeNotFound;
  const char16_t* c = unitsOf(string);
  const uint8_t* white = whiteCharacterSetRep();
  const bool at = c[index] == u'@';
  if (at && index == 0) return RangeNotFound;

  uint64_t end = index + 1;
  while (end < length && c[end] != u'>' && !characterIsMember(white, c[end]) && !(at && c[end] == u'@')) ++end;

  // Backward from the index (before it for an at sign) to the unit that
  // stops the walk; the link starts after it.
  auto stops = [&](uint64_t j) {
    const char16_t u = c[j];
    if (u == u'<' || characterIsMember(white, u)) return true;
    if (!at) return false;
    // A dot stops the walk when it opens the text or follows another dot: in "a..b@c" the link
    // starts at b.
    return u == u'(' || u == u'@' || u == u'[' || u == u'"' || u == u'\'' || u == u'|' ||
           (u >= 0x201C && u <= 0x201F) || (u == u'.' && (j == 0 || c[j - 1] == u'.'));
  };
  const uint64_t first = at ? index - 1 : index;
  uint64_t start = 0;
  // Counts down from first to 0 without the unsigned index passing below zero. If nothing stops
  // the walk, start keeps its 0 and the link begins with the text.
  for (uint64_t j = first + 1; j-- > 0;) {
    if (stops(j)) {
      start = j + 1;
      break;
    }
  }
  while (end > start && isLinkEndTrim(c[end - 1], at)) --end;
  // Trimming can use up everything, as with "..." at index 0.
  if (end <= start) return RangeNotFound;
  return makeRange(start, end - start);
}

// Looks for a word end from unit n up to 2n and cuts after the unit found there: "hello world"
// with n 3 gives "hello ...". If there is none, it goes back to the word before: "ab cdefghijk"
// with n 4 gives "ab...". The result can therefore be longer than n.
QString stringByEllipsizingAfterNCharacters(const QString& string, uint64_t n) {
  const uint64_t length = lengthOf(string);
  if (n == 0 || length <= n) return string;
  const uint8_t* alnum = alphaNumCharacterSetRep();
  const char16_t* c = unitsOf(string);
  const uint64_t limit = std::min(length, 2 * n);
  for (uint64_t j = n; j < limit; ++j) {
    if (!characterIsMember(alnum, c[j])) {
      // Never half of a surrogate pair.
      const uint64_t cut = U16_IS_LEAD(c[j]) && j + 1 < length && U16_IS_TRAIL(c[j + 1]) ? j + 2 : j + 1;
      return substring(string, 0, cut) + QStringLiteral("...");
    }
  }
  uint64_t i = n;  // one past the unit looked at
  while (i > 0 && characterIsMember(alnum, c[i - 1])) --i;
  // The text up to n is one unbroken word, so there is no place to cut and the text is returned
  // whole.
  if (i == 0) return string;
  while (i > 0 && !characterIsMember(alnum, c[i - 1])) --i;
  if (i == 0) return string;
  return substring(string, 0, i) + QStringLiteral("...");
}

QString stringByEllipsizingMenuItemTitle(const QString& string) {
  return stringByEllipsizingAfterNCharacters(string, 30);
}

QString stringByEllipsizingNLines(const QString& string, uint64_t lines, uint64_t n) {
  if (string.isEmpty() || lines == 0) return string;
  const char16_t* c = unitsOf(string);
  const uint64_t length = lengthOf(string);
  QStringList out;
  uint64_t start = 0;
  // The limit is compared with the lines kept, so empty lines do not use it up.
  while (start < length && static_cast<uint64_t>(out.size()) < lines) {
    uint64_t end = start;
    while (end < length && !isLineEnd(c[end])) ++end;
    if (end > start) out.append(stringByEllipsizingAfterNCharacters(substring(string, start, end - start), n));
    start = end;
    if (start < length) {
      if (c[start] == 0x000D && start + 1 < length && c[start + 1] == 0x000A) ++start;
      ++start;
    }
  }
  return out.join(u'\n');
}

void enumerateHashTagsUsingHandler(const QString& string, const HashTagBlock& block, bool nested) {
  if (!block || string.isEmpty()) return;
  const uint8_t* letters = alphaCharacterSetRep();
  const uint8_t* digits = digitCharacterSetRep();
  enumerateComponents(
      string, makeRange(0, lengthOf(string)), whiteCharacterSetRep(),
      [&](const char16_t* c, uint64_t location, uint64_t length, bool run) {
        // Returning false here passes over this component and lets the walk go on to the next.
        if (run || length < 2 || c[location] != u'#') return false;
        uint64_t tagLength = length;
        uint64_t letterCount = 0;
        uint64_t digitCount = 0;
        for (uint64_t k = 1; k < length; ++k) {
          const char16_t u = c[location + k];
          if (characterIsMember(digits, u)) {
            ++digitCount;
          } else if (characterIsMember(letters, u)) {
            ++letterCount;
          } else if (u == u'-' || u == u'_' || (nested && u == u'/')) {
          } else if (u == u';' || u == u',') {
            tagLength = k;  // the tag ends before the punctuation
            break;
          } else {
            // Any other unit rejects the whole component, so "#a.b" gives no tag, not even a
            // shorter one.
            return false;
          }
        }
        // "#12" fails and "#123" passes, while one letter is enough. Dashes and underscores are
        // allowed but not counted, so "#--" fails. A tag length of 1 comes from a component such
        // as "#,".
        if (tagLength < 2 || (letterCount == 0 && digitCount < 3)) return false;
        return block(string, c, location, tagLength);
      });
}

std::optional<QStringList> separatedHashTags(const QString& string, bool nested) {
  QStringList tags;
  enumerateHashTagsUsingHandler(
      string,
      [&](const QString& s, const char16_t*, uint64_t location, uint64_t length) {
        tags.append(substring(s, location + 1, length - 1));
        return false;
      },
      nested);
  if (tags.isEmpty()) return std::nullopt;
  return tags;
}

QString stringByPreparingHashTag(const QString& string) {
  if (string.isEmpty()) return QString();
  const uint8_t* alnum = alphaNumCharacterSetRep();
  QString out;
  // Remembers dropped units until the next letter or digit, so a run of them becomes one
  // underscore and a trailing run leaves nothing. A kept "-" or "_" clears it: "a -b" gives "a-b".
  bool gap = false;
  for (QChar ch : string) {
    const char16_t u = ch.unicode();
    if (characterIsMember(alnum, u)) {
      if (gap) out.append(QChar(u'_'));
      gap = false;
      out.append(ch);
    } else if (out.isEmpty()) {
      continue;
    } else if (u == u'_' || u == u'-') {
      out.append(ch);
      gap = false;
    } else {
      gap = true;
    }
  }
  if (out.isEmpty()) return QString();
  return out;
}

QString componentsJoinedAsHashTags(const QStringList& strings) {
  if (strings.isEmpty()) return QString();
  QString out;
  bool first = true;
  for (const QString& s : strings) {
    const QString tag = stringByPreparingHashTag(s);
    // An element without usable characters gives a null body and is skipped, so no lone "#" is
    // written. first changes only after a tag is out, which keeps a blank from leading the result.
    if (tag.isNull()) continue;
    if (!first) out.append(u' ');
    out.append(u'#');
    out.append(tag);
    first = false;
  }
  return out;
}

// Relaxed order is enough because no other data is published through this value; a reader gets
// some stored mode whole, with no ordering against other memory.
int64_t defaultWordSeparationMode() { return gDefaultWordSeparationMode.load(std::memory_order_relaxed); }
void setDefaultWordSeparationMode(int64_t mode) { gDefaultWordSeparationMode.store(mode, std::memory_order_relaxed); }

}  // namespace orvix::text
