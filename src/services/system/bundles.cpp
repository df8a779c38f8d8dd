/*
 * Keeps three process-wide states, each created on first use and guarded by its own mutex: the
 * bundle information, the string cache with its provider, and the path of the temporary folder.
 * The functions for named temporary items go through temporaryDirectory(), which takes the bundle
 * name from mainBundle() and then remembers the path. setMainBundle() therefore has to come before
 * the first temporary item, or the folder keeps the earlier name until resetTemporaryDirectory().
 * That call holds the temporary lock while it takes the bundle lock, so code holding the bundle
 * lock must not ask for a temporary folder.
 */
#include "services/system/bundles.h"

#include <QCache>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "services/file_manager_extensions.h"
#include "services/process_queries.h"
#include "text/paths.h"
#include "platform/install_layout.h"

namespace orvix::services {

// --- bundle ------------------------------------------------------------------

namespace {

struct BundleState {
  std::mutex mutex;
  std::optional<BundleInfo> info;
};
BundleState& bundleState() {
  static BundleState state;
  return state;
}

QString executablePath() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

BundleInfo defaultBundle() {
  BundleInfo info;
  info.executable = QFileInfo(executablePath()).fileName();
  // An executable without a known application gets its own file name as the name and as the end of
  // its identifier. The localized name stays empty either way, so localizedBundleName() answers
  // the plain name.
  if (auto app = applicationWithExecutable(info.executable)) {
    info.identifier = app->identifier;
    info.name = app->name;
  } else {
    info.identifier = QStringLiteral("com.halvenor.") + info.executable;
    info.name = info.executable;
  }
  info.shortVersion = QStringLiteral(ORVIX_VERSION);
  info.version = QStringLiteral(ORVIX_VERSION);
  return info;
}

}  // namespace

const BundleInfo& mainBundle() {
  BundleState& state = bundleState();
  std::lock_guard lock(state.mutex);
  if (!state.info) state.info = defaultBundle();
  // The reference points into static state and stays valid after the lock is released.
  // setMainBundle() assigns to the same object, so a reference kept by a caller shows the new
  // values.
  return *state.info;
}

void setMainBundle(const BundleInfo& info) {
  BundleState& state = bundleState();
  std::lock_guard lock(state.mutex);
  state.info = info;
}

QString localizedBundleName() {
  const BundleInfo& b = mainBundle();
  return b.localizedName.isEmpty() ? b.name : b.localizedName;
}

QString resourcePath() {
  const QString found = platform::programDataFolder();
  if (!found.isEmpty()) return found;
  return QStringLiteral(ORVIX_INSTALL_DATADIR "/orvixvesmor");
}

// --- localized strings -------------------------------------------------------

namespace {
struct StringCache {
  std::mutex mutex;
  // Each entry has the default cost of 1, so the limit counts strings; beyond it the least
  // recently used ones are dropped.
  QCache<QString, QString> cache{4096};
  LocalizedStringProvider provider;
};
StringCache& stringCache() {
  static StringCache cache;
  return cache;
}
}  // namespace

void setLocalizedStringProvider(LocalizedStringProvider provider) {
  StringCache& c = stringCache();
  std::lock_guard lock(c.mutex);
  c.provider = std::move(provider);
  // The cached strings came from the earlier provider, so they go in the same locked step that
  // replaces it.
  c.cache.clear();
}

QString cachedLocalizedStringForKey(const QString& key) {
  if (key.isNull()) return QString();
  StringCache& c = stringCache();
  LocalizedStringProvider provider;
  {
    std::lock_guard lock(c.mutex);
    // Copied under the lock, since the cache owns the string and another thread's insert may
    // delete it.
    if (const QString* hit = c.cache.object(key)) return *hit;
    // The provider is copied and called without the lock, so a slow one does not hold up other
    // threads and one that calls back into this function does not deadlock.
    provider = c.provider;
  }
  const QString translated = provider ? provider(key) : QString();
  if (translated.isNull()) return key;
  std::lock_guard lock(c.mutex);
  // The cache takes ownership of the new string. If two threads translated the same key at once,
  // the later insert replaces the earlier.
  c.cache.insert(key, new QString(translated));
  return translated;
}

// --- temporary folders --------------------------------------------------------

namespace {

struct TemporaryState {
  std::mutex mutex;
  QString folder;
};
TemporaryState& temporaryState() {
  static TemporaryState state;
  return state;
}

// Signal 0 delivers nothing and only tests whether the process exists; EPERM means it does, under
// another user. Numbers below 1 are refused because kill() takes them as process groups.
bool processIsAlive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

QString temporaryItemsRoot() { return text::pathInCachesDirectory(QStringLiteral("TemporaryItems")); }

void resetTemporaryDirectory() {
  TemporaryState& state = temporaryState();
  std::lock_guard lock(state.mutex);
  // The next temporaryDirectory() call repeats the clean-up, which also removes this process's own
  // numbered folder and its contents before creating it again.
  state.folder.clear();
}

QString temporaryDirectory() {
  TemporaryState& state = temporaryState();
  std::lock_guard lock(state.mutex);
  if (state.folder.isEmpty()) {
    const QString parent = temporaryItemsRoot() + QLatin1Char('/') + bundleName();
    const QString own = QString::number(::getpid());
    // Folders of processes that ended (a folder under our own number was
    // left by an ended process whose number came round again).
    for (const QString& entry : QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
      bool numeric = false;
      const long pid = entry.toLong(&numeric);
      // Only names that are whole numbers are process folders; an entry such as "12a" is left
      // alone.
      if (!numeric) continue;
      // For process 500 with entries 400 (ended), 450 (running) and 500, this removes 400 and 500
      // and keeps 450.
      if (entry == own || !processIsAlive(pid)) removePath(parent + QLatin1Char('/') + entry);
    }
    state.folder = parent + QLatin1Char('/') + own;
  }
  // Done on each call, not just the first, so a folder deleted in the meantime comes back.
  createPath(state.folder, 0700);
  return state.folder;
}

QString temporaryDirectoryNamed(const QString& name) {
  const QString folder = temporaryDirectory();
  if (name.isNull()) return folder;
  const QString path = folder + QLatin1Char('/') + name;
  createPath(path);
  return path;
}

bool removeTemporaryDirectoryNamed(const QString& name) {
  // An empty name would address the process's whole temporary folder, so it is refused.
  if (name.isEmpty()) return false;
  return removePath(temporaryDirectory() + QLatin1Char('/') + name);
}

QString temporaryFileNamed(const QString& name) { return temporaryDirectory() + QLatin1Char('/') + name; }

QString nonExistingTemporaryFileNamed(const QString& name) {
  return nonExistingFilenameAtPath(temporaryFileNamed(name));
}

QString uniqueTemporaryDirectory() {
  return temporaryDirectoryNamed(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// --- logs -----------------------------------------------------------------------

QString logFile() {
  return text::pathInLibraryDirectory(QStringLiteral("Logs/%1.log").arg(mainBundle().identifier));
}

std::unique_ptr<FileHandle> fileHandleForAppendingToLogNamed(const QString& name) {
  if (name.isEmpty()) return nullptr;
  return fileHandleForAppendingAtPath(text::pathInLibraryDirectory(QStringLiteral("Logs/") + name));
}

void testSystemPaths() {
  logMessage(LogLevel::Plain, QStringLiteral("NSHomeDirectory: %1").arg(QDir::homePath()));
  logMessage(LogLevel::Plain, QStringLiteral("userHomeDirectory: %1").arg(text::userHomeDirectory()));
  logMessage(LogLevel::Plain, QStringLiteral("iCloudFolder: %1").arg(text::iCloudFolder()));
  logMessage(LogLevel::Plain, QStringLiteral("iCloudDriveFolder: %1").arg(text::iCloudDriveFolder()));
  static const char* const paths[] = {"/usr/bin/xdg-open", "/usr/bin/xdg-email", "/usr/bin/systemctl",
                                      "/usr/bin/zip",      "/usr/bin/unzip",     "/usr/bin/tar",
                                      "/bin/sh"};
  for (const char* p : paths) {
    const QString path = QString::fromLatin1(p);
    struct stat st{};
    // lstat looks at the link itself, so a dangling link is reported as a link and not as missing.
    if (::lstat(p, &st) != 0) {
      logError(QStringLiteral("%1 does not exist.").arg(path));
    } else if (S_ISLNK(st.st_mode)) {
      logError(QStringLiteral("%1 is symbolic link.").arg(path));
    }
  }
}

}  // namespace orvix::services
