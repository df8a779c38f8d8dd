/*
 * Shows the maker's online help or welcome pages in a single shared window, or in the user's
 * browser when no web view can start. The two static load functions build a base address, create
 * or reuse the window and pass on to loadAssistantAtURL, which adds the query, starts the load and
 * shows the window on success or after a second. While a page is up, its navigations pass through
 * handleNavigationRequest, where decideSupportNavigation picks loading, installing or removing an
 * extra, asking the application, the browser or refusal. Signals from the extras object flow back
 * as script calls into the page. Closing goes through closeWindow and finishClosing, which cut the
 * page off from the window before it is blanked.
 */
#include "assistants/support_window/support_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "assistants/extras_installation.h"
#include "assistants/support_window/web_view_printing.h"
#include "assistants/web_view_availability.h"
#include "assistants/welcome_deck.h"
#include "download-helper/page_engine/web_view_extensions.h"
#include "platform/log.h"

namespace orvix::assistants {

namespace {

// A QPointer, so it turns null by itself once the window is deleted, and the next load request
// then builds a new one.
QPointer<SupportAssistant> sharedWindow;
// The overrides are plain pointers that are not owned here: whatever they point to must live as
// long as it is set. Null means the shared object, or no handler in the case of requestHandler.
SupportFeed* feedOverride = nullptr;
SupportExtras* extrasOverride = nullptr;
SupportAssistantRequestHandler* requestHandler = nullptr;
std::function<bool(const QUrl&)> urlOpener;
std::function<bool(const QUrl&, bool)> extraConsent;

SupportFeed& feed() { return feedOverride ? *feedOverride : SupportFeed::shared(); }
SupportExtras& extras() { return extrasOverride ? *extrasOverride : SupportExtras::shared(); }

QString webKitTr(const char* text) { return QCoreApplication::translate("WebKit", text); }

bool isWeb(const QUrl& url) {
  return url.scheme().compare(u"http"_qs, Qt::CaseInsensitive) == 0 ||
         url.scheme().compare(u"https"_qs, Qt::CaseInsensitive) == 0;
}

bool isHost(const QUrl& url, const QString& host) { return supportHostMatches(url, host); }

// Plain http counts as well as https; the host decides.
bool isSupportPage(const QUrl& url, const SupportHosts& hosts) {
  return isWeb(url) && isHost(url, hosts.supportAssistantHost);
}

// One profile for the support pages, kept off the record.
QWebEngineProfile* supportProfile() {
  // The constructor without a storage name is what keeps the profile in memory only. The
  // application object owns it, so the first call has to come after that object exists.
  static QWebEngineProfile* profile = new QWebEngineProfile(QCoreApplication::instance());
  return profile;
}

// The window's page: every navigation goes through the window's decision,
// scripts open no windows, alerts and confirmations are dialogs.
class SupportPage : public QWebEnginePage {
 public:
  SupportPage(SupportAssistant* window, QObject* parent) : QWebEnginePage(supportProfile(), parent), window_(window) {
    connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
      // The signal hands over a const reference while rejecting changes the error's state, hence
      // the copy.
      QWebEngineCertificateError refused = error;
      logError(u"Certificate refused for %1: %2"_qs.arg(refused.url().toDisplayString(QUrl::RemoveUserInfo),
                                                         refused.description()));
      refused.rejectCertificate();
    });
  }
  // Cut off from its window (the window is closing): only blank content
  // loads any more.
  void detach() { window_ = nullptr; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    (void)isMainFrame;
    // setHtml reaches the engine as a data: address, so this scheme has to stay allowed for
    // finishClosing to blank the page after detach.
    if (!window_) return url.scheme() == u"about"_qs || url.scheme() == u"data"_qs;
    // The engine calls script navigations link clicks too: only one that
    // follows the user's own click or key counts as a click.
    const bool other = type == NavigationTypeTyped || type == NavigationTypeRedirect || type == NavigationTypeOther ||
                       (type == NavigationTypeLinkClicked && !window_->hadRecentUserInput());
    return SupportAssistant::handleNavigationRequest(window_, url, other);
  }
  // Null makes the engine drop the request, which covers links that ask for a new window as well
  // as scripts.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptAlert(const QUrl&, const QString& message) override {
    QMessageBox box(QMessageBox::NoIcon, u"JavaScript"_qs, u"JavaScript"_qs, QMessageBox::Ok, sharedWindow);
    box.setInformativeText(message);
    box.exec();
  }
  bool javaScriptConfirm(const QUrl&, const QString& message) override {
    QMessageBox box(QMessageBox::NoIcon, u"JavaScript"_qs, u"JavaScript"_qs, QMessageBox::Ok | QMessageBox::Cancel,
                    sharedWindow);
    box.setInformativeText(message);
    // Dismissing the dialog with Escape counts as Cancel, so the script gets false.
    return box.exec() == QMessageBox::Ok;
  }

 private:
  SupportAssistant* window_;
};

