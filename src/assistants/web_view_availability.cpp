/*
 * Tells whether web views can start by looking at the process's user and group ids, which stop
 * mattering once the environment or the command line switches the engine's sandbox off.
 */
#include "assistants/web_view_availability.h"

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>

namespace orvix::assistants {

namespace {

bool sandboxSwitchedOff() {
  // The engine reads the variable's presence, whatever its value.
  if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return true;
  const QStringList flags =
      QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).split(u' ', Qt::SkipEmptyParts);
  if (flags.contains(QStringLiteral("--no-sandbox"))) return true;
  // The argument list needs the application object; before one exists, only the environment
  // counts.
  if (QCoreApplication::instance()) {
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype engine = arguments.indexOf(QStringLiteral("--webEngineArgs"));
    // Only a switch after the marker counts: "app --no-sandbox --webEngineArgs" gives engine 2 and
    // a search result of -1, so no match.
    if (engine >= 0 && arguments.indexOf(QStringLiteral("--no-sandbox"), engine) > engine) return true;
  }
  return false;
}

}  // namespace

bool webViewsCanStart(QString* reason) {
  if (sandboxSwitchedOff()) return true;
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  const bool known = getresuid(&ruid, &euid, &suid) == 0 && getresgid(&rgid, &egid, &sgid) == 0;
  // Ids that can't be read count as changed. A set-user-ID root program started by user 1000 has
  // ruid 1000 and euid 0, and ends here.
  if (!known || ruid != euid || ruid != suid || rgid != egid || rgid != sgid) {
    if (reason) *reason = QStringLiteral("the process runs with changed user or group ids");
    return false;
  }
  // The three user ids are equal by now, so testing the real one covers all.
  if (ruid == 0) {
    if (reason) *reason = QStringLiteral("the web engine's sandbox does not run as root");
    return false;
  }
  return true;
}

}  // namespace orvix::assistants
