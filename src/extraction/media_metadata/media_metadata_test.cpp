// The media readers on files written by independent tools (ImageMagick,
// exiftool, lame, heif-enc, ffmpeg, fontTools), and on files they must
// refuse quietly.
#include "extraction/media_metadata/media_metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"

namespace orvix::extraction {
namespace {

// True needs three things: the program ended within 60 seconds, it was not killed by a crash, and
// it returned 0. A program that cannot be started makes waitForFinished return false, so a tool
// that is not installed fails the ASSERT_TRUE around the call.
bool tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The count returned by write is compared with the size, so a short write is a failure. An empty
// array passes, since 0 equals 0, and leaves an empty file behind; the empty.flac case relies on
// that.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened and an empty one both give an empty array, so a caller that needs
// real bytes has to check for that itself.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(MediaMetadata, ImageFieldsFromEachBlock) {
  QTemporaryDir dir;
  // An empty `tags` list skips exiftool. An empty `expected` map means that the reader must return
  // no map at all, not a map without entries.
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
    // ImageMagick chooses the output format from the extension of the path, so the name of a case
    // also decides whether a PNG or a JPEG is written.
    ASSERT_TRUE(tool("convert", {"-size", "8x8", "xc:blue", path}));
    if (!c.tags.isEmpty()) {
      // Without -overwrite_original exiftool would leave a backup copy beside the picture. The
      // same list tag given twice in one call adds two entries, which is how the PNG case gets
      // both gull and mast.
      ASSERT_TRUE(tool("exiftool", QStringList{"-q", "-overwrite_original"} + c.tags + QStringList{path}));
    }
    const std::optional<QVariantMap> md = imageMetaData(path);
    if (c.expected.isEmpty()) {
      EXPECT_FALSE(md.has_value());
      continue;
    }
    ASSERT_TRUE(md.has_value());
    // The loop walks the expected entries, so a reader may return further keys without failing the
    // case. The key is printed because the two values alone would not tell which field differs.
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) EXPECT_EQ(md->value(it.key()), it.value()) << qPrintable(it.key());
  }
}

// A small font built by fontTools with the given name-table entries.
bool makeFont(const QString& path, const QString& family, const QString& style, const QString& designer) {
  const QString script = QStringLiteral(
      "import sys\n"
      "from fontTools.fontBuilder import FontBuilder\n"
      "from fontTools.pens.ttGlyphPen import TTGlyphPen\n"
      "fb = FontBuilder(1000, isTTF=True)\n"
      "fb.setupGlyphOrder(['.notdef'])\n"
      "fb.setupCharacterMap({})\n"
      "fb.setupGlyf({'.notdef': TTGlyphPen(None).glyph()})\n"
      "fb.setupHorizontalMetrics({'.notdef': (500, 0)})\n"
      "fb.setupHorizontalHeader(ascent=800, descent=-200)\n"
      "fb.setupNameTable({'familyName': sys.argv[2], 'styleName': sys.argv[3], 'designer': sys.argv[4],\n"
      "                   'copyright': 'Copyright ' + sys.argv[4]})\n"
      "fb.setupOS2()\n"
      "fb.setupPost()\n"
      "fb.save(sys.argv[1])\n");
  // The absolute path takes the system's interpreter, not whichever python3 stands first in PATH,
  // since fontTools has to be installed for the one that runs.
  return tool("/usr/bin/python3", {"-c", script, path, family, style, designer});
}

// Video or sound from ffmpeg's test sources with the metadata given.
bool ffmpeg(const QString& path, const QStringList& input, const QStringList& metadata) {
  // -y overwrites an existing file without asking. A question on standard input would get no
  // answer here and would last until the timeout in tool().
  QStringList args = {"-v", "error", "-y"};
  args << input;
  // ffmpeg applies options to the next file named after them. The metadata therefore has to come
  // after the input and before the output path, which is appended last.
  for (const QString& m : metadata) args << "-metadata" << m;
  return tool("ffmpeg", args << path);
}

