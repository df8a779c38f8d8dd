#include "platform/folder_event_stream.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "testing/wait_until.h"

namespace orvix {
namespace {

// Collects what a stream delivers.
struct Collector {
  std::mutex mutex;
  QList<FolderEvents> batches;
  FolderEventStream::Handler handler() {
    return [this](const FolderEvents& e) {
      std::lock_guard lock(mutex);
      batches.append(e);
    };
  }
  bool waitFor(const std::function<bool(const QList<FolderEvents>&)>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      {
        std::lock_guard lock(mutex);
        if (done(batches)) return true;
      }
      QThread::msleep(10);
    }
    std::lock_guard lock(mutex);
    return done(batches);
  }
  QMap<QString, int> folderCounts() {
    std::lock_guard lock(mutex);
    QMap<QString, int> counts;
    for (const FolderEvents& b : batches)
      for (const QString& f : b.folders) ++counts[f];
    return counts;
  }
  bool everything() {
    std::lock_guard lock(mutex);
    for (const FolderEvents& b : batches)
      if (b.everythingChanged) return true;
    return false;
  }
};

void write(const QString& path, const QByteArray& data = "x") {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// How many inotify watches the process holds (its fdinfo lists one line a
// watch).
int inotifyWatches(qint64 pid) {
  int watches = 0;
  const QString fdinfo = QStringLiteral("/proc/%1/fdinfo").arg(pid);
  for (const QString& fd : QDir(fdinfo).entryList(QDir::Files)) {
    QFile f(fdinfo + u'/' + fd);
    if (f.open(QIODevice::ReadOnly)) watches += int(f.readAll().count("inotify wd:"));
  }
  return watches;
}

TEST(FolderEventStream, ReportsTheFoldersInotifywaitReportsOncePerBatch) {
  QTemporaryDir dir;
  const QString root = dir.path();
  for (const char* f : {"a/b/c", "a/d", "e", "own/data"}) ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(f)));
  write(root + "/a/b/c/old.txt");
  write(root + "/e/gone.txt");

  // The oracle: every folder inotifywait names for the same operations.
  QProcess oracle;
  oracle.start(QStringLiteral("inotifywait"),
               {"-m", "-r", "-e", "create,delete,modify,close_write,moved_from,moved_to,attrib", "--format",
                "%w", root});
  ASSERT_TRUE(oracle.waitForStarted(60000));
  Collector got;
  FolderEventStream stream({root}, 1.0, got.handler());
  stream.setIgnoredFolders({root + "/own"});
  ASSERT_TRUE(stream.start());
  ASSERT_TRUE(stream.waitUntilReady(5));
  EXPECT_EQ(stream.watchCount(), 7u - 1u);  // root, a, a/b, a/b/c, a/d, e (own ignored)
  // inotifywait says "Watches established." on standard error when ready.
  QByteArray said;
  QElapsedTimer wait;
  wait.start();
  while (!said.contains("Watches established") && wait.elapsed() < 60000) {
    oracle.waitForReadyRead(50);
    said += oracle.readAllStandardError();
  }
  ASSERT_TRUE(said.contains("Watches established")) << said.toStdString();

  write(root + "/a/b/c/new.txt");                                     // create
  ASSERT_TRUE(QFile::rename(root + "/a/b/c/old.txt", root + "/a/d/moved.txt"));  // rename across folders
  ASSERT_TRUE(QFile::remove(root + "/e/gone.txt"));                   // delete
  const int oracleWatches = inotifyWatches(oracle.processId());
  ASSERT_TRUE(QDir(root).mkpath("a/later"));                          // a folder made after watching began
  ASSERT_TRUE(orvix::testing::waitUntil([&] {                         // both watch it before it is written
    return stream.watchCount() == 7u && inotifyWatches(oracle.processId()) == oracleWatches + 1;
  })) << "watches: " << stream.watchCount() << ", inotifywait " << inotifyWatches(oracle.processId());
  write(root + "/a/later/inside.txt");
  write(root + "/own/data/ignored.txt");                              // the program's own writes

