/*
 * Exercises highlighting of words, wildcards, query terms and wiki links, both in the text and in
 * an overlay. Most tests compare the returned first range with positions counted by hand and then
 * look at single characters for a background colour. Two of them change process-wide state, the
 * Asian splitting switch and the wiki-link services, and set it back at the end.
 */
#include "attributed/search/highlighting.h"

#include <gtest/gtest.h>

#include "attributed/search/wiki_link_services.h"
#include "text/fast_word_enumerator.h"
#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

// Tells whether a character is marked at all, whatever the colour.
bool background(const AttributedString& s, uint64_t i) {
  return s.attributeAtIndex(BackgroundColorAttributeName, i).has_value();
}

TEST(HighlightingTest, FoldingMarksTheUnumlautedSpellingToo) {
  // The three words start at 0, 5 and 10, each four characters long.
  const QString text = QStringLiteral("Über uber über");
  AttributedString folded(text);
  // Case is ignored by default and folding removes the umlaut difference, so all three words match
  // and the first is returned.
  const Range first = highlightStrings(folded, {QStringLiteral("über")}, primaryHighlightAttributes(),
                                       {.nonUmlauted = true, .anchored = true});
  EXPECT_EQ(first, makeRange(0, 4));
  EXPECT_TRUE(background(folded, 5));
  EXPECT_TRUE(background(folded, 10));
  EXPECT_EQ(folded.string(), text);  // marks fall on the receiver's own characters

  AttributedString exact(text);
  // Case rules out "Über" and the missing umlaut rules out "uber", which leaves the word at 10.
  // The two missing colours select the overload that fills in defaults.
  EXPECT_EQ(highlightStrings(exact, {QStringLiteral("über")}, std::nullopt, std::nullopt,
                             {.caseSensitive = true, .anchored = true}),
            makeRange(10, 4));
  EXPECT_FALSE(background(exact, 5));
  EXPECT_FALSE(background(exact, 0));
}

// Vetoes the one occurrence that starts at the location context points to.
bool refuseFirst(const AttributedString&, const QString&, uint64_t location, uint64_t, void* context) {
  return location != *static_cast<uint64_t*>(context);
}

TEST(HighlightingTest, AVetoMovesTheResult) {
  AttributedString s(QStringLiteral("cat dog cat"));
  uint64_t refused = 0;
  // The "cat" at 0 is refused and stays unmarked, so the one at 8 becomes the first.
  EXPECT_EQ(highlightStrings(s, {QStringLiteral("cat")}, primaryHighlightAttributes(), {.anchored = true},
                             {.filter = refuseFirst, .context = &refused}),
            makeRange(8, 3));
  EXPECT_FALSE(background(s, 0));
  AttributedString none(QStringLiteral("cat"));
  const AttributedString before = none;
  // When the only occurrence is refused, the editing batch opens and closes without changing the
  // text.
  EXPECT_EQ(highlightStrings(none, {QStringLiteral("cat")}, primaryHighlightAttributes(), {.anchored = true},
                             {.filter = refuseFirst, .context = &refused}),
            RangeNotFound);
  EXPECT_EQ(none, before);
  // No strings and no attributes are both quiet no-ops, not errors.
  EXPECT_EQ(highlightStrings(none, {}, primaryHighlightAttributes(), {.anchored = true}), RangeNotFound);
  EXPECT_EQ(highlightStrings(none, {QStringLiteral("cat")}, std::nullopt, {.anchored = true}), RangeNotFound);
}

TEST(HighlightingTest, TheOverlayLeavesTheTextAsItWas) {
  // The font gives the text an attribute of its own, so the comparison with the copy covers
  // attributes as well as characters.
  AttributedString s(QStringLiteral("alpha beta gamma"), {{FontAttributeName, Font{QString(), 12}}});
  const AttributedString before = s;
  TemporaryAttributes overlay(s.length());
  // "b*a" matches "beta" at 6, the wildcard standing for "et", which satisfies the minimum of one
  // character.
  EXPECT_EQ(highlightWildcards(s, {QStringLiteral("b*a")}, primaryHighlightAttributes(), {.minCharacters = 1},
                               {.layoutManager = &overlay}),
            makeRange(6, 4));
  EXPECT_EQ(s, before);
  Range run;
  const Attributes& marked = overlay.temporaryAttributesAtIndex(7, &run);
  // The overlay's run is exactly the occurrence, so the mark hasn't spread to the neighbouring
  // spaces.
  EXPECT_EQ(run, makeRange(6, 4));
  EXPECT_EQ(*attributeValue<Color>(marked, BackgroundColorAttributeName), primaryBackgroundHighlightingColor());
  EXPECT_TRUE(overlay.temporaryAttributesAtIndex(0).empty());
}

