// NetFile: the net file of one net, and the net's life with it.
//
// A net file is a run of big-endian records (docs/formats/net-file.md): the
// header record at offset 0, then one block per neuron (neuron record,
// optional extension record, value record, parents and children list
// records), with slack, erased spans and filler bytes between blocks.
// Blocks are rewritten in place while they fit, moved to a freed block or
// the end of data when they grow, and erased or queued for reuse when they
// go; a clean file comes only from a whole-net rewrite.
//
// NetFile owns the net (engine::NeuralNet) and is installed as its
// engine::NetStorage, so the engine reads swapped-out pools back, writes
// blocks and frees them through it. Loading runs in two passes over the file
// (mapped, or through an 8 KiB read window): the first makes every neuron
// with its value and leaves its pools on disk, the second (old files, or
// eager swap-in) resolves list entries through the net's ID index.
//
//   int error = 0;
//   auto file = NetFile::initWithContentsOfFile(path, {.mapping = true}, &error);
//   file->net()->createNeuronWithString(u"apple"_s);
//   file->flushContents();
//   file->closeFiles();
//
// Files are locked with flock, never waiting: read-only opens share the
// lock, writable opens take it exclusively, so a second writer (or a reader
// while a writer holds the file) fails at once. Full synchronisation is
// fsync, plus an fsync of the folder after renames.
//
// Thread-safety: none; the caller serialises all work on one net (its lock,
// or the brain's).
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/neural_net.h"
#include "storage/layered_file.h"

namespace orvix::storage {

// Error codes of opening a net file (and, 2, a brain's folder).
enum NetOpenError : int {
  NetOpenOK = 0,
  NetOpenNoPath = 1,
  NetOpenNotAFolder = 2,
  NetOpenLockFailed = 3,
  NetOpenWriteFailed = 4,
  NetOpenReadFailed = 5,
};

// A freed block of a net file, waiting to be erased or reused.
class BlockInFile {
 public:
  BlockInFile(uint64_t position, uint32_t length) : position_(position), length_(length) {}
  static BlockInFile blockInFileAtPosition(uint64_t position, uint32_t length) { return {position, length}; }
  uint64_t position() const { return position_; }
  uint32_t length() const { return length_; }
  void setLength(uint32_t length) { length_ = length; }
  // -1 when the receiver lies before the other block, 1 after, 0 equal.
  int sortAscending(const BlockInFile& other) const {
    return position_ < other.position_ ? -1 : position_ > other.position_ ? 1 : 0;
  }
  int sortDescending(const BlockInFile& other) const { return -sortAscending(other); }

 private:
  uint64_t position_;
  uint32_t length_;
};

// The bytes a load pass walks: a mapping of the whole file, or reads through
// a page-aligned 8 KiB window. `bytes` answers null when the range is not
// all there; a pointer stays valid until the next call.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual const uint8_t* bytes(uint64_t offset, uint64_t count) = 0;
  uint64_t length() const { return length_; }
  virtual bool inMemory() const = 0;

 protected:
  uint64_t length_ = 0;
};

// How NetFile::initWithContentsOfFile opens a net file.
struct NetFileOpenOptions {
  bool overrideLock = false;                            // take the file's lock file even when a live process holds it
  bool readOnly = false;                                // open for reading only
  bool backup = false;                                  // after a good load, copy the file to a backup
  uint64_t numberOfBackups = 0;                         // dated backup folders kept under backupFolder
  QString backupFolder;                                 // prefix of the dated backup folders; empty: beside the file
  bool mapping = false;                                 // map the file instead of reading it
  bool swapIn = false;                                  // load every pool now instead of on demand
  const engine::NeuronClass* containerClass = nullptr;  // class of container neurons; null: the net's own
  const engine::NeuronClass* atomicClass = nullptr;     // class of atomic neurons; null: the net's own
};

// How NetFile::compressContentsAndUpdate rewrites a net file.
struct NetFileCompressOptions {
  bool update = false;           // rewrite an out-of-date net in the current version
  bool backup = false;           // keep a copy of the old file as the backup
  uint64_t numberOfBackups = 0;  // dated backup folders kept under backupFolder
  QString backupFolder;          // prefix of the dated backup folders; empty: beside the file
  bool optimizeIDs = false;      // renumber the neuron IDs 1..N when there are gaps
  uint64_t* errors = nullptr;    // when set, the pools are verified first and the count of errors lands here
};

// How NetFile::writeToFile writes the whole net.
struct NetFileWriteOptions {
  bool set = false;      // the neurons take their positions in the written file (a compaction); else a copy
  bool update = false;   // rewrite every record in the current version, even unchanged ones left on disk
  bool tempIDs = false;  // write each neuron under its temporary ID (the renumbering 1..N)
  // When not 0, a word's block of at least 128 bytes is followed by room of
  // 1/wordRoomDivisor of its size (zeros, or an erased span from 1025 bytes
  // on), so that its parents list can grow in place.
  uint32_t wordRoomDivisor = 0;
};

