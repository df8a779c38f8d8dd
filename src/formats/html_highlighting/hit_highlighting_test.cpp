/*
 * Checks where marks and anchors land in HTML pages and how plain text is marked and escaped. The
 * small cases compare exact output for links, skipped page parts, entities, diacritics and
 * wildcards. The last test runs over installed documentation pages instead: it takes the inserted
 * marks and anchors out again and expects the input back, which covers far more markup than the
 * literals can.
 */
#include "formats/html_highlighting/hit_highlighting.h"

#include "formats/charsets.h"
#include "text/testing/string_test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

using text::testing::isSameString;

QString mark(const QString& page, const QStringList& terms, QString* anchor = nullptr, bool nonUmlauted = false,
             bool entities = false) {
  return htmlHighlightStrings(page, terms, QStringLiteral("<b>"), QStringLiteral("</b>"),
                              {.nonUmlauted = nonUmlauted, .anchored = true, .entities = entities, .anchor = anchor});
}

TEST(HitHighlighting, AnchorsStandBeforeTheRun) {
  QString anchor;
  // Both anchors stand together ahead of the run because the run is written only after its last
  // hit has been found.
  EXPECT_EQ(mark(QStringLiteral("<p>cat and cat</p>"), {QStringLiteral("cat")}, &anchor),
            "<p><a name=\"_jmp0_\"></a><a name=\"_jmp1_\"></a><b>cat</b> and <b>cat</b></p>");
  EXPECT_EQ(anchor, "_jmp0_");
  // A hit inside a link gets its anchor after the link closes.
  anchor = QString();
  // The href holds the word too but lies inside a tag. The name string was reset because it is
  // filled only while null.
  EXPECT_EQ(mark(QStringLiteral("<a href=\"cat\">a cat</a> dog cat"), {QStringLiteral("cat")}, &anchor),
            "<a href=\"cat\">a <b>cat</b></a><a name=\"_jmp0_\"></a><a name=\"_jmp1_\"></a> dog <b>cat</b>");
  EXPECT_EQ(anchor, "_jmp0_");
}

TEST(HitHighlighting, OnlyTextBetweenTagsIsSearched) {
  const QString page = QStringLiteral(
      "<html><head><title>cat</title><script>var cat=1;</script><style>.cat{}</style></head>"
      "<body class=cat><!-- cat --><p>no hit</p></body></html>");
  EXPECT_TRUE(isSameString(mark(page, {QStringLiteral("cat")}), page));
  EXPECT_TRUE(isSameString(mark(page, {}), page));
  EXPECT_TRUE(isSameString(mark(page, {QStringLiteral("")}), page));
}

TEST(HitHighlighting, EntitiesAndDiacritics) {
  // The decoded & goes into the output as it is and is not turned back into a reference.
  EXPECT_EQ(mark(QStringLiteral("<p>Tom &amp; cat</p>"), {QStringLiteral("cat")}, nullptr, false, true),
            "<p><a name=\"_jmp0_\"></a>Tom & <b>cat</b></p>");
  EXPECT_EQ(mark(QStringLiteral("<p>Das ist \u00fcber alles</p>"), {QStringLiteral("uber")}, nullptr, true),
            "<p><a name=\"_jmp0_\"></a>Das ist <b>\u00fcber</b> alles</p>");
  // Without folding "uber" does not find "über".
  EXPECT_EQ(mark(QStringLiteral("<p>\u00fcber</p>"), {QStringLiteral("uber")}), "<p>\u00fcber</p>");
}

TEST(HitHighlighting, Wildcards) {
  QString anchor;
  EXPECT_EQ(htmlHighlightWildcards(QStringLiteral("<p>cat cot dog</p>"), {QStringLiteral("c?t")}, QStringLiteral("<i>"),
                                   QStringLiteral("</i>"), {.comparison = 1, .minCharacters = 1, .anchor = &anchor}),
            "<p><a name=\"_jmp0_\"></a><a name=\"_jmp1_\"></a><i>cat</i> <i>cot</i> dog</p>");
  EXPECT_EQ(markupWildcards(QStringLiteral("dogs & cats"), {QStringLiteral("cat*")}, QStringLiteral("<i>"),
                            QStringLiteral("</i>"), {.stdEntities = true, .comparison = 1, .minCharacters = 1}),
            "dogs &amp; <i>cats</i>");
}

