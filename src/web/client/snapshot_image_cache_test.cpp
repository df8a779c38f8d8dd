// The snapshot cache against a scripted source, and cell drawing on
// offscreen images.
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QPdfWriter>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

#include "testing/wait_until.h"
#include "web/client/snapshot_image_cache.h"

namespace orvix::web {
namespace {

// Owns the GUI application for the whole run: gtest calls SetUp before the first test and TearDown
// after the last, so painting, timers and queued calls have an application object throughout.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt reads the platform name while the application object is being constructed, so this has to
    // come first; the offscreen plugin needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt allows one application object per process. If another one already exists, app_ stays null
    // and the reset in TearDown does nothing.
    if (QCoreApplication::instance()) return;
    // QGuiApplication keeps references to argc and argv, which must stay valid as long as it
    // lives, hence the static storage.
    static int argc = 1;
    static char name[] = "web_client_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> app_;
};
// Registering from a static initializer puts the environment in place before the tests run. gtest
// takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Encodes a picture of one solid colour in memory. PNG is lossless and a uniform colour survives
// scaling, so the tests can compare drawn pixels exactly.
QByteArray png(int w, int h, QColor color = Qt::red) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return data;
}

// Lets about `ms` milliseconds pass while the main thread keeps handling events; a plain sleep
// would hold back timers and calls queued to this thread.
void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

// What the helper store and the network would answer, with counts.
class FakeSource : public SnapshotSource {
 public:
  QByteArray dataForSnapshot(const QString& url) override {
    dataCalls.fetch_add(1);
    // The sleep comes before the lock is taken, so several pool threads can be inside it at once;
    // sleeping under the lock would make them take turns.
    if (delayMs) QThread::msleep(delayMs);
    QMutexLocker l(&lock);
    return store.value(url);
  }
  // Counted apart from dataCalls, so a test can tell a request for the full picture from a
  // background fetch. A URL that is not in the store decodes from empty data and gives a null
  // image.
  QImage imageForSnapshot(const QString& url) override {
    imageCalls.fetch_add(1);
    QMutexLocker l(&lock);
    return QImage::fromData(store.value(url));
  }
  // Records the URL only: the data does not go into `store`, so a later dataForSnapshot for the
  // same page still finds nothing.
  bool addSnapshotData(const QByteArray& data, const QString& url) override {
    if (data.isEmpty()) return false;
    QMutexLocker l(&lock);
    added.append(url);
    return true;
  }
  bool addSnapshotToQueue(const QString& url) override {
    QMutexLocker l(&lock);
    queued.append(url);
    return true;
  }
  // Gives the same answer for whatever address is asked; left unset it is empty, which the
  // interface defines as a failed request.
  QByteArray sendThumbnailRequest(const QString& url) override {
    QMutexLocker l(&lock);
    thumbnailRequests.append(url);
    return thumbnailAnswer;
  }

  // Each override takes this before touching the containers, because the cache calls them from
  // several pool threads.
  QMutex lock;
  QHash<QString, QByteArray> store;
  QStringList added, queued, thumbnailRequests;
  QByteArray thumbnailAnswer;
  std::atomic<int> dataCalls{0}, imageCalls{0};
  int delayMs = 0;
};

// The view is its own lifetime object, so a QPointer to it clears when the test's View goes out of
// scope. The counters are plain fields because the cache calls views on the main thread only.
class View : public QObject, public SnapshotView {
 public:
  explicit View(bool fades) : fades_(fades) {}
  QObject* snapshotViewObject() override { return this; }
  bool fadesSnapshots() const override { return fades_; }
  void displaySnapshots() override { ++displays; }
  void didDownloadSnapshotForStringURL(const QString& url) override { downloaded.append(url); }
  int displays = 0;
  QStringList downloaded;

 private:
  bool fades_;
};

// Settings are public fields so that a test can change them between two draws. The shadow setting
// is not overridden and therefore follows `size`: on above a width of 32.
class Cell : public SnapshotCell {
 public:
  bool drawSnapshot() const override { return true; }
  int snapshotAlignment() const override { return alignment; }
  QSizeF snapshotSize() const override { return size; }
  bool snapshotUpScaling() const override { return upScaling; }
  int alignment = 0;
  QSizeF size{32, 24};
  bool upScaling = false;
};

