#include "extraction/tool_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"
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

// The limit is the tool's processor time. Pinned to one processor beside
// three busy loops, a tool that needs 0.4 s of processor time takes about
// four times that in wall-clock time: it still ends with its output under a
// limit of 1 s. A tool that spins for ever is stopped once it has had its
// limit.
TEST(ToolRunner, AToolStarvedOfTheProcessorGetsItsLimitOfProcessorTime) {
  if (QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty()) GTEST_SKIP() << "taskset is missing";
  std::vector<pid_t> loops;
  for (int i = 0; i < 3; ++i) {
    const pid_t loop = ::fork();
    ASSERT_GE(loop, 0);
    if (loop == 0) {
      ::execlp("taskset", "taskset", "-c", "0", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    loops.push_back(loop);
  }
  const auto stopLoops = [&] {
    for (pid_t loop : loops) ::kill(loop, SIGKILL);
    for (pid_t loop : loops) ::waitpid(loop, nullptr, 0);
    loops.clear();
  };
  // The shell reads its own processor time (user and system ticks) until
  // it had 0.4 s, without a child.
  const QStringList needs = {"-c", "0", "sh", "-c",
                             "while :; do read -r s < /proc/$$/stat; set -- ${s##*) }; "
                             "[ $(( ${12} + ${13} )) -ge 40 ] && break; done; echo read"};
  QElapsedTimer timer;
  timer.start();
  const ToolResult starved = runTool(QStringLiteral("taskset"), needs, "/x", {.timeoutMilliseconds = 1000});
  const qint64 took = timer.elapsed();
  EXPECT_EQ(starved.status, ToolStatus::Finished) << took << " ms";
  EXPECT_EQ(starved.output.trimmed(), "read");
  const ToolResult spinning = runTool(QStringLiteral("taskset"), {"-c", "0", "sh", "-c", "while :; do :; done"}, "/x",
                                      {.timeoutMilliseconds = 300});
  stopLoops();
  EXPECT_EQ(spinning.status, ToolStatus::TimedOut);
}

// Converters that fail or die at their limit: no text, and one "Failed:"
// note naming every tool tried and why.
TEST(ToolRunner, FailingConvertersGiveOneNoteWithTheirReasons) {
  QTemporaryDir dir;
  script(dir, "antiword", "echo \"I can't find the document's text\" >&2\nexit 1\n");
  script(dir, "catdoc", "echo 'Cannot allocate memory' >&2\nkill -ABRT $$\n");
  const QString doc = dir.filePath("broken.doc");
  ASSERT_TRUE(QFile::copy(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/office.doc"), doc));
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(dir.path()) + ":" + path);
  ReadingNoteScope scope;
  const std::optional<QVariantMap> md = MetaDataImporter::sharedImporter().metaDataOfFileAtPath(doc);
  qputenv("PATH", path);
  EXPECT_FALSE(md && md->contains("kMDItemTextContent"));
  const std::vector<ReadingNote> notes = scope.take();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(readingNoteLine(notes[0], doc),
            QStringLiteral("Failed: %1 (antiword: exit status 1: I can't find the document's text; "
                           "catdoc: killed by signal 6 (Aborted): Cannot allocate memory (its limit: 512 MiB of "
                           "memory))")
                .arg(doc));
  // The runner's other outcomes, as a log line says them.
  const ToolResult slow = runTool(script(dir, "slow", "sleep 30\n"), {}, "/x", {.timeoutMilliseconds = 200});
  EXPECT_EQ(toolFailureReason("slow", slow, {.timeoutMilliseconds = 200}), "slow stopped after 0.2 s");
  EXPECT_EQ(toolFailureReason("absent", runTool("no-such-extractor-tool", {}, "/x")), "absent is not installed");
  const ToolResult chatty = runTool(script(dir, "chatty", "head -c 3000 /dev/zero\n"), {}, "/x", {.maximumOutput = 1000});
  EXPECT_TRUE(chatty.outputCut);
  EXPECT_EQ(chatty.output.size(), 1000);
  EXPECT_TRUE(toolFailureReason("chatty", chatty).isEmpty());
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
