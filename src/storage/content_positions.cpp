#include "storage/content_positions.h"

#include <algorithm>

#include "engine/net_storage.h"
#include "engine/neural_net.h"
#include "engine/record_io.h"
#include "platform/byte_order.h"

namespace orvix::storage {
namespace {

using engine::Neuron;

// The last unflagged children record of a neuron's lists, as a swap-in
// takes the last one it meets.
class ChildrenRecord final : public RecordWalkHandler {
 public:
  bool record(uint64_t offset, uint8_t code, const uint8_t*, uint64_t extent, uint64_t*) override {
    if (isChildrenListCode(code)) {
      at = offset;
      length = extent;
      found = true;
    }
    return true;
  }
  uint64_t at = 0, length = 0;
  bool found = false;
};

// A set of a few word IDs: a 64-bit filter of their low bits lets most
// entries pass with one test.
struct WordSet {
  uint64_t filter = 0;
  std::vector<uint32_t> ids;
  explicit WordSet(const std::vector<const Neuron*>& words) {
    for (const Neuron* w : words) {
      ids.push_back(w->ID());
      filter |= uint64_t(1) << (w->ID() & 63);
    }
  }
  bool contains(uint32_t id) const {
    if (!((filter >> (id & 63)) & 1)) return false;
    for (uint32_t x : ids)
      if (x == id) return true;
    return false;
  }
};

}  // namespace

bool ContentPositions::lookup(uint32_t id) const { return index_->lookup(id) != nullptr; }

void ContentPositions::learnIDs(engine::NeuronIDIndex* index) {
  if (index == index_ && index->tableSize() == indexSize_) return;
  index_ = index;
  indexSize_ = index->tableSize();
  known_.clear();
  knownCount_ = 0;
  Neuron* const* table = index->tableSlots();
  if (!table) return;  // IDs in a hash: each is looked up
  knownCount_ = indexSize_;
  known_.assign((knownCount_ + 63) / 64, 0);
  for (uint64_t id = 0; id < knownCount_; ++id)
    if (table[id]) known_[id >> 6] |= uint64_t(1) << (id & 63);
}

bool ContentPositions::read(Neuron* content) {
  record_ = nullptr;
  layout_ = ListRecordLayout{};
  slotCount_ = -1;
  if (!content->swappedOut()) {
    // Children in memory: the same entries in the counted form.
    const engine::DendriformPool* pool = content->childrenPool();
    const uint64_t size = 7 + 6 * uint64_t(pool->count);
    if (buffer_.size() < size) buffer_.resize(size);
    uint8_t* r = buffer_.data();
    r[0] = 0x0f;
    r[1] = 5;
    putBigEndian32(r + 2, pool->count);
    r[6] = 0;
    for (uint32_t i = 0; i < pool->count; ++i) {
      putBigEndian16(r + 7 + 6 * i, engine::poolCounter(*pool, i));
      putBigEndian32(r + 9 + 6 * i, engine::poolNeuron(*pool, i)->ID());
    }
    record_ = r;
    layout_ = listRecordLayout(r, size);
    return true;
  }
  if (content->dendriformOffset >= content->length) return true;  // no lists
  engine::NeuralNet* net = content->neuralNet();
  engine::NetStorage* storage = net ? net->storage() : nullptr;
  engine::RecordInput* file = storage ? storage->file() : nullptr;
  if (!file) return false;
  const uint64_t count = content->length - content->dendriformOffset;
  if (buffer_.size() < count) buffer_.resize(count);
  if (file->readAt(content->positionInFile() + content->dendriformOffset, buffer_.data(), count) != count)
    return false;
  auto source = mappedRecordSource(buffer_.data(), count);
  ChildrenRecord children;
  walkRecords(source.get(), 0, count, &children);
  if (children.found) {
    record_ = buffer_.data() + children.at;
    layout_ = listRecordLayout(record_, children.length);
  }
  return true;
}

namespace {

// The pass over a list's entries: ID, slot and counter of every entry whose
// ID is known (an unknown one is left out, as reading the children leaves
// it out), until f answers false. The entry layout is a template argument,
// so the loop's strides and offsets are constants. Filtered: f sees only
// the entries whose ID's low six bits are set in `filter` (a question about
// a few words tests one bit per entry before it calls f); the slots still
// count every known entry. Everything the loop reads is a local, so that
// nothing is read again after the calls of f. Answers the slot count (-1
// when f stopped the pass, -2 when the slots run past 2^32 - 1).
template <uint64_t Step, uint64_t IdAt, int CounterAt, bool Filtered, typename Known, typename F>
int64_t passOverEntries(const uint8_t* e, uint32_t count, uint16_t shared, uint64_t filter, Known known, F& f) {
  uint64_t slot = 0;
  for (const uint8_t* end = e + Step * uint64_t(count); e < end; e += Step) {
    const uint32_t id = getBigEndian32(e + IdAt);
    if (!known(id)) [[unlikely]]
      continue;
    uint16_t counter = shared;
    if constexpr (CounterAt >= 0) counter = getBigEndian16(e + CounterAt);
    if (!Filtered || ((filter >> (id & 63)) & 1)) {
      if (!f(id, slot, counter)) return -1;
    }
    slot += counter;
  }
  return slot > 0xFFFFFFFFu ? -2 : int64_t(slot);
}

// The pass for a list's layout (listRecordLayout's): the counted (6-byte
// entries) and shared (4-byte) forms the writer uses, and the two legacy
// forms. A layout it has no loop for answers -2, as the source cannot
// answer then (the caller reads the content instead).
template <bool Filtered, typename Known, typename F>
int64_t passOverLayout(const ListRecordLayout& l, const uint8_t* e, uint64_t filter, Known known, F& f) {
  auto is = [&l](uint64_t step, uint64_t idAt, int64_t counterAt) {
    return l.entrySize == step && l.idAt == idAt && (counterAt < 0 ? l.counterAt < 0 : l.counterAt == counterAt);
  };
  if (is(6, 2, 0)) return passOverEntries<6, 2, 0, Filtered>(e, l.count, 0, filter, known, f);
  if (is(4, 0, -1)) return passOverEntries<4, 0, -1, Filtered>(e, l.count, l.shared, filter, known, f);
  if (is(7, 2, 0)) return passOverEntries<7, 2, 0, Filtered>(e, l.count, 0, filter, known, f);
  if (is(5, 0, -1)) return passOverEntries<5, 0, -1, Filtered>(e, l.count, l.shared, filter, known, f);
  return -2;
}

}  // namespace

template <bool Filtered, typename F>
bool ContentPositions::passOverSelected(uint64_t filter, F&& f) const {
  if (!record_) {
    slotCount_ = 0;
    return true;
  }
  const uint8_t* e = record_ + layout_.start;
  int64_t total;
  if (!known_.empty()) {
    const uint64_t* bits = known_.data();
    const uint64_t count = knownCount_;
    auto known = [bits, count](uint32_t id) { return id < count && ((bits[id >> 6] >> (id & 63)) & 1); };
    total = passOverLayout<Filtered>(layout_, e, filter, known, f);
  } else {
    auto known = [this](uint32_t id) { return index_ && lookup(id); };
    total = passOverLayout<Filtered>(layout_, e, filter, known, f);
  }
  if (total == -2) return false;
  if (total >= 0) slotCount_ = total;
  return true;
}

template <typename F>
bool ContentPositions::forEachEntry(F&& f) const {
  return passOverSelected<false>(~uint64_t(0), f);
}

template <typename F>
bool ContentPositions::forEachEntryOf(uint64_t filter, F&& f) const {
  return passOverSelected<true>(filter, f);
}

bool ContentPositions::selectContent(Neuron* content) {
  if (content && content == selected_ && content->ID() == selectedID_) return true;
  selected_ = nullptr;
  if (!content) return false;
  engine::NeuralNet* net = content->neuralNet();
  if (!net) return false;
  learnIDs(net->idIndex());
  if (!read(content)) return false;
  selected_ = content;
  selectedID_ = content->ID();
  if (auto it = counted_.find(selectedID_); it != counted_.end()) slotCount_ = it->second;
  return true;
}

uint32_t ContentPositions::numberOfSlots() const {
  if (!selected_) return 0;
  if (slotCount_ < 0) {
    if (!forEachEntry([](uint32_t, uint64_t, uint16_t) { return true; })) return 0;
    const_cast<ContentPositions*>(this)->counted_[selectedID_] = uint32_t(slotCount_);
  }
  return uint32_t(std::max<int64_t>(slotCount_, 0));
}

uint32_t ContentPositions::numberOfSlotsUpTo(uint32_t wanted) {
  if (!selected_) return 0;
  if (slotCount_ >= 0) return uint32_t(std::min<int64_t>(slotCount_, wanted));
  uint64_t reached = 0;
  if (!forEachEntry([&](uint32_t, uint64_t slot, uint16_t counter) {
        reached = slot + counter;
        return reached < wanted;
      }))
    return 0;
  return uint32_t(std::min<uint64_t>(reached, wanted));
}

bool ContentPositions::appendPositionsOfWord(const Neuron* word, std::vector<uint32_t>& out) {
  if (!selected_) return false;
  const uint32_t wanted = word->ID();
  return forEachEntryOf(uint64_t(1) << (wanted & 63), [&](uint32_t id, uint64_t slot, uint16_t counter) {
    if (id == wanted) [[unlikely]]
      for (uint64_t s = slot; s < slot + counter; ++s) out.push_back(uint32_t(s));
    return true;
  });
}

bool ContentPositions::positionsOfWords(const std::vector<const Neuron*>& words, std::vector<uint32_t>& out) {
  out.clear();
  if (!selected_) return false;
  const WordSet set(words);
  return forEachEntryOf(set.filter, [&](uint32_t id, uint64_t slot, uint16_t counter) {
    if (set.contains(id)) [[unlikely]]
      for (uint64_t s = slot; s < slot + counter; ++s) out.push_back(uint32_t(s));
    return true;
  });
}

bool ContentPositions::scanPositionsOfWords(const std::vector<const Neuron*>& left,
                                            const std::vector<const Neuron*>& right,
                                            const std::function<bool(uint32_t, bool, bool)>& visit) {
  if (!selected_) return false;
  const WordSet l(left), r(right);
  return forEachEntryOf(l.filter | r.filter, [&](uint32_t id, uint64_t slot, uint16_t counter) {
    const bool isL = l.contains(id), isR = r.contains(id);
    if (!isL && !isR) return true;
    for (uint64_t s = slot; s < slot + counter; ++s)
      if (!visit(uint32_t(s), isL, isR)) return false;
    return true;
  });
}

bool ContentPositions::wordIDsOfSlots(uint32_t first, uint32_t last, std::vector<uint32_t>& out) {
  out.clear();
  if (!selected_ || first > last) return false;
  out.reserve(uint64_t(last - first) + 1);
  if (!forEachEntry([&](uint32_t id, uint64_t slot, uint16_t counter) {
        if (slot > last) return false;
        for (uint64_t s = std::max<uint64_t>(slot, first); s < slot + counter && s <= last; ++s) out.push_back(id);
        return true;
      }))
    return false;
  if (out.size() != uint64_t(last - first) + 1) {  // past the last slot
    out.clear();
    return false;
  }
  return true;
}

void ContentPositions::clear() {
  selected_ = nullptr;
  selectedID_ = 0;
  record_ = nullptr;
  slotCount_ = -1;
  counted_.clear();
  buffer_ = {};
  index_ = nullptr;
  indexSize_ = 0;
  known_.clear();
  knownCount_ = 0;
}

}  // namespace orvix::storage
