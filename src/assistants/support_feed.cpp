/*
 * Fetches a feed of support items, keeps it in memory and in a cache file, and remembers in the
 * defaults which links have been read. loadSupportFeedItems builds the address, reads the cache
 * the first time and then either starts the timer or fetches at once. The reply goes to received,
 * which lets only a complete feed through to setSupportFeedItems; that swaps the list under lock_,
 * writes the cache and announces the change on the object's own thread. The product or application
 * name has to be set before loading, or there is no address to ask. The free functions classify
 * items, take names from enclosure URLs and prepare texts for the exports.
 */
#include "assistants/support_feed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include "platform/atomic_file.h"
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QUrlQuery>

#include "formats/charsets.h"
#include "formats/feeds/feeds.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "services/defaults.h"
#include "services/maker_site.h"
#include "services/system/host_identifiers.h"
#include "services/process_queries.h"
#include "services/property_list.h"
#include "text/string_cleaning.h"

namespace orvix::assistants {

namespace {

constexpr char LastCheckKey[] = "SupportFeedLastCheck";
constexpr char ReadExtrasKey[] = "ReadExtras";
constexpr char ShowSupportAssistantKey[] = "ShowSupportAssistant";

// Not owned. Whoever sets it keeps the feed alive until another pointer or null is set.
SupportFeed* sharedOverride = nullptr;

// The reference date of stored times: 1 January 2001, UTC.
const QDateTime& referenceDate() {
  static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
  return date;
}

// Escapes characters that would end or split a query parameter, so "A&B" becomes "A%26B".
QString escapedParameter(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// UTF-8 percent-decoding that fails (null) on bytes that are no UTF-8.
QString strictlyDecoded(const QString& escaped) {
  const QByteArray bytes = QByteArray::fromPercentEncoding(escaped.toLatin1());
  // The stateless decoder reports a sequence cut off at the end as an error instead of waiting for
  // more bytes. A lone "%C3" therefore gives null.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return QString();
  // An empty input must not look like a failure, so it comes back as an empty string that isn't
  // null.
  return text.isNull() ? QString(u""_qs) : text;
}

// The path without its last extension (a name that is only an extension
// stays as it is).
QString withoutExtension(const QString& name) {
  // "a.tar.gz" becomes "a.tar". With the dot at position 0, as in ".zip", or with no dot, the name
  // is kept.
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? name.left(dot) : name;
}

QString lastEncodedPathComponent(const QUrl& url) {
  // Works on the encoded path, so an escaped slash inside a name doesn't split it: "x/a%2Fb.zip"
  // gives "a%2Fb.zip".
  const QString path = url.path(QUrl::FullyEncoded);
  return path.mid(path.lastIndexOf(u'/') + 1);
}

// The first enclosure's URL of an item with exactly one enclosure; null
// otherwise.
QString singleEnclosureURL(const QVariantMap& item) {
  const QVariantList enclosures = item.value(u"enclosures"_qs).toList();
  if (enclosures.size() != 1) return QString();
  return enclosures.first().toMap().value(u"url"_qs).toString();
}

QString firstTag(const QVariantMap& item) {
  const QVariantList tags = item.value(u"tags"_qs).toList();
  return tags.isEmpty() ? QString() : tags.first().toString();
}

// One field of a tab-separated line: tabs and line ends become spaces.
QString sheetField(QString text) {
  for (QChar& c : text)
    if (c == u'\t' || c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) c = u' ';
  return text;
}

// A value inside a quoted strings-file literal.
QString stringsLiteral(const QString& text) {
  QString out;
  out.reserve(text.size());
  // One pass over the characters, so a backslash added for a quote or line end isn't escaped a
  // second time.
  for (QChar c : text) {
    switch (c.unicode()) {
      case u'\\': out += u"\\\\"; break;
      case u'"': out += u"\\\""; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes UTF-8 and reports success only if the whole text was taken. In the atomic way a short
// write cancels the file instead of committing a cut-off text; the plain way empties an existing
// file as soon as it is opened.
bool writeText(const QString& path, const QString& text, bool atomically) {
  const QByteArray bytes = text.toUtf8();
  if (atomically) {
    AtomicFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes) != bytes.size()) {
      file.cancelWriting();
      return false;
    }
    return file.commit();
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(bytes) == bytes.size();
}

QString defaultLanguage() {
  const QStringList languages = QLocale::system().uiLanguages();
  const QString first = languages.isEmpty() ? QString() : languages.first();
  // Keeps the language part alone, so "de-CH" and "de_AT" both give "de". Other languages, and an
  // empty list, end up as "en".
  const QString base = first.section(u'-', 0, 0).section(u'_', 0, 0);
  return base.compare(u"de"_qs, Qt::CaseInsensitive) == 0 || base.compare(u"German"_qs, Qt::CaseInsensitive) == 0
             ? u"de"_qs
             : u"en"_qs;
}

}  // namespace

// Matches a part of a tag without regard to case: the category "rule" also finds the tag "Rules".
// An empty category would be part of every tag, so it is refused first.
bool supportFeedItemMatchesCategory(const SupportFeedItem& item, const QString& category) {
  if (category.isEmpty()) return false;
  const QVariantList tags = item.value(u"tags"_qs).toList();
  for (const QVariant& tag : tags)
    if (tag.toString().contains(category, Qt::CaseInsensitive)) return true;
  return false;
}

// Decides whether an item of a new feed was already in the old one. The guid goes before the link,
// and an item with neither gives an empty string, which setSupportFeedItems leaves out of its
// comparison.
QString supportFeedItemIdentity(const SupportFeedItem& item) {
  const QString guid = item.value(u"guid"_qs).toString();
  if (!guid.isEmpty()) return guid.toLower();
  return item.value(u"link"_qs).toString().toLower();
}

// A port in the configured host is cut off and not compared, so "name:8080" matches a URL on
// "name" with whatever port. An empty host matches nothing, or a URL without a host would match a
// host that isn't configured.
bool supportHostMatches(const QUrl& url, const QString& host) {
  if (host.isEmpty()) return false;
  const qsizetype colon = host.lastIndexOf(u':');
  const QString name = colon > 0 && !host.contains(u']') ? host.left(colon) : host;
  return url.host().compare(name, Qt::CaseInsensitive) == 0;
}

SupportHosts SupportHosts::standard() { return forDomain(services::makerDomain()); }

SupportHosts SupportHosts::forDomain(const QString& domain) {
  SupportHosts hosts;
  // Without a domain the hosts stay empty, and buildFeedURL then has no address to build.
  if (domain.isEmpty()) return hosts;
  const auto host = [&domain](const char* sub) { return services::makerHost(QString::fromLatin1(sub), domain); };
  hosts.webServiceHost = host("api");
  hosts.webSiteHost = host("www");
  hosts.supportAssistantHost = host("assistant");
  // The maker's own download bucket is named after the domain's first label.
  hosts.downloadHosts = {host("www"), domain, host("download"), host("test"),
                         domain.section(u'.', 0, 0) + u"-downloads.s3.amazonaws.com"_qs};
  hosts.testHost = host("test");
  return hosts;
}

// No value means that the file can't be read or doesn't hold a list. An empty list is a valid
// result, and elements that aren't maps are dropped.
std::optional<SupportFeedItems> readSupportFeedCache(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const std::optional<QVariant> value = services::propertyListFromData(file.readAll());
  if (!value || value->typeId() != QMetaType::QVariantList) return std::nullopt;
  SupportFeedItems items;
  for (const QVariant& element : value->toList())
    if (element.typeId() == QMetaType::QVariantMap) items.append(element);
  return items;
}

// Traced for "01)%20My%20Rule___2.rule.zip": two extensions go, decoding gives "01) My Rule___2",
// the cut at the three underscores leaves "01) My Rule", and dropping the number leaves "My Rule".
// A name that isn't valid UTF-8 gives an empty result.
QString supportFeedStringsName(const QString& enclosureURL) {
  const QString last = lastEncodedPathComponent(QUrl(enclosureURL));
  QString name = strictlyDecoded(withoutExtension(withoutExtension(last)));
  const qsizetype cut = name.indexOf(u"___"_qs);
  if (cut >= 0) name.truncate(cut);
  qsizetype start = 0, end = name.size();
  while (start < end && name[start] == u'_') ++start;
  while (end > start && name[end - 1] == u'_') --end;
  name = name.mid(start, end - start);
  qsizetype i = 0;
  while (i < name.size() && (name[i].isDigit() || name[i] == u'.')) ++i;
  // The leading digits go only if a bracket or space follows and something comes after that. A
  // name such as "2024" is therefore kept whole.
  if (i >= 1 && i + 1 < name.size() && (name[i] == u')' || name[i] == u' ')) name = name.mid(i + 1).trimmed();
  return name;
}

// Titled promotions and updates get a notification of their own, and the rest share one at the
// end. One promotion and three other items make two notifications, the second reading "3 new
// extras available." An invalid value converts to an empty list and gives none.
QList<SupportFeedUserNotification> userNotificationsForNewSupportFeedItems(const QVariant& newItems,
                                                                           const QString& applicationTitle) {
  QList<SupportFeedUserNotification> notifications;
  const QString action = QCoreApplication::translate("VXWelcomeAssistant", "Show Extras");
  const QVariantMap base{{u"UserNotificationName"_qs, u"SidebarExtrasNotification"_qs}};
  auto make = [&](const QString& subtitle, const QVariant& item) {
    QVariantMap info = base;
    // The item itself is attached only where the notification is about a single one, so the
    // receiver must expect the entry to be missing.
    if (item.isValid()) info.insert(u"SidebarExtra"_qs, item);
    notifications.append({applicationTitle, subtitle, action, info});
  };
  QVariantList others;
  for (const QVariant& v : newItems.toList()) {
    const QVariantMap item = v.toMap();
    const QString title = item.value(u"title"_qs).toString();
    // Promotion is tested first, so an item tagged both ways is announced as a promotion. Without
    // a title neither text can be filled in, and the item joins the rest.
    if (!title.isEmpty() && supportFeedItemMatchesCategory(item, u"promotion"_qs))
      make(QCoreApplication::translate("VXWelcomeAssistant", "New promotion \"%1\".").arg(title), v);
    else if (!title.isEmpty() && supportFeedItemMatchesCategory(item, u"update"_qs))
      make(QCoreApplication::translate("VXWelcomeAssistant", "New update \"%1\".").arg(title), v);
    else
      others.append(v);
  }
  if (others.size() == 1 && !others.first().toMap().value(u"title"_qs).toString().isEmpty())
    make(QCoreApplication::translate("VXWelcomeAssistant", "New extra \"%1\" available.")
             .arg(others.first().toMap().value(u"title"_qs).toString()),
         others.first());
  else if (!others.isEmpty())
    make(QCoreApplication::translate("VXWelcomeAssistant", "%1 new extras available.").arg(others.size()), QVariant());
  return notifications;
}

// --- SupportFeed ----------------------------------------------------------

SupportFeed& SupportFeed::shared() {
  // Tested before the static below, so a feed set through setShared keeps the standard one from
  // being made.
  if (sharedOverride) return *sharedOverride;
  static SupportFeed* feed = [] {
    Environment environment;
    // The folder is fixed by the first call, so the application object must exist and have its
    // final name by then. The application object is also the feed's parent and deletes it.
    environment.supportFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                    .filePath(QCoreApplication::applicationName());
    return new SupportFeed(environment, QCoreApplication::instance());
  }();
  return *feed;
}

void SupportFeed::setShared(SupportFeed* feed) { sharedOverride = feed; }

// The parameter has been moved from by the time the hosts are worked out, so they read
// environment_. That requires environment_ to be declared before hosts_ in the class, since
// members are initialised in that order.
SupportFeed::SupportFeed(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), hosts_(SupportHosts::forDomain(services::makerDomain(environment_.defaults))) {
  refreshTimer_.setSingleShot(true);
  connect(&refreshTimer_, &QTimer::timeout, this, &SupportFeed::refreshSupportFeedItems);
}

SupportFeed::~SupportFeed() = default;

services::Defaults& SupportFeed::defaults() const {
  return environment_.defaults ? *environment_.defaults : services::Defaults::standard();
}

QDateTime SupportFeed::now() const {
  // Time calculations in this class go through here, so a clock given in the environment moves
  // them all. The refresh timer itself still runs in real time.
  return environment_.now ? environment_.now() : QDateTime::currentDateTimeUtc();
}

// Seconds with milliseconds as the fraction: one and a half seconds after the reference date is
// 1.5. The stored last check uses the same scale.
double SupportFeed::nowSinceReferenceDate() const { return referenceDate().msecsTo(now()) / 1000.0; }

// Stores the values and does nothing else. A new address takes effect with the next
// loadSupportFeedItems.
void SupportFeed::setProduct(const QString& product, const QString& edition, int version) {
  product_ = product;
  edition_ = edition;
  version_ = version;
}

QUrl SupportFeed::buildFeedURL() const {
  const QString language = environment_.language.isNull() ? defaultLanguage() : environment_.language;
  QString s;
  // No maker's host named by this installation: there is no feed to ask for.
  if (!product_.isEmpty() && !edition_.isEmpty() && !hosts_.webServiceHost.isEmpty()) {
    // The values go in with a single arg call, which replaces the markers in one pass. With
    // chained calls an escape inside a value, such as "%20", could be taken for a marker.
    s = u"https://%1/2/apps/supportmaterials.xml.php?product=%2&edition=%3&version=%4&lang=%5"_qs.arg(
        hosts_.webServiceHost, escapedParameter(product_), escapedParameter(edition_), QString::number(version_),
        language);
  } else if (!applicationName_.isEmpty() && !hosts_.webSiteHost.isEmpty()) {
    s = u"https://%1/fileadmin/templates/filemaker/feeds/supportmaterials.php?app=%2&lang=%3"_qs.arg(
        hosts_.webSiteHost, applicationName_, language);
  } else {
    return QUrl();
  }
  // A null string in the environment means that the system is asked. An empty one is a value and
  // is used as it stands, and the same goes for the two below.
  const QString bundleVersion =
      environment_.bundleVersion.isNull() ? QCoreApplication::applicationVersion() : environment_.bundleVersion;
  // An application-specific pseudonym, never the machine's own identifiers.
  const QString uid =
      environment_.deviceIdentifier.isNull() ? services::uniqueDeviceIdentifier() : environment_.deviceIdentifier;
  const QString os =
      environment_.osVersion.isNull() ? services::operatingSystemShortVersionString() : environment_.osVersion;
  s += u"&vn=%1&uid=%2&os=%3"_qs.arg(escapedParameter(bundleVersion), escapedParameter(uid), escapedParameter(os));
  const QUrl url(s, QUrl::StrictMode);
  // Callers test for an empty URL, so an invalid one is turned into that.
  return url.isValid() ? url : QUrl();
}

// A stored number other than 0 switches the feed on. A missing value or a text such as "YES"
// leaves it off, and then loadSupportFeedItems does nothing.
bool SupportFeed::nativeAssistantsEnabled() const {
  const QVariant value = defaults().objectForKey(QString::fromLatin1(NativeAssistantsKey));
  switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::Double:
      return value.toDouble() != 0;
    default:
      return false;
  }
}

void SupportFeed::loadSupportFeedItems() {
  if (!nativeAssistantsEnabled()) return;
  const QUrl url = buildFeedURL();
  if (url.isEmpty()) return;
  // On the first call there is no earlier address, which counts as unchanged, so the stored time
  // of the last check still applies after a restart. A different address later on is fetched
  // without waiting.
  const bool unchanged = feedURL_.isEmpty() || feedURL_ == url;
  feedURL_ = url;
  // The cache is read once, before the delay is worked out, because an empty or missing list means
  // that fetching can't wait.
  if (!feedReady_) {
    setSupportFeedItems(readSupportFeedCache(supportFeedFile()));
    feedReady_ = true;
  }
  double delay = 0;
  const double lastCheck = defaults().doubleForKey(QString::fromLatin1(LastCheckKey));
  const std::optional<SupportFeedItems> items = supportFeedItems();
  if (unchanged && lastCheck > 0 && items && !items->isEmpty())
    delay = lastCheck + SupportFeedCheckInterval - nowSinceReferenceDate();
  // Removes the earlier appointment, so that repeated calls don't leave an old one standing. Both
  // branches below make a new one.
  refreshTimer_.stop();
  refreshDue_ = QDateTime();
  if (delay > 0)
    scheduleRefresh(delay);
  else
    refreshSupportFeedItems();
}

// The due time is noted beside the timer because secondsUntilNextFetch measures against now(),
// which may be a given clock.
void SupportFeed::scheduleRefresh(double delaySeconds) {
  refreshDue_ = now().addMSecs(qint64(delaySeconds * 1000));
  refreshTimer_.start(std::chrono::milliseconds(qint64(delaySeconds * 1000)));
}

// Returns -1 when nothing is scheduled, that is before the first load or while the feed is
// switched off from the start.
double SupportFeed::secondsUntilNextFetch() const {
  if (!refreshTimer_.isActive() || !refreshDue_.isValid()) return -1;
  return now().msecsTo(refreshDue_) / 1000.0;
}

void SupportFeed::refreshSupportFeedItems() {
  if (!feedURL_.isEmpty()) {
    if (!network_) {
      network_ = new QNetworkAccessManager(this);
      network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    QNetworkRequest request(feedURL_);
    // No cookies and no cache: every fetch is a fresh, anonymous request.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Ends a stalled transfer with an error. The finished handler still runs then, so fetching_
    // goes down again.
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network_->get(request);
    ++fetching_;
    // The feed is the context object, so a reply that ends after the feed is gone calls nothing.
    // The reply is the sender of this signal and is therefore deleted later, not here.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
      reply->deleteLater();
      --fetching_;
      // Certificate and other transport errors leave no data to read.
      received(reply->error() == QNetworkReply::NoError || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                   ? reply->readAll()
                   : QByteArray());
    });
    // Noted when the request is sent, not when it succeeds. A failed fetch thus waits for the next
    // interval like a successful one, as long as there are items to show.
    defaults().setDouble(nowSinceReferenceDate(), QString::fromLatin1(LastCheckKey));
  }
  refreshTimer_.stop();
  scheduleRefresh(SupportFeedCheckInterval);
}

// On failure the current items and the cache file stay as they are, and listeners are told false.
void SupportFeed::received(const QByteArray& data) {
  if (data.isEmpty()) {
    emit supportFeedDidArrive(false);
    return;
  }
  const QString text = formats::stringWithMarkupData(data, QString(), 4, feedURL_.toString());
  bool complete = false;
  // A download that broke off may still contain readable items. Taking it would make the missing
  // ones vanish from the list and count as new the next time.
  if (text.isEmpty() || !formats::isFeedComplete(text, &complete) || !complete) {
    logWarning("Downloaded support feed is invalid/incomplete.");
    emit supportFeedDidArrive(false);
    return;
  }
  // The change is announced inside this call, so listeners have the new items before they hear
  // that the feed arrived. An unchanged feed announces no change but still counts as arrived.
  setSupportFeedItems(formats::getItemsOfFeed(text, feedURL_.toString()));
  emit supportFeedDidArrive(true);
}

std::optional<SupportFeedItems> SupportFeed::supportFeedItems() const {
  // Only the pointer is copied under the lock. The list behind it is constant and kept alive by
  // this copy, so the caller's copy can be made after the lock is released.
  std::shared_ptr<const SupportFeedItems> items;
  {
    std::lock_guard<std::mutex> guard(lock_);
    items = items_;
  }
  if (!items) return std::nullopt;
  return *items;
}

void SupportFeed::setSupportFeedItems(const std::optional<SupportFeedItems>& items) {
  std::shared_ptr<const SupportFeedItems> next = items ? std::make_shared<const SupportFeedItems>(*items) : nullptr;
  // Stays invalid if there was no earlier list with items or if the list is being removed. The
  // first feed after installation, and the cache at start, are therefore not reported as news.
  QVariant newItems;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const bool equal = (!items_ && !next) || (items_ && next && *items_ == *next);
    // The same content causes no file access and no announcement.
    if (equal) return;
    // New items are those whose identity wasn't in the old list: after A and B, a feed with B and
    // C reports C. Items without an identity are skipped on both sides, since nothing could be
    // said about them.
    if (items_ && !items_->isEmpty() && next) {
      QSet<QString> known;
      for (const QVariant& old : *items_) {
        const QString identity = supportFeedItemIdentity(old.toMap());
        if (!identity.isEmpty()) known.insert(identity);
      }
      SupportFeedItems added;
      for (const QVariant& item : *next) {
        const QString identity = supportFeedItemIdentity(item.toMap());
        if (!identity.isEmpty() && !known.contains(identity)) added.append(item);
      }
      newItems = added;
    }
    items_ = next;
    // Removing the list leaves the cache file in place.
    if (next) {
      // Written under the lock so that two replacements never interleave
      // their files; the rename makes the new file appear whole.
      const QString path = supportFeedFile();
      QDir().mkpath(QFileInfo(path).absolutePath());
      AtomicFile file(path);
      const QByteArray bytes = services::binaryPropertyListFromValue(QVariant(*next));
      // A failed write is only logged. The new list is already in memory and is announced all the
      // same.
      if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
          !file.commit())
        logError(u"Couldn't write the support feed cache %1"_qs.arg(path));
    }
  }
  // Observers run on the object's thread; a caller on another thread hands
  // the announcement over and does not wait for it.
  if (QThread::currentThread() == thread())
    announce(newItems);
  else
    QMetaObject::invokeMethod(this, [this, newItems] { announce(newItems); }, Qt::QueuedConnection);
}

