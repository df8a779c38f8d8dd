/*
 * Installs extras from the support feed and removes them again, keeping its records in the feed's
 * defaults. An install is checked first, then fetched asynchronously; the reply goes to
 * finishInstall, which has place write the file or unpack the archive, and then updates the
 * records, signals and delegate. Three records work together: installed paths and dates decide
 * whether a feed item is outdated, and the list of removed names keeps automatic installs from
 * bringing back what the user took out. A counter of running downloads ties the installs into one
 * batch, so each accepted or refused installExtra call must end in exactly one downloadEnded call.
 * The last of them reports the batch and sends one notification for its automatic installs.
 */
#include "assistants/extras_installation.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include "platform/atomic_file.h"
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include "assistants/support_feed.h"
#include "platform/log.h"
#include "services/defaults.h"
#include "services/link_resolution.h"
#include "services/zip_archive.h"
#include "text/date_reading.h"
#include "web/urls/url_classification.h"

namespace orvix::assistants {

namespace {

// Set by setShared and not owned. While it is non-null it wins over the built-in instance, even
// one that already exists.
SupportExtras* sharedOverride = nullptr;

QString webKitTr(const char* text) { return QCoreApplication::translate("WebKit", text); }

// A query parameter percent-decoded as UTF-8, else as ISO Latin 1 escapes.
QString decodedParameter(const QUrl& url, const QString& name) {
  const QUrlQuery query(url);
  if (!query.hasQueryItem(name)) return QString();
  // Working on the raw bytes keeps escapes that aren't UTF-8 readable: "%C3%A9" decodes as UTF-8
  // to "é", while a lone "%E9" is an error there and gives "é" through Latin 1.
  const QByteArray bytes = QByteArray::fromPercentEncoding(query.queryItemValue(name, QUrl::FullyEncoded).toLatin1());
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return QString::fromLatin1(bytes);
  return text.isNull() ? QString(u""_qs) : text;
}

// The URL's last path component, percent-decoded.
QString extraName(const QUrl& url) {
  // The split happens before decoding, so an escaped slash stays inside the name: "/x/a%2Fb.zip"
  // gives "a/b.zip", which isSafeExtraName then refuses. Decoding first would hide it as "b.zip".
  // A path ending in "/" gives an empty name, refused too.
  const QString path = url.path(QUrl::FullyEncoded);
  const QString last = path.mid(path.lastIndexOf(u'/') + 1);
  return QUrl::fromPercentEncoding(last.toLatin1());
}

// Compares whole components, with backslashes counted as separators: "a\..\b" is caught, while
// "a..b" passes.
bool hasParentComponent(const QString& path) {
  const QStringList parts = QString(path).replace(u'\\', u'/').split(u'/');
  return parts.contains(u".."_qs);
}

bool isDownloadHost(const QUrl& url, const SupportHosts& hosts) {
  if (url.scheme().compare(u"https"_qs, Qt::CaseInsensitive) != 0) return false;
  for (const QString& host : hosts.downloadHosts)
    if (supportHostMatches(url, host)) return true;
  return false;
}

// True means nothing is left at the path, whether it was moved now or was already gone. The
// isSymLink test is needed because exists() follows links and reports false for a dangling one.
bool removeInstalledCopy(const QString& path) {
  if (QFile::moveToTrash(path)) return true;
  QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return true;
  return false;
}

// Bypasses the cache in both directions, so an update published under an unchanged URL is really
// fetched, and neither sends nor stores cookies. The timeout is in milliseconds: a transfer that
// makes no progress for 120 seconds is aborted and ends as a failed download.
QNetworkRequest freshRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setTransferTimeout(120000);
  return request;
}

}  // namespace

// --- Placement --------------------------------------------------------------

QString extrasFolder() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
      .filePath(QCoreApplication::applicationName() + u"/Extras"_qs);
}

QString extrasFolderNameForType(const QString& type) {
  static const QList<QPair<QString, QString>> folders = {
      {u"addon"_qs, u"Add-Ons"_qs},        {u"script"_qs, u"Scripts"_qs},
      {u"rule"_qs, u"Smart Rules"_qs},     {u"batch"_qs, u"Batch Processing"_qs},
      {u"skill"_qs, u"Skills"_qs},         {u"template"_qs, u"Templates"_qs},
      {u"plugin"_qs, u"Plugins"_qs},       {u"searchset"_qs, u"Search Sets"_qs},
      {u"workflow"_qs, u"Workflows"_qs},
  };
  for (const auto& [key, folder] : folders)
    if (type.compare(key, Qt::CaseInsensitive) == 0) return folder;
  return QString();
}

