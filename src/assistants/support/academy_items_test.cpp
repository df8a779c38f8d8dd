/*
 * Checks the text derivation, the item and the row view against written-out results. The summary
 * tests send short HTML fragments and long generated strings through academySummaryFromHTML, with
 * lengths counted in UTF-16 units. The row tests pass items to setItem and read the labels back
 * through the accessors, without ever showing the row. Some expected texts need an English default
 * locale.
 */
#include "assistants/support/academy_items.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "assistants/testing/tool_tips.h"

namespace orvix::assistants {
namespace {

using testing::shownToolTip;

TEST(AcademySummary, DerivesPlainTextFromHTML) {
  struct Case {
    const char* name;
    QString html;
    QString summary;
  };
  const QString grin = QString::fromUcs4(U"\U0001F600", 1);
  // "&amp;lt;" ends as "<" because "&amp;" is decoded before "&lt;". "&#65B;" is matched as a
  // whole, but the decimal reading stops at B with 65, so "A" replaces all of it; "&#AB;" yields
  // no digit and stays.
  const Case cases[] = {
      {"paragraphs joined by one blank", u"<p>First.</p><p>Second.</p>"_qs, u"First. Second."_qs},
      {"line break without slash", u"one<br>two"_qs, u"one two"_qs},
      {"line break with slash", u"one<BR/>two<br />three"_qs, u"one two three"_qs},
      {"script and style go with their text", u"a<script type=\"x\">alert('x')</script>b<style>p{}</style>c"_qs,
       u"abc"_qs},
      {"script across lines", u"x<SCRIPT>\nvar a;\n</script>y"_qs, u"xy"_qs},
      {"double-encoded less-than", u"&amp;lt;tag&amp;gt;"_qs, u"<tag>"_qs},
      {"upper-case reference name", u"Fish &AMP; Chips"_qs, u"Fish & Chips"_qs},
      {"hexadecimal numeric reference", u"smile &#x1F600;"_qs, u"smile "_qs + grin},
      {"reference to zero is kept", u"nul &#0; here"_qs, u"nul &#0; here"_qs},
      {"reference beyond Unicode is kept", u"&#x110000;"_qs, u"&#x110000;"_qs},
      {"decimal reads leading digits", u"&#65B;"_qs, u"A"_qs},
      {"decimal without leading digit is kept", u"&#AB;"_qs, u"&#AB;"_qs},
      {"nbsp is a plain blank and blanks collapse", u"a&nbsp;&nbsp;\t\n b"_qs, u"a b"_qs},
      {"typographic references", u"&ldquo;x&rdquo; &lsquo;y&rsquo; &mdash;&ndash;&hellip;&quot;&apos;&#39;"_qs,
       u"\u201Cx\u201D \u2018y\u2019 \u2014\u2013\u2026\"''"_qs},
      {"ends trimmed", u"  <div> text </div>  "_qs, u"text"_qs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(academySummaryFromHTML(c.html), c.summary);
  }
  EXPECT_EQ(grin.size(), 2);
}

TEST(AcademySummary, CutsLongTextAtAWordBoundary) {
  // Words of 9 letters: the last blank before 300 lies past 150.
  QString words;
  while (words.size() < 400) words += u"abcdefghi "_qs;
  const QString cut = academySummaryFromHTML(u"<p>"_qs + words + u"</p>"_qs);
  // Here 299 units plus the ellipsis make 300; 301 is reached only when the cut falls at 300
  // itself.
  EXPECT_LE(cut.size(), 301);
  EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
  EXPECT_EQ(cut.chopped(1), words.left(299));  // cut at the blank at 299

  // One blank at 100, then no blank: the cut falls at exactly 300.
  const QString longWord = QString(100, u'a') + u' ' + QString(400, u'b');
  const QString hard = academySummaryFromHTML(longWord);
  EXPECT_EQ(hard.size(), 301);
  EXPECT_EQ(hard.left(300), longWord.left(300));

  // Units, not characters: 300 units of surrogate pairs are 150 characters.
  QString pairs;
  // 200 pairs are 400 units. The cut at 300 falls between two pairs, so 300 units and the ellipsis
  // remain.
  for (int i = 0; i < 200; ++i) pairs += QString::fromUcs4(U"\U0001F600", 1);
  EXPECT_EQ(academySummaryFromHTML(pairs).size(), 301);
  // Never between the halves of a pair: after "a" the 300th unit is the
  // first half of the 150th 😀, which goes with its pair.
  const QString grin = QString::fromUcs4(U"\U0001F600", 1);
  // 1 + 149 * 2 = 299 units remain, and the ellipsis makes 300.
  EXPECT_EQ(academySummaryFromHTML(u"<p>a"_qs + grin.repeated(200) + u"</p>"_qs),
            u'a' + grin.repeated(149) + QChar(0x2026));
}

TEST(AcademyItem, SummaryIsStoredOrDerivedOnce) {
  VXAcademyItem plain;
  EXPECT_TRUE(plain.summary().isNull());
  plain.setSummary(u"Given"_qs);
  plain.htmlBody = u"<p>Ignored</p>"_qs;
  EXPECT_EQ(plain.summary(), u"Given"_qs);

  VXAcademyItem html;
  html.htmlBody = u"<p>Body</p>"_qs;
  EXPECT_EQ(html.summary(), u"Body"_qs);
  html.htmlBody = u"<p>Changed</p>"_qs;
  EXPECT_EQ(html.summary(), u"Body"_qs);  // kept for the item's life

  html.title = u"T"_qs;
  html.category = u"tips"_qs;
  EXPECT_EQ(html.description(), u"<VXAcademyItem T (tips)>"_qs);
}

TEST(AcademyItem, CategoryTitlesAndSymbols) {
  struct Case {
    QString category, title, symbol;
  };
  const Case cases[] = {
      {u"tips"_qs, u"Tips"_qs, u"lightbulb"_qs},
      {u"tutorial"_qs, u"Tutorials"_qs, u"book"_qs},
      {u"screencast"_qs, u"Videos"_qs, u"play.rectangle"_qs},
      {u"howto"_qs, u"howto"_qs, u"doc.text"_qs},
      {QString(), u""_qs, u"doc.text"_qs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category.toStdString());
    EXPECT_EQ(titleForAcademyCategory(c.category), c.title);
    // A null and an empty QString compare equal, so the check above cannot tell them apart; this
    // one holds the null category to a non-null title.
    EXPECT_FALSE(titleForAcademyCategory(c.category).isNull());
    EXPECT_EQ(symbolForAcademyCategory(c.category), c.symbol);
  }
  // The ampersand is escaped before the other steps bring in new ones, so "&lt;" does not become
  // "&amp;lt;".
  EXPECT_EQ(academyEscapedHTML(u"a&b<c>\"d\""_qs), u"a&amp;b&lt;c&gt;&quot;d&quot;"_qs);
}

TEST(AcademyRowView, ShowsUnreadStateSummaryAndMetaLine) {
  VXAcademyRowView row;
  row.setTintColor(QColor(0x12, 0x34, 0x56));
  VXAcademyItem item;
  item.title = u"Find faster"_qs;
  item.category = u"tips"_qs;
  item.unread = true;
  item.htmlBody = u"<p>Use the hot key.</p>"_qs;
  // The row formats in the default time zone. Noon UTC keeps the day at 5 March from 12 hours
  // behind UTC to just under 12 hours ahead.
  item.date = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
  row.setItem(item);
  EXPECT_EQ(row.unreadDotColor(), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(row.titleLabel()->font().weight(), QFont::DemiBold);
  EXPECT_EQ(row.titleLabel()->text(), u"Find faster"_qs);
  EXPECT_EQ(row.summaryLabel()->text(), u"Use the hot key."_qs);
  // isHidden reports an explicit hide; isVisible would be false here in any case, as the row was
  // never shown.
  EXPECT_FALSE(row.summaryLabel()->isHidden());
  EXPECT_EQ(row.metaLabel()->text(), u"Tips \u00B7 Mar 5, 2026"_qs);
  EXPECT_EQ(row.iconSymbol(), u"lightbulb"_qs);

  // Read, without date and summary, of an unknown category.
  item.unread = false;
  item.date = QDateTime();
  item.htmlBody.clear();
  item.category = u"howto"_qs;
  VXAcademyItem other = item;
  // A null summary with an empty body leaves nothing to derive, so the label has to hide.
  other.setSummary(QString());
  row.setItem(other);
  EXPECT_EQ(row.unreadDotColor(), QColor(Qt::transparent));
  EXPECT_EQ(row.titleLabel()->font().weight(), QFont::Normal);
  EXPECT_TRUE(row.summaryLabel()->isHidden());
  EXPECT_EQ(row.metaLabel()->text(), u"howto"_qs);
  EXPECT_EQ(row.iconSymbol(), u"doc.text"_qs);
}

TEST(AcademyRowView, SummaryToolTipIsCutAt240AndShownLiterally) {
  VXAcademyRowView row;
  VXAcademyItem item;
  item.setSummary(QString(100, u'a') + u' ' + QString(250, u'b'));
  row.setItem(item);
  // 100 + 1 + 139 = 240 units, then the ellipsis; the blank at 100 is not taken as the cut.
  EXPECT_EQ(shownToolTip(row.summaryLabel()->toolTip()), QString(100, u'a') + u' ' + QString(139, u'b') + QChar(0x2026));
  // Given as a stored summary: in htmlBody, "< b and c >" would be dropped as a tag.
  item.setSummary(u"Why a < b and c > d"_qs);
  row.setItem(item);
  EXPECT_EQ(shownToolTip(row.summaryLabel()->toolTip()), u"Why a < b and c > d"_qs);
  // Never between the halves of a pair.
  const QString grin = QString::fromUcs4(U"\U0001F600", 1);
  item.setSummary(u'a' + grin.repeated(200));
  row.setItem(item);
  // 1 + 119 * 2 = 239 units; a 240th would be half a pair.
  EXPECT_EQ(shownToolTip(row.summaryLabel()->toolTip()), u'a' + grin.repeated(119) + QChar(0x2026));
}

}  // namespace
}  // namespace orvix::assistants
