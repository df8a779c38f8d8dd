#include "app/wiring/application_wiring.h"

#include <algorithm>

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

#include "app/app_delegate.h"
#include "app/bot_launcher.h"
#include "app/preferences/application_preferences_host.h"
#include "app/preferences/preferences_panel.h"
#include "app/settings/settings.h"
#include "app/support/beacon.h"
#include "app/support/help_actions.h"
#include "app/support/help_menu.h"
#include "app/support/launch_panel.h"
#include "app/support/update_check.h"
#include "app/support/user_notifications.h"
#include "app/support_paths.h"
#include "app/wiring/assistant_wiring.h"
#include "app/wiring/snapshot_cache_images.h"
#include "assistants/assistant_usage.h"
#include "assistants/extras_installation.h"
#include "assistants/support_feed.h"
#include "platform/notification_center.h"
#include "services/defaults.h"
#include "services/maker_site.h"
#include "ui/menus/alert_factories.h"
#include "ui/menus/menu_extensions.h"
#include "web/client/download_scripting.h"
#include "web/client/downloader_client.h"
#include "web/client/snapshot_image_cache.h"
#include "web/client/snapshot_services.h"

namespace orvix::app {

// The application delegate's usage events go to the shared beacon.
class ApplicationWiring::BeaconUsageEvents : public UsageEvents {
 public:
  void addBeaconEvent(const QString& event) override {
    if (!event.isEmpty()) Beacon::defaultBeacon().addEvent(event);
  }
};

// The assistants' usage events go to the shared beacon as well.
class ApplicationWiring::AssistantBeaconEvents : public assistants::VXAssistantUsageEvents {
 public:
  void addEvent(const QString& name) override {
    if (!name.isEmpty()) Beacon::defaultBeacon().addEvent(name);
  }
  void addEvent(const QString& name, const QString& details, qint64 count) override {
    if (!name.isEmpty()) Beacon::defaultBeacon().addEvent(name, details, quint64(std::max<qint64>(count, 0)));
  }
};

namespace {

// The alert of the update check, modal, with the check's own buttons.
int presentUpdateAlert(const services::AlertText& text) {
  std::unique_ptr<QMessageBox> box =
      ui::alert(text.title, {.defaultButton = text.defaultButton,
                             .alternateButton = text.alternateButton,
                             .informativeFormat = text.informativeText.isEmpty() ? QString() : QStringLiteral("%1"),
                             .arguments = {text.informativeText}});
  return box ? ui::runAlert(box.get()) : ui::AlertNotShownReturn;
}

}  // namespace

ApplicationWiring::ApplicationWiring(BotLauncher& robot, QObject* parent)
    : QObject(parent),
      robot_(robot),
      assistants_(std::make_unique<AssistantWiring>()),
      usage_(std::make_unique<BeaconUsageEvents>()) {}

void ApplicationWiring::prepareApplication() { AssistantWiring::prepareApplication(); }

void ApplicationWiring::connectUsageEvents(OrvixAppDelegate& delegate) {
  delegate_ = &delegate;
  delegate_->setUsageEvents(usage_.get());
}

ApplicationWiring::~ApplicationWiring() {
  terminate();
  if (assistantUsage_ && assistants::assistantUsageEvents() == assistantUsage_.get())
    assistants::setAssistantUsageEvents(nullptr);
  if (OrvixPreferencesPanel* panel = OrvixPreferencesPanel::sharedInstance()) panel->close();
}

void ApplicationWiring::installPreferences() {
  host_ = std::make_unique<ApplicationPreferencesHost>(Settings::standard());
  BotLauncher* robot = &robot_;
  // An update that waits for another process holding the index shows as
  // running, with who holds it as its status; cancelling ends the wait.
  host_->setIndexing({[robot](QObject*) { robot->updateIndex(true); }, [robot](QObject*) { robot->cancelIndex(); },
                      [robot] { return robot->isUpdatingIndex() || robot->isWaitingForStorage(); },
                      [robot] { return robot->storageWaitStatus(); }});
  OrvixPreferencesPanel::Environment environment;
  environment.host = host_.get();
  environment.defaults = &services::Defaults::standard();
  environment.willClosePreferencesPanel = [robot](OrvixPreferencesPanel*) { robot->willClosePreferencesPanel(); };
  environment.openHelpAnchor = [](const QString& anchor) { HelpActions::shared().openHelpAnchor(anchor); };
  OrvixPreferencesPanel::setEnvironment(environment);
  connect(&robot_, &BotLauncher::botDidLaunch, this, [] {
    NotificationCenter::defaultCenter().post(Notification{QStringLiteral("orvixbotDidLaunchNotificationName")});
  });
  connect(&robot_, &BotLauncher::botDidTerminate, this, [] {
    NotificationCenter::defaultCenter().post(Notification{QStringLiteral("orvixbotDidTerminateNotificationName")});
  });
  connect(&robot_, &BotLauncher::storageWaitDidChange, this, [] {
    NotificationCenter::defaultCenter().post(Notification{QString::fromLatin1(prefs::kRobotStatusDidChangeNotification)});
  });
}

void ApplicationWiring::orderFrontAboutPanel() {
  const QIcon icon = QApplication::windowIcon();
  OrvixAboutPanel::loadNibNamed(icon.isNull() ? QImage() : icon.pixmap(128, 128).toImage())->makeKeyAndOrderFront();
}

void ApplicationWiring::installMenuItems(QMenu* menu, QAction* before) {
  if (!menu) return;
  auto* preferences = new QAction(QStringLiteral("Preferences…"), menu);
  preferences->setObjectName(QStringLiteral("preferencesMenuItem"));
  connect(preferences, &QAction::triggered, this, [] { OrvixPreferencesPanel::orderFrontPreferencesPanel(); });
  auto* about = new QAction(QStringLiteral("About %1").arg(QString::fromLatin1(kApplicationName)), menu);
  about->setObjectName(QStringLiteral("aboutMenuItem"));
  connect(about, &QAction::triggered, this, [] { orderFrontAboutPanel(); });
  auto* check = new QAction(QStringLiteral("Check for Updates…"), menu);
  check->setObjectName(QStringLiteral("checkForUpdatesMenuItem"));
  connect(check, &QAction::triggered, this, [this] {
    if (updateChecker_) updateChecker_->checkVersion();
  });
  connect(menu, &QMenu::aboutToShow, check, [this, check] {
    if (updateChecker_) updateChecker_->validateCheckVersionMenuItem(check);
  });

  // The Help submenu: the help book, the maker's pages and mail; the
  // support items (report bug, questions) are added after their neighbours.
  helpMenu_ = std::make_unique<QMenu>(QStringLiteral("Help"));
  const QString name = QString::fromLatin1(kApplicationName);
  ui::addItem(helpMenu_.get(), QStringLiteral("%1 Help").arg(name), "showHelp", nullptr);
  // The welcome tour again (the slides that ship with the program, or the
  // maker's welcome page where the installation names the maker's site).
  // The built-in assistants replace it with their own welcome item.
  ui::addItem(helpMenu_.get(), QStringLiteral("Welcome to %1").arg(name), "welcome", nullptr)
      ->setObjectName(QStringLiteral("welcomeMenuItem"));
  helpMenu_->addSeparator();
  ui::addItem(helpMenu_.get(), QStringLiteral("Release Notes"), "releaseNotes", nullptr);
  // The maker's pages and mail are on the domain the installation names;
  // where it names none the menu says so in their place.
  const auto unavailable = [this](const QString& title, const QString& objectName) {
    QAction* none = helpMenu_->addAction(title);
    none->setObjectName(objectName);
    none->setEnabled(false);
  };
  if (HelpActions::shared().hasMakerSite()) {
    ui::addItem(helpMenu_.get(), QStringLiteral("Website"), "website", nullptr);
    ui::addItem(helpMenu_.get(), QStringLiteral("Support"), "support", nullptr);
    ui::addItem(helpMenu_.get(), QStringLiteral("Forum"), "forum", nullptr);
    ui::addItem(helpMenu_.get(), QStringLiteral("Feedback…"), "feedback", nullptr);
  } else {
    unavailable(QStringLiteral("No Web Site Set Up in This Installation"), QStringLiteral("noMakerSiteMenuItem"));
    unavailable(QStringLiteral("No Mail Address Set Up in This Installation"), QStringLiteral("noMakerMailMenuItem"));
  }
  // Report Bug (after Feedback…), the questions page, and (with the
  // built-in assistants) the welcome, what's-new, tips and extras items;
  // every item is aimed at the assistants' actions or the help actions.
  assistants_->install(helpMenu_.get());
  QAction* helpItem = helpMenu_->menuAction();
  helpItem->setObjectName(QStringLiteral("helpMenuItem"));

  const QList<QAction*> items{preferences, about, check, helpItem};
  if (before && menu->actions().contains(before)) {
    menu->insertActions(before, items);
    menu->insertSeparator(before);
  } else {
    menu->addActions(items);
  }
  // The titles above name the application as built; where it goes by
  // another (localised) name, the menu takes that name.
  if (delegate_) {
    delegate_->setMainMenu(menu);
    delegate_->updateMainMenuTitle(name);
  }
}

void ApplicationWiring::installAssistantSupport() {
  if (!assistantUsage_) assistantUsage_ = std::make_unique<AssistantBeaconEvents>();
  assistants::setAssistantUsageEvents(assistantUsage_.get());
  // The feed's identity (the feed itself is fetched only while the
  // assistants are switched on).
  assistants::SupportFeed& feed = assistants::SupportFeed::shared();
  feed.setProduct(QStringLiteral("ORVIXvesmor"), QStringLiteral("Nollet"), 1);
  feed.setApplicationName(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(kApplicationName))));
  assistants::SupportExtras& extras = assistants::SupportExtras::shared();
  extras.setApplicationTitle(QString::fromLatin1(kApplicationName));
  extras.setNotifier([](const QString& title, const QString& subtitle, const QString& text) {
    UserNotificationCenter::defaultCenter().notifyWithTitle(title, subtitle, text);
  });
  assistants_->install(nullptr);
  assistants_->applicationDidFinishLaunching();
  if (delegate_) delegate_->setExtrasAssistants(assistants_.get());
}

