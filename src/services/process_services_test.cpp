/*
 * Runs the tool runners, file handles, process queries and link resolver against the real system:
 * child processes, pipes, /proc and temporary folders. A forked child shows up under its new name
 * only once it has executed its program, so the process tests poll before they signal. The link
 * tests share one cache with its counters, so each of them resets it before it counts. Power
 * supplies are the exception to the real system: they are played by files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "services/file_handles.h"
#include "services/link_resolution.h"
#include "services/process_queries.h"
#include "services/task_runners.h"
#include "services/testing/helper_test_support.h"
#include "testing/wait_until.h"

namespace orvix::services {
namespace {

using testing::LogCapture;

// --- tool runners ---------------------------------------------------------

TEST(ToolRunners, ExitStatusOutputAndFailures) {
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(launchTaskAndSleepUntilExitWithLaunchPath(QStringLiteral("/bin/true"), {}));
  // /bin/true ends at once, so a runner that sleeps in long steps before it looks would exceed 500
  // ms.
  EXPECT_LT(timer.elapsed(), 500);
  EXPECT_FALSE(launchTaskAndWaitUntilExitWithLaunchPath(QStringLiteral("/bin/false"), {}));

  // Output far larger than a pipe's buffer is read while the tool runs.
  ToolTask big{QStringLiteral("/usr/bin/head"), {QStringLiteral("-c"), QStringLiteral("3000000"),
                                                 QStringLiteral("/dev/zero")}};
  big.captureOutput = true;
  // A pipe holds 64 KiB by default. A runner that waited for the exit before reading would block
  // here, as head can't finish writing.
  EXPECT_TRUE(launchAndSleepUntilExit(big));
  EXPECT_EQ(big.output.size(), 3000000);

  ToolTask cat{QStringLiteral("/bin/cat")};
  // The length 12 counts the zero byte in the middle, 6 + 1 + 5. The tool ends when its input is
  // closed, so the runner has to close it after writing.
  cat.standardInput = QByteArray("secret\0words", 12);
  cat.captureOutput = true;
  EXPECT_TRUE(launchAndWaitUntilExit(cat));
  EXPECT_EQ(cat.output, cat.standardInput);

  ToolTask failing{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo oops >&2; exit 3")}};
  failing.captureError = true;
  EXPECT_FALSE(launchAndWaitUntilExit(failing));
  EXPECT_EQ(failing.exitStatus, 3);
  EXPECT_EQ(failing.errorOutput, "oops\n");

  // The capture begins here, so the one line expected is that of the failed launch. What follows
  // the path in it is left unchecked.
  LogCapture log;
  EXPECT_FALSE(launchTaskAndWaitUntilExitWithLaunchPath(QStringLiteral("/nonexistent/tool"), {}));
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral(
      "ERROR: launchTaskAndWaitUntilExitWithLaunchPath:arguments: (ToolTask): LaunchFailed:\n/nonexistent/tool: ")));

  // Starts as true, so the check below shows that the call itself clears it.
  bool unsupported = true;
  EXPECT_FALSE(launchHdiutilWithArguments({QStringLiteral("attach")}, QStringLiteral("/x"), {}, &unsupported));
  EXPECT_FALSE(unsupported);
  EXPECT_GE(numberOfCPUs(), 1);
  EXPECT_GE(numberOfAvailableCPUs(), 1);
  EXPECT_LE(numberOfAvailableCPUs(), numberOfCPUs());
  EXPECT_EQ(numberOfBits(), 64);
}

TEST(ToolRunners, AwaitingACompletion) {
  // The test body runs on the main thread: refused, the callback never runs.
  ASSERT_TRUE(isMainThread());
  {
    LogCapture log;
    bool called = false;
    awaitCompletionHandler([&](std::shared_ptr<CompletionCondition>) { called = true; });
    EXPECT_FALSE(awaitConditionalCompletionHandler([&](std::shared_ptr<CompletionCondition>) {
      called = true;
      return true;
    }));
    EXPECT_FALSE(called);
    EXPECT_EQ(log.lines(), QStringList(2, QStringLiteral("WARNING: Can't wait for async completion handler on main thread")));
  }
  // A thread of its own is needed because waiting is refused on the main one. It is joined at
  // once, so the checks inside finish with the test.
  std::thread([] {
    EXPECT_FALSE(isMainThread());
    // A completion that arrives before the wait starts is not missed.
    awaitCompletionHandler([](std::shared_ptr<CompletionCondition> c) { c->signal(); });
    // One that arrives later from another thread ends the wait.
    std::thread late;
    QElapsedTimer timer;
    timer.start();
    awaitCompletionHandler([&](std::shared_ptr<CompletionCondition> c) {
      // The handler returns while `late` still runs, so `c` is copied into the thread to keep the
      // condition alive until it signals.
      late = std::thread([c] {
        QThread::msleep(50);  // the completion arrives after the wait began
        c->signal();
      });
    });
    // Below the 50 ms slept, to leave room for clock rounding.
    EXPECT_GE(timer.elapsed(), 45);
    // `late` must be joined before it goes out of scope, as destroying a joinable std::thread ends
    // the program.
    late.join();
    // Declined: no wait.
    EXPECT_TRUE(awaitConditionalCompletionHandler([](std::shared_ptr<CompletionCondition>) { return false; }));
  }).join();
}

// --- file handles ---------------------------------------------------------

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FileHandles, AppendingWritingAndMissingReports) {
  QTemporaryDir dir;
  // Neither a nor b exists yet, so opening has to create both.
  const QString log = dir.filePath(QStringLiteral("a/b/c.log"));
  {
    auto handle = fileHandleForAppendingAtPath(log);
    ASSERT_TRUE(handle);
    handle->writeString(QStringLiteral("first\n"));
  }
  {
    auto handle = fileHandleForAppendingAtPath(log);
    handle->writeString(QStringLiteral("zweite Zeile\n"));
    // Null strings write nothing, with or without terminator; the empty string two lines down
    // writes its zero byte alone.
    handle->writeString(QString());
    handle->writeNullTerminatedString(QString());
    handle->writeNullTerminatedString(QStringLiteral(""));
    handle->writeFormat(QStringLiteral("Warning: No stopwords at %@\n"), QStringLiteral("/x"));
  }
  // 6 + 13 + 1 + 28 bytes make 48; the length is given because a plain literal would end at the
  // zero byte.
  EXPECT_EQ(readAll(log), QByteArray("first\nzweite Zeile\n\0Warning: No stopwords at /x\n", 48));
  EXPECT_FALSE(fileHandleForAppendingAtPath(QString()));
  EXPECT_FALSE(fileHandleForAppendingAtPath(log + QStringLiteral("/under-a-file")));

  const QString out = dir.filePath(QStringLiteral("report"));
  auto report = fileHandleForAppendingAtPath(out);
  const QString folder = dir.path();
  const QString missing = dir.filePath(QStringLiteral("missing"));
  // `answer` is true when the file or folder is missing, `writes` when the report must grow. A
  // null path counts as nothing to report, and a null message asks without writing.
  struct Case {
    bool directory;
    QString path;
    QString message;
    bool answer;
    bool writes;
  } cases[] = {
      {false, missing, QStringLiteral("no file %@\n"), true, true},
      {false, folder, QStringLiteral("no file %@\n"), true, true},  // a folder is no file
      {false, log, QStringLiteral("no file %@\n"), false, false},
      {false, QString(), QStringLiteral("no file %@\n"), false, false},
      {true, log, QStringLiteral("no folder %@\n"), true, true},  // a file is no folder
      {true, missing, QString(), true, false},                    // plain folder test
      {true, folder, QStringLiteral("no folder %@\n"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // A new QFileInfo is made for each size, since one object may keep the old value.
    const qint64 before = QFileInfo(out).size();
    const bool answer = c.directory ? report->logMissingDirectory(c.path, c.message)
                                    : report->logMissingFile(c.path, c.message);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(QFileInfo(out).size() > before, c.writes);
  }
}

TEST(FileHandles, WritingToAPipeWithoutReaderReturns) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // The reading end is closed, so a write fails and raises SIGPIPE, whose default action would end
  // the test program.
  FileHandle handle(fds[1]);
  handle.writeString(QStringLiteral("nobody listens"));  // no SIGPIPE ends the process
  handle.writeNullTerminatedString(QStringLiteral("still nobody"));
  // A signal held back during the write must also be taken off again, or it would strike once
  // unblocked; nothing may be left pending.
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// --- process queries ------------------------------------------------------

pid_t startChild(const QString& program, const QStringList& arguments) {
  // Everything is allocated before the fork, so the child has just execv and _exit to call, which
  // are allowed there even if another thread held a lock.
  QByteArray path = QFile::encodeName(program);
  std::vector<QByteArray> storage{path};
  for (const QString& a : arguments) storage.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  // _exit(127) is reached when execv fails, and skips the exit handlers that the child has
  // inherited. A failed fork returns -1 to the caller.
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST(ProcessQueries, KillingOnlyOthersThatExist) {
  EXPECT_FALSE(killProcessWithIdentifier(::getpid()));
  // 0 and -1 would address a whole group or all reachable processes; 0x3FFFFFFF lies above Linux's
  // highest process number, so it can't exist.
  EXPECT_FALSE(killProcessWithIdentifier(0));
  EXPECT_FALSE(killProcessWithIdentifier(-1));
  EXPECT_FALSE(killProcessWithIdentifier(0x3FFFFFFF));
  const pid_t child = startChild(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
  // Signalled once it runs the program, not while it still has our handlers.
  const QString exe = QStringLiteral("/proc/%1/exe").arg(child);
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return QFileInfo(exe).symLinkTarget().endsWith(u"/sleep"); }))
      << QFileInfo(exe).symLinkTarget().toStdString();
  EXPECT_TRUE(killProcessWithIdentifier(child));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(ProcessQueries, ApplicationsByIdentifierAndOnlyOwnChildrenKilled) {
  QTemporaryDir dir;
  // A program that runs as the download helper's executable.
  const QString fake = dir.filePath(QStringLiteral("orvixgetd"));
  // The table knows programs by file name, so a copy of sleep under this name passes for the
  // application.
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), fake));
  EXPECT_FALSE(killProcessWithBundleIdentifier(QStringLiteral("com.halvenor.get")));
  // A grandchild (not ours) is never signalled, even though it matches.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t middle = ::fork();
  // The middle process starts the program, reports its number through the pipe and waits, so it
  // stays the parent. Ending early would give the grandchild a new one.
  if (middle == 0) {
    const pid_t grandchild = startChild(fake, {QStringLiteral("30")});
    [[maybe_unused]] ssize_t n = ::write(report[1], &grandchild, sizeof grandchild);
    int status = 0;
    ::waitpid(grandchild, &status, 0);
    ::_exit(WIFSIGNALED(status) ? 1 : 0);
  }
  // Wait (bounded) until the grandchild has executed the fake program.
  for (int i = 0; i < 500 && !isProcessWithBundleIdentifierRunning(QStringLiteral("com.halvenor.get")); ++i)
    QThread::msleep(10);
  EXPECT_TRUE(isProcessWithBundleIdentifierRunning(QStringLiteral("com.halvenor.get")));
  EXPECT_TRUE(isProcessWithBundleNameRunning(QStringLiteral("orvixgetd")));
  EXPECT_FALSE(killProcessWithBundleIdentifier(QStringLiteral("com.halvenor.get")));
  const pid_t child = startChild(fake, {QStringLiteral("30")});
  // Until execv is done, the child still runs under the test's own name.
  for (int i = 0; i < 500 && processInformation(child).value(QStringLiteral("CFBundleIdentifier")).toString() !=
                                 QStringLiteral("com.halvenor.get");
       ++i)
    QThread::msleep(10);
  const QVariantMap info = processInformation(child);
  EXPECT_EQ(info.value(QStringLiteral("CFBundleIdentifier")).toString(), QStringLiteral("com.halvenor.get"));
  EXPECT_EQ(info.value(QStringLiteral("PPID")).toLongLong(), ::getpid());
  EXPECT_EQ(infoForProcessWithObjectForKey(QStringLiteral("pid"), static_cast<qint64>(child)), info);
  EXPECT_TRUE(infoForProcessWithObjectForKey(QString(), 1).isEmpty());
  // Two processes match now; the one whose parent is the middle process has to be passed over,
  // even if its number is lower.
  EXPECT_TRUE(killProcessWithBundleIdentifier(QStringLiteral("com.halvenor.get")));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Names compare exactly.
  EXPECT_FALSE(isProcessWithBundleIdentifierRunning(QStringLiteral("COM.HALVENOR.GET")));
  pid_t grandchild = 0;
  // The number has waited in the pipe until now. Killing the grandchild ends the wait of the
  // middle process, which can then be reaped.
  ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ::kill(grandchild, SIGKILL);
  ::waitpid(middle, nullptr, 0);
  ::close(report[0]);
  ::close(report[1]);
}

TEST(ProcessQueries, MachineAndProcessFacts) {
  EXPECT_EQ(processNumber(), ::getpid());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))
                  .match(operatingSystemShortVersionString())
                  .hasMatch());
  EXPECT_FALSE(operatingSystemName().isEmpty());
  EXPECT_FALSE(launchedByProcess(QString()));
  EXPECT_FALSE(launchedAsLoginItem());
  EXPECT_FALSE(isSandboxed());
  // Renaming the test program breaks this check.
  EXPECT_EQ(processInformation(::getpid()).value(QStringLiteral("CFBundleExecutable")).toString(),
            QStringLiteral("services_tests"));

  QTemporaryDir sysfs;
  // A null argument leaves the file out; a repeated call overwrites the earlier files.
  auto supply = [&](const char* name, const char* type, const char* online, const char* present) {
    QDir().mkpath(sysfs.filePath(QString::fromLatin1(name)));
    auto write = [&](const char* file, const char* value) {
      if (!value) return;
      QFile f(sysfs.filePath(QStringLiteral("%1/%2").arg(QLatin1String(name), QLatin1String(file))));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(value);
    };
    write("type", type);
    write("online", online);
    write("present", present);
  };
  EXPECT_EQ(powerSource(sysfs.path()), 0);
  supply("BAT0", "Battery\n", nullptr, "1\n");
  EXPECT_EQ(powerSource(sysfs.path()), 1);
  // A disconnected supply does not outweigh the battery; the next call connects it and the answer
  // becomes 2.
  supply("AC", "Mains\n", "0\n", nullptr);
  EXPECT_EQ(powerSource(sysfs.path()), 1);
  supply("AC", "Mains\n", "1\n", nullptr);
  EXPECT_EQ(powerSource(sysfs.path()), 2);
}

// --- link resolution ------------------------------------------------------

TEST(LinkResolution, ComponentsResolvedAndCached) {
  QTemporaryDir dir;
  // The temporary folder may itself lie behind a link, and then the expected paths would not
  // match.
  const QString root = QFileInfo(dir.path()).canonicalFilePath();
  QDir().mkpath(root + QStringLiteral("/real/inner"));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/alias")));
  // A relative target counts from the folder of the link, so /alias/rel/x goes through /real/rel/x
  // to /real/inner/x.
  ASSERT_TRUE(QFile::link(QStringLiteral("inner"), root + QStringLiteral("/real/rel")));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/dangling")));
  resetLinksCache();
  {
    LogCapture log;
    dumpLinksCache();
    EXPECT_EQ(log.lines(), QStringList(QStringLiteral("INFO: Links cache 0 times used (0 hits, 0 misses)")));
  }
  struct Case {
    QString path;
    QString expected;
  } cases[] = {
      {root + QStringLiteral("/real/inner/file"), root + QStringLiteral("/real/inner/file")},
      {root + QStringLiteral("/alias/inner/file"), root + QStringLiteral("/real/inner/file")},
      {root + QStringLiteral("/alias/rel/x"), root + QStringLiteral("/real/inner/x")},
      {root + QStringLiteral("/dangling/x"), root + QStringLiteral("/dangling/x")},
      {root + QStringLiteral("/./real//inner/../inner/f"), root + QStringLiteral("/real/inner/f")},
      {QStringLiteral("relative/path"), QStringLiteral("relative/path")},
      {QString(), QString()},
      {QStringLiteral(""), QStringLiteral("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(stringByResolvingLinksInPath(c.path), c.expected);
  }
  // A null and an empty string compare as equal, so the table can't tell them apart.
  EXPECT_TRUE(stringByResolvingLinksInPath(QString()).isNull());
  EXPECT_EQ(stringByResolvingAliasFileAtPath(root + QStringLiteral("/alias")), root + QStringLiteral("/real"));
  EXPECT_EQ(stringByResolvingAliasFileAtPath(root + QStringLiteral("/dangling")), root + QStringLiteral("/dangling"));

  // A path without links: the second resolution is one hit and no miss.
  const QString plain = root + QStringLiteral("/real/inner/other");
  stringByResolvingLinksInPath(plain);
  const LinksCacheCounters before = linksCacheCounters();
  EXPECT_EQ(stringByResolvingLinksInPath(plain), plain);
  const LinksCacheCounters after = linksCacheCounters();
  // One hit for the whole path means that it was found as one entry, not once per component.
  EXPECT_EQ(after.hits, before.hits + 1);
  EXPECT_EQ(after.misses, before.misses);
  EXPECT_EQ(after.uses, before.uses + 1);
}

TEST(LinkResolution, VolumesAndMountPointsAreNeverResolved) {
  resetLinksCache();
  EXPECT_EQ(stringByResolvingLinksInPath(QStringLiteral("/Volumes/Disk")), QStringLiteral("/Volumes/Disk"));
  EXPECT_EQ(linksCacheCounters().misses, 0u);
  EXPECT_EQ(stringByResolvingLinksInPath(QStringLiteral("/Volumes/Disk/Folder/file")),
            QStringLiteral("/Volumes/Disk/Folder/file"));
  EXPECT_EQ(linksCacheCounters().misses, 2u);  // Folder and file, not the volume
  resetLinksCache();
  // /proc is a mount point, so it causes no lookup either. In the longer path, self is a link to
  // this process's number.
  EXPECT_EQ(stringByResolvingLinksInPath(QStringLiteral("/proc")), QStringLiteral("/proc"));
  EXPECT_EQ(linksCacheCounters().misses, 0u);
  EXPECT_EQ(stringByResolvingLinksInPath(QStringLiteral("/proc/self/fdinfo")),
            QStringLiteral("/proc/%1/fdinfo").arg(::getpid()));
}

TEST(LinkResolution, CacheStaysWithinItsLimit) {
  resetLinksCache();
  // 3000 different paths go through the cache; however it makes room, the count of uses has to
  // survive, so trimming may not reset the counters.
  for (int i = 0; i < 3000; ++i) stringByResolvingLinksInPath(QStringLiteral("/nonexistent-%1/x").arg(i));
  EXPECT_LE(linksCacheCounters().entries, static_cast<uint64_t>(LinksCacheLimit));
  EXPECT_EQ(linksCacheCounters().uses, 3000u);
}

}  // namespace
}  // namespace orvix::services
