// Questions about this process, other processes and the machine, answered
// from /proc and sysfs.
//
// Applications are named by reverse-DNS identifiers; `knownApplications()`
// maps each identifier of this system (and of the few other programs the
// system asks about) to its name and executable file name, which is how a
// running process is recognised. Names compare exactly.
//
// Process information is a dictionary with the keys "pid" and "PPID"
// (integers), "CFBundleExecutable" (file name of the executable),
// "CFBundleName" and "CFBundleIdentifier" (when the executable is a known
// application) and "BundlePath" (the executable's path).
#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace orvix::services {

struct ApplicationIdentity {
  QString identifier;  // "com.halvenor.vesmor"
  QString name;        // "ORVIXvesmor Nollet"
  QString executable;  // "orvixvesmornollet"
};

const std::vector<ApplicationIdentity>& knownApplications();
std::optional<ApplicationIdentity> applicationWithIdentifier(const QString& identifier);
std::optional<ApplicationIdentity> applicationWithExecutable(const QString& executable);

// The machine's model ("product_name" of the DMI table, else the device
// tree's model); null when unknown.
QString modelName();

// Information of every process of this user, in process-number order.
std::vector<QVariantMap> processInformationList();
// Information of one process; empty when it does not exist.
QVariantMap processInformation(pid_t pid);
// The first process of this user whose entry for key equals value; empty
// for an empty key or a null value.
QVariantMap infoForProcessWithObjectForKey(const QString& key, const QVariant& value);
bool isProcessWithBundleNameRunning(const QString& name);
bool isProcessWithBundleIdentifierRunning(const QString& identifier);

// NO for ids below 1, this process and ids that do not exist; otherwise
// sends SIGINT and answers YES.
bool killProcessWithIdentifier(pid_t pid);
// Interrupts the first child of this process that runs the named
// application; other processes, even of this user, are never signalled.
bool killProcessWithBundleName(const QString& name);
bool killProcessWithBundleIdentifier(const QString& identifier);

pid_t processNumber();
// The kernel's version as "major.minor.patch".
QString operatingSystemShortVersionString();
// NAME of /etc/os-release ("Debian GNU/Linux"), else "Linux".
QString operatingSystemName();
// VERSION_ID of /etc/os-release, else the kernel version.
QString operatingSystemVersionString();

// 0 unknown, 1 battery, 2 mains (a connected mains or USB supply). `root`
// replaces /sys/class/power_supply for tests.
int powerSource(const QString& root = QString());

// The argument a login-item start passes (the autostart entry adds it).
inline constexpr const char* LoginItemArgument = "--login-item";
bool launchedAsLoginItem();
// Started by the service manager (the parent is process 1 or a systemd).
bool launchedByLaunchd();
// The parent process runs the application with this identifier or
// executable name. NO for an empty name.
bool launchedByProcess(const QString& identifierOrExecutable);

// Running inside a Flatpak sandbox (/.flatpak-info exists); computed once.
bool isSandboxed();

}  // namespace orvix::services
