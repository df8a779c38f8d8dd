/*
 * Exercises the system services against real files, child processes and command-line tools instead
 * of mocks, with a fake systemctl and a fake update fetcher as the exceptions. FreshHome gives a
 * test its own XDG folders, and the bundle, the identifier sources and the systemctl name are
 * process-wide, so tests that change them set them again at their end. Steps that would disturb
 * the test process, such as replacing descriptor 2 or entering a network namespace, run in a child
 * whose exit code tells which step failed. Some tests need desktop-file-validate, systemd-analyze
 * or root.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/child_process_for_tests.h"
#include "services/system/bundles.h"
#include "services/system/host_identifiers.h"
#include "services/system/login_items.h"
#include "services/plist_value.h"
#include "services/process_queries.h"
#include "services/system/standard_error.h"
#include "services/defaults.h"
#include "services/system/temporary_file.h"
#include "services/testing/helper_test_support.h"
#include "services/system/update_check.h"
#include "text/paths.h"

namespace orvix::services {
namespace {

using testing::LogCapture;

// Points the XDG folders at a fresh home for the test's lifetime.
class FreshHome {
 public:
  // Each variable gets a subfolder bearing its own name. The resets come after the variables are
  // set, so that folders looked up earlier are not used again.
  FreshHome() {
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      saved_.insert(v, qgetenv(v));
      qputenv(v, (dir_.path() + QLatin1Char('/') + QLatin1String(v)).toLocal8Bit());
    }
    text::resetStandardFolders();
    resetTemporaryDirectory();
  }
  ~FreshHome() {
    for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
      // qgetenv gives a null array for an unset variable, which is thus unset again instead of
      // being left behind as an empty string.
      if (it.value().isNull()) {
        qunsetenv(it.key());
      } else {
        qputenv(it.key(), it.value());
      }
    }
    text::resetStandardFolders();
    resetTemporaryDirectory();
  }
  QString path() const { return dir_.path(); }

 private:
  // Deleted after the destructor's body has run, hence only when the variables point elsewhere
  // again.
  QTemporaryDir dir_;
  // Keys compare as pointers, not as text. They are string literals, so they outlive the loop that
  // stored them.
  QMap<const char*, QByteArray> saved_;
};

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE requires a void function and leaves only this helper: the calling test goes on after
// a failed open. The bytes are flushed when f is destroyed.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// --- standard error -------------------------------------------------------

TEST(StandardError, HeaderAndTruncationCases) {
  // Walks one log file through the reasons for a header: new program version, new system version,
  // neither, and size. Each step builds on the file and the defaults left by the one before.
  FreshHome home;
  BundleInfo info;
  info.identifier = QStringLiteral("com.halvenor.vesmor");
  info.name = QStringLiteral("ORVIXvesmor Nollet");
  info.shortVersion = QStringLiteral("2.0");
  info.version = QStringLiteral("200");
  setMainBundle(info);
  const QString log = home.path() + QStringLiteral("/Logs/Console.log");
  const QString system = operatingSystemName() + QLatin1Char(' ') + operatingSystemVersionString();
  writeFile(log, "old content\n");

  // Each redirection runs in a child: it replaces descriptor 2. Children and
  // this process share one defaults file.
  Defaults defaults(QStringLiteral("com.halvenor.test"), home.path() + QStringLiteral("/defaults"));
  // The child opens its own Defaults on the same file, and synchronize() lets this process see
  // what the child stored. Exit code 1 means the redirection was refused, 2 that the write to
  // descriptor 2 fell short.
  auto redirect = [&] {
    const int status = inChild([&] {
      Defaults own(QStringLiteral("com.halvenor.test"), home.path() + QStringLiteral("/defaults"));
      if (!redirectStandardErrorToFile(log, &own)) return 1;
      return ::write(2, "line\n", 5) == 5 ? 0 : 2;
    });
    ASSERT_EQ(status, 0);
    defaults.synchronize();
  };
  // The stored program version differs (1.9 against 2.0) while the system version matches, so the
  // truncation can come only from the program version.
  defaults.setString(QStringLiteral("1.9"), QStringLiteral("StandardErrorVersion"));
  defaults.setString(operatingSystemVersionString(), QStringLiteral("StandardErrorOSVersion"));
  // A new program version empties the file; the header has no leading blank line.
  redirect();
  EXPECT_EQ(readAll(log), QStringLiteral("ORVIXvesmor Nollet 2.0, %1\n\nline\n").arg(system).toUtf8());
  EXPECT_EQ(defaults.stringForKey(QStringLiteral("StandardErrorVersion")), QStringLiteral("2.0"));
  // Same version, new system version: content kept, header begins with a line break.
  defaults.setString(QStringLiteral("older"), QStringLiteral("StandardErrorOSVersion"));
  redirect();
  // The second header starts with a line break, giving the blank line after the first "line", and
  // ends with one break instead of two because the file was not empty.
  EXPECT_EQ(readAll(log),
            QStringLiteral("ORVIXvesmor Nollet 2.0, %1\n\nline\n\nORVIXvesmor Nollet 2.0, %1\nline\n").arg(system).toUtf8());
  EXPECT_EQ(defaults.stringForKey(QStringLiteral("StandardErrorOSVersion")), operatingSystemVersionString());
  // Nothing new: no header.
  const qint64 before = QFileInfo(log).size();
  redirect();
  // Five bytes are just "line\n", so no header was added.
  EXPECT_EQ(QFileInfo(log).size(), before + 5);

  // A sparse file of exactly 64 MiB is kept; one byte more starts afresh.
  for (const qint64 size : {qint64(StandardErrorLogLimit), qint64(StandardErrorLogLimit) + 1}) {
    // Both stored versions match by now, so size alone decides: 67108864 is not above the limit,
    // 67108865 is.
    SCOPED_TRACE(size);
    ASSERT_TRUE(QFile::resize(log, size));
    redirect();
    if (size == qint64(StandardErrorLogLimit)) {
      EXPECT_EQ(QFileInfo(log).size(), size + 5);
    } else {
      EXPECT_EQ(readAll(log), QStringLiteral("ORVIXvesmor Nollet 2.0, %1\n\nline\n").arg(system).toUtf8());
    }
  }
  // An empty path is refused before a file is opened or descriptor 2 touched, so this call can run
  // in the test process itself.
  EXPECT_FALSE(redirectStandardErrorToFile(QString()));
  // The main bundle outlives the test, so later tests get a neutral one.
  setMainBundle(BundleInfo{QStringLiteral("com.halvenor.test"), QStringLiteral("services"), {}, {}, QStringLiteral("1.0"), QStringLiteral("1")});
}

// --- login items and scheduled launch ---------------------------------------

TEST(LoginItems, AutostartEntryTogglesAndValidates) {
  // Follows the entry from absent to written to removed, and has the real validator judge the file
  // in between.
  FreshHome home;
  EXPECT_FALSE(isLoginItem());
  EXPECT_TRUE(setLoginItem(false));  // nothing to remove
  EXPECT_TRUE(setLoginItem(true));
  EXPECT_TRUE(isLoginItem());
  const QString entry = loginItemPath();
  EXPECT_TRUE(entry.startsWith(home.path() + QStringLiteral("/XDG_CONFIG_HOME/autostart/")));
  // The blank before and the line break after show that the argument stands alone at the end of
  // the Exec line.
  EXPECT_TRUE(readAll(entry).contains(QByteArray(" ") + LoginItemArgument + "\n"));
  // The session skips the entry once the program is gone.
  EXPECT_TRUE(readAll(entry).contains(
      "\nTryExec=" + QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()) + "\n"));
  QProcess validate;
  validate.start(QStringLiteral("desktop-file-validate"), {entry});
  ASSERT_TRUE(validate.waitForFinished(60000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
  // Warnings on standard output fail the test too, even with exit code 0. The output is still
  // unread here, since the message streamed above is evaluated only when that check fails.
  EXPECT_TRUE(validate.readAll().isEmpty());
  EXPECT_TRUE(setLoginItem(false));
  EXPECT_FALSE(isLoginItem());
  // A removal that fails says so.
  QDir().mkpath(entry + QStringLiteral("/blocker"));
  // The entry's path is now a non-empty folder. unlink refuses it with an error other than ENOENT,
  // so the failure is not taken for "nothing to remove".
  EXPECT_FALSE(removeFromLoginItems());
  EXPECT_FALSE(setLoginItem(false));
}

// Checks the unit files and the exact systemctl calls for a first schedule, an unchanged one, a
// changed one and a removal. The calls are recorded by a script, so the user's real systemd is not
// touched.
TEST(LoginItems, ScheduledLaunchWritesOnceAndVerifies) {
  FreshHome home;
  const QString calls = home.path() + QStringLiteral("/systemctl.calls");
  const QString fake = home.path() + QStringLiteral("/systemctl");
  // The script appends its arguments as one line per call and exits with echo's status, so
  // scheduling sees success.
  writeFile(fake, QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(calls).toUtf8());
  QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  setSystemctlProgram(fake);

  EXPECT_FALSE(scheduleLaunchAt(QDateTime()));  // no schedule to remove
  // Built in local time, so toLocalTime changes nothing; day 7 and 9:05 show the padding to two
  // digits.
  const QDateTime when(QDate(2026, 3, 7), QTime(9, 5));
  ASSERT_TRUE(scheduleLaunchAt(when));
  const QByteArray timer = readAll(scheduledLaunchTimerPath());
  EXPECT_TRUE(timer.contains("OnCalendar=*-*-07 09:05:00\n"));
  // Dated an hour back, so that a rewrite would show in the time.
  const QDateTime written = QFileInfo(scheduledLaunchTimerPath()).lastModified().addSecs(-3600);
  {
    // setFileTime works only on an open file, hence the block that opens and closes it.
    QFile timerFile(scheduledLaunchTimerPath());
    ASSERT_TRUE(timerFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(timerFile.setFileTime(written, QFileDevice::FileModificationTime));
  }
  ASSERT_TRUE(scheduleLaunchAt(when));  // same date: nothing written, nothing loaded
  EXPECT_EQ(QFileInfo(scheduledLaunchTimerPath()).lastModified(), written);
  const QString label = mainBundle().identifier + QStringLiteral(".launcher.timer");
  // Comparing the whole record shows three things: the refused removal called nothing, the first
  // schedule had nothing to unload, and the repeated one returned before reaching systemctl.
  EXPECT_EQ(QString::fromUtf8(readAll(calls)),
            QStringLiteral("--user daemon-reload\n--user enable --now %1\n").arg(label));

  QProcess verify;
  verify.setProcessChannelMode(QProcess::MergedChannels);
  // The user manager's checks need a runtime folder.
  const QString runtime = home.path() + QStringLiteral("/runtime");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Changed in a copy of the environment, so only the verifying tool sees the runtime folder.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  verify.setProcessEnvironment(environment);
  // Both units are passed because the timer refers to the service, whose ExecStart is this test
  // program itself.
  verify.start(QStringLiteral("systemd-analyze"),
               {QStringLiteral("--user"), QStringLiteral("verify"), scheduledLaunchTimerPath(),
                scheduledLaunchServicePath()});
  ASSERT_TRUE(verify.waitForFinished(60000));
  EXPECT_EQ(verify.exitCode(), 0) << verify.readAll().toStdString();

  // Another date replaces the schedule; no date removes it.
  ASSERT_TRUE(scheduleLaunchAt(when.addDays(1)));
  // The timer text differs now (day 08 instead of 07), so the old schedule is unloaded before the
  // new one is written.
  EXPECT_TRUE(readAll(scheduledLaunchTimerPath()).contains("*-*-08 09:05:00"));
  EXPECT_TRUE(scheduleLaunchAt(QDateTime()));
  EXPECT_FALSE(QFileInfo::exists(scheduledLaunchTimerPath()));
  EXPECT_FALSE(QFileInfo::exists(scheduledLaunchServicePath()));
  // Enabled for the first schedule and its replacement; disabled for that replacement and the
  // removal.
  EXPECT_EQ(readAll(calls).count("enable --now"), 2);
  EXPECT_EQ(readAll(calls).count("disable --now"), 2);
  // An empty name brings back the default, as the script disappears with the home folder.
  setSystemctlProgram(QString());
}

// --- temporary folders and files ----------------------------------------------

TEST(TemporaryFolders, PerProcessFoldersAndDeadSiblingsOnly) {
  // First checks the folder names, then uses three processes to show that a folder is cleared only
  // after its owner has ended.
  FreshHome home;
  EXPECT_EQ(temporaryDirectory(), temporaryDirectory());
  EXPECT_EQ(temporaryDirectoryNamed(QString()), temporaryDirectory());
  EXPECT_TRUE(temporaryDirectory().endsWith(QLatin1Char('/') + QString::number(::getpid())));
  EXPECT_TRUE(QFileInfo(temporaryDirectoryNamed(QStringLiteral("sub"))).isDir());
  EXPECT_TRUE(removeTemporaryDirectoryNamed(QStringLiteral("sub")));
  EXPECT_FALSE(QFileInfo::exists(temporaryDirectory() + QStringLiteral("/sub")));
  writeFile(temporaryFileNamed(QStringLiteral("w.txt")), "x");
  // w.txt was just written, so the free name gets its number before the extension.
  EXPECT_EQ(nonExistingTemporaryFileNamed(QStringLiteral("w.txt")), temporaryFileNamed(QStringLiteral("w-1.txt")));

  // Process A keeps a work file while B starts; once A has ended, C clears it.
  int ready[2], finish[2];
  // Two pipes fix the order: A reports its file's path on ready, then waits on finish until it is
  // told to end.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t a = ::fork();
  if (a == 0) {
    // The fork copied this process's state, so A resets it to get a folder under its own process
    // number.
    resetTemporaryDirectory();
    QFile f(temporaryFileNamed(QStringLiteral("work")));
    f.open(QIODevice::WriteOnly);
    f.write("kept");
    f.close();
    const QByteArray path = f.fileName().toLocal8Bit();
    [[maybe_unused]] ssize_t n = ::write(ready[1], path.constData(), path.size());
    char byte;
    // Blocks until the parent writes its byte. The _exit after it skips destructors, so A's folder
    // stays for C to find and A's copy of FreshHome does not delete the shared home.
    [[maybe_unused]] ssize_t m = ::read(finish[0], &byte, 1);
    ::_exit(0);
  }
  char buffer[1024];
  // Returns only after A has written its path, by which time the work file is closed and complete.
  const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  const QString work = QString::fromLocal8Bit(buffer, n);
  // This is B: asking for its temporary directory is what sets off the clearing, while A still
  // waits.
  EXPECT_EQ(inChild([] {
              resetTemporaryDirectory();
              return temporaryDirectory().isEmpty() ? 1 : 0;
            }),
            0);
  EXPECT_TRUE(QFileInfo::exists(work));  // B kept A's file
  // Lets A finish; the waitpid that follows ensures it has ended before C looks at its folder.
  [[maybe_unused]] ssize_t w = ::write(finish[1], "x", 1);
  ::waitpid(a, nullptr, 0);
  EXPECT_EQ(inChild([] {
              resetTemporaryDirectory();
              return temporaryDirectory().isEmpty() ? 1 : 0;
            }),
            0);
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(work).path()));  // C removed the ended A's folder
  // w.txt was written by this process before the children started, so its survival covers a living
  // sibling as well.
  EXPECT_TRUE(QFileInfo::exists(temporaryFileNamed(QStringLiteral("w.txt"))));  // ours is alive
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

// Removal happens when the owner goes out of scope, so each owner below sits in its own block and
// the check follows it.
TEST(TemporaryFiles, RemovedOnlyInsideTheTemporaryRoots) {
  FreshHome home;
  const QString folder = temporaryDirectoryNamed(QStringLiteral("t"));
  // A nested file shows that a folder goes together with its content.
  writeFile(folder + QStringLiteral("/inner/file"), "x");
  { TemporaryFile owner(folder); }
  EXPECT_FALSE(QFileInfo::exists(folder));
  { TemporaryFile none; }

  // Outside the roots: refused and kept.
  QDir().mkpath(QStringLiteral("/var/tmp"));
  QTemporaryDir outside(QStringLiteral("/var/tmp/orvix-outside-XXXXXX"));
  writeFile(outside.filePath(QStringLiteral("keep")), "x");
  // A link inside the temporary folder pointing outside it: a path through the link looks like an
  // inner one by its text alone.
  const QString inTmp = QDir::tempPath() + QStringLiteral("/orvix-link-%1").arg(::getpid());
  ASSERT_TRUE(QFile::link(outside.path(), inTmp));
  LogCapture log;
  // Five paths to refuse: a file outside, the same file through the link, the same through "..",
  // the temporary folder itself and a relative path. mid(1) drops the leading slash, so a
  // temporary folder of /tmp gives /tmp/../var/tmp/ and so on.
  for (const QString& path : {outside.filePath(QStringLiteral("keep")), inTmp + QStringLiteral("/keep"),
                              QDir::tempPath() + QStringLiteral("/../") + outside.filePath(QStringLiteral("keep")).mid(1),
                              QDir::tempPath(), QStringLiteral("relative/path")}) {
    SCOPED_TRACE(path.toStdString());
    { TemporaryFile owner(path); }
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("keep"))));
  }
  // One warning for each of the five refused paths.
  EXPECT_EQ(log.lines().size(), 5);
  EXPECT_TRUE(log.lines().value(0).startsWith(QStringLiteral("WARNING: Refusing to remove ")));
  // The link itself lies inside: it goes, its target stays.
  { TemporaryFile owner(inTmp); }
  EXPECT_FALSE(QFileInfo(inTmp).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("keep"))));
}

// --- identifiers ----------------------------------------------------------

TEST(HostIdentifiers, StableKeyedAndNeverRaw) {
  // Goes through the sources in turn: the host's own, none at all, and a network folder made for
  // the test.
  FreshHome home;
  // Also forgets an answer kept by an earlier test, which would hide the lookup tested here.
  setIdentifierSourcesForTesting({}, {}, {});
  const QString id = uniqueDeviceIdentifier();
  ASSERT_EQ(id.size(), 64);
  // Trimmed because the identifier is keyed without the file's final line break.
  const QByteArray machineId = readAll(QStringLiteral("/etc/machine-id")).trimmed();
  if (!machineId.isEmpty()) {
    EXPECT_FALSE(id.contains(QString::fromLatin1(machineId)));
    EXPECT_EQ(id, keyedIdentifier(machineId, mainBundle().identifier.toUtf8()));
  }
  EXPECT_NE(keyedIdentifier("same source", "com.halvenor.a"), keyedIdentifier("same source", "com.halvenor.b"));
  // Another process answers the same.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The child forgets the inherited answer first; otherwise it would repeat the parent's copy and
  // prove nothing.
  inChild([&] {
    setIdentifierSourcesForTesting({}, {}, {});
    const QByteArray other = uniqueDeviceIdentifier().toLatin1();
    return ::write(pipeFds[1], other.constData(), other.size()) == other.size() ? 0 : 1;
  });
  char buffer[128];
  // The child's 64 bytes fit in the pipe and the buffer, so one read after it has ended is enough.
  const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
  EXPECT_EQ(QString::fromLatin1(buffer, static_cast<int>(n)), id);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  // No source at all: a random identifier kept in the preferences folder.
  const QString empty = home.path() + QStringLiteral("/empty");
  QDir().mkpath(empty);
  // A missing machine-id file and empty folders leave no source to find.
  setIdentifierSourcesForTesting(empty + QStringLiteral("/machine-id"), empty, empty);
  LogCapture log;
  const QString kept = uniqueDeviceIdentifier();
  // A UUID as text without braces: 32 digits and 4 hyphens. The length also tells it from a keyed
  // identifier's 64.
  EXPECT_EQ(kept.size(), 36);
  const QString file = text::pathInPreferencesDirectory(QStringLiteral(".%1.deviceid").arg(mainBundle().identifier));
  EXPECT_EQ(readAll(file), kept.toLatin1());
  EXPECT_EQ(log.lines(), QStringList(QStringLiteral("ERROR: No platform serial number.")));
  // Setting the same sources again drops the kept answer, so the next call must take the
  // identifier from its file.
  setIdentifierSourcesForTesting(empty + QStringLiteral("/machine-id"), empty, empty);
  EXPECT_EQ(uniqueDeviceIdentifier(), kept);

  // The primary Ethernet address as text.
  const QString net = home.path() + QStringLiteral("/net");
  // A small imitation of the system's network folder: eth0 has a device entry and lo has none, so
  // eth0 is the one to be chosen.
  writeFile(net + QStringLiteral("/eth0/address"), "00:1b:63:aa:bb:cc\n");
  writeFile(net + QStringLiteral("/eth0/type"), "1\n");
  QDir().mkpath(net + QStringLiteral("/eth0/device"));
  writeFile(net + QStringLiteral("/lo/address"), "00:00:00:00:00:00\n");
  writeFile(net + QStringLiteral("/lo/type"), "772\n");
  setIdentifierSourcesForTesting(empty + QStringLiteral("/machine-id"), empty, net);
  EXPECT_EQ(primaryMACAddressString(), QStringLiteral("001b63aabbcc"));
  // The key is applied to the six raw bytes of the address, not to its text.
  EXPECT_EQ(uniqueDeviceIdentifier(),
            keyedIdentifier(QByteArray::fromHex("001b63aabbcc"), mainBundle().identifier.toUtf8()));
  setIdentifierSourcesForTesting({}, {}, {});
}

// Builds a network of its own with a bridge that is up and a link that is left down, and expects
// only the bridge to be listed.
TEST(HostIdentifiers, InterfacesSkipLoopbackAndDownLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const int status = inChild([] {
    // Done in the child, so the namespace ends with it and the host's interfaces stay as they are.
    // Codes 10 to 14 each name a step.
    if (::unshare(CLONE_NEWNET) != 0) return 10;
    // v0 gets an address but is not brought up, so it must be missing from the results. nodad
    // skips duplicate address detection, making the IPv6 address usable at once.
    const char* commands[] = {
        "ip link set lo up",
        "ip link add br0 type bridge",
        "ip addr add 10.1.2.3/24 dev br0",
        "ip link set br0 up",
        "ip link add v0 type veth peer name v1",
        "ip addr add 10.9.9.9/24 dev v0",
        "ip -6 addr add fd00::5/64 dev br0 nodad",
    };
    for (const char* c : commands) {
      if (std::system(c) != 0) return 11;
    }
    const QMap<QString, QString> v4 = interfaceIP4Addresses();
    if (v4 != QMap<QString, QString>{{QStringLiteral("br0"), QStringLiteral("10.1.2.3")}}) return 12;
    const QMap<QString, QString> v6 = interfaceIP6Addresses();
    // Tests names instead of the whole map, since a bridge that is up can also carry a link-local
    // address and only one address is kept per interface.
    if (!v6.contains(QStringLiteral("br0")) || v6.contains(QStringLiteral("lo")) || v6.contains(QStringLiteral("v0"))) {
      return 13;
    }
    if (interfaceIPAddresses().keys() != QStringList{QStringLiteral("br0")}) return 14;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// --- update check -------------------------------------------------------------

class FakeFetcher : public UpdateFetcher {
 public:
  // Answers without a network: records the address asked for, then returns the error or the
  // prepared bytes, whichever the test has chosen.
  Result<QByteArray> fetch(const QUrl& url) override {
    lastUrl = url;
    if (fail) return Error(QStringLiteral("orvix.test"), 1, QStringLiteral("network down"));
    return answer;
  }
  bool fail = false;
  QByteArray answer;
  QUrl lastUrl;
};

// Runs one UpdateCheck through its outcomes by changing the fetcher's reply and the alert's answer
// between calls. alerts and opened collect what the user would have seen and what would have been
// opened.
TEST(UpdateCheck, FailedUpToDateAndNewer) {
  FreshHome home;
  BundleInfo info;
  info.identifier = QStringLiteral("com.halvenor.vesmor");
  info.name = QStringLiteral("ORVIXvesmor Nollet");
  info.shortVersion = QStringLiteral("2.0");
  info.version = QStringLiteral("200");
  setMainBundle(info);
  FakeFetcher fetcher;
  QList<AlertText> alerts;
  QList<QUrl> opened;
  // Captured by reference in the alert callback, so changing it later changes the reply: 1 accepts
  // the download, 0 cancels.
  int answer = 1;
  UpdateCheck check{&fetcher, {}, [&](const AlertText& a) {
                      alerts << a;
                      return answer;
                    },
                    [&](const QUrl& u) {
                      opened << u;
                      return true;
                    }};
  // Builds the version list the server would send, with the product's name as the key of its
  // version. Without a download address the entry is left out, which is a case of its own below.
  auto list = [](const QString& version, const QString& download) {
    PlistValue d = PlistValue::dictionary();
    d.insert(QStringLiteral("ORVIXvesmor Nollet"), version);
    if (!download.isEmpty()) d.insert(QStringLiteral("Download"), download);
    return binaryPlistData(d);
  };

  LogCapture log;
  fetcher.fail = true;
  UpdateCheckResult r = checkForNewVersion(check);
  EXPECT_EQ(r.outcome, UpdateCheckOutcome::Failed);
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].title, QStringLiteral("The Update Check Failed"));
  EXPECT_TRUE(alerts[0].informativeText.contains(QLatin1String("network down")));
  EXPECT_EQ(fetcher.lastUrl.scheme(), QStringLiteral("https"));
  // Fully encoded, so the test sees the query as sent, with the blank in the name as "+". The
  // version is the bundle's 200, not its short version 2.0.
  const QString query = fetcher.lastUrl.query(QUrl::FullyEncoded);
  EXPECT_TRUE(query.startsWith(QStringLiteral("product=ORVIXvesmor+Nollet&version=200&uid=") + uniqueDeviceIdentifier() +
                               QStringLiteral("&os=")))
      << query.toStdString();

  fetcher.fail = false;
  // The fetch succeeds this time, but the bytes are no property list, which counts as a failure
  // too.
  fetcher.answer = "garbage";
  EXPECT_EQ(checkForNewVersion(check).outcome, UpdateCheckOutcome::Failed);

  alerts.clear();
  fetcher.answer = list(QStringLiteral("200"), QString());
  EXPECT_EQ(checkForNewVersion(check).outcome, UpdateCheckOutcome::UpToDate);
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].title, QStringLiteral("Your software is up-to-date"));
  EXPECT_EQ(alerts[0].informativeText,
            QStringLiteral("You are running ORVIXvesmor Nollet 200. No newer version was found."));

  alerts.clear();
  fetcher.answer = list(QStringLiteral("200beta1"), QString());  // a pre-release of ours is older
  EXPECT_EQ(checkForNewVersion(check).outcome, UpdateCheckOutcome::UpToDate);
  alerts.clear();
  fetcher.answer = list(QStringLiteral("201"), QString());
  r = checkForNewVersion(check);
  EXPECT_EQ(r.outcome, UpdateCheckOutcome::NewVersion);
  EXPECT_TRUE(alerts.isEmpty());  // no download address: YES at once

  fetcher.answer = list(QStringLiteral("201"), QStringLiteral("https://example.org/n.deb"));
  r = checkForNewVersion(check);
  // The list was cleared before the reply without an address, which added no alert, so the single
  // one comes from this call.
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].informativeText,
            QStringLiteral("A new version of ORVIXvesmor Nollet is available (201). Would you like to download "
                           "the new version now?"));
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/n.deb"))});
  answer = 0;
  checkForNewVersion(check);
  // Still the one address from before.
  EXPECT_EQ(opened.size(), 1);  // cancelled
  answer = 1;
  fetcher.answer = list(QStringLiteral("201"), QStringLiteral("file:///bin/sh"));
  EXPECT_EQ(checkForNewVersion(check).outcome, UpdateCheckOutcome::NewVersion);
  EXPECT_EQ(opened.size(), 1);  // only https is opened

  check.endpoint = QStringLiteral("http://www.halvenor.com/Updates.plist");
  // The fetcher still holds a reply with version 201, so the failure comes from the endpoint not
  // being https.
  EXPECT_EQ(checkForNewVersion(check).outcome, UpdateCheckOutcome::Failed);
  setMainBundle(BundleInfo{QStringLiteral("com.halvenor.test"), QStringLiteral("services"), {}, {}, QStringLiteral("1.0"), QStringLiteral("1")});
}

// Covers string lookup with and without a provider, then where log files are placed.
TEST(Bundles, NamesLogsAndStrings) {
  FreshHome home;
  // With no provider the key itself is the answer.
  EXPECT_EQ(cachedLocalizedStringForKey(QStringLiteral("Untranslated")), QStringLiteral("Untranslated"));
  EXPECT_TRUE(cachedLocalizedStringForKey(QString()).isNull());
  int asked = 0;
  setLocalizedStringProvider([&](const QString& key) {
    ++asked;
    return key == QLatin1String("OK") ? QStringLiteral("Gut") : QString();
  });
  EXPECT_EQ(cachedLocalizedStringForKey(QStringLiteral("OK")), QStringLiteral("Gut"));
  EXPECT_EQ(cachedLocalizedStringForKey(QStringLiteral("OK")), QStringLiteral("Gut"));
  // Two lookups but one question: the second answer came from the cache.
  EXPECT_EQ(asked, 1);
  // The provider refers to the local variable asked, so it must be gone before the test returns.
  setLocalizedStringProvider({});
  EXPECT_EQ(logFile(), home.path() + QStringLiteral("/XDG_DATA_HOME/Logs/%1.log").arg(mainBundle().identifier));
  auto handle = fileHandleForAppendingToLogNamed(QStringLiteral("robot.log"));
  ASSERT_TRUE(handle);
  handle->writeString(QStringLiteral("x"));
  // Read while the handle is still open, so writeString must have passed the text to the file
  // already.
  EXPECT_EQ(readAll(home.path() + QStringLiteral("/XDG_DATA_HOME/Logs/robot.log")), "x");
  EXPECT_FALSE(mainBundle().identifier.isEmpty());
}

}  // namespace
}  // namespace orvix::services
