/*
 * Checks the keyed-data format from both ends: the writers against fixed bytes, and the readers
 * and editors against buffers assembled by hand. Small helpers build raw records, including ones
 * whose length field lies, so malformed input does not depend on the writers under test. Each test
 * builds its own buffers and edits them step by step, so later expectations in a test rest on the
 * edits before them. Log lines are checked by swapping the process's log sink for a scoped object.
 * The last test feeds randomly damaged copies of a good buffer to readers and editors.
 */
#include "storage/keyed_data.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSize>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "platform/log.h"
#include "platform/types.h"
#include "storage/property_list.h"

namespace orvix::storage {
namespace {

constexpr uint32_t K1 = fourCharCode("KEY1");
constexpr uint32_t K2 = fourCharCode("KEY2");

// A raw 16-byte header with a 64-bit value field.
QByteArray header(uint32_t tag, uint32_t key, uint64_t value) {
  // The value fills bytes 8 to 15 in big-endian order, so a 32-bit value has to be shifted into
  // the upper half: 7 << 32 is stored as 00 00 00 07 00 00 00 00.
  uint8_t h[16];
  putBigEndian32(h, tag);
  putBigEndian32(h + 4, key);
  putBigEndian64(h + 8, value);
  return QByteArray(reinterpret_cast<const char*>(h), 16);
}

// A raw payload record, with a payload length that may lie.
QByteArray payload(uint32_t tag, uint32_t key, const QByteArray& bytes, int64_t claimed = -1) {
  // A negative claim means the true size. A claim of 50 over "ab" gives a record that says it is
  // 66 bytes long but has only 18.
  const uint32_t length = claimed < 0 ? uint32_t(bytes.size()) : uint32_t(claimed);
  return header(tag, key, uint64_t(length) << 32) + bytes;
}

// Built without addUnsigned, so reader tests stay independent of the writer.
QByteArray unsignedRecord(uint32_t key, uint32_t v) { return header(KeyedTag::VXun, key, uint64_t(v) << 32); }

// Captures log lines for the lifetime of the object.
struct LogCapture {
  // The sink installed by the constructor holds a pointer to this object, so the destructor must
  // put the old sink back before the lines go away. Do not copy or move an instance: the sink
  // would still write to the first one.
  QStringList lines;
  LogSink old;
  LogCapture() { old = setLogSink([this](const QByteArray& l) { lines << QString::fromUtf8(l); }); }
  ~LogCapture() { setLogSink(old); }
  bool contains(const QString& s) const { return !lines.filter(s).isEmpty(); }
};

// Pins the on-disk layout: a change that makes the writers and readers agree on different bytes
// still fails here, where a round trip alone would pass.
TEST(KeyedData, WriterProducesTheDocumentedBytes) {
  QByteArray d;
  addBool(d, true, K1);
  addUnsigned(d, 0xA1B2C3D4, K1);
  addSigned(d, -2, K1);
  addUnsignedLongLong(d, 0x0102030405060708ULL, K1);
  addFloat(d, 1.5f, K1);
  // Two characters but three UTF-8 bytes (c3 a4 62), so a length counted in characters would show
  // up as 2 instead of 3.
  addString(d, QStringLiteral("äb"), K2);
  // Five fixed records of 16 bytes, then a 16-byte header with 3 payload bytes: 99 bytes in all.
  // The payload length sits in the first half of the value field and the second half is zero. No
  // padding follows the string.
  const QByteArray expected =
      QByteArray::fromHex("5658626c4b45593101000000000000005658756e4b455931a1b2c3d400000000"
                          "565873694b455931fffffffe000000005658756c4b4559310102030405060708"
                          "5658666c4b4559313fc00000000000005658737" "44b45593200000003000000"
                          "00c3a462");
  // Compared as hex text so that a failure prints readable bytes.
  EXPECT_EQ(d.toHex().toStdString(), expected.toHex().toStdString());
  EXPECT_TRUE(isValid(d));
  EXPECT_TRUE(boolForKey(d, K1));
  EXPECT_EQ(unsignedForKey(d, K1), 0xA1B2C3D4u);
  EXPECT_EQ(signedForKey(d, K1), -2);
  EXPECT_EQ(unsignedLongLongForKey(d, K1), 0x0102030405060708ULL);
  EXPECT_EQ(floatForKey(d, K1), 1.5f);
  EXPECT_EQ(stringForKey(d, K2), QStringLiteral("äb"));
  EXPECT_EQ(numberOfKeyedData(d, 0), 6u);
}

TEST(KeyedData, MalformedDataEdgeCases) {
  const QByteArray one = unsignedRecord(K1, 7);
  const QByteArray unknown = header(fourCharCode("XXXX"), K1, 0);
  const QByteArray invalidUtf8 = payload(KeyedTag::VXst, K2, QByteArray("\xff\xfe", 2));
  // Each row gives a buffer and what validation, the two unsigned lookups and the string count
  // must answer. The rows differ in where the walk stops: a record before the damage is still
  // found, one after it is not.
  struct Case {
    const char* name;
    QByteArray data;
    bool valid;
    uint32_t unsignedK1;  // unsignedForKey(K1)
    uint32_t unsignedK2;  // unsignedForKey(K2)
    uint64_t stringsK2;   // numberOfStringsForKey(K2)
  } cases[] = {
      {"empty", QByteArray(), false, 0, 0, 0},
      {"15 bytes", one.left(15), false, 0, 0, 0},
      {"one record", one, true, 7, 0, 0},
      {"record + 5 stray bytes", one + "abcde", false, 7, 0, 0},
      {"unknown tag hides later records", one + unknown + unsignedRecord(K2, 9), false, 7, 0, 0},
      {"payload past the end", one + payload(KeyedTag::VXst, K2, "ab", 50) + unsignedRecord(K2, 9),
       false, 7, 0, 0},
      {"duplicate keys: first wins", one + unsignedRecord(K1, 8), true, 7, 0, 0},
      {"VXsi under the same key is separate", header(KeyedTag::VXsi, K1, 5ULL << 32) + one, true, 7, 0, 0},
      {"invalid UTF-8 is counted", invalidUtf8 + unsignedRecord(K2, 3), true, 0, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValid(c.data), c.valid);
    EXPECT_EQ(unsignedForKey(c.data, K1), c.unsignedK1);
    EXPECT_EQ(unsignedForKey(c.data, K2), c.unsignedK2);
    EXPECT_EQ(numberOfStringsForKey(c.data, K2), c.stringsK2);
    // No row holds a boolean, or a string under K1, so these must give defaults even where K1
    // exists with another tag.
    EXPECT_FALSE(boolForKey(c.data, K1));
    EXPECT_TRUE(stringForKey(c.data, K1).isNull());
  }
  // Invalid UTF-8: present but no string, skipped by lists.
  QByteArray d = invalidUtf8 + payload(KeyedTag::VXst, K2, "ok");
  EXPECT_TRUE(containsStringForKey(d, K2));
  EXPECT_TRUE(stringForKey(d, K2).isNull());
  EXPECT_EQ(stringsForKey(d, K2), QStringList{"ok"});
  // Picks the row with VXsi before VXun by its index; inserting a row above it shifts this.
  EXPECT_EQ(signedForKey(cases[7].data, K1), 5);
  // Counting steps over an unknown header as a 16-byte record.
  EXPECT_EQ(numberOfKeyedData(one + unknown + one, 0), 3u);
}

TEST(KeyedData, StringsUrlsAndDates) {
  QByteArray d;
  // The empty string cannot be written and is skipped, while the strings around it are still
  // added.
  addStrings(d, {"a", "", "b"}, K1);
  EXPECT_EQ(stringsForKey(d, K1), (QStringList{"a", "b"}));
  EXPECT_TRUE(containsString(d, "b", K1));
  EXPECT_FALSE(containsString(d, "c", K1));

  QByteArray u;
  // A leading slash makes this a file URL, and the space must survive without percent escapes in
  // the local path.
  addString(u, "/home/user/A file.txt", K1);
  addString(u, "https://example.org/a?b=1", K2);
  EXPECT_TRUE(URLForKey(u, K1).isLocalFile());
  EXPECT_EQ(URLForKey(u, K1).toLocalFile(), "/home/user/A file.txt");
  EXPECT_EQ(URLForKey(u, K2).host(), "example.org");

  QByteArray dates;
  // A stored zero counts as no date for fileDate, so it passes over MODI and answers with CREA.
  addTimeIntervalSinceReferenceDate(dates, 0.0, KeyedKey::MODI);
  addTimeIntervalSinceReferenceDate(dates, 1234.5, KeyedKey::CREA);
  EXPECT_EQ(fileDate(dates), 1234.5);
  // Ten seconds after the 2001 epoch, so the Unix time below is 978307200 + 10.
  addDate(dates, QDateTime(QDate(2001, 1, 1), QTime(0, 0, 10), Qt::UTC), K1);
  EXPECT_EQ(timeIntervalSinceReferenceDateForKey(dates, K1), 10.0);
  EXPECT_EQ(dateForKey(dates, K1)->toSecsSinceEpoch(), 978307210);
  // Written in the local zone of the tests (Europe/Berlin, UTC+1 in January).
  EXPECT_EQ(descriptionWithCalendarFormat(dates, QStringLiteral("%Y-%m-%d %H:%M:%S"), K1),
            QStringLiteral("2001-01-01 01:00:10"));
  EXPECT_TRUE(descriptionWithCalendarFormat(dates, QStringLiteral("%Y"), K2).isNull());
}

TEST(KeyedData, ValuePairsAndShadowing) {
  QByteArray d;
  // Adding never replaces: both pairs named "a" stay in the buffer. A lookup by name stops at the
  // first, while building the map lets the later one overwrite it.
  addValue(d, QString("first"), "a");
  addValue(d, QString("second"), "a");
  addValue(d, QVariant(true), "yes");
  addValue(d, QVariant::fromValue<signed char>(5), "char");
  addValue(d, QVariant(2.5f), "float");
  // Zero numbers and empty containers are dropped whole, name record included, which is why
  // neither name appears in the key list below.
  addValue(d, QVariant(0), "zero");
  addValue(d, QVariantList(), "emptyList");
  addValue(d, QVariant(qint64(-3)), "neg");
  addValue(d, QVariant(QVariantMap{{"k", 1}}), "map");
  EXPECT_EQ(getKeyedValues(d).value("a").toString(), "second");
  EXPECT_EQ(getValueForKey(d, "a").toString(), "first");
  EXPECT_EQ(getKeys(d), (QStringList{"a", "a", "yes", "char", "float", "neg", "map"}));
  EXPECT_FALSE(containsValueForKey(d, "zero"));
  EXPECT_FALSE(containsValueForKey(d, "emptyList"));

  // Tags chosen by the value's type.
  uint64_t valueOffset = 0;
  // Discards the offset of the name record and reads the tag at the value record. It does not
  // check that the pair was found, so call it only with names stored above.
  auto tagOf = [&](const char* name) {
    getKeyedValueHeaderForKey(d, name, &valueOffset);
    return getBigEndian32(reinterpret_cast<const uint8_t*>(d.constData()) + valueOffset);
  };
  EXPECT_EQ(tagOf("yes"), KeyedTag::VXbl);
  EXPECT_EQ(tagOf("char"), KeyedTag::VXsi);
  EXPECT_EQ(tagOf("float"), KeyedTag::VXfl);
  EXPECT_EQ(tagOf("neg"), KeyedTag::VXsl);
  EXPECT_EQ(tagOf("map"), KeyedTag::VXpl);
  EXPECT_EQ(getValueForKey(d, "map").toMap().value("k").toLongLong(), 1);

  // KeyBuffer only points at the bytes, so the names live in variables that outlast the calls, and
  // the lengths are given by hand.
  const QByteArray yes("yes"), neg("neg"), fl("float");
  EXPECT_TRUE(boolValueForKeyBuffer(d, {yes.constData(), 3}));
  EXPECT_EQ(longLongValueForKeyBuffer(d, {neg.constData(), 3}), -3);
  EXPECT_EQ(doubleValueForKeyBuffer(d, {fl.constData(), 5}), 2.5);
  // Reading the float 2.5 as an integer drops the fraction.
  EXPECT_EQ(longLongValueForKeyBuffer(d, {fl.constData(), 5}), 2);
  EXPECT_EQ(getStringValueForKey(d, "neg"), "-3");

  // A "_key" that is last, or not followed by "_val", names nothing.
  QByteArray lone;
  addString(lone, "x", KeyedKey::Key);
  EXPECT_FALSE(containsValueForKey(lone, "x"));
  // This puts a foreign record between the name and the value. A pair counts only when "_val"
  // follows "_key" directly, so the later value must not attach to "x".
  addString(lone, "y", K1);
  addUnsigned(lone, 1, KeyedKey::Val);
  EXPECT_FALSE(containsValueForKey(lone, "x"));
  EXPECT_TRUE(getKeyedValues(lone).isEmpty());

  // Removing the first pair keeps the second.
  removeValueForKey(d, "a");
  EXPECT_EQ(getValueForKey(d, "a").toString(), "second");
  // Only one "a" pair is left at this point, so a key count of 1 afterwards proves that setting
  // replaced it instead of appending a second.
  setValue(d, QString("third"), "a");
  EXPECT_EQ(getValueForKey(d, "a").toString(), "third");
  EXPECT_EQ(getKeys(d).count("a"), 1);

  // Unsupported values only warn.
  LogCapture log;
  // Comparing the whole buffer also catches a name record written before the value turned out to
  // be unsupported.
  QByteArray before = d;
  addValue(d, QVariant(QSize(1, 2)), "size");
  EXPECT_EQ(d, before);
  EXPECT_TRUE(log.contains("Unsupported keyed value"));

  setKeyedValues(d, {{"only", QString("one")}});
  EXPECT_EQ(getKeys(d), QStringList{"only"});
}

// A string value read as a Boolean follows the system's one rule (a
// non-zero leading integer, or on / yes / true), not the first letter.
TEST(KeyedData, StoredStringsReadAsBooleansByTheSystemRule) {
  // Each text serves as both the name and the value of its pair, so names must stay distinct: a
  // lookup by name returns the first match.
  const struct {
    const char* text;
    bool value;
  } cases[] = {
      {"on", true},     {"On", true},     {"YES", true},         {"tRuE", true},   {"1", true},
      {"-3", true},     {" 42", true},    {"7 days", true},      {"t", false},     {"y", false},
      {"no", false},    {"OFF", false},   {"0", false},          {"+0", false},    {"enabled", false},
      {"true ", false}, {"yes please", false},
  };
  QByteArray d;
  for (const auto& c : cases) addValue(d, QString::fromUtf8(c.text), QString::fromUtf8(c.text));
  QTemporaryDir dir;
  const QString path = dir.filePath("values.keyed");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(d), d.size());
  // Closing flushes the buffered bytes, which must be on disk before the path is read again.
  file.close();
  const std::optional<QByteArray> read = dataWithKeyedFile(path);
  ASSERT_TRUE(read);
  for (const auto& c : cases) {
    const QByteArray name(c.text);
    uint64_t valueOffset = 0;
    // The value offset means something only when the pair was found, so this must stop the test
    // before the offset is used.
    ASSERT_NE(getKeyedValueHeaderForKey(*read, QString::fromUtf8(c.text), &valueOffset), NotFound) << c.text;
    // The text is stored as a string, "0" included; the Boolean rule is applied on reading, not on
    // writing.
    ASSERT_EQ(getBigEndian32(reinterpret_cast<const uint8_t*>(read->constData()) + valueOffset), KeyedTag::VXst);
    EXPECT_EQ(boolValueForKeyBuffer(*read, {name.constData(), name.size()}), c.value) << '"' << c.text << '"';
  }
}

TEST(KeyedData, SettingAndRemoving) {
  QByteArray d;
  addUnsigned(d, 1, K1);
  addUnsigned(d, 2, K1);
  // Overwrites the first of the two records in place: the size stays at 32 bytes, and the second
  // record still holds 2. Removing the first one below brings that 2 into view.
  setUnsigned(d, 9, K1);
  EXPECT_EQ(d.size(), 32);
  EXPECT_EQ(unsignedForKey(d, K1), 9u);
  removeUnsignedForKey(d, K1);
  EXPECT_EQ(unsignedForKey(d, K1), 2u);

  // Behind an unknown tag a set appends where no walk reaches it.
  QByteArray hidden = header(fourCharCode("XXXX"), 0, 0) + unsignedRecord(K1, 1);
  // The walk stops at offset 0, so the existing K1 record is not found and a third 16-byte record
  // is appended: 32 + 16 = 48. The getter stops at the same place and gives 0.
  setUnsigned(hidden, 5, K1);
  EXPECT_EQ(hidden.size(), 48);
  EXPECT_EQ(unsignedForKey(hidden, K1), 0u);

  // setString moves the value to the end; an unwritable value keeps the old one.
  QByteArray s;
  addString(s, "old", K1);
  addUnsigned(s, 3, K2);
  EXPECT_TRUE(setString(s, "new", K1));
  EXPECT_EQ(s.right(3), "new");
  // A null string cannot be written, and the call must fail before it removes the old record.
  EXPECT_FALSE(setString(s, QString(), K1));
  EXPECT_EQ(stringForKey(s, K1), "new");
  EXPECT_FALSE(setString(s, QString(QChar(0xD800)), K1));  // lone surrogate
  EXPECT_EQ(stringForKey(s, K1), "new");

  // Together with "new" there are now three strings under K1. Unlike the unsigned removal above,
  // this one takes them all and leaves the K2 number alone.
  addStrings(s, {"x", "y"}, K1);
  removeStringsForKey(s, K1);
  EXPECT_EQ(numberOfStringsForKey(s, K1), 0u);
  EXPECT_EQ(unsignedForKey(s, K2), 3u);

  // Removal on malformed data cuts at the first bad record and says so.
  LogCapture log;
  // Four 16-byte records with the unknown tag third. The first goes because it matches, the third
  // and fourth because the cut starts at the unknown tag, so only the second is left.
  QByteArray bad = unsignedRecord(K1, 1) + unsignedRecord(K2, 2) + header(fourCharCode("XXXX"), 0, 0) +
                   unsignedRecord(K2, 3);
  removeUnsignedForKey(bad, K1);
  EXPECT_EQ(bad, unsignedRecord(K2, 2));
  EXPECT_TRUE(log.contains("malformed"));
  // Ten bytes are too few for a header, so the cut starts at offset 0 and nothing remains.
  QByteArray ten("0123456789");
  removeDataForKey(ten, K1);
  EXPECT_TRUE(ten.isEmpty());
}

TEST(KeyedData, ComparisonAndGenericWalk) {
  QByteArray xx, xy;
  addString(xx, "x", K1);
  addString(xx, "x", K1);
  addString(xy, "x", K1);
  addString(xy, "y", K1);
  // The comparison is one-sided. Both records of xx equal the first record of xy, but the "y" in
  // xy is compared with the first record of xx, which is "x", so swapping the arguments changes
  // the answer.
  EXPECT_TRUE(isEqualToKeyedData(xx, xy, 0));
  EXPECT_FALSE(isEqualToKeyedData(xy, xx, 0));
  EXPECT_FALSE(isEqualToKeyedData(xx, std::nullopt, 0));

  QByteArray d;
  addUnsigned(d, 7, K1);
  addDouble(d, 2.0, K1);
  addString(d, "s", K2);
  addData(d, "raw", K2);
  struct Seen { int fixed = 0, strings = 0; uint32_t un = 0; } seen;
  // The plus sign turns the lambda into a plain function pointer, which cannot capture; the
  // counters therefore travel through the context pointer.
  auto handler = +[](uint32_t tag, uint32_t, const void* value, void* context) {
    auto* s = static_cast<Seen*>(context);
    if (tag == KeyedTag::VXst) {
      ++s->strings;
      EXPECT_EQ(*static_cast<const QString*>(value), "s");
    } else {
      ++s->fixed;
      // The tag decides what the value pointer refers to, so the cast must follow a tag check.
      if (tag == KeyedTag::VXun) s->un = *static_cast<const uint32_t*>(value);
    }
    return true;
  };
  // Two fixed records and one string make 3; the raw data record is never passed to a handler.
  EXPECT_EQ(handleKeyedDataUsingHandler(d, handler, 0, true, false, &seen), 3u);
  EXPECT_EQ(seen.un, 7u);
  EXPECT_EQ(handleKeyedDataUsingHandler(d, handler, KeyedTag::VXdt, true, false, &seen), 0u);
  // A VXst marker without the strings flag passes nothing.
  EXPECT_EQ(handleKeyedDataUsingHandler(d, handler, KeyedTag::VXst, false, false, &seen), 0u);
  EXPECT_EQ(handleKeyedDataUsingHandler(d, handler, KeyedTag::VXun, false, false, &seen), 1u);
}

// Needs the plistutil program on the search path. Property lists are exchanged with it in both
// directions, so an encoder and decoder that share the same mistake do not pass unnoticed.
TEST(KeyedData, PropertyListsInteroperateWithPlistutil) {
  QTemporaryDir dir;
  const QVariantMap plist{{"name", QString("Zoë")}, {"count", 3}, {"list", QVariantList{1.5, true}},
                          {"data", QByteArray("\x00\x01", 2)}};
  QByteArray d;
  ASSERT_TRUE(addPlist(d, plist, K1));
  // The integer was stored from an int but comes back as a 64-bit one, hence qint64(3) in the
  // expected map.
  EXPECT_EQ(plistForKey(d, K1)->toMap(), (QVariantMap{{"name", QString("Zoë")}, {"count", qint64(3)},
                                                      {"list", QVariantList{1.5, true}},
                                                      {"data", QByteArray("\x00\x01", 2)}}));
  const QString bin = dir.filePath("payload.plist");
  {
    // The inner block closes the file, and so flushes it, before plistutil opens it.
    QFile f(bin);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The VXpl payload itself, cut out of the record.
    f.write(d.mid(16));
  }
  QProcess p;
  p.start("plistutil", {"-i", bin, "-f", "xml", "-o", dir.filePath("out.xml")});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
  QFile xml(dir.filePath("out.xml"));
  ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
  const QByteArray xmlText = xml.readAll();
  EXPECT_TRUE(xmlText.contains("<string>Zoë</string>"));

  // And back: a binary plist written by plistutil, read from a VXpl record.
  p.start("plistutil", {"-i", dir.filePath("out.xml"), "-f", "bin", "-o", dir.filePath("back.bplist")});
  ASSERT_TRUE(p.waitForFinished(60000));
  QFile back(dir.filePath("back.bplist"));
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  // One payload is binary and the other XML; the reader must accept both forms.
  QByteArray d2 = payload(KeyedTag::VXpl, K1, back.readAll()) + payload(KeyedTag::VXpl, K2, xmlText);
  EXPECT_EQ(plistForKey(d2, K1)->toMap().value("name").toString(), "Zoë");
  EXPECT_EQ(plistForKey(d2, K2)->toMap().value("count").toLongLong(), 3);
  // The record itself is well formed and only its payload is not a property list, so the result is
  // nothing rather than an empty value.
  EXPECT_FALSE(plistForKey(payload(KeyedTag::VXpl, K1, "garbage"), K1).has_value());
}

TEST(KeyedData, KeyedStringFiles) {
  QTemporaryDir dir;
  // The "sub" directory does not exist yet, so the writer has to create it.
  const QString path = dir.filePath("sub/strings.keyed");
  QStringList strings{"alpha", "", "gamma"};
  EXPECT_TRUE(writeKeyedStringsToFile(strings, path, true));
  // Starts with an old entry to show that reading replaces the list instead of adding to it.
  QStringList read{"stale"};
  EXPECT_TRUE(readKeyedStringsFromFile(read, path));
  EXPECT_EQ(read, (QStringList{"alpha", "gamma"}));
  EXPECT_TRUE(writeKeyedStringsToFile({}, path, false));
  // The format has no file header, so an empty list is an empty file.
  EXPECT_EQ(QFile(path).size(), 0);
  EXPECT_FALSE(readKeyedStringsFromFile(read, dir.filePath("missing")));
  // The list is emptied even when reading fails, so a caller is not left with the previous file's
  // strings.
  EXPECT_TRUE(read.isEmpty());
  EXPECT_FALSE(dataWithKeyedFile(dir.filePath("missing")).has_value());
}

}  // namespace
}  // namespace orvix::storage

