/*
 * Exercises the file helpers on a real file system: most tests build a small tree in a
 * QTemporaryDir, call the function under test and check what is left on disk. Input files are made
 * with touch and read back with contents, and the destructor of the temporary folder deletes the
 * tree. Two settings reach beyond a single call: the log sink, which LogCapture swaps for its
 * lifetime, and the lock file behaviour, which LockFiles leaves at PathOnly. A Unix system is
 * needed for links, fork and /proc, and one check applies only when the user is not root.
 */
#include "services/file_manager_extensions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "platform/log.h"
#include "services/property_list.h"

namespace orvix::services {
namespace {

// Collects log lines while it lives, then puts the previous sink back. The sink holds this
// object's address, so an instance must stay where it was built, and nested captures must end in
// reverse order.
struct LogCapture {
  QStringList lines;
  LogSink old;
  LogCapture() { old = setLogSink([this](const QByteArray& l) { lines << QString::fromUtf8(l); }); }
  ~LogCapture() { setLogSink(old); }
};

// A failed ASSERT here returns only from this helper, so the calling test carries on with the
// failure recorded. An mtime of 0 means "leave the date alone", so the epoch itself cannot be set.
void touch(const QString& path, const QByteArray& contents = "x", time_t mtime = 0) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(contents);
  // Closing comes before the date is set, because flushing buffered data later would move the
  // modification time to now.
  f.close();
  if (mtime) {
    const utimbuf times{mtime, mtime};
    ::utime(QFile::encodeName(path).constData(), &times);
  }
}

// A missing file and an empty one both give an empty array, so only a comparison with non-empty
// text also proves that the file exists.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FileManager, CaseInsensitiveStringTests) {
  EXPECT_TRUE(equalStringsNoCase("", ""));
  EXPECT_TRUE(equalStringsNoCase("Abc", "aBC"));
  EXPECT_FALSE(equalStringsNoCase("abc", QString()));
  EXPECT_FALSE(equalStringsNoCase("abc", "abcd"));
  EXPECT_TRUE(hasPrefixNoCase("HTTP://x", "http:"));
  // An empty prefix counts as no match here, unlike in QString::startsWith, which accepts it.
  EXPECT_FALSE(hasPrefixNoCase("abc", ""));
  EXPECT_FALSE(hasPrefixNoCase("ab", "abc"));
  EXPECT_TRUE(isCaseInsensitiveLikeWildcard("Backup 2024-05-01", "backup*"));
  EXPECT_TRUE(isCaseInsensitiveLikeWildcard("a.TXT", "?.txt"));
  EXPECT_FALSE(isCaseInsensitiveLikeWildcard("Vesmor-1.ovIndex", "backup*"));
  // A matcher that backtracks over each star could try every choice of five letters out of 60,
  // about 5.4 million, before finding that there is no b.
  EXPECT_FALSE(isCaseInsensitiveLikeWildcard(QString(60, 'a'), "*a*a*a*a*a*b"));  // no blow-up
}

