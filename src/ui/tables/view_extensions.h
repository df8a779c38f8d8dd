// What every view of the interface can do beyond Qt's widgets: zoom steps
// of a magnifying scroll view, the first-responder shortcuts, moving the
// siblings below a view that grows or goes, bitmap snapshots for
// thumbnails, the 18-point placeholder text of empty views and the inner
// frame.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class QGraphicsView;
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

// --- Geometry ----------------------------------------------------------------------
// The rectangle at (0, 0) with the view's size.
QRect innerFrame(const QWidget* view);
// Moves every sibling whose top lies more than 2 points below the view's top
// by dy (help buttons, marked with the dynamic property "helpButton", stay).
void moveViewsOriginDeltaY(QWidget* view, int dy);
// Moves the siblings below by −height and removes (deletes later) the view:
// the gap it leaves closes.
void removeFromSuperviewAndMoveViewsOriginDeltaY(QWidget* view, int dy);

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
