#include "download-helper/download_helper.h"

#include <QCborArray>
#include <QCborMap>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

#include "download-helper/page_engine/page_access.h"
#include "download-helper/page_engine/web_view_extensions.h"
#include "extraction/pdf_toolkit/pdf_document.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "services/defaults.h"
#include "services/process_queries.h"
#include "services/system/standard_error.h"
#include "text/paths.h"
#include "web/transport/cookie_store.h"
#include "web/transport/url_cache.h"
#include "web/transport/download_request.h"
#include "web/transport/http_request.h"
#include "web/urls/url.h"

#ifndef ORVIX_HELPER_VERSION
#define ORVIX_HELPER_VERSION "0"
#endif

namespace orvix::download_helper {

using services::HelperReply;
using services::HelperRequest;

namespace {

constexpr double DefaultTimeout = 60.0;
constexpr int DefaultWidth = 1024;
// What a render keeps of its time-out for the capture after the load and
// the settle wait: a quarter of it, 5 s at most.
constexpr double MaximumCaptureReserve = 5.0;

bool is(const HelperRequest& r, const char* name) { return r.name == QLatin1String(name); }

// Argument readers: a wrong type makes the request fail as a whole.
struct Arguments {
  QCborArray list;
  bool bad = false;

  QString text(qsizetype i) {
    const QCborValue v = list.at(i);
    if (v.isString()) return v.toString();
    if (!v.isNull() && !v.isUndefined()) bad = true;
    return QString();
  }
  QByteArray data(qsizetype i) {
    const QCborValue v = list.at(i);
    if (v.isByteArray()) return v.toByteArray();
    if (!v.isNull() && !v.isUndefined()) bad = true;
    return QByteArray();
  }
  QSize size(qsizetype i) {
    const QCborValue v = list.at(i);
    if (v.isNull() || v.isUndefined()) return QSize();
    const QCborArray a = v.toArray();
    if (!v.isArray() || a.size() != 2 || !(a[0].isDouble() || a[0].isInteger()) || !(a[1].isDouble() || a[1].isInteger())) {
      bad = true;
      return QSize();
    }
    const double w = a[0].toDouble(), h = a[1].toDouble();
    if (!(w >= 0 && w <= 16384 && h >= 0 && h <= 16384)) {
      bad = true;
      return QSize();
    }
    return QSize(static_cast<int>(w), static_cast<int>(h));
  }
  int integer(qsizetype i, int fallback) {
    const QCborValue v = list.at(i);
    if (v.isInteger()) {
      const qint64 n = v.toInteger();
      if (n < INT32_MIN || n > INT32_MAX) bad = true;
      return static_cast<int>(n);
    }
    if (!v.isNull() && !v.isUndefined()) bad = true;
    return fallback;
  }
  double seconds(qsizetype i, double fallback) {
    const QCborValue v = list.at(i);
    if (v.isDouble() || v.isInteger()) {
      const double s = v.toDouble();
      if (!(s > 0 && s <= 3600)) bad = true;
      return s;
    }
    if (!v.isNull() && !v.isUndefined()) bad = true;
    return fallback;
  }
  bool flag(qsizetype i) {
    const QCborValue v = list.at(i);
    if (v.isBool()) return v.toBool();
    if (!v.isNull() && !v.isUndefined()) bad = true;
    return false;
  }
  QStringList texts(qsizetype i) {
    QStringList out;
    const QCborValue v = list.at(i);
    if (v.isNull()) return out;
    if (!v.isArray()) {
      bad = true;
      return out;
    }
    for (const QCborValue& e : v.toArray()) out.append(e.isString() ? e.toString() : QString());
    return out;
  }
};

QCborValue dataOrNull(const QByteArray& d) { return d.isNull() ? QCborValue(nullptr) : QCborValue(d); }

// What a render request asks for.
struct Render {
  LoadOptions options;
  bool wantTitle = false, wantType = false, wantSnapshot = false, fullSnapshot = true;
  QSize thumbSize;
};

HelperReply slotsReply(const QByteArray& result, const Render& r, LoadedPage* page, const QByteArray& snapshot) {
  QCborMap map;
  map[QLatin1String(reply::Result)] = dataOrNull(result);
  if (page && r.wantTitle && !page->title.isNull()) map[QLatin1String(reply::PageTitle)] = page->title;
  if (page && r.wantType && !page->mimeType.isNull()) map[QLatin1String(reply::MIMEType)] = page->mimeType;
  if (r.wantSnapshot && !snapshot.isEmpty()) map[QLatin1String(reply::Snapshot)] = snapshot;
  return HelperReply::value(map);
}

// Reads the rendered markup of a page and its frames, and every link of
// them, in one script. A frame of another origin cannot be read and keeps
// its own address. The layout styles the engine gave the root are not part
// of the page and are taken out of the copy.
// The document's "Last-Modified" as an HTTP date, or "" when it has none.
const char kLastModifiedScript[] = R"JS((function () {
  var t = Date.parse(document.lastModified);
  if (isNaN(t) || Math.abs(Date.now() - t) < 2000) return "";
  return new Date(t).toUTCString();
})())JS";

