/*
 * Checks the RTF reader on short literals, on a hand-written sample, on an RTFD folder built in a
 * temporary directory and on fixture files. A typical test reads the data, compares the plain
 * text, then takes the index of a word in that text to look up the attributes there. The lookup
 * finds the first occurrence, so a word must not appear earlier in the text with another style.
 * Damaged data is judged by the error code and domain.
 */
#include "text/attributed/rtf_reader.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/log.h"

namespace orvix::text {
namespace {

// Gathers log lines in a list while it lives, so that a test can count them, and puts the former
// sink back at its end.
class QuietLog {
 public:
  // The sink holds this object's address, so the object must stay where it is until the destructor
  // has replaced the sink.
  QuietLog() { old_ = setLogSink([this](const QByteArray& line) { lines.append(line); }); }
  // Runs before the members are destroyed, so the sink never appends to a dead list.
  ~QuietLog() { setLogSink(old_); }
  QList<QByteArray> lines;

 private:
  LogSink old_;
};

const QByteArray Sample =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 DejaVu Sans;}{\\f1\\fmodern Courier;}}\n"
    "{\\colortbl;\\red255\\green0\\blue0;\\red255\\green255\\blue0;}\n"
    "{\\*\\generator Hand;}{\\info{\\title Skipped}}\n"
    "\\pard\\qc\\sa240\\f0\\fs28 Plain {\\b bold} {\\i it} {\\ul under}\\ulnone  {\\strike gone} {\\cf1 red} "
    "{\\highlight2 marked}\\par\n"
    "\\pard Caf\\'e9 \\u8364?uro {\\pict\\pngblip 89504e47} "
    "{\\field{\\*\\fldinst HYPERLINK \"https://example.org/x\"}{\\fldrslt link}}\\line end\\par}";

// Formatting switched inside a group (as most writers do, "\b bold\b0")
// applies from the control word on, not to the text before it.
TEST(RTFReaderTest, InlineFormattingStartsAtItsControlWord) {
  // Of two spaces after a control word the first ends the word and only the second is text, so the
  // expected string has single spaces.
  const auto text = readRTF("{\\rtf1\\ansi plain \\b bold\\b0  \\i it\\i0  \\ul under\\ulnone  end}");
  ASSERT_TRUE(text);
  ASSERT_EQ(text->string(), u"plain bold it under end");
  // Dereferences the result without a check, so each word asked for must carry a font.
  const auto font = [&](const char* word) {
    return *attributeValue<Font>(text->attributesAtIndex(uint64_t(text->string().indexOf(QLatin1String(word)))),
                                 FontAttributeName);
  };
  EXPECT_FALSE(font("plain").isBold());
  EXPECT_TRUE(font("bold").isBold());
  EXPECT_FALSE(font("it").isBold());
  EXPECT_TRUE(font("it").italic);
  EXPECT_FALSE(font("under").italic);
  EXPECT_EQ(integerAttribute(text->attributesAtIndex(uint64_t(text->string().indexOf(u"under"))),
                             UnderlineStyleAttributeName), 1);
  EXPECT_EQ(integerAttribute(text->attributesAtIndex(uint64_t(text->string().indexOf(u"end"))),
                             UnderlineStyleAttributeName), 0);
}

// A last paragraph that the document ends without \par keeps its own
// settings.
TEST(RTFReaderTest, AnUnendedLastParagraphKeepsItsSettings) {
  // "last" starts at index 6, after the five letters of "first" and its paragraph end; \sa120 is
  // 120 / 20 = 6 points.
  const auto text = readRTF("{\\rtf1\\ansi\\pard first\\par\n\\pard\\qc\\sa120 last}");
  ASSERT_TRUE(text);
  ASSERT_EQ(text->string(), u"first\nlast");
  const auto style = [&](uint64_t index) {
    return *attributeValue<ParagraphStyle>(text->attributesAtIndex(index), ParagraphStyleAttributeName);
  };
  EXPECT_EQ(style(0).alignment, TextAlignment::Natural);
  EXPECT_EQ(style(6).alignment, TextAlignment::Center);
  EXPECT_EQ(style(6).paragraphSpacing, 6);
}

