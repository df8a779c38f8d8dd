/*
 * Collects named usage events and posts them in batches as signed JSON. addEvent merges an event
 * into the pending list and re-arms a one-shot timer; when that fires, send takes the whole list,
 * signs the URL with the secret from the settings and posts the batch. The list and the identifier
 * are shared between threads under lock_, while the timer and the network manager belong to the
 * beacon's own thread. Until an identifier is set, events stay pending.
 */
#include "app/support/beacon.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOperatingSystemVersion>
#include <QPointer>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QVersionNumber>
#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "services/system/bundles.h"
#include "services/defaults.h"
#include "services/maker_site.h"

namespace orvix::app {

namespace {

// No name is looked up: apart from localhost only a literal loopback address passes, since
// QHostAddress leaves other text null.
bool loopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

// https, or http to this machine (tests run a loopback server).
bool acceptableEndpoint(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  return url.scheme() == QLatin1String("http") && loopbackHost(url.host());
}

void insertIfPresent(QJsonObject& object, const char* key, const QString& value) {
  if (!value.isEmpty()) object.insert(QLatin1String(key), value);
}

}  // namespace

// The static initialiser runs once even when several threads arrive together, and the object is
// never deleted, so the reference stays valid. With a QCoreApplication present the beacon moves to
// its thread, whose event loop then runs the timer.
Beacon& Beacon::defaultBeacon() {
  static Beacon* beacon = [] {
    auto* made = new Beacon(services::Defaults::standard());
    if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
    return made;
  }();
  return *beacon;
}

Beacon& Beacon::defaultBeaconWithUDID(const QString& udid) {
  Beacon& beacon = defaultBeacon();
  beacon.setUdid(udid);
  return beacon;
}

// The endpoint is worked out once, here; afterwards only setEndpoint changes it.
Beacon::Beacon(services::Defaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults),
      endpoint_(services::makerURL(QStringLiteral("usage"), QString::fromLatin1(EndpointPath), &defaults)) {}

Beacon::~Beacon() = default;

QString Beacon::udid() const {
  std::lock_guard<std::mutex> guard(lock_);
  return udid_;
}

void Beacon::setUdid(const QString& udid) {
  std::lock_guard<std::mutex> guard(lock_);
  udid_ = udid;
}

QVariantList Beacon::events() const {
  std::lock_guard<std::mutex> guard(lock_);
  return events_;
}

bool Beacon::isEnabled() const { return defaults_.boolForKey(QString::fromLatin1(EnabledKey), true); }

bool Beacon::hasSigningSecret() const { return !defaults_.stringForKey(QString::fromLatin1(SecretKey)).isEmpty(); }

void Beacon::setEnabled(bool enabled) { defaults_.setValue(QVariant(enabled), QString::fromLatin1(EnabledKey)); }

void Beacon::addEvent(const QString& name) { addEvent(name, QString(), 1); }

void Beacon::addEvent(const QString& name, const QString& details, quint64 count) {
  // Without a signing secret or an endpoint no report can go out: nothing
  // is kept for one.
  if (!isEnabled() || !hasSigningSecret() || endpoint_.isEmpty()) return;
  if (name.isEmpty()) {
    logError("Invalid parameter not satisfying: event");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    bool merged = false;
    // There is at most one record for a name with given details, so the search stops at the first
    // match. Null details match only a record without that key, while an empty, non-null string
    // counts as details. For example, "open" added twice without details gives one record with
    // count 2, and "open" with details "a" then starts a second one.
    for (QVariant& entry : events_) {
      QVariantMap record = entry.toMap();
      if (record.value(QStringLiteral("event")).toString() != name) continue;
      const bool hasDetails = record.contains(QStringLiteral("details"));
      if (details.isNull() ? hasDetails : (!hasDetails || record.value(QStringLiteral("details")).toString() != details))
        continue;
      record.insert(QStringLiteral("count"), record.value(QStringLiteral("count")).toULongLong() + count);
      entry = record;
      merged = true;
      break;
    }
    if (!merged) {
      QVariantMap record{{QStringLiteral("event"), name}, {QStringLiteral("count"), QVariant::fromValue(count)}};
      if (!details.isNull()) record.insert(QStringLiteral("details"), details);
      events_.append(record);
    }
  }
  if (scheduleAutomatically_) schedule();
}

// An interval of 10 s gives 5 s of slack, and so does 200 s; there 5 s is less than the 5 % (10 s)
// a coarse timer may take, so schedule picks a precise one.
double Beacon::toleranceForInterval(double seconds) { return std::min(seconds / 2.0, 5.0); }

// A QTimer must be made and started on its parent's thread, so a call from elsewhere is queued to
// the beacon's. Each call replaces the armed timer and restarts the wait: with the 10 s interval,
// events at 0 s and 6 s go out together at 16 s.
void Beacon::schedule() {
  if (!isEnabled() || !hasSigningSecret()) return;
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this] { schedule(); }, Qt::QueuedConnection);
    return;
  }
  if (timer_) {
    timer_->stop();
    timer_->deleteLater();
  }
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  // Qt's coarse timers may fire up to 5 % late; the interval's tolerance
  // (half of it, at most 5 s) is the slack a coarse timer may take.
  timer_->setTimerType(toleranceForInterval(scheduleInterval_) >= 0.05 * scheduleInterval_ ? Qt::CoarseTimer
                                                                                            : Qt::PreciseTimer);
  timer_->setInterval(static_cast<int>(std::lround(scheduleInterval_ * 1000.0)));
  // A slot on requestSent may call schedule while send is still running. Comparing with the timer
  // that fired keeps such a new timer armed.
  QTimer* armed = timer_;
  connect(timer_, &QTimer::timeout, this, [this, armed] {
    send();
    if (timer_ == armed) {
      timer_ = nullptr;
      armed->deleteLater();
    }
  });
  timer_->start();
}

