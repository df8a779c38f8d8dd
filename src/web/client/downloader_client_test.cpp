// The client and the snapshot services against a real `orvixgetd`.
#include <QBuffer>
#include <QCborArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

#include "services/contracts/download_helper_contract.h"
#include "services/helper_transport.h"
#include "web/client/testing/client_test_support.h"
#include "web/client/downloader_client.h"
#include "web/client/snapshot_services.h"
#include "web/transport/cookie_store.h"
#include "web/transport/download_request.h"
#include "web/transport/url_cache.h"
#include "web/urls/url_construction.h"
#include "testing/proc_net.h"
#include "testing/wait_until.h"

namespace orvix::web {
namespace {

namespace dh = orvix::download_helper;
using testing::HelperFolders;
using testing::LogCapture;
using testing::LoopbackServer;

// The time-out of the rendered downloads: a bound for a page that never
// renders, not a delay (an answer comes once the page has settled). A
// loaded machine takes long to render in a freshly started helper.
constexpr double kRenderBound = 240;

DownloaderClient::Options helperOptions(const QString& path = QStringLiteral(ORVIX_DOWNLOAD_HELPER)) {
  DownloaderClient::Options options;
  options.helperPath = path;
  // The helper listens before it makes its engine, but on a heavily loaded
  // machine even starting the process can pass the 2 s a user-facing call
  // waits (the helper's own tests check that wait).
  options.launchWait = 30;
  options.singlePagePDFClippingWidth = [] { return 0; };
  return options;
}

// Gone or a zombie waiting to be reaped.
bool processIsGone(pid_t pid, int waitMs) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (::kill(pid, 0) != 0) return true;
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z ")) return true;
    if (t.elapsed() >= waitMs) return false;
    QThread::msleep(20);
  }
}

// Stopped by a signal: every thread of it.
bool processIsStopped(pid_t pid, int waitMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < waitMs) {
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool all = !threads.isEmpty();
    for (const QString& thread : threads) {
      QFile stat(tasks.filePath(thread + QStringLiteral("/stat")));
      if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") T ")) all = false;
    }
    if (all) return true;
    QThread::msleep(10);
  }
  return false;
}

QByteArray png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return data;
}

// Requests the loopback server counted under a name.
int served(const LoopbackServer& server, const QString& name) {
  QByteArray data;
  std::thread([&] {
    data = sendSynchronousRequest(URLRequest(URL::fromString(server.url(QStringLiteral("/count")))), nullptr, nullptr);
  }).join();
  return QJsonDocument::fromJson(data).object().value(name).toInt();
}

// The helper's downloads keep their answers in its disk cache, which this
// process (a second one) can read, and which a new helper empties; the
// application's cookies for a page reach the helper's downloads.
TEST(DownloaderClient, DownloadsUseTheHelpersDiskCacheAndTheApplicationsCookies) {
  HelperFolders folders;
  LoopbackServer server;
  HTTPCookieStorage applicationCookies;
  // Cookies go only to remote pages: a made-up host reaches the loopback
  // server through it as a proxy.
  qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(server.port()).toUtf8());
  qunsetenv("no_proxy");
  ASSERT_TRUE(applicationCookies.setCookieWithProperties(QCborMap{
      {u"Name"_qs, u"pref"_qs}, {u"Value"_qs, u"blue"_qs}, {u"Domain"_qs, u"pages.example.org"_qs}, {u"Max-Age"_qs, 600}}));
  DownloaderClient::Options options = helperOptions();
  options.cookiesForURL = [&](const QString& url) -> QCborValue {
    return applicationCookies.cookiePropertiesForURL(url);
  };
  const QString url = server.url(QStringLiteral("/cached?id=h"));
  const QString cacheFolder = folders.path("cache") + QStringLiteral("/Halvenor/orvixgetd_xpc");
  {
    DownloaderClient client(options);
    EXPECT_EQ(client.downloadURL(url, QString(), QString(), {.shouldUseCache = true}), "cached page h");
    EXPECT_EQ(client.downloadURL(url, QString(), QString(), {.shouldUseCache = true}), "cached page h");
    EXPECT_EQ(served(server, QStringLiteral("full:h")), 1);
    EXPECT_EQ(served(server, QStringLiteral("304:h")), 1);
    // A download that does not use the cache goes to the network.
    EXPECT_EQ(client.downloadURL(url, QString(), QString()), "cached page h");
    EXPECT_EQ(served(server, QStringLiteral("full:h")), 2);

    URLCache reader(0, 128 << 20, cacheFolder);
    const std::optional<CachedURLResponse> entry = reader.cachedResponseForRequest(URLRequest(URL::fromString(url)));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->data, "cached page h");
    EXPECT_EQ(entry->response.ETag(), "\"v-h\"");

    const auto cookieSent = [&](bool handleCookies) {
      const QByteArray headers = client.downloadURL(QStringLiteral("http://pages.example.org/headers"), QString(),
                                                    QString(), {.shouldHandleCookies = handleCookies});
      return QJsonDocument::fromJson(headers).object().value(QStringLiteral("cookie")).toString();
    };
    EXPECT_EQ(cookieSent(true), QStringLiteral("pref=blue"));
    client.terminateDownloader();
  }
  qunsetenv("http_proxy");
  // A new helper starts with an empty cache.
  DownloaderClient again(helperOptions());
  EXPECT_FALSE(again.downloadURL(server.url(QStringLiteral("/page.html")), QString(), QString()).isEmpty());
  URLCache reader(0, 128 << 20, cacheFolder);
  EXPECT_FALSE(reader.cachedResponseForRequest(URLRequest(URL::fromString(url))));
  again.terminateDownloader();
}

