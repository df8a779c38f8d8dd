/*
 * Runs the classification functions on short literal texts, mostly as tables of inputs and
 * expected answers. Related functions get the same text, so a single row shows where they part,
 * such as a newline being white but not space. The class tests follow Unicode categories and
 * accept digits of other scripts, while the number tests accept ASCII digits alone. The tests
 * share nothing but the helper that builds a QString.
 */
#include "text/character_classes.h"

#include <gtest/gtest.h>

#include "text/character_tables.h"

namespace orvix::text {
namespace {

// Reads up to the terminating zero, so a literal with an embedded U+0000 would be cut there.
QString s(const char16_t* text) { return QString::fromUtf16(text); }

TEST(CharacterClassesTest, MembershipCountsAndWholeTextTests) {
  // Seven units: two letters, a space, two ASCII digits, a no-break space and one more digit. That
  // makes 2 letters, 3 digits, 2 + 3 = 5 alphanumerics and 2 white units, as U+00A0 is white too.
  const QString text = s(u"Ab 12\u00a0\u0663");  // U+0663: Arabic-Indic digit three
  EXPECT_TRUE(containsAlphaCharacter(text));
  EXPECT_TRUE(containsDigitCharacter(text));
  EXPECT_TRUE(containsWhiteCharacter(text));
  EXPECT_EQ(countAlphaCharacters(text), 2u);
  EXPECT_EQ(countDigitCharacters(text), 3u);
  EXPECT_EQ(countAlphaNumCharacters(text), 5u);
  EXPECT_EQ(countWhiteCharacters(text), 2u);
  EXPECT_FALSE(containsCharacterPartOfCharacterSetRep(text, nullptr));
  EXPECT_EQ(countCharactersPartOfCharacterSetRep(text, nullptr), 0u);
  // The text has none of "!", ".", ":" and "?", so this false comes from the lookup and not from a
  // null set.
  EXPECT_TRUE(containsCharacterPartOfCharacterSetRep(text, defaultSentenceSeparators()) == false);

  struct {
    const char16_t* text;
    // Whole-text tests fail on the first unit outside the set: "ab1" is neither all digits nor all
    // letters, and passes only the union of both.
    bool space, white, digit, alpha, alnum;
  } cases[] = {
      {u"", true, true, false, false, false},
      {u" \t", true, true, false, false, false},
      {u" \n", false, true, false, false, false},
      {u"\u0661\u0662", false, false, true, false, true},  // Arabic-Indic digits are digits
      {u"abc", false, false, false, true, true},
      {u"ab1", false, false, false, false, true},
  };
  for (const auto& c : cases) {
    const QString t = s(c.text);
    // Names the row in a failure message, which would otherwise show only the expression and not
    // the text that failed.
    SCOPED_TRACE(t.toStdString());
    EXPECT_EQ(isSpaceString(t), c.space);
    EXPECT_EQ(isWhiteString(t), c.white);
    EXPECT_EQ(isDigitString(t), c.digit);
    EXPECT_EQ(isAlphaString(t), c.alpha);
    EXPECT_EQ(isAlphaNumString(t), c.alnum);
  }
}

TEST(CharacterClassesTest, CJKCaseAndAccents) {
  // U+1F600 is stored as D83D DE00, and both halves lie in the range U+A700..U+EBEF, as does
  // U+AC00 below.
  EXPECT_TRUE(containsCJKCharacter(s(u"x\U0001F600")));  // a surrogate pair
  EXPECT_TRUE(containsCJKCharacter(s(u"\uAC00")));       // a Hangul syllable
  EXPECT_TRUE(containsCJKCharacter(s(u"\u3000")));
  EXPECT_FALSE(containsCJKCharacter(s(u"abc")));
  EXPECT_FALSE(containsCJKCharacter(QString()));

  EXPECT_TRUE(isAsciiString(QString()));
  EXPECT_TRUE(isAsciiString(QStringLiteral("plain\x7f")));
  EXPECT_FALSE(isAsciiString(s(u"caf\u00e9")));
  EXPECT_TRUE(isUmlautedString(s(u"M\u00fcller")));
  EXPECT_FALSE(isUmlautedString(QStringLiteral("Muller")));
  EXPECT_FALSE(isUmlautedString(QString()));
  EXPECT_FALSE(isLowerCaseString(s(u"M\u00fcller")));
  // The space and the digits have no case, so they do not spoil the answer.
  EXPECT_TRUE(isLowerCaseString(s(u"m\u00fcller 12")));
  EXPECT_TRUE(isUpperCaseString(QStringLiteral("ABC 1")));
  EXPECT_FALSE(isUpperCaseString(QStringLiteral("ABc")));
  for (const QString& caseless : {QStringLiteral("2024"), QStringLiteral("-"), QString()}) {
    EXPECT_TRUE(isLowerCaseString(caseless));
    EXPECT_TRUE(isUpperCaseString(caseless));
  }
}

TEST(CharacterClassesTest, PrefixAndSuffixCounts) {
  EXPECT_EQ(countSuffixDigitCharacters(QStringLiteral("12")), 2u);
  EXPECT_EQ(countSuffixDigitCharacters(QStringLiteral("a12")), 2u);
  EXPECT_EQ(countSuffixDigitCharacters(QStringLiteral("12a")), 0u);
  EXPECT_EQ(countPrefixDigitCharacters(QStringLiteral("12a")), 2u);
  EXPECT_EQ(countPrefixDigitCharacters(QString()), 0u);
  EXPECT_EQ(countPrefixCharacter(QStringLiteral("--x-"), u'-'), 2u);
  EXPECT_EQ(countPrefixSpacesAndTabs(QStringLiteral(" \t x")), 3u);
  struct {
    const char* text;
    // Five blanks reach column 5 and the tab then moves to 8, the next multiple of 4. With width 0
    // taken as 1, each tab advances one column, so two tabs give 2.
    uint64_t width, column;
  } tabs[] = {{"\tx", 4, 4}, {"  \tx", 4, 4}, {"     \tx", 4, 8}, {"x\t", 4, 0}, {"\t\t", 0, 2}};
  for (const auto& t : tabs) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(countPrefixSpacesAndDecodedTabs(QString::fromLatin1(t.text), t.width), t.column);
  }
}

TEST(CharacterClassesTest, NumbersInText) {
  struct {
    const char* text;
    // "1.5 kg" shows the three answers apart: all digits joined give 15, the last run gives 5, and
    // there are 2 runs.
    int64_t all, last;
    uint64_t runs;
  } cases[] = {
      {"a1b2c3", 123, 3, 3}, {"1.5 kg", 15, 5, 2}, {"v1.23", 123, 23, 2}, {"12 34", 1234, 34, 2},
      {"version 7 beta", 7, 7, 1}, {"none", 0, 0, 0}, {"12 34-5", 12345, 5, 3}, {"1a2", 12, 2, 2}, {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QString t = QString::fromLatin1(c.text);
    EXPECT_EQ(integerValueOfNumbers(t), c.all);
    EXPECT_EQ(integerValueOfLastNumber(t), c.last);
    EXPECT_EQ(countNumbers(t), c.runs);
  }
  EXPECT_EQ(countNumbers(s(u"\u0661\u0662")), 0u);  // only ASCII digits count
  // 25 digits (10^24) wrap modulo 2^64 instead of failing.
  EXPECT_EQ(static_cast<uint64_t>(integerValueOfNumbers(QStringLiteral("1000000000000000000000000"))),
            static_cast<uint64_t>(1000000000000000000ULL) * 1000000ULL);

  struct {
    const char* text;
    // In "1212 12" the first two occurrences touch another digit, so the search has to go on to
    // the last one, which stands alone.
    bool found;
  } twelve[] = {{"item 12.", true}, {"item 123", false}, {"0120", false}, {"12", true}, {"1212 12", true},
                {"x", false}};
  for (const auto& c : twelve) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(containsNumber(QString::fromLatin1(c.text), QStringLiteral("12")), c.found);
  }
  EXPECT_FALSE(containsNumber(QStringLiteral("12"), QString()));

  int64_t number = -1;
  EXPECT_TRUE(containsNumberWithNDigits(QStringLiteral("in 2024"), 4, &number));
  EXPECT_EQ(number, 2024);
  EXPECT_FALSE(containsNumberWithNDigits(QStringLiteral("12 345"), 4, &number));
  EXPECT_EQ(number, 345);  // the digits that end the text
  EXPECT_TRUE(containsNumberWithNDigits(QStringLiteral("ab12345"), 3, &number));
  EXPECT_EQ(number, 123);
  EXPECT_FALSE(containsNumberWithNDigits(QStringLiteral("12 3a"), 3, &number));
  // The variable still held 123, so the 0 shows that a failed call writes its result too.
  EXPECT_EQ(number, 0);
  // A length of 0 is answered false, even though the text holds digits.
  EXPECT_FALSE(containsNumberWithNDigits(QStringLiteral("123"), 0, &number));
  EXPECT_FALSE(containsNumberWithNDigits(QStringLiteral("12"), 3));
}

TEST(CharacterClassesTest, TimesOfDay) {
  // Tests run with the en_US locale.
  for (const char* yes : {"14:30", "2:30 PM", "14:30:05", "02:30:05 AM"}) {
    EXPECT_TRUE(isTime(QString::fromLatin1(yes))) << yes;
  }
  // The first two have no ":", the others have one but do not parse as a whole.
  for (const char* no : {"14h30", "", "a:b", "14:30 tomorrow", "25:99x"}) {
    EXPECT_FALSE(isTime(QString::fromLatin1(no))) << no;
  }
}

}  // namespace
}  // namespace orvix::text
