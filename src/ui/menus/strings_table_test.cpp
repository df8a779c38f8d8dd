/*
 * Checks the reader and writer of string tables, the language lookup in StringsBundle, and the
 * answer of the unavailable window generator. Parsing is driven from byte arrays and its results
 * are compared either with expectSample or with the table that was written. The lookup tests build
 * language folders in a temporary directory and reset the static languages and caches around each
 * test. The writer tests check exact bytes once, then read files back and compare whole tables.
 */
#include "ui/menus/strings_table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include "platform/log.h"
#include "ui/menus/window_source.h"

namespace orvix::ui {
namespace {

// A hand-written table using every feature of the format.
constexpr char Sample[] =
    "/* Menu titles */\n"
    "\"File\" = \"Ablage\";\n"
    "// a line comment\n"
    "\"Quote \\\"here\\\"\" = \"Zitat \\\"hier\\\"\";\n"
    "\"Lines\" = \"one\\ntwo\\tthree\";\n"
    "\"Back\\\\slash\" = \"C:\\\\new\";\n"
    "\"Unicode\" = \"\\U00e9t\\u00E9 \\101\";\n"
    "Bare = bare_value.1;\n"
    "\"Alone\";\n"
    "\"Résumé\" = \"Lebenslauf\" ; \n"
    "\"Twice\" = \"first\";\n\"Twice\" = \"second\";\n";

void expectSample(const StringsTable& t) {
  EXPECT_EQ(t.value(u"File"_qs), u"Ablage"_qs);
  EXPECT_EQ(t.value(u"Quote \"here\""_qs), u"Zitat \"hier\""_qs);
  EXPECT_EQ(t.value(u"Lines"_qs), u"one\ntwo\tthree"_qs);
  EXPECT_EQ(t.value(u"Back\\slash"_qs), u"C:\\new"_qs);
  EXPECT_EQ(t.value(u"Unicode"_qs), u"été A"_qs);
  EXPECT_EQ(t.value(u"Bare"_qs), u"bare_value.1"_qs);
  EXPECT_EQ(t.value(u"Alone"_qs), u"Alone"_qs);
  EXPECT_EQ(t.value(u"Résumé"_qs), u"Lebenslauf"_qs);
  EXPECT_EQ(t.value(u"Twice"_qs), u"second"_qs);
}

TEST(StringsTable, ReadsUtf8AndUtf16WithEitherByteOrder) {
  const QString text = QString::fromUtf8(Sample);
  auto utf8 = parseStringsTable(QByteArray(Sample));
  ASSERT_TRUE(utf8);
  expectSample(*utf8);
  auto utf8Bom = parseStringsTable(QByteArray("\xEF\xBB\xBF") + Sample);
  ASSERT_TRUE(utf8Bom);
  expectSample(*utf8Bom);
  for (auto encoding : {QStringConverter::Utf16LE, QStringConverter::Utf16BE}) {
    // A UTF-16 encoder adds no byte order mark unless asked, and the mark is what tells the two
    // byte orders apart in the data.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    const QByteArray data = encoder(text);
    auto t = parseStringsTable(data);
    ASSERT_TRUE(t);
    expectSample(*t);
  }
}

TEST(StringsTable, MalformedTablesAreRefusedWithTheLine) {
  struct Case {
    const char* data;
    int line;
  };
  const Case cases[] = {
      {"\"a\" = \"b\"\n\"c\" = \"d\";", 2},  // missing ";"
      {"\"a\" = \"b;\n", 2},               // unterminated string
      {"/* open comment\n\"a\" = \"b\";", 1},
      {"\"a\" = ;", 1},
      {"\"a\" = \"\\U\";", 1},
      {"\"a\" \"b\";", 1},
  };
  for (const Case& c : cases) {
    // A fresh error for each case keeps a message left by an earlier one from satisfying the
    // checks.
    StringsTableError error;
    EXPECT_FALSE(parseStringsTable(QByteArray(c.data), &error)) << c.data;
    EXPECT_EQ(error.line, c.line) << c.data;
    EXPECT_FALSE(error.message.isEmpty());
  }
  StringsTableError error;
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte. In the next check the
  // mark FF FE is followed by one byte, half a UTF-16 unit.
  EXPECT_FALSE(parseStringsTable(QByteArray("\"a\" = \"\xC3\x28\";"), &error));  // not UTF-8
  EXPECT_FALSE(parseStringsTable(QByteArray("\xFF\xFE\x41"), &error));            // odd UTF-16
  // A table without entries is still a table: the result holds a value, and that value is empty.
  EXPECT_TRUE(parseStringsTable(QByteArray("  /* nothing */ \n")));
}

TEST(StringsTable, WrittenTablesReadBackUnchanged) {
  StringsTable table;
  // The key holds a backslash followed by the letter n. Unless the writer doubles the backslash,
  // it would read back as a line break, which the next entry holds for real.
  table.insert(u"Path \\n not a line break"_qs, u"C:\\temp\\new \"quoted\""_qs);
  table.insert(u"Real\nbreak\tand tab"_qs, QString(u"bell "_qs) + QChar(7) + u" \\\\ end"_qs);
  table.insert(u""_qs, u"empty key"_qs);
  auto back = parseStringsTable(stringsTableData(table));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, table);
}

// Languages and caches are static in StringsBundle, so one test's settings would otherwise leak
// into the next.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    StringsBundle::clearCaches();
  }
  void TearDown() override {
    StringsBundle::setPreferredLanguages({});
    StringsBundle::clearCaches();
  }
  // Creates the parent folders first, because QFile does not. The file is closed when f goes out
  // of scope, so its data is on disk before a bundle looks for it.
  void write(const QString& relative, const QByteArray& data) {
    const QString path = dir_.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  QTemporaryDir dir_;
};

