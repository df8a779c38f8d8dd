// Keyboard shortcuts as the menus, the localisation tables and the file
// names of the scripts menu write them: modifier names joined by "+", then
// "-", then the key ("Cmd+Shift-K", "Ctrl+Alt-F5").
//
// Inside the toolkit a shortcut is a key string and a modifier mask with the
// classic bit values below; the key is one character, lower case for a
// letter typed without Shift, upper case for one that implies Shift, and
// U+F704..U+F726 for the function keys F1..F35. At the Qt boundary the
// Command bit is Qt::ControlModifier and the Control bit Qt::MetaModifier
// (the same mapping Qt itself uses on a Mac keyboard), Option is Alt and
// Shift is Shift; U+F704 + n is Qt::Key_F1 + n.
//
//   uint32_t mask = 0;
//   QString key = keyEquivalentAndModifierMask(u"Ctrl+Alt-F5"_s, &mask);
//   // key == QString(QChar(0xF708)), mask == ControlKeyMask | AlternateKeyMask
//   shortcutDescription(u"k"_s, CommandKeyMask | ShiftKeyMask);  // "Cmd+Shift-K"
#pragma once

#include <QKeySequence>
#include <QString>
#include <cstdint>

namespace orvix::ui {

inline constexpr uint32_t ShiftKeyMask = 0x20000;
inline constexpr uint32_t ControlKeyMask = 0x40000;
inline constexpr uint32_t AlternateKeyMask = 0x80000;  // Option
inline constexpr uint32_t CommandKeyMask = 0x100000;
inline constexpr uint32_t DeviceIndependentModifierMask = 0x1E0000;  // the four above
inline constexpr uint32_t CommandOptionControlMask = 0x1C0000;       // without Shift

inline constexpr char16_t FunctionKeyF1 = 0xF704;  // F35 is U+F726
inline constexpr int MaximumFunctionKey = 35;

// Reads a shortcut text. Modifier words may stand anywhere and in any case
// ("shft"/"shift", "cmd"/"command", "ctrl"/"control", "opt"/"alt"); the key
// is what follows the last character (from the second on) that is not a
// letter or digit, or the whole text when there is none. "F<n>" with n in
// 1..35 is a function key; any other "F..." longer than one character gives
// no key. Other keys come back lower-cased. The empty string means no key.
// The mask is stored through `mask` when it is not null.
QString keyEquivalentAndModifierMask(const QString& text, uint32_t* mask);
inline QString keyEquivalent(const QString& text) { return keyEquivalentAndModifierMask(text, nullptr); }

// Writes a shortcut text: the names of the modifiers in mask in the order
// "Cmd", "Alt", "Ctrl", "Shift" joined by "+", then "-", then the key in
// upper case ("F<n>" for a function key). Null for an empty key.
QString shortcutDescription(const QString& key, uint32_t mask);

// The localisation-table key of a shortcut: "CMD_", "CTRL_", "OPT_",
// "SHIFT_" for the bits present, in that order, then the key as stored.
QString localizationKeyForKeyEquivalent(const QString& key, uint32_t mask);

// --- The Qt boundary ---
Qt::KeyboardModifiers qtModifiersForMask(uint32_t mask);
uint32_t maskForQtModifiers(Qt::KeyboardModifiers modifiers);
// The Qt key of a key string (Qt::Key_unknown for an empty or unmappable
// one) and back.
int qtKeyForKeyEquivalent(const QString& key);
QString keyEquivalentForQtKey(int qtKey);
// Key and mask as a QKeySequence; an upper-case letter adds Shift. Empty
// for no key.
QKeySequence keySequenceForKeyEquivalent(const QString& key, uint32_t mask);
// The first chord of a sequence as a lower-case key and a mask (Shift stays
// in the mask); false for an empty sequence.
bool keyEquivalentForKeySequence(const QKeySequence& sequence, QString* key, uint32_t* mask);

}  // namespace orvix::ui
