/*
 * Checks the RTF writer mainly by a round trip: styled text is built, written, read again by the
 * RTF reader and compared, so a failure can lie in either half. What the reader does not bring
 * back, such as embedded pictures, is checked in the written bytes instead. The picture header
 * parser is tested on its own with whole and damaged data, and the HTML writer is checked
 * alongside for the same attachments.
 */
#include "text/attributed/rtf_writer.h"

#include <gtest/gtest.h>

#include "text/attributed/attachment_pictures.h"
#include "text/attributed/html_writer.h"
#include "text/attributed/rtf_reader.h"

namespace orvix::text {
namespace {

// Builds styled text from pieces, each with its own attributes.
AttributedString styled(std::initializer_list<std::pair<QString, Attributes>> pieces) {
  AttributedString text;
  for (const auto& [string, attributes] : pieces) text.append(AttributedString(string, attributes));
  return text;
}

// Takes text that is not empty, since an empty one gives no RTF and fails the header check. When
// reading fails, the failure is recorded with the RTF and an empty text returned, so the caller's
// own comparison fails instead of dereferencing nothing.
AttributedString readBack(const AttributedString& text) {
  const QByteArray rtf = writeRTF(text);
  EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.constData();
  Error error;
  const auto read = readRTF(rtf, &error);
  EXPECT_TRUE(read) << error.text.toStdString() << "\n" << rtf.constData();
  return read.value_or(AttributedString());
}

// Sends the supported attributes through in one text, so that each run also has to shed the state
// of the run before it.
TEST(RTFWriterTest, StylesColoursAndLinksComeBackThroughTheReader) {
  ParagraphStyle centred = ParagraphStyle::defaultParagraphStyle();
  centred.alignment = TextAlignment::Center;
  centred.paragraphSpacingBefore = 6;
  centred.paragraphSpacing = 12;
  centred.headIndent = 18;
  // The writer stores the first line relative to the head indent: 36 - 18 = 18 points, written as
  // \fi360 beside \li360. The reader has to add the two again to give 36.
  centred.firstLineHeadIndent = 36;
  // A negative tail indent counts from the right margin and is written with its sign turned, here
  // as \ri180.
  centred.tailIndent = -9;
  const Font serif{QStringLiteral("DejaVu Serif"), 14, 400, false};
  // 10.5 points is a whole number of half-points (\fs21), so it survives. The name holds
  // characters with a meaning in RTF: the braces are escaped, the semicolon is dropped.
  const Font boldItalic{QStringLiteral("DejaVu Sans; Mono {x}"), 10.5, 700, true};
  const Color red = Color::rgb(1, 0, 0);
  const Color yellow = Color::rgb(1, 1, 0, 0.5);
  const AttributedString text = styled({
      {QStringLiteral("Title {x} \\ "), {{FontAttributeName, serif}, {ParagraphStyleAttributeName, centred}}},
      {QStringLiteral("bold"), {{FontAttributeName, boldItalic}, {ParagraphStyleAttributeName, centred}}},
      {QStringLiteral("\n"), {{FontAttributeName, serif}, {ParagraphStyleAttributeName, centred}}},
      {QStringLiteral("red "), {{FontAttributeName, serif}, {ForegroundColorAttributeName, red}}},
      {QStringLiteral("marked "), {{FontAttributeName, serif}, {BackgroundColorAttributeName, yellow},
                                   {UnderlineStyleAttributeName, int64_t{1}},
                                   {StrikethroughStyleAttributeName, int64_t{1}}}},
      {QStringLiteral("site"), {{FontAttributeName, serif}, {LinkAttributeName, QUrl(QStringLiteral("https://example.org/a b?q=\"1\""))}}},
      {QStringLiteral(" "), {{FontAttributeName, serif}}},
      {QStringLiteral("note"), {{FontAttributeName, serif}, {LinkAttributeName, QStringLiteral("notes/today")}}},
      {QStringLiteral(" Café 中文 😀\t|") + QChar(0x2028) + QStringLiteral("end"), {{FontAttributeName, serif}}},
  });
  const AttributedString back = readBack(text);
  ASSERT_EQ(back.string(), text.string());

  const auto at = [&](const char* word) -> const Attributes& {
    // The words are UTF-8 bytes in this source, which matters for " Café".
    const qsizetype index = back.string().indexOf(QString::fromUtf8(word));
    EXPECT_GE(index, 0) << word;
    // Falls back to index 0 after the recorded failure, as -1 would become a huge unsigned index.
    return back.attributesAtIndex(static_cast<uint64_t>(std::max<qsizetype>(index, 0)));
  };
  // Compares the whole font at once: family, size, weight and slant.
  EXPECT_EQ(*attributeValue<Font>(at("Title"), FontAttributeName), serif);
  EXPECT_EQ(*attributeValue<Font>(at("bold"), FontAttributeName),
            (Font{QStringLiteral("DejaVu Sans Mono {x}"), 10.5, 700, true}));  // ";" ends a font name
  const ParagraphStyle* first = attributeValue<ParagraphStyle>(at("Title"), ParagraphStyleAttributeName);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->alignment, TextAlignment::Center);
  EXPECT_EQ(first->paragraphSpacingBefore, 6);
  EXPECT_EQ(first->paragraphSpacing, 12);
  EXPECT_EQ(first->headIndent, 18);
  EXPECT_EQ(first->firstLineHeadIndent, 36);
  EXPECT_EQ(first->tailIndent, -9);
  const ParagraphStyle* second = attributeValue<ParagraphStyle>(at("red"), ParagraphStyleAttributeName);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->alignment, TextAlignment::Natural);  // the next paragraph does not inherit
  EXPECT_EQ(*attributeValue<Color>(at("red"), ForegroundColorAttributeName), red);
  EXPECT_EQ(*attributeValue<Color>(at("marked"), BackgroundColorAttributeName), Color::rgb(1, 1, 0));  // alpha dropped
  EXPECT_EQ(integerAttribute(at("marked"), UnderlineStyleAttributeName), 1);
  EXPECT_EQ(integerAttribute(at("marked"), StrikethroughStyleAttributeName), 1);
  EXPECT_EQ(integerAttribute(at("red"), UnderlineStyleAttributeName), 0);
  const QUrl* site = attributeValue<QUrl>(at("site"), LinkAttributeName);
  ASSERT_TRUE(site);
  // The quotation marks must be encoded, since a bare one would end the target inside the
  // HYPERLINK instruction.
  EXPECT_EQ(site->toString(QUrl::FullyEncoded), u"https://example.org/a%20b?q=%221%22");
  // A link given as a string with no scheme comes back as a string, not as a QUrl.
  EXPECT_EQ(*attributeValue<QString>(at("note"), LinkAttributeName), u"notes/today");
  EXPECT_EQ(at(" Café").count(LinkAttributeName), 0u);  // the link ends with its run
}

