/*
 * Drives BlockStorage through real files and checks the result from two sides: the raw bytes on
 * disk, where header fields are read at computed offsets, and the blocks a later walk returns.
 * Each test works in a temporary directory of its own and writes blocks through an updating store.
 * Damage is made by editing the bytes behind the store's back and opening the file again. Because
 * a store holds its lock until it is closed or destroyed, the order of closing and reopening
 * matters throughout. Captured log lines confirm which offset a failure was reported at.
 */
#include "storage/block_storage.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "platform/log.h"
#include "storage/file_faults.h"
#include "text/crc32.h"

namespace orvix::storage {
namespace {

// Reads through a separate handle that takes no lock, so it works while a store holds the file
// exclusively: flock is advisory. A file that cannot be opened gives the same empty result as an
// empty one.
QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A failed assertion leaves just this helper, not the calling test, which goes on with the old
  // file contents.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

uint32_t be32(const QByteArray& bytes, qsizetype at) {
  // There is no bounds check: four bytes must exist from `at` on.
  return getBigEndian32(reinterpret_cast<const uint8_t*>(bytes.constData()) + at);
}

QByteArray compressibleText(int n) {
  QByteArray text;
  while (text.size() < n) text += "lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
  return text.left(n);
}

// Diverts log lines into a list for the lifetime of the object, then puts the previous sink back.
// The sink captures `this`, so an instance must stay where it was constructed, and nested captures
// must end in reverse order.
struct LogCapture {
  QStringList lines;
  LogSink old;
  LogCapture() { old = setLogSink([this](const QByteArray& l) { lines << QString::fromUtf8(l); }); }
  ~LogCapture() { setLogSink(old); }
  bool contains(const QString& s) const { return !lines.filter(s).isEmpty(); }
};

class BlockStorageTest : public ::testing::Test {
 protected:
  // Declared before `path`, whose initializer needs the directory to exist; members are
  // initialized in declaration order.
  QTemporaryDir dir;
  QString path = dir.filePath("blocks.storage");

  // With the default of 0 no slack is added, so a block takes exactly 16 bytes plus its payload
  // and the next header follows at once. The tests' offsets rest on this.
  std::unique_ptr<BlockStorage> updating(uint64_t blockSize = 0) {
    auto s = BlockStorage::blockStorageForUpdatingAtPath(path);
    s->setBlockSize(blockSize);
    return s;
  }
  // All blocks from offset 0, and whether an error was met.
  std::vector<QByteArray> readAll(BlockStorage& s, bool* error) {
    // The walk sets `*error` but does not clear it, so callers start with false and reset the flag
    // before reusing it.
    std::vector<QByteArray> blocks;
    s.seekToFileOffset(0);
    while (auto b = s.mutableCopyOfNextAvailableBlock(nullptr, error)) blocks.push_back(*b);
    return blocks;
  }
};

TEST_F(BlockStorageTest, SlackFillsBlocksAndHeadersAreExact) {
  auto s = updating(512);
  // Header, payload and slack together fill a multiple of 512: 16 + 100 + 396 = 512, and 16 + 496
  // is 512 with no slack. One byte more, 16 + 497 = 513, needs 511 bytes of slack to reach 1024.
  struct { int payload; uint32_t slack; } cases[] = {{100, 396}, {496, 0}, {497, 511}};
  uint64_t offset = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    ASSERT_TRUE(s->appendBlock(QByteArray(c.payload, 'x')));
    const QByteArray bytes = fileBytes(path);
    EXPECT_EQ(be32(bytes, offset), kBlockMarkerPlain);
    EXPECT_EQ(be32(bytes, offset + 4), uint32_t(c.payload));
    EXPECT_EQ(be32(bytes, offset + 8), c.slack);
    EXPECT_EQ(bytes.mid(offset + 16 + c.payload), QByteArray(c.slack, '\0'));
    offset += 16 + c.payload + c.slack;
    EXPECT_EQ(uint64_t(bytes.size()), offset);
  }
  // The CRC-32 variant of "abc", with no block size.
  s->setBlockSize(0);
  s->seekToEndOfFile();
  ASSERT_TRUE(s->appendBlock("abc"));
  const QByteArray bytes = fileBytes(path);
  EXPECT_EQ(be32(bytes, offset + 12), 0xCA6598D0u);
  EXPECT_EQ(uint64_t(bytes.size()), offset + 19);
  // Empty data is refused and the file keeps its size; a payload length of 0 is what marks a
  // deleted block.
  EXPECT_FALSE(s->appendBlock(QByteArray()));
  EXPECT_EQ(fileBytes(path).size(), bytes.size());
}

TEST_F(BlockStorageTest, DeflatedBlocksInflateWithPythonAndGzipIsAccepted) {
  auto s = updating();
  s->setCompressed(true);
  const QByteArray text = compressibleText(5000);
  const QByteArray noise = [] {
    QByteArray b(300, '\0');
    // The fixed seed gives the same bytes on each run, so whether deflating shortens them does not
    // vary.
    QRandomGenerator rng(7);
    for (auto& c : b) c = char(rng.bounded(256));
    return b;
  }();
  ASSERT_TRUE(s->appendBlock(text));
  ASSERT_TRUE(s->appendBlock(noise));  // does not shrink: stored plain
  QByteArray bytes = fileBytes(path);
  ASSERT_EQ(be32(bytes, 0), kBlockMarkerDeflated);
  const uint32_t packedLength = be32(bytes, 4);
  EXPECT_LT(packedLength, 5000u);
  EXPECT_EQ(be32(bytes, 16 + packedLength), kBlockMarkerPlain);
  writeFile(dir.filePath("payload.z"), bytes.mid(16, packedLength));

  QProcess python;
  // An independent decoder proves that the payload is a complete zlib stream, not just something
  // this code can read back.
  python.start("/usr/bin/python3", {"-c",
                           "import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], 'rb').read()))",
                           dir.filePath("payload.z")});
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0);
  EXPECT_EQ(python.readAllStandardOutput(), text);

