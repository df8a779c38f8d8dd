/*
 * Drives the grip with mouse events sent to its parent panel and compares grabbed images to tell
 * whether the pattern is drawn. The first grab, taken before any move, is the blank reference for
 * the later ones.
 */
#include "ui/widgets/tear_off_grip.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>

namespace orvix::ui {
namespace {

// sendEvent delivers the event before it returns, so a test can check the grip right after the
// call without running an event loop.
void moveOver(QWidget& view, const QPointF& at) {
  QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &move);
}

TEST(TearOffGrip, ShowsUnderThePointerAndTakesNoClicks) {
  QWidget panel;
  panel.resize(200, 100);
  auto* grip = new TearOffGrip(&panel);
  grip->setGeometry(0, 0, 200, 8);
  panel.show();
  EXPECT_FALSE(grip->tearOffVisible());
  EXPECT_NE(panel.childAt(10, 4), grip);  // mouse events pass through
  const QImage hidden = grip->grab().toImage();
  moveOver(panel, QPointF(10, 4));
  EXPECT_TRUE(grip->tearOffVisible());
  const QImage shown = grip->grab().toImage();
  EXPECT_NE(shown, hidden);  // the pattern shows
  // y = 50 is inside the panel but below the grip's 8 rows, so this tests the geometry check.
  moveOver(panel, QPointF(10, 50));
  EXPECT_FALSE(grip->tearOffVisible());
  EXPECT_EQ(grip->grab().toImage(), hidden);  // the pattern is gone
  moveOver(panel, QPointF(10, 4));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&panel, &leave);
  EXPECT_FALSE(grip->tearOffVisible()) << "the pointer left the panel over the grip";
  // A hidden grip (a detached panel's) never shows its pattern.
  grip->hide();
  moveOver(panel, QPointF(10, 4));
  EXPECT_FALSE(grip->tearOffVisible());
}

}  // namespace
}  // namespace orvix::ui
