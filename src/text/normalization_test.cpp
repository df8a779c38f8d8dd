/*
 * Checks the normalisation, folding, fixing and typographic functions against small literal texts,
 * then runs all four forms over Unicode's published conformance data. Where a function may hand
 * back its receiver, isSameString is used as well as equality. The conformance test also rebuilds
 * each normalised text from the reported pieces through withChanges, so the whole-string and
 * piecewise results are held to the same columns. That test needs bzcat and an installed data
 * file, and fails without them.
 */
#include "text/normalization.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <cstdlib>

#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

using testing::isSameString;
using testing::S;

TEST(Normalization, FormsAndCase) {
  EXPECT_EQ(normalizedString(S(u"e\u0301")), S(u"\u00E9"));
  const QString empty = S(u"");
  EXPECT_TRUE(isSameString(normalizedString(empty), empty));
  EXPECT_TRUE(normalizedString(QString()).isNull());
  EXPECT_EQ(normalizedString(S(u"\u00E9"), 0), S(u"e\u0301"));
  // Only the compatibility forms take a ligature apart: form 1 gives two letters, while form 2 on
  // the next line leaves U+FB01 whole.
  EXPECT_EQ(normalizedString(S(u"\uFB01"), 1), S(u"fi"));
  EXPECT_EQ(normalizedString(S(u"\uFB01"), 2), S(u"\uFB01"));
  EXPECT_EQ(normalizedString(S(u"\u2460"), 3), S(u"1"));
  EXPECT_EQ(normalizedUppercaseString(S(u"stra\u00DFe")), S(u"STRASSE"));
  EXPECT_EQ(normalizedLowercaseString(S(u"E\u0301COLE")), S(u"\u00E9cole"));
}

TEST(Normalization, Folding) {
  const QString muller = S(u"Müller");
  EXPECT_EQ(nonUmlautedString(muller), S(u"Muller"));
  const QString strasse = S(u"Straße");
  // No single unit stands for the two letters of "ss", so a fold that maps unit by unit leaves the
  // sharp s and returns the receiver.
  EXPECT_TRUE(isSameString(nonUmlautedString(strasse), strasse));
  EXPECT_EQ(lowercaseNonUmlautedString(S(u"Élan")), S(u"elan"));
  EXPECT_EQ(uppercaseNonUmlautedString(S(u"Élan")), S(u"ELAN"));
  // The plain fold sees "e" and the mark as two units and changes neither. The normalised variant
  // composes them to U+00E9 first, which then folds to "e".
  EXPECT_EQ(nonUmlautedString(S(u"e\u0301")), S(u"e\u0301"));
  EXPECT_EQ(nonUmlautedNormalizedString(S(u"e\u0301")), S(u"e"));
  EXPECT_EQ(uppercaseNonUmlautedNormalizedString(S(u"cafe\u0301")), S(u"CAFE"));
  EXPECT_EQ(lowercaseNonUmlautedNormalizedString(S(u"ÀB")), S(u"ab"));
  EXPECT_TRUE(nonUmlautedNormalizedString(S(u"")).isEmpty());
}

TEST(Normalization, FixingAndLigatures) {
  // The explicit length of 5 carries the text past U+0000, where a terminated literal would end
  // after "a".
  EXPECT_EQ(fixedAndNormalizedString(QStringView(u"a\u0000b\uE001c", 5).toString(), false), S(u"a b c"));
  // A pair is kept whole, a lone half of one is blanked.
  const struct {
    // 0xD842 is a high half and 0xDFB7 a low one. In the order low, high they form no pair, so
    // both are blanked; in the last row only the outer two units are.
    QString in, out;
  } surrogates[] = {
      {S(u"x\U0001F600"), S(u"x\U0001F600")},
      {S(u"\U00020BB7\U0001D49C"), S(u"\U00020BB7\U0001D49C")},
      {QString(QChar(0xD842)) + u'a', S(u" a")},
      {u'a' + QString(QChar(0xDFB7)), S(u"a ")},
      {QString(QChar(0xDFB7)) + QChar(0xD842), S(u"  ")},
      {QString(QChar(0xD842)) + S(u"\U00020BB7") + QChar(0xDFB7), S(u" \U00020BB7 ")},
  };
  for (const auto& c : surrogates) EXPECT_EQ(fixedAndNormalizedString(c.in, true), c.out) << c.in.size();
  EXPECT_EQ(fixedAndNormalizedString(S(u"x\U0001F600"), false), S(u"x\U0001F600"));
  EXPECT_EQ(fixedAndNormalizedString(S(u"e\u0301\uF8FF"), false), S(u"\u00E9 "));

  QString s = S(u"\uFB01nd");
  convertLigaturesToCharacters(s);
  EXPECT_EQ(s, S(u"find"));
  // Each ligature grows the text, the first from one unit to three, so later ones are found only
  // if positions follow the growth.
  s = S(u"\uFB03x \u0132 \uFB06");
  convertLigaturesToCharacters(s);
  EXPECT_EQ(s, S(u"ffix IJ st"));
}

