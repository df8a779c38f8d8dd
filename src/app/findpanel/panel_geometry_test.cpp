#include "app/findpanel/panel_geometry.h"

#include <gtest/gtest.h>

namespace orvix::app {
namespace {

PlacementScreen screen1280x1024(double visibleTop = 1024 - 22) {
  PlacementScreen s;
  s.exists = true;
  s.frame = QRectF(0, 0, 1280, 1024);
  s.visibleFrame = QRectF(0, 0, 1280, visibleTop);
  return s;
}

TEST(PanelPlacement, PlacesThePanelUnderTheStatusButton) {
  struct Case {
    const char* name;
    double fraction;
    double menuBar;
    double visibleTop;
    QPointF expected;
  };
  const StatusAnchor anchor{QRectF(0, 1002, 1280, 22), QRectF(1000, 0, 24, 22)};
  const Case cases[] = {
      // 1000 + 12 - 0.75 * 360
      {"fraction 0.75 puts that point under the button's middle", 0.75, 22, 1002, {742, 1002 - 300}},
      // right edges: 1000 + 24 - 360
      {"fraction 1 aligns the right edges", 1.0, 22, 1002, {664, 702}},
      {"a menu bar height of 0 counts as 22", 0.75, 0, 1024, {742, 1024 - 22 - 300}},
      {"a lower visible top wins", 0.75, 22, 980, {742, 680}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QPointF origin = alignedWindowOrigin(anchor, QSizeF(360, 300), c.fraction, screen1280x1024(c.visibleTop), c.menuBar);
    EXPECT_DOUBLE_EQ(origin.x(), c.expected.x());
    EXPECT_DOUBLE_EQ(origin.y(), c.expected.y());
  }
}

TEST(PanelPlacement, WithoutTrayGeometryThePanelHangsFromThePointer) {
  const PlacementScreen screen = screen1280x1024(1024);
  const StatusAnchor anchor = anchorForPointer(QPointF(500, 900));
  const QPointF origin =
      alignedWindowOrigin(anchor, QSizeF(360, 200), 0.75, screen, menuBarHeightForAnchor(anchor, screen));
  EXPECT_DOUBLE_EQ(origin.x(), 500 - 270);
  EXPECT_DOUBLE_EQ(origin.y(), 900 - 200);  // its top at the pointer

  // An XEmbed tray icon at the top reports its rectangle: the panel's top
  // is the icon's bottom edge.
  const StatusAnchor tray = anchorForTrayGeometry(QRectF(1000, 1000, 24, 24));
  const QPointF under = alignedWindowOrigin(tray, QSizeF(360, 200), 0.75, screen, menuBarHeightForAnchor(tray, screen));
  EXPECT_DOUBLE_EQ(under.x(), 742);
  EXPECT_DOUBLE_EQ(under.y(), 800);
}

TEST(PanelPlacement, NoScreenGivesAZeroTop) {
  const StatusAnchor anchor{QRectF(), QRectF()};
  const QPointF origin = alignedWindowOrigin(anchor, QSizeF(360, 100), 0.75, PlacementScreen(), 22);
  EXPECT_DOUBLE_EQ(origin.y(), -100);
}

TEST(PanelLevels, KeepInFrontDecidesTheDetachedLevel) {
  EXPECT_EQ(desiredLevel(true, false), 24);
  EXPECT_EQ(desiredLevel(true, true), 24);
  EXPECT_EQ(desiredLevel(false, true), 2);
  EXPECT_EQ(desiredLevel(false, false), 0);
  EXPECT_DOUBLE_EQ(panelLayout(true, false).yMargin(), 8 + 60);
  EXPECT_DOUBLE_EQ(panelLayout(true, true).yMargin(), 8 + 68 + 290);
  EXPECT_DOUBLE_EQ(panelLayout(false, false).yMargin(), 8 + 58);
}

std::vector<double> rows(int n, double pitch) {
  std::vector<double> bottoms;
  for (int i = 1; i <= n; ++i) bottoms.push_back(i * pitch);
  return bottoms;
}

TEST(PanelSizing, SizesTheListToItsRowsWithinTheLimits) {
  struct Case {
    const char* name;
    int results;
    double visibleHeight;
    double expectedListHeight;
  };
  const double pitch = 20;
  const Case cases[] = {
      {"5 results give 5 rows", 5, 1000, 100},
      {"200 results stop at 80 rows", 200, 5000, 1600},
      {"a lower screen allows fewer rows", 200, 468, 400},  // (468 - 68) / 20 = 20 rows
      {"no results: only the margins", 0, 1000, 0},
      // 150 - 68 = 82 points: the limit stays 10 and the list shrinks row
      // by row until 4 rows fit.
      {"a low screen keeps the limit 10 and shrinks row by row", 50, 150, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SizingInput in;
    in.attached = true;
    in.screenVisibleHeight = c.visibleHeight;
    in.panelFrame = QRectF(100, 500, 360, 300);
    in.layout = panelLayout(true, false);
    in.rowPitch = pitch;
    in.rowBottoms = rows(c.results, pitch);
    const QRectF frame = resizedPanelFrame(in);
    EXPECT_DOUBLE_EQ(frame.height(), 68 + c.expectedListHeight);
    EXPECT_DOUBLE_EQ(frame.y() + frame.height(), 800) << "the top edge stays";
    EXPECT_DOUBLE_EQ(frame.width(), 360);
  }
  EXPECT_EQ(rowLimit(5, 20, true), 10);
  EXPECT_EQ(rowLimit(99999, 20, true), 80);
  EXPECT_EQ(rowLimit(99999, 20, false), 10);
}

TEST(PanelSizing, DetachedPanelsMeasureFromTheirTop) {
  SizingInput in;
  in.attached = false;
  in.panelFrame = QRectF(100, 100, 360, 200);  // top at 300
  in.layout = panelLayout(false, false);
  in.rowPitch = 20;
  in.rowBottoms = rows(30, 20);
  // Available 300 - 66 = 234: the limit is 11 rows, which fit.
  const QRectF frame = resizedPanelFrame(in);
  EXPECT_DOUBLE_EQ(frame.height(), 66 + 220);
  EXPECT_DOUBLE_EQ(frame.y() + frame.height(), 300);
}

// Hanging under a tray at the top of a 1280 x 800 screen, with 200 rows:
// the room is from the tray's lower edge down to the visible bottom, and
// the top goes back under the tray from wherever the panel stood (at the
// top of the screen, over the tray, where an opening taller than the room
// was kept on the screen; or where it was first placed).
TEST(PanelSizing, UnderATrayAtTheTopThePanelFitsBelowTheTray) {
  const struct {
    const char* name;
    double visibleBottom, visibleHeight;  // the work area, y up
    QRectF icon;                          // the anchor's rectangle, y up
    double expectedTop;                   // y up
  } cases[] = {
      // trayer reserves no strut: the work area is the whole screen.
      {"a tray without a strut", 0, 800, QRectF(1256, 776, 24, 24), 776},
      {"a tray whose strut the work area leaves out", 0, 776, QRectF(1256, 776, 24, 24), 776},
      // An icon lower than the panel's strut (Xfce's panel 26 high, the
      // icon's bottom at 27): the lower edge counts.
      {"an icon below the work area's top", 0, 774, QRectF(912, 773, 24, 24), 773},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlacementScreen screen;
    screen.exists = true;
    screen.frame = QRectF(0, 0, 1280, 800);
    screen.visibleFrame = QRectF(0, c.visibleBottom, 1280, c.visibleHeight);
    const StatusAnchor anchor = anchorForTrayGeometry(c.icon);
    for (const QRectF& before : {QRectF(920, 2, 360, 798), QRectF(920, 708, 360, 68)}) {
      SizingInput in;
      in.attached = true;
      in.screenVisibleHeight = c.visibleHeight;
      in.panelFrame = before;
      in.layout = panelLayout(true, false);
      in.rowPitch = 20;
      in.rowBottoms = std::vector<double>(200);
      for (size_t i = 0; i < in.rowBottoms.size(); ++i) in.rowBottoms[i] = 20.0 * double(i + 1);
      in.hangsUnderStatusItem = true;
      in.attachedTop = attachedTop(screen, menuBarHeightForAnchor(anchor, screen));
      in.screenVisibleBottom = c.visibleBottom;
      const QRectF frame = resizedPanelFrame(in);
      EXPECT_DOUBLE_EQ(frame.y() + frame.height(), c.expectedTop) << "its top under the tray";
      EXPECT_GE(frame.y(), c.visibleBottom) << "whole on the screen: " << frame.y() << " + " << frame.height();
      EXPECT_GT(frame.height(), c.expectedTop - c.visibleBottom - 20) << "as many rows as the room takes";
    }
  }
}

TEST(PanelDragging, DetachesBeyondFivePointsAndReattachesAtTheTray) {
  const QRectF tray(1000, 1000, 24, 24);
  DragInput in;
  in.attached = true;
  in.statusWindow = tray;
  in.panelFrame = QRectF(742, 700, 360, 300);  // attached: top at the visible top 1000
  in.visibleTop = 1000;
  in.heightWhenAttached = 300;
  in.initialLocation = QPointF(100, 280);

  // 3 points down: stays attached at y 700, x clamped under the button.
  in.mouse = QPointF(742 + 100 + 500, 700 + 280 - 3);
  DragResult r = dragPanel(in);
  EXPECT_FALSE(r.changesAttachment);
  EXPECT_DOUBLE_EQ(r.origin.y(), 700);
  EXPECT_DOUBLE_EQ(r.origin.x(), 1000 - 5) << "the panel's left edge stays left of the button";
  in.mouse = QPointF(742 + 100 - 900, 700 + 280);
  EXPECT_DOUBLE_EQ(dragPanel(in).origin.x(), 1000 + 24 + 5 - 360);

  // 6 points down: detaches and follows the mouse.
  in.mouse = QPointF(742 + 100, 700 + 280 - 6);
  r = dragPanel(in);
  EXPECT_TRUE(r.changesAttachment);
  EXPECT_FALSE(r.attached);
  EXPECT_EQ(r.origin, QPointF(742, 694));

  // Detached, dragged up to the tray: attaches at the attached height.
  in.attached = false;
  in.panelFrame = QRectF(600, 400, 360, 290);
  in.heightWhenAttached = 300;
  in.mouse = QPointF(800, 1000 - 290 + 280 + 1);
  r = dragPanel(in);
  EXPECT_TRUE(r.changesAttachment);
  EXPECT_TRUE(r.attached);
  EXPECT_DOUBLE_EQ(r.origin.y(), 700);
  // Not while the tray is on no screen.
  in.statusWindowOnScreen = false;
  EXPECT_FALSE(dragPanel(in).changesAttachment);
}

// A tray icon at the screen's right edge: a panel dragged up (attached, or
// torn off and brought back to the tray) hangs under it with its right edge
// on the screen's edge, never past it; so does one at the left edge.
TEST(PanelDragging, AnAttachedPanelStaysWholeOnItsScreen) {
  const QRectF screen(0, 0, 1280, 1000);
  DragInput in;
  in.statusWindow = QRectF(1257, 976, 24, 24);  // one point past the edge, as trays put it
  in.panelFrame = QRectF(920, 676, 360, 300);
  in.visibleTop = 976;
  in.heightWhenAttached = 300;
  in.initialLocation = QPointF(100, 280);
  in.screenVisibleFrame = screen;
  const struct {
    const char* what;
    bool attached;
    QRectF statusWindow;
    QPointF mouse;
    double x;
  } cases[] = {
      {"attached, dragged up and right", true, QRectF(1257, 976, 24, 24), QPointF(1200, 1100), 1280 - 360},
      {"attached, dragged up in place", true, QRectF(1257, 976, 24, 24), QPointF(1020, 990), 1280 - 360},
      {"torn off, let go past the top", false, QRectF(1257, 976, 24, 24), QPointF(1100, 1400), 1280 - 360},
      {"torn off, let go past the top left", false, QRectF(-3, 976, 24, 24), QPointF(-200, 1400), 0},
      {"attached, well inside the screen", true, QRectF(600, 976, 24, 24), QPointF(900, 990), 600 - 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in.attached = c.attached;
    in.statusWindow = c.statusWindow;
    in.mouse = c.mouse;
    const DragResult r = dragPanel(in);
    EXPECT_TRUE(r.attached);
    EXPECT_DOUBLE_EQ(r.origin.x(), c.x);
    EXPECT_TRUE(screen.contains(QRectF(r.origin, QSizeF(360, 300))))
        << "the panel at " << r.origin.x() << "," << r.origin.y() << " leaves the screen";
  }
  // Without a known screen the panel keeps to the button alone.
  in.screenVisibleFrame = QRectF();
  in.attached = true;
  in.statusWindow = QRectF(1257, 976, 24, 24);
  in.mouse = QPointF(1200, 1100);
  EXPECT_DOUBLE_EQ(dragPanel(in).origin.x(), 1100);
  in.mouse = QPointF(900, 1100);
  EXPECT_DOUBLE_EQ(dragPanel(in).origin.x(), 1257 + 24 + 5 - 360);
}

// A tray along the bottom of a 1280 x 800 screen (y up: the icon at y 0,
// or a point past the edge as trays put it): the panel stands on the icon,
// opening upward, and stays whole on the screen however it is dragged.
TEST(PanelDragging, OverABottomTrayThePanelOpensUpwardAndStaysWhole) {
  PlacementScreen screen;
  screen.exists = true;
  screen.frame = QRectF(0, 0, 1280, 800);
  screen.visibleFrame = screen.frame;
  const QRectF icon(1257, -1, 24, 24);  // a point past the bottom and right edges
  const StatusAnchor anchor = anchorForTrayGeometry(icon);
  ASSERT_TRUE(opensUpward(anchor, screen));
  EXPECT_DOUBLE_EQ(attachedBottom(anchor, screen), 23) << "on the icon's top edge";
  EXPECT_DOUBLE_EQ(alignedWindowOrigin(anchor, QSizeF(360, 462), 0.75, screen, 0).y(), 23);
  // A bottom panel that reserves its strip: the panel stands on the strip.
  PlacementScreen strut = screen;
  strut.visibleFrame = QRectF(0, 30, 1280, 770);
  EXPECT_DOUBLE_EQ(attachedBottom(anchorForTrayGeometry(QRectF(600, 3, 24, 24)), strut), 30);
  // Icons in the upper half, and the pointer high on the screen, keep the
  // panel hanging under them.
  EXPECT_FALSE(opensUpward(anchorForTrayGeometry(QRectF(1257, 776, 24, 24)), screen));
  EXPECT_FALSE(opensUpward(anchorForPointer(QPointF(300, 500)), screen));
  EXPECT_TRUE(opensUpward(anchorForPointer(QPointF(300, 200)), screen));
  EXPECT_FALSE(opensUpward(anchor, PlacementScreen()));

  // Sized to its rows, it grows upward from the icon, as far as the screen's top.
  SizingInput sizing;
  sizing.attached = true;
  sizing.growsUpward = true;
  sizing.screenVisibleHeight = 800;
  sizing.screenVisibleTop = 800;
  sizing.panelFrame = QRectF(920, 23, 360, 68);
  sizing.layout = panelLayout(true, false);
  sizing.rowPitch = 20;
  sizing.rowBottoms = rows(200, 20);
  QRectF sized = resizedPanelFrame(sizing);
  EXPECT_DOUBLE_EQ(sized.y(), 23) << "the bottom edge stays on the icon";
  EXPECT_DOUBLE_EQ(sized.height(), 68 + 700) << "(800 - 23 - 68) / 20 = 35 rows";

  // Dragged with the pointer pressed 450 points above the panel's bottom.
  DragInput in;
  in.upward = true;
  in.statusWindow = icon;
  in.attachedBottom = 23;
  in.visibleTop = 800;
  in.heightWhenAttached = 462;
  in.initialLocation = QPointF(100, 450);
  in.screenVisibleFrame = screen.visibleFrame;
  const struct {
    const char* what;
    bool attached;
    QRectF icon;
    QPointF mouse;  // the pointer's end (the X server keeps it on the screen)
    bool attachedAfter;
    QPointF origin;
  } cases[] = {
      {"attached, dragged 3 points up and left", true, icon, QPointF(960, 476), true, QPointF(1280 - 360, 23)},
      {"attached, dragged 5 points up", true, icon, QPointF(1020, 478), true, QPointF(1280 - 360, 23)},
      {"attached, dragged down past the bottom", true, icon, QPointF(1020, 0), true, QPointF(1280 - 360, 23)},
      {"attached, dragged 6 points up: torn off", true, icon, QPointF(1020, 479), false, QPointF(920, 29)},
      {"torn off, let go past the bottom", false, icon, QPointF(700, 0), true, QPointF(1280 - 360, 23)},
      {"torn off, its bottom down to the icon", false, icon, QPointF(1100, 473), true, QPointF(1280 - 360, 23)},
      {"torn off, dragged up", false, icon, QPointF(700, 700), false, QPointF(600, 250)},
      {"torn off, let go past the bottom at the left", false, QRectF(-1, -1, 24, 24), QPointF(0, 0), true,
       QPointF(0, 23)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in.attached = c.attached;
    in.statusWindow = c.icon;
    in.panelFrame = QRectF(c.attached ? 920 : 500, c.attached ? 23 : 300, 360, c.attached ? 462 : 452);
    in.mouse = c.mouse;
    const DragResult r = dragPanel(in);
    EXPECT_EQ(r.attached, c.attachedAfter);
    EXPECT_EQ(r.changesAttachment, c.attached != c.attachedAfter);
    EXPECT_EQ(r.origin, c.origin) << "the panel at " << r.origin.x() << "," << r.origin.y();
    if (r.attached) {
      EXPECT_TRUE(screen.frame.contains(QRectF(r.origin, QSizeF(360, 462))))
          << "the panel at " << r.origin.x() << "," << r.origin.y() << " leaves the screen";
    }
  }
}

TEST(PanelAttaching, ControlsMoveAndTheHeightFollows) {
  EXPECT_DOUBLE_EQ(attachHeightDelta(+12), -10) << "detaching makes the panel 10 points lower";
  EXPECT_DOUBLE_EQ(attachHeightDelta(-12), +10) << "attaching makes it 10 points higher";
  EXPECT_DOUBLE_EQ(attachHeightDelta(0), 0);
  EXPECT_DOUBLE_EQ(horizontalAlignment(QRectF(1000, 1000, 25, 22), 742), 1000 + 12 - 742);
}

TEST(FilterPanelGeometry, BalloonBesideTheButtonAndKnobClamp) {
  // (x - w - 4, y + bh / 2 - h + 38)
  const QPointF origin = filterPanelOrigin(QRectF(900, 700, 16, 16), QSizeF(214, 114));
  EXPECT_EQ(origin, QPointF(900 - 214 - 4, 700 + 8 - 114 + 38));
  struct Case {
    double kx, kw, image, width, expected;
  };
  const Case cases[] = {
      {0, 14, 24, 178, -5},      // 0 - floor(5) = -5
      {-10, 14, 24, 178, -5},    // clamped at -5
      {160, 14, 24, 178, 149},   // clamped at width - 29
      {80, 14, 24, 178, 75},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(sliderKnobX(c.kx, c.kw, c.image, c.width), c.expected);
}

}  // namespace
}  // namespace orvix::app
