/*
 * Tests the control helpers, the shortcut button and the image button on real widgets. Focus tests
 * show and activate a window and run processEvents before reading the focus, as focus changes
 * arrive through events. Keys and mouse moves are synthetic, but they are still delivered through
 * the application and so reach its event filters. Values are mostly set to something else first,
 * so that a call that does nothing cannot pass.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/controls/controls.h"
#include "ui/controls/image_button_control.h"

namespace orvix::ui {
namespace {

TEST(ButtonMasksTest, PositionsCountOverEveryObjectAndUseSixtyFourBits) {
  QCheckBox on1, off, on2;
  QLabel label;
  on1.setChecked(true);
  on2.setChecked(true);
  // The label takes position 1 without ever setting its bit, so the checked boxes at 0 and 3 give
  // 1 + 8 = 9.
  const ControlList list{&on1, &label, &off, &on2};
  EXPECT_EQ(maskForButtons(list), 9u);

  // Inverts all three states, so the checks after setMask cannot pass on what was left over.
  on1.setChecked(false);
  off.setChecked(true);
  on2.setChecked(false);
  setMask(9, list);
  EXPECT_TRUE(on1.isChecked());
  EXPECT_FALSE(off.isChecked());
  EXPECT_TRUE(on2.isChecked());
  EXPECT_EQ(maskForButtons({}), 0u);

  // Positions beyond 31 own their bit alone.
  std::vector<std::unique_ptr<QCheckBox>> boxes;
  ControlList many;
  // Creates 41 boxes so that index 40 exists. Bit 31 is the top bit of a 32-bit value and bit 40
  // lies beyond it, so both would go wrong if the shift were done in int.
  for (int i = 0; i < 41; ++i) {
    boxes.push_back(std::make_unique<QCheckBox>());
    many.push_back(boxes.back().get());
  }
  boxes[31]->setChecked(true);
  boxes[40]->setChecked(true);
  EXPECT_EQ(maskForButtons(many), (uint64_t(1) << 31) | (uint64_t(1) << 40));
  setEnabledMask(uint64_t(1) << 40, many);
  EXPECT_EQ(enabledMaskForButtons(many), uint64_t(1) << 40);
  // The label is no button, so this shows that setEnabled reaches plain widgets too.
  setEnabled(true, {&label, &on1});
  EXPECT_TRUE(label.isEnabled());
}

TEST(ControlValuesTest, NullStringAndFormattedNumbers) {
  QLineEdit edit(QStringLiteral("old"));
  setStringValue(&edit, QString());
  // Null and empty compare equal here, so this proves only that the old text is gone.
  EXPECT_EQ(edit.text(), QString());
  QLabel label;
  setFormattedIntegerValue(&label, 1234567);
  // The expected strings assume a number format with comma grouping and a decimal point.
  EXPECT_EQ(label.text(), QStringLiteral("1,234,567"));
  setFormattedFloatValue(&label, 2.345);
  EXPECT_EQ(label.text(), QStringLiteral("2.35"));
}

TEST(ControlValuesTest, ReturnIsLeftToTextThatNeedsIt) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* button = new QPushButton(QStringLiteral("OK"));
  auto* text = new QTextEdit;
  auto* other = new QLineEdit;
  layout->addWidget(button);
  layout->addWidget(text);
  layout->addWidget(other);
  window.show();
  QSignalSpy clicks(button, &QPushButton::clicked);
  QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QKeyEvent shiftRet(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);

  window.activateWindow();
  // The text edit is visible and focused, which is the one reason for the first refusal.
  text->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(handleReturnEvent(button, ret, text));
  // This line edit is passed neither as the text view nor as the token field, so from here on only
  // the key, its modifiers and the button's state decide.
  other->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(handleReturnEvent(button, letter, text));
  EXPECT_FALSE(handleReturnEvent(button, shiftRet, text));
  EXPECT_TRUE(handleReturnEvent(button, ret, text));
  // One click after four calls: the three refused ones did not click.
  EXPECT_EQ(clicks.count(), 1);
  button->setEnabled(false);
  EXPECT_FALSE(handleReturnEvent(button, ret, text));
}

TEST(ControlValuesTest, FocusedControlAndItsSelectionAreRestored) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new QLineEdit(QStringLiteral("hello world"));
  auto* other = new QLineEdit;
  layout->addWidget(edit);
  layout->addWidget(other);
  window.show();
  window.activateWindow();
  SelectionRange range;
  // A null window must give a null control and also reset the range.
  EXPECT_EQ(firstResponderControl(nullptr, &range), nullptr);
  edit->setFocus();
  // Offset 6 and length 5 select "world" in "hello world".
  edit->setSelection(6, 5);
  QApplication::processEvents();
  EXPECT_EQ(firstResponderControl(&window, &range), edit);
  EXPECT_EQ(range.location, 6);
  EXPECT_EQ(range.length, 5);

  // Moves the focus away and clears the selection, so the restore has to bring back both.
  other->setFocus();
  edit->deselect();
  restoreFirstResponderControl(edit, range);
  QApplication::processEvents();
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->selectedText(), QStringLiteral("world"));
}

TEST(KeyEquivalentButtonTest, RevealsTheShortcutOnlyForExactlyItsModifiers) {
  KeyEquivalentButton button(QStringLiteral("Save"));
  button.setKeyEquivalent(QStringLiteral("s"));
  button.setKeyEquivalentModifierMask(0x100000);
  EXPECT_EQ(button.displayedTitle(0x100000, true), QString::fromUtf8("⌘S"));
  // One more modifier bit than the shortcut has is enough to keep the normal title.
  EXPECT_EQ(button.displayedTitle(0x120000, true), QStringLiteral("Save"));
  EXPECT_EQ(button.displayedTitle(0x100000, false), QStringLiteral("Save"));
  EXPECT_EQ(button.displayedTitle(0, true), QStringLiteral("Save"));
  button.setKeyEquivalent(QString());
  EXPECT_EQ(button.displayedTitle(0x100000, true), QStringLiteral("Save"));

  // The application-wide filter follows the modifiers of key events.
  button.show();
  // The press of Control carries no modifier yet and its release still carries it, as in real key
  // events, so the filter has to add the flag in one case and take it out in the other.
  QTest::keyPress(&button, Qt::Key_Control, Qt::NoModifier);
  EXPECT_EQ(KeyEquivalentButton::currentModifierFlags(), 0x100000u);
  QTest::keyRelease(&button, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_EQ(KeyEquivalentButton::currentModifierFlags(), 0u);
}

ImageRef square(QColor colour) {
  QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  return Image::withQImage(image);
}

TEST(ImageButtonTest, ImageForEachState) {
  ImageButtonControl button;
  const ImageRef normal = square(Qt::red), disabled = square(Qt::gray), pressed = square(Qt::blue),
                 rollover = square(Qt::green);
  button.setImage(normal);
  button.setEnabled(false);
  // With no disabled image, the normal one is used at fraction 0.5; once a disabled image is set,
  // it takes over.
  EXPECT_EQ(button.chooseImage().image, normal);
  EXPECT_EQ(button.chooseImage().fraction, 0.5);
  button.setDisabledImage(disabled);
  EXPECT_EQ(button.chooseImage().image, disabled);
  button.setEnabled(true);
  // Sets the pressed look directly, without a mouse event. Lacking a pressed image, the button
  // darkens the normal one.
  button.highlight(true);
  EXPECT_EQ(button.chooseImage().image, normal);
  EXPECT_TRUE(button.chooseImage().darken);
  button.setPressedImage(pressed);
  EXPECT_EQ(button.chooseImage().image, pressed);
  button.highlight(false);

  // Tracking depends on having a rollover image: setting one turns it on and setting null turns it
  // off.
  EXPECT_FALSE(button.tracksRollover());
  button.setRolloverImage(rollover);
  EXPECT_TRUE(button.tracksRollover());
  button.setRolloverImage(rollover);  // the same image keeps the tracking
  EXPECT_TRUE(button.tracksRollover());
  button.setRolloverImage(nullptr);
  EXPECT_FALSE(button.tracksRollover());
}

TEST(ImageButtonTest, ReleasingOutsideSendsNothingAndDraggingBackInSends) {
  QWidget window;
  window.resize(100, 100);
  auto* button = new ImageButtonControl(&window);
  button->setImage(square(Qt::red));
  button->setGeometry(10, 10, 20, 20);
  window.show();
  QSignalSpy clicks(button, &QAbstractButton::clicked);

  QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(button->isHighlighted());
  // (60, 60) lies outside the 20 by 20 button. NoButton with LeftButton held is how Qt describes a
  // move during a drag.
  QMouseEvent out(QEvent::MouseMove, QPointF(60, 60), button->mapToGlobal(QPointF(60, 60)), Qt::NoButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(button, &out);
  EXPECT_FALSE(button->isHighlighted());
  QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
  // The release outside sends no click and still leaves the button unhighlighted.
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_FALSE(button->isHighlighted());

  // Goes out and back in during one press; the spy has counted nothing so far, so the single click
  // below belongs to this round.
  QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QApplication::sendEvent(button, &out);
  QMouseEvent in(QEvent::MouseMove, QPointF(6, 6), button->mapToGlobal(QPointF(6, 6)), Qt::NoButton, Qt::LeftButton,
                 Qt::NoModifier);
  QApplication::sendEvent(button, &in);
  EXPECT_TRUE(button->isHighlighted());
  QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_FALSE(button->isHighlighted());
}

}  // namespace
}  // namespace orvix::ui
