// The blocking HTTP transfer of worker threads.
//
// DownloadRequestTask runs one request to its end on the calling thread with
// libcurl (one easy handle per task) and hands back the bytes, the last
// request (the redirect target when redirected), the last response and the
// error. A delegate may refuse the response head, each redirect and further
// data, and is asked every 0.5 s whether to cancel.
//
//   DownloadRequestTask task(URLSessionConfiguration::defaultSessionConfiguration(),
//                            downloadRequestWithURL(url), &delegate, nullptr);
//   task.resume();  // blocks; never on the main thread
//   if (!task.error()) use(task.data(), task.response().statusCode());
//
// Redirects are followed by the task itself, never by libcurl, so that every
// hop reaches the delegate; only http and https targets are followed, at most
// 16 hops. Bodies in gzip, deflate and br come back decoded. Certificates
// are always verified. User and password in the URL become a Basic
// "Authorization" header, which is not sent on after a redirect to another
// host or to an http address. HTTP error statuses are no errors: the body
// comes back with the status. Default sessions answer from the URL cache
// and keep cookies in the process's store; see URLSessionConfiguration.
//
// downloadSynchronousUsingReferrer is the one call that builds the request,
// runs it and fills the out-values; the sends and the small-image fetch sit
// beside it.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/error.h"
#include "platform/threads.h"  // isMainThread: blocking transfers refuse it
#include "web/transport/http_request.h"
#include "web/urls/url.h"

namespace orvix::web {

class DownloadRequestTask;
struct CachedURLResponse;

// The kind of session a task runs in. A default session uses the shared
// URL cache (url_cache.h) and, with cookie handling on, the process's cookie
// store (cookie_store.h). An ephemeral one uses neither: its cookies live
// from the first request of a task to its last redirect.
//
// Limits of a whole task (all its redirect hops), 0 for none: at most
// `timeoutIntervalForResource` seconds from start to end, and an abort when
// fewer than `lowSpeedLimit` bytes a second arrive for `lowSpeedTime`
// seconds (waiting for an answer counts as no bytes). Either ends the task
// with kURLErrorTimedOut and a text that names the limit and the URL. The
// standard configurations have neither; the request's own time-out (an idle
// time-out) applies always.
struct URLSessionConfiguration {
  bool ephemeral = false;
  double timeoutIntervalForResource = 0;
  int64_t lowSpeedLimit = 0;
  double lowSpeedTime = 0;
  static URLSessionConfiguration defaultSessionConfiguration() { return {false}; }
  static URLSessionConfiguration ephemeralSessionConfiguration() { return {true}; }
};

// The questions a transfer asks. Every method is optional (the defaults let
// the transfer go on). error is cleared before each call; a refusing or
// cancelling delegate may store the error the task should end with. All
// methods are called on the thread that runs resume().
class DownloadRequestDelegate {
 public:
  virtual ~DownloadRequestDelegate() = default;
  // Every 0.5 s while the transfer runs; YES cancels it.
  virtual bool shouldCancelURLSession(void* context, Error* error);
  // Once the response head of the final (not redirecting) answer arrived.
  virtual bool acceptResponse(DownloadRequestTask* task, const URLResponse& response, void* context, Error* error);
  // Before each redirect: the redirect response and the request that would
  // follow it.
  virtual bool acceptRedirectResponse(DownloadRequestTask* task, const URLResponse& redirectResponse,
                                      const URLRequest& request, void* context, Error* error);
  // After each chunk of data, with all data received so far.
  virtual bool shouldContinueDownloadingRequest(DownloadRequestTask* task, const URLRequest& request,
                                                const QByteArray& receivedData, void* context, Error* error);
};

class DownloadRequestTask {
 public:
  // The delegate is not owned and must outlive resume(); context is handed
  // back to it unchanged.
  DownloadRequestTask(const URLSessionConfiguration& configuration, const URLRequest& request,
                      DownloadRequestDelegate* delegate, void* context);
  ~DownloadRequestTask();
  DownloadRequestTask(const DownloadRequestTask&) = delete;
  DownloadRequestTask& operator=(const DownloadRequestTask&) = delete;

  // Runs the transfer and returns when it is over. Refused on the main
  // thread (a failed debug assertion and an error, nothing is sent).
  void resume();
  // Ends the transfer and stores the error as the task's error (an empty
  // error clears an earlier one; the cancellation error then takes its
  // place). Safe from any thread.
  void cancelTask(const Error& error);

  const URLSessionConfiguration& configuration() const { return configuration_; }
  void setConfiguration(const URLSessionConfiguration& c) { configuration_ = c; }
  // The bytes received (partial after a cancellation; null until the first
  // bytes).
  const QByteArray& data() const { return data_; }
  // The last request: the redirect target when redirected.
  const URLRequest& request() const { return request_; }
  void setRequest(const URLRequest& request) { request_ = request; }
  // The last response or redirect response; nil before any.
  const URLResponse& response() const { return response_; }
  void setResponse(const URLResponse& response) { response_ = response; }
  Error error() const;
  void setError(const Error& error);

