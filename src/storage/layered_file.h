// LayeredFile: a file of the index with its update layers.
//
// An index update does not copy the files it changes. The new index folder
// holds hard links of the current files, and each file it changes gets a
// layer beside it ("<name>.<n>", n = 1, 2, …): the fixed-size chunks of the
// file that the update wrote, a map from chunk to slot, the file's new
// length, and how much of the file below it still shows. Reading the file
// means reading its base with every layer laid over it, lowest first; the
// base and the layers beneath the top one are never written again, so the
// folder that shares them (the index the application has open) does not
// change. docs/formats/layered-files.md has the layout.
//
//   auto f = LayeredFile::open(path, LayeredFile::Mode::Writable, &why);
//   f->writeAt(offset, bytes, n);      // a copy of the touched chunk goes into the top layer
//   f->close();                        // map and header written and synced
//
// Opening for writing writes in place when the file has neither layers nor
// other names (a file of a fresh build); a file that has layers, or another
// name (a hard link shared with another index folder), gets a new top layer
// instead and is only read. When the top layer is closed, the layers just
// below it that are not larger than what lies above them are folded into it
// (their files removed from this folder), so a run of updates leaves a few
// layers of growing sizes rather than one per update.
//
// Every layer file is opened without following a link; a layer that does
// not read cleanly (magic, version, checksums, map, sizes, the base it was
// made over) makes the open fail with the reason: the file is damaged.
//
// Thread-safety: none; one owner at a time.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

namespace orvix::storage {

class LayeredFile {
 public:
  enum class Mode { ReadOnly, Writable };
  // Bytes per chunk of the layers of a file that has none yet. A new top
  // layer takes the size of the layers beneath it, so an index written
  // with another size keeps it until its files are folded whole.
  static constexpr uint32_t ChunkSize = 512;
  // The chunk sizes a layer may have (powers of two).
  static constexpr uint32_t MinChunkSize = 512;
  static constexpr uint32_t MaxChunkSize = 65536;
  // A top layer is folded with everything beneath it once a file would
  // have more layers than this.
  static constexpr int MaxLayers = 12;

  // Opens `path` with its layers: read-only under shared locks, or
  // writable (an exclusive lock on what is written). Null with `why` set
  // when a file is missing, locked, or a layer is damaged.
  // `chunkSize` is that of a first layer (a file with layers keeps
  // theirs).
  static std::unique_ptr<LayeredFile> open(const QString& path, Mode mode, QString* why = nullptr,
                                           uint32_t chunkSize = ChunkSize);
  // Whether `path` has layer files beside it.
  static bool hasLayers(const QString& path);
  // Replaces `path` and its layers with one whole file of its bytes as they
  // read: the copy is written beside it as "<path>-" and synced, renamed
  // over the base, and the layers removed. A file shared by hard link keeps
  // its other names. False (the file unchanged or its layers still
  // readable) when a step fails.
  static bool foldIntoBase(const QString& path);
  // Whether opening `path` in `mode` goes through layers (it has some, or
  // it is to be written and has other names).
  static bool needsLayers(const QString& path, Mode mode);
  // The layer files of `path` ("<path>.<n>"), lowest first.
  static QStringList layerPaths(const QString& path);
  // Removes the layer files of `path` (after the base was replaced by a
  // whole file); false when one stays.
  static bool removeLayers(const QString& path);

  // What readers compare to know the file did not change: its length, the
  // modification time of its top file (the base when it has no layers) and
  // that file's layer number (0: the base). Zeros for a missing file.
  struct Stamp {
    uint64_t size = 0;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    uint32_t layer = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stampOf(const QString& path);

  ~LayeredFile();
  LayeredFile(const LayeredFile&) = delete;
  LayeredFile& operator=(const LayeredFile&) = delete;

  const QString& path() const { return path_; }
  bool isWritable() const { return writable_; }
  // Writing goes into a layer of its own (the base is only read).
  bool writesLayer() const { return top_ != nullptr; }
  // Layer files read or written, the top one included.
  int numberOfLayers() const;
  uint64_t size() const { return size_; }
  // The base and every layer file on the disk (the top one as written so
  // far).
  uint64_t bytesOnDisk() const;
  // What the file takes on the disk beyond its length as it reads (chunks
  // that later layers replaced, base bytes cut off, headers and maps); 0
  // for a file without layers.
  uint64_t layerOverhead() const;
  // Bytes per chunk of this file's layers.
  uint32_t chunkSize() const { return uint32_t(chunk_); }

