/*
 * Checks what the feed functions make of small RSS, Atom and JSON texts. Larger samples run
 * through getItemsOfFeed first, then tables of one-item feeds pin single rules, and the last test
 * covers recognition, completeness, the feed's own title and isEmptyFeedItem. The helper rss()
 * wraps item markup in a whole document and only() unwraps the resulting list, so a table row
 * needs just its item and the value expected. The tests share constant samples and no changing
 * state, so they may run in any order.
 */
#include "formats/feeds/feeds.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

// The size check is non-fatal, so the code after it runs even with no items. value(0) then yields
// an invalid variant and so an empty map, where indexing an empty list would be out of range.
QVariantMap only(const QVariantList& items) {
  EXPECT_EQ(items.size(), 1);
  return items.value(0).toMap();
}

QString rss(const char* items) {
  return QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Channel</title>"
                        "<link>http://example.org/</link>%1</channel></rss>")
      .arg(QString::fromUtf8(items));
}

// The RSS 2.0 specification's sample, cut to two items.
const char kRSSSample[] = R"(<?xml version="1.0"?>
<rss version="2.0">
   <channel>
      <title>Liftoff News</title>
      <link>http://liftoff.msfc.nasa.gov/</link>
      <item>
         <title>Star City</title>
         <link>http://liftoff.msfc.nasa.gov/news/2003/news-starcity.asp</link>
         <description>How do Americans get ready to work with Russians aboard the International Space Station? They take a crash course in culture, language and protocol at Russia's &lt;a href="http://howe.iki.rssi.ru/GCTC/gctc_e.htm"&gt;Star City&lt;/a&gt;.</description>
         <pubDate>Tue, 03 Jun 2003 09:39:21 GMT</pubDate>
         <guid>http://liftoff.msfc.nasa.gov/2003/06/03.html#item573</guid>
      </item>
      <item>
         <description>Sky watchers in Europe, Asia, and parts of Alaska and Canada will experience a &lt;a href="http://science.nasa.gov/headlines/y2003/30may_solareclipse.htm"&gt;partial eclipse of the Sun&lt;/a&gt; on Saturday, May 31st.</description>
         <pubDate>Fri, 30 May 2003 11:06:42 GMT</pubDate>
         <guid isPermaLink="false">http://liftoff.msfc.nasa.gov/2003/05/30.html#item572</guid>
      </item>
   </channel>
</rss>)";

// RFC 4287's extensive example, cut to its entry.
const char kAtomSample[] = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title type="text">dive into mark</title>
  <link rel="self" type="application/atom+xml" href="http://example.org/feed.atom"/>
  <entry>
    <title>Atom draft-07 snapshot</title>
    <link rel="alternate" type="text/html" href="http://example.org/2005/04/02/atom"/>
    <link rel="enclosure" type="audio/mpeg" length="1337" href="http://example.org/audio/ph34r_my_podcast.mp3"/>
    <id>tag:example.org,2003:3.2397</id>
    <updated>2005-07-31T12:29:29Z</updated>
    <published>2003-12-13T08:29:29-04:00</published>
    <author>
      <name>Mark Pilgrim</name>
      <uri>http://example.org/</uri>
    </author>
    <contributor><name>Sam Ruby</name></contributor>
    <content type="xhtml" xml:lang="en"><div xmlns="http://www.w3.org/1999/xhtml"><p><i>[Update: The Atom draft is finished.]</i></p></div></content>
  </entry>
</feed>)";

// JSON Feed 1.1's example with an attachment.
const char kJSONFeed[] = R"({
  "version": "https://jsonfeed.org/version/1.1",
  "title": "My Example Feed",
  "items": [
    {"id": "2", "content_text": "This is a second item.", "url": "https://example.org/second-item",
     "authors": [{"name": "Ann"}], "tags": ["a", "b"],
     "attachments": [{"url": "https://example.org/a.mp3", "mime_type": "audio/mpeg", "size_in_bytes": 42}]},
    {"id": "1", "content_html": "<p>Hello, world!</p>", "url": "https://example.org/initial-post"},
    {"id": "only"},
    {},
    "not an item"
  ]
})";

