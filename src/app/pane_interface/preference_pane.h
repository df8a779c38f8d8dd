// The one interface between the preferences window and its panes.
//
// A preference pane is a Qt plug-in (a shared module) that links nothing of
// the application: it includes this header only and reaches the
// application through the PreferencesHost it is given. The preferences
// window loads the plug-ins of one folder fixed when the application is
// built and shows them as pages under a toolbar.
//
// Writing a pane:
//
//   class VesmorUpdatePane : public QObject, public orvix::prefs::PreferencePane {
//     Q_OBJECT
//     Q_PLUGIN_METADATA(IID ORVIX_PREFERENCE_PANE_IID FILE "update.json")
//     Q_INTERFACES(orvix::prefs::PreferencePane)
//    public:
//     Q_INVOKABLE explicit VesmorUpdatePane(QObject* parent = nullptr) : QObject(parent) {}
//     QWidget* loadMainView() override { ... build the page, return it ... }
//     void willSelect() override { ... read settings through host() ... }
//     void willUnselect() override { ... write them back ... }
//   };
//
// The plug-in's class is the pane's class. Its root instance (the one
// QPluginLoader makes) only stands for the class: for every selection the
// window makes a fresh pane with metaObject()->newInstance(), so the
// constructor must be Q_INVOKABLE, take an optional parent and do no work;
// the pane is deleted when it is unselected.
//
// Plug-in files are named "<name>.prefPane" (the CMake function
// orvix_preference_pane builds one into the window's folder). Its
// METADATA argument names "<file>.json.in" beside the sources; the build
// writes "<file>.json", the FILE of Q_PLUGIN_METADATA, with the build's
// identity added.
//
// Metadata (the FILE of Q_PLUGIN_METADATA, a JSON object):
//   "CFBundleIdentifier"          required; e.g. "com.halvenor.update.prefPane"
//   "CFBundleShortVersionString"  the pane's version, e.g. "1.2"
//   "NSPrefPaneIconLabel"         the toolbar label (English; translated
//                                 through the application's table "Orvix")
//   "NSPrefPaneSymbolName"        an icon-theme name for the toolbar image
//   "NSPrefPaneIconFile"          an image file name, looked up in the
//                                 plug-in's Qt resources (":/<name>")
//   "LocalizedInfo"               optional: locale name ("de", "pt_BR") →
//                                 an object with the keys above, used
//                                 before the translation
//   "OrvixBuildIdentity"          added by orvix_preference_pane: the build
//                                 the pane belongs to; a pane of another
//                                 build (a package installed over the
//                                 running program) is not loaded
//
// Life cycle of one selection, all on the main thread:
//   1. the pane object is made; initWithBundle(bundle, host); false: the
//      selection fails ("ERROR: Broken bundle %@" is logged).
//   2. loadMainView(): the page widget; nullptr: "ERROR: Couldn't load %@",
//      the pane is deleted and the previous pane stays. Then
//      setMainView(page), mainViewDidLoad(), willSelect().
//   3. the window selects the remembered tab of the page's first QTabWidget
//      (a tab's identifier is its page widget's objectName), connects every
//      control of the page to its apply action (below), and translates the
//      page's texts with the table "PreferencePanes" when shouldLocalize()
//      is true (then didLocalize()); a non-empty defaultApplicationName()
//      is replaced by the application's name in the page's texts.
//   4. the page is shown; didSelect().
//   5. when the window closes, loses focus, or another pane is chosen:
//      shouldUnselect(). Anything but UnselectNow keeps the pane (and the
//      window open); UnselectNow: willUnselect(), didUnselect() when the
//      pane goes, "OrvixPreferencesDidChangeNotification" is posted with
//      the pane's identifier, and the pane is deleted. The page widget
//      belongs to the window and stays on screen until the next page
//      replaces it: connect its signals with the pane as context object.
//
// Apply: every button (clicked), combo box (activated), line edit and spin
// box (editingFinished) and slider (valueChanged) of the page is
// connected to the window's apply action, which asks shouldUnselect() and,
// on UnselectNow, runs willUnselect() (the pane stores its values) and
// posts the change notification, keeping the pane selected. A control with
// the dynamic property kNoApplyProperty set to true is left alone.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <QtPlugin>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAbstractItemDelegate;
class QAbstractItemView;
class QKeyEvent;
class QMimeData;
class QTableView;

