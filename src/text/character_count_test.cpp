/*
 * Checks counting, finding and the mask test on short texts, with attention to the start position,
 * to both case modes and to masks that cannot be satisfied.
 */
#include "text/character_count.h"

#include <gtest/gtest.h>

#include "platform/types.h"

namespace orvix::text {
namespace {

TEST(CharacterCountTest, CountAndFind) {
  const QString date = QStringLiteral("2024-01-31");
  EXPECT_EQ(countCharacter(date, u'-'), 2u);
  EXPECT_EQ(countCharacter(date, u'-', 5, false), 1u);
  // The date has 10 units, so start 10 equals the length and nothing is scanned.
  EXPECT_EQ(countCharacter(date, u'-', 10, false), 0u);
  EXPECT_EQ(countCharacter(QString(), u'-'), 0u);
  EXPECT_EQ(findCharacter(date, u'-', 0, false), 4u);
  // The search includes the start position and goes forward: the dash at 4 is passed over and the
  // one at 7 is found.
  EXPECT_EQ(findCharacter(date, u'-', 5, false), 7u);
  EXPECT_EQ(findCharacter(date, u'-', 8, false), NotFound);
  EXPECT_EQ(findCharacter(date, u'-', 99, true), NotFound);

  // Letters: all case forms when case-insensitive, the letter itself otherwise.
  EXPECT_EQ(countCharacter(QStringLiteral("Banana"), u'a', true), 3u);
  EXPECT_EQ(countCharacter(QStringLiteral("ABBA"), u'a', true), 2u);
  EXPECT_EQ(countCharacter(QStringLiteral("Banana"), u'b', true), 1u);
  EXPECT_EQ(countCharacter(QStringLiteral("ABBA"), u'a', false), 0u);
  EXPECT_EQ(countCharacter(QStringLiteral("AaBa"), u'a', false), 2u);
  // The same text tells the modes apart: the exact search skips "A" at 0 and finds "a" at 3.
  EXPECT_EQ(findCharacter(QStringLiteral("Ab a"), u'a', 0, false), 3u);
  EXPECT_EQ(findCharacter(QStringLiteral("Ab a"), u'a', 0, true), 0u);
}

TEST(CharacterCountTest, ContainsCharacters) {
  EXPECT_FALSE(containsCharacter(QStringLiteral("user.example"), u'@'));
  EXPECT_TRUE(containsCharacter(QStringLiteral("user@example"), u'@'));
  EXPECT_FALSE(containsCharacter(QString(), u'@'));
  struct {
    const char* text;
    uint64_t mask;
    // Mask 0x03 needs both "." and "@", so "2 @ 3" fails for want of a dot. 0xFC is the sum of the
    // six bits from 0x04 to 0x80.
    bool result;
  } cases[] = {
      {"2 @ 3.5", 0x03, true}, {"2 @ 3", 0x03, false}, {"anything", 0, false}, {"anything", 0x100, false},
      {"", 0x01, false},       {"a/b?c;d_e*f$g", 0xFC, true}, {"$", ContainsDollar, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " mask " << c.mask);
    EXPECT_EQ(containsCharacters(QString::fromLatin1(c.text), c.mask), c.result);
  }
}

}  // namespace
}  // namespace orvix::text
