// The tray application: everything the program does besides printing its
// usage and searching from the command line. Built as a module that the
// program opens only when it runs as the application, so that a search from
// the command line does not load the interface's libraries (Qt Widgets, Qt
// WebEngine and about a hundred more).
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include "app/bot_launcher.h"
#include "app/command_line.h"
#include "app/find_delegate.h"
#include "app/find_panel_wiring.h"
#include "app/preferences/application_preferences_host.h"
#include "app/preferences/preferences_panel.h"
#include "app/findpanel/panel_images.h"
#include "app/findpanel/favicons.h"
#include "app/folder_change_watcher.h"
#include "app/orvix_application.h"
#include "platform/atomic_file.h"
#include "app/power_state.h"
#include "app/results/file_preview_renderers.h"
#include "app/results/find_data_source.h"
#include "app/results/message_copies.h"
#include "app/results/related_lookups.h"
#include "app/resultlist/quick_look.h"
#include "app/results/sibling_database.h"
#include "app/search/find_controller.h"
#include "app/search/find_services.h"
#include "app/scripting/web_source_service.h"
#include "app/search/front_item_reader.h"
#include "app/search/panel_hot_key.h"
#include "app/search/sibling_adapters.h"
#include "app/base/scheduler.h"
#include "app/settings/settings.h"
#include "app/signal_handling.h"
#include "app/start_up.h"
#include "app/support/application_icon.h"
#include "app/support_paths.h"
#include "app/tray_status_item.h"
#include "app/wiring/application_wiring.h"
#include "app/wiring/assistant_wiring.h"
#include "app/wiring/find_panel_port.h"
#include "app/wiring/history_menu.h"
#include "app/wiring/preferences_parts.h"
#include "app/wiring/interface_wiring.h"
#include "platform/gui/hot_keys.h"
#include "platform/log.h"
#include "services/defaults.h"
#include "text/fast_word_enumerator.h"

using namespace orvix;
using namespace orvix::app;

namespace {

// The controller's index is the delegate's.
struct DelegateIndex : IndexProvider {
  FindDelegate& delegate;
  explicit DelegateIndex(FindDelegate& d) : delegate(d) {}
  storage::SimpleVesmor* vesmor() const override { return delegate.vesmor(); }
  bool didLoadBrain() const override { return delegate.didLoadBrain(); }
  void loadBrainNow() override { delegate.loadBrainNow(); }
};

struct ApplicationPort : FindApplicationPort {
  RobotLauncher& robot;
  explicit ApplicationPort(RobotLauncher& r) : robot(r) {}
  void beep() override { QApplication::beep(); }
  bool isActive() const override { return QGuiApplication::applicationState() == Qt::ApplicationActive; }
  bool isUpdatingIndex() const override { return robot.isUpdatingIndex(); }
  void orderFrontVisiblePreferencesPanel() override { OrvixPreferencesPanel::orderFrontVisiblePreferencesPanel(); }
  void orderFrontAboutPanel() override { ApplicationWiring::orderFrontAboutPanel(); }
  QObject* quickLookPanel() const override {
    QuickLookController* controller = QuickLookController::currentController();
    return controller && controller->panel() ? controller->panel()->widget() : nullptr;
  }
  // The desktop's settings, where one of the known settings programs is
  // installed; otherwise nothing.
  void openSystemSettings() override {
    for (const char* program : {"gnome-control-center", "systemsettings", "xfce4-settings-manager"}) {
      const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
      if (!path.isEmpty() && QProcess::startDetached(path, {})) return;
    }
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvixInterfaceMain(int argc, char** argv,
                                                                          const CommandLine* commandLine) {
  const CommandLine& command = *commandLine;
  // The termination signals, blocked by the program until here: a command
  // that calls the running application ends as any command does.
  if (!command.service.isEmpty()) blockTerminationSignals(false);
  services::installStandardDefaultsReader();
  // Asian words of queries and texts are divided as the robot divides them
  // in the index.
  text::FastWordEnumerator::setSplitAsianWords(true);
  if (!command.service.isEmpty()) {
    QCoreApplication core(argc, argv);
    // A file named relative to the working folder is meant as that file,
    // which the application (in another folder) knows by its full path.
    QString item = command.query;
    if (command.service == QLatin1String("SeeAlso")) {
      // An item that can only mean a file (a full path, one from the working
      // folder or a file URL) names one that must be there: the application
      // would only show an empty "File not indexed" list.
      const QString file = seeAlsoFileOf(item);
      if (!file.isEmpty() && !QFileInfo::exists(file)) {
        fprintf(stderr, "ERROR: There is no file or folder \"%s\" to look up what is related to.\n",
                qPrintable(file));
        return 1;
      }
      if (!item.startsWith(u'/') && !item.contains(QLatin1String("://")) && QFileInfo::exists(item))
        item = QFileInfo(item).absoluteFilePath();
    }
    return callRunningApplication(command.service, item, stderr);
  }

  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    fprintf(stderr,
            "%s: no display: the application runs in a desktop session (use --search <query> to search the "
            "index without one).\n",
            kExecutableName);
    return 1;
  }
  // From here on a termination signal (one that came while the program
  // loaded this module included) is held while the application starts and
  // ends it in order once its event loop runs, nothing left half written:
  // with status 1 when it came before the index was set, else 0.
  installSignalHandlers(
      [](int) {
        if (OrvixApplication* app = OrvixApplication::instance()) app->terminate(nullptr);
      },
      Terminations::HeldUntilAccepted);
  blockTerminationSignals(false);

  ApplicationWiring::prepareApplication();
  OrvixApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
  // Every window, the about panel and the tray's fallback show the
  // application's own icon; the desktop entry names the same one.
  QApplication::setWindowIcon(applicationIcon());
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationIconName));
  // The look-up and see-also services are on the bus before the name is
  // claimed: a call that started the application through the bus is
  // delivered as soon as the name is ours, and is held until the index
  // has loaded.
  FindServices services([] { QApplication::beep(); });
  if (QDBusConnection::sessionBus().isConnected()) services.registerOn(QDBusConnection::sessionBus());
  if (claimSessionBusName() == BusName::Taken) {
    // Started again while it runs (from the desktop's application list, a
    // key bound to the program, a terminal): the running application opens
    // its find panel, which is the way to it on desktops that show no tray
    // icon and pass no global key. A start at login only says so.
    if (command.loginItem || !qEnvironmentVariableIsEmpty("DESKTOP_AUTOSTART_ID")) {
      logInfo("%s is already running.", kApplicationName);
      return 0;
    }
    const QString failed = openRunningApplicationPanel();
    if (!failed.isEmpty()) {
      logWarning(QStringLiteral("%1 is already running, but did not open its find panel: %2")
                     .arg(QString::fromLatin1(kApplicationName), failed));
      return 1;
    }
    logInfo("%s is already running: its find panel opens.", kApplicationName);
    return 0;
  }
  // Copies of mail messages that an earlier run handed to other programs
  // and left behind (it was killed).
  removeMessageCopies();
  installApplicationServices();
  // Folders made by earlier versions were readable by everyone. Only an
  // existing folder is tightened: making it here would hide a first run.
  if (QFileInfo(applicationSupportFolder()).isDir()) makePrivateFolder(applicationSupportFolder());

