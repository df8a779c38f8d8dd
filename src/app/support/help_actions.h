// The maker's web pages, the feedback mail link and the application's help
// (local HTML pages, opened at an anchor), as the menu actions of the
// application and its windows reach them.
//
//   HelpActions help;                 // or HelpActions::shared()
//   help.website();                   // https://www.<maker's domain>/
//   help.openHelpAnchor(u"preferences-general"_s);
//
// Everything is opened through QDesktopServices, so tests and the
// application can route schemes with QDesktopServices::setUrlHandler.
// Actions that the application's delegate offers in a richer form
// (feedback, bug report, frequently asked questions) go to the delegate's
// method of the same name when it has one.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace orvix::services {
class Defaults;
}

namespace orvix::app {

// The maker's web pages are on the domain this installation names (the
// setting "MakerDomain", services/maker_site.h): "www." and "forum." hosts
// under it. Without one (this build) the web items open nothing and beep.
// The maker's mail goes to the same domain: feedback to "feedback@<domain>",
// bug reports to "support@<domain>". Without one the mail items compose
// nothing: they log that no address is set up and beep. Localisations may
// replace an address through the strings table "Orvix" (the address is the
// key).
inline constexpr char FeedbackMailbox[] = "feedback";
inline constexpr char DeveloperSupportMailbox[] = "support";

// "<mailbox>@<maker's domain>", empty when the installation names none
// (defaults: where the domain is read; null: the standard store).
QString makerMailAddress(const char* mailbox, const services::Defaults* defaults = nullptr);
// Logs that no maker's mail address is set up ("MakerDomain"), once per
// call: what a mail item does in an installation that names no maker.
void logNoMakerMailAddress();

// The operating system's version as "major.minor.patch".
QString systemVersion();
// A URL made from the text, opened by the desktop; false for nil, text that
// is no URL (no scheme) or a failed open.
bool launchStringURL(const QString& text);
bool launchHelpURL(const QString& text);
// The subject with the version and system appended, percent-escaped and
// put in place of "%@" in the format, then opened.
bool launchFeedbackURL(const QString& format, const QString& subject, bool appStore = false);
// The subject as launchFeedbackURL sends it, before escaping.
QString feedbackSubject(const QString& subject);

// The folder of the help pages ("help" in the shared resources, the start
// page "<folder>/index.html"); the application may set another.
QString helpBookFolder();
void setHelpBookFolder(const QString& folder);

// The anchor of the release notes in the help book.
inline constexpr char ReleaseNotesAnchor[] = "_whatsnew";

// The page of the book that holds the anchor (an element with that id or
// name): the start page when it holds it, else the first other page in name
// order; empty when no page does.
QString helpPageForAnchor(const QString& book, const QString& anchor);

class HelpActions : public QObject {
  Q_OBJECT
 public:
  static HelpActions& shared();
  // defaults: where the maker's domain is read (null: the standard store).
  explicit HelpActions(QObject* parent = nullptr, services::Defaults* defaults = nullptr);
  // The https page on the maker's host (www, forum …) at path; empty when
  // the installation names no maker's site.
  QUrl makerPage(const QString& subdomain, const QString& path) const;
  // Also whether the maker's mail addresses are set up: both come from the
  // same domain.
  bool hasMakerSite() const;

  // The object whose methods feedback(), bugreport() and
  // frequentlyAskedQuestions() take over those actions.
  void setDelegate(QObject* delegate) { delegate_ = delegate; }
  QObject* delegate() const { return delegate_; }

 public slots:
  void website();
  void support();
  void forum();
  void downloads();
  void frequentlyAskedQuestions();
  void feedback();
  void bugreport();
  void releaseNotes();
  void openHelp();
  // Empty or nil: the help's start page; otherwise that anchor in the book.
  void openHelpAnchor(const QString& anchor);
  // Opens the page of the book that holds the anchor, scrolled to it (the
  // start page when no page holds it). Beeps when the anchor or the book is
  // empty, or the book has no start page.
  bool openHelpAnchor(const QString& anchor, const QString& book);

 private:
  bool forward(const char* method);
  // Opens the maker's page; a beep without a maker's site.
  void openMakerPage(const QString& subdomain, const QString& path);
  QPointer<QObject> delegate_;
  services::Defaults* defaults_ = nullptr;
};

}  // namespace orvix::app
