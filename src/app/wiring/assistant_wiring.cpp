/*
 * Connects the built-in assistants with the Help menu, with the commands that support pages send
 * as links, and with the mails to the maker. install() first registers this object with the shared
 * services, then has the Help menu filled and gives its items their targets. From then on an item
 * reaches a method here, or one of the shared HelpActions, by the name of its action. The shared
 * services keep pointers to this object and callbacks into it, which the destructor takes back.
 * Windows are built when they are asked for, and their content is looked up at that moment.
 */
#include "app/wiring/assistant_wiring.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QMenu>
#include <QMetaObject>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "app/preferences/preferences_panel.h"
#include "app/start_up.h"
#include "app/support/help_actions.h"
#include "app/support_paths.h"
#include "assistants/assistant_support.h"
#include "assistants/extras_assistant.h"
#include "assistants/support/support_assistants.h"
#include "assistants/support/support_assistants_wiring.h"
#include "assistants/support_feed.h"
#include "assistants/welcome_deck.h"
#include "assistants/welcome_window.h"
#include "assistants/whats_new.h"
#include "assistants/whats_new_window.h"
#include "platform/log.h"
#include "ui/menus/menu_extensions.h"
#include "ui/menus/strings_table.h"

namespace orvix::app {

namespace {

using assistants::VXSupportAssistants;

// A list that could not be had and an empty one look the same to the callers:
// hasWhatsNewFeatures() then answers false and whatsNew() opens no window.
QList<assistants::WelcomeFeature> whatsNewFeatures() {
  return assistants::bundledWhatsNewFeatures(assistants::welcomeAssistantResourceFolder()).value_or(
      QList<assistants::WelcomeFeature>());
}

QString orvixString(const char* text) {
  return ui::StringsBundle::mainBundle().localizedString(QString::fromUtf8(text), QStringLiteral("Orvix"));
}

// The desktop's privacy settings, where one of the known settings programs
// is installed.
void openPrivacySettings() {
  const struct {
    const char* program;
    QStringList arguments;
  } programs[] = {{"gnome-control-center", {QStringLiteral("privacy")}},
                  {"systemsettings", {}},
                  {"xfce4-settings-manager", {}}};
  // The first program that is both found and started ends the search; one that is installed but
  // fails to start lets the next be tried. With only xfce4-settings-manager installed, the first
  // two give an empty path and the third is started without arguments.
  for (const auto& candidate : programs) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
    if (!path.isEmpty() && QProcess::startDetached(path, candidate.arguments)) return;
  }
  logInfo("No settings program to open.");
}

// The "()" makes the signature of a method without parameters: "showHelp" is looked up as
// "showHelp()". A method that takes arguments is therefore not found under its bare name. A null
// object answers false.
bool hasSlot(QObject* object, const QByteArray& action) {
  return object && object->metaObject()->indexOfMethod((action + "()").constData()) >= 0;
}

}  // namespace

// --- The Help menu's port ---------------------------------------------------------------

bool SupportAssistantsAdapter::isEnabled() const { return VXSupportAssistants::isEnabled(); }
bool SupportAssistantsAdapter::hasArticles() const { return VXSupportAssistants::hasArticles(); }
bool SupportAssistantsAdapter::hasExtras() const { return VXSupportAssistants::hasExtras(); }
bool SupportAssistantsAdapter::hasWelcomeDeck() const { return assistants::VXWelcomeDeck::mainBundleDeck() != nullptr; }
bool SupportAssistantsAdapter::hasWhatsNewFeatures() const { return !whatsNewFeatures().isEmpty(); }

// --- Requests of the support pages ---------------------------------------------------------

bool AssistantRequests::assistantLoadRequest(assistants::SupportAssistant*, const QUrl& url) {
  // True leaves the address to the caller, as for an ordinary web link. The application's own two
  // schemes give false in every case, also for a command that is unknown or has no handler.
  const QString scheme = url.scheme();
  if (scheme.compare(u"x-orvixvesmornollet", Qt::CaseInsensitive) != 0 &&
      scheme.compare(u"x-orvixvesmorpro", Qt::CaseInsensitive) != 0)
    return true;
  // The resource specifier: everything after "scheme:".
  const QString specifier = url.toString(QUrl::FullyEncoded).mid(scheme.size() + 1);
  const auto is = [&specifier](const char* name) {
    return specifier.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
  };
  if (is("//preferences")) {
    if (handlers_.preferences) handlers_.preferences();
  } else if (is("//systempreferences")) {
    if (handlers_.systemPreferences) handlers_.systemPreferences();
  } else if (is("//bug-report") || is("//bugReport")) {
    if (handlers_.bugReport) handlers_.bugReport();
  }
  return false;
}

// Takes the standard mail environment and replaces only its support folder with the one this
// application uses.
SupportMail::Environment applicationMailEnvironment() {
  SupportMail::Environment environment = SupportMail::applicationEnvironment();
  environment.applicationSupportFolder = applicationSupportFolder();
  return environment;
}

