#include "storage/url_storage.h"

#include <random>
#include <cerrno>
#include <unistd.h>
#include <QFile>

#include <thread>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>
#include <limits>

#include "platform/assertions.h"
#include "platform/log.h"
#include "platform/read_access.h"
#include "storage/data_compression.h"
#include "storage/file_utilities.h"
#include "storage/keyed_data.h"
#include "storage/property_list.h"
#include "services/file_manager_extensions.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_utilities.h"

namespace orvix::storage {

namespace fs = file_internal;

namespace {

// Whether anything (a dangling link too) has this name.
bool pathIsTaken(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes what has this name unless it is a regular file.
void removeUnlessRegularFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) ::unlink(native.constData());
}

}  // namespace

// An atomic write ended by a kill or a power loss leaves its hidden
// temporary file beside the index ("." + file name + ".tmp-" and six
// characters). Only the store that holds the block file's exclusive lock
// writes its index, so while it holds it no such file is in use: those of
// this store's index and index backup go.
void URLStorage::removeLeftTemporaries() {
  const QString prefix = QLatin1Char('.') + name_ + QLatin1Char('.') + indexExtension();
  const QRegularExpression own(QStringLiteral("^%1~?\\.tmp-[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(prefix)));
  const QDir folder(baseDir_);
  for (const QString& entry : folder.entryList({prefix + QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden | QDir::System)) {
    if (!own.match(entry).hasMatch()) continue;
    const QByteArray native = QFile::encodeName(folder.filePath(entry));
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(native.constData());
  }
}

URLStorage::URLStorage(const QString& baseDirectory, const QString& name, bool simplified, uint32_t key,
                       int32_t indexFormat) {
  if (baseDirectory.isNull() || name.isNull()) orvix::detail::assertionFailed(__FILE__, __LINE__, "baseDir!=nil && name!=nil");
  baseDir_ = baseDirectory;
  name_ = name;
  simplified_ = simplified;
  indexFormat_ = indexFormat;
  creationKey_ = key;
  ownIndexFileOnly_ = key != 0;
  services::createPath(baseDir_);
  blockStorage_ = BlockStorage::blockStorageForUpdatingAtPath(storagePath());
  blockStorage_->setBlockSize(512);
  if (blockStorage_->isValid()) removeLeftTemporaries();
  // Anything at the marker's name counts as the marker (a link that leads
  // nowhere too): the map is rebuilt and the name removed.
  const bool unflushed = key != 0 && pathIsTaken(changingMarkerPath());
  if (key != 0 && blockStorage_->isValid() && (unflushed || !QFileInfo::exists(indexPath()))) {
    // Blocks without an index, or changed after the index was last written
    // (a run that ended before its flush): the map is made from the blocks
    // themselves.
    if (blockStorage_->lengthOfFile() > 0) {
      logWarning("%s: index file %s %s; rebuilding it from the blocks", qPrintable(description()),
                 qPrintable(indexPath()),
                 unflushed ? "may not show changes made after it was written" : "is missing");
      rebuiltAtOpen_ = true;
    }
    if (reindexUsingKey(key) && unflushed) fs::removeFileAndSync(changingMarkerPath());
  }
}

void URLStorage::setChangeObserver(std::function<bool(const QString& key)> observer) {
  std::lock_guard guard(lock_);
  changeObserver_ = std::move(observer);
  if (rebuildUnreported_ && changeObserver_) {
    rebuildUnreported_ = false;
    if (!changeObserver_(QString())) {
      logError("%s: the rebuilt map could not be noted", qPrintable(description()));
      writeFailed_ = true;
    }
  }
}

bool URLStorage::storingFailedLocked() const {
  return writeFailed_ || (blockStorage_ && blockStorage_->writeFailed());
}

bool URLStorage::storingFailed() const {
  std::lock_guard guard(lock_);
  return storingFailedLocked();
}

bool URLStorage::noteChange(const QString& key) {
  if (changesMarked_ && !markerWritten_ && blockStorage_ && blockStorage_->isValid()) {
    // The marker is on the disk before any block changes. Whatever is at its
    // name and is no regular file (a link, a FIFO) goes first: the marker is
    // never made through it, and crash protection never stays off.
    removeUnlessRegularFile(changingMarkerPath());
    if (fs::createFileAndSync(changingMarkerPath()))
      markerWritten_ = true;
    else
      logError("%s: cannot write %s before a change", qPrintable(description()), qPrintable(changingMarkerPath()));
  }
  if (changeObserver_) {
    if (changeObserver_(key)) return true;
    // A change that is not noted would be missed by whoever follows the
    // notes: it is not made.
    if (!writeFailed_) logError("%s: a change could not be noted; it is not made", qPrintable(description()));
    writeFailed_ = true;
    return false;
  }
  if (key.isEmpty() && rebuiltAtOpen_) rebuildUnreported_ = true;
  return true;
}

URLStorage::~URLStorage() { close(); }

QString URLStorage::indexExtension() const {
  switch (indexFormat_) {
    case 1: return QStringLiteral("urlIndex");
    case 2: return QStringLiteral("urlStore");
    default: return QStringLiteral("urls");
  }
}

QString URLStorage::path() const { return baseDir_ + QLatin1Char('/') + name_; }
QString URLStorage::storagePath() const { return path() + QLatin1Char('.') + storageExtension(); }
QString URLStorage::indexPath() const { return path() + QLatin1Char('.') + indexExtension(); }
QString URLStorage::description() const { return QStringLiteral("URLStorage '%1' <%2>").arg(name_, baseDir_); }

bool URLStorage::isValid() const {
  std::lock_guard guard(lock_);
  return blockStorage_ && blockStorage_->isValid();
}

int URLStorage::openError() const {
  std::lock_guard guard(lock_);
  return blockStorage_ ? blockStorage_->openError() : 0;
}

uint64_t URLStorage::blockSize() const { return blockStorage_ ? blockStorage_->blockSize() : 0; }
void URLStorage::setBlockSize(uint64_t blockSize) {
  if (blockStorage_) blockStorage_->setBlockSize(blockSize);
}
bool URLStorage::isCompressed() const { return blockStorage_ && blockStorage_->isCompressed(); }
void URLStorage::setCompressed(bool compressed) {
  if (blockStorage_) blockStorage_->setCompressed(compressed);
}

// ---------------------------------------------------------------------------
// Map keys

namespace {

bool isPathString(const QString& s) {
  return s.startsWith(QLatin1Char('/')) || s.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive);
}

}  // namespace

QString URLStorage::normalizedIndexURL(const QString& url) const {
  if (url.isNull()) return {};
  // File paths compare as the bytes they are: only web addresses are folded.
  if (isPathString(url)) return url;
  const QString key = simplified_ ? web::simplifiedStringURL(url) : url;
  return key.toLower();
}

QString URLStorage::normalizedIndexURL(const QUrl& url) const {
  if (url.isEmpty()) return {};
  if (url.isLocalFile()) return url.toLocalFile();
  const QString key =
      simplified_ ? web::simplifiedStringURL(web::URL::fromQUrl(url)) : url.toString(QUrl::FullyEncoded);
  return key.toLower();
}

QString URLStorage::normalizedIndexURLFromData(const QByteArray& data, uint32_t urlKey) const {
  const QString url = stringForKey(data, urlKey);
  if (url.isEmpty()) return {};
  if (url.startsWith(QLatin1Char('/'))) return url;
  if (!QUrl(url, QUrl::StrictMode).isValid()) return {};
  return normalizedIndexURL(url);
}

bool URLStorage::isURL(const QString& url, const QString& otherURL) const {
  const QString a = normalizedIndexURL(url);
  const QString b = normalizedIndexURL(otherURL);
  return !a.isNull() && !b.isNull() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------
// The map and the index file

URLStorage::IndexRead URLStorage::readIndex(Map* map, uint64_t* identifier) const {
  map->clear();
  std::optional<QByteArray> bytes;
  if (ownIndexFileOnly_) {
    QString problem;
    bytes = readOwnRegularFile(indexPath(), std::numeric_limits<qint64>::max() / 2, &problem, true);
    if (!bytes && !problem.isEmpty()) {
      logWarning("%s: index file %s is not the store's own (%s)", qPrintable(description()), qPrintable(indexPath()),
                 qPrintable(problem));
      return IndexRead::Unreadable;
    }
  } else {
    bytes = dataWithKeyedFile(indexPath());
  }
  if (!bytes) return QFileInfo::exists(indexPath()) ? IndexRead::Unreadable : IndexRead::Missing;
  // A flush never writes an empty index, so an empty file is a damaged one.
  if (bytes->isEmpty()) return IndexRead::Unreadable;
  switch (indexFormat_) {
    case 1: {
      if (!storage::isValid(*bytes)) return IndexRead::Unreadable;
      struct Context {
        Map* map;
        uint64_t* identifier;
        uint64_t offset = 0;
      } context{map, identifier};
      auto handler = +[](uint32_t tag, uint32_t key, const void* value, void* ctx) {
        auto* c = static_cast<Context*>(ctx);
        if (key == KeyedKey::POS && tag == KeyedTag::VXul) {
          c->offset = *static_cast<const uint64_t*>(value);
        } else if (key == KeyedKey::SID && tag == KeyedTag::VXul) {
          if (c->identifier) *c->identifier = *static_cast<const uint64_t*>(value);
        } else if (key == KeyedKey::URL && tag == KeyedTag::VXst) {
          c->map->insert(*static_cast<const QString*>(value), c->offset);
        }
        return false;
      };
      handleKeyedDataUsingHandler(*bytes, handler, 0, true, false, &context);
      return IndexRead::Ok;
    }
    case 2: {
      if (!storage::isValid(*bytes)) return IndexRead::Unreadable;
      const QVariantMap pairs = getKeyedValues(*bytes);
      for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        bool ok = false;
        const qint64 offset = it.value().toLongLong(&ok);
        if (ok && offset >= 0) map->insert(it.key(), static_cast<uint64_t>(offset));
      }
      return IndexRead::Ok;
    }
    default: {
      std::optional<QVariant> plist = propertyListFromData(*bytes);
      if (!plist || plist->metaType().id() != QMetaType::QVariantMap) return IndexRead::Unreadable;
      const QVariantMap dict = plist->toMap();
      for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        bool ok = false;
        const qint64 offset = it.value().toLongLong(&ok);
        if (ok && offset >= 0) map->insert(it.key(), static_cast<uint64_t>(offset));
      }
      return IndexRead::Ok;
    }
  }
}

URLStorage::Map& URLStorage::existingURLsLocked() {
  if (existingURLs_) return *existingURLs_;
  Map map;
  uint64_t identifier = 0;
  const IndexRead read = readIndex(&map, &identifier);
  existingURLs_ = std::move(map);
  if (identifier != 0) identifier_ = identifier;
  if (read == IndexRead::Ok) return *existingURLs_;
  const bool hasBlocks = blockStorage_ && blockStorage_->isValid() && blockStorage_->lengthOfFile() > 0;
  if (!hasBlocks) return *existingURLs_;
  const char* what = read == IndexRead::Missing ? "missing" : "unreadable";
  if (creationKey_ != 0) {
    logWarning("%s: index file %s is %s; rebuilding it from the blocks", qPrintable(description()),
               qPrintable(indexPath()), what);
    reindexLocked(creationKey_);
    if (!existingURLs_) {
      // The rebuilt map was written and dropped by the flush: read it back.
      Map rebuilt;
      readIndex(&rebuilt, &identifier_);
      existingURLs_ = std::move(rebuilt);
    }
  } else {
    logWarning("%s: index file %s is %s; the blocks are kept but cannot be found by URL",
               qPrintable(description()), qPrintable(indexPath()), what);
  }
  return *existingURLs_;
}

void URLStorage::clearChangingMarker() {
  if (!markerWritten_) return;
  // Once the map on the disk shows every change, the marker goes; should
  // its removal not reach the disk, the next open only rebuilds the map.
  if (::unlink(QFile::encodeName(changingMarkerPath()).constData()) == 0 || errno == ENOENT) markerWritten_ = false;
}

uint64_t URLStorage::identifier() {
  std::lock_guard guard(lock_);
  if (indexFormat_ != 1 || !isValid()) return 0;
  existingURLsLocked();
  return identifier_;
}

bool URLStorage::writeURLs(const Map& map, const QString& path) const {
  QByteArray bytes;
  switch (indexFormat_) {
    case 0: {
      QVariantMap dict;
      for (auto it = map.cbegin(); it != map.cend(); ++it) dict.insert(it.key(), qint64(it.value()));
      bytes = binaryPropertyListFromValue(dict);
      if (bytes.isEmpty()) return false;
      break;
    }
    case 1:
      bytes.reserve(map.size() * 64 + 16);
      addUnsignedLongLong(bytes, identifier_, KeyedKey::SID);
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        addUnsignedLongLong(bytes, it.value(), KeyedKey::POS);
        addString(bytes, it.key(), KeyedKey::URL);
      }
      break;
    case 2:
      bytes.reserve(map.size() * 256);
      // Pairs are written directly so that the block at offset 0 keeps its
      // entry (the general pair writer stores no zero numbers).
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!addString(bytes, it.key(), KeyedKey::Key)) continue;
        addSignedLongLong(bytes, static_cast<int64_t>(it.value()), KeyedKey::Val);
      }
      break;
    default:
      return false;
  }
  // The atomic writer follows a symbolic link to the file it leads to.
  if (ownIndexFileOnly_) removeUnlessRegularFile(path);
  return fs::writeFileAtomically(path, bytes);
}

