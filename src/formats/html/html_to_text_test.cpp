/*
 * Pins the exact text that the converters give for small pieces of markup, down to trailing blanks
 * and line breaks. Tables of cases go through the forms with default options, and single
 * expectations switch one option at a time to show its effect on otherwise equal input. Other
 * tests call the comment-bit and hidden-style helpers directly, with ranges into a buffer. The
 * junk tests reuse one flag across several conversions, so the order of those calls matters to
 * what each check proves.
 */
#include "formats/html/html_to_text.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

QString plain(const char16_t* html) { return stringByConvertingHTMLtoPlainText(QString::fromUtf16(html)); }

// Breaks and blanks are part of each expected value. Leading breaks vanish ("<br><br>x" gives
// "x"), a closed paragraph leaves an empty line behind it, and each table cell leaves a blank,
// hence "1 2 " before the table's own breaks. B joins its neighbours without a gap, while A and
// CODE set theirs apart.
TEST(HTMLtoTextTest, BlocksCellsAndRuns) {
  struct Case {
    const char16_t* html;
    const char16_t* text;
  } cases[] = {
      {u"<p>One</p><p>Two</p>", u"One\n\nTwo\n\n"},
      {u"<br><br>x", u"x"},
      {u"a<b>b</b>c", u"abc"},
      {u"a<a href=x>b</a>c", u"a b c"},
      {u"<table><tr><td>1</td><td>2</td></tr></table>", u"1 2 \n\n"},
      {u"<ul><li>a<li>b</ul>", u"a\nb\n"},
      {u"<h1>T</h1>x", u"T\n\nx"},
      {u"a &amp; b", u"a & b"},
      {u"x<script>var a = '<p>';</script>y<style>p{}</style>z", u"xyz"},
      {u"  lots   of\n\n white  ", u"lots of white"},
      {u"<noscript>x</noscript>y", u"y"},
      {u"a<textarea>t</textarea>b<select><option>o</option></select>c", u"abc"},
      {u"a<input type=text>b<button>c</button>", u"a b c "},
      {u"a<code>f()</code>b", u"a f() b"},
      {u"<div style='display: none'>hidden</div><div class=hidden>h</div>shown", u"shown"},
      {u"<span style='width:2px'>tiny</span><span style='width:20px;height:20px'>big</span>", u"big"},
      {u"<div>x</div><template>t</template>", u"x\n\nt"},
      {u"a<img alt='Logo' src=l.png>b", u"a Logo b"},
      {u"a<img title='T' src=l.png>b", u"a T b"},
      {u"<iframe>f</iframe><noframes>n</noframes><marquee>m</marquee>ok", u"ok"},
      {u"<blockquote>q</blockquote>r", u"q\n\nr"},
  };
  for (const Case& c : cases) {
    // The cases share one assertion line, so the trace puts the failing markup into the message.
    SCOPED_TRACE(QString::fromUtf16(c.html).toStdString());
    EXPECT_EQ(plain(c.html), QString::fromUtf16(c.text));
  }
  // isNull() is needed here: Qt compares a null and an empty QString as equal, so EXPECT_EQ with
  // "" would not prove the nil result.
  EXPECT_TRUE(plain(u"").isNull());
  EXPECT_TRUE(plain(u"<p></p><br>").isNull());
}

// The same PRE content runs with and without reformat. Without it, line breaks count as ordinary
// white space and "a\n\nb" shrinks to "a b".
TEST(HTMLtoTextTest, PreformattedTextWithAndWithoutReformat) {
  EXPECT_EQ(stringByConvertingHTMLtoReformattedPlainText(QStringLiteral("<pre>a\n\nb</pre>")), QStringLiteral("a\n\nb"));
  EXPECT_EQ(plain(u"<pre>a\n\nb</pre>"), QStringLiteral("a b"));
  // Reformat keeps some breaks and not others. Those before the indented "y" and before "}"
  // survive, the one between "}" and "z" turns into a blank. Runs of blanks and tabs still
  // collapse, so two spaces of indent come out as one.
  EXPECT_EQ(stringByConvertingHTMLtoReformattedPlainText(QStringLiteral("<pre>if x\n  y\n}\nz\tw</pre>")),
            QStringLiteral("if x\n y\n} z w"));
  // PRE starts a new block after "t", and the single CR LF between two words becomes one blank.
  EXPECT_EQ(stringByConvertingHTMLtoReformattedPlainText(QStringLiteral("t<pre>a\r\nb</pre>")),
            QStringLiteral("t\n\na b"));
}

TEST(HTMLtoTextTest, OnlyBodyAndItsSecondPass) {
  const QString page = QStringLiteral("<html><head><title>Title</title></head><body><p>Body</p></body></html>");
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(page, {.onlyBody = true}), QStringLiteral("Body\n\n"));
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(page), QStringLiteral("Title\n\nBody\n\n"));
  // No BODY tag: the second pass converts the whole text, NOSCRIPT included.
  const QString fragment = QStringLiteral("<p>a</p><noscript>x</noscript>");
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(fragment, {.onlyBody = true}), QStringLiteral("a\n\nx"));
  // Each text run gets its own blank in front, the first one too: " a" and " b & c" joined.
  EXPECT_EQ(stringByConvertingHTMLtoSimplifiedPlainText(QStringLiteral("<body>a<b>b &amp; c</b></body>")),
            QStringLiteral(" a b & c"));
  // A tag but no text returns the input itself, whereas the empty string on the next line gives
  // nil.
  EXPECT_EQ(stringByConvertingHTMLtoSimplifiedPlainText(QStringLiteral("<br>")), QStringLiteral("<br>"));
  EXPECT_TRUE(stringByConvertingHTMLtoSimplifiedPlainText(QStringLiteral("")).isNull());
}

