/*
 * Checks image lookup, caching, decoding, thumbnails, PDF bundles and clipboard handling against
 * real files in temporary folders and built-in resources. Small helpers write pictures or raw
 * bytes to disk, and the tests feed them back through the public functions. The caches and the
 * memory of unknown names last as long as the process, so a test that counts warnings depends on
 * names that no earlier lookup has used. The thumbnail test also runs exiftool and gifsicle, which
 * must be installed.
 */
#include "ui/imaging/image_loading.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/log.h"
#include "services/image_file_types.h"
#include "ui/imaging/image_data.h"
#include "ui/imaging/testing/imaging_test_support.h"

namespace orvix::ui {
namespace {

// Captures log lines for the duration of a test.
class LogCapture {
 public:
  LogCapture() {
    // The sink keeps a pointer to this object, so the capture must stay in place, uncopied, until
    // the destructor has put the old sink back.
    old_ = setLogSink([this](const QByteArray& line) { lines_ << QString::fromUtf8(line); });
  }
  // The destructor body runs before the members are destroyed, so the old sink is back before
  // lines_ goes away.
  ~LogCapture() { setLogSink(old_); }
  int count(const QString& text) const {
    int n = 0;
    // Counts lines, not occurrences: a line that holds the text twice adds one.
    for (const QString& line : lines_) n += line.contains(text);
    return n;
  }

 private:
  QStringList lines_;
  LogSink old_;
};

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A short write counts as failure too. The file is closed, and so flushed, when f goes out of
  // scope.
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  // A file that cannot be opened gives the same empty result as an empty file, so callers first
  // assert that writing it succeeded or read a resource.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeImage(const QString& path, int w, int h, QColor color, const char* format) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  // Marks the left half of the top row: with w = 40 that is x = 0 to 19 in row 0. One marked
  // corner is enough to tell a rotation from a plain swap of width and height.
  for (int x = 0; x < w / 2; ++x) image.setPixelColor(x, 0, Qt::black);  // mark the top-left
  QImageWriter writer(path, format);
  return writer.write(image);
}

// The standard CRC-32 of PNG chunks, big-endian.
QByteArray crc32BigEndian(const QByteArray& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    // Without the cast a char above 0x7F could be sign-extended and flip the upper 24 bits as
    // well.
    crc ^= uint8_t(c);
    // 0u - (crc & 1u) is a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  const char out[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
  return QByteArray(out, 4);
}

// The classic one-pixel GIF.
const QByteArray kOnePixelGIF = QByteArray::fromHex(
    "47494638396101000100800000000000ffffff21f90400000000002c00000000010001000002024401003b");

TEST(ImageLoading, NamedImagesAndTheirCache) {
  LogCapture log;
  EXPECT_EQ(cachedImageNamed("no-such-image-anywhere"), nullptr);
  // The repeated lookup must fail again but add no second warning, which the count of 1 below
  // confirms.
  EXPECT_EQ(cachedImageNamed("no-such-image-anywhere"), nullptr);
  EXPECT_EQ(log.count("WARNING: Couldn't find image named no-such-image-anywhere"), 1);
  EXPECT_EQ(cachedImageNamed(QString()), nullptr);

  ImageRef red = cachedImageNamed("test-red");
  ASSERT_TRUE(red);
  EXPECT_EQ(cachedImageNamed("test-red"), red);  // shared
  EXPECT_EQ(red->size(), QSizeF(48, 24));

  // The sized copy takes exactly the size; the shared image stays.
  ImageRef small = cachedImageNamed("test-red", QSizeF(16, 16));
  ASSERT_TRUE(small);
  EXPECT_NE(small, red);
  // The aspect ratio is not kept here: 48 × 24 becomes 16 × 16.
  EXPECT_EQ(small->size(), QSizeF(16, 16));
  EXPECT_TRUE(small->scales());
  EXPECT_EQ(red->size(), QSizeF(48, 24));
  EXPECT_FALSE(red->scales());
  // The image already fits into 100 × 100, so the copy is not enlarged.
  EXPECT_EQ(cachedImageNamed("test-red", QSizeF(100, 100))->size(), QSizeF(48, 24));
  // Fitting keeps the proportions: the factor is the smaller of 24/48 and 24/24, so 48 × 24
  // becomes 24 × 12.
  EXPECT_EQ(cachedImageNamedScaledToThumbSize("test-red", QSizeF(24, 24))->size(), QSizeF(24, 12));
  EXPECT_EQ(red->size(), QSizeF(48, 24));

  // A vector image is kept as its bitmap, marked scalable.
  ImageRef shape = cachedImageNamed("test-shape.svg");
  ASSERT_TRUE(shape);
  EXPECT_TRUE(shape->isBitmapImage());
  EXPECT_TRUE(shape->scales());
  EXPECT_EQ(shape->size(), QSizeF(20, 10));

  // The plain named lookup resizes the shared image itself.
  ImageRef shared = imageNamed("test-shape", QSizeF(10, 10));
  ASSERT_TRUE(shared);
  EXPECT_EQ(imageNamed("test-shape"), shared);
  // The second lookup passed no size, yet the shared object still has the 10 × 10 set by the
  // first.
  EXPECT_EQ(shared->size(), QSizeF(10, 10));
}

TEST(ImageLoading, BundlesAndURLs) {
  LogCapture log;
  const ImageBundle bundle{"org.example.pane", "Example Pane", ":/bundle"};
  ImageRef red = cachedImageNamedInBundle("test-red", bundle);
  ASSERT_TRUE(red);
  EXPECT_EQ(cachedImageNamedInBundle("test-red", bundle), red);
  // A bundle with an empty identifier gets nothing, although its resource path is the one that
  // worked above.
  EXPECT_EQ(cachedImageNamedInBundle("test-red", ImageBundle{"", "No id", ":/bundle"}), nullptr);
  EXPECT_EQ(cachedImageNamedInBundle("absent", bundle), nullptr);
  EXPECT_EQ(log.count("WARNING: Couldn't find image named absent in bundle Example Pane"), 1);
  // Unknown in one bundle means unknown in all.
  EXPECT_EQ(cachedImageNamedInBundle("absent", ImageBundle{"org.other", "Other", ":/images"}), nullptr);
  // The count is still 1, so the lookup through the other bundle failed without logging.
  EXPECT_EQ(log.count("absent"), 1);
  ImageRef fresh = imageNamedInBundle("test-red", bundle);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, red);

