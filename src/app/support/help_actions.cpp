/*
 * Opens web pages, mail drafts and local help pages for the menu actions, and beeps or returns
 * false when there is nothing to open. Web actions go through openMakerPage, which builds the
 * address from the configured domain. Feedback takes the mail address from the same domain, fills
 * a mailto format and ends in launchStringURL like the web pages do. Help actions look up the page
 * that holds an anchor in the current help folder, whose override is shared by the whole process.
 * The actions a delegate may take over try forward first and go on only when it returns false.
 */
#include "app/support/help_actions.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVersionNumber>

#include "services/system/bundles.h"
#include "platform/log.h"
#include "services/maker_site.h"
#include "ui/menus/strings_table.h"
#include "ui/tables/beep.h"

namespace orvix::app {

namespace {

// A function-local static is created on first use, so it does not depend on the order in which
// globals are initialised. An empty string stands for "no override".
QString& helpFolderOverride() {
  static QString folder;
  return folder;
}

}  // namespace

// Parsing stops at the first part that is not a number: a kernel version of "6.8.0-45-generic"
// gives "6.8.0". Text without a leading number gives "0.0.0", so the result is not empty.
QString systemVersion() {
  const QVersionNumber version = QVersionNumber::fromString(QSysInfo::kernelVersion());
  return QStringLiteral("%1.%2.%3")
      .arg(qMax(0, version.majorVersion()))
      .arg(qMax(0, version.minorVersion()))
      .arg(qMax(0, version.microVersion()));
}

bool launchStringURL(const QString& text) {
  if (text.isEmpty()) return false;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return false;
  return QDesktopServices::openUrl(url);
}

bool launchHelpURL(const QString& text) { return launchStringURL(text); }

// Subject "App" with version "2.1" on an x86_64 machine becomes "App 2.1, Linux 6.8.0 (x86_64)";
// without a bundle version the number and its space are left out.
QString feedbackSubject(const QString& subject) {
  QString text = subject;
  const QString version = services::getShortVersionString();
  if (!version.isEmpty()) text += QLatin1Char(' ') + version;
  const QString system = systemVersion();
  if (!system.isEmpty())
    text += QStringLiteral(", Linux %1 (%2)").arg(system, QSysInfo::currentCpuArchitecture());
  return text;
}

bool launchFeedbackURL(const QString& format, const QString& subject, bool) {
  QString url = format;
  const qsizetype at = url.indexOf(QLatin1String("%@"));
  // Only the first placeholder is filled. The subject is escaped before it goes in, so an "&" or
  // "?" in it cannot start another mail field. A format without a placeholder is opened unchanged.
  if (at >= 0) url.replace(at, 2, QString::fromLatin1(QUrl::toPercentEncoding(feedbackSubject(subject))));
  return launchHelpURL(url);
}

QString makerMailAddress(const char* mailbox, const services::Defaults* defaults) {
  const QString domain = services::makerDomain(defaults);
  if (domain.isEmpty()) return QString();
  return ui::StringsBundle::mainBundle().localizedString(QString::fromLatin1(mailbox) + QLatin1Char('@') + domain,
                                                         QStringLiteral("Orvix"));
}

void logNoMakerMailAddress() {
  logInfo(QStringLiteral("No maker's mail address is set up in this installation (\"%1\"): nothing is composed.")
              .arg(QString::fromLatin1(services::MakerDomainKey)));
}

QString helpBookFolder() {
  if (!helpFolderOverride().isEmpty()) return helpFolderOverride();
  return services::resourcePath() + QStringLiteral("/help");
}

// Setting an empty folder brings back the default, because helpBookFolder tests the override for
// emptiness.
void setHelpBookFolder(const QString& folder) { helpFolderOverride() = folder; }

QString helpPageForAnchor(const QString& book, const QString& anchor) {
  if (book.isEmpty() || anchor.isEmpty()) return QString();
  const QDir folder(book);
  QStringList pages = folder.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
  // Name order alone would put "about.html" before "index.html"; moving the start page to the
  // front gives it precedence when several pages hold the anchor.
  if (pages.removeOne(QStringLiteral("index.html"))) pages.prepend(QStringLiteral("index.html"));
  // The leading white space keeps attributes that merely end in "id", such as data-id="x", from
  // matching. The anchor is escaped so that a "." in it stands for itself. Only values in double
  // quotes are found.
  const QRegularExpression target(QStringLiteral("\\s(?:id|name)=\"%1\"").arg(QRegularExpression::escape(anchor)));
  for (const QString& page : pages) {
    QFile file(folder.filePath(page));
    // A page that cannot be read is passed over and the search goes on with the next one.
    if (!file.open(QIODevice::ReadOnly)) continue;
    if (target.match(QString::fromUtf8(file.readAll())).hasMatch()) return folder.filePath(page);
  }
  return QString();
}

HelpActions& HelpActions::shared() {
  // Allocated once and not deleted, so the shared object is not torn down among the other statics
  // at exit.
  static auto* actions = new HelpActions;
  return *actions;
}

HelpActions::HelpActions(QObject* parent, services::Defaults* defaults) : QObject(parent), defaults_(defaults) {}

QUrl HelpActions::makerPage(const QString& subdomain, const QString& path) const {
  return services::makerURL(subdomain, path, defaults_);
}

bool HelpActions::hasMakerSite() const { return !services::makerDomain(defaults_).isEmpty(); }

void HelpActions::openMakerPage(const QString& subdomain, const QString& path) {
  const QUrl page = makerPage(subdomain, path);
  if (page.isEmpty()) {
    logInfo(QStringLiteral("No maker's web site is set in this installation (\"%1\")")
                .arg(QString::fromLatin1(services::MakerDomainKey)));
    ui::systemBeep();
    return;
  }
  launchHelpURL(page.toString());
}

// Looks for a method without parameters, for example "feedback()", that the delegate exposes to
// the meta-object system as a slot, signal or invokable. The direct connection runs it before this
// returns. True means the method was called, not that it achieved anything; on false the caller
// carries out the action itself.
bool HelpActions::forward(const char* method) {
  if (!delegate_) return false;
  const QMetaObject* meta = delegate_->metaObject();
  if (meta->indexOfMethod(QMetaObject::normalizedSignature((QByteArray(method) + "()").constData())) < 0)
    return false;
  return QMetaObject::invokeMethod(delegate_, method, Qt::DirectConnection);
}

void HelpActions::website() { openMakerPage(QStringLiteral("www"), QStringLiteral("/")); }
void HelpActions::support() { openMakerPage(QStringLiteral("www"), QStringLiteral("/support/")); }
void HelpActions::forum() { openMakerPage(QStringLiteral("forum"), QStringLiteral("/")); }
void HelpActions::downloads() { openMakerPage(QStringLiteral("www"), QStringLiteral("/download/")); }

void HelpActions::frequentlyAskedQuestions() {
  if (forward("frequentlyAskedQuestions")) return;
  openMakerPage(QStringLiteral("www"), QStringLiteral("/support/faq/"));
}

void HelpActions::feedback() {
  if (forward("feedback")) return;
  const QString address = makerMailAddress(FeedbackMailbox, defaults_);
  if (address.isEmpty()) {
    logNoMakerMailAddress();
    ui::systemBeep();
    return;
  }
  QString subject = services::localizedBundleName();
  if (subject.isEmpty()) subject = services::bundleName();
  // arg() replaces only numbered markers, so "%@" survives this step and is filled with the
  // subject by launchFeedbackURL.
  launchFeedbackURL(QStringLiteral("mailto:%1?subject=%@").arg(address), subject);
}

// There is no page or mail to fall back on here: unless the delegate has the method, the action
// only beeps.
void HelpActions::bugreport() {
  if (forward("bugreport")) return;
  ui::systemBeep();
}

void HelpActions::releaseNotes() { openHelpAnchor(QString::fromLatin1(ReleaseNotesAnchor)); }

void HelpActions::openHelp() { openHelpAnchor(QString()); }

void HelpActions::openHelpAnchor(const QString& anchor) {
  if (anchor.isEmpty()) {
    const QString start = helpBookFolder() + QStringLiteral("/index.html");
    if (!QFileInfo::exists(start) || !QDesktopServices::openUrl(QUrl::fromLocalFile(start))) ui::systemBeep();
    return;
  }
  // The result can be dropped, since the overload with a book has already beeped on failure.
  openHelpAnchor(anchor, helpBookFolder());
}

bool HelpActions::openHelpAnchor(const QString& anchor, const QString& book) {
  if (anchor.isEmpty() || book.isEmpty()) {
    ui::systemBeep();
    return false;
  }
  QString page = helpPageForAnchor(book, anchor);
  // When no page holds the anchor the start page opens with the fragment still attached. The
  // existence test below then catches a book that has no start page either.
  if (page.isEmpty()) page = book + QStringLiteral("/index.html");
  QUrl url = QUrl::fromLocalFile(page);
  // The fragment is set separately because fromLocalFile treats a "#" in its argument as part of
  // the file name.
  url.setFragment(anchor);
  if (!QFileInfo::exists(page) || !QDesktopServices::openUrl(url)) {
    ui::systemBeep();
    return false;
  }
  return true;
}

}  // namespace orvix::app
