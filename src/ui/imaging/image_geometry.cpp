/*
 * Computes fitted sizes, card placement and pixel-aligned line ends from plain numbers, keeping no
 * state and drawing nothing. Both box fitters share one routine and differ only in whether a size
 * that already fits is rounded.
 */
#include "ui/imaging/image_geometry.h"

#include <algorithm>
#include <cmath>

namespace orvix::ui {
namespace {

double atLeastOne(double v) { return v <= 0 ? 1.0 : v; }

QSizeF fit(const QSizeF& box, const QSizeF& size, bool roundFitting) {
  const double w = size.width(), h = size.height();
  if (w <= box.width() && h <= box.height()) {
    if (!roundFitting) return size;
    return QSizeF(atLeastOne(std::floor(w)), atLeastOne(std::floor(h)));
  }
  // Width is tried first. In a 100 x 100 box, 400 x 200 gives a height of 50 and becomes 100 x 50;
  // 200 x 400 gives 200, which is too tall, so height decides and it becomes 50 x 100.
  const double fittedHeight = box.width() / w * h;
  if (box.height() < fittedHeight)
    return QSizeF(atLeastOne(std::floor(box.height() / h * w)), atLeastOne(std::floor(box.height())));
  return QSizeF(atLeastOne(std::floor(box.width())), atLeastOne(std::floor(fittedHeight)));
}

}  // namespace

QSizeF fitIntoBox(const QSizeF& box, const QSizeF& size) { return fit(box, size, false); }
QSizeF fitPixelsIntoBox(const QSizeF& box, const QSizeF& size) { return fit(box, size, true); }

QPointF squareImageOrigin(const QSizeF& size) {
  const double side = std::max(size.width(), size.height());
  return QPointF((side - size.width()) / 2, (side - size.height()) / 2);
}

QRectF stackedCardRect(double aspect, const QRectF& rect) {
  // Written as a negation so that NaN also takes the default.
  if (!(aspect > 0)) aspect = 4.0 / 3.0;
  const double boxWidth = rect.width() * 0.58, boxHeight = rect.height() * 0.78;
  double width = boxWidth, height = boxWidth / aspect;
  // For a 100 x 100 rect and aspect 0.5, a width of 58 would need a height of 116, so the card
  // becomes 39 x 78.
  if (height > boxHeight) {
    height = boxHeight;
    width = boxHeight * aspect;
  }
  return QRectF(-width / 2, -height / 2, width, height);
}

double angleForStackedCardAtIndex(unsigned index) {
  if (index == 0) return -3.0;
  // Index 0 has already returned, so the unsigned subtraction can't wrap.
  const double magnitude = double(index - 1) * 3.0 + 8.0;
  return index % 2 == 1 ? magnitude : -magnitude;
}

unsigned stackedCardCountForItems(unsigned items, unsigned maxCards) {
  const unsigned limit = std::clamp(maxCards, 1u, 5u);
  return std::min(items, limit);
}

QSizeF stackedPreviewSizeForCanvasSize(const QSizeF& canvas) {
  return QSizeF(canvas.width() * 0.58, canvas.height() * 0.78);
}

QLineF pixelThickLine(const QRectF& rect, const PixelLine& line, bool viewFlipped) {
  auto [position, inset, scale, horizontal, flip] = line;
  if (!(scale > 0)) scale = 1.0;
  // Backing pixels, made integral (origin down, far edges up).
  const double x0 = std::floor(rect.x() * scale), y0 = std::floor(rect.y() * scale);
  const double x1 = std::ceil((rect.x() + rect.width()) * scale);
  const double y1 = std::ceil((rect.y() + rect.height()) * scale);
  double x = x0, y = y0;
  const double w = x1 - x0, h = y1 - y0;
  // Half a pixel moves the line onto the centre of a pixel row or column, so a one-pixel stroke
  // doesn't straddle two.
  if (horizontal) y += viewFlipped ? -0.5 : 0.5;
  else x += 0.5;
  double pos = position;
  // With a height of 20 pixels, position 0 becomes 19, the last row.
  if (flip) pos = std::trunc((horizontal ? h : w) - position - 1);
  x /= scale;
  y /= scale;
  const double vw = w / scale, vh = h / scale;
  const double p = pos / scale, i = inset / scale;
  if (horizontal) return QLineF(x + i, y + p, x + vw - i, y + p);
  return QLineF(x + p, y + i, x + p, y + vh - i);
}

}  // namespace orvix::ui
