#include "storage/content_positions.h"

#include <algorithm>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/net_storage.h"
#include "engine/neural_net.h"
#include "engine/record_io.h"
#include "platform/byte_order.h"

namespace orvix::storage {
namespace {

// The bytes a buffer of entries has after its last entry, so that the
// vector pass may load 16 bytes from any entry on.
constexpr uint64_t EntrySlack = 16;
// The IDs the vector pass compares every entry with, at most.
constexpr int MaxListedIDs = 8;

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

// A set of a few word IDs.
struct WordSet {
  std::vector<uint32_t> ids;
  explicit WordSet(const std::vector<const Neuron*>& words) {
    for (const Neuron* w : words) ids.push_back(w->ID());
  }
  template <typename Filter>
  void addTo(Filter& filter) const {
    for (uint32_t id : ids) filter.add(id);
  }
  bool contains(uint32_t id) const {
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
  dense_ = false;
  Neuron* const* table = index->tableSlots();
  if (!table) return;  // IDs in a hash: each is looked up
  knownCount_ = indexSize_;
  known_.assign((knownCount_ + 63) / 64, 0);
  uint64_t first = 0, last = 0, count = 0;
  for (uint64_t id = 0; id < knownCount_; ++id)
    if (table[id]) {
      known_[id >> 6] |= uint64_t(1) << (id & 63);
      if (count++ == 0) first = id;
      last = id;
    }
  dense_ = count > 0 && last - first + 1 == count && last <= 0xFFFFFFFFu;
  denseFirst_ = uint32_t(first);
  denseLast_ = uint32_t(last);
}

ContentPositions::ContentPositions(uint32_t chunkBytes, bool inPlace)
    : chunkBytes_(std::max<uint32_t>(chunkBytes, 8)), inPlace_(inPlace) {}

namespace {

// The bytes of one neuron's lists in its net file: the first `headBytes`
// of them already read into `head`, the rest read on demand through a
// small window (a walk over the records reads only their heads).
class WindowSource final : public RecordSource {
 public:
  static constexpr uint64_t WindowBytes = 4096;
  WindowSource(engine::RecordInput* file, uint64_t base, uint64_t length, const uint8_t* head, uint64_t headBytes,
               uint8_t* window)
      : file_(file), base_(base), head_(head), headBytes_(headBytes), window_(window) {
    length_ = length;
  }
  const uint8_t* bytes(uint64_t offset, uint64_t count) override {
    if (offset > length_ || count > length_ - offset || count > WindowBytes) return nullptr;
    if (offset + count <= headBytes_) return head_ + offset;
    if (offset < from_ || offset + count > from_ + held_) {
      const uint64_t n = std::min(WindowBytes, length_ - offset);
      if (file_->readAt(base_ + offset, window_, n) != n) {
        failed = true;
        held_ = 0;
        return nullptr;
      }
      from_ = offset;
      held_ = n;
    }
    return window_ + (offset - from_);
  }
  bool inMemory() const override { return false; }
  bool failed = false;

