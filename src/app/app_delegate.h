// OrvixAppDelegate: the application delegate's base. It keeps the crash
// flag "isRunning" in the defaults store (set while the application runs,
// removed by a normal termination, so a flag found at launch means the last
// run did not end in order), writes the launch line, installs the signal
// handling once, and logs every termination request, which it always
// grants.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>

#include "app/base/collaborators.h"
#include "app/orvix_application.h"
#include "platform/threads.h"

class QMenu;

namespace orvix {
struct Error;
}

namespace orvix::services {
class Defaults;
}

namespace orvix::app {

// Where usage events go. The default records nothing; the usage beacon
// replaces it.
class UsageEvents {
 public:
  virtual ~UsageEvents() = default;
  virtual void addBeaconEvent(const QString& /*event*/) {}
};

// The assistants' extras window as the delegate reaches it (the wiring
// installs the real one). The default has no built-in assistants and no web
// support window: nothing is shown.
class ExtrasAssistants {
 public:
  virtual ~ExtrasAssistants() = default;
  // Whether the built-in assistants are on ("VXNativeAssistants").
  virtual bool usesNativeAssistants() const { return false; }
  // The extras window at one category ("script", "template", "plugin",
  // "addon").
  virtual void showAssistantWithCategory(const QString& /*category*/) {}
  // The web support window at a page and tab.
  virtual void loadSupportAssistantWithPage(const QString& /*page*/, const QString& /*tab*/) {}
  // The welcome slide show, when its deck was not shown yet or the user
  // wants it at every start; whether it showed.
  virtual bool showWelcomeIfNeeded() { return false; }
};

// The outcome of a script run: its result (the script's output) and its
// error, each possibly empty.
using ScriptCompletion = std::function<void(const QVariant& result, const Error* error)>;

class OrvixAppDelegate : public QObject, public KeyEventHook {
  Q_OBJECT
 public:
  explicit OrvixAppDelegate(services::Defaults& defaults, QObject* parent = nullptr);
  ~OrvixAppDelegate() override;

  services::Defaults& defaults() const { return defaults_; }
  void setHotKeyService(HotKeyService* service) { hotKey_ = service ? service : &noHotKey_; }
  HotKeyService* hotKeyService() const { return hotKey_; }

  // The launch steps: crash flag, launch line, signal handling (once per
  // process), the start-up assistants (none yet), the hot-key handler.
  virtual void applicationDidFinishLaunching();
  bool applicationWasRunning() const { return wasRunning_; }
  // Applications are installed by the package manager on Linux: nothing to
  // offer, and the crash flag is left alone.
  void moveToApplicationsFolderIfNecessary() {}
  // Logs the request ("INFO: Application should terminate. Sender: %@" for
  // a sender that is not a window, the reason when one is given) and always
  // answers true.
  virtual bool applicationShouldTerminate(QObject* sender, const QString& reason = QString());
  // The termination steps: the crash flag removed, the outline store
  // written (when it changed), the hot-key handler removed.
  virtual void applicationWillTerminate();
  // The displays changed: every visible window is moved back onto its
  // screen. Called on every added, removed or resized screen.
  void applicationDidChangeScreenParameters();

  // The launch line's wording.
  static QString launchLine(qint64 pid, const QString& deviceIdentifier);

  // --- Usage events ---------------------------------------------------------------------
  void setUsageEvents(UsageEvents* events) { usage_ = events ? events : &noUsage_; }
  void addBeaconEvent(const QString& event) { usage_->addBeaconEvent(event); }

