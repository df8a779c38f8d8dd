/*
 * Answers which applications run, which one was in front before the current one, and which volumes
 * are mounted, from two monitors that are made on first use. X11 property events and accessibility
 * bus signals both end in becameCurrent, which moves the current application to the last used one.
 * Questions about the front application first drain waiting X11 events, while bus signals arrive
 * through the event loop. The volume monitor keeps the kernel's mount table open, compares each
 * new reading with the set it holds and emits signals for the differences.
 */
#include "services/workspace/monitors.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QSocketNotifier>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform/gui/front_window.h"
#include "platform/threads.h"
#include "services/process_queries.h"

namespace orvix::services {
namespace {

QString unescapeMountPath(const QByteArray& field) {
  // mountinfo writes blanks, tabs, newlines and backslashes as octal escapes.
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    // An escape is a backslash and three octal digits: "my\040disk" holds octal 040, which is 32,
    // a blank, and gives "my disk". A backslash without three valid digits after it is kept as it
    // is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int v = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out.append(char(v));
        i += 3;
        continue;
      }
    }
    out.append(field[i]);
  }
  return QFile::decodeName(out);
}

// Compares exact type names. Types not listed, tmpfs among them, count as volumes unless their
// mount point is hidden.
bool isPseudoFileSystem(const QByteArray& type) {
  static const char* const pseudo[] = {"proc",     "sysfs",   "devtmpfs", "devpts",     "cgroup",    "cgroup2",
                                       "securityfs", "pstore", "bpf",     "debugfs",    "tracefs",   "mqueue",
                                       "hugetlbfs", "fusectl", "configfs", "autofs",    "binfmt_misc", "efivarfs",
                                       "nsfs",     "rpc_pipefs", "selinuxfs", "ramfs"};
  for (const char* p : pseudo) {
    if (type == p) return true;
  }
  return false;
}

bool isHiddenMountPoint(const QString& path) {
  for (const char* prefix : {"/proc", "/sys", "/dev"}) {
    // The added slash limits the match to whole folder names: "/dev/shm" is hidden, "/devel" is
    // not.
    if (path == QLatin1String(prefix) || path.startsWith(QLatin1String(prefix) + QLatin1Char('/'))) return true;
  }
  if (path == QLatin1String("/run")) return true;
  // "/run/user/1000" is hidden and "/run/media/ann/disk" is shown. "/run/media" itself is hidden,
  // as it lacks the final slash.
  return path.startsWith(QLatin1String("/run/")) && !path.startsWith(QLatin1String("/run/media/"));
}

QByteArray readMountInfo(int fd) {
  QByteArray all;
  char buffer[65536];
  // The descriptor stays open between readings, so each one has to start again from the beginning.
  if (::lseek(fd, 0, SEEK_SET) != 0) return all;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, n);
  }
  return all;
}

// Milliseconds the accessibility bus has to answer the monitor's setup.
constexpr int AccessibilityWait = 1000;

std::optional<RunningApplication> applicationOfProcess(pid_t pid) {
  const QVariantMap info = processInformation(pid);
  // No information means the process is gone or cannot be described. A process with information
  // but no identifier still gives an application, with an empty bundleIdentifier.
  if (info.isEmpty()) return std::nullopt;
  RunningApplication app;
  app.processIdentifier = pid;
  app.bundleIdentifier = info.value(QStringLiteral("CFBundleIdentifier")).toString();
  app.executable = info.value(QStringLiteral("CFBundleExecutable")).toString();
  return app;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  // The 0 has the server create a missing atom, so the number is valid even before a window
  // manager uses the name. The reply belongs to the caller and must be freed.
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  free(reply);
  return atom;
}

std::optional<uint32_t> cardinalProperty(xcb_connection_t* c, uint32_t window, xcb_atom_t atom, xcb_atom_t type) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, type, 0, 1), nullptr);
  if (!reply) return std::nullopt;
  std::optional<uint32_t> value;
  // A missing property has format 0 and one of another type comes back without data, so both give
  // no value. The request asks for one 32-bit unit, hence the 4 bytes.
  if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
    value = *static_cast<uint32_t*>(xcb_get_property_value(reply));
  free(reply);
  return value;
}

}  // namespace

