#include "assistants/support_window/support_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QApplication>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "assistants/extras_installation.h"
#include "assistants/support_window/web_view_printing.h"
#include "assistants/testing/support_test_support.h"
#include "services/defaults.h"
#include "testing/wait_until.h"
#include "ui/printing/testing/private_cups.h"

namespace orvix::assistants {
namespace {

using testing::SupportServer;

SupportHosts tableHosts() {
  SupportHosts hosts;
  hosts.supportAssistantHost = u"assist.example"_qs;
  hosts.downloadHosts = {u"dl.example"_qs, u"WWW.Example"_qs};
  hosts.testHost = u"test.example"_qs;
  return hosts;
}

TEST(SupportNavigationTable, Decisions) {
  using N = SupportNavigation;
  const QUrl own(u"https://assist.example/?app=x&extras=&page="_qs);
  const QUrl supportPage(u"https://assist.example/start"_qs);
  const QUrl otherPage(u"https://elsewhere.example/"_qs);
  struct Case {
    const char* url;
    bool other;
    QUrl current;
    N expected;
  };
  const Case cases[] = {
      {"https://dl.example/Tidy.zip?type=script&installpath=Menu", false, supportPage, N::InstallExtra},
      {"HTTP://www.example/Tidy.zip?type=script", false, supportPage, N::InstallExtra},
      {"https://dl.example/Tidy.zip?type=script", true, supportPage, N::InstallExtra},
      {"https://dl.example/Tidy.zip?remove", false, supportPage, N::RemoveExtra},
      {"https://dl.example/Tidy.zip", false, supportPage, N::OpenInBrowser},
      {"https://assist.example/?app=x&extras=&page=", true, supportPage, N::Load},
      {"https://ASSIST.example/next", true, supportPage, N::Load},
      {"https://elsewhere.example/", true, supportPage, N::Refuse},
      {"orvixvesmor://preferences", true, supportPage, N::Refuse},
      {"https://assist.example/next", false, supportPage, N::Load},
      {"orvixvesmor://preferences", false, supportPage, N::AskApplication},
      {"orvixvesmor://preferences", false, otherPage, N::Refuse},
      {"file:///etc/passwd", false, otherPage, N::Refuse},
      {"https://elsewhere.example/", false, supportPage, N::OpenInBrowser},
      {"mailto:help@example.org", false, supportPage, N::OpenInBrowser},
      {"https://test.example/x", false, supportPage, N::Refuse},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decideSupportNavigation(QUrl(QString::fromLatin1(c.url)), c.other, own, c.current, tableHosts()),
              c.expected)
        << c.url << (c.other ? " (other)" : "");
}

TEST(SupportPageURL, ParametersAndScripts) {
  SupportFeed::Environment environment;
  QTemporaryDir folder;
  services::Defaults defaults(u"test"_qs, folder.path());
  environment.defaults = &defaults;
  environment.supportFolder = folder.path();
  SupportFeed feed(environment);
  feed.setProduct(u"Vesmor Plus"_qs, u"Pro"_qs, 1);
  feed.setApplicationName(u"My%20App"_qs);
  EXPECT_EQ(supportAssistantPageURL(QUrl(u"https://assist.example/welcomeassistant/index.html"_qs), QString(),
                                    u"&accessibility=1"_qs, feed, {})
                .toString(QUrl::FullyEncoded),
            u"https://assist.example/welcomeassistant/index.html?app=My%20App&extras=&page=&accessibility=1"_qs);
  const QString url = supportAssistantPageURL(QUrl(u"https://assist.example/"_qs), u"extras"_qs, QString(), feed,
                                              {u"a.zip"_qs, u"b.zip"_qs})
                          .toString(QUrl::FullyEncoded);
  EXPECT_EQ(url, u"https://assist.example/?product=Vesmor%20Plus&edition=Pro&version=1&extras=a.zip;b.zip&page=extras"_qs);
  EXPECT_EQ(supportScriptCall(u"newExtraInstalled"_qs, u"a\");x(\""_qs), u"newExtraInstalled(\"a\\\");x(\\\"\");"_qs);
}

class RequestHandler : public SupportAssistantRequestHandler {
 public:
  QList<QUrl> requests;
  bool assistantLoadRequest(SupportAssistant*, const QUrl& url) override {
    requests.append(url);
    return false;  // dealt with
  }
};

class SupportWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = std::make_unique<services::Defaults>(u"test"_qs, folder_.filePath(u"prefs"_qs));
    SupportFeed::Environment environment;
    environment.defaults = defaults_.get();
    environment.supportFolder = folder_.filePath(u"support"_qs);
    environment.deviceIdentifier = u"abc"_qs;
    feed_ = std::make_unique<SupportFeed>(environment);
    SupportHosts hosts;
    hosts.supportAssistantHost = u"127.0.0.1"_qs;
    hosts.downloadHosts = {u"localhost"_qs};
    hosts.testHost = u"test.invalid"_qs;
    feed_->setHosts(hosts);
    feed_->setProduct(u"Vesmor"_qs, u"Nollet"_qs, 1);
    extras_ = std::make_unique<SupportExtras>(*feed_);
    SupportAssistant::setFeed(feed_.get());
    SupportAssistant::setExtras(extras_.get());
    SupportAssistant::setRequestHandler(&handler_);
    SupportAssistant::setURLOpener([this](const QUrl& url) {
      opened_.append(url);
      return true;
    });
    SupportAssistant::setExtraConsent([this](const QUrl& url, bool install) {
      consents_.append({url, install});
      return consentAnswer_;
    });
    pages_.put(u"index.html"_qs, page(pages_.port()));
    pages_.put(u"second.html"_qs, "<html><head><title>second</title></head><body>2</body></html>");
    pages_.put(u"redirect.html"_qs,
               "<html><head><title>redirect</title><script>setTimeout(function(){"
               "location.href='https://elsewhere.invalid/';},50);</script></head><body>r</body></html>");
    pages_.put(u"slow.html"_qs, "<html><head><title>slow</title></head><body>s</body></html>");
    QFile delay(pages_.root() + u"/slow.html.delay"_qs);
    delay.open(QIODevice::WriteOnly);
    delay.write("5");
  }
  void TearDown() override {
    const QPointer<SupportAssistant> shared = SupportAssistant::sharedInstance();
    SupportAssistant::closeShared();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shared.isNull(); }, 60000)) << "the window was never deleted";
    SupportAssistant::setFeed(nullptr);
    SupportAssistant::setExtras(nullptr);
    SupportAssistant::setRequestHandler(nullptr);
    SupportAssistant::setURLOpener(nullptr);
    SupportAssistant::setExtraConsent(nullptr);
  }

  static QByteArray page(int port) {
    return QStringLiteral(
               "<html><head><title>start</title><style>a{display:block;font-size:30px;margin:10px}</style><script>"
               "function newExtraInstalled(n){document.title='installed:'+n;}"
               "function extraRemoved(n){document.title='removed:'+n;}"
               "function x(){document.title='injected';}</script></head><body>"
               "<a id='install' href='https://localhost:1/Tidy.txt?type=script'>install</a>"
               "<a id='remove' href='https://localhost:1/Tidy.txt?remove'>remove</a>"
               "<a id='app' href='orvixvesmor://preferences'>app</a>"
               "<a id='out' href='https://example.com/page'>out</a>"
               "<a id='support' href='http://127.0.0.1:%1/second.html'>support</a>"
               "</body></html>")
        .arg(port)
        .toUtf8();
  }

  // Clicks the window's close button from the event loop, as the user clicks.
  static void clickClose(SupportAssistant* window) {
    QEventLoop loop;
    QTimer::singleShot(0, window, [window, &loop] {
      window->closeButton()->click();
      loop.quit();
    });
    loop.exec();
  }

  SupportAssistant* open(const QString& path) {
    SupportAssistant* window = SupportAssistant::sharedInstanceWithNibNamed(u"SupportAssistant"_qs);
    EXPECT_NE(window, nullptr);
    QSignalSpy finished(window, &SupportAssistant::pageLoadFinished);
    EXPECT_TRUE(window->loadAssistantAtURL(QUrl(pages_.url(path)), QString(), QString()));
    EXPECT_TRUE(finished.wait(60000));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    return window;
  }

  QVariant evaluate(SupportAssistant* window, const QString& script) {
    // A late answer lands in state the callback shares.
    auto answer = std::make_shared<std::optional<QVariant>>();
    window->webView()->page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 60000));
    return answer->value_or(QVariant());
  }

  // A real click on the link: a user's navigation, not a script's.
  void click(SupportAssistant* window, const QString& id) {
    const QVariantList r = evaluate(window, u"(function(){var b=document.getElementById('%1').getBoundingClientRect();"
                                            "return [b.left+4,b.top+b.height/2];})()"_qs.arg(id))
                               .toList();
    ASSERT_EQ(r.size(), 2);
    QWidget* target = window->webView()->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(r[0].toInt(), r[1].toInt()));
  }

  // The mouse presses the page has seen (counting from the first call on
  // each page); -1 when the page does not answer (it may be navigating).
  int mouseDowns(SupportAssistant* window) {
    // The answer may come after the wait gave up: it lands in shared state.
    const auto downs = std::make_shared<std::optional<int>>();
    window->webView()->page()->runJavaScript(
        u"(function(){if(window.orvixDowns===undefined){window.orvixDowns=0;"
        "document.addEventListener('mousedown',function(){window.orvixDowns++;},true);}"
        "return window.orvixDowns;})()"_qs,
        [downs](const QVariant& v) { *downs = v.isValid() ? v.toInt() : -1; });
    return QTest::qWaitFor([&] { return downs->has_value(); }, 2000) ? **downs : -1;
  }

  // Clicks the link until `done` holds, within `timeout` ms. A renderer on a
  // busy machine can drop a click that comes before its first frames: a
  // click the page has not seen within 5 s is sent again; one it has seen
  // is never repeated.
  bool clickUntil(SupportAssistant* window, const QString& id, const std::function<bool()>& done,
                  int timeout = 30000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeout) {
      const int before = mouseDowns(window);
      click(window, id);
      if (QTest::qWaitFor([&] { return done() || mouseDowns(window) != before; }, 60000))
        return QTest::qWaitFor(done, int(std::max<qint64>(timeout - elapsed.elapsed(), 0)));
    }
    return done();
  }

  // Prints the page as a user does: Ctrl+P in the page, the dialog's file
  // name (none: the printer the dialog offers) and whatever `choose` sets
  // in the dialog, then Print, pressed from the event loop as a click is.
  // It returns once the dialog has closed: the print may still run.
  bool printThroughTheDialog(SupportAssistant* window, const QString& file,
                             const std::function<void(QPrintDialog*)>& choose = {}) {
    const auto shownDialog = [] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QPrintDialog*>(w); dialog && dialog->isVisible()) return dialog;
      return static_cast<QPrintDialog*>(nullptr);
    };
    QWidget* page = window->webView()->focusProxy();
    if (!page) return false;
    page->setFocus();
    QTest::keyClick(page, Qt::Key_P, Qt::ControlModifier);
    if (!orvix::testing::waitUntilProcessingEvents([&] { return shownDialog() != nullptr; })) return false;
    QPrintDialog* dialog = shownDialog();
    if (!file.isEmpty()) {
      auto* name = dialog->findChild<QLineEdit*>(u"filename"_qs);
      EXPECT_TRUE(name) << "the dialog has no file name field";
      if (!name) return false;
      name->setText(file);
    }
    if (choose) choose(dialog);
    QEventLoop loop;
    QTimer::singleShot(0, dialog, [dialog, &loop] {
      dialog->accept();
      loop.quit();
    });
    loop.exec();
    return true;
  }

  // The words pdftotext reads in a PDF file.
  static QString textOf(const QString& pdf) {
    QByteArray out;
    testing::runTool(u"pdftotext"_qs, {pdf, u"-"_qs}, &out);
    return QString::fromUtf8(out);
  }

  QTemporaryDir folder_;
  std::unique_ptr<services::Defaults> defaults_;
  std::unique_ptr<SupportFeed> feed_;
  std::unique_ptr<SupportExtras> extras_;
  SupportServer pages_{nullptr};
  RequestHandler handler_;
  QList<QUrl> opened_;
  QList<QPair<QUrl, bool>> consents_;
  bool consentAnswer_ = false;
};

