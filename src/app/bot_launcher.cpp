#include "app/bot_launcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include "platform/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/changed_folders.h"
#include "app/folder_change_watcher.h"
#include "app/power_state.h"
#include "app/base/scheduler.h"
#include "app/settings/settings.h"
#include "platform/log.h"
#include "services/contracts/robot_contract.h"
#include "services/collections.h"
#include "services/defaults.h"
#include "services/helper_task.h"
#include "services/mail_stores.h"
#include "services/tilde_paths.h"
#include "services/property_list.h"
#include "text/paths.h"
#include "platform/install_layout.h"

namespace orvix::app {

namespace {

const QString kLastUpdate = QStringLiteral("LastUpdate");
const QString kUpdateTimer = QStringLiteral("updateTimer");
const QString kStorageWait = QStringLiteral("storageWait");
// The controller's key of the start-up's delayed update.
const QString kDelayedUpdate = QStringLiteral("updateIndex");
constexpr int64_t kReferenceDateOffset = 978307200;  // 1970 → 2001, seconds

QDateTime dateFromReference(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((seconds + kReferenceDateOffset) * 1000.0), Qt::UTC);
}

double referenceFromDate(const QDateTime& date) {
  return date.toMSecsSinceEpoch() / 1000.0 - kReferenceDateOffset;
}

QStringList stringList(const QVariant& v) {
  QStringList out;
  for (const QVariant& e : v.toList()) out << e.toString();
  return out;
}

bool saveFile(const QString& path, const QByteArray& data, QString* error) {
  Error failure;
  if (writeFileAtomically(path, data, &failure)) return true;
  *error = failure.text;
  return false;
}

// Every message store that exists can be read (none existing: nothing to
// refuse).
bool defaultMailAccess() {
  for (const QString& store : services::existingMessageStores(services::MailStoreEnvironment::current()))
    if (::access(QFile::encodeName(store).constData(), R_OK | X_OK) != 0) return false;
  return true;
}

void writeToStandardError(const QByteArray& data) {
  const char* p = data.constData();
  size_t left = size_t(data.size());
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= size_t(n);
  }
}

}  // namespace

std::optional<pid_t> BotLauncher::pageStorageHolder(const QString& dataFolder) {
  const QByteArray path =
      QFile::encodeName(dataFolder + u'/' + QLatin1String(robot::contract::PageStorageFile));
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return std::nullopt;
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return std::nullopt;
  // Lines such as "1: FLOCK  ADVISORY  WRITE 4711 fe:00:404740 0 EOF" (a
  // waiting lock has "->" after the number); the device is given in hex.
  // On an overlay or another file system without a device of its own
  // (major 0) the lock names the underlying device: the inode alone counts.
  // The field before the device names the process; a waiting one holds
  // nothing.
  const bool anonymousDevice = major(st.st_dev) == 0;
  std::optional<pid_t> holder;
  for (const QByteArray& line : locks.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    for (qsizetype i = 0; i < fields.size(); ++i) {
      const QList<QByteArray> parts = fields[i].split(':');
      if (parts.size() != 3 || parts[2].isEmpty()) continue;
      bool okMajor = false, okMinor = false, okInode = false;
      const unsigned devMajor = parts[0].toUInt(&okMajor, 16), devMinor = parts[1].toUInt(&okMinor, 16);
      const qulonglong inode = parts[2].toULongLong(&okInode, 10);
      if (!okMajor || !okMinor || !okInode || inode != qulonglong(st.st_ino)) break;
      if (anonymousDevice || (devMajor == major(st.st_dev) && devMinor == minor(st.st_dev))) {
        const bool waiting = fields.size() > 1 && fields[1] == "->";
        const pid_t pid = i > 0 ? pid_t(fields[i - 1].toLongLong()) : 0;
        if (!holder || (*holder <= 0 && !waiting)) holder = waiting ? 0 : std::max<pid_t>(pid, 0);
      }
      break;
    }
  }
  return holder;
}

bool BotLauncher::pageStorageIsInUse(const QString& dataFolder) { return pageStorageHolder(dataFolder).has_value(); }

