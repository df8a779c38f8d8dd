// Block files: a sequence of checksummed, optionally deflated data blocks.
//
// Each block is a 16-byte big-endian header (marker, payload length, slack
// length, CRC-32 variant of the stored payload) followed by the payload and
// the slack; see docs/formats/block-file.md. Blocks are appended, read one
// after the other from any block boundary, rewritten in place when the new
// data fits into payload plus slack, deleted (payload length 0, bytes left),
// relocated downwards during in-place compaction, or copied into a new file.
//
// A BlockStorage owns one open file descriptor and holds a non-blocking
// whole-file flock on it: shared when reading, exclusive when updating or
// appending. When the lock cannot be had at once the object exists without a
// file (`isValid()` false) and every operation answers false, nothing or 0.
//
//   auto store = BlockStorage::blockStorageForUpdatingAtPath(path);
//   store->setBlockSize(512);
//   store->seekToEndOfFile();
//   store->appendBlock(page);
//   store->seekToFileOffset(0);
//   bool damaged = false;
//   while (auto block = store->mutableCopyOfNextAvailableBlock(nullptr, &damaged)) use(*block);
//
// Thread safety: none; one object is used by one thread at a time.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvix::storage {

inline constexpr uint32_t kBlockMarkerPlain = 0x31415926;
inline constexpr uint32_t kBlockMarkerDeflated = 0x98765432;
inline constexpr uint32_t kBlockMarkerLegacy = 0x53545354;  // "STST": read as plain, never written
inline constexpr uint64_t kBlockHeaderLength = 16;

// Base of the objects whose blocks a handler is shown (block files and URL
// stores); handlers tell them apart with dynamic_cast.
class IterableStorage {
 public:
  virtual ~IterableStorage() = default;
};

// Handler of block walks and copies.
class BlockStorageIteration {
 public:
  virtual ~BlockStorageIteration() = default;
  // One block's data; `key` is the offset the block gets in a copy (nothing
  // in a plain walk). In a copy, false leaves the block out.
  virtual bool storage(IterableStorage* storage, const QByteArray& data, std::optional<uint64_t> key) = 0;
  // Asked between blocks; true ends the walk.
  virtual bool shouldCancelIterationOfStorage(IterableStorage* storage) {
    (void)storage;
    return false;
  }
};

class BlockStorage : public IterableStorage {
 public:
  enum class Mode { Reading, Updating, Appending };

  // Open the file at `path`: reading (shared lock), updating (exclusive lock;
  // created empty when missing) or appending (exclusive lock; created empty
  // when missing; every write goes to the end and the page cache is dropped
  // behind it). The object is returned even when the open failed.
  static std::unique_ptr<BlockStorage> blockStorageForReadingAtPath(const QString& path);
  static std::unique_ptr<BlockStorage> blockStorageForUpdatingAtPath(const QString& path);
  static std::unique_ptr<BlockStorage> blockStorageForAppendingAtPath(const QString& path);

  BlockStorage(const QString& path, Mode mode);
  ~BlockStorage() override;
  BlockStorage(const BlockStorage&) = delete;
  BlockStorage& operator=(const BlockStorage&) = delete;

  int file() const { return fd_; }
  // The path; empty when the file was never opened.
  QString path() const { return path_; }
  bool isValid() const { return fd_ >= 0; }
  // Why the last open failed: EWOULDBLOCK when another process holds the
  // lock, else the error of the open itself (EIO, ENOSPC, EROFS …); 0 after
  // an open that succeeded.
  int openError() const { return openError_; }
  Mode mode() const { return mode_; }

  bool isCompressed() const { return compressed_; }
  void setCompressed(bool compressed) { compressed_ = compressed; }
  uint64_t blockSize() const { return blockSize_; }
  // A size that is not a multiple of 128 is reported by a debug assertion
  // and taken anyway.
  void setBlockSize(uint64_t blockSize);
  // Bytes collected before a write reaches the file in appending mode.
  void setBufferSize(uint64_t bytes) { bufferSize_ = bytes; }

  uint64_t offsetInFile() const { return isValid() ? position_ : 0; }
  uint64_t lengthOfFile();
  uint64_t seekToEndOfFile() { return lengthOfFile(); }
  bool seekToFileOffset(uint64_t offset);
  uint64_t offsetOfLastBlock() const { return lastPosition_; }
  uint64_t lengthOfLastBlock() const { return lastLength_; }

