/*
 * Checks how edits to attributed text treat attribute runs as well as characters. The tests build
 * short strings, often from a bold and a body run, edit them in place, and compare the plain text,
 * run lengths or the attributes at a chosen index. White space, tabs and normalisation are driven
 * by tables of function pointers, inputs and results. Several tests edit one string step by step,
 * so later expectations depend on earlier edits.
 */
#include "text/attributed/attributed_editing.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

const Font Body{QStringLiteral("DejaVu Sans"), 12, 400, false};
const Font Bold{QStringLiteral("DejaVu Sans"), 12, 700, false};

const Font* fontAt(const AttributedString& s, uint64_t i) {
  return attributeValue<Font>(s.attributesAtIndex(i), FontAttributeName);
}

TEST(AttributedEditingTest, AddingText) {
  AttributedString s(QStringLiteral("B"), {{FontAttributeName, Bold}});
  // Plain text continues the attributes of the character before it, so "old" is bold, while
  // std::nullopt gives "x" no attributes. The null string adds nothing even with attributes given:
  // 1 + 3 + 1 = 5.
  appendString(s, QStringLiteral("old"));
  EXPECT_EQ(*fontAt(s, 3), Bold);
  appendString(s, QStringLiteral("x"), std::nullopt);
  EXPECT_TRUE(s.attributesAtIndex(4).empty());
  appendString(s, QString(), std::optional<Attributes>({{FontAttributeName, Body}}));
  EXPECT_EQ(s.length(), 5u);

  AttributedString link;
  appendString(
      link, QStringLiteral("here"),
      LinkAttributeList{
          .link = LinkValue(QStringLiteral("http://a.example")), .underlined = true, .color = Color::rgb(1, 0, 0)});
  EXPECT_EQ(link.attributesAtIndex(0).size(), 2u);  // link and underline only: the list ends at the font
  AttributedString none;
  // The missing link ends the list at once, so neither the underline nor the font is applied.
  insertString(none, QStringLiteral("t"), LinkAttributeList{.underlined = true, .font = Body}, 0);
  EXPECT_TRUE(none.attributesAtIndex(0).empty());
  appendStringAsLink(none, QStringLiteral("u"), Color::rgb(1, 1, 0));
  EXPECT_EQ(none.attributesAtIndex(1).size(), 4u);

  AttributedString formatted(QStringLiteral("n="), {{FontAttributeName, Bold}});
  // The argument "%s" must come out unchanged, and the added text must join the bold run instead
  // of starting its own.
  appendFormat(formatted, QStringLiteral("%1 of %2"), 3, QStringLiteral("%s"));
  EXPECT_EQ(formatted.string(), QStringLiteral("n=3 of %s"));
  EXPECT_EQ(formatted.runs().size(), 1u);
  appendFormat(formatted, Attributes{}, QStringLiteral("!"));
  EXPECT_EQ(formatted.runs().size(), 2u);
}

TEST(AttributedEditingTest, AttributeRuns) {
  AttributedString s(QStringLiteral("abcdef"), {{FontAttributeName, Body}, {UnderlineStyleAttributeName, int64_t{1}}});
  // No value means removal. The range is clipped to the six characters, so index 1 keeps its
  // underline and index 4 is left with just its font.
  setAttribute(s, std::nullopt, UnderlineStyleAttributeName, makeRange(2, 100));
  EXPECT_EQ(integerAttribute(s.attributesAtIndex(1), UnderlineStyleAttributeName), 1);
  EXPECT_EQ(s.attributesAtIndex(4).size(), 1u);
  overrideAttributes(s, {{FontAttributeName, Bold}}, makeRange(0, 1));
  EXPECT_EQ(*fontAt(s, 0), Bold);
  EXPECT_EQ(integerAttribute(s.attributesAtIndex(0), UnderlineStyleAttributeName), 1);
  removeAllAttributesExcept(s, {FontAttributeName});
  EXPECT_EQ(s.attributesAtIndex(0).size(), 1u);
  removeAllAttributesExcept(s, {});
  EXPECT_EQ(s.runs().size(), 1u);
  EXPECT_TRUE(s.attributesAtIndex(0).empty());
}

