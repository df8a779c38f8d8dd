// Atomic values: the leaf values that neurons carry.
//
// Ten value classes share the Atomic interface: AtomicCharacter, AtomicBool,
// AtomicSigned, AtomicUnsigned, AtomicDouble, AtomicColor, AtomicVector,
// AtomicBlob, AtomicFloat and AtomicString (the last two in their own
// headers). Each has a type number, which also indexes a net's pool and hash
// of that type, and can compare itself with another atomic, give a hash,
// describe itself, write and read itself as a net-file record and rate its
// similarity to another atomic.
//
//   Ref<AtomicSigned> n = AtomicSigned::make(65537);
//   n->hash();                                  // 1 under the default 16 bits
//   uint8_t record[10]; n->copyPersistentDataTo(record, 0);
//   Ref<Atomic> back = readAtomicRecord(record, 10, ...);
//
// Atomics are reference-counted values that never change after creation
// (strings and blobs fill storage lazily). A neuron holds one reference to its
// atomic; only a blob knows its neuron.
//
// Class-wide settings (integer bits, float round, colour bits and alpha, the
// analogy multipliers) are process-wide relaxed atomics: set them, if at all,
// before nets are built or loaded, since they change hashes and scores.
//
// Thread-safety: an atomic is used under the lock of the net that owns it.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/record_io.h"
#include "platform/ref_counted.h"

namespace orvix::engine {

class Neuron;

// Type numbers; they index a net's pools and lookup structures (64 slots).
enum AtomicType : uint64_t {
  NoType = 0,
  NeuronValueType = 1,  // a neuron whose value is itself a neuron
  MetaType = 2,         // containers, contexts, the dummy neuron
  CharacterType = 3,
  BoolType = 4,
  SignedType = 5,
  UnsignedType = 6,
  DoubleType = 7,
  ColorType = 8,
  VectorType = 9,
  BlobType = 10,
  FloatType = 11,
  StringType = 12,
  FirstRegisteredType = 13,
};
inline constexpr uint64_t AtomicTypeSlots = 64;

// Analogy options (bits).
inline constexpr uint64_t AnalogyInside = 0x01;
inline constexpr uint64_t AnalogyPrefix = 0x02;
inline constexpr uint64_t AnalogySuffix = 0x04;
inline constexpr uint64_t AnalogyUnordered = 0x08;
inline constexpr uint64_t AnalogyFolded = 0x10;
inline constexpr uint64_t AnalogyExact = 0x20;

class Atomic : public RefCounted {
 public:
  // Similarity to another atomic: 1 for a perfect match, 0 for none (-1 for a
  // failed whole, exact or folded string or sequence comparison).
  virtual float analogyToAtomic(const Atomic* other, uint64_t options) const = 0;
  // The similarity when it is at least `above`, else 0.
  virtual float isAnalogyToAtomic(const Atomic* other, uint64_t options, float above) const;
  virtual bool isEqualToAtomic(const Atomic* other) const = 0;
  virtual uint64_t type() const = 0;
  // Bytes of the value in its record.
  virtual uint64_t contentSize() const = 0;
  virtual QString description() const = 0;
  virtual QString string() const = 0;
  QString copyOfString() const { return string(); }
  QString mutableCopyOfString() const { return string(); }
  virtual QString upperCaseString() const = 0;
  virtual QString lowerCaseString() const = 0;

  // Length of the record.
  virtual uint32_t persistentSize() const = 0;
  // The record in a new byte array (`flags` ORed into the code byte).
  QByteArray persistentData(uint64_t flags) const;
  // Writes the whole record at dst (persistentSize() bytes of room); answers
  // the bytes written.
  virtual uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const = 0;
  // Writes the record to the stream through the caller's scratch buffer;
  // answers the bytes the stream took (less than persistentSize() on failure).
  virtual uint64_t copyPersistentDataToFile(RecordOutput* file, uint64_t flags, uint8_t* buffer,
                                            uint64_t size) const;

  virtual uint64_t hash() const = 0;

  // Only blobs know their neuron and file position; the others ignore these.
  virtual void setNeuron(Neuron*) {}
  virtual Neuron* neuron() const { return nullptr; }
  virtual void setPositionInFile(uint64_t) {}
  virtual uint64_t positionInFile() const { return 0; }

