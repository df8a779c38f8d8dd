#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/results/file_preview_renderers.h"
#include "app/results/find_data_source.h"
#include "app/results/find_result.h"
#include "app/settings/settings.h"
#include "services/defaults.h"
#include "services/zip_archive.h"
#include "ui/imaging/previews.h"

namespace orvix::app {
namespace {

QByteArray png(int w, int h, Qt::GlobalColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

bool fits(const ui::ImageRef& image, const QSizeF& box) {
  return image && image->size().width() <= box.width() && image->size().height() <= box.height() &&
         image->size().width() > 0;
}

class FilePreviews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No thumbnailer service answers: the renderers of our own do the work.
    ui::setThumbnailerBusAddress(u"unix:path=/nonexistent/bus"_qs);
    registerResultPreviewRenderers();
  }
  static void TearDownTestSuite() { ui::setThumbnailerBusAddress(QString()); }

  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(folder_.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
  // The members of a small EPUB 3 book whose package names a 60 × 90 cover.
  static QList<std::pair<QString, QByteArray>> bookMembers(bool withCover) {
    QByteArray opf = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                     "<metadata><meta name=\"cover\" content=\"cov\"/></metadata><manifest>"
                     "<item id=\"text\" href=\"text.xhtml\" media-type=\"application/xhtml+xml\"/>";
    if (withCover) opf += "<item id=\"cov\" href=\"images/cover.png\" media-type=\"image/png\"/>";
    opf += "</manifest></package>";
    QList<std::pair<QString, QByteArray>> members = {
        {u"mimetype"_qs, "application/epub+zip"},
        {u"META-INF/container.xml"_qs,
         "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>"},
        {u"OEBPS/content.opf"_qs, opf},
        {u"OEBPS/text.xhtml"_qs, "<html/>"}};
    if (withCover) members.append({u"OEBPS/images/cover.png"_qs, png(60, 90, Qt::green)});
    return members;
  }
  // The book as a ZIP file.
  QString epub(bool withCover) {
    const QString path = folder_.filePath(withCover ? u"book.epub"_qs : u"plain.epub"_qs);
    services::ZipArchive zip;
    EXPECT_TRUE(zip.createZipFileAtPath(path));
    for (const auto& [name, bytes] : bookMembers(withCover)) zip.addDataToZip(bytes, name, QDateTime());
    EXPECT_TRUE(zip.closeFile());
    return path;
  }
  // The book kept as a folder.
  QString epubFolder() {
    const QString path = folder_.filePath(u"shelf.epub"_qs);
    for (const auto& [name, bytes] : bookMembers(true)) {
      EXPECT_TRUE(QDir().mkpath(QFileInfo(path + u'/' + name).absolutePath()));
      write(u"shelf.epub/"_qs + name, bytes);
    }
    return path;
  }
  QTemporaryDir folder_;
};

TEST_F(FilePreviews, PicturesDocumentsBooksAndVideos) {
  const QSizeF box(24, 24);
  const QString icon = u"/usr/share/icons/Adwaita/512x512/places/folder-pictures.png"_qs;
  ASSERT_TRUE(QFile::exists(icon)) << "adwaita-icon-theme";
  EXPECT_TRUE(fits(FindResult::previewForFile(icon, box), box));

  const QString pdf = folder_.filePath(u"page.pdf"_qs);
  {
    QPdfWriter writer(pdf);
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, 2000, 2000), Qt::blue);
    painter.drawText(QPoint(100, 100), u"A page"_qs);
  }
  EXPECT_TRUE(fits(FindResult::previewForFile(pdf, box), box));