const char kRenderedPageScript[] = R"JS((function () {
  var links = [], seen = {};
  function collect(doc) {
    var anchors = doc.querySelectorAll('a[href], area[href]');
    for (var i = 0; i < anchors.length; ++i) {
      var href = anchors[i].href;
      if (href && !seen[href]) { seen[href] = true; links.push(href); }
    }
  }
  function markup(doc, root) {
    collect(doc);
    var copy = doc.documentElement.cloneNode(true);
    if (root) {
      copy.style.width = ''; copy.style.zoom = '';
      if (!copy.getAttribute('style')) copy.removeAttribute('style');
    }
    var frames = doc.querySelectorAll('iframe, frame');
    var copies = copy.querySelectorAll('iframe, frame');
    for (var i = 0; i < frames.length && i < copies.length; ++i) {
      try {
        var inner = frames[i].contentDocument;
        if (inner && inner.documentElement) copies[i].setAttribute('srcdoc', markup(inner, false));
      } catch (e) {}
    }
    var type = doc.doctype ? new XMLSerializer().serializeToString(doc.doctype) + '\n' : '';
    return type + copy.outerHTML;
  }
  var html = document.documentElement ? markup(document, true) : null;
  return JSON.stringify({html: html, links: links});
})())JS";

QCborMap renderedPage(PageEngine& engine, LoadedPage* page) {
  QCborMap map;
  map[QLatin1String(reply::Result)] = QCborValue(nullptr);
  if (!page || !page->page()) return map;
  map[QLatin1String(reply::URL)] = page->page()->url().toString();
  if (!page->mimeType.isNull()) map[QLatin1String(reply::MIMEType)] = page->mimeType;
  map[QLatin1String(reply::StatusCode)] = page->statusCode;
  if (!page->ok) {  // failed, or never finished within its time
    logWarning(QStringLiteral("orvixgetd: the page did not load: %1").arg(page->page()->url().toString()));
    return map;
  }
  // The document knows its "Last-Modified" only as a date, and gives the
  // present moment when the server sent none: a date within two seconds of
  // now counts as none.
  const QString lastModified = engine.evaluate(*page, QLatin1String(kLastModifiedScript)).toString();
  if (!lastModified.isEmpty()) map[QLatin1String(reply::LastModified)] = lastModified;
  const QVariant value = engine.evaluate(*page, QLatin1String(kRenderedPageScript));
  const QJsonObject read = QJsonDocument::fromJson(value.toString().toUtf8()).object();
  if (read.isEmpty())
    logWarning(QStringLiteral("orvixgetd: the rendered page could not be read: %1 (%2)")
                   .arg(page->page()->url().toString(), value.toString().left(200)));
  if (read.value(QLatin1String("html")).isString())
    map[QLatin1String(reply::Result)] = read.value(QLatin1String("html")).toString();
  QCborArray links;
  for (const QJsonValue& link : read.value(QLatin1String("links")).toArray())
    if (link.isString()) links.append(link.toString());
  map[QLatin1String(reply::Links)] = links;
  return map;
}

HelperReply badArguments(const HelperRequest& r) {
  logWarning(QStringLiteral("orvixgetd: bad arguments for \"%1\"").arg(r.name));
  return HelperReply::failure(QStringLiteral("Bad arguments for \"%1\"").arg(r.name));
}

}  // namespace

namespace {

// A property's truth: a boolean, or text such as "TRUE" or "1".
bool truth(const QCborValue& v) {
  if (v.isBool()) return v.toBool();
  if (v.isInteger()) return v.toInteger() != 0;
  const QString t = v.toString().trimmed();
  return t.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ||
         t.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1");
}

}  // namespace

std::optional<QNetworkCookie> cookieFromProperties(const QCborMap& properties, QUrl* origin) {
  auto value = [&](const char* key) { return properties.value(QLatin1String(key)); };
  const QCborValue name = value("Name"), content = value("Value");
  if (!name.isString() || name.toString().isEmpty() || !content.isString()) return std::nullopt;
  QNetworkCookie cookie(name.toString().toUtf8(), content.toString().toUtf8());
  const QUrl originURL(value("OriginURL").toString(), QUrl::StrictMode);
  QString domain = value("Domain").toString();
  if (domain.isEmpty() && originURL.isValid()) domain = originURL.host();
  if (domain.isEmpty()) return std::nullopt;
  // A name or value that would end the header line or add attributes is refused.
  for (const QByteArray& part : {cookie.name(), cookie.value()}) {
    if (part.contains(';') || part.contains('\r') || part.contains('\n')) return std::nullopt;
  }
  if (cookie.name().contains('=')) return std::nullopt;
  cookie.setDomain(domain);
  const QString path = value("Path").toString();
  cookie.setPath(path.isEmpty() ? QStringLiteral("/") : path);
  cookie.setSecure(truth(value("Secure")));
  cookie.setHttpOnly(truth(value("HttpOnly")));
  if (!truth(value("Discard"))) {
    const QCborValue maxAge = value("Max-Age");
    const QCborValue expires = value("Expires");
    bool ok = false;
    const qint64 seconds = maxAge.isInteger() ? maxAge.toInteger() : maxAge.toString().toLongLong(&ok);
    if (maxAge.isInteger() || ok) {
      cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(seconds));
    } else if (expires.isDateTime()) {
      cookie.setExpirationDate(expires.toDateTime());
    } else if (expires.isString()) {
      const QDateTime at = QDateTime::fromString(expires.toString(), Qt::ISODate);
      if (at.isValid()) cookie.setExpirationDate(at);
    }
  }
  if (origin) *origin = originURL.isValid() && !originURL.host().isEmpty() ? originURL : QUrl();
  return cookie;
}

