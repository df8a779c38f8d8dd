// FastArray: the engine's growable array of object pointers.
//
// It never retains or releases its elements and hands out its raw buffer; the
// caller guarantees that the elements outlive the array. A new array has room
// for at least 16 elements and a growth step of at least 1024: a full array
// grows by the smaller of its count and the step, so it doubles until it
// holds the step and then grows by the step. Operations that add a known
// number of elements grow to exactly the size needed.
//
//   FastArray<Neuron> hits;
//   hits.addObject(n);
//   hits.sortUsingFunction(byScore, 10);   // the 10 best first, in order
//
// Equality (removeObject, containsObject, indexOfObject) uses the element's
// isEqual(const T*) when T has one, else identity.
//
// Thread-safety: none; one thread uses an array at a time.
#pragma once

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/assertions.h"
#include "platform/types.h"

namespace orvix::engine {

template <typename T>
class FastArray {
 public:
  // Comparison of two element pointers, as for the C library's qsort.
  using CompareFunction = int (*)(T* const* a, T* const* b);
  using CompareFunctionWithContext = int (*)(void* context, T* const* a, T* const* b);
  using ApplyFunction = void (*)(T* element, void* context);

  FastArray() { init(16, 1024); }
  explicit FastArray(uint64_t capacity) { init(capacity, 1024); }
  FastArray(uint64_t capacity, uint64_t growBy) { init(capacity, growBy); }
  FastArray(T* const* objects, uint64_t count) {
    if (!objects) count = 0;
    init(count, 1024);
    if (count) std::memcpy(objects_, objects, count * sizeof(T*));
    count_ = count;
  }
  explicit FastArray(const std::vector<T*>& objects) : FastArray(objects.data(), objects.size()) {}
  static FastArray arrayWithObject(T* object) {
    FastArray array;
    array.addObject(object);
    return array;
  }
  // Copies are alike: a new array made from the elements.
  FastArray(const FastArray& other) : FastArray(other.objects_, other.count_) {}
  FastArray& operator=(const FastArray& other) {
    if (this != &other) setObjects(other.objects_, other.count_);
    return *this;
  }
  FastArray(FastArray&& other) noexcept
      : capacity_(other.capacity_), growBy_(other.growBy_), count_(other.count_), objects_(other.objects_) {
    other.objects_ = nullptr;
    other.capacity_ = other.count_ = 0;
  }
  virtual ~FastArray() { std::free(objects_); }

  uint64_t count() const { return count_; }
  uint64_t capacity() const { return capacity_; }
  uint64_t growBy() const { return growBy_; }
  // Only shortens; answers the (new) count.
  uint64_t setCount(uint64_t n) {
    if (n < count_) count_ = n;
    return count_;
  }
  // Grows the buffer to exactly c when c exceeds the capacity; never shrinks.
  T** setCapacity(uint64_t c) {
    if (c > capacity_) resize(c);
    return objects_;
  }

  void setObjects(T* const* objects, uint64_t n) {
    if (!objects) n = 0;
    if (n > capacity_) resize(n);
    if (n) std::memmove(objects_, objects, n * sizeof(T*));
    count_ = n;
  }
  void setArray(const std::vector<T*>& objects) { setObjects(objects.data(), objects.size()); }
  void setFastArray(const FastArray* other) {
    if (other) setObjects(other->objects_, other->count_);
    else count_ = 0;
  }

  T* firstObject() const { return count_ ? objects_[0] : nullptr; }
  T* lastObject() const { return count_ ? objects_[count_ - 1] : nullptr; }
  T* objectAtIndex(uint64_t i) const { return i < count_ ? objects_[i] : nullptr; }
  T* operator[](uint64_t i) const { return objects_[i]; }

  void addObject(T* object) {
    if (!object) return;
    if (count_ == capacity_) grow();
    objects_[count_++] = object;
  }
  // Adds a null-terminated list of pointers.
  void addObjects(T* const* objects) {
    if (!objects) return;
    for (; *objects; ++objects) addObject(*objects);
  }
  void addObjectsFromArray(const std::vector<T*>& objects) {
    if (count_ + objects.size() > capacity_) resize(count_ + objects.size());
    for (T* o : objects) objects_[count_++] = o;
  }
  // An index below the count shifts the later elements up; any other appends.
  void insertObject(T* object, uint64_t index) {
    if (!object) return;
    if (index >= count_) {
      addObject(object);
      return;
    }
    if (count_ == capacity_) grow();
    std::memmove(objects_ + index + 1, objects_ + index, (count_ - index) * sizeof(T*));
    objects_[index] = object;
    ++count_;
  }
  void replaceObjectAtIndex(uint64_t index, T* object) {
    if (object && index < count_) objects_[index] = object;
  }
  void removeObjectAtIndex(uint64_t index) {
    if (index >= count_) return;
    std::memmove(objects_ + index, objects_ + index + 1, (count_ - index - 1) * sizeof(T*));
    --count_;
  }
  // Removes every element equal to the object.
  void removeObject(const T* object) {
    removeIf([&](T* e) { return equal(e, object); });
  }
  void removeObjectIdenticalTo(const T* object) {
    removeIf([&](T* e) { return e == object; });
  }
  void removeAllObjects() { count_ = 0; }