QString BotLauncher::storageHolderDescription(pid_t pid) {
  QString program;
  QDateTime since;
  if (pid > 0) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) program = QString::fromLocal8Bit(comm.readAll().trimmed());
    // Its start: field 22 of its stat line (clock ticks after the boot),
    // the boot from /proc/stat's "btime".
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile machine(QStringLiteral("/proc/stat"));
    if (stat.open(QIODevice::ReadOnly) && machine.open(QIODevice::ReadOnly)) {
      const QByteArray line = stat.readAll();
      const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
      qint64 boot = 0;
      for (const QByteArray& l : machine.readAll().split('\n'))
        if (l.startsWith("btime ")) boot = l.mid(6).trimmed().toLongLong();
      const long ticks = ::sysconf(_SC_CLK_TCK);
      if (fields.size() > 19 && boot > 0 && ticks > 0)
        since = QDateTime::fromSecsSinceEpoch(boot + fields[19].toLongLong() / ticks);
    }
  }
  const QString who = program.isEmpty() ? (pid > 0 ? QStringLiteral("process %1").arg(pid) : QStringLiteral("another process"))
                                        : QStringLiteral("%1 (process %2)").arg(program).arg(pid);
  const QString when = since.isValid() ? QStringLiteral(" since %1").arg(QLocale().toString(since, QLocale::ShortFormat))
                                       : QString();
  return QStringLiteral("Waiting: %1 has held the index%2. The update runs when it has ended.").arg(who, when);
}

void BotLauncher::setStorageWaitStatus(const QString& status) {
  if (status == storageWaitStatus_) return;
  storageWaitStatus_ = status;
  emit storageWaitDidChange();
}

