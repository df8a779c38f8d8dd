/*
 * Checks the page functions on short literal pages, with the expected lists and strings written
 * out. URL lists are sorted before they are compared, while feeds and style texts are compared in
 * page order. Beside the pages with matches stand others with nothing to find or change, which pin
 * down the null, empty or unchanged answer.
 */
#include "formats/html/page_resources.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

#include <QVariantMap>

namespace orvix::formats {
namespace {

// The URL lists promise no order, so comparing them unsorted would tie the tests to the order of
// the scan.
QStringList sorted(QStringList l) {
  l.sort();
  return l;
}

TEST(PageResourcesTest, FavIconAndFeedLinks) {
  // The stylesheet LINK comes first to show that the scan passes over LINKs that are not icons.
  EXPECT_EQ(htmlFavIcon(QStringLiteral("<link rel=stylesheet href=a.css><link rel='shortcut icon' href='/i.ico'>")),
            QStringLiteral("/i.ico"));
  EXPECT_TRUE(htmlFavIcon(QStringLiteral("<link rel=stylesheet href=a.css>")).isNull());
  // The second LINK has no TYPE and must be dropped, which leaves two feeds. The third writes REL
  // with a capital to check that case is ignored.
  const QVariantList feeds = htmlFeedLinks(QStringLiteral(
      "<link rel=alternate type='application/rss+xml' title='News &amp; more' href='feed.xml'>"
      "<link rel=alternate href='nofeedtype.xml'>"
      "<link rel='Alternate' type='application/atom+xml' href='atom.xml'>"));
  // This has to be an ASSERT, because the indexes used below would be out of range in a shorter
  // list.
  ASSERT_EQ(feeds.size(), 2);
  const QVariantMap rss = feeds[0].toMap();
  EXPECT_EQ(rss.value("url").toString(), QStringLiteral("/feed.xml"));
  EXPECT_EQ(rss.value("title").toString(), QStringLiteral("News & more"));
  EXPECT_EQ(rss.value("type").toString(), QStringLiteral("application/rss+xml"));
  EXPECT_FALSE(feeds[1].toMap().contains("title"));
}

TEST(PageResourcesTest, ImagesSheetsScriptsAndObjects) {
  // a.png is named twice, once bare and once quoted, and must be listed once. The IMG that has
  // only data-src counts as an image.
  EXPECT_EQ(sorted(htmlImages(QStringLiteral(
                "<body background=bg.png><img data-src=lazy.png></img><img src=a.png><img src='a.png'>"
                "<link rel=icon href=i.ico>"))),
            (QStringList{"/i.ico", "a.png", "bg.png", "lazy.png"}));
  // The icon LINK must stay out. imp.css is found inside the STYLE tag itself, as the body is just
  // "x".
  EXPECT_EQ(sorted(htmlStylesheetsAndScripts(QStringLiteral(
                "<link rel=stylesheet href=s.css><link rel=icon href=i.ico><script src=j.js></script>"
                "<style type=text/css @import \"imp.css\";>x</style><a-script src=a.js>"))),
            (QStringList{"/s.css", "a.js", "imp.css", "j.js"}));
  EXPECT_EQ(sorted(htmlEmbeddedObjects(QStringLiteral(
                "<object data=o.swf></object><video src=v.mp4><source src=s.webm><track src=t.vtt>"
                "<audio src=a.ogg><embed src=e.pdf>"))),
            (QStringList{"a.ogg", "e.pdf", "o.swf", "s.webm", "t.vtt", "v.mp4"}));
  EXPECT_TRUE(htmlImages(QString()).isEmpty());
}

TEST(PageResourcesTest, CSSTextsOnceInPageOrder) {
  // The second p{} repeats the first and is dropped; the text from the data URL keeps its place
  // between the two that remain.
  EXPECT_EQ(htmlCSSTexts(QStringLiteral(
                "<style>p{}</style><link rel=stylesheet href='data:text/css;base64,aDF7fQ=='>"
                "<style>p{}</style><style>b{}</style>")),
            (QStringList{"p{}", "h1{}", "b{}"}));
  EXPECT_TRUE(htmlCSSTexts(QStringLiteral("<p>no style</p>")).isEmpty());
  // Data that does not decode to UTF-8 contributes nothing.
  EXPECT_TRUE(htmlCSSTexts(QStringLiteral("<link rel=stylesheet href='data:text/css;base64,/w=='>")).isEmpty());
}

TEST(PageResourcesTest, BaseURLsSetAndAdded) {
  // The first BASE is unusable and the third comes too late, so the middle one is expected.
  EXPECT_EQ(htmlBaseURL(QStringLiteral("<base href='#x'><base href='http://a.b/'><base href='http://c.d/'>"))
                .absoluteString(),
            QStringLiteral("http://a.b/"));
  EXPECT_FALSE(htmlBaseURL(QStringLiteral("<body><base href='http://a.b/'>")).isValid());
  const QString page = QStringLiteral("<html><head><base href='old/'><title>t</title></head></html>");
  // The new tag takes the place of the old one, with its ampersand escaped and a line feed behind
  // it.
  EXPECT_EQ(stringBySettingBaseURL(page, QStringLiteral("http://n/?a&b")),
            QStringLiteral("<html><head><BASE href=\"http://n/?a&amp;b\"/>\n<title>t</title></head></html>"));
  // An empty URL that is not null removes the tag and puts nothing in its place.
  EXPECT_EQ(stringBySettingBaseURL(page, QStringLiteral("")),
            QStringLiteral("<html><head><title>t</title></head></html>"));
  EXPECT_EQ(stringBySettingBaseURL(QStringLiteral("<p>x</p>"), QStringLiteral("http://n/")), QStringLiteral("<p>x</p>"));
  EXPECT_EQ(stringByAddingBaseURL(QStringLiteral("<head></head>"), QStringLiteral("http://n/")),
            QStringLiteral("<head><BASE href=\"http://n/\"/>\n</head>"));
  // Adding, unlike setting, leaves a page that already has a BASE as it is.
  EXPECT_EQ(stringByAddingBaseURL(page, QStringLiteral("http://n/")), page);
}

TEST(PageResourcesTest, OneStyleElementThatItsTextCannotClose) {
  // Only the first of the two HEADs is extended.
  EXPECT_EQ(stringByAddingStyleSheet(QStringLiteral("<head></head><head></head>"), QStringLiteral("p{}")),
            QStringLiteral("<head><style><!--\np{}\n--></style>\n</head><head></head>"));
  const QString attack = stringByAddingStyleSheet(QStringLiteral("<head></head>"),
                                                  QStringLiteral("p{}</style><script>alert(1)</script>"));
  EXPECT_FALSE(attack.contains(QLatin1String("</style><script>")));
  // The one end tag left is that of the element; the one in the sheet now has a backslash in it.
  EXPECT_EQ(attack.count(QLatin1String("</style>")), 1);
  EXPECT_EQ(stringByAddingStyleSheet(QStringLiteral("<p>no head</p>"), QStringLiteral("p{}")),
            QStringLiteral("<p>no head</p>"));
}

TEST(PageResourcesTest, BodyCutsAndIsHTML) {
  EXPECT_EQ(htmlInnerBody(QStringLiteral("<html><body><p>x</p></body></html>")), QStringLiteral("<p>x</p>"));
  EXPECT_EQ(htmlOuterBody(QStringLiteral("<html><body><p>x</p></body></html>")), QStringLiteral("<body><p>x</p></body>"));
  // A single BODY tag gives equal first and last ranges, so both cuts answer the page unchanged.
  EXPECT_EQ(htmlInnerBody(QStringLiteral("<body>open")), QStringLiteral("<body>open"));
  EXPECT_EQ(htmlOuterBody(QStringLiteral("<body>open")), QStringLiteral("<body>open"));
  // The false cases fail for different reasons: no bracket at the start, no ">" at the end, or no
  // marker within. The first true case needs its outer white space trimmed, and the last is
  // accepted for its TABLE end tag alone.
  struct Case {
    const char* text;
    bool html;
  } cases[] = {{"plain text", false},
               {"<b>x</b>", false},
               {"<html> text", false},
               {"<p>a paragraph</p>", false},
               {"  \n<html><body>x</body></html>\n ", true},
               {"<!doctype html><p>x</p>", true},
               {"<table><tr><td>1</td></tr></table>", true}};
  for (const Case& c : cases) {
    // Names the failing text, since the check stands on the same line for each case.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isHTML(QString::fromLatin1(c.text)), c.html);
  }
}

}  // namespace
}  // namespace orvix::formats
