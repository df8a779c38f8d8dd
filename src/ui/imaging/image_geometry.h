// Pure geometry of images, cards and pixel lines in the system's own
// coordinates: origin at the bottom left, y growing upwards. The drawing code
// converts at the Qt boundary (`toQtRect`).
#pragma once

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace orvix::ui {

// The size of an image of `size` fitted into `box`: unchanged when it fits;
// otherwise scaled down keeping its aspect ratio, each side rounded down and
// at least 1.
QSizeF fitIntoBox(const QSizeF& box, const QSizeF& size);
// The same for an image's own pixels: a fitting size is rounded down too.
QSizeF fitPixelsIntoBox(const QSizeF& box, const QSizeF& size);

// Where an image of `size` sits in its square image (side = the longer side).
QPointF squareImageOrigin(const QSizeF& size);

// A rectangle of a canvas `height` high converted between bottom-up and
// top-down coordinates (the same formula both ways).
inline QRectF toQtRect(const QRectF& rect, double height) {
  return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
}

// The rectangle of a card drawn for an image of aspect ratio `aspect`
// (width / height; 0 or less for no image, which uses 4:3) inside `rect`,
// centred on the origin before rotation.
QRectF stackedCardRect(double aspect, const QRectF& rect);
// Card angles in degrees: -3 for the top card, then 8, -11, 14, -17, …
double angleForStackedCardAtIndex(unsigned index);
// min(items, maximum limited to 1..5).
unsigned stackedCardCountForItems(unsigned items, unsigned maxCards);
// 0.58 of the width by 0.78 of the height.
QSizeF stackedPreviewSizeForCanvasSize(const QSizeF& canvas);

// Where a one-device-pixel line lies in its rect.
struct PixelLine {
  int position = 0;         // device pixels from the rect's near edge (the far edge with `flip`)
  int inset = 0;            // device pixels left out at both ends
  double scale = 0.0;       // the backing scale factor; not positive: 1
  bool horizontal = false;  // a horizontal line; else a vertical one
  bool flip = false;        // count `position` from the far edge
};
// A one-device-pixel line: `rect` in view units; `viewFlipped` says whether
// the view's y grows downwards. Returns the line's end points in view units.
QLineF pixelThickLine(const QRectF& rect, const PixelLine& line, bool viewFlipped);

}  // namespace orvix::ui
