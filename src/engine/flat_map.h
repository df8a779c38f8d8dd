// FlatMap: an open-addressing hash map from 64-bit keys to non-zero machine
// words (pointers, tagged pointers).
//
// The engine's value and ID tables hold millions of entries and are read on
// every word of every text; one flat array of {key, value} slots with linear
// probing costs one cache miss per lookup where a node-based map costs two or
// three, and 16 bytes per slot instead of a node per entry. A value of 0
// marks an empty slot, so values must never be 0. The table keeps its load at
// or below one half and deletes by shifting later slots back (no tombstones).
//
// Thread-safety: none.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/assertions.h"

namespace orvix::engine {

class FlatMap {
 public:
  FlatMap() = default;
  FlatMap(const FlatMap&) = delete;
  FlatMap& operator=(const FlatMap&) = delete;
  ~FlatMap() { std::free(slots_); }

  uint64_t size() const { return count_; }

  // The slot's value for the key, or null.
  uintptr_t* find(uint64_t key) const {
    if (!slots_) return nullptr;
    for (uint64_t i = indexOf(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.value == 0) return nullptr;
      if (s.key == key) return &s.value;
    }
  }

  // Inserts the value unless the key is present; answers the slot's value
  // and whether it was inserted.
  std::pair<uintptr_t*, bool> emplace(uint64_t key, uintptr_t value) {
    ORVIX_DEBUG_ASSERT(value != 0);
    if (2 * (count_ + 1) > capacity()) grow(capacity() ? 2 * capacity() : 16);
    for (uint64_t i = indexOf(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.value == 0) {
        s = Slot{key, value};
        ++count_;
        return {&s.value, true};
      }
      if (s.key == key) return {&s.value, false};
    }
  }

  bool erase(uint64_t key) {
    if (!slots_) return false;
    uint64_t i = indexOf(key);
    for (;; i = (i + 1) & mask_) {
      if (slots_[i].value == 0) return false;
      if (slots_[i].key == key) break;
    }
    // Shift later members of the probe run back into the hole.
    for (uint64_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      Slot& s = slots_[j];
      if (s.value == 0) break;
      uint64_t home = indexOf(s.key);
      // s may move to i when its home does not lie cyclically in (i, j].
      bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!stays) {
        slots_[i] = s;
        i = j;
      }
    }
    slots_[i] = Slot{};
    --count_;
    return true;
  }

  void reserve(uint64_t n) {
    uint64_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > capacity()) grow(want);
  }

  void clear() {
    std::free(slots_);
    slots_ = nullptr;
    mask_ = 0;
    count_ = 0;
  }

  template <typename F>
  void forEach(F f) const {
    for (uint64_t i = 0; i < capacity(); ++i)
      if (slots_[i].value) f(slots_[i].key, slots_[i].value);
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uintptr_t value = 0;
  };
  uint64_t capacity() const { return slots_ ? mask_ + 1 : 0; }
  uint64_t indexOf(uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull >> 20) & mask_; }

  void grow(uint64_t newCapacity) {
    Slot* old = slots_;
    uint64_t oldCapacity = capacity();
    slots_ = static_cast<Slot*>(std::calloc(newCapacity, sizeof(Slot)));
    ORVIX_ASSERT(slots_ != nullptr);
    mask_ = newCapacity - 1;
    count_ = 0;
    for (uint64_t i = 0; i < oldCapacity; ++i)
      if (old[i].value) emplace(old[i].key, old[i].value);
    std::free(old);
  }

  Slot* slots_ = nullptr;
  uint64_t mask_ = 0;
  uint64_t count_ = 0;
};

}  // namespace orvix::engine