// Asks before an extra is installed or removed; a consent function, if set, answers in place of
// the dialog. The name shown is the last path segment: in "/extras/Tool.zip" the last slash is at
// 7, so the text from 8 on, "Tool.zip", is used. Without a slash lastIndexOf gives -1 and the
// whole path is kept.
bool askConsent(const QUrl& url, bool install) {
  if (extraConsent) return extraConsent(url, install);
  const QString path = url.path();
  const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(u'/') + 1).toUtf8());
  const QString question = install ? webKitTr("Install the extra \u201C%1\u201D?").arg(name)
                                   : webKitTr("Remove the extra \u201C%1\u201D?").arg(name);
  return QMessageBox::question(sharedWindow, question, question) == QMessageBox::Yes;
}

}  // namespace

// Pure decision without side effects; the order of the tests is the rule. Download addresses come
// first, so they are recognised even when no click started the load, and handleNavigationRequest
// still asks the user. Next come loads without a click, then clicks on support pages, application
// requests, and last the links for the browser.
SupportNavigation decideSupportNavigation(const QUrl& url, bool isNavigationTypeOther, const QUrl& ownURL,
                                          const QUrl& currentPage, const SupportHosts& hosts) {
  if (isWeb(url)) {
    for (const QString& host : hosts.downloadHosts) {
      if (!isHost(url, host)) continue;
      // Only the presence of the key counts, not its value: "x.zip?type=a" installs and
      // "x.zip?type" does too. This test precedes the removal test, so an address that satisfies
      // both is an install.
      if (QUrlQuery(url).hasQueryItem(u"type"_qs)) return SupportNavigation::InstallExtra;
      if (url.toString(QUrl::FullyEncoded).endsWith(u"?remove"_qs)) return SupportNavigation::RemoveExtra;
      // A download host's address of neither form is no extra; it leaves the loop and is judged by
      // the general rules below like any other link.
      break;
    }
  }
  // Script redirects and other loads no click started: the window's own
  // page and the support host only.
  if (isNavigationTypeOther) {
    // The fragment is left out so that a jump within the page, such as from "?page=a" to
    // "?page=a#top", still counts as the window's own page. The empty check matters when there is
    // no window or nothing has been loaded yet.
    if (!ownURL.isEmpty() && url.adjusted(QUrl::RemoveFragment) == ownURL.adjusted(QUrl::RemoveFragment))
      return SupportNavigation::Load;
    return isSupportPage(url, hosts) ? SupportNavigation::Load : SupportNavigation::Refuse;
  }
  if (isSupportPage(url, hosts)) return SupportNavigation::Load;
  // The application's own requests come only from the support host's pages.
  if (!isWeb(url) && url.scheme() != u"mailto"_qs) {
    // The page on display is tested here, not the requested address, which has a scheme of its own
    // and names no support host.
    return isSupportPage(currentPage, hosts) ? SupportNavigation::AskApplication : SupportNavigation::Refuse;
  }
  // Only clicked web links off the support host and mailto links get this far.
  if (isHost(url, hosts.testHost)) return SupportNavigation::Refuse;
  return SupportNavigation::OpenInBrowser;
}

