/*
 * Points descriptor 2 at a log file. The file is opened, emptied if the version or size calls for
 * it, and given a header before dup2 swaps it in, so the header precedes the process's own output.
 * A mutex guards the record of the current descriptor and path.
 */
#include "services/system/standard_error.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "services/system/bundles.h"
#include "services/file_manager_extensions.h"
#include "services/process_queries.h"
#include "services/defaults.h"
#include "text/paths.h"

namespace orvix::services {

namespace {
struct RedirectionState {
  std::mutex mutex;
  int fd = -1;
  QString path;
};
// fd is -1 until a first redirection succeeds.
RedirectionState& redirection() {
  static RedirectionState state;
  return state;
}
}  // namespace

bool redirectStandardErrorToLogs() {
  const QString folder = text::pathInLibraryDirectory(QStringLiteral("Logs"));
  createPath(folder);
  return redirectStandardErrorToFile(folder + QLatin1Char('/') + bundleName() + QStringLiteral(".log"));
}

QString standardErrorRedirectionPath() {
  std::lock_guard lock(redirection().mutex);
  return redirection().path;
}

bool redirectStandardErrorToFile(const QString& path, Defaults* store) {
  if (path.isEmpty()) return false;
  Defaults& defaults = store ? *store : Defaults::standard();
  if (!createPathAndFile(path)) return false;
  const QByteArray encoded = QFile::encodeName(path);
  // O_APPEND keeps writes at the end even after the truncation below. O_CLOEXEC covers this
  // descriptor only: the copy dup2 makes on 2 lacks it, so started programs inherit the log.
  const int fd = ::open(encoded.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    logError(QStringLiteral("Console redirection failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return false;
  }
  const QString version = getShortVersionString();
  const QString osVersion = operatingSystemVersionString();
  bool stored = false;
  const QString lastVersion = defaults.stringForKey(QStringLiteral("StandardErrorVersion"));
  struct stat st{};
  // When fstat fails the size counts as 0, leaving the version alone to decide.
  const uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const bool newVersion = !version.isEmpty() && version != lastVersion;
  if (newVersion || size > StandardErrorLogLimit) {
    defaults.setString(version, QStringLiteral("StandardErrorVersion"));
    if (::ftruncate(fd, 0) != 0) {
      logError(QStringLiteral("Console redirection failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    stored = true;
  }
  if (!osVersion.isEmpty() && osVersion != defaults.stringForKey(QStringLiteral("StandardErrorOSVersion"))) {
    defaults.setString(osVersion, QStringLiteral("StandardErrorOSVersion"));
    stored = true;
  }
  // Measured again after the possible truncation: if that failed, old text remains and the header
  // needs its leading line break.
  const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
  if (stored || empty) {
    const QString system = operatingSystemName() + QLatin1Char(' ') + osVersion;
    const QString header = empty ? QStringLiteral("%1 %2, %3\n\n").arg(localizedBundleName(), version, system)
                                 : QStringLiteral("\n%1 %2, %3\n").arg(localizedBundleName(), version, system);
    const QByteArray bytes = header.toUtf8();
    [[maybe_unused]] ssize_t n = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  RedirectionState& state = redirection();
  std::lock_guard lock(state.mutex);
  if (::dup2(fd, STDERR_FILENO) < 0) {
    ::close(fd);
    return false;
  }
  // Closed only once dup2 has succeeded; on failure the earlier redirection stays in force.
  if (state.fd >= 0) ::close(state.fd);
  state.fd = fd;  // kept for the life of the process
  state.path = path;
  return true;
}

}  // namespace orvix::services