TEST_F(SupportWindowTest, LinksInstallRemoveReachTheApplicationOrOpenOutside) {
  SupportAssistant* window = open(u"index.html"_qs);
  const QUrl start = window->webView()->url();
  EXPECT_TRUE(start.toString().contains(u"?product=Vesmor&edition=Nollet&version=1&extras=&page="_qs));

  // Without consent nothing is installed; the page stays.
  ASSERT_TRUE(clickUntil(window, u"install"_qs, [&] { return consents_.size() == 1; }));
  EXPECT_TRUE(consents_[0].second);
  EXPECT_EQ(consents_[0].first.path(), u"/Tidy.txt"_qs);
  EXPECT_EQ(extras_->downloadsInProgress(), 0);

  consentAnswer_ = true;
  QSignalSpy removed(extras_.get(), &SupportExtras::extraRemoved);
  ASSERT_TRUE(clickUntil(window, u"remove"_qs, [&] { return removed.count() == 1; }));
  EXPECT_FALSE(consents_[1].second);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->webView()->title() == u"removed:Tidy.txt"_qs; }, 60000));

  ASSERT_TRUE(clickUntil(window, u"app"_qs, [&] { return handler_.requests.size() == 1; }));
  EXPECT_EQ(handler_.requests[0].toString(), u"orvixvesmor://preferences"_qs);

  ASSERT_TRUE(clickUntil(window, u"out"_qs, [&] { return opened_.size() == 1; }));
  EXPECT_EQ(opened_[0].toString(), u"https://example.com/page"_qs);
  QTest::qWait(200);  // time for the view to start a navigation, had it one
  EXPECT_EQ(window->webView()->url(), start);

  EXPECT_TRUE(clickUntil(window, u"support"_qs, [&] { return window->webView()->title() == u"second"_qs; }));
}

