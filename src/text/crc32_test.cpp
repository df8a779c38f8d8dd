/*
 * Checks the checksums against fixed values, against zlib on random input, and against each other
 * for filtered strings. zlibVariant and bigEndianBytes form an independent reference: the first
 * adapts zlib's start and end values, the second spells out the byte order that the unit functions
 * use internally.
 */
#include "text/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace orvix::text {
namespace {

// zlib computes the common CRC-32; started at 0xFFFFFFFF and with its final
// inversion undone it computes the variant with initial value 0 and no
// final inversion.
uint32_t zlibVariant(const uint8_t* bytes, size_t count) {
  // zlib inverts the start value on entry, so 0xFFFFFFFF becomes state 0; the outer XOR cancels
  // its inversion on exit.
  return static_cast<uint32_t>(::crc32(0xFFFFFFFFUL, bytes, static_cast<uInt>(count)) ^ 0xFFFFFFFFUL);
}

// Maps a unit before splitting it, the same order as in the code under test.
std::vector<uint8_t> bigEndianBytes(const char16_t* units, size_t count, ConversionTable table = nullptr) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) {
    char16_t u = table ? table[units[i]] : units[i];
    bytes.push_back(static_cast<uint8_t>(u >> 8));
    bytes.push_back(static_cast<uint8_t>(u));
  }
  return bytes;
}

TEST(Crc32Test, KnownValues) {
  EXPECT_EQ(CRC32("abc", 3), 0xCA6598D0u);
  EXPECT_EQ(CRC32UniChars(u"abc", 3), 0x3BBA7151u);
  EXPECT_EQ(CRC32("123456789", 9), 0x2DFD2D88u);
  EXPECT_EQ(CRC32("", 0), 0u);
  EXPECT_EQ(CRC32(nullptr, 5), 0u);
  EXPECT_EQ(CRC32UniChars(u"", 0), 0u);
  EXPECT_EQ(CRC32UniChars(nullptr, 3), 0u);
  EXPECT_EQ(CRC32UniCharsUsingConversionTable(nullptr, 3, nullptr), 0u);
  EXPECT_EQ(crc32(QString()), 0u);
  EXPECT_EQ(crc32(QStringLiteral("")), 0u);
  EXPECT_EQ(crc32(QByteArray("abc")), 0xCA6598D0u);
  EXPECT_EQ(crc32(QByteArray()), 0u);
  // The standard table of the reflected polynomial.
  EXPECT_EQ(CRC32_TAB[0], 0u);
  EXPECT_EQ(CRC32_TAB[1], 0x77073096u);
  EXPECT_EQ(CRC32_TAB[255], 0x2D02EF8Du);
}

TEST(Crc32Test, StringsAreFedAsBigEndianUtf16) {
  // The last character is a surrogate pair, so the text has nine units or 18 bytes: two full steps
  // of eight and a tail.
  const QString s = QString::fromUtf16(u"Gr\u00FC\u00DFe \u65E5\U0001F600");
  auto bytes = bigEndianBytes(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
  EXPECT_EQ(crc32(s), CRC32(bytes.data(), bytes.size()));
  EXPECT_NE(crc32(s), crc32(s.toUtf8()));  // not the UTF-8 bytes
  ConversionTable upper = initUpperCharsTable();
  EXPECT_EQ(crc32UsingConversionTable(QStringLiteral("abc"), upper), crc32(QStringLiteral("ABC")));
}

TEST(Crc32Test, AgreesWithZlibOnRandomBuffers) {
  // The fixed seed repeats the same buffers on each run, so a failure can be reproduced.
  std::mt19937 rng(20261214);
  ConversionTable upper = initUpperCharsTable();
  for (int round = 0; round < 2000; ++round) {
    // Lengths from 0 to 299 reach empty input, tails of different sizes and many full steps.
    size_t n = rng() % 300;
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    // Length 0 is compared with 0 directly: an empty vector may hand zlib a null pointer, for
    // which it returns 0, and the XOR in zlibVariant would turn that into 0xFFFFFFFF.
    ASSERT_EQ(CRC32(bytes.data(), n), n ? zlibVariant(bytes.data(), n) : 0u) << "length " << n;

    std::vector<char16_t> units(n);
    for (auto& u : units) u = static_cast<char16_t>(rng());
    auto be = bigEndianBytes(units.data(), n);
    ASSERT_EQ(CRC32UniChars(units.data(), n), n ? zlibVariant(be.data(), be.size()) : 0u);
    auto mapped = bigEndianBytes(units.data(), n, upper);
    ASSERT_EQ(CRC32UniCharsUsingConversionTable(units.data(), n, upper),
              n ? zlibVariant(mapped.data(), mapped.size()) : 0u);
  }
}

TEST(Crc32Test, CaseInsensitiveVariantsFilterAndFold) {
  EXPECT_EQ(caseInsensitiveCrc32ByRemovingNonAlphaCharacters(QStringLiteral("Hello, World")),
            caseInsensitiveCrc32ByRemovingNonAlphaCharacters(QStringLiteral("hello world")));
  // Shows what is really fed: the comma and the space are gone and the letters are in upper case.
  EXPECT_EQ(caseInsensitiveCrc32ByRemovingNonAlphaCharacters(QStringLiteral("Hello, World")),
            crc32(QStringLiteral("HELLOWORLD")));
  EXPECT_EQ(caseInsensitiveCrc32ByRemovingNonAlphaNumericCharacters(QStringLiteral("a-1 b")),
            crc32(QStringLiteral("A1B")));
  // The letter set leaves "A" and the alphanumeric set "A1", so the sums differ.
  EXPECT_NE(caseInsensitiveCrc32ByRemovingNonAlphaCharacters(QStringLiteral("a1")),
            caseInsensitiveCrc32ByRemovingNonAlphaNumericCharacters(QStringLiteral("a1")));
  // No unit is kept, which gives the same 0 as an empty string.
  EXPECT_EQ(caseInsensitiveCrc32ByRemovingNonAlphaCharacters(QStringLiteral("123 !")), 0u);
  EXPECT_EQ(caseInsensitiveCrc32ByRemovingNonAlphaCharacters(QString()), 0u);
  EXPECT_EQ(caseInsensitiveCrc32UsingCharactersPartOfCharacterSetRep(QStringLiteral("abc"), nullptr), 0u);
  // Longer than the stack buffer.
  QString longText(5000, QChar(u'x'));
  // 5000 units exceed the 2048 that fit in the inline buffer, so this runs the heap path.
  EXPECT_EQ(caseInsensitiveCrc32ByRemovingNonAlphaCharacters(longText), crc32(QString(5000, QChar(u'X'))));
}

}  // namespace
}  // namespace orvix::text
