/*
 * Checks the hashes, hash ranges, equality, rounding and text forms of the atomic value types. Bit
 * widths, the alpha switch and the rounding step are class-wide, so a test that changes one uses
 * the fixture, whose teardown puts back the values that the other tests take as given. Expected
 * hashes are either worked out by hand or rebuilt with CRC32 over bytes in a fixed order. The last
 * two tests change no settings and go through tables and single values of the remaining types.
 */
#include "engine/atomic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/atomic_blob.h"
#include "engine/atomic_string.h"
#include "text/crc32.h"

namespace orvix::engine {
namespace {

// Restores the class-wide settings that a test changes.
class AtomicSettingsTest : public ::testing::Test {
 protected:
  // These values must stay equal to what the other tests expect at their start: the 16-bit hash
  // test needs the integer width, and the colour row of the text table needs five bits per sample
  // for its alpha of 1f.
  void TearDown() override {
    AtomicSigned::setBits(16);
    AtomicUnsigned::setBits(16);
    AtomicColor::setHasAlpha(false);
    AtomicColor::setBitsPerSample(5);
    AtomicFloat::setRound(0);
  }
};

// Shifting the bytes out one by one makes the expected value independent of the byte order of the
// machine.
uint32_t crcOfLittleEndian64(uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
  return text::CRC32(b, 8);
}

// Widths from 1 to 32 give a mask of that many ones, such as 0x1FFFF for 17. Width 0 and widths
// above 32 give a zero mask, which also means that the hash no longer identifies the value.
TEST_F(AtomicSettingsTest, IntegerBitsDecideMaskHashAndUniqueness) {
  struct Row {
    uint32_t bits;
    uint64_t mask;
  } rows[] = {{16, 0xFFFF}, {32, 0xFFFFFFFF}, {17, 0x1FFFF}, {0, 0}, {33, 0}, {64, 0}, {1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bits);
    AtomicSigned::setBits(row.bits);
    AtomicUnsigned::setBits(row.bits);
    EXPECT_EQ(AtomicSigned::mask(), row.mask);
    EXPECT_EQ(AtomicUnsigned::maxHash(), row.mask);
    EXPECT_EQ(AtomicSigned::isUniqueHash(), row.mask != 0);
    EXPECT_EQ(maxHashOfType(SignedType), row.mask);
  }
  // A width above 64 is cut to 64.
  AtomicSigned::setBits(100);
  EXPECT_EQ(AtomicSigned::bits(), 64u);

  // Without a mask the hash is the CRC-32 of the value's bytes, least significant first.
  AtomicSigned::setBits(0);
  EXPECT_EQ(AtomicSigned::make(0x0102030405060708)->hash(), crcOfLittleEndian64(0x0102030405060708));
  AtomicUnsigned::setBits(33);
  EXPECT_EQ(AtomicUnsigned::make(7)->hash(), crcOfLittleEndian64(7));
  // Above 16 bits the masked value moves up four bits, its top bits come round.
  AtomicSigned::setBits(17);
  EXPECT_EQ(AtomicSigned::make(0x10001)->hash(), 0x100010u);
  AtomicUnsigned::setBits(32);
  // 0xF0000001 moves up to 0xF00000010 and its top digit F fills the free low bits, giving
  // 0xF0000001F. That takes 36 bits, so the operand is widened before the shift.
  EXPECT_EQ(AtomicUnsigned::make(0xF0000001)->hash(), (uint64_t(0xF0000001) << 4) | 0xF);
}

TEST_F(AtomicSettingsTest, DefaultIntegerHashKeepsSixteenBits) {
  EXPECT_EQ(AtomicSigned::make(1)->hash(), 1u);
  // 65537 is 0x10001, and its low 16 bits are 1. The two values share a hash, yet equality below
  // still compares the full numbers.
  EXPECT_EQ(AtomicSigned::make(65537)->hash(), 1u);
  EXPECT_EQ(AtomicSigned::make(-1)->hash(), 0xFFFFu);
  EXPECT_FALSE(AtomicSigned::make(1)->isEqualToAtomic(AtomicSigned::make(65537).get()));
  // Same number, other type: not equal.
  EXPECT_FALSE(AtomicSigned::make(1)->isEqualToAtomic(AtomicUnsigned::make(1).get()));
}

TEST_F(AtomicSettingsTest, FloatsAndDoubles) {
  auto zero = AtomicFloat::make(0.0f), minusZero = AtomicFloat::make(-0.0f);
  // The zeros are equal as numbers, but the hash is taken from the bit pattern, where minus zero
  // has its sign bit set.
  EXPECT_TRUE(zero->isEqualToAtomic(minusZero.get()));
  EXPECT_NE(zero->hash(), minusZero->hash());
  EXPECT_EQ(minusZero->hash(), 0x80000000u);
  auto nan = AtomicFloat::make(std::numeric_limits<float>::quiet_NaN());
  // Comparing the object with itself shows that equality goes by the number and takes no shortcut
  // for the same pointer.
  EXPECT_FALSE(nan->isEqualToAtomic(nan.get()));
  auto dnan = AtomicDouble::make(std::nan(""));
  EXPECT_FALSE(dnan->isEqualToAtomic(dnan.get()));
  EXPECT_TRUE(AtomicDouble::make(0.0)->isEqualToAtomic(AtomicDouble::make(-0.0).get()));
  EXPECT_EQ(AtomicDouble::make(1.5)->hash(), crcOfLittleEndian64(std::bit_cast<uint64_t>(1.5)));
  EXPECT_EQ(AtomicDouble::make(1.5)->Number(), 1.5f);

  EXPECT_EQ(AtomicFloat::make(1.25f, 2)->Float(), 1.0f);  // 2.5 rounds to the even 2
  EXPECT_EQ(AtomicFloat::make(1.25f, 0)->Float(), 1.25f);
  AtomicFloat::setRound(4);
  // With a step of 4, 0.3 becomes 1.2, is rounded to 1 and divided back to 0.25.
  EXPECT_EQ(AtomicFloat::make(0.3f)->Float(), 0.25f);
}

TEST_F(AtomicSettingsTest, ColorSamplesHashAndRange) {
  auto c = AtomicColor::make(1 + 64, 2, 3);  // 65 is cut to 1 with 5 bits
  uint32_t r, g, b, a;
  c->getRed(&r, &g, &b, &a);
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(a, 31u);
  // Red takes the lowest five bits, then green, then blue: 1 + 2 * 32 + 3 * 1024 = 3137.
  EXPECT_EQ(c->hash(), 3137u);
  EXPECT_EQ(c->ARGB(), (31u << 24) | (1u << 16) | (2u << 8) | 3u);
  EXPECT_EQ(AtomicColor::maxHash(), 0x7FFFu);
  auto translucent = AtomicColor::make(1, 2, 3, 4);
  // Without the alpha setting the hash leaves alpha out, so colours that differ there share a hash
  // and are told apart by the equality check. The static hashRed does place the alpha it is given,
  // above the 15 colour bits.
  EXPECT_EQ(translucent->hash(), c->hash());
  EXPECT_FALSE(translucent->isEqualToAtomic(c.get()));
  EXPECT_EQ(AtomicColor::hashRed(1, 2, 3, 4), 3137u | (4u << 15));

  AtomicColor::setBitsPerSample(12);
  EXPECT_EQ(AtomicColor::maxHash(), 0u);  // 36 bits: open range
  AtomicColor::setBitsPerSample(11);
  EXPECT_EQ(AtomicColor::maxHash(), 0u);  // 33 bits: open range
  EXPECT_TRUE(AtomicColor::isUniqueHash());
  // Without alpha a sample may have 12 bits at most. Turning alpha on lowers the limit to 8, so
  // that four samples fit in 32 bits.
  AtomicColor::setBitsPerSample(20);
  EXPECT_EQ(AtomicColor::bitsPerSample(), 12u);
  AtomicColor::setHasAlpha(true);
  EXPECT_EQ(AtomicColor::bitsPerSample(), 8u);
  EXPECT_EQ(AtomicColor::maxHash(), 0xFFFFFFFFu);
  EXPECT_EQ(AtomicColor::maxHashRGB(), 0xFFFFFFu);
  EXPECT_EQ(AtomicColor::make(1, 2, 3, 4)->hash(), 0x04030201u);
}

// The colour row shows the sample order red, green, blue, alpha, with a full alpha of 31 filled in
// when none is given. Upper case may lengthen a text: one ß becomes SS.
TEST(AtomicTest, TextForms) {
  struct Row {
    Ref<Atomic> atomic;
    const char* description;
    const char* string;
    const char* upper;
    const char* lower;
  } rows[] = {
      {AtomicCharacter::make(u'é'), "Character (00e9)", "é", "É", "é"},
      {AtomicBool::make(true), "Boolean (Yes)", "Yes", "YES", "yes"},
      {AtomicBool::make(false), "Boolean (No)", "No", "NO", "no"},
      {AtomicSigned::make(-5), "Signed (-5)", "-5", "-5", "-5"},
      {AtomicUnsigned::make(18446744073709551615ull), "Unsigned (18446744073709551615)", "18446744073709551615",
       "18446744073709551615", "18446744073709551615"},
      {AtomicFloat::make(std::numeric_limits<float>::infinity()), "Float (inf)", "inf", "INF", "inf"},
      {AtomicDouble::make(0.5), "Double (0.500000)", "0.500000", "0.500000", "0.500000"},
      {AtomicColor::make(31, 0, 10), "Color (1f000a1f)", "#1f000a1f", "#1F000A1F", "#1f000a1f"},
      {AtomicVector::makeWithX(1, 2.5f), "Vector (1.000000,2.500000)", "(1.000000,2.500000)",
       "(1.000000,2.500000)", "(1.000000,2.500000)"},
      {AtomicBlob::makeWithBytes("abc", 3), "BLOB {3 bytes}", "{3 bytes}", "{3 BYTES}", "{3 bytes}"},
      {AtomicString::newWithString(QStringLiteral("Straße")), "String \"Straße\"", "Straße", "STRASSE", "straße"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(row.atomic->description(), QString::fromUtf8(row.description));
    EXPECT_EQ(row.atomic->string(), QString::fromUtf8(row.string));
    EXPECT_EQ(row.atomic->copyOfString(), QString::fromUtf8(row.string));
    EXPECT_EQ(row.atomic->upperCaseString(), QString::fromUtf8(row.upper));
    EXPECT_EQ(row.atomic->lowerCaseString(), QString::fromUtf8(row.lower));
  }
}

TEST(AtomicTest, TypesHashesAndNeuronSlots) {
  EXPECT_EQ(AtomicBool::make(false)->hash(), 0u);
  EXPECT_EQ(AtomicBool::make(true)->hash(), 1u);
  EXPECT_EQ(maxHashOfType(BoolType), 1u);
  EXPECT_EQ(AtomicCharacter::make(u'é')->hash(), 0xE9u);
  EXPECT_EQ(AtomicFloat::make(1.0f)->hash(), 0x3F800000u);
  uint8_t xy[8] = {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40};  // 1.0f, 2.0f least significant byte first
  EXPECT_EQ(AtomicVector::makeWithX(1, 2)->hash(), text::CRC32(xy, 8));
  EXPECT_EQ(maxHashOfType(StringType), 0u);
  EXPECT_EQ(maxHashOfType(FloatType), 0xFFFFFFFFu);

  auto v = AtomicVector::makeWithSize(3.0, 4.0);
  EXPECT_EQ(v->width(), 3.0f);
  EXPECT_EQ(v->height(), 4.0f);
  auto c = AtomicCharacter::make(u'x');
  // The made-up address is not to be dereferenced: the test expects a character to ignore both
  // setters and keep reporting no neuron and position 0.
  c->setNeuron(reinterpret_cast<Neuron*>(0x10));
  c->setPositionInFile(99);
  EXPECT_EQ(c->neuron(), nullptr);
  EXPECT_EQ(c->positionInFile(), 0u);
  EXPECT_TRUE(AtomicCharacter::atomicCharactersFromString(QString()).empty());
  auto chars = AtomicCharacter::atomicCharactersFromString(QStringLiteral("ab"));
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[1]->Character(), u'b');
}

}  // namespace
}  // namespace orvix::engine
