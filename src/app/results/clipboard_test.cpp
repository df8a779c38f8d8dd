// The system clipboard under a virtual X display, with xclip as the other
// program that reads it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "app/results/find_data_source.h"
#include "app/results/pasteboard_support.h"
#include "app/settings/settings.h"
#include "services/defaults.h"
#include "text/attributed/rtf_reader.h"

namespace orvix::app {
namespace {

// Runs xclip while this process keeps answering the selection requests.
QByteArray xclipBytes(const QStringList& arguments) {
  QProcess process;
  // Under X11 the copied data stays with the program that owns the selection and is handed over on
  // request. A blocking waitForFinished would handle no such requests, so xclip would wait for
  // this process while this process waited for xclip.
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  // QProcess does not emit finished when the program cannot be started, so without this the loop
  // would run until the timeout.
  QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  // Ends the wait after 60 seconds. With the loop as receiver, a timer still running when this
  // function returns is dropped with it.
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  process.start(u"xclip"_qs, QStringList{u"-selection"_qs, u"clipboard"_qs} + arguments);
  loop.exec();
  // A process still running has no exit status of its own (it reads as a
  // normal exit).
  EXPECT_EQ(process.state(), QProcess::NotRunning) << "xclip did not end";
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  return process.readAllStandardOutput();
}

// For text targets only. RTF and HTML are taken through xclipBytes, so that their bytes reach the
// readers without a trip through QString.
QString xclip(const QStringList& arguments) { return QString::fromUtf8(xclipBytes(arguments)); }

// The members are built in declaration order and each needs the one before: the folder gives
// defaults_ its path, settings_ reads defaults_ and list_ takes settings_. Reordering them would
// pass on objects not yet constructed.
class ClipboardTest : public ::testing::Test {
 protected:
  ClipboardTest() : defaults_(u"com.halvenor.vesmor.test"_qs, folder_.path()), settings_(defaults_), list_(settings_, false) {}
  void copy(const FindResultList& results) {
    auto* data = new QMimeData;
    // A failed ASSERT leaves only this method. The test goes on and its later checks then see
    // whatever the clipboard held before.
    ASSERT_TRUE(list_.writeResults(results, data));
    setClipboardMimeData(data);
  }
  QTemporaryDir folder_;
  services::Defaults defaults_;
  Settings settings_;
  FindDataSource list_;
};

TEST_F(ClipboardTest, OtherProgramsSeeTheFlavoursOfOneAndOfTwoResults) {
  // The variable set in main can be overridden with Qt's -platform argument. On a platform without
  // an X selection xclip could not see what is copied, so the test stops here.
  ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_qs);
  const FindResultRef one = FindResult::withDictionary({{"Name", "River boats"}, {"URL", "https://h.org/boats"}}, kWebTypeMask);
  const FindResultRef two = FindResult::withDictionary({{"Name", "Harbour"}, {"URL", "https://h.org/harbour"}}, kWebTypeMask);

  copy({one});
  // TARGETS is the X11 request for the list of formats the owner offers, which xclip prints one to
  // a line.
  QStringList targets = xclip({u"-t"_qs, u"TARGETS"_qs, u"-o"_qs}).split(u'\n', Qt::SkipEmptyParts);
  for (const char* type : {"text/uri-list", "text/x-moz-url", "application/x-orvixvesmor-urls-with-titles",
                           "text/markdown", "UTF8_STRING"}) {
    EXPECT_TRUE(targets.contains(QString::fromLatin1(type))) << type << " in " << targets.join(u' ').toStdString();
  }
  // A single result is the bare URL with no line end, while two results, checked further down,
  // each end in a newline.
  EXPECT_EQ(xclip({u"-t"_qs, u"UTF8_STRING"_qs, u"-o"_qs}), u"https://h.org/boats"_qs);

  copy({one, two});
  targets = xclip({u"-t"_qs, u"TARGETS"_qs, u"-o"_qs}).split(u'\n', Qt::SkipEmptyParts);
  for (const char* type : {"application/x-orvixvesmor-urls-with-titles", "text/markdown", "UTF8_STRING"}) {
    EXPECT_TRUE(targets.contains(QString::fromLatin1(type))) << type;
  }
  // This flavour is offered for one result but not for two.
  EXPECT_FALSE(targets.contains(u"text/x-moz-url"_qs));
  EXPECT_EQ(xclip({u"-t"_qs, u"text/markdown"_qs, u"-o"_qs}),
            u"[River boats](https://h.org/boats)\n[Harbour](https://h.org/harbour)\n"_qs);
  EXPECT_EQ(xclip({u"-t"_qs, u"UTF8_STRING"_qs, u"-o"_qs}), u"https://h.org/boats\nhttps://h.org/harbour\n"_qs);

