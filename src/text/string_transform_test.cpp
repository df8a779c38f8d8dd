/*
 * Checks the character searches, replacements and text transforms with small literal inputs, then
 * reversal and length trimming against Unicode's own grapheme data. The cases lean on the edges:
 * start positions at the length, nil against empty arguments, a count of zero, and inputs that
 * need no change. Most tests are independent of outside state; the dump test swaps the log sink
 * for its duration, and the grapheme test reads a data file from the system.
 */
#include "text/string_transform.h"

#include <gtest/gtest.h>

#include <QFile>
#include <vector>

#include "platform/log.h"
#include "text/character_tables.h"
#include "text/mutable_string.h"
#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

using testing::isSameString;
using testing::S;

TEST(StringTransform, FindingCharacters) {
  EXPECT_EQ(findLastCharacter(S(u"a/b/c"), u'/'), 3u);
  EXPECT_EQ(findLastCharacter(S(u"a/b/c"), u'/', 4, false), NotFound);
  // The start is inclusive: 3 still finds the slash at 3, while 4 leaves only 'c' to look at.
  EXPECT_EQ(findLastCharacter(S(u"a/b/c"), u'/', 3, false), 3u);
  EXPECT_EQ(findLastCharacter(S(u"a/b/c"), u'/', 5, false), NotFound);
  EXPECT_EQ(findLastCharacter(S(u"aXax"), u'x', true), 3u);
  EXPECT_EQ(findLastCharacter(S(u"aXa"), u'x'), NotFound);  // a letter matches itself with case
  // The opening parenthesis at 11 is found because it comes first in the text, though other
  // members stand before it in the set.
  EXPECT_EQ(findOneOf(S(u"2013-10-24 (print)"), S(u";[]{}()")), 11u);
  EXPECT_EQ(findOneOf(S(u"abc"), S(u"")), NotFound);
  EXPECT_EQ(findOneOf(S(u""), S(u"a")), NotFound);
  EXPECT_EQ(findOneOf(S(u"abC"), S(u"xc"), 0, true), 2u);
  EXPECT_EQ(findOneOf(S(u"abC"), S(u"xc")), NotFound);
  EXPECT_TRUE(containsCharacter(S(u"Text"), u't', true));
  // Starting at 1 skips the capital, and the 't' at 3 is no exact match.
  EXPECT_FALSE(containsCharacter(S(u"Text"), u'T', 1, false));
  EXPECT_EQ(findCharacter(S(u"Text"), u'T', true), 0u);
  EXPECT_EQ(findCharacterStartAt(S(u"a.b.c"), u'.', 2), 3u);
  EXPECT_EQ(numberOfOccurrencesOfString(S(u"aaaa"), S(u"aa")), 2u);
  EXPECT_EQ(numberOfOccurrencesOfString(S(u"aaaa"), S(u"")), 0u);
  // Counts Hello, world, it's and 2024; the apostrophe doesn't split a word, and the lone dash is
  // none.
  EXPECT_EQ(numberOfWords(S(u"Hello, world - it's 2024!")), 4u);
  EXPECT_EQ(firstCharacter(S(u"")), 0);
  EXPECT_EQ(lastCharacter(S(u"ab")), u'b');
}