 private:
  engine::RecordInput* file_;
  uint64_t base_;
  const uint8_t* head_;
  uint64_t headBytes_;
  uint8_t* window_;
  uint64_t from_ = 0, held_ = 0;
};

}  // namespace

bool ContentPositions::read(Neuron* content) {
  hasList_ = false;
  layout_ = ListRecordLayout{};
  entries_ = nullptr;
  file_ = nullptr;
  entriesAt_ = 0;
  chunkCount_ = 0;
  slotCount_ = -1;
  if (!content->swappedOut()) {
    // Children in memory: the same entries in the counted form.
    const engine::DendriformPool* pool = content->childrenPool();
    const uint64_t size = 7 + 6 * uint64_t(pool->count);
    if (memory_.size() < size + EntrySlack) memory_.resize(size + EntrySlack);
    uint8_t* r = memory_.data();
    r[0] = 0x0f;
    r[1] = 5;
    putBigEndian32(r + 2, pool->count);
    r[6] = 0;
    for (uint32_t i = 0; i < pool->count; ++i) {
      putBigEndian16(r + 7 + 6 * i, engine::poolCounter(*pool, i));
      putBigEndian32(r + 9 + 6 * i, engine::poolNeuron(*pool, i)->ID());
    }
    layout_ = listRecordLayout(r, size);
    entries_ = r + layout_.start;
    hasList_ = true;
    return true;
  }
  if (content->dendriformOffset >= content->length) return true;  // no lists
  engine::NeuralNet* net = content->neuralNet();
  engine::NetStorage* storage = net ? net->storage() : nullptr;
  engine::RecordInput* file = storage ? storage->file() : nullptr;
  if (!file) return false;
  const uint64_t base = content->positionInFile() + content->dendriformOffset;
  const uint64_t count = content->length - content->dendriformOffset;
  // A mapped file is read in place: no read and no copy per content (the
  // passes' 16-byte loads past the last entry stay inside the mapping).
  uint64_t mappedSize = 0;
  if (const uint8_t* mapped = inPlace_ ? file->mappedBytes(&mappedSize) : nullptr;
      mapped && base <= mappedSize && count + EntrySlack <= mappedSize - base) {
    WindowSource source(file, base, count, mapped + base, count, nullptr);
    ChildrenRecord children;
    walkRecords(&source, 0, count, &children);
    if (source.failed) return false;
    if (children.found) {
      const uint8_t* head = source.bytes(children.at, std::min<uint64_t>(children.length, 2 + 255));
      if (!head) return false;
      layout_ = listRecordLayout(head, children.length);
      if (layout_.entrySize > 0 && children.at + layout_.start + layout_.count * layout_.entrySize <= count) {
        entries_ = mapped + base + children.at + layout_.start;
        hasList_ = true;
      } else {
        return false;
      }
    }
    return true;
  }
  // The first read is small: it mostly holds the parents, the children
  // record's head and the entries a question that stops early needs (a
  // phrase of common words mostly stands near the start); later reads grow
  // (entriesFrom), so a pass over a long text still takes few reads.
  if (!chunk_) chunk_ = std::make_unique<uint8_t[]>(chunkBytes_ + EntrySlack);
  const uint64_t headBytes = std::min<uint64_t>(count, std::min<uint32_t>(chunkBytes_, FirstReadBytes));
  nextReadBytes_ = std::min<uint64_t>(chunkBytes_, uint64_t(FirstReadBytes) * ReadGrowth);
  if (file->readAt(base, chunk_.get(), headBytes) != headBytes) return false;
  // The lists must all be there, as when they are read whole: the file's
  // size is asked again only when a content's lists reach past the size it
  // had (one call a selection would cost as much as the read itself).
  if (count > headBytes) {
    if (file != sizeOf_ || base + count > fileSize_) {
      sizeOf_ = file;
      fileSize_ = file->size();
    }
    if (base + count > fileSize_) return false;
  }
  if (!window_) window_ = std::make_unique<uint8_t[]>(WindowSource::WindowBytes);
  WindowSource source(file, base, count, chunk_.get(), headBytes, window_.get());
  ChildrenRecord children;
  walkRecords(&source, 0, count, &children);
  if (source.failed) return false;
  if (children.found) {
    const uint8_t* head = source.bytes(children.at, std::min<uint64_t>(children.length, 2 + 255));
    if (!head) return false;
    layout_ = listRecordLayout(head, children.length);
    file_ = file;
    entriesAt_ = base + children.at + layout_.start;
    hasList_ = true;
    // The entries the first read holds.
    const uint64_t startsAt = children.at + layout_.start;
    if (layout_.entrySize > 0 && startsAt < headBytes) {
      chunkFirst_ = 0;
      chunkCount_ = std::min<uint64_t>(layout_.count, (headBytes - startsAt) / layout_.entrySize);
      chunkAt_ = chunk_.get() + startsAt;
    }
  }
  return true;
}

bool ContentPositions::entriesFrom(uint64_t first, const uint8_t** at, uint64_t* count) {
  const uint64_t size = layout_.entrySize;
  if (entries_) {
    *at = entries_ + first * size;
    *count = layout_.count - first;
    return true;
  }
  if (chunkCount_ == 0 || chunkFirst_ != first) {
    if (!chunk_) chunk_ = std::make_unique<uint8_t[]>(chunkBytes_ + EntrySlack);
    // Each read of a pass is larger than the one before, up to a whole
    // chunk; a pass that starts over reads whole chunks at once (the one
    // before it went past the first read).
    uint64_t bytes = chunkBytes_;
    if (first != 0) {
      bytes = nextReadBytes_;
      nextReadBytes_ = std::min<uint64_t>(chunkBytes_, nextReadBytes_ * ReadGrowth);
    }
    const uint64_t n = std::min<uint64_t>(layout_.count - first, std::max<uint64_t>(bytes / size, 1));
    chunkCount_ = 0;
    if (n * size > chunkBytes_ || file_->readAt(entriesAt_ + first * size, chunk_.get(), n * size) != n * size)
      return false;
    chunkFirst_ = first;
    chunkCount_ = n;
    chunkAt_ = chunk_.get();
  }
  *at = chunkAt_;
  *count = chunkCount_;
  return true;
}

namespace {

// The IDs of an index numbered without gaps: [from, from + span].
struct DenseRange {
  uint32_t from, span;
  bool operator()(uint32_t id) const { return id - from <= span; }
};

#if defined(__x86_64__)
// The vector pass over counted entries (6 bytes: big-endian counter, then
// big-endian ID) of an index numbered without gaps: 8 entries at a time,
// as long as none of them is unknown or one of `ids`. Answers the entries
// passed over (a multiple of 8) and adds their counters to *slot. The 16
// bytes loaded at entry 6 of a group run 4 bytes past it (EntrySlack).
__attribute__((target("avx2"))) uint64_t skipCountedEntries(const uint8_t* e, uint64_t count, DenseRange range,
                                                             const uint32_t* ids, int idCount, uint64_t* slot) {
  // Per 16-byte lane of two entries: both IDs, then both counters, as
  // little-endian 32-bit numbers.
  const __m256i order = _mm256_setr_epi8(5, 4, 3, 2, 11, 10, 9, 8, 1, 0, -1, -1, 7, 6, -1, -1,  //
                                         5, 4, 3, 2, 11, 10, 9, 8, 1, 0, -1, -1, 7, 6, -1, -1);
  const __m256i flip = _mm256_set1_epi32(int32_t(0x80000000u));
  const __m256i from = _mm256_set1_epi32(int32_t(range.from));
  const __m256i span = _mm256_xor_si256(_mm256_set1_epi32(int32_t(range.span)), flip);
  __m256i wanted[MaxListedIDs];
  for (int k = 0; k < idCount; ++k) wanted[k] = _mm256_set1_epi32(int32_t(ids[k]));
  uint64_t done = 0;
  while (done + 8 <= count) {
    // Counters are summed in 32-bit lanes, each lane taking at most 2
    // counters a group: 4096 groups cannot overflow them.
    __m256i sums = _mm256_setzero_si256();
    const uint64_t stop = std::min<uint64_t>(count - count % 8, done + 8 * 4096);
    bool hit = false;
    for (; done < stop; done += 8) {
      const uint8_t* g = e + 6 * done;
      const __m256i a = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 12)), 1);
      const __m256i b = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 24))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 36)), 1);
      const __m256i sa = _mm256_shuffle_epi8(a, order), sb = _mm256_shuffle_epi8(b, order);
      const __m256i idv = _mm256_unpacklo_epi64(sa, sb);
      const __m256i counters = _mm256_unpackhi_epi64(sa, sb);
      // Unknown: id - from > span (unsigned).
      __m256i stopHere =
          _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_sub_epi32(idv, from), flip), span);
      for (int k = 0; k < idCount; ++k) stopHere = _mm256_or_si256(stopHere, _mm256_cmpeq_epi32(idv, wanted[k]));
      if (!_mm256_testz_si256(stopHere, stopHere)) {
        hit = true;
        break;
      }
      sums = _mm256_add_epi32(sums, counters);
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    for (uint32_t v : lanes) *slot += v;
    if (hit) break;
  }
  return done;
}

