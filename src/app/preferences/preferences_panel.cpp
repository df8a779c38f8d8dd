/*
 * Builds the preferences window from the pane plug-ins in one folder and shows one pane's page at
 * a time. Loading checks the files, fills bundles_ and identifiers_ in step, and makes toolbar
 * items that carry an index into both. Selecting makes a new pane object, asks the current pane to
 * give way, then loads, wires and frames the new page. Controls on the page, and loss of focus,
 * lead to apply, which lets the pane save without leaving it; switching and closing go through
 * unselectCurrPane, where the pane can refuse. The font chooser serves one field of the current
 * pane.
 */
#include "app/preferences/preferences_panel.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <exception>

#include "platform/log.h"
#include "platform/notification_center.h"
#include "services/defaults.h"
#include "ui/menus/localization.h"
#include "ui/menus/strings_table.h"
#include "platform/install_layout.h"
#include "app/preferences/font_field.h"
// ORVIX_BUILD_IDENTITY: written by the build (cmake/OrvixBuildIdentity.cmake).
#include "orvix_build_identity.h"

#ifndef ORVIX_PREFERENCE_PANE_DIR
#define ORVIX_PREFERENCE_PANE_DIR ""
#endif

namespace orvix::app {

namespace {

constexpr char TopLeftKey[] = "PreferencesPanelTopLeft";
constexpr char LastUsedKey[] = "LastUsedPreferencePane";
constexpr char PaneSuffix[] = "prefPane";
constexpr int DefaultWidth = 600;
constexpr int DefaultHeight = 400;

OrvixPreferencesPanel::Environment& sharedEnvironment() {
  static OrvixPreferencesPanel::Environment environment;
  return environment;
}
// The QPointer turns null when the window is deleted, so a closed window is never reached through
// it.
QPointer<OrvixPreferencesPanel>& sharedPanel() {
  static QPointer<OrvixPreferencesPanel> panel;
  return panel;
}

QString orvixString(const QString& text) {
  return ui::StringsBundle::mainBundle().localizedString(text, QString::fromLatin1(prefs::kOrvixTable));
}

// The point-to-string form "{x, y}".
QString stringFromPoint(const QPoint& point) { return QStringLiteral("{%1, %2}").arg(point.x()).arg(point.y()); }
// Reads back what stringFromPoint writes, rounding fractions: "{20, 45.6}" gives (20, 46). Text of
// another form, the empty one included, gives nullopt, and initializePanel then uses the corner of
// the screen.
std::optional<QPoint> pointFromString(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^\\s*\\{\\s*(-?[0-9.]+)\\s*,\\s*(-?[0-9.]+)\\s*\\}\\s*$"));
  const QRegularExpressionMatch match = form.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return QPoint(qRound(match.captured(1).toDouble()), qRound(match.captured(2).toDouble()));
}

// Runs a call into a pane, logging what it throws.
template <typename F>
bool guarded(const char* what, F&& call) {
  // The result says whether the call came through without throwing. What the call computes leaves
  // through captured variables, so callers give those the value that should hold after an
  // exception before they call.
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    logError(QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromUtf8(e.what())));
  } catch (...) {
    logError(QStringLiteral("%1: unknown exception").arg(QString::fromLatin1(what)));
  }
  return false;
}

QString tabIdentifier(QTabWidget* tabs) {
  if (!tabs || !tabs->currentWidget()) return QString();
  return tabs->currentWidget()->objectName();
}

