/*
 * Pins the URL normalisation and escaping functions in two ways. Short tables of input and
 * expected output go through check(), which calls the function under test once per row, and single
 * expectations cover what a table can't express, such as nil. The later tests gather links from
 * manuals on disk, add seeded random mutations, and require the production code to agree with a
 * simpler counterpart: simplified keys with the reference namespace, indexed substring lists with
 * a plain scan.
 */
#include "web/urls/url_construction.h"
#include "web/urls/url_escapes.h"
#include "web/urls/url_utilities.h"

#include <gtest/gtest.h>

namespace orvix::web {
namespace {

struct Case {
  const char* in;
  const char* out;
};

// The pointer type of f picks the QString overload where a URL one exists too, as for
// simplifiedStringURL. Results are compared as UTF-8 bytes, and toStdString() turns a null QString
// into "", so a table can't tell nil from empty; such cases need isNull(). A failing row doesn't
// stop the later ones, and the trace names its input.
void check(QString (*f)(const QString&), std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(f(QString::fromUtf8(c.in)).toStdString(), std::string(c.out));
  }
}

TEST(UrlUtilities, SessionIdentifiers) {
  // Removing a parameter also repairs the separators: when the first goes, the next one follows
  // the "?" ("?p_sid=1&q=2" becomes "?q=2"), and when the last goes, no "?" or "&" is left
  // dangling.
  check(stringURLByRemovingSessionIDs,
        {{"http://h/p?a=1&sid=x1&b=2", "http://h/p?a=1&b=2"},
         {"http://h/p?a=1&sid=123", "http://h/p?a=1&sid=123"},  // no letter in the value
         {"http://h/p?PHPSESSID=ab", "http://h/p"},
         {"http://h/p?mysid=1&sid=ab", "http://h/p?mysid=1&sid=ab"},  // first "sid=" is inside "mysid="
         {"http://h/p?x=1&jsessionid=A1&y=2&random=7", "http://h/p?x=1&y=2"},
         {"http://h/f/viewtopic.php?t=5&highlight=foo", "http://h/f/viewtopic.php?t=5"},
         {"http://h/a.html?x=1&CMP=abc", "http://h/a.html?x=1"},
         {"http://h/account/login?next=/x", "http://h/account/login"},
         {"http://h/p?p_sid=1&q=2", "http://h/p?q=2"}});
}

TEST(UrlUtilities, AnalyticsEmptyParamsAndIndexPages) {
  check(stringURLByRemovingAnalytics,
        {{"http://h/a.php?x=1&utm_source=s&utm_medium=m", "http://h/a.php?x=1"},
         {"http://h/a?utm_campaign=c", "http://h/a"},
         {"http://h/a?x=1", "http://h/a?x=1"}});
  check(stringURLByRemovingEmptyParams,
        {{"http://h/?a=&b=1", "http://h/?b=1"},
         {"http://h/?a=&b=&c=1", "http://h/?b=&c=1"},  // the scan resumes past b=
         {"http://h/?x=1&a=", "http://h/?x=1"}});
  // The cut takes the slash before "index" with it, ignores case and applies at the very end, so a
  // query after the name prevents it. The last two inputs are both 10 units long: the second is
  // kept for its ending, not its length.
  check(stringURLByRemovingIndexPages,
        {{"http://h/dir/index.html", "http://h/dir"},
         {"http://h/dir/INDEX.PHP", "http://h/dir"},
         {"http://h/dir/index.shtml", "http://h/dir"},
         {"http://h/index.html?x", "http://h/index.html?x"},
         {"/index.htm", ""},           // exactly 10 characters is long enough
         {"/x/index.h", "/x/index.h"}});
}

TEST(UrlUtilities, StandardFormAnchorsAndDecoding) {
  check(standardizedStringURL,
        {{"http://h//a//b/.", "http://h/a/b"},
         {"http://h/a?x=//y", "http://h/a?x=//y"},  // a doubled slash after "?" stays
         {"http://h/a/..", "http://h/a"},
         {"file:///a//b", "file:///a//b"},
         {"..", ""}});
  check(stringURLWithoutAnchor,
        {{"http://h/#!/page", "http://h/#!/page"}, {"http://h/#top", "http://h/"}, {"http://h/#!", "http://h/"}});
  // "%41" stays because letters are not in the standard set. "%3F" decodes in "a%3Fb", but in
  // "a?%3Fb" decoding would add a second "?".
  check(stringByReplacingStandardPercentEscapesOfURL,
        {{"a%20b%2Fc%41", "a b/c%41"}, {"a%3Fb", "a?b"}, {"a?%3Fb", "a?%3Fb"}, {"%4", "%4"}});
  QString full = QStringLiteral("a%41%e4%7e");
  // Decoding shrinks the text in place, so units past the returned count are leftovers and must be
  // cut off: 10 units become the 6 of "aA%e4~". "%e4" stays since 0xE4 is not below 0x80. The
  // non-const data() detaches the string, so the literal itself is not written to.
  full.truncate(qsizetype(convertPercentEscapesOfURL(reinterpret_cast<char16_t*>(full.data()), full.size(), false)));
  EXPECT_EQ(full, QStringLiteral("aA%e4~"));
}

TEST(UrlUtilities, SimplifiedKeys) {
  // In the first row "/index.html" reaches the end of the string once the utm_source parameter is
  // gone, so the query has to be handled before the index page can be cut.
  check(simplifiedStringURL,
        {{"https://www.H/a/index.html?utm_source=x", "http://h/a"},
         {"HTTPS://WWW.H.Lan/", "http://h.lan"},
         {"http://h.lan", "http://h.lan"},
         {"http://h/dir/index.html", "http://h/dir"},
         {"https://h/A%20B#frag", "http://h/a b"},
         {"http://h/forum/?page=main.php", "http://h/forum"},
         {"https://www.google.com/patents/US1?ved=abc&hl=en", "http://google.com/patents/us1?hl=en"}});
  EXPECT_TRUE(simplifiedStringURL(QString()).isNull());
  // For a file URL the path is resolved, so ".." takes "a" with it, and the capital "B" survives,
  // unlike in web keys.
  EXPECT_EQ(simplifiedStringURL(URL::fileURLWithPath("/home/u/a/../B.txt", false)), "/home/u/B.txt");
  EXPECT_EQ(simplifiedStringURL(URL::fromString(QStringLiteral("https://www.example.org/x/"))), "http://example.org/x");
}

TEST(UrlUtilities, TopicPages) {
  EXPECT_TRUE(stringURLIsTopicOrThread("http://h/viewtopic.php?t=1"));
  EXPECT_TRUE(stringURLIsTopicOrThread("http://h/some-topic-t-1234.html"));
  EXPECT_FALSE(stringURLIsTopicOrThread("http://h/some-topic-t-1.html"));  // one digit
  EXPECT_FALSE(stringURLIsTopicOrThread("http://h/forum.php?t=1"));
}

}  // namespace
}  // namespace orvix::web

