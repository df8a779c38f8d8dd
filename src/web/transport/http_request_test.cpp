// Requests, responses, user agents and the URL-error table.
#include "web/transport/http_request.h"

#include <gtest/gtest.h>
#include <curl/curl.h>

#include <QRegularExpression>

#include "web/transport/url_errors.h"

namespace orvix::web {
namespace {

URL U(const char* s) { return URL::fromString(QString::fromUtf8(s)); }

TEST(HTTPHeaderFieldsTest, NamesCompareWithoutCase) {
  HTTPHeaderFields f;
  f.setValue(QStringLiteral("Content-Type"), QStringLiteral("text/html"));
  EXPECT_EQ(f.value(u"content-type"), QStringLiteral("text/html"));
  f.setValue(QStringLiteral("CONTENT-TYPE"), QStringLiteral("text/plain"));
  EXPECT_EQ(f.size(), 1);
  EXPECT_EQ(f.fields()[0].first, QStringLiteral("Content-Type"));  // the first spelling stays
  EXPECT_EQ(f.value(u"Content-type"), QStringLiteral("text/plain"));
  f.addValue(QStringLiteral("set-cookie"), QStringLiteral("a=1"));
  f.addValue(QStringLiteral("Set-Cookie"), QStringLiteral("b=2"));
  EXPECT_EQ(f.value(u"SET-COOKIE"), QStringLiteral("a=1, b=2"));
  f.setValue(QStringLiteral("content-TYPE"), QString());
  EXPECT_FALSE(f.contains(u"Content-Type"));
  EXPECT_TRUE(f.value(u"X-Missing").isNull());
}

TEST(UserAgentTest, DesktopAgentsAndTables) {
  EXPECT_EQ(WebKitUserAgent(),
            QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                           "Version/18.5 Safari/605.1.15"));
  EXPECT_EQ(downloadsUserAgent(), WebKitUserAgent());
  EXPECT_EQ(SafariVersionFrom(QString(), 15), QStringLiteral("18.5"));
  EXPECT_EQ(SafariVersionFrom(QString(), 26), QStringLiteral("26.0"));
  EXPECT_EQ(SafariVersionFrom(QStringLiteral("17.4"), 26), QStringLiteral("17.4"));
  EXPECT_EQ(GoogleUserAgent(), QStringLiteral("Mozilla/1.22 (compatible; MSIE 2.0; Windows 3.1)"));
  EXPECT_EQ(macOSVersions().size(), 12);
  EXPECT_EQ(windowsVersions().size(), 3);
  EXPECT_EQ(linuxVersions().size(), 4);
  EXPECT_EQ(chromeVersions().size(), 8);
  EXPECT_EQ(safariVersions().size(), 8);
  EXPECT_EQ(firefoxVersions().size(), 8);
  EXPECT_EQ(edgeVersions().size(), 8);
  EXPECT_EQ(mobileUserAgentFormats().size(), 14);
  EXPECT_EQ(mobileUserAgentFormats().filter(QStringLiteral("%@")).size(), 12);  // the Firefox ones have none
}

TEST(UserAgentTest, RandomAgentsHaveTheirShapesAndShares) {
  int families[5] = {};
  for (uint32_t u = 0; u < 100; ++u) ++families[userAgentFamilyForDraw(u)];
  EXPECT_EQ(families[0], 40);
  EXPECT_EQ(families[1], 25);
  EXPECT_EQ(families[2], 15);
  EXPECT_EQ(families[3], 10);
  EXPECT_EQ(families[4], 10);

  const QRegularExpression chrome(QStringLiteral(
      R"(^Mozilla/5\.0 \(.+\) AppleWebKit/([0-9.]+) \(KHTML, like Gecko\) Chrome/[0-9.]+ Safari/\1$)"));
  const QRegularExpression safari(QStringLiteral(
      R"(^Mozilla/5\.0 \(Macintosh; (Apple|Intel) Mac OS X [0-9_]+\) AppleWebKit/([0-9.]+) \(KHTML, like Gecko\) Version/[0-9.]+ Safari/\2$)"));
  const QRegularExpression firefox(QStringLiteral(R"(^Mozilla/5\.0 \(.+; rv:([0-9.]+)\) Gecko/20100101 Firefox/\1$)"));
  const QRegularExpression edge(QStringLiteral(
      R"(^Mozilla/5\.0 \(.+\) AppleWebKit/([0-9.]+) \(KHTML, like Gecko\) Chrome/120\.0\.0\.0 Safari/\1 Edg/[0-9.]+$)"));
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(chrome.match(randomChromeUserAgent()).hasMatch());
    EXPECT_TRUE(safari.match(randomSafariUserAgent()).hasMatch());
    EXPECT_TRUE(firefox.match(randomFirefoxUserAgent()).hasMatch());
    EXPECT_TRUE(edge.match(randomEdgeUserAgent()).hasMatch());
    const QString mobile = randomMobileUserAgent();
    EXPECT_FALSE(mobile.contains(QLatin1String("%@")));
    EXPECT_TRUE(mobile.contains(QLatin1String("Mobile")));
    EXPECT_FALSE(randomUserAgent().isEmpty());
  }
}

