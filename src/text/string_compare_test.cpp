/*
 * Checks the comparisons of string_compare.h and also the line and character walks of
 * string_lines.h. The comparison tests cover case, accents, unequal lengths and null against empty
 * texts. The line tests fix what counts as a line end, how ranges are cut and which line a range
 * belongs to.
 */
#include "text/string_compare.h"

#include <gtest/gtest.h>

#include "text/string_lines.h"
#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

using testing::S;

TEST(StringCompare, WholeTextsPrefixesAndSuffixes) {
  EXPECT_FALSE(isEqualToStringNoCase(S(u"Straße"), S(u"STRASSE")));  // lengths differ
  EXPECT_TRUE(isEqualToStringNoCase(S(u"abc"), S(u"ABC")));
  EXPECT_TRUE(isEqualToStringNoCase(S(u""), S(u"")));
  // Two null strings are not equal, although two empty ones are.
  EXPECT_FALSE(isEqualToStringNoCase(QString(), QString()));
  EXPECT_TRUE(isEqualToStringNoCase(S(u"ÉCOLE"), S(u"école")));

  EXPECT_TRUE(isNonUmlautedEqualToStringNoCase(S(u"Müller"), S(u"MULLER")));
  // The table maps one unit to one unit, so "ü" matches "U" but never "ue".
  EXPECT_FALSE(isNonUmlautedEqualToStringNoCase(S(u"Müller"), S(u"Mueller")));

  EXPECT_TRUE(hasPrefixNoCase(S(u"Hello"), S(u"hE")));
  EXPECT_TRUE(hasSuffixNoCase(S(u"Hello"), S(u"LLO")));
  // An empty prefix or suffix is refused, even for an empty text.
  EXPECT_FALSE(hasPrefixNoCase(S(u"Hello"), S(u"")));
  EXPECT_FALSE(hasSuffixNoCase(S(u""), S(u"")));
  EXPECT_FALSE(hasPrefixNoCase(S(u"He"), S(u"Hello")));
  EXPECT_FALSE(hasSuffixNoCase(QString(), S(u"a")));
}

TEST(StringCompare, Ranges) {
  // "Wörld" begins at index 6 and has 5 units, which gives the range {6, 5} used below.
  const QString s = S(u"Hello Wörld");
  EXPECT_TRUE(rangeIsEqualTo(s, {6, 5}, S(u"Wörld")));
  EXPECT_FALSE(rangeIsEqualTo(s, {6, 5}, S(u"wörld")));
  EXPECT_TRUE(rangeIsEqualToNoCase(s, {6, 5}, S(u"WÖRLD")));
  EXPECT_TRUE(rangeIsNonUmlautedEqualToNoCase(s, {6, 5}, S(u"world")));
  EXPECT_FALSE(rangeIsEqualTo(s, {6, 4}, S(u"Wörld")));
  EXPECT_TRUE(rangeIsEqualTo(s, {3, 0}, QString()));
  EXPECT_TRUE(rangeIsEqualToNoCase(s, {3, 0}, S(u"")));
  // This comparison refuses a null text even for an empty range, unlike the two above.
  EXPECT_FALSE(rangeIsNonUmlautedEqualToNoCase(s, {3, 0}, QString()));
}

