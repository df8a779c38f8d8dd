/*
 * Finds the front window by trying two sources in an order set by the session type, asking the
 * second only when the first gives nothing. Each source makes its own connection for the one call
 * and reports a window only with a positive process id, so callers need not check for zero.
 */
#include "platform/gui/front_window.h"

#include <QDeadlineTimer>

#include "platform/gui/x11_windows.h"

namespace orvix {

bool isWaylandSession() { return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

std::optional<FrontWindow> frontWindowOfX11(const QString& display) {
  const std::unique_ptr<X11Windows> x11 = X11Windows::connect(display);
  if (!x11) return std::nullopt;
  const std::optional<X11Windows::Window> window = x11->activeWindow();
  if (!window) return std::nullopt;
  const std::optional<pid_t> pid = x11->processIdOfWindow(*window);
  // An active window without a usable process id counts as none, which lets frontWindow go on to
  // the other source.
  if (!pid || *pid <= 0) return std::nullopt;
  FrontWindow front;
  front.processId = *pid;
  front.title = x11->titleOfWindow(*window);
  front.source = FrontWindow::Source::X11;
  return front;
}

std::optional<FrontWindow> frontWindowOfAccessibilityBus(int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  const std::unique_ptr<AccessibilityBus> bus = AccessibilityBus::connect(timeoutMs);
  if (!bus) return std::nullopt;
  // Connecting uses up part of the budget: if it took 300 of 1000 ms, 700 are left here. When
  // nothing is left, the call still gets 1 ms.
  const std::optional<ActiveFrame> active = bus->activeFrame(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
  if (!active || active->application.processId <= 0) return std::nullopt;
  FrontWindow front;
  front.processId = active->application.processId;
  front.title = active->title;
  front.source = FrontWindow::Source::AccessibilityBus;
  front.application = active->application;
  front.frame = active->frame;
  return front;
}

std::optional<FrontWindow> frontWindow(int timeoutMs, const QString& display) {
  if (isWaylandSession()) {
    if (std::optional<FrontWindow> front = frontWindowOfAccessibilityBus(timeoutMs)) return front;
    return frontWindowOfX11(display);
  }
  if (std::optional<FrontWindow> front = frontWindowOfX11(display)) return front;
  return frontWindowOfAccessibilityBus(timeoutMs);
}

}  // namespace orvix
