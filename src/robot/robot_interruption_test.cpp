// The real robot with its helper, stopped at every step of a run that brings
// changes in (the crawl's storing, the journal, the flush, the links to the
// index's files, the update's layers, the word positions, the check file,
// the swap, the journal's restart), also over an index that earlier updates
// left in layers, and with its change journal damaged or replaced.
// After each, one normal run with the application's arguments must leave an
// index that answers exactly as a whole build of the same folder does, with
// no temporary index left behind.
//
// The kills are strace's fault injection: the whole robot gets SIGKILL at
// the Nth system call of a kind on one path (as a power cut or the OOM
// killer would stop it), so the moment is exact whatever the machine's load.
//
// Last, a page storage grown by a run of updates must give the answers of
// one filled once from the same files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

#include "robot/index_journal.h"
#include "robot/testing/robot_run.h"
#include "robot/testing/robot_test_support.h"
#include "services/contracts/robot_contract.h"
#include "storage/index_check.h"
#include "storage/layered_file.h"
#include "storage/testing/index_test_support.h"

namespace orvix::robot {
namespace {

// The arguments the application gives the robot for an automatic run.
const QStringList AppArguments{QStringLiteral("-query+index"), QStringLiteral("-quiet"), QStringLiteral("-notify"),
                               QStringLiteral("-compressed")};
const QStringList Queries{QStringLiteral("shared"),       QStringLiteral("alpha*"),        QStringLiteral("edited"),
                          QStringLiteral("addedword"),    QStringLiteral("removedword"),   QStringLiteral("rtfword"),
                          QStringLiteral("shared NEAR/3 words"), QStringLiteral("word1 OR word7")};

using testing::RobotRun;
using testing::RobotRunOptions;
using testing::runRobot;

// A run of the robot with `runtime` as its runtime folder and no session
// bus, under strace when `strace` holds its arguments.
RobotRunOptions runIn(const QString& runtime, const QStringList& strace = {}) {
  return {
      .startTimeoutMs = 60000, .timeoutMs = 600000, .strace = strace, .runtimeDir = runtime, .withoutSessionBus = true};
}
QString cfgOption(const QString& cfg) { return QStringLiteral("-cfg=") + cfg; }

// A folder of small files (plain text read by the robot, RTF by the helper)
// and the round of changes an update must bring in: one file edited, one
// removed, one added.
struct Corpus {
  QTemporaryDir dir;
  QString folder() const { return dir.path(); }
  Corpus() {
    for (int i = 0; i < 30; ++i)
      testing::writeFile(folder() + QStringLiteral("/t%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                         QStringLiteral("alpha%1 shared words word%2 text\n").arg(i).arg(i % 10).toUtf8());
    for (int i = 0; i < 6; ++i)
      testing::writeFile(folder() + QStringLiteral("/r%1.rtf").arg(i),
                         QStringLiteral("{\\rtf1\\ansi rtfword%1 shared words}").arg(i).toUtf8());
    testing::writeFile(folder() + QStringLiteral("/gone.txt"), "removedword shared words\n");
  }
  void changeRound() {
    testing::writeFile(folder() + QStringLiteral("/t03.txt"), "alpha3 edited shared words word3 text\n");
    QFile::remove(folder() + QStringLiteral("/gone.txt"));
    testing::writeFile(folder() + QStringLiteral("/new.txt"), "addedword shared words\n");
    testing::writeFile(folder() + QStringLiteral("/r9.rtf"), "{\\rtf1\\ansi rtfword9 addedword shared}");
  }
  // A round before changeRound(), for an index that an update has left in
  // layers.
  void earlierRound() {
    testing::writeFile(folder() + QStringLiteral("/t03.txt"), "alpha3 first edit shared words word3 text\n");
    testing::writeFile(folder() + QStringLiteral("/t07.txt"), "alpha7 once more shared words removedword\n");
    QFile::remove(folder() + QStringLiteral("/t11.txt"));
    testing::writeFile(folder() + QStringLiteral("/early.txt"), "earlyword shared words text\n");
  }
};

// A corpus whose round of changes replaces most of its files, so that the
// update leaves its largest net with far more bytes than it holds and
// rewrites it whole.
struct FoldCorpus {
  QTemporaryDir dir;
  QString folder() const { return dir.path(); }
  static QByteArray text(int i, const char* tag) {
    QByteArray t = QByteArrayLiteral("alpha") + QByteArray::number(i) + " shared words " + tag + QByteArray::number(i);
    for (int j = 0; j < 120; ++j) t += " word" + QByteArray::number((i * 7 + j * 13) % 600);
    return t + '\n';
  }
  QString file(int i) const { return folder() + QStringLiteral("/f%1.txt").arg(i, 4, 10, QLatin1Char('0')); }
  FoldCorpus() {
    for (int i = 0; i < 1000; ++i) testing::writeFile(file(i), text(i, "removedword"));
  }
  void earlierRound() { testing::writeFile(file(3), text(3, "edited")); }
  void changeRound() {
    // A quarter of the records at most, or the build is whole anyway.
    for (int i = 880; i < 1000; ++i) QFile::remove(file(i));
    for (int i = 1000; i < 1120; ++i) testing::writeFile(file(i), text(i, "addedword"));
  }
};

struct Base {
  QTemporaryDir dir;
  QTemporaryDir runtime;
  QString cfg;
  explicit Base(const QString& folder) {
    cfg = dir.path() + QStringLiteral("/default.cfg");
    testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFolder %2\n").arg(dir.path(), folder).toUtf8());
  }
  QString path(const QString& name) const { return dir.path() + u'/' + name; }
  RobotRun run(const QStringList& args = AppArguments, const QStringList& strace = {}) const {
    return runRobot(QStringList{cfgOption(cfg)} + args, runIn(runtime.path(), strace));
  }
  QString digest() const { return storage::indexAnswerDigest(path(QStringLiteral("Index")), Queries); }
  QString log() const {
    QFile f(path(QStringLiteral("Logs/orvixbot.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
};

// The answers of a whole build over the corpus as it is now.
template <typename C>
QString wholeBuildDigest(const C& corpus) {
  Base reference(corpus.folder());
  const RobotRun r = reference.run();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  return reference.digest();
}

struct KillRow {
  const char* moment;
  QString syscalls;  // strace's trace= list
  QString path;      // relative to the base folder
  int when;          // the Nth such call on that path
  // A rename onto `path` from a temporary name of its own: strace's path
  // filter sees only the first name, so the kill comes at the Nth rename of
  // the run, N found by a traced run of a twin base folder.
  bool renameOnto = false;
};

// Which of the robot's renames (1, 2 …) is the first onto `path` (relative to
// the base folder) in a run of `base` with the application's arguments; 0
// when none is.
int renameNumber(const Base& base, const QString& path) {
  QTemporaryDir traceDir;
  const QString trace = traceDir.filePath(QStringLiteral("trace"));
  runRobot(
      QStringList{cfgOption(base.cfg)} + AppArguments,
      runIn(base.runtime.path(), {QStringLiteral("-e"), QStringLiteral("trace=rename"), QStringLiteral("-o"), trace}));
  QFile f(trace);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  int n = 0;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (!line.contains(" rename(")) continue;
    ++n;
    if (line.contains(QFile::encodeName(base.path(path)) + "\")")) return n;
  }
  return 0;
}

// Each row starts from the same index (a whole build, then `earlierRounds`
// updates), then brings the same round of changes in and is killed at its
// moment; one normal run after it must answer as a whole build does.
template <typename C>
void expectEveryKillMadeGood(C& corpus, const std::vector<KillRow>& rows, int earlierRounds) {
  // A base folder per row, and a twin for each row that numbers renames
  // with a traced run of its own.
  std::vector<std::unique_ptr<Base>> bases, twins;
  for (const KillRow& row : rows)
    for (auto* list : {&bases, &twins}) {
      if (list == &twins && !row.renameOnto) {
        twins.push_back(nullptr);
        continue;
      }
      list->push_back(std::make_unique<Base>(corpus.folder()));
      const RobotRun first = list->back()->run();
      ASSERT_EQ(first.status, 0) << first.err.toStdString();
    }
  for (int round = 0; round < earlierRounds; ++round) {
    corpus.earlierRound();
    for (auto* list : {&bases, &twins})
      for (const auto& base : *list)
        if (base) {
          const RobotRun r = base->run();
          ASSERT_EQ(r.status, 0) << r.err.toStdString();
          ASSERT_TRUE(base->log().contains(QStringLiteral("Updated the index:"))) << base->log().toStdString();
        }
  }
  corpus.changeRound();
  const QString reference = wholeBuildDigest(corpus);
  ASSERT_FALSE(reference.isEmpty());

  for (size_t i = 0; i < rows.size(); ++i) {
    const KillRow& row = rows[i];
    const Base& base = *bases[i];
    SCOPED_TRACE(row.moment);
    QStringList strace{QStringLiteral("-e"), QStringLiteral("trace=") + row.syscalls, QStringLiteral("-e"),
                       QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(row.syscalls).arg(row.when)};
    if (row.renameOnto) {
      // The twin makes the same run step for step.
      const int n = renameNumber(*twins[i], row.path);
      ASSERT_GT(n, 0) << "no rename onto " << row.path.toStdString();
      strace[3] = QStringLiteral("inject=rename:signal=SIGKILL:when=%1").arg(n);
    } else {
      strace << QStringLiteral("-P") << base.path(row.path);
    }
    const RobotRun killed = base.run(AppArguments, strace);
    EXPECT_EQ(killed.status, -1) << "the robot was not killed at this moment: " << killed.err.toStdString();
    // One normal run makes the index whole again.
    const RobotRun next = base.run();
    EXPECT_EQ(next.status, 0) << next.err.toStdString() << base.log().toStdString();
    EXPECT_EQ(base.digest().toStdString(), reference.toStdString()) << base.log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(base.path(QStringLiteral("Index~"))));
    // And a run after it has nothing left to do.
    EXPECT_EQ(base.run().status, contract::ExitFailure);
  }
}

TEST(RobotInterruption, EveryKillDuringARunIsMadeGoodByTheNextRun) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  Corpus corpus;
  expectEveryKillMadeGood(
      corpus,
      {
          {"3rd write of the page storage", "pwrite64", "Sites/Vesmor.storage", 3},
          {"3rd entry of the change journal", "pwrite64", "Sites/Vesmor.changes", 3},
          {"the page storage's first sync", "fsync,fdatasync", "Sites/Vesmor.storage", 1},
          {"the map of the page storage written", "rename", "Sites/Vesmor.urlIndex", 1, true},
          {"the temporary index made", "mkdir", "Index~", 1},
          {"a net file linked into it", "link,linkat", "Index~/Vesmor-2.ovIndex", 1},
          {"a net file opened", "openat", "Index~/Vesmor-1.ovIndex", 1},
          {"a net's update layer written", "pwrite64", "Index~/Vesmor-2.ovIndex.1", 2},
          {"a net's update layer synced", "fdatasync", "Index~/Vesmor-2.ovIndex.1", 1},
          {"the meta file's update layer written", "pwrite64", "Index~/Vesmor.meta.1", 1},
          {"the build file put in place", "rename", "Index~/Vesmor.build", 1, true},
          {"the check file put in place", "rename", "Index~/IndexCheck", 1, true},
          {"the swap", "renameat2", "Index~", 1},
          {"the journal restarted after the swap", "rename", "Sites/Vesmor.changes", 1, true},
      },
      0);
}

// The same over an index that an earlier update left in layers: the
// earlier layers linked, the new ones written over them, a small layer
// folded into the new one and its file removed.
TEST(RobotInterruption, EveryKillDuringAnUpdateOverLayersIsMadeGoodByTheNextRun) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  Corpus corpus;
  expectEveryKillMadeGood(corpus,
                          {
                              {"an earlier layer linked", "link,linkat", "Index~/Vesmor-2.ovIndex.1", 1},
                              {"the new layer written", "pwrite64", "Index~/Vesmor-2.ovIndex.2", 2},
                              {"the new layer synced", "fdatasync", "Index~/Vesmor-2.ovIndex.2", 1},
                              {"a folded layer removed", "unlink,unlinkat", "Index~/Vesmor-2.ovIndex.1", 1},
                              {"the swap", "renameat2", "Index~", 1},
                          },
                          1);
}

// An update that leaves a net with far more bytes than it holds rewrites it
// whole in its folder ("<net>-" written and synced, renamed over the linked
// base, the base's layers removed); a kill at each of those moments is made
// good by the next run.
TEST(RobotInterruption, EveryKillWhileAnUpdateRewritesANetWholeIsMadeGoodByTheNextRun) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  {
    // Without a kill the round does rewrite the net, and answers as a whole
    // build does.
    FoldCorpus corpus;
    Base base(corpus.folder());
    ASSERT_EQ(base.run().status, 0);
    corpus.earlierRound();
    ASSERT_EQ(base.run().status, 0);
    corpus.changeRound();
    const RobotRun update = base.run();
    ASSERT_EQ(update.status, 0) << update.err.toStdString();
    ASSERT_TRUE(base.log().contains(QStringLiteral("Folding Vesmor-2.ovIndex"))) << base.log().toStdString();
    EXPECT_TRUE(storage::LayeredFile::layerPaths(base.path(QStringLiteral("Index/Vesmor-2.ovIndex"))).isEmpty());
    EXPECT_EQ(base.digest().toStdString(), wholeBuildDigest(corpus).toStdString());
  }
  FoldCorpus corpus;
  expectEveryKillMadeGood(corpus,
                          {
                              {"the whole net written", "pwrite64,write", "Index~/Vesmor-2.ovIndex-", 1},
                              {"the whole net synced", "fsync", "Index~/Vesmor-2.ovIndex-", 1},
                              {"the whole net put over its base", "rename", "Index~/Vesmor-2.ovIndex", 1, true},
                              {"the base's old layer removed", "unlink,unlinkat", "Index~/Vesmor-2.ovIndex.1", 1},
                          },
                          1);
}

// ---- Failed writes of the page storage, its journal and the index ----
//
// A write or sync that fails (strace's injected ENOSPC or EIO, a short
// write, a full disk) must never end in a run that reports success over a
// lost record: the run's status says whether the index is whole (2: the
// storing failed and the old index stays; 1: no new index), and one further
// run with the application's arguments leaves an index that answers as a
// whole build does.

struct FaultRow {
  const char* moment;
  QString syscall;  // strace's trace= and inject= syscall
  QString path;     // relative to the base folder
  QString fault;    // what strace injects: "error=ENOSPC", "retval=64", "signal=SIGKILL"
  int expectedStatus;
  // Which call of the run fails, chosen in a traced run of a twin base
  // folder from its lines; without it the first.
  std::function<int(const QList<QByteArray>& calls)> pick = {};
  // Done after the faulty run (damage a power loss would leave).
  std::function<void(const Base&)> afterwards = {};
};

// The `syscall` lines a run of `base` with the application's arguments makes
// on `path`.
QList<QByteArray> tracedCalls(const Base& base, const QString& syscall, const QString& path) {
  QTemporaryDir traceDir;
  const QString trace = traceDir.filePath(QStringLiteral("trace"));
  base.run(AppArguments, {QStringLiteral("-e"), QStringLiteral("trace=") + syscall, QStringLiteral("-o"), trace,
                          QStringLiteral("-P"), base.path(path)});
  QFile f(trace);
  QList<QByteArray> calls;
  if (!f.open(QIODevice::ReadOnly)) return calls;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.contains(QByteArray(syscall.toLatin1() + '(')) && !line.contains("resumed>")) calls << line;
  return calls;
}

// The number (1, 2 …) of the first pwrite of `bytes` bytes; 0 when none is.
int firstWriteOf(const QList<QByteArray>& calls, int bytes) {
  const QByteArray size = ", " + QByteArray::number(bytes) + ", ";
  for (qsizetype i = 0; i < calls.size(); ++i)
    if (calls[i].contains("\"" + size) || calls[i].contains("\"..." + size)) return int(i) + 1;
  return 0;
}

// Cuts the page storage inside its last block, as a power loss may leave a
// block file whose last appends never fully reached the disk.
void cutInsideLastRecord(const Base& base) {
  const QString storage = base.path(QStringLiteral("Sites/Vesmor.storage"));
  QFile f(storage);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  const QByteArray bytes = f.readAll();
  qsizetype at = 0, last = -1;
  while (at + 16 <= bytes.size()) {
    const auto* h = reinterpret_cast<const uchar*>(bytes.constData() + at);
    const auto be = [&](int o) { return uint32_t(h[o]) << 24 | uint32_t(h[o + 1]) << 16 | uint32_t(h[o + 2]) << 8 | h[o + 3]; };
    if (be(4) != 0) last = at;
    at += 16 + qsizetype(be(4)) + qsizetype(be(8));
  }
  ASSERT_GE(last, 0);
  const uint32_t payload = uint32_t(uchar(bytes[last + 4])) << 24 | uint32_t(uchar(bytes[last + 5])) << 16 |
                           uint32_t(uchar(bytes[last + 6])) << 8 | uchar(bytes[last + 7]);
  ASSERT_TRUE(f.resize(last + 16 + payload / 2));
}

void expectEveryFaultReportedAndMadeGood(const std::vector<FaultRow>& rows) {
  Corpus corpus;
  std::vector<std::unique_ptr<Base>> bases, twins;
  for (const FaultRow& row : rows) {
    bases.push_back(std::make_unique<Base>(corpus.folder()));
    twins.push_back(row.pick ? std::make_unique<Base>(corpus.folder()) : nullptr);
    for (const auto* base : {bases.back().get(), twins.back().get()})
      if (base) {
        const RobotRun first = base->run();
        ASSERT_EQ(first.status, 0) << first.err.toStdString();
      }
  }
  const QString before = bases.front()->digest();
  corpus.changeRound();
  const QString reference = wholeBuildDigest(corpus);
  ASSERT_FALSE(reference.isEmpty());
  ASSERT_NE(before, reference);

  for (size_t i = 0; i < rows.size(); ++i) {
    const FaultRow& row = rows[i];
    const Base& base = *bases[i];
    SCOPED_TRACE(row.moment);
    int when = 1;
    if (row.pick) {
      // The twin makes the same run step for step.
      when = row.pick(tracedCalls(*twins[i], row.syscall, row.path));
      ASSERT_GT(when, 0) << "no such call on " << row.path.toStdString();
    }
    const RobotRun faulty =
        base.run(AppArguments, {QStringLiteral("-e"), QStringLiteral("trace=") + row.syscall, QStringLiteral("-e"),
                                QStringLiteral("inject=%1:%2:when=%3").arg(row.syscall, row.fault).arg(when),
                                QStringLiteral("-P"), base.path(row.path)});
    EXPECT_EQ(faulty.status, row.expectedStatus) << faulty.err.toStdString() << base.log().toStdString();
    if (row.expectedStatus > 0) {
      // Said, and the index in use is the old one, whole.
      EXPECT_TRUE(faulty.err.contains(QStringLiteral("rror"))) << faulty.err.toStdString();
      EXPECT_EQ(base.digest().toStdString(), before.toStdString());
    }
    if (row.afterwards) row.afterwards(base);
    if (::testing::Test::HasFatalFailure()) return;
    // One normal run makes the index whole again.
    const RobotRun next = base.run();
    EXPECT_EQ(next.status, 0) << next.err.toStdString() << base.log().toStdString();
    EXPECT_EQ(base.digest().toStdString(), reference.toStdString()) << base.log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(base.path(QStringLiteral("Index~"))));
    // And a run after it has nothing left to do.
    EXPECT_EQ(base.run().status, contract::ExitFailure);
  }
}

TEST(RobotInterruption, EveryFailedWriteOfTheStorageIsReportedAndMadeGoodByTheNextRun) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  const QString storage = QStringLiteral("Sites/Vesmor.storage");
  const QString journal = QStringLiteral("Sites/Vesmor.changes");
  const int failed = contract::ExitStoringFailed;
  // The crawl stores its records in path order: the first write of the page
  // storage appends the added "new.txt".
  expectEveryFaultReportedAndMadeGood({
      {"an added page's append: ENOSPC", "pwrite64", storage, "error=ENOSPC", failed},
      {"an added page's append: EIO", "pwrite64", storage, "error=EIO", failed},
      {"an added page's append: a short write", "pwrite64", storage, "retval=64", failed},
      {"a deletion mark: ENOSPC", "pwrite64", storage, "error=ENOSPC", failed,
       [](const QList<QByteArray>& calls) { return firstWriteOf(calls, 16); }},
      {"a deletion mark: EIO", "pwrite64", storage, "error=EIO", failed,
       [](const QList<QByteArray>& calls) { return firstWriteOf(calls, 16); }},
      {"the page storage's fsync: EIO", "fsync", storage, "error=EIO", failed},
      {"a journal entry: ENOSPC", "pwrite64", journal, "error=ENOSPC", failed},
      {"a journal entry: EIO", "pwrite64", journal, "error=EIO", failed},
      {"the journal's fdatasync before the map: EIO", "fdatasync", journal, "error=EIO", failed},
      {"the last fsync of the temporary index: EIO", "fsync", QStringLiteral("Index~"), "error=EIO",
       contract::ExitFailure, [](const QList<QByteArray>& calls) { return int(calls.size()); }},
      {"killed after the crawl's appends, the block file cut inside its last record", "fsync", storage,
       "signal=SIGKILL", -1, {}, [](const Base& base) { cutInsideLastRecord(base); }},
  });
}

