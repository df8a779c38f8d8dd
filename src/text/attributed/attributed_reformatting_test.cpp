/*
 * Checks paragraph reformatting and cleaning of attributed text, then the paragraph style
 * factories and line height setters, by comparing strings, attributes and run counts. The helpers
 * line and joined build inputs from pieces of known size and weight, so a case varies just what
 * decides the break. The tests share no mutable state and need no order.
 */
#include "text/attributed/attributed_reformatting.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

#include "text/attributed/paragraph_styles.h"

namespace orvix::text {
namespace {

AttributedString line(const QString& text, double size, bool bold = false) {
  return AttributedString(text, {{FontAttributeName, Font{QStringLiteral("DejaVu Sans"), size, bold ? 700 : 400}}});
}

AttributedString joined(std::initializer_list<AttributedString> parts) {
  AttributedString s;
  for (const auto& p : parts) s.append(p);
  return s;
}

TEST(ReformattingTest, TrimForReformatting) {
  AttributedString a(QStringLiteral("  x"));
  EXPECT_TRUE(trimForReformatting(a));
  EXPECT_EQ(a.string(), QStringLiteral(" x"));
  // Tab and U+FFFC form one mixed run, so a single blank is left; the result is false because
  // nothing visible remains.
  AttributedString b(QStringLiteral("\t") + QChar(0xFFFC));
  EXPECT_FALSE(trimForReformatting(b));
  EXPECT_EQ(b.string(), QStringLiteral(" "));
  AttributedString empty;
  EXPECT_FALSE(trimForReformatting(empty));
}

TEST(ReformattingTest, LinesJoinIntoParagraphsBySizeAndBoldness) {
  const QString longLine = QString(125, u'w');
  struct Case {
    AttributedString in;
    QString out;
  };
  // In the first case 12 to 16 points is a rise of 4 and gives a blank line, while 16 to 15 gives
  // a single break. The line of 125 characters passes the limit of 120, yet with U+2028 at its end
  // it still joins with a blank.
  const Case cases[] = {
      {joined({line("one\n", 12), line("two\n", 12), line("three\n", 12), line("Big\n", 16), line("small", 15)}),
       QStringLiteral("one two three\n\nBig\nsmall")},
      {joined({line("body\n", 12), line("Heading\n", 12, true), line("body", 12)}),
       QStringLiteral("body\nHeading\nbody")},
      {joined({line(longLine + "\n", 12), line("next", 12)}), longLine + QStringLiteral("\n\nnext")},
      {joined({line(longLine + QChar(0x2028), 12), line("next", 12)}), longLine + QStringLiteral(" next")},
      {joined({line("a\n", 12), line("  \n", 12), line("b", 12)}), QStringLiteral("a\n\nb")},
  };
  for (const Case& c : cases) EXPECT_EQ(reformattedAttributedString(c.in).string(), c.out);
}

TEST(ReformattingTest, ParagraphSpacingEndsAParagraphAndIsCleared) {
  ParagraphStyle spaced = ParagraphStyle::defaultParagraphStyle();
  spaced.paragraphSpacing = 6;
  AttributedString first = line("short\n", 12);
  first.addAttribute(ParagraphStyleAttributeName, spaced, makeRange(0, first.length()));
  // Removing "o" turns the first line into "shrt"; with equal size and weight on both lines, the
  // spacing of 6 is what causes the blank line.
  const AttributedString out = reformattedAttributedString(joined({first, line("next", 12)}), QStringLiteral("o"));
  EXPECT_EQ(out.string(), QStringLiteral("shrt\n\nnext"));
  EXPECT_EQ(attributeValue<ParagraphStyle>(out.attributesAtIndex(0), ParagraphStyleAttributeName)->paragraphSpacing, 0);
}

TEST(ReformattingTest, Cleaning) {
  // All seven characters share one run, so a second run after cleaning would mean that a
  // replacement had lost or changed attributes.
  AttributedString s(QStringLiteral("a") + QChar(0xFFFC) + QStringLiteral("b") + QChar(0x2028) + QStringLiteral("c\nd"),
                     {{ParagraphStyleAttributeName, ParagraphStyle::defaultParagraphStyle()},
                      {FontAttributeName, Font{QString(), 9}}});
  const AttributedString clean = cleanedAttributedString(s);
  EXPECT_EQ(clean.string(), QStringLiteral("a*b\nc\nd"));
  EXPECT_FALSE(clean.attributeAtIndex(ParagraphStyleAttributeName, 0));
  EXPECT_EQ(clean.runs().size(), 1u);  // replacements keep the font
  // Doubling comes after U+2028 has become a newline, so both breaks are doubled.
  EXPECT_EQ(cleanedAttributedString(s, true).string(), QStringLiteral("a*b\n\nc\n\nd"));
}

TEST(ParagraphStylesTest, Factories) {
  const ParagraphStyle tabs = defaultParagraphStyleWithTabStopInterval(28, 3);
  ASSERT_EQ(tabs.tabStops.size(), 3u);
  EXPECT_EQ(tabs.tabStops[0].location, 28);
  EXPECT_EQ(tabs.tabStops[1].location, 56);
  EXPECT_EQ(tabs.tabStops[2].location, 84);
  // A count of 0 leaves no stops at all, not the twelve of the default style.
  EXPECT_TRUE(defaultParagraphStyleWithTabStopInterval(28, 0).tabStops.empty());
  EXPECT_EQ(defaultParagraphStyleWithAlignment(TextAlignment::Right).alignment, TextAlignment::Right);
  EXPECT_FALSE(defaultParagraphStyleWithLineBreakMode(LineBreakMode::TruncatingTail).allowsDefaultTighteningForTruncation);

  // Without the second colour no style comes back; the caller has to test the optional before
  // using it.
  EXPECT_FALSE(defaultParagraphStyleWithCodeColor(Color::rgb(0.9, 0.9, 0.9), std::nullopt, true));
  const auto code = defaultParagraphStyleWithCodeColor(Color::rgb(0.9, 0.9, 0.9), Color::rgb(0, 0, 0), false);
  ASSERT_TRUE(code);
  ASSERT_EQ(code->textBlocks.size(), 1u);
  EXPECT_TRUE(code->textBlocks[0].isTableCell);
  EXPECT_TRUE(code->textBlocks[0].contentWidthIsPercentage);
  EXPECT_EQ(code->textBlocks[0].width(TextBlock::Border, TextBlock::MaxY), 1);
  const auto quote = defaultParagraphStyleWithBlockQuoteColor(Color::rgb(0, 0, 1), true);
  ASSERT_TRUE(quote);
  EXPECT_FALSE(quote->textBlocks[0].isTableCell);
  EXPECT_EQ(quote->textBlocks[0].width(TextBlock::Border, TextBlock::MinX), 6);
  EXPECT_EQ(quote->textBlocks[0].width(TextBlock::Border, TextBlock::MaxX), 0);
  EXPECT_EQ(quote->textBlocks[0].width(TextBlock::Margin, TextBlock::MaxY), 8);
  EXPECT_FALSE(defaultParagraphStyleWithBlockQuoteColor(std::nullopt, true));
}

TEST(ParagraphStylesTest, LineHeightTakesTheFirstParagraphsStyleEverywhere) {
  ParagraphStyle centred = ParagraphStyle::defaultParagraphStyle();
  centred.alignment = TextAlignment::Center;
  AttributedString s(QStringLiteral("left\n"), {{ParagraphStyleAttributeName, defaultParagraphStyleWithAlignment(TextAlignment::Left)}});
  s.append(AttributedString(QStringLiteral("centre"), {{ParagraphStyleAttributeName, centred}}));
  setMinimumLineHeight(s, 20);
  // "left\n" takes indices 0 to 4, so 7 lies in "centre", which was centred before the call and
  // now has the first paragraph's alignment.
  const auto* last = attributeValue<ParagraphStyle>(s.attributesAtIndex(7), ParagraphStyleAttributeName);
  EXPECT_EQ(last->alignment, TextAlignment::Left);
  EXPECT_EQ(last->minimumLineHeight, 20);
  setMaximumLineHeight(s, 30);
  // Both paragraphs now hold equal styles, so their runs have merged into one.
  EXPECT_EQ(s.runs().size(), 1u);
  AttributedString empty;
  setMinimumLineHeight(empty, 20);
  EXPECT_TRUE(empty.runs().empty());
}

}  // namespace
}  // namespace orvix::text
