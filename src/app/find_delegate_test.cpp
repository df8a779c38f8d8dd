/*
 * Runs the index controller through launch, loading, counting, reload and termination against
 * small real indexes built in a temporary folder. The fixture's make() joins the controller to
 * fakes and calls init(); a test then usually calls applicationDidFinishLaunching() and waits in
 * waitForLoad(). Most fakes write into one shared Recorder, so the order of calls across different
 * parts can be compared as a single list. Delays pass only when a test advances the manual clock,
 * while index loads take real time and are waited for with the event loop running.
 */
#include "app/find_delegate.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "app/testing/app_test_support.h"
#include "services/defaults.h"
#include "ui/tables/outline_view.h"
#include "storage/vesmor_settings.h"
#include "testing/wait_until.h"

namespace orvix::app {
namespace {

// The parts of parallel work, recording what the controller asks of them.
struct Recorder {
  QStringList events;
};

// The two flags keep only the last value set, since the tests ask for the resulting state; the
// calls whose order matters go to the recorder.
struct FakePanel : FindPanel {
  Recorder& r;
  bool enabled = true;
  bool notAvailable = false;
  explicit FakePanel(Recorder& recorder) : r(recorder) {}
  void setSearchFieldEnabled(bool yes) override { enabled = yes; }
  void setIndexNotAvailable(bool yes) override { notAvailable = yes; }
  void setStatusItem(StatusItem* item) override { r.events << (item ? "panel.setStatusItem" : "panel.clearStatusItem"); }
  void close() override { r.events << "panel.close"; }
};

struct FakeStatusItem : StatusItem {
  Recorder& r;
  explicit FakeStatusItem(Recorder& recorder) : r(recorder) {}
  void show() override { r.events << "statusItem.show"; }
  void remove() override { r.events << "statusItem.remove"; }
};

struct FakeRobot : RobotLauncher {
  Recorder& r;
  // Null until SetUp() sets it, and updateIndex() reads the time through it.
  Scheduler* clock = nullptr;
  bool running = false;
  // A negative value means no update has run yet, which the tests check with EXPECT_LT(updatedAt,
  // 0).
  double updatedAt = -1;
  explicit FakeRobot(Recorder& recorder) : r(recorder) {}
  void updateIndex() override {
    updatedAt = clock->now();
    r.events << "robot.updateIndex";
  }
  void cancelIndex() override {
    // Recorded only when an update was under way, so a test that expects this event must first set
    // running.
    if (running) r.events << "robot.cancel";
    running = false;
  }
  bool isUpdatingIndex() const override { return running; }
  void initUpdateTimer() override { r.events << "robot.initUpdateTimer"; }
};

struct FakeWatcher : FolderWatcher {
  Recorder& r;
  explicit FakeWatcher(Recorder& recorder) : r(recorder) {}
  void enableFSEventStreamForLastFolders() override { r.events << "watcher.enable"; }
  void disableFSEventStream() override { r.events << "watcher.disable"; }
};

struct FakeHotKey : HotKeyService {
  Recorder& r;
  explicit FakeHotKey(Recorder& recorder) : r(recorder) {}
  void deinitializeHotKey() override { r.events << "hotKey.deinitialize"; }
};

// Member order matters: the paths and the defaults are built from dir, and the controller,
// declared last, holds pointers to the fakes above it.
struct ControllerTest : ::testing::Test {
  QTemporaryDir dir;
  QString data = dir.path() + QStringLiteral("/ORVIXvesmor Nollet");
  QString index = data + QStringLiteral("/Index");
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), dir.path() + QStringLiteral("/config")};
  Settings settings{defaults};
  Recorder recorder;
  FakePanel panel{recorder};
  FakeStatusItem statusItem{recorder};
  FakeRobot robot{recorder};
  FakeWatcher watcher{recorder};
  FakeHotKey hotKey{recorder};
  ManualScheduler clock;
  std::unique_ptr<FindDelegate> controller;