TEST(Normalization, TypographicAndBrackets) {
  EXPECT_EQ(stringByReplacingTypographicQuotes(S(u"„Zitat“ – gut…")), S(u"\"Zitat\" - gut..."));
  EXPECT_EQ(stringByReplacingTypographicQuotes(S(u"«a» ‹b› ‘c’ ‚d‛ ′″ ‗—―")), S(u"\"a\" 'b' 'c' 'd' '\" _--"));
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a【b】c", u"a [b] c"},
      {u"a 【b】 c", u"a [b] c"},
      {u"【b】", u"[b]"},
      {u"1–2", u"1-2"},
      {u"〖x〗〘y〙⟦z⟧", u"[x][y] [z]"},
      {u"−3 ‐ ‑ ‒ —", u"-3 - - - -"},
  };
  // The first three rows show when a lenticular bracket gets a blank: between letters it does,
  // beside an existing blank or at either end of the text it does not.
  for (const Case& c : cases)
    EXPECT_EQ(stringByConvertingSquareBracketsAndHyphensToASCII(S(c.in)), S(c.out))
        << QString::fromUtf16(c.in).toStdString();
  const QString plain = S(u"plain (text)");
  EXPECT_TRUE(isSameString(stringByConvertingSquareBracketsAndHyphensToASCII(plain), plain));
  EXPECT_TRUE(stringByConvertingSquareBracketsAndHyphensToASCII(QString()).isNull());
}

TEST(Normalization, OptimizedCopiesAndBuffer) {
  const QString s = S(u"abc");
  const QString copy = optimizedString(s);
  EXPECT_EQ(copy, s);
  EXPECT_FALSE(isSameString(copy, s));
  char16_t* buffer = nullptr;
  const uint64_t n = getCharactersOfNormalizedString(S(u"A\u030A!"), &buffer);
  // Three units go in and two come out, as A and U+030A compose. The assertion stops the test
  // before the buffer is read at a wrong length.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(buffer[0], u'\u00C5');
  EXPECT_EQ(buffer[1], u'!');
  std::free(buffer);
}

// The text with the pieces normalizationChanges reports replaced.
QString withChanges(const QString& s, int form) {
  QString out = s;
  const std::vector<NormalizationChange> changes = normalizationChanges(s, form);
  // Ranges refer to the unchanged s, so pieces are replaced from the last to the first; a
  // replacement of another length then shifts no range still to come.
  for (auto c = changes.rbegin(); c != changes.rend(); ++c)
    out.replace(static_cast<qsizetype>(c->range.location), static_cast<qsizetype>(c->range.length), c->replacement);
  return out;
}

// Every line of Unicode's NormalizationTest.txt: c2 = NFC(c1..c3),
// c3 = NFD(c1..c3), c4 = NFKC(c1..c5), c5 = NFKD(c1..c5); the pieces that
// change, replaced one by one, give the same.
TEST(Normalization, AgreesWithUnicodeNormalizationTest) {
  const char* path = "/usr/share/unicode/NormalizationTest.txt.bz2";
  QProcess bzcat;
  bzcat.start(QStringLiteral("bzcat"), {QString::fromLatin1(path)});
  ASSERT_TRUE(bzcat.waitForFinished(60000)) << "needs bzcat and " << path;
  const QList<QByteArray> lines = bzcat.readAllStandardOutput().split('\n');
  auto field = [](const QByteArray& f) {
    QString s;
    // A field such as "0044 0307" holds code points in hex; fromUcs4 turns one beyond the BMP into
    // a surrogate pair.
    for (const QByteArray& hex : f.trimmed().split(' ')) {
      const char32_t cp = hex.toUInt(nullptr, 16);
      s += QString::fromUcs4(&cp, 1);
    }
    return s;
  };
  int checked = 0;
  for (const QByteArray& line : lines) {
    if (line.isEmpty() || line.startsWith('#') || line.startsWith('@')) continue;
    const QList<QByteArray> f = line.split(';');
    ASSERT_GE(f.size(), 5);
    QString c[5];
    for (int i = 0; i < 5; ++i) c[i] = field(f[i]);
    // Columns 4 and 5 have lost their compatibility characters, so the canonical forms are
    // compared for the first three columns only.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(normalizedString(c[i], 2), c[1]) << line.constData();
      ASSERT_EQ(normalizedString(c[i], 0), c[2]) << line.constData();
      // After a blank (a starter nothing composes with), so pieces start
      // inside the text.
      ASSERT_EQ(withChanges(u' ' + c[i], 2), u' ' + c[1]) << line.constData();
      ASSERT_EQ(withChanges(u' ' + c[i], 0), u' ' + c[2]) << line.constData();
    }
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(normalizedString(c[i], 3), c[3]) << line.constData();
      ASSERT_EQ(normalizedString(c[i], 1), c[4]) << line.constData();
      ASSERT_EQ(withChanges(u' ' + c[i], 3), u' ' + c[3]) << line.constData();
      ASSERT_EQ(withChanges(u' ' + c[i], 1), u' ' + c[4]) << line.constData();
    }
    ++checked;
  }
  // If bzcat runs but cannot read the file, there are no lines and the loop passes without
  // checking anything; this count makes that a failure.
  EXPECT_GT(checked, 15000);
}

}  // namespace
}  // namespace orvix::text