// Tabs are known by the object name of their page. When no page has the name, the current tab
// stays and the result is false.
bool selectTab(QTabWidget* tabs, const QString& identifier) {
  if (!tabs || identifier.isEmpty()) return false;
  for (int i = 0; i < tabs->count(); ++i) {
    if (tabs->widget(i)->objectName() == identifier) {
      tabs->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

}  // namespace

PreferencesPanelOptions PreferencesPanelOptions::application() {
  PreferencesPanelOptions options;
  const QStringList ordered{QStringLiteral("com.halvenor.vesmor.general.prefPane"),
                            QStringLiteral("com.halvenor.vesmor.results.prefPane"),
                            QStringLiteral("com.halvenor.vesmor.folders.prefPane"),
                            QStringLiteral("com.halvenor.update.prefPane")};
  options.orderedIdentifiers = ordered;
  // Panes with an identifier outside the list are loaded but get no toolbar item, and so cannot be
  // selected by identifier either.
  options.useUnknownIdentifier = [](const QString&) { return false; };
  options.fixedFrameWidth = DefaultWidth;
  options.displayApplicationName = true;
  options.helpAnchorForIdentifier = [ordered](const QString& identifier) {
    static const QStringList anchors{QStringLiteral("preferences-general"), QStringLiteral("preferences-categories"),
                                     QStringLiteral("preferences-locations"), QStringLiteral("_preferences-update")};
    // The two lists run in parallel, so a change to one needs the same change in the other. The
    // folders pane is at 2 and gets "preferences-locations"; an identifier not listed gives -1 and
    // an empty anchor, for which showHelp falls back to its general one.
    const qsizetype at = ordered.indexOf(identifier);
    return at < 0 ? QString() : anchors.value(at);
  };
  return options;
}

// The installed pane folder above the program, else the build tree's.
QString OrvixPreferencesPanel::builtInPaneFolder() {
  const QString installed = platform::installedPaneFolder();
  return installed.isEmpty() ? QStringLiteral(ORVIX_PREFERENCE_PANE_DIR) : installed;
}

// ---- the shared window ----

void OrvixPreferencesPanel::setEnvironment(const Environment& environment) { sharedEnvironment() = environment; }

OrvixPreferencesPanel* OrvixPreferencesPanel::sharedInstance() { return sharedPanel().data(); }

void OrvixPreferencesPanel::orderFrontPreferencesPanel() {
  if (!sharedPanel()) {
    auto* panel = new OrvixPreferencesPanel(sharedEnvironment());
    // Closing destroys the window, so the next call builds a new one and reads the pane folder
    // again.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    sharedPanel() = panel;
  }
  OrvixPreferencesPanel* panel = sharedPanel();
  panel->show();
  panel->raise();
  panel->activateWindow();
}

// With a window open, the pane is selected at once, and false means that it is unknown or that the
// switch failed; the window is not raised then. Without one, the request is left in the defaults
// for the new window to pick up, so true does not yet mean that the pane exists.
bool OrvixPreferencesPanel::orderFrontPreferencesPanelWithIdentifier(const QString& identifier, const QString& tab) {
  if (OrvixPreferencesPanel* panel = sharedPanel()) {
    if (!panel->selectPreferencePaneWithIdentifier(identifier, tab)) return false;
    orderFrontPreferencesPanel();
    return true;
  }
  if (identifier.isNull()) return false;
  if (services::Defaults* defaults = sharedEnvironment().defaults) {
    // These are the two entries loadDefaultPrefPane reads: the last used pane under a fixed key,
    // and its tab under the pane's own identifier. They must be written before the window is made
    // and its timer runs.
    defaults->setValue(identifier, QString::fromLatin1(LastUsedKey));
    if (!tab.isEmpty()) defaults->setValue(tab, identifier);
  }
  orderFrontPreferencesPanel();
  return true;
}

void OrvixPreferencesPanel::orderFrontVisiblePreferencesPanel() {
  OrvixPreferencesPanel* panel = sharedPanel();
  if (panel && panel->isVisible()) panel->raise();
}

void OrvixPreferencesPanel::reselectCurrentPaneWithIdentifier(const QString& identifier) {
  OrvixPreferencesPanel* panel = sharedPanel();
  if (panel && panel->currentIdentifier() == identifier) panel->reselectCurrentPane();
}

bool OrvixPreferencesPanel::handlePreferenceURL(const QVariantMap& parameters) {
  const QString key = parameters.value(QStringLiteral("key")).toString();
  if (!key.isEmpty()) {
    if (services::Defaults* defaults = sharedEnvironment().defaults) {
      const QString value = parameters.value(QStringLiteral("value")).toString();
      defaults->setValue(value.isEmpty() ? QVariant() : QVariant(value), key);
    }
    if (OrvixPreferencesPanel* panel = sharedPanel()) panel->reselectCurrentPane();
    return true;
  }
  const QString identifier = parameters.value(QStringLiteral("identifier")).toString();
  if (!identifier.isEmpty())
    return orderFrontPreferencesPanelWithIdentifier(identifier, parameters.value(QStringLiteral("tab")).toString());
  return false;
}

// ---- the window ----

OrvixPreferencesPanel::OrvixPreferencesPanel(const Environment& environment, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      env_(environment) {
  if (env_.paneFolder.isEmpty()) env_.paneFolder = builtInPaneFolder();
  initializePanel();
}

OrvixPreferencesPanel::~OrvixPreferencesPanel() {
  // The pane is deleted here, while its page still exists, because the child widgets go only later
  // in the QWidget destructor. It is not asked and saves nothing at this point; closeEvent does
  // that on the normal way out.
  if (currPaneObject_) {
    delete currPaneObject_;
    currPaneObject_ = nullptr;
    currPane_ = nullptr;
  }
  if (sharedPanel() == this) sharedPanel() = nullptr;
}

void OrvixPreferencesPanel::initializePanel() {
  // 1. The top-left corner: the stored one, else 20 points in from the
  // screen's visible top left.
  std::optional<QPoint> stored;
  // A missing or malformed entry gives no point, so both lead to the corner of the primary screen.
  if (env_.defaults) stored = pointFromString(env_.defaults->stringForKey(QString::fromLatin1(TopLeftKey)));
  if (stored) {
    topLeft_ = *stored;
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    topLeft_ = screen->availableGeometry().topLeft() + QPoint(20, 20);
  }
  // 2.–3. The frame and an empty page area.
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("OrvixPreferencesBigSur"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
  toolbar_->hide();
  toolbarGroup_ = new QActionGroup(this);
  toolbarGroup_->setExclusive(true);
  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("OrvixPreferencesContent"));
  content_->setGeometry(0, 0, env_.options.fixedFrameWidth.value_or(DefaultWidth), DefaultHeight);
  setFixedSize(content_->size());
  move(topLeft_);
  // 4. The title.
  setTitle(defaultTitle());
  // 6. The panes.
  loadPrefPanes();
}

QString OrvixPreferencesPanel::defaultTitle() const {
  return env_.options.defaultTitle.isNull() ? orvixString(QStringLiteral("Preferences")) : env_.options.defaultTitle;
}

void OrvixPreferencesPanel::setTitle(const QString& title) {
  if (env_.options.displayApplicationName) {
    const QString name = env_.host ? env_.host->applicationName() : QString();
    // With the application name "App" the title "General" becomes "App — General"; without a host
    // or a name, the title stands alone.
    if (!name.isEmpty()) {
      setWindowTitle(QStringLiteral("%1 %2 %3").arg(name, QString(QChar(0x2014)), title));
      return;
    }
  }
  setWindowTitle(title);
}

QSize OrvixPreferencesPanel::contentSize() const { return content_->size(); }

QString OrvixPreferencesPanel::buildIdentity() { return QStringLiteral(ORVIX_BUILD_IDENTITY); }

QString OrvixPreferencesPanel::notice() const {
  // isHidden looks at the label's own state, so the notice is reported even before the window
  // itself is shown; isVisible would be false until then.
  return notice_ && !notice_->isHidden() ? notice_->text() : QString();
}

// Sets the window's fixed size as well as the notice, so it has to run after each change of the
// toolbar's or the page's height. One text is shown at most: panes of another build come before
// files that could not be loaded, and these before an empty window.
void OrvixPreferencesPanel::layOutNotice(int width, int toolbarHeight, int pageHeight) {
  QString text;
  if (otherBuild_) {
    const QString name = env_.host ? env_.host->applicationName() : QString();
    text = QStringLiteral("Quit and start %1 again to use the installed version")
               .arg(name.isEmpty() ? QStringLiteral("the application") : name);
  } else if (unloadable_) {
    text = QStringLiteral("Some preferences could not be loaded; the application's log says why.");
  } else if (orderedIdentifiers_.isEmpty()) {
    text = QStringLiteral("No preferences could be loaded; the application's log says why.");
  }
  if (text.isEmpty()) {
    if (notice_) notice_->hide();
    setFixedSize(width, toolbarHeight + pageHeight);
    return;
  }
  if (!notice_) {
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("OrvixPreferencesNotice"));
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignCenter);
  }
  notice_->setText(text);
  constexpr int margin = 12;
  // The height depends on the wrapped text, so the text has to be set before this line.
  const int textHeight = notice_->heightForWidth(width - 2 * margin);
  // Without a page the notice is the window's content, as high as a page.
  const int height = pageHeight > 0 ? textHeight + 2 * margin : std::max(DefaultHeight / 2, textHeight + 2 * margin);
  // For a width of 600, no toolbar, a page of 400 and a text 17 high, the strip is 17 + 24 = 41
  // high, the label is 576 wide at y = 400 + 12, and the window is 441 high. With a page height of
  // 0 the strip is 200 high and the label sits at y = 91.
  notice_->setGeometry(margin, toolbarHeight + pageHeight + (height - textHeight) / 2, width - 2 * margin, textHeight);
  notice_->show();
  setFixedSize(width, toolbarHeight + pageHeight + height);
}

// ---- loading ----

void OrvixPreferencesPanel::loadPrefPanes() {
  toolbar_->clear();
  for (QAction* action : toolbarGroup_->actions()) toolbarGroup_->removeAction(action);
  QStringList paths;
  const QDir folder(env_.paneFolder);
  if (!env_.paneFolder.isEmpty() && folder.exists()) {
    // Sorting by name fixes which of two files with the same identifier wins, and the toolbar
    // order when no order is given in the options.
    const QStringList names = folder.entryList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : names) {
      if (QFileInfo(name).suffix().compare(QLatin1String(PaneSuffix), Qt::CaseInsensitive) == 0)
        paths << folder.absoluteFilePath(name);
    }
  }
  bundles_.clear();
  identifiers_.clear();
  orderedIdentifiers_.clear();
  otherBuild_ = unloadable_ = false;
  loadPrefPanes(paths);

  const auto& options = env_.options;
  int inserted = 0;
  // Takes an index into identifiers_, not a toolbar position; orderedIdentifiers_ grows in the
  // order of the calls and so mirrors the toolbar.
  auto insert = [&](qsizetype index) {
    QAction* item = toolbarItem(index);
    if (!item) return;
    toolbar_->addAction(item);
    orderedIdentifiers_ << identifiers_.at(index);
    ++inserted;
  };
  // The listed panes come first, in the list's order, then the others the options accept. With the
  // list A, B and the loaded panes C, B, the toolbar shows B, followed by C if
  // useUnknownIdentifier says yes to it. The contains checks keep a pane from appearing twice.
  if (options.orderedIdentifiers) {
    for (const QString& identifier : *options.orderedIdentifiers) {
      const qsizetype index = identifiers_.indexOf(identifier);
      if (index >= 0 && !orderedIdentifiers_.contains(identifier)) insert(index);
    }
    if (options.useUnknownIdentifier) {
      for (qsizetype i = 0; i < identifiers_.size(); ++i) {
        if (!orderedIdentifiers_.contains(identifiers_.at(i)) && options.useUnknownIdentifier(identifiers_.at(i)))
          insert(i);
      }
    }
  } else {
    for (qsizetype i = 0; i < identifiers_.size(); ++i) insert(i);
  }
  // A window without a pane would open blank: the log and the window say so.
  if (orderedIdentifiers_.isEmpty() && !otherBuild_ && !unloadable_)
    logError(QStringLiteral("No preference pane to show in %1 (%2 pane files)").arg(env_.paneFolder).arg(paths.size()));
  // A single pane needs no toolbar; the window then also keeps its default title, since the pane's
  // label is used as title only beside a toolbar.
  toolbarShown_ = inserted > 1;
  toolbar_->setVisible(toolbarShown_);
  if (toolbarShown_) toolbar_->adjustSize();
  // Until a pane is selected, the page area (and with no pane at all, the
  // notice in it) makes the window.
  if (currIndex_ == NotFound) {
    const int width = env_.options.fixedFrameWidth.value_or(DefaultWidth);
    const int toolbarHeight = toolbarShown_ ? toolbar_->sizeHint().height() : 0;
    if (toolbarShown_) toolbar_->setGeometry(0, 0, width, toolbarHeight);
    content_->setGeometry(0, toolbarHeight, width, orderedIdentifiers_.isEmpty() ? 0 : DefaultHeight);
    layOutNotice(width, toolbarHeight, content_->height());
  }
  // The delay leaves the creator time to select a pane itself; the default is taken only if none
  // is selected by then. With this as the context object, the timer does nothing once the window
  // is destroyed.
  QTimer::singleShot(10, this, [this] {
    if (currIndex_ == NotFound) loadDefaultPrefPane();
  });
}

