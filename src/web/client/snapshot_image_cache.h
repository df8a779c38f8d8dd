// Small page snapshots beside web results: a process-wide cache of bitmaps
// of at most 64 x 64 pixels, filled in the background, and the drawing of a
// result cell's picture.
//
// Drawing never waits for the network: a cell draws what the cache holds
// and, on a miss, the cache starts one background fetch for the URL (the
// helper's snapshot store first, then the thumbnail service when one is
// configured) on a bounded thread pool. When the picture arrives the cache
// asks the cell's view to redraw (many arrivals within 0.02 s make one
// redraw) and, in views that fade, fades the picture in over 0.3 s.
//
//   class ResultList : public QTreeView, public orvix::web::SnapshotView { ... };
//   class ResultCell : public orvix::web::SnapshotCell {
//     bool drawSnapshot() const override { return true; }
//   };
//   QRectF textFrame = cell.drawSnapshotWithFrame(painter, option.rect, list, url, false);
//
// Keys are the URL strings exactly as the cell passes them. Background
// fetches never hold the cache's lock while they talk to the helper or the
// network. The cache keeps at most `maxEntries` bitmaps, dropping the least
// recently drawn.
#pragma once

#include <QByteArray>
#include <QList>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <memory>

namespace orvix::web {

// --- Geometry (pure functions) ----------------------------------------------

// The largest side of a cached bitmap in pixels.
inline constexpr int SnapshotCacheSide = 64;
// Seconds over which a newly arrived picture fades in.
inline constexpr double SnapshotFadeDuration = 0.3;
// Interval of the fade timer and the delay that coalesces redraws.
inline constexpr int SnapshotFadeIntervalMs = 100;
inline constexpr int SnapshotRedisplayDelayMs = 20;

// The pixel size of the cached bitmap for a picture of `pixels`: fitted into
// 64 x 64 keeping the aspect ratio when a side exceeds 64, else the size
// itself; each side at least 1. Invalid for an empty size.
QSize snapshotBitmapSize(const QSizeF& pixels);

// The drawn size of a picture of `pixels` in a box of `box` points: fitted
// into the box when larger, else its own size (each side at least 1), and,
// with `upScaling`, a picture smaller than the box in both directions is
// scaled up to touch it (rounded to whole points). Without a picture (an
// empty `pixels`) the box itself.
QSizeF snapshotDrawnSize(const QSizeF& pixels, const QSizeF& box, bool upScaling);

// Where the picture of `drawn` size goes in a cell frame (top-down painter
// coordinates): centred in a box `box.width()` wide at the frame's left edge
// (alignment 0) or at its right edge, 4 points in (alignment 1), and centred
// vertically; the origin rounded to whole points.
QRectF snapshotPictureRect(const QRectF& cellFrame, const QSizeF& box, const QSizeF& drawn, int alignment);

// The fade fraction at `now` of a picture that arrived at `start` (seconds
// on one clock): (now - start) / 0.3.
double snapshotFadeFraction(double start, double now);

// --- Where pictures come from ------------------------------------------------

// What the cache needs of the helper and the network. The snapshot services
// implement it for the application; tests give their own. Called on pool
// threads (and `imageForSnapshot` on the drawing thread); must be
// thread-safe.
class SnapshotSource {
 public:
  virtual ~SnapshotSource() = default;
  // The stored snapshot data of the page, empty when none.
  virtual QByteArray dataForSnapshot(const QString& url) = 0;
  // The full stored image (waits up to 5 s for the helper); null when none.
  virtual QImage imageForSnapshot(const QString& url) = 0;
  // Hands data to the store; false when refused (empty data, or not a
  // snapshot URL).
  virtual bool addSnapshotData(const QByteArray& data, const QString& url) = 0;
  // Asks the helper to make a snapshot of the page in the background.
  virtual bool addSnapshotToQueue(const QString& url) = 0;
  // Fetches an image address (thumbnail service answers, image URLs);
  // empty on failure.
  virtual QByteArray sendThumbnailRequest(const QString& url) = 0;
};

// The optional third-party thumbnail service. Unset by default: every miss
// then queues the page in the helper.
struct ThumbnailServiceSettings {
  QString baseAddress;  // e.g. "https://thumbs.example.org"; empty: no service
  QString requestKey;   // the service's 13-character request key
  bool isConfigured() const { return !baseAddress.isEmpty() && requestKey.size() == 13; }
};

// The service address for a page: base + "/thumbnail.php?v=2&w=320&url=" +
// the escaped page address + "&h=" + the SHA-1 (lowercase hex) of that
// address followed by the key. Empty when the service is not configured or
// the page URL does not parse.
QString thumbnailServiceAddress(const ThumbnailServiceSettings& service, const QString& pageURL);

// --- Views and cells -----------------------------------------------------------

// The view a cell draws in. Implemented by the result list (a widget); the
// cache calls it on the main thread only, and never after the widget named
// by `snapshotViewObject()` is destroyed.
class SnapshotView {
 public:
  virtual ~SnapshotView() = default;
  // The QObject whose lifetime bounds the view (the widget itself).
  virtual QObject* snapshotViewObject() = 0;
  // Views that fade new pictures in answer true; the cache then runs a
  // repeating 0.1 s fade timer for the view while a fade is in progress.
  virtual bool fadesSnapshots() const { return false; }
  // Redraws the snapshots (the cache coalesces calls to one per 0.02 s).
  virtual void displaySnapshots() = 0;
  // A fetched picture was handed to the snapshot store.
  virtual void didDownloadSnapshotForStringURL(const QString& url) { (void)url; }
};

class SnapshotImageCache;

// A cell's snapshot settings and its drawing. Subclasses override the
// settings; the defaults are a 32 x 24 box at the left edge.
class SnapshotCell {
 public:
  virtual ~SnapshotCell() = default;

