/*
 * Runs the snippet, occurrence record, wildcard and query parsing functions on short texts and
 * compares the results with exact strings and ranges. The snippet cases pass through one helper or
 * fill an OccurrenceAssembly in place; its fields choose how matches are found, where segments end
 * and what comes back when nothing matches. Some cases search the sample text of QueryTerms, so
 * their expected words and positions depend on its wording. The tests share no mutable state and
 * can run in any order.
 */
#include "search/snippets.h"

#include <gtest/gtest.h>

#include "text/character_tables.h"

namespace orvix::search {
namespace {

const uint8_t* sentences() { return text::defaultSentenceSeparators(); }
const uint8_t* lines() { return text::defaultLineSeparators(); }

// Leaves handler and separator at their defaults, so every occurrence is used and the expected
// snippets have one blank between segments. Positional arguments after the limit are
// onlyOccurrences, singleWords and the separator set.
QString wildcards(const QString& text, const QStringList& patterns, uint64_t limit, bool only = false,
                  bool singleWords = false, const uint8_t* separators = sentences()) {
  return assembleOccurrencesOfWildcards(text, patterns,
                                        {.comparison = 1,
                                         .minCharacters = 1,
                                         .separators = separators,
                                         .onlyOccurrences = only,
                                         .singleWords = singleWords,
                                         .limit = limit});
}

TEST(SnippetsTest, SegmentsAroundOccurrences) {
  const QString text = QStringLiteral("Alpha beta. Gamma alpha. Delta.");
  // The sentence "Delta" holds no match and is left out. The full stops are separators and belong
  // to no segment, so the two remaining sentences meet with just the blank between them.
  EXPECT_EQ(wildcards(text, {QStringLiteral("alpha")}, 0), QStringLiteral("Alpha beta Gamma alpha"));
  EXPECT_EQ(assembleOccurrencesOfWildcards(
                text, {QStringLiteral("alpha")},
                {.comparison = 1, .minCharacters = 1, .separators = sentences(), .separator = QStringLiteral(" | ")}),
            QStringLiteral("Alpha beta | Gamma alpha"));
  // A segment holding two occurrences is added once.
  EXPECT_EQ(wildcards(QStringLiteral("alpha and alpha. x"), {QStringLiteral("alpha")}, 0),
            QStringLiteral("alpha and alpha"));
  // An occurrence alone between separators needs singleWords.
  const QString heading = QStringLiteral("Title\nBody with title here.");
  // The first line is nothing but its occurrence, so it is dropped while singleWords is false. The
  // final full stop is missing from the result although lines() is in use, because in word mode a
  // segment ends at a whole word.
  EXPECT_EQ(wildcards(heading, {QStringLiteral("title")}, 0, false, false, lines()),
            QStringLiteral("Body with title here"));
  EXPECT_EQ(wildcards(heading, {QStringLiteral("title")}, 0, false, true, lines()),
            QStringLiteral("Title Body with title here"));
}

// The limit counts UTF-16 units and leaves out the "..." mark. In the emoji case "x alpha " takes
// 8 units and each emoji 2, so a limit of 11 would split the second emoji; the cut falls back to
// 10 units and keeps one.
TEST(SnippetsTest, LimitsAndNothingFound) {
  const QString text = QStringLiteral("One two three alpha four. Five six alpha seven eight nine ten.");
  // "One two three alpha four" takes 24 units and the blank one more, which leaves 5 of the 30.
  // Those go to the occurrence itself, so the second segment loses its leading "Five six" and ends
  // in "..." right after "alpha".
  EXPECT_EQ(wildcards(text, {QStringLiteral("alpha")}, 30), QStringLiteral("One two three alpha four alpha..."));
  // A cut never leaves half of a character beyond the BMP.
  EXPECT_EQ(wildcards(QStringLiteral("x alpha \U0001F600\U0001F600\U0001F600 end."), {QStringLiteral("alpha")}, 11),
            QStringLiteral("x alpha \U0001F600..."));
  // A limit of at least the text's length gives the text without searching.
  EXPECT_EQ(wildcards(text, {QStringLiteral("missing")}, 1000), text);
  // Unit 10 falls inside "three", which spans units 8 to 12. The word is completed and the blank
  // after it kept, so 14 units precede the mark, more than the limit.
  EXPECT_EQ(wildcards(text, {QStringLiteral("missing")}, 10), QStringLiteral("One two three ..."));
  EXPECT_TRUE(wildcards(text, {QStringLiteral("missing")}, 10, true).isNull());
  EXPECT_TRUE(wildcards(QString(), {QStringLiteral("a")}, 10).isNull());
  // The pattern does occur in the text; the null string comes from leaving separators unset.
  EXPECT_TRUE(
      assembleOccurrencesOfWildcards(text, {QStringLiteral("alpha")}, {.comparison = 1, .minCharacters = 1}).isNull());
}

TEST(SnippetsTest, QueryTreesStringsAndHandlers) {
  const QString text = QueryTerms::testString();
  const QString trees = assembleOccurrencesOfQueryTerms(
      text, {QueryTerms::queryTermsWithWildcard(QStringLiteral("rebum NEAR dolores"))},
      {.comparison = 1, .minCharacters = 1, .separators = sentences(), .onlyOccurrences = true});
  // Both words of the NEAR query lie in this sentence, and the sentence appears once as a single
  // segment.
  EXPECT_EQ(trees, QStringLiteral("At vero eos et accusam et justo duo dolores et ea rebum"));

  const QString chars = QStringLiteral("foo bar. baz qux.");
  // Character mode finds "AR" inside the word "bar", where a word pattern would need the whole
  // word. The segment still grows to the sentence ends, giving "foo bar".
  EXPECT_EQ(assembleOccurrencesOfString(chars, QStringLiteral("AR"),
                                        {.comparison = 1, .separators = sentences(), .onlyOccurrences = true}),
            QStringLiteral("foo bar"));
  // With comparison left at 0 case matters, so the capitals match nothing, and onlyOccurrences
  // turns that into a null string.
  EXPECT_TRUE(
      assembleOccurrencesOfString(chars, QStringLiteral("AR"), {.separators = sentences(), .onlyOccurrences = true})
          .isNull());

  // The handler is a plain function pointer and cannot capture anything, hence a static member;
  // state a handler needs would travel through the context pointer.
  struct Reject {
    // Rejects the "alpha" at location 0 and accepts the one at 11. Skipping an occurrence also
    // removes its segment, so "alpha x" is absent from the expected snippet.
    static bool firstOnly(const FastWordEnumerator&, uint64_t location, uint64_t, void*) { return location > 0; }
  };
  EXPECT_EQ(assembleOccurrencesOfWildcards(QStringLiteral("alpha x. y alpha."), {QStringLiteral("alpha")},
                                           {.comparison = 1,
                                            .minCharacters = 1,
                                            .separators = sentences(),
                                            .handler = &Reject::firstOnly,
                                            .onlyOccurrences = true}),
            QStringLiteral("y alpha"));
}

TEST(SnippetsTest, OccurrenceRecords) {
  const QString text = QStringLiteral("first line\r\nsecond alpha line\nthird alpha");
  const auto records =
      getOccurrencesOfWildcards(text, {QStringLiteral("alpha")},
                                {.comparison = 1, .minCharacters = 1, .separators = lines(), .minEnclosingWords = 1});
  ASSERT_EQ(records.size(), 2u);
  // "first line" takes units 0 to 9, CR LF units 10 and 11, and "second " units 12 to 18, so
  // "alpha" starts at 19.
  EXPECT_EQ(records[0].range, makeRange(19, 5));
  EXPECT_EQ(records[0].line, 1u);  // CR LF is one line end
  EXPECT_EQ(records[1].line, 2u);
  for (const OccurrenceRecord& r : records) {
    EXPECT_LE(r.stringRange.end(), static_cast<uint64_t>(text.size()));
    // Compares ranges in the text, not the length of the string, because "..." marks can make the
    // string longer than stringRange.
    EXPECT_TRUE(r.stringRange.location <= r.range.location && r.range.end() <= r.stringRange.end());
    EXPECT_TRUE(r.string.contains(QStringLiteral("alpha")));
  }
  // The context fills its whole line, so no "..." is added even though other lines come before it.
  EXPECT_EQ(records[1].string, QStringLiteral("third alpha"));
  EXPECT_TRUE(getOccurrencesOfWildcards(
                  text, {}, {.comparison = 1, .minCharacters = 1, .separators = lines(), .minEnclosingWords = 1})
                  .empty());
  EXPECT_TRUE(getOccurrencesOfWildcards(text, {QStringLiteral("x")},
                                        {.comparison = 1, .minCharacters = 1, .minEnclosingWords = 1})
                  .empty());

  // Context cut at the separators with "..." for text left out.
  const QString sentence = QStringLiteral("Aa bb. Cc dd ee ff gg. Hh");
  const auto cut =
      getOccurrencesOfString(sentence, QStringLiteral("ee"), {.separators = sentences(), .minEnclosingWords = 1});
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].line, 0u);
  EXPECT_TRUE(cut[0].string.contains(QStringLiteral("dd ee ff")));
  const auto trees = getOccurrencesOfQueryTerms(QueryTerms::testString(),
                                                {QueryTerms::queryTermsWithWildcard(QStringLiteral("dolor*"))},
                                                {.comparison = 1, .minCharacters = 1, .separators = sentences()});
  // The search resumes where the context of the previous record ended: the
  // "dolore" inside the first record's sentence is not recorded again.
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(QueryTerms::testString().mid(trees[1].range.location, trees[1].range.length), QStringLiteral("dolores"));
}

