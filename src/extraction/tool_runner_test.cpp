#include "extraction/tool_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"
#include "platform/log.h"
#include "platform/testing/child_process_for_tests.h"
#include "testing/wait_until.h"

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

// A tool that has exited is never reported stopped, even when a program it
// left behind holds its output open past its limit: what it wrote and its
// exit status are its result, and the program left behind is killed.
TEST(ToolRunner, AToolThatExitedIsNotStoppedWhateverItLeftBehind) {
  const ToolResult r = runTool("/bin/sh", {"-c", "sleep 30 & echo $!; exit 3"}, "/x", {.timeoutMilliseconds = 300});
  ASSERT_EQ(r.status, ToolStatus::Finished);
  EXPECT_EQ(r.exitCode, 3);
  const QByteArray left = r.output.trimmed();
  ASSERT_FALSE(left.isEmpty());
  // Gone, or ended and not yet waited for by whoever adopted it.
  EXPECT_TRUE(orvix::testing::waitUntil([&] {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(left)));
    return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
  })) << "sleep " << left.toStdString() << " still runs";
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
  // What the tool had of the processor: its time joins this process's
  // children's once the runner has waited for it (the loops are waited for
  // later).
  const auto childrenSeconds = [] {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  QElapsedTimer timer;
  timer.start();
  const double before = childrenSeconds();
  const ToolResult starved = runTool(QStringLiteral("taskset"), needs, "/x", {.timeoutMilliseconds = 1000});
  const double had = childrenSeconds() - before;
  const qint64 took = timer.elapsed();
  // Stopped, it must have had its second; the shell needs less.
  if (starved.status != ToolStatus::Finished) {
    EXPECT_GE(had, 1.0) << "stopped after " << had << " s of processor time, " << took << " ms";
  } else {
    EXPECT_EQ(starved.output.trimmed(), "read");
  }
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

// A damaged RTF reaches unrtf without its information group, however far
// its body goes past the start where that group is looked for: the whole
// body is text, no label of unrtf's is, and title, author and keywords come
// from the group.
TEST(ToolRunner, ADamagedRTFLongerThanItsHeaderGivesUnrtfItsWholeBody) {
  if (QStandardPaths::findExecutable(QStringLiteral("unrtf")).isEmpty()) GTEST_SKIP() << "unrtf is missing";
  QTemporaryDir dir;
  const QString path = dir.filePath("long.rtf");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}{\\stylesheet{\\s0 Normal;}}"
             "{\\info{\\title Long minutes}{\\author Orla Trentham}{\\keywords quindlemark garden}}"
             "\\f0 The first word is openquarrel.\\par ");
  for (int i = 0; i < 7000; ++i) file.write("Filler words of the middle paragraphs.\\par\n");  // 294 KiB
  file.write("The last word is closequarrel.\\par ");  // and no closing brace
  file.close();
  const std::optional<QVariantMap> md = MetaDataImporter::sharedImporter().metaDataOfFileAtPath(path);
  ASSERT_TRUE(md);
  const QString text = md->value("kMDItemTextContent").toString();
  EXPECT_TRUE(text.contains("openquarrel")) << text.left(300).toStdString();
  EXPECT_TRUE(text.contains("closequarrel")) << text.right(300).toStdString();
  EXPECT_FALSE(text.contains("TITLE") || text.contains("AUTHOR") || text.contains("quindlemark"))
      << text.left(300).toStdString();
  EXPECT_EQ(md->value("kMDItemTitle").toString(), "Long minutes");
  EXPECT_EQ(md->value("kMDItemAuthors").toStringList(), QStringList{"Orla Trentham"});
  EXPECT_EQ(md->value("kMDItemKeywords").toStringList(), (QStringList{"quindlemark", "garden"}));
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

// A confined tool, and the programs it starts, read the files it is given
// and nothing else, and write nothing but their output.
TEST(ToolRunner, AConfinedToolReadsOnlyWhatItIsGiven) {
  if (!toolConfinementAvailable()) GTEST_SKIP() << "this kernel has no Landlock";
  QTemporaryDir dir;
  const auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  const QString given = write("given.txt", "givenword\n");
  const QString other = write("other.txt", "otherword\n");
  const QString made = dir.filePath("made.txt");
  ToolOptions options;
  options.readablePaths = {"/usr/bin", "/bin", "/usr/lib", "/lib", "/lib64", "/etc/ld.so.cache", given};
  const ToolResult r =
      runTool("/bin/sh", {"-c", QStringLiteral("cat \"$0\"; cat %1; ls %2; echo x > %3; echo done").arg(other, dir.path(), made)},
              given, options);
  ASSERT_EQ(r.status, ToolStatus::Finished) << r.errors.toStdString();
  EXPECT_EQ(r.output, "givenword\ndone\n");
  EXPECT_TRUE(r.errors.contains("Permission denied")) << r.errors.toStdString();
  EXPECT_FALSE(QFile::exists(made));
  // Unconfined, the same reads all three.
  const ToolResult free = runTool("/bin/sh", {"-c", QStringLiteral("cat \"$0\" %1").arg(other)}, given);
  EXPECT_EQ(free.output, "givenword\notherword\n");
}