// The two entity switches work independently: turning off stdEntities leaves "&amp;" alone but
// still converts "&eacute;", and turning off entities does the reverse.
TEST(HTMLtoTextTest, EntityOptions) {
  const QString s = QStringLiteral("a &amp; b &eacute;t&eacute;");
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextEntities(s, {.stdEntities = false}), QStringLiteral("a &amp; b été"));
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextEntities(s, {.entities = false}),
            QStringLiteral("a & b &eacute;t&eacute;"));
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(s, {.nonUmlauted = true}), QStringLiteral("a & b ete"));
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextEntities(QStringLiteral("<img alt='Logo'>x"), {.imageAlts = false}),
            QStringLiteral("x"));
}

TEST(HTMLtoTextTest, GoogleCommentsAndFeedDates) {
  const QString s = QStringLiteral("<!-- googleoff: index -->x<!-- googleon: index -->y");
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(s, {.googleTags = true}), QStringLiteral("y"));
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(s), QStringLiteral("xy"));
  // "googleon: snippet" does not bring indexing back, so "c" stays out along with "b"; text
  // returns with "googleon: all".
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(
                QStringLiteral("a<!--googleoff: all-->b<!--googleon: snippet-->c<!--googleon: all-->d"),
                {.googleTags = true}),
            QStringLiteral("ad"));
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(QStringLiteral("<font class=feed_date>1 May</font>news"),
                                                         {.googleTags = true}),
            QStringLiteral("news"));
  const char16_t c[] = u"<!-- googleoff: snippet anchor -->";
  // Snippet (2) and anchor (4) are cleared from 7, which leaves 1 for index.
  EXPECT_EQ(googleBits(c, 0, 34, 7), 1u);
  // Eighteen units end after "sn", before any complete word, so the bits come back unchanged. This
  // proves that the given length is obeyed although the buffer goes on.
  EXPECT_EQ(googleBits(c, 0, 18, 7), 7u);
}

// The font has the page's background colour, and its 30 repeats of 19 units make a run of 570,
// long enough to be reported as junk.
TEST(HTMLtoTextTest, HiddenFontJunkAndOverlongParagraphs) {
  QString prose;
  for (int i = 0; i < 30; ++i) prose += QStringLiteral("cheap pills online ");
  const QString page = QStringLiteral("<body bgcolor=#FFFFFF><p>Real text.</p><font color=#ffffff>%1</font></body>").arg(prose);
  bool junk = false;
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(
                page, {.onlyBody = true, .removeJunk = true, .didRemoveJunk = &junk}),
            QStringLiteral("Real text.\n\n"));
  EXPECT_TRUE(junk);
  // Without removeJunk the text stays.
  EXPECT_TRUE(stringByConvertingHTMLtoPlainTextNonUmlauted(page, {.onlyBody = true, .didRemoveJunk = &junk})
                  .contains(QLatin1String("cheap pills")));
  // The flag was true from the call before, so this also proves that it is written when removeJunk
  // is off.
  EXPECT_FALSE(junk);
  // Tiny fonts are hidden too; a short hidden run is dropped without being junk.
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(QStringLiteral("<font style='font-size:2pt'>kw kw</font>ok"),
                                                         {.removeJunk = true, .didRemoveJunk = &junk}),
            QStringLiteral("ok"));
  EXPECT_FALSE(junk);
  // A paragraph of more than 20000 units since the last break is dropped.
  const QString chunk = QString(8000, u'w');
  // Three runs of 8000 make 24000 units, past the paragraph limit, while each run stays below the
  // 10000 limit for a single one. The B tags split the runs without making a line break.
  const QString longParagraph = QStringLiteral("<p>keep</p>") + chunk + QStringLiteral("<b>") + chunk +
                                QStringLiteral("<b>") + chunk;
  EXPECT_EQ(stringByConvertingHTMLtoPlainTextNonUmlauted(longParagraph, {.removeJunk = true, .didRemoveJunk = &junk}),
            QStringLiteral("keep\n\n"));
  EXPECT_TRUE(junk);
  // A single collapsed run of more than 10000 units is junk at once.
  EXPECT_TRUE(stringByConvertingHTMLtoPlainTextNonUmlauted(QStringLiteral("<p>x</p>") + QString(10001, u'z'),
                                                           {.removeJunk = true, .didRemoveJunk = &junk}) ==
              QStringLiteral("x\n\n"));
  EXPECT_TRUE(junk);
}

// Near pairs mark the limits: 5000 pixels off to the left hides and 50 does not, a width of 3
// pixels hides and zero does not.
TEST(HTMLtoTextTest, HiddenStyleRules) {
  struct Case {
    const char16_t* tag;
    bool hidden;
  } cases[] = {
      {u"<div style='visibility: hidden'>", true}, {u"<div style='display: none'>", true},
      {u"<div style='opacity:0'>", true},          {u"<div style='opacity: 0'>", false},
      {u"<div style='position:absolute;left:-5000px'>", true}, {u"<div style='position:absolute;left:-50px'>", false},
      {u"<div style='width:0px;height:0px'>", false}, {u"<div style='width:3px'>", true},
      {u"<div style='color:red'>", false},         {u"<div>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.tag).toStdString());
    const QString t = QString::fromUtf16(c.tag);
    // The range covers the entire tag from offset 0, and t has to outlive the call because the
    // pointer leads into its buffer.
    EXPECT_EQ(isHiddenStyle(reinterpret_cast<const char16_t*>(t.utf16()), Range{0, uint64_t(t.size())}), c.hidden);
  }
}

}  // namespace
}  // namespace orvix::formats