TEST(Feeds, SpecificationSamples) {
  const QVariantList rssItems = getItemsOfFeed(QString::fromUtf8(kRSSSample));
  // Fatal, unlike the checks below, because the next lines index the list directly.
  ASSERT_EQ(rssItems.size(), 2);
  const QVariantMap first = rssItems[0].toMap();
  EXPECT_EQ(first.value("title").toString(), "Star City");
  // A permalink guid that is a web address is the link.
  EXPECT_EQ(first.value("link").toString(), "http://liftoff.msfc.nasa.gov/2003/06/03.html#item573");
  // The sample writes this markup as &lt;a ...&gt;. Finding a real tag here shows that entities in
  // a description are converted to the characters they stand for.
  EXPECT_TRUE(first.value("description").toString().contains("<a href=\"http://howe.iki.rssi.ru/GCTC/gctc_e.htm\">"));
  // The date stays the feed's own text; it is neither parsed nor brought to a common format, as
  // the Atom date below also shows.
  EXPECT_EQ(first.value("date").toString(), "Tue, 03 Jun 2003 09:39:21 GMT");
  EXPECT_EQ(first.value("author").toString(), "");
  // isPermaLink="false" never links; no title, no link.
  const QVariantMap second = rssItems[1].toMap();
  EXPECT_FALSE(second.contains("link"));
  EXPECT_FALSE(second.contains("title"));
  // A guid barred from being the link is still kept under its own key, so the item can be
  // identified.
  EXPECT_EQ(second.value("guid").toString(), "http://liftoff.msfc.nasa.gov/2003/05/30.html#item572");

  const QVariantMap entry = only(getItemsOfFeed(QString::fromUtf8(kAtomSample)));
  EXPECT_EQ(entry.value("title").toString(), "Atom draft-07 snapshot");
  // The entry has two links. The alternate one becomes "link" although the enclosure link comes
  // after it.
  EXPECT_EQ(entry.value("link").toString(), "http://example.org/2005/04/02/atom");
  // The contributor also has a name element, and the author has a uri beside the name. Neither may
  // end up in the author text.
  EXPECT_EQ(entry.value("author").toString(), "Mark Pilgrim");
  // The entry carries both dates, and the updated one (2005) is reported although the published
  // one (2003) comes later in the text.
  EXPECT_EQ(entry.value("date").toString(), "2005-07-31T12:29:29Z");
  // Here the content is live child markup, not escaped text, and it is kept as markup together
  // with its outer div.
  EXPECT_TRUE(entry.value("content").toString().startsWith("<div"));

  const QString json = QString::fromUtf8(kJSONFeed);
  EXPECT_TRUE(isFeed(json));
  EXPECT_EQ(feedTitle(json), "My Example Feed");
  const QVariantList jsonItems = getItemsOfFeed(json);
  // The feed's array has five entries. The empty object and the bare string give no item, which
  // leaves three; the check is fatal because the lines below index up to 2.
  ASSERT_EQ(jsonItems.size(), 3);
  const QVariantMap j0 = jsonItems[0].toMap();
  // Plain text and HTML share the key "content": this item has content_text, the next one
  // content_html.
  EXPECT_EQ(j0.value("content").toString(), "This is a second item.");
  EXPECT_EQ(j0.value("author").toString(), "Ann");
  EXPECT_EQ(j0.value("tags").toStringList(), (QStringList{"a", "b"}));
  // Attachments are renamed to the keys of markup enclosures: mime_type becomes "mimetype" and
  // size_in_bytes becomes "length".
  const QVariantMap attachment = j0.value("enclosures").toList().value(0).toMap();
  EXPECT_EQ(attachment.value("mimetype").toString(), "audio/mpeg");
  EXPECT_EQ(attachment.value("length").toInt(), 42);
  EXPECT_EQ(jsonItems[1].toMap().value("content").toString(), "<p>Hello, world!</p>");
  // Comparing the whole map proves that no other key is added. A JSON item without authors has no
  // "author" key, unlike a markup item.
  EXPECT_EQ(jsonItems[2].toMap(), (QVariantMap{{"guid", "only"}}));
}

