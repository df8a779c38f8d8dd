/*
 * Checks the conversions in both directions with inputs paired to exact expected text. The
 * in-place converter is driven through a small helper on a private buffer, while the string forms
 * are called directly. Where a function promises to hand back its receiver, the tests compare data
 * pointers, not only text. The last test reads the W3C entity files installed on the system and so
 * depends on them being there.
 */
#include "formats/entity_conversion.h"

#include "formats/character_entities.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

// Runs the converter with source and destination the same. The non-const data() call detaches the
// copy, so the caller's string and the shared literals stay intact. The returned count becomes the
// new length; without the truncation the tail of the old text would remain behind the result.
QString convert(const QString& s, bool markup, bool onlyNumeric = false, bool diacritics = false) {
  QString buffer = s;
  auto* u = reinterpret_cast<char16_t*>(buffer.data());
  buffer.truncate(qsizetype(
      convertEntities2Characters(u, u, 0, uint64_t(buffer.size()),
                                 {.markupCharacters = markup, .onlyNumeric = onlyNumeric, .diacritics = diacritics})));
  return buffer;
}

TEST(EntityConversion, ReferencesToCharacters) {
  // A long run of letters that names no entity: the whole reference has to survive as text.
  const QString name31 = QString(31, u'a');
  // Each input runs twice, with markupCharacters on and off. The two expected columns differ just
  // where a reference yields one of the four markup characters. In "&amp;amp;" the output "&amp;"
  // must not be scanned again, or the first column would be "&".
  struct Case {
    QString in;
    QString withMarkup;
    QString withoutMarkup;
  } cases[] = {
      {u"a &lt;b&gt; c"_qs, u"a <b> c"_qs, u"a &lt;b&gt; c"_qs},
      {u"&#60;"_qs, u"<"_qs, u"&#60;"_qs},
      {u"&#233;|&#xE9;|&#XE9"_qs, u"é|é|é"_qs, u"é|é|é"_qs},
      // Hexadecimal digits in lower case, and in both cases in one number.
      {u"caf&#xe9; &#xd7; &#xfb01;&#xAbC;"_qs, u"café × \uFB01\u0ABC"_qs, u"café × \uFB01\u0ABC"_qs},
      {u"&amplifier"_qs, u"&lifier"_qs, u"&amplifier"_qs},
      {u"&ltb"_qs, u"<b"_qs, u"&ltb"_qs},
      {u"&apos;&nbsp;x"_qs, u"'\u00A0x"_qs, u"'\u00A0x"_qs},
      {u"&eacute"_qs, u"é"_qs, u"é"_qs},
      {u"&eacute x"_qs, u"é x"_qs, u"é x"_qs},
      {u"&Eacute;&eacute;&EACUTE;"_qs, u"Éé&EACUTE;"_qs, u"Éé&EACUTE;"_qs},
      {u"&cedil;&fnof;"_qs, u"&cedil;&fnof;"_qs, u"&cedil;&fnof;"_qs},
      {u"&#x1F600;"_qs, u"\U0001F600"_qs, u"\U0001F600"_qs},
      {u"&#128512;!"_qs, u"\U0001F600!"_qs, u"\U0001F600!"_qs},
      {u"&#x110000;"_qs, u"&#x110000;"_qs, u"&#x110000;"_qs},
      {u"&#99999999999999999999;"_qs, u"&#99999999999999999999;"_qs, u"&#99999999999999999999;"_qs},
      // No NUL and no lone surrogate enter the text.
      {u"&#;|&#0;|&#x;"_qs, u"&#;|&#0;|&#x;"_qs, u"&#;|&#0;|&#x;"_qs},
      {u"&#xD800;&#57343;"_qs, u"&#xD800;&#57343;"_qs, u"&#xD800;&#57343;"_qs},
      {u"x&#"_qs, u"x&#"_qs, u"x&#"_qs},
      {u"&#65x"_qs, u"Ax"_qs, u"Ax"_qs},  // the unit that ends a number stays
      {u"& b &; &a; &1;"_qs, u"& b &; &a; &1;"_qs, u"& b &; &a; &1;"_qs},
      {u"&"_qs + name31 + u";"_qs, u"&"_qs + name31 + u";"_qs, u"&"_qs + name31 + u";"_qs},
      {u"&thetasym;&diams;&euro;"_qs, u"\u03D1\u2666\u20AC"_qs, u"\u03D1\u2666\u20AC"_qs},
      {u"&amp;amp;"_qs, u"&amp;"_qs, u"&amp;amp;"_qs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert(c.in, true), c.withMarkup) << qPrintable(c.in);
    EXPECT_EQ(convert(c.in, false), c.withoutMarkup) << qPrintable(c.in);
  }
  // Only numeric references, and the fixed names.
  EXPECT_EQ(convert(u"&eacute;&#233;&amp;&nbsp;"_qs, true, true), u"&eacute;é&\u00A0"_qs);
  // The fold applies to everything copied and produced by the general path.
  EXPECT_EQ(convert(u"Über &Eacute;t&eacute;"_qs, true, false, true), u"Uber Ete"_qs);
  // A range inside a buffer: units outside it are untouched.
  QString buffer = u"&lt;&lt;&lt;"_qs;
  auto* u = reinterpret_cast<char16_t*>(buffer.data());
  // Start 4 and length 4 select the second "&lt;" of three. One unit is written at index 4, so the
  // first five units read "&lt;<"; the stale "lt;" after it is left for the caller to cut.
  EXPECT_EQ(convertEntities2Characters(u, u, 4, 4), 1u);
  EXPECT_EQ(buffer.left(5), u"&lt;<"_qs);
}