TEST(StringTransform, ReplacingAndStripping) {
  const QString path = S(u"a/b/c");
  EXPECT_EQ(stringByReplacingCharacter(path, u'/', u':'), S(u"a:b:c"));
  EXPECT_TRUE(isSameString(stringByReplacingCharacter(path, u'x', u':'), path));
  // Nil has to stay nil and not turn into an empty string.
  EXPECT_TRUE(stringByReplacingCharacter(QString(), u'a', u'b').isNull());
  EXPECT_EQ(stringByReplacingCharacterCaseSensitive(S(u"aA"), u'a', u'x', true), S(u"xA"));
  EXPECT_EQ(stringByReplacingCharacterCaseSensitive(S(u"aAb"), u'a', u'x', false), S(u"xxb"));

  const QString text = S(u"Foo foo");
  EXPECT_TRUE(isSameString(stringByReplacingString(text, S(u"bar"), S(u"x")), text));
  // A nil replacement means no replacement, even though "foo" does occur.
  EXPECT_TRUE(isSameString(stringByReplacingString(text, S(u"foo"), QString()), text));
  EXPECT_EQ(stringByReplacingString(text, S(u"foo"), S(u"x")), S(u"Foo x"));
  EXPECT_EQ(stringByReplacingString(text, S(u"foo"), S(u"x"), false), S(u"x x"));
  EXPECT_EQ(stringByRemovingCharactersOfString(S(u"a-b_c"), S(u"-_")), S(u"abc"));

  // All bits start cleared, so the comma added next is the only member.
  std::vector<uint8_t> set(CharacterSetRepSize, 0);
  addCharacterToSetRep(set.data(), u',');
  EXPECT_EQ(stringByReplacingCharactersFromSet(S(u"a,b,,c"), set.data(), S(u"; ")), S(u"a; b; ; c"));
  EXPECT_EQ(stringByStrippingCharactersFromSet(S(u",a,"), set.data()), S(u"a"));

  const QString clean = S(u"a\tb\r\n");
  EXPECT_TRUE(isSameString(stringByStrippingNonPrintableCharacters(clean), clean));
  // U+0007, U+FFFD and U+0085 go; the tab and LF stay although they are control characters.
  EXPECT_EQ(stringByStrippingNonPrintableCharacters(S(u"a\u0007\tb\uFFFD\u0085\n")), S(u"a\tb\n"));

  // Covers both steps: the pair becomes one LF, not two, and the lone CR becomes another.
  EXPECT_EQ(stringByUnifyingCRLF(S(u"a\r\nb\rc")), S(u"a\nb\nc"));
  const QString unix = S(u"a\nb");
  EXPECT_TRUE(isSameString(stringByUnifyingCRLF(unix), unix));
}

TEST(StringTransform, RotationAndCase) {
  EXPECT_EQ(stringByRotating13(S(u"Hello, World!")), S(u"Uryyb, Jbeyq!"));
  EXPECT_EQ(stringByRotating(S(u"azAZ"), 27), stringByRotating(S(u"azAZ"), 1));
  // 'z' and 'Z' wrap to the start of their own alphabet and keep their case.
  EXPECT_EQ(stringByRotating(S(u"azAZ"), 1), S(u"baBA"));
  const QString s = S(u"abc");
  EXPECT_TRUE(isSameString(stringByRotating(s, 26), s));
  EXPECT_EQ(stringByLowercasingFirstWord(S(u"ABC Def")), S(u"aBC Def"));
  EXPECT_EQ(stringByUppercasingFirstWord(S(u"éa")), S(u"Éa"));
}

TEST(StringTransform, SentencesAndWikiWords) {
  EXPECT_EQ(stringTrimmedToSentences(S(u"One. Two. Three."), 1), S(u"One."));
  // Zero is treated like one, since the count is tested only after a sentence has been added.
  EXPECT_EQ(stringTrimmedToSentences(S(u"One. Two. Three."), 0), S(u"One."));
  EXPECT_EQ(stringTrimmedToSentences(S(u"One. Two. Three."), 2), S(u"One. Two."));
  EXPECT_EQ(stringTrimmedToSentences(S(u"One. Two. Three."), 5), S(u"One. Two. Three."));
  EXPECT_TRUE(stringTrimmedToSentences(S(u""), 1).isNull());

  EXPECT_EQ(wikiLinkComponents(S(u"WikiLinkPage")), (QStringList{S(u"Wiki"), S(u"Link"), S(u"Page")}));
  // The single capital at the end is too short to form a part.
  EXPECT_EQ(wikiLinkComponents(S(u"WikiLinkX")), (QStringList{S(u"Wiki"), S(u"Link")}));
  EXPECT_EQ(wikiLinkComponents(S(u"Plain")), (QStringList{S(u"Plain")}));
}