void OrvixPreferencesPanel::loadPrefPanes(const QStringList& paths) {
  // The folder is resolved like the files, so a pane folder that is itself reached through a link
  // still matches. The result is empty when the folder does not exist, and then no file is
  // accepted.
  const QString root = QFileInfo(env_.paneFolder).canonicalFilePath();
  for (const QString& path : paths) {
    // Only files that really lie in the pane folder: a link leading out of
    // it is not followed.
    const QFileInfo info(path);
    if (root.isEmpty() || info.isSymLink() || info.canonicalPath() != root) {
      logWarning(QStringLiteral("Preference pane outside %1 not loaded: %2").arg(env_.paneFolder, path));
      continue;
    }
    auto loader = std::make_unique<QPluginLoader>(info.canonicalFilePath());
    // The metadata is read without loading the library, so the interface, build and identifier are
    // checked before code of the plug-in runs.
    const QJsonObject meta = loader->metaData();
    if (meta.isEmpty()) {
      // Not a plug-in, or one the toolkit refuses (built against another
      // version of it): said, never skipped in silence.
      logError(QStringLiteral("Couldn't load %1").arg(path));
      logError(loader->errorString());
      unloadable_ = true;
      continue;
    }
    // This case sets neither flag, so the window shows a notice for it only when no pane is left
    // to show; the log has the details.
    if (meta.value(QLatin1String("IID")).toString() != QLatin1String(ORVIX_PREFERENCE_PANE_IID)) {
      logWarning(QStringLiteral("Preference pane %1 was built for another interface (%2)")
                     .arg(path, meta.value(QLatin1String("IID")).toString()));
      continue;
    }
    const QJsonObject data = meta.value(QLatin1String("MetaData")).toObject();
    // A package installed over the running program brings panes built from
    // other code: they are not loaded into this one.
    const QString build = data.value(QLatin1String(prefs::kBuildIdentityKey)).toString();
    if (build != buildIdentity()) {
      logError(QStringLiteral("Preference pane %1 belongs to another build (%2) than the running program (%3) and is "
                              "not loaded; quit and start the application again to use the installed version.")
                   .arg(path, build.isEmpty() ? QStringLiteral("none named") : build, buildIdentity()));
      otherBuild_ = true;
      continue;
    }
    const QString identifier = data.value(QLatin1String(prefs::kBundleIdentifierKey)).toString();
    // The first file with an identifier wins. A second entry could not be reached, because panes
    // are looked up with indexOf.
    if (identifier.isEmpty() || identifiers_.contains(identifier)) continue;
    Bundle bundle;
    bundle.loader = std::move(loader);
    bundle.info = prefs::PreferencePaneBundle{info.canonicalFilePath(), identifier, data};
    // bundles_ and identifiers_ must grow together: an index found in one is used in the other and
    // stored in the toolbar items.
    bundles_.push_back(std::move(bundle));
    identifiers_ << identifier;
  }
}