QUrl supportAssistantPageURL(const QUrl& base, const QString& page, const QString& parameters,
                             const SupportFeed& feed, const QStringList& installedNames) {
  QString s = base.toString(QUrl::FullyEncoded);
  if (!feed.product().isEmpty() && !feed.edition().isEmpty() && !s.contains(u"welcomeassistant"_qs)) {
    // All three values go into one arg call on purpose. Chained calls would search the inserted
    // text again: product "A/B" is encoded as "A%2FB", and its "%2" would then be taken for the
    // edition's place.
    s += u"?product=%1&edition=%2&version=%3"_qs.arg(QString::fromLatin1(QUrl::toPercentEncoding(feed.product())),
                                                      QString::fromLatin1(QUrl::toPercentEncoding(feed.edition())),
                                                      QString::number(feed.version()));
  } else {
    s += u"?app=%1"_qs.arg(feed.applicationName());
  }
  QStringList names;
  // Encoding each name turns a ";" inside it into "%3B", so the joining ";" stays unambiguous.
  // With no extras the key is still sent, with an empty value.
  for (const QString& name : installedNames) names.append(QString::fromLatin1(QUrl::toPercentEncoding(name)));
  s += u"&extras="_qs + names.join(u';');
  s += u"&page="_qs + page;
  // Appended as it stands, so parameters must bring its own leading "&"; otherwise it would run
  // into the page value.
  if (!parameters.isEmpty()) s += parameters;
  return QUrl(s);
}

// Makes the argument a script string by way of JSON, which escapes quotes, backslashes and line
// breaks. For a"b the array is ["a\"b"]; dropping the first and last character leaves "a\"b" with
// its quotes. The function name is inserted unescaped and has to be a plain identifier.
QString supportScriptCall(const QString& function, const QString& argument) {
  QByteArray literal = QJsonDocument(QJsonArray{argument}).toJson(QJsonDocument::Compact);
  literal = literal.mid(1, literal.size() - 2);  // the array's one element
  return u"%1(%2);"_qs.arg(function, QString::fromUtf8(literal));
}

// --- The window --------------------------------------------------------------

void SupportAssistant::setFeed(SupportFeed* f) { feedOverride = f; }
// Set this before the window is created: the constructor connects to the signals of the object
// that is current then, while later calls through extras() would already reach the new one.
void SupportAssistant::setExtras(SupportExtras* e) { extrasOverride = e; }
void SupportAssistant::setRequestHandler(SupportAssistantRequestHandler* handler) { requestHandler = handler; }
void SupportAssistant::setURLOpener(std::function<bool(const QUrl&)> opener) { urlOpener = std::move(opener); }
void SupportAssistant::setExtraConsent(std::function<bool(const QUrl&, bool)> consent) {
  extraConsent = std::move(consent);
}

SupportAssistant* SupportAssistant::sharedInstance() { return sharedWindow; }

// Returns the existing window whatever the name, so a welcome window also serves a later support
// page. The name is checked only when a window has to be made; an unknown one, or an engine that
// can't start, gives null.
SupportAssistant* SupportAssistant::sharedInstanceWithNibNamed(const QString& name) {
  if (!sharedWindow) {
    if (name != u"WelcomeAssistant"_qs && name != u"SupportAssistant"_qs) return nullptr;
    QString reason;
    if (!webViewsCanStart(&reason)) {
      logInfo(u"No web view can start here (%1): no support window"_qs.arg(reason));
      return nullptr;
    }
    sharedWindow = new SupportAssistant(name);
  }
  return sharedWindow;
}

void SupportAssistant::closeShared() {
  if (sharedWindow) sharedWindow->closeWindow();
}

namespace {

// Without a web view (the engine would end the process) the page opens in
// the user's browser instead, with a line in the log.
bool openOutsideWhenNoWebView(const QUrl& url, const QString& page, const QString& parameters) {
  QString reason;
  // An open window proves that the engine runs, so the check is skipped then. False tells the
  // caller to go on with the window.
  if (sharedWindow || webViewsCanStart(&reason)) return false;
  const std::optional<QVariantMap> installed = extras().installedExtras();
  const QUrl pageURL =
      supportAssistantPageURL(url, page, parameters, feed(), installed ? installed->keys() : QStringList());
  logInfo(u"No web view can start here (%1): opening %2 in the browser"_qs.arg(
      reason, pageURL.toDisplayString(QUrl::RemoveUserInfo)));
  if (urlOpener)
    urlOpener(pageURL);
  else
    QDesktopServices::openUrl(pageURL);
  // True means the request was dealt with here, not that a browser really opened.
  return true;
}

}  // namespace

