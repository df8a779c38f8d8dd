// The annotation model of the PDF toolkit: what an annotation editor needs of
// one annotation (kind, bounds in page space with the origin at the bottom
// left, colour, texts, quadrilateral points, line ends, border, ink paths,
// link target, the annotation's own font keys), its summary for comparing
// annotations, a deep copy and the drawing of the kinds that draw themselves
// when they carry no appearance stream (free text, highlights, lines, ink;
// popups draw nothing).
//
//   auto a = std::make_shared<PDFAnnotation>();
//   a->type = "Highlight";
//   a->bounds = QRectF(72, 700, 100, 12);
//   a->quadPoints = {{0, 12}, {100, 12}, {0, 0}, {100, 0}};   // relative to the bounds' origin
//   drawHighlightAnnotation(*a, painter);                    // painter in page space
//
// Thread-safety: an annotation is a value owned by its page; drawing holds
// the annotation's own mutex, so two threads may draw one annotation.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvix::extraction::pdf {

class XPDFPage;

// Border style: 0 solid, 1 dashed (the others are drawn solid).
struct PDFBorder {
  int style = 0;
  double lineWidth = 1;
  QList<double> dashPattern;
  bool operator==(const PDFBorder& o) const {
    return style == o.style && lineWidth == o.lineWidth && dashPattern == o.dashPattern;
  }
};

// What a font change asks of the font chooser: the chosen form of a font
// (nullopt when it gives none), and where to remember the chosen font: the
// interface toolkit's font setter stores it in the defaults store under a
// name key and a size key.
struct FontManager {
  std::function<std::optional<QFont>(const QFont&)> convertFont;
  std::function<void(const QFont& font, const QString& nameKey, const QString& sizeKey)> setFont;
};

// The name of the change event posted on the default notification centre;
// its object is the annotation (`PDFAnnotation*`).
inline constexpr char PDFAnnotationChangedNotification[] = "PDFAnnotationChangedNotification";
// Posted after a text widget's value was set; its object is the document
// (`XPDFDocument*`).
inline constexpr char PDFFormDidChangeValueNotification[] = "PDFFormDidChangeValue";

// Line end styles as PDF numbers them: 0 none, 4 open arrow, 5 closed arrow.
enum : int { LineStyleNone = 0, LineStyleOpenArrow = 4, LineStyleClosedArrow = 5 };

struct PDFAnnotation {
  // "Text", "FreeText", "Highlight", "Underline", "StrikeOut", "Squiggly",
  // "Line", "Ink", "Link", "Popup", "Widget", "Square", "Circle", "Stamp", …
  QString type;
  QRectF bounds;
  std::optional<QColor> color;  // none: the annotation has no colour entry
  QString contents;
  QString toolTip;
  std::vector<QPointF> quadPoints;  // groups of four, relative to the bounds' origin
  QPointF startPoint, endPoint;     // lines, relative to the bounds' origin
  int startLineStyle = LineStyleNone;
  int endLineStyle = LineStyleNone;
  std::optional<PDFBorder> border;
  std::vector<std::vector<QPointF>> inkPaths;  // relative to the bounds' origin
  // Ink extension keys: one intensity per path, "Highlighter" for a
  // translucent stroke.
  QList<double> intensities;
  QString variant;
  bool hasParent = false;  // a popup that belongs to another annotation ("/Parent")
  std::shared_ptr<PDFAnnotation> popup;
  bool popupOpen = false;
  QUrl url;                           // links
  int destinationPage = -1;           // links: page index, -1 none
  QPointF destinationPoint{-1, -1};   // -1: unspecified
  double destinationZoom = -1;        // -1: unspecified
  // The annotation font, kept in its own keys "Orvix:FontName" and
  // "Orvix:FontSize".
  QString fontName;
  double fontSize = 0;
  bool hasAppearanceStream = false;
  int alignment = 0;                  // free text: 0 left, 1 centred, 2 right
  QColor fontColor = Qt::black;

  // Set by the page that holds it (page index in its document); the object
  // the document reader made it from, null for an annotation made here.
  int pageIndex = -1;
  std::shared_ptr<void> backing;

