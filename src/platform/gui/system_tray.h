// Whether the session has a tray to show a status icon in.
//
// Two kinds of tray take icons: a StatusNotifier host (the panels of KDE
// Plasma, Xfce, LXQt, MATE and others, and GNOME Shell with its AppIndicator
// extension), known from the session bus's org.kde.StatusNotifierWatcher
// answering IsStatusNotifierHostRegistered true; and an X11 system tray
// (XEmbed), known from an owner of the display's _NET_SYSTEM_TRAY_S<screen>
// selection. GNOME Shell without the extension has neither.
//
//   if (!statusNotifierHostRegistered(1000) && !x11SystemTrayOwned()) ...
#pragma once

#include <QString>

namespace orvix {

// The watcher says a host is registered; false without a session bus, a
// watcher, or an answer within the milliseconds (it is never started).
bool statusNotifierHostRegistered(int timeoutMs);

// The tray selection of the display's default screen has an owner; false
// without a display. `display` empty: $DISPLAY.
bool x11SystemTrayOwned(const QString& display = QString());

}  // namespace orvix
