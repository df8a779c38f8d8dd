#include "search/query_matching.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/log.h"
#include "search/text_search.h"

namespace orvix::search {
namespace {

bool matches(const char* query, const QString& text = QueryTerms::testString()) {
  return matchesStringUsingComparison(QueryTerms::queryTermsWithWildcard(QString::fromUtf8(query)), text, 1);
}

// The language's own acceptance table over its test text, row for row.
TEST(QueryMatchingTest, AcceptanceTable) {
  const auto& cases = QueryTerms::testCases();
  ASSERT_EQ(cases.size(), 80u);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i + 1 << ": " << cases[i].query);
    EXPECT_EQ(matches(cases[i].query), cases[i].expected);
  }
  QList<QByteArray> lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines.append(line); });
  EXPECT_EQ(QueryTerms::test(), 0);
  setLogSink(old);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0], "INFO: Test QueryTerms...\n");
}

TEST(QueryMatchingTest, ProximityEdgeCases) {
  // 'a NEAR b NEAR c' is (a NEAR b) AND c: c may be anywhere.
  EXPECT_TRUE(matches("tempor NEAR labore NEAR rebum"));
  EXPECT_FALSE(matches("tempor NEAR rebum NEAR labore"));
  // A word is in its own window.
  for (const char* q : {"tempor NEAR tempor", "tempor BEFORE tempor", "tempor AFTER tempor"}) {
    EXPECT_TRUE(matches(q)) << q;
  }
  // NEAR/0 is a plain AND.
  EXPECT_TRUE(matches("Lorem NEAR/0 rebum"));
  EXPECT_FALSE(matches("Lorem NEAR/0 missing"));
  // A group of one part is its part; a group with no parts never matches.
  EXPECT_TRUE(matches("(((tempor)))"));
  EXPECT_FALSE(matches(""));
  EXPECT_FALSE(matches("()"));
  // OPT never changes the value.
  EXPECT_TRUE(matches("tempor OPT missing"));
  EXPECT_FALSE(matches("missing OPT tempor"));
}

TEST(QueryMatchingTest, PlainModeAndContains) {
  const QString text = QueryTerms::testString();
  const QueryTerms plain = QueryTerms::queryTermsWithString(QStringLiteral("LOREM -missing"));
  EXPECT_TRUE(matchesString(plain, text, false));
  EXPECT_FALSE(matchesString(plain, text, true));
  EXPECT_FALSE(matchesString(plain, QString(), false));
  // Plain words are whole words unless marked as substrings.
  EXPECT_FALSE(matchesString(QueryTerms::queryTermsWithString(QStringLiteral("olor")), text, false));
  EXPECT_TRUE(matchesString(QueryTerms::queryTermsWithString(QStringLiteral("~olor")), text, false));
  EXPECT_TRUE(containsString(QueryTerms::queryTermsWithString(QStringLiteral("missing OR rebum")), text, false));
  EXPECT_FALSE(containsString(QueryTerms::queryTermsWithString(QStringLiteral("-rebum missing")), text, false));
  EXPECT_TRUE(containsStringUsingComparison(QueryTerms::queryTermsWithWildcard(QStringLiteral("reb*")), text, 1));
  EXPECT_TRUE(matchesQueryTermsUsingComparison(text, QueryTerms::queryTermsWithWildcard(QStringLiteral("reb*")), 1));
  EXPECT_FALSE(matchesQueryTerms(text, QueryTerms::queryTermsWithString(QStringLiteral("reb*")), false));

  QueryTerms related = QueryTerms::queryTermsWithString(QStringLiteral("car"));
  related.setRelatedStrings(std::make_shared<RelatedStrings>(RelatedStrings{{"CAR", {"rebum"}}}));
  EXPECT_TRUE(matchesString(related, text, false));
}

