/*
 * Runs downloads and page renderings in a separate helper process and hands back bytes, text or a
 * rendered result. A public method packs its arguments into a CBOR array for callWithRetry(),
 * which obtains a proxy, sends the request and, after a connection failure, kills the helper and
 * tries once more with a new one. Each started helper has a session object with its pidfd and a
 * watcher thread. A generation counter ties these together: the watcher or a kill moves it on, and
 * the next request notices and starts anew. One lock guards the session and its launch, but is not
 * held while a download call runs.
 */
#include "web/client/downloader_client.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "services/contracts/download_helper_contract.h"
#include "formats/charsets.h"
#include "formats/html/page_resources.h"
#include "platform/log.h"
#include "services/defaults.h"
#include "services/helper_task.h"
#include "web/transport/cookie_store.h"
#include "web/transport/http_request.h"
#include "web/urls/link_classification.h"
#include "web/urls/url.h"
#include "web/urls/url_classification.h"
#include "platform/install_layout.h"
#include "web/transport/url_errors.h"

namespace orvix::web {

namespace dh = orvix::download_helper;
using services::HelperProxy;

namespace {

const QString& registeredName() {
  static const QString name = QString::fromLatin1(dh::DownloadHelperContract.socketName);
  return name;
}

constexpr uint64_t UTF8Encoding = 4;
// Quality of service "utility": the helper runs at a lower priority.
constexpr int64_t HelperQualityOfService = 17;

// Raw system calls, so they work without C library wrappers. Both return -1 on failure, which
// start() takes as "no pidfd here" and the session then falls back to the plain pid.
int openPidfd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int sendSignal(int pidfd, int signal) { return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

// True when the descriptor became ready in time, false on a timeout or a poll error. An
// interrupted poll starts over with the full interval. For a pidfd, readable means that the
// process has ended, so 0 milliseconds makes this a mere look.
bool waitReadable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  return r > 0;
}

// The calling thread's generation mark, per client.
struct ThreadGeneration {
  // Tells which client set the mark. It is compared by address and not followed.
  const void* owner = nullptr;
  uint32_t generation = 0;
};
// One slot per thread: a thread that turns to another client overwrites its mark, and the owner
// comparison keeps one client's number from being read as another's.
thread_local ThreadGeneration threadGeneration;

// Keeps null and empty apart on the wire: a null string becomes CBOR null, an empty one stays an
// empty string.
QCborValue text(const QString& s) { return s.isNull() ? QCborValue(QCborValue::Null) : QCborValue(s); }
// QSizeF counts as empty when either side is zero or less, so 100 x 0 is sent as null and 100 x 50
// as [100, 50].
QCborValue size(const QSizeF& s) {
  if (s.isEmpty()) return QCborValue(QCborValue::Null);
  return QCborArray{s.width(), s.height()};
}
// Gives the log a readable name for the helper connection's error codes; an error with another
// code is named by its domain.
QString errorName(const Error& error) {
  switch (error.code) {
    case services::HelperErrorTimeout: return QStringLiteral("Timeout");
    case services::HelperErrorPeerDied: return QStringLiteral("PeerDied");
    case services::HelperErrorPeerRefused: return QStringLiteral("PeerRefused");
    case services::HelperErrorBadFrame: return QStringLiteral("BadFrame");
    case services::HelperErrorNotConnected: return QStringLiteral("NotConnected");
    case services::HelperErrorRemote: return QStringLiteral("Remote");
    default: return error.domain;
  }
}

// A null result means that the file could not be opened. An empty file yields an empty but
// non-null array, so callers can tell the two apart with isNull().
QByteArray readLocalFile(const URL& url) {
  QFile f(url.path());
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  QByteArray data = f.readAll();
  if (data.isNull()) data = QByteArray("");
  return data;
}

}  // namespace

// One started helper process: its task, its pidfd and the thread that
// notices its death.
class DownloaderSession {
 public:
  // The counter is borrowed from the client and must outlive the watcher thread, which writes to
  // it. The second argument is the counter's value at the launch, the one the watcher expects to
  // find.
  DownloaderSession(std::atomic<uint32_t>* generation, uint32_t atGeneration)
      : generation_(generation), atGeneration_(atGeneration) {}
  ~DownloaderSession() {
    // The watcher polls the pidfd, so it has to be joined before the descriptor is closed;
    // otherwise the number could be reused while the thread still waits on it.
    stopWatching();
    if (task_) task_->invalidate();  // reaps the process in the background
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  // Starts the helper and waits for its socket.
  HelperProxy start(const QString& path, double timeout, double launchWait) {
    // A null proxy does not by itself mean that no process runs: the helper may have started
    // without answering yet. The pid tells the difference, as it stays 0 or below when the launch
    // failed.
    task_ = services::HelperTask::create(path, registeredName(), dh::DownloadHelperContract, timeout,
                                         HelperQualityOfService);
    if (!task_) return HelperProxy();
    HelperProxy proxy = task_->launchUsingTimeout(timeout);
    pid_ = task_->processIdentifier();
    if (pid_ <= 0) return HelperProxy();
    pidfd_ = openPidfd(pid_);
    // Without a pidfd no watcher runs, and a death is then noticed through a failing call instead
    // of through the counter.
    if (pidfd_ >= 0) watch();
    // Waits again just for the part of launchWait above 2.0: a launchWait of 5.0 adds up to 3.0
    // here, while 2.0 or less adds nothing.
    if (!proxy && launchWait > 2.0) {
      proxy = services::waitForTimeInterval(launchWait - 2.0, registeredName(), timeout, dh::DownloadHelperContract);
    }
    return proxy;
  }

  pid_t pid() const { return pid_; }
  bool isAlive() const {
    // A pidfd turns readable when its process ends, so "not readable" means still running.
    if (pidfd_ >= 0) return !waitReadable(pidfd_, 0);
    // Without pidfds (old kernels) the child is still ours until reaped.
    return pid_ > 0 && ::kill(pid_, 0) == 0;
  }

  // Signals the process (never another: the pidfd names it) and waits up to
  // `waitMs` for it to end.
  void signal(int sig, int waitMs) {
    // Without a pidfd the signal goes to the plain pid and the method returns at once, leaving
    // waitMs unused, since there is nothing to poll.
    if (pidfd_ < 0) {
      if (pid_ > 0) ::kill(pid_, sig);  // not reaped yet, so still our child
      return;
    }
    sendSignal(pidfd_, sig);
    waitReadable(pidfd_, waitMs);
  }
  // Also true, without waiting, when there is no pidfd to wait on.
  bool waitForExit(int waitMs) { return pidfd_ < 0 || waitReadable(pidfd_, waitMs); }

 private:
  void watch() {
    // The eventfd is the way to wake the watcher from its endless poll. If it cannot be made, no
    // thread is started, because stopWatching() could not end it.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) return;
    // The thread gets copies of the descriptors and the counter's address rather than the session
    // itself, so it does not read members that another thread may change.
    watcher_ = std::thread([pidfd = pidfd_, stop = stop_, generation = generation_, at = atGeneration_] {
      pollfd fds[2] = {{pidfd, POLLIN, 0}, {stop, POLLIN, 0}};
      for (;;) {
        // Blocks without a time limit until the helper ends or stopWatching() writes to the
        // eventfd. Either one ends the loop; a signal's interruption does not.
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        break;
      }
      if (fds[0].revents & POLLIN) {
        // The helper went away: move the generation on, unless it has moved
        // already (a kill counts itself).
        uint32_t expected = at;
        // Started at 3, a counter still at 3 becomes 4. If a kill has made it 4 already, the
        // exchange fails and the counter stays, so a newer session is not declared dead by an old
        // watcher.
        generation->compare_exchange_strong(expected, at + 1);
      }
    });
  }
  void stopWatching() {
    // Wakes the thread, waits for it and closes the eventfd only then, as the thread polls it to
    // the end. A second call finds nothing joinable and stop_ at -1, and does nothing.
    if (watcher_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
      watcher_.join();
    }
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
  }

  // Not owned: it points to the client's counter.
  std::atomic<uint32_t>* generation_;
  uint32_t atGeneration_;
  std::unique_ptr<services::HelperTask> task_;
  // 0 until a launch; a value of 0 or below makes the client drop this session at its next
  // request.
  pid_t pid_ = 0;
  int pidfd_ = -1;
  int stop_ = -1;
  std::thread watcher_;
};

// The static initializer runs once even if several threads arrive together. As the object is not
// destroyed, its destructor does not stop the helper at exit; terminateDownloader() is the way to
// do that.
DownloaderClient& DownloaderClient::shared() {
  static DownloaderClient* client = [] {
    Options options;
    // The application's cookies for a page go to the helper before it
    // downloads the page.
    options.cookiesForURL = [](const QString& url) -> QCborValue {
      return HTTPCookieStorage::shared().cookiePropertiesForURL(url);
    };
    return new DownloaderClient(std::move(options));  // lives to the end of the process
  }();
  return *client;
}

DownloaderClient::DownloaderClient(Options options) : options_(std::move(options)) {}

DownloaderClient::~DownloaderClient() {
  // Returns at once if the client was terminated before; dropping the session under the lock below
  // covers both cases.
  terminateDownloader();
  std::lock_guard lock(lock_);
  session_.reset();
}

// Nothing to prepare: the first request launches the helper.
void DownloaderClient::initDownloader() {}

// 0 means no session or a failed launch. The pid of a helper that has just died can still be
// returned, because the session is replaced at the next request and not at the death.
pid_t DownloaderClient::helperProcess() const {
  std::lock_guard lock(lock_);
  return session_ ? session_->pid() : 0;
}

// Returns a proxy to the current helper, launching one if needed, or a null proxy when the client
// is terminated or the helper cannot be reached. The lock is held through launch and waiting, so
// threads that ask at the same time share one helper instead of starting several.
HelperProxy DownloaderClient::downloaderUsingTimeout(double timeout, DownloaderConnection* connection) {
  if (connection) connection->reset();
  if (terminated_.load()) return HelperProxy();
  std::lock_guard lock(lock_);
  // Checked again because terminateDownloader() may have run while this thread waited for the
  // lock; without this a helper would be started after termination.
  if (terminated_.load()) return HelperProxy();
  // Read once, so the whole method works with one number. With a session from generation 5 and a
  // counter moved to 6 by the watcher, the session is dropped and the new one is recorded under 6.
  // A death later in this method shows at the next request.
  const uint32_t g = generation_.load();

  // The helper went away since, or never started (a missing program): start
  // anew.
  if (session_ && (sessionGeneration_ != g || session_->pid() <= 0)) session_.reset();
  if (!session_) {
    sessionGeneration_ = g;
    session_ = std::make_shared<DownloaderSession>(&generation_, g);
    QString path = options_.helperPath;
    if (path.isEmpty()) {
      path = platform::siblingProgramPath(QLatin1String(dh::DownloadHelperProgramName));
    }
    HelperProxy first = session_->start(path, timeout, options_.launchWait);
    // Counts attempts, including launches that failed.
    launches_.fetch_add(1);
    if (first && first.connection()->peerProcess() == session_->pid()) {
      // The started helper answers: ping it, as a sign of life.
      first.call(dh::request::Ping);
    }
  }

  // This thread last asked in an earlier generation, so the connection registered under the name
  // may lead to the previous helper. It is removed before the lookup below. A thread's first
  // request has no mark and removes nothing.
  if (threadGeneration.owner == this && threadGeneration.generation != g) {
    services::removeConnectionRegisteredWithName(registeredName());
  }
  threadGeneration = ThreadGeneration{this, g};

  // Hands out the session even if the proxy turns out null. The caller gives it back to
  // handleDownloaderException() to show which helper its call had failed on.
  if (connection) *connection = session_;
  HelperProxy proxy = services::rootProxyForConnectionWithRegisteredName(registeredName(), timeout,
                                                                          dh::DownloadHelperContract);
  if (!proxy && session_->isAlive()) {
    // Started but not listening yet. A helper that is gone is not waited for.
    proxy = services::waitForTimeInterval(options_.launchWait, registeredName(), timeout, dh::DownloadHelperContract);
  }
  // A socket name alone does not prove who is listening, so the peer's process id must match the
  // one launched here.
  if (proxy && proxy.connection()->peerProcess() != session_->pid()) {
    // Someone else serves the name: never talk to a process we did not start.
    logError(QStringLiteral("downloaderUsingTimeout:connection: (DownloaderClient): refused helper process %1, "
                            "expected %2")
                 .arg(proxy.connection()->peerProcess())
                 .arg(session_->pid()));
    services::removeConnectionRegisteredWithName(registeredName());
    return HelperProxy();
  }
  return proxy;
}

// Like downloaderUsingTimeout(), but first sends the application's cookies for the page. A null
// URL, a URL that is not remote HTTP or a helper without the request skips that step and still
// returns the proxy.
HelperProxy DownloaderClient::downloaderForStringURL(const QString& url, double timeout,
                                                     DownloaderConnection* connection) {
  HelperProxy proxy = downloaderUsingTimeout(timeout, connection);
  if (url.isNull() || !proxy || !options_.cookiesForURL || !proxy.respondsTo(dh::request::AddCookies)) return proxy;
  const URL parsed = URL::fromString(url);
  if (!parsed || !isRemoteHTTPURL(parsed)) return proxy;
  const QCborValue cookies = options_.cookiesForURL(url);
  if (cookies.isArray() && !cookies.toArray().isEmpty()) {
    // The outer array is the argument list; its single element is the array of cookies. The
    // outcome is not examined, so a failure here does not stop the download itself.
    proxy.call(dh::request::AddCookies, QCborArray{cookies});
  }
  return proxy;
}

void DownloaderClient::killDownloaderImmediately(bool kill) {
  // The caller holds the lock (or the client is terminated).
  DownloaderConnection session = session_;
  if (session) {
    // The hard way kills at once and waits up to a second. The soft way asks the helper to
    // terminate, allows it two seconds and then sends SIGTERM. The request goes out only if the
    // peer is our own process.
    if (kill) {
      session->signal(SIGKILL, 1000);
    } else {
      HelperProxy proxy = services::rootProxyForConnectionWithRegisteredName(registeredName(), 0.0,
                                                                              dh::DownloadHelperContract);
      if (proxy && proxy.connection()->peerProcess() == session->pid()) proxy.send(dh::request::Terminate);
      if (!session->waitForExit(2000)) session->signal(SIGTERM, 1000);
    }
  }
  // Moves on even without a session. If the watcher has counted the death first, the number rises
  // twice, say 3 to 5, which does no harm because generations are compared just for equality.
  generation_.fetch_add(1);
  // A request still holding this session through its connection keeps the object alive until it
  // lets go.
  session_.reset();
  services::removeConnectionRegisteredWithName(registeredName());
}

void DownloaderClient::terminateDownloader() {
  // The exchange lets just the first caller through. The flag is set before the lock is taken, so
  // requests queued on the lock see it and give up. It is not reset here: termination is final.
  if (terminated_.exchange(true)) return;
  std::lock_guard lock(lock_);
  killDownloaderImmediately(false);
}

void DownloaderClient::handleDownloaderException(const QString& selector, const Error& error,
                                                 const DownloaderConnection& connection) {
  logError(QStringLiteral("%1 (%2): %3:\n%4")
               .arg(selector, QStringLiteral("DownloaderClient"), errorName(error), error.text));
  if (!connection || terminated_.load()) return;
  std::lock_guard lock(lock_);
  // Kills only the helper that the failed call used. If two threads fail on the same helper, the
  // first one kills it; the second finds no session or a newer one and leaves that alone.
  if (connection == session_) killDownloaderImmediately(true);
}

// Tries at most twice. A port error, meaning trouble with the connection, kills the helper, and
// the second attempt launches another. An error reported by a working helper is returned at once.
// Callers must expect a successful result holding null, which stands for "no helper available".
Result<QCborValue> DownloaderClient::callWithRetry(const char* selector, const QString& url, double timeout,
                                                   bool withCookies, const QCborValue& args) {
  Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Fresh for each attempt, so that a failure is charged to the helper used in that attempt.
    DownloaderConnection connection;
    HelperProxy proxy = withCookies ? downloaderForStringURL(url, timeout, &connection)
                                    : downloaderUsingTimeout(timeout, &connection);
    // No helper is no error: the call yields nil.
    if (!proxy) return QCborValue(QCborValue::Null);
    Result<QCborValue> r = proxy.call(selector, args);
    if (r) return r;
    last = r.error();
    if (!services::isPortError(last)) {
      // The helper answered with an error of its own: nothing to recover.
      logError(QStringLiteral("%1 (%2): %3:\n%4")
                   .arg(QLatin1String(selector), QStringLiteral("DownloaderClient"), errorName(last), last.text));
      return last;
    }
    handleDownloaderException(QLatin1String(selector), last, connection);
  }
  return last;
}

// For a single long page a positive clipping width replaces the caller's: width 800 with clipping
// 1000 gives 1000, with clipping 0 it stays 800. Paginated output keeps the caller's width.
int DownloaderClient::effectivePDFWidth(bool paginated, int width) const {
  if (paginated) return width;
  const int clipping = options_.singlePagePDFClippingWidth
                           ? options_.singlePagePDFClippingWidth()
                           : int(services::Defaults::standard().integerForKey(QStringLiteral("SinglePagePDFClippingWidth")));
  return clipping > 0 ? clipping : width;
}

QByteArray DownloaderClient::downloadURL(const QString& url, const QString& referrer, const QString& userAgent) {
  const URL parsed = URL::fromString(url);
  // Local files are read in this process and need no helper.
  if (parsed && parsed.isFileURL()) return readLocalFile(parsed);
  Result<QCborValue> r = callWithRetry(dh::request::DownloadURL, url, DownloaderRawTimeout, false,
                                       QCborArray{text(url), text(referrer), text(userAgent)});
  // A failed call and an answer of another type both come back as a null array; the error itself
  // has been logged by callWithRetry().
  if (!r) return QByteArray();
  // The answer is the data, or a map holding it under "result".
  const QCborValue result = r->isMap() ? r->toMap().value(QLatin1String(dh::reply::Result)) : *r;
  return result.isByteArray() ? result.toByteArray() : QByteArray();
}

QByteArray DownloaderClient::downloadURL(const QString& url, const QString& referrer, const QString& userAgent,
                                         const DownloadURLOptions& options) {
  const auto& [MIMEType, encodingName, shouldUseCache, shouldHandleCookies] = options;
  // Cleared before anything can fail, so callers do not see old values. For a file URL they stay
  // null, since nothing here determines a type or encoding.
  if (MIMEType) *MIMEType = QString();
  if (encodingName) *encodingName = QString();
  const URL parsed = URL::fromString(url);
  if (parsed && parsed.isFileURL()) return readLocalFile(parsed);
  // The URL serves callWithRetry() just for finding cookies, so it is left null when cookies are
  // not wanted. The two pointer tests tell the helper which extra answers the caller has room for.
  Result<QCborValue> r = callWithRetry(
      dh::request::DownloadURLFull, shouldHandleCookies ? url : QString(), DownloaderRawTimeout, shouldHandleCookies,
      QCborArray{text(url), text(referrer), text(userAgent), MIMEType != nullptr, encodingName != nullptr,
                 shouldUseCache, shouldHandleCookies});
  if (!r || !r->isMap()) return QByteArray();
  const QCborMap map = r->toMap();
  if (MIMEType) *MIMEType = map.value(QLatin1String(dh::reply::MIMEType)).toString();
  if (encodingName) *encodingName = map.value(QLatin1String(dh::reply::EncodingName)).toString();
  const QCborValue result = map.value(QLatin1String(dh::reply::Result));
  return result.isByteArray() ? result.toByteArray() : QByteArray();
}

// Returns a null string unless the download has content, is not a PDF by its MIME type, and still
// passes as HTML once decoded with the reported encoding.
QString DownloaderClient::downloadHtml(const QString& url, const QString& referrer, const QString& userAgent) {
  QString mime;
  QString encoding;
  const QByteArray data = downloadURL(url, referrer, userAgent,
                                     {.MIMEType = &mime,
                                      .encodingName = &encoding,
                                      .shouldUseCache = true,
                                      .shouldHandleCookies = true});
  if (data.isEmpty() || isPDFMIMEType(mime)) return QString();
  const QString page = formats::stringWithMarkupData(data, encoding, UTF8Encoding, url);
  return formats::isHTML(page) ? page : QString();
}

// Passes no request settings, which selects the short form of the helper's request in
// renderedWebPage().
QString DownloaderClient::downloadRenderedWebPage(const QString& url, const QString& referrer,
                                                 const QString& userAgent, double timeout,
                                                 const RenderedPageOutputs& outputs) {
  return renderedWebPage(url, referrer, userAgent, timeout, nullptr, outputs);
}

QString DownloaderClient::downloadRenderedWebPage(const QString& url, const QString& referrer,
                                                 const QString& userAgent, double timeout,
                                                 const RenderedPageRequest& request,
                                                 const RenderedPageOutputs& outputs) {
  return renderedWebPage(url, referrer, userAgent, timeout, &request, outputs);
}

// Both public forms end here. Outputs are reset first, so an invalid URL or a failed call leaves
// them empty and the status at 0. With request settings, a URLRequest is built just to work out
// the headers, method and body that the helper should use.
QString DownloaderClient::renderedWebPage(const QString& url, const QString& referrer, const QString& userAgent,
                                          double timeout, const RenderedPageRequest* request,
                                          const RenderedPageOutputs& outputs) {
  const auto& [links, finalURL, MIMEType, statusCode, lastModified] = outputs;
  if (links) links->clear();
  if (finalURL) *finalURL = QString();
  if (MIMEType) *MIMEType = QString();
  if (statusCode) *statusCode = 0;
  if (lastModified) *lastModified = QString();
  const URL parsed = URL::fromString(url);
  if (!parsed || !isLoadableURL(parsed) || !isHTTPURL(parsed)) {
    logWarning(QStringLiteral("Invalid download: %1").arg(parsed ? redactedStringURL(parsed) : redactedStringURL(url)));
    return QString();
  }
  const double seconds = timeout > 0 ? timeout : 60.0;
  const char* selector = dh::request::DownloadRenderedWebPage;
  QCborArray args{text(url), text(referrer), text(userAgent), seconds};
  if (request) {
    // The request as a plain download would send it; the engine sets the
    // agent and the referrer of every request of the page itself.
    URLRequest built = downloadRequestWithURL(parsed, {.referrer = Referrer(referrer),
                                                       .userAgent = userAgent,
                                                       .httpPost = request->httpPost,
                                                       .method = request->method,
                                                       .shouldUseCache = request->shouldUseCache,
                                                       .shouldHandleCookies = request->shouldHandleCookies,
                                                       .timeout = seconds,
                                                       .httpHeaderFields = request->httpHeaderFields});
    if (built.isNull()) {
      logWarning(QStringLiteral("Invalid download: %1").arg(redactedStringURL(parsed)));
      return QString();
    }
    built.addTypicalBrowserHTTPHeaderFieldsForSearchEngineProvider();
    QCborMap fields;
    // Agent and referrer travel as arguments of their own, so they are left out here. Header names
    // are case-insensitive, hence the comparison.
    for (const auto& [name, value] : built.allHTTPHeaderFields())
      if (name.compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) != 0 &&
          name.compare(QLatin1String("Referer"), Qt::CaseInsensitive) != 0)
        fields[name] = value;
    const bool post = built.HTTPMethod().compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0;
    selector = dh::request::DownloadRenderedWebPageFull;
    // The arguments are positional, so their order must agree with the helper's. The body is sent
    // for POST and is null for other methods.
    args = QCborArray{text(url),
                      text(built.referrer()),
                      text(built.userAgent()),
                      fields,
                      post ? QCborValue(built.HTTPBody()) : QCborValue(nullptr),
                      built.HTTPMethod(),
                      request->shouldUseCache,
                      request->shouldHandleCookies,
                      seconds};
  }
  // The call's limit is at least six seconds above the page's own, so the helper can report its
  // timeout before the connection gives up: a 60-second page gets 66 seconds, or
  // DownloaderRenderTimeout if that is longer.
  Result<QCborValue> r = callWithRetry(selector, url, std::max(DownloaderRenderTimeout, seconds + 6.0), true, args);
  if (!r || !r->isMap()) return QString();
  const QCborMap map = r->toMap();
  // A missing or non-integer status reads as 0, the same value as "no answer".
  if (statusCode) *statusCode = map.value(QLatin1String(dh::reply::StatusCode)).toInteger();
  if (lastModified) {
    const QCborValue date = map.value(QLatin1String(dh::reply::LastModified));
    if (date.isString()) *lastModified = date.toString();
  }
  if (links)
    for (const QCborValue& link : map.value(QLatin1String(dh::reply::Links)).toArray())
      if (link.isString()) links->append(link.toString());
  if (finalURL) *finalURL = map.value(QLatin1String(dh::reply::URL)).toString();
  if (MIMEType) *MIMEType = map.value(QLatin1String(dh::reply::MIMEType)).toString();
  const QCborValue result = map.value(QLatin1String(dh::reply::Result));
  return result.isString() ? result.toString() : QString();
}

