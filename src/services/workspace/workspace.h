// What the application asks of the Linux desktop: opening documents and
// URLs, the applications that open them, the Trash, the file manager's
// information window, mail, and the sibling applications.
//
// An application is a desktop entry. It is named by its desktop id
// ("org.gnome.TextEditor.desktop", with or without ".desktop") or by the
// absolute path of its desktop file; lists of applications are lists of
// desktop-file paths. Ids and paths compare exactly. Applications for files
// and URLs come from GIO (the XDG MIME-applications database); a file's
// type comes from the shared MIME database.
//
// GIO reads the XDG variables once per process: a program that changes
// them later sees the old database.
//
//   using namespace orvix::services;
//   QStringList apps = applicationsForPaths({"/tmp/a.txt", "/tmp/b.pdf"});
//   openURL(QUrl("https://example.org"), QString(), true);
//   recycleFile(path);
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

namespace orvix::services {

// --- Opening ------------------------------------------------------------------

// Opens the URL in the named application (none: the default one). A file
// URL goes through `openFile`. An application that cannot be found gives
// NO and nothing is started. `deactivate` NO opens it behind the user's
// window: on X11 the launch carries a startup-notification id older than the
// user's last input, which window managers with focus-stealing prevention
// honour; others bring it forward all the same.
bool openURL(const QUrl& url, const QString& application, bool deactivate);
bool openURL(const QUrl& url, bool deactivate);
bool openURLs(const QList<QUrl>& urls, const QString& application, bool deactivate);
// Opens a file with a search: the named application (none: the file's
// default one) starts with its own find option and the search string when
// its desktop entry's program is a viewer that has one (evince, atril,
// xreader, okular and zathura "--find=<text>", qpdfview "--search <text>").
// Any other case takes the plain open above: no search string, one of white
// space only, a URL that is no file, an unknown viewer, a viewer that
// cannot be started that way.
bool openURL(const QUrl& url, const QString& application, bool deactivate, const QString& searchString);
bool openFile(const QString& path, const QString& application, bool deactivate);

// The desktop-file path of an application name; null when there is none.
QString fullPathForApplication(const QString& application);

// Asks the file manager (org.freedesktop.FileManager1) for the item's
// properties window; without one on the session bus the parent folder is
// opened. NO for an empty path or one where nothing exists.
bool showInfoInFileViewerForPath(const QString& path);
// Shows the items selected in the file manager, else opens their folders.
bool selectFilesInFileViewer(const QStringList& paths);

// Moves the item to the Trash ($XDG_DATA_HOME/Trash with a .trashinfo).
// YES when nothing is there. When the move fails the item is deleted only
// when `removeOnFailure` is YES; `recycleFile` never deletes.
bool recycleFile(const QString& path);
bool recycleFile(const QString& path, bool removeOnFailure);

// The sibling applications do not exist on Linux.
bool isPellagonAvailable();
bool isPellagonRunning();
bool isStrivaneAvailable();
bool isStrivaneRunning();
bool isStickpixAvailable();
bool isStickpixRunning();
bool addFilesToPellagon(const QStringList& paths);
bool addStrivaneItemsToPellagon(const QVariantList& items);

// --- Applications for documents and URLs ----------------------------------------

// Desktop-file paths of the applications that open every item; null when
// none (or no items). The file-based answers are cached (1024 entries).
QStringList applicationsForURL(const QUrl& url);
QStringList applicationsForURLs(const QList<QUrl>& urls);
QStringList applicationsForPaths(const QStringList& paths);
QStringList applicationsForPathExtensions(const QStringList& extensions);
// Desktop-file path of the default application; null when none or when the
// items have different defaults.
QString defaultApplicationForPath(const QString& path);
QString defaultApplicationForPaths(const QStringList& paths);
QString defaultApplicationForURL(const QUrl& url);
QString defaultApplicationPathForURLs(const QList<QUrl>& urls);
// The default application's desktop file name ("org.gnome.Evince.desktop").
QString defaultApplicationNameForURL(const QUrl& url);
bool defaultApplicationNameForURL(const QUrl& url, const QString& isEqualTo);
// The default application's display name.
QString displayApplicationNameForURL(const QUrl& url);
QString displayApplicationNameForURLs(const QList<QUrl>& urls);
// Desktop-file paths, one per desktop id; a later entry replaces an earlier
// one of the same id only when the kept one lies on a mounted volume and the
// later one does not.
QStringList applicationPathsFromURLs(const QStringList& desktopFiles);
// Empties both caches (tests and benchmarks).
void clearApplicationCaches();

// --- Mail -----------------------------------------------------------------------------

// The default mail application's desktop id without ".desktop"; null when
// none.
QString defaultMailApplication();
bool canMailAttachments();
bool canMailAttachmentsUsingApplication(const QString& application);
// Hands the message to the desktop's mail program through xdg-email, in
// the background: YES once the hand-off is under way, without waiting for
// xdg-email (which may run as long as the composer it opens); how it ends is
// logged ("WARNING: xdg-email could not hand the mail to a mail program
// (exit status 3)"), and after 60 s xdg-email is stopped. NO at once, and
// nothing runs, without a mail application or xdg-email, for an empty
// attachment path, and for `immediately` YES: nothing can send at once
// here. One recipient without attachments goes as a "mailto:" URL whose
// body is cut after 4096 characters; otherwise the recipients, subject,
// whole body and attachments go as arguments.
bool mailTo(const QString& recipients, const QString& subject, const QString& body, const QStringList& attachments,
            bool immediately);
bool mailTo(const QString& recipients, const QString& subject, const QString& body, const QStringList& attachments,
            bool immediately, const QString& application);
// Waits until the hand-offs under way have ended (tests, and programs that
// end right after mailTo).
void waitForMailHandOffs();
// The "mailto:" URL of a message (the body cut after 4096 characters).
QString mailtoURLString(const QString& recipients, const QString& subject, const QString& body);

}  // namespace orvix::services
