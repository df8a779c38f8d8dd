/*
 * Tests the analysis of wildcard patterns and the string helpers around it: classifying and
 * compacting a pattern in place, bounding the length of its matches, choosing character tables,
 * testing whole strings and splitting text into words. Compaction writes into the caller's units,
 * so patterns are copied into a vector first. The last test also changes the similarity
 * thresholds, which keep their values between calls, and puts them back before it ends.
 */
#include "text/wildcard.h"

#include <gtest/gtest.h>

#include <vector>

#include "text/character_tables.h"

namespace orvix::text {
namespace {

// Reads up to the terminating zero, so a test literal cannot contain a zero unit.
QString s(const char16_t* text) { return QString::fromUtf16(text); }

struct Optimized {
  int shape;
  Range range;
};

Optimized optimize(const QString& pattern, uint64_t minLiteral) {
  // optimizeWildcard() rewrites the units it is given, so it works on a copy and the QString keeps
  // its contents.
  std::vector<char16_t> units(reinterpret_cast<const char16_t*>(pattern.utf16()),
                              reinterpret_cast<const char16_t*>(pattern.utf16()) + pattern.size());
  // The odd start value shows whether the range was written at all: rows that expect {777, 777}
  // require it to stay untouched.
  Range range{777, 777};
  const int shape = optimizeWildcard(units.data(), units.data() + units.size(), &range, minLiteral);
  return {shape, range};
}

// In these rows shapes 0 to 5 belong to patterns with no class left after compaction and 6 to 9 to
// patterns that keep one. Shape 10 covers malformed patterns and those with fewer literal units
// than the minimum.
TEST(WildcardTest, OptimizeWildcardClassifiesAndCompacts) {
  struct {
    const char16_t* pattern;
    // One pattern can change shape with this value: "a*" has one literal unit, so it gives 2 for a
    // minimum of 1 and 10 for a minimum of 2.
    uint64_t minLiteral;
    int shape;
    const char16_t* compacted;  // null: not checked
    // A start and a length, counted in the compacted units: "**abc" shrinks to "*abc", whose
    // literal part starts at 1 and has 3 units.
    Range range;
  } cases[] = {
      {u"abc", 1, 0, u"abc", {0, 3}},
      {u"ab?", 1, 1, u"ab?", {0, 3}},
      {u"abc*", 1, 2, u"abc*", {0, 3}},
      {u"**abc", 1, 3, u"*abc", {1, 3}},
      {u"*abc*", 1, 4, u"*abc*", {1, 3}},
      {u"**abc***", 1, 4, u"*abc*", {1, 3}},
      {u"a*c", 1, 5, u"a*c", {0, 3}},
      {u"a?*", 1, 5, u"a?*", {0, 3}},
      {u"*a*b*", 1, 5, u"*a*b*", {0, 5}},
      {u"a*", 2, 10, nullptr, {0, 2}},          // fewer literal units than the minimum
      {u"a*", 1, 2, u"a*", {0, 1}},
      {u"*", 1, 10, nullptr, {0, 1}},
      {u"?", 1, 10, nullptr, {0, 1}},
      {u"*?*", 1, 10, nullptr, {0, 3}},
      {u"[abc]x*", 1, 7, u"[abc]x*", {0, 6}},
      {u"*[abc]", 1, 8, u"*[abc]", {1, 5}},
      {u"x[a-c]y", 1, 9, u"x[a-c]y", {0, 7}},
      {u"*x[ab]*", 1, 6, u"*x[ab]*", {0, 7}},
      {u"x*[ab]y", 1, 6, u"x*[ab]y", {0, 7}},
      {u"[a|b]", 1, 9, u"[ab]", {0, 4}},        // "|" is dropped
      {u"[-]x", 1, 0, u"x", {0, 1}},            // a class without a real member is removed
      {u"*[^]*x", 1, 5, u"**x", {0, 3}},        // stars around a removed class stay apart
      {u"ab]", 1, 10, nullptr, {777, 777}},     // "]" outside a class: range untouched
      {u"[a[b]", 1, 10, nullptr, {777, 777}},
      {u"[ab", 1, 10, nullptr, {777, 777}},
      {u"[a|", 1, 10, nullptr, {777, 777}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << QString::fromUtf16(c.pattern).toStdString() << " min " << c.minLiteral);
    const Optimized o = optimize(s(c.pattern), c.minLiteral);
    EXPECT_EQ(o.shape, c.shape);
    EXPECT_EQ(o.range, c.range);
    // optimize() discards its buffer, so the pattern is processed again on a fresh copy to look at
    // the rewritten units. Only as many units as the expected text has are compared; what follows
    // them is not checked.
    if (c.compacted) {
      std::vector<char16_t> units(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
      Range r;
      optimizeWildcard(units.data(), units.data() + units.size(), &r, c.minLiteral);
      const uint64_t n = std::char_traits<char16_t>::length(c.compacted);
      EXPECT_EQ(QString::fromUtf16(units.data(), n), s(c.compacted));
    }
  }
  Range r{5, 5};
  // An empty pattern still needs a real address, with start and end equal. Unlike a malformed
  // pattern, it does set the range, to {0, 0}.
  char16_t empty[1] = {0};
  EXPECT_EQ(optimizeWildcard(empty, empty, &r, 1), 10);
  EXPECT_EQ(r, makeRange(0, 0));
}

// A literal, a "?" and a class count one each, while a "*" adds nothing to the minimum and turns
// the maximum into NotFound. For "a*[xyz]?" the minimum is 1 + 0 + 1 + 1 = 3.
TEST(WildcardTest, MinimumAndMaximumLength) {
  struct {
    const char16_t* pattern;
    uint64_t min, max;
  } cases[] = {
      {u"a*[xyz]?", 3, NotFound},
      {u"a[xyz]?", 3, 3},
      {u"", 0, 0},
      {u"**", 0, NotFound},
      {u"[ab", 1, 1},      // an open class counts one up to the end
      {u"[*]x", 2, 2},     // a "*" inside a class is a member
  };
  for (const auto& c : cases) {
    const QString p = s(c.pattern);
    SCOPED_TRACE(p.toStdString());
    const char16_t* u = reinterpret_cast<const char16_t*>(p.utf16());
    EXPECT_EQ(minWildcardLen(u, u + p.size()), c.min);
    EXPECT_EQ(maxWildcardLen(u, u + p.size()), c.max);
    EXPECT_EQ(wildcardLength(p), c.min);
  }
}

TEST(WildcardTest, TablesForComparison) {
  // Bit 1 selects upper-casing and bit 2 the umlaut table, so 3 selects the table that does both.
  // The comparisons rely on the init functions returning the same table on repeated calls.
  EXPECT_EQ(unicharTableForWildcardComparison(0), nullptr);
  EXPECT_EQ(unicharTableForWildcardComparison(1), initUpperCharsTable());
  EXPECT_EQ(unicharTableForWildcardComparison(2), initUmlautsCharsTable());
  EXPECT_EQ(unicharTableForWildcardComparison(3), initUpperUmlautsCharsTable());
  EXPECT_EQ(unicharTableForWildcardComparison(4 | 1), initUpperCharsTable());  // only the low bits count

  ConversionTable lower = initLowerCharsTable(), upper = initUpperCharsTable(), fold = initUmlautsCharsTable();
  ConversionTable lowerFold = initLowerUmlautsCharsTable(), upperFold = initUpperUmlautsCharsTable();
  // A table is covered by itself and by one that adds folding to the same mapping, but not the
  // other way round. Upper-casing is not covered by the lower-casing fold, and null on either side
  // gives false.
  EXPECT_TRUE(isUnicharTableCoveredByTable(upper, upper));
  EXPECT_TRUE(isUnicharTableCoveredByTable(lower, lowerFold));
  EXPECT_TRUE(isUnicharTableCoveredByTable(upper, upperFold));
  EXPECT_TRUE(isUnicharTableCoveredByTable(fold, lowerFold));
  EXPECT_TRUE(isUnicharTableCoveredByTable(fold, upperFold));
  EXPECT_FALSE(isUnicharTableCoveredByTable(upperFold, upper));
  EXPECT_FALSE(isUnicharTableCoveredByTable(upper, lowerFold));
  EXPECT_FALSE(isUnicharTableCoveredByTable(nullptr, upper));
  EXPECT_FALSE(isUnicharTableCoveredByTable(upper, nullptr));

  // The end pointer excludes the terminating zero. The "*" must come through the mapping unchanged
  // or the pattern would lose its meaning, and the null table afterwards leaves the units as they
  // are.
  char16_t pattern[] = u"a\u00e9*";
  prepareWildcardUsingUnicharTable(pattern, pattern + 3, upperFold);
  EXPECT_EQ(QString::fromUtf16(pattern, 3), QStringLiteral("AE*"));
  prepareWildcardUsingUnicharTable(pattern, pattern + 3, nullptr);
  EXPECT_EQ(QString::fromUtf16(pattern, 3), QStringLiteral("AE*"));
}

TEST(WildcardTest, PatternTestsOnStrings) {
  const QString report = QStringLiteral("report.pdf");
  EXPECT_TRUE(isLikeWildcard(report, QStringLiteral("*.pdf")));
  EXPECT_FALSE(isLikeWildcard(report, QStringLiteral("*.PDF")));
  EXPECT_TRUE(isCaseInsensitiveLikeWildcard(report, QStringLiteral("*.PDF")));
  EXPECT_TRUE(isCaseInsensitiveLikeWildcard(report, QStringLiteral("REP*")));
  EXPECT_TRUE(isLikeWildcard(report, QStringLiteral("*")));
  // An empty subject fails here even against "*", although stringMatchesWildcard() accepts that
  // pair.
  EXPECT_FALSE(isLikeWildcard(QString(), QStringLiteral("*")));
  EXPECT_FALSE(isLikeWildcard(report, QString()));
  EXPECT_FALSE(isLikeWildcard(report, QStringLiteral("[r]*")));  // no classes in the plain form
  EXPECT_TRUE(isLikeUnixWildcard(report, QStringLiteral("[pqr]*.pdf")));
  EXPECT_FALSE(isLikeUnixWildcard(report, QStringLiteral("[^r]*")));
  EXPECT_TRUE(isCaseInsensitiveLikeUnixWildcard(report, QStringLiteral("[P-R]EPORT.???")));
  EXPECT_FALSE(isLikeUnixWildcard(report, QStringLiteral("[P-R]EPORT.???")));
}

TEST(WildcardTest, StringHelpersAndThresholds) {
  EXPECT_EQ(wildcardType(QStringLiteral("foo*")), 2);
  // An empty string has type 0 here, whereas optimizeWildcard() gives 10 for an empty pattern.
  EXPECT_EQ(wildcardType(QString()), 0);
  EXPECT_EQ(wildcardType(QStringLiteral("*")), 10);
  EXPECT_EQ(stringByWildcardingAllCharacters(QStringLiteral("abc")), QStringLiteral("*a*b*c*"));
  EXPECT_EQ(stringByWildcardingAllCharacters(QString()), QStringLiteral("**"));

  // Starting from true proves that the call clears the flag. The "-" inside "[a-z]" neither splits
  // the word nor counts as a hyphen, while the one in "e-mail" does both.
  bool hyphenated = true;
  EXPECT_EQ(wordsUsingWildcardSeparation(QStringLiteral("foo* b?r [a-z]x"), &hyphenated),
            QStringList({"foo*", "b?r", "[a-z]x"}));
  EXPECT_FALSE(hyphenated);
  EXPECT_EQ(wordsUsingWildcardSeparation(QStringLiteral("e-mail"), &hyphenated), QStringList({"e", "mail"}));
  EXPECT_TRUE(hyphenated);
  // An empty string gives a result that tests false, and the flag left true by the call before is
  // still reset.
  EXPECT_FALSE(wordsUsingWildcardSeparation(QString(), &hyphenated));
  EXPECT_FALSE(hyphenated);
  EXPECT_EQ(numberOfWordsUsingWildcardSeparation(QStringLiteral("U.S.A")), 3u);
  EXPECT_EQ(numberOfWordsUsingWildcardSeparation(QString()), 0u);

  EXPECT_EQ(minWildcardFuzzyAnalogy(), 0.75);
  // This is the float 0.2f widened to double, not the double 0.2. The comparison is exact, so the
  // last line restores the value through the same cast.
  EXPECT_EQ(minWildcardRelatedAnalogy(), 0.20000000298023224);
  // The new values would carry over into later tests in the same process, so both thresholds are
  // set back. EXPECT lets the test go on after a failure, so the restoring calls still run.
  setMinWildcardFuzzyAnalogy(0.5);
  EXPECT_EQ(minWildcardFuzzyAnalogy(), 0.5);
  setMinWildcardFuzzyAnalogy(0.75);
  setMinWildcardRelatedAnalogy(0.3);
  EXPECT_EQ(minWildcardRelatedAnalogy(), 0.3);
  setMinWildcardRelatedAnalogy(static_cast<double>(0.2f));
}

}  // namespace
}  // namespace orvix::text
