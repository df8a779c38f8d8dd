// Finder comments from ".DS_Store" files (read only; format in
// docs/formats/ds-store.md).
//
// A folder's ".DS_Store" holds a buddy-allocated block file whose "DSDB"
// B-tree keeps records per file name; records with the code "cmmt" are the
// comments. The first lookup in a folder reads the whole tree once; each
// thread keeps the store of its last folder for 60 seconds.
//
//   QString comment = finderCommentAtPath("/home/u/Documents/report.pdf");
//
// Every length read from the file is bounded by the bytes that are there; a
// damaged file (wrong header, missing block, cycles in the tree) gives no
// comments, never a crash. The tree is walked without recursion, however
// deep it goes, and reads at most the file's size of blocks (a "Truncated:"
// note when a crafted file asks for more).
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvix::extraction {

class DSStore {
 public:
  // The store of the folder's ".DS_Store", or nothing when the folder or
  // file is missing, locked exclusively or damaged.
  static std::unique_ptr<DSStore> storeWithDirectory(const QString& directory);
  ~DSStore();
  DSStore(const DSStore&) = delete;
  DSStore& operator=(const DSStore&) = delete;

  const QString& directory() const { return directory_; }
  // The comment of the file name (compared in Unicode form C), or null.
  QString finderCommentForFilename(const QString& filename);

  // Allocator facts (for diagnostics and tests).
  uint32_t numberOfBlocks() const { return static_cast<uint32_t>(offsets_.size()); }
  uint32_t rootNode() const { return rootNode_; }

 private:
  DSStore() = default;
  bool open(const QString& directory);
  std::optional<QByteArray> blockAtIndex(uint32_t index) const;
  void walk(uint32_t root, std::vector<uint8_t>& visited);

  QString directory_;
  int fd_ = -1;
  uint64_t fileSize_ = 0;
  std::vector<uint32_t> offsets_;
  QHash<QString, uint32_t> entries_;
  uint32_t rootNode_ = 0;
  uint32_t levels_ = 0;
  uint32_t records_ = 0;
  uint32_t nodes_ = 0;
  uint32_t pageSize_ = 0;
  bool cached_ = false;
  QHash<QString, QString> comments_;  // NFC name → comment (null: record without value)
};

// The comment of the file at `path` from its folder's ".DS_Store" (per-thread
// store, reused for 60 s for the same folder), or null.
QString finderCommentAtPath(const QString& path);
// The modification date of the ".DS_Store" beside `path` (cached per thread
// until invalidated), or invalid.
QDateTime finderCommentModificationDateAtPath(const QString& path);
// Comments kept by a desktop search index: Linux has none (null).
QString spotlightCommentAtPath(const QString& path);
// Drops this thread's cached store and date.
void invalidateFinderCommentsCache();

// Seconds of the clock the per-thread cache uses (replaceable by tests).
void setDSStoreClock(std::function<double()> clock);

}  // namespace orvix::extraction
