// Readings of the defaults store that need the text foundation.
#pragma once

#include "services/defaults.h"

#include <QStringList>

namespace orvix::services {

// The file-name extensions stored under key: a string is split at ".", a
// list keeps its strings; only valid path extensions (1 to 18 letters or
// digits) remain, in order. Always a list, empty for any other value.
QStringList pathExtensionsForKey(const Defaults& defaults, const QString& key);

}  // namespace orvix::services