// A power loss that cut the block file inside its last record, then a run
// over another folder only (as the application makes one when only that
// folder changed): the storage rebuilt from its blocks has lost that record,
// so the run crawls every folder and takes it again from its file.
TEST(RobotInterruption, ARecordLostWithItsBlockIsTakenAgainByAChangedFolderRun) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  Corpus corpus;
  QTemporaryDir other;
  testing::writeFile(other.path() + QStringLiteral("/o.txt"), "otherword shared words\n");
  const QByteArray folders = QStringLiteral("Folder %1\n").arg(other.path()).toUtf8();
  const auto append = [](const Base& b, const QByteArray& lines) {
    QFile f(b.cfg);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(lines);
  };
  const auto withOther = [&](const Base& b) { append(b, folders); };
  Base base(corpus.folder());
  withOther(base);
  ASSERT_EQ(base.run().status, 0);
  corpus.changeRound();
  const RobotRun killed = base.run(
      AppArguments, {QStringLiteral("-e"), QStringLiteral("trace=fsync"), QStringLiteral("-e"),
                     QStringLiteral("inject=fsync:signal=SIGKILL:when=1"), QStringLiteral("-P"),
                     base.path(QStringLiteral("Sites/Vesmor.storage"))});
  ASSERT_EQ(killed.status, -1);
  cutInsideLastRecord(base);
  if (::testing::Test::HasFatalFailure()) return;
  append(base, QStringLiteral("ChangedFolder %1\n").arg(other.path()).toUtf8());
  const RobotRun next = base.run();
  EXPECT_EQ(next.status, 0) << next.err.toStdString();
  Base reference(corpus.folder());
  withOther(reference);
  ASSERT_EQ(reference.run().status, 0);
  EXPECT_EQ(base.digest().toStdString(), reference.digest().toStdString()) << base.log().toStdString();
}