// Reads the whole sample once, so each feature is also tested next to the others: a group that
// failed to restore its state would show in the words after it.
TEST(RTFReaderTest, TextAndAttributes) {
  const auto text = readRTF(Sample);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->string(), QStringLiteral("Plain bold it under gone red marked\nCafé €uro  link") + QChar(0x2028) +
                                QStringLiteral("end\n"));
  // Returns a reference into the text's own attributes, which is why the pointers taken below stay
  // usable while the text lives.
  auto at = [&](const QString& word) -> const Attributes& { return text->attributesAtIndex(static_cast<uint64_t>(text->string().indexOf(word))); };
  const Font* plain = attributeValue<Font>(at(QStringLiteral("Plain")), FontAttributeName);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->family, QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(plain->pointSize, 14);
  EXPECT_FALSE(plain->isBold());
  EXPECT_TRUE(attributeValue<Font>(at(QStringLiteral("bold")), FontAttributeName)->isBold());
  EXPECT_TRUE(attributeValue<Font>(at(QStringLiteral("it")), FontAttributeName)->italic);
  EXPECT_EQ(integerAttribute(at(QStringLiteral("under")), UnderlineStyleAttributeName), 1);
  EXPECT_EQ(integerAttribute(at(QStringLiteral("gone")), StrikethroughStyleAttributeName), 1);
  EXPECT_EQ(*attributeValue<Color>(at(QStringLiteral("red")), ForegroundColorAttributeName), Color::rgb(1, 0, 0));
  EXPECT_EQ(*attributeValue<Color>(at(QStringLiteral("marked")), BackgroundColorAttributeName), Color::rgb(1, 1, 0));
  EXPECT_EQ(*attributeValue<QUrl>(at(QStringLiteral("link")), LinkAttributeName), QUrl(QStringLiteral("https://example.org/x")));
  // The link covers the field's result group only, and "end" comes after that group.
  EXPECT_FALSE(at(QStringLiteral("end")).count(LinkAttributeName));
  const auto* style = attributeValue<ParagraphStyle>(at(QStringLiteral("Plain")), ParagraphStyleAttributeName);
  ASSERT_TRUE(style);
  EXPECT_EQ(style->alignment, TextAlignment::Center);
  EXPECT_EQ(style->paragraphSpacing, 12);
  // The second \pard clears the centring that the first paragraph set.
  EXPECT_EQ(attributeValue<ParagraphStyle>(at(QStringLiteral("Caf")), ParagraphStyleAttributeName)->alignment,
            TextAlignment::Natural);
}

// Each case must give nothing and its own code. The 300 nested groups are balanced, so it is their
// depth, over the limit of 256, that is refused and not a missing brace.
TEST(RTFReaderTest, DamagedDataGivesNothingAndAReason) {
  QuietLog log;
  struct Case {
    QByteArray data;
    int code;
  };
  const Case cases[] = {
      {"plain text", RTFNotRTF},
      {"{\\rtf1 unfinished {\\b group", RTFTruncated},
      {"{\\rtf1 " + QByteArray(300, '{') + QByteArray(300, '}') + "}", RTFTooDeep},
      {"{\\rtf1 \\'", RTFTruncated},
  };
  for (const Case& c : cases) {
    // A new error for each case, so that a code left by the one before cannot pass for this one.
    Error error;
    EXPECT_FALSE(readRTF(c.data, &error));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.domain, RTFErrorDomain);
  }
  // The reader knows no file name: it says nothing, its callers name the
  // file when they tell of the failure.
  EXPECT_EQ(log.lines.size(), 0);
  // Huge counts and binary runs stay inside the data.
  EXPECT_FALSE(readRTF("{\\rtf1 a\\bin99999999999 b}"));
  EXPECT_EQ(readRTF("{\\rtf1 a\\uc999999\\u65 bcd}")->string(), QStringLiteral("aA"));
}

// Builds a real RTFD folder, since the attachment's bytes come from a file beside TXT.rtf and not
// from the RTF itself.
TEST(RTFReaderTest, RTFDAttachmentsComeFromTheFolder) {
  QTemporaryDir dir;
  const QString rtfd = dir.filePath(QStringLiteral("Doc.rtfd"));
  ASSERT_TRUE(QDir().mkpath(rtfd));
  QFile image(rtfd + QStringLiteral("/pic.png"));
  ASSERT_TRUE(image.open(QIODevice::WriteOnly));
  image.write("PNGDATA");
  // Closing writes out buffered data, which the reader needs to find on disk.
  image.close();
  QFile txt(rtfd + QStringLiteral("/TXT.rtf"));
  ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
  // The inner group names the file, and the byte after it is the attachment's placeholder. The
  // whole outer group must become one U+FFFC, with neither the name nor that byte left in the
  // text.
  txt.write("{\\rtf1\\ansi before {{\\NeXTGraphic pic.png \\width640 \\height480\n}\xac}after}");
  txt.close();
  const auto text = readRTFFile(rtfd);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->string(), QStringLiteral("before ") + QChar(0xFFFC) + QStringLiteral("after"));
  // "before " is seven characters long, so the attachment stands at index 7.
  const auto* attachment = attributeValue<AttachmentRef>(text->attributesAtIndex(7), AttachmentAttributeName);
  ASSERT_TRUE(attachment);
  EXPECT_EQ((*attachment)->fileWrapper->contents, QByteArray("PNGDATA"));
  EXPECT_EQ((*attachment)->fileWrapper->filename, QStringLiteral("pic.png"));
}

