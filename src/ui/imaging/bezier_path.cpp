/*
 * Builds paths as a flat list of elements and turns them into QPainterPath. The shape functions
 * (rounded rectangle, arrow, balloon) append moves, lines and arcs, and an arc is stored as cubic
 * curves. Points stay in y-up coordinates until a conversion replays the list: quartzPath() keeps
 * the coordinates and closes an open end, toQtPath() mirrors a copy and leaves open ends open.
 * Corners rely on appendArc() drawing the straight edge that leads to them, so the order of the
 * calls is the order of the outline.
 */
#include "ui/imaging/bezier_path.h"

#include <QPen>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvix::ui {

void BezierPath::moveTo(const QPointF& p) { elements_.push_back({ElementType::MoveTo, {p, {}, {}}}); }
void BezierPath::lineTo(const QPointF& p) { elements_.push_back({ElementType::LineTo, {p, {}, {}}}); }
void BezierPath::curveTo(const QPointF& c1, const QPointF& c2, const QPointF& end) {
  elements_.push_back({ElementType::CurveTo, {c1, c2, end}});
}
void BezierPath::quadTo(const QPointF& control, const QPointF& end) {
  elements_.push_back({ElementType::QuadTo, {control, end, {}}});
}
void BezierPath::closePath() { elements_.push_back({ElementType::ClosePath, {}}); }

// Replays the whole list, remembering where the subpath began, because a close moves the current
// point back there: move (1,1), line (5,1), close ends at (1,1). Without a move, line or curve
// there is no current point.
std::optional<QPointF> BezierPath::currentPoint() const {
  QPointF start, current;
  bool any = false;
  for (const Element& e : elements_) {
    switch (e.type) {
      case ElementType::MoveTo: start = current = e.points[0]; any = true; break;
      case ElementType::LineTo: current = e.points[0]; any = true; break;
      case ElementType::QuadTo: current = e.points[1]; any = true; break;
      case ElementType::CurveTo: current = e.points[2]; any = true; break;
      case ElementType::ClosePath: current = start; break;
    }
  }
  if (!any) return std::nullopt;
  return current;
}

void BezierPath::appendArc(const QPointF& centre, double radius, double startAngle, double endAngle) {
  const double toRadians = std::numbers::pi / 180.0;
  auto at = [&](double degrees) {
    return QPointF(centre.x() + radius * std::cos(degrees * toRadians), centre.y() + radius * std::sin(degrees * toRadians));
  };
  while (endAngle < startAngle) endAngle += 360.0;
  // The end angle is now at least the start angle: an arc from 270 to 0 has become 270 to 360.
  // Equal angles stay a sweep of zero.
  const QPointF first = at(startAngle);
  // The joining line is added even when the path already stands on the arc's first point.
  if (currentPoint()) lineTo(first);
  else moveTo(first);
  // Pieces of at most 90 degrees, each one cubic.
  const int pieces = std::max(1, int(std::ceil((endAngle - startAngle) / 90.0 - 1e-9)));
  const double step = (endAngle - startAngle) / pieces;
  for (int i = 0; i < pieces; ++i) {
    const double a0 = (startAngle + i * step) * toRadians, a1 = (startAngle + (i + 1) * step) * toRadians;
    // Distance of the control points from the ends of the piece, the usual cubic approximation of
    // an arc; for 90 degrees it is about 0.5523 times the radius.
    const double k = 4.0 / 3.0 * std::tan((a1 - a0) / 4.0) * radius;
    const QPointF p0(centre.x() + radius * std::cos(a0), centre.y() + radius * std::sin(a0));
    const QPointF p1(centre.x() + radius * std::cos(a1), centre.y() + radius * std::sin(a1));
    // The controls lie on the tangents, ahead of the start and behind the end, so neighbouring
    // pieces join without a kink.
    curveTo(QPointF(p0.x() - k * std::sin(a0), p0.y() + k * std::cos(a0)),
            QPointF(p1.x() + k * std::sin(a1), p1.y() - k * std::cos(a1)), p1);
  }
}

// All three slots are mapped whatever the element's type, so slots the type does not use hold no
// meaningful values afterwards.
void BezierPath::transform(const QTransform& t) {
  for (Element& e : elements_)
    for (QPointF& p : e.points) p = t.map(p);
}

// Looks at the last element only: a path that moves on after a close counts as open.
bool BezierPath::isClosed() const { return !elements_.empty() && elements_.back().type == ElementType::ClosePath; }

BezierPath BezierPath::closedPath() const {
  if (isClosed()) return *this;
  BezierPath copy = *this;
  copy.closePath();
  return copy;
}