bool URLStorage::flushLocked() {
  if (!blockStorage_ || !blockStorage_->isValid()) return false;
  bool ok = true;
  if (flushObserver_ && !flushObserver_()) {
    logError("%s: the notes of its changes are not on the disk; the index file is not written",
             qPrintable(description()));
    writeFailed_ = true;
    ok = false;
  }
  ok = blockStorage_->synchronizeFile() && ok;
  if (!existingURLs_) return ok;
  if (!existingURLs_->isEmpty()) {
    if (identifier_ == 0 && indexFormat_ == 1) {
      std::random_device device;
      while (identifier_ == 0) identifier_ = uint64_t(device()) << 32 | device();
    }
    // Written only over blocks that are on the disk: a map that names a
    // block the disk does not hold yet would outlive a power loss.
    if (!ok || !writeURLs(*existingURLs_, indexPath())) {
      logError("%s: cannot write index file %s", qPrintable(description()), qPrintable(indexPath()));
      writeFailed_ = true;
      // The map stays in memory: the file's map lacks this session's
      // changes, and the marker left makes the next open rebuild it.
      return false;
    }
    // After a failed write the blocks themselves may be damaged: only a
    // rebuild at the next open finds out which.
    if (!storingFailedLocked()) clearChangingMarker();
  } else if (emptiedBySession_ || blockStorage_->lengthOfFile() == 0) {
    ok = blockStorage_->truncateFileAtOffset(0) && ok;
    ok = services::removePath(indexPath()) && ok;
    if (!ok) {
      writeFailed_ = true;
      return false;
    }
    emptiedBySession_ = false;
    if (!storingFailedLocked()) clearChangingMarker();
  } else {
    // An empty map that nothing here emptied (a lost index, a reindex that
    // found no URL) must not wipe the blocks.
    logWarning("%s: no URL is mapped but the block file holds data; it is kept", qPrintable(description()));
  }
  existingURLs_.reset();
  return ok;
}