QString OrvixPreferencesPanel::iconLabel(const Bundle& bundle, bool localizedFirst) const {
  const QJsonObject& info = bundle.info.info;
  if (localizedFirst) {
    const QJsonObject localized = info.value(QLatin1String(prefs::kLocalizedInfoKey)).toObject();
    // For the locale "de_AT" the label is looked up under "de_AT", then under "de"; if both are
    // missing or empty, the general label goes through the string table.
    const QString locale = QLocale().name();
    for (const QString& name : {locale, locale.section(QLatin1Char('_'), 0, 0)}) {
      const QString label =
          localized.value(name).toObject().value(QLatin1String(prefs::kIconLabelKey)).toString();
      if (!label.isEmpty()) return label;
    }
  }
  return orvixString(info.value(QLatin1String(prefs::kIconLabelKey)).toString());
}

QAction* OrvixPreferencesPanel::toolbarItem(qsizetype index) {
  if (index < 0 || index >= qsizetype(bundles_.size())) return nullptr;
  Bundle& bundle = bundles_[index];
  const QString label = iconLabel(bundle, true);
  auto* item = new QAction(label, toolbarGroup_);
  item->setObjectName(bundle.info.identifier);
  item->setToolTip(label);
  item->setCheckable(true);
  item->setData(QVariant::fromValue<qlonglong>(index));
  QIcon icon;
  const QString symbol = bundle.info.info.value(QLatin1String(prefs::kSymbolNameKey)).toString();
  if (!symbol.isEmpty()) icon = QIcon::fromTheme(symbol);
  const QString file = bundle.info.info.value(QLatin1String(prefs::kIconFileKey)).toString();
  // The icon file is a resource inside the plug-in, and its resources are registered only once the
  // library is loaded. A theme icon spares that step here.
  if (icon.isNull() && !file.isEmpty() && bundle.loader->load()) icon = QIcon(QStringLiteral(":/") + file);
  if (!icon.isNull()) item->setIcon(icon);
  connect(item, &QAction::triggered, this, [this, index] {
    // The click has already checked this item when the call is made. False also comes back for a
    // click on the pane already shown, and the loop then simply checks that item again.
    if (!selectPreferencePaneAtIndex(index, true)) {
      // The toolbar keeps showing the pane that stays selected.
      for (QAction* action : toolbarGroup_->actions())
        action->setChecked(action->data().toLongLong() == qlonglong(currIndex_));
    }
  });
  return item;
}

