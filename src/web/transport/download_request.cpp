/*
 * Carries out blocking transfers with libcurl and builds synchronous downloads, sessions and
 * asynchronous sends on top of them. DownloadRequestTask::run() drives one easy handle on a multi
 * handle of its own, one request per hop: libcurl's callbacks fill a Transfer, while the waiting
 * loop watches for idleness and cancellation. Redirects are followed by run() and not by libcurl,
 * so that the delegate can refuse them and the method, body and credentials can change between
 * hops. The functions further down build a request, call resume() away from the main thread and
 * then read the task's response, data and error.
 */
#include "web/transport/download_request.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <thread>
#include <typeinfo>

#include "platform/assertions.h"
#include "platform/log.h"
#include "service_strings/base64.h"
#include "text/string_construction.h"
#include "web/transport/cookie_store.h"
#include "web/transport/curl_library.h"
#include "web/urls/search_engines.h"
#include "web/transport/url_cache.h"
#include "web/urls/url_classification.h"
#include "web/transport/url_errors.h"
#include "web/urls/url_escapes.h"

namespace orvix::web {

namespace {

// Both the interval between two questions to the delegate and the longest single wait in the loop
// of run().
constexpr double kCancelPollSeconds = 0.5;
// Redirects followed, not requests sent: the answer of hop 16 is the first whose redirect is
// refused, so up to 17 requests can go out.
constexpr int kMaximumRedirects = 16;
// A redirect's own body is read and dropped up to this size (so that the
// connection can be used again); a longer one ends the hop.
constexpr qsizetype kMaximumRedirectBody = 64 * 1024;
// The most a Content-Length header makes the task set aside in advance.
constexpr int64_t kMaximumReservation = 256 * 1024 * 1024;

// Uses the steady clock, so that setting the system time neither triggers nor delays a time-out.
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Only called once run() found the library.
const CurlLibrary& curlApi() { return *curlLibrary(); }

// Each thread keeps a share of DNS answers, TLS sessions and open
// connections for its own transfers, so that page threads reuse their
// connections without waiting for each other (one process-wide share
// serialises 64 threads on its connection lock).
struct ThreadShare {
  // Stays null when libcurl cannot make a share; run() then transfers without one.
  CURLSH* share = nullptr;
  // libcurl names the kind of data it wants to lock, and that number is the index here.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  // The lock functions and their user pointer are set before any data is shared. libcurl keeps the
  // address of this object, so it must not move; as a thread_local it does not.
  ThreadShare() {
    share = curlApi().share_init();
    if (!share) return;
    curlApi().share_setopt(share, CURLSHOPT_LOCKFUNC, &ThreadShare::lock);
    curlApi().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ThreadShare::unlock);
    curlApi().share_setopt(share, CURLSHOPT_USERDATA, this);
    curlApi().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curlApi().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curlApi().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  // Runs when the thread ends. No easy handle may still use the share then, which holds because
  // run() cleans up its handle before it returns.
  ~ThreadShare() {
    if (share) curlApi().share_cleanup(share);
  }