// --- Running applications ------------------------------------------------------------------

RunningApplicationsMonitor& RunningApplicationsMonitor::sharedMonitor() {
  // Never deleted, so no destructor runs while the program's statics are torn down.
  static RunningApplicationsMonitor* monitor = new RunningApplicationsMonitor();
  return *monitor;
}

RunningApplicationsMonitor::RunningApplicationsMonitor() {
  if (QCoreApplication::instance() && !isMainThread())
    moveToThread(QCoreApplication::instance()->thread());
  scanRunningApplications();
  // Must be set before connectDisplay, which takes the first current application from X11 only
  // outside Wayland.
  wayland_ = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  connectDisplay();
  if (wayland_) {
    // Registering comes before the question about the front window, so an activation in between
    // waits in the event loop instead of being missed.
    connectAccessibilityBus();
    // The application in front now: activations tell only of changes.
    if (const std::optional<FrontWindow> front = frontWindow(AccessibilityWait))
      current_ = applicationOfProcess(front->processId);
  }
}

RunningApplicationsMonitor::~RunningApplicationsMonitor() {
  // The notifier watches the connection's descriptor, so it has to go before the disconnect closes
  // that descriptor.
  delete notifier_;
  if (connection_) xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
  if (!accessibilityConnection_.isEmpty()) QDBusConnection::disconnectFromBus(accessibilityConnection_);
}

void RunningApplicationsMonitor::scanRunningApplications() {
  bundleIdentifiers_.clear();
  bundleIdentifiers_.reserve(32);
  for (const QVariantMap& info : processInformationList()) {
    const QString id = info.value(QStringLiteral("CFBundleIdentifier")).toString();
    if (!id.isEmpty()) bundleIdentifiers_.insert(id);
  }
  // Taken after the scan, so the time a slow scan needs does not count towards its age.
  scanned_ = std::chrono::steady_clock::now();
}

bool RunningApplicationsMonitor::applicationWithBundleIdentifierRunning(const QString& bundleIdentifier) {
  if (bundleIdentifier.isEmpty()) return false;
  // A set 400 ms old answers directly and one 600 ms old is rebuilt first, so an application that
  // has just started or quit can be reported late by up to half a second.
  if (std::chrono::steady_clock::now() - scanned_ > std::chrono::milliseconds(500)) scanRunningApplications();
  return bundleIdentifiers_.contains(bundleIdentifier);
}

void RunningApplicationsMonitor::connectDisplay() {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  // A failed xcb_connect still returns an object, which has to be released as well.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // Walks to the screen the display name chose: ":0.1" gives screen 1, one step from the first.
  // Running out of screens gives up the connection.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return;
  }
  // Set only once the screen is known, so a non-null connection_ implies a valid root_.
  connection_ = c;
  root_ = it.data->root;
  activeAtom_ = internAtom(c, "_NET_ACTIVE_WINDOW");
  pidAtom_ = internAtom(c, "_NET_WM_PID");
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Events are selected before the active window is first read, so a change after that reading
  // arrives as an event.
  xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
  // Requests are buffered, and in a Wayland session no reply is awaited here that would push this
  // one out.
  xcb_flush(c);
  if (!wayland_)
    current_ = applicationOfWindow(cardinalProperty(c, root_, activeAtom_, XCB_ATOM_WINDOW).value_or(0));
  if (QCoreApplication::instance()) {
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drainDisplayEvents(); });
  }
}

