/*
 * Checks directory walking, file sizes, file comparison and removal of empty folders against real
 * files in temporary directories. The walker tests share a fixture that builds a small tree and a
 * recorder that turns each callback into a string such as "doc sub/b.txt 2", so one list
 * comparison covers order, relative path and depth. The recorder needs its root set before a walk
 * and keeps its events until they are cleared. The removal tests build their own folders and check
 * both the returned value and what is left on disk.
 */
#include "extraction/directory_walker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "platform/log.h"

namespace orvix::extraction {
namespace {

// Makes the parent folders first, because opening a QFile does not create them. The default
// content is one byte, which the folder size below counts on. A failed assertion returns from this
// helper only, so the calling test goes on.
void touch(const QString& path, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

struct Recorder : FileIterationHandler {
  QStringList events;
  QString root;
  QString stopAt;
  bool haveEnter = true;
  // The extra 1 skips the slash after the root, so root "/tmp/t" turns "/tmp/t/sub/b.txt" into
  // "sub/b.txt". This holds only for paths below a root without a trailing slash.
  QString rel(const QString& p) const { return p == root ? "." : p.mid(root.size() + 1); }
  bool iterateContent(const QString& path, const QString&, uint64_t depth, void*) override {
    events << QStringLiteral("doc %1 %2").arg(rel(path)).arg(depth);
    // True asks the walker to stop. The event is already recorded by then, so the stopping
    // document still shows in the list.
    return rel(path) == stopAt;
  }
  bool enterDirectory(const QString& path, const QString&, uint64_t depth, void*) override {
    // The flag only silences the record; the folder is entered either way.
    if (haveEnter) events << QStringLiteral("enter %1 %2").arg(rel(path)).arg(depth);
    return true;
  }
  void exitDirectory(const QString& path, const QString&, uint64_t depth, void*) override {
    events << QStringLiteral("exit %1 %2").arg(rel(path)).arg(depth);
  }
};

class WalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    touch(dir.filePath("a.txt"));
    touch(dir.filePath(".hidden"));
    touch(dir.filePath("Tool.app/Contents/Info.plist"));
    touch(dir.filePath("sub/b.txt"));
    // A link back to the root: a loop for any walker that follows links.
    ASSERT_EQ(::symlink("..", QFile::encodeName(dir.filePath("sub/loop")).constData()), 0);
    rec.root = dir.path();
  }
  // GoogleTest builds a new fixture for each test, so files added by one test do not change the
  // counts of another.
  QTemporaryDir dir;
  Recorder rec;
};

TEST_F(WalkerTest, PackagesLinksAndHiddenItems) {
  // The 4 counts documents, not folder events: Tool.app as one item, a.txt, sub/b.txt and the link
  // itself.
  EXPECT_EQ(iterateSubpathsAtPath(dir.path(), false, false, &rec, nullptr), 4u);
  EXPECT_EQ(rec.events, QStringList({"enter . 0", "doc Tool.app 1", "doc a.txt 1", "enter sub 1", "doc sub/b.txt 2",
                                     "doc sub/loop 2", "exit sub 1", "exit . 0"}));
  rec.events.clear();
  // The two more are .hidden and Info.plist; the package is still reported as a document besides
  // being descended into, which puts Info.plist at depth 3.
  EXPECT_EQ(iterateSubpathsAtPath(dir.path(), true, true, &rec, nullptr), 6u);
  EXPECT_TRUE(rec.events.contains("doc .hidden 1"));
  EXPECT_TRUE(rec.events.contains("doc Tool.app 1"));
  EXPECT_TRUE(rec.events.contains("doc Tool.app/Contents/Info.plist 3"));
}

TEST_F(WalkerTest, StoppingStillLeavesEveryFolder) {
  rec.haveEnter = false;
  rec.stopAt = "sub/b.txt";
  // Three documents are reported but 2 are counted: the one that stops the walk is left out. The
  // folders still open are left innermost first.
  EXPECT_EQ(iterateSubpathsAtPath(dir.path(), false, false, &rec, nullptr), 2u);
  EXPECT_EQ(rec.events, QStringList({"doc Tool.app 1", "doc a.txt 1", "doc sub/b.txt 2", "exit sub 1", "exit . 0"}));
  EXPECT_EQ(iterateSubpathsAtPath(dir.filePath("a.txt"), &rec, nullptr), 0u);
  EXPECT_EQ(iterateSubpathsAtPath(QString(), &rec, nullptr), 0u);
}

TEST_F(WalkerTest, SizesAndComparison) {
  touch(dir.filePath("sub/big.bin"), QByteArray(1000, 'b'));
  EXPECT_EQ(fileSizeAtPath(dir.filePath("sub/big.bin")), 1000u);
  EXPECT_EQ(fileSizeAtPath(dir.filePath("missing")), 0u);
  EXPECT_EQ(validatedFileSizeAtPath(dir.filePath("missing")), -1);
  const uint64_t links = QFileInfo(dir.filePath("sub/loop")).symLinkTarget().isEmpty() ? 0 : 2;  // "..": 2 bytes
  // 1 byte of b.txt, 1000 of big.bin and 2 for the link make 1003.
  EXPECT_EQ(fileSizeAtPath(dir.filePath("sub")), 1 + 1000 + links);
  const QString file = dir.filePath("sub/big.bin");
  const QDateTime creation = fileCreationDateAtPath(file);
  const QDateTime modification = fileModificationDateAtPath(file);
  EXPECT_TRUE(fileExistsAtPath(file, 1000, creation, modification, 1.0));
  EXPECT_FALSE(fileExistsAtPath(file, 999, creation, modification, 1.0));
  EXPECT_FALSE(fileExistsAtPath(file, 1000, creation, modification.addSecs(-1), 1.0));  // exactly the interval
  EXPECT_TRUE(fileExistsAtPath(file, 1000, creation, modification.addMSecs(-999), 1.0));
  // Size 0 is also what a missing file reports above, so a match on size alone must not pass for
  // existence.
  EXPECT_FALSE(fileExistsAtPath(dir.filePath("missing"), 0, creation, modification, 1.0));
}

TEST(RemoveEmptyDirectory, OnlyClutterIsRemoved) {
  QTemporaryDir dir;
  const QString clutter = dir.filePath("clutter");
  touch(clutter + "/.DS_Store");
  touch(clutter + "/Icon\r");
  touch(clutter + "/.FBCIndex");
  EXPECT_TRUE(removeEmptyDirectoryAtPath(clutter));
  EXPECT_FALSE(QFileInfo::exists(clutter));

  const QString withFolder = dir.filePath("withFolder");
  touch(withFolder + "/.DS_Store");
  QDir().mkpath(withFolder + "/empty");
  // Even an empty subfolder blocks removal, and the clutter beside it must then stay too.
  EXPECT_FALSE(removeEmptyDirectoryAtPath(withFolder));
  EXPECT_TRUE(QFileInfo::exists(withFolder + "/.DS_Store"));

  // A clutter-named folder that holds a file is the user's: nothing goes.
  const QString storage = dir.filePath("storage");
  touch(storage + "/.DS_Store");
  touch(storage + "/Halvenor_storage/keep.txt");
  touch(storage + "/.FBCLockFolder/note");
  EXPECT_FALSE(removeEmptyDirectoryAtPath(storage));
  EXPECT_TRUE(QFileInfo::exists(storage + "/Halvenor_storage/keep.txt"));
  EXPECT_TRUE(QFileInfo::exists(storage + "/.FBCLockFolder/note"));
  EXPECT_TRUE(QFileInfo::exists(storage + "/.DS_Store"));

  // A link named like clutter is never removed as clutter.
  const QString linked = dir.filePath("linked");
  QDir().mkpath(linked);
  ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(linked + "/.DS_Store").constData()), 0);
  EXPECT_FALSE(removeEmptyDirectoryAtPath(linked));

  EXPECT_TRUE(removeEmptyDirectoryAtPath(dir.filePath("never-there")));
  touch(dir.filePath("file"));
  EXPECT_FALSE(removeEmptyDirectoryAtPath(dir.filePath("file")));

  // Upwards from a start folder, never the root.
  const QString root = dir.filePath("root");
  touch(root + "/keep.txt");
  touch(root + "/a/b/c/.DS_Store");
  // Removing c with its clutter leaves b empty, and removing b leaves a empty, so the whole chain
  // goes.
  EXPECT_TRUE(removeEmptyDirectoriesInside(root, root + "/a/b/c"));
  EXPECT_FALSE(QFileInfo::exists(root + "/a"));
  EXPECT_TRUE(QFileInfo::exists(root + "/keep.txt"));
  EXPECT_FALSE(removeEmptyDirectoriesInside(root, dir.filePath("elsewhere")));
}

}  // namespace
}  // namespace orvix::extraction
