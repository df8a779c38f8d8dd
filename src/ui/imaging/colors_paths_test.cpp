/*
 * Tests for the colour, bezier path and system font helpers, with expected values worked out by
 * hand. The colour tests cover conversion and comparison first, then the named colours under a
 * switched appearance. The path tests check element points and bounding boxes of rounded
 * rectangles, arrows and balloons. Colour settings are process-wide, so the test that changes them
 * also puts them back.
 */
#include <gtest/gtest.h>

#include "ui/imaging/bezier_path.h"
#include "ui/imaging/colors.h"
#include "ui/imaging/system_fonts.h"

namespace orvix::ui {
namespace {

TEST(Colors, ArithmeticAndFormatting) {
  EXPECT_EQ(Color::calibratedWhite(1).htmlColor(), "#ffffff");
  // 0.5 × 255 + 0.5 is exactly 128, hex 80, so this pins the rounding up of the half.
  EXPECT_EQ(Color::deviceRGB(0.5, 0, 1).htmlColor(), "#8000ff");
  EXPECT_FALSE(Color::calibratedWhite(0.4).isHtmlHighlightColor());
  EXPECT_FALSE(Color::deviceRGB(0.3, 0.3, 0.3).isHtmlHighlightColor());
  EXPECT_TRUE(yellowColor().isHtmlHighlightColor());

  const Color white = whiteColor(), black = blackColor();
  // White against black differs by 1, so the colour is kept. The next case differs by only 0.4 and
  // switches to black, and an invalid fill leaves the colour alone.
  EXPECT_EQ(white.textColorUsingFillColor(black), white);
  EXPECT_EQ(Color::calibratedWhite(0.6).textColorUsingFillColor(white), black);
  EXPECT_EQ(white.textColorUsingFillColor(Color()), white);
  EXPECT_EQ(Color::calibratedWhite(0.8).textColor(), black);
  // The luminance is 0.114 × 0.5 = 0.057, well below the 0.5 limit.
  EXPECT_EQ(Color::deviceRGB(0, 0, 0.5).textColor(), white);

  const Color teal = Color::calibratedRGB(0, 0.5, 0.5);
  EXPECT_EQ(teal.analogyToColor(teal), 1.0);
  // A tolerance is needed because the three weights are summed in floating point and may miss 1 by
  // a rounding step.
  EXPECT_NEAR(black.analogyToColor(white), 0.0, 1e-15);
  EXPECT_EQ(teal.analogyToColor(Color()), 0.0);
  // The two differ in space and alpha only, so the RGB comparison accepts them and the RGBA
  // comparison below does not.
  EXPECT_TRUE(teal.isRGBEqualToColor(Color::deviceRGB(0, 0.5, 0.5, 0.2)));
  EXPECT_FALSE(teal.isRGBAEqualToColor(Color::deviceRGB(0, 0.5, 0.5, 0.2)));
  EXPECT_FALSE(teal.isRGBEqualToColor(Color()));
  EXPECT_TRUE(Color::calibratedRGB(0.98, 0.99, 0.97).isAlmostWhite());
  EXPECT_FALSE(Color::calibratedRGB(0.98, 0.96, 0.99).isAlmostWhite());
  EXPECT_TRUE(Color::deviceCMYK(0, 0, 0, 1).isAlmostBlack());
  EXPECT_DOUBLE_EQ(Color::calibratedRGB(0.3, 0.6, 0.9).grayComponent(), 0.6);

  // Each pair is compared with operator==, so the colour space and the alpha have to survive the
  // inversion as well. The last two rows are spaces that cannot be inverted.
  const struct {
    Color color, inverted;
  } inversions[] = {
      {Color::deviceRGB(0.25, 0.5, 1, 0.5), Color::deviceRGB(0.75, 0.5, 0, 0.5)},
      {Color::calibratedRGB(1, 0, 0), Color::calibratedRGB(0, 1, 1)},
      {Color::deviceWhite(0.25), Color::deviceWhite(0.75)},
      {Color::calibratedWhite(1), Color::calibratedWhite(0)},
      {Color::deviceCMYK(1, 0, 0.5, 0.25), Color::deviceCMYK(0, 1, 0.5, 0.75)},
      {Color::pattern(), Color()},
      {Color::sRGB(1, 1, 1), Color()},
  };
  for (const auto& c : inversions) EXPECT_EQ(c.color.invertedColor(), c.inverted);
  EXPECT_EQ(Color::calibratedWhite(0.5).RGBColor().colorSpace(), ColorSpace::CalibratedRGB);
  EXPECT_EQ(Color::deviceRGB(1, 0, 0).RGBColor().colorSpace(), ColorSpace::DeviceRGB);
  EXPECT_FALSE(Color::pattern().sRGBColor().isValid());
}

TEST(Colors, NamedColoursFollowTheAppearance) {
  EXPECT_EQ(screenSeparatorColor(), Color::calibratedWhite(0.84));
  EXPECT_EQ(screenLinkColor(), linkColor());
  // The stripe has to be read before the dark provider is installed, since the check below
  // compares against this first result.
  const Color stripe = stripeColor();
  setDarkInterfaceStyleProvider([] { return true; });
  EXPECT_EQ(screenSeparatorColor(), Color::calibratedWhite(0.175));
  EXPECT_EQ(screenLinkColor(), darkLinkColor());
  EXPECT_EQ(screenAutoLinkColor(), Color::deviceRGB(0.5, 0.5, 0.75));
  EXPECT_EQ(popoverSeparatorColor(), Color::calibratedRGB(0.229, 0.229, 0.233));
  EXPECT_EQ(stripeColor(), stripe);  // kept from the first call
  // Removes the provider again. The checks are EXPECTs, which do not stop the test, so this and
  // the later resets run even after a failure.
  setDarkInterfaceStyleProvider(nullptr);
  EXPECT_EQ(screenAutoLinkColor(), autoLinkColor());

  EXPECT_EQ(textHighlightColor(), yellowColor());
  setTextHighlightColor(greenColor());
  EXPECT_EQ(textHighlightColor(), greenColor());
  setTextHighlightColor(Color());
  EXPECT_EQ(textHighlightColor(), yellowColor());

  EXPECT_TRUE(infoLinkUnderlined());
  setInfoLinkUnderlined(false);
  EXPECT_FALSE(infoLinkUnderlined());
  setInfoLinkUnderlined(true);
  EXPECT_EQ(infoLinkLineBreakMode(), 5);
  EXPECT_EQ(infoLinkColor().colorSpace(), ColorSpace::Catalog);
  // The link colour is a catalog colour, which has no inverse.
  EXPECT_FALSE(infoLinkColor().invertedColor().isValid());
}

TEST(BezierPaths, RoundedRectsArrowsAndClosing) {
  // The radius asked for is larger than the width, yet the bounds must stay 6 by 20.
  const BezierPath rounded = bezierPathWithRoundedRect(QRectF(0, 0, 6, 20), 10);
  // Radius 6: the first arc is centred at (0, 6) and starts at (0, 0).
  ASSERT_FALSE(rounded.isEmpty());
  EXPECT_EQ(rounded.elements().front().points[0], QPointF(6, 0));
  const QRectF bounds = rounded.quartzPath()->boundingRect();
  EXPECT_NEAR(bounds.height(), 20, 1e-9);
  EXPECT_NEAR(bounds.width(), 6, 1e-9);
  EXPECT_FALSE(rounded.isClosed());
  // The outline arrives back at its starting point (6, 0), but isClosed stays false until
  // closedPath is used.
  const QPointF end = *rounded.currentPoint();
  EXPECT_NEAR(end.x(), 6, 1e-9);
  EXPECT_NEAR(end.y(), 0, 1e-9);

  EXPECT_FALSE(BezierPath().quartzPath().has_value());
  const BezierPath closed = rounded.closedPath();
  EXPECT_TRUE(closed.isClosed());
  // Closing a path that is already closed must not add elements.
  EXPECT_EQ(closed.closedPath().elements().size(), closed.elements().size());

  // A head of width 0 leaves just the line, so two elements are expected. ASSERT is used on the
  // count because the next check indexes into the elements.
  const BezierPath plain = bezierPathWithLineFromPoint({1, 1}, {5, 1}, ArrowHeadAtEnd, QSizeF(0, 5));
  ASSERT_EQ(plain.elements().size(), 2u);
  EXPECT_EQ(plain.elements()[1].points[0], QPointF(5, 1));
  // With neither shaft nor head there is nothing to draw.
  EXPECT_TRUE(bezierPathWithLineFromPoint({0, 0}, {5, 0}, ArrowWithoutShaft, QSizeF()).isEmpty());
  // A closed end head along the y axis: the tip ends where the line ends.
  const BezierPath arrow =
      bezierPathWithLineFromPoint({0, 0}, {0, 10}, ArrowHeadAtEnd | ArrowHeadsClosed, QSizeF(3, 2));
  const auto& e = arrow.elements();
  ASSERT_EQ(e.size(), 7u);
  EXPECT_NEAR(e[4].points[0].x(), 0, 1e-9);
  EXPECT_NEAR(e[4].points[0].y(), 10, 1e-9);
  // Here L = 10, a = 3 and b = 2: the point (7, 2) turned by 90° becomes (−2, 7).
  EXPECT_NEAR(e[3].points[0].x(), -2, 1e-9);  // (L − a, b) rotated by 90°
  EXPECT_NEAR(e[3].points[0].y(), 7, 1e-9);
}

TEST(BezierPaths, Balloons) {
  QRectF body;
  // The pointer on the bottom edge takes 12 of the 40 units of height, leaving a body of 28 that
  // starts at y = 12. Its tip sits at the middle of the edge, (50, 0).
  const BezierPath bottom = toolTipRect(QRectF(0, 0, 100, 40), false, 0, 1, &body);
  EXPECT_EQ(body, QRectF(0, 12, 100, 28));
  EXPECT_TRUE(bottom.isClosed());
  bool tip = false;
  for (const auto& element : bottom.elements()) tip |= element.points[0] == QPointF(50, 0);
  EXPECT_TRUE(tip);
  EXPECT_EQ(bottom.quartzPath()->boundingRect(), QRectF(0, 0, 100, 40));

  // The same 12 units come off the width for edges 0 and 2 and off the height for edge 3, with the
  // tip centred on that side.
  const struct {
    unsigned edge;
    QRectF body;
    QPointF tip;
  } edges[] = {
      {0, {12, 0, 88, 40}, {0, 20}},
      {2, {0, 0, 88, 40}, {100, 20}},
      {3, {0, 0, 100, 28}, {50, 40}},
  };
  for (const auto& c : edges) {
    SCOPED_TRACE(c.edge);
    const BezierPath path = toolTipRect(QRectF(0, 0, 100, 40), true, 4, c.edge, &body);
    EXPECT_EQ(body, c.body);
    bool found = false;
    for (const auto& element : path.elements()) found |= element.points[0] == c.tip;
    EXPECT_TRUE(found);
    // Rounded to whole numbers, so small floating-point differences in the outline do not fail the
    // check.
    EXPECT_EQ(path.quartzPath()->boundingRect().toRect(), QRect(0, 0, 100, 40));
  }
  // The pointer follows the alignment point.
  const BezierPath aligned = toolTipRect(QRectF(0, 0, 100, 40), false, 0, 1, QPointF(20, 0));
  bool at20 = false;
  for (const auto& element : aligned.elements()) at20 |= element.points[0] == QPointF(20, 0);
  EXPECT_TRUE(at20);
  // Mirrored for a top-down canvas, the bottom pointer points down.
  EXPECT_EQ(bottom.toQtPath(40).boundingRect(), QRectF(0, 0, 100, 40));
  // After mirroring in a height of 40 the tip lies at (50, 40), so a point 2 units above it must
  // be inside the pointer.
  EXPECT_TRUE(bottom.toQtPath(40).contains(QPointF(50, 38)));
}

// Pins the point sizes and styles that the font helpers return.
TEST(SystemFonts, StandardSizes) {
  EXPECT_EQ(systemFont().pointSizeF(), 13.0);
  EXPECT_EQ(smallSystemFont().pointSizeF(), 11.0);
  EXPECT_TRUE(boldSystemFont().bold());
  EXPECT_TRUE(smallItalicSystemFont().italic());
  EXPECT_EQ(labelFont().pointSizeF(), 10.0);
  EXPECT_EQ(infoLabelFont(), smallSystemFont());
}

}  // namespace
}  // namespace orvix::ui