std::optional<uint64_t> URLStorage::keyForURL(const QString& url) {
  std::lock_guard guard(lock_);
  const QString key = normalizedIndexURL(url);
  if (key.isNull() || !blockStorage_ || !blockStorage_->isValid()) return std::nullopt;
  const Map& map = existingURLsLocked();
  auto it = map.constFind(key);
  if (it == map.cend()) return std::nullopt;
  return it.value();
}

QStringList URLStorage::existingURLs() {
  std::lock_guard guard(lock_);
  if (!isValid()) return {};
  return existingURLsLocked().keys();
}

uint64_t URLStorage::count() {
  std::lock_guard guard(lock_);
  if (!isValid()) return 0;
  return static_cast<uint64_t>(existingURLsLocked().size());
}

// ---------------------------------------------------------------------------
// Blocks by URL

bool URLStorage::existsDataForURL(const QString& url) {
  std::lock_guard guard(lock_);
  return keyForURL(url).has_value();
}

std::optional<QByteArray> URLStorage::mutableCopyOfDataForURL(const QString& url) {
  std::lock_guard guard(lock_);
  const std::optional<uint64_t> offset = keyForURL(url);
  if (!offset || !blockStorage_->seekToFileOffset(*offset)) return std::nullopt;
  std::optional<QByteArray> block = blockStorage_->mutableCopyOfNextAvailableBlock();
  // A block found further on belongs to another URL.
  if (block && blockStorage_->offsetOfLastBlock() != *offset) {
    logWarning("%s: the block of %s at %llu is damaged or deleted", qPrintable(description()), qPrintable(url),
               static_cast<unsigned long long>(*offset));
    return std::nullopt;
  }
  return block;
}

