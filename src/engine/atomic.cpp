/*
 * Implements the small value objects: characters, booleans, integers, floating-point numbers,
 * colours and vectors. Each type can be compared, scored for similarity, printed and saved as a
 * short binary record, and several also compute a hash. A record starts with a byte combining type
 * code and flags, then a payload length, then the payload with multi-byte fields in big-endian
 * order; reading checks that head and returns null on a mismatch. Multipliers, hash widths,
 * rounding and colour depth are process-wide settings, so changing one affects existing objects
 * wherever it is read at use.
 */
#include "engine/atomic.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/analogy.h"
#include "platform/byte_order.h"
#include "text/character_tables.h"
#include "text/crc32.h"

namespace orvix::engine {

namespace {

// Class-wide settings: process-wide values read at every use.
std::atomic<float> gCharacterCaseMultiplier{1.0f};
std::atomic<float> gCharacterUmlautsMultiplier{0.5f};
// Bit count and mask belong together and are both written by setBits: 16 bits go with 0xFFFF.
std::atomic<uint32_t> gSignedBits{16};
std::atomic<uint64_t> gSignedMask{0xFFFF};
std::atomic<uint32_t> gUnsignedBits{16};
std::atomic<uint64_t> gUnsignedMask{0xFFFF};
// Zero turns rounding off.
std::atomic<float> gFloatRound{0.0f};
// The alpha setting also limits the colour depth: with alpha at most 8 bits per sample, so that
// four samples fit into a 32-bit hash.
std::atomic<bool> gColorHasAlpha{false};
std::atomic<uint32_t> gColorBits{5};

// Relaxed order makes a single load or store indivisible but sets no order between different
// settings.
constexpr auto relaxed = std::memory_order_relaxed;

// A fixed record is acceptable when enough bytes are there, the code matches
// (flags cleared) and L is what the class writes.
bool acceptFixed(const uint8_t* bytes, uint32_t length, uint8_t code, uint8_t fixedLength) {
  // The order of the tests matters: the pointer and the length are checked before the two head
  // bytes are read. Surplus bytes after the record are accepted.
  return bytes != nullptr && length >= 2u + fixedLength && (bytes[0] & RecordCodeMask) == code &&
         bytes[1] == fixedLength;
}

// Just the low 8 bits of flags are kept, and they share a byte with the code. A flag inside
// RecordCodeMask could change the code that acceptFixed compares.
void putHead(uint8_t* dst, uint8_t code, uint64_t flags, uint8_t fixedLength) {
  dst[0] = static_cast<uint8_t>(code | static_cast<uint8_t>(flags));
  dst[1] = fixedLength;
}

// CRC-32 of the bytes of a little-endian encoding of the value.
template <typename T>
uint64_t crcOfLittleEndian(T value) {
  uint8_t bytes[sizeof(T)];
  // T must be 4 or 8 bytes wide, as bit_cast needs equal sizes.
  auto bits = std::bit_cast<std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>>(value);
  // Shifting instead of copying memory gives the same byte order, and so the same checksum, on any
  // host.
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  return text::CRC32(bytes, sizeof(T));
}

// A zero mask selects the checksum over all eight bytes. Up to 16 bits the masked value is the
// hash itself; above that it is shifted by four, so 0x10001 at 17 bits becomes 0x100010.
uint64_t integerHash(uint64_t value, uint32_t bits, uint64_t mask) {
  if (mask == 0) return crcOfLittleEndian(value);
  uint64_t m = value & mask;
  if (bits < 17) return m;
  return (m << 4) | (m >> 28);
}

// The score of two numbers: 1 when equal, else the relative closeness.
float numberScore(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return 0.0f;
  double d = x - y;
  // Must come before the division, because two zeros would give 0/0.
  if (d == 0) return 1.0f;
  double m = std::max(std::fabs(x), std::fabs(y));
  // The difference is taken relative to the larger magnitude: 100 and 50 give 1 - 50/100 = 0.5.
  double s = 1.0 - std::fabs(d) / m;
  // Written as a negation so that NaN also ends as 0, for example when an infinity meets a finite
  // number. Opposite signs give zero or less and end here too.
  if (!(s > 0)) return 0.0f;
  return static_cast<float>(s);
}

QString yesNo(bool v, const char* yes, const char* no) { return QString::fromLatin1(v ? yes : no); }

}  // namespace

// Returns 0 for no bits and for more than 32, which integerHash takes as the request for a
// checksum. 16 gives 0xFFFF.
uint64_t maskOfBits(uint32_t bits) {
  if (bits == 32) return 0xFFFFFFFFu;
  if (bits == 0 || bits > 32) return 0;
  return (uint64_t(1) << bits) - 1;
}

// ---- Atomic ---------------------------------------------------------------

float Atomic::isAnalogyToAtomic(const Atomic* other, uint64_t options, float above) const {
  // A score below the threshold is reported as 0: with 0.6, a score of 0.75 passes and 0.5 does
  // not.
  float score = analogyToAtomic(other, options);
  return score >= above ? score : 0.0f;
}

// The buffer is sized by persistentSize(), so that must cover what copyPersistentDataTo writes for
// the type.
QByteArray Atomic::persistentData(uint64_t flags) const {
  QByteArray data(static_cast<qsizetype>(persistentSize()), '\0');
  copyPersistentDataTo(reinterpret_cast<uint8_t*>(data.data()), flags);
  return data;
}

uint64_t Atomic::copyPersistentDataToFile(RecordOutput* file, uint64_t flags, uint8_t*, uint64_t) const {
  // The longest record written by the types here is 10 bytes. A type with records above 16 bytes
  // must not use this method as it is.
  uint8_t record[16];
  uint64_t length = copyPersistentDataTo(record, flags);
  return file->write(record, length);
}

// ---- AtomicCharacter ----------------------------------------------------------

Ref<AtomicCharacter> AtomicCharacter::make(char16_t c) { return Ref<AtomicCharacter>::adopt(new AtomicCharacter(c)); }

// Makes one atomic per UTF-16 unit, so a character outside the basic plane yields two, one for
// each surrogate.
std::vector<Ref<AtomicCharacter>> AtomicCharacter::atomicCharactersFromString(const QString& string) {
  std::vector<Ref<AtomicCharacter>> result;
  result.reserve(static_cast<size_t>(string.size()));
  for (QChar c : string) result.push_back(make(c.unicode()));
  return result;
}

Ref<AtomicCharacter> AtomicCharacter::initWithPersistentBytes(const uint8_t* bytes, uint32_t length) {
  if (!acceptFixed(bytes, length, CharacterRecordCode, 4)) return nullptr;
  auto atomic = make(getBigEndian16(bytes + 2));
  // The two bytes after the character are carried along, so writing the record again reproduces
  // them.
  atomic->reserved_ = bytes[4];
  atomic->pad_ = bytes[5];
  return atomic;
}

// The returned table pointers are dropped here; users such as upperCaseString call the same
// functions again to get them.
void AtomicCharacter::initConversionTables() {
  text::initLowerCharsTable();
  text::initUpperCharsTable();
  text::initUmlautsCharsTable();
  text::initUpperUmlautsCharsTable();
  text::initUnicodeConverters();
}

float AtomicCharacter::caseInsensitiveMultiplier() { return gCharacterCaseMultiplier.load(relaxed); }
void AtomicCharacter::setCaseInsensitiveMultiplier(float v) { gCharacterCaseMultiplier.store(v, relaxed); }
float AtomicCharacter::umlautsMultiplier() { return gCharacterUmlautsMultiplier.load(relaxed); }
void AtomicCharacter::setUmlautsMultiplier(float v) { gCharacterUmlautsMultiplier.store(v, relaxed); }

// The multipliers go in uncapped, so one above 1 can lift the score above 1: with a case
// multiplier of 2, a against A scores 2.
float AtomicCharacter::analogyToAtomic(const Atomic* other, uint64_t) const {
  if (!other || other->type() != CharacterType) return 0.0f;
  return characterScore(character_, static_cast<const AtomicCharacter*>(other)->character_,
                        caseInsensitiveMultiplier(), umlautsMultiplier());
}

// Compares the raw unit, regardless of the multipliers: a and A are unequal even when their
// analogy is 1.
bool AtomicCharacter::isEqualToAtomic(const Atomic* other) const {
  return other && other->type() == CharacterType &&
         static_cast<const AtomicCharacter*>(other)->character_ == character_;
}

QString AtomicCharacter::description() const { return QString::asprintf("Character (%04x)", unsigned(character_)); }
QString AtomicCharacter::string() const { return QString(QChar(character_)); }
// The table maps one unit to one unit, so the result has the same length as the input.
QString AtomicCharacter::upperCaseString() const { return QString(QChar(text::initUpperCharsTable()[character_])); }
QString AtomicCharacter::lowerCaseString() const { return QString(QChar(text::initLowerCharsTable()[character_])); }

// Writes 6 bytes, the two-byte head and a payload of 4; dst must have room for them.
uint64_t AtomicCharacter::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  putHead(dst, CharacterRecordCode, flags, 4);
  putBigEndian16(dst + 2, character_);
  dst[4] = reserved_;
  dst[5] = pad_;
  return 6;
}

