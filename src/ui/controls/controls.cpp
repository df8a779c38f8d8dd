/*
 * Gives Qt's controls common helpers for text, bit masks, the Return key and focus, and implements
 * a button that reveals its shortcut. The text and mask helpers choose by qobject_cast and leave
 * objects of other types alone. The button is driven by events: one application-wide filter turns
 * key events into lastModifierFlags and posts a notification when they change, each button then
 * asks for a repaint, and paintEvent lets displayedTitle decide what to draw. The filter is
 * installed along with the first button.
 */
#include "ui/controls/controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextEdit>
#include <QPlainTextEdit>
#include <QAbstractItemView>

#include "platform/notification_center.h"
#include "services/number_formatting.h"
#include "ui/controls/events.h"

namespace orvix::ui {

// A null control fails every cast, so the call does nothing. The text edits take the value as
// plain text, so markup in it is shown literally.
void setStringValue(QWidget* control, const QString& value) {
  const QString text = value.isNull() ? QStringLiteral("") : value;
  if (auto* edit = qobject_cast<QLineEdit*>(control))
    edit->setText(text);
  else if (auto* label = qobject_cast<QLabel*>(control))
    label->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(control))
    button->setText(text);
  else if (auto* text_edit = qobject_cast<QTextEdit*>(control))
    text_edit->setPlainText(text);
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
    plain->setPlainText(text);
}

// Mirrors the casts of setStringValue, so a new control type has to be added to both. A null or
// unsupported control gives a null string.
QString stringValue(const QWidget* control) {
  if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
  if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (auto* text_edit = qobject_cast<const QTextEdit*>(control)) return text_edit->toPlainText();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(control)) return plain->toPlainText();
  return QString();
}

void setFormattedIntegerValue(QWidget* control, int64_t value) {
  setStringValue(control, services::stringForInteger(value));
}

void setFormattedFloatValue(QWidget* control, double value) {
  // The value passes through single precision, which holds about seven significant digits:
  // 16777217 is formatted as 16777216.
  setStringValue(control, services::stringForFloat(float(value)));
}

void setInfoEnabled(QLabel* label, bool enabled) {
  if (!label) return;
  label->setEnabled(enabled);
  QPalette palette = label->palette();
  const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
  // setColor without a group sets the colour for all the label's groups. It is a copy of the
  // application's current colour, so a later palette change shows only after another call.
  palette.setColor(QPalette::WindowText, QApplication::palette().color(group, QPalette::ButtonText));
  label->setPalette(palette);
}

void setBoolValue(QAbstractButton* button, bool value) {
  if (!button) return;
  // Qt ignores setChecked on a button that is not checkable. The button stays checkable
  // afterwards, so clicks toggle it from then on.
  if (!button->isCheckable()) button->setCheckable(true);
  button->setChecked(value);
}

uint64_t maskForButtons(const ControlList& objects) {
  uint64_t mask = 0;
  // Stops at 64 because shifting a 64-bit value by 64 or more is undefined. The one is widened
  // first, since a plain int could not reach the upper bits.
  for (size_t i = 0; i < objects.size() && i < 64; ++i)
    if (auto* b = qobject_cast<QAbstractButton*>(objects[i]); b && b->isChecked()) mask |= uint64_t(1) << i;
  return mask;
}

// isEnabled() is also false inside a disabled parent, so the mask holds the effective state rather
// than the button's own setting.
uint64_t enabledMaskForButtons(const ControlList& objects) {
  uint64_t mask = 0;
  for (size_t i = 0; i < objects.size() && i < 64; ++i)
    if (auto* b = qobject_cast<QAbstractButton*>(objects[i]); b && b->isEnabled()) mask |= uint64_t(1) << i;
  return mask;
}

// Buttons from position 64 on keep their state. In an exclusive group Qt refuses to uncheck the
// checked button, so a mask with no bit for the group leaves it checked.
void setMask(uint64_t mask, const ControlList& objects) {
  for (size_t i = 0; i < objects.size() && i < 64; ++i)
    if (auto* b = qobject_cast<QAbstractButton*>(objects[i])) setBoolValue(b, (mask >> i) & 1);
}

void setEnabledMask(uint64_t mask, const ControlList& objects) {
  for (size_t i = 0; i < objects.size() && i < 64; ++i)
    if (auto* b = qobject_cast<QAbstractButton*>(objects[i])) b->setEnabled((mask >> i) & 1);
}

// No mask is involved, so lists longer than 64 are handled to the end.
void setEnabled(bool enabled, const ControlList& objects) {
  for (QObject* o : objects)
    if (auto* w = qobject_cast<QWidget*>(o)) w->setEnabled(enabled);
}

// Each refusal returns before the click, so on false nothing has happened and the caller can pass
// the key on to the text. A null textView or tokenField just skips its check.
bool handleReturnEvent(QAbstractButton* button, const QKeyEvent& event, QWidget* textView, QLineEdit* tokenField) {
  const char16_t key = pressedKey(event);
  if (key != 0x0D && key != 0x03) return false;
  if (selectionOrMenuModifiersPressed(modifierFlagsFromQt(event.modifiers()))) return false;
  if (!button || !button->isEnabled()) return false;
  if (textView && textView->isVisible() && textView->hasFocus()) return false;
  if (tokenField && tokenField->isVisible() && tokenField->hasFocus()) {
    const QCompleter* completer = tokenField->completer();
    // An open completion list needs Return to accept its entry; focus in the field alone does not
    // block the button.
    if (completer && completer->popup() && completer->popup()->isVisible()) return false;
  }
  button->click();
  return true;
}

