// Blob atomics: arbitrary bytes as the value of a neuron, and the
// process-wide cache of blob bytes read from net files.
//
// A blob made in memory keeps its bytes for life. A blob read from a net file
// keeps only its length and CRC-32 and reads its bytes from its neuron's net
// file (record offset + 12) when asked; bytes read that way go into a small
// cache (at most 16 blobs of at most 4096 bytes, 32768 bytes in all, by
// default). The cache lists blobs in insertion order until it has once been
// full; from then on every access moves a blob to the end and eviction
// removes the least recently used one.
//
//   Ref<AtomicBlob> b = AtomicBlob::makeWithBytes("abc", 3);
//   QByteArray bytes = b->data();
//
// The net file of a neuron is found through a resolver that the net installs
// (setNeuronFileResolver); without one, file-backed bytes cannot be had.
//
// Thread-safety: blobs are used under their net's lock; the cache itself is
// guarded by a mutex, since several brains may read blobs at once.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "engine/atomic.h"

namespace orvix::engine {

inline constexpr uint32_t AtomicBlobHeaderSize = 12;

// Answers the open net file of the neuron's net, or null.
using NeuronFileResolver = RecordInput* (*)(const Neuron* neuron);
void setNeuronFileResolver(NeuronFileResolver resolver);

// A scratch buffer that one verification pass reuses for every blob.
struct CRCScratchBuffer {
  std::vector<uint8_t> buffer;
  uint8_t flags = 0;
};

class AtomicBlob final : public Atomic {
 public:
  static Ref<AtomicBlob> makeWithData(const QByteArray& data);
  static Ref<AtomicBlob> makeWithBytes(const void* bytes, uint32_t length);
  // Takes over bytes from malloc(); they are freed when no longer needed.
  static Ref<AtomicBlob> makeWithBytesNoCopy(void* bytes, uint32_t length);
  // Reads a blob record (the data stays in the file). Null when the record is
  // damaged or its data cannot lie within the bytes that are there.
  static Ref<AtomicBlob> initWithPersistentBytes(const PersistentRecord& record);

  static uint64_t maxHash() { return 0; }
  static bool isUniqueHash() { return false; }

  // Cache limits, each raised to its floor (16, 1024, 16); evicts until the
  // limits hold.
  static void setMaxCacheEntrySize(uint64_t entrySize, uint64_t totalSize, uint64_t count);
  static uint64_t numberOfCachedEntries();
  static uint64_t totalSizeOfCachedEntries();
  static bool cacheIsFull();

  ~AtomicBlob() override;

  uint64_t length() const { return length_; }
  uint32_t crc32() const { return crc32_; }
  // True when the bytes are in memory (own data or a cached copy).
  bool isCached() const;
  // The bytes, or nullopt when they cannot be had.
  std::optional<QByteArray> data() const;
  std::optional<QByteArray> copyOfData() const { return data(); }
  // Copies the n bytes to dst (room for length()); reads from the file
  // without caching. False when the bytes cannot be had.
  bool getBytes(void* dst) const;
  bool appendDataTo(QByteArray& data) const;
  bool writeToFile(const QString& path, bool atomically) const;
  bool verifyCRC(CRCScratchBuffer* scratch) const;

  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  float isAnalogyToAtomic(const Atomic* other, uint64_t options, float above) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return BlobType; }
  uint64_t contentSize() const override { return length_; }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override;
  QString lowerCaseString() const override { return string(); }
  uint32_t persistentSize() const override { return AtomicBlobHeaderSize + length_; }
  // Answers 0 when the data cannot be had (the head is written all the same).
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  uint64_t copyPersistentDataToFile(RecordOutput* file, uint64_t flags, uint8_t* buffer,
                                    uint64_t size) const override;
  uint64_t hash() const override { return crc32_; }

  void setNeuron(Neuron* neuron) override { neuron_ = neuron; }
  Neuron* neuron() const override { return neuron_; }
  void setPositionInFile(uint64_t position) override { positionInFile_ = position; }
  uint64_t positionInFile() const override { return positionInFile_; }

 private:
  friend struct BlobCache;
  AtomicBlob(uint32_t length, uint32_t crc) : length_(length), crc32_(crc) {}
  // The net file when the bytes can be read from it, else null.
  RecordInput* sourceFile() const;
  // Reads the bytes from the file into a new array, or nullopt.
  std::optional<QByteArray> loadFromFile() const;
  // The bytes in memory (own data or cached copy); moves a cached blob to
  // the end of the list when `touch` and the cache is full.
  std::optional<QByteArray> memoryData(bool touch) const;
  void writeHead(uint8_t* dst, uint64_t flags) const;

  Neuron* neuron_ = nullptr;
  uint64_t positionInFile_ = 0;
  uint32_t length_;
  uint32_t crc32_;
  std::optional<QByteArray> data_;
  // Cache membership (guarded by the cache's mutex).
  mutable AtomicBlob* cacheNext_ = nullptr;
  mutable AtomicBlob* cachePrev_ = nullptr;
  mutable std::optional<QByteArray> cached_;
};

}  // namespace orvix::engine
