/*
 * Builds small `.DS_Store` files byte by byte, sound or damaged on purpose, writes them into a
 * temporary folder and checks what the public lookup functions answer. A test adds its tree
 * blocks, then the block that names the root node, and passes that last index to bytes(), which
 * lays out the file. Block numbers follow the order of adding, so a node can name a block that is
 * added later. The lookup cache outlives a test on its thread, so the fixture clears it before and
 * after each one.
 */
#include "extraction/ds_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/log.h"

namespace orvix::extraction {
namespace {

// A test-only writer of the store format: a buddy-allocated block file with
// a "DSDB" directory entry and a B-tree of records.
class StoreWriter {
 public:
  struct Record {
    QString name;
    QByteArray code = "cmmt";
    QByteArray type = "ustr";
    QString comment;
  };

  // Adds a block; answers its index. Index 0 is the root block (added by
  // bytes()).
  uint32_t addBlock(const QByteArray& data, int sizeExponent = -1) {
    // A negative exponent lets place() pick the size; any other goes into the address as given,
    // even when the data is shorter.
    blocks_.push_back({data, sizeExponent});
    return static_cast<uint32_t>(blocks_.size());  // table index (root is 0)
  }

  static QByteArray u32(uint32_t v) {
    QByteArray b(4, 0);
    b[0] = char(v >> 24);
    b[1] = char(v >> 16);
    b[2] = char(v >> 8);
    b[3] = char(v);
    return b;
  }

  // Lengths count UTF-16 units, not bytes. A type other than `ustr` or `long` gets no value, so
  // its record ends after the type.
  static QByteArray record(const Record& r) {
    QByteArray b = u32(static_cast<uint32_t>(r.name.size()));
    for (QChar c : r.name) {
      b += char(c.unicode() >> 8);
      b += char(c.unicode() & 0xFF);
    }
    b += r.code;
    b += r.type;
    if (r.type == "ustr") {
      b += u32(static_cast<uint32_t>(r.comment.size()));
      for (QChar c : r.comment) {
        b += char(c.unicode() >> 8);
        b += char(c.unicode() & 0xFF);
      }
    } else if (r.type == "long") {
      b += u32(7);
    }
    return b;
  }

  // The leading 0 makes walk() take the node as a leaf; an inner node has its rightmost child
  // there, which therefore can't be block 0.
  static QByteArray leaf(const QList<Record>& records) {
    QByteArray b = u32(0) + u32(static_cast<uint32_t>(records.size()));
    for (const Record& r : records) b += record(r);
    return b;
  }

  static QByteArray inner(uint32_t rightmost, const QList<std::pair<uint32_t, Record>>& pairs) {
    QByteArray b = u32(rightmost) + u32(static_cast<uint32_t>(pairs.size()));
    for (const auto& [child, r] : pairs) b += u32(child) + record(r);
    return b;
  }

  // Only the root node steers a lookup; open() reads the other four numbers, but walk() doesn't
  // use them.
  static QByteArray dsdb(uint32_t rootNode) { return u32(rootNode) + u32(1) + u32(1) + u32(1) + u32(4096); }

  // The whole file. `dsdbIndex` names the "DSDB" block.
  QByteArray bytes(uint32_t dsdbIndex, bool badMagic = false, bool differentRoots = false) const {
    // Lay out: header (36 bytes incl. padding), then blocks at 32-aligned
    // offsets relative to file byte 4; the root block last.
    QList<QByteArray> data;
    QList<uint32_t> addresses;
    uint32_t offset = 32;  // relative to byte 4
    // Packs offset and size into one number: the low five bits hold the exponent and are free
    // because offsets are multiples of 32. A 40-byte block at 32 gets exponent 6 and address 32 |
    // 6 = 38, which blockAtIndex() splits back into offset 32 and size 64.
    auto place = [&](const QByteArray& block, int exponent) {
      int e = 5;
      while ((1 << e) < block.size()) ++e;
      if (exponent >= 0) e = exponent;
      const uint32_t address = offset | static_cast<uint32_t>(e);
      QByteArray padded = block;
      // A forced exponent of 20 or more adds no padding, so a block can claim 2^31 bytes without
      // the file holding them.
      padded.resize(std::max<qsizetype>(block.size(), exponent >= 0 && exponent < 20 ? (1 << e) : block.size()), '\0');
      if (exponent < 0) padded.resize(1 << e, '\0');
      data << padded;
      offset += static_cast<uint32_t>(((padded.size() + 31) / 32) * 32);
      return address;
    };
    addresses << 0;  // root, filled below
    for (const auto& [block, exponent] : blocks_) addresses << place(block, exponent);
    // The root lists its own address, known only once it is placed. Zeros hold the table's room,
    // so filling it in later moves nothing.
    QByteArray root = u32(static_cast<uint32_t>(addresses.size())) + u32(0);
    QByteArray table;
    // The reader rounds the table up to a multiple of 256 entries, so even three blocks need all
    // 256.
    for (int i = 0; i < 256; ++i) table += u32(0);
    root += table;
    root += u32(1);
    root += char(4);
    root += "DSDB";
    root += u32(dsdbIndex);
    // Taken before place() moves `offset` past the root.
    const uint32_t rootOffset = offset;
    const uint32_t rootAddress = place(root, -1);
    addresses[0] = rootAddress;
    // Now fill the real table into the root block copy.
    QByteArray realTable;
    for (int i = 0; i < 256; ++i) realTable += u32(i < addresses.size() ? addresses[i] : 0);
    QByteArray& rootCopy = data.last();
    // The table starts at byte 8, after the block count and a word the reader skips.
    rootCopy.replace(8, realTable.size(), realTable);

    QByteArray file = u32(badMagic ? 2 : 1) + QByteArray("Bud1") + u32(rootOffset) +
                      u32(static_cast<uint32_t>(rootCopy.size())) + u32(differentRoots ? rootOffset + 32 : rootOffset);
    file.resize(4 + 32, '\0');
    for (const QByteArray& block : data) {
      file += block;
      // Keeps the file in step with `offset`: the 36-byte header plus a 36-byte block make 72,
      // rounded up to 100, and the next block's offset is 96, counted from byte 4.
      file.resize(((file.size() - 4 + 31) / 32) * 32 + 4, '\0');
    }
    return file;
  }

