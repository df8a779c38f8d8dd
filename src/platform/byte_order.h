// Big-endian coding helpers. Every binary format of the system is big-endian.
//
// Writers put a value at a pointer that the caller guarantees has room:
//   putBigEndian32(p, 0x01020304);   // p[0..3] = 01 02 03 04
// Readers take an explicit end and never look at bytes at or beyond it:
//   uint32_t v;
//   if (!decodeBigEndian32(p, end, &v)) return Error::corruption(...);
// A reader that fails leaves *value untouched and returns false.
//
// Floats and doubles travel as their IEEE-754 bit patterns.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvix {

inline void putBigEndian16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void putBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void putBigEndian64(uint8_t* p, uint64_t v) {
  putBigEndian32(p, static_cast<uint32_t>(v >> 32));
  putBigEndian32(p + 4, static_cast<uint32_t>(v));
}
inline void putBigEndianFloat(uint8_t* p, float v) { putBigEndian32(p, std::bit_cast<uint32_t>(v)); }
inline void putBigEndianDouble(uint8_t* p, double v) { putBigEndian64(p, std::bit_cast<uint64_t>(v)); }

// Unchecked readers for bytes the caller has already bounds-checked.
inline uint16_t getBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>((uint16_t(p[0]) << 8) | p[1]);
}
inline uint32_t getBigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t getBigEndian64(const uint8_t* p) {
  return (uint64_t(getBigEndian32(p)) << 32) | getBigEndian32(p + 4);
}
inline float getBigEndianFloat(const uint8_t* p) { return std::bit_cast<float>(getBigEndian32(p)); }
inline double getBigEndianDouble(const uint8_t* p) { return std::bit_cast<double>(getBigEndian64(p)); }

// Checked readers: false when fewer than the value's size remain before end.
inline bool hasBytes(const uint8_t* p, const uint8_t* end, size_t n) {
  return p != nullptr && p <= end && static_cast<size_t>(end - p) >= n;
}
inline bool decodeBigEndian16(const uint8_t* p, const uint8_t* end, uint16_t* value) {
  if (!hasBytes(p, end, 2)) return false;
  *value = getBigEndian16(p);
  return true;
}
inline bool decodeBigEndian32(const uint8_t* p, const uint8_t* end, uint32_t* value) {
  if (!hasBytes(p, end, 4)) return false;
  *value = getBigEndian32(p);
  return true;
}
inline bool decodeBigEndian64(const uint8_t* p, const uint8_t* end, uint64_t* value) {
  if (!hasBytes(p, end, 8)) return false;
  *value = getBigEndian64(p);
  return true;
}
inline bool decodeBigEndianFloat(const uint8_t* p, const uint8_t* end, float* value) {
  if (!hasBytes(p, end, 4)) return false;
  *value = getBigEndianFloat(p);
  return true;
}
inline bool decodeBigEndianDouble(const uint8_t* p, const uint8_t* end, double* value) {
  if (!hasBytes(p, end, 8)) return false;
  *value = getBigEndianDouble(p);
  return true;
}

}  // namespace orvix
