/*
 * Runs tables of dirty links, relative links and schemes through the functions and compares each
 * result with the expected one. The cleaning table is run twice per row, with and without percent
 * decoding, and keeps null apart from empty text. The prefix test is checked directly on raw
 * units, including a length shorter than the text and a null pointer.
 */
#include "formats/link_normalization.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

TEST(LinkNormalization, NormalizedStringURL) {
  // The plain and decoded columns differ only for "x%41". The "%C3%A9" row shows that escapes from
  // 0x80 up stay even when decoding, and "a%2" that an incomplete escape is left alone.
  struct Case {
    QString in;
    QString plain;    // decode false; null for nil
    QString decoded;  // decode true
  } cases[] = {
      {u"  http://example.org/a\n"_qs, u"http://example.org/a"_qs, u"http://example.org/a"_qs},
      {u"http://exa\nmple.org/\ta"_qs, u"http://example.org/a"_qs, u"http://example.org/a"_qs},
      {u" \t "_qs, QString(), QString()},
      {u"\r\n\u2028"_qs, QString(), QString()},
      {u"\"http://example.org/\""_qs, u"http://example.org/"_qs, u"http://example.org/"_qs},
      {u"\\\"http://example.org/\\\""_qs, u"http://example.org/"_qs, u"http://example.org/"_qs},
      {u"a\\b\\c.html"_qs, u"a/b/c.html"_qs, u"a/b/c.html"_qs},
      {u"a\\b?x=\\y"_qs, u"a\\b?x=\\y"_qs, u"a\\b?x=\\y"_qs},
      {u"/s?a=1&amp;b=2&#38;c=3"_qs, u"/s?a=1&b=2&c=3"_qs, u"/s?a=1&b=2&c=3"_qs},
      {u"/caf&eacute;.html"_qs, u"/caf&eacute;.html"_qs, u"/caf&eacute;.html"_qs},
      {u"http://example.org/%20%22"_qs, u"http://example.org/"_qs, u"http://example.org/"_qs},
      {u"http://example.org/a%5d%3E%0A"_qs, u"http://example.org/a"_qs, u"http://example.org/a"_qs},
      {u"%20"_qs, QString(), QString()},
      {u"x%41"_qs, u"x%41"_qs, u"xA"_qs},
      {u"x%C3%A9"_qs, u"x%C3%A9"_qs, u"x%C3%A9"_qs},
      {u"a%2"_qs, u"a%2"_qs, u"a%2"_qs},
      {u"\"\""_qs, QString(), QString()},
      {u"\"\"a\"\""_qs, u"a"_qs, u"a"_qs},
      {u"\" a \""_qs, u" a "_qs, u" a "_qs},  // blanks inside the quotes stay
      {u"\uFEFFhttp://x.org/\uFFFC"_qs, u"http://x.org/"_qs, u"http://x.org/"_qs},
      {u"\x01x"_qs, u"\x01x"_qs, u"\x01x"_qs},  // other control units stay
  };
  for (const Case& c : cases) {
    // Leaves the second argument out, which also pins its default to no decoding.
    const QString plain = normalizedStringURL(c.in);
    const QString decoded = normalizedStringURL(c.in, true);
    // QString compares a null and an empty string as equal, so the value check below could not
    // tell them apart.
    EXPECT_EQ(plain.isNull(), c.plain.isNull()) << qPrintable(c.in);
    EXPECT_EQ(plain, c.plain) << qPrintable(c.in);
    EXPECT_EQ(decoded.isNull(), c.decoded.isNull()) << qPrintable(c.in);
    EXPECT_EQ(decoded, c.decoded) << qPrintable(c.in);
  }
  EXPECT_TRUE(normalizedStringURL(QString()).isNull());
  EXPECT_TRUE(normalizedStringURL(u""_qs).isNull());
  // Long links take the heap buffer.
  const QString longLink = u"http://example.org/"_qs + QString(5000, u'a');
  // The link has 19 + 5000 units, well over the 2048 held inline. The blanks in front and the
  // escape behind make sure both ends are still trimmed at that size.
  EXPECT_EQ(normalizedStringURL(u"  "_qs + longLink + u"%20"_qs), longLink);
}

TEST(LinkNormalization, RelativeLinks) {
  EXPECT_EQ(normalizedRelLink(u"img/a.png"_qs), u"/img/a.png"_qs);
  // The blank and line break must go before the slash is added, otherwise the result would start
  // with "/ ".
  EXPECT_EQ(normalizedRelLink(u" img/a.png\n"_qs), u"/img/a.png"_qs);
  EXPECT_EQ(normalizedRelLink(u"./a.png"_qs), u"./a.png"_qs);
  EXPECT_EQ(normalizedRelLink(u"/a.png"_qs), u"/a.png"_qs);
  EXPECT_EQ(normalizedRelLink(u"https://example.org/a.png"_qs), u"https://example.org/a.png"_qs);
  // Nothing usable stays null instead of becoming "/".
  EXPECT_TRUE(normalizedRelLink(u"  "_qs).isNull());
}

TEST(LinkNormalization, FilterLink) {
  struct Case {
    const char16_t* link;
    bool filtered;
  } cases[] = {
      {u"", false},
      {u"#", true}, {u"&", true}, {u"-", true}, {u":", true}, {u"a", false},
      {u"mailto:a", true}, {u"about:blank", true}, {u"javascript:void(0)", true}, {u"news:", true},
      {u"feed:https://example.org/rss", false}, {u"FEED:x", false},
      {u"javascript://x", true}, {u"JavaScript://x", true},
      {u"http://example.org", false}, {u"https://example.org", false}, {u"ftp://x", false}, {u"file:///x", false},
      {u"skype://x", true}, {u"tg://x", true}, {u"tel://1", true}, {u"irc://x", true}, {u"sms://x", true},
      {u"data://x", true}, {u"Data://x", false}, {u"rdar://1", true},
      {u"about://x", true}, {u"About://x", false}, {u"ymsgr://x", true}, {u"sword://x", true},
      {u"webcal://x", true}, {u"callto://x", true}, {u"sherlock://x", true}, {u"x-man-page://ls", true},
      {u"applescript://x", true}, {u"orvixaddress://x", true},
      {u"x-orvix://a", true}, {u"x-orvix-wiki://a", true}, {u"x-orvixaddress-book://a", true},
      {u"svn+ssh://x", false}, {u":x", false}, {u"http", false}, {u"a-b", false}, {u"1http://x", false},
      {u"q://x", false}, {u"unknown://x", false},
  };
  // The link is printed on failure, since all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(filterLink(QStringView(c.link)), c.filtered) << QString::fromUtf16(c.link).toStdString();
}

TEST(LinkNormalization, PrefixNoCase) {
  const char16_t text[] = u"HTTP://x";
  EXPECT_TRUE(fastHasPrefixNoCase(text, 8, u"http:"));
  // The text goes on after four units, but the given length must decide, so a five-unit prefix
  // cannot match.
  EXPECT_FALSE(fastHasPrefixNoCase(text, 4, u"http:"));
  EXPECT_FALSE(fastHasPrefixNoCase(text, 8, u""));
  EXPECT_FALSE(fastHasPrefixNoCase(nullptr, 0, u"x"));
}

}  // namespace
}  // namespace orvix::formats