  // Shared and exclusive access are locked alike, since a plain mutex knows no difference.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ThreadShare*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<ThreadShare*>(user)->locks[data].unlock(); }
};

// The share is made by a thread's first transfer. Its constructor calls through the library table,
// so run() must have checked curlLibrary() before coming here.
CURLSH* threadShare() {
  thread_local ThreadShare share;
  return share.share;
}

// 304 is not among these: finishHead() deals with it as an answer to a cache question. Other 3xx
// answers count as final.
bool isRedirectStatus(int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Needs both a user and a password; otherwise the result is a null string, which run() reads as
// "send no header". User "u" with password "p" gives "Basic dTpw", the Base64 form of "u:p".
QString basicAuthorization(const URL& url) {
  const QString user = url.user();
  const QString password = url.password();
  if (user.isEmpty() || password.isEmpty()) return QString();
  return QStringLiteral("Basic ") + services::encodedBase64Data(QStringLiteral("%1:%2").arg(user, password).toUtf8());
}

// The target of a "Location" value, relative to the answering URL; a value
// with blanks or other characters outside URLs is escaped first.
URL resolveLocation(const QString& location, const URL& base) {
  // The null URL makes finishHead() treat a redirect without a location as a final answer.
  if (location.isEmpty()) return URL();
  URL target = URL::fromString(location, base);
  if (target.isNull()) target = URL::fromString(addPercentEscapesToStringURLIfNecessary(location), base);
  return target;
}

Error resourceTimeoutError(double limit, const URL& url) {
  return URLError(kURLErrorTimedOut,
                  QStringLiteral("The transfer took longer than %1 s: %2").arg(limit).arg(redactedStringURL(url)));
}

// The URL libcurl is given: never with user information (the task sends
// its own header, and libcurl would otherwise carry the credentials on).
QByteArray transferURL(const URL& url) { return url.stringWithoutUserInfo().toUtf8(); }

}  // namespace

// ---------------------------------------------------------------------------
// Delegate defaults

bool DownloadRequestDelegate::shouldCancelURLSession(void*, Error*) { return false; }
// By default the delegate's questions are answered in favour of going on, so a subclass overrides
// only the decisions it wants to take.
bool DownloadRequestDelegate::acceptResponse(DownloadRequestTask*, const URLResponse&, void*, Error*) { return true; }
bool DownloadRequestDelegate::acceptRedirectResponse(DownloadRequestTask*, const URLResponse&, const URLRequest&, void*,
                                                     Error*) {
  return true;
}
bool DownloadRequestDelegate::shouldContinueDownloadingRequest(DownloadRequestTask*, const URLRequest&,
                                                               const QByteArray&, void*, Error*) {
  return true;
}

// ---------------------------------------------------------------------------
// Answers from the URL cache: the delegate sees them as it sees the network's.

void DownloadRequestTask::deliverCachedData(const QByteArray& data) {
  // The body is set before the delegate is asked and arrives in one piece, not in growing chunks.
  // An empty body raises no question, just as a network answer without bytes never reaches
  // Transfer::body().
  data_ = data;
  if (!delegate_ || data.isEmpty()) return;
  Error error;
  if (!delegate_->shouldContinueDownloadingRequest(this, request_, data_, context_, &error)) cancelTask(error);
}

// Keeps the order of a network answer: response first, then data. When the delegate refuses the
// response, the body is never set and the task counts as cancelled.
void DownloadRequestTask::answerFromCache(const CachedURLResponse& cached) {
  response_ = cached.response;
  if (delegate_) {
    Error error;
    if (!delegate_->acceptResponse(this, response_, context_, &error)) {
      cancelTask(error);
      return;
    }
  }
  deliverCachedData(cached.data);
}

// ---------------------------------------------------------------------------
// One hop of a transfer: the state libcurl's callbacks write.

struct DownloadRequestTask::Transfer {
  // A Transfer lives for one pass of the loop in run() and owns neither the task nor the handle.
  // libcurl holds its address as callback data, which is why those options are set again for each
  // hop.
  DownloadRequestTask* task;
  CURL* easy;
  URL url;
  int64_t status = 0;
  // Tells HTTP answers from file and FTP transfers, which have no status line and get a response
  // made by makePlainResponse().
  bool sawStatusLine = false;
  HTTPHeaderFields headers;
  bool headComplete = false;
  bool isRedirect = false;
  URLResponse redirectResponse;
  URL redirectTarget;
  qsizetype redirectBodyBytes = 0;
  // Stopping an overlong redirect body makes libcurl report a failed transfer; this flag lets
  // run() follow the redirect all the same.
  bool redirectBodyCut = false;
  bool refused = false;  // a delegate said NO in a callback
  // Points into the local entry of run(), which outlives the hop. It is set for the first hop
  // only.
  const CachedURLResponse* revalidating = nullptr;  // the cache entry asked about
  bool notModified = false;  // the server answered 304 to that question
  double lastActivity = 0;  // when the last byte arrived

  // Returning a count other than n makes libcurl abort the transfer. The line is wrapped without a
  // copy and is valid during this call only; header() keeps just strings and numbers made from it.
  static size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    return t->header(QByteArray::fromRawData(buffer, static_cast<qsizetype>(n))) ? n : 0;
  }

  static size_t onData(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    return t->body(buffer, n) ? n : 0;
  }

  // A non-zero result aborts the transfer, so a cancellation takes effect even while no bytes
  // arrive.
  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->task->cancelled_.load() ? 1 : 0;
  }

