/*
 * Runs the built-in self-test, then checks what it leaves out: letter case, surrounding blanks,
 * missing or non-numeric components, empty versions and the range check.
 */
#include "service_strings/version_numbers.h"

#include <gtest/gtest.h>

namespace orvix::services {
namespace {

TEST(VersionNumbers, SelfTestHolds) { testVersionNumberComparison(); }

TEST(VersionNumbers, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"4.0BETA3", "4.0beta3", 0}, {"1.0", "1.0.0", 0},   {"1", "1.0.0", 0},     {" 2.1 ", "2.1", 0},
      {"1.0alpha1", "1.0build1", -1}, {"1.0rc1", "1.0pb1", -1}, {"1.0pb1", "1.0", -1}, {"", "", 0},
      {"10.0", "9.9", 1},           {"1.x", "1.0", 0},   {"2.0", "", 1},
  };
  // In "1.x" the "x" reads as 0, which makes it equal to "1.0"; the empty version is a single
  // component that reads as 0, so "2.0" is newer.
  for (const Case& c : cases)
    EXPECT_EQ(compareToVersionNumber(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.result)
        << c.a << " vs " << c.b;
  // The text becomes "4.0.-3.3" before the split, hence four components.
  EXPECT_EQ(comparableComponentsOfVersionNumber(QStringLiteral("4.0Beta3")),
            (QStringList{"4", "0", "-3", "3"}));
}

TEST(VersionNumbers, Between) {
  EXPECT_TRUE(versionNumberIsBetweenVersion(QStringLiteral("2.0"), QStringLiteral("2.0"), QStringLiteral("2.0")));
  EXPECT_FALSE(versionNumberIsBetweenVersion(QStringLiteral("2.0"), QStringLiteral("2.1"), QString()));
  EXPECT_TRUE(versionNumberIsBetweenVersion(QStringLiteral("2.0"), QString(), QString()));
  EXPECT_TRUE(versionNumberIsBetweenVersion(QStringLiteral("2.0"), QStringLiteral(""), QStringLiteral("3")));
  // The upper bound "3" counts as 3.0.0, so the 1 in third place already lies beyond it.
  EXPECT_FALSE(versionNumberIsBetweenVersion(QStringLiteral("3.0.1"), QStringLiteral("1"), QStringLiteral("3")));
}

}  // namespace
}  // namespace orvix::services
