/*
 * Checks word, wildcard, phrase and query-term search against results fixed by hand. A test turns
 * its text into a FastWordEnumerator through enumerator(), which also prepares the separator
 * tables the search depends on, and passes it to the search functions with a pattern and a range.
 * Results are compared as ranges where the offset matters and as matched text, through
 * matchText(), where the words say more. The simple Unix matcher works on bare character pointers
 * and needs no enumerator. The last test draws its cases from the Unicode normalization data
 * installed on the machine and is skipped when that cannot be read.
 */
#include "search/text_search.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

namespace orvix::search {
namespace {

std::unique_ptr<FastWordEnumerator> enumerator(const QString& text) {
  // Runs for every enumerator built here, so a test also works when it is run alone or first.
  text::initSeparatorsAndTables();
  return FastWordEnumerator::enumeratorWithString(text);
}

// A range that was not found never reaches substringWithRange; it becomes a marker text, so a
// failed expectation prints words instead of offsets.
QString matchText(const FastWordEnumerator& e, Range r) {
  return r.found() ? e.substringWithRange(r) : QStringLiteral("<none>");
}

// Searches the whole text. By default comparison is 1, which ignores case, and one literal
// character in the pattern is enough.
Range wildcard(const FastWordEnumerator& e, const QString& pattern, uint64_t comparison = 1, uint64_t min = 1,
               bool forward = true, bool starAlone = false) {
  return FindWildcardStringInCharacters(
      e, 0, e.length(), reinterpret_cast<const char16_t*>(pattern.utf16()), pattern.size(),
      {.comparison = comparison, .minCharacters = min, .forward = forward, .starAlone = starAlone});
}

TEST(TextSearchTest, WholeWords) {
  auto e = enumerator(QueryTerms::testString());
  EXPECT_TRUE(containsWord(*e, QStringLiteral("dolor"), true));
  EXPECT_FALSE(containsWord(*e, QStringLiteral("dolo"), true));   // not a whole word
  // The letters do occur in a row, but the match would begin and end in the middle of words.
  EXPECT_FALSE(containsWord(*e, QStringLiteral("it am"), true));  // inside "sit amet"
  EXPECT_TRUE(containsWord(*e, QStringLiteral("LOREM"), false));
  EXPECT_FALSE(containsWord(*e, QStringLiteral("LOREM"), true));
  EXPECT_FALSE(containsWord(*e, QString(), false));
  // The "et" that ends "amet" is not among the four, because only whole words are counted.
  EXPECT_EQ(countWord(*e, QStringLiteral("et"), false), 4u);
  EXPECT_EQ(countWord(*e, QStringLiteral("dolor"), false), 1u);
  // A word beginning with a non-alphanumeric unit needs no word beginning.
  auto tag = enumerator(QStringLiteral("see x#tag now"));
  EXPECT_TRUE(containsWord(*tag, QStringLiteral("#tag"), true));
  // Literal searches without the whole-word flag, and backwards.
  const char16_t* et = u"et";
  EXPECT_EQ(FindWordInString(*e, 0, e->length(), et, 2, {}), makeRange(24, 2));  // in "amet"
  // The last whole word "et" is recognised by what follows it: six units from its location must
  // read "et ea ".
  const Range last = FindWordInString(*e, 0, e->length(), et, 2, {.options = WordSearchBackwards, .wholeWord = true});
  EXPECT_EQ(e->substringWithRange(makeRange(last.location, 6)), QStringLiteral("et ea "));
  // The third argument is an end, not a length, so 5 to 0 is a reversed range and finds nothing.
  EXPECT_EQ(FindWordInString(*e, 5, 0, et, 2, {}), RangeNotFound);
  // A lone star is expected to give the single unit at the start of the range, not the stretch
  // from 7 to 10.
  EXPECT_EQ(FindWordInString(*e, 7, 10, u"*", 1, {.wholeWord = true}), makeRange(7, 1));

  std::vector<const FastWordEnumerator*> list{e.get(), tag.get()};
  EXPECT_TRUE(enumeratorsContainWord(list, QStringLiteral("tag"), true));
  // The count is the sum over the list: four from the first text and none from "see x#tag now".
  EXPECT_EQ(countWordInEnumerators(list, QStringLiteral("et"), false), 4u);
}

TEST(TextSearchTest, WildcardWords) {
  auto e = enumerator(QueryTerms::testString());
  QStringList found;
  // Each round resumes at the end of the previous match, so the loop moves forward and collects
  // the matches in text order until none is left.
  for (uint64_t from = 0;;) {
    const char16_t* p = u"dolor*";
    const Range r = FindWildcardStringInCharacters(*e, from, e->length(), p, 6,
                                                   {.comparison = 1, .minCharacters = 1, .forward = true});
    if (!r.found()) break;
    found.append(e->substringWithRange(r));
    from = r.end();
  }
  // The star may stand for nothing, which is why plain "dolor" is the first match.
  EXPECT_EQ(found, QStringList({"dolor", "dolore", "dolores"}));
  EXPECT_EQ(matchText(*e, wildcard(*e, QStringLiteral("non?my"))), QStringLiteral("nonumy"));
  EXPECT_EQ(matchText(*e, wildcard(*e, QStringLiteral("*bum"))), QStringLiteral("rebum"));
  EXPECT_EQ(matchText(*e, wildcard(*e, QStringLiteral("*vid*"))), QStringLiteral("invidunt"));
  // The bracket takes one character from the range, here the "d", the star takes "ia", and the
  // word has to end with the "m".
  EXPECT_EQ(matchText(*e, wildcard(*e, QStringLiteral("[a-e]*m"))), QStringLiteral("diam"));
  EXPECT_EQ(matchText(*e, wildcard(*e, QStringLiteral("*[qx]"))), QStringLiteral("<none>"));
  EXPECT_EQ(matchText(*e, wildcard(*e, QStringLiteral("DOLOR"), 0)), QStringLiteral("<none>"));  // case counts
  // Searching backwards gives the last of the three words collected above.
  EXPECT_EQ(matchText(*e, wildcard(*e, QStringLiteral("dolor*"), 1, 1, false)), QStringLiteral("dolores"));
  // Only the "a" counts as a literal; the star does not, so the minimum of 2 is missed.
  EXPECT_EQ(matchText(*e, wildcard(*e, QStringLiteral("*a"), 1, 2)), QStringLiteral("<none>"));  // too few literals
  // "*" alone: the whole range, or the first word.
  EXPECT_EQ(wildcard(*e, QStringLiteral("*"), 1, 1, true, true), makeRange(0, e->length()));
  const char16_t* star = u"*";
  EXPECT_EQ(FindWildcardInCharacters(
                *e, 0, e->length(), star, 1,
                {.comparison = 1, .minCharacters = 1, .forward = true, .starAlone = true, .starWord = true}),
            makeRange(0, 5));
  EXPECT_EQ(wildcard(*e, QStringLiteral("*")), RangeNotFound);  // not star-alone
  // Fuzzy words.
  auto houses = enumerator(QStringLiteral("the houses and colours"));
  // The fuzzy flag accepts a different word ending, as in "houses" and "colours", but "color"
  // fails because a letter inside the word is missing.
  EXPECT_EQ(matchText(*houses, wildcard(*houses, QStringLiteral("house"), 1 | ComparisonFuzzy)),
            QStringLiteral("houses"));
  EXPECT_EQ(matchText(*houses, wildcard(*houses, QStringLiteral("colour"), 1 | ComparisonFuzzy)),
            QStringLiteral("colours"));
  EXPECT_EQ(matchText(*houses, wildcard(*houses, QStringLiteral("color"), 1 | ComparisonFuzzy)),
            QStringLiteral("<none>"));
  // Diacritics folded.
  auto cafe = enumerator(QString::fromUtf16(u"un caf\u00e9 noir"));
  // Comparison 3 ignores case and diacritics; with 1 only case is ignored, so the accent blocks
  // the match.
  EXPECT_EQ(matchText(*cafe, wildcard(*cafe, QStringLiteral("CAFE"), 3)), QString::fromUtf16(u"caf\u00e9"));
  EXPECT_EQ(matchText(*cafe, wildcard(*cafe, QStringLiteral("CAFE"), 1)), QStringLiteral("<none>"));
}

TEST(TextSearchTest, PhrasesAndHyphens) {
  auto e = enumerator(QStringLiteral("sed diam, nonumy; diam eirmod nonumy"));
  // Punctuation between the words does not break a phrase, and the matched range includes the
  // comma.
  EXPECT_EQ(matchText(*e, wildcard(*e, QStringLiteral("diam nonumy"))), QStringLiteral("diam, nonumy"));
  // From the end, the later "diam" is passed over because "eirmod" stands between it and "nonumy",
  // so both directions give the same match.
  EXPECT_EQ(matchText(*e, wildcard(*e, QStringLiteral("diam nonumy"), 1, 1, false)), QStringLiteral("diam, nonumy"));
  auto inserted = enumerator(QStringLiteral("diam eirmod nonumy"));
  EXPECT_EQ(matchText(*inserted, wildcard(*inserted, QStringLiteral("diam nonumy"))), QStringLiteral("<none>"));
  // A hyphenated pattern has to find the hyphenated, the spaced and the joined spelling.
  for (const char* text : {"write an e-mail", "write an e mail", "write an email", "write an E-Mail"}) {
    SCOPED_TRACE(text);
    auto m = enumerator(QString::fromLatin1(text));
    EXPECT_TRUE(wildcard(*m, QStringLiteral("e-mail")).found());
  }

  auto twoSpaces = enumerator(QStringLiteral("x diam  nonumy y"));
  QStringList strings{QStringLiteral("diam nonumy")};
  // "diam" starts at 2 and "nonumy" ends before 14, which gives length 12 with both blanks. With
  // exactPhrase the single blank of the pattern no longer matches two.
  EXPECT_EQ(findNextQueryTerm(*twoSpaces, strings, false, makeRange(0, 16), {.anchored = true}), makeRange(2, 12));
  EXPECT_EQ(findNextQueryTerm(*twoSpaces, strings, false, makeRange(0, 16), {.anchored = true, .exactPhrase = true}),
            RangeNotFound);
  EXPECT_EQ(findPreviousQueryTerm(*twoSpaces, strings, false, makeRange(0, 16), {.anchored = true}), makeRange(2, 12));
  // Position in the text decides, not order in the list: "y" is at 15 and "x" at 0, so "x" is the
  // answer although it comes last.
  QStringList several{QStringLiteral("missing"), QStringLiteral("y"), QStringLiteral("x")};
  EXPECT_EQ(findNextQueryTerm(*twoSpaces, several, true, makeRange(0, 16), {.caseSensitive = true, .anchored = true}),
            makeRange(0, 1));
  EXPECT_EQ(several, QStringList({"y", "x"}));  // the missing string was dropped
  // Going backwards the match nearest the end wins, which is "y" at 15.
  QStringList backward{QStringLiteral("x"), QStringLiteral("y")};
  EXPECT_EQ(findPreviousQueryTerm(*twoSpaces, backward, false, makeRange(0, 16),
                                  {.caseSensitive = true, .anchored = true}),
            makeRange(15, 1));
}

TEST(TextSearchTest, RangeOfWildcardDropsAMissingFirstPattern) {
  auto e = enumerator(QueryTerms::testString());
  // "rebum" precedes "dolor*" in the list but follows it in the text, so the forward search gives
  // "dolor" and the backward search "rebum".
  QStringList patterns{QStringLiteral("missing"), QStringLiteral("rebum"), QStringLiteral("dolor*")};
  const Range r = rangeOfNextWildcard(*e, patterns, true, makeRange(0, e->length()), 1, 1);
  EXPECT_EQ(e->substringWithRange(r), QStringLiteral("dolor"));
  EXPECT_EQ(patterns, QStringList({"rebum", "dolor*"}));
  const Range previous = rangeOfPreviousWildcard(*e, patterns, true, makeRange(0, e->length()), 1, 1);
  EXPECT_EQ(e->substringWithRange(previous), QStringLiteral("rebum"));
  EXPECT_EQ(patterns.size(), 2);  // later patterns are never removed
  // A range of length 0 finds nothing, even with patterns that occur in the text.
  EXPECT_EQ(rangeOfNextWildcard(*e, patterns, false, makeRange(3, 0), 1, 1), RangeNotFound);
  EXPECT_TRUE(containsAnyWildcard(*e, {QStringLiteral("zzz"), QStringLiteral("ame?")}, e->length(), 1, 1));
  EXPECT_FALSE(containsAnyWildcard(*e, {QStringLiteral("zzz")}, e->length(), 1, 1));
}

TEST(TextSearchTest, SimpleUnixWildcard) {
  struct {
    const char* subject;
    const char* pattern;
    bool match;
  } cases[] = {{"bx", "[a-c]x", true}, {"dx", "[a-c]x", false}, {"dx", "[^a-c]x", true},
               {"ab", "a?", true},     {"ab", "a", false},      {"a", "[", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.subject << " ~ " << c.pattern);
    // Both strings are named variables because the pointers taken from them below must stay valid
    // through the call.
    const QString s = QString::fromLatin1(c.subject), p = QString::fromLatin1(c.pattern);
    const char16_t* su = reinterpret_cast<const char16_t*>(s.utf16());
    const char16_t* pu = reinterpret_cast<const char16_t*>(p.utf16());
    EXPECT_EQ(stringMatchesSimpleUnixWildcard(su, su + s.size(), pu, pu + p.size()), c.match);
  }
}

// Precomposed and decomposed forms find each other: the lines of Unicode's
// NormalizationTest.txt (part 1) whose NFC and NFD forms differ.
TEST(TextSearchTest, CanonicallyEquivalentFormsFindEachOther) {
  QProcess bzcat;
  bzcat.start(QStringLiteral("bzcat"), {QStringLiteral("/usr/share/unicode/NormalizationTest.txt.bz2")});
  if (!bzcat.waitForFinished(60000) || bzcat.exitCode() != 0) GTEST_SKIP() << "NormalizationTest.txt not available";
  const QList<QByteArray> lines = bzcat.readAllStandardOutput().split('\n');
  // Turns a field of hexadecimal code points separated by blanks into a string: "0044 0307" gives
  // a D followed by a combining dot above. Code points above U+FFFF become two units.
  auto decode = [](const QByteArray& field) {
    QString out;
    for (const QByteArray& hex : field.trimmed().split(' ')) {
      const uint code = hex.toUInt(nullptr, 16);
      out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
    }
    return out;
  };
  bool inPart1 = false;
  int checked = 0;
  for (const QByteArray& line : lines) {
    // A part header switches reading on or off, so the lines of other parts are ignored.
    if (line.startsWith("@Part")) inPart1 = line.startsWith("@Part1");
    if (!inPart1 || line.isEmpty() || line.startsWith('#') || line.startsWith('@')) continue;
    const QList<QByteArray> fields = line.split(';');
    if (fields.size() < 5) continue;
    // Field 1 is the composed form and field 2 the canonically decomposed one.
    const QString nfc = decode(fields[1]), nfd = decode(fields[2]);
    // Letters only: a lone combining mark after a blank belongs to the blank.
    if (nfc == nfd || !nfc[0].isLetter()) continue;
    if (checked % 7 == 0) {  // a spread sample keeps the test quick
      SCOPED_TRACE(line.toStdString());
      // The letters around the sample give it a word boundary on both sides.
      auto decomposed = enumerator(QStringLiteral("x ") + nfd + QStringLiteral(" y"));
      EXPECT_TRUE(containsWord(*decomposed, nfc, true));
      auto precomposed = enumerator(QStringLiteral("x ") + nfc + QStringLiteral(" y"));
      EXPECT_TRUE(containsWord(*precomposed, nfd, true));
      const Range r = FindWordInString(*decomposed, 0, decomposed->length(),
                                       reinterpret_cast<const char16_t*>(nfc.utf16()), nfc.size(), {.wholeWord = true});
      EXPECT_EQ(r.length, static_cast<uint64_t>(nfd.size()));  // the matched length is the text's
    }
    ++checked;
  }
  // Counts the eligible lines, not only the sampled ones, so the test cannot pass on a file that
  // was read but gave no cases.
  EXPECT_GT(checked, 1000);
  // A base letter alone does not match inside a combining sequence.
  auto e = enumerator(QString::fromUtf16(u"caf\u0065\u0301"));
  EXPECT_FALSE(containsWord(*e, QString::fromUtf16(u"cafe"), true));
  EXPECT_TRUE(containsWord(*e, QString::fromUtf16(u"caf\u00e9"), true));
  EXPECT_TRUE(containsWord(*e, QString::fromUtf16(u"CAF\u00c9"), false));
}

}  // namespace
}  // namespace orvix::search