// For type "script" and hint "~/Tools" the loop drops "~" and then "/", which gives Scripts/Tools
// below the extras folder. Without the stripping, QDir::filePath would return an absolute hint
// unchanged and the extra would land outside that folder.
QString installationPath(const QString& type, const QString& hint) {
  const QString folder = extrasFolderNameForType(type);
  if (folder.isEmpty() || hasParentComponent(hint)) return QString();
  QString relative = hint;
  while (relative.startsWith(u'/') || relative.startsWith(u'~')) relative.remove(0, 1);
  QString path = QDir(extrasFolder()).filePath(folder);
  if (!relative.isEmpty()) path = QDir(path).filePath(relative);
  return QDir::cleanPath(path);
}

// The leading-dot rule covers "." and ".." as well as hidden names, among them the ".install-"
// work folders that place creates beside the extras.
bool isSafeExtraName(const QString& name) {
  return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && !name.startsWith(u'.') &&
         !name.contains(QChar(0));
}

QString SupportExtrasDelegate::installationPathForExtraWithType(const QString& type, const QString& directory,
                                                                bool automatically) {
  (void)automatically;
  return installationPath(type, directory);
}

bool sendDesktopNotification(const QString& title, const QString& subtitle, const QString& text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.Notifications"_qs,
                                                     u"/org/freedesktop/Notifications"_qs,
                                                     u"org.freedesktop.Notifications"_qs, u"Notify"_qs);
  QString body = subtitle;
  if (!text.isEmpty()) body += (body.isEmpty() ? QString() : u"\n"_qs) + text;
  // D-Bus matches arguments by type, so the explicit uint and int matter. The 0 asks for a new
  // notification instead of replacing one, and -1 leaves the display time to the server.
  call.setArguments({QCoreApplication::applicationName(), uint(0), QString(), title, body, QStringList(),
                     QVariantMap(), int(-1)});
  // Blocks the calling thread until the server answers, for at most 5 seconds.
  const QDBusReply<uint> reply = bus.call(call, QDBus::Block, 5000);
  return reply.isValid();
}

// --- SupportExtras --------------------------------------------------------

SupportExtras& SupportExtras::shared() {
  if (sharedOverride) return *sharedOverride;
  // Made on the first call that finds no override. The application object is its parent and
  // deletes it, so that object should exist before the first call, and the reference is good only
  // while it lives.
  static SupportExtras* extras = new SupportExtras(SupportFeed::shared(), QCoreApplication::instance());
  return *extras;
}

void SupportExtras::setShared(SupportExtras* extras) { sharedOverride = extras; }

SupportExtras::SupportExtras(SupportFeed& feed, QObject* parent) : QObject(parent), feed_(feed) {
  // The feed is held by reference and must outlive this object. A feed that was not accepted
  // starts nothing.
  connect(&feed_, &SupportFeed::supportFeedDidArrive, this, [this](bool accepted) {
    if (accepted && shouldInstallExtrasAutomatically()) installExtrasAutomatically();
  });
}

SupportExtras::~SupportExtras() = default;

// Falls back to one default delegate, so callers never test for null.
SupportExtrasDelegate& SupportExtras::delegate() {
  static SupportExtrasDelegate standard;
  return delegate_ ? *delegate_ : standard;
}

