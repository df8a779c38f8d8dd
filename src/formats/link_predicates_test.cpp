/*
 * Checks the case-sensitive search: a needle inside the text, one equal to it, one in other case,
 * one too long, and missing text on either side.
 */
#include "formats/link_predicates.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

TEST(LinkPredicates, ContainsSubstring) {
  EXPECT_TRUE(containsSubstring(QStringLiteral("/a/TemporaryItems/x"), QStringLiteral("/TemporaryItems")));
  EXPECT_TRUE(containsSubstring(QStringLiteral("abc"), QStringLiteral("abc")));
  EXPECT_FALSE(containsSubstring(QStringLiteral("abc"), QStringLiteral("ABC")));
  EXPECT_FALSE(containsSubstring(QStringLiteral("abc"), QString()));
  // Null and empty needles are tested separately because QString tells them apart.
  EXPECT_FALSE(containsSubstring(QStringLiteral("abc"), QStringLiteral("")));
  EXPECT_FALSE(containsSubstring(QString(), QStringLiteral("a")));
  EXPECT_FALSE(containsSubstring(QStringLiteral("ab"), QStringLiteral("abc")));
}

}  // namespace
}  // namespace orvix::formats
