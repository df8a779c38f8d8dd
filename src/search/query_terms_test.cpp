/*
 * Checks the query language by parsing short strings and comparing the results with literal
 * expected values. Tree shapes pass through one recursive printer, which turns a parsed tree into
 * a parenthesised string, so that a wrong joint, distance, negation or nesting shows up as a text
 * difference. Further tests read values derived from a tree, such as its words, common operator,
 * search strings and written forms, or give plain text to the syntax detector. The last test feeds
 * in very long runs of parentheses. Each test builds its own trees, so none depends on another
 * having run.
 */
#include "search/query_terms.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvix::search {
namespace {

// The text must end in a null character, since no length is passed. UTF-16 literals let the table
// hold the typographic quotes, which Latin-1 can't express.
QString s(const char16_t* text) { return QString::fromUtf16(text); }

// A canonical printed form of a tree: every group in parentheses, every part
// after the first with its joint ("&", "|", "^", "OPT", "NEAR/n", "BEFORE/n",
// "AFTER/n", "NEXT/n"), "-" for negation, "~" for a substring term.
QString printed(const QueryTerms& node) {
  QString out;
  // The prefixes come before the group check, so a negated group prints its sign outside its own
  // parentheses: the query "-(a b)" gives "(-(a & b))", where the outer pair is the root.
  if (node.queryNot()) out += u'-';
  if (node.querySubstring()) out += u'~';
  // Ends the recursion. A phrase prints without quotes but stays distinguishable, because separate
  // words would have a joint between them: "(new york & now)" against "(new & york & now)".
  if (node.isString()) return out + node.term();
  out += u'(';
  for (size_t i = 0; i < node.parts().size(); ++i) {
    const QueryTerms& part = node.parts()[i];
    // The operator belongs to the right-hand part of a joint. The first part has no sibling before
    // it, so whatever operator it carries is left out and these cases don't check it.
    if (i > 0) {
      switch (part.queryOperator()) {
        case QueryAnd: out += QStringLiteral(" & "); break;
        case QueryOr: out += QStringLiteral(" | "); break;
        case QueryXor: out += QStringLiteral(" ^ "); break;
        case QueryOpt: out += QStringLiteral(" OPT "); break;
        // The distance is stored next to the operator, on the part after the joint: in "x NEAR/3
        // y" the 3 is read from y.
        case QueryNear: out += QStringLiteral(" NEAR/%1 ").arg(part.proximityDistance()); break;
        case QueryBefore: out += QStringLiteral(" BEFORE/%1 ").arg(part.proximityDistance()); break;
        case QueryAfter: out += QStringLiteral(" AFTER/%1 ").arg(part.proximityDistance()); break;
        case QueryNext: out += QStringLiteral(" NEXT/%1 ").arg(part.proximityDistance()); break;
        // A value that joins nothing, such as QueryNone, becomes a visible "?" and fails the
        // comparison instead of vanishing from the text.
        default: out += QStringLiteral(" ? "); break;
      }
    }
    out += printed(part);
  }
  return out + u')';
}

TEST(QueryTermsTest, ParsesToCanonicalTrees) {
  struct {
    const char16_t* query;
    bool wildcard;
    const char16_t* tree;
  } cases[] = {
      {u"", true, u"()"},
      {u"AND OR NOT", true, u"()"},                       // only operators
      {u"rock and roll", true, u"(rock & roll)"},
      {u"\"rock and roll\"", true, u"(rock and roll)"},   // a quoted phrase is never an operator
      {u"\u201Cnew york\u201D now", true, u"(new york & now)"},    // English quotes
      {u"\u201Efile system\u201C now", true, u"(file system & now)"},  // German quotes
      {u"\u201Efile system\u201D now", true, u"(file system & now)"},  // Polish quotes
      {u"\u201Dfile system\u201D now", true, u"(file system & now)"},  // Swedish quotes
      {u"\u201Ffile system\u201D now", true, u"(file system & now)"},  // reversed high opening quote
      {u"\u2018file system\u2019", true, u"(\u2018file & system\u2019)"},  // single quotes make no phrase
      {u"a -b", true, u"(a & -b)"},
      {u"a - b", true, u"(a & -b)"},
      {u"a !b", true, u"(a & -b)"},
      {u"a-b", true, u"(a-b)"},                            // "-" inside a token
      {u"+-a", true, u"(-a)"},
      {u"-+a", true, u"(a)"},                              // the last prefix wins
      {u"x NOT NEAR/3 y", true, u"(x NEAR/3 -y)"},
      {u"x NEAR/3 NOT y", true, u"(x NEAR/3 -y)"},
      {u"x NEAR y", true, u"(x NEAR/10 y)"},
      {u"x near/7 y", true, u"(x NEAR/7 y)"},              // any letter case
      {u"x NEXT y", true, u"(x NEXT/1 y)"},
      {u"x NEXT/4 y", true, u"(x NEXT/4 y)"},
      {u"x NEAR/0 y", true, u"(x NEAR/0 y)"},
      {u"x NEAR/q y", true, u"(x NEAR/0 y)"},              // not a number: distance 0
      {u"x BEFORE y", true, u"(x BEFORE/10 y)"},
      {u"x AFTER/5 y", true, u"(x AFTER/5 y)"},
      {u"a NEAR/3 b c", true, u"(a NEAR/3 b & c)"},        // the state returns to the defaults
      {u"NEARBY NEAR/ AFTERWARDS", true, u"(NEARBY & NEAR/ & AFTERWARDS)"},
      {u"a OPT b", true, u"(a OPT b)"},
      {u"a XOR b EOR c", true, u"(a ^ b ^ c)"},
      {u"a|b&c^d", true, u"(a | b & c ^ d)"},
      {u"a BUT b", true, u"(a & b)"},
      {u"(a)", true, u"(a)"},                              // one part replaces its group
      {u"x NEAR/3 (y)", true, u"(x NEAR/3 y)"},
      {u"()", true, u"()"},
      {u"-(a b)", true, u"(-(a & b))"},
      {u"-(-a)", true, u"(a)"},                            // negations toggle
      {u"a (b OR c) d", true, u"(a & (b | c) & d)"},
      {u"a (b c", true, u"(a & (b & c))"},                 // an open "(" runs to the end
      {u"a ) b", true, u"(a & b)"},                        // a stray ")" is a boundary
      {u"\"a b", true, u"(a b)"},                          // an open quote runs to the end
      {u"~dolor", true, u"(~*dolor*)"},
      {u"~*dolor*", true, u"(~*dolor*)"},
      {u"~dolor", false, u"(~dolor)"},
      {u"[ab]c d", true, u"([ab]c & d)"},
      {u"[a b]c", true, u"([a b]c)"},                      // a class keeps its blank
      {u"see [note] here", false, u"(see & here)"},
      {u"see [note here", false, u"(see)"},                // an open "[" drops the rest
      {u"+a, b", true, u"(a, & b)"},
  };
  for (const auto& c : cases) {
    const QString query = s(c.query);
    // All rows share one expectation, so the trace is what tells which query failed.
    SCOPED_TRACE(query.toStdString());
    // The mode changes the result for the same input: "~dolor" becomes the pattern "*dolor*" in
    // wildcard mode but keeps the bare word in plain mode.
    const QueryTerms tree =
        c.wildcard ? QueryTerms::queryTermsWithWildcard(query) : QueryTerms::queryTermsWithString(query);
    EXPECT_EQ(printed(tree), s(c.tree));
  }
}

TEST(QueryTermsTest, LeavesCarryTheirWords) {
  const QueryTerms phrase = QueryTerms::queryTermsWithWildcard(QStringLiteral("\"rock and roll\""));
  ASSERT_EQ(phrase.parts().size(), 1u);
  // Has to be fatal: the lines below index the first part, which would be undefined behaviour on
  // an empty list.
  EXPECT_EQ(phrase.parts()[0].numberOfWords(), 3u);
  EXPECT_TRUE(phrase.parts()[0].isPhrase());
  // The offset counts only the extra words, so three words give 2.
  EXPECT_EQ(phrase.parts()[0].proximityDistanceOffset(), 2u);

  const QueryTerms hyphen = QueryTerms::queryTermsWithWildcard(QStringLiteral("a-b"));
  bool hyphenated = false;
  // An inner hyphen keeps "a-b" a single leaf, yet the leaf still lists two words. The call also
  // fills the flag that is checked next.
  EXPECT_EQ(hyphen.parts()[0].separatedWords(&hyphenated), QStringList({"a", "b"}));
  EXPECT_TRUE(hyphenated);

  const QueryTerms empty = QueryTerms::queryTermsWithWildcard(QString());
  EXPECT_FALSE(empty.isValid());
  EXPECT_TRUE(QueryTerms::queryTermsWithWildcard(QStringLiteral("a")).isValid());
  // Dots alone contain no word. A count of 0 is a real case, which is why
  // proximityDistanceOffset() tests for it before subtracting 1 from an unsigned value.
  EXPECT_EQ(QueryTerms::leafWithWord(QStringLiteral("..."), QueryAnd, false, false, 10).numberOfWords(), 0u);
}

TEST(QueryTermsTest, CommonOperator) {
  struct {
    const char* query;
    int32_t common;
  } cases[] = {{"a b", QueryAnd}, {"a OR b OR c", QueryOr}, {"a OR b c", QueryNone}, {"a", QueryNone},
               {"a NEAR b NEAR c", QueryNear}};
  // QueryNone covers two situations here: "a" has no joint at all, and "a OR b c" mixes OR with
  // the default AND.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(QueryTerms::queryTermsWithWildcard(QString::fromLatin1(c.query)).commonOperator(), c.common);
  }
}