  bool isEqual(const Atomic* other) const { return isEqualToAtomic(other); }
};

// Largest hash of a type under the current class settings (0: open range),
// and whether the hash identifies the value; for types 3 to 12.
uint64_t maxHashOfType(uint64_t type);
bool isUniqueHashOfType(uint64_t type);

// The mask of an integer or colour bit width: 0xFFFFFFFF for 32, 0 above 32
// (and, for integers, for 0), else (1 << bits) - 1.
uint64_t maskOfBits(uint32_t bits);

class AtomicCharacter final : public Atomic {
 public:
  static Ref<AtomicCharacter> make(char16_t character);
  // One new character atomic per UTF-16 unit of the string, in order.
  static std::vector<Ref<AtomicCharacter>> atomicCharactersFromString(const QString& string);
  static Ref<AtomicCharacter> initWithPersistentBytes(const uint8_t* bytes, uint32_t length);
  static uint64_t hashCharacter(char16_t c) { return c; }
  // Builds the case and fold tables and the converters that character and
  // string atomics read without building them.
  static void initConversionTables();

  static float caseInsensitiveMultiplier();
  static void setCaseInsensitiveMultiplier(float value);
  static float umlautsMultiplier();
  static void setUmlautsMultiplier(float value);
  static uint64_t maxHash() { return 0xFFFF; }
  static bool isUniqueHash() { return true; }

  char16_t Character() const { return character_; }
  uint8_t reserved() const { return reserved_; }

  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return CharacterType; }
  uint64_t contentSize() const override { return 2; }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override;
  QString lowerCaseString() const override;
  uint32_t persistentSize() const override { return 6; }
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  uint64_t hash() const override { return character_; }

 private:
  explicit AtomicCharacter(char16_t c) : character_(c) {}
  char16_t character_;
  uint8_t reserved_ = 0;
  uint8_t pad_ = 0;
};

class AtomicBool final : public Atomic {
 public:
  static Ref<AtomicBool> make(bool value);
  static Ref<AtomicBool> initWithPersistentBytes(const uint8_t* bytes, uint32_t length);
  static uint64_t maxHash() { return 1; }
  static bool isUniqueHash() { return true; }

  bool Bool() const { return value_ != 0; }

  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return BoolType; }
  uint64_t contentSize() const override { return 1; }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override;
  QString lowerCaseString() const override;
  uint32_t persistentSize() const override { return 3; }
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  uint64_t hash() const override { return value_ & 1; }

 private:
  explicit AtomicBool(bool v) : value_(v ? 1 : 0) {}
  int8_t value_;
};

class AtomicSigned final : public Atomic {
 public:
  static Ref<AtomicSigned> make(int64_t value);
  static Ref<AtomicSigned> initWithPersistentBytes(const uint8_t* bytes, uint32_t length);
  static uint32_t bits();
  // Stores min(bits, 64) and the mask of maskOfBits().
  static void setBits(uint32_t bits);
  static uint64_t mask();
  static uint64_t maxHash() { return mask(); }
  static bool isUniqueHash() { return mask() != 0; }
  // The hash a value gets under the current settings.
  static uint64_t hashValue(int64_t value);

  int64_t Signed() const { return value_; }

  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return SignedType; }
  uint64_t contentSize() const override { return 8; }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override { return string(); }
  QString lowerCaseString() const override { return string(); }
  uint32_t persistentSize() const override { return 10; }
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  uint64_t hash() const override { return hash_; }

 private:
  explicit AtomicSigned(int64_t v) : value_(v), hash_(hashValue(v)) {}
  int64_t value_;
  uint64_t hash_;
};

class AtomicUnsigned final : public Atomic {
 public:
  static Ref<AtomicUnsigned> make(uint64_t value);
  static Ref<AtomicUnsigned> initWithPersistentBytes(const uint8_t* bytes, uint32_t length);
  static uint32_t bits();
  static void setBits(uint32_t bits);
  static uint64_t mask();
  static uint64_t maxHash() { return mask(); }
  static bool isUniqueHash() { return mask() != 0; }
  static uint64_t hashValue(uint64_t value);

  uint64_t Unsigned() const { return value_; }

  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return UnsignedType; }
  uint64_t contentSize() const override { return 8; }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override { return string(); }
  QString lowerCaseString() const override { return string(); }
  uint32_t persistentSize() const override { return 10; }
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  uint64_t hash() const override { return hash_; }

 private:
  explicit AtomicUnsigned(uint64_t v) : value_(v), hash_(hashValue(v)) {}
  uint64_t value_;
  uint64_t hash_;
};

class AtomicFloat final : public Atomic {
 public:
  // Applies the class-wide round.
  static Ref<AtomicFloat> make(float value);
  // Rounds to the nearest multiple of 1/round (ties to even) when round > 0.
  static Ref<AtomicFloat> make(float value, float round);
  static Ref<AtomicFloat> initWithPersistentBytes(const uint8_t* bytes, uint32_t length);
  static float round();
  static void setRound(float round);
  static uint64_t maxHash() { return 0xFFFFFFFF; }
  static bool isUniqueHash() { return true; }