  // Called once per header line. The status line starts a new head and the blank line ends it;
  // false ends the transfer.
  bool header(const QByteArray& line) {
    if (task->cancelled_.load()) return false;
    lastActivity = monotonicSeconds();
    if (line.startsWith("HTTP/")) {
      // A new answer head (after 1xx answers too).
      const QList<QByteArray> parts = line.trimmed().split(' ');
      // In "HTTP/1.1 404 Not Found" the second word is "404". A missing or non-numeric second word
      // gives status 0.
      status = parts.size() > 1 ? parts[1].toLongLong() : 0;
      sawStatusLine = true;
      // Fields sent with an interim answer must not end up in the final response.
      headers.clear();
      headComplete = false;
      return true;
    }
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
      // An interim 1xx head is followed by another head, so its blank line settles nothing yet.
      if (!sawStatusLine || (status >= 100 && status < 200)) return true;
      headComplete = true;
      return finishHead();
    }
    if (!sawStatusLine) return true;  // header lines of other protocols
    const qsizetype colon = trimmed.indexOf(':');
    // A line without a colon, or with nothing before it, is skipped without failing the transfer.
    if (colon <= 0) return true;
    // Values are ISO Latin 1 by the HTTP rules, but servers send UTF-8 too.
    const QByteArray value = trimmed.mid(colon + 1).trimmed();
    QString text = QString::fromUtf8(value);
    // Invalid UTF-8 decodes to the replacement character, which triggers the second reading. The
    // single byte E9 thus becomes "é" as Latin 1, while the pair C3 A9 has already become "é" as
    // UTF-8.
    if (text.contains(QChar::ReplacementCharacter)) text = QString::fromLatin1(value);
    headers.addValue(QString::fromLatin1(trimmed.left(colon).trimmed()), text);
    return true;
  }

  // Sorts a complete head into one of three cases: a 304 to the cache's question, a redirect, or
  // the final answer. A redirect is only noted here; run() puts it to the delegate once the hop
  // has ended.
  bool finishHead() {
    const URLResponse response = URLResponse::HTTPResponse(url, status, headers);
    // A 304 to validators the caller set itself is not the cache's business and goes on as an
    // ordinary final response.
    if (status == 304 && revalidating) {
      // The stored answer is still good: it becomes the response.
      notModified = true;
      task->response_ = revalidatedResponse(*revalidating, response, QDateTime::currentDateTimeUtc()).response;
      return askForResponse();
    }
    if (isRedirectStatus(status)) {
      // A location that names no URL makes the answer a final one.
      redirectTarget = resolveLocation(headers.value(u"Location"), url);
      if (!redirectTarget.isNull()) {
        isRedirect = true;
        redirectResponse = response;
        return true;
      }
    }
    task->response_ = response;
    return askForResponse();
  }

  // The task's response must be set before this call. On a refusal cancelTask() stores the
  // delegate's error before the callback fails, so run() leaves that error in place and does not
  // report libcurl's.
  bool askForResponse() {
    if (!task->delegate_) return true;
    Error error;
    if (task->delegate_->acceptResponse(task, task->response_, task->context_, &error)) return true;
    refused = true;
    task->cancelTask(error);
    return false;
  }

  // Receives the body in chunks, already decoded by libcurl, and appends them to the task's data.
  // Bytes of a redirect are counted and dropped.
  bool body(const char* bytes, size_t n) {
    if (task->cancelled_.load()) return false;
    lastActivity = monotonicSeconds();
    if (isRedirect) {
      redirectBodyBytes += static_cast<qsizetype>(n);
      if (redirectBodyBytes > kMaximumRedirectBody) {
        redirectBodyCut = true;
        return false;
      }
      return true;
    }
    // True only at the first chunk, because makePlainResponse() sets the response.
    if (!sawStatusLine && task->response_.isNull()) {
      // A file or FTP transfer: the response is made from what is known.
      makePlainResponse();
      if (!askForResponse()) return false;
    }
    QByteArray& data = task->data_;
    // Data stays null until the first byte arrives; from then on it is not null, which later code
    // uses to tell the two states apart. The announced length may count compressed bytes, so the
    // buffer can still have to grow below.
    if (data.isNull()) {
      // Room for the announced length (within reason: the header is the
      // server's word), else for the first chunks.
      const int64_t announced = task->response_.expectedContentLength();
      data = QByteArray("");
      data.reserve(announced > 0 ? static_cast<qsizetype>(std::min<int64_t>(announced, kMaximumReservation))
                                 : static_cast<qsizetype>(n));
    }
    const qsizetype needed = data.size() + static_cast<qsizetype>(n);
    // At least doubles the capacity, so that many small chunks do not copy the body each time.
    // With 900 bytes held, room for 1000 and 300 arriving, 1200 are needed and 2000 are reserved.
    if (needed > data.capacity()) data.reserve(std::max(needed, data.capacity() * 2));
    data.append(bytes, static_cast<qsizetype>(n));
    if (!task->delegate_) return true;
    Error error;
    // The delegate gets everything received so far, not just this chunk.
    if (task->delegate_->shouldContinueDownloadingRequest(task, task->request_, task->data_, task->context_,
                                                          &error)) {
      return true;
    }
    refused = true;
    task->cancelTask(error);
    return false;
  }

  // Takes the type from the URL's extension. The length stays -1 when libcurl does not know it.
  void makePlainResponse() {
    curl_off_t length = -1;
    curlApi().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    task->response_ = URLResponse::plainResponse(url, MIMETypeForExtension(url.pathExtension()), length, QString());
  }
};

// ---------------------------------------------------------------------------
// The task

DownloadRequestTask::DownloadRequestTask(const URLSessionConfiguration& configuration, const URLRequest& request,
                                         DownloadRequestDelegate* delegate, void* context)
    : configuration_(configuration), request_(request), delegate_(delegate), context_(context) {}

DownloadRequestTask::~DownloadRequestTask() = default;

// Copies under the lock, since another thread may be storing an error through cancelTask() at the
// same moment.
Error DownloadRequestTask::error() const {
  std::lock_guard<std::mutex> lock(errorLock_);
  return error_;
}

void DownloadRequestTask::setError(const Error& error) {
  std::lock_guard<std::mutex> lock(errorLock_);
  error_ = error;
}

// The error is stored before the flag, so that the transfer's thread finds the reason once it sees
// the cancellation. Delegate refusals come here from inside libcurl's callbacks on the transfer's
// own thread; run() must therefore not hold multiLock_ or errorLock_ while it calls libcurl or the
// delegate.
void DownloadRequestTask::cancelTask(const Error& error) {
  setError(error);
  cancelled_.store(true);
  // The running transfer may be ending: its multi handle is used only while
  // the lock shows it is still there.
  std::lock_guard<std::mutex> lock(multiLock_);
  if (multi_) curlApi().multi_wakeup(static_cast<CURLM*>(multi_));
}

// Blocks until the transfer has ended. On the main thread nothing is sent and the task ends with
// an error. The completed flag is set last, when response, data and error are final.
void DownloadRequestTask::resume() {
  if (isMainThread()) {
    ORVIX_DEBUG_ASSERT(!isMainThread());
    setError(URLError(kURLErrorUnknown, QStringLiteral("A blocking download was started on the main thread")));
    completed_.store(true);
    return;
  }
  run();
  completed_.store(true);
}

