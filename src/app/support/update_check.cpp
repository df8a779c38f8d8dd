/*
 * Fetches a version list with one asynchronous GET and turns the answer into alerts, a
 * notification and a didCheck outcome. The launch check and the menu command meet in startCheck()
 * and differ there only in their feedback flags; the reply comes back in complete(). checking_ is
 * set from one to the other and keeps checks from overlapping. The last-check date in the defaults
 * links one run to the next: performAutomaticCheckForUpdate() measures the interval from it, and
 * complete() renews it once a readable list has arrived.
 */
#include "app/support/update_check.h"

#include <QAction>
#include <QDesktopServices>
#include <QEventLoop>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/support/launch_panel.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "service_strings/version_numbers.h"
#include "services/system/bundles.h"
#include "services/dates.h"
#include "services/defaults.h"
#include "services/maker_site.h"
#include "services/process_queries.h"
#include "services/property_list.h"
#include "ui/menus/strings_table.h"
#include "ui/tables/beep.h"

namespace orvix::app {

namespace {

constexpr char IntervalKey[] = "SoftwareUpdateInterval";
constexpr char LastCheckKey[] = "SoftwareUpdateLastCheck";
constexpr char InstallBetasKey[] = "InstallBetas";
constexpr char UpdaterClassName[] = "SoftwareUpdater";

// The text is itself the key into the "Update" table. Placeholders such as %1 are filled by the
// callers after the lookup, so a translation has to keep them.
QString localized(const char* text) {
  return ui::StringsBundle::mainBundle().localizedString(QString::fromUtf8(text), QStringLiteral("Update"));
}

// Codes used here: 1 for a refused address, 2 for a reply over the size limit, 3 for a network
// error or no answer, 4 for an HTTP status of 400 or more.
Error updateError(int code, const QString& text) { return Error(QStringLiteral("orvix.update"), code, text); }

}  // namespace

// ---- the request ----

bool UpdateRequest::isAllowedURL(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  if (url.scheme() != QLatin1String("http")) return false;
  if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(url.host());
  return !address.isNull() && address.isLoopback();
}

void UpdateRequest::get(QNetworkAccessManager* network, const QUrl& url, QObject* context,
                        std::function<void(Result<QByteArray>)> handler) {
  // A refused address is answered before get() returns, whereas the other results arrive later
  // from the event loop. Callers must cope with both orders; fetch() does so by testing its result
  // before it waits.
  if (!isAllowedURL(url)) {
    handler(updateError(1, QStringLiteral("Not an https address: %1").arg(url.toString())));
    return;
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Redirects are followed, but not from https down to http, which would undo the check made on
  // the first address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(TimeoutMilliseconds);
  QNetworkReply* reply = network->get(request);
  auto tooLarge = std::make_shared<bool>(false);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64 total) {
    // The announced total can stop a large reply early. It is -1 when the server names no length,
    // and then the count of bytes received so far enforces the limit.
    if (received > MaximumReplySize || total > MaximumReplySize) {
      *tooLarge = true;
      // abort() emits finished() before it returns, so the flag has to be set first for the
      // handler below to see it.
      reply->abort();
    }
  });
  // With context as the receiver, the handler is dropped if that object is destroyed before the
  // reply finishes.
  QObject::connect(reply, &QNetworkReply::finished, context, [reply, tooLarge, handler = std::move(handler)] {
    reply->deleteLater();
    // Tested before the general error, because the abort also leaves an error on the reply and the
    // size limit would otherwise be reported as a cancelled operation.
    if (*tooLarge) {
      handler(updateError(2, QStringLiteral("The answer is larger than %1 bytes").arg(MaximumReplySize)));
      return;
    }
    if (reply->error() != QNetworkReply::NoError) {
      handler(updateError(3, reply->errorString()));
      return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
      handler(updateError(4, QStringLiteral("HTTP status %1").arg(status)));
      return;
    }
    handler(reply->read(MaximumReplySize + 1).left(MaximumReplySize));
  });
}