TEST(AttributedEditingTest, RemoveLinksKeepsFonts) {
  AttributedString s(QStringLiteral("see "), {{FontAttributeName, Body}});
  s.append(attributedStringWithLink(QStringLiteral("http://x.example"), QStringLiteral("this"), Bold));
  removeLinks(s);
  // Index 5 lies in "this", which starts at 4. Of its link colour, underline, link and font, the
  // font alone remains.
  EXPECT_EQ(s.attributesAtIndex(5).size(), 1u);
  EXPECT_EQ(*fontAt(s, 5), Bold);
}

TEST(AttributedEditingTest, AttachmentsAreRemovedAndNamed) {
  AttributedString s(QStringLiteral("a"));
  // The name has 304 characters. Cut to 250 it must still end in ".png", so the shortening happens
  // before the extension.
  s.append(*attributedStringWithAttachmentContents(QByteArray("x"), QString(300, u'n') + QStringLiteral(".png")));
  s.append(QStringLiteral("b"));
  fixAttachments(s);
  const auto attachment = *attributeValue<AttachmentRef>(s.attributesAtIndex(1), AttachmentAttributeName);
  EXPECT_EQ(attachment->fileWrapper->preferredFilename.size(), 250);
  EXPECT_TRUE(attachment->fileWrapper->preferredFilename.endsWith(u".png"));
  removeAttachments(s);
  EXPECT_EQ(s.string(), QStringLiteral("ab"));
}

TEST(AttributedEditingTest, CaseChangesKeepLaterRunsAligned) {
  AttributedString s(QStringLiteral("straße"), {{FontAttributeName, Body}});
  s.append(AttributedString(QStringLiteral(" bold"), {{FontAttributeName, Bold}}));
  // "straße" has six characters and "STRASSE" seven, so the bold run must move from index 6 to 7.
  // Index 6 is then the last body letter and index 7 the blank that opens the bold run.
  uppercase(s);
  EXPECT_EQ(s.string(), QStringLiteral("STRASSE BOLD"));
  EXPECT_EQ(*fontAt(s, 6), Body);
  EXPECT_EQ(*fontAt(s, 7), Bold);
  EXPECT_EQ(s.runs()[0].length, 7u);
  lowercase(s);
  EXPECT_EQ(s.string(), QStringLiteral("strasse bold"));
  capitalize(s);
  EXPECT_EQ(s.string().left(1), QStringLiteral("S"));
}

TEST(AttributedEditingTest, WhiteSpace) {
  struct Case {
    // A plain function pointer also takes lambdas without captures, which lets edits with further
    // arguments fit the table.
    void (*edit)(AttributedString&);
    QString in, out;
  };
  const QString fffc(QChar(0xFFFC));
  // CR LF CR LF is one run of line ends and becomes a single LF. A lone tab counts as a run of
  // spaces and becomes a blank. With false, the leading U+FFFC stops the trimming at the front, so
  // the two blanks after it stay. At width 4 a tab in column 2 is filled with two blanks.
  const Case cases[] = {
      {removeMultipleFeeds, QStringLiteral("a\r\n\r\nb\n"), QStringLiteral("a\nb\n")},
      {removeMultipleSpaces, QStringLiteral("a\tb  c"), QStringLiteral("a b c")},
      {removeMultipleWhiteSpaces, QStringLiteral("a \n\t b"), QStringLiteral("a b")},
      {trimWhiteSpaces, fffc + QStringLiteral("  a \n"), QStringLiteral("a")},
      {[](AttributedString& s) { trimWhiteSpacesAndAttachments(s, false); }, fffc + QStringLiteral("  a \n"),
       fffc + QStringLiteral("  a")},
      {[](AttributedString& s) { decodeTabs(s, 4); }, QStringLiteral("ab\tc"), QStringLiteral("ab  c")},
      {removeTabs, QStringLiteral("\ta\tb"), QStringLiteral("ab")},
      {trimFeeds, QStringLiteral("a\n\r"), QStringLiteral("a")},
  };
  for (const Case& c : cases) {
    AttributedString s(c.in);
    c.edit(s);
    EXPECT_EQ(s.string(), c.out) << c.in.toStdString();
  }
}

