/*
 * Checks the string helpers against literal inputs and results, one test per group: host labels
 * and store paths, query and fragment, typed input, components, and link lists. Tables of cases
 * drive the larger groups, with the input streamed on failure so the row can be found. Each test
 * sets up its own data, so they can run in any order; within the text-fragment checks the output
 * strings are reused, which also shows old values being cleared.
 */
#include "web/urls/url_string_parts.h"

#include <gtest/gtest.h>

#include "text/crc32.h"

namespace orvix::web {
namespace {

TEST(URLStringParts, HostLabels) {
  EXPECT_EQ(invertedHost(QStringLiteral("WWW.H.Lan")), "lan.h.www");
  EXPECT_TRUE(invertedHost(QStringLiteral("")).isNull());
  EXPECT_EQ(hostComponents(QStringLiteral("A.b")), QStringList({"A", "b"}));
  EXPECT_EQ(invertedHostComponents(QStringLiteral("a.b.c.d"), 2), QStringList({"d", "c.b.a"}));
  EXPECT_EQ(invertedHostComponents(QStringLiteral("a..b.")), QStringList({"b", "a"}));
  EXPECT_EQ(invertedHostComponents(QStringLiteral("a.b"), 5), QStringList({"b", "a"}));

  // A joined tail of 300 characters: 242 characters and eight hex digits.
  QString host = QStringLiteral("top");
  // Gives 61 labels. Inverted, "top" leads and sixty "abcd" follow, so the joined tail has 60 * 4
  // + 59 = 299 characters, above the limit of 250.
  for (int i = 0; i < 60; ++i) host.prepend(QStringLiteral("abcd."));
  const QStringList labels = invertedHostComponents(host, 2);
  ASSERT_EQ(labels.size(), 2);
  const QString joined = invertedHostComponents(host).mid(1).join(u'.');
  ASSERT_EQ(joined.size(), 299);
  EXPECT_EQ(labels[1], joined.left(242) + QStringLiteral("%1").arg(text::crc32(joined), 8, 16, QChar(u'0')));
  EXPECT_EQ(labels[1].size(), 250);

  EXPECT_EQ(stringByAppendingInvertedHostComponentsToPath(QStringLiteral("www.h.lan"), QStringLiteral("/s")),
            "/s/lan/h/www");
  EXPECT_EQ(stringByAppendingInvertedHostComponents(QStringLiteral("a.b.c"), 2, QStringLiteral("/s/")), "/s/c/b.a");
  EXPECT_EQ(stringByAppendingInvertedHostComponentsToPath(QString(), QStringLiteral("/s")), "/s");
  EXPECT_TRUE(stringByAppendingInvertedHostComponentsToPath(QStringLiteral("h"), QString()).isNull());
}

TEST(URLStringParts, QueryFragmentAndTextFragments) {
  EXPECT_TRUE(query(QStringLiteral("http://h/a")).isNull());
  EXPECT_EQ(query(QStringLiteral("http://h/a?")), "?");
  EXPECT_EQ(query(QStringLiteral("http://h/a?x=1#f")), "?x=1#f");
  EXPECT_EQ(fragment(QStringLiteral("http://h/a#f#g")), "f#g");
  const QString s = QStringLiteral("http://h/p?a=1&b=2");
  EXPECT_EQ(queryParamNamed(s, QStringLiteral("b")), "2");
  EXPECT_TRUE(containsQueryParamNamed(s, QStringLiteral("a")));
  EXPECT_EQ(numberOfQueryParams(s), 2u);
  EXPECT_EQ(queryParams(s)->size(), 2);
  EXPECT_FALSE(queryParams(QStringLiteral("http://h/")).has_value());
  // paramNamed scans from offset 0, so it reads a bare parameter list; queryParamNamed needs a "?"
  // first and finds nothing in the same text.
  EXPECT_EQ(paramNamed(QStringLiteral("x=1&y=2"), QStringLiteral("y")), "2");
  EXPECT_TRUE(queryParamNamed(QStringLiteral("x=1&y=2"), QStringLiteral("y")).isNull());  // no "?"
  EXPECT_EQ(stringByReplacingQueryParamNamed(s, QStringLiteral("a"), QStringLiteral("9")), "http://h/p?a=9&b=2");
  EXPECT_EQ(stringByReplacingQueryParamNamed(QStringLiteral("http://h/"), QStringLiteral("a"), QString()),
            "http://h/");

  // end and suffix start with text, so the check for null proves that they were reset.
  QString prefix, start, end = QStringLiteral("x"), suffix = QStringLiteral("y");
  EXPECT_TRUE(getTextFragmentPrefix(QStringLiteral(":~:text=pre-,start"), &prefix, &start, &end, &suffix));
  EXPECT_EQ(prefix, "pre");
  EXPECT_EQ(start, "start");
  EXPECT_TRUE(end.isNull() && suffix.isNull());
  // Both trailing dashes go before the escape is decoded. Null output pointers are allowed and
  // skipped.
  EXPECT_TRUE(getTextFragmentPrefix(QStringLiteral(":~:text=a%20b--,x"), &prefix, &start, nullptr, nullptr));
  EXPECT_EQ(prefix, "a b");
  // prefix still holds "a b" from the call above; it must come back null because "only" has no
  // dash.
  EXPECT_TRUE(getTextFragmentPrefix(QStringLiteral(":~:text=only"), &prefix, &start, nullptr, nullptr));
  EXPECT_TRUE(prefix.isNull());
  EXPECT_FALSE(getTextFragmentPrefix(QStringLiteral(":~:text=pre-"), &prefix, &start, nullptr, nullptr));
  EXPECT_FALSE(getTextFragmentPrefix(QStringLiteral("text=x"), &prefix, &start, nullptr, nullptr));
}

TEST(URLStringParts, TypedInput) {
  struct Case {
    const char* text;
    const char* location;  // "" for nil
  } cases[] = {
      {"  someone@example.org ", "someone@example.org"},
      {"http://h", "http://h"},
      {"www.h.org", "www.h.org"},
      {"mailto:x", "mailto:x"},
      {"two words.org", ""},
      {"a.b", ""},            // no www, ftp or single "@"
      {"a@", ""},             // shorter than 4
      {"a@b@c.d", ""},        // two "@"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(possibleInternetLocation(QString::fromLatin1(c.text)).toStdString(), std::string(c.location))
        << c.text;
  }
  // The line end counts as white space and makes the text refused, unless the flag removes it
  // first.
  EXPECT_TRUE(possibleInternetLocation(QStringLiteral("http://h/\nx")).isNull());
  EXPECT_EQ(possibleInternetLocation(QStringLiteral("http://h/\nx\t"), true), "http://h/x");

  EXPECT_EQ(stringByFormattingURL(QStringLiteral("<http://h/a>\n")), "http://h/a");
  EXPECT_EQ(stringByFormattingURL(QStringLiteral("John Doe <john@h.org>")), "john@h.org");
  EXPECT_EQ(stringByFormattingURL(QStringLiteral("  message:<id@h>  ")), "message:<id@h>");
  // The brackets do not enclose the whole text and there is no "@", so the words around them stay.
  EXPECT_EQ(stringByFormattingURL(QStringLiteral("see <http://h/> now")), "see http://h/ now");
  EXPECT_EQ(stringByFormattingURL(QStringLiteral("http://h/\r\na\u2028")), "http://h/a");

  EXPECT_EQ(stringByFormattingQueryTerm(QStringLiteral("  a  b+c:? "), 4), "+a+b%2Bc%3A%3F+");
  // Runs of blanks shrink to one but are not trimmed at the ends, hence the leading and trailing
  // "+". The typed plus comes out as "%2B".
  EXPECT_EQ(stringByFormattingQueryTerm(QStringLiteral("a b"), 4, false), "a%20b");
  EXPECT_EQ(stringByFormattingQueryTerm(QStringLiteral("ä"), 4), "%C3%A4");
  // The same letter is two bytes in UTF-8 and one byte here, so the encoding decides the number of
  // escapes.
  EXPECT_EQ(stringByFormattingQueryTerm(QStringLiteral("ä"), 5), "%E4");  // ISO Latin 1
}

TEST(URLStringParts, Components) {
  struct Case {
    const char* text;
    const char* extension;  // "" for nil
  } cases[] = {
      {"http://h/a/b.PDF?x=1", "PDF"}, {"http://h/a.html#x", "html"}, {"http://h.org", ""},
      {"http://h/a.php&x", "php"},     {"http://h/a.?x", ""},        {"/a/b.txt", "txt"},
      {"x", ""},                       {"http://h/dir.d/", "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stringURLPathExtension(QString::fromLatin1(c.text)).toStdString(), std::string(c.extension)) << c.text;
  }
  const QStringList pdf = {QStringLiteral("pdf")};
  EXPECT_TRUE(stringURLMatchingExtensions(QStringLiteral("http://h/a.PDF"), &pdf));
  EXPECT_FALSE(stringURLMatchingExtensions(QStringLiteral("http://h/a.PDF"), nullptr));

  EXPECT_EQ(stringURLScheme(QStringLiteral("mailto:a@b")), "mailto");
  EXPECT_TRUE(stringURLScheme(QStringLiteral("a/b:c")).isNull());
  EXPECT_EQ(stringURLWithoutScheme(QStringLiteral("http://h/a")), "h/a");
  EXPECT_EQ(stringURLWithoutScheme(QStringLiteral("file:///")), "");
  EXPECT_EQ(stringURLWithoutScheme(QStringLiteral("h/a:b")), "h/a:b");
  EXPECT_EQ(stringURLWithAlternateHTTPScheme(QStringLiteral("http://h")), "https://h");
  EXPECT_EQ(stringURLWithAlternateHTTPScheme(QStringLiteral("https://h")), "http://h");
  EXPECT_TRUE(stringURLWithAlternateHTTPScheme(QStringLiteral("ftp://h")).isNull());
  EXPECT_EQ(stringURLWithoutCredentials(QStringLiteral("http://u:p@h/a")), "http://h/a");
  EXPECT_EQ(stringURLWithoutCredentials(QStringLiteral("~/u:p@x")), "~/u:p@x");
  EXPECT_EQ(stringURLWithoutCredentials(QStringLiteral("http://h/a b")), "http://h/a b");  // unparsable
  EXPECT_EQ(displayStringURL(QStringLiteral("https://u:p@www.h.org/a//")), "h.org/a");
  EXPECT_EQ(stringByAbbreviatingFileURL(QStringLiteral("file://localhost/a/b")), "/a/b");
  EXPECT_EQ(stringByAbbreviatingFileURL(QStringLiteral("file:///a/b")), "/a/b");
  // The prefix is matched with case, so this one is not shortened.
  EXPECT_EQ(stringByAbbreviatingFileURL(QStringLiteral("FILE:///a")), "FILE:///a");
}

TEST(URLStringParts, ListsAndParameters) {
  // The last segment of the base gives way to the link: "a.html" lands in "/d/". "://bad" does not
  // resolve and is dropped without leaving a gap.
  const URL base = URL::fromString(QStringLiteral("http://h/d/p.html"));
  EXPECT_EQ(absoluteStringsUsingBaseURL({QStringLiteral("a.html"), QStringLiteral("://bad"), QStringLiteral("/b")},
                                        base),
            QStringList({"http://h/d/a.html", "http://h/b"}));
  QString s = QStringLiteral("http://h/p");
  // First parameter, so it opens with "?"; the blank and "&" in the value are escaped. The two
  // calls with an empty value or name add nothing, and "t" then joins with "&".
  appendParameter(s, QStringLiteral("q"), QStringLiteral("a b&c"));
  appendParameter(s, QStringLiteral("r"), QStringLiteral(""));
  appendParameter(s, QStringLiteral(""), QStringLiteral("x"));
  appendParameter(s, QStringLiteral("t"), QStringLiteral("1"));
  EXPECT_EQ(s, "http://h/p?q=a%20b%26c&t=1");
}

}  // namespace
}  // namespace orvix::web
