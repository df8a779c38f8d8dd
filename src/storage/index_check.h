// The index check file: sizes and checksums of every file of an index
// folder, written when a new index is complete and checked when it loads, so
// that a truncated, damaged, missing or foreign file is noticed instead of
// answering searches with less. The index's own file formats stay as they
// are; an index folder without the check file loads unchecked. Format:
// docs/formats/index-check.md.
//
//   Error error;
//   if (!writeIndexCheck(folder, &error)) ...          // just before the swap
//
//   IndexCheck check = IndexCheck::read(folder);       // at load
//   QString damage = check.checkSizes(folder);         // cheap: stat only
//   ... then check.checkContents(folder) on another thread, after the load.
//
// Thread-safety: an IndexCheck is a value; its const methods may run on any
// thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <cstddef>

#include "platform/error.h"

namespace orvix::storage {

// The file's name inside the index folder.
inline constexpr char kIndexCheckFileName[] = "IndexCheck";

class IndexCheck {
 public:
  struct Entry {
    QString path;  // relative to the index folder, '/'-separated
    int64_t size = 0;
    uint32_t crc = 0;  // CRC-32C of the whole file (see indexCheckCrc)
  };

  enum class State { Absent, Valid, Damaged };

  // Reads the check file of `folder`. Absent when there is none; Damaged
  // (with `damage()` saying why) when it cannot be read or fails its own check.
  static IndexCheck read(const QString& folder);
  // Measures every file of `folder` now (see `writeIndexCheck`). A file
  // that is the very file (device and inode) of the same name in
  // `knownFolder`, of the size `known` lists, takes the checksum `known`
  // lists instead of being read (an index update's folder holds hard links
  // of the index's files, whose checksums it has just verified).
  static IndexCheck measure(const QString& folder, Error* error = nullptr, const IndexCheck* known = nullptr,
                            const QString& knownFolder = QString());

  State state() const { return state_; }
  QString damage() const { return damage_; }
  const QList<Entry>& entries() const { return entries_; }
  QByteArray serialized() const;

  // Missing files, files of another size and files the index did not have
  // (every file but hidden ones and the check file itself). Empty when all
  // agree; otherwise a line naming the first disagreement.
  QString checkSizes(const QString& folder) const;
  // Reads every listed file and compares its checksum; stops early (answering
  // empty) when `cancel` becomes true.
  QString checkContents(const QString& folder, const std::atomic<bool>* cancel = nullptr) const;

 private:
  State state_ = State::Absent;
  QString damage_;
  QList<Entry> entries_;
};

// The checksum of the check file: CRC-32C (Castagnoli), "123456789" gives
// e3069283.
uint32_t indexCheckCrc(const QByteArray& bytes);
uint32_t indexCheckCrc(const void* data, size_t n);

// Writes the check file of the (complete, closed) index in `folder` (with
// `known` and `knownFolder` as `IndexCheck::measure` takes them).
bool writeIndexCheck(const QString& folder, Error* error = nullptr, const IndexCheck* known = nullptr,
                     const QString& knownFolder = QString());

// Sizes first, then contents: empty when the index agrees with its check
// file or has none; otherwise what is wrong (for logs and users).
QString verifyIndexFolder(const QString& folder);

}  // namespace orvix::storage
