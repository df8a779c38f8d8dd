/*
 * Adds scaling, focus, tree search, layout shifts, snapshots and animation groups to plain widgets
 * without subclassing them. What must be remembered per view, the bounds transform and the menu,
 * sits in dynamic properties of the widget. The functions that change scale or origin read the
 * transform, alter it and write it back through one setter, which also schedules a repaint.
 * Animation groups form a stack: animateWithDuration opens one and runs its callback,
 * animateProperty adds to the innermost open group, and the group starts once the callback has
 * returned.
 */
#include "ui/tables/view_extensions.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QPushButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsView>
#include <QPainter>
#include <QLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QWidget>
#include <cmath>
#include <vector>

#include "services/object_extensions.h"
#include "ui/imaging/colors.h"
#include "ui/imaging/image_rep.h"
#include "ui/menus/menu_extensions.h"
#include "ui/printing/printing.h"
#include "ui/tables/table_geometry.h"

namespace orvix::ui {

// Does not clamp: maxMagnification is compared only in canZoomIn, so a caller that wants the limit
// asks there first.
bool Magnification::zoomIn() {
  if (!allowsMagnification) return false;
  magnification *= ZoomFactor;
  return true;
}

// Divides by the same factor as zoomIn, so one step out undoes one step in, up to rounding.
bool Magnification::zoomOut() {
  if (!allowsMagnification) return false;
  magnification /= ZoomFactor;
  return true;
}

bool Magnification::zoomToActualSize() {
  magnification = 1.0;
  return true;
}

// Replaces the whole view transform instead of multiplying into it, so repeated calls do not add
// up; a rotation set on the view is lost.
void Magnification::applyTo(QGraphicsView* view) const {
  if (view) view->setTransform(QTransform::fromScale(magnification, magnification));
}

// --- Scaling and the origin ----------------------------------------------------------------

namespace {

constexpr char kBoundsTransformProperty[] = "orvixBoundsTransform";

// Stores the transform on the widget itself, so it lives exactly as long as the view. Going around
// this setter would leave the old drawing on screen, since update() is called here.
void setBoundsTransform(QWidget* view, const QTransform& transform) {
  view->setProperty(kBoundsTransformProperty, QVariant::fromValue(transform));
  view->update();
}

}  // namespace

QTransform boundsTransform(const QWidget* view) {
  if (!view) return QTransform();
  const QVariant stored = view->property(kBoundsTransformProperty);
  // A view that was never scaled has no such property; the invalid variant cannot convert and
  // yields the identity.
  return stored.canConvert<QTransform>() ? stored.value<QTransform>() : QTransform();
}

// Maps the widget rectangle back through the inverse transform: a 100×50 view scaled by 2 has
// bounds of 50×25. A transform without inverse gives an empty rectangle.
QRectF bounds(const QWidget* view) {
  if (!view) return QRectF();
  bool invertible = false;
  const QTransform inverse = boundsTransform(view).inverted(&invertible);
  return invertible ? inverse.mapRect(QRectF(view->rect())) : QRectF();
}

// A parent's bounds do not reach its children in Qt (children sit in its
// widget coordinates), so the view's own transform is its whole scale.
QSizeF scale(const QWidget* view) {
  // The rows (m11, m12) and (m21, m22) are the images of the unit x and y vectors. Their lengths
  // are the scales, so a rotated view still reports its true scale, and a mirrored one reports a
  // positive value.
  const QTransform t = boundsTransform(view);
  return QSizeF(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
}

void resetScaling(QWidget* view) {
  if (!view) return;
  const QSizeF current = scale(view);
  // Written as a negated comparison so that NaN lands here too, not only 0.
  if (!(current.width() > 0) || !(current.height() > 0)) {
    // A degenerate scale cannot be undone by scaling: start again from the
    // origin the view had.
    QTransform t = boundsTransform(view);
    setBoundsTransform(view, QTransform::fromTranslate(t.dx(), t.dy()));
    return;
  }
  QTransform t = boundsTransform(view);
  // QTransform::scale acts on the drawing side, so the translation stays as it is. Scales of 2 and
  // 4 are multiplied by 0.5 and 0.25 and become 1; a rotation survives.
  t.scale(1 / current.width(), 1 / current.height());
  setBoundsTransform(view, t);
}

// A zero or non-finite size is ignored and the old scale stays, since it would leave a transform
// that cannot be inverted.
void setScale(QWidget* view, const QSizeF& size) {
  if (!view || !std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() == 0 ||
      size.height() == 0) {
    return;
  }
  // Without the reset the new size would multiply the old scale: 2 set twice would give 4.
  resetScaling(view);
  QTransform t = boundsTransform(view);
  t.scale(size.width(), size.height());
  setBoundsTransform(view, t);
}

double scalePercent(const QWidget* view) { return scale(view).width() * 100; }

void setScalePercent(QWidget* view, double percent) {
  // 150 percent becomes a scale of 1.5 in both directions.
  setScale(view, QSizeF(percent / 100, percent / 100));
  if (view) view->update();
}

void centerOriginInRect(QWidget* view, const QRectF& rect) {
  if (!view) return;
  QTransform t = boundsTransform(view);
  // Translates in drawing coordinates, before the existing scale. With the rectangle (0, 0, 100,
  // 50) the new origin lies where (50, 25) was.
  t.translate(rect.center().x(), rect.center().y());
  setBoundsTransform(view, t);
}

// Calling it again changes nothing: bounds of 100×50 then start at (-50, -25), and their centre is
// already the origin.
void centerOriginInBounds(QWidget* view) {
  if (view) centerOriginInRect(view, bounds(view));
}

void centerOriginInFrame(QWidget* view) {
  if (!view) return;
  bool invertible = false;
  const QTransform inverse = boundsTransform(view).inverted(&invertible);
  // Without an inverse the frame cannot be taken into drawing coordinates, so the origin stays.
  if (!invertible) return;
  // The frame lies in the parent's widget coordinates; the view's widget
  // coordinates start at its position.
  const QRectF frame = QRectF(view->geometry()).translated(-QPointF(view->pos()));
  centerOriginInRect(view, inverse.mapRect(frame));
}

// A window remembers its focus widget while it is inactive; hasFocus() also demands that the view
// holds the keyboard focus now.
bool isFirstResponder(const QWidget* view) {
  return view && view->window() && view->window()->focusWidget() == view && view->hasFocus();
}

// The result tells that focus was requested, not that it has arrived: in an inactive window Qt
// hands it over on activation.
bool makeFirstResponder(QWidget* view) {
  if (!view || !view->window()) return false;
  view->setFocus(Qt::OtherFocusReason);
  return true;
}

bool makeFirstResponderIfNeeded(QWidget* view) {
  if (!view || !view->window() || isFirstResponder(view) || view->focusPolicy() == Qt::NoFocus) return false;
  return makeFirstResponder(view);
}

namespace {

// children() also holds layouts, filters and other plain objects; the cast skips these. Adding a
// child before descending gives the pre-order that subviewOfKind and subcontrolWithAction rely on.
void addSubviewsToList(const QWidget* view, QList<QWidget*>& out) {
  for (QObject* o : view->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) continue;
    out << w;
    addSubviewsToList(w, out);
  }
}

QString frameText(const QWidget* w) {
  const QRect g = w->geometry();
  return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

void dumpTree(const QWidget* view, QString& out, const QString& indent, int level, int maxLevel) {
  // The three-argument arg() fills all places in one pass, so a percent sign in an inserted text
  // is not taken for a place marker.
  out += QStringLiteral("%1%2: %3\n").arg(indent, QString::fromLatin1(view->metaObject()->className()), frameText(view));
  // Checked after the view's own line is written: a maxLevel of 0 prints the view alone, 1 adds
  // its direct children.
  if (level >= maxLevel) return;
  for (QObject* o : view->children())
    if (auto* w = qobject_cast<QWidget*>(o)) dumpTree(w, out, indent + u'\t', level + 1, maxLevel);
}

// Keeps a button in the middle of its view. Being a child of the button, the filter goes when the
// button is deleted, and Qt then drops it from the view.
class CenteringFilter : public QObject {
 public:
  CenteringFilter(QWidget* view, QPushButton* button) : QObject(button), view_(view), button_(button) {
    view->installEventFilter(this);
  }
  void center() {
    // A button larger than the view gets a negative position and overhangs evenly: 220 in 200
    // starts at -10.
    button_->move((view_->width() - button_->width()) / 2, (view_->height() - button_->height()) / 2);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The view already has its new size when the resize event is delivered, so center() may read
    // it here.
    if (watched == view_ && event->type() == QEvent::Resize) center();
    // Never consumes the event; the view must still handle its own resize.
    return false;
  }

 private:
  QWidget* view_;
  QPushButton* button_;
};

}  // namespace

QList<QWidget*> allSubviews(const QWidget* view) {
  QList<QWidget*> out;
  if (view) addSubviewsToList(view, out);
  return out;
}

// The walk starts at the view itself, so a view counts as its own subview. A null view or a null
// ancestor gives false.
bool isSubviewOf(const QWidget* view, const QWidget* ancestor) {
  for (const QWidget* w = view; w; w = w->parentWidget())
    if (w == ancestor) return true;
  return false;
}

bool isSubviewOfToolbar(const QWidget* view) {
  return view && qobject_cast<const QToolBar*>(view->parentWidget()) != nullptr;
}

namespace {
constexpr char ViewMenuProperty[] = "orvixViewMenu";
}  // namespace

void setViewMenu(QWidget* view, QMenu* menu) {
  // Held through a QPointer, so a menu deleted elsewhere reads back as null from viewMenu instead
  // of dangling.
  if (view) view->setProperty(ViewMenuProperty, QVariant::fromValue(QPointer<QMenu>(menu)));
}

QMenu* viewMenu(const QWidget* view) {
  return view ? view->property(ViewMenuProperty).value<QPointer<QMenu>>().data() : nullptr;
}

std::unique_ptr<QMenu> contextualMenu(QWidget* view) {
  QMenu* menu = viewMenu(view);
  if (!menu) return nullptr;
  std::unique_ptr<QMenu> contextual = contextualMenuWithView(menu, view);
  // Looking the method up first keeps invokeMethod from warning on views without it. The direct
  // connection makes the call finish before the menu is returned, so the view can still change its
  // entries.
  if (contextual && view->metaObject()->indexOfMethod("willPopUpContextMenu(QMenu*)") >= 0)
    QMetaObject::invokeMethod(view, "willPopUpContextMenu", Qt::DirectConnection, Q_ARG(QMenu*, contextual.get()));
  return contextual;
}

bool isDarkCurrentDrawingAppearance() { return colorsUseDarkInterfaceStyle(); }

QWidget* clipView(const QWidget* view) {
  for (QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
    // Comparing with viewport() tells the clip view from the area's other children, such as scroll
    // bars. The search starts at the parent, so a scroll area passed in finds the viewport around
    // it, not its own.
    if (area && area->viewport() == w) return w;
  }
  return nullptr;
}

QWidget* subcontrolWithAction(const QWidget* view, const QByteArray& action) {
  // Refused early, since a view whose property is set but empty would otherwise match.
  if (action.isEmpty()) return nullptr;
  for (QWidget* w : allSubviews(view)) {
    const QVariant value = w->property("action");
    if (value.isValid() && value.toByteArray() == action) return w;
  }
  return nullptr;
}

std::unique_ptr<QWidget> safelyRemoveFromSuperview(QWidget* view) {
  if (!view || !view->parentWidget()) return nullptr;
  // Reparenting sends the old parent the child-removed event on which its
  // layouts, nested ones too, drop the widget.
  view->setParent(nullptr);
  // Taken into the pointer only after the reparenting, so the old parent no longer owns the widget
  // and cannot delete it a second time.
  return std::unique_ptr<QWidget>(view);
}

bool canAnimateScrolls(const QWidget* view) {
  const QWidget* clip = clipView(view);
  if (!clip || !services::safeRespondsToSelector(clip, "canAnimateScrolls")) return false;
  return clip->property("canAnimateScrolls").toBool();
}

void setCanAnimateScrolls(QWidget* view, bool animates) {
  QWidget* clip = clipView(view);
  if (!clip || !services::safeRespondsToSelector(clip, "canAnimateScrolls")) return;
  clip->setProperty("canAnimateScrolls", animates);
}

void setHiddenOfViews(bool hidden, const QList<QWidget*>& views) {
  for (QWidget* w : views)
    if (w) w->setHidden(hidden);
}

QString dumpSuperviews(const QWidget* view) {
  QString out = QStringLiteral("\n");
  QString indent;
  for (const QWidget* w = view; w; w = w->parentWidget()) {
    out += QStringLiteral("%1%2: %3\n").arg(indent, QString::fromLatin1(w->metaObject()->className()), frameText(w));
    indent += u'\t';
  }
  return out;
}

QString dumpSubviews(const QWidget* view, int maxLevel) {
  QString out;
  if (view) dumpTree(view, out, QString(), 0, maxLevel);
  return out;
}

QRectF centerRect(const QSizeF& size, const QPointF& point) {
  // A size of 40×20 on the point (100, 50) gives the rectangle at (80, 40).
  return QRectF(point.x() - size.width() / 2, point.y() - size.height() / 2, size.width(), size.height());
}

bool intersectsDrawingRect(const QWidget* view, QRectF* rect) {
  if (!rect || !view) return false;
  *rect = rect->intersected(QRectF(innerFrame(view)));
  // Rectangles that merely touch leave no area and count as no intersection; the caller's
  // rectangle is overwritten in either case.
  return rect->width() > 0 && rect->height() > 0;
}

void setDrawsBackground(QWidget* view, bool draws, const QColor& color) {
  if (!view) return;
  auto paint = [&](QWidget* w) {
    QPalette p = w->palette();
    // Both roles are set because widgets differ in which one fills their background: Window by
    // default, Base in item views and text fields.
    p.setColor(QPalette::Base, draws ? color : QColor(Qt::transparent));
    p.setColor(QPalette::Window, draws ? color : QColor(Qt::transparent));
    w->setPalette(p);
    w->setAutoFillBackground(draws);
  };
  // The viewport covers the inside of a scroll area with its own background, so changing the area
  // alone would not show there.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(view)) paint(area->viewport());
  paint(view);
}

QPushButton* addCenteredActionButton(QWidget* view, const QString& title) {
  if (!view) return nullptr;
  auto* button = new QPushButton(title, view);
  button->setFont(QApplication::font());
  // The size must be settled before center() computes the position from it.
  button->adjustSize();
  auto* filter = new CenteringFilter(view, button);
  filter->center();
  // A child added to a view that is already visible stays hidden until it is shown.
  button->show();
  return button;
}

QRect innerFrame(const QWidget* view) { return view ? QRect(QPoint(0, 0), view->size()) : QRect(); }

namespace {

std::vector<QWidget*> siblingsOf(QWidget* view) {
  std::vector<QWidget*> out;
  if (!view || !view->parentWidget()) return out;
  for (QObject* o : view->parentWidget()->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Child windows are left out: their geometry is in screen coordinates and cannot be compared
    // with the view's frame.
    if (w && w != view && !w->isWindow()) out.push_back(w);
  }
  return out;
}

}  // namespace

void moveViewsOriginDeltaY(QWidget* view, int dy) {
  if (dy == 0 || !view) return;
  const std::vector<QWidget*> siblings = siblingsOf(view);
  std::vector<SiblingFrame> frames;
  frames.reserve(siblings.size());
  // All frames are recorded before anything moves, in the same order as the siblings, because
  // siblingsToShift answers with indices into this list.
  for (QWidget* w : siblings) frames.push_back({QRectF(w->geometry()), w->property("helpButton").toBool()});
  for (int i : siblingsToShift(QRectF(view->geometry()), frames)) siblings[size_t(i)]->move(siblings[size_t(i)]->pos() + QPoint(0, dy));
}

void moveOriginDeltaX(QWidget* view, int dx, int dy) {
  if (!view || (dx == 0 && dy == 0)) return;
  view->move(view->pos() + QPoint(dx, dy));
}

void resizeDeltaX(QWidget* view, int dx, int dy) {
  if (!view || (dx == 0 && dy == 0)) return;
  view->resize(view->width() + dx, view->height() + dy);
}

void removeFromSuperviewAndMoveViewsOriginDeltaY(QWidget* view, int dy) {
  if (!view) return;
  // Must come before setParent(nullptr): the siblings are found through the parent.
  moveViewsOriginDeltaY(view, dy);
  view->hide();
  view->setParent(nullptr);
  // Deletion waits for the event loop, so a handler of the view itself may call this.
  view->deleteLater();
}

QImage snapshotFromRect(QWidget* view, const QRect& rect, bool draw) {
  if (!view || rect.width() <= 0 || rect.height() <= 0) return QImage();
  if (!draw) {
    // On a high-density screen the grabbed image may hold more pixels than the rectangle; the
    // image rendered below has exactly its size.
    QImage image = view->grab(rect).toImage();
    if (!image.isNull()) return image;
  }
  QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, and parts the view leaves unpainted would show them.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // The region's top left corner lands at the image's origin. With draw the flags are empty, so
  // neither the window background nor child widgets are rendered.
  view->render(&painter, QPoint(), QRegion(rect), draw ? QWidget::RenderFlags() : QWidget::DrawWindowBackground);
  return image;
}

// Renders at the reduced scale instead of shrinking a finished picture. If a 400×300 rectangle is
// to fit 100×75, the painter is scaled by 0.25.
QImage snapshotFromRect(QWidget* view, const QRect& rect, const QSize& thumbSize, bool draw) {
  if (!view || rect.width() <= 0 || rect.height() <= 0) return QImage();
  const QSizeF size = snapshotSizeForThumb(QSizeF(rect.size()), QSizeF(thumbSize));
  const QSize pixels(int(size.width()), int(size.height()));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.scale(size.width() / rect.width(), size.height() / rect.height());
  view->render(&painter, QPoint(), QRegion(rect), draw ? QWidget::RenderFlags() : QWidget::DrawWindowBackground);
  return image;
}

QImage boundsSnapshot(QWidget* view) { return view ? snapshotFromRect(view, innerFrame(view)) : QImage(); }

QImage visibleSnapshot(QWidget* view) {
  // A hidden view has an empty visible region, which gives a null image.
  return view ? snapshotFromRect(view, view->visibleRegion().boundingRect()) : QImage();
}

ImageRef fullSnapshot(QWidget* view) {
  const QByteArray pdf = dataWithPDF(view);
  if (pdf.isEmpty()) return nullptr;
  return Image::withRepresentation(PDFDocumentRep::fromData(pdf));
}

ImageRef fullSnapshotForThumbSize(QWidget* view, const QSizeF& size) {
  ImageRef image = fullSnapshot(view);
  return image ? image->thumbForSize(size) : nullptr;
}

// --- Animations -------------------------------------------------------------------------------

namespace {

// The open groups, innermost last (main thread only).
std::vector<QParallelAnimationGroup*>& openGroups() {
  // A stack, so that a nested animateWithDuration collects its own animations and the outer group
  // is current again afterwards.
  static std::vector<QParallelAnimationGroup*> groups;
  return groups;
}

}  // namespace

void animateWithDuration(double duration, const std::function<void()>& animations) {
  animateWithDuration(duration, animations, {});
}

void animateWithDuration(double duration, const std::function<void()>& animations,
                         std::function<void()> completion) {
  auto* group = new QParallelAnimationGroup(QCoreApplication::instance());
  // Kept on the group because animateProperty creates the animations later and reads it there.
  // 0.25 seconds become 250 ms; a negative duration becomes 0.
  group->setProperty("orvixAnimationDuration", std::max(0, int(std::lround(duration * 1000))));
  openGroups().push_back(group);
  if (animations) animations();
  // Popped before the start, so a property set after the callback no longer joins this group.
  openGroups().pop_back();
  // The completion always comes later, from the event loop, as it would
  // after real animations.
  auto finish = [completion = std::move(completion)] {
    if (completion) QMetaObject::invokeMethod(QCoreApplication::instance(), completion, Qt::QueuedConnection);
  };
  // With nothing to animate the group is never started, so it has to be deleted and the completion
  // queued by hand.
  if (group->animationCount() == 0) {
    delete group;
    finish();
    return;
  }
  // Connected before the start, since a group of zero duration can finish inside start().
  QObject::connect(group, &QAbstractAnimation::finished, group, finish);
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

// No start value is given, so the animation begins from the value the property has when the group
// starts.
void animateProperty(QObject* target, const QByteArray& property, const QVariant& value) {
  if (!target || property.isEmpty()) return;
  if (openGroups().empty()) {
    target->setProperty(property.constData(), value);
    return;
  }
  QParallelAnimationGroup* group = openGroups().back();
  auto* animation = new QPropertyAnimation(target, property, group);
  animation->setDuration(group->property("orvixAnimationDuration").toInt());
  animation->setEndValue(value);
  group->addAnimation(animation);
}

QFont alternateStringFont() {
  QFont font = QApplication::font();
  font.setPointSizeF(18);
  return font;
}

bool drawAlternateString(QPainter& painter, const QWidget* view, const QString& text, double yOffset) {
  if (!view || text.isEmpty()) return false;
  const QFont font = alternateStringFont();
  const QFontMetricsF metrics(font);
  const double width = view->width();
  // Measures the text as a single line, so one that would need wrapping to fit is not drawn at
  // all.
  if (std::ceil(metrics.horizontalAdvance(text)) > width) return false;
  // The huge height keeps the measurement from being limited vertically; only the height of the
  // result is used.
  const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text);
  const double height = std::ceil(bounds.height());
  // Text 27 high in a view 100 high starts at 36, plus yOffset; rounding down keeps the centring
  // on whole pixels.
  const QRectF rect(0, yOffset + std::floor((view->height() - height) / 2), width, height);
  painter.save();
  painter.setFont(font);
  painter.setPen(view->palette().color(QPalette::PlaceholderText));
  painter.drawText(rect, Qt::AlignHCenter | Qt::TextWordWrap, text);
  painter.restore();
  return true;
}

}  // namespace orvix::ui
