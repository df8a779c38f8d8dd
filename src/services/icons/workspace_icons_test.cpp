/*
 * Checks type, custom and application icons against files and folders that each test writes into
 * its own temporary folder. The tests call app() before asking for an icon, as icons need a
 * QGuiApplication, and the non-null expectations need an installed icon theme. The caches live as
 * long as the process, so the count checks compare with a number read just before, and the
 * temporary paths keep one test's custom icons apart from another's.
 */
#include "services/icons/workspace_icons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include "services/workspace_file_types.h"

namespace orvix::services {
namespace {

// Builds the application on the first call and returns the same one afterwards. QGuiApplication
// keeps references to argc and argv, so they are static, and the platform variable must be set
// before the constructor reads it.
QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "workspace_icons_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication* a = new QGuiApplication(argc, argv);
  return *a;
}

TEST(WorkspaceIcons, TypesFilesAndCaches) {
  app();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkpath("Notes.textbundle");
  QDir(dir.path()).mkpath("plain");
  const QString pdf = dir.filePath("report.pdf");
  QFile f(pdf);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("%PDF-1.4\n");
  f.close();

  const QImage pdfIcon = cachedIconForFile(pdf, true, QSize(32, 32));
  ASSERT_FALSE(pdfIcon.isNull());
  EXPECT_EQ(pdfIcon.size(), QSize(32, 32));
  EXPECT_FALSE(cachedFolderIcon().isNull());
  EXPECT_EQ(cachedFolderIcon().size(), QSize(16, 16));
  // A folder's extension wins over its being a folder; only the one without an extension gets the
  // folder type.
  EXPECT_EQ(fileTypeForPath(dir.filePath("Notes.textbundle")), "textbundle");
  EXPECT_EQ(fileTypeForPath(dir.filePath("plain")), "'fldr'");
  EXPECT_FALSE(cachedIconForFile(dir.filePath("plain"), true, QSize(16, 16)).isNull());

  // "JPEG" and "jpe" share one entry; another size is another entry.
  const int before = cachedTypeIconCount();
  // Both spellings normalize to "jpg" and so meet at the key "jpg-{16, 16}", one new entry. The 32
  // by 32 request below makes "jpg-{32, 32}", the second. The counts hold only while nothing
  // earlier in the process has cached these two keys.
  const QImage a = cachedIconForFileType("JPEG", true, QSize(16, 16));
  const QImage b = cachedIconForFileType("jpe", true, QSize(16, 16));
  ASSERT_FALSE(a.isNull());
  EXPECT_EQ(a, b);
  EXPECT_EQ(cachedTypeIconCount(), before + 1);
  cachedIconForFileType("jpg", true, QSize(32, 32));
  EXPECT_EQ(cachedTypeIconCount(), before + 2);

  EXPECT_FALSE(cachedIconForURLScheme(QUrl("HTTPS://example.org/"), true, QSize(16, 16)).isNull());
  EXPECT_TRUE(cachedIconForFileType(QString(), true, QSize(16, 16)).isNull());
  EXPECT_TRUE(iconForFile(QString(), true, QSize(16, 16)).isNull());
  // A plain folder has no custom icon.
  EXPECT_TRUE(cachedCustomIconForFile(dir.filePath("plain"), true, QSize(16, 16)).isNull());
  invalidateCachedCustomIconForFile(dir.filePath("plain"), QSize(16, 16));

  QFile entry(dir.filePath("app.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  // An Icon value without a leading slash is looked up as a theme name, not opened as a file.
  entry.write("[Desktop Entry]\nType=Application\nName=App\nIcon=text-x-generic\nExec=true\n");
  entry.close();
  EXPECT_EQ(cachedIconForApp(dir.filePath("app.desktop")).size(), QSize(16, 16));
  EXPECT_TRUE(cachedIconForApp(QString()).isNull());
}

// Returns void because ASSERT_TRUE needs it; a failed open ends only this helper, and the calling
// test goes on. The bytes are on disk at return, since QFile closes in its destructor.
void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A file without an extension has an empty type: no type icon, and nothing
// cached that the next such file would show.
TEST(WorkspaceIcons, FilesWithoutAnExtensionHaveNoTypeIcon) {
  app();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  write(dir.filePath("README"), "Read me first.\n");
  write(dir.filePath("Makefile"), "all:\n\ttrue\n");
  write(dir.filePath("build"), "#!/bin/sh\nexit 0\n");
  // The execute permission must not give the file a type either.
  QFile::setPermissions(dir.filePath("build"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const int before = cachedTypeIconCount();
  for (const char* name : {"README", "Makefile", "build"}) {
    EXPECT_EQ(fileTypeForPath(dir.filePath(name)), QString()) << name;
    EXPECT_TRUE(cachedIconForFile(dir.filePath(name), true, QSize(16, 16)).isNull()) << name;
  }
  EXPECT_EQ(cachedTypeIconCount(), before);
  // The empty type is refused before the path is looked at.
  EXPECT_TRUE(cachedIconForFileType(QString(), dir.filePath("README"), true, QSize(16, 16)).isNull());
  // The icon of the file itself is still there.
  EXPECT_FALSE(iconForFile(dir.filePath("README"), true, QSize(16, 16)).isNull());
}

// Counts exact matches only, so a blended or translucent pixel does not count; 32 * 32 means the
// whole image is red.
int redPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == QColor(Qt::red);
  return n;
}

// Folders with icons of their own: a picture named by ".directory", a
// theme icon named there, an "Icon\r" file (no picture on Linux: the folder
// icon), and the cache that remembers the answer until it is invalidated.
TEST(WorkspaceIcons, CustomIconsOfFolders) {
  app();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"Red", "Music", "Marked", "plain", "Broken"}) QDir(dir.path()).mkpath(name);
  // One flat colour stays pure red when the 48 by 48 picture is scaled to 32 by 32.
  QImage red(48, 48, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(dir.filePath("red.png")));
  write(dir.filePath("Red/.directory"), "[Desktop Entry]\nIcon=" + dir.filePath("red.png").toUtf8() + "\n");
  write(dir.filePath("Music/.directory"), "[Desktop Entry]\nIcon=folder-music\n");
  write(dir.filePath("Marked/Icon\r"), QByteArray());
  // The entry names a picture that does not exist, so the lookup falls through to the folder icon.
  // The result is still not null, unlike that of "plain", which has no entry at all.
  write(dir.filePath("Broken/.directory"), "[Desktop Entry]\nIcon=" + dir.filePath("missing.png").toUtf8() + "\n");
  const QSize size(32, 32);
  const QImage folder = iconForFile(dir.filePath("plain"), true, size);
  ASSERT_FALSE(folder.isNull());

  const QImage custom = customIconForFile(dir.filePath("Red"), true, size);
  ASSERT_EQ(custom.size(), size);
  EXPECT_EQ(redPixels(custom), 32 * 32);
  EXPECT_EQ(iconForFile(dir.filePath("Red"), true, size), custom);
  const QImage music = customIconForFile(dir.filePath("Music"), true, size);
  ASSERT_FALSE(music.isNull());
  EXPECT_NE(music, folder);
  EXPECT_EQ(customIconForFile(dir.filePath("Marked"), true, size), folder);
  EXPECT_EQ(customIconForFile(dir.filePath("Broken"), true, size), folder);
  EXPECT_TRUE(customIconForFile(dir.filePath("plain"), true, size).isNull());
  EXPECT_TRUE(customIconForFile(dir.filePath("red.png"), true, size).isNull());
  EXPECT_TRUE(customIconForFile(QString(), true, size).isNull());
  // The type's icon never takes a folder's own.
  EXPECT_EQ(cachedIconForFile(dir.filePath("Red"), true, QSize(24, 24)),
            cachedIconForFile(dir.filePath("plain"), true, QSize(24, 24)));
  // Both folders share the key "'fldr'-{24, 24}", so the equality above would hold even with the
  // red picture cached; this count rules that out.
  EXPECT_EQ(redPixels(cachedIconForFile(dir.filePath("Red"), true, QSize(24, 24))), 0);

  // The cache keeps its answer, "none" too, until the entry goes.
  EXPECT_TRUE(cachedCustomIconForFile(dir.filePath("plain"), true, size).isNull());
  EXPECT_EQ(redPixels(cachedCustomIconForFile(dir.filePath("Red"), true, size)), 32 * 32);
  // The null answer is already cached, so the new entry goes unseen until the call below removes
  // it. That call must pass the same path and size, as both form the key.
  write(dir.filePath("plain/.directory"), "[Desktop Entry]\nIcon=" + dir.filePath("red.png").toUtf8() + "\n");
  EXPECT_TRUE(cachedCustomIconForFile(dir.filePath("plain"), true, size).isNull());
  invalidateCachedCustomIconForFile(dir.filePath("plain"), size);
  EXPECT_EQ(redPixels(cachedCustomIconForFile(dir.filePath("plain"), true, size)), 32 * 32);
}

}  // namespace
}  // namespace orvix::services
