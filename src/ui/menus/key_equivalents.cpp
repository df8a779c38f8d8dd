/*
 * Converts shortcut texts such as "Cmd+Shift-K" to a key string plus modifier mask, and that pair
 * to texts, strings-table keys and Qt key sequences. The common form is one character for the key,
 * with function keys from FunctionKeyF1 up, and four mask bits. Qt values are made by
 * qtKeyForKeyEquivalent and qtModifiersForMask and read back by keyEquivalentForQtKey and
 * maskForQtModifiers, so the two directions have to change together. Apart from a constant table
 * there is no shared state.
 */
#include "ui/menus/key_equivalents.h"

#include <QStringList>
#include <array>

#include "text/character_tables.h"

namespace orvix::ui {

namespace {

bool isAlphaNum(QChar c) { return text::characterIsMember(text::alphaNumCharacterSetRep(), c.unicode()); }

// Keys that are not characters of their own: the classic private-use
// codes of the arrow and editing keys, and the control characters.
struct SpecialKey {
  char16_t unit;
  int qtKey;
};
// Searched from the top in both directions, so order matters where a Qt key appears twice:
// Qt::Key_Backspace comes back as 0x08, and 0x7F serves only as input.
constexpr std::array<SpecialKey, 16> SpecialKeys{{
    {0xF700, Qt::Key_Up},
    {0xF701, Qt::Key_Down},
    {0xF702, Qt::Key_Left},
    {0xF703, Qt::Key_Right},
    {0xF727, Qt::Key_Insert},
    {0xF728, Qt::Key_Delete},
    {0xF729, Qt::Key_Home},
    {0xF72B, Qt::Key_End},
    {0xF72C, Qt::Key_PageUp},
    {0xF72D, Qt::Key_PageDown},
    {0x0D, Qt::Key_Return},
    {0x03, Qt::Key_Enter},
    {0x09, Qt::Key_Tab},
    {0x1B, Qt::Key_Escape},
    {0x08, Qt::Key_Backspace},
    {0x7F, Qt::Key_Backspace},
}};

}  // namespace

QString keyEquivalentAndModifierMask(const QString& text, uint32_t* mask) {
  uint32_t bits = 0;
  if (text.contains(u"shft", Qt::CaseInsensitive) || text.contains(u"shift", Qt::CaseInsensitive)) bits |= ShiftKeyMask;
  if (text.contains(u"cmd", Qt::CaseInsensitive) || text.contains(u"command", Qt::CaseInsensitive)) bits |= CommandKeyMask;
  if (text.contains(u"ctrl", Qt::CaseInsensitive) || text.contains(u"control", Qt::CaseInsensitive)) bits |= ControlKeyMask;
  if (text.contains(u"opt", Qt::CaseInsensitive) || text.contains(u"alt", Qt::CaseInsensitive)) bits |= AlternateKeyMask;
  if (mask) *mask = bits;

  // The key follows the last separator; the first character never counts as
  // one, so "-" alone or "+" alone is a key.
  qsizetype start = 0;
  // Scans backwards so that the last separator wins: in "Cmd+Shift-K" the loop stops at the "-" at
  // index 9 and start becomes 10. For "Cmd-" start equals the length and the key is empty.
  for (qsizetype i = text.size() - 1; i >= 1; --i) {
    if (!isAlphaNum(text[i])) {
      start = i + 1;
      break;
    }
  }
  const QString key = text.mid(start);
  // The length test leaves a lone "F" to the lower-casing below. "Find" does enter, reads no
  // digits and ends with n = 0, hence no key.
  if (key.size() > 1 && (key[0] == u'F' || key[0] == u'f')) {
    // NSString-style integer reading: optional blanks and sign, then digits.
    const QString rest = key.mid(1);
    qsizetype i = 0;
    while (i < rest.size() && rest[i] == u' ') ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == u'-' || rest[i] == u'+')) negative = rest[i++] == u'-';
    // isDigit() also accepts digits outside ASCII, for which subtracting '0' would give a wrong
    // value, so the code unit has to be below 128. The bound on n keeps it at 9999 or less, so a
    // long run of digits cannot overflow.
    long long n = 0;
    while (i < rest.size() && rest[i].isDigit() && rest[i].unicode() < 128 && n < 1000) n = n * 10 + (rest[i++].unicode() - u'0');
    if (negative) n = -n;
    if (n >= 1 && n <= MaximumFunctionKey) return QString(QChar(char16_t(FunctionKeyF1 + n - 1)));
    return QString(u""_qs);
  }
  // A null input can still be null at this point; callers get an empty but non-null string for "no
  // key".
  QString lower = key.toLower();
  if (lower.isNull()) lower = QString(u""_qs);
  return lower;
}