TEST(QueryTermsTest, DerivedValues) {
  // The negated leaf and the negated group must both drop out of the plus values, leaving alpha,
  // the phrase and z.
  const QueryTerms q = QueryTerms::queryTermsWithWildcard(QStringLiteral("alpha -beta \"gamma delta\" -(x y) z"));
  EXPECT_EQ(q.plusString(), QStringLiteral("alpha gamma delta z"));
  EXPECT_EQ(q.plusParts(), QStringList({"alpha", "gamma delta", "z"}));
  EXPECT_EQ(q.separatedPlusWords(), QStringList({"alpha", "gamma", "delta", "z"}));
  EXPECT_EQ(q.plusTerms().size(), 3u);
  // The shortest remaining leaf is z, with one character.
  EXPECT_EQ(q.minTermLen(), 1u);
  EXPECT_FALSE(q.usesProximity());
  // The top-level joint is a plain AND, so the NEAR is found only by descending into the nested
  // group.
  EXPECT_TRUE(QueryTerms::queryTermsWithWildcard(QStringLiteral("a (b NEAR c)")).usesProximity());
  // With every leaf negated there is no length to take, and the result is 0.
  EXPECT_EQ(QueryTerms::queryTermsWithWildcard(QStringLiteral("-a")).minTermLen(), 0u);
}

