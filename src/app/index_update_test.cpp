// The robot launcher, the update schedule and folder watching, against a
// fake robot that records its arguments and configuration.
#include <gtest/gtest.h>

#include <cerrno>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include "app/bot_launcher.h"
#include "app/changed_folders.h"
#include "app/folder_change_watcher.h"
#include "app/power_state.h"
#include "app/base/scheduler.h"
#include "app/settings/settings.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "services/defaults.h"
#include "services/property_list.h"
#include "testing/wait_until.h"

namespace orvix::app {
namespace {

// Drives the launcher, the settings and the folder watcher with a shell script in the robot's
// place and a scheduler whose time the tests move by hand. The fixture writes the script and
// connects the launcher to it; an update then writes default.plist and starts the script, which
// leaves a run-N folder that the tests read back by number. N counts from 0 within one test, so
// adding or removing a run shifts the numbers of the later ones. The last two tests do without the
// fixture: one reads power state from mock services on a private D-Bus, the other calls
// changedFolders on a small temporary tree.
constexpr int64_t kReferenceDateOffset = 978307200;

// Turns scheduler seconds into the date form stored under "LastUpdate". Second 0 becomes
// 978307200000 ms after the Unix epoch, which is 2001-01-01 00:00 UTC; fractions below a
// millisecond are cut off.
QDateTime dateFromReference(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((seconds + kReferenceDateOffset) * 1000.0), Qt::UTC);
}

// Waits with events being processed, because the end of a robot and reports of folder changes
// reach the objects under test through the event loop. A plain sleep here would hold them back.
bool waitUntil(const std::function<bool()>& done, int ms = 60000) {
  return orvix::testing::waitUntilProcessingEvents(done, std::chrono::milliseconds(ms));
}

// Lets a test set the load factor directly, so the schedule can be checked without any power
// service.
class FixedFactor : public LoadFactorSource {
 public:
  double factor = 1;
  double loadFactor() override { return factor; }
};

// A robot stand-in: records its arguments (one per line) and a copy of its
// configuration in $FAKE_ROBOT_OUT/run-N ("argv" appears whole, after its
// signal trap is set), then sleeps $FAKE_ROBOT_SLEEP
// seconds and exits with $FAKE_ROBOT_STATUS; a SIGTERM is recorded and ends
// it with status 0.
const char kFakeRobot[] = R"(#!/bin/sh
trap 'echo TERM >> "$run/signals"; exit 0' TERM
n=$(ls "$FAKE_ROBOT_OUT" | wc -l)
run="$FAKE_ROBOT_OUT/run-$n"
mkdir "$run"
for a in "$@"; do printf '%s\n' "$a" >> "$run/argv.part"; case "$a" in -cfg=*) cp "${a#-cfg=}" "$run/cfg";; esac; done
mv "$run/argv.part" "$run/argv"
i=0; while [ "$i" -lt "${FAKE_ROBOT_SLEEP:-0}" ]; do sleep 0.1 & wait $!; i=$((i+1)); done
exit "${FAKE_ROBOT_STATUS:-0}"
)";