bool isDownloadableScheme(const QString& url) {
  const QUrl u(url, QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  return u.isValid() && !u.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// --- the service ---------------------------------------------------------------

DownloadHelperService::DownloadHelperService(const QString& cachesFolder, QObject* parent)
    : QObject(parent), storeFolder_(QDir(cachesFolder).filePath(QLatin1String(SnapshotStoreFolder))) {
  QDir().mkpath(storeFolder_);
  storage_ = std::make_unique<storage::URLStorage>(storeFolder_, QLatin1String(SnapshotStoreName));
}

DownloadHelperService::~DownloadHelperService() { terminate(); }

void DownloadHelperService::startEngine() {
  if (engine_) return;
  // Background snapshots neither send nor keep cookies.
  PageEngine::setHandleSnapshotCookies(false);
  engine_ = std::make_unique<PageEngine>(QDir(storeFolder_).filePath(QLatin1String(SnapshotStoreName)), this);
  engine_->setPDFCreator(pdfCreatorName());
  // Every page gets a view of its own, shown off screen (never on a
  // display): its viewport lets the settle wait scroll the page, so content
  // that loads on scroll or when it comes into view is there to capture.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    engine_->setViewHost([](QWebEnginePage* page, const QSize& size) -> QObject* {
      auto* view = new QWebEngineView;
      view->setAttribute(Qt::WA_DontShowOnScreen);
      view->setPage(page);
      view->resize(size);
      view->show();
      return view;
    });
  }
  double timeout = BackgroundSnapshotTimeout;
  bool ok = false;
  const double fromEnvironment = qEnvironmentVariable("ORVIX_SNAPSHOT_TIMEOUT").toDouble(&ok);
  if (ok && fromEnvironment > 0) timeout = fromEnvironment;
  auto queue = std::make_unique<BackgroundSnapshotQueue>(
      engine_.get(), [this](const QString& url, const QByteArray& data) { return storage_ && storage_->addData(data, url); },
      timeout, this);
  connect(queue.get(), &BackgroundSnapshotQueue::stored, this, [this](const QString& url) {
    if (storage_) storage_->flush();
    notify(url);
  });
  QList<Held> early;
  {
    // From here on the main thread answers everything.
    std::lock_guard lock(earlyMutex_);
    queue_ = std::move(queue);
    engineMade_ = true;
    early = std::exchange(earlyHeld_, {});
  }
  // Requests held by the transport thread meanwhile, in their order (before
  // any that it hands over from now on through the event loop).
  for (const Held& h : early) submit(h.request, h.responder, h.received);
  // Renders held meanwhile are answered, in their order, once the engine
  // has loaded one empty page of markup: a fresh engine's first navigation,
  // started at once, often never begins (a render would then wait for the
  // 15 s retry of its load).
  LoadOptions first;
  first.source = QStringLiteral("<html><body></body></html>");
  first.timeout = 5;
  // From the event loop, never inside the first page's own signal.
  auto becomeReady = [this] {
    QTimer::singleShot(0, this, [this] {
      warmUp_.reset();
      ready_ = true;
      const QList<Held> held = std::exchange(held_, {});
      for (const Held& h : held) submit(h.request, h.responder, h.received);
    });
  };
  warmUp_ = engine_->startLoad(first, [becomeReady](LoadedPage* page) {
    if (!page->ok) logWarning(QStringLiteral("orvixgetd: the engine's first page did not load"));
    becomeReady();
  });
  if (!warmUp_) becomeReady();
}

bool DownloadHelperService::isValid() const { return storage_ && storage_->isValid(); }

