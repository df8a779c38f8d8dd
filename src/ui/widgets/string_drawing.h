// Measuring and drawing plain strings with a font, a colour, underline and
// strike-through, truncated to a rectangle, aligned, centred and snapped to
// the pixel grid of a screen: the one way every custom cell and view of the
// system draws a label.
//
// Sizes come from Qt's text engine (QFontMetricsF, QTextLayout). The
// placement arithmetic is kept apart as pure functions (plainDrawingRect,
// truncatingDrawingRect) in the view's own coordinates: centring and snapping
// are symmetric, so they hold for top-down (flipped) and bottom-up views
// alike. `rint` rounds halves to even; a screen's scale is its
// devicePixelRatioF; a scale of 0 means "no screen".
#pragma once

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

#include "ui/imaging/colors.h"

namespace orvix::ui {

enum class TextAlignment { Left = 0, Right = 1, Center = 2 };
enum class LineBreakMode {
  WordWrapping = 0,
  CharWrapping = 1,
  Clipping = 2,
  TruncatingHead = 3,
  TruncatingTail = 4,
  TruncatingMiddle = 5,
};

// The attributes of the drawing family. They form one list (colour, font,
// underline, strike-through) that ends at the first missing value: without
// a colour nothing else applies and the string draws in the painter's
// defaults.
struct StringAttributes {
  Color color;
  std::optional<QFont> font;
  bool underlined = false;
  bool strikethrough = false;  // its line in the colour at half alpha
};

// Zero without a font or for an empty string; else the advance width and
// the line height in the font.
QSizeF sizeWithFont(const QString& string, const std::optional<QFont>& font);
// The size of one line with the attributes (the default font without one).
QSizeF measuredSize(const QString& string, const StringAttributes& attributes);
// The bounding rectangle of the string wrapped to `size.width()` with the
// line-break mode; the zero rect without a font or for an empty string.
QRectF boundingRectWithSize(const QString& string, const QSizeF& size, const std::optional<QFont>& font,
                            LineBreakMode mode = LineBreakMode::WordWrapping);

// --- The placement arithmetic -----------------------------------------------------------
double rintEven(double value);  // std::nearbyint in the default rounding mode
// The rect the plain core draws into for a string of `size`.
QRectF plainDrawingRect(const QRectF& rect, const QSizeF& size, TextAlignment alignment, bool centred, double scale);
struct TruncatingPlacement {
  bool truncates = false;  // the string is wider than floor(rect width)
  QRectF rect;
};
TruncatingPlacement truncatingDrawingRect(const QRectF& rect, const QSizeF& size, TextAlignment alignment,
                                          bool centred, double scale);

// --- Drawing ------------------------------------------------------------------------------------
// Where a string sits in the rect it is drawn into.
struct StringPlacement {
  TextAlignment alignment = TextAlignment::Left;  // horizontal alignment in the rect
  bool centred = false;                           // centred vertically in the rect
  double scale = 0.0;                             // the screen's scale for snapping to its pixels; 0: no screen
};
// The plain core: nothing and a zero size unless the rect has width and
// height; returns the measured size.
QSizeF drawInRect(QPainter& painter, const QString& string, const QRectF& rect, const StringAttributes& attributes,
                  const StringPlacement& placement);
// The truncating core: nothing for an empty string or an empty rect; a
// string wider than the rect is cut with the line-break mode.
QSizeF drawInRect(QPainter& painter, const QString& string, const QRectF& rect, LineBreakMode mode,
                  const StringAttributes& attributes, const StringPlacement& placement);
// How line-fragment drawing wraps and colours a string.
struct LineFragmentStyle {
  Color color = Color();                             // the text colour; invalid: the painter's pen colour
  LineBreakMode mode = LineBreakMode::WordWrapping;  // how the string wraps or is cut in the rect
  TextAlignment alignment = TextAlignment::Left;     // horizontal alignment of the lines
};
// Line-fragment drawing: the string wrapped into the rect with the mode and
// alignment; nothing without a font or for an empty string.
void drawWithRect(QPainter& painter, const QString& string, const QRectF& rect, const std::optional<QFont>& font,
                  const LineFragmentStyle& style = {});

// The string cut to `width` with the mode (wrapping modes and clipping
// return it unchanged).
QString truncatedString(const QString& string, const QFont& font, double width, LineBreakMode mode);

}  // namespace orvix::ui