// Gives each test a new launcher, watcher, settings store and output folder. Expected paths are
// built from home_, while the configured lists use "~", so both have to name the same directory.
class IndexUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = QDir::homePath();
    QDir(home_).mkpath(QStringLiteral("Documents/Notes"));
    QDir(home_).mkpath(QStringLiteral("Documents/Project.textbundle/assets"));
    robot_ = tools_.filePath(QStringLiteral("orvixvesmorbot"));
    QFile f(robot_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kFakeRobot);
    f.close();
    // The script is started as a program of its own through its #! line, so it needs the execute
    // permission. The close above comes first because it flushes the buffered text.
    QFile::setPermissions(robot_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("FAKE_ROBOT_OUT", out_.path().toLocal8Bit());
    setRobot(0, 0);
    launcher_.setRobotPath(robot_);
    // The callbacks read and write fixture members, so a test switches between "no index" and
    // "index exists" by setting noIndex_ and counts reloads in reloads_.
    launcher_.setIndexNotAvailable([this] { return noIndex_; });
    launcher_.setReloadIndex([this] { ++reloads_; });
    launcher_.setLoadFactorSource(&factor_);
    launcher_.setWatcher(&watcher_);
    launcher_.setMailAccessCheck([] { return true; });
    watcher_.setLatency(0.2);
    QVariantMap cfg = settings_.configuration();
    // Deliberately untidy input: "/" and the empty entry are dropped and the trailing slash is
    // cut, so the robot's configuration lists just "~/Documents". The excluded folder loses its
    // slash in the same way.
    cfg.insert(QStringLiteral("Folder"), QStringList{"/", "", "~/Documents/"});
    cfg.insert(QStringLiteral("ExcludeFolder"), QStringList{"~/Documents/Private/"});
    settings_.setConfiguration(cfg);
  }
  // Environment variables and the configuration change time belong to the process, not to the
  // fixture, and would otherwise carry over into the next test. FAKE_ROBOT_OUT may stay, since
  // SetUp overwrites it.
  void TearDown() override {
    qunsetenv("FAKE_ROBOT_SLEEP");
    qunsetenv("FAKE_ROBOT_STATUS");
    setConfigurationChangeTime(0);
  }
  // Sets how the next robot behaves; one already running keeps the environment it was started
  // with. The script counts sleeps of 0.1 s, so 5 means about half a second and 100 about ten
  // seconds.
  void setRobot(int sleepTenths, int status) {
    qputenv("FAKE_ROBOT_SLEEP", QByteArray::number(sleepTenths));
    qputenv("FAKE_ROBOT_STATUS", QByteArray::number(status));
  }
  // Counts the run-N folders, which is also the number the next run will get. A folder appears
  // before its argv file does, so a higher count alone doesn't show that the robot has recorded
  // its arguments.
  int runs() const { return QDir(out_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }
  // Returns an empty list while the file is missing. The script renames argv.part to argv once it
  // is finished, so a list that isn't empty is complete.
  QStringList argv(int run) const {
    QFile f(out_.filePath(QStringLiteral("run-%1/argv").arg(run)));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  // Reads the copy the robot made during its run, so a later rewrite of default.plist doesn't
  // change it. A missing or unreadable copy gives an empty map, in which contains() is false for
  // every key.
  QVariantMap configuration(int run) const {
    QFile f(out_.filePath(QStringLiteral("run-%1/cfg").arg(run)));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return services::propertyListFromData(f.readAll()).value_or(QVariant()).toMap();
  }
  // The underscore keeps the name apart from Qt's "signals" macro. An empty list means that the
  // robot recorded no SIGTERM.
  QStringList signals_(int run) const {
    QFile f(out_.filePath(QStringLiteral("run-%1/signals").arg(run)));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  // Runs one update to its end.
  bool runToEnd(bool byUser) {
    const int before = runs();
    launcher_.updateIndex(byUser);
    // A refused launch returns here at once instead of being taken for a run that has already
    // ended.
    if (!launcher_.isUpdatingIndex()) return false;
    // The count must grow by exactly one: no growth means the robot never recorded itself, and
    // more means that another run started before the wait was over.
    return waitUntil([&] { return !launcher_.isUpdatingIndex(); }) && runs() == before + 1;
  }

  QString home_;
  QTemporaryDir tools_, out_, data_, config_;
  QString robot_;
  // The order of these members matters, as they are built from top to bottom: defaults_ needs
  // config_, settings_ needs defaults_, and launcher_ needs both of them as well as scheduler_ and
  // data_.
  services::Defaults defaults_{QStringLiteral("com.halvenor.test"), config_.path()};
  Settings settings_{defaults_};
  ManualScheduler scheduler_;
  FixedFactor factor_;
  BotLauncher launcher_{defaults_, settings_, scheduler_, data_.path()};
  FolderChangeWatcher watcher_{settings_};
  bool noIndex_ = true;
  int reloads_ = 0;
};

TEST_F(IndexUpdateTest, CommandLinesExitStatusesAndCancellation) {
  const QString cfg = QStringLiteral("-cfg=") + data_.filePath(QStringLiteral("default.plist"));
  QSignalSpy launched(&launcher_, &BotLauncher::botDidLaunch), ended(&launcher_, &BotLauncher::botDidTerminate);
  // No usable index yet; the run succeeds: reloaded, "LastUpdate" set.
  scheduler_.advance(10);
  ASSERT_TRUE(runToEnd(true));
  EXPECT_EQ(argv(0), (QStringList{"-query", "-index", "-quiet", "-notify", "-compressed", cfg}));
  EXPECT_EQ(reloads_, 1);
  // Despite its name the value is a moment on the scheduler's clock, not an elapsed time. It can
  // be compared exactly because that clock stands still during the run.
  EXPECT_EQ(launcher_.timeIntervalSinceUpdatingIndex(), scheduler_.now());
  EXPECT_EQ(launched.count(), 1);
  EXPECT_EQ(ended.count(), 1);

  // An index exists; exit 1: no reload, "LastUpdate" still set.
  noIndex_ = false;
  setRobot(0, 1);
  // Moves the clock so that the new "LastUpdate" differs from the first one; without this the
  // check after the run would also pass on the old value.
  scheduler_.advance(10);
  ASSERT_TRUE(runToEnd(true));
  // With an index present the query and index options are joined into one argument, where the
  // first run had two.
  EXPECT_EQ(argv(1), (QStringList{"-query+index", "-quiet", "-notify", "-compressed", cfg}));
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(launcher_.timeIntervalSinceUpdatingIndex(), scheduler_.now());

  // Cancelled twice: one SIGTERM; the robot's status 0 reloads nothing.
  setRobot(100, 0);
  launcher_.updateIndex(true);
  ASSERT_TRUE(launcher_.isUpdatingIndex());
  // The third robot writes to run-2. A signal sent before its trap is set would kill it without
  // leaving a record.
  ASSERT_TRUE(waitUntil([&] { return runs() == 3 && !argv(2).isEmpty(); }));  // its trap is set
  launcher_.cancelIndex();
  launcher_.cancelIndex();
  EXPECT_TRUE(launcher_.isCancelled());
  ASSERT_TRUE(waitUntil([&] { return !launcher_.isUpdatingIndex(); }));
  EXPECT_EQ(signals_(2), QStringList{"TERM"});
  EXPECT_EQ(reloads_, 1);
  // The cancelled state lasts until the robot has ended and is then reset, so it doesn't mark the
  // next run.
  EXPECT_FALSE(launcher_.isCancelled());

  // A robot that cannot be started: logged, nothing runs.
  launcher_.setRobotPath(tools_.filePath(QStringLiteral("missing")));
  EXPECT_FALSE(launcher_.launchBotWithArguments({"-query+index"}, true));
  EXPECT_FALSE(launcher_.isUpdatingIndex());
}

TEST_F(IndexUpdateTest, UpdateDuringARunIsDroppedButAConfigurationChangeGetsItsRun) {
  setRobot(5, 0);
  launcher_.updateIndex(true);
  ASSERT_TRUE(launcher_.isUpdatingIndex());
  // The process pointer identifies the run: if either of the two calls below started another
  // robot, the pointer would differ.
  QProcess* running = launcher_.bot();
  launcher_.updateIndex(true);  // dropped
  launcher_.updateIndex(false);
  EXPECT_EQ(launcher_.bot(), running);
  ASSERT_TRUE(waitUntil([&] { return !launcher_.isUpdatingIndex(); }));
  EXPECT_EQ(runs(), 1);

  // A change in the preferences while a run is in progress.
  setRobot(5, 0);
  launcher_.updateIndex(true);
  ASSERT_TRUE(launcher_.isUpdatingIndex());
  // Puts the configuration change later than the start of the current run, which therefore can't
  // have taken it into account.
  scheduler_.advance(1);
  setConfigurationChangeTime(scheduler_.now());
  launcher_.willClosePreferencesPanel();
  EXPECT_TRUE(launcher_.hasPendingConfigurationRun());
  EXPECT_NE(configurationChangeTime(), 0);  // kept
  // Affects just the follow-up run; the robot in progress still finishes its half second.
  setRobot(0, 0);
  // Both conditions are needed. The launcher may be idle for a moment between the two runs, and
  // the third folder already exists while its robot is still working.
  ASSERT_TRUE(waitUntil([&] { return runs() == 3 && !launcher_.isUpdatingIndex(); }));
  EXPECT_FALSE(launcher_.hasPendingConfigurationRun());
  EXPECT_EQ(configurationChangeTime(), 0);
  // The run made for a configuration change covers the whole folder list, not a set of changed
  // folders.
  EXPECT_FALSE(configuration(2).contains(QStringLiteral("ChangedFolder")));
}

TEST_F(IndexUpdateTest, ConfigurationFileReadByPlistlibAndPlistutil) {
  ASSERT_TRUE(runToEnd(true));
  const QString file = data_.filePath(QStringLiteral("default.plist"));
  // Python's plistlib reads it as the robot's configuration.
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {"-c",
                "import plistlib,sys,json; d=plistlib.load(open(sys.argv[1],'rb')); "
                "print(json.dumps({k: d[k] for k in ['Folder','ExcludeFolder','KindIcons','IndexDatabases',"
                "'TimeStamps','BaseDirectory','IndexPDF','MaxWordsInIndex']}, sort_keys=True)); "
                "print('ChangedFolder' in d)",
                file});
  ASSERT_TRUE(python.waitForFinished(60000));
  const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  // One line holds the JSON, with sorted keys so that the text can be compared as a whole, and the
  // other Python's True or False for "ChangedFolder".
  ASSERT_EQ(lines.size(), 2) << python.readAllStandardError().toStdString();
  const QString expected =
      QStringLiteral("{\"BaseDirectory\": \"%1/\", \"ExcludeFolder\": [\"~/Documents/Private\"], \"Folder\": "
                     "[\"~/Documents\"], \"IndexDatabases\": true, \"IndexPDF\": true, \"KindIcons\": true, "
                     "\"MaxWordsInIndex\": %2, \"TimeStamps\": false}")
          .arg(data_.path())
          .arg(maxWordsInIndexForPhysicalMemory(physicalMemory()));
  // The word limit depends on the machine's memory, so the expected text calculates it with the
  // program's own function instead of fixing a number.
  EXPECT_EQ(lines[0], expected);
  EXPECT_EQ(lines[1], QStringLiteral("False"));
  // plistutil converts it without complaint.
  QProcess plistutil;
  plistutil.start(QStringLiteral("plistutil"), {"-i", file, "-f", "bin", "-o", "-"});
  ASSERT_TRUE(plistutil.waitForFinished(60000));
  EXPECT_EQ(plistutil.exitCode(), 0);
  // "bplist00" is the signature at the start of a binary property list, so plistutil has parsed
  // the XML and written it out again.
  EXPECT_TRUE(plistutil.readAllStandardOutput().startsWith("bplist00"));
  EXPECT_EQ(launcher_.lastFolders(), QStringList{"~/Documents"});
  EXPECT_EQ(launcher_.lastExcludedFolders(), QStringList{"~/Documents/Private"});

  // A full disk at the next write: the old file stays, no robot starts.
  QFile before(file);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray old = before.readAll();
  before.close();
  // The real writer, failing where a full disk fails it: at the sync.
  setAtomicFileFaultHook([](const char* step, const QString&) { return qstrcmp(step, "sync") == 0 ? ENOSPC : 0; });
  QByteArray logged;
  const LogSink previous = setLogSink([&](const QByteArray& line) { logged += line; });
  launcher_.updateIndex(true);
  // The sink holds a reference to the local "logged", so the previous one is put back before any
  // check can leave the test. The fault hook is cleared here too, as it would also fail later
  // writes.
  setLogSink(previous);
  setAtomicFileFaultHook({});
  EXPECT_FALSE(launcher_.isUpdatingIndex());
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(logged.startsWith("ERROR: Cannot write the indexing configuration")) << logged.toStdString();
  EXPECT_TRUE(logged.contains("No space left on device"));
  QFile after(file);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), old);
}

