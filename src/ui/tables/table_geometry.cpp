/*
 * Works out sizes, row ranges and column widths from the numbers passed in, keeping nothing
 * between calls. Only sizeColumnsToFit touches outside state: it switches the floating-point
 * rounding mode while it runs and puts the caller's mode back.
 */
#include "ui/tables/table_geometry.h"

#include <cfenv>

namespace orvix::ui {

QSizeF snapshotSizeForThumb(const QSizeF& rect, const QSizeF& thumb) {
  const double W = std::ceil(rect.width());
  const double H = std::ceil(rect.height());
  const double T = thumb.width();
  const double U = thumb.height();
  double width = W;
  double height = H;
  if (W > T || H > U) {
    // a is the height at the full thumbnail width, b the width at the full thumbnail height. A
    // 200×100 area in a 50×50 thumbnail has a = 25; 50 is not below 25, so the width binds and the
    // result is 50×25.
    const double a = T / W * H;
    const double b = U / H * W;
    width = std::floor(U < a ? b : T);
    height = std::floor(std::min(U, a));
  }
  // Rounding down can reach 0: a 1000×1 area in 100×100 gives a height of 0.1.
  if (width <= 0) width = 1;
  if (height <= 0) height = 1;
  return {width, height};
}

std::vector<int> siblingsToShift(const QRectF& view, const std::vector<SiblingFrame>& siblings) {
  std::vector<int> out;
  const double limit = view.top() + 2;
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].helpButton) continue;
    if (siblings[i].frame.top() > limit) out.push_back(int(i));
  }
  return out;
}

RowRange visibleRange(double y, double height, double rowHeight, double spacing) {
  const int64_t pitch = int64_t(rowHeight + spacing);
  if (pitch < 1) return {};
  const int64_t first = int64_t(y / double(pitch));
  // The - 1 keeps a band that ends on a row boundary from counting the next row: with pitch 19, y
  // = 38 and height 57, first is 2, last is 94 / 19 cut to 4, and the length is 3.
  const int64_t last = int64_t((y + height - 1) / double(pitch));
  return {first, last - first + 1};
}

namespace {

// Nearest integer, ties to even.
double roundEven(double v) { return std::nearbyint(v); }

double clampWidth(const ColumnWidth& c, double target) {
  if (c.minWidth > target) return c.minWidth;
  return std::min(target, c.maxWidth);
}

}  // namespace

std::optional<std::vector<double>> sizeColumnsToFit(const std::vector<ColumnWidth>& columns, double spacing,
                                                    double visibleWidth, bool onlyGrow) {
  const int rounding = std::fegetround();
  std::fesetround(FE_TONEAREST);
  struct Restore {
    int mode;
    ~Restore() { std::fesetround(mode); }
  } restore{rounding};

  const size_t n = columns.size();
  if (n == 0) return std::nullopt;
  const double t = std::round(visibleWidth);
  if (n == 1) {
    const double w = columns[0].width;
    if (onlyGrow ? !(t > w) : t == w) return std::nullopt;
    double nw = t;
    if (t < columns[0].minWidth)
      nw = columns[0].minWidth;
    else if (t > columns[0].maxWidth)
      nw = columns[0].maxWidth;
    return std::vector<double>{nw};
  }
  const double s = std::round(spacing);
  double sum = 0;
  for (const ColumnWidth& c : columns) sum += c.width;
  const double needed = double(n - 1) * s + sum;
  if (onlyGrow ? !(t > needed) : t == needed) return std::nullopt;
  double rest = t - needed;
  std::vector<double> out;
  out.reserve(n);
  size_t k = n;
  // Three columns of 100 with 10 to spare, limits aside: 10 / 3 gives 3, 7 / 2 = 3.5 goes to the
  // even 4, and the last takes the remaining 3.
  for (const ColumnWidth& c : columns) {
    const double share = k >= 2 ? roundEven(rest / double(k)) : rest;
    const double nw = clampWidth(c, c.width + share);
    out.push_back(nw);
    rest -= nw - c.width;
    --k;
  }
  return out;
}

double adjustPageBottom(double top, double bottom, double rowHeight, double spacing, double tableWidth,
                        double imageableWidth) {
  const double scale = imageableWidth > tableWidth && imageableWidth > 0 ? tableWidth / imageableWidth : 1.0;
  const double pitch = (rowHeight + spacing) * scale;
  if (pitch <= 0) return bottom;
  // From top 0 to bottom 100 with pitch 19, five whole rows fit and the page ends at 95; a page
  // shorter than one row ends at its top.
  return top + std::floor((bottom - top) / pitch) * pitch;
}

QRectF borderlessTabContentRect(TabPosition position, const QRectF& content, const QSizeF& frame) {
  switch (position) {
    case TabPosition::None:
      return {0, 0, frame.width(), frame.height()};
    case TabPosition::Top:
      // With the content at y = 30 in a frame 300 high, the height is 270, down to the frame's
      // edge.
      return {0, content.y(), frame.width(), frame.height() - content.y()};
    case TabPosition::Bottom:
      return {0, 0, frame.width(), content.y() + content.height()};
  }
  return {0, 0, frame.width(), frame.height()};
}

}  // namespace orvix::ui
