/*
 * Checks string atomics through both ways of making them, from text and from hand-built records,
 * and through the record bytes they write back. The two helpers below assemble a record and read
 * it as an in-memory one, which lets the tests feed in wrong bytes or checksums. Several tests
 * depend on order: isStored() and the allocation counter are looked at before the first access
 * that expands the string.
 */
#include "engine/atomic_string.h"

#include <gtest/gtest.h>

#include "text/crc32.h"

namespace orvix::engine {
namespace {

// The unit count and CRC are taken as given and not derived from the stored bytes, so a caller can
// build records that contradict themselves.
QByteArray stringRecord(uint32_t units, const QByteArray& stored, uint32_t crc) {
  QByteArray r(16, '\0');
  r[0] = 0x19;
  r[1] = 14;
  auto put = [&](int at, uint32_t v) {
    // Most significant byte first, as getBigEndian32() expects.
    for (int i = 0; i < 4; ++i) r[at + i] = char(v >> (24 - 8 * i));
  };
  put(4, units);
  put(8, uint32_t(stored.size()));
  put(12, crc);
  return r + stored;
}

Ref<AtomicString> readString(const QByteArray& record) {
  PersistentRecord r;
  r.bytes = reinterpret_cast<const uint8_t*>(record.constData());
  r.length = 16;
  r.inMemory = true;
  // What follows the 16 fixed bytes is the text the reader may use. It copies that text, so the
  // atomic may outlive the array.
  r.size = uint32_t(record.size() - 16);
  return AtomicString::newWithPersistentBytes(r);
}

TEST(AtomicStringTest, CreationAppliesTheConversionTable) {
  auto muller = AtomicString::newWithString(QStringLiteral("Müller"), text::initUpperUmlautsCharsTable());
  EXPECT_EQ(muller->string(), QStringLiteral("MULLER"));
  EXPECT_EQ(muller->length(), 6u);
  // The conversion turns "ü" into "U" before the bytes are counted, so six units take six bytes.
  EXPECT_EQ(muller->contentSize(), 6u);
  EXPECT_EQ(muller->hash(), text::CRC32UniChars(u"MULLER", 6));
  EXPECT_EQ(muller->persistentData(0).mid(16), QByteArray("MULLER"));

  auto abc = AtomicString::newWithString(QStringLiteral("abc"), text::initUpperCharsTable());
  EXPECT_EQ(abc->string(), QStringLiteral("ABC"));
  // A lookup can hash raw text with the table and meet the hash of the converted string.
  EXPECT_EQ(AtomicString::hashCharacters(u"abc", 3, text::initUpperCharsTable()), abc->hash());

  auto empty = AtomicString::newWithString(QString());
  EXPECT_EQ(empty->length(), 0u);
  EXPECT_TRUE(empty->isEqualToString(QString()));
  EXPECT_FALSE(abc->isEqualToString(QString()));
  EXPECT_TRUE(abc->isEqualToString(QStringLiteral("ABC")));
  EXPECT_TRUE(abc->isEqualToCharacters(u"ABC", 3));
  EXPECT_FALSE(abc->isEqualToCharacters(u"ABD", 3));
}

TEST(AtomicStringTest, StoredBytesExpandOnFirstAccess) {
  // The counter covers the whole process and other tests add to it, so only differences are
  // compared.
  uint64_t before = AtomicString::allocatedExtraBytes();
  auto e = readString(stringRecord(1, QByteArray("\xC3\xA9"), text::CRC32UniChars(u"é", 1)));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->isStored());
  // One unit in two stored bytes reserves max(2, 2 * 1) = 2 bytes.
  EXPECT_EQ(AtomicString::allocatedExtraBytes() - before, 2u);
  EXPECT_EQ(e->contentSize(), 2u);
  EXPECT_EQ(e->string(), QStringLiteral("é"));
  EXPECT_FALSE(e->isStored());
  EXPECT_EQ(e->contentSize(), 2u);
  EXPECT_TRUE(e->verifyCRC());

