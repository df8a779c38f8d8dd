/*
 * Makes the program start with the session or once a month by writing small text files that the
 * desktop and systemd read. Both kinds are built from the running binary's path and the bundle
 * identifier, with escaping that fits each format, and go through one atomic writer. The login
 * entry takes effect by its presence alone, while the timer also needs systemctl calls in a fixed
 * order around the file changes. The systemctl name is the one shared state, kept under a mutex.
 */
#include "services/system/login_items.h"

#include <QFile>
#include <QFileInfo>
#include "platform/atomic_file.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

#include "services/system/bundles.h"
#include "services/file_manager_extensions.h"
#include "services/process_queries.h"
#include "services/task_runners.h"
#include "text/paths.h"

namespace orvix::services {

namespace {

// Resolved at call time, so a written entry names the binary running now; after the program moves,
// the files must be written again.
QString executablePath() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

// A path as an argument of a desktop entry's Exec key: quoted when it holds
// a reserved character, with ", `, $ and \ escaped.
QString execArgument(const QString& argument) {
  // The percent sign is listed so that an argument holding one does not return early below and
  // miss its doubling.
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
  bool quote = false;
  for (QChar c : argument) quote = quote || reserved.contains(c);
  if (!quote) return argument;
  QString escaped;
  for (QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
      escaped += QLatin1Char('\\');
    }
    escaped += c;
  }
  // Exec reads % as the start of a field code, so a literal one is doubled: /opt/50% off/app
  // becomes "/opt/50%% off/app".
  escaped.replace(QLatin1String("%"), QLatin1String("%%"));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// A value of a desktop entry's string key (TryExec): blanks at the ends,
// line breaks, tabs and backslashes escaped.
QString desktopString(const QString& value) {
  QString escaped;
  // An index is needed because only the first and last blank are escaped, which a key file reader
  // would otherwise trim: " a b " becomes "\sa b\s".
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    if (c == QLatin1Char('\\')) escaped += QLatin1String("\\\\");
    else if (c == QLatin1Char('\n')) escaped += QLatin1String("\\n");
    else if (c == QLatin1Char('\t')) escaped += QLatin1String("\\t");
    else if (c == QLatin1Char('\r')) escaped += QLatin1String("\\r");
    else if (c == QLatin1Char(' ') && (i == 0 || i == value.size() - 1)) escaped += QLatin1String("\\s");
    else escaped += c;
  }
  return escaped;
}

// A path in a systemd unit's command line: quoted with C escapes.
QString unitArgument(const QString& argument) {
  QString escaped;
  // systemd expands %x specifiers and $NAME variables even inside quotes, and doubling keeps them
  // literal: /opt/a$b becomes "/opt/a$$b".
  for (QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) escaped += QLatin1Char('\\');
    if (c == QLatin1Char('%')) escaped += QLatin1Char('%');
    if (c == QLatin1Char('$')) escaped += QLatin1Char('$');
    escaped += c;
  }
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool writeAtomically(const QString& path, const QByteArray& bytes) {
  if (!createPathToFile(path)) return false;
  return writeFileAtomically(path, bytes);
}

// A missing or unreadable file gives the same empty result as an empty one; isLoginItem then
// answers false, and scheduleLaunchAt sees a difference and rewrites.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::mutex& systemctlMutex() {
  static std::mutex m;
  return m;
}
QString& systemctlProgram() {
  static QString program = QStringLiteral("systemctl");
  return program;
}

// The name is copied under the lock and the lock released before the tool runs, so a slow
// systemctl does not block setSystemctlProgram.
bool systemctl(const QStringList& arguments) {
  QString program;
  {
    std::lock_guard lock(systemctlMutex());
    program = systemctlProgram();
  }
  ToolTask task{program, QStringList{QStringLiteral("--user")} + arguments};
  task.captureOutput = true;
  task.captureError = true;
  return launchAndWaitUntilExit(task);
}

}  // namespace

void setSystemctlProgram(const QString& program) {
  std::lock_guard lock(systemctlMutex());
  systemctlProgram() = program.isEmpty() ? QStringLiteral("systemctl") : program;
}

QString loginItemPath() {
  return text::pathInPreferencesDirectory(QStringLiteral("autostart/%1.desktop").arg(mainBundle().identifier));
}