  TrayStatusItem statusItem;
  TimerScheduler scheduler;
  PowerState power;
  BotLauncher launcher(services::Defaults::standard(), Settings::standard(), scheduler, applicationSupportFolder());
  FolderChangeWatcher watcher(Settings::standard());
  launcher.setWatcher(&watcher);
  launcher.setLoadFactorSource(&power);
  // Preferences, About, updates, help, usage events and the download helper;
  // the grouped results. Both outlive the panel, whose list uses them.
  ApplicationWiring support(launcher);
  registerResultPreviewRenderers();
  FindDataSource results(Settings::standard());
  // The find panel under the tray icon (a plain click toggles it).
  findpanel::FindPanel panel(Settings::standard(), nullptr);
  installDefaultFavicon();  // the favicon store's answer for a site without an icon of its own
  WebFaviconSource favicons;
  panel.findField()->setFaviconSource(&favicons);
  panel.setActionMenu(statusItem.menu());
  FindDelegate::Parts parts;
  parts.panel = &panel;
  parts.statusItem = &statusItem;
  parts.scheduler = &scheduler;
  parts.robot = &launcher;
  parts.watcher = &watcher;
  AssistantParts assistantParts(support.assistants());
  PreferencesWindowParts preferencesParts(&assistantParts);
  parts.others = &preferencesParts;
  PanelHotKey hotKey(services::Defaults::standard(), GlobalHotKeys::shared());
  parts.hotKey = &hotKey;
  FindDelegate controller(services::Defaults::standard(), Settings::standard(), parts);
  launcher.setIndexNotAvailable([&controller] { return FindDelegate::indexNotAvailable(controller.vesmor()); });
  launcher.setReloadIndex([&controller] { controller.reloadVesmor(false); });
  launcher.setFirstUpdateInterval([&controller] { return controller.firstUpdateInterval(); });
  controller.setLaunchedAsLoginItem(command.loginItem || !qEnvironmentVariableIsEmpty("DESKTOP_AUTOSTART_ID"));
  qunsetenv("DESKTOP_AUTOSTART_ID");  // the session manager's token is not for the robot
  controller.init(true);
  app.setDelegate(&controller);
  support.connectUsageEvents(controller);
  support.installPreferences();
  support.installMenuItems(statusItem.menu(), statusItem.quitAction());
  support.startDownloader();
  support.installAssistantSupport();
  // Item counts in the folder lists.
  InterfaceWiring interfaceWiring(controller);