void ApplicationWiring::startDownloader() {
  if (downloaderStarted_) return;
  downloaderStarted_ = true;
  web::DownloaderClient& client = web::DownloaderClient::shared();
  client.initDownloader();
  snapshotServices_ = std::make_shared<web::SnapshotServices>(client);
  web::SnapshotImageCache::Options options;
  options.directSnapshotCreation =
      services::Defaults::standard().boolForKey(QStringLiteral("DirectSnapshotCreation"));
  web::SnapshotImageCache::configureShared(snapshotServices_, options);
  snapshots_ = std::make_unique<SnapshotCacheImages>(web::SnapshotImageCache::shared());
}

bool ApplicationWiring::registerDownloadScripting(QDBusConnection connection) {
  if (!connection.isConnected()) return false;
  if (!downloads_)
    downloads_ = std::make_unique<web::DownloadScripting>(web::DownloaderClient::shared(),
                                                          web::DownloadScripting::Options{});
  return downloads_->registerOn(connection);
}

SnapshotImages* ApplicationWiring::snapshotImages() const { return snapshots_.get(); }

void ApplicationWiring::setSnapshotRepaint(std::function<void()> repaint) {
  if (snapshots_) snapshots_->setRepaint(std::move(repaint));
}

void ApplicationWiring::terminate() {
  if (delegate_) {
    delegate_->setUsageEvents(nullptr);
    delegate_->setExtrasAssistants(nullptr);
  }
  delegate_ = nullptr;
  if (!downloaderStarted_) return;
  downloaderStarted_ = false;
  if (snapshots_) snapshots_->setRepaint({});
  // Running downloads end before the helper goes; the cache's fetches wait
  // no longer once the client answers nothing.
  downloads_.reset();
  web::DownloaderClient::shared().terminateDownloader();
  web::SnapshotImageCache::shared().waitForFetches();
}

void ApplicationWiring::startUpdateChecker() {
  UpdateChecker::Environment environment;
  environment.defaults = &services::Defaults::standard();
  environment.makerDomain = services::makerDomain(environment.defaults);
  environment.endpoint = UpdateChecker::endpointForDomain(environment.makerDomain);
  environment.applicationName = QString::fromLatin1(kApplicationName);
  environment.bundleVersion = QString::fromLatin1(kApplicationVersion);
  environment.deviceIdentifier = uniqueDeviceIdentifier();
  environment.presentAlert = presentUpdateAlert;
  environment.beep = [] { QApplication::beep(); };
  environment.releaseNotes = [] { HelpActions::shared().releaseNotes(); };
  updateChecker_ = std::make_unique<UpdateChecker>(std::move(environment));
  updateChecker_->initUpdater();
}

}  // namespace orvix::app