// Must run without lock_ held, because listeners ask for the items and supportFeedItems takes the
// same lock, which can't be taken twice. The unread count is announced as well, since it depends
// on the items.
void SupportFeed::announce(const QVariant& newItems) {
  emit supportFeedItemsDidChange(newItems);
  NotificationCenter::defaultCenter().post(QString::fromLatin1(SupportFeedItemsDidChangeNotification), newItems);
  emit numberOfUnreadSupportFeedItemsDidChange();
  NotificationCenter::defaultCenter().post(QString::fromLatin1(NumberOfUnreadSupportFeedItemsDidChangeNotification));
}

QString SupportFeed::supportFeedFile() const {
  // The check disappears in release builds, so the folder has to be set by whoever makes the feed.
  Q_ASSERT_X(!environment_.supportFolder.isEmpty(), "SupportFeed", "no application-support folder");
  return QDir(environment_.supportFolder).filePath(QString::fromLatin1(SupportFeedFileName));
}

SupportFeedItems SupportFeed::supportFeedItemsForCategory(const QString& category) const {
  const SupportFeedItems all = supportFeedItems().value_or(SupportFeedItems());
  // Null asks for the whole feed. An empty category that isn't null matches no item, as
  // supportFeedItemMatchesCategory refuses it.
  if (category.isNull()) return all;
  SupportFeedItems matching;
  for (const QVariant& item : all)
    if (supportFeedItemMatchesCategory(item.toMap(), category)) matching.append(item);
  return matching;
}

