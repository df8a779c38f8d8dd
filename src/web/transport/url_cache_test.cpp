// The URL cache and the cookie store through the real transport, against
// the scripted loopback server (which counts full answers and 304s).
#include "web/transport/url_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <thread>

#include "web/transport/cookie_store.h"
#include "web/transport/download_request.h"
#include "web/testing/web_test_server.h"

namespace orvix::web {
namespace {

using testing::ScriptedServer;

// Runs downloads against a local server and judges the cache by what that server counted: an
// answer from the cache leaves the counters alone, a revalidation raises the 304 count and a
// reload raises the full count. Transfers find the cache under test through the process-wide
// shared pointer, so a test installs its cache before fetching and keeps the guard alive while it
// checks. The cookie fixture resets the process-wide cookie store in the same spirit. Freshness
// decisions, eviction and cookie matching are checked without the server, on hand-made entries
// with chosen ages, sizes and domains.
struct Fetch {
  QByteArray data;
  int64_t status = 0;
  Error error;
};

Fetch fetch(const QString& url, bool useCache, bool cookies = false) {
  Fetch f;
  // The worker writes data, status and error straight into f through references, so f may be read
  // only after the join below.
  std::thread worker([&] {
    f.data = downloadSynchronousUsingReferrer(
        URL::fromString(url),
        {.userAgent = downloadsUserAgent(), .shouldUseCache = useCache, .shouldHandleCookies = cookies},
        {.statusCode = &f.status, .error = &f.error});
  });
  worker.join();
  return f;
}

// Keeps only the permission bits, so the result compares directly with 0600 or 0700. A path that
// cannot be read gives 0, which fails such a comparison instead of passing unnoticed.
mode_t modeOf(const QString& path) {
  struct stat st{};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Installs a cache as the shared one for one test and puts the old one back.
class SharedCache {
 public:
  // old_ is initialised before the body runs, so it holds the previous cache and not the one being
  // installed.
  explicit SharedCache(std::shared_ptr<URLCache> cache) : old_(URLCache::sharedURLCache()) {
    URLCache::setSharedURLCache(std::move(cache));
  }
  // Runs on every way out of a test, including the early return of a failed ASSERT, so a later
  // test does not inherit this cache.
  ~SharedCache() { URLCache::setSharedURLCache(old_); }

 private:
  std::shared_ptr<URLCache> old_;
};

class URLCacheTransportTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test fetches from a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(server_.isRunning()); }
  // A counter the server never raised is absent and reads as 0, which is what the notModified
  // column expects for cases without a 304.
  int count(const QString& name) const { return server_.counts().value(name).toInt(); }
  ScriptedServer server_;
};

// The second request for the same URL in one run: served (fresh), asked
// about (stale or no-cache: one 304) or loaded again (no-store, no
// validators, or a caller that does not use the cache).
TEST_F(URLCacheTransportTest, SecondRequestIsServedOrRevalidated) {
  SharedCache shared(std::make_shared<URLCache>(8 << 20, 0, QString()));
  struct Case {
    const char* id;
    const char* query;
    bool useCache;
    // Expected server counts after both fetches: full answers here, 304 answers in the next field.
    // Served gives 1 and 0, revalidated 1 and 1, loaded again 2 and 0.
    int full;
    int notModified;
  } cases[] = {
      {"fresh", "cc=max-age%3D600", true, 1, 0},
      {"nocache", "cc=no-cache", true, 1, 1},
      {"stale", "cc=max-age%3D0", true, 1, 1},
      {"heuristic", "", true, 1, 0},  // Last-Modified long ago: fresh for a day
      {"nostore", "cc=no-store", true, 2, 0},
      {"novalidators", "validators=0", true, 2, 0},
      {"reload", "cc=max-age%3D600", false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The id is part of the URL, so each case has its own cache key as well as its own pair of
    // counters, and the cases cannot disturb each other.
    const QString url = server_.url(QStringLiteral("/cached?id=%1&%2").arg(QLatin1String(c.id), QLatin1String(c.query)));
    const Fetch first = fetch(url, c.useCache);
    const Fetch second = fetch(url, c.useCache);
    EXPECT_EQ(first.data, QByteArray("cached page ") + c.id);
    EXPECT_EQ(second.data, first.data);
    // The caller sees 200 even where the server answered 304: the revalidated entry keeps its
    // stored status and body.
    EXPECT_EQ(second.status, 200);
    EXPECT_FALSE(second.error);
    EXPECT_EQ(count(QStringLiteral("full:%1").arg(QLatin1String(c.id))), c.full);
    EXPECT_EQ(count(QStringLiteral("304:%1").arg(QLatin1String(c.id))), c.notModified);
  }
  // Small-image fetches take any stored answer, however old.
  const URL thumb = URL::fromString(server_.url(QStringLiteral("/cached?id=thumb&validators=0")));
  // Without validators or a max-age the "novalidators" case above needed two full loads. The same
  // kind of answer is loaded only once here, so the second thumbnail came from the stored entry.
  for (int i = 0; i < 2; ++i) {
    QByteArray data;
    std::thread([&] { data = sendThumbnailRequest(thumb, QString()); }).join();
    EXPECT_EQ(data, "cached page thumb");
  }
  EXPECT_EQ(count(QStringLiteral("full:thumb")), 1);
  // The helpers read what the transfers stored.
  const URL fresh = URL::fromString(server_.url(QStringLiteral("/cached?id=fresh&cc=max-age%3D600")));
  // The query belongs to the key, so this URL has to repeat the one the "fresh" case fetched, id
  // and cc included.
  EXPECT_EQ(cachedDataForURL(fresh, QString()), "cached page fresh");
  EXPECT_TRUE(removeCachedDataForURL(fresh, QString()));
  EXPECT_TRUE(cachedDataForURL(fresh, QString()).isNull());
}

TEST_F(URLCacheTransportTest, NoURLCacheKeepsNothing) {
  SharedCache shared(std::make_shared<NoURLCache>());
  const QString url = server_.url(QStringLiteral("/cached?id=none&cc=max-age%3D600"));
  fetch(url, true);
  fetch(url, true);
  // With max-age=600 a keeping cache would have served the second fetch, so two full answers show
  // that nothing was stored.
  EXPECT_EQ(count(QStringLiteral("full:none")), 2);
  EXPECT_EQ(NoURLCache::noURLCache().memoryCapacity(), 0u);
  // storeData works on the shared cache, which is the NoURLCache here, and reports false because
  // the entry was not kept.
  EXPECT_FALSE(storeData("bytes", URLRequest(URL::fromString(url)), QStringLiteral("text/plain"), QString()));
}

// The disk level: a second cache over the same folder (as a second process
// would open it) finds the entry; files are private and whole.
TEST_F(URLCacheTransportTest, DiskEntriesAreSharedPrivateAndChecked) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("cache"));
  // A memory capacity of 0 forces lookups to the disk. The "cache" subfolder does not exist yet,
  // so the mode checked below is the one the cache gave it.
  SharedCache shared(std::make_shared<URLCache>(0, 1 << 20, path));
  const QString url = server_.url(QStringLiteral("/cached?id=disk&cc=max-age%3D600"));
  EXPECT_EQ(fetch(url, true).data, "cached page disk");
  EXPECT_EQ(modeOf(path), 0700u);
  const QStringList files = QDir(path).entryList(QDir::Files);
  // Fatal on purpose: files[0] is read next and must exist.
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(modeOf(QDir(path).filePath(files[0])), 0600u);

