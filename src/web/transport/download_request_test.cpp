// The blocking download against a loopback server started by each test.
#include "web/transport/download_request.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/log.h"
#include "text/string_construction.h"
#include "web/transport/cookie_store.h"
#include "web/urls/url_classification.h"
#include "web/transport/url_errors.h"
#include "web/testing/web_test_server.h"

namespace orvix::web {
namespace {

using testing::NginxServer;
using testing::ScriptedServer;

// Runs f on a worker thread: blocking downloads refuse the main thread.
template <typename F>
void onWorker(F f) {
  std::thread worker(f);
  worker.join();
}

URL at(const ScriptedServer& server, const QString& path) { return URL::fromString(server.url(path)); }

struct Download {
  QByteArray data;
  QString mimeType;
  QString encodingName;
  QString lastModified;
  int64_t status = -7;
  URL forward;
  Error error;
  int64_t expectedLength = -7;
};

Download download(const URL& url, DownloadRequestDelegate* delegate = nullptr, double timeout = 0,
                  const HTTPHeaderFields& fields = HTTPHeaderFields(), const HTTPPost& post = HTTPPost()) {
  Download d;
  onWorker([&] {
    d.data = downloadSynchronousUsingReferrer(
        url, {.userAgent = downloadsUserAgent(), .httpPost = post, .timeout = timeout, .httpHeaderFields = fields},
        {.MIMEType = &d.mimeType,
         .encodingName = &d.encodingName,
         .lastModified = &d.lastModified,
         .statusCode = &d.status,
         .forward = &d.forward,
         .error = &d.error,
         .expectedContentLength = &d.expectedLength},
        {.delegate = delegate});
  });
  return d;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.isRunning()) << "the scripted server did not start"; }
  ScriptedServer server_;
};

// A delegate that records its calls and refuses what it is told to.
class RecordingDelegate : public DownloadRequestDelegate {
 public:
  bool refuseRedirects = false;
  QString refusedMIMEType;
  qsizetype stopAfterBytes = -1;
  bool cancelAtFirstPoll = false;
  Error errorToGive = Error(QStringLiteral("test.delegate"), 7, QStringLiteral("refused by the test"));

  std::atomic<int> polls{0};
  int redirects = 0;
  int responses = 0;

  bool shouldCancelURLSession(void*, Error* error) override {
    ++polls;
    if (!cancelAtFirstPoll) return false;
    *error = errorToGive;
    return true;
  }
  bool acceptResponse(DownloadRequestTask*, const URLResponse& response, void*, Error* error) override {
    ++responses;
    if (!refusedMIMEType.isEmpty() && response.MIMEType() == refusedMIMEType) {
      *error = errorToGive;
      return false;
    }
    return true;
  }
  bool acceptRedirectResponse(DownloadRequestTask*, const URLResponse&, const URLRequest&, void*,
                              Error* error) override {
    ++redirects;
    if (!refuseRedirects) return true;
    *error = errorToGive;
    return false;
  }
  bool shouldContinueDownloadingRequest(DownloadRequestTask*, const URLRequest&, const QByteArray& data, void*,
                                        Error* error) override {
    if (stopAfterBytes >= 0 && data.size() >= stopAfterBytes) {
      *error = errorToGive;
      return false;
    }
    return true;
  }
};

TEST_F(TransportTest, RedirectChainReportsTheForwardURL) {
  RecordingDelegate delegate;
  const Download d = download(at(server_, QStringLiteral("/chain/3")), &delegate);
  EXPECT_FALSE(d.error) << d.error.description().toStdString();
  EXPECT_EQ(d.data, "end of chain");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.forward.absoluteString(), server_.url(QStringLiteral("/chain/0")));
  EXPECT_EQ(delegate.redirects, 3);
  EXPECT_EQ(delegate.responses, 1);  // only the final answer is offered

  // A redirect that comes back to the URL that was asked for gives no forward URL.
  const Download back = download(at(server_, QStringLiteral("/flip?id=a")));
  EXPECT_EQ(back.data, "flipped");
  EXPECT_TRUE(back.forward.isNull());
}