std::vector<std::optional<QByteArray>> URLStorage::dataForURLs(const QStringList& urls, unsigned threads,
                                                               qsizetype headBytes) {
  std::vector<std::optional<QByteArray>> out(size_t(urls.size()));
  // Held throughout: the threads below read the block file for this one,
  // and no block may change under them.
  std::lock_guard guard(lock_);
  constexpr uint64_t NoOffset = ~uint64_t(0);
  std::vector<uint64_t> offsets(out.size(), NoOffset);
  for (qsizetype i = 0; i < urls.size(); ++i)
    if (const std::optional<uint64_t> offset = keyForURL(urls[i])) offsets[size_t(i)] = *offset;
  if (!blockStorage_ || !blockStorage_->isValid()) return out;
  const uint64_t fileLength = blockStorage_->lengthOfFile();
  // Each block is read, checked and inflated on one of the threads: the
  // reads are a few system calls each, which cost more than the inflating
  // on a virtual machine.
  std::atomic<size_t> next{0};
  auto readBlocks = [&] {
    for (size_t i; (i = next++) < out.size();) {
      if (offsets[i] == NoOffset) continue;
      bool isDeflated = false;
      std::optional<QByteArray> block = blockStorage_->storedBlockAt(offsets[i], fileLength, &isDeflated);
      if (!block) {
        logWarning("%s: the block of %s at %llu is damaged or deleted", qPrintable(description()),
                   qPrintable(urls[qsizetype(i)]), static_cast<unsigned long long>(offsets[i]));
        continue;
      }
      if (!isDeflated) {
        if (headBytes >= 0) block->truncate(headBytes);
        out[i] = std::move(block);
        continue;
      }
      out[i] = headBytes >= 0 ? dataByInflatingHead(*block, headBytes) : dataByInflatingData(*block);
      if (!out[i]) logError("%s: invalid compressed data for %s", qPrintable(description()), qPrintable(urls[qsizetype(i)]));
    }
  };
  std::vector<std::thread> pool;
  const size_t helpers = std::min<size_t>(threads > 0 ? threads - 1 : 0, out.size() / 16);
  for (size_t t = 0; t < helpers; ++t) pool.emplace_back(readBlocks);
  readBlocks();
  for (std::thread& t : pool) t.join();
  return out;
}