TEST(SnippetsTest, WildcardConveniences) {
  const QString text = QueryTerms::testString();
  // The order is that of the text, not of the patterns: "et" stands between two matches of the
  // first pattern. Repeats of "et" are merged.
  EXPECT_EQ(findStringsMatchingWildcards(text, {QStringLiteral("DOLOR*"), QStringLiteral("et")}, 1, 1),
            QStringList({"dolor", "et", "dolore", "dolores"}));
  // Without patterns the optional is empty, which differs from a present list with no entries.
  EXPECT_FALSE(findStringsMatchingWildcards(text, {}, 1, 1));
  const Range phrase = rangeOfWildcardWords(text, {QStringLiteral("diam"), QStringLiteral("nonumy")},
                                            makeRange(0, text.size()), 1, 1);
  EXPECT_EQ(text.mid(phrase.location, phrase.length), QStringLiteral("diam nonumy"));
  // The search functions take the list by non-const reference, so it has to be a named variable; a
  // temporary would not bind.
  QStringList patterns{QStringLiteral("rebum")};
  // The range starts exactly at the end of the text, so nothing is found although "rebum" occurs
  // earlier. The next call has the opposite case, a length far past the end, which is cut to the
  // text.
  EXPECT_EQ(findNextWildcard(text, patterns, false, makeRange(text.size(), 5), 1, 1), RangeNotFound);
  EXPECT_TRUE(findPreviousWildcard(text, patterns, false, makeRange(0, 100000), 1, 1).found());
  EXPECT_TRUE(containsAnyWildcard(text, {QStringLiteral("reb?m")}, 1, 1));
  QStringList strings{QStringLiteral("sit amet")};
  // "Lorem ipsum dolor " takes 18 units, so the phrase starts at 18 and covers 8.
  EXPECT_EQ(
      findNextQueryTerm(text, strings, false, makeRange(0, text.size()), {.caseSensitive = true, .anchored = true}),
      makeRange(18, 8));
}