// Presents a rendered page in the shape of a plain download: the markup becomes UTF-8 bytes, and
// the outputs are filled from what the renderer reported. Agent, timeout and cookie handling come
// from the wishes for this URL and plugin.
QByteArray DownloaderClient::downloadRenderedWebPageUsingReferrer(const QString& url, const QString& referrer,
                                                                 const HTTPHeaderFields& httpHeaderFields,
                                                                 const HTTPPost& httpPost,
                                                                 const DownloadResponseOutputs& outputs,
                                                                 const DownloadPlugin* plugin) {
  const URL parsed = URL::fromString(url);
  const DownloadWishes wishes = downloadWishes(parsed, plugin);
  QString finalURL, mime, lastModified;
  int64_t status = 0;
  const QString markup = downloadRenderedWebPage(
      url, referrer, wishes.userAgent, wishes.timeout,
      {.httpHeaderFields = httpHeaderFields, .httpPost = httpPost, .shouldHandleCookies = wishes.handleCookies},
      {.finalURL = &finalURL, .MIMEType = &mime, .statusCode = &status, .lastModified = &lastModified});
  const QByteArray data = markup.isNull() ? QByteArray() : markup.toUtf8();
  // A status or a final URL shows that the helper replied, even if it gave no markup. Without
  // either, the length is reported as -1 instead of 0.
  const bool answered = status != 0 || !finalURL.isEmpty();
  if (outputs.MIMEType) *outputs.MIMEType = mime;
  // Names the encoding of the bytes returned here, which toUtf8() made, whatever the page itself
  // used.
  if (outputs.encodingName) *outputs.encodingName = QStringLiteral("utf-8");
  if (outputs.lastModified) *outputs.lastModified = lastModified;
  if (outputs.statusCode) *outputs.statusCode = status;
  // Counts bytes, not characters: a lone "é" gives 2.
  if (outputs.expectedContentLength) *outputs.expectedContentLength = answered ? data.size() : -1;
  // Set only if the page ended at another address than the one asked for; otherwise a null URL.
  if (outputs.forward) *outputs.forward = !finalURL.isEmpty() && finalURL != url ? URL::fromString(finalURL) : URL();
  if (outputs.error)
    *outputs.error = markup.isNull() ? Error(kURLErrorDomain, kURLErrorUnknown,
                                             QStringLiteral("The page could not be rendered: %1").arg(redactedStringURL(url)))
                                     : Error();
  return data;
}