void SupportExtras::installExtra(const QUrl& url, bool automatically, Completion completion) {
  if (downloads_++ == 0) emit downloadsDidStart();
  const QString name = extraName(url);
  // All checks on the URL come before any network traffic. The name and hint are tested here
  // because place later builds file paths from them.
  if (!isDownloadHost(url, feed_.hosts()) || !isSafeExtraName(name) ||
      hasParentComponent(decodedParameter(url, u"installpath"_qs))) {
    logError(u"Refused to install the extra %1"_qs.arg(url.toDisplayString(QUrl::RemoveUserInfo)));
    // Deferred to the event loop so that a refusal, like a real download, reports only after
    // installExtra has returned.
    QTimer::singleShot(0, this, [this, completion] {
      if (completion) completion(false, QString());
      downloadEnded();
    });
    return;
  }
  if (!network_) {
    network_ = new QNetworkAccessManager(this);
    // Stops a redirect from https down to http, but does not limit the host; the finished handler
    // therefore tests the final URL again.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  }
  QNetworkReply* reply = network_->get(freshRequest(url));
  connect(reply, &QNetworkReply::finished, this, [this, reply, url, automatically, completion] {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect that left the download hosts gives no extra.
    const bool stayed = isDownloadHost(reply->url(), feed_.hosts());
    // No HTTP response or a foreign final host leaves the data empty, which finishInstall treats
    // as a failure.
    const QByteArray data = status.isValid() && stayed ? reply->readAll() : QByteArray();
    // Passes the requested URL, not the redirected one, since the name, type and hint are read
    // from it.
    finishInstall(url, automatically, data, status.toInt(), reply->errorString(), completion);
  });
}

void SupportExtras::finishInstall(const QUrl& url, bool automatically, const QByteArray& data, int status,
                                  const QString& networkError, const Completion& completion) {
  QString path, type;
  bool updated = false;
  bool success = false;
  if (data.isEmpty() || !web::isHTTPStatusCodeOkay(status)) {
    logError(u"Download failed: %1 (%2)"_qs.arg(url.toDisplayString(QUrl::RemoveUserInfo)).arg(status));
    // Status 0 means no HTTP response arrived, as an invalid QVariant converts to 0; the network
    // error is then the only explanation.
    if (status == 0 && !networkError.isEmpty()) logError(networkError);
  } else {
    success = place(url, automatically, data, &path, &type, &updated);
  }
  if (success) {
    const QString name = extraName(url);
    services::Defaults& defaults = feed_.defaults();
    QVariantMap installed = defaults.dictionaryForKey(QString::fromLatin1(InstalledExtrasKey));
    installed.insert(name, path);
    QVariantMap dates = defaults.dictionaryForKey(QString::fromLatin1(InstallationDatesKey));
    dates.insert(name, QDateTime::currentDateTimeUtc());
    // Installing a removed extra by hand takes its name off the list, so automatic updates cover
    // it again.
    QStringList removed = removedExtras();
    removed.removeAll(name);
    defaults.setValue(installed, QString::fromLatin1(InstalledExtrasKey));
    defaults.setValue(dates, QString::fromLatin1(InstallationDatesKey));
    defaults.setValue(QVariant(QVariantList(removed.begin(), removed.end())), QString::fromLatin1(RemovedExtrasKey));
    // Sent after the records are stored, so a listener that reads them finds the new entry.
    emit extraInstalled(name, path);
    delegate().didInstallExtraAtPath(path, type, updated, automatically);
    // Only automatic installs are counted, so one the user asked for causes no notification.
    if (automatically) ++(updated ? updatedAutomatically_ : installedAutomatically_);
  }
  // Runs before downloadEnded, so a completion that starts another install keeps the counter above
  // zero and extends the same batch.
  if (completion) completion(success, success ? path : QString());
  downloadEnded();
}

bool SupportExtras::place(const QUrl& url, bool automatically, const QByteArray& data, QString* path,
                          QString* type, bool* updated) {
  *type = decodedParameter(url, u"type"_qs);
  const QString hint = decodedParameter(url, u"installpath"_qs);
  // The delegate has the last word on the folder; an empty answer refuses the extra.
  QString folder = delegate().installationPathForExtraWithType(*type, hint, automatically);
  if (folder.isEmpty()) {
    logError(u"Installation failed: no folder for extras of type \"%1\""_qs.arg(*type));
    return false;
  }
  QDir().mkpath(folder);
  folder = services::stringByResolvingLinksInPath(folder);
  const QString name = extraName(url);
  if (QFileInfo(name).suffix().compare(u"zip"_qs, Qt::CaseInsensitive) != 0) {
    *path = QDir(folder).filePath(name);
    *updated = QFileInfo::exists(*path);
    // The existence test above has to precede the write, after which it would hold for new files
    // too. A short write returns before commit.
    AtomicFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
      logError((*updated ? u"Update failed: %1"_qs : u"Installation failed: %1"_qs).arg(*path));
      return false;
    }
    return true;
  }

  // Cuts the four characters of ".zip" and keeps earlier dots: "Sorter.v2.zip" installs as
  // "Sorter.v2".
  const QString stem = QFileInfo(name).completeBaseName().isEmpty() ? name : name.left(name.size() - 4);
  *path = QDir(folder).filePath(stem);
  *updated = QFileInfo::exists(*path) || QFileInfo(*path).isSymLink();
  const QString failure = (*updated ? u"Update failed: %1"_qs : u"Installation failed: %1"_qs).arg(*path);
  // Unpacked next to its destination (one file system, so the final move
  // is a rename), in a hidden folder that goes away in every case.
  QTemporaryDir work(QDir(folder).filePath(u".install-XXXXXX"_qs));
  if (!work.isValid()) {
    logError(u"Installation failed: %1"_qs.arg(folder));
    return false;
  }
  const QString archivePath = QDir(work.path()).filePath(u"archive.zip"_qs);
  {
    // The inner block closes the file and so flushes it before the archive is opened by its path.
    QFile archive(archivePath);
    if (!archive.open(QIODevice::WriteOnly) || archive.write(data) != data.size()) {
      logError(u"Installation failed: %1"_qs.arg(folder));
      return false;
    }
  }
  const QString unpacked = QDir(work.path()).filePath(u"unpacked"_qs);
  QDir().mkpath(unpacked);
  std::unique_ptr<services::ZipArchive> zip = services::ZipArchive::initWithZipFileAtPathForReading(archivePath);
  // A failure up to here leaves the old copy untouched, because everything was written inside the
  // work folder.
  if (!zip || !zip->unzipToPath(unpacked, true)) {
    logError(failure);
    return false;
  }
  zip->closeFile();
  // The archive's own folder when it holds just the extra's folder or file;
  // otherwise everything it holds goes into one folder named after it, so
  // that nothing lands beside the recorded path.
  QDir(QDir(unpacked).filePath(u"__MACOSX"_qs)).removeRecursively();
  // Hidden and system entries are listed as well, since they count as content when deciding what
  // to move.
  const QStringList top = QDir(unpacked).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  if (top.isEmpty()) {
    logError(failure);
    return false;
  }
  // For "Sorter.zip" holding just "Sorter", that entry itself is moved. If it also holds
  // "readme.txt", the whole unpacked folder becomes "Sorter", with "Sorter/Sorter" and
  // "Sorter/readme.txt" inside.
  const QString source = top.size() == 1 && top.first() == stem ? QDir(unpacked).filePath(stem) : unpacked;
  // Only now that the new copy is whole does the old one go.
  if (*updated && !removeInstalledCopy(*path)) {
    logError(failure);
    return false;
  }
  if (!QDir().rename(source, *path)) {
    logError(failure);
    return false;
  }
  return true;
}