TEST(FileManager, RemoveCopyMove) {
  QTemporaryDir dir;
  LogCapture log;
  // Gone already, dangling link, empty path.
  EXPECT_TRUE(removePath(dir.filePath("nothing")));
  // The target does not exist, so a check that follows links would report nothing to remove. The
  // link itself has to be examined, as isSymLink does below.
  ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dir.filePath("dangling")).constData()), 0);
  EXPECT_TRUE(removePath(dir.filePath("dangling")));
  EXPECT_FALSE(QFileInfo(dir.filePath("dangling")).isSymLink());
  EXPECT_FALSE(removePath(""));
  EXPECT_TRUE(log.lines.isEmpty());

  // A tree is copied with its dates and removed whole; a link is removed, not its target.
  ASSERT_TRUE(createPath(dir.filePath("tree/sub")));
  // A date far in the past cannot be confused with the time of copying, so the check below fails
  // if dates are not carried over.
  touch(dir.filePath("tree/sub/f.txt"), "data", 1000000000);
  // The link text is relative and is resolved from the folder holding the link, so a copied link
  // leads to the file inside the copy.
  ASSERT_EQ(::symlink("sub/f.txt", QFile::encodeName(dir.filePath("tree/link")).constData()), 0);
  Error error;
  ASSERT_TRUE(copyPath(dir.filePath("tree"), dir.filePath("copy"), &error)) << error.description().toStdString();
  EXPECT_EQ(contents(dir.filePath("copy/sub/f.txt")), "data");
  EXPECT_EQ(QFileInfo(dir.filePath("copy/sub/f.txt")).lastModified().toSecsSinceEpoch(), 1000000000);
  EXPECT_TRUE(QFileInfo(dir.filePath("copy/link")).isSymLink());
  // The destination exists from the first copy: a second one is refused with EEXIST and does not
  // merge the trees.
  EXPECT_FALSE(copyPath(dir.filePath("tree"), dir.filePath("copy"), &error));
  EXPECT_EQ(error.code, EEXIST);

  // Moves never replace.
  touch(dir.filePath("a.txt"), "a");
  touch(dir.filePath("b.txt"), "b");
  EXPECT_FALSE(movePath(dir.filePath("a.txt"), dir.filePath("b.txt"), &error));
  EXPECT_EQ(contents(dir.filePath("b.txt")), "b");
  EXPECT_TRUE(movePath(dir.filePath("a.txt"), dir.filePath("c.txt")));
  // The second argument is a bare name, and the file stays in its folder: a.txt became c.txt by
  // the move and becomes d.txt here.
  EXPECT_TRUE(renamePath(dir.filePath("c.txt"), "d.txt"));
  EXPECT_EQ(contents(dir.filePath("d.txt")), "a");

  // migratePath copies only to a new, different path (case counts here).
  touch(dir.filePath("Old.cfg"), "cfg");
  // This needs a file system that tells case apart; elsewhere both names would mean the same file
  // and nothing could be copied.
  EXPECT_TRUE(migratePath(dir.filePath("Old.cfg"), dir.filePath("old.cfg")));
  EXPECT_EQ(contents(dir.filePath("old.cfg")), "cfg");
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("Old.cfg")));

  EXPECT_TRUE(removePath(dir.filePath("tree")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("tree")));
  EXPECT_EQ(contents(dir.filePath("copy/sub/f.txt")), "data");
}

TEST(FileManager, CreatingAndWriting) {
  QTemporaryDir dir;
  touch(dir.filePath("file"));
  EXPECT_FALSE(createPath(dir.filePath("file")));  // a file is in the way
  EXPECT_TRUE(createPath(dir.filePath("x/y/z")));
  // Repeating the call on an existing folder succeeds, so callers need not check first.
  EXPECT_TRUE(createPath(dir.filePath("x/y/z")));
  EXPECT_FALSE(createPath(QString()));
  EXPECT_TRUE(createPathAndFile(dir.filePath("p/q/new.txt")));
  EXPECT_EQ(QFileInfo(dir.filePath("p/q/new.txt")).size(), 0);
  // With a second argument, the new folder receives the contents of that folder: x/y/z turns up as
  // moved/y/z. The call after next is refused because moved exists by then.
  EXPECT_TRUE(createPath(dir.filePath("moved"), dir.filePath("x")));
  EXPECT_TRUE(isDirectoryAtPath(dir.filePath("moved/y/z")));
  EXPECT_FALSE(createPath(dir.filePath("moved"), dir.filePath("p")));

  EXPECT_TRUE(writeString("one", dir.filePath("w.txt"), false));
  // The last argument chooses between appending and replacing: "one" followed by "two" gives
  // "onetwo", while the later write of "new" with false leaves only "new".
  EXPECT_TRUE(writeString("two", dir.filePath("w.txt"), true));
  EXPECT_EQ(contents(dir.filePath("w.txt")), "onetwo");
  EXPECT_TRUE(writeData("new", dir.filePath("w.txt"), false));
  EXPECT_EQ(contents(dir.filePath("w.txt")), "new");
  // Writing an empty string is reported as a failure, so an empty file has to be made another way,
  // such as createPathAndFile.
  EXPECT_FALSE(writeString("", dir.filePath("w.txt"), false));
  // The kernel takes no writes to this file, so the failure does not hinge on which user runs the
  // test.
  EXPECT_FALSE(writeData("x", "/proc/version", false));  // a failed write is no success
}

