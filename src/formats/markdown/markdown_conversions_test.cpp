#include "formats/markdown/markdown_conversions.h"

#include <QDir>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/log.h"
#include "text/testing/string_test_support.h"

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

TEST(MarkdownConversionTest, HeadSnippetsAreLocalFilesOrOneCheckedScript) {
  EXPECT_TRUE(markdownHeaderWithOptions(0).isNull());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString mathJax = dir.filePath(U("math jax"));  // a space shows the URL is encoded
  ASSERT_TRUE(QDir().mkpath(mathJax));
  setMarkdownResourceFolder(dir.path());
  setMarkdownMathJaxFolder(mathJax);
  // Missing files add nothing; the embedded form wins, and a missing
  // Mermaid file is said once a process.
  EXPECT_EQ(markdownHeaderWithOptions(3), U(""));
  QList<QByteArray> lines;
  const LogSink old = setLogSink([&](const QByteArray& line) { lines.append(line); });
  EXPECT_EQ(markdownHeaderWithOptions(0x30), U(""));
  EXPECT_EQ(markdownHeaderWithOptions(0x20), U(""));
  setLogSink(old);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains("Mermaid diagrams are not rendered")) << lines[0].toStdString();
  // The web form: one pinned release, run only with its hash.
  const QString mermaid = markdownHeaderWithOptions(0x10);
  EXPECT_TRUE(mermaid.startsWith(U("<script type=\"text/javascript\" src=\"https://")));
  EXPECT_TRUE(mermaid.contains(U("/mermaid.min.js\" integrity=\"sha384-")));
  EXPECT_TRUE(mermaid.endsWith(U(" crossorigin=\"anonymous\"></script>\n")));
  auto write = [&](const QString& path, const char* text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write(mathJax + U("/MathJax.js"), "MJ();");
  const QString root = U("file://") + dir.path() + U("/math%20jax");
  EXPECT_EQ(markdownHeaderWithOptions(3),
            U("<script type=\"text/javascript\">window.MathJax={root:\"") + root +
                U("\",config:[\"TeX-MML-AM_CHTML.js\"]};</script>\n"
                  "<script type=\"text/javascript\"><!--\nMJ();\n--></script>\n"));
  EXPECT_EQ(markdownHeaderWithOptions(0x31), U("<script type=\"text/javascript\" async src=\"") + root +
                                                 U("/MathJax.js?config=TeX-MML-AM_CHTML\"></script>\n"));
  EXPECT_EQ(markdownHeaderWithOptions(0x0C), U(""));  // Prism needs both files
  write(dir.filePath(U("prism.css")), "P{}");
  write(dir.filePath(U("prism.js")), "P();");
  EXPECT_EQ(markdownHeaderWithOptions(8), U("<style><!--\nP{}\n--></style>\n"
                                            "<script type=\"text/javascript\"><!--\nP();\n--></script>\n"));
  EXPECT_TRUE(markdownHeaderWithOptions(4).startsWith(U("<link type=\"text/css\" rel=\"stylesheet\" href=\"file://")));
  write(dir.filePath(U("mermaid.js")), "M();");  // embedded: wins over the web form
  EXPECT_EQ(markdownHeaderWithOptions(0x30), U("<script type=\"text/javascript\"><!--\nM();\n--></script>\n"));

  // The shipped Prism files and the system's MathJax with the configuration
  // the snippets name.
  setMarkdownResourceFolder(QStringLiteral(ORVIX_SOURCE_DIR "/resources/Markdown"));
  setMarkdownMathJaxFolder(QString());
  EXPECT_GT(markdownHeaderWithOptions(8).size(), 10000);
  EXPECT_TRUE(QFileInfo(markdownMathJaxFolder() + U("/config/TeX-MML-AM_CHTML.js")).isFile());
  const QString embedded = markdownHeaderWithOptions(2);
  EXPECT_GT(embedded.size(), 10000);
  EXPECT_EQ(embedded.count(U("</script")), 2);  // no end tag inside the embedded loader
  // The shipped Mermaid is the very release the web form links: its bytes
  // hash to the web form's integrity value, and embedded it holds no tag
  // that would end or nest its script element.
  QFile shipped(QStringLiteral(ORVIX_SOURCE_DIR "/resources/Markdown/mermaid.js"));
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  const QByteArray bundle = shipped.readAll();
  const QString integrity = mermaid.section(U("integrity=\""), 1).section(u'"', 0, 0);
  EXPECT_EQ(U("sha384-") + QString::fromLatin1(QCryptographicHash::hash(bundle, QCryptographicHash::Sha384).toBase64()),
            integrity);
  const QString diagrams = markdownHeaderWithOptions(0x20);
  EXPECT_EQ(diagrams, U("<script type=\"text/javascript\"><!--\n") + QString::fromUtf8(bundle) + U("\n--></script>\n"));
  EXPECT_EQ(diagrams.count(U("</script"), Qt::CaseInsensitive), 1);
  EXPECT_EQ(diagrams.count(U("<script"), Qt::CaseInsensitive), 1);
  setMarkdownResourceFolder(QString());
}

}  // namespace
}  // namespace orvix::formats