// A duration of 0.2 seconds at 5 frames a second is a single black frame of 16x16, enough for a
// container that can carry metadata. Encoder options may be appended to this list, as the WebM
// case does.
const QStringList kVideo = {"-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.2:r=5"};

// The newer kinds, each made by its own tool: HEIC and AVIF photos
// (heif-enc, then exiftool), PNG text chunks plain and compressed, GIF
// comments, MP4/Matroska/WebM videos and Opus (ffmpeg), fonts (fontTools).
TEST(MediaMetadata, NewerKindsFromTheirTools) {
  QTemporaryDir dir;
  const QString png = dir.filePath("source.png"), jpeg = dir.filePath("source.jpg");
  ASSERT_TRUE(tool("convert", {"-size", "16x16", "xc:orange", png}));
  ASSERT_TRUE(tool("convert", {"-size", "16x16", "xc:orange", jpeg}));
  // heif-enc's AV1 encoder takes a JPEG (from a PNG it aborts in libaom).
  auto heif = [&](const QStringList& encoderArgs) {
    // The inner lambda copies what it uses. `encoderArgs` refers to a temporary that is gone once
    // the table is built, while the lambda runs later, in the loop; capturing by reference would
    // leave it dangling.
    return [=](const QString& path) {
      return tool("heif-enc", encoderArgs + QStringList{"-o", path, jpeg}) &&
             tool("exiftool", {"-q", "-overwrite_original", "-XMP-dc:Title=Marram Dune",
                               "-XMP-dc:Subject=sandpiper", "-EXIF:Artist=Orla Penrose",
                               "-EXIF:ImageDescription=wind over the grass", path});
    };
  };
  auto pngWith = [&](const QStringList& tags) {
    return [=](const QString& path) {
      // QFile::copy refuses to replace an existing file, so each case made this way needs a name
      // of its own in the directory.
      return QFile::copy(png, path) && tool("exiftool", QStringList{"-q", "-overwrite_original"} + tags + QStringList{path});
    };
  };
  const struct {
    // The name is also the file's name, and its extension tells the tools what to write. `make`
    // builds the file and `read` is the reader under test.
    const char* name;
    std::function<bool(const QString&)> make;
    std::function<std::optional<QVariantMap>(const QString&)> read;
    QVariantMap expected;
  } cases[] = {
      {"photo.heic", heif({}), heifMetaData,
       {{md::Title, "Marram Dune"}, {md::Keywords, QStringList{"sandpiper"}},
        {md::Authors, QStringList{"Orla Penrose"}}, {md::Description, "wind over the grass"}}},
      {"photo.avif", heif({"-A"}), heifMetaData,
       {{md::Title, "Marram Dune"}, {md::Authors, QStringList{"Orla Penrose"}}}},
      {"text.png", pngWith({"-PNG:Title=Harbourmaster", "-PNG:Author=Ned Quill", "-PNG:Copyright=Quill 2024"}),
       imageMetaData,
       {{md::Title, "Harbourmaster"}, {md::Authors, QStringList{"Ned Quill"}}, {md::Copyright, "Quill 2024"}}},
      {"compressed.png", pngWith({"-z", "-PNG:Title=Lantern R\u00f6st", "-PNG:Comment=kept in zlib"}),
       imageMetaData, {{md::Title, QString::fromUtf8("Lantern R\u00f6st")}, {md::Comment, "kept in zlib"}}},
      {"comment.gif",
       [&](const QString& path) {
         return tool("convert", {"-size", "16x16", "xc:teal", "-set", "comment", "weathervane on the barn", path});
       },
       gifMetaData, {{md::Comment, "weathervane on the barn"}}},
      {"clip.mp4",
       [&](const QString& path) {
         return ffmpeg(path, kVideo, {"title=Ferry Crossing", "comment=gulls follow the wake", "artist=Tamsin Roe"});
       },
       videoMetaData,
       {{md::Title, "Ferry Crossing"}, {md::Comment, "gulls follow the wake"}, {md::Authors, QStringList{"Tamsin Roe"}}}},
      {"clip.mkv",
       [&](const QString& path) {
         return ffmpeg(path, kVideo, {"title=Lock Gates", "comment=barge waiting", "artist=Idris Vale"});
       },
       videoMetaData,
       {{md::Title, "Lock Gates"}, {md::Comment, "barge waiting"}, {md::Authors, QStringList{"Idris Vale"}}}},
      {"clip.webm",
       [&](const QString& path) {
         // WebM takes fewer codecs than Matroska. Naming the encoder keeps the case from depending
         // on which one an ffmpeg build prefers.
         return ffmpeg(path, kVideo + QStringList{"-c:v", "libvpx"}, {"title=Tide Mill", "comment=millrace"});
       },
       videoMetaData, {{md::Title, "Tide Mill"}, {md::Comment, "millrace"}}},
      {"voice.opus",
       [&](const QString& path) {
         // anullsrc produces silence without end. The -t after the input limits the output to 0.2
         // seconds; without it ffmpeg would run until the timeout.
         return ffmpeg(path, {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "0.2", "-c:a", "libopus"},
                       {"title=Pilot Notes", "artist=Wren Ashby", "comment=radio log"});
       },
       audioMetaData,
       {{md::Title, "Pilot Notes"}, {md::Authors, QStringList{"Wren Ashby"}}, {md::Comment, "radio log"}}},
      {"font.ttf", [&](const QString& path) { return makeFont(path, "Quillmarsh", "Bold", "Ysolde Brack"); },
       fontMetaData,
       {{md::Title, "Quillmarsh Bold"}, {md::Keywords, QStringList{"Quillmarsh", "Bold"}},
        {md::Authors, QStringList{"Ysolde Brack"}}, {md::Copyright, "Copyright Ysolde Brack"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QLatin1String(c.name));
    // An ASSERT leaves the whole test, so a tool that fails here also stops the cases after it,
    // while a wrong field below is reported and the loop goes on.
    ASSERT_TRUE(c.make(path));
    const std::optional<QVariantMap> md = c.read(path);
    ASSERT_TRUE(md.has_value());
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
      EXPECT_EQ(md->value(it.key()), it.value()) << qPrintable(it.key());
  }
  // A real font as Debian ships it.
  const std::optional<QVariantMap> dejavu = fontMetaData("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  ASSERT_TRUE(dejavu.has_value());
  // The title is expected to join family and style, as with "Quillmarsh Bold" above.
  EXPECT_EQ(dejavu->value(md::Title), "DejaVu Sans Bold");
}

// Damaged copies of the newer kinds (cut, or text under their name) give
// nothing made up, quickly and without a crash.
TEST(MediaMetadata, DamagedNewerKindsGiveNothing) {
  QTemporaryDir dir;
  const QString png = dir.filePath("source.png");
  ASSERT_TRUE(tool("convert", {"-size", "16x16", "xc:orange", png}));
  // The PNG source will do here: without -A heif-enc writes HEIC, so the AV1 encoder is not
  // involved.
  ASSERT_TRUE(tool("heif-enc", {"-o", dir.filePath("whole.heic"), png}));
  ASSERT_TRUE(tool("exiftool", {"-q", "-overwrite_original", "-XMP-dc:Title=Whole", dir.filePath("whole.heic")}));
  ASSERT_TRUE(tool("convert", {"-size", "16x16", "xc:teal", "-set", "comment", "Whole", dir.filePath("whole.gif")}));
  ASSERT_TRUE(ffmpeg(dir.filePath("whole.mp4"), kVideo, {"title=Whole"}));
  ASSERT_TRUE(makeFont(dir.filePath("whole.ttf"), "Whole", "Regular", "Whole"));
  const struct {
    const char* kind;
    std::function<std::optional<QVariantMap>(const QString&)> read;
  } readers[] = {{"heic", heifMetaData}, {"gif", gifMetaData}, {"mp4", videoMetaData}, {"ttf", fontMetaData}};
  for (const auto& r : readers) {
    SCOPED_TRACE(r.kind);
    const QByteArray bytes = readFile(dir.filePath(QStringLiteral("whole.%1").arg(QLatin1String(r.kind))));
    // An empty array would turn the cut copy into an empty file and the check below into one that
    // proves nothing.
    ASSERT_FALSE(bytes.isEmpty());
    const QString cut = dir.filePath(QStringLiteral("cut.%1").arg(QLatin1String(r.kind)));
    // The first quarter is kept, so a file of 1000 bytes is cut to 250 and loses whatever its
    // format stores towards the end.
    ASSERT_TRUE(writeFile(cut, bytes.left(bytes.size() / 4)));
    // What survives the cut may be read; nothing else is made up.
    const QVariantMap fromCut = r.read(cut).value_or(QVariantMap());
    // A value may be a string or a list. A list with several entries, such as Whole and Regular,
    // converts to an empty string, so the list itself is searched too. An empty map passes, as the
    // loop has nothing to check.
    for (const QVariant& v : fromCut) EXPECT_TRUE(v.toString().contains(u"Whole") || v.toStringList().contains("Whole"));
    const QString text = dir.filePath(QStringLiteral("text.%1").arg(QLatin1String(r.kind)));
    ASSERT_TRUE(writeFile(text, "no such file at all, only words\n"));
    EXPECT_FALSE(r.read(text).has_value());
    EXPECT_FALSE(r.read(dir.filePath(QStringLiteral("missing.%1").arg(QLatin1String(r.kind)))).has_value());
  }
  // A GIF whose comment block runs past the end keeps nothing half-read.
  QByteArray gif = readFile(dir.filePath("whole.gif"));
  const qsizetype comment = gif.indexOf("\x21\xFE");
  // This also catches -1, the result when no comment block was found; cutting at an offset derived
  // from -1 would test something else.
  ASSERT_GT(comment, 0);
  // Four bytes of the block stay: its two marker bytes, the length byte and one character. For the
  // comment "Whole" the length says 5 while just the "W" follows.
  ASSERT_TRUE(writeFile(dir.filePath("open-comment.gif"), gif.left(comment + 4)));
  EXPECT_FALSE(gifMetaData(dir.filePath("open-comment.gif")).has_value());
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
  // Opening a FIFO for reading normally waits until something opens it for writing, which nothing
  // does here. A reader that opened these paths like ordinary files would hang the test.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.mp3")).constData(), 0600), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.jpg")).constData(), 0600), 0);
  // The undamaged picture has to give its title first. Otherwise a reader that refused everything
  // would pass the checks below.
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
  // The readers go into the shared importer, which lives as long as the process, so they stay
  // registered for tests that run later in the same program.
  installMediaMetadataReaders();
  installMediaMetadataReaders();  // the second call registers nothing
  const QStringList names = MetaDataImporter::sharedImporter().extractorNames();
  // A count of 0 would mean that the reader was not registered, a count of 2 that the second call
  // had added it again.
  EXPECT_EQ(names.count("Image metadata"), 1);
  EXPECT_EQ(names.count("Audio tags"), 1);
  for (const char* name : {"HEIF photo metadata", "GIF comments", "Video metadata", "Font names"})
    EXPECT_EQ(names.count(QLatin1String(name)), 1) << name;
  MIMETypeHelper helper;
  for (const char* name : {"photo.jpeg", "photo-without-extension"}) {
    SCOPED_TRACE(name);
    const QString path = dir.filePath(QLatin1String(name));
    EXPECT_FALSE(helper.isPlainFile(path));
    EXPECT_TRUE(helper.supportsFile(path));
    const ExtractedContent c = helper.openFile(path);
    EXPECT_EQ(c.title(), "Green Field");
    EXPECT_EQ(c.string(ContentKey::Description), "clover");
    // A photo has properties but no body, so the text has to be null and not merely empty.
    EXPECT_TRUE(c.text().isNull());
  }
}

}  // namespace
}  // namespace orvix::extraction