  // A gzip stream made by gzip(1), stored as a deflated block.
  writeFile(dir.filePath("page.txt"), text);
  QProcess gzip;
  gzip.start("gzip", {"-c", "-9", dir.filePath("page.txt")});
  ASSERT_TRUE(gzip.waitForFinished(60000));
  const QByteArray gz = gzip.readAllStandardOutput();
  // Gzip wraps deflated data differently from zlib, yet the block gets the same marker, so the
  // reader has to recognise both wrappers.
  ASSERT_TRUE(s->appendCompressedBlock(gz));

  bool error = false;
  QByteArray deflated;
  s->seekToFileOffset(0);
  EXPECT_EQ(s->mutableCopyOfNextAvailableBlock(&deflated, &error), text);
  EXPECT_EQ(deflated, bytes.mid(16, packedLength));
  EXPECT_EQ(s->mutableCopyOfNextAvailableBlock(&deflated, &error), noise);
  // The buffer still held the first block's packed bytes, so this shows that reading a plain block
  // clears it.
  EXPECT_TRUE(deflated.isEmpty());
  EXPECT_EQ(s->mutableCopyOfNextAvailableBlock(&deflated, &error), text);
  EXPECT_EQ(deflated, gz);
  EXPECT_FALSE(s->mutableCopyOfNextAvailableBlock(&deflated, &error));
  EXPECT_FALSE(error);
}

TEST_F(BlockStorageTest, DamageCostsExactlyTheDamagedBlock) {
  {
    auto s = updating();
    for (const char* b : {"first block", "second block", "third block"}) ASSERT_TRUE(s->appendBlock(b));
  }
  QByteArray bytes = fileBytes(path);
  // The second block starts at 16 + 11 = 27 and its payload at 43. Its header stays intact, so the
  // stored length still leads the walk to the third block.
  bytes[16 + 11 + 16 + 3] = bytes[16 + 11 + 16 + 3] ^ 0x20;  // a byte of "second block"
  writeFile(path, bytes);

  LogCapture log;
  auto s = BlockStorage::blockStorageForReadingAtPath(path);
  bool error = false;
  EXPECT_EQ(readAll(*s, &error), (std::vector<QByteArray>{"first block", "third block"}));
  EXPECT_TRUE(error);
  EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Invalid checksum at 27 in file %1").arg(path)));

  // Damaged deflated data is skipped the same way, with the flag set.
  QByteArray fake = QByteArray(16, '\0') + "not zlib";
  putBigEndian32(reinterpret_cast<uint8_t*>(fake.data()), kBlockMarkerDeflated);
  putBigEndian32(reinterpret_cast<uint8_t*>(fake.data()) + 4, 8);
  // The checksum matches the payload, so the block passes that check and fails at inflating.
  putBigEndian32(reinterpret_cast<uint8_t*>(fake.data()) + 12, text::CRC32("not zlib", 8));
  writeFile(path, fake + fileBytes(path).mid(0, 27));
  s = BlockStorage::blockStorageForReadingAtPath(path);
  error = false;
  EXPECT_EQ(readAll(*s, &error), std::vector<QByteArray>{"first block"});
  EXPECT_TRUE(error);
}

