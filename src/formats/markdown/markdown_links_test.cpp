/*
 * Tests the Markdown enumerators, the image functions and the plain text detector on short strings
 * with exact ranges, then compares inline targets with those of the cmark program. Most tests
 * collect matches through a handler that returns false, which runs the enumeration to its end. The
 * comparison has a fixed part, where both lists must be equal, and a survey of Markdown files on
 * the machine, where a share of 90 percent is enough.
 */
#include "formats/markdown/markdown_links.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"
#include "text/string_units.h"

namespace orvix::formats {
namespace {

using text::testing::isSameString;

QString U(const char* s) { return QString::fromUtf8(s); }

// The elements outlive the enumeration here. Their characters pointer refers to the units of s, so
// tests should read the copied strings and ranges instead.
std::vector<MarkdownElement> elements(const QString& s, uint32_t kinds = 3) {
  std::vector<MarkdownElement> out;
  enumerateMarkdownElements(s, kinds, makeRange(0, text::length(s)), [&](const MarkdownElement& e) {
    out.push_back(e);
    return false;
  });
  return out;
}

TEST(MarkdownElementsTest, LinksAndImages) {
  auto one = elements(U("[a](b)"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].kind, MarkdownElementLink);
  EXPECT_EQ(one[0].text, U("a"));
  EXPECT_EQ(one[0].textRange, makeRange(1, 1));
  EXPECT_EQ(one[0].target, U("b"));
  EXPECT_EQ(one[0].targetRange, makeRange(4, 1));
  EXPECT_EQ(one[0].line, 0u);
  EXPECT_EQ(one[0].range, makeRange(0, 6));

  // A size after a space is cut off, while a title stays in the target. In "b?c=d e" the space
  // comes after the "=", so nothing is cut.
  struct Target {
    const char* text;
    const char* target;
  } targets[] = {
      {"![x](y.png =100x50)", "y.png"},
      {"![x](y.png 'T')", "y.png 'T'"},
      {"[a](b?c=d e)", "b?c=d e"},
      {"[a](b(c)d)", "b(c)d"},
      {"[a\nb](u)", "u"},
      {"[t][label]", "label"},
  };
  for (const Target& c : targets) {
    auto e = elements(U(c.text));
    ASSERT_EQ(e.size(), 1u) << c.text;
    EXPECT_EQ(e[0].target, U(c.target)) << c.text;
  }
  // Each string breaks one rule: a second line break in a link text, a break in an image text, an
  // escaped bracket, a code run, no target, a nested bracket, a break in the target, and a
  // metadata line.
  for (const char* none : {"[a\nb\nd](u)", "![a\nb](u)", "\\[a](b)", "`[a](b)`", "[text] alone", "[a [b] c](u)",
                           "[a](b\nc)", "Title: [a](b)\n"})
    EXPECT_TRUE(elements(U(none)).empty()) << none;

  // The image closes at 7 and is reported first. The link text then starts at 8, where its "]"
  // stands, so it is empty.
  auto nested = elements(U("[![i](s)](h)"));
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].kind, MarkdownElementImage);
  EXPECT_EQ(nested[0].target, U("s"));
  EXPECT_EQ(nested[1].kind, MarkdownElementLink);
  EXPECT_TRUE(nested[1].containsImage);
  EXPECT_TRUE(nested[1].text.isEmpty());
  EXPECT_EQ(nested[1].target, U("h"));
  EXPECT_EQ(nested[1].range, makeRange(0, 12));
  EXPECT_EQ(elements(U("[![i](s)](h)"), 2).size(), 1u);  // the mask

  auto counted = elements(U("a\r\nb\n\n[x](y)"));
  ASSERT_EQ(counted.size(), 1u);
  // The CR LF counts once and the two line feeds once each: 1 + 2 = 3.
  EXPECT_EQ(counted[0].line, 3u);
  EXPECT_TRUE(counted[0].isReference == false);

  int calls = 0;
  // The handler returns true at its first call, so the second link must not be reported.
  enumerateMarkdownElements(U("[a](b) [c](d)"), 3, makeRange(0, 13), [&](const MarkdownElement&) { return ++calls > 0; });
  EXPECT_EQ(calls, 1);
}

