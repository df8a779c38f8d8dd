/*
 * Serves web downloads to scripts over D-Bus and keeps a record of the last one. A download slot
 * called from C++ works in the caller's thread; called from the bus it goes through start(), which
 * checks sizes, delays the reply and queues run() on a worker that answers the call itself. run()
 * builds the URL, clears the old record and branches by kind: data, markup and JSON share one
 * blocking request in downloadData(), while PDF goes to the download helper. The record and the
 * script error are shared by the workers and the event loop, so they are touched only under lock_.
 */
#include "web/client/download_scripting.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "formats/charsets.h"
#include "platform/log.h"
#include "web/transport/download_request.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_string_parts.h"
#include "web/urls/url_utilities.h"

namespace orvix::web {

namespace {

// The NSStringEncoding number of UTF-8, used for markup when the script names no encoding or names
// one that maps to 0.
constexpr uint64_t UTF8Encoding = 4;

bool isString(const QVariant& v) { return v.metaType().id() == QMetaType::QString; }
// QVariantMap::value gives an invalid variant for a missing key, so an argument left out counts as
// absent rather than as one of the wrong type.
bool isAbsent(const QVariant& v) { return !v.isValid() || v.isNull(); }
// Covers the widths D-Bus integers arrive in. Doubles and booleans are left out, so a width of
// 800.0 does not count as an integer.
bool isInteger(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
      return true;
    default:
      return false;
  }
}

// The text without any "user:password@" part, for logs.
QString withoutCredentials(const QString& text) {
  static const QRegularExpression credentials(QStringLiteral("(//)[^/@\\s]*@"));
  QString s = text;
  return s.replace(credentials, QStringLiteral("\\1"));
}

QString withoutCredentials(const URL& url) { return url ? url.stringWithoutUserInfo() : QString(); }

// The string argument under the name; a value of another type is reported
// and counts as absent.
QString stringArgument(const QVariantMap& args, const QString& name, QStringList* invalid) {
  // A null result means absent or of the wrong type. scriptingURL() relies on that to tell a
  // missing credential from one given as an empty string.
  const QVariant v = args.value(name);
  if (isAbsent(v)) return QString();
  if (isString(v)) return v.toString();
  if (invalid) invalid->append(name);
  return QString();
}

// A string becomes the body as it stands; a map becomes a list of form fields.
HTTPPost postArgument(const QVariant& value) {
  if (isString(value)) return value.toString();
  QVariantMap map;
  // A map nested in a bus argument arrives still marshalled as a QDBusArgument, while a caller in
  // this process passes a plain QVariantMap; both end up in the same map.
  if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
    const QDBusArgument arg = value.value<QDBusArgument>();
    // The type is checked first because the cast to a map only makes sense when the marshalled
    // value is one.
    if (arg.currentType() == QDBusArgument::MapType) map = qdbus_cast<QVariantMap>(arg);
  } else if (value.metaType().id() == QMetaType::QVariantMap) {
    map = value.toMap();
  }
  HTTPPostFields fields;
  // QVariantMap iterates in key order, so fields given as b, a are sent as a, b.
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    QVariant v = it.value();
    // A value may still sit in its D-Bus variant wrapper; the field needs the plain value inside.
    if (v.metaType() == QMetaType::fromType<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    fields.append({it.key(), v});
  }
  return fields;
}

}  // namespace

// The anchor is cut first, then two parsers are tried in turn, the second only when the first
// gives no URL. The refusal of file and scheme-less URLs comes after both, so it holds whichever
// of them produced the URL.
URL scriptingURL(const QString& direct, const QVariantMap& args, QStringList* invalid) {
  const QString string = stringURLWithoutAnchor(direct);
  URL url;
  if (!string.isEmpty()) {
    url = URLWithStringOrPath(string);
    if (!url) url = URLWithUserTypedString(string);
    // Local files stay out of reach of bus clients.
    if (url && (url.isFileURL() || url.scheme().isEmpty())) url = URL();
    if (url) url = WebKitURL(url);
  }
  // Both credentials are checked even without a URL, so a bad one is
  // always reported.
  const QString user = stringArgument(args, QStringLiteral("user"), invalid);
  const QString password = stringArgument(args, QStringLiteral("password"), invalid);
  if (!url) return URL();
  // One credential is enough to set both; the other is then passed as null. With neither given the
  // URL keeps whatever user part it already had.
  if (!user.isNull() || !password.isNull()) url = URLWithUser(url, user, password);
  return url;
}