TEST(QueryTermsTest, SearchStrings) {
  const QueryTerms q = QueryTerms::queryTermsWithWildcard(QStringLiteral("Apple e-mail \"big house\" -pear"));
  // A hyphenated word is searched in three spellings: joined, with a blank and with the hyphen.
  // Length sorts first, so both five-letter strings lead; among equals "e mail" precedes "e-mail"
  // because a blank sorts before a hyphen.
  EXPECT_EQ(q.plusWildcards(), QStringList({"Apple", "email", "e mail", "e-mail", "big house"}));
  EXPECT_EQ(q.minusWildcards(), QStringList({"pear"}));
  // Terms left out, AND-joined neighbours paired.
  EXPECT_EQ(q.extendedPlusWildcards(),
            QStringList({"Apple", "email", "e mail", "big house", "Apple email", "email big house"}));
  // An invalid tree yields an empty optional, which differs from a valid tree with an empty list.
  EXPECT_FALSE(QueryTerms::queryTermsWithWildcard(QString()).plusWildcards());

  QueryTerms related = QueryTerms::queryTermsWithWildcard(QStringLiteral("car"));
  // The key must be upper case to be found for the leaf "car". The table is set on the root group,
  // and its alternatives come back in lower case.
  related.setRelatedStrings(std::make_shared<RelatedStrings>(RelatedStrings{{"CAR", {"AUTO", "Vehicle"}}}));
  EXPECT_EQ(related.plusWildcardsByUsingRelatedStrings(), QStringList({"car", "auto", "vehicle"}));
  EXPECT_EQ(related.plusWildcards(), QStringList({"car"}));
  // Only the head is compared, as the related strings follow after the line break.
  EXPECT_TRUE(related.description().startsWith(QStringLiteral("QueryTerms <car>:\n")));
}

