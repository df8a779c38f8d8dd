/*
 * Checks the stored form of value records in both directions: values are written and compared with
 * fixed bytes, then read back from memory and through a file. Other cases feed in damaged,
 * truncated and random records, or make the output fail midway. The tests rely on the common start
 * of a record, a code byte followed by a byte L, which makes the fixed part 2 + L bytes long; what
 * follows it is the variable part.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

#include "engine/atomic.h"
#include "engine/atomic_blob.h"
#include "engine/atomic_string.h"
#include "text/crc32.h"

namespace orvix::engine {
namespace {

// Takes ints so that values above 0x7F can be listed without casts.
QByteArray bytes(std::initializer_list<int> list) {
  QByteArray out;
  for (int b : list) out.append(char(b));
  return out;
}

// Reads a whole record that sits in memory.
Ref<Atomic> readInMemory(const QByteArray& record, Error* error = nullptr) {
  PersistentRecord r;
  r.bytes = reinterpret_cast<const uint8_t*>(record.constData());
  uint32_t fixed = record.size() >= 2 ? 2u + uint8_t(record[1]) : uint32_t(record.size());
  // Splits the record as a reader expects it. The 19-byte string "abc" has L = 0x0E, so length is
  // 16 and size is 3. The minimum covers records shorter than L claims and keeps the subtraction
  // for size from wrapping.
  r.length = std::min<uint32_t>(fixed, uint32_t(record.size()));
  r.inMemory = true;
  r.size = uint32_t(record.size()) - r.length;
  return readAtomicRecord(r, error);
}

// Pins the exact bytes of each class, so a change here means that stored files would read
// differently. The blob row is empty on purpose: a blob read back holds no bytes, and without a
// neuron a nonempty one would not compare equal.
TEST(AtomicRecordTest, GoldenBytes) {
  struct Row {
    Ref<Atomic> atomic;
    uint64_t flags;
    QByteArray record;
  } rows[] = {
      {AtomicCharacter::make(0xE9), 0, bytes({0x06, 0x04, 0x00, 0xE9, 0x00, 0x00})},
      {AtomicCharacter::make(0xE9), RecordTemporaryFlag, bytes({0x46, 0x04, 0x00, 0xE9, 0x00, 0x00})},
      {AtomicBool::make(true), 0, bytes({0x07, 0x01, 0x01})},
      {AtomicSigned::make(-1), 0, bytes({0x08, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {AtomicUnsigned::make(0x0102030405060708), 0, bytes({0x09, 0x08, 1, 2, 3, 4, 5, 6, 7, 8})},
      {AtomicDouble::make(1.0), 0, bytes({0x0A, 0x08, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {AtomicColor::make(1, 2, 3), 0, bytes({0x0B, 0x08, 0, 1, 0, 2, 0, 3, 0, 31})},
      {AtomicVector::makeWithX(1, 2), 0, bytes({0x0C, 0x08, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00})},
      {AtomicBlob::makeWithBytes(nullptr, 0), 0, bytes({0x0D, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {AtomicFloat::make(-2.0f), 0, bytes({0x17, 0x04, 0xC0, 0x00, 0x00, 0x00})},
      {AtomicString::newWithString(QStringLiteral("abc")), 0,
       bytes({0x19, 0x0E, 0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 0x3B, 0xBA, 0x71, 0x51, 0x61, 0x62, 0x63})},
      {AtomicString::newWithString(QStringLiteral("é")), 0,
       bytes({0x19, 0x0E, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0xC3, 0xA9})},
  };
  // The CRC of U+00E9 fed high byte first.
  uint32_t crc = text::CRC32UniChars(u"é", 1);
  // Row 11 is the "é" string; adding or moving rows above it shifts this index. The CRC sits at
  // bytes 12 to 15, high byte first, after code, L, two zero bytes and two 32-bit counts.
  rows[11].record[12] = char(crc >> 24);
  rows[11].record[13] = char(crc >> 16);
  rows[11].record[14] = char(crc >> 8);
  rows[11].record[15] = char(crc);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.atomic->description().toStdString());
    EXPECT_EQ(row.atomic->persistentSize(), uint32_t(row.record.size()));
    // Compared as hex text so that a failure prints readable bytes.
    EXPECT_EQ(row.atomic->persistentData(row.flags).toHex(' '), row.record.toHex(' '));
    Error error;
    Ref<Atomic> back = readInMemory(row.record, &error);
    ASSERT_TRUE(back) << error.description().toStdString();
    EXPECT_EQ(back->type(), row.atomic->type());
    EXPECT_TRUE(back->isEqualToAtomic(row.atomic.get()));
    // The flags are passed again because the reader does not keep them: the 0x46 record reads as a
    // plain character and becomes 0x46 only through row.flags.
    EXPECT_EQ(back->persistentData(row.flags).toHex(' '), row.record.toHex(' '));
  }
}

TEST(AtomicRecordTest, ReadersFollowTheRecordAsItIs) {
  // Any non-zero boolean byte is YES, written back as 1.
  Ref<Atomic> b = readInMemory(bytes({0x07, 0x01, 0x05}));
  ASSERT_TRUE(b);
  EXPECT_TRUE(static_cast<AtomicBool*>(b.get())->Bool());
  EXPECT_EQ(b->persistentData(0), bytes({0x07, 0x01, 0x01}));
  // Signed -1 gets its hash on reading.
  Ref<Atomic> s = readInMemory(bytes({0x08, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(static_cast<AtomicSigned*>(s.get())->Signed(), -1);
  EXPECT_EQ(s->hash(), 0xFFFFu);
  // Flags are ignored by the readers; reserved and pad bytes survive.
  Ref<Atomic> c = readInMemory(bytes({0x86, 0x04, 0x00, 0x41, 0x07, 0x09}));
  ASSERT_TRUE(c);
  // Writing with flags 0 turns the first byte from 0x86 into 0x06, while the last two bytes, 7 and
  // 9, come back unchanged.
  EXPECT_EQ(c->persistentData(0), bytes({0x06, 0x04, 0x00, 0x41, 0x07, 0x09}));
  // Colour samples are taken as they are, not cut to the sample mask.
  Ref<Atomic> color = readInMemory(bytes({0x0B, 0x08, 0x01, 0x00, 0, 2, 0, 3, 0, 4}));
  uint32_t r;
  static_cast<AtomicColor*>(color.get())->getRed(&r, nullptr, nullptr, nullptr);
  // Bytes 01 00 form the 16-bit red sample 0x100, which would be lost if samples were cut to 8
  // bits.
  EXPECT_EQ(r, 0x100u);
  Ref<Atomic> v = readInMemory(bytes({0x0C, 0x08, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}));
  // The vector stores two big-endian floats, x first: 3F800000 is 1.0 and 40000000 is 2.0.
  EXPECT_EQ(static_cast<AtomicVector*>(v.get())->x(), 1.0f);
  EXPECT_EQ(static_cast<AtomicVector*>(v.get())->y(), 2.0f);
}

TEST(AtomicRecordTest, DamagedRecordsGiveAnError) {
  const uint8_t character[] = {0x06, 0x05, 0x00, 0x41, 0x00, 0x00, 0x00};
  // All 7 bytes that L = 5 announces are present, so the refusal comes from L itself, which must
  // be 4 for a character.
  EXPECT_FALSE(AtomicCharacter::initWithPersistentBytes(character, 7));  // L = 5
  const uint8_t good[] = {0x06, 0x04, 0x00, 0x41, 0x00, 0x00};
  EXPECT_FALSE(AtomicCharacter::initWithPersistentBytes(good, 5));  // length 5
  EXPECT_FALSE(AtomicBool::initWithPersistentBytes(good, 6));       // other code

  // These go through the common reader, and each must report the same error code. In the blob row
  // the head claims 0xFFFFFFFF bytes while one follows, so the size check refuses it.
  struct Row {
    const char* what;
    QByteArray record;
  } rows[] = {
      {"unknown code", bytes({0x05, 0x01, 0x00})},
      {"string shorter than its stored bytes", bytes({0x19, 0x0E, 0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0x61})},
      {"string asks for 4 GiB", bytes({0x19, 0x0E, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"string units without bytes", bytes({0x19, 0x0E, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"string bytes for too few units", bytes({0x19, 0x0E, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 1, 2, 3, 4})},
      {"blob data beyond the end", bytes({0x0D, 0x0A, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new Error for each row, so that a code left by an earlier row cannot satisfy the check.
    Error error;
    EXPECT_FALSE(readInMemory(row.record, &error));
    EXPECT_EQ(error.code, DamagedRecordError);
  }
}

// Every prefix of every record, and random bytes, are read safely (the test
// runs under the sanitizers in CI builds with ORVIX_SANITIZE).
TEST(AtomicRecordTest, TruncatedAndRandomRecordsNeverReadPastTheEnd) {
  std::vector<QByteArray> records = {
      AtomicCharacter::make(1)->persistentData(0), AtomicBool::make(true)->persistentData(0),
      AtomicSigned::make(3)->persistentData(0),    AtomicColor::make(1, 2, 3)->persistentData(0),
      AtomicFloat::make(1)->persistentData(0),     AtomicBlob::makeWithBytes("xyz", 3)->persistentData(0),
      AtomicString::newWithString(QStringLiteral("wörd"))->persistentData(0),
  };
  for (const QByteArray& full : records) {
    // Stops one byte short of the full record, so every prefix tried is incomplete and must be
    // refused.
    for (qsizetype n = 0; n < full.size(); ++n) {
      // A heap copy of exactly n bytes, so that ASan sees any overread.
      QByteArray prefix(full.constData(), n);
      PersistentRecord r;
      r.bytes = reinterpret_cast<const uint8_t*>(prefix.constData());
      // 16 is the fixed part of a string, the longest among these records. Shorter records go
      // entirely into length with size 0: the blob "xyz" cut to 14 bytes still claims 3 data bytes
      // and finds none.
      r.length = uint32_t(std::min<qsizetype>(n, 16));
      r.inMemory = true;
      r.size = uint32_t(n - r.length);
      EXPECT_FALSE(readAtomicRecord(r, nullptr)) << full.toHex().toStdString() << " cut to " << n;
    }
  }
  // The fixed seed gives the same records on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    QByteArray record(int(random() % 40), '\0');
    for (char& c : record) c = char(random());
    // Set after the random fill, which would overwrite it. A known code gets the record past the
    // first check and into the length checks of one class.
    if (!record.isEmpty()) record[0] = char(std::array<int, 10>{6, 7, 8, 9, 10, 11, 12, 13, 0x17, 0x19}[random() % 10]);
    Ref<Atomic> atomic = readInMemory(record);
    // A refusal is a valid result here; the point of such a record is that reading it stays within
    // its bytes.
    if (atomic) {
      // Whatever was read can be written and read again.
      EXPECT_FALSE(atomic->description().isEmpty());
      QByteArray again = atomic->persistentData(0);
      EXPECT_TRUE(readInMemory(again));
    }
  }
}

// Writes every class to a stream and reads the records back through a file.
TEST(AtomicRecordTest, RoundTripThroughAFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Mixes extreme numbers, an empty string and text with characters of one to four UTF-8 bytes, so
  // that chunked writing meets characters of different widths.
  std::vector<Ref<Atomic>> atomics = {
      AtomicCharacter::make(0xE9),
      AtomicBool::make(false),
      AtomicSigned::make(INT64_MIN),
      AtomicUnsigned::make(UINT64_MAX),
      AtomicDouble::make(-3.25),
      AtomicColor::make(5, 6, 7, 8),
      AtomicVector::makeWithPoint(0.5, -1),
      AtomicBlob::makeWithBytes("blob bytes", 10),
      AtomicFloat::make(9.5f),
      AtomicString::newWithString(QStringLiteral("abc")),
      AtomicString::newWithString(QString::fromUtf8("Grüße, 世界 \xF0\x9F\x98\x80")),
      AtomicString::newWithString(QString()),
  };
  Error error;
  auto file = PosixFile::open(dir.filePath("values"), true, &error);
  ASSERT_TRUE(file) << error.description().toStdString();
  std::vector<uint64_t> offsets;
  uint64_t offset = 0;
  uint8_t scratch[5];  // small on purpose: strings convert in chunks
  for (const auto& atomic : atomics) {
    offsets.push_back(offset);
    uint64_t written = atomic->copyPersistentDataToFile(file.get(), 0, scratch, sizeof scratch);
    // Stops at the first short write, since the offsets of all later records would be wrong.
    ASSERT_EQ(written, atomic->persistentSize()) << atomic->description().toStdString();
    offset += written;
  }
  // Records lie back to back, with no padding between them.
  ASSERT_EQ(file->size(), offset);
  for (size_t i = 0; i < atomics.size(); ++i) {
    SCOPED_TRACE(atomics[i]->description().toStdString());
    uint8_t head[16];
    // Clipped at the end of the file, as a short last record may leave fewer than 16 bytes to
    // read.
    uint32_t length = uint32_t(std::min<uint64_t>(16, offset - offsets[i]));
    ASSERT_EQ(file->readAt(offsets[i], head, length), length);
    PersistentRecord r;
    r.bytes = head;
    // The 16 bytes may run into the next record. A boolean has L = 1, so only its first 3 bytes
    // are passed on.
    r.length = std::min<uint32_t>(length, 2u + head[1]);
    r.position = offsets[i];
    r.inFile = file.get();  // the variable part is read from the file
    Ref<Atomic> back = readAtomicRecord(r, &error);
    ASSERT_TRUE(back);
    back->setPositionInFile(offsets[i]);
    // No neuron is set on it, so its bytes cannot be loaded and the comparisons below would fail.
    if (back->type() == BlobType) continue;  // its bytes come through the neuron's net file
    EXPECT_TRUE(back->isEqualToAtomic(atomics[i].get()));
    EXPECT_EQ(back->persistentData(0), atomics[i]->persistentData(0));
  }
}

TEST(AtomicRecordTest, FailedStreamWritesAreReported) {
  auto string = AtomicString::newWithString(QStringLiteral("a longer word"));
  MemoryRecordFile out;
  // The record takes 16 + 13 = 29 bytes, so a limit of 20 falls inside the text, after a complete
  // head.
  out.failWritesAfter(20);
  uint8_t buffer[64];
  EXPECT_LT(string->copyPersistentDataToFile(&out, 0, buffer, sizeof buffer), string->persistentSize());
  MemoryRecordFile out2;
  out2.failWritesAfter(5);
  // Here the limit of 5 falls inside a 10-byte record that has no variable part; it is written
  // without a scratch buffer.
  EXPECT_LT(AtomicSigned::make(1)->copyPersistentDataToFile(&out2, 0, nullptr, 0), 10u);
}

}  // namespace
}  // namespace orvix::engine