 private:
  struct Transfer;
  friend struct Transfer;
  void run();
  void answerFromCache(const CachedURLResponse& cached);
  void deliverCachedData(const QByteArray& data);

  URLSessionConfiguration configuration_;
  URLRequest request_;
  DownloadRequestDelegate* delegate_;
  void* context_;
  QByteArray data_;
  URLResponse response_;
  mutable std::mutex errorLock_;
  Error error_;
  std::atomic<bool> completed_{false};
  std::atomic<bool> cancelled_{false};
  std::mutex multiLock_;
  void* multi_ = nullptr;  // the running transfer's multi handle, for wake-ups
};

// Where a blocking download reports its response; each may be null.
struct DownloadResponseOutputs {
  QString* MIMEType = nullptr;               // the response's MIME type
  QString* encodingName = nullptr;           // its text encoding name
  QString* lastModified = nullptr;           // its "Last-Modified" (null without one)
  int64_t* statusCode = nullptr;             // 0 without an HTTP response
  URL* forward = nullptr;                    // the final request's URL when it differs, else nil
  Error* error = nullptr;                    // the transfer's error
  int64_t* expectedContentLength = nullptr;  // -1 without a response
};

// How a blocking download runs: who watches it and in which session.
struct DownloadRun {
  DownloadRequestDelegate* delegate = nullptr;  // told of the transfer; may be null
  void* context = nullptr;                      // handed to the delegate
  URLSessionConfiguration configuration = URLSessionConfiguration::defaultSessionConfiguration();  // its limits
};

// Downloads the URL: builds the request (downloadRequestWithURL, which sets
// the extra header fields over its own), adds the browser fields for
// search-engine pages and runs it. The result is the data received (partial
// after a cancellation; null when nothing arrived). A URL that is not
// loadable logs "Invalid download: <URL>" (without user and password) and
// gives null.
QByteArray downloadSynchronousUsingReferrer(const URL& url, const DownloadRequestOptions& request,
                                            const DownloadResponseOutputs& outputs = {},
                                            const DownloadRun& run = {});

// What a caller that describes its wishes through a plug-in object may set;
// each is used only when present.
struct DownloadPlugin {
  std::optional<QString> userAgent;
  std::optional<double> timeout;
  std::optional<bool> HTTPShouldHandleCookies;
};
// The wishes applied to a URL: the plug-in's user agent (a search-engine
// page whose agent is missing, empty or the downloads agent gets
// GoogleUserAgent for provider 1, else WebKitUserAgent), its time-out (else
// 0, the default) and its cookie handling (else YES; never for provider 1).
struct DownloadWishes {
  QString userAgent;
  double timeout = 0;
  bool handleCookies = true;
};
DownloadWishes downloadWishes(const URL& url, const DownloadPlugin* plugin);
// The blocking download with the plug-in's wishes, no cache and the default
// method (a null plug-in: no agent of its own, cookies on, default time-out).
// The wishes replace the request's user agent, cookie handling and time-out.
QByteArray downloadUsingReferrer(const URL& url, DownloadRequestOptions request, const DownloadResponseOutputs& outputs,
                                 const DownloadRun& run, const DownloadPlugin* plugin);

// A session: a configuration and the blocking and asynchronous sends.
class URLSession {
 public:
  explicit URLSession(const URLSessionConfiguration& configuration) : configuration_(configuration) {}
  // One ephemeral session for the life of the process.
  static URLSession& sharedEphemeralSession();
  const URLSessionConfiguration& configuration() const { return configuration_; }

  // Blocking send (not on the main thread). A nil request: outputs nil,
  // result null.
  QByteArray sendSynchronousRequest(const URLRequest& request, URLResponse* response, Error* error) const;
  // Sends on a worker thread and calls the handler there with data,
  // response and error; an exception thrown by the handler is caught and
  // logged. Nothing happens without a request or a handler.
  using CompletionHandler = std::function<void(const QByteArray& data, const URLResponse& response, const Error& error)>;
  void sendAsynchronousRequest(const URLRequest& request, CompletionHandler handler) const;

 private:
  URLSessionConfiguration configuration_;
};

// The same on a fresh session with the default configuration.
QByteArray sendSynchronousRequest(const URLRequest& request, URLResponse* response, Error* error);
void sendAsynchronousRequest(const URLRequest& request, URLSession::CompletionHandler handler);
// Waits until every asynchronous send started so far has called its handler.
void waitForAsynchronousRequests();

// Small images (favicons, thumbnails): the data, or null for a nil URL, an
// error, an HTTP status of 400 or above, or no data.
QByteArray sendThumbnailRequest(const URL& url, const QString& referrer);

// Gives the text foundation's stringWithContentsOfURL its network reads:
// http, https and ftp URLs are downloaded (on a worker thread when called
// on the main thread), with the downloads' user agent and a 60 s time-out. A
// failure, an HTTP status of 400 or above or no data reads as nil. Call
// once at start-up.
void installURLContentsLoader();

}  // namespace orvix::web
