// Small helpers over Qt's controls: numbers in the user's format, a
// null-safe string value, an information-style label, button groups read
// and set as bit masks, Return for a default button, a button that shows
// its shortcut while the shortcut's modifiers are held, and the control
// that has the keyboard focus with its selection, saved and restored.
//
//   uint64_t mask = maskForButtons({sortByName, label, sortByDate, sortBySize});  // on, -, off, on → 9
//   setMask(mask, {sortByName, label, sortByDate, sortBySize});
//
// Masks are unsigned 64-bit: positions 0 to 63 each own one bit. Main
// thread only.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <cstdint>
#include <initializer_list>
#include <vector>

class QAbstractButton;
class QKeyEvent;
class QLineEdit;
class QWidget;

namespace orvix::ui {

inline constexpr int64_t NotFoundLocation = 0x7FFFFFFFFFFFFFFF;

struct SelectionRange {
  int64_t location = NotFoundLocation;
  int64_t length = 0;
};

// A text-bearing control (label, line edit, button, check box) shows the
// number formatted with grouping (floats: at most 2 fraction digits).
void setFormattedIntegerValue(QWidget* control, int64_t value);
void setFormattedFloatValue(QWidget* control, double value);
// The control's text becomes `value`, or the empty string for null.
void setStringValue(QWidget* control, const QString& value);
QString stringValue(const QWidget* control);
// Enables or disables a label, with the text colour of an enabled or a
// disabled control.
void setInfoEnabled(QLabel* label, bool enabled);

// Checked state of a button; other objects are left alone.
void setBoolValue(QAbstractButton* button, bool value);

using ControlList = std::vector<QObject*>;
// Bit n belongs to the n-th object of the list, counted over all objects
// (not only buttons). Bits of checked buttons / of enabled buttons.
uint64_t maskForButtons(const ControlList& objects);
uint64_t enabledMaskForButtons(const ControlList& objects);
// Every button takes the state / the enabled flag of its bit.
void setMask(uint64_t mask, const ControlList& objects);
void setEnabledMask(uint64_t mask, const ControlList& objects);
// Enables or disables every object that is a widget.
void setEnabled(bool enabled, const ControlList& objects);

// Lets a default button answer Return (or Enter) unless the text being
// edited needs it: false for other keys, with exactly Shift, Control or
// Command held, for a disabled button, while a visible `textView` has the
// focus, or while a visible `tokenField` has the focus with its completion
// list open. Otherwise clicks the button and answers true.
bool handleReturnEvent(QAbstractButton* button, const QKeyEvent& event, QWidget* textView = nullptr,
                       QLineEdit* tokenField = nullptr);

// The widget with the keyboard focus inside `window` (null when none or the
// window itself) and, for a line edit, its selection (or caret).
QWidget* firstResponderControl(QWidget* window, SelectionRange* range = nullptr);
// Gives `control` the focus back and, with a found range and a line edit,
// selects that range.
void restoreFirstResponderControl(QWidget* control, SelectionRange range);

// A push button that shows "<modifier symbols><KEY>" in place of its title
// while exactly its shortcut's modifiers are held and the application is
// active. The modifiers are watched by one application-wide event filter,
// which posts "ModifierFlagsChangedNotification" when they change.
class KeyEquivalentButton : public QPushButton {
  Q_OBJECT
 public:
  explicit KeyEquivalentButton(const QString& title = QString(), QWidget* parent = nullptr);
  ~KeyEquivalentButton() override;

  QString keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(const QString& key);
  uint64_t keyEquivalentModifierMask() const { return modifierMask_; }
  void setKeyEquivalentModifierMask(uint64_t mask);
  // The title drawn for the held modifiers (`title()` when not revealing).
  QString displayedTitle(uint64_t heldModifiers, bool applicationActive) const;
  // The last modifier flags the event filter saw.
  static uint64_t currentModifierFlags();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void modifierFlagsChanged();
  QString keyEquivalent_;
  uint64_t modifierMask_ = 0;
  uint64_t observer_ = 0;
  QMetaObject::Connection stateConnection_;
};

}  // namespace orvix::ui
