/*
 * Checks toggling, markup queries, hit marking and the splitting of a text into sections, with
 * literal texts and the exact strings and ranges expected. Ranges count UTF-16 units from the
 * start of the text. The toggle tests share one pair of output ranges across calls, so a range
 * check belongs to the last call before it that was given the pair.
 */
#include "formats/markdown/markdown_editing.h"

#include <gtest/gtest.h>

#include "formats/markdown/markdown_sections.h"
#include "text/testing/string_test_support.h"

namespace orvix::formats {
namespace {

using text::testing::isSameString;

QString U(const char* s) { return QString::fromUtf8(s); }

// Applies a toggle result to the text.
QString applied(const QString& s, const QString& replacement, Range range) {
  QString out = s;
  out.replace(qsizetype(range.location), qsizetype(range.length), replacement);
  return out;
}

TEST(MarkdownToggleTest, CriticMarkupOnAndOff) {
  Range replace, select;
  const QString word = U("word");
  // Three units of marker on either side of four letters make the new text, and so the selection,
  // 10 units long.
  const QString on = stringByTogglingMarkupType(word, 2, {0, 4}, &replace, &select);
  EXPECT_EQ(on, U("{++word++}"));
  EXPECT_EQ(replace, makeRange(0, 4));
  EXPECT_EQ(select, makeRange(0, 10));
  const QString marked = applied(word, on, replace);
  // A caret anywhere inside the markup is enough to switch it off. The replacement covers all 10
  // units, not the empty range passed in.
  const QString off = stringByTogglingMarkupType(marked, 2, {5, 0}, &replace, &select);
  EXPECT_EQ(off, U("word"));
  EXPECT_EQ(replace, makeRange(0, 10));

  // With a caret in plain text there is nothing to wrap, so an empty pair is returned for
  // insertion at 1.
  EXPECT_EQ(stringByTogglingMarkupType(U("ab"), 0, {1, 0}, &replace, &select), U("{====}"));
  EXPECT_EQ(replace, makeRange(1, 0));
  EXPECT_EQ(select, makeRange(4, 0));  // the caret between the halves

  // The marker of the list item stays in front of the markup, or the line would stop being an
  // item.
  EXPECT_EQ(stringByTogglingMarkupType(U("- item"), 1, {0, 6}, &replace, &select), U("- {--item--}"));
  // Lines are wrapped one by one. The blank line gets no markers, and the white around b stays
  // outside them.
  EXPECT_EQ(stringByTogglingMarkupType(U("a\n\n  b  "), 1, {0, 8}, &replace, &select), U("{--a--}\n\n  {--b--}  "));
  // The tilde form counts as a deletion as well and is removed through the second prefix in the
  // list.
  EXPECT_EQ(stringByTogglingMarkupType(U("x ~~y~~ z"), 1, {4, 0}, &replace, &select), U("y"));
  EXPECT_EQ(replace, makeRange(2, 5));

  // An unknown type gives null and also resets the range left over from the call before.
  EXPECT_TRUE(stringByTogglingMarkupType(U("a"), 3, {0, 1}, &replace, &select).isNull());
  EXPECT_EQ(replace, RangeNotFound);
  // Five units are asked of a text that has one.
  EXPECT_TRUE(stringByTogglingMarkupType(U("a"), 0, {0, 5}, &replace, &select).isNull());
  EXPECT_TRUE(stringByTogglingMarkupWithPrefixes(U("a"), {U("{")}, {}, {0, 1},
                                                 {.type = 0, .replacementRange = &replace, .selectedRange = &select})
                  .isNull());
}

TEST(MarkdownToggleTest, Emphasis) {
  Range replace, select;
  // For emphasis these strings only have to pass the check on matching counts; the number of stars
  // comes from the style bits.
  const QStringList star{U("*")};
  EXPECT_EQ(stringByTogglingMarkupWithPrefixes(U("**a**"), star, star, {2, 0},
                                               {.style = 2, .replacementRange = &replace, .selectedRange = &select}),
            U("a"));
  EXPECT_EQ(replace, makeRange(0, 5));
  // Bold plus italic is 2 ^ 1 = 3, hence three stars. The next case goes the other way: 3 ^ 1 = 2.
  EXPECT_EQ(stringByTogglingMarkupWithPrefixes(U("**a**"), star, star, {2, 0},
                                               {.style = 1, .replacementRange = &replace, .selectedRange = &select}),
            U("***a***"));
  EXPECT_EQ(stringByTogglingMarkupWithPrefixes(U("***a***"), star, star, {3, 1},
                                               {.style = 1, .replacementRange = &replace, .selectedRange = &select}),
            U("**a**"));
  // The escaped star is text, so it survives while two stars are put on either side.
  EXPECT_EQ(stringByTogglingMarkupWithPrefixes(U("x a\\*b y"), star, star, {2, 4},
                                               {.style = 2, .replacementRange = &replace, .selectedRange = &select}),
            U("**a\\*b**"));
  EXPECT_EQ(stringByTogglingMarkupWithPrefixes(U("*a\\*b*"), star, star, {1, 1},
                                               {.style = 1, .replacementRange = &replace, .selectedRange = &select}),
            U("a\\*b"));
}

TEST(MarkdownQueryTest, ContainsMarkup) {
  Range effective;
  EXPECT_TRUE(containsCriticMarkupType(U("x ~~y~~ z"), 1, 0, {4, 0}, &effective));
  EXPECT_EQ(effective, makeRange(2, 5));
  // The text has 9 units, so position 9 is behind the last one and is refused before any markup is
  // looked at.
  EXPECT_FALSE(containsCriticMarkupType(U("x ~~y~~ z"), 1, 0, {9, 0}, &effective));  // the text's end
  EXPECT_EQ(effective, RangeNotFound);
  // Neither a type nor a style is given, so the answer is false even inside markup.
  EXPECT_FALSE(containsCriticMarkupType(U("x ~~y~~ z"), -1, 0, {4, 0}, &effective));
  // The query begins on the second line, yet the range found counts from the start of the whole
  // text. The highlight on that line does not stretch the hull, as its style does not match.
  EXPECT_TRUE(containsCriticMarkupType(U("a\n*b* {==c==}"), -1, 1, {3, 1}, &effective));
  EXPECT_EQ(effective, makeRange(2, 3));
  // A bare URL is reported at its full extent, 12 units from 4.
  EXPECT_TRUE(containsCriticMarkupType(U("see http://a.b/c now"), -1, 0x10, {6, 0}, &effective));
  EXPECT_EQ(effective, makeRange(4, 12));
}

TEST(MarkdownHitsTest, MarkingSearchHits) {
  // Rows cover letter case, whole words, link text against link target, images, code, metadata,
  // overlapping terms, text already marked, and a term that spans a line break.
  struct Case {
    const char* text;
    QStringList terms;
    bool caseSensitive, anchored;
    const char* marked;
    uint64_t count;
  } cases[] = {
      {"A cat and a Cat.", {"cat"}, false, false, "A {==cat==} and a {==Cat==}.", 2},
      {"A cat and a Cat.", {"cat"}, true, false, "A {==cat==} and a Cat.", 1},
      {"concatenate", {"cat"}, false, true, "concatenate", 0},
      {"see [cat](cat.png)", {"cat"}, false, false, "see [{==cat==}](cat.png)", 1},
      {"![cat](cat.png)", {"cat"}, false, false, "![cat](cat.png)", 0},
      {"`cat` cat", {"cat"}, false, false, "`cat` {==cat==}", 1},
      {"Title: cat\n\ncat", {"cat"}, false, false, "Title: cat\n\n{==cat==}", 1},
      {"cat", {"cat", "at"}, false, false, "{==cat==}", 1},
      {"{==cat==}", {"cat"}, false, false, "{==cat==}", 0},
      {"a cat\nb", {"cat\nb", "  "}, false, false, "a cat\nb", 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects, so a call that failed to write the count would show.
    uint64_t count = 99;
    EXPECT_EQ(stringByAddingMarkup(U(c.text), 0, c.terms, c.caseSensitive, c.anchored, &count), U(c.marked)) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
  const QString text = U("cat");
  uint64_t count = 5;
  // A type outside 0 to 2 hands back the text and still sets the count to 0.
  EXPECT_TRUE(isSameString(stringByAddingMarkup(text, 3, {U("cat")}, false, false, &count), text));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(stringByAddingMarkup(U("x cat"), 2, {U("cat")}, false, false, nullptr), U("x {++cat++}"));
}

TEST(MarkdownSectionsTest, SectionsTitlesAndIdentifiers) {
  auto sections = markdownSections(U("Intro\n# A\ntext\n# B\n"));
  ASSERT_EQ(sections.size(), 3);
  EXPECT_EQ(sections[0].section, U(""));
  EXPECT_EQ(sections[0].line, 0u);
  EXPECT_EQ(sections[0].string, U("Intro\n"));
  EXPECT_EQ(sections[1].section, U("# A\n"));
  EXPECT_EQ(sections[1].line, 1u);
  EXPECT_EQ(sections[1].string, U("# A\ntext\n"));
  EXPECT_EQ(sections[2].line, 3u);
  EXPECT_EQ(sections[2].string, U("# B\n"));

  // The underline belongs to the section's string but not to its heading, and it still counts as a
  // line: "# Next" is on 3.
  sections = markdownSections(U("Title\n=====\nbody\n# Next\n"));
  ASSERT_EQ(sections.size(), 2);
  EXPECT_EQ(sections[0].section, U("Title\n"));
  EXPECT_EQ(sections[0].string, U("Title\n=====\nbody\n"));
  EXPECT_EQ(sections[1].line, 3u);

  // Neither a hash inside a code fence nor one without a space after it starts a section.
  EXPECT_EQ(markdownSections(U("```\n# not a heading\n```\n#tag line\n")).size(), 1);
  EXPECT_EQ(markdownSections(U("no headings")).first().string, U("no headings"));
  EXPECT_TRUE(markdownSections(U("")).isEmpty());

  EXPECT_EQ(identifierOfMarkdownSection(U("## Hello, World!")), U("helloworld"));
  // A label in brackets at the end replaces the identifier made from the words; in the next case
  // the brackets belong to a link and the letters are kept.
  EXPECT_EQ(identifierOfMarkdownSection(U("## Intro [intro-1]")), U("intro-1"));
  EXPECT_EQ(identifierOfMarkdownSection(U("## See [link](u)")), U("seelinku"));
  EXPECT_EQ(identifierOfMarkdownSection(U("## Ünïcode 2.0")), U("Ünïcode2.0"));
  EXPECT_TRUE(identifierOfMarkdownSection(U("## !!!")).isNull());
  EXPECT_EQ(titleOfMarkdownSection(U("## *Big* news [1]")), U("Big news "));
  EXPECT_EQ(titleOfMarkdownSection(U("# [[Page]] {++new++}")), U("Page new"));
  EXPECT_EQ(_preprocessMarkdownSection(U("### \\#1 `code`  ~x~ ###")), U("#1 code x"));

  // The second line starts at 2 and "# A" at 10. The run of spaces in the heading is reduced to
  // one; the query at 11 and the empty range both give null.
  const QString text = U("x\n##   Hi\n# A\n");
  EXPECT_EQ(markdownSectionInRange(text, {4, 1}), U("## Hi"));
  EXPECT_TRUE(markdownSectionInRange(text, {11, 1}).isNull());
  EXPECT_TRUE(markdownSectionInRange(text, {4, 0}).isNull());
}

}  // namespace
}  // namespace orvix::formats
