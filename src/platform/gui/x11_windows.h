// Window properties of the X11 display (or XWayland), read through xcb: the
// active window, a window's process and title, and the stacking order of
// the top-level windows, as the window manager publishes them (EWMH).
//
// This is where front_window.h learns which application is in front on
// X11. Native Wayland sessions publish nothing of this: without a display
// `connect` answers null, and XWayland's active window is none (or stale)
// while a native window has the focus; front_window.h then asks the
// accessibility bus.
//
//   if (auto x11 = X11Windows::connect()) {
//     if (auto window = x11->activeWindow()) {
//       QString title = x11->titleOfWindow(*window);          // _NET_WM_NAME
//       std::optional<pid_t> pid = x11->processIdOfWindow(*window);  // _NET_WM_PID
//     }
//     for (uint32_t w : x11->stackingOrder()) ...           // bottom to top
//   }
//
// Each object holds one display connection; use it from one thread at a
// time. Every read is one round trip; a window that vanished meanwhile
// reads as absent.
#pragma once

#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace orvix {

class X11Windows {
 public:
  using Window = uint32_t;

  // Connects to the display (empty: $DISPLAY). Null when no display can be
  // reached.
  static std::unique_ptr<X11Windows> connect(const QString& display = QString());
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  Window rootWindow() const { return root_; }
  // _NET_ACTIVE_WINDOW of the root; none when unset or 0.
  std::optional<Window> activeWindow() const;
  // _NET_WM_PID of the window; none when unset.
  std::optional<pid_t> processIdOfWindow(Window window) const;
  // _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1); null when the window has
  // neither.
  QString titleOfWindow(Window window) const;
  // _NET_CLIENT_LIST_STACKING of the root, bottom to top; else
  // _NET_CLIENT_LIST (mapping order); empty when neither is published.
  std::vector<Window> stackingOrder() const;

  // Where the pointer is on the root window (top-left origin) and the
  // top-level window under it (none over the bare root); none when the
  // pointer is on another screen.
  struct Pointer {
    int x = 0;
    int y = 0;
    std::optional<Window> window;
  };
  std::optional<Pointer> pointer() const;
  // The process of the window under the pointer: its _NET_WM_PID, else that
  // of the first child window carrying one (a window manager's frame holds
  // the client window).
  std::optional<pid_t> processIdOfWindowTree(Window window) const;

  // The connection itself, for callers that need more of the display.
  xcb_connection_t* connection() const { return connection_; }

 private:
  X11Windows(xcb_connection_t* connection, Window root) : connection_(connection), root_(root) {}
  uint32_t atom(const char* name) const;
  std::vector<uint32_t> cardinals(Window window, uint32_t property, uint32_t type) const;

  xcb_connection_t* connection_;
  Window root_;
};

}  // namespace orvix
