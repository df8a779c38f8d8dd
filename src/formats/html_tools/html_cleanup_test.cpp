/*
 * Each test feeds short literal pages to the clean-up functions and compares the whole resulting
 * string, so a changed blank, quote or slash in a rewritten tag fails it. The expected strings
 * therefore also fix how a filtered start tag is written out again. Where a function has no work
 * to do, isSameString is used in place of a plain comparison. The tests share no state and can run
 * in any order.
 */
#include "formats/html_tools/html_cleanup.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

using text::testing::isSameString;

// StripScripts is 30 = 2 + 4 + 8 + 16, the four SCRIPT kinds, and lacks the bits for event
// handlers and linked scripts. The two steps equal StripAllScripts here only because the page has
// no "on..." attribute and no script URL.
TEST(HtmlCleanup, AllScriptsEqualsLinkedThenScriptsAndAllStylesEqualsTheSteps) {
  // The inline script writes out another script tag, a split end tag and a style-sheet link.
  // Removal has to run on to the real end tag, or part of that string would be left in the page as
  // text.
  const QString page = QStringLiteral(
      "<html><head><link rel=\"stylesheet\" href=\"a.css\"><style>p{}</style>"
      "<link rel=\"preload\" as=\"script\" href=\"x.js\"><script src=\"a.js\"></script>"
      "<script defer=\"1\" src=\"d.js\"></script><script>document.write('<script src=x.js></scr'+'ipt>"
      "<link rel=stylesheet href=y.css>')</script></head><body><p title=\"t\">Text</p>"
      "<a-script src=\"c.js\"></a-script>after</body></html>");
  const QString all = stripScripts(page, StripAllScripts);
  EXPECT_EQ(all, stripScripts(stripScripts(page, StripLinkedScripts), StripScripts));
  EXPECT_EQ(all,
            "<html><head><link rel=\"stylesheet\" href=\"a.css\"><style>p{}</style></head><body><p title=\"t\">Text</p>"
            "after</body></html>");
  // The two steps cover bits 1 and 2 of 31. Equality holds because the page has no STYLE, CLASS or
  // ID attribute, so a page given one would need the attribute steps too.
  EXPECT_EQ(stripStyles(page, StripAllStyles),
            stripStyles(stripStyles(page, StripLinkedStyles), StripEmbeddedStyles));
  // The comparison above would also pass if neither side removed anything; these two checks rule
  // that out.
  EXPECT_FALSE(stripStyles(page).contains(u"<style"));
  EXPECT_FALSE(stripStyles(page).contains(u"a.css"));
  // Options 0 and empty pages give the receiver itself.
  EXPECT_TRUE(isSameString(stripScripts(page, 0), page));
  EXPECT_TRUE(isSameString(stripStyles(page, 0), page));
}

// One script of each kind stands in a row, so each single option must take out its own and leave
// the others in order. StripLinkedScripts concerns LINK and A-SCRIPT tags, so it leaves the page
// as it was. In the last check a script without an end tag loses only its start tag, and the "c"
// after it is kept.
TEST(HtmlCleanup, ScriptDecisionByOptions) {
  const QString inl = QStringLiteral("<script>i()</script>");
  const QString ext = QStringLiteral("<script src=\"e.js\"></script>");
  const QString asyncValue = QStringLiteral("<script async=\"async\" src=\"a.js\"></script>");
  const QString asyncBare = QStringLiteral("<script async src=\"b.js\"></script>");
  const QString deferred = QStringLiteral("<script defer=\"defer\" src=\"d.js\"></script>");
  // The closing bar shows that removal ends with the last script and does not swallow the text
  // behind it.
  const QString page = inl + ext + asyncValue + asyncBare + deferred + QStringLiteral("|");
  struct Case {
    uint16_t options;
    QString expected;
  } cases[] = {
      {StripInlineScripts, ext + asyncValue + asyncBare + deferred + "|"},
      // A bare ASYNC has no value and does not count: that script is external.
      {StripExternalScripts, inl + asyncValue + deferred + "|"},
      {StripAsyncScripts, inl + ext + asyncBare + deferred + "|"},
      {StripDeferredScripts, inl + ext + asyncValue + asyncBare + "|"},
      {StripScripts, QStringLiteral("|")},
      {StripLinkedScripts, page},
  };
  for (const Case& c : cases) EXPECT_EQ(stripScripts(page, c.options), c.expected) << c.options;
  // A lone end tag stays; text after removed elements remains.
  EXPECT_EQ(stripScripts(QStringLiteral("a</script>b<script src=x>c")), "a</script>bc");
}

