// Page snapshots kept by the download helper: whether one exists, its data
// or image, storing new ones, and the helper's background queue that makes
// them. Every call takes the calling thread's helper proxy with a short
// time-out (2 s for the queue, 5 s for the store, 11 s for previews), so a
// slow or missing helper costs at most that and answers the empty result
// (false, null, 0), never an error. These calls never retry.
//
// Only snapshot URLs take part: remote pages a web engine can load. Keys
// sent to the helper are the URL without its anchor. File, data and nil
// URLs never reach the helper.
//
// `addSnapshotData` answers at once and writes on one worker thread, in
// the order submitted; a write that fails queues the page in the helper, so
// that the snapshot is made there instead of being lost.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

#include "platform/threads.h"
#include "web/client/downloader_client.h"
#include "web/client/snapshot_image_cache.h"
#include "web/urls/url.h"

namespace orvix::web {

// Geometry of every snapshot the application asks the helper to make.
inline constexpr double QueuedSnapshotWidth = 768;
inline constexpr double QueuedSnapshotHeight = 576;
inline constexpr int QueuedSnapshotPageWidth = 1024;
// Seconds a preview render may take inside the helper.
inline constexpr double SnapshotPreviewRenderTimeout = 10.0;

// A remote page a web engine can load.
bool isSnapshotURL(const URL& url);
bool isSnapshotURL(const QString& url);
// A bookmark or history entry (robot/browser_bookmarks.h) whose URL string
// is a snapshot URL: a bookmark keeps it under the empty key of its
// "URIDictionary", a history item ({"": url, "title": title}) under its own
// empty key. A "URIDictionary" that is no dictionary is logged and gives NO.
bool isSnapshotURL(const QVariantMap& entry);
// Equal up to the receiver's anchor, ignoring letter case there; the other
// string either ends there or goes on with "#".
bool isEqualToSnapshotURL(const QString& receiver, const QString& other);
// The key of the page in the helper's store: the URL without its anchor.
QString snapshotKey(const URL& url);

class SnapshotServices : public SnapshotSource {
 public:
  explicit SnapshotServices(DownloaderClient& client);
  ~SnapshotServices() override;  // finishes the queued stores

  bool canCreateSnapshot(const QString& url) const { return isSnapshotURL(url); }
  // Queues the page when the helper has it neither stored nor queued.
  bool addSnapshotToQueue(const QString& url) override;
  void addSnapshotsToQueue(const QStringList& urls);
  void removeSnapshotFromQueue(const QString& url);
  bool queuedSnapshot(const QString& url);
  int numberOfQueuedSnapshots(const QStringList& urls);
  bool existsSnapshot(const QString& url);
  void removeSnapshot(const QString& url);
  QByteArray dataForSnapshot(const QString& url) override;
  QImage imageForSnapshot(const QString& url) override;
  // True when the data is non-empty and the URL a snapshot URL; the store is
  // written later, on the worker.
  bool addSnapshotData(const QByteArray& data, const QString& url) override;
  // The image as JPEG at quality 0.75.
  bool addSnapshotImage(const QImage& image, const QString& url);
  QImage snapshotPreviewForWebArchive(const QByteArray& archive);
  QImage snapshotPreviewForHTML(const QString& html, const QString& baseURL);

  // Fetches an image address over HTTP (the thumbnail service).
  QByteArray sendThumbnailRequest(const QString& url) override;

  // Waits for the queued stores (tests).
  void waitForStores();

 private:
  DownloaderClient& client_;
  WorkerGroup worker_{1};
};

// The picture of snapshot data (JPEG, PNG, TIFF…); null for empty or
// undecodable data.
QImage snapshotImageFromData(const QByteArray& data);

}  // namespace orvix::web
