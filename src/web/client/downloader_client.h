// The application's link to its download helper `orvixgetd`.
//
// The first request starts the helper (a child of this process, ended by
// the kernel when the application dies), waits for its socket and pings it.
// Every calling thread then talks to the helper over a connection of its
// own (the per-thread connection cache); the client checks that the peer is
// the very process it started. When the helper dies (noticed through its
// pidfd) or is killed after a failed call, the helper generation moves on:
// the next request starts a new helper, and each thread drops its stale
// connection at its next request. Calls that fail are logged and retried
// once with a fresh helper; a helper that hangs is killed (by its process
// id, never by name) when the call times out.
//
//   DownloaderClient& client = DownloaderClient::shared();
//   client.initDownloader();                       // at launch
//   QByteArray page = client.downloadURL(url, referrer, agent);
//   client.terminateDownloader();                  // at quit
//
// Every method may be called from any thread.
#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>

#include "platform/error.h"
#include "services/helper_connections.h"
#include "web/transport/download_request.h"
#include "web/transport/http_request.h"

namespace orvix::web {

// Proxy time-outs, in seconds.
inline constexpr double DownloaderRawTimeout = 0.0;       // plain downloads: the connection's own
inline constexpr double DownloaderQueueTimeout = 2.0;     // snapshot queue requests
inline constexpr double DownloaderStoreTimeout = 5.0;     // snapshot store requests
inline constexpr double DownloaderPreviewTimeout = 11.0;  // preview renders
inline constexpr double DownloaderRenderTimeout = 66.0;   // PDF, archive and note renders

// One started helper: what the "connection" out-argument of the proxy
// getters identifies. Opaque to callers.
class DownloaderSession;
using DownloaderConnection = std::shared_ptr<DownloaderSession>;

// The answer of the render wrappers: the rendered data (or the note's text)
// and the output slots the caller asked for.
struct DownloaderRender {
  QByteArray data;
  QString text;  // the formatted note
  QString pageTitle;
  QString MIMEType;
  QByteArray snapshot;  // TIFF
  bool isNull() const { return data.isNull() && text.isNull(); }
};

// What the full download asks of the helper besides the address.
struct DownloadURLOptions {
  QString* MIMEType = nullptr;       // receives the answer's MIME type; may be null
  QString* encodingName = nullptr;   // receives its text encoding name; may be null
  bool shouldUseCache = false;       // let the helper's cache answer or revalidate
  bool shouldHandleCookies = false;  // send and keep cookies (the application's are handed over first)
};

// Where the rendered download reports besides the markup; each may be null.
struct RenderedPageOutputs {
  QStringList* links = nullptr;  // the links of the page and its frames
  QString* finalURL = nullptr;   // the address the page ended at
  QString* MIMEType = nullptr;   // the page's MIME type
  int64_t* statusCode = nullptr;  // the page's HTTP status, 0 when unknown
  QString* lastModified = nullptr;  // its "Last-Modified" as an HTTP date; null without one
};

// The page's own request of the rendered download, as a plain download
// builds it (downloadRequestWithURL); search-engine pages get the typical
// browser fields too.
struct RenderedPageRequest {
  HTTPHeaderFields httpHeaderFields;  // set last, over the fields the builder set
  HTTPPost httpPost;                  // a valid POST makes the request a POST with this body
  QString method;                     // without a POST: "GET" (empty) or "POST"; others are refused
  bool shouldUseCache = false;        // a cached copy may answer; else the cache is bypassed
  bool shouldHandleCookies = false;   // send and store cookies
};

// What a render (PDF, web archive, formatted note) asks for.
struct DownloaderRenderOptions {
  QString source;              // HTML to render instead of loading the URL; null: load it
  bool wantPageTitle = false;  // answer the page's title
  bool wantMIMEType = false;   // answer the page's MIME type
  bool wantSnapshot = false;   // answer a snapshot (for a PDF always the full page)
  bool full = false;           // archives and notes: the snapshot shows the full page
  QSizeF thumbsize;            // the snapshot's size; empty: the page's own
  bool paginated = false;      // PDF: pages instead of one long page
  int width = 0;               // PDF: the layout width
};

class DownloaderClient {
 public:
  struct Options {
    // The helper program; empty: "orvixgetd" in this executable's folder.
    QString helperPath;
    // Seconds to wait for a started helper to register its socket.
    double launchWait = 2.0;
    // Cookies of the application's own store for a URL (each a property
    // map), sent with `addCookies:` before a download when set. The shared
    // client sends those of the process's cookie store (cookie_store.h).
    std::function<QCborValue(const QString& url)> cookiesForURL;
    // "SinglePagePDFClippingWidth": read at each unpaginated PDF request;
    // unset reads the defaults store.
    std::function<int()> singlePagePDFClippingWidth;
  };

  // The application's client (default options).
  static DownloaderClient& shared();

