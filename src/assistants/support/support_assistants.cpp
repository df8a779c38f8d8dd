/*
 * Builds the rows of two assistant windows, one for installable extras and one for tips, tutorials
 * and screencasts, from a support feed, and decides when those windows are made and shown. One
 * source object serves both windows and reads the feed through the registered backend each time it
 * is asked, without caching items. The registry's state is a single object used without locking,
 * so calls belong on one thread. Backend and hooks must be set first: without a backend the lists
 * are empty. At start-up, if the feed has no items yet, a flag on the source keeps the showing
 * pending until items arrive or the wait ends.
 */
#include "assistants/support/support_assistants.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <memory>
#include <utility>

#include "assistants/assistant_support.h"
#include "assistants/web_view_availability.h"
#include "assistants/welcome_deck.h"
#include "platform/log.h"
#include "services/defaults.h"
#include "text/date_reading.h"

namespace orvix::assistants {

namespace {

// Entries must be lower case: the test is an exact match against a tag that supportFeedItemKind
// has lower-cased.
const QStringList kExtrasKinds = {u"script"_qs, u"rule"_qs,     u"batch"_qs,     u"skill"_qs,
                                  u"template"_qs, u"plugin"_qs, u"searchset"_qs, u"workflow"_qs};
const QStringList kAcademyKinds = {u"tips"_qs, u"tutorial"_qs, u"screencast"_qs};
// Qt counts this as time without any transferred bytes, not as a limit on the whole download.
constexpr int kSlideListTimeoutMilliseconds = 30000;

QString orvixTr(const char* text) { return QCoreApplication::translate("Orvix", text); }

// The process-wide state of the registry.
struct Registry {
  bool installed = false;
  // Set once the default has been looked up, even if it held no usable number; an empty
  // enableOverride then means that install() decides.
  bool enableRead = false;
  std::optional<bool> enableOverride;
  // Both windows are owned here through raw pointers; closeSharedAssistants and resetForTesting
  // delete them. Null means not made yet.
  VXAssistantWindowController* extras = nullptr;
  VXAcademyAssistant* academy = nullptr;
  VXSupportAssistantsBackend* backend = nullptr;
  VXExtrasAssistantHooks extrasHooks;
  VXSupportAssistantsActions actions;
  services::Defaults* defaults = nullptr;
  std::function<void(int, std::function<void()>)> scheduler;
};

// The state is built on first use, so a call made during static initialisation still finds it
// ready.
Registry& registry() {
  static Registry state;
  return state;
}

VXSupportAssistantsSource* gSharedSource = nullptr;

// "/a/b/" gives "b", and a path without a slash comes back unchanged. The root "/" stays "/"
// instead of becoming empty, which videoURLForPage checks for.
QString lastPathComponent(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
  const qsizetype slash = trimmed.lastIndexOf(u'/');
  return slash >= 0 && trimmed.size() > 1 ? trimmed.mid(slash + 1) : trimmed;
}

// A URL from a feed string: non-empty and valid, else an empty URL.
QUrl feedURL(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return QUrl();
  const QString text = value.toString();
  if (text.isEmpty()) return QUrl();
  const QUrl url(text, QUrl::StrictMode);
  // A relative text such as "files/a.zip" parses as a valid URL, so the scheme is tested as well.
  return url.isValid() && !url.scheme().isEmpty() ? url : QUrl();
}

// Takes a value that is already a date, or text to be parsed. Anything else gives an invalid date,
// which callers must test with isValid().
QDateTime feedDate(const QVariant& value) {
  if (value.typeId() == QMetaType::QDateTime) return value.toDateTime();
  if (value.typeId() != QMetaType::QString) return QDateTime();
  return text::date(value.toString());
}

// A feed that is not loaded and one that is loaded but empty count the same, so both make
// loadFeedIfNeeded load and keep the start-up showing waiting.
bool feedHasItems() {
  VXSupportAssistantsBackend* backend = registry().backend;
  if (!backend) return false;
  const std::optional<SupportFeedItems> items = backend->supportFeedItems();
  return items && !items->isEmpty();
}

// The added dot makes "player.vimeo.com" match "vimeo.com" but not "notvimeo.com". The comparison
// is case-sensitive, so the host must already be lower case.
bool hostIsUnder(const QString& host, const QString& domain) {
  return host == domain || host.endsWith(QStringLiteral(".") + domain);
}

// "slidelist.json" appended as a further path component.
QUrl withSlideList(QUrl url) {
  QString path = url.path();
  // With or without a final slash the result is the same: "/tutorials/a" and "/tutorials/a/" both
  // give "/tutorials/a/slidelist.json".
  if (!path.endsWith(u'/')) path += u'/';
  url.setPath(path + u"slidelist.json"_qs);
  return url;
}

}  // namespace

// --- Free functions ---

bool isExtrasKind(const QString& kind) { return kExtrasKinds.contains(kind); }
bool isAcademyKind(const QString& kind) { return kAcademyKinds.contains(kind); }

// The null result matches neither list of kinds, so an entry whose first tag is missing or not a
// string appears in neither window.
QString supportFeedItemKind(const SupportFeedItem& item) {
  const QVariantList tags = item.value(u"tags"_qs).toList();
  if (tags.isEmpty() || tags.first().typeId() != QMetaType::QString) return QString();
  return tags.first().toString().toLower();
}

// Worked examples: "%7E/Library/Scripts/" decodes to "~/Library/Scripts/", loses its final slash
// and ends as "Scripts"; "./Rules/Mail" becomes "Rules/Mail", as a relative path keeps its
// folders; "/" is emptied by the loop and gives null.
QString installLocationForHint(const QString& encodedHint) {
  QString hint = QUrl::fromPercentEncoding(encodedHint.toUtf8());
  if (hint.isEmpty()) return QString();
  while (hint.endsWith(u'/')) hint.chop(1);
  if (hint.startsWith(u"./"_qs)) hint.remove(0, 2);
  if (hint.startsWith(u'/') || hint.startsWith(u'~')) hint = lastPathComponent(hint);
  return hint.isEmpty() ? QString() : hint;
}

QUrl slideListURLForPage(const QUrl& page) {
  if (page.isEmpty() || !page.isValid() || !page.path().contains(u"/tutorials/"_qs, Qt::CaseInsensitive))
    return QUrl();
  // Query and fragment go first because withSlideList changes only the path and would carry them
  // into the request.
  return withSlideList(page.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment));
}

