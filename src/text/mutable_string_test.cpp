/*
 * Checks the in-place string edits against expected results, mostly with small tables of input and
 * output. Some tests build a fresh string for each row, while others run a chain of edits on one
 * string, so each expectation there depends on the steps before it and reordering them changes the
 * results. The inputs favour edge cases: null and empty strings, mixed line ends, text that grows
 * when mapped, and characters longer than one unit.
 */
#include "text/mutable_string.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

using testing::S;

TEST(MutableString, LineBreaksOnlyWhereNeeded) {
  struct Case {
    const char16_t* text;
    const char16_t* single;
    const char16_t* twice;
  } cases[] = {
      {u"", u"", u""},
      {u"a", u"a\n", u"a\n\n"},
      {u"a\n", u"a\n", u"a\n\n"},
      {u"a\n\n", u"a\n\n", u"a\n\n"},
      {u"a\u2029", u"a\u2029", u"a\u2029\n"},
      {u"a\r", u"a\r", u"a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
    QString s = S(c.text);
    appendLineBreakIfNecessary(s);
    EXPECT_EQ(s, S(c.single));
    // The second edit starts again from the original text, because the first may already have
    // added a line break.
    s = S(c.text);
    appendDoubleLineBreakIfNecessary(s);
    EXPECT_EQ(s, S(c.twice));
  }
}

TEST(MutableString, Appending) {
  // The string grows from "x" to "xcd", "xcd12", "xcd12y" and "xcd12y!", and the insertion at
  // index 1 comes last. The calls with a zero count, a null pointer and a null string must add
  // nothing.
  QString s = S(u"x");
  const char16_t buf[] = u"abcdef";
  appendUnichars(s, buf, 0);
  appendUnichars(s, nullptr, 3);
  appendUnichars(s, buf, Range{2, 2});
  appendSubstring(s, S(u"0123"), {1, 2});
  appendTrimmedString(s, S(u" \t y \n"));
  appendTrimmedString(s, QString());
  appendUnichar(s, u'!');
  insertCharacter(s, u'_', 1);
  EXPECT_EQ(s, S(u"x_cd12y!"));
}

TEST(MutableString, CaseMappings) {
  // The length changes from six units to seven, and lowercasing afterwards does not bring the "ß"
  // back.
  QString s = S(u"straße");
  uppercase(s);
  EXPECT_EQ(s, S(u"STRASSE"));
  lowercase(s);
  EXPECT_EQ(s, S(u"strasse"));
  s = S(u"hello wORLD");
  capitalize(s);
  EXPECT_EQ(s, S(u"Hello World"));
  s = S(u"ßx");
  capitalizeFirstCharacter(s);
  EXPECT_EQ(s, S(u"Ssx"));
}

TEST(MutableString, RemovingClasses) {
  QString s = S(u"a\tb c\u00A0d\r\ne1\u0663");
  removeTabs(s);
  EXPECT_EQ(s, S(u"ab c\u00A0d\r\ne1\u0663"));
  removeFeeds(s);
  EXPECT_EQ(s, S(u"ab c\u00A0de1\u0663"));
  removeDigits(s);  // every decimal digit, Arabic-Indic included
  EXPECT_EQ(s, S(u"ab c\u00A0de"));
  // Space characters include the no-break space U+00A0, so both it and the plain blank go.
  removeSpaces(s);
  EXPECT_EQ(s, S(u"abcde"));
  removeCharactersOfString(s, S(u"db"));
  EXPECT_EQ(s, S(u"ace"));
  removeCharacters(s, u'c');
  removeCharacterAtIndex(s, 0);
  EXPECT_EQ(s, S(u"e"));
  s = S(u"a b\nc");
  removeWhiteSpaces(s);
  EXPECT_EQ(s, S(u"abc"));
  // The matches are at 0 and 6. The text left after the first one, "foX", is no match, so two are
  // counted.
  s = S(u"foofoXfoo");
  EXPECT_EQ(deleteString(s, S(u"foo")), 2u);
  EXPECT_EQ(s, S(u"foX"));
}

TEST(MutableString, CollapsingRuns) {
  struct Case {
    // The pointer type selects the one-argument overload of removeMultipleWhiteSpaces in the table
    // below.
    void (*edit)(QString&);
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {removeMultipleSpaces, u"a   \tb", u"a b"},
      {removeMultipleSpaces, u"a\tb", u"a b"},
      {removeMultipleSpaces, u"  a\n b ", u" a\n b "},
      {removeMultipleWhiteSpaces, u"a \n\t b", u"a b"},
      {removeMultipleFeeds, u"a\r\n\nb", u"a\nb"},
      {removeMultipleFeeds, u"\n\na\n", u"\na\n"},
      {removeMutipleLinefeeds, u"\na\r\n\nb\n", u"a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.in).toStdString());
    QString s = S(c.in);
    c.edit(s);
    EXPECT_EQ(s, S(c.out));
  }
  // One bit for each of the 65536 UTF-16 units, lowest bit first: the comma is 44, so it sits in
  // byte 5, bit 4.
  uint8_t set[8192] = {};
  set[u',' >> 3] |= 1 << (u',' & 7);
  QString s = S(u",a,,b,");
  replaceMultipleOccurrencesOfCharactersInSet(s, set, S(u" | "));
  EXPECT_EQ(s, S(u"a | b"));
}

TEST(MutableString, Trimming) {
  // The ideographic space and U+0085 are trimmed too, not just ASCII blanks.
  QString s = S(u"\u3000 x \u0085");
  trimWhiteSpaces(s);
  EXPECT_EQ(s, S(u"x"));
  s = S(u"--a--");
  trimPrefixCharacter(s, u'-');
  EXPECT_EQ(s, S(u"a--"));
  s = S(u"--a--");
  trimCharacter(s, u'-');
  EXPECT_EQ(s, S(u"a"));
  s = S(u"---");
  trimSuffixCharacter(s, u'-');
  EXPECT_EQ(s, S(u""));
  // Unlike the other trims, this one leaves the line end at the front.
  s = S(u"\na\n\n");
  trimFeeds(s);
  EXPECT_EQ(s, S(u"\na"));
}

// The limit counts UTF-16 units while the cut falls between clusters, so the result can be shorter
// than the limit and even empty, as in the first row.
TEST(MutableString, TrimToLengthKeepsWholeCharacters) {
  struct Case {
    const char16_t* in;
    uint64_t length;
    const char16_t* out;
  } cases[] = {
      {u"e\u0301x", 1, u""},
      {u"e\u0301x", 2, u"e\u0301"},
      {u"e\u0301x", 3, u"e\u0301x"},
      {u"ab\U0001F600c", 3, u"ab"},  // never half a surrogate pair
      {u"abc", 10, u"abc"},
  };
  for (const Case& c : cases) {
    QString s = S(c.in);
    trimToLength(s, c.length);
    EXPECT_EQ(s, S(c.out)) << c.length;
  }
}

TEST(MutableString, Tabs) {
  struct Case {
    const char16_t* in;
    const char16_t* decoded;
  } decodeCases[] = {
      {u"ab\tc", u"ab  c"},
      {u"\tx", u"    x"},
      {u"abcd\te", u"abcd    e"},
      {u"a\n\tb", u"a\n    b"},
  };
  for (const Case& c : decodeCases) {
    QString s = S(c.in);
    decodeTabs(s, 4);
    EXPECT_EQ(s, S(c.decoded));
  }
  // A single blank that ends on a stop becomes a tab, as in "abc d"; one that stops short of it
  // stays, as in "a b".
  struct EncodeCase {
    const char16_t* in;
    const char16_t* encoded;
  } encodeCases[] = {
      {u"ab  c", u"ab\tc"},
      {u"a b", u"a b"},
      {u"        x", u"\t\tx"},
      {u"abc d", u"abc\td"},
      {u"a \tb", u"a\tb"},
  };
  for (const EncodeCase& c : encodeCases) {
    QString s = S(c.in);
    encodeTabs(s, 4);
    EXPECT_EQ(s, S(c.encoded)) << QString::fromUtf16(c.in).toStdString();
  }
}

TEST(MutableString, Replacing) {
  QString s = S(u"Foo foo fOO");
  EXPECT_EQ(replaceString(s, S(u"foo"), S(u"x"), false), 3u);
  EXPECT_EQ(s, S(u"x x x"));
  s = S(u"Foo foo");
  EXPECT_EQ(replaceString(s, S(u"foo"), QString()), 1u);
  EXPECT_EQ(s, S(u"Foo "));
  EXPECT_EQ(replaceString(s, QString(), S(u"y")), 0u);
  // Replacing with case sensitivity leaves the capital "A", which the call that ignores case then
  // finds through the lowercase "a".
  s = S(u"aAa");
  EXPECT_EQ(replaceCharacter(s, u'a', u'b'), 2u);
  EXPECT_EQ(s, S(u"bAb"));
  EXPECT_EQ(replaceCharacter(s, u'a', u'c', false), 1u);
  EXPECT_EQ(s, S(u"bcb"));
  QString empty;
  EXPECT_EQ(replaceCharacter(empty, u'a', u'b'), 0u);
  s = S(u"Dear NAME, NAME");
  EXPECT_EQ(replaceStringWithFormat(s, S(u"NAME"), S(u"%1 (%2)"), S(u"Ann"), 7), 2u);
  EXPECT_EQ(s, S(u"Dear Ann (7), Ann (7)"));
  // The format "%1" is filled with "%n" first, and the result goes in as literal text, so neither
  // percent sign is interpreted again.
  s = S(u"%s %n");  // text is never a format
  EXPECT_EQ(replaceStringWithFormat(s, S(u"%s"), S(u"%1"), S(u"%n")), 1u);
  EXPECT_EQ(s, S(u"%n %n"));
}

}  // namespace
}  // namespace orvix::text
