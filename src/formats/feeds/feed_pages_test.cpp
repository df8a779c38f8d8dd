/*
 * Checks the generated pages by searching them for exact fragments of markup, so a change of
 * spacing, attribute order or escaping in the page builder shows up here. The tests cover
 * enclosure labels and sizes, the handling of script-bearing input together with the difference
 * between display and searchable pages, and the life of a style sheet from link to embedded text.
 * The last one writes to the user defaults and therefore moves them to a temporary folder first.
 */
#include "formats/feeds/feed_pages.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "services/defaults.h"

namespace orvix::formats {
namespace {

// A null length leaves the key out, which is the case of a feed that gives no size.
QVariantMap enclosure(const QString& url, const QString& length = QString()) {
  QVariantMap e{{"url", url}};
  if (!length.isNull()) e.insert("length", length);
  return e;
}

// Each case pairs an enclosure with its full line: a bare number gains "bytes", "1.2 MB" stays as
// written, "0" shows no size, and the last three take the label from "installpath".
TEST(FeedPages, EnclosureNamesAndSizes) {
  const struct {
    QVariantMap enclosure;
    const char* line;
  } cases[] = {
      {enclosure("http://x.org/a/file.mp3", "12345"),
       "<a class=\"feed_enclosure\" href=\"http://x.org/a/file.mp3\">file.mp3</a>&nbsp;(12345 bytes)<br/>\n"},
      {enclosure("http://x.org/a/file.mp3", "1.2 MB"),
       "<a class=\"feed_enclosure\" href=\"http://x.org/a/file.mp3\">file.mp3</a>&nbsp;(1.2 MB)<br/>\n"},
      {enclosure("http://x.org/a/file.mp3", "0"),
       "<a class=\"feed_enclosure\" href=\"http://x.org/a/file.mp3\">file.mp3</a><br/>\n"},
      {enclosure("http://x.org/Tool.zip?installpath=./Extras/Scripts/"),
       "<a class=\"feed_enclosure\" href=\"http://x.org/Tool.zip?installpath=./Extras/Scripts/\">Extras &gt; Scripts &gt; "
       "Tool</a><br/>\n"},
      {enclosure("http://x.org/Tool.zip?installpath=Library/Scripts"),
       "<a class=\"feed_enclosure\" href=\"http://x.org/Tool.zip?installpath=Library/Scripts\">Library/Scripts/Tool</a><br/>\n"},
      {enclosure("http://x.org/Tool.zip?installpath=./Extras/Scripts"),
       "<a class=\"feed_enclosure\" href=\"http://x.org/Tool.zip?installpath=./Extras/Scripts\">Extras &gt; ScriptsTool</a><br/>\n"},
  };
  for (const auto& c : cases) {
    const QVariantMap item{{"title", "T"}, {"enclosures", QVariantList{c.enclosure}}};
    // An empty sheet name with linked off keeps style elements out of the page.
    const QString page = stringByConvertingItemToDisplayHTMLUsingStyleSheet(item, QString(), false);
    EXPECT_TRUE(page.contains(QString::fromUtf8(c.line))) << page.toStdString();
    // The same item without details must not list its enclosure.
    EXPECT_FALSE(stringByConvertingItemToSearchableHTML(item).contains("feed_enclosure"));
  }
}

TEST(FeedPages, ItemPagesAreSafeAndShapedByDetails) {
  const QVariantMap hostile{{"title", "<b>Bold</b> & co"},
                            {"link", "javascript:alert(1)"},
                            {"author", "\"><script>alert(2)</script>"},
                            {"tags", QStringList{"a\"b", "c"}},
                            {"icon", "javascript:alert(3)"},
                            {"date", "not a date"},
                            {"content", "<p onclick=\"x()\">Body<script>alert(4)</script><span>s</span></p>"}};
  // The title matters for the checks below: without one the heading would be the link's text, and
  // "javascript:" would appear as plain words.
  const QString page = stringByConvertingItemToDisplayHTMLUsingStyleSheet(hostile, QString(), false);
  EXPECT_FALSE(page.contains("<script")) << page.toStdString();
  EXPECT_FALSE(page.contains("javascript:"));
  EXPECT_FALSE(page.contains("onclick"));
  // The author also appears in the head because the page has a single item; the quote must be
  // escaped there or it would end the attribute.
  EXPECT_TRUE(page.contains("<meta name=\"author\" content=\"&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;\"/>"));
  EXPECT_TRUE(page.contains("<meta name=\"keywords\" content=\"a&quot;b, c\"/>"));
  EXPECT_TRUE(page.contains("&lt;b&gt;Bold&lt;/b&gt; &amp; co<br/><font class=\"feed_date\">"));
  EXPECT_TRUE(page.contains(" - not a date</font>"));  // an unparsable date as written
  EXPECT_TRUE(page.contains("Body"));
  EXPECT_FALSE(page.contains("<span>"));

  // No title and no link: an empty heading; searchable pages carry no details or styles.
  const QVariantMap bare{{"description", "Text"}, {"date", "2024-05-06"}, {"author", "Ann"}};
  const QString searchable = stringByConvertingItemsToSearchableHTML({bare});
  // Title and link are both missing, so only the line break remains between the header's tags.
  EXPECT_TRUE(searchable.contains("<div class=\"feed_header\"><br/></div>"));
  // Looks for "Ann -" and not "Ann": the author of a single item is still written to the head, and
  // only the date line has the dash.
  for (const char* absent : {"feed_date", "Ann -", "<style", "<link"}) EXPECT_FALSE(searchable.contains(absent)) << absent;
  // With no items the newline after the opening body tag meets the one before the closing tag.
  EXPECT_TRUE(stringByConvertingItemsToSearchableHTML({}).contains("<body>\n\n</body>"));
}

TEST(FeedPages, StyleSheetsLinkedEmbeddedAndReplaced) {
  QTemporaryDir dir;
  // The user's settings of this test live in its own folder.
  qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
  // The ending ".feeds.stylesheet.css" is required, as the replacing function recognizes the link
  // by it.
  const QString sheet = dir.filePath("user.feeds.stylesheet.css");
  QFile file(sheet);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("body { margin: 0 }");
  // Closed before the pages are made, so that the written text is on disk when the sheet is read.
  file.close();
  services::Defaults& defaults = services::Defaults::standard();
  // Stops the test before it writes a setting if the defaults lie outside the temporary folder.
  ASSERT_TRUE(defaults.path().startsWith(dir.path()));
  ASSERT_TRUE(defaults.setString(sheet, QLatin1String(kLinkableFeedStyleSheetKey)));

  const QVariantMap item{{"title", "T"}, {"link", "https://x.org/"}};
  const QString linked = stringByConvertingItemToDisplayHTML(item);
  // The path starts with a slash, so it follows the host name directly.
  EXPECT_TRUE(linked.contains("<link rel=\"stylesheet\" type=\"text/css\" href=\"file://localhost" + sheet + "\"/>\n"));
  const QString replaced = stringByReplacingLinkedStyleSheet(linked);
  EXPECT_FALSE(replaced.contains("<link"));
  // The closing head tag on the very next line shows that the link's own newline was removed with
  // it; the item has no author or tags that would come between.
  EXPECT_TRUE(replaced.contains("<style type=\"text/css\"><!--body { margin: 0 }--></style>\n</head>"));
  // This sheet is passed as a path and does not go through the defaults key.
  EXPECT_TRUE(stringByConvertingItemsToDisplayHTMLUsingStyleSheet({item}, sheet).contains("<!--body { margin: 0 }-->"));
  EXPECT_EQ(stringByReplacingLinkedStyleSheet("<p>no sheet</p>"), "<p>no sheet</p>");

  // With the setting gone the same converter must write no link at all.
  defaults.removeObjectForKey(QLatin1String(kLinkableFeedStyleSheetKey));
  EXPECT_TRUE(linkableFeedStyleSheet().isNull());
  EXPECT_FALSE(stringByConvertingItemToDisplayHTML(item).contains("<link"));
}

}  // namespace
}  // namespace orvix::formats