TEST(HighlightingTest, QueryTermsWithoutSecondaryAttributesGetThePrimaryOnes) {
  AttributedString s(QStringLiteral("red apples and green pears"));
  // "apples" stands at 4 to 9 and "pears" from 21; index 0 is in "red", which isn't in the query.
  const std::vector<search::QueryTerms> terms{search::QueryTerms::queryTermsWithString(QStringLiteral("apples OR pears"))};
  EXPECT_EQ(highlightQueryTerms(s, terms, primaryHighlightAttributes(), std::nullopt, {.comparison = 1}),
            makeRange(4, 6));
  EXPECT_EQ(*attributeValue<Color>(s.attributesAtIndex(21), BackgroundColorAttributeName),
            primaryBackgroundHighlightingColor());
  EXPECT_FALSE(background(s, 0));
  AttributedString untouched(QStringLiteral("x"));
  // With no terms the function returns before it opens an editing batch.
  EXPECT_EQ(highlightQueryTerms(untouched, {}, primaryHighlightAttributes(), std::nullopt, {.comparison = 1}),
            RangeNotFound);
}

// With Asian splitting (as the application runs) a word the index finds
// inside a longer word is marked there too, and only its own characters.
TEST(HighlightingTest, AsianWordsAreMarkedInsideLongerWords) {
  // The switch is shared by the whole process, so its old value is kept and put back below. The
  // loop uses EXPECT rather than ASSERT, since leaving early would skip that.
  const bool previous = FastWordEnumerator::splitAsianWords();
  FastWordEnumerator::setSplitAsianWords(true);
  // Ranges count UTF-16 units, and each of these characters takes one. In the first row 上 is the
  // fourth character, hence (3, 2); in the fourth the digits and 年 make five units from 3. A
  // wildcard between two characters, as in 東*都, finds nothing.
  const struct {
    const char16_t* text;
    const char16_t* query;
    Range first;
  } cases[] = {
      {u"我住在上海市。", u"上海", {3, 2}},
      {u"我住在上海市。", u"市", {5, 1}},
      {u"最後に桜の話", u"桜", {3, 1}},
      {u"新版本2024年发布", u"2024年", {3, 5}},
      // A wildcard beside Asian characters is looked up as the characters
      // standing together, and marked so.
      {u"桜が東京都で咲いた", u"東京都*", {2, 3}},
      {u"桜が東京都で咲いた", u"*京都", {3, 2}},
      {u"桜が東京都で咲いた", u"東*都", RangeNotFound},
      {u"plain words", u"word", RangeNotFound},  // other words stay whole
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf16(c.text), query = QString::fromUtf16(c.query);
    SCOPED_TRACE(text.toStdString() + " / " + query.toStdString());
    AttributedString s(text);
    const std::vector<search::QueryTerms> terms{search::QueryTerms::queryTermsWithString(query)};
    EXPECT_EQ(highlightQueryTerms(s, terms, primaryHighlightAttributes(), std::nullopt, {.comparison = 1}), c.first);
    // Every position is checked, so a mark one character too wide or a second marked occurrence
    // fails as well. When nothing is expected, no character may be marked.
    for (uint64_t i = 0; i < uint64_t(text.size()); ++i)
      EXPECT_EQ(background(s, i), c.first.found() && i >= c.first.location && i < c.first.end()) << i;
  }
  FastWordEnumerator::setSplitAsianWords(previous);
}

TEST(HighlightingTest, WikiLinks) {
  // A scanner that reports every "Doc" of the names.
  setWikiLinkServices({{}, [](const QString& text, const QStringList& names, uint64_t, Range range,
                              const std::function<void(Range)>& handler) {
                         // Apart from this check the stub ignores the range and the options, and
                         // searches the whole text.
                         if (range.length < 2) return;
                         for (const QString& n : names)
                           for (qsizetype at = text.indexOf(n); at >= 0; at = text.indexOf(n, at + 1))
                             handler(makeRange(static_cast<uint64_t>(at), static_cast<uint64_t>(n.size())));
                       }});
  // "Doc" stands at 4 and at 12; the second is made a link beforehand, so the overlay must leave
  // it out.
  AttributedString s(QStringLiteral("see Doc and Doc"));
  s.addAttribute(LinkAttributeName, QStringLiteral("http://x.example"), makeRange(12, 3));
  TemporaryAttributes overlay(s.length());
  const AttributedString before = s;
  highlightLinks(s, {QStringLiteral("Doc")}, 0, makeRange(0, s.length()), wikiLinkAttributes(), &overlay);
  EXPECT_EQ(s, before);
  // The cursor isn't in wikiLinkAttributes(); highlightLinks adds it for the overlay.
  EXPECT_EQ(integerAttribute(overlay.temporaryAttributesAtIndex(4), CursorAttributeName), PointingHandCursor);
  EXPECT_TRUE(overlay.temporaryAttributesAtIndex(12).empty());  // already a link in the text

  // Without an overlay the same scan writes into the text. Options of 0 are enough here because a
  // name is given.
  highlightLinks(s, {QStringLiteral("Doc")}, 0);
  EXPECT_EQ(*attributeValue<QUrl>(s.attributesAtIndex(4), LinkAttributeName), QUrl(QStringLiteral("ORVIXwiki")));
  EXPECT_EQ(*attributeValue<Color>(s.attributesAtIndex(4), UnderlineColorAttributeName), autoLinkColor());
  AttributedString tiny(QStringLiteral("D"));
  // A text of one character is below the minimum of two, so nothing is marked although the name
  // matches.
  highlightLinks(tiny, {QStringLiteral("D")}, 3);
  EXPECT_TRUE(tiny.attributesAtIndex(0).empty());
  // The services are shared with other tests, so the stub is removed.
  setWikiLinkServices({});
}

}  // namespace
}  // namespace orvix::text
