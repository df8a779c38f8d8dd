// Checking the maker's update list for a newer version.
//
// The check builds the query URL (always https), hands it to an
// `UpdateFetcher` (the preferences host implements the one request path; the
// check sends nothing itself), reads the answer as a property list and
// compares the offered version with the running one through a
// `VersionComparison`. It then shows one of three alerts through an
// `AlertPresenter`: a newer version (with "Download" and "Cancel"), up to
// date, or a failed check, which is said as such (a failure never reads as
// "up-to-date"). A download address is opened only when it is https.
//
//   UpdateCheck check{fetcher, compareToVersionNumber, presentAlert, openUrl};
//   UpdateCheckResult r = checkForNewVersion(check);
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "platform/error.h"

namespace orvix::services {

// Loads the update list; an error when it cannot.
class UpdateFetcher {
 public:
  virtual ~UpdateFetcher() = default;
  virtual Result<QByteArray> fetch(const QUrl& url) = 0;
};

// -1 when a is older than b, 0 when equal, 1 when newer.
using VersionComparison = std::function<int(const QString& a, const QString& b)>;

struct AlertText {
  QString title;
  QString informativeText;
  QString defaultButton;
  QString alternateButton;  // empty: none
};
// Shows the alert modally and answers the button chosen (1 the default).
using AlertPresenter = std::function<int(const AlertText& alert)>;
using UrlOpener = std::function<bool(const QUrl& url)>;

struct UpdateCheck {
  UpdateFetcher* fetcher = nullptr;
  VersionComparison compare;    // none: compareToVersionNumber
  AlertPresenter presentAlert;  // none: no alert
  UrlOpener openUrl;            // none: nothing opened
  QString endpoint = QString::fromLatin1(DefaultUpdateEndpoint);
  static constexpr const char* DefaultUpdateEndpoint = "https://www.halvenor.com/Updates.plist";
};

enum class UpdateCheckOutcome { NewVersion, UpToDate, Failed };
struct UpdateCheckResult {
  UpdateCheckOutcome outcome = UpdateCheckOutcome::Failed;
  QString newVersion;
  QUrl downloadUrl;
  Error error;  // why it failed
};

// The query URL for the product, version, device identifier and system.
QUrl updateQueryUrl(const QString& endpoint, const QString& product, const QString& version,
                    const QString& deviceIdentifier, const QString& systemVersion);
UpdateCheckResult checkForNewVersion(const UpdateCheck& check);

}  // namespace orvix::services
