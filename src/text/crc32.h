// The CRC-32 variant of stored index data.
//
// The reflected CRC-32 polynomial 0xEDB88320 with initial value 0 and no
// final inversion (unlike the common CRC-32, which starts at and ends with
// 0xFFFFFFFF): the bytes "abc" give 0xCA6598D0, the empty input 0.
//
// UTF-16 text is fed one unit at a time as two bytes, high byte first, on
// every machine: the units of "abc" give 0x3BBA7151. With a conversion table
// every unit is mapped before it is fed.
//
// Stored string and blob values, the engine's string hashes and the block
// files depend on these values bit for bit: a different CRC makes every
// existing index unreadable.
//
// Thread-safety: pure functions over constant tables (and, for the
// case-insensitive ones, the shared upper-case table).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "text/character_tables.h"

namespace orvix::text {

// The standard table of the reflected polynomial 0xEDB88320.
extern const uint32_t* const CRC32_TAB;  // 256 entries

// Checksum of the bytes; 0 for null or count 0.
uint32_t CRC32(const void* bytes, uint64_t count);
// Checksum of the units, each high byte first; 0 for null or count 0.
uint32_t CRC32UniChars(const char16_t* units, uint64_t count);
// As CRC32UniChars with every unit mapped through table (unmapped when null).
uint32_t CRC32UniCharsUsingConversionTable(const char16_t* units, uint64_t count,
                                           ConversionTable table);

// The string's UTF-16 units as above; 0 for a null or empty string.
uint32_t stringCRC32UsingConversionTable(const QString& string, ConversionTable table);
inline uint32_t crc32(const QString& string) { return stringCRC32UsingConversionTable(string, nullptr); }
inline uint32_t crc32UsingConversionTable(const QString& string, ConversionTable table) {
  return stringCRC32UsingConversionTable(string, table);
}
// CRC32 of the data's bytes; 0 for empty data.
inline uint32_t crc32(const QByteArray& data) {
  return CRC32(data.constData(), static_cast<uint64_t>(data.size()));
}

// Keeps only the units that are members of set, maps each through the upper
// table and checksums what is left; 0 for a null set, an empty string or when
// nothing is left. "Hello, World" and "hello world" agree under the letter set.
uint32_t caseInsensitiveCrc32UsingCharactersPartOfCharacterSetRep(const QString& string,
                                                                  const uint8_t* set);
uint32_t caseInsensitiveCrc32ByRemovingNonAlphaCharacters(const QString& string);
uint32_t caseInsensitiveCrc32ByRemovingNonAlphaNumericCharacters(const QString& string);

}  // namespace orvix::text
