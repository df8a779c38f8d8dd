// The engine's page class and the policies every engine page follows.
//
// `XWebView` is the off-screen page of a capture: it refuses certificate
// errors, keeps its request filter, answers script dialogs "no", opens no
// windows, cancels authentication and applies the navigation policy. A page
// rendered from given markup has `blocksRenavigation` set: once its own load
// has begun, no navigation may take the main frame anywhere else (a script
// changing the location, a refresh, a form submission, a link), so the
// capture always shows the markup it was given.
//
// Only the engine's own sources include this header (it needs the engine's
// headers); everything runs on the main thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <atomic>
#include <memory>

class QAuthenticator;

namespace orvix::download_helper {

// Per page: the referrer and user agent on its requests, `file:` only under
// a `file:` page, images blocked on request, and the resource filter
// (`willSendRequest`).
class RequestFilter : public QWebEngineUrlRequestInterceptor {
 public:
  RequestFilter(QByteArray referrer, QByteArray userAgent, bool blockImages, bool fileTopLevel)
      : referrer_(std::move(referrer)), userAgent_(std::move(userAgent)), blockImages_(blockImages),
        fileTopLevel_(fileTopLevel) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  // A main-frame request has gone out (the page's load has begun).
  bool mainFrameRequestSent() const { return mainFrameRequestSent_.load(); }

 private:
  std::atomic<bool> mainFrameRequestSent_{false};
  QByteArray referrer_;
  QByteArray userAgent_;
  bool blockImages_;
  bool fileTopLevel_;
};

// The answer of a policy decision.
enum class PolicyDecision {
  Use,     // the navigation goes ahead
  Ignore,  // refused
  None,    // no decision (the engine's default, which here refuses)
};

// The navigation policy of engine pages. Refused: a request without a URL;
// a main-frame navigation of a page that blocks renavigation once its main
// frame has a document; a URL with a scheme that is neither usable
// (`isUsableURL`) nor an "about:" URL. A URL without a scheme gets no
// decision.
PolicyDecision decidePolicyForNavigationAction(const QUrl& url, bool mainFrame, bool mainFrameHasDataSource,
                                               bool blocksRenavigation);
// New windows are always refused: engine pages never open windows.
PolicyDecision decidePolicyForNewWindowAction(const QUrl& url);
// Every authentication challenge is cancelled (the authenticator is left
// empty): protected pages capture their error page or nothing.
void didReceiveAuthenticationChallenge(QAuthenticator* authenticator);
// The resource filter: false drops the request. File and data URLs and
// requests without a URL pass (the request filter decides about `file:`);
// advertisement, image-advertisement and engine-crashing URLs are dropped.
bool willSendRequest(const QUrl& url);

class XWebView : public QWebEnginePage {
  Q_OBJECT
 public:
  XWebView(QWebEngineProfile* profile, std::unique_ptr<RequestFilter> filter);
  ~XWebView() override;

  // A new page of the profile with its filter; the caller owns it.
  static XWebView* newWebViewWithFrame(QWebEngineProfile* profile, std::unique_ptr<RequestFilter> filter);

  // The application name for the user agent (initUserAgent); empty at first.
  QString applicationNameForUserAgent() const { return applicationName_; }
  void setApplicationNameForUserAgent(const QString& name) { applicationName_ = name; }

  bool blocksRenavigation() const { return blocksRenavigation_; }
  void setBlocksRenavigation(bool blocks) { blocksRenavigation_ = blocks; }

  // The capture is about to start the page's own load: the next main-frame
  // navigation is that load (markup given as a string arrives as a data:
  // URL) and is let through; every later one meets the policy with the
  // main frame's document in place. Loads the program starts itself (the
  // engine's typed loads and history steps) always go ahead: the engine
  // checked their URLs before it started them, and no page can start one.
  void expectOwnLoad() {
    ownLoadPending_ = true;
    hasDataSource_ = false;
  }
  bool hasDataSource() const { return hasDataSource_; }
  // Main-frame navigations refused so far.
  int refusedNavigations() const { return refused_; }
  // Whether the main frame has gone to this URL (its own load, a redirect,
  // a navigation let through): only such a URL can be the page's own
  // document. A download the page starts (a download link, a frame's file)
  // is never one.
  bool isMainFrameURL(const QUrl& url) const { return mainFrameURLs_.contains(url); }
  // A main-frame request of the page has gone out to the network.
  bool mainFrameRequestSent() const { return filter_ && filter_->mainFrameRequestSent(); }

  // Drops the page's listeners and its document (loads empty markup), so
  // nothing more of it runs.
  void invalidateWebView();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

 private:
  std::unique_ptr<RequestFilter> filter_;
  QString applicationName_;
  bool blocksRenavigation_ = false;
  bool ownLoadPending_ = false;
  bool hasDataSource_ = false;
  int refused_ = 0;
  QList<QUrl> mainFrameURLs_;
};

}  // namespace orvix::download_helper