TEST(UserAgentTest, OperatingSystemFromUserAgent) {
  const std::pair<const char*, const char*> cases[] = {
      {"Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15", "iOS"},  // the earlier rule wins
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8 Pro) Chrome/120", "Android"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "macOS"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", "ChromeOS"},
      {"Mozilla/5.0 (X11; FreeBSD amd64)", "FreeBSD"},
      {"Mozilla/5.0 (X11; linux x86_64)", "Linux"},
      {"curl/7.88.1", nullptr},
  };
  for (const auto& [agent, os] : cases) {
    SCOPED_TRACE(agent);
    EXPECT_EQ(operatingSystemFromUserAgent(QString::fromUtf8(agent)), os ? QString::fromUtf8(os) : QString());
  }
}

TEST(RequestTest, DownloadRequests) {
  const URL url = U("https://a.org/x");
  // An empty string is no POST: a GET without a body.
  URLRequest get = downloadRequestWithURL(url, {.httpPost = HTTPPost(QString())});
  EXPECT_EQ(get.HTTPMethod(), QStringLiteral("GET"));
  EXPECT_TRUE(get.HTTPBody().isEmpty());
  EXPECT_EQ(get.timeoutInterval(), kDefaultTimeoutInterval);
  EXPECT_EQ(get.cachePolicy(), URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
  EXPECT_FALSE(get.HTTPShouldHandleCookies());
  EXPECT_TRUE(get.userAgent().isNull());

  URLRequest post = downloadRequestWithURL(
      url, {.referrer = Referrer(U("https://b.org/page")),
            .userAgent = QStringLiteral("agent"),
            .httpPost = HTTPPost(
                HTTPPostFields{{QStringLiteral("name"), QStringLiteral("a b")}, {QStringLiteral("n&m"), 2.5}}),
            .method = QStringLiteral("PUT"),
            .shouldUseCache = true,
            .shouldHandleCookies = true,
            .timeout = 12});
  EXPECT_EQ(post.HTTPMethod(), QStringLiteral("POST"));
  EXPECT_EQ(post.HTTPBody(), "name=a%20b&n%26m=2.5");
  EXPECT_EQ(post.referrer(), QStringLiteral("https://b.org/page"));
  EXPECT_EQ(post.userAgent(), QStringLiteral("agent"));
  EXPECT_EQ(post.timeoutInterval(), 12);
  EXPECT_EQ(post.cachePolicy(), URLRequestCachePolicy::UseProtocolCachePolicy);
  EXPECT_TRUE(post.HTTPShouldHandleCookies());

  URLRequest method =
      downloadRequestWithURL(url, {.httpPost = HTTPPost(QByteArray("data")), .method = QStringLiteral("HEAD")});
  EXPECT_EQ(method.HTTPMethod(), QStringLiteral("HEAD"));  // bytes are no valid POST
  EXPECT_TRUE(method.HTTPBody().isEmpty());

  const URLRequest plain = downloadRequestWithURL(url);
  EXPECT_EQ(plain.userAgent(), downloadsUserAgent());
  EXPECT_TRUE(downloadRequestWithURL(URL()).isNull());
  EXPECT_FALSE(isValidHTTPPost(HTTPPost(QByteArray("x"))));
  EXPECT_FALSE(isValidHTTPPost(HTTPPost(HTTPPostFields())));
  EXPECT_TRUE(isValidHTTPPost(HTTPPost(QStringLiteral("a=1"))));
}

TEST(RequestTest, ReferrersOnlyForRemoteWebAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://b.org/page", true},
      {"http://printer.local/status", false},
      {"file:///home/user/a.html", false},
      {"data:text/html,hello", false},
      {"about:blank", false},
      {"https://my.localnews.org/", true},  // ".local" in the text, not at the end of the host
  };
  for (const auto& [referrer, set] : cases) {
    SCOPED_TRACE(referrer);
    URLRequest r(U("https://a.org/"));
    r.setReferrer(QString::fromUtf8(referrer));
    EXPECT_EQ(r.allHTTPHeaderFields().contains(u"Referer"), set);
  }
}

