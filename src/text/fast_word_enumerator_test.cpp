/*
 * Checks how a text is cut into words, and how lookups, searches and enumeration treat the edges
 * of text and range. Cases build an enumerator from a string or from raw units, then ask it for
 * words through callbacks, by position or by search. Two helpers turn an enumeration into a list
 * that can be compared whole. Asian splitting is a static switch, so the tests that set it run in
 * a fixture that puts the old value back. The final test compares random texts with a simple
 * independent scan.
 */
#include "text/fast_word_enumerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "text/character_tables.h"

namespace orvix::text {
namespace {

QString s(const char16_t* text) { return QString::fromUtf16(text); }

std::vector<QString> wordsOf(FastWordEnumerator& e, Range range) {
  std::vector<QString> words;
  e.enumerateWordsInRange(range, [&](FastWordEnumerator& en, uint64_t location, uint64_t length) {
    words.push_back(en.substringWithRange(makeRange(location, length)));
    return false;
  });
  return words;
}

std::vector<QString> allWords(FastWordEnumerator& e) { return wordsOf(e, makeRange(0, e.length())); }

TEST(FastWordEnumeratorTest, FlagsMarkSeparatorsBeginsAndEnds) {
  auto e = FastWordEnumerator::enumeratorWithString(QStringLiteral("Hello, world!"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->numberOfWords(), 2u);
  // 1 marks a separator, 2 a word's first unit, 4 its last and 0 the units between: "Hello" takes
  // 2 0 0 0 4, then comma and blank give 1 1.
  const uint8_t expected[] = {2, 0, 0, 0, 4, 1, 1, 2, 0, 0, 0, 4, 1};
  ASSERT_EQ(e->length(), sizeof expected);
  for (uint64_t i = 0; i < e->length(); ++i) EXPECT_EQ(e->typeAtIndex(i), expected[i]) << "at " << i;
  EXPECT_EQ(e->typeAtIndex(13), 0);
  // A begin at the start index itself counts, so 0 finds "Hello"; from 1 the rest of that word is
  // passed over and the next begin, at 7, is taken.
  EXPECT_EQ(e->rangeOfNextWordFromIndex(0, 13), makeRange(0, 5));
  EXPECT_EQ(e->rangeOfNextWordFromIndex(1, 13), makeRange(7, 5));

  auto one = FastWordEnumerator::enumeratorWithString(QStringLiteral("x"));
  EXPECT_EQ(one->typeAtIndex(0), FastWordEnumerator::WordBeginFlag | FastWordEnumerator::WordEndFlag);
}

TEST(FastWordEnumeratorTest, EmptyTextGivesNoEnumerator) {
  EXPECT_FALSE(FastWordEnumerator::enumeratorWithString(QString()));
  EXPECT_FALSE(FastWordEnumerator::enumeratorWithString(QStringLiteral("")));
  EXPECT_FALSE(FastWordEnumerator::enumeratorWithCharacters(nullptr, 4, false));
  EXPECT_FALSE(FastWordEnumerator::enumeratorWithCharacters(u"abc", 0, false));
  EXPECT_FALSE(FastWordEnumerator::enumeratorWithCharactersNoCopy(nullptr, 0, false));
}

TEST(FastWordEnumeratorTest, WildcardModeKeepsPatternCharactersInWords) {
  struct {
    const char16_t* text;
    std::vector<QString> words;
  } cases[] = {
      {u"foo* b?r", {"foo*", "b?r"}},
      {u"[a-z]x", {"[a-z]x"}},          // "-" inside brackets is not a separator
      {u"[abc", {"[abc"}},              // no "]": the word runs to the end
      {u"ab[c d]e f", {"ab[c d]e", "f"}},
      {u"x[", {"x["}},                  // "[" as the last unit is an ordinary unit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(s(c.text).toStdString());
    // The third argument switches wildcard mode on. Without it, as in the plain case below, "*"
    // and "?" separate words.
    auto e = FastWordEnumerator::enumeratorWithString(s(c.text), false, true);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isWildcard());
    EXPECT_EQ(allWords(*e), c.words);
    EXPECT_EQ(e->numberOfWords(), c.words.size());
  }
  auto plain = FastWordEnumerator::enumeratorWithString(QStringLiteral("foo* b?r"));
  EXPECT_EQ(allWords(*plain), (std::vector<QString>{"foo", "b", "r"}));
}

TEST(FastWordEnumeratorTest, CaseInsensitiveModeHoldsUpperCasedText) {
  // Sharp s stays as it is instead of widening to "SS", so the upper-cased text keeps 6 units and
  // its ranges still fit the string passed in.
  auto e = FastWordEnumerator::enumeratorWithString(s(u"Stra\u00DFe"), true, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->substringWithRange(makeRange(0, 6)), s(u"STRA\u00DFE"));
  EXPECT_EQ(e->string(), s(u"Stra\u00DFe"));
  EXPECT_EQ(e->lowercaseSubstringWithRange(makeRange(0, 6)), s(u"stra\u00DFe"));

  auto c = FastWordEnumerator::enumeratorWithCharacters(u"abc def", 7, true);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->string().isNull());
  EXPECT_EQ(allWords(*c), (std::vector<QString>{"ABC", "DEF"}));
  EXPECT_EQ(c->uppercaseSubstringWithRange(makeRange(4, 3)), "DEF");
}

TEST(FastWordEnumeratorTest, PositionQueries) {
  auto e = FastWordEnumerator::enumeratorWithString(QStringLiteral("Hello, world!"));
  EXPECT_EQ(e->rangeOfWordAtIndex(5), RangeNotFound);  // the comma
  for (uint64_t i = 7; i < 12; ++i) EXPECT_EQ(e->rangeOfWordAtIndex(i), makeRange(7, 5));
  EXPECT_EQ(e->rangeOfWordAtIndex(13), RangeNotFound);

  EXPECT_EQ(e->locationOfNextWordFromIndex(1, 13), 7u);
  EXPECT_EQ(e->locationOfNextWordFromIndex(1, 7), NotFound);  // end is exclusive
  EXPECT_EQ(e->locationOfPreviousWordFromIndex(10, 0), 7u);
  // The lower bound is inclusive: with 0 the begin at 0 is found, with 1 it falls outside.
  EXPECT_EQ(e->locationOfPreviousWordFromIndex(6, 0), 0u);
  EXPECT_EQ(e->locationOfPreviousWordFromIndex(6, 1), NotFound);
  EXPECT_EQ(e->locationOfPreviousWordFromIndex(13, 0), NotFound);

  // A word that begins before end is returned whole.
  EXPECT_EQ(e->rangeOfNextWordFromIndex(6, 9), makeRange(7, 5));
  EXPECT_EQ(e->rangeOfNextWordFromIndex(12, 13), RangeNotFound);
  EXPECT_EQ(e->enumerateNextWordAtIndex(3), makeRange(7, 5));
  // The previous word's begin is searched below start.
  EXPECT_EQ(e->rangeOfPreviousWordFromIndex(6, 3), makeRange(0, 5));
  // Start bounds the word's end: "Hello" ends at 4, which 3 still admits and 5 shuts out.
  EXPECT_EQ(e->rangeOfPreviousWordFromIndex(6, 5), RangeNotFound);

  EXPECT_TRUE(e->isWordSeparatorAtIndex(6));
  EXPECT_TRUE(e->isWordBeginningAtIndex(7));
  EXPECT_TRUE(e->isWordEndAtIndex(11));
  EXPECT_TRUE(e->isWordAnchoredAtIndex(0));
  EXPECT_FALSE(e->isWordAnchoredAtIndex(1));
  // The unit looked at is index - 1, so 5 asks about the "o" at 4. 0 has no unit before it, and 14
  // would ask about 13, past the text.
  EXPECT_TRUE(e->isWordEndBeforeIndex(5));
  EXPECT_FALSE(e->isWordEndBeforeIndex(0));
  EXPECT_FALSE(e->isWordEndBeforeIndex(14));
  EXPECT_TRUE(e->containsSeparatorInRange(makeRange(3, 3)));
  EXPECT_FALSE(e->containsSeparatorInRange(makeRange(7, 5)));
  EXPECT_TRUE(e->containsSeparatorInRange(makeRange(7, 100)));  // cut at the end, takes in the "!"
  EXPECT_FALSE(e->containsSeparatorInRange(makeRange(NotFound, 1)));

  EXPECT_TRUE(e->substringWithRange(makeRange(3, 0)).isNull());
  // 10 + 4 = 14 exceeds the length of 13, and the result is null, not a shortened string, unlike
  // the separator query above, which cuts its range.
  EXPECT_TRUE(e->substringWithRange(makeRange(10, 4)).isNull());
  EXPECT_EQ(e->substringWithRange(makeRange(10, 3)), "ld!");

  // The argument is a minimum length. The words have 1, 2, 4 and 5 units, so 4 keeps two, 2 keeps
  // three and 0 keeps them all.
  auto counts = FastWordEnumerator::enumeratorWithString(QStringLiteral("a bb cccc ddddd"));
  EXPECT_EQ(counts->numberOfWords(4), 2u);
  EXPECT_EQ(counts->numberOfWords(0), 4u);
  EXPECT_EQ(counts->numberOfWords(2), 3u);
}

TEST(FastWordEnumeratorTest, EnumerationReportsWordsCutByTheRange) {
  auto e = FastWordEnumerator::enumeratorWithString(QStringLiteral("Hello, world!"));
  // The range covers units 2 to 8, "llo, wo": a word begun before it and one running past it are
  // both reported, cut to the part inside.
  EXPECT_EQ(wordsOf(*e, makeRange(2, 7)), (std::vector<QString>{"llo", "wo"}));
  EXPECT_EQ(e->enumerateWordsInRange(makeRange(2, 7), [](auto&, auto, auto) { return false; }), 2u);
  EXPECT_EQ(wordsOf(*e, makeRange(2, 5)), (std::vector<QString>{"llo"}));
  EXPECT_EQ(wordsOf(*e, makeRange(0, NotFound)).size(), 2u);  // cut at the end
  EXPECT_EQ(e->enumerateWordsInRange(makeRange(13, 1), [](auto&, auto, auto) { return false; }), 0u);
  EXPECT_EQ(e->enumerateWordsInRange(makeRange(0, 13), FastWordEnumerator::WordBlock()), 0u);

  // Stopping: the call that stops is not counted.
  int calls = 0;
  EXPECT_EQ(e->enumerateWordsInRange(makeRange(0, 13), [&](auto&, auto, auto) { return ++calls == 2; }), 1u);
  EXPECT_EQ(calls, 2);

  struct Context {
    std::vector<Range> ranges;
  } context;
  // This form passes its state as a pointer, so the lambda captures nothing and reaches the vector
  // through its last argument.
  auto handler = [](FastWordEnumerator*, uint64_t location, uint64_t length, void* ctx) {
    static_cast<Context*>(ctx)->ranges.push_back(makeRange(location, length));
    return false;
  };
  EXPECT_EQ(e->enumerateWordsInRange(makeRange(0, 13), handler, &context), 2u);
  EXPECT_EQ(context.ranges, (std::vector<Range>{makeRange(0, 5), makeRange(7, 5)}));
}

TEST(FastWordEnumeratorTest, AddWordsReportsHyphenatedAndDottedWords) {
  // minLength filters the list: with 4, "big" (3 units) is dropped and "house" stays. The flag
  // depends on what stands between the words, so a leading blank or a double hyphen is enough to
  // clear it.
  struct {
    const char* text;
    uint64_t minLength;
    std::vector<QString> words;
    bool hyphenated;
  } cases[] = {
      {"e-mail", 1, {"e", "mail"}, true},
      {"U.S.A", 1, {"U", "S", "A"}, true},
      {"big house", 1, {"big", "house"}, false},
      {"big house", 4, {"house"}, false},
      {"single", 1, {"single"}, false},  // one word is never hyphenated
      {"ab.cd", 1, {"ab", "cd"}, false},  // dotted words must be single letters
      {" e-mail", 1, {"e", "mail"}, false},  // the gap before the first word counts
      {"well--known", 1, {"well", "known"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = FastWordEnumerator::enumeratorWithString(QString::fromUtf8(c.text));
    QStringList words;
    // Starting from the opposite of the expected value makes a call that leaves the flag alone
    // fail.
    bool hyphenated = !c.hyphenated;
    e->addWordsTo(&words, c.minLength, &hyphenated);
    EXPECT_EQ(std::vector<QString>(words.begin(), words.end()), c.words);
    EXPECT_EQ(hyphenated, c.hyphenated);
  }
  auto e = FastWordEnumerator::enumeratorWithString(QStringLiteral("e-mail"));
  bool hyphenated = true;
  e->addWordsTo(nullptr, 1, &hyphenated);
  EXPECT_FALSE(hyphenated);
}

TEST(FastWordEnumeratorTest, RangeOfStringWithAndWithoutWholeWords) {
  // With anchored set, a hit counts only when it is a whole word. In "concat cat" the hit at 3 is
  // the tail of "concat", so the search moves on to 7. Option 1 ignores case; 0 compares exactly.
  struct {
    const char* text;
    const char* needle;
    uint64_t options;
    bool anchored;
    Range expected;
  } cases[] = {
      {"the cat sat", "cat", 0, true, {4, 3}},
      {"concatenate", "cat", 0, true, RangeNotFound},
      {"concatenate", "cat", 0, false, {3, 3}},
      {"concat cat", "cat", 0, true, {7, 3}},  // goes on after a part-word hit
      {"the CAT sat", "cat", 1, true, {4, 3}},
      {"the CAT sat", "cat", 0, false, RangeNotFound},
      {"cat", "cat", 0, true, {0, 3}},
      {"ca", "cat", 0, false, RangeNotFound},
      {"cat", "", 0, false, RangeNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.needle);
    auto e = FastWordEnumerator::enumeratorWithString(QString::fromUtf8(c.text));
    EXPECT_EQ(e->rangeOfString(QString::fromUtf8(c.needle), c.options, makeRange(0, e->length()), c.anchored),
              c.expected);
  }
  auto e = FastWordEnumerator::enumeratorWithString(QStringLiteral("the cat sat"));
  EXPECT_EQ(e->rangeOfString(QStringLiteral("cat"), 0, makeRange(4, 3), true), makeRange(4, 3));
  EXPECT_EQ(e->rangeOfString(QStringLiteral("cat"), 0, makeRange(5, 6), false), RangeNotFound);
  // 4 + 30 runs past the 11 units, and such a range finds nothing even though "cat" lies at 4;
  // enumeration, by contrast, cuts its range.
  EXPECT_EQ(e->rangeOfString(QStringLiteral("cat"), 0, makeRange(4, 30), false), RangeNotFound);
}

// Saves the splitting switch before each test and restores it afterwards, also when an assertion
// fails, so that no later test inherits a changed setting.
class AsianSplittingTest : public testing::Test {
 protected:
  void SetUp() override { previous_ = FastWordEnumerator::splitAsianWords(); }
  void TearDown() override { FastWordEnumerator::setSplitAsianWords(previous_); }
  bool previous_ = false;
};

TEST_F(AsianSplittingTest, CjkRunsSplitOnlyWhenSwitchedOn) {
  const QString text = s(u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 abc");  // 日本語のテキスト abc
  FastWordEnumerator::setSplitAsianWords(false);
  auto whole = FastWordEnumerator::enumeratorWithString(text);
  EXPECT_EQ(whole->numberOfWords(), 2u);

  FastWordEnumerator::setSplitAsianWords(true);
  auto split = FastWordEnumerator::enumeratorWithString(text);
  EXPECT_GT(split->numberOfWords(), 3u);
  EXPECT_EQ(allWords(*split).back(), "abc");
  EXPECT_EQ(allWords(*split).front(), s(u"\u65E5\u672C\u8A9E"));
  EXPECT_FALSE(split->string().isNull());
  // Touching words get a blank between them.
  EXPECT_EQ(split->stringBySeparatingWords().count(QChar(u' ')),
            static_cast<qsizetype>(split->numberOfWords() - 1));
  // whole was split with the switch off and keeps that result although it is on by now. Its two
  // words already have a blank between them, so nothing is inserted.
  EXPECT_EQ(whole->stringBySeparatingWords(), text);
}

TEST_F(AsianSplittingTest, TokensWithDigitsAreNotSplitOff) {
  FastWordEnumerator::setSplitAsianWords(true);
  auto e = FastWordEnumerator::enumeratorWithString(s(u"\u7B2C3\u7AE0"));  // 第3章
  EXPECT_EQ(e->numberOfWords(), 1u);
}

// The query parser's pause of Asian splitting holds for its own thread
// only, and ends with its scope.
TEST_F(AsianSplittingTest, QuerySplittingPausesOnlyThisThread) {
  const QString text = s(u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8");  // 日本語のテキスト
  FastWordEnumerator::setSplitAsianWords(true);
  {
    // The object needs a name: the pause lasts as long as it lives, and an unnamed temporary would
    // end on this same line.
    const FastWordEnumerator::QuerySplitting pause;
    EXPECT_FALSE(FastWordEnumerator::splitAsianWords());
    EXPECT_EQ(FastWordEnumerator::enumeratorWithString(text)->numberOfWords(), 1u);
    uint64_t otherThread = 0;
    // join() comes before otherThread is read, so the write in the thread is finished by then.
    std::thread([&] { otherThread = FastWordEnumerator::enumeratorWithString(text)->numberOfWords(); }).join();
    EXPECT_GT(otherThread, 1u);
  }
  EXPECT_TRUE(FastWordEnumerator::splitAsianWords());
  EXPECT_GT(FastWordEnumerator::enumeratorWithString(text)->numberOfWords(), 1u);
}

TEST(FastWordEnumeratorTest, CharactersCanBeReplacedAndInvalidated) {
  FastWordEnumerator e;
  EXPECT_EQ(e.length(), 0u);
  EXPECT_EQ(e.rangeOfWordAtIndex(0), RangeNotFound);

  // The buffer is handed over by the third argument, true, which is why it comes from malloc and
  // is not freed here.
  char16_t* owned = static_cast<char16_t*>(std::malloc(5 * sizeof(char16_t)));
  std::memcpy(owned, u"ab cd", 10);
  e.setCharacters(owned, 5, true);
  EXPECT_EQ(e.numberOfWords(), 2u);
  e.setCharacters(owned, 5, true);  // the same buffer: nothing happens
  EXPECT_EQ(e.characters(), owned);
  e.setCharacters(owned, 2, true);  // same buffer, new length: kept, not freed
  EXPECT_EQ(e.numberOfWords(), 1u);
  EXPECT_EQ(allWords(e), (std::vector<QString>{"ab"}));

  // An array on the stack must not be freed, so false is passed. It also goes out of scope before
  // e does; invalidate() below makes e let go of it first.
  char16_t local[] = u"x y z";
  e.setCharacters(local, 5, false);
  EXPECT_EQ(e.numberOfWords(), 3u);
  e.invalidate();
  EXPECT_EQ(e.length(), 0u);
  EXPECT_EQ(e.numberOfWords(), 0u);
  EXPECT_FALSE(e.isWordBeginningAtIndex(0));

  // The enumerator reads local in place. local is declared earlier, hence destroyed later, and so
  // outlives it.
  auto noCopy = FastWordEnumerator::enumeratorWithCharactersNoCopy(local, 5, false);
  ASSERT_TRUE(noCopy);
  EXPECT_EQ(noCopy->characters(), local);
}

// Without Asian splitting, words are exactly the maximal runs of units
// outside the separator set.
TEST(FastWordEnumeratorTest, RandomTextWordsAreMaximalNonSeparatorRuns) {
  std::mt19937 rng(7);
  // The emoji is two units in UTF-16 that are drawn separately, so unpaired surrogates occur too.
  // U+4E00 is in the set as well, so the test relies on Asian splitting being off, which it does
  // not set itself.
  const char16_t alphabet[] = u"ab\u00E9Z9 ,.-_[]*?\t\n\u00A0\u2014\U0001F600\u4E00";
  const size_t alphabetSize = std::char_traits<char16_t>::length(alphabet);
  const uint8_t* separators = defaultWordSeparators();
  for (int round = 0; round < 500; ++round) {
    // Lengths run from 1 to 40; 0 would give no enumerator.
    std::u16string text(1 + rng() % 40, u' ');
    for (auto& c : text) c = alphabet[rng() % alphabetSize];
    auto e = FastWordEnumerator::enumeratorWithString(QString::fromStdU16String(text));
    ASSERT_TRUE(e);
    std::vector<Range> expected;
    // Reference scan: a separator is skipped alone, a run of other units becomes one range from i
    // up to j, and the scan goes on at j.
    for (size_t i = 0; i < text.size();) {
      if (characterIsMember(separators, text[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < text.size() && !characterIsMember(separators, text[j])) ++j;
      expected.push_back(makeRange(i, j - i));
      i = j;
    }
    std::vector<Range> actual;
    e->enumerateWordsInRange(makeRange(0, e->length()), [&](auto&, uint64_t l, uint64_t n) {
      actual.push_back(makeRange(l, n));
      return false;
    });
    ASSERT_EQ(actual, expected) << QString::fromStdU16String(text).toStdString();
    ASSERT_EQ(e->numberOfWords(), expected.size());
  }
}

}  // namespace
}  // namespace orvix::text