// The interface's identifier: its major version changes with any change
// that breaks a built pane; the window loads only plug-ins that declare
// exactly this identifier.
#define ORVIX_PREFERENCE_PANE_IID "org.orvix.vesmor.PreferencePane/1.0"

namespace orvix::prefs {

// ---- metadata keys ----
inline constexpr char kBundleIdentifierKey[] = "CFBundleIdentifier";
inline constexpr char kBundleShortVersionKey[] = "CFBundleShortVersionString";
inline constexpr char kIconLabelKey[] = "NSPrefPaneIconLabel";
inline constexpr char kSymbolNameKey[] = "NSPrefPaneSymbolName";
inline constexpr char kIconFileKey[] = "NSPrefPaneIconFile";
inline constexpr char kLocalizedInfoKey[] = "LocalizedInfo";
// The build the plug-in belongs to (written into its metadata by the
// build, cmake/OrvixTargets.cmake): the window loads only the panes of its
// own build, as a plug-in built from other code is not safe to load.
inline constexpr char kBuildIdentityKey[] = "OrvixBuildIdentity";

// ---- names the window and panes share ----
// Posted by the window each time a pane is applied or unselected; object:
// the pane's identifier (a string), invalid when no pane was selected.
inline constexpr char kPreferencesDidChangeNotification[] = "OrvixPreferencesDidChangeNotification";
// Relayed to panes through PreferencesHost::addObserver.
inline constexpr char kRobotDidLaunchNotification[] = "orvixbotDidLaunchNotificationName";
inline constexpr char kRobotDidTerminateNotification[] = "orvixbotDidTerminateNotificationName";
// The update's status changed without a launch or an end (an update that
// waits for another process holding the index began or stopped waiting).
inline constexpr char kRobotStatusDidChangeNotification[] = "orvixbotStatusDidChangeNotificationName";
// Object: the robot's progress text ("12/40>Indexing-Documents", "-Optimizing").
inline constexpr char kRobotProgressNotification[] = "OrvixBotVesmorProgressNotificationName";
inline constexpr char kDidCheckForNewVersionNotification[] = "DidCheckForNewVersionNotification";
// String tables for PreferencesHost::localizedString.
inline constexpr char kPreferencePanesTable[] = "PreferencePanes";
inline constexpr char kOrvixTable[] = "Orvix";
// A control carrying this dynamic property with the value true is not
// connected to the window's apply action.
inline constexpr char kNoApplyProperty[] = "orvixNoApply";
// The model role that holds a category key ("IndexPDF") for the category
// cell (PreferencesHost::createCategoryCell).
inline constexpr int kCategoryKeyRole = Qt::UserRole + 40;

// The answers to PreferencePane::shouldUnselect.
enum class UnselectReply : int {
  UnselectCancel = 0,  // stay on this pane
  UnselectNow = 1,     // leave it now
  UnselectLater = 2,   // the pane will finish first: stay for now
};

// What the window knows of a pane's plug-in.
struct PreferencePaneBundle {
  QString path;        // absolute path of the plug-in file
  QString identifier;  // "CFBundleIdentifier"
  QJsonObject info;    // the plug-in's metadata object
};

// A folder list of the folders pane, made by the host on a view of the
// pane (see PreferencesHost::createLocationsDataSource). It is the view's
// model; every change made through it or through the view (added, removed
// or dropped folders) is saved at once into the indexing configuration
// under "Folder" (column identifier "folder") or "ExcludeFolder" (any
// other identifier), with "~" for the home folder.
class LocationsDataSource {
 public:
  virtual ~LocationsDataSource() = default;  // also leaves the view without a model
  virtual QString folderColumnIdentifier() const = 0;
  // Shows the paths (a leading "~" expanded), sorted; saves nothing.
  virtual void setFolders(const QStringList& paths) = 0;
  virtual QStringList folders() const = 0;
  // Asks for folders with the folder chooser, adds the chosen ones, saves.
  virtual void addFolderAction() = 0;
  // Removes the rows selected in the view, saves.
  virtual void removeFolderAction() = 0;
};

// The application's side, given to every pane. Main thread only.
class PreferencesHost {
 public:
  virtual ~PreferencesHost() = default;

