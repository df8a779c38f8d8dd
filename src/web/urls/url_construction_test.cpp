#include "web/urls/url_construction.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "text/paths.h"

namespace orvix::web {
namespace {

URL parse(const char* s) { return URL::fromString(QString::fromUtf8(s)); }
std::string str(const URL& u) { return u.absoluteString().toStdString(); }

TEST(URLConstruction, LinkResolution) {
  const URL page = parse("https://user:pw@h.org/dir/page.html?x=1");
  struct Case {
    const char* link;
    const char* result;  // "" for nil
  } cases[] = {
      // Scheme-relative: the page's scheme; credentials only on the page's host.
      {"//cdn.org/a/b.js", "https://cdn.org/a/b.js"},
      {"//h.org/a", "https://user:pw@h.org/a"},
      // Repairs.
      {"hhttp://z.org/a", "http://z.org/a"},
      {"http://http://z.org/a", "http://z.org/a"},
      {"http:// http://z.org/a", "http://z.org/a"},
      {"ttp://z.org/a", "http://z.org/a"},
      {":http://z.org/a", "http://z.org/a"},
      {"mailto://a@b.org", "mailto:a@b.org"},
      {"mailto://", ""},
      {"emailto:a@b.org", "mailto:a@b.org"},
      {"mailto:http://z.org/", "http://z.org/"},
      {"feed:z.org/rss", "http://z.org/rss"},
      {"feed://z.org/rss", "feed://z.org/rss"},  // "/" after "feed:" stays
      // Messaging links come back unresolved.
      {"aim:goim?screenname=x", "aim:goim?screenname=x"},
      {"ymsgr:sendIM?x", "ymsgr:sendIM?x"},
      {"icq:123", "icq:123"},
      {"irc:net", "irc:net"},
      {"message:%3Cid%3E", "message:%3Cid%3E"},
      // "://" after a digit: a relative link; "://" first: nil.
      {"1://x", "https://user:pw@h.org/dir/1://x"},
      {"://x", ""},
      // Absolute links with credentials carried over for the same host.
      {"https://h.org/b", "https://user:pw@h.org/b"},
      {"http://h.org/b", "http://h.org/b"},
      // Relative links keep the page's authority, credentials included.
      // Strict parse fails, the escape retry resolves.
      {"a b.html", "https://user:pw@h.org/dir/a%20b.html"},
      {"\xC3\xA9t\xC3\xA9.html", "https://user:pw@h.org/dir/%C3%A9t%C3%A9.html"},
      {"http://z.org/a b", "http://z.org/a%20b"},
      // Anchors trimmed, dot segments and doubled slashes removed.
      {"../x.html#top", "https://user:pw@h.org/x.html"},
      {"./a//b/../c", "https://user:pw@h.org/dir/a/c"},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(str(URLRelativeTo(page, QString::fromUtf8(c.link))), std::string(c.result));
  }
  EXPECT_TRUE(URLRelativeTo(page, QString()).isNull());
  // The class form without a base takes the link as typed input.
  EXPECT_EQ(str(URLForString(URL(), QStringLiteral("www.h.org"))), "http://www.h.org");
}

TEST(URLConstruction, FileBases) {
  const URL base = URL::fileURLWithPath(QStringLiteral("/data/docs/index.html"), false);
  EXPECT_EQ(str(URLRelativeTo(base, QStringLiteral("b.html"))), "file:///data/docs/b.html");
  EXPECT_EQ(str(URLRelativeTo(base, QStringLiteral("../up/./c.html"))), "file:///data/up/c.html");
  EXPECT_EQ(str(URLRelativeTo(base, QStringLiteral("/etc/x"))), "file:///etc/x");
  EXPECT_EQ(URLRelativeTo(base, QStringLiteral("~/notes.txt")).path(), text::homeDirectory() + "/notes.txt");
}

TEST(URLConstruction, StringsPathsAndHosts) {
  struct Case {
    const char* text;
    bool escape;
    const char* result;
  } cases[] = {
      {"www.h.org", false, "http://www.h.org"},
      {"ftp.h.org", false, "ftp://ftp.h.org"},
      {"h.org", false, ""},            // a single dot
      {"www.h", false, ""},
      {".hidden", false, ""},
      {"", false, ""},
      {"a@b.org", false, "mailto:a@b.org"},
      {"mailto:a b@c.org", false, "mailto:a%20b@c.org"},  // mail strings are always escaped
      {"http://h/a b", false, ""},
      {"http://h/a b", true, "http://h/a%20b"},
      {"x://", false, "x://"},
      {"/tmp/a b", false, "file:///tmp/a%20b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(str(URLWithStringOrPath(QString::fromUtf8(c.text), c.escape)), std::string(c.result));
  }
  EXPECT_EQ(URLWithStringOrPath(QStringLiteral("~")).path(), text::homeDirectory());
  // The encoding of the normalised form has no effect.
  EXPECT_EQ(URLWithNormalizedStringURL(QStringLiteral("www.h.org/ä"), 4),
            URLWithNormalizedStringURL(QStringLiteral("www.h.org/ä"), 5));
  EXPECT_EQ(str(URLWithNormalizedStringURL(QStringLiteral("www.h.org/ä"))), "http://www.h.org/%C3%A4");
  EXPECT_EQ(str(URLWithUserTypedString(QStringLiteral("http://h/x y"))), "http://h/x%20y");
  EXPECT_TRUE(URLWithUserTypedString(QString()).isNull());
}

TEST(URLConstruction, CredentialsSchemesAndWebEngineForms) {
  const URL u = parse("http://h.org:8080/p;q?x=1#f");
  EXPECT_EQ(str(URLWithUser(u, QStringLiteral("a@b"), QStringLiteral("p:w"))),
            "http://a%40b:p%3Aw@h.org:8080/p;q?x=1#f");
  EXPECT_EQ(URLWithUser(u, QStringLiteral("a"), QString()), u);
  EXPECT_EQ(str(URLWithoutCredentials(parse("http://a:b@h/x"))), "http://h/x");
  EXPECT_EQ(str(URLWithScheme(u, QStringLiteral("https"))), "https://h.org:8080/p;q?x=1#f");
  EXPECT_EQ(str(alternateResourceURL(parse("https://h/"))), "http://h/");
  EXPECT_TRUE(alternateResourceURL(parse("HTTP://h/")).isNull());  // exact comparison
  EXPECT_EQ(str(WebKitURL(parse("http://LocalHost:8080/a/b?q=1"))), "http://127.0.0.1:8080/a/b?q=1");
  EXPECT_EQ(str(WebKitURL(parse("feed://h.org/rss.xml"))), "http://h.org/rss.xml");
  EXPECT_EQ(str(WebKitURL(parse("feed:https://h.org/rss.xml"))), "https://h.org/rss.xml");
  EXPECT_EQ(str(baseURLForWebKit(parse("https://h/"))), "https://h/");
  EXPECT_TRUE(baseURLForWebKit(parse("ftp://h/")).isNull());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EXPECT_TRUE(baseURLForWebKit(URL::fileURLWithPath(dir.path() + "/missing", false)).isNull());
  EXPECT_TRUE(baseURLForWebKit(URL::fileURLWithPath(dir.path(), false)).absoluteString().endsWith(u'/'));
}

TEST(URLConstruction, Anchors) {
  EXPECT_EQ(str(URLWithAnchor(parse("http://h/#!/route"), QStringLiteral("top"))), "http://h/#!/route#top");
  EXPECT_EQ(str(URLWithAnchor(parse("http://h/a#old"), QStringLiteral("new"))), "http://h/a#new");
  EXPECT_EQ(str(URLWithoutAnchor(parse("http://h/a#old"))), "http://h/a");
  EXPECT_EQ(str(URLWithoutAnchor(parse("http://h/#!/route"))), "http://h/#!/route");
  EXPECT_EQ(str(URLWithTextFragment(parse("https://h/a"), QStringLiteral("a-b, c"))),
            "https://h/a#:~:text=a%2Db%2C%20c");
  EXPECT_TRUE(URLWithTextFragment(parse("mailto:a@b.c"), QStringLiteral("x")).isNull());
  QString prefix, start, end, suffix;
  EXPECT_TRUE(getTextFragmentPrefix(parse("https://h/#:~:text=pre-,st%20art"), &prefix, &start, &end, &suffix));
  EXPECT_EQ(prefix, "pre");
  EXPECT_EQ(start, "st art");
  EXPECT_TRUE(end.isNull() && suffix.isNull());
  EXPECT_EQ(str(URLWithEmail(QStringLiteral("a@b.org"), QStringLiteral("Hi & bye"))),
            "mailto:a@b.org?subject=Hi%20%26%20bye");
  EXPECT_EQ(str(URLWithEmail(QStringLiteral("a@b.org"), QString())), "mailto:a@b.org");
}

TEST(URLConstruction, DisplayFormsAndData) {
  EXPECT_EQ(displayString(parse("https://www.h.org/")), "h.org");
  EXPECT_EQ(displayString(parse("http://user@h.org/a/b")), "h.org/a/b");
  EXPECT_EQ(displayString(parse("mailto:a@b.org")), "a@b.org");
  EXPECT_EQ(displayString(parse("data:text/plain,x")), "data");
  EXPECT_EQ(displayString(URL::fileURLWithPath(text::homeDirectory() + "/x.txt", false)), "~/x.txt");
  EXPECT_EQ(proposedFilename(parse("http://h.org/a/b.pdf")), "b.pdf");
  EXPECT_EQ(proposedFilename(parse("http://h.org/")), "h.org");
  EXPECT_EQ(proposedFilename(parse("mailto:a@b.org")), "a@b.org");
  EXPECT_EQ(absoluteStringWithoutUserAndPassword(parse("http://u:p@h:81/a?q#f")), "http://h/a?q#f");
  EXPECT_EQ(absoluteStringWithHostAndPath(parse("http://u:p@h/a")), "h/a");
  EXPECT_EQ(absoluteMarkdownStringWithTitle(parse("http://h/"), QStringLiteral("T")), "[T](http://h/)");
  EXPECT_EQ(dataWithContentsOfURL(parse("data:text/plain;base64,aGVsbG8=")), QByteArray("hello"));
  EXPECT_TRUE(dataWithContentsOfURL(parse("data:text/plain;base64,@@")).isNull());
  EXPECT_TRUE(dataWithContentsOfURL(parse("http://h/")).isNull());
  EXPECT_EQ(str(standardizedURL(parse("http://h/a/./b/../c"))), "http://h/a/c");
  EXPECT_EQ(simplifiedStringURL(parse("https://www.H.org/a/index.html?utm_source=x")), "http://h.org/a");
  EXPECT_EQ(simplifiedStringURL(URL::fileURLWithPath(QStringLiteral("/a/./B"), false)), "/a/B");
}

TEST(ReferrerTest, ValidatedReferrer) {
  const struct {
    const char* url;
    const char* referrer;  // null: none
  } cases[] = {
      {"https://example.org/a/b?x=1&utm_source=feed#top", "example.org/a/b?x=1"},
      {"http://localhost:8080/page.html#part", "localhost:8080/page.html"},
      {"http://user:secret@example.org/a", "example.org/a"},
      {"https://www.halvenor.com/news", "halvenor.com/news"},
      {"https://developer.mozilla.org/en-US/docs/#Web", "developer.mozilla.org/en-US/docs/Web"},
      {"http://192.168.1.10/admin", nullptr},
      {"http://[::1]/x", nullptr},
      {"http://printer.local/status", nullptr},
      {"http://printer.LOCAL./status", nullptr},
      {"http://router.box/", nullptr},
      {"https://www.google.com/search?q=x", nullptr},
      {"https://google.com/", nullptr},
      {"file:///tmp/a.html", nullptr},
      {"mailto:a@example.org", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const QString r = validatedReferrer(URL::fromString(QString::fromUtf8(c.url)));
    if (c.referrer) {
      EXPECT_EQ(r.toStdString(), c.referrer);
    } else {
      EXPECT_TRUE(r.isNull()) << r.toStdString();
    }
  }
  EXPECT_TRUE(validatedReferrer(URL()).isNull());
  EXPECT_TRUE(isSchemelessReferrerHost(u"Developer.Mozilla.org"_qs));
  EXPECT_FALSE(isSchemelessReferrerHost(u"example.org"_qs));
}

}  // namespace
}  // namespace orvix::web
