/*
 * Pins down how page records are built and read back: the clean-up strings go through before
 * storage, the counts derived from stored text, the fallback between two size fields and the
 * four-character keys of scanner slots. The record tests fill a plain byte array through the add
 * functions and then query it by key, so they cover writer and reader together.
 */
#include "robot/page_records.h"


#include <gtest/gtest.h>

namespace orvix::robot {
namespace {

using namespace storage;

TEST(PageRecords, RecordStringNormalisation) {
  const struct {
    QString in;
    QString out;
  } cases[] = {
      {QStringLiteral("  \uFF21\uFF42c\uFF11 "), QStringLiteral("Abc1")},   // width folding, trimmed
      {QStringLiteral("\uFB01le"), QStringLiteral("file")},                 // ligature written out
      {QStringLiteral("e\u0301t\u00e9"), QStringLiteral("\u00e9t\u00e9")},  // NFC
      {QStringLiteral("a\u0000b\uE000"), QStringLiteral("a b")},            // NUL and private use become blanks
      {QStringLiteral("\uFF76\uFF9E"), QStringLiteral("\u30AC")},           // half-width katakana, composed
      {QStringLiteral("  \n\t"), QString()},                                // empty afterwards: absent
      {QString(), QString()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in.toStdString());
    const QString s = normalizedRecordString(k.in);
    EXPECT_EQ(s, k.out);
    // QString's equality treats a null and an empty string as equal, so absence needs its own
    // check.
    EXPECT_EQ(s.isNull(), k.out.isNull());
  }
}

TEST(PageRecords, WordCountsSizesAndSlotKeys) {
  QByteArray r;
  addString(r, QStringLiteral("one two three"), PageKey::TEXT);
  addString(r, QStringLiteral("A title"), PageKey::TITL);
  addString(r, QStringLiteral("k1"), PageKey::KEYS);
  addUnsigned(r, 7, PageKey::TYPE);
  prepareDataForStorage(r);
  EXPECT_EQ(unsignedForKey(r, PageKey::TXTC), 3u);
  EXPECT_EQ(unsignedForKey(r, PageKey::WDCN), 3u);
  prepareDataForStorage(r);  // replaced, not added
  // TYPE and the two counts, TXTC and WDCN, make three; a second run that appended would give
  // five.
  EXPECT_EQ(numberOfKeyedData(r, KeyedTag::VXun), 3u);

  QByteArray sized;
  // A zero SZ64 counts as not set, so recordSize falls back to SIZE until a real value replaces
  // it.
  addUnsignedLongLong(sized, 0, PageKey::SZ64);
  addUnsigned(sized, 500, PageKey::SIZE);
  EXPECT_EQ(recordSize(sized), 500u);
  setUnsignedLongLong(sized, 9, PageKey::SZ64);
  EXPECT_EQ(recordSize(sized), 9u);

  // The slot number is added to a blank as last character: 0x20 + 1 is '!', 0x20 + 16 is '0'.
  EXPECT_EQ(scannerObjectsKey(0), fourCharCode("SO  "));
  EXPECT_EQ(scannerObjectsKey(1), fourCharCode("SO !"));
  EXPECT_EQ(scannerThumbnailsKey(16), fourCharCode("TU 0"));
  EXPECT_NE(scannerObjectsKey(0), fourCharCode("SO \0"));

  QByteArray lists;  // a key with two strings keeps both, in order
  addString(lists, QStringLiteral("b"), PageKey::LINK);
  addString(lists, QStringLiteral("a"), PageKey::LINK);
  EXPECT_EQ(stringsForKey(lists, PageKey::LINK), QStringList({"b", "a"}));
  EXPECT_EQ(unsignedForKey(lists, PageKey::LANG), 0u);
}

}  // namespace
}  // namespace orvix::robot
