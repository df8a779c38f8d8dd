/*
 * Checks the page-level functions by passing literal pages in and comparing the returned markup.
 * The handlers are lambdas that give a fixed answer or record what they were offered, so a test
 * can look at both the rewritten page and the values handed over. The Tinderbox cases run from a
 * table of whole and cut documents sharing one opening. The script cases search the cleaned page
 * for leftovers with patterns, since its exact markup is not the point there.
 */
#include "formats/html_tools/link_rewriting.h"

#include "text/testing/string_test_support.h"
#include "web/urls/url.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

using text::testing::isSameString;

// Converts one fixed page with a handler that ignores its arguments. The tag name, HREF, TITLE and
// link text are the same letter, so a replacement that strayed outside the attribute values would
// show in the result.
QString constant(const QString& answer) {
  return convertLinksUsingHandler(
      QStringLiteral("<a href=\"a\" title=\"a\">a</a>"),
      [&](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, const char*, const QString&) { return answer; },
      false);
}

TEST(LinkRewriting, ReplacesOnlyInsideAttributeValues) {
  // A short address never touches the tag name or attribute names; HREF and TITLE follow together.
  EXPECT_EQ(constant(QStringLiteral("b")), "<a href=\"b\" title=\"b\">a</a>");
  // The handler answers with a bare "&"; the converter writes the entity, in both values.
  EXPECT_EQ(constant(QStringLiteral("R&D")), "<a href=\"R&amp;D\" title=\"R&amp;D\">a</a>");
  // The same address, or nil, keeps the tag unit for unit (entities as they were).
  const QString page = QStringLiteral("<A HREF='x?a=1&amp;b=2'>y</A><img src=i.png><p href=q>");
  // Answers the normalised address, "x?a=1&b=2" for the first link, while the page holds
  // "x?a=1&amp;b=2". The page must still come back unchanged, so sameness is judged against the
  // offered address and not the raw value.
  auto same = [](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, const char*, const QString& a) { return a; };
  EXPECT_EQ(convertLinksUsingHandler(page, same, false), page);
  QStringList seen;
  convertLinksUsingHandler(
      page + "<object data=o.swf><script src=s.js></script><a-script src=\"as.js\">",
      [&](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, const char* attribute, const QString& address) {
        seen << QString::fromLatin1(attribute) + "=" + address;
        return QString();
      },
      false);
  // The P with an HREF is missing because P has no address attribute. The addresses arrive in page
  // order with their entities decoded.
  EXPECT_EQ(seen, (QStringList{"HREF=x?a=1&b=2", "SRC=i.png", "DATA=o.swf", "SRC=s.js", "SRC=as.js"}));
}

TEST(LinkRewriting, ResolveAndFlatten) {
  const web::URL fileBase = web::URL::fromString(QStringLiteral("file:///books/b/p.html"));
  // The file base keeps the fragment "#s" of a resolved link; the web base below drops "#f".
  EXPECT_EQ(resolveLinksUsingBaseURL(QStringLiteral("<img src=\"img/a.png\"><a href=\"#top\">t</a>"
                                                    "<a href=\"${url}\">u</a><a href=\"mailto:x\">m</a>"
                                                    "<a href=\"c.html#s\">c</a>"),
                                     fileBase),
            "<img src=\"file:///books/b/img/a.png\"><a href=\"#top\">t</a><a href=\"${url}\">u</a>"
            "<a href=\"mailto:x\">m</a><a href=\"file:///books/b/c.html#s\">c</a>");
  const web::URL webBase = web::URL::fromString(QStringLiteral("https://h.org/d/p.html"));
  // "../x.html" climbs from /d/ to the root of the host.
  EXPECT_EQ(resolveLinksUsingBaseURL(QStringLiteral("<a href=\"../x.html#f\">x</a>"), webBase),
            "<a href=\"https://h.org/x.html\">x</a>");
  const QString page = QStringLiteral("<a href=\"a\">a</a>");
  // A default-constructed URL stands for the nil base, which must give back the receiver.
  EXPECT_TRUE(isSameString(resolveLinksUsingBaseURL(page, web::URL()), page));
  EXPECT_EQ(flattenLinksUsingBaseURL(QStringLiteral("<a href=\"dir/a.pdf\">a</a>"), fileBase,
                                     QStringLiteral("files/")),
            "<a href=\"files/a.pdf\">a</a>");
  EXPECT_EQ(flattenLinksUsingBaseURL(QStringLiteral("<a href=\"dir/a.pdf\">a</a>"), fileBase, QString()),
            "<a href=\"a.pdf\">a</a>");
}