qsizetype SupportFeed::numberOfSupportFeedItemsForCategory(const QString& category) const {
  return supportFeedItemsForCategory(category).size();
}

QStringList SupportFeed::readExtras() const {
  QStringList links;
  for (const QVariant& v : defaults().arrayForKey(QString::fromLatin1(ReadExtrasKey))) links.append(v.toString());
  return links;
}

void SupportFeed::storeReadExtras(const QStringList& links) {
  QVariantList list;
  for (const QString& link : links) list.append(link);
  defaults().setValue(list, QString::fromLatin1(ReadExtrasKey));
}

qsizetype SupportFeed::numberOfUnreadSupportFeedItemsForCategory(const QString& category) const {
  const QStringList links = readExtras();
  // The set is built once, so the stored list isn't searched again for each item. Items without a
  // link can't be marked and are not counted: with links a, b and none, and a read, the count is
  // 1.
  const QSet<QString> read(links.begin(), links.end());
  qsizetype count = 0;
  for (const QVariant& item : supportFeedItemsForCategory(category)) {
    const QString link = item.toMap().value(u"link"_qs).toString();
    if (!link.isEmpty() && !read.contains(link)) ++count;
  }
  return count;
}

// The link is compared exactly, including case, unlike the identity used to find new items.
bool SupportFeed::isSupportFeedItemUnread(const SupportFeedItem& item) const {
  const QString link = item.value(u"link"_qs).toString();
  return !link.isEmpty() && !readExtras().contains(link);
}

