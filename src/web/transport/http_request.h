// HTTP requests and responses of every download: header fields that compare
// names without regard to case, the request with its builders (user agents,
// filtered referrers, cache and cookie choices, form-encoded or raw POST
// bodies, multipart uploads, the header set of a current desktop browser for
// search-engine pages) and the response with its accessors.
//
//   URLRequest r = downloadRequestWithURL(url, Referrer(u"https://a.org/"),
//                                         downloadsUserAgent(), HTTPPost(), QString(),
//                                         false, false, 0);
//   r.valueForHTTPHeaderField(u"user-agent") == downloadsUserAgent()
//
// Requests and responses are plain values; every function may be called
// from any thread. The random user agents draw from the process's
// cryptographically seeded generator.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <utility>
#include <variant>

#include "web/urls/url.h"

namespace orvix::web {

// Header fields in the order they were first set. Names compare without
// regard to ASCII case and keep the spelling of their first setting.
class HTTPHeaderFields {
 public:
  using Field = std::pair<QString, QString>;

  HTTPHeaderFields() = default;
  HTTPHeaderFields(std::initializer_list<Field> fields);

  // The value, or null when the field is absent.
  QString value(QStringView name) const;
  bool contains(QStringView name) const;
  // Replaces the value of a present field, else appends the field. A null
  // value removes the field.
  void setValue(const QString& name, const QString& value);
  // Appends to a present field with ", " (repeated response headers).
  void addValue(const QString& name, const QString& value);
  void remove(QStringView name);
  void clear() { fields_.clear(); }

  bool isEmpty() const { return fields_.isEmpty(); }
  qsizetype size() const { return fields_.size(); }
  const QList<Field>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

  friend bool operator==(const HTTPHeaderFields& a, const HTTPHeaderFields& b);

 private:
  qsizetype indexOf(QStringView name) const;
  QList<Field> fields_;
};

// Cache policies of a request: how a transfer of a default session uses the
// shared URL cache (url_cache.h, cacheUseForRequest).
enum class URLRequestCachePolicy {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
};

// The time-out a request gets when nobody sets one, in seconds.
inline constexpr double kDefaultTimeoutInterval = 60.0;

// Name-value pairs of a form-encoded POST body, in the order given. Values
// are written through QVariant::toString().
using HTTPPostFields = QList<std::pair<QString, QVariant>>;
// A POST body: nothing, a string (sent as ASCII), form fields or raw bytes.
using HTTPPost = std::variant<std::monostate, QString, HTTPPostFields, QByteArray>;

// YES for a non-empty string or non-empty form fields; bytes never count.
bool isValidHTTPPost(const HTTPPost& post);

// A referrer given as a string or as a URL (its absolute string); the
// default is none.
class Referrer {
 public:
  Referrer() = default;
  Referrer(const QString& s) : string_(s) {}   // NOLINT: implicit by design
  Referrer(const char16_t* s) : string_(QString::fromUtf16(s)) {}  // NOLINT
  Referrer(const URL& url) : string_(url.absoluteString()) {}  // NOLINT
  const QString& string() const { return string_; }
  bool isNull() const { return string_.isNull(); }

 private:
  QString string_;
};

class URLRequest {
 public:
  URLRequest() = default;  // the nil request
  explicit URLRequest(const URL& url,
                      URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy,
                      double timeoutInterval = kDefaultTimeoutInterval);

  bool isNull() const { return url_.isNull(); }
  const URL& url() const { return url_; }
  void setURL(const URL& url) { url_ = url; }
  // "GET" unless set.
  const QString& HTTPMethod() const { return method_; }
  void setHTTPMethod(const QString& method);
  const QByteArray& HTTPBody() const { return body_; }
  void setHTTPBody(const QByteArray& body) { body_ = body; }
  URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
  bool HTTPShouldHandleCookies() const { return handleCookies_; }
  void setHTTPShouldHandleCookies(bool handle) { handleCookies_ = handle; }

