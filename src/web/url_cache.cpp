/*
 * Implements a cache that keeps nothing, and helpers that use it as if it could. Lookups give
 * nullopt and the store and remove methods have empty bodies, so the helpers' results come down to
 * their own argument checks and to that constant miss. They all go through the one shared
 * instance.
 */
#include "web/url_cache.h"

namespace orvix::web {

NoURLCache& NoURLCache::noURLCache() {
  static NoURLCache cache;
  return cache;
}

NoURLCache::NoURLCache(uint64_t, uint64_t, const QString&) {}

std::optional<CachedURLResponse> NoURLCache::cachedResponseForRequest(const URLRequest&) const { return std::nullopt; }
void NoURLCache::storeCachedResponse(const CachedURLResponse&, const URLRequest&) {}
void NoURLCache::removeCachedResponseForRequest(const URLRequest&) {}
void NoURLCache::removeAllCachedResponses() {}
void NoURLCache::setMemoryCapacity(uint64_t) {}
void NoURLCache::setDiskCapacity(uint64_t) {}

// True means that the URL was not null, not that an entry was found. The removal is asked for
// twice, since a request with a referrer is treated as a separate key from one without.
bool removeCachedDataForURL(const URL& url, const QString& referrer) {
  if (url.isNull()) return false;
  URLRequest request(url);
  NoURLCache::noURLCache().removeCachedResponseForRequest(request);
  request.setReferrer(referrer);
  NoURLCache::noURLCache().removeCachedResponseForRequest(request);
  return true;
}

QByteArray cachedDataForRequest(const URLRequest& request) {
  if (request.isNull()) return QByteArray();
  const std::optional<CachedURLResponse> cached = NoURLCache::noURLCache().cachedResponseForRequest(request);
  return cached ? cached->data : QByteArray();
}

QByteArray cachedDataForURL(const URL& url, const QString& referrer) {
  if (url.isNull()) return QByteArray();
  URLRequest request(url);
  QByteArray data = cachedDataForRequest(request);
  // The test is for null, not empty: a miss is null data, so an entry with empty but non-null data
  // would end the search here.
  if (data.isNull() && !referrer.isEmpty()) {
    request.setReferrer(referrer);
    data = cachedDataForRequest(request);
  }
  return data;
}

bool storeData(const QByteArray& data, const URLRequest& request, const QString& MIMEType,
               const QString& textEncodingName) {
  if (request.isNull() || request.url().absoluteString().isEmpty() || data.isEmpty()) return false;
  NoURLCache& cache = NoURLCache::noURLCache();
  const URLResponse response =
      URLResponse::plainResponse(request.url(), MIMEType, data.size(), textEncodingName);
  cache.storeCachedResponse({response, data}, request);
  // Stored only when the cache gives it back.
  return cache.cachedResponseForRequest(request).has_value();
}

}  // namespace orvix::web