// Once multi_ is published, every way out must clear it under multiLock_ before the multi handle
// is destroyed. The early return for a cached answer does this itself; the other endings leave the
// loop and share the clean-up at the bottom.
void DownloadRequestTask::run() {
  // This test comes first because the calls below go through the library's table without checking
  // it.
  if (!curlLibrary()) {
    setError(URLError(kURLErrorUnknown, QStringLiteral("Cannot start a transfer: %1").arg(curlLibraryError())));
    return;
  }
  CURLSH* share = threadShare();
  if (request_.isNull()) {
    setError(URLError(kURLErrorBadURL, QStringLiteral("No URL to download")));
    return;
  }
  CURL* easy = curlApi().easy_init();
  CURLM* multi = curlApi().multi_init();
  if (!easy || !multi) {
    // One of the two may have been made although the other failed.
    if (easy) curlApi().easy_cleanup(easy);
    if (multi) curlApi().multi_cleanup(multi);
    setError(URLError(kURLErrorUnknown, QStringLiteral("Cannot start a transfer")));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(multiLock_);
    // From here on cancelTask() can wake the waiting loop.
    multi_ = multi;
  }

  // Kept apart because transferURL() strips user information from the address libcurl sees.
  QString authorization = basicAuthorization(request_.url());
  // What goes out in the current hop, including validators for the cache. request_ remains the
  // request the task reports and the cache files answers under, so it never carries those
  // validators.
  URLRequest sent = request_;
  const double started = monotonicSeconds();
  const double resourceLimit = configuration_.timeoutIntervalForResource;
  const bool lowSpeed = configuration_.lowSpeedLimit > 0 && configuration_.lowSpeedTime > 0;
  // The URL cache of default sessions: a fresh entry answers at once, a
  // stale one with validators is asked about (304: it answers).
  const std::shared_ptr<URLCache> cache = configuration_.ephemeral ? nullptr : URLCache::sharedURLCache();
  std::optional<CachedURLResponse> cached;
  bool validatorsAdded = false;
  // Only GET requests are looked up, and a request that asks to ignore local data skips the
  // lookup.
  if (cache && request_.cachePolicy() != URLRequestCachePolicy::ReloadIgnoringLocalCacheData &&
      request_.HTTPMethod().compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0) {
    cached = cache->cachedResponseForRequest(request_);
    if (cached) {
      switch (cacheUseForRequest(request_, *cached, QDateTime::currentDateTimeUtc())) {
        case CacheUse::Serve:
          // A fresh entry ends the task without any network traffic, so both handles are released
          // right here.
          answerFromCache(*cached);
          {
            std::lock_guard<std::mutex> lock(multiLock_);
            multi_ = nullptr;
          }
          curlApi().multi_cleanup(multi);
          curlApi().easy_cleanup(easy);
          if (cancelled_.load()) {
            std::lock_guard<std::mutex> lock(errorLock_);
            if (!error_) error_ = URLError(kURLErrorCancelled, QStringLiteral("cancelled"));
          }
          return;
        case CacheUse::Revalidate:
          sent = conditionalRequest(request_, *cached);
          // Remembers that the validators are this function's own, so that a redirect can take
          // them out again.
          validatorsAdded = true;
          break;
        case CacheUse::Load:
          // The entry is of no use for this request; without it, no 304 can be answered from the
          // cache further down.
          cached.reset();
          break;
      }
    }
  }
  // An ephemeral session still carries cookies from hop to hop when the request allows cookies,
  // but it neither reads nor changes the process's store.
  const bool storeCookies = sent.HTTPShouldHandleCookies() && !configuration_.ephemeral;
  QList<QByteArray> cookiesBefore;
  bool notModified = false;
  // Lives outside the loop, so that a chain of quick redirects does not keep putting off the
  // question to the delegate.
  double nextPoll = started + kCancelPollSeconds;
  // libcurl keeps this address for as long as the easy handle exists, so the buffer must outlive
  // all hops.
  char curlMessage[CURL_ERROR_SIZE];

  // Each pass sends one request. Only a redirect that is followed continues the loop; all other
  // outcomes break out to the cookie, cache and clean-up steps.
  for (int hop = 0;; ++hop) {
    Transfer transfer;
    transfer.task = this;
    transfer.easy = easy;
    transfer.url = sent.url();
    if (hop == 0 && cached && validatorsAdded) transfer.revalidating = &*cached;

    // Options are set again for every hop on the same handle, without
    // curl_easy_reset (which leaks libcurl's cookie-file list when the
    // cookie engine is on); the method options are cleared first.
    curlApi().easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curlApi().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curlApi().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // libcurl writes here only on an error; without this, a message from an earlier hop could be
    // taken for one of this hop.
    curlMessage[0] = 0;
    const QByteArray urlBytes = transferURL(sent.url());
    curlApi().easy_setopt(easy, CURLOPT_URL, urlBytes.constData());
    curlApi().easy_setopt(easy, CURLOPT_ERRORBUFFER, curlMessage);
    if (share) curlApi().easy_setopt(easy, CURLOPT_SHARE, share);
    curlApi().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The loop follows redirects itself; otherwise libcurl would do so without asking the delegate
    // or adjusting the headers.
    curlApi().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curlApi().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps,file");
    curlApi().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl require that the certificate names the host.
    curlApi().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps a proxy's answer to CONNECT away from onHeader(), which would take its status line for
    // the start of the real answer.
    curlApi().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curlApi().easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    // Decoding of gzip, deflate and br; a request's own "Accept-Encoding"
    // replaces the header libcurl would send, decoding stays on.
    curlApi().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
    curlApi().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curlApi().easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curlApi().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curlApi().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    // Without this libcurl would never call the progress function.
    curlApi().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curlApi().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curlApi().easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    // The cookie engine, once on, keeps its cookies from hop to hop.
    if (hop == 0 && sent.HTTPShouldHandleCookies()) {
      curlApi().easy_setopt(easy, CURLOPT_COOKIEFILE, "");
      // The process's cookies: libcurl sends those that match each hop.
      if (storeCookies) {
        // Loaded for the first hop only; later hops use what the engine holds by then, including
        // cookies set on the way. The list is also kept for updateFromTransfer() at the end.
        cookiesBefore = HTTPCookieStorage::shared().cookieLines();
        for (const QByteArray& line : cookiesBefore) curlApi().easy_setopt(easy, CURLOPT_COOKIELIST, line.constData());
      }
    }

    // The time-out is an idle time-out: connecting, and any stretch without
    // a byte, may last that long (the waiting loop below watches it).
    const double timeout = sent.timeoutInterval() > 0 ? sent.timeoutInterval() : kDefaultTimeoutInterval;
    // Rounded up, because libcurl reads 0 as its own default: 0.0004 s becomes 1 ms.
    curlApi().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(timeout * 1000)));
    // Starts the idle clock now, so that time spent connecting counts as time without a byte.
    transfer.lastActivity = monotonicSeconds();
    // The task's limits: what is left of the whole time for this hop, and
    // the low-speed abort.
    if (resourceLimit > 0) {
      // The limit covers all hops together: with 60 s allowed and 45 s used, this hop gets 15000
      // ms. Nothing left ends the task here, since 0 would mean "no limit" to libcurl.
      const double left = started + resourceLimit - transfer.lastActivity;
      if (left <= 0) {
        setError(resourceTimeoutError(resourceLimit, sent.url()));
        break;
      }
      curlApi().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(left * 1000)));
    } else {
      curlApi().easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
    }
    // Both values are passed as 0 unless both are configured, which turns the abort off.
    curlApi().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, lowSpeed ? static_cast<long>(configuration_.lowSpeedLimit) : 0L);
    curlApi().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     lowSpeed ? static_cast<long>(std::ceil(configuration_.lowSpeedTime)) : 0L);

    const QString method = sent.HTTPMethod().toUpper();
    const QByteArray& body = sent.HTTPBody();
    if (method == QLatin1String("HEAD")) {
      curlApi().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == QLatin1String("POST")) {
      curlApi().easy_setopt(easy, CURLOPT_POST, 1L);
      // libcurl does not copy these bytes. They belong to the current request, which must stay
      // unchanged until the handle has left the multi handle.
      curlApi().easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
      curlApi().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method != QLatin1String("GET")) {
      const QByteArray m = sent.HTTPMethod().toLatin1();
      if (!body.isEmpty()) {
        // The size has to be set before the copy, because libcurl uses it to know how many bytes
        // to take; otherwise it would stop at the first zero byte.
        curlApi().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curlApi().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.constData());
      } else {
        curlApi().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      }
      // Replaces only the method's word in the request. Whether a body is sent was decided by the
      // options just above. The method keeps the letter case of the request.
      curlApi().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.constData());
    } else {
      curlApi().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    curl_slist* headerList = nullptr;
    bool hasAgent = false;
    for (const auto& [name, value] : sent.allHTTPHeaderFields()) {
      if (name.compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) == 0) hasAgent = true;
      // A name followed by ";" is libcurl's form for a header with an empty value; "Name:" would
      // remove the header instead.
      const QByteArray line = value.isEmpty() ? (name + u';').toLatin1() : (name + QStringLiteral(": ") + value).toLatin1();
      headerList = curlApi().slist_append(headerList, line.constData());
    }
    if (!hasAgent) {
      headerList = curlApi().slist_append(headerList, ("User-Agent: " + downloadsUserAgent()).toLatin1().constData());
    }
    // A header set on the request itself wins over the user information of the URL.
    if (!authorization.isNull() && !sent.allHTTPHeaderFields().contains(u"Authorization")) {
      headerList = curlApi().slist_append(headerList, ("Authorization: " + authorization).toUtf8().constData());
    }
    // Removes the header libcurl may add to larger uploads, so that they do not first wait for a
    // "100 Continue".
    headerList = curlApi().slist_append(headerList, "Expect:");
    // libcurl uses the list without copying it, so it is freed only after the hop has ended.
    curlApi().easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

    // Run the hop; the waiting loop asks the delegate every 0.5 s.
    curlApi().multi_add_handle(multi, easy);
    int running = 1;
    bool idle = false;
    while (!cancelled_.load()) {
      // Does whatever is possible without waiting; the header, body and progress callbacks run
      // inside this call, on this thread.
      curlApi().multi_perform(multi, &running);
      if (!running || cancelled_.load()) break;
      const double now = monotonicSeconds();
      // Tested after the transfer step, so that bytes that have just arrived count as activity.
      if (now - transfer.lastActivity > timeout) {
        idle = true;
        break;
      }
      // Sleeps until the earlier of the next question to the delegate and the idle limit. With the
      // question due in 0.3 s and the limit in 10 s, the wait is 300 ms; a moment already past
      // gives 0.
      const double wait = std::clamp(std::min(nextPoll, transfer.lastActivity + timeout) - now, 0.0,
                                     kCancelPollSeconds);
      // Returns early on network activity or when cancelTask() wakes it from another thread.
      curlApi().multi_poll(multi, nullptr, 0, static_cast<int>(std::ceil(wait * 1000)), nullptr);
      if (cancelled_.load()) break;
      if (monotonicSeconds() >= nextPoll) {
        nextPoll = monotonicSeconds() + kCancelPollSeconds;
        if (delegate_) {
          Error error;
          if (delegate_->shouldCancelURLSession(context_, &error)) cancelTask(error);
        }
      }
    }
    // Stays CURLE_OK when the loop stopped before libcurl finished, so cancellation and idleness
    // must be tested before this value is.
    CURLcode result = CURLE_OK;
    int pending = 0;
    while (CURLMsg* message = curlApi().multi_info_read(multi, &pending)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
    // The handle has to leave the multi handle before its options are set for another hop and
    // before its header list is freed.
    curlApi().multi_remove_handle(multi, easy);
    curlApi().slist_free_all(headerList);

    // A cancellation comes before any other outcome, and its reason is already stored or filled in
    // below.
    if (cancelled_.load()) break;
    if (idle) {
      setError(URLError(kURLErrorTimedOut,
                        QStringLiteral("The request timed out: %1").arg(redactedStringURL(sent.url()))));
      break;
    }

    if (transfer.isRedirect && (result == CURLE_OK || transfer.redirectBodyCut)) {
      // The redirect response and the request that follows it become the
      // task's response and request first, whatever the delegate answers.
      const URL target = transfer.redirectTarget;
      response_ = transfer.redirectResponse;
      URLRequest next = sent;
      next.setURL(target);
      if (validatorsAdded) {
        // The cache's question was about the first address only.
        next.setValueForHTTPHeaderField(QString(), QStringLiteral("If-None-Match"));
        next.setValueForHTTPHeaderField(QString(), QStringLiteral("If-Modified-Since"));
        validatorsAdded = false;
      }
      const int64_t status = transfer.status;
      // After 303 any method but HEAD becomes GET; after 301 and 302 only POST does. A PUT
      // answered with 302 is therefore repeated as PUT with its body, and 307 and 308 change
      // nothing.
      if (status == 303 || ((status == 301 || status == 302) && sent.HTTPMethod().toUpper() == QLatin1String("POST"))) {
        if (sent.HTTPMethod().toUpper() != QLatin1String("HEAD")) next.setHTTPMethod(QStringLiteral("GET"));
        next.setHTTPBody(QByteArray());
        // These two fields described the body that has just been dropped.
        next.setValueForHTTPHeaderField(QString(), QStringLiteral("Content-Type"));
        next.setValueForHTTPHeaderField(QString(), QStringLiteral("Content-Length"));
      }
      request_ = next;
      if (delegate_) {
        Error error;
        // Asked before the checks below, so the delegate may see a redirect that is then refused.
        if (!delegate_->acceptRedirectResponse(this, response_, request_, context_, &error)) {
          cancelTask(error);
          break;
        }
      }
      if (hop + 1 > kMaximumRedirects) {
        setError(URLError(kURLErrorHTTPTooManyRedirects,
                          QStringLiteral("Too many redirects: %1").arg(redactedStringURL(request_.url()))));
        break;
      }
      // Narrower than the protocols allowed above: a first request may go to FTP or a file, but a
      // redirect may not lead there.
      if (!isHTTPURL(target)) {
        setError(URLError(kURLErrorUnsupportedURL,
                          QStringLiteral("Redirect to an unsupported address: %1").arg(redactedStringURL(target))));
        break;
      }
      // Credentials go only where they were meant to go.
      const bool sameHost = target.host().compare(sent.url().host(), Qt::CaseInsensitive) == 0 &&
                            target.port() == sent.url().port();
      // Credentials survive only a redirect to the same host and port that does not go to plain
      // http. Even http to http on one host drops them. This covers both the header made from the
      // URL and one set on the request.
      if (!sameHost || target.hasScheme(u"http")) {
        authorization = QString();
        next.setValueForHTTPHeaderField(QString(), QStringLiteral("Authorization"));
        request_ = next;
      }
      sent = next;
      continue;
    }

    if (result != CURLE_OK) {
      if (transfer.refused) break;
      // libcurl uses one code for several time-outs. The whole-time limit is recognised by the
      // clock, with 0.05 s of slack for a timer that fires slightly early: with a limit of 30 s,
      // 29.96 s counts as reaching it. The low-speed abort is recognised by libcurl's message, and
      // the rest goes through the general mapping.
      if (result == CURLE_OPERATION_TIMEDOUT && resourceLimit > 0 &&
          monotonicSeconds() - started >= resourceLimit - 0.05) {
        setError(resourceTimeoutError(resourceLimit, sent.url()));
      } else if (result == CURLE_OPERATION_TIMEDOUT && lowSpeed &&
                 QByteArray(curlMessage).contains("too slow")) {
        setError(URLError(kURLErrorTimedOut, QStringLiteral("The transfer was too slow (below %1 bytes a second for "
                                                            "%2 s): %3")
                                                 .arg(configuration_.lowSpeedLimit)
                                                 .arg(configuration_.lowSpeedTime)
                                                 .arg(redactedStringURL(sent.url()))));
      } else {
        setError(URLErrorForCURLCode(result, sent.url()));
      }
      break;
    }
    // Without bytes body() was never called, so the response is made here and the delegate asked
    // about it now.
    if (!transfer.sawStatusLine && response_.isNull()) {
      // A file or FTP transfer without bytes.
      transfer.makePlainResponse();
      transfer.askForResponse();
    }
    notModified = transfer.notModified;
    break;
  }

  // Also reached after an error or a cancellation, so cookies set by hops that did complete are
  // kept. It must run before the easy handle is destroyed, because the handle holds them.
  if (storeCookies) {
    curl_slist* held = nullptr;
    QList<QByteArray> cookiesAfter;
    if (curlApi().easy_getinfo(easy, CURLINFO_COOKIELIST, &held) == CURLE_OK) {
      for (curl_slist* item = held; item; item = item->next) cookiesAfter << QByteArray(item->data);
      curlApi().slist_free_all(held);
      HTTPCookieStorage::shared().updateFromTransfer(cookiesBefore, cookiesAfter);
    }
  }
  // A cancelled or failed transfer leaves the cache as it was, so a partial body is not stored.
  if (cache && !cancelled_.load() && !error()) {
    if (notModified && cached) {
      // The 304 renewed the entry: its body is the answer.
      const CachedURLResponse renewed = {response_, cached->data, QDateTime::currentDateTimeUtc(), cached->varyFields};
      // Stored before the body is delivered, so that a delegate refusing the data does not lose
      // the renewed entry.
      cache->storeCachedResponse(renewed, request_);
      deliverCachedData(cached->data);
    } else if (response_.isHTTP() && URLCache::isStorable(request_, response_)) {
      cache->storeCachedResponse({response_, data_.isNull() ? QByteArray("") : data_, QDateTime(), HTTPHeaderFields()},
                                 request_);
    }
  }

  // A cancellation without a reason gets the general error. Test and assignment share one lock, so
  // that a reason stored by another thread in between is not overwritten.
  if (cancelled_.load()) {
    std::lock_guard<std::mutex> lock(errorLock_);
    if (!error_) error_ = URLError(kURLErrorCancelled, QStringLiteral("cancelled"));
  }
  {
    std::lock_guard<std::mutex> lock(multiLock_);
    // Cleared before the handle is destroyed, so that a late cancelTask() finds null instead of a
    // dead handle.
    multi_ = nullptr;
  }
  curlApi().multi_cleanup(multi);
  curlApi().easy_cleanup(easy);
}