TEST(SnapshotGeometry, BitmapAndDrawnSizes) {
  // 1024 x 768 scales by 64/1024 to 64 x 48, and 300 x 1200 by 64/1200 to 16 x 64. For 2000 x 10
  // the height would be 0.32 and is raised to 1. 10.7 x 3.2 needs no scaling and loses its
  // fractions, giving 10 x 3 and not 11 x 3.
  struct Case {
    QSizeF pixels;
    QSize bitmap;
  } bitmaps[] = {{{1024, 768}, {64, 48}}, {{300, 1200}, {16, 64}}, {{40, 30}, {40, 30}},
                 {{64, 64}, {64, 64}},    {{2000, 10}, {64, 1}},   {{10.7, 3.2}, {10, 3}}};
  for (const Case& c : bitmaps) EXPECT_EQ(snapshotBitmapSize(c.pixels), c.bitmap) << c.pixels.width();
  // The minimum side of 1 does not apply to an empty size; that must stay recognisable as no
  // picture.
  EXPECT_FALSE(snapshotBitmapSize(QSizeF()).isValid());

  // In a 32 x 24 box, 20 x 10 scales up by the smaller of 32/20 = 1.6 and 24/10 = 2.4, giving 32 x
  // 16. 16 x 64 shrinks by 24/64 to 6 x 24. An empty size yields the box, which is what a
  // placeholder fills.
  struct Drawn {
    QSizeF pixels;
    bool upScaling;
    QSizeF size;
  } drawn[] = {{{64, 48}, false, {32, 24}}, {{20, 10}, false, {20, 10}}, {{20, 10}, true, {32, 16}},
               {{16, 64}, false, {6, 24}},  {{}, false, {32, 24}},       {{32, 24}, true, {32, 24}}};
  for (const Drawn& d : drawn)
    EXPECT_EQ(snapshotDrawnSize(d.pixels, QSizeF(32, 24), d.upScaling), d.size) << d.pixels.width() << d.upScaling;
}

TEST(SnapshotGeometry, PositionAndTextFrame) {
  const QRectF frame(10, 100, 200, 40);
  // Vertically 100 + (40 - 24) / 2 = 108. The smaller picture is centred in the box, not in the
  // frame: 10 + (32 - 20) / 2 = 16. At the right edge, 10 + 200 - 32 - 4 = 174.
  EXPECT_EQ(snapshotPictureRect(frame, {32, 24}, {32, 24}, 0), QRectF(10, 108, 32, 24));
  EXPECT_EQ(snapshotPictureRect(frame, {32, 24}, {20, 10}, 0), QRectF(16, 115, 20, 10));
  EXPECT_EQ(snapshotPictureRect(frame, {32, 24}, {32, 24}, 1), QRectF(174, 108, 32, 24));

  Cell cell;
  EXPECT_EQ(cell.snapshotWidthOffset(), 36);
  EXPECT_EQ(cell.snapshotHeightOffset(), 28);
  EXPECT_FALSE(cell.snapshotShadow());
  // The offset is 32 + 4 = 36, so the text starts at 10 + 36 = 46 and keeps 200 - 36 = 164. With
  // the picture at the right only the width shrinks.
  EXPECT_EQ(cell.convertSnapshotCellFrame(frame), QRectF(46, 100, 164, 40));
  cell.alignment = 1;
  EXPECT_EQ(cell.convertSnapshotCellFrame(frame), QRectF(10, 100, 164, 40));
  SnapshotCell plain;  // draws no snapshot: the frame stays
  EXPECT_EQ(plain.convertSnapshotCellFrame(frame), frame);
  cell.size = QSizeF(48, 36);
  EXPECT_TRUE(cell.snapshotShadow());
}

TEST(SnapshotGeometry, ThumbnailServiceAddress) {
  EXPECT_TRUE(thumbnailServiceAddress({}, QStringLiteral("https://a.org/")).isEmpty());
  // The base ends in a slash, yet the address expected below has just one before the file name, so
  // joining must not double it. The key has the required 13 characters.
  const ThumbnailServiceSettings service{QStringLiteral("https://thumbs.test/"), QStringLiteral("0123456789abc")};
  const QString address = thumbnailServiceAddress(service, QStringLiteral("https://a.org/p?q=1&r=2"));
  EXPECT_TRUE(address.startsWith(QStringLiteral("https://thumbs.test/thumbnail.php?v=2&w=320&url=")));
  EXPECT_FALSE(address.contains(QStringLiteral("&r=2")));  // the page address is escaped
  const qsizetype h = address.lastIndexOf(QStringLiteral("&h="));
  ASSERT_GT(h, 0);
  // Skipping the three characters of "&h=" leaves the hash, which is 40 hex digits for SHA-1 and
  // must end the address.
  EXPECT_EQ(address.mid(h + 3).size(), 40);
  // A key of another length is no configuration.
  EXPECT_TRUE(thumbnailServiceAddress({service.baseAddress, QStringLiteral("short")}, QStringLiteral("https://a.org/"))
                  .isEmpty());
}