TEST(StringLines, WalkCountsAndSplits) {
  // CR LF is one line end, so "\r\r\n" holds two: a lone CR and a pair. An end at the close of the
  // text opens no further line, hence 1 for "a\n". The last case has five different ends and text
  // after the fifth, which makes six.
  struct Case {
    const char16_t* text;
    uint64_t lines;
  } cases[] = {
      {u"a\r\nb", 2}, {u"a\n", 1}, {u"\n\n", 2}, {u"\r\r\n", 2}, {u"", 0},
      {u"a\u000Bb\u0085c", 1},  // VT and NEL are not line ends
      {u"a\u2028b\uFFFCc\uFEFFd\u0003e\u000Cf", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
    EXPECT_EQ(numberOfLines(S(c.text)), c.lines);
    EXPECT_EQ(static_cast<uint64_t>(lines(S(c.text)).size()), c.lines);
  }
  std::vector<Range> ranges;
  enumerateLineRanges(S(u"a\r\nb"), [&](const char16_t*, uint64_t l, uint64_t n) {
    ranges.push_back({l, n});
    return false;
  });
  // Each range includes its line end: "a" with CR LF takes 3 units, so the next line starts at 3.
  EXPECT_EQ(ranges, (std::vector<Range>{{0, 3}, {3, 1}}));
  ranges.clear();
  enumerateLineRanges(S(u"a\n\n"), [&](const char16_t*, uint64_t l, uint64_t n) {
    ranges.push_back({l, n});
    return true;  // stops after the first
  });
  EXPECT_EQ(ranges, (std::vector<Range>{{0, 2}}));
  EXPECT_EQ(lines(S(u"x\ny")), (QStringList{S(u"x\n"), S(u"y")}));
  EXPECT_EQ(lines(S(u"a\r\n")), (QStringList{S(u"a\r\n")}));
}

TEST(StringLines, LineOfRange) {
  // The line feed stands at 2, CR at 5 and LF at 6; the text has 9 units, so index 9 lies past the
  // end.
  const QString s = S(u"ab\ncd\r\nef");
  EXPECT_EQ(lineOfRange(s, {3, 1}), 1u);  // first unit of the second line
  EXPECT_EQ(lineOfRange(s, {2, 1}), 0u);  // the first line's LF
  EXPECT_EQ(lineOfRange(s, {6, 2}), 1u);  // starts on the LF of CR LF
  EXPECT_EQ(lineOfRange(s, {7, 1}), 2u);
  // An empty range belongs to no line, even at a valid index.
  EXPECT_EQ(lineOfRange(s, {3, 0}), NotFound);
  EXPECT_EQ(lineOfRange(s, {9, 1}), NotFound);
}

TEST(StringLines, FirstLineAndFeed) {
  EXPECT_EQ(firstLine(S(u"Title\u2029Body")), S(u"Title"));
  // U+FEFF is a line end, so the first line is empty but, as the next check shows, not null.
  EXPECT_EQ(firstLine(S(u"\uFEFFText")), S(u""));
  EXPECT_FALSE(firstLine(S(u"\uFEFFText")).isNull());
  EXPECT_EQ(firstLine(S(u"whole")), S(u"whole"));
  EXPECT_TRUE(firstLine(QString()).isNull());

  EXPECT_EQ(feedOfLine(S(u"abc\r\n")), S(u"\r\n"));
  // The whole trailing run counts as the feed, not just the last line end.
  EXPECT_EQ(feedOfLine(S(u"\n\n")), S(u"\n\n"));
  EXPECT_EQ(feedOfLine(S(u"abc")), S(u""));
  EXPECT_EQ(lengthOfFeedOfLine(S(u"abc")), 0u);
  EXPECT_EQ(lengthOfFeedOfLine(S(u"\n\n\n")), 3u);
  EXPECT_TRUE(hasFeedOfLine(S(u"a\u2028")));
  EXPECT_FALSE(hasFeedOfLine(S(u"a\u0085")));
  EXPECT_FALSE(hasFeedOfLine(S(u"")));
}

TEST(StringLines, CharacterWalkRereadsTheLength) {
  QString s = S(u"abcd");
  QString seen;
  enumerateCharacters(s, [&](const QString& c, uint64_t index, bool*) {
    seen += c;
    // Shortening the text inside the handler leaves two units, so the walk must end after "b" and
    // not go on to the old length.
    if (index == 0) s.chop(2);  // the walk sees the shorter text
  });
  EXPECT_EQ(seen, S(u"ab"));
  seen.clear();
  enumerateCharacters(S(u"xyz"), [&](const QString& c, uint64_t, bool* stop) {
    seen += c;
    *stop = c == u"y";
  });
  // The handler appends "y" before it asks to stop, so "y" is seen and "z" is not.
  EXPECT_EQ(seen, S(u"xy"));
}

TEST(StringLinesDeathTest, CharacterWalkWithoutHandler) {
  // An empty handler must end the process with a message that contains "block"; the statement runs
  // in a child process, so the test run itself goes on.
  EXPECT_DEATH(enumerateCharacters(S(u"a"), CharacterHandler()), "block");
}

}  // namespace
}  // namespace orvix::text