  explicit DownloaderClient(Options options);
  ~DownloaderClient();  // stops a helper it still runs
  DownloaderClient(const DownloaderClient&) = delete;
  DownloaderClient& operator=(const DownloaderClient&) = delete;

  // Nothing is started until the first request.
  void initDownloader();
  // Asks the helper to end; from then on every request answers nil at once.
  void terminateDownloader();
  bool isTerminated() const { return terminated_.load(); }

  // The calling thread's proxy of the helper, or a null proxy. `connection`
  // receives the helper session the proxy belongs to.
  services::HelperProxy downloaderUsingTimeout(double timeout, DownloaderConnection* connection);
  // As above; when the URL is a remote web address and cookies are handled,
  // first hands the helper the application's cookies for it.
  services::HelperProxy downloaderForStringURL(const QString& url, double timeout, DownloaderConnection* connection);
  // Stops the helper (by its process id when `kill`, else by asking it to
  // terminate), moves the generation on and drops the calling thread's
  // connection.
  void killDownloaderImmediately(bool kill);
  // Logs a failed call ("%@ (%@): %@:\n%@") and kills the helper when the
  // failing session is still the current one.
  void handleDownloaderException(const QString& selector, const Error& error, const DownloaderConnection& connection);

  // --- Wrappers: nil on failure, after one retry --------------------------------
  QByteArray downloadURL(const QString& url, const QString& referrer, const QString& userAgent);
  QByteArray downloadURL(const QString& url, const QString& referrer, const QString& userAgent,
                         const DownloadURLOptions& options);
  // The page's HTML text; null for PDF answers and text that is no HTML.
  QString downloadHtml(const QString& url, const QString& referrer, const QString& userAgent);
  // The rendered download: the page loaded by the helper's engine (images
  // blocked, scripts run) and its markup read after it settled, with the
  // documents of its inline frames. Null when it did not load or is no http
  // or https address ("Invalid download: …" is logged for one that is not
  // loadable). A time-out of 0 or less waits 60 s.
  QString downloadRenderedWebPage(const QString& url, const QString& referrer, const QString& userAgent,
                                  double timeout, const RenderedPageOutputs& outputs = {});
  QString downloadRenderedWebPage(const QString& url, const QString& referrer, const QString& userAgent,
                                  double timeout, const RenderedPageRequest& request,
                                  const RenderedPageOutputs& outputs = {});

  // The rendered download with a plug-in's wishes (`downloadWishes`: agent,
  // time-out, cookies), no cache and the default method: the markup as
  // UTF-8 data with the plain download's out-values (encoding "utf-8", the
  // expected length the data's when the page answered, else −1; a page
  // that gave no markup sets an error).
  QByteArray downloadRenderedWebPageUsingReferrer(const QString& url, const QString& referrer,
                                                  const HTTPHeaderFields& httpHeaderFields, const HTTPPost& httpPost,
                                                  const DownloadResponseOutputs& outputs, const DownloadPlugin* plugin);

  QByteArray downloadPDF(const QString& url, const QString& referrer, const QString& userAgent, QString* pageTitle,
                         bool paginated, int width);
  DownloaderRender downloadPDF(const QString& url, const QString& referrer, const QString& userAgent,
                               const DownloaderRenderOptions& options);
  // These two ignore `paginated` and `width`.
  DownloaderRender downloadWebArchive(const QString& url, const QString& referrer, const QString& userAgent,
                                      const DownloaderRenderOptions& options);
  DownloaderRender downloadFormattedNote(const QString& url, const QString& referrer, const QString& userAgent,
                                         const DownloaderRenderOptions& options);

  // For tests and logs.
  uint32_t generation() const { return generation_.load(); }
  // The running helper's process id, 0 when none.
  pid_t helperProcess() const;
  // Helpers started so far.
  uint64_t launches() const { return launches_.load(); }
  // The width sent for a PDF request (the clipping default for unpaginated
  // pages when set above 0).
  int effectivePDFWidth(bool paginated, int width) const;

 private:
  // The rendered download; `request` null: the plain form of the request.
  QString renderedWebPage(const QString& url, const QString& referrer, const QString& userAgent, double timeout,
                          const RenderedPageRequest* request, const RenderedPageOutputs& outputs);
  // Runs one helper call with the wrapper's retry rule.
  Result<QCborValue> callWithRetry(const char* selector, const QString& url, double timeout, bool withCookies,
                                   const QCborValue& args);
  DownloaderRender renderCall(const char* request, const QString& url, const QCborValue& args);

  Options options_;
  mutable std::mutex lock_;
  std::atomic<bool> terminated_{false};
  std::atomic<uint32_t> generation_{0};
  std::atomic<uint64_t> launches_{0};
  DownloaderConnection session_;  // guarded by lock_
  uint32_t sessionGeneration_ = 0;
};

}  // namespace orvix::web
