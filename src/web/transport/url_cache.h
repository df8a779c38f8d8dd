// The URL cache of the transport: answers kept in memory and, when a
// program gives the cache a folder, on disk, with HTTP validation.
//
//   auto cache = std::make_shared<URLCache>(8 << 20, 0, QString());  // the robot: memory only
//   URLCache::setSharedURLCache(cache);
//   downloadSynchronousUsingReferrer(url, {.shouldUseCache = true});  // stored
//   downloadSynchronousUsingReferrer(url, {.shouldUseCache = true});  // served or revalidated
//
// Every transfer of a default session reads and fills the shared cache
// (cacheUseForRequest below decides how a request may use a stored
// answer); ephemeral sessions use none. Entries are keyed by the request's URL without its
// anchor; only GET answers with status 200 or 203 that neither side marks
// "no-store", that carry no "Vary: *" and whose request sent no
// "Authorization" are kept. An entry larger than a twentieth of a
// capacity is not kept at that level. Both levels drop the least recently
// used entries first.
//
// The disk level is one file per entry (named by the SHA-256 of the key,
// mode 0600, in a folder of mode 0700), replaced by the checked atomic
// write, so a second process reading the same folder sees whole entries
// only. A damaged or foreign file is a miss and is removed.
//
// NoURLCache answers like an empty cache of zero capacity and keeps nothing.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "web/transport/http_request.h"
#include "web/urls/url.h"

namespace orvix::web {

// A stored answer: the response, its data, when it was stored (or last
// revalidated) and the request fields its "Vary" names.
struct CachedURLResponse {
  URLResponse response;
  QByteArray data;
  QDateTime storedAt;
  HTTPHeaderFields varyFields;
};

class URLCache {
 public:
  // Capacities in bytes; a disk capacity above 0 with a non-empty folder
  // keeps entries on disk (the folder is made when missing, mode 0700).
  URLCache(uint64_t memoryCapacity, uint64_t diskCapacity, const QString& diskPath);
  virtual ~URLCache();
  URLCache(const URLCache&) = delete;
  URLCache& operator=(const URLCache&) = delete;

  // The cache of every default session. Until a program installs one it is
  // an in-memory cache of 4 MiB.
  static std::shared_ptr<URLCache> sharedURLCache();
  static void setSharedURLCache(std::shared_ptr<URLCache> cache);

  // The entry for the request's URL, or nothing; a disk entry found is
  // kept in memory too. The Vary fields must match the request.
  virtual std::optional<CachedURLResponse> cachedResponseForRequest(const URLRequest& request);
  // Keeps the entry when the rules above allow (storedAt empty: now).
  virtual void storeCachedResponse(const CachedURLResponse& response, const URLRequest& request);
  virtual void removeCachedResponseForRequest(const URLRequest& request);
  virtual void removeAllCachedResponses();
  virtual void setMemoryCapacity(uint64_t capacity);
  virtual void setDiskCapacity(uint64_t capacity);
  virtual uint64_t memoryCapacity() const;
  virtual uint64_t diskCapacity() const;
  virtual uint64_t currentMemoryUsage() const;
  virtual uint64_t currentDiskUsage() const;
  const QString& diskPath() const { return diskPath_; }

  // YES when an answer to the request may be kept at all (see above).
  static bool isStorable(const URLRequest& request, const URLResponse& response);
  // The key of a request: its URL's absolute string without the anchor.
  static QString keyForRequest(const URLRequest& request);

 protected:
  URLCache();  // a cache that keeps nothing (NoURLCache)

 private:
  struct MemoryEntry {
    CachedURLResponse cached;
    uint64_t cost = 0;
    std::list<QString>::iterator use;
  };
  void trimMemory();
  void trimDisk();
  QString diskFileForKey(const QString& key) const;
  std::optional<CachedURLResponse> readDiskEntry(const QString& key);
  bool writeDiskEntry(const QString& key, const CachedURLResponse& cached);
  void rescanDisk();

  mutable std::mutex lock_;
  uint64_t memoryCapacity_ = 0;
  uint64_t diskCapacity_ = 0;
  QString diskPath_;
  uint64_t memoryUsage_ = 0;
  uint64_t diskUsage_ = 0;
  QHash<QString, MemoryEntry> memory_;
  std::list<QString> uses_;  // most recently used first
};

class NoURLCache : public URLCache {
 public:
  // The one shared instance, made on first use.
  static NoURLCache& noURLCache();
  // The arguments are ignored: the cache has no capacity and no folder.
  NoURLCache(uint64_t memoryCapacity = 0, uint64_t diskCapacity = 0, const QString& diskPath = QString());

  std::optional<CachedURLResponse> cachedResponseForRequest(const URLRequest& request) override;
  void storeCachedResponse(const CachedURLResponse& response, const URLRequest& request) override;
  void removeCachedResponseForRequest(const URLRequest& request) override;
  void removeAllCachedResponses() override;
  void setMemoryCapacity(uint64_t capacity) override;
  void setDiskCapacity(uint64_t capacity) override;
  uint64_t memoryCapacity() const override { return 0; }
  uint64_t diskCapacity() const override { return 0; }
  uint64_t currentMemoryUsage() const override { return 0; }
  uint64_t currentDiskUsage() const override { return 0; }
};

// Helpers over the shared cache. NO or null for a nil URL or request.
bool removeCachedDataForURL(const URL& url, const QString& referrer);
QByteArray cachedDataForURL(const URL& url, const QString& referrer);
QByteArray cachedDataForRequest(const URLRequest& request);
// NO for a request without a URL, empty data, data the cache already holds
// as this very object for the request, or when the cache did not keep it.
bool storeData(const QByteArray& data, const URLRequest& request, const QString& MIMEType,
               const QString& textEncodingName);

// ---------------------------------------------------------------------------
// How a transfer uses a stored answer.

enum class CacheUse {
  Load,        // go to the network and do not send validators
  Serve,       // answer from the entry without the network
  Revalidate,  // ask the server with the entry's validators
};

// The decision for a request given its entry at time `now`:
// ReloadIgnoringLocalCacheData always loads; ReturnCacheDataElseLoad serves
// any entry; the protocol policy serves a fresh entry (Cache-Control
// max-age, else Expires − Date, else a tenth of Date − Last-Modified up to a
// day), revalidates a stale one or one marked "no-cache" (by either side,
// or "Pragma: no-cache" of the request) when it has an ETag or a
// Last-Modified, and else loads.
CacheUse cacheUseForRequest(const URLRequest& request, const CachedURLResponse& cached, const QDateTime& now);
// The seconds an entry stays fresh (0 without any hint).
double freshnessLifetime(const URLResponse& response, const QDateTime& storedAt);
// The request with "If-None-Match" and "If-Modified-Since" from the entry
// (fields the request sets itself are kept).
URLRequest conditionalRequest(const URLRequest& request, const CachedURLResponse& cached);
// The entry after a 304: the stored answer with the 304's header fields
// over it (except the body's own fields) and stored now.
CachedURLResponse revalidatedResponse(const CachedURLResponse& cached, const URLResponse& notModified,
                                      const QDateTime& now);

}  // namespace orvix::web
