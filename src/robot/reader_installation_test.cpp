// The robot's extraction readers, installed as robotMain installs them at
// start-up. The robot reads plain files in process and, without a helper
// beside it, every other file too: each row of the service's reader table
// must have its reader, or the files of that row would give no text.
#include <gtest/gtest.h>

#include "extraction/extraction_services.h"
#include "extraction/installation/reader_installation.h"
#include "extraction/mime_type_helper.h"
#include "extraction/web_archive.h"

namespace orvix::robot {
namespace {

TEST(RobotReaderInstallation, EveryReaderRowHasItsReader) {
  extraction::installExtractionReaders();
  const QStringList missing = extraction::MIMETypeHelper::rowsWithoutReader();
  EXPECT_TRUE(missing.isEmpty()) << "rows without their reader: "
                                 << missing.join(QStringLiteral("; ")).toStdString();
}

// Nor may any entry of the services table stay empty: an empty one is a
// reader that quietly gives nothing (a Tinderbox file read as raw XML, a web
// archive's images left pointing at the web).
TEST(RobotReaderInstallation, EveryServicesEntryIsFilled) {
  extraction::installExtractionReaders();
  const QStringList empty = extraction::emptyExtractionServices(extraction::extractionServices());
  EXPECT_TRUE(empty.isEmpty()) << "empty entries: " << empty.join(QStringLiteral(", ")).toStdString();
}

extraction::WebResource resource(const char* url, const QString& mimeType, const QByteArray& data) {
  return {data, QString::fromLatin1(url), mimeType, QString(), QString()};
}

QString dataURL(const char* mimeType, const QByteArray& bytes) {
  return QStringLiteral("data:%1;base64,%2").arg(QLatin1String(mimeType), QString::fromLatin1(bytes.toBase64()));
}

// A saved page's images come back as data URLs holding the archived bytes,
// with the readers the robot installs.
TEST(RobotReaderInstallation, WebArchiveImagesBecomeDataURLs) {
  extraction::installExtractionReaders();
  const QByteArray photo("\x89PNG\r\n\x1a\nphoto bytes", 19), wide("\xff\xd8\xff\xe0wide bytes", 14);
  const QByteArray page =
      "<html><body><p>Heron</p><img alt=\"heron\" src=\"photo.png\" srcset=\"photo.png 1x, /img/wide.jpg 2x\">"
      "</body></html>";
  extraction::WebArchive saved{
      resource("https://example.org/articles/page.html", QStringLiteral("text/html"), page),
      {// Stored under http, named under https by the page: the alternate form.
       resource("http://example.org/articles/photo.png", QStringLiteral("image/png"), photo),
       resource("https://example.org/img/wide.jpg", QStringLiteral("image/jpeg"), wide),
       resource("https://example.org/img/untyped.gif", QString(), "GIF89a"),
       resource("https://example.org/img/odd.png", QStringLiteral("image/png\" onerror=\"alert(1)"), photo),
       resource("https://example.org/articles/i", QStringLiteral("image/png"), photo)},
      {{resource("https://cdn.example.net/frame.html", QStringLiteral("text/html"), "<p>frame</p>"),
        {resource("https://cdn.example.net/frame.png", QStringLiteral("image/png"), photo)},
        {}}}};
  // Through the stored form, as a file holds it.
  const std::optional<extraction::WebArchive> archive = extraction::WebArchive::fromData(saved.data());
  ASSERT_TRUE(archive);

  EXPECT_EQ(archive->sourceByEmbeddingImages(archive->documentSource(), QString()).toStdString(),
            ("<html><body><p>Heron</p><img alt=\"heron\" src=\"" + dataURL("image/png", photo) +
             "\" srcset=\"\"></body></html>")
                .toStdString());

  const QString png = dataURL("image/png", photo), jpeg = dataURL("image/jpeg", wide);
  const struct {
    const char* what;
    QString source;
    QString base;  // null: the archive's
    QString expected;
  } cases[] = {
      {"SRCSET entry after a data-URL SRC", "<IMG SRC=\"data:image/gif;base64,R0lGOD\" SRCSET=\"gone.jpg 1x, /img/wide.jpg 2x\">",
       {}, "<IMG SRC=\"" + jpeg + "\" SRCSET=\"\">"},
      {"SRCSET alone finds the image", "<img src=\"gone.png\" srcset=\"  , /img/wide.jpg 640w\">", {},
       "<img src=\"" + jpeg + "\" srcset=\"\">"},
      {"unquoted SRC and text around it", "a <img src=photo.png> b photo.png", {}, "a <img src=" + png + "> b photo.png"},
      {"an image of a frame", "<img src=\"https://cdn.example.net/frame.png\">", {}, "<img src=\"" + png + "\">"},
      {"given base", "<img src=\"wide.jpg\">", "https://example.org/img/", "<img src=\"" + jpeg + "\">"},
      {"the archive's base", "<img src=\"wide.jpg\">", {}, "<img src=\"wide.jpg\">"},
      {"nothing archived", "<img src=\"gone.png\" srcset=\"gone2.png 2x\">", {},
       "<img src=\"gone.png\" srcset=\"gone2.png 2x\">"},
      {"first found has no MIME type", "<img src=\"/img/untyped.gif\" srcset=\"photo.png 2x\">", {},
       "<img src=\"/img/untyped.gif\" srcset=\"photo.png 2x\">"},
      {"a MIME type that would break out of the value", "<img src=\"/img/odd.png\">", {}, "<img src=\"/img/odd.png\">"},
      {"empty SRC", "<img src=\"\" srcset=\"photo.png\">", {}, "<img src=\"\" srcset=\"photo.png\">"},
      {"other tags", "<a href=\"photo.png\">photo.png</a><source src=\"photo.png\"><!-- <img src=\"photo.png\"> -->",
       {}, "<a href=\"photo.png\">photo.png</a><source src=\"photo.png\"><!-- <img src=\"photo.png\"> -->"},
      // The SRC value is replaced in every attribute value that holds it,
      // never in a name; whichever of SRC and SRCSET is longer is edited
      // first, so neither edit loses the image.
      {"the address only in values", "<img src=\"i\" title=\"i\">", {}, "<img src=\"" + png + "\" title=\"" + png + "\">"},
      {"SRCSET equal to SRC", "<img src=\"photo.png\" srcset=\"photo.png\">", {},
       "<img src=\"" + png + "\" srcset=\"" + png + "\">"},
      {"SRC holding the SRCSET", "<img src=\"photo.png\" srcset=\"png\">", {}, "<img src=\"" + png + "\" srcset=\"\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(archive->sourceByEmbeddingImages(c.source, c.base).toStdString(), c.expected.toStdString());
  }
  EXPECT_TRUE(archive->sourceByEmbeddingImages(QString(), QString()).isNull());
  EXPECT_EQ(archive->sourceByEmbeddingImages(QStringLiteral(""), QString()), QStringLiteral(""));
}

}  // namespace
}  // namespace orvix::robot