// The rendered download: the markup after the page's scripts ran, with its
// frame's document, the links of both, no image loaded, and the address a
// script moved the page to (while it loaded, or after), whose referrer is
// its named host and path.
TEST(DownloaderClient, RenderedDownloadReadsTheScriptsMarkupAndLinks) {
  HelperFolders folders;
  LoopbackServer server;
  DownloaderClient client(helperOptions());
  const auto at = [&](const char* path) { return server.url(QLatin1String(path), QStringLiteral("localhost")); };
  QStringList links;
  QString finalURL, mime;
  const QString markup = client.downloadRenderedWebPage(at("/rendered"), QString(), QString(), kRenderBound,
                                                        {.links = &links, .finalURL = &finalURL, .MIMEType = &mime});
  EXPECT_TRUE(markup.contains(QStringLiteral("Made by script"))) << markup.toStdString() << " final "
                                                                 << finalURL.toStdString();
  EXPECT_TRUE(markup.contains(QStringLiteral("Frame text"))) << markup.toStdString();
  EXPECT_FALSE(markup.contains(QStringLiteral("zoom")));
  EXPECT_TRUE(links.contains(at("/page.html?from=script"))) << links.join(u' ').toStdString();
  EXPECT_TRUE(links.contains(at("/frame-link.html"))) << links.join(u' ').toStdString();
  EXPECT_EQ(mime, QStringLiteral("text/html"));
  EXPECT_EQ(finalURL, at("/rendered"));
  EXPECT_EQ(served(server, QStringLiteral("image")), 0);

  const QString moved = client.downloadRenderedWebPage(at("/moved-by-script?to=%2Frendered%3Futm_source%3Dfeed%23part"),
                                                       QString(), QString(), kRenderBound, {.finalURL = &finalURL});
  EXPECT_TRUE(moved.contains(QStringLiteral("Made by script")));
  EXPECT_EQ(finalURL, at("/rendered?utm_source=feed#part"));
  EXPECT_EQ(validatedReferrer(URL::fromString(finalURL)), QStringLiteral("localhost:%1/rendered").arg(server.port()));
  // A script that moves the page on a moment after its load has ended: the
  // page is read once it has settled, as where the script took it. A web
  // address settles after 2 s without loading (1 s is past the 0.5 s that
  // anything else gets).
  for (const int after : {300, 1000}) {
    const QString later = client.downloadRenderedWebPage(
        server.url(QStringLiteral("/moved-by-script?after=%1&to=%2Frendered").arg(after)), QString(), QString(), kRenderBound,
        {.finalURL = &finalURL});
    EXPECT_TRUE(later.contains(QStringLiteral("Made by script"))) << after << ": " << later.toStdString();
    EXPECT_FALSE(later.contains(QStringLiteral("Before the move"))) << after << ": " << later.toStdString();
    EXPECT_EQ(finalURL.toStdString(), server.url(QStringLiteral("/rendered")).toStdString()) << after;
  }

  LogCapture log;
  EXPECT_TRUE(client
                  .downloadRenderedWebPage(QStringLiteral("file:///etc/hostname"), QString(), QString(), 5,
                                           {.links = &links, .finalURL = &finalURL})
                  .isNull());
  EXPECT_TRUE(links.isEmpty());
  EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("Invalid download: ")));
  client.terminateDownloader();
}