  float Float() const { return value_; }
  float Number() const { return value_; }

  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return FloatType; }
  uint64_t contentSize() const override { return 4; }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override;
  QString lowerCaseString() const override { return string(); }
  uint32_t persistentSize() const override { return 6; }
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  uint64_t hash() const override;

 private:
  explicit AtomicFloat(float v) : value_(v) {}
  float value_;
};

class AtomicDouble final : public Atomic {
 public:
  static Ref<AtomicDouble> make(double value);
  static Ref<AtomicDouble> initWithPersistentBytes(const uint8_t* bytes, uint32_t length);
  static uint64_t maxHash() { return 0; }
  static bool isUniqueHash() { return false; }

  double Double() const { return value_; }
  float Number() const { return static_cast<float>(value_); }

  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return DoubleType; }
  uint64_t contentSize() const override { return 8; }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override;
  QString lowerCaseString() const override { return string(); }
  uint32_t persistentSize() const override { return 10; }
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  uint64_t hash() const override;

 private:
  explicit AtomicDouble(double v) : value_(v) {}
  double value_;
};

class AtomicColor final : public Atomic {
 public:
  // Every sample is cut to the sample mask.
  static Ref<AtomicColor> make(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
  // Opaque: alpha is the sample mask.
  static Ref<AtomicColor> make(uint32_t red, uint32_t green, uint32_t blue);
  static Ref<AtomicColor> initWithPersistentBytes(const uint8_t* bytes, uint32_t length);

  static bool hasAlpha();
  // Also lowers bitsPerSample to 8 (alpha) or 12 (no alpha) when above that.
  static void setHasAlpha(bool hasAlpha);
  static uint32_t bitsPerSample();
  // Stores min(bits, 8 with alpha, else 12).
  static void setBitsPerSample(uint32_t bits);
  static uint64_t sampleMask();
  static uint64_t hashRed(uint32_t red, uint32_t green, uint32_t blue);
  static uint64_t hashRed(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
  static uint64_t maxHash();
  static uint64_t maxHashRGB();
  static uint64_t maxHashRGBA() { return maxHash(); }
  static bool isUniqueHash() { return true; }

  void getRed(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t* alpha) const;
  void getRed(uint32_t* red, uint32_t* green, uint32_t* blue) const { getRed(red, green, blue, nullptr); }
  uint32_t ARGB() const { return argb_; }

  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return ColorType; }
  uint64_t contentSize() const override { return 8; }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override;
  QString lowerCaseString() const override { return string(); }
  uint32_t persistentSize() const override { return 10; }
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  uint64_t hash() const override;

 private:
  AtomicColor(uint16_t r, uint16_t g, uint16_t b, uint16_t a);
  uint32_t argb_;
  uint16_t red_, green_, blue_, alpha_;
};

class AtomicVector final : public Atomic {
 public:
  static Ref<AtomicVector> makeWithX(float x, float y);
  static Ref<AtomicVector> makeWithWidth(float width, float height) { return makeWithX(width, height); }
  static Ref<AtomicVector> makeWithPoint(double x, double y);
  static Ref<AtomicVector> makeWithSize(double width, double height) { return makeWithPoint(width, height); }
  static Ref<AtomicVector> initWithPersistentBytes(const uint8_t* bytes, uint32_t length);
  static uint64_t maxHash() { return 0; }
  static bool isUniqueHash() { return false; }

  float x() const { return x_; }
  float y() const { return y_; }
  float width() const { return x_; }
  float height() const { return y_; }

  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return VectorType; }
  uint64_t contentSize() const override { return 8; }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override;
  QString lowerCaseString() const override { return string(); }
  uint32_t persistentSize() const override { return 10; }
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  uint64_t hash() const override;

 private:
  AtomicVector(float x, float y) : x_(x), y_(y) {}
  float x_, y_;
};

// Where the variable part of a record (string bytes, blob data) can be found.
// The loader passes the record's first bytes (`bytes`, `length` = 2 + L);
// when `inMemory` the variable part follows at bytes + length and `size` is
// the number of bytes that follow there (the reader never reads beyond);
// otherwise `buffered`/`size` are the bytes that follow in the loader's read
// buffer and `position` is the record's offset in `inFile`.
struct PersistentRecord {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  const uint8_t* buffered = nullptr;
  uint32_t size = 0;
  bool inMemory = false;
  uint64_t position = 0;
  RecordInput* inFile = nullptr;
};

// Reads the value record at record.bytes, whichever class its code names
// (the flag bits are ignored). A record that is damaged, truncated or asks
// for more bytes than are there gives null and an error.
Ref<Atomic> readAtomicRecord(const PersistentRecord& record, Error* error);

}  // namespace orvix::engine
