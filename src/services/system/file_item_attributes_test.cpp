/*
 * Exercises the attribute functions on real files in temporary folders, since the answers come
 * from the file system itself. What is possible depends on the machine: the immutable flag needs a
 * privilege and user attributes need file system support, so helpers try each facility out and a
 * test skips its remaining checks where it is lacking. Checks that hold everywhere therefore come
 * before the skip.
 */
#include "services/system/file_item_attributes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "services/file_manager_extensions.h"

namespace orvix::services {
namespace {

// The assertion is why this returns void. A failure leaves just this helper, so the calling test
// goes on with its next line.
void write(const QString& path, const QByteArray& bytes = "x") {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray n(const QString& path) { return QFile::encodeName(path); }

// Whether this process may set the immutable flag on files in the folder.
bool canSetImmutable(const QString& folder) {
  const QString probe = folder + "/.probe";
  write(probe);
  // Trying the real call covers both conditions at once, the privilege of the process and the
  // support of the file system.
  const bool can = setFileImmutable(true, probe);
  // The flag has to be off before the removal, because an immutable file cannot be deleted.
  setFileImmutable(false, probe);
  QFile::remove(probe);
  return can;
}

// Sets and removes a throwaway attribute, so the file is left without it when the test proper
// begins.
bool hasUserAttributes(const QString& path) {
  return ::setxattr(n(path).constData(), "user.orvix.probe", "1", 1, 0) == 0 &&
         ::removexattr(n(path).constData(), "user.orvix.probe") == 0;
}

TEST(FileItemAttributes, LinksAndDesktopLinksAreAliases) {
  QTemporaryDir dir;
  ASSERT_TRUE(createPath(dir.filePath("folder")));
  write(dir.filePath("file.txt"));
  // The target is relative and has to be resolved against the folder of the link; the working
  // directory of the test is elsewhere.
  ASSERT_EQ(::symlink("folder", n(dir.filePath("rel-link")).constData()), 0);
  // An absolute link to the relative one, so resolving it takes two steps and uses both forms of
  // target.
  ASSERT_EQ(::symlink(n(dir.filePath("rel-link")).constData(), n(dir.filePath("chain")).constData()), 0);
  ASSERT_EQ(::symlink("gone", n(dir.filePath("dangling")).constData()), 0);
  write(dir.filePath("doc.desktop"),
        "[Desktop Entry]\nType=Link\nName=Doc\nURL=file://" + n(dir.filePath("file.txt")) + "\n");
  write(dir.filePath("web.desktop"), "[Desktop Entry]\nType=Link\nURL=https://example.org/\n");
  write(dir.filePath("app.desktop"), "[Desktop Entry]\nType=Application\nExec=true\n");

  // Each row gives the item, whether it is an alias, the path it resolves to and whether that path
  // is a folder. A dangling link is an alias that resolves to itself.
  struct Case {
    const char* name;
    bool alias;
    QString resolved;
    bool folder;
  } cases[] = {
      {"rel-link", true, dir.filePath("folder"), true},
      {"chain", true, dir.filePath("folder"), true},
      {"dangling", true, dir.filePath("dangling"), false},
      {"doc.desktop", true, dir.filePath("file.txt"), false},
      {"web.desktop", false, dir.filePath("web.desktop"), false},
      {"app.desktop", false, dir.filePath("app.desktop"), false},
      {"file.txt", false, dir.filePath("file.txt"), false},
      {"folder", false, dir.filePath("folder"), true},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.name);
    EXPECT_EQ(isAliasFileAtPath(path), c.alias) << c.name;
    // Starts as the opposite of the expected value, so the check fails if the function does not
    // write it.
    bool folder = !c.folder;
    EXPECT_EQ(resolveAliasFileAtPath(path, true, &folder), c.resolved) << c.name;
    EXPECT_EQ(folder, c.folder) << c.name;
  }
  EXPECT_TRUE(isSymbolicLinkAtPath(dir.filePath("dangling")));
  EXPECT_FALSE(isSymbolicLinkAtPath(dir.filePath("doc.desktop")));
  // The null pointer checks that a caller may leave the folder answer out.
  EXPECT_EQ(resolveAliasFileAtPath(QString(), false, nullptr), QString());
}

TEST(FileItemAttributes, HiddenItemsAreDotNames) {
  QTemporaryDir dir;
  write(dir.filePath("notes.txt"));
  EXPECT_FALSE(isFileHiddenAtPath(dir.filePath("notes.txt")));
  const QString hidden = setFileHidden(true, dir.filePath("notes.txt"));
  EXPECT_EQ(hidden, dir.filePath(".notes.txt"));
  EXPECT_TRUE(isFileHiddenAtPath(hidden));
  EXPECT_EQ(setFileHidden(true, hidden), hidden);  // already hidden
  // Showing never replaces an item of the visible name.
  write(dir.filePath("notes.txt"), "other");
  EXPECT_TRUE(setFileHidden(false, hidden).isNull());
  // The refused rename must leave the hidden item where it was.
  EXPECT_TRUE(QFileInfo::exists(hidden));
  QFile::remove(dir.filePath("notes.txt"));
  EXPECT_EQ(setFileHidden(false, hidden), dir.filePath("notes.txt"));
  // The path ends in "..", which begins with a dot but names the parent folder, not a hidden item.
  EXPECT_FALSE(isFileHiddenAtPath(dir.path() + "/.."));
  EXPECT_TRUE(setFileHidden(true, dir.filePath("missing")).isNull());
}

// Goes from mode bits alone to the complete lock and then to the flag by itself. The file is
// unlocked before the flag part begins, so that part starts from a plain, writable file.
TEST(FileItemAttributes, LocksImmutabilityAndPermissions) {
  QTemporaryDir dir;
  const QString f = dir.filePath("locked.txt");
  write(f);
  ::chmod(n(f).constData(), 0444);
  EXPECT_TRUE(isFileLockedAtPath(f));  // no owner write bit
  ::chmod(n(f).constData(), 0200);
  EXPECT_TRUE(isFileLockedAtPath(f));  // no owner read bit
  // Adds the owner bits to what is there: 0200 becomes 0600.
  EXPECT_TRUE(addUserReadWritePermissionsAtPath(f));
  EXPECT_FALSE(isFileLockedAtPath(f));
  EXPECT_FALSE(isFileLockedAtPath(dir.filePath("none")));
  EXPECT_FALSE(addUserReadWritePermissionsAtPath(dir.filePath("none")));

  EXPECT_TRUE(setFileLocked(true, f));
  EXPECT_TRUE(isFileLockedAtPath(f));
  // The lock holds in either case; only where the flag can be set is it expected to carry the
  // lock.
  if (canSetImmutable(dir.path())) {
    EXPECT_TRUE(isFileImmutableAtPath(f));
    QFile writer(f);
    EXPECT_FALSE(writer.open(QIODevice::WriteOnly | QIODevice::Append));  // even root is refused
  }
  EXPECT_TRUE(setFileLocked(false, f));
  EXPECT_FALSE(isFileLockedAtPath(f));
  EXPECT_FALSE(isFileImmutableAtPath(f));
  // Locking took the write bit away (0600 became 0400), so both owner bits being present shows
  // that unlocking restored it.
  EXPECT_EQ(QFileInfo(f).permissions() & (QFile::ReadOwner | QFile::WriteOwner),
            QFile::ReadOwner | QFile::WriteOwner);

  // From here on the checks need the flag itself, while those above also passed with the attribute
  // as the mark.
  if (!canSetImmutable(dir.path())) GTEST_SKIP() << "no CAP_LINUX_IMMUTABLE or no inode flags here";
  EXPECT_TRUE(setFileImmutable(true, f));
  EXPECT_TRUE(isFileImmutableAtPath(f));
  EXPECT_TRUE(isFileLockedAtPath(f));
  // Removal and a plain move of an immutable item fail; the rename moves
  // it and keeps it immutable.
  EXPECT_FALSE(removePath(f));
  EXPECT_FALSE(movePath(f, dir.filePath("moved.txt")));
  Error error;
  EXPECT_TRUE(renamePath(f, dir.filePath("moved.txt"), &error)) << error.text.toStdString();
  EXPECT_TRUE(isFileImmutableAtPath(dir.filePath("moved.txt")));
  write(dir.filePath("taken.txt"));
  // Here the second attempt fails too, on the existing destination, so the flag must return to the
  // source.
  EXPECT_FALSE(renamePath(dir.filePath("moved.txt"), dir.filePath("taken.txt"), &error));  // never replaces
  EXPECT_TRUE(isFileImmutableAtPath(dir.filePath("moved.txt")));                           // flag restored
  // An assertion, since the checks below look at the item under its first name.
  ASSERT_TRUE(renamePath(dir.filePath("moved.txt"), f, &error));
  EXPECT_TRUE(setFileMutableAtPath(f));
  EXPECT_FALSE(isFileImmutableAtPath(f));
  EXPECT_TRUE(setFileMutableAtPath(f));  // not set: true
}

TEST(FileItemAttributes, DatesAndLabels) {
  QTemporaryDir dir;
  const QString f = dir.filePath("dated.txt");
  write(f);
  // The 250 ms show that the fraction survives the round trip as 250000000 ns, not just the whole
  // seconds.
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(1600000000250LL, Qt::UTC);
  EXPECT_TRUE(setFileModificationDate(when, f));
  EXPECT_EQ(fileModificationDateAtPath(f), when);
  EXPECT_TRUE(fileAttributeModificationDateAtPath(f).isValid());
  const QDateTime born = fileCreationDateAtPath(f);
  // Not all file systems record a birth time. Where one does, the file was made moments ago, so an
  // hour is a generous bound.
  if (born.isValid()) {
    EXPECT_LE(born.secsTo(QDateTime::currentDateTimeUtc()), 60 * 60);
  }
  // A birth time cannot be set; the modification date still is.
  EXPECT_FALSE(setFileCreationDate(when, f));
  // An hour apart from the first date, so the check below can tell that the file was changed
  // although the call answers false.
  const QDateTime later = when.addSecs(3600);
  EXPECT_FALSE(setFileCreationDate(when, later, f));
  EXPECT_EQ(fileModificationDateAtPath(f), later);
  EXPECT_TRUE(setFileCreationDate(QDateTime(), when, f));
  EXPECT_EQ(fileModificationDateAtPath(f), when);
  EXPECT_FALSE(setFileCreationDate(QDateTime(), QDateTime(), f));
  EXPECT_FALSE(setFileModificationDate(when, dir.filePath("none")));
  EXPECT_FALSE(fileModificationDateAtPath(dir.filePath("none")).isValid());

  EXPECT_EQ(finderLabelAtPath(f), 0);
  if (!hasUserAttributes(f)) GTEST_SKIP() << "no user extended attributes here";
  EXPECT_TRUE(setFinderLabel(5, f));
  EXPECT_EQ(finderLabelAtPath(f), 5);
  EXPECT_FALSE(setFinderLabel(8, f));
  // A refused label must leave the stored one alone.
  EXPECT_EQ(finderLabelAtPath(f), 5);
  EXPECT_TRUE(setFinderLabel(0, f));
  EXPECT_EQ(finderLabelAtPath(f), 0);
  EXPECT_FALSE(setFinderLabel(2, dir.filePath("none")));
}

// The folder names cover a plain match, upper case letters and, further down, a trailing slash;
// the folder without an extension shows that folders are not documents by default.
TEST(FileItemAttributes, DocumentsVolumesAndPlaceholders) {
  QTemporaryDir dir;
  write(dir.filePath("plain.txt"));
  for (const char* name : {"a.textbundle", "B.VXBASE2", "c.scptd", "plain-folder"})
    ASSERT_TRUE(createPath(dir.filePath(name)));
  EXPECT_TRUE(isDocumentAtPath(dir.filePath("plain.txt")));
  EXPECT_TRUE(isDocumentAtPath(dir.filePath("a.textbundle")));
  EXPECT_TRUE(isDocumentAtPath(dir.filePath("B.VXBASE2")));
  EXPECT_TRUE(isDocumentAtPath(dir.filePath("c.scptd/")));
  EXPECT_FALSE(isDocumentAtPath(dir.filePath("plain-folder")));
  EXPECT_FALSE(isDocumentAtPath(dir.filePath("none")));

  EXPECT_TRUE(isVolumeMountedAtPath(dir.filePath("plain.txt")));
  // The name itself depends on the machine, a label, "/" or a mount folder, so the test asks just
  // that there is one.
  EXPECT_FALSE(volumeNameAtPath(dir.path()).isEmpty());
  EXPECT_EQ(localizedVolumeNameAtPath(dir.path()), volumeNameAtPath(dir.path()));
  EXPECT_TRUE(volumeNameAtPath(QString()).isNull());

  // Placeholders count only inside a cloud-synchronised folder, which Linux
  // does not have.
  write(dir.filePath(".plain.txt.icloud"));
  // The placeholder file does exist, so false can come only from the folder test.
  EXPECT_FALSE(existsiCloudPlaceholderAtPath(dir.filePath("plain.txt")));
}

}  // namespace
}  // namespace orvix::services
