#include "engine/atomic_blob.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "text/crc32.h"

namespace orvix::engine {
namespace {

// A net file of blob records; the neuron pointer of each blob is the file.
class BlobFileTest : public ::testing::Test {
 protected:
  static RecordInput* resolve(const Neuron* neuron) {
    return reinterpret_cast<RecordInput*>(const_cast<Neuron*>(neuron));
  }
  void SetUp() override {
    setNeuronFileResolver(&resolve);
    AtomicBlob::setMaxCacheEntrySize(4096, 32768, 16);
  }
  void TearDown() override {
    blobs.clear();
    setNeuronFileResolver(nullptr);
    AtomicBlob::setMaxCacheEntrySize(4096, 32768, 16);
  }

  // Appends a record of n bytes (all equal to `fill`) and answers a blob
  // read back from it.
  Ref<AtomicBlob> addBlob(uint32_t n, char fill) {
    uint64_t position = file.size();
    if (position == 0) {
      file.write("HEAD", 4);  // position 0 means "not in a file"
      position = 4;
    }
    QByteArray data(n, fill);
    AtomicBlob::makeWithData(data)->copyPersistentDataToFile(&file, 0, nullptr, 0);
    PersistentRecord r;
    r.bytes = reinterpret_cast<const uint8_t*>(file.bytes().constData() + position);
    r.length = 12;
    r.position = position;
    r.inFile = &file;
    Ref<AtomicBlob> blob = AtomicBlob::initWithPersistentBytes(r);
    blob->setNeuron(reinterpret_cast<Neuron*>(static_cast<RecordInput*>(&file)));
    blob->setPositionInFile(position);
    blobs.push_back(blob);
    return blob;
  }