// Covers characters that the writer turns into control words or drops. The expected text differs
// from the input where RTF has one form for several: CR LF, CR, LF and U+2029 all come back as LF.
TEST(RTFWriterTest, LineEndsAttachmentsAndEmptyText) {
  struct Case {
    const char* name;
    QString text;
    QString readBack;
  } cases[] = {
      {"CR LF, CR and LF are paragraphs", QStringLiteral("a\r\nb\rc\nd"), QStringLiteral("a\nb\nc\nd")},
      {"paragraph separator", QStringLiteral("a") + QChar(0x2029) + QStringLiteral("b"), QStringLiteral("a\nb")},
      {"form feed is a page", QStringLiteral("a\fb"), QStringLiteral("a\fb")},
      {"attachments have no place in RTF", QStringLiteral("a") + QChar(AttachmentCharacter) + QStringLiteral("b"),
       QStringLiteral("ab")},
      {"control characters", QStringLiteral("a") + QChar(3) + QStringLiteral("b"),
       QStringLiteral("a") + QChar(3) + QStringLiteral("b")},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure, including one recorded inside readBack.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readBack(AttributedString(c.text)).string(), c.readBack);
  }
  // CR and LF in different runs still make one paragraph end.
  const AttributedString split = styled({{QStringLiteral("a\r"), {}}, {QStringLiteral("\nb"), {{UnderlineStyleAttributeName, int64_t{1}}}}});
  // Works because the writer looks back at the previous character of the whole text, not of the
  // run, before it drops the LF.
  EXPECT_EQ(readBack(split).string(), u"a\nb");
  EXPECT_TRUE(writeRTF(AttributedString()).isEmpty());
}

// A link over a paragraph end stays a link on both sides, and the second
// paragraph keeps its own settings.
TEST(RTFWriterTest, ALinkAcrossParagraphs) {
  ParagraphStyle right = ParagraphStyle::defaultParagraphStyle();
  right.alignment = TextAlignment::Right;
  const QUrl url(QStringLiteral("https://example.org/"));
  // One run holds both paragraphs, so the field has to be closed at the line end and opened again
  // after it.
  AttributedString text = styled({{QStringLiteral("one\ntwo"), {{LinkAttributeName, url}}}});
  // Covers "two", indexes 4 to 6, and leaves the line end in the first paragraph's range.
  text.addAttribute(ParagraphStyleAttributeName, right, makeRange(4, 3));
  const AttributedString back = readBack(text);
  ASSERT_EQ(back.string(), u"one\ntwo");
  // Index 0 lies in "one" and index 5 in "two", one on each side of the paragraph end.
  for (uint64_t i : {0u, 5u}) EXPECT_EQ(*attributeValue<QUrl>(back.attributesAtIndex(i), LinkAttributeName), url) << i;
  EXPECT_EQ(attributeValue<ParagraphStyle>(back.attributesAtIndex(5), ParagraphStyleAttributeName)->alignment,
            TextAlignment::Right);
  EXPECT_EQ(attributeValue<ParagraphStyle>(back.attributesAtIndex(0), ParagraphStyleAttributeName)->alignment,
            TextAlignment::Natural);
}


