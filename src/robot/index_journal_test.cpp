/*
 * Drives the change journal against real files in a temporary folder: keys are noted, a snapshot
 * is read back, and its token, keys and length are compared with what was written. The length of
 * one snapshot is also the cut that the following restart uses, so the order of read, note and
 * restart matters. The other tests grow the file past its limit, alter its bytes between writing
 * and reading, or put another kind of file at its path, and expect a refusal or a call for a whole
 * build.
 */
#include "robot/index_journal.h"
#include "storage/testing/index_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <sys/stat.h>
#include <utility>

namespace orvix::robot {
namespace {

// Gives the expected keys as a set, so comparisons with a snapshot ignore order and repeats.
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
  // The repeated key must come back once, as the snapshot holds a set.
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
  // The length must cover the whole file, since restart keeps just what lies beyond it.
  EXPECT_EQ(s.length, uint64_t(QFileInfo(path).size()));

  // A change noted while the index is built stays for the next update.
  journal.noteChange(QStringLiteral("/a/during.txt"));
  // s was read before during.txt was noted, so that entry lies past s.length and survives the
  // restart.
  ASSERT_TRUE(journal.restart(0x1234, s.length));
  s = journal.read();
  EXPECT_EQ(s.token, 0x1234u);
  EXPECT_EQ(s.keys, keysOf({"/a/during.txt"}));
  // The snapshot was read again after the first restart, so its length now covers during.txt and
  // this restart drops it.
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
  IndexJournal journal(path, {}, 4096);
  for (int i = 0; i < 1000; ++i) journal.noteChange(QStringLiteral("/a/file%1.txt").arg(i));
  // Unlimited, the 1000 notes would take 22946 bytes: 56 for the header, 9000 of overhead and
  // 13890 of keys. One entry here needs at most 9 + 14 = 23 bytes, so the margin of 64 leaves room
  // for an entry that crosses the limit.
  EXPECT_LT(QFileInfo(path).size(), 4096 + 64);
  const IndexJournal::Snapshot s = journal.read();
  EXPECT_TRUE(s.everything);
}

TEST(IndexJournal, ADamagedJournalAsksForAWholeBuild) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Vesmor.changes"));
  constexpr int h = IndexJournal::HeaderSize;
  // The length of the journal's last entry, from its start.
  const auto lastEntryStart = [](const QByteArray& b) {
    // With the two 10-byte keys used below, each entry takes 19 bytes: the walk visits 56 and 75,
    // stops at 94, the end of the file, and returns 75. Without any entry it returns -1.
    qsizetype at = IndexJournal::HeaderSize, last = -1;
    while (at + IndexJournal::EntryOverhead <= b.size()) {
      last = at;
      const auto* p = reinterpret_cast<const uchar*>(b.constData() + at + 1);
      // The length is stored low byte first. The top byte is made unsigned before the shift, as
      // 0x80 or more moved up by 24 bits would not fit an int.
      at += IndexJournal::EntryOverhead + qsizetype(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
    }
    return last;
  };
  // Damage among the entries leaves the header readable, so the token still counts; damage within
  // the header makes the whole journal invalid.
  const struct Case {
    const char* name;
    std::function<void(QByteArray&)> damage;
    bool valid;  // still names its index (a whole build all the same)
  } cases[] = {
      {"last entry cut short", [](QByteArray& b) { b.chop(3); }, true},
      {"cut at an entry's end", [&](QByteArray& b) { b.truncate(lastEntryStart(b)); }, true},
      {"its header alone", [](QByteArray& b) { b.truncate(h); }, true},
      {"one byte of a key changed", [](QByteArray& b) { b[b.indexOf("two") + 1] = 'x'; }, true},
      {"entries swapped", [&](QByteArray& b) { std::swap(b[h + 8], b[lastEntryStart(b) + 8]); }, true},
      {"unknown entry kind", [](QByteArray& b) { b[h] = char(9); }, true},
      {"length beyond the file", [](QByteArray& b) { b[h + 1] = char(0xFF); }, true},
      {"one byte of the token changed", [](QByteArray& b) { b[9] = char(b[9] ^ 1); }, false},
      {"one byte of the count changed", [](QByteArray& b) { b[40] = char(b[40] ^ 1); }, false},
      {"foreign header", [](QByteArray& b) { b[0] = 'X'; }, false},
      {"header cut short", [](QByteArray& b) { b.truncate(10); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a new journal with exactly two entries, because the damage is placed by
    // fixed offsets and by the text "two".
    QFile::remove(path);
    {
      IndexJournal journal(path);
      journal.noteChange(QStringLiteral("/a/one.txt"));
      journal.noteChange(QStringLiteral("/a/two.txt"));
    }
    // Shows that the journal was good before the damage, so the result below comes from the damage
    // alone.
    ASSERT_TRUE(IndexJournal(path).read().valid);
    ASSERT_FALSE(IndexJournal(path).read().everything);
    ASSERT_TRUE(storage::rewriteFile(path, c.damage));
    const IndexJournal::Snapshot s = IndexJournal(path).read();
    EXPECT_EQ(s.valid, c.valid);
    if (s.valid) {
      EXPECT_TRUE(s.everything);
    }
    // A reason is expected even when valid is true, since the entries could not be followed.
    EXPECT_FALSE(s.problem.isEmpty());
  }
}

TEST(IndexJournal, OnlyTheStoragesOwnRegularFileIsRead) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Vesmor.changes"));
  IndexJournal::StorageIdentity identity{7, 8, 9};
  {
    // The identity is captured by reference, so changing the inode below changes what the same
    // journal object compares with at its next read.
    IndexJournal journal(path, [&] { return identity; });
    journal.noteChange(QStringLiteral("/a/one.txt"));
    EXPECT_TRUE(journal.read().valid);
    // Another storage (one copied from another base folder, or rebuilt)
    // does not take it.
    identity.inode = 10;
    EXPECT_FALSE(journal.read().valid);
    EXPECT_EQ(journal.read().problem, QStringLiteral("it belongs to another page storage"));
  }
  // A FIFO is never waited on, a link never followed: neither is a journal,
  // and noting a change puts a journal of our own in its place.
  const QString target = dir.filePath(QStringLiteral("elsewhere"));
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  for (const char* kind : {"fifo", "link", "hard link"}) {
    SCOPED_TRACE(kind);
    // Clears what the previous round left; removing a link takes away the name, not its target.
    QFile::remove(path);
    if (std::string(kind) == "fifo")
      ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (std::string(kind) == "link")
      ASSERT_TRUE(QFile::link(target, path));
    else
      ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    IndexJournal journal(path, [&] { return identity; });
    const IndexJournal::Snapshot s = journal.read();
    EXPECT_FALSE(s.valid);
    EXPECT_FALSE(s.problem.isEmpty());
    journal.noteChange(QStringLiteral("/a/two.txt"));
    const QFileInfo info(path);
    // isFile() follows links and is true for a link to a file, so isSymLink() must be asked as
    // well.
    EXPECT_TRUE(info.isFile() && !info.isSymLink());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // A count of 1 shows that the hard link was replaced by a new file rather than written in
    // place, which would have left 2.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(journal.read().token, 0u);  // follows no index: a whole build
  }
  // Checked after all three rounds, as a write through either link would have changed these bytes.
  QFile kept(target);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("keep"));  // never written through
}

}  // namespace
}  // namespace orvix::robot