// ---- AtomicBool -------------------------------------------------------------

Ref<AtomicBool> AtomicBool::make(bool v) { return Ref<AtomicBool>::adopt(new AtomicBool(v)); }

Ref<AtomicBool> AtomicBool::initWithPersistentBytes(const uint8_t* bytes, uint32_t length) {
  if (!acceptFixed(bytes, length, BoolRecordCode, 1)) return nullptr;
  // A nonzero byte reads as true, while writing stores exactly 1 or 0.
  return make(bytes[2] != 0);
}

float AtomicBool::analogyToAtomic(const Atomic* other, uint64_t) const { return isEqualToAtomic(other) ? 1.0f : 0.0f; }
bool AtomicBool::isEqualToAtomic(const Atomic* other) const {
  return other && other->type() == BoolType && static_cast<const AtomicBool*>(other)->value_ == value_;
}
QString AtomicBool::description() const { return yesNo(value_, "Boolean (Yes)", "Boolean (No)"); }
QString AtomicBool::string() const { return yesNo(value_, "Yes", "No"); }
QString AtomicBool::upperCaseString() const { return yesNo(value_, "YES", "NO"); }
QString AtomicBool::lowerCaseString() const { return yesNo(value_, "yes", "no"); }

uint64_t AtomicBool::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  putHead(dst, BoolRecordCode, flags, 1);
  dst[2] = static_cast<uint8_t>(value_ ? 1 : 0);
  return 3;
}

