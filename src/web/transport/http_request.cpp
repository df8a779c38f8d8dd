#include "web/transport/http_request.h"

#include <QRandomGenerator>
#include <QUuid>
#include <mutex>

#include "platform/log.h"
#include "web/urls/link_classification.h"
#include "web/urls/search_engines.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_escapes.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::web {

namespace {

constexpr auto CI = Qt::CaseInsensitive;

bool equalNoCase(QStringView a, QStringView b) { return a.compare(b, CI) == 0; }

QString pick(const QStringList& list) {
  return list.at(static_cast<qsizetype>(QRandomGenerator::global()->bounded(static_cast<quint32>(list.size()))));
}

// "%@" placeholders filled in order.
QString fill(QString format, std::initializer_list<QString> values) {
  for (const QString& v : values) {
    const qsizetype at = format.indexOf(QLatin1String("%@"));
    if (at < 0) break;
    format.replace(at, 2, v);
  }
  return format;
}

// The parameter value of a header ("charset" of a content type).
QString headerParameter(const QString& value, QLatin1String name) {
  const QStringList parts = value.split(u';');
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString p = parts[i].trimmed();
    const qsizetype eq = p.indexOf(u'=');
    if (eq <= 0) continue;
    if (p.left(eq).trimmed().compare(name, CI) != 0) continue;
    QString v = p.mid(eq + 1).trimmed();
    if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"')) v = v.mid(1, v.size() - 2);
    return v;
  }
  return QString();
}

}  // namespace

// ---------------------------------------------------------------------------
// Header fields

HTTPHeaderFields::HTTPHeaderFields(std::initializer_list<Field> fields) {
  for (const Field& f : fields) setValue(f.first, f.second);
}

qsizetype HTTPHeaderFields::indexOf(QStringView name) const {
  for (qsizetype i = 0; i < fields_.size(); ++i) {
    if (equalNoCase(fields_[i].first, name)) return i;
  }
  return -1;
}

QString HTTPHeaderFields::value(QStringView name) const {
  const qsizetype i = indexOf(name);
  return i < 0 ? QString() : fields_[i].second;
}

bool HTTPHeaderFields::contains(QStringView name) const { return indexOf(name) >= 0; }

void HTTPHeaderFields::setValue(const QString& name, const QString& value) {
  const qsizetype i = indexOf(name);
  if (value.isNull()) {
    if (i >= 0) fields_.removeAt(i);
    return;
  }
  if (i >= 0) {
    fields_[i].second = value;
  } else {
    fields_.append({name, value});
  }
}

void HTTPHeaderFields::addValue(const QString& name, const QString& value) {
  const qsizetype i = indexOf(name);
  if (i >= 0) {
    fields_[i].second += QStringLiteral(", ") + value;
  } else {
    fields_.append({name, value.isNull() ? QStringLiteral("") : value});
  }
}

void HTTPHeaderFields::remove(QStringView name) {
  const qsizetype i = indexOf(name);
  if (i >= 0) fields_.removeAt(i);
}

