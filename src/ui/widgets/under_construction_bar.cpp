/*
 * Paints tiles on both sides of the title and keeps the strip fitted to its window.
 * addUnderConstructionBar makes the bar a direct child of the window, and underConstructionBar
 * finds it again by searching those children, so there is no separate registry. An event filter on
 * the window tells the bar when to resize, repaint or come to the front. Each paint computes its
 * layout afresh from the present width, title and tile size.
 */
#include "ui/widgets/under_construction_bar.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "ui/imaging/image.h"
#include "ui/imaging/image_loading.h"

namespace orvix::ui {

namespace {

const ImageBundle& widgetImages() {
  static const ImageBundle bundle{QStringLiteral("org.orvix.widgets"), QStringLiteral("Widgets"),
                                  QStringLiteral(":/orvix/widgets")};
  return bundle;
}

bool hasCloseButton(const QWidget* window) {
  const Qt::WindowFlags flags = window->windowFlags();
  if (flags.testFlag(Qt::FramelessWindowHint)) return false;
  const Qt::WindowType type = window->windowType();
  if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop) return false;
  // The close button hint counts only when CustomizeWindowHint is set; without that flag the
  // window has the default title bar buttons.
  return !flags.testFlag(Qt::CustomizeWindowHint) || flags.testFlag(Qt::WindowCloseButtonHint);
}

}  // namespace

UnderConstructionBar::UnderConstructionBar(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("UnderConstructionBar"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  setGeometry(0, 0, window->width(), kHeight);
  window->installEventFilter(this);
}

// Keeps 80 pixels free at each end and 20 between tiles and title. For width 640, title 100 and
// tile 16: (480 - 100) / 2 - 20 = 170, which holds 10 tiles and a remainder of 10.
UnderConstructionBar::Layout UnderConstructionBar::layoutFor(double width, double titleWidth, double tileWidth) {
  Layout l;
  const double available = width - 160;
  l.side = int(std::floor((available - titleWidth) / 2)) - 20;
  // Leaving here keeps tiles and remainder at 0 and avoids dividing by a zero tile width.
  if (l.side < 1 || tileWidth <= 0) return l;
  l.tiles = int(std::floor(l.side / tileWidth));
  if (l.tiles < 1) return l;
  l.remainder = int(std::floor(l.side - l.tiles * tileWidth + 0.5));
  return l;
}

void UnderConstructionBar::paintEvent(QPaintEvent*) {
  QWidget* w = window();
  const double titleWidth = QFontMetricsF(QApplication::font()).horizontalAdvance(w->windowTitle());
  const ImageRef tile = cachedImageNamedInBundle(QString::fromLatin1(kTileImageName), widgetImages());
  if (!tile) return;
  const QSizeF size = tile->size();
  const Layout l = layoutFor(width(), titleWidth, size.width());
  if (l.side < 1 || l.tiles < 1) return;
  const double y = std::floor((height() - size.height()) / 2) - 1;
  const double fraction = w->isActiveWindow() ? 0.8 : 0.4;
  QPainter painter(this);
  // The right run is placed from its end: at width 640 and side 170 it starts at 390 and stops at
  // 560.
  const double starts[2] = {80, width() - l.side - 80.0};
  for (const double start : starts) {
    for (int i = 0; i < l.tiles; ++i)
      tile->drawInRect(painter, QRectF(start + i * size.width(), y, size.width(), size.height()), QRectF(),
                       CompositingOperation::SourceAtop, fraction);
    // Source and target have the same width, so the last tile is cut off rather than squeezed.
    if (l.remainder >= 1)
      tile->drawInRect(painter, QRectF(start + l.tiles * size.width(), y, l.remainder, size.height()),
                       QRectF(0, 0, l.remainder, size.height()), CompositingOperation::SourceAtop, fraction);
  }
}

void UnderConstructionBar::mouseDoubleClickEvent(QMouseEvent* event) {
  QWidget* w = window();
  if (!w->isMinimized()) w->showMinimized();
  event->accept();
}

bool UnderConstructionBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent()) {
    // The bar is in no layout, so it must follow the window's width itself.
    if (event->type() == QEvent::Resize) setGeometry(0, 0, parentWidget()->width(), kHeight);
    else if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::ActivationChange) update();
    else if (event->type() == QEvent::ChildAdded) raise();
  }
  return QWidget::eventFilter(watched, event);
}

bool addUnderConstructionBar(QWidget* window) {
  if (!window || !window->isWindow() || !hasCloseButton(window)) return false;
  if (underConstructionBar(window)) return true;
  auto* bar = new UnderConstructionBar(window);
  QMargins margins = window->contentsMargins();
  margins.setTop(margins.top() + UnderConstructionBar::kHeight);
  window->setContentsMargins(margins);
  bar->raise();
  bar->show();
  return true;
}

UnderConstructionBar* underConstructionBar(const QWidget* window) {
  if (!window) return nullptr;
  return window->findChild<UnderConstructionBar*>(QString(), Qt::FindDirectChildrenOnly);
}

void removeUnderConstructionBar(QWidget* window) {
  UnderConstructionBar* bar = underConstructionBar(window);
  if (!bar) return;
  QMargins margins = window->contentsMargins();
  // The clamp keeps the margin from going negative if other code has lowered it since the bar was
  // added.
  margins.setTop(std::max(0, margins.top() - UnderConstructionBar::kHeight));
  window->setContentsMargins(margins);
  bar->hide();
  bar->setParent(nullptr);
  delete bar;
}

void setUnderConstructionBarNeedsDisplay(QWidget* window, bool needsDisplay) {
  if (UnderConstructionBar* bar = underConstructionBar(window); bar && needsDisplay) bar->update();
}

}  // namespace orvix::ui
