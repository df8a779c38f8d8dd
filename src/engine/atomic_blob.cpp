/*
 * Creates, reads, compares, verifies and writes blob values, whose bytes are either held by the
 * object or read on demand from a net file. Reads try memory first and then go through
 * sourceFile(), which needs a resolver, a neuron and a nonzero position, so a nonempty blob made
 * from a record yields bytes only after setNeuron() and setPositionInFile(). data() also places
 * what it loaded in one process-wide cache. That cache is a list threaded through the blobs
 * themselves; its links, counters and cached copies are used under its mutex.
 */
#include "engine/atomic_blob.h"

#include <QFile>
#include "platform/atomic_file.h"
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/assertions.h"
#include "platform/byte_order.h"
#include "platform/log.h"
#include "text/crc32.h"

namespace orvix::engine {

namespace {
std::atomic<NeuronFileResolver> gResolver{nullptr};
constexpr uint64_t PageSize = 4096;
// 1 and 4096 both give 4096, 4097 gives 8192, and 0 stays 0.
uint64_t roundUpToPage(uint64_t n) { return (n + PageSize - 1) / PageSize * PageSize; }
}  // namespace

void setNeuronFileResolver(NeuronFileResolver resolver) { gResolver.store(resolver); }

// The process-wide cache of blob bytes read from files: a list, oldest first.
struct BlobCache {
  // The list helpers below do not lock; their callers must already hold this.
  std::recursive_mutex mutex;
  AtomicBlob* first = nullptr;
  AtomicBlob* last = nullptr;
  uint64_t count = 0;
  uint64_t totalSize = 0;
  uint64_t maxEntrySize = 4096;
  uint64_t maxTotalSize = 32768;
  uint64_t maxCount = 16;
  // Updated when a blob leaves or the limits are set, not on insertion. With maxCount 16, the 16th
  // insertion leaves it false; the 17th evicts one blob, and the remaining 16 make it true.
  bool full = false;

  static BlobCache& shared() {
    static BlobCache cache;
    return cache;
  }

  // Changes the links but not count or totalSize, so memoryData() can pair it with append() to
  // move a blob without touching the totals.
  void unlink(const AtomicBlob* blob) {
    if (blob->cachePrev_) blob->cachePrev_->cacheNext_ = blob->cacheNext_;
    else first = blob->cacheNext_;
    if (blob->cacheNext_) blob->cacheNext_->cachePrev_ = blob->cachePrev_;
    else last = blob->cachePrev_;
    blob->cachePrev_ = blob->cacheNext_ = nullptr;
  }

  void append(const AtomicBlob* blob) {
    auto* b = const_cast<AtomicBlob*>(blob);
    b->cachePrev_ = last;
    b->cacheNext_ = nullptr;
    if (last) last->cacheNext_ = b;
    else first = b;
    last = b;
  }

  // Takes the blob out of the list and drops its cached copy.
  void remove(const AtomicBlob* blob) {
    unlink(blob);
    --count;
    // The size is taken from the cached copy, so this must come before the reset below.
    totalSize -= static_cast<uint64_t>(blob->cached_->size());
    full = count >= maxCount;
    blob->cached_.reset();
  }