  // --- Scripts and files ----------------------------------------------------------------
  // Subclasses answer their folders; the base answers none, so it has no
  // scripts menu.
  virtual QString applicationSupportFolder() const { return QString(); }
  virtual QString scriptsMenuPath() const { return QString(); }
  // The menu-bar item that carries the scripts menu (may be null).
  void setScriptMenuItem(QAction* item) { scriptMenuItem_ = item; }
  QAction* scriptMenuItem() const { return scriptMenuItem_; }
  QMenu* scriptsMenu() const;
  // Builds the scripts menu under the item: "Open Scripts Folder", "More
  // Scripts...", a separator, then the scripts folder's runnable scripts;
  // the item shows its icon alone. Nothing without an item.
  void initScriptsMenu();
  // The visible entries of a folder (links resolved), sorted by name
  // without the "_" marks, ignoring case, by the user's locale; with
  // `scripts` only script files.
  QStringList filesAtPath(const QString& folder) const { return filesAtPath(folder, false); }
  QStringList scriptsAtPath(const QString& folder) const { return filesAtPath(folder, true); }
  QStringList filesAtPath(const QString& folder, bool scripts) const;
  // Visible files and packages (no plain folders) in listing order.
  QStringList toolbarItemsInPath(const QString& folder) const;
  bool openScriptsFolder() { return openFolder(scriptsMenuPath()); }
  // Shows the folder in the file manager; false for none.
  bool openFolder(const QString& path);
  // Runs the script of the menu item (its data is the path).
  Q_INVOKABLE void executeScript(QAction* sender);
  // Runs a script, or opens any other file. True when a run started or the
  // file was opened; the handler (when given) gets the outcome. Scripts run
  // only from the scripts folder, owned by the user, not writable by
  // group or others, and one at a time; workflows are not available here;
  // other files open only when they are regular non-executable files (not
  // desktop entries) or folders.
  bool executeScriptFile(const QString& path, ScriptCompletion completion = {});
  // Workflows have no runner here: "Class AMWorkflow not found." is logged.
  void executeWorkflow(const QString& path);
  bool workflowClass() const;
  bool executingScript() const { return executingScripts_.load() > 0; }
  static bool supportsScriptTasks();
  static void setSupportsScriptTasks(bool on);
  static bool supportsBackgroundScripting();
  static void setSupportsBackgroundScripting(bool on);
  // --- Extras ---------------------------------------------------------------------------
  void setExtrasAssistants(ExtrasAssistants* extras) { extras_ = extras ? extras : &noExtras_; }
  // With the built-in assistants: the extras window at the category;
  // without them: the web support window's page "extras" at the tab.
  void showExtrasOfCategory(const QString& category, const QString& tab);
  // The "More Scripts...", "More Templates..." and "More Plug-ins..."
  // actions: the extras of the category "script" (tab "More_Scripts"),
  // "template" ("More_Templates") and "plugin" ("More_Plugins").
  virtual void moreScripts();
  void moreTemplates();
  void morePlugins();
  // The add-ons ("addon") in the extras window; false, and nothing shown,
  // without the built-in assistants.
  bool showAddOnsAssistant();
  // The hook through which an application shows the welcome deck by
  // itself: false without the built-in assistants, else whether the
  // welcome window showed (once per deck, or at every start when wished).
  bool showWelcomeAssistantIfNeeded();

  // --- Menus that name the application ----------------------------------------------------
  // The application's localised name.
  static QString applicationName();
  // The menu whose item titles name the application (the tray menu).
  // Also the toolkit's main menu (ui::mainMenu).
  void setMainMenu(QMenu* menu);
  QMenu* mainMenu() const { return mainMenu_; }
  // The application was called oldName: every title of the main menu and
  // its submenus that holds oldName, and not yet the current name, gets the
  // current name in its place. Nothing when oldName is exactly the current
  // name or there is no main menu.
  void updateMainMenuTitle(const QString& oldName);
  // Remembers the system and application versions under
  // "LSRegisterVersion"; true when they changed since the last launch.
  // The desktop entry is installed by the package, so nothing else is
  // registered.
  bool registerLaunchServices();
  static QString launchServicesVersionText();
  // False for a missing path or key or without a short version; false when
  // the key holds the short version and the file exists; otherwise stores
  // the short version and answers true.
  bool shouldUpdatePath(const QString& path, const QString& versionKey);

 private:
  bool runScript(const QString& path, ScriptCompletion completion);
  bool isTrustedScript(const QString& path) const;

  UsageEvents noUsage_;
  UsageEvents* usage_ = &noUsage_;
  ExtrasAssistants noExtras_;
  ExtrasAssistants* extras_ = &noExtras_;
  QPointer<QMenu> mainMenu_;
  QPointer<QAction> scriptMenuItem_;
  std::atomic<qint64> executingScripts_{0};

  services::Defaults& defaults_;
  HotKeyService noHotKey_;
  HotKeyService* hotKey_ = &noHotKey_;
  bool wasRunning_ = false;
  // Scripts run in the background; joined before the members above go.
  WorkerGroup scripts_;
};

// A minimal delegate for a second, tabbed application: when it stops being
// the active application, the launcher's count of items that arrived in
// the background starts again from nothing. The desktop's application
// state (QGuiApplication::applicationStateChanged) drives both calls.
class TabDelegate : public OrvixAppDelegate {
  Q_OBJECT
 public:
  explicit TabDelegate(services::Defaults& defaults, QObject* parent = nullptr);
  void applicationWillBecomeActive() {}
  void applicationWillResignActive();
};

}  // namespace orvix::app
