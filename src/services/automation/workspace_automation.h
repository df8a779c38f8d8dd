// Asking other applications what they show, and whether we may.
//
// The see-also of the front page asks the front application for the
// address and title of its front document; the index-update launcher asks
// whether the robot can read an indexed folder. On Linux:
//
// - Reading protected places is a readability test (platform/read_access.h):
//   a folder that can be listed, a file whose first bytes can be read, or a
//   path that does not exist answers YES. No probe file is written and no
//   alert is shown.
// - Automation permission: there is no per-application consent to send
//   events, so an application may be asked when it runs; never an alert.
//   Launching for automation starts the application's desktop entry and
//   waits up to 2 s for it to run.
// - The front document's address comes from the accessibility bus
//   (platform/gui/accessibility_bus.h): the "DocURL" of the document in the
//   application's active window. The application is found on the bus by its
//   process (when its identifier is given) or by its accessible name. No
//   script text is built from names, no keystrokes are sent, the clipboard
//   is never touched.
// - The front title is asked of the browsers named in
//   `titledBrowserNames` only: the title of the browser's window in front
//   (platform/gui/front_window.h: the X server's active window, or in a
//   Wayland session the accessibility bus's), else of its topmost window in
//   the stacking order. The front page's source has no source at all here.
// - The frontmost browser and mail client are the topmost windows in the
//   window manager's stacking order whose process is a known browser or
//   mail client (`browserIdentifiers`, `mailClientIdentifiers`).
//
// Without a display, a session bus or an accessibility bus, the answers are
// none.
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace orvix::services {

// What the automation code needs to know of applications. The defaults
// use the process table (an application runs when a process of this user
// runs its executable) and start the desktop entry "<identifier>.desktop"
// from the XDG application folders with `gio launch`; the running-
// applications monitor replaces both.
struct AutomationApplications {
  std::function<bool(const QString& identifier)> isRunning;
  std::function<bool(const QString& identifier)> launch;
};
// Installs the functions (empty members keep the defaults); answers the
// previous ones.
AutomationApplications setAutomationApplications(AutomationApplications applications);

// Browser identifiers, in order of preference: Firefox, Google Chrome,
// Chromium, Opera, Vivaldi, Brave, Epiphany.
const QStringList& browserIdentifiers();
// Mail clients: Thunderbird, Evolution, KMail, Geary.
const QStringList& mailClientIdentifiers();

// YES when the path can be read or does not exist; NO for an empty path.
bool requestFullDiskAccessAtPath(const QString& path);
// YES when the application runs; NO for an empty identifier. Never asks.
bool permissionToAutomateApplicationWithBundleIdentifier(const QString& identifier, bool askUserIfNeeded);
// Starts the application when it does not run, then answers the permission.
bool launchApplicationWithBundleIdentifierForAutomation(const QString& identifier);

// The address of the application's front document, or none. `timeout` is
// in whole seconds (below 1: 1). With an identifier, the application must
// run (the permission above).
QString frontmostURLOfApplicationNamed(const QString& name, const QString& identifier, bool askUserIfNeeded,
                                       int timeout);
inline QString frontmostURLOfApplicationNamed(const QString& name, const QString& identifier) {
  return frontmostURLOfApplicationNamed(name, identifier, true, 1);
}
// The browsers whose front title is answered, by exact name: "Safari",
// "Google Chrome", "Opera", "Vivaldi", "Strivane", "Strivane Pro",
// "Brave Browser".
const QStringList& titledBrowserNames();
// The title of the named browser's front window; none for any other name,
// or when the browser shows no window. The identifier is not used.
QString frontmostTitleOfApplicationNamed(const QString& name, const QString& identifier);
// Always none: no application hands out its page source here.
QString frontmostSourceOfApplicationNamed(const QString& name, const QString& identifier);

struct FrontApplication {
  pid_t processIdentifier = 0;
  QString bundleIdentifier;
  QString localizedName;
  QString executablePath;
};
std::optional<FrontApplication> frontMostBrowser();
std::optional<FrontApplication> frontMostMailClient();

}  // namespace orvix::services
