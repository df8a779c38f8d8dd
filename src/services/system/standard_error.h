// Sending standard error to a log file.
//
// Everything the process writes to standard error from then on (Qt's and
// the libraries' messages included) goes to the end of the file. A new
// program version, or a file larger than 64 MiB, starts the file afresh;
// a header line names the program, its version and the system
// ("ORVIXvesmor Nollet 1.0, Debian GNU/Linux 12"). The versions last seen
// are kept in the user defaults "StandardErrorVersion" and
// "StandardErrorOSVersion" of the shared defaults store.
#pragma once

#include <QString>
#include <cstdint>

namespace orvix::services {

// "Logs/<bundle name>.log" in the library folder.
class Defaults;

bool redirectStandardErrorToLogs();
// `defaults` replaces the shared store (tests).
bool redirectStandardErrorToFile(const QString& path, Defaults* defaults = nullptr);
// Where standard error went last; null when never redirected.
QString standardErrorRedirectionPath();

inline constexpr uint64_t StandardErrorLogLimit = 67108864;  // 64 MiB is kept; one byte more starts afresh

}  // namespace orvix::services
