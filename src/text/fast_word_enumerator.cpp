/*
 * Marks the word boundaries of a text once, as one flag byte per UTF-16 unit, and answers later
 * questions about words from those flags. Creation takes or copies the units, allocates the flags
 * and runs one pass that finds the runs between separators and, where wanted, lets ICU divide runs
 * with CJK units. characters_, index_ and length_ belong together and are replaced as a set
 * through invalidate(). The splitting switch is read during the pass, so changing it later leaves
 * existing enumerators as they are.
 */
#include "text/fast_word_enumerator.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "text/buffer_compare.h"
#include "text/character_tables.h"
#include "text/surrogate_pairs.h"

namespace orvix::text {
namespace {

std::atomic<bool> gSplitAsianWords{false};
// A depth and not a flag, so that the end of an inner scope leaves an outer one in force. Being
// per thread, a scope must end on the thread that began it.
thread_local int tQuerySplittingDepth = 0;

// The locale of the word break iterator: the user's locale when the class is
// first used, kept for the process.
const icu::Locale& classLocale() {
  static const icu::Locale locale = icu::Locale::getDefault();
  return locale;
}

// End of a range cut at limit, without overflow.
uint64_t cutEnd(Range range, uint64_t limit) {
  // Compares with what is left up to limit instead of adding first: {5, UINT64_MAX} with limit 12
  // gives 12, where the sum would wrap to 4.
  if (range.location >= limit) return limit;
  return range.length > limit - range.location ? limit : range.location + range.length;
}

}  // namespace

// ICU's word break iterator over one word at a time; made on the first word
// that needs Asian splitting and dropped when the flags are done.
struct FastWordEnumerator::Tokenizer {
  std::unique_ptr<icu::BreakIterator> iterator;
  UText* text = nullptr;
  ~Tokenizer() {
    if (text) utext_close(text);
  }
};

FastWordEnumerator::FastWordEnumerator() = default;
FastWordEnumerator::~FastWordEnumerator() { invalidate(); }

std::unique_ptr<FastWordEnumerator> FastWordEnumerator::enumeratorWithString(const QString& string) {
  return enumeratorWithString(string, false, false);
}

std::unique_ptr<FastWordEnumerator> FastWordEnumerator::enumeratorWithString(const QString& string,
                                                                             bool caseInsensitive,
                                                                             bool wildcard) {
  auto e = std::make_unique<FastWordEnumerator>();
  if (!e->initWithString(string, caseInsensitive, wildcard)) return nullptr;
  return e;
}

std::unique_ptr<FastWordEnumerator> FastWordEnumerator::enumeratorWithCharacters(
    const char16_t* characters, uint64_t length, bool caseInsensitive) {
  auto e = std::make_unique<FastWordEnumerator>();
  if (!e->initWithCharacters(characters, length, caseInsensitive)) return nullptr;
  return e;
}

std::unique_ptr<FastWordEnumerator> FastWordEnumerator::enumeratorWithCharactersNoCopy(
    char16_t* characters, uint64_t length, bool freeWhenDone) {
  if (!characters || length == 0) {
    // Ownership passes even when creation is refused: with freeWhenDone the buffer is released
    // here, or by invalidate() after a failed flag allocation, so the caller must not free it on a
    // null answer.
    if (characters && freeWhenDone) std::free(characters);
    return nullptr;
  }
  auto e = std::make_unique<FastWordEnumerator>();
  e->initWithCharactersNoCopy(characters, length, freeWhenDone);
  if (!e->index_) return nullptr;
  e->initIndex(false);
  return e;
}

bool FastWordEnumerator::initWithString(const QString& string, bool caseInsensitive, bool wildcard) {
  const uint64_t length = static_cast<uint64_t>(string.size());
  if (length == 0) return false;
  index_ = static_cast<uint8_t*>(std::malloc(length));
  if (!index_) return false;
  // Kept as given even in case-insensitive mode: string() then answers the original text, while
  // characters() holds the mapped units. The mapping is unit for unit, so positions agree in both.
  string_ = string;
  if (!caseInsensitive) {
    // The string's own storage; string_ keeps it alive and is never changed.
    characters_ = const_cast<char16_t*>(reinterpret_cast<const char16_t*>(string_.utf16()));
  } else {
    characters_ = static_cast<char16_t*>(std::malloc(length * sizeof(char16_t)));
    if (!characters_) {
      invalidate();
      return false;
    }
    freeCharacters_ = true;
    ConversionTable upper = initUpperCharsTable();
    const char16_t* source = reinterpret_cast<const char16_t*>(string.utf16());
    for (uint64_t i = 0; i < length; ++i) characters_[i] = upper[source[i]];
  }
  length_ = length;
  initIndex(wildcard);
  return true;
}

bool FastWordEnumerator::initWithCharacters(const char16_t* characters, uint64_t length,
                                            bool caseInsensitive) {
  if (!characters || length == 0) return false;
  char16_t* copy = static_cast<char16_t*>(std::malloc(length * sizeof(char16_t)));
  if (!copy) return false;
  if (caseInsensitive) {
    ConversionTable upper = initUpperCharsTable();
    for (uint64_t i = 0; i < length; ++i) copy[i] = upper[characters[i]];
  } else {
    std::memcpy(copy, characters, length * sizeof(char16_t));
  }
  initWithCharactersNoCopy(copy, length, true);
  if (!index_) return false;
  initIndex(false);
  return true;
}

void FastWordEnumerator::initWithCharactersNoCopy(char16_t* characters, uint64_t length, bool freeWhenDone) {
  characters_ = characters;
  freeCharacters_ = freeWhenDone;
  length_ = length;
  index_ = static_cast<uint8_t*>(std::malloc(length));
  if (!index_) invalidate();
}

void FastWordEnumerator::setCharacters(char16_t* characters, uint64_t length, bool freeWhenDone) {
  // Only address and length are compared, so units changed in place under the same pointer keep
  // their old flags; call invalidate() first to have them computed again.
  if (characters == characters_ && length == length_) return;
  // The same buffer handed in again with another length: it must not be
  // freed by the invalidation; ownership follows the new flag.
  if (characters == characters_) freeCharacters_ = false;
  invalidate();
  // An empty buffer is not taken over: it stays the caller's even with freeWhenDone, unlike in
  // enumeratorWithCharactersNoCopy().
  if (!characters || length == 0) return;
  initWithCharactersNoCopy(characters, length, freeWhenDone);
  if (index_) initIndex(false);
}

// Can be called repeatedly, as pointers and ownership flag are cleared after the release. When the
// units lie in string_, freeCharacters_ is false and clearing string_ is what gives them up.
void FastWordEnumerator::invalidate() {
  tokenizer_.reset();
  string_ = QString();
  if (freeCharacters_ && characters_) std::free(characters_);
  characters_ = nullptr;
  freeCharacters_ = false;
  std::free(index_);
  index_ = nullptr;
  numWords_ = 0;
  length_ = 0;
}

QString FastWordEnumerator::locale() { return QString::fromUtf8(classLocale().getName()); }
bool FastWordEnumerator::splitAsianWords() {
  return tQuerySplittingDepth == 0 && gSplitAsianWords.load(std::memory_order_relaxed);
}
FastWordEnumerator::QuerySplitting::QuerySplitting() { ++tQuerySplittingDepth; }
FastWordEnumerator::QuerySplitting::~QuerySplitting() { --tQuerySplittingDepth; }
void FastWordEnumerator::setSplitAsianWords(bool split) {
  gSplitAsianWords.store(split, std::memory_order_relaxed);
}

void FastWordEnumerator::initIndex(bool wildcard) {
  const uint8_t* separators = wildcard ? defaultWildcardSeparators() : defaultWordSeparators();
  std::memset(index_, 0, length_);
  numWords_ = 0;
  wildcard_ = wildcard;
  const bool split = splitAsianWords();

  // n is the start of the current run, and a separator at i closes the run from n to i - 1 if it
  // has any units. In "Hello, world!" the comma closes {0, 5}, the blank closes nothing because n
  // is already 6, and the "!" closes {7, 5}.
  uint64_t n = 0;
  bool asian = false;
  for (uint64_t i = 0; i < length_; ++i) {
    const char16_t c = characters_[i];
    if (isSeparatorAt(separators, characters_, i, length_)) {
      index_[i] = WordSeparatorFlag;
      if (n < i) initWordInRange(n, i - n, asian);
      asian = false;
      n = i + 1;
    } else if (wildcard && c == u'[' && i + 1 < length_) {
      // Everything up to the next "]" belongs to the word; the "]" itself is
      // then an ordinary unit.
      uint64_t j = i + 1;
      while (j < length_ && characters_[j] != u']') ++j;
      // The loop's ++i then lands on the "]", or on length_ when none follows, in which case the
      // word reaches to the end of the text.
      i = j - 1;
    } else if (isCJKRunUnit(c)) {
      asian = split;
    }
  }
  if (n < length_) initWordInRange(n, length_ - n, asian);
  tokenizer_.reset();
}

// Needs a length of at least 1. The whole run is first flagged as one word, so an early return
// below leaves it as a complete, unsplit word. The flags are added with |=, which gives a one-unit
// word the value 6.
void FastWordEnumerator::initWordInRange(uint64_t start, uint64_t length, bool asian) {
  index_[start] |= WordBeginFlag;
  index_[start + length - 1] |= WordEndFlag;
  ++numWords_;
  // ICU's break positions are int32_t, so a longer run stays whole.
  if (!asian || length > INT32_MAX) return;

  // fromRawData() copies nothing: string_ then shares the units of characters_, and a QString
  // copied from it must not outlive that buffer.
  if (string_.isNull()) {
    string_ = QString::fromRawData(reinterpret_cast<const QChar*>(characters_), static_cast<qsizetype>(length_));
  }
  UErrorCode status = U_ZERO_ERROR;
  if (!tokenizer_) {
    auto tokenizer = std::make_unique<Tokenizer>();
    tokenizer->iterator.reset(icu::BreakIterator::createWordInstance(classLocale(), status));
    if (U_FAILURE(status) || !tokenizer->iterator) return;  // the word stays unsplit
    tokenizer_ = std::move(tokenizer);
  }
  // The iterator sees only this word, so its positions count from start and not from the beginning
  // of the text.
  tokenizer_->text = utext_openUChars(tokenizer_->text, reinterpret_cast<const UChar*>(characters_ + start),
                                      static_cast<int64_t>(length), &status);
  if (U_FAILURE(status)) return;
  icu::BreakIterator& it = *tokenizer_->iterator;
  it.setText(tokenizer_->text, status);
  if (U_FAILURE(status)) return;

  // Starting with true keeps the first token from opening a new word, as the run's own begin flag
  // is already there.
  bool previousHasNonLetters = true;
  bool previousEndNotCJK = true;
  int32_t p = it.first();
  for (int32_t q = it.next(); q != icu::BreakIterator::DONE; p = q, q = it.next()) {
    const int32_t rule = it.getRuleStatus();
    // ICU's status ranges for letters, kana and ideographs lie between these bounds; numbers and
    // punctuation fall below them and count as non-letters.
    const bool hasNonLetters = !(rule >= UBRK_WORD_LETTER && rule < UBRK_WORD_IDEO_LIMIT);
    const uint64_t location = start + static_cast<uint64_t>(p);
    const uint64_t tokenLength = static_cast<uint64_t>(q - p);
    // Divides only between two letter tokens with a CJK unit on at least one side of the boundary.
    // If ICU cuts the run "中国abc" after "中国", the flags become 2, 4, 2, 0, 4 and numWords_ grows
    // by one. A boundary between two Latin tokens is ignored.
    if (!hasNonLetters && !previousHasNonLetters && (!previousEndNotCJK || isCJKRunUnit(characters_[location]))) {
      if (location > start) index_[location - 1] |= WordEndFlag;
      if (!(index_[location] & WordBeginFlag)) {
        index_[location] |= WordBeginFlag;
        ++numWords_;
      }
      index_[location + tokenLength - 1] |= WordEndFlag;
    }
    previousHasNonLetters = hasNonLetters;
    previousEndNotCJK = !endsWithCJKRunUnit(characters_, location + tokenLength);
  }
}

bool FastWordEnumerator::containsSeparatorInRange(Range range) const {
  const uint64_t end = cutEnd(range, length_);
  for (uint64_t i = range.location; i < end; ++i) {
    if (index_[i] & WordSeparatorFlag) return true;
  }
  return false;
}

uint64_t FastWordEnumerator::locationOfNextWordFromIndex(uint64_t index, uint64_t end) const {
  const uint64_t limit = std::min(end, length_);
  for (uint64_t i = index; i < limit; ++i) {
    if (index_[i] & WordBeginFlag) return i;
  }
  return NotFound;
}

uint64_t FastWordEnumerator::locationOfPreviousWordFromIndex(uint64_t index, uint64_t start) const {
  if (index >= length_ || index < start) return NotFound;
  // Decrementing inside the test lets the unsigned countdown include start, even when start is 0.
  for (uint64_t i = index + 1; i-- > start;) {
    if (index_[i] & WordBeginFlag) return i;
  }
  return NotFound;
}

Range FastWordEnumerator::rangeOfWordAtIndex(uint64_t index) const {
  if (index >= length_ || (index_[index] & WordSeparatorFlag)) return RangeNotFound;
  uint64_t begin = index;
  while (begin > 0 && !(index_[begin] & WordBeginFlag)) --begin;
  uint64_t end = index;
  while (end + 1 < length_ && !(index_[end] & WordEndFlag)) ++end;
  return makeRange(begin, end - begin + 1);
}

// end limits only where the word may begin; the word itself is reported whole, even past end.
Range FastWordEnumerator::rangeOfNextWordFromIndex(uint64_t index, uint64_t end) const {
  const uint64_t begin = locationOfNextWordFromIndex(index, end);
  if (begin == NotFound) return RangeNotFound;
  uint64_t last = begin;
  while (last + 1 < length_ && !(index_[last] & WordEndFlag)) ++last;
  return makeRange(begin, last - begin + 1);
}

// Looks for an end flag, so a word that contains index but ends after it is passed over. In
// "Hello, world!" index 8 with start 0 gives {0, 5}, while locationOfPreviousWordFromIndex() gives
// 7. start limits where the word ends, not where it begins.
Range FastWordEnumerator::rangeOfPreviousWordFromIndex(uint64_t index, uint64_t start) const {
  if (index >= length_ || index < start) return RangeNotFound;
  for (uint64_t i = index + 1; i-- > start;) {
    if (index_[i] & WordEndFlag) {
      uint64_t begin = i;
      while (begin > 0 && !(index_[begin] & WordBeginFlag)) --begin;
      return makeRange(begin, i - begin + 1);
    }
  }
  return RangeNotFound;
}

uint64_t FastWordEnumerator::numberOfWords(uint64_t minLength) const {
  if (minLength < 2) return numWords_;
  uint64_t count = 0;
  uint64_t begin = 0;
  for (uint64_t i = 0; i < length_; ++i) {
    if (index_[i] & WordBeginFlag) begin = i;
    if ((index_[i] & WordEndFlag) && i - begin + 1 >= minLength) ++count;
  }
  return count;
}

QString FastWordEnumerator::substringWithRange(Range range) const {
  // A range reaching past the end is refused, not cut as in enumerateWords(). Subtracting from
  // length_ avoids an overflowing location + length.
  if (range.length == 0 || range.location >= length_ || range.length > length_ - range.location) {
    return QString();
  }
  return QString(reinterpret_cast<const QChar*>(characters_ + range.location),
                 static_cast<qsizetype>(range.length));
}

QString FastWordEnumerator::lowercaseSubstringWithRange(Range range) const {
  QString s = substringWithRange(range);
  for (QChar& c : s) c = QChar(toLower(c.unicode()));
  return s;
}

QString FastWordEnumerator::uppercaseSubstringWithRange(Range range) const {
  QString s = substringWithRange(range);
  for (QChar& c : s) c = QChar(toUpper(c.unicode()));
  return s;
}

// f is where the next piece starts. A separator ends the piece before itself and an end flag ends
// it after itself, so a separator straight after a word finds nothing left to report. In "Hello,
// world!" the range {8, 2} meets no flag and is reported after the loop. index_ is read again
// after a call that answers false, so such a callee must not replace or invalidate the text.
template <typename Callee>
uint64_t FastWordEnumerator::enumerateWords(Range range, Callee callee) {
  if (length_ == 0 || range.location >= length_) return 0;
  const uint64_t end = cutEnd(range, length_);
  uint64_t count = 0;
  uint64_t f = range.location;
  for (uint64_t i = range.location; i < end; ++i) {
    const uint8_t flag = index_[i];
    if (!(flag & (WordSeparatorFlag | WordEndFlag))) continue;
    const uint64_t pieceEnd = (flag & WordSeparatorFlag) ? i : i + 1;
    if (pieceEnd > f) {
      if (callee(f, pieceEnd - f)) return count;
      ++count;
    }
    f = i + 1;
  }
  if (f < end) {
    if (callee(f, end - f)) return count;
    ++count;
  }
  return count;
}

uint64_t FastWordEnumerator::enumerateWordsInRange(Range range, const WordBlock& block) {
  if (!block) return 0;
  return enumerateWords(range, [&](uint64_t location, uint64_t length) { return block(*this, location, length); });
}

uint64_t FastWordEnumerator::enumerateWordsInRange(Range range, WordHandler handler, void* context) {
  if (!handler) return 0;
  return enumerateWords(range,
                        [&](uint64_t location, uint64_t length) { return handler(this, location, length, context); });
}

void FastWordEnumerator::addWordsTo(QStringList* words, uint64_t minLength, bool* hyphenated) const {
  if (!words) {
    if (hyphenated) *hyphenated = false;
    return;
  }
  // Both patterns start out possible when there are at least two words, and the gaps strike them
  // out. "U.S.A" loses hyphens at its first gap and keeps dots, since its words are single
  // letters; "e-mail" keeps hyphens. Words that touch after Asian splitting have a gap of 0, which
  // rules out both.
  bool hyphens = numWords_ >= 2;
  bool dots = hyphens;
  const uint8_t* letters = alphaCharacterSetRep();
  uint64_t previousEnd = 0;
  for (uint64_t begin = 0; begin < length_; ++begin) {
    if (!(index_[begin] & WordBeginFlag)) continue;
    uint64_t last = begin;
    while (last + 1 < length_ && !(index_[last] & WordEndFlag)) ++last;
    const uint64_t wordLength = last - begin + 1;
    if (begin != 0) {
      const bool single = begin - previousEnd == 1;
      if (single && characters_[previousEnd] == u'-') {
        dots = false;
      } else if (single && characters_[previousEnd] == u'.') {
        hyphens = false;
      } else {
        hyphens = dots = false;
      }
    }
    // A word too short for the list still counts for the hyphenated answer.
    if (wordLength >= minLength) words->append(substringWithRange(makeRange(begin, wordLength)));
    if (dots && !(wordLength == 1 && characterIsMember(letters, characters_[begin]))) dots = false;
    previousEnd = last + 1;
    begin = last;
  }
  if (hyphenated) *hyphenated = hyphens || dots;
}

QString FastWordEnumerator::stringBySeparatingWords() const {
  QString result;
  result.reserve(static_cast<qsizetype>(length_ + numWords_));
  bool haveWord = false;
  for (uint64_t i = 0; i < length_; ++i) {
    // Two words touch when a begin flag directly follows an end flag; words with a separator
    // between them get no extra blank.
    if ((index_[i] & WordBeginFlag) && haveWord && i > 0 && (index_[i - 1] & WordEndFlag)) {
      result.append(QChar(u' '));
    }
    if (index_[i] & WordBeginFlag) haveWord = true;
    result.append(QChar(characters_[i]));
  }
  return result;
}

Range FastWordEnumerator::rangeOfString(const QString& needle, uint64_t options, Range range,
                                        bool anchored) const {
  const uint64_t n = static_cast<uint64_t>(needle.size());
  if (n == 0 || range.length < n || range.location > length_ || range.length > length_ - range.location) {
    return RangeNotFound;
  }
  const char16_t* pattern = reinterpret_cast<const char16_t*>(needle.utf16());
  const bool caseInsensitive = options & 1;
  const uint64_t end = range.location + range.length;
  uint64_t position = range.location;
  while (end - position >= n) {
    const char16_t* hit =
        caseInsensitive ? fastCaseInsensitiveContainsUnichars(characters_ + position, end - position, pattern, n)
                        : fastContainsUnichars(characters_ + position, end - position, pattern, n);
    if (!hit) return RangeNotFound;
    const uint64_t location = static_cast<uint64_t>(hit - characters_);
    if (!anchored) return makeRange(location, n);
    const bool startsWord = location == 0 || (index_[location - 1] & WordSeparatorFlag);
    // The range end counts as a word end, but the range start does not count as a word start: the
    // unit before location is examined even when it lies outside the range. The flag at location +
    // n is read only when that position is below end, which keeps it inside the text.
    const bool endsWord = location + n == end || (index_[location + n] & WordSeparatorFlag);
    if (startsWord && endsWord) return makeRange(location, n);
    position = location + n;
  }
  return RangeNotFound;
}

}  // namespace orvix::text
