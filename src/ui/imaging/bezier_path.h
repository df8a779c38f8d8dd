// Paths in the system's own coordinates (origin bottom left, y up): rounded
// rectangles, lines with arrow heads and tool-tip balloons, built exactly so
// that their points can be checked, and converted to QPainterPath at the Qt
// boundary (mirrored into top-down coordinates when asked).
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <optional>
#include <vector>

namespace orvix::ui {

class BezierPath {
 public:
  enum class ElementType { MoveTo, LineTo, CurveTo, QuadTo, ClosePath };
  struct Element {
    ElementType type;
    QPointF points[3];  // MoveTo/LineTo: 1; QuadTo: control, end; CurveTo: 2 controls, end
  };

  void moveTo(const QPointF& p);
  void lineTo(const QPointF& p);
  void curveTo(const QPointF& c1, const QPointF& c2, const QPointF& end);
  void quadTo(const QPointF& control, const QPointF& end);
  void closePath();
  // A circular arc from `startAngle` to `endAngle` (degrees, counter-
  // clockwise), joined to the current point by a straight segment.
  void appendArc(const QPointF& centre, double radius, double startAngle, double endAngle);

  const std::vector<Element>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }
  std::optional<QPointF> currentPoint() const;
  void transform(const QTransform& transform);

  // The last element closes the path.
  bool isClosed() const;
  // The path itself when closed, else a copy with a close element appended.
  BezierPath closedPath() const;
  // A QPainterPath of the same elements, with a closing subpath where a line
  // or curve follows the last close element (nothing for an empty path).
  std::optional<QPainterPath> quartzPath() const;
  // For drawing: the path mirrored into a top-down canvas `height` high.
  QPainterPath toQtPath(double height) const;

 private:
  std::vector<Element> elements_;
};

// Arrow style bits.
enum ArrowStyle : unsigned {
  ArrowHeadAtStart = 1,
  ArrowHeadAtEnd = 2,
  ArrowHeadsClosed = 4,
  ArrowWithoutShaft = 8,
};

// Balloon edges.
enum class BalloonEdge : unsigned { Left = 0, Bottom = 1, Right = 2, Top = 3 };
inline constexpr double kBalloonPointerDepth = 12.0;

BezierPath bezierPathWithRoundedRect(const QRectF& rect, double radius);
BezierPath bezierPathWithLineFromPoint(const QPointF& from, const QPointF& to);
// Head length size.width, half-width size.height.
BezierPath bezierPathWithLineFromPoint(const QPointF& from, const QPointF& to, unsigned arrowStyle, const QSizeF& size);
// The balloon with its pointer centred on the edge.
BezierPath toolTipRect(const QRectF& rect, bool rounded, double radius, unsigned edge, QRectF* innerRect = nullptr);
// The balloon with its pointer's axis at `point` (relative to the body).
BezierPath toolTipRect(const QRectF& rect, bool rounded, double radius, unsigned edge, const QPointF& point,
                       QRectF* innerRect = nullptr);
// Fills the rounded rectangle white (0.95, or 1.0 when small) and strokes it
// dark grey (width 1, or 0.5 dashed 2-2 when small). `rect` is in the
// painter's coordinates.
void drawRoundedRect(QPainter& painter, const QRectF& rect, double radius, bool small);

}  // namespace orvix::ui
