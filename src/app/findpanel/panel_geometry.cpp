/*
 * Works out where panels stand, how tall they are and what a drag does, as plain functions of
 * their arguments with no stored state. Coordinates are y up, so a QRectF's y is its bottom edge
 * and y + height its top. An anchor yields the attached top or bottom edge, from which the opening
 * origin follows; resizing and dragging take such edges through their input structures. A panel
 * hangs below an anchor in the screen's upper half and stands on one in the lower half.
 */
#include "app/findpanel/panel_geometry.h"

#include <algorithm>
#include <cmath>

namespace orvix::app {

QPointF alignedWindowOrigin(const StatusAnchor& anchor, const QSizeF& windowSize, double fraction,
                            const PlacementScreen& screen, double menuBarHeight) {
  const QRectF& S = anchor.statusWindow;
  const QRectF& B = anchor.button;
  const double top = attachedTop(screen, menuBarHeight);
  // Below 1, the point at that fraction of the panel's width lies under the button's centre; at 1
  // the right edges meet. For a button at 1000, 20 wide, and a 300 wide panel, 0.5 gives 860 and 1
  // gives 720.
  const double x = S.x() + B.x() + (fraction < 1 ? B.width() / 2 : B.width()) - fraction * windowSize.width();
  if (opensUpward(anchor, screen)) return {x, attachedBottom(anchor, screen)};
  return {x, top - windowSize.height()};
}

bool opensUpward(const StatusAnchor& anchor, const PlacementScreen& screen) {
  if (!screen.exists) return false;
  // An anchor exactly at mid-height hangs the panel downward.
  return anchor.statusWindow.center().y() < screen.frame.center().y();
}

double attachedBottom(const StatusAnchor& anchor, const PlacementScreen& screen) {
  // y up: the button's top edge is its y + height.
  const double buttonTop = anchor.statusWindow.y() + anchor.statusWindow.height();
  // Space reserved at the screen's bottom wins: a button top at 24 with a visible bottom at 40
  // gives 40.
  return screen.exists ? std::max(buttonTop, screen.visibleFrame.y()) : buttonTop;
}

double attachedTop(const PlacementScreen& screen, double menuBarHeight) {
  const double M = menuBarHeight > 0 ? menuBarHeight : kDefaultMenuBarHeight;
  const double screenTop = screen.exists ? screen.frame.y() + screen.frame.height() - M : 0;
  const double visibleTop = screen.exists ? screen.visibleFrame.y() + screen.visibleFrame.height() : 0;
  // The lower edge wins: a screen top of 1080 less 24 is 1056, but a visible top of 1050 gives
  // 1050.
  return std::min(screenTop, visibleTop);
}

StatusAnchor anchorForTrayGeometry(const QRectF& trayIconFrame) {
  // The button is relative to the status window, hence the zero origin; alignedWindowOrigin adds
  // the two x values.
  return {trayIconFrame, QRectF(0, 0, trayIconFrame.width(), trayIconFrame.height())};
}

StatusAnchor anchorForPointer(const QPointF& pointer) { return {QRectF(pointer, QSizeF(0, 0)), QRectF()}; }

double menuBarHeightForAnchor(const StatusAnchor& anchor, const PlacementScreen& screen) {
  // A zero makes attachedTop use its default height, which also happens for an anchor lying
  // exactly on the screen's top edge.
  if (!screen.exists) return 0;
  // The anchor's bottom edge (y up: its y) ends the "menu bar".
  return screen.frame.y() + screen.frame.height() - anchor.statusWindow.y();
}

PanelLayout panelLayout(bool attached, bool previewShows) {
  PanelLayout layout;
  // The preview changes this margin only while attached; detached it is 58 either way.
  layout.maxYMargin = attached ? (previewShows ? 68 : 60) : 58;
  layout.previewHeight = previewShows ? 290 : 0;
  return layout;
}

int desiredLevel(bool attached, bool keepInFront) {
  if (attached) return kAttachedLevel;
  return keepInFront ? kFloatingLevel : kNormalLevel;
}

double horizontalAlignment(const QRectF& statusWindow, double panelX) {
  // The distance from the panel's left edge to the button's middle: status x 1000, width 25 and
  // panel x 900 give 112.
  return statusWindow.x() + std::floor(statusWindow.width() / 2) - panelX;
}

int rowLimit(double available, double rowPitch, bool hasScreen) {
  if (!hasScreen || rowPitch <= 0) return kMinRowLimit;
  const double rows = std::floor(available / rowPitch);
  // Clamping before the cast keeps a huge quotient from overflowing int and lifts a negative one
  // to the minimum.
  return int(std::clamp(rows, double(kMinRowLimit), double(kMaxRowLimit)));
}

double listHeightForRows(const std::vector<double>& rowBottoms, int limit, double available) {
  int n = std::min(int(rowBottoms.size()), limit);
  if (n <= 0) return 0;
  double height = rowBottoms[size_t(n - 1)];
  // Whole rows are dropped until the list fits: bottoms 20, 40, 70 with 50 available give 40. The
  // first row stays even if too tall, and without positive space only the limit applies.
  while (available > 0 && height > available && n > 1) {
    --n;
    height = rowBottoms[size_t(n - 1)];
  }
  return height;
}

QRectF resizedPanelFrame(const SizingInput& input) {
  // The margin is the panel's height apart from the list, so it is taken off the space first and
  // added back at the end.
  const double margin = input.layout.yMargin();
  double available = 0;
  if (input.attached && input.growsUpward) {
    available = input.hasScreen ? input.screenVisibleTop - input.panelFrame.y() - margin : 0;
  } else if (input.attached && input.hangsUnderStatusItem) {
    available = input.hasScreen ? input.attachedTop - input.screenVisibleBottom - margin : 0;
  } else if (input.attached) {
    available = input.hasScreen ? input.screenVisibleHeight - margin : 0;
  } else {
    // A detached panel may grow down to y = 0, since its top edge stays put.
    available = input.panelFrame.y() + input.panelFrame.height() - margin;
  }
  const int limit = rowLimit(available, input.rowPitch, input.hasScreen);
  const double listHeight = listHeightForRows(input.rowBottoms, limit, available);
  const double height = margin + listHeight;
  // moveTop sets y, here the bottom edge. A detached panel at y 500, 300 high, shrinking to 250
  // moves to 550, and its top stays at 800.
  QRectF frame = input.panelFrame;
  // The top edge stays: the origin moves by the height difference. Growing
  // upward, the origin (the bottom edge) stays.
  if (input.attached && input.hangsUnderStatusItem) frame.moveTop(input.attachedTop - height);
  else if (!(input.attached && input.growsUpward)) frame.moveTop(frame.y() + frame.height() - height);
  // Must follow the moves, which read the old height.
  frame.setHeight(height);
  return frame;
}

double attachHeightDelta(double dy) {
  // The size shrinks by 2 points and the sign flips: 10 gives -8, and -10 gives 8.
  if (dy > 0) return -(dy - 2);
  if (dy < 0) return -(dy + 2);
  return 0;
}

double clampedAttachedX(double x, const QRectF& statusWindow, double panelWidth) {
  // The panel may slide until one side edge is the detach distance past the button. With 5 points,
  // a button at 1000, 20 wide, and a 300 wide panel, x runs from 725 to 995.
  const double low = statusWindow.x() + statusWindow.width() + kDetachDistance - panelWidth;
  const double high = statusWindow.x() - kDetachDistance;
  // With a panel narrower than the status window the range is empty: keep
  // the panel's left edge at the lower bound.
  return std::max(low, std::min(x, high));
}

double clampedAttachedX(double x, const QRectF& statusWindow, double panelWidth, const QRectF& screen) {
  // The screen limit is applied second, so it overrides the range around the button.
  const double underButton = clampedAttachedX(x, statusWindow, panelWidth);
  if (screen.isEmpty()) return underButton;
  // A panel wider than the screen keeps its left edge on the screen.
  return std::max(screen.x(), std::min(underButton, screen.x() + screen.width() - panelWidth));
}

double clampedAttachedY(double y, double panelHeight, const QRectF& screen) {
  if (screen.isEmpty()) return y;
  // The upper limit is applied last, so a panel taller than the screen keeps its top edge visible
  // and runs off the bottom.
  return std::min(std::max(y, screen.y()), screen.y() + screen.height() - panelHeight);
}

namespace {

// Standing on a status button in the screen's lower half: the rules turned
// upside down. The attached panel's bottom is attachedBottom; more than 5
// points up tears it off; a torn-off panel whose bottom comes down to it
// attaches.
DragResult dragPanelUpward(const DragInput& in, double x, double y) {
  const QRectF& S = in.statusWindow;
  const QRectF& P = in.panelFrame;
  const QRectF& screen = in.screenVisibleFrame;
  DragResult result;
  result.attached = in.attached;
  if (in.attached) {
    // Tearing off needs the extra distance but attaching does not, so a panel does not flicker
    // between states at the edge: with a bottom of 40, it leaves above 45 and returns at 40.
    if (y > in.attachedBottom + kDetachDistance) {
      result.changesAttachment = true;
      result.attached = false;
      result.origin = {x, y};
    } else {
      result.origin = {clampedAttachedX(x, S, P.width(), screen), clampedAttachedY(in.attachedBottom, P.height(), screen)};
    }
  } else if (in.statusWindowOnScreen && y <= in.attachedBottom) {
    result.changesAttachment = true;
    result.attached = true;
    result.origin = {clampedAttachedX(x, S, P.width(), screen),
                     clampedAttachedY(in.attachedBottom, in.heightWhenAttached, screen)};
  } else {
    result.origin = {x, y};
  }
  return result;
}

}  // namespace

DragResult dragPanel(const DragInput& in) {
  const QRectF& S = in.statusWindow;
  const QRectF& P = in.panelFrame;
  const double attachedY = in.visibleTop - P.height();
  // The pointer less its grab offset is the origin the panel would have if nothing held it.
  const double x = in.mouse.x() - in.initialLocation.x();
  const double y = in.mouse.y() - in.initialLocation.y();
  if (in.upward) return dragPanelUpward(in, x, y);
  DragResult result;
  result.attached = in.attached;
  if (in.attached) {
    if (y < attachedY - kDetachDistance) {
      result.changesAttachment = true;
      result.attached = false;
      result.origin = {x, y};
    } else {
      // Until it tears off, the panel slides sideways while its height on the screen stays fixed.
      result.origin = {clampedAttachedX(x, S, P.width(), in.screenVisibleFrame),
                       clampedAttachedY(attachedY, P.height(), in.screenVisibleFrame)};
    }
  } else if (in.statusWindowOnScreen && y >= attachedY) {
    result.changesAttachment = true;
    result.attached = true;
    // Attaching can change the height, so the origin uses the coming one: a top of 1056 and a
    // height of 420 give 636, before the screen limit.
    result.origin = {clampedAttachedX(x, S, P.width(), in.screenVisibleFrame),
                     clampedAttachedY(in.visibleTop - in.heightWhenAttached, in.heightWhenAttached, in.screenVisibleFrame)};
  } else {
    result.origin = {x, y};
  }
  return result;
}

QPointF filterPanelOrigin(const QRectF& R, const QSizeF& size) {
  // Leaves a 4 point gap to the left of R and puts the panel's top 38 points above R's middle.
  return {R.x() - size.width() - 4, R.y() + R.height() / 2 - size.height() + 38};
}

double sliderKnobX(double kx, double kwidth, double imageWidth, double controlWidth) {
  // Centres the image on the knob: kx 10, knob 15 and image 20 give 8. In a control narrower than
  // 24 the lower bound of -5 wins.
  const double x = kx - std::floor((imageWidth - kwidth) / 2);
  return std::max(-5.0, std::min(x, controlWidth - 29));
}

}  // namespace orvix::app