TEST(FileManager, UniqueNames) {
  QTemporaryDir dir;
  touch(dir.filePath("notes.md"));
  // The number goes before the extension and counts up from 1 to the first free name: with
  // notes.md and notes-1.md taken, the next result is notes-2.md.
  EXPECT_EQ(nonExistingFilenameAtPath(dir.filePath("notes.md")), dir.filePath("notes-1.md"));
  touch(dir.filePath("notes-1.md"));
  EXPECT_EQ(nonExistingFilenameAtPath(dir.filePath("notes.md")), dir.filePath("notes-2.md"));
  ASSERT_TRUE(createPath(dir.filePath("Data")));
  // A name without an extension gets the number at its end.
  EXPECT_EQ(nonExistingFilenameAtPath(dir.filePath("Data")), dir.filePath("Data-1"));
  EXPECT_EQ(nonExistingFilenameAtPath(dir.filePath("free.txt")), dir.filePath("free.txt"));
  EXPECT_TRUE(nonExistingFilenameAtPath(QString()).isNull());

  // Long names are cut so that a generated name has at most 250 bytes.
  struct Case {
    QString name;
    // Counted in UTF-8 bytes, since common file systems limit a name to 255 bytes, not characters.
    // The three names take 244, 254 and 254 bytes, so they can still be created. For the second,
    // 250 less 2 for "-1" and 4 for ".txt" leaves 244 for the base. For the third, 248 bytes
    // remain, which is 124 letters.
    qsizetype expectedBytes;
  } cases[] = {
      {QString(240, 'n') + ".txt", 240 + 2 + 4},         // fits: nothing cut
      {QString(250, 'n') + ".txt", 250},                 // base cut to 244
      {QString(127, QChar(0x00E9)), 248 + 2},            // 124 two-byte letters fit, not 125
  };
  for (const Case& c : cases) {
    // Names the failing case by its length in UTF-16 units: 244, 254 or 127.
    SCOPED_TRACE(c.name.size());
    // The name must be taken first, otherwise it would come back unchanged and nothing would be
    // cut.
    touch(dir.filePath(c.name));
    const QString generated = QFileInfo(nonExistingFilenameAtPath(dir.filePath(c.name))).fileName();
    EXPECT_EQ(generated.toUtf8().size(), c.expectedBytes);
    EXPECT_TRUE(generated.contains("-1"));
  }
}

TEST(FileManager, ArchiveRotationKeepsTheNewest) {
  QTemporaryDir dir;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(createPath(dir.filePath(QStringLiteral("Backup %1").arg(i))));
  for (int i = 0; i < 5; ++i) {
    // Dates 100 seconds apart make the age order certain whatever the speed of the machine: Backup
    // 0 is the oldest and Backup 4 the newest.
    const utimbuf times{1000000000 + i * 100, 1000000000 + i * 100};
    ::utime(QFile::encodeName(dir.filePath(QStringLiteral("Backup %1").arg(i))).constData(), &times);
  }
  touch(dir.filePath("Vesmor-1.ovIndex"));
  // Keeping three of five removes Backup 0 and Backup 1. The returned name is only a proposal: no
  // such folder appears in the listing below, so creating it is left to the caller.
  const QString name = archiveDirectoryContentsAtPath(dir.path(), "Backup", 3);
  EXPECT_TRUE(name.startsWith("Backup 20"));
  // The time in the name is not known beforehand, so only the prefix and the total length of 26
  // characters are compared.
  EXPECT_EQ(name.size(), QString("Backup 2024-05-01 13-05-09").size());
  QStringList left = *pathsAtPathMatchingWildcard(dir.path(), "backup*");
  // The order of a folder listing is not relied on, so the result is sorted before comparing.
  left.sort();
  EXPECT_EQ(left, (QStringList{dir.filePath("Backup 2"), dir.filePath("Backup 3"), dir.filePath("Backup 4")}));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("Vesmor-1.ovIndex")));
  EXPECT_TRUE(archiveDirectoryContentsAtPath(dir.path(), "", 3).isNull());
  EXPECT_EQ(pathsAtPathMatchingExtension(dir.path(), "OVINDEX")->size(), 1);
  // Two outcomes to keep apart: an empty path gives no value at all, whereas a missing folder
  // gives a list with nothing in it.
  EXPECT_FALSE(pathsAtPath("").has_value());
  EXPECT_TRUE(pathsAtPath(dir.filePath("missing"))->isEmpty());
}

