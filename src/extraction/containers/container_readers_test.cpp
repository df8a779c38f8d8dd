// The bounds and damaged-input paths of the readers of packed and office
// files, on files made by the real tools (zip) and on the checked-in office
// fixtures. Every kind's words through the real robot: the format table
// (src/robot/format_table_test.cpp).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

#include "extraction/compound_file.h"
#include "extraction/containers/container_readers.h"
#include "extraction/installation/reader_installation.h"
#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"

namespace orvix::extraction {
namespace {

const QString Kinds = QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/kinds/");

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(path.section(u'/', 0, -2));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// `zip` run in `folder` over `members`.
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

class ContainerReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installExtractionReaders(); }
};

// Member count and name length are bounded, each bound noted once; the
// members before the bound are all there.
TEST_F(ContainerReaders, ArchiveNamesAreBoundedAndTheBoundsNoted) {
  QTemporaryDir dir;
  QStringList members;
  for (int i = 0; i < 5; ++i) members << QStringLiteral("member%1-with-a-long-name.txt").arg(i);
  for (const QString& m : members) writeFile(dir.filePath(m), "x");
  zipInto(dir.path(), dir.filePath(QStringLiteral("a.zip")), members);

  const struct {
    qsizetype members, nameLength;
    QStringList lines;
    std::vector<ReadingNote> notes;
  } cases[] = {
      {100, 1024, members, {}},
      {3, 1024, members.mid(0, 3),
       {{ReadingNoteKind::Truncated, QStringLiteral("only the names of its first 3 members were read")}}},
      {5, 7, {"member0", "member1", "member2", "member3", "member4"},
       {{ReadingNoteKind::Truncated, QStringLiteral("member names longer than 7 characters were cut")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    ReadingNoteScope scope;
    const auto map = readArchiveMemberNames(dir.filePath(QStringLiteral("a.zip")),
                                            {.maximumMembers = c.members, .maximumNameLength = c.nameLength});
    EXPECT_EQ(textOf(map).split(u'\n', Qt::SkipEmptyParts), c.lines);
    EXPECT_EQ(scope.take(), c.notes);
  }
}

// A file that is no archive, or one cut inside its first header, fails with a reason and
// gives no text.
TEST_F(ContainerReaders, ADamagedArchiveFailsWithItsReason) {
  QTemporaryDir dir;
  writeFile(dir.filePath(QStringLiteral("m.txt")), QByteArray(20000, 'q'));
  zipInto(dir.path(), dir.filePath(QStringLiteral("whole.zip")), {"m.txt"});
  QFile whole(dir.filePath(QStringLiteral("whole.zip")));
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  writeFile(dir.filePath(QStringLiteral("cut.zip")), whole.readAll().left(20));
  writeFile(dir.filePath(QStringLiteral("text.7z")), "plain words, no archive at all\n");
  for (const char* name : {"cut.zip", "text.7z"}) {
    SCOPED_TRACE(name);
    ReadingNoteScope scope;
    const auto map = readArchiveMemberNames(dir.filePath(QLatin1String(name)), {});
    const std::vector<ReadingNote> notes = scope.take();
    EXPECT_TRUE(textOf(map).isEmpty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, ReadingNoteKind::Failed);
    EXPECT_TRUE(notes[0].reason.startsWith(QStringLiteral("not a readable archive"))) << notes[0].reason.toStdString();
  }
}

// Inline strings and shared strings with phonetic runs (which are no text),
// formula results and numbers; sheets in the order of their numbers.
TEST_F(ContainerReaders, SpreadsheetCellsOfEveryForm) {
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
TEST_F(ContainerReaders, CompoundFilesGiveTitleAndSlidesAndSurviveDamage) {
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
