/*
 * Checks the byte helpers at their edges: file sizes, RTF markers, dump layout and search lengths.
 * The cases are independent of each other, and the one that needs files works in a temporary
 * folder that is removed when the case ends.
 */
#include "services/data_utilities.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace orvix::services {
namespace {

TEST(DataUtilitiesTest, UncachedReadGivesTheWholeFileOrNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath("a.bin");
  // 200000 bytes need at least four reads of the 65536-byte buffer, so the joining of chunks is
  // covered too.
  QByteArray bytes(200000, '\0');
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  // Closing flushes what QFile still buffers; the read below uses its own descriptor and would
  // miss it.
  f.close();
  EXPECT_EQ(dataWithUncachedContentsOfFile(path), bytes);

  const QString empty = dir.filePath("empty");
  // Opening for writing creates the file, and the temporary closes it at the end of the statement,
  // leaving 0 bytes.
  QFile(empty).open(QIODevice::WriteOnly);
  const auto none = dataWithUncachedContentsOfFile(empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->isEmpty());

  EXPECT_FALSE(dataWithUncachedContentsOfFile(dir.filePath("missing")).has_value());
  EXPECT_FALSE(dataWithUncachedContentsOfFile(dir.path()).has_value());  // a folder
  EXPECT_FALSE(dataWithUncachedContentsOfFile(QString()).has_value());
}

TEST(DataUtilitiesTest, RTFIsRecognisedAnywhereAndTheCocoaWordOnlyAfterIt) {
  // Starts as true so that a call which fails to write the flag would show.
  bool cocoa = true;
  EXPECT_TRUE(isRTFData(QByteArray("xx{\\rtf1 hi}")));
  EXPECT_TRUE(isRTFData(QByteArray("{\\rtf1\\ansi\\cocoartf2639 hi}"), &cocoa));
  EXPECT_TRUE(cocoa);
  // The word stands before the RTF header here, so the flag left true by the previous call must go
  // back to false.
  EXPECT_TRUE(isRTFData(QByteArray("\\cocoartf {\\rtf1 hi}"), &cocoa));
  EXPECT_FALSE(cocoa);
  EXPECT_FALSE(isRTFData(QByteArray("{\\rt"), &cocoa));
  EXPECT_FALSE(cocoa);
  EXPECT_TRUE(isRTFString(QStringLiteral("{\\rtf1 }")));
  EXPECT_TRUE(isRTFString(QStringLiteral("{\\rtf1}")));  // longer than 6 characters
  EXPECT_FALSE(isRTFString(QStringLiteral("{\\rtf}")));
  EXPECT_FALSE(isRTFString(QStringLiteral("{\\rtf1 x")));
}

TEST(DataUtilitiesTest, DumpsPadTheLastLineAndBreakArraysEverySixteenBytes) {
  // The length is explicit: 16 bytes fill the first line and 4 go to the second, where 0x01 is
  // shown as a space and 12 more spaces pad the text column.
  QByteArray bytes("ABCDEFGHIJKLMNOP\x01QRS", 20);
  const QString hex = hexDumpText(bytes);
  const QStringList lines = hex.split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QLatin1String("ABCDEFGHIJKLMNOP: 41 42 ")));
  EXPECT_EQ(lines[1], QStringLiteral(" QRS            : 01 51 52 53 "));
  const QString array = arrayDumpText(QByteArray(17, 'a'));
  EXPECT_TRUE(array.startsWith(QLatin1String("const unsigned char data[] = {\n\t0x61, ")));
  EXPECT_TRUE(array.contains(QLatin1String("0x61,\n\t0x61\n};\n ")));
  EXPECT_TRUE(arrayDumpText(QByteArray()).isNull());
}

TEST(DataUtilitiesTest, MemstrFindsOnlyWithinTheLength) {
  const char text[] = "abc\r\n\r\nbody";
  EXPECT_EQ(memstr(text, "\r\n\r\n", 11), text + 3);
  // The match occupies bytes 3 to 6 and so needs a length of 7; with 6 its last byte lies outside.
  EXPECT_EQ(memstr(text, "\r\n\r\n", 6), nullptr);
  EXPECT_EQ(memstr(text, "", 11), nullptr);
  EXPECT_EQ(memstr(text, "abcdef", 3), nullptr);
  EXPECT_EQ(memstr(text, "abc", 0), nullptr);
  QByteArray data;
  appendString(data, QString::fromUtf8("é"));
  appendString(data, QString());
  EXPECT_EQ(data, QByteArray("\xC3\xA9"));
  appendFormat(data, "--%s\r\n%d", "b", 7);
  EXPECT_EQ(data, QByteArray("\xC3\xA9--b\r\n7"));
}

}  // namespace
}  // namespace orvix::services