TEST_F(TransportTest, RefusedRedirectLeavesTheRedirectResponseAndTheRefusedRequest) {
  RecordingDelegate delegate;
  delegate.refuseRedirects = true;
  onWorker([&] {
    DownloadRequestTask task(URLSessionConfiguration::defaultSessionConfiguration(),
                             downloadRequestWithURL(at(server_, QStringLiteral("/chain/3"))), &delegate, nullptr);
    task.resume();
    EXPECT_EQ(task.response().statusCode(), 302);
    EXPECT_EQ(task.response().url().absoluteString(), server_.url(QStringLiteral("/chain/3")));
    EXPECT_EQ(task.request().url().absoluteString(), server_.url(QStringLiteral("/chain/2")));
    EXPECT_EQ(task.error(), delegate.errorToGive);
    EXPECT_TRUE(task.data().isNull());  // a redirect's own body is never data
  });
  EXPECT_EQ(delegate.redirects, 1);

  // Without an error of its own the cancellation error stands in.
  delegate.errorToGive = Error();
  onWorker([&] {
    DownloadRequestTask task(URLSessionConfiguration::defaultSessionConfiguration(),
                             downloadRequestWithURL(at(server_, QStringLiteral("/chain/1"))), &delegate, nullptr);
    task.resume();
    EXPECT_EQ(task.error().domain, kURLErrorDomain);
    EXPECT_EQ(task.error().code, kURLErrorCancelled);
  });
}

TEST_F(TransportTest, ErrorStatusesComeBackWithTheirBody) {
  const Download d = download(at(server_, QStringLiteral("/status?code=404")));
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.status, 404);
  EXPECT_EQ(d.data, "page with status 404");
  EXPECT_EQ(d.mimeType, "text/html");
  EXPECT_EQ(d.expectedLength, 20);
}

TEST_F(TransportTest, EncodedBodiesComeBackDecoded) {
  struct Case {
    const char* path;
    QByteArray body;
  };
  const Case cases[] = {
      {"/gzip", QByteArray("gzip body ").repeated(100)},
      {"/deflate", QByteArray("deflate body ").repeated(100)},
      {"/br", QByteArray("brotli body ").repeated(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Plain downloads and search-engine style requests that set the header themselves.
    for (const HTTPHeaderFields& fields : {HTTPHeaderFields(), typicalBrowserHTTPHeaderFields()}) {
      const Download d = download(at(server_, QString::fromLatin1(c.path)), nullptr, 0, fields);
      EXPECT_FALSE(d.error) << d.error.description().toStdString();
      EXPECT_EQ(d.data, c.body);
    }
  }
  EXPECT_EQ(download(at(server_, QStringLiteral("/accept-encoding"))).data, "gzip, deflate, br");
}

TEST_F(TransportTest, CutBodyGivesAnErrorAndThePartialData) {
  const Download d = download(at(server_, QStringLiteral("/cut")));
  EXPECT_EQ(d.error.domain, kURLErrorDomain);
  EXPECT_EQ(d.error.code, kURLErrorNetworkConnectionLost);
  EXPECT_EQ(d.data, QByteArray(1000, 'x'));
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.expectedLength, 10000);
}

TEST_F(TransportTest, RefusedMIMETypeGetsNoData) {
  RecordingDelegate delegate;
  delegate.refusedMIMEType = QStringLiteral("application/pdf");
  const Download refused = download(at(server_, QStringLiteral("/type?type=application/pdf")), &delegate);
  EXPECT_TRUE(refused.data.isNull());
  EXPECT_EQ(refused.error, delegate.errorToGive);
  EXPECT_EQ(refused.mimeType, "application/pdf");

  const Download accepted = download(at(server_, QStringLiteral("/type?type=text/html")), &delegate);
  EXPECT_FALSE(accepted.error);
  EXPECT_EQ(accepted.data, QByteArray("typed body ").repeated(10));
}

TEST_F(TransportTest, DataVetoStopsWithThePartialData) {
  RecordingDelegate delegate;
  delegate.stopAfterBytes = 20;
  const Download d = download(at(server_, QStringLiteral("/trickle")), &delegate);
  EXPECT_EQ(d.error, delegate.errorToGive);
  EXPECT_GE(d.data.size(), 20);
  EXPECT_LT(d.data.size(), 40);
  EXPECT_TRUE(d.data.startsWith("bytesbytes"));
}

TEST_F(TransportTest, CancelAfterTheFirstPollEndsAnEndlessBody) {
  RecordingDelegate delegate;
  delegate.cancelAtFirstPoll = true;
  const auto start = std::chrono::steady_clock::now();
  const Download d = download(at(server_, QStringLiteral("/trickle")), &delegate);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(delegate.polls.load(), 1);
  EXPECT_EQ(d.error, delegate.errorToGive);
  EXPECT_FALSE(d.data.isEmpty());
  EXPECT_TRUE(d.data.startsWith("bytes"));
  EXPECT_GE(seconds, 0.45);
  EXPECT_LT(seconds, 2.0);
}

TEST_F(TransportTest, CancelFromAnotherThread) {
  // Tells when the first bytes have come (on the transfer's thread).
  struct FirstBytes : DownloadRequestDelegate {
    std::promise<void> came;
    bool told = false;
    bool shouldContinueDownloadingRequest(DownloadRequestTask*, const URLRequest&, const QByteArray& received, void*,
                                          Error*) override {
      if (!received.isEmpty() && !std::exchange(told, true)) came.set_value();
      return true;
    }
  } delegate;
  std::future<void> firstBytes = delegate.came.get_future();
  DownloadRequestTask task(URLSessionConfiguration::defaultSessionConfiguration(),
                           downloadRequestWithURL(at(server_, QStringLiteral("/trickle"))), &delegate, nullptr);
  const Error stop(QStringLiteral("test.other"), 3, QStringLiteral("stopped from outside"));
  std::thread worker([&] { task.resume(); });
  // Cancelled while the body still trickles in.
  const bool came = firstBytes.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(came);
  const auto start = std::chrono::steady_clock::now();
  task.cancelTask(stop);
  worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 0.3);  // the waiting loop wakes at once
  EXPECT_EQ(task.error(), stop);
  EXPECT_TRUE(task.data().startsWith("bytes"));
}

