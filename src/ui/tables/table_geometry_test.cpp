// The arithmetic under views and tables: snapshot sizes, sibling shifts,
// zoom steps, visible rows, column fitting, page breaks, row moves, the
// minimum cover and tab rectangles; column descriptors.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QFontMetricsF>
#include <QMap>
#include <cmath>

#include "ui/tables/table_columns.h"
#include "ui/tables/table_geometry.h"
#include "ui/tables/view_extensions.h"

namespace orvix::ui {
namespace {

TEST(ViewGeometry, SnapshotSizesFitTheThumbnail) {
  struct Case {
    QSizeF rect, thumb, expected;
  };
  const Case cases[] = {
      {{400, 100}, {100, 100}, {100, 25}},
      {{50, 50}, {100, 100}, {50, 50}},
      {{100, 400}, {100, 100}, {25, 100}},
      {{49.2, 10.1}, {100, 100}, {50, 11}},  // rounded up when it fits
      {{1000, 1}, {100, 100}, {100, 1}},     // never below 1
      {{300, 200}, {120, 90}, {120, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.width() << "x" << c.rect.height());
    EXPECT_EQ(snapshotSizeForThumb(c.rect, c.thumb), c.expected);
  }
}

TEST(ViewGeometry, SiblingsWithinTwoPointsAndHelpButtonsStay) {
  const QRectF view(0, 100, 200, 50);
  const std::vector<SiblingFrame> siblings = {
      {QRectF(0, 101.5, 50, 20), false},  // top within 2 points: stays
      {QRectF(0, 160, 50, 20), false},    // below: moves
      {QRectF(0, 160, 20, 20), true},     // help button below: stays
      {QRectF(0, 20, 50, 20), false},     // above: stays
      {QRectF(0, 102.5, 50, 20), false},  // 2.5 below: moves
  };
  EXPECT_EQ(siblingsToShift(view, siblings), (std::vector<int>{1, 4}));
}

TEST(ViewGeometry, ZoomStepsReturnToActualSize) {
  Magnification m;
  EXPECT_FALSE(m.zoomIn());  // magnification not allowed: no change
  EXPECT_EQ(m.magnification, 1.0);
  EXPECT_FALSE(m.canZoomIn());
  m.allowsMagnification = true;
  ASSERT_TRUE(m.zoomIn());
  ASSERT_TRUE(m.zoomIn());
  EXPECT_NEAR(m.magnification, std::sqrt(2.0), 1e-6);
  EXPECT_TRUE(m.canZoomToActualSize());
  ASSERT_TRUE(m.zoomOut());
  ASSERT_TRUE(m.zoomOut());
  EXPECT_NEAR(m.magnification, 1.0, 1e-12);
  m.magnification = m.maxMagnification;
  EXPECT_FALSE(m.canZoomIn());
  EXPECT_TRUE(m.canZoomOut());
}

TEST(TableGeometry, VisibleRangeCountsTouchedRows) {
  struct Case {
    double y, h, rowHeight, spacing;
    RowRange expected;
  };
  const Case cases[] = {
      {0, 100, 20, 0, {0, 5}},
      {10, 100, 20, 0, {0, 6}},  // half a row at each end
      {40, 1, 17.5, 2.9, {2, 1}},   // pitch is the integer part of 20.4
      {0, 100, 0.5, 0, {0, 0}},  // no pitch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    EXPECT_EQ(visibleRange(c.y, c.h, c.rowHeight, c.spacing), c.expected);
  }
}

TEST(TableGeometry, ColumnsFitTheWidthWithTiesToEven) {
  const std::vector<ColumnWidth> three = {{100, 10, 1000}, {100, 10, 1000}, {100, 10, 1000}};
  EXPECT_EQ(sizeColumnsToFit(three, 3, 400, false), (std::vector<double>{131, 132, 131}));
  // Only grow: a narrower view changes nothing, a wider one grows.
  EXPECT_FALSE(sizeColumnsToFit(three, 3, 250, true));
  EXPECT_FALSE(sizeColumnsToFit(three, 3, 306, true));
  EXPECT_TRUE(sizeColumnsToFit(three, 3, 307, true));
  // Shrinking is allowed without only-grow.
  EXPECT_EQ(sizeColumnsToFit(three, 0, 240, false), (std::vector<double>{80, 80, 80}));
  // What the first column's maximum refuses flows to the others.
  const std::vector<ColumnWidth> capped = {{100, 10, 110}, {100, 10, 1000}, {100, 10, 1000}};
  EXPECT_EQ(sizeColumnsToFit(capped, 0, 390, false), (std::vector<double>{110, 140, 140}));
  // One column takes the width clamped.
  EXPECT_EQ(sizeColumnsToFit({{100, 50, 300}}, 0, 500, false), (std::vector<double>{300}));
  EXPECT_EQ(sizeColumnsToFit({{100, 50, 300}}, 0, 20, false), (std::vector<double>{50}));
  EXPECT_FALSE(sizeColumnsToFit({}, 0, 500, false));
}

TEST(TableGeometry, PagesBreakOnRowBoundaries) {
  EXPECT_DOUBLE_EQ(adjustPageBottom(0, 700, 20, 2, 500, 400), 682);  // 31 rows of 22
  // A narrow table on a wide page is scaled: pitch 22 · 250/500 = 11.
  EXPECT_DOUBLE_EQ(adjustPageBottom(100, 705, 20, 2, 250, 500), 100 + 55 * 11);
}

TEST(TableGeometry, RowMovesGatherAtTheTarget) {
  struct Case {
    std::vector<int64_t> rows;
    int64_t target;
    std::string expected;
    std::vector<int> newRows;
  };
  const Case cases[] = {
      {{0, 1}, 3, "CABD", {1, 2}},
      {{3}, 0, "DABC", {0}},
      {{1, 3}, 0, "BDAC", {0, 1}},
      {{0}, 4, "BCDA", {3}},
      {{2, 9}, 1, "ACBD", {1}},  // an out-of-range row moves nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<char> objects = {'A', 'B', 'C', 'D'};
    const auto moved = moveObjectsAtIndexes(objects, c.rows, c.target);
    ASSERT_TRUE(moved);
    EXPECT_EQ(std::string(objects.begin(), objects.end()), c.expected);
    EXPECT_EQ(*moved, c.newRows);
  }
  std::vector<char> objects = {'A', 'B'};
  EXPECT_FALSE(moveObjectsAtIndexes(objects, {0}, -1));
  EXPECT_FALSE(moveObjectsAtIndexes(objects, {}, 1));
}

TEST(TableGeometry, MinimumCoverKeepsTopmostSelectedItems) {
  // 1 ─ 2 ─ 3, 1 ─ 4, 5 ─ 6 (0 is "no parent").
  const QMap<int, int> parents = {{1, 0}, {2, 1}, {3, 2}, {4, 1}, {5, 0}, {6, 5}};
  auto parent = [&](int item) { return parents.value(item); };
  EXPECT_EQ(minimumCover<int>({1, 2, 4}, parent), (std::vector<int>{1}));
  EXPECT_EQ(minimumCover<int>({2, 4}, parent), (std::vector<int>{2, 4}));
  EXPECT_EQ(minimumCover<int>({1, 3, 6}, parent), (std::vector<int>{1, 6}));
  EXPECT_TRUE(minimumCover<int>({}, parent).empty());
}

TEST(TableGeometry, BorderlessTabContent) {
  const QSizeF frame(300, 200);
  EXPECT_EQ(borderlessTabContentRect(TabPosition::None, QRectF(5, 30, 290, 160), frame), QRectF(0, 0, 300, 200));
  EXPECT_EQ(borderlessTabContentRect(TabPosition::Top, QRectF(5, 30, 290, 160), frame), QRectF(0, 30, 300, 170));
  EXPECT_EQ(borderlessTabContentRect(TabPosition::Bottom, QRectF(5, 5, 290, 160), frame), QRectF(0, 0, 300, 165));
}

TEST(TableColumns, FixedWidths) {
  TableColumn column(u"date"_qs, u"Date"_qs, {.width = 200, .minWidth = 150, .maxWidth = 400});
  column.setFixWidth(120);
  EXPECT_EQ(column.minWidth, 120);
  EXPECT_EQ(column.maxWidth, 120);
  EXPECT_EQ(column.width, 120);

  const QFont font = QApplication::font();
  const double zero = widthForShortDateAndTime(font, 0);
  EXPECT_EQ(widthForShortDateAndTime(font, 1), zero);  // a margin below 2 counts as 2
  EXPECT_EQ(widthForShortDateAndTime(font, 6), zero + 4);
  const QString text = QLocale::system().toString(
      QDateTime(QDate(2007, 12, 31), QTime(10, 59, 59)), QLocale::ShortFormat);
  EXPECT_EQ(zero, std::floor(QFontMetricsF(font).horizontalAdvance(text)) + 2);

  TableColumn copy = column;
  EXPECT_EQ(copy, column);
  EXPECT_EQ(column.description(), u"<TableColumn \"Date\": date>"_qs);
}

}  // namespace
}  // namespace orvix::ui