// Gives each test its own cache instead of the process-wide one, so counts and entries start at
// zero, and keeps the source reachable for scripting and inspection.
struct Fixture {
  explicit Fixture(SnapshotImageCache::Options options = {}) : source(std::make_shared<FakeSource>()) {
    cache = std::make_unique<SnapshotImageCache>(source, options);
  }
  std::shared_ptr<FakeSource> source;
  std::unique_ptr<SnapshotImageCache> cache;
};

// Opaque white, so a pixel the cell did not touch compares equal to white. The size matches the
// cell frame used in the drawing tests.
QImage canvas() {
  QImage image(200, 40, QImage::Format_ARGB32);
  image.fill(Qt::white);
  return image;
}

TEST(SnapshotCellDrawing, FramedPictureShadowAndAlignment) {
  Fixture f;
  const QString url = QStringLiteral("https://a.org/page");
  ASSERT_TRUE(f.cache->insertImageData(url, png(1024, 768)));
  EXPECT_EQ(f.cache->cachedImageForStringURL(url).size(), QSize(64, 48));

  Cell cell;
  QImage image = canvas();
  {
    // The inner scope ends the painter before the pixels are read and before `image` is assigned a
    // new canvas.
    QPainter p(&image);
    EXPECT_EQ(cell.drawSnapshotWithFrame(p, QRectF(0, 0, 200, 40), nullptr, url, false, *f.cache),
              QRectF(36, 0, 164, 40));
  }
  // 32 x 24 at (0, 8): a light-grey one-point frame around red.
  EXPECT_EQ(QColor(image.pixel(16, 8)).red(), QColor(image.pixel(16, 8)).blue());
  // Equal red and blue rule out the red picture, and a value below 230 rules out the white canvas,
  // which leaves grey.
  EXPECT_LT(QColor(image.pixel(16, 8)).red(), 230);
  EXPECT_EQ(image.pixel(16, 20), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(16, 7), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(33, 20), qRgb(255, 255, 255));

  cell.alignment = 1;
  image = canvas();
  {
    QPainter p(&image);
    EXPECT_EQ(cell.drawSnapshotWithFrame(p, QRectF(0, 0, 200, 40), nullptr, url, false, *f.cache),
              QRectF(0, 0, 164, 40));
  }
  // The picture spans x from 200 - 32 - 4 = 164 to 196, so 180 lies inside it and 10 in the text
  // area.
  EXPECT_EQ(image.pixel(180, 20), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(10, 20), qRgb(255, 255, 255));

  // Wider than 32: a shadow below the picture instead of the frame.
  cell.alignment = 0;
  // A 48 x 36 picture centred in 40 points runs from y = 2 to 38, so row 2 is its first row and
  // row 38 the first one below it.
  cell.size = QSizeF(48, 36);
  image = canvas();
  {
    QPainter p(&image);
    cell.drawSnapshotWithFrame(p, QRectF(0, 0, 200, 40), nullptr, url, false, *f.cache);
  }
  EXPECT_EQ(image.pixel(24, 2), qRgb(255, 0, 0));  // top edge: picture, no frame
  EXPECT_LT(QColor(image.pixel(24, 38)).red(), 250);  // shadow under it
}

