// The application's check for a new version: it asks the maker's update
// server for a small version list (a property list), compares the newest
// version of this product with its own and tells the user, at launch by the
// chosen interval and on the "Check for Updates" command.
//
//   UpdateChecker checker(environment);
//   checker.initUpdater();                  // at launch: the automatic check
//   checker.checkVersion();                 // the menu command
//
// There is no self-installing updater on Linux (packages update through the
// distribution): a newer version is offered with a "Download" button that
// opens the maker's https download page, and nothing else. Requests go only
// to https addresses (http only to this machine, for tests), never block
// the interface, and read at most MaximumReplySize bytes. A failed or
// garbled answer is logged and, for a check the user asked for, said as
// such; nothing is stored then, and the next check runs as usual.
//
// UpdateRequest is the one request path: HttpUpdateFetcher hands it to the
// services' update check as its fetcher.
//
// Main thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

#include "platform/error.h"
#include "services/system/update_check.h"

class QAction;
class QNetworkAccessManager;

namespace orvix::services {
class Defaults;
}

namespace orvix::app {

inline constexpr char DidCheckForNewVersionNotification[] = "DidCheckForNewVersionNotification";

// One GET of a small document.
class UpdateRequest {
 public:
  static constexpr qint64 MaximumReplySize = 256 * 1024;
  static constexpr int TimeoutMilliseconds = 30000;
  // https, or http to a loopback address.
  static bool isAllowedURL(const QUrl& url);
  // Starts the request; the handler gets the body or the reason it failed
  // (a refused address, a network error, a reply over the size limit).
  static void get(QNetworkAccessManager* network, const QUrl& url, QObject* context,
                  std::function<void(Result<QByteArray>)> handler);
};

// The services' update check over UpdateRequest: fetch() runs the request in
// a local event loop, so the interface keeps running while it waits.
class HttpUpdateFetcher : public services::UpdateFetcher {
 public:
  Result<QByteArray> fetch(const QUrl& url) override;
};

class UpdateChecker : public QObject {
  Q_OBJECT
 public:
  struct Environment {
    services::Defaults* defaults = nullptr;
    // The maker's domain (services/maker_site.h) and the update list on it
    // ("https://www.<domain>/Updates.plist"). Without an endpoint update
    // checks are off: none runs, the menu item says so and is disabled.
    QString makerDomain;
    QString endpoint;
    QString product = QStringLiteral("ORVIXvesmor");
    QString edition = QStringLiteral("Nollet");
    QString applicationName;  // the query's product value; empty: the localized bundle name
    QString bundleVersion;    // empty: the bundle's "CFBundleVersion"
    QString language;         // empty: the first preferred localisation
    QString deviceIdentifier;  // the application's own pseudonym
    // Shows an alert and answers the chosen button (1 the default).
    services::AlertPresenter presentAlert;
    std::function<bool(const QUrl& url)> openUrl;  // none: the desktop
    std::function<void()> beep;
    std::function<void()> releaseNotes;
  };

  enum class Outcome { NewVersion, UpToDate, Failed, Refused };
  Q_ENUM(Outcome)

  explicit UpdateChecker(Environment environment, QObject* parent = nullptr);
  ~UpdateChecker() override;

  // There is no updater framework: logs "Class %@ not found." and runs the
  // automatic check with the application's own alert.
  void initUpdater();
  // The menu command; refused (logged) while a check runs.
  void checkVersion();
  bool checkingForUpdates() const { return checking_; }
  void validateCheckVersionMenuItem(QAction* item) const;
  // By "SoftwareUpdateInterval" and "SoftwareUpdateLastCheck"; true when a
  // check was started.
  bool performAutomaticCheckForUpdate();

  int64_t automaticInterval() const;
  void setAutomaticInterval(int64_t code);
  bool installBetas() const;
  void setInstallBetas(bool yes);

  // The version comparison offered to an updater: with betas allowed, a
  // "beta" or "build" version sorts below a second version without that
  // word; otherwise numeric.
  int compareVersions(const QString& first, const QString& second) const;
  static int compareVersions(const QString& first, const QString& second, bool betasAllowed);

  QUrl requestURL() const;
  // The https pages of the maker's domain only (none without a domain).
  bool isAllowedDownloadURL(const QUrl& url) const;
  // Whether this installation names an update list to ask.
  bool isAvailable() const { return !env_.endpoint.isEmpty(); }
  // The update list's address for a maker's domain; empty without one.
  static QString endpointForDomain(const QString& domain);

 signals:
  void didCheck(Outcome outcome);

 private:
  bool startCheck(bool feedbackForNewVersion, bool feedbackForNoNewVersion);
  void complete(const Result<QByteArray>& data, bool feedbackForNewVersion, bool feedbackForNoNewVersion);
  int alert(const services::AlertText& text) const;

  Environment env_;
  bool checking_ = false;
  QNetworkAccessManager* network_ = nullptr;
};

}  // namespace orvix::app