void RunningApplicationsMonitor::connectAccessibilityBus() {
  // The session bus names the accessibility bus; it is asked without
  // starting it, so a session without one gets none.
  QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
  ask.setAutoStartService(false);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, AccessibilityWait);
  const QString address =
      reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
  if (address.isEmpty()) return;
  static std::atomic<int> serial{0};
  // Connection names are shared by the whole process; the serial keeps this one from meeting an
  // existing connection.
  const QString name = QStringLiteral("orvix-running-applications-%1").arg(++serial);
  QDBusConnection connection = QDBusConnection::connectToBus(address, name);
  if (!connection.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return;
  }
  // Stored only after a successful connection; windowActivated and the destructor find the
  // connection by this name.
  accessibilityConnection_ = name;
  // The empty service and path match signals from every application on the bus.
  connection.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Window"), QStringLiteral("Activate"),
                     this, SLOT(windowActivated(QDBusMessage)));
  connection.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                     QStringLiteral("StateChanged"), this, SLOT(stateChanged(QDBusMessage)));
  // Toolkits send events only while someone has registered for them.
  for (const char* event : {"window:activate", "object:state-changed:active"}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    call << QString::fromLatin1(event) << QStringList() << QString();
    // The reply is not looked at. Each call can hold up the monitor's construction for as long as
    // AccessibilityWait.
    connection.call(call, QDBus::Block, AccessibilityWait);
  }
}

void RunningApplicationsMonitor::windowActivated(const QDBusMessage& message) {
  QDBusConnection connection(accessibilityConnection_);
  // The bus turns the sender's connection name into its process. If the sender has already left,
  // the reply is invalid and the current application stays.
  const QDBusReply<uint> pid = connection.interface()->servicePid(message.service());
  if (pid.isValid() && pid.value() > 0) becameCurrent(applicationOfProcess(pid_t(pid.value())));
}

void RunningApplicationsMonitor::stateChanged(const QDBusMessage& message) {
  const QVariantList arguments = message.arguments();
  // Only the change to active (value 1) counts. A window that loses the state sends 0, and its
  // application stays current until another one is activated.
  if (arguments.size() < 2 || arguments.at(0).toString() != QLatin1String("active") || arguments.at(1).toInt() != 1)
    return;
  windowActivated(message);
}

void RunningApplicationsMonitor::becameCurrent(const std::optional<RunningApplication>& now) {
  // Applications compare by process, so a second window of the same one, or two events for one
  // activation, leave lastUsed_ alone. Going from process 10 to 20 makes 10 the last used, and
  // another event from 20 changes nothing.
  if (current_ != now) lastUsed_ = current_;
  current_ = now;
}

std::optional<RunningApplication> RunningApplicationsMonitor::applicationOfWindow(uint32_t window) {
  if (!connection_ || window == 0) return std::nullopt;
  const std::optional<uint32_t> pid =
      cardinalProperty(static_cast<xcb_connection_t*>(connection_), window, pidAtom_, XCB_ATOM_CARDINAL);
  // Setting _NET_WM_PID is up to the client, so a window without it gives no application.
  if (!pid || *pid == 0) return std::nullopt;
  return applicationOfProcess(pid_t(*pid));
}

void RunningApplicationsMonitor::readActiveWindow() {
  // Reached only from drainDisplayEvents, which has checked that there is a connection.
  auto* c = static_cast<xcb_connection_t*>(connection_);
  const std::optional<RunningApplication> now =
      applicationOfWindow(cardinalProperty(c, root_, activeAtom_, XCB_ATOM_WINDOW).value_or(0));
  // XWayland names no window while a native one has the focus: the bus
  // tells which.
  if (wayland_ && !now) return;
  becameCurrent(now);
}

void RunningApplicationsMonitor::drainDisplayEvents() {
  auto* c = static_cast<xcb_connection_t*>(connection_);
  if (!c) return;
  // Waiting for a reply can move further events from the socket into xcb's own queue, where the
  // notifier does not see them, so the loop runs until that queue is empty too.
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    // The top bit marks events sent by another client and is masked off before comparing.
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
      const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
      // Reads the property's value of now, not of the event: if the front went from A to B to C
      // before the drain, the first event already finds C, and A becomes the last used.
      if (p->window == root_ && p->atom == activeAtom_) readActiveWindow();
    }
    free(event);
  }
}

