/*
 * Checks link, frame and page-fact extraction on small inline HTML strings, then the string and
 * tag predicates that such scans use. Expected lists are written in document order where order is
 * part of the result, and passed through sorted() where it is not. Facts come back through
 * pointers in PageFacts, so several checks reuse one variable and start it with a wrong value to
 * show that the scan wrote it. The base check also swaps the process log sink and puts the old one
 * back afterwards.
 */
#include "formats/html/page_links.h"

#include "formats/link_predicates.h"
#include "platform/log.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

QStringList sorted(QStringList l) {
  l.sort();
  return l;
}

// b.html occurs twice but is listed once, at its first position, although the second tag is upper
// case and unquoted. The anchor without href and the LINK tag give nothing. Passing true drops
// n.html because nofollow is one word of its rel value; with false it returns between a.html and
// m.html.
TEST(PageLinksTest, AnchorsAndAreasInFirstOccurrenceOrderWithoutNofollowWhenAsked) {
  const QString page = QStringLiteral(
      "<a href='b.html'>B</a><a href=\"a.html\">A</a><A HREF=b.html>again</A>"
      "<a rel='external nofollow' href='n.html'>N</a><map><area href=m.html></map>"
      "<a name=x>no href</a><link href=style.css>");
  EXPECT_EQ(filteredHtmlLinksContaining(page, QString(), true, nullptr),
            (QStringList{"b.html", "a.html", "m.html"}));
  EXPECT_EQ(htmlLinksContaining(page, QString(), false, nullptr),
            (QStringList{"b.html", "a.html", "n.html", "m.html"}));
  EXPECT_EQ(htmlLinksBaseURL(QString(), nullptr), QStringList());
}

// With a text filter, an anchor counts only when its own closing tag follows. lost.html is cut off
// by the next anchor and open.html never closes, so both drop out although their text holds
// "Next". The area has no text to match.
TEST(PageLinksTest, AnchorTextFiltersAreCaseSensitiveAndNeedClosedAnchors) {
  const QString page = QStringLiteral(
      "<a href=p2.html>Next <b>page</b></a><area href=m.html>"
      "<a href=lost.html>Next<a href=p3.html>Next too</a><a href=open.html>Next");
  EXPECT_EQ(htmlLinksContaining(page, QStringLiteral("Next"), false, nullptr), (QStringList{"p2.html", "p3.html"}));
  EXPECT_EQ(htmlLinksContaining(page, QStringLiteral("next"), false, nullptr), QStringList());
  // The words are split by a B tag in the markup, so the match works on the anchor text with inner
  // tags taken out.
  EXPECT_EQ(htmlLinksContaining(page, QStringLiteral("Next page"), false, nullptr), QStringList{"p2.html"});
  // A handler with a null context is not used.
  auto never = [](const QString&, const QString&, const void*) { return false; };
  // Without a filter, closing does not matter: p2, m, lost, p3 and open make five.
  EXPECT_EQ(htmlLinksBaseURL(page, nullptr, never, nullptr).size(), 5);
}

// The same base variable is passed to each call, so the checks also show that a later call
// replaces what an earlier one left, even when the outcome is an invalid URL.
TEST(PageLinksTest, BaseTagsTheLastDecidesAndBadValuesAreRefused) {
  web::URL base;
  htmlLinksBaseURL(QStringLiteral("<base href='http://a.org/x/'><base href=\"http://b.org/y/\">"), &base);
  EXPECT_EQ(base.absoluteString(), QStringLiteral("http://b.org/y/"));
  htmlLinksBaseURL(QStringLiteral("<base href='http://a.org/x/'><base href='#top'>"), &base);
  EXPECT_FALSE(base.isValid());  // the invalid last one leaves none
  // A value that starts with two slashes has no scheme of its own and gets http.
  htmlLinksBaseURL(QStringLiteral("<base href='//cdn.org/p/'>"), &base);
  EXPECT_EQ(base.absoluteString(), QStringLiteral("http://cdn.org/p/"));
  std::vector<QByteArray> lines;
  // The sink captures lines by reference, so the old sink must be back in place before lines goes
  // out of scope.
  const LogSink old = setLogSink([&](const QByteArray& l) { lines.push_back(l); });
  EXPECT_FALSE(baseURL(QStringLiteral("/"), true).isValid());
  EXPECT_FALSE(baseURL(QStringLiteral("file:///tmp/x/"), true).isValid());  // not logged
  EXPECT_FALSE(baseURL(QStringLiteral("mailto:a@b.c"), true).isValid());
  EXPECT_TRUE(baseURL(QStringLiteral("file:///tmp/x/"), false).isValid());
  setLogSink(old);
  // Three values were refused but only the mailto one is logged. ASSERT rather than EXPECT,
  // because the next line indexes the vector.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], QByteArray("WARNING: Invalid base: 'mailto:a@b.c'\n"));
}