// The rendered download with the caller's request: the server sees its
// header fields, its method and its body; status and Last-Modified come
// back, also through the plug-in form.
TEST(DownloaderClient, RenderedDownloadCarriesTheRequestAndReportsTheResponse) {
  HelperFolders folders;
  LoopbackServer server;
  DownloaderClient client(helperOptions());
  const auto at = [&](const char* path) { return server.url(QLatin1String(path), QStringLiteral("localhost")); };
  int64_t status = -1;
  QString lastModified;
  const QString headers =
      client.downloadRenderedWebPage(at("/headers"), QString(), QStringLiteral("RenderTest/1.0"), kRenderBound,
                                     {.httpHeaderFields = {{QStringLiteral("X-Test"), QStringLiteral("one")}}},
                                     {.statusCode = &status, .lastModified = &lastModified});
  EXPECT_TRUE(headers.contains(QStringLiteral("\"x-test\": \"one\""))) << headers.toStdString();
  EXPECT_TRUE(headers.contains(QStringLiteral("RenderTest/1.0"))) << headers.toStdString();
  EXPECT_TRUE(headers.contains(QStringLiteral("no-cache"))) << headers.toStdString();  // the cache is bypassed
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(lastModified.isNull()) << lastModified.toStdString();

  const QString posted = client.downloadRenderedWebPage(
      at("/page.html"), QString(), QString(), kRenderBound, {.httpPost = QStringLiteral("a=1&b=2")}, {.statusCode = &status});
  EXPECT_TRUE(posted.contains(QStringLiteral("\"method\": \"POST\""))) << posted.toStdString();
  EXPECT_TRUE(posted.contains(QStringLiteral("a=1&amp;b=2")) || posted.contains(QStringLiteral("a=1&b=2")))
      << posted.toStdString();
  EXPECT_TRUE(
      client.downloadRenderedWebPage(at("/page.html"), QString(), QString(), kRenderBound, {.method = QStringLiteral("PUT")})
          .isNull());

  QString mime, encoding, modified;
  int64_t code = 0, expected = 0;
  URL forward;
  Error error;
  const DownloadPlugin plugin{.timeout = kRenderBound};
  const QByteArray dated = client.downloadRenderedWebPageUsingReferrer(
      at("/dated"), QString(), {}, HTTPPost(),
      {.MIMEType = &mime, .encodingName = &encoding, .lastModified = &modified, .statusCode = &code,
       .forward = &forward, .error = &error, .expectedContentLength = &expected},
      &plugin);
  EXPECT_TRUE(dated.contains("Dated page"));
  EXPECT_EQ(code, 200);
  EXPECT_EQ(modified, QStringLiteral("Tue, 15 Nov 1994 08:12:31 GMT"));
  EXPECT_EQ(encoding, QStringLiteral("utf-8"));
  EXPECT_EQ(expected, dated.size());
  EXPECT_FALSE(forward);
  EXPECT_FALSE(error);
  client.downloadRenderedWebPageUsingReferrer(at("/dated?status=404"), QString(), {}, HTTPPost(),
                                              {.statusCode = &code, .error = &error}, &plugin);
  EXPECT_EQ(code, 404);
  client.terminateDownloader();
}

