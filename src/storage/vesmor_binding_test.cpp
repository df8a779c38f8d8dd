/*
 * Tests how an index brain is bound to a Vesmor and the lookups built on it. The first test writes
 * an index, reopens it read-only and checks when the root table is made and when it is merely
 * found. The second adds two records whose URLs overlap, looks them up under different index
 * domains, reads metadata blocks from a small file and checks the limits on the size settings.
 */
#include "storage/vesmor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "storage/testing/index_test_support.h"

namespace orvix::storage {
namespace {

TEST(VesmorBinding, RootIsCreatedOnlyWhenWritable) {
  QTemporaryDir dir;
  {
    // The builder lives in its own scope, so it is finished and destroyed before the same
    // directory is opened again below.
    IndexBuilder b;
    ASSERT_TRUE(b.open(dir.path()));
    EXPECT_TRUE(b.vesmor().didCreateRoot());
    ASSERT_NE(b.vesmor().root(), nullptr);
    EXPECT_TRUE(b.vesmor().net(TextNet)->indexed());
    EXPECT_EQ(b.vesmor().net(URLNet)->contentFlags(), ContentUserFlag);
    EXPECT_FALSE(b.vesmor().net(InterNet)->indexed());
    ASSERT_TRUE(b.finish());
  }
  Vesmor v;
  int error = 0;
  v.setBrain(Brain::initWithContentsOfDirectory(dir.path(),
                                                {.overrideLock = true,
                                                 .readOnly = true,
                                                 .fileName = "Vesmor",
                                                 .fileExtension = "ovIndex",
                                                 .count = VesmorNetCount,
                                                 .mapping = true,
                                                 .owner = &v},
                                                &error));
  ASSERT_NE(v.root(), nullptr);
  // The table came from the files on disk, so the flag that reports a fresh one must stay false.
  EXPECT_FALSE(v.didCreateRoot());

  // A read-only brain without the database keeps root nil.
  QTemporaryDir empty;
  {
    Vesmor writer;
    writer.setBrain(Brain::initWithContentsOfDirectory(empty.path(),
                                                       {.overrideLock = true,
                                                        .fileName = "Vesmor",
                                                        .fileExtension = "ovIndex",
                                                        .count = VesmorNetCount,
                                                        .owner = &writer},
                                                       &error));
    ASSERT_TRUE(writer.brain());
    writer.brain()->closeFiles();
  }
  Vesmor reader;
  reader.setBrain(Brain::initWithContentsOfDirectory(empty.path(),
                                                     {.overrideLock = true,
                                                      .readOnly = true,
                                                      .fileName = "Vesmor",
                                                      .fileExtension = "ovIndex",
                                                      .count = VesmorNetCount,
                                                      .mapping = true,
                                                      .owner = &reader},
                                                     &error));
  if (reader.brain()) {
    EXPECT_EQ(reader.root(), nullptr);
    EXPECT_FALSE(reader.didCreateRoot());
  }
}

TEST(VesmorBinding, URLLookupsAndMeta) {
  IndexBuilder b;
  Vesmor& v = b.vesmor();
  VesmorNeuron* site = b.addRecord({.title = "site", .url = "example.org/x", .text = "a"});
  VesmorNeuron* path = b.addRecord({.title = "path", .url = "/x", .text = "b"});
  ASSERT_TRUE(site && path);
  struct {
    int64_t domain;
    const char* url;
    Neuron* expected;
  } cases[] = {
      {0, "example.org/x", site},
      {2, "WWW.example.org/x", site},      // "www." dropped in domain 2
      {0, "WWW.example.org/x", nullptr},
      {1, "WWW.example.org/x", path},      // domain 1 keeps the path only
      {0, "/x", path},
      {0, "", nullptr},
  };
  // The domain is set before each lookup because it is state of the Vesmor, not an argument of the
  // call.
  for (auto& c : cases) {
    v.setIndexDomain(c.domain);
    EXPECT_EQ(v.recordForIndexURL(QString::fromUtf8(c.url)), c.expected) << c.domain << " " << c.url;
  }
  v.setIndexDomain(0);
  EXPECT_EQ(v.recordForURL(QStringLiteral("EXAMPLE.org/X")), site);  // web URLs ignore case
  // The URL of site also ends in "/x", but the record expected is the one whose whole URL is "/x".
  EXPECT_EQ(v.recordForIndexURLWithSuffix(QStringLiteral("/x")), path);

  // Metadata blocks come from the meta file at the record's position.
  QTemporaryDir dir;
  const QString metaPath = dir.path() + "/Vesmor.meta";
  {
    // The inner scope closes the file, which flushes its ten bytes before they are read through
    // another stream.
    QFile f(metaPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789");
  }
  EXPECT_TRUE(v.copyOfMetaForRecord(site).isNull());  // no meta stream yet
  v.setMetaStorage(Vesmor::openSharedStream(metaPath));
  ASSERT_NE(v.metaStorage(), nullptr);
  RecordProperties p;
  p.metaPos = 2;
  p.metaLen = 3;
  // Only the metadata position and length matter here; the zero length codes in p do not wipe the
  // title and URL, since setProperties keeps the old ones.
  site->setProperties(p);
  EXPECT_EQ(v.copyOfMetaForRecord(site), QByteArray("234"));
  EXPECT_TRUE(v.copyOfMetaForRecord(v.root()).isNull());  // a table is no row
  // Three bytes from offset 8 would need offsets 8 to 10, but the file ends after offset 9.
  p.metaPos = 8;
  site->setProperties(p);
  EXPECT_TRUE(v.copyOfMetaForRecord(site).isNull());  // a short read
  EXPECT_TRUE(v.copyOfMetaAtPos(0, 0).isNull());

  // Values outside the range move to the nearer limit: 32 to 256 for thumbnails, 16 to 128 for
  // icons.
  v.setThumbnailSize(10);
  EXPECT_EQ(v.thumbnailSize(), 32);
  v.setThumbnailSize(1000);
  EXPECT_EQ(v.thumbnailSize(), 256);
  v.setIconSize(0);
  EXPECT_EQ(v.iconSize(), 16);
  v.setIconSize(500);
  EXPECT_EQ(v.iconSize(), 128);
}


}  // namespace
}  // namespace orvix::storage
