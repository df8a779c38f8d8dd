/*
 * Controls what an off-screen engine page may load, at two points: the page's navigation check and
 * a filter that sees its requests. The navigation check lets the program's own loads through first
 * and hands the rest to a policy function that keeps no state and gets the page's flags as
 * arguments. The request filter then blocks a request or adds headers to it. expectOwnLoad() has
 * to come before the load it announces, since that load uses up the flag it sets.
 */
#include "download-helper/page_engine/x_web_view.h"

#include <QAuthenticator>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>

#include "download-helper/page_engine/web_view_extensions.h"
#include "platform/log.h"
#include "web/urls/link_classification.h"
#include "web/urls/url.h"
#include "web/urls/url_classification.h"

namespace orvix::download_helper {

namespace {

bool isFileScheme(const QUrl& url) {
  return url.isLocalFile() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

// A URL for the log: no user information, no query.
QString shown(const QUrl& url) { return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery); }

}  // namespace

// The order of the tests matters: the renavigation block comes before the scheme test, so with all
// three flags true even an https URL is refused. With mainFrame false the same URL reaches the
// scheme test, so frames inside a blocked page can still load.
PolicyDecision decidePolicyForNavigationAction(const QUrl& url, bool mainFrame, bool mainFrameHasDataSource,
                                               bool blocksRenavigation) {
  if (url.isEmpty()) return PolicyDecision::Ignore;
  if (mainFrame && mainFrameHasDataSource && blocksRenavigation) return PolicyDecision::Ignore;
  const web::URL u = web::URL::fromString(url.toString(QUrl::FullyEncoded));
  if (u && (web::isUsableURL(u) || web::isAboutURL(u))) return PolicyDecision::Use;
  if (!url.scheme().isEmpty()) return PolicyDecision::Ignore;
  // Only a URL without a scheme gets here. The caller goes ahead on Use alone, so None refuses as
  // well.
  return PolicyDecision::None;
}

PolicyDecision decidePolicyForNewWindowAction(const QUrl&) { return PolicyDecision::Ignore; }

void didReceiveAuthenticationChallenge(QAuthenticator* authenticator) {
  if (authenticator) *authenticator = QAuthenticator();
}

bool willSendRequest(const QUrl& url) {
  // Returning here also spares turning a possibly very long data: URL into text for the pattern
  // checks.
  if (url.isEmpty() || isFileScheme(url) || url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
    return true;
  const QString text = url.toString(QUrl::FullyEncoded);
  return !(web::stringURLIsAdSense(text) || web::stringURLIsImageAd(text) || web::stringURLIsCrashy(text));
}

// The blocking tests come first and return at once, so headers and the main-frame mark are set
// only for requests that go out.
void RequestFilter::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl& url = info.requestUrl();
  const bool mainFrame = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
  if (isFileScheme(url) && !fileTopLevel_) {
    info.block(true);
    return;
  }
  if (!willSendRequest(url)) {
    info.block(true);
    return;
  }
  if (blockImages_ && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage) {
    info.block(true);
    return;
  }
  if (!userAgent_.isEmpty()) info.setHttpHeader("User-Agent", userAgent_);
  // The prefix "http" matches https as well.
  if (mainFrame && !referrer_.isEmpty() && url.scheme().startsWith(QLatin1String("http"))) {
    info.setHttpHeader("Referer", referrer_);
  }
  if (mainFrame) mainFrameRequestSent_ = true;
}

XWebView::XWebView(QWebEngineProfile* profile, std::unique_ptr<RequestFilter> filter)
    : QWebEnginePage(profile), filter_(std::move(filter)) {
  // The page does not take ownership of the interceptor, so filter_ keeps it alive.
  setUrlRequestInterceptor(filter_.get());
  // Whatever the first load was, nothing later is the page's own load.
  connect(this, &QWebEnginePage::loadFinished, this, [this] { ownLoadPending_ = false; });
  connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
    // Rejecting is not a const call and the signal passes a const reference, hence the copy;
    // copies share the same underlying error.
    QWebEngineCertificateError e = error;
    logWarning(QStringLiteral("Certificate refused for %1: %2").arg(e.url().toString(), e.description()));
    e.rejectCertificate();
  });
  connect(this, &QWebEnginePage::authenticationRequired, this,
          [](const QUrl&, QAuthenticator* authenticator) { didReceiveAuthenticationChallenge(authenticator); });
  connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
          [](const QUrl&, QAuthenticator* authenticator, const QString&) {
            didReceiveAuthenticationChallenge(authenticator);
          });
}

// filter_ is destroyed before the base class, so the page must let go of the filter first.
XWebView::~XWebView() { setUrlRequestInterceptor(nullptr); }

XWebView* XWebView::newWebViewWithFrame(QWebEngineProfile* profile, std::unique_ptr<RequestFilter> filter) {
  return new XWebView(profile, std::move(filter));
}

void XWebView::invalidateWebView() {
  invalidateDelegates(this);
  // Without this the empty markup would count as a renavigation, and a page that blocks those
  // would refuse it.
  expectOwnLoad();
  setHtml(QString());
}

bool XWebView::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  // The program's own loads: the capture's first load, typed loads and
  // history steps (no page can start these), and reloads of the page.
  // (A page's own navigations are links, redirects, forms or reloads: the
  // pending own load is never one of those.)
  const bool ownLoad = isMainFrame && ownLoadPending_ && type == NavigationTypeOther;
  // A reload shows the same page again: it takes the page nowhere else.
  const bool reload = type == NavigationTypeReload && isMainFrame && url == this->url();
  if (ownLoad || reload || type == NavigationTypeTyped || type == NavigationTypeBackForward) {
    if (isMainFrame) {
      // Used up here: after expectOwnLoad() the first navigation of type Other passes, and a
      // second one, such as a script changing the location, goes to the policy with hasDataSource_
      // true.
      ownLoadPending_ = false;
      hasDataSource_ = true;
      mainFrameURLs_.append(url);
    }
    return true;
  }
  const PolicyDecision decision = decidePolicyForNavigationAction(url, isMainFrame, hasDataSource_, blocksRenavigation_);
  if (decision == PolicyDecision::Use) {
    if (isMainFrame) {
      hasDataSource_ = true;
      mainFrameURLs_.append(url);
    }
    return true;
  }
  // Refusals in subframes are neither counted nor logged.
  if (isMainFrame) {
    ++refused_;
    logInfo(QStringLiteral("Navigation refused: %1").arg(shown(url)));
  }
  return false;
}

QWebEnginePage* XWebView::createWindow(WebWindowType) {
  decidePolicyForNewWindowAction(QUrl());
  return nullptr;
}

}  // namespace orvix::download_helper
