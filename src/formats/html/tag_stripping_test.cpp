/*
 * Checks functions that take elements or single tags out of HTML text, on short literal pages
 * whose exact result can be read by eye. The cases run from removing whole elements, through
 * keeping or returning a chosen one, to stripping tags and extracting an article for a given
 * address. Several tell a null result from an empty one, since callers can see the difference.
 */
#include "formats/html/tag_stripping.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

const QStringList kAd{QStringLiteral("<div class='ad'")};

TEST(TagStrippingTest, ElementsByPrefixCountNestingAndRespectTheLimit) {
  // The inner div opens and closes inside the outer one, so removal has to count nesting: stopping
  // at the first closing tag would leave "z</div>w" behind the x.
  const QString s = QStringLiteral("x<div class='ad'><div>y</div>z</div>w");
  EXPECT_EQ(stripTagBodies(s, kAd), QStringLiteral("xw"));
  auto byPrefix = [](const MarkupTag& tag) {
    return QStringView(tag.buffer + tag.tagStart, qsizetype(tag.tagLength))
        .startsWith(QLatin1String("<div class='ad'"));
  };
  EXPECT_EQ(stripTagsUsingHandler(s, byPrefix, true, 10), s);  // the element is 35 units long
  // The limit is inclusive: an element of 35 units goes when the limit is 35 and stays when it is
  // 10.
  EXPECT_EQ(stripTagsUsingHandler(s, byPrefix, true, 35), QStringLiteral("xw"));
  EXPECT_EQ(stripTagBodies(QStringLiteral("a<aside>b"), {QStringLiteral("<aside")}), QStringLiteral("a<aside>b"));
  EXPECT_EQ(stripTagBodies(QStringLiteral("a<nav>n</nav>b"), {QString(), QStringLiteral("<NAV")}), QStringLiteral("ab"));
  EXPECT_EQ(stripTagBodies(QStringLiteral("text"), {}), QStringLiteral("text"));
}

TEST(TagStrippingTest, ElementModeSelectedTags) {
  // Setting bit 0x20 turns an ASCII capital into its small letter, so BR and br both pass.
  auto br = [](const MarkupTag& tag) {
    return tag.nameLength == 2 && (tag.buffer[tag.nameStart] | 0x20) == u'b' &&
           (tag.buffer[tag.nameStart + 1] | 0x20) == u'r';
  };
  // A br has no closing tag, so element mode takes out the tag alone and leaves the text after it.
  EXPECT_EQ(stripTagsUsingHandler(QStringLiteral("<p>a<br>b</p>"), br, true), QStringLiteral("<p>ab</p>"));
  auto every = [](const MarkupTag&) { return true; };
  const QString removed = stripTagsUsingHandler(QStringLiteral("<div>x</div>"), every, true);
  EXPECT_TRUE(removed.isEmpty());
  EXPECT_FALSE(removed.isNull());
  // A SCRIPT with a body goes whole; its text never counts as tags.
  EXPECT_EQ(stripTagsUsingHandler(QStringLiteral("a<script>if (a</script>)b</script>c"), every, true),
            QStringLiteral("a)b</script>c"));
}

TEST(TagStrippingTest, KeepingFormAndTagBodies) {
  EXPECT_EQ(stripTagBodiesExcept(QStringLiteral("h<article>t</article>f<article>u</article>"), {QStringLiteral("<article")}),
            QStringLiteral("<article>t</article>\n<article>u</article>\n"));
  EXPECT_TRUE(stripTagBodiesExcept(QStringLiteral("h<p>t</p>"), {QStringLiteral("<article")}).isNull());
  EXPECT_EQ(innerTagBody(QStringLiteral("<tr><td>1</td><td>2</td></tr>"), "TD"), QStringLiteral("1"));
  EXPECT_EQ(outerTagBody(QStringLiteral("<tr><td>1</td><td>2</td></tr>"), "TD"), QStringLiteral("<td>1</td>"));
  // A closing tag ahead of the first opening one must not be taken as the end of the element.
  EXPECT_EQ(innerTagBody(QStringLiteral("</td><td>1</td>"), "TD"), QStringLiteral("1"));
  EXPECT_EQ(outerTagBody(QStringLiteral("</td><td>1</td>"), "TD"), QStringLiteral("<td>1</td>"));
  // An empty body gives null, just like a missing element or an empty tag name.
  EXPECT_TRUE(innerTagBody(QStringLiteral("<td></td>"), "TD").isNull());
  EXPECT_TRUE(innerTagBody(QStringLiteral("<p>x</p>"), "TD").isNull());
  EXPECT_TRUE(innerTagBody(QStringLiteral("<td>x</td>"), "").isNull());
}

TEST(TagStrippingTest, TagsAndNamedTags) {
  EXPECT_EQ(stripTag(QStringLiteral("<b>x</b> <i>y</i>"), "B"), QStringLiteral("x <i>y</i>"));
  EXPECT_EQ(stripTag(QStringLiteral("a<script>z</script>b"), "SCRIPT"), QStringLiteral("ab"));
  const QString untouched = QStringLiteral("<i>y</i>");
  EXPECT_EQ(stripTag(untouched, "B").constData(), untouched.constData());  // the string itself
  // The two adjoining tags between the words give one space, and the tags at either end give none.
  // A space already in the text is not merged with it, hence two in the third case.
  EXPECT_EQ(stripTags(QStringLiteral("<p>Hello</p><p>World</p>")), QStringLiteral("Hello World"));
  EXPECT_EQ(stripTags(QStringLiteral("a<br>b")), QStringLiteral("a b"));
  EXPECT_EQ(stripTags(QStringLiteral("a<br> b")), QStringLiteral("a  b"));
  EXPECT_EQ(stripTags(QStringLiteral("a<script>code</script>b<!-- c -->d")), QStringLiteral("a b d"));
  EXPECT_EQ(stripTags(QStringLiteral("plain &amp; text")), QStringLiteral("plain &amp; text"));
}

TEST(TagStrippingTest, ArticleExtraction) {
  const QString page = QStringLiteral(
      "<header>h</header><article><nav>n</nav><p>Story</p><footer>f</footer></article><aside>a</aside>");
  EXPECT_EQ(stringByStrippingHtmlArticleWithURL(page, QStringLiteral("https://news.example/x")),
            QStringLiteral("<article><p>Story</p></article>\n"));
  const QString wiki = QStringLiteral(
      "<div id=\"mw-head\">m</div><main id=\"content\"><div id=\"toc\">t</div><p>Text</p></main>");
  EXPECT_EQ(stringByStrippingHtmlArticleWithURL(wiki, QStringLiteral("https://en.wikipedia.org/wiki/Linux")),
            QStringLiteral("<main id=\"content\"><p>Text</p></main>\n"));
  // Two separate elements are kept in page order, each followed by a line break, and the button
  // inside the second is taken out.
  const QString pubmed = QStringLiteral(
      "<nav>x</nav><h1 class=\"heading-title\">T</h1><div class=\"abstract\">A<button>Copy</button></div>");
  EXPECT_EQ(stringByStrippingHtmlArticleWithURL(pubmed, QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/123/")),
            QStringLiteral("<h1 class=\"heading-title\">T</h1>\n<div class=\"abstract\">A</div>\n"));
  EXPECT_TRUE(stringByStrippingHtmlArticleWithURL(QStringLiteral("<p>x</p>"), QStringLiteral("https://a.b/")).isNull());
}

}  // namespace
}  // namespace orvix::formats