void OrvixPreferencesPanel::loadDefaultPrefPane() {
  QString identifier;
  if (env_.defaults) identifier = env_.defaults->stringForKey(QString::fromLatin1(LastUsedKey));
  const QString tab = identifier.isEmpty() || !env_.defaults ? QString() : env_.defaults->stringForKey(identifier);
  // A stored pane that is gone or has no toolbar item gives way to the first one in the toolbar.
  // With no pane at all, value(0) is empty and nothing is selected.
  if (identifier.isEmpty() || !orderedIdentifiers_.contains(identifier)) identifier = orderedIdentifiers_.value(0);
  if (!identifier.isEmpty()) selectPreferencePaneWithIdentifier(identifier, tab);
}

// ---- selecting ----

prefs::PreferencePane* OrvixPreferencesPanel::makePane(Bundle& bundle, QObject*& object) {
  object = nullptr;
  // The loader has one root object for each plug-in, which serves here just as a source of the
  // class. Each selection gets an object of its own from newInstance, so the pane can be deleted
  // when it is left while the root stays. newInstance gives null for a class without an invokable
  // constructor that takes no arguments.
  QObject* root = bundle.loader->instance();
  if (!root) {
    logError(QStringLiteral("Broken bundle %1").arg(bundle.info.path));
    logError(bundle.loader->errorString());
    return nullptr;
  }
  object = root->metaObject()->newInstance();
  prefs::PreferencePane* pane = object ? qobject_cast<prefs::PreferencePane*>(object) : nullptr;
  if (!pane) {
    logError(QStringLiteral("Broken bundle %1").arg(bundle.info.path));
    delete object;
    object = nullptr;
    return nullptr;
  }
  bool accepted = false;
  // accepted stays false when the call throws, so an exception counts as a refusal and the object
  // is deleted below.
  guarded("initWithBundle", [&] { accepted = pane->initWithBundle(bundle.info, env_.host); });
  if (!accepted) {
    logError(QStringLiteral("Broken bundle %1").arg(bundle.info.path));
    delete object;
    object = nullptr;
    return nullptr;
  }
  return pane;
}