TEST(HitHighlighting, PlainTextMarkup) {
  EXPECT_EQ(markupStrings(QStringLiteral("a<b"), {QStringLiteral("zzz")}, QStringLiteral("<b>"), QStringLiteral("</b>"),
                          {.anchored = true, .stdEntities = true}),
            "a&lt;b");
  // Escaping touches the quotes and brackets of the text but not the inserted tags, and the cat of
  // "cat's" still counts as a whole word.
  EXPECT_EQ(markupStrings(QStringLiteral("\"a\" <cat> cat's"), {QStringLiteral("cat")}, QStringLiteral("<b>"),
                          QStringLiteral("</b>"), {.anchored = true, .stdEntities = true}),
            "&quot;a&quot; &lt;<b>cat</b>&gt; <b>cat</b>'s");
  EXPECT_EQ(markupStrings(QStringLiteral("a<b"), {}, QStringLiteral("<b>"), QStringLiteral("</b>"), {.anchored = true}),
            "a<b");
  EXPECT_EQ(markupStrings(QStringLiteral("x & y"), {QStringLiteral("y")}, QString(), QStringLiteral("</b>"),
                          {.anchored = true, .stdEntities = true}),
            "x &amp; y");
}

// Real pages (every 25th of python3.11-doc) and cut copies of them: the
// marks and anchors are all that is added.
TEST(HitHighlighting, RealPagesGainOnlyMarksAndAnchors) {
  QStringList paths;
  QDirIterator it(QStringLiteral("/usr/share/doc/python3.11/html"), {QStringLiteral("*.html")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths.append(it.next());
  // The directory iterator promises no order; sorting makes every 25th file the same choice on
  // each run.
  paths.sort();
  ASSERT_GT(paths.size(), 400) << "python3.11-doc is missing: run scripts/setup";
  // A hit tag can be told from the pages' own markup, where a b tag could not, so taking out these
  // patterns must give back the input.
  const QRegularExpression added(QStringLiteral("<hit>|</hit>|<a name=\"_jmp\\d+_\"></a>"));
  int marked = 0;
  for (qsizetype i = 0; i < paths.size(); i += 25) {
    QFile f(paths[i]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString page = stringWithMarkupData(f.readAll(), QStringLiteral("utf-8"), 4);
    // Besides the whole page, its first third can break off in the middle of a tag, and the last
    // form adds a link that is not closed, which can leave a hit waiting for an anchor that is not
    // written.
    for (const QString& text : {page, page.left(page.size() / 3), page.left(page.size() / 3) + "<a href=x>python"}) {
      QString anchor;
      QString out = htmlHighlightStrings(text, {QStringLiteral("python"), QStringLiteral("the function")},
                                         QStringLiteral("<hit>"), QStringLiteral("</hit>"),
                                         {.anchored = true, .anchor = &anchor});
      if (out.size() != text.size()) ++marked;
      EXPECT_EQ(out.remove(added), text) << paths[i].toStdString();
      out = htmlHighlightWildcards(text, {QStringLiteral("mod*")}, QStringLiteral("<hit>"), QStringLiteral("</hit>"),
                                   {.comparison = 1, .minCharacters = 1});
      EXPECT_EQ(out.remove(added), text) << paths[i].toStdString();
      // Entity decoding changes the text, so the result is not compared with the page here; the
      // call only has to get through the input.
      htmlHighlightStrings(
          text, {QStringLiteral("uber"), QStringLiteral("a")}, QStringLiteral("<b>"), QStringLiteral("</b>"),
          {.caseSensitive = true, .nonUmlauted = true, .exactPhrase = true, .entities = true, .anchor = &anchor});
    }
  }
  // Without any marks the comparisons above would hold trivially. More than 400 paths give at
  // least 17 pages, so at least 51 texts are tried.
  EXPECT_GT(marked, 10);
}

}  // namespace
}  // namespace orvix::formats
