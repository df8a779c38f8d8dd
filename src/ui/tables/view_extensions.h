// What every view of the interface can do beyond Qt's widgets: zoom steps
// of a magnifying scroll view, scaling and moving the origin of a view's
// drawing coordinates, the first-responder shortcuts, searching the view
// tree, moving, resizing and removing views (and moving the siblings below
// a view that grows or goes), bitmap and vector snapshots for thumbnails,
// the 18-point placeholder text of empty views, the inner frame and
// animation groups.
//
// Coordinates are Qt's (origin top left, y down), in the parent's widget
// coordinates for frames. Qt widgets have no bounds of their own: what
// scaling and origin changes set is the view's bounds transform, which maps
// its drawing coordinates to its widget coordinates (the identity until
// changed). Views that draw themselves apply it to their painter.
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
#include <QTransform>
#include <functional>
#include <memory>

#include "ui/imaging/image.h"

class QGraphicsView;
class QMenu;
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

// --- Scaling and the origin -----------------------------------------------------------
// The view's bounds transform (drawing coordinates to widget coordinates).
QTransform boundsTransform(const QWidget* view);
// The view's drawing rectangle: its widget rectangle in drawing coordinates.
QRectF bounds(const QWidget* view);
// The size of a 1×1 square of the view in its window: the scales of the
// view and of its ancestors multiplied.
QSizeF scale(const QWidget* view);
// Scales the view's unit square so that its scale in the window is 1.
void resetScaling(QWidget* view);
// Resets, then scales the unit square to the size.
void setScale(QWidget* view, const QSizeF& scale);
// The scale's width times 100.
double scalePercent(const QWidget* view);
// The scale (percent / 100 in both directions); the view is repainted.
void setScalePercent(QWidget* view, double percent);
// Moves the origin of the view's drawing coordinates to the centre of the
// rectangle (in those coordinates); of its bounds; of its frame taken into
// the view.
void centerOriginInRect(QWidget* view, const QRectF& rect);
void centerOriginInBounds(QWidget* view);
void centerOriginInFrame(QWidget* view);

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
// YES when the view stands in a toolbar (a toolbar item's widget: its
// parent is the toolbar).
bool isSubviewOfToolbar(const QWidget* view);
// The view's own menu (Qt widgets have none; not owned): the menu its
// context click offers.
void setViewMenu(QWidget* view, QMenu* menu);
QMenu* viewMenu(const QWidget* view);
// The contextual form of the view's menu (menu_extensions.h
// contextualMenuWithView), null without a menu or when nothing is left. A
// view with a slot or invokable method willPopUpContextMenu(QMenu*) is
// handed the menu before it is returned.
std::unique_ptr<QMenu> contextualMenu(QWidget* view);
// Whether the appearance things are drawn in now is dark.
bool isDarkCurrentDrawingAppearance();
// The viewport of the nearest scroll area around the view; null for none.
QWidget* clipView(const QWidget* view);
// The first descendant, depth-first with each view checked before its
// children, whose "action" property (declared or dynamic: the name of the
// action it sends, as a menu item's) is the action; null for none.
QWidget* subcontrolWithAction(const QWidget* view, const QByteArray& action);
// Takes the view out of its parent and the parent's layouts (Qt removes a
// widget from every layout of its old parent) and hands it to the caller,
// who deletes it or adds it elsewhere; null (and nothing done) for a view
// without parent.
std::unique_ptr<QWidget> safelyRemoveFromSuperview(QWidget* view);
// Asked of the view's clip view when that responds (a "canAnimateScrolls"
// property, services::safeRespondsToSelector, which logs a miss); NO and
// nothing otherwise.
bool canAnimateScrolls(const QWidget* view);
void setCanAnimateScrolls(QWidget* view, bool animates);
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
// Moves the view's frame by the deltas / grows its size by them (the top
// left stays); nothing when both are 0. Windows move in screen coordinates
// with moveOrigin and resizeDelta of windows.h.
void moveOriginDeltaX(QWidget* view, int dx, int dy);
void resizeDeltaX(QWidget* view, int dx, int dy);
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
// An image of the view's one-page PDF (printing.h, dataWithPDF): the whole
// view, drawn as vectors; null when the view gives no PDF. The thumbnail
// form fits it into the size.
ImageRef fullSnapshot(QWidget* view);
ImageRef fullSnapshotForThumbSize(QWidget* view, const QSizeF& size);

// --- Animations ----------------------------------------------------------------------
// Runs the animations as one group of the duration (seconds): what they
// change through animateProperty runs as animations of that length, side
// by side. The completion runs once every animation of the group has ended,
// always later from the event loop (also for a group that animates
// nothing). Groups nest; main thread only.
void animateWithDuration(double duration, const std::function<void()>& animations);
void animateWithDuration(double duration, const std::function<void()>& animations,
                         std::function<void()> completion);
// Inside a group: animates the property to the value; outside: sets it.
void animateProperty(QObject* target, const QByteArray& property, const QVariant& value);

// --- Placeholder text ----------------------------------------------------------------
// The system font at 18 points; the placeholder colour comes from the palette.
QFont alternateStringFont();
// Draws the text centred in the view (word-wrapped, vertically centred, y
// shifted by yOffset); nothing for an empty text or one wider than the view.
// YES when it drew.
bool drawAlternateString(QPainter& painter, const QWidget* view, const QString& text, double yOffset = 0);

}  // namespace orvix::ui