  mutable std::mutex mutex;

  PDFAnnotation() = default;
  // Copies every value but the mutex, the page and the backing object.
  PDFAnnotation(const PDFAnnotation& o);

  bool isMarkup() const;
  // 0 highlight, 1 strike-out, 2 underline, 3 squiggly; -1 for others.
  int markupType() const;
  bool isPopup() const { return type == u"Popup"; }

  std::optional<QFont> orvixFont() const;
  void setOrvixFont(const std::optional<QFont>& font);
  // Contents, else tool tip; highlights, strike-outs, underlines and links
  // use the text under them, and a squiggly line without contents or tool
  // tip does (pass it as underText).
  QString title(const QString& underText = QString()) const;
  bool isSelectable() const;
  bool isText() const { return type == u"FreeText" || type == u"Widget"; }
  bool supportsFont() const { return isText(); }
  bool supportsColor() const { return type == u"FreeText"; }
  bool supportsInteriorColor() const { return type == u"Square" || type == u"Circle"; }
  bool supportsBorder() const { return type != u"Ink"; }
  bool horizontallyResizable() const { return true; }
  bool verticallyResizable() const { return type != u"FreeText"; }
  // The same for the annotation as shown: on a page turned sideways (90 or
  // 270 degrees) the answers are exchanged.
  bool isWidthResizable(int pageRotation) const;
  bool isHeightResizable(int pageRotation) const;
  // Kinds that support a font: converts the current font (the annotation
  // font, else 12 points of the default family) with the font manager; when
  // that gives a font, remembers it under the per-kind keys
  // preferencesKey("TextFont") and preferencesKey("TextSize"), sets it as
  // the annotation font, fits the bounds (sizeToFitInView) and calls
  // didChange. Other kinds, or no converted font: nothing.
  void changeFont(const FontManager& fontManager, int pageRotation);
  // Drops the appearance stream, then posts
  // "PDFAnnotationChangedNotification" with the annotation as object and no
  // user info on the default notification centre (main thread).
  void didChange();
  // "%1-%2" of the kind and the setting; markups "PDFAnnotationMarkup-%d-%@".
  QString preferencesKey(const QString& name) const;
  // Closed arrows: 1 at the start, 2 at the end, 3 both, 0 none.
  void setArrows(int arrows);
  // Free text: the height (the width on a page turned sideways) that holds
  // the contents ("0" when empty) word-wrapped in the other side less 2
  // points, kept centred; a change drops the appearance stream. Other kinds
  // keep their bounds. Needs a GUI application (font metrics).
  QRectF sizeToFitInView(int pageRotation);
  // Links: makes the link go to a page instead of a web address. The URL is
  // removed; a null page removes the destination too; otherwise the
  // destination is that page's top left corner, (0, height of its media
  // box), with the zoom left unspecified.
  void setDestinationPage(const XPDFPage* page);
  // The summary compared by the working copy's synchronisation.
  QVariantMap normalizedAnnotationKeyValues() const;
  // A deep copy without page, parent and backing; an uncoloured source gives
  // a clear colour; null without a type.
  std::shared_ptr<PDFAnnotation> copyAnnotation() const;
};

// Colour as "#rrggbb".
QString htmlColor(const QColor& color);

// The polygons a highlight fills: point 1, 2, 4, 3 of every complete group
// of four quadrilateral points (in page space); the bounds without points.
std::vector<QPolygonF> highlightPolygons(const PDFAnnotation& annotation);
// min(length / 2, 5 × line width), in single precision.
double lineArrowLength(double length, double lineWidth);

// Drawing in page space (the painter's transform maps PDF points, y up, to
// the device). `drawAnnotation` dispatches by kind and answers false when
// the annotation does not draw itself (an appearance stream or a kind
// without its own drawing): the reader's renderer draws it.
void drawHighlightAnnotation(const PDFAnnotation& annotation, QPainter& painter);
bool drawAnnotation(const PDFAnnotation& annotation, QPainter& painter, int pageRotation);
void setLineBorder(QPainter& painter, QPen& pen, const std::optional<PDFBorder>& border);

}  // namespace orvix::extraction::pdf