// A full disk while a big page is stored (the page storage on a small tmpfs
// in a private mount namespace): the record's write is short, the run says
// so with status 2 and keeps the old index, and the first run once space
// returns gives an index equal to a whole build. The record written in part
// once hid the big page and every record stored after it in the same round
// from the index built after the storage was rebuilt.
TEST(RobotInterruption, AFullDiskWhileStoringIsMadeGoodOnceSpaceReturns) {
  if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
    GTEST_SKIP() << "needs root and unshare";
  Corpus corpus;
  Base base(corpus.folder());
  ASSERT_EQ(base.run().status, 0);
  const QString before = base.digest();
  corpus.changeRound();
  // About 480 KB of words that deflate poorly: its record does not fit.
  QByteArray big;
  uint32_t seed = 12345;
  while (big.size() < 480 * 1024) {
    for (int i = 0; i < 7; ++i) {
      seed = seed * 1103515245u + 12345u;
      big.append(char('a' + (seed >> 16) % 26));
    }
    big.append(' ');
  }
  testing::writeFile(corpus.folder() + QStringLiteral("/big.txt"), "bigword " + big);
  const QString reference = wholeBuildDigest(corpus);

  const QString sites = base.path(QStringLiteral("Sites"));
  const QString held = base.path(QStringLiteral("held"));
  ASSERT_TRUE(QDir().rename(sites, held));
  ASSERT_TRUE(QDir().mkpath(sites));
  // The run on a small disk: the storage copied onto it, all but 96 KiB
  // filled, the run's status noted, and the storage copied off again.
  const QString script = QStringLiteral(
      "set -e\n"
      "mount -t tmpfs -o size=8m tmpfs \"$1\"\n"
      "cp -a \"$2/.\" \"$1/\"\n"
      "avail=$(df --output=avail -B1 \"$1\" | tail -n 1)\n"
      "dd if=/dev/zero of=\"$1/.filler\" bs=4096 count=$(( (avail - 96 * 1024) / 4096 )) status=none\n"
      "set +e\n"
      "\"$3\" \"-cfg=$4\" -query+index -quiet -notify -compressed 2> \"$2.err\"\n"
      "echo $? > \"$2.status\"\n"
      "set -e\n"
      "rm -f \"$1/.filler\"\n"
      "mkdir \"$2.after\"\n"
      "cp -a \"$1/.\" \"$2.after/\"\n");
  RobotRunOptions options = runIn(base.runtime.path());
  const QString robot = options.program;
  options.program = QStandardPaths::findExecutable(QStringLiteral("unshare"));
  const RobotRun run = runRobot({QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                 QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                 QStringLiteral("sh"), sites, held, robot, base.cfg},
                                options);
  QFile statusFile(held + QStringLiteral(".status"));
  if (!statusFile.open(QIODevice::ReadOnly)) GTEST_SKIP() << "cannot mount a small tmpfs here: " << run.err.toStdString();
  QFile err(held + QStringLiteral(".err"));
  ASSERT_TRUE(err.open(QIODevice::ReadOnly));
  const QString errors = QString::fromUtf8(err.readAll());
  EXPECT_EQ(statusFile.readAll().trimmed(), QByteArray::number(contract::ExitStoringFailed)) << errors.toStdString();
  EXPECT_TRUE(errors.contains(QStringLiteral("Cannot write"))) << errors.toStdString();
  EXPECT_EQ(base.digest().toStdString(), before.toStdString());  // the old index stays
  // Space returns: the storage as the full disk left it.
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  ASSERT_TRUE(QDir(sites).removeRecursively());
  ASSERT_TRUE(QDir().rename(held + QStringLiteral(".after"), sites));
  const RobotRun next = base.run();
  EXPECT_EQ(next.status, 0) << next.err.toStdString() << base.log().toStdString();
  EXPECT_EQ(base.digest().toStdString(), reference.toStdString()) << base.log().toStdString();
  EXPECT_EQ(base.run().status, contract::ExitFailure);
}