bool operator==(const HTTPHeaderFields& a, const HTTPHeaderFields& b) {
  if (a.size() != b.size()) return false;
  for (const auto& f : a.fields_) {
    if (b.value(f.first) != f.second) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Requests

bool isValidHTTPPost(const HTTPPost& post) {
  if (const QString* s = std::get_if<QString>(&post)) return !s->isEmpty();
  if (const HTTPPostFields* f = std::get_if<HTTPPostFields>(&post)) return !f->isEmpty();
  return false;
}

URLRequest::URLRequest(const URL& url, URLRequestCachePolicy cachePolicy, double timeoutInterval)
    : url_(url), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

void URLRequest::setHTTPMethod(const QString& method) {
  method_ = method.isEmpty() ? QStringLiteral("GET") : method;
}

QString URLRequest::userAgent() const { return headers_.value(u"User-Agent"); }
QString URLRequest::referrer() const { return headers_.value(u"Referer"); }

void URLRequest::setUserAgent(const QString& agent) { headers_.setValue(QStringLiteral("User-Agent"), agent); }

void URLRequest::setReferrer(const QString& referrer) {
  if (!isRemoteWebKitStringURL(referrer)) return;
  if (referrer.contains(QLatin1String(".local"), CI)) {
    const URL url = URLWithStringOrPath(referrer);
    if (url.isNull() || !isRemoteWebKitURL(url)) return;
    if (url.host().endsWith(QLatin1String(".local"), CI)) return;
  }
  headers_.setValue(QStringLiteral("Referer"), referrer);
}

void URLRequest::setIfNoneMatch(const QString& value) {
  if (!value.isEmpty()) headers_.setValue(QStringLiteral("If-None-Match"), value);
}

void URLRequest::setIfModifiedSince(const QString& value) {
  if (!value.isEmpty()) headers_.setValue(QStringLiteral("If-Modified-Since"), value);
}

void URLRequest::setHTTPPost(const HTTPPost& post) {
  if (const HTTPPostFields* fields = std::get_if<HTTPPostFields>(&post)) {
    QString text;
    bool first = true;
    for (const auto& [name, value] : *fields) {
      const QString key = stringByAddingPercentEscapesToURLParameter(name);
      if (key.isNull()) continue;
      const QString escaped = stringByAddingPercentEscapesToURLParameter(value.toString());
      if (escaped.isNull()) {
        logWarning(QStringLiteral("Couldn't escape POST value: %1").arg(value.toString()));
        continue;
      }
      if (!first) text += u'&';
      text += key + u'=' + escaped;
      first = false;
    }
    body_ = text.toLatin1();
  } else if (const QString* s = std::get_if<QString>(&post)) {
    // ASCII text is sent as it is. Text with other characters has no ASCII
    // form; it is sent as UTF-8 rather than as an empty body.
    body_ = s->toUtf8();
  } else if (const QByteArray* data = std::get_if<QByteArray>(&post)) {
    body_ = *data;
  } else {
    body_ = QByteArray();
  }
}

void URLRequest::addTypicalBrowserHTTPHeaderFields() {
  for (const auto& [name, value] : typicalBrowserHTTPHeaderFields()) {
    if (headers_.value(name).isEmpty()) headers_.setValue(name, value);
  }
}

bool URLRequest::addTypicalBrowserHTTPHeaderFieldsForSearchEngineProvider() {
  const uint64_t provider = searchEngineProvider(url_);
  if (provider < kGoogle || provider > kEcosia) return false;
  addTypicalBrowserHTTPHeaderFields();
  return true;
}

bool operator==(const URLRequest& a, const URLRequest& b) {
  return a.url_ == b.url_ && a.method_ == b.method_ && a.body_ == b.body_ && a.headers_ == b.headers_ &&
         a.cachePolicy_ == b.cachePolicy_ && a.timeoutInterval_ == b.timeoutInterval_ &&
         a.handleCookies_ == b.handleCookies_;
}

// ---------------------------------------------------------------------------
// Responses

URLResponse URLResponse::HTTPResponse(const URL& url, int64_t statusCode, const HTTPHeaderFields& headers) {
  URLResponse r;
  r.url_ = url;
  r.http_ = true;
  r.status_ = statusCode;
  r.headers_ = headers;
  const QString type = headers.value(u"Content-Type");
  if (!type.isNull()) {
    const QString mime = type.section(u';', 0, 0).trimmed().toLower();
    if (!mime.isEmpty()) r.mimeType_ = mime;
    const QString charset = headerParameter(type, QLatin1String("charset"));
    if (!charset.isEmpty()) r.encodingName_ = charset;
  }
  bool ok = false;
  const int64_t length = headers.value(u"Content-Length").trimmed().toLongLong(&ok);
  r.expectedLength_ = ok && length >= 0 ? length : -1;
  return r;
}

URLResponse URLResponse::plainResponse(const URL& url, const QString& MIMEType, int64_t expectedContentLength,
                                       const QString& textEncodingName) {
  URLResponse r;
  r.url_ = url;
  r.mimeType_ = MIMEType;
  r.expectedLength_ = expectedContentLength;
  r.encodingName_ = textEncodingName;
  return r;
}

QString URLResponse::contentType() const { return http_ ? headers_.value(u"Content-Type") : QString(); }
QString URLResponse::lastModified() const { return http_ ? headers_.value(u"Last-Modified") : QString(); }

QString URLResponse::ETag() const {
  if (!http_) return QString();
  // Field names compare without regard to case, so "ETag" also finds "Etag".
  return headers_.value(u"ETag");
}

QString URLResponse::valueForHTTPHeaderField(QStringView field) const {
  return http_ ? headers_.value(field) : QString();
}

bool URLResponse::isContentDispositionAttachment() const {
  if (!http_) return false;
  const QString type = headers_.value(u"Content-Type").section(u';', 0, 0).trimmed();
  const QString disposition = headers_.value(u"Content-Disposition");
  if (!disposition.startsWith(QLatin1String("attachment;"), CI)) return false;
  if (isJavaScriptMIMEType(type) || isJSONMIMEType(type) || isSVGMIMEType(type) || isFontMIMEType(type) ||
      isImageMIMEType(type) || isPlainTextMIMEType(type)) {
    return false;
  }
  const QString name = contentDispositionFilename(disposition);
  static const char* const kRefused[] = {".css", ".js",   ".jscript", ".javascript", ".svg", ".gif", ".jpg",
                                         ".png", ".webp", ".ico",     ".woff",       ".woff2", ".ts", ".m3u8"};
  for (const char* ext : kRefused) {
    if (name.endsWith(QLatin1String(ext), CI)) return false;
  }
  return name.compare(QLatin1String("f.txt"), CI) != 0;
}

QString contentDispositionFilename(const QString& value) {
  qsizetype at = value.indexOf(QLatin1String("filename=\""), 0, CI);
  if (at >= 0) {
    const qsizetype start = at + 10;
    const qsizetype end = value.indexOf(u'"', start);
    if (end < 0 || end == start) return QString();
    return value.mid(start, end - start);
  }
  at = value.indexOf(QLatin1String("filename="), 0, CI);
  if (at < 0) return QString();
  const qsizetype start = at + 9;
  qsizetype end = value.indexOf(u';', start);
  if (end < 0) end = value.size();
  if (end == start) return QString();
  return value.mid(start, end - start);
}

// ---------------------------------------------------------------------------
// User agents

QString SafariVersionFrom(const QString& infoVersion, int operatingSystemMajorVersion) {
  if (!infoVersion.isEmpty()) return infoVersion;
  if (operatingSystemMajorVersion >= 26) return QStringLiteral("%1.0").arg(operatingSystemMajorVersion);
  return QStringLiteral("18.5");
}

const QString& SafariVersion() {
  // No browser information file exists on this system and the operating
  // system's version numbers are not the desktop's the agents name.
  static const QString version = SafariVersionFrom(QString(), 0);
  return version;
}

QString WebKitUserAgent() {
  return QStringLiteral(
             "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
             "Version/%1 Safari/605.1.15")
      .arg(SafariVersion());
}

QString downloadsUserAgent() { return WebKitUserAgent(); }

QString GoogleUserAgent() { return QStringLiteral("Mozilla/1.22 (compatible; MSIE 2.0; Windows 3.1)"); }

const QStringList& macOSVersions() {
  static const QStringList list = {u"15_6_1"_qs, u"15_1"_qs,   u"15_0"_qs,   u"14_1"_qs,
                                   u"14_0"_qs,   u"13_5_2"_qs, u"13_4"_qs,   u"13_1"_qs,
                                   u"12_6_1"_qs, u"12_5"_qs,   u"11_7_1"_qs, u"10_15_7"_qs};
  return list;
}

const QStringList& windowsVersions() {
  static const QStringList list = {u"Windows NT 10.0; Win64; x64"_qs, u"Windows NT 10.0; WOW64"_qs,
                                   u"Windows NT 11.0; Win64; x64"_qs};
  return list;
}

const QStringList& linuxVersions() {
  static const QStringList list = {u"X11; Linux x86_64"_qs, u"X11; Ubuntu; Linux x86_64"_qs,
                                   u"X11; Fedora; Linux x86_64"_qs, u"X11; Linux i686"_qs};
  return list;
}

const QStringList& appleWebKitVersions() {
  static const QStringList list = {u"537.36"_qs, u"605.1.15"_qs};
  return list;
}

const QStringList& chromeVersions() {
  static const QStringList list = {u"120.0.0.0"_qs,       u"119.0.0.0"_qs,       u"118.0.5993.118"_qs,
                                   u"117.0.5938.132"_qs,  u"116.0.5845.187"_qs,  u"115.0.5790.171"_qs,
                                   u"114.0.5735.199"_qs,  u"113.0.5672.126"_qs};
  return list;
}

const QStringList& safariVersions() {
  // The build numbers of the records (19617.1.17.11.12 … 18614.2.4.1.1) are
  // never used.
  static const QStringList list = {u"17.2"_qs, u"17.1"_qs, u"17.0"_qs, u"16.6"_qs,
                                   u"16.5"_qs, u"16.4"_qs, u"16.3"_qs, u"16.1"_qs};
  return list;
}

const QStringList& firefoxVersions() {
  static const QStringList list = {u"121.0"_qs,   u"120.0.1"_qs, u"120.0"_qs,   u"119.0"_qs,
                                   u"118.0.2"_qs, u"117.0.1"_qs, u"116.0.3"_qs, u"115.0.3"_qs};
  return list;
}

const QStringList& edgeVersions() {
  static const QStringList list = {u"120.0.2210.77"_qs, u"119.0.2151.97"_qs, u"118.0.2088.76"_qs,
                                   u"117.0.2045.60"_qs, u"116.0.1938.81"_qs, u"115.0.1901.203"_qs,
                                   u"114.0.1823.82"_qs, u"113.0.1774.57"_qs};
  return list;
}

const QStringList& mobileUserAgentFormats() {
  static const QStringList list = {
      u"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/%@ (KHTML, like Gecko) Version/17.2 Mobile/15E148 Safari/604.1"_qs,
      u"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1_1 like Mac OS X) AppleWebKit/%@ (KHTML, like Gecko) Version/17.1 Mobile/15E148 Safari/604.1"_qs,
      u"Mozilla/5.0 (iPhone; CPU iPhone OS 16_7_2 like Mac OS X) AppleWebKit/%@ (KHTML, like Gecko) Version/16.6 Mobile/15E148 Safari/604.1"_qs,
      u"Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/%@ (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1"_qs,
      u"Mozilla/5.0 (iPad; CPU OS 16_7 like Mac OS X) AppleWebKit/%@ (KHTML, like Gecko) CriOS/119.0.6045.169 Mobile/15E148 Safari/604.1"_qs,
      u"Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/%@ (KHTML, like Gecko) Chrome/120.0.6099.144 Mobile Safari/537.36"_qs,
      u"Mozilla/5.0 (Linux; Android 14; Pixel 8 Pro) AppleWebKit/%@ (KHTML, like Gecko) Chrome/120.0.6099.144 Mobile Safari/537.36"_qs,
      u"Mozilla/5.0 (Linux; Android 13; SM-A546E) AppleWebKit/%@ (KHTML, like Gecko) Chrome/119.0.6045.193 Mobile Safari/537.36"_qs,
      u"Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/%@ (KHTML, like Gecko) Chrome/119.0.6045.193 Mobile Safari/537.36"_qs,
      u"Mozilla/5.0 (Linux; Android 12; moto g power (2022)) AppleWebKit/%@ (KHTML, like Gecko) Chrome/119.0.6045.193 Mobile Safari/537.36"_qs,
      u"Mozilla/5.0 (Android 14; Mobile; rv:121.0) Gecko/121.0 Firefox/121.0"_qs,
      u"Mozilla/5.0 (Android 13; Mobile; rv:120.0) Gecko/120.0 Firefox/120.0"_qs,
      u"Mozilla/5.0 (Linux; Android 14; SM-S911B) AppleWebKit/%@ (KHTML, like Gecko) SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36"_qs,
      u"Mozilla/5.0 (Linux; Android 13; SM-A536B) AppleWebKit/%@ (KHTML, like Gecko) SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36"_qs,
  };
  return list;
}

QString randomPlatform() {
  switch (QRandomGenerator::global()->bounded(3u)) {
    case 0: return QStringLiteral("Macintosh; Intel Mac OS X %1").arg(pick(macOSVersions()));
    case 1: return pick(windowsVersions());
    default: return pick(linuxVersions());
  }
}

QString randomAppleWebKitVersion() { return pick(appleWebKitVersions()); }

QString randomChromeUserAgent() {
  const QString w = randomAppleWebKitVersion();
  return fill(QStringLiteral("Mozilla/5.0 (%@) AppleWebKit/%@ (KHTML, like Gecko) Chrome/%@ Safari/%@"),
              {randomPlatform(), w, pick(chromeVersions()), w});
}

QString randomSafariUserAgent() {
  const QString w = randomAppleWebKitVersion();
  const QString maker = QRandomGenerator::global()->bounded(2u) == 0 ? QStringLiteral("Apple") : QStringLiteral("Intel");
  return fill(QStringLiteral("Mozilla/5.0 (Macintosh; %@ Mac OS X %@) AppleWebKit/%@ (KHTML, like Gecko) Version/%@ Safari/%@"),
              {maker, pick(macOSVersions()), w, pick(safariVersions()), w});
}

QString randomFirefoxUserAgent() {
  const QString v = pick(firefoxVersions());
  return fill(QStringLiteral("Mozilla/5.0 (%@; rv:%@) Gecko/%@ Firefox/%@"),
              {randomPlatform(), v, QStringLiteral("20100101"), v});
}

QString randomEdgeUserAgent() {
  const QString w = randomAppleWebKitVersion();
  return fill(QStringLiteral("Mozilla/5.0 (%@) AppleWebKit/%@ (KHTML, like Gecko) Chrome/%@ Safari/%@ Edg/%@"),
              {randomPlatform(), w, QStringLiteral("120.0.0.0"), w, pick(edgeVersions())});
}

QString randomMobileUserAgent() {
  return fill(pick(mobileUserAgentFormats()), {randomAppleWebKitVersion()});
}

int userAgentFamilyForDraw(uint32_t u) {
  if (u < 40) return 0;
  if (u < 65) return 1;
  if (u < 80) return 2;
  if (u < 90) return 3;
  return 4;
}

QString randomUserAgent() {
  switch (userAgentFamilyForDraw(QRandomGenerator::global()->bounded(100u))) {
    case 0: return randomChromeUserAgent();
    case 1: return randomSafariUserAgent();
    case 2: return randomFirefoxUserAgent();
    case 3: return randomEdgeUserAgent();
    default: return randomMobileUserAgent();
  }
}

QString operatingSystemFromUserAgent(const QString& agent) {
  auto has = [&](const char* s) { return agent.contains(QLatin1String(s), CI); };
  if (has("Android")) return QStringLiteral("Android");
  if (has("iPhone") || has("iPad") || has("iPod")) return QStringLiteral("iOS");
  if (has("Mac OS X") || has("Macintosh")) return QStringLiteral("macOS");
  if (has("Windows")) return QStringLiteral("Windows");
  if (has("CrOS")) return QStringLiteral("ChromeOS");
  if (has("FreeBSD")) return QStringLiteral("FreeBSD");
  if (has("Linux")) return QStringLiteral("Linux");
  return QString();
}

// ---------------------------------------------------------------------------
// Builders

URLRequest requestWithURL(const URL& url, URLRequestCachePolicy cachePolicy) {
  if (url.isNull()) return URLRequest();
  return URLRequest(WebKitURL(url), cachePolicy);
}

URLRequest requestWithURL(const URL& url, const QString& referrer, const QString& userAgent) {
  return requestWithURL(url, referrer, userAgent, URLRequestCachePolicy::UseProtocolCachePolicy);
}

URLRequest requestWithURL(const URL& url, const QString& referrer, const QString& userAgent,
                          URLRequestCachePolicy cachePolicy) {
  URLRequest r = requestWithURL(url, cachePolicy);
  if (r.isNull()) return r;
  if (!referrer.isNull()) r.setReferrer(referrer);
  if (!userAgent.isNull()) r.setUserAgent(userAgent);
  return r;
}

URLRequest downloadRequestWithURL(const URL& url, const DownloadRequestOptions& options) {
  URLRequest r = requestWithURL(url, options.referrer.string(), options.userAgent,
                                options.shouldUseCache ? URLRequestCachePolicy::UseProtocolCachePolicy
                                                       : URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
  if (r.isNull()) return r;
  if (isValidHTTPPost(options.httpPost)) {
    r.setHTTPMethod(QStringLiteral("POST"));
    r.setHTTPPost(options.httpPost);
  } else if (!options.method.isEmpty()) {
    r.setHTTPMethod(options.method);
  }
  r.setHTTPShouldHandleCookies(options.shouldHandleCookies);
  if (options.timeout > 0) r.setTimeoutInterval(options.timeout);
  for (const auto& [name, value] : options.httpHeaderFields) r.setValueForHTTPHeaderField(value, name);
  return r;
}

URLRequest downloadRequestWithURL(const URL& url) {
  return downloadRequestWithURL(url, {.userAgent = downloadsUserAgent()});
}

QString searchEngineHomePage(uint64_t provider) {
  switch (provider) {
    case kGoogle: return QStringLiteral("https://www.google.com/");
    case kBraveSearch: return QStringLiteral("https://search.brave.com/");
    case kBing: return QStringLiteral("https://www.bing.com/");
    case kEcosia: return QStringLiteral("https://www.ecosia.org/");
    case kYahoo: return QStringLiteral("https://search.yahoo.com/");
    default: return QString();
  }
}

URLRequest searchRequestWithURL(const URL& url, const QString& userAgent, double timeout) {
  const uint64_t provider = searchEngineProvider(url);
  const QString agent = provider == kGoogle ? GoogleUserAgent() : userAgent;
  URLRequest r = downloadRequestWithURL(url, {.referrer = Referrer(searchEngineHomePage(provider)),
                                             .userAgent = agent,
                                             .shouldHandleCookies = provider == kYahoo,
                                             .timeout = timeout});
  if (!r.isNull()) r.addTypicalBrowserHTTPHeaderFieldsForSearchEngineProvider();
  return r;
}

URLRequest uploadRequestWithURL(const URL& url, const QList<QByteArray>& parts, const HTTPHeaderFields* headerFields) {
  if (url.isNull() || parts.isEmpty()) return URLRequest();
  const QString boundary = QStringLiteral("****%1****").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
  const QByteArray b = boundary.toUtf8();
  QByteArray body;
  for (const QByteArray& part : parts) {
    body += "--" + b + "\r\n" + part + "\r\n";
  }
  body += "--" + b + "--\r\n";
  URLRequest r(url);
  if (headerFields) r.setAllHTTPHeaderFields(*headerFields);
  r.setHTTPMethod(QStringLiteral("POST"));
  r.setHTTPBody(body);
  r.setValueForHTTPHeaderField(QString::number(body.size()), QStringLiteral("Content-Length"));
  r.setValueForHTTPHeaderField(QStringLiteral("multipart/form-data; boundary=\"%1\"").arg(boundary),
                               QStringLiteral("Content-Type"));
  return r;
}

QByteArray formDataPartWithString(const QString& string, const QString& name) {
  if (string.isEmpty() || name.isEmpty()) return QByteArray();
  return "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\nContent-Type: text/plain\r\n\r\n" +
         string.toUtf8();
}

QByteArray formDataPartWithData(const QByteArray& data, const QString& name, const QString& filename,
                                const QString& contentType) {
  if (data.isEmpty() || name.isEmpty() || filename.isEmpty() || contentType.isEmpty()) return QByteArray();
  return "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"; filename=\"" + filename.toUtf8() +
         "\"\r\nContent-Type: " + contentType.toUtf8() + "\r\n\r\n" + data;
}

const HTTPHeaderFields& typicalBrowserHTTPHeaderFields() {
  static const HTTPHeaderFields fields = {
      {u"Accept"_qs,
       u"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7"_qs},
      {u"Accept-Language"_qs, u"en-US,en;q=0.9"_qs},
      {u"Accept-Encoding"_qs, u"gzip, deflate, br"_qs},
      {u"Connection"_qs, u"keep-alive"_qs},
      {u"Upgrade-Insecure-Requests"_qs, u"1"_qs},
      {u"DNT"_qs, u"1"_qs},
      {u"Cache-Control"_qs, u"no-cache"_qs},
      {u"Pragma"_qs, u"no-cache"_qs},
      {u"Sec-Fetch-Dest"_qs, u"document"_qs},
      {u"Sec-Fetch-Site"_qs, u"same-origin"_qs},
      {u"Sec-Fetch-Mode"_qs, u"navigate"_qs},
      {u"Sec-Fetch-User"_qs, u"?1"_qs},
      {u"Sec-Ch-Ua-Mobile"_qs, u"?0"_qs},
      {u"Sec-Ch-Ua-Platform"_qs, u"\"macOS\""_qs},
  };
  return fields;
}

}  // namespace orvix::web