// The view's history steps and page zoom (the web-view extensions): each
// zoom step multiplies the page's zoom factor by 2^¼, and the page is laid
// out at that zoom (its CSS width shrinks by the same factor).
TEST_F(SupportWindowTest, HistoryStepsAndPageZoom) {
  SupportAssistant* window = open(u"index.html"_qs);
  const auto action = [&](const char* name) {
    return window->webView()->findChild<QAction*>(QLatin1String(name));
  };
  for (const char* name : {"zoomIn:", "zoomOut:", "zoomToActualSize:"}) ASSERT_NE(action(name), nullptr) << name;
  QWebEnginePage* page = window->webView()->page();
  const auto cssWidth = [&] { return evaluate(window, u"window.innerWidth"_qs).toDouble(); };
  const double actualWidth = cssWidth();
  ASSERT_GT(actualWidth, 0);
  action("zoomIn:")->trigger();
  EXPECT_NEAR(page->zoomFactor(), 1.1892070770263672, 1e-9);
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(cssWidth() - actualWidth / 1.1892070770263672) < 2; }, 60000))
      << cssWidth() << " at zoom 1.1892 against " << actualWidth;
  action("zoomIn:")->trigger();
  action("zoomIn:")->trigger();
  EXPECT_NEAR(page->zoomFactor(), 1.68, 0.01);
  action("zoomToActualSize:")->trigger();
  action("zoomIn:")->trigger();
  action("zoomOut:")->trigger();
  EXPECT_NEAR(page->zoomFactor(), 1.0, 1e-9);
  for (int i = 0; i < 12; ++i) action("zoomOut:")->trigger();
  EXPECT_NEAR(page->zoomFactor(), 0.25, 1e-9) << "the engine's lower limit holds";
  action("zoomToActualSize:")->trigger();
  EXPECT_NEAR(page->zoomFactor(), 1.0, 1e-9);
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(cssWidth() - actualWidth) < 1; }, 60000));

  const QUrl start = window->webView()->url();
  ASSERT_TRUE(clickUntil(window, u"support"_qs, [&] { return window->webView()->title() == u"second"_qs; }));
  action("goBack:")->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->webView()->url() == start; }, 60000));
  action("goForward:")->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->webView()->title() == u"second"_qs; }, 60000));
}

