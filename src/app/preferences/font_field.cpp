/*
 * Turns a read-only line edit into a button that displays a font. A left click or Space, Return or
 * Enter hands the field to the preferences window, which opens the chooser and later calls setFont
 * on the field. That raises a FontChange event, and changeEvent rewrites the text from the new
 * font and the modes held at that moment, so modes have to be set before the font.
 */
#include "app/preferences/font_field.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/preferences/preferences_panel.h"

namespace orvix::app {

OrvixPreferencesFontField::OrvixPreferencesFontField(QWidget* parent) : QLineEdit(parent) {
  setObjectName(QStringLiteral("OrvixPreferencesFontField"));
  setReadOnly(true);
  setEnabled(true);
  setAlignment(Qt::AlignCenter);
  // Reached with Tab (Space or Return opens the chooser), never typed into.
  setFocusPolicy(Qt::TabFocus);
  setContextMenuPolicy(Qt::NoContextMenu);
  setCursor(Qt::PointingHandCursor);
}

QString OrvixPreferencesFontField::fontDescription(const QFont& font, unsigned modes) {
  QString name = font.family();
  if (modes & FaceFontPanelMode) {
    QString style = font.styleName();
    if (style.isEmpty()) style = QFontDatabase::styleString(font);
    // These style names add nothing to the family: DejaVu Sans in the style Book at 12 points
    // reads "DejaVu Sans 12", while Bold gives "DejaVu Sans Bold 12".
    static const QStringList regular{QStringLiteral("Normal"), QStringLiteral("Regular"), QStringLiteral("Book"),
                                     QStringLiteral("Roman")};
    if (!style.isEmpty() && !regular.contains(style, Qt::CaseInsensitive)) name += u' ' + style;
  }
  double size = font.pointSizeF();
  // A font whose size was set in pixels reports -1 points; QFontInfo gives the point size of the
  // font really used.
  if (size <= 0) size = QFontInfo(font).pointSizeF();
  // The format drops trailing zeros, so 17.0 shows as 17 and 10.5 stays 10.5.
  return name + u' ' + QString::number(size, 'g', 6);
}

void OrvixPreferencesFontField::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange && testAttribute(Qt::WA_SetFont))
    setText(fontDescription(font(), modes_));
  QLineEdit::changeEvent(event);
}

// The text is never selected or dragged: a click only opens the chooser.
void OrvixPreferencesFontField::mousePressEvent(QMouseEvent* event) { event->accept(); }
void OrvixPreferencesFontField::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void OrvixPreferencesFontField::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void OrvixPreferencesFontField::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Letting go outside the field cancels the click, as on a button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) openFontChooser();
}

void OrvixPreferencesFontField::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      openFontChooser();
      return;
    default:
      QLineEdit::keyPressEvent(event);
  }
}

void OrvixPreferencesFontField::openFontChooser() {
  if (!isEnabled()) return;
  // In a window of another class the cast gives null and the click does nothing.
  if (auto* panel = qobject_cast<OrvixPreferencesPanel*>(window())) panel->selectFontOfField(this);
}

}  // namespace orvix::app
