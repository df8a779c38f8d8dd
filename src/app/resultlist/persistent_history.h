// PersistentHistory: a most-recent-first list of property-list items,
// capped at a capacity and written to its XML property-list file after
// every change (the file is deleted when the list becomes empty).
//
//   PersistentHistory history(folder + "/History.plist", 10);
//   history.addItem(item);          // moved to the front, file written
//   for (const PlistValue& i : history) ...
//
// Reading accepts only dictionaries (other elements are skipped), so a
// damaged or hand-edited file never hands the caller values of the wrong
// kind. The capacity is applied when an item is added: a file holding more
// entries is read whole, and the next addition shortens it.
//
// Main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "services/plist_value.h"

namespace orvix::app {

class PersistentHistory;

class PersistentHistoryDelegate {
 public:
  virtual ~PersistentHistoryDelegate() = default;
  virtual void persistentHistoryDidReadFromFile(PersistentHistory& /*history*/, const QString& /*path*/) {}
  // After every write or delete attempt with a path, whatever its outcome.
  virtual void persistentHistoryDidWriteToFile(PersistentHistory& /*history*/, const QString& /*path*/) {}
};

class PersistentHistory {
 public:
  using Item = services::PlistValue;

  // Reads the file at once; a null path keeps the list in memory only.
  PersistentHistory(const QString& file, uint64_t capacity, PersistentHistoryDelegate* delegate = nullptr);

  // "PersistenHistory <path>" (sic: the historical debug text).
  QString description() const;
  const std::vector<Item>& items() const { return items_; }
  uint64_t count() const { return items_.size(); }
  const Item& itemAtIndex(uint64_t index) const { return items_.at(index); }
  uint64_t capacity() const { return capacity_; }
  const QString& file() const { return file_; }

  // Puts the item at the front (removing earlier occurrences), drops what
  // exceeds the capacity and writes the file. A null item is ignored.
  void addItem(const Item& item);
  // Removes every occurrence and writes the file. A string matches only an
  // equal non-empty string; other items match by value.
  void removeItem(const Item& item);
  // Empties the list and deletes the file.
  void removeAll();
  // Replaces the list by all of the file's dictionaries (the capacity is
  // not applied here); empty when the file is missing, unreadable or not an array. Always true.
  bool readFromFile();
  // Writes the list atomically (creating missing folders) or deletes the
  // file when the list is empty; false without a path or on failure.
  bool writeToFile();

  PersistentHistoryDelegate* delegate() const { return delegate_; }
  void setDelegate(PersistentHistoryDelegate* delegate) { delegate_ = delegate; }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  void removeMatches(const Item& item);

  std::vector<Item> items_;
  QString file_;
  uint64_t capacity_;
  PersistentHistoryDelegate* delegate_;
};

}  // namespace orvix::app