  MemoryRecordFile file;
  std::vector<Ref<AtomicBlob>> blobs;
};

TEST_F(BlobFileTest, ReadsBytesFromTheFileAndVerifies) {
  auto blob = addBlob(100, 'x');
  EXPECT_FALSE(blob->isCached());
  EXPECT_EQ(blob->neuron(), reinterpret_cast<Neuron*>(static_cast<RecordInput*>(&file)));
  std::string raw(100, '\0');
  EXPECT_TRUE(blob->getBytes(raw.data()));
  EXPECT_EQ(raw, std::string(100, 'x'));
  EXPECT_EQ(AtomicBlob::numberOfCachedEntries(), 0u);  // getBytes caches nothing
  CRCScratchBuffer scratch;
  EXPECT_TRUE(blob->verifyCRC(&scratch));
  EXPECT_EQ(scratch.buffer.size(), 65536u);
  EXPECT_EQ(blob->data(), QByteArray(100, 'x'));
  EXPECT_TRUE(blob->isCached());
  EXPECT_TRUE(blob->isEqualToAtomic(AtomicBlob::makeWithData(QByteArray(100, 'x')).get()));
  EXPECT_EQ(blob->persistentData(0), AtomicBlob::makeWithData(QByteArray(100, 'x'))->persistentData(0));

  // A flipped byte in the file fails the check (the cached copy is not used
  // once it is gone).
  auto other = addBlob(200, 'y');
  file.bytes()[int(other->positionInFile() + 12 + 5)] = 'z';
  EXPECT_FALSE(other->verifyCRC(&scratch));

  QTemporaryDir dir;
  QString path = dir.filePath("out.bin");
  EXPECT_TRUE(blob->writeToFile(path, true));
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray(100, 'x'));
}

TEST_F(BlobFileTest, CacheEvictsTheOldestThenTheLeastRecentlyUsed) {
  std::vector<Ref<AtomicBlob>> b;
  for (int i = 0; i < 17; ++i) b.push_back(addBlob(100, char('a' + i)));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(b[i]->data());
  EXPECT_EQ(AtomicBlob::numberOfCachedEntries(), 16u);
  EXPECT_FALSE(AtomicBlob::cacheIsFull());  // only a blob leaving marks it full
  b[16]->data();
  EXPECT_TRUE(AtomicBlob::cacheIsFull());
  EXPECT_EQ(AtomicBlob::numberOfCachedEntries(), 16u);
  EXPECT_EQ(AtomicBlob::totalSizeOfCachedEntries(), 1600u);
  EXPECT_FALSE(b[0]->isCached());  // the first one read went
  EXPECT_TRUE(b[1]->isCached());
  // While full, an access makes a blob the most recent: b[2] goes next.
  b[1]->data();
  b[0]->data();
  EXPECT_TRUE(b[1]->isCached());
  EXPECT_FALSE(b[2]->isCached());

  // Destroying a cached blob takes it out of the cache.
  uint64_t before = AtomicBlob::numberOfCachedEntries();
  blobs.erase(std::find(blobs.begin(), blobs.end(), b[1]));
  b[1].reset();
  EXPECT_EQ(AtomicBlob::numberOfCachedEntries(), before - 1);
  EXPECT_FALSE(AtomicBlob::cacheIsFull());
}

TEST_F(BlobFileTest, SizeLimits) {
  auto big = addBlob(5000, 'b');
  EXPECT_EQ(big->data()->size(), 5000);
  EXPECT_FALSE(big->isCached());  // above the entry size: read at every access
  auto limit = addBlob(4096, 'l');
  limit->data();
  EXPECT_TRUE(limit->isCached());

  std::vector<Ref<AtomicBlob>> b;
  for (int i = 0; i < 9; ++i) b.push_back(addBlob(4000, char('a' + i)));
  for (auto& blob : b) blob->data();
  EXPECT_FALSE(limit->isCached());  // 4096 + 8 × 4000 exceeds 32768
  EXPECT_FALSE(b[0]->isCached());   // the ninth insertion evicts the first
  EXPECT_LE(AtomicBlob::totalSizeOfCachedEntries(), 32768u);

  AtomicBlob::setMaxCacheEntrySize(0, 0, 0);  // floors 16, 1024, 16
  EXPECT_EQ(AtomicBlob::numberOfCachedEntries(), 0u);
  auto small = addBlob(16, 's');
  small->data();
  EXPECT_TRUE(small->isCached());
  auto over = addBlob(17, 'o');
  over->data();
  EXPECT_FALSE(over->isCached());

  // Data handed out stays valid after the cache dropped it.
  AtomicBlob::setMaxCacheEntrySize(4096, 1024, 16);
  auto evictedAtOnce = addBlob(2000, 'e');
  auto data = evictedAtOnce->data();
  EXPECT_FALSE(evictedAtOnce->isCached());
  EXPECT_EQ(*data, QByteArray(2000, 'e'));
}

TEST_F(BlobFileTest, BytesThatCannotBeHad) {
  auto blob = addBlob(50, 'q');
  setNeuronFileResolver(nullptr);
  EXPECT_FALSE(blob->data());
  char dst[50];
  EXPECT_FALSE(blob->getBytes(dst));
  EXPECT_EQ(blob->analogyToAtomic(blob.get(), 0), 1.0f);  // itself
  EXPECT_FALSE(blob->isEqualToAtomic(AtomicBlob::makeWithData(QByteArray(50, 'q')).get()));
  uint8_t record[62];
  EXPECT_EQ(blob->copyPersistentDataTo(record, 0), 0u);  // failure, not a short record
  MemoryRecordFile out;
  EXPECT_LT(blob->copyPersistentDataToFile(&out, 0, record, sizeof record), 62u);
  // A record claiming more data than the file holds is refused on reading.
  setNeuronFileResolver(&resolve);
  QByteArray head = blob->persistentData(0).left(12);
  head[4] = char(0x7F);
  PersistentRecord r;
  r.bytes = reinterpret_cast<const uint8_t*>(head.constData());
  r.length = 12;
  r.position = blob->positionInFile();
  r.inFile = &file;
  EXPECT_FALSE(AtomicBlob::initWithPersistentBytes(r));
}

TEST(AtomicBlobTest, MemoryBlobs) {
  auto empty = AtomicBlob::makeWithBytes(nullptr, 0);
  ASSERT_TRUE(empty->data());
  EXPECT_TRUE(empty->data()->isEmpty());
  CRCScratchBuffer scratch;
  EXPECT_TRUE(empty->verifyCRC(&scratch));
  EXPECT_EQ(empty->hash(), 0u);

  auto abc = AtomicBlob::makeWithBytes("abc", 3);
  EXPECT_EQ(abc->hash(), 0xCA6598D0u);
  EXPECT_EQ(abc->isAnalogyToAtomic(AtomicBlob::makeWithBytes("abc", 3).get(), 0, 1.0f), 1.0f);
  EXPECT_EQ(abc->isAnalogyToAtomic(AtomicBlob::makeWithBytes("abc", 3).get(), 0, 1.5f), 0.0f);
  EXPECT_EQ(abc->analogyToAtomic(AtomicBlob::makeWithBytes("abd", 3).get(), 0), 0.0f);
  void* owned = std::malloc(2);
  std::memcpy(owned, "hi", 2);
  EXPECT_EQ(AtomicBlob::makeWithBytesNoCopy(owned, 2)->data(), QByteArray("hi"));
  QByteArray appended("<");
  EXPECT_TRUE(abc->appendDataTo(appended));
  EXPECT_EQ(appended, QByteArray("<abc"));
}

}  // namespace
}  // namespace orvix::engine
