// The desktop's "increase contrast" setting: GNOME's
// "org.gnome.desktop.a11y.interface" "high-contrast" key, read through
// GSettings (GNOME, Budgie, Cinnamon and others that share the schema keep
// it there). The key is read from the process's GSettings backend (dconf
// on a desktop, or the one GSETTINGS_BACKEND names), and its changes are
// followed while the main thread's event loop runs (Qt's loop runs GLib's
// main context).
//
// NO when the schema or the key is not installed. Main thread only: the
// settings object is made on the first call and kept for the process.
#pragma once

#include <functional>

namespace orvix::ui {

bool desktopHighContrast();

// Called on the main thread after each change of the key (the new value);
// an empty function removes the handler. Reading the key starts following it.
void setDesktopHighContrastHandler(std::function<void(bool)> handler);

}  // namespace orvix::ui