bool hasAVX2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// The pass of a phrase of two words over counted entries of an index
// numbered without gaps, 8 entries at a time: the phrase stands where an
// entry of `first` (one of firstIDs) is followed by an entry of `second`,
// the two sets sharing no ID (a run of the first word ends on its last
// slot, the next entry starts on the slot after it). *previous tells
// whether the entry before `e` was one of the first word's, and is set for
// the last entry passed over. Answers the entries passed over (a multiple
// of 8) and adds their counters to *slot; stops before a group that holds
// an unknown ID or a counter of 0 (left to the plain loop), and at the
// group where the phrase stands (*found).
__attribute__((target("avx2"))) uint64_t pairInCountedEntries(const uint8_t* e, uint64_t count, DenseRange range,
                                                              const uint32_t* firstIDs, int firstCount,
                                                              const uint32_t* secondIDs, int secondCount,
                                                              bool* previous, uint64_t* slot, bool* found) {
  const __m256i order = _mm256_setr_epi8(5, 4, 3, 2, 11, 10, 9, 8, 1, 0, -1, -1, 7, 6, -1, -1,  //
                                         5, 4, 3, 2, 11, 10, 9, 8, 1, 0, -1, -1, 7, 6, -1, -1);
  // The lanes of the IDs below hold entries 0 1 4 5 2 3 6 7: back in order.
  const __m256i inOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  const __m256i flip = _mm256_set1_epi32(int32_t(0x80000000u));
  const __m256i from = _mm256_set1_epi32(int32_t(range.from));
  const __m256i span = _mm256_xor_si256(_mm256_set1_epi32(int32_t(range.span)), flip);
  const __m256i zero = _mm256_setzero_si256();
  __m256i a[MaxListedIDs], b[MaxListedIDs];
  for (int k = 0; k < firstCount; ++k) a[k] = _mm256_set1_epi32(int32_t(firstIDs[k]));
  for (int k = 0; k < secondCount; ++k) b[k] = _mm256_set1_epi32(int32_t(secondIDs[k]));
  uint32_t carry = *previous ? 1 : 0;
  uint64_t done = 0;
  while (done + 8 <= count) {
    __m256i sums = zero;
    const uint64_t stop = std::min<uint64_t>(count - count % 8, done + 8 * 4096);
    bool halt = false;
    for (; done < stop; done += 8) {
      const uint8_t* g = e + 6 * done;
      const __m256i x = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 12)), 1);
      const __m256i y = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 24))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 36)), 1);
      const __m256i sx = _mm256_shuffle_epi8(x, order), sy = _mm256_shuffle_epi8(y, order);
      const __m256i ids = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(sx, sy), inOrder);
      const __m256i counters = _mm256_unpackhi_epi64(sx, sy);
      const __m256i odd = _mm256_or_si256(
          _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_sub_epi32(ids, from), flip), span),
          _mm256_cmpeq_epi32(counters, zero));
      if (!_mm256_testz_si256(odd, odd)) {
        halt = true;
        break;
      }
      __m256i isA = zero, isB = zero;
      for (int k = 0; k < firstCount; ++k) isA = _mm256_or_si256(isA, _mm256_cmpeq_epi32(ids, a[k]));
      for (int k = 0; k < secondCount; ++k) isB = _mm256_or_si256(isB, _mm256_cmpeq_epi32(ids, b[k]));
      const uint32_t ma = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(isA)));
      const uint32_t mb = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(isB)));
      if (((ma << 1) | carry) & mb) {
        *found = true;
        halt = true;
        break;
      }
      carry = (ma >> 7) & 1;
      sums = _mm256_add_epi32(sums, counters);
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    for (uint32_t v : lanes) *slot += v;
    if (halt) break;
  }
  *previous = carry != 0;
  return done;
}
#endif

