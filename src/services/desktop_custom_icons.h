// The custom icon that GNOME-family file managers (Nautilus, Nemo, Caja and
// others on GVfs) keep for a file or folder: the GVfs metadata attributes
// "metadata::custom-icon" (the URI of a picture) and
// "metadata::custom-icon-name" (an icon-theme name), read through GIO.
//
// GVfs keeps the metadata in its own database under $XDG_DATA_HOME; GIO
// reads it only when GVfs's module is installed and a session bus is there
// (without them every item answers "none"). Only pictures on local paths
// are named: a remote URI is never fetched.
//
// Thread-safe (GIO's file queries are).
#pragma once

#include <QString>

namespace orvix::services {

struct DesktopCustomIcon {
  QString file;       // absolute path of the picture ("metadata::custom-icon")
  QString themeName;  // icon-theme name ("metadata::custom-icon-name")
  bool isEmpty() const { return file.isEmpty() && themeName.isEmpty(); }
};

// The item's custom icon; empty for none, an empty path or a missing item.
DesktopCustomIcon desktopCustomIconForPath(const QString& path);

}  // namespace orvix::services
