// Paths, file names and standard folders.
//
// Paths are POSIX path strings ("/" separated, "~" for the home folder);
// the tests work on the text of the path unless they say they ask the file
// system. Standard folders follow the XDG base directories; folders that
// exist only on other systems (the cloud-drive library folders) are null
// strings here, and tests against them answer NO.
//
// Standard folders are computed on first use and kept for the process;
// resetStandardFolders() forgets them (for tests that change HOME or the
// XDG variables).
#pragma once

#include <QString>
#include <QStringList>

namespace orvix::text {

// Standard folders of the process.
QString homeDirectory();  // $HOME (not cached)
QString pathInHomeDirectory(const QString& component);
QString libraryDirectory();              // $XDG_DATA_HOME, else ~/.local/share
QString pathInLibraryDirectory(const QString& component);
QString downloadsDirectory();            // XDG_DOWNLOAD_DIR, else ~/Downloads
QString preferencesDirectory();          // $XDG_CONFIG_HOME, else ~/.config
QString pathInPreferencesDirectory(const QString& component);
QString cachesDirectory();               // $XDG_CACHE_HOME, else ~/.cache
QString pathInCachesDirectory(const QString& component);
QString applicationSupportDirectory();   // $XDG_DATA_HOME, else ~/.local/share
QString pathInApplicationSupportDirectory(const QString& component);
// The real user's folders: the password-database home when the process runs
// in a sandbox container ("APP_SANDBOX_CONTAINER_ID" set; $HOME when the
// user has no entry), else the process's home.
QString userHomeDirectory();
QString userLibraryDirectory();  // the XDG data folder of the real home
QString userDocumentsFolder();   // XDG_DOCUMENTS_DIR, else ~/Documents
QString userDesktopFolder();     // XDG_DESKTOP_DIR, else ~/Desktop
QString iCloudFolder();          // none on Linux: a null string
QString iCloudDriveFolder();     // none on Linux: a null string
// "personal" and "business" paths of ~/.dropbox/info.json, else ~/Dropbox.
QStringList DropboxFolders();
void resetStandardFolders();

// Path tests (NO for nil or empty paths).
bool isPath(const QString& path);  // begins with "/" or "~"
// On a mounted volume: below "/Volumes/", an automounter's mount folder, or
// a mount point under /media, /run/media or /mnt.
bool isVolumePath(const QString& path);
bool isRootVolumePath(const QString& path);
QString getVolumePath(const QString& path);  // the volume's mount point, or nil
bool isUbiquitousItemPath(const QString& path);            // always NO here
bool isDownloadedUbiquitousItemPath(const QString& path);  // always YES here
// The file system holding the path is local (not a network file system).
bool isLocalVolumePath(const QString& path);
// Local and not a removable or mounted-media volume.
bool isInternalVolumePath(const QString& path);
bool isRemoteVolumePath(const QString& path);
// A cloud item: it carries the file-provider item attribute.
bool isCloudStoragePath(const QString& path);
bool isTemporaryPath(const QString& path);
// The path is directory itself or lies below it, compared by whole
// components after resolving "." and "..". Every absolute path lies in the
// root "/"; nothing lies in a null or empty directory.
bool pathIsInDirectory(const QString& path, const QString& directory);
bool pathIsInDirectories(const QString& path, const QStringList& directories);
bool isiCloudFolder(const QString& path);
bool isUbiquityFolder(const QString& path);
bool isiCloudPlaceholder(const QString& path);
bool isDropboxFolder(const QString& path);
bool isOneDriveFolder(const QString& path);
bool isGoogleDriveFolder(const QString& path);
bool isCloudStorageFolder(const QString& path);
bool isCloudFolder(const QString& path);
bool isSharedCloudFolder(const QString& path);
bool isVolatileFolder(const QString& path);
bool isSharedVolatileFolder(const QString& path);
// U+0000 or a private-use unit (or, with surrogates, a surrogate unit).
bool containsInvalidFilenameCharacters(const QString& name, bool surrogates);
bool isValidPathExtension(const QString& extension);  // 1..18 letters or digits

// Path transformations.
QString pathRelativeToDirectory(const QString& path, const QString& directory);
QString stringByDeletingFileComponent(const QString& path);
QStringList standardizedPathComponents(const QString& path);
QString standardizedPath(const QString& path);
QString pathExtension(const QString& path);  // after the last "." of the last component
QString stringByAppendingPathExtensionIfNecessary(const QString& path, const QString& extension);
QString stringByReplacingPathExtensionWith(const QString& path, const QString& extension);
QString stringByValidatingPathExtension(const QString& extension);
QString validPathExtension(const QString& path);
QString lowercasePathExtension(const QString& path);
QString iCloudPlaceholder(const QString& path);

// File names.
// Cuts to 250 units, then until the UTF-8 form fits in 250 bytes.
void createFileSystemRepresentation(QString& name);
// The same for 249 - |extension| bytes, then appends "." + extension.
void createFileSystemRepresentationAndAppendExtension(QString& name, const QString& extension);
// Normalises, trims ".", "/" and ":" at both ends, cuts to 250 units and
// replaces the characters file systems or shells choke on by "-" (a
// quotation mark by "'"); not strict, or with the user default
// "DisableStrictFilenames", only ":" and "/" are replaced.
void createFilename(QString& name, bool strict = true, bool surrogates = false);
QString stringByCreatingFileSystemRepresentation(const QString& name);
QString stringByCreatingFileSystemRepresentationByAppendingExtension(const QString& name, const QString& extension);
QString stringByCreatingFilename(const QString& name, bool strict = true, bool surrogates = false);

// Logs isRootVolumePath for sample paths (a developer check).
void testRootVolumePath();

// Reads mounts from another mountinfo file (tests); a null path restores
// /proc/self/mountinfo.
void setMountInfoPath(const QString& path);

}  // namespace orvix::text