URLRequest scriptingDownloadRequest(const URL& url, const QVariantMap& args, double commandTimeout,
                                    const QString& accept, bool handleCookies, QStringList* invalid) {
  const QString referrer = stringArgument(args, QStringLiteral("referrer"), invalid);
  QString agent = stringArgument(args, QStringLiteral("agent"), invalid);
  const QString method = stringArgument(args, QStringLiteral("method"), invalid);
  // Leaves a second of the script's own time-out for the answer to get back: 30 gives 29, and 2.5
  // gives 1.5. A value of 1 or less ends at 0 or below here.
  const double timeout = commandTimeout > 0 ? commandTimeout - 1.0 : 0.0;
  // Tests for empty, not null, so an agent of "" also gets the default one.
  if (agent.isEmpty()) agent = downloadsUserAgent();
  const QVariant post = args.value(QStringLiteral("post"));
  URLRequest request = downloadRequestWithURL(url, {.referrer = Referrer(referrer),
                                                    .userAgent = agent,
                                                    .httpPost = isAbsent(post) ? HTTPPost() : postArgument(post),
                                                    .method = method,
                                                    .shouldUseCache = true,
                                                    .shouldHandleCookies = handleCookies,
                                                    .timeout = timeout > 0 ? timeout : 0.0});
  // Without a usable script time-out the request gets the default interval instead of the 0 passed
  // above: a command time-out of 1 becomes 0, then the default.
  if (!(timeout > 0)) request.setTimeoutInterval(kDefaultTimeoutInterval);
  if (!accept.isEmpty()) request.setValueForHTTPHeaderField(accept, QStringLiteral("Accept"));
  return request;
}

bool isDOIResolverURL(const URL& url, const QString& resolverHost) {
  // An empty resolver host would otherwise equal the empty host of a URL that has none.
  if (!url || resolverHost.isEmpty()) return false;
  const QString host = url.host().toLower();
  const QString resolver = resolverHost.toLower();
  // The leading dot makes this a match on whole labels: "dx.doi.org" ends with ".doi.org", but
  // "notdoi.org" does not.
  return host == resolver || host.endsWith(QLatin1Char('.') + resolver);
}

DownloadScripting::DownloadScripting(DownloaderClient& client, const Options& options, QObject* parent)
    : QObject(parent), client_(client), options_(options) {
  // At least one thread, so that an option of 0 or below cannot leave queued downloads without a
  // worker.
  workers_.setMaxThreads(std::max(1, options.maxConcurrentDownloads));
}

// Queued jobs hold a bare pointer to this object and write its members, so they must end before
// any member is destroyed.
DownloadScripting::~DownloadScripting() { workers_.waitForDone(); }

bool DownloadScripting::registerOn(QDBusConnection connection) {
  // Every public slot is exported, so a slot added to the class becomes callable from the bus.
  // invalidateLastDownloadedData() and waitForDownloads() are plain methods and stay out of reach.
  return connection.registerObject(QLatin1String(DownloadScriptingObjectPath), this,
                                   QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllSlots);
}

void DownloadScripting::waitForDownloads() { workers_.waitForDone(); }

QString DownloadScripting::lastDownloadedURL() const {
  std::lock_guard lock(lock_);
  // The URL is null before the first download and after an invalidation; callers get an empty
  // string instead.
  return lastURL_.isNull() ? QStringLiteral("") : lastURL_;
}

