// The robot launcher and the index-update scheduler.
//
// The application never writes index files. To bring the index up to date
// it writes the indexing configuration "default.plist" into its data folder,
// starts the robot `orvixvesmorbot` (beside its own executable) at utility
// priority, watches it until it ends, stores "LastUpdate" and, after a
// successful run that was not cancelled, reloads the index read-only.
//
// Schedules ("UpdateIndex"): -2 one update after each launch; -1 that and
// one after each burst of changes in the indexed folders; 0 never (only on
// request); 1, 2, 3 hourly, daily, weekly after "LastUpdate". Under -1 the
// next run comes 5 s after a change when the last run lies more than
// 900·f s back, else 120·f s after it (f: the load factor, 2 on battery
// or in power-saver mode). No scheduled run comes before the controller's
// `firstUpdateInterval`.
//
// An automatic run re-crawls only the changed folders ("ChangedFolder")
// when the folder lists equal those of the previous configuration and the
// folder watching saw every change since (see folder_change_watcher.h).
//
// A run refused because another robot holds the page storage (status 1
// with the contract's "in use" line on standard error) read and changed
// nothing: the launcher gives the changes it carried back to the watcher,
// looks every few seconds whether the storage is still held, and runs
// again (by the user or not, as the refused run) once it is free.
//
//   BotLauncher launcher(defaults, settings, scheduler, dataFolder);
//   launcher.setIndexNotAvailable([&] { return FindDelegate::indexNotAvailable(controller.vesmor()); });
//   launcher.setReloadIndex([&] { controller.reloadVesmor(false); });
//   launcher.updateIndex(true);   // the user's "Update Now"
//
// Main thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <sys/types.h>

#include "app/base/collaborators.h"

namespace orvix::services {
class Defaults;
}

namespace orvix::app {

class FolderChangeWatcher;
class LoadFactorSource;
class Scheduler;
class Settings;

class BotLauncher : public QObject, public RobotLauncher {
  Q_OBJECT
 public:
  BotLauncher(services::Defaults& defaults, Settings& settings, Scheduler& scheduler, const QString& dataFolder,
              QObject* parent = nullptr);
  ~BotLauncher() override;

  // --- wiring (all optional) ---
  // The robot program; default: "orvixvesmorbot" beside this executable.
  void setRobotPath(const QString& path) { robotPath_ = path; }
  QString robotPath() const { return robotPath_; }
  void setIndexNotAvailable(std::function<bool()> f) { indexNotAvailable_ = std::move(f); }
  void setReloadIndex(std::function<void()> f) { reloadIndex_ = std::move(f); }
  void setFirstUpdateInterval(std::function<double()> f) { firstUpdateInterval_ = std::move(f); }
  void setWatcher(FolderChangeWatcher* watcher);
  void setLoadFactorSource(LoadFactorSource* source) { loadFactor_ = source; }
  // Writes the configuration file (an AtomicFile by default); tests inject
  // a full disk here.
  using FileWriter = std::function<bool(const QString& path, const QByteArray& data, QString* error)>;
  void setFileWriter(FileWriter writer) { writeFile_ = std::move(writer); }
  // Whether the message stores can be read when "IndexMessages" is on
  // (default: every existing store of `services::existingMessageStores`
  // readable).
  void setMailAccessCheck(std::function<bool()> check) { mailAccess_ = std::move(check); }

  // --- RobotLauncher ---
  void updateIndex() override { updateIndex(false); }
  void cancelIndex() override;
  bool isUpdatingIndex() const override { return bot_ != nullptr; }
  void initUpdateTimer() override;
  void invalidateUpdateTimer() override;

  // Starts a run now; `byUser` for menu commands, the pane's button and
  // the preferences window, not for timers and the start-up call.
  void updateIndex(bool byUser);
  void toggleIndex(bool byUser);
  // "LastUpdate" in seconds since 2001-01-01 UTC; 0 when none.
  double timeIntervalSinceUpdatingIndex() const;
  // Writes the configuration and starts the robot; true when it started.
  bool launchBotWithArguments(QStringList arguments, bool byUser);
  // When the next scheduled run is due (seconds since 2001); none for
  // schedules that plan nothing now.
  std::optional<double> nextScheduledUpdate() const;
  // A key of the "default.plist" on disk; invalid when the file or key is
  // missing.
  QVariant lastFolders(const QString& key) const;
  QStringList lastFolders() const;
  QStringList lastExcludedFolders() const;
  // Appends the cleaned form of each path: nil, "" and "/" dropped,
  // trailing "/" removed.
  static void initFolders(QStringList& list, const QVariantList& objects);
  void applicationWillRestart() { cancelIndex(); }
  // The preferences window closed: a run when the indexed categories or
  // folders changed since the last run. Refused while a run is in
  // progress, the change keeps its time and runs when that run ends.
  void willClosePreferencesPanel();

  QString configurationPath() const;
  QProcess* bot() const { return bot_; }
  bool isCancelled() const { return botTerminated_; }
  bool hasPendingConfigurationRun() const { return pendingConfigurationRun_; }
  // A run was refused because another robot holds the page storage, and
  // the launcher waits for it to end.
  bool isWaitingForStorage() const { return retryByUser_.has_value(); }
  // While waiting: who holds the index and since when, as the user is told
  // ("Waiting: orvixvesmorbot (process 4711) has held the index since …");
  // empty otherwise. Cancelling (cancelIndex) ends the wait.
  QString storageWaitStatus() const { return storageWaitStatus_; }
  // Seconds between two looks at the page storage while waiting.
  static constexpr double StorageWaitInterval = 5.0;
  // Whether a process holds a lock on the page storage of `dataFolder`
  // (read from /proc/locks; nothing is locked or opened).
  static bool pageStorageIsInUse(const QString& dataFolder);
  // The process holding it (0 when it cannot be told), or nothing when
  // none holds it.
  static std::optional<pid_t> pageStorageHolder(const QString& dataFolder);
  // The status text for a holder (its name and start from /proc).
  static QString storageHolderDescription(pid_t pid);

 signals:
  void botDidLaunch();
  void botDidTerminate();
  // The wait for the storage began, ended or its holder changed.
  void storageWaitDidChange();

 private:
  void taskDidTerminate(QProcess* task, int exitCode, QProcess::ExitStatus status);
  // Passes the robot's standard error on to ours and notes its "in use" line.
  void readRobotErrors(bool atEnd);
  void waitForStorage();
  void setStorageWaitStatus(const QString& status);
  bool writeConfiguration(const QVariantMap& configuration, QString* error) const;

  services::Defaults& defaults_;
  Settings& settings_;
  Scheduler& scheduler_;
  QString dataFolder_;
  QString robotPath_;
  std::function<bool()> indexNotAvailable_;
  std::function<void()> reloadIndex_;
  std::function<double()> firstUpdateInterval_;
  FolderChangeWatcher* watcher_ = nullptr;
  LoadFactorSource* loadFactor_ = nullptr;
  FileWriter writeFile_;
  std::function<bool()> mailAccess_;

  QProcess* bot_ = nullptr;
  bool botTerminated_ = false;
  bool pendingConfigurationRun_ = false;
  bool runByUser_ = false;
  bool storageInUse_ = false;
  QByteArray errorLine_;
  std::optional<bool> retryByUser_;
  QString storageWaitStatus_;
};

}  // namespace orvix::app
