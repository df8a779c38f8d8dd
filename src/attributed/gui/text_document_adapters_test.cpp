/*
 * Checks the bridge between attributed strings and Qt's text classes: conversion to a
 * QTextDocument and back, HTML import with its charset and base URL rules, an overlay turned into
 * layout format ranges, and centred drawing. The tests share a fixture that makes sure an
 * application object exists before the first of them runs. Centring is tested twice, first as
 * plain numbers from drawingRect and then on pixels, where the ink of two renders is compared.
 */
#include "attributed/gui/text_document_adapters.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlock>

#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

// Fonts and painting need a QGuiApplication, so the suite sets one up once, not per test.
class Gui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt permits one application object per process; one that already exists is reused with
    // whatever platform it has.
    if (QGuiApplication::instance()) return;
    // Must come before the constructor, which is where Qt picks its platform plugin; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QGuiApplication keeps a reference to argc and uses argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "attributed_gui_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
  }
};

TEST_F(Gui, DocumentsKeepParagraphsAndLineBreaksApart) {
  // CR LF counts as one paragraph break and the form feed as another, while U+2028 is a line break
  // within a paragraph. That gives three blocks: "a", "b" U+2028 "c", and "d".
  AttributedString s(QStringLiteral("a\r\nb") + QChar(0x2028) + QStringLiteral("c\fd"),
                     {{FontAttributeName, Font{QStringLiteral("DejaVu Sans"), 14, 700}}});
  // The link covers just "a", so the first fragment of the first block must carry it.
  s.addAttribute(LinkAttributeName, QUrl(QStringLiteral("https://example.org/")), makeRange(0, 1));
  const auto document = textDocumentOfAttributedString(s);
  ASSERT_EQ(document->blockCount(), 3);
  EXPECT_EQ(document->begin().next().text(), QStringLiteral("b") + QChar(0x2028) + QStringLiteral("c"));
  const QTextCharFormat first = document->begin().begin().fragment().charFormat();
  EXPECT_EQ(first.anchorHref(), QStringLiteral("https://example.org/"));
  EXPECT_EQ(first.font().weight(), QFont::Bold);
  const AttributedString back = attributedStringOfTextDocument(*document);
  // The round trip is not an identity: both kinds of paragraph break come back as a plain "\n",
  // and only U+2028 survives as written.
  EXPECT_EQ(back.string(), QStringLiteral("a\nb") + QChar(0x2028) + QStringLiteral("c\nd"));
  // Index 5 of the new string is the "\n" before "d", so the font must reach the paragraph
  // separators too.
  EXPECT_TRUE(attributeValue<Font>(back.attributesAtIndex(5), FontAttributeName)->isBold());
}

TEST_F(Gui, HTMLImportResolvesLinksAndLoadsNothing) {
  // The byte E9 is é in ISO-8859-1 but incomplete as UTF-8 here, so the text comes out right only
  // if the caller's encoding is used.
  const QByteArray html =
      "<html><body><p>Caf\xe9 <b>bold</b> <a href=\"rel/page.html\">link</a>"
      "<img src=\"http://127.0.0.1:9/pixel.png\"></p><p style=\"text-align:center\">two</p></body></html>";
  DocumentAttributes attributes;
  const auto text = initWithHTML(html, QStringLiteral("ISO-8859-1"), QUrl(QStringLiteral("http://example.org/dir/")),
                                 &attributes);
  ASSERT_TRUE(text);
  // The image leaves no character behind. Positions used below: "bold" starts at 5, "link" at 10,
  // and 16 is the "w" of "two".
  EXPECT_EQ(text->string(), QStringLiteral("Café bold link\ntwo"));
  EXPECT_EQ(attributes.documentType, HTMLTextDocumentType);
  EXPECT_TRUE(attributeValue<Font>(text->attributesAtIndex(5), FontAttributeName)->isBold());
  // The relative address is resolved against the base URL, whose closing slash keeps "dir" in the
  // path.
  EXPECT_EQ(*attributeValue<QUrl>(text->attributesAtIndex(10), LinkAttributeName),
            QUrl(QStringLiteral("http://example.org/dir/rel/page.html")));
  EXPECT_EQ(attributeValue<ParagraphStyle>(text->attributesAtIndex(16), ParagraphStyleAttributeName)->alignment,
            TextAlignment::Center);
  // Empty data and an encoding name the caller got wrong both give no result. A charset unknown in
  // the page itself is treated more mildly, as UTF-8; see the table in the next test.
  EXPECT_FALSE(initWithHTML(QByteArray()));
  EXPECT_FALSE(initWithHTML("<p>x</p>", QStringLiteral("no-such-encoding")));
  // A feed address is turned into its http form; the ftp address and the local file that doesn't
  // exist give an empty URL.
  EXPECT_EQ(baseURLForLinks(QUrl(QStringLiteral("feed://example.org/rss"))), QUrl(QStringLiteral("http://example.org/rss")));
  EXPECT_TRUE(baseURLForLinks(QUrl(QStringLiteral("ftp://example.org/"))).isEmpty());
  EXPECT_TRUE(baseURLForLinks(QUrl::fromLocalFile(QStringLiteral("/nonexistent/x.html"))).isEmpty());
}