class NetFile final : public engine::NetStorage, public engine::RecordInput {
 public:
  // ---- opening and the lifecycle of a standalone net ----
  // Opens (creating a missing file when writable) and loads the net file.
  // Null with *error set (NetOpenError) on failure. A net whose load failed
  // comes back read-only with initDidFail set.
  static std::unique_ptr<NetFile> initWithContentsOfFile(const QString& path, const NetFileOpenOptions& options,
                                                         int* error);
  // A net with no file yet, for building one in memory and writing it out.
  explicit NetFile(std::unique_ptr<engine::NeuralNet> net);
  ~NetFile() override;
  NetFile(const NetFile&) = delete;
  NetFile& operator=(const NetFile&) = delete;

  engine::NeuralNet* net() const { return net_.get(); }
  const QString& path() const { return path_; }
  bool isWritable() const { return hasFile() && writable_; }
  // The file is read (and written) with update layers
  // (storage/layered_file.h): it has some, or it is written and has other
  // names.
  bool isLayered() const { return layers_ != nullptr; }
  // What the file takes on the disk: its base and every update layer.
  uint64_t bytesOnDisk() const;

  // Writes a copy of the net to another file (never onto its own file).
  bool writeContentsToFile(const QString& path, uint64_t* errors);
  // P-, P~, or the file's name inside the backup folder (relative folders
  // sit beside the file); with create the folder is made.
  static QString pathForBackup(const QString& path, bool backup, const QString& inFolder, bool create);
  bool backupCopy(bool copy, const QString& inFolder);
  bool canSwitchToBackupInFolder(const QString& inFolder) const;
  // Exchanges the file and its backup; every name is restored when a step fails.
  static bool switchFile(const QString& path, const QString& inFolder);
  // Rewrites the file compactly (optionally renumbering IDs 1..N) and puts
  // it in place with one checked rename; the old file stays until then.
  bool compressContentsAndUpdate(const NetFileCompressOptions& options);
  bool shouldCompressIfOrphanedSpaceIsAbove(float ratio) const;
  bool sufficientDiskSpaceAvailable(int64_t factor) const;
  uint64_t usedSpaceOnDisk() const;
  uint64_t orphanedSpaceOnDisk() const;
  void getSpaceOnDiskUsed(uint64_t* used, uint64_t* orphaned) const;
  bool shouldDeleteBlocks() const { return queue_ && !queue_->empty(); }
  bool flushHeader();
  bool flushContents(uint64_t* errors = nullptr);
  bool synchronizeFiles();
  bool synchronizeAndTruncateFiles(bool full);
  // Syncs, closes and unlocks; false when a layered file's last writes did
  // not reach the disk.
  bool closeFiles();
  bool setPath(const QString& path);
  void didChangePath(const QString& path);
  void unlockFile();
  // List entries of the file whose IDs do not resolve against the net.
  uint64_t verifyOnDisk(bool map);

  // ---- for a brain: its nets' files ----
  // Opens the file at `path` under its lock (read-only or writable); a
  // writable open creates a missing file with a header record (never over
  // an existing one). False when it has no file afterwards.
  bool openNetFile(const QString& path, bool writable);
  // Runs the first (1) or second (2) load pass over the open file, mapped
  // when asked and the file is at most `mapLimit` bytes; answers the top ID.
  uint32_t runLoadPass(int pass, bool mapping, uint64_t mapLimit, bool swapIn);
  // Gives back the file's lock and closes it; the neurons stay. False when
  // a layered file's last writes did not reach the disk.
  bool closeFile();
  void setWritable(bool yes) {
    if (yes) unmapFile();
    writable_ = yes && hasFile();
  }

  // ---- blocks ----
  bool writeNeuronBlock(engine::Neuron* neuron, engine::AtomicPool* pool, uint64_t flags) override;
  void recycleNeuronBlock(engine::Neuron* neuron) override;
  // Queues a freed region (when the net queues blocks) and counts it as deleted space.
  void recycleBlock(uint64_t position, uint32_t length);
  bool deleteBlocks();
  bool markBlockAsErased(uint64_t position, uint64_t length, uint8_t* buffer, uint64_t bufferSize, bool clearBuffer,
                         uint64_t version);
  void synchronizeNetFile(uint64_t size);
  uint64_t swapPosition() const { return swapPosition_; }
  const std::optional<std::vector<BlockInFile>>& blocksToDelete() const { return queue_; }