TEST(FileManager, FreeSpaceMargins) {
  // Paths below /media and /mnt get a margin of 16 MiB, others 128 MiB. The folder /media itself
  // is not below a mount point and gets the larger one.
  EXPECT_EQ(freeDiskSpaceMarginAtPath("/media/user/stick/index"), 16u << 20);
  EXPECT_EQ(freeDiskSpaceMarginAtPath("/mnt/data/x"), 16u << 20);
  EXPECT_EQ(freeDiskSpaceMarginAtPath("/home/user/index"), 128u << 20);
  EXPECT_EQ(freeDiskSpaceMarginAtPath("/media"), 128u << 20);
  QTemporaryDir dir;
  // The folder does not exist, yet a figure is expected, so space can be checked before anything
  // is created.
  const uint64_t free = freeDiskSpaceAtPath(dir.filePath("not/yet/created"));
  ASSERT_GT(free, 0u);
  EXPECT_EQ(freeDiskSpaceAtPath(""), 0u);
  // Asking for every free byte must fail because the margin comes on top of the request.
  EXPECT_FALSE(freeDiskSpaceSufficientAtPath(dir.path(), free));
  // Adding the margin to this request would wrap around: with 128 MiB the sum becomes 134217717,
  // which looks easy to satisfy. The check must not be fooled by that.
  EXPECT_FALSE(freeDiskSpaceSufficientAtPath(dir.path(), UINT64_MAX - 10));
  // The positive check runs only with ample space, twice the larger margin, so a nearly full disk
  // does not fail the test.
  if (free > (256u << 20)) {
    EXPECT_TRUE(freeDiskSpaceSufficientAtPath(dir.path(), 1024));
  }
}

TEST(FileManager, LockFiles) {
  QTemporaryDir dir;
  const QString target = dir.filePath("report.pdf");
  setLockFileBehaviour(LockFileBehaviour::PathOnly);
  // In this mode the call only works out the name: no file is made, and releasing a lock that does
  // not exist succeeds.
  EXPECT_EQ(lockFileAtPath(target, false), target + ".lock");
  EXPECT_FALSE(QFileInfo::exists(target + ".lock"));
  EXPECT_TRUE(unlockFileAtPath(target + ".lock"));
  EXPECT_FALSE(unlockFileAtPath(QString()));

  setLockFileBehaviour(LockFileBehaviour::Exclusive);
  const QString lock = lockFileAtPath(target, false);
  ASSERT_EQ(lock, target + ".lock");
  EXPECT_TRUE(contents(lock).contains("<key>userName</key>"));
  // Held by a live process (this one): a second lock without override fails.
  EXPECT_TRUE(lockFileAtPath(target, false).isNull());
  // Another process may neither take nor release it.
  const pid_t pid = fork();
  // The child reports through its exit code, because a failed expectation there would not reach
  // the parent. It must leave with _exit: returning would destroy its copy of dir, deleting the
  // folder the parent still uses, and run the remaining tests twice.
  if (pid == 0) _exit(lockFileAtPath(target, false).isNull() && !unlockFileAtPath(lock) ? 0 : 1);
  int status = 0;
  // Waiting here ensures the child has finished its attempts before the parent checks that the
  // lock file is still there.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(QFileInfo::exists(lock));
  EXPECT_TRUE(unlockFileAtPath(lock));
  EXPECT_FALSE(QFileInfo::exists(lock));
  // A lock left by a process that is gone is stale.
  touch(lock, "<plist><dict><key>userName</key><string>x</string><key>processNumber</key>"
              "<integer>2147483000</integer></dict></plist>");
  // The process number is far above the highest one Linux hands out, so no running process can
  // have it and the lock is taken over even without override.
  EXPECT_EQ(lockFileAtPath(target, false), lock);
  EXPECT_TRUE(unlockFileAtPath(lock));
  setLockFileBehaviour(LockFileBehaviour::PathOnly);
}

