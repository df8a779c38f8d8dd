// Reading a Boolean user default by key.
//
// The defaults store itself is built elsewhere; until a program installs its
// reader, every key is absent. Lower layers ask through this hook so that
// they never depend on the store.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace orvix::services {

using BoolDefaultReader = std::function<std::optional<bool>(const QString& key)>;

// Installs the reader (an empty function removes it). Set it at start-up.
void setBoolDefaultReader(BoolDefaultReader reader);
// The value stored under key, or fallback when the key is absent.
bool boolDefault(const QString& key, bool fallback = false);

}  // namespace orvix::services
