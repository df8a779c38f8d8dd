/*
 * Checks reading, writing and the Qt conversion of shortcuts against each other. A table of texts
 * fixes what the reader accepts, and a loop sends modifier sets and keys through text and through
 * QKeySequence and back. Two further tests pin the order of the modifiers and the Command/Control
 * mapping, which a round trip alone would not notice if both directions changed together.
 */
#include "ui/menus/key_equivalents.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace orvix::ui {
namespace {

struct ReadCase {
  const char16_t* text;
  QString key;
  uint32_t mask;
};

TEST(KeyEquivalents, ReadsShortcutTexts) {
  const QString f5(QChar(0xF708));
  const ReadCase cases[] = {
      {u"Cmd+Shift-K", u"k"_qs, CommandKeyMask | ShiftKeyMask},
      {u"Ctrl+Alt-F5", f5, ControlKeyMask | AlternateKeyMask},
      {u"cmd shift x", u"x"_qs, CommandKeyMask | ShiftKeyMask},
      {u"COMMAND+option-Z", u"z"_qs, CommandKeyMask | AlternateKeyMask},
      {u"Control+Shft-1", u"1"_qs, ControlKeyMask | ShiftKeyMask},
      {u"Cmd-F1", QString(QChar(0xF704)), CommandKeyMask},
      {u"Cmd-F35", QString(QChar(0xF726)), CommandKeyMask},
      {u"Cmd-F0", u""_qs, CommandKeyMask},
      {u"Cmd-F36", u""_qs, CommandKeyMask},
      {u"Cmd-Find", u""_qs, CommandKeyMask},
      {u"Cmd-F", u"f"_qs, CommandKeyMask},  // one letter is a letter, not a function key
      {u"K", u"k"_qs, 0},
      {u"-", u"-"_qs, 0},                     // the first character is never a separator
      {u"Cmd-", u""_qs, CommandKeyMask},      // nothing after the separator
      {u"", u""_qs, 0},
  };
  for (const ReadCase& c : cases) {
    // A leftover value shows that the function overwrites the mask, even when no modifier is
    // found.
    uint32_t mask = 0xDEAD;
    const QString key = keyEquivalentAndModifierMask(QString::fromUtf16(c.text), &mask);
    EXPECT_EQ(key, c.key) << QString::fromUtf16(c.text).toStdString();
    // QString compares null and empty as equal, so the check above cannot tell them apart.
    EXPECT_FALSE(key.isNull());
    EXPECT_EQ(mask, c.mask) << QString::fromUtf16(c.text).toStdString();
  }
  EXPECT_EQ(keyEquivalent(u"Alt-Q"_qs), u"q"_qs);  // a null mask pointer is fine
}

TEST(KeyEquivalents, EveryModifierSetAndFunctionKeyRoundTrips) {
  // Letters are in lower case because the reader lower-cases keys and an upper-case one would add
  // Shift; either would break the comparison.
  QStringList keys{u"a"_qs, u"z"_qs, u"7"_qs};
  for (int n = 1; n <= MaximumFunctionKey; ++n) keys << QString(QChar(char16_t(FunctionKeyF1 + n - 1)));
  // The 16 values of bits give each subset of the four modifiers; with 3 + 35 keys that makes 608
  // pairs.
  for (uint32_t bits = 0; bits < 16; ++bits) {
    uint32_t mask = 0;
    if (bits & 1) mask |= ShiftKeyMask;
    if (bits & 2) mask |= ControlKeyMask;
    if (bits & 4) mask |= AlternateKeyMask;
    if (bits & 8) mask |= CommandKeyMask;
    for (const QString& key : keys) {
      const QString text = shortcutDescription(key, mask);
      uint32_t read = 0;
      EXPECT_EQ(keyEquivalentAndModifierMask(text, &read), key) << text.toStdString();
      EXPECT_EQ(read, mask) << text.toStdString();
      // And through Qt.
      QString back;
      uint32_t backMask = 0;
      // Stops the test on failure, as back would then hold nothing to compare.
      ASSERT_TRUE(keyEquivalentForKeySequence(keySequenceForKeyEquivalent(key, mask), &back, &backMask));
      EXPECT_EQ(back, key);
      EXPECT_EQ(backMask, mask);
    }
  }
}

TEST(KeyEquivalents, WritesModifiersInFixedOrder) {
  EXPECT_EQ(shortcutDescription(u"k"_qs, 0x1E0000), u"Cmd+Alt+Ctrl+Shift-K"_qs);
  EXPECT_EQ(shortcutDescription(QString(QChar(0xF708)), ControlKeyMask), u"Ctrl-F5"_qs);
  EXPECT_TRUE(shortcutDescription(QString(), CommandKeyMask).isNull());
  // Control comes before Option in this form, unlike the "Cmd", "Alt", "Ctrl" order of
  // shortcutDescription.
  EXPECT_EQ(localizationKeyForKeyEquivalent(u"n"_qs, CommandKeyMask | ShiftKeyMask | ControlKeyMask | AlternateKeyMask),
            u"CMD_CTRL_OPT_SHIFT_n"_qs);
}

TEST(KeyEquivalents, CommandIsQtControlAndControlIsMeta) {
  EXPECT_EQ(keySequenceForKeyEquivalent(u"k"_qs, CommandKeyMask), QKeySequence(Qt::CTRL | Qt::Key_K));
  EXPECT_EQ(keySequenceForKeyEquivalent(u"k"_qs, ControlKeyMask), QKeySequence(Qt::META | Qt::Key_K));
  // The Shift is not in the mask passed in: the capital letter adds it.
  EXPECT_EQ(keySequenceForKeyEquivalent(u"B"_qs, CommandKeyMask), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
  EXPECT_EQ(keySequenceForKeyEquivalent(QString(QChar(0xF708)), AlternateKeyMask), QKeySequence(Qt::ALT | Qt::Key_F5));
  EXPECT_TRUE(keySequenceForKeyEquivalent(QString(), CommandKeyMask).isEmpty());
}

}  // namespace
}  // namespace orvix::ui