TEST(LinkRewriting, RenameLinks) {
  const QString page = QStringLiteral("<p><a href=\"u\"><b>Old</b> &amp; name</a> <a name=x>n</a></p>");
  // Shared by the calls of rename and never cleared, so it is compared right after the first call;
  // a second one would add another entry.
  QStringList offered;
  auto rename = [&](const QString& answer) {
    return renameLinksUsingHandler(
        page,
        [&](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, const QString& text, const QString& href) {
          offered << text + "|" + href;
          return answer;
        },
        false);
  };
  // The plain name is the text without its tags, entities decoded.
  EXPECT_EQ(rename(QStringLiteral("Old  & name")), page);
  // The page has one space after "</b>"; the second one in the text stands where the end tag was.
  EXPECT_EQ(offered, QStringList{"Old  & name|u"});  // the A without HREF is never offered
  EXPECT_EQ(rename(QStringLiteral("R&D")), "<p><a href=\"u\">R&amp;D</a> <a name=x>n</a></p>");
  EXPECT_EQ(rename(QString()), page);
  // A link never closed keeps its content.
  EXPECT_EQ(renameLinksUsingHandler(
                QStringLiteral("<a href=u>open"),
                [](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, const QString&, const QString&) {
                  return QStringLiteral("new");
                },
                false),
            "<a href=u>open");
}

TEST(LinkRewriting, TinderBoxNotes) {
  // Only the attribute named "Name" gives a line, so "red" is absent. An empty "<text/>" adds no
  // line at all, unlike the empty CDATA section tested below, which adds an empty one.
  EXPECT_EQ(stripTinderBoxDocument(QStringLiteral(
                "<tinderbox><item><attribute name=\"Name\">First</attribute><attribute name=\"Color\">red</attribute>"
                "<text>Body one</text></item><item><attribute name=\"Name\">Second</attribute><text/></item>"
                "</tinderbox>")),
            "First\nBody one\nSecond\n");
}