TEST_F(BlockStorageTest, TruncatedHeadersAndPayloadsEndTheWalk) {
  {
    auto s = updating();
    ASSERT_TRUE(s->appendBlock("one"));
    ASSERT_TRUE(s->appendBlock("two"));
  }
  const QByteArray whole = fileBytes(path);
  // Both blocks take 19 bytes, so the second header is at 19 and the file ends at 38. The length
  // 0xfffffff0 plus the 16 header bytes is exactly 2^32, which would wrap to 0 in 32-bit
  // arithmetic and make the block appear to fit.
  struct Case {
    const char* name;
    QByteArray bytes;
    std::vector<QByteArray> blocks;
    bool error;
    const char* message;
  } cases[] = {
      {"exact end", whole, {"one", "two"}, false, nullptr},
      {"7 bytes into a header", whole.left(19 + 7), {"one"}, true, "Invalid header at 19"},
      {"payload cut short", whole.left(whole.size() - 1), {"one"}, true, "Truncated data at 19"},
      {"bad marker", whole.left(19) + QByteArray(16, 'Z'), {"one"}, true, "Invalid header at 19"},
      {"absurd payload length", whole.left(19) + whole.mid(19, 4) + QByteArray("\xff\xff\xff\xf0", 4) +
                                    whole.mid(27), {"one"}, true, "Truncated data at 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.bytes);
    LogCapture log;
    auto s = BlockStorage::blockStorageForReadingAtPath(path);
    bool error = false;
    EXPECT_EQ(readAll(*s, &error), c.blocks);
    EXPECT_EQ(error, c.error);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.lines.join("").toStdString();
    }
  }
}

TEST_F(BlockStorageTest, UpdateDeleteAndLocks) {
  auto s = updating(128);
  ASSERT_TRUE(s->appendBlock("alpha"));  // 16 + 5 + 107 slack
  const uint64_t second = s->offsetInFile();
  ASSERT_TRUE(s->appendBlock("beta"));
  ASSERT_TRUE(s->appendBlock("gamma"));

  // The capacity of the first block is 5 + 107 = 112 bytes; filling it completely leaves a slack
  // of 0.
  EXPECT_FALSE(s->updateBlock(QByteArray(113, 'y'), 0));  // one byte over payload + slack
  EXPECT_TRUE(s->updateBlock(QByteArray(112, 'y'), 0));
  EXPECT_EQ(be32(fileBytes(path), 8), 0u);
  EXPECT_TRUE(s->deleteBlockAtFileOffset(second));
  const QByteArray afterDelete = fileBytes(path);
  EXPECT_TRUE(s->deleteBlockAtFileOffset(second));  // already deleted: nothing written
  EXPECT_EQ(fileBytes(path), afterDelete);
  {
    LogCapture log;
    // Offset 148 lies in the zeroed slack behind "beta", where no marker stands.
    EXPECT_FALSE(s->deleteBlockAtFileOffset(second + 20));
    EXPECT_TRUE(log.contains("Invalid header"));
  }
  bool error = false;
  EXPECT_EQ(readAll(*s, &error), (std::vector<QByteArray>{QByteArray(112, 'y'), "gamma"}));
  EXPECT_FALSE(error);

  // One updater at a time, and no reader beside it; readers share.
  EXPECT_FALSE(BlockStorage::blockStorageForUpdatingAtPath(path)->isValid());
  // A flock belongs to the open file, not the process, so a second open conflicts even within one
  // test.
  EXPECT_FALSE(BlockStorage::blockStorageForReadingAtPath(path)->isValid());
  EXPECT_TRUE(s->closeFile());
  EXPECT_TRUE(s->closeFile());
  auto r1 = BlockStorage::blockStorageForReadingAtPath(path);
  auto r2 = BlockStorage::blockStorageForReadingAtPath(path);
  EXPECT_TRUE(r1->isValid() && r2->isValid());
  EXPECT_FALSE(BlockStorage::blockStorageForAppendingAtPath(path)->isValid());
  EXPECT_FALSE(r1->appendBlock("read only"));
}