  // A book's cover, zipped or kept as a folder, fitted into the box (60 ×
  // 90 into 30 × 30: 20 × 30); none for a book without a cover.
  for (const QString& book : {epub(true), epubFolder()}) {
    SCOPED_TRACE(book.toStdString());
    const ui::ImageRef cover = FindResult::previewForFile(book, QSizeF(30, 30));
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->size(), QSizeF(20, 30));
    EXPECT_TRUE(fits(ui::previewForFile(book, QSizeF(30, 30), false), QSizeF(30, 30)));
  }
  EXPECT_FALSE(FindResult::previewForFile(epub(false), box));

  const QString clip = QStringLiteral(ORVIX_SOURCE_DIR "/src/app/results/testdata/clip.avi");
  ASSERT_TRUE(QFile::exists(clip));
  const QImage frame = videoThumbnail(clip, QSize(32, 32));
  ASSERT_FALSE(frame.isNull()) << "ffmpegthumbnailer";
  EXPECT_LE(frame.width(), 32);
  EXPECT_GT(qRed(frame.pixel(frame.width() / 2, frame.height() / 2)), 150);  // the first frame is red
  EXPECT_TRUE(fits(ui::previewForFile(clip, QSizeF(32, 32), false), QSizeF(32, 32)));
  EXPECT_TRUE(videoThumbnail(folder_.filePath(u"missing.avi"_qs), QSize(32, 32)).isNull());
}

// The thumbnail tool's time limit is its own time: one that keeps at work
// past the limit with less than the limit of processor time (as one a busy
// machine holds back) is waited for; one that sleeps or spins past the limit
// is killed and gives no frame. Fake tools stand in for ffmpegthumbnailer.
TEST_F(FilePreviews, TheVideoToolsLimitIsItsOwnTime) {
  QTemporaryDir tools;
  const QString frame = write(u"frame.png"_qs, png(64, 64, Qt::red));
  const struct {
    const char* name;
    QByteArray script;  // called as "-i <video> -o <picture> …"
    bool framed;
  } rows[] = {
      // 1.6 s in all, a third of it at work: about 0.5 s of processor time.
      // It waits on nothing but a timer, so it is never idle between looks.
      {"slow",
       "#!/bin/bash\n"
       "exec 9<> <(:)\n"
       "end=$(( ${EPOCHREALTIME/./} / 1000 + 1600 ))\n"
       "while (( ${EPOCHREALTIME/./} / 1000 < end )); do\n"
       "  for ((i = 0; i < 10000; i++)); do :; done\n"
       "  read -t 0.04 -u 9\n"
       "done\n"
       "exec cp '" + QFile::encodeName(frame) + "' \"$4\"\n",
       true},
      {"sleeps", "#!/bin/sh\nexec sleep 30\n", false},
      {"spins", "#!/bin/sh\nwhile :; do :; done\n", false},
  };
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(tools.path()) + ':' + path);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString tool = tools.filePath(u"ffmpegthumbnailer"_qs);
    QFile::remove(tool);
    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(row.script);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QElapsedTimer t;
    t.start();
    const QImage image = videoThumbnail(folder_.filePath(u"clip.avi"_qs), QSize(32, 32), 1000);
    EXPECT_EQ(!image.isNull(), row.framed);
    EXPECT_LT(t.elapsed(), 25000);  // killed long before a sleeping tool ends
  }
  qputenv("PATH", path);
}

TEST_F(FilePreviews, ATruncatedImageGivesNoIconAndIsNotAskedAgain) {
  const QByteArray whole = png(200, 200, Qt::red);
  const QString cut = write(u"cut.png"_qs, whole.left(whole.size() / 3));
  QTemporaryDir settingsFolder;
  services::Defaults defaults(u"com.halvenor.vesmor.test"_qs, settingsFolder.path());
  Settings settings(defaults);
  FindDataSource list(settings, false);
  FindResultRef picture = FindResult::withDictionary({{"Name", "cut"}, {"Path", cut}}, kImagesTypeMask);
  list.createIconIfNeeded(picture);
  list.waitForIcons();
  EXPECT_TRUE(list.iconForResult(picture).isNull());
  EXPECT_TRUE(picture->iconCreated());
  EXPECT_FALSE(picture->shouldCreateIcon());

  // A sound picture through the same default path does get its icon.
  FindResultRef good = FindResult::withDictionary({{"Name", "good"}, {"Path", write(u"good.png"_qs, whole)}}, kImagesTypeMask);
  list.createIconIfNeeded(good);
  list.waitForIcons();
  const QImage icon = list.iconForResult(good);
  ASSERT_FALSE(icon.isNull());
  EXPECT_LE(icon.width(), 24);
}

}  // namespace
}  // namespace orvix::app
