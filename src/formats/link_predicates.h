// String predicates shared by the markup readers.
#pragma once

#include <QString>

namespace orvix::formats {

// YES when string is not empty and contains needle (case-sensitive; a
// needle as long as the string must equal it); NO for an empty needle.
bool containsSubstring(const QString& string, const QString& needle);

}  // namespace orvix::formats
