// Favicons and scanner thumbnails: the icon queue that page analysis and
// scanners fill, the thumbnail threads that download, check, scale and store
// the images, and storage command 6.
#include <QUrl>

#include "platform/log.h"
#include "robot/page_records.h"
#include "robot/web_crawl.h"
#include "storage/keyed_data.h"
#include "text/wildcard.h"
#include "ui/imaging/web_thumbnails.h"
#include "web/transport/crawl_delays.h"
#include "web/transport/url_errors.h"
#include "web/urls/url_classification.h"

namespace orvix::robot {

using namespace storage;
using web::URL;

namespace {
// Scanner bits of the video and webcam slots, whose stills must pass the
// proportion test.
constexpr uint32_t StillsMask = 0x22;
}  // namespace

// Callers must not hold iconsLock_: without a store in ctx_ this takes that non-recursive mutex
// itself, so that concurrent image threads create the fallback store just once.
storage::URLStorage* WebCrawl::thumbnailStorage() {
  if (ctx_.thumbnailStorage_) return ctx_.thumbnailStorage_;
  std::lock_guard<std::mutex> lock(iconsLock_);
  if (!ownThumbnailStorage_)
    ownThumbnailStorage_ =
        std::make_unique<URLStorage>(ctx_.thumbnailsDirectory(), QStringLiteral("Vesmor"), false, 0, 1);
  return ownThumbnailStorage_.get();
}

// True means the image needs no further request: it was queued now, was queued before or is
// already stored. An invalid URL, an unusable store or a match in ignoreThumbs gives false.
bool WebCrawl::queueThumbnail(const URL& url, const QString& referrer, uint32_t mask) {
  if (!url) return false;
  URLStorage* store = thumbnailStorage();
  if (!store || !store->isValid()) return false;
  const QString s = url.absoluteString();
  std::lock_guard<std::mutex> lock(iconsLock_);
  if (iconsQueued_.contains(s)) return true;
  if (store->existsDataForURL(s)) {
    // Remembering a stored link too lets the next page that names it skip the store lookup.
    iconsQueued_.insert(s);
    return true;
  }
  for (const QString& p : ctx_.linkLists_.ignoreThumbs)
    if (text::isCaseInsensitiveLikeWildcard(s, p)) return false;
  IconEntry entry{s, referrer, mask};
  iconsQueue_.insert(randomQueuePosition(uint32_t(random_()), iconsQueue_.size()), std::move(entry));
  iconsQueued_.insert(s);
  return true;
}

// False only when the record has no page URL; true does not mean that an image was queued.
bool WebCrawl::queueThumbnails(const QByteArray& record) {
  const QString referrer = stringForKey(record, PageKey::URL);
  if (referrer.isEmpty()) return false;
  const uint64_t numThumbs = ctx_.numberOfThumbnails();
  for (int slot = 0; slot < ScannerSlots; ++slot) {
    const uint32_t bit = 1u << slot;
    if (!(ctx_.thumbnailsMask_ & bit) || numThumbs == 0) continue;
    QList<QUrl> urls;
    addURLsForKey(record, scannerThumbnailsKey(slot), &urls);
    // The limit holds per slot and counts refused links too: with numThumbs 3, a slot offers its
    // first three links even if ignoreThumbs drops one.
    for (qsizetype i = 0; i < urls.size() && uint64_t(i) < numThumbs; ++i)
      queueThumbnail(URL::fromString(urls[i].toString()), referrer, bit);
  }
  QList<QUrl> icons;
  addURLsForKey(record, PageKey::ICON, &icons);
  // Mask 0 marks a favicon for thumbnailThread. The thumbnail limit does not apply here, so a
  // limit of 0 still lets the icon through.
  if (!icons.isEmpty()) queueThumbnail(URL::fromString(icons.first().toString()), referrer, 0);
  return true;
}

void WebCrawl::cmdThumbs(const QByteArray& record) {
  if ((unsignedForKey(record, PageKey::TYPE) & 0x1) && queueThumbnails(record)) ++ctx_.nDone_;
}

void WebCrawl::queryThumbnails() {
  ensureCrawler();
  int64_t count;
  {
    std::lock_guard<std::mutex> lock(iconsLock_);
    count = int64_t(iconsQueue_.size());
  }
  if (!ctx_.killed() && count > 0) {
    nIconsFailed_ = 0;
    nIconsDone_ = 0;
    ctx_.nRemoved_ = 0;
    detachThreads(true, count);
    runQueue(true, QStringLiteral("Downloading Images"), "%d images queued, %d done...\r",
             "%d images done, %d failed.   \n");
    if (URLStorage* store = thumbnailStorage()) store->flush();
  }
  std::lock_guard<std::mutex> lock(iconsLock_);
  // Links that failed can be queued again after this; stored ones are then found through the
  // store.
  iconsQueued_.clear();
}

void WebCrawl::thumbnailThread() {
  const double S = double(ctx_.thumbnailSize());
  std::unique_lock<std::mutex> lock(iconsLock_);
  while (!ctx_.killed() && !iconsQueue_.empty()) {
    const IconEntry entry = iconsQueue_.takeFirst();
    // Downloading and decoding run unlocked so that other threads can take entries, and because
    // thumbnailStorage() may lock iconsLock_ itself.
    lock.unlock();
    // Only a successful store clears this, so a bad URL, a small image or a refused still counts
    // as failed.
    bool failed = true;
    const URL url = URL::fromString(entry.link);
    if (url && crawlDelays_) crawlDelays_->delayDownload(url, crawlDelaysDelegate());
    // The kill flag is read again because the delay above may have taken a while.
    if (url && !ctx_.killed()) {
      int64_t status = 0, expected = -1;
      Error error;
      DownloadContext context;
      context.image = true;
      const QByteArray data =
          downloadURL(url, entry.referrer, {.statusCode = &status, .error = &error, .expectedContentLength = &expected},
                      true, &context);
      // A body shorter than the announced length is refused, such as 4200 bytes of 5000; a
      // negative length skips that test.
      const bool usable = continueAfterError(error) && !data.isEmpty() && web::isHTTPStatusCodeOkay(status) &&
                          !(expected >= 0 && data.size() < expected) && !error;
      if (usable) {
        try {
          // One image decoded, scaled and encoded at a time.
          std::lock_guard<std::mutex> image(imageLock_);
          const std::optional<QImage> decoded = ui::decodeWebImage(data);
          const int w = decoded ? decoded->width() : 0, h = decoded ? decoded->height() : 0;
          // Both sides must reach 16 pixels, favicons included: 200 x 15 is dropped.
          if (decoded && w >= 16 && h >= 16) {
            URLStorage* store = thumbnailStorage();
            if (entry.scanner == 0) {
              // Favicons keep their decoded size; scanner images below are scaled by S.
              const QByteArray png = ui::thumbnailData(*decoded, decoded->size(), "PNG", -1);
              failed = png.isEmpty() || !store->addDataKnownAbsent(png, entry.link);
            } else if ((entry.scanner & StillsMask) && !ui::isAcceptableStillProportion(w, h)) {
              if (ctx_.verbose()) ctx_.logString(QStringLiteral("Ratio: %1\n").arg(web::redactedStringURL(entry.link)));
              // StillsMask 0x22 covers slots 1 and 5 (0x02 | 0x20). A refused still also loses
              // data stored under its link, and nRemoved_ grows only if there was some.
              if (store->removeDataForURL(entry.link)) ++ctx_.nRemoved_;
            } else {
              const QByteArray jpeg = ui::thumbnailData(*decoded, ui::thumbnailSize(w, h, S), "JPEG", 70);
              failed = jpeg.isEmpty() || !store->addDataKnownAbsent(jpeg, entry.link);
            }
          }
        } catch (const std::exception& e) {
          // Catching here keeps the thread going, so the counters and nThreads_ below are still
          // updated.
          logError(QStringLiteral("queryThumbnails: %1: %2").arg(web::redactedStringURL(entry.link),
                                                                QString::fromUtf8(e.what())));
          failed = true;
        }
      }
    }
    // The counters and the loop's test of iconsQueue_ need the lock again.
    lock.lock();
    ++nIconsDone_;
    if (failed) ++nIconsFailed_;
    if (ctx_.killed()) break;
  }
  {
    // Taken while iconsLock_ is held, so code needing both mutexes must lock iconsLock_ first.
    std::lock_guard<std::mutex> threads(threadsLock_);
    --nThreads_;
  }
  lock.unlock();
  threadsEnded_.notify_all();
}

}  // namespace orvix::robot