// ---- AtomicSigned / AtomicUnsigned ----------------------------------------------

Ref<AtomicSigned> AtomicSigned::make(int64_t v) { return Ref<AtomicSigned>::adopt(new AtomicSigned(v)); }

Ref<AtomicSigned> AtomicSigned::initWithPersistentBytes(const uint8_t* bytes, uint32_t length) {
  if (!acceptFixed(bytes, length, SignedRecordCode, 8)) return nullptr;
  // Negative values travel as two's complement: -1 is stored as eight 0xFF bytes.
  return make(static_cast<int64_t>(getBigEndian64(bytes + 2)));
}

uint32_t AtomicSigned::bits() { return gSignedBits.load(relaxed); }
// The mask is taken from the argument before capping. Setting 20 gives the mask 0xFFFFF, and
// setting 40 stores 40 with a zero mask, which switches hashValue to the checksum.
void AtomicSigned::setBits(uint32_t bits) {
  gSignedBits.store(std::min(bits, 64u), relaxed);
  gSignedMask.store(maskOfBits(bits), relaxed);
}
uint64_t AtomicSigned::mask() { return gSignedMask.load(relaxed); }
// Different values can share a hash: at 16 bits both -1 and 65535 give 0xFFFF.
uint64_t AtomicSigned::hashValue(int64_t v) { return integerHash(static_cast<uint64_t>(v), bits(), mask()); }

