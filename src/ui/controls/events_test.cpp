/*
 * Pins down the mask conversions, the modifier symbols and the key tests with literal values. Key
 * events are built in memory and passed straight to the functions, so no widget, focus or real
 * keyboard takes part.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "ui/controls/events.h"

namespace orvix::ui {
namespace {

TEST(ModifierMasksTest, ConversionsAndSymbols) {
  EXPECT_EQ(modifierFlags2CarbonModifiers(0x120000), 0x300u);  // Command+Shift
  // All four modifiers: 0x100 + 0x200 + 0x800 + 0x1000 = 0x1B00, using the left-hand masks only.
  EXPECT_EQ(modifierFlags2CarbonModifiers(0x1E0000), 0x1B00u);
  EXPECT_EQ(modifierFlags2CarbonModifiers(AlphaShiftKeyMask | FunctionKeyMask), 0u);  // Caps Lock dropped
  EXPECT_EQ(carbonModifiers2ModifierFlags(RightOptionKey), AlternateKeyMask);
  EXPECT_EQ(carbonModifiers2ModifierFlags(RightControlKey | RightShiftKey), ControlKeyMask | ShiftKeyMask);
  EXPECT_EQ(carbonModifiers2ModifierFlags(AlphaLock), 0u);
  EXPECT_EQ(stringForModifierFlags(ShiftKeyMask | CommandKeyMask), QString::fromUtf8("⌘⇧"));
  EXPECT_EQ(stringForModifierFlags(ModifierKeysMask), QString::fromUtf8("⌘⌥⌃⇧"));
  EXPECT_TRUE(stringForModifierFlags(0).isEmpty());
  // Callers may tell a null QString from an empty one, so emptiness alone is not enough.
  EXPECT_FALSE(stringForModifierFlags(0).isNull());
  // Qt's Ctrl is Command, Meta (Super) is Control, both ways.
  EXPECT_EQ(modifierFlagsFromQt(Qt::ControlModifier | Qt::ShiftModifier), CommandKeyMask | ShiftKeyMask);
  EXPECT_EQ(modifierFlagsFromQt(Qt::MetaModifier | Qt::AltModifier), ControlKeyMask | AlternateKeyMask);
  EXPECT_EQ(qtModifiersFromFlags(CommandKeyMask | ControlKeyMask), Qt::ControlModifier | Qt::MetaModifier);
}

TEST(ModifierMasksTest, SelectionOrMenuModifiers) {
  struct Row {
    uint64_t flags;
    bool expected;
  } rows[] = {
      {ShiftKeyMask, true},   {ControlKeyMask, true}, {CommandKeyMask, true},
      {AlternateKeyMask, false}, {ShiftKeyMask | CommandKeyMask, false}, {0, false},
      {CommandKeyMask | AlphaShiftKeyMask, true},  // only the four count
  };
  // The mask is printed in hex on failure, since all rows share this one line.
  for (const Row& r : rows) EXPECT_EQ(selectionOrMenuModifiersPressed(r.flags), r.expected) << std::hex << r.flags;
}

TEST(KeyEventsTest, PressedKeysAndTheirModifierRules) {
  // The text defaults to null, so a result of pressedKey in these cases comes from the key code
  // alone.
  auto key = [](int k, Qt::KeyboardModifiers m, const QString& text = QString()) {
    return QKeyEvent(QEvent::KeyPress, k, m, text);
  };
  EXPECT_EQ(pressedKey(key(Qt::Key_Up, Qt::NoModifier)), UpArrowFunctionKey);
  // The last key of the range checks the offset arithmetic: 0xF704 + 34.
  EXPECT_EQ(pressedKey(key(Qt::Key_F35, Qt::NoModifier)), 0xF726);
  EXPECT_EQ(pressedKey(key(Qt::Key_S, Qt::ControlModifier)), u's');
  // The keypad modifier must not change the character.
  EXPECT_EQ(pressedKey(key(Qt::Key_Enter, Qt::KeypadModifier)), 0x03);

  // Mask 0 compares Control, Option and Command only: Shift+S counts, Command+S not.
  EXPECT_TRUE(isKeyPressed(key(Qt::Key_S, Qt::ShiftModifier, QStringLiteral("S")), u's', 0));
  EXPECT_FALSE(isKeyPressed(key(Qt::Key_S, Qt::ControlModifier), u's', 0));
  // An upper-case wanted key still matches, because both sides are lowered before comparing.
  EXPECT_TRUE(isKeyPressed(key(Qt::Key_S, Qt::ControlModifier), u'S', CommandKeyMask));
  // A non-zero mask is exact over the four modifiers: 0x120000 held is not 0x100000 wanted.
  EXPECT_FALSE(isKeyPressed(key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier), u's', CommandKeyMask));

  // Delete and Return need a modifier (the function-key bit of forward
  // delete counts) and no Shift.
  EXPECT_TRUE(deleteKeyPressed(key(Qt::Key_Backspace, Qt::ControlModifier)));
  EXPECT_TRUE(deleteKeyPressed(key(Qt::Key_Delete, Qt::NoModifier)));
  // Shift rules the key out even though the function-key bit is set.
  EXPECT_FALSE(deleteKeyPressed(key(Qt::Key_Delete, Qt::ShiftModifier)));
  EXPECT_FALSE(deleteKeyPressed(key(Qt::Key_Backspace, Qt::ShiftModifier | Qt::ControlModifier)));
  // Backspace carries no function-key bit, so its mask is 0 here and the test fails, unlike plain
  // forward Delete above.
  EXPECT_FALSE(deleteKeyPressed(key(Qt::Key_Backspace, Qt::NoModifier)));
  EXPECT_TRUE(returnKeyPressed(key(Qt::Key_Return, Qt::ControlModifier)));
  EXPECT_FALSE(returnKeyPressed(key(Qt::Key_Return, Qt::ShiftModifier)));
  // The modifier is acceptable here; the key is what fails.
  EXPECT_FALSE(returnKeyPressed(key(Qt::Key_A, Qt::ControlModifier)));
}

}  // namespace
}  // namespace orvix::ui
