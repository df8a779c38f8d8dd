// Reading and writing string user defaults by key, for the services above
// the defaults store (standard-error redirection keeps its version stamps
// there).
//
// The store itself is built elsewhere; a program installs its accessors at
// start-up. Until then no key has a value and writes are dropped.
#pragma once

#include <QString>
#include <functional>

namespace orvix::services {

struct StringDefaultsAccess {
  std::function<QString(const QString& key)> read;  // null: no value
  std::function<void(const QString& key, const QString& value)> write;
};

// Installs the accessors (empty functions remove them). Set at start-up.
void setStringDefaultsAccess(StringDefaultsAccess access);
bool hasStringDefaultsAccess();
// The stored string, or a null string.
QString stringDefault(const QString& key);
void setStringDefault(const QString& key, const QString& value);

}  // namespace orvix::services