float AtomicSigned::analogyToAtomic(const Atomic* other, uint64_t) const {
  if (!other || other->type() != SignedType) return 0.0f;
  // A double holds integers exactly up to 2^53; beyond that two different values may round to the
  // same number and score 1, while isEqualToAtomic still tells them apart.
  return numberScore(double(value_), double(static_cast<const AtomicSigned*>(other)->value_));
}
bool AtomicSigned::isEqualToAtomic(const Atomic* other) const {
  return other && other->type() == SignedType && static_cast<const AtomicSigned*>(other)->value_ == value_;
}
QString AtomicSigned::description() const { return QString::asprintf("Signed (%ld)", long(value_)); }
QString AtomicSigned::string() const { return QString::asprintf("%ld", long(value_)); }

uint64_t AtomicSigned::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  putHead(dst, SignedRecordCode, flags, 8);
  putBigEndian64(dst + 2, static_cast<uint64_t>(value_));
  return 10;
}

Ref<AtomicUnsigned> AtomicUnsigned::make(uint64_t v) { return Ref<AtomicUnsigned>::adopt(new AtomicUnsigned(v)); }

Ref<AtomicUnsigned> AtomicUnsigned::initWithPersistentBytes(const uint8_t* bytes, uint32_t length) {
  if (!acceptFixed(bytes, length, UnsignedRecordCode, 8)) return nullptr;
  return make(getBigEndian64(bytes + 2));
}

uint32_t AtomicUnsigned::bits() { return gUnsignedBits.load(relaxed); }
void AtomicUnsigned::setBits(uint32_t bits) {
  gUnsignedBits.store(std::min(bits, 64u), relaxed);
  gUnsignedMask.store(maskOfBits(bits), relaxed);
}
uint64_t AtomicUnsigned::mask() { return gUnsignedMask.load(relaxed); }
// At 16 bits the value 0x12345 hashes to its low part, 0x2345.
uint64_t AtomicUnsigned::hashValue(uint64_t v) { return integerHash(v, bits(), mask()); }

float AtomicUnsigned::analogyToAtomic(const Atomic* other, uint64_t) const {
  if (!other || other->type() != UnsignedType) return 0.0f;
  return numberScore(double(value_), double(static_cast<const AtomicUnsigned*>(other)->value_));
}
bool AtomicUnsigned::isEqualToAtomic(const Atomic* other) const {
  return other && other->type() == UnsignedType && static_cast<const AtomicUnsigned*>(other)->value_ == value_;
}
QString AtomicUnsigned::description() const { return QString::asprintf("Unsigned (%lu)", (unsigned long)value_); }
QString AtomicUnsigned::string() const { return QString::asprintf("%lu", (unsigned long)value_); }

uint64_t AtomicUnsigned::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  putHead(dst, UnsignedRecordCode, flags, 8);
  putBigEndian64(dst + 2, value_);
  return 10;
}

// ---- AtomicFloat / AtomicDouble ---------------------------------------------------

Ref<AtomicFloat> AtomicFloat::make(float v) { return make(v, round()); }

Ref<AtomicFloat> AtomicFloat::make(float v, float r) {
  // Rounds to the nearest multiple of 1/r: with r = 100, 1.234 becomes 123 / 100 = 1.23. In the
  // default rounding mode ties go to the even step, so 1.25 with r = 10 gives 1.2. Zero or a
  // negative r leaves v unrounded.
  if (r > 0) v = std::rintf(v * r) / r;
  return Ref<AtomicFloat>::adopt(new AtomicFloat(v));
}

Ref<AtomicFloat> AtomicFloat::initWithPersistentBytes(const uint8_t* bytes, uint32_t length) {
  if (!acceptFixed(bytes, length, FloatRecordCode, 4)) return nullptr;
  // Bypasses make(), so a value read from a record is not rounded by the current setting.
  return Ref<AtomicFloat>::adopt(new AtomicFloat(getBigEndianFloat(bytes + 2)));
}

float AtomicFloat::round() { return gFloatRound.load(relaxed); }
void AtomicFloat::setRound(float r) { gFloatRound.store(r, relaxed); }