  QTemporaryDir dir;
  const QString png = dir.filePath("a.png"), svg = dir.filePath("a.svg");
  ASSERT_TRUE(writeImage(png, 6, 4, Qt::green, "png"));
  // The contents are a valid drawing, so the null result below comes from the file type and not
  // from unreadable data.
  ASSERT_TRUE(writeFile(svg, readFile(":/images/test-shape.svg")));
  ImageRef file = cachedImageWithContentsOfFile(png);
  ASSERT_TRUE(file);
  EXPECT_EQ(cachedImageWithContentsOfFile(png), file);
  EXPECT_EQ(cachedImageWithContentsOfFile(svg), nullptr);  // not an image file type
  EXPECT_EQ(cachedImageWithContentsOfFile(dir.path()), nullptr);
  EXPECT_EQ(cachedImageWithContentsOfURL(QUrl("https://example.org/a.png")), nullptr);
  const QUrl data("data:image/png;base64," + readFile(png).toBase64());
  ImageRef fromData = cachedImageWithContentsOfURL(data);
  ASSERT_TRUE(fromData);
  EXPECT_EQ(fromData->pixelSize(), QSizeF(6, 4));
  EXPECT_EQ(cachedImageWithContentsOfURL(data), fromData);
  // The base64 text is well formed but decodes to three zero bytes, which are no image.
  EXPECT_EQ(cachedImageWithContentsOfURL(QUrl("data:image/png;base64,AAAA")), nullptr);