// The index the application has open never changes under it: an update,
// finished or killed half-way, writes only files of its own. Links of the
// index's files taken before (the files the application holds) still read
// as the check file lists them.
TEST(RobotInterruption, AnUpdateNeverWritesTheFilesOfTheIndexItReplaces) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  Corpus corpus;
  Base base(corpus.folder());
  ASSERT_EQ(base.run().status, 0);
  auto holdIndex = [&](const QString& name) {
    const QString held = base.path(name);
    EXPECT_TRUE(QDir().mkpath(held));
    for (const QFileInfo& f : QDir(base.path(QStringLiteral("Index"))).entryInfoList(QDir::Files))
      EXPECT_EQ(::link(QFile::encodeName(f.filePath()).constData(), QFile::encodeName(held + u'/' + f.fileName()).constData()), 0);
    EXPECT_TRUE(storage::verifyIndexFolder(held).isEmpty());
    return held;
  };
  const QString first = holdIndex(QStringLiteral("held-1"));
  corpus.earlierRound();
  ASSERT_EQ(base.run().status, 0);
  ASSERT_TRUE(base.log().contains(QStringLiteral("Updated the index:")));
  EXPECT_EQ(storage::verifyIndexFolder(first).toStdString(), "");
  // An update over layers, killed while it writes its own.
  const QString second = holdIndex(QStringLiteral("held-2"));
  corpus.changeRound();
  const RobotRun killed = base.run(AppArguments, {QStringLiteral("-e"), QStringLiteral("trace=pwrite64"), QStringLiteral("-e"),
                                                  QStringLiteral("inject=pwrite64:signal=SIGKILL:when=3"), QStringLiteral("-P"),
                                                  base.path(QStringLiteral("Index~/Vesmor-2.ovIndex.2"))});
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(storage::verifyIndexFolder(second).toStdString(), "");
  ASSERT_EQ(base.run().status, 0);
  EXPECT_EQ(storage::verifyIndexFolder(first).toStdString(), "");
  EXPECT_EQ(storage::verifyIndexFolder(second).toStdString(), "");
  EXPECT_EQ(base.digest().toStdString(), wholeBuildDigest(corpus).toStdString());
}