bool OrvixPreferencesPanel::selectPreferencePaneAtIndex(qsizetype index, bool unselectFirst) {
  if (selecting_) return false;
  selecting_ = true;
  // Lowers the flag on each way out. While it is up, a nested call, for instance from code a pane
  // runs during loading, returns false instead of replacing the page half way.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{selecting_};

  // The pane already shown counts as a failure here; selectPreferencePaneWithIdentifier checks for
  // that case first, so it can still change the tab.
  if (index == currIndex_ || index < 0 || index >= qsizetype(bundles_.size())) return false;
  Bundle& bundle = bundles_[index];

  // 3. A fresh pane of the plug-in's class, made before the current pane is
  // left so that a broken plug-in leaves the current pane selected.
  QObject* object = nullptr;
  prefs::PreferencePane* pane = makePane(bundle, object);
  if (!pane) return false;
  const qsizetype previous = currIndex_;
  // The current pane refused to go: the new object is dropped and the window stays as it was.
  if (unselectFirst && !unselectCurrPane()) {
    delete object;
    return false;
  }

  // 4. Its page.
  QWidget* view = nullptr;
  const bool loaded = guarded("loadMainView", [&] {
    view = pane->loadMainView();
    if (!view) return;
    pane->setMainView(view);
    pane->mainViewDidLoad();
    pane->willSelect();
  });
  if (!loaded || !view) {
    logError(QStringLiteral("Couldn't load %1").arg(bundle.info.path));
    // view may be set although loading failed, when a later call threw; it has no parent in this
    // window yet and must be deleted here. Deleting null does nothing.
    delete view;
    delete object;
    // The pane that was left is shown again.
    if (previous != NotFound && previous != index) {
      // The flag is lowered by hand, or the nested call would return at once. It cannot go on for
      // ever: the earlier pane was already left, so the nested call finds NotFound as its previous
      // pane and goes no further back if it fails too.
      selecting_ = false;
      selectPreferencePaneAtIndex(previous, false);
    }
    return false;
  }

  // 5. Remember the pane and its tab.
  const QString& identifier = bundle.info.identifier;
  if (env_.defaults) env_.defaults->setValue(identifier, QString::fromLatin1(LastUsedKey));
  QTabWidget* tabs = view->findChild<QTabWidget*>();
  // The tab is restored from the entry that unselect writes; an empty or unknown name leaves the
  // page's own first choice.
  if (tabs && env_.defaults) selectTab(tabs, env_.defaults->stringForKey(identifier));

  // 6.–7. Controls and texts.
  addActionsToView(view);
  if (pane->shouldLocalize()) {
    ui::localize(view, QString::fromLatin1(prefs::kPreferencePanesTable));
    guarded("didLocalize", [&] { pane->didLocalize(); });
  }
  const QString defaultName = pane->defaultApplicationName();
  const QString name = env_.host ? env_.host->applicationName() : QString();
  // This comes after the translation, so that the name is replaced in the translated texts as
  // well.
  if (!defaultName.isEmpty() && !name.isEmpty() && defaultName != name) ui::replaceString(view, defaultName, name);

  // 8. The previous page goes.
  if (page_) delete page_.data();

  // 9. The new frame: the page's height, the fixed width; the top-left
  // corner stays where it is.
  const QSize viewSize = view->testAttribute(Qt::WA_Resized) ? view->size() : view->sizeHint();
  // Without a fixed width the sum comes to the page's own width: 600 + (520 - 600) = 520.
  const int width = env_.options.fixedFrameWidth.value_or(
      content_->width() + (viewSize.width() - content_->width()));
  const int height = qMax(0, viewSize.height());
  // A visible window may have been moved by the user, so its real position counts; before it is
  // shown, the stored corner does.
  const QPoint corner = isVisible() ? pos() : topLeft_;
  const int toolbarHeight = toolbarShown_ ? toolbar_->sizeHint().height() : 0;
  if (toolbarShown_) toolbar_->setGeometry(0, 0, width, toolbarHeight);
  content_->setGeometry(0, toolbarHeight, width, height);
  view->setParent(content_);
  view->setGeometry(0, 0, width, height);
  layOutNotice(width, toolbarHeight, height);
  move(corner);
  topLeft_ = corner;

  // 10. The toolbar item and the title.
  for (QAction* action : toolbarGroup_->actions()) action->setChecked(action->data().toLongLong() == index);
  if (toolbarShown_) setTitle(orvixString(bundle.info.info.value(QLatin1String(prefs::kIconLabelKey)).toString()));

  // 11. Show it.
  view->show();
  page_ = view;
  guarded("didSelect", [&] { pane->didSelect(); });
  // The current pane is set last. Once the old pane is left, currPane_ is null up to here, so a
  // control signal raised while the page loads reaches apply without effect.
  currIndex_ = index;
  currPaneObject_ = object;
  currPane_ = pane;
  return true;
}