bool DownloadHelperService::rendersPage(const QString& name) {
  for (const char* prefix : {"downloadSnapshotFrom:", "downloadFullSnapshotFrom:", "downloadPDFFrom:",
                             "downloadWebArchiveFrom:", "downloadFormattedNoteFrom:", "snapshotPreviewFor",
                             "downloadRenderedWebPage:"}) {
    if (name.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

void DownloadHelperService::submit(const HelperRequest& request, const services::HelperResponder& responder,
                                   QElapsedTimer received) {
  if (!received.isValid()) received.start();
  if (!engine_ || (rendersPage(request.name) && (!ready_ || !held_.isEmpty()))) {
    held_.append({request, responder, received});
    return;
  }
  if (!rendersPage(request.name)) {
    responder.reply(answer(request, received));
    return;
  }
  // One render or capture at a time, in arrival order.
  engine_->runExclusive([self = QPointer<DownloadHelperService>(this), request, responder, received] {
    if (self) responder.reply(self->answer(request, received));
  });
}

bool DownloadHelperService::isBackgroundAdd(const QString& name) {
  return name.startsWith(QLatin1String("downloadSnapshotInBackground")) ||
         name.startsWith(QLatin1String("downloadFullSnapshotInBackground")) ||
         name.startsWith(QLatin1String("downloadMissingSnapshotsInBackground"));
}

bool DownloadHelperService::answerEarly(const HelperRequest& r, const services::HelperResponder& responder,
                                        std::optional<HelperReply>* now) {
  std::lock_guard lock(earlyMutex_);
  if (engineMade_) return false;
  auto hold = [&] {
    QElapsedTimer received;
    received.start();
    earlyHeld_.append(Held{r, responder, received});
    return true;
  };
  if (isBackgroundAdd(r.name)) {
    // Queue questions after it must see it: they wait for the engine too.
    backgroundAddWaits_ = true;
    return hold();
  }
  static const QSet<QString> early = {
      QLatin1String(request::ExistsSnapshot), QLatin1String(request::DataForSnapshot),
      QLatin1String(request::RemoveSnapshot), QLatin1String(request::AddSnapshot),
      QLatin1String(request::ShouldDownloadSnapshot), QLatin1String(request::QueueContainsBackgroundSnapshot),
      QLatin1String(request::NumberOfQueuedBackgroundSnapshots), QLatin1String(request::ClearBackgroundSnapshotQueue),
      QLatin1String(request::RemoveBackgroundSnapshotFromQueue)};
  if (backgroundAddWaits_ || !early.contains(r.name)) return hold();
  *now = answer(r);  // the store, and an empty queue
  return true;
}

void DownloadHelperService::transportEnded() {
  std::lock_guard lock(earlyMutex_);
  transportEnded_ = true;
  earlyHeld_.clear();  // their responders answer that the helper dropped them
  // Before the engine is made there is no event loop yet: the start-up sees
  // the flag instead.
  if (engineMade_) {
    QMetaObject::invokeMethod(this, [] {
      PageEngine::endWaits();
      QCoreApplication::quit();
    }, Qt::QueuedConnection);
  }
}

bool DownloadHelperService::hasTransportEnded() {
  std::lock_guard lock(earlyMutex_);
  return transportEnded_;
}

void DownloadHelperService::terminate() {
  held_.clear();  // their responders answer that the helper dropped them
  if (queue_) queue_->clear();
  if (storage_) {
    storage_->close();
    storage_.reset();
  }
}

void DownloadHelperService::notify(const QString& url) {
  emit snapshotStored(url);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(NotificationObjectPath),
                                                   QLatin1String(NotificationInterface),
                                                   QLatin1String(SnapshotDidDownloadNotification));
  signal << QUrl(url).toString(QUrl::FullyEncoded);
  bus.send(signal);
}

bool DownloadHelperService::addSnapshot(const QByteArray& data, const QString& url) {
  const QUrl u(url, QUrl::StrictMode);
  if (data.isNull() || url.isEmpty() || !u.isValid() || !storage_) return false;
  if (!storage_->addData(data, url)) return false;
  storage_->flush();
  if (queue_) queue_->remove(url);
  notify(url);
  return true;
}

bool DownloadHelperService::shouldDownloadSnapshot(const QString& url) {
  if (url.isNull() || !storage_) return false;
  if (storage_->existsDataForURL(url)) return false;
  return !(queue_ && queue_->contains(url));
}

HelperReply DownloadHelperService::answer(const HelperRequest& r, QElapsedTimer received) {
  if (!received.isValid()) received.start();
  Arguments a{r.args.toArray()};
  if (!r.args.isArray() && !r.args.isNull() && !r.args.isUndefined()) return badArguments(r);

  // --- store and queue -----------------------------------------------------
  if (is(r, request::ExistsSnapshot)) {
    const QString url = a.text(0);
    if (a.bad) return badArguments(r);
    return HelperReply::value(!url.isNull() && storage_ && storage_->existsDataForURL(url));
  }
  if (is(r, request::DataForSnapshot)) {
    const QString url = a.text(0);
    if (a.bad) return badArguments(r);
    if (url.isNull() || !storage_) return HelperReply::value(QCborValue(nullptr));
    const std::optional<QByteArray> data = storage_->dataForURL(url);
    return HelperReply::value(data ? QCborValue(*data) : QCborValue(nullptr));
  }
  if (is(r, request::RemoveSnapshot)) {
    const QString url = a.text(0);
    if (a.bad) return badArguments(r);
    if (!url.isNull() && storage_ && storage_->removeDataForURL(url)) storage_->flush();
    return HelperReply::value(QCborValue(nullptr));
  }
  if (is(r, request::AddSnapshot)) {
    const QByteArray data = a.data(0);
    const QString url = a.text(1);
    if (a.bad) return badArguments(r);
    return HelperReply::value(addSnapshot(data, url));
  }
  if (is(r, request::ShouldDownloadSnapshot)) {
    const QString url = a.text(0);
    if (a.bad) return badArguments(r);
    return HelperReply::value(shouldDownloadSnapshot(url));
  }
  if (is(r, request::QueueContainsBackgroundSnapshot)) {
    const QString url = a.text(0);
    if (a.bad) return badArguments(r);
    return HelperReply::value(!url.isNull() && queue_ && queue_->contains(url));
  }
  if (is(r, request::NumberOfQueuedBackgroundSnapshots)) {
    const QStringList urls = a.texts(0);
    if (a.bad) return badArguments(r);
    qint64 n = 0;
    for (const QString& u : urls) n += queue_ && queue_->contains(u) ? 1 : 0;
    return HelperReply::value(n);
  }
  if (is(r, request::ClearBackgroundSnapshotQueue)) {
    if (queue_) queue_->clear();
    return HelperReply::value(QCborValue(nullptr));
  }
  if (is(r, request::RemoveBackgroundSnapshotFromQueue)) {
    const QString url = a.text(0);
    if (a.bad) return badArguments(r);
    if (queue_) queue_->remove(url);
    return HelperReply::value(QCborValue(nullptr));
  }
  const bool shortBackground = is(r, request::DownloadSnapshotInBackground) ||
                               is(r, request::DownloadFullSnapshotInBackground) ||
                               is(r, request::DownloadMissingSnapshotsInBackground);
  const bool longBackground = is(r, request::DownloadSnapshotInBackgroundFull) ||
                              is(r, request::DownloadFullSnapshotInBackgroundFull) ||
                              is(r, request::DownloadMissingSnapshotsInBackgroundFull);
  // Everything below needs the engine.
  if (!engine_ || !queue_) return HelperReply::failure(QStringLiteral("The helper is still starting"));
  if (shortBackground || longBackground) {
    const bool missing = r.name.startsWith(QLatin1String("downloadMissing"));
    const bool full = r.name.startsWith(QLatin1String("downloadFull"));
    QStringList urls;
    if (missing) urls = a.texts(0);
    else urls = QStringList{a.text(0)};
    QString referrer, userAgent;
    QSize thumb;
    int width = DefaultWidth;
    if (shortBackground) {
      thumb = a.size(1);
    } else {
      referrer = a.text(1);
      userAgent = a.text(2);
      thumb = a.size(3);
      width = a.integer(4, DefaultWidth);
    }
    if (a.bad) return badArguments(r);
    // Page requests carry the download agent unless another is given.
    if (userAgent.isEmpty()) userAgent = web::downloadsUserAgent();
    for (const QString& url : urls) {
      if (url.isNull()) continue;
      if (missing && !shouldDownloadSnapshot(url)) continue;
      queue_->add(url, referrer, userAgent, thumb, width, full);
    }
    return HelperReply::value(QCborValue(nullptr));
  }
  if (is(r, request::AddCookies)) {
    if (!a.list.at(0).isArray()) return badArguments(r);
    for (const QCborValue& v : a.list.at(0).toArray()) {
      if (!v.isMap()) continue;
      QUrl origin;
      const std::optional<QNetworkCookie> cookie = cookieFromProperties(v.toMap(), &origin);
      if (!cookie) continue;
      engine_->profile()->cookieStore()->setCookie(*cookie, origin);
      // The helper's plain downloads send them too.
      web::HTTPCookieStorage::shared().setCookieWithProperties(v.toMap());
    }
    return HelperReply::value(QCborValue(nullptr));
  }

  // --- renders ---------------------------------------------------------------
  Render render;
  render.options.handleCookies = PageEngine::handleDownloadCookies();
  render.options.timeout = DefaultTimeout;
  render.options.width = DefaultWidth;
  enum class Kind { Snapshot, PDF, Archive, Note, Preview, Rendered };
  Kind kind = Kind::Snapshot;
  bool paginated = false;
  QString sourceURL, source;
  QByteArray archiveData;
  bool fromArchive = false;
  if (is(r, request::DownloadRenderedWebPage)) {
    kind = Kind::Rendered;
    sourceURL = a.text(0);
    render.options.referrer = a.text(1);
    render.options.userAgent = a.text(2);
    render.options.timeout = a.seconds(3, DefaultTimeout);
    render.options.blockImages = true;  // the scripts still run
  } else if (is(r, request::DownloadRenderedWebPageFull)) {
    kind = Kind::Rendered;
    sourceURL = a.text(0);
    render.options.referrer = a.text(1);
    render.options.userAgent = a.text(2);
    const QCborValue fields = a.list.at(3);
    if (fields.isMap()) {
      const QCborMap map = fields.toMap();
      for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.key().isString() || !it.value().isString()) a.bad = true;
        render.options.headerFields.append({it.key().toString().toLatin1(), it.value().toString().toUtf8()});
      }
    } else if (!fields.isNull() && !fields.isUndefined()) {
      a.bad = true;
    }
    render.options.postData = a.data(4);
    const QString method = a.text(5).toUpper();
    // A page is loaded by GET or POST only.
    if (!method.isEmpty() && method != QLatin1String("GET") && method != QLatin1String("POST")) a.bad = true;
    render.options.method = method == QLatin1String("POST") ? "POST" : "GET";
    render.options.useCache = a.flag(6);
    render.options.handleCookies = a.flag(7) && PageEngine::handleDownloadCookies();
    render.options.timeout = a.seconds(8, DefaultTimeout);
    render.options.blockImages = true;
  } else if (is(r, request::DownloadSnapshot) || is(r, request::DownloadFullSnapshot)) {
    kind = Kind::Snapshot;
    render.fullSnapshot = is(r, request::DownloadFullSnapshot);
    sourceURL = a.text(0);
    render.thumbSize = a.size(1);
  } else if (is(r, request::DownloadSnapshotFull) || is(r, request::DownloadFullSnapshotFull)) {
    kind = Kind::Snapshot;
    render.fullSnapshot = is(r, request::DownloadFullSnapshotFull);
    sourceURL = a.text(0);
    render.options.referrer = a.text(1);
    render.options.userAgent = a.text(2);
    render.thumbSize = a.size(3);
    render.options.width = a.integer(4, DefaultWidth);
    render.options.timeout = a.seconds(5, DefaultTimeout);
  } else if (is(r, request::DownloadPDF)) {
    kind = Kind::PDF;
    sourceURL = a.text(0), render.options.referrer = a.text(1), render.options.userAgent = a.text(2);
    render.wantTitle = a.flag(3);
    paginated = a.flag(4);
    render.options.width = a.integer(5, DefaultWidth);
  } else if (is(r, request::DownloadPDFWithSnapshot) || is(r, request::DownloadPDFFull)) {
    kind = Kind::PDF;
    const int o = is(r, request::DownloadPDFFull) ? 1 : 0;
    sourceURL = a.text(0), render.options.referrer = a.text(1), render.options.userAgent = a.text(2);
    if (o) source = a.text(3);
    render.wantTitle = a.flag(3 + o);
    render.wantType = a.flag(4 + o);
    render.wantSnapshot = a.flag(5 + o);
    render.thumbSize = a.size(6 + o);
    paginated = a.flag(7 + o);
    render.options.width = a.integer(8 + o, DefaultWidth);
  } else if (is(r, request::DownloadWebArchive) || is(r, request::DownloadWebArchiveWithSnapshot) ||
             is(r, request::DownloadWebArchiveFull) || is(r, request::DownloadFormattedNote) ||
             is(r, request::DownloadFormattedNoteFull)) {
    const bool note = r.name.startsWith(QLatin1String("downloadFormattedNote"));
    kind = note ? Kind::Note : Kind::Archive;
    const bool withSource = note || is(r, request::DownloadWebArchiveFull);
    const bool withFullFlag = is(r, request::DownloadWebArchiveWithSnapshot) || is(r, request::DownloadWebArchiveFull) ||
                              is(r, request::DownloadFormattedNoteFull);
    const int o = withSource ? 1 : 0;
    sourceURL = a.text(0), render.options.referrer = a.text(1), render.options.userAgent = a.text(2);
    if (withSource) source = a.text(3);
    render.wantTitle = a.flag(3 + o);
    render.wantType = a.flag(4 + o);
    render.wantSnapshot = a.flag(5 + o);
    render.fullSnapshot = withFullFlag ? a.flag(6 + o) : true;
    render.thumbSize = a.size(withFullFlag ? 7 + o : 6 + o);
  } else if (is(r, request::SnapshotPreviewForWebArchive) || is(r, request::SnapshotPreviewForWebArchiveFull)) {
    kind = Kind::Preview;
    fromArchive = true;
    archiveData = a.data(0);
    render.thumbSize = a.size(1);
    if (is(r, request::SnapshotPreviewForWebArchiveFull)) {
      render.options.width = a.integer(2, DefaultWidth);
      render.options.timeout = a.seconds(3, DefaultTimeout);
    }
    render.fullSnapshot = false;
  } else if (is(r, request::SnapshotPreviewForHTML) || is(r, request::SnapshotPreviewForHTMLFull)) {
    kind = Kind::Preview;
    source = a.text(0);
    sourceURL = a.text(1);
    render.thumbSize = a.size(2);
    if (is(r, request::SnapshotPreviewForHTMLFull)) {
      render.options.width = a.integer(3, DefaultWidth);
      render.options.timeout = a.seconds(4, DefaultTimeout);
    }
    render.fullSnapshot = false;
    if (source.isNull()) return HelperReply::value(QCborValue(nullptr));
  } else {
    return HelperReply::failure(QStringLiteral("Unknown request \"%1\"").arg(r.name),
                                services::HelperErrorUnknownRequest);
  }
  if (a.bad) return badArguments(r);
  // Page requests carry the download agent unless another is given; a
  // preview's request is a plain one (the engine's own agent).
  if (kind != Kind::Preview && kind != Kind::Rendered && render.options.userAgent.isEmpty())
    render.options.userAgent = web::downloadsUserAgent();

  if (fromArchive) {
    if (archiveData.isNull()) return HelperReply::value(QCborValue(nullptr));
    const std::optional<extraction::WebArchive> archive = extraction::WebArchive::fromData(archiveData);
    if (!archive || !archive->mainResource) return HelperReply::value(QCborValue(nullptr));
    source = archive->documentSource();
    if (source.isNull()) return HelperReply::value(QCborValue(nullptr));
  }
  render.options.url = QUrl(sourceURL, QUrl::StrictMode);
  if (!source.isNull()) {
    render.options.source = source;
    if (sourceURL.isEmpty()) render.options.url = QUrl();
  }
  if (source.isNull() && !PageEngine::isLoadableURL(render.options.url)) {
    logWarning(QStringLiteral("orvixgetd: not a loadable page: %1").arg(sourceURL));
    return kind == Kind::Snapshot || kind == Kind::Preview ? HelperReply::value(QCborValue(nullptr))
                                                           : slotsReply(QByteArray(), render, nullptr, QByteArray());
  }
  if (kind == Kind::Rendered && (!source.isNull() || !isDownloadableScheme(sourceURL)))
    return HelperReply::value(QCborMap{});
  // The whole answer keeps to the request's time-out, counted from the
  // request's arrival (a render may wait behind others): the load and the
  // settle wait end a reserve before it, left for the capture, and every
  // wait of the capture ends by it. The client waits a little longer than
  // the time-out, so it always gets the answer.
  const double timeout = render.options.timeout;
  const QDeadlineTimer deadline(std::max<qint64>(0, static_cast<qint64>(timeout * 1000) - received.elapsed()));
  const WaitDeadline bounded(deadline);
  const double reserve = std::min(MaximumCaptureReserve, timeout / 4);
  const auto beforeReserve = [&] { return deadline.remainingTime() / 1000.0 - reserve; };
  render.options.timeout = std::max(0.1, beforeReserve());
  if (kind == Kind::Rendered) {
    std::unique_ptr<LoadedPage> page = engine_->load(render.options);
    // Scripts may take the page on after its load has ended (a redirect by
    // script): it is read once it has settled, within the request's time.
    if (page && page->ok) waitUntilLoadedForTime(page->page(), beforeReserve());
    return HelperReply::value(renderedPage(*engine_, page.get()));
  }
  // A page still loading at the time-out is captured as far as it came.
  render.options.keepPartial = true;
  std::unique_ptr<LoadedPage> page = engine_->load(render.options);
  if (!page || !page->ok) {
    logWarning(QStringLiteral("orvixgetd: the page did not load: %1").arg(sourceURL));
    return kind == Kind::Snapshot || kind == Kind::Preview ? HelperReply::value(QCborValue(nullptr))
                                                           : slotsReply(QByteArray(), render, page.get(), QByteArray());
  }
  // The page settles (lazily loaded content comes in) and loses its
  // consent overlays before it is captured, at its height by then.
  waitUntilLoadedForTime(*engine_, *page, beforeReserve());
  removeOverlaysBeforeClipping(*engine_, *page);
  engine_->measure(*page);
  if (kind == Kind::Snapshot || kind == Kind::Preview) {
    return HelperReply::value(dataOrNull(tiffData(captureSnapshot(*engine_, *page, render.thumbSize, render.fullSnapshot))));
  }
  QByteArray result;
  if (kind == Kind::PDF) {
    // A PDF document answers its own bytes.
    result = paginated ? dataWithPrintedPDF(*engine_, *page) : dataWithPDF(*engine_, *page);
  } else if (kind == Kind::Archive) {
    const std::optional<extraction::WebArchive> archive = engine_->webArchive(*page);
    if (archive) result = archive->data();
  } else {
    // A note is the page as one file of markup (UTF-8): its style sheets
    // inline, its links absolute, its images embedded.
    const QString markup = formattedNote(*engine_, *page);
    if (!markup.isEmpty()) result = markup.toUtf8();
  }
  QByteArray snapshot;
  if (render.wantSnapshot) snapshot = tiffData(captureSnapshot(*engine_, *page, render.thumbSize, render.fullSnapshot));
  return slotsReply(result, render, page.get(), snapshot);
}

