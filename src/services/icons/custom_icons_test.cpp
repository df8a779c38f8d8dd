// Custom icons that the desktop's file manager keeps (GVfs metadata), set
// with `gio set` as the file manager sets them, on a private session bus
// whose metadata daemon keeps its database in the test's own data folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include "services/desktop_custom_icons.h"
#include "services/file_manager_extensions.h"
#include "services/icons/workspace_icons.h"

namespace orvix::services {
namespace {

void run(const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.start(program, arguments);
  ASSERT_TRUE(tool.waitForFinished(60000)) << program.toStdString();
  ASSERT_EQ(tool.exitCode(), 0) << program.toStdString() << ": " << tool.readAllStandardError().toStdString();
}

TEST(DesktopCustomIcons, IconsSetWithGioShowForFilesAndFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // This process and the metadata daemon the bus starts read the same
  // database; GIO reads the variable once, so before any query.
  const QString data = dir.filePath(u"data"_qs);
  ASSERT_TRUE(QDir().mkpath(data));
  qputenv("XDG_DATA_HOME", QFile::encodeName(data));
  run(u"dbus-update-activation-environment"_qs, {u"XDG_DATA_HOME="_qs + data});

  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(Qt::red);
  const QString picture = dir.filePath(u"red.png"_qs);
  ASSERT_TRUE(red.save(picture));
  const QString notes = dir.filePath(u"notes.txt"_qs);
  const QString remote = dir.filePath(u"remote.txt"_qs);
  for (const QString& path : {notes, remote}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("notes\n");
  }
  const QString album = dir.filePath(u"Album.d"_qs);  // an extension: no special folder
  ASSERT_TRUE(QDir().mkpath(album));
  const QSize size(16, 16);

  EXPECT_FALSE(existsCustomIconForPath(notes));
  EXPECT_FALSE(existsCustomIconForPath(album));
  EXPECT_TRUE(customIconForFile(notes, true, size).isNull());

  run(u"gio"_qs, {u"set"_qs, notes, u"metadata::custom-icon"_qs, QUrl::fromLocalFile(picture).toString()});
  run(u"gio"_qs, {u"set"_qs, album, u"metadata::custom-icon-name"_qs, u"folder-music"_qs});
  run(u"gio"_qs, {u"set"_qs, remote, u"metadata::custom-icon"_qs, u"https://example.org/icon.png"_qs});

  // The file shows its picture; its type's icon (shared by every text file)
  // does not change.
  EXPECT_TRUE(existsCustomIconForPath(notes));
  EXPECT_EQ(desktopCustomIconForPath(notes).file, picture);
  const QImage own = iconForFile(notes, true, size);
  ASSERT_FALSE(own.isNull());
  EXPECT_EQ(own.pixelColor(8, 8), QColor(Qt::red));
  EXPECT_EQ(cachedCustomIconForFile(notes, true, size).pixelColor(8, 8), QColor(Qt::red));
  EXPECT_NE(cachedIconForFile(notes, true, size).pixelColor(8, 8), QColor(Qt::red));

  // The folder shows the theme icon it names, not the folder icon.
  EXPECT_TRUE(existsCustomIconForPath(album, true));
  const QImage music = QIcon::fromTheme(u"folder-music"_qs).pixmap(size).toImage();
  ASSERT_FALSE(music.isNull());
  EXPECT_EQ(iconForFile(album, true, size).convertToFormat(QImage::Format_ARGB32),
            music.scaled(size).convertToFormat(QImage::Format_ARGB32));
  EXPECT_NE(iconForFile(album, true, size), cachedFolderIcon());

  // A picture that is not on this machine is never fetched: no icon.
  EXPECT_TRUE(desktopCustomIconForPath(remote).isEmpty());
  EXPECT_FALSE(existsCustomIconForPath(remote));
  EXPECT_TRUE(desktopCustomIconForPath(dir.filePath(u"missing.txt"_qs)).isEmpty());
}

}  // namespace
}  // namespace orvix::services

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
