// FindDelegate: the application's delegate and central controller. It
// brings the application up in order, owns the shared index object
// (`SimpleVesmor`) and loads it read-only in the background (at once, or
// 60 s after a launch at login unless the panel opens first), keeps the
// meta file "Vesmor.meta" open under a shared non-blocking lock, answers
// the cached item counts of the preferences, swaps the index out of memory
// while the panel is closed, and ends everything in order at termination.
//
//   FindDelegate controller(Defaults::standard(), Settings::standard(), parts);
//   controller.init(true);                       // first-run test, console log
//   app.setDelegate(&controller);
//   controller.applicationDidFinishLaunching();  // ... reloadVesmor(true)
//
// Everything that needs the index takes its lock with tryLock and gives
// up at once (0, nothing) when a load holds it: the main thread never
// waits for the index. Main thread only, except the load callbacks.
#pragma once

#include <QHash>
#include <QString>
#include <memory>

#include "app/app_delegate.h"
#include "app/base/collaborators.h"
#include "app/base/scheduler.h"
#include "app/settings/settings.h"
#include "storage/simple_vesmor.h"

namespace orvix::app {

class FindDelegate : public OrvixAppDelegate, public storage::SimpleVesmorDelegate, public SettingsObserver {
  Q_OBJECT
 public:
  // The parts built elsewhere; a null pointer means "not there" and the
  // steps that use it do nothing. Not owned.
  struct Parts {
    FindPanel* panel = nullptr;
    StatusItem* statusItem = nullptr;
    RobotLauncher* robot = nullptr;
    FolderWatcher* watcher = nullptr;
    HotKeyService* hotKey = nullptr;
    ApplicationParts* others = nullptr;
    Scheduler* scheduler = nullptr;  // null: the real timers
  };

  // `dataFolder` is the application's data folder (null: the standard one).
  FindDelegate(services::Defaults& defaults, Settings& settings, const Parts& parts,
               const QString& dataFolder = QString(), QObject* parent = nullptr);
  ~FindDelegate() override;

  // Notes whether the data folder exists (the first-run test), then, when
  // `redirectConsole`, sends standard error to "Logs/Console.log" in it.
  void init(bool redirectConsole);
  bool isFirstRun() const { return firstRun_; }
  // A launch at login (the autostart entry's "--login-item", or the session
  // manager's DESKTOP_AUTOSTART_ID) delays the first load by 60 s.
  void setLaunchedAsLoginItem(bool yes) { launchedAsLoginItem_ = yes; }
  bool launchedAsLoginItem() const { return launchedAsLoginItem_; }

  void applicationDidFinishLaunching() override;
  void applicationWillTerminate() override;
  QString applicationSupportFolder() const { return dataFolder_; }

  // ---- the index ----
  // Detaches and releases the index object, makes a new one, schedules its
  // load and opens its meta file. `launching` only for the launch load: its
  // end runs the launch tail.
  void reloadVesmor(bool launching);
  void releaseVesmor();
  // Starts a pending delayed load now (the panel opened).
  void loadBrainNow();
  // Swaps the index's pools out of memory when its lock is free.
  void unloadBrain();
  storage::SimpleVesmor* vesmor() const { return vesmor_.get(); }
  bool didLoadBrain() const { return didLoadBrain_; }
  // No scheduled update runs before this moment (seconds since 2001); 0
  // until the launch load has ended.
  double firstUpdateInterval() const { return firstUpdateInterval_; }
  static bool indexNotAvailable(const storage::SimpleVesmor* vesmor);

  // ---- item counts (cached per load) ----
  // Items below a folder of the index: the path's components walked down
  // from "Root"; 0 for an empty path, a path not in the index, or while the
  // index is busy (then nothing is cached).
  uint64_t numberOfItemsForPath(const QString& path);
  // Records whose type mask equals the category's mask exactly.
  uint64_t numberOfItemsForKey(const QString& key);

  // ---- settings that changed (SettingsObserver) ----
  // A new schedule re-arms the robot launcher's update timer.
  void initUpdateTimer() override { parts_.robot->initUpdateTimer(); }

  // ---- load callbacks (SimpleVesmorDelegate) ----
  void vesmorWillLoadBrain(storage::SimpleVesmor* vesmor) override;
  void vesmorDidLoadBrain(storage::SimpleVesmor* vesmor) override;

 signals:
  // After the main thread has taken in a finished load.
  void brainDidLoad();

 private:
  void mainVesmorWillLoadBrain();
  void mainVesmorDidLoadBrain(uint64_t generation);
  void shouldFinishLaunching();
  void loadBrainInBackground();
  void checkAccessibility();
  bool tryLockLoadedVesmor();

  Settings& settings_;
  Parts parts_;
  FindPanel noPanel_;
  StatusItem noStatusItem_;
  RobotLauncher noRobot_;
  FolderWatcher noWatcher_;
  ApplicationParts noOthers_;
  std::unique_ptr<Scheduler> ownScheduler_;
  QString dataFolder_;

  std::unique_ptr<storage::SimpleVesmor> vesmor_;
  uint64_t generation_ = 0;  // of vesmor_, so a late callback of an old one is dropped
  QHash<QString, uint64_t> vesmorItems_;
  double loadStarted_ = 0;
  double firstUpdateInterval_ = 0;
  bool didLoadBrain_ = false;
  bool shouldFinishLaunching_ = false;
  bool firstRun_ = false;
  bool launchedAsLoginItem_ = false;
  bool liveUpdate_ = false;
};

}  // namespace orvix::app