  void SetUp() override { robot.clock = &clock; }
  void TearDown() override {
    // The controller goes while the parts it points to still exist. The directory setting belongs
    // to the process rather than to the fixture, so it is then pointed away from the temporary
    // folder that is about to be removed.
    controller.reset();
    storage::setVesmorDirectory(QDir::tempPath(), QDir::tempPath());
  }

  FindDelegate& make(bool loginItem = false) {
    FindDelegate::Parts parts;
    parts.panel = &panel;
    parts.statusItem = &statusItem;
    parts.robot = &robot;
    parts.watcher = &watcher;
    parts.hotKey = &hotKey;
    parts.scheduler = &clock;
    // The new controller is constructed before the assignment destroys an earlier one. A test that
    // needs a second controller therefore resets the pointer first, so that the two never overlap.
    controller = std::make_unique<FindDelegate>(defaults, settings, parts, data);
    controller->setLaunchedAsLoginItem(loginItem);
    controller->init(false);
    return *controller;
  }

  // Runs the event loop until the main thread has taken in a finished load.
  bool waitForLoad(FindDelegate& c) {
    QElapsedTimer t;
    t.start();
    // Gives up after 60 seconds and returns false, so callers assert on the result instead of
    // hanging.
    while (!c.didLoadBrain() && t.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QTest::qWait(1);
    }
    return c.didLoadBrain();
  }

  testing::CopyrightIndex buildIndex(uint64_t packages) {
    testing::CopyrightIndex built = testing::buildCopyrightIndex(index, packages);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(built.ok);
    return built;
  }
};

TEST_F(ControllerTest, ItemCountsWalkThePathAndAreCachedPerLoad) {
  const testing::CopyrightIndex built = buildIndex(30);
  FindDelegate& c = make();
  EXPECT_TRUE(c.isFirstRun() == false);  // the index folder made the data folder
  c.applicationDidFinishLaunching();
  ASSERT_TRUE(waitForLoad(c));
  EXPECT_FALSE(panel.notAvailable);
  EXPECT_TRUE(panel.enabled);

  struct Case {
    QString path;
    uint64_t count;
  } cases[] = {
      {"/usr/share/doc", built.packages},               // every package's record
      {"usr/share/doc/", built.packages},               // slashes do not matter
      {"/usr/share/doc/" + built.firstPackage, 1},      // four levels: the one record
      {"/usr/share", built.packages},
      {"/usr/share/nothing", 0},
      {"/", 0},
      {"", 0},
  };
  for (const Case& k : cases) EXPECT_EQ(c.numberOfItemsForPath(k.path), k.count) << k.path.toStdString();
  const uint64_t pdf = c.numberOfItemsForKey("IndexPDF");  // 0x30: no record has it exactly
  EXPECT_EQ(pdf, 0u);
  EXPECT_EQ(c.numberOfItemsForKey("IndexDocuments"), 0u);  // 0x18E: records of 0x2 do not match exactly
  EXPECT_EQ(c.numberOfItemsForKey(QString()), 0u);

  // While another thread holds the index lock (as a load does) the counts
  // answer 0 and cache nothing; cached counts still answer.
  std::atomic<bool> held{false}, release{false};
  // The thread sets held only once it has the lock and keeps the lock until release is set, so the
  // counts below surely run while the lock is taken.
  std::thread holder([&] {
    c.vesmor()->lock();
    held = true;
    orvix::testing::waitUntil([&] { return release.load(); });
    c.vesmor()->unlock();
  });
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return held.load(); })) << "the lock was never taken";
  // This path has not been counted before, so there is no cached answer. The same question gives
  // 30 after the release, which shows that this 0 was not stored.
  EXPECT_EQ(c.numberOfItemsForPath("/usr"), 0u);
  EXPECT_EQ(c.numberOfItemsForPath("/usr/share/doc"), built.packages);  // cached
  c.unloadBrain();  // gives up at once
  release = true;
  holder.join();
  EXPECT_EQ(c.numberOfItemsForPath("/usr"), built.packages);

  // A reload empties the cache: a new index with fewer packages.
  QDir(index).removeRecursively();
  const testing::CopyrightIndex smaller = buildIndex(3);
  c.reloadVesmor(false);
  EXPECT_EQ(c.numberOfItemsForPath("/usr/share/doc"), 0u);  // no brain yet or loading
  // Polls the index itself for a brain that is no longer loading; the event loop then runs once
  // more so the main thread can take in the result before counting.
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.vesmor()->brain() && !c.vesmor()->isLoading(); }, 60000));
  QCoreApplication::processEvents();
  EXPECT_EQ(c.numberOfItemsForPath("/usr/share/doc"), smaller.packages);
  c.unloadBrain();
  EXPECT_EQ(c.numberOfItemsForPath("/usr/share/doc/" + smaller.firstPackage), 1u);
}