  // ---- the application's user defaults ----
  // Invalid when the key is absent.
  virtual QVariant objectForKey(const QString& key) const = 0;
  // An invalid value removes the key.
  virtual void setObjectForKey(const QString& key, const QVariant& value) = 0;
  virtual bool boolForKey(const QString& key, bool fallback) const = 0;
  virtual int64_t integerForKey(const QString& key, int64_t fallback) const = 0;
  // A stored date; null when none is stored.
  virtual QDateTime dateForKey(const QString& key) const = 0;

  // ---- settings whose setters tell the application ----
  virtual bool iconPreviews() const = 0;
  virtual void setIconPreviews(bool yes) = 0;
  virtual bool additionalDetails() const = 0;
  virtual void setAdditionalDetails(bool yes) = 0;
  virtual bool liveUpdate() const = 0;
  virtual void setLiveUpdate(bool yes) = 0;
  virtual bool liveSearch() const = 0;
  virtual void setLiveSearch(bool yes) = 0;
  virtual bool autoHideAttached() const = 0;
  virtual void setAutoHideAttached(bool yes) = 0;
  virtual bool keepInFront() const = 0;
  virtual void setKeepInFront(bool yes) = 0;
  // "UpdateIndex": -1 after file changes, 0 on request, 1 hourly, 2 daily,
  // 3 weekly; the setter reschedules the update timer.
  virtual int64_t updateIndex() const = 0;
  virtual void setUpdateIndex(int64_t code) = 0;

  // ---- result categories and the indexing configuration ----
  virtual bool automaticOrder() const = 0;
  virtual void setAutomaticOrder(bool yes) = 0;
  // 18 categories with the sibling document database, else 17.
  virtual int numberOfKeys() const = 0;
  virtual QStringList orderedKeys() const = 0;
  virtual void setOrderedKeys(const QStringList& keys) = 0;
  // Category key → English display name.
  virtual QVariantMap orderedNames() const = 0;
  virtual bool enabledForCategory(const QString& key) const = 0;
  virtual void setEnabled(bool enabled, const QString& key) = 0;
  virtual QVariantMap configuration() const = 0;
  virtual void setConfiguration(const QVariantMap& configuration) = 0;

  // ---- indexing ----
  // Starts an index update at once (a user request).
  virtual void updateIndex(QObject* sender) = 0;
  // Ends the running update; nothing when none runs.
  virtual void cancelIndex(QObject* sender) = 0;
  virtual bool isUpdatingIndex() const = 0;
  // While updating: what the update waits for, as a sentence ("Waiting:
  // orvixvesmorbot (process 4711) has held the index since …"), or empty
  // while the robot runs (its progress reports are the status then).
  virtual QString indexUpdateStatus() const { return QString(); }

  // ---- opening at login ----
  virtual bool isLoginItem() const = 0;
  // False when the change could not be made.
  virtual bool setLoginItem(bool enabled) = 0;

  // ---- notifications ----
  // Calls the handler with each notification's object (invalid when it has
  // none) until removeObserver(observer) or until the observer is
  // destroyed. Names: the k…Notification constants above.
  virtual void addObserver(QObject* observer, const QString& name,
                           std::function<void(const QVariant& object)> handler) = 0;
  virtual void removeObserver(QObject* observer) = 0;

  // ---- texts ----
  // The text translated through the application's table (kPreferencePanesTable,
  // kOrvixTable; empty: the default table); the text itself when untranslated.
  virtual QString localizedString(const QString& text, const QString& table = QString()) const = 0;
  // The application's localized name.
  virtual QString applicationName() const = 0;
  // The date in the user's locale: full date, medium time.
  virtual QString localizedLongDateTimeDescription(const QDateTime& date) const = 0;

  // ---- folder lists ----
  // A folder list on the view (a QTableView or QListView of the pane),
  // owned by the caller; nullptr when the host has none.
  virtual std::unique_ptr<LocationsDataSource> createLocationsDataSource(
      QAbstractItemView* view, const QString& folderColumnIdentifier) = 0;