std::optional<QPainterPath> BezierPath::quartzPath() const {
  if (elements_.empty()) return std::nullopt;
  QPainterPath path;
  // Set by lines and curves but not by moves, so a lone move after the last close brings no
  // further close.
  bool drawnSinceClose = false;
  for (const Element& e : elements_) {
    switch (e.type) {
      case ElementType::MoveTo: path.moveTo(e.points[0]); break;
      case ElementType::LineTo: path.lineTo(e.points[0]); drawnSinceClose = true; break;
      case ElementType::CurveTo: path.cubicTo(e.points[0], e.points[1], e.points[2]); drawnSinceClose = true; break;
      case ElementType::QuadTo: path.quadTo(e.points[0], e.points[1]); drawnSinceClose = true; break;
      case ElementType::ClosePath: path.closeSubpath(); drawnSinceClose = false; break;
    }
  }
  // An open path (0,0), (5,0), (5,5) gains the segment back to (0,0), which shows when the path is
  // stroked.
  if (drawnSinceClose) path.closeSubpath();
  return path;
}

QPainterPath BezierPath::toQtPath(double height) const {
  // transform() works in place, so a copy is mirrored and this path keeps its points.
  BezierPath mirrored = *this;
  // Maps y to height - y and leaves x alone: in a canvas 100 high, y 30 becomes 70.
  mirrored.transform(QTransform(1, 0, 0, -1, 0, height));
  QPainterPath path;
  for (const Element& e : mirrored.elements_) {
    switch (e.type) {
      case ElementType::MoveTo: path.moveTo(e.points[0]); break;
      case ElementType::LineTo: path.lineTo(e.points[0]); break;
      case ElementType::CurveTo: path.cubicTo(e.points[0], e.points[1], e.points[2]); break;
      case ElementType::QuadTo: path.quadTo(e.points[0], e.points[1]); break;
      case ElementType::ClosePath: path.closeSubpath(); break;
    }
  }
  return path;
}

BezierPath bezierPathWithRoundedRect(const QRectF& rect, double radius) {
  const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  double r = radius;
  if (r > w || r > h) r = std::min(w, h);
  BezierPath path;
  // Starts right of the bottom-left corner and runs counter-clockwise. Each arc brings the
  // straight edge before it, and the last one ends at this starting point, so no close element is
  // added.
  path.moveTo(QPointF(x + r, y));
  path.appendArc(QPointF(x + w - r, y + r), r, 270, 360);
  path.appendArc(QPointF(x + w - r, y + h - r), r, 0, 90);
  path.appendArc(QPointF(x + r, y + h - r), r, 90, 180);
  path.appendArc(QPointF(x + r, y + r), r, 180, 270);
  return path;
}

BezierPath bezierPathWithLineFromPoint(const QPointF& from, const QPointF& to) {
  // Style 0 has no head bits and takes the plain line branch.
  return bezierPathWithLineFromPoint(from, to, 0, QSizeF(0, 0));
}

BezierPath bezierPathWithLineFromPoint(const QPointF& from, const QPointF& to, unsigned style, const QSizeF& size) {
  const double a = size.width(), b = size.height();
  BezierPath path;
  // Without a head, or with a head size of zero or less, only the line remains; ArrowWithoutShaft
  // then leaves the path empty.
  if (!(style & (ArrowHeadAtStart | ArrowHeadAtEnd)) || a <= 0 || b <= 0) {
    if (!(style & ArrowWithoutShaft)) {
      path.moveTo(from);
      path.lineTo(to);
    }
    return path;
  }
  // The arrow is laid out along the x axis from (0,0) to (length,0) and turned into place at the
  // end, so the heads need no trigonometry. From (0,0) to (3,4) the length is 5.
  const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
  const bool shaft = !(style & ArrowWithoutShaft);
  // Closed heads are triangles, and the shaft runs between their bases so that it does not cross
  // them: length 100 with heads of 10 gives a shaft from 10 to 90.
  if (style & ArrowHeadsClosed) {
    if (style & ArrowHeadAtStart) {
      path.moveTo({0, 0});
      path.lineTo({a, b});
      path.lineTo({a, -b});
      path.lineTo({0, 0});
    }
    if (shaft) {
      path.moveTo({a, 0});
      path.lineTo({length - a, 0});
    }
    if (style & ArrowHeadAtEnd) {
      path.moveTo({length - a, 0});
      path.lineTo({length - a, b});
      path.lineTo({length, 0});
      path.lineTo({length - a, -b});
      path.lineTo({length - a, 0});
    }
  } else {
    // Open heads are two separate strokes from the tip, each with its own move, and the shaft
    // reaches the tip itself.
    if (style & ArrowHeadAtStart) {
      path.moveTo({0, 0});
      path.lineTo({a, b});
      path.moveTo({0, 0});
      path.lineTo({a, -b});
    }
    if (shaft) {
      path.moveTo({0, 0});
      path.lineTo({length, 0});
    }
    if (style & ArrowHeadAtEnd) {
      path.moveTo({length, 0});
      path.lineTo({length - a, b});
      path.moveTo({length, 0});
      path.lineTo({length - a, -b});
    }
  }
  QTransform t;
  // Qt applies the last call first: points are turned about the origin, then shifted. For (10,10)
  // to (10,20) the tip (10,0) turns to (0,10) and lands on (10,20).
  t.translate(from.x(), from.y());
  t.rotateRadians(std::atan2(to.y() - from.y(), to.x() - from.x()));
  path.transform(t);
  return path;
}