bool URLStorage::refuseWhileOptimizing() const {
  if (!optimizing_.load()) return false;
  logWarning("%s: refused a change while the store is being compacted", qPrintable(description()));
  return true;
}

bool URLStorage::appendBlock(const QByteArray& data, const QString& key, bool didDelete) {
  // The map is loaded before the file grows, so that a store without index
  // is judged by the blocks it had.
  existingURLsLocked();
  const uint64_t offset = blockStorage_->seekToEndOfFile();
  if (!blockStorage_->appendBlock(data)) {
    if (didDelete) existingURLsLocked().remove(key);
    return false;
  }
  existingURLsLocked().insert(key, offset);
  return true;
}

bool URLStorage::updateBlock(const QByteArray& data, const QString& key, uint64_t offset) {
  if (!blockStorage_->seekToFileOffset(offset)) return false;
  if (blockStorage_->updateBlock(data, offset)) return true;
  if (key.isNull()) return false;
  existingURLsLocked();
  // The new block is written first: when that fails the old one still holds
  // the URL's data.
  const uint64_t newOffset = blockStorage_->seekToEndOfFile();
  if (!blockStorage_->appendBlock(data)) return false;
  existingURLsLocked().insert(key, newOffset);
  if (!blockStorage_->deleteBlockAtFileOffset(offset)) {
    logWarning("%s: the replaced block at %llu could not be marked deleted", qPrintable(description()),
               static_cast<unsigned long long>(offset));
  }
  return true;
}

