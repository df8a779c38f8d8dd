// Hash buckets and the hash tables through which a net finds the neuron of a
// value (or the string atomic of a text) without walking a pool.
//
// A unique table maps a 64-bit key to one member. A non-unique table maps a
// key to one member or, once a second member with that key arrives, to a
// HashArray bucket that keeps the members in insertion order (a bucket never
// turns back into a single entry; it is dropped when it becomes empty).
// Tables never retain their members; a member removes itself when it goes.
//
//   NonUniqueHashTable<AtomicString> table;
//   table.addObjectToNonUniqueHash(word, word->hash());
//   AtomicString* found = table.lookupNeuronWithCharacters(u"abc", 3, upperCharsTable);
//
// Members are neurons or string atomics: valueAtomicOf(member) gives the
// value a member carries (the atomic itself for string atomics; neuron.h
// adds the overload for neurons).
//
// Thread-safety: none; tables belong to one net and are used under its lock.
#pragma once

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/atomic_string.h"
#include "engine/flat_map.h"
#include "platform/assertions.h"
#include "text/crc32.h"

namespace orvix::engine {

inline const Atomic* valueAtomicOf(const AtomicString* string) { return string; }

// The key of a neuron ID in an ID table: the ID moved up four bits, with its
// top four bits also brought round to the bottom.
inline uint64_t neuronIDHashKey(uint32_t id) { return (uint64_t(id) << 4) | (uint64_t(id) >> 28); }

// True when the string atomic holds the units of `units` (through the table
// when one is given: equal when both units map to the same unit).
bool atomicStringEqualToCharactersUsingTable(const AtomicString* atomic, const char16_t* units, uint64_t count,
                                             text::ConversionTable table);
// The same for a string; a null string counts as empty.
bool atomicStringEqualToStringUsingTable(const AtomicString* atomic, const QString& string,
                                         text::ConversionTable table);

template <typename T>
const AtomicString* stringAtomicOf(const T* member) {
  const Atomic* value = valueAtomicOf(member);
  return value && value->type() == StringType ? static_cast<const AtomicString*>(value) : nullptr;
}

// The bucket of a non-unique table: the members that share one key.
template <typename T>
class HashArray {
 public:
  // An empty bucket without storage; it takes no members.
  HashArray() = default;
  HashArray(uint64_t value, T* object1, T* object2) : count_(2), size_(2), value_(value) {
    defaultBuffer_[0] = object1;
    defaultBuffer_[1] = object2;
    objects_ = defaultBuffer_;
  }
  HashArray(const HashArray&) = delete;
  HashArray& operator=(const HashArray&) = delete;
  ~HashArray() {
    if (objects_ != defaultBuffer_) std::free(objects_);
  }

  void addObject(T* object) {
    ORVIX_ASSERT(size_ > 0);
    if (count_ == size_) {
      T** grown;
      if (objects_ == defaultBuffer_) {
        grown = static_cast<T**>(std::malloc((size_ + 1) * sizeof(T*)));
        ORVIX_ASSERT(grown != nullptr);
        std::memcpy(grown, defaultBuffer_, count_ * sizeof(T*));
      } else {
        grown = static_cast<T**>(std::realloc(objects_, (size_ + 1) * sizeof(T*)));
        ORVIX_ASSERT(grown != nullptr);
      }
      objects_ = grown;
      size_ += 1;
    }
    objects_[count_++] = object;
  }

  // Removes the first identical member; true when the bucket is now empty.
  bool removeObject(T* object) {
    for (uint64_t i = 0; i < count_; ++i) {
      if (objects_[i] == object) {
        std::memmove(objects_ + i, objects_ + i + 1, (count_ - i - 1) * sizeof(T*));
        --count_;
        return count_ == 0;
      }
    }
    return count_ == 0;
  }

  std::vector<T*> array() const { return std::vector<T*>(objects_, objects_ + count_); }
  uint64_t count() const { return count_; }
  uint64_t size() const { return size_; }
  uint64_t value() const { return value_; }
  T* objectAtIndex(uint64_t i) const { return i < count_ ? objects_[i] : nullptr; }

  T* neuronEqualToAtomic(const Atomic* atomic) const {
    for (uint64_t i = 0; i < count_; ++i) {
      const Atomic* value = valueAtomicOf(objects_[i]);
      if (value && value->isEqualToAtomic(atomic)) return objects_[i];
    }
    return nullptr;
  }
  T* neuronEqualToString(const QString& string, text::ConversionTable table) const {
    for (uint64_t i = 0; i < count_; ++i) {
      const AtomicString* s = stringAtomicOf(objects_[i]);
      if (s && atomicStringEqualToStringUsingTable(s, string, table)) return objects_[i];
    }
    return nullptr;
  }
  T* neuronEqualToCharacters(const char16_t* units, uint64_t count, text::ConversionTable table) const {
    for (uint64_t i = 0; i < count_; ++i) {
      const AtomicString* s = stringAtomicOf(objects_[i]);
      if (s && atomicStringEqualToCharactersUsingTable(s, units, count, table)) return objects_[i];
    }
    return nullptr;
  }
  T* atomicStringEqualToAtomicString(const AtomicString* string) const { return neuronEqualToAtomic(string); }
  T* atomicStringEqualToString(const QString& string, text::ConversionTable table) const {
    return neuronEqualToString(string, table);
  }
  T* atomicStringEqualToCharacters(const char16_t* units, uint64_t count, text::ConversionTable table) const {
    return neuronEqualToCharacters(units, count, table);
  }

