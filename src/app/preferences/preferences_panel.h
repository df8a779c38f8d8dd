// OrvixPreferencesPanel: the preferences window. It loads the pane plug-ins
// of one folder (preference_pane.h), shows one toolbar item per pane in the
// application's order over the selected pane's page, makes a fresh pane
// object for each selection, connects the page's controls to its apply
// action, translates the page, and remembers the last pane, the tab shown
// inside each pane and its own position. Each applied or left pane is
// announced with "OrvixPreferencesDidChangeNotification" on the local
// notification centre.
//
//   OrvixPreferencesPanel::setEnvironment(env);   // once, at start-up
//   OrvixPreferencesPanel::orderFrontPreferencesPanel();
//
// Nothing is ever deleted from the pane folder, and no plug-in outside it
// is loaded (links leading out of it included).
//
// Main thread only.
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/pane_interface/preference_pane.h"

class QAction;
class QActionGroup;
class QFontDialog;
class QPluginLoader;
class QToolBar;

namespace orvix::services {
class Defaults;
}

class QLabel;

namespace orvix::app {

// The application's answers to the window's optional questions; an empty
// function or value is "not answered" and the window takes its default.
struct PreferencesPanelOptions {
  std::optional<QStringList> orderedIdentifiers;  // none: all panes in load order
  std::function<bool(const QString& identifier)> useUnknownIdentifier;
  std::optional<int> fixedFrameWidth;  // none: 600 at first, then the page's width
  bool displayApplicationName = false;
  QString defaultTitle;  // null: the translated "Preferences"
  std::function<QString(const QString& identifier)> helpAnchorForIdentifier;

  // This application's answers: the four panes general, results, folders,
  // update; no unlisted pane shown; 600 wide; "Name — Title" titles.
  static PreferencesPanelOptions application();
};

class OrvixPreferencesPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr qsizetype NotFound = 0x7FFFFFFFFFFFFFFF;

  struct Environment {
    prefs::PreferencesHost* host = nullptr;
    services::Defaults* defaults = nullptr;  // the window's own keys
    QString paneFolder;                      // empty: the folder fixed at build time
    PreferencesPanelOptions options = PreferencesPanelOptions::application();
    // The application's answer to the window closing (the index update after
    // changed categories or folders).
    std::function<void(class OrvixPreferencesPanel*)> willClosePreferencesPanel;
    std::function<void(const QString& anchor)> openHelpAnchor;
  };

  // The folder fixed when the application was built.
  static QString builtInPaneFolder();

  // ---- the shared window ----
  static void setEnvironment(const Environment& environment);
  static OrvixPreferencesPanel* sharedInstance();
  static void orderFrontPreferencesPanel();
  static bool orderFrontPreferencesPanelWithIdentifier(const QString& identifier, const QString& tab = QString());
  static void orderFrontVisiblePreferencesPanel();
  static void reselectCurrentPaneWithIdentifier(const QString& identifier);
  // "key" (+ "value") stores a setting; else "identifier" (+ "tab") opens
  // that pane. False without either.
  static bool handlePreferenceURL(const QVariantMap& parameters);

  explicit OrvixPreferencesPanel(const Environment& environment, QWidget* parent = nullptr);
  ~OrvixPreferencesPanel() override;

  // ---- panes ----
  void loadPrefPanes();
  void loadPrefPanes(const QStringList& paths);
  void loadDefaultPrefPane();
  bool selectPreferencePaneAtIndex(qsizetype index, bool unselect);
  bool selectPreferencePaneWithIdentifier(const QString& identifier, const QString& tab = QString());
  QString currentIdentifier() const;
  qsizetype currentIndex() const { return currIndex_; }
  prefs::PreferencePane* currentPane() const { return currPane_; }
  bool unselectCurrPane();
  void reselectCurrentPane();
  void reload();
  // Closes the window as the application quits: the pane is left as at any
  // closing, but the application's closing answer (an index run) is not
  // asked for, since nothing started now would outlive the application.
  void closeAtTermination();
  void apply();
  void showHelp();
  void setTitle(const QString& title);

  // ---- font fields of the pages ----
  // Opens the font chooser for a font field of the current pane's page: the
  // window becomes active, the chooser starts at the field's font, the
  // field is remembered and takes the pane's font modes. Without a field or
  // a pane the remembered field is forgotten and nothing opens.
  void selectFontOfField(QWidget* field);
  // The font modes while a field is edited: 0 without a current pane or
  // field; the pane's own answer; else all modes (0xFFFF).
  unsigned validModesForFontPanel() const;
  // The chooser's font, set on the remembered field; the pane is told
  // (didChangeFontOfField). Nothing when the field, or the pane it was
  // chosen for, is gone.
  void changeFont(QFontDialog* fontManager);
  // The font chooser, once opened (it stays, hidden, for the next field).
  QFontDialog* fontPanel() const;

  QStringList identifiers() const { return identifiers_; }
  QStringList orderedIdentifiers() const { return orderedIdentifiers_; }
  QToolBar* toolbar() const { return toolbar_; }
  bool isToolbarShown() const { return toolbarShown_; }
  // The page area's size (the window without its toolbar and notice).
  QSize contentSize() const;
  // What the window says about panes it could not load (empty: nothing).
  QString notice() const;
  // The build the running program is; a pane plug-in carries its own
  // under kBuildIdentityKey and loads only when the two agree.
  static QString buildIdentity();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  struct Bundle {
    std::unique_ptr<QPluginLoader> loader;
    prefs::PreferencePaneBundle info;
  };

  void initializePanel();
  QString defaultTitle() const;
  QString iconLabel(const Bundle& bundle, bool localizedFirst) const;
  QAction* toolbarItem(qsizetype index);
  prefs::PreferencePane* makePane(Bundle& bundle, QObject*& object);
  void unselect(bool didUnselect);
  void addActionsToView(QWidget* view);
  void post(const QString& identifier);
  // Shows the notice (a strip under the page, or the whole page area when
  // no pane is shown) or hides it; `pageHeight` is the page's.
  void layOutNotice(int width, int toolbarHeight, int pageHeight);

  Environment env_;
  std::vector<Bundle> bundles_;
  QStringList identifiers_;
  QStringList orderedIdentifiers_;
  qsizetype currIndex_ = NotFound;
  bool selecting_ = false;
  QObject* currPaneObject_ = nullptr;
  prefs::PreferencePane* currPane_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QActionGroup* toolbarGroup_ = nullptr;
  bool toolbarShown_ = false;
  bool terminating_ = false;
  QWidget* content_ = nullptr;
  QPointer<QWidget> page_;
  QPoint topLeft_;
  QLabel* notice_ = nullptr;
  bool otherBuild_ = false;   // a pane of another build was refused
  bool unloadable_ = false;   // a pane file could not be read as a plug-in
  // The font field being edited and the pane object it belongs to: a field
  // of a pane that was left since then is no longer served.
  QPointer<QWidget> fontField_;
  QPointer<QObject> fontFieldPane_;
  QPointer<QFontDialog> fontPanel_;
};

}  // namespace orvix::app