QVariantMap DownloadScripting::lastDownloadedResponse() const {
  std::lock_guard lock(lock_);
  return lastResponse_;
}

// Leaves the script error alone: start() resets that, once for each bus call.
void DownloadScripting::invalidateLastDownloadedData() {
  std::lock_guard lock(lock_);
  lastURL_ = QString();
  lastResponse_.clear();
}

// Keeps its value until the next accepted bus download clears it; asking for it does not reset it.
int DownloadScripting::LastScriptErrorNumber() const {
  std::lock_guard lock(lock_);
  return lastErrorNumber_;
}

QString DownloadScripting::LastScriptErrorString() const {
  std::lock_guard lock(lock_);
  return lastErrorString_;
}

// When several arguments are wrong, each is logged but the last one reported stays as the script
// error. The inner block ends the lock before the logging.
void DownloadScripting::invalidArgument(const QString& name, const QVariant& value) {
  {
    std::lock_guard lock(lock_);
    lastErrorNumber_ = ScriptInvalidArgumentError;
    lastErrorString_ = QStringLiteral("Invalid argument %1").arg(name);
  }
  // Values of credentials are never echoed.
  const bool secret = name == QLatin1String("password") || name == QLatin1String("user");
  const QString shown = secret ? QStringLiteral("(not shown)") : withoutCredentials(value.toString());
  logWarning(QStringLiteral("%1 (%2): Invalid argument %3: '%4'.")
                 .arg(QStringLiteral("directURLParameterForCommandNamed:"), QStringLiteral("DownloadScripting"), name,
                      shown));
}

// Builds the whole map first and takes the lock only to store it, so a reader sees a complete
// response and waits briefly. It is called for failed downloads too: the status, length and error
// code are then still filled in.
void DownloadScripting::recordResponse(const URL& requested, const URLResponse& response, const Error& error) {
  QVariantMap map;
  map.insert(QStringLiteral("HTTP-Status"), int(response.statusCode()));
  const QString lastModified = response.isNull() ? QString() : response.lastModified();
  if (!lastModified.isEmpty()) {
    // Turned into UTC ISO form: "Tue, 05 Mar 2024 10:00:00 +0200" is stored as
    // "2024-03-05T08:00:00Z". A date that does not parse leaves the key out.
    const QDateTime date = QDateTime::fromString(lastModified, Qt::RFC2822Date);
    if (date.isValid()) map.insert(QStringLiteral("Last-Modified"), date.toUTC().toString(Qt::ISODate));
  }
  if (!response.isNull() && !response.MIMEType().isEmpty())
    map.insert(QStringLiteral("Content-Type"), response.MIMEType());
  map.insert(QStringLiteral("Content-Length"),
             qlonglong(response.isNull() ? 0 : response.expectedContentLength()));
  if (!response.isNull() && !response.textEncodingName().isEmpty())
    map.insert(QStringLiteral("Charset"), response.textEncodingName());
  map.insert(QStringLiteral("Error-Code"), int(error.code));
  if (error) map.insert(QStringLiteral("Error-Domain"), error.domain);
  std::lock_guard lock(lock_);
  lastResponse_ = map;
  // The response's URL is the one after redirects; the requested URL stands in when no response
  // came.
  lastURL_ = withoutCredentials(response.isNull() ? requested : response.url());
}

// Blocks until the request ends. Wrong arguments are reported before sending, and the response is
// recorded before returning, so a script that gets no data can still read the error code.
QByteArray DownloadScripting::downloadData(const URL& url, const QVariantMap& args, double timeout,
                                           const QString& accept, QString* encodingName) {
  QStringList invalid;
  const URLRequest request =
      scriptingDownloadRequest(url, args, timeout, accept, options_.handleDownloadCookies, &invalid);
  for (const QString& name : invalid) invalidArgument(name, args.value(name));
  URLResponse response;
  Error error;
  const QByteArray data = sendSynchronousRequest(request, &response, &error);
  recordResponse(url, response, error);
  if (encodingName) *encodingName = response.isNull() ? QString() : response.textEncodingName();
  return data.isEmpty() ? QByteArray() : data;
}