TEST_F(IndexUpdateTest, ChangedFoldersOnlyForAutomaticRunsWithUnchangedListsAndNothingMissed) {
  // With -1 updates follow recorded changes: the watcher runs, and no automatic update is
  // scheduled until a change is known.
  settings_.setUpdateIndex(-1);
  const QString docs = home_ + QStringLiteral("/Documents");
  ASSERT_TRUE(runToEnd(true));  // writes the folder list; the end starts watching
  ASSERT_TRUE(watcher_.isWatching());
  EXPECT_EQ(watcher_.eventFolders(), QStringList{docs});
  // The watches have to be in place before the file is created, or its event could be missed and
  // the wait below would run out.
  ASSERT_TRUE(watcher_.stream()->waitUntilReady(5));
  EXPECT_TRUE(watcher_.needsFullRun());  // watching just began: a full run first

  // A real change is seen and arms the timer.
  QFile note(docs + QStringLiteral("/Notes/a.txt"));
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.close();
  ASSERT_TRUE(waitUntil([&] { return !watcher_.lastFSEventPaths().isEmpty(); }));
  // The event names the folder that holds the new file, not the file.
  EXPECT_EQ(watcher_.lastFSEventPaths(), QStringList{docs + QStringLiteral("/Notes")});
  // A due time of 0 or more means the timer is armed; a negative one means there is no such timer.
  EXPECT_GE(scheduler_.dueTime(QStringLiteral("updateTimer")), 0);
  ASSERT_TRUE(runToEnd(false));
  EXPECT_FALSE(configuration(1).contains(QStringLiteral("ChangedFolder")));  // the first after a start
  EXPECT_FALSE(watcher_.needsFullRun());
  EXPECT_TRUE(watcher_.isWatching());  // alive through the run

  const struct {
    QString changed;
    QString expected;
  } cases[] = {
      {docs + QStringLiteral("/Project.textbundle/assets"), docs},  // inside a package: its folder
      {docs + QStringLiteral("/Notes"), docs + QStringLiteral("/Notes")},
  };
  // run-0 and run-1 were used above. From here each runToEnd is paired with one run++, and a run
  // added without it would make later checks read the wrong configuration.
  int run = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changed.toStdString());
    // Records the change directly, so the cases don't depend on when real events arrive.
    watcher_.setLastFSEventPaths({c.changed});
    ASSERT_TRUE(runToEnd(false));
    EXPECT_EQ(configuration(run++).value(QStringLiteral("ChangedFolder")).toStringList(), QStringList{c.expected});
    EXPECT_TRUE(watcher_.skippedEvents().isEmpty());  // cleared at the launch
  }
  // The user's run is full.
  watcher_.setLastFSEventPaths({docs + QStringLiteral("/Notes")});
  ASSERT_TRUE(runToEnd(true));
  EXPECT_FALSE(configuration(run++).contains(QStringLiteral("ChangedFolder")));
  // An overflow: the next automatic run is full.
  watcher_.streamDidReport(FolderEvents{{}, true});
  EXPECT_TRUE(watcher_.needsFullRun());
  ASSERT_TRUE(runToEnd(false));
  EXPECT_FALSE(configuration(run++).contains(QStringLiteral("ChangedFolder")));
  // A folder added to the list: full.
  watcher_.setLastFSEventPaths({docs + QStringLiteral("/Notes")});
  QVariantMap cfg = settings_.configuration();
  cfg.insert(QStringLiteral("Folder"), QStringList{"~/Documents", "~/Music"});
  settings_.setConfiguration(cfg);
  ASSERT_TRUE(runToEnd(false));
  EXPECT_FALSE(configuration(run++).contains(QStringLiteral("ChangedFolder")));
  EXPECT_EQ(watcher_.eventFolders(), (QStringList{docs, home_ + QStringLiteral("/Music")}));
  // The run itself succeeded, but the stream for the longer list began only at its end. Changes
  // made in ~/Music before that went unseen, so one more full run is needed, and that run clears
  // the flag.
  EXPECT_TRUE(watcher_.needsFullRun());  // a new stream: a restart of watching
  ASSERT_TRUE(runToEnd(false));
  EXPECT_FALSE(configuration(run++).contains(QStringLiteral("ChangedFolder")));
  EXPECT_FALSE(watcher_.needsFullRun());
  // A failed run (status 2: files left unread): no reload, and the next
  // automatic run is full.
  const int reloads = reloads_;
  setRobot(0, 2);
  watcher_.setLastFSEventPaths({docs + QStringLiteral("/Notes")});
  ASSERT_TRUE(runToEnd(false));
  // The failing run was still a partial one; its status affects the run after it.
  EXPECT_TRUE(configuration(run++).contains(QStringLiteral("ChangedFolder")));
  EXPECT_EQ(reloads_, reloads);
  EXPECT_TRUE(watcher_.needsFullRun());
  setRobot(0, 0);
  watcher_.setLastFSEventPaths({docs + QStringLiteral("/Notes")});
  ASSERT_TRUE(runToEnd(false));
  EXPECT_FALSE(configuration(run++).contains(QStringLiteral("ChangedFolder")));

  // Schedules that do not use changes do not watch.
  settings_.setUpdateIndex(0);
  // Applies the chosen schedule at once, which includes starting or stopping the watcher.
  launcher_.initUpdateTimer();
  EXPECT_FALSE(watcher_.isWatching());
  settings_.setUpdateIndex(2);
  launcher_.initUpdateTimer();
  EXPECT_TRUE(watcher_.isWatching());
}

