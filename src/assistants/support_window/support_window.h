// The web support window: the maker's web-based welcome and support
// assistants inside the application. A web view with a "Close" button, a
// start-up check box, a check box for installing extras automatically and a
// spinner while extras download. There is at most one such window.
//
// The pages talk to the application through their links, and every
// navigation is decided here (decideSupportNavigation):
// - a link to an extra on a download host installs it, a link ending
//   "?remove" removes it, each after the user agreed;
// - navigations that no link click started (script redirects, the window's
//   own loads) load only the window's own page or pages of the support host;
// - the application's own URL schemes reach the application only from pages
//   of the support host;
// - every other link opens in the user's browser (never those of the test
//   host), and the window stays on its page.
// Certificate errors are refused. Names reach the page's scripts as JSON
// string literals, never as script text.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "assistants/support_feed.h"

class QCheckBox;
class QProgressBar;
class QPushButton;
class QWebEnginePage;
class QWebEngineView;

namespace orvix::assistants {

class SupportExtras;
class SupportAssistant;

// What the application does with requests for its own URL schemes; false
// when it dealt with the request itself.
class SupportAssistantRequestHandler {
 public:
  virtual ~SupportAssistantRequestHandler() = default;
  virtual bool assistantLoadRequest(SupportAssistant* window, const QUrl& url) = 0;
};

enum class SupportNavigation {
  Load,                // the view loads it
  InstallExtra,        // refused; the extra is installed after consent
  RemoveExtra,         // refused; the extra is removed after consent
  AskApplication,      // refused when the application handles it, else opened outside
  OpenInBrowser,       // refused; opened in the user's default application
  Refuse,              // refused, nothing else happens
};

// The decision for a navigation to url. isNavigationTypeOther: not started
// by a link click, form, history move or reload. ownURL: the page the window
// itself asked for; currentPage: the page shown now (may be empty).
SupportNavigation decideSupportNavigation(const QUrl& url, bool isNavigationTypeOther, const QUrl& ownURL,
                                          const QUrl& currentPage, const SupportHosts& hosts);

// The page URL for base U, page G and parameters Q (see the file comment of
// the implementation): "?product=…&edition=…&version=…" unless U holds
// "welcomeassistant" or no product is set, else "?app=…"; then "&extras="
// with the installed names joined by ";", "&page=" and Q as it is.
QUrl supportAssistantPageURL(const QUrl& base, const QString& page, const QString& parameters,
                             const SupportFeed& feed, const QStringList& installedNames);

// A JavaScript call with one string argument, the name as a JSON literal:
// newExtraInstalled("…");
QString supportScriptCall(const QString& function, const QString& argument);

class SupportAssistant : public QWidget {
  Q_OBJECT

 public:
  // --- The process's window and its surroundings ---
  // The shared window, made from the named description ("WelcomeAssistant"
  // or "SupportAssistant") when there is none.
  static SupportAssistant* sharedInstanceWithNibNamed(const QString& name);
  static SupportAssistant* sharedInstance();
  static void closeShared();
  static bool loadWelcomeAssistantWithParameters(const QString& parameters);
  static bool loadSupportAssistantWithPage(const QString& page, const QString& parameters);
  // Decides a navigation and carries out what it asks for; true loads it.
  static bool handleNavigationRequest(SupportAssistant* window, const QUrl& url, bool isNavigationTypeOther);

  // Not owned; null: SupportFeed::shared() and SupportExtras::shared().
  static void setFeed(SupportFeed* feed);
  static void setExtras(SupportExtras* extras);
  static void setRequestHandler(SupportAssistantRequestHandler* handler);
  // Opens a URL outside (null: the desktop's default application).
  static void setURLOpener(std::function<bool(const QUrl&)> opener);
  // Asks the user before a page link installs or removes an extra (null: a
  // question dialog). install: true for installing.
  static void setExtraConsent(std::function<bool(const QUrl& extra, bool install)> consent);

  ~SupportAssistant() override;

  bool loadAssistantAtURL(const QUrl& url, const QString& page, const QString& parameters);
  void makeKeyAndOrderFront();
  void closeWindow();
  void didDownloadExtraNamed(const QString& name);
  void didRemoveExtraNamed(const QString& name);
  void startAnimation();
  void stopAnimation();
  void startupButtonAction(bool on);
  void installButtonAction(bool on);
  // A new view configured like the window's, showing the HTML.
  QWebEngineView* webViewWithHTML(const QString& html);

  // Whether the user clicked or typed in the page within the last 1.5 s: a
  // "link" navigation without that is a script's doing.
  bool hadRecentUserInput() const { return userInput_.isValid() && userInput_.elapsed() < 1500; }

  QString nibName() const { return nibName_; }
  bool isShowPending() const { return showPending_; }
  QUrl ownURL() const { return ownURL_; }
  QWebEngineView* webView() const { return webView_; }
  QPushButton* closeButton() const { return closeButton_; }
  QCheckBox* startupButton() const { return startupButton_; }
  QCheckBox* installButton() const { return installButton_; }
  QProgressBar* progressIndicator() const { return progressIndicator_; }

 signals:
  // A page load ended (ok false: failed or refused).
  void pageLoadFinished(bool ok);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit SupportAssistant(const QString& nibName);
  void configure(QWebEngineView* view);
  // Empties the page and deletes the window (from the event loop).
  void finishClosing();
  // How long closing at quit waits for a running print to end (ms).
  static constexpr int PrintEndWaitAtQuit = 10000;

  QString nibName_;
  QWebEngineView* webView_;
  QPushButton* closeButton_;
  QCheckBox* startupButton_;
  QCheckBox* installButton_;
  QProgressBar* progressIndicator_;
  QTimer showTimer_;
  bool showPending_ = false;
  bool closing_ = false;
  bool waitingForPrint_ = false;  // closed, gone from the screen, until its print ends
  QUrl ownURL_;
  QElapsedTimer userInput_;
  QPointer<QWidget> watchedInput_;
};

}  // namespace orvix::assistants