TEST(RequestTest, TypicalBrowserFieldsAndSearchRequests) {
  URLRequest r(U("https://a.org/"));
  r.setValueForHTTPHeaderField(QStringLiteral("text/html"), QStringLiteral("accept"));
  r.setValueForHTTPHeaderField(QString(""), QStringLiteral("DNT"));
  r.addTypicalBrowserHTTPHeaderFields();
  EXPECT_EQ(r.valueForHTTPHeaderField(u"Accept"), QStringLiteral("text/html"));
  EXPECT_EQ(r.valueForHTTPHeaderField(u"DNT"), QStringLiteral("1"));  // empty values are filled
  EXPECT_EQ(r.allHTTPHeaderFields().size(), 14);
  EXPECT_EQ(typicalBrowserHTTPHeaderFields().value(u"Sec-Ch-Ua-Platform"), QStringLiteral("\"macOS\""));
  EXPECT_EQ(typicalBrowserHTTPHeaderFields().value(u"Accept-Encoding"), QStringLiteral("gzip, deflate, br"));

  URLRequest bing(U("https://www.bing.com/search?q=x"));
  EXPECT_TRUE(bing.addTypicalBrowserHTTPHeaderFieldsForSearchEngineProvider());
  URLRequest yahoo(U("https://search.yahoo.com/search?p=x"));
  EXPECT_FALSE(yahoo.addTypicalBrowserHTTPHeaderFieldsForSearchEngineProvider());
  EXPECT_TRUE(yahoo.allHTTPHeaderFields().isEmpty());

  const URLRequest search = searchRequestWithURL(U("https://search.yahoo.com/search?p=x"), QStringLiteral("ua"), 5);
  EXPECT_EQ(search.userAgent(), QStringLiteral("ua"));
  EXPECT_EQ(search.referrer(), searchEngineHomePage(5));
  EXPECT_TRUE(search.HTTPShouldHandleCookies());
  EXPECT_EQ(search.timeoutInterval(), 5);
  const URLRequest brave = searchRequestWithURL(U("https://search.brave.com/search?q=x"), QStringLiteral("ua"), 0);
  EXPECT_FALSE(brave.HTTPShouldHandleCookies());
  EXPECT_EQ(brave.allHTTPHeaderFields().size(), 16);  // agent, referrer and the 14 fields
}

