// The support feed: the maker's news feed of extras, tips and tutorials,
// promotions and updates for this application.
//
// One SupportFeed object (`shared()`) holds the process's state: the product
// identity, the feed URL, the item list (nil until loaded), its cache file
// "Support.plist" (a binary property list in the application-support folder)
// and the read state. It fetches the feed at most every 12 hours, measured
// from "SupportFeedLastCheck", which survives restarts; fetches carry no
// cookies and use no cache, refuse certificate errors and run
// asynchronously: nothing here ever waits for the network.
//
//   SupportFeed& feed = SupportFeed::shared();
//   feed.setProduct(u"Vesmor"_qs, u"Nollet"_qs, 1);
//   QObject::connect(&feed, &SupportFeed::supportFeedItemsDidChange, ...);
//   feed.loadSupportFeedItems();
//   for (const QVariant& v : feed.supportFeedItemsForCategory(u"script"_qs)) ...
//
// Every change of the list emits supportFeedItemsDidChange (with the items
// that are new) and then numberOfUnreadSupportFeedItemsDidChange, on the
// thread the object lives on (the GUI thread); the same two are posted on the
// default notification centre under their names. Readers on other threads
// see either the old or the new list, never a mix.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;

namespace orvix::services {
class Defaults;
}

namespace orvix::assistants {

// One feed entry as the feed reader delivers it: "guid", "link", "title",
// "description", "content", "author", "date" (the text the feed holds),
// "tags" (strings; the first names the item's kind) and "enclosures"
// (dictionaries with "url" and "length", JSON Feed attachments also
// "mimetype" and "title").
using SupportFeedItem = QVariantMap;
using SupportFeedItems = QVariantList;

inline constexpr char SupportFeedItemsDidChangeNotification[] = "SupportFeedItemsDidChangeNotification";
inline constexpr char NumberOfUnreadSupportFeedItemsDidChangeNotification[] =
    "NumberOfUnreadSupportFeedItemsDidChangeNotification";
inline constexpr char SupportFeedFileName[] = "Support.plist";
inline constexpr double SupportFeedCheckInterval = 43200.0;  // 12 hours

// The built-in assistants and the feed's fetching are active only while
// this default holds a true number.
inline constexpr char NativeAssistantsKey[] = "VXNativeAssistants";

// True when any of the item's "tags" contains category, ignoring case; an
// empty category and an item without tags match nothing.
bool supportFeedItemMatchesCategory(const SupportFeedItem& item, const QString& category);

// The identity of an item for change detection: its "guid" in lower case,
// else its "link" in lower case; empty when it has neither.
QString supportFeedItemIdentity(const SupportFeedItem& item);

// The maker's hosts. They are configuration: the standard set can be
// replaced as a whole (tests point every host at a loopback server). A host
// may carry a port ("127.0.0.1:8443"); host comparisons ignore the port and
// letter case.
struct SupportHosts {
  QString webServiceHost;        // the feed by product and edition
  QString webSiteHost;           // the feed by application name
  QString supportAssistantHost;  // the pages of the support window
  QStringList downloadHosts;     // where extras are downloaded from
  QString testHost;              // its links are never opened outside
  // The hosts of the maker's web site this installation names (the setting
  // "MakerDomain", services/maker_site.h); all empty without one.
  static SupportHosts standard();
  // The hosts under a domain ("www.", "api.", "assistant.", "download.",
  // "test." and the domain itself); all empty for an empty domain.
  static SupportHosts forDomain(const QString& domain);
  // Whether the feed has a host to ask.
  bool isEmpty() const { return webServiceHost.isEmpty() && webSiteHost.isEmpty(); }
};

// Whether url's host is host (a "host[:port]" entry of SupportHosts),
// ignoring letter case and port; an empty host matches nothing.
bool supportHostMatches(const QUrl& url, const QString& host);

class SupportFeed : public QObject {
  Q_OBJECT

 public:
  // What the feed needs of its surroundings; tests replace every part.
  struct Environment {
    services::Defaults* defaults = nullptr;  // null: the standard store
    QString supportFolder;                   // where "Support.plist" lies
    std::function<QDateTime()> now;          // null: the system clock
    QString language;                        // null: from the UI languages
    QString bundleVersion;                   // the "vn" parameter
    QString osVersion;                       // null: the kernel's "%d.%d.%d"
    QString deviceIdentifier;                // null: the application's pseudonym
  };

  // The process's feed, made on first use on the GUI thread (the folder is
  // the application-support folder).
  static SupportFeed& shared();
  // Replaces the object shared() answers (not owned; nullptr restores the
  // built-in one). For the application's start-up and for tests.
  static void setShared(SupportFeed* feed);

  explicit SupportFeed(Environment environment, QObject* parent = nullptr);
  ~SupportFeed() override;

  services::Defaults& defaults() const;
  const SupportHosts& hosts() const { return hosts_; }
  void setHosts(const SupportHosts& hosts) { hosts_ = hosts; }

