/*
 * Asks an update list whether a newer version is offered and reports the answer as a result and,
 * usually, an alert. checkForNewVersion builds the query, fetches through the caller's
 * UpdateFetcher, parses a property list and compares versions. Each problem before the comparison
 * leaves through failed(), so logging, alert and result stay together. The calls run in sequence
 * on the calling thread, and the optional callbacks are tested before use.
 */
#include "services/system/update_check.h"

#include <QUrlQuery>

#include "platform/log.h"
#include "services/system/bundles.h"
#include "services/system/host_identifiers.h"
#include "services/plist_value.h"
#include "services/process_queries.h"
#include "service_strings/version_numbers.h"

namespace orvix::services {

namespace {

QString escapedQueryValue(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

QString localized(const char* key) { return cachedLocalizedStringForKey(QString::fromUtf8(key)); }

// Without a presenter the answer is 0, which never equals the 1 that starts a download, so an
// unattended check opens nothing.
int present(const UpdateCheck& check, const AlertText& alert) {
  return check.presentAlert ? check.presentAlert(alert) : 0;
}

// Fills "%@" placeholders in order.
QString fill(QString format, const QStringList& values) {
  // Each value takes the first placeholder still left; values beyond the last placeholder are
  // dropped.
  for (const QString& v : values) {
    const qsizetype at = format.indexOf(QLatin1String("%@"));
    if (at < 0) break;
    format.replace(at, 2, v);
  }
  return format;
}

UpdateCheckResult failed(const UpdateCheck& check, const QString& product, const Error& error) {
  logError(QStringLiteral("Update check failed: %1").arg(error.text));
  present(check, AlertText{localized("The Update Check Failed"),
                           fill(localized("Couldn't check for a new version of %@: %@."), {product, error.text}),
                           localized("OK"), QString()});
  UpdateCheckResult result;
  result.outcome = UpdateCheckOutcome::Failed;
  result.error = error;
  return result;
}

// Reals are taken before other numbers so the fraction survives: 2.5 gives "2.5". Other types give
// an empty string, which checkForNewVersion does not count as an offer.
QString versionText(const PlistValue& v) {
  if (v.isString()) return v.toString();
  if (v.type() == PlistValue::Type::Real) return QString::number(v.toDouble());
  if (v.isNumber()) return QString::number(v.toInt64());
  return QString();
}

}  // namespace

QUrl updateQueryUrl(const QString& endpoint, const QString& product, const QString& version,
                    const QString& deviceIdentifier, const QString& systemVersion) {
  QString productValue = product;
  // Must come before the encoding, which is told to leave "+" alone: "Disk Tool" is sent as
  // "Disk+Tool". The other values send a space as "%20".
  productValue.replace(QLatin1Char(' '), QLatin1Char('+'));
  // One arg() call with all four values fills them in a single pass; chained calls could take the
  // "%20" of an encoded value for a placeholder.
  const QString query = QStringLiteral("product=%1&version=%2&uid=%3&os=%4")
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(productValue, "+")),
                                 escapedQueryValue(version), escapedQueryValue(deviceIdentifier),
                                 escapedQueryValue(systemVersion));
  QUrl url(endpoint);
  // The values are already encoded, so strict mode has Qt check the query instead of repairing it.
  url.setQuery(query, QUrl::StrictMode);
  return url;
}

UpdateCheckResult checkForNewVersion(const UpdateCheck& check) {
  const QString current = mainBundle().version;
  // This name is the key into the update list and appears in the alerts; the query sends
  // localizedBundleName() instead.
  const QString product = bundleName();
  const QUrl url = updateQueryUrl(check.endpoint, localizedBundleName(), current, uniqueDeviceIdentifier(),
                                  operatingSystemShortVersionString());
  // Tested before the fetch, so the device identifier in the query is never handed over for a
  // plain http address.
  if (!url.isValid() || url.scheme() != QLatin1String("https")) {
    return failed(check, product, Error(QStringLiteral("orvix.update"), 1,
                                        QStringLiteral("Invalid update address %1").arg(check.endpoint)));
  }
  const VersionComparison compare = check.compare ? check.compare : VersionComparison(&compareToVersionNumber);
  if (!check.fetcher) {
    return failed(check, product, Error(QStringLiteral("orvix.update"), 2, QStringLiteral("No update service")));
  }
  Result<QByteArray> data = check.fetcher->fetch(url);
  if (!data) return failed(check, product, data.error());
  std::optional<PlistValue> list = plistValueFromData(*data);
  if (!list || !list->isDictionary()) {
    return failed(check, product, Error(QStringLiteral("orvix.update"), 3, QStringLiteral("Damaged update list")));
  }
  const QString offered = versionText(list->value(product));
  UpdateCheckResult result;
  // Both versions must be known before they are compared. With 2.1 offered and 2.0 running the
  // comparison is positive; equal or older offers fall through to UpToDate.
  if (!offered.isEmpty() && !current.isEmpty() && compare(offered, current) > 0) {
    result.outcome = UpdateCheckOutcome::NewVersion;
    result.newVersion = offered;
    const QString download = list->value(QStringLiteral("Download")).toString();
    // With no address there is nothing to download, so the caller learns of the version from the
    // result alone and no alert appears.
    if (download.isEmpty()) return result;
    result.downloadUrl = QUrl(download, QUrl::StrictMode);
    const int answer = present(check, AlertText{localized("A New Version is Available"),
                                                fill(localized("A new version of %@ is available (%@). Would you "
                                                               "like to download the new version now?"),
                                                     {product, offered}),
                                                localized("Download"), localized("Cancel")});
    if (answer == 1) {
      // The address comes from the fetched list, so its scheme is tested here separately from the
      // endpoint's. A refused address is still present in the result.
      if (!result.downloadUrl.isValid() || result.downloadUrl.scheme() != QLatin1String("https")) {
        logWarning(QStringLiteral("Not opening the download address %1: only https addresses are opened")
                       .arg(download));
      } else if (check.openUrl) {
        check.openUrl(result.downloadUrl);
      }
    }
    return result;
  }
  result.outcome = UpdateCheckOutcome::UpToDate;
  present(check, AlertText{localized("Your software is up-to-date"),
                           fill(localized("You are running %@ %@. No newer version was found."), {product, current}),
                           localized("OK"), QString()});
  return result;
}

}  // namespace orvix::services