// The first title wins and keeps its entities as written, while the two robots values are joined
// with a comma. f.html is named by a FRAME and an IFRAME but is returned once.
TEST(PageLinksTest, FramesAndThePageFactsOfOneScan) {
  const QString page = QStringLiteral(
      "<html><head><title>A &amp; B</title><title>second</title>"
      "<link rel='Shortcut Icon' href='fav.ico'>"
      "<meta http-equiv=refresh content='5; url=x.html'>"
      "<meta name=robots content=noindex><meta name=robots content=nofollow>"
      "<meta name=revisit-after content='7 days'></head>"
      "<body><frame src=f.html><iframe src=f.html></iframe><iframe src=g.html>"
      "<a rel=nofollow href=a.html>a</a></body></html>");
  QString favIcon, title, refresh, robots, revisit;
  // Both flags start as true, so the false results below prove that the scan writes them. The page
  // has FRAME tags but no FRAMESET.
  bool feed = true, frameSet = true;
  web::URL base;
  const QStringList frames =
      htmlFramesSet(page, PageFacts{&frameSet, &base, &favIcon, &title, &refresh, &robots, &revisit, &feed});
  EXPECT_EQ(sorted(frames), (QStringList{"f.html", "g.html"}));
  EXPECT_EQ(title, QStringLiteral("A &amp; B"));
  EXPECT_EQ(favIcon, QStringLiteral("/fav.ico"));
  EXPECT_EQ(refresh, QStringLiteral("5; url=x.html"));
  EXPECT_EQ(robots, QStringLiteral("noindex,nofollow"));
  EXPECT_EQ(revisit, QStringLiteral("7 days"));
  EXPECT_FALSE(feed);
  EXPECT_FALSE(frameSet);
  EXPECT_EQ(sorted(htmlLinksAndFramesBaseURL(page, nullptr)), (QStringList{"a.html", "f.html", "g.html"}));

  // An rss element marks a feed after an XML declaration, but not when an html tag comes first.
  // The second call starts from the true left by the first, so false must have been written.
  bool isFeed = false;
  htmlFramesSet(QStringLiteral("<?xml version='1.0'?><rss><channel/></rss>"),
                PageFacts{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &isFeed});
  EXPECT_TRUE(isFeed);
  htmlFramesSet(QStringLiteral("<html><rss>"), PageFacts{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &isFeed});
  EXPECT_FALSE(isFeed);
  // A value equal to the whole string collected so far is not added twice, and the META name
  // matches in either case.
  htmlFramesSet(QStringLiteral("<meta name=robots content=noindex><meta name=ROBOTS content=noindex>"),
                PageFacts{nullptr, nullptr, nullptr, nullptr, nullptr, &robots, nullptr, nullptr});
  EXPECT_EQ(robots, QStringLiteral("noindex"));
  // A page without a robots META must clear the old value rather than leave it standing.
  robots = QStringLiteral("stale");
  htmlFramesSet(QStringLiteral("<p>x"), PageFacts{nullptr, nullptr, nullptr, nullptr, nullptr, &robots, nullptr, nullptr});
  EXPECT_EQ(robots, QStringLiteral(""));
  // A value repeating only part of the string is appended again.
  htmlFramesSet(QStringLiteral("<meta name=robots content='noindex,nofollow'><meta name=robots content=noindex>"),
                PageFacts{nullptr, nullptr, nullptr, nullptr, nullptr, &robots, nullptr, nullptr});
  EXPECT_EQ(robots, QStringLiteral("noindex,nofollow,noindex"));
}

