// The usage beacon: named usage events collected in memory, repeats merged
// into counts, sent in batches as one JSON document by HTTP POST to the
// maker's usage endpoint.
//
//   Beacon::defaultBeacon().addEvent(u"supportassistant.open"_qs);
//   Beacon::defaultBeacon().addEvent(u"supportassistant.tip"_qs, title, 1);
//
// Every event arms a one-shot timer (10 s by default); a burst of events
// goes out in one request once the application has been quiet that long.
// Sending is switched by the setting "BeaconEnabled" (see this folder's
// README.md for its default). The request goes only to an https
// endpoint (plain http only to a loopback address, for tests), carries the
// application's own device pseudonym and is signed with the secret stored
// in the setting "BeaconSecret". The endpoint is on the maker's "usage."
// host of the domain the setting "MakerDomain" names. Without a secret or
// without that domain the beacon is off: it
// keeps no events, sends nothing and logs nothing (the update pane then
// shows no switch); without an identifier nothing is sent and that is
// logged.
//
// Thread-safety: events may be recorded from any thread (the pending list
// has its own lock); the timer and the request live on the beacon's thread
// (the main thread for the shared one), and the completion handler runs
// there too.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <mutex>

class QNetworkAccessManager;
class QTimer;

namespace orvix::services {
class Defaults;
}

namespace orvix::app {

class Beacon : public QObject {
  Q_OBJECT
 public:
  // The setting that switches sending, the signing secret's setting and the
  // endpoint the shared beacon posts to.
  static constexpr const char* EnabledKey = "BeaconEnabled";
  static constexpr const char* SecretKey = "BeaconSecret";
  // The endpoint's path on the maker's "usage." host; without a maker's
  // domain (services/maker_site.h) there is no endpoint and the beacon is
  // off, as without a secret.
  static constexpr const char* EndpointPath = "/2/apps/beacon.php";

  // The one beacon of the process over the standard defaults, made on first
  // use (thread-safe); it lives on the thread that first asked for it.
  static Beacon& defaultBeacon();
  static Beacon& defaultBeaconWithUDID(const QString& udid);

  explicit Beacon(services::Defaults& defaults, QObject* parent = nullptr);
  ~Beacon() override;

  QString udid() const;
  void setUdid(const QString& udid);
  bool scheduleAutomatically() const { return scheduleAutomatically_; }
  void setScheduleAutomatically(bool yes) { scheduleAutomatically_ = yes; }
  double scheduleInterval() const { return scheduleInterval_; }
  void setScheduleInterval(double seconds) { scheduleInterval_ = seconds; }
  // The endpoint (https; http only for a loopback host); empty: off.
  QUrl endpoint() const { return endpoint_; }
  void setEndpoint(const QUrl& url) { endpoint_ = url; }
  // The pending records ("event", "count", "details" when given), oldest first.
  QVariantList events() const;
  // The armed timer, or nullptr.
  QTimer* scheduleTimer() const { return timer_; }

  // "BeaconEnabled"; absent reads as the default.
  bool isEnabled() const;
  void setEnabled(bool enabled);
  // "BeaconSecret" holds a signing secret: reports can be sent at all.
  bool hasSigningSecret() const;

  // Records an event or adds its count to the pending one with the same name
  // and the same details (or equally none); nothing while disabled, without
  // a signing secret or for an empty name.
  void addEvent(const QString& name);
  void addEvent(const QString& name, const QString& details, quint64 count);

  // Sends the pending events (they leave the list whether or not the send
  // succeeds); the handler runs when the request ended, or at once when
  // nothing is sent.
  void send();
  void sendWithCompletion(std::function<void()> handler);
  // Arms the send timer: a one-shot of scheduleInterval seconds with a
  // tolerance of half the interval, at most 5 s.
  void schedule();

  // The timer's tolerance for an interval, in seconds.
  static double toleranceForInterval(double seconds);
  // The request URL: endpoint + "?uuid=" + udid, then "&hash=" + the SHA-256
  // (64 lowercase hexadecimal digits) of that text followed by the secret.
  static QUrl signedURL(const QUrl& endpoint, const QString& udid, const QString& secret);
  // The "device" object of the request body.
  static QJsonObject deviceDescription();
  // The request body: {"device": …, "events": […]}, compact JSON.
  static QByteArray requestBody(const QVariantList& events);

 signals:
  // A request was sent (for tests and logs): its URL.
  void requestSent(const QUrl& url);

 private:
  services::Defaults& defaults_;
  mutable std::mutex lock_;
  QString udid_;
  QVariantList events_;
  bool scheduleAutomatically_ = true;
  double scheduleInterval_ = 10.0;
  QUrl endpoint_;
  QTimer* timer_ = nullptr;
  QNetworkAccessManager* network_ = nullptr;
};

}  // namespace orvix::app