TEST(DownloaderClient, StartsOnceReusesPerThreadAndTerminates) {
  HelperFolders folders;
  LoopbackServer server;
  DownloaderClient client(helperOptions());
  client.initDownloader();
  EXPECT_EQ(client.launches(), 0u);

  DownloaderConnection first;
  services::HelperProxy proxy = client.downloaderUsingTimeout(2, &first);
  ASSERT_TRUE(proxy);
  EXPECT_EQ(client.launches(), 1u);
  const pid_t helper = client.helperProcess();
  EXPECT_EQ(proxy.connection()->peerProcess(), helper);
  EXPECT_EQ(proxy.connection()->replyTimeout(), 2.0);

  // The same thread keeps its connection (and its 2 s time-outs under a 0).
  DownloaderConnection second;
  services::HelperProxy again = client.downloaderUsingTimeout(0, &second);
  EXPECT_EQ(again.connection(), proxy.connection());
  EXPECT_EQ(again.connection()->replyTimeout(), 2.0);
  EXPECT_EQ(first, second);

  // Another thread gets a connection of its own to the same helper.
  services::HelperConnection* other = nullptr;
  pid_t otherPeer = 0;
  std::thread([&] {
    services::HelperProxy p = client.downloaderUsingTimeout(2, nullptr);
    other = p.connection();
    otherPeer = p ? p.connection()->peerProcess() : 0;
  }).join();
  EXPECT_NE(other, proxy.connection());
  EXPECT_EQ(otherPeer, helper);

  // A real download through the helper. Plain downloads take the time-outs
  // of the thread's connection: the 2 s set above are the queue's, too
  // short for a download on a busy machine (a time-out would stop the helper
  // and start another); the connection gets the renders' time-outs instead.
  ASSERT_TRUE(client.downloaderUsingTimeout(DownloaderRenderTimeout, nullptr));
  EXPECT_TRUE(client.downloadURL(server.url(QStringLiteral("/page.html")), QString(), QString())
                  .contains("Loopback page text"));
  QString mime;
  QString encoding;
  EXPECT_FALSE(client
                   .downloadURL(server.url(QStringLiteral("/page.html")), QString(), QString(),
                                {.MIMEType = &mime,
                                 .encodingName = &encoding,
                                 .shouldUseCache = true,
                                 .shouldHandleCookies = true})
                   .isEmpty());
  EXPECT_EQ(mime, QStringLiteral("text/html"));
  EXPECT_TRUE(client.downloadHtml(server.url(QStringLiteral("/page.html")), QString(), QString())
                  .contains(QStringLiteral("Loopback page text")));
  EXPECT_TRUE(client.downloadHtml(server.url(QStringLiteral("/json")), QString(), QString()).isNull());
  EXPECT_EQ(client.launches(), 1u);

  client.terminateDownloader();
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return processIsGone(helper, 0); }));
  QElapsedTimer t;
  t.start();
  DownloaderConnection none;
  EXPECT_FALSE(client.downloaderUsingTimeout(2, &none));
  EXPECT_FALSE(none);
  EXPECT_TRUE(client.downloadURL(server.url(QStringLiteral("/page.html")), QString(), QString()).isNull());
  EXPECT_TRUE(client.downloadPDF(server.url(QStringLiteral("/page.html")), QString(), QString(), nullptr, false, 800)
                  .isNull());
  client.terminateDownloader();  // a second time does nothing
  EXPECT_LT(t.elapsed(), 200);
  EXPECT_EQ(client.launches(), 1u);
}

TEST(DownloaderClient, KilledDuringACallRetriesOnceWithAFreshHelper) {
  HelperFolders folders;
  LoopbackServer server;
  DownloaderClient client(helperOptions());
  ASSERT_TRUE(client.downloaderUsingTimeout(2, nullptr));
  const pid_t first = client.helperProcess();
  const uint32_t generation = client.generation();

  LogCapture log;
  std::atomic<bool> started{false};
  QByteArray data;
  std::thread caller([&] {
    started = true;
    data = client.downloadURL(server.url(QStringLiteral("/slow?seconds=1.5")), QString(), QString());
  });
  // Killed while the page is on its way (the server holds it 1.5 s).
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return started && orvix::testing::connectedToPort(server.port()); }))
      << "the helper never reached the server";
  ::kill(first, SIGKILL);
  caller.join();

  EXPECT_TRUE(data.contains("Loopback page text"));
  EXPECT_EQ(client.launches(), 2u);
  EXPECT_NE(client.helperProcess(), first);
  EXPECT_GT(client.generation(), generation);
  const QStringList failures =
      log.lines().filter(QRegularExpression(QStringLiteral("^ERROR: downloadURL:referrer:userAgent: \\(DownloaderClient\\): "
                                                           "\\w+:\n")));
  EXPECT_EQ(failures.size(), 1) << log.text().toStdString();
}

