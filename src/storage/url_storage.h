// URL stores: one data block per URL in a block file, and an index file that
// maps each URL's key to its block's offset.
//
// Files of a store with base directory D and name N: D/N.storage (the block
// file, block size 512, opened for updating under an exclusive flock) and the
// index, D/N.urls (format 0: binary property list), D/N.urlIndex (format 1:
// "POS " + "URL " keyed records) or D/N.urlStore (format 2: value pairs).
// See docs/formats/url-store.md.
//
// URLs are filed under a map key: a web address is lower-cased, after
// simplification (web/urls/url_utilities.h) in a simplified store, so that
// spellings of one address share a block. File paths keep their case: Linux
// file names are case-sensitive.
//
// The map is read from the index file on first use and written back, whole
// and atomically, by `flush` (and `close`). A missing or damaged index file
// never empties the block file: with a URL key the map is rebuilt from the
// blocks, without one the blocks are kept and a warning says so.
//
//   URLStorage pages(sitesDir, "Vesmor", true, KeyedKey::URL, 1);
//   pages.addData(record, url);
//   std::optional<QByteArray> again = pages.dataForURL(url);
//   pages.close();
//
// Thread safety: the store's lock serialises lookups, reads, adds, updates,
// removals, flushes and each step of a walk; handlers run outside it. While
// an optimising walk runs, writes are refused.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "storage/block_storage.h"

namespace orvix::storage {

class URLStorage : public IterableStorage, public BlockStorageIteration {
 public:
  // A missing directory is created. `key` (when not 0) is the keyed-data key
  // under which each block holds its URL; it rebuilds a missing index at once.
  URLStorage(const QString& baseDirectory, const QString& name, bool simplified = true, uint32_t key = 0,
             int32_t indexFormat = 0);
  ~URLStorage() override;
  URLStorage(const URLStorage&) = delete;
  URLStorage& operator=(const URLStorage&) = delete;

  QString name() const { return name_; }
  QString baseDirectory() const { return baseDir_; }
  static QString storageExtension() { return QStringLiteral("storage"); }
  QString indexExtension() const;
  QString path() const;
  QString storagePath() const;
  QString indexPath() const;
  QString description() const;
  int32_t indexFormat() const { return indexFormat_; }

  bool isValid() const;
  // Why the block file could not be opened (BlockStorage::openError):
  // EWOULDBLOCK when another process holds it, 0 when it is open.
  int openError() const;
  uint64_t blockSize() const;
  void setBlockSize(uint64_t blockSize);
  bool isCompressed() const;
  void setCompressed(bool compressed);

  // The map key of a URL or URL string; null for null.
  QString normalizedIndexURL(const QString& url) const;
  QString normalizedIndexURL(const QUrl& url) const;
  // The map key of the URL held in a block's keyed data under `urlKey`.
  QString normalizedIndexURLFromData(const QByteArray& data, uint32_t urlKey) const;
  // The block offset of a URL (the lock is recursive, so locked work may call it).
  std::optional<uint64_t> keyForURL(const QString& url);
  // Both map keys exist and are equal ignoring case.
  bool isURL(const QString& url, const QString& otherURL) const;
  QStringList existingURLs();
  uint64_t count();

  bool existsDataForURL(const QString& url);
  // The URL's block; nothing when absent, unreadable, or when the block at the
  // recorded offset is deleted or damaged.
  std::optional<QByteArray> mutableCopyOfDataForURL(const QString& url);
  std::optional<QByteArray> copyOfDataForURL(const QString& url) { return mutableCopyOfDataForURL(url); }
  std::optional<QByteArray> dataForURL(const QString& url) { return mutableCopyOfDataForURL(url); }
  // The blocks of many URLs, in their order (nothing for one absent or
  // unreadable): read, checked and inflated on up to `threads` threads
  // while the lock is held. With `headBytes` at 0 or more only the first that
  // many bytes of each block are given (a deflated block is inflated no
  // further); a block of that length or longer may have been cut.
  std::vector<std::optional<QByteArray>> dataForURLs(const QStringList& urls, unsigned threads,
                                                     qsizetype headBytes = -1);
  // Replaces the URL's block (in place when it fits, else a new block at the
  // end; the old one is deleted only once the new one is written) or appends.
  bool addData(const QByteArray& data, const QString& url);
  // Appends and maps without looking the URL up first.
  bool addDataKnownAbsent(const QByteArray& data, const QString& url);
  bool updateData(const QByteArray& data, const QString& url);
  bool removeDataForURL(const QString& url);
  // Empties the block file; the index file goes at the next flush.
  bool removeAll();

  bool flush();
  bool close();