// Ctrl+P and the context menu's one item, "Print…", open the print dialog
// on the window.
TEST_F(SupportWindowTest, CtrlPAndTheContextMenuOpenThePrintDialog) {
  SupportAssistant* window = open(u"index.html"_qs);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 60000));
  QWebEngineView* view = window->webView();
  const auto shownDialog = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QPrintDialog*>(w); dialog && dialog->isVisible()) return dialog;
    return static_cast<QPrintDialog*>(nullptr);
  };
  for (const char* how : {"Ctrl+P", "context menu"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "Ctrl+P") {
      QWidget* page = view->focusProxy();
      ASSERT_NE(page, nullptr);
      page->setFocus();
      QTest::keyClick(page, Qt::Key_P, Qt::ControlModifier);
    } else {
      emit view->customContextMenuRequested(QPoint(20, 20));
      QMenu* menu = nullptr;
      ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] {
        menu = window->findChild<QMenu*>(u"supportContextMenu"_qs);
        return menu && menu->isVisible();
      }));
      ASSERT_EQ(menu->actions().size(), 1);
      QAction* item = menu->actions().first();
      EXPECT_EQ(item->objectName(), u"print:"_qs);
      EXPECT_EQ(item->text(), u"Print…"_qs);
      EXPECT_EQ(item->shortcut(), QKeySequence(QKeySequence::Print));
      menu->close();
      item->trigger();
    }
    ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return shownDialog() != nullptr; }));
    QPrintDialog* dialog = shownDialog();
    EXPECT_EQ(dialog->parentWidget(), window);
    dialog->reject();
    ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return shownDialog() == nullptr; }));
  }
}

