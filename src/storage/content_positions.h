// Where the words of a field text stand, read from the text's own children
// list: a content neuron of nets 1 to 9 keeps its words in text order, a run
// of one word as one entry whose counter is the run length, so the slot of
// an entry is the sum of the counters before it. The phrase and proximity
// checks of query evaluation and the word counts of see-also ask this
// source instead of making the content's children in memory.
//
// A net file that offers a mapping (one opened for reading only) is read in
// place: selecting a content is then a walk over its lists in memory.
// Otherwise selecting a content reads only the heads of its list records
// (through a small window) to find where its children entries lie in the
// net file; every question is then one pass over the entries, read in
// growing pieces into one fixed buffer, that stops (and stops reading) as
// soon as the question is answered. So a question costs a read of the bytes it
// passes over and nothing else: no buffer that grows with the longest text
// (fresh memory is the dearest thing a first query after a load can touch).
// A content whose children are in memory is answered from them. Nothing
// else is kept but the slot counts of the contents counted.
//
// Answers are those of the content's children: an entry whose ID names no
// neuron of the index is left out, as reading the children leaves it out.
//
//   ContentPositions positions;
//   evaluation.positions = &positions;     // while the brain is loaded
//   positions.clear();                     // when it goes
//
// Thread-safety: used under the index lock, like the brain it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/neuron.h"
#include "search/query_evaluation.h"
#include "storage/net_file.h"

namespace orvix::engine {
class NeuronIDIndex;
}

namespace orvix::storage {

class ContentPositions final : public search::WordPositionSource {
 public:
  // The bytes of list entries read at a time.
  static constexpr uint32_t DefaultChunkBytes = 64 * 1024;
  // The bytes of a content's lists its selection reads first, and how much
  // larger each further read of a pass is (up to the chunk).
  static constexpr uint32_t FirstReadBytes = 4096;
  static constexpr uint32_t ReadGrowth = 4;
  // chunkBytes: at least one entry of any layout is read at a time.
  // inPlace: a net file that offers a mapping is read in place (else every
  // file is read chunk by chunk).
  explicit ContentPositions(uint32_t chunkBytes = DefaultChunkBytes, bool inPlace = true);
  ContentPositions(const ContentPositions&) = delete;
  ContentPositions& operator=(const ContentPositions&) = delete;

  bool selectContent(engine::Neuron* content) override;
  uint32_t numberOfSlots() override;
  uint32_t numberOfSlotsUpTo(uint32_t wanted) override;
  bool appendPositionsOfWord(const engine::Neuron* word, std::vector<uint32_t>& out) override;
  bool positionsOfWords(const std::vector<const engine::Neuron*>& words, std::vector<uint32_t>& out) override;
  int containsPhrase(const std::vector<std::vector<const engine::Neuron*>>& phrase) override;
  bool scanPositionsOfWords(const std::vector<const engine::Neuron*>& left,
                            const std::vector<const engine::Neuron*>& right,
                            const std::function<bool(uint32_t slot, bool left, bool right)>& visit) override;
  bool wordIDsOfSlots(uint32_t first, uint32_t last, std::vector<uint32_t>& out) override;

  // Forgets every content read: call it before the neurons go.
  void clear();

 private:
  // A set of a few IDs by their low 12 bits: one bit test tells that an ID
  // is surely not one of them, wrongly for 1 ID in 4096 / the set's size.
  // The IDs themselves too while they are few, for a pass that compares
  // many entries with them at once.
  struct IDFilter {
    static constexpr int MaxListed = 8;
    uint64_t bits[64] = {};
    uint32_t listed[MaxListed] = {};
    int count = 0;  // MaxListed + 1: more than are listed
    void add(uint32_t id) {
      bits[(id >> 6) & 63] |= uint64_t(1) << (id & 63);
      for (int i = 0; i < count && i < MaxListed; ++i)
        if (listed[i] == id) return;
      if (count < MaxListed) listed[count] = id;
      if (count <= MaxListed) ++count;
    }
    bool mayHold(uint32_t id) const { return (bits[(id >> 6) & 63] >> (id & 63)) & 1; }
  };

  bool read(engine::Neuron* content);
  // containsPhrase of a phrase of two words by the vector pass over pairs
  // of entries; NoPairPass when that pass does not apply.
  static constexpr int NoPairPass = -2;
  int containsPair(const std::vector<std::vector<const engine::Neuron*>>& phrase);
  // Whether an ID names a neuron of the selected content's index.
  bool isKnown(uint32_t id) const {
    if (known_.empty()) return index_ && lookup(id);
    return id < knownCount_ && ((known_[id >> 6] >> (id & 63)) & 1);
  }
  bool lookup(uint32_t id) const;
  void learnIDs(engine::NeuronIDIndex* index);
  // The entries of the selected content from entry `first` on: *at and
  // *count (at least one when first < the list's count); false when the
  // file cannot be read there.
  bool entriesFrom(uint64_t first, const uint8_t** at, uint64_t* count);
  // Calls f(id, slot, counter) for every entry of the selected content
  // whose ID is known, in order, until f answers false; answers false when
  // the slots run past 2^32 - 1 or the entries cannot be read.
  template <typename F>
  bool forEachEntry(F&& f);
  // The same, calling f only for entries whose ID the filter may hold (f
  // still tests the IDs it is given).
  template <typename F>
  bool forEachEntryOf(const IDFilter& filter, F&& f);
  template <bool Filtered, typename F>
  bool passOverSelected(const IDFilter* filter, F&& f);

  // The selected content and where its children entries are: in memory_
  // (children in memory), or in its net file from entriesAt_.
  const engine::Neuron* selected_ = nullptr;
  uint32_t selectedID_ = 0;
  bool hasList_ = false;
  ListRecordLayout layout_;
  const uint8_t* entries_ = nullptr;  // all entries, when in memory
  engine::RecordInput* file_ = nullptr;
  uint64_t entriesAt_ = 0;
  int64_t slotCount_ = -1;  // once a pass has seen the end
  std::vector<uint8_t> memory_;
  // The chunk of the selected content's entries read last: entries
  // [chunkFirst_, chunkFirst_ + chunkCount_) from chunkAt_ (in chunk_, which
  // has EntrySlack bytes after its chunkBytes_).
  uint32_t chunkBytes_;
  bool inPlace_;
  std::unique_ptr<uint8_t[]> chunk_;
  uint64_t chunkFirst_ = 0, chunkCount_ = 0;
  uint64_t nextReadBytes_ = 0;  // the next read of the pass, in bytes
  // The size of the net file last asked (files only grow while read).
  engine::RecordInput* sizeOf_ = nullptr;
  uint64_t fileSize_ = 0;
  const uint8_t* chunkAt_ = nullptr;
  // The window the heads of a content's list records are read through.
  std::unique_ptr<uint8_t[]> window_;
  // The slot counts of contents counted before (see-also asks for many).
  std::unordered_map<uint32_t, uint32_t> counted_;
  // The IDs of the index, one bit each (built once from its ID table).
  engine::NeuronIDIndex* index_ = nullptr;
  uint64_t indexSize_ = 0;
  std::vector<uint64_t> known_;
  uint64_t knownCount_ = 0;
  // When the IDs of the index are exactly [denseFirst_, denseLast_] (as a
  // whole build numbers them), an ID is known when it lies in that range:
  // one compare instead of a bit read.
  bool dense_ = false;
  uint32_t denseFirst_ = 0, denseLast_ = 0;
};

}  // namespace orvix::storage