// Pages in the code page they declare: a byte-order mark first, then an
// XML declaration or a meta element; labels of ISO-8859-1 read as
// windows-1252, as browsers read them; a name given by the caller wins.
TEST_F(Gui, HTMLImportDecodesTheDeclaredCharset) {
  const QString quotedCafe = QStringLiteral("\u201CCaf\u00E9\u201D \u20AC");
  // The literal is split after \x93 because a hex escape takes as many hex digits as follow, and
  // "Caf" would be read as part of it. The bytes 93, 94 and 80 are quotes and the euro sign in
  // windows-1252 but control codes in ISO-8859-1, so they tell the two apart.
  const QByteArray cafe1252 = "\x93" "Caf\xe9\x94 \x80";
  const QString japanese = QStringLiteral("\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8");
  // The same eight characters, two bytes each. Several second bytes fall in the ASCII range, so a
  // decoder working byte by byte would produce stray letters.
  const QByteArray japaneseSJIS = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67";
  QByteArray utf16 = "\xff\xfe";
  // Low byte first, to agree with the FF FE mark: é becomes E9 00. The data therefore holds zero
  // bytes, and the import has to go by the array's size.
  for (QChar c : QStringLiteral("<p>\u00E9t\u00E9</p>")) utf16 += char(c.unicode() & 0xff), utf16 += char(c.unicode() >> 8);
  // An encoding of QString() means that the caller names none, which leaves the choice to the
  // page. The look-alike case makes sure that "<metadata" isn't taken for a meta element. In the
  // UTF-16 label case the label can't be true, since it was itself readable as single bytes.
  const struct {
    const char* name;
    QByteArray html;
    QString encoding;
    QString expected;
  } cases[] = {
      {"http-equiv windows-1252",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head><body><p>" +
           cafe1252 + "</p></body></html>",
       QString(), quotedCafe},
      {"meta charset Shift_JIS",
       "<!DOCTYPE html><html><head><title>t</title><meta charset=\"Shift_JIS\"></head><body><p>" + japaneseSJIS +
           "</p></body></html>",
       QString(), japanese},
      {"unquoted, after a look-alike tag", "<metadata charset=utf-8><META CHARSET=shift_jis><p>" + japaneseSJIS,
       QString(), japanese},
      {"ISO-8859-1 label reads as windows-1252", "<meta charset='iso-8859-1'><p>" + cafe1252, QString(), quotedCafe},
      {"XML declaration", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><html><body><p>" + cafe1252, QString(),
       quotedCafe},
      {"a UTF-8 mark wins over the meta element", "\xef\xbb\xbf<meta charset=windows-1252><p>Caf\xc3\xa9",
       QString(), QStringLiteral("Caf\u00E9")},
      {"a UTF-16 mark", utf16, QString(), QStringLiteral("\u00E9t\u00E9")},
      {"a UTF-16 label in ASCII bytes is UTF-8", "<meta charset=utf-16><p>Caf\xc3\xa9", QString(),
       QStringLiteral("Caf\u00E9")},
      {"an unknown charset is read as UTF-8", "<meta charset=x-no-such><p>Caf\xc3\xa9", QString(),
       QStringLiteral("Caf\u00E9")},
      {"nothing declared is UTF-8", "<p>Caf\xc3\xa9", QString(), QStringLiteral("Caf\u00E9")},
      {"the caller's name wins", "<meta charset=Shift_JIS><p>" + cafe1252, QStringLiteral("windows-1252"),
       quotedCafe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = initWithHTML(c.html, c.encoding);
    // Guards the dereference below; a failure here ends the whole test, so later cases don't run.
    ASSERT_TRUE(text);
    // White space around the text is ignored, so that the cases test decoding and not paragraph
    // layout.
    EXPECT_EQ(text->string().trimmed(), c.expected) << text->string().toStdString();
  }
}

TEST_F(Gui, OverlayBecomesLayoutFormats) {
  TemporaryAttributes overlay(10);
  // Characters 2 to 4 of ten are marked; the unmarked stretches on both sides must not produce
  // ranges of their own.
  overlay.overrideTemporaryAttributes({{BackgroundColorAttributeName, Color::rgb(1, 1, 0)}}, makeRange(2, 3));
  const auto ranges = formatRangesOfTemporaryAttributes(overlay);
  ASSERT_EQ(ranges.size(), 1);
  EXPECT_EQ(ranges[0].start, 2);
  EXPECT_EQ(ranges[0].length, 3);
  EXPECT_EQ(ranges[0].format.background().color(), QColor(Qt::yellow));
}

TEST_F(Gui, CentringRoundsHalfTheSpareSpaceToEven) {
  struct Case {
    QSizeF text;
    QRectF rect;
    bool horizontal, vertical;
    QRectF expected;
  };
  // The first two rows belong together: rounding halves up would turn 2.5 into 3, and rounding
  // them down would turn 3.5 into 3, so only rounding to even passes both. The third shows that a
  // direction not centred keeps the rectangle's own origin and extent: y 10, height 20.
  const Case cases[] = {
      {{40, 15}, {0, 0, 100, 20}, true, true, {30, 2, 40, 15}},      // 2.5 → 2
      {{40, 13}, {0, 0, 100, 20}, true, true, {30, 4, 40, 13}},      // 3.5 → 4
      {{41.5, 13.2}, {10, 10, 100, 20}, true, false, {39, 10, 42, 20}},  // 29.25 → 29, width rounded up
      {{150, 13}, {0, 0, 100, 20}, true, true, {0, 4, 100, 13}},     // wider than the rectangle: not centred across
  };
  for (const Case& c : cases) EXPECT_EQ(drawingRect(c.text, c.rect, c.horizontal, c.vertical), c.expected);
}

// The smallest rectangle around the pixels darker than mid grey, so faint antialiased edges don't
// count. It grows from a null rectangle, which is also the result for a blank image.
QRect inkBounds(const QImage& image) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

TEST_F(Gui, DrawingCentresTheTextInAnOffscreenRender) {
  const AttributedString s(QStringLiteral("Hx"), {{FontAttributeName, Font{QStringLiteral("DejaVu Sans"), 20}},
                                                 {ForegroundColorAttributeName, Color::rgb(0, 0, 0)}});
  // Each call draws on a fresh white canvas, so the ink of one render can't show up in the next.
  auto render = [&](const QRectF& rect, bool h, bool v, QSizeF* size) {
    QImage image(240, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    *size = drawInRect(s, painter, rect, h, v);
    // The painter must let go of the image before the image is returned.
    painter.end();
    return image;
  };
  QSizeF size;
  // Drawn from the origin without centring, so the ink's offset here is just the space the glyphs
  // leave inside their text box.
  const QImage plain = render(QRectF(0, 0, 240, 120), false, false, &size);
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("centred.png"));
  QSizeF centredSize;
  // The render goes through a PNG file and back; the format is lossless, so the pixels can still
  // be compared exactly.
  ASSERT_TRUE(render(QRectF(10, 10, 201, 91), true, true, &centredSize).save(png));
  const QImage centred(png);
  ASSERT_FALSE(centred.isNull());
  // The returned size is that of the text and doesn't depend on the rectangle or on centring.
  EXPECT_EQ(size, centredSize);
  const QRectF expected = drawingRect(size, QRectF(10, 10, 201, 91), true, true);
  // Subtracting the plain render's offset cancels the space around the glyphs, and what remains is
  // the position of the centred box.
  EXPECT_EQ(inkBounds(centred).topLeft() - inkBounds(plain).topLeft(), expected.topLeft().toPoint());
  QImage untouched(10, 10, QImage::Format_RGB32);
  untouched.fill(Qt::white);
  QPainter painter(&untouched);
  // A rectangle of zero width gives a zero size, although the text itself isn't empty.
  EXPECT_EQ(drawInRect(s, painter, QRectF(0, 0, 0, 10), true), QSizeF(0, 0));
}

}  // namespace
}  // namespace orvix::text