// ---------------------------------------------------------------------------
// The synchronous download

QByteArray downloadSynchronousUsingReferrer(const URL& url, const DownloadRequestOptions& options,
                                            const DownloadResponseOutputs& outputs, const DownloadRun& run) {
  // Writes each output the caller asked for, on failure too, so that none keeps an old value.
  // Without a response the expected length is -1.
  auto fill = [&](const URLResponse& response, const URL& forwardURL, const Error& e) {
    if (outputs.MIMEType) *outputs.MIMEType = response.isNull() ? QString() : response.MIMEType();
    if (outputs.encodingName) *outputs.encodingName = response.isNull() ? QString() : response.textEncodingName();
    if (outputs.lastModified) *outputs.lastModified = response.lastModified();
    if (outputs.statusCode) *outputs.statusCode = response.statusCode();
    if (outputs.forward) *outputs.forward = forwardURL;
    if (outputs.expectedContentLength)
      *outputs.expectedContentLength = response.isNull() ? -1 : response.expectedContentLength();
    if (outputs.error) *outputs.error = e;
  };
  URLRequest request;
  if (isLoadableURL(url)) request = downloadRequestWithURL(url, options);
  // Still null when the URL cannot be loaded or no request could be made from it; both end as a
  // bad URL without a transfer.
  if (request.isNull()) {
    logWarning(QStringLiteral("Invalid download: %1").arg(redactedStringURL(url)));
    fill(URLResponse(), URL(), URLError(kURLErrorBadURL, QStringLiteral("Invalid download")));
    return QByteArray();
  }
  request.addTypicalBrowserHTTPHeaderFieldsForSearchEngineProvider();

  DownloadRequestTask task(run.configuration, request, run.delegate, run.context);
  task.resume();
  URL forwardURL;
  // Set only when redirects led to a different address; otherwise the caller gets a null URL.
  if (!(task.request() == request) && task.request().url() != request.url()) forwardURL = task.request().url();
  fill(task.response(), forwardURL, task.error());
  // An empty body is returned as null. Bytes received before a failure are returned as well, so
  // callers have to look at the error output.
  return task.data().isEmpty() ? QByteArray() : task.data();
}