TEST(SnippetsTest, WebSearchOperatorsAndParsingConveniences) {
  EXPECT_EQ(queryTermWithoutGoogleOperators(QStringLiteral("site:docs OR foo bar")), QStringLiteral("foo bar"));
  EXPECT_EQ(queryTermWithoutGoogleOperators(QStringLiteral("filetype:pdf report")), QStringLiteral("report"));
  EXPECT_TRUE(queryTermSite(QStringLiteral("a site:")).isNull());
  EXPECT_EQ(queryTermSite(QStringLiteral("a site:x.org b")), QStringLiteral("x.org"));
  EXPECT_EQ(queryTermSites(QStringLiteral("site:alpha x site:beta")), QStringList({"alpha", "beta"}));
  // The operator prefix is matched with case, so a capital S makes this an ordinary word.
  EXPECT_FALSE(isGoogleOperator(QStringLiteral("Site:x")));
  EXPECT_TRUE(isGoogleOperator(QStringLiteral("filetype:pdf")));

  EXPECT_EQ(plusString(QStringLiteral("a -b [x] c")), QStringLiteral("a c"));
  EXPECT_EQ(plusWildcardString(QStringLiteral("a -b [x]c")), QStringLiteral("a [x]c"));
  EXPECT_EQ(normalizedWildcardQueryTerm(QStringLiteral("A OR B")), QStringLiteral("a|b"));
  EXPECT_EQ(wildcardQueryTermsForOperators(QStringLiteral("a OR b"), WebQueryTermOptions, nullptr),
            QStringLiteral("a OR b"));
  // The trees hold the minus terms b, then b and c; the union merges the two b and leaves 2. The
  // vector type is spelled out to select the overload for trees.
  EXPECT_EQ(minusWildcards(std::vector<QueryTerms>{QueryTerms::queryTermsWithWildcard(QStringLiteral("a -b")),
                                                   QueryTerms::queryTermsWithWildcard(QStringLiteral("-b -c"))})
                ->size(),
            2);
  EXPECT_FALSE(plusWildcards(std::vector<QueryTerms>{}));
  auto parts = plusParts(std::vector<QueryTerms>{QueryTerms::queryTermsWithWildcard(QStringLiteral("a b")),
                                                 QueryTerms::queryTermsWithWildcard(QStringLiteral("b c"))});
  ASSERT_TRUE(parts);
  // The union has no fixed order, so it is sorted before the comparison.
  parts->sort();
  EXPECT_EQ(*parts, QStringList({"a", "b", "c"}));
  // One tree is given but it has no plus term, so the union is empty and the optional holds
  // nothing.
  EXPECT_FALSE(plusParts(std::vector<QueryTerms>{QueryTerms::queryTermsWithWildcard(QStringLiteral("-a"))}));
}

