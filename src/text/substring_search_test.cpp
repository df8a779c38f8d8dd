/*
 * Pins down selection search, containment, counting, list lookups and name proposals on short
 * literal strings. Two tests walk a table of cases and name the running one through SCOPED_TRACE,
 * so a failure can be traced to its row. The others mostly pair a match with a near miss in case
 * or length. No state passes between tests.
 */
#include "text/substring_search.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

using testing::S;

// The text holds abc at 0 and 4. An empty range excludes nothing, so {0, 0} forward finds the copy
// at 0, while {0, 3} forward moves on to 4.
TEST(SubstringSearch, FindAroundSelection) {
  const QString s = S(u"abc abc");
  const QString abc = S(u"abc");
  struct Case {
    Range range;
    bool forward, wrap;
    Range found;
  } cases[] = {
      {{0, 3}, true, false, {4, 3}},        {{4, 3}, true, true, {0, 3}},
      {{4, 3}, true, false, RangeNotFound}, {{4, 3}, false, false, {0, 3}},
      {{0, 3}, false, false, RangeNotFound}, {{0, 3}, false, true, {4, 3}},
      {{0, 0}, true, true, {0, 3}},          {{2, 0}, true, true, {4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.range.location) + (c.forward ? " forward" : " backward") +
                 (c.wrap ? " wrap" : ""));
    EXPECT_EQ(findString(s, abc, c.range, {.caseSensitive = true, .forward = c.forward, .wrap = c.wrap}), c.found);
  }
  EXPECT_EQ(findString(s, S(u"ABC"), {0, 3}, {.forward = true}), (Range{4, 3}));
  // With wrap set the whole text is open to the search, so only the case of the letters can cause
  // the miss.
  EXPECT_EQ(findString(s, S(u"ABC"), {0, 3}, {.caseSensitive = true, .forward = true, .wrap = true}), RangeNotFound);
  EXPECT_EQ(findString(s, QString(), {0, 3}, {.caseSensitive = true, .forward = true, .wrap = true}), RangeNotFound);
}

TEST(SubstringSearch, ContainmentAndCounts) {
  const QString s = S(u"Hello");
  EXPECT_TRUE(containsSubstring(s, s));
  EXPECT_TRUE(containsSubstring(s, S(u"hello"), false));
  EXPECT_FALSE(containsSubstring(s, S(u"hello")));
  EXPECT_FALSE(containsSubstring(s, S(u"")));
  EXPECT_FALSE(containsSubstring(S(u""), S(u"a")));
  EXPECT_FALSE(containsSubstring(s, S(u"Hello!")));
  // The matches are at 0 and 2; counting overlaps would give 3.
  EXPECT_EQ(countSubstring(S(u"aaaa"), S(u"aa")), 2u);
  EXPECT_EQ(countSubstring(S(u"abc"), S(u"x")), 0u);
  EXPECT_EQ(countSubstring(S(u"aAa"), S(u"a"), false), 3u);
  EXPECT_TRUE(containsSubstrings(s, {S(u"x"), S(u"ll")}));
  EXPECT_FALSE(containsSubstrings(s, {S(u"x"), S(u"LL")}));
  EXPECT_TRUE(containsSubstrings(s, {S(u"x"), S(u"LL")}, false));
}

TEST(SubstringSearch, CStringLists) {
  const QString page = S(u"Error 404 - Not Found");
  const char* const lower[] = {"nothing", "error 404", nullptr};
  const char* const upper[] = {"Error", nullptr};
  EXPECT_TRUE(containsSubCStrings(page, lower, false));
  EXPECT_FALSE(containsSubCStrings(page, lower, true));
  // The receiver is lower-cased but the list is not, so the capital E finds no partner.
  EXPECT_FALSE(containsSubCStrings(page, upper, false));
  EXPECT_TRUE(containsSubCStrings(page, upper));
  const char* const high[] = {"\xC3\xA9", nullptr};  // bytes above 0x7F never match
  // The receiver's units have the same numeric values as the two bytes, so a match here would mean
  // high bytes were widened to units.
  EXPECT_FALSE(containsSubCStrings(S(u"\u00C3\u00A9"), high));
  const char16_t text[] = u"abc";
  const char* const tail[] = {"bc", nullptr};
  EXPECT_TRUE(fastContainsSubCStrings(text, 3, tail, nullptr));
  // The count bounds the search, not the buffer: "bc" needs the c at index 2.
  EXPECT_FALSE(fastContainsSubCStrings(text, 2, tail, nullptr));
  EXPECT_FALSE(fastContainsSubCStrings(text, 0, tail, nullptr));
}

TEST(SubstringSearch, ListLookups) {
  const QStringList list{S(u"a"), S(u"ReadMe"), S(u"readme")};
  // The first match in list order wins, so ignoring case stops at "ReadMe", while the exact lookup
  // goes on to index 2.
  EXPECT_EQ(indexOfStringEqualToNoCase(list, S(u"readme")), 1u);
  EXPECT_EQ(indexOfStringEqualTo(list, S(u"readme")), 2u);
  EXPECT_EQ(indexOfStringEqualTo(list, S(u"")), NotFound);
  EXPECT_TRUE(containsString(list, S(u"a")));
  EXPECT_FALSE(containsString(list, S(u"A")));
  EXPECT_TRUE(containsStringNoCase(list, S(u"A")));
  EXPECT_FALSE(containsStringNoCase(QStringList(), S(u"A")));
}

// Prefix and shared words are compared without case and keep the first name's spelling. The
// invoices share "Invoice 2023-0", which is trimmed back to its last letter.
TEST(SubstringSearch, ProposedNames) {
  const QString untitled = S(u"Untitled");
  struct Case {
    QStringList names;
    QString name;
  } cases[] = {
      {{S(u"Invoice 2023-01"), S(u"invoice 2023-02")}, S(u"Invoice")},
      {{S(u"Report"), S(u"Reporting")}, S(u"Report")},
      {{S(u"Alpha Notes"), S(u"Beta Notes")}, S(u"Notes")},
      {{S(u"ab"), S(u"cd")}, untitled},
      {{}, untitled},
      {{S(u"Trip to Rome"), S(u"Rome: trip photos"), S(u"TRIP ROME")}, S(u"Trip Rome")},
      {{S(u"  (Draft) Plan 2")}, S(u"Draft) Plan")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.join(u'|').toStdString());
    EXPECT_EQ(proposedNameWithDefaultName(c.names, untitled), c.name);
  }
  EXPECT_TRUE(proposedName({S(u"ab"), S(u"cd")}).isNull());
}

}  // namespace
}  // namespace orvix::text
