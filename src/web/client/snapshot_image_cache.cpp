#include "web/client/snapshot_image_cache.h"

namespace orvix::web {

QSize snapshotBitmapSize(const QSizeF&) { return QSize(); }
QSizeF snapshotDrawnSize(const QSizeF&, const QSizeF& box, bool) { return box; }
QRectF snapshotPictureRect(const QRectF&, const QSizeF&, const QSizeF&, int) { return QRectF(); }
double snapshotFadeFraction(double, double) { return 1.0; }
QString thumbnailServiceAddress(const ThumbnailServiceSettings&, const QString&) { return QString(); }

QRectF SnapshotCell::convertSnapshotCellFrame(const QRectF& frame) const { return frame; }
QRectF SnapshotCell::drawSnapshotWithFrame(QPainter& painter, const QRectF& cellFrame, SnapshotView* view,
                                           const QString& url, bool isThumbnail) const {
  return drawSnapshotWithFrame(painter, cellFrame, view, url, isThumbnail, SnapshotImageCache::shared());
}
QRectF SnapshotCell::drawSnapshotWithFrame(QPainter&, const QRectF& cellFrame, SnapshotView*, const QString&, bool,
                                           SnapshotImageCache&) const {
  return convertSnapshotCellFrame(cellFrame);
}

struct SnapshotImageCache::Private {};

SnapshotImageCache& SnapshotImageCache::shared() {
  static SnapshotImageCache cache(nullptr, Options());
  return cache;
}
void SnapshotImageCache::configureShared(std::shared_ptr<SnapshotSource>, const Options&) {}
SnapshotImageCache::SnapshotImageCache(std::shared_ptr<SnapshotSource>, const Options&, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>()) {}
SnapshotImageCache::~SnapshotImageCache() = default;
bool SnapshotImageCache::existsCachedImageForStringURL(const QString&) const { return false; }
bool SnapshotImageCache::existsCachedThumbnailForStringURL(const QString&) const { return false; }
QImage SnapshotImageCache::cachedImageForStringURL(const QString&, SnapshotView*) { return QImage(); }
QImage SnapshotImageCache::cachedThumbnailForStringURL(const QString&, SnapshotView*) { return QImage(); }
QImage SnapshotImageCache::imageForStringURL(const QString&) { return QImage(); }
double SnapshotImageCache::fractionForStringURL(const QString&) { return 1.0; }
bool SnapshotImageCache::refreshCachedImageForStringURL(const QString&, SnapshotView*) { return false; }
void SnapshotImageCache::waitForFetches() {}
int SnapshotImageCache::maxThreads() const { return 0; }
int SnapshotImageCache::peakRunningFetches() const { return 0; }
int SnapshotImageCache::cachedCount() const { return 0; }
bool SnapshotImageCache::hasFadingTimer(SnapshotView*) const { return false; }
bool SnapshotImageCache::insertImageData(const QString&, const QByteArray&, SnapshotView*) { return false; }

}  // namespace orvix::web
