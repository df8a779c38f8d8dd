#include "extraction/web_archive.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "extraction/extraction_services.h"
#include "platform/log.h"
#include "storage/property_list.h"

namespace orvix::extraction {
namespace {

QString fixture() { return QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/page.webarchive"); }

// The encoding name is fixed and the frame name null, so tests state just the address, type and
// data they depend on.
WebResource resource(const char* url, const char* mime, const QByteArray& data = "<p>x</p>") {
  return WebResource{data, QString::fromLatin1(url), QString::fromLatin1(mime), "UTF-8", QString()};
}

TEST(WebArchive, ReadsTheFixtureAndFindsResources) {
  QString base, source;
  const QString text = searchableTextOfFile(fixture(), &base, &source);
  EXPECT_EQ(base, "https://example.org/page");
  EXPECT_TRUE(source.contains("<title>Element Title</title>"));
  EXPECT_TRUE(text.isEmpty());  // no HTML converter wired in this test: nothing appended
  QFile f(fixture());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const std::optional<WebArchive> archive = WebArchive::fromData(f.readAll());
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->subframeArchives.size(), 1);
  // Stored under http, asked under https: the alternate form is found.
  const WebResource* image = archive->getSubresourceForURL("https://example.org/i.png");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->mimeType, "image/png");
  EXPECT_NE(archive->getSubresourceForURL("https://example.org/frame"), nullptr);  // inside a frame
  EXPECT_EQ(archive->getSubresourceForURL("https://example.org/none"), nullptr);
  // Comparing addresses shows that the lookup returns the element within the archive, not a copy
  // of it.
  EXPECT_EQ(archive->subArchiveForURL("https://example.org/frame"), &archive->subframeArchives[0]);
  EXPECT_EQ(archive->subArchiveForURL(QString()), nullptr);

  // Goes through the changed copy, its binary property list and the reader, so the new address
  // must survive writing as well.
  const std::optional<WebArchive> moved = WebArchive::fromData(archive->fixedArchiveDataWithURL("https://new/"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->baseURL(), "https://new/");
  EXPECT_EQ(moved->subresources.size(), 1);
  EXPECT_EQ(moved->subresources[0].data, archive->subresources[0].data);
  EXPECT_FALSE(archive->fixedArchiveWithURL(QString()));
}

TEST(WebArchive, SearchableTextWalksEveryFrame) {
  const ExtractionServices saved = extractionServices();
  ExtractionServices s = saved;
  s.htmlToPlainText = [](const QString& html, const HTMLTextOptions& o) {
    // The walk must ask for these two options; googleTags is expected to keep its default.
    EXPECT_TRUE(o.reformat && o.onlyBody && !o.googleTags);
    return QString(html).remove(QRegularExpression("<[^>]*>"));
  };
  setExtractionServices(s);
  WebArchive inner{resource("https://h/f", "text/html", "<b>frame</b>"), {}, {}};
  WebArchive image{resource("https://h/i.png", "image/png", "png"), {}, {inner}};
  // The inner frame hangs both under the image frame and directly under the page, so its text is
  // expected twice: the image itself gives none, but its frame is still visited.
  WebArchive page{resource("https://h/", "text/html", "<p>main</p>"), {}, {image, inner}};
  EXPECT_EQ(page.searchableText(), "\n\nmain\n\nframe\n\nframe");
  // An archive whose main resource is an image has no source.
  EXPECT_TRUE(image.documentSource().isNull());
  EXPECT_EQ(image.searchableText(), "\n\nframe");
  setExtractionServices(saved);
}

TEST(WebArchive, DumpIndentsFrames) {
  WebArchive frame{resource("https://h/f", "text/html"), {resource("https://h/f.css", "text/css")}, {}};
  WebArchive page{resource("https://h/", "text/html"), {resource("https://h/a.png", "image/png")}, {frame}};
  // dump() also logs its text, so the sink is silenced while it runs.
  const LogSink old = setLogSink([](const QByteArray&) {});
  // Subresources stand one tab deeper than the main resource of their archive, and a frame starts
  // at that same depth, so the frame's own style sheet has two tabs.
  EXPECT_EQ(page.dump(),
            "\nmainResource: text/html https://h/\n\tsubresource: image/png https://h/a.png\n"
            "\tmainResource: text/html https://h/f\n\t\tsubresource: text/css https://h/f.css\n");
  setLogSink(old);
}

TEST(WebArchive, DamagedArchivesGiveNothing) {
  QTemporaryDir dir;
  const QByteArray good = [] {
    QFile f(fixture());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  // No bytes at all, a bare signature, a real archive cut in half, and bytes that are no property
  // list.
  const QByteArray cases[] = {QByteArray(), QByteArray("bplist00"), good.left(good.size() / 2), QByteArray(500, 'x')};
  for (const QByteArray& bytes : cases) {
    QFile f(dir.filePath("x.webarchive"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // The starting values show that failure overwrites both outputs with null and does not just
    // leave them alone.
    QString base = "unchanged", source = "unchanged";
    EXPECT_TRUE(searchableTextOfFile(dir.filePath("x.webarchive"), &base, &source).isNull());
    EXPECT_TRUE(base.isNull());
    EXPECT_TRUE(source.isNull());
  }
  // Strings and keys holding a NUL character (ASCII and UTF-16): the
  // property-list library would abort on them, so they are refused as damage.
  for (const char* hex : {
           "62706c6973743030d101025f100f5765624d61696e5265736f75726365d103045e5765625265736f7572636555524c5361006208"
           "0b1d202f0000000000000101000000000000000500000000000000000000000000000033",
           "62706c6973743030d10102546b0065795176080b100000000000000101000000000000000300000000000000000000000000000012",
           "62706c6973743030d10102516b6400760000007700e9080b0d000000000000010100000000000000030000000000000000000000000000"
           "0016",
       }) {
    EXPECT_FALSE(storage::propertyListFromData(QByteArray::fromHex(hex)).has_value());
    EXPECT_FALSE(WebArchive::fromData(QByteArray::fromHex(hex)).has_value());
  }
  // Frames nested deeper than the reader follows are cut off, not recursed into.
  WebArchive deep{resource("https://h/", "text/html"), {}, {}};
  // Wraps the archive 100 times, which makes 101 levels. Each level has a main resource, so levels
  // are lost through the depth limit and not for being empty.
  for (int i = 0; i < 100; ++i) deep = WebArchive{resource("https://h/", "text/html"), {}, {deep}};
  const std::optional<WebArchive> back = WebArchive::fromData(deep.data());
  ASSERT_TRUE(back);
  int depth = 0;
  // Counts the steps down from the outermost archive. The reader keeps depths 0 to 32, hence at
  // most 32 steps.
  for (const WebArchive* a = &*back; !a->subframeArchives.isEmpty(); a = &a->subframeArchives[0]) ++depth;
  EXPECT_LE(depth, 32);
  EXPECT_TRUE(isWebArchiveExtension("WebArchive"));
  // The extension must match as a whole, not by its beginning.
  EXPECT_FALSE(isWebArchiveFile("/a/b.webarchivex"));
}

}  // namespace
}  // namespace orvix::extraction
