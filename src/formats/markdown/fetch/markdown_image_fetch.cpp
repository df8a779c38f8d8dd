/*
 * Makes a fetcher that downloads one image per call and returns its bytes, or none on failure. A
 * delegate created for that call applies the limits while the transfer runs. Once the task has
 * run, the fetcher checks the outcome again before it hands out the data.
 */
#include "formats/markdown/fetch/markdown_image_fetch.h"

#include <QElapsedTimer>

#include "web/transport/download_request.h"
#include "web/transport/http_request.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::formats {

namespace {

class LimitedDownload : public web::DownloadRequestDelegate {
 public:
  // The clock starts here, so each download needs its own delegate, made just before its task.
  explicit LimitedDownload(MarkdownImageFetchLimits limits) : limits_(limits) { clock_.start(); }

  bool shouldCancelURLSession(void*, Error*) override {
    return clock_.elapsed() > qint64(limits_.timeoutSeconds * 1000);
  }
  bool acceptResponse(web::DownloadRequestTask*, const web::URLResponse& response, void*, Error*) override {
    const int64_t status = response.statusCode();
    if (status < 200 || status > 299) return false;
    // This is only the announced length; the bytes that really arrive are measured in
    // shouldContinueDownloadingRequest().
    return response.expectedContentLength() <= limits_.maximumBytes;
  }
  bool acceptRedirectResponse(web::DownloadRequestTask*, const web::URLResponse&, const web::URLRequest& request,
                              void*, Error*) override {
    // The fetcher checks only the first address, so a redirect to another scheme has to be stopped
    // here.
    return web::isHTTPStringURL(request.url().absoluteString());
  }
  bool shouldContinueDownloadingRequest(web::DownloadRequestTask*, const web::URLRequest&, const QByteArray& data,
                                        void*, Error*) override {
    return data.size() <= limits_.maximumBytes && !shouldCancelURLSession(nullptr, nullptr);
  }

 private:
  MarkdownImageFetchLimits limits_;
  QElapsedTimer clock_;
};

}  // namespace

MarkdownImageFetcher httpMarkdownImageFetcher(MarkdownImageFetchLimits limits) {
  // The limits are captured by value, so the fetcher can outlive the caller's copy.
  return [limits](const web::URL& url) -> QByteArray {
    if (!web::isHTTPStringURL(url.absoluteString())) return QByteArray();
    web::URLRequest request = web::downloadRequestWithURL(url);
    request.setTimeoutInterval(limits.timeoutSeconds);
    LimitedDownload delegate(limits);
    web::DownloadRequestTask task(web::URLSessionConfiguration::ephemeralSessionConfiguration(), request, &delegate,
                                  nullptr);
    task.resume();
    if (task.error() || task.response().statusCode() < 200 || task.response().statusCode() > 299) return QByteArray();
    // A body of exactly maximumBytes is still accepted.
    if (task.data().size() > limits.maximumBytes) return QByteArray();
    return task.data();
  };
}

}  // namespace orvix::formats