  ASSERT_TRUE(got.waitFor([](const QList<FolderEvents>& b) { return !b.isEmpty(); }, 60000));
  QThread::msleep(1500);  // the stream's 1 s latency and more: a late second batch would arrive by now
  oracle.terminate();
  oracle.waitForFinished();
  QSet<QString> expected;
  for (const QByteArray& line : oracle.readAllStandardOutput().split('\n')) {
    QString folder = QString::fromUtf8(line).trimmed();
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    if (!folder.isEmpty() && !folder.startsWith(root + "/own")) expected.insert(folder);
  }
  const QMap<QString, int> counts = got.folderCounts();
  EXPECT_EQ(QSet<QString>(counts.keyBegin(), counts.keyEnd()), expected);
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
  EXPECT_TRUE(expected.contains(root + "/a/later"));
  EXPECT_FALSE(got.everything());
  {
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.batches.size(), 1);
  }
}

TEST(FolderEventStream, FolderMovedAwayIsNoLongerWatchedAndFlushDelivers) {
  QTemporaryDir dir, outside;
  const QString root = dir.path();
  ASSERT_TRUE(QDir(root).mkpath("w/x/y"));
  Collector got;
  FolderEventStream stream({root + "/w/"}, 60.0, got.handler());
  ASSERT_TRUE(stream.start());
  ASSERT_TRUE(stream.waitUntilReady(5));
  EXPECT_EQ(stream.roots(), QStringList{root + "/w"});
  EXPECT_EQ(stream.watchCount(), 3u);
  ASSERT_TRUE(QDir().rename(root + "/w/x", outside.path() + "/x"));
  QElapsedTimer timer;
  timer.start();
  while (stream.watchCount() != 1u && timer.elapsed() < 60000) QThread::msleep(10);
  EXPECT_EQ(stream.watchCount(), 1u);
  write(outside.path() + "/x/y/not-ours.txt");
  QThread::msleep(200);  // time for a stray event to reach the stream: nothing marks its absence
  stream.flush();  // 60 s latency: only flush delivers
  EXPECT_EQ(got.folderCounts().keys(), QStringList{root + "/w"});
}

TEST(FolderEventStream, OverflowAndWatchLimitMeanEverythingChanged) {
  QTemporaryDir dir;
  const QString root = dir.path();
  {
    // The kernel queue overflows while nobody reads it.
    Collector got;
    FolderEventStream stream({root}, 0.1, got.handler());
    ASSERT_TRUE(stream.start());
    ASSERT_TRUE(stream.waitUntilReady(5));
    stream.setReadingPaused(true);
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    const int limit = limitFile.readAll().trimmed().toInt();
    ASSERT_GT(limit, 0);
    ASSERT_LE(limit, 1 << 20) << "queue limit too large to overflow in a test";
    // Distinct events (equal consecutive ones are merged by the kernel):
    // each new file gives a creation and a close after writing.
    const QByteArray base = QFile::encodeName(root) + "/f";
    for (int i = 0; i <= limit / 2 + 16; ++i) {
      const int fd = ::open((base + QByteArray::number(i)).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    stream.setReadingPaused(false);
    EXPECT_TRUE(got.waitFor([](const QList<FolderEvents>& b) {
      for (const FolderEvents& e : b)
        if (e.everythingChanged) return true;
      return false;
    }, 60000));
  }
  {
    ASSERT_TRUE(QDir(root).mkpath("p/q/r"));
    Collector got;
    FolderEventStream stream({root}, 0.1, got.handler());
    stream.setWatchLimitForTesting(2);
    ASSERT_TRUE(stream.start());
    ASSERT_TRUE(stream.waitUntilReady(5));
    EXPECT_EQ(stream.watchCount(), 2u);
    EXPECT_TRUE(got.waitFor([](const QList<FolderEvents>& b) { return !b.isEmpty() && b[0].everythingChanged; }, 60000));
  }
}

}  // namespace
}  // namespace orvix