  // --- Product identity ---
  void setProduct(const QString& product, const QString& edition, int version);
  QString product() const { return product_; }
  QString edition() const { return edition_; }
  int version() const { return version_; }
  // The application's name, already percent-escaped for a URL.
  void setApplicationName(const QString& name) { applicationName_ = name; }
  QString applicationName() const { return applicationName_; }

  // The feed URL for the current identity; invalid when there is none.
  QUrl buildFeedURL() const;
  QUrl feedURL() const { return feedURL_; }
  // True once a feed URL was built and the cache was loaded.
  bool isFeedReady() const { return feedReady_; }

  // --- Fetching ---
  // Whether "VXNativeAssistants" holds a true number.
  bool nativeAssistantsEnabled() const;
  // Nothing while the native assistants are off. Otherwise builds the feed URL, loads the cache the first time, and fetches now or
  // schedules the next fetch 12 hours after the last one.
  void loadSupportFeedItems();
  // Fetches now and schedules the next fetch 12 hours later.
  void refreshSupportFeedItems();
  // Seconds until the scheduled fetch; negative when none is scheduled.
  double secondsUntilNextFetch() const;
  // True while a fetch is on its way.
  bool isFetching() const { return fetching_ > 0; }

  // --- The list ---
  // The items; nullopt until loaded. Safe from any thread.
  std::optional<SupportFeedItems> supportFeedItems() const;
  // Replaces the list: equal lists change nothing; otherwise the new list is
  // held, written to the cache and announced (see the file comment). Safe
  // from any thread; announcements always run on the object's thread.
  void setSupportFeedItems(const std::optional<SupportFeedItems>& items);
  QString supportFeedFile() const;

  // nil category: every item.
  SupportFeedItems supportFeedItemsForCategory(const QString& category) const;
  qsizetype numberOfSupportFeedItemsForCategory(const QString& category) const;
  qsizetype numberOfUnreadSupportFeedItemsForCategory(const QString& category) const;

  // --- Read state ("ReadExtras": the links the user has read) ---
  bool isSupportFeedItemUnread(const SupportFeedItem& item) const;
  void markSupportFeedItemAsRead(const SupportFeedItem& item);
  void markSupportFeedItemsAsReadForCategory(const QString& category);
  void markSupportFeedItemsAsUnread();

  // "ShowSupportAssistant", YES when absent.
  bool shouldShowOnStartup() const;
  void setShouldShowOnStartup(bool show);

  // --- Exports of the cached items ---
  bool writeSupportFeedToTabSeparatedSheet(const QString& path, bool atomically) const;
  bool writeSupportFeedToStrings(const QString& path, const QString& type, bool atomically) const;

 signals:
  // newItems: the list of items that are new against the previous list, or
  // an invalid QVariant when the previous list was nil or empty.
  void supportFeedItemsDidChange(const QVariant& newItems);
  void numberOfUnreadSupportFeedItemsDidChange();
  // After each answer of a fetch: whether it held a feed whose items were
  // taken (the list may have stayed as it was when they were equal).
  void supportFeedDidArrive(bool accepted);

 private:
  QDateTime now() const;
  double nowSinceReferenceDate() const;
  void scheduleRefresh(double delaySeconds);
  void received(const QByteArray& data);
  void announce(const QVariant& newItems);
  QStringList readExtras() const;
  void storeReadExtras(const QStringList& links);

  Environment environment_;
  SupportHosts hosts_;
  QString product_, edition_, applicationName_;
  int version_ = 0;
  QUrl feedURL_;
  bool feedReady_ = false;
  int fetching_ = 0;
  QTimer refreshTimer_;
  QDateTime refreshDue_;
  mutable std::mutex lock_;
  std::shared_ptr<const SupportFeedItems> items_;  // null: nil list
  QNetworkAccessManager* network_ = nullptr;
};

// One user notification about new feed items.
struct SupportFeedUserNotification {
  QString title;              // the application's name
  QString subtitle;
  QString actionButtonTitle;  // "Show Extras"
  QVariantMap userInfo;       // "UserNotificationName" = "SidebarExtrasNotification" (+ "SidebarExtra")
};

// The notifications for the new items of a change announcement (an
// invalid or empty newItems gives none): one per titled promotion or
// update, then one for the other new items (naming it when it is a single
// titled item, else counting them).
QList<SupportFeedUserNotification> userNotificationsForNewSupportFeedItems(const QVariant& newItems,
                                                                           const QString& applicationTitle);

// The cache file's items: elements that are not item dictionaries are
// skipped; nullopt for a missing or unreadable file or one whose root is
// no array.
std::optional<SupportFeedItems> readSupportFeedCache(const QString& path);

// The name an extra's enclosure URL gives in the strings export: the last
// path component without two extensions, percent-decoded, cut before
// "___", underscores trimmed, a leading number such as "01) " removed.
QString supportFeedStringsName(const QString& enclosureURL);

}  // namespace orvix::assistants