// The support page printed as a user prints it to a file (Ctrl+P, the
// dialog's file name, Print), twice in a row: two files, each the page's
// text over as many pages as it takes, with its fonts, dark on white paper
// although the page is light on dark on the screen.
TEST_F(SupportWindowTest, PrintGivesThePageAsDarkTextOverItsPagesEveryTime) {
  QByteArray html = "<html><head><title>long</title><style>body{background:#202020;color:#f0f0f0}</style></head>"
                    "<body><p>Opening words of support</p>";
  for (int i = 0; i < 150; ++i) html += "<p>Paragraph " + QByteArray::number(i) + " of the support page</p>";
  html += "<p>Closing words of support</p></body></html>";
  pages_.put(u"long.html"_qs, html);
  SupportAssistant* window = open(u"long.html"_qs);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 60000));
  const QStringList files{folder_.filePath(u"first.pdf"_qs), folder_.filePath(u"second.pdf"_qs)};
  for (const QString& file : files) ASSERT_TRUE(printThroughTheDialog(window, file));
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return !isPrinting(window->webView()); }))
      << "the prints never ended";
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    // The engine writes the file from another thread: complete once it ends.
    ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] {
      QFile pdf(file);
      return pdf.open(QIODevice::ReadOnly) && pdf.readAll().trimmed().endsWith("%%EOF");
    })) << "no file written";
    QByteArray out;
    ASSERT_TRUE(testing::runTool(u"pdftotext"_qs, {file, u"-"_qs}, &out));
    const QString printed = QString::fromUtf8(out);
    EXPECT_TRUE(printed.contains(u"Opening words of support"_qs) && printed.contains(u"Closing words of support"_qs))
        << printed.left(400).toStdString();
    EXPECT_GE(printed.count(u'\f'), 2) << "one page per form feed";
    ASSERT_TRUE(testing::runTool(u"pdffonts"_qs, {file}, &out));
    EXPECT_GE(out.count('\n'), 3) << "no fonts:\n" << out.toStdString();  // two heading lines, then a font a line
    const QString base = folder_.filePath(QFileInfo(file).completeBaseName());
    ASSERT_TRUE(testing::runTool(u"pdftoppm"_qs, {u"-r"_qs, u"72"_qs, u"-gray"_qs, u"-f"_qs, u"1"_qs, u"-l"_qs, u"1"_qs,
                                                  u"-singlefile"_qs, file, base}));
    const QImage render(base + u".pgm"_qs);
    ASSERT_FALSE(render.isNull());
    qint64 dark = 0;
    int darkest = 255;
    for (int y = 0; y < render.height(); ++y) {
      for (int x = 0; x < render.width(); ++x) {
        const int grey = qGray(render.pixel(x, y));
        darkest = std::min(darkest, grey);
        if (grey < 128) ++dark;
      }
    }
    const double darkShare = double(dark) / (double(render.width()) * render.height());
    EXPECT_LT(darkShare, 0.15) << "the page is mostly dark: " << darkShare;
    EXPECT_GT(darkShare, 0.001) << "no dark text on the page: " << darkShare;
    EXPECT_LT(darkest, 64);
  }
}

