/*
 * Checks the syntax recogniser against exact span lists, then runs it and its sibling scanners
 * over real documents. The small cases flatten each report into a Span and compare whole vectors,
 * so the order of reports is tested along with their ranges. The corpus test has no expected
 * output and checks rules that hold for each text, such as ranges that stay inside it.
 */
#include "formats/markdown/markdown_syntax.h"

#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include "formats/markdown/markdown_editing.h"
#include "formats/markdown/markdown_links.h"
#include "formats/markdown/markdown_sections.h"
#include "formats/markdown/wiki_links.h"
#include "text/fast_word_enumerator.h"

#include "text/string_units.h"

namespace orvix::formats {
namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// The parts of a MarkdownSpan that the tables compare, in the order location, length, type, style,
// list kind, level. A type of -1 is plain style without CriticMarkup; line and section line are
// tested apart.
struct Span {
  uint64_t location, length;
  int64_t type;
  uint16_t style;
  uint16_t listKind = 0;
  uint64_t level = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

std::ostream& operator<<(std::ostream& os, const Span& s) {
  // The stream keeps its number base, so std::dec must follow the style or the list kind and level
  // would print in hexadecimal.
  return os << "(" << s.location << "," << s.length << " t" << s.type << " s0x" << std::hex << s.style << std::dec
            << " k" << s.listKind << " l" << s.level << ")";
}

// Runs without link detection, so links in the result come from written link syntax alone.
std::vector<Span> spans(const QString& s, bool mathJax = false) {
  std::vector<Span> out;
  enumerateCriticMarkupUsingHandler(
      s,
      [&](const QString&, const MarkdownSpan& span) {
        out.push_back({span.range.location, span.range.length, span.type, span.style, span.listKind, span.level});
        return false;
      },
      mathJax, false, RangeNotFound);
  return out;
}

TEST(MarkdownSyntaxTest, InlineSpans) {
  struct Case {
    const char* text;
    std::vector<Span> expected;
  } cases[] = {
      {"a {++b++} c", {{2, 7, 2, 0}}},
      {"{--gone--} {==mark==}", {{0, 10, 1, 0}, {11, 10, 0, 0}}},
      {"{~~a~>b~~}", {}},
      {"{>>note<<}", {}},
      {"==x==", {{0, 5, 0, 0}}},
      {"===x===", {}},
      {"~~x~~", {{0, 5, 1, 0}}},
      {"^^x^^", {{0, 5, 0, 0}}},
      {"x^2 y", {{2, 1, -1, 4}}},
      {"H~2~O", {{2, 1, -1, 8}}},
      {"*a* and **b**", {{1, 1, -1, 1}, {10, 1, -1, 2}}},
      {"***c***", {{3, 1, -1, 3}}},
      {"snake_case_name", {}},
      {"_word_", {{1, 4, -1, 1}}},
      {"* not emphasis", {{0, 14, -1, 0, 2, 0}}},  // a list line, no emphasis
      {"see <a://b.c> now", {{5, 7, -1, 0x10}}},
      {"<b>bold</b>", {}},
      {"[t](a b)", {{4, 1, -1, 0x10}}},
      {"[id]: http://x.y/z more", {{6, 12, -1, 0x10}}},
      {"[^1]: footnote", {}},
      {"\\*not\\*", {}},
      {"[[Wiki *page*]] *x*", {{17, 1, -1, 1}}},
      {"`a` b", {{1, 1, -1, 0x2000}}},
      {"a ` b", {}},
  };
  // The text is streamed so that a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(spans(U(c.text)), c.expected) << c.text;
}

TEST(MarkdownSyntaxTest, BlocksHeadingsAndSections) {
  // The range includes the newline: seven units of text and one terminator.
  EXPECT_EQ(spans(U("# Title\n")), (std::vector<Span>{{0, 8, -1, 0x200, 0, 1}}));
  // Without a space after '#' the line is a tag, not a heading.
  EXPECT_TRUE(spans(U("#tag\n")).empty());
  // The underline yields no span of its own; it only gives the heading its level.
  EXPECT_EQ(spans(U("Title\n===\n")), (std::vector<Span>{{0, 6, -1, 0x400, 0, 2}}));
  EXPECT_EQ(spans(U("- [ ] todo\n")), (std::vector<Span>{{0, 11, -1, 0, 3, 0}}));
  EXPECT_EQ(spans(U("```\ncode\n```\n")), (std::vector<Span>{{3, 6, -1, 0x2000}}));
  // The content starts after the opening pair at 2 and ends before the closing pair at 5, newlines
  // included. Without mathJax the dollar signs are plain text.
  EXPECT_EQ(spans(U("$$\nx\n$$"), true), (std::vector<Span>{{2, 3, -1, 0x4000}}));
  EXPECT_TRUE(spans(U("$$\nx\n$$"), false).empty());
  EXPECT_EQ(spans(U("para\n\n    code line\n")), (std::vector<Span>{{6, 14, -1, 0x1000}}));
  // The line "after" has no '>' yet still belongs to the quote; the blank line at 14 ends it.
  EXPECT_EQ(spans(U("> a\n> b\nafter\n\nx")), (std::vector<Span>{{0, 14, -1, 0x800}}));
  // The emphasis comes before the heading that holds it and carries both style bits, 0x200 and
  // 0x001.
  EXPECT_EQ(spans(U("## H *e*\n")), (std::vector<Span>{{6, 1, -1, 0x201, 0, 2}, {0, 9, -1, 0x200, 0, 2}}));

  // Metadata lines carry no section line; later spans carry the latest heading.
  std::vector<QString> sections;
  std::vector<uint64_t> lines;
  enumerateCriticMarkupUsingHandler(U("Title: A\nTags: x\n\n# One\n*a*\n"), [&](const QString&, const MarkdownSpan& s) {
    sections.push_back(s.sectionLine);
    lines.push_back(s.line);
    return false;
  });
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_TRUE(sections[0].isNull() && sections[1].isNull());
  EXPECT_EQ(sections[3], U("# One\n"));
  // Index 2 is absent because the blank line yields no report, though it is still counted.
  EXPECT_EQ(lines, (std::vector<uint64_t>{0, 1, 3, 4}));

  // A single line of 4098 units, above the limit of 4095.
  EXPECT_TRUE(spans(QString(4096, u'*') + U("a*")).empty());  // over-long lines are not examined

  int calls = 0;
  // The handler answers true on its first call, so the second highlight must not be reported.
  enumerateCriticMarkupUsingHandler(U("==a== ==b=="), [&](const QString&, const MarkdownSpan&) { return ++calls > 0; });
  EXPECT_EQ(calls, 1);
}

TEST(MarkdownSyntaxTest, LinkDetection) {
  std::vector<Span> out;
  enumerateCriticMarkupUsingHandler(
      U("# Go to www.example.org/ now\nplain http://a.b/c"),
      [&](const QString&, const MarkdownSpan& s) {
        out.push_back({s.range.location, s.range.length, s.type, s.style, s.listKind, s.level});
        return false;
      },
      false, true, RangeNotFound);
  // The link splits the heading {0, 29} into three spans, and its closing '/' belongs to it. The
  // second line has no span of its own; its link comes from the search of the text left after the
  // last report.
  const std::vector<Span> expected{{0, 8, -1, 0x200, 0, 1},  {8, 16, -1, 0x210, 0, 1},
                                   {24, 5, -1, 0x200, 0, 1}, {35, 12, -1, 0x10, 0, 0}};
  EXPECT_EQ(out, expected);
}

TEST(MarkdownSyntaxTest, Tests) {
  // One insertion, one deletion and one highlight; "x^2" has no CriticMarkup type and adds
  // nothing.
  EXPECT_EQ(numberOfCriticMarkups(U("{++a++} ~~b~~ ==c== x^2")), 3u);
  struct Case {
    const char* text;
    bool markdown;
  } cases[] = {
      {"- [ ] todo\n", true},
      {"# One\n\n## Two\n", true},
      {"Just *one* emphasis", false},
      {"*one* and **two**", true},
      {"A `code` span", true},
      {"See [t](u)", true},
      {"|a|b|\n|---|---|\n", true},
      {"<html><body><p>Hi *there* and **more**</p></body></html>", false},
      {"Thread 0 Crashed:: com.apple.main-thread\n# a\n# b\n", false},
      {"plain text", false},
  };
  // The page and the crash report hold enough emphasis or headings to pass, so their rows show
  // that those exclusions are tested first.
  for (const Case& c : cases) EXPECT_EQ(isMarkdown(U(c.text)), c.markdown) << c.text;
  EXPECT_TRUE(isCrashLog(U("x com.apple.main-thread y")));
  EXPECT_FALSE(isCrashLog(U("x com.apple.Main-thread y")));
  EXPECT_TRUE(containsMarkdownTable(U("|a|b|\n|---|---|\n")));
  EXPECT_FALSE(containsMarkdownTable(U("|a|\n")));
  // Trailing spaces do not hide the closing pipe, and two pipe lines at the end of the text need
  // no "---".
  EXPECT_TRUE(containsMarkdownTable(U("|a|b|  \n|c|d|")));
  // The line between resets the count, so neither pipe line has a neighbour.
  EXPECT_FALSE(containsMarkdownTable(U("|a|b|\ntext\n|c|d|")));

  const QString t = U("{~~x");
  // The brace before the pair rules it out.
  EXPECT_FALSE(isMarkdownDoubleToken(text::units(t), 1, 4, u'~'));
  const QString d = U("a~~b");
  EXPECT_TRUE(isMarkdownDoubleToken(text::units(d), 1, 4, u'~'));
  const QString tag = U("</p <x <1");
  EXPECT_TRUE(isTagStart(text::units(tag), 0, 9));
  EXPECT_TRUE(isTagStart(text::units(tag), 4, 9));
  EXPECT_FALSE(isTagStart(text::units(tag), 7, 9));
}

}  // namespace
}  // namespace orvix::formats

