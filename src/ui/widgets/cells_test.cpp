/*
 * Checks the cell arithmetic against numbers that can be recomputed by hand, and the drawing by
 * painting into images in memory. Reuse of tinted icons does not show in the pixels, so those
 * tests read the build counter instead. Other drawing tests compare single pixels or whole images.
 * The last test also covers where the delegate puts an editor and how a field editor's palette is
 * prepared.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <cmath>
#include <QImage>
#include <QStandardItemModel>

#include "ui/widgets/cell_geometry.h"
#include "ui/widgets/image_and_text_cell.h"
#include "ui/widgets/interface_style.h"

namespace orvix::ui {
namespace {

TEST(CellGeometryTest, CountBadges) {
  QFont bold(u"DejaVu Sans"_qs);
  bold.setPointSizeF(12);
  bold.setBold(true);
  // The measured size depends on the installed fonts, so the checks on it are relations; the cases
  // further down pass fixed sizes and expect exact rectangles.
  const QSizeF seven = sizeWithFont(u"7"_qs, bold);
  const BadgeLayout in30 = badgeLayout(QRectF(0, 0, 30, 18), 7, seven, true);
  ASSERT_TRUE(in30.drawn);
  const double w = in30.badge.width();
  EXPECT_GE(w, 20);  // at least 20, and at least the text height
  EXPECT_GE(w, std::ceil(seven.height()));
  EXPECT_EQ(in30.badge.x(), 30 - w);
  EXPECT_EQ(in30.remaining, QRectF(0, 0, 30 - (w + 3), 18));
  // The badge is never under 20 wide and needs a frame wider than itself, so 20 is the widest
  // frame that is sure to refuse it.
  const BadgeLayout in20 = badgeLayout(QRectF(0, 0, 20, 18), 7, seven, true);
  EXPECT_FALSE(in20.drawn);
  EXPECT_EQ(in20.remaining, QRectF(0, 0, 20, 18));
  EXPECT_FALSE(badgeLayout(QRectF(0, 0, 100, 18), 0, seven, true).drawn);
  // Wide counts: ceil(w) + 10.
  const BadgeLayout wide = badgeLayout(QRectF(0, 0, 200, 20), 12345, QSizeF(40.2, 14.5), true);
  // ceil(40.2) + 10 = 51 wide, hence x = 200 - 51 = 149; ceil(14.5) = 15 high, hence y = (20 - 15)
  // / 2 = 2.5.
  EXPECT_EQ(wide.badge, QRectF(149, 2.5, 51, 15));
  // Plain: the text with 4 points of margin.
  const BadgeLayout plain = badgeLayout(QRectF(0, 0, 100, 20), 42, QSizeF(12.5, 14), false);
  // The text is 13 wide after rounding and ends 4 before the right edge, so x = 83; the title
  // loses 13 + 4 + 4 = 21.
  EXPECT_EQ(plain.badge, QRectF(83, 0, 13, 20));
  EXPECT_EQ(plain.remaining, QRectF(0, 0, 79, 20));
  // 7.5 + 10 = 17.5 is raised to 20, and the 3-point gap to the title makes 23.
  EXPECT_EQ(badgeSize(7, QSizeF(7.5, 15), true), QSizeF(23, 15));
  EXPECT_EQ(badgeSize(0, QSizeF(7.5, 15), true), QSizeF());
}

TEST(CellGeometryTest, SegmentsIndicatorsAndProgress) {
  const std::vector<double> widths{50, 50, 50};
  const QRectF frame(0, 0, segmentWidth(widths), 20);
  // Three segments of 50 and two one-point gaps.
  EXPECT_EQ(frame.width(), 152);
  struct Row {
    double x;
    int segment;
  };
  // Both ends of a segment count as hits: 50 closes the first and 51 opens the second, with only
  // the space between them a miss. 152 is the frame's right edge and still hits; 153 and -1
  // already fail the frame test.
  for (const Row& row : {Row{0, 0}, Row{50, 0}, Row{50.5, -1}, Row{51, 1}, Row{101, 1}, Row{102, 2}, Row{152, 2},
                         Row{153, -1}, Row{-1, -1}}) {
    SCOPED_TRACE(row.x);
    EXPECT_EQ(segmentForPoint(QPointF(row.x, 5), frame, widths), row.segment);
  }
  // x = 10 lies in the first segment, but y = 25 is below the 20-point frame.
  EXPECT_EQ(segmentForPoint(QPointF(10, 25), frame, widths), -1);
  EXPECT_EQ(segmentWidth({}), 0);

  EXPECT_TRUE(indicatorRect(QRectF(0, 0, 100, 10), 1.0).isNull());
  // A tolerance is needed because the minimum is the float 0.05f, which is not exactly 0.05 as a
  // double.
  EXPECT_NEAR(indicatorRect(QRectF(0, 0, 100, 10), 0.0).width(), 5.0, 1e-6);
  EXPECT_EQ(indicatorRowColor(0, 5), QColor::fromRgbF(200 / 255.0f, 200 / 255.0f, 1.0f));
  // Row 2 of 5 is the middle, so t = 1: 200 - 72 = 128 and 200 - 13 = 187.
  EXPECT_EQ(indicatorRowColor(2, 5), QColor::fromRgbF(128 / 255.0f, 187 / 255.0f, 1.0f));  // the deepest row
  EXPECT_EQ(indicatorRowColor(0, 1), QColor::fromRgbF(200 / 255.0f, 200 / 255.0f, 1.0f));  // 0/0: lightest
  EXPECT_EQ(progressFillRect(QRectF(0, 0, 100, 10), 0.0), QRectF(0, 0, 5, 10));  // 0 still fills 5 %
  EXPECT_TRUE(progressFillRect(QRectF(0, 0, 100, 10), 1.0).isNull());
  EXPECT_EQ(progressBarFillRect(QRectF(0, 0, 100, 10), 0.01), QRectF(0, 0, 10, 10));  // at least the height
  EXPECT_EQ(progressBarFillRect(QRectF(0, 0, 100, 10), 3.0), QRectF(0, 0, 100, 10));
}

TEST(CellGeometryTest, PillsSlicesAndTextColours) {
  // Without a stroke the height is 14 + 2 = 16, so y = 2; the width is 51 + 10 = 61.
  EXPECT_EQ(titlePillRect(QRectF(0, 0, 200, 20), QSizeF(50.5, 13.2), false), QRectF(2, 2, 61, 16));
  // With a stroke the height stays 14, so y = 3; the 61 wanted is cut to the room of 30 - 2 = 28.
  EXPECT_EQ(titlePillRect(QRectF(0, 0, 30, 20), QSizeF(50.5, 13.2), true), QRectF(2, 3, 28, 14));
  const ImageSliceLayout slice = imageSliceLayout(QRectF(10, 0, 200, 20), 3, 16, QSizeF(16, 16), true);
  // x is 10 + inset 3, the image filling its bounds exactly; y is (20 - 16) / 2. The slice is 3 +
  // 16 = 19 wide, so the rest starts at 29.
  EXPECT_EQ(slice.imageTop, QPointF(13, 2));
  EXPECT_EQ(slice.remaining, QRectF(29, 0, 181, 20));

  TextColorState dark{2, true, true, false};
  EXPECT_EQ(cellTextColor(blackColor(), dark), whiteColor());
  EXPECT_EQ(cellTextColor(controlTextColor(), dark), Color::calibratedWhite(0.88));
  // Dark stays on here to show that drawing off the screen takes precedence.
  TextColorState printing{2, false, true, false};
  EXPECT_EQ(cellTextColor(blackColor(), printing), blackColor());
  TextColorState toolTip{2, true, true, true};
  EXPECT_EQ(cellTextColor(blackColor(), toolTip), blackColor());
  const Color red = Color::deviceRGB(1, 0, 0);
  // A colour that is neither black nor the control text colour is kept in the dark.
  EXPECT_EQ(cellTextColor(red, dark), red);
  // Being first responder in the key window is enough for style 0, although `emphasized` is false.
  EXPECT_EQ(interiorTextStyle(InteriorState{true, true, true, false, true}, false), 0);
  EXPECT_EQ(interiorTextStyle(InteriorState{true, true, true, false, false}, true), 1);
  // Without a highlight neither the first responder nor the nil colour matters.
  EXPECT_EQ(interiorTextStyle(InteriorState{true, false, true, false, true}, true), 2);
}

ImageRef squareImage(QColor color) {
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return Image::withQImage(image);
}

TEST(ImageAndTextCellTest, TintedIconIsRenderedOncePerChange) {
  ImageAndTextCell cell;
  cell.setImage(squareImage(Qt::black));
  cell.setTintColor(Color::deviceRGB(1, 0, 0));
  QImage canvas(200, 20, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  CellDrawingContext context;
  cell.drawWithFrame(painter, QRectF(0, 0, 200, 20), context);
  // Nothing has changed since the first draw, so this one must reuse the icon.
  cell.drawWithFrame(painter, QRectF(0, 0, 200, 20), context);
  EXPECT_EQ(cell.cachedImageBuilds(), 1);
  cell.setTintColor(Color::deviceRGB(1, 0, 0));  // the same colour keeps the icon
  cell.drawWithFrame(painter, QRectF(0, 0, 200, 20), context);
  EXPECT_EQ(cell.cachedImageBuilds(), 1);
  cell.setTintColor(Color::deviceRGB(0, 0, 1));
  // The build happens during drawing, so the counter is read only after the cell is drawn with the
  // new tint.
  cell.drawWithFrame(painter, QRectF(0, 0, 200, 20), context);
  EXPECT_EQ(cell.cachedImageBuilds(), 2);
  painter.end();
  // x = 11 is the middle of the 16-point icon. Blue shows that the latest tint was painted over
  // the earlier red.
  EXPECT_EQ(QColor(canvas.pixel(3 + 8, 10)), QColor(Qt::blue));  // image inset 3
  cell.setGrayScaleImage(true);
  // The cached icon is dropped by the setter itself, without waiting for another draw.
  EXPECT_FALSE(cell.cachedImage());
}

TEST(ImageAndTextCellTest, CellWithoutImageAndCountDrawsOnlyItsText) {
  QFont font(u"DejaVu Sans"_qs);
  font.setPointSizeF(10);
  auto render = [&](bool withCell) {
    QImage canvas(200, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    const Color black = blackColor();
    if (withCell) {
      ImageAndTextCell cell;
      cell.setFont(font);
      cell.setTextColor(black);
      cell.setStringValue(u"Report"_qs);
      cell.drawWithFrame(painter, QRectF(0, 0, 200, 20), CellDrawingContext{});
    } else {
      // The cell must match a direct draw with 2 points of margin on each side, left-aligned and
      // cut in the middle. Any space kept for a missing icon or a zero count would shift or
      // shorten the text.
      drawInRect(painter, u"Report"_qs, QRectF(2, 0, 196, 20), LineBreakMode::TruncatingMiddle,
                 StringAttributes{black, font, false, false}, {.alignment = TextAlignment::Left, .centred = false});
    }
    return canvas;
  };
  EXPECT_EQ(render(true), render(false));
}

TEST(ImageAndTextCellTest, DelegateSharesRenderedIconsAcrossRows) {
  QStandardItemModel model;
  const ImageRef icon = squareImage(Qt::black);
  for (int row = 0; row < 50; ++row) {
    auto* item = new QStandardItem(QStringLiteral("Row %1").arg(row));
    item->setData(QVariant::fromValue(icon), Qt::DecorationRole);
    item->setData(QColor(Qt::red), TintColorRole);
    // The counts differ from row to row, while image and tint stay the same; the count must not
    // affect icon reuse.
    item->setData(quint64(row), CountRole);
    model.appendRow(item);
  }
  ImageAndTextDelegate delegate;
  QImage canvas(300, 20, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&canvas);
  for (int row = 0; row < 50; ++row) {
    canvas.fill(Qt::white);
    delegate.paintRow(painter, QRectF(0, 0, 300, 20), model.index(row, 0), QFont(u"DejaVu Sans"_qs), CellDrawingContext{});
  }
  EXPECT_EQ(delegate.cachedImageBuilds(), 1);
  // A new image for a row renders once more.
  model.item(3)->setData(QVariant::fromValue(squareImage(Qt::black)), Qt::DecorationRole);
  delegate.paintRow(painter, QRectF(0, 0, 300, 20), model.index(3, 0), QFont(u"DejaVu Sans"_qs), CellDrawingContext{});
  // The new square has the same pixels as the old one, yet a second build is expected: reuse goes
  // by image object, not by content.
  EXPECT_EQ(delegate.cachedImageBuilds(), 2);
}

}  // namespace
}  // namespace orvix::ui

#include <QLineEdit>

#include "ui/widgets/windows.h"

namespace orvix::ui {
namespace {

TEST(ImageAndTextCellTest, BackgroundsEditorsAndFieldEditors) {
  QImage canvas(40, 10, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  CellDrawingContext printing;
  printing.screen = false;
  // Covers the whole canvas, so any paint from this off-screen context would show at x = 15, which
  // no later call touches.
  drawBackground(painter, QRectF(0, 0, 40, 10), printing, Color::deviceRGB(1, 0, 0));
  CellDrawingContext plain;
  drawBackground(painter, QRectF(0, 0, 10, 10), plain, Color::deviceRGB(1, 0, 0));
  CellDrawingContext selected;
  selected.highlighted = true;
  drawBackground(painter, QRectF(20, 0, 10, 10), selected, Color::deviceRGB(1, 0, 0), false);  // not regular: nothing
  // Ends painting before the pixels are read.
  painter.end();
  EXPECT_EQ(QColor(canvas.pixel(5, 5)), QColor(Qt::red));
  EXPECT_EQ(QColor(canvas.pixel(15, 5)), QColor(Qt::white));
  EXPECT_EQ(QColor(canvas.pixel(25, 5)), QColor(Qt::white));

  QStandardItemModel model;
  auto* item = new QStandardItem(u"Name"_qs);
  item->setData(QVariant::fromValue(squareImage(Qt::black)), Qt::DecorationRole);
  model.appendRow(item);
  ImageAndTextDelegate delegate;
  QLineEdit editor;
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 200, 20);
  delegate.updateEditorGeometry(&editor, option, model.index(0, 0));
  EXPECT_EQ(editor.geometry(), QRect(19, 0, 181, 20));  // after inset 3 and the 16-point icon

  // The result is read from the editor's own palette, so the editor need not be shown.
  prepareFieldEditor(&editor, true);
  EXPECT_EQ(editor.palette().color(QPalette::Text), QColor(Qt::white));
}

}  // namespace
}  // namespace orvix::ui
