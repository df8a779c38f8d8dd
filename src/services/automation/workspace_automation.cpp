/*
 * Finds, launches and queries desktop applications: whether one is running, which listed browser
 * or mail client is topmost, and the URL or title of a browser's front window. The running check
 * and the launch go through a replaceable pair of functions, kept in one slot behind a mutex and
 * copied out before use. Window questions are answered by the accessibility bus or by the X
 * server's stacking order, and process information ties a window's process to an application.
 * Failures come back as false, a null string or no value.
 */
#include "services/automation/workspace_automation.h"

#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <mutex>

#include "platform/gui/accessibility_bus.h"
#include "platform/gui/front_window.h"
#include "platform/gui/x11_windows.h"
#include "platform/read_access.h"
#include "services/process_queries.h"
#include "services/task_runners.h"

namespace orvix::services {

namespace {

// Seconds the launch waits for the application to run.
constexpr double LaunchWait = 2.0;
// Milliseconds the accessibility bus has to name the window in front.
constexpr int FrontWindowWait = 1000;

// The desktop entry "<identifier>.desktop" in the XDG application folders.
QString desktopEntryOf(const QString& identifier) {
  // The identifier becomes part of a file name: a slash would lead to other folders, and a leading
  // dot to hidden entries.
  if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')) || identifier.startsWith(QLatin1Char('.'))) {
    return QString();
  }
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
  QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
  QStringList folders{dataHome};
  folders += dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  // The user's own folder stands first, so an entry there hides one of the same name in the system
  // folders.
  for (const QString& folder : folders) {
    const QString entry = folder + QStringLiteral("/applications/") + identifier + QStringLiteral(".desktop");
    if (QFile::exists(entry)) return entry;
  }
  return QString();
}

bool defaultIsRunning(const QString& identifier) { return isProcessWithBundleIdentifierRunning(identifier); }

// The wait is for the gio tool, not for the application, which may still be starting when this
// returns; the caller polls for that.
bool defaultLaunch(const QString& identifier) {
  const QString entry = desktopEntryOf(identifier);
  if (entry.isEmpty()) return false;
  ToolTask gio{QStringLiteral("gio"), {QStringLiteral("launch"), entry}};
  gio.captureOutput = true;
  gio.captureError = true;
  return launchAndWaitUntilExit(gio);
}

std::mutex& applicationsMutex() {
  static std::mutex m;
  return m;
}
// Returns a reference to shared state, so the caller has to hold applicationsMutex while using it.
AutomationApplications& applicationsSlot() {
  static AutomationApplications applications{&defaultIsRunning, &defaultLaunch};
  return applications;
}
// Hands out a copy so that the functions are called without the lock. A launch can take long, and
// a replacement that itself calls setAutomationApplications would otherwise block on the mutex.
AutomationApplications currentApplications() {
  std::lock_guard lock(applicationsMutex());
  return applicationsSlot();
}

QString bundleIdentifierOfProcess(pid_t pid) {
  return processInformation(pid).value(QStringLiteral("CFBundleIdentifier")).toString();
}

// The application of a process when its identifier is one of `identifiers`.
std::optional<FrontApplication> applicationAmong(pid_t pid, const QStringList& identifiers) {
  const QVariantMap info = processInformation(pid);
  const QString identifier = info.value(QStringLiteral("CFBundleIdentifier")).toString();
  // A process without an identifier is refused even if the list held an empty string.
  if (identifier.isEmpty() || !identifiers.contains(identifier)) return std::nullopt;
  return FrontApplication{pid, identifier, info.value(QStringLiteral("CFBundleName")).toString(),
                          info.value(QStringLiteral("BundlePath")).toString()};
}

// The process runs the application of that name ("Google Chrome").
bool isApplicationNamed(pid_t pid, const QString& name) {
  return pid > 0 && processInformation(pid).value(QStringLiteral("CFBundleName")).toString() == name;
}

std::optional<FrontApplication> frontMostOf(const QStringList& identifiers) {
  // Under Wayland the X server's stacking order holds only XWayland's
  // clients: the window in front, as the accessibility bus knows it, comes
  // first.
  if (isWaylandSession()) {
    // When the window in front belongs to no listed application, the search goes on below. The
    // result is thus the topmost listed application found, not necessarily the one in front.
    if (const std::optional<FrontWindow> front = frontWindowOfAccessibilityBus(FrontWindowWait))
      if (std::optional<FrontApplication> application = applicationAmong(front->processId, identifiers))
        return application;
  }
  std::unique_ptr<X11Windows> x11 = X11Windows::connect();
  if (!x11) return std::nullopt;
  const std::vector<X11Windows::Window> stacking = x11->stackingOrder();
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {  // top first
    const std::optional<pid_t> pid = x11->processIdOfWindow(*it);
    // A window whose process is unknown cannot be matched and is passed over.
    if (!pid) continue;
    if (std::optional<FrontApplication> application = applicationAmong(*pid, identifiers)) return application;
  }
  return std::nullopt;
}

}  // namespace

AutomationApplications setAutomationApplications(AutomationApplications applications) {
  std::lock_guard lock(applicationsMutex());
  // The copy has to be taken before the two assignments, so that the caller can later pass the old
  // pair back. An empty member in the new pair selects the default function for it.
  AutomationApplications old = applicationsSlot();
  applicationsSlot().isRunning = applications.isRunning ? applications.isRunning : &defaultIsRunning;
  applicationsSlot().launch = applications.launch ? applications.launch : &defaultLaunch;
  return old;
}