  URLCache second(0, 1 << 20, path);
  // Nothing was stored or looked up through this object yet, so the usage must come from the files
  // already in the folder.
  EXPECT_GT(second.currentDiskUsage(), 0u);
  // This cache has no memory level either, so the lookup leaves no copy in memory that could hide
  // the damage done to the file below.
  const std::optional<CachedURLResponse> found = second.cachedResponseForRequest(URLRequest(URL::fromString(url)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data, "cached page disk");
  EXPECT_EQ(found->response.statusCode(), 200);
  EXPECT_EQ(found->response.ETag(), "\"v1-disk\"");

  // A damaged entry is a miss and goes; the transfer loads again.
  QFile damaged(QDir(path).filePath(files[0]));
  // Overwrites the entry in place, behind the back of both cache objects. The file is closed
  // before the next lookup so that buffered bytes have reached it.
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
  damaged.write("ORVIXURLCACHE1\nnot cbor at all");
  damaged.close();
  EXPECT_FALSE(second.cachedResponseForRequest(URLRequest(URL::fromString(url))));
  // The lookup itself removed the file; no store or clean-up call came between.
  EXPECT_FALSE(QFile::exists(damaged.fileName()));
  EXPECT_EQ(fetch(url, true).data, "cached page disk");
  // One full answer from the first fetch and one from the reload after the damage. The reload also
  // stores a file again, which gives the removal below something to delete.
  EXPECT_EQ(count(QStringLiteral("full:disk")), 2);

  // The file was written through the shared cache, yet this second object over the same folder
  // removes it too.
  second.removeAllCachedResponses();
  EXPECT_TRUE(QDir(path).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(second.currentDiskUsage(), 0u);
}

// Builds a 200 answer with a body of the given size. The empty storedAt makes the cache stamp it
// with the time of storing.
CachedURLResponse entry(const QString& url, qsizetype size) {
  return {URLResponse::HTTPResponse(URL::fromString(url), 200, {{u"Cache-Control"_qs, u"max-age=600"_qs}}),
          QByteArray(size, 'x'), QDateTime(), HTTPHeaderFields()};
}

// Both levels drop the least recently used entries first and keep no
// entry larger than a twentieth of their capacity.
TEST(URLCacheTest, EvictsLeastRecentlyUsed) {
  QTemporaryDir folder;
  // With 20000 bytes the limit for one entry is 20000 / 20 = 1000: a body of 500 leaves room for
  // the header fields, while one of 5000 is refused. Sixty bodies of 500 make 30000 bytes, so at
  // least twenty entries must be dropped.
  URLCache memory(20000, 0, QString());
  URLCache disk(0, 20000, folder.filePath(QStringLiteral("c")));
  const auto request = [](int i) { return URLRequest(URL::fromString(QStringLiteral("https://a.org/%1").arg(i))); };
  for (URLCache* cache : {&memory, &disk}) {
    SCOPED_TRACE(cache == &memory ? "memory" : "disk");
    for (int i = 0; i < 60; ++i) {
      cache->storeCachedResponse(entry(request(i).url().absoluteString(), 500), request(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct times on disk
      // After the last round entry 0 is the most recently used and 59 comes next, while entry 1
      // was never read again and is among the first to go.
      if (i > 0) cache->cachedResponseForRequest(request(0));  // keeps 0 in use
    }
    EXPECT_LE(cache == &memory ? cache->currentMemoryUsage() : cache->currentDiskUsage(), 20000u);
    EXPECT_TRUE(cache->cachedResponseForRequest(request(59)));
    EXPECT_TRUE(cache->cachedResponseForRequest(request(0)));
    EXPECT_FALSE(cache->cachedResponseForRequest(request(1)));
    // Larger than a twentieth of the capacity: not kept.
    const URLRequest big(URL::fromString(u"https://a.org/big"_qs));
    // The refusal depends on the entry's own size, not on free space: dropping older entries would
    // have made room for 5000 bytes.
    cache->storeCachedResponse(entry(u"https://a.org/big"_qs, 5000), big);
    EXPECT_FALSE(cache->cachedResponseForRequest(big));
  }
}

TEST(URLCacheTest, StoreDataRefusesTheSameObjectTwice) {
  SharedCache shared(std::make_shared<URLCache>(1 << 20, 0, QString()));
  // The anchor is left out of the key, so the lookup of the plain URL further down finds what is
  // stored under this one.
  const URLRequest request(URL::fromString(u"https://a.org/data#part"_qs));
  const QByteArray data("stored bytes");
  EXPECT_TRUE(storeData(data, request, u"text/plain"_qs, u"utf-8"_qs));
  // Refused for being the same object, not for having equal bytes: the next call passes an equal
  // array with its own buffer and is accepted.
  EXPECT_FALSE(storeData(data, request, u"text/plain"_qs, u"utf-8"_qs));
  EXPECT_TRUE(storeData(QByteArray("stored bytes"), request, u"text/plain"_qs, u"utf-8"_qs));  // another object
  EXPECT_FALSE(storeData(QByteArray(), request, u"text/plain"_qs, QString()));
  EXPECT_FALSE(storeData(data, URLRequest(), u"text/plain"_qs, QString()));
  EXPECT_EQ(cachedDataForURL(URL::fromString(u"https://a.org/data"_qs), QString()), data);
  EXPECT_TRUE(cachedDataForURL(URL(), QString()).isNull());
  EXPECT_FALSE(removeCachedDataForURL(URL(), QString()));
}

TEST(URLCacheTest, FreshnessAndValidators) {
  // One fixed time is used for the stored ages and for the decision, so the outcome does not
  // depend on how long the test runs.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const URL url = URL::fromString(u"https://a.org/"_qs);
  // The age is turned into a storedAt that many seconds before now, so an age of 100 against
  // max-age=60 is stale by 40 seconds.
  const auto cached = [&](const HTTPHeaderFields& headers, qint64 age) {
    return CachedURLResponse{URLResponse::HTTPResponse(url, 200, headers), "x", now.addSecs(-age), {}};
  };
  // Serves as Date in one case and as Last-Modified in another. Expires − Date is 100 + 100 = 200
  // seconds there, so an entry aged 100 is still fresh.
  const QString date = now.addSecs(-100).toString(Qt::RFC2822Date);
  struct Case {
    const char* name;
    HTTPHeaderFields headers;
    qint64 age;
    CacheUse use;
  } cases[] = {
      {"max-age fresh", {{u"Cache-Control"_qs, u"max-age=60"_qs}}, 10, CacheUse::Serve},
      {"max-age stale, etag", {{u"Cache-Control"_qs, u"max-age=60"_qs}, {u"ETag"_qs, u"\"a\""_qs}}, 100,
       CacheUse::Revalidate},
      {"max-age stale, nothing", {{u"Cache-Control"_qs, u"max-age=60"_qs}}, 100, CacheUse::Load},
      {"no-cache", {{u"Cache-Control"_qs, u"no-cache, max-age=600"_qs}, {u"ETag"_qs, u"\"a\""_qs}}, 1,
       CacheUse::Revalidate},
      {"expires later", {{u"Date"_qs, date}, {u"Expires"_qs, now.addSecs(100).toString(Qt::RFC2822Date)}}, 100,
       CacheUse::Serve},
      {"expires invalid", {{u"Expires"_qs, u"0"_qs}, {u"Last-Modified"_qs, date}}, 0, CacheUse::Revalidate},
  };
  // Two rows show precedence. "no-cache" wins over a max-age that has 599 seconds left, and an
  // Expires that is no date counts as expired, so even an entry of age 0 is revalidated through
  // its Last-Modified.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cacheUseForRequest(URLRequest(url), cached(c.headers, c.age), now), c.use);
  }
  // This entry has a validator but no freshness hint and is 1000 seconds old, so the protocol
  // policy would revalidate it; only the ReturnCacheDataElseLoad policy makes it a Serve.
  const CachedURLResponse old = cached({{u"ETag"_qs, u"\"a\""_qs}}, 1000);
  EXPECT_EQ(cacheUseForRequest(URLRequest(url, URLRequestCachePolicy::ReturnCacheDataElseLoad), old, now),
            CacheUse::Serve);
  EXPECT_EQ(cacheUseForRequest(URLRequest(url, URLRequestCachePolicy::ReloadIgnoringLocalCacheData),
                               cached({{u"Cache-Control"_qs, u"max-age=600"_qs}}, 0), now),
            CacheUse::Load);
  // The entry is fresh by its own fields, so the revalidation asked for here comes from the
  // request's side alone.
  URLRequest pragma(url);
  pragma.setValueForHTTPHeaderField(u"no-cache"_qs, u"Pragma"_qs);
  EXPECT_EQ(cacheUseForRequest(pragma, cached({{u"Cache-Control"_qs, u"max-age=600"_qs}, {u"ETag"_qs, u"\"a\""_qs}}, 0),
                               now),
            CacheUse::Revalidate);

  const URLRequest conditional = conditionalRequest(URLRequest(url), old);
  // The ETag goes back with its quotes, exactly as the server sent it.
  EXPECT_EQ(conditional.valueForHTTPHeaderField(u"If-None-Match"), "\"a\"");
  // The 304 brings a new Cache-Control, which must replace the stored fields, and a Content-Length
  // of 0, which describes its own empty body and must not be attached to the stored one.
  const CachedURLResponse renewed = revalidatedResponse(
      old, URLResponse::HTTPResponse(url, 304, {{u"Cache-Control"_qs, u"max-age=5"_qs}, {u"Content-Length"_qs, u"0"_qs}}),
      now);
  EXPECT_EQ(renewed.response.statusCode(), 200);
  EXPECT_EQ(renewed.response.valueForHTTPHeaderField(u"Cache-Control"), "max-age=5");
  EXPECT_TRUE(renewed.response.valueForHTTPHeaderField(u"Content-Length").isNull());
  EXPECT_EQ(renewed.data, "x");

  // What is never kept.
  URLRequest post(url);
  post.setHTTPMethod(u"POST"_qs);
  URLRequest authorized(url);
  authorized.setValueForHTTPHeaderField(u"Basic eA=="_qs, u"Authorization"_qs);
  const URLResponse ok = URLResponse::HTTPResponse(url, 200, {});
  // The baseline: a plain GET with status 200 may be kept. Each check below changes one thing, so
  // a refusal points to that rule.
  EXPECT_TRUE(URLCache::isStorable(URLRequest(url), ok));
  EXPECT_FALSE(URLCache::isStorable(post, ok));
  EXPECT_FALSE(URLCache::isStorable(authorized, ok));
  EXPECT_FALSE(URLCache::isStorable(URLRequest(url), URLResponse::HTTPResponse(url, 404, {})));
  EXPECT_FALSE(URLCache::isStorable(URLRequest(url), URLResponse::HTTPResponse(url, 200, {{u"Vary"_qs, u"*"_qs}})));
}

// ---------------------------------------------------------------------------
// Cookies

class CookieStoreTest : public URLCacheTransportTest {
 protected:
  // The store is process-wide and may hold cookies or a file path from an earlier test, so both
  // are cleared before the body runs.
  void SetUp() override {
    URLCacheTransportTest::SetUp();
    HTTPCookieStorage::shared().setCookieFile(QString());
    HTTPCookieStorage::shared().removeAllCookies();
  }
  // The body's temporary folder is already deleted at this point, so the store must let go of the
  // file path inside it before another test uses cookies.
  void TearDown() override {
    HTTPCookieStorage::shared().setCookieFile(QString());
    HTTPCookieStorage::shared().removeAllCookies();
  }
  // Returns the Cookie field the server received, taken from the JSON it echoes. It is empty when
  // none was sent. The cache is off, so the answer describes this very request.
  QString sentCookie(bool cookies) {
    const Fetch f = fetch(server_.url(QStringLiteral("/headers"), QStringLiteral("localhost")), false, cookies);
    return QJsonDocument::fromJson(f.data).object().value(QStringLiteral("cookie")).toString();
  }
};

// A cookie set by one download is sent by the next one that handles
// cookies, kept in a private file, read back by a new store, and removed
// when the server expires it.
TEST_F(CookieStoreTest, CookiesOutliveTheTransferAndPersistPrivately) {
  QTemporaryDir folder;
  const QString file = folder.filePath(QStringLiteral("private/Cookies.txt"));
  ASSERT_TRUE(HTTPCookieStorage::shared().setCookieFile(file));
  EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("private"))));  // made by the first cookie
  // The attributes decode to "Path=/; Max-Age=3600", so the cookie has an expiry time and applies
  // to the whole host, including the /headers page that reads it back.
  fetch(server_.url(QStringLiteral("/setcookie?name=session&value=abc&attrs=Path%3D%2F%3B%20Max-Age%3D3600"),
                    QStringLiteral("localhost")),
        false, true);
  EXPECT_EQ(sentCookie(true), "session=abc");
  EXPECT_EQ(sentCookie(false), "");  // a download without cookies sends none
  EXPECT_EQ(modeOf(file), 0600u);

