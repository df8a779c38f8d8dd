/*
 * Computes a CRC-32 with start value 0 over bytes or UTF-16 units, eight stream bytes at a time
 * with a bytewise tail. Eight tables built at compile time drive both paths. The string functions
 * end in the same unit loop, after mapping units through a table or dropping those outside a
 * character set.
 */
#include "text/crc32.h"

#include <QVarLengthArray>

#include <array>

namespace orvix::text {
namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the standard byte table; table k advances a byte k positions
// further, so that eight bytes are folded in per step ("slicing by 8").
constexpr Tables makeTables() {
  Tables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Eight shifts, one for each bit, lowest bit first. For n = 1 the first shift gives 0xEDB88320
    // and the other seven lead to 0x77073096.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    // Applies one more zero byte to the entry of the previous table, so row k must be complete for
    // k - 1 first.
    for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

alignas(64) constexpr Tables kTables = makeTables();

inline uint32_t step(uint32_t crc, uint8_t b) { return (crc >> 8) ^ kTables[0][(crc ^ b) & 0xFF]; }

// Folds eight stream bytes b0..b7 into crc at once.
inline uint32_t step8(uint32_t crc, uint32_t b0123, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7) {
  // The 32-bit state is used up by the first four bytes, so b4 to b7 are looked up alone. b0 has
  // seven bytes after it and uses table 7; b7 has none and uses table 0.
  crc ^= b0123;
  return kTables[7][crc & 0xFF] ^ kTables[6][(crc >> 8) & 0xFF] ^ kTables[5][(crc >> 16) & 0xFF] ^
         kTables[4][crc >> 24] ^ kTables[3][b4] ^ kTables[2][b5] ^ kTables[1][b6] ^ kTables[0][b7];
}

// Units are fed high byte first: the four stream bytes of two units u0, u1
// are hi(u0) lo(u0) hi(u1) lo(u1), taken here as a little-endian word.
inline uint32_t unitPair(char16_t u0, char16_t u1) {
  // For "ab" the stream is 00 61 00 62 and the word is 0x62006100.
  return uint32_t(u0 >> 8) | (uint32_t(u0 & 0xFF) << 8) | (uint32_t(u1 >> 8) << 16) |
         (uint32_t(u1 & 0xFF) << 24);
}

template <bool kMapped>
uint32_t crcOfUnits(const char16_t* units, uint64_t count, ConversionTable table) {
  uint32_t crc = 0;
  // With kMapped false the table is not read, so it may be null. Otherwise a unit is the index,
  // and the table must cover all 65536 values.
  auto map = [table](char16_t u) { return kMapped ? table[u] : u; };
  uint64_t i = 0;
  // Four units are eight stream bytes, one step8; up to three units remain for the loop below.
  for (; i + 4 <= count; i += 4) {
    char16_t u0 = map(units[i]), u1 = map(units[i + 1]), u2 = map(units[i + 2]), u3 = map(units[i + 3]);
    crc = step8(crc, unitPair(u0, u1), static_cast<uint8_t>(u2 >> 8), static_cast<uint8_t>(u2),
                static_cast<uint8_t>(u3 >> 8), static_cast<uint8_t>(u3));
  }
  for (; i < count; ++i) {
    char16_t u = map(units[i]);
    crc = step(crc, static_cast<uint8_t>(u >> 8));
    crc = step(crc, static_cast<uint8_t>(u));
  }
  return crc;
}

}  // namespace

const uint32_t* const CRC32_TAB = kTables[0].data();

uint32_t CRC32(const void* bytes, uint64_t count) {
  if (!bytes || count == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t crc = 0;
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint32_t b0123 = uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8) | (uint32_t(p[i + 2]) << 16) |
                     (uint32_t(p[i + 3]) << 24);
    crc = step8(crc, b0123, p[i + 4], p[i + 5], p[i + 6], p[i + 7]);
  }
  for (; i < count; ++i) crc = step(crc, p[i]);
  return crc;
}

uint32_t CRC32UniChars(const char16_t* units, uint64_t count) {
  if (!units || count == 0) return 0;
  return crcOfUnits<false>(units, count, nullptr);
}

uint32_t CRC32UniCharsUsingConversionTable(const char16_t* units, uint64_t count,
                                           ConversionTable table) {
  if (!units) return 0;
  // A count of 0 needs no check, as neither loop in crcOfUnits runs and the start value 0 comes
  // back.
  return table ? crcOfUnits<true>(units, count, table) : crcOfUnits<false>(units, count, nullptr);
}

uint32_t stringCRC32UsingConversionTable(const QString& string, ConversionTable table) {
  if (string.isEmpty()) return 0;
  return CRC32UniCharsUsingConversionTable(reinterpret_cast<const char16_t*>(string.utf16()),
                                           static_cast<uint64_t>(string.size()), table);
}

uint32_t caseInsensitiveCrc32UsingCharactersPartOfCharacterSetRep(const QString& string,
                                                                  const uint8_t* set) {
  if (!set || string.isEmpty()) return 0;
  ConversionTable upper = initUpperCharsTable();
  // Up to 2048 units stay on the stack; a longer string moves to the heap.
  QVarLengthArray<char16_t, 2048> kept;
  kept.reserve(string.size());
  for (QChar c : string) {
    // Membership is tested on the unit before it is mapped, so a set must hold both cases of a
    // letter for the result to ignore case.
    if (characterIsMember(set, c.unicode())) kept.push_back(upper[c.unicode()]);
  }
  return CRC32UniChars(kept.data(), static_cast<uint64_t>(kept.size()));
}

uint32_t caseInsensitiveCrc32ByRemovingNonAlphaCharacters(const QString& string) {
  return caseInsensitiveCrc32UsingCharactersPartOfCharacterSetRep(string, alphaCharacterSetRep());
}

uint32_t caseInsensitiveCrc32ByRemovingNonAlphaNumericCharacters(const QString& string) {
  return caseInsensitiveCrc32UsingCharactersPartOfCharacterSetRep(string, alphaNumCharacterSetRep());
}

}  // namespace orvix::text
