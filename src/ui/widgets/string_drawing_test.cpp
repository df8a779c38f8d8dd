/*
 * Checks string placement as plain arithmetic, then measuring and drawing on an off-screen image,
 * and last the attributed strings that carry the same font, colour and line choices as attributes.
 * The placement cases compare exact rects worked out by hand and need no painter. The drawing
 * cases use Qt's font metrics, which need a running QGuiApplication, and mostly compare sizes with
 * each other, so they do not depend on exact glyph widths. No case inspects the painted pixels.
 */
#include "ui/widgets/string_drawing.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>

namespace orvix::ui {
namespace {

// Each row feeds plainDrawingRect once. A scale of 0 takes the branch that rounds only the
// offsets; the last two rows take the snapping branch.
TEST(StringDrawingTest, PlacementVectors) {
  struct Row {
    const char* what;
    QRectF rect;
    QSizeF size;
    TextAlignment alignment;
    bool centred;
    double scale;
    QRectF expected;
  };
  // In the first row dy is (20 − 13) / 2 = 3.5, so y is 10 + 4 = 14. In the second it is (18 − 13)
  // / 2 = 2.5, so y is 10 + 2 = 12; rounding halves up would give 13. Left alignment keeps the
  // rect's width of 100 in both. For "sizes rounded up", x is 100 − 30.2 = 69.8, rounded to 70,
  // and y is 3.95, rounded to 4.
  const Row rows[] = {
      // rint(3.5) rounds to the even 4.
      {"centred without screen", QRectF(0, 10, 100, 20), QSizeF(30, 13), TextAlignment::Left, true, 0,
       QRectF(0, 14, 100, 13)},
      {"rint(2.5) = 2", QRectF(0, 10, 100, 18), QSizeF(30, 13), TextAlignment::Left, true, 0, QRectF(0, 12, 100, 13)},
      {"right", QRectF(5, 0, 100, 20), QSizeF(30, 20), TextAlignment::Right, false, 0, QRectF(75, 0, 30, 20)},
      {"centre", QRectF(5, 0, 100, 20), QSizeF(30, 20), TextAlignment::Center, false, 0, QRectF(40, 0, 30, 20)},
      {"sizes rounded up", QRectF(0, 0, 100, 20), QSizeF(30.2, 12.1), TextAlignment::Right, true, 0,
       QRectF(70, 4, 31, 13)},
      {"snapped at scale 2", QRectF(10.3, 0, 100, 20), QSizeF(30, 20), TextAlignment::Left, false, 2,
       QRectF(10.5, 0, 100, 20)},
      {"snapped at scale 1", QRectF(10.3, 0.6, 100, 20), QSizeF(30, 20), TextAlignment::Left, false, 1,
       QRectF(10, 1, 100, 20)},
  };
  for (const Row& row : rows) {
    // Adds the row's name to a failure message, since every row fails at the same EXPECT line.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(plainDrawingRect(row.rect, row.size, row.alignment, row.centred, row.scale), row.expected);
  }
  EXPECT_EQ(rintEven(3.5), 4);
  EXPECT_EQ(rintEven(2.5), 2);
}

TEST(StringDrawingTest, TruncatesOnlyBeyondTheFlooredWidth) {
  // The floor of 100.7 is 100, so a string of exactly 100 fits and one of 101 does not.
  const QRectF rect(0, 0, 100.7, 20);
  EXPECT_FALSE(truncatingDrawingRect(rect, QSizeF(100, 13), TextAlignment::Left, false, 0).truncates);
  const TruncatingPlacement cut = truncatingDrawingRect(rect, QSizeF(101, 13), TextAlignment::Left, false, 0);
  EXPECT_TRUE(cut.truncates);
  EXPECT_EQ(cut.rect, rect);
  // Right alignment would have moved x to 0 − 0.3, rounded; the cut string keeps the rect's own x
  // and full width, and only y moves, by 3.5 rounded to 4.
  const TruncatingPlacement centred = truncatingDrawingRect(rect, QSizeF(101, 13), TextAlignment::Right, true, 0);
  EXPECT_EQ(centred.rect, QRectF(0, 4, 100.7, 13));  // alignment not applied
  // 80 exceeds the floor of 50.5. At scale 2 x snaps from 10.3 to 10.5 and the width rounds up to
  // 51, while the height stays 20 because the string is not centred.
  const TruncatingPlacement screen = truncatingDrawingRect(QRectF(10.3, 0, 50.5, 20), QSizeF(80, 13),
                                                           TextAlignment::Left, false, 2);
  EXPECT_EQ(screen.rect, QRectF(10.5, 0, 51, 20));
  // Zero height never counts as too wide.
  EXPECT_FALSE(truncatingDrawingRect(rect, QSizeF(500, 0), TextAlignment::Left, false, 0).truncates);
}

TEST(StringDrawingTest, DrawingMeasuresAndTruncates) {
  QFont font(u"DejaVu Sans"_qs);
  font.setPointSizeF(12);
  const QString text = u"A fairly long title of a document"_qs;
  const QSizeF size = sizeWithFont(text, font);
  // Also a precondition for the cut at 80 further down: the text must be wider than that for an
  // ellipsis to appear.
  EXPECT_GT(size.width(), 100);
  EXPECT_EQ(sizeWithFont(text, std::nullopt), QSizeF());
  EXPECT_EQ(sizeWithFont(QString(), font), QSizeF());

  QImage canvas(300, 40, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  // The colour has to be valid, or the font would not count and the sizes would differ from
  // sizeWithFont.
  const StringAttributes attributes{Color::deviceRGB(0, 0, 0), font, false, false};
  // The result is the size of the uncut text, whether or not it had to be shortened to fit the 300
  // wide canvas.
  EXPECT_EQ(drawInRect(painter, text, QRectF(0, 0, 300, 40), LineBreakMode::TruncatingTail, attributes,
                       {.alignment = TextAlignment::Left, .centred = true}),
            size);
  // The empty string: zero with the truncating core, still measured by the plain core.
  EXPECT_EQ(drawInRect(painter, QString(), QRectF(0, 0, 300, 40), LineBreakMode::TruncatingTail, attributes,
                       {.alignment = TextAlignment::Left, .centred = true}),
            QSizeF());
  EXPECT_GT(drawInRect(painter, QString(), QRectF(0, 0, 300, 40), attributes,
                       {.alignment = TextAlignment::Left, .centred = true})
                .height(),
            0);
  // A rect without width stops the plain core before it measures, even though the text is not
  // empty.
  EXPECT_EQ(
      drawInRect(painter, text, QRectF(0, 0, 0, 40), attributes, {.alignment = TextAlignment::Left, .centred = true}),
      QSizeF());
  painter.end();

  const QString cut = truncatedString(text, font, 80, LineBreakMode::TruncatingMiddle);
  // U+2026 is the ellipsis that Qt's elidedText puts where text was removed.
  EXPECT_TRUE(cut.contains(QChar(0x2026)));
  EXPECT_LE(QFontMetricsF(font).horizontalAdvance(cut), 80);
  EXPECT_EQ(truncatedString(text, font, 80, LineBreakMode::WordWrapping), text);
}

TEST(StringDrawingTest, NilColourDrawsWithDefaultAttributes) {
  // At 30 points the font is meant to stand well above the default one, so a height equal to the
  // default's shows that the font was ignored.
  QFont big(u"DejaVu Sans"_qs);
  big.setPointSizeF(30);
  const StringAttributes noColour{Color(), big, true, true};
  // Without a colour the font is not applied: the default font measures.
  EXPECT_EQ(measuredSize(u"Hi"_qs, noColour).height(), QFontMetricsF(QFont()).height());
  EXPECT_GT(measuredSize(u"Hi"_qs, StringAttributes{Color::deviceRGB(0, 0, 0), big}).height(),
            QFontMetricsF(QFont()).height());
}

}  // namespace
}  // namespace orvix::ui

#include "ui/widgets/attributed_builders.h"

namespace orvix::ui {
namespace {

TEST(AttributedBuildersTest, AttributesAndTheirOrder) {
  QFont font(u"DejaVu Sans"_qs);
  font.setPointSizeF(12);
  font.setBold(true);
  const text::AttributedString plain = asAttributedString(u"Title"_qs, font, Color::deviceRGB(1, 0, 0), true);
  const text::Attributes& a = plain.attributesAtIndex(0);
  EXPECT_EQ(text::integerAttribute(a, text::UnderlineStyleAttributeName), 1);
  // ASSERT rather than EXPECT, because the next line dereferences the value and must not run
  // without one.
  ASSERT_TRUE(text::attributeValue<text::Font>(a, text::FontAttributeName));
  EXPECT_TRUE(text::attributeValue<text::Font>(a, text::FontAttributeName)->isBold());
  EXPECT_EQ(*text::attributeValue<text::Color>(a, text::ForegroundColorAttributeName), text::Color::rgb(1, 0, 0));
  // A missing font is left out.
  EXPECT_FALSE(asAttributedString(u"x"_qs, std::nullopt, Color(), false).attributesAtIndex(0).count(text::FontAttributeName));

  // The last two flags are underline and strike-through, in that order.
  const text::AttributedString struck = attributedStringByTruncating(u"Old"_qs, LineBreakMode::TruncatingMiddle, font,
                                                                     Color::deviceRGB(0, 0, 1), false, true);
  const text::Attributes& s = struck.attributesAtIndex(0);
  // The text namespace has a LineBreakMode of its own, so this also checks that the mode passed in
  // maps to its counterpart there.
  EXPECT_EQ(text::attributeValue<text::ParagraphStyle>(s, text::ParagraphStyleAttributeName)->lineBreakMode,
            text::LineBreakMode::TruncatingMiddle);
  EXPECT_EQ(text::integerAttribute(s, text::StrikethroughStyleAttributeName), 1);
  // Half of the opaque blue's alpha, the same factor paintString uses for its strike line.
  EXPECT_EQ(text::attributeValue<text::Color>(s, StrikethroughColorAttributeName)->alpha, 0.5);

  // The string serves as the link target too. The invalid background colour leaves its attribute
  // out, while the link and its foreground colour remain.
  const text::AttributedString link = asAttributedLinkWithBackgroundColor(u"https://example.org/"_qs, Color());
  const text::Attributes& l = link.attributesAtIndex(0);
  EXPECT_EQ(*text::attributeValue<QUrl>(l, text::LinkAttributeName), QUrl(u"https://example.org/"_qs));
  EXPECT_FALSE(l.count(text::BackgroundColorAttributeName));
  EXPECT_EQ(*text::attributeValue<text::Color>(l, text::ForegroundColorAttributeName), textColor(linkColor()));
  // The list ends at the first missing value: no link, no background either.
  EXPECT_FALSE(asAttributedLink(u"x"_qs, QUrl(), Color::deviceRGB(1, 1, 0)).attributesAtIndex(0).count(
      text::BackgroundColorAttributeName));
}

}  // namespace
}  // namespace orvix::ui