// The pass over some of a list's entries: ID, slot and counter of every
// entry whose ID is known (an unknown one is left out, as reading the
// children leaves it out), until f answers false, the first entry at slot
// `slot`. The entry layout is a template argument, so the loop's strides and
// offsets are constants. Filtered: f sees only the entries whose ID
// `filter` may hold (a question about a few words tests one bit per entry
// before it calls f); the slots still count every known entry.
// Everything the loop reads is a local, so that nothing is read again after
// the calls of f. Answers the slot after the entries (-1 when f stopped the
// pass, -2 when the slots run past 2^32 - 1).
template <uint64_t Step, uint64_t IdAt, int CounterAt, bool Filtered, typename Filter, typename Known, typename F>
int64_t passOverEntries(const uint8_t* e, uint64_t count, uint64_t slot, uint16_t shared, const Filter* filter,
                        Known known, F& f) {
  const uint8_t* const end = e + Step * count;
#if defined(__x86_64__)
  // Counted entries of an index without gaps, asked about a few IDs: the
  // vector pass skips the groups of 8 entries that hold none of them, and
  // the loop below takes each group that does.
  if constexpr (Filtered && Step == 6 && IdAt == 2 && CounterAt == 0 && std::is_same_v<Known, DenseRange>) {
    if (filter->count <= MaxListedIDs && hasAVX2()) {
      while (e < end) {
        e += 6 * skipCountedEntries(e, uint64_t(end - e) / 6, known, filter->listed, filter->count, &slot);
        for (const uint8_t* group = std::min<const uint8_t*>(end, e + 6 * 8); e < group; e += 6) {
          const uint32_t id = getBigEndian32(e + 2);
          if (!known(id)) continue;
          const uint16_t counter = getBigEndian16(e);
          if (filter->mayHold(id) && !f(id, slot, counter)) return -1;
          slot += counter;
        }
      }
      return slot > 0xFFFFFFFFu ? -2 : int64_t(slot);
    }
  }
#endif
  for (; e < end; e += Step) {
    const uint32_t id = getBigEndian32(e + IdAt);
    if (!known(id)) [[unlikely]]
      continue;
    uint16_t counter = shared;
    if constexpr (CounterAt >= 0) counter = getBigEndian16(e + CounterAt);
    if (!Filtered || filter->mayHold(id)) {
      if (!f(id, slot, counter)) return -1;
    }
    slot += counter;
  }
  return slot > 0xFFFFFFFFu ? -2 : int64_t(slot);
}

