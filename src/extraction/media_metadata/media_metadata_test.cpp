// The image and audio readers on files written by independent tools
// (ImageMagick, exiftool, lame), and on files they must refuse quietly.
#include "extraction/media_metadata/media_metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"

namespace orvix::extraction {
namespace {

bool tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(MediaMetadata, ImageFieldsFromEachBlock) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    QStringList tags;  // exiftool arguments
    QVariantMap expected;
  } cases[] = {
      // XMP in a PNG.
      {"xmp.png",
       {"-XMP-dc:Title=Quayside", "-XMP-dc:Subject=gull", "-XMP-dc:Subject=mast", "-XMP-dc:Creator=Ida Reeve"},
       {{md::Title, "Quayside"}, {md::Keywords, QStringList{"gull", "mast"}}, {md::Authors, QStringList{"Ida Reeve"}}}},
      // The Windows fields (UTF-16) of EXIF, and the user comment.
      {"windows.jpg",
       {"-EXIF:XPTitle=Sch\u00f6nes Wetter", "-EXIF:XPKeywords=sun;cloud", "-EXIF:XPAuthor=Ola",
        "-EXIF:UserComment=handheld"},
       {{md::Title, QString::fromUtf8("Sch\u00f6nes Wetter")},
        {md::Keywords, QStringList{"sun", "cloud"}},
        {md::Authors, QStringList{"Ola"}},
        {md::Comment, "handheld"}}},
      // IPTC: a headline without a title, by-line, caption, copyright.
      {"iptc.jpg",
       {"-IPTC:Headline=Storm warning", "-IPTC:By-line=Piet Hale", "-IPTC:Caption-Abstract=waves on the pier",
        "-IPTC:CopyrightNotice=Hale 2020"},
       {{md::Headline, "Storm warning"},
        {md::Authors, QStringList{"Piet Hale"}},
        {md::Description, "waves on the pier"},
        {md::Copyright, "Hale 2020"}}},
      // Nothing written: no metadata at all.
      {"plain.jpg", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QLatin1String(c.name));
    ASSERT_TRUE(tool("convert", {"-size", "8x8", "xc:blue", path}));
    if (!c.tags.isEmpty()) {
      ASSERT_TRUE(tool("exiftool", QStringList{"-q", "-overwrite_original"} + c.tags + QStringList{path}));
    }
    const std::optional<QVariantMap> md = imageMetaData(path);
    if (c.expected.isEmpty()) {
      EXPECT_FALSE(md.has_value());
      continue;
    }
    ASSERT_TRUE(md.has_value());
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) EXPECT_EQ(md->value(it.key()), it.value()) << qPrintable(it.key());
  }
}

TEST(MediaMetadata, DamagedAndForeignFilesGiveNothingAndNeverBlock) {
  QTemporaryDir dir;
  const QString good = dir.filePath("good.jpg");
  ASSERT_TRUE(tool("convert", {"-size", "64x64", "xc:red", good}));
  ASSERT_TRUE(tool("exiftool", {"-q", "-overwrite_original", "-XMP-dc:Title=Whole", good}));
  const QByteArray bytes = readFile(good);
  ASSERT_TRUE(writeFile(dir.filePath("cut.jpg"), bytes.left(bytes.size() / 3)));
  ASSERT_TRUE(writeFile(dir.filePath("text.jpg"), "this is no picture at all\n"));
  ASSERT_TRUE(writeFile(dir.filePath("text.mp3"), "nor is this a song\n"));
  ASSERT_TRUE(writeFile(dir.filePath("empty.flac"), ""));
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.mp3")).constData(), 0600), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.jpg")).constData(), 0600), 0);
  EXPECT_EQ(imageMetaData(good).value_or(QVariantMap()).value(md::Title), "Whole");
  for (const char* name : {"cut.jpg", "text.jpg", "pipe.jpg", "missing.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(imageMetaData(dir.filePath(QLatin1String(name))).has_value());
  }
  for (const char* name : {"text.mp3", "empty.flac", "pipe.mp3", "missing.mp3"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(audioMetaData(dir.filePath(QLatin1String(name))).has_value());
  }
}

TEST(MediaMetadata, ReadersServeTheRegistryOnceInstalled) {
  QTemporaryDir dir;
  const QString photo = dir.filePath("photo.jpeg");
  ASSERT_TRUE(tool("convert", {"-size", "8x8", "xc:green", photo}));
  ASSERT_TRUE(tool("exiftool", {"-q", "-overwrite_original", "-XMP-dc:Title=Green Field",
                                "-XMP-dc:Description=clover", photo}));
  // A photo without an extension is found by its type.
  ASSERT_TRUE(QFile::copy(photo, dir.filePath("photo-without-extension")));
  installMediaMetadataReaders();
  installMediaMetadataReaders();  // the second call registers nothing
  const QStringList names = MetaDataImporter::sharedImporter().extractorNames();
  EXPECT_EQ(names.count("Image metadata"), 1);
  EXPECT_EQ(names.count("Audio tags"), 1);
  MIMETypeHelper helper;
  for (const char* name : {"photo.jpeg", "photo-without-extension"}) {
    SCOPED_TRACE(name);
    const QString path = dir.filePath(QLatin1String(name));
    EXPECT_FALSE(helper.isPlainFile(path));
    EXPECT_TRUE(helper.supportsFile(path));
    const ExtractedContent c = helper.openFile(path);
    EXPECT_EQ(c.title(), "Green Field");
    EXPECT_EQ(c.string(ContentKey::Description), "clover");
    EXPECT_TRUE(c.text().isNull());
  }
}

}  // namespace
}  // namespace orvix::extraction