  // Removes from the front. The blob just appended can go as well: 2000 bytes under a total limit
  // of 1024 empties the whole list.
  void evictWhileOverLimits() {
    while (first && (count > maxCount || totalSize > maxTotalSize)) remove(first);
  }
};

// ---- creation -----------------------------------------------------------------

Ref<AtomicBlob> AtomicBlob::makeWithData(const QByteArray& data) {
  // The record head stores the length in 32 bits.
  ORVIX_ASSERT(uint64_t(data.size()) <= 0xFFFFFFFFu);
  auto blob = Ref<AtomicBlob>::adopt(new AtomicBlob(static_cast<uint32_t>(data.size()), text::crc32(data)));
  // data_ is set even for null input, so a blob made here is answered from its own bytes and never
  // looks for a file.
  blob->data_ = data.isNull() ? QByteArray("", 0) : data;
  return blob;
}

Ref<AtomicBlob> AtomicBlob::makeWithBytes(const void* bytes, uint32_t length) {
  // A null pointer makes an empty blob whatever length is given.
  return makeWithData(QByteArray(static_cast<const char*>(bytes ? bytes : ""), bytes ? length : 0));
}

Ref<AtomicBlob> AtomicBlob::makeWithBytesNoCopy(void* bytes, uint32_t length) {
  auto blob = makeWithBytes(bytes, length);
  // The bytes were copied above, so the block can go at once; the caller must not use the pointer
  // after this call.
  std::free(bytes);
  return blob;
}

Ref<AtomicBlob> AtomicBlob::initWithPersistentBytes(const PersistentRecord& record) {
  const uint8_t* bytes = record.bytes;
  // The length is tested before any byte is read. The mask drops the flag bits, so a record
  // written with flags is still recognised.
  if (!bytes || record.length < AtomicBlobHeaderSize || (bytes[0] & RecordCodeMask) != BlobRecordCode) return nullptr;
  uint32_t n = getBigEndian32(bytes + 4);
  // The data must fit in what follows the record's head.
  if (record.inMemory) {
    if (n > record.size) return nullptr;
  } else if (record.inFile) {
    uint64_t size = record.inFile->size();
    uint64_t start = record.position + AtomicBlobHeaderSize;
    // Testing start first keeps the unsigned subtraction from wrapping, and subtracting avoids a
    // sum with the untrusted length n.
    if (start > size || size - start < n) return nullptr;
  }
  // Only length and CRC are taken over; whether the data matches the CRC is left to verifyCRC().
  return Ref<AtomicBlob>::adopt(new AtomicBlob(n, getBigEndian32(bytes + 8)));
}

AtomicBlob::~AtomicBlob() {
  BlobCache& cache = BlobCache::shared();
  // The list holds plain pointers and does not keep blobs alive, so a cached blob must leave it
  // before its memory goes. The lock is needed even for the test, as an eviction on another thread
  // may be resetting cached_.
  std::lock_guard lock(cache.mutex);
  if (cached_) cache.remove(this);
}

// ---- cache --------------------------------------------------------------------

void AtomicBlob::setMaxCacheEntrySize(uint64_t entrySize, uint64_t totalSize, uint64_t count) {
  BlobCache& cache = BlobCache::shared();
  std::lock_guard lock(cache.mutex);
  cache.maxEntrySize = std::max<uint64_t>(entrySize, 16);
  cache.maxTotalSize = std::max<uint64_t>(totalSize, 1024);
  cache.maxCount = std::max<uint64_t>(count, 16);
  cache.full = cache.count >= cache.maxCount;
  // Looks at count and total size only: a cached blob above a lowered entry size stays while both
  // of those fit.
  cache.evictWhileOverLimits();
}

uint64_t AtomicBlob::numberOfCachedEntries() {
  std::lock_guard lock(BlobCache::shared().mutex);
  return BlobCache::shared().count;
}
uint64_t AtomicBlob::totalSizeOfCachedEntries() {
  std::lock_guard lock(BlobCache::shared().mutex);
  return BlobCache::shared().totalSize;
}
bool AtomicBlob::cacheIsFull() {
  std::lock_guard lock(BlobCache::shared().mutex);
  return BlobCache::shared().full;
}

// ---- byte access ----------------------------------------------------------------

RecordInput* AtomicBlob::sourceFile() const {
  NeuronFileResolver resolver = gResolver.load();
  // Position 0 stands for "not in a file". Empty blobs get null too, so callers deal with length 0
  // themselves.
  if (!neuron_ || positionInFile_ == 0 || length_ == 0 || !resolver) return nullptr;
  RecordInput* file = resolver(neuron_);
  if (!file) return nullptr;
  // Never allocate for data that the file cannot hold.
  uint64_t start = positionInFile_ + AtomicBlobHeaderSize;
  uint64_t size = file->size();
  if (start > size || size - start < length_) return nullptr;
  return file;
}

std::optional<QByteArray> AtomicBlob::loadFromFile() const {
  RecordInput* file = sourceFile();
  if (!file) return std::nullopt;
  QByteArray bytes(static_cast<qsizetype>(length_), '\0');
  if (file->readAt(positionInFile_ + AtomicBlobHeaderSize, bytes.data(), length_) != length_) return std::nullopt;
  return bytes;
}

std::optional<QByteArray> AtomicBlob::memoryData(bool touch) const {
  // data_ is set only at creation, so it needs no lock.
  if (data_) return data_;
  BlobCache& cache = BlobCache::shared();
  std::lock_guard lock(cache.mutex);
  if (!cached_) return std::nullopt;
  // Until the cache is full the order stays that of insertion. Moving a blob that is already last
  // would change nothing.
  if (touch && cache.full && cache.last != this) {
    cache.unlink(this);
    cache.append(this);
  }
  return cached_;
}

bool AtomicBlob::isCached() const {
  if (data_) return true;
  std::lock_guard lock(BlobCache::shared().mutex);
  return cached_.has_value();
}

std::optional<QByteArray> AtomicBlob::data() const {
  if (auto bytes = memoryData(true)) return bytes;
  // No bytes are always at hand: an empty blob read from a file equals any
  // other empty blob.
  if (length_ == 0) return QByteArray("", 0);
  // The file is read without the cache lock, so a slow read does not hold up other users of the
  // cache.
  auto loaded = loadFromFile();
  if (!loaded) return std::nullopt;
  BlobCache& cache = BlobCache::shared();
  std::lock_guard lock(cache.mutex);
  // Another thread may have cached this blob during the read; appending it twice would corrupt the
  // links and count its bytes double.
  if (cached_ || length_ > cache.maxEntrySize) return loaded;
  cache.append(this);
  cached_ = loaded;
  cache.count += 1;
  cache.totalSize += length_;
  // This may evict the blob just added; loaded keeps its own reference to the bytes and stays
  // valid.
  cache.evictWhileOverLimits();
  return loaded;
}

bool AtomicBlob::getBytes(void* dst) const {
  if (length_ == 0) return true;
  if (auto bytes = memoryData(true)) {
    if (length_) std::memcpy(dst, bytes->constData(), length_);
    return true;
  }
  RecordInput* file = sourceFile();
  return file && file->readAt(positionInFile_ + AtomicBlobHeaderSize, dst, length_) == length_;
}

bool AtomicBlob::appendDataTo(QByteArray& out) const {
  auto bytes = data();
  if (!bytes) return false;
  out.append(*bytes);
  return true;
}

bool AtomicBlob::writeToFile(const QString& path, bool atomically) const {
  // Unlike data(), this path does not add bytes read from the file to the cache.
  std::optional<QByteArray> bytes = memoryData(true);
  if (!bytes && length_ == 0) bytes = QByteArray("", 0);
  if (!bytes) bytes = loadFromFile();
  if (!bytes) return false;
  return writeFileAtomicallyOrInPlace(path, *bytes, atomically);
}

bool AtomicBlob::verifyCRC(CRCScratchBuffer* scratch) const {
  // Passing false keeps a verification pass from reordering the cache. When a cached copy exists,
  // that copy is checked and the file is not read.
  if (auto bytes = memoryData(false)) return text::crc32(*bytes) == crc32_;
  // The CRC-32 of no bytes is 0.
  if (length_ == 0) return crc32_ == 0;
  RecordInput* file = sourceFile();
  if (!file || !scratch) return false;
  // The first use allocates at least 65536 bytes, so that small blobs share one allocation: length
  // 100 gives 65536, length 70000 gives 73728. Later calls only grow the buffer.
  if (scratch->buffer.empty()) scratch->buffer.resize(std::max<uint64_t>(65536, roundUpToPage(length_)));
  else if (scratch->buffer.size() < length_) scratch->buffer.resize(roundUpToPage(length_));
  if (file->readAt(positionInFile_ + AtomicBlobHeaderSize, scratch->buffer.data(), length_) != length_) return false;
  return text::CRC32(scratch->buffer.data(), length_) == crc32_;
}

// ---- protocol -------------------------------------------------------------------

bool AtomicBlob::isEqualToAtomic(const Atomic* other) const {
  if (!other || other->type() != BlobType) return false;
  auto* o = static_cast<const AtomicBlob*>(other);
  if (o == this) return true;
  // Comparing CRC and length first avoids file reads for most unequal blobs; the bytes are still
  // compared below because different data can share a CRC.
  if (o->crc32_ != crc32_ || o->length_ != length_) return false;
  auto mine = data();
  auto theirs = o->data();
  // If either side's bytes cannot be had, the blobs count as unequal.
  return mine && theirs && *mine == *theirs;
}

float AtomicBlob::analogyToAtomic(const Atomic* other, uint64_t) const { return isEqualToAtomic(other) ? 1.0f : 0.0f; }

float AtomicBlob::isAnalogyToAtomic(const Atomic* other, uint64_t, float above) const {
  // Equality scores exactly 1, so a threshold above 1 is refused without loading any bytes.
  return above <= 1.0f && isEqualToAtomic(other) ? 1.0f : 0.0f;
}

QString AtomicBlob::description() const { return QString::asprintf("BLOB {%d bytes}", int(length_)); }
QString AtomicBlob::string() const { return QString::asprintf("{%d bytes}", int(length_)); }
QString AtomicBlob::upperCaseString() const { return QString::asprintf("{%d BYTES}", int(length_)); }

void AtomicBlob::writeHead(uint8_t* dst, uint64_t flags) const {
  dst[0] = static_cast<uint8_t>(BlobRecordCode | static_cast<uint8_t>(flags));
  // The number of head bytes after the first two: 12 - 2 = 10.
  dst[1] = 10;
  dst[2] = dst[3] = 0;
  putBigEndian32(dst + 4, length_);
  putBigEndian32(dst + 8, crc32_);
}

// dst needs room for persistentSize() bytes, for example 15 for a 3-byte blob.
uint64_t AtomicBlob::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  writeHead(dst, flags);
  if (length_ == 0) return AtomicBlobHeaderSize;
  if (auto bytes = memoryData(false)) {
    std::memcpy(dst + AtomicBlobHeaderSize, bytes->constData(), length_);
    return persistentSize();
  }
  RecordInput* file = sourceFile();
  bool ok = file && file->readAt(positionInFile_ + AtomicBlobHeaderSize, dst + AtomicBlobHeaderSize, length_) == length_;
  ORVIX_DEBUG_ASSERT(ok);
  return ok ? persistentSize() : 0;
}

