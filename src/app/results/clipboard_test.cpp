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

namespace orvix::app {
namespace {

// Runs xclip while this process keeps answering the selection requests.
QString xclip(const QStringList& arguments) {
  QProcess process;
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  process.start(u"xclip"_qs, QStringList{u"-selection"_qs, u"clipboard"_qs} + arguments);
  loop.exec();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  return QString::fromUtf8(process.readAllStandardOutput());
}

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

}  // namespace
}  // namespace orvix::app

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
