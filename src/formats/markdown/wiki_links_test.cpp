/*
 * Checks the link scanners and splitters on short literal texts. The helpers wiki() and
 * schemeLinks() run a scanner and collect what its handler receives, so a test compares whole
 * lists, including their order. The cases cover the three kinds of wiki link, the Markdown
 * exclusions, the parts of a link, and addresses in plain text, HTML and mail form. The last test
 * bounds the time of the e-mail pattern on a very long input.
 */
#include "formats/markdown/wiki_links.h"

#include <gtest/gtest.h>

#include "text/fast_word_enumerator.h"
#include "text/string_units.h"

namespace orvix::formats {
namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// One reported link: the text cut out at the reported position, its location and its kind number.
struct Found {
  QString text;
  uint64_t location;
  int kind;
  friend bool operator==(const Found&, const Found&) = default;
};
// Lets a failed comparison print readable values, such as (York@7 k0).
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "(" << f.text.toStdString() << "@" << f.location << " k" << f.kind << ")";
}

// Without a range the whole text is searched. Cutting the text by location and length also checks
// the reported length.
std::vector<Found> wiki(const QString& s, const QStringList& names, uint64_t options, Range range = RangeNotFound) {
  if (!range.found()) range = makeRange(0, text::length(s));
  std::vector<Found> out;
  enumerateWikiLinks(s, names, options, range, [&](text::FastWordEnumerator&, uint64_t loc, uint64_t len, int kind) {
    out.push_back({s.mid(qsizetype(loc), qsizetype(len)), loc, kind});
  });
  return out;
}

TEST(WikiLinksTest, NamesCamelCaseAndBrackets) {
  // Overlapping names are both reported, because each starts at a word of its own.
  EXPECT_EQ(wiki(U("in New York"), {U("New York"), U("York")}, 0),
            (std::vector<Found>{{U("New York"), 3, 0}, {U("York"), 7, 0}}));
  EXPECT_EQ(wiki(U("in new york today"), {U("New York")}, WikiLinkIgnoreCase),
            (std::vector<Found>{{U("new york"), 3, 0}}));
  EXPECT_TRUE(wiki(U("in new york"), {U("New York")}, 0).empty());
  EXPECT_TRUE(wiki(U("Newyorker"), {U("New")}, 0).empty());                       // must end at a word end
  // "New York" would end inside "Yorkers", so the shorter name is taken.
  EXPECT_EQ(wiki(U("New Yorkers"), {U("New York"), U("New")}, 0), (std::vector<Found>{{U("New"), 0, 0}}));

  // "Wiki" has a single capital, "WIKIword" a capital in second place, and in "OpenGL" no
  // lowercase letter follows the "G".
  EXPECT_EQ(wiki(U("WikiWord McDonald Wiki WIKIword OpenGL"), {}, WikiLinkCamelCase),
            (std::vector<Found>{{U("WikiWord"), 0, 1}, {U("McDonald"), 9, 1}}));

  const QString page = U("see [[Page One|shown#part]] end");
  const auto links = wiki(page, {}, WikiLinkSquareBrackets);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].text, U("Page One|shown#part"));
  // The length covers name, separators, description and fragment: 8 + 1 + 5 + 1 + 4 = 19.
  EXPECT_EQ(links[0].text.size(), 19);
  EXPECT_EQ(links[0].kind, 2);
  EXPECT_TRUE(wiki(U("![[image]]"), {}, WikiLinkSquareBrackets).empty());
  EXPECT_TRUE(wiki(U("[[a\nb]]"), {}, WikiLinkSquareBrackets).empty());
  // The second link shows that the state is back at zero after the first, and that two words in
  // one link give one report.
  EXPECT_EQ(wiki(U("[[a]] and [[b c]]"), {}, WikiLinkSquareBrackets),
            (std::vector<Found>{{U("a"), 2, 2}, {U("b c"), 12, 2}}));
  // Options 3 ask for CamelCase and brackets together, yet the short range returns before any pass
  // runs.
  EXPECT_TRUE(wiki(U("x"), {U("x")}, 3).empty());   // a range shorter than 2
  // Ignoring case alone asks for nothing: there are no names and neither of the other passes is
  // chosen.
  EXPECT_TRUE(wiki(U("abc"), {}, WikiLinkIgnoreCase).empty());
}

