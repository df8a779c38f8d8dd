/*
 * Checks the URL string predicates against two tables of literal texts, one for mail strings and
 * one for scheme prefixes. A loop turns each row's text into a QString and compares the answers
 * with the expected ones. The checks are EXPECT macros, so a failing row does not stop the rows
 * after it. Several rows sit right at a length limit.
 */
#include "web/url_strings/url_string_tests.h"

#include <gtest/gtest.h>

namespace orvix::web {
namespace {

TEST(URLStringTests, MailStrings) {
  struct Case {
    const char* text;
    bool mail;
  } cases[] = {
      {"mailto:a@b.c", true},         // 12 characters
      {"mailto:a@b.", false},         // 11 characters
      {"MAILTO:someone@example.org", true},
      {"john.doe@example.com", true},
      {"john_doe-1@mail.example.co.uk", true},
      {"john@example.com?subject=hi", true},
      {"a@b.c", true},
      {"a@b", false},                 // no dot in the domain
      {"a@b.1x", false},              // a dot not followed by a letter
      {".john@example.com", false},   // starts with no letter or digit
      {"john.@example.com", false},   // local part ends in a dot
      {"jo hn@example.com", false},
      {"http://user@example.com", false},  // ":" comes before "@"
      {"john@example.verylongtopleveldomain", false},
      {"john@-example.com", false},
      {"abc", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isMailStringURL(QString::fromLatin1(c.text)), c.mail) << c.text;
}

}  // namespace
}  // namespace orvix::web

namespace orvix::web {
namespace {

TEST(URLStringTests, SchemePrefixes) {
  struct Case {
    const char* text;
    // The columns stand in the order of the expectations below. A row that leaves out its last
    // value still compiles and reads as false.
    bool http, ftp, news, file, webKit, remote, downloadable, reader;
  } cases[] = {
      {"HTTPS://h", true, false, false, false, true, true, true, false},
      {"http://", true, false, false, false, true, true, true, false},  // 7 characters: long enough
      {"ftps://h", false, true, false, false, true, true, true, false},
      {"nntp://h", false, false, true, false, false, false, false, false},
      {"~/x", false, false, false, true, false, false, false, false},
      {"file:///x", false, false, false, true, true, false, false, false},
      {"www.h.org", false, false, false, false, true, true, true, false},
      {"feed://h.org", false, false, false, false, true, true, false, false},
      {"ftp.", false, false, false, false, false, false, false, false},  // below 5
      {"reading-list:x", false, false, false, false, false, false, false, true},
      {"safari-reader", false, false, false, false, false, false, false, false},  // no colon
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the expectations below do not print the text.
    SCOPED_TRACE(c.text);
    const QString s = QString::fromLatin1(c.text);
    EXPECT_EQ(isHTTPStringURL(s), c.http);
    EXPECT_EQ(isFTPStringURL(s), c.ftp);
    EXPECT_EQ(isNewsStringURL(s), c.news);
    EXPECT_EQ(isFileStringURL(s), c.file);
    EXPECT_EQ(isWebKitStringURL(s), c.webKit);
    // Has no column of its own: the loadable test must agree with the webKit one.
    EXPECT_EQ(isLoadableStringURL(s), c.webKit);
    EXPECT_EQ(isRemoteWebKitStringURL(s), c.remote);
    EXPECT_EQ(isDownloadableStringURL(s), c.downloadable);
    EXPECT_EQ(isSafariReaderStringURL(s), c.reader);
  }
  EXPECT_FALSE(isHTTPStringURL(QStringLiteral("http:/")));
  EXPECT_TRUE(isBookendsStringURL(QStringLiteral("bookends://com.sonnysoftware/x")));
}

}  // namespace
}  // namespace orvix::web