TEST(DownloaderClient, StaleThreadsReconnectAfterTheHelperDies) {
  HelperFolders folders;
  DownloaderClient client(helperOptions());

  // A worker thread takes a proxy, then waits for its turn.
  std::mutex m;
  std::condition_variable cv;
  int step = 0;
  pid_t workerPeer = 0;
  services::HelperConnection* workerFirst = nullptr;
  services::HelperConnection* workerSecond = nullptr;
  std::thread worker([&] {
    workerFirst = client.downloaderUsingTimeout(2, nullptr).connection();
    {
      std::unique_lock l(m);
      step = 1;
      cv.notify_all();
      cv.wait(l, [&] { return step == 2; });
    }
    services::HelperProxy p = client.downloaderUsingTimeout(2, nullptr);
    workerSecond = p.connection();
    workerPeer = p ? p.connection()->peerProcess() : 0;
    Result<QCborValue> exists = p.call(dh::request::ExistsSnapshot, QCborArray{QStringLiteral("http://a.org/")});
    EXPECT_TRUE(exists.ok());
  });
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return step == 1; });
  }
  const pid_t first = client.helperProcess();
  ::kill(first, SIGKILL);
  EXPECT_TRUE(processIsGone(first, 5000));
  // The death moves the generation on by itself (no call has to fail).
  QElapsedTimer t;
  t.start();
  while (client.generation() == 0 && t.elapsed() < 60000) QThread::msleep(10);
  EXPECT_EQ(client.generation(), 1u);

  // A thread that never asked simply gets the new helper.
  pid_t freshPeer = 0;
  std::thread([&] {
    services::HelperProxy p = client.downloaderUsingTimeout(2, nullptr);
    freshPeer = p ? p.connection()->peerProcess() : 0;
  }).join();
  const pid_t second = client.helperProcess();
  EXPECT_NE(second, first);
  EXPECT_EQ(freshPeer, second);
  EXPECT_EQ(client.launches(), 2u);

  {
    std::lock_guard l(m);
    step = 2;
  }
  cv.notify_all();
  worker.join();
  // (The old connection is gone, so its address may be reused: compare
  // peers.)
  EXPECT_NE(workerFirst, nullptr);
  EXPECT_NE(workerSecond, nullptr);
  EXPECT_EQ(workerPeer, second);
  EXPECT_EQ(client.launches(), 2u);
}

TEST(DownloaderClient, StoppedHelperTimesOutAndIsReplaced) {
  HelperFolders folders;
  DownloaderClient client(helperOptions());
  SnapshotServices snapshots(client);
  const QString page = QStringLiteral("http://example.org/stopped");
  EXPECT_FALSE(snapshots.queuedSnapshot(page));
  const pid_t first = client.helperProcess();
  ASSERT_GT(first, 0);
  ::kill(first, SIGSTOP);
  // The stop can come seconds later: the kernel hands it to one thread, and
  // while that thread sleeps uninterruptibly (the helper's main thread
  // faulting in the web engine's libraries) the others keep answering.
  ASSERT_TRUE(processIsStopped(first, 30000));

  LogCapture log;
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(snapshots.queuedSnapshot(page));  // the 2 s time-out
  EXPECT_GE(t.elapsed(), 1900);
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_TRUE(processIsGone(first, 3000));  // killed by its pid
  EXPECT_TRUE(log.text().contains(QStringLiteral("queueContainsBackgroundSnapshot: (DownloaderClient): Timeout:")))
      << log.text().toStdString();

  EXPECT_FALSE(snapshots.existsSnapshot(page));
  EXPECT_NE(client.helperProcess(), first);
  EXPECT_EQ(client.launches(), 2u);
}

TEST(DownloaderClient, RefusesAHelperItDidNotStart) {
  HelperFolders folders;
  // An impostor of our own user serves the name from this process.
  std::atomic<int> answered{0};
  services::HelperServer impostor(dh::DownloadHelperContract);
  ASSERT_TRUE(impostor.listen());
  std::thread serving([&] {
    impostor.run([&](const services::HelperRequest&) {
      ++answered;
      return services::HelperReply::value(true);
    });
  });
  // The started "helper" never listens.
  QTemporaryDir dir;
  const QString fake = dir.filePath(QStringLiteral("orvixgetd"));
  {
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexec sleep 30\n");
  }
  QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  DownloaderClient::Options options = helperOptions(fake);
  options.launchWait = 0.5;
  DownloaderClient client(options);
  SnapshotServices snapshots(client);

  LogCapture log;
  EXPECT_FALSE(snapshots.existsSnapshot(QStringLiteral("http://example.org/")));
  EXPECT_EQ(answered.load(), 0);
  EXPECT_TRUE(log.text().contains(QStringLiteral("refused helper process")));
  client.killDownloaderImmediately(true);
  impostor.stop();
  serving.join();
}

