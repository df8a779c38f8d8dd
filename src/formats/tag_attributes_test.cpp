/*
 * Checks the tag readers by feeding them short literal tags and comparing values, positions and
 * attribute kinds. Most tests run a table of cases through a loop that prints the tag when an
 * expectation fails. The buffer readers get the UTF-16 units of a QString, so the string has to
 * outlive the call, while the string readers get the text itself. The size cases go through both
 * forms and must agree. Nil and the empty string are told apart by separate isNull checks.
 */
#include "formats/tag_attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvix::formats {
namespace {

// A view of the string's own storage, not a copy: valid only while the string lives and is not
// modified. The length has to be passed along with it.
const char16_t* units(const QString& s) { return reinterpret_cast<const char16_t*>(s.constData()); }

// Goes through the length form, where the tag starts at the buffer's first unit; the lenient
// helper below takes the Range form instead.
QString strict(const QString& tag, const char* name) { return attributeOfTagCharacters(units(tag), uint64_t(tag.size()), name); }
QString lenient(const QString& tag) { return contentAttributeOfTagCharacters(units(tag), Range{0, uint64_t(tag.size())}); }

// The strict rules on a named value. Blank values count as absent: both title='' and title=' '
// give nil, and so does a name without "=". A run of "=" is taken as one, so a==b gives b.
TEST(TagAttributes, NamedValues) {
  struct Case {
    QString tag;
    // Upper-case ASCII, as the readers compare it; the last case shows that an empty name finds
    // nothing.
    const char* name;
    QString value;  // null for nil
  } cases[] = {
      {u"<a data-href='x' href='y'>"_qs, "HREF", u"y"_qs},
      {u"<a data_href='x' HREF=\"y\">"_qs, "HREF", u"y"_qs},
      {u"<img alt=hello width=10>"_qs, "ALT", u"hello"_qs},
      {u"<img alt = 'a b' >"_qs, "ALT", u"a b"_qs},
      {u"<p title=''>"_qs, "TITLE", QString()},
      {u"<p title=' '>"_qs, "TITLE", QString()},
      {u"<x a==b>"_qs, "A", u"b"_qs},
      {u"<a title='href=x' hreflang=en>"_qs, "HREF", QString()},  // quoted text is never searched
      {u"<a hreff=x href>"_qs, "HREF", QString()},
      {u"<a href=/a/b.html?x=1>"_qs, "HREF", u"/a/b.html?x=1"_qs},
      {u"<a href='x>y'>"_qs, "HREF", u"x"_qs},                   // strict: ">" ends a value
      {u"<a href=\"unterminated>"_qs, "HREF", u"unterminated"_qs},
      {u"<a href=\"x &amp; y\">"_qs, "HREF", u"x &amp; y"_qs},   // raw
      {u"<a b=>"_qs, "B", QString()},                           // tag too short for the name
      {u"<a href=  >"_qs, "HREF", QString()},
      {u"<a href=x>"_qs, "", QString()},
  };
  for (const Case& c : cases) {
    const QString value = strict(c.tag, c.name);
    // QString's == takes a null string and an empty one as equal, so nil needs its own check; the
    // next line alone would accept an empty string for it.
    EXPECT_EQ(value.isNull(), c.value.isNull()) << qPrintable(c.tag);
    EXPECT_EQ(value, c.value) << qPrintable(c.tag);
  }
  // Two units stand before the tag to show that the position counts from the buffer's start and
  // not from the tag's. The "<" is at 2, the second href at 19, its quote at 24, so the value y is
  // at 25 with length 1.
  const QString tag = u"xx<a data-href='x' href='y'>"_qs;
  EXPECT_EQ(rangeOfAttributeOfTagCharacters(units(tag), Range{2, uint64_t(tag.size()) - 2}, "HREF"), (Range{25, 1}));
  EXPECT_EQ(rangeOfAttributeOfTagCharacters(units(tag), Range{2, uint64_t(tag.size()) - 2}, "SRC"), RangeNotFound);
  // A null buffer gives nil even with a length that is not zero.
  EXPECT_TRUE(attributeOfTagCharacters(nullptr, 20, "HREF").isNull());
}

// Each tag is read under both rule sets. In 'a<b>c' the strict value stops at the ">" and the
// lenient one keeps the pair. A "<" that is never closed inside the value ends the lenient value
// before it, with trailing space dropped: 'x <META name=y' gives "x". A ">" without a "<" before
// it ends both, as in 'a>b'.
TEST(TagAttributes, LenientContent) {
  struct Case {
    QString tag;
    QString strictValue;
    QString lenientValue;
  } cases[] = {
      {u"<meta content='text/html; charset=a>b'>"_qs, u"text/html; charset=a"_qs, u"text/html; charset=a"_qs},
      {u"<meta content='a<b>c'>"_qs, u"a<b"_qs, u"a<b>c"_qs},
      {u"<meta content='x <META name=y'>"_qs, u"x <META name=y"_qs, u"x"_qs},
      {u"<meta content='ab</'>"_qs, u"ab</"_qs, u"ab"_qs},
      {u"<meta content='ab<'>"_qs, u"ab<"_qs, u"ab"_qs},
      {u"<meta content=\"0; url=/x\">"_qs, u"0; url=/x"_qs, u"0; url=/x"_qs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strict(c.tag, "CONTENT"), c.strictValue) << qPrintable(c.tag);
    EXPECT_EQ(lenient(c.tag), c.lenientValue) << qPrintable(c.tag);
  }
}

// The handler's result means opposite things in the two uses below: true ends a walk, but keeps an
// attribute in an append.
TEST(TagAttributes, WalkAndFilteredAppend) {
  const QString tag = u"<a href1=\"u1\" href2='u2' href3=u3 async>"_qs;
  std::vector<std::string> seen;
  // Notes each attribute as "name value kind", with "-" where the value start is NotFound. The
  // starts are offsets into the buffer, and the units are not terminated, so each string is built
  // from a start and a length.
  auto record = [&](const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t valueStart,
                    uint64_t valueLength, AttributeKind kind) {
    std::string entry = QString(reinterpret_cast<const QChar*>(u + nameStart), qsizetype(nameLength)).toStdString();
    entry += valueStart == NotFound ? std::string(" -")
                                    : " " + QString(reinterpret_cast<const QChar*>(u + valueStart), qsizetype(valueLength)).toStdString();
    entry += " " + std::to_string(kind);
    seen.push_back(entry);
    // False lets the walk go on to the next attribute.
    return false;
  };
  enumerateAttributesOfTagUsingHandler(tag, record);
  EXPECT_EQ(seen, (std::vector<std::string>{"href1 u1 3", "href2 u2 2", "href3 u3 1", "async - 0"}));

  seen.clear();
  enumerateAttributesOfTagUsingHandler(u"<img src=/a.png defer checked/>"_qs, record);
  // The walk drops the "/" at the start of an unquoted value, so /a.png is reported as a.png,
  // whereas the named reader in NamedValues keeps it. The "/" before the closing ">" does not
  // become part of the name.
  EXPECT_EQ(seen, (std::vector<std::string>{"src a.png 1", "defer - 0", "checked - 0"}));

  seen.clear();  // a stop at a valueless attribute reports it once
  enumerateAttributesOfTagUsingHandler(u"<x a b c=1>"_qs, [&](const char16_t* u, uint64_t s, uint64_t l, uint64_t vs,
                                                               uint64_t vl, AttributeKind k) {
    record(u, s, l, vs, vl, k);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a - 0"}));

  QString out = u"<a"_qs;
  appendAttributesOfTag(out, tag, [](const char16_t* u, uint64_t nameStart, uint64_t, uint64_t, uint64_t, AttributeKind) {
    // Looks at the fifth unit of the name, which needs names of at least five units; all four here
    // have exactly five. Only href2 has a "2" there and is left out.
    return u[nameStart + 4] != u'2';
  });
  // The append writes neither the tag name nor the closing ">", which stay with the caller; each
  // kept attribute brings its own leading space and its original quotes.
  EXPECT_EQ(out, u"<a href1=\"u1\" href3=u3 async"_qs);
  // An empty tag leaves the receiver as it was, even with a filter that keeps everything.
  appendAttributesOfTag(out, QStringView(), [](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, AttributeKind) {
    return true;
  });
  EXPECT_EQ(out, u"<a href1=\"u1\" href3=u3 async"_qs);
}

// In a style the name ends at ":" and the value at ";", but a ";" or a space inside parentheses
// belongs to the value, so url(a b;c) comes back whole.
TEST(TagAttributes, StringAndStyleReaders) {
  EXPECT_EQ(attributeOfStyleWithName(u"color:red; width : 12px", u"width"), u"12px"_qs);
  EXPECT_EQ(attributeOfStyleWithName(u"background:url(a;b)", u"BACKGROUND"), u"url(a;b)"_qs);
  EXPECT_EQ(attributeOfStyleWithName(u"background:url(a b;c) no-repeat", u"background"), u"url(a b;c)"_qs);
  // The "-" before the first "color" rules it out, so the search goes on to the second one. The
  // -webkit-width case below has no second one and gives nil.
  EXPECT_EQ(attributeOfStyleWithName(u"background-color:red; color:blue", u"color"), u"blue"_qs);
  EXPECT_EQ(attributeOfStyleWithName(u"font:'A B';x:1", u"font"), u"A B"_qs);
  EXPECT_TRUE(attributeOfStyleWithName(u"-webkit-width:3px", u"width").isNull());
  EXPECT_TRUE(attributeOfStyleWithName(u"w:", u"w").isNull());
  // The string readers, unlike the buffer readers, let "_" stand before a name.
  EXPECT_EQ(attributeOfTagWithName(u"<a data_href=x href=y/>", u"href"), u"x"_qs);
  EXPECT_EQ(attributeOfTagWithName(u"<a data-href=x href=y/>", u"href"), u"y"_qs);
  EXPECT_EQ(attributeOfTagWithName(u"<img src=a.png/>", u"SRC"), u"a.png"_qs);
  EXPECT_TRUE(attributeOfTagWithName(u"<a x=1>", QString()).isNull());
  const QString two = u"<b><a title=\"t\" id=x>"_qs;
  // The second tag starts at 3 and is 18 units long, which is exactly the end of the 21 units. A
  // range of 40 would end at 43 and gives nil instead of being cut to fit.
  EXPECT_EQ(attributeOfTagInRange(two, Range{3, 18}, u"TITLE"), u"t"_qs);
  EXPECT_TRUE(attributeOfTagInRange(two, Range{3, 40}, u"TITLE").isNull());  // range outside the string

  const QString image = u"<img data-src=lazy.png>"_qs;
  EXPECT_EQ(imageSourceAttributeOfTagCharacters(units(image), Range{0, uint64_t(image.size())}), u"lazy.png"_qs);
  const QString both = u"<img data-lazy-src=b.png src=a.png>"_qs;
  // The order of the names decides, not their order in the tag: SRC wins although DATA-LAZY-SRC
  // stands before it.
  EXPECT_EQ(imageSourceAttributeOfTagCharacters(units(both), Range{0, uint64_t(both.size())}), u"a.png"_qs);

  struct {
    QString tag;
    QString url;
  } backgrounds[] = {
      {u"<div style=\"background:url('x.png') no-repeat\">"_qs, u"x.png"_qs},
      {u"<div style=\"BACKGROUND-IMAGE:URL(''y.png'');background-repeat:no-repeat\">"_qs, u"y.png"_qs},
      {u"<div style=\"background:url(x.png)\">"_qs, QString()},           // repeating
      {u"<div style=\"color:red no-repeat url(x)\">"_qs, QString()},      // no background
      {u"<div style=\"background:url() no-repeat\">"_qs, QString()},
      {u"</div style=\"background:url(x) no-repeat\">"_qs, QString()},    // end tag
  };
  // Without a no-repeat there is no URL, and an empty url() gives nil. Names match in any case,
  // and the doubled quotes around y.png are stripped.
  for (const auto& b : backgrounds) {
    const QString url = backgroundStyleURLOfTagCharacters(units(b.tag), uint64_t(b.tag.size()));
    EXPECT_EQ(url, b.url) << qPrintable(b.tag);
    EXPECT_EQ(url.isNull(), b.url.isNull()) << qPrintable(b.tag);
  }

  EXPECT_EQ(xmlContent(QVariantMap{{u"Tag"_qs, u"p"_qs}}), u""_qs);
  // The comparison above would also accept a null string; this shows that a missing key gives an
  // empty one that is not null.
  EXPECT_FALSE(xmlContent(QVariantMap()).isNull());
  EXPECT_EQ(xmlTag(QVariantMap{{u"Tag"_qs, u"p"_qs}}), u"p"_qs);
  // Checks no result; it only has to run through.
  testParsingOfAttributesOfTags();
}

// A width of 0 falls back to the style, giving 5 with height 0 because that style names no height.
// A negative width is still handed out but returns false, and a unit after the number, as in
// 100px, is ignored.
TEST(TagAttributes, ImageSizes) {
  struct Case {
    QString tag;
    bool found;
    int width, height;
  } cases[] = {
      {u"<img width='120' height='80'>"_qs, true, 120, 80},
      {u"<img style='width:50px;height:20px'>"_qs, true, 50, 20},
      {u"<img width=100px heigh=7>"_qs, true, 100, 7},
      {u"<img width=0 style='width:5px'>"_qs, true, 5, 0},
      {u"<img width=-3 height=2>"_qs, false, -3, 2},
      {u"<img src=x>"_qs, false, 0, 0},
      {u"<img w=1>"_qs, false, 0, 0},  // under 10 units
  };
  for (const Case& c : cases) {
    // The start value occurs in no case, so an out that the reader left unset shows up as a
    // failure, also where the result is false.
    int w = -99, h = -99;
    EXPECT_EQ(getTagWidth(&w, &h, units(c.tag), uint64_t(c.tag.size())), c.found) << qPrintable(c.tag);
    EXPECT_EQ(w, c.width) << qPrintable(c.tag);
    EXPECT_EQ(h, c.height) << qPrintable(c.tag);
    int sw = -99, sh = -99;
    EXPECT_EQ(getTagWidth(&sw, &sh, c.tag), c.found) << qPrintable(c.tag);
    EXPECT_EQ(sw, c.width) << qPrintable(c.tag);
    EXPECT_EQ(sh, c.height) << qPrintable(c.tag);
  }
}

}  // namespace
}  // namespace orvix::formats
