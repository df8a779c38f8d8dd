// The web-view vocabulary: zoom steps and the default page as plain values,
// scripting, selection, replacing and anchors on a real engine page.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unistd.h>

#include "download-helper/page_engine/page_access.h"
#include "download-helper/page_engine/page_engine.h"
#include "download-helper/page_engine/x_web_view.h"
#include "download-helper/page_engine/web_view_extensions.h"
#include "platform/log.h"

namespace orvix::download_helper {
namespace {

TEST(WebViewZoom, StepsPinchAndActualSize) {
  WebViewZoom zoom;
  // At a multiplier of 1 the steps are the engine's page zoom levels.
  EXPECT_FALSE(zoom.usePageSizeMultiplier());
  EXPECT_FALSE(zoom.canZoomToActualSize());
  EXPECT_TRUE(zoom.zoomIn());
  EXPECT_EQ(zoom.pageSizeMultiplier(), 1.0f);
  EXPECT_DOUBLE_EQ(zoom.pageZoom(), 1.1);
  EXPECT_TRUE(zoom.zoomToActualSize());
  EXPECT_DOUBLE_EQ(zoom.pageZoom(), 1.0);
  // A pinch sets the multiplier; the steps then multiply it.
  zoom.magnify(0.5);
  EXPECT_FLOAT_EQ(zoom.pageSizeMultiplier(), 1.5f);
  EXPECT_DOUBLE_EQ(zoom.scalePercent(), 150.0);
  EXPECT_TRUE(zoom.zoomIn());
  EXPECT_NEAR(zoom.pageSizeMultiplier(), 1.7838, 1e-4);
  EXPECT_DOUBLE_EQ(zoom.pageZoom(), 1.0);
  EXPECT_NEAR(zoom.zoomFactor(), 1.7838, 1e-4);
  EXPECT_TRUE(zoom.zoomOut());
  EXPECT_NEAR(zoom.pageSizeMultiplier(), 1.5, 1e-5);
  EXPECT_TRUE(zoom.zoomToActualSize());
  EXPECT_EQ(zoom.pageSizeMultiplier(), 1.0f);
  zoom.setScalePercent(80);
  EXPECT_FLOAT_EQ(zoom.pageSizeMultiplier(), 0.8f);
  zoom.smartMagnify();
  EXPECT_EQ(zoom.pageSizeMultiplier(), 1.0f);
  // The page levels end; the factor stays within the engine's limits.
  while (zoom.canZoomIn()) zoom.zoomIn();
  EXPECT_DOUBLE_EQ(zoom.pageZoom(), 5.0);
  EXPECT_FALSE(zoom.zoomIn());
  zoom.magnify(1.0);
  EXPECT_DOUBLE_EQ(zoom.zoomFactor(), 5.0);
  zoom.setPageSizeMultiplier(-1);  // refused
  EXPECT_FLOAT_EQ(zoom.pageSizeMultiplier(), 2.0f);
}

TEST(WebViewExtensions, DefaultWebPage) {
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
std::unique_ptr<QApplication> app;
std::unique_ptr<PageEngine> sharedEngine;

class EngineEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    sharedEngine.reset();
    app.reset();
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

PageEngine& engine() {
  if (!sharedEngine) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-renderer-backgrounding --disable-background-timer-throttling");
    static int argc = 1;
    static char name[] = "page_engine_tests";
    static char* argv[] = {name, nullptr};
    // Widgets for the views some tests give their pages.
    app = std::make_unique<QApplication>(argc, argv);
    sharedEngine = std::make_unique<PageEngine>();
  }
  return *sharedEngine;
}

// The load ends when the page has loaded; its time-out is a bound for a
// page that never does (a fresh engine on a loaded machine takes long).
std::unique_ptr<LoadedPage> loadMarkup(const QString& markup, bool handleCookies = true) {
  LoadOptions options;
  options.source = markup;
  options.timeout = 120;
  options.handleCookies = handleCookies;
  return engine().load(options);
}

// Runs the event loop until the condition holds (at most 30 s).
bool waitUntil(const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > 30000) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Log lines while it lives.
struct LogLines {
  QStringList lines;
  LogSink old;
  LogLines() { old = setLogSink([this](const QByteArray& l) { lines << QString::fromUtf8(l); }); }
  ~LogLines() { setLogSink(old); }
};

// Waits for the page's next load to finish after `start`.
bool loadAndWait(QWebEnginePage* page, const std::function<void()>& start) {
  bool finished = false;
  QObject context;
  QObject::connect(page, &QWebEnginePage::loadFinished, &context, [&](bool) { finished = true; });
  start();
  return waitUntil([&] { return finished; });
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
  EXPECT_FALSE(jumpToID(e, *page, QStringLiteral("x'); document.body.innerHTML=''; ('")));
  EXPECT_EQ(evaluateJavaScript(e, *page, QStringLiteral("document.getElementById('target') != null")),
            QStringLiteral("true"));
  // A collapsed selection is none.
  evaluateJavaScript(e, *page, QStringLiteral("getSelection().collapseToStart(), 0"));
  EXPECT_FALSE(hasSelection(e, *page));

  EXPECT_TRUE(findString(e, *page, QStringLiteral("dog"), {.caseSensitive = true, .forward = true, .wrap = true}));
  EXPECT_EQ(selectedString(*page), QStringLiteral("dog"));
  EXPECT_FALSE(findString(e, *page, QStringLiteral("absent"), {.caseSensitive = true, .forward = true, .wrap = true}));

  EXPECT_EQ(replaceAll(e, *page, QStringLiteral("cat"), QStringLiteral("cow"), false, true), 0);
  EXPECT_EQ(replaceAll(e, *page, QStringLiteral("cat"), QStringLiteral("cow"), true, false), 1);
  EXPECT_EQ(replaceAll(e, *page, QStringLiteral("cat"), QStringLiteral("cow"), false, false), 2);
  EXPECT_EQ(evaluateJavaScript(e, *page, QStringLiteral("document.querySelector('p').textContent")),
            QStringLiteral("cow cow cow dog"));

  // A page that is not editable is left alone.
  std::unique_ptr<LoadedPage> plain = loadMarkup(QStringLiteral("<body><p>cat cat</p></body>"));
  ASSERT_TRUE(plain && plain->ok);
  EXPECT_EQ(replaceAll(e, *plain, QStringLiteral("cat"), QStringLiteral("cow"), false, false), 0);
  page.reset();
  plain.reset();
}

// The extensions over a bare engine page, as the application's own web
// views use them: the selection as styled text and its rectangle, text-only
// zoom, and history steps.
TEST(WebViewExtensions, AttributedSelectionTextZoomAndHistory) {
  std::unique_ptr<LoadedPage> page = loadMarkup(QStringLiteral(
      "<body style='margin:0'><p id='p' style='font-size:10px'>Small <b>bold</b> text</p>"
      "<div id='box' style='width:100px;height:20px'></div></body>"));
  ASSERT_TRUE(page && page->ok);
  QWebEnginePage* view = page->page();
  EXPECT_FALSE(selectedAttributedString(view));
  EXPECT_EQ(selectionRect(view), QRectF());
  evaluateJavaScript(view, QStringLiteral("getSelection().selectAllChildren(document.getElementById('p')), 0"));
  const std::optional<text::AttributedString> styled = selectedAttributedString(view);
  ASSERT_TRUE(styled);
  EXPECT_EQ(styled->string().trimmed(), QStringLiteral("Small bold text"));
  const QRectF rect = selectionRect(view);
  EXPECT_GT(rect.width(), 10);
  EXPECT_GT(rect.height(), 5);

  const auto fontSize = [&] {
    return evaluateJavaScript(view, QStringLiteral("getComputedStyle(document.getElementById('p')).fontSize")).toString();
  };
  const auto boxWidth = [&] {
    return evaluateJavaScript(view, QStringLiteral("document.getElementById('box').offsetWidth")).toInt();
  };
  EXPECT_TRUE(setTextZoom(view, 2));
  EXPECT_EQ(fontSize(), QStringLiteral("20px"));
  EXPECT_EQ(boxWidth(), 100);  // only text grows
  EXPECT_TRUE(setTextZoom(view, 1.5));  // from the original sizes, not the zoomed ones
  EXPECT_EQ(fontSize(), QStringLiteral("15px"));
  EXPECT_DOUBLE_EQ(textZoom(view), 1.5);
  EXPECT_FALSE(setTextZoom(view, 0));
  EXPECT_TRUE(setTextZoom(view, 1));
  EXPECT_EQ(fontSize(), QStringLiteral("10px"));
  EXPECT_DOUBLE_EQ(textZoom(view), 1.0);

  // History: nothing to go back to, then a second page and back again.
  EXPECT_FALSE(goForwardAction(view));
  const auto loadAndWait = [&](const std::function<void()>& start) {
    QEventLoop loop;
    QObject::connect(view, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    start();
    loop.exec();
  };
  const QUrl second(QStringLiteral("data:text/html,<p>second</p>"));
  loadAndWait([&] { view->load(second); });
  ASSERT_EQ(view->url(), second);
  bool went = false;
  loadAndWait([&] { went = goBackAction(view); });
  EXPECT_TRUE(went);
  EXPECT_NE(view->url(), second);
  EXPECT_TRUE(goForwardAction(view));
  EXPECT_FALSE(goBackAction(nullptr));
  page.reset();
}

// Scripts that throw answer nothing and leave one error line; a script run
// without waiting still runs, in order, and reports its error the same way.
TEST(WebViewExtensions, ScriptErrorsAndScriptsThatDoNotWait) {
  std::unique_ptr<LoadedPage> page = loadMarkup(QStringLiteral("<body><p>x</p></body>"));
  ASSERT_TRUE(page && page->ok);
  QWebEnginePage* view = page->page();
  LogLines log;
  EXPECT_FALSE(evaluateJavaScript(view, QStringLiteral("throw new TypeError('bad value')")).isValid());
  EXPECT_EQ(log.lines, QStringList{QStringLiteral("ERROR: evaluateJavaScript: TypeError: bad value\n")});
  EXPECT_EQ(evaluateJavaScript(view, QStringLiteral("var a = 20; a + 1")).toInt(), 21);
  EXPECT_EQ(evaluateJavaScript(view, QStringLiteral("({__orvixScriptError__: 'x', other: 1})")).toMap().size(), 2);

  log.lines.clear();
  asyncEvaluateJavaScript(view, QStringLiteral("window.ran = (window.ran || 0) + 1"));
  asyncEvaluateJavaScript(view, QString());
  asyncEvaluateJavaScript(nullptr, QStringLiteral("1"));
  EXPECT_EQ(evaluateJavaScript(view, QStringLiteral("window.ran")).toInt(), 1);
  asyncEvaluateJavaScript(view, QStringLiteral("undefinedFunction()"));
  ASSERT_TRUE(waitUntil([&] { return !log.lines.isEmpty(); }));
  EXPECT_EQ(log.lines, QStringList{QStringLiteral(
                           "ERROR: asyncEvaluateJavaScript: ReferenceError: undefinedFunction is not defined\n")});
  page.reset();
}

// Requests load only into a page whose profile handles cookies as asked;
// reloading from the origin loads the page afresh; a page cut off from its
// delegates tells no one about its loads.
TEST(WebViewExtensions, LoadingRequestsReloadingAndInvalidatingDelegates) {
  std::unique_ptr<LoadedPage> keeping = loadMarkup(QStringLiteral("<p>cookies kept</p>"), true);
  std::unique_ptr<LoadedPage> refusing = loadMarkup(QStringLiteral("<p>no cookies</p>"), false);
  ASSERT_TRUE(keeping && keeping->ok && refusing && refusing->ok);
  EXPECT_TRUE(profileHandlesCookies(keeping->page()->profile()));
  EXPECT_FALSE(profileHandlesCookies(refusing->page()->profile()));
  const QUrl first(QStringLiteral("data:text/html,<p>first</p>"));
  const QUrl second(QStringLiteral("data:text/html,<p>second</p>"));
  {
    LogLines log;
    EXPECT_FALSE(loadRequest(keeping->page(), QWebEngineHttpRequest(first), false));
    EXPECT_FALSE(loadRequest(refusing->page(), QWebEngineHttpRequest(first), true));
    EXPECT_FALSE(loadRequest(nullptr, QWebEngineHttpRequest(first), true));
    EXPECT_FALSE(loadRequest(keeping->page(), QWebEngineHttpRequest(), true));
    EXPECT_EQ(log.lines.size(), 2);
    for (const QString& line : log.lines) EXPECT_TRUE(line.startsWith(QStringLiteral("ERROR: loadRequest: "))) << line.toStdString();
  }
  EXPECT_NE(keeping->page()->url(), first);
  bool loaded = false;
  ASSERT_TRUE(loadAndWait(keeping->page(), [&] { loaded = loadRequest(keeping->page(), QWebEngineHttpRequest(first), true); }));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(keeping->page()->url(), first);
  ASSERT_TRUE(loadAndWait(refusing->page(), [&] { loaded = loadRequest(refusing->page(), QWebEngineHttpRequest(second), false); }));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(refusing->page()->url(), second);

  QWebEnginePage* view = keeping->page();
  evaluateJavaScript(view, QStringLiteral("window.marker = 1"));
  ASSERT_TRUE(loadAndWait(view, [&] { reloadFromOrigin(view); }));
  EXPECT_FALSE(evaluateJavaScript(view, QStringLiteral("typeof window.marker == 'undefined' ? 0 : 1")).toInt());

  int told = 0;
  QObject listener;
  QObject::connect(view, &QWebEnginePage::loadFinished, &listener, [&] { ++told; });
  QPointer<QTimer> timer = new QTimer(view);
  invalidateDelegates(view);
  EXPECT_TRUE(timer.isNull());
  // A listener connected afterwards hears of the load; the one before does not.
  ASSERT_TRUE(loadAndWait(view, [&] { view->load(second); }));
  EXPECT_EQ(told, 0);
  keeping.reset();
  refusing.reset();
}

// Replacing the selection, the replace actions' validation, scrolling to the
// selection and selecting a node found by a selector.
TEST(WebViewExtensions, ReplacingScrollingAndSelectingNodes) {
  std::unique_ptr<LoadedPage> page = loadMarkup(QStringLiteral(
      "<body contenteditable='true' style='margin:0'><p id='near'>old words here</p>"
      "<div style='height:5000px'></div><p id='far'>far away</p></body>"));
  ASSERT_TRUE(page && page->ok);
  QWebEnginePage* view = page->page();
  const auto select = [&](const char* id, int from, int to) {
    evaluateJavaScript(view, QStringLiteral("(function(){var t=document.getElementById('%1').firstChild;"
                                            " var r=document.createRange(); r.setStart(t,%2); r.setEnd(t,%3);"
                                            " getSelection().removeAllRanges(); getSelection().addRange(r); return 0;})()")
                                 .arg(QLatin1String(id))
                                 .arg(from)
                                 .arg(to));
  };
  const auto text = [&](const char* id) {
    return evaluateJavaScript(view, QStringLiteral("document.getElementById('%1').textContent").arg(QLatin1String(id)))
        .toString();
  };
  evaluateJavaScript(view, QStringLiteral("getSelection().removeAllRanges(), 0"));
  EXPECT_FALSE(canScrollToSelection(view));
  EXPECT_FALSE(scrollToSelection(view));
  EXPECT_FALSE(replaceWithString(view, QStringLiteral("new")));  // no selection
  EXPECT_FALSE(validateItem(view, QStringLiteral("replace:")));
  EXPECT_TRUE(validateItem(view, QStringLiteral("replaceAll:")));
  EXPECT_TRUE(validateItem(view, QStringLiteral("copy:")));

  select("near", 0, 3);
  EXPECT_TRUE(validateItem(view, QStringLiteral("replace:")));
  EXPECT_TRUE(validateItem(view, QStringLiteral("replaceAndFind:")));
  EXPECT_FALSE(replaceWithString(view, QString()));
  EXPECT_TRUE(replaceWithString(view, QStringLiteral("new")));
  EXPECT_EQ(text("near"), QStringLiteral("new words here"));
  select("near", 4, 9);
  EXPECT_TRUE(replaceWithString(view, QStringLiteral("'quoted' \"text\"")));
  EXPECT_EQ(text("near"), QStringLiteral("new 'quoted' \"text\" here"));

  // Far down the page: the selection is scrolled to.
  const auto scrolled = [&] { return evaluateJavaScript(view, QStringLiteral("window.scrollY")).toDouble(); };
  EXPECT_EQ(scrolled(), 0);
  select("far", 0, 3);
  EXPECT_TRUE(canScrollToSelection(view));
  EXPECT_TRUE(scrollToSelection(view));
  EXPECT_GT(scrolled(), 4000);
  evaluateJavaScript(view, QStringLiteral("window.scrollTo(0, 0), 0"));

  LogLines log;
  EXPECT_TRUE(selectAndScrollToDOMNode(view, QStringLiteral("#far")));
  EXPECT_EQ(view->selectedText().trimmed(), QStringLiteral("far away"));
  EXPECT_GT(scrolled(), 4000);
  EXPECT_FALSE(selectAndScrollToDOMNode(view, QStringLiteral("#missing")));
  EXPECT_FALSE(selectAndScrollToDOMNode(view, QString()));
  EXPECT_TRUE(log.lines.isEmpty());
  EXPECT_FALSE(selectAndScrollToDOMNode(view, QStringLiteral("p[[")));
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("ERROR: selectAndScrollToDOMNode: (QWebEnginePage): SyntaxError:\n")))
      << log.lines[0].toStdString();

