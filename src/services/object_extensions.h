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
//
// Objects (QObject) also carry associated values: a dictionary of extra
// values per object, made on first use and gone with the object. And what
// Qt's meta-object system describes of a class can be tested by name and
// written out as declaration text for developers (class dumps), and the
// classes an executable or library defines are read from its symbol table.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>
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

// YES when the object's meta-object has a method (signal, slot or
// invokable) or a property of that name. Otherwise NO, and unless the flag
// is already set, logs "Class <class> does not respond to selector <name>.";
// the first miss sets the flag. NO without logging for a null object.
bool safeRespondsToSelector(const QObject* object, const char* name, OnceFlag* token = nullptr);

// --- Associated values ---------------------------------------------------------------
// A side table beside the object, locked by one mutex, so any thread may
// use it. An invalid value removes the key, a null key does nothing; the
// values go when the object is destroyed. The object forms are the same
// (a QVariant holds any object: a QObject pointer, a shared pointer).
void setAssociatedValue(const QObject* object, const QVariant& value, const QString& key);
inline void setAssociatedObject(const QObject* object, const QVariant& value, const QString& key) {
  setAssociatedValue(object, value, key);
}
// Invalid for a null key, an object without values or a key not stored.
QVariant associatedValueForKey(const QObject* object, const QString& key);
inline QVariant associatedObjectForKey(const QObject* object, const QString& key) {
  return associatedValueForKey(object, key);
}
// The whole dictionary (a copy); none while the object never had one.
std::optional<QVariantMap> associatedValues(const QObject* object);

// --- Class names ----------------------------------------------------------------------
// The object's class name (as its meta-object gives it, with namespaces)
// equals the string; NO for a null object.
bool descriptionOfClassIsEqualTo(const QObject* object, const QString& className);
// The object's class or one of its superclasses has the name. A name that is
// neither in the object's ancestry nor a type Qt knows logs
// "Class <name> not found."; NO for a null object.
bool isKindOfClassFromString(const QObject* object, const QString& className);

// --- Class dumps ----------------------------------------------------------------------
// Declaration text of what the meta-object describes, for developers.
// Types read as C++ spells them, with pointers written "Type *" (a void
// return for an empty type name). Only what the class itself declares is
// listed: properties, then instance methods (signals, slots and invokable
// methods, except the setter "setName" of a declared property "name"),
// then class methods, which are the invokable constructors ("+ (Class *)").
// Qt describes no instance variables, so none are listed.
//
// "@property (readonly) int count;\n"; a writable property has no words.
QString dumpProperties(const QMetaObject* metaObject);
// "- (void)reload;\n", "- (bool)open:(QString)arg1 :(int)arg2;\n".
QString dumpInstanceMethods(const QMetaObject* metaObject);
QString dumpClassMethods(const QMetaObject* metaObject);
// "@interface <class> : <superclass>\n\n", a blank line, the properties, the
// instance and the class methods, "@end\n"; with the parents, each
// superclass below QObject (the root, which every object shares) follows
// after "\n// Parent class\n". The root's own superclass reads "QObject".
QString generateHeaderForClass(const QMetaObject* metaObject, bool includeParentClasses);
// The classes with a meta-object (Q_OBJECT and Q_GADGET) that the ELF file
// at the path defines, in the order of its symbol table (the full table,
// else the dynamic one), each once. None for an empty path or a file that
// is no readable 64-bit ELF file.
std::optional<QStringList> classNames(const QString& executablePath);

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
