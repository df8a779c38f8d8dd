/*
 * Checks the scheme tests on literal strings, pairing matches with near misses: a missing colon, a
 * leading space, or the wrong case for the two schemes that are compared exactly.
 */
#include "web/url_strings/url_scheme_predicates.h"

#include <gtest/gtest.h>

namespace orvix::web {
namespace {

TEST(URLSchemePredicates, PrefixesAndCase) {
  EXPECT_TRUE(isFeedStringURL(u"feed://example.org/rss"));
  EXPECT_TRUE(isFeedStringURL(u"FEED:https://example.org/rss"));
  EXPECT_FALSE(isFeedStringURL(u"feed"));
  EXPECT_TRUE(isDataStringURL(u"data:image/png;base64,AAAA"));
  EXPECT_FALSE(isDataStringURL(u"DATA:image/png;base64,AAAA"));  // exact case
  EXPECT_TRUE(isAboutStringURL(u"about:blank"));
  EXPECT_FALSE(isAboutStringURL(u"About:blank"));
  EXPECT_TRUE(isJavaScriptStringURL(u"JavaScript:void(0)"));
  EXPECT_FALSE(isJavaScriptStringURL(u" javascript:void(0)"));  // taken as it stands
  EXPECT_TRUE(isAppleScriptStringURL(u"AppleScript://com.example?x"));
  EXPECT_FALSE(isAppleScriptStringURL(u"applescript"));
  // A null string becomes an empty view, which cannot start with a non-empty prefix.
  EXPECT_FALSE(isDataStringURL(QString()));
}

}  // namespace
}  // namespace orvix::web
