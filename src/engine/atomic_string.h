// String atomics: the value of every word neuron.
//
// The object and its character storage are one allocation. A string made
// from text holds its UTF-16 units (after the net's conversion table, so that
// lookups by word are case-insensitive); a string read from a net file keeps
// its stored bytes as they came and turns them into units on first access
// ("expansion"). The CRC-32 of the units is computed once and is the hash.
//
//   Ref<AtomicString> w = AtomicString::newWithString(u"Müller"_s, initUpperUmlautsCharsTable());
//   w->string();   // "MULLER"
//
// Stored bytes are the UTF-8 form of the units, with one extension so that
// every text round-trips: a lone surrogate unit is written as the three-byte
// sequence its code point would have (ED A0 80 … ED BF BF); see
// docs/formats/value-records.md. When the stored byte count equals the unit
// count, every unit is below 0x80 and the bytes are the units' low bytes.
//
// Thread-safety: expansion changes the object on first access; use string
// atomics under the lock of their net.
#pragma once

#include <QString>
#include <atomic>

#include "engine/atomic.h"
#include "text/character_tables.h"

namespace orvix::engine {

class AtomicString final : public Atomic {
 public:
  // New string atomics owned by the caller; a null string counts as empty.
  static Ref<AtomicString> newWithString(const QString& string, text::ConversionTable table = nullptr);
  static Ref<AtomicString> newWithCharacters(const char16_t* units, uint64_t count,
                                             text::ConversionTable table = nullptr);
  static Ref<AtomicString> atomicStringWithString(const QString& string) { return newWithString(string); }
  static Ref<AtomicString> atomicStringWithCharacters(const char16_t* units, uint64_t count) {
    return newWithCharacters(units, count);
  }
  // Reads a string record; null when the record is damaged or its stored
  // bytes cannot be where the record says (nothing is allocated then).
  static Ref<AtomicString> newWithPersistentBytes(const PersistentRecord& record);

  static void initConversionTables() { AtomicCharacter::initConversionTables(); }
  static float caseInsensitiveMultiplier();
  static void setCaseInsensitiveMultiplier(float value);
  static float umlautsMultiplier();
  static void setUmlautsMultiplier(float value);
  static uint64_t numberOfSharedAtomicStrings() { return 0; }
  // Storage bytes allocated by the record reader since start.
  static uint64_t allocatedExtraBytes();
  static uint64_t maxHash() { return 0; }
  static bool isUniqueHash() { return false; }
  static uint32_t hashCharacters(const char16_t* units, uint64_t count, text::ConversionTable table = nullptr);

  uint64_t length() const { return strLength_; }
  // The atomic's own units, expanded first when needed; valid while it lives.
  const char16_t* getCharactersPtr() const;
  uint64_t getCharacters(char16_t* destination) const;
  void appendStringTo(QString& string) const;
  // A null string equals only an empty atomic.
  bool isEqualToString(const QString& string) const;
  bool isEqualToCharacters(const char16_t* units, uint64_t count) const;
  // True when the CRC-32 of the units equals the stored one.
  bool verifyCRC() const;
  uint32_t crc32() const { return crc32_; }
  // True while the storage still holds the bytes read from a record.
  bool isStored() const { return strBytes_ < 0; }

  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  float isAnalogyToAtomic(const Atomic* other, uint64_t options, float above) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return StringType; }
  uint64_t contentSize() const override { return static_cast<uint64_t>(strBytes_ < 0 ? -strBytes_ : strBytes_); }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override;
  QString lowerCaseString() const override;
  uint32_t persistentSize() const override { return 16 + static_cast<uint32_t>(contentSize()); }
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  // Converts through `buffer` in chunks, so any buffer of 4 or more bytes will do.
  uint64_t copyPersistentDataToFile(RecordOutput* file, uint64_t flags, uint8_t* buffer,
                                    uint64_t size) const override;
  uint64_t hash() const override { return crc32_; }

  static void operator delete(void* p) { ::operator delete(p); }

 private:
  AtomicString(uint32_t length, uint32_t crc, int64_t bytes) : strLength_(length), crc32_(crc), strBytes_(bytes) {}
  static AtomicString* allocate(uint64_t storageBytes, uint32_t length, uint32_t crc, int64_t bytes);
  uint8_t* buffer() const { return reinterpret_cast<uint8_t*>(const_cast<AtomicString*>(this) + 1); }
  // Writes the s stored bytes of the record's variable part at dst.
  void storedBytes(uint8_t* dst) const;

  uint32_t strLength_;
  uint32_t crc32_;
  mutable int64_t strBytes_;
};

// Expands a string atomic's storage to units (the routine behind
// getCharactersPtr) and answers them.
inline const char16_t* expandAtomicStringCharacters(const AtomicString* string) {
  return string->getCharactersPtr();
}

// The conversion of units to stored bytes: UTF-8, with a lone surrogate as
// its own three-byte sequence. wtf8Length answers the byte count; wtf8Encode
// writes exactly that many bytes.
uint64_t wtf8Length(const char16_t* units, uint64_t count);
void wtf8Encode(const char16_t* units, uint64_t count, uint8_t* out);
// Decodes bytes into at most `capacity` units; answers the units written.
// Malformed bytes become U+FFFD.
uint64_t wtf8Decode(const uint8_t* bytes, uint64_t count, char16_t* out, uint64_t capacity);

}  // namespace orvix::engine
