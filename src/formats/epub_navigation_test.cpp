/*
 * Checks the two XML readers on literal input: NCXParser for the shape of the tree it builds,
 * DRMParser for the vendor it names. The NCX tests wrap their navPoints with ncx() and mostly
 * compare the result as one string made by describe(), which shows label, target, anchor and
 * nesting together. Incomplete entries, cut-off files and nesting past the depth limit are covered
 * as well as a regular table.
 */
#include "formats/epub_navigation.h"

#include <gtest/gtest.h>

#include <QVariantMap>

namespace orvix::formats {
namespace {

QByteArray ncx(const char* navMap) {
  // The docTitle text stands outside any navLabel, so it must not turn up in a label.
  return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
  <docTitle><text>Book</text></docTitle>
  <navMap>)") + navMap + "</navMap></ncx>";
}

// "label>content#anchor[children]" for a quick comparison of whole trees.
QString describe(const QVariantList& entries) {
  QStringList parts;
  for (const QVariant& v : entries) {
    const QVariantMap m = v.toMap();
    QString s = m["label"].toString() + ">" + m["content"].toString();
    if (m.contains("anchor")) s += "#" + m["anchor"].toString();
    if (m.contains("children")) s += "[" + describe(m["children"].toList()) + "]";
    parts << s;
  }
  return parts.join(", ");
}

TEST(NCXParser, NestsEntriesAsTheNavPointsAre) {
  const QByteArray data = ncx(R"(
    <navPoint id="c1"><navLabel><text> Chapter 1 </text></navLabel><content src="text/ch%201.html"/>
      <navPoint id="s1"><navLabel><text>Section 1.1</text></navLabel><content src="text/ch%201.html#s1"/></navPoint>
      <navPoint id="s2"><navLabel><text>Section &amp; 1.2</text></navLabel><content src="text/ch%201.html#s2"/></navPoint>
    </navPoint>
    <navPoint id="c2"><navLabel><text>Chapter 2</text></navLabel><content src="text/ch2.html"/></navPoint>)");
  // The part before the last slash of toc/toc.ncx is put before each target: "toc" and "text/ch
  // 1.html" give "toc/text/ch 1.html".
  EXPECT_EQ(describe(NCXParser(data, "toc/toc.ncx").children()),
            "Chapter 1>toc/text/ch 1.html[Section 1.1>toc/text/ch 1.html#s1, "
            "Section & 1.2>toc/text/ch 1.html#s2], Chapter 2>toc/text/ch2.html");
  // An unknown file and one without a slash both give an empty folder, so targets get no prefix.
  // The first 25 characters reach just past the opening bracket of the children.
  EXPECT_EQ(describe(NCXParser(data, QString()).children()).left(25), "Chapter 1>text/ch 1.html[");
  EXPECT_EQ(describe(NCXParser(data, "toc.ncx").children()).left(25), "Chapter 1>text/ch 1.html[");
}

TEST(NCXParser, NavPointsWithoutLabelOrTargetKeepTheTreeBalanced) {
  // The first navPoint has no label: its child moves up to the top level,
  // and the closing tags never unwind more than was opened.
  const QByteArray data = ncx(R"(
    <navPoint><content src="a.html"/>
      <navPoint><navLabel><text>Inner</text></navLabel><content src="b.html"/></navPoint>
    </navPoint>
    <navPoint><navLabel><text>Part</text></navLabel><content src="p.html"/>
      <navPoint><navLabel><text>No target</text></navLabel>
        <navPoint><navLabel><text>Deep</text></navLabel><content src="d.html"/></navPoint>
      </navPoint>
    </navPoint>
    <navPoint><navLabel><text>Last</text></navLabel><content src="z.html"/></navPoint>)");
  // "No target" is dropped, and its label is cleared when the navPoint inside it starts; otherwise
  // the labels would run together as "No targetDeep".
  EXPECT_EQ(describe(NCXParser(data, QString()).children()),
            "Inner>b.html, Part>p.html[Deep>d.html], Last>z.html");
}

TEST(NCXParser, DamagedFilesGiveWhatWasRead) {
  EXPECT_TRUE(NCXParser("", QString()).children().isEmpty());
  EXPECT_TRUE(NCXParser("not xml at all", QString()).children().isEmpty());
  const QByteArray cut = ncx(R"(<navPoint><navLabel><text>One</text></navLabel><content src="1.html"/></navPoint>
      <navPoint><navLabel><text>Two</text></navLabel><content src="2.html"/>)");
  // Cutting 20 characters removes the 15 of the closing tags and the last 5 of the second content
  // element. One was complete at its own end tag; Two never gets a target or an end tag.
  EXPECT_EQ(describe(NCXParser(cut.left(cut.size() - 20), QString()).children()), "One>1.html");
}

// A table of 100,000 navPoints each inside the one before (as a crafted
// book may hold) keeps every entry: the first 64 levels nested, the deeper
// entries as further children of the 64th level's entry, in their order.
TEST(NCXParser, NavPointsNestedPastSixtyFourLevelsStayInTheDeepestLevel) {
  const int levels = 100000;
  QByteArray points;
  for (int k = 1; k <= levels; ++k) {
    const QByteArray n = QByteArray::number(k);
    points += "<navPoint><navLabel><text>L" + n + "</text></navLabel><content src=\"" + n + ".html\"/>";
  }
  points += QByteArray("</navPoint>").repeated(levels);
  // Copied out, because children() returns a reference into a parser that is gone after this
  // statement.
  const QVariantList top = NCXParser(ncx(points.constData()), QString()).children();
  ASSERT_EQ(top.size(), 1);
  // Down the first child of each level, without recursion.
  int depth = 1;
  QVariantMap entry = top.first().toMap();
  // Stops at level 64, whose entry has 100000 - 64 = 99936 children. The table must be deeper than
  // 65 levels: with exactly 65, that entry would have a single child and the walk would go one
  // further.
  while (entry.value("children").toList().size() == 1) {
    entry = entry.value("children").toList().first().toMap();
    ++depth;
  }
  EXPECT_EQ(depth, 64);
  EXPECT_EQ(entry.value("label").toString(), "L64");
  const QVariantList deepest = entry.value("children").toList();
  ASSERT_EQ(deepest.size(), levels - 64);
  EXPECT_EQ(deepest.first().toMap().value("label").toString(), "L65");
  EXPECT_EQ(deepest.last().toMap().value("content").toString(), "100000.html");
  for (const QVariant& v : deepest) ASSERT_FALSE(v.toMap().contains("children"));
}

// Element names must match in case and prefix, while the operator text is searched without regard
// to case. "barnes&noble" does not contain "barnesandnoble" and so falls to Adobe.
TEST(DRMParser, NamesTheVendor) {
  const struct {
    const char* xml;
    const char* vendor;
  } cases[] = {
      {"<rights><operatorURL>https://www.BarnesAndNoble.com/x</operatorURL></rights>", "Barnes & Noble"},
      {"<rights><operatorURL>https://acs.example.com/</operatorURL></rights>", "Adobe"},
      {"<rights><operatorURL>barnes&amp;noble</operatorURL></rights>", "Adobe"},
      {"<signatures><fairplay:sinf>AAAA</fairplay:sinf></signatures>", "Apple"},
      {"<kdrm><x/></kdrm>", "Kobo"},
      {"<rights><fairplay:sinf/><kdrm/></rights>", "Kobo"},  // the last one wins
      {"<rights><FairPlay:sinf/><OperatorURL>x</OperatorURL></rights>", nullptr},
      {"<rights><other>barnesandnoble</other></rights>", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const QString drm = DRMParser(c.xml).DRM();
    // A null vendor in the table stands for input that names none; the result must then be null,
    // not just empty.
    if (c.vendor) EXPECT_EQ(drm, QString::fromUtf8(c.vendor));
    else EXPECT_TRUE(drm.isNull());
  }
}

}  // namespace
}  // namespace orvix::formats