// Shared by the PDF, archive and note requests. The answer may be a bare value or a map with
// title, type and snapshot beside the result. Bytes go to data and a string goes to text; a failed
// call gives an empty render.
DownloaderRender DownloaderClient::renderCall(const char* request, const QString& url, const QCborValue& args) {
  DownloaderRender render;
  Result<QCborValue> r = callWithRetry(request, url, DownloaderRenderTimeout, true, args);
  if (!r) return render;
  QCborValue result = *r;
  if (r->isMap()) {
    const QCborMap map = r->toMap();
    result = map.value(QLatin1String(dh::reply::Result));
    render.pageTitle = map.value(QLatin1String(dh::reply::PageTitle)).toString();
    render.MIMEType = map.value(QLatin1String(dh::reply::MIMEType)).toString();
    render.snapshot = map.value(QLatin1String(dh::reply::Snapshot)).toByteArray();
  }
  if (result.isByteArray()) render.data = result.toByteArray();
  if (result.isString()) render.text = result.toString();
  return render;
}

// The title is cleared first and then taken from the render, so it is empty when the call fails.
// The pointer test tells the helper whether a title is wanted.
QByteArray DownloaderClient::downloadPDF(const QString& url, const QString& referrer, const QString& userAgent,
                                         QString* pageTitle, bool paginated, int width) {
  if (pageTitle) *pageTitle = QString();
  DownloaderRender render =
      renderCall(dh::request::DownloadPDF, url,
                 QCborArray{text(url), text(referrer), text(userAgent), pageTitle != nullptr, paginated,
                            effectivePDFWidth(paginated, width)});
  if (pageTitle) *pageTitle = render.pageTitle;
  return render.data;
}