bool URLStorage::addData(const QByteArray& data, const QString& url) {
  std::lock_guard guard(lock_);
  if (refuseWhileOptimizing()) return false;
  const QString key = normalizedIndexURL(url);
  if (key.isNull() || !isValid()) return false;
  const std::optional<uint64_t> offset = keyForURL(url);
  if (!noteChange(key)) return false;
  return offset ? updateBlock(data, key, *offset) : appendBlock(data, key, false);
}

bool URLStorage::addDataKnownAbsent(const QByteArray& data, const QString& url) {
  std::lock_guard guard(lock_);
  if (refuseWhileOptimizing()) return false;
  const QString key = normalizedIndexURL(url);
  if (key.isNull() || !isValid()) return false;
  if (!noteChange(key)) return false;
  return appendBlock(data, key, false);
}

bool URLStorage::updateData(const QByteArray& data, const QString& url) {
  std::lock_guard guard(lock_);
  if (refuseWhileOptimizing()) return false;
  const std::optional<uint64_t> offset = keyForURL(url);
  if (!offset) return false;
  const QString key = normalizedIndexURL(url);
  if (!noteChange(key)) return false;
  return updateBlock(data, key, *offset);
}

bool URLStorage::removeDataForURL(const QString& url) {
  std::lock_guard guard(lock_);
  if (refuseWhileOptimizing()) return false;
  const std::optional<uint64_t> offset = keyForURL(url);
  if (!offset) return false;
  if (!noteChange(normalizedIndexURL(url))) return false;
  if (!blockStorage_->deleteBlockAtFileOffset(*offset)) return false;
  Map& map = existingURLsLocked();
  map.remove(normalizedIndexURL(url));
  if (map.isEmpty()) emptiedBySession_ = true;
  return true;
}

bool URLStorage::removeAll() {
  std::lock_guard guard(lock_);
  if (refuseWhileOptimizing() || !isValid()) return false;
  if (!noteChange(QString())) return false;
  if (!blockStorage_->truncateFileAtOffset(0)) return false;
  existingURLs_ = Map();
  emptiedBySession_ = true;
  return true;
}

bool URLStorage::flush() {
  std::lock_guard guard(lock_);
  return flushLocked();
}

bool URLStorage::close() {
  std::lock_guard guard(lock_);
  if (!blockStorage_) return true;
  const bool flushed = blockStorage_->isValid() ? flushLocked() : true;
  const bool closed = blockStorage_->closeFile();
  return flushed && closed;
}

// ---------------------------------------------------------------------------
// Walks and maintenance