TEST(WikiLinksTest, MarkdownExclusions) {
  const QStringList names{U("Name")};
  const uint64_t md = WikiLinkMarkdown;
  struct Case {
    const char* text;
    size_t found;
  } cases[] = {
      {"a Name b", 1},
      {"a `Name` b", 0},
      {"a $Name$ b", 0},
      {"see [text Name](url)", 0},
      {"see [t](Name)", 0},
      {"para\n\tName here", 0},          // tab-indented code after a plain paragraph
      {"- item\n\tName here", 1},         // a tab continues a list item
      {"a <span title=Name> b", 0},
      {"```\nName\n```\nName", 1},
      {"Title: Name\n\nName", 1},        // the metadata block is skipped
  };
  // The text is added to the message, since the counts alone would not tell which case failed.
  for (const Case& c : cases) EXPECT_EQ(wiki(U(c.text), names, md).size(), c.found) << c.text;
  const QString meta = U("Title: Name here\nKey: Name\n\nName");
  // Units 2 to 13 lie within the first metadata line and contain its "Name", so nothing may be
  // left to search.
  EXPECT_TRUE(wiki(meta, names, md, makeRange(2, 12)).empty());
  // The first link lies in a code span. The second starts at 11, so its inner text is reported at
  // 13.
  EXPECT_EQ(wiki(U("`[[Page]]` [[Real]]"), {}, md | WikiLinkSquareBrackets), (std::vector<Found>{{U("Real"), 13, 2}}));
}

TEST(WikiLinksTest, LinkParts) {
  QString name, fragment, description;
  struct Case {
    const char* link;
    const char* name;
    const char* fragment;  // nullptr: nil
    const char* description;
  } cases[] = {
      {"Page One|shown#part", "Page One", "part", "shown"},
      {"Page", "Page", nullptr, "Page"},
      {"Page#sec", "Page", "sec", "Page"},
      {"name#a|b", "name", "a|b", "name"},
      {"name|desc", "name", nullptr, "desc"},
      {"name|", "name", nullptr, "name"},
      {"name|d#", "name", nullptr, "d"},
  };
  // The three strings are reused, so a value left over from the case before would show up here.
  for (const Case& c : cases) {
    getWikiLinkName(U(c.link), &name, &fragment, &description);
    EXPECT_EQ(name, U(c.name)) << c.link;
    // Null and empty compare equal in Qt, so a missing fragment needs a check of its own.
    EXPECT_EQ(fragment.isNull(), c.fragment == nullptr) << c.link;
    if (c.fragment) {
      EXPECT_EQ(fragment, U(c.fragment)) << c.link;
    }
    EXPECT_EQ(description, U(c.description)) << c.link;
  }
  EXPECT_EQ(wikiLinkName(U("Page One|shown#part")), U("Page One"));
  EXPECT_EQ(wikiLinkDescription(U("Page One|shown#part")), U("shown"));
  EXPECT_EQ(wikiLinkFragment(U("Page One|shown#part")), U("part"));
  EXPECT_EQ(wikiLinkDescription(U("Page#x")), U("Page"));
  // The single-part function reports a "#" with nothing behind it as an empty fragment.
  EXPECT_EQ(wikiLinkFragment(U("Page#")), U(""));
  EXPECT_TRUE(wikiLinkFragment(U("Page")).isNull());
  EXPECT_TRUE(isSquareBracketWikiLink(U("[[a]]")));
  // Four units are brackets alone; a link needs at least one unit between them.
  EXPECT_FALSE(isSquareBracketWikiLink(U("[[]]")));
  EXPECT_EQ(innerSquareBracketWikiLink(U("[[ a b ]]")), U("a b"));
  EXPECT_EQ(innerSquareBracketWikiLink(U("[[]]")), U("[[]]"));
}