// The change journal as it may be found: cut short at an entry's end or
// after its header, with a byte changed, copied from a twin base folder,
// replaced by a FIFO or by a link. Each gives a whole
// build (never a wrong update, never a robot that hangs or grows), and the
// index answers as a whole build does.
TEST(RobotInterruption, AJournalThatCannotBeTrustedGivesAWholeBuild) {
  Corpus corpus;
  using Damage = std::function<void(const Base& base, const QString& journal)>;
  const auto rewrite = [](const QString& path, const std::function<void(QByteArray&)>& change) {
    ASSERT_TRUE(storage::rewriteFile(path, change));
  };
  const std::vector<std::pair<const char*, Damage>> rows{
      {"cut at an entry's end",
       [&](const Base&, const QString& journal) {
         rewrite(journal, [](QByteArray& b) {
           // Entries are a kind, a 32-bit length, the key and a check: the
           // journal loses its last one whole.
           qsizetype at = IndexJournal::HeaderSize, last = -1;
           while (at + IndexJournal::EntryOverhead <= b.size()) {
             last = at;
             const auto* p = reinterpret_cast<const uchar*>(b.constData() + at + 1);
             at += IndexJournal::EntryOverhead + qsizetype(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
           }
           ASSERT_GT(last, 0);
           b.truncate(last);
         });
       }},
      {"its header alone", [&](const Base&, const QString& journal) {
         rewrite(journal, [](QByteArray& b) { b.truncate(IndexJournal::HeaderSize); });
       }},
      {"one byte of a key changed", [&](const Base&, const QString& journal) {
         rewrite(journal, [](QByteArray& b) {
           const qsizetype at = b.indexOf("t03.txt");
           ASSERT_GT(at, 0);
           b[at + 1] = '4';
         });
       }},
      {"a FIFO", [&](const Base&, const QString& journal) {
         ASSERT_TRUE(QFile::remove(journal));
         ASSERT_EQ(::mkfifo(QFile::encodeName(journal).constData(), 0600), 0);
       }},
      {"a link", [&](const Base& base, const QString& journal) {
         // A link to a file of the test's own: reading or writing through
         // it would show in the file (a link to a device such as /dev/zero
         // would make a robot that follows it grow without end, and one
         // that writes through it replace the device).
         const QString target = base.path(QStringLiteral("link-target"));
         testing::writeFile(target, "not a journal");
         ASSERT_TRUE(QFile::remove(journal));
         ASSERT_TRUE(QFile::link(target, journal));
       }},
  };
  std::vector<std::unique_ptr<Base>> bases;
  for (size_t i = 0; i < rows.size() + 1; ++i) {
    bases.push_back(std::make_unique<Base>(corpus.folder()));
    const RobotRun first = bases.back()->run();
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
  }
  // A twin of the last base folder, made before the changes: both start
  // from the same index and journal.
  Base& original = *bases.back();
  QTemporaryDir twinDir;
  ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), original.dir.path() + QStringLiteral("/."),
                                                     twinDir.path()}),
            0);
  corpus.changeRound();
  const QString reference = wholeBuildDigest(corpus);

  // Each base stores the changes (the journal names them), then its journal
  // is damaged before the index run.
  for (size_t i = 0; i < bases.size(); ++i) {
    const Base& base = *bases[i];
    const RobotRun stored = base.run({QStringLiteral("-query"), QStringLiteral("-quiet")});
    ASSERT_EQ(stored.status, 0) << stored.err.toStdString();
  }
  // The twin's journal (another storage, the same token) goes into the last
  // base: its changes are not this storage's.
  {
    const QString twinJournal = twinDir.path() + QStringLiteral("/Sites/Vesmor.changes");
    testing::writeFile(twinDir.path() + QStringLiteral("/default.cfg"),
                       QStringLiteral("BaseDirectory %1\nFolder %2\n").arg(twinDir.path(), corpus.folder()).toUtf8());
    ASSERT_EQ(runRobot({cfgOption(twinDir.path() + QStringLiteral("/default.cfg")), QStringLiteral("-query"),
                        QStringLiteral("-quiet")},
                       runIn(original.runtime.path()))
                  .status,
              0);
    const QString journal = original.path(QStringLiteral("Sites/Vesmor.changes"));
    ASSERT_TRUE(QFile::remove(journal));
    ASSERT_TRUE(QFile::copy(twinJournal, journal));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    rows[i].second(*bases[i], bases[i]->path(QStringLiteral("Sites/Vesmor.changes")));
    if (::testing::Test::HasFatalFailure()) return;
  }

  for (size_t i = 0; i < bases.size(); ++i) {
    const Base& base = *bases[i];
    SCOPED_TRACE(i < rows.size() ? rows[i].first : "copied from a twin base folder");
    const qsizetype logged = base.log().size();
    const RobotRun r = base.run();
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QString log = base.log().mid(logged);
    EXPECT_TRUE(log.contains(QStringLiteral("Building the whole index: "))) << log.toStdString();
    EXPECT_EQ(base.digest().toStdString(), reference.toStdString());
    // The next change is an update again, with a journal of its own.
    QFileInfo journal(base.path(QStringLiteral("Sites/Vesmor.changes")));
    EXPECT_TRUE(journal.isFile() && !journal.isSymLink());
    if (QFileInfo::exists(base.path(QStringLiteral("link-target")))) {
      QFile target(base.path(QStringLiteral("link-target")));
      ASSERT_TRUE(target.open(QIODevice::ReadOnly));
      EXPECT_EQ(target.readAll(), QByteArray("not a journal"));  // never written through
    }
  }
}

