/*
 * These tests drive the filter panel, its check boxes, slider and sort pop-up, and the category
 * cell through their public calls and simulated mouse presses. Settings come from a
 * PrivateSettings object made inside the test, and where a delegate matters a RecordingDelegate
 * keeps what the panel reported, so a test acts first and then reads the records back. Drawing is
 * tested by painting into a QImage filled with black and sampling pixels, so whatever is not black
 * was painted by the control. The engine names are static state of CategoryCell, so the test that
 * changes them sets them again afterwards.
 */
#include "app/findpanel/filter_panel.h"
#include "app/base/result_data_source_interface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <cstdlib>
#include <QPainter>
#include <QTest>

#include "app/findpanel/panel_images.h"
#include "app/findpanel/testing/findpanel_test_support.h"
#include "testing/wait_until.h"
#include "ui/widgets/windows.h"

namespace orvix::app {
namespace {

using orvix::testing::waitUntilDeliveringEvents;
using testing::PrivateSettings;
using testing::RecordingDelegate;

// The enabled mask is the set of present types that are also selected in the settings, until the
// user switches a type by hand. Passing the same mask again leaves that manual change alone;
// passing it with the force flag works the set out afresh.
TEST(FilterPanel, ForcedMaskResetsTheEnabledMaskAndAnUnforcedEqualOneKeepsIt) {
  PrivateSettings s;
  RecordingDelegate delegate;
  FilterPanel panel(s.settings, &delegate);
  // Read from the settings rather than written as a number, so the expected masks follow whatever
  // selection the settings start with.
  const uint32_t selected = s.settings.selectedTypeMask();
  const uint32_t present = 0x2 | 0x20 | kEnginesTypeMask;
  panel.setTypeMask(present, true);
  EXPECT_EQ(panel.enabledTypeMask(), present & selected);

  panel.setEnabledForTypeMask(true, kEnginesTypeMask);
  EXPECT_TRUE(panel.isTypeMaskEnabled(kEnginesTypeMask));
  // A count of one also shows that the forced setTypeMask above reported no selection: only the
  // manual change did. It is an ASSERT because first() must not be called on an empty list.
  ASSERT_EQ(delegate.selections.size(), 1);
  EXPECT_EQ(delegate.selections.first(), std::make_pair(true, kEnginesTypeMask));
  EXPECT_EQ(delegate.enabledMasks.last(), panel.enabledTypeMask());

  panel.setTypeMask(present, false);
  EXPECT_TRUE(panel.isTypeMaskEnabled(kEnginesTypeMask)) << "an unchanged mask keeps the manual change";
  panel.setTypeMask(present, true);
  EXPECT_EQ(panel.enabledTypeMask(), present & selected) << "forcing resets it";

  panel.setEnabledForTypeMask(false, kEnginesTypeMask);
  EXPECT_FALSE(panel.isTypeMaskEnabled(kEnginesTypeMask));
  EXPECT_EQ(delegate.selections.last(), std::make_pair(false, kEnginesTypeMask));
}

TEST(FilterPanel, CheckBoxesToggleOnMouseDownAndFollowTheSettings) {
  PrivateSettings s;
  RecordingDelegate delegate;
  FilterPanel panel(s.settings, &delegate);
  panel.show();
  // The wait ends as soon as the window is exposed; 60000 ms is only the upper limit for a slow
  // machine.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
  FilterPanelButton* box = panel.iconPreview();
  const Qt::CheckState before = box->checkState();
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, 9));
  EXPECT_EQ(delegate.iconPreviewToggles, 1) << "the action runs before the release";
  EXPECT_NE(box->checkState(), before);
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, 9));
  EXPECT_EQ(delegate.iconPreviewToggles, 1);

  box->setCheckState(Qt::PartiallyChecked);
  EXPECT_EQ(box->checkboxImage(), u"ViewFilterCheckboxPartiallyChecked");
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, 9));
  EXPECT_EQ(box->checkState(), Qt::Checked) << "mixed counts as off";

  // The press above left the icon preview box checked, so finding it unchecked afterwards proves
  // that didChangeSettings reads the settings again.
  s.settings.setIconPreviews(false);
  s.settings.setAdditionalDetails(true);
  panel.didChangeSettings();
  EXPECT_EQ(panel.iconPreview()->checkState(), Qt::Unchecked);
  EXPECT_EQ(panel.additionalDetails()->checkState(), Qt::Checked);
}