TEST_F(IndexUpdateTest, RestartedApplicationRunsFullFirst) {
  settings_.setUpdateIndex(-1);
  ASSERT_TRUE(runToEnd(true));
  // A second watcher on the same settings plays the part of a new process: it can't know what
  // changed before it began, so the first automatic run is full even though a change is recorded.
  FolderChangeWatcher restarted(settings_);
  launcher_.setWatcher(&restarted);
  restarted.enableFSEventStreamForLastFolders();
  restarted.setLastFSEventPaths({home_ + QStringLiteral("/Documents/Notes")});
  ASSERT_TRUE(runToEnd(false));
  EXPECT_FALSE(configuration(1).contains(QStringLiteral("ChangedFolder")));
  restarted.setLastFSEventPaths({home_ + QStringLiteral("/Documents/Notes")});
  ASSERT_TRUE(runToEnd(false));
  EXPECT_EQ(configuration(2).value(QStringLiteral("ChangedFolder")).toStringList(),
            QStringList{home_ + QStringLiteral("/Documents/Notes")});
  // The launcher outlives the local watcher and must not be left pointing to it.
  launcher_.setWatcher(&watcher_);
}

TEST_F(IndexUpdateTest, ScheduleByLastRunLoadFactorAndStartDelay) {
  settings_.setUpdateIndex(-1);
  EXPECT_FALSE(launcher_.nextScheduledUpdate());  // no change recorded
  watcher_.setLastFSEventPaths({home_ + QStringLiteral("/Documents/Notes")});
  const double now = scheduler_.now();
  // The usual delay is 120 s times the load factor, and it drops to 5 s once the last run is long
  // enough ago. At factor 2 that limit is 1800 s: exactly 1800 still gives 240, 1801 gives 5. At
  // factor 1 it lies between 600 and 1200. A lastRunAgo of -1 stands for no recorded run, which
  // gets the usual 120 s and not the short delay.
  const struct {
    double factor, lastRunAgo, expectedDelay;
  } cases[] = {{1, 600, 120}, {1, 1200, 5}, {2, 1200, 240}, {2, 1800, 240}, {2, 1801, 5}, {1, -1, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.factor << " " << c.lastRunAgo);
    factor_.factor = c.factor;
    defaults_.setValue(c.lastRunAgo < 0 ? QVariant() : QVariant(dateFromReference(now - c.lastRunAgo)),
                       QStringLiteral("LastUpdate"));
    ASSERT_TRUE(launcher_.nextScheduledUpdate());
    EXPECT_NEAR(*launcher_.nextScheduledUpdate() - now, c.expectedDelay, 0.01);
  }
  // Hourly, last run two hours ago, the index loaded a second ago: not
  // before the start-up delay.
  settings_.setUpdateIndex(1);
  // An hourly update after a run 7200 s ago has been due for 3600 s, so the start-up limit of now
  // + 4 decides the time.
  defaults_.setValue(dateFromReference(now - 7200), QStringLiteral("LastUpdate"));
  launcher_.setFirstUpdateInterval([&] { return now + 4; });
  launcher_.initUpdateTimer();
  EXPECT_NEAR(scheduler_.dueTime(QStringLiteral("updateTimer")), now + 4, 0.01);
  settings_.setUpdateIndex(0);
  launcher_.initUpdateTimer();
  EXPECT_LT(scheduler_.dueTime(QStringLiteral("updateTimer")), 0);
}