  // A file result among them: only the path.
  copy({one, FindResult::withDictionary({{"Name", "Notes"}, {"Path", "/tmp/notes.txt"}}, 0x2)});
  // The exact comparison also shows that the web result's URL is not in the list. trimmed() takes
  // off the line end.
  EXPECT_EQ(xclip({u"-t"_qs, u"text/uri-list"_qs, u"-o"_qs}).trimmed(), u"file:///tmp/notes.txt"_qs);
}

// Styled text copied to the clipboard reaches another program as RTF (and
// plain text), and the RTF it reads is the text with its styles.
TEST_F(ClipboardTest, StyledTextReachesOtherProgramsAsRTF) {
  ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_qs);
  const text::Font serif{u"DejaVu Serif"_qs, 14, 400, false};
  // The runs are "Harbour " at 0 to 7, "boats" at 8 to 12, the dash with its spaces at 13 to 15
  // and "map" at 16 to 18. The reads at index 8 and at length() - 1 below rely on this layout. The
  // dash is outside ASCII, so comparing the strings also covers how the RTF carries such
  // characters.
  text::AttributedString styled(u"Harbour "_qs, {{text::FontAttributeName, serif}});
  styled.append(text::AttributedString(u"boats"_qs, {{text::FontAttributeName, text::Font{u"DejaVu Serif"_qs, 14, 700, true}},
                                                     {text::ForegroundColorAttributeName, text::Color::rgb(0, 0, 1)}}));
  styled.append(text::AttributedString(u" — "_qs, {{text::FontAttributeName, serif}}));
  styled.append(text::AttributedString(u"map"_qs, {{text::FontAttributeName, serif},
                                                   {text::LinkAttributeName, QUrl(u"https://h.org/map"_qs)},
                                                   {text::UnderlineStyleAttributeName, int64_t{1}}}));
  auto* data = new QMimeData;
  ASSERT_TRUE(copyAttributedStringToPasteboard(styled, data));
  setClipboardMimeData(data);

  const QStringList targets = xclip({u"-t"_qs, u"TARGETS"_qs, u"-o"_qs}).split(u'\n', Qt::SkipEmptyParts);
  EXPECT_TRUE(targets.contains(u"text/rtf"_qs)) << targets.join(u' ').toStdString();
  EXPECT_EQ(xclip({u"-t"_qs, u"UTF8_STRING"_qs, u"-o"_qs}), u"Harbour boats — map"_qs);
  const QByteArray rtf = xclipBytes({u"-t"_qs, u"text/rtf"_qs, u"-o"_qs});
  Error error;
  const auto read = text::readRTF(rtf, &error);
  // Stops here on a parse failure, because read is dereferenced from the next line on. The message
  // shows the RTF itself.
  ASSERT_TRUE(read) << error.text.toStdString() << rtf.constData();
  EXPECT_EQ(read->string(), styled.string());
  const text::Attributes& boats = read->attributesAtIndex(8);
  const text::Font* bold = text::attributeValue<text::Font>(boats, text::FontAttributeName);
  ASSERT_TRUE(bold);
  EXPECT_EQ(*bold, (text::Font{u"DejaVu Serif"_qs, 14, 700, true}));
  EXPECT_EQ(*text::attributeValue<text::Color>(boats, text::ForegroundColorAttributeName), text::Color::rgb(0, 0, 1));
  const text::Attributes& map = read->attributesAtIndex(read->length() - 1);
  EXPECT_EQ(*text::attributeValue<QUrl>(map, text::LinkAttributeName), QUrl(u"https://h.org/map"_qs));
  EXPECT_EQ(text::integerAttribute(map, text::UnderlineStyleAttributeName), 1);
  EXPECT_EQ(*text::attributeValue<text::Font>(read->attributesAtIndex(0), text::FontAttributeName), serif);
}


QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}

// The attachment is an attribute on a single placeholder character, so it can be appended between
// runs of text like any other string.
text::AttributedString attachmentHolding(const QByteArray& contents, const QString& name) {
  auto attachment = std::make_shared<text::TextAttachment>();
  attachment->fileWrapper = text::FileWrapper::regularFile(contents, name);
  return text::AttributedString(QString(QChar(text::AttachmentCharacter)), {{text::AttachmentAttributeName, attachment}});
}