TEST(FilterPanel, OpensBesideTheButtonAndNeverTakesTheFocus) {
  PrivateSettings s;
  FilterPanel panel(s.settings, nullptr);
  // The panel has no delegate here, so building, opening and closing it must work with a null one.
  EXPECT_EQ(panel.height(), 150 - 20) << "the all-categories button's room is taken away";
  // What is left fits: every control lies inside the balloon, 8 points above
  // its bottom.
  for (QWidget* child : panel.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    EXPECT_LE(child->geometry().bottom() + 1, panel.height() - 8) << child->objectName().toStdString();
  const QRectF button(900, 600, 16, 16);
  panel.orderInAndAlignToFrame(button);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
  const QRectF frame = ui::windowFrame(&panel);
  // The panel's right edge ends 4 points left of the button. Vertically 600 + 8 is the button's
  // middle, and the panel's bottom lies 38 below it: with a height of 130 the top is at 608 - 130
  // + 38 = 516 and the bottom at 646.
  EXPECT_EQ(frame.topLeft(), QPointF(900 - panel.width() - 4, 600 + 8 - panel.height() + 38));
  EXPECT_TRUE(panel.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_FALSE(panel.isActiveWindow());
  // Hiding may finish after orderOut returns, so the check polls while events are delivered
  // instead of looking once.
  panel.orderOut();
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return !panel.isVisible(); })) << "the panel stays open";
}

TEST(FilterPanel, SliderKnobStaysWithinItsRange) {
  PrivateSettings s;
  FilterPanel panel(s.settings, nullptr);
  FilterPanelSlider* slider = panel.relevancy();
  slider->setDoubleValue(0);
  EXPECT_GE(slider->knobX(), -5);
  slider->setDoubleValue(1);
  EXPECT_LE(slider->knobX(), slider->width() - 29);
  // A value above the range is stored as its upper end: 5 becomes 1.
  slider->setDoubleValue(5);
  EXPECT_DOUBLE_EQ(slider->doubleValue(), 1);
}

