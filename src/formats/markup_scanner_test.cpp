/*
 * Checks the tag scanner by the exact sequence of calls its handler receives, then the tag
 * lookups, predicates and text repair that go with it. The helper calls() turns one scan into
 * lines of text, which a table of inputs compares with expected lines. Other tests look at what
 * the handler's answer does to the scan, at exceptions and private copies in the wrappers, and at
 * long inputs with unclosed scripts. The last test runs Python's html.parser as a child process
 * over installed documentation pages and compares names and links item by item, so it needs both
 * Python and those pages.
 */
#include "formats/markup_scanner.h"

#include "formats/entity_conversion.h"
#include "formats/tag_attributes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orvix::formats {
namespace {

// Each call as "kind name tagStart+tagLength text" (name "-" when none, the
// text run before the item in brackets).
std::vector<std::string> calls(const QString& s) {
  std::vector<std::string> out;
  GetTagsOfString(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    const QString name = nameStart == NotFound ? QStringLiteral("-")
                                               : QString(reinterpret_cast<const QChar*>(u + nameStart), qsizetype(nameLength));
    const QString text = QString(reinterpret_cast<const QChar*>(u + textStart), qsizetype(tagStart - textStart));
    EXPECT_TRUE(nameStart != NotFound || nameLength == 0);
    out.push_back(QStringLiteral("%1 %2 %3+%4 [%5]")
                      .arg(int(kind)).arg(name).arg(tagStart).arg(tagLength).arg(text).toStdString());
    return false;
  });
  return out;
}

using Calls = std::vector<std::string>;

