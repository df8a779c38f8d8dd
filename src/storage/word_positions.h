// The word-position table of an index: for every field text (a content
// neuron of nets 1 to 9), where each of its words stands. It lies beside the
// net files as "Vesmor.positions" and lets phrase and proximity checks read
// the positions of the query's words instead of the whole field. The table
// is an accelerator only: an index without it, with a damaged one or with
// one written for other net files answers the same queries by reading the
// contents. docs/formats/word-positions.md has the layout.
//
//   WordPositionsWriter w;                 // while building
//   w.open(folder);
//   w.addContent(content);                 // per field text, as it is made
//   brain->flushContents(); brain->closeFiles();
//   w.finish();                            // stamps the net files, renames into place
//
//   WordPositionTable t;                   // while searching
//   if (t.open(folder)) evaluation.positions = &t;
//
// An index update continues the table of its folder instead of writing a
// new one (openToExtend, keepContents, finish): the new contents' blocks
// and a new directory go into an update layer of the table
// (storage/layered_file.h), and the blocks of the contents kept stay where
// they are.
//
// Thread-safety: a writer belongs to one builder; a table is read under the
// index lock (it keeps the selected content and the decoded slots).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/neuron.h"
#include "search/query_evaluation.h"

namespace orvix::storage {

class LayeredFile;

inline constexpr char WordPositionsFileName[] = "Vesmor.positions";
// Version 2 keeps each content's word table in groups of 16 compact
// entries; tables of version 1 (fixed 8-byte entries) are still read.
inline constexpr uint32_t WordPositionsVersion = 2;
inline constexpr uint32_t WordPositionsGroupSize = 16;

class WordPositionTable;

class WordPositionsWriter {
 public:
  WordPositionsWriter();
  ~WordPositionsWriter();
  // Starts a new table in `directory` (written under a temporary name);
  // false when the file cannot be made.
  bool open(const QString& directory);
  // Continues the table in `directory` (written in an update layer: the
  // table may be a hard link shared with another index folder). False when
  // there is none or it is not of the layout version written.
  bool openToExtend(const QString& directory);
  bool isOpen() const { return file_ != nullptr || layers_ != nullptr; }
  // The layout version written (WordPositionsVersion, or 1 to write a
  // table as earlier builds did); set before open().
  void setVersion(uint32_t version) { version_ = version; }
  // Appends the positions of a content neuron's children. Contents without
  // children or without an ID are left out; false on a write error.
  bool addContent(engine::Neuron* content);
  // Appends the blocks of an earlier table unchanged (an index update keeps
  // the positions of the contents it did not touch): those whose content ID
  // `keep` accepts and that were not written yet. False when the table is
  // of another layout version than the one written, or on a write error.
  bool copyContents(const WordPositionTable& table, const std::function<bool(uint32_t contentID)>& keep);
  // A continued table: keeps the blocks of the contents `keep` accepts that
  // were not written again.
  void keepContents(const std::function<bool(uint32_t contentID)>& keep);
  // Writes the directory and the stamps of the net files as they are now
  // (call it after the brain has flushed and closed them) and renames the
  // table into place. False (and no table) on a write error.
  bool finish(const QString& netName = QStringLiteral("Vesmor"), const QString& extension = QStringLiteral("ovIndex"));
  // Removes the unfinished table (a continued one with its layers: the
  // index then answers by reading the contents).
  void discard();