// Reads a document as a word processor writes it, where the control words are far more varied than
// in the sample above.
TEST(RTFReaderTest, LibreOfficeAttributesBecomeAttributes) {
  const auto text = readRTFFile(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/rtf/libreoffice-sample.rtf"));
  ASSERT_TRUE(text);
  auto at = [&](const QString& word) -> const Attributes& {
    const qsizetype i = text->string().indexOf(word);
    // A missing word is reported here, and index 0 is used instead so that -1 never turns into a
    // huge unsigned index. ASSERT_GE would not compile, as it returns without a value.
    EXPECT_GE(i, 0) << word.toStdString();
    return text->attributesAtIndex(static_cast<uint64_t>(std::max<qsizetype>(i, 0)));
  };
  EXPECT_TRUE(attributeValue<Font>(at(QStringLiteral("bold words")), FontAttributeName)->isBold());
  EXPECT_FALSE(attributeValue<Font>(at(QStringLiteral("Plain words")), FontAttributeName)->isBold());
  EXPECT_TRUE(attributeValue<Font>(at(QStringLiteral("italic words")), FontAttributeName)->italic);
  EXPECT_EQ(integerAttribute(at(QStringLiteral("underlined words")), UnderlineStyleAttributeName), 1);
  EXPECT_EQ(*attributeValue<Color>(at(QStringLiteral("red text")), ForegroundColorAttributeName), Color::rgb(1, 0, 0));
  EXPECT_EQ(*attributeValue<Color>(at(QStringLiteral("marked text")), BackgroundColorAttributeName), Color::rgb(1, 1, 0));
  EXPECT_EQ(*attributeValue<QUrl>(at(QStringLiteral("the example page")), LinkAttributeName),
            QUrl(QStringLiteral("https://example.org/page")));
  // The leading space belongs to the search: it is the first character after the link.
  EXPECT_FALSE(at(QStringLiteral(" ends here")).count(LinkAttributeName));
  EXPECT_EQ(attributeValue<ParagraphStyle>(at(QStringLiteral("Centred")), ParagraphStyleAttributeName)->alignment,
            TextAlignment::Center);
  EXPECT_TRUE(text->string().contains(QStringLiteral("Café, naïve and \u201Cquotes\u201D \u2014 and")));
  EXPECT_EQ(attributeValue<Font>(at(QStringLiteral("Attributed text sample")), FontAttributeName)->pointSize, 24);
}

// Fixtures written once by LibreOffice (testdata/rtf): the text agrees with
// unrtf's when unrtf is installed.
TEST(RTFReaderTest, LibreOfficeFixturesAgreeWithUnrtf) {
  const QDir fixtures(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/rtf"));
  const QStringList names = fixtures.entryList({QStringLiteral("*.rtf")}, QDir::Files);
  // With no fixtures the loop would check nothing and still pass.
  ASSERT_FALSE(names.isEmpty());
  const QString unrtf = QStandardPaths::findExecutable(QStringLiteral("unrtf"));
  for (const QString& name : names) {
    const auto text = readRTFFile(fixtures.filePath(name));
    ASSERT_TRUE(text) << name.toStdString();
    // Without unrtf the test still demands that the reader accepts every fixture.
    if (unrtf.isEmpty()) continue;
    QProcess process;
    process.start(unrtf, {QStringLiteral("--text"), fixtures.filePath(name)});
    // Waits at most 60 seconds, so a stuck unrtf fails the test instead of blocking it.
    ASSERT_TRUE(process.waitForFinished(60000));
    // unrtf prints a comment header, then the text in Latin-1 without the
    // characters it cannot show; compare the words of the ASCII text.
    const QString expected = QString::fromLatin1(process.readAllStandardOutput());
    // Applied to both sides, so that a character only one of them can show makes no difference:
    // "Café" becomes "Caf". White space below 0x20 stays, as it separates words.
    auto ascii = [](QString s) {
      s.removeIf([](QChar c) { return c.unicode() > 0x7F || (c.unicode() < 0x20 && !c.isSpace()); });
      return s;
    };
    QStringList kept;
    for (const QString& l : expected.split(u'\n'))
      if (!l.startsWith(u"###") && !l.startsWith(u"-----")) kept.append(l);
    // Runs of white space shrink to one space, so where either side breaks its lines does not
    // matter.
    const QStringList want = ascii(kept.join(u' ')).simplified().split(u' ', Qt::SkipEmptyParts);
    const QStringList got = ascii(text->string()).simplified().split(u' ', Qt::SkipEmptyParts);
    EXPECT_EQ(got.join(u' ').toStdString(), want.join(u' ').toStdString()) << name.toStdString();
  }
}

}  // namespace
}  // namespace orvix::text
