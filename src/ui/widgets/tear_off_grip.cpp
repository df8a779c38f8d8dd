/*
 * Paints a grip pattern that follows the pointer although the widget takes no mouse events of its
 * own. The constructor installs an event filter on the parent; its move and leave events set one
 * flag through setTearOffVisible, and paintEvent draws only while that flag is set.
 */
#include "ui/widgets/tear_off_grip.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace orvix::ui {
namespace {

// A 4-point-wide tile: two dots, one above the other.
QImage gripTile() {
  QImage tile(4, 8, QImage::Format_ARGB32_Premultiplied);
  tile.fill(Qt::transparent);
  QPainter p(&tile);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(128, 128, 128, 200));
  p.drawRect(1, 1, 1, 1);
  p.drawRect(1, 5, 1, 1);
  return tile;
}

}  // namespace

TearOffGrip::TearOffGrip(QWidget* parent) : QWidget(parent), image_(gripTile()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (parent) {
    // Without tracking, the parent would get move events only while a button is held.
    parent->setMouseTracking(true);
    parent->installEventFilter(this);
  }
}

void TearOffGrip::setTearOffVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  repaint();
}

bool TearOffGrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::MouseMove) {
      const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
      // The position is in the parent's coordinates, as is geometry(), so the two compare without
      // mapping.
      setTearOffVisible(isVisible() && geometry().contains(pos));
    } else if (event->type() == QEvent::Leave) {
      setTearOffVisible(false);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TearOffGrip::paintEvent(QPaintEvent*) {
  if (!visible_ || image_.isNull()) return;
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  for (int x = 0; x < width(); x += 4) painter.drawImage(QPoint(x, 0), image_);
}

}  // namespace orvix::ui