TEST_F(BlockStorageTest, InPlaceCompactionMovesBlocksDown) {
  auto s = updating(0);
  for (const char* b : {"aaaa", "bbbbbbbb", "cccc"}) ASSERT_TRUE(s->appendBlock(b));
  ASSERT_TRUE(s->deleteBlockAtFileOffset(20));
  s->seekToFileOffset(0);
  uint64_t write = 0;
  // The blocks start at 0, 20 and 44. "aaaa" stays and gives 20 as the next target; "cccc" then
  // moves from 44 to 20 and ends at 40. The result of the call can be ignored because `next` is
  // set on failure too.
  while (auto block = s->mutableCopyOfNextAvailableBlock()) {
    uint64_t next = 0;
    s->optimizeLastBlock(*block, nullptr, write, &next);
    write = next;
  }
  EXPECT_EQ(write, 40u);
  ASSERT_TRUE(s->truncateFileAtOffset(write));
  bool error = false;
  EXPECT_EQ(readAll(*s, &error), (std::vector<QByteArray>{"aaaa", "cccc"}));
  // Never upwards, never over the next unread block.
  s->seekToFileOffset(0);
  ASSERT_TRUE(s->mutableCopyOfNextAvailableBlock());
  uint64_t next = 0;
  // Target 4 lies above the block's own offset 0, so the move is refused and `next` points behind
  // the unmoved block.
  EXPECT_FALSE(s->optimizeLastBlock("aaaa", nullptr, 4, &next));
  EXPECT_EQ(next, 20u);
}

class Collect : public BlockStorageIteration {
 public:
  std::vector<QByteArray> seen;
  std::vector<uint64_t> offsets;
  bool storage(IterableStorage*, const QByteArray& data, std::optional<uint64_t> key) override {
    seen.push_back(data);
    offsets.push_back(key.value_or(~0ULL));
    // The block is recorded before it is turned down, so `seen` also holds blocks the copy lacks.
    return data != "skip me";
  }
};

TEST_F(BlockStorageTest, CopyingCompaction) {
  auto s = updating(128);
  s->setCompressed(true);
  for (QByteArray b : {QByteArray("one"), QByteArray("skip me"), compressibleText(4000)}) ASSERT_TRUE(s->appendBlock(b));
  ASSERT_TRUE(s->appendBlock("two"));
  ASSERT_TRUE(s->deleteBlockAtFileOffset(0));

  EXPECT_FALSE(s->optimizeToPath(path, true, nullptr));
  QFile::link(path, dir.filePath("alias"));
  EXPECT_FALSE(s->optimizeToPath(dir.filePath("alias"), true, nullptr));

  Collect handler;
  const QString copy = dir.filePath("copy.storage");
  ASSERT_TRUE(s->optimizeToPath(copy, false, &handler));
  EXPECT_EQ(handler.seen.size(), 3u);
  // "skip me" is offered offset 0 and left out, so the text is offered 0 as well. Deflated, it
  // fits into one 128-byte block, which puts "two" at 128.
  EXPECT_EQ(handler.offsets, (std::vector<uint64_t>{0, 0, 128}));
  auto c = BlockStorage::blockStorageForReadingAtPath(copy);
  bool error = false;
  EXPECT_EQ(readAll(*c, &error), (std::vector<QByteArray>{compressibleText(4000), "two"}));
  EXPECT_EQ(be32(fileBytes(copy), 0), kBlockMarkerDeflated);  // stored bytes carried over

  // A damaged tail stops the copy with failure, even when errors are skipped.
  s->closeFile();
  QByteArray bytes = fileBytes(path);
  // Cutting 120 bytes leaves 8 of the last 128-byte block, half a header.
  writeFile(path, bytes.left(bytes.size() - 120));
  s = updating(128);
  EXPECT_FALSE(s->optimizeToPath(dir.filePath("copy2.storage"), true, nullptr));
  // A bad checksum is skipped with skipErrors, and fails without it.
  bytes[128 + 16] = bytes[128 + 16] ^ 1;
  // Closing comes first because the new store is opened before the assignment destroys the old
  // one, whose exclusive lock would make that open fail.
  s->closeFile();
  writeFile(path, bytes);
  s = updating(128);
  LogCapture log;
  EXPECT_TRUE(s->optimizeToPath(dir.filePath("copy3.storage"), true, nullptr));
  EXPECT_FALSE(s->optimizeToPath(dir.filePath("copy4.storage"), false, nullptr));

  // A write that fails is reported.
  setFileFaultHook([](FileOperation op, const QString& p) { return op == FileOperation::Write && p.endsWith("copy5.storage"); });
  EXPECT_FALSE(s->optimizeToPath(dir.filePath("copy5.storage"), true, nullptr));
  // The hook is not tied to any store, so it is removed here to keep it from outlasting the test.
  setFileFaultHook({});
}

}  // namespace
}  // namespace orvix::storage
