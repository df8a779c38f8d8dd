#include "formats/markdown/markdown_scanning.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"
#include "text/string_units.h"

namespace orvix::formats {
namespace {

using text::testing::isSameString;

uint64_t blockEnd(const QString& s) { return markdownMetadataBlockEnd(text::units(s), text::length(s)); }

TEST(MarkdownMetadataTest, BlockEnds) {
  struct Case {
    const char* text;
    uint64_t end;
  } cases[] = {
      {"Title: A\nTags: [x, y]\n\nBody", 22},     // one break after the last line, never the blank line
      {"---\nTitle: A\n---\n\n\nBody", 19},        // a closing fence takes every break after it
      {"---\nHello\n", 4},                         // a fence followed by no "Key: value" line
      {"Base Header Level: 2\n", 21},              // keys may hold spaces
      {"Time: 10:30\n", 12},
      {"Title:\nNext: x\n", 0},                    // a first value that is empty
      {"Title: Foo:\n", 0},                        // the colon restarts an empty value
      {"Source: a://b\n", 14},                     // ":/" is no key end
      {"1. Item: x\n", 0},                         // a numbered list
      {"[x]: y\n", 0},                             // a reference definition
      {"Title: A", 8},                             // ends inside a value: wholly the block
      {"  Title: A\n", 0},                         // indented
      {"Título: A\n", 0},                          // a non-ASCII key character
      {"Title: A\nno colon here\n", 9},
      {"Title: A\r\nX: y\r\n\r\nBody", 16},        // CR LF is one break
      {"Title: A\nEmpty:\nX: y\n", 21},            // later lines may have empty values
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(blockEnd(QString::fromUtf8(c.text)), c.end) << c.text;
}

TEST(MarkdownMetadataTest, RangeClipping) {
  const QString s = QStringLiteral("Title: A\n\nBody");  // block end 9
  const char16_t* u = text::units(s);
  EXPECT_EQ(skipMultiMarkdownHeaders(u, 14, makeRange(0, 14)), makeRange(9, 5));
  EXPECT_EQ(skipMultiMarkdownHeaders(u, 14, makeRange(11, 3)), makeRange(11, 3));
  EXPECT_EQ(skipMultiMarkdownHeaders(u, 14, makeRange(0, 9)), makeRange(9, 0));
  EXPECT_EQ(skipMultiMarkdownHeaders(u, 14, makeRange(2, 4)), RangeNotFound);
}

TEST(MarkdownMetadataTest, DictionaryAndStrings) {
  const QString s = QStringLiteral("Title: A\nTags: [x, y]\nBase Header Level: 2\nTime: 10:30\ntitle: B\n\nBody");
  const MarkdownMetadata m = markdownMetaAttributes(s);
  EXPECT_EQ(m.value(QStringLiteral("title")), QStringLiteral("B"));  // a later line replaces
  EXPECT_EQ(markdownTags(m), QStringLiteral("x, y"));
  EXPECT_EQ(m.value(QStringLiteral("baseheaderlevel")), QStringLiteral("2"));
  EXPECT_EQ(m.value(QStringLiteral("time")), QStringLiteral("10:30"));
  EXPECT_TRUE(markdownDate(m).isNull());

  MarkdownMetadata dates{{QStringLiteral("creation"), QStringLiteral("c")}, {QStringLiteral("modified"), QStringLiteral("m")}};
  EXPECT_EQ(markdownCreated(dates), QStringLiteral("c"));
  EXPECT_EQ(markdownModified(dates), QStringLiteral("m"));

  EXPECT_TRUE(markdownMetaAttributes(QStringLiteral("Body only")).isEmpty());
  EXPECT_TRUE(markdownMetaAttributes(QStringLiteral("---\nTitle: A\n---\n")).contains(QStringLiteral("title")));

  EXPECT_EQ(markdownMetadata(QStringLiteral("Title: A\n\nBody")), QStringLiteral("Title: A\n"));
  EXPECT_TRUE(markdownMetadata(QStringLiteral("Body")).isNull());
  EXPECT_EQ(markdownMetadataOffset(QStringLiteral("Title: A\n\nBody")), 9u);
  EXPECT_EQ(stringByStrippingMarkdownMetadata(QStringLiteral("Title: A\n\nBody")), QStringLiteral("\nBody"));
  const QString whole = stringByStrippingMarkdownMetadata(QStringLiteral("Title: A"));
  EXPECT_TRUE(whole.isEmpty() && !whole.isNull());
  EXPECT_TRUE(stringByStrippingMarkdownMetadata(QString()).isNull());
  const QString empty = QStringLiteral("");
  EXPECT_TRUE(isSameString(stringByStrippingMarkdownMetadata(empty), empty));
}

QStringList runs(const QString& s, uint32_t options, Range range = RangeNotFound) {
  if (!range.found()) range = makeRange(0, text::length(s));
  QStringList out;
  enumerateMarkdownInRange(s, range, options, [&](const char16_t* u, uint64_t loc, uint64_t len) {
    out.append(text::stringOfUnits(u + loc, len));
    return false;
  });
  return out;
}

TEST(MarkdownEnumerationTest, RunsAroundConstructs) {
  struct Case {
    const char* text;
    uint32_t options;
    QStringList expected;
  } cases[] = {
      {"see [t](a://b) and `x`", 1, {"see [t]", " and "}},
      {"see [t](a://b) and `x`", 0, {"see [t]", " and `x`"}},
      {"Text\n[id]: a://b \"T\"\nNext", 0, {"Text\n[id]", "Next"}},
      {"a <span>b</span> c", 0, {"a ", "b", " c"}},
      {"$$ x $$ and $$$", 0, {"$$ x $$ and $$$"}},           // math is tracked, never left out
      {"a ` b", 1, {"a ` b"}},                                 // a lone backtick opens nothing
      {"x ``code ` here`` y", 1, {"x ", "` y"}},               // a shorter run does not close; the run
                                                               // starts after the first closing unit
      {"Title: A\n\nBody", 2, {"\nBody"}},
      {"\\[a](b) c", 0, {"\\[a]", " c"}},                      // "](" opens a target, escaped or not
      {"a < b > c", 0, {"a < b > c"}},                          // "<" before a blank is no tag
      {"[^n]: foot", 0, {"[^n]: foot"}},                        // footnotes are no definitions
  };
  for (const Case& c : cases) EXPECT_EQ(runs(QString::fromUtf8(c.text), c.options), c.expected) << c.text;
}

TEST(MarkdownEnumerationTest, RangesStopsAndBadInput) {
  const QString s = QStringLiteral("see [t](a://b) and more");
  // The state is primed before the range: a range inside the target gives nothing.
  EXPECT_TRUE(runs(s, 0, makeRange(9, 3)).isEmpty());
  EXPECT_EQ(runs(s, 0, makeRange(15, 3)), QStringList{QStringLiteral("and")});
  EXPECT_TRUE(runs(s, 0, makeRange(20, 10)).isEmpty());  // beyond the end
  EXPECT_TRUE(runs(QStringLiteral("Title: A\nB: c\n"), 2, makeRange(2, 5)).isEmpty());
  int calls = 0;
  enumerateMarkdownInRange(QStringLiteral("a <b>c</b> d"), makeRange(0, 12), 0,
                           [&](const char16_t*, uint64_t, uint64_t) { return ++calls == 1; });
  EXPECT_EQ(calls, 1);
}

TEST(MarkdownEnumerationTest, SearchableText) {
  EXPECT_EQ(stringByConvertingMarkdownToSearchableTextUsingOptions(
                QStringLiteral("Title: A\n\n# *Head* [t](u) `code` <b>x</b> --- $y$"), 3),
            QStringLiteral("\n# *Head* [t] x  --- $y$ "));
  EXPECT_EQ(stringByConvertingMarkdownToSearchableTextUsingOptions(QStringLiteral("<i>---</i>"), 0),
            QStringLiteral(""));
  EXPECT_TRUE(stringByConvertingMarkdownToSearchableTextUsingOptions(QString(), 0).isNull());
}

}  // namespace
}  // namespace orvix::formats
