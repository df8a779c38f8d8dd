/*
 * Draws a button from named images chosen by its state at paint time, so state changes only need a
 * repaint. With a menu set, a left press runs the menu in place of the normal click.
 */
#include "app/findpanel/panel_button.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "app/findpanel/panel_images.h"

namespace orvix::app {

PanelImageButton::PanelImageButton(QWidget* parent) : QAbstractButton(parent) {
  // Clicking leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  resize(16, 16);
}

void PanelImageButton::setImages(const QString& enabled, const QString& disabled, const QString& pressed,
                                 const QString& rollover) {
  enabled_ = enabled;
  disabled_ = disabled;
  pressed_ = pressed;
  rollover_ = rollover;
  update();
}

// Disabled comes first, and pressed beats rollover; a missing pressed image falls through to
// rollover or enabled.
QString PanelImageButton::currentImage() const {
  if (!isEnabled()) return disabled_;
  if ((isDown() || isChecked()) && !pressed_.isEmpty()) return pressed_;
  if (hovering_ && !rollover_.isEmpty()) return rollover_;
  return enabled_;
}

QSize PanelImageButton::sizeHint() const {
  // Measured from the enabled image, so the hint stays the same across states.
  const QPixmap image = panelImage(enabled_);
  return image.isNull() ? QSize(16, 16) : image.size();
}

void PanelImageButton::paintEvent(QPaintEvent*) {
  const QPixmap image = panelImage(currentImage());
  if (image.isNull()) return;
  QPainter p(this);
  p.drawPixmap(QPointF((width() - image.width()) / 2.0, (height() - image.height()) / 2.0), image);
}

void PanelImageButton::mousePressEvent(QMouseEvent* event) {
  if (menu_ && event->button() == Qt::LeftButton && isEnabled()) {
    // exec blocks until the menu closes, so the pressed image stays meanwhile; the base class
    // never sees this press.
    setDown(true);
    menu_->exec(mapToGlobal(QPoint(0, height())));
    setDown(false);
    return;
  }
  QAbstractButton::mousePressEvent(event);
}

void PanelImageButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void PanelImageButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace orvix::app
