// Page snapshots as the result rows and the preview draw them: which URLs
// get snapshots, the cached image of a URL and refreshing that cache when
// the download helper reports a new snapshot. The download-helper client
// implements it; `NullSnapshotImages` (no snapshots at all) stands in until
// then.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace orvix::app {

// The snapshot size of result rows (32 × 24).
inline constexpr QSize kSnapshotSize{32, 24};

class SnapshotImages {
 public:
  virtual ~SnapshotImages() = default;
  // Whether pages at this URL string get snapshots.
  virtual bool isSnapshotURL(const QString& stringURL) const = 0;
  // The cached snapshot of the page; null when none is cached.
  virtual QImage cachedImageForStringURL(const QString& stringURL) = 0;
  // Drops the cached image so that the next request reads the new one.
  virtual void refreshCachedImageForStringURL(const QString& stringURL) = 0;
};

class NullSnapshotImages : public SnapshotImages {
 public:
  bool isSnapshotURL(const QString&) const override { return false; }
  QImage cachedImageForStringURL(const QString&) override { return {}; }
  void refreshCachedImageForStringURL(const QString&) override {}
};

}  // namespace orvix::app
