// The program as a login item, and a monthly scheduled launch.
//
// Login item: an XDG autostart entry "<bundle identifier>.desktop" in
// $XDG_CONFIG_HOME/autostart whose command passes LoginItemArgument, so the
// program knows it was started at log-in. Scheduled launch: a systemd user
// timer "<bundle identifier>.launcher.timer" with its service in
// $XDG_CONFIG_HOME/systemd/user, loaded with `systemctl --user`; it starts
// the program every month on the given day at that hour and minute.
#pragma once

#include <QDateTime>
#include <QString>

namespace orvix::services {

bool isLoginItem();
bool addToLoginItems();
// YES when no entry is left (also when there was none); NO when it could
// not be removed.
bool removeFromLoginItems();
bool setLoginItem(bool enabled);
// The autostart entry's path.
QString loginItemPath();

// A null date removes the schedule (NO when there was none).
bool scheduleLaunchAt(const QDateTime& date);
QString scheduledLaunchTimerPath();
QString scheduledLaunchServicePath();
// The systemctl program (tests replace it). Default "systemctl".
void setSystemctlProgram(const QString& program);

}  // namespace orvix::services
