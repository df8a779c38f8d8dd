/*
 * Pins down the URL, host, extension and error predicates with literal cases, many of them in
 * tables, so that a changed rule shows up as one failing row. URL cases go from text through
 * parse() to the predicates; the file cases write a real file in a temporary folder, because size
 * and type are read from disk. The tests share no state and can run in any order. The MIME cases
 * depend on the machine's MIME database as well as on the lists.
 */
#include "web/urls/url_classification.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace orvix::web {
namespace {

URL parse(const char* s) { return URL::fromString(QString::fromUtf8(s)); }

TEST(URLClassification, FileTypeLists) {
  for (const char* mp3 : {"mp3", "MP3", "Mp3"}) {
    SCOPED_TRACE(mp3);
    EXPECT_TRUE(isMultimediaType(mp3));
    EXPECT_TRUE(isMultimediaType(mp3, {.audio = true}));
    EXPECT_FALSE(isMultimediaType(mp3, {.video = true, .embedded = true}));
    EXPECT_TRUE(isBinaryFileType(mp3));
  }
  EXPECT_TRUE(isMultimediaType("flac", {.audio = true}));
  EXPECT_FALSE(isMultimediaType("flac"));  // not in the general table
  EXPECT_FALSE(isMultimediaType("ra", {.embedded = true}));
  EXPECT_TRUE(isMultimediaType("movie", {.video = true}));
  EXPECT_TRUE(isMultimediaType("swf", {.embedded = true}));
  EXPECT_TRUE(isArchiveType("TORRENT"));
  EXPECT_TRUE(isArchiveType("SparseImage"));
  EXPECT_FALSE(isArchiveType("zipx"));
  EXPECT_TRUE(isOfficeType("DOCX"));
  EXPECT_TRUE(isImageType("webp"));
  EXPECT_TRUE(isMarkupType("xmloutline"));
  EXPECT_TRUE(isExecutableType("exe"));
  EXPECT_TRUE(isRichTextType("rtfd"));
  EXPECT_FALSE(isImageType(QString()));
  EXPECT_FALSE(isBinaryFileType("html"));
  EXPECT_TRUE(binaryFileTypes().contains("dat"));
  // All switches but richText are on and "rtf" still stays out: no other document type brings it
  // in.
  EXPECT_FALSE(binaryFileTypes({.msWord = true,
                                .openOffice = true,
                                .starOffice = true,
                                .wordPerfect = true,
                                .pdf = true,
                                .postScript = true}).contains("rtf"));
  EXPECT_EQ(officeTypes({}).size(), 11);
  // The count is exact, 91 in all, so adding or dropping a multimedia type means changing this
  // line too.
  EXPECT_EQ(multimediaTypes().size(), 6 + 63 + 21 + 1);
}

TEST(URLClassification, StatusCodesAndErrors) {
  // No row is both okay and temporary, but a code can be neither, such as 204, 206 or 501; 100
  // counts as okay although it is below 200.
  struct Case {
    int code;
    bool okay, temporary;
  } cases[] = {{200, true, false}, {299, true, false}, {204, false, false}, {206, false, false},
               {300, false, false}, {100, true, false}, {503, false, true}, {307, false, true},
               {429, false, true},  {501, false, false}, {505, false, false}, {506, false, false},
               {508, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(isHTTPStatusCodeOkay(c.code), c.okay) << c.code;
    EXPECT_EQ(isHTTPStatusCodeTemporaryError(c.code), c.temporary) << c.code;
  }
  const Error timedOut(QStringLiteral("NSURLErrorDomain"), -1001, QStringLiteral("timed out"));
  const Error badURL(QStringLiteral("NSURLErrorDomain"), -1000, QStringLiteral("bad URL"));
  // -1001 has an HTTP counterpart, 408 Request Timeout; -1000 has none and yields 0, the same as
  // no error at all.
  EXPECT_EQ(HTTPStatusCodeForNSURLError(&timedOut), 408);
  EXPECT_EQ(HTTPStatusCodeForNSURLError(&badURL), 0);
  EXPECT_EQ(HTTPStatusCodeForNSURLError(nullptr), 0);
  EXPECT_TRUE(isTemporaryNSURLError(&timedOut));
  EXPECT_FALSE(isTemporaryNSURLError(&badURL));
  EXPECT_FALSE(isTemporaryNSURLError(nullptr));
}

TEST(URLClassification, HostsAndSchemes) {
  struct Case {
    const char* url;
    // local and remoteWebKit are not opposites: the second goes by the scheme and the spelling of
    // the host, so "printer.local." is both, while "-.-" (no letter or digit) and "a...b" (three
    // dots in a row) are neither.
    bool local, remoteWebKit, http;
  } cases[] = {
      {"file:///tmp/x", true, false, false},
      {"http://printer.local./", true, true, true},
      {"http://LOCALHOST:80/", true, true, true},
      {"http://a.localhost/", true, true, true},
      {"http://192.168.1.2/", true, true, true},
      {"http://172.16.0.1/", false, true, true},
      {"http://-.-/", false, false, true},
      {"http://a...b/", false, false, true},
      {"feed://h.org/", false, true, false},
      {"FTPS://h.org/", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const URL u = parse(c.url);
    EXPECT_EQ(isLocalURL(u), c.local);
    EXPECT_EQ(isRemoteWebKitURL(u), c.remoteWebKit);
    EXPECT_EQ(isHTTPURL(u), c.http);
  }
  EXPECT_TRUE(isLocalURL(parse("http://[::1]/")));
  EXPECT_TRUE(isScheme(QStringLiteral("FEED"), 4));
  // 3 is the HTTP and FTP bits together (1 + 2), which do not take in "feed"; that needs a value
  // of 4 or more.
  EXPECT_FALSE(isScheme(QStringLiteral("feed"), 3));
  EXPECT_FALSE(isScheme(QString(), 7));
  EXPECT_TRUE(isAboutAnchorURL(parse("about:blank#x")));
  EXPECT_TRUE(isInternalWebKitURL(parse("applescript:x")));
  EXPECT_FALSE(isInternalWebKitURL(parse("applenotes:x")));
  EXPECT_TRUE(isUsableURL(parse("blob:https://h/1")));
  EXPECT_TRUE(isMastodonURL(parse("https://m.social/@user/1234")));
  EXPECT_FALSE(isMastodonURL(parse("https://m.social/@user/about")));
  EXPECT_TRUE(isWikipediaArticle(parse("https://en.wikipedia.org/wiki/URL")));
  EXPECT_FALSE(isWikipediaArticle(parse("https://en.wikipedia.org/w/index.php?title=URL")));
  EXPECT_TRUE(isTwitter(parse("https://mobile.twitter.com/x")));
  // Ends in the same letters as the real domain but without a dot before them, so a plain suffix
  // comparison would accept it.
  EXPECT_FALSE(isTwitter(parse("https://nottwitter.com/x")));
  EXPECT_TRUE(isYouTube(parse("https://m.youtube.com/watch")));
  EXPECT_FALSE(isDisinformation(parse("http://abc/")));  // under 5 characters
  EXPECT_FALSE(isValidFileURL(parse("file:///")));
}

TEST(URLClassification, FilesAndResourceValues) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.path() + "/a.txt");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("abc");
  // Closing writes out the buffer; the size check below needs the three bytes on disk.
  file.close();
  const URL f = URL::fileURLWithPath(file.fileName(), false);
  EXPECT_TRUE(isExistingFileURL(f));
  EXPECT_TRUE(isLoadableURL(f));
  EXPECT_FALSE(isLoadableURL(URL::fileURLWithPath(dir.path(), true)));
  Error error;
  EXPECT_EQ(getResourceValueForKey(f, QStringLiteral("NSURLFileSizeKey"), &error).toLongLong(), 3);
  EXPECT_TRUE(getBoolValueForKey(f, QStringLiteral("NSURLIsRegularFileKey"), &error));
  EXPECT_FALSE(getBoolValueForKey(f, QStringLiteral("NoSuchKey"), &error));
  // getBoolValueForKey returns false both for a real "no" and for a failure; the error is what
  // tells them apart.
  EXPECT_TRUE(error.isError());
  EXPECT_FALSE(getResourceValueForKey(parse("http://h/"), QStringLiteral("NSURLNameKey"), nullptr).isValid());
}

// The shared MIME database answers first; the lists answer what it does not
// know ("mpv2", "rmi"), and an extension no one knows has no type.
TEST(URLClassification, MIMETypesAndExtensions) {
  struct Case {
    const char* extension;
    const char* type;  // "" for nil
  } cases[] = {{"svg", "image/svg+xml"}, {"SVG", "image/svg+xml"}, {"txt", "text/plain"},
               {"PDF", "application/pdf"}, {"eps", "image/x-eps"}, {"JPE", "image/jpeg"},
               {"mov", "video/quicktime"}, {"flac", "audio/flac"}, {"mpv2", "video/mpv2"},
               {"rmi", "audio/rmi"}, {"zzq", ""}, {"a/b.svg", ""}, {"", ""}};
  for (const Case& c : cases) {
    // A null QString converts to an empty std::string, so nil matches the "" rows. With
    // std::string on both sides the texts are compared, not pointers.
    EXPECT_EQ(MIMETypeForExtension(QString::fromLatin1(c.extension)).toStdString(), std::string(c.type))
        << c.extension;
  }
  EXPECT_EQ(extensionForMIMEType(QStringLiteral("image/pjpeg")), "jpg");
  EXPECT_EQ(extensionForMIMEType(QStringLiteral("application/vnd.x")), "vnd.x");
  EXPECT_TRUE(extensionForMIMEType(QString()).isNull());
}

}  // namespace
}  // namespace orvix::web