Result<QByteArray> HttpUpdateFetcher::fetch(const QUrl& url) {
  QNetworkAccessManager network;
  QEventLoop loop;
  std::optional<Result<QByteArray>> result;
  // The handler writes to locals by reference. This holds because the loop, its context object,
  // lives in the same stack frame.
  UpdateRequest::get(&network, url, &loop, [&](Result<QByteArray> answer) {
    result = std::move(answer);
    loop.quit();
  });
  // A refused address has already set the result, and its quit() came before the loop ran and so
  // had no effect. Entering the loop then would wait for an answer that never comes.
  if (!result) loop.exec();
  // The loop can also end without an answer, for example when the application quits.
  return result ? *result : Result<QByteArray>(updateError(3, QStringLiteral("No answer")));
}

// ---- the checker ----

UpdateChecker::UpdateChecker(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), network_(new QNetworkAccessManager(this)) {}

UpdateChecker::~UpdateChecker() = default;

// The codes are decoded in performAutomaticCheckForUpdate(). Without stored settings the answer is
// 2, a daily check.
int64_t UpdateChecker::automaticInterval() const {
  return env_.defaults ? env_.defaults->integerForKey(QString::fromLatin1(IntervalKey), 2) : 2;
}
void UpdateChecker::setAutomaticInterval(int64_t code) {
  if (env_.defaults) env_.defaults->setInteger(code, QString::fromLatin1(IntervalKey));
}
bool UpdateChecker::installBetas() const {
  return env_.defaults && env_.defaults->boolForKey(QString::fromLatin1(InstallBetasKey), false);
}
void UpdateChecker::setInstallBetas(bool yes) {
  if (env_.defaults) env_.defaults->setBool(yes, QString::fromLatin1(InstallBetasKey));
}

int UpdateChecker::compareVersions(const QString& first, const QString& second) const {
  return compareVersions(first, second, installBetas());
}

int UpdateChecker::compareVersions(const QString& first, const QString& second, bool betasAllowed) {
  if (first != second && betasAllowed && !first.isNull()) {
    // Only the first version is tested for the words: with betas allowed, "2.0 beta" against "1.9"
    // gives -1 although its number is higher. With the two swapped, the number comparison decides.
    for (const QLatin1String word : {QLatin1String("beta"), QLatin1String("build")}) {
      if (first.contains(word, Qt::CaseInsensitive) && !second.contains(word, Qt::CaseInsensitive)) return -1;
    }
  }
  return services::compareToVersionNumber(first, second);
}

QUrl UpdateChecker::requestURL() const {
  const QString name = env_.applicationName.isEmpty() ? services::localizedBundleName() : env_.applicationName;
  const QString version = env_.bundleVersion.isEmpty() ? services::mainBundle().version : env_.bundleVersion;
  return services::updateQueryUrl(env_.endpoint, name, version, env_.deviceIdentifier,
                                  services::operatingSystemShortVersionString());
}

bool UpdateChecker::isAllowedDownloadURL(const QUrl& url) const {
  return services::isMakerHttpsURL(url, env_.makerDomain);
}

// An empty result, used as the environment's endpoint, makes isAvailable() false and so turns the
// checks off.
QString UpdateChecker::endpointForDomain(const QString& domain) {
  const QString host = services::makerHost(QStringLiteral("www"), domain);
  return host.isEmpty() ? QString() : QStringLiteral("https://%1/Updates.plist").arg(host);
}

void UpdateChecker::initUpdater() {
  logInfo(QStringLiteral("Class %1 not found.").arg(QString::fromLatin1(UpdaterClassName)));
  if (!isAvailable()) {
    logInfo(QStringLiteral("Update checks are off: this installation names no maker's web site (\"%1\")")
                .arg(QString::fromLatin1(services::MakerDomainKey)));
    return;
  }
  performAutomaticCheckForUpdate();
}