  bool containsObject(const T* object) const { return indexOfObject(object) != NotFound; }
  uint64_t indexOfObject(const T* object) const {
    if (!object) return NotFound;
    for (uint64_t i = 0; i < count_; ++i)
      if (equal(objects_[i], object)) return i;
    return NotFound;
  }
  bool containsObjectIdenticalTo(const T* object) const { return indexOfObjectIdenticalTo(object) != NotFound; }
  uint64_t indexOfObjectIdenticalTo(const T* object) const {
    if (!object) return NotFound;
    for (uint64_t i = 0; i < count_; ++i)
      if (objects_[i] == object) return i;
    return NotFound;
  }

  T** getObjectsPtr() const { return objects_; }
  void getObjects(T** destination) const {
    if (count_) std::memcpy(destination, objects_, count_ * sizeof(T*));
  }
  // Copies only when the destination is given, the length is not 0 and the
  // range lies within the count.
  void getObjects(T** destination, Range range) const {
    if (!destination || range.length == 0 || range.location > count_ || range.length > count_ - range.location)
      return;
    std::memcpy(destination, objects_ + range.location, range.length * sizeof(T*));
  }
  std::vector<T*> objects() const { return std::vector<T*>(objects_, objects_ + count_); }
  std::vector<T*> allObjects() const { return objects(); }

  void sortUsingFunction(CompareFunction compare) {
    if (count_ >= 2) std::stable_sort(begin(), end(), [&](T* a, T* b) { return compare(&a, &b) < 0; });
  }
  void sortUsingFunction(CompareFunctionWithContext compare, void* context) {
    if (count_ >= 2)
      std::stable_sort(begin(), end(), [&](T* a, T* b) { return compare(context, &a, &b) < 0; });
  }
  // Leaves the k smallest elements first, in order; the rest in no order.
  void sortUsingFunction(CompareFunction compare, uint64_t k) {
    partialSort([&](T* const* a, T* const* b) { return compare(a, b); }, k);
  }
  void sortUsingFunction(CompareFunctionWithContext compare, void* context, uint64_t k) {
    partialSort([&](T* const* a, T* const* b) { return compare(context, a, b); }, k);
  }

  void applyFunction(ApplyFunction function, void* context) const {
    applyFunction(function, context, Range{0, count_});
  }
  void applyFunction(ApplyFunction function, void* context, Range range) const {
    if (!function) return;
    T** objects = objects_;
    uint64_t end = std::min(range.location + range.length, count_);
    for (uint64_t i = range.location; i < end; ++i) function(objects[i], context);
  }

  T** begin() const { return objects_; }
  T** end() const { return objects_ + count_; }

  // "()" when empty, else "(\n" then "\t<description>\n" per element and ")".
  QString description() const {
    if (count_ == 0) return QStringLiteral("()");
    QString text = QStringLiteral("(\n");
    for (uint64_t i = 0; i < count_; ++i) {
      text += QLatin1Char('\t');
      if constexpr (requires(const T* t) { t->description(); }) text += objects_[i]->description();
      else text += QString::asprintf("%p", static_cast<const void*>(objects_[i]));
      text += QLatin1Char('\n');
    }
    return text + QLatin1Char(')');
  }

 private:
  void init(uint64_t capacity, uint64_t growBy) {
    capacity_ = std::max<uint64_t>(capacity, 16);
    growBy_ = std::max<uint64_t>(growBy, 1024);
    count_ = 0;
    objects_ = static_cast<T**>(std::malloc(capacity_ * sizeof(T*)));
    ORVIX_ASSERT(objects_ != nullptr);
  }
  void resize(uint64_t capacity) {
    T** grown = static_cast<T**>(std::realloc(objects_, capacity * sizeof(T*)));
    ORVIX_ASSERT(grown != nullptr);
    objects_ = grown;
    capacity_ = capacity;
  }
  void grow() { resize(growBy_ < count_ ? count_ + growBy_ : 2 * std::max<uint64_t>(count_, 8)); }

  static bool equal(const T* element, const T* object) {
    if constexpr (requires(const T* a, const T* b) { a->isEqual(b); }) return element->isEqual(object);
    else return element == object;
  }
  template <typename P>
  void removeIf(P predicate) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count_; ++i)
      if (!predicate(objects_[i])) objects_[kept++] = objects_[i];
    count_ = kept;
  }

  template <typename C>
  void partialSort(C cmp, uint64_t k) {
    uint64_t n = count_;
    if (n < 2) return;
    auto less = [&](T* a, T* b) { return cmp(&a, &b) < 0; };
    if (k >= n || (k >= 51 && k > n / 80)) {
      std::stable_sort(begin(), end(), less);
      return;
    }
    if (k == 0) return;
    std::stable_sort(objects_, objects_ + k, less);
    for (uint64_t i = k; i < n; ++i) {
      T* x = objects_[i];
      if (!(cmp(&x, &objects_[k - 1]) < 0)) continue;
      // Find the place after the last element that x is not below.
      uint64_t p = k - 1;
      while (p > 0 && cmp(&x, &objects_[p - 1]) < 0) --p;
      T* saved = objects_[k - 1];
      std::memmove(objects_ + p + 1, objects_ + p, (k - 1 - p) * sizeof(T*));
      objects_[p] = x;
      objects_[i] = saved;
    }
  }

  uint64_t capacity_ = 0;
  uint64_t growBy_ = 0;
  uint64_t count_ = 0;
  T** objects_ = nullptr;
};

}  // namespace orvix::engine