bool URLStorage::iterateUsingHandler(BlockStorageIteration* handler, bool optimize, uint32_t urlKey) {
  if (!handler || !isValid() || (optimize && urlKey == 0)) return false;
  if (optimize && optimizing_.exchange(true)) return false;
  uint64_t length = 0;
  {
    std::lock_guard guard(lock_);
    length = blockStorage_->lengthOfFile();
    if (optimize) existingURLsLocked();
  }
  uint64_t read = 0, write = 0;
  bool moved = false;
  bool stoppedOnDamage = false;
  for (;;) {
    if (!moved && handler->shouldCancelIterationOfStorage(this)) break;
    std::optional<QByteArray> block;
    {
      std::lock_guard guard(lock_);
      if (!blockStorage_->seekToFileOffset(read)) break;
      QByteArray deflated;
      // Damage is mended on the way, so that it hides no block behind it
      // from this walk or any later one.
      bool mended = false;
      block = blockStorage_->mutableCopyOfNextAvailableBlockMendingDamage(&deflated, &mended);
      read = blockStorage_->offsetInFile();
      // A cut or a restored slack changed the end: the walk goes to the new one.
      if (mended) length = blockStorage_->lengthOfFile();
      if (!block) {
        stoppedOnDamage = blockStorage_->stoppedOnDamage();
        break;
      }
      const uint64_t oldOffset = blockStorage_->offsetOfLastBlock();
      if (oldOffset + blockStorage_->lengthOfLastBlock() > length) {
        block.reset();
        break;
      }
      if (optimize) {
        // Relocating under the lock keeps readers off the half-moved block.
        uint64_t next = 0;
        if (blockStorage_->optimizeLastBlock(*block, &deflated, write, &next)) {
          moved = true;
          if (oldOffset != write) {
            const QString key = normalizedIndexURLFromData(*block, urlKey);
            Map& map = existingURLsLocked();
            auto it = map.find(key);
            // Only the entry that pointed at this block follows it.
            if (!key.isNull() && it != map.end() && it.value() == oldOffset) it.value() = write;
          }
        }
        write = next;
      }
    }
    handler->storage(this, *block, std::nullopt);
  }
  bool ok = true;
  if (moved) {
    std::lock_guard guard(lock_);
    if (stoppedOnDamage) {
      // Damage that could not be mended ends the walk before the end: what
      // lies behind it stays. The moved blocks' old bytes between the last
      // moved block and the damage become a deleted block.
      ok = blockStorage_->synchronizeFile() && (read == write || blockStorage_->markRangeDeleted(write, read));
    } else {
      ok = blockStorage_->synchronizeFile() && blockStorage_->truncateFileAtOffset(write);
    }
    ok = flushLocked() && ok;
  }
  if (optimize) optimizing_ = false;
  return ok;
}

void URLStorage::initHandler(BlockStorageIteration* handler, uint32_t urlKey) {
  handler_ = handler;
  urlKey_ = urlKey;
  tempURLs_.clear();
}

void URLStorage::deinitHandler() {
  handler_ = nullptr;
  urlKey_ = 0;
  tempURLs_.clear();
}

bool URLStorage::storage(IterableStorage* storage, const QByteArray& data, std::optional<uint64_t> key) {
  const QString mapKey = normalizedIndexURLFromData(data, urlKey_);
  if (mapKey.isNull()) {
    logWarning("%s: a block without URL is copied without entry", qPrintable(description()));
  } else if (tempURLs_.contains(mapKey)) {
    logMessage(LogLevel::Plain, QStringLiteral("Duplicate URL %1").arg(mapKey));
    return false;
  } else {
    tempURLs_.insert(mapKey, key.value_or(0));
  }
  if (handler_) handler_->storage(storage, data, key);
  return true;
}

bool URLStorage::shouldCancelIterationOfStorage(IterableStorage* storage) {
  return handler_ && handler_->shouldCancelIterationOfStorage(storage);
}