TEST(MarkdownElementsTest, ReferenceDefinitions) {
  std::vector<MarkdownReferenceDefinition> defs;
  const QString s = U("x\n[id]: u 'T'\n[^n]: foot\n[a b]: v\n [in]: w\n[Two]:   z");
  enumerateMarkdownReferenceLinksInRange(s, makeRange(0, text::length(s)), [&](const MarkdownReferenceDefinition& d) {
    defs.push_back(d);
    return false;
  });
  // Footnotes and indented labels are no definitions; spaces in a label are.
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0].label, U("id"));
  EXPECT_EQ(defs[0].url, U("u"));
  // "x" and its line feed put the "[" at 2 and the URL at 8. The range of 11 units covers the
  // title but not the line break.
  EXPECT_EQ(defs[0].urlRange, makeRange(8, 1));
  EXPECT_EQ(defs[0].range, makeRange(2, 11));
  EXPECT_EQ(defs[1].label, U("a b"));
  EXPECT_EQ(defs[2].label, U("Two"));
  EXPECT_EQ(defs[2].url, U("z"));

  const auto withAttributes = markdownReferenceLinksWithAttributes(s);
  ASSERT_TRUE(withAttributes);
  EXPECT_EQ(withAttributes->value(U("id")), U("u"));
  // The rest of the line begins right behind the URL, so its leading space belongs to the value.
  EXPECT_EQ(withAttributes->value(U("u")), U(" 'T'"));
  EXPECT_EQ(markdownReferenceLinks(s)->value(U("two")), U("z"));
  EXPECT_FALSE(markdownReferenceLinks(QString()));
  EXPECT_TRUE(markdownReferenceLinks(U("no definitions"))->isEmpty());
}

TEST(MarkdownImagesTest, KindsAndReferences) {
  auto urls = [](const QString& s) {
    QStringList out;
    enumerateMarkdownImageURLsUsingHandler(s, [&](const QString& url, Range) {
      out.append(url);
      return false;
    });
    return out;
  };
  EXPECT_TRUE(urls(U("![a][Pic]\n\n[pic]: b.png")).isEmpty());  // labels match exactly
  EXPECT_TRUE(urls(U("![a][Pic]\n\n[Pic]: b.png")).isEmpty());  // no file, web or data URL
  EXPECT_EQ(urls(U("![a][Pic]\n\n[Pic]: /img/b.png")), QStringList{U("/img/b.png")});
  // "%20" and the escaped "_" are both decoded; the relative "x.png" fails the kind test and is
  // dropped.
  EXPECT_EQ(urls(U("![a](http://h/a%20b\\_c.png) ![b](x.png)")), QStringList{U("http://h/a b_c.png")});

  const QString text = U("![l](/tmp/a.png) ![r](https://h/r.png) ![d](data:image/png;base64,AA==) ![n](rel.png) "
                         "![bad](http://h/%zz.png)");
  // The four are the path, the https URL, the data URL and the relative name. In the fifth, "zz"
  // is not hexadecimal, so decoding gives null.
  EXPECT_EQ(markdownImages(text)->size(), 4);  // every kind; the malformed escape is left out
  EXPECT_EQ(localMarkdownImages(text).size(), 1u);
  EXPECT_EQ(remoteMarkdownImages(text).size(), 1u);
  EXPECT_EQ(remoteMarkdownImages(text).begin()->first, std::make_pair(uint64_t(22), uint64_t(15)));
  EXPECT_EQ(embeddedMarkdownImages(text).size(), 1u);

  // "ftp.b/d.png" counts as remote although it has no scheme. Only the URL text goes; the brackets
  // around it stay.
  EXPECT_EQ(stringByStrippingRemoteMarkdownImages(U("![a](ftp.b/d.png) and ![b](http://h/x.png)")),
            U("![a]() and ![b]()"));
  const QString none = U("![a](local.png)");
  EXPECT_TRUE(isSameString(stringByStrippingRemoteMarkdownImages(none), none));
}

