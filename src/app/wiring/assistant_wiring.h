// The tray application's assistants: the welcome slide show, the what's-new
// window, the extras and tips-and-tutorials windows, the web support
// window's requests, and the mails to the maker.
//
//   AssistantWiring::prepareApplication();        // before the QApplication
//   ...
//   AssistantWiring assistants;
//   assistants.install(helpMenu);                 // after the Help menu exists
//   assistants.applicationDidFinishLaunching();   // the start-up showing
//
// The built-in assistants stay off unless the setting "VXNativeAssistants"
// holds a true number; while they are off the Help menu keeps its plain
// items, nothing fetches the support feed and no web view is made.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/app_delegate.h"
#include "app/base/collaborators.h"
#include "app/support/help_menu.h"
#include "app/support/support_mail.h"
#include "assistants/support_window/support_window.h"

class QMenu;

namespace orvix::assistants {
class VXWelcomeAssistant;
}

namespace orvix::app {

// The Help menu's view of the built-in assistants.
class SupportAssistantsAdapter : public SupportAssistantsPort {
 public:
  bool isEnabled() const override;
  bool hasArticles() const override;
  bool hasExtras() const override;
  bool hasWelcomeDeck() const override;
  bool hasWhatsNewFeatures() const override;
};

// The requests the maker's support pages may make of the application
// through its own URL schemes ("x-orvixvesmornollet:", "x-orvixvesmorpro:"):
// "//preferences" opens the preferences, "//systempreferences" the desktop's
// privacy settings, "//bug-report" (or "//bugReport") the bug report mail.
// Other requests of these schemes do nothing; other schemes are the page's
// (true: it may load them).
class AssistantRequests : public assistants::SupportAssistantRequestHandler {
 public:
  struct Handlers {
    std::function<void()> preferences;
    std::function<void()> systemPreferences;
    std::function<void()> bugReport;
  };
  explicit AssistantRequests(Handlers handlers) : handlers_(std::move(handlers)) {}
  bool assistantLoadRequest(assistants::SupportAssistant* window, const QUrl& url) override;

 private:
  Handlers handlers_;
};

// The mail environment of this application: logs from its data folder.
SupportMail::Environment applicationMailEnvironment();

// Also the application delegate's way to the extras window
// (ExtrasAssistants): the delegate's "more scripts, templates, plug-ins"
// and add-ons actions end here.
class AssistantWiring : public QObject, public ExtrasAssistants {
  Q_OBJECT
 public:
  explicit AssistantWiring(QObject* parent = nullptr);
  ~AssistantWiring() override;

  // What the web views need before the application object is made.
  static void prepareApplication();

  // The registry's feed and extras, its menu actions, the web support
  // window's request handler, the help actions' mail, and the Help menu's
  // welcome, what's-new, tips and extras items (the menu once, when given).
  void install(QMenu* helpMenu);
  // Queues the start-up showing of the assistants when they are on.
  void applicationDidFinishLaunching();

  SupportAssistantsPort& port() { return port_; }

  // ExtrasAssistants: the built-in assistants' switch and extras window.
  // The web support window takes no extras pages in this application.
  bool usesNativeAssistants() const override;
  void showAssistantWithCategory(const QString& category) override;
  // The welcome slide show of the application's deck when it is due
  // (VXWelcomeAssistant::showIfNeeded); false without a deck.
  bool showWelcomeIfNeeded() override;
  HelpMenu* helpMenu() const { return help_.get(); }

 public slots:
  // Menu actions (the Help menu's items, the assistants' footer links and
  // the welcome slides' actions).
  void welcomeAssistant();
  void whatsNew();
  void academy();
  void installExtras();
  void showExtrasOfCategory(const QString& category, const QString& tab);
  void moreScripts();
  void showHelp();
  // The maker's web welcome page, told whether the desktop's accessibility
  // bus is on ("&accessibility=1" or "=0"); the first run's welcome.
  void welcome();
  void closeSupportAssistant();
  // Mails and pages of the maker (the help actions hand these over).
  void feedback();
  void bugreport();
  void frequentlyAskedQuestions();
  void yourAccount();

 private:
  // Aims the menu's items without a target at these actions or the help
  // actions (the tray menu has no focus chain to answer them).
  void targetItems(QMenu* menu);
  // The welcome window with the application's deck and handlers, made on
  // first use; null without a deck.
  assistants::VXWelcomeAssistant* welcomeWindow();
  void installServices();

  SupportAssistantsAdapter port_;
  std::unique_ptr<HelpMenu> help_;
  std::unique_ptr<AssistantRequests> requests_;
  std::unique_ptr<assistants::VXWelcomeAssistant> welcome_;
  SupportMail mail_;
  bool installed_ = false;
};

// The controller's first-run welcome and the closing of the support window,
// handed to the assistants (chained behind the preferences window's parts).
class AssistantParts : public ApplicationParts {
 public:
  explicit AssistantParts(AssistantWiring* assistants) : assistants_(assistants) {}
  void welcome() override {
    if (assistants_) assistants_->welcome();
  }
  void closeSupportAssistant() override {
    if (assistants_) assistants_->closeSupportAssistant();
  }

 private:
  AssistantWiring* assistants_;
};

}  // namespace orvix::app