  ImageRef registered = imageAtPath(png);
  ASSERT_TRUE(registered);
  EXPECT_EQ(imageNamed(png), registered);
}

TEST(ImageLoading, CachesAreSafeFromEightThreads) {
  QTemporaryDir dir;
  QList<QUrl> urls;
  for (int i = 0; i < 6; ++i) {
    const QString path = dir.filePath(QStringLiteral("t%1.png").arg(i));
    ASSERT_TRUE(writeImage(path, 3 + i, 3, Qt::blue, "png"));
    urls << QUrl::fromLocalFile(path);
  }
  LogCapture log;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. The other captures
    // are references, valid because the threads are joined before those locals go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (!cachedImageNamed("test-red")) ++wrong;
        // Five names shared by 8 threads with 40 rounds each make 64 lookups per name, of which
        // one may log.
        if (cachedImageNamed(QStringLiteral("missing-%1").arg(i % 5))) ++wrong;
        // Adding t makes the threads start at different URLs, so loads of different files and hits
        // on the same file overlap.
        if (!cachedImageWithContentsOfURL(urls[(i + t) % urls.size()])) ++wrong;
        if (!cachedImageNamedInBundle("test-shape", ImageBundle{"org.threads", "T", ":/bundle"})) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // The newline ties the match to the end of the line, so this also relies on the sink receiving
  // lines with their terminator.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(log.count(QStringLiteral("named missing-%1\n").arg(i)), 1);
}

TEST(ImageLoading, ThumbnailsOfRealFiles) {
  QTemporaryDir dir;
  const QString jpeg = dir.filePath("rotated.jpg");
  ASSERT_TRUE(writeImage(jpeg, 40, 20, Qt::white, "jpeg"));
  // Changes the orientation tag alone; the stored pixels remain 40 × 20. -n makes exiftool take 6
  // as the raw value.
  ASSERT_EQ(testing::runProgram("exiftool", {"-q", "-Orientation=6", "-n", "-overwrite_original", jpeg}), 0);

  QVariantMap properties;
  int frames = -1;
  ImageRef plain = thumbnailForFile(jpeg, 100, false, false, &properties, &frames);
  ASSERT_TRUE(plain);
  // Without the transform the tag is reported in the properties but not applied. The limit of 100
  // does not enlarge the picture either.
  EXPECT_EQ(plain->pixelSize(), QSizeF(40, 20));
  EXPECT_EQ(properties.value("Orientation").toInt(), 6);
  EXPECT_EQ(frames, 1);
  ImageRef turned = thumbnailForFile(jpeg, 100, false, true);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->pixelSize(), QSizeF(20, 40));
  // Rotated 90° clockwise: the marked top row becomes the right column.
  const QImage pixels = turned->bitmapImageRep()->toQImage();
  // A clockwise turn moves (x, y) to (19 - y, x). Pixel (19, 1) thus comes from the marked (1, 0),
  // and (0, 1) from the white (1, 19). The wide thresholds leave room for JPEG losses.
  EXPECT_LT(pixels.pixelColor(19, 1).lightness(), 100);
  EXPECT_GT(pixels.pixelColor(0, 1).lightness(), 200);
  ImageRef small = thumbnailForFile(jpeg, 10, false, true);
  ASSERT_TRUE(small);
  // The limit applies to the longer side, which is the height after the turn: 20 × 40 shrinks by 4
  // to 5 × 10.
  EXPECT_EQ(small->pixelSize(), QSizeF(5, 10));

  const QString gif = dir.filePath("one.gif"), animation = dir.filePath("animation.gif");
  ASSERT_TRUE(writeFile(gif, kOnePixelGIF));
  ASSERT_EQ(testing::runProgram("gifsicle", {"--merge", gif, gif, gif, "-o", animation}), 0);
  frames = 0;
  ImageRef animated = thumbnailForFile(animation, 64, false, false, nullptr, &frames);
  ASSERT_TRUE(animated);
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(animated->bitmapImageRep()->frameCount(), 3);
  // Three frames of an animation do not count as the pages of a multi-page image.
  EXPECT_FALSE(animated->isTIFFImage());
}

