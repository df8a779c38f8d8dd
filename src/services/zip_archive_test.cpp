/*
 * Checks ZipArchive against Python's zipfile, an independent implementation: scripts build
 * archives that are read here, and read back the ones written here. The fixture gives each test
 * its own temporary folder, and the scripts run inside it. Errors are observed from two sides,
 * through a log sink swapped in for a scope and through a delegate that records messages and
 * questions, so exact texts can be compared. The log sink and the member size limit reach beyond
 * one test, so whoever changes them puts them back.
 */
#include "services/zip_archive.h"

#include "platform/log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace orvix::services {
namespace {

// Runs a Python script with the folder as its working directory; archives
// are made (and read back) with Python's zipfile module.
void python(const QString& folder, const QString& script) {
  // ASSERT_* returns from this helper alone: a failing script marks the test as failed, but the
  // calling test goes on with its next line.
  QProcess p;
  p.setWorkingDirectory(folder);
  p.start("/usr/bin/python3", {"-c", script});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// The QFile destructor flushes and closes, so the bytes are in the file when this returns. An
// existing file is truncated first.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A file that cannot be opened gives a null array, which compares unequal to any non-empty
// expected text, so a missing file fails such a check.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Swaps the log sink for the lifetime of the object and restores the previous one at the end. The
// sink captures `this`, so an instance must stay where it was created. Lines are trimmed to
// compare without their line ending.
struct CapturedLog {
  QStringList lines;
  LogSink old;
  CapturedLog() {
    old = setLogSink([this](const QByteArray& line) { lines << QString::fromUtf8(line).trimmed(); });
  }
  ~CapturedLog() { setLogSink(old); }
};

// Set `answer` before unpacking. The archive stores a raw pointer to its delegate, so this object
// must be alive during every call that may report or ask.
struct RecordingDelegate : ZipArchive::Delegate {
  QStringList messages;
  bool answer = true;
  QStringList asked;
  void errorMessage(const QString& m) override { messages << m; }
  bool overwriteOperation(const QString& path) override {
    asked << path;
    return answer;
  }
};

class ZipArchiveTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(ZipArchiveTest, RefusesShortAndForeignFiles) {
  // 31 bytes is one below the smallest accepted length. 32 bytes pass that check and have to be
  // refused for not being an archive.
  writeFile(path("short"), QByteArray(31, 'P'));
  writeFile(path("garbage"), QByteArray(32, 'P'));
  EXPECT_EQ(ZipArchive::initWithZipFileAtPathForReading(path("short")), nullptr);
  EXPECT_EQ(ZipArchive::initWithZipFileAtPathForReading(path("garbage")), nullptr);
  EXPECT_EQ(ZipArchive::initWithZipFileAtPathForReading(path("missing")), nullptr);
  EXPECT_EQ(ZipArchive::initWithZipFileAtPathForReading(QString()), nullptr);
  EXPECT_FALSE(contentsOfCompressedFileAtPath(dir.path()).has_value());
  EXPECT_FALSE(contentsOfCompressedFileAtPath(path("garbage")).has_value());
  EXPECT_FALSE(contentsOfCompressedFileAtPath(QString()).has_value());
}

TEST_F(ZipArchiveTest, ListsLocatesAndReadsMembers) {
  python(dir.path(), R"(
import zipfile
with zipfile.ZipFile('book.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('mimetype', 'application/epub+zip', compress_type=zipfile.ZIP_STORED)
    z.writestr('META-INF/container.xml', '<container/>' * 100)
    z.writestr('empty.txt', '')
    z.writestr('n' * 300, 'long name')
    z.writestr('Grüße.txt', 'umlauts')
)");
  auto zip = ZipArchive::initWithZipFileAtPathForReading(path("book.zip"));
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->contents(), (QStringList{"mimetype", "META-INF/container.xml", "empty.txt",
                                          QString(300, 'n'), "Grüße.txt"}));
  EXPECT_TRUE(zip->containsFileWithName("META-INF/CONTAINER.XML"));
  EXPECT_FALSE(zip->containsFileWithName("META-INF/other.xml"));
  EXPECT_FALSE(zip->containsFileWithName(QString(300, 'n')));  // too long to locate
  EXPECT_FALSE(zip->containsFileWithName(QString()));
  EXPECT_EQ(zip->dataForFileWithName("mimetype"), "application/epub+zip");
  EXPECT_EQ(zip->dataForFileWithName("meta-inf/container.xml"), QByteArray("<container/>").repeated(100));
  EXPECT_EQ(zip->dataForFileWithName("Grüße.txt"), "umlauts");
  // QByteArray treats null and empty as equal in comparisons, so both properties are checked: null
  // is the failure result, while an empty member must be non-null.
  const QByteArray empty = zip->dataForFileWithName("empty.txt");
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_FALSE(empty.isNull());

  // Installed only now, so the count of one line covers just the failed lookup below.
  CapturedLog log;
  EXPECT_TRUE(zip->dataForFileWithName("absent").isNull());
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_EQ(log.lines[0], "ERROR: Unable to locate absent in " + path("book.zip"));
  EXPECT_TRUE(zip->closeFile());
  // The closed object lists nothing, while the free function below opens the file by itself and
  // still finds every member.
  EXPECT_TRUE(zip->contents().isEmpty());
  EXPECT_EQ(contentsOfCompressedFileAtPath(path("book.zip")).value_or(QStringList()),
            (QStringList{"mimetype", "META-INF/container.xml", "empty.txt", QString(300, 'n'),
                         "Grüße.txt"}));
}

TEST_F(ZipArchiveTest, ForgedSizesAndDamagedDataAreRefused) {
  // One deflated member whose recorded size is 10 bytes larger than its data,
  // one stored member claiming 1 GB, and one whose bytes no longer match
  // their CRC.
  python(dir.path(), R"(
import zipfile, struct
def make(name, data, method):
    with zipfile.ZipFile(name, 'w', method) as z:
        z.writestr('m.txt', data)
    return bytearray(open(name, 'rb').read())
def patch_size(b, size):
    b[22:26] = struct.pack('<I', size)                       # local header
    c = b.rfind(b'PK\x01\x02'); b[c+24:c+28] = struct.pack('<I', size)  # central directory
    return b
b = make('bigger.zip', b'hello world ' * 50, zipfile.ZIP_DEFLATED)
open('bigger.zip', 'wb').write(patch_size(b, 610))
b = make('huge.zip', b'tiny', zipfile.ZIP_STORED)
open('huge.zip', 'wb').write(patch_size(b, 1000000000))
b = make('crc.zip', b'abcdefgh', zipfile.ZIP_STORED)
i = b.find(b'abcdefgh'); b[i] = ord('X')
open('crc.zip', 'wb').write(b)
)");
  CapturedLog log;
  for (const char* name : {"bigger.zip", "huge.zip", "crc.zip"}) {
    SCOPED_TRACE(name);
    auto zip = ZipArchive::initWithZipFileAtPathForReading(path(name));
    ASSERT_NE(zip, nullptr);
    // bigger.zip records 610 bytes for 600 bytes of data (50 times 12). The 1000000000 bytes
    // claimed by huge.zip stay below the default limit of 1073741824, so it is the read that has
    // to fail there, not the limit check.
    EXPECT_TRUE(zip->dataForFileWithName("m.txt").isNull());
    ASSERT_FALSE(log.lines.isEmpty());
    EXPECT_EQ(log.lines.last(), "ERROR: Failed to read m.txt from archive");
  }
  // The recorded 610 bytes now exceed the limit, and the expected message differs from the one for
  // a failed read.
  ZipArchive::setMaximumMemberSize(100);
  auto zip = ZipArchive::initWithZipFileAtPathForReading(path("bigger.zip"));
  EXPECT_TRUE(zip->dataForFileWithName("m.txt").isNull());
  EXPECT_EQ(log.lines.last(), "ERROR: No memory for decompressing m.txt from archive");
  // Restores the default of 1 GiB. The limit is static, so later tests in the same process would
  // otherwise run with 100 bytes.
  ZipArchive::setMaximumMemberSize(uint64_t(1) << 30);
}

TEST_F(ZipArchiveTest, UnzipsInsideTheDestinationOnly) {
  python(dir.path(), R"(
import zipfile
with zipfile.ZipFile('mixed.zip', 'w') as z:
    z.writestr('a\\b\\c.txt', 'nested')
    z.writestr('folder/', '')
    z.writestr('../escape.txt', 'out')
    z.writestr('/abs.txt', 'abs')
    z.writestr('x/../../up.txt', 'up')
    link = zipfile.ZipInfo('link')
    link.create_system = 3
    link.external_attr = (0o120777 << 16)
    z.writestr(link, '/etc')
    z.writestr('through/inner.txt', 'must not follow')
    z.writestr('plain.txt', 'new')
)");
  const QString out = path("out");
  QDir().mkpath(out);
  // An existing link where a folder member would go, and an existing file.
  QFile::link(path("elsewhere"), out + "/through");
  // The link's target has to exist: were the link followed, inner.txt could then be created there,
  // and its absence below would prove nothing without this folder.
  QDir().mkpath(path("elsewhere"));
  writeFile(out + "/plain.txt", "old");

  auto zip = ZipArchive::initWithZipFileAtPathForReading(path("mixed.zip"));
  ASSERT_NE(zip, nullptr);
  RecordingDelegate delegate;
  zip->setDelegate(&delegate);
  EXPECT_FALSE(zip->unzipToPath(out, false));  // refused members make it fail

  // The member is stored as a\b\c.txt, so backslashes have to act as folder separators.
  EXPECT_EQ(readFile(out + "/a/b/c.txt"), "nested");
  EXPECT_TRUE(QFileInfo(out + "/folder").isDir());
  // plain.txt is the last member, behind all the refused ones, so its new content also shows that
  // a refusal does not end the walk.
  EXPECT_EQ(readFile(out + "/plain.txt"), "new");  // the delegate said YES
  EXPECT_EQ(delegate.asked, QStringList{out + "/plain.txt"});
  // Seen from `out`, both ../escape.txt and x/../../up.txt would land in the test folder itself,
  // so that is where these checks look.
  EXPECT_FALSE(QFileInfo::exists(path("escape.txt")));
  EXPECT_FALSE(QFileInfo::exists(path("up.txt")));
  EXPECT_FALSE(QFileInfo::exists("/abs.txt"));
  EXPECT_FALSE(QFileInfo(out + "/link").isSymLink());
  EXPECT_FALSE(QFileInfo::exists(path("elsewhere/inner.txt")));
  EXPECT_TRUE(delegate.messages.contains("Refused member ../escape.txt"));
}

TEST_F(ZipArchiveTest, OverwriteQuestionAndEmptyArchive) {
  python(dir.path(), R"(
import zipfile
with zipfile.ZipFile('one.zip', 'w') as z:
    z.writestr('f.txt', 'new')
# An archive without members, behind a stub (the library finds no central
# directory that starts at the very first byte of a file).
zipfile.ZipFile('bare.zip', 'w').close()
open('empty.zip', 'wb').write(b'#!stub preamble\n' + open('bare.zip', 'rb').read())
)");
  const QString out = path("out");
  QDir().mkpath(out);
  writeFile(out + "/f.txt", "old");

  auto zip = ZipArchive::initWithZipFileAtPathForReading(path("one.zip"));
  ASSERT_NE(zip, nullptr);
  RecordingDelegate no;
  no.answer = false;
  zip->setDelegate(&no);
  EXPECT_TRUE(zip->unzipToPath(out, false));
  EXPECT_EQ(readFile(out + "/f.txt"), "old");
  zip->setDelegate(nullptr);  // no delegate: overwritten
  // The same object unpacks a second time without being reopened, so each run has to start again
  // at the first member.
  EXPECT_TRUE(zip->unzipToPath(out, false));
  EXPECT_EQ(readFile(out + "/f.txt"), "new");

  EXPECT_EQ(ZipArchive::initWithZipFileAtPathForReading(path("bare.zip")), nullptr);  // 22 bytes
  // The bare archive has 22 bytes and falls below the 32 byte minimum. With the 16 byte stub in
  // front it has 38 and gets as far as being opened.
  auto empty = ZipArchive::initWithZipFileAtPathForReading(path("empty.zip"));
  ASSERT_NE(empty, nullptr);
  RecordingDelegate d;
  empty->setDelegate(&d);
  EXPECT_TRUE(empty->contents().isEmpty());
  // An archive without members counts as a failed unpacking, and both messages are expected in
  // this order.
  EXPECT_FALSE(empty->unzipToPath(out, true));
  EXPECT_EQ(d.messages, (QStringList{"Failed", "Error occurs"}));
}

TEST_F(ZipArchiveTest, WritesArchivesOthersRead) {
  writeFile(path("a.txt"), QByteArray("alpha ").repeated(1000));
  writeFile(path("b.txt"), "");
  // Both rounds write made.zip, so the second also replaces the archive of the first. The
  // non-ASCII password has to reach the encryption as UTF-8, the encoding the script uses to
  // decrypt.
  for (const QString& password : {QString(), QString("pässword")}) {
    SCOPED_TRACE(password.toStdString());
    ZipArchive writer;
    ASSERT_TRUE(writer.createZipFileAtPath(path("made.zip"), password));
    EXPECT_TRUE(writer.addFileToZip(path("a.txt"), "dir/a.txt"));
    EXPECT_TRUE(writer.addFileToZip(path("b.txt"), "b.txt"));
    // A failed addition must leave no trace: the script expects exactly two member names.
    EXPECT_FALSE(writer.addFileToZip(path("missing.txt"), "m.txt"));
    // Closing has to come before the script runs, since a ZIP file gets its central directory at
    // the end.
    EXPECT_TRUE(writer.closeFile());
    EXPECT_FALSE(writer.addFileToZip(path("a.txt"), "late.txt"));

    // testzip() is given no password, so the script calls it for the unencrypted archive alone.
    python(dir.path(), QString(R"(
import zipfile
z = zipfile.ZipFile('made.zip')
pwd = %1
assert z.namelist() == ['dir/a.txt', 'b.txt'], z.namelist()
assert z.read('dir/a.txt', pwd=pwd) == b'alpha ' * 1000
assert z.read('b.txt', pwd=pwd) == b''
assert z.testzip() is None if pwd is None else True
)")
                               .arg(password.isEmpty() ? "None" : "'pässword'.encode('utf-8')"));

    ZipArchive reader;
    // Opens through ordinary file reads, unlike the tests above, which map the file.
    ASSERT_TRUE(reader.openFileAtPathForReading(path("made.zip"), password));
    const QString out = path(password.isEmpty() ? "plain" : "secret");
    EXPECT_TRUE(reader.unzipToPath(out, true));
    EXPECT_EQ(readFile(out + "/dir/a.txt"), QByteArray("alpha ").repeated(1000));
    if (!password.isEmpty()) {
      ZipArchive wrong;
      ASSERT_TRUE(wrong.openFileAtPathForReading(path("made.zip"), "wrong"));
      EXPECT_FALSE(wrong.unzipToPath(path("wrong"), true));
      // QFileInfo reports size 0 for a missing file, so either no file or an empty one passes.
      // Decrypted garbage would not.
      EXPECT_FALSE(QFileInfo(path("wrong/dir/a.txt")).size() > 0);
    }
    // ZIP times count in steps of two seconds: a file saved at second 13 may come back as 12 or
    // 14, so a small difference is allowed.
    EXPECT_LT(qAbs(QFileInfo(out + "/dir/a.txt").lastModified().secsTo(QFileInfo(path("a.txt")).lastModified())), 3);
  }
}

}  // namespace
}  // namespace orvix::services