bool URLStorage::backupUsingHandler(BlockStorageIteration* handler, uint32_t urlKey) {
  std::lock_guard guard(lock_);
  if (urlKey == 0 || !isValid()) return false;
  const QString temporary = storagePath() + QLatin1Char('-');
  initHandler(handler, urlKey);
  bool ok = blockStorage_->optimizeToPath(temporary, false, this);
  if (ok) {
    // The copy replaces the old backup in one rename; the store is untouched.
    ok = fs::renamePath(temporary, storagePath() + QLatin1Char('~'));
    if (ok) {
      const QString backupIndex = indexPath() + QLatin1Char('~');
      ok = tempURLs_.isEmpty() ? services::removePath(backupIndex) : writeURLs(tempURLs_, backupIndex);
    }
  }
  if (!ok) {
    services::removePath(temporary);
    logError("%s: backup failed", qPrintable(description()));
  }
  deinitHandler();
  return ok;
}

bool URLStorage::optimizeUsingHandler(BlockStorageIteration* handler, uint32_t urlKey) {
  std::lock_guard guard(lock_);
  if (urlKey == 0 || !isValid()) return false;
  const QString temporary = storagePath() + QLatin1Char('-');
  initHandler(handler, urlKey);
  bool ok = blockStorage_->optimizeToPath(temporary, true, this);
  if (ok) {
    const uint64_t blockSize = blockStorage_->blockSize();
    const bool compressed = blockStorage_->isCompressed();
    // The copy replaces the block file in one rename: until then the old file
    // stays whole, and a failed rename leaves it in place.
    if (blockStorage_->writeFailed()) writeFailed_ = true;
    blockStorage_->closeFile();
    ok = fs::renamePath(temporary, storagePath());
    blockStorage_ = BlockStorage::blockStorageForUpdatingAtPath(storagePath());
    blockStorage_->setBlockSize(blockSize);
    blockStorage_->setCompressed(compressed);
    if (ok && blockStorage_->isValid()) {
      existingURLs_ = tempURLs_;
      emptiedBySession_ = false;
    } else if (ok) {
      logError("%s: the compacted file could not be opened again", qPrintable(description()));
      ok = false;
    }
  }
  if (!ok) {
    services::removePath(temporary);
    logError("%s: optimization failed", qPrintable(description()));
  }
  deinitHandler();
  return ok;
}

bool URLStorage::reindexLocked(uint32_t urlKey) {
  if (!noteChange(QString())) return false;
  // A rebuilt store is another store to whoever kept its identifier.
  identifier_ = 0;
  Map map;
  if (!blockStorage_->seekToFileOffset(0)) return false;
  // Damage (a block cut by a power loss, bytes of a failed write) is mended
  // as the walk meets it: every block behind it is found, by this walk and
  // by every later one, and the map names exactly the blocks a walk reads.
  // A URL whose only block was damaged is not mapped: its record is taken
  // again by the next crawl.
  bool mended = false;
  while (std::optional<QByteArray> block = blockStorage_->mutableCopyOfNextAvailableBlockMendingDamage(nullptr, &mended)) {
    const QString key = normalizedIndexURLFromData(*block, urlKey);
    if (key.isNull()) continue;
    if (map.contains(key)) logMessage(LogLevel::Plain, QStringLiteral("Reindexing: Duplicate URL %1").arg(key));
    map.insert(key, blockStorage_->offsetOfLastBlock());
  }
  existingURLs_ = std::move(map);
  emptiedBySession_ = false;
  return flushLocked();
}

bool URLStorage::reindexUsingKey(uint32_t urlKey) {
  std::lock_guard guard(lock_);
  if (urlKey == 0 || !isValid()) return false;
  return reindexLocked(urlKey);
}

bool URLStorage::copyToBaseDirectory(const QString& directory, const QString& name) {
  if (directory.isEmpty() || name.isEmpty() || !isValid() || !flush()) return false;
  if (!services::createPath(directory)) return false;
  const QString target = directory + QLatin1Char('/') + name + QLatin1Char('.');
  if (QFileInfo::exists(storagePath()) && !services::copyPath(storagePath(), target + storageExtension())) return false;
  if (QFileInfo::exists(indexPath()) && !services::copyPath(indexPath(), target + indexExtension())) return false;
  return true;
}

}  // namespace orvix::storage
