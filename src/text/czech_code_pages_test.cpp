/*
 * Checks the two code page tables by the number of entries that differ from the byte value and by
 * decoding sample bytes. The count catches a stray change anywhere that the samples miss.
 */
#include "text/czech_code_pages.h"

#include <gtest/gtest.h>

namespace orvix::text {
namespace {

int differingEntries(const char16_t* table) {
  int n = 0;
  for (int b = 0; b < 256; ++b) n += table[b] != b;
  return n;
}

TEST(CzechCodePages, Kamenicky) {
  // 0x7F to 0xFF are 129 entries, and the loop below shows 0x00 to 0x7E unchanged, so the whole
  // upper range is remapped.
  EXPECT_EQ(differingEntries(kamenickyTable()), 129);
  QByteArray all;
  for (int b = 0; b < 0x7F; ++b) all += static_cast<char>(b);
  const QString ascii = stringWithKamenickyData(all);
  ASSERT_EQ(ascii.size(), 0x7F);
  for (int b = 0; b < 0x7F; ++b) EXPECT_EQ(ascii.at(b).unicode(), b);
  EXPECT_EQ(stringWithKamenickyData(QByteArray("\x7F\x80\x9F\xA0\xE1\xFF")),
            QString::fromUtf16(u"\u2302\u010C\u0165\u00E1\u03B2\u00A0"));
  // "Příliš žluťoučký kůň" as written on a Kamenický system.
  EXPECT_EQ(stringWithKamenickyData(QByteArray("P\xA9\xA1li\xA8 \x91lu\x9Fou\x87k\x98 k\x96\xA4")),
            QString::fromUtf16(u"Příliš žluťoučký kůň"));
}

TEST(CzechCodePages, Koi8cs2) {
  EXPECT_EQ(differingEntries(koi8cs2Table()), 82);
  // Even the ASCII byte 0x24 is remapped here, while 0x80 keeps its value.
  EXPECT_EQ(stringWithKoi8cs2Data(QByteArray("\x24\xC3\x80\x41\xE3\xFE")),
            QString::fromUtf16(u"\u00A4\u010D\u0080A\u010C\u0116"));
}

TEST(CzechCodePages, EmptyDataIsTheEmptyString) {
  // Null and empty data must both give a non-null string.
  for (const QByteArray& data : {QByteArray(), QByteArray("")}) {
    EXPECT_FALSE(stringWithKamenickyData(data).isNull());
    EXPECT_TRUE(stringWithKamenickyData(data).isEmpty());
    EXPECT_FALSE(stringWithKoi8cs2Data(data).isNull());
  }
}

}  // namespace
}  // namespace orvix::text
