// The system clipboard under a virtual X display, with xclip as the other
// program that reads it.
#include <gtest/gtest.h>

#include <QEventLoop>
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
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  process.start(u"xclip"_qs, QStringList{u"-selection"_qs, u"clipboard"_qs} + arguments);
  loop.exec();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  return process.readAllStandardOutput();
}

QString xclip(const QStringList& arguments) { return QString::fromUtf8(xclipBytes(arguments)); }

class ClipboardTest : public ::testing::Test {
 protected:
  ClipboardTest() : defaults_(u"com.halvenor.vesmor.test"_qs, folder_.path()), settings_(defaults_), list_(settings_, false) {}
  void copy(const FindResultList& results) {
    auto* data = new QMimeData;
    ASSERT_TRUE(list_.writeResults(results, data));
    setClipboardMimeData(data);
  }
  QTemporaryDir folder_;
  services::Defaults defaults_;
  Settings settings_;
  FindDataSource list_;
};

TEST_F(ClipboardTest, OtherProgramsSeeTheFlavoursOfOneAndOfTwoResults) {
  ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_qs);
  const FindResultRef one = FindResult::withDictionary({{"Name", "River boats"}, {"URL", "https://h.org/boats"}}, kWebTypeMask);
  const FindResultRef two = FindResult::withDictionary({{"Name", "Harbour"}, {"URL", "https://h.org/harbour"}}, kWebTypeMask);

  copy({one});
  QStringList targets = xclip({u"-t"_qs, u"TARGETS"_qs, u"-o"_qs}).split(u'\n', Qt::SkipEmptyParts);
  for (const char* type : {"text/uri-list", "text/x-moz-url", "application/x-orvixvesmor-urls-with-titles",
                           "text/markdown", "UTF8_STRING"}) {
    EXPECT_TRUE(targets.contains(QString::fromLatin1(type))) << type << " in " << targets.join(u' ').toStdString();
  }
  EXPECT_EQ(xclip({u"-t"_qs, u"UTF8_STRING"_qs, u"-o"_qs}), u"https://h.org/boats"_qs);

  copy({one, two});
  targets = xclip({u"-t"_qs, u"TARGETS"_qs, u"-o"_qs}).split(u'\n', Qt::SkipEmptyParts);
  for (const char* type : {"application/x-orvixvesmor-urls-with-titles", "text/markdown", "UTF8_STRING"}) {
    EXPECT_TRUE(targets.contains(QString::fromLatin1(type))) << type;
  }
  EXPECT_FALSE(targets.contains(u"text/x-moz-url"_qs));
  EXPECT_EQ(xclip({u"-t"_qs, u"text/markdown"_qs, u"-o"_qs}),
            u"[River boats](https://h.org/boats)\n[Harbour](https://h.org/harbour)\n"_qs);
  EXPECT_EQ(xclip({u"-t"_qs, u"UTF8_STRING"_qs, u"-o"_qs}), u"https://h.org/boats\nhttps://h.org/harbour\n"_qs);

  // A file result among them: only the path.
  copy({one, FindResult::withDictionary({{"Name", "Notes"}, {"Path", "/tmp/notes.txt"}}, 0x2)});
  EXPECT_EQ(xclip({u"-t"_qs, u"text/uri-list"_qs, u"-o"_qs}).trimmed(), u"file:///tmp/notes.txt"_qs);
}

// Styled text copied to the clipboard reaches another program as RTF (and
// plain text), and the RTF it reads is the text with its styles.
TEST_F(ClipboardTest, StyledTextReachesOtherProgramsAsRTF) {
  ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_qs);
  const text::Font serif{u"DejaVu Serif"_qs, 14, 400, false};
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

}  // namespace
}  // namespace orvix::app

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
