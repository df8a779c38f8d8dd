#include "formats/markdown/markdown_conversions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "text/string_test_support.h"

namespace orvix::formats {
namespace {

using text::testing::isSameString;

QString U(const char* s) { return QString::fromUtf8(s); }

TEST(MarkdownEscapingTest, EscapeAndUnescape) {
  struct Case {
    const char* text;
    uint32_t options;
    const char* escaped;
  } escapes[] = {
      {"1. a*b_c", 0, "1\\. a\\*b\\_c"},
      {"a1. b", 0, "a1. b"},
      {"x [[Page]] y", 2, "x [[Page]] y"},
      {"x [[Page]] y", 0, "x \\[\\[Page\\]\\] y"},
      {"x [[open y", 2, "x \\[\\[open y"},   // no closing pair: escaped as usual
      {"a:b", 1, "a\\:b"},
      {"a:b", 0, "a:b"},
      {"#$<>\\^`{}~", 0, "\\#\\$\\<\\>\\\\\\^\\`\\{\\}\\~"},
      {"x\n2. y", 0, "x\n2\\. y"},            // a line break sets the line start again
  };
  for (const auto& c : escapes)
    EXPECT_EQ(stringByConvertingCharactersToMarkdownUsingOptions(U(c.text), c.options), U(c.escaped)) << c.text;
  const QString plain = U("a(b)!");
  EXPECT_TRUE(isSameString(stringByConvertingCharactersToMarkdown(plain), plain));
  EXPECT_TRUE(stringByConvertingCharactersToMarkdown(QString()).isNull());

  struct Back {
    const char* text;
    uint32_t options;
    const char* plain;
  } unescapes[] = {
      {"\\*a\\*", 0, "*a*"}, {"\\:", 0, "\\:"}, {"\\:", 1, ":"}, {"\\\\*", 0, "*"}, {"\\<\\~", 0, "\\<\\~"},
  };
  for (const auto& c : unescapes)
    EXPECT_EQ(stringByConvertingMarkdownToCharactersUsingOptions(U(c.text), c.options), U(c.plain)) << c.text;
  const QString unchanged = U("no escapes");
  EXPECT_TRUE(isSameString(stringByConvertingMarkdownToCharacters(unchanged), unchanged));

  // Round trip for the characters both directions know.
  const QString text = U("1. [x](y) *a* _b_ `c` {d} #e $f\\g");
  EXPECT_EQ(stringByConvertingMarkdownToCharacters(stringByConvertingCharactersToMarkdown(text)), text);
}

TEST(MarkdownConversionTest, QuotingLineBreaksMathAndPlaceholders) {
  EXPECT_EQ(stringByQuotingMarkdown(U("a\nb")), U(">a\n>b"));
  EXPECT_EQ(stringByQuotingMarkdown(U("a\r\n\nb")), U(">a\r\n>\n>b"));

  EXPECT_EQ(stringByForcingMarkdownLineBreaks(U("a  \nb")), U("a   \nb"));
  EXPECT_EQ(stringByForcingMarkdownParagraphs(U("a  \nb")), U("a\n\nb"));
  EXPECT_EQ(stringByForcingMarkdownParagraphs(U("Title\n===\n")), U("Title\n===\n"));
  EXPECT_EQ(stringByForcingMarkdownParagraphs(U("a\n```\nx\ny\n```\nb")), U("a\n\n```\nx\ny\n```\n\nb"));

  EXPECT_EQ(stringByConvertingHTMLMathJAXToMarkdown(U("\\[x\\]")), U("$$x$$"));
  EXPECT_EQ(stringByConvertingHTMLMathJAXToMarkdown(U("\\[x")), U("\\[x"));

  const QMap<QString, QString> names{{U("name"), U("Ann")}};
  EXPECT_EQ(stringByReplacingMarkdownPlaceholders(U("Hi [%NAME]"), names), U("Hi Ann"));
  EXPECT_EQ(stringByReplacingMarkdownPlaceholders(U("Hi [%name%] and [%name]!"), names), U("Hi Ann and Ann!"));
  EXPECT_EQ(stringByReplacingMarkdownPlaceholders(U("[%name"), names), U("[%name"));
  // The search goes on after the inserted text: a value holding the pattern is not expanded again.
  EXPECT_EQ(stringByReplacingMarkdownPlaceholders(U("[%name]"), {{U("name"), U("[%name]")}}), U("[%name]"));

  EXPECT_EQ(suggestedTitle(U("Title: X\n\n## Intro\n")), U("Intro"));
  EXPECT_EQ(suggestedTitle(U("#hashtag\n# \n# Real one\n")), U("Real one"));
  EXPECT_EQ(suggestedTitle(U("no heading")), U(""));
}

TEST(MarkdownConversionTest, HeadSnippetsUseOnlyShippedFiles) {
  EXPECT_TRUE(markdownHeaderWithOptions(0).isNull());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  setMarkdownResourceFolder(dir.path());
  EXPECT_EQ(markdownHeaderWithOptions(3), U(""));  // the embedded form wins and is missing
  auto write = [&](const char* name, const char* text) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write("mathjax.js", "MJ();");
  write("mermaid.js", "MM();");
  const QString embedded = markdownHeaderWithOptions(3);
  EXPECT_TRUE(embedded.endsWith(U("<script type=\"text/javascript\"><!--\nMJ();\n--></script>\n")));
  EXPECT_TRUE(embedded.startsWith(U("<script type=\"text/javascript\">window.MathJax={loader:{paths:{mathjax:\"file://")));
  EXPECT_EQ(embedded.count(U("<script")), 2);
  const QString linked = markdownHeaderWithOptions(0x11);
  EXPECT_TRUE(linked.contains(U("id=\"MathJax-script\" async src=\"file://"))) << linked.toStdString();
  EXPECT_FALSE(linked.contains(U("http")));
  EXPECT_EQ(markdownHeaderWithOptions(0x0C), U(""));  // Prism needs both files
  write("prism.css", "P{}");
  write("prism.js", "P();");
  EXPECT_EQ(markdownHeaderWithOptions(8), U("<style><!--\nP{}\n--></style>\n"
                                            "<script type=\"text/javascript\"><!--\nP();\n--></script>\n"));
  EXPECT_TRUE(markdownHeaderWithOptions(4).startsWith(U("<link type=\"text/css\" rel=\"stylesheet\" href=\"file://")));

  // The files the programs ship.
  setMarkdownResourceFolder(QStringLiteral(ORVIX_SOURCE_DIR "/resources/Markdown"));
  for (uint32_t option : {2u, 0x20u, 8u}) {
    const QString head = markdownHeaderWithOptions(option);
    EXPECT_GT(head.size(), 10000) << option;
  }
  setMarkdownResourceFolder(QString());
}

}  // namespace
}  // namespace orvix::formats
