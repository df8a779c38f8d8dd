/*
 * Pins down which lines survive configLines, how a key is told from a longer word, and how text
 * becomes an index or a Boolean. The cases call the functions directly on literal strings and need
 * no fixture.
 */
#include "text/config_lines.h"

#include <gtest/gtest.h>

#include "platform/types.h"
#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

using testing::S;

TEST(ConfigLines, KeptLines) {
  EXPECT_EQ(configLines(S(u"  Folder   /Users/me/Documents  ")), QStringList{S(u"Folder   /Users/me/Documents")});
  // Here "a" is too short, "# note" is a comment, and the white or empty lines trim to nothing. A
  // "#" after the start of a line is ordinary text, so the last line stays whole.
  EXPECT_EQ(configLines(S(u"a\nbb\n# note\n \n\t\n \r\n\r\nKey value # not a comment")),
            (QStringList{S(u"bb"), S(u"Key value # not a comment")}));
  EXPECT_EQ(configLines(S(u"k1 v\u2028k2 v\uFFFCk3 v\uFEFFk4 v\u0003k5 v")),
            (QStringList{S(u"k1 v"), S(u"k2 v"), S(u"k3 v"), S(u"k4 v"), S(u"k5 v")}));
  EXPECT_EQ(configLines(S(u"k1 v\u0085k2 v")), QStringList{S(u"k1 v\u0085k2 v")});  // NEL ends no line
  // Leading white space goes before the "#" test, so an indented comment is dropped too.
  EXPECT_EQ(configLines(S(u"  # indented comment\nx #y")), QStringList{S(u"x #y")});
  EXPECT_TRUE(configLines(S(u"")).isEmpty());
}

TEST(ConfigLines, ValueForKey) {
  struct Case {
    const char16_t* line;
    const char16_t* key;
    const char16_t* value;  // null: no value
  } cases[] = {
      {u"Folder   /Users/me/Documents", u"folder", u"/Users/me/Documents"},
      {u"Key value # not a comment", u"Key", u"value # not a comment"},
      {u"Key\tvalue", u"Key", u"value"},
      {u"Key:value", u"Key", nullptr},
      {u"Key", u"Key", nullptr},
      {u"Key   ", u"Key", nullptr},
      {u"Disallow:", u"Disallow:", nullptr},
      {u"FollowLinksAndIgnoreHost yes", u"FollowLinks", nullptr},
      {u"FollowLinks yes", u"FollowLinks", u"yes"},
      {u"Other value", u"Key", nullptr},
      {u"Key value", u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.line).toStdString());
    const QString value = configValueForKey(S(c.line), S(c.key));
    if (c.value) EXPECT_EQ(value, S(c.value));
    else EXPECT_TRUE(value.isNull());
  }
  EXPECT_TRUE(configValueForKey(S(u"Key value"), QString()).isNull());
}

TEST(ConfigLines, TypedValues) {
  const QStringList words{S(u"Default"), S(u"Always"), S(u"Never")};
  EXPECT_EQ(typedValueForKeys(S(u"never"), words), 2u);
  // A mere prefix of a word does not match.
  EXPECT_EQ(typedValueForKeys(S(u"nev"), words), NotFound);
  EXPECT_EQ(typedValueForKeys(S(u"never"), QStringList()), NotFound);
  EXPECT_EQ(typedValueForKeys(S(u"never"), QStringList{QString(), S(u"never")}), NotFound);  // nil ends the list

  for (const char16_t* yes : {u"YES", u"On", u"tRuE", u"1", u"-3", u" 42", u"7 days", u"+5"})
    EXPECT_TRUE(boolValue(S(yes))) << QString::fromUtf16(yes).toStdString();
  // White space is skipped only before a number, so " 42" above is true while " yes" is false;
  // "00" is a number but zero.
  for (const char16_t* no : {u"no", u"OFF", u"false", u"0", u"", u"y", u"enabled", u"t", u"00", u" yes"})
    EXPECT_FALSE(boolValue(S(no))) << QString::fromUtf16(no).toStdString();
  EXPECT_FALSE(boolValue(QString()));

  for (const char16_t* word : {u"OFF", u"No", u"TRUE", u"false", u"on", u"yes"})
    EXPECT_TRUE(hasBoolValue(S(word))) << QString::fromUtf16(word).toStdString();
  // Numbers are readable by boolValue, yet they do not count as Boolean words here.
  for (const char16_t* other : {u"1", u"0", u"yes please", u""})
    EXPECT_FALSE(hasBoolValue(S(other))) << QString::fromUtf16(other).toStdString();
}

}  // namespace
}  // namespace orvix::text