  // The grouped results, the web and sibling-database lookups, and the
  // search controller over the panel and the list; the look-up and see-also
  // services on the bus; the hot key's release; the 1 s live tick.
  DataSourceResultSource resultSource(&results);
  panel.setResultSource(&resultSource);
  RelatedLookups lookups(siblingDatabaseClient());
  DelegateIndex index(controller);
  ApplicationPort applicationPort(launcher);
  ResultListAdapter listPort(results);
  PanelLookupsReceiver lookupAnswers(panel);
  // Past searches and see-also lookups, kept in the data folder.
  SearchHistory history(scheduler, services::Defaults::standard(),
                        applicationSupportFolder() + QStringLiteral("/History.plist"));
  history.setPanel(&panel);
  history.setImages(QIcon(panelImage(QStringLiteral("search"))),
                    QIcon(panelImage(QStringLiteral("HistorySeeAlso"))));
  history.setActivateApplication([&panel] {
    if (panel.isVisible()) panel.activateWindow();
  });
  ApplicationFindPanelPort panelPort(panel, Settings::standard(), &lookups, &lookupAnswers, history);
  FindController find(Settings::standard(), scheduler,
                      {.index = &index, .panel = &panelPort, .results = &listPort, .application = &applicationPort});
  history.setReplayTarget(&find);
  HistoryMenu historyMenu(history, find);
  historyMenu.installInto(statusItem.menu(), statusItem.quitAction());
  FindPanelWiring wiring(controller, find);
  wiring.onGoBack = [&history] { history.goBack(); };
  wiring.onGoForward = [&history] { history.goForward(); };
  wiring.connectPanel(&panel, &statusItem);
  wiring.installResultList(&panel, results, Settings::standard(), support.snapshotImages());
  // The results preferences show each category's item count in the index.
  if (ApplicationPreferencesHost* host = support.preferencesHost())
    host->setCategoryCounts([guard = QPointer<FindPanelWiring>(&wiring)](const QString& key) -> uint64_t {
      return guard ? guard->numberOfItemsForKey(key) : 0;
    });
  support.setSnapshotRepaint([&panel] {
    if (panel.resultList()) panel.resultList()->viewport()->update();
  });
  QObject::connect(&controller, &FindDelegate::brainDidLoad, &app,
                   [&results, &controller] { results.setVesmor(controller.vesmor()); });
  SettingsFanOut settingsObserver(controller, find, panel);
  Settings::standard().setObserver(&settingsObserver);
  DesktopFrontItemReader frontItems(applicationSupportFolder() + QStringLiteral("/Scripts"));
  find.setFrontItemReader(&frontItems);
  find.observeHotKey();
  // A preferences change pushes the view settings into the list, the panel,
  // the controller's live update and the view options.
  hotKey.setDisplaySettingsHandler([&panelPort, &find] { applyDisplaySettings(Settings::standard(), panelPort, find); });
  // A search of the field that found the index loading runs again, and the
  // services' calls held for the load are answered, once it has ended.
  QObject::connect(&controller, &FindDelegate::brainDidLoad, &app, [&find, &services] {
    find.indexDidLoad();
    services.indexDidLoad();
  });
  services.setController(&find);
  WebSourceService webSource;
  if (QDBusConnection::sessionBus().isConnected()) {
    webSource.registerOn(QDBusConnection::sessionBus());
    support.registerDownloadScripting(QDBusConnection::sessionBus());
  }
  QTimer liveTick;
  QObject::connect(&liveTick, &QTimer::timeout, [&find] { find.performRelated(true); });
  liveTick.start(1000);

  support.startUpdateChecker();
  controller.applicationDidFinishLaunching();
  // A session without a tray shows no icon: the user is told once how to
  // get one. A start at login waits for the panels that start beside it.
  QTimer::singleShot(controller.launchedAsLoginItem() ? 30000 : 3000, &app,
                     [] { tellOnceWhenNoTray(services::Defaults::standard()); });
  // A quit asked for during the start is acted on first thing.
  acceptTerminations();
  const int status = app.exec();
  services.setController(nullptr);
  support.terminate();
  app.setDelegate(nullptr);
  Settings::standard().setObserver(nullptr);
  removeSignalHandlers();
  // The copies of mail messages handed to other programs go with the
  // application.
  if (!removeMessageCopies())
    logWarning(QStringLiteral("The message copies in %1 could not all be removed.").arg(messageCopiesFolder()));
  // The event loop has ended: the last line of a normal run.
  logInfo("Application will exit main.");
  // A termination signal that came before the index ends with status 1.
  return status != 0 ? status : terminationStatus();
}