BezierPath toolTipRect(const QRectF& rect, bool rounded, double radius, unsigned edge, QRectF* innerRect) {
  // Half of the full rectangle is still the middle of the pointer's edge, because the pointer's
  // depth shortens the body only across that edge.
  return toolTipRect(rect, rounded, radius, edge, QPointF(rect.width() / 2, rect.height() / 2), innerRect);
}

BezierPath toolTipRect(const QRectF& rect, bool rounded, double radius, unsigned edge, const QPointF& point,
                       QRectF* innerRect) {
  const double d = kBalloonPointerDepth;
  double bx = rect.x(), by = rect.y(), bw = rect.width(), bh = rect.height();
  // The body gives up the pointer's depth on one side, so the tip ends on the border of `rect`:
  // with x from 0 to 100 and the pointer at the left, the body starts at 12 and the tip is at 0. A
  // value outside the four edges keeps the full body and draws no pointer.
  switch (BalloonEdge(edge)) {
    case BalloonEdge::Left: bx += d; bw -= d; break;
    case BalloonEdge::Bottom: by += d; bh -= d; break;
    case BalloonEdge::Right: bw -= d; break;
    case BalloonEdge::Top: bh -= d; break;
  }
  if (innerRect) *innerRect = QRectF(bx, by, bw, bh);
  const double right = bx + bw, top = by + bh;
  // Left and right pointers use only cy, top and bottom ones only cx.
  const double cx = bx + point.x(), cy = by + point.y();
  const double r = rounded ? std::max(0.0, radius) : 0.0;

  // Counter-clockwise from the bottom-left corner; the pointer is spliced
  // into the straight part of its edge.
  BezierPath path;
  path.moveTo(QPointF(bx + r, by));
  if (BalloonEdge(edge) == BalloonEdge::Bottom) {
    path.lineTo({cx - 8, by});
    path.lineTo({cx, by - d});
    path.lineTo({cx + 8, by});
  }
  // The arc draws the straight edge up to its start by itself; a square corner needs its own line.
  if (r > 0) path.appendArc(QPointF(right - r, by + r), r, 270, 360);
  else path.lineTo({right, by});
  if (BalloonEdge(edge) == BalloonEdge::Right) {
    path.lineTo({right, cy - 12});
    path.lineTo({right + d, cy});
    path.lineTo({right, cy + 12});
  }
  if (r > 0) path.appendArc(QPointF(right - r, top - r), r, 0, 90);
  else path.lineTo({right, top});
  if (BalloonEdge(edge) == BalloonEdge::Top) {
    // This edge runs from right to left, so the right foot of the pointer comes first; the left
    // edge likewise runs downwards.
    path.lineTo({cx + 8, top});
    path.lineTo({cx, top + d});
    path.lineTo({cx - 8, top});
  }
  if (r > 0) path.appendArc(QPointF(bx + r, top - r), r, 90, 180);
  else path.lineTo({bx, top});
  if (BalloonEdge(edge) == BalloonEdge::Left) {
    path.lineTo({bx, cy + 12});
    path.lineTo({bx - d, cy});
    path.lineTo({bx, cy - 12});
  }
  if (r > 0) path.appendArc(QPointF(bx + r, by + r), r, 180, 270);
  else path.lineTo({bx, by});
  path.closePath();
  return path;
}

void drawRoundedRect(QPainter& painter, const QRectF& rect, double radius, bool small) {
  const std::optional<QPainterPath> path = bezierPathWithRoundedRect(rect, radius).quartzPath();
  if (!path) return;
  // Restored below, so the caller's pen survives.
  painter.save();
  const double white = small ? 1.0 : 0.95;
  painter.fillPath(*path, QColor::fromRgbF(float(white), float(white), float(white)));
  QPen pen(QColor::fromRgbF(1.0f / 3, 1.0f / 3, 1.0f / 3));
  // With a pen 0.5 wide, 2.0 / 0.5 = 4 pen widths make a dash of 2 units.
  pen.setWidthF(small ? 0.5 : 1.0);
  if (small) pen.setDashPattern({2.0 / 0.5, 2.0 / 0.5});  // Qt dashes count in pen widths
  painter.setPen(pen);
  painter.drawPath(*path);
  painter.restore();
}

}  // namespace orvix::ui