void SupportExtras::downloadEnded() {
  // Earlier downloads of a batch stop here; the last one goes on to report for all of them.
  if (--downloads_ > 0) return;
  downloads_ = 0;
  emit downloadsDidEnd();
  if (installedAutomatically_ == 0 && updatedAutomatically_ == 0) return;
  const QString title =
      applicationTitle_.isEmpty() ? QCoreApplication::applicationName() : applicationTitle_;
  QString subtitle, text;
  // With 2 installed and 3 updated, the subtitle is "2 extras installed." and the text "3 extras
  // updated."; with updates alone, their count moves up to the subtitle.
  if (installedAutomatically_ > 0) {
    subtitle = webKitTr("%d extras installed.").replace(u"%d"_qs, QString::number(installedAutomatically_));
    if (updatedAutomatically_ > 0)
      text = webKitTr("%d extras updated.").replace(u"%d"_qs, QString::number(updatedAutomatically_));
  } else {
    subtitle = webKitTr("%d extras updated.").replace(u"%d"_qs, QString::number(updatedAutomatically_));
  }
  // Cleared before the notifier runs, so the next batch starts counting from zero.
  installedAutomatically_ = updatedAutomatically_ = 0;
  if (notifier_)
    notifier_(title, subtitle, text);
  else
    sendDesktopNotification(title, subtitle, text);
}

void SupportExtras::removeExtra(const QString& urlOrName) {
  const QUrl url(urlOrName);
  const QString name = url.isValid() && !url.scheme().isEmpty() ? extraName(url)
                                                                 : urlOrName.mid(urlOrName.lastIndexOf(u'/') + 1);
  services::Defaults& defaults = feed_.defaults();
  QVariantMap installed = defaults.dictionaryForKey(QString::fromLatin1(InstalledExtrasKey));
  const QString path = installed.value(name).toString();
  // Also called for a name with no recorded copy, then with an empty path.
  delegate().willRemoveExtraAtPath(path);
  if (!path.isEmpty()) {
    if (removeInstalledCopy(path)) {
      QStringList removed = removedExtras();
      // Remembered so that installExtrasAutomatically skips the extra although the feed still
      // offers it.
      if (!removed.contains(name)) removed.append(name);
      QVariantMap dates = defaults.dictionaryForKey(QString::fromLatin1(InstallationDatesKey));
      dates.remove(name);
      installed.remove(name);
      defaults.setValue(QVariant(QVariantList(removed.begin(), removed.end())), QString::fromLatin1(RemovedExtrasKey));
      defaults.setValue(dates, QString::fromLatin1(InstallationDatesKey));
      defaults.setValue(installed, QString::fromLatin1(InstalledExtrasKey));
    } else {
      logWarning(u"Couldn't remove path %1"_qs.arg(path));
    }
  }
  emit extraRemoved(name);
  delegate().didRemoveExtraAtPath(path);
}