  // ---- loading ----
  engine::RecordInput* file() override { return hasFile() ? this : nullptr; }
  // A file opened for reading only, mapped once on the first call (the
  // view of its layers, for a layered file).
  const uint8_t* mappedBytes(uint64_t* size) override;
  void unmapFile();
  bool swapInNeuron(engine::Neuron* neuron) override;
  bool swapInParents(engine::Neuron* neuron) override;
  // The first pass; answers the top ID.
  uint32_t initNeurons(RecordSource* source);
  void prepareSwapIn();
  // The second pass (old files or swapIn); answers the top ID.
  uint32_t initDendriforms(RecordSource* source, bool swapIn);
  // A read-only load without a second pass leaves every list on disk, and a
  // first walk up from a field text to its record would read the text's
  // block for its one or two parents. The first pass keeps the parents
  // records of such containers (SmallParentsKept entries at most); after
  // the first pass of every net that shares the ID space, this installs
  // them as a parents-only swap-in would (or, with keep false, drops them).
  void keepSmallParents(bool keep);
  // A parents record kept by the first pass.
  struct SmallParents {
    engine::Neuron* neuron;
    uint8_t length;
    uint8_t record[31];
  };
  // Gives up the load's references on neurons nobody links to (after the
  // second pass of every net that shares the ID space).
  void finishLoad();
  uint64_t verifyOnDiskWithSource(RecordSource* source);
  bool emergencyReopen();
  // Reopens the file at its new path in the net's mode; false when that fails.
  bool updatePath(const QString& path);
  engine::Neuron* neuronAtFilePosition(uint64_t offset) const;

  // ---- whole-file rewrite ----
  bool writeHeaderToFile(const QString& path);
  bool writeToFile(const QString& path, const NetFileWriteOptions& options);

  // ---- RecordInput over the open file ----
  uint64_t readAt(uint64_t offset, void* dst, uint64_t n) override;
  uint64_t size() const override;

 private:
  bool hasFile() const { return fd_ >= 0 || layers_ != nullptr; }
  bool openFileLocked(const QString& path, bool writable);
  // Runs `pass` over the whole file: mapped when asked and it is at most
  // `mapLimit` bytes, else through a read window.
  template <typename Pass>
  auto withRecordSource(bool mapping, uint64_t mapLimit, Pass&& pass);
  bool load(bool mapping, bool swapIn);
  bool writeAt(uint64_t position, const void* bytes, uint64_t n);
  bool flushWrites();
  uint64_t blockSizeOfNeuron(engine::Neuron* neuron, uint64_t version, uint64_t* head) const;
  bool makeBlockPermanent(engine::Neuron* neuron);

  std::unique_ptr<engine::NeuralNet> net_;
  QString path_;
  QString resolvedPath_;
  QString lockFile_;
  int fd_ = -1;
  std::unique_ptr<LayeredFile> layers_;  // instead of fd_ for a layered file
  bool writable_ = false;
  // The mapping mappedBytes gave (of fd_, or the layers' view); failed: no
  // second try.
  void* map_ = nullptr;
  uint64_t mapSize_ = 0;
  std::unique_ptr<LayeredFile::View> view_;
  bool mapFailed_ = false;
  bool headerWithTopID_ = true;
  uint64_t swapPosition_ = 0;
  std::optional<std::vector<BlockInFile>> queue_;
  std::vector<uint8_t> pending_;  // coalesced writes at pendingStart_
  uint64_t pendingStart_ = 0;
  std::vector<engine::Neuron*> created_;
  // Parents records the first pass kept for keepSmallParents.
  std::vector<SmallParents> smallParents_;
};

// Reads the lists of one file range the way every pass does: skips filler,
// temporary and erased records; answers false on a structural failure.
class RecordWalkHandler {
 public:
  virtual ~RecordWalkHandler() = default;
  // An unflagged record at `offset`, `extent` bytes; may set *next to jump.
  virtual bool record(uint64_t offset, uint8_t code, const uint8_t* head, uint64_t extent, uint64_t* next) = 0;
};
bool walkRecords(RecordSource* source, uint64_t start, uint64_t end, RecordWalkHandler* handler);
// The record's full extent from its head (2 + L bytes), or 0 when the head
// is too short for the length field its code needs.
uint64_t recordExtent(const uint8_t* head, uint64_t headLength);

// Where the entries of a list record lie (any of its four variants): `count`
// entries of `entrySize` bytes from `start`, each with its neuron ID at
// `idAt` and its counter at `counterAt`, or `shared` for every entry when
// `counterAt` is negative. The count is cut to the entries the record's
// extent holds.
struct ListRecordLayout {
  uint64_t entrySize = 0, idAt = 0, start = 0;
  int64_t counterAt = -1;
  uint16_t shared = 0;
  uint32_t count = 0;
};
bool isListRecordCode(uint8_t code);
bool isChildrenListCode(uint8_t code);
ListRecordLayout listRecordLayout(const uint8_t* record, uint64_t extent);

std::unique_ptr<RecordSource> mappedRecordSource(const uint8_t* bytes, uint64_t length);
// The same over a private read-only mapping of a file (never over memory
// of the heap): pages the walk has passed are given back as it goes.
std::unique_ptr<RecordSource> mappedFileRecordSource(const uint8_t* bytes, uint64_t length);
// The same over a layered file's whole view: only the pages the view
// reads from the base file are given back.
std::unique_ptr<RecordSource> mappedViewRecordSource(const LayeredFile::View* view);
std::unique_ptr<RecordSource> bufferedRecordSource(int fd, uint64_t length);
std::unique_ptr<RecordSource> bufferedRecordSource(const LayeredFile* file, uint64_t length);

}  // namespace orvix::storage