// toHex and Python's hexdigest both write lower-case digits, so the two sides can be compared as
// plain strings.
QString sha1(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Rich text with pictures pastes them into programs that read RTF (unrtf,
// which writes each picture of the RTF to a file) and HTML (Python's HTML
// parser reading the "data:" images); an attachment that is no picture has
// no clipboard form and is left out of both.
TEST_F(ClipboardTest, PicturesInStyledTextReachRTFAndHTMLReaders) {
  ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_qs);
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QByteArray png = encoded(image, "PNG");
  // Refilling the image leaves png alone, which already holds its own encoded bytes.
  image.fill(Qt::blue);
  const QByteArray jpeg = encoded(image, "JPEG");
  text::AttributedString styled(u"Harbour "_qs);
  styled.append(attachmentHolding(png, u"red.png"_qs));
  styled.append(text::AttributedString(u" boats "_qs));
  styled.append(attachmentHolding(jpeg, u"blue.jpg"_qs));
  // Placed last, this attachment would show up as a third picture file or as an extra line from
  // the HTML parser if it were not left out.
  styled.append(attachmentHolding("notes", u"notes.txt"_qs));
  auto* data = new QMimeData;
  ASSERT_TRUE(copyAttributedStringToPasteboard(styled, data));
  setClipboardMimeData(data);

  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile rtf(folder.filePath(u"pasted.rtf"_qs));
  ASSERT_TRUE(rtf.open(QIODevice::WriteOnly));
  rtf.write(xclipBytes({u"-t"_qs, u"text/rtf"_qs, u"-o"_qs}));
  // Closing writes out what QFile still buffers before unrtf opens the file.
  rtf.close();
  QProcess unrtf;
  // unrtf writes the pictures into its working directory, so they land in the temporary folder,
  // where they are listed below and removed with it.
  unrtf.setWorkingDirectory(folder.path());
  unrtf.start(u"unrtf"_qs, {u"--html"_qs, rtf.fileName()});
  // A blocking wait is enough here, because unrtf reads a file and asks nothing of the clipboard.
  ASSERT_TRUE(unrtf.waitForFinished(60000));
  const QString html = QString::fromUtf8(unrtf.readAllStandardOutput());
  const QStringList pictures = QDir(folder.path()).entryList({u"pict*"_qs}, QDir::Files, QDir::Name);
  // The indexes 0 and 1 below need both files. Sorting by name is what puts the red picture first.
  ASSERT_EQ(pictures.size(), 2) << html.toStdString();
  const auto contents = [&](const QString& name) {
    QFile f(folder.filePath(name));
    // A file that cannot be opened gives an empty array, which fails the comparison.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  // The files must match byte for byte, so a picture that was decoded and encoded again on the way
  // would fail even if it looked the same.
  EXPECT_EQ(contents(pictures[0]), png) << pictures[0].toStdString();
  EXPECT_EQ(contents(pictures[1]), jpeg) << pictures[1].toStdString();
  EXPECT_LT(html.indexOf(pictures[0]), html.indexOf(u"boats"_qs));
  EXPECT_LT(html.indexOf(u"boats"_qs), html.indexOf(pictures[1]));

  QProcess parser;
  // The script prints one line for each image or non-blank text, in document order. For an image
  // it splits "src" at the first comma: "data:image/png;base64" is printed as it is, and the rest
  // is decoded and hashed.
  parser.start(u"/usr/bin/python3"_qs, {u"-c"_qs, uR"(
import base64, hashlib, html.parser, sys
class Reader(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag == 'img':
            head, _, payload = dict(attrs)['src'].partition(',')
            print('img', head, hashlib.sha1(base64.b64decode(payload)).hexdigest())
    def handle_data(self, data):
        if data.strip(): print('text', data.strip())
Reader().feed(sys.stdin.read())
)"_qs});
  parser.write(xclipBytes({u"-t"_qs, u"text/html"_qs, u"-o"_qs}));
  // sys.stdin.read() returns only at the end of input, so without this the parser would never
  // finish.
  parser.closeWriteChannel();
  ASSERT_TRUE(parser.waitForFinished(60000));
  // Comparing the whole list checks the order of text and pictures as well as their contents. The
  // script strips spaces, so " boats " is expected as "boats".
  EXPECT_EQ(QString::fromUtf8(parser.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
            (QStringList{u"text Harbour"_qs, u"img data:image/png;base64 "_qs + sha1(png), u"text boats"_qs,
                         u"img data:image/jpeg;base64 "_qs + sha1(jpeg)}))
      << parser.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace orvix::app

// The clipboard needs a running QGuiApplication, so the tests bring their own main. The platform
// is chosen when that object is constructed, which is why the variable is set first.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