// The layouts the passes have loops for (listRecordLayout's): the counted
// (6-byte entries) and shared (4-byte) forms the writer uses, and the two
// legacy forms.
enum class EntryForm { Counted, Shared, LegacyCounted, LegacyShared, None };

EntryForm entryForm(const ListRecordLayout& l) {
  auto is = [&l](uint64_t step, uint64_t idAt, int64_t counterAt) {
    return l.entrySize == step && l.idAt == idAt && (counterAt < 0 ? l.counterAt < 0 : l.counterAt == counterAt);
  };
  if (is(6, 2, 0)) return EntryForm::Counted;
  if (is(4, 0, -1)) return EntryForm::Shared;
  if (is(7, 2, 0)) return EntryForm::LegacyCounted;
  if (is(5, 0, -1)) return EntryForm::LegacyShared;
  return EntryForm::None;
}

template <bool Filtered, typename Filter, typename Known, typename F>
int64_t passOverForm(EntryForm form, const ListRecordLayout& l, const uint8_t* e, uint64_t count, uint64_t slot,
                     const Filter* filter, Known known, F& f) {
  switch (form) {
    case EntryForm::Counted: return passOverEntries<6, 2, 0, Filtered>(e, count, slot, 0, filter, known, f);
    case EntryForm::Shared: return passOverEntries<4, 0, -1, Filtered>(e, count, slot, l.shared, filter, known, f);
    case EntryForm::LegacyCounted: return passOverEntries<7, 2, 0, Filtered>(e, count, slot, 0, filter, known, f);
    case EntryForm::LegacyShared:
      return passOverEntries<5, 0, -1, Filtered>(e, count, slot, l.shared, filter, known, f);
    case EntryForm::None: break;
  }
  return -2;
}

}  // namespace