  // Told the map key of every record about to be stored, replaced or
  // removed, and an empty key when every record may change (the store
  // emptied or its map rebuilt). Called under the store's lock, before the
  // change, so a crash leaves at most a change noted that did not happen.
  // A rebuild of the map made when the store was opened, before an observer
  // was set, is told to the observer at once. An observer that answers
  // false could not note the change: the change is not made, and the
  // store's storing has failed (`storingFailed`).
  void setChangeObserver(std::function<bool(const QString& key)> observer);
  // Called at every flush before the map is written: whatever the observer
  // noted must be on the disk before the map that says the blocks are whole.
  // False (it is not) leaves the map unwritten, and storing has failed.
  void setFlushObserver(std::function<bool()> observer) { flushObserver_ = std::move(observer); }
  // A write or sync of this session failed: a block, the map, a cut, or a
  // change the observer could not note (each has its error line). Callers
  // were told of each (an add or removal answered false, a flush false), but
  // a store that failed once may hold damaged blocks: its changes stay
  // marked (with `setChangesMarked`) after every later flush, so the next
  // open rebuilds the map from the blocks and mends what is damaged. A map
  // that could not be written stays in memory.
  bool storingFailed() const;
  // While changes are not flushed, a marker file "<index>.changing" says that
  // the index file may not describe the blocks: a process that dies (or a
  // machine that stops) before the flush leaves the marker, and the next
  // open rebuilds the map from the blocks, telling the change observer that
  // every record may have changed. Blocks written after the last flush are
  // then found, and none that was replaced or removed is mapped. The index
  // file itself is only ever replaced whole. Only for a store with a URL key.
  void setChangesMarked(bool yes) { changesMarked_ = yes && creationKey_ != 0; }
  QString changingMarkerPath() const { return indexPath() + QStringLiteral(".changing"); }
  // The map was rebuilt from the blocks when the store was opened (the index
  // file was missing or damaged, or changes were left unflushed).
  bool wasRebuiltAtOpen() const { return rebuiltAtOpen_; }
  // A random number naming this store (index format 1 keeps it in the index
  // file); a rebuilt map gets a new one. 0 for other formats, and until a
  // map has been written.
  uint64_t identifier();

  // Walks every block (handler->storage with a null key); with `optimize`,
  // moves blocks down over deleted ones and shortens the file (needs the key
  // under which blocks hold their URLs).
  bool iterateUsingHandler(BlockStorageIteration* handler) { return iterateUsingHandler(handler, false, 0); }
  bool iterateUsingHandler(BlockStorageIteration* handler, bool optimize, uint32_t urlKey);
  // Copies the live blocks to "<storage>~" and their map to "<index>~".
  bool backupUsingHandler(BlockStorageIteration* handler, uint32_t urlKey);
  // Copies the live blocks to a new file that then replaces the block file.
  bool optimizeUsingHandler(BlockStorageIteration* handler, uint32_t urlKey);
  // Rebuilds the map from the URLs in the blocks (the last block of a URL wins).
  bool reindexUsingKey(uint32_t urlKey);
  // Copies both files into another directory under another name.
  bool copyToBaseDirectory(const QString& directory, const QString& name);

  // As the handler of its own copies.
  bool storage(IterableStorage* storage, const QByteArray& data, std::optional<uint64_t> key) override;
  bool shouldCancelIterationOfStorage(IterableStorage* storage) override;

 private:
  using Map = QHash<QString, uint64_t>;
  enum class IndexRead { Ok, Missing, Unreadable };

  Map& existingURLsLocked();
  IndexRead readIndex(Map* map, uint64_t* identifier = nullptr) const;
  bool writeURLs(const Map& map, const QString& path) const;
  bool flushLocked();
  bool appendBlock(const QByteArray& data, const QString& key, bool didDelete);
  bool updateBlock(const QByteArray& data, const QString& key, uint64_t offset);
  bool reindexLocked(uint32_t urlKey);
  bool refuseWhileOptimizing() const;
  void initHandler(BlockStorageIteration* handler, uint32_t urlKey);
  void deinitHandler();

  mutable std::recursive_mutex lock_;
  std::unique_ptr<BlockStorage> blockStorage_;
  std::optional<Map> existingURLs_;
  Map tempURLs_;
  QString baseDir_;
  QString name_;
  BlockStorageIteration* handler_ = nullptr;
  uint32_t urlKey_ = 0;
  uint32_t creationKey_ = 0;
  int32_t indexFormat_ = 0;
  bool simplified_ = true;
  // The map became empty through removals in this session, so an empty map
  // at flush time may empty the block file.
  bool emptiedBySession_ = false;
  std::atomic<bool> optimizing_{false};
  std::function<bool(const QString&)> changeObserver_;
  std::function<bool()> flushObserver_;
  bool writeFailed_ = false;  // see storingFailed(); the block file keeps its own flag
  bool storingFailedLocked() const;
  bool changesMarked_ = false;
  // A store with a URL key (the robot's page storage) can rebuild its map
  // from the blocks, so its index file is its own alone: a file at its place
  // that has another name too (a hard link), a symbolic link or any other
  // kind of file is not read (the map is rebuilt, with a warning) and is
  // replaced by the store's own file by an atomic rename, never written
  // through.
  bool ownIndexFileOnly_ = false;
  bool markerWritten_ = false;         // changes not yet flushed are marked
  bool rebuiltAtOpen_ = false;
  bool rebuildUnreported_ = false;     // no observer was set when it happened
  uint64_t identifier_ = 0;
  bool noteChange(const QString& key);
  void clearChangingMarker();
  void removeLeftTemporaries();
};

}  // namespace orvix::storage
