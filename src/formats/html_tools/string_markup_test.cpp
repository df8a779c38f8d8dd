/*
 * Checks adding markup and enumerating it on short literal pages, with no files or shared state.
 * Expected pages are written out in full, so both the place of the new tags and the untouched
 * source around them are compared. Where nothing may be marked, the result is compared with the
 * input string through isSameString.
 */
#include "formats/html_tools/string_markup.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

using text::testing::isSameString;

// Puts the rarely used options behind defaults, so a plain call searches without regard to case,
// unanchored and without a style.
QString mark(const QString& page, unsigned index, const QStringList& strings, uint64_t* n = nullptr,
             bool caseSensitive = false, bool anchored = false, const QString& style = QString()) {
  return stringByAddingMarkup(page, index, strings,
                              {.caseSensitive = caseSensitive, .anchored = anchored, .style = style, .count = n});
}

TEST(StringMarkup, MatchesDecodedAndCollapsedText) {
  // Starts at a wrong value to show that the count is overwritten, not added to.
  uint64_t n = 99;
  EXPECT_EQ(mark(QStringLiteral("<p>A&nbsp;&nbsp;b</p>"), 0, {QStringLiteral("a b")}, &n),
            "<p><mark>A&nbsp;&nbsp;b</mark></p>");
  EXPECT_EQ(n, 1u);
  // The hit is found as "R&D" but wrapped as the page spells it, entity included.
  EXPECT_EQ(mark(QStringLiteral("R&amp;D and r&d"), 2, {QStringLiteral("r&d")}, &n), "<u>R&amp;D</u> and <u>r&d</u>");
  EXPECT_EQ(n, 2u);
  // Case-sensitive and anchored searches; an "&" that starts no entity stays text.
  EXPECT_EQ(mark(QStringLiteral("Cat cat cats"), 1, {QStringLiteral("cat")}, &n, true, true),
            "Cat <strike>cat</strike> cats");
  // The first string wins where two occur at the same place.
  EXPECT_EQ(mark(QStringLiteral("abc"), 0, {QStringLiteral("ab"), QStringLiteral("abc")}), "<mark>ab</mark>c");
  // A style is escaped into the start tag.
  EXPECT_EQ(mark(QStringLiteral("x"), 0, {QStringLiteral("x")}, nullptr, false, false, QStringLiteral("a\"<b")),
            "<mark style=\"a&quot;&lt;b\">x</mark>");
}

TEST(StringMarkup, LeavesHeadTitleTextAreasAndSameKindMarkupAlone) {
  const QString page = QStringLiteral(
      "<html><head><title>word</title><meta name=word></head><body><textarea>word</textarea>"
      "<mark>word</mark><span style=\"background-color:red\">word <mark>word</mark> word</span>"
      "<u>word</u> word</body></html>");
  // Two hits are expected: the word in U, which is another kind of markup, and the one after it.
  // The word behind the inner MARK stays plain because the highlighted SPAN is still open.
  uint64_t n = 0;
  EXPECT_EQ(mark(page, 0, {QStringLiteral("word")}, &n),
            "<html><head><title>word</title><meta name=word></head><body><textarea>word</textarea>"
            "<mark>word</mark><span style=\"background-color:red\">word <mark>word</mark> word</span>"
            "<u><mark>word</mark></u> <mark>word</mark></body></html>");
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(mark(QStringLiteral("<u>word</u>"), 2, {QStringLiteral("word")}), "<u>word</u>");
  // Nothing to mark: the receiver itself.
  const QString none = QStringLiteral("<p>nothing</p>");
  EXPECT_TRUE(isSameString(mark(none, 0, {QStringLiteral("word")}), none));
  // Index 3 is the quote kind, which can be reported but not added.
  EXPECT_TRUE(isSameString(mark(none, 3, {QStringLiteral("nothing")}), none));
  // Blanks collapse to a single space, which is no search string.
  EXPECT_TRUE(isSameString(mark(none, 0, {QStringLiteral(" \t")}), none));
}

TEST(StringMarkup, EnumerationReportsOutermostElements) {
  // U and MARK count; Q is a quote kind, and STRIKE lies inside the open MARK.
  EXPECT_EQ(numberOfHtmlMarkups(QStringLiteral("<u>a</u><q>b</q><mark>c <strike>d</strike></mark>")), 2u);
  QStringList found;
  enumerateHtmlMarkupUsingHandler(
      QStringLiteral("<blockquote style=s><blockquote>x</blockquote></blockquote><strike>never closed"),
      [&](const char16_t* u, uint64_t location, uint64_t length, int kind, const QString& style) {
        found << QString::number(kind) + ":" + style + ":" +
                     QString(reinterpret_cast<const QChar*>(u + location), qsizetype(length));
        return false;
      });
  // The inner BLOCKQUOTE only deepens the nesting, so one element is reported, with the outer
  // tag's style. The unclosed STRIKE gives nothing.
  EXPECT_EQ(found, QStringList{"4:s:<blockquote style=s><blockquote>x</blockquote></blockquote>"});
}

}  // namespace
}  // namespace orvix::formats
