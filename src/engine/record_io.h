// Record framing shared by every record of a net file, and the two small
// byte-stream interfaces through which values read and write their records.
//
// A record starts with a code byte (the record code in the low six bits,
// RecordTemporaryFlag 0x40 for a record that a load skips, RecordErasedFlag
// 0x80 for an erased one) and a length byte L (the size of the fixed part that
// follows). All numbers are big-endian.
//
// RecordInput reads at absolute offsets (pread); RecordOutput appends at its
// current position. PosixFile implements both over a file descriptor, and
// MemoryRecordFile implements both over a byte array (tests, in-memory nets).
//
// Thread-safety: none; a file belongs to one net, used under its lock.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "platform/error.h"

namespace orvix::engine {

inline constexpr uint8_t RecordCodeMask = 0x3F;
inline constexpr uint8_t RecordTemporaryFlag = 0x40;
inline constexpr uint8_t RecordErasedFlag = 0x80;

// Record codes of the net file.
enum RecordCode : uint8_t {
  NetHeaderRecordCode = 0x01,
  NeuronRecordCode = 0x02,
  CharacterRecordCode = 0x06,
  BoolRecordCode = 0x07,
  SignedRecordCode = 0x08,
  UnsignedRecordCode = 0x09,
  DoubleRecordCode = 0x0A,
  ColorRecordCode = 0x0B,
  VectorRecordCode = 0x0C,
  BlobRecordCode = 0x0D,
  FloatRecordCode = 0x17,
  Neuron2RecordCode = 0x18,
  StringRecordCode = 0x19,
  NeuronExtensionRecordCode = 0x1A,
  FirstRegisteredRecordCode = 27,
};

// The error domain of damaged engine records and files.
inline const QString EngineErrorDomain = QStringLiteral("orvix.engine");
enum EngineErrorCode : int64_t { DamagedRecordError = 1, IOFailedError = 2 };

class RecordInput {
 public:
  virtual ~RecordInput() = default;
  // Reads up to n bytes at offset into dst; answers the count read (short at
  // the end of the file or on an error).
  virtual uint64_t readAt(uint64_t offset, void* dst, uint64_t n) = 0;
  // The number of bytes in the file (what a reader may rely on being there).
  virtual uint64_t size() const = 0;
  // The whole file as one read-only range of memory, *size bytes long, or
  // null when the input offers none (readAt is the way then). Valid until
  // the file is made writable or closed; nothing writes it meanwhile.
  virtual const uint8_t* mappedBytes(uint64_t* size) {
    (void)size;
    return nullptr;
  }
};

class RecordOutput {
 public:
  virtual ~RecordOutput() = default;
  // Writes n bytes at the current position; answers the count written.
  virtual uint64_t write(const void* bytes, uint64_t n) = 0;
};

// A file opened through POSIX calls. Reads use pread and do not move the
// write position; writes append at the position (the end after open).
class PosixFile final : public RecordInput, public RecordOutput {
 public:
  // Opens (creating when `create`) for reading and writing; null and *error
  // set on failure.
  static std::unique_ptr<PosixFile> open(const QString& path, bool create, Error* error);
  ~PosixFile() override;

  uint64_t readAt(uint64_t offset, void* dst, uint64_t n) override;
  uint64_t size() const override;
  uint64_t write(const void* bytes, uint64_t n) override;
  // Moves the write position; false when the seek fails.
  bool seek(uint64_t offset);
  int fd() const { return fd_; }

 private:
  explicit PosixFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file held in memory; writes append to the bytes.
class MemoryRecordFile final : public RecordInput, public RecordOutput {
 public:
  MemoryRecordFile() = default;
  explicit MemoryRecordFile(QByteArray bytes) : bytes_(std::move(bytes)) {}
  uint64_t readAt(uint64_t offset, void* dst, uint64_t n) override;
  uint64_t size() const override { return static_cast<uint64_t>(bytes_.size()); }
  uint64_t write(const void* bytes, uint64_t n) override;
  // Makes the following writes fail after `limit` more bytes (fault tests).
  void failWritesAfter(uint64_t limit) { writeLimit_ = limit; }
  QByteArray& bytes() { return bytes_; }

 private:
  QByteArray bytes_;
  uint64_t writeLimit_ = UINT64_MAX;
};

}  // namespace orvix::engine