// A kept attribute is written with its own quotes: double quotes around a value holding single
// ones, single quotes, or none. The valueless data-x survives as a bare name, and the blank before
// "/>" is lost when BR is rewritten.
TEST(HtmlCleanup, AttributeFilterRewritesStartTags) {
  EXPECT_EQ(stripStyles(QStringLiteral("<p class=\"c\" title=\"a 'b'\">x</p><br class=x />"), StripClassAttributes),
            "<p title=\"a 'b'\">x</p><br/>");
  // The tag has ID, STYLE and CLASS, but only the ID bit is set, so the other two must pass the
  // filter.
  EXPECT_EQ(stripStyles(QStringLiteral("<div id=i style='s' class=c data-x>y</div>"), StripIDAttributes),
            "<div style='s' class=c data-x>y</div>");
}

// The URL cases hide the scheme in turn behind a decimal entity (&#106; is "j"), hexadecimal
// entities without semicolons, a leading blank, a tab inside the word and a named colon. SRCDOC
// goes whatever its value. The last case keeps its link, because "javascript:" inside the path of
// an https address is not the scheme.
TEST(HtmlCleanup, EventHandlersAndScriptURLsGo) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"<body ONCLICK=\"x()\" onload=y()>", u"<body>"},
      {u"<p onmouseover=alert(1) title=t>", u"<p title=t>"},
      {u"<svg onload=\"alert(1)\"/>", u"<svg/>"},
      {u"<svg/onload=alert(1)>", u"<svg alert(1)>"},  // a harmless attribute named "alert(1)",
      {u"<img a/onerror=alert(1) src=x>", u"<img src=x>"},
      {u"<a href=\"&#106;avascript:alert(1)\">x</a>", u"<a>x</a>"},
      {u"<a href=\"&#x6A&#x61vascript:alert(1)\">x</a>", u"<a>x</a>"},
      {u"<a href=\" javascript:alert(1)\">x</a>", u"<a>x</a>"},
      {u"<a href=\"java&#9;script&colon;alert(1)\">x</a>", u"<a>x</a>"},
      {u"<a href='VBScript:msgbox'>x</a>", u"<a>x</a>"},
      {u"<form action=\"javascript:go()\"><iframe srcdoc=\"&lt;script&gt;\">", u"<form><iframe>"},
      {u"<style onload=\"alert(1)\">p{}</style>", u"<style>p{}</style>"},
      {u"<a href=\"https://h/javascript:x\" onfocus=f>x</a>", u"<a href=\"https://h/javascript:x\">x</a>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stripScripts(QString::fromUtf16(c.in), StripEventHandlers), QString::fromUtf16(c.out))
        << QString::fromUtf16(c.in).toStdString();
}

// With replaceImages, "word" gets a blank, then "A" and a line break; the second image follows a
// blank and gives just "T" and a line break; the third has neither ALT nor TITLE and leaves
// nothing.
TEST(HtmlCleanup, ObjectsAndLinks) {
  // Text inside an IFRAME goes, its nested tags stay.
  EXPECT_EQ(stripObjectsAndLinks(QStringLiteral("a<iframe src=f>fall <b>back</b></iframe>z"), {}),
            "a<b></b>z");
  // An OBJECT with DATA loses its text "t", while one without DATA loses only its tags and keeps
  // "u". The fallback text of VIDEO and NOSCRIPT goes as well.
  EXPECT_EQ(stripObjectsAndLinks(QStringLiteral("<object data=x>t<param name=a></object><object>u</object>"
                                                "<video src=v>no</video><embed src=e><noscript>n</noscript>k"), {}),
            "uk");
  // Image replacement: a blank after a word, none after white space.
  EXPECT_EQ(stripObjectsAndLinks(QStringLiteral("word<img alt=\"A\" src=a> <img title=T><img src=x>."),
                                 {.replaceImages = true}),
            "word A\n T\n.");
  EXPECT_EQ(stripObjectsAndLinks(QStringLiteral("<link rel=icon href=i><link rel=next href=n>"
                                                "<meta http-equiv=Refresh content=0><!--c--><p>"), {}),
            "<link rel=next href=n><p>");
  EXPECT_EQ(stripObjectsAndLinks(QStringLiteral("<link rel=next href=n><p>"), {.objectsAndLinks = true}), "<p>");
}

