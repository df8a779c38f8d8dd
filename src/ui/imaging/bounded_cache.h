// A least-recently-used cache bounded by its number of entries and by the
// total cost of its entries (QCache bounds only one of the two). Not
// thread-safe by itself: the image caches guard it with their lock.
#pragma once

#include <QHash>
#include <QString>
#include <list>
#include <utility>

namespace orvix::ui {

template <typename Value>
class BoundedCache {
 public:
  BoundedCache(qsizetype maxCount, qsizetype maxCost) : maxCount_(maxCount), maxCost_(maxCost) {}

  // The value (moved to the front), or a default value.
  Value find(const QString& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return Value();
    entries_.splice(entries_.begin(), entries_, it.value());
    return it.value()->value;
  }

  // Stores the value unless its cost alone exceeds the limit; evicts the
  // least recently used entries until both limits hold.
  bool insert(const QString& key, Value value, qsizetype cost = 1) {
    remove(key);
    if (cost > maxCost_ || maxCount_ <= 0) return false;
    entries_.push_front(Entry{key, std::move(value), cost});
    index_.insert(key, entries_.begin());
    totalCost_ += cost;
    while (qsizetype(entries_.size()) > maxCount_ || totalCost_ > maxCost_) {
      totalCost_ -= entries_.back().cost;
      index_.remove(entries_.back().key);
      entries_.pop_back();
    }
    return true;
  }

  void remove(const QString& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    totalCost_ -= it.value()->cost;
    entries_.erase(it.value());
    index_.erase(it);
  }

  qsizetype count() const { return qsizetype(entries_.size()); }
  qsizetype totalCost() const { return totalCost_; }

 private:
  struct Entry {
    QString key;
    Value value;
    qsizetype cost;
  };
  qsizetype maxCount_, maxCost_;
  qsizetype totalCost_ = 0;
  std::list<Entry> entries_;
  QHash<QString, typename std::list<Entry>::iterator> index_;
};

}  // namespace orvix::ui
