/*
 * Checks the marker searches on short literal texts: a table of regions with exact positions
 * first, then null and empty markers, then walking, deleting and first-of-list searches. Expected
 * values are exact ranges, so an offset error shows even when the text cut out looks right.
 */
#include "robot/string_range.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvix::robot {
namespace {

struct RegionCase {
  const char* text;
  const char* start;
  const char* end;  // nullptr = nil
  uint64_t options;
  bool required;
  // Location and length in UTF-16 units of the converted string, not bytes of text: Café<t> is 7
  // units although its UTF-8 form has 8 bytes.
  Range expected;
};

TEST(StringRange, RegionBetweenMarkers) {
  // Two rows traced: in A[1]B[2] the backwards search takes the [ at 5, and the ] behind it is at
  // 7, giving {6, 1}. In the row with e + U+0301 the one-unit é of the marker matches two units of
  // text, so the region starts at 3, not 2.
  const RegionCase cases[] = {
      {"x[b]y[/b]z", "[b]", "[/b]", 0, false, {4, 1}},
      {"x[b][/b]z", "[b]", "[/b]", 0, false, {4, 0}},
      {"x[b]yz", "[b]", "[/b]", 0, false, {4, 2}},         // no end: to the end
      {"x[b]yz", "[b]", "[/b]", 4, false, RangeNotFound},  // backwards: nothing
      {"x[b]yz", "[b]", "[/b]", 0, true, RangeNotFound},   // required end
      {"a--b--c", "--", "--", 0, false, {3, 1}},           // end searched behind the start
      {"A[1]B[2]", "[", "]", 4, false, {6, 1}},            // last start, end still forward
      {"x[B]y[/b]", "[b]", "[/B]", 1, false, {4, 1}},      // case-insensitive both
      {"x[B]y[/b]", "[b]", "[/B]", 0, false, RangeNotFound},
      {"x[b]y[/b]", "[b]", "[/b]", 8 | 1024, false, {4, 1}},  // anchored and regex dropped
      {"Caf\u00e9<t>x</t>", "<t>", "</t>", 0, false, {7, 1}},
      {"r\u00e9sum\u00e9 [x]", "resume ", nullptr, 128, false, {7, 3}},  // diacritic-insensitive
      {"e\u0301t\u00e9", "\u00e9t", nullptr, 0, false, {3, 1}},          // canonical equivalence
      {"\u00e9x", "e", nullptr, 0, false, RangeNotFound},                // never half a character
      {"\u00e9t\u00e9", "e\u0301", "\u00e9", 0, false, {1, 1}},          // canonical equivalence
      {"\uFF21\uFF22C", "AB", nullptr, 256, false, {2, 1}},              // width-insensitive
      {"abc", "", "c", 0, false, RangeNotFound},
  };
  for (const RegionCase& k : cases) {
    // The rows share one expectation, so the trace names the text of the row that failed.
    SCOPED_TRACE(k.text);
    const Range r = stringRangeWithStart(QString::fromUtf8(k.text), QString::fromUtf8(k.start),
                                         k.end ? QString::fromUtf8(k.end) : QString(), k.required, k.options);
    EXPECT_EQ(r, k.expected);
  }
  EXPECT_EQ(substringWithStart(QStringLiteral("x[b]y[/b]z"), QStringLiteral("[b]"), QStringLiteral("[/b]"), 0), "y");
  // The same input gives the found range {4, 0} in the table above; only the substring form turns
  // it into null.
  EXPECT_TRUE(
      substringWithStart(QStringLiteral("x[b][/b]z"), QStringLiteral("[b]"), QStringLiteral("[/b]"), 0).isNull());
}

TEST(StringRange, MarkersOfThePair) {
  StringRange r;
  r.setStartEnd(QStringLiteral(""), QString());
  EXPECT_TRUE(r.start().isNull());
  EXPECT_TRUE(r.end().isNull());
  r.setStart(QStringLiteral(""));  // the plain setter stores the empty marker ...
  EXPECT_FALSE(r.start().isNull());
  // ... and every search with it finds nothing.
  EXPECT_TRUE(substringWithStringRange(QStringLiteral("abc"), &r, 0).isNull());
  EXPECT_TRUE(substringWithStringRange(QStringLiteral("abc"), nullptr, 0).isNull());
}

TEST(StringRange, WalkDeleteAndFindFirst) {
  std::vector<std::pair<QString, Range>> seen;
  // Passes the backwards bit on purpose: the regions still arrive in forward order.
  enumerateSubstringsWithStart(QStringLiteral("{i}a{/i}{i}b{/i}"), QStringLiteral("{i}"), QStringLiteral("{/i}"), 4,
                               [&](const QString& s, Range r) { seen.emplace_back(s, r); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "{i}a{/i}");
  EXPECT_EQ(seen[0].second, (Range{0, 8}));
  EXPECT_EQ(seen[1].second, (Range{8, 8}));
  seen.clear();
  // The second start marker covers 9 to 12, the text's full length, so no room is left for an end
  // marker.
  enumerateSubstringsWithStart(QStringLiteral("{i}a{/i}x{i}"), QStringLiteral("{i}"), QStringLiteral("{/i}"), 0,
                               [&](const QString& s, Range r) { seen.emplace_back(s, r); });
  EXPECT_EQ(seen.size(), 1u);  // a start marker at the very end ends the walk

  QString s = QStringLiteral("a((x))b");
  deleteCharactersInRangeWithStart(s, QStringLiteral("(("), QStringLiteral("))"), 0);
  EXPECT_EQ(s, "ab");
  s = QStringLiteral("a((xb");
  deleteCharactersInRangeWithStart(s, QStringLiteral("(("), QStringLiteral("))"), 0);
  EXPECT_EQ(s, "a((xb");

  // List order wins over position: b at 1 is reported although a occurs earlier, at 0.
  EXPECT_EQ(findStrings(QStringLiteral("abc"), {QStringLiteral("b"), QStringLiteral("a")}), 1u);
  EXPECT_EQ(findStrings(QStringLiteral("abc"), {QStringLiteral("b")}, 0, 3), NotFound);
  // The null first entry ends the list at once, so a is not searched for.
  EXPECT_EQ(findStrings(QStringLiteral("abc"), {QString(), QStringLiteral("a")}), NotFound);
  EXPECT_EQ(findStrings(QStringLiteral("aBc"), {QStringLiteral("b")}, 1), 1u);
}

}  // namespace
}  // namespace orvix::robot
