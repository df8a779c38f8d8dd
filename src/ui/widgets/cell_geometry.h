// The arithmetic of list cells as pure functions: count badges, right-aligned
// info strings, the title pill, the icon slice, progress bars and
// indicators, segment hit-testing, and the text-colour rules of selected
// rows. Rectangles are in the cell's own coordinates; lists are flipped
// views (y grows downwards), as Qt's item views are, so these values are
// used by the painter unchanged.
#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <vector>

#include "ui/imaging/colors.h"

namespace orvix::ui {

// "Narrowed by d": the same origin, the width reduced by d.
QRectF narrowed(const QRectF& frame, double d);

// --- Count badges -------------------------------------------------------------------------------
struct BadgeLayout {
  bool drawn = false;
  QRectF badge;      // the pill (bezeled) or the text rect (plain)
  QRectF remaining;  // the frame left for the title
};
// `textSize` is the size of the count's text in the badge font (bezeled) or
// the cell font (plain). Bezeled: width ceil(text width) + 10, at least the
// text height and at least 20, drawn only in a frame wider than that; plain:
// the text right-aligned with 4 points of margin on each side.
BadgeLayout badgeLayout(const QRectF& frame, uint64_t count, const QSizeF& textSize, bool bezeled);
// The space a badge takes (zero for count 0); widths not rounded up.
QSizeF badgeSize(uint64_t count, const QSizeF& textSize, bool bezeled);

// --- Info strings -------------------------------------------------------------------------------
struct InfoLayout {
  bool drawn = false;
  QRectF text;
  QRectF remaining;
};
// A string `textWidth` wide (rounded up here) at the right with the offsets.
InfoLayout infoLayout(const QRectF& frame, double textWidth, double left, double right);
// Zero for an empty string (textSize zero); else (left + right + ceil(w), ceil(h)).
QSizeF infoSize(const QSizeF& textSize, double left, double right);

// --- Image and title ----------------------------------------------------------------------------
struct ImageSliceLayout {
  QRectF slice;      // inset + image width at the left
  QPointF imageTop;  // the image's top-left corner in a flipped view
  QRectF remaining;  // the rest of the frame
};
// `boundsWidth` is the cell's image bounds width, `imageSize` the size of
// the image drawn.
ImageSliceLayout imageSliceLayout(const QRectF& frame, double inset, double boundsWidth, const QSizeF& imageSize,
                                  bool flipped);
// The pill behind a title of `textSize`: height ceil(h) (+2 without a
// stroke), width max(h, min(frame width − 2, ceil(w) + 10)), centred
// vertically 2 points in from the left; radius h/2.
QRectF titlePillRect(const QRectF& frame, const QSizeF& textSize, bool stroked);
// Where the title goes inside the pill.
inline QRectF titlePillTextRect(const QRectF& frame) {
  return QRectF(frame.x() + 7, frame.y(), frame.width() - 12, frame.height());
}

// --- Segments -----------------------------------------------------------------------------------
// The segment under x (measured from the cell's origin): segment i covers
// s ≤ x ≤ s + width(i), s growing by width(i) + 1 per segment; −1 in the
// one-point gaps, outside the frame or beyond the last segment.
int segmentForPoint(const QPointF& point, const QRectF& frame, const std::vector<double>& widths);
// Sum of the widths plus 1 per gap; 0 without segments.
double segmentWidth(const std::vector<double>& widths);

// --- Progress and indicators -------------------------------------------------------------------
// Nothing (empty) unless 0 ≤ value < 1: the rect with width max(value, 0.05f) × width.
QRectF indicatorRect(const QRectF& rect, double value);
// The shaded indicator's colour of row i of `height` rows: device RGB
// (200/255 − t·72/255, 200/255 − t·13/255, 1.0); a single row (0/0) uses t = 0.
QColor indicatorRowColor(int row, int height);
inline constexpr double kIndicatorRed = 0.167, kIndicatorGreen = 0.403, kIndicatorBlue = 0.959;
// The bar of drawProgress: (x, y, rint(max(value, 0.05) × width), height)
// of the track; empty unless 0 ≤ value < 1.
QRectF progressFillRect(const QRectF& track, double value);
// The bar of drawProgressBar: (x, y, max(height, rint(min(value, 1) × width)), height).
QRectF progressBarFillRect(const QRectF& track, double value);

// --- Text colour rules ------------------------------------------------------------------------------
// 0 emphasised, 1 not emphasised, 2 keep the colour.
struct InteriorState {
  bool hasView = true;
  bool highlighted = false;
  bool screen = true;
  bool emphasized = false;            // the interior background style is emphasised
  bool firstResponderInKeyWindow = false;
};
int interiorTextStyle(const InteriorState& state, bool colorIsNil);

struct TextColorState {
  int style = 2;            // interiorTextStyle
  bool screen = true;       // drawing to the screen
  bool dark = false;        // the current context draws dark
  bool toolTipWindow = false;
};
Color cellTextColor(const Color& color, const TextColorState& state);

}  // namespace orvix::ui
