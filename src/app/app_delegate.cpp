/*
 * Takes an application through launch, screen changes and termination, and answers its menu
 * actions for extras. Launch and termination are a pair: the running flag and the hot-key handler
 * set up by the first are taken down by the second, so a step added to one usually needs its
 * counterpart in the other. While the application runs, signals become a terminate call on the
 * application object and screen changes put visible windows back on their screens. The extras
 * actions share one choice between the built-in assistants and the web support page. The tabbed
 * variant adds a reaction to the desktop's activation state.
 */
#include "app/app_delegate.h"

#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/signal_handling.h"
#include "app/support/beacon.h"
#include "app/support/help_menu.h"
#include "app/support_paths.h"
#include "platform/log.h"
#include "ui/menus/menu_extensions.h"
#include "ui/tables/outline_view.h"
#include "ui/widgets/windows.h"
#include "services/defaults.h"
#include "services/workspace/dock_badge.h"
#include "services/system/bundles.h"

namespace orvix::app {
namespace {
const QString kIsRunning = QStringLiteral("isRunning");
}

OrvixAppDelegate::OrvixAppDelegate(services::Defaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {}

OrvixAppDelegate::~OrvixAppDelegate() = default;

// The number is filled in first: it cannot contain a place mark, while an identifier holding
// something like "%1" would disturb a later arg call.
QString OrvixAppDelegate::launchLine(qint64 pid, const QString& deviceIdentifier) {
  return QStringLiteral("Application did finish launching (PID %1, device <%2>).").arg(pid).arg(deviceIdentifier);
}

void OrvixAppDelegate::applicationDidFinishLaunching() {
  // A flag left by the last run stays set and serves this run too; only wasRunning_ tells the two
  // cases apart, until termination clears it.
  if (defaults_.boolForKey(kIsRunning)) {
    logInfo("Application was not properly terminated last time.");
    wasRunning_ = true;
  } else {
    defaults_.setBool(true, kIsRunning);
  }
  registerLaunchServices();
  // The usage beacon gets the application's own device pseudonym and
  // records the launch.
  Beacon::defaultBeaconWithUDID(uniqueDeviceIdentifier());
  HelpMenu::addBeaconEvent(QStringLiteral("launch"));
  logInfo(launchLine(getpid(), uniqueDeviceIdentifier()));
  installSignalHandlers([](int) {
    if (OrvixApplication* app = OrvixApplication::instance()) app->terminate(nullptr);
  });
  // The help menu's welcome items and the start-up assistants come with the
  // assistants.
  hotKey_->registerHotkeyHandler();
  // The cast fails when the process has a plain QCoreApplication; no screens are watched then.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    const auto changed = [this] { applicationDidChangeScreenParameters(); };
    // A screen added later needs its own geometry connection; those present at launch get theirs
    // in the loop below. Passing this as context ends the connections with the delegate.
    connect(gui, &QGuiApplication::screenAdded, this, [this, changed](QScreen* screen) {
      connect(screen, &QScreen::availableGeometryChanged, this, changed);
      changed();
    });
    // Queued, because Qt emits the signal before it has moved the windows off the vanishing
    // screen. By the time the event loop delivers the call, window->screen() names one that
    // remains.
    connect(gui, &QGuiApplication::screenRemoved, this, changed, Qt::QueuedConnection);
    for (QScreen* screen : QGuiApplication::screens())
      connect(screen, &QScreen::availableGeometryChanged, this, changed);
  }
}

void OrvixAppDelegate::applicationDidChangeScreenParameters() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible()) ui::moveToScreen(window, window->screen());
  }
}

bool OrvixAppDelegate::applicationShouldTerminate(QObject* sender, const QString& reason) {
  // A given reason wins over the sender. Without one, a null sender or a top-level window leaves
  // no log line.
  if (!reason.isEmpty()) {
    logInfo(QStringLiteral("Application should terminate. Reason: %1").arg(reason));
  } else if (sender && sender == QCoreApplication::instance()) {
    logInfo("Application should terminate.");
  } else if (sender && !(sender->isWidgetType() && static_cast<QWidget*>(sender)->isWindow())) {
    // An unnamed sender is logged by its class, so an unnamed action appears as "QAction".
    QString name = sender->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(sender->metaObject()->className());
    logInfo(QStringLiteral("Application should terminate. Sender: %1").arg(name));
  }
  return true;
}

void OrvixAppDelegate::showExtrasOfCategory(const QString& category, const QString& tab) {
  if (extras_->usesNativeAssistants())
    extras_->showAssistantWithCategory(category);
  else
    extras_->loadSupportAssistantWithPage(QStringLiteral("extras"), tab);
}

void OrvixAppDelegate::moreScripts() { showExtrasOfCategory(QStringLiteral("script"), QStringLiteral("More_Scripts")); }

void OrvixAppDelegate::moreTemplates() {
  showExtrasOfCategory(QStringLiteral("template"), QStringLiteral("More_Templates"));
}

void OrvixAppDelegate::morePlugins() { showExtrasOfCategory(QStringLiteral("plugin"), QStringLiteral("More_Plugins")); }

bool OrvixAppDelegate::showAddOnsAssistant() {
  if (!extras_->usesNativeAssistants()) return false;
  extras_->showAssistantWithCategory(QStringLiteral("addon"));
  return true;
}

QString OrvixAppDelegate::applicationName() { return services::localizedBundleName(); }

bool OrvixAppDelegate::showWelcomeAssistantIfNeeded() {
  // The left side is tested first, so without the built-in assistants the welcome check is not
  // even asked.
  return extras_->usesNativeAssistants() && extras_->showWelcomeIfNeeded();
}

// Needs an existing QGuiApplication, since it connects to qGuiApp. Every state other than active,
// whether inactive, hidden or suspended, counts as resigning.
TabDelegate::TabDelegate(services::Defaults& defaults, QObject* parent) : OrvixAppDelegate(defaults, parent) {
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) applicationWillBecomeActive();
    else applicationWillResignActive();
  });
}

void TabDelegate::applicationWillResignActive() { services::DockItemCount::resetBackgroundItemCount(); }

void OrvixAppDelegate::setMainMenu(QMenu* menu) {
  // Held in a QPointer, so a menu deleted elsewhere reads as null and updateMainMenuTitle does
  // nothing.
  mainMenu_ = menu;
  ui::setMainMenu(menu);
}

void OrvixAppDelegate::updateMainMenuTitle(const QString& oldName) {
  const QString name = applicationName();
  // An empty old name would be "found" between every two characters.
  if (oldName.isEmpty() || oldName == name || !mainMenu_) return;
  HelpMenu::updateMenu(mainMenu_, oldName, name);
}

void OrvixAppDelegate::applicationWillTerminate() {
  // Removed rather than set to false; boolForKey then finds nothing at the next launch.
  defaults_.removeObjectForKey(kIsRunning);
  // What the user arranged in outline views (written only when changed).
  ui::OutlineViewStore::shared().write();
  hotKey_->unregisterHotkeyHandler();
  wasRunning_ = false;
}

}  // namespace orvix::app