// Also writes: entries whose path has vanished are dropped from the stored records. Their names do
// not join the removed list, so the feed may install them again.
std::optional<QVariantMap> SupportExtras::installedExtras() {
  services::Defaults& defaults = feed_.defaults();
  if (!defaults.hasValue(QString::fromLatin1(InstalledExtrasKey))) return std::nullopt;
  QVariantMap installed = defaults.dictionaryForKey(QString::fromLatin1(InstalledExtrasKey));
  QVariantMap dates = defaults.dictionaryForKey(QString::fromLatin1(InstallationDatesKey));
  bool pruned = false;
  for (auto it = installed.begin(); it != installed.end();) {
    const QFileInfo info(it.value().toString());
    // A dangling link still counts as installed.
    if (info.exists() || info.isSymLink()) {
      ++it;
      continue;
    }
    // The date goes first, because erase invalidates the iterator that supplies the key.
    dates.remove(it.key());
    it = installed.erase(it);
    pruned = true;
  }
  if (pruned) {
    defaults.setValue(installed, QString::fromLatin1(InstalledExtrasKey));
    defaults.setValue(dates, QString::fromLatin1(InstallationDatesKey));
  }
  return installed;
}

QVariantMap SupportExtras::installationDates() const {
  return feed_.defaults().dictionaryForKey(QString::fromLatin1(InstallationDatesKey));
}

QStringList SupportExtras::removedExtras() const {
  QStringList names;
  for (const QVariant& v : feed_.defaults().arrayForKey(QString::fromLatin1(RemovedExtrasKey)))
    names.append(v.toString());
  return names;
}

void SupportExtras::installExtrasAutomatically() {
  const std::optional<SupportFeedItems> items = feed_.supportFeedItems();
  if (!items || items->isEmpty()) return;
  // One snapshot serves the whole loop; installs started below change the records only later, from
  // the event loop.
  const QVariantMap installed = feed_.defaults().dictionaryForKey(QString::fromLatin1(InstalledExtrasKey));
  const QVariantMap dates = installationDates();
  const QStringList removedNames = removedExtras();
  const QSet<QString> removed(removedNames.begin(), removedNames.end());
  for (const QVariant& v : *items) {
    const QVariantMap item = v.toMap();
    const QVariantList enclosures = item.value(u"enclosures"_qs).toList();
    // An item is represented by its first enclosure; further ones are ignored.
    if (enclosures.isEmpty()) continue;
    const QString link = enclosures.first().toMap().value(u"url"_qs).toString();
    const QUrl url(link, QUrl::StrictMode);
    if (link.isEmpty() || !url.isValid() || !web::isScheme(url.scheme(), 3)) continue;
    const QString name = extraName(url);
    if (removed.contains(name)) continue;
    if (installed.contains(name)) {
      const QDateTime installedAt = dates.value(name).toDateTime();
      // A recorded extra without a valid date cannot be compared and is fetched again.
      if (installedAt.isValid()) {
        const QString dateText = item.value(u"date"_qs).toString();
        const QDateTime offered = dateText.isEmpty() ? QDateTime() : text::date(dateText);
        // The offer must be more than one second newer than the time of installation: installed at
        // 10:00:00.000, an item dated 10:00:01.000 is skipped and one dated 10:00:02.000 is
        // fetched. An item without a readable date counts as not newer.
        if (!offered.isValid() || offered.toMSecsSinceEpoch() <= installedAt.toMSecsSinceEpoch() + 1000) continue;
      }
    }
    // Each call raises the counter at once while the results arrive later, so all items of this
    // loop share one batch and one notification.
    installExtra(url, true);
  }
}

bool SupportExtras::shouldInstallExtrasAutomatically() const {
  return feed_.defaults().boolForKey(QString::fromLatin1(InstallSupportExtrasAutomaticallyKey), false);
}

void SupportExtras::setShouldInstallExtrasAutomatically(bool install) {
  // Ignored until the feed is ready, and an unchanged value is not written again.
  if (!feed_.isFeedReady() || install == shouldInstallExtrasAutomatically()) return;
  feed_.defaults().setBool(install, QString::fromLatin1(InstallSupportExtrasAutomaticallyKey));
  // Acts on the feed items already held instead of waiting for the next feed to arrive.
  if (install) installExtrasAutomatically();
}

}  // namespace orvix::assistants
