// Input helpers of the toolkit: modifier masks in the platform-neutral
// form the rest of the system stores (Shift 0x20000, Control 0x40000,
// Option 0x80000, Command 0x100000), their conversion to and from the
// hot-key masks and Qt's modifiers, the symbols of a mask, and tests on key
// and mouse events.
//
// Qt's Ctrl is Command here and Qt's Meta (the Super key) is Control, as in
// the shortcut texts: "Cmd" is the key users press for menu shortcuts.
//
//   modifierFlags2CarbonModifiers(CommandKeyMask | ShiftKeyMask) == 0x300
//   stringForModifierFlags(CommandKeyMask | ShiftKeyMask) == u"⌘⇧"
//   if (returnKeyPressed(*keyEvent)) ...
//
// Main thread only (the state tests read the application's current input).
#pragma once

#include <QString>
#include <Qt>
#include <cstdint>

class QEvent;
class QKeyEvent;

namespace orvix::ui {

// Modifier masks of events and stored shortcuts.
inline constexpr uint64_t AlphaShiftKeyMask = 0x10000;  // Caps Lock
inline constexpr uint64_t ShiftKeyMask = 0x20000;
inline constexpr uint64_t ControlKeyMask = 0x40000;
inline constexpr uint64_t AlternateKeyMask = 0x80000;  // Option
inline constexpr uint64_t CommandKeyMask = 0x100000;
inline constexpr uint64_t NumericPadKeyMask = 0x200000;
inline constexpr uint64_t FunctionKeyMask = 0x800000;
// The four modifiers (0x1E0000).
inline constexpr uint64_t ModifierKeysMask = ShiftKeyMask | ControlKeyMask | AlternateKeyMask | CommandKeyMask;

// Hot-key modifier masks.
inline constexpr uint32_t CmdKey = 0x100;
inline constexpr uint32_t ShiftKey = 0x200;
inline constexpr uint32_t AlphaLock = 0x400;
inline constexpr uint32_t OptionKey = 0x800;
inline constexpr uint32_t ControlKey = 0x1000;
inline constexpr uint32_t RightShiftKey = 0x2000;
inline constexpr uint32_t RightOptionKey = 0x4000;
inline constexpr uint32_t RightControlKey = 0x8000;

// Key characters of the function keys, as `pressedKey` answers them.
inline constexpr char16_t UpArrowFunctionKey = 0xF700;
inline constexpr char16_t DownArrowFunctionKey = 0xF701;
inline constexpr char16_t LeftArrowFunctionKey = 0xF702;
inline constexpr char16_t RightArrowFunctionKey = 0xF703;
inline constexpr char16_t F1FunctionKey = 0xF704;  // … F35 at 0xF726
inline constexpr char16_t DeleteFunctionKey = 0xF728;
inline constexpr char16_t HomeFunctionKey = 0xF729;
inline constexpr char16_t EndFunctionKey = 0xF72B;
inline constexpr char16_t PageUpFunctionKey = 0xF72C;
inline constexpr char16_t PageDownFunctionKey = 0xF72D;

// Every other bit (Caps Lock, numeric pad, function key) is dropped.
uint64_t carbonModifiers2ModifierFlags(uint32_t carbon);
uint32_t modifierFlags2CarbonModifiers(uint64_t flags);
// "⌘", "⌥", "⌃", "⇧" in this order; empty without any of them.
QString stringForModifierFlags(uint64_t flags);

uint64_t modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtModifiersFromFlags(uint64_t flags);

// The modifier mask of an event: its modifiers, plus the numeric-pad and
// function-key bits for keys that carry them.
uint64_t modifierFlagsOfEvent(const QKeyEvent& event);
// The key's character ignoring modifiers: function keys as 0xF700…,
// Return 0x0D, Enter 0x03, Backspace 0x7F, Tab 0x09, Escape 0x1B, letters
// in lower case; 0 when there is none.
char16_t pressedKey(const QKeyEvent& event);
// A key press or release.
bool isKeyPressed(const QEvent& event);
// The key with exactly `flags` (over the four modifiers; a zero `flags`
// compares Control, Option and Command only, so Shift is allowed).
bool isKeyPressed(const QKeyEvent& event, char16_t key, uint64_t flags);
// Forward delete or Backspace with some modifier held but not Shift.
bool deleteKeyPressed(const QKeyEvent& event);
// Return or Enter with the same modifier rule.
bool returnKeyPressed(const QKeyEvent& event);
// Exactly Shift, exactly Control or exactly Command among the four.
bool selectionOrMenuModifiersPressed(uint64_t flags);
// The same for the keys held now.
bool selectionOrMenuModifiersPressed();
// Mouse button down or up (any button, double clicks included).
bool isMouseClick(const QEvent& event);
// A mouse button is held now.
bool isMouseDown();
// The pointer is held down or a menu tracks it.
bool isTracking();

}  // namespace orvix::ui
