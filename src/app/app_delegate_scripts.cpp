// The script and file services of the application-delegate base: the
// scripts menu, folder listings, running scripts, opening files, and the
// version record of the desktop registration.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCollator>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>

#include "app/app_delegate.h"
#include "platform/error.h"
#include "platform/log.h"
#include "services/system/bundles.h"
#include "services/defaults.h"
#include "services/file_manager_extensions.h"
#include "services/scripts.h"
#include "ui/menus/files_menu.h"
#include "ui/menus/strings_table.h"

namespace orvix::app {

namespace {

// Both switches are shared by all delegates of the process and start off, so a script runs on the
// caller's thread until one of them is turned on.
std::atomic<bool> scriptTasks{false};
std::atomic<bool> backgroundScripting{false};

const QString kLSRegisterVersion = QStringLiteral("LSRegisterVersion");

// A path that ends in a slash has an empty file name and counts as not visible.
bool isVisibleEntry(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  return !name.isEmpty() && !name.startsWith(u'.');
}

// Follows a link to its final target. A broken link has no canonical path and keeps its own, so it
// stays in the listing.
QString resolved(const QString& path) {
  const QFileInfo info(path);
  if (!info.isSymLink()) return path;
  const QString target = info.canonicalFilePath();
  return target.isEmpty() ? path : target;
}

QStringList visibleEntries(const QString& folder) {
  QStringList result;
  // Visibility is judged by the entry's own name, before links are resolved: a link "notes" to
  // ".notes" is kept, a link ".notes" to "notes" is dropped. A folder that yields no listing
  // counts as empty.
  for (const QString& path : services::pathsAtPath(folder).value_or(QStringList()))
    if (isVisibleEntry(path)) result.append(resolved(path));
  return result;
}

// Strips underscores from both ends only: "__Daily_Report_" becomes "Daily_Report", and a name of
// nothing but underscores becomes empty.
QString trimmedMarks(const QString& name) {
  qsizetype from = 0, to = name.size();
  while (from < to && name.at(from) == u'_') ++from;
  while (to > from && name.at(to - 1) == u'_') --to;
  return name.mid(from, to - from);
}

// Compares what follows the last dot, so "tool.min.JS" matches "js".
bool hasExtension(const QString& path, const char* extension) {
  return QFileInfo(path).suffix().compare(QLatin1String(extension), Qt::CaseInsensitive) == 0;
}

}  // namespace

QMenu* OrvixAppDelegate::scriptsMenu() const { return scriptMenuItem_ ? scriptMenuItem_->menu() : nullptr; }

void OrvixAppDelegate::initScriptsMenu() {
  if (!scriptMenuItem_) return;
  QAction* item = scriptMenuItem_;
  item->setIcon(QIcon::fromTheme(QStringLiteral("text-x-script")));
  // The bar shows the icon alone; the title stays for screen readers.
  item->setProperty("accessibilityLabel", item->text());
  // The title has to be copied before setText below empties it.
  item->setToolTip(item->text());
  item->setText(QString());

  // The leading actions are children of the item, not of the menu, so deleting a menu does not
  // delete them.
  auto* open = new QAction(ui::toolkitLocalizedString(QStringLiteral("Open Scripts Folder")), item);
  open->setIcon(QIcon::fromTheme(QStringLiteral("folder")));
  connect(open, &QAction::triggered, this, [this] { openScriptsFolder(); });
  auto* more = new QAction(
      ui::StringsBundle::mainBundle().localizedString(QStringLiteral("More Scripts..."), QStringLiteral("WebKit")),
      item);
  more->setIcon(QIcon::fromTheme(QStringLiteral("applications-internet")));
  connect(more, &QAction::triggered, this, [this] { moreScripts(); });
  auto* separator = new QAction(item);
  separator->setSeparator(true);

  // The action is passed by name and must match the Q_INVOKABLE method executeScript, which takes
  // the path from the triggered action's data. The folder is asked for here, once, so a subclass
  // must know it by now.
  auto* menu = new ui::FilesMenu(scriptsMenuPath(), {.action = "executeScript",
                                                     .target = this,
                                                     .table = QStringLiteral("Scripts"),
                                                     .keyEquivalents = true,
                                                     .scripts = true,
                                                     .folderIcons = true,
                                                     .leadingItems = {open, more, separator}});
  // Fetched before setMenu replaces it. Deletion waits for the event loop, so a menu is not
  // destroyed while one of its own actions is still being handled.
  if (QMenu* old = item->menu()) old->deleteLater();
  item->setMenu(menu);
}

QStringList OrvixAppDelegate::filesAtPath(const QString& folder, bool scripts) const {
  QStringList result;
  for (const QString& path : visibleEntries(folder))
    if (!scripts || services::isAppleScriptFile(path)) result.append(path);
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Links are already resolved, so an entry sorts by its target's name. Names that compare equal,
  // such as "_Mail" and "mail_", keep their listing order because the sort is stable.
  std::stable_sort(result.begin(), result.end(), [&](const QString& a, const QString& b) {
    return collator.compare(trimmedMarks(QFileInfo(a).fileName()), trimmedMarks(QFileInfo(b).fileName())) < 0;
  });
  return result;
}

QStringList OrvixAppDelegate::toolbarItemsInPath(const QString& folder) const {
  QStringList result;
  for (const QString& path : visibleEntries(folder)) {
    const QFileInfo info(path);
    // A broken link is neither file nor directory and drops out here.
    if (info.isFile() || (info.isDir() && ui::isPackagePath(path))) result.append(path);
  }
  return result;
}

bool OrvixAppDelegate::openFolder(const QString& path) {
  // The base class answers a null scriptsMenuPath, so openScriptsFolder returns false there.
  if (path.isNull()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void OrvixAppDelegate::executeScript(QAction* sender) {
  // An action without data gives an empty path, which executeScriptFile turns down.
  if (sender) executeScriptFile(sender->data().toString(), {});
}

bool OrvixAppDelegate::supportsScriptTasks() { return scriptTasks.load(); }
void OrvixAppDelegate::setSupportsScriptTasks(bool on) { scriptTasks.store(on); }
bool OrvixAppDelegate::supportsBackgroundScripting() { return backgroundScripting.load(); }
void OrvixAppDelegate::setSupportsBackgroundScripting(bool on) { backgroundScripting.store(on); }

// Answering false lets executeScriptFile report a workflow as not started.
bool OrvixAppDelegate::workflowClass() const {
  logMessage(LogLevel::Plain, QStringLiteral("Class %1 not found.").arg(QStringLiteral("AMWorkflow")));
  return false;
}

void OrvixAppDelegate::executeWorkflow(const QString&) { workflowClass(); }

bool OrvixAppDelegate::isTrustedScript(const QString& path) const {
  // Only the user's own scripts folder runs code: the file must lie inside
  // it (links resolved), be a regular executable file owned by the user,
  // and be writable by nobody else.
  const QString folder = scriptsMenuPath();
  const QString canonicalFolder = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
  const QString canonical = QFileInfo(path).canonicalFilePath();
  auto refuse = [&](const char* why) {
    logWarning(QStringLiteral("Refused to run %1: %2").arg(path, QString::fromLatin1(why)));
    return false;
  };
  // The slash keeps "/home/u/Scripts2/a" from matching the folder "/home/u/Scripts". Both sides
  // are canonical, so ".." and links cannot disguise the location. Without a scripts folder, as in
  // the base class, every script is refused.
  if (canonicalFolder.isEmpty() || canonical.isEmpty() || !canonical.startsWith(canonicalFolder + u'/'))
    return refuse("not in the scripts folder");
  struct stat st {};
  if (::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return refuse("not a regular file");
  if (st.st_uid != ::getuid()) return refuse("not owned by the user");
  // By mode, 0755 passes this test and the next, 0775 fails here for its group write bit, and 0644
  // fails the next for lacking the owner's execute bit.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("writable by others");
  if (!(st.st_mode & S_IXUSR)) return refuse("not executable");
  return true;
}

bool OrvixAppDelegate::runScript(const QString& path, ScriptCompletion completion) {
  // The busy test comes first, so a request made during another run returns without a refusal
  // being logged.
  if (executingScript() || !isTrustedScript(path)) return false;
  // Taken only when no other script holds it: one script at a time.
  qint64 idle = 0;
  // This exchange decides: if two callers both passed the test above, one turns 0 into 1 and the
  // other finds 1 and gives up.
  if (!executingScripts_.compare_exchange_strong(idle, 1)) return false;
  // Read once and copied into the closure, so flipping the switch during a run does not change how
  // that run reports.
  const bool task = supportsScriptTasks();
  auto run = [this, path, task, completion]() {
    Error error;
    const std::optional<QString> result = services::compileAndExecuteFile(path, QString(), &error);
    // Released before the completion is called, so the completion may itself start the next
    // script.
    executingScripts_.fetch_sub(1);
    if (!result) logMessage(LogLevel::Plain, QStringLiteral("ERROR: AppleScript: %1\n%2").arg(path, error.description()));
    if (!completion) return;
    // With script tasks on, the completion gets the output or the error; the error is a local of
    // this closure, so the pointer must not be kept after the call. With them off it gets an empty
    // outcome either way, and a failure appears only in the log.
    if (task) completion(result ? QVariant(*result) : QVariant(), result ? nullptr : &error);
    else completion(QVariant(), nullptr);
  };
  // A background run calls the completion on the worker's thread; a direct run calls it before
  // runScript returns. A true answer therefore means that the script was started, not that it
  // succeeded.
  if (task || supportsBackgroundScripting()) scripts_.run(run);
  else run();
  addBeaconEvent(QStringLiteral("script.menu"));
  return true;
}

bool OrvixAppDelegate::executeScriptFile(const QString& path, ScriptCompletion completion) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  const QFileInfo info(path);
  // Any executable regular file is treated as a script, so a text file with mode 0755 is run or
  // refused, not opened. The isFile test is needed because folders carry the execute bit too. A
  // "js" file comes here even without that bit, and isTrustedScript then refuses it.
  if (services::isAppleScriptFile(path) || hasExtension(path, "js") ||
      (info.isFile() && info.isExecutable()))
    return runScript(path, std::move(completion));
  if (hasExtension(path, "workflow")) return workflowClass();

  // Opening a file hands it to the desktop, which may run executables and
  // desktop entries: only plain documents and folders are opened.
  const QFileInfo target(info.canonicalFilePath());
  const bool document = target.isFile() && !target.isExecutable() && !hasExtension(path, "desktop");
  if (!document && !target.isDir()) {
    logWarning(QStringLiteral("Refused to open %1").arg(path));
    return false;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(target.absoluteFilePath()))) return false;
  // Called as soon as the desktop accepts the request, with an empty outcome; a refused or failed
  // opening does not call it.
  if (completion) completion(QVariant(), nullptr);
  return true;
}

QString OrvixAppDelegate::launchServicesVersionText() {
  // The three values are filled in by one arg call, so a percent sign in one of them is not taken
  // for a place mark.
  return QStringLiteral("%1 %2, Version %3")
      .arg(QSysInfo::productType(), QSysInfo::productVersion(), services::getShortVersionString());
}

bool OrvixAppDelegate::registerLaunchServices() {
  const QString version = launchServicesVersionText();
  // At a first launch nothing is stored and the version is written. The type test makes a value of
  // another type count as changed even when its text matches.
  if (defaults_.objectForKey(kLSRegisterVersion).toString() == version &&
      defaults_.objectForKey(kLSRegisterVersion).typeId() == QMetaType::QString)
    return false;
  defaults_.setString(version, kLSRegisterVersion);
  return true;
}

bool OrvixAppDelegate::shouldUpdatePath(const QString& path, const QString& versionKey) {
  const QString shortVersion = services::getShortVersionString();
  if (path.isNull() || versionKey.isNull() || shortVersion.isEmpty()) return false;
  const QVariant stored = defaults_.objectForKey(versionKey);
  // A matching version is not enough: while the file is missing, each call answers true. Once it
  // exists, the version stored below makes the next call answer false until the short version
  // changes.
  if (stored.typeId() == QMetaType::QString && stored.toString() == shortVersion && QFileInfo::exists(path))
    return false;
  defaults_.setString(shortVersion, versionKey);
  return true;
}

}  // namespace orvix::app