// UPower and power-profiles-daemon from python3-dbusmock on a private bus.
class MockSystemBus {
 public:
  // Starts the bus and reads its address from standard output. If the daemon doesn't start, the
  // address stays empty, which callers can test.
  MockSystemBus() {
    daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(60000)) return;
    QElapsedTimer t;
    t.start();
    // Output may arrive in pieces, and the newline shows that the address is complete. The 60 s
    // limit keeps a silent daemon from blocking the test for good.
    while (!address_.contains(u'\n') && t.elapsed() < 60000) {
      daemon_.waitForReadyRead(100);
      address_ += QString::fromUtf8(daemon_.readAllStandardOutput());
    }
    address_ = address_.trimmed();
  }
  // Stops the mock services before the bus they are connected to. The class owns the processes in
  // mocks_ and deletes them here.
  ~MockSystemBus() {
    for (QProcess* p : mocks_) {
      p->terminate();
      p->waitForFinished(3000);
      delete p;
    }
    daemon_.terminate();
    daemon_.waitForFinished(60000);
  }
  QString address() const { return address_; }
  // Returns before the service has appeared on the bus, so callers must wait for its value. The
  // environment variable makes the mock use this private bus as its system bus.
  void startTemplate(const QString& name, const QString& parameters) {
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    p->setProcessEnvironment(env);
    p->start(QStringLiteral("/usr/bin/python3"), {"-m", "dbusmock", "--template", name, "-p", parameters});
    mocks_ << p;
  }

 private:
  QProcess daemon_;
  QString address_;
  QList<QProcess*> mocks_;
};

