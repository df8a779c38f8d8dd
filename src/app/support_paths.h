// The application's data folder and the files it keeps there.
//
// The data folder is $XDG_DATA_HOME/<name> (~/.local/share/<name> when the
// variable is unset or not absolute), with symbolic links resolved; for the
// application the name is "ORVIXvesmor Nollet". It holds the index
// ("Index/"), "History.plist", "default.plist" and "Logs/Console.log".
#pragma once

#include <QString>

namespace orvix::app {

inline constexpr char kApplicationName[] = "ORVIXvesmor Nollet";
inline constexpr char kExecutableName[] = "orvixvesmornollet";
inline constexpr char kApplicationVersion[] = "0.1.0";
// The application's name on the session bus; other parts of the
// application register their objects under it.
inline constexpr char kSessionBusName[] = "com.halvenor.VesmorNollet";

// $XDG_DATA_HOME (or ~/.local/share) joined with `name`, symbolic links
// resolved in every component that exists.
QString applicationSupportPath(const QString& name);
// The sandbox container's folder of a sibling application: there are no
// sandbox containers on Linux, so this is nil.
QString containerApplicationSupportPath(const QString& name);
QString applicationSupportPath(const QString& name, const QString& bundleIdentifier);

// The application's data folder, computed once per process.
QString applicationSupportFolder();

// The application's own random identifier ("device identifier" of the
// launch line): a UUID kept in the data folder's ".com.halvenor.vesmor.deviceid",
// made on first use. It identifies this installation only; nothing about the
// hardware goes into it. Nil when the folder cannot be written.
QString uniqueDeviceIdentifier();

}  // namespace orvix::app
