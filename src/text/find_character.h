// Finding one UTF-16 unit in a string.
#pragma once

#include <QString>
#include <cstdint>

namespace orvix::text {

// Position of the first unit at or after start that matches c, or NotFound
// (also when start is not below the length). A character without case
// matches itself; a letter matches itself when caseInsensitive is false and,
// when it is true, every unit whose to-upper entry equals its own.
uint64_t findCharacter(const QString& s, char16_t c, uint64_t start, bool caseInsensitive);

}  // namespace orvix::text