  // Reads up to n bytes at `offset`; short only at the end of the file.
  uint64_t readAt(uint64_t offset, void* dst, uint64_t n) const;
  bool writeAt(uint64_t offset, const void* src, uint64_t n);
  // Sets the length: bytes past it are gone, a longer file reads as zeros.
  bool truncate(uint64_t size);
  // Everything written so far on the disk (the top layer's chunks, map and
  // header, or the base written in place).
  bool sync();
  // Syncs, folds small layers beneath the top into it, removes a top layer
  // that holds no change, and releases the locks. False when something
  // written did not reach the disk (the file then reads as before the
  // folding).
  bool close();

  // The whole file as one read-only range of memory (the base mapped, the
  // layers' chunks copied over it); unmapped when the view goes.
  class View {
   public:
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    // Gives back the resident pages of [from, to) that read straight from
    // the base file (no layer's chunk copied over them): they come back
    // from the page cache when read again. Pages holding copied chunks stay.
    void release(uint64_t from, uint64_t to) const;

   private:
    friend class LayeredFile;
    View() = default;
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t mapped_ = 0;
    // Pages below this end that are not marked in `copied_` are the base's.
    uint64_t baseEnd_ = 0;
    std::vector<bool> copied_;
  };
  std::unique_ptr<View> map() const;

  // Writes the file as one whole file without layers at `target` (created,
  // never over an existing file), synced.
  bool copyTo(const QString& target) const;
  // A copy of the file at `from` as it reads (a file without layers is
  // copied as it is).
  static bool copyAsItReads(const QString& from, const QString& to);

  // A C stream over the file: reads from the stream's position, writes go
  // to the end of the file. With `owned` the stream closes and frees the
  // file when it is closed; otherwise the file must outlive the stream.
  static FILE* openStream(LayeredFile* file, bool owned);

 private:
  struct Layer;
  struct Piece {
    uint64_t chunk;
    const Layer* layer;
    uint64_t slot;
  };
  LayeredFile() = default;
  bool openChain(Mode mode, QString* why);
  bool makeTopLayer(QString* why);
  // Reads the chunk as the layers beneath the top show it (zeros past
  // what they show).
  bool readBelowTop(uint64_t chunk, uint8_t* dst) const;
  uint64_t readBelow(uint64_t offset, uint8_t* dst, uint64_t n) const;
  bool writeSlot(uint64_t slot, uint64_t within, const void* src, uint64_t n);
  uint64_t takeSlot();
  bool writeTopMapAndHeader();
  bool foldIntoTop();

  QString path_;
  QString folder_, name_;
  int dirfd_ = -1;
  int baseFd_ = -1;
  uint64_t baseSize_ = 0;
  uint32_t baseHeadCrc_ = 0, baseTailCrc_ = 0;
  bool writable_ = false;
  bool inPlace_ = false;  // writable, writing the base itself
  std::vector<std::unique_ptr<Layer>> below_;  // read-only layers, lowest first
  std::vector<Piece> pieces_;                  // what they show, by chunk
  uint64_t baseLimit_ = 0;                     // base bytes at or past it are not shown
  uint64_t belowSize_ = 0;                     // the file's length beneath the top
  std::unique_ptr<Layer> top_;                 // the layer written, if any
  std::vector<std::unique_ptr<Layer>> folded_; // folded into the top, their files to go
  std::unordered_map<uint64_t, uint64_t> topChunks_;  // chunk -> slot
  std::vector<uint64_t> freeSlots_;
  uint64_t topLowerLimit_ = 0;  // bytes at or past it come only from the top layer
  uint64_t size_ = 0;
  uint64_t chunk_ = ChunkSize;      // bytes per chunk of every layer of the chain
  std::vector<uint8_t> scratch_;    // one chunk
  std::vector<uint8_t> window_;     // the chunks a write touches, as they read
  bool dirty_ = false;
  bool failed_ = false;
};

}  // namespace orvix::storage