// The string shortcuts parse in their own mode (plain drops "[...]",
// wildcard keeps it) and hand back values that outlive the parsed tree.
TEST(SnippetsTest, StringShortcutsParseInTheirModeAndOwnTheirTerms) {
  // The quoted phrase is split into its words, and the minus term is left out.
  EXPECT_EQ(separatedPlusWords(QStringLiteral("alpha -beta \"gamma delta\"")), QStringList({"alpha", "gamma", "delta"}));
  EXPECT_EQ(queryTermsForOperators(QStringLiteral("a OR b"), WebQueryTermOptions, nullptr), QStringLiteral("a OR b"));

  const std::vector<QueryTerms> plain = plusTerms(QStringLiteral("a -b [x] c"));
  // Stops the test on a wrong count, since the indexing below would otherwise read past the end.
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].term(), QStringLiteral("a"));
  EXPECT_EQ(plain[1].term(), QStringLiteral("c"));
  const std::vector<QueryTerms> wild = plusWildcardTerms(QStringLiteral("a -b [x]c"));
  ASSERT_EQ(wild.size(), 2u);
  EXPECT_EQ(wild[1].term(), QStringLiteral("[x]c"));

  EXPECT_EQ(plusWildcardsByUsingRelatedStrings(QStringLiteral("alpha -beta")),
            plusWildcards(QStringLiteral("alpha -beta"))) << "no related strings: the plain wildcards";

  const std::vector<QueryTerms> one = queryTerms(QStringLiteral("a [x]c"));
  ASSERT_EQ(one.size(), 1u);
  // The brackets survive, which shows that the tree was parsed in wildcard mode.
  EXPECT_EQ(one[0].plusString(), QStringLiteral("a [x]c"));
  EXPECT_FALSE(queryTerms(QStringList()));
  const auto several = queryTerms(QStringList{QStringLiteral("a"), QStringLiteral("b c")});
  ASSERT_TRUE(several);
  ASSERT_EQ(several->size(), 2u);
  // Trees keep the order of their queries, so index 1 belongs to "b c", whose two words stay in
  // one tree.
  EXPECT_EQ((*several)[1].plusString(), QStringLiteral("b c"));
}

}  // namespace
}  // namespace orvix::search
