#include "extraction/tool_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"
#include "platform/log.h"

namespace orvix::extraction {
namespace {

QString script(const QTemporaryDir& dir, const char* name, const QByteArray& body) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\n" + body);
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

TEST(ToolRunner, ArgumentsArriveLiterallyWithoutAShell) {
  QTemporaryDir dir;
  const QString echo = script(dir, "args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  const ToolResult r = runTool(echo, {"--text", "a b;$(touch pwned)"}, "-x.doc", {.passDoubleDash = true});
  ASSERT_EQ(r.status, ToolStatus::Finished);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(QString::fromUtf8(r.output),
            QStringLiteral("[--text][a b;$(touch pwned)][--][%1]").arg(QDir::current().absoluteFilePath("-x.doc")));
  EXPECT_FALSE(QFile::exists("pwned"));
  EXPECT_EQ(runTool("no-such-extractor-tool", {}, "/x").status, ToolStatus::NotInstalled);
}

TEST(ToolRunner, AHangingToolIsStoppedAndTheFileReportedFailed) {
  QTemporaryDir dir;
  // The tool's child keeps the output open too: the whole group is killed.
  const QString hang = script(dir, "hang", "sleep 30 &\nsleep 30\n");
  const LogSink old = setLogSink([](const QByteArray&) {});
  QElapsedTimer timer;
  timer.start();
  const ToolResult r = runTool(hang, {}, "/x", {.timeoutMilliseconds = 300});
  setLogSink(old);
  EXPECT_EQ(r.status, ToolStatus::TimedOut);
  EXPECT_LT(timer.elapsed(), 5000);
  // A tool that cannot get memory fails instead of taking the machine's.
  const ToolResult big = runTool("/bin/sh", {"-c", "x=$(head -c 40000000 /dev/zero | tr '\\0' a); echo ${#x}"},
                                 "/x", {.memoryLimit = 16ULL << 20});
  EXPECT_FALSE(big.status == ToolStatus::Finished && big.exitCode == 0 && big.output.trimmed() == "40000000");
}

TEST(ToolRunner, AWordDocumentNamedLikeAnOptionReachesAntiword) {
  QTemporaryDir dir;
  const QString doc = dir.filePath("-x.doc");
  ASSERT_TRUE(QFile::copy(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/office.doc"), doc));
  const QString saved = QDir::currentPath();
  QDir::setCurrent(dir.path());
  const QString text = MetaDataImporter::sharedImporter().textContentOfFileAtPath("-x.doc");
  QDir::setCurrent(saved);
  EXPECT_TRUE(text.contains(QString::fromUtf8("Office fixture text with m\xc3\xbcller."))) << text.toStdString();
}

}  // namespace
}  // namespace orvix::extraction