TEST(Feeds, MarkupItemRules) {
  struct Case {
    const char* name;
    QString feed;
    const char* key;
    const char* value;  // nullptr: the key is missing
  };
  const Case cases[] = {
      {"entity in title, channel title skipped", rss("<item><title>A &amp; B</title><link>http://x.org/1</link></item>"),
       "title", "A & B"},
      {"link element", rss("<item><title>A</title><link>http://x.org/1</link></item>"), "link", "http://x.org/1"},
      {"first title wins", rss("<item><title>One</title><title>Two</title></item>"), "title", "One"},
      {"CDATA title gets basic entities", rss("<item><title><![CDATA[Fish &amp; Chips]]></title></item>"), "title",
       "Fish & Chips"},
      {"CDATA description keeps HTML",
       rss("<item><description><![CDATA[<p>x &amp; y</p>]]></description></item>"), "description",
       "<p>x &amp; y</p>"},
      {"rss: prefix",
       QStringLiteral("<rdf:RDF><rss:item><rss:title>Prefixed</rss:title></rss:item></rdf:RDF>"), "title",
       "Prefixed"},
      {"CDATA creator", rss("<item><dc:creator><![CDATA[Jane Roe]]></dc:creator></item>"), "author", "Jane Roe"},
      {"authors distinct and joined",
       rss("<item><dc:creator>Ann</dc:creator><dc:creator>Bob</dc:creator><dc:creator>Ann</dc:creator></item>"),
       "author", "Ann, Bob"},
      {"permalink guid without attribute beats link",
       rss("<item><link>http://x.org/link</link><guid>https://x.org/guid</guid></item>"), "link",
       "https://x.org/guid"},
      {"guid of the link shortener is no link",
       rss("<item><link>http://x.org/link</link><guid>https://t.co/abc</guid></item>"), "link", "http://x.org/link"},
      {"aggregator redirect", rss("<item><link>https://news.google.com/news/url?sa=t&amp;url=http://story.org/a&amp;cid=9</link></item>"),
       "link", "http://story.org/a"},
      {"link written as an anchor", rss("<item><link>&lt;a href=\"http://x.org/a\"&gt;x&lt;/a&gt;</link></item>"),
       "link", "http://x.org/a"},
      {"category term and text",
       rss("<item><category term=\"a&amp;b\"/><category>plain</category></item>"), "tags", "a&b plain"},
      {"enclosure", rss("<item><enclosure url=\"http://x.org/a.mp3\" length=\"7\" type=\"audio/mpeg\"/></item>"),
       "enclosures", "http://x.org/a.mp3 7"},
      {"mastodon title", rss("<item><link>https://mastodon.social/@ann/1234</link>"
                             "<description>&lt;p&gt;Hello there&lt;/p&gt;</description></item>"),
       "title", "Hello there (@ann)"},
  };
  for (const Case& c : cases) {
    // Puts the row's name into each failure message, since all rows fail on the same lines.
    SCOPED_TRACE(c.name);
    const QVariantMap item = only(getItemsOfFeed(c.feed));
    if (!c.value) {
      EXPECT_FALSE(item.contains(c.key));
      continue;
    }
    const QVariant v = item.value(c.key);
    QString shown = v.toString();
    // Lists are flattened so that one string column can describe every kind of value: the tags
    // "a&b" and "plain" show as "a&b plain".
    if (v.typeId() == QMetaType::QStringList) shown = v.toStringList().join(' ');
    if (v.typeId() == QMetaType::QVariantList) {
      QStringList parts;
      for (const QVariant& e : v.toList()) parts << e.toMap().value("url").toString() << e.toMap().value("length").toString();
      shown = parts.join(' ');
    }
    EXPECT_EQ(shown, QString::fromUtf8(c.value));
  }
}

