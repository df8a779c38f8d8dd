#include "web/url_string_tests.h"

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