  const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
  void setAllHTTPHeaderFields(const HTTPHeaderFields& fields) { headers_ = fields; }
  QString valueForHTTPHeaderField(QStringView field) const { return headers_.value(field); }
  // A null value removes the field.
  void setValueForHTTPHeaderField(const QString& value, const QString& field) { headers_.setValue(field, value); }

  // The "User-Agent" and "Referer" values.
  QString userAgent() const;
  QString referrer() const;
  // Sets "User-Agent"; null removes it.
  void setUserAgent(const QString& agent);
  // Sets "Referer" only for a remote web address that is not on a ".local"
  // host; anything else leaves the request unchanged.
  void setReferrer(const QString& referrer);
  // Set only when the value is non-empty.
  void setIfNoneMatch(const QString& value);
  void setIfModifiedSince(const QString& value);
  // Form fields become "name=value" pairs joined by "&" (both escaped for a
  // URL parameter; a field that cannot be escaped is skipped, a value is
  // logged as well) in ASCII; a string becomes its ASCII bytes, bytes stay
  // as they are; nothing clears the body.
  void setHTTPPost(const HTTPPost& post);
  // Every typical browser field that is missing or empty is set.
  void addTypicalBrowserHTTPHeaderFields();
  // For a URL of search-engine providers 1 to 4 the typical fields are added
  // and the answer is YES; otherwise nothing happens.
  bool addTypicalBrowserHTTPHeaderFieldsForSearchEngineProvider();

  friend bool operator==(const URLRequest& a, const URLRequest& b);

 private:
  URL url_;
  QString method_ = QStringLiteral("GET");
  QByteArray body_;
  HTTPHeaderFields headers_;
  URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
  double timeoutInterval_ = kDefaultTimeoutInterval;
  bool handleCookies_ = true;
};

// The answer head of a transfer. A response of a non-HTTP URL (a file) has
// no header fields and status 0. The nil response (no URL) stands for "no
// response".
class URLResponse {
 public:
  URLResponse() = default;
  // An HTTP response; MIME type, encoding and expected length come from the
  // header fields.
  static URLResponse HTTPResponse(const URL& url, int64_t statusCode, const HTTPHeaderFields& headers);
  // A response of another kind (a local file).
  static URLResponse plainResponse(const URL& url, const QString& MIMEType, int64_t expectedContentLength,
                                   const QString& textEncodingName);

  bool isNull() const { return url_.isNull(); }
  bool isHTTP() const { return http_; }
  const URL& url() const { return url_; }
  // Lower case, without parameters; null when unknown.
  const QString& MIMEType() const { return mimeType_; }
  // The "charset" parameter as sent, without quotes; null when absent.
  const QString& textEncodingName() const { return encodingName_; }
  // The "Content-Length" value, -1 when unknown.
  int64_t expectedContentLength() const { return expectedLength_; }

  // 0 for a response that is not HTTP.
  int64_t statusCode() const { return http_ ? status_ : 0; }
  // Null for a response that is not HTTP.
  QString contentType() const;
  QString lastModified() const;
  QString ETag() const;  // "ETag", else "Etag"
  QString valueForHTTPHeaderField(QStringView field) const;
  const HTTPHeaderFields& allHeaderFields() const { return headers_; }
  bool isContentDispositionAttachment() const;

