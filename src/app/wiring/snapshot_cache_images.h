// The result list's page snapshots over the snapshot image cache: which URLs
// get snapshots, the cached picture of a page (a miss starts its fetch from
// the download helper) and refetching a page the helper made anew. A
// finished fetch asks for a repaint of the list.
//
// Main thread only.
#pragma once

#include <QObject>
#include <functional>

#include "app/resultlist/snapshot_images.h"
#include "web/client/snapshot_image_cache.h"

namespace orvix::app {

class SnapshotCacheImages : public SnapshotImages, public web::SnapshotView {
 public:
  explicit SnapshotCacheImages(web::SnapshotImageCache& cache) : cache_(cache) {}

  // What redraws the rows that show snapshots; none: nothing is redrawn.
  void setRepaint(std::function<void()> repaint) { repaint_ = std::move(repaint); }

  // ---- SnapshotImages ----
  bool isSnapshotURL(const QString& stringURL) const override;
  QImage cachedImageForStringURL(const QString& stringURL) override;
  void refreshCachedImageForStringURL(const QString& stringURL) override;

  // ---- web::SnapshotView ----
  QObject* snapshotViewObject() override { return &lifetime_; }
  void displaySnapshots() override;

 private:
  web::SnapshotImageCache& cache_;
  std::function<void()> repaint_;
  QObject lifetime_;
};

}  // namespace orvix::app