// Tells an exact match from a test for shared bits: 0x20 & 0x30 is 0x20, so shared bits would
// count the two PDF records, while equality counts none.
TEST_F(ControllerTest, CategoryCountsMatchTheMaskExactly) {
  buildIndex(10);  // packages 4 and 9 are PDFs (0x20)
  FindDelegate& c = make();
  c.applicationDidFinishLaunching();
  ASSERT_TRUE(waitForLoad(c));
  // "IndexPDF" is 0x30: records of 0x20 have fewer bits and do not count.
  EXPECT_EQ(c.numberOfItemsForKey("IndexPDF"), 0u);
  EXPECT_EQ(c.numberOfItemsForKey("IndexContacts"), 0u);
}

TEST_F(ControllerTest, AnExclusiveLockOnTheMetaFileLeavesTheIndexWithoutMetadataButLoaded) {
  buildIndex(5);
  const QString meta = index + QStringLiteral("/Vesmor.meta");
  // Creates an empty file, so that the child process has something to open and lock.
  QFile(meta).open(QIODevice::WriteOnly);
  // Another process holds the file exclusively (a forked child that only
  // opens, locks, reports and waits).
  int ready[2];
  // The pipe carries one byte from the child, which keeps the parent from launching the controller
  // before the lock is held.
  ASSERT_EQ(pipe(ready), 0);
  const QByteArray metaPath = QFile::encodeName(meta);
  const pid_t locker = fork();
  if (locker == 0) {
    const int fd = open(metaPath.constData(), O_RDONLY);
    // The && keeps flock from being called on a failed open; either failure reports 'n' and the
    // parent's assertion on the answer stops the test.
    const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    // _exit ends the child without running the exit handlers and static destructors it inherited
    // from the test process.
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(answer, 'y');
  FindDelegate& c = make();
  c.applicationDidFinishLaunching();
  ASSERT_TRUE(waitForLoad(c));
  // The refused lock costs only the metadata: the brain is loaded and the index still counts as
  // available.
  EXPECT_EQ(c.vesmor()->metaStorage(), nullptr);
  EXPECT_NE(c.vesmor()->brain(), nullptr);
  EXPECT_FALSE(FindDelegate::indexNotAvailable(c.vesmor()));
  // The lock belongs to the child's open file, so it is dropped when the child dies. waitpid makes
  // sure that has happened before the reload tries the file again.
  kill(locker, SIGKILL);
  waitpid(locker, nullptr, 0);

  // Unlocked, the next load keeps the file open under a shared lock (the
  // load opens it, with the nets).
  c.reloadVesmor(false);
  c.vesmor()->waitForLoad();
  EXPECT_NE(c.vesmor()->metaStorage(), nullptr);
}

TEST_F(ControllerTest, AMissingOrDamagedIndexLeavesTheApplicationRunningAndRunsTheLaunchTail) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    recorder.events.clear();
    // Each round starts from no data folder: the first stays without an index, the second builds
    // one and damages it.
    QDir(data).removeRecursively();
    if (damaged) {
      buildIndex(3);
      QFile net(index + QStringLiteral("/Vesmor-1.ovIndex"));
      ASSERT_TRUE(net.open(QIODevice::ReadWrite));
      // Cuts the file to half its length and overwrites its first 64 bytes, so both its start and
      // its end are wrong.
      net.resize(net.size() / 2);
      net.seek(0);
      net.write(QByteArray(64, '\xff'));
    }
    FindDelegate& c = make();
    c.applicationDidFinishLaunching();
    // didLoadBrain() becomes true for a failed load too; it says that the attempt is over, not
    // that an index is there.
    ASSERT_TRUE(waitForLoad(c));
    EXPECT_TRUE(panel.notAvailable);
    EXPECT_TRUE(FindDelegate::indexNotAvailable(c.vesmor()));
    EXPECT_TRUE(recorder.events.contains("watcher.enable"));
    EXPECT_TRUE(recorder.events.contains("robot.initUpdateTimer"));
    EXPECT_EQ(c.numberOfItemsForPath("/usr"), 0u);
    // Destroyed here so that the next round does not remove the data folder under a live
    // controller.
    controller.reset();
  }
}