void UpdateChecker::checkVersion() {
  if (!isAvailable()) return;
  if (checking_) {
    logInfo("Already checking for updates");
    return;
  }
  // Both flags are true because the user asked: a failure or an up-to-date answer is shown too,
  // not just a new version.
  startCheck(true, true);
}

void UpdateChecker::validateCheckVersionMenuItem(QAction* item) const {
  if (!item) return;
  if (!isAvailable()) {
    item->setText(localized("Update Checks Are Off in This Installation"));
    item->setEnabled(false);
    return;
  }
  item->setText(localized(checking_ ? "Checking for Updates" : "Check for Updates"));
  item->setEnabled(!checking_);
}

bool UpdateChecker::performAutomaticCheckForUpdate() {
  if (!env_.defaults || !isAvailable()) return false;
  QDateTime last = env_.defaults->dateForKey(QString::fromLatin1(LastCheckKey));
  // On the first run the date is set to now, so elapsed is close to 0 and codes 2 to 4 wait one
  // full interval before their first check. Code 1 goes ahead at once.
  if (!last.isValid()) {
    last = QDateTime::currentDateTimeUtc();
    env_.defaults->setValue(last, QString::fromLatin1(LastCheckKey));
  }
  const double elapsed = last.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
  // Code 1 checks on every call, 2 after a day, 3 after 7 days (604800 s), 4 after 31 days
  // (2678400 s); other codes turn the automatic check off. With 90000 s elapsed, code 2 starts a
  // check and code 3 does not. A clock set back makes elapsed negative, which holds back codes 2
  // to 4.
  switch (automaticInterval()) {
    case 1:
      break;
    case 2:
      if (elapsed < 86400) return false;
      break;
    case 3:
      if (elapsed < 604800) return false;
      break;
    case 4:
      if (elapsed < 2678400) return false;
      break;
    default:
      return false;
  }
  if (LaunchPanel* panel = LaunchPanel::sharedInstance()) panel->setProgressInfo(localized("Checking for updates..."));
  // The second flag is false, so at launch a failure or an up-to-date answer raises no alert.
  return startCheck(true, false);
}

bool UpdateChecker::startCheck(bool feedbackForNewVersion, bool feedbackForNoNewVersion) {
  if (checking_) return false;
  const QUrl url = requestURL();
  if (!UpdateRequest::isAllowedURL(url)) {
    logError(QStringLiteral("WTF: Invalid URL %1").arg(url.toString()));
    if (env_.beep) env_.beep(); else ui::systemBeep();
    emit didCheck(Outcome::Refused);
    return false;
  }
  // Set only after the refusal above, since that path never reaches complete(), which clears the
  // flag.
  checking_ = true;
  logInfo("Checking for updates...");
  // Passing this as context means a checker destroyed during the request gets no call to
  // complete().
  UpdateRequest::get(network_, url, this, [this, feedbackForNewVersion, feedbackForNoNewVersion](Result<QByteArray> data) {
    complete(data, feedbackForNewVersion, feedbackForNoNewVersion);
  });
  return true;
}

int UpdateChecker::alert(const services::AlertText& text) const {
  return env_.presentAlert ? env_.presentAlert(text) : 0;
}