// Collects links in the order reported and checks that every position cuts exactly that link out
// of the text.
QStringList schemeLinks(const QString& s, const QString& scheme) {
  QStringList out;
  enumerateLinksWithScheme(s, scheme, [&](const QString& link, uint64_t loc, uint64_t len) {
    EXPECT_EQ(s.mid(qsizetype(loc), qsizetype(len)), link);
    out.append(link);
  });
  return out;
}

TEST(SchemeLinksTest, PlainTextHtmlAndMail) {
  // The bracket ends the first and last address and the full stop is cut from the second. "ax:abc"
  // has a letter before the scheme, and "x:..." has no letter or digit behind it.
  EXPECT_EQ(schemeLinks(U("see (x:abc), and x:def. ax:abc x:... [x:ghi]"), U("x")),
            (QStringList{U("x:abc"), U("x:def"), U("x:ghi")}));
  // The http link comes first although it stands later in the text, because the two schemes are
  // searched in separate passes.
  EXPECT_EQ(schemeLinks(U("a https://s.org/1 b http://p.org/2?"), U("www")),
            (QStringList{U("http://p.org/2"), U("https://s.org/1")}));
  EXPECT_EQ(schemeLinks(U("write ann.lee+x@mail.example.org, or mailto:bob@b.co!"), U("mailto")),
            (QStringList{U("ann.lee+x@mail.example.org"), U("mailto:bob@b.co")}));
  EXPECT_TRUE(schemeLinks(U("no@tld a@b.c"), U("mailto")).isEmpty());
  // The requested scheme is lowercased before the search, but the text is not, so its uppercase
  // form is missed.
  EXPECT_EQ(linksOfMarkdownWithScheme(U("x-orvix-wiki:Page and X-ORVIX-WIKI:no"), U("X-Orvix-Wiki")),
            QSet<QString>{U("x-orvix-wiki:Page")});

  // One page with a base, a relative link, a mail link, a link of another scheme and an address
  // that stands only in the text.
  const QString html = U("<html><head><base href=\"http://h.org/dir/\"></head><body>"
                         "<a href=\"page.html\">p</a> <a href=\"mailto:a@b.org\">m</a> "
                         "<a href=\"x-app:open\">x</a> text https://t.org/z</body></html>");
  // The relative link is resolved against the page's base, and the second address comes from the
  // text pass.
  EXPECT_EQ(*linksOfHTMLWithScheme(html, U("www")), (QSet<QString>{U("http://h.org/dir/page.html"), U("https://t.org/z")}));
  EXPECT_EQ(*linksOfHTMLWithScheme(html, U("x-app")), QSet<QString>{U("x-app:open")});
  EXPECT_TRUE(linksOfHTMLWithScheme(html, U("mailto"))->contains(U("mailto:a@b.org")));
  // A null page gives no set at all, as opposed to an empty one.
  EXPECT_FALSE(linksOfHTMLWithScheme(QString(), U("www")));
}

TEST(SchemeLinksTest, EmailPatternEndsOnHostileRuns) {
  // A megabyte of letters and dots: the pattern backtracks heavily; the
  // match limit ends it instead of the process hanging.
  QString token;
  token.reserve(1 << 20);
  while (token.size() < (1 << 20)) token.append(U("abcdefg."));
  // Nothing follows the "@", so there is no domain that could complete a match.
  token.append(U("@"));
  const auto start = std::chrono::steady_clock::now();
  schemeLinks(token, U("mailto"));
  // The bound is wide on purpose: it tells an endless run from a slow machine and does not measure
  // speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace orvix::formats