TEST(ImageLoading, BadInputGivesNothing) {
  QTemporaryDir dir;
  const QString jpeg = dir.filePath("a.jpg"), png = dir.filePath("a.png"), gif = dir.filePath("a.gif");
  ASSERT_TRUE(writeImage(jpeg, 64, 48, Qt::red, "jpeg"));
  ASSERT_TRUE(writeImage(png, 64, 48, Qt::red, "png"));
  ASSERT_TRUE(writeFile(gif, kOnePixelGIF));
  // The fixed seed gives the same noise in every run.
  std::mt19937 random(11);
  QByteArray noise(4096, '\0');
  for (char& c : noise) c = char(random());

  // A PNG whose header claims 100000 × 100000 pixels.
  QByteArray huge = readFile(png);
  // A PNG starts with an 8-byte signature, then the header chunk's length (4 bytes) and type (4
  // bytes), so width and height lie at bytes 16 to 23. 0x000186a0 is 100000.
  huge.replace(16, 8, QByteArray::fromHex("000186a0000186a0"));
  // The checksum covers the chunk's type and its 13 data bytes, 17 bytes from offset 12, and must
  // be computed after the size is changed. With a stale checksum the file could be refused for
  // that reason and the size limit would go untested.
  huge.replace(29, 4, crc32BigEndian(huge.mid(12, 17)));

  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"empty", QByteArray()},
      {"noise", noise},
      {"truncated jpeg", readFile(jpeg).left(readFile(jpeg).size() / 2)},
      {"truncated png", readFile(png).left(readFile(png).size() - 20)},
      {"truncated gif", kOnePixelGIF.left(kOnePixelGIF.size() - 4)},
      {"jpeg header only", readFile(jpeg).left(200)},
      {"huge png", huge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imageWithData(c.bytes), nullptr);
    EXPECT_EQ(initWithDownloadedData(c.bytes), nullptr);
    // One path is overwritten in each round, so the .jpg name also stands on PNG, GIF and noise
    // data.
    const QString path = dir.filePath("bad.jpg");
    ASSERT_TRUE(writeFile(path, c.bytes));
    int frames = -1;
    // The old entry shows that the map is cleared even when no thumbnail can be made.
    QVariantMap properties{{"stale", 1}};
    EXPECT_EQ(thumbnailForFile(path, 64, false, false, &properties, &frames), nullptr);
    EXPECT_TRUE(properties.isEmpty());
  }
  // The undamaged sources must pass, otherwise the refusals above would prove nothing about the
  // damage.
  EXPECT_TRUE(isCompleteImageData(readFile(jpeg)));
  EXPECT_TRUE(isCompleteImageData(readFile(png)));
  EXPECT_TRUE(isCompleteImageData(kOnePixelGIF));
  ASSERT_TRUE(initWithDownloadedData(readFile(png)));
  EXPECT_EQ(thumbnailForFile(QString(), 64), nullptr);
  EXPECT_EQ(thumbnailForFile(dir.filePath("absent.png"), 64), nullptr);
  // The file is good here; the size limit of 0 alone gives null.
  EXPECT_EQ(thumbnailForFile(png, 0), nullptr);
}

