/*
 * Checks titles, META values, document properties, dates, canonical URLs and bracket counts on
 * short inline pages. Several pages place tags after BODY to tell the head-only readers from those
 * that scan everything. The document-properties check also goes through an installed reader into
 * the attributed-text side, and removes that reader at its end.
 */
#include "formats/html/page_metadata.h"

#include "formats/html/document_properties_reader.h"
#include "attributed/files/html_document_properties.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

// The first title is returned raw, with its blanks and entity; only the normalized form trims and
// converts. The upper-case doctype shows that the CDATA prefix is matched without case.
TEST(PageMetadataTest, TitlesAndTheirNormalisation) {
  EXPECT_EQ(htmlTitle(QStringLiteral("<title> A &amp; B </title><title>2</title>")), QStringLiteral(" A &amp; B "));
  EXPECT_EQ(normalizedHtmlTitle(QStringLiteral("<title> A &amp; B </title>")), QStringLiteral("A & B"));
  EXPECT_TRUE(htmlTitle(QStringLiteral("<body><title>late</title>")).isNull());
  EXPECT_EQ(normalizedHtmlCDATA(QStringLiteral("<![CDATA[Text]]>")), QStringLiteral("Text"));
  EXPECT_EQ(normalizedHtmlCDATA(QStringLiteral("<![CDATA[<!DOCTYPE html>T]]>")), QStringLiteral("T"));
  EXPECT_EQ(normalizedHtmlCDATA(QStringLiteral("Text")), QStringLiteral("Text"));
}

TEST(PageMetadataTest, MetaValuesJoinAndStopAtTheBody) {
  const QString page = QStringLiteral(
      "<meta name=description content='One'><meta name=Description content='Two'>"
      "<meta property='og:title' content='OG'><meta name=keywords content='a, b'>"
      "<meta http-equiv=Refresh content='3;url=x'><meta name=author content=''>"
      "<body><meta name=description content='Late'><meta name=IndexTitle content=I>");
  EXPECT_EQ(htmlMetaDescription(page), QStringLiteral("One Two"));
  EXPECT_EQ(htmlMetaTitle(page), QStringLiteral("OG"));
  // The same key is accepted in NAME as well as in PROPERTY.
  EXPECT_EQ(htmlMetaTitle(QStringLiteral("<meta name='og:title' content='N'>")), QStringLiteral("N"));
  EXPECT_EQ(htmlMetaRefresh(page), QStringLiteral("3;url=x"));
  // The author tag exists but its content is empty, and empty values are skipped, so the result
  // stays null.
  EXPECT_TRUE(htmlMetaAuthor(page).isNull());
  EXPECT_TRUE(htmlMetaIndexTitle(page).isNull());  // after the body
  EXPECT_EQ(htmlMetaAttributes(page).value("description").toString(), QStringLiteral("One Two"));
  // The whole-page readers see META tags after the body.
  QString keywords, description, title, indexTitle, date;
  htmlMetaKeywords(page, &keywords, &description, &title, &indexTitle, &date);
  EXPECT_EQ(description, QStringLiteral("One Two Late"));
  EXPECT_EQ(indexTitle, QStringLiteral("I"));
  EXPECT_EQ(title, QStringLiteral("OG"));
  EXPECT_EQ(keywords, QStringLiteral("a, b"));
  EXPECT_TRUE(date.isNull());
  // The page has eight META tags, three of them descriptions. Five remain, so the one after BODY
  // was removed too.
  EXPECT_EQ(stringByStrippingMetaAttributeWithName(page, QStringLiteral("description")).count(QLatin1String("<meta")), 5);
  EXPECT_FALSE(stripHtmlMetaRefresh(page).contains(QLatin1String("Refresh")));
}