// Collects the settings in order of precedence: the plug-in's agent comes first, and a search
// engine's agent replaces it only when it is empty or the standard download agent.
DownloadWishes downloadWishes(const URL& url, const DownloadPlugin* plugin) {
  DownloadWishes wishes;
  if (plugin && plugin->userAgent) wishes.userAgent = *plugin->userAgent;
  const uint64_t provider = searchEngineProvider(url);
  if (provider != 0 && (wishes.userAgent.isEmpty() || wishes.userAgent == downloadsUserAgent()))
    wishes.userAgent = provider == 1 ? GoogleUserAgent() : WebKitUserAgent();
  if (plugin && plugin->timeout) wishes.timeout = *plugin->timeout;
  if (plugin && plugin->HTTPShouldHandleCookies) wishes.handleCookies = *plugin->HTTPShouldHandleCookies;
  // Comes last on purpose: for provider 1 cookies stay off even when the plug-in asks for them.
  if (provider == 1) wishes.handleCookies = false;
  return wishes;
}

// The agent, cookie, time-out, cache and method settings passed in are overwritten; the other
// options go through unchanged.
QByteArray downloadUsingReferrer(const URL& url, DownloadRequestOptions request, const DownloadResponseOutputs& outputs,
                                 const DownloadRun& run, const DownloadPlugin* plugin) {
  const DownloadWishes wishes = downloadWishes(url, plugin);
  request.userAgent = wishes.userAgent;
  request.shouldUseCache = false;
  request.shouldHandleCookies = wishes.handleCookies;
  request.timeout = wishes.timeout;
  request.method = QString();
  return downloadSynchronousUsingReferrer(url, request, outputs, run);
}

