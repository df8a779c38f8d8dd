/*
 * Exercises the URL type and the resolver: strict parsing, access to the parts, file URLs,
 * resolution against a base and dot-segment removal. Tables or literals go in and the resulting
 * strings are compared. One test builds 400 pseudo-random base and link pairs, sends them to a
 * Python child process as lines and compares the answers by position, so both sides must keep the
 * same order and count. That test needs Python at a fixed path; the others run without it.
 */
#include "web/urls/url.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>

#include "web/urls/url_construction.h"
#include "web/urls/url_escapes.h"

namespace orvix::web {
namespace {

URL parse(const char* s) { return URL::fromString(QString::fromUtf8(s)); }

TEST(URL, StrictParserRejectsInvalidText) {
  // Covers both sides of several rules: "%2F" passes where "%2" and "%zz" fail, and 65536 is one
  // above the largest 16-bit port. Validity here does not need a scheme, as "relative/path?q"
  // shows.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"http://h/a", true},
      {"http://h/a b", false},           // blank
      {"http://h/\xC3\xA9", false},      // non-ASCII letter
      {"http://h/a%2", false},           // truncated escape
      {"http://h/a%zz", false},          // not hexadecimal
      {"http://h/a%2Fb", true},
      {"http://h/a#b#c", true},          // later "#" belong to the fragment
      {"http://h/<a>", false},
      {"http://h/a\"b", false},
      {"http://h/{a}|\\^`", false},
      {"http://[::1]:8080/a", true},
      {"http://h/[a]", false},           // brackets outside an IP literal
      {"http://h:80x/", false},          // port not a number
      {"http://h:65536/", false},
      {"http://a@b@h/", false},
      {"", false},
      {"relative/path?q", true},
      {"1://x", true},                   // no scheme: a relative reference
      {"mailto:a@b.c", true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text).isValid(), c.valid) << c.text;
}

TEST(URL, Parts) {
  // One URL that fills each part. The scheme keeps its upper case while hasScheme ignores case,
  // and user() decodes "%20" while resourceSpecifier() keeps it.
  const URL u = parse("HTTP://us%20er:pw@h.org:8080/a/b.html;p=1?q=1&r=2#frag");
  EXPECT_EQ(u.scheme(), "HTTP");
  EXPECT_TRUE(u.hasScheme(u"http"));
  EXPECT_EQ(u.user(), "us er");
  EXPECT_EQ(u.password(), "pw");
  EXPECT_EQ(u.host(), "h.org");
  EXPECT_EQ(u.port(), 8080);
  EXPECT_EQ(u.rawPath(), "/a/b.html");
  EXPECT_EQ(u.parameterString(), "p=1");
  EXPECT_EQ(u.query(), "q=1&r=2");
  EXPECT_EQ(u.fragment(), "frag");
  EXPECT_EQ(u.pathExtension(), "html");
  EXPECT_EQ(u.resourceSpecifier(), "//us%20er:pw@h.org:8080/a/b.html;p=1?q=1&r=2#frag");
  EXPECT_EQ(u.stringWithoutUserInfo(), "HTTP://h.org:8080/a/b.html;p=1?q=1&r=2#frag");
  EXPECT_EQ(u.pathComponents(), QStringList({"/", "a", "b.html"}));

  const URL v = parse("http://[::1]/dir/");
  EXPECT_EQ(v.host(), "::1");
  EXPECT_FALSE(v.hasPort());
  EXPECT_EQ(v.path(), "/dir");  // trailing "/" removed like the platform's path
  EXPECT_TRUE(parse("http://h").rawPath().isEmpty());
  EXPECT_TRUE(parse("http://h").query().isNull());
  EXPECT_EQ(parse("http://h/?").query(), "");
  // Only the last segment carries parameters.
  EXPECT_EQ(parse("http://h/a;x/b").parameterString(), QString());
  EXPECT_EQ(parse("http://h/a;x/b").rawPath(), "/a;x/b");
}

TEST(URL, FileURLsAndQUrlAdapter) {
  // ";" has to be escaped in a file path, or the rest of the name would be read as parameters;
  // path() decodes it again.
  const URL f = URL::fileURLWithPath(QStringLiteral("/tmp/a b;c.txt"), false);
  EXPECT_EQ(f.absoluteString(), "file:///tmp/a%20b%3Bc.txt");
  EXPECT_TRUE(f.isFileURL());
  EXPECT_EQ(f.path(), "/tmp/a b;c.txt");
  EXPECT_EQ(URL::fileURLWithPath(QStringLiteral("/tmp"), true).absoluteString(), "file:///tmp/");
  const URL q = URL::fromQUrl(QUrl(QStringLiteral("https://h.org/a b")));
  EXPECT_EQ(q.absoluteString(), "https://h.org/a%20b");
  EXPECT_EQ(q.toQUrl().host(), "h.org");
}

// RFC 3986 5.4.1 and 5.4.2, anchors kept and no standardisation. The
// differences are the resolver's own rules: an empty link gives nil, and the
// link filter drops a scheme not followed by "//" ("g:h", "http:g").
TEST(URL, RFC3986ResolutionVectors) {
  // The last segment "d;p" and the query go before a relative link is merged: "../g" gives
  // "/b/c/../g", which reduces to "/b/g". "?y" keeps the segment and replaces just the query.
  const URL base = parse("http://a/b/c/d;p?q");
  struct Case {
    const char* link;
    const char* result;
  } cases[] = {
      {"g:h", ""}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"}, {"../", "http://a/b/"},
      {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"}, {"../../g", "http://a/g"},
      // 5.4.2
      {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(URLRelativeTo(base, QString::fromUtf8(c.link), false, 4, false).absoluteString().toStdString(),
              std::string(c.result));
  }
  EXPECT_TRUE(URLRelativeTo(base, QStringLiteral(""), false, 4, false).isNull());  // the resolver's own rule
  // The plain resolution of the URL type follows the RFC there.
  EXPECT_EQ(URL::fromString(QStringLiteral(""), base).absoluteString(), "http://a/b/c/d;p?q");
  // The same two links give nil in the table above; here no link filter runs, so the scheme makes
  // them absolute.
  EXPECT_EQ(URL::fromString(QStringLiteral("g:h"), base).absoluteString(), "g:h");
  EXPECT_EQ(URL::fromString(QStringLiteral("http:g"), base).absoluteString(), "http:g");
}

// Random base/link pairs against Python's urljoin. Differences are only the
// resolver's own rules, each named below.
TEST(URL, AgreesWithPythonURLJoin) {
  const char* bases[] = {"http://a/b/c/d;p?q", "https://h.org/dir/page.html", "http://h/", "http://h",
                         "https://u:p@h.org/a/b/?x=1#f", "ftp://f.org/pub/x/"};
  const char* first[] = {"g", "..", ".", "x y", "a%20b", "?q=1", "#top", "/abs", "//other.org/p", "seg/",
                         "http://z.org/q", "mailto:a@b.c", ";p", "c.html", "ftp://f.org/", "%7E", "./"};
  // Pieces for the later parts of a link: none holds a scheme or a leading slash, so those forms
  // appear just at the start.
  const char* more[] = {"g", "..", ".", "x y", "a%20b", "?q=1", "#top", "c.html", ";p", "%7E", "d/"};
  // The fixed seed gives the same pairs in each run, so a failure can be repeated.
  QRandomGenerator random(1234);
  QStringList basesUsed;
  QStringList links;
  for (int i = 0; i < 400; ++i) {
    basesUsed << QString::fromLatin1(bases[random.bounded(int(std::size(bases)))]);
    QString link = QString::fromLatin1(first[random.bounded(int(std::size(first)))]);
    // Zero to two more pieces follow, with a slash put in where the link lacks one: "g", ".." and
    // "c.html" make "g/../c.html".
    for (int k = random.bounded(3); k > 0; --k) {
      if (!link.endsWith(u'/')) link += u'/';
      link += QString::fromLatin1(more[random.bounded(int(std::size(more)))]);
    }
    links << link;
  }
  // A link the strict parser refuses (a blank) resolves in
  // its escaped form through the escape retry, so Python is asked for that.
  QStringList asked;
  for (const QString& link : links)
    asked << (URL::fromString(link).isNull() ? addPercentEscapesToStringURLIfNecessary(link) : link);
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QStringLiteral("import sys, urllib.parse\n"
                                                     "for line in sys.stdin.read().split('\\n'):\n"
                                                     "  if not line: continue\n"
                                                     "  b, l = line.split('\\t')\n"
                                                     "  print(urllib.parse.urljoin(b, l))\n")});
  ASSERT_TRUE(python.waitForStarted(60000));
  QString input;
  // Tab and newline delimit the fields and records, which works because no base or piece contains
  // either.
  for (int i = 0; i < links.size(); ++i) input += basesUsed[i] + u'\t' + asked[i] + u'\n';
  python.write(input.toUtf8());
  // The script reads until end of input, so it would keep waiting if the channel stayed open, and
  // waitForFinished would time out.
  python.closeWriteChannel();
  ASSERT_TRUE(python.waitForFinished(60000));
  const QStringList expected = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  // Results are matched by index, so a lost or extra line would shift the pairs after it; the test
  // stops here in that case.
  ASSERT_EQ(expected.size(), links.size());
  int compared = 0;
  for (int i = 0; i < links.size(); ++i) {
    const QString& link = links[i];
    // The resolver gets the link as generated, not its escaped form in asked, so its own escape
    // retry is tested.
    const QString ours = URLRelativeTo(URL::fromString(basesUsed[i]), link, false, 4, false).absoluteString();
    SCOPED_TRACE((basesUsed[i] + QStringLiteral(" + ") + link).toStdString());
    if (link.startsWith(QLatin1String("mailto:"))) {
      // Messaging links are taken as they are, unresolved (nil when invalid).
      EXPECT_EQ(ours.toStdString(), URL::fromString(link).absoluteString().toStdString());
      continue;
    }
    EXPECT_EQ(ours.toStdString(), expected[i].toStdString());
    ++compared;
  }
  // One of the 17 first pieces is the mailto link, so about 24 of 400 pairs are skipped on
  // average; the bound makes sure that most were really compared.
  EXPECT_GT(compared, 300);
}

TEST(URL, Standardized) {
  EXPECT_EQ(parse("http://h/a/./b/../c").standardized().absoluteString(), "http://h/a/c");
  const URL same = parse("http://h/a/b");
  EXPECT_EQ(same.standardized(), same);
  // The "." goes, the first ".." takes c and the second takes b, leaving "/a/g". The next line
  // shows that a path without a leading slash stays relative.
  EXPECT_EQ(removeDotSegments(u"/a/b/c/./../../g"), "/a/g");
  EXPECT_EQ(removeDotSegments(u"mid/content=5/../6"), "mid/6");
}

}  // namespace
}  // namespace orvix::web