// The filled part of the track is tiled with segments from its left end up
// to the knob (the drawn stand-in segment has a dark seam at its right), and
// the left cap mask rounds the track's left end in the balloon's colour.
TEST(FilterPanel, SliderTilesSegmentsUpToTheKnobAndCapsItsLeftEnd) {
  PrivateSettings s;
  FilterPanel panel(s.settings, nullptr);
  FilterPanelSlider* slider = panel.relevancy();
  const QPixmap segment = panelImage(QStringLiteral("RelevanceSliderSegment"));
  const QColor seam = segment.toImage().pixelColor(segment.width() - 1, 0);
  // The expected seams assume a segment 4 pixels wide, the first one starting at x = 3. For knobX
  // 60 the limit is 65, the last start below it is 63 and its seam is at 66. For 0 the limit is 5,
  // so only the segment at 3 is drawn, with its seam at 6. For -5 the limit is 0 and no segment is
  // drawn, which -1 stands for.
  const struct {
    double knobX;
    int lastSeam;  // the seam of the last segment that starts left of 3 + knobX + 2
  } cases[] = {{60, 3 + 15 * 4 + 3}, {-5, -1}, {0, 3 + 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knobX);
    QImage image(slider->width(), slider->height(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
      QPainter p(&image);
      slider->drawBar(p, QRectF(0, 0, slider->width(), slider->height()), c.knobX);
    }
    // The segments' row: base line floor((28 + 10) / 2) - 10 + 6 = 15, less
    // 2 and the segment's height.
    const int row = 15 - 2 - segment.height() / 2;
    for (int x = 3; x < image.width(); ++x) {
      const bool isSeam = image.pixelColor(x, row) == seam;
      // The seam is the last column of a tile: with a width of 4 that is x = 6, 10, 14 and so on,
      // up to lastSeam.
      const bool seamHere = c.lastSeam > 0 && x <= c.lastSeam && (x - 3) % segment.width() == segment.width() - 1;
      EXPECT_EQ(isSeam, seamHere) << "x " << x;
    }
    // The image was black before drawing, so the balloon's colour in this corner can only come
    // from the cap mask. One step of difference per channel is allowed for rounding.
    const QColor corner = image.pixelColor(0, 15 + 1 - 10), balloon = FilterPanel::defaultBackgroundColor().toRgb();
    EXPECT_TRUE(std::abs(corner.red() - balloon.red()) <= 1 && std::abs(corner.green() - balloon.green()) <= 1 &&
                std::abs(corner.blue() - balloon.blue()) <= 1)
        << "the track's top left corner is not rounded off: " << corner.name().toStdString();
  }
}

// The sort pop-up draws its own picture: the three-part "SortByPopup" image
// and the selected item's title in white 10-point type, 8 points in.
TEST(FilterPanel, SortPopUpDrawsItsPictureAndAWhiteTenPointTitle) {
  PrivateSettings s;
  FilterPanel panel(s.settings, nullptr);
  FilterPanelPopUpButton* popUp = panel.sortPopUp();
  EXPECT_EQ(popUp->height(), 19);
  for (int index = 0; index < popUp->count(); ++index) {
    popUp->setCurrentIndex(index);
    SCOPED_TRACE(popUp->currentText().toStdString());
    QImage image(popUp->size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    // DrawChildren without DrawWindowBackground keeps Qt from filling the background, so the black
    // stays wherever the control paints nothing.
    popUp->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QPixmap stretch = panelImage(QStringLiteral("SortByPopupStretch"));
    const int rightCap = panelImage(QStringLiteral("SortByPopupCapRight")).width();
    // The sample lies 4 pixels left of the right cap, where the stretch piece should show. name()
    // compares red, green and blue but not alpha.
    EXPECT_EQ(image.pixelColor(image.width() - rightCap - 4, 3).name(), stretch.toImage().pixelColor(0, 3).name())
        << "no stretch piece";
    // The title's white, left of the right cap (which carries the arrows).
    int left = image.width(), right = -1;
    // The outermost bright columns give the title's extent. If no title is drawn, left stays at
    // the image's width and the check for 8 fails.
    for (int x = 0; x < image.width() - rightCap; ++x)
      for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 150 && c.green() > 150 && c.blue() > 150) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    QFont font = QApplication::font();
    font.setPointSizeF(10);
    const double width = QFontMetricsF(font).horizontalAdvance(popUp->currentText());
    EXPECT_NEAR(left, 8, 2) << "the title starts 8 points in";
    // Both end columns belong to the title, hence the + 1. The tolerance of 3 leaves room for
    // smoothed glyph edges and the space around the letters that the advance width includes.
    EXPECT_NEAR(right + 1 - left, width, 3) << "not a 10-point title";
  }
}

TEST(CategoryCell, NamesTheEnginesInGreyAndCountsItems) {
  RecordingDelegate delegate;
  CategoryCell cell(&delegate);
  EXPECT_EQ(cell.displayedTitle(QStringLiteral("Engines"), QStringLiteral("SearchEngines")), u"Engines");
  cell.setDisplayEngines(true);
  EXPECT_EQ(cell.displayedTitle(QStringLiteral("Engines"), QStringLiteral("SearchEngines")), u"Engines (Bing, Google)");
  EXPECT_EQ(cell.displayedTitle(QStringLiteral("Web"), QStringLiteral("SearchWeb")), u"Web (Google)");
  EXPECT_EQ(cell.displayedTitle(QStringLiteral("PDF"), QStringLiteral("IndexPDF")), u"PDF");
  // The names belong to the class, not to this cell, so the change would reach other cells too;
  // the call after the check puts Bing and Google back.
  CategoryCell::setEngineNames(QStringLiteral("SearchEngines"), {QStringLiteral("DuckDuckGo")});
  EXPECT_EQ(cell.displayedTitle(QStringLiteral("Engines"), QStringLiteral("SearchEngines")), u"Engines (DuckDuckGo)");
  CategoryCell::setEngineNames(QStringLiteral("SearchEngines"), {QStringLiteral("Bing"), QStringLiteral("Google")});

  // The count shows at the right end in grey; a category without items
  // draws no number.
  auto render = [&](const QString& key) {
    QImage image(200, 20, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    cell.setDisplayNumberOfItems(true);
    // The title is passed empty, so the number is the only thing left that could paint at the
    // right end.
    cell.drawTitle(p, QRectF(0, 0, 200, 20), QString(), key, false, Qt::white);
    return image;
  };
  auto greyInRightEnd = [](const QImage& image) {
    // The last 30 of the 200 columns are searched, and one pixel that is not black is enough.
    for (int x = 170; x < 200; ++x)
      for (int y = 0; y < 20; ++y)
        if (image.pixelColor(x, y) != QColor(Qt::black)) return true;
    return false;
  };
  EXPECT_TRUE(greyInRightEnd(render(QStringLiteral("IndexPDF"))));
  EXPECT_FALSE(greyInRightEnd(render(QStringLiteral("IndexDocuments"))));
}

}  // namespace
}  // namespace orvix::app