TEST_F(BundleTest, PicksTheFirstPreferredLanguageThenEnglishThenTheFolder) {
  write(u"de.lproj/Localizable.strings"_qs, "\"File\" = \"Ablage\";");
  write(u"en.lproj/Localizable.strings"_qs, "\"File\" = \"File (en)\";");
  write(u"Panel.strings"_qs, "\"Close\" = \"Close!\";");
  StringsBundle bundle(dir_.path());
  // Nothing is written for de_AT, so "Ablage" shows that the lookup goes on to the German folder.
  StringsBundle::setPreferredLanguages({u"de_AT"_qs, u"de"_qs});
  EXPECT_EQ(bundle.localizedString(u"File"_qs), u"Ablage"_qs);
  EXPECT_EQ(bundle.localizedString(u"Close"_qs, u"Panel"_qs), u"Close!"_qs);
  // Starts as true so that the false below must come from the call.
  bool found = true;
  EXPECT_EQ(bundle.localizedString(u"Missing"_qs, QString(), &found), u"Missing"_qs);
  EXPECT_FALSE(found);
  // There is no French folder, so the same bundle now falls back to English, without the caches
  // being cleared in between.
  StringsBundle::setPreferredLanguages({u"fr"_qs});
  EXPECT_EQ(bundle.localizedString(u"File"_qs), u"File (en)"_qs);
  EXPECT_EQ(StringsBundle().localizedString(u"File"_qs), u"File"_qs);  // no folder
}

TEST_F(BundleTest, AMalformedTableIsLoggedOnceAndTranslatesNothing) {
  write(u"en.lproj/Broken.strings"_qs, "\"File\" = \"Ablage\"\n\"Edit\" = \"Bearbeiten\";");
  StringsBundle::setPreferredLanguages({u"en"_qs});
  StringsBundle bundle(dir_.path());
  QStringList lines;
  // The sink refers to the local list, so the old one must be put back before the list goes away.
  // The checks in between are EXPECTs, which do not return early and skip that.
  auto old = setLogSink([&](const QByteArray& line) { lines << QString::fromUtf8(line); });
  // This entry stands before the error, yet it is not translated either: a malformed table gives
  // nothing at all.
  EXPECT_EQ(bundle.localizedString(u"File"_qs, u"Broken"_qs), u"File"_qs);
  EXPECT_EQ(bundle.localizedString(u"Edit"_qs, u"Broken"_qs), u"Edit"_qs);
  setLogSink(old);
  // Two lookups leave one line. This must be an ASSERT, since the checks below index the list.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(u"ERROR: Strings table "_qs));
  EXPECT_TRUE(lines[0].contains(u"line 2"_qs));
}

}  // namespace
}  // namespace orvix::ui

namespace orvix::ui {
namespace {

// The marker keeps a file that cannot be opened distinct from an empty one.
QByteArray fileContents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

TEST(StringsTableWriter, EscapesAndRoundTripsThroughTheReader) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"t.strings"_qs);
  StringsTable table;
  table.insert(u"q\"uote"_qs, u"line\nfeed\rreturn\ttab \\ back"_qs);
  ASSERT_TRUE(writeStringsToFile(table, path, false));
  // With a single entry the bytes do not depend on the order in which a table is written.
  EXPECT_EQ(fileContents(path), QByteArray("\"q\\\"uote\" = \"line\\nfeed\\rreturn\\ttab \\\\ back\";\n"));

  // Awkward values come back as they went in, atomically written or not.
  table.insert(u"literal"_qs, u"two characters: \\n, \\\" and \\\\"_qs);
  // Characters above U+FFFF take two QChars each, so this entry shows that surrogate pairs survive
  // the trip.
  table.insert(u"Gr\u00fc\u00dfe \U0001F600"_qs, u"\U0001D11E clef \u00e9"_qs);
  table.insert(u"'single' /* not a comment */"_qs, u"// nor this"_qs);
  // Both passes write over a file that already exists, so old content must be replaced in either
  // mode.
  for (bool atomically : {false, true}) {
    SCOPED_TRACE(atomically);
    ASSERT_TRUE(writeStringsToFile(table, path, atomically));
    const auto back = readStringsTable(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, table);
  }
}

TEST(StringsTableWriter, EmptyTableAndUnwritablePaths) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"empty.strings"_qs);
  EXPECT_TRUE(writeStringsToFile(StringsTable(), path, true));
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(QFileInfo(path).size(), 0);
  EXPECT_FALSE(writeStringsToFile(StringsTable(), QString(), false));
  // The writer does not create missing parent folders in either mode.
  for (bool atomically : {false, true})
    EXPECT_FALSE(writeStringsToFile(StringsTable{{u"a"_qs, u"b"_qs}}, dir.filePath(u"no/such/folder/x.strings"_qs), atomically));
  EXPECT_FALSE(writeStringsToFile(StringsTable{{u"a"_qs, u"b"_qs}}, dir.path(), false));  // a folder
}

TEST(WindowSource, NotAvailable) {
  Error error;
  EXPECT_TRUE(windowGenerator(nullptr, &error).isNull());
  EXPECT_TRUE(isNotAvailable(error));
}

}  // namespace
}  // namespace orvix::ui