// The window closed (its Close button) while its page prints: it leaves
// the screen at once, the print ends and writes its file, then the window
// goes, and nothing crashes.
TEST_F(SupportWindowTest, ClosingWhilePrintingLetsThePrintEndFirst) {
  QByteArray html = "<html><head><title>long</title></head><body>";
  for (int i = 0; i < 400; ++i) html += "<p>Paragraph " + QByteArray::number(i) + " of the support page</p>";
  html += "</body></html>";
  pages_.put(u"long.html"_qs, html);
  SupportAssistant* window = open(u"long.html"_qs);
  const QString file = folder_.filePath(u"closing.pdf"_qs);
  setWebViewPrinterHook([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
  });
  std::optional<bool> printed;
  ASSERT_TRUE(printWithoutDialog(window->webView(), [&](bool ok) { printed = ok; }));
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return isPrinting(window->webView()); }));
  QPointer<SupportAssistant> closed(window);
  clickClose(window);
  EXPECT_FALSE(closed && closed->isVisible()) << "the closed window stays on the screen";
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return closed.isNull(); })) << "the window stays";
  setWebViewPrinterHook({});
  ASSERT_TRUE(printed.has_value()) << "the print's handler was never told";
  EXPECT_TRUE(*printed);
  QFile pdf(file);
  EXPECT_TRUE(pdf.open(QIODevice::ReadOnly) && pdf.readAll().trimmed().endsWith("%%EOF")) << "no whole file written";
}

// The window closed while its print waits on a page busy in its own
// script (which then leaves for another page): the print fails within its
// wait, the user is told, and the window goes.
TEST_F(SupportWindowTest, ClosingWhileABusyPageWaitsToPrintLetsTheWindowGo) {
  SupportAssistant* window = open(u"second.html"_qs);
  setWebViewPrinterHook([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(folder_.filePath(u"busy.pdf"_qs));
  });
  window->webView()->page()->runJavaScript(
      u"var t=Date.now(); while(Date.now()-t<60000){} location.href='slow.html'; true"_qs);
  std::optional<bool> printed;
  ASSERT_TRUE(printWithoutDialog(window->webView(), [&](bool ok) { printed = ok; }));
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return isPrinting(window->webView()); }));
  QPointer<SupportAssistant> closed(window);
  clickClose(window);
  EXPECT_FALSE(closed && closed->isVisible()) << "the closed window stays on the screen";
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return closed.isNull(); }, std::chrono::seconds(40)))
      << "the closed window was never deleted";
  setWebViewPrinterHook({});
  EXPECT_EQ(printed, std::optional<bool>(false));
  bool told = false;
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == u"printFailed"_qs && w->isVisible()) told = true, w->close();
    return told;
  })) << "the user was not told";
}

// Two prints asked for back to back (Ctrl+P, the dialog's file name,
// Print) while the page is busy in its own script, which then leaves for
// another page that has no words: each print either holds the words of the
// page asked for, or fails and the user is told. None comes out blank
// without a word.
TEST_F(SupportWindowTest, PrintsAskedWhileABusyPageLeavesPrintItsWordsOrSayTheyFailed) {
  pages_.put(u"asked.html"_qs, "<html><head><title>asked</title></head><body><p>Words of the asked page</p></body></html>");
  pages_.put(u"wordless.html"_qs, "<html><head><title>wordless</title></head><body></body></html>");
  SupportAssistant* window = open(u"asked.html"_qs);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 60000));
  window->webView()->page()->runJavaScript(
      u"var t=Date.now(); while(Date.now()-t<4000){} location.href='wordless.html'; true"_qs);
  const QStringList files{folder_.filePath(u"busy1.pdf"_qs), folder_.filePath(u"busy2.pdf"_qs)};
  for (const QString& file : files) ASSERT_TRUE(printThroughTheDialog(window, file));
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return !isPrinting(window->webView()); }))
      << "the prints never ended";
  // Every print ends in a whole file or a message, each from the event loop.
  QSet<QWidget*> told;
  const auto written = [&] {
    int count = 0;
    for (const QString& file : files) {
      QFile pdf(file);
      if (pdf.open(QIODevice::ReadOnly) && pdf.readAll().trimmed().endsWith("%%EOF")) ++count;
    }
    return count;
  };
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == u"printFailed"_qs && w->isVisible()) told.insert(w);
    return written() + told.size() == files.size();
  })) << written() << " files written and " << told.size() << " failures told for " << files.size() << " prints";
  for (QWidget* box : told) box->close();
  for (const QString& file : files) {
    if (!QFileInfo::exists(file)) continue;
    const QString printed = textOf(file);
    EXPECT_TRUE(printed.contains(u"Words of the asked page"_qs))
        << QFileInfo(file).fileName().toStdString() << " was printed without the page's words: \"" << printed.toStdString() << "\"";
  }
  // The page did leave, as the race needs.
  EXPECT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return window->webView()->title() == u"wordless"_qs; }));
}