// A socket under the helper's name held by another user: the client sends
// it nothing (the peer's uid is checked before any request).
TEST(DownloaderClient, ImpostorOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  HelperFolders folders;
  const QByteArray path = services::helperSocketPath(QStringLiteral("orvixgetd")).toLocal8Bit();
  ASSERT_FALSE(path.isEmpty());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  const pid_t impostor = ::fork();
  ASSERT_GE(impostor, 0);
  if (impostor == 0) {
    // Bound as root inside the private folder, listening as "nobody".
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    if (::listen(fd, 8) != 0) ::_exit(4);
    long received = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 4000) <= 0) break;
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) break;
      char buffer[256];
      pollfd c{client, POLLIN, 0};
      while (::poll(&c, 1, 2000) > 0) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        received += n;
      }
      ::close(client);
    }
    ::_exit(received == 0 ? 0 : 1);
  }
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return orvix::testing::listeningOn(path); })) << "the impostor never listened";
  QTemporaryDir dir;
  const QString fake = dir.filePath(QStringLiteral("orvixgetd"));
  {
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexec sleep 30\n");
  }
  QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  DownloaderClient::Options options = helperOptions(fake);
  options.launchWait = 0.5;
  DownloaderClient client(options);
  SnapshotServices snapshots(client);
  EXPECT_TRUE(snapshots.dataForSnapshot(QStringLiteral("http://example.org/")).isNull());
  EXPECT_FALSE(snapshots.existsSnapshot(QStringLiteral("http://example.org/")));
  client.killDownloaderImmediately(true);
  int status = 0;
  ASSERT_EQ(::waitpid(impostor, &status, 0), impostor);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the impostor received bytes; 2-4: it could not listen";
}

TEST(DownloaderClient, FileURLsAndPDFWidthNeverNeedTheHelper) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("local.txt"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("local bytes");
  }
  DownloaderClient::Options options = helperOptions(QStringLiteral("/nonexistent/orvixgetd"));
  int clipping = 900;
  options.singlePagePDFClippingWidth = [&] { return clipping; };
  DownloaderClient client(options);
  const QString url = QStringLiteral("file://") + path;
  EXPECT_EQ(client.downloadURL(url, QString(), QString()), QByteArray("local bytes"));
  QString mime = QStringLiteral("x");
  QString encoding = QStringLiteral("y");
  EXPECT_EQ(client.downloadURL(url, QString(), QString(),
                               {.MIMEType = &mime,
                                .encodingName = &encoding,
                                .shouldUseCache = true,
                                .shouldHandleCookies = true}),
            QByteArray("local bytes"));
  EXPECT_TRUE(mime.isNull());
  EXPECT_TRUE(encoding.isNull());
  EXPECT_TRUE(client.downloadURL(QStringLiteral("file:///nonexistent/x"), QString(), QString()).isNull());
  EXPECT_EQ(client.launches(), 0u);

  struct Case {
    int clipping;
    bool paginated;
    int sent;
  } cases[] = {{900, false, 900}, {0, false, 1024}, {-5, false, 1024}, {900, true, 1024}};
  for (const Case& c : cases) {
    clipping = c.clipping;
    EXPECT_EQ(client.effectivePDFWidth(c.paginated, 1024), c.sent) << c.clipping << c.paginated;
  }
}

// The store is written later: a write that fails is not lost silently, the
// page is queued in the helper instead (here there is no helper at all, so
// both fail and say so).
TEST(SnapshotServices, AFailedStoreQueuesThePage) {
  HelperFolders folders;
  DownloaderClient client(helperOptions(QStringLiteral("/nonexistent/orvixgetd")));
  SnapshotServices snapshots(client);
  LogCapture log;
  EXPECT_TRUE(snapshots.addSnapshotData(png(10, 10), QStringLiteral("http://example.org/lost#a")));
  snapshots.waitForStores();
  EXPECT_TRUE(log.text().contains(QStringLiteral("could not store http://example.org/lost; queued instead")))
      << log.text().toStdString();
  EXPECT_TRUE(snapshots.dataForSnapshot(QStringLiteral("http://example.org/lost")).isNull());
}

