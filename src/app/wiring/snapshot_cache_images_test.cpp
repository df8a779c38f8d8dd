// The result list's snapshots over the snapshot image cache, with a
// scripted snapshot source on the offscreen platform.
#include <QBuffer>
#include <QElapsedTimer>
#include <QApplication>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>

#include "app/wiring/snapshot_cache_images.h"

namespace orvix::app {
namespace {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_wiring_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;  // the assistants' tests make menus
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

QByteArray png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return data;
}

// What the download helper's store holds, with the pages asked for.
class Store : public web::SnapshotSource {
 public:
  QByteArray dataForSnapshot(const QString& url) override {
    QMutexLocker l(&lock);
    asked.append(url);
    return pages.value(url);
  }
  QImage imageForSnapshot(const QString& url) override { return QImage::fromData(dataForSnapshot(url)); }
  bool addSnapshotData(const QByteArray&, const QString&) override { return true; }
  bool addSnapshotToQueue(const QString&) override { return true; }
  QByteArray sendThumbnailRequest(const QString&) override { return {}; }

  QMutex lock;
  QHash<QString, QByteArray> pages;
  QStringList asked;
};

TEST(SnapshotCacheImages, WebPagesAreFetchedAndRedrawnOtherURLsNeverReachTheHelper) {
  auto store = std::make_shared<Store>();
  web::SnapshotImageCache::Options options;
  options.directSnapshotCreation = true;
  web::SnapshotImageCache cache(store, options);
  SnapshotCacheImages snapshots(cache);
  int repaints = 0;
  snapshots.setRepaint([&repaints] { ++repaints; });

  for (const char* url : {"file:///home/u/a.txt", "data:text/plain,x", ""}) {
    EXPECT_FALSE(snapshots.isSnapshotURL(QString::fromLatin1(url))) << url;
    EXPECT_TRUE(snapshots.cachedImageForStringURL(QString::fromLatin1(url)).isNull()) << url;
    snapshots.refreshCachedImageForStringURL(QString::fromLatin1(url));
  }
  cache.waitForFetches();
  EXPECT_TRUE(store->asked.isEmpty());

  // A page the helper has not made yet: a miss, fetched once.
  const QString page = QStringLiteral("https://example.org/a");
  ASSERT_TRUE(snapshots.isSnapshotURL(page));
  EXPECT_TRUE(snapshots.cachedImageForStringURL(page).isNull());
  cache.waitForFetches();
  EXPECT_EQ(store->asked, QStringList{page});

  // The helper announces it: fetched again, and the list is asked to redraw.
  store->pages.insert(page, png(400, 300));
  snapshots.refreshCachedImageForStringURL(page);
  cache.waitForFetches();
  QElapsedTimer t;
  t.start();
  while (repaints == 0 && t.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  EXPECT_GE(repaints, 1);
  EXPECT_FALSE(snapshots.cachedImageForStringURL(page).isNull());
}

}  // namespace
}  // namespace orvix::app