QWidget* firstResponderControl(QWidget* window, SelectionRange* range) {
  // Reset before the early returns, so a caller reusing the variable gets "not found" rather than
  // an old range.
  if (range) *range = SelectionRange{};
  if (!window) return nullptr;
  // focusWidget() remembers the child that last took the focus, so this also works while the
  // window is inactive.
  QWidget* focus = window->focusWidget();
  if (!focus || focus == window) return nullptr;
  if (auto* edit = qobject_cast<QLineEdit*>(focus); edit && range) {
    // Without a selection selectionStart() is -1, so the caret is reported as a range of length 0.
    if (edit->hasSelectedText())
      *range = SelectionRange{edit->selectionStart(), edit->selectionLength()};
    else
      *range = SelectionRange{edit->cursorPosition(), 0};
  }
  return focus;
}

void restoreFirstResponderControl(QWidget* control, SelectionRange range) {
  if (!control) return;
  // Focus comes before the selection, because a line edit may change its selection on gaining
  // focus, as it does when reached by Tab.
  control->setFocus(Qt::OtherFocusReason);
  if (range.location == NotFoundLocation) return;
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    if (range.length > 0)
      edit->setSelection(int(range.location), int(range.length));
    else
      edit->setCursorPosition(int(range.location));
  }
}

// ---- KeyEquivalentButton ----

namespace {

const QString ModifierFlagsChangedNotification = QStringLiteral("ModifierFlagsChangedNotification");
// Written only by ModifierMonitor and read by every button when painting; it keeps its value until
// the next key event.
uint64_t lastModifierFlags = 0;

// One application-wide filter: every key press or release carries the
// modifiers held at that moment.
class ModifierMonitor : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      Qt::KeyboardModifiers m = key->modifiers();
      // A modifier key's own press is not yet in its modifiers, nor is its
      // release out of them: count it as X reports it after the event.
      const bool press = event->type() == QEvent::KeyPress;
      auto adjust = [&](Qt::KeyboardModifier modifier) { m.setFlag(modifier, press); };
      switch (key->key()) {
        case Qt::Key_Control: adjust(Qt::ControlModifier); break;
        case Qt::Key_Shift: adjust(Qt::ShiftModifier); break;
        case Qt::Key_Alt: adjust(Qt::AltModifier); break;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R: adjust(Qt::MetaModifier); break;
        default: break;
      }
      const uint64_t flags = modifierFlagsFromQt(m) & ModifierKeysMask;
      // One key event can pass the filter several times on its way to a widget, and held keys
      // repeat; comparing keeps that to one notification per change.
      if (flags != lastModifierFlags) {
        // Stored before posting, so observers that ask for the current flags get the new ones.
        lastModifierFlags = flags;
        NotificationCenter::defaultCenter().post(ModifierFlagsChangedNotification);
      }
    }
    // The filter only watches: returning true would swallow the key for the whole application.
    return false;
  }
};

// Runs for every button but installs once, as a second filter would only repeat the work. The
// application owns the monitor through the parent link.
void installModifierMonitor() {
  static ModifierMonitor* monitor = nullptr;
  if (monitor || !qApp) return;
  monitor = new ModifierMonitor;
  monitor->setParent(qApp);
  qApp->installEventFilter(monitor);
}

}  // namespace

KeyEquivalentButton::KeyEquivalentButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  installModifierMonitor();
  observer_ = NotificationCenter::defaultCenter().addObserver(ModifierFlagsChangedNotification,
                                                               [this](const Notification&) { modifierFlagsChanged(); });
  // displayedTitle depends on the application being active as well as on the modifiers, so both
  // changes must trigger a repaint.
  stateConnection_ = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                             [this](Qt::ApplicationState) { modifierFlagsChanged(); });
}

// The observer's lambda holds a raw this and must be removed here. The state connection has the
// button as its context object, so Qt drops it by itself.
KeyEquivalentButton::~KeyEquivalentButton() { NotificationCenter::defaultCenter().removeObserver(observer_); }

uint64_t KeyEquivalentButton::currentModifierFlags() { return lastModifierFlags; }

void KeyEquivalentButton::setKeyEquivalent(const QString& key) {
  // QString's == takes null and empty as equal; the null tests make sure that a change from one to
  // the other is stored.
  if (!key.isNull() && !keyEquivalent_.isNull() && key == keyEquivalent_) return;
  keyEquivalent_ = key;
  update();
}

void KeyEquivalentButton::setKeyEquivalentModifierMask(uint64_t mask) {
  if (mask == modifierMask_) return;
  modifierMask_ = mask;
  update();
}

void KeyEquivalentButton::modifierFlagsChanged() {
  if (modifierMask_ != 0 && !keyEquivalent_.isEmpty()) update();
}

QString KeyEquivalentButton::displayedTitle(uint64_t heldModifiers, bool applicationActive) const {
  const uint64_t mask = modifierMask_ & ModifierKeysMask;
  // Equality, not a subset test: with 0x100000 set, holding 0x120000 keeps the title. Without mask
  // != 0, a button with no modifiers would show its key whenever none are held.
  if (mask != 0 && mask == (heldModifiers & ModifierKeysMask) && !keyEquivalent_.isEmpty() && applicationActive)
    return stringForModifierFlags(mask) + keyEquivalent_.toUpper();
  return text();
}

void KeyEquivalentButton::paintEvent(QPaintEvent* event) {
  const QString title =
      displayedTitle(lastModifierFlags, QGuiApplication::applicationState() == Qt::ApplicationActive);
  // With nothing to reveal, Qt's own painting runs, icon included.
  if (title == text()) {
    QPushButton::paintEvent(event);
    return;
  }
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Only the style option is changed, so text() and the size hint derived from it stay as they
  // were.
  option.text = title;
  option.icon = QIcon();  // an image-only button hides its image for the moment
  painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace orvix::ui