// --- Links at the robot's own names, and what a killed atomic write leaves ---

// The hidden temporaries of atomic writes in the sites folder.
QStringList leftTemporaries(const Base& base) {
  return QDir(base.path(QStringLiteral("Sites")))
      .entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

QByteArray contentOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file of the robot's own (the change journal, the page storage's map and
// its marker of unflushed changes) found as a hard link to another file of
// the user, as a symbolic link, or as a link that leads nowhere. The robot
// never writes through any of them: the user's file keeps its bytes, the
// run says the index is whole (status 0, a whole build), its own file takes
// the name, and one more run with the application's arguments has nothing
// left to do and leaves an index equal to a whole build.
TEST(RobotLinksAndLeftovers, ForeignFilesAtTheRobotsOwnNamesAreNeverWrittenThrough) {
  Corpus corpus;
  struct Row {
    const char* kind;
    const char* name;  // in Sites
    bool hardLink;     // else a symbolic link
    bool dangling;     // a symbolic link that leads nowhere
  };
  const std::vector<Row> rows{
      {"a hard-linked journal", "Vesmor.changes", true, false},
      {"a hard-linked map of the page storage", "Vesmor.urlIndex", true, false},
      {"the page storage's map as a symbolic link", "Vesmor.urlIndex", false, false},
      {"a dangling link as the marker of unflushed changes", "Vesmor.urlIndex.changing", false, true},
  };
  const QByteArray notes = "Notes of the user's own: 37 bytes.\n\n";
  std::vector<std::unique_ptr<Base>> bases;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    bases.push_back(std::make_unique<Base>(corpus.folder()));
    const Base& base = *bases.back();
    const RobotRun first = base.run();
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    const QString own = base.path(QStringLiteral("Sites/") + QLatin1String(row.name));
    const QString user = base.path(QStringLiteral("notes.txt"));
    testing::writeFile(user, notes);
    QFile::remove(own);
    if (row.hardLink)
      ASSERT_EQ(::link(QFile::encodeName(user).constData(), QFile::encodeName(own).constData()), 0);
    else
      ASSERT_TRUE(QFile::link(row.dangling ? base.path(QStringLiteral("nowhere")) : user, own));
  }
  corpus.changeRound();
  const QString reference = wholeBuildDigest(corpus);
  ASSERT_FALSE(reference.isEmpty());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const Base& base = *bases[i];
    SCOPED_TRACE(row.kind);
    const RobotRun r = base.run();
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("cannot write"))) << r.err.toStdString();
    EXPECT_TRUE(base.log().contains(QStringLiteral("Building the whole index: "))) << base.log().toStdString();
    EXPECT_EQ(base.digest().toStdString(), reference.toStdString());
    EXPECT_EQ(contentOf(base.path(QStringLiteral("notes.txt"))), notes);
    EXPECT_FALSE(QFileInfo::exists(base.path(QStringLiteral("nowhere"))));
    const QString own = base.path(QStringLiteral("Sites/") + QLatin1String(row.name));
    struct stat st {};
    if (QLatin1String(row.name).endsWith(QLatin1String(".changing"))) {
      EXPECT_NE(::lstat(QFile::encodeName(own).constData(), &st), 0) << "the marker outlived the flush";
    } else {
      ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
    }
    const RobotRun next = base.run();
    EXPECT_EQ(next.status, contract::ExitFailure) << next.err.toStdString();
    EXPECT_EQ(base.digest().toStdString(), reference.toStdString());
  }
}

