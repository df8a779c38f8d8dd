// Writing a value to a file on the user's desktop, for looking at it while
// developing.
//
// A string is written as UTF-8, data as it is, an array or a dictionary as
// an XML property list; anything else (and a value that has no
// property-list form) answers NO. The name is a plain file name: an empty
// name, "." or "..", or a name holding "/" answers NO, so nothing is
// written outside the desktop folder.
#pragma once

#include <QString>

#include "services/plist_value.h"

namespace orvix::services {

bool dumpToDesktopWithFilename(const PlistValue& value, const QString& filename);
// The same into another folder (tests).
bool dumpToFolderWithFilename(const PlistValue& value, const QString& folder, const QString& filename);

}  // namespace orvix::services
