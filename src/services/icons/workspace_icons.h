// Icons of file types, files, URLs and applications from the desktop's icon
// theme (by the MIME type's icon name), with three caches of 128 entries
// (type icons by type and size, custom icons by path and size, application
// icons by desktop file). Qt Gui only, so the robot's index build may link
// it; icons need a QGuiApplication (the offscreen platform will do).
//
// Custom icons: the icon a GNOME-family file manager keeps for a file or
// folder (GVfs metadata: a picture or a theme name), and folders' own: a
// ".directory" entry's Icon= (a picture file or a theme name) and the
// desktop's special folders (home, Documents, Music …); a folder holding
// "Icon\r" has one too, but the file holds no picture here, so it shows the
// folder icon. The custom-icon cache remembers "none" until the entry is
// invalidated.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

namespace orvix::services {

// The theme's icon for a file-type string ("pdf", "'fldr'"); null for none.
QImage safeIconForFileType(const QString& type);
QImage iconForFileType(const QString& type, bool scales, const QSize& size);
QImage cachedIconForFileType(const QString& type, bool scales, const QSize& size);
QImage cachedIconForFileType(const QString& type, const QString& path, bool scales, const QSize& size);
QImage cachedFolderIcon();
// The item's own icon: its custom icon, else its type's.
QImage iconForFile(const QString& path, bool scales, const QSize& size);
// The icon of the item's type, cached by type and size (every folder has
// the folder icon here); null for an item whose type is empty, such as a
// file without an extension.
QImage cachedIconForFile(const QString& path, bool scales, const QSize& size);
// iconForFile when the item carries a custom icon (existsCustomIconForPath),
// else null.
QImage customIconForFile(const QString& path, bool scales, const QSize& size);
QImage cachedCustomIconForFile(const QString& path, bool scales, const QSize& size);
void invalidateCachedCustomIconForFile(const QString& path, const QSize& size);
QImage iconForURL(const QUrl& url, bool scales, const QSize& size);
QImage cachedIconForURL(const QUrl& url, bool scales, const QSize& size);
QImage iconForURLScheme(const QUrl& url, bool scales, const QSize& size);
QImage cachedIconForURLScheme(const QUrl& url, bool scales, const QSize& size);
// The 16 by 16 icon of an application (its desktop file's Icon).
QImage cachedIconForApp(const QString& desktopFile);

// Sets the process's icon theme up, once: the XDG icon folders on the
// search path (platforms without a desktop theme search only the
// resources), Adwaita when the platform names no theme or only hicolor,
// and hicolor as the fallback. Theme icons anywhere in the process (a
// toolbar's symbols as much as a file's type icon) need it; the icon
// functions above call it themselves, and the application calls it at
// start, before its first window.
void ensureIconTheme();

// Number of entries of the type-icon cache (tests).
int cachedTypeIconCount();

}  // namespace orvix::services