TEST(QueryMatchingTest, CountsAndHandsOverOccurrences) {
  const QString text = QueryTerms::testString();
  const Range all = makeRange(0, text.size());
  auto count = [&](const char* q) {
    return countOccurrencesInString(QueryTerms::queryTermsWithWildcard(QString::fromLatin1(q)), text, all, false);
  };
  EXPECT_EQ(count("tempor NEAR labore"), 2u);  // tempor primary, labore as partner
  EXPECT_EQ(count("tempor OR missing"), 1u);
  EXPECT_EQ(count("tempor AND NOT duo"), 0u);
  EXPECT_EQ(count("tempor AND NOT missing"), 1u);  // a negated leaf is never recorded
  EXPECT_EQ(count("et"), 4u);
  EXPECT_EQ(countOccurrencesInString(QueryTerms::queryTermsWithWildcard(QStringLiteral("et")), text,
                                     makeRange(5, text.size()), false),
            0u);  // the range ends beyond the text

  struct Seen {
    QString text;
    bool primary;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  auto collect = [&](const FastWordEnumerator& e, const QueryTerms* node, uint64_t location, uint64_t length,
                     bool primary) {
    ASSERT_NE(node, nullptr);
    seen.push_back({e.substringWithRange(makeRange(location, length)), primary});
  };
  enumerateString(QueryTerms::queryTermsWithWildcard(QStringLiteral("tempor NEAR labore")), text, all, false, collect);
  EXPECT_EQ(seen, (std::vector<Seen>{{"tempor", true}, {"labore", false}}));

  // Overlapping occurrences: only the earlier one is handed over ("dolor"
  // overlaps the phrase, "sit" follows it).
  seen.clear();
  enumerateQueryTerms(text,
                      {QueryTerms::queryTermsWithWildcard(QStringLiteral("\"ipsum dolor\"")),
                       QueryTerms::queryTermsWithWildcard(QStringLiteral("dolor sit"))},
                      all, 1, collect);
  EXPECT_EQ(seen, (std::vector<Seen>{{"ipsum dolor", true}, {"sit", true}}));
  seen.clear();
  enumerateQueryTerms(text, {QueryTerms::queryTermsWithWildcard(QStringLiteral("Lorem ipsum"))}, all, 1, collect);
  EXPECT_EQ(seen, (std::vector<Seen>{{"Lorem", true}, {"ipsum", true}}));  // touching, both handed over
}

// Long "*"-heavy patterns and deep queries finish at once (a blow-up would
// hang this test).
TEST(QueryMatchingTest, HostileQueriesStayBounded) {
  const QString text = QString(20000, u'a') + QStringLiteral(" ") + QueryTerms::testString();
  EXPECT_FALSE(matches("a*a*a*a*a*a*a*a*a*a*a*a*b", text));
  EXPECT_TRUE(matches("*a*a*a*a*a*a*a*a*a*a*a*a*", text));
  const QString deep = QString(10000, u'(') + QStringLiteral("tempor NEAR labore") + QString(10000, u')');
  EXPECT_TRUE(matchesStringUsingComparison(QueryTerms::queryTermsWithWildcard(deep), text, 1));
  QString manyStars;
  for (int i = 0; i < 200; ++i) manyStars += QStringLiteral("*[a-z]");
  EXPECT_TRUE(matches(manyStars.toUtf8().constData(), text));
}

}  // namespace
}  // namespace orvix::search

namespace orvix::search {
namespace {

// A pair judged inside a slice of text: only occurrences whose window the
// slice holds count.
TEST(QueryMatchingTest, PairHoldsInsideString) {
  auto pair = [](const char* query) { return QueryTerms::queryTermsWithWildcard(QString::fromUtf8(query)); };
  const QString text = QStringLiteral("zero one two alpha three beta four five six seven alpha eight nine ten");
  const QueryTerms near = pair("alpha NEAR/2 beta"), notNear = pair("alpha NEAR/2 NOT beta");
  const qsizetype first = text.indexOf(u"alpha"), second = text.lastIndexOf(u"alpha");
  ASSERT_EQ(near.parts().size(), 2u);
  EXPECT_TRUE(pairHoldsInsideString(near.parts()[0], near.parts()[1], text, first, first + 5, 1));
  EXPECT_FALSE(pairHoldsInsideString(near.parts()[0], near.parts()[1], text, second, second + 5, 1));
  EXPECT_TRUE(pairHoldsInsideString(notNear.parts()[0], notNear.parts()[1], text, second, second + 5, 1));
  EXPECT_FALSE(pairHoldsInsideString(notNear.parts()[0], notNear.parts()[1], text, first, first + 5, 1));
  // A window that the ends of the text cut short says nothing.
  const QString cut = QStringLiteral("x alpha y");
  EXPECT_FALSE(pairHoldsInsideString(notNear.parts()[0], notNear.parts()[1], cut, 0, cut.size(), 1));
  const QueryTerms before = pair("alpha BEFORE/1 NOT beta");
  EXPECT_FALSE(pairHoldsInsideString(before.parts()[0], before.parts()[1], cut, 0, cut.size(), 1));
  EXPECT_TRUE(pairHoldsInsideString(before.parts()[0], before.parts()[1], QStringLiteral("x alpha y z"), 0, 11, 1));
}

}  // namespace
}  // namespace orvix::search
