// The web-view vocabulary: zoom steps and the default page as plain values,
// scripting, selection, replacing and anchors on a real engine page.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

#include "download-helper/page_engine.h"
#include "download-helper/web_view_extensions.h"

namespace orvix::download_helper {
namespace {

// Walks one zoom object through both of its modes, so each step depends on the state the one
// before it left: page levels while the multiplier is 1, multiplier steps once it is not.
TEST(WebViewZoom, StepsPinchAndActualSize) {
  WebViewZoom zoom;
  // At a multiplier of 1 the steps are the engine's page zoom levels.
  EXPECT_FALSE(zoom.usePageSizeMultiplier());
  EXPECT_FALSE(zoom.canZoomToActualSize());
  EXPECT_TRUE(zoom.zoomIn());
  // The step moved the page level from 1.0 to 1.1 and left the multiplier alone.
  EXPECT_EQ(zoom.pageSizeMultiplier(), 1.0f);
  EXPECT_DOUBLE_EQ(zoom.pageZoom(), 1.1);
  EXPECT_TRUE(zoom.zoomToActualSize());
  EXPECT_DOUBLE_EQ(zoom.pageZoom(), 1.0);
  // A pinch sets the multiplier; the steps then multiply it.
  zoom.magnify(0.5);
  // The pinch amount is added to 1 and multiplied in: 1.0 * (1 + 0.5) = 1.5.
  EXPECT_FLOAT_EQ(zoom.pageSizeMultiplier(), 1.5f);
  EXPECT_DOUBLE_EQ(zoom.scalePercent(), 150.0);
  EXPECT_TRUE(zoom.zoomIn());
  // One step multiplies by about 1.1892: 1.5 * 1.1892 = 1.7838. The page level stays at 1.0, so
  // the overall factor is the same number.
  EXPECT_NEAR(zoom.pageSizeMultiplier(), 1.7838, 1e-4);
  EXPECT_DOUBLE_EQ(zoom.pageZoom(), 1.0);
  EXPECT_NEAR(zoom.zoomFactor(), 1.7838, 1e-4);
  EXPECT_TRUE(zoom.zoomOut());
  // Stepping out divides by the same ratio, which brings back 1.5 up to rounding.
  EXPECT_NEAR(zoom.pageSizeMultiplier(), 1.5, 1e-5);
  EXPECT_TRUE(zoom.zoomToActualSize());
  EXPECT_EQ(zoom.pageSizeMultiplier(), 1.0f);
  zoom.setScalePercent(80);
  EXPECT_FLOAT_EQ(zoom.pageSizeMultiplier(), 0.8f);
  // From 0.8 this goes back to 1, which the loop below relies on: only at a multiplier of 1 do the
  // steps climb the page levels.
  zoom.smartMagnify();
  EXPECT_EQ(zoom.pageSizeMultiplier(), 1.0f);
  // The page levels end; the factor stays within the engine's limits.
  while (zoom.canZoomIn()) zoom.zoomIn();
  EXPECT_DOUBLE_EQ(zoom.pageZoom(), 5.0);
  EXPECT_FALSE(zoom.zoomIn());
  zoom.magnify(1.0);
  // The pinch doubles the multiplier to 2, so page level times multiplier would be 10; the factor
  // is held at 5.
  EXPECT_DOUBLE_EQ(zoom.zoomFactor(), 5.0);
  zoom.setPageSizeMultiplier(-1);  // refused
  EXPECT_FLOAT_EQ(zoom.pageSizeMultiplier(), 2.0f);
}

TEST(WebViewExtensions, DefaultWebPage) {
  // The third case puts a page in the test program's own directory, found through /proc (so Linux
  // only) and turned to upper case: the directory must match whatever its case. The file itself is
  // never created.
  const struct {
    QUrl url;
    bool expected;
  } cases[] = {
      {QUrl(), true},
      {QUrl(QStringLiteral("about:blank")), true},
      {QUrl::fromLocalFile(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath().toUpper() +
                           QStringLiteral("/page.html")),
       true},
      {QUrl::fromLocalFile(QStringLiteral("/etc/hostname")), false},
      {QUrl(QStringLiteral("https://example.org/")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDefaultWebPageURL(c.url), c.expected) << c.url.toString().toStdString();
  EXPECT_FALSE(writingToolsEnabled());
}

// One engine for the tests below (the engine starts once per process); it
// ends with the tests, before the program's static objects go.
std::unique_ptr<QGuiApplication> app;
// Declared after app, so that static destruction too would end the engine before the application
// it runs on.
std::unique_ptr<PageEngine> sharedEngine;

class EngineEnvironment : public ::testing::Environment {
 public:
  // Engine first, then application: the engine needs a live QGuiApplication until it is gone.
  void TearDown() override {
    sharedEngine.reset();
    app.reset();
  }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so this pointer must not be deleted.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Starts the engine on first use, so tests that need no page never pay for it. The environment
// variables have to be set before the application and the engine are made, because they are read
// at start-up.
PageEngine& engine() {
  if (!sharedEngine) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-renderer-backgrounding --disable-background-timer-throttling");
    // QGuiApplication keeps references to argc and argv for its whole life, so they are static
    // rather than local.
    static int argc = 1;
    static char name[] = "page_engine_tests";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
    sharedEngine = std::make_unique<PageEngine>();
  }
  return *sharedEngine;
}

std::unique_ptr<LoadedPage> loadMarkup(const QString& markup) {
  LoadOptions options;
  options.source = markup;
  options.timeout = 30;
  return engine().load(options);
}

TEST(WebViewExtensions, ScriptingSelectionAnchorsAndReplacing) {
  std::unique_ptr<LoadedPage> page = loadMarkup(QStringLiteral(
      "<body contenteditable='true'><p>cat Cat cAt dog</p><p id='target'>Target para</p>"
      "<a name='_jmp3_'>third</a><a name='other'>other</a></body>"));
  ASSERT_TRUE(page && page->ok);
  PageEngine& e = engine();
  EXPECT_EQ(evaluateJavaScript(e, *page, QStringLiteral("1+1")), QStringLiteral("2"));
  EXPECT_TRUE(evaluateJavaScript(e, *page, QString()).isNull());

  EXPECT_FALSE(hasSelection(e, *page));
  // Occurrence 3 is the anchor named _jmp3_, as the selected markup below confirms; there is no
  // _jmp4_, so 4 fails further down.
  EXPECT_TRUE(jumpToOccurrence(e, *page, 3));
  EXPECT_TRUE(hasSelection(e, *page));
  EXPECT_EQ(selectedString(*page).trimmed(), QStringLiteral("third"));
  EXPECT_TRUE(selectedMarkupString(e, *page).contains(QStringLiteral("_jmp3_")));
  EXPECT_TRUE(jumpToID(e, *page, QStringLiteral("target")));
  EXPECT_EQ(selectedString(*page).trimmed(), QStringLiteral("Target para"));
  // Names that are no anchors, empty names and script in a name find nothing.
  EXPECT_FALSE(jumpToAnchor(e, *page, QStringLiteral("missing")));
  EXPECT_FALSE(jumpToOccurrence(e, *page, 4));
  EXPECT_FALSE(jumpToID(e, *page, QString()));
  // Pasted unescaped into a script, this id would empty the body. The check after it finds the
  // target still there.
  EXPECT_FALSE(jumpToID(e, *page, QStringLiteral("x'); document.body.innerHTML=''; ('")));
  EXPECT_EQ(evaluateJavaScript(e, *page, QStringLiteral("document.getElementById('target') != null")),
            QStringLiteral("true"));
  // A collapsed selection is none.
  evaluateJavaScript(e, *page, QStringLiteral("getSelection().collapseToStart(), 0"));
  EXPECT_FALSE(hasSelection(e, *page));

  EXPECT_TRUE(findString(e, *page, QStringLiteral("dog"), true, true, true));
  EXPECT_EQ(selectedString(*page), QStringLiteral("dog"));
  EXPECT_FALSE(findString(e, *page, QStringLiteral("absent"), true, true, true));

  // The order of these calls matters, as they share one text, "cat Cat cAt dog". The first
  // replaces nothing, the second matches case and changes only "cat", and the third ignores case
  // and changes the remaining "Cat" and "cAt": 0, 1 and 2.
  EXPECT_EQ(replaceAll(e, *page, QStringLiteral("cat"), QStringLiteral("cow"), false, true), 0);
  EXPECT_EQ(replaceAll(e, *page, QStringLiteral("cat"), QStringLiteral("cow"), true, false), 1);
  EXPECT_EQ(replaceAll(e, *page, QStringLiteral("cat"), QStringLiteral("cow"), false, false), 2);
  EXPECT_EQ(evaluateJavaScript(e, *page, QStringLiteral("document.querySelector('p').textContent")),
            QStringLiteral("cow cow cow dog"));

  // A page that is not editable is left alone.
  std::unique_ptr<LoadedPage> plain = loadMarkup(QStringLiteral("<body><p>cat cat</p></body>"));
  ASSERT_TRUE(plain && plain->ok);
  // The text holds two matches, so the 0 comes from the missing contenteditable.
  EXPECT_EQ(replaceAll(e, *plain, QStringLiteral("cat"), QStringLiteral("cow"), false, false), 0);
  page.reset();
  plain.reset();
}

}  // namespace
}  // namespace orvix::download_helper