TEST_F(ControllerTest, ALaunchAtLoginLoadsAfterAMinuteAndUpdatesTwoMinutesAfterTheLoad) {
  buildIndex(3);
  settings.setUpdateIndex(-1);
  FindDelegate& c = make(true);
  const double launch = clock.now();
  c.applicationDidFinishLaunching();
  EXPECT_EQ(c.vesmor()->brain(), nullptr);
  // Stops half a second short of the minute; the 0.5 below reaches exactly 60 and starts the load.
  clock.advance(59.5);
  EXPECT_FALSE(c.vesmor()->isLoading());
  EXPECT_EQ(c.vesmor()->brain(), nullptr);
  EXPECT_EQ(c.firstUpdateInterval(), 0.0);
  clock.advance(0.5);
  ASSERT_TRUE(waitForLoad(c));
  // The value is a point on the clock, not a length of time. The manual clock stands still during
  // the load, so the sum is exact: 60 seconds to the load plus 120 gives launch + 180.
  EXPECT_DOUBLE_EQ(c.firstUpdateInterval(), launch + 60 + 120);
  clock.advance(119);
  EXPECT_LT(robot.updatedAt, 0);
  clock.advance(1);
  EXPECT_DOUBLE_EQ(robot.updatedAt, launch + 180);
  EXPECT_FALSE(recorder.events.contains("robot.initUpdateTimer"));
  settings.setObserver(&c);  // a new schedule re-arms the timer
  settings.setUpdateIndex(2);
  EXPECT_TRUE(recorder.events.contains("robot.initUpdateTimer"));
  // The settings outlive the controller, so the observer is taken off before TearDown() destroys
  // it.
  settings.setObserver(nullptr);
}

TEST_F(ControllerTest, OpeningThePanelLoadsAtOnceAndANormalLaunchUpdatesFiveSecondsAfterTheLoad) {
  buildIndex(3);
  settings.setUpdateIndex(-2);
  {
    FindDelegate& c = make(true);
    c.applicationDidFinishLaunching();
    // Only 10 of the 60 seconds have passed, so the load that follows comes from opening the
    // panel. The update is still due 120 seconds after it, as for any launch at login.
    clock.advance(10);
    c.loadBrainNow();  // the panel opened
    ASSERT_TRUE(waitForLoad(c));
    EXPECT_DOUBLE_EQ(c.firstUpdateInterval(), clock.now() + 120);
    c.loadBrainNow();  // nothing pending: nothing happens
  }
  controller.reset();
  // The robot and the clock are shared with the first controller, so the mark is cleared and the
  // launch time is read afresh below.
  robot.updatedAt = -1;
  FindDelegate& c = make(false);
  const double launch = clock.now();
  c.applicationDidFinishLaunching();  // the load starts inside the launch
  // Either state is right, because the loading thread may already have finished by the time this
  // is checked.
  EXPECT_TRUE(c.vesmor()->isLoading() || c.vesmor()->brain());
  ASSERT_TRUE(waitForLoad(c));
  clock.advance(4.9);
  EXPECT_LT(robot.updatedAt, 0);
  clock.advance(0.1);
  EXPECT_DOUBLE_EQ(robot.updatedAt, launch + 5);
  // A later reload (after a robot run) does not run the launch tail again.
  recorder.events.clear();
  QSignalSpy loaded(&c, &FindDelegate::brainDidLoad);
  c.reloadVesmor(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.vesmor()->brain() && !c.vesmor()->isLoading(); }, 60000));
  // The signal may already have arrived while qWaitFor ran the event loop. wait() only sees later
  // signals, so the spy's list is looked at first.
  ASSERT_TRUE(!loaded.isEmpty() || loaded.wait(60000)) << "the main thread never took in the load";
  EXPECT_FALSE(recorder.events.contains("watcher.enable"));
}

