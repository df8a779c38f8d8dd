/*
 * Checks the mapping from head properties to document attributes with a fixed reader, then the
 * results for a null source and for no reader.
 */
#include "attributed/files/html_document_properties.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

TEST(HTMLDocumentPropertiesTest, DescriptionStandsInForTheSubject) {
  // A stand-in for the markup readers' head parser.
  setHTMLDocumentPropertiesReader([](const QString&) {
    return QMap<QString, QString>{{QStringLiteral("title"), QStringLiteral("T")},
                                  {QStringLiteral("description"), QStringLiteral("D")},
                                  {QStringLiteral("author"), QStringLiteral("A")}};
  });
  const auto attributes = documentAttributesWithDocumentPropertiesOfHTML(QStringLiteral("<html>"));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->value(SubjectDocumentAttribute), QStringLiteral("D"));
  EXPECT_EQ(attributes->value(TitleDocumentAttribute), QStringLiteral("T"));
  // Title, author and the subject taken from the description; properties the reader did not give
  // add no entries.
  EXPECT_EQ(attributes->size(), 3);
  EXPECT_FALSE(documentAttributesWithDocumentPropertiesOfHTML(QString()));
  // Also clears the process-wide slot, so the fixed reader does not outlive this test.
  setHTMLDocumentPropertiesReader({});
  EXPECT_TRUE(documentAttributesWithDocumentPropertiesOfHTML(QStringLiteral("<html>"))->isEmpty());
}

}  // namespace
}  // namespace orvix::text
