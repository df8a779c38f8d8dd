// The office kinds of the extractor registry on files the format table does
// not make: spreadsheet cells of every form (written by zip from XML), and
// the compound-file reader on LibreOffice's PowerPoint file and damaged
// copies of it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

#include "extraction/compound_file.h"
#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"
#include "extraction/readers/standard_readers.h"

namespace orvix::extraction {
namespace {

const QString Kinds = QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/kinds/");

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(path.section(u'/', 0, -2));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

void zipInto(const QString& folder, const QString& archive, const QStringList& members) {
  QProcess zip;
  zip.setWorkingDirectory(folder);
  zip.start(QStringLiteral("zip"), QStringList{"-q", "-X", archive} + members);
  ASSERT_TRUE(zip.waitForFinished(60000));
  ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
}

QString textOf(const std::optional<QVariantMap>& map) {
  return map ? map->value(QLatin1String(md::TextContent)).toString() : QString();
}

class OfficeKinds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installStandardReaders(); }  // ZIP members
};

// Inline strings and shared strings with phonetic runs (which are no text),
// formula results and numbers; sheets in the order of their numbers.
TEST_F(OfficeKinds, SpreadsheetCellsOfEveryForm) {
  QTemporaryDir dir;
  const QByteArray ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  writeFile(dir.filePath(QStringLiteral("x/xl/sharedStrings.xml")),
            "<sst " + ns + "><si><t>shared</t></si><si><r><t>ru</t></r><r><t>by</t></r><rPh><t>furigana</t></rPh></si></sst>");
  writeFile(dir.filePath(QStringLiteral("x/xl/worksheets/sheet10.xml")),
            "<worksheet " + ns + "><sheetData><row><c><v>10</v></c></row></sheetData></worksheet>");
  writeFile(dir.filePath(QStringLiteral("x/xl/worksheets/sheet2.xml")),
            "<worksheet " + ns + "><sheetData><row><c t=\"s\"><v>1</v></c><c t=\"inlineStr\"><is><t>inline</t></is></c>"
            "<c t=\"str\"><f>A1</f><v>formula</v></c><c t=\"s\"><v>99</v></c></row>"
            "<row><c t=\"s\"><v>0</v></c><c><v>3.5</v></c></row></sheetData></worksheet>");
  zipInto(dir.filePath(QStringLiteral("x")), dir.filePath(QStringLiteral("cells.xlsx")),
          {"xl/sharedStrings.xml", "xl/worksheets/sheet10.xml", "xl/worksheets/sheet2.xml"});
  const auto map = MetaDataImporter::sharedImporter().metaDataOfFileAtPath(dir.filePath(QStringLiteral("cells.xlsx")));
  EXPECT_EQ(textOf(map), QStringLiteral("ruby\tinline\tformula\nshared\t3.5\n10\n"));
}

// The compound-file readers on LibreOffice's files: the summary title and
// the slides' and notes' text; damaged copies (cut short, looping
// chains, a directory past the end) are read without a crash or a hang.
TEST_F(OfficeKinds, CompoundFilesGiveTitleAndSlidesAndSurviveDamage) {
  QFile ppt(Kinds + QStringLiteral("slides.ppt"));
  ASSERT_TRUE(ppt.open(QIODevice::ReadOnly));
  const QByteArray data = ppt.readAll();
  const std::optional<CompoundFile> file = CompoundFile::open(data);
  ASSERT_TRUE(file);
  const std::optional<QByteArray> slides = file->stream(u"PowerPoint Document");
  ASSERT_TRUE(slides);
  const QString text = powerPointText(*slides);
  EXPECT_TRUE(text.contains(QStringLiteral("pptxgromble"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("pptxnotewhisk")));
  const std::optional<QByteArray> summary = file->stream(u"\u0005SummaryInformation");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summaryProperties(*summary).value(QLatin1String(md::Title)).toString(), QStringLiteral("Pptxian title"));

  // Cut short, its sectors overwritten with a chain that loops, its
  // directory pointing past the end.
  QByteArray loops = data;
  for (qsizetype at = 512; at + 4 <= qMin<qsizetype>(loops.size(), 4096); at += 4) {
    const quint32 self = quint32((at - 512) / 4);
    memcpy(loops.data() + at, &self, 4);
  }
  QByteArray pastEnd = data;
  const quint32 far = 0x00FFFFFF;
  memcpy(pastEnd.data() + 0x30, &far, 4);
  for (const QByteArray& damaged : {data.left(data.size() / 3), loops, pastEnd, data.left(600)}) {
    const std::optional<CompoundFile> f = CompoundFile::open(damaged);
    if (!f) continue;
    if (const std::optional<QByteArray> s = f->stream(u"PowerPoint Document")) powerPointText(*s);
    if (const std::optional<QByteArray> s = f->stream(u"\u0005SummaryInformation")) summaryProperties(*s);
  }
}

}  // namespace
}  // namespace orvix::extraction