TEST(SnapshotCellDrawing, UpScalingPlaceholderAndPrinting) {
  Fixture f;
  const QString small = QStringLiteral("https://a.org/small");
  ASSERT_TRUE(f.cache->insertImageData(small, png(20, 10)));
  Cell cell;
  cell.upScaling = true;
  QImage image = canvas();
  {
    QPainter p(&image);
    cell.drawSnapshotWithFrame(p, QRectF(0, 0, 200, 40), nullptr, small, false, *f.cache);
  }
  // 32 x 16 at (0, 12).
  EXPECT_EQ(image.pixel(16, 13), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(16, 26), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(16, 29), qRgb(255, 255, 255));

  // A missing picture: the rounded placeholder, and one fetch started.
  const QString missing = QStringLiteral("https://a.org/missing");
  image = canvas();
  {
    QPainter p(&image);
    cell.drawSnapshotWithFrame(p, QRectF(0, 0, 200, 40), nullptr, missing, false, *f.cache);
  }
  // The fetch runs on a pool thread, so the count is only meaningful once the pool is idle.
  f.cache->waitForFetches();
  EXPECT_EQ(f.source->dataCalls.load(), 1);
  bool marked = false;
  // Scans one row across the box for anything that is not white, so the test does not depend on
  // the placeholder's exact shape or colour.
  for (int x = 0; x < 32; ++x) marked = marked || image.pixel(x, 20) != qRgb(255, 255, 255);
  EXPECT_TRUE(marked);
  // No URL: nothing at all.
  image = canvas();
  {
    QPainter p(&image);
    cell.drawSnapshotWithFrame(p, QRectF(0, 0, 200, 40), nullptr, QString(), false, *f.cache);
  }
  EXPECT_EQ(image, canvas());

  // Printing asks the store for the full picture, never the cache.
  QByteArray pdf;
  QBuffer buffer(&pdf);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  {
    QPainter p(&writer);
    // `small` is cached but not in the source's store, and the earlier draws asked for no full
    // image, so a count of exactly one shows that this draw went to the store.
    cell.drawSnapshotWithFrame(p, QRectF(0, 0, 200, 40), nullptr, small, false, *f.cache);
  }
  EXPECT_EQ(f.source->imageCalls.load(), 1);
}

TEST(SnapshotImageCache, MissFetchesOnceAndRefreshFetchesAgain) {
  Fixture f;
  const QString url = QStringLiteral("https://a.org/x");
  View view(false);
  EXPECT_FALSE(f.cache->refreshCachedImageForStringURL(url, &view));  // never asked
  EXPECT_TRUE(f.cache->cachedImageForStringURL(url, &view).isNull());
  // The second request must not start another fetch, whether the first is still running or has
  // already come back empty.
  EXPECT_TRUE(f.cache->cachedImageForStringURL(url, &view).isNull());
  f.cache->waitForFetches();
  EXPECT_EQ(f.source->dataCalls.load(), 1);
  // Nothing came: the page is queued in the helper.
  EXPECT_EQ(f.source->queued, QStringList{url});
  EXPECT_FALSE(f.cache->existsCachedImageForStringURL(url));

  // The helper announces the page: fetched again, cached, redrawn once.
  f.source->store.insert(url, png(300, 1200));
  EXPECT_TRUE(f.cache->refreshCachedImageForStringURL(url, &view));
  f.cache->waitForFetches();
  // The redraw reaches the view through the main thread's event loop, so waiting for the pool
  // alone would not show it.
  EXPECT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return view.displays > 0; }));
  EXPECT_EQ(f.source->dataCalls.load(), 2);
  EXPECT_EQ(f.cache->cachedImageForStringURL(url).size(), QSize(16, 64));
  EXPECT_EQ(view.displays, 1);
  EXPECT_TRUE(f.cache->cachedImageForStringURL(QString()).isNull());
}

TEST(SnapshotImageCache, ThumbnailServiceAnswers) {
  SnapshotImageCache::Options options;
  options.thumbnailService = {QStringLiteral("https://thumbs.test"), QStringLiteral("0123456789abc")};
  options.placeholderThumbnails = {png(5, 5, Qt::gray)};
  const QString url = QStringLiteral("https://a.org/page");
  View view(false);

  {  // A placeholder answer is neither stored nor cached; the helper makes the snapshot.
    Fixture f(options);
    f.source->thumbnailAnswer = png(5, 5, Qt::gray);
    f.cache->cachedImageForStringURL(url, &view);
    f.cache->waitForFetches();
    // The source's store is empty here, so the fetch moves on from the helper to the service, with
    // the address built from the page URL.
    EXPECT_EQ(f.source->thumbnailRequests, QStringList{thumbnailServiceAddress(options.thumbnailService, url)});
    EXPECT_TRUE(f.source->added.isEmpty());
    EXPECT_EQ(f.source->queued, QStringList{url});
    EXPECT_EQ(f.cache->cachedCount(), 0);
  }
  {  // Undecodable data: the same.
    Fixture f(options);
    f.source->thumbnailAnswer = "<html>not a picture</html>";
    f.cache->cachedImageForStringURL(url, &view);
    f.cache->waitForFetches();
    EXPECT_TRUE(f.source->added.isEmpty());
    EXPECT_EQ(f.cache->cachedCount(), 0);
  }
  {  // A real answer is stored and cached, and the view hears of it.
    Fixture f(options);
    f.source->thumbnailAnswer = png(320, 240);
    f.cache->cachedImageForStringURL(url, &view);
    f.cache->waitForFetches();
    // The source records `added` on the pool thread, but the view is told on the main thread,
    // which needs events to be processed.
    EXPECT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return !view.downloaded.isEmpty(); }));
    EXPECT_EQ(f.source->added, QStringList{url});
    EXPECT_EQ(view.downloaded, QStringList{url});
    EXPECT_EQ(f.cache->cachedImageForStringURL(url).size(), QSize(64, 48));
  }
  {  // Direct creation, a numeric host, or no service: the service is never asked.
    // Each pair changes one condition: the first sets the direct option for an ordinary page, the
    // second leaves it off and uses a numeric host. Both must end in the helper's queue.
    for (const auto& [direct, page] : {std::pair{true, url}, std::pair{false, QStringLiteral("https://10.1.2.3/")}}) {
      SnapshotImageCache::Options o = options;
      o.directSnapshotCreation = direct;
      Fixture f(o);
      f.cache->cachedImageForStringURL(page, &view);
      f.cache->waitForFetches();
      EXPECT_TRUE(f.source->thumbnailRequests.isEmpty());
      EXPECT_EQ(f.source->queued, QStringList{page});
    }
  }
}