void UpdateChecker::complete(const Result<QByteArray>& data, bool feedbackForNewVersion, bool feedbackForNoNewVersion) {
  // Every way out clears the flag, so the next check runs.
  struct Clear {
    // Refers to checking_, which stays true until complete() returns. While an alert is open, or a
    // directly connected didCheck slot runs, a new check is still refused.
    bool& flag;
    ~Clear() { flag = false; }
  } clear{checking_};

  // Stays empty for a failed download, an empty body and anything but a dictionary, so all three
  // share the one failure path below.
  std::optional<QVariant> list;
  if (!data) {
    logError(QStringLiteral("Couldn't download update information: %1").arg(data.error().text));
  } else if (data->isEmpty()) {
    logError("Couldn't download update information: empty answer");
  } else {
    list = services::propertyListFromData(*data);
    if (!list || list->typeId() != QMetaType::QVariantMap) {
      logError("Couldn't extract update information: not a property-list dictionary");
      list.reset();
    }
  }
  // This path returns before the last-check date is written, so an automatic check that was due
  // stays due.
  if (!list) {
    if (feedbackForNoNewVersion) {
      alert({localized("The Update Check Failed"),
             localized("Couldn't check for a new version of %1 %2 Edition. Please try again later.")
                 .arg(env_.product, env_.edition),
             localized("OK"), QString()});
    }
    emit didCheck(Outcome::Failed);
    return;
  }

  const QVariantMap dictionary = list->toMap();
  const QString productKey = env_.product + env_.edition;
  QString language = env_.language;
  // Keeps the part before the underscore, so "de_DE" becomes "de".
  if (language.isEmpty()) language = QLocale().name().section(QLatin1Char('_'), 0, 0);
  // The entry for the language wins, with a key ending in "_de" for German; the key without a
  // suffix is the fallback.
  QString newest = dictionary.value(productKey + QLatin1Char('_') + language).toString();
  if (newest.isEmpty()) newest = dictionary.value(productKey).toString();
  const QString current = env_.bundleVersion.isEmpty() ? services::mainBundle().version : env_.bundleVersion;
  // Stored before the versions are compared, so a list without an entry for this product counts as
  // a check too. A menu check also renews the date and so postpones the next automatic one.
  if (env_.defaults) env_.defaults->setValue(QDateTime::currentDateTimeUtc(), QString::fromLatin1(LastCheckKey));
  NotificationCenter::defaultCenter().post(QString::fromLatin1(DidCheckForNewVersionNotification));

  // An empty entry falls through to the up-to-date path. The numbers are compared directly here,
  // so installBetas() has no part in the offer.
  if (!newest.isEmpty() && services::compareToVersionNumber(newest, current) > 0) {
    logInfo(QStringLiteral("Newer version %1 found").arg(newest));
    const QString download = dictionary.value(QStringLiteral("Download")).toString();
    // Without a "Download" entry no alert appears, but didCheck still reports NewVersion.
    if (!download.isEmpty() && feedbackForNewVersion) {
      const int answer =
          alert({localized("A New Version is Available"),
                 localized("A new version of %1 %2 Edition is available (%3). Would you like to download the new "
                           "version now?")
                     .arg(env_.product, env_.edition, newest),
                 localized("Download"), localized("Cancel")});
      if (answer == 1) {
        // The address comes from the downloaded list. Strict parsing makes a malformed one invalid
        // instead of repairing it, and the domain check comes before either way of opening it.
        const QUrl url(download, QUrl::StrictMode);
        if (!isAllowedDownloadURL(url)) {
          logWarning(QStringLiteral("Not opening the download address %1: only the maker's https pages are opened")
                         .arg(download));
        } else if (env_.openUrl) {
          env_.openUrl(url);
        } else {
          QDesktopServices::openUrl(url);
        }
      }
    }
    // Sent whatever the user chose, so NewVersion tells that one was found, not that its page was
    // opened.
    emit didCheck(Outcome::NewVersion);
    return;
  }
  logInfo(QStringLiteral("No newer version found (%1>=%2)").arg(current, newest));
  if (feedbackForNoNewVersion) {
    const int answer = alert({localized("Your software is up-to-date"),
                              localized("You are running %1 %2 Edition %3. No newer version was found.")
                                  .arg(env_.product, env_.edition, current),
                              localized("OK"), localized("Release Notes")});
    if (answer == 0 && env_.releaseNotes) env_.releaseNotes();
  }
  emit didCheck(Outcome::UpToDate);
}

}  // namespace orvix::app