// Presence is not enough: desktop tools may switch an entry off with a key instead of deleting it,
// so either of the two disabling lines makes the answer false.
bool isLoginItem() {
  const QByteArray entry = readFile(loginItemPath());
  if (entry.isEmpty()) return false;
  for (const QByteArray& line : entry.split('\n')) {
    const QByteArray l = line.trimmed();
    if (l == "Hidden=true" || l == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

bool addToLoginItems() {
  // TryExec: once the program is removed, the session skips the entry
  // instead of failing to start it at every login.
  const QString program = executablePath();
  const QString exec = execArgument(program) + QLatin1Char(' ') + QLatin1String(LoginItemArgument);
  // The three values go into one arg() call, which substitutes in a single pass; chained calls
  // would expand a "%3" found inside the name or a path.
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=%1\n"
                            "TryExec=%2\n"
                            "Exec=%3\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n")
                            .arg(localizedBundleName(), desktopString(program), exec);
  return writeAtomically(loginItemPath(), entry.toUtf8());
}

bool removeFromLoginItems() {
  const QByteArray path = QFile::encodeName(loginItemPath());
  if (::unlink(path.constData()) == 0 || errno == ENOENT) return true;
  return false;
}

// An old entry is removed first in both cases. When enabling, the removal's result is ignored and
// the write decides.
bool setLoginItem(bool enabled) {
  const bool removed = removeFromLoginItems();
  return enabled ? addToLoginItems() : removed;
}

QString scheduledLaunchTimerPath() {
  return text::pathInPreferencesDirectory(
      QStringLiteral("systemd/user/%1.launcher.timer").arg(mainBundle().identifier));
}

QString scheduledLaunchServicePath() {
  return text::pathInPreferencesDirectory(
      QStringLiteral("systemd/user/%1.launcher.service").arg(mainBundle().identifier));
}

bool scheduleLaunchAt(const QDateTime& date) {
  const QString label = mainBundle().identifier + QStringLiteral(".launcher");
  const QString timerUnit = label + QStringLiteral(".timer");
  const QString timerPath = scheduledLaunchTimerPath();
  const QString servicePath = scheduledLaunchServicePath();
  // The timer file alone stands for the schedule, which is why it is written last below.
  const bool exists = QFileInfo::exists(timerPath);
  // Order matters: disable needs the unit file's [Install] section to find its links, so the files
  // go afterwards, and the reload then makes the manager forget them.
  auto unload = [&] {
    systemctl({QStringLiteral("disable"), QStringLiteral("--now"), timerUnit});
    removePath(timerPath);
    removePath(servicePath);
    systemctl({QStringLiteral("daemon-reload")});
  };
  if (!date.isValid()) {
    if (!exists) return false;
    unload();
    return true;
  }
  // OnCalendar without a zone is read as local time, so a date in another zone is converted first,
  // which can shift the day: 23:30 UTC on the 7th is 00:30 on the 8th at UTC+1.
  const QDateTime local = date.toLocalTime();
  const QByteArray timer = QStringLiteral(
                               "[Unit]\n"
                               "Description=Monthly launch of %1\n"
                               "\n"
                               "[Timer]\n"
                               "OnCalendar=*-*-%2 %3:%4:00\n"
                               "Unit=%5.service\n"
                               "\n"
                               "[Install]\n"
                               "WantedBy=timers.target\n")
                               .arg(localizedBundleName())
                               .arg(local.date().day(), 2, 10, QLatin1Char('0'))
                               .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
                               .arg(local.time().minute(), 2, 10, QLatin1Char('0'))
                               .arg(label)
                               .toUtf8();
  // ExecStart passes no LoginItemArgument, so a scheduled start is not mistaken for one at log-in.
  const QByteArray service = QStringLiteral(
                                 "[Unit]\n"
                                 "Description=Launch %1\n"
                                 "\n"
                                 "[Service]\n"
                                 "Type=exec\n"
                                 "ExecStart=%2\n")
                                 .arg(localizedBundleName(), unitArgument(executablePath()))
                                 .toUtf8();
  if (exists) {
    // Both files must match byte for byte; a moved binary or a changed name therefore leads to a
    // rewrite even when the date is the same.
    if (readFile(timerPath) == timer && readFile(servicePath) == service) return true;
    unload();
  }
  // If the service cannot be written, no timer appears, and the next call starts from the
  // beginning.
  if (!writeAtomically(servicePath, service) || !writeAtomically(timerPath, timer)) return false;
  // The manager must read the new files before enable can start the timer from them.
  systemctl({QStringLiteral("daemon-reload")});
  return systemctl({QStringLiteral("enable"), QStringLiteral("--now"), timerUnit});
}

}  // namespace orvix::services
