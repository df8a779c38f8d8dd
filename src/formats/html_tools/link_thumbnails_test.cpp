/*
 * Runs getLinkThumbnails and its two helpers on small pages held in string literals. Pages go
 * through scan, which makes one extraction and returns the filled maps by value, so the tests
 * share nothing but the constant base address. Expectations look entries up by absolute URL,
 * because references in the markup are resolved before they become keys. The last test also calls
 * the helpers directly and passes options without maps.
 */
#include "formats/html_tools/link_thumbnails.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

const web::URL kBase = web::URL::fromString(QStringLiteral("https://h.org/d/page.html"));

struct Found {
  LinkThumbnailMap thumbnails;
  LinkTextMap titles, texts;
  // A link without an entry yields a default-constructed URL, which the case table expects to read
  // as an empty string.
  QString thumbnail(const char* link) const { return thumbnails.value(QString::fromUtf8(link)).absoluteString(); }
};

Found scan(const QString& page, const web::URL& base = kBase, bool resolve = false, bool googleTags = false) {
  Found f;
  // The tags map stays null here, so TAGS attributes are not covered by these tests.
  getLinkThumbnails(page, base,
                    {.thumbnails = &f.thumbnails,
                     .titles = &f.titles,
                     .texts = &f.texts,
                     .resolve = resolve,
                     .googleTags = googleTags});
  return f;
}

TEST(LinkThumbnails, ImageInsideALink) {
  Found f = scan(QStringLiteral("<a href=\"/a\"><img src=\"i/p.jpg\" alt=\"Picture of a cat\"></a>"));
  EXPECT_EQ(f.thumbnail("https://h.org/a"), "https://h.org/d/i/p.jpg");
  EXPECT_EQ(f.thumbnail("https://h.org/d/i/p.jpg"), "https://h.org/d/i/p.jpg");
  EXPECT_EQ(f.titles.value("https://h.org/d/i/p.jpg"), "Picture of a cat");
  // The link text replaces the ALT title when it has at least half as many words.
  f = scan(QStringLiteral("<a href=\"/a\"><img src=\"p.jpg\" alt=\"one two three four\"> Cat  pictures </a>"));
  // The ALT words and the link text come out joined, with the double blank collapsed and the outer
  // ones trimmed.
  EXPECT_EQ(f.titles.value("https://h.org/a"), "one two three four Cat pictures");
  f = scan(QStringLiteral("<a href=\"/b\" title=\"Title: The   page\"></a><a href=/c title=\"Full Text\">y</a>"));
  // The leading "Title:" is dropped and the run of blanks becomes one.
  EXPECT_EQ(f.titles.value("https://h.org/b"), "The page");
  // Holds when the link has no title or a different one, such as its text "y"; only "Full Text"
  // itself fails.
  EXPECT_FALSE(f.titles.contains("https://h.org/c") && f.titles.value("https://h.org/c") == "Full Text");
}

TEST(LinkThumbnails, ImageChoice) {
  // PNG then JPEG: the JPEG wins; two JPEGs: the first stays.
  EXPECT_EQ(scan(QStringLiteral("<a href=/a><img src=a.png><img src=b.jpg></a>")).thumbnail("https://h.org/a"),
            "https://h.org/d/b.jpg");
  EXPECT_EQ(scan(QStringLiteral("<a href=/a><img src=a.jpg><img src=b.jpg></a>")).thumbnail("https://h.org/a"),
            "https://h.org/d/a.jpg");
  // Spacers, icons and buttons are ignored; a spacer inside a DIV with a JPEG background gives the background.
  struct Case {
    const char* page;
    // Empty means that the link must get no thumbnail.
    const char* thumbnail;
  } cases[] = {
      {"<a href=/a><img src=\"img/spacer12.gif\"></a>", ""},
      {"<a href=/a><img src=\"/favicon.ico\"></a>", ""},
      {"<a href=/a><img src=\"logo.ico\"></a>", ""},
      {"<a href=/a><img src=\"x_button.png\"></a>", ""},
      {"<div style=\"background: url(bg.jpg) no-repeat\"><a href=/a><img src=\"spacer.gif\"></a></div>",
       "https://h.org/d/bg.jpg"},
      {"<a href=/a><img src=\"v/player12.jpg\" width=200 height=150></a>", "https://h.org/d/v/player12.jpg"},
      {"<a href=/a><img src=\"v/player12.jpg\" width=140 height=150></a>", ""},
      {"<a href=/a><img src=\"v/player12.jpg\" width=400 height=150></a>", ""},
      {"<a href=/a><img src=\"v/player12.jpg\"></a>", ""},
      {"<a href=/a><video poster=\"p.jpg\" src=\"m.mp4\"></video></a>", "https://h.org/d/p.jpg"},
  };
  // The player12.jpg rows differ only in size: 200x150 keeps the image, while 140x150, 400x150 and
  // no size at all drop it.
  for (const Case& c : cases)
    EXPECT_EQ(scan(QString::fromUtf8(c.page)).thumbnail("https://h.org/a"), QString::fromUtf8(c.thumbnail)) << c.page;
  // Outside a link, the video's own address is the key for its poster.
  EXPECT_EQ(scan(QStringLiteral("<video poster=\"p.jpg\" src=\"m.mp4\">")).thumbnail("https://h.org/d/m.mp4"),
            "https://h.org/d/p.jpg");
}