// The support page printed on a CUPS printer (a queue of a scheduler
// of the test's own, whose device keeps each job as a file): the queue
// gets the engine's PDF itself, the page's words in its fonts. As a user
// prints it (Ctrl+P, the dialog on the default printer, Print): the whole
// page; then with two copies, two-sided printing and a page range chosen
// in the dialog.
TEST_F(SupportWindowTest, ACupsPrinterGetsThePageAsTextWithThePrintersSettings) {
  ui::testing::PrivateCups cups;
  ASSERT_TRUE(cups.start()) << cups.log().toStdString();
  ASSERT_TRUE(cups.addQueue(u"OrvixPaper"_qs, true)) << cups.log().toStdString();
  QByteArray html = "<html><head><title>long</title></head><body><p>Opening words of support</p>";
  for (int i = 0; i < 150; ++i) html += "<p>Paragraph " + QByteArray::number(i) + " of the support page</p>";
  html += "<p>Closing words of support</p></body></html>";
  pages_.put(u"long.html"_qs, html);
  SupportAssistant* window = open(u"long.html"_qs);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 60000));
  ASSERT_TRUE(printThroughTheDialog(window, QString()));
  ASSERT_TRUE(cups.waitForJobs(1)) << cups.log().toStdString();

  // Two copies, two-sided on the long edge, pages 2 to 3, as the dialog's
  // controls set them.
  ASSERT_TRUE(printThroughTheDialog(window, QString(), [](QPrintDialog* dialog) {
    auto* copies = dialog->findChild<QSpinBox*>(u"copies"_qs);
    auto* duplex = dialog->findChild<QAbstractButton*>(u"duplexLong"_qs);
    auto* range = dialog->findChild<QAbstractButton*>(u"printRange"_qs);
    auto* from = dialog->findChild<QSpinBox*>(u"from"_qs);
    auto* to = dialog->findChild<QSpinBox*>(u"to"_qs);
    ASSERT_TRUE(copies && duplex && range && from && to) << "the dialog lacks its copies, two-sided or page range controls";
    EXPECT_TRUE(duplex->isEnabled()) << "the queue offers no two-sided printing";
    copies->setValue(2);
    duplex->click();
    range->click();
    to->setValue(3);
    from->setValue(2);
  }));
  ASSERT_TRUE(cups.waitForJobs(2)) << cups.log().toStdString();

  const QList<ui::testing::PrivateCups::Job> jobs = cups.jobs();
  ASSERT_EQ(jobs.size(), 2);
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.id);
    EXPECT_TRUE(job.document.startsWith("%PDF")) << job.document.left(40).toStdString();
    EXPECT_EQ(job.title, u"long"_qs);
    QByteArray fonts;
    ASSERT_TRUE(testing::runTool(u"pdffonts"_qs, {job.path}, &fonts));
    EXPECT_GE(fonts.count('\n'), 3) << "no fonts:\n" << fonts.toStdString();  // two heading lines, then a font a line
  }
  const QString whole = textOf(jobs[0].path);
  EXPECT_TRUE(whole.contains(u"Opening words of support"_qs) && whole.contains(u"Closing words of support"_qs))
      << whole.left(400).toStdString();
  EXPECT_GE(whole.count(u'\f'), 3) << "one page per form feed";
  EXPECT_EQ(jobs[0].copies, 1);

  const QString range = textOf(jobs[1].path);
  EXPECT_EQ(range.count(u'\f'), 2) << "pages 2 and 3 only";
  EXPECT_FALSE(range.contains(u"Opening words of support"_qs)) << "the first page was printed";
  EXPECT_TRUE(range.contains(u"of the support page"_qs)) << range.left(400).toStdString();
  EXPECT_EQ(jobs[1].copies, 2);
  EXPECT_EQ(jobs[1].options.value(u"sides"_qs), u"two-sided-long-edge"_qs);
}