  // The next valid block from the current position: deleted blocks are
  // skipped, a block with a bad checksum or undecodable deflated data is
  // skipped with an error line and `*error` set. An invalid or short header
  // or a payload running past the end of the file ends reading with `*error`
  // set. Nothing at the end of the file (with `*error` untouched). The stored
  // deflated bytes of a deflated block go to `*deflated` (cleared first).
  std::optional<QByteArray> mutableCopyOfNextAvailableBlock(QByteArray* deflated = nullptr,
                                                            bool* error = nullptr);
  // The same, with a deflated block's bytes as stored (`*isDeflated` set):
  // the caller inflates them (dataByInflatingData), for instance on
  // another thread.
  std::optional<QByteArray> nextStoredBlock(bool* isDeflated, bool* error = nullptr);
  // The block that starts at `offset`, read and checked as nextStoredBlock
  // does, in a file of `fileLength` bytes; nothing when that block is
  // deleted, damaged or past the end (the damage has its error line). It
  // moves no position, so several threads may read at once while no one
  // writes.
  std::optional<QByteArray> storedBlockAt(uint64_t offset, uint64_t fileLength, bool* isDeflated) const;
  std::optional<QByteArray> copyOfNextAvailableBlock() { return mutableCopyOfNextAvailableBlock(); }
  std::optional<QByteArray> nextAvailableBlock() { return mutableCopyOfNextAvailableBlock(); }
  // The same, but damage that would end a walk or lead it past blocks that
  // follow (an invalid or cut header, a payload past the end of the file, a
  // damaged block whose length leads neither to another header nor to the
  // end) is mended first, so that every later walk reads what follows it:
  // the damaged bytes up to the next whole block (a known marker, a payload
  // inside the file whose checksum holds) become deleted blocks, and with no
  // whole block after them the file is cut there. A last block whose slack
  // runs past the end gets its zeros back. Updating mode only; `*mended`
  // is set when the file was changed.
  std::optional<QByteArray> mutableCopyOfNextAvailableBlockMendingDamage(QByteArray* deflated, bool* mended);
  // The last read ended at a damaged header or payload (not at the end).
  bool stoppedOnDamage() const { return stoppedOnError_; }
  // Turns the bytes [from, to) into deleted blocks (at least 16 bytes).
  bool markRangeDeleted(uint64_t from, uint64_t to);
  // From offset 0, block after block, until the handler answers true (stop).
  void enumerateBlocksUsingHandler(const std::function<bool(const QByteArray&)>& handler);

  // Writing at the current position.
  bool appendBlock(const QByteArray& data);              // deflated when on and shorter
  bool appendCompressedBlock(const QByteArray& deflated);  // stored as given, deflated marker
  bool appendUncompressedBlock(const QByteArray& data);  // stored plain
  // Rewrites the block whose header is at `offset` when the data fits into its
  // payload plus slack.
  bool updateBlock(const QByteArray& data, uint64_t offset);
  bool deleteBlockAtFileOffset(uint64_t offset);
  // Rewrites the block read last at `target` (lower, or the same place when it
  // shrank) without overwriting unread blocks. `*nextOffset` is where the next
  // block goes: behind the rewritten block, or behind the old one on failure.
  bool optimizeLastBlock(const QByteArray& data, const QByteArray* deflated, uint64_t target,
                         uint64_t* nextOffset);
  bool truncateFileAtOffset(uint64_t length);

  // Copies every valid block into a new block file at `path` (same block
  // size, plain unless a block was stored deflated and this file compresses).
  // The handler may leave blocks out and cancel. False when reading stopped
  // before the end of this file, when the copy could not be written, and
  // (without skipErrors) when any block was damaged.
  bool optimizeToPath(const QString& path, bool skipErrors, BlockStorageIteration* handler);
  // Syncs this file, then copies it to `path`, which must not exist.
  bool backupToPath(const QString& path);

  // Writes buffered bytes and forces the file to the storage device.
  bool synchronizeFile();
  // A write, cut or sync of this file failed since it was opened (each
  // failure has its error line). A failed append is cut off again (a block
  // written in part would hide every block appended after it from a walk);
  // a failed write in place may leave that block damaged.
  bool writeFailed() const { return writeFailed_; }
  // Releases the lock and closes; true when nothing was open.
  bool closeFile();
  bool openFileForReading();
  bool openFileForUpdating();  // does not create a missing file
  bool openFileForAppending();

 private:
  struct Header {
    uint32_t marker = 0, payloadLength = 0, slackLength = 0, checksum = 0;
  };
  enum class HeaderRead { Ok, End, Invalid };

  bool open(Mode mode, bool create);
  HeaderRead readHeader(uint64_t offset, Header* header) const;
  bool readBytes(uint64_t offset, void* out, uint64_t length) const;
  bool writeBytes(uint64_t offset, const void* bytes, uint64_t length);
  bool flushPending();
  // The bytes to store for `data` and their marker; empty for no data.
  QByteArray blockForWriting(const QByteArray& data, uint32_t* marker) const;
  bool appendBlockWithMarker(const QByteArray& bytes, uint32_t marker);
  uint64_t slackFor(uint64_t payloadLength) const;
  bool wipeOutBlock(uint64_t offset, uint64_t length);
  // Where the next whole block starts at or after `from`, if any.
  std::optional<uint64_t> nextWholeBlockFrom(uint64_t from, uint64_t fileLength) const;
  // Mends the damage at `offset` (see the mending read): true when reading
  // may go on at `offset`.
  bool mendDamageAt(uint64_t offset, uint64_t fileLength);
  bool failWrite(const char* what, uint64_t offset, int error);

  int fd_ = -1;
  int openError_ = 0;
  Mode mode_ = Mode::Reading;
  QString path_;
  uint64_t position_ = 0;
  uint64_t lastPosition_ = 0;
  uint64_t lastLength_ = 0;
  uint64_t blockSize_ = 0;
  bool compressed_ = false;
  bool stoppedOnError_ = false;  // the last read ended at a damaged header or payload
  bool mendsDamage_ = false;     // the read in progress mends damage instead of stopping at it
  bool mended_ = false;          // the read in progress changed the file
  bool writeFailed_ = false;
  uint64_t bufferSize_ = 1024;
  QByteArray pending_;  // appending mode: bytes not yet written
};

}  // namespace orvix::storage
