/*
 * Keeps small bitmaps of web page snapshots in memory and paints them into list cells. Painting a
 * cell asks the cache by URL; a miss returns a null image at once and starts a fetch on a worker
 * thread, which reads the source or a thumbnail service, shrinks the picture and stores it. The
 * view is then asked to redraw from the main thread, through a short timer or a fade timer. One
 * mutex guards the picture table, its LRU order, the fade start times and the set of requested
 * URLs, while the timer tables belong to the main thread.
 */
#include "web/client/snapshot_image_cache.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <vector>
#include <list>

#include "platform/log.h"
#include "platform/threads.h"
#include "services/digests.h"
#include "text/character_classes.h"
#include "ui/imaging/bezier_path.h"
#include "ui/imaging/image.h"
#include "ui/imaging/web_thumbnails.h"
#include "web/urls/url.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_escapes.h"

namespace orvix::web {

// --- Geometry ----------------------------------------------------------------

QSize snapshotBitmapSize(const QSizeF& pixels) {
  const double w = pixels.width();
  const double h = pixels.height();
  // Written as a negation so that NaN is turned away along with zero and negative sizes.
  if (!(w > 0) || !(h > 0)) return QSize();
  double bw;
  double bh;
  if (w > SnapshotCacheSide || h > SnapshotCacheSide) {
    // True when the picture is taller than wide, so the height takes the full side. A 768 x 576
    // picture takes the else branch: full side wide and 576 / 768 = 0.75 of it high.
    if (h * SnapshotCacheSide / w > SnapshotCacheSide) {
      bh = SnapshotCacheSide;
      bw = std::floor(w * SnapshotCacheSide / h);
    } else {
      bw = SnapshotCacheSide;
      bh = std::floor(h * SnapshotCacheSide / w);
    }
  } else {
    bw = std::floor(w);
    bh = std::floor(h);
  }
  // Floor can bring the short side of a very long, thin picture down to 0, and a bitmap with a
  // zero side would be null.
  return QSize(std::max(1, int(bw)), std::max(1, int(bh)));
}

// Fits the picture into the box with its proportions kept. In a 32 x 24 box, 128 x 64 is limited
// by the width and becomes 32 x 16, while 64 x 96 is limited by the height and becomes 16 x 24.
// Without a valid picture size the whole box is returned, which gives the placeholder its place.
QSizeF snapshotDrawnSize(const QSizeF& pixels, const QSizeF& box, bool upScaling) {
  const double pw = pixels.width();
  const double ph = pixels.height();
  const double sw = box.width();
  const double sh = box.height();
  if (!(pw > 0) || !(ph > 0)) return box;
  double w;
  double h;
  if (pw > sw || ph > sh) {
    if (sh < sw / pw * ph) {
      w = std::floor(sh / ph * pw);
      h = std::floor(sh);
    } else {
      w = std::floor(sw);
      h = std::floor(sw / pw * ph);
    }
  } else {
    w = std::floor(pw);
    h = std::floor(ph);
  }
  w = std::max(1.0, w);
  h = std::max(1.0, h);
  // Enlarges only a picture smaller than the box both ways, by the smaller factor so that neither
  // side overshoots: 16 x 8 in 32 x 24 has factors 2 and 3 and becomes 32 x 16.
  if (upScaling && w < sw && h < sh) {
    const double factor = std::min(sw / w, sh / h);
    w = std::round(w * factor);
    h = std::round(h * factor);
  }
  return QSizeF(w, h);
}

// Centres the picture in a box at the left of the cell, or at the right for alignment 1, where 4
// points stay free: cell width 400 and box width 32 shift x by 364, so the box ends at 396.
// Rounding puts the corner on whole coordinates, which the half-point inset of the grey frame
// relies on.
QRectF snapshotPictureRect(const QRectF& cellFrame, const QSizeF& box, const QSizeF& drawn, int alignment) {
  double x = std::round(cellFrame.x() + (box.width() - drawn.width()) / 2);
  if (alignment == 1) x += cellFrame.width() - (box.width() + 4);
  const double y = std::round(cellFrame.y() + (cellFrame.height() - drawn.height()) / 2);
  return QRectF(x, y, drawn.width(), drawn.height());
}

// Both times are in seconds, as now() gives them. The result is not clamped: callers take anything
// below 0 or from 1 up as a finished fade.
double snapshotFadeFraction(double start, double now) { return (now - start) / SnapshotFadeDuration; }

QString thumbnailServiceAddress(const ThumbnailServiceSettings& service, const QString& pageURL) {
  if (!service.isConfigured()) return QString();
  const URL page = URL::fromString(pageURL);
  if (!page) return QString();
  QString base = service.baseAddress;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  const QString address = base + QStringLiteral("/thumbnail.php?v=2&w=320&url=") +
                          stringByAddingPercentEscapesToURLParameter(absoluteStringWithHostAndPath(page));
  // The digest covers the address exactly as built so far, followed by the key, so changing a
  // parameter or the order of the parameters changes h as well.
  const QString digest = services::SHA1DigestStringValue((address + service.requestKey).toUtf8());
  // The two-argument arg() fills both places in one pass. Chained calls would take percent escapes
  // inside the address, such as %20, for further place markers.
  return QStringLiteral("%1&h=%2").arg(address, digest);
}

// --- Cells -------------------------------------------------------------------

QRectF SnapshotCell::convertSnapshotCellFrame(const QRectF& frame) const {
  const double offset = snapshotWidthOffset();
  if (!(offset > 0)) return frame;
  QRectF result = frame;
  result.setWidth(frame.width() - offset);
  // moveLeft keeps the width set above, so the right edge stays where it was: x 10, width 400 and
  // offset 40 give x 50 and width 360, both ending at 410. With alignment 1 the left edge stays
  // and the room is taken from the right.
  if (snapshotAlignment() != 1) result.moveLeft(frame.x() + offset);
  return result;
}

QRectF SnapshotCell::drawSnapshotWithFrame(QPainter& painter, const QRectF& cellFrame, SnapshotView* view,
                                           const QString& url, bool isThumbnail) const {
  return drawSnapshotWithFrame(painter, cellFrame, view, url, isThumbnail, SnapshotImageCache::shared());
}

namespace {

// Checks the device and then the engine, because a painter may write PDF without its device being
// a printer.
bool isPrinting(const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  if (device && device->devType() == QInternal::Printer) return true;
  const QPaintEngine* engine = painter.paintEngine();
  return engine && engine->type() == QPaintEngine::Pdf;
}

// The snapshot shadow: black at 0.8, blurred over 3 points, one point
// below the picture.
constexpr int ShadowMargin = 4;
constexpr int ShadowBlur = 3;

// Box blur of the alpha channel, three passes each way (close to a
// Gaussian of the radius).
void blurAlpha(QImage& image, int radius) {
  const int w = image.width();
  const int h = image.height();
  std::vector<int> line(size_t(std::max(w, h)));
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h;
    const int m = horizontal ? h : w;
    for (int j = 0; j < m; ++j) {
      auto at = [&](int i) -> uchar& {
        const int x = horizontal ? i : j;
        const int y = horizontal ? j : i;
        return reinterpret_cast<uchar*>(image.scanLine(y))[x * 4 + 3];
      };
      // The line is copied first because at() overwrites the pixels in place while the sliding
      // window still needs their old values.
      for (int i = 0; i < n; ++i) line[size_t(i)] = at(i);
      int sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < n) ? line[size_t(i)] : 0;
      for (int i = 0; i < n; ++i) {
        // Pixels beyond the ends count as 0 but the divisor stays the full window, so alpha falls
        // off at the border. With radius 2, a pixel that has 3 of its 5 neighbours at 204 becomes
        // 612 / 5 = 122 in the first pass.
        at(i) = uchar(sum / (2 * radius + 1));
        const int out = i - radius;
        const int in = i + radius + 1;
        if (out >= 0) sum -= line[size_t(out)];
        if (in < n) sum += line[size_t(in)];
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
}

const QImage& shadowTile(const QSize& size) {
  static QMutex lock;
  static QHash<quint64, QImage> tiles;
  // Width in the upper 32 bits and height in the lower, so 32 x 24 and 24 x 32 get different
  // tiles.
  const quint64 key = (quint64(uint(size.width())) << 32) | uint(size.height());
  QMutexLocker locker(&lock);
  auto it = tiles.find(key);
  if (it != tiles.end()) return it.value();
  // Alpha only (black), premultiplied: the colour channels stay 0.
  QImage tile(size + QSize(2 * ShadowMargin, 2 * ShadowMargin), QImage::Format_RGBA8888_Premultiplied);
  tile.fill(Qt::transparent);
  for (int y = 0; y < size.height(); ++y) {
    uchar* row = tile.scanLine(y + ShadowMargin);
    for (int x = 0; x < size.width(); ++x) row[(x + ShadowMargin) * 4 + 3] = uchar(0.8 * 255);
  }
  blurAlpha(tile, ShadowBlur / 2 + 1);
  // Tested before the insert, so the table holds at most 65 tiles. Dropping them costs only a new
  // blur for each size that is drawn again.
  if (tiles.size() > 64) tiles.clear();
  return tiles.insert(key, tile).value();
}

}  // namespace

// Paints the picture or its placeholder and returns the part of the cell left for the text. A cell
// that draws no snapshot gives its whole frame back.
QRectF SnapshotCell::drawSnapshotWithFrame(QPainter& painter, const QRectF& cellFrame, SnapshotView* view,
                                           const QString& url, bool isThumbnail, SnapshotImageCache& cache) const {
  if (!drawSnapshot()) return cellFrame;
  const QSizeF box = snapshotSize();
  const bool printing = isPrinting(painter);
  QImage picture;
  bool fromCache = false;
  // Cached bitmaps are cut down to SnapshotCacheSide, too coarse for larger boxes and for paper.
  // These cases read the picture from the source on the painting thread and start no fetch in the
  // cache.
  if (box.width() > SnapshotCacheSide || box.height() > SnapshotCacheSide || printing) {
    picture = cache.imageForStringURL(url);
  } else {
    picture = isThumbnail ? cache.cachedThumbnailForStringURL(url, view) : cache.cachedImageForStringURL(url, view);
    fromCache = !picture.isNull();
  }
  const QSizeF drawn = snapshotDrawnSize(picture.isNull() ? QSizeF() : QSizeF(picture.size()), box,
                                         snapshotUpScaling());
  const QRectF rect = snapshotPictureRect(cellFrame, box, drawn, snapshotAlignment());
  double opacity = 1.0;
  // Only a picture from the cache can be in the middle of a fade; one read straight from the
  // source is drawn at full opacity.
  if (fromCache && view && view->fadesSnapshots()) opacity = cache.fractionForStringURL(url);

  if (!picture.isNull()) {
    bool shadowed = false;
    if (snapshotShadow() && !printing) {
      // The shadow of an opaque picture depends on its size only: drawn
      // from a tile made once per size.
      if (!picture.hasAlphaChannel()) {
        const QImage& tile = shadowTile(rect.size().toSize());
        painter.save();
        painter.setOpacity(opacity);
        // The tile is ShadowMargin larger on each side, so it starts that much further up and
        // left; the extra 1 moves the shadow down.
        painter.drawImage(QPointF(rect.x() - ShadowMargin, rect.y() - ShadowMargin + 1), tile);
        painter.restore();
        shadowed = true;
      } else {
        ui::ImageRef image = ui::Image::withQImage(picture);
        if (image) {
          ui::Image::Shadow shadow{QColor::fromRgbF(0, 0, 0, 0.8 * opacity), 3, QPointF(0, -1)};
          shadowed = image->drawScaledInRect(painter, rect, true, ui::CompositingOperation::SourceOver, opacity,
                                             &shadow);
        }
      }
    }
    // An opaque picture still has to go on top of its shadow tile. One with alpha was already
    // painted together with its shadow by drawScaledInRect, and a second pass would make its
    // translucent parts denser.
    if (!picture.hasAlphaChannel() || !shadowed) {
      painter.save();
      painter.setOpacity(opacity);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawImage(rect, picture);
      painter.restore();
    }
    if (!shadowed) {
      // One-point light-grey frame on the picture's edge.
      painter.save();
      painter.setPen(QPen(QColor::fromRgbF(2.0 / 3, 2.0 / 3, 2.0 / 3), 1));
      painter.setBrush(Qt::NoBrush);
      // A pen 1 wide is centred on its path, so the half-point inset keeps the whole line inside
      // the picture.
      painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
      painter.restore();
    }
  } else if (!url.isEmpty()) {
    // With no picture the drawn size equals the box, so rect's corner is also the corner of the
    // box. An empty URL leaves the place blank.
    ui::drawRoundedRect(painter, QRectF(rect.topLeft(), box), 4, true);
  }
  return convertSnapshotCellFrame(cellFrame);
}

// --- The cache ---------------------------------------------------------------

struct SnapshotImageCache::Private {
  std::shared_ptr<SnapshotSource> source;
  Options options;
  mutable QMutex lock;
  // LRU order of the keys, most recent first.
  std::list<QString> order;
  // Each entry keeps its place in the order list, so a hit moves to the front without a search.
  // List iterators stay valid when nodes are spliced.
  QHash<QString, std::pair<QImage, std::list<QString>::iterator>> images;
  QHash<QString, double> fadeStarts;
  // URLs that were asked for. One stays here after its fetch ends, even if that found nothing, so
  // repeated painting does not fetch it again; only eviction takes it out.
  QSet<QString> cachingURLs;
  // Per view object; touched on the main thread only.
  QHash<QObject*, QPointer<QTimer>> fadeTimers;
  QHash<QObject*, QPointer<QTimer>> redisplayTimers;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  // The fetches; last, so that they end before the state above goes.
  WorkerGroup workers;
};

namespace {

std::mutex sharedLock;
SnapshotImageCache* sharedCache = nullptr;

// Runs `job` on the main thread: at once when already there.
void onMainThread(QObject* context, std::function<void()> job) {
  // Callers must not count on the job having finished: from another thread it is only queued, and
  // it is dropped if context is destroyed first.
  if (isMainThread()) {
    job();
  } else {
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
  }
}

}  // namespace

SnapshotImageCache& SnapshotImageCache::shared() {
  std::lock_guard lock(sharedLock);
  if (!sharedCache) sharedCache = new SnapshotImageCache(nullptr, Options());  // lives to the end of the process
  return *sharedCache;
}

void SnapshotImageCache::configureShared(std::shared_ptr<SnapshotSource> source, const Options& options) {
  SnapshotImageCache& cache = shared();
  // Fetches under way finish with the old source and options before these are replaced. Pictures
  // already cached stay.
  cache.waitForFetches();
  QMutexLocker lock(&cache.d_->lock);
  cache.d_->source = std::move(source);
  cache.d_->options = options;
  cache.d_->workers.setMaxThreads(std::max(1, options.maxThreads));
}

SnapshotImageCache::SnapshotImageCache(std::shared_ptr<SnapshotSource> source, const Options& options, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>()) {
  d_->source = std::move(source);
  d_->options = options;
  d_->workers.setMaxThreads(std::max(1, options.maxThreads));
  // Jobs queued on this object run in the thread it lives in, so it has to live in the
  // application's thread whichever thread creates it.
  if (QCoreApplication::instance()) moveToThread(QCoreApplication::instance()->thread());
}

// The queued jobs hold a bare this, so they must end before the object goes.
SnapshotImageCache::~SnapshotImageCache() { d_->workers.waitForDone(); }

int SnapshotImageCache::maxThreads() const { return d_->workers.maxThreads(); }
int SnapshotImageCache::peakRunningFetches() const { return d_->peak.load(); }
void SnapshotImageCache::waitForFetches() { d_->workers.waitForDone(); }

int SnapshotImageCache::cachedCount() const {
  QMutexLocker lock(&d_->lock);
  return int(d_->images.size());
}

bool SnapshotImageCache::hasFadingTimer(SnapshotView* view) const {
  if (!view) return false;
  QPointer<QTimer> timer = d_->fadeTimers.value(view->snapshotViewObject());
  return !timer.isNull();
}

// Wall clock time, which can be set back during a fade; the fraction then turns negative and the
// fade counts as finished.
double SnapshotImageCache::now() const { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

bool SnapshotImageCache::existsCachedImageForStringURL(const QString& url) const {
  if (url.isEmpty()) return false;
  QMutexLocker lock(&d_->lock);
  return d_->images.contains(url);
}
bool SnapshotImageCache::existsCachedThumbnailForStringURL(const QString& url) const {
  return existsCachedImageForStringURL(url);
}

QImage SnapshotImageCache::cachedImageForStringURL(const QString& url, SnapshotView* view) {
  return cachedImage(url, false, view);
}
QImage SnapshotImageCache::cachedThumbnailForStringURL(const QString& url, SnapshotView* view) {
  return cachedImage(url, true, view);
}

QImage SnapshotImageCache::cachedImage(const QString& url, bool thumbnail, SnapshotView* view) {
  if (url.isEmpty()) return QImage();
  QMutexLocker lock(&d_->lock);
  auto it = d_->images.find(url);
  if (it != d_->images.end()) {
    // A hit becomes the most recent entry, which keeps pictures being painted away from the
    // evicted end.
    d_->order.splice(d_->order.begin(), d_->order, it->second);
    return it->first;
  }
  if (d_->cachingURLs.contains(url)) return QImage();
  // Marked under the same lock as the lookup, so two cells asking for one URL start a single
  // fetch.
  d_->cachingURLs.insert(url);
  // Released first because the fetch takes this lock itself, and so that the view is not called
  // while it is held.
  lock.unlock();
  startFetch(url, thumbnail, view);
  return QImage();
}

// Starts another fetch for a URL that was asked for before, which cachedImage would refuse to do.
// True means only that the fetch was started; a URL not in the set is left alone.
bool SnapshotImageCache::refreshCachedImageForStringURL(const QString& url, SnapshotView* view) {
  if (url.isEmpty()) return false;
  {
    QMutexLocker lock(&d_->lock);
    if (!d_->cachingURLs.contains(url)) return false;
  }
  startFetch(url, false, view);
  return true;
}

QImage SnapshotImageCache::imageForStringURL(const QString& url) {
  if (url.isEmpty() || !URL::fromString(url)) return QImage();
  std::shared_ptr<SnapshotSource> source;
  {
    QMutexLocker lock(&d_->lock);
    source = d_->source;
  }
  if (!source) return QImage();
  // Called without the lock, so a slow read does not hold up other users of the cache. The local
  // shared_ptr keeps the source alive even if it is replaced meanwhile.
  QImage image = source->imageForSnapshot(url);
  if (image.isNull()) source->addSnapshotToQueue(url);
  return image;
}

double SnapshotImageCache::fractionForStringURL(const QString& url) {
  if (url.isEmpty()) return 1.0;
  QMutexLocker lock(&d_->lock);
  auto it = d_->fadeStarts.find(url);
  if (it == d_->fadeStarts.end()) return 1.0;
  const double fraction = snapshotFadeFraction(it.value(), now());
  if (fraction < 0 || fraction >= 1) {
    // Dropping a finished fade here also lets fadeImagesIn find the table empty and stop its
    // timer.
    d_->fadeStarts.erase(it);
    return 1.0;
  }
  return fraction;
}

void SnapshotImageCache::startFetch(const QString& url, bool thumbnail, SnapshotView* view) {
  // The view is asked here, on its own thread; the fetch only checks that
  // it still lives before calling it back there.
  QPointer<QObject> viewObject = view ? view->snapshotViewObject() : nullptr;
  const bool fades = view && view->fadesSnapshots();
  d_->workers.run([this, url, thumbnail, viewObject, view, fades] {
    const int running = d_->running.fetch_add(1) + 1;
    int peak = d_->peak.load();
    // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends once this
    // thread has stored its count or another has stored one at least as high.
    while (running > peak && !d_->peak.compare_exchange_weak(peak, running)) {
    }
    fetch(url, thumbnail, viewObject, view, fades);
    d_->running.fetch_sub(1);
  });
}

namespace {

// A small bitmap of the picture data; null when it is no valid picture.
QImage bitmapOfData(const QByteArray& data) {
  std::optional<QImage> decoded = ui::decodeWebImage(data);
  if (!decoded || decoded->isNull() || decoded->width() <= 0 || decoded->height() <= 0) return QImage();
  const QSize size = snapshotBitmapSize(QSizeF(decoded->size()));
  // Opaque pictures stay opaque (their shadow is drawn from a shared tile).
  const QImage::Format format =
      decoded->hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  if (size == decoded->size()) return decoded->convertToFormat(format);
  return decoded->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(format);
}

}  // namespace

// Runs on a worker: stored data first, then a thumbnail request. Returning early leaves the URL
// marked as asked for, so painting alone does not try again.
void SnapshotImageCache::fetch(const QString& url, bool thumbnail, QPointer<QObject> viewObject, SnapshotView* view,
                               bool fades) {
  const URL parsed = URL::fromString(url);
  if (!parsed) {
    logWarning(QStringLiteral("_cacheImage:thumbnail: (SnapshotImageCache): not a URL (%1 characters)").arg(url.size()));
    return;
  }
  std::shared_ptr<SnapshotSource> source;
  Options options;
  {
    QMutexLocker lock(&d_->lock);
    source = d_->source;
    options = d_->options;
  }
  if (!source) return;

  QByteArray data = source->dataForSnapshot(url);
  if (data.isEmpty()) {
    data.clear();
    if (thumbnail) {
      // For a thumbnail the URL itself is requested. Otherwise the service is asked, and only for
      // a remote HTTP page whose host contains a letter, which leaves out plain IPv4 addresses.
      data = source->sendThumbnailRequest(url);
    } else if (!options.directSnapshotCreation && options.thumbnailService.isConfigured() &&
               text::containsAlphaCharacter(parsed.host()) && isRemoteHTTPURL(parsed)) {
      data = source->sendThumbnailRequest(thumbnailServiceAddress(options.thumbnailService, url));
      if (options.placeholderThumbnails.contains(data)) data.clear();
    }
    // Only a real picture goes to the store.
    if (!data.isEmpty() && bitmapOfData(data).isNull()) {
      logWarning(QStringLiteral("_cacheImage:thumbnail: (SnapshotImageCache): undecodable picture for %1")
                     .arg(absoluteStringWithoutUserAndPassword(parsed)));
      data.clear();
    }
    // Reached even when data is empty, so the source's answer decides: on true the view is told,
    // on false a page that is no thumbnail is queued for a snapshot.
    if (source->addSnapshotData(data, url)) {
      if (view && viewObject) {
        QMetaObject::invokeMethod(
            viewObject.data(),
            [viewObject, view, url] {
              if (viewObject) view->didDownloadSnapshotForStringURL(url);
            },
            Qt::QueuedConnection);
      }
    } else if (!thumbnail) {
      source->addSnapshotToQueue(url);
    }
  }
  if (data.isEmpty()) return;
  const QImage bitmap = bitmapOfData(data);
  if (bitmap.isNull()) return;
  storeBitmap(url, bitmap, viewObject, view, fades);
}

bool SnapshotImageCache::insertImageData(const QString& url, const QByteArray& data, SnapshotView* view) {
  const QImage bitmap = bitmapOfData(data);
  if (url.isEmpty() || bitmap.isNull()) return false;
  {
    QMutexLocker lock(&d_->lock);
    // Marked as if it had been fetched, so that refreshCachedImageForStringURL accepts this URL
    // later.
    d_->cachingURLs.insert(url);
  }
  storeBitmap(url, bitmap, view ? QPointer<QObject>(view->snapshotViewObject()) : QPointer<QObject>(), view,
              view && view->fadesSnapshots());
  return true;
}

void SnapshotImageCache::storeBitmap(const QString& url, const QImage& bitmap, QPointer<QObject> viewObject,
                                     SnapshotView* view, bool fades) {
  const bool fading = view && fades;
  {
    QMutexLocker lock(&d_->lock);
    auto it = d_->images.find(url);
    if (it != d_->images.end()) {
      it->first = bitmap;
      d_->order.splice(d_->order.begin(), d_->order, it->second);
    } else {
      d_->order.push_front(url);
      d_->images.insert(url, {bitmap, d_->order.begin()});
      // The limit is at least 1 and the new entry sits at the front, so it is not evicted by its
      // own insertion.
      while (int(d_->order.size()) > std::max(1, d_->options.maxEntries)) {
        // The least recently drawn goes; a cell that shows it again fetches
        // it again.
        d_->images.remove(d_->order.back());
        // Forgetting the request along with the picture is what allows the next paint to fetch it
        // again.
        d_->cachingURLs.remove(d_->order.back());
        d_->fadeStarts.remove(d_->order.back());
        d_->order.pop_back();
      }
    }
    // Set under the same lock as the picture; otherwise a paint in between would find no start
    // time and show it at full opacity for a moment.
    if (fading) d_->fadeStarts.insert(url, now());
  }
  if (!view || !viewObject) return;
  if (fading) {
    // The fade timer asks for redraws on every tick, so no separate one is needed here.
    startFadeTimer(viewObject, view);
  } else {
    onMainThread(this, [this, viewObject, view] { displaySnapshots(viewObject, view); });
  }
}

void SnapshotImageCache::displaySnapshots(QPointer<QObject> viewObject, SnapshotView* view) {
  if (!viewObject) return;
  QPointer<QTimer> timer = d_->redisplayTimers.value(viewObject.data());
  if (!timer) {
    // One single-shot timer per view: restarting it coalesces arrivals.
    timer = new QTimer(viewObject.data());
    timer->setSingleShot(true);
    timer->setInterval(SnapshotRedisplayDelayMs);
    QObject::connect(timer, &QTimer::timeout, viewObject.data(), [viewObject, view] {
      if (viewObject) view->displaySnapshots();
    });
    d_->redisplayTimers.insert(viewObject.data(), timer);
  }
  timer->start();
}

void SnapshotImageCache::startFadeTimer(QPointer<QObject> viewObject, SnapshotView* view) {
  onMainThread(this, [this, viewObject, view] {
    // Tested on the main thread, where the view may have gone since the job was queued. A running
    // timer also serves pictures that arrive later, as each tick looks at all start times.
    if (!viewObject || d_->fadeTimers.value(viewObject.data())) return;
    QTimer* timer = new QTimer(viewObject.data());
    timer->setInterval(SnapshotFadeIntervalMs);
    QObject::connect(timer, &QTimer::timeout, viewObject.data(),
                     [this, viewObject, view] { fadeImagesIn(viewObject, view); });
    d_->fadeTimers.insert(viewObject.data(), timer);
    timer->start();
  });
}

void SnapshotImageCache::fadeImagesIn(QPointer<QObject> viewObject, SnapshotView* view) {
  if (!viewObject) return;
  // Asked for before finished fades are removed, so the last tick also leads to a redraw, now at
  // full opacity.
  displaySnapshots(viewObject, view);
  qsizetype left = 0;
  {
    QMutexLocker lock(&d_->lock);
    const double t = now();
    for (auto it = d_->fadeStarts.begin(); it != d_->fadeStarts.end();) {
      const double fraction = snapshotFadeFraction(it.value(), t);
      if (fraction < 0 || fraction >= 1) {
        it = d_->fadeStarts.erase(it);
      } else {
        ++it;
      }
    }
    left = d_->fadeStarts.size();
  }
  // The start times are shared by all views, so this view's timer runs until every fade in the
  // cache is over. deleteLater is needed because this code runs inside the timer's own timeout
  // signal.
  if (left == 0) {
    QPointer<QTimer> timer = d_->fadeTimers.take(viewObject.data());
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
  }
}

}  // namespace orvix::web
