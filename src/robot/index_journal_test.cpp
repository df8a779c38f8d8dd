#include "robot/index_journal.h"
#include "storage/testing/index_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

namespace orvix::robot {
namespace {

QSet<QString> keysOf(std::initializer_list<const char*> keys) {
  QSet<QString> out;
  for (const char* k : keys) out.insert(QString::fromUtf8(k));
  return out;
}

TEST(IndexJournal, NotesChangesAndRestartsKeepingWhatCameMeanwhile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Vesmor.changes"));
  IndexJournal journal(path);
  EXPECT_FALSE(journal.read().valid);  // no journal: an update cannot trust it

  journal.noteChange(QStringLiteral("/a/one.txt"));
  journal.noteChange(QStringLiteral("/a/one.txt"));
  journal.noteChange(QStringLiteral("/a/new\nline.txt"));  // any character a path may hold
  journal.setPaused(true);
  journal.noteChange(QStringLiteral("/a/counted.txt"));  // not heard while paused
  journal.setPaused(false);
  IndexJournal::Snapshot s = journal.read();
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(s.token, 0u);  // started by a change: it follows no index
  EXPECT_FALSE(s.everything);
  EXPECT_EQ(s.keys, keysOf({"/a/one.txt", "/a/new\nline.txt"}));
  EXPECT_EQ(s.length, uint64_t(QFileInfo(path).size()));

  // A change noted while the index is built stays for the next update.
  journal.noteChange(QStringLiteral("/a/during.txt"));
  ASSERT_TRUE(journal.restart(0x1234, s.length));
  s = journal.read();
  EXPECT_EQ(s.token, 0x1234u);
  EXPECT_EQ(s.keys, keysOf({"/a/during.txt"}));
  ASSERT_TRUE(journal.restart(0x5678, s.length));
  journal.noteChange(QStringLiteral("/b/after.txt"));  // the file is opened again after a restart
  s = journal.read();
  EXPECT_EQ(s.token, 0x5678u);
  EXPECT_EQ(s.keys, keysOf({"/b/after.txt"}));

  journal.noteEverything();
  EXPECT_TRUE(journal.read().everything);
}

TEST(IndexJournal, AJournalPastItsLimitBecomesOneEverythingEntry) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Vesmor.changes"));
  IndexJournal journal(path, 4096);
  for (int i = 0; i < 1000; ++i) journal.noteChange(QStringLiteral("/a/file%1.txt").arg(i));
  EXPECT_LT(QFileInfo(path).size(), 4096 + 64);
  const IndexJournal::Snapshot s = journal.read();
  EXPECT_TRUE(s.everything);
}

TEST(IndexJournal, ADamagedJournalAsksForAWholeBuild) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Vesmor.changes"));
  const struct Case {
    const char* name;
    std::function<void(QByteArray&)> damage;
    bool valid;
  } cases[] = {
      {"last entry cut short", [](QByteArray& b) { b.chop(3); }, true},
      {"unknown entry kind", [](QByteArray& b) { b[16] = char(9); }, true},
      {"length beyond the file", [](QByteArray& b) { b[17] = char(0xFF); }, true},
      {"foreign header", [](QByteArray& b) { b[0] = 'X'; }, false},
      {"header cut short", [](QByteArray& b) { b.truncate(10); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path);
    {
      IndexJournal journal(path);
      journal.noteChange(QStringLiteral("/a/one.txt"));
      journal.noteChange(QStringLiteral("/a/two.txt"));
    }
    ASSERT_TRUE(storage::rewriteFile(path, c.damage));
    const IndexJournal::Snapshot s = IndexJournal(path).read();
    EXPECT_EQ(s.valid, c.valid);
    if (s.valid) EXPECT_TRUE(s.everything);
  }
}

}  // namespace
}  // namespace orvix::robot