TEST(ImageLoading, PDFBundles) {
  QTemporaryDir dir;
  const QString skim = dir.filePath("Doc.pdfd");
  QDir().mkpath(skim);
  ASSERT_TRUE(writeFile(skim + "/Doc.pdf", "%PDF"));
  ASSERT_TRUE(writeFile(skim + "/Other.pdf", "%PDF"));
  // Of several documents, the one named like the bundle is chosen.
  EXPECT_EQ(pathToPDF(skim), skim + "/Doc.pdf");
  const QString other = dir.filePath("Notes.pdfd");
  QDir().mkpath(other);
  ASSERT_TRUE(writeFile(other + "/Scan.PDF", "%PDF"));
  // Without a Notes.pdf another PDF in the folder will do, and the case of its extension does not
  // matter.
  EXPECT_EQ(pathToPDF(other), other + "/Scan.PDF");
  const QString empty = dir.filePath("Empty.pdfd");
  QDir().mkpath(empty);
  // A bundle without a document comes back as its own path, unlike the localized kind below, which
  // gives null.
  EXPECT_EQ(pathToPDF(empty), empty);
  EXPECT_EQ(pathToPDF("/x/plain.pdf"), "/x/plain.pdf");

  const QString localized = dir.filePath("Manual.lpdf");
  // The German folder exists but stays empty, so a lookup that stopped at the first language
  // folder would find nothing.
  QDir().mkpath(localized + "/Contents/Resources/de.lproj");
  QDir().mkpath(localized + "/Contents/Resources/en.lproj");
  ASSERT_TRUE(writeFile(localized + "/Contents/Resources/en.lproj/Manual.pdf", "%PDF"));
  EXPECT_EQ(pathToPDF(localized), localized + "/Contents/Resources/en.lproj/Manual.pdf");  // LANG is en_US
  const QString none = dir.filePath("None.lpdf");
  QDir().mkpath(none);
  EXPECT_TRUE(pathToPDF(none).isNull());
}

TEST(ImageLoading, ClipboardTypesAndTypeNames) {
  EXPECT_EQ(pasteboardTypes(false).size(), 9);
  // The order counts as well as the members, because the first offered type in this list decides.
  EXPECT_EQ(pasteboardTypes(true).mid(0, 9), pasteboardTypes(false));
  EXPECT_TRUE(isPasteboardType("image/png", false));
  EXPECT_FALSE(isPasteboardType("text/uri-list", false));
  EXPECT_TRUE(isPasteboardType("text/uri-list", true));
  EXPECT_FALSE(isPasteboardType("", true));

  QTemporaryDir dir;
  const QString png = dir.filePath("clip.png");
  ASSERT_TRUE(writeImage(png, 5, 5, Qt::red, "png"));
  QMimeData oneFile;
  oneFile.setUrls({QUrl::fromLocalFile(png)});
  EXPECT_TRUE(canProbablyInitWithPasteboard(&oneFile));
  ASSERT_TRUE(initWithPasteboardIcon(&oneFile));
  QMimeData twoFiles;
  // The same file twice still makes two URLs; the list is judged by its length, not by distinct
  // files.
  twoFiles.setUrls({QUrl::fromLocalFile(png), QUrl::fromLocalFile(png)});
  EXPECT_FALSE(canProbablyInitWithPasteboard(&twoFiles));
  QMimeData text;
  text.setText("hello");
  EXPECT_FALSE(canProbablyInitWithPasteboard(&text));
  EXPECT_FALSE(canProbablyInitWithPasteboard(nullptr));
  QMimeData pixels;
  pixels.setData("image/png", readFile(png));
  EXPECT_TRUE(canProbablyInitWithPasteboard(&pixels));
  ImageRef pasted = initWithPasteboardIcon(&pixels);
  ASSERT_TRUE(pasted);
  // "II*" is the signature of little-endian TIFF. The image came from PNG data, so it was encoded
  // anew.
  EXPECT_TRUE(pasteboardDataForType(*pasted, "image/tiff").startsWith("II*"));
  EXPECT_TRUE(pasteboardDataForType(*pasted, "image/png").isNull());

  // The type-to-extension table lives in the system services.
  EXPECT_EQ(services::imageExtensionForType("image/jpeg"), "jpg");
  EXPECT_EQ(services::imageExtensionForType("image/vnd.adobe.photoshop"), "psd");
  EXPECT_EQ(services::imageExtensionForType("image/svg+xml"), "svg+xml");
  EXPECT_EQ(services::imageExtensionForType("'TPIC'"), "tga");
  EXPECT_TRUE(services::imageExtensionForType("'ZZZZ'").isNull());
}

}  // namespace
}  // namespace orvix::ui
