/*
 * Compares whole output strings of the Markdown conversion and checks what preprocessing takes out
 * of a page. The md helper feeds HTML straight to the converter, without the preprocessing step,
 * so the table shows the converter's own rules. A row passes when each space, escape and newline
 * agrees, which makes the table the place to look up layout details such as the double newline
 * before a heading.
 */
#include "formats/html_markdown/html_markdown.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

// With the defaults no option bit is set and the base string is null, so relative addresses such
// as a.png come out as written. A test about absolute links has to pass a base.
QString md(const QString& html, uint32_t options = 0, const QString& base = QString()) {
  return stringByConvertingHTMLtoMarkdownUsingBaseURL(html, web::URL::fromString(base), options);
}

TEST(HTMLToMarkdown, ElementCases) {
  // A dropped link leaves just the leading newline, while the tel: row keeps its text after that
  // newline. Rows without a block element also begin with one newline.
  const struct {
    const char* html;
    const char* markdown;
  } cases[] = {
      {"<p>Hello <b>world</b></p>", "\n\nHello **world**\n"},
      {"<i>a</i><i>b</i>", "\n*a b*"},
      {"<ol><li>one</li><li>two</li></ol>", "\n\n1. one\n2.  two\n\n"},
      {"<ul><li></li><li>x</li></ul>", "\n\n- x\n\n"},
      {"<a href='#top'>Back</a>", "\n"},
      {"<a href='javascript:x()'><img src='a.png'>x</a>", "\n"},
      {"<a href='&#106;avascript:x()'>x</a>", "\n"},
      {"<a href=' javascript:x()'>x</a>", "\n"},
      {"<a href='vbscript:msgbox'>x</a>", "\n"},
      {"<a href='tel:123'>Call</a>", "\nCall"},
      {"<a href='http://example.org/a'>Example</a>", "\n[Example](http://example.org/a)"},
      {"<a href='http://www.example.org/a/'></a>", "\n[example.org/a](http://www.example.org/a/)"},
      {"<a href='mailto:ann@example.org' title='Mail'></a>", "\n[Mail](mailto:ann@example.org)"},
      {"<a>plain</a>", "\nplain"},
      {"<a name=\"ch1.xhtml\"/><p>after anchor</p>", "\n\nafter anchor\n"},
      {"<img srcset='a.png 1x, b.png 2x'>", "\n![](a.png)"},
      {"<img src='data:image/png;base64,AAAA' alt='d'>", "\n"},
      {"<img src='x.svg'><img src='data:image/svg+xml,x'>", "\n"},
      {"<img data-src='lazy.png' alt='A * B'>", "\n![A \\* B](lazy.png)"},
      {"<h7>x</h7>", "\nx"},
      {"x</h2>", "\nx"},
      {"<h2>Title</h2>text", "\n\n## Title\n\ntext"},
      {"<code>x</code>", "\n`x`"},
      {"<code>a\nb</code>", "\n\n```\na\nb\n```\n\n"},
      {"<pre>a &lt; b\n  c</pre>", "\na < b\n  c"},
      {"<s>gone</s> <u>new</u> <mark>hit</mark>", "\n{-- gone--} {++ new++} {== hit==}"},
      {"<blockquote>one<br>two</blockquote>", "\n>one\n>two"},
      {"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>",
       "\nA | B || \n|:--: |:--: | \n1 | 2 || \n\n"},
      {"<p>a</p>\n\n\n\n<p>b</p>", "\n\na\n\nb\n"},
      {"<hr>", "\n\n---\n\n"},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the remaining rows run after a failure, and the message shows newlines as \n
    // so that layout differences can be read.
    EXPECT_EQ(md(QString::fromUtf8(c.html)), QString::fromUtf8(c.markdown)) << c.html << " gave " << md(QString::fromUtf8(c.html)).replace("\n", "\\n").toStdString();
  }
}

TEST(HTMLToMarkdown, OptionsMetadataAndBase) {
  const QString page =
      "<html><head><title>T &amp; U</title><meta name='description' content='About &lt;b&gt;x&lt;/b&gt;'>"
      "<meta name='Author' content='Ann  Lee'><meta name='robots' content='none'></head>"
      "<body><p>Body</p><img src='data:image/png;base64,AAAA'></body></html>";
  // The encoded bold tags in the description are decoded and then removed, the two spaces in the
  // author's name become one, and robots gives no line.
  EXPECT_EQ(md(page, HTMLMarkdownMetadata | HTMLMarkdownDataImages).toStdString(),
            std::string("title: T & U\ndescription: About x\nAuthor: Ann Lee\n\nBody\n![](data:image/png;base64,AAAA)"));
  EXPECT_FALSE(md(page).contains("title:"));

  // A downloadable base makes links absolute; web links only keeps http.
  EXPECT_EQ(md("<a href='/doc'>Doc</a>", 0, "https://example.org/x/"), "\n[Doc](https://example.org/doc)");
  // The flag drops an FTP link together with its text, so F is missing too.
  EXPECT_EQ(md("<a href='ftp://example.org/f'>F</a>", HTMLMarkdownWebLinksOnly, "https://example.org/"), "\n");
}

TEST(HTMLToMarkdown, PreprocessingRemovesWhatReadersNeverSee) {
  const QString page = stringByPreprocessingHTMLForConversion(
      "<nav>menu</nav><p>keep</p><script>x()</script><div style=\"display: none\">hidden</div>"
      "<div style=\"opacity: 0\">faint</div><form><input></form><footer>f</footer><!-- note -->");
  EXPECT_TRUE(page.contains("keep"));
  // Zero opacity does not count as hidden here, unlike display: none.
  EXPECT_TRUE(page.contains("faint"));
  EXPECT_TRUE(page.contains("<!-- note -->"));
  for (const char* gone : {"menu", "x()", "hidden", "<form", "<footer"}) EXPECT_FALSE(page.contains(gone)) << gone;
}

}  // namespace
}  // namespace orvix::formats