TEST(RequestTest, MultipartUpload) {
  const QByteArray text = formDataPartWithString(QStringLiteral("hello"), QStringLiteral("field"));
  EXPECT_EQ(text, "Content-Disposition: form-data; name=\"field\"\r\nContent-Type: text/plain\r\n\r\nhello");
  const QByteArray file =
      formDataPartWithData("PDF", QStringLiteral("doc"), QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));
  EXPECT_EQ(file,
            "Content-Disposition: form-data; name=\"doc\"; filename=\"a.pdf\"\r\nContent-Type: application/pdf\r\n\r\nPDF");
  EXPECT_TRUE(formDataPartWithString(QString(), QStringLiteral("x")).isNull());
  EXPECT_TRUE(formDataPartWithData(QByteArray(), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")).isNull());

  const HTTPHeaderFields replaced = {{QStringLiteral("X-Token"), QStringLiteral("t")}};
  const URLRequest r = uploadRequestWithURL(U("https://up.org/form"), {text, file}, &replaced);
  EXPECT_EQ(r.HTTPMethod(), QStringLiteral("POST"));
  EXPECT_EQ(r.valueForHTTPHeaderField(u"X-Token"), QStringLiteral("t"));
  const QString type = r.valueForHTTPHeaderField(u"Content-Type");
  const QRegularExpression shape(QStringLiteral(R"re(^multipart/form-data; boundary="(\*\*\*\*[0-9A-F-]{36}\*\*\*\*)"$)re"));
  const QRegularExpressionMatch m = shape.match(type);
  ASSERT_TRUE(m.hasMatch()) << type.toStdString();
  const QByteArray b = m.captured(1).toUtf8();
  EXPECT_EQ(r.HTTPBody(), "--" + b + "\r\n" + text + "\r\n--" + b + "\r\n" + file + "\r\n--" + b + "--\r\n");
  EXPECT_EQ(r.valueForHTTPHeaderField(u"Content-Length"), QString::number(r.HTTPBody().size()));
  EXPECT_TRUE(uploadRequestWithURL(U("https://up.org/"), {}).isNull());
}

TEST(ResponseTest, AccessorsAndAttachments) {
  const URLResponse r = URLResponse::HTTPResponse(
      U("https://a.org/r"), 200,
      {{QStringLiteral("content-type"), QStringLiteral("Text/HTML; charset=\"ISO-8859-1\"")},
       {QStringLiteral("Etag"), QStringLiteral("\"v1\"")},
       {QStringLiteral("Last-Modified"), QStringLiteral("Tue, 01 Dec 2026 10:00:00 GMT")},
       {QStringLiteral("Content-Length"), QStringLiteral("42")}});
  EXPECT_EQ(r.MIMEType(), QStringLiteral("text/html"));
  EXPECT_EQ(r.textEncodingName(), QStringLiteral("ISO-8859-1"));
  EXPECT_EQ(r.ETag(), QStringLiteral("\"v1\""));
  EXPECT_EQ(r.lastModified(), QStringLiteral("Tue, 01 Dec 2026 10:00:00 GMT"));
  EXPECT_EQ(r.expectedContentLength(), 42);
  EXPECT_EQ(r.statusCode(), 200);

  const URLResponse file = URLResponse::plainResponse(U("file:///tmp/a.txt"), QStringLiteral("text/plain"), 3, {});
  EXPECT_EQ(file.statusCode(), 0);
  EXPECT_TRUE(file.contentType().isNull());
  EXPECT_TRUE(file.ETag().isNull());
  EXPECT_TRUE(file.valueForHTTPHeaderField(u"Content-Type").isNull());

  struct Case {
    const char* type;
    const char* disposition;
    bool attachment;
  };
  const Case cases[] = {
      {"application/pdf", "attachment; filename=\"report.pdf\"", true},
      {"application/pdf", "attachment; filename=report.pdf", true},
      {"application/pdf", "ATTACHMENT; filename=report.pdf", true},
      {"application/octet-stream", "attachment; filename=a.js", false},
      {"application/pdf", "inline; filename=report.pdf", false},
      {"image/png", "attachment; filename=report.pdf", false},
      {"text/plain; charset=utf-8", "attachment; filename=x.pdf", false},
      {"application/zip", "attachment; filename=F.TXT", false},
      {"application/zip", "attachment; filename=\"list.M3U8\"", false},
      {"application/zip", "attachment", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    const URLResponse a = URLResponse::HTTPResponse(
        U("https://a.org/d"), 200,
        {{QStringLiteral("Content-Type"), QString::fromUtf8(c.type)},
         {QStringLiteral("Content-Disposition"), QString::fromUtf8(c.disposition)}});
    EXPECT_EQ(a.isContentDispositionAttachment(), c.attachment);
  }
}

TEST(ResponseTest, ContentDispositionFilenames) {
  // RFC 6266's examples and the reader's own rules.
  const std::pair<const char*, const char*> cases[] = {
      {"Attachment; filename=example.html", "example.html"},
      {"INLINE; FILENAME= \"an example.html\"", " \"an example.html\""},  // the quoted form needs filename="
      {"attachment; filename=\"a b.pdf\"; size=3", "a b.pdf"},
      {"attachment; filename=a.txt; creation-date=x", "a.txt"},
      {"attachment; filename=\"\"", nullptr},
      {"attachment; filename=\"open", nullptr},
      {"attachment; filename=", nullptr},
      {"attachment", nullptr},
  };
  for (const auto& [value, name] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(contentDispositionFilename(QString::fromUtf8(value)), name ? QString::fromUtf8(name) : QString());
  }
}

TEST(URLErrorTest, CurlResultsAndRedaction) {
  const URL url = U("https://user:secret@a.org/x");
  setNetworkProbe([] { return true; });
  const std::pair<CURLcode, int64_t> cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, kURLErrorCannotFindHost},
      {CURLE_COULDNT_CONNECT, kURLErrorCannotConnectToHost},
      {CURLE_OPERATION_TIMEDOUT, kURLErrorTimedOut},
      {CURLE_PARTIAL_FILE, kURLErrorNetworkConnectionLost},
      {CURLE_PEER_FAILED_VERIFICATION, kURLErrorServerCertificateUntrusted},
      {CURLE_SSL_CONNECT_ERROR, kURLErrorSecureConnectionFailed},
      {CURLE_TOO_MANY_REDIRECTS, kURLErrorHTTPTooManyRedirects},
      {CURLE_UNSUPPORTED_PROTOCOL, kURLErrorUnsupportedURL},
      {CURLE_OUT_OF_MEMORY, kURLErrorUnknown},
  };
  for (const auto& [curl, code] : cases) {
    SCOPED_TRACE(curl);
    const Error e = URLErrorForCURLCode(curl, url);
    EXPECT_EQ(e.domain, kURLErrorDomain);
    EXPECT_EQ(e.code, code);
    EXPECT_FALSE(e.text.contains(QLatin1String("secret")));
  }
  EXPECT_FALSE(URLErrorForCURLCode(CURLE_OK, url));
  setNetworkProbe([] { return false; });
  EXPECT_EQ(URLErrorForCURLCode(CURLE_COULDNT_RESOLVE_HOST, url).code, kURLErrorNotConnectedToInternet);
  EXPECT_EQ(URLErrorForCURLCode(CURLE_COULDNT_CONNECT, url).code, kURLErrorNotConnectedToInternet);
  setNetworkProbe({});

  const std::pair<const char*, const char*> redactions[] = {
      {"http://Aladdin:open%20sesame@h.org/a?b@c", "http://h.org/a?b@c"},
      {"ftp://user@h.org/", "ftp://h.org/"},
      {"https://h.org/p@q", "https://h.org/p@q"},
      {"mailto:someone@h.org", "mailto:someone@h.org"},
      {"http://a:b@c@h.org", "http://h.org"},
  };
  for (const auto& [in, out] : redactions) {
    EXPECT_EQ(redactedStringURL(QString::fromUtf8(in)), QString::fromUtf8(out));
  }
}

}  // namespace
}  // namespace orvix::web