float AtomicFloat::analogyToAtomic(const Atomic* other, uint64_t) const {
  if (!other || other->type() != FloatType) return 0.0f;
  return numberScore(value_, static_cast<const AtomicFloat*>(other)->value_);
}
// Follows floating-point equality, so NaN is not equal even to itself.
bool AtomicFloat::isEqualToAtomic(const Atomic* other) const {
  return other && other->type() == FloatType && static_cast<const AtomicFloat*>(other)->value_ == value_;
}
QString AtomicFloat::description() const { return QString::asprintf("Float (%f)", double(value_)); }
QString AtomicFloat::string() const { return QString::asprintf("%f", double(value_)); }
QString AtomicFloat::upperCaseString() const { return QString::asprintf("%F", double(value_)); }
// The hash is the bit pattern itself, so 1.0f gives 0x3F800000; the setting for integer hash bits
// plays no part.
uint64_t AtomicFloat::hash() const { return std::bit_cast<uint32_t>(value_); }

uint64_t AtomicFloat::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  putHead(dst, FloatRecordCode, flags, 4);
  putBigEndianFloat(dst + 2, value_);
  return 6;
}

Ref<AtomicDouble> AtomicDouble::make(double v) { return Ref<AtomicDouble>::adopt(new AtomicDouble(v)); }

Ref<AtomicDouble> AtomicDouble::initWithPersistentBytes(const uint8_t* bytes, uint32_t length) {
  if (!acceptFixed(bytes, length, DoubleRecordCode, 8)) return nullptr;
  return make(getBigEndianDouble(bytes + 2));
}

float AtomicDouble::analogyToAtomic(const Atomic* other, uint64_t) const {
  if (!other || other->type() != DoubleType) return 0.0f;
  return numberScore(value_, static_cast<const AtomicDouble*>(other)->value_);
}
bool AtomicDouble::isEqualToAtomic(const Atomic* other) const {
  return other && other->type() == DoubleType && static_cast<const AtomicDouble*>(other)->value_ == value_;
}
QString AtomicDouble::description() const { return QString::asprintf("Double (%f)", value_); }
QString AtomicDouble::string() const { return QString::asprintf("%f", value_); }
QString AtomicDouble::upperCaseString() const { return QString::asprintf("%F", value_); }
// The eight bytes are reduced to a CRC-32, so different doubles can share a hash.
uint64_t AtomicDouble::hash() const { return crcOfLittleEndian(value_); }

uint64_t AtomicDouble::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  putHead(dst, DoubleRecordCode, flags, 8);
  putBigEndianDouble(dst + 2, value_);
  return 10;
}

// ---- AtomicColor ------------------------------------------------------------

AtomicColor::AtomicColor(uint16_t r, uint16_t g, uint16_t b, uint16_t a)
    : argb_((uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b)),
      red_(r), green_(g), blue_(b), alpha_(a) {}

// Samples are masked, not clamped: at 5 bits per sample, 40 becomes 40 & 31 = 8.
Ref<AtomicColor> AtomicColor::make(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  uint64_t m = sampleMask();
  return Ref<AtomicColor>::adopt(new AtomicColor(uint16_t(r & m), uint16_t(g & m), uint16_t(b & m), uint16_t(a & m)));
}

// Without an alpha argument the largest sample value is used, 31 at 5 bits.
Ref<AtomicColor> AtomicColor::make(uint32_t r, uint32_t g, uint32_t b) {
  return make(r, g, b, static_cast<uint32_t>(sampleMask()));
}

Ref<AtomicColor> AtomicColor::initWithPersistentBytes(const uint8_t* bytes, uint32_t length) {
  if (!acceptFixed(bytes, length, ColorRecordCode, 8)) return nullptr;
  // Uses the constructor directly, so the stored samples are kept even if they exceed the current
  // sample mask.
  return Ref<AtomicColor>::adopt(new AtomicColor(getBigEndian16(bytes + 2), getBigEndian16(bytes + 4),
                                                 getBigEndian16(bytes + 6), getBigEndian16(bytes + 8)));
}