// In "<p>Hi</p>" the first tag is 0+3, the text Hi fills units 3 and 4, the end tag is 5+4 and the
// final call sits at the length, 9+0. The rows show kind 1 for start tags, end tags, DOCTYPE and
// "<?" alike, 2 for "<![" sections and 11 for comments. A SCRIPT with an end tag gives 4, 5 and 6
// (no 5 when the body is empty), one without gives 3; STYLE does the same with 8, 9, 10 and 7.
TEST(MarkupScanner, CallSequences) {
  struct Case {
    QString text;
    Calls expected;
  } cases[] = {
      {u"<p>Hi</p>"_qs, {"1 p 0+3 []", "1 p 5+4 [Hi]", "0 - 9+0 []"}},
      {u"a > b"_qs, {"0 - 5+0 [a > b]"}},
      {u"a < b"_qs, {"0 - 5+0 [a < b]"}},               // the tag never ends
      {u"x<a title=\"1>2\">y"_qs, {"1 a 1+15 [x]", "0 - 17+0 [y]"}},
      {u"<img alt=Don't>x</p>"_qs, {"0 - 20+0 [<img alt=Don't>x</p>]"}},
      {u"<img alt='a'b>x"_qs, {"1 img 0+14 []", "0 - 15+0 [x]"}},
      {u"< p></p ><!DOCTYPE html><a=b>"_qs, {"1 p 0+4 []", "1 p 4+5 []", "1 DOCTYPE 9+15 []", "1 a=b 24+5 []", "0 - 29+0 []"}},
      {u"<?xml version=\"1.0\"?><1>"_qs, {"1 xml 0+21 []", "1 - 21+3 []", "0 - 24+0 []"}},
      {u"<!-- a -> b -->x"_qs, {"11 - 0+15 []", "0 - 16+0 [x]"}},
      {u"<!- a -> b"_qs, {"11 - 0+8 []", "0 - 10+0 [ b]"}},
      {u"<!--x--!>"_qs, {"11 - 0+9 []", "0 - 9+0 []"}},
      {u"<!-->a<!--->"_qs, {"11 - 0+5 []", "11 - 6+6 [a]", "0 - 12+0 []"}},
      {u"<![CDATA[a>b]]>"_qs, {"2 - 0+15 []", "0 - 15+0 []"}},
      {u"<![endif]-->"_qs, {"2 - 0+12 []", "0 - 12+0 []"}},
      {u"<script>if (a<b) x='</p>';</script>z"_qs,
       {"4 script 0+8 []", "5 - 8+18 []", "6 script 26+9 []", "0 - 36+0 [z]"}},
      {u"<script><!-- document.write('</script>') --></script>"_qs,
       {"4 script 0+8 []", "5 - 8+36 []", "6 script 44+9 []", "0 - 53+0 []"}},
      {u"<script src=x/>"_qs, {"3 script 0+15 []", "0 - 15+0 []"}},
      {u"</script>"_qs, {"3 script 0+9 []", "0 - 9+0 []"}},
      {u"a<STYLE>"_qs, {"7 STYLE 1+7 [a]", "0 - 8+0 []"}},
      {u"<style>b{}</STYLE >"_qs, {"8 style 0+7 []", "9 - 7+3 []", "10 STYLE 10+9 []", "0 - 19+0 []"}},
      {u"<script>x</script"_qs, {"4 script 0+8 []", "5 - 8+1 []", "6 script 9+8 []", "0 - 17+0 []"}},
      {u"<script></script>"_qs, {"4 script 0+8 []", "6 script 8+9 []", "0 - 17+0 []"}},
      {u"<script>x"_qs, {"3 script 0+8 []", "0 - 9+0 [x]"}},
      {u"t<!-- open"_qs, {"11 - 1+9 [t]", "0 - 10+0 []"}},
      {u"<![CDATA[x"_qs, {"2 - 0+10 []", "0 - 10+0 []"}},
      {u"<a href='x"_qs, {"0 - 10+0 [<a href='x]"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calls(c.text), c.expected) << qPrintable(c.text);
  }
}

// True from the handler means stop, and a stopped scan still returns true. In these cases false
// comes back for a null string, an empty string or a missing handler, without a single call.
TEST(MarkupScanner, StopsAndEmptyInput) {
  int count = 0;
  EXPECT_TRUE(GetTagsOfString(u"<a><b><c>"_qs, [&](const MarkupTag&) { return ++count == 1; }));
  EXPECT_EQ(count, 1);
  // A stop on a script's start tag: no body, no end tag, no final call.
  count = 0;
  GetTagsOfString(u"<script>x</script>"_qs, [&](const MarkupTag&) { return ++count > 0; });
  EXPECT_EQ(count, 1);
  // The body's answer is not used; a stop at the end tag ends the scan.
  std::vector<int> kinds;
  GetTagsOfString(u"<script>x</script><p>"_qs, [&](const MarkupTag& tag) {
    kinds.push_back(tag.kind);
    return tag.kind == TagKindScriptBody || tag.kind == TagKindScriptClose;
  });
  // The stop asked for at kind 5 had no effect, as kind 6 follows; the one at 6 kept "<p>" from
  // being reported.
  EXPECT_EQ(kinds, (std::vector<int>{4, 5, 6}));
  // Stopping at an unterminated comment leaves out the final call.
  kinds.clear();
  GetTagsOfString(u"<!-- x"_qs, [&](const MarkupTag& tag) {
    kinds.push_back(tag.kind);
    return true;
  });
  EXPECT_EQ(kinds, (std::vector<int>{11}));

  count = 0;
  auto counter = [&](const MarkupTag&) { return ++count < 0; };
  EXPECT_FALSE(GetTagsOfString(QString(), counter));
  EXPECT_FALSE(GetTagsOfString(u""_qs, counter));
  EXPECT_FALSE(parseXmlWithHandler(u"<a>"_qs, MarkupTagHandler()));
  EXPECT_EQ(count, 0);
}

TEST(MarkupScanner, WrappersCatchHandlerExceptionsAndMutableScansCopy) {
  const QString page = u"<a>x &amp; y</a>"_qs;
  EXPECT_FALSE(parseXmlWithHandler(page, [](const MarkupTag&) -> bool { throw std::runtime_error("handler failed"); }));
  // A mutable scan hands out a private copy: writes never reach the string.
  const QChar* storage = page.constData();
  QString seen;
  EXPECT_TRUE(parseXmlWithMutableHandler(page, [&](const MutableMarkupTag& tag) {
    EXPECT_NE(static_cast<const void*>(tag.buffer), static_cast<const void*>(storage));
    for (uint64_t k = tag.textStart; k < tag.tagStart; ++k) tag.buffer[k] = u'#';
    seen +=
        QString(reinterpret_cast<const QChar*>(tag.buffer + tag.textStart), qsizetype(tag.tagStart - tag.textStart));
    return false;
  }));
  // The nine units of "x &amp; y" were read back as '#': the scan does not convert the entity, and
  // the writes reached the copy.
  EXPECT_EQ(seen, u"#########"_qs);
  EXPECT_EQ(page, u"<a>x &amp; y</a>"_qs);
}

TEST(MarkupScanner, TagLookupsAndPredicates) {
  const QString page = u"<html><Body class=x>a</BODY><body></html>"_qs;
  // Names match in any letter case, and BOD shows that a prefix is not enough. "<html>" takes
  // units 0 to 5 and "<Body class=x>" the next 14, hence 6+14; "a" and "</BODY>" fill 20 to 27,
  // hence the last tag at 28.
  EXPECT_EQ(rangeOfFirstTag(page, "BODY"), (Range{6, 14}));
  EXPECT_EQ(rangeOfLastTag(page, "BODY"), (Range{28, 6}));
  EXPECT_EQ(rangeOfFirstTag(page, "BOD"), RangeNotFound);
  EXPECT_EQ(rangeOfFirstTag(page, ""), RangeNotFound);
  EXPECT_EQ(rangeOfFirstTag(page, nullptr), RangeNotFound);

  // The flags are independent: "<br/>" is both open and closed, a CDATA section both open and
  // meta. "<!--->" is not a remark here, although the scanner reports it as a comment, kind 11, in
  // the table of CallSequences.
  struct {
    const char16_t* tag;
    bool open, closed, meta, remark;
  } tags[] = {
      {u"<p>", true, false, false, false},          {u"</p>", false, true, false, false},
      {u"<br/>", true, true, false, false},         {u"<a>", true, false, false, false},
      {u"<>", false, false, false, false},          {u"<![CDATA[x]]>", true, false, true, false},
      {u"<!-- x -->", true, false, false, true},    {u"<!--->", true, false, false, false},
  };
  for (const auto& t : tags) {
    const QStringView tag(t.tag);
    EXPECT_EQ(isTagOpen(tag), t.open) << tag.toString().toStdString();
    EXPECT_EQ(isTagClosed(tag), t.closed) << tag.toString().toStdString();
    EXPECT_EQ(isMetaTag(tag), t.meta) << tag.toString().toStdString();
    EXPECT_EQ(isRemarkTag(tag), t.remark) << tag.toString().toStdString();
  }
  // "</p>" is 1+4 and "<br/>" is 5+5 of the 10 units; the range 8+5 would end at 13.
  const QString two = u"x</p><br/>"_qs;
  EXPECT_TRUE(isTagClosedInRange(two, Range{1, 4}));
  EXPECT_FALSE(isTagOpenInRange(two, Range{1, 4}));
  EXPECT_TRUE(isTagOpenInRange(two, Range{5, 5}));
  EXPECT_FALSE(isTagOpenInRange(two, Range{8, 5}));  // outside the string
  EXPECT_FALSE(isTagOpenCharacters(nullptr, Range{0, 3}));

  EXPECT_TRUE(fixedXml(QString()).isNull());
  const QString clean = u"a\tb\nc\r"_qs;
  // Equal data pointers prove that a string with nothing to replace comes back without a copy;
  // tab, line feed and carriage return stay.
  EXPECT_EQ(fixedXml(clean).constData(), clean.constData());
  // The literal is split so that b does not become a digit of the hex escape.
  EXPECT_EQ(fixedXml(u"a\x01" "b\x1F"_qs), u"a b "_qs);
  EXPECT_TRUE(tagNameIs(u"<Body>", 1, 4, "BODY"));
  EXPECT_FALSE(tagNameIs(u"<Body>", 1, 4, "BOD"));
}

// 10^5 unclosed SCRIPT and STYLE start tags, and script bodies that open
// "<!-" without a "-->", are scanned in one pass (the end-tag searches
// remember where nothing follows); the reports stay those of the rules.
TEST(MarkupScanner, UnclosedScriptsStayLinear) {
  QString page;
  for (int i = 0; i < 100000; ++i) page += u"<script>x<style>"_qs;
  uint64_t scripts = 0, styles = 0;
  EXPECT_TRUE(GetTagsOfString(page, [&](const MarkupTag& tag) {
    scripts += tag.kind == TagKindScript;
    styles += tag.kind == TagKindStyle;
    return false;
  }));
  EXPECT_EQ(scripts, 100000u);
  EXPECT_EQ(styles, 100000u);

  QString wrapped;
  // A comment with a "-->" hides the end tag inside it, as in the document.write row of
  // CallSequences; without one the end tag still counts, hence one close per repetition.
  for (int i = 0; i < 50000; ++i) wrapped += u"<script><!- a </script>"_qs;
  uint64_t closes = 0;
  GetTagsOfString(wrapped, [&](const MarkupTag& tag) {
    closes += tag.kind == TagKindScriptClose;
    return false;
  });
  EXPECT_EQ(closes, 50000u);
}

// Start-tag names and HREF/SRC values of the Python documentation agree with
// Python's html.parser (the reference reads the same files).
TEST(MarkupScanner, AgreesWithPythonOnPythonDocs) {
  const QString folder = u"/usr/share/doc/python3.11/html"_qs;
  QStringList files;
  for (const char* name : {"index.html", "library/functions.html", "library/stdtypes.html", "reference/datamodel.html",
                           "tutorial/classes.html", "genindex-all.html", "search.html", "whatsnew/3.11.html", "library/re.html"}) {
    if (QFile::exists(folder + u'/' + QLatin1String(name))) files << folder + u'/' + QLatin1String(name);
  }
  ASSERT_FALSE(files.isEmpty()) << "install python3.11-doc";
  // The script follows -c, so the file names arrive as sys.argv[1:]. It prints "T name" for a
  // start tag, then its values as "A value" lines in sorted order.
  QProcess python;
  python.start(u"/usr/bin/python3"_qs, QStringList{u"-c"_qs, uR"(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def handle_starttag(self, tag, attrs):
        out.append('T ' + tag)
        # only the first HREF and SRC of a tag are compared
        seen = set(); firsts = []
        for k, v in attrs:
            if k in ('href', 'src') and k not in seen:
                seen.add(k)
                if v: firsts.append('A ' + v)
        out.extend(sorted(firsts))
for path in sys.argv[1:]:
    out = []
    p = P(convert_charrefs=True)
    p.feed(open(path, encoding='utf-8').read()); p.close()
    sys.stdout.write('\n'.join(out) + '\n')
)"_qs} + files);
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
  const QStringList expected = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_GT(expected.size(), 1000);

  QStringList ours;
  for (const QString& path : files) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    GetTagsOfString(page, [&](const MarkupTag& tag) {
      const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
      const bool startTag = kind == TagKindTag || kind == TagKindScript || kind == TagKindScriptOpen ||
                            kind == TagKindStyle || kind == TagKindStyleOpen;
      // Kind 1 also covers end tags, DOCTYPE and "<?", and kind 3 a stray "</script>", so the unit
      // after "<" decides.
      if (!startTag || nameStart == NotFound || u[tagStart + 1] == u'/' || u[tagStart + 1] == u'!' ||
          u[tagStart + 1] == u'?')
        return false;
      ours << u"T "_qs + QString(reinterpret_cast<const QChar*>(u + nameStart), qsizetype(nameLength)).toLower();
      QStringList values;
      for (const char* name : {"HREF", "SRC"}) {
        const QString value = attributeOfTagCharacters(u, Range{tagStart, tagLength}, name);
        // A missing or empty value reads as null and is left out, like the "if v" of the script.
        // Entities are converted because html.parser hands out converted values.
        if (!value.isNull()) values << u"A "_qs + stringByConvertingEntitiesToCharacters(value);
      }
      // Sorted on both sides, since this loop reads HREF before SRC whatever their order in the
      // tag.
      values.sort();
      ours << values;
      return false;
    });
  }
  // The sizes must agree before the loop, which indexes expected with the positions of ours.
  ASSERT_EQ(ours.size(), expected.size());
  for (qsizetype i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], expected[i]) << "item " << i;
}

}  // namespace
}  // namespace orvix::formats
