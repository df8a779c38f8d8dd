// Collections and sorting: the array operations that result lists use.
//
// Arrays of object references are std::vector<T*> here (the engine's
// neurons, signal entries); identity is pointer equality, equality the
// pointed-to objects' own ==. String lists compare their strings. Free
// functions with the array first:
//
//   joinWithIdenticalObjectsInArray(containers, parentsOfNextWord);   // intersection by identity
//   unionWithObjects(paths, QStringList{a, b});                       // appends what is not there yet
//   quickSortUsingFunction(results, &compareBySignal, nullptr);
//
// Sorting is std::stable_sort over the range (a comparison that is not a
// strict order cannot run off the buffer); binary search answers the
// insertion index when nothing compares equal.
#pragma once

#include <QStringList>

#include "platform/types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvix::services {

template <typename T>
using ComparisonFunction = int64_t (*)(T* a, T* b, void* context);
template <typename T>
using ApplyFunction = void (*)(T* element, void* context);

// The same object, or two objects equal by their own ==.
template <typename T>
bool equalObjects(const T* a, const T* b) {
  return a == b || (a && b && *a == *b);
}

template <typename T>
bool containsObjectIdenticalTo(const std::vector<T*>& array, const T* object) {
  return object && std::find(array.begin(), array.end(), object) != array.end();
}

// True when every element of `objects` equals (by its own ==) some element
// of the array; false when either is empty. Pointer arrays compare the
// objects pointed to.
template <typename T>
bool containsObjects(const std::vector<T*>& array, const std::vector<T*>& objects) {
  if (array.empty() || objects.empty()) return false;
  return std::all_of(objects.begin(), objects.end(), [&](const T* o) {
    return std::any_of(array.begin(), array.end(), [&](const T* e) { return equalObjects(e, o); });
  });
}
inline bool containsObjects(const QStringList& array, const QStringList& objects) {
  if (array.isEmpty() || objects.isEmpty()) return false;
  return std::all_of(objects.begin(), objects.end(), [&](const QString& o) { return array.contains(o); });
}

// A copy without the element at `index`; the array unchanged when the index
// is not below the count.
template <typename Array>
Array subarrayWithoutObjectAtIndex(const Array& array, uint64_t index) {
  if (index >= uint64_t(array.size())) return array;
  Array copy = array;
  copy.erase(copy.begin() + std::ptrdiff_t(index));
  return copy;
}

// The first element that is a U (or derives from it), else null.
template <typename U, typename T>
U* firstObjectOfClass(const std::vector<T*>& array) {
  for (T* e : array)
    if (U* u = dynamic_cast<U*>(e)) return u;
  return nullptr;
}

// Shortens the array (never grows it); answers its count.
template <typename T>
uint64_t setCount(std::vector<T*>& array, uint64_t count) {
  if (count < array.size()) array.resize(count);
  return array.size();
}

// Keeps only the elements equal to some element of `other` (scanning from
// the end, so the kept elements keep their order).
template <typename T>
void joinWithObjectsInArray(std::vector<T*>& array, const std::vector<T*>& other) {
  for (size_t i = array.size(); i-- > 0;) {
    const bool found =
        std::any_of(other.begin(), other.end(), [&](const T* o) { return equalObjects<T>(array[i], o); });
    if (!found) array.erase(array.begin() + std::ptrdiff_t(i));
  }
}
inline void joinWithObjectsInArray(QStringList& array, const QStringList& other) {
  for (qsizetype i = array.size(); i-- > 0;)
    if (!other.contains(array[i])) array.removeAt(i);
}

// Keeps only the elements identical to some element of `other`.
template <typename T>
void joinWithIdenticalObjectsInArray(std::vector<T*>& array, const std::vector<T*>& other) {
  for (size_t i = array.size(); i-- > 0;)
    if (std::find(other.begin(), other.end(), array[i]) == other.end()) array.erase(array.begin() + std::ptrdiff_t(i));
}

template <typename T>
void removeIdenticalObjectsInArray(std::vector<T*>& array, const std::vector<T*>& other) {
  if (other.empty()) return;
  std::erase_if(array, [&](T* e) { return std::find(other.begin(), other.end(), e) != other.end(); });
}

// Appends, in order, each object not already equal to an element (one
// appended earlier counts too). The objects form a list ended by none: a
// null ends it, so a null first object appends nothing.
template <typename T>
void unionWithObjects(std::vector<T*>& array, const std::vector<T*>& objects) {
  for (T* o : objects) {
    if (!o) break;
    if (std::none_of(array.begin(), array.end(), [&](const T* e) { return equalObjects<T>(e, o); }))
      array.push_back(o);
  }
}
// For strings, a null string ends the list.
inline void unionWithObjects(QStringList& array, const QStringList& objects) {
  for (const QString& o : objects) {
    if (o.isNull()) break;
    if (!array.contains(o)) array.append(o);
  }
}

// Appends each object not already present as the very object (the list
// ends at a null, as above).
template <typename T>
void unionWithIdenticalObjects(std::vector<T*>& array, const std::vector<T*>& objects) {
  for (T* o : objects) {
    if (!o) break;
    if (!containsObjectIdenticalTo(array, o)) array.push_back(o);
  }
}