// ---------------------------------------------------------------------------
// Sessions

URLSession& URLSession::sharedEphemeralSession() {
  static URLSession session(URLSessionConfiguration::ephemeralSessionConfiguration());
  return session;
}

QByteArray URLSession::sendSynchronousRequest(const URLRequest& request, URLResponse* response, Error* error) const {
  // A null request gives no data and no error, whereas a task run with one would report a bad URL.
  if (request.isNull()) {
    if (response) *response = URLResponse();
    if (error) *error = Error();
    return QByteArray();
  }
  // Without a delegate nobody is asked about this transfer; it ends by itself or through its
  // time-outs.
  DownloadRequestTask task(configuration_, request, nullptr, nullptr);
  task.resume();
  if (response) *response = task.response();
  if (error) *error = task.error();
  return task.data();
}

namespace {

// Asynchronous sends run on workers of their own, so that waiting for them
// never waits for unrelated work. The group lasts to the end of the process,
// whose exit waits for the sends still under way. It is made after libcurl
// is loaded, so that at exit its threads (and their transfer shares) end
// while the library's table is still there.
WorkerGroup& asyncWorkers() {
  curlLibrary();
  static WorkerGroup workers(8);
  return workers;
}

}  // namespace

void URLSession::sendAsynchronousRequest(const URLRequest& request, CompletionHandler handler) const {
  // The request is dropped silently and the handler is not called.
  if (request.isNull() || !handler) return;
  // The job works on copies, because the session may be gone before it runs: the free function
  // below calls this on a temporary.
  const URLSessionConfiguration configuration = configuration_;
  asyncWorkers().run([configuration, request, handler = std::move(handler)] {
    URLSession session(configuration);
    URLResponse response;
    Error error;
    const QByteArray data = session.sendSynchronousRequest(request, &response, &error);
    // An exception thrown by the handler is logged and stops here, so it does not leave the job.
    try {
      handler(data, response, error);
    } catch (const std::exception& e) {
      logError(QStringLiteral("%1 (%2): %3:\n%4\n%5")
                   .arg(QStringLiteral("sendAsynchronousRequest"), QStringLiteral("URLSession"),
                        QString::fromUtf8(typeid(e).name()), QString::fromUtf8(e.what()), QString()));
    } catch (...) {
      logError(QStringLiteral("%1 (%2): %3:\n%4\n%5")
                   .arg(QStringLiteral("sendAsynchronousRequest"), QStringLiteral("URLSession"),
                        QStringLiteral("unknown exception"), QString(), QString()));
    }
  });
}