template <bool Filtered, typename F>
bool ContentPositions::passOverSelected(const IDFilter* filter, F&& f) {
  if (!hasList_) {
    slotCount_ = 0;
    return true;
  }
  // A layout without a loop: the source cannot answer (the caller reads the
  // content instead).
  const EntryForm form = entryForm(layout_);
  if (form == EntryForm::None) return false;
  static_assert(IDFilter::MaxListed == MaxListedIDs);
  uint64_t slot = 0;
  for (uint64_t first = 0; first < layout_.count;) {
    const uint8_t* e = nullptr;
    uint64_t count = 0;
    if (!entriesFrom(first, &e, &count)) return false;
    int64_t next;
    if (dense_) {
      const DenseRange isKnown{denseFirst_, denseLast_ - denseFirst_};
      next = passOverForm<Filtered>(form, layout_, e, count, slot, filter, isKnown, f);
    } else if (!known_.empty()) {
      const uint64_t* bits = known_.data();
      const uint64_t known = knownCount_;
      auto isKnown = [bits, known](uint32_t id) { return id < known && ((bits[id >> 6] >> (id & 63)) & 1); };
      next = passOverForm<Filtered>(form, layout_, e, count, slot, filter, isKnown, f);
    } else {
      auto isKnown = [this](uint32_t id) { return index_ && lookup(id); };
      next = passOverForm<Filtered>(form, layout_, e, count, slot, filter, isKnown, f);
    }
    if (next == -2) return false;
    if (next == -1) return true;  // f has its answer
    slot = uint64_t(next);
    first += count;
  }
  slotCount_ = int64_t(slot);
  return true;
}

template <typename F>
bool ContentPositions::forEachEntry(F&& f) {
  return passOverSelected<false>(static_cast<const IDFilter*>(nullptr), f);
}