// Tab compression and normalisation see the whole text, not one attribute
// run at a time; the replaced piece takes its first character's attributes.
TEST(AttributedEditingTest, TabsAndNormalisationSpanAttributeRuns) {
  struct Case {
    const char* name;
    void (*edit)(AttributedString&);
    QString bold, plain;  // the text: a bold run, then a plain one
    QString out;
    uint64_t boldLength;  // of the result
  };
  // At width 4 the blanks in columns 2 and 3 of "ab  c" become one tab, plain because its first
  // blank was plain, so the bold run stays 2 long. In "a " plus "  b" the first blank is bold, and
  // so is the tab. A composed letter likewise follows its base letter, not its accent.
  const Case cases[] = {
      {"tab stop after a bold run", [](AttributedString& s) { encodeTabs(s, 4); }, QStringLiteral("ab"),
       QStringLiteral("  c"), QStringLiteral("ab\tc"), 2},
      {"one blank to the stop", [](AttributedString& s) { encodeTabs(s, 4); }, QStringLiteral("abc"),
       QStringLiteral("    d"), QStringLiteral("abc\t   d"), 3},
      {"blanks in both runs", [](AttributedString& s) { encodeTabs(s, 4); }, QStringLiteral("a "),
       QStringLiteral("  b"), QStringLiteral("a\tb"), 2},
      {"accent in the next run", [](AttributedString& s) { normalizeString(s); }, QStringLiteral("caf"),
       QStringLiteral("e\u0301!"), QStringLiteral("caf\u00E9!"), 3},
      {"letter bold, accent plain", [](AttributedString& s) { normalizeString(s); }, QStringLiteral("e"),
       QStringLiteral("\u0301x"), QStringLiteral("\u00E9x"), 1},
      {"decomposed across runs", [](AttributedString& s) { normalizeString(s, 0); }, QStringLiteral("\u00E9"),
       QStringLiteral("x"), QStringLiteral("e\u0301x"), 2},
  };
  for (const Case& c : cases) {
    AttributedString s(c.bold, {{FontAttributeName, Bold}});
    s.append(AttributedString(c.plain, {{FontAttributeName, Body}}));
    c.edit(s);
    EXPECT_EQ(s.string(), c.out) << c.name;
    // ASSERT leaves the test on an empty result, before runs()[0] would read a run that is not
    // there.
    ASSERT_FALSE(s.runs().empty()) << c.name;
    EXPECT_EQ(s.runs()[0].length, c.boldLength) << c.name;
    EXPECT_EQ(*fontAt(s, 0), Bold) << c.name;
    EXPECT_EQ(*fontAt(s, s.length() - 1), Body) << c.name;
  }
}

TEST(AttributedEditingTest, Replacements) {
  AttributedString s(QStringLiteral("a-a"));
  // The search must go on behind each inserted "aa", or it would find the new letters again
  // without end.
  EXPECT_EQ(replaceString(s, QStringLiteral("a"), QStringLiteral("aa")), 2u);
  EXPECT_EQ(s.string(), QStringLiteral("aa-aa"));
  EXPECT_EQ(replaceString(s, QString(), QStringLiteral("x")), 0u);

  AttributedString l(QStringLiteral("go to URL now"));
  // "url" matches "URL" because case is ignored, and the empty description makes the link's own
  // text visible. Index 6 is its first character.
  EXPECT_EQ(replaceString(l, QStringLiteral("url"), LinkValue(QUrl(QStringLiteral("https://example.org/"))), QString(),
                          false),
            1u);
  EXPECT_EQ(l.string(), QStringLiteral("go to https://example.org/ now"));
  EXPECT_TRUE(l.attributeAtIndex(LinkAttributeName, 6));

  ParagraphStyle centred = ParagraphStyle::defaultParagraphStyle();
  centred.alignment = TextAlignment::Center;
  AttributedString p(QStringLiteral("x @ y"), {{ParagraphStyleAttributeName, centred}});
  // The replacement brings its font but has no paragraph style, so the centred style must come
  // from the text it replaces.
  EXPECT_EQ(replaceString(p, QStringLiteral("@"), AttributedString(QStringLiteral("AT"), {{FontAttributeName, Bold}})), 1u);
  EXPECT_EQ(*attributeValue<ParagraphStyle>(p.attributesAtIndex(2), ParagraphStyleAttributeName), centred);
  EXPECT_EQ(*fontAt(p, 3), Bold);

  AttributedString c(QStringLiteral("aAb"), {{FontAttributeName, Body}});
  EXPECT_EQ(replaceCharacter(c, u'a', u'x', false), 2u);
  EXPECT_EQ(c.string(), QStringLiteral("xxb"));
  EXPECT_EQ(c.runs().size(), 1u);
}

}  // namespace
}  // namespace orvix::text