QByteArray sendSynchronousRequest(const URLRequest& request, URLResponse* response, Error* error) {
  return URLSession(URLSessionConfiguration::defaultSessionConfiguration())
      .sendSynchronousRequest(request, response, error);
}

void sendAsynchronousRequest(const URLRequest& request, URLSession::CompletionHandler handler) {
  URLSession(URLSessionConfiguration::defaultSessionConfiguration()).sendAsynchronousRequest(request, std::move(handler));
}

// Waits for the sends of all callers, since they share one group.
void waitForAsynchronousRequests() { asyncWorkers().waitForDone(); }

// Accepts a cached copy. Every failure, including a status of 400 or more, gives null data, so
// that an error page is not taken for a picture.
QByteArray sendThumbnailRequest(const URL& url, const QString& referrer) {
  if (url.isNull()) return QByteArray();
  const URLRequest request =
      requestWithURL(url, referrer, downloadsUserAgent(), URLRequestCachePolicy::ReturnCacheDataElseLoad);
  URLResponse response;
  Error error;
  const QByteArray data = sendSynchronousRequest(request, &response, &error);
  if (data.isEmpty() || error || response.statusCode() >= 400) return QByteArray();
  return data;
}

// Registers the function the text code calls to load a URL's contents. It returns null data for
// addresses that cannot be downloaded and for failed loads.
void installURLContentsLoader() {
  text::setURLContentsLoader([](const QUrl& qurl, QString* textEncodingName) -> QByteArray {
    const URL url = URL::fromQUrl(qurl);
    if (!isDownloadableURL(url)) return QByteArray();
    QByteArray result;
    auto load = [&] {
      const URLRequest request =
          downloadRequestWithURL(url, {.userAgent = downloadsUserAgent(), .timeout = kDefaultTimeoutInterval});
      URLResponse response;
      Error error;
      const QByteArray data = sendSynchronousRequest(request, &response, &error);
      // On failure the encoding name is left untouched; it is written only together with usable
      // data.
      if (error || data.isNull() || response.statusCode() >= 400) return;
      if (textEncodingName) *textEncodingName = response.textEncodingName();
      result = data;
    };
    // resume() refuses to run on the main thread, so a helper thread does the transfer while the
    // main thread waits for it. The join also keeps the captured references valid until the load
    // has finished.
    if (isMainThread()) {
      std::thread worker(load);
      worker.join();
    } else {
      load();
    }
    return result;
  });
}

}  // namespace orvix::web
