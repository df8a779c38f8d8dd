/*
 * Strings pass through three steps here: measuring with QFontMetricsF, working out a target rect
 * with pure arithmetic, and painting. Both drawInRect overloads follow that path and return the
 * measured size of the whole string, while drawWithRect paints straight into the caller's rect.
 * All of them end in paintString, which picks the font and pen, cuts or wraps the text, clips it
 * and adds the strike line. Nothing is kept between calls, and the painter's state is restored
 * after each one.
 */
#include "ui/widgets/string_drawing.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace orvix::ui {

double rintEven(double value) { return std::nearbyint(value); }

namespace {

// The colour gates the font: without a valid colour, or without a font, the painter's current font
// is used and the underline flag is ignored. The underline is set on a copy, so the caller's font
// stays as it was.
QFont effectiveFont(const QPainter& painter, const StringAttributes& attributes) {
  if (!attributes.color.isValid() || !attributes.font) return painter.font();
  QFont font = *attributes.font;
  font.setUnderline(attributes.underlined);
  return font;
}

// At scale 2 the grid step is 0.5, so 10.3 becomes 20.6, then 21, then 10.5. The scale must not be
// zero; both placement functions test scale > 0 first.
double snap(double v, double scale) { return rintEven(v * scale) / scale; }

// Draws one line (or, for the wrapping modes, wrapped lines) into the rect,
// clipped to it.
void paintString(QPainter& painter, const QString& string, const QRectF& rect, const StringAttributes& attributes,
                 LineBreakMode mode, TextAlignment alignment) {
  painter.save();
  const bool styled = attributes.color.isValid();
  const QFont font = effectiveFont(painter, attributes);
  painter.setFont(font);
  if (styled) painter.setPen(attributes.color.toQColor());
  else painter.setPen(Qt::black);
  // Intersecting narrows a clip the caller has already set, where replacing it could let the text
  // paint outside that clip.
  painter.setClipRect(rect, Qt::IntersectClip);
  QString text = string;
  const bool wraps = mode == LineBreakMode::WordWrapping || mode == LineBreakMode::CharWrapping;
  // The cut is measured with the font set on the painter above. Wrapping modes keep the full
  // string because the flags below break it into lines.
  if (!wraps) text = truncatedString(string, font, rect.width(), mode);
  int flags = Qt::AlignTop;
  flags |= alignment == TextAlignment::Right ? Qt::AlignRight
           : alignment == TextAlignment::Center ? Qt::AlignHCenter
                                                 : Qt::AlignLeft;
  if (mode == LineBreakMode::WordWrapping) flags |= Qt::TextWordWrap;
  else if (mode == LineBreakMode::CharWrapping) flags |= Qt::TextWrapAnywhere;
  else flags |= Qt::TextSingleLine;
  // drawText fills this with the bounds of the laid-out text. The strike line needs them because
  // alignment can move the text away from the rect's left edge.
  QRectF drawn;
  painter.drawText(rect, flags, text, &drawn);
  if (styled && attributes.font && attributes.strikethrough) {
    QColor strike = attributes.color.toQColor();
    strike.setAlphaF(strike.alphaF() * 0.5f);
    const QFontMetricsF metrics(font);
    const double y = drawn.top() + metrics.ascent() - metrics.strikeOutPos();
    painter.setPen(QPen(strike, std::max(1.0, metrics.lineWidth())));
    painter.drawLine(QPointF(drawn.left(), y), QPointF(drawn.right(), y));
  }
  painter.restore();
}

}  // namespace

QSizeF sizeWithFont(const QString& string, const std::optional<QFont>& font) {
  if (!font || string.isEmpty()) return QSizeF();
  const QFontMetricsF metrics(*font);
  return QSizeF(metrics.horizontalAdvance(string), metrics.height());
}

// An empty string has zero width but keeps the full line height, so the plain core can still
// centre it and report a height.
QSizeF measuredSize(const QString& string, const StringAttributes& attributes) {
  const QFont font = attributes.color.isValid() && attributes.font ? *attributes.font : QFont();
  const QFontMetricsF metrics(font);
  return QSizeF(string.isEmpty() ? 0.0 : metrics.horizontalAdvance(string), metrics.height());
}

QRectF boundingRectWithSize(const QString& string, const QSizeF& size, const std::optional<QFont>& font,
                            LineBreakMode mode) {
  if (!font || string.isEmpty()) return QRectF();
  QTextLayout layout(string, *font);
  QTextOption option;
  option.setWrapMode(mode == LineBreakMode::WordWrapping   ? QTextOption::WordWrap
                     : mode == LineBreakMode::CharWrapping ? QTextOption::WrapAnywhere
                                                           : QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0, width = 0;
  // A width of zero or less means no limit, so the text then breaks only where it has line breaks
  // of its own.
  const double lineWidth = size.width() > 0 ? size.width() : 1e9;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(lineWidth);
    line.setPosition(QPointF(0, height));
    height += line.height();
    width = std::max(width, line.naturalTextWidth());
    if (size.height() > 0 && height >= size.height()) break;
  }
  layout.endLayout();
  return QRectF(0, 0, std::min(width, lineWidth), height);
}