 private:
  bool flushBuffer();
  QString directory_;
  std::unique_ptr<QFile> file_;
  std::unique_ptr<LayeredFile> layers_;  // a continued table
  uint64_t bufferStart_ = 0;             // where buffer_ goes in the table
  std::vector<std::pair<uint32_t, uint64_t>> earlier_;  // a continued table's entries
  QByteArray buffer_;
  uint64_t offset_ = 0;
  bool failed_ = false;
  std::vector<std::pair<uint32_t, uint64_t>> directoryEntries_;  // content ID, block offset
  std::unordered_set<uint32_t> written_;                          // content IDs with a block
  std::vector<uint64_t> scratch_;
  QByteArray entries_, positions_;  // a version 2 block's parts while it is made
  uint32_t version_ = WordPositionsVersion;
};

class WordPositionTable final : public search::WordPositionSource {
  struct Mapping;
 public:
  WordPositionTable();
  ~WordPositionTable() override;
  // Maps the table of `directory`. False, with no table, when it is missing,
  // damaged, of another version, or when the net files are not those it was
  // written with.
  bool open(const QString& directory, const QString& netName = QStringLiteral("Vesmor"),
            const QString& extension = QStringLiteral("ovIndex"));
  void close();
  bool isOpen() const { return data_ != nullptr; }
  uint64_t numberOfContents() const { return count_; }
  uint32_t version() const { return version_; }
  // Calls visit(content ID, block offset) for every entry of the directory
  // until it answers false. False when the table is not open.
  bool forEachEntry(const std::function<bool(uint32_t contentID, uint64_t offset)>& visit) const;
  uint64_t directoryOffset() const { return directory_; }
  // Calls visit(content ID, block, length) for every block of the
  // directory until it answers false. False when the table is not open,
  // its directory points outside the blocks, or visit stopped.
  bool forEachBlock(const std::function<bool(uint32_t contentID, const uint8_t* block, uint64_t length)>& visit) const;

  bool selectContent(engine::Neuron* content) override;
  uint32_t numberOfSlots() const override { return slots_; }
  bool appendPositionsOfWord(const engine::Neuron* word, std::vector<uint32_t>& out) override;
  bool wordIDsOfSlots(uint32_t first, uint32_t last, std::vector<uint32_t>& out) override;

  // The slots decoded and kept (see below), and their limit.
  uint64_t numberOfKeptSlots() const { return decodedSlots_; }
  void setSlotCacheLimit(uint64_t limit) { slotCacheLimit_ = limit; }
  static constexpr uint64_t DefaultSlotCacheLimit = uint64_t(16) << 20;

 private:
  std::unique_ptr<Mapping> mapping_;
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t directory_ = 0, count_ = 0;
  uint32_t version_ = 0;
  // The selected content. Version 1: `words_` is the table of fixed
  // entries. Version 2: `words_` is the group index, `entries_` the
  // compact entries.
  const uint8_t* words_ = nullptr;
  const uint8_t* entries_ = nullptr;
  uint64_t entryBytes_ = 0;
  const uint8_t* positions_ = nullptr;
  uint32_t wordCount_ = 0, slots_ = 0;
  uint64_t dataLength_ = 0;
  uint32_t selectedID_ = 0;
  // The words of a content's slots, decoded from its positions the first
  // time they are asked for and kept: later checks of the content (the same
  // query again, or another) read the slots from here instead of decoding
  // the positions again or reading the content from its net file. Slots
  // are decoded from the content's start up to the last asked for, at
  // least doubling what is known (a first query decodes only as far as its
  // slices reach). At most slotCacheLimit_ slots are kept (4 bytes each);
  // the contents decoded first leave first. A content larger than a quarter
  // of that is decoded for each request instead.
  uint64_t slotCacheLimit_ = DefaultSlotCacheLimit;
  struct DecodedSlots {
    std::vector<uint32_t> words;  // slots [0, size) of the content
    bool damaged = false;
  };
  std::unordered_map<uint32_t, DecodedSlots> decoded_;
  std::deque<uint32_t> decodedOrder_;
  uint64_t decodedSlots_ = 0;
  DecodedSlots* selectedSlots_ = nullptr;  // of the selected content, once looked up
  // Drops decoded contents (not the selected one) until `more` slots fit.
  void makeRoomForSlots(uint64_t more);
  // The words of slots [first, last] (every word's positions read up to
  // `last`); false when the block is damaged (a slot without exactly one
  // word, positions that do not ascend or reach past the slot count).
  bool decodeSlots(uint32_t first, uint32_t last, std::vector<uint32_t>& out) const;
  // Where the positions of word `id` lie in the selected content's data
  // ([begin, end); `found` false when it has none). False when the block
  // is damaged.
  bool findWord(uint32_t id, uint64_t& begin, uint64_t& end, bool& found) const;
  // Calls visit(id, begin, end) for every word, ascending by ID, until it
  // answers false. False when the block is damaged or visit stopped.
  template <typename Visit>
  bool forEachWord(Visit&& visit) const;
};

}  // namespace orvix::storage
