/*
 * Checks the sheet tokenizer, the sheet file reader, the BibTeX parser and the quoted-field
 * writer. Short literal texts go through split, which passes them to valuesSeparatedByTab, and
 * pythonRows gives a second, independent answer for the plain comma cases. The file tests write
 * small sheets to a temporary folder or read a bibliography from the test data, then look at the
 * rows, the header flag and the column count. Several tests reuse one out variable across calls,
 * so the order of the calls within them matters.
 */
#include "extraction/sheets.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "extraction/metadata_store.h"

namespace orvix::extraction {
namespace {

// Quotes are honoured by default here, unlike in SheetSplitOptions, where `quoted` starts as
// false. The row limit stays at 0, so a case that needs one calls valuesSeparatedByTab directly.
QList<QStringList> split(const QString& text, bool preferTabs = false, bool quoted = true, uint64_t* columns = nullptr,
                         QString* separator = nullptr, bool* definition = nullptr) {
  return valuesSeparatedByTab(text, {.preferTabs = preferTabs,
                                     .quoted = quoted,
                                     .numberOfColumns = columns,
                                     .definition = definition,
                                     .separator = separator});
}

// Rows as Python's csv module reads the text (dialect excel, comma).
QList<QStringList> pythonRows(const QString& text) {
  QProcess p;
  // The `any(r)` filter drops rows whose fields are all empty, because the tokenizer does not keep
  // such rows either. `keepends=True` preserves the line breaks, which the reader needs to rebuild
  // a quoted field that spans two lines.
  p.start("/usr/bin/python3", {"-c",
                      "import csv,sys,json;print(json.dumps([r for r in "
                      "csv.reader(sys.stdin.read().splitlines(keepends=True)) if any(r)]))"});
  p.write(text.toUtf8());
  // Python reads its input to the end before it prints, so it would wait until the channel is
  // closed. If the interpreter cannot start, the output is empty, the result has no rows and the
  // comparison fails instead of passing unnoticed.
  p.closeWriteChannel();
  p.waitForFinished();
  QList<QStringList> rows;
  for (const QJsonValue& row : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
    QStringList fields;
    for (const QJsonValue& f : row.toArray()) fields << f.toString();
    rows << fields;
  }
  return rows;
}

TEST(Sheets, RFC4180ExamplesAgreeWithPythonsReader) {
  const char* examples[] = {
      "aaa,bbb,ccc\r\nzzz,yyy,xxx\r\n",
      "aaa,bbb,ccc\r\nzzz,yyy,xxx",
      "field_name,field_name,field_name\r\naaa,bbb,ccc\r\nzzz,yyy,xxx\r\n",
      "\"aaa\",\"bbb\",\"ccc\"\r\nzzz,yyy,xxx",
      "\"aaa\",\"b\r\nbb\",\"ccc\"\r\nzzz,yyy,xxx",
      "\"aaa\",\"b\"\"bb\",\"ccc\"",
      "a,\"x,y\",c\nd,,f\n",
      "\"\"\"quoted\"\" start\",2\n",
  };
  for (const char* example : examples) {
    SCOPED_TRACE(example);
    const QString text = QString::fromUtf8(example);
    EXPECT_EQ(split(text), pythonRows(text));
  }
}

TEST(Sheets, SeparatorChoiceAndEdgeCases) {
  QString separator;
  split("a;b\nc;d", true, true, nullptr, &separator);
  EXPECT_EQ(separator, ";");  // no tab: semicolons even when tabs are preferred
  // One tab against one comma is a tie, which the comma wins; the next text has two tabs against
  // one comma and gives the tab.
  split("a\tb,c", false, true, nullptr, &separator);
  EXPECT_EQ(separator, ",");  // a tab must outnumber commas and semicolons
  split("a\tb\tc,d", false, true, nullptr, &separator);
  EXPECT_EQ(separator, "\t");
  split("\"a,b,c\";d", false, true, nullptr, &separator);
  EXPECT_EQ(separator, ";");  // separators inside quotes are not counted
  split("", false, true, nullptr, &separator);
  EXPECT_EQ(separator, ";");

  EXPECT_EQ(split("\"a\"\"b\",c\n"), (QList<QStringList>{{"a\"b", "c"}}));
  EXPECT_EQ(split("x,yz"), (QList<QStringList>{{"x", "yz"}}));  // last unit belongs to the last field
  uint64_t columns = 0;
  // Three separators make three empty fields, as nothing is added after the final one. That row
  // sets the column count to 3 although the only row returned has two fields.
  EXPECT_EQ(split(",,,\na,b\n", false, true, &columns), (QList<QStringList>{{"a", "b"}}));
  EXPECT_EQ(columns, 3u);  // the empty row is not kept but counts
  EXPECT_EQ(split("a,b,\nc\n"), (QList<QStringList>{{"a", "b"}, {"c"}}));  // no field after a final separator
  EXPECT_EQ(split("a\tb\n\nc\td\n", true, false), (QList<QStringList>{{"a", "b"}, {"c", "d"}}));
  // Must start as false, since the tokenizer only ever sets it to true. Both rows below have an
  // empty first field, which is the condition for that.
  bool definition = false;
  split(",x\n,y\n", false, true, nullptr, nullptr, &definition);
  EXPECT_TRUE(definition);
  EXPECT_EQ(valuesSeparatedByTab("1\n2\n3\n4\n", {.quoted = true, .maxRows = 2}).size(), 2);
  // Malformed quoting never fails.
  EXPECT_EQ(split("\"open,field\nnext").size(), 1);
  // A doubled quote before a separator with no closing quote ahead ends the
  // quoted part.
  EXPECT_EQ(split("x,y\n\"a\"\",b\n"), (QList<QStringList>{{"x", "y"}, {"a\"", "b"}}));
}

TEST(Sheets, HeaderFromAttributeOrFromTheFirstRows) {
  QTemporaryDir dir(QDir::currentPath() + "/sheet-XXXXXX");
  // The file object is destroyed when the lambda returns, which flushes and closes it, so the
  // bytes are on disk before the caller opens the path.
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return dir.filePath(name);
  };
  bool header = false;
  uint64_t columns = 0;
  const QString words = write("words.csv", "Name,Age\nAnn,42\n");
  ASSERT_TRUE(sheetWithContentsOfFile(words, 0xFFFFFFFF, nullptr, 0, &header, &columns));
  EXPECT_TRUE(header);
  EXPECT_EQ(columns, 2u);
  const QString numbers = write("numbers.tsv", "a\tb\nc\td\n");
  // `header` is still true from words.csv, so this also shows that the file reader clears the
  // flag, which the tokenizer alone does not do.
  ASSERT_TRUE(sheetWithContentsOfFile(numbers, 0xFFFFFFFF, nullptr, 0, &header, &columns));
  EXPECT_FALSE(header);
  // The same file was just read as having no header, so a true flag can come only from the
  // attribute. The check is skipped where the attribute cannot be stored.
  if (VXMetaDataStore::setObject(QStringLiteral("1"), kSheetHeaderAttribute, numbers, true)) {
    ASSERT_TRUE(sheetWithContentsOfFile(numbers, 0xFFFFFFFF, nullptr, 0, &header, &columns));
    EXPECT_TRUE(header);
  }
  EXPECT_FALSE(sheetWithContentsOfFile(write("x.txt", "a,b"), 0xFFFFFFFF, nullptr, 0, &header, &columns));
  EXPECT_EQ(sheetFormatOfFile("/a/b.TaB"), kSheetTSV);
  EXPECT_EQ(sheetFormatOfFile("/a/b.id2xf"), kSheetID2XF);
}

TEST(Sheets, BibTeXEntriesMacrosAndTypeFilter) {
  QFile file(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/entries.bib"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  QStringList keys;
  const auto entries = BibTeXEntriesNamed(text, QString(), &keys);
  ASSERT_EQ(entries.size(), 14);
  EXPECT_EQ(keys.first(), "@");
  EXPECT_TRUE(keys.contains("howpublished"));
  EXPECT_FALSE(keys.contains("acm"));  // macro names are no fields
  const auto& article = entries[0];
  EXPECT_EQ(article.value("@"), "article-full");
  EXPECT_EQ(article.value("journal"), "G-Animal's Journal");
  EXPECT_EQ(article.value("year"), "1986");
  EXPECT_EQ(article.value("note"), "The \"gnats\" issue");
  // Macros are replaced inside longer words too.
  EXPECT_EQ(entries[5].value("booktitle"), "Proc. of the 10th Symposium on the Theory of Computing");
  EXPECT_EQ(entries[5].value("organization"), "Association for Computing Machinery");
  EXPECT_EQ(entries[6].value("title"), "Reference");  // a TeX command and its blank dropped
  EXPECT_EQ(entries[8].value("note"), "2 kept, dropped");
  EXPECT_EQ(entries[12].value("note"), "Talk given at Association for Computing Machinery");
  EXPECT_EQ(entries[13].value("title"), "On Notions of Information Transfer in VLSI Circuits");

  QStringList filteredKeys;
  const auto books = BibTeXEntriesNamed(text, "book", &filteredKeys);
  ASSERT_EQ(books.size(), 1);
  EXPECT_EQ(books[0].value("publisher"), "Addison-Wesley");
  EXPECT_EQ(filteredKeys, keys);  // skipped entries still name their fields

  uint64_t columns = 0;
  bool header = false;
  // The row limit of 1 is passed on purpose: 14 entries and the row of names still give 15 rows.
  const auto rows = sheetWithContentsOfFile(file.fileName(), 0xFFFFFFFF, nullptr, 1, &header, &columns);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 15);  // names, then one row per entry; no row limit
  EXPECT_EQ(rows->first(), keys);
  EXPECT_EQ(columns, static_cast<uint64_t>(keys.size()));
  // Row 0 holds the field names, so row 2 belongs to entries[1], whose journal cell is empty.
  EXPECT_EQ((*rows)[2][keys.indexOf("journal")], "");
}

TEST(Sheets, DoubleQuotedFieldWriter) {
  QString line;
  appendDoubleQuotedField(line, "say \"hi\"", true);
  // A null string is still written as a pair of quotes, so the field keeps its place in the line,
  // and `false` ends the line.
  appendDoubleQuotedField(line, QString(), false);
  EXPECT_EQ(line, "\"say \"\"hi\"\"\";\"\"\n");
}

}  // namespace
}  // namespace orvix::extraction