// Takes the browser route first, because sharedInstanceWithNibNamed would only return null without
// a web view. True means that a load was started or handed to the browser; how the load ends is
// reported by pageLoadFinished.
bool SupportAssistant::loadWelcomeAssistantWithParameters(const QString& parameters) {
  // No maker's site named by this installation: no page to load.
  if (feed().hosts().supportAssistantHost.isEmpty()) return false;
  const QUrl url(u"https://%1/welcomeassistant/index.html"_qs.arg(feed().hosts().supportAssistantHost));
  if (openOutsideWhenNoWebView(url, QString(), parameters)) return true;
  SupportAssistant* window = sharedInstanceWithNibNamed(u"WelcomeAssistant"_qs);
  if (!window) return false;
  return window->loadAssistantAtURL(url, QString(), parameters);
}

bool SupportAssistant::loadSupportAssistantWithPage(const QString& page, const QString& parameters) {
  if (feed().hosts().supportAssistantHost.isEmpty()) return false;
  const QUrl url(u"https://%1/"_qs.arg(feed().hosts().supportAssistantHost));
  if (openOutsideWhenNoWebView(url, page, parameters)) return true;
  SupportAssistant* window = sharedInstanceWithNibNamed(u"SupportAssistant"_qs);
  if (!window) return false;
  return window->loadAssistantAtURL(url, page, parameters);
}

// Carries out the decision and tells the engine whether to navigate. Only Load returns true; the
// other outcomes do their work here and return false, so the window stays on its page. The window
// may be null, in which case own and current addresses are empty.
bool SupportAssistant::handleNavigationRequest(SupportAssistant* window, const QUrl& url, bool isNavigationTypeOther) {
  const QUrl own = window ? window->ownURL_ : QUrl();
  const QUrl current = window ? window->webView_->url() : QUrl();
  switch (decideSupportNavigation(url, isNavigationTypeOther, own, current, feed().hosts())) {
    case SupportNavigation::Load:
      return true;
    case SupportNavigation::InstallExtra:
      if (askConsent(url, true)) extras().installExtra(url, false);
      return false;
    case SupportNavigation::RemoveExtra:
      if (askConsent(url, false)) extras().removeExtra(url.toString());
      return false;
    case SupportNavigation::AskApplication:
      // A false answer means the handler has taken the request over. With true, or without a
      // handler, it falls through to the log as refused.
      if (requestHandler && !requestHandler->assistantLoadRequest(window, url)) return false;
      logInfo(u"Refused the request %1"_qs.arg(url.toDisplayString(QUrl::RemoveUserInfo)));
      return false;
    case SupportNavigation::OpenInBrowser:
      if (urlOpener)
        urlOpener(url);
      else
        QDesktopServices::openUrl(url);
      return false;
    case SupportNavigation::Refuse:
      return false;
  }
  return false;
}