TEST_F(SupportWindowTest, ScriptRedirectElsewhereIsRefused) {
  SupportAssistant* window = open(u"redirect.html"_qs);
  QTest::qWait(800);  // the page's script redirects after 50 ms: time for it to run and be refused
  EXPECT_EQ(window->webView()->title(), u"redirect"_qs);
  EXPECT_TRUE(window->webView()->url().path().endsWith(u"redirect.html"_qs));
  EXPECT_TRUE(opened_.isEmpty());
}

TEST_F(SupportWindowTest, NamesReachThePageAsText) {
  SupportAssistant* window = open(u"index.html"_qs);
  window->didDownloadExtraNamed(u"a\");x(\""_qs);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->webView()->title() == u"installed:a\");x(\""_qs; }, 60000))
      << window->webView()->title().toStdString();
}

TEST_F(SupportWindowTest, SlowPageShowsTheWindowAfterOneSecond) {
  SupportAssistant* window = SupportAssistant::sharedInstanceWithNibNamed(u"SupportAssistant"_qs);
  QSignalSpy finished(window, &SupportAssistant::pageLoadFinished);
  ASSERT_TRUE(window->loadAssistantAtURL(QUrl(pages_.url(u"slow.html"_qs)), QString(), QString()));
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->isShowPending());
  // Shown after its second, well before the page (5 s) has loaded.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 60000));
  EXPECT_FALSE(window->isShowPending());
  EXPECT_EQ(finished.size(), 0);
}

TEST_F(SupportWindowTest, ClosingDuringTheLoadKeepsItClosed) {
  QPointer<SupportAssistant> window = SupportAssistant::sharedInstanceWithNibNamed(u"SupportAssistant"_qs);
  ASSERT_TRUE(window->loadAssistantAtURL(QUrl(pages_.url(u"slow.html"_qs)), QString(), QString()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pages_.requests().contains(u"slow.html"_qs); }, 60000));  // loading
  SupportAssistant::closeShared();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 60000));
  EXPECT_EQ(SupportAssistant::sharedInstance(), nullptr);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<SupportAssistant*>(w) && w->isVisible());
  // A later request makes a new window.
  EXPECT_NE(SupportAssistant::sharedInstanceWithNibNamed(u"WelcomeAssistant"_qs), nullptr);
}

TEST_F(SupportWindowTest, SelfSignedPageIsRefused) {
  testing::TestCertificate untrusted;
  SupportServer impostor(&untrusted);
  impostor.put(u"index.html"_qs, "<html><head><title>impostor</title></head><body>x</body></html>");
  SupportAssistant* window = SupportAssistant::sharedInstanceWithNibNamed(u"SupportAssistant"_qs);
  QSignalSpy finished(window, &SupportAssistant::pageLoadFinished);
  ASSERT_TRUE(window->loadAssistantAtURL(QUrl(impostor.url(u"index.html"_qs)), QString(), QString()));
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_FALSE(finished.first().first().toBool());
  EXPECT_NE(window->webView()->title(), u"impostor"_qs);
  EXPECT_TRUE(impostor.requests().isEmpty());
}

}  // namespace
}  // namespace orvix::assistants

int main(int argc, char** argv) {
  // The engine refuses to run as root with its sandbox; the tests (and only
  // they) switch it off. Its profile writes below HOME and the runtime folder.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QTemporaryDir home;
  QDir().mkpath(home.filePath(u"runtime"_qs));
  QFile::setPermissions(home.filePath(u"runtime"_qs), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_RUNTIME_DIR", home.filePath(u"runtime"_qs).toUtf8());
  qputenv("XDG_DATA_HOME", home.filePath(u"data"_qs).toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
