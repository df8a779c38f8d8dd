// Cleaned pages really run nothing: a page whose scripts, handlers and script
// URLs would each change document.title is loaded in an offscreen web engine
// page with JavaScript on, first as it is (the harness sees the change),
// then after singleFile and formattedNote (the title stays). The same
// harness shows that a local picture embedded into a page is drawn.
#include "formats/html_tools/html_cleanup.h"
#include "formats/html_tools/link_rewriting.h"
#include "formats/html_tools/resource_embedding.h"
#include "web/urls/url.h"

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
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace orvix::formats {
namespace {

// Every vector appends its number to the title; all of them run by
// themselves when the page loads (the first test says which did).
const char kPage[] = R"(<html><head><title>Clean</title>
<script>document.title+='|1'</script>
<script src="data:text/javascript,document.title+='|2'"></script>
<meta http-equiv="refresh" content="0;url=javascript:document.title+='|3'">
<style onload="document.title+='|4'">p{}</style>
</head><body ONLOAD="document.title+='|5'">
<img src="x:none" onerror="document.title+='|6'">
<img src=x:none OnError=document.title+='|7'>
<svg onload="document.title+='|8'"><circle r="1"/></svg>
<svg/onload=document.title+='|9'>
<iframe src="&#106;avascript:parent.document.title+='|10'"></iframe>
<iframe src=" javascript:parent.document.title+='|11'"></iframe>
<iframe srcdoc="&lt;script&gt;parent.document.title+='|12'&lt;/script&gt;"></iframe>
<object data="javascript:parent.document.title+='|13'"></object>
<embed src="javascript:parent.document.title+='|14'">
<details open ontoggle="document.title+='|15'"><summary>s</summary></details>
<input autofocus onfocus="document.title+='|16'">
<video><source onerror="document.title+='|17'"></video>
<a-script src="x.js"></a-script>
<p>Text</p></body></html>)";

QString loadedTitle(const QString& html) {
  QWebEngineProfile profile;  // off the record
  QWebEnginePage page(&profile);
  page.settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  bool done = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) {
    // Give timers, refreshes and frame loads a moment after the load.
    QTimer::singleShot(700, [&] { done = true; });
  });
  page.setHtml(html, QUrl(QStringLiteral("http://127.0.0.1:9/page.html")));
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(15000);
  while (!done && limit.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QString title;
  bool got = false;
  page.runJavaScript(QStringLiteral("document.title"), [&](const QVariant& v) {
    title = v.toString();
    got = true;
  });
  limit.start(5000);
  while (!got && limit.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return got ? title : QStringLiteral("(no answer)");
}

TEST(ScriptFreePage, TheUncleanedPageRunsItsScripts) {
  const QString title = loadedTitle(QString::fromUtf8(kPage));
  std::cerr << "uncleaned title: " << title.toStdString() << "\n";
  // The vectors this engine runs by itself on load (frames with script URLs
  // and the refresh it refuses; the cleaned pages must not run them either).
  const QStringList ran = title.split(u'|');
  for (const char* vector : {"1", "2", "4", "5", "6", "7", "8", "9", "15", "17"})
    EXPECT_TRUE(ran.contains(QLatin1String(vector))) << vector;
}

TEST(ScriptFreePage, SingleFileKeepsTheTitle) {
  const QString cleaned = singleFile(QString::fromUtf8(kPage));
  EXPECT_EQ(loadedTitle(cleaned), "Clean") << cleaned.toStdString();
}

TEST(ScriptFreePage, FormattedNoteKeepsTheTitle) {
  const QString cleaned = formattedNote(QString::fromUtf8(kPage));
  EXPECT_EQ(loadedTitle(cleaned), "Clean") << cleaned.toStdString();
}

// A local SVG drawing embedded into a page as a data: URL is drawn by the
// engine: the picture's load handler sees its natural width. (Typed
// "application/octet-stream", the picture fails to load.)
TEST(EmbeddedPicture, ALocalSvgDrawingIsDrawn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile svg(dir.filePath(QStringLiteral("figure.svg")));
  ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
  svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10"/></svg>)");
  svg.close();
  const QString page = embedResourcesUsingBaseURL(
      QStringLiteral("<html><head><title>waiting</title></head><body><img src=\"figure.svg\" "
                     "onload=\"document.title='drawn '+this.naturalWidth\" onerror=\"document.title='not drawn'\">"
                     "</body></html>"),
      web::URL::fromString(QStringLiteral("file://") + dir.filePath(QStringLiteral("page.html"))), false);
  ASSERT_TRUE(page.contains(QLatin1String("src=\"data:"))) << page.toStdString();
  EXPECT_EQ(loadedTitle(page).toStdString(), "drawn 20") << page.left(200).toStdString();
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