// A tool that cannot be run, or that was to be confined and cannot be, is
// not run and says why, run once or as a server. No tool can be confined in
// a process that already has as many Landlock layers as the kernel allows
// (a child of the test here): the tool would otherwise run unconfined.
TEST(ToolRunner, AToolThatCannotBeStartedOrConfinedIsNotRunAndSaysSo) {
  QTemporaryDir dir;
  const QString words = dir.filePath("words");
  {
    QFile f(words);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no program, only words\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  EXPECT_EQ(toolFailureReason(words, runTool(words, {}, "/x")).toStdString(), "words could not be started");
  {
    ToolServer server(words, {}, {});
    EXPECT_EQ(toolFailureReason(words, server.serve("page")).toStdString(), "words could not be started");
  }

  if (!toolConfinementAvailable()) GTEST_SKIP() << "this kernel has no Landlock";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const int status = inChild([&] {
    ::close(report[0]);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 1;
    for (int layer = 0; layer < 16; ++layer) {
      landlock_ruleset_attr attributes{};
      attributes.handled_access_fs = LANDLOCK_ACCESS_FS_MAKE_BLOCK;
      const int ruleSet = int(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
      if (ruleSet < 0 || ::syscall(SYS_landlock_restrict_self, ruleSet, 0) != 0) return 1;
      ::close(ruleSet);
    }
    const ToolOptions confined{.readablePaths = {"/usr/bin", "/bin", "/usr/lib", "/lib", "/lib64", "/etc/ld.so.cache"}};
    const ToolResult once = runTool("/bin/sh", {"-c", "echo ran"}, "/x", confined);
    ToolServer server("/bin/sh", {"-c", "exit 5"}, confined);
    const ToolResult served = server.serve("page");
    const QByteArray seen = (toolFailureReason("sh", once, confined) + u'|' + toolFailureReason("sh", served, confined))
                                .toUtf8() + '|' + once.output + served.output;
    return ::write(report[1], seen.constData(), size_t(seen.size())) == seen.size() ? 0 : 1;
  });
  ::close(report[1]);
  char buffer[1000];
  const ssize_t n = ::read(report[0], buffer, sizeof buffer);
  ::close(report[0]);
  ASSERT_EQ(status, 0) << "no Landlock layers stacked in the child";
  EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(n, 0))),
            "sh could not be confined to its own files|sh could not be confined to its own files|");
}

// A server tool, as mandocd: each file handed over as a descriptor, its
// output and complaints read to their end. One that spins past its limit of
// processor time, or ends while it reads, is stopped and the next file gets
// a new server; a confined server reads nothing it was not given.
TEST(ToolRunner, AToolServerServesFileAfterFileAndIsReplacedWhenItFails) {
  if (!QFileInfo::exists(QStringLiteral("/usr/bin/python3"))) GTEST_SKIP() << "python3 is missing";
  QTemporaryDir dir;
  const QString other = dir.filePath("other.txt");
  {
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("otherword\n");
  }
  // Upper-cases each file; "spin" spins, "die" ends the server, "read"
  // answers the first line of other.txt as well, "count" the number of
  // files this server has read.
  const QString server = script(dir, "server",
                                "exec /usr/bin/python3 -c '\n"
                                "import os, socket, sys\n"
                                "s = socket.socket(fileno=int(sys.argv[1]))\n"
                                "n = 0\n"
                                "while True:\n"
                                "    msg, fds, flags, addr = socket.recv_fds(s, 1, 3)\n"
                                "    if not msg: break\n"
                                "    n += 1\n"
                                "    data = os.read(fds[0], 65536)\n"
                                "    if data == b\"spin\":\n"
                                "        while True: pass\n"
                                "    if data == b\"die\": os._exit(3)\n"
                                "    out = str(n).encode() if data == b\"count\" else data.upper()\n"
                                "    if data == b\"read\":\n"
                                "        try: out += open(sys.argv[2]).read().encode()\n"
                                "        except OSError as e: os.write(fds[2], str(e).encode())\n"
                                "    os.write(fds[1], out)\n"
                                "    for fd in fds: os.close(fd)\n"
                                "' \"$2\" \"$1\"\n");
  const LogSink old = setLogSink([](const QByteArray&) {});
  ToolServer tool(server, {other}, {.timeoutMilliseconds = 1500});
  ToolResult r = tool.serve("one");
  EXPECT_EQ(r.status, ToolStatus::Finished);
  EXPECT_EQ(r.output, "ONE");
  EXPECT_EQ(tool.serve("two").output, "TWO");
  EXPECT_EQ(tool.serve("read").output, "READotherword\n");
  r = tool.serve("spin");
  EXPECT_EQ(r.status, ToolStatus::TimedOut);
  EXPECT_EQ(tool.serve("three").output, "THREE");
  r = tool.serve("die");
  EXPECT_NE(r.status, ToolStatus::Finished);
  EXPECT_EQ(tool.serve("four").output, "FOUR");
  // A file after which the server is to end: the next file gets a new one,
  // which has read nothing before it.
  EXPECT_EQ(tool.serve("count").output, "2");
  r = tool.serve("five", true);
  EXPECT_EQ(r.status, ToolStatus::Finished);
  EXPECT_EQ(r.output, "FIVE");
  EXPECT_EQ(tool.serve("count").output, "1");
  if (toolConfinementAvailable()) {
    ToolServer confined(server, {other},
                        {.readablePaths = {"/usr/bin", "/bin", "/usr/lib", "/lib", "/lib64", "/etc/ld.so.cache",
                                           dir.filePath("server")}});
    r = confined.serve("read");
    EXPECT_EQ(r.status, ToolStatus::Finished);
    EXPECT_EQ(r.output, "READ");
    EXPECT_TRUE(r.errors.contains("Permission denied")) << r.errors.toStdString();
  }
  setLogSink(old);
}

}  // namespace
}  // namespace orvix::extraction
