// The registry of the built-in assistants (extras, tips and tutorials) and
// the data source that feeds both from the support feed.
//
// VXSupportAssistants has only class operations: whether the built-in
// assistants are used at all (the "VXNativeAssistants" default, read once
// per process), the one extras and the one academy assistant with their
// tint, footer links and accessory controls, and the start-up showing that
// waits at most 15 s for the feed. VXSupportAssistantsSource turns feed
// items into extras and academy items, installs and removes extras, and
// loads a tutorial's "slidelist.json" (docs/formats/slidelist-json.md).
//
// The registry reaches the feed, the extras installation and the extras
// window through the small interfaces below, which the application sets at
// start-up (see setBackend and setExtrasAssistantFactory).
#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "assistants/support/academy_assistant.h"
#include "assistants/assistant_window.h"
#include "assistants/extra_item.h"
#include "assistants/support_feed.h"

class QCheckBox;
class QNetworkAccessManager;

namespace orvix::services {
class Defaults;
}

namespace orvix::assistants {

// What the registry needs of the support feed and of the extras
// installation. Callbacks run on the GUI thread.
class VXSupportAssistantsBackend {
 public:
  virtual ~VXSupportAssistantsBackend() = default;
  // The feed's items in feed order; nullopt until loaded.
  virtual std::optional<SupportFeedItems> supportFeedItems() = 0;
  // Reads the cached feed at once and fetches a fresh copy when due.
  virtual void loadSupportFeedItems() = 0;
  virtual bool isSupportFeedItemUnread(const SupportFeedItem& item) = 0;
  virtual void markSupportFeedItemAsRead(const SupportFeedItem& item) = 0;
  // Extra identifier (the download's file name) → installed path.
  virtual QVariantMap installedExtras() = 0;
  // Extra identifier → installation date.
  virtual QVariantMap installationDates() = 0;
  virtual void installExtra(const QUrl& url, bool automatically,
                            std::function<void(bool success, const QString& path)> completion) = 0;
  virtual void removeExtra(const QString& url) = 0;
  virtual bool shouldInstallExtrasAutomatically() = 0;
  virtual void setShouldInstallExtrasAutomatically(bool install) = 0;
};

// How the registry makes and drives the extras window.
struct VXExtrasAssistantHooks {
  // Makes the window with the frame name "VXExtrasAssistant" and the data
  // source; the registry keeps it for the process.
  std::function<VXAssistantWindowController*(VXExtrasAssistantDataSource* dataSource)> make;
  std::function<void(VXAssistantWindowController*)> reloadItems;
  std::function<void(VXAssistantWindowController*, const QString& category)> showWithCategory;
  // "VXExtrasAssistantShowsAtStartup".
  std::function<bool()> showsAtStartup;
};

// The application's menu actions the footer links run.
struct VXSupportAssistantsActions {
  std::function<void()> welcomeAssistant;
  std::function<void()> installExtras;
  std::function<void()> academy;
};

// Menu actions a footer row leaves out (the caller's own).
enum class VXSupportAssistantsAction { None, WelcomeAssistant, InstallExtras, Academy };

// The extras kinds and the academy kinds of feed items (first tag, lower
// case).
bool isExtrasKind(const QString& kind);
bool isAcademyKind(const QString& kind);
// The kind of a feed item: its first tag lower-cased when that is a string,
// else null.
QString supportFeedItemKind(const SupportFeedItem& item);

// The install location shown for an "installpath" hint: percent-decoded,
// trailing "/" removed, one leading "./" removed, only the last component
// of a path starting with "/" or "~"; null when nothing is left. A display
// rule only: ".." stays, and the installation checks the hint itself.
QString installLocationForHint(const QString& encodedHint);
// The slide-list URL of a tutorial's page: with "/tutorials/" in its path
// (any case), the page without query and fragment plus "slidelist.json".
QUrl slideListURLForPage(const QUrl& page);
// The player URL that embeds a screencast page, or an empty URL.
QUrl videoURLForPage(const QUrl& page);

class VXSupportAssistantsSource : public QObject,
                                  public VXExtrasAssistantDataSource,
                                  public VXAcademyAssistantDataSource {
  Q_OBJECT

 public:
  static VXSupportAssistantsSource& shared();
  // Replaces the source shared() answers (not owned; null restores the
  // built-in one). For tests.
  static void setShared(VXSupportAssistantsSource* source);

  explicit VXSupportAssistantsSource(QObject* parent = nullptr);
  ~VXSupportAssistantsSource() override;

  // The feed's items changed: refresh links and lists, and show the
  // start-up assistants when they were waiting for the feed.
  void supportFeedItemsDidChange();

  VXExtraItems extraItems();
  QList<VXAcademyItem> academyItems();
  // The slides of a "slidelist.json" at baseURL; nullopt for none.
  static std::optional<QList<VXAcademySlide>> slidesFromSlideListData(const QByteArray& data, const QUrl& baseURL);

  bool pendingStartupShow() const { return pendingStartupShow_; }
  void setPendingStartupShow(bool pending) { pendingStartupShow_ = pending; }

  // Extras.
  VXExtraItems itemsForExtrasAssistant(VXExtrasAssistant* assistant) override;
  void extrasAssistantInstallItem(VXExtrasAssistant* assistant, const VXExtraItemRef& item,
                                  std::function<void(bool success, const QString& path)> completion) override;
  void extrasAssistantRemoveItem(VXExtrasAssistant* assistant, const VXExtraItemRef& item,
                                 std::function<void(bool success)> completion) override;
  // Academy.
  QList<VXAcademyItem> itemsForAcademyAssistant(VXAcademyAssistant* assistant) override;
  void academyAssistantDidReadItem(VXAcademyAssistant* assistant, const VXAcademyItem& item) override;
  bool canLoadSlides() const override { return true; }
  void academyAssistantLoadSlides(VXAcademyAssistant* assistant, const VXAcademyItem& item,
                                  VXAcademySlidesCompletion completion) override;

 private:
  bool pendingStartupShow_ = false;
  QNetworkAccessManager* network_ = nullptr;
};

class VXSupportAssistants {
 public:
  VXSupportAssistants() = delete;