  // A document that cannot be edited is left alone.
  std::unique_ptr<LoadedPage> plain = loadMarkup(QStringLiteral("<body><p id='near'>old words</p></body>"));
  ASSERT_TRUE(plain && plain->ok);
  view = plain->page();
  select("near", 0, 3);
  EXPECT_FALSE(isEditable(view));
  EXPECT_FALSE(validateItem(view, QStringLiteral("replace:")));
  EXPECT_FALSE(validateItem(view, QStringLiteral("replaceAll:")));
  EXPECT_FALSE(replaceWithString(view, QStringLiteral("new")));
  EXPECT_EQ(text("near"), QStringLiteral("old words"));
  page.reset();
  plain.reset();
}

// The selection as styled text, else the whole page; deselecting clears
// the selection once the event loop has run.
TEST(WebViewExtensions, SelectedOrCompleteStyledTextAndDeselecting) {
  std::unique_ptr<LoadedPage> page = loadMarkup(QStringLiteral(
      "<body><h1>Heading</h1><p id='p'>Some <b>bold</b> words and <a href='https://example.org/x'>a link</a></p></body>"));
  ASSERT_TRUE(page && page->ok);
  QWebEnginePage* view = page->page();
  evaluateJavaScript(view, QStringLiteral("getSelection().selectAllChildren(document.querySelector('b')), 0"));
  std::optional<text::AttributedString> styled = selectedOrCompleteAttributedString(view);
  ASSERT_TRUE(styled);
  EXPECT_EQ(styled->string().trimmed(), QStringLiteral("bold"));

  EXPECT_TRUE(hasSelection(engine(), *page));
  deselectAll(view);
  ASSERT_TRUE(waitUntil([&] { return !hasSelection(engine(), *page); }));
  EXPECT_TRUE(selectedString(*page).isEmpty());
  styled = selectedOrCompleteAttributedString(view);
  ASSERT_TRUE(styled);
  EXPECT_TRUE(styled->string().contains(QStringLiteral("Heading"))) << styled->string().toStdString();
  EXPECT_TRUE(styled->string().contains(QStringLiteral("Some bold words and a link")));
  const qsizetype link = styled->string().indexOf(QStringLiteral("a link"));
  const QUrl* target = text::attributeValue<QUrl>(styled->attributesAtIndex(uint64_t(link)), text::LinkAttributeName);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(*target, QUrl(QStringLiteral("https://example.org/x")));

  std::unique_ptr<LoadedPage> empty = loadMarkup(QStringLiteral("<html><body></body></html>"));
  ASSERT_TRUE(empty && empty->ok);
  EXPECT_FALSE(selectedOrCompleteAttributedString(empty->page()));
  EXPECT_FALSE(selectedOrCompleteAttributedString(nullptr));
  page.reset();
  empty.reset();
}

TEST(WebViewExtensions, PageAccessFormsAndNotes) {
  std::unique_ptr<LoadedPage> page = loadMarkup(QStringLiteral(
      "<head><meta name='VX:ISEDITABLENOTE' content='1'></head><body><input type='checkbox' id='c'>"
      "<input id='t' value='start'><textarea id='a'>text</textarea></body>"));
  ASSERT_TRUE(page && page->ok);
  QWebEnginePage* view = page->page();
  EXPECT_TRUE(isFormattedNote(view));
  EXPECT_FALSE(isDiscourse(view));
  const struct {
    const char* change;
  } edits[] = {{"document.getElementById('c').checked=true"},
               {"document.getElementById('t').value='typed'"},
               {"document.getElementById('a').value='changed'"}};
  for (const auto& e : edits) {
    SCOPED_TRACE(e.change);
    EXPECT_FALSE(containsEditedForms(view));
    evaluateJavaScript(view, QString::fromUtf8(e.change) + QStringLiteral(", 0"));
    EXPECT_TRUE(containsEditedForms(view));
    // Back to the markup's state.
    evaluateJavaScript(view, QStringLiteral("document.getElementById('c').checked=false;"
                                            "document.getElementById('t').value='start';"
                                            "document.getElementById('a').value='text', 0"));
  }
  std::unique_ptr<LoadedPage> forum = loadMarkup(QStringLiteral(
      "<head><meta name='generator' content='Discourse 3.1'></head><body>forum</body>"));
  ASSERT_TRUE(forum && forum->ok);
  EXPECT_TRUE(isDiscourse(forum->page()));
  EXPECT_FALSE(isFormattedNote(forum->page()));

  EXPECT_FALSE(validateAndLoadRequest(view, QUrl(QStringLiteral("about:"))));
  EXPECT_FALSE(validateAndLoadRequest(nullptr, QUrl(QStringLiteral("about:blank"))));
  QEventLoop loop;
  QObject::connect(view, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  const QUrl next(QStringLiteral("data:text/html,<p>next</p>"));
  EXPECT_TRUE(validateAndLoadRequest(view, next));
  loop.exec();
  EXPECT_EQ(initialURL(view), next);
  EXPECT_EQ(initialStringURL(view), next.toString(QUrl::FullyEncoded));
  EXPECT_TRUE(initialStringURL(nullptr).isNull());
  page.reset();
  forum.reset();
}

// The settle wait scrolls a page with a view down by the view's height, a
// view height at a time to the page's end, then back to the top. The page
// notes where each scroll took it as it happens (scroll events come with
// the next frame, and those of one frame come as one).
TEST(WebViewExtensions, TheSettleWaitScrollsByTheViewsHeight) {
  PageEngine& e = engine();
  // A view shorter than the engine's usual one.
  constexpr int kViewHeight = 300;
  e.setViewHost([](QWebEnginePage* page, const QSize& size) -> QObject* {
    auto* view = new QWebEngineView;
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->setPage(page);
    view->resize(size.width(), kViewHeight);
    view->show();
    return view;
  });
  std::unique_ptr<LoadedPage> page = loadMarkup(QStringLiteral(
      "<html><body style='margin:0'><div style='height:2000px'>Tall</div><script>var seen = [];"
      " ['scrollBy', 'scrollTo'].forEach(function (name) { var move = window[name];"
      "   window[name] = function () { move.apply(window, arguments); seen.push(scrollY); }; });"
      "</script></body></html>"));
  e.setViewHost(nullptr);
  ASSERT_TRUE(page && page->ok);
  ASSERT_EQ(e.evaluate(*page, QStringLiteral("innerHeight")).toInt(), kViewHeight);
  waitUntilLoadedForTime(e, *page, 30);
  ASSERT_TRUE(waitUntil([&] { return e.evaluate(*page, QStringLiteral("scrollY")).toInt() == 0; }));
  // Each scroll on the way down moved one view height, to the page's end
  // (where the scrolls that follow stay); the last went back to the top.
  const QStringList seen = e.evaluate(*page, QStringLiteral("seen.join(' ')")).toString().split(u' ');
  const int end = e.evaluate(*page, QStringLiteral("scrollTo(0, 1e6), scrollY")).toInt();
  const std::string shown = seen.join(u' ').toStdString() + " (end " + std::to_string(end) + ")";
  ASSERT_GT(end, 4 * kViewHeight) << shown;
  ASSERT_GE(seen.size(), end / kViewHeight + 2) << shown;
  EXPECT_EQ(seen.last(), QStringLiteral("0")) << shown;
  for (qsizetype i = 0; i + 1 < seen.size(); ++i)
    EXPECT_EQ(seen[i].toInt(), std::min(int(i + 1) * kViewHeight, end)) << i << ": " << shown;
  page.reset();
}

// The one long PDF page is printed with the screen media styles, and the
// page's media lists are what they were afterwards; printed pages keep the
// print media styles.
TEST(WebViewExtensions, OnePagePDFsPrintScreenMediaAndRestoreIt) {
  std::unique_ptr<LoadedPage> page = loadMarkup(QStringLiteral(
      "<html><head><style>body { margin: 0 } div { height: 600px }"
      " @media screen { div { background: #e00000 } } @media only print { div { background: #0000e0 } }"
      "</style></head><body><div>Media words</div></body></html>"));
  ASSERT_TRUE(page && page->ok);
  const QString media = QStringLiteral(
      "Array.prototype.map.call(document.styleSheets[0].cssRules, function (r) { return r.media ? r.media.mediaText : ''; })"
      ".join('|')");
  const QString before = evaluateJavaScript(page->page(), media).toString();
  EXPECT_EQ(before, QStringLiteral("||screen|only print"));
  const auto colour = [](const QByteArray& pdf) {
    const QImage first = renderPDFPage(pdf, 0, QSize(200, 200));
    return first.isNull() ? QRgb(0) : first.pixel(100, 20);
  };
  const QByteArray one = dataWithPDF(engine(), *page);
  EXPECT_GT(qRed(colour(one)), 150) << std::hex << colour(one);
  EXPECT_EQ(evaluateJavaScript(page->page(), media).toString(), before);
  const QByteArray printed = dataWithPrintedPDF(engine(), *page);
  EXPECT_GT(qBlue(colour(printed)), 150) << std::hex << colour(printed);
  EXPECT_EQ(evaluateJavaScript(page->page(), media).toString(), before);
}

// The navigation policy of engine pages, case by case.
TEST(PageEnginePolicy, NavigationsOfPagesAndOfGivenMarkup) {
  struct Case {
    const char* url;
    bool mainFrame, hasDataSource, blocks;
    PolicyDecision decision;
  };
  const Case cases[] = {
      {"", true, false, false, PolicyDecision::Ignore},                      // no URL
      {"https://example.org/", true, true, true, PolicyDecision::Ignore},    // given markup, loaded
      {"https://example.org/", true, false, true, PolicyDecision::Use},      // its own first load
      {"https://example.org/", false, true, true, PolicyDecision::Use},      // a frame of it
      {"https://example.org/", true, true, false, PolicyDecision::Use},      // a page's link
      {"about:srcdoc", false, true, true, PolicyDecision::Use},
      {"file:///tmp/x.html", true, true, false, PolicyDecision::Use},        // the request filter decides
      {"javascript:void(0)", false, true, false, PolicyDecision::Use},
      {"data:text/html,x", false, true, false, PolicyDecision::Ignore},
      {"mailto:someone@example.org", true, true, false, PolicyDecision::Ignore},
      {"ftp://example.org/x", true, true, false, PolicyDecision::Use},
      {"x-unknown:thing", true, true, false, PolicyDecision::Ignore},
      {"relative/path", true, true, false, PolicyDecision::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decidePolicyForNavigationAction(QUrl(QLatin1String(c.url)), c.mainFrame, c.hasDataSource, c.blocks),
              c.decision)
        << c.url << " main " << c.mainFrame << " loaded " << c.hasDataSource << " blocks " << c.blocks;
  }
  EXPECT_EQ(decidePolicyForNewWindowAction(QUrl(QStringLiteral("https://example.org/"))), PolicyDecision::Ignore);
  EXPECT_TRUE(willSendRequest(QUrl(QStringLiteral("data:image/png;base64,AA=="))));
  EXPECT_TRUE(willSendRequest(QUrl(QStringLiteral("https://example.org/style.css"))));
  EXPECT_FALSE(willSendRequest(QUrl(QStringLiteral("https://cmp.consensu.org/x"))));  // crashes the engine
}

// A document drawn into a thumbnail keeps its aspect and is never enlarged.
TEST(PageEnginePictures, FittedSnapshotSizes) {
  EXPECT_EQ(fittedSnapshotSize(QSizeF(2000, 10000), QSizeF(1024, 768)), QSize(153, 768));
  EXPECT_EQ(fittedSnapshotSize(QSizeF(500, 300), QSizeF(1024, 768)), QSize(500, 300));
  EXPECT_EQ(fittedSnapshotSize(QSizeF(3000, 100), QSizeF(300, 300)), QSize(300, 10));
  EXPECT_EQ(fittedSnapshotSize(QSizeF(10000, 1), QSizeF(100, 100)), QSize(100, 1));  // at least 1
  QImage wide(400, 100, QImage::Format_RGB32);
  wide.fill(Qt::red);
  EXPECT_EQ(fitImage(wide, QSize(200, 200)).size(), QSize(200, 50));
  EXPECT_EQ(fitImage(wide, QSize()).size(), QSize(400, 100));
}

// The application name for the user agent: the engine's version without
// its first two characters, three components at most; the fallback when
// there is none or it is too short.
TEST(PageAccess, UserAgentApplicationName) {
  const struct {
    const char* version;
    const char* name;
  } cases[] = {{"", "Safari/621.1.15"},
               {"20621.1.15.11.10", "Safari/621.1.15"},
               {"19618.2.12", "Safari/618.2.12"},
               {"1960", "Safari/621.1.15"},  // "60": fewer than 3 characters
               {"19605", "Safari/605"}};
  for (const auto& c : cases) EXPECT_EQ(userAgentApplicationName(QLatin1String(c.version)), QLatin1String(c.name)) << c.version;
  EXPECT_EQ(webViewApplicationName(), QStringLiteral("Safari/621.1.15"));  // no version file here
}

}  // namespace
}  // namespace orvix::download_helper