  virtual bool drawSnapshot() const { return false; }
  // 0: picture at the left edge; 1: at the right edge.
  virtual int snapshotAlignment() const { return 0; }
  virtual QSizeF snapshotSize() const { return QSizeF(32, 24); }
  virtual bool snapshotShadow() const { return snapshotSize().width() > 32; }
  virtual double snapshotWidthOffset() const { return drawSnapshot() ? snapshotSize().width() + 4 : 0; }
  virtual double snapshotHeightOffset() const { return drawSnapshot() ? snapshotSize().height() + 4 : 0; }
  virtual bool snapshotUpScaling() const { return false; }

  // The frame left for the text: narrowed by the width offset and, unless
  // the picture sits at the right edge, moved right by it.
  QRectF convertSnapshotCellFrame(const QRectF& frame) const;

  // Draws the URL's picture (or a rounded placeholder while it is missing)
  // and returns the frame left for the text. `view` may be null (no fading,
  // no redraw on arrival). Printing (a printer or PDF device) and boxes
  // larger than 64 points draw the full stored image instead of the cache.
  QRectF drawSnapshotWithFrame(QPainter& painter, const QRectF& cellFrame, SnapshotView* view,
                               const QString& url, bool isThumbnail) const;
  QRectF drawSnapshotWithFrame(QPainter& painter, const QRectF& cellFrame, SnapshotView* view,
                               const QString& url, bool isThumbnail, SnapshotImageCache& cache) const;
};

// --- The cache ---------------------------------------------------------------

class SnapshotImageCache : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // Background fetches that run at once; more wait in the pool's queue.
    int maxThreads = 4;
    // Bitmaps kept; the least recently used go first.
    int maxEntries = 2000;
    // "DirectSnapshotCreation": never ask the thumbnail service.
    bool directSnapshotCreation = false;
    ThumbnailServiceSettings thumbnailService;
    // Answers of the thumbnail service that mean "no picture".
    QList<QByteArray> placeholderThumbnails;
  };

  // The process-wide cache of the application. Its source and options are
  // set once with `configureShared` (before that it has no source and every
  // miss stays a miss).
  static SnapshotImageCache& shared();
  static void configureShared(std::shared_ptr<SnapshotSource> source, const Options& options);

  SnapshotImageCache(std::shared_ptr<SnapshotSource> source, const Options& options, QObject* parent = nullptr);
  ~SnapshotImageCache() override;

  // A bitmap is cached for the URL (starts nothing).
  bool existsCachedImageForStringURL(const QString& url) const;
  bool existsCachedThumbnailForStringURL(const QString& url) const;
  // The cached bitmap, or null; on a miss, starts the background fetch once
  // per URL (the page's snapshot, or for thumbnails the URL as an image).
  QImage cachedImageForStringURL(const QString& url, SnapshotView* view = nullptr);
  QImage cachedThumbnailForStringURL(const QString& url, SnapshotView* view = nullptr);
  // The full stored snapshot (waits for the helper); on none, queues the
  // page in the helper and answers null. Used for large boxes and printing.
  QImage imageForStringURL(const QString& url);
  // The fade fraction of the URL's picture, 1 when it is not fading.
  double fractionForStringURL(const QString& url);
  // Fetches the URL again when it was fetched before (the helper announced
  // a new snapshot): true when a fetch was started.
  bool refreshCachedImageForStringURL(const QString& url, SnapshotView* view = nullptr);

  // For tests and benchmarks.
  // Waits until no background fetch runs or is queued.
  void waitForFetches();
  int maxThreads() const;
  // The most fetches seen running at one time.
  int peakRunningFetches() const;
  int cachedCount() const;
  bool hasFadingTimer(SnapshotView* view) const;
  // Puts a bitmap in the cache as a finished fetch would (scaled to at most
  // 64 x 64); true when it was accepted as a picture.
  bool insertImageData(const QString& url, const QByteArray& data, SnapshotView* view = nullptr);

 private:
  struct Private;
  QImage cachedImage(const QString& url, bool thumbnail, SnapshotView* view);
  void startFetch(const QString& url, bool thumbnail, SnapshotView* view);
  void fetch(const QString& url, bool thumbnail, QPointer<QObject> viewObject, SnapshotView* view, bool fades);
  void storeBitmap(const QString& url, const QImage& bitmap, QPointer<QObject> viewObject, SnapshotView* view,
                   bool fades);
  void displaySnapshots(QPointer<QObject> viewObject, SnapshotView* view);
  void startFadeTimer(QPointer<QObject> viewObject, SnapshotView* view);
  void fadeImagesIn(QPointer<QObject> viewObject, SnapshotView* view);
  double now() const;

  std::unique_ptr<Private> d_;
};

}  // namespace orvix::web