QVariant DownloadScripting::run(Kind kind, const QString& direct, const QVariantMap& args, double timeout) {
  // Indexed by Kind, so the order must follow the enumerators: Data, Markup, JSON, PDF.
  static const char* const names[] = {"download URL", "download markup from", "download JSON from",
                                      "download PDF from"};
  const QString name = QLatin1String(names[int(kind)]);
  QStringList invalid;
  const URL url = scriptingURL(direct, args, &invalid);
  for (const QString& n : invalid) invalidArgument(n, args.value(n));
  // Done before the URL check, so after a bad URL the script finds an empty record and not that of
  // an earlier download.
  invalidateLastDownloadedData();
  if (!url || !isLoadableURL(url)) {
    logWarning(QStringLiteral("%1: Invalid URL '%2'.").arg(name, withoutCredentials(direct)));
    // The reply's D-Bus type follows from the variant, so even a failure must carry the type the
    // slot declares: a string for markup and JSON, bytes for data and PDF.
    return kind == Kind::Markup || kind == Kind::JSON ? QVariant(QStringLiteral("")) : QVariant(QByteArray());
  }
  switch (kind) {
    case Kind::Data:
      return downloadData(url, args, timeout, QString(), nullptr);
    case Kind::Markup: {
      QString encodingName;
      const QByteArray data = downloadData(url, args, timeout, QString(), &encodingName);
      if (data.isEmpty()) return QStringLiteral("");
      const QString fallback = stringArgument(args, QStringLiteral("encoding"), nullptr);
      const uint64_t defaultEncoding = fallback.isEmpty() ? UTF8Encoding : formats::NSEncodingFromName(fallback);
      const QString page = formats::stringWithMarkupData(data, encodingName, defaultEncoding ? defaultEncoding : UTF8Encoding,
                                                         url.absoluteString());
      return page.isNull() ? QStringLiteral("") : page;
    }
    case Kind::JSON: {
      // Only the DOI resolver is asked for citation formats; for other hosts the Accept value is
      // empty and no header is set.
      const QString accept = isDOIResolverURL(url, options_.doiResolverHost) ? QLatin1String(CitationAcceptHeader)
                                                                              : QString();
      const QByteArray data = downloadData(url, args, timeout, accept, nullptr);
      if (data.isEmpty()) return QStringLiteral("");
      // Wrapped in an array so that a bare number or string parses too.
      QJsonParseError parseError;
      const QJsonDocument doc = QJsonDocument::fromJson("[" + data + "]", &parseError);
      // The size check catches what the wrapping would let through: "1,2" parses as an array of
      // two, and blank data as an array of none.
      if (parseError.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        logWarning(QStringLiteral("%1: no JSON at '%2'.").arg(name, withoutCredentials(url)));
        return QStringLiteral("");
      }
      const QByteArray text = doc.toJson(QJsonDocument::Compact);
      // Takes the added brackets off again: "[5]" has three characters, so one is kept from
      // position 1, giving "5".
      return QString::fromUtf8(text.mid(1, text.size() - 2));
    }
    // Bypasses downloadData(), so no response is recorded: the map stays empty after the
    // invalidation above, and the last URL is set here, to the requested one.
    case Kind::PDF: {
      QStringList badArgs;
      const QString referrer = stringArgument(args, QStringLiteral("referrer"), &badArgs);
      const QString agent = stringArgument(args, QStringLiteral("agent"), &badArgs);
      const QString source = stringArgument(args, QStringLiteral("source"), &badArgs);
      for (const QString& n : badArgs) invalidArgument(n, args.value(n));
      const QVariant paginatedArg = args.value(QStringLiteral("paginated"));
      const QVariant widthArg = args.value(QStringLiteral("width"));
      // Only a real boolean counts; an integer 1 leaves pagination off.
      const bool paginated = paginatedArg.metaType().id() == QMetaType::Bool && paginatedArg.toBool();
      const int width = isInteger(widthArg) ? widthArg.toInt() : 1024;
      const DownloaderRender render =
          client_.downloadPDF(url.absoluteString(), referrer, agent,
                              {.source = source, .paginated = paginated, .width = width});
      {
        std::lock_guard lock(lock_);
        lastURL_ = withoutCredentials(url);
      }
      return render.data;
    }
  }
  return QVariant();
}