TEST(MarkdownLinkDetectionTest, PreTestAndDetector) {
  // Four units are below the minimum of 5, whatever they hold.
  EXPECT_FALSE(linkMatchesInString(U("a.b/"), makeRange(0, 4)));
  // The "." and the "/" stand in different tokens, so neither token reaches two marks.
  EXPECT_FALSE(linkMatchesInString(U("just words. and more/ text"), makeRange(0, 26)));
  const QString s = U("See https://example.org/a_(b) and www.host.net/x, or mail ann@example.com.");
  // The range skips "See ", so the first link is found at 0. The URL keeps its balanced
  // parenthesis, while the comma after "/x" is trimmed.
  const auto links = linkMatchesInString(s, makeRange(4, text::length(s) - 4));
  ASSERT_TRUE(links);
  QStringList found;
  for (const LinkMatch& m : *links) found.append(m.url);
  EXPECT_EQ(found, (QStringList{U("https://example.org/a_(b)"), U("www.host.net/x"), U("ann@example.com")}));
  EXPECT_EQ((*links)[0].range.location, 0u);  // relative to the range
}

// cmark as the peer: inline link and image targets without titles, spaces
// or nesting are the hrefs and srcs of its HTML.
QStringList cmarkTargets(const QString& markdown) {
  // Needs cmark on the search path; if it cannot be started, the list is empty.
  QProcess cmark;
  cmark.start(QStringLiteral("cmark"), {});
  if (!cmark.waitForStarted(60000)) return {};
  cmark.write(markdown.toUtf8());
  // Ends the program's input. cmark reads up to that point, so without it the wait below would not
  // see it finish.
  cmark.closeWriteChannel();
  cmark.waitForFinished();
  const QString html = QString::fromUtf8(cmark.readAllStandardOutput());
  QStringList out;
  static const QRegularExpression attribute(QStringLiteral("(?:href|src)=\"([^\"]*)\""));
  for (auto it = attribute.globalMatch(html); it.hasNext();)
    out.append(it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
  return out;
}

// Keeps targets that can be compared unit by unit with an HTML attribute: printable ASCII (0x21 to
// 0x7E) without quotes, parentheses, percent signs, ampersands or backslashes. Texts with
// brackets, code, emphasis marks or line breaks are left out as well.
bool isSimpleTarget(const MarkdownElement& e) {
  if (e.isReference || e.containsImage || e.target.isEmpty()) return false;
  for (QChar c : e.target)
    if (c.unicode() <= 0x20 || c.unicode() > 0x7E || QStringView(u"\\<>&%\"'()").contains(c)) return false;
  for (QChar c : e.text)
    if (QStringView(u"[]`*_\\\n\r<").contains(c)) return false;
  return true;
}

TEST(MarkdownPeerTest, InlineTargetsAgreeWithCmark) {
  const char* cases[] = {
      "[a](b)", "see ![x](y.png) here", "[one](http://h/1) and [two](http://h/2?x=1&y=2)",
      "*[em](u)*", "![img](a/b/c.jpg)\n\n[l](#frag)", "text [a](b) `[c](d)` [e](f)",
  };
  for (const char* c : cases) {
    QStringList ours;
    for (const MarkdownElement& e : elements(U(c))) ours.append(e.target);
    EXPECT_EQ(ours, cmarkTargets(U(c))) << c;
  }

  uint64_t checked = 0, agreed = 0;
  QDirIterator files(QStringLiteral("/usr/share/doc"), {QStringLiteral("*.md")}, QDir::Files,
                     QDirIterator::Subdirectories);
  // The limit is tested between files, so the last file may take the count past 400.
  while (files.hasNext() && checked < 400) {
    QFile f(files.next());
    if (f.size() > 200000 || !f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    QStringList ours;
    for (const MarkdownElement& e : elements(text))
      if (isSimpleTarget(e)) ours.append(e.target);
    // Saves starting a process for a file that has nothing to compare.
    if (ours.isEmpty()) continue;
    const QStringList peer = cmarkTargets(text);
    // A set, because cmark also lists targets that were filtered out on our side; the only
    // question is whether each of ours occurs.
    const QSet<QString> theirs(peer.begin(), peer.end());
    for (const QString& t : ours) {
      ++checked;
      if (theirs.contains(t)) ++agreed;
    }
  }
  // With nothing checked, the comparison below would be 0 >= 0 and pass without having tested
  // anything.
  if (checked == 0) GTEST_SKIP() << "no Markdown files with links under /usr/share/doc";
  RecordProperty("checked", int(checked));
  RecordProperty("agreed", int(agreed));
  // Links inside indented code and HTML blocks are ours alone; everything
  // else must agree.
  EXPECT_GE(double(agreed), 0.9 * double(checked)) << agreed << " of " << checked;
}

}  // namespace
}  // namespace orvix::formats
