/*
 * Translates modifier masks between three forms (hot-key masks, the stored event flags and Qt's
 * modifiers) and answers questions about key and mouse events in terms of the stored flags. Key
 * tests run in two steps: modifierFlagsFromQt turns the event's modifiers into flags, and
 * pressedKey reduces its key to one character, asking functionKey first. The delete and return
 * tests build on both through modifiedWithoutShift. No state is kept here; the tests that take no
 * event read the application's current input from Qt.
 */
#include "ui/controls/events.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

namespace orvix::ui {

// Left and right variants fold into one flag, so a round trip loses the side: RightOptionKey
// 0x4000 becomes 0x80000, which modifierFlags2CarbonModifiers turns into OptionKey 0x800.
uint64_t carbonModifiers2ModifierFlags(uint32_t carbon) {
  uint64_t flags = 0;
  if (carbon & CmdKey) flags |= CommandKeyMask;
  if (carbon & (OptionKey | RightOptionKey)) flags |= AlternateKeyMask;
  if (carbon & (ControlKey | RightControlKey)) flags |= ControlKeyMask;
  if (carbon & (ShiftKey | RightShiftKey)) flags |= ShiftKeyMask;
  return flags;
}

uint32_t modifierFlags2CarbonModifiers(uint64_t flags) {
  uint32_t carbon = 0;
  if (flags & CommandKeyMask) carbon |= CmdKey;
  if (flags & AlternateKeyMask) carbon |= OptionKey;
  if (flags & ControlKeyMask) carbon |= ControlKey;
  if (flags & ShiftKeyMask) carbon |= ShiftKey;
  return carbon;
}

// The order of the tests fixes the order of the symbols, whatever the order in which the caller
// combined the bits.
QString stringForModifierFlags(uint64_t flags) {
  QString s = QString::fromLatin1("");  // empty, never null
  if (flags & CommandKeyMask) s += QChar(0x2318);
  if (flags & AlternateKeyMask) s += QChar(0x2325);
  if (flags & ControlKeyMask) s += QChar(0x2303);
  if (flags & ShiftKeyMask) s += QChar(0x21E7);
  return s;
}

uint64_t modifierFlagsFromQt(Qt::KeyboardModifiers modifiers) {
  uint64_t flags = 0;
  if (modifiers & Qt::ControlModifier) flags |= CommandKeyMask;
  if (modifiers & Qt::AltModifier) flags |= AlternateKeyMask;
  if (modifiers & Qt::MetaModifier) flags |= ControlKeyMask;
  if (modifiers & Qt::ShiftModifier) flags |= ShiftKeyMask;
  // This bit lies outside ModifierKeysMask, so comparisons limited to the four modifiers ignore
  // it. qtModifiersFromFlags does not turn it back.
  if (modifiers & Qt::KeypadModifier) flags |= NumericPadKeyMask;
  return flags;
}

Qt::KeyboardModifiers qtModifiersFromFlags(uint64_t flags) {
  Qt::KeyboardModifiers m;
  if (flags & CommandKeyMask) m |= Qt::ControlModifier;
  if (flags & AlternateKeyMask) m |= Qt::AltModifier;
  if (flags & ControlKeyMask) m |= Qt::MetaModifier;
  if (flags & ShiftKeyMask) m |= Qt::ShiftModifier;
  return m;
}

namespace {

// Zero means "not one of these keys"; pressedKey and modifierFlagsOfEvent both use the result as a
// condition.
char16_t functionKey(int key) {
  switch (key) {
    case Qt::Key_Up: return UpArrowFunctionKey;
    case Qt::Key_Down: return DownArrowFunctionKey;
    case Qt::Key_Left: return LeftArrowFunctionKey;
    case Qt::Key_Right: return RightArrowFunctionKey;
    case Qt::Key_Delete: return DeleteFunctionKey;
    case Qt::Key_Home: return HomeFunctionKey;
    case Qt::Key_End: return EndFunctionKey;
    case Qt::Key_PageUp: return PageUpFunctionKey;
    case Qt::Key_PageDown: return PageDownFunctionKey;
    default: break;
  }
  // Relies on Qt numbering F1 to F35 without gaps: F35 is 34 after F1, giving 0xF704 + 0x22 =
  // 0xF726.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return char16_t(F1FunctionKey + (key - Qt::Key_F1));
  return 0;
}

}  // namespace

uint64_t modifierFlagsOfEvent(const QKeyEvent& event) {
  uint64_t flags = modifierFlagsFromQt(event.modifiers());
  // The bit comes from the key itself, not from a held modifier: a plain Up arrow yields 0x800000.
  if (functionKey(event.key())) flags |= FunctionKeyMask;
  return flags;
}

char16_t pressedKey(const QKeyEvent& event) {
  const int key = event.key();
  if (char16_t f = functionKey(key)) return f;
  switch (key) {
    case Qt::Key_Return: return 0x0D;
    case Qt::Key_Enter: return 0x03;
    case Qt::Key_Backspace: return 0x7F;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab, so both codes give the Tab character and only the
    // modifiers tell them apart.
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    default: break;
  }
  // Printable keys: Qt reports letters by their upper-case code whatever
  // the modifiers; the character ignoring modifiers is the lower-case one.
  if (key > 0 && key < 0x10000) return QChar(char16_t(key)).toLower().unicode();
  const QString text = event.text();
  return text.isEmpty() ? 0 : text.at(0).unicode();
}

bool isKeyPressed(const QEvent& event) {
  // Qt sends ShortcutOverride ahead of a key press and also as a QKeyEvent, so it counts as a key
  // event here.
  return event.type() == QEvent::KeyPress || event.type() == QEvent::KeyRelease ||
         event.type() == QEvent::ShortcutOverride;
}

bool isKeyPressed(const QKeyEvent& event, char16_t key, uint64_t flags) {
  const uint64_t own = modifierFlagsFromQt(event.modifiers());
  // With flags 0 and Shift held, own is 0x20000 and compared is 0x1C0000; both sides mask to 0 and
  // the key can match. A non-zero flags brings Shift into the comparison.
  const uint64_t compared = flags ? ModifierKeysMask : (ControlKeyMask | AlternateKeyMask | CommandKeyMask);
  if ((own & compared) != (flags & compared)) return false;
  const char16_t wanted = QChar(key).toLower().unicode();
  const char16_t pressed = pressedKey(event);
  // A pressed value of 0 means no character, so it must not match a wanted key of 0. Both sides
  // are lowered, so asking for u'S' or u's' is the same.
  if (pressed && QChar(pressed).toLower().unicode() == wanted) return true;
  const QString text = event.text();
  // The typed text gets a second chance, for events whose key code does not give the wanted
  // character.
  return !text.isEmpty() && text.at(0).toLower().unicode() == wanted;
}

namespace {

bool modifiedWithoutShift(const QKeyEvent& event) {
  // Uses the event's full mask rather than the four modifiers, so forward Delete passes on its
  // function-key bit alone, while Backspace has no such bit.
  const uint64_t flags = modifierFlagsOfEvent(event);
  return flags != 0 && !(flags & ShiftKeyMask);
}

}  // namespace

bool deleteKeyPressed(const QKeyEvent& event) {
  const char16_t key = pressedKey(event);
  return (key == DeleteFunctionKey || key == 0x7F) && modifiedWithoutShift(event);
}

bool returnKeyPressed(const QKeyEvent& event) {
  const char16_t key = pressedKey(event);
  return (key == 0x03 || key == 0x0A || key == 0x0D) && modifiedWithoutShift(event);
}

bool selectionOrMenuModifiersPressed(uint64_t flags) {
  // Masking first lets Caps Lock or the keypad bit be present; the equality tests then reject
  // combinations, Option alone and no modifier.
  const uint64_t m = flags & ModifierKeysMask;
  return m == ShiftKeyMask || m == ControlKeyMask || m == CommandKeyMask;
}

bool selectionOrMenuModifiersPressed() {
  // Queries the keyboard itself, not the modifiers of the last event delivered, which may lag
  // behind.
  return selectionOrMenuModifiersPressed(modifierFlagsFromQt(QGuiApplication::queryKeyboardModifiers()));
}

bool isMouseClick(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      return true;
    default:
      return false;
  }
}

bool isMouseDown() { return QGuiApplication::mouseButtons() != Qt::NoButton; }

// An open popup counts even with no button down, since a menu can stay open after the click that
// opened it.
bool isTracking() { return isMouseDown() || QApplication::activePopupWidget() != nullptr; }

}  // namespace orvix::ui
