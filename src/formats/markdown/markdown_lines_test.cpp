/*
 * Checks the line classifiers against tables of short lines, and the list item search against
 * single insertion points with all outputs connected. The tables pass one line at a time and print
 * it when a check fails. The list item test reuses its output variables from call to call, so a
 * call that finds no item has to overwrite what they held.
 */
#include "formats/markdown/markdown_lines.h"

#include <gtest/gtest.h>

#include "text/string_units.h"

namespace orvix::formats {
namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

TEST(MarkdownLineTest, IndentationAndTypes) {
  // The expected type is a sum of flags: 9 is a list item (1) that is also indented code (8), and
  // 12 is a quote (4) with indented code (8).
  struct Case {
    const char* line;
    uint16_t previous;
    uint16_t context;
    uint64_t index;
    uint16_t type;
  } cases[] = {
      {"  - item", 0, 0, 4, 1},
      {"- [x] done", 0, 0, 6, 1},
      {"*emph*", 0, 0, 0, 0},
      {"12. x", 0, 0, 4, 1},
      {"12.x", 0, 0, 0, 0},
      {"3.", 0, 0, 2, 1},
      {"    - item", 0, 0, 6, 8},      // an indented marker is code; the index stays
      {"    - item", 1, 0, 6, 9},
      {"> quote", 0, 0, 0, 4},
      {"    > quote", 0, 0, 4, 8},
      {"    > quote", 0, 0x800, 4, 12},
      {"plain", 0, 0x800, 0, 4},      // lazy continuation of a quote
      {"\n", 0, 0x800, 0, 0},         // an empty line does not continue it
      {"- x", 0, 0x800, 2, 1},        // a list item drops the quote bit
      {"\t\tcode", 0, 0, 2, 8},
      {"   ", 0, 0, 3, 0},
  };
  for (const Case& c : cases) {
    const QString line = U(c.line);
    // 0xFFFF is no expected type, so a call that leaves the output unwritten fails even where 0 is
    // expected.
    uint16_t type = 0xFFFF;
    EXPECT_EQ(indentationOfMarkdownLine(text::units(line), text::length(line), c.previous, c.context, &type), c.index)
        << c.line;
    EXPECT_EQ(type, c.type) << c.line;
  }
  EXPECT_EQ(typeOfMarkdownLine(U("")), 0);
  EXPECT_EQ(indentationOfMarkdownLine(U("* a")), 2u);
}

TEST(MarkdownLineTest, SetextLevelsAndListKinds) {
  struct Level {
    const char* line;
    int level;
  } levels[] = {{"===", 2}, {" - - -", 3}, {"=", 0}, {"=-=", 0}, {"    ===", 0}, {"\t===", 0},
                {"--\n", 3}, {"== =", 2}, {"==x", 0}};
  for (const Level& c : levels) EXPECT_EQ(levelOfMarkdownLine(U(c.line)), c.level) << c.line;

  struct Kind {
    const char* line;
    uint16_t kind;
    Range range;
  } kinds[] = {
      {"-", 2, {0, 1}},
      {"0. x", 0, RangeNotFound},
      {"- [ ] x", 3, {0, 6}},
      {"  * a", 2, {0, 4}},
      {"+x", 0, RangeNotFound},
      {"10. ten", 1, {0, 4}},
      {"7.", 1, {0, 2}},
      {"a. b", 0, RangeNotFound},
  };
  for (const Kind& c : kinds) {
    // Starts at a range that no row expects, so kind 0 has to write RangeNotFound itself.
    Range r{1, 1};
    EXPECT_EQ(listTypeOfMarkdownLine(U(c.line), &r), c.kind) << c.line;
    EXPECT_EQ(r, c.range) << c.line;
  }
}

TEST(MarkdownLineTest, ListItemAroundInsertionPoint) {
  Range line, marker, number;
  bool empty = true;
  int64_t value = 0;
  const MarkdownListLineOutputs all{.lineRange = &line,
                                    .emptyLine = &empty,
                                    .indentationRange = &marker,
                                    .orderedValue = &value,
                                    .valueRange = &number};
  // The point stands before the marker, which is outside the item; every output must then hold its
  // "nothing" value.
  EXPECT_EQ(markdownListTypeInRange(U("- a"), {0, 0}, all), 0);
  EXPECT_EQ(line, RangeNotFound);
  EXPECT_FALSE(empty);
  EXPECT_EQ(value, -1);

  EXPECT_EQ(markdownListTypeInRange(U("1. "), {3, 0}, all), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(number, makeRange(0, 2));
  EXPECT_EQ(marker, makeRange(0, 0));
  EXPECT_TRUE(empty);

  const QString text = U("x\n  - [ ] task\nnext");
  EXPECT_EQ(markdownListTypeInRange(text, {12, 0}, all), 3);
  EXPECT_EQ(line, makeRange(2, 12));
  // Two blanks and the five units of "- [ ]" make 7; the space after the box is left out.
  EXPECT_EQ(marker, makeRange(2, 7));
  EXPECT_FALSE(empty);

  EXPECT_EQ(markdownListTypeInRange(U("* "), {2, 0}, {.emptyLine = &empty}), 2);
  EXPECT_TRUE(empty);
  EXPECT_EQ(markdownListTypeInRange(U("*a"), {2, 0}), 0);
  EXPECT_EQ(markdownListTypeInRange(U("0. a"), {4, 0}), 0);
  // A selection that is not empty gives kind 0, and so does a point beyond the text.
  EXPECT_EQ(markdownListTypeInRange(U("- a"), {1, 1}), 0);
  EXPECT_EQ(markdownListTypeInRange(U("- a"), {9, 0}), 0);
}

TEST(MarkdownLineTest, Trimming) {
  const QString s = QString(QChar(0xFFFC)) + U("  a b \n");
  // U+FFFC at 0 stops the trimming in front, so the blanks behind it stay; the space and the line
  // feed at 6 and 7 go.
  EXPECT_EQ(trimMarkdownTextInRange(s, makeRange(0, 8)), makeRange(0, 6));
  EXPECT_EQ(trimMarkdownTextInRange(U("  x  "), makeRange(0, 5)), makeRange(2, 1));
  // A range of white units alone shrinks to an empty one at its end, not at its start.
  EXPECT_EQ(trimMarkdownTextInRange(U(" \n "), makeRange(0, 3)), makeRange(3, 0));
  EXPECT_EQ(trimMarkdownTextInRange(U("abc"), makeRange(1, 0)), makeRange(1, 0));
}

}  // namespace
}  // namespace orvix::formats