 private:
  T* defaultBuffer_[2] = {nullptr, nullptr};
  T** objects_ = nullptr;
  uint64_t count_ = 0;
  uint64_t size_ = 0;
  uint64_t value_ = 0;
};

// One member per key.
template <typename T>
class UniqueHashTable {
 public:
  T* lookupHashValue(uint64_t key) const {
    uintptr_t* v = map_.find(key);
    return v ? reinterpret_cast<T*>(*v) : nullptr;
  }
  // False (and nothing changed) when the key is taken.
  bool insert(uint64_t key, T* member) {
    if (!member) return false;
    return map_.emplace(key, reinterpret_cast<uintptr_t>(member)).second;
  }
  void remove(uint64_t key, T* member) {
    uintptr_t* v = map_.find(key);
    if (v && *v == reinterpret_cast<uintptr_t>(member)) map_.erase(key);
  }
  uint64_t count() const { return map_.size(); }
  void reserve(uint64_t n) { map_.reserve(n); }
  template <typename F>
  void forEach(F f) const {
    map_.forEach([&](uint64_t, uintptr_t v) { f(reinterpret_cast<T*>(v)); });
  }

 private:
  FlatMap map_;
};

// One member or one bucket per key.
template <typename T>
class NonUniqueHashTable {
 public:
  // What a key leads to: a single member, a bucket, or neither.
  struct Entry {
    T* single = nullptr;
    HashArray<T>* bucket = nullptr;
    explicit operator bool() const { return single || bucket; }
  };

  NonUniqueHashTable() = default;
  NonUniqueHashTable(const NonUniqueHashTable&) = delete;
  NonUniqueHashTable& operator=(const NonUniqueHashTable&) = delete;
  ~NonUniqueHashTable() { removeAll(); }

  Entry lookupNonUniqueHashValue(uint64_t key) const {
    uintptr_t* v = map_.find(key);
    return v ? decode(*v) : Entry{};
  }

  std::optional<std::vector<T*>> neuronsWithHashValue(uint64_t key) const {
    Entry e = lookupNonUniqueHashValue(key);
    if (e.bucket) return e.bucket->array();
    if (e.single) return std::vector<T*>{e.single};
    return std::nullopt;
  }

  // Inserts the member under its key (the key its value hashes to).
  void addObjectToNonUniqueHash(T* member, uint64_t key) {
    auto [slot, inserted] = map_.emplace(key, reinterpret_cast<uintptr_t>(member));
    if (inserted) return;
    Entry e = decode(*slot);
    if (e.bucket) {
      e.bucket->addObject(member);
    } else {
      auto* bucket = new HashArray<T>(key, e.single, member);
      *slot = reinterpret_cast<uintptr_t>(bucket) | 1;
      ++buckets_;
    }
  }

  void removeObjectFromNonUniqueHash(T* member, uint64_t key) {
    uintptr_t* slot = map_.find(key);
    if (!slot) return;
    Entry e = decode(*slot);
    if (e.single) {
      if (e.single == member) map_.erase(key);
    } else if (e.bucket->removeObject(member) && e.bucket->count() == 0) {
      delete e.bucket;
      --buckets_;
      map_.erase(key);
    }
  }

  T* lookupNeuronEqualToAtomic(uint64_t key, const Atomic* atomic) const {
    Entry e = lookupNonUniqueHashValue(key);
    if (e.bucket) return e.bucket->neuronEqualToAtomic(atomic);
    if (e.single) {
      const Atomic* value = valueAtomicOf(e.single);
      if (value && value->isEqualToAtomic(atomic)) return e.single;
    }
    return nullptr;
  }

  // The member whose string equals the units, both through the table.
  T* lookupNeuronWithCharacters(const char16_t* units, uint64_t count, text::ConversionTable table) const {
    uint64_t key = text::CRC32UniCharsUsingConversionTable(units, count, table);
    Entry e = lookupNonUniqueHashValue(key);
    if (e.bucket) return e.bucket->neuronEqualToCharacters(units, count, table);
    if (e.single) {
      const AtomicString* s = stringAtomicOf(e.single);
      if (s && atomicStringEqualToCharactersUsingTable(s, units, count, table)) return e.single;
    }
    return nullptr;
  }

  T* lookupNeuronWithString(const QString& string, text::ConversionTable table) const {
    return lookupNeuronWithCharacters(reinterpret_cast<const char16_t*>(string.utf16()),
                                      static_cast<uint64_t>(string.size()), table);
  }

  uint64_t count() const { return map_.size(); }
  uint64_t numberOfBuckets() const { return buckets_; }
  void reserve(uint64_t n) { map_.reserve(n); }
  void removeAll() {
    map_.forEach([](uint64_t, uintptr_t raw) { delete decode(raw).bucket; });
    map_.clear();
    buckets_ = 0;
  }

 private:
  static Entry decode(uintptr_t raw) {
    if (raw & 1) return Entry{nullptr, reinterpret_cast<HashArray<T>*>(raw & ~uintptr_t(1))};
    return Entry{reinterpret_cast<T*>(raw), nullptr};
  }
  FlatMap map_;
  uint64_t buckets_ = 0;
};

}  // namespace orvix::engine