// Answers the bytes written; a result below persistentSize() means failure. The buffer is needed
// only when the data is not in memory.
uint64_t AtomicBlob::copyPersistentDataToFile(RecordOutput* out, uint64_t flags, uint8_t* buffer, uint64_t size) const {
  uint8_t head[AtomicBlobHeaderSize];
  writeHead(head, flags);
  uint64_t written = out->write(head, AtomicBlobHeaderSize);
  if (written != AtomicBlobHeaderSize || length_ == 0) return written;
  if (auto bytes = memoryData(false)) return written + out->write(bytes->constData(), length_);
  // Copy from the net file through the caller's buffer.
  RecordInput* file = sourceFile();
  bool ok = file && buffer && size > 0;
  for (uint64_t done = 0; ok && done < length_;) {
    // The last chunk may be shorter: 10 bytes through a 4-byte buffer go as 4, 4 and 2.
    uint64_t chunk = std::min<uint64_t>(size, length_ - done);
    ok = file->readAt(positionInFile_ + AtomicBlobHeaderSize + done, buffer, chunk) == chunk;
    if (!ok) break;
    uint64_t put = out->write(buffer, chunk);
    written += put;
    ok = put == chunk;
    done += chunk;
  }
  ORVIX_DEBUG_ASSERT(ok);
  return written;
}

}  // namespace orvix::engine
