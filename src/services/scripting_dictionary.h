// `ScriptingDictionary`: the mutable dictionary that scripting commands hand
// around as a record value. It keeps its entries in an inner dictionary and
// keeps its kind through copies and archives, so a record stays
// recognisable as a record.
//
// A copy is a new, independent `ScriptingDictionary` (changing it leaves
// the original alone). The archive form is a binary property list holding
// the class name under "$class" and the inner dictionary under
// "dictionary" (docs/formats/scripting-dictionary.md); unarchiving refuses
// anything else. Iterating yields the keys.
#pragma once

#include <QByteArray>
#include <optional>

#include "platform/error.h"
#include "services/plist_value.h"

namespace orvix::services {

class ScriptingDictionary {
 public:
  ScriptingDictionary() = default;
  // The capacity is a hint only.
  explicit ScriptingDictionary(qsizetype capacity);
  explicit ScriptingDictionary(PlistDictionary entries) : _dictionary(std::move(entries)) {}

  qsizetype count() const { return static_cast<qsizetype>(_dictionary.size()); }
  // Null when the key is absent.
  PlistValue objectForKey(const PlistKey& key) const;
  void setObject(const PlistValue& value, const PlistKey& key);
  void removeObjectForKey(const PlistKey& key);
  void removeAllObjects() { _dictionary.clear(); }
  void addEntriesFromDictionary(const PlistDictionary& entries);
  std::vector<PlistKey> allKeys() const;
  const PlistDictionary& dictionary() const { return _dictionary; }
  // The entries as a property-list dictionary value.
  PlistValue dictionaryValue() const { return PlistValue(_dictionary); }

  ScriptingDictionary copy() const { return *this; }

  // Keys in order, for range-for.
  class KeyIterator {
   public:
    explicit KeyIterator(PlistDictionary::const_iterator it) : it_(it) {}
    const PlistKey& operator*() const { return it_->first; }
    KeyIterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator!=(const KeyIterator& other) const { return it_ != other.it_; }

   private:
    PlistDictionary::const_iterator it_;
  };
  KeyIterator begin() const { return KeyIterator(_dictionary.begin()); }
  KeyIterator end() const { return KeyIterator(_dictionary.end()); }

  // The archive form; empty when a value has no property-list form.
  QByteArray archivedData() const;
  // None (and the error) for data that is not such an archive.
  static std::optional<ScriptingDictionary> unarchive(const QByteArray& data, Error* error = nullptr);

  friend bool operator==(const ScriptingDictionary& a, const ScriptingDictionary& b) {
    return a._dictionary == b._dictionary;
  }

 private:
  PlistDictionary _dictionary;
};

}  // namespace orvix::services