// The picture headers the writers read their sizes from, whole and damaged.
TEST(AttachmentPictures, SizesFromPNGAndJPEGHeaders) {
  // Only the start of a PNG, enough to read a size from. The width takes the four bytes from
  // offset 16 and the height the next four, so the case cut at 20 bytes has a width but no height,
  // and the case of width 0 overwrites bytes 16 to 19.
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000030000000208020000");
  const QByteArray app0 = QByteArray::fromHex("ffe000104a46494600010100000100010000");
  // Puts an APP0 segment before each frame, so the parser has to step over a segment by its length
  // to reach the size.
  const auto jpeg = [&](const char* frame) { return QByteArray::fromHex("ffd8") + app0 + QByteArray::fromHex(frame); };
  // The GIF case passes its length, as a byte array made from a bare literal would end at the
  // first zero byte.
  struct Case {
    const char* name;
    QByteArray data;
    int width, height;  // 0: no picture
  } cases[] = {
      {"PNG", png, 3, 2},
      {"PNG cut inside its header", png.left(20), 0, 0},
      {"PNG of width 0", QByteArray(png).replace(16, 4, QByteArray(4, '\0')), 0, 0},
      {"JPEG, baseline frame after APP0", jpeg("ffc0001108000400050301220002110103110100"), 5, 4},
      {"JPEG, progressive frame after a table", jpeg("ffc400040000ffc2001108000700090301220002110103110100"), 9, 7},
      {"JPEG whose scan comes before any frame", jpeg("ffda000c03010002110311003f00"), 0, 0},
      {"JPEG cut inside its frame header", jpeg("ffc0001108"), 0, 0},
      {"GIF", QByteArray("GIF89a\x03\x00\x02\x00", 10), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = pictureOfData(c.data);
    // A width of 0 in the table demands a refusal, so a damaged header that still gave some size
    // would fail here.
    ASSERT_EQ(picture.has_value(), c.width != 0);
    if (!picture) continue;
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
  }
}

// A picture attachment goes into RTF as a \pict group and into HTML as a
// "data:" image, each where the attachment stands; other attachments leave
// nothing behind.
TEST(RTFWriterTest, PicturesAreEmbeddedAndOtherAttachmentsLeftOut) {
  // The writer copies the picture's bytes unchanged, so a header without image data is enough.
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000030000000208020000");
  // Wraps the bytes as a file named "x", a name without an extension, so only the contents can
  // tell a picture from other data.
  const auto attachment = [](const QByteArray& contents) {
    auto a = std::make_shared<TextAttachment>();
    a->fileWrapper = FileWrapper::regularFile(contents, QStringLiteral("x"));
    return Attributes{{AttachmentAttributeName, a}};
  };
  const QString object = QString(QChar(AttachmentCharacter));
  AttributedString text(QStringLiteral("a"));
  text.append(AttributedString(object, attachment(png)));
  text.append(AttributedString(QStringLiteral("b")));
  text.append(AttributedString(object, attachment("plain text")));
  const QByteArray rtf = writeRTF(text);
  // At 96 pixels per inch a pixel is 1440 / 96 = 15 twips, so 3 by 2 pixels give 45 by 30. The 28
  // bytes make 56 hexadecimal digits, which fit on one line of 128. The "a" and "b" touching the
  // group show that it stands exactly where the attachment was.
  EXPECT_TRUE(rtf.contains("a{\\pict\\pngblip\\picw3\\pich2\\picwgoal45\\pichgoal30\n" + png.toHex() + "\n}b"))
      << rtf.constData();
  EXPECT_EQ(rtf.count("\\pict"), 1);
  // The reader skips \pict groups, so the picture does not come back, not even as U+FFFC.
  EXPECT_EQ(readBack(text).string(), u"ab");

  const QString html = QString::fromUtf8(writeHTML(text));
  // "b" directly before the closing body tag shows that the plain text attachment after it left
  // nothing.
  EXPECT_TRUE(html.contains(u"a<img src=\"data:image/png;base64,"_qs + QString::fromLatin1(png.toBase64()) +
                            u"\" width=\"3\" height=\"2\" alt=\"\">b</body>"_qs))
      << html.toStdString();
  EXPECT_TRUE(writeHTML(AttributedString()).isEmpty());
}

}  // namespace
}  // namespace orvix::text
