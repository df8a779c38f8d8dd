// The find panel's geometry as pure functions: placing a panel under the
// status item, the layout margins, sizing the panel to its rows, dragging
// it off and back onto the tray, the level of each state, and the View
// Options balloon's placement and slider knob. All frames are in the
// system's screen coordinates (origin bottom left, y up; ui::toQtGlobal
// converts at the Qt boundary), so the numbers read as the rules state them.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <vector>

namespace orvix::app {

// ---- placing a window under the status item ----
inline constexpr double kDefaultMenuBarHeight = 22;

struct StatusAnchor {
  QRectF statusWindow;  // the window holding the status button (zero when missing)
  QRectF button;        // the button in that window's coordinates
};

struct PlacementScreen {
  bool exists = false;
  QRectF frame;
  QRectF visibleFrame;
};

// The origin of a window of `windowSize` under the status button: the point
// at `fraction` of its width under the button's middle (fraction < 1), or
// right edges aligned (fraction >= 1); its top at the smaller of the screen
// top less the menu bar height (22 when not positive) and the visible top.
// Over a button in the screen's lower half (opensUpward) its bottom is at
// attachedBottom instead.
QPointF alignedWindowOrigin(const StatusAnchor& anchor, const QSizeF& windowSize, double fraction,
                            const PlacementScreen& screen, double menuBarHeight);

// The top of a panel hanging under the status item: the smaller of the
// screen top less the menu bar height (22 when not positive) and the
// visible top; 0 without a screen.
double attachedTop(const PlacementScreen& screen, double menuBarHeight);

// A status button in the lower half of its screen (a tray along the
// bottom edge) has the panel stand on it, opening upward, instead of
// hanging under it: the panel's bottom at the button's top edge, raised
// into the visible frame. False without a screen.
bool opensUpward(const StatusAnchor& anchor, const PlacementScreen& screen);
double attachedBottom(const StatusAnchor& anchor, const PlacementScreen& screen);

// On Linux the status button is the tray icon where the tray reports its
// place, else a zero-size rectangle at the pointer taken when the panel is
// asked to open; the "menu bar" then ends at that anchor's bottom edge.
StatusAnchor anchorForTrayGeometry(const QRectF& trayIconFrame);
StatusAnchor anchorForPointer(const QPointF& pointer);
double menuBarHeightForAnchor(const StatusAnchor& anchor, const PlacementScreen& screen);

// ---- layout values of the find panel ----
struct PanelLayout {
  double minYMargin = 8;     // below the list
  double maxYMargin = 60;    // above the list: arrow, field, buttons
  double previewHeight = 0;  // 290 while the preview shows
  double yMargin() const { return minYMargin + maxYMargin + previewHeight; }
};
PanelLayout panelLayout(bool attached, bool previewShows);

inline constexpr double kMinPanelWidth = 300, kMaxPanelWidth = 780, kMaxDetachedHeight = 9999;
inline constexpr int kMinRowLimit = 10, kMaxRowLimit = 80;

// Window levels: attached 24; detached 2 with "KeepInFront", else 0; 4
// when opened on the main screen because the status item is on none.
inline constexpr int kAttachedLevel = 24, kFloatingLevel = 2, kNormalLevel = 0, kMainScreenLevel = 4,
                     kStatusLevel = 25;
int desiredLevel(bool attached, bool keepInFront);

// x of the status button's centre relative to the panel.
double horizontalAlignment(const QRectF& statusWindow, double panelX);

// ---- sizing to the results ----
// floor(available / rowPitch) raised to 10 and capped at 80; 10 without a
// screen.
int rowLimit(double available, double rowPitch, bool hasScreen);

// The list height for `rowBottoms` (each row's bottom, its y + height, in
// the list's top-down coordinates): n = min(rows, limit); start at row
// n - 1 and, while the available height is positive, the height exceeds it
// and more than one row remains, take one row less. 0 without rows.
double listHeightForRows(const std::vector<double>& rowBottoms, int limit, double available);

struct SizingInput {
  bool attached = true;
  bool hasScreen = true;
  double screenVisibleHeight = 0;  // of the panel's screen
  QRectF panelFrame;
  PanelLayout layout;
  double rowPitch = 20;
  std::vector<double> rowBottoms;
  // Attached, standing on a status button in the lower half: the room is
  // from the panel's bottom to the visible top, and the bottom edge stays.
  bool growsUpward = false;
  double screenVisibleTop = 0;
  // Attached, hanging under a status button: the room is from attachedTop
  // (the tray's lower edge) down to the visible bottom, and the top edge
  // goes to attachedTop, wherever the panel stood before.
  bool hangsUnderStatusItem = false;
  double attachedTop = 0;
  double screenVisibleBottom = 0;
};
// The panel frame sized to its rows: height margin + list height, top edge
// (bottom edge when it grows upward) kept, width kept; hanging under a
// status button its top edge is attachedTop.
QRectF resizedPanelFrame(const SizingInput& input);

// ---- attaching and detaching ----
inline constexpr double kDetachOffset = 12;  // the controls move by this much
// The panel's height change when its controls move by dy (detaching dy = +12
// makes it 10 lower, attaching dy = -12 makes it 10 higher).
double attachHeightDelta(double dy);

// ---- dragging the panel ----
inline constexpr double kDetachDistance = 5;

struct DragInput {
  bool attached = true;
  bool statusWindowOnScreen = true;
  QRectF statusWindow;      // zero without one
  QRectF panelFrame;        // current frame
  double visibleTop = 0;    // the attached panel's top (attachedTop; 0 without a screen)
  double heightWhenAttached = 0;  // the panel's height after attaching
  double heightWhenDetached = 0;  // the panel's height after detaching
  QPointF mouse;            // screen coordinates
  QPointF initialLocation;  // mouse - panel origin at the mouse-down
  // The visible frame of the status button's screen (empty when unknown):
  // an attached panel stays whole inside it.
  QRectF screenVisibleFrame;
  // A status button in the screen's lower half: the attached panel stands
  // on it with its bottom at attachedBottom; dragged more than 5 points up
  // it is torn off, and a torn-off panel dragged down to it attaches.
  bool upward = false;
  double attachedBottom = 0;
};

struct DragResult {
  bool changesAttachment = false;  // setAttached(attached) before moving
  bool attached = true;
  QPointF origin;
};
DragResult dragPanel(const DragInput& input);
// x kept within [S.x + S.width + 5 - width, S.x - 5] under the status button.
double clampedAttachedX(double x, const QRectF& statusWindow, double panelWidth);
// The same, then kept within the screen's visible frame (when not empty),
// which wins: a status button at the screen's edge would otherwise hold
// the panel a few points past it.
double clampedAttachedX(double x, const QRectF& statusWindow, double panelWidth, const QRectF& screenVisibleFrame);
// An attached panel's y kept within the screen's visible frame (when not
// empty); a panel taller than the frame keeps its top edge on it.
double clampedAttachedY(double y, double panelHeight, const QRectF& screenVisibleFrame);

// ---- the View Options balloon ----
// Beside the filter button's frame R (screen coordinates): (R.x - w - 4,
// R.y + R.height / 2 - h + 38).
QPointF filterPanelOrigin(const QRectF& buttonFrame, const QSizeF& panelSize);
// The slider knob's x: K.x - floor((kw - K.width) / 2) kept within -5 and
// controlWidth - 29.
double sliderKnobX(double inheritedKnobX, double inheritedKnobWidth, double knobImageWidth, double controlWidth);

}  // namespace orvix::app