TEST(QueryTermsTest, Reserialisation) {
  struct {
    const char* query;
    const char* standardized;
    const char* normalized;
    const char* description;
  } cases[] = {
      {"-a b", "-a b", "-a b", "QueryTerms <NOT a AND b>"},
      {"a OR b", "a OR b", "a|b", "QueryTerms <a OR b>"},
      {"tempor NEAR/2 labore", "tempor labore", "tempor NEAR/2 labore", "QueryTerms <tempor NEAR/2 labore>"},
      {"a NEXT b", "a b", "a BEFORE/1 b", "QueryTerms <a NEXT b>"},
      {"A \"B c\" (d OR e)", "A \"B c\" (d OR e)", "a \"b c\" (d|e)", "QueryTerms <A AND \"B c\" AND (d OR e)>"},
      {"a XOR b OPT c", "a XOR b OPT c", "a XOR b OPT c", "QueryTerms <a XOR b OPT c>"},
      {"~x AFTER/3 y", "*x* y", "~*x* AFTER/3 y", "QueryTerms <~*x* AFTER/3 y>"},
      {"-(a b) c", "-(a b) c", "-(a b) c", "QueryTerms <NOT (a AND b) AND c>"},
  };
  // The differences follow from the option bits. The standardized form has no proximity bits, so
  // NEAR falls back to AND, written as a blank. The normalized form has 0x100 but not 0x400, so
  // NEXT comes out as BEFORE/1; the description has both and writes NEXT.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const QueryTerms q = QueryTerms::queryTermsWithWildcard(QString::fromLatin1(c.query));
    EXPECT_EQ(q.standardizedQueryTerm(), QString::fromLatin1(c.standardized));
    EXPECT_EQ(q.normalizedQueryTerm(), QString::fromLatin1(c.normalized));
    EXPECT_EQ(q.description(), QString::fromLatin1(c.description));
  }
  // The table is looked up by the English key and affects only the output; the query itself is
  // still parsed with "OR".
  const OperatorWords german{{"OR", "ODER"}};
  const QueryTerms q = QueryTerms::queryTermsWithWildcard(QStringLiteral("a OR b"));
  EXPECT_EQ(q.queryTermsForOperators(0x2, &german), QStringLiteral("a ODER b"));
  EXPECT_EQ(q.queryTermsForOperators(0x2), QStringLiteral("a OR b"));
  // The web form: negated parts written, proximity as AND.
  EXPECT_EQ(QueryTerms::queryTermsWithWildcard(QStringLiteral("x NEAR y -z")).queryTermsForOperators(WebQueryTermOptions),
            QStringLiteral("x y -z"));
  // Both bits are needed: 0x8 lets the negated part be written at all, and 0x800 chooses the word
  // for its negation.
  EXPECT_EQ(QueryTerms::queryTermsWithWildcard(QStringLiteral("a -b")).queryTermsForOperators(0x800 | 0x8),
            QStringLiteral("a ANDNOT b"));
  EXPECT_EQ(QueryTerms::queryTermsWithWildcard(QStringLiteral("Ab cD")).queryTermsForOperators(0x2000),
            QStringLiteral("AB CD"));
}

TEST(QueryTermsTest, QueryTermStringDetection) {
  struct {
    const char* text;
    bool query;
  } cases[] = {
      {"hello world", false}, {"hello AND world", true}, {"hello and world", false}, {"a -b", true},
      {"a-b", false},         {"(a", false},             {"***", false},           {"\"a b\"", true},
      {"(a b)", true},        {"[x]y", true},            {"\"open", false},        {"~x", true},
      {"x NEAR y", true},     {"", false},
  };
  // Detection is stricter than parsing: "hello and world" is rejected because only upper-case
  // operator words count, "a-b" because its hyphen starts no token, and "***" because it has no
  // letter or digit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isQueryTermString(QString::fromLatin1(c.text)), c.query);
  }
}

// Pasted input of many parentheses neither overflows the stack nor takes
// quadratic time: groups nest at most MaxQueryDepth deep.
TEST(QueryTermsTest, DeepNestingIsBounded) {
  // Far more levels than MaxQueryDepth. Parentheses beyond the limit act as mere token boundaries,
  // so both words must still survive.
  const QString deep = QString(10000, u'(') + QStringLiteral("a b") + QString(10000, u')');
  const QueryTerms tree = QueryTerms::queryTermsWithWildcard(deep);
  EXPECT_TRUE(tree.isValid());
  EXPECT_EQ(tree.plusParts(), QStringList({"a", "b"}));
  int depth = 0;
  // Follows the first child down and counts the groups passed, stopping at a leaf or an empty
  // group. The pointers stay valid because the tree outlives the loop.
  for (const QueryTerms* node = &tree; !node->isString() && !node->parts().empty(); node = &node->parts()[0]) ++depth;
  // An upper bound rather than an exact depth, since a group with one part is replaced by that
  // part.
  EXPECT_LE(depth, MaxQueryDepth);
  EXPECT_FALSE(tree.normalizedQueryTerm().isEmpty());

  // Opening parentheses without any term leave no parts, so the result is invalid however long the
  // input is.
  const QueryTerms open = QueryTerms::queryTermsWithString(QString(100000, u'('));
  EXPECT_FALSE(open.isValid());
  // Each repetition opens two groups and closes none. A term stands before every inner group, so
  // these levels can't collapse into a single part as bare parentheses do.
  const QueryTerms mixed = QueryTerms::queryTermsWithWildcard(QStringLiteral("(a OR (b ").repeated(5000));
  EXPECT_TRUE(mixed.isValid());
}

}  // namespace
}  // namespace orvix::search
