#include "services/icons/workspace_icons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "services/workspace_file_types.h"

namespace orvix::services {
namespace {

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
  EXPECT_EQ(fileTypeForPath(dir.filePath("Notes.textbundle")), "textbundle");
  EXPECT_EQ(fileTypeForPath(dir.filePath("plain")), "'fldr'");
  EXPECT_FALSE(cachedIconForFile(dir.filePath("plain"), true, QSize(16, 16)).isNull());

  // "JPEG" and "jpe" share one entry; another size is another entry.
  const int before = cachedTypeIconCount();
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
  // No custom icons on Linux, and the answer is remembered.
  EXPECT_TRUE(cachedCustomIconForFile(dir.filePath("plain"), true, QSize(16, 16)).isNull());
  invalidateCachedCustomIconForFile(dir.filePath("plain"), QSize(16, 16));

  QFile entry(dir.filePath("app.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  entry.write("[Desktop Entry]\nType=Application\nName=App\nIcon=text-x-generic\nExec=true\n");
  entry.close();
  EXPECT_EQ(cachedIconForApp(dir.filePath("app.desktop")).size(), QSize(16, 16));
  EXPECT_TRUE(cachedIconForApp(QString()).isNull());
}

}  // namespace
}  // namespace orvix::services