void SupportFeed::markSupportFeedItemAsRead(const SupportFeedItem& item) {
  const QString link = item.value(u"link"_qs).toString();
  if (link.isEmpty()) return;
  QStringList links = readExtras();
  // An item already read changes nothing and sends no signal, so callers may mark it again on
  // every display. The item needn't be in the current feed.
  if (links.contains(link)) return;
  links.append(link);
  storeReadExtras(links);
  emit numberOfUnreadSupportFeedItemsDidChange();
  NotificationCenter::defaultCenter().post(QString::fromLatin1(NumberOfUnreadSupportFeedItemsDidChangeNotification));
}

// Collects the links first, then stores and announces once for the whole category. The test
// against the growing list keeps a link shared by two items from being stored twice.
void SupportFeed::markSupportFeedItemsAsReadForCategory(const QString& category) {
  QStringList links = readExtras();
  bool added = false;
  for (const QVariant& item : supportFeedItemsForCategory(category)) {
    const QString link = item.toMap().value(u"link"_qs).toString();
    if (!link.isEmpty() && !links.contains(link)) {
      links.append(link);
      added = true;
    }
  }
  if (!added) return;
  storeReadExtras(links);
  emit numberOfUnreadSupportFeedItemsDidChange();
  NotificationCenter::defaultCenter().post(QString::fromLatin1(NumberOfUnreadSupportFeedItemsDidChangeNotification));
}