// The endpoint's own query and fragment go first, because the text appends a fresh query. The
// digest has to be taken before the hash parameter is added; the secret enters only the digest,
// not the URL.
QUrl Beacon::signedURL(const QUrl& endpoint, const QString& udid, const QString& secret) {
  QString text = endpoint.toString(QUrl::RemoveQuery | QUrl::RemoveFragment) + QStringLiteral("?uuid=") + udid;
  const QByteArray digest = QCryptographicHash::hash((text + secret).toUtf8(), QCryptographicHash::Sha256).toHex();
  text += QStringLiteral("&hash=") + QString::fromLatin1(digest);
  return QUrl(text, QUrl::TolerantMode);
}

// Empty values leave their key out. The locale en_US gives language EN and country US, while the
// plain C locale has no country. A product version 22.04 is sent as 22.4.0, as missing parts count
// as 0.
QJsonObject Beacon::deviceDescription() {
  const services::BundleInfo& bundle = services::mainBundle();
  QJsonObject device;
  insertIfPresent(device, "build", bundle.version);
  insertIfPresent(device, "bundle", bundle.identifier);
  insertIfPresent(device, "version", bundle.shortVersion);
  const QLocale locale;
  const QStringList parts = locale.name().split(QLatin1Char('_'));
  insertIfPresent(device, "language", parts.value(0).toUpper());
  insertIfPresent(device, "country", parts.value(1));
  const QVersionNumber os = QVersionNumber::fromString(QSysInfo::productVersion());
  device.insert(QStringLiteral("osversion"), QStringLiteral("%1.%2.%3")
                                                 .arg(os.majorVersion() < 0 ? 0 : os.majorVersion())
                                                 .arg(os.minorVersion() < 0 ? 0 : os.minorVersion())
                                                 .arg(os.microVersion() < 0 ? 0 : os.microVersion()));
  device.insert(QStringLiteral("hardware"), QStringLiteral("linux"));
  device.insert(QStringLiteral("type"), QStringLiteral("linux"));
  return device;
}

QByteArray Beacon::requestBody(const QVariantList& events) {
  QJsonObject body;
  body.insert(QStringLiteral("device"), deviceDescription());
  body.insert(QStringLiteral("events"), QJsonArray::fromVariantList(events));
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void Beacon::send() { sendWithCompletion(nullptr); }

// Call it on the beacon's thread, where the network manager is made as a child on the first send.
// The batch leaves the list under the lock, so events recorded during the request wait for the
// next one.
void Beacon::sendWithCompletion(std::function<void()> handler) {
  auto done = [&handler] {
    if (handler) handler();
  };
  if (!isEnabled()) return done();
  // No secret: usage reports are not set up in this installation, which is
  // not an error; events recorded before the secret went wait for it.
  const QString secret = defaults_.stringForKey(QString::fromLatin1(SecretKey));
  if (secret.isEmpty()) return done();
  QString udid;
  QVariantList batch;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (events_.isEmpty()) return done();
    udid = udid_;
    if (udid.isEmpty()) {
      // Kept for a later send once the identifier is there.
      logError("Usage report not sent: no device identifier");
      return done();
    }
    if (!acceptableEndpoint(endpoint_)) {
      logError(QStringLiteral("Usage report not sent: %1 is not an https address").arg(endpoint_.toString()));
      return done();
    }
    batch = events_;
    events_.clear();
  }
  const QUrl url = signedURL(endpoint_, udid, secret);
  QNetworkRequest request(url);
  request.setTransferTimeout(5000);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  if (!network_) network_ = new QNetworkAccessManager(this);
  QNetworkReply* reply = network_->post(request, requestBody(batch));
  emit requestSent(url);
  // A timed-out request also ends in finished, so the handler runs after failures too; the error
  // is logged and the batch is not put back. With the beacon as context, nothing runs once it is
  // destroyed.
  connect(reply, &QNetworkReply::finished, this, [reply, handler = std::move(handler)] {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
      logError(QStringLiteral("%1 (%2: %3)")
                   .arg(reply->errorString(), QStringLiteral("QNetworkReply"))
                   .arg(static_cast<long>(reply->error())));
    }
    if (handler) handler();
  });
}

}  // namespace orvix::app
