/*
 * Runs small tables of links, MIME types and leading bytes through the classification functions
 * and compares the answers with fixed results. Each test walks its own table and adds single
 * checks for boundaries, nil input or special cases. URLs go in through parse and come out through
 * str, so the tables can hold plain C strings and write an expected nil as "". The tests share no
 * state and can run in any order.
 */
#include "web/urls/link_classification.h"

#include <gtest/gtest.h>

#include "service_strings/base64.h"
#include "web/urls/url_utilities.h"

namespace orvix::web {
namespace {

URL parse(const char* s) { return URL::fromString(QString::fromUtf8(s)); }
// The tables rely on a nil URL printing as "", so a nil result compares equal to an empty
// expectation.
std::string str(const URL& u) { return u.absoluteString().toStdString(); }

TEST(LinkClassification, LinkKinds) {
  // Several false rows hold a fragment such as "ads." or "/ads/" and must still answer NO.
  // Widening a list, or dropping the check on the character before a fragment, shows up in them
  // first.
  struct Case {
    const char* url;
    bool ad;
  } ads[] = {
      {"http://h.org/ads/banner.gif", true},
      {"http://adsabs.harvard.edu/ads/abs", false},   // a path-list exception
      {"http://h.org/downloads.html", false},        // "ads." after "o" is no ad word
      {"http://ads.h.org/x", true},
      {"http://h.org/x/banner.12345", true},
      {"http://h.org/x/pagecounter.htm", true},
      {"http://h.org/adserver/x", true},
      {"http://h.org/loadserver/x", false},          // "adserver" after "o" does not count
      {"http://pagead2.googlesyndication.com/x", true},
      {"http://h.org/about", false},
      {"abc", false},
  };
  for (const Case& c : ads) {
    // The streamed URL names the failing row, and EXPECT instead of ASSERT lets the remaining rows
    // run.
    EXPECT_EQ(stringURLIsAdvertisement(QString::fromLatin1(c.url)), c.ad) << c.url;
  }
  // The same address gives opposite answers on these two lines, so the flag alone decides whether
  // this host counts.
  EXPECT_TRUE(stringURLIsAdvertisementIncludingCommonHosts(QStringLiteral("http://www.expedia.com/x"), true));
  EXPECT_FALSE(stringURLIsAdvertisementIncludingCommonHosts(QStringLiteral("http://www.expedia.com/x"), false));
  // Eleven characters are never an image advertisement, whatever they hold.
  EXPECT_FALSE(stringURLIsImageAd(QStringLiteral("/adimages/x")));
  // One more letter makes twelve characters ("/adimages/" is 10, "xy" is 2), and now the fragment
  // is found.
  EXPECT_TRUE(stringURLIsImageAd(QStringLiteral("/adimages/xy")));

  EXPECT_TRUE(stringURLIsTopicOrThread(QStringLiteral("http://h/forum/some-topic-t-12345.html")));
  // The capital "F" shows that this test lower-cases the link before it looks for a fragment.
  EXPECT_TRUE(stringURLIsForum(QStringLiteral("http://h/Forum/")));
  EXPECT_TRUE(stringURLIsBookmarklet(QStringLiteral("https://www.facebook.com/sharer/sharer.php?u=x")));
  EXPECT_FALSE(stringURLIsBookmarklet(QStringLiteral("https://www.facebook.com/sharer")));  // needs "?"
  EXPECT_TRUE(stringURLIsCached(QStringLiteral("https://webcache.googleusercontent.com/search?q=cache:x")));
  EXPECT_TRUE(stringURLIsTranslation(QStringLiteral("https://translate.google.com/translate?u=x")));
  EXPECT_TRUE(stringURLIsRecaptcha(QStringLiteral("https://www.google.com/recaptcha/api/fallback?k=1")));
  EXPECT_TRUE(stringURLIsCrashy(QStringLiteral("https://cmp.consensu.org/x")));
  EXPECT_FALSE(stringURLIsCrashy(QStringLiteral("https://cmp.CONSENSU.org/x")));  // exact case
  EXPECT_TRUE(stringURLIsVendorLink(QStringLiteral("https://go.microsoft.com/fwlink/?x")));
  // The host alone does not make a vendor link. On the next line the host and language are the
  // same, and "servicesagreement" in the path changes the answer.
  EXPECT_FALSE(stringURLIsVendorLink(QStringLiteral("https://www.microsoft.com/en-us/")));
  EXPECT_TRUE(stringURLIsVendorLink(QStringLiteral("https://www.microsoft.com/en-us/servicesagreement")));
  EXPECT_TRUE(containsAdword(QStringLiteral("ads.x"), QStringLiteral("ads.")));
  // "ads." first occurs at index 4, right after the "e" of "threads", and "e" is one of the
  // letters that rule it out.
  EXPECT_FALSE(containsAdword(QStringLiteral("threads.x"), QStringLiteral("ads.")));
}

TEST(LinkClassification, ResolveAndAccept) {
  // The base ends in a file name, so a relative link replaces "page.html" and starts from "/dir/".
  const URL page = parse("http://h.org/dir/page.html");
  EXPECT_EQ(str(resolveStringURL(QStringLiteral("../a.html"), page)), "http://h.org/a.html");
  // The "%20" comes back as it was written, neither turned into a space nor escaped again to
  // "%2520".
  EXPECT_EQ(str(resolveStringURL(QStringLiteral("a%20b.html"), page)), "http://h.org/dir/a%20b.html");
  // The relative rows can be resolved, as "../a.html" shows above, yet acceptStringURL answers nil
  // for them because the link itself is not absolute.
  struct Case {
    const char* link;
    const char* accepted;  // "" for nil
  } cases[] = {
      {"../a.html", ""},                                      // relative
      {"/a.html", ""},
      {"page.html", ""},                                      // no "://"
      {"http://other.org/x", "http://other.org/x"},
      {"https://www.bing.com/search?q=x", ""},                // a search engine
      {"http://webcache.googleusercontent.com/search?q=cache:x", ""},
      {"https://en.wikipedia.org/wiki/URL", "https://en.wikipedia.org/wiki/URL"},
      {"https://en.wikipedia.org/w/index.php?title=URL", ""},
      {"mailto:a@b.org", ""},
      {"http://h.org/a%2Fb", "http://h.org/a/b"},             // standard decoding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(str(acceptStringURL(QString::fromUtf8(c.link), page)), std::string(c.accepted));
  }
  // A nil link gives nil, not the address of the base page.
  EXPECT_TRUE(resolveStringURL(QString(), page).isNull());
}

TEST(LinkClassification, SearchServiceRedirects) {
  // A relative link such as "/l/?uddg=..." has no host without its base. An encoded target comes
  // back decoded, "%3Fb%3D1" as "?b=1", and parameters that follow the target, like "&rut=x", are
  // dropped. An empty expectation means that nil is returned in place of the link made absolute.
  struct Case {
    const char* base;
    const char* link;
    const char* resolved;  // "" for nil
  } cases[] = {
      {"https://duckduckgo.com/html/", "/l/?uddg=https%3A%2F%2Ftarget.org%2Fa%3Fb%3D1&rut=x",
       "https://target.org/a?b=1"},
      {"https://www.google.com/search", "/url?q=https://target.org/p&sa=U", "https://target.org/p"},
      {"https://www.google.com/search", "/url?sa=t&url=https://target.org/q&x=1", "https://target.org/q"},
      {"https://www.google.com/search", "/imgres?imgurl=x.jpg&imgrefurl=https://target.org/i&h=1",
       "https://target.org/i"},
      {"https://www.bing.com/search", "https://www.bing.com/ck/a?!&&p=1&u=a1aHR0cHM6Ly90YXJnZXQub3JnL2I&ntb=1",
       "https://target.org/b"},
      {"https://www.bing.com/search", "https://go.microsoft.com/fwlink/?x", ""},
      {"https://search.yahoo.com/search", "https://r.search.yahoo.com/_ylt=x/RU=https%3a%2f%2ftarget.org%2fy/RK=2",
       "https://target.org/y"},
      {"https://search.yahoo.com/search", "https://search.yahoo.com/other", ""},
      {"https://lite.qwant.com/", "https://lite.qwant.com/redirect/abc/https%3A%2F%2Ftarget.org%2Fq",
       "https://target.org/q"},
      {"https://lite.qwant.com/", "https://lite.qwant.com/about", ""},
      {"https://www.info.com/serp", "https://www.info.com/redirpaid.htm?x", ""},
      {"https://www.info.com/serp", "https://www.info.com/ClickHandler.ashx?ru=https%3a%2f%2ftarget.org%2fz&x=1",
       "https://target.org/z"},
      {"https://search.nlm.nih.gov/x", "/cgi-bin/query-meta?v=1&url=https://target.org/n&rid=4",
       "https://target.org/n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(str(resolveStringURL(QString::fromUtf8(c.link), parse(c.base))), std::string(c.resolved));
  }
  // A Bing "u=a1" target that is a vendor link is not returned: the link
  // itself goes on and resolves as it stands.
  const QString vendor = services::encodebase64(QStringLiteral("https://go.microsoft.com/fwlink/x"));
  // The vendor address has 33 characters, a multiple of 3, so its base64 text needs no "=" padding
  // inside the parameter.
  const QString link = QStringLiteral("https://www.bing.com/ck/a?p=1&u=a1") + vendor + QStringLiteral("&ntb=1");
  // Both sides are compared as whole strings, so the link must come back character for character.
  EXPECT_EQ(resolveStringURL(link, parse("https://www.bing.com/search")).absoluteString(), link);
}

TEST(LinkClassification, MIMETypes) {
  // The predicates can be plain function pointers because the classifiers are free functions with
  // one signature. A type may be listed under several of them: "text/css" is markup but not HTML.
  struct Case {
    const char* type;
    bool (*predicate)(const QString&);
    bool expected;
  } cases[] = {
      {"text/css", isMarkupMIMEType, true},
      {"application/rss+xml", isMarkupMIMEType, true},
      {"application/RSS", isMarkupMIMEType, false},  // "rss" compared exactly
      {"text/css", isHTMLMIMEType, false},
      {"application/xhtml+xml", isHTMLMIMEType, true},
      {"image/SVG+xml", isSVGMIMEType, true},
      {"application/x-json", isJSONMIMEType, true},
      {"application/x-javascript", isJavaScriptMIMEType, true},
      {"Application/X-WebArchive", isWebArchiveMIMEType, true},
      {"text/plain; charset=utf-8", isPlainTextMIMEType, false},
      {"text/x-css", isStylesheetMIMEType, true},
      {"application/pointplus", isStylesheetOrScriptMIMEType, true},
      {"text/richtext", isRTFMIMEType, true},
      {"text/RICHTEXT", isRTFMIMEType, false},
      {"application/x-pdf", isPDFMIMEType, true},
      {"application/postscript", isPostScriptMIMEType, true},
      {"application/vnd.ms-powerpoint", isMSOfficeMIMEType, true},
      {"application/vnd.ms-excel", isMSExcelMIMEType, true},
      {"application/x-docx", isMSWordMIMEType, true},
      {"application/vnd.oasis.opendocument.text", isOpenOfficeMIMEType, true},
      {"application/vnd.sun.xml.writer", isStarOfficeMIMEType, true},
      {"application/x-msmetafile", isMultimediaMIMEType, true},
      {"font/woff2", isFontMIMEType, true},
      {"", isImageMIMEType, false},
  };
  // Types are passed as written, parameters included. "text/plain; charset=utf-8" is not plain
  // text to its predicate, so a caller with a full header value has to cut it at ";" first.
  for (const Case& c : cases) EXPECT_EQ(c.predicate(QString::fromLatin1(c.type)), c.expected) << c.type;
  // A null QString is the nil case; the "" row in the table is empty but not null.
  EXPECT_FALSE(isTextMIMEType(QString()));
  EXPECT_TRUE(isEmailExtension(QStringLiteral("EMLX")));
  // One extra letter is enough to fail, so a matching beginning does not count.
  EXPECT_FALSE(isEmailExtension(QStringLiteral("emlxx")));
}

TEST(LinkClassification, ImageSniffing) {
  // The lengths are given because several rows hold zero bytes, where a QByteArray made from the
  // bare pointer would stop. Literals are split before "ftyp" because "f" is a hex digit and would
  // be read as part of the "\x" escape before it.
  struct Case {
    QByteArray data;
    const char* type;       // "" for nil
    const char* extension;  // "" for nil
  } cases[] = {
      {QByteArray("\x89PNG\r\n\x1a\n", 8), "image/png", "png"},
      {QByteArray("GIF89a", 6), "image/gif", "gif"},
      {QByteArray("\xFF\xD8\xFF\xE0", 4), "image/jpeg", "jpg"},
      {QByteArray("\0\0\0\x0c" "ftypheic....", 16), "image/heic", "heic"},
      {QByteArray("\0\0\0\x0cjP  \r\n\x87\n\0\0\0\x14" "ftypjp2 ", 28), "image/jp2", "jp2"},
      {QByteArray("RIFF\0\0\0\0WEBP", 12), "image/webp", "webp"},
      {QByteArray("II*\0\x08\0", 6), "image/tiff", "tiff"},
      {QByteArray("%PDF-1.4\n%%EOF", 14), "application/pdf", "pdf"},
      {QByteArray("\0\0\1\0\1\0", 6), "", "ico"},
      {QByteArray("BM\0\0\0\0", 6), "image/bmp", "bmp"},
      {QByteArray("8BPS\0\0Photoshop", 15), "", "psd"},
      {QByteArray("\x89PN", 3), "", ""},
      {QByteArray("hello world", 11), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    // Type and extension are checked apart because one can exist without the other: the "ico" and
    // "psd" rows have an extension but no type. As std::string, nil and "" compare equal.
    EXPECT_EQ(imageMIMEType(c.data).toStdString(), std::string(c.type));
    EXPECT_EQ(imageExtension(c.data).toStdString(), std::string(c.extension));
  }
  // A PDF whose end marker lies beyond the first 1024 bytes is not recognised.
  const QByteArray bigPDF = QByteArray("%PDF-1.4\n") + QByteArray(2000, 'x') + QByteArray("%%EOF");
  // The end marker starts at offset 2009, after 9 header bytes and 2000 fillers. The 14-byte PDF
  // row in the table has the same two marks close together and is recognised.
  EXPECT_TRUE(imageMIMEType(bigPDF).isNull());
}

}  // namespace
}  // namespace orvix::web
