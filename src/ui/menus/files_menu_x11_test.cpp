// The files menu on an X server, as the user opens it: a folder with an icon
// of its own (a ".directory" Icon= picture) shows that picture, so does a
// package listed as a file, and plain folders and files show their type's
// icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "testing/wait_until.h"
#include "ui/menus/files_menu.h"

namespace orvix::ui {
namespace {

bool waitUntil(const std::function<bool()>& condition, int milliseconds = 60000) {
  return orvix::testing::waitUntilProcessingEvents(condition, std::chrono::milliseconds(milliseconds));
}

void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Pixels of exactly this colour inside the rectangle of the picture.
int pixelsOf(const QImage& picture, const QRect& rect, QColor color) {
  int n = 0;
  const QRect inside = rect.intersected(picture.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) n += picture.pixelColor(x, y) == color;
  return n;
}

QAction* itemTitled(const QMenu& menu, const QString& title) {
  for (QAction* a : menu.actions())
    if (a->text() == title) return a;
  return nullptr;
}

TEST(FilesMenuOnScreen, FoldersAndPackagesShowTheirOwnIcons) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.filePath("menu");
  for (const char* folder : {"menu/Red", "menu/Plain", "menu/Notes.textbundle"}) QDir(dir.path()).mkpath(folder);
  QImage red(64, 64, QImage::Format_ARGB32), blue(64, 64, QImage::Format_ARGB32);
  red.fill(Qt::red);
  blue.fill(Qt::blue);
  ASSERT_TRUE(red.save(dir.filePath("red.png")));
  ASSERT_TRUE(blue.save(dir.filePath("blue.png")));
  write(root + "/Red/.directory", "[Desktop Entry]\nIcon=" + dir.filePath("red.png").toUtf8() + "\n");
  write(root + "/Notes.textbundle/.directory", "[Desktop Entry]\nIcon=" + dir.filePath("blue.png").toUtf8() + "\n");
  write(root + "/a.txt", "text\n");

  FilesMenu menu(root, {.action = "run", .folderIcons = true});
  menu.popup(QPoint(100, 100));
  ASSERT_TRUE(waitUntil([&] { return menu.isVisible() && menu.actions().size() == 4; }));
  QAction* redItem = itemTitled(menu, QStringLiteral("Red"));
  QAction* plainItem = itemTitled(menu, QStringLiteral("Plain"));
  QAction* notesItem = itemTitled(menu, QStringLiteral("Notes"));
  QAction* textItem = itemTitled(menu, QStringLiteral("a"));
  ASSERT_TRUE(redItem && plainItem && notesItem && textItem);
  ASSERT_TRUE(waitUntil([&] { return !menu.actionGeometry(textItem).isEmpty(); }));
  const QImage picture = menu.grab().toImage();
  // The 16 × 16 icon of each row, drawn from the picture.
  EXPECT_GE(pixelsOf(picture, menu.actionGeometry(redItem), Qt::red), 100);
  EXPECT_GE(pixelsOf(picture, menu.actionGeometry(notesItem), Qt::blue), 100);
  for (QAction* plain : {plainItem, textItem}) {
    SCOPED_TRACE(plain->text().toStdString());
    EXPECT_EQ(pixelsOf(picture, menu.actionGeometry(plain), Qt::red), 0);
    EXPECT_EQ(pixelsOf(picture, menu.actionGeometry(plain), Qt::blue), 0);
    EXPECT_FALSE(plain->icon().isNull());
  }
  menu.hide();
}

}  // namespace
}  // namespace orvix::ui
