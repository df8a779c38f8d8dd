// Which applications run and which volumes are mounted, kept without asking
// the system on every question.
//
// Running applications are the processes of this user whose executable is
// a known application (process_queries.h); the set is rebuilt from /proc
// when it is older than half a second. The application used before the
// current one follows the window in front by the rule of
// platform/gui/front_window.h:
// - outside Wayland, the X11 root window's _NET_ACTIVE_WINDOW and the
//   window's _NET_WM_PID (nothing without a display);
// - in a Wayland session, the accessibility bus first: the monitor registers
//   for the toolkits' window activations ("window:activate", and a
//   top-level's "object:state-changed:active") and takes the sender's
//   process from the bus. XWayland's active window still counts when it
//   names an X client; its "no window", which is all it says while a native
//   window has the focus, is ignored. The window in front when the monitor
//   starts is asked for once (platform/gui/front_window.h), so the current
//   application is known before the first activation is heard.
// Both need the thread's event loop, or a question, to hear changes.
//
// Mounted volumes are the mount points of /proc/self/mountinfo that hold
// real file systems (not /proc, /sys, /dev or /run below /run/media). The
// kernel flags every change of that file, and the monitor then posts
// "WorkspaceDidMountVolumeNotification" / "WorkspaceDidUnmountVolumeNotification"
// with the mount point as object (`volumeNotification`). Notices need the
// thread's event loop.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;

namespace orvix::services {

inline constexpr const char* WorkspaceDidMountVolumeNotification = "WorkspaceDidMountVolumeNotification";
inline constexpr const char* WorkspaceDidUnmountVolumeNotification = "WorkspaceDidUnmountVolumeNotification";

struct RunningApplication {
  pid_t processIdentifier = 0;
  QString bundleIdentifier;  // empty for an unknown program
  QString executable;
  friend bool operator==(const RunningApplication& a, const RunningApplication& b) {
    return a.processIdentifier == b.processIdentifier;
  }
};

class RunningApplicationsMonitor : public QObject {
  Q_OBJECT
 public:
  static RunningApplicationsMonitor& sharedMonitor();

  bool applicationWithBundleIdentifierRunning(const QString& bundleIdentifier);
  std::optional<RunningApplication> lastUsedApplication();
  std::optional<RunningApplication> currentlyUsedApplication();

  void scanRunningApplications();

 private:
  RunningApplicationsMonitor();
  ~RunningApplicationsMonitor() override;
  void connectDisplay();
  void connectAccessibilityBus();
  void readActiveWindow();
  void becameCurrent(const std::optional<RunningApplication>& now);
  Q_SLOT void windowActivated(const QDBusMessage& message);
  Q_SLOT void stateChanged(const QDBusMessage& message);
  void drainDisplayEvents();
  std::optional<RunningApplication> applicationOfWindow(uint32_t window);

  QSet<QString> bundleIdentifiers_;
  std::chrono::steady_clock::time_point scanned_{};
  std::optional<RunningApplication> lastUsed_;
  std::optional<RunningApplication> current_;
  void* connection_ = nullptr;  // xcb_connection_t
  uint32_t root_ = 0;
  uint32_t activeAtom_ = 0;
  uint32_t pidAtom_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  bool wayland_ = false;
  QString accessibilityConnection_;  // the bus connection's name, empty when none
};

class MountedVolumesMonitor : public QObject {
  Q_OBJECT
 public:
  static MountedVolumesMonitor& sharedMonitor();

  // The mount points, in no particular order.
  QStringList mountedVolumePaths();

  // The mount points of mountinfo text (exposed for tests).
  static QSet<QString> volumePathsOfMountInfo(const QByteArray& mountinfo);

 signals:
  void volumeNotification(const QString& name, const QString& devicePath);
  void didMountVolume(const QString& devicePath);
  void didUnmountVolume(const QString& devicePath);

 private:
  MountedVolumesMonitor();
  ~MountedVolumesMonitor() override;
  void rescan();

  QSet<QString> volumePaths_;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

// The workspace's forwarders.
std::optional<RunningApplication> lastUsedApplication();
bool applicationWithBundleIdentifierLaunched(const QString& bundleIdentifier);
QStringList mountedVolumePaths();

}  // namespace orvix::services