// A text in a CDATA section is read as it stands (its "&" kept for the
// entity decoding after); a cut document keeps what it read up to the cut,
// never the unfinished tag, and says it broke off.
TEST(LinkRewriting, TinderBoxNotesInCDATAAndCutShort) {
  // Ends inside the open text of the second note, so a row only supplies what follows. This is why
  // the expected texts share their first three lines.
  const QString head = QStringLiteral(
      "<?xml version=\"1.0\"?><tinderbox version=\"2\"><item><attribute name=\"Name\">First</attribute>"
      "<attribute name=\"Color\">red</attribute><text>Body one</text></item><item>"
      "<attribute name=\"Name\">Second</attribute><text>");
  // A row is whole only if the end tag of the document was read: "cut after a note" has two
  // finished notes and still counts as broken off. A lone "]" inside a CDATA section is text, as
  // in "]tide", but one at the very end of a cut section is dropped.
  const struct {
    const char* name;
    QString document;
    QString text;
    bool brokenOff;
  } rows[] = {
      {"CDATA text", head + "<![CDATA[Salt & <marsh> ]tide]]></text></item></tinderbox>\n",
       "First\nBody one\nSecond\nSalt &amp; <marsh> ]tide\n", false},
      {"CDATA beside text", head + "Before <![CDATA[inside]]> after</text></item></tinderbox>",
       "First\nBody one\nSecond\nBefore inside after\n", false},
      {"empty CDATA", head + "<![CDATA[]]></text></item></tinderbox>", "First\nBody one\nSecond\n\n", false},
      {"cut inside the end tag of a text", head + "The bittern boomed.</te",
       "First\nBody one\nSecond\nThe bittern boomed.\n", true},
      {"cut inside a text", head + "The bittern boo", "First\nBody one\nSecond\nThe bittern boo\n", true},
      {"cut inside a CDATA section", head + "<![CDATA[The bittern]", "First\nBody one\nSecond\nThe bittern\n", true},
      {"cut after a note", head + "Two</text></item>", "First\nBody one\nSecond\nTwo\n", true},
      {"cut inside a tag between notes", head + "Two</text></item><item><attribute na",
       "First\nBody one\nSecond\nTwo\n", true},
      {"cut inside a comment", head + "Two</text></item><!-- a rem", "First\nBody one\nSecond\nTwo\n", true},
      {"whole document", head + "Two</text></item></tinderbox>\n", "First\nBody one\nSecond\nTwo\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts as the opposite of the expected value, so a function that never sets the flag fails
    // in the whole documents too.
    bool brokenOff = !row.brokenOff;
    EXPECT_EQ(stripTinderBoxDocument(row.document, &brokenOff).toStdString(), row.text.toStdString());
    EXPECT_EQ(brokenOff, row.brokenOff);
  }
}

TEST(LinkRewriting, FormattedNotesAndTables) {
  const QString note = formattedNote(QStringLiteral("<html><head></head><body><p>x</p></body></html>"));
  EXPECT_TRUE(isFormattedNote(note));
  EXPECT_FALSE(isFormattedNote(QStringLiteral("<body><meta name=\"VX:isEditableNote\" content=\"Yes\">")));
  EXPECT_FALSE(isFormattedNote(QStringLiteral("<head><meta name=\"VX:isEditableNote\" content=\"\"></head>")));
  // Only the last tag changes: the first has a width, the second is in capitals, and the third has
  // no space after its name.
  EXPECT_EQ(formattedNoteByAdjustingTables(
                QStringLiteral("<table width=2><TABLE border=1><table><table border=1></table>")),
            "<table width=2><TABLE border=1><table><table width=\"100%\" border=1></table>");
}

// Script-free pages: no event handler, no script element and no script URL
// survives, whatever form the page writes them in.
TEST(LinkRewriting, SingleFileAndFormattedNoteAreScriptFree) {
  // Handlers and script addresses appear quoted, unquoted, after a slash, and with character
  // references inside the scheme, so cleaning has to work on decoded values.
  const QString page = QStringLiteral(
      "<html><head><script>document.title='run'</script><meta http-equiv=refresh content=\"0;url=javascript:x\">"
      "<link rel=preload as=script href=s.js></head><body ONCLICK=\"a()\">"
      "<p onmouseover=alert(1)>p</p><svg onload=\"alert(1)\"><circle r=1 /></svg><svg/onload=alert(2)>"
      "<a href=\"&#106;avascript:alert(3)\">a</a><a href=\" javascript:alert(4)\">b</a>"
      "<a href=\"vbscript:msgbox(5)\">c</a><img src=x OnError='alert(6)'><iframe src=\"javascript:alert(7)\">"
      "</iframe><form action=\"jav&#x09;ascript:alert(8)\"><button formaction=javascript:alert(9)>go</button>"
      "</form><style onload=alert(10)>p{}</style><div style=\"x\" onfocusin=alert(11)>d</div>"
      "<script src=x.js></script></body></html>");
  // The name must follow a space, slash, quote or "<", so "formaction=" does not count as a
  // handler for the "on" inside it.
  const QRegularExpression handler(QStringLiteral("[\\s/\"'<]on[a-z]+\\s*="), QRegularExpression::CaseInsensitiveOption);
  for (const QString& cleaned : {singleFile(page), formattedNote(page)}) {
    EXPECT_FALSE(cleaned.contains(handler)) << cleaned.toStdString();
    // The visible text of the page never uses the word, so any occurrence is a leftover, including
    // the "as=script" of the LINK.
    EXPECT_FALSE(cleaned.contains(QLatin1String("script"), Qt::CaseInsensitive)) << cleaned.toStdString();
    // What is left of "<svg/onload=alert(2)>" is "<svg alert(2)>": an inert attribute name.
    EXPECT_FALSE(cleaned.contains(QRegularExpression(QStringLiteral("=\\s*['\"]?alert")))) << cleaned.toStdString();
    // The paragraph must survive without its handler; otherwise an emptied page would pass the
    // checks above.
    EXPECT_TRUE(cleaned.contains(QLatin1String("<p>p</p>"))) << cleaned.toStdString();
  }
}

}  // namespace
}  // namespace orvix::formats