bool OrvixPreferencesPanel::selectPreferencePaneWithIdentifier(const QString& identifier, const QString& tab) {
  // Checked against the toolbar's list and not identifiers_, so a pane that was loaded but kept
  // out of the toolbar is refused.
  if (identifier.isNull() || !orderedIdentifiers_.contains(identifier)) return false;
  const qsizetype index = identifiers_.indexOf(identifier);
  if (index != currIndex_ && !selectPreferencePaneAtIndex(index, true)) return false;
  if (!tab.isEmpty() && page_) selectTab(page_->findChild<QTabWidget*>(), tab);
  return true;
}

QString OrvixPreferencesPanel::currentIdentifier() const {
  if (currIndex_ == NotFound || currIndex_ >= identifiers_.size()) return QString();
  return identifiers_.at(currIndex_);
}

void OrvixPreferencesPanel::addActionsToView(QWidget* view) {
  const auto wire = [this](QWidget* control) {
    if (control->property(prefs::kNoApplyProperty).toBool()) return;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      // A button that belongs to a tab bar changes no setting, so it must not apply the pane.
      if (qobject_cast<QTabBar*>(button->parentWidget())) return;  // the tab bar's own scroll buttons
      connect(button, &QAbstractButton::clicked, this, &OrvixPreferencesPanel::apply);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
      connect(combo, &QComboBox::activated, this, &OrvixPreferencesPanel::apply);
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(control)) {
      connect(spin, &QAbstractSpinBox::editingFinished, this, &OrvixPreferencesPanel::apply);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      // The editors inside spin and combo boxes report through their box.
      if (qobject_cast<QAbstractSpinBox*>(edit->parentWidget()) || qobject_cast<QComboBox*>(edit->parentWidget()))
        return;
      // Read-only edits never change by typing; a font field, which is one, reports through
      // changeFont instead.
      if (edit->isReadOnly()) return;
      connect(edit, &QLineEdit::editingFinished, this, &OrvixPreferencesPanel::apply);
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
      if (qobject_cast<QScrollBar*>(slider)) return;
      // Unlike clicked and activated, this signal also comes for values set by code, so a pane
      // that moves its slider in willSelect can trigger apply on a reselect.
      connect(slider, &QAbstractSlider::valueChanged, this, &OrvixPreferencesPanel::apply);
    }
  };
  // findChildren leaves out the page itself, which may be a control too.
  wire(view);
  for (QWidget* child : view->findChildren<QWidget*>()) wire(child);
}

// ---- unselecting ----

void OrvixPreferencesPanel::post(const QString& identifier) {
  NotificationCenter::defaultCenter().post(QString::fromLatin1(prefs::kPreferencesDidChangeNotification),
                                           identifier.isNull() ? QVariant() : QVariant(identifier));
}

// With false, used by apply, the pane saves in willUnselect and stays; with true it also hears
// didUnselect because it is about to be deleted. The notification is posted after the guarded
// part, so observers hear of the change even when the pane throws.
void OrvixPreferencesPanel::unselect(bool didUnselect) {
  const QString identifier = currentIdentifier();
  guarded("unselect", [&] {
    if (currPane_) {
      const QString tab = tabIdentifier(page_ ? page_->findChild<QTabWidget*>() : nullptr);
      if (!tab.isEmpty() && env_.defaults && !identifier.isEmpty()) env_.defaults->setValue(tab, identifier);
      currPane_->willUnselect();
      if (didUnselect) currPane_->didUnselect();
    }
  });
  post(identifier);
}

bool OrvixPreferencesPanel::unselectCurrPane() {
  if (!currPane_) return true;
  // The reply starts as a cancel, so a pane that throws in shouldUnselect is kept and not left
  // unsaved.
  prefs::UnselectReply reply = prefs::UnselectReply::UnselectCancel;
  guarded("shouldUnselect", [&] { reply = currPane_->shouldUnselect(); });
  if (reply != prefs::UnselectReply::UnselectNow) return false;
  // This must come before the members are reset, because it reads the identifier through
  // currIndex_ and calls the pane. The page stays in the window until the next selection replaces
  // it.
  unselect(true);
  delete currPaneObject_;
  currPaneObject_ = nullptr;
  currPane_ = nullptr;
  currIndex_ = NotFound;
  return true;
}

void OrvixPreferencesPanel::reselectCurrentPane() {
  // Only willSelect runs again, on the same object and page, so the pane can take over settings
  // changed elsewhere.
  if (currPane_) guarded("willSelect", [&] { currPane_->willSelect(); });
}

void OrvixPreferencesPanel::reload() {
  unselectCurrPane();
  loadPrefPanes();
}

void OrvixPreferencesPanel::apply() {
  if (!currPane_) return;
  // As in unselectCurrPane, a refusal or an exception means that nothing is applied; here the pane
  // stays selected in either case.
  prefs::UnselectReply reply = prefs::UnselectReply::UnselectCancel;
  guarded("shouldUnselect", [&] { reply = currPane_->shouldUnselect(); });
  if (reply == prefs::UnselectReply::UnselectNow) unselect(false);
}

