/*
 * Builds small dictionaries by hand and checks what the typed readers, code-keyed lookups,
 * localised strings, serialising filters, locked dictionary and file formats make of them. The
 * tests share no state, so they can run in any order. The last one goes from value to bytes and
 * back, then hands the bytes to Python's plistlib, so an encoding that our own reader alone
 * accepts would still fail.
 */
#include "services/plist_value.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <thread>

#include "services/testing/helper_test_support.h"

namespace orvix::services {
namespace {

using testing::LogCapture;

// A present string without a number is not a missing value: "letters" reads as 0 and false, while
// a date, a blob and a missing key give the defaults.
TEST(PlistValue, TypedReadsFallBackOnlyWhenAbsent) {
  PlistValue d = PlistValue::dictionary();
  d.insert("twelve", "12");
  d.insert("letters", "abc");
  d.insert("no", false);
  d.insert("real", 2.75);
  d.insert("date", QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
  d.insert("blob", QByteArray("x"));
  d.insert("nan", std::nan(""));
  // Strings read as Booleans by the system's rule, not by their first letter.
  d.insert("on", "On");
  d.insert("t", "t");
  d.insert("yes", " +0Yes");
  // The highest unsigned 64-bit number fits neither int64_t nor a double exactly, so reading it
  // back unchanged shows that it stays an unsigned integer.
  d.insert("big", static_cast<quint64>(18446744073709551615ull));
  struct Case {
    const char* key;
    int64_t integer;
    bool boolean;
    double real;
  } cases[] = {
      {"twelve", 12, true, 12.0},   {"letters", 0, false, 0.0},  {"no", 0, false, 0.0},
      {"real", 2, true, 2.75},      {"date", -7, true, -7.0},    {"blob", -7, true, -7.0},
      {"missing", -7, true, -7.0},  {"on", 0, true, 0.0},      {"t", 0, false, 0.0},
      {"yes", 0, false, 0.0},
  };
  // No entry converts to -7, so -7 in the table marks a fallback. The Boolean default is true, so
  // a false there comes from the stored value; 2.75 loses its fraction and reads as 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(integerForKey(d, c.key, -7), c.integer);
    EXPECT_EQ(boolForKey(d, c.key, true), c.boolean);
    EXPECT_EQ(doubleForKey(d, c.key, -7.0f), c.real);
  }
  // NaN differs from itself, so the table's equality checks can't cover it.
  EXPECT_TRUE(std::isnan(doubleForKey(d, "nan", 1.0f)));
  EXPECT_EQ(unsignedLongLongForKey(d, "big"), 18446744073709551615ull);
  EXPECT_EQ(doubleForKey(d, "missing", 0.1f), static_cast<double>(0.1f));  // widened from single precision
  EXPECT_EQ(intForKey(d, "twelve"), 12);
  EXPECT_EQ(stringForKey(d, "real"), PlistValue(2.75));  // as it is, no kind check
  EXPECT_EQ(objectForKey(d, "missing", "fallback"), PlistValue("fallback"));
  EXPECT_TRUE(contentDateForKey(d, "twelve").isNull());
  EXPECT_EQ(contentDateForKey(d, "date"), QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
  // Values of other kinds than dictionaries have no keys.
  EXPECT_EQ(integerForKey(PlistValue("x"), "twelve", 5), 5);
}

TEST(PlistValue, FourCharacterCodesAndLocalisedValues) {
  // The four bytes 54 49 54 4C are the ASCII letters of the string key below.
  const uint32_t TITL = 0x5449544C;
  PlistValue d = PlistValue::dictionary();
  d.insert(QStringLiteral("TITL"), "by string");
  EXPECT_EQ(objectForCode(d, TITL), PlistValue("by string"));
  // A given default wins over the string key, which was found a line above without one.
  EXPECT_EQ(objectForCode(d, TITL, "fallback"), PlistValue("fallback"));
  // The number key goes before the string key when both are there.
  d.insert(codeNumberKey(TITL), "by number");
  EXPECT_EQ(objectForCode(d, TITL), PlistValue("by number"));
  EXPECT_EQ(objectForKeyOrCode(d, "other", 0x41424344), PlistValue());
  // A code with the high bit set keys as a negative number.
  EXPECT_EQ(codeNumberKey(0xFFFFFFFE), PlistKey(qint64(-2)));

  PlistValue names = PlistValue::dictionary();
  names.insert("en", "Hello");
  d.insert("greeting", names);
  // Neither "de_DE" nor "de" is there, so the lookup ends at "en", though the caller did not list
  // it.
  EXPECT_EQ(localizedStringForKey(d, "greeting", "fb", {"de_DE", "de"}), QStringLiteral("Hello"));
  names.insert("de", "Hallo");
  // `d` holds its own copy of `names`, so the changed dictionary has to be inserted again.
  d.insert("greeting", names);
  EXPECT_EQ(localizedStringForKey(d, "greeting", "fb", {"de_DE", "de"}), QStringLiteral("Hallo"));
  PlistValue numbers = PlistValue::dictionary();
  numbers.insert("en", 3);
  d.insert("count", numbers);
  EXPECT_EQ(localizedStringForKey(d, "count", "fb", {"en"}), QStringLiteral("fb"));
  // Writing with none removes only the chosen localisation.
  setLocalizedString(d, "greeting", QString(), {"de"});
  EXPECT_EQ(d.value("greeting").size(), 1);
  EXPECT_EQ(d.value("greeting").value("en"), PlistValue("Hello"));
  setLocalizedString(d, "plain", QStringLiteral("text"));
  EXPECT_EQ(d.value("plain"), PlistValue("text"));
  setLocalizedString(d, "plain", QString());
  EXPECT_FALSE(d.contains("plain"));
}

TEST(PlistValue, SerializableRepresentationAndCollectedValues) {
  const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  PlistValue tree = PlistValue::dictionary();
  // One blob lies in the array and one under a key, which makes two warnings; the array closes the
  // gap.
  tree.insert("dates", PlistArray{t, t, QByteArray("x"), t});
  tree.insert("blob", QByteArray("data"));
  tree.insert(qint64(7), "seven");
  LogCapture log;
  std::optional<PlistValue> clean = serializableDictionaryRepresentation(tree);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->value("dates"), PlistValue(PlistArray{t, t, t}));
  EXPECT_FALSE(clean->contains("blob"));
  EXPECT_EQ(clean->value(qint64(7)), PlistValue("seven"));
  EXPECT_EQ(log.lines(), QStringList(2, QStringLiteral("WARNING: Invalid property list object: Data")));
  // With true as second argument the blobs stay, so the result equals the tree.
  EXPECT_EQ(*makeSerializableDictionaryRepresentation(tree, true), tree);

  PlistValue inner = PlistValue::dictionary();
  inner.insert("k", 1);
  PlistValue listed = PlistValue::dictionary();
  listed.insert("k", 2);
  PlistValue outer = PlistValue::dictionary();
  outer.insert("a", inner);
  // `inner` lies one array deeper here. Arrays within arrays are not searched, or its 1 would turn
  // up twice in the result.
  outer.insert("b", PlistArray{listed, PlistValue(PlistArray{inner}), 5});
  outer.insert("k", 3);
  EXPECT_EQ(serializedValuesForKey(outer, "k"), (PlistArray{1, 2, 3}));
}

TEST(PlistValue, CopiesAreIndependentAndSharedDictionariesLock) {
  PlistValue a = PlistValue::dictionary();
  a.insert("x", 1);
  PlistValue b = a;
  b.insert("x", 2);
  EXPECT_EQ(integerForKey(a, "x"), 1);
  EXPECT_EQ(integerForKey(b, "x"), 2);

  SynchronizedDictionary shared;
  std::vector<std::thread> threads;
  // Each key has one writer, so its last value is 499 whatever the interleaving, while a neighbour
  // reads it: thread 3 reads k0.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 500; ++i) {
        shared.setSynchronizedObject(i, QStringLiteral("k%1").arg(t));
        shared.synchronizedObjectForKey(QStringLiteral("k%1").arg((t + 1) % 4));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.synchronizedObjectForKey("k0"), PlistValue(499));
  shared.setSynchronizedObject(PlistValue(), "k0");
  EXPECT_FALSE(shared.snapshot().contains("k0"));
}

TEST(PlistValue, FilesRoundTripAndPeersReadThem) {
  PlistValue d = PlistValue::dictionary();
  d.insert("name", "Nöllet");
  d.insert("on", true);
  d.insert("count", qint64(-3));
  d.insert("ratio", 0.5);
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end.
  d.insert("blob", QByteArray("\0\1\2", 3));
  d.insert("when", QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC));
  d.insert("list", PlistArray{"a", 1});
  d.insert(qint64(42), "number key");
  for (const QByteArray& bytes : {binaryPlistData(d), xmlPlistData(d)}) {
    std::optional<PlistValue> back = plistValueFromData(bytes);
    ASSERT_TRUE(back);
    PlistValue expected = d;
    expected.remove(qint64(42));
    expected.insert("42", "number key");  // integer keys are written as text
    EXPECT_EQ(*back, expected);
  }
  EXPECT_FALSE(plistValueFromData("not a plist"));
  // Cut to 40 bytes, the binary form has lost the trailer at its end and must be refused, not read
  // in part.
  EXPECT_FALSE(plistValueFromData(binaryPlistData(d).left(40)));
  EXPECT_TRUE(binaryPlistData(PlistValue()).isEmpty());

  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("p.plist")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(binaryPlistData(d));
  file.close();
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import plistlib,sys; p=plistlib.load(open(sys.argv[1],'rb')); "
                               "print(p['name'], p['count'], p['list'], p['42'], p['when'].isoformat())"),
                file.fileName()});
  ASSERT_TRUE(python.waitForFinished(60000));
  // 1700000000000 ms are 2023-11-14 22:13:20 UTC; plistlib gives dates without a zone, so no
  // offset follows.
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
            QStringLiteral("Nöllet -3 ['a', 1] number key 2023-11-14T22:13:20"));
}

}  // namespace
}  // namespace orvix::services