// A kill inside an atomic write (at its rename) leaves the write's hidden
// temporary file beside the page storage. The next run removes it (the
// robot that holds the page storage's lock is the only writer there) and
// makes the index whole.
TEST(RobotLinksAndLeftovers, AKillInsideAnAtomicWriteLeavesNoTemporaryBehind) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  Corpus corpus;
  const std::vector<std::pair<const char*, QString>> rows{
      {"the map of the page storage", QStringLiteral("Sites/Vesmor.urlIndex")},
      {"the journal restarted after the swap", QStringLiteral("Sites/Vesmor.changes")},
  };
  std::vector<std::unique_ptr<Base>> bases, twins;
  for (size_t i = 0; i < rows.size(); ++i)
    for (auto* list : {&bases, &twins}) {
      list->push_back(std::make_unique<Base>(corpus.folder()));
      const RobotRun first = list->back()->run();
      ASSERT_EQ(first.status, 0) << first.err.toStdString();
    }
  corpus.changeRound();
  const QString reference = wholeBuildDigest(corpus);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    const Base& base = *bases[i];
    const int n = renameNumber(*twins[i], rows[i].second);
    ASSERT_GT(n, 0);
    const RobotRun killed = base.run(AppArguments, {QStringLiteral("-e"), QStringLiteral("trace=rename"),
                                                    QStringLiteral("-e"),
                                                    QStringLiteral("inject=rename:signal=SIGKILL:when=%1").arg(n)});
    EXPECT_EQ(killed.status, -1) << killed.err.toStdString();
    const QString name = QFileInfo(rows[i].second).fileName();
    const QStringList left = leftTemporaries(base);
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    EXPECT_TRUE(left[0].startsWith(u'.' + name + QStringLiteral(".tmp-"))) << left[0].toStdString();
    const RobotRun next = base.run();
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_EQ(leftTemporaries(base), QStringList());
    EXPECT_EQ(base.digest().toStdString(), reference.toStdString()) << base.log().toStdString();
    EXPECT_EQ(base.run().status, contract::ExitFailure);
  }
}