TEST(SnapshotImageCache, FadeInTimerStopsWhenDone) {
  Fixture f;
  View view(true);
  const QString url = QStringLiteral("https://a.org/fade");
  ASSERT_TRUE(f.cache->insertImageData(url, png(40, 30), &view));
  EXPECT_LT(f.cache->fractionForStringURL(url), 0.5);
  EXPECT_TRUE(f.cache->hasFadingTimer(&view));
  spin(150);  // part of the fade's time
  // After 0.15 s the fraction is nominally 0.15 / 0.3 = 0.5; the wide bounds allow for uneven
  // scheduling.
  const double middle = f.cache->fractionForStringURL(url);
  EXPECT_GT(middle, 0.2);
  EXPECT_LT(middle, 1.0);
  EXPECT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return !f.cache->hasFadingTimer(&view); }));
  EXPECT_EQ(f.cache->fractionForStringURL(url), 1.0);
  EXPECT_FALSE(f.cache->hasFadingTimer(&view));
  EXPECT_GE(view.displays, 1);
  // A 0.3 s fade with a tick every 0.1 s needs about three redraws, plus one for the arrival; six
  // leaves some slack.
  EXPECT_LE(view.displays, 6);  // redraws are coalesced
  EXPECT_EQ(f.cache->fractionForStringURL(QStringLiteral("https://a.org/other")), 1.0);
}

TEST(SnapshotImageCache, BoundedWorkersAndEntries) {
  SnapshotImageCache::Options options;
  options.maxThreads = 4;
  options.maxEntries = 100;
  Fixture f(options);
  // The small delay keeps fetches running long enough to overlap, so the limit on workers is
  // really put to use.
  f.source->delayMs = 1;
  for (int i = 0; i < 500; ++i) {
    const QString url = QStringLiteral("https://a.org/%1").arg(i);
    f.source->store.insert(url, png(8, 8));
    f.cache->cachedImageForStringURL(url);
  }
  f.cache->waitForFetches();
  EXPECT_EQ(f.source->dataCalls.load(), 500);
  EXPECT_LE(f.cache->peakRunningFetches(), 4);
  EXPECT_EQ(f.cache->cachedCount(), 100);
  // An evicted URL is fetched again when a cell asks for it again.
  QString evicted;
  // Which 100 entries survive depends on the order in which the fetches finish, so the test looks
  // for a dropped URL instead of assuming one.
  for (int i = 0; i < 500 && evicted.isNull(); ++i) {
    const QString url = QStringLiteral("https://a.org/%1").arg(i);
    if (!f.cache->existsCachedImageForStringURL(url)) evicted = url;
  }
  ASSERT_FALSE(evicted.isNull());
  f.cache->cachedImageForStringURL(evicted);
  f.cache->waitForFetches();
  // One more call than before: dropping a bitmap must also lift the rule of one fetch per URL, or
  // the page would stay a placeholder.
  EXPECT_EQ(f.source->dataCalls.load(), 501);
  EXPECT_TRUE(f.cache->existsCachedImageForStringURL(evicted));
}

}  // namespace
}  // namespace orvix::web
