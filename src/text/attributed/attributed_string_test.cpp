/*
 * Checks attributed strings and the helpers that read them, using short texts whose expected
 * ranges can be counted by hand. The first tests edit strings: which attributes new text takes,
 * how runs merge, when the change handler is called and what fixing the attributes removes. The
 * later ones pass finished strings to functions that split lines, find attachments, average font
 * sizes, build links and report marked text. A range is a location and a length in UTF-16 units.
 * The tests share two constant fonts and no changing state, so their order does not matter.
 */
#include "text/attributed/attributed_string.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

#include "text/attributed/attributed_reading.h"

namespace orvix::text {
namespace {

const Font Body{QStringLiteral("DejaVu Sans"), 12, 400, false};
const Font Bold{QStringLiteral("DejaVu Sans"), 12, 700, false};

Attributes fontAttributes(const Font& f) { return {{FontAttributeName, f}}; }

// Plain strings take over neighbouring attributes, while an AttributedString brings its own, even
// when these are empty. That is why " plain" stays without a font although it follows bold text.
TEST(AttributedStringTest, PlainTextContinuesTheAttributesAroundIt) {
  AttributedString s(QStringLiteral("bold"), fontAttributes(Bold));
  s.append(QStringLiteral(" more"));
  ASSERT_EQ(s.runs().size(), 1u);
  // 4 characters of "bold" and 5 of " more" make one run of 9, because the appended text has equal
  // attributes.
  EXPECT_EQ(s.runs()[0].length, 9u);
  // Inserting at the start takes the first character's attributes.
  s.append(AttributedString(QStringLiteral(" plain")));
  s.insert(0, QStringLiteral(">"));
  EXPECT_EQ(*attributeValue<Font>(s.attributesAtIndex(0), FontAttributeName), Bold);
  // Replacing takes the first replaced character's attributes.
  s.replaceCharacters(makeRange(11, 2), QStringLiteral("PL"));
  // After the insertion ">" is at 0, "bold more" at 1 to 9, the blank at 10 and "plain" from 11,
  // so the range (11, 2) replaced "pl".
  EXPECT_EQ(s.string(), QStringLiteral(">bold more PLain"));
  EXPECT_TRUE(s.attributesAtIndex(11).empty());
}

TEST(AttributedStringTest, RunsStayCoalescedAndAttributeRangesAreLongest) {
  AttributedString s(QStringLiteral("aaaabbbbcccc"));
  s.addAttribute(FontAttributeName, Body, makeRange(0, 12));
  // The underline splits the text into the runs 0–3, 4–7 and 8–11, and the middle one has both
  // attributes.
  s.addAttribute(UnderlineStyleAttributeName, int64_t{1}, makeRange(4, 4));
  EXPECT_EQ(s.runs().size(), 3u);
  Range r;
  s.attributeAtIndex(FontAttributeName, 5, &r);
  EXPECT_EQ(r, makeRange(0, 12));  // the font spans all three runs
  // The last argument limits the search: the font still covers 0 to 11, but the reported range is
  // cut to the 4 characters from 2.
  s.attributeAtIndex(FontAttributeName, 5, &r, makeRange(2, 4));
  EXPECT_EQ(r, makeRange(2, 4));
  // Without the underline the three runs have equal attributes again and must merge into one.
  s.removeAttribute(UnderlineStyleAttributeName, makeRange(0, 12));
  EXPECT_EQ(s.runs().size(), 1u);
  EXPECT_EQ(s.attributedSubstring(makeRange(3, 3)).string(), QStringLiteral("abb"));
}

// Editing calls nest: the handler is called when the outermost endEditing closes a batch that
// changed something. An edit outside a batch is reported at once.
TEST(AttributedStringTest, AnEditingBatchGivesOneChangeNotice) {
  AttributedString s(QStringLiteral("abc"));
  int notices = 0;
  s.setChangeHandler([&] { ++notices; });
  s.beginEditing();
  s.beginEditing();
  s.append(QStringLiteral("d"));
  s.addAttribute(FontAttributeName, Body, makeRange(0, 2));
  s.endEditing();
  // The inner endEditing leaves one level open, so the two edits made so far are still unreported.
  EXPECT_EQ(notices, 0);
  s.endEditing();
  EXPECT_EQ(notices, 1);
  s.append(QStringLiteral("e"));
  EXPECT_EQ(notices, 2);
  s.beginEditing();
  s.endEditing();  // nothing changed: no notice
  EXPECT_EQ(notices, 2);
}

TEST(AttributedStringTest, FixingMovesParagraphStylesAndDropsStrayAttachments) {
  ParagraphStyle centred = ParagraphStyle::defaultParagraphStyle();
  centred.alignment = TextAlignment::Center;
  AttributedString s(QStringLiteral("ab\ncd"));
  // Only the "a" gets the style. Fixing must spread it over the first paragraph including its line
  // end, which is the range (0, 3).
  s.addAttribute(ParagraphStyleAttributeName, centred, makeRange(0, 1));
  // Index 3 is the "c", not an attachment character, so the attachment there has nothing to stand
  // on and fixing removes it.
  s.addAttribute(AttachmentAttributeName, std::make_shared<TextAttachment>(), makeRange(3, 1));
  s.fixAttributes(makeRange(0, s.length()));
  Range r;
  s.attributeAtIndex(ParagraphStyleAttributeName, 0, &r);
  EXPECT_EQ(r, makeRange(0, 3));
  EXPECT_FALSE(s.attributeAtIndex(AttachmentAttributeName, 3));
}

TEST(AttributedStringTest, NamedColours) {
  EXPECT_EQ(autoLinkColor(), Color::rgb(0, 0, 0.75));
  EXPECT_TRUE(Color::rgb(0.97, 0.98, 1).isAlmostWhite());
  // One component that is too low is enough to fail: red at 0.96 does, although green and blue are
  // 1.
  EXPECT_FALSE(Color::rgb(0.96, 1, 1).isAlmostWhite());
  EXPECT_FALSE(primaryBackgroundHighlightingColor().isAlmostWhite());
}

TEST(AttributedReadingTest, LinesKeepTheirLineEnds) {
  struct Case {
    QString text;
    QStringList lines;
  };
  // CR LF counts as one end, a blank line is a line holding just its end, and text that ends in a
  // line end yields no extra empty line. U+0003 ends a line, but U+FFFC and U+FEFF are ordinary
  // content. An empty text has no lines.
  const Case cases[] = {
      {QStringLiteral("a\r\nb"), {QStringLiteral("a\r\n"), QStringLiteral("b")}},
      {QStringLiteral("a\n\n"), {QStringLiteral("a\n"), QStringLiteral("\n")}},
      {QStringLiteral("a") + QChar(0xFFFC) + QStringLiteral("b"), {QStringLiteral("a") + QChar(0xFFFC) + QStringLiteral("b")}},
      {QStringLiteral("x\x03y") + QChar(0xFEFF), {QStringLiteral("x\x03"), QStringLiteral("y") + QChar(0xFEFF)}},
      {QString(), {}},
  };
  for (const Case& c : cases) {
    QStringList got;
    for (const AttributedString& line : lines(AttributedString(c.text))) got.append(line.string());
    // The text is printed on failure, since the loop would otherwise not tell which case broke.
    EXPECT_EQ(got, c.lines) << c.text.toStdString();
  }
}

TEST(AttributedReadingTest, FirstLineAndFeedOfLine) {
  // A text that starts with a line end has no first line, just like an empty one; the result is
  // absent rather than an empty string.
  EXPECT_FALSE(firstLine(AttributedString(QStringLiteral("\nabc"))));
  EXPECT_FALSE(firstLine(AttributedString()));
  EXPECT_EQ(firstLine(AttributedString(QStringLiteral("abc")))->string(), QStringLiteral("abc"));
  EXPECT_EQ(firstLine(AttributedString(QStringLiteral("ab\u2028c")))->string(), QStringLiteral("ab"));
  // The feed is the whole series of line ends that closes the text, not just the last one. A text
  // without such an end has no feed.
  EXPECT_EQ(feedOfLine(AttributedString(QStringLiteral("ab\n\n")))->string(), QStringLiteral("\n\n"));
  EXPECT_EQ(feedOfLine(AttributedString(QStringLiteral("\n\r")))->string(), QStringLiteral("\n\r"));
  EXPECT_FALSE(feedOfLine(AttributedString(QStringLiteral("ab"))));
  EXPECT_TRUE(hasFeedOfLine(AttributedString(QStringLiteral("ab\f"))));
}

// The first attachment has a card's name and size and is left out of the count. The second shares
// its size of 1693 but not the name, and the third is one byte larger; both are counted.
TEST(AttributedReadingTest, ContactCardImagesAreNotCountedAsAttachments) {
  AttributedString s;
  s.append(*attributedStringWithAttachmentContents(QByteArray(1693, 'x'), QStringLiteral("Single Card.PNG")));
  s.append(QStringLiteral(" and "));
  s.append(*attributedStringWithAttachmentContents(QByteArray(1693, 'x'), QStringLiteral("photo.png")));
  s.append(*attributedStringWithAttachmentContents(QByteArray(1694, 'x'), QStringLiteral("multi card.png")));
  EXPECT_TRUE(containsTextAttachments(s));
  EXPECT_EQ(numberOfAttachments(s), 2u);
  const auto attachment = *attributeValue<AttachmentRef>(s.attributesAtIndex(6), AttachmentAttributeName);
  // The first attachment is at 0 and " and " fills 1 to 5, which puts the photo at 6.
  EXPECT_EQ(rangeOfTextAttachment(s, attachment), makeRange(6, 1));
  // An attachment object that was never put into the text gives RangeNotFound.
  EXPECT_EQ(rangeOfTextAttachment(s, std::make_shared<TextAttachment>()), RangeNotFound);
  EXPECT_FALSE(attributedStringWithAttachmentContents(QByteArray(), QStringLiteral("a")));
  EXPECT_FALSE(attributedStringWithAttachmentAtPath(QStringLiteral("/nonexistent/item")));
}

TEST(AttributedReadingTest, AverageFontSizeIsWeightedByRunLength) {
  AttributedString s(QString(10, u'a'), fontAttributes(Font{QString(), 12}));
  s.append(AttributedString(QString(30, u'b'), fontAttributes(Font{QString(), 16})));
  s.append(AttributedString(QString(50, u'c')));  // no font: left out
  // (10 × 12 + 30 × 16) / 40 = 600 / 40 = 15. The 50 characters without a font must stay out of
  // the divisor too, or the result would be about 6.7.
  EXPECT_DOUBLE_EQ(averageFontSize(s), 15.0);
  // With no font at all there is nothing to divide by, and the result is 0.
  EXPECT_EQ(averageFontSize(AttributedString(QStringLiteral("x"))), 0.0);
}

TEST(AttributedReadingTest, LinkStringsShowTheDescriptionOrTheLink) {
  const AttributedString url = attributedStringWithLink(QUrl(QStringLiteral("https://example.org/a")), QString());
  EXPECT_EQ(url.string(), QStringLiteral("https://example.org/a"));
  const Attributes& a = url.attributesAtIndex(0);
  EXPECT_EQ(*attributeValue<Color>(a, ForegroundColorAttributeName), linkColor());
  EXPECT_EQ(integerAttribute(a, UnderlineStyleAttributeName), 1);
  // No font was passed, so none may be set; the link then fits the text it is inserted into.
  EXPECT_EQ(a.count(FontAttributeName), 0u);
  const AttributedString named = attributedStringWithLink(QStringLiteral("x-orvix-wiki:1"), QStringLiteral("Doc"), Body);
  EXPECT_EQ(named.string(), QStringLiteral("Doc"));
  EXPECT_EQ(*attributeValue<Font>(named.attributesAtIndex(0), FontAttributeName), Body);
}

TEST(AttributedReadingTest, TextMarkupReportsEachMarkedRunOnce) {
  AttributedString s(QStringLiteral("one two\nthree  four five\n   \nsix"));
  // Highlight plus underline: kind 0, once.
  s.addAttributes({{BackgroundColorAttributeName, Color::rgb(1, 1, 0.5)}, {UnderlineStyleAttributeName, int64_t{1}}},
                  makeRange(4, 3));
  // A white background alone is no markup.
  s.addAttribute(BackgroundColorAttributeName, Color::rgb(1, 1, 1), makeRange(0, 3));
  // Underline across white space collapses to one blank.
  s.addAttribute(UnderlineStyleAttributeName, int64_t{1}, makeRange(8, 11));
  s.addAttribute(StrikethroughStyleAttributeName, int64_t{1}, makeRange(20, 4));
  // Only white space: not reported.
  s.addAttribute(StrikethroughStyleAttributeName, int64_t{1}, makeRange(25, 3));
  // Copies of what the callback receives, kept so that they can be checked after the enumeration
  // has ended.
  struct Seen {
    Range range;
    uint64_t line;
    int kind;
    QString text;
  };
  std::vector<Seen> seen;
  enumerateTextMarkup(s, [&](const AttributedString&, Range r, uint64_t line, int kind, const QString& text,
                             const Attributes&) {
    seen.push_back({r, line, kind, text});
    // Returning false goes on to the next marked run; true ends the enumeration.
    return false;
  });
  // Three remain: "two", "three four" and "five". The white background and the struck-out blanks
  // are not reported.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, TextMarkupHighlight);
  EXPECT_EQ(seen[0].text, QStringLiteral("two"));
  EXPECT_EQ(seen[1].kind, TextMarkupUnderline);
  EXPECT_EQ(seen[1].text, QStringLiteral("three four"));
  // Lines are counted from 0, so the second line of the text is 1.
  EXPECT_EQ(seen[1].line, 1u);
  EXPECT_EQ(seen[2].kind, TextMarkupStrikethrough);
  EXPECT_EQ(numberOfTextMarkups(s), 3u);
  int calls = 0;
  enumerateTextMarkup(s, [&](auto&&...) { return ++calls == 1; });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace orvix::text