  // A store of its own, with no cookies in memory, so what it finds below can only come from the
  // file.
  HTTPCookieStorage reader;
  ASSERT_TRUE(reader.setCookieFile(file));
  QFile written(file);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray text = written.readAll();
  EXPECT_TRUE(text.contains("\tsession\tabc")) << text.toStdString();
  // Requests name the loopback host by its address (the request layer's
  // form of "localhost"), and so do their cookies.
  const QCborArray found = reader.cookiePropertiesForURL(server_.url(QStringLiteral("/x")));
  ASSERT_EQ(found.size(), 1) << text.toStdString();
  EXPECT_EQ(found.at(0).toMap().value(QLatin1String("Value")).toString(), "abc");
  EXPECT_TRUE(reader.cookiePropertiesForURL(u"http://example.org/"_qs).isEmpty());

  // Same name, host and path as before, so this replaces the stored cookie, and a Max-Age of 0
  // expires it at once.
  fetch(server_.url(QStringLiteral("/setcookie?name=session&value=gone&attrs=Path%3D%2F%3B%20Max-Age%3D0"),
                    QStringLiteral("localhost")),
        false, true);
  EXPECT_EQ(sentCookie(true), "");
  // The cookie has left the store and is not merely held back from requests.
  EXPECT_EQ(HTTPCookieStorage::shared().count(), 0);
}