bool AtomicColor::hasAlpha() { return gColorHasAlpha.load(relaxed); }
// Turning alpha on lowers a depth of 12 to 8; turning it off again does not restore the 12.
void AtomicColor::setHasAlpha(bool alpha) {
  gColorHasAlpha.store(alpha, relaxed);
  uint32_t limit = alpha ? 8 : 12;
  if (bitsPerSample() > limit) gColorBits.store(limit, relaxed);
}
uint32_t AtomicColor::bitsPerSample() { return gColorBits.load(relaxed); }
// The limit depends on the alpha setting at this moment, so switch alpha off before asking for 12
// bits. In the other order the depth is stored as 8 and stays there.
void AtomicColor::setBitsPerSample(uint32_t bits) { gColorBits.store(std::min(bits, hasAlpha() ? 8u : 12u), relaxed); }

uint64_t AtomicColor::sampleMask() {
  uint32_t b = bitsPerSample();
  if (b == 32) return 0xFFFFFFFFu;
  if (b > 32) return 0;
  return (uint64_t(1) << b) - 1;
}

uint64_t AtomicColor::hashRed(uint32_t r, uint32_t g, uint32_t b) {
  uint64_t m = sampleMask();
  uint32_t bits = bitsPerSample();
  // Packs red lowest, then green and blue: (1, 2, 3) at 5 bits gives 1 + 64 + 3072 = 3137. At 12
  // bits the three samples need 36 bits and the final mask drops the top four of blue.
  uint64_t h = (r & m) | ((g & m) << bits) | ((b & m) << (2 * bits));
  return h & 0xFFFFFFFFu;
}

uint64_t AtomicColor::hashRed(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  uint64_t m = sampleMask();
  uint32_t bits = bitsPerSample();
  // Alpha goes above blue: a value of 4 at 5 bits adds 4 << 15 = 131072. The test avoids a shift
  // by 64 or more, which C++ leaves undefined.
  uint64_t alpha = 3 * bits < 64 ? ((a & m) << (3 * bits)) : 0;
  return (hashRed(r, g, b) | alpha) & 0xFFFFFFFFu;
}

namespace {
// Gives the largest n-bit number, 0x7FFF for 15 bits, but 0 above 32 bits. Three 12-bit samples
// take 36 bits and so get 0.
uint64_t colorRange(uint32_t n) {
  if (n == 32) return 0xFFFFFFFFu;
  if (n > 32) return 0;
  return (uint64_t(1) << n) - 1;
}
}  // namespace

uint64_t AtomicColor::maxHash() { return colorRange(bitsPerSample() * (hasAlpha() ? 4 : 3)); }
uint64_t AtomicColor::maxHashRGB() { return colorRange(bitsPerSample() * 3); }

// A null pointer skips that sample, so callers can ask for just the ones they need.
void AtomicColor::getRed(uint32_t* r, uint32_t* g, uint32_t* b, uint32_t* a) const {
  if (r) *r = red_;
  if (g) *g = green_;
  if (b) *b = blue_;
  if (a) *a = alpha_;
}

// Depends on the current alpha and depth settings, so a hash kept from before a change cannot be
// compared with a new one.
uint64_t AtomicColor::hash() const {
  return hasAlpha() ? hashRed(red_, green_, blue_, alpha_) : hashRed(red_, green_, blue_);
}

float AtomicColor::analogyToAtomic(const Atomic* other, uint64_t) const {
  if (!other || other->type() != ColorType) return 0.0f;
  auto* o = static_cast<const AtomicColor*>(other);
  // The channel that differs most decides, and alpha is left out. At 5 bits, greens of 20 and 14
  // with equal red and blue give 1 - 6/31, about 0.81.
  int64_t d = std::max({std::llabs(int64_t(red_) - o->red_), std::llabs(int64_t(green_) - o->green_),
                        std::llabs(int64_t(blue_) - o->blue_)});
  uint32_t bits = bitsPerSample();
  // With no bits per sample the scale is 0: only equal samples are similar.
  if (bits == 0) return d == 0 ? 1.0f : 0.0f;
  double scale = bits == 32 ? 4294967296.0 : double(sampleMask());
  return static_cast<float>(1.0 - double(d) / scale);
}

// Unlike the analogy this includes alpha, so two colours can score 1 and still be unequal.
bool AtomicColor::isEqualToAtomic(const Atomic* other) const {
  if (!other || other->type() != ColorType) return false;
  auto* o = static_cast<const AtomicColor*>(other);
  return red_ == o->red_ && green_ == o->green_ && blue_ == o->blue_ && alpha_ == o->alpha_;
}