TEST(PowerState, BatteryAndPowerSaverDoubleTheLoadFactor) {
  {
    MockSystemBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // Created before any service exists, so the test also covers services that appear later. It is
    // declared after the bus and is therefore destroyed while the bus is still running.
    PowerState power(bus.address());
    EXPECT_EQ(power.loadFactor(), 1);  // no services: mains power
    bus.startTemplate(QStringLiteral("upower"), QStringLiteral("{\"OnBattery\": true}"));
    ASSERT_TRUE(waitUntil([&] { return power.onBattery().has_value(); }));
    EXPECT_EQ(power.onBattery(), std::optional<bool>(true));
    EXPECT_EQ(power.loadFactor(), 2);
  }
  {
    MockSystemBus bus;
    PowerState power(bus.address());
    bus.startTemplate(QStringLiteral("upower"), QStringLiteral("{\"OnBattery\": false}"));
    ASSERT_TRUE(waitUntil([&] { return power.onBattery().has_value(); }));
    EXPECT_EQ(power.loadFactor(), 1);
    bus.startTemplate(QStringLiteral("power_profiles_daemon"), QStringLiteral("{\"ActiveProfile\": \"power-saver\"}"));
    // The value stays empty until the service has answered; checking the factor earlier could
    // still see the 1 from mains power.
    ASSERT_TRUE(waitUntil([&] { return power.activeProfile().has_value(); }));
    EXPECT_EQ(power.activeProfile(), std::optional<QString>(QStringLiteral("power-saver")));
    // UPower still reports mains power here, so the power-saver profile is enough by itself to
    // double the factor.
    EXPECT_EQ(power.loadFactor(), 2);
  }
}

