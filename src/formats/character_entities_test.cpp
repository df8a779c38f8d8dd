/*
 * Checks fixed positions in the entity table, which pin its order, and lookups from a character to
 * its entity. The lookups need the character index, so it is built first.
 */
#include "formats/character_entities.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvix::formats {
namespace {

TEST(CharacterEntities, TableOrderAndBounds) {
  const CharacterEntity* table = entityTable();
  EXPECT_STREQ(table[0].name, "AElig");
  EXPECT_EQ(table[0].character, 0x00C6);
  EXPECT_STREQ(table[1].name, "aelig");
  EXPECT_STREQ(table[60].name, "yuml");
  EXPECT_STREQ(table[61].name, "szlig");
  EXPECT_STREQ(table[62].name, "nbsp");
  EXPECT_STREQ(table[kEntityCount - 1].name, "euro");
  EXPECT_EQ(table[kEntityCount - 1].character, 0x20AC);
  // The set drops duplicates, so an equal count proves that no name occurs twice.
  std::set<std::string> names;
  for (size_t i = 0; i < kEntityCount; ++i) names.insert(table[i].name);
  EXPECT_EQ(names.size(), kEntityCount);
  for (const char* left_out : {"quot", "amp", "lt", "gt", "cedil", "fnof"})
    EXPECT_EQ(names.count(left_out), 0u) << left_out;
}

TEST(CharacterEntities, CharacterIndex) {
  initConversionTables();
  EXPECT_EQ(entityNameForCharacter(0x00E9), "eacute");
  EXPECT_EQ(entityNameForCharacter(0x00A0), "nbsp");    // first indexed unit
  EXPECT_EQ(entityNameForCharacter(0x2666), "diams");   // last indexed unit
  EXPECT_EQ(entityNameForCharacter(0x03C2), "sigmaf");
  EXPECT_TRUE(entityNameForCharacter(0x00B8).isNull());  // cedil has no entry
  EXPECT_TRUE(entityNameForCharacter(u'&').isNull());
  // One past the last indexed character; the lookup must give null there and not read beyond the
  // index.
  EXPECT_TRUE(entityNameForCharacter(0x2667).isNull());
  EXPECT_EQ(entityIndexForCharacter(0x009F), -1);
  // Position 0 is a real entry, so callers must test for -1 and not for zero.
  EXPECT_EQ(entityIndexForCharacter(0x00C6), 0);
}

}  // namespace
}  // namespace orvix::formats