// --- PDF settings -----------------------------------------------------------------

QString pdfCreatorName() {
  // The helper renders for the application: its PDFs carry the application's name.
  const std::optional<services::ApplicationIdentity> app =
      services::applicationWithIdentifier(QLatin1String(services::StandardDefaultsDomain));
  return app ? app->name : QString();
}

bool applyPDFValidationDefault(services::Defaults& defaults) {
  const bool disabled = defaults.boolForKey(QStringLiteral("DisablePDFValidation"), false);
  extraction::pdf::XPDFDocument::setValidationDisabled(disabled);
  return disabled;
}

// --- version wipe ---------------------------------------------------------------

bool wipeCachesOnVersionChange(const QString& cachesFolder, const QString& version) {
  if (version.isEmpty()) return false;
  services::Defaults defaults(QStringLiteral("com.halvenor.get"));
  const QString last = defaults.stringForKey(QStringLiteral("LastVersion"));
  if (!last.isNull() && last == version) return false;
  // Only the helper's own entries: the store, its index and the engine's
  // cache folder, all named after the store.
  QDir folder(QDir(cachesFolder).filePath(QLatin1String(SnapshotStoreFolder)));
  bool removed = false;
  const QFileInfoList entries =
      folder.entryInfoList({QLatin1String(SnapshotStoreName) + QLatin1Char('*')}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo& entry : entries) {
    const bool ok = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                        : QFile::remove(entry.filePath());
    if (!ok) logWarning(QStringLiteral("WARNING: Couldn't remove path %1").arg(entry.filePath()));
    removed = removed || ok;
  }
  defaults.setString(version, QStringLiteral("LastVersion"));
  return removed;
}