// A bookmark takes part by the URL string under the empty key of its
// "URIDictionary", a history item by its own.
TEST(SnapshotServices, BookmarkAndHistoryEntriesBySnapshotURL) {
  auto entry = [](const QVariant& url) {
    return QVariantMap{{"URIDictionary", QVariantMap{{"", url}, {"title", "T"}}}, {"WebBookmarkType", "Leaf"}};
  };
  const struct {
    const char* name;
    QVariantMap entry;
    bool snapshot;
  } cases[] = {
      {"web page", entry("https://example.org/page"), true},
      {"page with an anchor", entry("http://example.org/p#part"), true},
      {"file", entry("file:///home/me/page.html"), false},
      {"data", entry("data:text/html,x"), false},
      {"empty URL", entry(""), false},
      {"no URL in the URIDictionary", QVariantMap{{"URIDictionary", QVariantMap{{"title", "T"}}}}, false},
      {"history item", QVariantMap{{"", "https://example.org/seen"}, {"title", "Seen"}}, true},
      {"history item of a file", QVariantMap{{"", "file:///tmp/x.html"}, {"title", "X"}}, false},
      {"folder", QVariantMap{{"Title", "Work"}, {"Children", QVariantList{}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSnapshotURL(c.entry), c.snapshot) << c.name;

  LogCapture log;
  EXPECT_FALSE(isSnapshotURL(QVariantMap{{"URIDictionary", "https://example.org/"}}));
  EXPECT_TRUE(log.text().contains(QStringLiteral("Unknown URIDictionary: QString"))) << log.text().toStdString();
}

TEST(SnapshotServices, KeysURLsAndStores) {
  // Predicates first: no helper needed.
  struct Eq {
    const char* a;
    const char* b;
    bool equal;
  } eq[] = {{"http://a.org/p#x", "HTTP://A.ORG/P#y", true}, {"http://a.org/p", "http://a.org/p#z", true},
            {"http://a.org/p", "http://a.org/px", false},    {"http://a.org/p", "http://a.org/", false},
            {"", "", false}};
  for (const Eq& e : eq)
    EXPECT_EQ(isEqualToSnapshotURL(QLatin1String(e.a), QLatin1String(e.b)), e.equal) << e.a << " " << e.b;
  EXPECT_TRUE(isSnapshotURL(QStringLiteral("https://example.org/")));
  for (const char* no : {"file:///etc/hostname", "data:text/plain,hi", "", "about:blank", "mailto:a@b.org"})
    EXPECT_FALSE(isSnapshotURL(QLatin1String(no))) << no;

  HelperFolders folders;
  DownloaderClient client(helperOptions());
  SnapshotServices snapshots(client);
  // File, data and nil URLs, and empty data, never reach the helper.
  EXPECT_FALSE(snapshots.addSnapshotData(png(10, 10), QStringLiteral("file:///tmp/x.png")));
  EXPECT_FALSE(snapshots.addSnapshotData(QByteArray(), QStringLiteral("http://example.org/page")));
  EXPECT_FALSE(snapshots.existsSnapshot(QStringLiteral("data:text/plain,hi")));
  EXPECT_TRUE(snapshots.dataForSnapshot(QString()).isNull());
  EXPECT_FALSE(snapshots.addSnapshotToQueue(QStringLiteral("file:///etc/hostname")));
  EXPECT_EQ(snapshots.numberOfQueuedSnapshots({QStringLiteral("file:///a"), QString()}), 0);
  snapshots.addSnapshotsToQueue({QStringLiteral("file:///a")});
  EXPECT_EQ(client.launches(), 0u);

  // The anchor is no part of the key.
  const QByteArray picture = png(120, 90);
  EXPECT_TRUE(snapshots.addSnapshotData(picture, QStringLiteral("http://example.org/page#first")));
  snapshots.waitForStores();
  EXPECT_TRUE(snapshots.existsSnapshot(QStringLiteral("http://example.org/page")));
  EXPECT_EQ(snapshots.dataForSnapshot(QStringLiteral("http://example.org/page#other")), picture);
  EXPECT_EQ(snapshots.imageForSnapshot(QStringLiteral("http://example.org/page")).size(), QSize(120, 90));
  EXPECT_FALSE(snapshots.existsSnapshot(QStringLiteral("http://example.org/elsewhere")));
  // A stored page is not queued again.
  EXPECT_FALSE(snapshots.addSnapshotToQueue(QStringLiteral("http://example.org/page#x")));
  snapshots.removeSnapshot(QStringLiteral("http://example.org/page"));
  EXPECT_FALSE(snapshots.existsSnapshot(QStringLiteral("http://example.org/page")));
  EXPECT_EQ(client.launches(), 1u);
}

}  // namespace
}  // namespace orvix::web