// The sync of an atomic write that fails (ENOSPC from fsync itself, as a full
// thin-provisioned or network disk answers once the bytes were taken): the
// page storage's URL index, written whole through a temporary file, is not
// put in place, and the run says so with the status of a storing failure
// and keeps the old index; the next run makes the index whole.
TEST(RobotInterruption, AFailedSyncOfAnAtomicWriteIsAStoringFailure) {
  Corpus corpus;
  Base base(corpus.folder());
  ASSERT_EQ(base.run().status, 0);
  const QString before = base.digest();
  const QByteArray urlIndex = contentOf(base.path(QStringLiteral("Sites/Vesmor.urlIndex")));
  ASSERT_FALSE(urlIndex.isEmpty());
  corpus.changeRound();
  const QString reference = wholeBuildDigest(corpus);

  RobotRunOptions options = runIn(base.runtime.path());
  options.environment = {{QStringLiteral("LD_PRELOAD"), QStringLiteral(ORVIX_TEST_FAILING_FSYNC_PATH)},
                         {QStringLiteral("ORVIX_TEST_FAILING_FSYNC"), QStringLiteral("/Sites/.Vesmor.urlIndex.tmp-")}};
  const RobotRun faulty = runRobot(QStringList{cfgOption(base.cfg)} + AppArguments, options);
  EXPECT_EQ(faulty.status, contract::ExitStoringFailed) << faulty.err.toStdString() << base.log().toStdString();
  EXPECT_TRUE(faulty.err.contains(QStringLiteral("Error: The page storage could not be written")))
      << faulty.err.toStdString();
  EXPECT_EQ(contentOf(base.path(QStringLiteral("Sites/Vesmor.urlIndex"))), urlIndex);
  EXPECT_EQ(base.digest().toStdString(), before.toStdString());
  EXPECT_TRUE(leftTemporaries(base).isEmpty()) << leftTemporaries(base).join(u' ').toStdString();

  const RobotRun next = base.run();
  EXPECT_EQ(next.status, 0) << next.err.toStdString() << base.log().toStdString();
  EXPECT_EQ(base.digest().toStdString(), reference.toStdString()) << base.log().toStdString();
}

// Thirty texts, fifteen copies of each in folders c00 to c14; each text
// shares words with its neighbours and one long word with all, so that a
// see-also reaches more records than it keeps and copies tie at its cuts.
struct CopiesCorpus {
  QTemporaryDir dir;
  QString folder() const { return dir.path(); }
  static QByteArray text(int g, const char* extra = "") {
    QByteArray t = "everywhereeverywhereeverywhereeverywhere";
    for (int j = g; j < g + 3; ++j)
      for (int k = 0; k <= (j - g) % 3; ++k) t += " x" + QByteArray::number(j);
    for (int k = 0; k < 3 + g % 7; ++k) t += " g" + QByteArray::number(g) + "u" + QByteArray::number(k);
    return t + extra + '\n';
  }
  QString file(int copy, int g) const {
    return folder() + QStringLiteral("/c%1/g%2.txt").arg(copy, 2, 10, QLatin1Char('0')).arg(g);
  }
  CopiesCorpus() {
    for (int c = 0; c < 15; ++c) {
      QDir().mkpath(QFileInfo(file(c, 0)).path());
      for (int g = 0; g < 30; ++g) testing::writeFile(file(c, g), text(g));
    }
  }
};

// A page storage grown by a run of updates (files removed, put back, edited
// and restored) holds the same files as one filled once, in another order;
// a whole build from either, and the updated index, answer alike.
TEST(RobotStorageHistory, WholeBuildsOfTwoPageStoragesWithTheSameFilesAnswerAlike) {
  CopiesCorpus corpus;
  Base grown(corpus.folder());
  ASSERT_EQ(grown.run().status, 0);
  const std::vector<std::function<void()>> rounds{
      [&] {
        for (int c = 0; c < 2; ++c)
          for (int g = 0; g < 30; ++g) QFile::remove(corpus.file(c, g));
      },
      [&] {
        for (int c = 0; c < 2; ++c)
          for (int g = 29; g >= 0; --g) testing::writeFile(corpus.file(c, g), CopiesCorpus::text(g));
      },
      [&] {
        for (int g = 0; g < 30; ++g) testing::writeFile(corpus.file(2, g), CopiesCorpus::text(g, " edited"));
      },
      [&] {
        for (int g = 0; g < 30; ++g) testing::writeFile(corpus.file(2, g), CopiesCorpus::text(g));
      },
  };
  for (const auto& round : rounds) {
    round();
    const RobotRun r = grown.run();
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
  }
  const QString updated = grown.digest();
  Base fresh(corpus.folder());
  ASSERT_EQ(fresh.run().status, 0);
  const QString reference = fresh.digest();
  ASSERT_FALSE(reference.isEmpty());
  EXPECT_EQ(updated.toStdString(), reference.toStdString());
  const RobotRun whole = grown.run({QStringLiteral("-index"), QStringLiteral("-quiet")});
  ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
  EXPECT_EQ(grown.digest().toStdString(), reference.toStdString());
}

}  // namespace
}  // namespace orvix::robot