// Sorts [location, location + length) in place; nothing unless the range
// lies inside an array of two elements or more.
template <typename T>
void quickSortUsingFunction(std::vector<T*>& array, ComparisonFunction<T> compare, uint64_t location, uint64_t length,
                            void* context) {
  if (array.size() < 2 || location >= array.size() || location + length > array.size() || !compare) return;
  std::stable_sort(array.begin() + std::ptrdiff_t(location), array.begin() + std::ptrdiff_t(location + length),
                   [&](T* a, T* b) { return compare(a, b, context) < 0; });
}
template <typename T>
void quickSortUsingFunction(std::vector<T*>& array, ComparisonFunction<T> compare, void* context = nullptr) {
  quickSortUsingFunction(array, compare, 0, array.size(), context);
}

// The index of an element comparing equal, else where the value would go.
template <typename T>
uint64_t indexOfObjectUsingBinarySearch(const std::vector<T*>& array, T* value, ComparisonFunction<T> compare,
                                        void* context) {
  auto it = std::lower_bound(array.begin(), array.end(), value, [&](T* a, T* b) { return compare(a, b, context) < 0; });
  return uint64_t(it - array.begin());
}

// The same within [location, location + length), cut at the end of the
// array; the answer is an index of the whole array (the range's end when
// the value is greater than all its elements).
template <typename T>
uint64_t indexOfObjectUsingBinarySearch(const std::vector<T*>& array, T* value, uint64_t location, uint64_t length,
                                        ComparisonFunction<T> compare, void* context) {
  const uint64_t begin = std::min<uint64_t>(location, array.size());
  const uint64_t end = begin + std::min<uint64_t>(length, array.size() - begin);
  auto it = std::lower_bound(array.begin() + std::ptrdiff_t(begin), array.begin() + std::ptrdiff_t(end), value,
                             [&](T* a, T* b) { return compare(a, b, context) < 0; });
  return uint64_t(it - array.begin());
}

template <typename T>
void applyFunction(const std::vector<T*>& array, ApplyFunction<T> function, void* context) {
  if (!function) return;
  for (T* e : array) function(e, context);
}

// Calls the function for the elements from location up to location +
// length, cut at the end; nothing when location is not below the count.
template <typename T>
void applyFunction(const std::vector<T*>& array, ApplyFunction<T> function, void* context, uint64_t location,
                   uint64_t length) {
  if (!function || location >= array.size()) return;
  const uint64_t end = location + std::min<uint64_t>(length, array.size() - location);
  for (uint64_t i = location; i < end; ++i) function(array[i], context);
}

template <typename T>
bool moveObjectAtIndex(std::vector<T*>& array, uint64_t from, uint64_t to) {
  if (from >= array.size() || to >= array.size()) return false;
  if (from == to) return true;
  T* e = array[from];
  array.erase(array.begin() + std::ptrdiff_t(from));
  array.insert(array.begin() + std::ptrdiff_t(to), e);
  return true;
}

template <typename T>
void reverse(std::vector<T*>& array) {
  std::reverse(array.begin(), array.end());
}

// The named comparisons of strings, numbers and ranges that sorts use:
// negative when `a` comes first. Case-insensitive comparisons fold case
// without a locale; the localised ones collate in the user's locale (ICU,
// secondary strength: letter case does not count, accents do). The length
// sorts answer the difference of lengths (UTF-16 units), equal lengths
// ordered case-insensitively ascending in both directions.
int64_t sortAscending(const QString& a, const QString& b);
int64_t sortDescending(const QString& a, const QString& b);
int64_t sortCaseInsensitiveAscending(const QString& a, const QString& b);
int64_t sortCaseInsensitiveDescending(const QString& a, const QString& b);
int64_t sortLocalizedCaseInsensitiveAscending(const QString& a, const QString& b);
int64_t sortLocalizedCaseInsensitiveDescending(const QString& a, const QString& b);
int64_t sortAscendingByLength(const QString& a, const QString& b);
int64_t sortDescendingByLength(const QString& a, const QString& b);
int64_t sortAscending(double a, double b);   // 1, -1 or 0
int64_t sortDescending(double a, double b);  // the operands exchanged
// 0 for the same range object, else a's location minus b's (signed).
int64_t compareRanges(const Range* a, const Range* b);
// The collation locale of the localised comparisons (tests set it; empty
// restores the user's locale).
void setSortingLocale(const QString& locale);

// Minimum cover of folder paths: the paths sorted ascending (case-sensitive,
// by UTF-16 units), with every path removed that equals or lies inside
// another path of the list ("/a/b" lies in "/a" and "/a/", not in "/ab";
// "/" holds every absolute path). Lists of fewer than two paths come back
// unchanged. Ancestors are found whatever sorts between them and their
// descendants: "/a b" sorts between "/a" and "/a/c", and "/a/c" still goes.
QStringList minimumCoverOfPaths(const QStringList& paths);

}  // namespace orvix::services
