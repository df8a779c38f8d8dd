// Small helpers every part of the system may use on its values: a delayed
// call that replaces the pending one, key paths with array indexes over
// property-list values, reads that log a failure only once, and a counted
// set that answers its most frequent member.
//
// `DelayedCall` is the re-scheduling of a reload, a search or a redraw: each
// request cancels the pending one, so a burst of requests runs the action
// once, after the last request's delay. It is a single-shot timer of the
// creating thread's event loop, restarted by every request; a delay of 0 (or
// less) runs the action at once, on the calling thread, and still cancels
// the pending call. Use it on the thread that created it.
//
//   DelayedCall reload([this] { reloadResults(); });
//   reload.cancelPreviousPerformRequestsAndPerform(0.3);  // typing: wait for a pause
//
// Key paths: "items[2].title" takes the third element of the array under
// "items" and answers its "title". A component without "[" is a plain key;
// a plain key on an array answers the array of every element's value for
// it. Any missing value, a value that is not an array where an index is
// asked, or an index at or past the end (or negative) answers null.
#pragma once

#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "services/plist_value.h"

namespace orvix::services {

class DelayedCall {
 public:
  explicit DelayedCall(std::function<void()> action);
  DelayedCall(const DelayedCall&) = delete;
  DelayedCall& operator=(const DelayedCall&) = delete;

  // Cancels a pending call; then calls the action after `delay` seconds
  // when the delay is greater than 0, else at once before returning.
  void cancelPreviousPerformRequestsAndPerform(double delay);
  // Cancels a pending call.
  void cancel();
  bool isPending() const;

 private:
  std::function<void()> action_;
  QTimer timer_;
};

// The value under a dotted key path (no indexes). A key on an array answers
// the array of each element's value for that key.
PlistValue valueForKeyPath(const PlistValue& object, const QString& keyPath);
// See the file comment; null when anything along the path is missing.
PlistValue valueForKeyPathWithIndexes(const PlistValue& object, const QString& keyPath);
// The value above as text: a non-empty array whose first element is a
// string gives the array's strings joined by "\n"; a string gives itself;
// anything else a null string.
QString stringValueForKeyPathWithIndexes(const PlistValue& object, const QString& keyPath);

// A once-flag: the first failure sets it, later failures with the same flag
// are not logged again.
using OnceFlag = std::atomic<unsigned>;

// The value for key: a dictionary answers its entry, an array the array of
// its elements' values, null answers null. A value that has no keys (a
// string, a number, …) answers null and logs "Class %@ is not key value
// coding-compliant for the key '%@'." (its type name, the key) unless the
// flag is already set.
PlistValue getSafeValueForKey(const PlistValue& object, const QString& key, OnceFlag* token = nullptr);

// A set that counts how often each member was added, enumerated in the
// order members were first added.
template <typename T, typename Hash = std::hash<T>>
class CountedSet {
 public:
  void add(const T& member) {
    auto [it, inserted] = index_.emplace(member, members_.size());
    if (inserted) {
      members_.push_back({member, 1});
    } else {
      ++members_[it->second].second;
    }
  }
  size_t countForObject(const T& member) const {
    auto it = index_.find(member);
    return it == index_.end() ? 0 : members_[it->second].second;
  }
  size_t size() const { return members_.size(); }
  // The member with the highest count; among equal counts the first in
  // enumeration order. None for an empty set.
  std::optional<T> mostFrequentObject() const {
    const std::pair<T, size_t>* best = nullptr;
    for (const auto& entry : members_) {
      if (!best || entry.second > best->second) best = &entry;
    }
    if (!best) return std::nullopt;
    return best->first;
  }

 private:
  std::vector<std::pair<T, size_t>> members_;
  std::unordered_map<T, size_t, Hash> index_;
};

}  // namespace orvix::services
