/*
 * Checks the icon store against temporary folders: which addresses share a record, which are
 * refused, when the default icon steps in, and that a stored icon can be read by another process.
 * The change handler and default icon are process-wide, so the first test puts both back before it
 * ends.
 */
#include "services/workspace/web_icon_storage.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

namespace orvix::services {
namespace {

QImage filled(QRgb color, int size = 32) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

TEST(WebIconStorage, OneRecordPerSite) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int changes = 0;
  WebIconStorage::setChangeHandler([&](WebIconStorage&) { ++changes; });
  {
    WebIconStorage store(dir.path());
    EXPECT_TRUE(store.addIcon(filled(0xFFFF0000), QUrl("https://example.org/a/page.html?x=1")));
    EXPECT_TRUE(store.addIcon(filled(0xFF00FF00), QUrl("https://EXAMPLE.org/other#f")));
    EXPECT_TRUE(store.addIcon(filled(0xFF0000FF), QUrl("https://example.org:8443/")));
    EXPECT_EQ(store.count(), 2u);  // one site, and the same host with a port of its own
    EXPECT_EQ(changes, 3);

    const QImage site = store.iconForURL(QUrl("https://example.org/elsewhere"), 16, 16);
    EXPECT_EQ(site.size(), QSize(16, 16));
    EXPECT_EQ(site.pixel(8, 8), 0xFF00FF00u);  // the later icon replaced the first
    EXPECT_EQ(store.iconForURL(QUrl("https://example.org:8443/x"), 16, 16).pixel(8, 8), 0xFF0000FFu);

    // A null image, a mail address and a file URL are each refused before anything is stored, so
    // the change count stays at 3.
    EXPECT_FALSE(store.addIcon(QImage(), QUrl("https://example.org/")));
    EXPECT_FALSE(store.addIcon(filled(0xFF000000), QUrl("mailto:a@example.org")));
    EXPECT_FALSE(store.addIcon(filled(0xFF000000), QUrl::fromLocalFile("/tmp")));
    EXPECT_EQ(changes, 3);

    // No stored icon: the default icon at the requested size, or none.
    EXPECT_TRUE(store.iconForURL(QUrl("https://unknown.example.net/"), 16, 16).isNull());
    WebIconStorage::setDefaultIcon(filled(0xFF123456, 64));
    const QImage fallback = store.iconForURL(QUrl("https://unknown.example.net/"), 16, 16);
    // A 64-pixel default asked for at 16 shows that the fallback is scaled too; its single colour
    // survives smoothing, so the pixel can be compared exactly.
    EXPECT_EQ(fallback.size(), QSize(16, 16));
    EXPECT_EQ(fallback.pixel(0, 0), 0xFF123456u);
    // Neither a file nor a web address: no icon, not even the default.
    for (const char* other : {"mailto:a@example.org", "about:blank", "news:comp.lang.c", "x-orvix:thing"})
      EXPECT_TRUE(store.iconForURL(QUrl(QLatin1String(other)), 16, 16).isNull()) << other;
    WebIconStorage::setDefaultIcon(QImage());
    store.close();
  }
  // The handler refers to the local counter and must be gone before that goes out of scope.
  WebIconStorage::setChangeHandler(nullptr);

  // Kept across processes.
  QProcess probe;
  // A fresh process has no memory cache, so its answer comes from the folder: the size, then the
  // first pixel in hex, here the green of the second icon.
  probe.start(ORVIX_WORKSPACE_PROBE, {"favicon", dir.path(), "https://example.org/again"});
  ASSERT_TRUE(probe.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), "16x16 ff00ff00");
}

TEST(WebIconStorage, AFileURLGetsTheFilesIcon) {
  // QGuiApplication keeps references to argc and argv, and the instance made here outlives the
  // test, so they are static.
  static int argc = 1;
  static char name[] = "workspace_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  WebIconStorage store(dir.path());
  const QImage icon = store.iconForURL(QUrl::fromLocalFile(dir.path()), 16, 16);
  EXPECT_EQ(icon.size(), QSize(16, 16));
  store.close();
}

}  // namespace
}  // namespace orvix::services