 private:
  web::URL url_;
  bool http_ = false;
  int64_t status_ = 0;
  HTTPHeaderFields headers_;
  QString mimeType_;
  QString encodingName_;
  int64_t expectedLength_ = -1;
};

// ---------------------------------------------------------------------------
// User agents.

// The installed browser version the desktop agent names: "18.5" here (there
// is no browser information file on this system). Computed once.
const QString& SafariVersion();
// The rule behind it: the information file's version when non-empty, else
// "<major>.0" on an operating system of major version 26 or later, else
// "18.5".
QString SafariVersionFrom(const QString& infoVersion, int operatingSystemMajorVersion);

QString WebKitUserAgent();
QString downloadsUserAgent();  // the agent of every plain download
QString GoogleUserAgent();     // sent to search-engine provider 1
const QStringList& macOSVersions();
const QStringList& windowsVersions();
const QStringList& linuxVersions();
const QStringList& appleWebKitVersions();
const QStringList& chromeVersions();
const QStringList& safariVersions();  // the "version" of the eight records
const QStringList& firefoxVersions();
const QStringList& edgeVersions();
const QStringList& mobileUserAgentFormats();  // "%@" stands for the engine version
QString randomPlatform();
QString randomAppleWebKitVersion();
QString randomChromeUserAgent();
QString randomSafariUserAgent();
QString randomFirefoxUserAgent();
QString randomEdgeUserAgent();
QString randomMobileUserAgent();
QString randomUserAgent();
// The agent family for a draw u in 0..99: 0 Chrome (below 40), 1 Safari
// (40-64), 2 Firefox (65-79), 3 Edge (80-89), 4 mobile (90-99).
int userAgentFamilyForDraw(uint32_t u);

// "Android", "iOS", "macOS", "Windows", "ChromeOS", "FreeBSD", "Linux" or
// null, tested in that order ignoring case.
QString operatingSystemFromUserAgent(const QString& userAgent);

// ---------------------------------------------------------------------------
// Request builders. Each returns a new request for the URL's web-engine form
// (a nil URL gives the nil request).
URLRequest requestWithURL(const URL& url, URLRequestCachePolicy cachePolicy);
URLRequest requestWithURL(const URL& url, const QString& referrer, const QString& userAgent = QString());
URLRequest requestWithURL(const URL& url, const QString& referrer, const QString& userAgent,
                          URLRequestCachePolicy cachePolicy);
// What a download request says beyond its URL. The defaults: no referrer, no
// user agent of its own, GET, no cache, no cookies, the default time-out.
struct DownloadRequestOptions {
  Referrer referrer;
  QString userAgent;                  // null: none set on the request
  HTTPPost httpPost;                  // a valid POST makes the request a POST with this body
  QString method;                     // used without a valid POST; empty: GET
  bool shouldUseCache = false;        // the protocol's cache policy; else reload, ignoring the cache
  bool shouldHandleCookies = false;   // send and store cookies
  double timeout = 0;                 // seconds; 0 or less keeps the default
  HTTPHeaderFields httpHeaderFields;  // set last, over the fields the builder set
};
URLRequest downloadRequestWithURL(const URL& url, const DownloadRequestOptions& options);
// No referrer, the downloads agent, no POST, no cache, no cookies.
URLRequest downloadRequestWithURL(const URL& url);
// Provider 1 gets GoogleUserAgent; providers 1 to 5 get their home page as
// referrer; cookies only for provider 5; then the typical browser fields.
URLRequest searchRequestWithURL(const URL& url, const QString& userAgent, double timeout);
// A multipart/form-data POST of the parts; nil for a nil URL or no parts.
// Header fields, when given, replace all fields first.
URLRequest uploadRequestWithURL(const URL& url, const QList<QByteArray>& multipartFormData,
                                const HTTPHeaderFields* headerFields = nullptr);
// The 14 header fields of a current desktop browser.
const HTTPHeaderFields& typicalBrowserHTTPHeaderFields();
// The home page used as referrer of provider 1 to 5; null for others.
QString searchEngineHomePage(uint64_t provider);

// Form-data parts for uploadRequestWithURL; null unless every argument is
// non-empty.
QByteArray formDataPartWithString(const QString& string, const QString& name);
QByteArray formDataPartWithData(const QByteArray& data, const QString& name, const QString& filename,
                                const QString& contentType);

// The file name of a "Content-Disposition" value, or null.
QString contentDispositionFilename(const QString& contentDisposition);

}  // namespace orvix::web