 private:
  std::vector<std::pair<QByteArray, int>> blocks_;
};

struct LogCapture {
  QStringList lines;
  LogSink old;
  // The sink holds `this`, so the object must stay where it is until its destructor puts the old
  // sink back.
  LogCapture() { old = setLogSink([this](const QByteArray& l) { lines << QString::fromUtf8(l); }); }
  ~LogCapture() { setLogSink(old); }
};

void writeStore(const QString& folder, const QByteArray& bytes) {
  QFile f(folder + "/.DS_Store");
  // A failed assertion leaves only this helper; the calling test is marked as failed but runs on.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

class DSStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { invalidateFinderCommentsCache(); }
  void TearDown() override {
    invalidateFinderCommentsCache();
    // An empty function brings back the steady clock; a test's own clock may refer to a local that
    // is gone by now.
    setDSStoreClock({});
  }
  QTemporaryDir dir;
};

TEST_F(DSStoreTest, CommentsFromALeafAndFromInnerNodes) {
  StoreWriter w;
  const QString decomposed = QStringLiteral("Mu\u0308ller.txt");
  // The `Iloc` record must be read past without replacing the comment of a.txt, or the record
  // after it would be misread.
  const uint32_t leafA = w.addBlock(StoreWriter::leaf({{"a.txt", "cmmt", "ustr", "first"},
                                                       {"a.txt", "Iloc", "long", ""},
                                                       {decomposed, "cmmt", "ustr", "umlaut"}}));
  const uint32_t leafB = w.addBlock(StoreWriter::leaf({{"z.txt", "cmmt", "ustr", "last"}}));
  // The inner node names itself as a child once: walked without looping.
  const uint32_t node = 3;
  const uint32_t innerIndex = w.addBlock(StoreWriter::inner(
      leafB, {{leafA, {"m.txt", "cmmt", "ustr", "middle"}}, {node, {"n.txt", "cmmt", "ustr", "self"}}}));
  ASSERT_EQ(innerIndex, node);
  const uint32_t dsdb = w.addBlock(StoreWriter::dsdb(innerIndex));
  writeStore(dir.path(), w.bytes(dsdb));

  LogCapture log;
  EXPECT_EQ(finderCommentAtPath(dir.filePath("a.txt")), "first");
  EXPECT_EQ(finderCommentAtPath(dir.filePath("M\u00fcller.txt")), "umlaut");  // asked in composed form
  EXPECT_EQ(finderCommentAtPath(dir.filePath("m.txt")), "middle");
  EXPECT_EQ(finderCommentAtPath(dir.filePath("n.txt")), "self");
  EXPECT_EQ(finderCommentAtPath(dir.filePath("z.txt")), "last");
  EXPECT_TRUE(finderCommentAtPath(dir.filePath("none.txt")).isNull());
  // walk() skips a child equal to its own node before looking at the visited marks, so nothing is
  // logged.
  EXPECT_FALSE(log.lines.join("").contains("already used"));
}

TEST_F(DSStoreTest, DamagedStoresGiveNoComments) {
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  StoreWriter good;
  const uint32_t leaf = good.addBlock(StoreWriter::leaf({{"a.txt", "cmmt", "ustr", "c"}}));
  const uint32_t dsdb = good.addBlock(StoreWriter::dsdb(leaf));
  StoreWriter huge;  // a block claiming 2^31 bytes
  huge.addBlock(StoreWriter::leaf({{"a.txt", "cmmt", "ustr", "c"}}), 31);
  const uint32_t hugeDsdb = huge.addBlock(StoreWriter::dsdb(1));
  StoreWriter unknownType;
  // The record is found but its value can't be read, so the name is stored with a null comment.
  const uint32_t leaf2 = unknownType.addBlock(StoreWriter::leaf({{"a.txt", "cmmt", "xxxx", ""}}));
  const uint32_t dsdb2 = unknownType.addBlock(StoreWriter::dsdb(leaf2));
  StoreWriter cycle;  // two inner nodes naming each other
  // Node 1 yields its record and enters node 2, whose rightmost child is node 1 again; the visited
  // mark stops the walk there.
  cycle.addBlock(StoreWriter::inner(2, {{2, {"a.txt", "cmmt", "ustr", "c"}}}));
  cycle.addBlock(StoreWriter::inner(1, {}));
  const uint32_t dsdb3 = cycle.addBlock(StoreWriter::dsdb(1));
  QByteArray truncatedName = good.bytes(dsdb);
  const Case cases[] = {
      {"bad magic", good.bytes(dsdb, true)},
      {"root offsets differ", good.bytes(dsdb, false, true)},
      {"oversized block", huge.bytes(hugeDsdb)},
      {"unknown value type", unknownType.bytes(dsdb2)},
      {"cycle", cycle.bytes(dsdb3)},
      {"truncated file", good.bytes(dsdb).left(60)},
      {"empty file", QByteArray()},
      {"garbage", QByteArray(4096, '\xff')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one folder, so a store that opened in one case would otherwise answer for
    // the next.
    invalidateFinderCommentsCache();
    writeStore(dir.path(), c.bytes);
    const QString comment = finderCommentAtPath(dir.filePath("a.txt"));
    if (QLatin1String(c.name) == QLatin1String("cycle")) {
      EXPECT_EQ(comment, "c");  // read once, the loop cut
    } else {
      EXPECT_TRUE(comment.isNull());
    }
  }
  // The same writer and folder give the comment once the bytes are sound, so the nulls above come
  // from the damage.
  invalidateFinderCommentsCache();
  writeStore(dir.path(), good.bytes(dsdb));
  EXPECT_EQ(finderCommentAtPath(dir.filePath("a.txt")), "c");
}

TEST_F(DSStoreTest, PerThreadStoreLivesSixtySecondsPerFolder) {
  double now = 1000;
  setDSStoreClock([&] { return now; });
  auto storeWith = [](const QString& comment) {
    StoreWriter w;
    const uint32_t leaf = w.addBlock(StoreWriter::leaf({{"a.txt", "cmmt", "ustr", comment}}));
    return w.bytes(w.addBlock(StoreWriter::dsdb(leaf)));
  };
  writeStore(dir.path(), storeWith("old"));
  EXPECT_EQ(finderCommentAtPath(dir.filePath("a.txt")), "old");
  writeStore(dir.path(), storeWith("new"));
  // Exactly 60 seconds still counts as fresh.
  now += 60;
  EXPECT_EQ(finderCommentAtPath(dir.filePath("a.txt")), "old");  // cached store
  // Age runs from the opening at 1000, not from the last lookup, so one more second is enough.
  now += 1;
  EXPECT_EQ(finderCommentAtPath(dir.filePath("a.txt")), "new");  // 61 s: reopened
  // Another folder replaces the cached store.
  QTemporaryDir other;
  writeStore(other.path(), storeWith("other"));
  EXPECT_EQ(finderCommentAtPath(other.filePath("a.txt")), "other");
  // The clock hasn't moved since the reopening; the new text is seen because the cache holds one
  // folder and `other` took its place.
  writeStore(dir.path(), storeWith("newest"));
  EXPECT_EQ(finderCommentAtPath(dir.filePath("a.txt")), "newest");

  // The modification date is cached until invalidated.
  const QDateTime first = finderCommentModificationDateAtPath(dir.filePath("a.txt"));
  EXPECT_TRUE(first.isValid());
  // Unlike the store, the cached date has no time limit, so it outlasts even the file.
  QFile::remove(dir.filePath(".DS_Store"));
  EXPECT_EQ(finderCommentModificationDateAtPath(dir.filePath("a.txt")), first);
  invalidateFinderCommentsCache();
  EXPECT_FALSE(finderCommentModificationDateAtPath(dir.filePath("a.txt")).isValid());
}

TEST_F(DSStoreTest, AnExclusiveLockKeepsTheStoreClosed) {
  StoreWriter w;
  const uint32_t leaf = w.addBlock(StoreWriter::leaf({{"a.txt", "cmmt", "ustr", "c"}}));
  writeStore(dir.path(), w.bytes(w.addBlock(StoreWriter::dsdb(leaf))));
  const int fd = ::open(QFile::encodeName(dir.filePath(".DS_Store")).constData(), O_RDONLY);
  // A flock() lock belongs to the open file description, so it also shuts out a second open in the
  // same process. The store asks without waiting, so the lookup returns null at once.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(finderCommentAtPath(dir.filePath("a.txt")).isNull());
  ::close(fd);
  // Closing the descriptor released the lock, and a failed open leaves no store in the cache, so
  // this lookup tries again.
  EXPECT_EQ(finderCommentAtPath(dir.filePath("a.txt")), "c");
}

}  // namespace
}  // namespace orvix::extraction
