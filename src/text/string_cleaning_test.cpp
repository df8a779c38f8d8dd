/*
 * Checks the cleaning functions on short literals, comparing the resulting text and, where nothing
 * should change, whether the receiver itself comes back. The cases follow the groups of the
 * interface: removing and mapping, collapsing, trimming by set, trimming given characters and OCR
 * repair. Each test stands alone and shares no state with the others.
 */
#include "text/string_cleaning.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

using testing::isSameString;
using testing::S;

TEST(StringCleaning, RemovingAndMapping) {
  const QString ip = S(u"IP: 192.168.0.1.");
  // The full stop that ends the sentence is kept, since the filter doesn't know where the address
  // stops.
  EXPECT_EQ(stringByRemovingNonIPCharacters(ip), S(u"192.168.0.1."));
  const QString plain = S(u"abc");
  // No digit is found, so the receiver itself must come back, which is more than equal text.
  EXPECT_TRUE(isSameString(stringByRemovingDigits(plain), plain));
  EXPECT_TRUE(isSameString(stringByRemovingCharactersInRep(plain, nullptr), plain));
  EXPECT_EQ(stringByRemovingDigits(S(u"a1b2")), S(u"ab"));
  // The no-break space and the line feed both belong to the white set.
  EXPECT_EQ(stringByRemovingWhiteSpaces(S(u" a\u00A0b\n")), S(u"ab"));
  EXPECT_EQ(stringByRemovingCharactersNotInRep(S(u"a-1+b"), alphaNumCharacterSetRep()), S(u"a1b"));
  EXPECT_EQ(lowercaseStringByRemovingDigits(S(u"AB12c")), S(u"abc"));
  EXPECT_EQ(uppercaseStringByRemovingDigits(S(u"ab12C")), S(u"ABC"));
  // The hyphen, comma and blank go first; the four units left then pass through the table, which
  // folds case and accents together.
  EXPECT_EQ(stringByRemovingNonAlphaNumericCharactersAndApplyingConversionTable(S(u"É-t,é 1"),
                                                                                initUpperUmlautsCharsTable()),
            S(u"ETE1"));
  EXPECT_EQ(stringByApplyingConversionTable(S(u"Ünï"), initUmlautsCharsTable()), S(u"Uni"));
  EXPECT_TRUE(isSameString(stringByApplyingConversionTable(plain, nullptr), plain));
  EXPECT_EQ(stringByRemovingFeeds(S(u"a\r\nb\u2028")), S(u"ab"));
  EXPECT_EQ(stringByRemovingTabs(S(u"a\tb")), S(u"ab"));
  EXPECT_EQ(stringByRemovingSpaces(S(u"a b\u3000c")), S(u"abc"));
  // Only the trailing run of line ends goes; the leading one stays.
  EXPECT_EQ(stringByTrimmingFeeds(S(u"\na\n\n")), S(u"\na"));
}

TEST(StringCleaning, Collapsing) {
  // Runs at the ends shrink to one blank and are not trimmed away, and the mixed run of tab and
  // line feed counts as one.
  EXPECT_EQ(stringByRemovingMultipleWhiteSpaces(S(u"  a\t\nb ")), S(u" a b "));
  EXPECT_EQ(stringByRemovingMultipleFeeds(S(u"a\r\n\r\nb")), S(u"a\nb"));
  const QString ab = S(u"a b");
  EXPECT_TRUE(isSameString(stringByRemovingMultipleSpaces(ab), ab));
  // A lone tab is no run, yet it is replaced, because the space set holds the tab and the result
  // uses a blank.
  EXPECT_EQ(stringByRemovingMultipleSpaces(S(u"a\tb")), S(u"a b"));
}

