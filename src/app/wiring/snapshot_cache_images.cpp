/*
 * Filters URLs ahead of the snapshot cache and passes itself along as the view to redraw.
 */
#include "app/wiring/snapshot_cache_images.h"

#include "web/client/snapshot_services.h"

namespace orvix::app {

bool SnapshotCacheImages::isSnapshotURL(const QString& stringURL) const { return web::isSnapshotURL(stringURL); }

QImage SnapshotCacheImages::cachedImageForStringURL(const QString& stringURL) {
  // Other URLs yield a null image without reaching the cache.
  if (!web::isSnapshotURL(stringURL)) return {};
  return cache_.cachedImageForStringURL(stringURL, this);
}

void SnapshotCacheImages::refreshCachedImageForStringURL(const QString& stringURL) {
  if (web::isSnapshotURL(stringURL)) cache_.refreshCachedImageForStringURL(stringURL, this);
}

void SnapshotCacheImages::displaySnapshots() {
  // Calling an empty std::function would throw, so an unset repaint is skipped.
  if (repaint_) repaint_();
}

}  // namespace orvix::app