BotLauncher::BotLauncher(services::Defaults& defaults, Settings& settings, Scheduler& scheduler,
                         const QString& dataFolder, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      settings_(settings),
      scheduler_(scheduler),
      dataFolder_(dataFolder),
      writeFile_(&saveFile),
      mailAccess_(&defaultMailAccess) {
  robotPath_ = platform::siblingProgramPath(QStringLiteral("orvixvesmorbot"));
}

BotLauncher::~BotLauncher() {
  scheduler_.cancel(kUpdateTimer);
  scheduler_.cancel(kStorageWait);
  if (bot_) {
    bot_->disconnect(this);
    cancelIndex();
    bot_->waitForFinished(5000);
    delete bot_;
    bot_ = nullptr;
  }
}

void BotLauncher::setWatcher(FolderChangeWatcher* watcher) {
  watcher_ = watcher;
  if (!watcher_) return;
  watcher_->setLastFoldersProvider([this] { return lastFolders(); });
  watcher_->setChangeObserver([this] { initUpdateTimer(); });
  watcher_->setIgnoredFolders({dataFolder_});
}

QString BotLauncher::configurationPath() const { return dataFolder_ + QStringLiteral("/default.plist"); }

double BotLauncher::timeIntervalSinceUpdatingIndex() const {
  const QDateTime last = defaults_.dateForKey(kLastUpdate);
  return last.isValid() ? referenceFromDate(last) : 0;
}

QVariant BotLauncher::lastFolders(const QString& key) const {
  QFile file(configurationPath());
  if (!file.open(QIODevice::ReadOnly)) return QVariant();
  const std::optional<QVariant> plist = services::propertyListFromData(file.readAll());
  if (!plist) return QVariant();
  return plist->toMap().value(key);
}

QStringList BotLauncher::lastFolders() const { return stringList(lastFolders(QStringLiteral("Folder"))); }
QStringList BotLauncher::lastExcludedFolders() const { return stringList(lastFolders(QStringLiteral("ExcludeFolder"))); }

void BotLauncher::initFolders(QStringList& list, const QVariantList& objects) {
  for (const QVariant& object : objects) {
    QString path = object.toString();
    if (path.isEmpty() || path == u"/") continue;
    while (path.endsWith(u'/')) path.chop(1);
    list << path;
  }
}

std::optional<double> BotLauncher::nextScheduledUpdate() const {
  const int64_t code = settings_.updateIndex();
  const double now = scheduler_.now();
  const QDateTime last = defaults_.dateForKey(kLastUpdate);
  if (code >= 1 && code <= 3) {
    static const double intervals[] = {3600, 86400, 604800};
    return last.isValid() ? referenceFromDate(last) + intervals[code - 1] : now;
  }
  if (code == -1) {
    if (!watcher_ || watcher_->lastFSEventPaths().isEmpty()) return std::nullopt;
    const double f = loadFactor_ ? loadFactor_->loadFactor() : 1.0;
    if (last.isValid() && now - referenceFromDate(last) > 900.0 * f) return now + 5.0;
    return now + 120.0 * f;
  }
  return std::nullopt;
}

void BotLauncher::invalidateUpdateTimer() { scheduler_.cancel(kUpdateTimer); }

void BotLauncher::initUpdateTimer() {
  scheduler_.cancel(kUpdateTimer);
  if (watcher_) watcher_->scheduleDidChange();
  // While another robot holds the storage, the wait for it starts the run.
  if (bot_ || retryByUser_) return;
  std::optional<double> when = nextScheduledUpdate();
  if (!when) return;
  const double earliest = firstUpdateInterval_ ? firstUpdateInterval_() : 0;
  if (earliest > *when) when = earliest;
  scheduler_.performAfterDelay(kUpdateTimer, std::max(0.0, *when - scheduler_.now()), [this] {
    updateIndex(false);  // a timer's run is automatic
  });
}

void BotLauncher::cancelIndex() {
  if (!bot_ && retryByUser_) {
    // Cancelling a wait for the storage: the changes stay with the watcher
    // for the next run, and the schedule takes over again.
    retryByUser_.reset();
    scheduler_.cancel(kStorageWait);
    setStorageWaitStatus(QString());
    initUpdateTimer();
    return;
  }
  if (!bot_ || botTerminated_) return;
  botTerminated_ = true;
  bot_->terminate();  // one SIGTERM
}

void BotLauncher::toggleIndex(bool byUser) {
  if (bot_)
    cancelIndex();
  else
    updateIndex(byUser);
}

void BotLauncher::updateIndex(bool byUser) {
  scheduler_.cancel(kDelayedUpdate);
  const bool noIndex = indexNotAvailable_ ? indexNotAvailable_() : true;
  QStringList arguments =
      noIndex ? QStringList{"-query", "-index", "-quiet", "-notify", "-compressed"}
              : QStringList{"-query+index", "-quiet", "-notify", "-compressed"};
  launchBotWithArguments(arguments, byUser);
}

bool BotLauncher::writeConfiguration(const QVariantMap& configuration, QString* error) const {
  const QByteArray data = services::xmlPropertyListFromValue(configuration);
  if (data.isEmpty()) {
    *error = QStringLiteral("the configuration has no property-list form");
    return false;
  }
  return writeFile_(configurationPath(), data, error);
}

bool BotLauncher::launchBotWithArguments(QStringList arguments, bool byUser) {
  // 1. One run at a time: the request is dropped, not queued.
  if (bot_) return false;
  // 3. The user's configuration, its folder lists cleaned.
  QVariantMap configuration = settings_.configuration();
  QStringList folders, excluded;
  initFolders(folders, configuration.value(QStringLiteral("Folder")).toList());
  initFolders(excluded, configuration.value(QStringLiteral("ExcludeFolder")).toList());
  // 4. Message stores never come from the user's folder list.
  const services::MailStoreEnvironment mail = services::MailStoreEnvironment::current();
  const QStringList stores = services::messageStoreList(mail);
  folders.removeIf([&stores](const QString& f) { return stores.contains(services::expandTildeInPath(f)); });
  // 5. Access: the mail stores must be readable when mail is indexed (a
  // check, nothing written into them); the existing ones are crawled.
  bool launch = true;
  if (configuration.value(QStringLiteral("IndexMessages")).toBool()) {
    if (mailAccess_ && !mailAccess_()) {
      logError("The mail folder cannot be read; no update is started until it can.");
      launch = false;
    }
    folders << services::existingMessageStores(mail);
  }
  folders = services::minimumCoverOfPaths(folders);
  excluded = services::minimumCoverOfPaths(excluded);
  // 6. Changed folders: automatic runs with recorded changes, the same lists
  // as last time, and no change missed since.
  const QString changedKey = QStringLiteral("ChangedFolder");
  bool partial = false;
  if (!byUser && watcher_ && !watcher_->lastFSEventPaths().isEmpty() && !watcher_->needsFullRun() &&
      folders == lastFolders() && excluded == lastExcludedFolders()) {
    const QStringList changed =
        changedFolders(watcher_->lastFSEventPaths(), watcher_->eventFolders(), watcher_->skippedEvents());
    configuration.insert(changedKey, changed);
    partial = true;
  } else {
    configuration.remove(changedKey);
  }
  // 7. The fixed keys.
  configuration.insert(QStringLiteral("ExcludeFolder"), excluded);
  configuration.insert(QStringLiteral("KindIcons"), true);
  QString base = dataFolder_;
  if (!base.endsWith(u'/')) base += u'/';
  configuration.insert(QStringLiteral("BaseDirectory"), base);
  configuration.insert(QStringLiteral("IndexDatabases"), true);
  configuration.insert(QStringLiteral("Folder"), folders);
  configuration.insert(QStringLiteral("TimeStamps"), false);
  QString error;
  if (!writeConfiguration(configuration, &error)) {
    // The robot would read a stale or damaged file: nothing runs.
    logError(QStringLiteral("Cannot write the indexing configuration %1: %2. No update is started.")
                 .arg(configurationPath(), error));
    return false;
  }
  // 8. The configuration's path last.
  arguments << QStringLiteral("-cfg=%1").arg(configurationPath());
  botTerminated_ = false;
  // 9.
  if (!launch) return false;
  // 10. The robot at utility priority.
  auto* task = new QProcess(this);
  task->setProgram(robotPath_);
  task->setArguments(arguments);
  // Standard error passes through us: its "in use" line tells a refused
  // run from one that found nothing to do (both end 1).
  task->setProcessChannelMode(QProcess::ForwardedOutputChannel);
  connect(task, &QProcess::readyReadStandardError, this, [this, task] {
    if (task == bot_) readRobotErrors(false);
  });
  const services::ProcessPriority priority = services::priorityForQualityOfService(17);
  task->setChildProcessModifier([priority] {
    if (priority.nice) ::setpriority(PRIO_PROCESS, 0, priority.nice);
    if (priority.ioClass) ::syscall(SYS_ioprio_set, 1, 0, (priority.ioClass << 13) | priority.ioLevel);
  });
  connect(task, &QProcess::finished, this,
          [this, task](int code, QProcess::ExitStatus status) { taskDidTerminate(task, code, status); });
  task->start();
  if (!task->waitForStarted(10000)) {
    logMessage(LogLevel::Plain, QStringLiteral("%1 (%2): %3:\n%4\n%5")
                                    .arg(QStringLiteral("launchBotWithArguments:byUser:"),
                                         QStringLiteral("BotLauncher"), QStringLiteral("LaunchFailed"),
                                         QStringLiteral("%1: %2").arg(robotPath_, task->errorString()), QString()));
    task->disconnect(this);
    task->deleteLater();
    return false;
  }
  bot_ = task;
  runByUser_ = byUser;
  storageInUse_ = false;
  errorLine_.clear();
  retryByUser_.reset();
  scheduler_.cancel(kStorageWait);
  storageWaitStatus_.clear();  // the launch tells the pane
  // 11. The collected changes went into the configuration; watching goes
  // on through the run.
  if (watcher_) watcher_->robotDidLaunch(!partial);
  scheduler_.cancel(kUpdateTimer);
  emit botDidLaunch();
  return true;
}

void BotLauncher::readRobotErrors(bool atEnd) {
  const QByteArray data = bot_->readAllStandardError();
  writeToStandardError(data);
  errorLine_ += data;
  qsizetype start = 0;
  for (qsizetype end; (end = errorLine_.indexOf('\n', start)) >= 0; start = end + 1)
    if (QByteArrayView(errorLine_).sliced(start, end - start) == robot::contract::StorageInUseMessage)
      storageInUse_ = true;
  errorLine_.remove(0, start);
  if (atEnd && errorLine_ == robot::contract::StorageInUseMessage) storageInUse_ = true;
  // Only whole lines of that length matter: a longer one is never it.
  if (errorLine_.size() > 256) errorLine_ = "-";
}

void BotLauncher::waitForStorage() {
  if (bot_ || !retryByUser_) return;
  if (const std::optional<pid_t> holder = pageStorageHolder(dataFolder_)) {
    setStorageWaitStatus(storageHolderDescription(*holder));
    scheduler_.performAfterDelay(kStorageWait, StorageWaitInterval, [this] { waitForStorage(); });
    return;
  }
  const bool byUser = *retryByUser_;
  retryByUser_.reset();
  setStorageWaitStatus(QString());
  logMessage(LogLevel::Info, QStringLiteral("The page storage is free again; the refused update runs now."));
  updateIndex(byUser);
  // A launch that failed: the schedule takes over again.
  if (!bot_) initUpdateTimer();
}

void BotLauncher::taskDidTerminate(QProcess* task, int exitCode, QProcess::ExitStatus status) {
  if (!bot_ || task != bot_) return;
  readRobotErrors(true);
  defaults_.setValue(dateFromReference(scheduler_.now()), kLastUpdate);
  const bool cancelled = botTerminated_;
  // Refused because another robot holds the page storage: nothing was read
  // or changed, so what this run was to cover waits for the next one, which
  // starts when the storage is free.
  const bool refused = !cancelled && status == QProcess::NormalExit &&
                       exitCode == robot::contract::ExitFailure && storageInUse_;
  if (!cancelled && status == QProcess::NormalExit && exitCode == 0 && reloadIndex_) reloadIndex_();
  const bool failedRun = status != QProcess::NormalExit || exitCode == robot::contract::ExitExtractionFailed ||
                         exitCode == robot::contract::ExitStoringFailed;
  if (!cancelled && failedRun) {
    // A failed run (a crash, files left unread, records not stored): the
    // index in use stays, and the next run covers everything again.
    logError(QStringLiteral("The index update failed (%1); the index in use stays.")
                 .arg(status == QProcess::NormalExit ? QStringLiteral("status %1").arg(exitCode)
                                                     : QStringLiteral("the robot crashed")));
    if (watcher_) watcher_->robotDidFail();
  }
  if (refused) {
    logMessage(LogLevel::Info, QStringLiteral("Another robot is using the page storage; the update runs again when "
                                              "it has ended."));
    if (watcher_) watcher_->robotWasRefused();
    // A change made in the preferences meanwhile rides on that run.
    retryByUser_ = runByUser_ || pendingConfigurationRun_;
    // Said where the update is shown (before the end of the run is told).
    const std::optional<pid_t> holder = pageStorageHolder(dataFolder_);
    storageWaitStatus_ = storageHolderDescription(holder.value_or(0));
    logMessage(LogLevel::Info, storageWaitStatus_);
    if (pendingConfigurationRun_) {
      pendingConfigurationRun_ = false;
      setConfigurationChangeTime(0);
    }
  }
  bot_->deleteLater();
  bot_ = nullptr;
  botTerminated_ = false;
  emit botDidTerminate();
  if (watcher_) watcher_->enableFSEventStreamForLastFolders();
  initUpdateTimer();
  if (retryByUser_) {
    scheduler_.performAfterDelay(kStorageWait, StorageWaitInterval, [this] { waitForStorage(); });
    return;
  }
  if (pendingConfigurationRun_) {
    // A change made in the preferences during the run gets its own run.
    pendingConfigurationRun_ = false;
    setConfigurationChangeTime(0);
    updateIndex(true);
  }
}

void BotLauncher::willClosePreferencesPanel() {
  if (configurationChangeTime() < timeIntervalSinceUpdatingIndex()) return;
  if (bot_) {
    pendingConfigurationRun_ = true;  // the time stays until that run starts
    return;
  }
  updateIndex(true);
  setConfigurationChangeTime(0);
}

}  // namespace orvix::app