TEST(StringCleaning, TrimmingBySet) {
  // The space set has no line feed, so the outer line feeds stop the scan at once and protect the
  // blanks behind them.
  EXPECT_EQ(stringByTrimmingSpacesAndFeeds(S(u"\n a \n"), false), S(u"\n a \n"));
  EXPECT_EQ(stringByTrimmingSpacesAndFeeds(S(u" \n a \n"), false), S(u"\n a \n"));
  EXPECT_EQ(stringByTrimmingSpacesAndFeeds(S(u"\n a \n"), true), S(u"a"));
  EXPECT_EQ(stringByTrimmingPrefixSpacesAndFeeds(S(u" \na "), true), S(u"a "));
  EXPECT_EQ(stringByTrimmingSuffixSpacesAndFeeds(S(u" a \n"), true), S(u" a"));
  EXPECT_EQ(stringByTrimmingSpacesAndFeeds(S(u" \n "), true), S(u""));
  // The range covers the blanks and "ab" but neither "x" nor "y", so trimming stops inside it.
  EXPECT_EQ(stringByTrimmingSpacesInRange(S(u"x  ab  y"), {1, 6}, false), S(u"ab"));
  EXPECT_EQ(stringByTrimmingSpacesInRange(S(u"x  y"), {1, 2}, false), S(u""));
  // An empty range gives an empty text without reading a unit.
  EXPECT_EQ(stringByTrimmingSpacesInRange(S(u"xy"), {1, 0}, false), S(u""));
  // Platform white space: U+0085 is trimmed, U+FEFF (in the white set) is not.
  EXPECT_EQ(stringByTrimmingWhiteSpaces(S(u"\u0085 a\uFEFF ")), S(u"a\uFEFF"));

  const uint8_t* letters = alphaCharacterSetRep();
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } suffixCases[] = {{u"abc123", u"abc"}, {u"a!!", u"a"}, {u"123", u""}};
  // The last case has no letter at all, so the scan runs down to the start and nothing is left.
  for (const Case& c : suffixCases) EXPECT_EQ(stringByTrimmingSuffixCharactersNotInRep(S(c.in), letters), S(c.out));
  EXPECT_EQ(stringByTrimmingPrefixCharactersNotInRep(S(u"12ab3"), letters), S(u"ab3"));
  EXPECT_EQ(stringByTrimmingCharactersNotInRep(S(u"12ab3"), letters), S(u"ab"));
  EXPECT_EQ(stringByTrimmingDigits(S(u"12ab3")), S(u"ab"));
}

TEST(StringCleaning, TrimmingGivenCharacters) {
  EXPECT_EQ(stringByTrimmingCharacter(S(u"xxaxx"), u'x'), S(u"a"));
  EXPECT_EQ(stringByTrimmingPrefixCharacter(S(u"xxaxx"), u'x'), S(u"axx"));
  EXPECT_EQ(stringByTrimmingSuffixCharacter(S(u"xxaxx"), u'x'), S(u"xxa"));
  EXPECT_EQ(stringByTrimmingCharacter(S(u"xxx"), u'x'), S(u""));

  // Only one end holds the asterisk, so there is no pair and the receiver is returned.
  const QString single = S(u"*a");
  EXPECT_TRUE(isSameString(stringByTrimmingEnclosingCharacter(single, u'*'), single));
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } enclosing[] = {{u"**bold**", u"bold"}, {u"**", u""}, {u"***", u"*"}, {u"*a**", u"a*"}};
  // An odd run leaves its middle unit, and unequal runs lose only as many units as the shorter
  // side has.
  for (const Case& c : enclosing) EXPECT_EQ(stringByTrimmingEnclosingCharacter(S(c.in), u'*'), S(c.out));

  // The two ends hold different quotes and both go, while the apostrophe inside the word stays.
  EXPECT_EQ(stringByTrimmingQuotes(S(u"\"it's'")), S(u"it's"));
  EXPECT_EQ(stringByTrimmingQuotes(S(u"'\"")), S(u""));
  // In "v1.2" the last unit is a digit, so the scan stops before it reaches the full stop.
  struct Case ellipsis[] = {{u"Wait...", u"Wait"}, {u"Wait\u2026", u"Wait"}, {u"v1.2", u"v1.2"}, {u"...", u""}};
  for (const Case& c : ellipsis) EXPECT_EQ(stringByTrimmingEllipsis(S(c.in)), S(c.out));
}

TEST(StringCleaning, OCRRepairs) {
  // With amounts false the length decides: "lO" and "2OI7" have 2 and 4 units and are repaired,
  // while "ISO" has 3 and stays as it is.
  struct Case {
    const char16_t* in;
    bool amounts;
    const char16_t* out;
  } cases[] = {
      {u"1 234,5 6", true, u"1 234,56"},
      {u"l2,SO EUR", true, u"12,50 EUR"},
      {u"S, 10", true, u"5,10"},
      {u"1 .5", true, u"1.5"},
      {u"12,5 6x", true, u"12,5 6x"},  // the digit is not followed by white space
      {u"lO", false, u"10"},
      {u"ISO", false, u"ISO"},
      {u"2OI7", false, u"2017"},
  };
  for (const Case& c : cases) {
    // Names the input in a failure message, since all cases share one expectation.
    SCOPED_TRACE(QString::fromUtf16(c.in).toStdString());
    EXPECT_EQ(stringByFixingOCRIssues(S(c.in), c.amounts), S(c.out));
  }
  const QString empty = S(u"");
  EXPECT_TRUE(stringByFixingOCRIssues(empty, true).isEmpty());
}

}  // namespace
}  // namespace orvix::text
