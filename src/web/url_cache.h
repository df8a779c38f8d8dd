// The URL cache of the transport: there is none. Downloads always go to the
// network (no stale page reaches the index) and nothing a user fetched is
// kept on disk by the transport.
//
// NoURLCache answers like an empty cache of zero capacity; it is the shared
// cache the cache helpers work on, so they find nothing and store nothing.
//
//   NoURLCache::noURLCache().cachedResponseForRequest(r) == std::nullopt
//   cachedDataForURL(url, referrer).isNull()
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "web/http_request.h"
#include "web/url.h"

namespace orvix::web {

// A stored answer: the response and its data.
struct CachedURLResponse {
  URLResponse response;
  QByteArray data;
};

class NoURLCache {
 public:
  // The one shared instance, made on first use.
  static NoURLCache& noURLCache();
  NoURLCache(uint64_t memoryCapacity = 0, uint64_t diskCapacity = 0, const QString& diskPath = QString());

  std::optional<CachedURLResponse> cachedResponseForRequest(const URLRequest& request) const;
  void storeCachedResponse(const CachedURLResponse& response, const URLRequest& request);
  void removeCachedResponseForRequest(const URLRequest& request);
  void removeAllCachedResponses();
  void setMemoryCapacity(uint64_t capacity);
  void setDiskCapacity(uint64_t capacity);
  uint64_t memoryCapacity() const { return 0; }
  uint64_t diskCapacity() const { return 0; }
  uint64_t currentMemoryUsage() const { return 0; }
  uint64_t currentDiskUsage() const { return 0; }
};

// Helpers over the shared cache. NO or null for a nil URL or request.
bool removeCachedDataForURL(const URL& url, const QString& referrer);
QByteArray cachedDataForURL(const URL& url, const QString& referrer);
QByteArray cachedDataForRequest(const URLRequest& request);
// NO for a request without a URL, empty data, or when nothing was stored
// (always, since the cache keeps nothing).
bool storeData(const QByteArray& data, const URLRequest& request, const QString& MIMEType,
               const QString& textEncodingName);

}  // namespace orvix::web