template <typename F>
bool ContentPositions::forEachEntryOf(const IDFilter& filter, F&& f) {
  return passOverSelected<true>(&filter, f);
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

uint32_t ContentPositions::numberOfSlots() {
  if (!selected_) return 0;
  if (slotCount_ < 0) {
    // A pass asked about no ID: only the counters are summed.
    const IDFilter none;
    if (!forEachEntryOf(none, [](uint32_t, uint64_t, uint16_t) { return true; })) return 0;
    counted_[selectedID_] = uint32_t(slotCount_);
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
  IDFilter filter;
  filter.add(wanted);
  return forEachEntryOf(filter, [&](uint32_t id, uint64_t slot, uint16_t counter) {
    if (id == wanted) [[unlikely]]
      for (uint64_t s = slot; s < slot + counter; ++s) out.push_back(uint32_t(s));
    return true;
  });
}

bool ContentPositions::positionsOfWords(const std::vector<const Neuron*>& words, std::vector<uint32_t>& out) {
  out.clear();
  if (!selected_) return false;
  const WordSet set(words);
  IDFilter filter;
  set.addTo(filter);
  return forEachEntryOf(filter, [&](uint32_t id, uint64_t slot, uint16_t counter) {
    if (set.contains(id)) [[unlikely]]
      for (uint64_t s = slot; s < slot + counter; ++s) out.push_back(uint32_t(s));
    return true;
  });
}

int ContentPositions::containsPhrase(const std::vector<std::vector<const Neuron*>>& phrase) {
  const size_t n = phrase.size();
  if (n == 0 || n > 64) return WordPositionSource::containsPhrase(phrase);
  if (!selected_) return -1;
  if (const int pair = containsPair(phrase); pair != NoPairPass) return pair;
  // Per word of the phrase, the phrase words it stands for (bit i: phrase
  // word i).
  std::vector<std::pair<uint32_t, uint64_t>> masks;
  IDFilter filter;
  for (size_t i = 0; i < n; ++i)
    for (const Neuron* w : phrase[i]) {
      auto it = std::find_if(masks.begin(), masks.end(), [&](const auto& m) { return m.first == w->ID(); });
      if (it == masks.end()) it = masks.insert(masks.end(), {w->ID(), 0});
      it->second |= uint64_t(1) << i;
      filter.add(w->ID());
    }
  // Shift-and over the slots: bit i of `state` is set after a slot when the
  // phrase's first i + 1 words end there. A run of one word is that word
  // again and again; after n of them the state no longer changes. An entry
  // the filter passes over (a slot gap in the slots f sees) ends every
  // partial match.
  const uint64_t goal = uint64_t(1) << (n - 1);
  uint64_t state = 0, end = 0;
  bool found = false;
  const bool read = forEachEntryOf(filter, [&](uint32_t id, uint64_t slot, uint16_t counter) {
    if (slot != end) state = 0;
    end = slot + counter;
    uint64_t mask = 0;
    for (const auto& m : masks)
      if (m.first == id) mask = m.second;
    for (uint64_t k = std::min<uint64_t>(counter, n + 1); k > 0; --k) {
      state = ((state << 1) | 1) & mask;
      if (state & goal) {
        found = true;
        return false;
      }
    }
    return true;
  });
  if (found) return 1;
  return read ? 0 : -1;
}

int ContentPositions::containsPair(const std::vector<std::vector<const Neuron*>>& phrase) {
#if defined(__x86_64__)
  // Two words that share no ID, each of at most MaxListedIDs, in counted
  // entries of an index numbered without gaps: the phrase is an entry of
  // the first followed by one of the second (in the slots the other passes
  // count, entries of unknown IDs and counters of 0 take no slot), tested
  // 8 entries at a time without stopping at every entry of a common word.
  if (phrase.size() != 2 || !dense_ || !hasList_ || entryForm(layout_) != EntryForm::Counted || !hasAVX2())
    return NoPairPass;
  uint32_t first[MaxListedIDs], second[MaxListedIDs];
  int firstCount = 0, secondCount = 0;
  for (const Neuron* w : phrase[0]) {
    if (firstCount == MaxListedIDs) return NoPairPass;
    first[firstCount++] = w->ID();
  }
  for (const Neuron* w : phrase[1]) {
    if (secondCount == MaxListedIDs) return NoPairPass;
    for (int k = 0; k < firstCount; ++k)
      if (first[k] == w->ID()) return NoPairPass;
    second[secondCount++] = w->ID();
  }
  if (firstCount == 0 || secondCount == 0) return NoPairPass;
  auto in = [](const uint32_t* ids, int count, uint32_t id) {
    for (int k = 0; k < count; ++k)
      if (ids[k] == id) return true;
    return false;
  };
  const DenseRange known{denseFirst_, denseLast_ - denseFirst_};
  bool previous = false, found = false;
  uint64_t slot = 0;
  for (uint64_t at = 0; at < layout_.count;) {
    const uint8_t* e = nullptr;
    uint64_t count = 0;
    if (!entriesFrom(at, &e, &count)) return -1;
    for (uint64_t i = 0; i < count && !found;) {
      i += pairInCountedEntries(e + 6 * i, count - i, known, first, firstCount, second, secondCount, &previous,
                                &slot, &found);
      if (found) break;
      // The group the vector pass stopped before (or the last few entries),
      // entry by entry.
      for (const uint64_t end = std::min<uint64_t>(count, i + 8); i < end; ++i) {
        const uint8_t* entry = e + 6 * i;
        const uint32_t id = getBigEndian32(entry + 2);
        const uint16_t counter = getBigEndian16(entry);
        if (!known(id) || counter == 0) continue;
        if (previous && in(second, secondCount, id)) {
          found = true;
          break;
        }
        previous = in(first, firstCount, id);
        slot += counter;
      }
    }
    if (found) return 1;
    at += count;
  }
  if (slot > 0xFFFFFFFFu) return -1;
  slotCount_ = int64_t(slot);
  return 0;
#else
  (void)phrase;
  return NoPairPass;
#endif
}

bool ContentPositions::scanPositionsOfWords(const std::vector<const Neuron*>& left,
                                            const std::vector<const Neuron*>& right,
                                            const std::function<bool(uint32_t, bool, bool)>& visit) {
  if (!selected_) return false;
  const WordSet l(left), r(right);
  IDFilter filter;
  l.addTo(filter);
  r.addTo(filter);
  return forEachEntryOf(filter, [&](uint32_t id, uint64_t slot, uint16_t counter) {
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
  hasList_ = false;
  entries_ = nullptr;
  file_ = nullptr;
  chunkCount_ = 0;
  slotCount_ = -1;
  counted_.clear();
  memory_ = {};
  sizeOf_ = nullptr;
  fileSize_ = 0;
  index_ = nullptr;
  indexSize_ = 0;
  known_.clear();
  knownCount_ = 0;
  dense_ = false;
}

}  // namespace orvix::storage
