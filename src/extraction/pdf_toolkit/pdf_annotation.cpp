/*
 * Copies, measures, summarises and draws a single PDF annotation. Editing steps such as a font
 * change update the fields, refit the bounds and then post a change event. Drawing enters through
 * drawAnnotation, which picks a kind's own routine or answers false. Points are stored relative to
 * the lower-left corner of the bounds, so the drawing routines add that origin back before
 * painting. Several methods take the annotation's mutex themselves, and it is not recursive, so a
 * caller must not already hold it.
 */
#include "extraction/pdf_toolkit/pdf_annotation.h"

#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "extraction/pdf_toolkit/pdf_document.h"
#include "platform/notification_center.h"

namespace orvix::extraction::pdf {

// The mutex cannot be copied, so the members are listed by hand, and a new field must be added
// here or copies lose it. The page index and the backing object stay at their defaults, -1 and
// null. The popup is copied through this same constructor, so the copy shares no popup with its
// source; a chain of popups must not lead back to itself, or the copying would not end.
PDFAnnotation::PDFAnnotation(const PDFAnnotation& o)
    : type(o.type),
      bounds(o.bounds),
      color(o.color),
      contents(o.contents),
      toolTip(o.toolTip),
      quadPoints(o.quadPoints),
      startPoint(o.startPoint),
      endPoint(o.endPoint),
      startLineStyle(o.startLineStyle),
      endLineStyle(o.endLineStyle),
      border(o.border),
      inkPaths(o.inkPaths),
      intensities(o.intensities),
      variant(o.variant),
      hasParent(o.hasParent),
      popup(o.popup ? std::make_shared<PDFAnnotation>(*o.popup) : nullptr),
      popupOpen(o.popupOpen),
      url(o.url),
      destinationPage(o.destinationPage),
      destinationPoint(o.destinationPoint),
      destinationZoom(o.destinationZoom),
      fontName(o.fontName),
      fontSize(o.fontSize),
      hasAppearanceStream(o.hasAppearanceStream),
      alignment(o.alignment),
      fontColor(o.fontColor) {}

bool PDFAnnotation::isMarkup() const { return markupType() >= 0; }

// The numbers are more than labels: they become part of the preferences key, and popplerOf uses
// them as an index into its table of highlight kinds. Reordering them changes both.
int PDFAnnotation::markupType() const {
  if (type == u"Highlight") return 0;
  if (type == u"StrikeOut") return 1;
  if (type == u"Underline") return 2;
  if (type == u"Squiggly") return 3;
  return -1;
}

std::optional<QFont> PDFAnnotation::orvixFont() const {
  // The negated comparison also turns away a size that is not a number, which fontSize <= 0 would
  // let through.
  if (!(fontSize > 0) || fontName.isEmpty()) return std::nullopt;
  QFont font(fontName);
  font.setPointSizeF(fontSize);
  return font;
}

// Only the family and the point size are kept, so weight and slant do not survive a round trip
// through orvixFont.
void PDFAnnotation::setOrvixFont(const std::optional<QFont>& font) {
  if (!font) {
    fontName.clear();
    fontSize = 0;
    return;
  }
  fontName = font->family();
  fontSize = font->pointSizeF();
}

QString PDFAnnotation::title(const QString& underText) const {
  // Highlights, strike-outs, underlines and links are named by the text
  // under them. A squiggly line is named like a note, by its contents or
  // tool tip, and by the text under it only when it has neither.
  const bool squiggly = type == u"Squiggly";
  if ((isMarkup() && !squiggly) || type == u"Link") return underText;
  if (!contents.isEmpty()) return contents;
  if (!toolTip.isEmpty()) return toolTip;
  if (squiggly) return underText;
  // Contents and tool tip are both empty by now, so the title is empty.
  return toolTip;
}

bool PDFAnnotation::isSelectable() const {
  // Stamps, widgets, popups and unknown kinds are absent from the list and so cannot be selected.
  static const QStringList kinds = {"Circle", "Square", "FreeText", "Text", "Link", "Line",
                                    "Highlight", "StrikeOut", "Underline", "Squiggly", "Ink"};
  return kinds.contains(type);
}

// A highlight with the name "TextFont" gives "PDFAnnotationMarkup-0-TextFont", and free text gives
// "XPDFAnnotationFreeText-TextFont".
QString PDFAnnotation::preferencesKey(const QString& name) const {
  if (isMarkup()) return QStringLiteral("PDFAnnotationMarkup-%1-%2").arg(markupType()).arg(name);
  return QStringLiteral("XPDFAnnotation%1-%2").arg(type, name);
}

// Free text can only be widened. At 0 or 180 degrees its width is resizable and its height is not;
// at 90 or 270 the shown height is the one that can change. The test against zero also holds for
// negative angles, as -90 % 180 is -90.
bool PDFAnnotation::isWidthResizable(int pageRotation) const {
  return pageRotation % 180 != 0 ? verticallyResizable() : horizontallyResizable();
}

bool PDFAnnotation::isHeightResizable(int pageRotation) const {
  return pageRotation % 180 != 0 ? horizontallyResizable() : verticallyResizable();
}

void PDFAnnotation::changeFont(const FontManager& fontManager, int pageRotation) {
  if (!supportsFont() || !fontManager.convertFont) return;
  QFont current = orvixFont().value_or(QFont());
  // Without an annotation font the default family is used, but at 12 points instead of the
  // application's size, as in sizeToFitInView and drawFreeText.
  if (!orvixFont()) current.setPointSizeF(12);
  const std::optional<QFont> font = fontManager.convertFont(current);
  if (!font) return;
  if (fontManager.setFont) fontManager.setFont(*font, preferencesKey(QStringLiteral("TextFont")),
                         preferencesKey(QStringLiteral("TextSize")));
  setOrvixFont(font);
  // The fit has to follow the new font, which it measures with, and precede the event, so that
  // observers find the final bounds. Widgets pass through with their bounds unchanged.
  sizeToFitInView(pageRotation);
  didChange();
}

void PDFAnnotation::didChange() {
  {
    // The lock ends with this block, before the event is posted. An observer that draws a
    // highlight or refits the bounds on this thread would otherwise wait for a mutex the thread
    // already holds.
    std::lock_guard guard(mutex);
    hasAppearanceStream = false;
  }
  NotificationCenter::defaultCenter().post(QString::fromLatin1(PDFAnnotationChangedNotification),
                                           QVariant::fromValue(this));
}

// Both ends are set on each call, so a value outside 1 to 3 clears both arrows.
void PDFAnnotation::setArrows(int arrows) {
  endLineStyle = (arrows == 2 || arrows == 3) ? LineStyleClosedArrow : LineStyleNone;
  startLineStyle = (arrows == 1 || arrows == 3) ? LineStyleClosedArrow : LineStyleNone;
}

namespace {
// Height of the text laid out with word wrapping in the given width.
double wrappedTextHeight(const QString& text, const QFont& font, int alignment, double width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  option.setAlignment(alignment == 1 ? Qt::AlignHCenter : alignment == 2 ? Qt::AlignRight : Qt::AlignLeft);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  // createLine gives an invalid line once the text is used up. A line has a usable height only
  // after its width is set, so the width comes first and the height is added last.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A box under 2 points wide makes the caller's width negative, so it is raised to zero.
    line.setLineWidth(std::max(0.0, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return std::ceil(y);
}
}  // namespace

QRectF PDFAnnotation::sizeToFitInView(int pageRotation) {
  std::lock_guard guard(mutex);
  if (type != u"FreeText") return bounds;
  const bool sideways = pageRotation % 180 != 0;
  QFont font = orvixFont().value_or(QFont());
  if (!orvixFont()) font.setPointSizeF(12);
  const QString text = contents.isEmpty() ? QStringLiteral("0") : contents;
  // The text is measured at least 2 points narrower than drawFreeText lays it out: a width of
  // 100.7 gives 98. On a sideways page the lines run along the height of the bounds.
  const double width = std::floor(sideways ? bounds.height() : bounds.width()) - 2;
  const double s = wrappedTextHeight(text, font, alignment, width);
  QRectF fitted = bounds;
  if (!sideways) {
    // Half the growth goes below the box and half above. With y 700, height 20 and a text height
    // of 30, y becomes 695 and the centre stays at 710. Rounding can shift the centre by up to
    // half a point.
    fitted.moveTop(bounds.y() - std::round((s - bounds.height()) / 2));
    fitted.setHeight(s);
  } else {
    fitted.moveLeft(bounds.x() - std::round((s - bounds.width()) / 2));
    fitted.setWidth(s);
  }
  // An unchanged box keeps its appearance stream, so a repeated fit does not force a redraw by the
  // annotation's own code.
  if (fitted != bounds) {
    bounds = fitted;
    hasAppearanceStream = false;
  }
  return bounds;
}

// Alpha is dropped: (255, 128, 0) gives "#ff8000" at every opacity.
QString htmlColor(const QColor& color) {
  return QString::asprintf("#%02x%02x%02x", color.red(), color.green(), color.blue());
}

void PDFAnnotation::setDestinationPage(const XPDFPage* page) {
  url = QUrl();
  destinationZoom = -1;
  if (!page) {
    destinationPage = -1;
    destinationPoint = QPointF(-1, -1);
    return;
  }
  destinationPage = page->index();
  // Page space has y up, so the top edge is at the full height: a box 792 points high gives (0,
  // 792).
  destinationPoint = QPointF(0, page->boundsForBox(PDFDisplayBox::MediaBox).height());
}

QVariantMap PDFAnnotation::normalizedAnnotationKeyValues() const {
  QVariantMap m;
  m.insert("/Subtype", "/" + type);
  m.insert("/Rect", bounds);
  // The name includes alpha, so two colours that differ only in opacity compare as different.
  // Opaque yellow gives "#ffffff00".
  if (color) m.insert("/C", color->name(QColor::HexArgb));
  if (!contents.isEmpty()) m.insert("/Contents", contents);
  if (!toolTip.isEmpty()) m.insert("/T", toolTip);
  if (!quadPoints.empty()) {
    QVariantList q;
    for (const QPointF& p : quadPoints) q << p;
    m.insert("/QuadPoints", q);
  }
  if (type == u"Line") {
    m.insert("/L", QVariantList{startPoint, endPoint});
    m.insert("/LE", QVariantList{startLineStyle, endLineStyle});
  }
  if (border) m.insert("/BS", QVariantList{border->style, border->lineWidth, QVariant::fromValue(border->dashPattern)});
  if (!inkPaths.empty()) {
    QVariantList paths;
    for (const auto& path : inkPaths) {
      QVariantList points;
      for (const QPointF& p : path) points << p;
      paths << QVariant(points);
    }
    m.insert("/InkList", paths);
  }
  if (!intensities.isEmpty()) m.insert("/PSPDF:Intensities", QVariant::fromValue(intensities));
  if (!variant.isEmpty()) m.insert("/PSPDF:Variant", variant);
  if (!url.isEmpty()) m.insert("/A", url.toString());
  // Either a page or a point is enough to write the entry. The numbers are printed with six
  // decimals, so smaller differences do not show in a comparison.
  if (destinationPage >= 0 || destinationPoint != QPointF(-1, -1)) {
    m.insert("/Dest", QString::asprintf("Page = %d, Left = %f, Top = %f, Zoom = %f", destinationPage,
                                        destinationPoint.x(), destinationPoint.y(), destinationZoom));
  }
  if (!fontName.isEmpty()) m.insert("Orvix:FontName", fontName);
  if (fontSize > 0) m.insert("Orvix:FontSize", fontSize);
  // The popup counts by its text alone; moving or recolouring it leaves the summary the same.
  if (popup) m.insert("/Popup", popup->contents);
  return m;
}

std::shared_ptr<PDFAnnotation> PDFAnnotation::copyAnnotation() const {
  if (type.isEmpty()) return nullptr;
  auto copy = std::make_shared<PDFAnnotation>(*this);
  // Only the copy itself is detached; a popup it carries keeps its own flag.
  copy->hasParent = false;
  // A copy must not take a reader's default colour: uncoloured stays clear.
  if (!color) copy->color = QColor(0, 0, 0, 0);
  return copy;
}

std::vector<QPolygonF> highlightPolygons(const PDFAnnotation& a) {
  std::vector<QPolygonF> polygons;
  const QPointF origin = a.bounds.topLeft();  // x, y of the lower-left corner in page space
  if (a.quadPoints.empty()) {
    polygons.push_back(QPolygonF(a.bounds));
    return polygons;
  }
  // Leftover points are ignored: six points give one polygon, and one to three give none, without
  // falling back to the bounds. Writing the test as i + 4 avoids an unsigned subtraction that
  // could wrap.
  for (size_t i = 0; i + 4 <= a.quadPoints.size(); i += 4) {
    QPolygonF q;
    // Points are stored row by row, so the last two are exchanged to walk around the outline; in
    // stored order the sides would cross. With bounds at (72, 700) and points (0, 12), (100, 12),
    // (0, 0), (100, 0), the corners are (72, 712), (172, 712), (172, 700), (72, 700).
    q << a.quadPoints[i] + origin << a.quadPoints[i + 1] + origin << a.quadPoints[i + 3] + origin
      << a.quadPoints[i + 2] + origin;
    polygons.push_back(q);
  }
  return polygons;
}

// Half the length is the limit so that two arrowheads meet at most in the middle. Length 100 with
// width 2 gives 10; length 8 with width 2 gives 4.
double lineArrowLength(double length, double lineWidth) {
  return std::min(float(length) / 2.0f, 5.0f * float(lineWidth));
}

void setLineBorder(QPainter& painter, QPen& pen, const std::optional<PDFBorder>& border) {
  if (!border) return;
  pen.setWidthF(border->lineWidth);
  // The width must be above zero because the pattern is divided by it below.
  if (border->style == 1 && border->lineWidth > 0) {
    QList<qreal> dash;
    if (border->dashPattern.isEmpty()) {
      dash = {1, 1};  // dash and gap equal to the width (Qt counts in widths)
    } else {
      // Qt measures dashes in pen widths and the border in points: a pattern of 3, 2 at width 2
      // becomes 1.5, 1.
      for (double d : border->dashPattern) dash << d / border->lineWidth;
    }
    pen.setDashPattern(dash);
    pen.setDashOffset(0);
  }
  painter.setPen(pen);
}

void drawHighlightAnnotation(const PDFAnnotation& a, QPainter& painter) {
  std::lock_guard guard(a.mutex);
  painter.save();
  // Multiplying keeps dark text readable under the fill, since black times any colour stays black.
  painter.setCompositionMode(QPainter::CompositionMode_Multiply);
  painter.setPen(Qt::NoPen);
  painter.setBrush(a.color ? *a.color : QColor(Qt::yellow));
  for (const QPolygonF& p : highlightPolygons(a)) painter.drawPolygon(p);
  painter.restore();
}

namespace {

void drawLine(const PDFAnnotation& a, QPainter& painter) {
  const QPointF origin = a.bounds.topLeft();
  const QPointF start = a.startPoint + origin, end = a.endPoint + origin;
  // Read without a check: the caller must make sure there is a colour, as drawAnnotation does.
  const QColor color = *a.color;
  const double dx = end.x() - start.x(), dy = end.y() - start.y();
  const double length = double(std::sqrt(float(dx * dx + dy * dy)));
  const double arrow = lineArrowLength(length, a.border ? a.border->lineWidth : 1);
  const bool startArrow = a.startLineStyle == LineStyleOpenArrow || a.startLineStyle == LineStyleClosedArrow;
  const bool endArrow = a.endLineStyle == LineStyleOpenArrow || a.endLineStyle == LineStyleClosedArrow;
  painter.save();
  QPen pen(color);
  // A flat cap ends the stroke exactly at its end point, so it does not run on into the arrowhead.
  pen.setCapStyle(Qt::FlatCap);
  setLineBorder(painter, pen, a.border);
  QPointF from = start, to = end;
  if (length > 0 && length > arrow) {
    const QPointF unit(dx / length, dy / length);
    // The shaft stops at the base of each arrowhead. From (0, 0) to (100, 0) with width 2 and two
    // arrows it runs from 10 to 90.
    from = start + unit * (startArrow ? arrow : 0);
    to = start + unit * (length - (endArrow ? arrow : 0));
  }
  painter.drawLine(from, to);
  // A line of zero length has no direction, and dividing by its length must be avoided.
  if (length > 0) {
    const QPointF unit(dx / length, dy / length), normal(-unit.y(), unit.x());
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The head is as wide at its base as it is long: a tip at (0, 0) and length 10 put the base
    // corners at (10, 5) and (10, -5). Open and closed arrows are both filled.
    auto triangle = [&](QPointF tip, QPointF inward) {
      const QPointF base = tip + inward * arrow;
      painter.drawPolygon(QPolygonF() << tip << base + normal * (arrow / 2) << base - normal * (arrow / 2));
    };
    if (startArrow) triangle(start, unit);
    if (endArrow) triangle(end, -unit);
  }
  painter.restore();
}

void drawInk(const PDFAnnotation& a, QPainter& painter) {
  const QPointF origin = a.bounds.topLeft();
  painter.save();
  QPen pen(a.color ? *a.color : QColor(Qt::black));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  setLineBorder(painter, pen, a.border);
  const bool highlighter = a.variant == u"Highlighter";
  for (size_t i = 0; i < a.inkPaths.size(); ++i) {
    const auto& path = a.inkPaths[i];
    if (path.empty()) continue;
    QPainterPath p(path[0] + origin);
    for (size_t j = 1; j < path.size(); ++j) p.lineTo(path[j] + origin);
    // Needs one intensity per path, which drawAnnotation checks before the call. Opacity is set
    // for each path in turn, so one stroke's value does not carry over to the next.
    painter.setOpacity(highlighter ? std::clamp(a.intensities[qsizetype(i)], 0.0, 1.0) : 1.0);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(p);
  }
  painter.restore();
}

void drawFreeText(const PDFAnnotation& a, QPainter& painter, int rotation) {
  QString contents;
  {
    std::lock_guard guard(a.mutex);
    contents = a.contents;
  }
  QRectF textRect = a.bounds;
  const bool sideways = rotation % 180 != 0;
  if (sideways) {
    const QPointF c = textRect.center();
    // The box swaps its sides about its centre, so that after the quarter turn below it covers the
    // bounds again.
    textRect = QRectF(c.x() - textRect.height() / 2, c.y() - textRect.width() / 2, textRect.height(), textRect.width());
  }
  painter.save();
  if (a.color) painter.fillRect(a.bounds, *a.color);
  if (a.border && a.border->lineWidth > 0) {
    // The box is widened to whole device pixels and mapped back, then inset by half the line width
    // so that the stroke stays inside it.
    const QRectF device = painter.transform().mapRect(a.bounds).toAlignedRect();
    const double half = a.border->lineWidth / 2;
    const QRectF r = painter.transform().inverted().mapRect(device).adjusted(half, half, -half, -half);
    // A border wider than the box leaves an empty rectangle, and nothing is stroked.
    if (!r.isNull() && !r.isEmpty()) {
      QPen pen(Qt::black);
      setLineBorder(painter, pen, a.border);
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(r);
    }
  }
  if (!contents.trimmed().isEmpty()) {
    // Page space has y up; text is laid out with y down from the top edge.
    painter.translate(textRect.center());
    if (rotation % 360 != 0) painter.rotate(rotation);
    // The flip makes y run down for the layout. Transforms apply last to first: in a 100 by 20 box
    // the layout's origin moves to (-50, -10), then flips to (-50, 10), the top left corner seen
    // from the centre.
    painter.scale(1, -1);
    painter.translate(-textRect.width() / 2, -textRect.height() / 2);
    QFont font = a.orvixFont().value_or(QFont());
    if (!a.orvixFont()) font.setPointSizeF(12);
    QTextLayout layout(contents, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setAlignment(a.alignment == 1 ? Qt::AlignHCenter : a.alignment == 2 ? Qt::AlignRight : Qt::AlignLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(textRect.width());
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    painter.setPen(a.fontColor);
    layout.draw(&painter, QPointF(0, 0));
  }
  painter.restore();
}

}  // namespace

// The order of the tests matters: popups are settled before the appearance stream is looked at,
// and a stream wins over every kind's own drawing.
bool drawAnnotation(const PDFAnnotation& a, QPainter& painter, int pageRotation) {
  if (a.isPopup()) return true;  // popups draw nothing
  if (a.hasAppearanceStream) return false;
  // Only highlights with a colour are drawn here; the other markups fall through to false.
  if (a.markupType() == 0 && a.color) {
    drawHighlightAnnotation(a, painter);
    return true;
  }
  if (a.type == u"Line" && a.color && a.border) {
    drawLine(a, painter);
    return true;
  }
  if (a.type == u"Ink" && qsizetype(a.inkPaths.size()) == a.intensities.size() && !a.inkPaths.empty()) {
    drawInk(a, painter);
    return true;
  }
  if (a.type == u"FreeText") {
    drawFreeText(a, painter, pageRotation);
    return true;
  }
  return false;
}

}  // namespace orvix::extraction::pdf
