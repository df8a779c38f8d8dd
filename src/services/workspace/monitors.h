// Which applications run and which volumes are mounted, kept without asking
// the system on every question.
//
// Running applications are the processes of this user whose executable is
// a known application (process_queries.h); the set is rebuilt from /proc
// when it is older than half a second. The application used before the
// current one is followed through the X11 root window's
// _NET_ACTIVE_WINDOW and the window's _NET_WM_PID (nothing under Wayland or
// without a display).
//
// Mounted volumes are the mount points of /proc/self/mountinfo that hold
// real file systems (not /proc, /sys, /dev or /run below /run/media). The
// kernel flags every change of that file, and the monitor then posts
// "WorkspaceDidMountVolumeNotification" / "WorkspaceDidUnmountVolumeNotification"
// with the mount point as object (`volumeNotification`). Notices need the
// thread's event loop.
#pragma once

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
  void readActiveWindow();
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