TEST(StringTransform, ReflowingMail) {
  // Each row pairs a body with its reflowed form. In turn they cover a joined line, quote marks
  // that keep their breaks, a kept blank line, CR LF as one line end, collapsed spaces with a
  // space already before the break, and a break kept after a colon.
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"Dear Sir,\nthanks", u"Dear Sir, thanks"},
      {u"I wrote:\n> quoted\n> more", u"I wrote:\n> quoted\n> more"},
      {u"Para one\n\nPara two", u"Para one\n\nPara two"},
      {u"a\r\nb", u"a b"},
      {u"a   b \nc", u"a b c"},
      {u"Note:\nnext", u"Note:\nnext"},
  };
  for (const Case& c : cases) EXPECT_EQ(reformattedMailing(S(c.in)), S(c.out)) << QString::fromUtf16(c.in).toStdString();
}

TEST(StringTransform, JoiningLinesIntoParagraphs) {
  // The nil second argument skips the removal step. The blank line gives a doubled feed, the
  // double space is collapsed and the final line end is dropped.
  EXPECT_EQ(reformattedStringByRemovingCharactersOfString(S(u"one\ntwo\n\nthree  four\n"), QString()),
            S(u"one two\n\nthree four"));
  EXPECT_EQ(reformattedStringByRemovingCharactersOfString(S(u"> a\n> b"), S(u">")), S(u"a b"));
}

TEST(StringTransform, Dumps) {
  QByteArray logged;
  // The sink writes into a local by reference, so the old sink must be back before logged goes out
  // of scope. It appends, because both dumps report through it.
  LogSink old = setLogSink([&](const QByteArray& line) { logged += line; });
  dump(S(u"a b\n"));
  dumpAsArray(S(u"ab"));
  setLogSink(old);
  // Space and LF both show as dots, which keeps the row on one log line.
  EXPECT_TRUE(logged.contains("0061 0020 0062 000a : a.b.")) << logged.constData();
  EXPECT_TRUE(logged.contains("unichar string[] = {\n\t0x0061, 0x0062\n};")) << logged.constData();
}

// Unicode's GraphemeBreakTest.txt: reversal keeps every cluster whole, and
// trimming to a length cuts at the last boundary at or before it.
TEST(StringTransform, GraphemeSafeReversalAndTruncation) {
  QFile file(QStringLiteral("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt"));
  // A missing data file fails the test here instead of letting it pass without cases.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  int checked = 0;
  while (!file.atEnd()) {
    QByteArray line = file.readLine();
    // Cuts the trailing comment; lines holding nothing else become empty and are skipped.
    line = line.left(line.indexOf('#')).trimmed();
    if (line.isEmpty()) continue;
    QString text;
    std::vector<uint64_t> bounds;
    // A row such as "÷ 0020 × 0308 ÷ 0020 ÷" records a bound at each ÷ and appends a character at
    // each number, giving bounds 0, 2 and 3. They count UTF-16 units, so a code point above U+FFFF
    // moves the next bound by two.
    for (const QByteArray& token : line.split(' ')) {
      if (token == "\xC3\xB7") {  // ÷ break
        bounds.push_back(static_cast<uint64_t>(text.size()));
      } else if (token != "\xC3\x97") {  // × no break
        const char32_t cp = token.toUInt(nullptr, 16);
        text += QString::fromUcs4(&cp, 1);
      }
    }
    QString expectedReverse;
    for (size_t k = bounds.size() - 1; k > 0; --k)
      expectedReverse += text.mid(static_cast<qsizetype>(bounds[k - 1]), static_cast<qsizetype>(bounds[k] - bounds[k - 1]));
    ASSERT_EQ(reversedString(text), expectedReverse) << line.constData();
    for (uint64_t k = 0; k < static_cast<uint64_t>(text.size()); ++k) {
      uint64_t cut = 0;
      // The bounds ascend, so the last one not above k remains: with 0, 2, 3 and k = 1 the cut is
      // 0.
      for (uint64_t b : bounds)
        if (b <= k) cut = b;
      QString trimmed = text;
      trimToLength(trimmed, k);
      ASSERT_EQ(trimmed, text.left(static_cast<qsizetype>(cut))) << line.constData() << " at " << k;
    }
    ++checked;
  }
  // Guards against a file that opens but yields few or no rows, where the loop would prove
  // nothing.
  EXPECT_GT(checked, 500);
}

}  // namespace
}  // namespace orvix::text
