// What every view of the interface can do beyond Qt's widgets: zoom steps
// of a magnifying scroll view, the first-responder shortcuts, moving the
// siblings below a view that grows or goes, bitmap snapshots for
// thumbnails, the 18-point placeholder text of empty views and the inner
// frame.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QWidget>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class QGraphicsView;
class QPushButton;
class QPainter;
class QWidget;

namespace orvix::ui {

// The magnification of a scroll view that may zoom (a QGraphicsView shows it
// as its transform). Views that cannot zoom answer NO to every question.
class Magnification {
 public:
  bool allowsMagnification = false;
  double minMagnification = 0.25;
  double maxMagnification = 4.0;
  double magnification = 1.0;

  bool canZoomIn() const { return allowsMagnification && magnification < maxMagnification; }
  bool canZoomOut() const { return allowsMagnification && magnification > minMagnification; }
  bool canZoomToActualSize() const { return allowsMagnification && magnification != 1.0; }
  // Multiply or divide by the zoom factor; NO (and no change) when
  // magnification is not allowed.
  bool zoomIn();
  bool zoomOut();
  bool zoomToActualSize();
  // Sets the view's transform to the magnification.
  void applyTo(QGraphicsView* view) const;
};

// --- Responders --------------------------------------------------------------------
bool isFirstResponder(const QWidget* view);
// Gives the view the keyboard focus; YES when it has a window.
bool makeFirstResponder(QWidget* view);
// Only when the view has a window, is not first responder yet and accepts
// focus; YES when it asked.
bool makeFirstResponderIfNeeded(QWidget* view);

// --- The view tree --------------------------------------------------------------------
// Every descendant widget, depth-first pre-order (a child, then its
// descendants, then the next child).
QList<QWidget*> allSubviews(const QWidget* view);
// YES when the view or one of its ancestors is the other view.
bool isSubviewOf(const QWidget* view, const QWidget* ancestor);
// The nearest ancestor (not the view itself) of the type; null for none.
template <typename T>
T* superviewOfKind(const QWidget* view) {
  for (QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* t = qobject_cast<T*>(w)) return t;
  return nullptr;
}
// The first descendant of the type, depth-first; only direct children for
// viewOfKind.
template <typename T>
T* subviewOfKind(const QWidget* view) {
  for (QWidget* w : allSubviews(view))
    if (auto* t = qobject_cast<T*>(w)) return t;
  return nullptr;
}
template <typename T>
T* viewOfKind(const QWidget* view) {
  return view ? view->findChild<T*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
// The viewport of the nearest scroll area around the view; null for none.
QWidget* clipView(const QWidget* view);
// Sets the hidden state of every widget in the list (null entries skipped).
void setHiddenOfViews(bool hidden, const QList<QWidget*>& views);
// One line per view from the view up to its window: class and geometry,
// each level indented by a tab more.
QString dumpSuperviews(const QWidget* view);
// The tree below the view, one line per view, to maxLevel levels.
QString dumpSubviews(const QWidget* view, int maxLevel = 1 << 30);

// --- Geometry ----------------------------------------------------------------------
// The rectangle of the size centred on the point.
QRectF centerRect(const QSizeF& size, const QPointF& point);
// Replaces the rectangle by its intersection with the inner frame; YES when
// something is left. NO for a null pointer.
bool intersectsDrawingRect(const QWidget* view, QRectF* rect);
// The rectangle at (0, 0) with the view's size.
QRect innerFrame(const QWidget* view);
// Moves every sibling whose top lies more than 2 points below the view's top
// by dy (help buttons, marked with the dynamic property "helpButton", stay).
void moveViewsOriginDeltaY(QWidget* view, int dy);
// Moves the siblings below by −height and removes (deletes later) the view:
// the gap it leaves closes.
void removeFromSuperviewAndMoveViewsOriginDeltaY(QWidget* view, int dy);

// The enclosing scroll area and the view draw the background colour, or
// nothing (the view stays transparent).
void setDrawsBackground(QWidget* view, bool draws, const QColor& color);
// A push button with the title centred in the view, kept centred when the
// view resizes; the caller connects its clicked signal.
QPushButton* addCenteredActionButton(QWidget* view, const QString& title);

// --- Snapshots ----------------------------------------------------------------------
// A picture of the rectangle of the view; null for an empty rectangle. With
// draw the view paints itself into a fresh image (no background of its
// parents); otherwise the view is grabbed as it shows on screen.
QImage snapshotFromRect(QWidget* view, const QRect& rect, bool draw = false);
// The same, reduced to fit the thumbnail size (snapshotSizeForThumb).
QImage snapshotFromRect(QWidget* view, const QRect& rect, const QSize& thumbSize, bool draw = false);
QImage boundsSnapshot(QWidget* view);
QImage visibleSnapshot(QWidget* view);

// --- Placeholder text ----------------------------------------------------------------
// The system font at 18 points; the placeholder colour comes from the palette.
QFont alternateStringFont();
// Draws the text centred in the view (word-wrapped, vertically centred, y
// shifted by yOffset); nothing for an empty text or one wider than the view.
// YES when it drew.
bool drawAlternateString(QPainter& painter, const QWidget* view, const QString& text, double yOffset = 0);

}  // namespace orvix::ui