namespace orvix::formats {
namespace {

// The Markdown files under /usr/share/doc as a robustness corpus: every
// report of every scanner lies inside the text, and hit marking adds
// exactly its markers.
TEST(MarkdownCorpusTest, ReportsStayInsideRealDocuments) {
  QDirIterator files(QStringLiteral("/usr/share/doc"), {QStringLiteral("*.md")}, QDir::Files,
                     QDirIterator::Subdirectories);
  int documents = 0;
  // At most 60 documents are read, and files that are too large or cannot be opened do not count
  // towards them.
  while (files.hasNext() && documents < 60) {
    QFile f(files.next());
    if (f.size() > 300000 || !f.open(QIODevice::ReadOnly)) continue;
    const QString s = QString::fromUtf8(f.readAll());
    const uint64_t n = text::length(s);
    ++documents;
    // Written as a subtraction because location + length could wrap round for a huge length; the
    // first test keeps n - location from wrapping.
    auto inside = [&](Range r) { return r.location <= n && r.length <= n - r.location; };
    enumerateCriticMarkupUsingHandler(
        s,
        [&](const QString&, const MarkdownSpan& span) {
          EXPECT_TRUE(inside(span.range)) << f.fileName().toStdString();
          return false;
        },
        true, true, RangeNotFound);
    enumerateMarkdownElements(s, 3, makeRange(0, n), [&](const MarkdownElement& e) {
      EXPECT_TRUE(inside(e.range) && inside(e.targetRange) && e.range.location <= e.textRange.location)
          << f.fileName().toStdString();
      return false;
    });
    enumerateWikiLinks(s, {QStringLiteral("the"), QStringLiteral("Debian")}, 15, makeRange(0, n),
                       [&](text::FastWordEnumerator&, uint64_t loc, uint64_t len, int) {
                         EXPECT_TRUE(inside(makeRange(loc, len))) << f.fileName().toStdString();
                       });
    uint64_t hits = 0;
    const QString marked = stringByAddingMarkup(s, 0, {QStringLiteral("the")}, false, true, &hits);
    // Each hit adds six units of markers, and nothing else may change the length.
    EXPECT_EQ(uint64_t(marked.size()), n + 6 * hits) << f.fileName().toStdString();
    QString total;
    // The sections joined in order must give back the text, so no unit is lost or doubled at a
    // cut.
    for (const MarkdownSection& section : markdownSections(s)) total += section.string;
    EXPECT_EQ(total, s) << f.fileName().toStdString();
    // The answer depends on the document and is not checked; the call only has to return.
    isMarkdown(s);
  }
  // A machine without such files skips the test, so an empty corpus does not pass as a success.
  if (documents == 0) GTEST_SKIP() << "no Markdown files under /usr/share/doc";
}

}  // namespace
}  // namespace orvix::formats
