/*
 * Checks the digests against published vectors, the sha1sum tool and folders built on the spot.
 * The files live in temporary directories that are removed when each test ends, and the writing
 * helper creates missing parent folders first.
 */
#include "services/digests.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace orvix::services {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

TEST(Digests, StandardVectors) {
  EXPECT_EQ(SHA1DigestStringValue("abc"), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_EQ(SHA1DigestStringValue(""), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
  // These 56 bytes leave no room for the padding and length in one 64-byte block, so a second
  // block is hashed.
  EXPECT_EQ(SHA1DigestStringValue("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            QStringLiteral("84983e441c3bd26ebaae4aa1f95129e5e54670f1"));
  EXPECT_EQ(SHA256DigestStringValue("abc"),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(SHA1Digest("abc").size(), 20);
}

TEST(Digests, FilesAgreeWithSha1sum) {
  QTemporaryDir dir;
  // Sizes around the 64 KiB read chunk: 65536 fills it exactly, 65537 leaves one byte for a second
  // read, and 300000 takes several.
  for (int size : {1, 4095, 65536, 65537, 300000}) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) b = static_cast<char>(QRandomGenerator::global()->generate());
    const QString path = dir.filePath(QStringLiteral("r%1").arg(size));
    writeFile(path, bytes);
    QProcess sha1sum;
    sha1sum.start(QStringLiteral("sha1sum"), {path});
    ASSERT_TRUE(sha1sum.waitForFinished(60000));
    // sha1sum prints the file name after the digest, so only the 40 hex digits are compared.
    EXPECT_EQ(SHA1DigestStringValueAtPath(path), QString::fromLatin1(sha1sum.readAllStandardOutput().left(40)));
  }
  const QString empty = dir.filePath(QStringLiteral("empty"));
  writeFile(empty, QByteArray());
  // An empty file has a digest, unlike a folder that holds nothing but empty files.
  EXPECT_EQ(SHA1DigestStringValueAtPath(empty), SHA1DigestStringValue(""));
  EXPECT_EQ(SHA1DigestStringValueAtPath(dir.filePath(QStringLiteral("missing"))), QString());
  EXPECT_FALSE(SHA1DigestAtPath(QString()).has_value());
}

TEST(Digests, Folders) {
  QTemporaryDir a, b, c;
  writeFile(a.filePath(QStringLiteral("1.txt")), "one");
  writeFile(a.filePath(QStringLiteral("sub/2.txt")), "two");
  writeFile(a.filePath(QStringLiteral("sub/.hidden")), "skipped");
  // Dropped because its relative path begins with a dot, though 3.txt itself is not hidden;
  // sub/.hidden is dropped for its own name.
  writeFile(a.filePath(QStringLiteral(".top/3.txt")), "skipped");
  writeFile(a.filePath(QStringLiteral("zero")), "");
  writeFile(b.filePath(QStringLiteral("a")), "one");  // other names, same sorted order
  writeFile(b.filePath(QStringLiteral("b/c")), "two");
  // "1.txt" sorts before "sub/2.txt", so the bytes fed are "one" and then "two", with no
  // separator.
  EXPECT_EQ(SHA1DigestStringValueAtPath(a.path()), SHA1DigestStringValue("onetwo"));
  EXPECT_EQ(SHA1DigestStringValueAtPath(a.path()), SHA1DigestStringValueAtPath(b.path()));
  // The same folder however its path ends.
  for (const char* ending : {"/", "//", "/.", "/sub/.."})
    EXPECT_EQ(SHA1DigestStringValueAtPath(a.path() + QLatin1String(ending)), SHA1DigestStringValue("onetwo")) << ending;
  writeFile(c.filePath(QStringLiteral("only-empty")), "");
  EXPECT_FALSE(SHA1DigestAtPath(c.path()).has_value());
}

}  // namespace
}  // namespace orvix::services
