// The bounds and damaged-input paths of the archive reader, on files made
// by zip. Every kind's words through the real robot: the format table
// (src/robot/format_table_test.cpp).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

#include "extraction/containers/container_readers.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"

namespace orvix::extraction {
namespace {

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

// Member count and name length are bounded, each bound noted once; the
// members before the bound are all there.
TEST(ContainerReaders, ArchiveNamesAreBoundedAndTheBoundsNoted) {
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
TEST(ContainerReaders, ADamagedArchiveFailsWithItsReason) {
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

}  // namespace
}  // namespace orvix::extraction
