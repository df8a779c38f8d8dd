/*
 * Paints the current colour as a swatch over an ordinary push button and lets the user change it
 * in a colour dialog. A click opens one dialog, or brings the open one to the front, and the
 * accepted colour goes through setColor, which repaints and emits colorChanged just as it does for
 * a colour set from code.
 */
#include "app/preferences/color_well.h"

#include <QColorDialog>
#include <QPainter>
#include <QStyleOptionButton>

namespace orvix::app {

OrvixPreferencesColorWell::OrvixPreferencesColorWell(QWidget* parent) : QPushButton(parent) {
  setMinimumSize(44, 23);
  connect(this, &QPushButton::clicked, this, &OrvixPreferencesColorWell::openColorChooser);
}

void OrvixPreferencesColorWell::setColor(const QColor& color) {
  // Setting the colour already held emits nothing, so a listener that writes the colour back
  // cannot start a loop.
  if (!color.isValid() || color == color_) return;
  color_ = color;
  update();
  emit colorChanged(color_);
}

void OrvixPreferencesColorWell::openColorChooser() {
  if (chooser_) {
    chooser_->raise();
    chooser_->activateWindow();
    return;
  }
  auto* chooser = new QColorDialog(color_, this);
  chooser->setOption(QColorDialog::ShowAlphaChannel);
  // The dialog deletes itself when closed, which clears the QPointer chooser_, so the next click
  // makes a new one starting at the colour of that moment.
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  connect(chooser, &QColorDialog::colorSelected, this, &OrvixPreferencesColorWell::setColor);
  chooser_ = chooser;
  chooser->open();
}

void OrvixPreferencesColorWell::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  // The swatch inside the button's frame.
  QPainter painter(this);
  const QRect swatch = rect().adjusted(6, 5, -6, -5);
  painter.fillRect(swatch, color_);
  painter.setPen(palette().color(QPalette::Mid));
  // A one-pixel outline drawn with drawRect reaches one pixel past the rectangle on the right and
  // bottom, hence the -1 to stay on the swatch.
  painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}

}  // namespace orvix::app