// Only the known video hosts give a player address; for others the result is empty and
// academyItems falls back to the page or its slides.
QUrl videoURLForPage(const QUrl& page) {
  const QString host = page.host().toLower();
  const QString identifier = lastPathComponent(page.path());
  // A bare host or a root path is refused here, before the query is looked at, so a "v" parameter
  // alone is not enough.
  if (host.isEmpty() || identifier.isEmpty() || identifier == u"/"_qs) return QUrl();
  if (hostIsUnder(host, u"vimeo.com"_qs)) {
    // all_of is true for an empty text, so this relies on the check for an empty identifier above.
    const bool digits =
        std::all_of(identifier.cbegin(), identifier.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digits) return QUrl();
    return QUrl(u"https://player.vimeo.com/video/"_qs + identifier + u"?dnt=1"_qs);
  }
  if (hostIsUnder(host, u"youtube.com"_qs) || hostIsUnder(host, u"youtu.be"_qs) ||
      hostIsUnder(host, u"youtube-nocookie.com"_qs)) {
    // For "/watch?v=abc" the last path component is only "watch", so the parameter wins; a short
    // link with the path "/abc" has no parameter and uses "abc".
    const QString v = QUrlQuery(page).queryItemValue(u"v"_qs, QUrl::FullyDecoded);
    const QString id = v.isEmpty() ? identifier : v;
    QUrl url(u"https://www.youtube-nocookie.com"_qs);
    // setPath encodes characters such as "?" in the identifier, so the text cannot start a query
    // of its own as it could if joined into the address.
    url.setPath(u"/embed/"_qs + id);
    return url;
  }
  return QUrl();
}

