// FastWordEnumerator: the word tokenizer shared by indexing, query parsing,
// highlighting and the document readers.
//
// It takes a text once and computes one flag byte per UTF-16 unit:
//   1  (WordSeparatorFlag)  the unit is a word separator
//   2  (WordBeginFlag)      a word begins at this unit
//   4  (WordEndFlag)        a word ends at this unit (inclusive)
// A one-unit word carries both 2 and 4; units inside a word carry nothing.
// Words are the maximal runs of units outside defaultWordSeparators(). With
// splitting of Asian words on, a run holding CJK units is further divided at
// the word boundaries of ICU's word break iterator (default locale).
//
// In case-insensitive mode the enumerator holds the text mapped through the
// upper table; in wildcard mode "*", "?", "[" and "]" and everything between
// "[" and "]" belong to words (defaultWildcardSeparators()).
//
//   auto e = FastWordEnumerator::enumeratorWithString(u"Hello, world!"_s);
//   e->numberOfWords();              // 2
//   e->rangeOfWordAtIndex(8);        // {7, 5}
//   e->enumerateWordsInRange({0, e->length()},
//       [](FastWordEnumerator&, uint64_t loc, uint64_t len) { ...; return false; });
//
// Creation answers null for an empty text or missing characters. Queries
// outside the text answer NotFound, false or 0 and never read past the flags.
//
// Thread-safety: one enumerator is used by one thread at a time. The class
// settings (splitAsianWords, the locale) are process-wide and read-only once
// start-up has set them.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/types.h"

namespace orvix::text {

class FastWordEnumerator {
 public:
  enum : uint8_t { WordSeparatorFlag = 1, WordBeginFlag = 2, WordEndFlag = 4 };

  // Block called per word: (enumerator, location, length) -> true to stop.
  using WordBlock = std::function<bool(FastWordEnumerator&, uint64_t location, uint64_t length)>;
  using WordHandler = bool (*)(FastWordEnumerator* enumerator, uint64_t location, uint64_t length,
                               void* context);

  // Creation. Each answers null for an empty text.
  static std::unique_ptr<FastWordEnumerator> enumeratorWithString(const QString& string);
  static std::unique_ptr<FastWordEnumerator> enumeratorWithString(const QString& string,
                                                                  bool caseInsensitive, bool wildcard);
  // Copies the units (mapped through the upper table when caseInsensitive).
  static std::unique_ptr<FastWordEnumerator> enumeratorWithCharacters(const char16_t* characters,
                                                                      uint64_t length,
                                                                      bool caseInsensitive);
  // Uses the caller's units without copying. With freeWhenDone the enumerator
  // owns them and releases them with free(): they must come from malloc().
  static std::unique_ptr<FastWordEnumerator> enumeratorWithCharactersNoCopy(char16_t* characters,
                                                                            uint64_t length,
                                                                            bool freeWhenDone);

  // An empty enumerator (no text); setCharacters() gives it one.
  FastWordEnumerator();
  ~FastWordEnumerator();
  FastWordEnumerator(const FastWordEnumerator&) = delete;
  FastWordEnumerator& operator=(const FastWordEnumerator&) = delete;

  // Does nothing when characters and length are the ones held; otherwise
  // invalidates and, for a non-empty buffer, takes it as
  // enumeratorWithCharactersNoCopy() does and computes the flags (normal mode).
  void setCharacters(char16_t* characters, uint64_t length, bool freeWhenDone);
  // Releases the text and the flags; length and word count become 0.
  void invalidate();

  // Accessors.
  const QString& string() const { return string_; }
  const char16_t* characters() const { return characters_; }
  uint64_t length() const { return length_; }
  uint64_t numberOfWords() const { return numWords_; }
  const uint8_t* flags() const { return index_; }
  bool isWildcard() const { return wildcard_; }

  // Class settings. splitAsianWords() answers the process-wide switch,
  // except on a thread inside a QuerySplitting scope, where it is off.
  static QString locale();
  static bool splitAsianWords();
  static void setSplitAsianWords(bool split);