// --- The wiring ---------------------------------------------------------------------------

AssistantWiring::AssistantWiring(QObject* parent) : QObject(parent), mail_(applicationMailEnvironment()) {}

// The shared objects can outlive this one, so whatever points here is withdrawn. The help delegate
// is cleared only if it is still this object, so that a later delegate stays in place. The request
// handler goes before the windows close and before requests_ is destroyed, so no page can call
// into it afterwards. The empty actions drop the callbacks that captured this object.
AssistantWiring::~AssistantWiring() {
  if (HelpActions::shared().delegate() == this) HelpActions::shared().setDelegate(nullptr);
  assistants::SupportAssistant::setRequestHandler(nullptr);
  closeSupportAssistant();
  VXSupportAssistants::closeSharedAssistants();
  VXSupportAssistants::setActions({});
}

void AssistantWiring::prepareApplication() {
  // The web views of the assistants share their OpenGL contexts with the
  // application's windows; this must be set before the application object.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// May be called more than once, with or without a menu, and in either order: the services are
// installed at the first call, the menu at the first call that brings one. A second menu is
// ignored once help_ exists.
void AssistantWiring::install(QMenu* helpMenu) {
  if (!installed_) installServices();
  if (!helpMenu || help_) return;
  help_ = std::make_unique<HelpMenu>(this, &port_);
  help_->initHelpMenu(helpMenu);
  help_->initWelcomeMenuItems(helpMenu);
  // Has to follow the two init calls, so that the items they add get targets too.
  targetItems(helpMenu);
  // Items the feed adds later get their target when the menu opens.
  connect(helpMenu, &QMenu::aboutToShow, this, [this, helpMenu] { targetItems(helpMenu); });
}

void AssistantWiring::installServices() {
  installed_ = true;
  assistants::installStandardSupportAssistantsWiring();
  // The callbacks are told apart by position only: welcome, extras, academy.
  VXSupportAssistants::setActions({[this] { welcomeAssistant(); }, [this] { installExtras(); }, [this] { academy(); }});
  requests_ = std::make_unique<AssistantRequests>(AssistantRequests::Handlers{
      [] { OrvixPreferencesPanel::orderFrontPreferencesPanel(); }, openPrivacySettings, [this] { bugreport(); }});
  assistants::SupportAssistant::setRequestHandler(requests_.get());
  HelpActions::shared().setDelegate(this);
}

void AssistantWiring::applicationDidFinishLaunching() {
  if (!VXSupportAssistants::isEnabled()) return;
  // The cached feed (and a fresh one when due), so that the Help menu can
  // offer the tips and the extras.
  VXSupportAssistants::loadFeedIfNeeded();
  // The zero timer puts the windows off until control is back in the event loop, after the launch
  // code has returned. With this object as context, the call is dropped if the object is gone by
  // then.
  QTimer::singleShot(0, this, [] { VXSupportAssistants::showAssistantsAtStartup(); });
}

void AssistantWiring::targetItems(QMenu* menu) {
  for (QAction* item : menu->actions()) {
    if (QMenu* sub = item->menu()) targetItems(sub);
    const QByteArray action = ui::actionOf(item);
    // An item that already has a target keeps it, which makes the repeated runs at each opening of
    // the menu harmless. For the rest this object comes before HelpActions, so a name both know is
    // handled here. An item whose action neither knows is left as it is.
    if (action.isEmpty() || ui::targetOf(item)) continue;
    if (hasSlot(this, action))
      ui::setAction(item, action, this);
    else if (hasSlot(&HelpActions::shared(), action))
      ui::setAction(item, action, &HelpActions::shared());
  }
}

// --- Menu actions -----------------------------------------------------------------------------

assistants::VXWelcomeAssistant* AssistantWiring::welcomeWindow() {
  // The window is built at the first need and then kept. Without a deck nothing is stored, so the
  // next call looks for one again.
  if (!welcome_) {
    const auto deck = assistants::VXWelcomeDeck::mainBundleDeck();
    if (!deck) return nullptr;
    welcome_ = std::make_unique<assistants::VXWelcomeAssistant>();
    welcome_->setDeck(deck);
    // A slide's action: the delegate's own first, then the help actions'
    // support actions of that name.
    welcome_->actionHandler = [this](const QString& action) {
      // help_ is null until a menu was installed; the slide's action then goes straight to the
      // help actions.
      if (help_ && help_->performWelcomeDeckAction(action)) return true;
      const QByteArray name = action.toLatin1();
      // Both tests are needed: the first limits a slide to the names listed as support actions,
      // the second makes sure the method exists before it is invoked by name. True means that the
      // method was called, not that it achieved anything.
      if (!HelpMenu::isSupportAction(name) || !hasSlot(&HelpActions::shared(), name)) return false;
      return QMetaObject::invokeMethod(&HelpActions::shared(), name.constData(), Qt::DirectConnection);
    };
    welcome_->helpHandler = [](const QString& anchor) { HelpActions::shared().openHelpAnchor(anchor); };
  }
  return welcome_.get();
}

void AssistantWiring::welcomeAssistant() {
  if (assistants::VXWelcomeAssistant* window = welcomeWindow()) window->showAssistantAtSlideIndex(0);
}

bool AssistantWiring::showWelcomeIfNeeded() {
  assistants::VXWelcomeAssistant* window = welcomeWindow();
  return window && window->showIfNeeded();
}

void AssistantWiring::whatsNew() {
  const QList<assistants::WelcomeFeature> features = whatsNewFeatures();
  if (features.isEmpty()) return;
  // Each call makes a new window; after showOwned() no pointer to it is kept here.
  auto* window = new assistants::VXWhatsNewWindowController(QString(), features, QString());
  window->setHeaderSubtitle(
      assistants::welcomeTr("Version %1").arg(QString::fromLatin1(kApplicationVersion)));
  window->setWindowTitle(assistants::welcomeTr("What’s New in %1").arg(assistants::applicationDisplayName()));
  window->setSecondaryButtonTitle(orvixString("View Full Release Notes"));
  window->secondaryButtonHandler = [](QPushButton*) { HelpActions::shared().releaseNotes(); };
  assistants::VXWhatsNewWindowController::showOwned(window);
}

void AssistantWiring::academy() {
  if (assistants::VXAcademyAssistant* assistant = VXSupportAssistants::academyAssistant()) assistant->showAssistant();
}

void AssistantWiring::installExtras() {
  if (assistants::VXAssistantWindowController* assistant = VXSupportAssistants::extrasAssistant())
    assistant->showAssistant();
}

void AssistantWiring::showExtrasOfCategory(const QString& category, const QString& /*tab*/) {
  // Without the built-in assistants the web support window would take the
  // page "extras" and the tab; this application's delegate gives it none.
  if (!VXSupportAssistants::isEnabled()) return;
  showAssistantWithCategory(category);
}

bool AssistantWiring::usesNativeAssistants() const { return VXSupportAssistants::isEnabled(); }

void AssistantWiring::showAssistantWithCategory(const QString& category) {
  // The cast gives null both when there is no extras assistant and when it is of another class,
  // since only VXExtrasAssistant can open at a category. installExtras() gets by with the base
  // class.
  if (auto* extras = qobject_cast<assistants::VXExtrasAssistant*>(VXSupportAssistants::extrasAssistant()))
    extras->showAssistantWithCategory(category);
}

void AssistantWiring::moreScripts() { showExtrasOfCategory(QStringLiteral("script"), QStringLiteral("More_Scripts")); }

void AssistantWiring::showHelp() { HelpActions::shared().openHelp(); }

void AssistantWiring::welcome() {
  // Without the maker's site (this build names none) the tour is the slide
  // show of the welcome deck that ships with the program.
  if (assistants::SupportFeed::shared().hosts().supportAssistantHost.isEmpty()) {
    if (assistants::VXWelcomeAssistant* window = welcomeWindow())
      window->showAssistantAtSlideIndex(0);
    else
      logWarning(QStringLiteral("No welcome deck among the resources (%1/Welcome.json)")
                     .arg(assistants::welcomeAssistantResourceFolder()));
    return;
  }
  // The page is told by a parameter whether accessibility support is on, and every path below ends
  // in one call of this.
  const auto open = [](bool accessible) {
    assistants::SupportAssistant::loadWelcomeAssistantWithParameters(
        accessible ? QStringLiteral("&accessibility=1") : QStringLiteral("&accessibility=0"));
  };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    open(false);
    return;
  }
  QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
  // The call does not block the menu: the answer, or an error after 2000 ms at the latest, comes
  // through the event loop. As the watcher is a child of this object, no page opens if the object
  // goes first.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [open](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QDBusVariant> reply = *w;
    // The error test must come first. A failed or late answer counts as accessibility off, so the
    // page still opens. The property arrives wrapped in a D-Bus variant, hence the two steps to
    // its value.
    open(!reply.isError() && reply.value().variant().toBool());
    w->deleteLater();
  });
}

void AssistantWiring::closeSupportAssistant() {
  // At loop level 0 the posted deletions are delivered at once, and with a null receiver that
  // means those of all objects waiting in this thread, not just the window's. Inside a running
  // loop they are left to the loop.
  assistants::SupportAssistant::closeShared();
  // The window deletes itself later; after the event loop has ended there
  // is no later, and its web page must go before the web engine does.
  if (QThread::currentThread()->loopLevel() == 0)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void AssistantWiring::feedback() { mail_.feedback(); }
// Serves the menu item and also the bug-report command of a support page, through the handler set
// in installServices().
void AssistantWiring::bugreport() { mail_.bugreport(); }
void AssistantWiring::frequentlyAskedQuestions() { mail_.frequentlyAskedQuestions(); }
void AssistantWiring::yourAccount() { mail_.yourAccount(); }

}  // namespace orvix::app
