/*
 * Keeps the answers to GET requests in two levels, a memory table ordered by last use and a folder
 * of files, and judges whether a kept answer may still be used. The key is the URL without its
 * fragment, so a URL has one entry, and recorded Vary values decide whether it suits a request. A
 * lookup tries memory before disk; a store goes to both when the size allows. lock_ guards both
 * levels, and the trim, read and write helpers rely on the caller holding it. Validation runs from
 * cacheUseForRequest through conditionalRequest to revalidatedResponse.
 */
#include "web/transport/url_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>

#include "platform/atomic_file.h"

namespace orvix::web {

namespace {

constexpr uint64_t kDefaultSharedMemoryCapacity = 4 * 1024 * 1024;
// An entry may take at most this part of a level's capacity.
constexpr uint64_t kEntryShare = 20;
// The heuristic freshness of an answer with only a Last-Modified date.
constexpr double kMaximumHeuristicFreshness = 24 * 3600;
// Opens each disk entry. readDiskEntry deletes a file that starts otherwise, so changing this text
// discards the entries already on disk as they are looked up.
const QByteArray kDiskMagic = QByteArrayLiteral("ORVIXURLCACHE1\n");

std::mutex& sharedLock() {
  static std::mutex lock;
  return lock;
}

// Created on first use, with memory only. Callers must hold sharedLock() while they read or
// replace the pointer, since the reference comes without the lock.
std::shared_ptr<URLCache>& sharedSlot() {
  static std::shared_ptr<URLCache> cache =
      std::make_shared<URLCache>(kDefaultSharedMemoryCapacity, 0, QString());
  return cache;
}

// The directives of a Cache-Control value: lower-case names, values without
// quotes ("" for a directive without one).
QHash<QString, QString> cacheControl(const QString& value) {
  // For `no-cache, Max-Age="60"` this gives "no-cache" with an empty value and "max-age" with 60.
  // A directive that comes twice keeps its last value, because insert replaces.
  QHash<QString, QString> directives;
  for (const QString& part : value.split(u',', Qt::SkipEmptyParts)) {
    const QString item = part.trimmed();
    const qsizetype equals = item.indexOf(u'=');
    const QString name = (equals < 0 ? item : item.left(equals)).trimmed().toLower();
    QString v = equals < 0 ? QString() : item.mid(equals + 1).trimmed();
    if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"')) v = v.mid(1, v.size() - 2);
    if (!name.isEmpty()) directives.insert(name, v);
  }
  return directives;
}

QDateTime httpDate(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return QDateTime();
  QDateTime at = QDateTime::fromString(t, Qt::RFC2822Date);
  if (!at.isValid()) {
    // The preferred form (with "GMT"), then the RFC 850 and asctime forms.
    for (const char* format :
         {"ddd, dd MMM yyyy hh:mm:ss 'GMT'", "dddd, dd-MMM-yy hh:mm:ss 'GMT'", "ddd MMM d hh:mm:ss yyyy"}) {
      // simplified() folds the two spaces that asctime puts before a one-digit day, which the
      // single space in the format would not match.
      at = QLocale::c().toDateTime(t.simplified(), QLatin1String(format));
      if (at.isValid()) {
        // The format treats GMT as plain text, so the parsed time counts as local. Changing the
        // spec keeps the clock reading and only declares it UTC; converting would shift it by the
        // local offset.
        at.setTimeSpec(Qt::UTC);
        break;
      }
    }
  }
  return at.isValid() ? at.toUTC() : QDateTime();
}

// An estimate in bytes: the body, 256 for overhead, and two bytes for each UTF-16 unit of the
// header fields. A body of 1000 bytes with `ETag: "abc"` costs 1000 + 256 + (4 + 5) * 2 = 1274.
uint64_t costOf(const CachedURLResponse& cached) {
  uint64_t cost = static_cast<uint64_t>(cached.data.size()) + 256;
  for (const auto& [name, value] : cached.response.allHeaderFields()) cost += (name.size() + value.size()) * 2;
  return cost;
}

// Matches the names diskFileForKey makes, 64 lower-case hex digits. Counting, trimming and
// clearing go through this test, so other files in the folder are left alone.
bool isOurFileName(const QString& name) {
  if (name.size() != 64) return false;
  return std::all_of(name.begin(), name.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
  });
}

QCborArray fieldsToCbor(const HTTPHeaderFields& fields) {
  QCborArray array;
  for (const auto& [name, value] : fields) array.append(QCborArray{name, value});
  return array;
}

std::optional<HTTPHeaderFields> fieldsFromCbor(const QCborValue& value) {
  if (!value.isArray()) return std::nullopt;
  HTTPHeaderFields fields;
  for (const QCborValue& pair : value.toArray()) {
    const QCborArray p = pair.toArray();
    // An element that is not an array reads as an empty one and fails the size test. One bad pair
    // rejects the whole list, so an entry never comes back with some of its headers lost.
    if (p.size() != 2 || !p.at(0).isString() || !p.at(1).isString()) return std::nullopt;
    fields.addValue(p.at(0).toString(), p.at(1).toString());
  }
  return fields;
}

// The request's values of the fields the response's "Vary" names.
HTTPHeaderFields varyFieldsOf(const URLRequest& request, const URLResponse& response) {
  HTTPHeaderFields fields;
  for (const QString& name : response.valueForHTTPHeaderField(u"Vary").split(u',', Qt::SkipEmptyParts)) {
    const QString n = name.trimmed();
    // A field the request lacks is recorded as an empty string, and varyMatches maps it the same
    // way; the two must agree. With `Vary: Accept-Language` and a request for "de", a later
    // request for "en" or without the field does not match.
    if (!n.isEmpty()) fields.setValue(n, request.valueForHTTPHeaderField(n).isNull() ? QString(u""_qs)
                                                                                     : request.valueForHTTPHeaderField(n));
  }
  return fields;
}

bool varyMatches(const URLRequest& request, const CachedURLResponse& cached) {
  for (const auto& [name, value] : cached.varyFields) {
    const QString now = request.valueForHTTPHeaderField(name);
    if ((now.isNull() ? QString(u""_qs) : now) != value) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The cache

URLCache::URLCache() = default;

// Without a path the disk level is off whatever capacity is asked for. Entries left by an earlier
// run are counted here, so the first store already knows how full the folder is.
URLCache::URLCache(uint64_t memoryCapacity, uint64_t diskCapacity, const QString& diskPath)
    : memoryCapacity_(memoryCapacity), diskCapacity_(diskPath.isEmpty() ? 0 : diskCapacity), diskPath_(diskPath) {
  if (diskCapacity_ > 0) {
    makePrivateFolder(diskPath_);
    rescanDisk();
  }
}

URLCache::~URLCache() = default;

// The caller gets its own reference, so a cache replaced meanwhile lives on until the caller lets
// go of it.
std::shared_ptr<URLCache> URLCache::sharedURLCache() {
  std::lock_guard<std::mutex> guard(sharedLock());
  return sharedSlot();
}

void URLCache::setSharedURLCache(std::shared_ptr<URLCache> cache) {
  std::lock_guard<std::mutex> guard(sharedLock());
  // Null installs a cache that keeps nothing, so callers can use the shared pointer without a null
  // test.
  sharedSlot() = cache ? std::move(cache) : std::make_shared<NoURLCache>();
}

// A URL ending in "/a#b" shares the key of the one ending in "/a", since a fragment is not sent to
// the server. Neither method nor headers enter the key. A null request gives a null key, which the
// callers take as nothing to look up or store.
QString URLCache::keyForRequest(const URLRequest& request) {
  if (request.isNull()) return QString();
  QString key = request.url().absoluteString();
  const qsizetype hash = key.indexOf(u'#');
  if (hash >= 0) key.truncate(hash);
  return key;
}

bool URLCache::isStorable(const URLRequest& request, const URLResponse& response) {
  if (request.isNull() || response.isNull()) return false;
  if (request.HTTPMethod().compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0) return false;
  if (!request.valueForHTTPHeaderField(u"Authorization").isEmpty()) return false;
  if (cacheControl(request.valueForHTTPHeaderField(u"Cache-Control")).contains(u"no-store"_qs)) return false;
  if (!response.isHTTP()) return true;  // a plain response stored by storeData
  if (response.statusCode() != 200 && response.statusCode() != 203) return false;
  const QHash<QString, QString> directives = cacheControl(response.valueForHTTPHeaderField(u"Cache-Control"));
  if (directives.contains(u"no-store"_qs)) return false;  // "private" is fine: this cache is one user's
  // "*" means that more than the request's fields may decide the answer, so no recorded values
  // could show that it fits a later request.
  if (response.valueForHTTPHeaderField(u"Vary").trimmed() == QLatin1String("*")) return false;
  return true;
}

std::optional<CachedURLResponse> URLCache::cachedResponseForRequest(const URLRequest& request) {
  const QString key = keyForRequest(request);
  if (key.isEmpty()) return std::nullopt;
  std::lock_guard<std::mutex> guard(lock_);
  auto found = memory_.find(key);
  if (found != memory_.end()) {
    // Moves the key to the front as most recently used. splice relinks the list node without
    // copying it, so the iterator kept in the entry stays valid.
    uses_.splice(uses_.begin(), uses_, found->use);
    if (!varyMatches(request, found->cached)) return std::nullopt;
    return found->cached;
  }
  if (diskCapacity_ == 0) return std::nullopt;
  std::optional<CachedURLResponse> cached = readDiskEntry(key);
  if (!cached || !varyMatches(request, *cached)) return std::nullopt;
  const uint64_t cost = costOf(*cached);
  // A disk hit is copied into memory so that the next lookup needs no file. An entry over a
  // twentieth of the capacity is returned but not kept there.
  if (memoryCapacity_ > 0 && cost <= memoryCapacity_ / kEntryShare) {
    uses_.push_front(key);
    memory_.insert(key, MemoryEntry{*cached, cost, uses_.begin()});
    memoryUsage_ += cost;
    trimMemory();
  }
  return cached;
}

void URLCache::storeCachedResponse(const CachedURLResponse& response, const URLRequest& request) {
  const QString key = keyForRequest(request);
  if (key.isEmpty() || !isStorable(request, response.response)) return;
  CachedURLResponse cached = response;
  if (!cached.storedAt.isValid()) cached.storedAt = QDateTime::currentDateTimeUtc();
  if (cached.varyFields.isEmpty()) cached.varyFields = varyFieldsOf(request, cached.response);
  const uint64_t cost = costOf(cached);
  std::lock_guard<std::mutex> guard(lock_);
  auto found = memory_.find(key);
  // The old entry goes before the size test, so an answer too large for memory does not leave the
  // previous one to be served.
  if (found != memory_.end()) {
    memoryUsage_ -= found->cost;
    uses_.erase(found->use);
    memory_.erase(found);
  }
  if (memoryCapacity_ > 0 && cost <= memoryCapacity_ / kEntryShare) {
    uses_.push_front(key);
    memory_.insert(key, MemoryEntry{cached, cost, uses_.begin()});
    memoryUsage_ += cost;
    trimMemory();
  }
  if (diskCapacity_ > 0) {
    if (cost <= diskCapacity_ / kEntryShare) {
      if (writeDiskEntry(key, cached) && diskUsage_ > diskCapacity_) trimDisk();
    } else {
      QFile::remove(diskFileForKey(key));  // an older, smaller answer must not stay
    }
  }
}

void URLCache::removeCachedResponseForRequest(const URLRequest& request) {
  const QString key = keyForRequest(request);
  if (key.isEmpty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  auto found = memory_.find(key);
  if (found != memory_.end()) {
    memoryUsage_ -= found->cost;
    uses_.erase(found->use);
    memory_.erase(found);
  }
  if (diskCapacity_ > 0) {
    const QString file = diskFileForKey(key);
    // The size has to be read before the file is gone. The subtraction is capped because the count
    // is unsigned: with 100 counted and a file of 150, it ends at 0 instead of wrapping round.
    const qint64 size = QFileInfo(file).size();
    if (QFile::remove(file)) diskUsage_ -= std::min<uint64_t>(diskUsage_, static_cast<uint64_t>(size));
  }
}

void URLCache::removeAllCachedResponses() {
  std::lock_guard<std::mutex> guard(lock_);
  memory_.clear();
  uses_.clear();
  memoryUsage_ = 0;
  if (!diskPath_.isEmpty()) {
    QDir folder(diskPath_);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
      // Entries, and temporary files a write that never finished left behind.
      if (isOurFileName(name) || (name.startsWith(u'.') && isOurFileName(name.mid(1, 64)))) folder.remove(name);
    }
  }
  diskUsage_ = 0;
}

void URLCache::setMemoryCapacity(uint64_t capacity) {
  std::lock_guard<std::mutex> guard(lock_);
  memoryCapacity_ = capacity;
  trimMemory();
}

void URLCache::setDiskCapacity(uint64_t capacity) {
  std::lock_guard<std::mutex> guard(lock_);
  // A cache made without a folder stays without a disk level. With a folder, 0 switches the level
  // off but leaves its files in place.
  if (diskPath_.isEmpty()) return;
  diskCapacity_ = capacity;
  if (diskCapacity_ > 0) {
    QDir().mkpath(diskPath_);
    trimDisk();
  }
}

uint64_t URLCache::memoryCapacity() const {
  std::lock_guard<std::mutex> guard(lock_);
  return memoryCapacity_;
}

uint64_t URLCache::diskCapacity() const {
  std::lock_guard<std::mutex> guard(lock_);
  return diskCapacity_;
}

uint64_t URLCache::currentMemoryUsage() const {
  std::lock_guard<std::mutex> guard(lock_);
  return memoryUsage_;
}

uint64_t URLCache::currentDiskUsage() const {
  std::lock_guard<std::mutex> guard(lock_);
  return diskUsage_;
}

// Drops keys from the back of the list, the least recently used. An entry just added sits at the
// front and takes at most a twentieth of the capacity, so it is never the one dropped.
void URLCache::trimMemory() {
  while (memoryUsage_ > memoryCapacity_ && !uses_.empty()) {
    const QString key = uses_.back();
    uses_.pop_back();
    auto found = memory_.find(key);
    if (found != memory_.end()) {
      memoryUsage_ -= found->cost;
      memory_.erase(found);
    }
  }
}

// The hash turns a URL of any length into a file name of fixed length. The URL cannot be read back
// from it, so the entry also stores its key.
QString URLCache::diskFileForKey(const QString& key) const {
  const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
  return QDir(diskPath_).filePath(QString::fromLatin1(hash));
}

void URLCache::rescanDisk() {
  diskUsage_ = 0;
  const QFileInfoList files = QDir(diskPath_).entryInfoList(QDir::Files);
  for (const QFileInfo& info : files) {
    if (isOurFileName(info.fileName())) diskUsage_ += static_cast<uint64_t>(info.size());
  }
}

// Removes the least recently used files (by modification time, which a hit
// renews) until the folder fits; other processes' entries count too.
void URLCache::trimDisk() {
  // With a capacity of 100 and files of 60, 30 and 40, oldest first, the total is 130; removing
  // the 60 leaves 70 and the loop stops.
  QFileInfoList files;
  uint64_t total = 0;
  for (const QFileInfo& info : QDir(diskPath_).entryInfoList(QDir::Files)) {
    if (!isOurFileName(info.fileName())) continue;
    files << info;
    total += static_cast<uint64_t>(info.size());
  }
  std::sort(files.begin(), files.end(),
            [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
  for (const QFileInfo& info : files) {
    if (total <= diskCapacity_) break;
    if (QFile::remove(info.filePath())) total -= static_cast<uint64_t>(info.size());
  }
  diskUsage_ = total;
}

std::optional<CachedURLResponse> URLCache::readDiskEntry(const QString& key) {
  const QString path = diskFileForKey(key);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  file.close();
  // An unreadable entry is deleted, so that the next lookup is a plain miss. The key mismatch
  // below is not damage, and that file stays.
  auto damaged = [&]() -> std::optional<CachedURLResponse> {
    QFile::remove(path);
    return std::nullopt;
  };
  if (!bytes.startsWith(kDiskMagic)) return damaged();
  QCborParserError error;
  const QCborValue value = QCborValue::fromCbor(bytes.mid(kDiskMagic.size()), &error);
  if (error.error != QCborError::NoError || !value.isMap()) return damaged();
  const QCborMap map = value.toMap();
  if (map.value(u"key"_qs).toString() != key) return std::nullopt;  // another key with the same hash
  const URL url = URL::fromString(map.value(u"url"_qs).toString());
  const std::optional<HTTPHeaderFields> headers = fieldsFromCbor(map.value(u"headers"_qs));
  const std::optional<HTTPHeaderFields> vary = fieldsFromCbor(map.value(u"vary"_qs));
  const QCborValue data = map.value(u"data"_qs);
  if (url.isNull() || !headers || !vary || !data.isByteArray() || !map.value(u"stored"_qs).isInteger())
    return damaged();
  CachedURLResponse cached;
  if (map.value(u"http"_qs).toBool()) {
    cached.response = URLResponse::HTTPResponse(url, map.value(u"status"_qs).toInteger(), *headers);
  } else {
    cached.response = URLResponse::plainResponse(url, map.value(u"mime"_qs).toString(),
                                                 map.value(u"length"_qs).toInteger(-1),
                                                 map.value(u"encoding"_qs).toString());
  }
  cached.data = data.toByteArray();
  cached.storedAt = QDateTime::fromMSecsSinceEpoch(map.value(u"stored"_qs).toInteger(), Qt::UTC);
  cached.varyFields = *vary;
  // A hit renews the entry's place in the eviction order.
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
  return cached;
}

bool URLCache::writeDiskEntry(const QString& key, const CachedURLResponse& cached) {
  QCborMap map;
  map.insert(u"key"_qs, key);
  map.insert(u"url"_qs, cached.response.url().absoluteString());
  map.insert(u"http"_qs, cached.response.isHTTP());
  map.insert(u"status"_qs, static_cast<qint64>(cached.response.statusCode()));
  map.insert(u"headers"_qs, fieldsToCbor(cached.response.allHeaderFields()));
  map.insert(u"mime"_qs, cached.response.MIMEType());
  map.insert(u"encoding"_qs, cached.response.textEncodingName());
  map.insert(u"length"_qs, static_cast<qint64>(cached.response.expectedContentLength()));
  map.insert(u"stored"_qs, cached.storedAt.toMSecsSinceEpoch());
  map.insert(u"vary"_qs, fieldsToCbor(cached.varyFields));
  map.insert(u"data"_qs, cached.data.isNull() ? QByteArray("") : cached.data);
  const QByteArray bytes = kDiskMagic + map.toCborValue().toCbor();
  const QString path = diskFileForKey(key);
  // Read before the write replaces the file, so that the count changes by the difference: with
  // 1000 counted, an old file of 300 and a new one of 500, it becomes 1200.
  const qint64 oldSize = QFileInfo(path).size();
  // The checked atomic write (mode 0600): readers see the old entry or the
  // new one, never a part; a full disk leaves the old one.
  if (!writeFileAtomically(path, bytes, nullptr, kPrivateFileMode)) return false;
  diskUsage_ = diskUsage_ - std::min<uint64_t>(diskUsage_, static_cast<uint64_t>(std::max<qint64>(oldSize, 0))) +
               static_cast<uint64_t>(bytes.size());
  return true;
}

// ---------------------------------------------------------------------------
// NoURLCache

NoURLCache& NoURLCache::noURLCache() {
  static NoURLCache cache;
  return cache;
}

NoURLCache::NoURLCache(uint64_t, uint64_t, const QString&) : URLCache() {}

// Lookups always miss and stores are dropped, so storeData answers false while this cache is the
// shared one.
std::optional<CachedURLResponse> NoURLCache::cachedResponseForRequest(const URLRequest&) { return std::nullopt; }
void NoURLCache::storeCachedResponse(const CachedURLResponse&, const URLRequest&) {}
void NoURLCache::removeCachedResponseForRequest(const URLRequest&) {}
void NoURLCache::removeAllCachedResponses() {}
void NoURLCache::setMemoryCapacity(uint64_t) {}
void NoURLCache::setDiskCapacity(uint64_t) {}

// ---------------------------------------------------------------------------
// Helpers over the shared cache

bool removeCachedDataForURL(const URL& url, const QString& referrer) {
  if (url.isNull()) return false;
  const std::shared_ptr<URLCache> cache = URLCache::sharedURLCache();
  URLRequest request(url);
  cache->removeCachedResponseForRequest(request);
  request.setReferrer(referrer);
  cache->removeCachedResponseForRequest(request);
  return true;
}

QByteArray cachedDataForRequest(const URLRequest& request) {
  if (request.isNull()) return QByteArray();
  const std::optional<CachedURLResponse> cached = URLCache::sharedURLCache()->cachedResponseForRequest(request);
  return cached ? cached->data : QByteArray();
}

QByteArray cachedDataForURL(const URL& url, const QString& referrer) {
  if (url.isNull()) return QByteArray();
  URLRequest request(url);
  QByteArray data = cachedDataForRequest(request);
  // The key leaves the referrer out, so the second try can end differently only through the
  // comparison of the Vary values.
  if (data.isNull() && !referrer.isEmpty()) {
    request.setReferrer(referrer);
    data = cachedDataForRequest(request);
  }
  return data;
}

bool storeData(const QByteArray& data, const URLRequest& request, const QString& MIMEType,
               const QString& textEncodingName) {
  if (request.isNull() || request.url().absoluteString().isEmpty() || data.isEmpty()) return false;
  const std::shared_ptr<URLCache> cache = URLCache::sharedURLCache();
  if (const std::optional<CachedURLResponse> held = cache->cachedResponseForRequest(request)) {
    // The very same data object (shared bytes) is not stored again.
    if (held->data.constData() == data.constData() && held->data.size() == data.size()) return false;
  }
  const URLResponse response = URLResponse::plainResponse(request.url(), MIMEType, data.size(), textEncodingName);
  cache->storeCachedResponse({response, data, QDateTime(), HTTPHeaderFields()}, request);
  // Stored only when the cache gives it back.
  const std::optional<CachedURLResponse> stored = cache->cachedResponseForRequest(request);
  return stored && stored->data == data;
}

// ---------------------------------------------------------------------------
// Validation

double freshnessLifetime(const URLResponse& response, const QDateTime& storedAt) {
  // Seconds an answer stays fresh, from the first source that is present: max-age, then Expires,
  // then a tenth of the time since Last-Modified. Plain responses give 0.
  if (!response.isHTTP()) return 0;
  const QHash<QString, QString> directives = cacheControl(response.valueForHTTPHeaderField(u"Cache-Control"));
  if (directives.contains(u"max-age"_qs)) {
    bool ok = false;
    const double seconds = directives.value(u"max-age"_qs).toDouble(&ok);
    // An unreadable or negative max-age counts as stale at once and does not fall back to Expires.
    return ok && seconds > 0 ? seconds : 0;
  }
  const QDateTime date = httpDate(response.valueForHTTPHeaderField(u"Date"));
  // Expires and Last-Modified come from the server's clock, so they are compared with its own
  // Date; a wrong server clock then cancels out. The time of storing is the substitute.
  const QDateTime base = date.isValid() ? date : storedAt;
  const QString expiresText = response.valueForHTTPHeaderField(u"Expires");
  if (!expiresText.isNull()) {
    const QDateTime expires = httpDate(expiresText);  // an invalid date means "already expired"
    // A Date of 12:00:00 and an Expires of 12:10:00 give 600 s; an Expires before the Date gives
    // 0, not a negative time.
    return expires.isValid() && base.isValid() ? std::max<double>(0, base.secsTo(expires)) : 0;
  }
  const QDateTime lastModified = httpDate(response.lastModified());
  // A change 5 days before the base gives 432000 / 10 = 43200 s, half a day; from 10 days on the
  // cap of 86400 s applies.
  if (lastModified.isValid() && base.isValid() && lastModified < base)
    return std::min(kMaximumHeuristicFreshness, lastModified.secsTo(base) / 10.0);
  return 0;
}

CacheUse cacheUseForRequest(const URLRequest& request, const CachedURLResponse& cached, const QDateTime& now) {
  switch (request.cachePolicy()) {
    case URLRequestCachePolicy::ReloadIgnoringLocalCacheData:
      return CacheUse::Load;
    case URLRequestCachePolicy::ReturnCacheDataElseLoad:
      return CacheUse::Serve;
    case URLRequestCachePolicy::UseProtocolCachePolicy:
      break;
  }
  const URLResponse& response = cached.response;
  const bool validators = !response.ETag().isEmpty() || !response.lastModified().isEmpty();
  const QHash<QString, QString> requestDirectives = cacheControl(request.valueForHTTPHeaderField(u"Cache-Control"));
  const QHash<QString, QString> responseDirectives = cacheControl(response.valueForHTTPHeaderField(u"Cache-Control"));
  // These directives only rule out serving without asking; with an ETag or Last-Modified the entry
  // can still be revalidated.
  const bool mustCheck = requestDirectives.contains(u"no-cache"_qs) ||
                         request.valueForHTTPHeaderField(u"Pragma").contains(u"no-cache"_qs, Qt::CaseInsensitive) ||
                         responseDirectives.contains(u"no-cache"_qs);
  if (!mustCheck && response.isHTTP()) {
    const double age = cached.storedAt.isValid() ? cached.storedAt.msecsTo(now) / 1000.0 : 0;
    // With a lifetime of 60 s an age of 59.9 is served and 60 is not. A negative age, from a clock
    // set back since the store, does not count as fresh.
    if (age >= 0 && age < freshnessLifetime(response, cached.storedAt)) return CacheUse::Serve;
  }
  return validators && response.isHTTP() ? CacheUse::Revalidate : CacheUse::Load;
}

URLRequest conditionalRequest(const URLRequest& request, const CachedURLResponse& cached) {
  // Works on a copy. Validators the caller has set itself stay as they are; only empty ones are
  // filled from the entry.
  URLRequest conditional = request;
  if (conditional.valueForHTTPHeaderField(u"If-None-Match").isEmpty())
    conditional.setIfNoneMatch(cached.response.ETag());
  if (conditional.valueForHTTPHeaderField(u"If-Modified-Since").isEmpty())
    conditional.setIfModifiedSince(cached.response.lastModified());
  return conditional;
}

CachedURLResponse revalidatedResponse(const CachedURLResponse& cached, const URLResponse& notModified,
                                      const QDateTime& now) {
  HTTPHeaderFields headers = cached.response.allHeaderFields();
  // These fields describe a body, and a 304 has none. If it sends `Content-Length: 0`, a stored
  // body of 5000 bytes must keep its own length.
  static const QStringList kBodyFields = {u"Content-Length"_qs, u"Content-Encoding"_qs, u"Transfer-Encoding"_qs,
                                          u"Content-Type"_qs, u"Content-Range"_qs};
  for (const auto& [name, value] : notModified.allHeaderFields()) {
    const bool bodyField = std::any_of(kBodyFields.begin(), kBodyFields.end(), [&](const QString& f) {
      return f.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (!bodyField) headers.setValue(name, value);
  }
  CachedURLResponse updated = cached;
  // Keeps the stored status, since isStorable would refuse a 304.
  updated.response = URLResponse::HTTPResponse(cached.response.url(), cached.response.statusCode(), headers);
  updated.storedAt = now;
  return updated;
}

}  // namespace orvix::web
