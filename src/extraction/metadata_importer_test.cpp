/*
 * Registers three made-up kinds with one stub reader on the shared importer and checks how file
 * names lead to them. A table of paths goes through recordKindOfPath first, then the kind with the
 * missing program is queried under a captured log, and last the other two are asked for support
 * and text. No file is created in the temporary directory, so the answers rest on names and on the
 * stub.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"
#include "platform/log.h"

namespace orvix::extraction {
namespace {

// A kind is one entry: its extensions (and name endings, and a name
// pattern) find its files and its record kind, and a kind whose tool is
// missing takes no file and says so once.
TEST(MetaDataImporter, AKindIsOneEntryFoundByItsNames) {
  // The registry is shared by the whole process, so the kinds added here stay registered after
  // this test ends.
  MetaDataImporter& importer = MetaDataImporter::sharedImporter();
  const auto reader = [](const QString&) -> std::optional<QVariantMap> {
    return QVariantMap{{QLatin1String(md::TextContent), QStringLiteral("kind text")}};
  };
  importer.registerKind({.name = QStringLiteral("Test bundle"),
                         .extensions = {"kindtest", "kind.gz"},
                         .read = reader,
                         .recordKind = RecordKind::Archive});
  importer.registerKind({.name = QStringLiteral("Test pattern"),
                         .read = reader,
                         .recordKind = RecordKind::Document,
                         .namePattern = QRegularExpression(QStringLiteral("^notes-\\d+\\.kindpat$"))});
  importer.registerKind({.name = QStringLiteral("Test tool"),
                         .extensions = {"kindtool"},
                         .read = reader,
                         .requiredTool = QStringLiteral("orvix-no-such-tool"),
                         .toolPackage = QStringLiteral("orvix-tools")});
  // A dotted extension is an ending that needs a name in front of it: a.kind.gz is an archive,
  // while the bare kind.gz falls back to ByType. The pattern wants digits, so notes-12 matches and
  // notes-x does not.
  const struct {
    const char* path;
    RecordKind kind;
  } cases[] = {
      {"/d/a.kindtest", RecordKind::Archive},     {"/d/A.KINDTEST", RecordKind::Archive},
      {"/d/a.kind.gz", RecordKind::Archive},      {"/d/kind.gz", RecordKind::ByType},
      {"/d/notes-12.kindpat", RecordKind::Document}, {"/d/notes-x.kindpat", RecordKind::ByType},
      {"/d/a.kindtool", RecordKind::ByType},      {"/d/ls.1.gz", RecordKind::Document},
      {"/d/changelog.Debian.gz", RecordKind::ByType},
  };
  for (const auto& c : cases) EXPECT_EQ(importer.recordKindOfPath(QString::fromLatin1(c.path)), c.kind) << c.path;

  QTemporaryDir dir;
  const QString withTool = dir.filePath(QStringLiteral("a.kindtool"));
  QStringList warnings;
  // The sink holds a reference to the local list, so the previous sink has to be restored before
  // the list goes out of scope.
  const LogSink previous = setLogSink([&](const QByteArray& line) { warnings << QString::fromUtf8(line); });
  EXPECT_FALSE(importer.supportsFileAtPath(withTool));
  EXPECT_FALSE(importer.metaDataOfFileAtPath(withTool));
  EXPECT_FALSE(importer.supportsFileAtPath(dir.filePath(QStringLiteral("b.kindtool"))));
  setLogSink(previous);
  // Three queries on two files of the kind must leave a single line.
  EXPECT_EQ(warnings, QStringList{QStringLiteral("WARNING: orvix-no-such-tool is not installed (package orvix-tools): "
                                                 "Test tool files are indexed by their names only\n")});
  EXPECT_TRUE(importer.supportsFileAtPath(dir.filePath(QStringLiteral("x.kind.gz"))));
  EXPECT_EQ(importer.textContentOfFileAtPath(dir.filePath(QStringLiteral("notes-7.kindpat"))), QStringLiteral("kind text"));
}

}  // namespace
}  // namespace orvix::extraction
