#include "ui/tables/view_extensions.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QPushButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsView>
#include <QPainter>
#include <QWidget>
#include <cmath>

#include "ui/tables/table_geometry.h"

namespace orvix::ui {

bool Magnification::zoomIn() {
  if (!allowsMagnification) return false;
  magnification *= ZoomFactor;
  return true;
}

bool Magnification::zoomOut() {
  if (!allowsMagnification) return false;
  magnification /= ZoomFactor;
  return true;
}

bool Magnification::zoomToActualSize() {
  magnification = 1.0;
  return true;
}

void Magnification::applyTo(QGraphicsView* view) const {
  if (view) view->setTransform(QTransform::fromScale(magnification, magnification));
}

bool isFirstResponder(const QWidget* view) {
  return view && view->window() && view->window()->focusWidget() == view && view->hasFocus();
}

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
  out += QStringLiteral("%1%2: %3\n").arg(indent, QString::fromLatin1(view->metaObject()->className()), frameText(view));
  if (level >= maxLevel) return;
  for (QObject* o : view->children())
    if (auto* w = qobject_cast<QWidget*>(o)) dumpTree(w, out, indent + u'\t', level + 1, maxLevel);
}

class CenteringFilter : public QObject {
 public:
  CenteringFilter(QWidget* view, QPushButton* button) : QObject(button), view_(view), button_(button) {
    view->installEventFilter(this);
  }
  void center() {
    button_->move((view_->width() - button_->width()) / 2, (view_->height() - button_->height()) / 2);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ && event->type() == QEvent::Resize) center();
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

bool isSubviewOf(const QWidget* view, const QWidget* ancestor) {
  for (const QWidget* w = view; w; w = w->parentWidget())
    if (w == ancestor) return true;
  return false;
}

QWidget* clipView(const QWidget* view) {
  for (QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
    if (area && area->viewport() == w) return w;
  }
  return nullptr;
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
  return QRectF(point.x() - size.width() / 2, point.y() - size.height() / 2, size.width(), size.height());
}

bool intersectsDrawingRect(const QWidget* view, QRectF* rect) {
  if (!rect || !view) return false;
  *rect = rect->intersected(QRectF(innerFrame(view)));
  return rect->width() > 0 && rect->height() > 0;
}

void setDrawsBackground(QWidget* view, bool draws, const QColor& color) {
  if (!view) return;
  auto paint = [&](QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, draws ? color : QColor(Qt::transparent));
    p.setColor(QPalette::Window, draws ? color : QColor(Qt::transparent));
    w->setPalette(p);
    w->setAutoFillBackground(draws);
  };
  if (auto* area = qobject_cast<QAbstractScrollArea*>(view)) paint(area->viewport());
  paint(view);
}

QPushButton* addCenteredActionButton(QWidget* view, const QString& title) {
  if (!view) return nullptr;
  auto* button = new QPushButton(title, view);
  button->setFont(QApplication::font());
  button->adjustSize();
  auto* filter = new CenteringFilter(view, button);
  filter->center();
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
  for (QWidget* w : siblings) frames.push_back({QRectF(w->geometry()), w->property("helpButton").toBool()});
  for (int i : siblingsToShift(QRectF(view->geometry()), frames)) siblings[size_t(i)]->move(siblings[size_t(i)]->pos() + QPoint(0, dy));
}

void removeFromSuperviewAndMoveViewsOriginDeltaY(QWidget* view, int dy) {
  if (!view) return;
  moveViewsOriginDeltaY(view, dy);
  view->hide();
  view->setParent(nullptr);
  view->deleteLater();
}

QImage snapshotFromRect(QWidget* view, const QRect& rect, bool draw) {
  if (!view || rect.width() <= 0 || rect.height() <= 0) return QImage();
  if (!draw) {
    QImage image = view->grab(rect).toImage();
    if (!image.isNull()) return image;
  }
  QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  view->render(&painter, QPoint(), QRegion(rect), draw ? QWidget::RenderFlags() : QWidget::DrawWindowBackground);
  return image;
}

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
  return view ? snapshotFromRect(view, view->visibleRegion().boundingRect()) : QImage();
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
  if (std::ceil(metrics.horizontalAdvance(text)) > width) return false;
  const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text);
  const double height = std::ceil(bounds.height());
  const QRectF rect(0, yOffset + std::floor((view->height() - height) / 2), width, height);
  painter.save();
  painter.setFont(font);
  painter.setPen(view->palette().color(QPalette::PlaceholderText));
  painter.drawText(rect, Qt::AlignHCenter | Qt::TextWordWrap, text);
  painter.restore();
  return true;
}

}  // namespace orvix::ui