TEST(LinkThumbnails, ResultTextsOfASearchPage) {
  const web::URL results = web::URL::fromString(QStringLiteral("https://www.google.de/search?q=cats"));
  const QString page = QStringLiteral(
      "<div><a href=\"https://cats.example/a\">Cats</a> <a href=\"https://translate.google.com/translate?hl=en&u=x\">"
      "Translate</a><p>All about cats. cats.example/a - Cached</p><a href=\"https://dogs.example/\">Dogs</a></div>");
  const Found f = scan(page, results, true);
  // The Translate link neither ends nor claims the text, and the trailing "cats.example/a -
  // Cached" is cut off.
  EXPECT_EQ(f.texts.value("https://cats.example/a"), "All about cats.");
  EXPECT_EQ(f.titles.value("https://cats.example/a"), "Cats");
}

TEST(LinkThumbnails, GoogleOffStopsAnchors) {
  const Found f = scan(QStringLiteral("<!--googleoff: anchor--><a href=/x>Hidden</a><!--googleon: all-->"
                                      "<a href=/y>Shown</a>"),
                       kBase, false, true);
  // "googleon: all" also ends a stretch that was opened for anchors alone, so only the first link
  // is skipped.
  EXPECT_FALSE(f.titles.contains("https://h.org/x"));
  EXPECT_EQ(f.titles.value("https://h.org/y"), "Shown");
  // With googleTags left false the same comment has no effect.
  EXPECT_TRUE(scan(QStringLiteral("<!--googleoff: anchor--><a href=/x>Hidden</a>")).titles.contains("https://h.org/x"));
}

TEST(LinkThumbnails, HelpersAndNothingWanted) {
  EXPECT_EQ(stringByExtractingJavaScriptURL(QStringLiteral("JavaScript:open('/big.jpg')")), "/big.jpg");
  // Without the closing quote and bracket the result is null, not a partial address.
  EXPECT_TRUE(stringByExtractingJavaScriptURL(QStringLiteral("javascript:open('/big.jpg")).isNull());
  EXPECT_TRUE(stringByExtractingJavaScriptURL(QStringLiteral("javascript:go()")).isNull());
  // The extracted address is still relative, so the scan resolves it against the base before using
  // it as a key.
  EXPECT_TRUE(scan(QStringLiteral("<a href=\"javascript:imageViewall('p/1.jpg')\">View</a>"))
                  .titles.contains("https://h.org/d/p/1.jpg"));
  LinkTextMap d;
  addStringToDictionary(d, QStringLiteral("one two three four"), QStringLiteral("k"), false, true);
  addStringToDictionary(d, QStringLiteral("one"), QStringLiteral("k"), true, true);  // fewer than half the words
  addStringToDictionary(d, QStringLiteral("https://x"), QStringLiteral("j"), true, true);
  // Comparing the whole map covers both rejections: "k" keeps its four words and "j" was never
  // added.
  EXPECT_EQ(d, (LinkTextMap{{"k", "one two three four"}}));
  // With all maps null the call only has to return.
  getLinkThumbnails(QStringLiteral("<a href=/a>x</a>"), kBase, {});
}

}  // namespace
}  // namespace orvix::formats