// --- downloads --------------------------------------------------------------------

namespace {

// Ends a transfer when the helper ends.
class EndingDelegate : public web::DownloadRequestDelegate {
 public:
  explicit EndingDelegate(const std::atomic<bool>& ending) : ending_(ending) {}
  bool shouldCancelURLSession(void*, Error*) override { return ending_.load(); }

 private:
  const std::atomic<bool>& ending_;
};

}  // namespace

HelperReply answerDownload(const HelperRequest& r, const std::atomic<bool>& ending) {
  Arguments a{r.args.toArray()};
  if (!r.args.isArray() && !r.args.isNull() && !r.args.isUndefined()) return badArguments(r);
  const QString url = a.text(0), referrer = a.text(1), userAgent = a.text(2);
  const bool full = is(r, request::DownloadURLFull);
  const bool wantType = full && a.flag(3), wantEncoding = full && a.flag(4);
  const bool useCache = full && a.flag(5), handleCookies = full && a.flag(6);
  if (a.bad) return badArguments(r);
  QCborMap map;
  if (!isDownloadableScheme(url)) {
    logWarning(QStringLiteral("orvixgetd: refused download of %1").arg(url));
    map[QLatin1String(reply::Result)] = QCborValue(nullptr);
    return HelperReply::value(map);
  }
  EndingDelegate delegate(ending);
  QString mimeType, encodingName;
  Error transferError;
  const QByteArray body = web::downloadSynchronousUsingReferrer(
      web::URL::fromString(url),
      {.referrer = web::Referrer(referrer),
       .userAgent = userAgent,
       .shouldUseCache = useCache,
       .shouldHandleCookies = handleCookies},
      {.MIMEType = &mimeType, .encodingName = &encodingName, .error = &transferError}, {.delegate = &delegate});
  const bool failed = transferError.isError() || body.isNull();
  map[QLatin1String(reply::Result)] = failed ? QCborValue(nullptr) : QCborValue(body);
  if (wantType && !mimeType.isNull()) map[QLatin1String(reply::MIMEType)] = mimeType;
  if (wantEncoding && !encodingName.isNull()) map[QLatin1String(reply::EncodingName)] = encodingName;
  return HelperReply::value(map);
}

