/*
 * Checks the stored form of record neurons and the helpers that read or summarise them. Records
 * made by an index builder are turned into bytes by one local helper. The bytes are compared field
 * by field, read back into fresh neurons, and then shortened or altered to see how much of them is
 * still accepted. The later tests cover the texts for sizes and dates, the look-up of folder rows
 * by title, and the merging of type and scanner masks over several records.
 */
#include "storage/vesmor_neuron.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <vector>

#include "search/database_tables.h"
#include "storage/testing/index_test_support.h"
#include "storage/vesmor.h"

namespace orvix::storage {
namespace {

// The buffer gets exactly the size the neuron announces, and the count written must equal it, so a
// disagreement between the two methods shows in every test that serializes.
std::vector<uint8_t> serialized(const engine::Neuron* n) {
  std::vector<uint8_t> bytes(n->serializationSize());
  EXPECT_EQ(n->serializeTo(bytes.data()), bytes.size());
  return bytes;
}

TEST(RecordNeuron, StoredFormRoundTrip) {
  IndexBuilder b;
  RecordProperties p;
  // The title is plain ASCII, while the euro sign in the URL lies outside Latin-1, so one record
  // exercises both string encodings.
  VesmorNeuron* r = b.addRecord({.title = "ABCDE", .url = QString::fromUtf8("üx€"), .text = "some text"});
  ASSERT_NE(r, nullptr);
  p.typeMask = 0x11223344;
  p.scannerMask = 7;
  p.secondsSinceReferenceDate = 800000000;
  p.metaPos = 0x0102030405060708ull;
  p.metaLen = 99;
  p.size = 1536;
  r->setProperties(p);
  // The sign of a length tells the encoding: -5 means five one-byte characters, 3 means three
  // UTF-16 units of two bytes each.
  EXPECT_EQ(r->properties().titleLen, -5);
  EXPECT_EQ(r->properties().urlLen, 3);
  EXPECT_EQ(r->serializationSize(), search::KognarSerializationSize + 47);  // 36 + 5 + 2 × 3

  const std::vector<uint8_t> bytes = serialized(r);
  // Big-endian fields at their offsets; the URL in UTF-16 big-endian.
  EXPECT_EQ(bytes[12], 0xFF);
  // -5 as a 16-bit two's complement number is 0xFFFB, hence 0xFF followed by 0xFB.
  EXPECT_EQ(bytes[13], 0xFB);
  EXPECT_EQ(bytes[16], 0x11);
  EXPECT_EQ(bytes[28], 0x01);
  EXPECT_EQ(std::string(bytes.begin() + 48, bytes.begin() + 53), "ABCDE");
  EXPECT_EQ(bytes[53], 0x00);
  // The URL starts at 53, after 48 bytes of fixed fields and 5 title bytes; its first unit is
  // U+00FC, stored as 0x00 0xFC.
  EXPECT_EQ(bytes[54], 0xFC);

  VesmorNeuron copy;
  EXPECT_EQ(copy.deserializeBytes(bytes.data(), bytes.size(), nullptr, 0), bytes.size());
  EXPECT_EQ(copy.title(), "ABCDE");
  EXPECT_EQ(copy.stringURL(), QString::fromUtf8("üx€"));
  EXPECT_EQ(copy.metaPos(), p.metaPos);
  EXPECT_EQ(copy.size(), 1536u);
  EXPECT_EQ(copy.typeMask(), 0x11223344u);
  // The extra bytes are the strings alone: 5 for the title and 2 × 3 for the URL.
  EXPECT_EQ(VesmorNeuron::extraBytesForDeserialization(bytes.data(), bytes.size(), nullptr, 0), 11u);
  copy.setStoredFlags(0, 0x8);  // a row writes its properties
  EXPECT_EQ(serialized(&copy), bytes);

  // A title without URL.
  VesmorNeuron* t = b.addRecord({.title = "ABC", .text = "x"});
  ASSERT_NE(t, nullptr);
  const std::vector<uint8_t> titleOnly = serialized(t);
  VesmorNeuron back;
  back.deserializeBytes(titleOnly.data(), titleOnly.size(), nullptr, 0);
  EXPECT_EQ(back.title(), "ABC");
  EXPECT_TRUE(back.stringURL().isNull());
}

TEST(RecordNeuron, DamagedOrShortRecordsAreReadWithoutProperties) {
  IndexBuilder b;
  VesmorNeuron* r = b.addRecord({.title = "Title", .url = "/a/b", .text = "x"});
  ASSERT_NE(r, nullptr);
  std::vector<uint8_t> bytes = serialized(r);
  // The counter belongs to the whole process and may already be above zero, so only its increase
  // is compared.
  const uint64_t damagedBefore = VesmorNeuron::damagedRecords();
  struct Case {
    const char* what;
    size_t cut;       // bytes kept
    int16_t titleLen;  // 0: as written
  } cases[] = {
      {"strings cut short", bytes.size() - 1, 0},
      {"title length beyond the record", bytes.size(), -32000},
      {"UTF-16 title beyond the record", bytes.size(), 32767},
      {"property part cut short", 47, 0},
      {"statistics only", 12, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d(bytes.begin(), bytes.begin() + c.cut);
    if (c.titleLen) {
      // The conversion to unsigned comes before the shift, which gives the plain bit pattern:
      // -32000 is 0x8300, written as 0x83 and 0x00.
      d[12] = uint8_t(uint16_t(c.titleLen) >> 8);
      d[13] = uint8_t(c.titleLen);
    }
    VesmorNeuron n;
    // Only the 12 bytes of statistics count as read in each case, and title and size keep their
    // empty values instead of being partly filled.
    EXPECT_EQ(n.deserializeBytes(d.data(), d.size(), nullptr, 0), 12u) << c.what;
    EXPECT_TRUE(n.title().isNull()) << c.what;
    EXPECT_EQ(n.size(), 0u) << c.what;
  }
  EXPECT_EQ(VesmorNeuron::damagedRecords(), damagedBefore + 3);

  ObjectNeuron o;
  // Twelve bytes of statistics and two of the four mask bytes: the incomplete mask is left unread
  // and stays 0. The complete form below takes 12 + 4 = 16 bytes.
  const uint8_t fourteen[14] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0xAB, 0xCD};
  EXPECT_EQ(o.deserializeBytes(fourteen, sizeof fourteen, nullptr, 0), 12u);
  EXPECT_EQ(o.scannerMask(), 0u);
  o.setScannerMask(0xA1B2C3D4);
  std::vector<uint8_t> ob = serialized(&o);
  ObjectNeuron o2;
  EXPECT_EQ(o2.deserializeBytes(ob.data(), ob.size(), nullptr, 0), 16u);
  EXPECT_EQ(o2.scannerMask(), 0xA1B2C3D4u);
}

TEST(RecordNeuron, SizeAndDateTexts) {
  struct {
    uint64_t size;
    const char* text;
  } sizes[] = {{0, "0K"}, {1535, "1K"}, {1536, "2K"}, {1048063, "1023K"}, {1048064, "1M"}, {3 << 20, "3M"}};
  // Halves round up: 1536 / 1024 = 1.5 gives 2K, while 1535 gives 1K. 1048064 is 1023.5 × 1024 and
  // would round to 1024K, so it moves on to 1M.
  for (auto& c : sizes) EXPECT_EQ(stringSizeOf(c.size), c.text) << c.size;
  const double now = 10000000;
  struct {
    double d;
    const char* text;
  } dates[] = {{-1, ""},
               {29, "0 minutes ago"},
               {90, "2 minutes ago"},
               {60, "One minute ago"},
               {3600, "60 minutes ago"},
               {3601, "One hour ago"},
               {5400, "2 hours ago"},
               {86401, "One day ago"},
               {604801, "One week ago"},
               {2419200, "4 weeks ago"}};
  // Each `d` is an age in seconds, and -1 lies in the future. A unit changes only past its limit,
  // so 3600 still reads as 60 minutes and 3601 as one hour.
  for (auto& c : dates) EXPECT_EQ(stringDateOf(uint32_t(now - c.d), now), c.text) << c.d;
  // Beyond four weeks the date itself (2001-01-12 is 11 days after the reference date, UTC noon).
  EXPECT_EQ(stringDateOf(11 * 86400 + 43200, 11 * 86400 + 43200 + 2419201.0), "12 Jan 2001");
}

TEST(RecordNeuron, FoldersAndTablesByTitle) {
  IndexBuilder b;
  VesmorNeuron* plain = b.addRecord({.title = "Docs", .url = "/docs", .text = "x"});
  ASSERT_NE(plain, nullptr);
  Vesmor& v = b.vesmor();
  VesmorNeuron* root = v.root();
  EXPECT_EQ(root->tableRowWithTitle(QStringLiteral("docs")), nullptr);  // a plain record never matches
  Ref<engine::Neuron> folder = search::createFreeTableRowWithName(*v.net(InterNet), QStringLiteral("Docs"));
  ASSERT_TRUE(folder);
  VesmorNeuron* f = asRecord(folder.get());
  f->setTitleAndURL(QStringLiteral("Docs"), QStringLiteral("/docs/"));
  ASSERT_TRUE(search::addRow(root, f));
  EXPECT_EQ(root->tableRowWithTitle(QStringLiteral("dOCS")), f);
  EXPECT_EQ(root->tableRowWithTitle(QString()), nullptr);
  EXPECT_EQ(plain->tableRowWithTitle(QStringLiteral("Docs")), nullptr);  // not a table
  EXPECT_TRUE(root->hasMultipleDeepChildren());
  ASSERT_TRUE(f->fastDeepChildren());
  EXPECT_FALSE(plain->fastDeepChildren());

  engine::FastArray<engine::Neuron> records;
  // Both start at a value other than 0, so the check shows that an empty array clears the results
  // instead of leaving them alone.
  uint64_t types = 9, scanners = 9;
  getTypeMask(records, &types, &scanners);
  EXPECT_EQ(types | scanners, 0u);
  RecordProperties p;
  p.typeMask = 0x4;
  p.scannerMask = 0x10;
  plain->setProperties(p);
  records.addObject(plain);
  records.addObject(b.addRecord({.title = "t", .text = "y"}));
  getTypeMask(records, &types, &scanners);
  // 0x4 comes from `plain` and the remaining bit 0x1 from the second record, whose properties the
  // test does not set; the masks are joined with OR.
  EXPECT_EQ(types, 0x5u);
  EXPECT_EQ(scanners, 0x10u);
}

}  // namespace
}  // namespace orvix::storage