void SupportFeed::markSupportFeedItemsAsUnread() {
  // With nothing stored there is nothing to undo, and listeners are spared a signal.
  if (!defaults().hasValue(QString::fromLatin1(ReadExtrasKey))) return;
  defaults().removeObjectForKey(QString::fromLatin1(ReadExtrasKey));
  emit numberOfUnreadSupportFeedItemsDidChange();
  NotificationCenter::defaultCenter().post(QString::fromLatin1(NumberOfUnreadSupportFeedItemsDidChangeNotification));
}

bool SupportFeed::shouldShowOnStartup() const {
  // Counts as on until the user's choice has been stored.
  return defaults().boolForKey(QString::fromLatin1(ShowSupportAssistantKey), true);
}

void SupportFeed::setShouldShowOnStartup(bool show) {
  defaults().setBool(show, QString::fromLatin1(ShowSupportAssistantKey));
}

bool SupportFeed::writeSupportFeedToTabSeparatedSheet(const QString& path, bool atomically) const {
  // Exports what is in the cache file, not the list in memory. Without a readable cache nothing is
  // written and the result is false.
  const std::optional<SupportFeedItems> items = readSupportFeedCache(supportFeedFile());
  if (!items) return false;
  QString text = u"Type#set{values:Script|Rule|Template}\tName#string\tDescription#text\tFilename#string\tPath#string\tNote#text\n"_qs;
  for (const QVariant& v : *items) {
    const QVariantMap item = v.toMap();
    const QString kind = firstTag(item);
    // The first tag must be exactly one of these words in lower case, which is stricter than the
    // category match used elsewhere.
    if (kind != u"script"_qs && kind != u"rule"_qs && kind != u"template"_qs) continue;
    const QString enclosure = singleEnclosureURL(item);
    if (item.value(u"enclosures"_qs).toList().size() != 1) continue;
    const QUrl url(enclosure);
    // Takes off one extension, so "My%20Rule.rule.zip" is listed as "My Rule.rule".
    const QString fileName = strictlyDecoded(withoutExtension(lastEncodedPathComponent(url)));
    const QString installPath = QUrlQuery(url).queryItemValue(u"installpath"_qs, QUrl::FullyDecoded);
    const QString description = text::stringByRemovingMultipleWhiteSpaces(item.value(u"description"_qs).toString());
    // The single arg call keeps a title containing "%3" from being filled with another column. The
    // kind gets a capital, "script" becoming "Script", to fit the values named in the header line.
    text += u"%1\t%2\t%3\t%4\t%5\n"_qs.arg(kind.left(1).toUpper() + kind.mid(1),
                                         sheetField(item.value(u"title"_qs).toString()), sheetField(description),
                                         sheetField(fileName), sheetField(installPath));
  }
  return writeText(path, text, atomically);
}

bool SupportFeed::writeSupportFeedToStrings(const QString& path, const QString& type, bool atomically) const {
  const std::optional<SupportFeedItems> items = readSupportFeedCache(supportFeedFile());
  if (!items) return false;
  QString text;
  for (const QVariant& v : *items) {
    const QVariantMap item = v.toMap();
    // The type is compared exactly with the first tag, and items without exactly one enclosure are
    // left out, because the name comes from its URL.
    if (firstTag(item) != type || item.value(u"enclosures"_qs).toList().size() != 1) continue;
    // Escaped once and used as both key and value, so a quote in the name can't end the literal
    // early.
    const QString name = stringsLiteral(supportFeedStringsName(singleEnclosureURL(item)));
    text += u"\"%1\" = \"%2\";\n"_qs.arg(name, name);
  }
  return writeText(path, text, atomically);
}

}  // namespace orvix::assistants