namespace orvix::web {
namespace {

TEST(UrlUtilities, PercentEscapes) {
  // The hex digits are lower case here, while the functions tested below write "%C3" in upper
  // case, so their outputs don't compare equal as text.
  EXPECT_EQ(stringByAddingStandardPercentEscapesToURL(QStringLiteral("http://h/?a=1 b#c")),
            "http%3a%2f%2fh%2f%3fa%3d1%20b%23c");
  // isNull() is needed because Qt's == treats null and empty strings as equal.
  EXPECT_TRUE(stringByAddingStandardPercentEscapesToURL(QString()).isNull());
  EXPECT_EQ(stringByAddingStandardPercentEscapesToURL(QStringLiteral("")), "");
  // RFC 2396 escaping keeps one "#" that comes before ";" and "?".
  EXPECT_EQ(stringByAddingPercentEscapesToURL(QStringLiteral("a b#c")), "a%20b#c");
  EXPECT_EQ(stringByAddingPercentEscapesToURL(QStringLiteral("a?b#c")), "a?b%23c");
  // With two "#" neither is kept.
  EXPECT_EQ(stringByAddingPercentEscapesToURL(QStringLiteral("a#b#c")), "a%23b%23c");
  EXPECT_EQ(stringByAddingPercentEscapesToURL(QStringLiteral("ä%")), "%C3%A4%25");
  // Inside a value "&" must be escaped, or "c" would start a parameter of its own. Parentheses may
  // stay here, but in Markdown a ")" could end the link target.
  EXPECT_EQ(stringByAddingPercentEscapesToURLParameter(QStringLiteral("a b&c=(d)/")), "a%20b%26c%3D(d)%2F");
  EXPECT_EQ(stringByAddingPercentEscapesToMarkdownURLParameter(QStringLiteral("(d)")), "%28d%29");
  // The allowed characters depend on the URL part: ":" would end a user name but belongs in a
  // bracketed IPv6 host, and "?" may stand in a query, where "#" would start the fragment.
  EXPECT_EQ(stringByAddingPercentEscapesToURLUser(QStringLiteral("a:b@c")), "a%3Ab%40c");
  EXPECT_EQ(stringByAddingPercentEscapesToURLHost(QStringLiteral("[::1]")), "[::1]");
  EXPECT_EQ(stringByAddingPercentEscapesToURLPath(QStringLiteral("/a b;c")), "/a%20b%3Bc");
  EXPECT_EQ(stringByAddingPercentEscapesToURLQuery(QStringLiteral("a=1&b=?#")), "a=1&b=?%23");
  EXPECT_EQ(stringByAddingPercentEscapesToURLFragment(QStringLiteral("x y")), "x%20y");
  // The escape retry turns "%22" back into a quote first.
  EXPECT_EQ(addPercentEscapesToStringURLIfNecessary(QStringLiteral("a\"b%22")), "a%22b%22");
  EXPECT_EQ(addPercentEscapesToStringURLIfNecessary(QStringLiteral("a%22b")), "a%2522b");
  EXPECT_EQ(stringByRemovingPercentEncoding(QStringLiteral("a%C3%A4%20")), "aä ");
  // "%C3" opens a two-byte UTF-8 character whose second byte is missing, and "zz" is not hex.
  // Either failure gives null, not partly decoded text.
  EXPECT_TRUE(stringByRemovingPercentEncoding(QStringLiteral("%C3")).isNull());
  EXPECT_TRUE(stringByRemovingPercentEncoding(QStringLiteral("%zz")).isNull());
}

TEST(UrlUtilities, FeedsEqualityAndSchemes) {
  check(WebKitStringURL, {{"feed://h/rss", "http://h/rss"},
                          {"FEED:https://h/rss", "https://h/rss"},
                          {"feed:http://h/rss", "http://h/rss"},
                          {"http://h/", "http://h/"}});
  check(validFeedStringURL, {{"feed:h.org/rss", "http://h.org/rss"},
                             {"feed:https://h/rss", "https://h/rss"},
                             {"feed://h/rss", "feed://h/rss"},
                             {"feed:", "feed:"}});
  EXPECT_TRUE(isEqualToStringURL(QStringLiteral("http://H//a/#x"), QStringLiteral("http://h/a")));
  EXPECT_TRUE(isEqualToStringURL(QStringLiteral(""), QStringLiteral("")));
  EXPECT_FALSE(isEqualToStringURL(QString(), QStringLiteral("")));
  EXPECT_FALSE(isEqualToStringURL(QStringLiteral("http://h/a"), QStringLiteral("http://h/b")));
}

}  // namespace
}  // namespace orvix::web

