/*
 * Checks the buffer functions against literal inputs, mostly through tables of cases where each
 * row holds the inputs and the expected answers. Several rows run through more than one entry
 * point, so the alternative names and the table-driven variants are held to the same results. The
 * expectations fix exact return values, not just signs, and exact pointers into the haystack. They
 * also pin down the edge cases: empty and null input, missing tables and bytes above 0x7F.
 */
#include "text/buffer_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace orvix::text {
namespace {

// Returns a pointer into the caller's string, so it is valid only while that string lives and is
// not modified; the tests keep their strings in named variables for this reason.
const char16_t* p(const std::u16string& s) { return s.data(); }

TEST(BufferCompareTest, ComparisonsReturnTheFirstDifferenceOrTheLengthDifference) {
  // Each row gives the expected result twice, without and with case folding, so a row such as
  // "ABC" and "abc" shows both -32 and 0.
  struct {
    std::u16string a, b;
    int64_t exact, caseInsensitive;
  } cases[] = {
      {u"abc", u"abcd", -1, -1},
      {u"b", u"abc", 1, 1},  // first units differ by 1
      {u"ABC", u"abc", 'A' - 'a', 0},
      {u"\u00DF", u"SS", 0xDF - 'S', 0xDF - 'S'},  // sharp s has no one-unit uppercase
      {u"", u"", 0, 0},
      {u"", u"x", -1, -1},
  };
  for (const auto& c : cases) {
    // Names the failing pair in the output, since all rows share the same expectation lines.
    SCOPED_TRACE(QString::fromStdU16String(c.a + u" / " + c.b).toStdString());
    EXPECT_EQ(fastCompareUnichars(p(c.a), c.a.size(), p(c.b), c.b.size()), c.exact);
    EXPECT_EQ(compareCharacters(p(c.a), c.a.size(), p(c.b), c.b.size()), c.exact);
    EXPECT_EQ(fastCaseInsensitiveCompareUnichars(p(c.a), c.a.size(), p(c.b), c.b.size()), c.caseInsensitive);
    EXPECT_EQ(fastCompareUnicharsUsingConversionTable(p(c.a), c.a.size(), p(c.b), c.b.size(),
                                                      initUpperCharsTable()),
              c.caseInsensitive);
    // A null table must fall back to the exact comparison, so the exact column applies here and
    // not the folded one.
    EXPECT_EQ(fastCompareUnicharsUsingConversionTable(p(c.a), c.a.size(), p(c.b), c.b.size(), nullptr),
              c.exact);
  }
}

TEST(BufferCompareTest, EightBitBuffersAreSignExtended) {
  const std::u16string u = u"ab\uFF80";
  // The byte 0x80 widens to U+FF80, the third unit of u, so all three pairs are equal and the
  // result is 0.
  EXPECT_EQ(fastCompareUnicharsWithChars(p(u), 3, "ab\x80", 3), 0);
  EXPECT_EQ(compareCharacters(p(u), 3, "ab\x80", 3), 0);
  // A length of 2 leaves the U+FF80 unit out of the comparison; the buffers then differ only in
  // the case of the second letter, by 32.
  EXPECT_EQ(fastCompareUnicharsWithChars(p(u), 2, "aB", 2), 'b' - 'B');
  EXPECT_EQ(fastCaseInsensitiveCompareUnicharsWithChars(p(u), 2, "AB", 2), 0);
  EXPECT_EQ(caseInsensitiveCompareCharacters(p(u), 2, "AB", 2), 0);
  EXPECT_EQ(fastCaseInsensitiveCompareChars("Hello", 5, "hELLO", 5), 0);
  EXPECT_LT(fastCaseInsensitiveCompareChars("a", 1, "\xE9", 1), 0);  // 0xE9 widens to U+FFE9
}

TEST(BufferCompareTest, SearchesFindTheFirstOccurrence) {
  const std::u16string hay = u"the Cat sat on the cat";
  // The exact search passes over "Cat" at index 4 and finds the lower-case word at 19, while the
  // folded searches below stop at 4.
  EXPECT_EQ(fastContainsUnichars(p(hay), hay.size(), u"cat", 3), p(hay) + 19);
  EXPECT_EQ(fastCaseInsensitiveContainsUnichars(p(hay), hay.size(), u"CAT", 3), p(hay) + 4);
  EXPECT_EQ(fastCaseInsensitiveUnicharsContainChars(p(hay), hay.size(), "CAT", 3), p(hay) + 4);
  EXPECT_EQ(positionOfCharacters("cat", 3, p(hay), hay.size(), true), p(hay) + 19);
  EXPECT_EQ(positionOfCharacters("cat", 3, p(hay), hay.size(), false), p(hay) + 4);
  EXPECT_EQ(fastContainsUnichars(p(hay), hay.size(), u"dog", 3), nullptr);

  // A needle as long as the haystack matches only an equal haystack.
  const std::u16string abc = u"abc";
  EXPECT_EQ(fastContainsUnichars(p(abc), 3, u"abc", 3), p(abc));
  EXPECT_EQ(fastContainsUnichars(p(abc), 3, u"abd", 3), nullptr);
  EXPECT_EQ(fastContainsUnichars(p(abc), 3, u"", 0), nullptr);       // empty needle
  EXPECT_EQ(fastContainsUnichars(p(abc), 3, u"abcd", 4), nullptr);   // longer needle
  EXPECT_EQ(fastContainsUnichars(p(abc), 3, u"c", 1), p(abc) + 2);   // last position tried
}

TEST(BufferCompareTest, EqualityUnderAConversionTable) {
  ConversionTable upper = initUpperCharsTable();
  EXPECT_TRUE(equalStringsUsingConversionTable(QStringLiteral("Abc"), QStringLiteral("aBC"), upper));
  // The same pair as above, but with no table the units are compared as they are and "A" differs
  // from "a".
  EXPECT_FALSE(equalStringsUsingConversionTable(QStringLiteral("Abc"), QStringLiteral("aBC"), nullptr));
  EXPECT_FALSE(equalStringsUsingConversionTable(QStringLiteral("ab"), QStringLiteral("abc"), upper));
  EXPECT_TRUE(equalStringsUsingConversionTable(QString(), QStringLiteral(""), nullptr));  // nil counts as empty
  EXPECT_TRUE(equalStringsUsingConversionTable(QStringLiteral("x"), QStringLiteral("x"), nullptr));
}

TEST(BufferCompareTest, EqualityUnderACharacterSet) {
  const uint8_t* letters = alphaCharacterSetRep();
  const uint8_t* alnum = alphaNumCharacterSetRep();
  struct {
    const char* a;
    const char* b;
    const uint8_t* set;
    bool equal, prefix;
  } cases[] = {
      {"Mueller, Hans", "mueller hans", letters, true, true},
      {"New York", "newy", letters, false, true},
      {"A-1", "a 1", alnum, true, true},
      {"a1", "a12", alnum, false, false},  // b has more
      {"abc", "", letters, false, true},    // empty prefix
      {"", "", letters, true, true},
      {"\xC3\xA9t\xC3\xA9", "ete", letters, false, false},  // not diacritic-insensitive
  };
  for (const auto& c : cases) {
    // The row's texts are UTF-8 bytes, decoded just below; the trace shows them as written.
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
    // Both wrappers see the same row: equal demands that the filtered texts match to the end,
    // while prefix lets a go on after b is used up.
    EXPECT_EQ(equalStringsNoCaseUsingCharacterSetRep(a, b, c.set), c.equal);
    EXPECT_EQ(hasPrefixNoCaseUsingCharacterSetRep(a, b, c.set), c.prefix);
  }
  // The wrappers above always ask for case folding, so the flag's off state is tested by calling
  // the underlying function directly.
  EXPECT_FALSE(_equalStringsUsingCharacterSetRep(QStringLiteral("ABC"), QStringLiteral("abc"), letters, false, false));
}

TEST(BufferCompareTest, LineFeedsAndWhiteRuns) {
  const std::u16string text = u"a\r\nb\rc\n";
  // CR LF, the lone CR and the final LF give one each, so the five-line-looking mix of control
  // units counts 3.
  EXPECT_EQ(countLineFeedsInCharacters(p(text), text.size(), false), 3u);
  const std::u16string others = u"\u000C\u0003\u2028\u2029\uFEFF\u000B\u0085";
  // The last two units, U+000B and U+0085, are not in the counted list, so seven units give 5.
  EXPECT_EQ(countLineFeedsInCharacters(p(others), others.size(), false), 5u);
  const std::u16string attachment = u"x\uFFFCy";
  EXPECT_EQ(countLineFeedsInCharacters(p(attachment), 3, false), 1u);
  // The same text loses its only line end once it is declared attributed.
  EXPECT_EQ(countLineFeedsInCharacters(p(attachment), 3, true), 0u);
  EXPECT_EQ(countLineFeedsInCharacters(nullptr, 3, false), 0u);

  const std::u16string white = u" \t\u00A0\u3000\n";
  EXPECT_TRUE(onlyWhiteCharacters(p(white), white.size()));
  // Fails on the first unit, the letter "a", although the text also holds line ends.
  EXPECT_FALSE(onlyWhiteCharacters(p(text), text.size()));
  EXPECT_TRUE(onlyWhiteCharacters(p(text), 0));
  // Null is refused even for count 0, unlike the valid pointer on the line before.
  EXPECT_FALSE(onlyWhiteCharacters(nullptr, 0));
}

}  // namespace
}  // namespace orvix::text