TEST(ChangedFolders, AttributionToTheOutermostSkippedItem) {
  QTemporaryDir dir;
  const QString w = dir.path() + QStringLiteral("/W");
  // mkpath also makes the parents, W among them. "a" and "a b" share a beginning without one
  // containing the other.
  for (const char* f : {"Notes/sub", "P.textbundle/assets/deep", ".hidden/x", "Lib.scptd", "a b", "a"})
    ASSERT_TRUE(QDir(w).mkpath(QString::fromLatin1(f)));
  SkipCache cache;
  const struct {
    QStringList recorded;
    QStringList expected;
  } cases[] = {
      {{w + "/Notes/sub"}, {w + "/Notes/sub"}},
      {{w + "/P.textbundle/assets/deep"}, {w}},
      {{w + "/.hidden/x"}, {w}},
      {{w + "/Lib.SCPTD"}, {}},  // does not exist (case-sensitive file system)
      {{w + "/Lib.scptd"}, {w}},
      {{w}, {w}},
      {{w + "/Notes", w + "/Notes/sub", w + "/a b", w + "/a"}, {w + "/Notes", w + "/a", w + "/a b"}},
      {{dir.path()}, {}},  // outside the watched folder
      {{w + "/gone"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded.join(u',').toStdString());
    // A folder inside a bundle or hidden folder is replaced by the parent of the outermost such
    // item: P.textbundle/assets/deep gives W. Then folders below another listed one are dropped
    // and the rest sorted, so Notes/sub disappears into Notes, while "a b" stays beside "a"
    // because a shared prefix counts only up to a slash.
    EXPECT_EQ(changedFolders(c.recorded, {w}, cache), c.expected);
  }
  EXPECT_TRUE(cache.value(w + "/P.textbundle"));
  // The default of true makes this meaningful: false can come only from a stored entry, so folders
  // that aren't skipped are cached as well.
  EXPECT_FALSE(cache.value(w + "/Notes/sub", true));
}

}  // namespace
}  // namespace orvix::app