namespace orvix::storage {
namespace {

// Damaged copies of a real record set: every reader and editor must stay
// inside the buffer and give defaults (run under ASan to see a stray read).
TEST(KeyedData, DamagedBuffersNeverReadPastTheEnd) {
  QByteArray good;
  addString(good, "http://example.org/", KeyedKey::URL);
  addValue(good, QString("v"), "name");
  addValue(good, QVariantMap{{"k", 1}}, "plist");
  addUnsignedLongLong(good, 7, KeyedKey::POS);
  addData(good, QByteArray(40, 'd'), K1);
  // Keeps the warnings that removals log on malformed data out of the test output.
  LogCapture quiet;
  // The fixed seed gives the same damage in each run, so a failure can be repeated.
  QRandomGenerator rng(42);
  for (int round = 0; round < 2000; ++round) {
    // The upper bound is exclusive, so the + 1 lets the untruncated buffer occur as well as the
    // empty one.
    QByteArray d = good.left(rng.bounded(good.size() + 1));
    // Overwrites up to three bytes, which can turn a tag into an unknown one or a payload length
    // into one that runs past the end.
    for (int flips = rng.bounded(4); flips > 0 && !d.isEmpty(); --flips) {
      d[rng.bounded(d.size())] = char(rng.bounded(256));
    }
    QByteArray copy(d.constData(), d.size());  // exact-size heap buffer
    (void)isValid(copy);
    (void)stringForKey(copy, KeyedKey::URL);
    (void)getKeyedValues(copy);
    (void)getValueForKey(copy, "plist");
    (void)numberOfKeyedData(copy, 0);
    (void)isEqualToKeyedData(copy, good, 0);
    (void)isEqualToKeyedData(good, copy, 0);
    // Editors run after the readers because a removal may cut off the damaged tail that the
    // readers are meant to face.
    removeValueForKey(copy, "name");
    removeDataForKey(copy, K1);
    setUnsignedLongLong(copy, 9, KeyedKey::POS);
  }
}

}  // namespace
}  // namespace orvix::storage
