/*
 * Pins down which texts count as junk, which words count as mashed, and how mashed words and
 * keyword lists are split. Each test calls free functions on fixed literals and keeps no state, so
 * the order of the tests does not matter. The looped checks print the text that failed.
 */
#include "text/junk_text.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

using testing::S;

TEST(JunkText, IsJunkString) {
  struct Case {
    const char16_t* text;
    bool junk;
  } cases[] = {
      {u"Hello world", false}, {u"1 2 3 4", true}, {u"a-b-c-d-e", true}, {u"ab!!", true},
      {u"---", true},          {u"日本語", false},  {u"ab cd", true},     {u"", false},
      {u"日本 語ab", false},  // CJK lowers the threshold to 2.5
  };
  for (const Case& c : cases) EXPECT_EQ(isJunkString(S(c.text)), c.junk) << QString::fromUtf16(c.text).toStdString();
}

TEST(JunkText, MashedWords) {
  for (const char16_t* yes : {u"FooBar", u"CamelCase", u"AbCd12"})
    EXPECT_TRUE(isMashedWord(S(yes))) << QString::fromUtf16(yes).toStdString();
  for (const char16_t* no : {u"Foobar", u"FOOBAR", u"fooBar", u"FoB", u"Foo-Bar", u"FooB", u"FoOBar", u"Fo", u""})
    EXPECT_FALSE(isMashedWord(S(no))) << QString::fromUtf16(no).toStdString();
  EXPECT_FALSE(isMashedWord(QString()));

  EXPECT_EQ(mashedWordComponents(S(u"FooBarBaz")), (QStringList{S(u"Foo"), S(u"Bar"), S(u"Baz")}));
  EXPECT_EQ(mashedWordComponents(S(u"HTMLParser")), (QStringList{S(u"HTMLParser")}));
  EXPECT_EQ(mashedWordComponents(S(u"Foo2Bar")), (QStringList{S(u"Foo2"), S(u"Bar")}));
  // A word that isMashedWord rejects can still come back whole as its single component, while one
  // that begins in lower case or is as short as "Fo" gives an empty list.
  EXPECT_EQ(mashedWordComponents(S(u"Foobar")), (QStringList{S(u"Foobar")}));
  EXPECT_TRUE(mashedWordComponents(S(u"fooBar")).isEmpty());
  EXPECT_TRUE(mashedWordComponents(S(u"Fo")).isEmpty());
}

TEST(JunkText, Keywords) {
  // The blank is not a separator, so it stays at the front of " b"; in the next check two adjacent
  // separators leave an empty piece between them.
  EXPECT_EQ(keywordComponents(S(u"a, b;c")), (QStringList{S(u"a"), S(u" b"), S(u"c")}));
  EXPECT_EQ(keywordComponents(S(u"a,,b")), (QStringList{S(u"a"), S(u""), S(u"b")}));
  const std::vector<uint8_t> set = keywordSeparatorCharacterSet();
  EXPECT_TRUE(characterIsMember(set.data(), u','));
  EXPECT_TRUE(characterIsMember(set.data(), u';'));
  EXPECT_FALSE(characterIsMember(set.data(), u' '));
}

}  // namespace
}  // namespace orvix::text