TEST(FileManager, RemovingNamedFiles) {
  QTemporaryDir dir;
  touch(dir.filePath("a"));
  touch(dir.filePath("b"));
  LogCapture log;
  // Despite its name, the function deletes the listed files from the folder. The missing one in
  // the middle neither stops it nor produces a log line.
  directory(dir.path(), {"a", "missing", "b"});
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("a")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("b")));
  EXPECT_EQ(log.lines, (QStringList{"Removed: " + dir.filePath("a") + "\n", "Removed: " + dir.filePath("b") + "\n"}));
}

// Sets the modification time with sub-second precision.
void setModified(const QString& path, time_t seconds, long nanoseconds = 0) {
  // The first entry is the access time, the second the modification time. Nanoseconds must stay
  // below 1,000,000,000 or the call fails.
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

TEST(FileManager, FolderComparisonUsesAOneSecondTolerance) {
  QTemporaryDir dir;
  const QString src = dir.filePath("src"), dst = dir.filePath("dst");
  ASSERT_TRUE(createPath(src + "/sub") && createPath(dst + "/sub"));
  touch(src + "/sub/a.txt");
  touch(dst + "/sub/a.txt");
  setModified(dst + "/sub/a.txt", 1'000'000);
  // Source times are set against a destination fixed at 1,000,000 seconds. A difference of exactly
  // 1 is still tolerated, 1.5 is not, so the comparison is strictly greater than one second.
  struct Case { time_t s; long ns; bool update; } cases[] = {
      {1'000'001, 0, false},            // exactly one second newer
      {1'000'001, 500'000'000, true},   // 1.5 seconds newer
      {999'000, 0, false},              // older
  };
  for (const Case& c : cases) {
    setModified(src + "/sub/a.txt", c.s, c.ns);
    EXPECT_EQ(shouldUpdatePath(src, dst), c.update) << c.s << "." << c.ns;
  }
  // The loop ended with a.txt older in the source, so only this new file can turn the answer to
  // true.
  touch(src + "/new.txt");
  EXPECT_TRUE(shouldUpdatePath(src, dst));  // missing in the destination
  EXPECT_FALSE(shouldUpdatePath(dir.filePath("none"), dst));
  ASSERT_TRUE(createPath(dir.filePath("empty")));
  // Nothing in the source means nothing to update: files found only in the destination do not
  // count.
  EXPECT_FALSE(shouldUpdatePath(dir.filePath("empty"), dst));
}

TEST(FileManager, FolderUpdateKeepsNewerFilesAndGoesOnAfterAFailure) {
  QTemporaryDir dir;
  const QString src = dir.filePath("src"), dst = dir.filePath("dst");
  ASSERT_TRUE(createPath(src + "/sub") && createPath(dst + "/sub"));
  touch(src + "/newer.txt", "source", 2'000'000);
  touch(dst + "/newer.txt", "dest", 1'000'000);
  touch(src + "/older.txt", "source", 1'000'000);
  touch(dst + "/older.txt", "dest keeps", 2'000'000);
  touch(src + "/sub/deep.txt", "deep");
  touch(src + "/unreadable.txt", "secret");
  ::chmod(QFile::encodeName(src + "/unreadable.txt").constData(), 0);
  // The name sorts after unreadable.txt, so a walk in name order reaches it only once the failure
  // has happened.
  touch(src + "/z-after.txt", "after");
  const bool root = ::geteuid() == 0;

  LogCapture log;
  // The result is false if a file fails, though the others are still copied.
  const bool ok = updatePath(src, dst);
  EXPECT_EQ(contents(dst + "/newer.txt"), "source");
  EXPECT_EQ(contents(dst + "/older.txt"), "dest keeps");
  EXPECT_EQ(contents(dst + "/sub/deep.txt"), "deep");
  EXPECT_EQ(contents(dst + "/z-after.txt"), "after");
  // The copy carries the source's date, not the time of copying, so another comparison finds the
  // two equal.
  EXPECT_EQ(QFileInfo(dst + "/newer.txt").lastModified().toSecsSinceEpoch(), 2'000'000);
  if (!root) {  // root reads a file without permissions
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.lines.join("").contains("Couldn't update path " + dst + "/unreadable.txt"));
  }
  // No file copied aside stays behind.
  EXPECT_EQ(QDir(dst).entryList(QDir::Hidden | QDir::Files).filter(".update").size(), 0);

  // Overwrite replaces even the newer destination file.
  EXPECT_TRUE(updatePath(src + "/sub", dst + "/sub", true));
  touch(dst + "/sub/deep.txt", "edited", 3'000'000);
  EXPECT_TRUE(updatePath(src + "/sub", dst + "/sub", true));
  EXPECT_EQ(contents(dst + "/sub/deep.txt"), "deep");
  // A missing source folder counts as success, in line with shouldUpdatePath, which sees nothing
  // to update there.
  EXPECT_TRUE(updatePath(dir.filePath("none"), dst));
}

TEST(FileManager, PermissionsClearExecuteBitsUnlessAsked) {
  QTemporaryDir dir;
  const QString f = dir.filePath("tool");
  touch(f);
  ::chmod(QFile::encodeName(f).constData(), 0755);
  const std::optional<FilePermissions> plain = permissionsAtPath(f, false);
  ASSERT_TRUE(plain);
  // Clearing the three execute bits, 0111, turns 0755 into 0644.
  EXPECT_EQ(plain->posixPermissions, 0644u);
  EXPECT_EQ(plain->ownerAccountID, ::geteuid());
  EXPECT_FALSE(plain->ownerAccountName.isEmpty());
  EXPECT_EQ(permissionsAtPath(f, true)->posixPermissions, 0755u);
  ::chmod(QFile::encodeName(dir.path()).constData(), 0750);
  // The folder's mode differs from the file's 0755, so 0750 can only have come from the parent.
  EXPECT_EQ(permissionsAtPathByDeletingLastPathComponent(f, true)->posixPermissions, 0750u);
  EXPECT_FALSE(permissionsAtPath(dir.filePath("none"), true));
  EXPECT_FALSE(permissionsAtPath(QString(), true));
}

// Folders with an icon of their own: an "Icon\r" file, a ".directory"
// entry's Icon= value, or the desktop's special folders in a home folder.
TEST(FileManager, CustomIconsOfFolders) {
  QTemporaryDir dir;
  for (const char* name : {"plain-folder", "Icons", "named.d", "relative", "localized", "other-group", "empty"})
    ASSERT_TRUE(createPath(dir.filePath(name)));
  touch(dir.filePath("plain.txt"));
  // The file is empty: its presence alone marks the folder, which is why this case is custom but
  // has no icon name.
  touch(dir.filePath("Icons/Icon\r"), QByteArray());
  touch(dir.filePath("named.d/.directory"), "[Desktop Entry]\nName=Music\nIcon = folder-music\n");
  // The doubled backslash puts \s into the file, the desktop entry escape for a space. The leading
  // ./ is resolved against the folder that holds the entry.
  touch(dir.filePath("relative/.directory"), "[Desktop Entry]\nIcon=./.icons/my\\sicon.png\n");
  // The translated key comes first, so a reader that ignored the [de] part would return "ordner".
  touch(dir.filePath("localized/.directory"), "[Desktop Entry]\nIcon[de]=ordner\nIcon=/usr/share/pixmaps/x.png\n");
  // An Icon key counts only in the [Desktop Entry] group.
  touch(dir.filePath("other-group/.directory"), "[Desktop Action x]\nIcon=folder-red\n");
  touch(dir.filePath("empty/.directory"), "[Desktop Entry]\nIcon=\n");
  const struct {
    const char* name;
    bool custom;
    QString icon;
  } cases[] = {
      {"Icons", true, QString()},
      {"named.d", true, "folder-music"},
      {"relative", true, dir.filePath("relative/.icons/my icon.png")},
      {"localized", true, "/usr/share/pixmaps/x.png"},
      {"other-group", false, QString()},
      {"empty", false, QString()},
      {"plain-folder", false, QString()},
      {"plain.txt", false, QString()},
      {"none", false, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(existsCustomIconForPath(dir.filePath(c.name)), c.custom);
    EXPECT_EQ(directoryEntryIconOfFolder(dir.filePath(c.name)), c.icon);
  }
  EXPECT_TRUE(existsCustomIconForPath(dir.filePath("named.d/"), true));
  EXPECT_TRUE(existsCustomIconForPath(QDir::homePath() + "/Documents", true));
  EXPECT_FALSE(existsCustomIconForPath(QDir::homePath() + "/archive.old", true));
  EXPECT_TRUE(existsCustomIconForPath("/srv", true));
  EXPECT_FALSE(existsCustomIconForPath(QString()));
}

TEST(FileManager, WritableTemporaryFolderLinksAndWrittenObjects) {
  QTemporaryDir dir;
  const QString tmp = dir.filePath("work");
  ASSERT_TRUE(createPath(tmp + "/old"));
  touch(tmp + "/old/file");
  EXPECT_TRUE(createWritableTemporaryPath(tmp));
  EXPECT_TRUE(QDir(tmp).isEmpty());
  // A folder outside the temporary and cache folders is never emptied.
  EXPECT_FALSE(createWritableTemporaryPath("/usr/share"));
  // The temporary folder itself is refused too, since emptying it would delete files of other
  // programs. Only folders below it qualify.
  EXPECT_FALSE(createWritableTemporaryPath(QDir::tempPath()));
  EXPECT_FALSE(createWritableTemporaryPath(QString()));

  touch(dir.filePath("target.txt"), "t");
  EXPECT_TRUE(createLinkWithPath(dir.filePath("target.txt"), dir.filePath("hard.txt")));
  struct stat a {}, b {};
  ::stat(QFile::encodeName(dir.filePath("target.txt")).constData(), &a);
  ::lstat(QFile::encodeName(dir.filePath("hard.txt")).constData(), &b);
  // lstat does not follow links, so a symbolic link would show an inode of its own; equal numbers
  // prove a hard link.
  EXPECT_EQ(a.st_ino, b.st_ino);
  // Folders cannot be hard-linked: a symbolic link stands in.
  EXPECT_TRUE(createLinkWithPath(tmp, dir.filePath("folder-link")));
  EXPECT_TRUE(QFileInfo(dir.filePath("folder-link")).isSymLink());
  EXPECT_FALSE(createLinkWithPath(tmp, dir.filePath("folder-link")));  // exists
  EXPECT_FALSE(createLinkWithPath(QString(), dir.filePath("x")));

  const QString plist = dir.filePath("deep/er/object.plist");
  const QVariantMap object{{"userName", "u"}, {"processNumber", 42}};
  // The folders deep/er do not exist yet and are made on the way.
  EXPECT_TRUE(createPathAndWriteObject(object, plist, true));
  EXPECT_EQ(propertyListFromData(contents(plist)), QVariant(object));
  EXPECT_TRUE(createPathAndWriteObject(QVariantList{1, 2}, plist, false));
  EXPECT_EQ(propertyListFromData(contents(plist)), QVariant(QVariantList{1, 2}));
  // An invalid QVariant is refused before the file is opened for writing, so the earlier list can
  // still be read back.
  EXPECT_FALSE(createPathAndWriteObject(QVariant(), plist, true));
  EXPECT_EQ(propertyListFromData(contents(plist)), QVariant(QVariantList{1, 2}));  // untouched
}

}  // namespace
}  // namespace orvix::services
