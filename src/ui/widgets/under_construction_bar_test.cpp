#include "ui/widgets/under_construction_bar.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "testing/wait_until.h"

namespace orvix::ui {
namespace {

using orvix::testing::waitUntilProcessingEvents;

// Columns of the bar's row that differ from the window's background.
QList<int> paintedColumns(QWidget& window) {
  const QImage image = window.grab(QRect(0, 0, window.width(), UnderConstructionBar::kHeight)).toImage();
  const QRgb background = image.pixel(2, 10);
  QList<int> columns;
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (image.pixel(x, y) != background) {
        columns << x;
        break;
      }
  return columns;
}

TEST(UnderConstructionBar, SitsAboveTheContentAndFollowsTheWindow) {
  QWidget window;
  window.setWindowTitle("Index");
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  layout->addWidget(content);
  window.resize(640, 200);
  window.show();

  EXPECT_EQ(underConstructionBar(&window), nullptr);
  ASSERT_TRUE(addUnderConstructionBar(&window));
  ASSERT_TRUE(addUnderConstructionBar(&window));  // no second bar
  EXPECT_EQ(window.findChildren<UnderConstructionBar*>().size(), 1);
  UnderConstructionBar* bar = underConstructionBar(&window);
  ASSERT_NE(bar, nullptr);
  QApplication::processEvents();
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 640, 20));
  EXPECT_EQ(content->geometry().top(), 20);  // the content moved down

  // The X server confirms each resize later, and a late confirmation of an
  // earlier size can briefly bring that size back: wait for the new one.
  window.resize(800, 200);
  EXPECT_TRUE(waitUntilProcessingEvents([&] { return bar->geometry() == QRect(0, 0, 800, 20); }))
      << bar->width();

  // Tiles from x = 80 on the left and ending at width - 80 on the right.
  const QList<int> columns = paintedColumns(window);
  ASSERT_FALSE(columns.isEmpty());
  EXPECT_EQ(columns.first(), 80);
  EXPECT_EQ(columns.last(), 800 - 80 - 1);
  EXPECT_FALSE(columns.contains(400));  // the title's middle stays free
  setUnderConstructionBarNeedsDisplay(&window, true);

  // Too narrow for one tile: nothing drawn.
  window.resize(260, 200);
  EXPECT_TRUE(waitUntilProcessingEvents([&] { return bar->width() == 260 && paintedColumns(window).isEmpty(); }))
      << bar->width();

  removeUnderConstructionBar(&window);
  QApplication::processEvents();
  EXPECT_EQ(underConstructionBar(&window), nullptr);
  EXPECT_EQ(window.contentsMargins().top(), 0);
  EXPECT_EQ(content->geometry().top(), 0);
  removeUnderConstructionBar(&window);  // nothing there: no change
}

TEST(UnderConstructionBar, LayoutAndRefusals) {
  struct Case {
    double width, title, tile;
    int side, tiles, remainder;
  } cases[] = {
      {800, 50, 16, 275, 17, 3},  // (800-160-50)/2-20 = 275 = 17*16 + 3
      {800, 51, 16, 274, 17, 2},  // floor of 294.5 - 20
      {260, 50, 16, 5, 0, 0},     // side below one tile
      {200, 50, 16, -25, 0, 0},
  };
  for (const Case& c : cases) {
    const UnderConstructionBar::Layout l = UnderConstructionBar::layoutFor(c.width, c.title, c.tile);
    EXPECT_EQ(l.side, c.side) << c.width;
    EXPECT_EQ(l.tiles, c.tiles) << c.width;
    EXPECT_EQ(l.remainder, c.remainder) << c.width;
  }

  EXPECT_FALSE(addUnderConstructionBar(nullptr));
  QWidget frameless(nullptr, Qt::FramelessWindowHint);
  EXPECT_FALSE(addUnderConstructionBar(&frameless));
  QWidget noClose(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  EXPECT_FALSE(addUnderConstructionBar(&noClose));
  QWidget parent;
  QWidget child(&parent);
  EXPECT_FALSE(addUnderConstructionBar(&child));  // not a window
}

TEST(UnderConstructionBar, DoubleClickMinimisesTheWindow) {
  QWidget window;
  window.resize(400, 100);
  window.show();
  ASSERT_TRUE(addUnderConstructionBar(&window));
  UnderConstructionBar* bar = underConstructionBar(&window);
  QMouseEvent single(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
  QApplication::sendEvent(bar, &single);
  EXPECT_FALSE(window.isMinimized());
  QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(bar, &twice);
  EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMinimized));
}

}  // namespace
}  // namespace orvix::ui