void OrvixPreferencesPanel::showHelp() {
  QString anchor;
  if (env_.options.helpAnchorForIdentifier) anchor = env_.options.helpAnchorForIdentifier(currentIdentifier());
  if (anchor.isEmpty()) anchor = QStringLiteral("_preferences");
  if (env_.openHelpAnchor) env_.openHelpAnchor(anchor);
}

// ---- window events ----

void OrvixPreferencesPanel::closeAtTermination() {
  terminating_ = true;
  // The pane may refuse to close. The flag is then taken back, or a later ordinary close would
  // skip willClosePreferencesPanel.
  if (!close()) terminating_ = false;
}

void OrvixPreferencesPanel::closeEvent(QCloseEvent* event) {
  // The pane is asked before anything else, so a refusal leaves the window open with its position
  // unsaved and the callback not run.
  if (!unselectCurrPane()) {
    event->ignore();
    return;
  }
  if (env_.defaults) env_.defaults->setValue(stringFromPoint(pos()), QString::fromLatin1(TopLeftKey));
  if (env_.willClosePreferencesPanel && !terminating_) env_.willClosePreferencesPanel(this);
  // The window is deleted only some time after this event. Clearing the pointer now makes a
  // request that arrives in between build a new window instead of showing this closing one.
  if (sharedPanel() == this) sharedPanel() = nullptr;
  event->accept();
}

void OrvixPreferencesPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Losing the focus applies the pane, like any control of it.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) apply();
  // A new desktop colour scheme: the pane reads its settings again.
  if (event->type() == QEvent::ApplicationPaletteChange) reselectCurrentPane();
}

namespace {
bool isModifierKey(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
         key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}
}  // namespace

void OrvixPreferencesPanel::keyPressEvent(QKeyEvent* event) {
  // The pane hears modifier keys on press and on release, and a true result uses the event up.
  // Other keys take the normal way.
  if (currPane_ && isModifierKey(event->key()) && currPane_->flagsChanged(event)) return;
  QWidget::keyPressEvent(event);
}

void OrvixPreferencesPanel::keyReleaseEvent(QKeyEvent* event) {
  if (currPane_ && isModifierKey(event->key()) && currPane_->flagsChanged(event)) return;
  QWidget::keyReleaseEvent(event);
}

// ---- font fields ----

void OrvixPreferencesPanel::selectFontOfField(QWidget* field) {
  // The page of a pane that was left can still be on screen, so a click on its field may arrive
  // without a current pane. Forgetting the field makes changeFont ignore the chooser.
  if (!field || !currPane_ || !isAncestorOf(field)) {
    fontField_ = nullptr;
    fontFieldPane_ = nullptr;
    return;
  }
  activateWindow();
  fontField_ = field;
  // The pane is kept along with the field so that a chooser still open after a switch cannot hand
  // its font to the next pane.
  fontFieldPane_ = currPaneObject_;
  if (!fontPanel_) {
    // The desktop's own chooser is not used: it answers asynchronously
    // through a portal where there is one, and never where there is none.
    fontPanel_ = new QFontDialog(this);
    fontPanel_->setObjectName(QStringLiteral("OrvixFontPanel"));
    fontPanel_->setOption(QFontDialog::DontUseNativeDialog);
    fontPanel_->setModal(false);
    // fontSelected comes when the font is accepted with OK, so trying fonts in the lists or
    // cancelling changes nothing. The chooser is made once and reused for later fields.
    connect(fontPanel_, &QFontDialog::fontSelected, this, [this] { changeFont(fontPanel_); });
  }
  fontPanel_->setCurrentFont(field->font());
  // The modes are asked for after fontField_ and fontFieldPane_ are set, since
  // validModesForFontPanel answers 0 without them. The field needs them before the new font
  // arrives, to word its text.
  if (auto* fontField = qobject_cast<OrvixPreferencesFontField*>(field))
    fontField->setValidFontPanelModes(validModesForFontPanel());
  fontPanel_->show();
  fontPanel_->raise();
  fontPanel_->activateWindow();
}

unsigned OrvixPreferencesPanel::validModesForFontPanel() const {
  if (!currPane_ || !fontField_ || fontFieldPane_ != currPaneObject_) return 0;
  std::optional<unsigned> modes;
  guarded("validModesForFontPanel", [&] { modes = currPane_->validModesForFontPanel(); });
  // A pane that throws leaves modes empty and gets every mode; 0 is kept for the case that no
  // field is being edited.
  return modes.value_or(OrvixPreferencesFontField::AllFontPanelModes);
}

void OrvixPreferencesPanel::changeFont(QFontDialog* fontManager) {
  QWidget* field = fontField_;
  if (!fontManager || !field || !currPane_ || !fontFieldPane_ || fontFieldPane_ != currPaneObject_) return;
  // The font is set first, because the pane reads it from the field in the call below; setting it
  // also rewrites the field's text.
  field->setFont(fontManager->currentFont());
  guarded("didChangeFontOfField", [&] { currPane_->didChangeFontOfField(field); });
}

QFontDialog* OrvixPreferencesPanel::fontPanel() const { return fontPanel_; }

}  // namespace orvix::app