// Sends source text and wishes along with the URL; a null source goes out as null, and an empty
// thumbnail size does too.
DownloaderRender DownloaderClient::downloadPDF(const QString& url, const QString& referrer, const QString& userAgent,
                                               const DownloaderRenderOptions& o) {
  return renderCall(dh::request::DownloadPDFFull, url,
                    QCborArray{text(url), text(referrer), text(userAgent), text(o.source), o.wantPageTitle,
                               o.wantMIMEType, o.wantSnapshot, size(o.thumbsize), o.paginated,
                               effectivePDFWidth(o.paginated, o.width)});
}

// Takes the full flag where the PDF request has pagination and width, so those two options have no
// effect here.
DownloaderRender DownloaderClient::downloadWebArchive(const QString& url, const QString& referrer,
                                                      const QString& userAgent, const DownloaderRenderOptions& o) {
  return renderCall(dh::request::DownloadWebArchiveFull, url,
                    QCborArray{text(url), text(referrer), text(userAgent), text(o.source), o.wantPageTitle,
                               o.wantMIMEType, o.wantSnapshot, o.full, size(o.thumbsize)});
}

// Fills text from data when the helper sent bytes, and leaves data in place, so both can be set in
// the result.
DownloaderRender DownloaderClient::downloadFormattedNote(const QString& url, const QString& referrer,
                                                         const QString& userAgent, const DownloaderRenderOptions& o) {
  DownloaderRender render =
      renderCall(dh::request::DownloadFormattedNoteFull, url,
                 QCborArray{text(url), text(referrer), text(userAgent), text(o.source), o.wantPageTitle,
                            o.wantMIMEType, o.wantSnapshot, o.full, size(o.thumbsize)});
  // The note comes as UTF-8 HTML data; callers take it as text.
  if (render.text.isNull() && !render.data.isNull()) render.text = QString::fromUtf8(render.data);
  return render;
}

}  // namespace orvix::web