  // ---- table helpers ----
  // The result-category cell (icon, name, item count, search engines) as an
  // item delegate; it reads the key from kCategoryKeyRole and the check
  // state from Qt::CheckStateRole.
  virtual QAbstractItemDelegate* createCategoryCell(QObject* parent, bool displayEngines,
                                                    bool displayNumberOfItems) = 0;
  // Row numbers as the application's drag data: an ascending binary
  // property-list array of numbers under the MIME type `type`.
  virtual QMimeData* mimeDataForIndexes(const QList<int64_t>& rows, const QString& type) const = 0;
  // The rows of such data, in stored order; nullopt when the data has no
  // valid value of that type.
  virtual std::optional<QList<int64_t>> indexesFromMimeData(const QMimeData* data, const QString& type) const = 0;

  // ---- the window ----
  // A field for pane pages by class name ("OrvixPreferencesLabelField",
  // "OrvixPreferencesInfoField", "OrvixPreferencesFontField",
  // "OrvixPreferencesButtonTextField", "OrvixPreferencesButtonLabel",
  // "OrvixPreferencesPopUpLabel", "OrvixPreferencesPopUpInfoField",
  // "OrvixPreferencesColorWell"); nullptr for another name.
  virtual QWidget* createField(const QString& className, QWidget* parent) = 0;
  // The apply action, as a control of the page would send it.
  virtual void apply() = 0;

  // ---- the toolkit's tables ----
  // (Added after the functions above, so that their order in the class
  // stays as built panes know it.)
  // A table of the application's interface toolkit for a pane page, by
  // class name: "TableView" (reloads asked for inside a reload refused,
  // Home/End and Ctrl-Up/Down to the first and last row, Space and Page
  // Up/Down by the page, Copy through the model), "StripeTableView" (that,
  // with alternating rows that one application-wide switch turns on or
  // off) or "FolderTableView" (that, as a folder list: its right-click menu
  // shows the clicked folder in the file manager). nullptr for another
  // name or from a host without them; the pane then makes a QTableView.
  virtual QTableView* createTableView(const QString& /*className*/, QWidget* /*parent*/) { return nullptr; }
};

// A preference pane. Every function has a default but loadMainView.
class PreferencePane {
 public:
  virtual ~PreferencePane() = default;

  // Keeps the bundle and the host; false refuses the selection.
  virtual bool initWithBundle(const PreferencePaneBundle& bundle, PreferencesHost* host) {
    bundle_ = bundle;
    host_ = host;
    return host != nullptr;
  }
  const PreferencePaneBundle& bundle() const { return bundle_; }
  PreferencesHost* host() const { return host_; }

  // The page, newly made (the window takes it over); nullptr when it cannot
  // be made.
  virtual QWidget* loadMainView() = 0;
  virtual void setMainView(QWidget* view) { mainView_ = view; }
  QWidget* mainView() const { return mainView_; }
  virtual void mainViewDidLoad() {}

  virtual void willSelect() {}
  virtual void didSelect() {}
  virtual UnselectReply shouldUnselect() { return UnselectReply::UnselectNow; }
  virtual void willUnselect() {}
  virtual void didUnselect() {}

  // Translate the page with the table "PreferencePanes".
  virtual bool shouldLocalize() const { return false; }
  virtual void didLocalize() {}
  // The application name written in the page's texts, replaced by the
  // running application's name; empty: nothing replaced.
  virtual QString defaultApplicationName() const { return QString(); }
  // The font chooser's modes while a font field of the page is edited;
  // nullopt: all modes.
  virtual std::optional<unsigned> validModesForFontPanel() const { return std::nullopt; }
  virtual void didChangeFontOfField(QWidget* /*field*/) {}
  // Modifier keys changed while the window is key; true when handled.
  virtual bool flagsChanged(QKeyEvent* /*event*/) { return false; }

 private:
  PreferencePaneBundle bundle_;
  PreferencesHost* host_ = nullptr;
  QPointer<QWidget> mainView_;
};

}  // namespace orvix::prefs

Q_DECLARE_INTERFACE(orvix::prefs::PreferencePane, ORVIX_PREFERENCE_PANE_IID)
