// Which application's window is in front, and its title.
//
// On X11 the window manager publishes the active window (_NET_ACTIVE_WINDOW)
// with its process and title. A Wayland session publishes nothing of the
// kind: its X server, when there is one, is XWayland, which knows only the
// X clients (its active window is none while a native Wayland window has
// the focus, or may still name the X window that had it last). There the
// accessibility bus answers instead: each toolkit marks the top-level
// window it was told is focused with state ACTIVE, which is how screen
// readers follow focus under Wayland.
//
//   if (std::optional<FrontWindow> front = frontWindow(1000)) {
//     pid_t pid = front->processId;  QString title = front->title;
//   }
//
// The rule:
// - Not a Wayland session (WAYLAND_DISPLAY unset or empty): the X server's
//   active window; when it names none (no display, no window manager
//   publishing it), the accessibility bus's active window.
// - A Wayland session: the accessibility bus's active window; when the bus
//   shows none (no bus, or the front application is not on it), the X
//   server's active window (an X client under XWayland).
//
// Blocking; the milliseconds bound the bus's part. Call it off the main
// thread where a hung application must not stall the event loop.
#pragma once

#include <sys/types.h>

#include <QString>
#include <optional>

#include "platform/gui/accessibility_bus.h"

namespace orvix {

struct FrontWindow {
  enum class Source { X11, AccessibilityBus };
  pid_t processId = 0;
  QString title;
  Source source = Source::X11;
  // From the accessibility bus only: the application and its active frame.
  AccessibleApplication application;
  AccessibleElement frame;
};

// WAYLAND_DISPLAY names a Wayland display.
bool isWaylandSession();

// The front window by the rule above; none when neither source names one.
// `display` empty: $DISPLAY.
std::optional<FrontWindow> frontWindow(int timeoutMs, const QString& display = QString());

// The two sources alone.
std::optional<FrontWindow> frontWindowOfX11(const QString& display = QString());
std::optional<FrontWindow> frontWindowOfAccessibilityBus(int timeoutMs);

}  // namespace orvix
