// Shared scalar types: the not-found position and the range of units.
//
// Positions and lengths of text count UTF-16 units and are unsigned 64-bit.
// "Not found" is NotFound (0x7FFFFFFFFFFFFFFF, the largest signed 64-bit
// value); a range that was not found is {NotFound, 0}. Never mix NotFound with
// the -1 that Qt's indexOf() returns.
#pragma once

#include <cstdint>

namespace orvix {

inline constexpr uint64_t NotFound = 0x7FFFFFFFFFFFFFFFULL;

struct Range {
  uint64_t location = NotFound;
  uint64_t length = 0;

  constexpr uint64_t end() const { return location + length; }
  constexpr bool found() const { return location != NotFound; }
  constexpr bool contains(uint64_t position) const {
    return position >= location && position - location < length;
  }
  friend constexpr bool operator==(const Range&, const Range&) = default;
};

constexpr Range makeRange(uint64_t location, uint64_t length) { return Range{location, length}; }
inline constexpr Range RangeNotFound{NotFound, 0};

}  // namespace orvix
