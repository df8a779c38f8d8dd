// Mermaid diagrams are drawn offline: a page whose head is the embedded
// Mermaid snippet of the shipped resource folder is loaded from a file in an
// offscreen web engine page that may fetch nothing but file URLs; its
// "mermaid" block turns into a drawing.
#include "formats/markdown/markdown_conversions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orvix::formats {
namespace {

// Blocks every request that is not for a local file, and keeps them.
class OfflineOnly : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (info.requestUrl().isLocalFile()) return;
    blocked << info.requestUrl().toString();
    info.block(true);
  }
  QStringList blocked;
};

// The answer of a script in the page (null when none came in time).
QVariant evaluate(QWebEnginePage& page, const QString& script) {
  QVariant answer;
  bool got = false;
  page.runJavaScript(script, [&](const QVariant& v) {
    answer = v;
    got = true;
  });
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(60000);
  while (!got && limit.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return answer;
}

TEST(MarkdownDiagramPage, TheShippedMermaidDrawsADiagramOffline) {
  setMarkdownResourceFolder(QStringLiteral(ORVIX_SOURCE_DIR "/resources/Markdown"));
  const QString head = markdownHeaderWithOptions(MarkdownHeaderMermaidEmbedded);
  setMarkdownResourceFolder(QString());
  ASSERT_GT(head.size(), 100000) << "no Mermaid script in the resource folder";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Loaded from a file: a page this size is past what an inline page takes.
  QFile file(dir.filePath(QStringLiteral("diagram.html")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(("<!DOCTYPE html><html><head><meta charset=\"utf-8\">" + head +
              "</head><body><pre class=\"mermaid\">graph TD\n  A[Ferry] --> B[Harbour]\n</pre></body></html>")
                 .toUtf8());
  file.close();

  QWebEngineProfile profile;  // off the record
  OfflineOnly offline;
  profile.setUrlRequestInterceptor(&offline);
  QWebEnginePage page(&profile);
  page.settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  bool loaded = false, ok = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool success) {
    loaded = true;
    ok = success;
  });
  page.load(QUrl::fromLocalFile(file.fileName()));
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(120000);
  while (!loaded && limit.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(loaded && ok);
  // Mermaid draws after the load, on its own schedule: wait for the drawing.
  QString drawn;
  limit.start(120000);
  while (limit.isActive()) {
    drawn = evaluate(page, QStringLiteral("(() => { const s = document.querySelector('pre.mermaid svg');"
                                          " return s ? s.textContent : ''; })()"))
                .toString();
    if (!drawn.isEmpty()) break;
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(200);
    while (pause.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_TRUE(drawn.contains(QStringLiteral("Ferry")) && drawn.contains(QStringLiteral("Harbour")))
      << "the block was not drawn: \"" << drawn.toStdString() << "\"";
  EXPECT_EQ(evaluate(page, QStringLiteral("typeof mermaid")).toString(), QStringLiteral("object"));
  EXPECT_TRUE(offline.blocked.isEmpty()) << offline.blocked.join(u' ').toStdString();
}

}  // namespace
}  // namespace orvix::formats

int main(int argc, char** argv) {
  // The engine writes into HOME and the runtime folder even off the record.
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  QDir(home.path()).mkpath(QStringLiteral("run"));
  QFile::setPermissions(home.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The engine's sandbox cannot run as root; tests in CI run as root.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