  static void install();
  static bool isEnabled();
  static VXAssistantWindowController* extrasAssistant();
  static VXAcademyAssistant* academyAssistant();
  static QList<VXAssistantFooterLink> footerLinksExcluding(VXSupportAssistantsAction excluded);
  static void addInstallExtrasCheckboxTo(VXAssistantWindowController* assistant);
  static void toggleInstallExtrasAutomatically(QCheckBox* checkbox);
  static void loadFeedIfNeeded();
  static void updateFooterLinks();
  static void showAssistantsNow();
  static void showAssistantsAtStartup();
  static void showAssistantsAfterWaiting();
  // Shows the extras window for a feed item of an extras kind (every
  // category without an item); false when not shown.
  static bool showExtrasForFeedItem(const SupportFeedItem* item);
  static bool hasExtras();
  static bool hasArticles();
  // Deletes the shared extras and academy windows (at quit, while the
  // application object still exists: the reader's web page must go before
  // the web engine does). Later calls make new ones.
  static void closeSharedAssistants();

  // --- Wiring (the application at start-up; tests) ---
  static void setBackend(VXSupportAssistantsBackend* backend);  // not owned
  static VXSupportAssistantsBackend* backend();
  static void setExtrasAssistantHooks(VXExtrasAssistantHooks hooks);
  static void setActions(VXSupportAssistantsActions actions);
  // The store of "VXNativeAssistants" and the start-up keys (null: the
  // standard store).
  static void setDefaults(services::Defaults* defaults);
  static services::Defaults& defaults();
  // Runs a call after a delay on the main loop (null: a single-shot timer).
  static void setScheduler(std::function<void(int milliseconds, std::function<void()>)> scheduler);
  // Forgets the enable switch, the installed flag and the shared windows.
  static void resetForTesting();
};

// How long the start-up showing waits for the feed.
inline constexpr int SupportAssistantsStartupWaitMilliseconds = 15000;

}  // namespace orvix::assistants