TEST(HtmlCleanup, FormattedNoteMarkers) {
  const QString note = stripObjectsAndLinks(QStringLiteral("<html><head><title>T</title></head><body>"
                                                           "<button>b</button><p onclick=x>p</p></body></html>"),
                                            {.scripts = 0xffff, .formattedNote = true});
  // Both METAs go in directly after the HEAD start tag, the character set before the note marker.
  EXPECT_EQ(note,
            "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">\n"
            "<meta name=\"VX:isEditableNote\" content=\"Yes\"/>\n<title>T</title></head><body><p>p</p></body></html>");
  // The marker is recognised in lower case and without quotes. Such a page gets neither META
  // again, so converting a note twice does not pile them up.
  const QString marked = QStringLiteral("<head><meta name=vx:iseditablenote content=Yes></head><body>x</body>");
  EXPECT_EQ(stripObjectsAndLinks(marked, {.scripts = 0xffff, .formattedNote = true}), marked);
  // A declared character set, even one other than UTF-8, suppresses the content-type META; only
  // the marker is added.
  EXPECT_EQ(stripObjectsAndLinks(QStringLiteral("<head><meta charset=latin1></head>"), {.formattedNote = true}),
            "<head><meta name=\"VX:isEditableNote\" content=\"Yes\"/>\n<meta charset=latin1></head>");
}

TEST(HtmlCleanup, ConsentScriptsAndOverlays) {
  // A consent term in SRC removes the whole element, but a term in the inline code empties the
  // script and leaves its tags.
  EXPECT_EQ(stripCookieConsentScripts(QStringLiteral("a<script src=\"/cookie-consent.js\">x()</script>b"
                                                     "<script>displayConsent()</script>c<script>ok()</script>")),
            "ab<script></script>c<script>ok()</script>");
  // "cookie-banner" joins a consent and an overlay term, while "cookie-info" has only the first
  // and stays. The BODY class joins both, yet removing BODY would take the whole page.
  const QString overlay = QStringLiteral("<div id=\"cookie-banner\">Accept <b>cookies</b></div>");
  const QString plain = QStringLiteral("<div id=\"cookie-info\">cookies</div>");
  EXPECT_EQ(stripConsentOverlays("<body class=\"cookie-modal\">a" + overlay + plain + "</body>"),
            "<body class=\"cookie-modal\">a" + plain + "</body>");
  // With its tags this element is 27 + 32768 + 6 = 32801 units long, past the limit of 32768, so
  // it stays.
  const QString big = "<div class=\"consent-popup\">" + QString(0x8000, u'x') + "</div>";
  EXPECT_EQ(stripConsentOverlays(big), big);
  const QString none = QStringLiteral("<div class=modal>x</div>");
  EXPECT_TRUE(isSameString(stripConsentOverlays(none), none));
  EXPECT_EQ(stripForClipping(QStringLiteral("a<div id=\"cmpbox\" x><p>y</p></div>b")), "ab");
}

// "<!--->" is a complete comment, so the "d" after it must survive. The "<x>" inside the CDATA
// section is not treated as a tag.
TEST(HtmlCleanup, RemarksGoSectionsStay) {
  EXPECT_EQ(stripRemarks(QStringLiteral("a<!-- c -->b<![CDATA[<x>]]>c<!--->d")), "ab<![CDATA[<x>]]>cd");
}

}  // namespace
}  // namespace orvix::formats