std::optional<RunningApplication> RunningApplicationsMonitor::lastUsedApplication() {
  // Lets programs without an event loop see X11 changes when they ask.
  drainDisplayEvents();
  return lastUsed_;
}

std::optional<RunningApplication> RunningApplicationsMonitor::currentlyUsedApplication() {
  drainDisplayEvents();
  return current_;
}

// --- Mounted volumes -------------------------------------------------------------------------

MountedVolumesMonitor& MountedVolumesMonitor::sharedMonitor() {
  static MountedVolumesMonitor* monitor = new MountedVolumesMonitor();
  return *monitor;
}

QSet<QString> MountedVolumesMonitor::volumePathsOfMountInfo(const QByteArray& mountinfo) {
  QSet<QString> paths;
  paths.reserve(8);
  for (const QByteArray& line : mountinfo.split('\n')) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 7) continue;
    // The optional fields vary in number, so the type is found by the dash after them. In "40 25
    // 8:1 / /mnt/a rw shared:1 - ext4 /dev/sda1 rw" the dash is field 7 and the type field 8;
    // without "shared:1" they are 6 and 7.
    const qsizetype dash = fields.indexOf(QByteArray("-"), 6);
    if (dash < 0 || dash + 1 >= fields.size()) continue;
    if (isPseudoFileSystem(fields[dash + 1])) continue;
    const QString mountPoint = unescapeMountPath(fields[4]);
    if (isHiddenMountPoint(mountPoint)) continue;
    // Mounts stacked on one mount point are one entry, so adding or removing one of several emits
    // nothing.
    paths.insert(mountPoint);
  }
  return paths;
}

MountedVolumesMonitor::MountedVolumesMonitor() {
  if (QCoreApplication::instance() && !isMainThread())
    moveToThread(QCoreApplication::instance()->thread());
  fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0) {
    // The volumes present at the start fill the set without signals. If the file could not be
    // opened, the set stays empty.
    volumePaths_ = volumePathsOfMountInfo(readMountInfo(fd_));
    // The kernel marks the file exceptional (POLLPRI) after every change.
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { rescan(); });
  }
}

MountedVolumesMonitor::~MountedVolumesMonitor() {
  // As with the display, the notifier goes before its descriptor is closed.
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

void MountedVolumesMonitor::rescan() {
  if (fd_ < 0) return;
  const QSet<QString> now = volumePathsOfMountInfo(readMountInfo(fd_));
  const QSet<QString> added = now - volumePaths_;
  const QSet<QString> removed = volumePaths_ - now;
  // Replaced before the signals, so a slot that asks for the mounted volumes gets the new set, and
  // the rescan this causes does not announce the same change again.
  volumePaths_ = now;
  for (const QString& path : added) {
    emit volumeNotification(QString::fromLatin1(WorkspaceDidMountVolumeNotification), path);
    emit didMountVolume(path);
  }
  for (const QString& path : removed) {
    emit volumeNotification(QString::fromLatin1(WorkspaceDidUnmountVolumeNotification), path);
    emit didUnmountVolume(path);
  }
}

// The rescan emits its signals from within this call, so directly connected slots run before the
// list is returned.
QStringList MountedVolumesMonitor::mountedVolumePaths() {
  // Programs without an event loop see changes when they ask.
  rescan();
  return QStringList(volumePaths_.begin(), volumePaths_.end());
}

std::optional<RunningApplication> lastUsedApplication() {
  // The first call creates the monitor, so applications used before it are not known.
  return RunningApplicationsMonitor::sharedMonitor().lastUsedApplication();
}

bool applicationWithBundleIdentifierLaunched(const QString& bundleIdentifier) {
  return RunningApplicationsMonitor::sharedMonitor().applicationWithBundleIdentifierRunning(bundleIdentifier);
}

QStringList mountedVolumePaths() { return MountedVolumesMonitor::sharedMonitor().mountedVolumePaths(); }

}  // namespace orvix::services
