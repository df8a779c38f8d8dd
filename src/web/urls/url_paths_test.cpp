/*
 * Checks the URL path, query and link scope functions against literal URLs. Ordinary inputs are
 * compared with exact results, partly through tables whose rows are traced by URL. Crafted inputs
 * that try to climb out of the storage directory are checked by properties of the path instead,
 * such as its prefix and the absence of dot components. The tests share only the parse helper and
 * can run in any order.
 */
#include "web/urls/url_paths.h"

#include <gtest/gtest.h>

#include "text/crc32.h"
#include "text/paths.h"

namespace orvix::web {
namespace {

// Does not check for a null URL, so a mistyped literal shows up only through the expectations that
// use it.
URL parse(const char* s) { return URL::fromString(QString::fromUtf8(s)); }

TEST(URLPaths, QueryScanners) {
  const QString semicolons = QStringLiteral("a=1;b=2");
  // The two scanners treat ";" differently: the lookup by name ends a parameter there, while the
  // dictionary keeps it in the value of a.
  EXPECT_EQ(queryParamNamed(semicolons, QStringLiteral("b"), 0), "2");
  EXPECT_EQ(*queryParams(semicolons, 0), (QueryParameters{{"a", "1;b=2"}}));

  const QString bare = QStringLiteral("word&x=5");
  // A leading piece without "=" hides what follows: x is not found, and the count is 1 instead of
  // 2.
  EXPECT_TRUE(queryParamNamed(bare, QStringLiteral("x"), 0).isNull());
  EXPECT_FALSE(containsQueryParamNamed(bare, QStringLiteral("x"), 0));
  EXPECT_EQ(numberOfQueryParams(bare, 0), 1u);

  const QString empty = QStringLiteral("e=&y=1");
  // An empty value is the case where the scanners differ: the lookup gives null and the dictionary
  // leaves e out, yet e is reported as contained and is counted.
  EXPECT_TRUE(queryParamNamed(empty, QStringLiteral("e"), 0).isNull());
  EXPECT_TRUE(containsQueryParamNamed(empty, QStringLiteral("e"), 0));
  EXPECT_EQ(*queryParams(empty, 0), (QueryParameters{{"y", "1"}}));
  EXPECT_EQ(numberOfQueryParams(empty, 0), 2u);

  const QString cased = QStringLiteral("Name=a%20b&n=2&n=3");
  // Names are matched with regard to case, and the value comes back with its escapes intact.
  EXPECT_TRUE(queryParamNamed(cased, QStringLiteral("name"), 0).isNull());
  EXPECT_EQ(queryParamNamed(cased, QStringLiteral("Name"), 0), "a%20b");
  EXPECT_EQ(queryParams(cased, 0)->value("n"), "3");  // a later parameter wins

  // Replacing changes the first n only, while the dictionary above reports the last one.
  EXPECT_EQ(queryParamNamed(cased, QStringLiteral("n"), 0, QStringLiteral("9")), "Name=a%20b&n=9&n=3");
  EXPECT_EQ(queryParamNamed(cased, QStringLiteral("zz"), 0, QStringLiteral("9")), cased);  // never adds
  EXPECT_FALSE(containsQueryParamNamed(QStringLiteral("a=1"), QStringLiteral("a=1"), 0));  // N must be below L
  // Position 3 is the length of "a=1", so nothing is left to scan and the result is no dictionary
  // rather than an empty one.
  EXPECT_FALSE(queryParams(QStringLiteral("a=1"), 3).has_value());
  EXPECT_FALSE(queryParams(QString(), 0).has_value());
  EXPECT_EQ(numberOfQueryParams(QString(), 0), 0u);

  // Long queries (beyond any stack buffer) scan the same way.
  QString longQuery = QString(3000, u'x') + QStringLiteral("=1&k=v");
  EXPECT_EQ(queryParamNamed(longQuery, QStringLiteral("k"), 0), "v");

  const URL u = parse("http://h/p?a=1&b=2");
  EXPECT_EQ(queryParamNamed(u, QStringLiteral("b")), "2");
  // The null value empties the parameter and does not remove it.
  EXPECT_EQ(stringByReplacingQueryParamNamed(u, QStringLiteral("a"), QString()), "a=&b=2");
  EXPECT_EQ(numberOfQueryParams(u), 2u);
  EXPECT_TRUE(containsQueryParamNamed(u, QStringLiteral("a")));
}

TEST(URLPaths, PathsAndBaseDirectories) {
  // Each row holds a URL and what four functions should return for it. "/seg" counts as a
  // directory because it has no extension, while "/a/run" does not because of its parameters and
  // query. The last row keeps ".." since nothing is standardized here.
  struct Case {
    const char* url;
    const char* full;
    const char* withParams;
    bool baseDirectory;
    const char* directory;
  } cases[] = {
      {"http://h/seg", "/seg", "/seg", true, "/seg"},
      {"http://h/a/b.html", "/a/b.html", "/a/b.html", false, "/a"},
      {"http://h/a/b/", "/a/b/", "/a/b/", true, "/a/b"},
      {"http://h/", "/", "/", true, "/"},
      {"http://h", "", "", true, "/"},
      {"http://h/a/run;x=1?q=2#f", "/a/run", "/a/run;x=1?q=2", false, "/a"},
      {"http://h/a/b/../c/d.php", "/a/b/../c/d.php", "/a/b/../c/d.php", false, "/a/b/../c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const URL u = parse(c.url);
    EXPECT_EQ(fullPath(u), QString::fromLatin1(c.full));
    EXPECT_EQ(pathWithParamsAndQuery(u), QString::fromLatin1(c.withParams));
    EXPECT_EQ(isBaseDirectory(u), c.baseDirectory);
    EXPECT_EQ(baseDirectory(u), QString::fromLatin1(c.directory));
  }
  // The same URL as in the last row, now standardized: "b/.." cancels out.
  EXPECT_EQ(standardizedBaseDirectory(parse("http://h/a/b/../c/d.php")), "/a/c");
  EXPECT_EQ(pathWithParamsAndQueryAndFragment(parse("http://h/a;p?q#f")), "/a;p?q#f");
  EXPECT_EQ(baseDirectory(URL::fileURLWithPath(QStringLiteral("/x/y.txt"), false)), "/x");
  // A file URL is never a base directory, even with a final slash.
  EXPECT_FALSE(isBaseDirectory(URL::fileURLWithPath(QStringLiteral("/x/"), true)));
  // The labels are reversed and also lower-cased.
  EXPECT_EQ(invertedHost(parse("http://WWW.H.Lan/")), "lan.h.www");
  // A URL without a host gives an empty list.
  EXPECT_EQ(invertedHostComponents(parse("mailto:a@b.c")), QStringList());
}

TEST(URLPaths, InvertedStoragePaths) {
  EXPECT_EQ(invertedPathRelativeToDirectory(parse("https://www.h.org/"), QStringLiteral("/s")),
            "/s/org/h/www/index.html");
  // This overload removes session IDs, which also drops the query "page=main.php".
  EXPECT_EQ(invertedPathRelativeToDirectory(parse("http://h.org/a/b.html?page=main.php"), QStringLiteral("/s")),
            "/s/org/h/a/b.html");
  // The path is lower-cased, and the slash in the query becomes a dash, so it makes no further
  // directory.
  EXPECT_EQ(invertedPathRelativeToDirectory(parse("http://h.org/A/B?x=a/b"), QStringLiteral("/s")),
            "/s/org/h/a/b?x=a-b");
  // A null directory gives a relative path, and the extension is added after ".txt" instead of
  // replacing it.
  EXPECT_EQ(invertedPathRelativeToDirectory(parse("http://h.org/a/b.txt"), QString(), QStringLiteral("html")),
            "org/h/a/b.txt.html");
  // A last segment without extension is a directory page.
  EXPECT_EQ(invertedPathRelativeToDirectory(parse("http://h.org/a/b"), QStringLiteral("/s")),
            "/s/org/h/a/b/index.html");
  // The host labels count towards the limit: org and h take two places, and the third holds the
  // remaining four components joined by dashes.
  EXPECT_EQ(invertedPathRelativeToDirectory(parse("http://h.org/a/b/c/d.txt"), QStringLiteral("/s"),
                                            InvertedPathOptions{.maxPathComponents = 3}),
            "/s/org/h/a-b-c-d.txt");

  // A last component of 300 characters with a four-letter extension: 237
  // characters, 8 hexadecimal digits, then the extension.
  const QString name = QString(296, u'n') + QStringLiteral(".htm");
  // The name is in lower case already, because this overload lower-cases the path before the
  // checksum is taken; otherwise the checksum of name below would not match.
  const QString path = invertedPathRelativeToDirectory(
      URL::fromString(QStringLiteral("http://h.org/") + name), QStringLiteral("/s"), QStringLiteral("html"));
  const QString last = path.mid(path.lastIndexOf(u'/') + 1);
  // The extension and its dot take 5 characters, so 242 - 5 = 237 are kept, and the whole comes to
  // 250.
  EXPECT_EQ(last.size(), 237 + 8 + 5);
  EXPECT_EQ(last, name.left(237) + QStringLiteral("%1").arg(text::crc32(name), 8, 16, QChar(u'0')) + ".html");

  // Nothing taken from the URL leaves the directory.
  for (const char* crafted : {"http://h.org/../../../etc/passwd", "http://h.org/a/%2e%2e/%2E%2E/x",
                              "http://..../a", "http://h.org/./../", "http://%2F..%2F..%2F/x",
                              "file:///../../etc/passwd"}) {
    SCOPED_TRACE(crafted);
    const QString p = invertedPathRelativeToDirectory(parse(crafted), QStringLiteral("/s"));
    EXPECT_TRUE(p.startsWith("/s/")) << p.toStdString();
    // The prefix alone proves little, since "/s/../etc" also starts with "/s/"; standardizing
    // first shows where the path really leads.
    EXPECT_TRUE(text::pathIsInDirectory(text::standardizedPath(p), QStringLiteral("/s"))) << p.toStdString();
    // Stricter still: a ".." that stays inside the directory, as in "/s/a/../b", fails as well.
    for (const QString& c : p.split(u'/')) EXPECT_TRUE(c != "." && c != "..") << p.toStdString();
  }
}

TEST(URLPaths, PathsBelowADirectory) {
  // Unlike in the inverted paths, the host stays one component in its usual order.
  EXPECT_EQ(pathRelativeToDirectory(parse("http://h.org/a/b.html"), QStringLiteral("/s"), false), "/s/h.org/a/b.html");
  EXPECT_EQ(pathRelativeToDirectory(parse("http://h.org/a/"), QStringLiteral("/s"), false),
            "/s/h.org/a/index.html");
  // With defaultPathComponent false, the directory page keeps its own name and gets no
  // "index.html".
  EXPECT_EQ(pathRelativeToDirectory(parse("http://h.org/a/"), QStringLiteral("/s"), false, false), "/s/h.org/a");
  // In simplified form the question mark turns into a dash too, because the local part becomes a
  // single file name.
  EXPECT_EQ(pathRelativeToDirectory(parse("http://h.org/p?x=a/b"), QStringLiteral("/s"), true), "/s/h.org/p-x=a-b");
  EXPECT_EQ(pathRelativeToDirectory(parse("http://h.org/"), QStringLiteral("/s"), true), "/s/h.org/index.html");
  // A file URL has no host component, so its path follows the directory directly.
  EXPECT_EQ(pathRelativeToDirectory(URL::fileURLWithPath(QStringLiteral("/x/y"), false), QStringLiteral("/s"), false),
            "/s/x/y");
  const QString longName = QString(300, u'q') + QStringLiteral(".txt");
  const QString p = pathRelativeToDirectory(URL::fromString(QStringLiteral("http://h.org/") + longName),
                                            QStringLiteral("/s"), false);
  // No extension is reserved here, so ".txt" is cut off with the rest of the 304 characters: 242
  // kept and 8 checksum digits make 250.
  EXPECT_EQ(p.mid(p.lastIndexOf(u'/') + 1).size(), 250);

  for (const char* crafted : {"http://h.org/../../../etc/passwd", "http://h.org/a/%2e%2e/%2E%2E/x",
                              "http://../x", "http://./x", "http://h.org/..;x=../..?q=../..",
                              "file:///../../etc/passwd", "http://%2E%2E/%2E%2E/x"}) {
    for (bool simplified : {false, true}) {
      SCOPED_TRACE(std::string(crafted) + (simplified ? " simplified" : ""));
      const QString r = pathRelativeToDirectory(parse(crafted), QStringLiteral("/s"), simplified);
      // These inputs must give a cleaned path and not a refusal. ASSERT ends the test on null, as
      // the checks below would mean nothing.
      ASSERT_FALSE(r.isNull());
      EXPECT_TRUE(r.startsWith("/s/")) << r.toStdString();
      // A result that standardizing leaves unchanged has no dot segments left in it.
      EXPECT_EQ(text::standardizedPath(r), r);
    }
  }
}

TEST(URLPaths, LinkScope) {
  // Mode 6 allows levels up to 6 - 4 = 2, so level 3 is the first one refused.
  EXPECT_TRUE(shouldFollowLink(6, 0));
  EXPECT_TRUE(shouldFollowLink(6, 2));
  EXPECT_FALSE(shouldFollowLink(6, 3));
  EXPECT_FALSE(shouldFollowLink(0, 0));
  // Without URLs, mode 3 cannot be narrowed down and follows at any level.
  EXPECT_TRUE(shouldFollowLink(3, 99));
  // Its base directory is "/docs", which the rows for modes 2 and 3 are measured against.
  const URL base = parse("http://h.org/docs/index.html");
  struct Case {
    const char* url;
    uint64_t mode;
    bool follow;
  } cases[] = {
      {"http://H.ORG/other", 1, true},        {"http://x.org/docs/a", 1, false},
      {"http://h.org/docs/a.html", 2, true},  {"http://h.org/docs/sub/a.html", 2, false},
      {"http://h.org/docs/sub/a.html", 3, true}, {"http://h.org/a.html", 3, false},
      {"http://x.org/", 4, true},
  };
  // The level is 0 throughout, so the outcome rests on the mode and the two URLs. The first row
  // also shows that the case of the host does not matter.
  for (const Case& c : cases) EXPECT_EQ(shouldFollowLink(parse(c.url), c.mode, 0, base), c.follow) << c.url;
  EXPECT_FALSE(isHostEqualTo(parse("http://h/"), URL()));
  // Two file URLs count as the same host although their paths differ.
  EXPECT_TRUE(isHostEqualTo(URL::fileURLWithPath("/a", false), URL::fileURLWithPath("/b", false)));
  EXPECT_FALSE(isHostEqualTo(URL::fileURLWithPath("/a", false), parse("http://h/")));
}

}  // namespace
}  // namespace orvix::web