QString AtomicColor::description() const {
  return QString::asprintf("Color (%02x%02x%02x%02x)", red_, green_, blue_, alpha_);
}
// The samples are printed as stored, not scaled to 8 bits: full samples at 5 bits appear as
// #1f1f1f1f.
QString AtomicColor::string() const { return QString::asprintf("#%02x%02x%02x%02x", red_, green_, blue_, alpha_); }
QString AtomicColor::upperCaseString() const {
  return QString::asprintf("#%02X%02X%02X%02X", red_, green_, blue_, alpha_);
}

// Samples take 16 bits each in the record, whatever the current depth is.
uint64_t AtomicColor::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  putHead(dst, ColorRecordCode, flags, 8);
  putBigEndian16(dst + 2, red_);
  putBigEndian16(dst + 4, green_);
  putBigEndian16(dst + 6, blue_);
  putBigEndian16(dst + 8, alpha_);
  return 10;
}

// ---- AtomicVector -------------------------------------------------------------

Ref<AtomicVector> AtomicVector::makeWithX(float x, float y) { return Ref<AtomicVector>::adopt(new AtomicVector(x, y)); }
Ref<AtomicVector> AtomicVector::makeWithPoint(double x, double y) {
  return makeWithX(static_cast<float>(x), static_cast<float>(y));
}

Ref<AtomicVector> AtomicVector::initWithPersistentBytes(const uint8_t* bytes, uint32_t length) {
  if (!acceptFixed(bytes, length, VectorRecordCode, 8)) return nullptr;
  return makeWithX(getBigEndianFloat(bytes + 2), getBigEndianFloat(bytes + 6));
}

float AtomicVector::analogyToAtomic(const Atomic* other, uint64_t) const {
  if (!other || other->type() != VectorType) return 0.0f;
  auto* o = static_cast<const AtomicVector*>(other);
  float dx = x_ - o->x_, dy = y_ - o->y_;
  float d2 = dx * dx + dy * dy;
  // Two zero vectors leave here, which avoids dividing by a zero length below.
  if (d2 == 0) return 1.0f;
  float n = std::max(x_ * x_ + y_ * y_, o->x_ * o->x_ + o->y_ * o->y_);
  // Squared distance over the larger squared length: (2,0) and (1,0) give 1 - 1/4 = 0.75, while
  // (1,0) and (0,1) give 1 - 2/1 = -1, returned as 0.
  float s = 1.0f - d2 / n;
  return s > 0 ? s : 0.0f;
}

bool AtomicVector::isEqualToAtomic(const Atomic* other) const {
  if (!other || other->type() != VectorType) return false;
  auto* o = static_cast<const AtomicVector*>(other);
  return x_ == o->x_ && y_ == o->y_;
}

QString AtomicVector::description() const { return QString::asprintf("Vector (%f,%f)", double(x_), double(y_)); }
QString AtomicVector::string() const { return QString::asprintf("(%f,%f)", double(x_), double(y_)); }
QString AtomicVector::upperCaseString() const { return QString::asprintf("(%F,%F)", double(x_), double(y_)); }

uint64_t AtomicVector::hash() const {
  uint8_t bytes[8];
  uint32_t x = std::bit_cast<uint32_t>(x_), y = std::bit_cast<uint32_t>(y_);
  // Lays out x and then y with the low byte first, independent of the host, so swapping the two
  // coordinates feeds different bytes to the checksum.
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(x >> (8 * i));
    bytes[4 + i] = static_cast<uint8_t>(y >> (8 * i));
  }
  return text::CRC32(bytes, 8);
}

// Writes y at offset 6, directly after the four bytes of x, the same place initWithPersistentBytes
// reads it from.
uint64_t AtomicVector::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  putHead(dst, VectorRecordCode, flags, 8);
  putBigEndianFloat(dst + 2, x_);
  putBigEndianFloat(dst + 6, y_);
  return 10;
}

}  // namespace orvix::engine