TEST_F(CookieStoreTest, EphemeralSessionsKeepNoCookies) {
  std::thread worker([&] {
    // The session lives and dies on the worker thread. Its cookie has a lifetime of 60 seconds, so
    // a default session would still hold it when the count is checked.
    URLSession session(URLSessionConfiguration::ephemeralSessionConfiguration());
    session.sendSynchronousRequest(
        URLRequest(URL::fromString(
            server_.url(QStringLiteral("/setcookie?name=e&value=1&attrs=Max-Age%3D60"), QStringLiteral("localhost")))),
        nullptr, nullptr);
  });
  worker.join();
  EXPECT_EQ(HTTPCookieStorage::shared().count(), 0);
  EXPECT_EQ(sentCookie(true), "");
}

TEST(CookieStorageTest, PropertiesMatchDomainPathAndSecurity) {
  HTTPCookieStorage store;
  // The leading dot lets the cookie apply to subdomains. The two cookies below name the domain
  // without it and so match that exact host only.
  ASSERT_TRUE(store.setCookieWithProperties(
      QCborMap{{u"Name"_qs, u"a"_qs}, {u"Value"_qs, u"1"_qs}, {u"Domain"_qs, u".example.org"_qs}}));
  ASSERT_TRUE(store.setCookieWithProperties(QCborMap{
      {u"Name"_qs, u"b"_qs}, {u"Value"_qs, u"2"_qs}, {u"Domain"_qs, u"example.org"_qs}, {u"Path"_qs, u"/docs"_qs}}));
  ASSERT_TRUE(store.setCookieWithProperties(QCborMap{
      {u"Name"_qs, u"c"_qs}, {u"Value"_qs, u"3"_qs}, {u"Domain"_qs, u"example.org"_qs}, {u"Secure"_qs, true}}));
  EXPECT_FALSE(store.setCookieWithProperties(QCborMap{{u"Name"_qs, u"x"_qs}, {u"Value"_qs, u"1"_qs}}));  // no domain
  // A Cookie field sends name=value, so a name containing "=" could not be told apart from its
  // value.
  EXPECT_FALSE(store.setCookieWithProperties(
      QCborMap{{u"Name"_qs, u"x=y"_qs}, {u"Value"_qs, u"1"_qs}, {u"Domain"_qs, u"example.org"_qs}}));
  EXPECT_FALSE(store.setCookieLine("not\ta cookie"));
  // The names are sorted before joining, so the checks do not depend on the order in which the
  // store returns cookies.
  const auto names = [&](const QString& url) {
    QStringList n;
    for (const QCborValue& v : store.cookiePropertiesForURL(url)) n << v.toMap().value(QLatin1String("Name")).toString();
    n.sort();
    return n.join(u',');
  };
  // Cookie b is missing because "/" is outside /docs, and c because the scheme is not https.
  EXPECT_EQ(names(u"http://example.org/"_qs), "a");
  EXPECT_EQ(names(u"https://example.org/docs/page"_qs), "a,b,c");
  // The path matches only at a slash: /docs covers /docs/page but not /docsx, although the text
  // begins the same way.
  EXPECT_EQ(names(u"http://example.org/docsx"_qs), "a");
  // The path would suit b, so its absence here comes from the host alone.
  EXPECT_EQ(names(u"http://www.example.org/docs"_qs), "a");
  EXPECT_EQ(names(u"http://other.org/"_qs), "");
  EXPECT_EQ(names(u"file:///tmp/x"_qs), "");
}

}  // namespace
}  // namespace orvix::web