// Builds the window hidden; loadAssistantAtURL fills in the checkboxes and arranges for it to be
// shown.
SupportAssistant::SupportAssistant(const QString& nibName)
    : QWidget(nullptr, Qt::Window),
      nibName_(nibName),
      webView_(new QWebEngineView(this)),
      closeButton_(new QPushButton(webKitTr("Close"), this)),
      startupButton_(new QCheckBox(this)),
      installButton_(new QCheckBox(webKitTr("Install new extras automatically"), this)),
      progressIndicator_(new QProgressBar(this)) {
  setObjectName(nibName);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(applicationDisplayName());
  // The size has to be set before the move at the end, which centres by it: on a free area of 1920
  // by 1080 the centres are (959, 539) and (449, 339), so the window goes to (510, 200).
  resize(900, 680);
  configure(webView_);
  // An empty range makes the bar a busy indicator without a percentage.
  progressIndicator_->setRange(0, 0);
  progressIndicator_->setTextVisible(false);
  progressIndicator_->setFixedSize(48, 10);
  progressIndicator_->hide();
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(12, 8, 12, 12);
  bar->addWidget(startupButton_);
  bar->addWidget(installButton_);
  bar->addStretch(1);
  bar->addWidget(progressIndicator_);
  bar->addWidget(closeButton_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(webView_, 1);
  column->addLayout(bar);
  connect(closeButton_, &QPushButton::clicked, this, &SupportAssistant::closeWindow);
  connect(startupButton_, &QCheckBox::toggled, this, &SupportAssistant::startupButtonAction);
  connect(installButton_, &QCheckBox::toggled, this, &SupportAssistant::installButtonAction);
  connect(&showTimer_, &QTimer::timeout, this, &SupportAssistant::makeKeyAndOrderFront);
  showTimer_.setSingleShot(true);
  connect(webView_, &QWebEngineView::loadStarted, this, [this] {
    // Mouse and key events go to the engine's inner widget, not to the view. That widget is the
    // focus proxy and can be replaced, so every load start looks it up again and watches a new
    // one.
    QWidget* input = webView_->focusProxy();
    if (input && input != watchedInput_) {
      input->installEventFilter(this);
      watchedInput_ = input;
    }
  });
  connect(webView_, &QWebEngineView::loadFinished, this, [this](bool ok) {
    // A failure while closing is expected, as the page is being emptied, and isn't logged.
    if (!ok && !closing_) logError(u"Couldn't load %1"_qs.arg(webView_->url().toDisplayString(QUrl::RemoveUserInfo)));
    // A successful load shows the window ahead of the timer. Later loads in the same window find
    // showPending_ cleared and don't bring it to the front again.
    if (ok && showPending_) {
      showTimer_.stop();
      makeKeyAndOrderFront();
    }
    emit pageLoadFinished(ok);
  });
  SupportExtras& e = extras();
  connect(&e, &SupportExtras::extraInstalled, this, [this](const QString& name) { didDownloadExtraNamed(name); });
  connect(&e, &SupportExtras::extraRemoved, this, &SupportAssistant::didRemoveExtraNamed);
  connect(&e, &SupportExtras::downloadsDidStart, this, &SupportAssistant::startAnimation);
  connect(&e, &SupportExtras::downloadsDidEnd, this, &SupportAssistant::stopAnimation);
  // Downloads that began before this window existed have already sent their start signal, so the
  // indicator catches up here.
  if (e.downloadsInProgress() > 0) startAnimation();
  // Centred on the screen it opens on.
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

// Covers a window deleted without finishClosing. The view and its page are children and outlive
// this destructor body, so the page must lose its pointer to the window first.
SupportAssistant::~SupportAssistant() {
  if (auto* page = dynamic_cast<SupportPage*>(webView_->page())) page->detach();
}

// Sets up the window's own view and those from webViewWithHTML alike. The page is a child of the
// view and goes with it.
void SupportAssistant::configure(QWebEngineView* view) {
  auto* page = new SupportPage(this, view);
  QWebEngineSettings* settings = page->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
  view->setPage(page);
  // Otherwise a file or link dropped on the view could start a navigation.
  view->setAcceptDrops(false);
  // The page's own history steps and page zoom, as in the program's other
  // web views (the navigation rules above still decide every load).
  view->addActions(download_helper::webViewActions(view, [view] { return view->page(); }));
  // The context menu offers only printing (Ctrl+P does the same): no
  // navigation, reload or download that the rules would have to refuse.
  QAction* printItem = addPrintAction(view);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view, &QWidget::customContextMenuRequested, view, [view, printItem](const QPoint& where) {
    // popup returns at once, so the menu lives on the heap and deletes itself on closing. It
    // doesn't own printItem, which is therefore there for the next menu.
    auto* menu = new QMenu(view);
    menu->setObjectName(QStringLiteral("supportContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(printItem);
    menu->popup(view->mapToGlobal(where));
  });
}

// Loads a page into the window, new or already open. Only an empty base address gives false; a
// failed load is reported later through pageLoadFinished.
bool SupportAssistant::loadAssistantAtURL(const QUrl& url, const QString& page, const QString& parameters) {
  if (url.isEmpty()) return false;
  SupportFeed& f = feed();
  SupportExtras& e = extras();
  {
    // Setting the boxes would emit toggled, and the two button actions would write the values just
    // read back as if the user had chosen them.
    const QSignalBlocker b1(startupButton_), b2(installButton_);
    startupButton_->setChecked(f.shouldShowOnStartup());
    startupButton_->setText(webKitTr("Show this window when %1 opens").arg(QCoreApplication::applicationName()));
    installButton_->setChecked(e.shouldInstallExtrasAutomatically());
  }
  installButton_->setVisible(f.isFeedReady());
  closeButton_->setText(webKitTr("Close"));
  const std::optional<QVariantMap> installed = e.installedExtras();
  // Has to be set before the load: the page asks handleNavigationRequest about this very
  // navigation, which counts as one without a click and is compared with ownURL_.
  ownURL_ = supportAssistantPageURL(url, page, parameters, f, installed ? installed->keys() : QStringList());
  webView_->load(ownURL_);
  showPending_ = true;
  // A slow or failing page holds the window back for one second at most. Another call restarts the
  // second, and an open window is then brought to the front.
  showTimer_.start(1000);
  return true;
}

// Reached from the timer or from a finished load, whichever comes first; clearing both marks keeps
// the other from raising the window again.
void SupportAssistant::makeKeyAndOrderFront() {
  showPending_ = false;
  showTimer_.stop();
  if (closing_) return;
  show();
  raise();
  activateWindow();
}

// Starts closing, and may leave the end of it to a running print.
void SupportAssistant::closeWindow() {
  // After the event loop has ended there is no later: the page must go now.
  const bool quitting = QThread::currentThread()->loopLevel() == 0;
  // Repeated calls do nothing, with one exception: a window still waiting for its print when the
  // application quits must come through again, since the callback it waits for may no longer be
  // delivered.
  if (closing_ && !(waitingForPrint_ && quitting)) return;
  closing_ = true;
  showTimer_.stop();
  showPending_ = false;
  // The engine crashes on a page emptied or deleted under a running print:
  // the window leaves the screen at once, and goes once its prints end.
  if (isPrinting(webView_)) {
    hide();
    if (!quitting) {
      waitingForPrint_ = true;
      afterPrinting(webView_, this, [this] {
        // A call at quit may have finished the closing in the meantime, which clears this mark.
        if (waitingForPrint_) finishClosing();
      });
      return;
    }
    // Quitting: the print may end first, for a while.
    QEventLoop wait;
    afterPrinting(webView_, &wait, [&wait] { wait.quit(); });
    // Whichever comes first, the print's end or this limit, ends the local loop. The timer is tied
    // to the loop object, so a late shot has nothing left to reach.
    QTimer::singleShot(PrintEndWaitAtQuit, &wait, &QEventLoop::quit);
    wait.exec();
  }
  finishClosing();
}

// Detaching must come before blanking: while attached, the page would put the blank address to the
// window's rules, which refuse it as a load without a click.
void SupportAssistant::finishClosing() {
  waitingForPrint_ = false;
  if (auto* p = dynamic_cast<SupportPage*>(webView_->page())) p->detach();
  webView_->setHtml(QString());
  close();
  // Ensures deletion also for a window already hidden or never shown. A repeated deleteLater is
  // harmless, and as deletion is deferred, using the members after close() is fine.
  if (!testAttribute(Qt::WA_DeleteOnClose) || !isVisible()) deleteLater();
}

// Closing by the title bar arrives with closing_ unset and is sent through closeWindow. When
// closing began with the button or closeShared, the close() in finishClosing arrives with it set
// and goes on to QWidget.
void SupportAssistant::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    closeWindow();
    return;
  }
  QWidget::closeEvent(event);
}

bool SupportAssistant::eventFilter(QObject* watched, QEvent* event) {
  // The release counts as well as the press, because a link is followed on release, which can come
  // long after the press. The event itself is passed on untouched.
  if (watched == watchedInput_ && (event->type() == QEvent::MouseButtonPress ||
                                   event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyPress))
    userInput_.start();
  return QWidget::eventFilter(watched, event);
}

void SupportAssistant::didDownloadExtraNamed(const QString& name) {
  // Runs asynchronously in whatever page is shown, and the result is dropped. A page without this
  // function only gets a script error of its own.
  webView_->page()->runJavaScript(supportScriptCall(u"newExtraInstalled"_qs, name));
}

void SupportAssistant::didRemoveExtraNamed(const QString& name) {
  webView_->page()->runJavaScript(supportScriptCall(u"extraRemoved"_qs, name));
}

// No count is kept here; the indicator simply follows the start and end signals.
void SupportAssistant::startAnimation() { progressIndicator_->show(); }
void SupportAssistant::stopAnimation() { progressIndicator_->hide(); }

// Stored at once on each change by the user, so closing the window has nothing left to save.
void SupportAssistant::startupButtonAction(bool on) { feed().setShouldShowOnStartup(on); }
void SupportAssistant::installButtonAction(bool on) { extras().setShouldInstallExtrasAutomatically(on); }

// The view is created without a parent, so it belongs to the caller. It gets the same page rules
// and print menu as the window's own view.
QWebEngineView* SupportAssistant::webViewWithHTML(const QString& html) {
  auto* view = new QWebEngineView;
  configure(view);
  view->setHtml(html, QUrl());
  return view;
}

}  // namespace orvix::assistants