const QStringList& browserIdentifiers() {
  static const QStringList identifiers{
      QStringLiteral("org.mozilla.firefox"),  QStringLiteral("com.google.Chrome"),
      QStringLiteral("org.chromium.Chromium"), QStringLiteral("com.opera.Opera"),
      QStringLiteral("com.vivaldi.Vivaldi"),   QStringLiteral("com.brave.Browser"),
      QStringLiteral("org.gnome.Epiphany"),
  };
  return identifiers;
}

const QStringList& mailClientIdentifiers() {
  static const QStringList identifiers{
      QStringLiteral("org.mozilla.Thunderbird"), QStringLiteral("org.gnome.Evolution"),
      QStringLiteral("org.kde.kmail2"),          QStringLiteral("org.gnome.Geary"),
  };
  return identifiers;
}

bool requestFullDiskAccessAtPath(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  struct stat st{};
  // Nothing at the path means nothing to ask access for, hence true. Other stat errors, such as a
  // parent folder that may not be entered, fall through to the read check.
  if (::stat(native.constData(), &st) != 0 && errno == ENOENT) return true;  // nothing there (or a dangling link)
  return canReadPath(native.constData());
}

// The unnamed flag has no effect, as nobody is asked here: a running application counts as
// permitted, one that is not running as refused.
bool permissionToAutomateApplicationWithBundleIdentifier(const QString& identifier, bool) {
  if (identifier.isEmpty()) return false;
  return currentApplications().isRunning(identifier);
}

bool launchApplicationWithBundleIdentifierForAutomation(const QString& identifier) {
  if (identifier.isEmpty()) return false;
  // One copy serves the check, the launch and the wait, so a replacement made meanwhile does not
  // mix two pairs. The final check fetches the current pair again.
  const AutomationApplications applications = currentApplications();
  if (!applications.isRunning(identifier)) {
    if (!applications.launch(identifier)) return false;
    // Give the application up to 2 s to come up.
    const QDeadlineTimer deadline(static_cast<qint64>(LaunchWait * 1000));
    while (!applications.isRunning(identifier) && !deadline.hasExpired()) runForTimeInterval(0.05);
  }
  // Asking again here turns an application that did not come up in time into false, even though
  // its launch succeeded.
  return permissionToAutomateApplicationWithBundleIdentifier(identifier, true);
}

QString frontmostURLOfApplicationNamed(const QString& name, const QString& identifier, bool askUserIfNeeded,
                                       int timeout) {
  // A null name ends the call, but an empty one goes on and can match through the identifier
  // alone.
  if (name.isNull()) return QString();
  // Without an identifier the running check is skipped and applications are matched by name only.
  if (!identifier.isEmpty() && !permissionToAutomateApplicationWithBundleIdentifier(identifier, askUserIfNeeded)) {
    return QString();
  }
  // One deadline covers all bus calls: with a timeout of 3 s, a connection that takes 1 s leaves 2
  // s for the rest. Timeouts below 1 s are raised to 1 s.
  const QDeadlineTimer deadline(static_cast<qint64>(std::max(timeout, 1)) * 1000);
  std::unique_ptr<AccessibilityBus> bus = AccessibilityBus::connect(static_cast<int>(deadline.remainingTime()));
  if (!bus) return QString();
  for (const AccessibleApplication& application : bus->applications(static_cast<int>(deadline.remainingTime()))) {
    // Either match is enough. The process is compared by its exact identifier, the name without
    // regard to case.
    const bool byProcess = !identifier.isEmpty() && application.processId > 0 &&
                           bundleIdentifierOfProcess(application.processId) == identifier;
    const bool byName = !name.isEmpty() && application.name.compare(name, Qt::CaseInsensitive) == 0;
    if (!byProcess && !byName) continue;
    if (deadline.hasExpired()) break;
    const QString url = bus->frontDocumentURL(application, static_cast<int>(deadline.remainingTime()));
    // A match without a URL does not end the search, since another entry on the bus may match as
    // well.
    if (!url.isEmpty()) return url;
  }
  return QString();
}

const QStringList& titledBrowserNames() {
  static const QStringList names{
      QStringLiteral("Safari"),   QStringLiteral("Google Chrome"), QStringLiteral("Opera"),
      QStringLiteral("Vivaldi"),  QStringLiteral("Strivane"),      QStringLiteral("Strivane Pro"),
      QStringLiteral("Brave Browser"),
  };
  return names;
}

// The name has to equal a listed one exactly, including case; any other gives null before a window
// is looked at. The second argument is ignored.
QString frontmostTitleOfApplicationNamed(const QString& name, const QString&) {
  if (!titledBrowserNames().contains(name)) return QString();
  // The named browser's window: the one in front when it is the browser's,
  // else the browser's topmost window in the window manager's stacking order.
  if (const std::optional<FrontWindow> front = frontWindow(FrontWindowWait))
    if (isApplicationNamed(front->processId, name)) return front->title.isEmpty() ? QString() : front->title;
  std::unique_ptr<X11Windows> x11 = X11Windows::connect();
  if (!x11) return QString();
  const std::vector<X11Windows::Window> stacking = x11->stackingOrder();
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {  // top first
    const std::optional<pid_t> pid = x11->processIdOfWindow(*it);
    if (!pid || !isApplicationNamed(*pid, name)) continue;
    // The topmost window of the application settles the answer: if its title is empty the result
    // is null, and windows further down are not tried.
    const QString title = x11->titleOfWindow(*it);
    return title.isEmpty() ? QString() : title;
  }
  return QString();
}

// Null for every application, as page source is not read here.
QString frontmostSourceOfApplicationNamed(const QString&, const QString&) { return QString(); }

std::optional<FrontApplication> frontMostBrowser() { return frontMostOf(browserIdentifiers()); }

std::optional<FrontApplication> frontMostMailClient() { return frontMostOf(mailClientIdentifiers()); }

}  // namespace orvix::services