void DownloadScripting::start(Kind kind, const QString& url, const QVariantMap& args, double timeout) {
  // message() and connection() are meaningful only while a bus call is being handled.
  if (!calledFromDBus()) return;
  // Bounded arguments: a URL of at most 64 Ki characters, named arguments
  // (a POST body among them) of at most 16 Mi characters together.
  constexpr qsizetype kMaximumURL = 64 * 1024, kMaximumArguments = 16 * 1024 * 1024;
  qsizetype argumentLength = 0;
  for (auto it = args.cbegin(); it != args.cend(); ++it) {
    const QVariant& v = it.value();
    if (v.typeId() == QMetaType::QString) argumentLength += v.toString().size();
    else if (v.typeId() == QMetaType::QByteArray) argumentLength += v.toByteArray().size();
  }
  QString refused;
  // The limit itself is allowed: 65536 characters pass, 65537 are refused.
  if (url.size() > kMaximumURL)
    refused = QStringLiteral("a URL of %1 characters is longer than the %2 taken").arg(url.size()).arg(kMaximumURL);
  else if (argumentLength > kMaximumArguments)
    refused = QStringLiteral("the arguments are longer than the %1 characters taken").arg(kMaximumArguments);
  if (!refused.isEmpty()) {
    logWarning(QStringLiteral("Refused a download call on the session bus: %1").arg(refused));
    // This answers the call at once, and the slot's own return value is not sent as well.
    sendErrorReply(QDBusError::LimitsExceeded, refused);
    return;
  }
  // From here on QtDBus drops the slot's return value, so the worker must send exactly one reply
  // or the caller waits until its time-out.
  setDelayedReply(true);
  // The call and its connection are copied here because the context is gone once the slot returns,
  // long before the worker replies.
  QDBusMessage call = message();
  QDBusConnection bus = connection();
  {
    std::lock_guard lock(lock_);
    // Cleared before the job is queued, so an error the job reports is not wiped by its own start.
    lastErrorNumber_ = 0;
    lastErrorString_.clear();
  }
  workers_.run([this, kind, url, args, timeout, call, bus]() mutable {
    const QVariant result = run(kind, url, args, timeout);
    bus.send(call.createReply(result));
  });
}

// A direct C++ call blocks and returns the data. For a bus call the empty array is only a
// placeholder that is never sent; the other three download slots work the same way.
QByteArray DownloadScripting::DownloadURL(const QString& url, const QVariantMap& args, double timeout) {
  if (!calledFromDBus()) return run(Kind::Data, url, args, timeout).toByteArray();
  start(Kind::Data, url, args, timeout);
  return QByteArray();
}

QString DownloadScripting::DownloadMarkup(const QString& url, const QVariantMap& args, double timeout) {
  if (!calledFromDBus()) return run(Kind::Markup, url, args, timeout).toString();
  start(Kind::Markup, url, args, timeout);
  return QString();
}

QString DownloadScripting::DownloadJSON(const QString& url, const QVariantMap& args, double timeout) {
  if (!calledFromDBus()) return run(Kind::JSON, url, args, timeout).toString();
  start(Kind::JSON, url, args, timeout);
  return QString();
}

QByteArray DownloadScripting::DownloadPDF(const QString& url, const QVariantMap& args, double timeout) {
  if (!calledFromDBus()) return run(Kind::PDF, url, args, timeout).toByteArray();
  start(Kind::PDF, url, args, timeout);
  return QByteArray();
}

}  // namespace orvix::web