  // While one lives, this thread splits no Asian words (the query parser
  // separates a query's words so: its text was already divided where the
  // index divides it). Scopes nest; other threads are not affected.
  class QuerySplitting {
   public:
    QuerySplitting();
    ~QuerySplitting();
    QuerySplitting(const QuerySplitting&) = delete;
    QuerySplitting& operator=(const QuerySplitting&) = delete;
  };

  // Queries.
  uint8_t typeAtIndex(uint64_t index) const { return index < length_ ? index_[index] : 0; }
  bool isWordSeparatorAtIndex(uint64_t index) const { return typeAtIndex(index) & WordSeparatorFlag; }
  bool isWordBeginningAtIndex(uint64_t index) const { return typeAtIndex(index) & WordBeginFlag; }
  bool isWordEndAtIndex(uint64_t index) const { return typeAtIndex(index) & WordEndFlag; }
  bool isWordAnchoredAtIndex(uint64_t index) const {
    return typeAtIndex(index) & (WordBeginFlag | WordEndFlag);
  }
  // Bit 2 of unit index - 1, for 0 < index <= length.
  bool isWordEndBeforeIndex(uint64_t index) const {
    return index > 0 && index <= length_ && (index_[index - 1] & WordEndFlag);
  }
  bool containsSeparatorInRange(Range range) const;

  uint64_t locationOfNextWordFromIndex(uint64_t index, uint64_t end) const;
  uint64_t locationOfPreviousWordFromIndex(uint64_t index, uint64_t start) const;
  Range rangeOfWordAtIndex(uint64_t index) const;
  Range rangeOfNextWordFromIndex(uint64_t index, uint64_t end) const;
  Range rangeOfPreviousWordFromIndex(uint64_t index, uint64_t start) const;
  Range enumerateNextWordAtIndex(uint64_t index) const { return rangeOfNextWordFromIndex(index, length_); }
  // With minLength below 2 the word count, else the number of words at least
  // that many units long.
  uint64_t numberOfWords(uint64_t minLength) const;

  // Units of the range (upper-cased in case-insensitive mode); a null string
  // for a zero length or a range past the end.
  QString substringWithRange(Range range) const;
  QString lowercaseSubstringWithRange(Range range) const;
  QString uppercaseSubstringWithRange(Range range) const;

  // Reports each word of the range (a word cut by the range is reported cut)
  // until the callee answers true. Returns the number of calls that did not
  // stop.
  uint64_t enumerateWordsInRange(Range range, const WordBlock& block);
  uint64_t enumerateWordsInRange(Range range, WordHandler handler, void* context);

  // Appends the words of at least minLength units to words (when given) and
  // stores in *hyphenated whether all words are joined by single "-" (as in
  // "e-mail") or are single letters joined by single "." (as in "U.S.A").
  void addWordsTo(QStringList* words, uint64_t minLength, bool* hyphenated) const;
  // The text with one blank inserted between two words that touch (as after
  // Asian splitting).
  QString stringBySeparatingWords() const;
  // First occurrence of needle in range; option bit 0 makes the search
  // case-insensitive. With anchored, only an occurrence that starts at 0 or
  // after a separator and ends at the range end or before a separator counts.
  Range rangeOfString(const QString& needle, uint64_t options, Range range, bool anchored) const;

 private:
  bool initWithString(const QString& string, bool caseInsensitive, bool wildcard);
  bool initWithCharacters(const char16_t* characters, uint64_t length, bool caseInsensitive);
  void initWithCharactersNoCopy(char16_t* characters, uint64_t length, bool freeWhenDone);
  void initIndex(bool wildcard);
  void initWordInRange(uint64_t start, uint64_t length, bool asian);
  template <typename Callee>
  uint64_t enumerateWords(Range range, Callee callee);

  uint8_t* index_ = nullptr;
  char16_t* characters_ = nullptr;
  uint64_t length_ = 0;
  QString string_;
  uint64_t numWords_ = 0;
  bool freeCharacters_ = false;
  bool wildcard_ = false;
  struct Tokenizer;
  std::unique_ptr<Tokenizer> tokenizer_;  // only while the flags are computed
};

// A CJK unit: U+4E00..U+9FFF, U+3000..U+30FF or U+3400..U+4DBF.
inline bool isCJKUnit(char16_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF);
}

}  // namespace orvix::text