#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include "text/substring_search.h"
#include "web/urls/host_lists.h"
#include "web/urls/substring_set.h"
#include "web/urls/testing/url_utilities_reference.h"

namespace orvix::web {
namespace {

// Real links: the hrefs of Debian's Python manuals, plus random mutations.
QStringList realLinks() {
  QStringList out;
  QDirIterator it(QStringLiteral("/usr/share/doc/python3.11/html/library"), {QStringLiteral("*.html")},
                  QDir::Files);
  // Files that fail to open count towards the 60 as well.
  for (int files = 0; it.hasNext() && files < 60; ++files) {
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(file.readAll());
    // The 6 below is the length of the search text, and each search resumes at the closing quote
    // of the previous value.
    for (qsizetype at = 0; (at = text.indexOf(QLatin1String("href=\""), at)) >= 0;) {
      const qsizetype end = text.indexOf(u'"', at + 6);
      if (end < 0) break;
      QString href = text.mid(at + 6, end - at - 6);
      if (!href.contains(QLatin1String("://"))) href.prepend(QStringLiteral("https://www.docs.Python.org/3/"));
      out << href;
      at = end;
    }
  }
  QRandomGenerator random(99);
  static const char* const kPieces[] = {"?", "&", ";", "#", "#!", "%2F", "%3f", "%41", "//", "/./", "/../", "sid=",
                                        "PHPSESSID=a1", "utm_source=x", "=", "/index.html", "https://www.", "/",
                                        "random=1", "a=", "viewtopic.php?", "&p=1", "s=x", ".html?", "%", "é"};
  // Taken before mutations are appended, so each one starts from an unmutated link and changes
  // don't pile up.
  const qsizetype real = out.size();
  for (int i = 0; i < 3000; ++i) {
    QString s = real ? out[random.bounded(int(real))] : QStringLiteral("http://h/");
    for (int k = random.bounded(6); k > 0; --k) {
      // bounded() excludes its limit, so the + 1 lets a piece land after the last unit too.
      const qsizetype at = random.bounded(int(s.size()) + 1);
      s.insert(at, QString::fromUtf8(kPieces[random.bounded(int(std::size(kPieces)))]));
    }
    out << s;
  }
  return out;
}

TEST(UrlUtilities, OptimisedKeysMatchTheReference) {
  const QStringList links = realLinks();
  // Mutations alone give exactly 3000 links, so the strict comparison fails when the manuals yield
  // none.
  ASSERT_GT(links.size(), 3000);
  for (const QString& s : links) {
    ASSERT_EQ(simplifiedStringURL(s), reference::simplifiedStringURL(s)) << s.toStdString();
    ASSERT_EQ(standardizedStringURL(s), reference::standardizedStringURL(s)) << s.toStdString();
    ASSERT_EQ(stringByReplacingStandardPercentEscapesOfURL(s), reference::stringByReplacingStandardPercentEscapesOfURL(s));
    ASSERT_EQ(stringURLByRemovingEmptyParams(s), reference::stringURLByRemovingEmptyParams(s));
    ASSERT_EQ(stringURLByRemovingIndexPages(s), reference::stringURLByRemovingIndexPages(s));
    ASSERT_EQ(simplifiedStringURLByRemovingSessionIDs(s, {.analytics = true, .emptyParams = true}),
              reference::simplifiedStringURLByRemovingSessionIDs(s, {.analytics = true, .emptyParams = true}));
  }
  EXPECT_TRUE(simplifiedStringURL(QString()).isNull());
  EXPECT_EQ(simplifiedStringURL(QStringLiteral("https://www.")), reference::simplifiedStringURL("https://www."));
}

TEST(UrlUtilities, IndexedListsMatchThePlainScan) {
  const QStringList links = realLinks();
  const char* const* lists[] = {hosts::kImageAds, hosts::kAdSense, hosts::kCommonAds, hosts::kAdPaths,
                                hosts::kCached, hosts::kSearchPortals, hosts::kBookmarkletsWithQuery};
  const char* const accented[] = {"\xC3\xA9", "a\xE9", "doc", "", nullptr};
  for (const char* const* list : lists) {
    const SubstringSet set(list);
    for (const QString& s : links) {
      // QChar holds one UTF-16 unit, so this views the string's own buffer without copying; s must
      // outlive u.
      const auto* u = reinterpret_cast<const char16_t*>(s.constData());
      for (text::ConversionTable table : {text::initLowerCharsTable(), text::ConversionTable(nullptr)}) {
        ASSERT_EQ(set.containedIn(u, uint64_t(s.size()), table),
                  text::fastContainsSubCStrings(u, uint64_t(s.size()), list, table))
            << s.toStdString();
      }
    }
  }
  const SubstringSet set(accented);
  const QString s = QStringLiteral("aé docs");
  EXPECT_EQ(set.containedIn(reinterpret_cast<const char16_t*>(s.constData()), uint64_t(s.size()), nullptr),
            text::fastContainsSubCStrings(reinterpret_cast<const char16_t*>(s.constData()), uint64_t(s.size()),
                                          accented, nullptr));
}

}  // namespace
}  // namespace orvix::web
