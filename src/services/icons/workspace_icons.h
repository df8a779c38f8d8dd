// Icons of file types, files, URLs and applications from the desktop's icon
// theme (by the MIME type's icon name), with three caches of 128 entries
// (type icons by type and size, custom icons by path and size, application
// icons by desktop file). Qt Gui only, so the robot's index build may link
// it; icons need a QGuiApplication (the offscreen platform will do).
//
// Linux files carry no custom icons, so the custom-icon questions answer
// none (and remember that until the entry is invalidated).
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
QImage iconForFile(const QString& path, bool scales, const QSize& size);
QImage cachedIconForFile(const QString& path, bool scales, const QSize& size);
QImage customIconForFile(const QString& path, bool scales, const QSize& size);
QImage cachedCustomIconForFile(const QString& path, bool scales, const QSize& size);
void invalidateCachedCustomIconForFile(const QString& path, const QSize& size);
QImage iconForURL(const QUrl& url, bool scales, const QSize& size);
QImage cachedIconForURL(const QUrl& url, bool scales, const QSize& size);
QImage iconForURLScheme(const QUrl& url, bool scales, const QSize& size);
QImage cachedIconForURLScheme(const QUrl& url, bool scales, const QSize& size);
// The 16 by 16 icon of an application (its desktop file's Icon).
QImage cachedIconForApp(const QString& desktopFile);

// Number of entries of the type-icon cache (tests).
int cachedTypeIconCount();

}  // namespace orvix::services