TEST(Feeds, AtomLinksItemsAndDocuments) {
  // Wraps link elements in a feed with one titled entry, so the choice among the links is all that
  // varies.
  const auto atom = [](const char* links) {
    return QStringLiteral("<feed><entry><title>t</title>%1</entry></feed>").arg(QString::fromUtf8(links));
  };
  // With self, alternate and related links in one entry, the related one is taken.
  EXPECT_EQ(only(getItemsOfFeed(atom("<link rel=\"self\" href=\"http://a/self\"/><link rel=\"alternate\" "
                                     "href=\"http://a/alt\"/><link rel=\"related\" href=\"http://a/rel\"/>")))
                .value("link"),
            "http://a/rel");
  // Without a related link, the alternate one is taken over self.
  EXPECT_EQ(only(getItemsOfFeed(atom("<link rel=\"self\" href=\"http://a/self\"/><link rel=\"alternate\" "
                                     "href=\"http://a/alt\"/>")))
                .value("link"),
            "http://a/alt");
  // A link without a rel attribute is accepted. The leading "/" replaces the whole path of the
  // base, so "/feed" does not appear in the result.
  EXPECT_EQ(only(getItemsOfFeed(atom("<link href=\"/p/1\"/>"), "https://site.org/feed")).value("link"),
            "https://site.org/p/1");

  // An "Array" item goes, its neighbours stay; a cut item is lost; HTML first gives nothing.
  const QVariantList items = getItemsOfFeed(rss("<item><title>1</title></item><item><description>Array</description>"
                                                "</item><item><title>3</title></item><item><title>cut"));
  // Four items are started: "1", the Array one, "3" and the cut one. Dropping the second and the
  // fourth leaves two, so "3" sits at index 1.
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[1].toMap().value("title"), "3");
  EXPECT_TRUE(getItemsOfFeed("<html><rss><item><title>x</title></item></rss></html>").isEmpty());
  // "items" must be an array; a number there gives an empty list, not an error.
  EXPECT_TRUE(getItemsOfFeed("{\"items\": 3}").isEmpty());
}

TEST(Feeds, RecognitionCompletenessTitleAndEmptyItems) {
  // Starts as true so that the false expected below can only come from the call writing it.
  bool complete = true;
  // Recognition does not depend on completeness: a text cut off after its root's start tag is
  // still a feed.
  EXPECT_TRUE(isFeedComplete("<rss version=\"2.0\"><channel>", &complete));
  EXPECT_FALSE(complete);
  // A self-closing root counts as closed. The flag is false from the call before, so true must
  // have been written here.
  EXPECT_TRUE(isFeedComplete("<feed/>", &complete));
  EXPECT_TRUE(complete);
  EXPECT_TRUE(isFeedComplete(rss("<item></item>"), &complete));
  EXPECT_TRUE(complete);
  EXPECT_FALSE(isFeed("<html><head><title>x</title></head></html>"));
  EXPECT_FALSE(isFeed("plain text"));
  EXPECT_TRUE(isFeed("<?xml version=\"1.0\"?><rdf:RDF></rdf:RDF>"));
  // The channel title, which the item rows above must not pick up, is the one returned here, with
  // its entity converted.
  EXPECT_EQ(feedTitle("<rss><channel><title>News &amp; Views</title></channel></rss>"), "News & Views");

  // The first four rows are empty items: the text repeats the title apart from letter case, from
  // punctuation ("Hello, World" against "hello world") or from an added iframe, or it is blank. An
  // icon alone makes an item count as not empty. In the last row the content is empty, so the
  // description's further words decide.
  const struct {
    QVariantMap item;
    bool empty;
  } items[] = {
      {{{"title", "Hello"}, {"description", "hello"}}, true},
      {{{"title", "Hello, World"}, {"content", "hello world"}}, true},
      {{{"title", "Hello"}, {"content", "Hello<iframe src=\"x\"></iframe>"}}, true},
      {{{"title", "Hello"}, {"content", "  "}}, true},
      {{{"title", "Hello"}, {"description", "hello"}, {"icon", "http://x/i.png"}}, false},
      {{{"title", "Hello"}, {"content", ""}, {"description", "More words"}}, false},
  };
  // The rows have no names, so the content is added to the failure message to help find the
  // failing one.
  for (const auto& c : items) EXPECT_EQ(isEmptyFeedItem(c.item), c.empty) << c.item.value("content").toString().toStdString();
}

}  // namespace
}  // namespace orvix::formats