QString shortcutDescription(const QString& key, uint32_t mask) {
  if (key.isEmpty()) return QString();
  QString keyText;
  if (key.size() == 1 && key[0].unicode() >= FunctionKeyF1 && key[0].unicode() < FunctionKeyF1 + MaximumFunctionKey) {
    keyText = u"F"_qs + QString::number(key[0].unicode() - FunctionKeyF1 + 1);
  } else {
    // Tests the key before toUpper() hides the difference: "K" with Command alone is written
    // "Cmd+Shift-K", while "k" gives "Cmd-K". The mask is a by-value copy, so the caller's stays
    // as it was.
    if (key.size() == 1 && text::characterIsMember(text::upperCharacterSetRep(), key[0].unicode())) mask |= ShiftKeyMask;
    keyText = key.toUpper();
  }
  QStringList names;
  if (mask & CommandKeyMask) names << u"Cmd"_qs;
  if (mask & AlternateKeyMask) names << u"Alt"_qs;
  if (mask & ControlKeyMask) names << u"Ctrl"_qs;
  if (mask & ShiftKeyMask) names << u"Shift"_qs;
  if (names.isEmpty()) return keyText;
  return names.join(u'+') + u'-' + keyText;
}

QString localizationKeyForKeyEquivalent(const QString& key, uint32_t mask) {
  QString result;
  if (mask & CommandKeyMask) result += u"CMD_";
  if (mask & ControlKeyMask) result += u"CTRL_";
  if (mask & AlternateKeyMask) result += u"OPT_";
  if (mask & ShiftKeyMask) result += u"SHIFT_";
  return result + key;
}

Qt::KeyboardModifiers qtModifiersForMask(uint32_t mask) {
  Qt::KeyboardModifiers m;
  if (mask & CommandKeyMask) m |= Qt::ControlModifier;
  if (mask & ControlKeyMask) m |= Qt::MetaModifier;
  if (mask & AlternateKeyMask) m |= Qt::AltModifier;
  if (mask & ShiftKeyMask) m |= Qt::ShiftModifier;
  return m;
}

// Modifiers without a bit of their own, such as Qt::KeypadModifier, are dropped.
uint32_t maskForQtModifiers(Qt::KeyboardModifiers modifiers) {
  uint32_t mask = 0;
  if (modifiers & Qt::ControlModifier) mask |= CommandKeyMask;
  if (modifiers & Qt::MetaModifier) mask |= ControlKeyMask;
  if (modifiers & Qt::AltModifier) mask |= AlternateKeyMask;
  if (modifiers & Qt::ShiftModifier) mask |= ShiftKeyMask;
  return mask;
}

int qtKeyForKeyEquivalent(const QString& key) {
  if (key.size() != 1) return Qt::Key_unknown;
  const char16_t u = key[0].unicode();
  if (u >= FunctionKeyF1 && u < FunctionKeyF1 + MaximumFunctionKey) return Qt::Key_F1 + (u - FunctionKeyF1);
  // The table has to come before the control-character test, since Tab, Return and Escape are
  // themselves below 0x20.
  for (const auto& special : SpecialKeys)
    if (special.unit == u) return special.qtKey;
  if (u < 0x20) return Qt::Key_unknown;
  // Qt names printable keys by their upper-case character.
  const QString upper = key.toUpper();
  // Upper-casing can lengthen a string: "ß" becomes "SS", so the original code unit is used
  // instead.
  return upper.size() == 1 ? int(upper[0].unicode()) : int(u);
}

QString keyEquivalentForQtKey(int qtKey) {
  if (qtKey >= Qt::Key_F1 && qtKey < Qt::Key_F1 + MaximumFunctionKey)
    return QString(QChar(char16_t(FunctionKeyF1 + (qtKey - Qt::Key_F1))));
  for (const auto& special : SpecialKeys)
    if (special.qtKey == qtKey) return QString(QChar(special.unit));
  // Qt's non-character keys start at 0x01000000, so the upper bound turns them into no key rather
  // than a truncated character.
  if (qtKey > 0x1F && qtKey <= 0xFFFF) return QString(QChar(char16_t(qtKey))).toLower();
  return QString();
}

QKeySequence keySequenceForKeyEquivalent(const QString& key, uint32_t mask) {
  const int qtKey = qtKeyForKeyEquivalent(key);
  if (qtKey == Qt::Key_unknown) return QKeySequence();
  // Qt::Key_B stands for both "b" and "B", so the case would be lost unless Shift carried it.
  if (key.size() == 1 && text::characterIsMember(text::upperCharacterSetRep(), key[0].unicode())) mask |= ShiftKeyMask;
  return QKeySequence(QKeyCombination(qtModifiersForMask(mask), Qt::Key(qtKey)));
}

bool keyEquivalentForKeySequence(const QKeySequence& sequence, QString* key, uint32_t* mask) {
  if (sequence.isEmpty()) return false;
  const QKeyCombination chord = sequence[0];
  // The key is resolved before anything is stored: when the result is false, *key and *mask keep
  // their old values.
  const QString k = keyEquivalentForQtKey(chord.key());
  if (k.isEmpty()) return false;
  if (key) *key = k;
  if (mask) *mask = maskForQtModifiers(chord.keyboardModifiers());
  return true;
}

}  // namespace orvix::ui
