// The session's accessibility bus (AT-SPI2), reached over QtDBus: which
// applications are on it, and the address of the document an application
// shows.
//
// The session bus names the accessibility bus: "org.a11y.Bus" answers
// `GetAddress`. It is asked without starting the service on demand, so a
// session where no accessibility bus runs gets none rather than a new bus.
// On that bus the registry ("org.a11y.atspi.Registry", object
// "/org/a11y/atspi/accessible/root") lists the applications; each
// application's tree is walked (breadth first, at most `NodeLimit` nodes)
// from its active window (state ACTIVE), else its first window, to the first
// object that implements "org.a11y.atspi.Document" and has a "DocURL"
// attribute: web browsers publish the page address there when
// accessibility is on.
//
//   if (auto bus = AccessibilityBus::connect(1000)) {
//     for (const AccessibleApplication& app : bus->applications(1000))
//       if (app.name == "Firefox") url = bus->frontDocumentURL(app, 1000);
//   }
//
// Each operation takes at most the given milliseconds in all; a peer that
// does not answer in time makes its part of the result none. Use an object from one thread.
#pragma once

#include <sys/types.h>

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/atspi_values.h"

namespace orvix {

struct AccessibleApplication {
  QString busName;  // the application's connection on the accessibility bus
  QString path;     // its root object
  QString name;     // its accessible name ("Firefox")
  pid_t processId = 0;  // 0 when the bus does not say
};

// An application's top-level window in state ACTIVE: the window that has
// the keyboard focus of the desktop, as the toolkit learnt it from the
// display server (X11 or Wayland alike).
struct ActiveFrame {
  AccessibleApplication application;
  AccessibleElement frame;
  QString title;  // the frame's accessible name: its window title
};

class AccessibilityBus {
 public:
  static constexpr int NodeLimit = 2000;

  // Null when there is no session bus or it names no accessibility bus, or
  // that bus cannot be reached.
  static std::unique_ptr<AccessibilityBus> connect(int timeoutMs);
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  QString address() const { return address_; }
  // The registry's applications, in its order.
  std::vector<AccessibleApplication> applications(int timeoutMs) const;
  // The first application, in the registry's order, with a top-level window
  // in state ACTIVE; none when no application has one or none answers in
  // time. The applications are asked all at once, so one that hangs costs
  // the time limit, not the others' answers.
  std::optional<ActiveFrame> activeFrame(int timeoutMs) const;
  // The "DocURL" of the application's front document; null when none.
  QString frontDocumentURL(const AccessibleApplication& application, int timeoutMs) const;
  // The text selected in the focused text object of the application's
  // active (else first) window; null when nothing is focused or selected.
  QString focusedSelection(const AccessibleApplication& application, int timeoutMs) const;

 private:
  AccessibilityBus(QString address, QString connectionName)
      : address_(std::move(address)), connectionName_(std::move(connectionName)) {}

  QString address_;
  QString connectionName_;
};

}  // namespace orvix