  // As many bytes as units: each byte widens to one unit.
  auto latin = readString(stringRecord(2, QByteArray("\x41\xE9"), text::CRC32UniChars(u"Aé", 2)));
  EXPECT_EQ(latin->string(), QStringLiteral("Aé"));
  // E9 comes back as a single byte even after expansion, because the byte count still equals the
  // unit count.
  EXPECT_EQ(latin->persistentData(0).mid(16), QByteArray("\x41\xE9"));
  // The second string adds max(2, 2 * 2) = 4 bytes.
  EXPECT_EQ(AtomicString::allocatedExtraBytes() - before, 2u + 4u);

  // Created strings do not count.
  AtomicString::newWithString(QStringLiteral("abc"));
  EXPECT_EQ(AtomicString::allocatedExtraBytes() - before, 6u);
}

TEST(AtomicStringTest, DamagedStoredBytesFailTheCrcCheckAndStayWritable) {
  // Invalid UTF-8 of the right length: the units are zero-filled or U+FFFD,
  // never stale memory, and the CRC check reports the string.
  auto bad = readString(stringRecord(3, QByteArray("\xFF\xFF\xFF\xFF\xFF"), text::CRC32UniChars(u"abc", 3)));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->length(), 3u);
  EXPECT_FALSE(bad->verifyCRC());
  // Decoding stops after three U+FFFD, which take 9 bytes instead of the 5 that were read. The new
  // record carries 9, just within the reader's limit of three bytes per unit.
  QByteArray again = bad->persistentData(0);
  EXPECT_EQ(uint32_t(again.size()), bad->persistentSize());
  EXPECT_TRUE(readString(again));

  // Bytes not where the record says: nothing is read or allocated.
  QByteArray record = stringRecord(3, QByteArray("abc"), 0);
  PersistentRecord r;
  r.bytes = reinterpret_cast<const uint8_t*>(record.constData());
  r.length = 16;
  r.buffered = nullptr;
  // With size 0 and no buffer, the three bytes the header announces can come neither from memory
  // nor from a buffer, and no file is set either.
  r.size = 0;
  EXPECT_FALSE(AtomicString::newWithPersistentBytes(r));
}

TEST(AtomicStringTest, TextWithoutUtf8FormRoundTrips) {
  // Mixes unpaired halves with one real pair, D83D DE00, and ends on a high surrogate with nothing
  // after it.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xD83D, 0xDE00, 0xDBFF};
  auto s = AtomicString::newWithCharacters(lone, 7);
  // In order: 'a', D800, 'b', DC00, the pair as four bytes, and DBFF.
  EXPECT_EQ(s->contentSize(), 1u + 3 + 1 + 3 + 4 + 3);
  QByteArray record = s->persistentData(0);
  EXPECT_EQ(record.mid(16).toHex(' '), QByteArray("61 ed a0 80 62 ed b0 80 f0 9f 98 80 ed af bf"));
  auto back = readString(record);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqualToCharacters(lone, 7));
  EXPECT_TRUE(back->verifyCRC());
  EXPECT_TRUE(back->isEqualToAtomic(s.get()));
  EXPECT_EQ(back->persistentData(0), record);
}

TEST(AtomicStringTest, CaseFormsAndLongTexts) {
  auto sharp = AtomicString::newWithString(QStringLiteral("ß"));
  // The upper-case form grows to two letters in the returned copy only; the atomic keeps its
  // single unit.
  EXPECT_EQ(sharp->upperCaseString(), QStringLiteral("SS"));
  EXPECT_EQ(sharp->length(), 1u);

  // Longer than the stack scratch area.
  QString text;
  // 5000 units from 0x100 to 0x131 take two bytes each, so the record holds 10000 bytes and
  // expansion decodes through the heap scratch, past the 2048 units on the stack.
  for (int i = 0; i < 5000; ++i) text += QChar(0x100 + i % 50);
  auto long1 = AtomicString::newWithString(text);
  auto back = readString(long1->persistentData(0));
  EXPECT_EQ(back->string(), text);
  EXPECT_TRUE(back->isEqualToAtomic(long1.get()));
  QString appended = QStringLiteral(">");
  back->appendStringTo(appended);
  EXPECT_EQ(appended.size(), 5001);
}

TEST(AtomicStringTest, GenericConstructionIsRefused) {
  // AtomicString has no public constructor: only the factories make one.
  EXPECT_FALSE((std::is_constructible_v<AtomicString>));
  EXPECT_FALSE((std::is_default_constructible_v<AtomicString>));
}

}  // namespace
}  // namespace orvix::engine
