// The tray application's connections to its support parts: the preferences
// window over the installed panes and the application's settings and robot;
// the tray menu's Preferences…, About, Check for Updates… and Help items;
// the update check at launch; the usage beacon behind the application
// delegate's events.
//
//   ApplicationWiring wiring(launcher);     // before the panel and the list
//   wiring.connectUsageEvents(delegate);
//   wiring.installPreferences();
//   wiring.installMenuItems(statusItem.menu(), statusItem.quitAction());
//   wiring.startUpdateChecker();
//   wiring.startDownloader();               // before the result list
//   wiring.registerDownloadScripting(bus);  // after the bus name is ours
//   ...
//   wiring.terminate();                     // at quit, before the delegate goes
//
// Lives as long as the application runs (the preferences window keeps
// using its host, the result list its snapshots). Main thread only.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace orvix::web {
class DownloadScripting;
class SnapshotServices;
}  // namespace orvix::web

namespace orvix::app {

class ApplicationPreferencesHost;
class SnapshotCacheImages;
class SnapshotImages;
class BotLauncher;
class AssistantWiring;
class OrvixAppDelegate;
class UpdateChecker;

class ApplicationWiring : public QObject {
  Q_OBJECT
 public:
  explicit ApplicationWiring(BotLauncher& robot, QObject* parent = nullptr);
  ~ApplicationWiring() override;

  // The delegate's usage events go to the shared beacon until terminate().
  void connectUsageEvents(OrvixAppDelegate& delegate);

  // The shared preferences window's environment: the settings host with the
  // robot's update and cancel, the window's closing handed to the robot,
  // help anchors opened in the help book; the robot's launch and end posted
  // to the local notification centre for the general pane.
  void installPreferences();
  // Inserts the application's items above `before` (appended when null):
  // Preferences…, About, Check for Updates… and the Help submenu.
  void installMenuItems(QMenu* menu, QAction* before);
  // Creates the update checker and runs its automatic check when due.
  void startUpdateChecker();

  // The download helper's shared client (started at its first request),
  // the snapshot services over it and the shared snapshot image cache with
  // the "DirectSnapshotCreation" setting.
  void startDownloader();
  // The scripting download commands on the bus; false when not registered.
  bool registerDownloadScripting(QDBusConnection connection);
  // Page snapshots for the result list (after startDownloader); the repaint
  // redraws the list when a fetched picture arrives.
  SnapshotImages* snapshotImages() const;
  void setSnapshotRepaint(std::function<void()> repaint);
  // The support feed's product identity; the assistants' usage events go
  // to the beacon; the extras
  // installation's reports become the application's desktop notifications.
  // The built-in assistants' registry, menu actions and start-up showing
  // (only while "VXNativeAssistants" holds a true number), the web support
  // window's requests and the mails to the maker.
  void installAssistantSupport();
  // At quit: ends the download helper (its requests answer nothing from
  // then) and disconnects the usage events.
  void terminate();

  UpdateChecker* updateChecker() const { return updateChecker_.get(); }
  QMenu* helpMenu() const { return helpMenu_.get(); }
  AssistantWiring* assistants() const { return assistants_.get(); }
  ApplicationPreferencesHost* preferencesHost() const { return host_.get(); }

  // The about panel (the one open, else a new one) in front with the keys:
  // the menu's About item.
  static void orderFrontAboutPanel();

  // Before the application object: what the assistants' web views need.
  static void prepareApplication();

 private:
  class BeaconUsageEvents;
  class AssistantBeaconEvents;

  BotLauncher& robot_;
  OrvixAppDelegate* delegate_ = nullptr;
  std::unique_ptr<ApplicationPreferencesHost> host_;
  std::unique_ptr<UpdateChecker> updateChecker_;
  std::unique_ptr<QMenu> helpMenu_;
  std::unique_ptr<AssistantWiring> assistants_;
  std::unique_ptr<BeaconUsageEvents> usage_;
  std::unique_ptr<AssistantBeaconEvents> assistantUsage_;
  std::shared_ptr<web::SnapshotServices> snapshotServices_;
  std::unique_ptr<SnapshotCacheImages> snapshots_;
  std::unique_ptr<web::DownloadScripting> downloads_;
  bool downloaderStarted_ = false;
};

}  // namespace orvix::app