// --- the program ------------------------------------------------------------------

int downloadHelperMain(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // No display: the engine renders off screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Pages without a view count as hidden: the engine must not background
  // their renderers, or loads of hidden pages stall.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  flags += " --disable-renderer-backgrounding --disable-background-timer-throttling"
           " --disable-backgrounding-occluded-windows";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  applyPDFValidationDefault(services::Defaults::standard());
  const QString caches = text::cachesDirectory();
  wipeCachesOnVersionChange(caches, QStringLiteral(ORVIX_HELPER_VERSION));
  auto service = std::make_unique<DownloadHelperService>(caches);
  if (!service->isValid()) {
    logError(QStringLiteral("Snapshot storage %1 already in use.")
                 .arg(QDir(service->storeFolder()).filePath(QLatin1String(SnapshotStoreName))));
    return services::HelperExitFailure;
  }
  // From here on the helper's own messages, Qt's and the web engine's go to
  // its log file ("Logs/orvixgetd.log" in the data folder), not to whatever
  // standard error the starter left it.
  services::redirectStandardErrorToLogs();
  auto server = std::make_unique<services::HelperServer>(DownloadHelperContract);
  Error error;
  if (!server->listen(&error)) {
    logError(QStringLiteral("Couldn't register service %1: %2").arg(QLatin1String(DownloadHelperContract.socketName), error.text));
    return services::helperExitCodeForError(error);
  }
  server->setLifeline(services::HelperServer::helperLifelineFromEnvironment());
  // The URL cache of the helper's downloads: 4 MiB in memory and 128 MiB on
  // disk in "orvixgetd_xpc" beside the store, emptied at every start.
  auto urlCache = std::make_shared<web::URLCache>(4194304, 134217728,
                                                  QDir(service->storeFolder()).filePath(QLatin1String(SnapshotStoreName)));
  urlCache->removeAllCachedResponses();
  web::URLCache::setSharedURLCache(urlCache);

  DownloadHelperService* target = service.get();
  int status = services::HelperExitSuccess;
  // Downloads block their thread: a few threads of their own, cut short
  // (within half a second) when the helper ends.
  std::atomic<bool> ending{false};
  WorkerGroup downloads(4);
  // The transport on its own thread, started before the application object
  // and the engine (the slow parts of the start, seconds on a loaded
  // machine): `ping`, the store requests and the queue questions are
  // answered at once, the rest is held until the engine is made. Answers
  // come later from the download threads and the main thread, whose event
  // loop the engine needs.
  std::thread transport([&] {
    status = server->runDeferring([&](const HelperRequest& r,
                                     const services::HelperResponder& responder) -> std::optional<HelperReply> {
      if (is(r, request::Ping)) return HelperReply::value(QCborValue(nullptr));
      if (is(r, request::Terminate)) {
        ending = true;
        return HelperReply::stopWithoutReply();
      }
      if (is(r, request::DownloadURL) || is(r, request::DownloadURLFull)) {
        downloads.run([r, responder, &ending] { responder.reply(answerDownload(r, ending)); });
        return std::nullopt;
      }
      std::optional<HelperReply> early;
      if (target->answerEarly(r, responder, &early)) return early;
      // A render's time-out counts from here.
      QElapsedTimer received;
      received.start();
      QMetaObject::invokeMethod(target, [target, r, responder, received] { target->submit(r, responder, received); },
                                Qt::QueuedConnection);
      return std::nullopt;
    });
    ending = true;
    target->transportEnded();
  });
  // An application of widgets: the engine's pages have views (never shown
  // on a display: the platform is off screen unless told otherwise).
  // What the web engine asks of the application before the application
  // object is made: shared OpenGL contexts. The helper renders off screen,
  // where no OpenGL context can be made (the offscreen platform without a
  // display): software OpenGL tells the engine so, and it renders without
  // the graphics processor instead of failing to make a context first.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
  QApplication app(argc, argv);
  // A page's view closing is no reason to end: the helper ends with its
  // transport.
  QApplication::setQuitOnLastWindowClosed(false);
  app.setApplicationName(QLatin1String(DownloadHelperProgramName));
  service->startEngine();
  // A transport that ended before the engine was made (a terminate request,
  // the lifeline) could not stop an event loop that was not running yet.
  if (!target->hasTransportEnded()) app.exec();
  transport.join();
  downloads.cancel();
  downloads.waitForDone();
  service->terminate();
  server.reset();  // its socket goes with it
  // The web engine's own teardown (its profiles, then the application
  // object) ends now and then in a segmentation fault inside the engine.
  // Nothing of the engine must outlive the helper: its profiles are off the
  // record and the URL cache is emptied at every start. So, with the store
  // closed, the socket removed and the downloads ended, the helper ends here
  // with its status, leaving the engine to the end of the process.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace orvix::download_helper
