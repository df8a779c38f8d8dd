/*
 * Checks the loaders against files built on the spot in temporary directories. Inputs come from
 * the gzip and plistutil programs, which must be installed, or from zlib directly, so the code is
 * measured against independent writers. Success is judged by the bytes, text or attributes
 * produced; failure by error codes and by a directory listing that must not change. Tests that
 * provoke warnings hold a QuietLog while they run.
 */
#include "attributed/files/document_loading.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/log.h"

namespace orvix::text {
namespace {

// Swaps in a sink that discards messages and puts the previous one back at the end of the scope,
// even when an assertion returns early.
class QuietLog {
 public:
  QuietLog() { old_ = setLogSink([](const QByteArray&) {}); }
  ~QuietLog() { setLogSink(old_); }

 private:
  LogSink old_;
};

// ASSERT_TRUE can only be used in a function returning void. It leaves just this helper, so the
// calling test carries on with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// An unreadable file and an empty one look alike here, so callers should expect content that is
// not empty.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Uses EXPECT, so a failing program is reported but whatever it printed is still returned.
QByteArray run(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

// A .zrtf made by gzip -c from the RTF.
QString gzipped(const QTemporaryDir& dir, const QString& name, const QByteArray& rtf) {
  // The plain file stays in the directory beside the .zrtf, which matters to tests that count
  // files.
  const QString plain = dir.filePath(name + QStringLiteral(".rtf"));
  writeFile(plain, rtf);
  const QString zrtf = dir.filePath(name + QStringLiteral(".zrtf"));
  writeFile(zrtf, run(QStringLiteral("gzip"), {QStringLiteral("-c"), plain}));
  return zrtf;
}

const QByteArray Image1 = "{\\*\\nisusimagedata\\nisusdataid1 89504e470d0a}";
const QByteArray Image2 = "{\\*\\nisusimagedata\\nisusdataid2 ffd8ffe000}";

TEST(CompressedRTFTest, ImageGroupsAreStripped) {
  QTemporaryDir dir;
  const QByteArray rtf = "{\\rtf1\\ansi one " + Image1 + " two " + Image2 + " three}";
  const QString zrtf = gzipped(dir, QStringLiteral("images"), rtf);
  const QString out = dir.filePath(QStringLiteral("out.rtf"));
  ASSERT_TRUE(decompressNisusWriterRTFFile(zrtf, out));
  EXPECT_EQ(readFile(out), QByteArray("{\\rtf1\\ansi one  two  three}"));
  // A temporary file left behind would make this four.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);  // the RTF, the .zrtf and the result
}

TEST(CompressedRTFTest, WithoutImagesTheResultIsWhatGzipWrites) {
  QTemporaryDir dir;
  // This group opens like image data but has no id, so stripping must leave it alone and the
  // output must equal gzip's byte for byte.
  QByteArray rtf = "{\\rtf1\\ansi {\\*\\nisusimagedata but no id} text}";
  for (int i = 0; i < 2000; ++i) rtf += "\\par line " + QByteArray::number(i);
  const QString zrtf = gzipped(dir, QStringLiteral("plain"), rtf + "}");
  const QString out = dir.filePath(QStringLiteral("plain-out.rtf"));
  ASSERT_TRUE(decompressNisusWriterRTFFile(zrtf, out));
  EXPECT_EQ(readFile(out), run(QStringLiteral("gzip"), {QStringLiteral("-dc"), zrtf}));
}

TEST(CompressedRTFTest, FailuresLeaveNothingBehind) {
  QuietLog quiet;
  QTemporaryDir dir;
  // A bomb: 4 MiB of zeros against a 1 MiB cap.
  QByteArray zeros(4 << 20, '\0');
  // compressBound allows for zlib's own wrapper; the extra 64 bytes cover the longer gzip header
  // and trailer, so a single deflate call can finish.
  QByteArray packed(static_cast<qsizetype>(compressBound(static_cast<uLong>(zeros.size()))) + 64, '\0');
  z_stream s{};
  ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  s.next_in = reinterpret_cast<Bytef*>(zeros.data());
  s.avail_in = static_cast<uInt>(zeros.size());
  s.next_out = reinterpret_cast<Bytef*>(packed.data());
  s.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  // total_out is the real length; the rest of the array is unused padding.
  packed.truncate(static_cast<qsizetype>(s.total_out));
  deflateEnd(&s);
  const QString bomb = dir.filePath(QStringLiteral("bomb.zrtf"));
  writeFile(bomb, packed);
  // The capitals matter: code 3 below can be reached only if the extension check ignores case.
  const QString truncated = dir.filePath(QStringLiteral("cut.ZRTF"));
  writeFile(truncated, readFile(gzipped(dir, QStringLiteral("whole"), "{\\rtf1 " + QByteArray(5000, 'x') + "}")).left(60));
  // The same gzip bytes under another suffix, so the name alone is the reason for refusal.
  const QString wrongName = dir.filePath(QStringLiteral("x.rtf.gz"));
  writeFile(wrongName, packed);
  // Taken once the inputs exist and compared after the last call, so it covers all five failures.
  const QStringList before = QDir(dir.path()).entryList(QDir::Files);
  Error error;
  const QString out = dir.filePath(QStringLiteral("out.rtf"));
  // The cap must be passed here, because the default of 256 MiB would let these 4 MiB through.
  EXPECT_FALSE(decompressNisusWriterRTFFile(bomb, out, &error, 1 << 20));
  EXPECT_EQ(error.code, 2);
  EXPECT_FALSE(decompressNisusWriterRTFFile(truncated, out, &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_FALSE(decompressNisusWriterRTFFile(wrongName, out));
  EXPECT_FALSE(decompressNisusWriterRTFFile(dir.filePath(QStringLiteral("missing.zrtf")), out));
  EXPECT_FALSE(decompressNisusWriterRTFFile(bomb, QString()));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

TEST(CompressedRTFTest, OnePassStripping) {
  EXPECT_EQ(removeNisusImageData("short"), QByteArray("short"));
  // Covers two groups back to back as well as text before, between and after them.
  EXPECT_EQ(removeNisusImageData("a" + Image1 + Image1 + "b" + Image2 + "c"), QByteArray("abc"));
  // An opening without its id and brace ends the search.
  EXPECT_EQ(removeNisusImageData("a" + Image1 + "{\\*\\nisusimagedata x"), QByteArray("a{\\*\\nisusimagedata x"));
}

// utiData goes into the XML unescaped, so callers pass complete key and value elements. plistutil
// then converts the file to the form in which a clipping is read.
QString clipping(const QTemporaryDir& dir, const QString& name, const QString& utiData) {
  const QString xml = dir.filePath(name + QStringLiteral(".xml"));
  writeFile(xml, ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>UTI-Data</key><dict>" +
                  utiData + "</dict></dict></plist>\n")
                     .toUtf8());
  const QString path = dir.filePath(name + QStringLiteral(".textClipping"));
  run(QStringLiteral("plistutil"), {QStringLiteral("-i"), xml, QStringLiteral("-o"), path});
  return path;
}

TEST(TextClippingTest, RTFWinsOverPlainText) {
  QTemporaryDir dir;
  // Both entries spell the same words, so the bold font and the document type are what prove that
  // the RTF was read.
  const QString both = clipping(dir, QStringLiteral("both"),
                                QStringLiteral("<key>public.rtf</key><string>{\\rtf1\\ansi {\\b Bold} clip}</string>"
                                               "<key>public.utf8-plain-text</key><string>Bold clip</string>"));
  DocumentAttributes attributes;
  const auto text = initWithContentsOfTextClipping(both, 0xFFFFFFFF, &attributes);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->string(), QStringLiteral("Bold clip"));
  EXPECT_TRUE(attributeValue<Font>(text->attributesAtIndex(0), FontAttributeName)->isBold());
  EXPECT_EQ(attributes.documentType, RTFTextDocumentType);

  const QString plain = clipping(dir, QStringLiteral("plain"),
                                 QStringLiteral("<key>public.utf8-plain-text</key><string>Grüße</string>"));
  // Reuses the attributes filled in by the first clipping, so the RTF type must be replaced.
  EXPECT_EQ(initWithContentsOfTextClipping(plain, 0xFFFFFFFF, &attributes)->string(), QStringLiteral("Grüße"));
  EXPECT_EQ(attributes.documentType, PlainTextDocumentType);
}

TEST(TextClippingTest, LegacyAndDamagedClippingsGiveNothing) {
  QuietLog quiet;
  QTemporaryDir dir;
  // Starts with a leftover value, so finding it empty later proves that the reset happens even
  // when loading fails.
  DocumentAttributes attributes{QStringLiteral("stale")};
  const QString legacy = dir.filePath(QStringLiteral("old.textClipping"));
  writeFile(legacy, QByteArray());  // the text lived in the resource fork
  EXPECT_FALSE(initWithContentsOfTextClipping(legacy, 0xFFFFFFFF, &attributes));
  EXPECT_TRUE(attributes.documentType.isEmpty());
  const QString damaged = dir.filePath(QStringLiteral("bad.clipping"));
  // Begins with the binary property list signature, so the data is refused for its contents and
  // not for its first bytes.
  writeFile(damaged, "bplist00\xff\xff garbage");
  EXPECT_FALSE(initWithContentsOfTextClipping(damaged));
  const QString nonAscii = clipping(dir, QStringLiteral("wide"), QStringLiteral("<key>public.rtf</key><string>{\\rtf1 é}</string>"));
  EXPECT_FALSE(initWithContentsOfTextClipping(nonAscii));
  // Readable text, refused for its extension alone.
  const QString other = dir.filePath(QStringLiteral("x.txt"));
  writeFile(other, "text");
  EXPECT_FALSE(initWithContentsOfTextClipping(other));
}

TEST(TextClippingTest, LegacyTextResourcesDecode) {
  // The length is given because a C string would end at the first zero byte. The literal is split
  // so that "a", itself a hex digit, is not taken into the escape before it. Encoding 0 is
  // overruled by the mark.
  EXPECT_EQ(initWithHandle(QByteArray("\xff\xfe" "a\0b\0", 6), 0)->string(), QStringLiteral("ab"));
  EXPECT_EQ(initWithHandle("caf\x8e", 0xFFFFFFFF)->string(), QStringLiteral("café"));  // Mac OS Roman
  EXPECT_FALSE(initWithHandle("\xff", 4));                                              // not UTF-8
}

}  // namespace
}  // namespace orvix::text