TEST_F(ControllerTest, TerminationCancelsTheRobotBeforeTheStatusItemGoesAndClearsTheCrashFlag) {
  FindDelegate& c = make();
  c.applicationDidFinishLaunching();
  EXPECT_TRUE(defaults.boolForKey("isRunning"));
  EXPECT_FALSE(c.applicationWasRunning());
  ASSERT_TRUE(waitForLoad(c));
  robot.running = true;
  // Drops the events of the launch, so the exact comparison below covers termination alone.
  recorder.events.clear();
  // What the user arranged in an outline view this session.
  const QString outlineKey = QStringLiteral("NSOutlineView Items Termination");
  const QVariantList expanded{QStringLiteral("/a"), QStringLiteral("/a/b")};
  ui::OutlineViewStore::shared().setValue(expanded, outlineKey);
  c.applicationWillTerminate();
  EXPECT_EQ(recorder.events, (QStringList{"hotKey.deinitialize", "watcher.disable", "robot.cancel", "panel.close",
                                          "panel.clearStatusItem", "statusItem.remove"}));
  EXPECT_FALSE(defaults.hasValue("isRunning"));
  // The outline store is on disk: the next process reads it back.
  EXPECT_FALSE(ui::OutlineViewStore::shared().isDirty());
  // A second store built from the default path reads the file itself, so the shared store's memory
  // cannot supply the answer.
  EXPECT_EQ(ui::OutlineViewStore(ui::OutlineViewStore::defaultPath()).value(outlineKey).toList(), expanded);

  // A launch that finds the flag set reports the unclean exit.
  defaults.setBool(true, "isRunning");
  // The defaults belong to the fixture and survive the controller, so the flag set above stands
  // for a process that ended without terminating properly.
  controller.reset();
  FindDelegate& again = make();
  again.applicationDidFinishLaunching();
  EXPECT_TRUE(again.applicationWasRunning());
  EXPECT_TRUE(defaults.boolForKey("isRunning"));
}

TEST_F(ControllerTest, TheFirstRunIsTestedBeforeTheConsoleLogMakesTheFolder) {
  FindDelegate::Parts parts;
  parts.scheduler = &clock;
  struct Welcome : ApplicationParts {
    int shown = 0;
    void welcome() override { ++shown; }
  } welcome;
  parts.others = &welcome;
  // Made locally and not by make(), since the test needs its own parts and must look at the disk
  // before init(). It is declared after welcome, so it is destroyed before it.
  FindDelegate c(defaults, settings, parts, data);
  EXPECT_FALSE(QFileInfo::exists(data));
  c.init(false);
  EXPECT_TRUE(c.isFirstRun());
  QDir().mkpath(data);  // what the console log's redirection does
  c.applicationDidFinishLaunching();
  clock.advance(0.1);
  EXPECT_EQ(welcome.shown, 1);
  ASSERT_TRUE(waitForLoad(c));
}

}  // namespace
}  // namespace orvix::app