// The og:title beats the TITLE element. The description has balanced brackets and is therefore
// turned into plain text, and the empty part between the two commas disappears from the keywords.
TEST(PageMetadataTest, DocumentProperties) {
  const QString page = QStringLiteral(
      "<title>Plain</title><meta property='og:title' content='Meta &amp; Title'>"
      "<meta name='dc.keywords' content='alpha, beta,, gamma'><meta name='twitter:card' content=x>"
      "<meta name=description content='<b>Bold</b> words'>");
  const QVariantMap p = htmlDocumentProperties(page);
  EXPECT_EQ(p.value("title").toString(), QStringLiteral("Meta & Title"));
  EXPECT_EQ(p.value("keywords").toStringList(), (QStringList{"alpha", "beta", "gamma"}));
  EXPECT_FALSE(p.contains("twitter:card"));
  EXPECT_EQ(p.value("description").toString(), QStringLiteral("Bold words"));
  // The TITLE fallback converts entities but does not strip the tags that this produces, unlike
  // META values.
  EXPECT_EQ(htmlDocumentProperties(QStringLiteral("<title> A &lt;B&gt; </title>")).value("title").toString(),
            QStringLiteral("A <B>"));

  // The installed reader is shared state outside this test, so the last line clears it again to
  // keep it from affecting others.
  installHTMLDocumentPropertiesReader();
  const auto attributes = text::documentAttributesWithDocumentPropertiesOfHTML(page);
  ASSERT_TRUE(attributes.has_value());
  EXPECT_EQ(attributes->value(text::TitleDocumentAttribute), QStringLiteral("Meta & Title"));
  // The keyword list arrives as one string joined with a comma and a blank.
  EXPECT_EQ(attributes->value(text::KeywordsDocumentAttribute), QStringLiteral("alpha, beta, gamma"));
  EXPECT_EQ(attributes->value(text::SubjectDocumentAttribute), QStringLiteral("Bold words"));
  text::setHTMLDocumentPropertiesReader({});
}

TEST(PageMetadataTest, DatesCanonicalURLsAndAngleBrackets) {
  const char16_t tag[] = u"<meta http-equiv='Last-Modified' content='x'>";
  struct Case {
    const char* key;
    bool date;
  } cases[] = {{"DATE", true}, {"created_DATE", true}, {"DC.Date.Created", true}, {"pubDate", true},
               {"article:publishDate", true}, {"date.x", true}, {"dateline", false}, {"update", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // With a null buffer only the key is judged, so the zero offsets are not used.
    EXPECT_EQ(isDateAttribute(QString::fromLatin1(c.key), nullptr, 0, 0), c.date);
  }
  // The key itself is no date; the tag's HTTP-EQUIV makes it one. 45 is the full length of the
  // tag, from "<" to ">".
  EXPECT_TRUE(isDateAttribute(QStringLiteral("other"), tag, 0, 45));
  // The first tag has content but no date key. The second passes through PROPERTY and the "_date"
  // suffix.
  EXPECT_EQ(htmlDate(QStringLiteral("<meta name=x content=1><meta property='article:published_date' content='2024'>")),
            QStringLiteral("2024"));
  QString date;
  htmlMetaKeywords(QStringLiteral("<meta name=dc.date content=2020>"), nullptr, nullptr, nullptr, nullptr, &date);
  EXPECT_EQ(date, QStringLiteral("2020"));
  // The fragment link is passed over and the next canonical link is used; its REL is in capitals.
  EXPECT_EQ(htmlCanonicalURL(QStringLiteral("<link rel=canonical href='#top'><link rel=CANONICAL href='https://a.b/c'>")),
            QStringLiteral("https://a.b/c"));
  EXPECT_TRUE(htmlCanonicalURL(QStringLiteral("<body><link rel=canonical href='/x'>")).isNull());
  // Both counters start at 9, so the 0 and 1 below show that they are written even when the result
  // is false.
  uint64_t lt = 9, gt = 9;
  EXPECT_FALSE(countLT(QStringLiteral("a > b"), &lt, &gt));
  EXPECT_EQ(lt, 0u);
  EXPECT_EQ(gt, 1u);
  EXPECT_FALSE(countLT(QStringLiteral("a < b"), nullptr, nullptr));
  EXPECT_TRUE(countLT(QStringLiteral("<b>"), nullptr, nullptr));
  EXPECT_FALSE(countLT(QString(), &lt, &gt));
}

}  // namespace
}  // namespace orvix::formats