// Equal constData() pointers prove that the result shares the receiver's data. EXPECT_EQ on the
// strings alone would also pass for a fresh copy.
TEST(EntityConversion, StringForms) {
  const QString same = u"plain text"_qs;
  EXPECT_EQ(stringByConvertingEntitiesToCharacters(same).constData(), same.constData());
  // Three units, one below the minimum of 4, so this comes back as it is although "&lt" without a
  // semicolon is convertible in longer text.
  const QString shortOne = u"&lt"_qs;
  EXPECT_EQ(stringByConvertingEntitiesToCharacters(shortOne).constData(), shortOne.constData());
  EXPECT_EQ(stringByConvertingEntitiesToCharacters(u"x &gt; y"_qs), u"x > y"_qs);
  EXPECT_EQ(stringByConvertingEntitiesToCharactersNonUmlauted(u"Ärger"_qs, true), u"Arger"_qs);
  EXPECT_EQ(stringByConvertingEntitiesToCharactersNonUmlauted(u"Ärger"_qs, false), u"Ärger"_qs);

  EXPECT_EQ(stringByConvertingStandardEntitiesToCharacters(u"&quot;a&quot; &#60;b&#62; &#38;&#34;&amp; &lt;&gt;"_qs),
            u"\"a\" <b> &\"& <>"_qs);
  const QString unchanged = u"&lt;x; &eacute; &apos;"_qs;
  EXPECT_EQ(stringByConvertingStandardEntitiesToCharacters(unchanged).constData(), unchanged.constData());

  EXPECT_EQ(stringByConvertingCharactersToEntities(u"Ä & ü"_qs), u"&Auml; & &uuml;"_qs);
  // U+1F600 is the surrogate pair 0xD83D 0xDE00, hence the two numbers 55357 and 56832. U+00B8
  // comes out as a number because the table has no name for it.
  EXPECT_EQ(stringByConvertingCharactersToEntities(u"\u00B8<\U0001F600"_qs), u"&#184;<&#55357;&#56832;"_qs);
  EXPECT_EQ(stringByConvertingHighCharactersToEntities(u"a\u00E9\u20ACb"_qs), u"a&#233;&#8364;b"_qs);
  EXPECT_EQ(stringByConvertingCharactersToStandardEntities(u"<a href=\"x\">&'"_qs),
            u"&lt;a href=&quot;x&quot;&gt;&amp;'"_qs);
  EXPECT_TRUE(stringByConvertingCharactersToStandardEntities(QString()).isNull());
  const QString ascii = u"a'b"_qs;
  EXPECT_EQ(stringByConvertingCharactersToStandardEntities(ascii).constData(), ascii.constData());
}

// Every named reference of the HTML 4.01 entity files (less the six the
// table leaves out) converts to its character and back to its name.
TEST(EntityConversion, HTML401EntityFilesRoundTrip) {
  const QString folder = u"/usr/share/xml/w3c-sgml-lib/schema/dtd/REC-html401-19991224/"_qs;
  // Captures the name and the decimal code of a declaration; the pattern spells "&" itself as
  // "&#38;" nowhere, so declarations written that way do not match as a whole.
  const QRegularExpression entity(uR"(<!ENTITY\s+(\w+)\s+CDATA\s+"&#(\d+);")"_qs);
  int seen = 0;
  for (const char* file : {"HTMLlat1.ent", "HTMLsymbol.ent", "HTMLspecial.ent"}) {
    QFile f(folder + QString::fromLatin1(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "install w3c-sgml-lib: " << file;
    const QString content = QString::fromLatin1(f.readAll());
    for (auto it = entity.globalMatch(content); it.hasNext();) {
      const auto m = it.next();
      const QString name = m.captured(1);
      const char16_t c = char16_t(m.captured(2).toInt());
      // Counted before the skip below, so the names left out still belong to the total.
      ++seen;
      if (name == u"quot" || name == u"amp" || name == u"lt" || name == u"gt" || name == u"cedil" || name == u"fnof")
        continue;
      EXPECT_EQ(stringByConvertingEntitiesToCharacters(u"&"_qs + name + u";"_qs), QString(QChar(c))) << qPrintable(name);
      EXPECT_EQ(stringByConvertingCharactersToEntities(QString(QChar(c))), u"&"_qs + name + u";"_qs) << qPrintable(name);
    }
  }
  // Guards the loop: if the pattern stopped matching, no expectation inside would run and the test
  // would pass without checking anything.
  EXPECT_EQ(seen, 252);
}

}  // namespace
}  // namespace orvix::formats