QRectF plainDrawingRect(const QRectF& rect, const QSizeF& size, TextAlignment alignment, bool centred, double scale) {
  const double w = size.width(), h = size.height();
  double x = rect.x(), y = rect.y(), width = rect.width(), height = rect.height();
  double dy = 0, dx = 0;
  if (centred) {
    dy = (rect.height() - h) / 2;
    height = h;
  }
  // Negative when the string is wider than the rect: 100 − 130 gives −30, so right alignment
  // starts the text 30 to the left and still ends it at the right edge.
  const double free = rect.width() - w;
  if (alignment == TextAlignment::Right) dx = free;
  else if (alignment == TextAlignment::Center) dx = free / 2;
  const bool widthReplaced = alignment != TextAlignment::Left;
  if (widthReplaced) width = w;
  if (scale > 0) {
    // The sum is snapped, so a fractional rect position lands on a pixel too. Without a screen
    // only the offset is rounded and the rect keeps its own fraction.
    x = snap(x + dx, scale);
    y = snap(y + dy, scale);
    width = std::ceil(width);
    height = std::ceil(height);
  } else {
    x += rintEven(dx);
    y += rintEven(dy);
    // Rounded up because paintString clips to this rect: a string 30.2 wide would lose its last
    // fraction in a width of 30.
    if (widthReplaced) width = std::ceil(w);
    if (centred) height = std::ceil(h);
  }
  return QRectF(x, y, width, height);
}

TruncatingPlacement truncatingDrawingRect(const QRectF& rect, const QSizeF& size, TextAlignment alignment, bool centred,
                                          double scale) {
  const double w = size.width(), h = size.height();
  // The floor makes the test strict: in a rect 100.7 wide, a string of 100.5 already counts as too
  // wide.
  if (h > 0 && w > std::floor(rect.width())) {
    double y = rect.y();
    if (scale > 0) {
      if (centred) y += (rect.height() - h) / 2;
      return {true, QRectF(snap(rect.x(), scale), snap(y, scale), std::ceil(rect.width()),
                           centred ? std::ceil(h) : std::ceil(rect.height()))};
    }
    if (!centred) return {true, rect};
    return {true, QRectF(rect.x(), rect.y() + rintEven((rect.height() - h) / 2), rect.width(), std::ceil(h))};
  }
  return {false, plainDrawingRect(rect, size, alignment, centred, scale)};
}

QSizeF drawInRect(QPainter& painter, const QString& string, const QRectF& rect, const StringAttributes& attributes,
                  const StringPlacement& placement) {
  // Structured bindings go by position, so these names must follow the order of the fields in
  // StringPlacement.
  const auto [alignment, centred, scale] = placement;
  // Negating the comparison also refuses a NaN side. An empty string passes, unlike in the
  // overload below.
  if (!(rect.width() > 0) || !(rect.height() > 0)) return QSizeF();
  const QSizeF size = measuredSize(string, attributes);
  const QRectF target = plainDrawingRect(rect, size, alignment, centred, scale);
  paintString(painter, string, target, attributes, LineBreakMode::Clipping, alignment);
  return size;
}

QSizeF drawInRect(QPainter& painter, const QString& string, const QRectF& rect, LineBreakMode mode,
                  const StringAttributes& attributes, const StringPlacement& where) {
  const auto [alignment, centred, scale] = where;
  if (string.isEmpty() || !(rect.width() > 0) || !(rect.height() > 0)) return QSizeF();
  const QSizeF size = measuredSize(string, attributes);
  const TruncatingPlacement placement = truncatingDrawingRect(rect, size, alignment, centred, scale);
  if (placement.truncates) {
    // Cut to one line with the mode; wrapping modes wrap inside the rect.
    paintString(painter, string, placement.rect, attributes, mode, TextAlignment::Left);
  } else {
    paintString(painter, string, placement.rect, attributes, LineBreakMode::Clipping, alignment);
  }
  return size;
}

void drawWithRect(QPainter& painter, const QString& string, const QRectF& rect, const std::optional<QFont>& font,
                  const LineFragmentStyle& style) {
  const auto& [color, mode, alignment] = style;
  if (!font || string.isEmpty()) return;
  // An invalid colour would make paintString ignore the font and draw in black, so the pen's
  // colour is put in its place first.
  StringAttributes attributes{color.isValid() ? color : Color::fromQColor(painter.pen().color()), font, false, false};
  paintString(painter, string, rect, attributes, mode, alignment);
}

QString truncatedString(const QString& string, const QFont& font, double width, LineBreakMode mode) {
  Qt::TextElideMode elide;
  switch (mode) {
    case LineBreakMode::TruncatingHead: elide = Qt::ElideLeft; break;
    case LineBreakMode::TruncatingTail: elide = Qt::ElideRight; break;
    case LineBreakMode::TruncatingMiddle: elide = Qt::ElideMiddle; break;
    default: return string;
  }
  return QFontMetricsF(font).elidedText(string, elide, width);
}

}  // namespace orvix::ui