TEST_F(TransportTest, IdleTimeOutIsATimeOutError) {
  const auto start = std::chrono::steady_clock::now();
  const Download d = download(at(server_, QStringLiteral("/stall?seconds=5")), nullptr, 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(d.error.code, kURLErrorTimedOut);
  EXPECT_EQ(d.data, QByteArray(10, 'y'));
  EXPECT_LT(seconds, 4.0);
}

// A body that trickles (100 bytes a second, for up to 100 s) ends at the
// configuration's low-speed limit or at its overall limit, with a time-out
// error that names the limit and the URL, and the bytes that came.
TEST_F(TransportTest, TaskLimitsEndATricklingBody) {
  struct Case {
    double overall;
    int64_t lowSpeedLimit;
    double lowSpeedTime;
    const char* text;
  } cases[] = {
      {0, 1000, 1, "The transfer was too slow (below 1000 bytes a second for 1 s): "},
      {1.5, 0, 0, "The transfer took longer than 1.5 s: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    URLSessionConfiguration configuration = URLSessionConfiguration::defaultSessionConfiguration();
    configuration.timeoutIntervalForResource = c.overall;
    configuration.lowSpeedLimit = c.lowSpeedLimit;
    configuration.lowSpeedTime = c.lowSpeedTime;
    Download d;
    onWorker([&] {
      d.data = downloadSynchronousUsingReferrer(at(server_, QStringLiteral("/trickle")),
                                                {.userAgent = downloadsUserAgent()},
                                                {.statusCode = &d.status, .error = &d.error},
                                                {.configuration = configuration});
    });
    EXPECT_EQ(d.error.code, kURLErrorTimedOut);
    EXPECT_EQ(d.error.text, QString::fromLatin1(c.text) + server_.url(QStringLiteral("/trickle")));
    EXPECT_EQ(d.status, 200);
    EXPECT_TRUE(d.data.startsWith("bytes"));
  }
}

TEST_F(TransportTest, CredentialsBecomeBasicAuthorizationThatStaysWithItsHost) {
  std::mutex lock;
  QByteArrayList lines;
  const LogSink old = setLogSink([&](const QByteArray& line) {
    std::lock_guard<std::mutex> guard(lock);
    lines.append(line);
  });
  const int port = server_.port();
  auto authorizationAt = [&](const QString& text) {
    const Download d = download(URL::fromString(text));
    return QJsonDocument::fromJson(d.data).object().value(QStringLiteral("authorization")).toString();
  };
  const QString base = QStringLiteral("http://Aladdin:open%20sesame@127.0.0.1:%1").arg(port);
  // RFC 7617's example credentials.
  EXPECT_EQ(authorizationAt(base + QStringLiteral("/headers")), QStringLiteral("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
  // Redirected to another host name (the same server), and to an http address.
  const QString elsewhere = QUrl::toPercentEncoding(QStringLiteral("http://localhost:%1/headers").arg(port));
  EXPECT_EQ(authorizationAt(base + QStringLiteral("/redirect?to=") + elsewhere), QString());
  const QString sameHost = QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:%1/headers").arg(port));
  EXPECT_EQ(authorizationAt(base + QStringLiteral("/redirect?to=") + sameHost), QString());

  // Failures with the same URL log it without the password.
  download(URL::fromString(QStringLiteral("http://Aladdin:open%20sesame@127.0.0.1:%1/cut").arg(port)));
  download(URL::fromString(QStringLiteral("gopher://Aladdin:open%20sesame@127.0.0.1/")));
  setLogSink(old);
  ASSERT_FALSE(lines.isEmpty());
  for (const QByteArray& line : lines) {
    EXPECT_FALSE(line.contains("sesame")) << line.constData();
  }
}

TEST_F(TransportTest, InvalidDownloadIsLoggedAndAnswersNothing) {
  QByteArrayList lines;
  const LogSink old = setLogSink([&](const QByteArray& line) { lines.append(line); });
  const Download d = download(URL::fromString(QStringLiteral("javascript:void(0)")));
  setLogSink(old);
  EXPECT_TRUE(d.data.isNull());
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.expectedLength, -1);
  EXPECT_TRUE(d.mimeType.isNull());
  EXPECT_TRUE(d.forward.isNull());
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains("Invalid download: javascript:void(0)")) << lines[0].constData();
}

TEST_F(TransportTest, RedirectsOnlyToWebAddresses) {
  const QString target = QUrl::toPercentEncoding(QStringLiteral("file:///etc/passwd"));
  RecordingDelegate delegate;
  const Download d = download(at(server_, QStringLiteral("/redirect?to=") + target), &delegate);
  EXPECT_EQ(delegate.redirects, 1);  // the delegate still sees it
  EXPECT_EQ(d.error.code, kURLErrorUnsupportedURL);
  EXPECT_TRUE(d.data.isNull());
  EXPECT_EQ(d.status, 302);

  const Download loop = download(at(server_, QStringLiteral("/chain/20")));
  EXPECT_EQ(loop.error.code, kURLErrorHTTPTooManyRedirects);

  // A location with a blank is escaped; one that names no URL makes the
  // redirect a final answer.
  const Download blank = download(at(server_, QStringLiteral("/redirect?to=%2Ftext%3Ftext%3Da%2520b")));
  EXPECT_EQ(blank.data, "a b");
  EXPECT_EQ(blank.forward.absoluteString(), server_.url(QStringLiteral("/text?text=a%20b")));
  const Download broken = download(at(server_, QStringLiteral("/redirect?to=http%3A%2F%2Fh.org%3A99999%2F")));
  EXPECT_FALSE(broken.error);
  EXPECT_EQ(broken.status, 302);
  EXPECT_EQ(broken.data, "redirect body");
}

TEST_F(TransportTest, PostBodiesAndTheGetAfterASeeOther) {
  const Download posted = download(at(server_, QStringLiteral("/headers")), nullptr, 0, HTTPHeaderFields(),
                                   HTTPPost(HTTPPostFields{{QStringLiteral("q"), QStringLiteral("a b&c")},
                                                           {QStringLiteral("n"), 3}}));
  const QJsonObject echo = QJsonDocument::fromJson(posted.data).object();
  EXPECT_EQ(echo.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
  EXPECT_EQ(echo.value(QStringLiteral("body")).toString(), QStringLiteral("q=a%20b%26c&n=3"));

  const QString after = QUrl::toPercentEncoding(server_.url(QStringLiteral("/headers")));
  const Download seeOther = download(at(server_, QStringLiteral("/redirect?status=303&to=") + after), nullptr, 0,
                                     HTTPHeaderFields(), HTTPPost(QStringLiteral("x=1")));
  // The echo of a GET lists the headers; a POST would answer with its method.
  EXPECT_FALSE(QJsonDocument::fromJson(seeOther.data).object().contains(QStringLiteral("method")));
}

TEST_F(TransportTest, CookiesOfARedirectChainStayInTheProcessStore) {
  HTTPCookieStorage::shared().removeAllCookies();
  const URL url = at(server_, QStringLiteral("/redirect?cookie=k%3Dv&to=%2Fheaders"));
  auto cookieSent = [&](const URL& u, bool handleCookies, bool ephemeral) {
    URLRequest request(u);
    request.setHTTPShouldHandleCookies(handleCookies);
    QByteArray data;
    onWorker([&] {
      data = URLSession(ephemeral ? URLSessionConfiguration::ephemeralSessionConfiguration()
                                  : URLSessionConfiguration::defaultSessionConfiguration())
                 .sendSynchronousRequest(request, nullptr, nullptr);
    });
    return QJsonDocument::fromJson(data).object().value(QStringLiteral("cookie")).toString();
  };
  // An ephemeral session keeps the cookie within its redirect chain only.
  EXPECT_EQ(cookieSent(url, true, true), QStringLiteral("k=v"));
  EXPECT_EQ(cookieSent(at(server_, QStringLiteral("/headers")), true, false), QString());
  EXPECT_EQ(cookieSent(url, false, false), QString());
  // A default session keeps it for the next download that handles cookies.
  EXPECT_EQ(cookieSent(url, true, false), QStringLiteral("k=v"));
  EXPECT_EQ(cookieSent(at(server_, QStringLiteral("/headers")), true, false), QStringLiteral("k=v"));
  EXPECT_EQ(cookieSent(at(server_, QStringLiteral("/headers")), false, false), QString());
  HTTPCookieStorage::shared().removeAllCookies();
}

// The plug-in wishes: the plug-in's own values, the search engines' agents,
// and never cookies for provider 1.
TEST_F(TransportTest, PluginWishes) {
  const URL plain = URL::fromString(u"https://example.org/"_qs);
  const URL google = URL::fromString(u"https://www.google.de/search?q=x"_qs);
  const URL bing = URL::fromString(u"https://www.bing.com/search?q=x"_qs);
  DownloadWishes w = downloadWishes(plain, nullptr);
  EXPECT_TRUE(w.userAgent.isNull());
  EXPECT_EQ(w.timeout, 0);
  EXPECT_TRUE(w.handleCookies);
  const DownloadPlugin own{u"Agent/1"_qs, 5.0, false};
  w = downloadWishes(plain, &own);
  EXPECT_EQ(w.userAgent, u"Agent/1"_qs);
  EXPECT_EQ(w.timeout, 5.0);
  EXPECT_FALSE(w.handleCookies);
  w = downloadWishes(google, nullptr);
  EXPECT_EQ(w.userAgent, GoogleUserAgent());
  EXPECT_FALSE(w.handleCookies);
  const DownloadPlugin downloads{downloadsUserAgent(), std::nullopt, true};
  w = downloadWishes(bing, &downloads);
  EXPECT_EQ(w.userAgent, WebKitUserAgent());
  EXPECT_TRUE(w.handleCookies);
  w = downloadWishes(google, &own);
  EXPECT_EQ(w.userAgent, u"Agent/1"_qs);

  int64_t status = 0;
  QByteArray data;
  onWorker([&] {
    data = downloadUsingReferrer(at(server_, QStringLiteral("/headers")), {}, {.statusCode = &status}, {}, &own);
  });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(QJsonDocument::fromJson(data).object().value(QStringLiteral("user-agent")).toString(), u"Agent/1"_qs);
}

TEST_F(TransportTest, HostErrorsAreNotOfflineErrors) {
  ASSERT_TRUE(machineHasNetwork()) << "this check needs a default route";
  const Download unresolvable = download(URL::fromString(QStringLiteral("http://no-such-host.invalid/")));
  EXPECT_EQ(unresolvable.error.code, kURLErrorCannotFindHost);
  EXPECT_FALSE(isTemporaryNSURLError(&unresolvable.error));
  const Download refused =
      download(URL::fromString(QStringLiteral("http://127.0.0.1:%1/").arg(testing::unusedLoopbackPort())));
  EXPECT_EQ(refused.error.code, kURLErrorCannotConnectToHost);
  EXPECT_TRUE(isTemporaryNSURLError(&refused.error));

  // Only a machine without any network is offline.
  setNetworkProbe([] { return false; });
  const Download offline = download(URL::fromString(QStringLiteral("http://no-such-host.invalid/")));
  setNetworkProbe({});
  EXPECT_EQ(offline.error.code, kURLErrorNotConnectedToInternet);
}

TEST_F(TransportTest, TheMainThreadIsRefused) {
  DownloadRequestTask task(URLSessionConfiguration::defaultSessionConfiguration(),
                           downloadRequestWithURL(at(server_, QStringLiteral("/chain/0"))), nullptr, nullptr);
  task.resume();
  EXPECT_TRUE(task.error());
  EXPECT_TRUE(task.data().isNull());
  EXPECT_TRUE(task.response().isNull());
  EXPECT_EQ(server_.counts().size(), 0);
}

TEST_F(TransportTest, SmallImageFetchesRefuseErrorStatuses) {
  QByteArray ok, missing, dead;
  onWorker([&] {
    ok = sendThumbnailRequest(at(server_, QStringLiteral("/type?type=image/png")), QString());
    missing = sendThumbnailRequest(at(server_, QStringLiteral("/status?code=404")), QString());
    dead = sendThumbnailRequest(URL::fromString(QStringLiteral("http://127.0.0.1:%1/x.png")
                                                    .arg(testing::unusedLoopbackPort())),
                                QString());
  });
  EXPECT_FALSE(ok.isEmpty());
  EXPECT_TRUE(missing.isNull());
  EXPECT_TRUE(dead.isNull());
}

TEST_F(TransportTest, AsynchronousSendCallsItsHandlerOffTheMainThread) {
  std::mutex lock;
  QByteArray data;
  int64_t status = 0;
  bool onMain = true;
  sendAsynchronousRequest(URLRequest(at(server_, QStringLiteral("/chain/1"))),
                          [&](const QByteArray& d, const URLResponse& r, const Error&) {
                            std::lock_guard<std::mutex> guard(lock);
                            data = d;
                            status = r.statusCode();
                            onMain = isMainThread();
                          });
  QByteArrayList lines;
  std::mutex linesLock;
  const LogSink old = setLogSink([&](const QByteArray& line) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.append(line);
  });
  sendAsynchronousRequest(URLRequest(at(server_, QStringLiteral("/chain/0"))),
                          [](const QByteArray&, const URLResponse&, const Error&) {
                            throw std::runtime_error("handler failed");
                          });
  waitForAsynchronousRequests();
  setLogSink(old);
  EXPECT_EQ(data, "end of chain");
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(onMain);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains("sendAsynchronousRequest (URLSession)")) << lines[0].constData();
  EXPECT_TRUE(lines[0].contains("handler failed"));
}

TEST_F(TransportTest, StringWithContentsOfURLReadsLoopbackPages) {
  installURLContentsLoader();
  uint64_t used = 0;
  EXPECT_EQ(text::stringWithContentsOfURL(QUrl(server_.url(QStringLiteral("/text?text=h%C3%A9llo&charset=latin1"))),
                                          &used),
            QStringLiteral("h\u00e9llo"));
  EXPECT_EQ(used, text::ISOLatin1StringEncoding);
  EXPECT_EQ(text::stringWithContentsOfURL(QUrl(server_.url(QStringLiteral("/text?text=caf%C3%A9"))), &used),
            QStringLiteral("caf\u00e9"));
  EXPECT_EQ(used, text::UTF8StringEncoding);
  EXPECT_TRUE(text::stringWithContentsOfURL(
                  QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(testing::unusedLoopbackPort())), &used)
                  .isNull());
  EXPECT_TRUE(text::stringWithContentsOfURL(QUrl(server_.url(QStringLiteral("/status?code=404"))), &used).isNull());

  // File URLs stay local.
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("a.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("local text");
  file.close();
  EXPECT_EQ(text::stringWithContentsOfURL(QUrl::fromLocalFile(file.fileName()), &used), QStringLiteral("local text"));
  text::setURLContentsLoader({});
}

TEST(NginxTransportTest, FilesAndGzipFromNginx) {
  QTemporaryDir root;
  QFile page(root.filePath(QStringLiteral("page.txt")));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  const QByteArray text = QByteArray("a line of text\n").repeated(200);
  page.write(text);
  page.close();
  NginxServer nginx(root.path());
  ASSERT_TRUE(nginx.isRunning()) << nginx.errorLog().toStdString();
  const Download d = download(URL::fromString(nginx.url(QStringLiteral("/page.txt"))));
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.data, text);
  EXPECT_EQ(d.mimeType, "text/plain");
  EXPECT_FALSE(d.lastModified.isEmpty());
  const Download missing = download(URL::fromString(nginx.url(QStringLiteral("/none.txt"))));
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.error);
}

}  // namespace
}  // namespace orvix::web