// --- Source ---

VXSupportAssistantsSource& VXSupportAssistantsSource::shared() {
  // The replacement is looked up on each call, so setShared works at once for later callers.
  // Windows made earlier keep the source they were given.
  if (gSharedSource) return *gSharedSource;
  static VXSupportAssistantsSource* source = new VXSupportAssistantsSource;  // lives for the process
  return *source;
}

void VXSupportAssistantsSource::setShared(VXSupportAssistantsSource* source) { gSharedSource = source; }

VXSupportAssistantsSource::VXSupportAssistantsSource(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {
  // Redirects are followed, except from https to plain http.
  network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

VXSupportAssistantsSource::~VXSupportAssistantsSource() = default;

// Only windows that already exist are refreshed; none is made for a refresh. A pending start-up
// showing comes last and may make them.
void VXSupportAssistantsSource::supportFeedItemsDidChange() {
  Registry& state = registry();
  VXSupportAssistants::updateFooterLinks();
  if (state.extras && state.extrasHooks.reloadItems) state.extrasHooks.reloadItems(state.extras);
  if (state.academy) state.academy->reloadItems();
  // A change that leaves the feed empty keeps the flag set, so the wait goes on. Clearing it
  // before showing makes the later timer call return without showing the windows again.
  if (pendingStartupShow_ && feedHasItems()) {
    pendingStartupShow_ = false;
    VXSupportAssistants::showAssistantsNow();
  }
}

// Builds new item objects on each call, so installed and update states are as current as the
// backend's answers. An entry of another kind, or without a usable download, is skipped silently.
VXExtraItems VXSupportAssistantsSource::extraItems() {
  VXExtraItems items;
  VXSupportAssistantsBackend* backend = registry().backend;
  if (!backend) return items;
  const std::optional<SupportFeedItems> feed = backend->supportFeedItems();
  if (!feed) return items;
  const QVariantMap installed = backend->installedExtras();
  const QVariantMap dates = backend->installationDates();
  for (const QVariant& value : *feed) {
    const SupportFeedItem entry = value.toMap();
    const QString kind = supportFeedItemKind(entry);
    if (!isExtrasKind(kind)) continue;
    const QVariantList enclosures = entry.value(u"enclosures"_qs).toList();
    // Exactly one download is required: with none there is nothing to install, and with several
    // nothing tells which one is meant.
    if (enclosures.size() != 1) continue;
    const QVariantMap enclosure = enclosures.first().toMap();
    const QUrl url = feedURL(enclosure.value(u"url"_qs));
    if (url.isEmpty()) continue;

    auto item = std::make_shared<VXExtraItem>();
    // The identifier stays percent-encoded because it is the key into the installed and date maps;
    // only the file name shown is decoded. A path ending in "My%20Rule.zip" gives the identifier
    // "My%20Rule.zip" and the file name "My Rule.zip".
    item->identifier = lastPathComponent(url.path(QUrl::FullyEncoded));
    const QString decoded = QUrl::fromPercentEncoding(item->identifier.toUtf8());
    item->fileName = decoded.isEmpty() ? item->identifier : decoded;
    const QString title = entry.value(u"title"_qs).toString();
    item->title = title.isEmpty() ? item->fileName : title;
    item->itemDescription = entry.value(u"description"_qs).toString();
    item->category = kind;
    item->byteCount = enclosure.value(u"length"_qs).toLongLong();
    item->date = feedDate(entry.value(u"date"_qs));
    // The hint is taken still encoded because installLocationForHint decodes it. Decoding twice
    // would turn "a%2525" into "a%" instead of "a%25".
    item->installLocation =
        installLocationForHint(QUrlQuery(url).queryItemValue(u"installpath"_qs, QUrl::FullyEncoded));
    item->installed = installed.contains(item->identifier);
    item->installedPath = installed.value(item->identifier).toString();
    // Installing and removing read the download address back from here.
    item->representedObject = url;
    if (item->installed) {
      const QDateTime installedAt = dates.value(item->identifier).toDateTime();
      // The feed date must be more than a second later than the installation: a difference of 1000
      // ms is no update, 1001 ms is one. If either date is invalid, no update is offered.
      item->updateAvailable =
          item->date.isValid() && installedAt.isValid() && item->date.toMSecsSinceEpoch() - installedAt.toMSecsSinceEpoch() > 1000;
    }
    items.append(item);
  }
  return items;
}

// Each entry is given slides, a video or a plain page to open. An entry without a usable link is
// still listed, with whatever its description offers.
QList<VXAcademyItem> VXSupportAssistantsSource::academyItems() {
  QList<VXAcademyItem> items;
  VXSupportAssistantsBackend* backend = registry().backend;
  if (!backend) return items;
  const std::optional<SupportFeedItems> feed = backend->supportFeedItems();
  if (!feed) return items;
  const QString displayName = applicationDisplayName();
  for (const QVariant& value : *feed) {
    const SupportFeedItem entry = value.toMap();
    const QString kind = supportFeedItemKind(entry);
    if (!isAcademyKind(kind)) continue;
    const QUrl page = feedURL(entry.value(u"link"_qs));
    const QUrl slideList = slideListURLForPage(page);
    const QUrl video = kind == u"screencast" && !page.isEmpty() ? videoURLForPage(page) : QUrl();

    VXAcademyItem item;
    // The presence of the key decides, not its content: an entry with an empty link does not fall
    // back to its guid.
    item.identifier = entry.contains(u"link"_qs) ? entry.value(u"link"_qs).toString()
                                                 : entry.value(u"guid"_qs).toString();
    item.title = entry.value(u"title"_qs).toString();
    if (item.title.isNull()) item.title = u""_qs;
    item.category = kind;
    const QVariantList tags = entry.value(u"tags"_qs).toList();
    if (tags.size() >= 2) {
      // Starts at 1 because the first tag is the kind. With the display name "Demo", the tags
      // "Tips", "demo", "Export" leave only "Export".
      for (qsizetype i = 1; i < tags.size(); ++i) {
        if (tags[i].typeId() != QMetaType::QString) continue;
        const QString tag = tags[i].toString();
        if (!tag.isEmpty() && tag.compare(displayName, Qt::CaseInsensitive) != 0) item.tags.append(tag);
      }
    }
    item.date = feedDate(entry.value(u"date"_qs));
    item.hasSlides = !slideList.isEmpty();
    item.videoURL = video;
    // The page address is set only when there is neither a slide list nor a video to show in its
    // place.
    if (!item.hasSlides && video.isEmpty()) item.url = page;
    const QString description = entry.value(u"description"_qs).toString();
    // A single "<" is enough to treat the description as HTML; otherwise it becomes the summary. A
    // null description sets neither.
    if (description.contains(u'<'))
      item.htmlBody = description;
    else if (!description.isNull())
      item.setSummary(description);
    item.unread = backend->isSupportFeedItemUnread(entry);
    // The whole entry travels with the item: marking it as read hands it back to the backend, and
    // loading slides takes the link from it.
    item.representedObject = entry;
    items.append(item);
  }
  return items;
}

std::optional<QList<VXAcademySlide>> VXSupportAssistantsSource::slidesFromSlideListData(const QByteArray& data,
                                                                                        const QUrl& baseURL) {
  if (data.isEmpty()) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  if (!document.isObject()) {
    // A well-formed array parses without an error yet is no object, hence the separate "wrong
    // type" text.
    logWarning(QStringLiteral("The slide list %1 is not a JSON object (%2).")
                     .arg(baseURL.toString(), error.error == QJsonParseError::NoError ? u"wrong type"_qs
                                                                                       : error.errorString()));
    return std::nullopt;
  }
  // Resolving "." drops the file name: for "/tutorials/a/slidelist.json" the folder is
  // "/tutorials/a/", so the picture "1.png" becomes "/tutorials/a/1.png".
  const QUrl folder = baseURL.resolved(QUrl(u"."_qs));
  QList<VXAcademySlide> slides;
  // A missing "slides" value, or one that is not an array, reads as an empty array and ends as
  // nullopt below.
  for (const QJsonValue& value : document.object().value(u"slides"_qs).toArray()) {
    if (!value.isObject()) continue;
    const QJsonObject object = value.toObject();
    VXAcademySlide slide;
    if (object.value(u"title"_qs).isString()) slide.title = object.value(u"title"_qs).toString();
    if (object.value(u"text"_qs).isString()) slide.htmlText = object.value(u"text"_qs).toString();
    const QString image = object.value(u"image"_qs).isString() ? object.value(u"image"_qs).toString() : QString();
    if (!image.isEmpty()) {
      // Pictures come from the web only: a list never points the reader at
      // a local file.
      const QUrl imageURL = folder.resolved(QUrl(image));
      if (imageURL.scheme() == u"https" || imageURL.scheme() == u"http") slide.imageURL = imageURL;
    }
    // An object is kept even if none of its fields were usable, so a refused picture does not cost
    // the slide its text.
    slides.append(slide);
  }
  if (slides.isEmpty()) return std::nullopt;
  return slides;
}

VXExtraItems VXSupportAssistantsSource::itemsForExtrasAssistant(VXExtrasAssistant*) { return extraItems(); }

void VXSupportAssistantsSource::extrasAssistantInstallItem(
    VXExtrasAssistant*, const VXExtraItemRef& item, std::function<void(bool success, const QString& path)> completion) {
  VXSupportAssistantsBackend* backend = registry().backend;
  // A null item gives an empty address and so takes the failure path, where completion is called
  // before this method returns.
  const QUrl url = item ? item->representedObject.toUrl() : QUrl();
  if (!backend || url.isEmpty()) {
    if (completion) completion(false, QString());
    return;
  }
  // False marks the installation as not automatic. From here on the backend holds the completion.
  backend->installExtra(url, false, std::move(completion));
}

void VXSupportAssistantsSource::extrasAssistantRemoveItem(VXExtrasAssistant*, const VXExtraItemRef& item,
                                                          std::function<void(bool success)> completion) {
  VXSupportAssistantsBackend* backend = registry().backend;
  const QUrl url = item ? item->representedObject.toUrl() : QUrl();
  bool removed = false;
  if (backend && !url.isEmpty() && item->category != u"addon") {
    backend->removeExtra(url.toString(QUrl::FullyEncoded));
    // removeExtra returns nothing, so success is judged by asking again whether the identifier is
    // still listed as installed.
    removed = !backend->installedExtras().contains(item->identifier);
  }
  if (completion) completion(removed);
}

QList<VXAcademyItem> VXSupportAssistantsSource::itemsForAcademyAssistant(VXAcademyAssistant*) {
  return academyItems();
}

void VXSupportAssistantsSource::academyAssistantDidReadItem(VXAcademyAssistant*, const VXAcademyItem& item) {
  VXSupportAssistantsBackend* backend = registry().backend;
  // An item that does not carry a feed entry is ignored, as there is nothing to mark.
  if (backend && item.representedObject.typeId() == QMetaType::QVariantMap)
    backend->markSupportFeedItemAsRead(item.representedObject.toMap());
}

void VXSupportAssistantsSource::academyAssistantLoadSlides(VXAcademyAssistant*, const VXAcademyItem& item,
                                                           VXAcademySlidesCompletion completion) {
  const QUrl url = slideListURLForPage(feedURL(item.representedObject.toMap().value(u"link"_qs)));
  // Only web addresses: a feed never makes the application read local files.
  if (url.isEmpty() || (url.scheme() != u"https" && url.scheme() != u"http")) {
    if (completion) completion(std::nullopt);
    return;
  }
  QNetworkRequest request(url);
  request.setTransferTimeout(kSlideListTimeoutMilliseconds);
  QNetworkReply* reply = network_->get(request);
  // Having this as context keeps the callback from running once the source is gone. The reply is
  // released with deleteLater because it is still emitting its signal here.
  connect(reply, &QNetworkReply::finished, this, [reply, url, completion = std::move(completion)] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<QList<VXAcademySlide>> slides;
    // A reply without an HTTP status reads as 0 and so counts as failed. After a failure slides
    // stays nullopt, and completion is still called.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
      logWarning(QStringLiteral("The slide list %1 could not be loaded (%2).").arg(url.toString(), reply->errorString()));
    else
      slides = slidesFromSlideListData(reply->readAll(), url);
    if (completion) completion(std::move(slides));
  });
}

// --- Registry ---

void VXSupportAssistants::install() { registry().installed = true; }

// The stored default wins over install(): a stored 0 gives false even when installed, and a stored
// 1 gives true without it. It is read only on the first call, so later changes to it have no
// effect until resetForTesting.
bool VXSupportAssistants::isEnabled() {
  Registry& state = registry();
  if (!state.enableRead) {
    state.enableRead = true;
    const QVariant value = defaults().objectForKey(u"VXNativeAssistants"_qs);
    // Only real numbers and booleans count; a stored text "1" is ignored.
    switch (value.typeId()) {
      case QMetaType::Bool:
      case QMetaType::Int:
      case QMetaType::LongLong:
      case QMetaType::UInt:
      case QMetaType::ULongLong:
        state.enableOverride = value.toLongLong() != 0;
        break;
      case QMetaType::Double:
        state.enableOverride = value.toDouble() != 0.0;
        break;
      default:
        break;  // not a number: ignored
    }
  }
  return state.enableOverride ? *state.enableOverride : state.installed;
}

// Makes the window on first use and returns the same one afterwards. Without a make hook, or when
// the hook returns null, nothing is remembered and the next call tries again.
VXAssistantWindowController* VXSupportAssistants::extrasAssistant() {
  loadFeedIfNeeded();
  Registry& state = registry();
  if (!state.extras && state.extrasHooks.make) {
    state.extras = state.extrasHooks.make(&VXSupportAssistantsSource::shared());
    if (state.extras) {
      state.extras->setTintColor(appTintColor());
      state.extras->setFooterLinks(footerLinksExcluding(VXSupportAssistantsAction::InstallExtras));
      addInstallExtrasCheckboxTo(state.extras);
    }
  }
  return state.extras;
}

VXAcademyAssistant* VXSupportAssistants::academyAssistant() {
  loadFeedIfNeeded();
  Registry& state = registry();
  if (!state.academy) {
    // Its reader is a web view, which cannot start everywhere (the engine
    // would end the whole process).
    QString reason;
    // Must come before the window is constructed. A refusal is not remembered, so each later call
    // asks again, and callers must expect null.
    if (!webViewsCanStart(&reason)) {
      logInfo(u"No web view can start here (%1): no tips and tutorials"_qs.arg(reason));
      return nullptr;
    }
    state.academy = new VXAcademyAssistant(u"VXAcademyAssistant"_qs, &defaults());
    state.academy->setTintColor(appTintColor());
    state.academy->setFooterLinks(footerLinksExcluding(VXSupportAssistantsAction::Academy));
    state.academy->setDataSource(&VXSupportAssistantsSource::shared());
  }
  return state.academy;
}

QList<VXAssistantFooterLink> VXSupportAssistants::footerLinksExcluding(VXSupportAssistantsAction excluded) {
  // The links hold their own copy of the actions, so a later setActions reaches a window only when
  // updateFooterLinks runs. A link appears when there is content for it, even if its action is
  // unset; clicking it then does nothing.
  const VXSupportAssistantsActions actions = registry().actions;  // as they are now
  QList<VXAssistantFooterLink> links;
  if (excluded != VXSupportAssistantsAction::WelcomeAssistant && VXWelcomeDeck::mainBundleDeck())
    links.append({orvixTr("Welcome"), [actions] {
                    if (actions.welcomeAssistant) actions.welcomeAssistant();
                  }});
  if (excluded != VXSupportAssistantsAction::InstallExtras && hasExtras())
    links.append({orvixTr("Install Extras"), [actions] {
                    if (actions.installExtras) actions.installExtras();
                  }});
  if (excluded != VXSupportAssistantsAction::Academy && hasArticles())
    links.append({orvixTr("Tips & Tutorials"), [actions] {
                    if (actions.academy) actions.academy();
                  }});
  return links;
}

void VXSupportAssistants::addInstallExtrasCheckboxTo(VXAssistantWindowController* assistant) {
  if (!assistant) return;
  auto* box = new QCheckBox(QCoreApplication::translate("WebKit", "Install & update extras automatically"),
                            assistant->bottomBar());
  box->setObjectName(u"VXInstallExtrasAutomatically"_qs);
  QFont font = box->font();
  font.setPointSizeF(12);
  box->setFont(font);
  VXSupportAssistantsBackend* backend = registry().backend;
  box->setChecked(backend && backend->shouldInstallExtrasAutomatically());
  // Connected after setChecked, so showing the stored setting does not write it back to the
  // backend.
  QObject::connect(box, &QCheckBox::toggled, box, [box] { toggleInstallExtrasAutomatically(box); });
  assistant->accessoryStack()->addWidget(box, 0, Qt::AlignVCenter);
}

// A null checkbox stores false, the same as an unchecked one.
void VXSupportAssistants::toggleInstallExtrasAutomatically(QCheckBox* checkbox) {
  if (VXSupportAssistantsBackend* backend = registry().backend)
    backend->setShouldInstallExtrasAutomatically(checkbox && checkbox->isChecked());
}

void VXSupportAssistants::loadFeedIfNeeded() {
  VXSupportAssistantsBackend* backend = registry().backend;
  if (backend && !feedHasItems()) backend->loadSupportFeedItems();
}

void VXSupportAssistants::updateFooterLinks() {
  Registry& state = registry();
  if (state.extras) state.extras->setFooterLinks(footerLinksExcluding(VXSupportAssistantsAction::InstallExtras));
  if (state.academy) state.academy->setFooterLinks(footerLinksExcluding(VXSupportAssistantsAction::Academy));
}

// Each window is shown only if its own start-up setting asks for it. The settings are read again
// here, so a change made during the wait counts.
void VXSupportAssistants::showAssistantsNow() {
  Registry& state = registry();
  if (state.extrasHooks.showsAtStartup && state.extrasHooks.showsAtStartup()) {
    if (VXAssistantWindowController* extras = extrasAssistant()) extras->showAssistant();
  }
  if (VXAcademyAssistant::showsAtStartup(&defaults()))
    if (VXAcademyAssistant* academy = academyAssistant()) academy->showAssistant();
  updateFooterLinks();
}

void VXSupportAssistants::showAssistantsAtStartup() {
  Registry& state = registry();
  const bool extras = state.extrasHooks.showsAtStartup && state.extrasHooks.showsAtStartup();
  // When neither window is wanted at start-up, the feed is not loaded here and no wait begins.
  if (!extras && !VXAcademyAssistant::showsAtStartup(&defaults())) return;
  loadFeedIfNeeded();
  // Loading can fill the feed at once from a cached copy, in which case no wait is needed.
  if (feedHasItems()) {
    showAssistantsNow();
    return;
  }
  // Must be set before scheduling: a scheduler that runs the call immediately would otherwise find
  // no pending showing and return without showing anything.
  VXSupportAssistantsSource::shared().setPendingStartupShow(true);
  auto wait = [] { showAssistantsAfterWaiting(); };
  if (state.scheduler)
    state.scheduler(SupportAssistantsStartupWaitMilliseconds, wait);
  else
    QTimer::singleShot(SupportAssistantsStartupWaitMilliseconds, qApp, wait);
}

void VXSupportAssistants::showAssistantsAfterWaiting() {
  VXSupportAssistantsSource& source = VXSupportAssistantsSource::shared();
  // A cleared flag means a feed change has already shown the windows. Otherwise the wait is over
  // and they are shown even without items.
  if (!source.pendingStartupShow()) return;
  source.setPendingStartupShow(false);
  showAssistantsNow();
}

// A null item leaves the kind null, and that null is passed on as the category for showing
// everything. False tells the caller that nothing was shown.
bool VXSupportAssistants::showExtrasForFeedItem(const SupportFeedItem* item) {
  if (!isEnabled()) return false;
  QString kind;
  if (item) {
    kind = supportFeedItemKind(*item);
    if (!isExtrasKind(kind)) return false;
  }
  VXAssistantWindowController* extras = extrasAssistant();
  const auto& show = registry().extrasHooks.showWithCategory;
  if (!extras || !show) return false;
  show(extras, kind);
  return true;
}

// Builds the complete list just to see whether it is empty, so each refresh of the footer links
// goes through the feed again.
bool VXSupportAssistants::hasExtras() { return !VXSupportAssistantsSource::shared().extraItems().isEmpty(); }
bool VXSupportAssistants::hasArticles() { return !VXSupportAssistantsSource::shared().academyItems().isEmpty(); }

void VXSupportAssistants::setBackend(VXSupportAssistantsBackend* backend) { registry().backend = backend; }
VXSupportAssistantsBackend* VXSupportAssistants::backend() { return registry().backend; }
// An extras window that already exists is kept; a new make hook is used only after that window has
// been deleted.
void VXSupportAssistants::setExtrasAssistantHooks(VXExtrasAssistantHooks hooks) {
  registry().extrasHooks = std::move(hooks);
}
void VXSupportAssistants::setActions(VXSupportAssistantsActions actions) { registry().actions = std::move(actions); }
// Call this before the first isEnabled(), which keeps the value it read from the store in use at
// that moment.
void VXSupportAssistants::setDefaults(services::Defaults* defaults) { registry().defaults = defaults; }

services::Defaults& VXSupportAssistants::defaults() {
  return registry().defaults ? *registry().defaults : services::Defaults::standard();
}

void VXSupportAssistants::setScheduler(std::function<void(int, std::function<void()>)> scheduler) {
  registry().scheduler = std::move(scheduler);
}

void VXSupportAssistants::closeSharedAssistants() {
  Registry& state = registry();
  // The pointer is cleared before the deletion, so code that runs during destruction finds no
  // window in the registry instead of a half-destroyed one.
  delete std::exchange(state.academy, nullptr);
  delete std::exchange(state.extras, nullptr);
}

void VXSupportAssistants::resetForTesting() {
  Registry& state = registry();
  delete state.academy;
  delete state.extras;
  // This also drops the backend, hooks, actions, store and scheduler, so they have to be set
  // again. A source set with setShared stays in place.
  state = Registry();
  // The pending flag lives on the source, not in the registry, so it needs its own reset.
  VXSupportAssistantsSource::shared().setPendingStartupShow(false);
}

}  // namespace orvix::assistants
