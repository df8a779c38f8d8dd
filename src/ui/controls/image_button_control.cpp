/*
 * Draws a button from state-dependent images and runs its own mouse tracking in place of
 * QAbstractButton's. The mouse and enter/leave handlers only change flags and ask for a redraw;
 * chooseImage turns those flags into an image, an opacity and a darkening choice, which paintEvent
 * draws. A press either opens the drop-down menu or starts tracking, and only a tracked press can
 * end in clicked.
 */
#include "ui/controls/image_button_control.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "ui/imaging/image_loading.h"

namespace orvix::ui {

ImageButtonControl::ImageButtonControl(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(false);
  setFocusPolicy(Qt::NoFocus);
}

ImageButtonControl::~ImageButtonControl() = default;

void ImageButtonControl::setImagesNamed(const QString& enabled, const QString& disabled, const QString& pressed,
                                        const QString& rollover) {
  if (!enabled.isNull()) setImage(cachedImageNamed(enabled));
  if (!disabled.isNull()) setDisabledImage(cachedImageNamed(disabled));
  if (!pressed.isNull()) setPressedImage(cachedImageNamed(pressed));
  if (!rollover.isNull()) setRolloverImage(cachedImageNamed(rollover));
}

void ImageButtonControl::setImage(ImageRef image) {
  image_ = std::move(image);
  // The size hint follows the normal image, so layouts must be told as well as the painter.
  updateGeometry();
  update();
}

void ImageButtonControl::setDisabledImage(ImageRef image) {
  if (image == disabledImage_) return;
  disabledImage_ = std::move(image);
  if (!isEnabled()) update();
}

void ImageButtonControl::setPressedImage(ImageRef image) { pressedImage_ = std::move(image); }

void ImageButtonControl::setRolloverImage(ImageRef image) {
  if (image == rolloverImage_) return;
  rolloverImage_ = std::move(image);
  // Hover events stand for the tracking area: present exactly while a
  // rollover image is set.
  setAttribute(Qt::WA_Hover, rolloverImage_ != nullptr);
  // A true inside_ promises a non-null rollover image, because chooseImage returns that image
  // unchecked. Clearing it here keeps that so when the image becomes null; the next enter event
  // sets it again.
  inside_ = false;
}

void ImageButtonControl::setEnabled(bool enabled) {
  if (enabled != isEnabled()) QAbstractButton::setEnabled(enabled);
}

void ImageButtonControl::highlight(bool flag) {
  if (flag == highlighted_) return;
  highlighted_ = flag;
  // Paints synchronously, so the pressed look is on screen before the menu opens or the click is
  // handled.
  repaint();
}

ImageButtonControl::Choice ImageButtonControl::chooseImage() const {
  // The order of the tests is the priority: disabled beats highlighted, which beats rollover. A
  // disabled button without its own image gets the normal one at 0.5.
  if (!isEnabled()) return disabledImage_ ? Choice{disabledImage_, 1.0, false} : Choice{image_, 0.5, false};
  if (highlighted_) return pressedImage_ ? Choice{pressedImage_, 1.0, false} : Choice{image_, 1.0, true};
  if (inside_) return Choice{rolloverImage_, 1.0, false};
  return Choice{image_, 1.0, false};
}

QSize ImageButtonControl::sizeHint() const {
  if (!image_) return QSize(16, 16);
  return image_->size().toSize();
}

void ImageButtonControl::paintEvent(QPaintEvent*) {
  const Choice choice = chooseImage();
  if (!choice.image) return;
  QPainter painter(this);
  choice.image->drawFlippedAtPoint(painter, QPointF(0, 0), CompositingOperation::SourceOver, choice.fraction);
  if (choice.darken) {
    // Source-atop darkens only the image's own pixels.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(rect(), QColor::fromRgbF(1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 0.5));
  }
}

void ImageButtonControl::popUpMenu() {
  if (!menu_) return;
  // Blocks in a nested event loop until the menu closes, 4 pixels below the button.
  menu_->exec(mapToGlobal(QPoint(0, height() + 4)));
}

void ImageButtonControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) {
    event->ignore();
    return;
  }
  highlight(true);
  if (menu_) {
    popUpMenu();
    // Reached only once the menu has closed, so the button looks pressed all the while. tracking_
    // stays false on this path, so no click follows.
    highlight(false);
    return;
  }
  tracking_ = true;
  pointerInside_ = true;
}

void ImageButtonControl::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) return;
  const bool inside = rect().contains(event->position().toPoint());
  // Acts only when the pointer crosses the edge, not on each move.
  if (inside != pointerInside_) {
    pointerInside_ = inside;
    highlight(inside);
  }
}

void ImageButtonControl::mouseReleaseEvent(QMouseEvent* event) {
  if (!tracking_ || event->button() != Qt::LeftButton) return;
  tracking_ = false;
  if (!pointerInside_) return;  // already unhighlighted
  // The button may have been disabled while the mouse was held, so this is tested again. The
  // highlight is dropped after the handlers have run.
  if (isEnabled()) emit clicked(false);
  highlight(false);
}

void ImageButtonControl::enterEvent(QEnterEvent* event) {
  if (rolloverImage_) {
    inside_ = true;
    update();
  }
  QAbstractButton::enterEvent(event);
}

void ImageButtonControl::leaveEvent(QEvent* event) {
  if (inside_) {
    inside_ = false;
    update();
  }
  QAbstractButton::leaveEvent(event);
}

bool ImageButtonControl::event(QEvent* event) {
  // The accessible name is the tool tip, as for the platform's image buttons.
  if (event->type() == QEvent::ToolTipChange) setAccessibleName(toolTip());
  return QAbstractButton::event(event);
}

}  // namespace orvix::ui
