#include "app/findpanel/favicons.h"

#include <QImage>
#include <QRegularExpression>
#include <memory>

#include "formats/charsets.h"
#include "formats/html/page_resources.h"
#include "services/workspace/web_icon_storage.h"
#include "web/transport/download_request.h"
#include "web/transport/http_request.h"

namespace orvix::app {
namespace {

constexpr uint64_t kUTF8Encoding = 4;

// Stops a transfer that grows past its limit, announces more than it or is
// redirected away from http and https, or whose workers are cancelled.
class LimitedTransfer : public web::DownloadRequestDelegate {
 public:
  LimitedTransfer(qint64 limit, const WorkerGroup* workers) : limit_(limit), workers_(workers) {}
  bool shouldCancelURLSession(void*, Error*) override { return workers_ && workers_->stopRequested(); }
  bool acceptResponse(web::DownloadRequestTask*, const web::URLResponse& response, void*, Error*) override {
    return response.expectedContentLength() <= limit_;
  }
  bool acceptRedirectResponse(web::DownloadRequestTask*, const web::URLResponse&, const web::URLRequest& request, void*,
                              Error*) override {
    return isFetchableFaviconURL(request.url().toQUrl());
  }
  bool shouldContinueDownloadingRequest(web::DownloadRequestTask*, const web::URLRequest&, const QByteArray& data,
                                        void*, Error*) override {
    exceeded_ = exceeded_ || data.size() > limit_;
    return !exceeded_;
  }
  bool exceeded() const { return exceeded_; }

 private:
  qint64 limit_;
  const WorkerGroup* workers_;
  bool exceeded_ = false;
};

}  // namespace

bool isFetchableFaviconURL(const QUrl& url) {
  return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

QUrl faviconURLForPage(const QUrl& page, const QByteArray& pageData, const QString& encodingName) {
  if (pageData.isEmpty()) return {};
  const QString markup = formats::stringWithMarkupData(pageData, encodingName, kUTF8Encoding, page.toString());
  // A page that names no icon has the site's default one, "/favicon.ico"
  // at its root.
  QString reference = formats::htmlFavIcon(markup);
  if (reference.isEmpty()) reference = QStringLiteral("/favicon.ico");
  // Relative references come back rooted ("/icon.png"); one that names
  // another scheme ("data:", "javascript:") is not followed, even rooted.
  static const QRegularExpression scheme(QStringLiteral("^/?([A-Za-z][A-Za-z0-9+.-]*):"));
  const QRegularExpressionMatch match = scheme.match(reference);
  if (match.hasMatch()) {
    const QString name = match.captured(1).toLower();
    if (name != u"http" && name != u"https") return {};
  }
  const QUrl icon = page.resolved(QUrl(reference.trimmed()));
  return isFetchableFaviconURL(icon) ? icon : QUrl();
}

WebFaviconSource::WebFaviconSource(services::WebIconStorage* store, QObject* parent)
    : QObject(parent), store_(store) {
  workers_.setExpiryTimeout(0);  // a download's thread ends with it
}

WebFaviconSource::~WebFaviconSource() {
  // Transfers under way end at their next poll; their answers are dropped.
  workers_.cancel();
}

QImage WebFaviconSource::storedIcon(const QUrl& page) {
  if (!isFetchableFaviconURL(page)) return {};
  services::WebIconStorage& store = store_ ? *store_ : services::WebIconStorage::sharedIconStorage();
  const QString key = services::WebIconStorage::siteKey(page);
  if (key.isEmpty()) return {};
  // The site's own icon: the default icon that the store hands out for a
  // site without one is no reason to skip the download.
  return store.storedIconForURL(page, 16, 16);
}

QByteArray WebFaviconSource::fetch(const QUrl& url, qint64 limit, const QString& referrer, QString* encodingName) {
  return fetch(url, limit, referrer, encodingName, nullptr);
}

QByteArray WebFaviconSource::fetch(const QUrl& url, qint64 limit, const QString& referrer, QString* encodingName,
                                   const WorkerGroup* workers) {
  if (!isFetchableFaviconURL(url)) return {};
  const web::URL target = web::URL::fromQUrl(url);
  const web::URLRequest request =
      web::downloadRequestWithURL(target, {.referrer = referrer.isEmpty() ? web::Referrer() : web::Referrer(referrer),
                                           .userAgent = web::downloadsUserAgent(),
                                           .timeout = kFaviconTimeout});
  LimitedTransfer limiter(limit, workers);
  web::DownloadRequestTask task(web::URLSessionConfiguration::ephemeralSessionConfiguration(), request, &limiter, nullptr);
  task.resume();
  if (task.error() || limiter.exceeded() || task.data().size() > limit) return {};
  const web::URLResponse& response = task.response();
  if (response.statusCode() >= 400) return {};
  if (encodingName) *encodingName = response.textEncodingName();
  return task.data();
}

void WebFaviconSource::download(const QUrl& page, std::function<void(const QUrl&, const QImage&)> done) {
  if (!isFetchableFaviconURL(page) || !done) return;
  ++running_;
  services::WebIconStorage* store = store_;
  workers_.run([this, page, done = std::move(done), store] {
    QString encoding;
    const QByteArray pageData = fetch(page, kMaxPageBytes, QString(), &encoding, &workers_);
    const QUrl iconURL = faviconURLForPage(page, pageData, encoding);
    QImage icon;
    if (!iconURL.isEmpty()) {
      const QByteArray data = fetch(iconURL, kMaxIconBytes, page.toString(QUrl::FullyEncoded), nullptr, &workers_);
      if (!data.isEmpty()) icon.loadFromData(data);
    }
    // Back on the source's thread; dropped once the source is gone.
    WorkerGroup::deliver(this, [this, page, icon, done, store] {
      --running_;
      if (icon.isNull()) return;
      services::WebIconStorage& s = store ? *store : services::WebIconStorage::sharedIconStorage();
      s.addIcon(icon, page);
      done(page, icon);
    });
  });
}

}  // namespace orvix::app