// The rel value is compared as a whole and without case: "icons" and "apple-touch-icon" contain
// the word but do not count. A refused tag leaves the string null, which is what the loop tests.
TEST(PageLinksTest, FavIconRelValues) {
  struct Case {
    const char* rel;
    bool icon;
  } cases[] = {{"icon", true}, {"ICON", true}, {"Shortcut Icon", true}, {"apple-touch-icon", false}, {"icons", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const QString tag = QStringLiteral("<link rel='%1' href='i.png'>").arg(QLatin1String(c.rel));
    QString icon;
    htmlFramesSet(tag, PageFacts{nullptr, nullptr, &icon, nullptr, nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(!icon.isNull(), c.icon);
  }
}

// Results are in seconds: 7 days is 7 * 86400 = 604800. A bare number is taken as seconds already,
// and a missing or negative number gives 0.
TEST(PageLinksTest, RevisitAfterUnits) {
  EXPECT_EQ(revisitAfter(QStringLiteral("7 days")), 604800.0);
  EXPECT_EQ(revisitAfter(QStringLiteral("24 hours")), 86400.0);
  EXPECT_EQ(revisitAfter(QStringLiteral("2 Weeks")), 2 * 604800.0);
  EXPECT_EQ(revisitAfter(QStringLiteral("90")), 90.0);
  EXPECT_EQ(revisitAfter(QStringLiteral("days")), 0.0);
  EXPECT_EQ(revisitAfter(QStringLiteral("-3 days")), 0.0);
}

// Anchor names keep their duplicates, and a name on a P tag is not an anchor. An id inside a
// comment is ignored. A null page gives no list at all, which differs from an empty list.
TEST(PageLinksTest, AnchorsIDsAndLinkRewrites) {
  EXPECT_EQ(*htmlAnchors(QStringLiteral("<a name=a>x</a><a name=a><a href=y><p name=z>")), (QStringList{"a", "a"}));
  EXPECT_EQ(*htmlIDs(QStringLiteral("<p id=1><div id=2></div><!-- id=3 -->")), (QStringList{"1", "2"}));
  EXPECT_FALSE(htmlAnchors(QString()).has_value());
  // The anchor's text goes with it, but tags nested inside stay, which leaves an empty B pair. The
  // LINK tag is removed too.
  EXPECT_EQ(stripLinks(QStringLiteral("one <a href=x>two <b>b</b></a> three<link rel=x href=y>")),
            QStringLiteral("one <b></b> three"));
  // The mailto link survives with its text; the relative and the file link vanish together with
  // theirs.
  EXPECT_EQ(stripFileLinks(QStringLiteral("a<a href='mailto:x@y.z'>m</a>b<a href='rel/x.html'>r</a>c"
                                          "<a href='file:///etc/passwd'>f</a>d")),
            QStringLiteral("a<a href='mailto:x@y.z'>m</a>bcd"));
  EXPECT_EQ(stripLinks(QString()), QString());
}

// Null or empty input does not match: a null substring is not found, and the empty first suffix
// does not make a zero-length name match. The suffix list ends at the null pointer.
TEST(LinkPredicatesTest, StringAndTagPredicates) {
  EXPECT_FALSE(containsSubstringNoCase(QStringLiteral("abc"), QString()));
  EXPECT_TRUE(containsSubstringNoCase(QStringLiteral("ABC"), QStringLiteral("abc")));
  EXPECT_FALSE(hasSuffixNoCase(QStringLiteral("c"), QStringLiteral("abc")));
  EXPECT_TRUE(hasSuffixNoCase(QStringLiteral("a.HTML"), QStringLiteral(".html")));
  const char16_t name[] = u"index.HTM";
  const char* const suffixes[] = {"", ".html", ".htm", nullptr};
  EXPECT_TRUE(fastHasSuffixes(name, 9, suffixes));
  EXPECT_FALSE(fastHasSuffixes(name, 0, suffixes));
  EXPECT_TRUE(ContainingHandler(QString(), QStringLiteral("Next page"), QStringLiteral("Next")));
  EXPECT_FALSE(ContainingHandler(QString(), QString(), QStringLiteral("Next")));
  // The offsets cut out the tags: the start tag is 0 to 4, the end tag 4 to 9, the self-closing
  // tag 9 to 14. A start tag raises the depth, an end tag lowers it but not below zero, and a
  // self-closing one leaves it unchanged.
  const char16_t tags[] = u"<td></td><td/>";
  EXPECT_EQ(countNestedTag(tags, 0, 4, 0), 1u);
  EXPECT_EQ(countNestedTag(tags, 4, 5, 1), 0u);
  EXPECT_EQ(countNestedTag(tags, 4, 5, 0), 0u);
  EXPECT_EQ(countNestedTag(tags, 9, 5, 1), 1u);
  EXPECT_TRUE(isASCRIPTTag(u"a-Script"));
  EXPECT_FALSE(isASCRIPTTag(u"a_script"));
}

}  // namespace
}  // namespace orvix::formats
