#include "services/icons/workspace_icons.h"

#include <QCache>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QSettings>
#include <QStandardPaths>
#include <mutex>

#include "services/desktop_custom_icons.h"
#include "services/file_manager_extensions.h"
#include "services/workspace_file_types.h"

namespace orvix::services {
namespace {

constexpr int kCacheCount = 128;

struct IconCaches {
  std::mutex mutex;
  QCache<QString, QImage> types{kCacheCount};
  QCache<QString, QImage> custom{kCacheCount};  // a null image: no custom icon
  QCache<QString, QImage> apps{kCacheCount};
};
IconCaches& caches() {
  static IconCaches c;
  return c;
}

QString sizeString(const QSize& size) { return QStringLiteral("{%1, %2}").arg(size.width()).arg(size.height()); }

}  // namespace

void ensureIconTheme() {
  static std::once_flag once;
  std::call_once(once, [] {
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
      const QString icons = data + QStringLiteral("/icons");
      if (!paths.contains(icons)) paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
      QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
  });
}

namespace {

QImage imageOf(const QIcon& icon, const QSize& size) {
  if (icon.isNull()) return QImage();
  const QSize want = size.isValid() && !size.isEmpty() ? size : QSize(32, 32);
  QImage image = icon.pixmap(want).toImage();
  if (image.isNull()) return image;
  // A theme may offer only a smaller size: the copy always has the size asked for.
  if (image.size() != want) image = image.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

QIcon themeIconForMime(const QMimeType& mime) {
  ensureIconTheme();
  for (const QString& name : {mime.iconName(), mime.genericIconName(), QStringLiteral("text-x-generic")}) {
    if (name.isEmpty()) continue;
    const QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) return icon;
  }
  return QIcon();
}

QIcon iconForType(const QString& type) {
  if (type.isEmpty()) return QIcon();
  if (type == QLatin1String("'fldr'")) {
    ensureIconTheme();
    return QIcon::fromTheme(QStringLiteral("folder"));
  }
  static const QMimeDatabase db;
  return themeIconForMime(db.mimeTypeForFile(QStringLiteral("x.") + type, QMimeDatabase::MatchExtension));
}

// The theme icon of the desktop's special folders (the XDG user folders and
// the home folder); empty for any other folder.
QString specialFolderIconName(const QString& folder) {
  static const std::pair<QStandardPaths::StandardLocation, const char*> special[] = {
      {QStandardPaths::HomeLocation, "user-home"},
      {QStandardPaths::DesktopLocation, "user-desktop"},
      {QStandardPaths::DocumentsLocation, "folder-documents"},
      {QStandardPaths::DownloadLocation, "folder-download"},
      {QStandardPaths::MusicLocation, "folder-music"},
      {QStandardPaths::PicturesLocation, "folder-pictures"},
      {QStandardPaths::MoviesLocation, "folder-videos"},
      {QStandardPaths::PublicShareLocation, "folder-publicshare"},
      {QStandardPaths::TemplatesLocation, "folder-templates"},
  };
  const QString clean = QDir::cleanPath(folder);
  for (const auto& [location, name] : special) {
    const QString path = QStandardPaths::writableLocation(location);
    if (!path.isEmpty() && QDir::cleanPath(path) == clean) return QString::fromLatin1(name);
  }
  return QString();
}

// A folder's own icon: the file manager's custom icon (GVfs metadata), else
// its ".directory" entry's Icon= (a file or a theme name), else the desktop's icon of a special folder, else the folder icon.
// An "Icon\r" file holds no picture here: such a folder shows the folder
// icon.
// The picture or theme icon a GNOME-family file manager keeps for the item
// (GVfs metadata); null for none, or for a picture that is missing or
// unreadable and a name the theme lacks.
QIcon desktopCustomIcon(const QString& path) {
  const DesktopCustomIcon custom = desktopCustomIconForPath(path);
  if (custom.isEmpty()) return QIcon();
  ensureIconTheme();
  if (!custom.file.isEmpty()) {
    const QIcon icon(custom.file);
    if (!icon.isNull() && !icon.pixmap(QSize(16, 16)).isNull()) return icon;
  }
  if (!custom.themeName.isEmpty()) {
    const QIcon icon = QIcon::fromTheme(custom.themeName);
    if (!icon.isNull()) return icon;
  }
  return QIcon();
}

QIcon iconOfFolder(const QString& folder) {
  ensureIconTheme();
  if (const QIcon custom = desktopCustomIcon(folder); !custom.isNull()) return custom;
  const QString entry = directoryEntryIconOfFolder(folder);
  if (!entry.isEmpty()) {
    const QIcon icon = entry.startsWith(u'/') ? QIcon(entry) : QIcon::fromTheme(entry);
    // A file that is missing or no picture gives an icon without pixmaps.
    if (!icon.isNull() && !icon.pixmap(QSize(16, 16)).isNull()) return icon;
  }
  if (const QString special = specialFolderIconName(folder); !special.isEmpty()) {
    const QIcon icon = QIcon::fromTheme(special);
    if (!icon.isNull()) return icon;
  }
  return QIcon::fromTheme(QStringLiteral("folder"));
}

// The icon of the item at the path; `own` asks for a folder's own icon,
// else every folder has the folder icon (the type icon).
QIcon iconOfPath(const QString& path, bool own) {
  static const QMimeDatabase db;
  if (QFileInfo(path).isDir()) {
    if (own) return iconOfFolder(path);
    ensureIconTheme();
    return QIcon::fromTheme(QStringLiteral("folder"));
  }
  if (own)
    if (const QIcon custom = desktopCustomIcon(path); !custom.isNull()) return custom;
  return themeIconForMime(db.mimeTypeForFile(path));
}

QString normalizedType(const QString& type) {
  if (type.compare(QLatin1String("jpe"), Qt::CaseInsensitive) == 0 ||
      type.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("jpg");
  return type;
}

}  // namespace

QImage safeIconForFileType(const QString& type) { return imageOf(iconForType(type), QSize(32, 32)); }

QImage iconForFileType(const QString& type, bool, const QSize& size) { return imageOf(iconForType(type), size); }

QImage cachedIconForFileType(const QString& type, bool scales, const QSize& size) {
  return cachedIconForFileType(type, QString(), scales, size);
}

QImage cachedIconForFileType(const QString& t, const QString& path, bool, const QSize& size) {
  // No type, no icon: an empty key would give every file without an
  // extension the icon of the first one asked for.
  const QString type = normalizedType(t);
  if (type.isEmpty()) return QImage();
  const QString key = type + u'-' + sizeString(size);
  {
    std::lock_guard lock(caches().mutex);
    if (const QImage* hit = caches().types.object(key)) return *hit;
  }
  // Shared by every item of the type: a folder's own icon never goes in.
  const QImage image = imageOf(path.isEmpty() ? iconForType(type) : iconOfPath(path, false), size);
  if (image.isNull()) return image;
  std::lock_guard lock(caches().mutex);
  caches().types.insert(key, new QImage(image));
  return image;
}

QImage cachedFolderIcon() { return cachedIconForFileType(QStringLiteral("'fldr'"), true, QSize(16, 16)); }

QImage iconForFile(const QString& path, bool, const QSize& size) {
  if (path.isEmpty()) return QImage();
  return imageOf(iconOfPath(path, true), size);
}

QImage cachedIconForFile(const QString& path, bool scales, const QSize& size) {
  if (path.isEmpty()) return QImage();
  return cachedIconForFileType(fileTypeForPath(path), path, scales, size);
}

QImage customIconForFile(const QString& path, bool scales, const QSize& size) {
  if (path.isEmpty() || !existsCustomIconForPath(path)) return QImage();
  return iconForFile(path, scales, size);
}

QImage cachedCustomIconForFile(const QString& path, bool scales, const QSize& size) {
  if (path.isEmpty()) return QImage();
  const QString key = path + u'-' + sizeString(size);
  {
    std::lock_guard lock(caches().mutex);
    if (const QImage* hit = caches().custom.object(key)) return *hit;
  }
  const QImage image = customIconForFile(path, scales, size);
  std::lock_guard lock(caches().mutex);
  caches().custom.insert(key, new QImage(image));
  return image;
}

void invalidateCachedCustomIconForFile(const QString& path, const QSize& size) {
  std::lock_guard lock(caches().mutex);
  caches().custom.remove(path + u'-' + sizeString(size));
}

QImage iconForURL(const QUrl& url, bool scales, const QSize& size) {
  return iconForFileType(fileTypeForURL(url), scales, size);
}
QImage cachedIconForURL(const QUrl& url, bool scales, const QSize& size) {
  return cachedIconForFileType(fileTypeForURL(url), scales, size);
}
QImage iconForURLScheme(const QUrl& url, bool scales, const QSize& size) {
  return iconForFileType(fileTypeForURLScheme(url), scales, size);
}
QImage cachedIconForURLScheme(const QUrl& url, bool scales, const QSize& size) {
  return cachedIconForFileType(fileTypeForURLScheme(url), scales, size);
}

QImage cachedIconForApp(const QString& desktopFile) {
  if (desktopFile.isEmpty()) return QImage();
  {
    std::lock_guard lock(caches().mutex);
    if (const QImage* hit = caches().apps.object(desktopFile)) return *hit;
  }
  QSettings entry(desktopFile, QSettings::IniFormat);
  const QString name = entry.value(QStringLiteral("Desktop Entry/Icon")).toString();
  ensureIconTheme();
  QIcon icon;
  if (name.startsWith(u'/'))
    icon = QIcon(name);
  else if (!name.isEmpty())
    icon = QIcon::fromTheme(name);
  if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
  const QImage image = imageOf(icon, QSize(16, 16));
  if (image.isNull()) return image;
  std::lock_guard lock(caches().mutex);
  caches().apps.insert(desktopFile, new QImage(image));
  return image;
}

int cachedTypeIconCount() {
  std::lock_guard lock(caches().mutex);
  return int(caches().types.count());
}

}  // namespace orvix::services
