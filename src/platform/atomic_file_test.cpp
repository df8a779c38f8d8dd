/*
 * Runs the whole-file replacement functions on real temporary folders, then looks at the contents,
 * mode, inode and number of folder entries left behind. Failures come from two sources: a hook
 * that makes a named step answer an errno value, and a small disk that really fills up. The hook
 * and the umask stay set until changed, so a test that sets one puts it back before the steps that
 * need normal behaviour.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "platform/testing/full_disk_for_tests.h"

namespace orvix {
namespace {

// The marker keeps a lost file apart from an empty one, which reads as "".
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The mask drops the file type bits. A failed stat gives 0, which matches none of the modes
// expected below.
unsigned modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Hidden entries count too, so a leftover temporary file with a dot name would raise the number
// above the target's own 1.
int entriesIn(const QString& folder) {
  return static_cast<int>(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size());
}

TEST(AtomicFileTest, ReplacesTheFilePrivatelyWhateverTheUmask) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("default.plist"));
  // With a umask of 0 nothing is masked out, so the 0600 found below must come from the function's
  // default mode.
  const mode_t old = ::umask(0);
  Error error;
  ASSERT_TRUE(writeFileAtomically(path, "first", &error)) << error.text.toStdString();
  ASSERT_TRUE(writeFileAtomically(path, "second one", &error));
  ::umask(old);
  EXPECT_EQ(readAll(path), "second one");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entriesIn(dir.path()), 1);  // no temporary file left behind
  ASSERT_TRUE(writeFileAtomically(path, "shared", &error, 0644));
  EXPECT_EQ(modeOf(path), 0644u);
  // The file is 0644 by now, so this shows the mode being kept; the private default would have
  // narrowed it to 0600.
  ASSERT_TRUE(writeFileAtomically(path, "kept", &error, kUserFileMode));
  EXPECT_EQ(modeOf(path), 0644u);
  const QString fresh = dir.filePath(QStringLiteral("export.pdf"));
  // There is no earlier file to take a mode from, so the umask decides: 022 gives 0666 & ~022 =
  // 0644.
  ASSERT_TRUE(writeFileAtomically(fresh, "new", &error, kUserFileMode));
  EXPECT_EQ(modeOf(fresh), userFileMode());
  // A name of 250 bytes still gets its temporary file.
  const QString longName = dir.filePath(QString(250, u'n'));
  ASSERT_TRUE(writeFileAtomically(longName, "long", &error)) << error.text.toStdString();
  EXPECT_EQ(readAll(longName), "long");
  // A link is followed: the target is replaced, the link stays a link.
  const QString link = dir.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(path, link));
  ASSERT_TRUE(writeFileAtomically(link, "through the link", &error));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(readAll(path), "through the link");
}

TEST(AtomicFileTest, EveryFailingStepKeepsTheOldFileAndIsReported) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("UrlIndex"));
  for (const char* step : {"write", "sync", "rename"}) {
    // Runs without a hook, so each step starts from the same complete old file.
    ASSERT_TRUE(writeFileAtomically(path, "old contents"));
    // Steps other than the chosen one get 0 and go ahead, so "rename" fails only after the write
    // and the sync have passed.
    setAtomicFileFaultHook([step](const char* at, const QString&) { return qstrcmp(at, step) == 0 ? EIO : 0; });
    Error error;
    EXPECT_FALSE(writeFileAtomically(path, "new contents", &error)) << step;
    setAtomicFileFaultHook({});
    EXPECT_EQ(error.code, EIO) << step;
    EXPECT_TRUE(error.text.contains(path)) << error.text.toStdString();
    EXPECT_EQ(readAll(path), "old contents") << step;
    EXPECT_EQ(entriesIn(dir.path()), 1) << step;
  }
  // Writing after a failed write, or committing without opening, fails too.
  AtomicFile file(path);
  EXPECT_FALSE(file.commit());
  ASSERT_TRUE(file.open());
  setAtomicFileFaultHook([](const char* at, const QString&) { return qstrcmp(at, "write") == 0 ? ENOSPC : 0; });
  EXPECT_EQ(file.write("abc", 3), -1);
  setAtomicFileFaultHook({});
  // The hook is gone, so this -1 comes from the failure the object remembers. The commit fails for
  // the same reason and the first ENOSPC is still the error reported.
  EXPECT_EQ(file.write("def", 3), -1);
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(file.error().code, ENOSPC);
  EXPECT_EQ(readAll(path), "old contents");
}

TEST(AtomicFileTest, AFullDiskKeepsTheOldFileAndIsReported) {
  if (!fullDiskAvailable()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  // Sizes around the tmpfs's capacity: some fail in write(2), some only
  // when the last pages are flushed.
  const int status = onSmallDisk(64 * 1024, [](const QString& folder) {
    const QString path = folder + QStringLiteral("/UrlIndex");
    const QByteArray old(429, 'u');
    // Each check returns its own number, so the status compared at the end tells which one failed;
    // 3, for example, is a failure with a code other than ENOSPC.
    if (!writeFileAtomically(path, old)) return 1;
    // Even 62 KiB must fail: with 4 KiB pages it needs 16 pages, the whole 64 KiB, while the old
    // file still holds one.
    for (int size : {62 * 1024, 64 * 1024, 100 * 1024, 1 << 20}) {
      Error error;
      if (writeFileAtomically(path, QByteArray(size, 'n'), &error)) return 2;
      if (error.code != ENOSPC) return 3;
      if (readAll(path) != old) return 4;
      if (entriesIn(folder) != 1) return 5;
    }
    // A small file on a disk filled to the last page: the bytes fit the
    // write buffer and meet the full disk only at the flush.
    QFile filler(folder + QStringLiteral("/filler"));
    // Unbuffered, so each write reports what the disk took; a buffer could accept 4096 bytes that
    // no longer fit.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return 6;
    while (filler.write(QByteArray(4096, 'f')) == 4096) {
    }
    filler.close();
    Error error;
    if (writeFileAtomically(path, QByteArray(429, 'n'), &error)) return 7;
    if (error.code != ENOSPC || readAll(path) != old) return 8;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Tells the two ways of writing apart: a rename puts another inode under the name, writing in
// place keeps the one there.
ino_t inodeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// In place the file keeps its inode and mode and loses its longer old
// contents; atomically it is a new file; a failure says why either way.
TEST(AtomicFileTest, WritesInPlaceOrAtomicallyAsAsked) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Strings.table"));
  // 0644 differs from the private default, so the mode also shows later whether the file was kept
  // or replaced.
  ASSERT_TRUE(writeFileAtomically(path, "a much longer first version", nullptr, 0644));
  const ino_t first = inodeOf(path);
  Error error;
  ASSERT_TRUE(writeFileAtomicallyOrInPlace(path, "short", false, &error)) << error.text.toStdString();
  EXPECT_EQ(readAll(path), "short");
  EXPECT_EQ(inodeOf(path), first);
  EXPECT_EQ(modeOf(path), 0644u);
  ASSERT_TRUE(writeFileAtomicallyOrInPlace(path, "", false, &error));
  EXPECT_EQ(readAll(path), "");
  ASSERT_TRUE(writeFileAtomicallyOrInPlace(path, "replaced", true, &error));
  EXPECT_EQ(readAll(path), "replaced");
  // The old file still exists while its replacement is written, so the two cannot share an inode
  // number.
  EXPECT_NE(inodeOf(path), first);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entriesIn(dir.path()), 1);
  for (const bool atomically : {false, true}) {
    Error failed;
    EXPECT_FALSE(writeFileAtomicallyOrInPlace(dir.path(), "into a folder", atomically, &failed)) << atomically;
    EXPECT_FALSE(failed.text.isEmpty()) << atomically;
  }
}

TEST(AtomicFileTest, PrivateFoldersAreMadeAndNarrowed) {
  QTemporaryDir dir;
  const mode_t old = ::umask(022);
  const QString nested = dir.filePath(QStringLiteral("a/b/c"));
  EXPECT_TRUE(makePrivateFolder(nested));
  EXPECT_EQ(modeOf(nested), 0700u);
  // The parents made on the way must be private too; a plain mkdir with 0777 under umask 022 would
  // leave them 0755.
  EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a"))), 0700u);
  const QString wide = dir.filePath(QStringLiteral("wide"));
  ASSERT_EQ(::mkdir(QFile::encodeName(wide).constData(), 0755), 0);
  EXPECT_TRUE(makePrivateFolder(wide));
  EXPECT_EQ(modeOf(wide), 0700u);
  ::umask(old);
  EXPECT_FALSE(makePrivateFolder(QString()));
  EXPECT_EQ(userFileMode(), 0666u & ~static_cast<unsigned>(old));
}

}  // namespace
}  // namespace orvix
