/*
 * Runs isErrorPageTitle over a table of titles, texts and addresses, and
 * exceededPageLoadFrequencyTitle over a few literal texts. The calls share no state, so rows can
 * be added or moved freely.
 */
#include "formats/html/error_pages.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

TEST(ErrorPagesTest, TitlesTextsAndURLs) {
  struct Case {
    const char* title;
    const char* text;
    const char* url;
    // The expected answer. Some rows differ in one argument to show what tips the result: the text
    // turns the second "404 Not Found" row to false, the path does so between 404.html and
    // missing.html.
    bool error;
  } cases[] = {
      {"404 Not Found", "", "", true},
      {"404 Not Found", "Welcome to our shop", "", false},
      {"Page not found - Example Site", "Page not found! Try the search.", "", true},
      {"Example - Error 404", "The server says 404 Not Found here.", "", true},
      {"Docs", "This page does not exist.", "http://h/404.html", true},
      {"Docs", "This page does not exist.", "http://h/missing.html", false},
      {"Docs", "This page does not exist.", "http://h/404/elsewhere.php", false},
      {"Site - 404 page - x", "Sorry, this page doesn't exist on this server.", "", true},
      {"403 Access Denied", "Go away", "http://h/403.php", true},
      {"Error", "x", "http://h/error.php", false},
      {"La página solicitada no existe", "x", "http://h/error.php", true},
      {"", "Sorry, server is too busy. Please try again later!", "", true},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " | " + c.text + " | " + c.url);
    EXPECT_EQ(isErrorPageTitle(QString::fromUtf8(c.title), QString::fromUtf8(c.text), QString::fromUtf8(c.url)),
              c.error);
  }
  // Null strings, unlike the empty but non-null ones that the last table row builds from "".
  EXPECT_FALSE(isErrorPageTitle(QString(), QString(), QString()));
}

TEST(ErrorPagesTest, RateLimitTextsCompareLettersOnly) {
  EXPECT_TRUE(exceededPageLoadFrequencyTitle(
      QString(), QStringLiteral("You have exceeded the allowed page load frequency. Please reload the page in 30 seconds.")));
  EXPECT_TRUE(exceededPageLoadFrequencyTitle(QString(), QStringLiteral("woah slow down you have exceeded the allowed page load frequency")));
  // One word after the known sentence is enough to break the match, whereas lost capitals and
  // punctuation in the case above are not.
  EXPECT_FALSE(exceededPageLoadFrequencyTitle(
      QString(), QStringLiteral("You have exceeded the allowed page load frequency. Really.")));
  EXPECT_FALSE(exceededPageLoadFrequencyTitle(QStringLiteral("anything"), QString()));
}

}  // namespace
}  // namespace orvix::formats
