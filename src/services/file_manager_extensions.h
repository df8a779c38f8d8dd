// The system's one set of file operations.
//
// Every program does its file work through these functions so that all of
// it follows the same rules: paths are plain strings; a null or empty path is
// refused without touching the disk; nothing throws; copies and moves never
// replace an existing destination; removing something that is already gone
// counts as success; nothing goes to a trash folder.
//
//   Error error;
//   if (!movePath(built, indexFolder, &error)) logError(error.description());
//   removePath(oldFolder);
//
// Paths are converted with QFile::encodeName (the locale's encoding, UTF-8
// here) and compared as the bytes they are: Linux file systems are
// case-sensitive. All functions may run on any thread at once.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <optional>

#include "platform/error.h"

namespace orvix::services {

// Error domain of the file operations; the code is the errno value.
inline constexpr const char* kFileErrorDomain = "NSPOSIXErrorDomain";

// Both present, same length, equal ignoring case (two empty strings are
// equal; a null string is never equal).
bool equalStringsNoCase(const QString& a, const QString& b);
// Both present, the prefix not empty and the string starting with it,
// ignoring case.
bool hasPrefixNoCase(const QString& string, const QString& prefix);
// Orders paths newest first by content modification date: negative when `a`
// was modified after `b`.
int sortByModificationDate(const QString& a, const QString& b);

// ---------------------------------------------------------------------------
// Creating

// True when something exists at the path; else creates an empty file.
bool createFile(const QString& path);
// As createFile, after creating the parent folders.
bool createPathAndFile(const QString& path);
// Creates the parent folders of the path.
bool createPathToFile(const QString& path, std::optional<uint32_t> permissions = std::nullopt);
// Creates the folder with its missing parents (with `permissions` when given).
// True when a folder is already there, false when a file is.
bool createPath(const QString& path, std::optional<uint32_t> permissions = std::nullopt);
// Moves an existing previous folder to the new path, or creates the new one.
// False when something already exists at the new path.
bool createPath(const QString& path, const QString& previousPath);

// Writes the property-list object (XML form) to the file after creating the
// parent folders; atomically means written aside and renamed into place.
// False for a null object or a failed write.
bool createPathAndWriteObject(const QVariant& object, const QString& path, bool atomically);
// Removes whatever is at the path, creates the folder and answers whether
// this process may write into it.
bool createWritableTemporaryPath(const QString& path);
// A hard link at `linkPath` to the existing item; where that fails (folders,
// other file systems) or the process is sandboxed, a symbolic link to it.
bool createLinkWithPath(const QString& existingPath, const QString& linkPath);

// ---------------------------------------------------------------------------
// Removing, copying, moving

// Removes the item (a folder with its contents; a symbolic link itself, not
// its target). True when it is gone afterwards, also when nothing was there.
bool removePath(const QString& path, Error* error = nullptr);
// unlink(2) of the name.
bool unlinkFileAtPath(const QString& path);
// Copies a file, link or folder tree, keeping modification dates and
// permissions; fails when the destination exists.
bool copyPath(const QString& source, const QString& destination, Error* error = nullptr);
// Moves (renames) an item; fails when the destination exists. Across file
// systems the item is copied, then the source removed.
bool movePath(const QString& source, const QString& destination, Error* error = nullptr);
// Moves the item to `name` in the same folder.
bool renamePath(const QString& path, const QString& name);
// Copies an old item to a new path when the paths differ, the new one does
// not exist and the old one does; true otherwise (the old item stays).
bool migratePath(const QString& oldPath, const QString& newPath, Error* error = nullptr);

// ---------------------------------------------------------------------------
// Writing

// Writes the data to the file (created when missing), appending or replacing
// its contents. False on any failed or short write.
bool writeData(const QByteArray& data, const QString& path, bool append);
// The string as UTF-8, through writeData. False for an empty string.
bool writeString(const QString& string, const QString& path, bool append);

// ---------------------------------------------------------------------------
// Custom icons

// Whether the item carries an icon of its own. A file or folder does when a
// GNOME-family file manager keeps one for it (GVfs metadata,
// desktop_custom_icons.h). A folder also does when it holds a file named
// "Icon\r" or a ".directory" desktop entry with an Icon= value; otherwise a
// folder without an extension directly in the home folder (the process's or
// the user's real one) or in "/" does (the desktop's special folders). False
// for an empty path or where nothing exists.
bool existsCustomIconForPath(const QString& path);
bool existsCustomIconForPath(const QString& path, bool isDirectory);
// The Icon= value of the [Desktop Entry] group of the folder's ".directory"
// file: an icon theme name, or an absolute path (a relative path is taken
// from the folder). Empty when there is none.
QString directoryEntryIconOfFolder(const QString& folder);

// ---------------------------------------------------------------------------
// Folders

bool isDirectoryAtPath(const QString& path);
// Full paths of the folder's entries in listing order; nothing for a null or
// empty folder path, an empty list for an unreadable folder.
std::optional<QStringList> pathsAtPath(const QString& folder, Error* error = nullptr);
// Entries whose extension equals `extension` ignoring case.
std::optional<QStringList> pathsAtPathMatchingExtension(const QString& folder, const QString& extension);
// Entries whose name matches the wildcard pattern ("*", "?") ignoring case.
std::optional<QStringList> pathsAtPathMatchingWildcard(const QString& folder, const QString& pattern);
// Whether `name` matches the pattern ignoring case ("*" any run, "?" one unit).
bool isCaseInsensitiveLikeWildcard(const QString& name, const QString& pattern);

// True when an entry of the source folder is missing in the destination, or
// (recursively) a source file's modification date is more than one second
// later than its counterpart's. An unreadable or empty source answers false.
bool shouldUpdatePath(const QString& source, const QString& destination);
// Copies what is missing in the destination and replaces destination files
// that are older than their source (every file with `overwrite`); folders
// are merged recursively. A replacement is copied aside in the destination
// folder first and then renamed over the old file, so a failed copy leaves
// the old file. Failures are logged ("ERROR: Couldn't update path …") and
// make the answer false; the walk goes on. Linux file managers have no
// per-file "hide extension" flag, so `hideFileExtensions` changes nothing.
bool updatePath(const QString& source, const QString& destination, bool overwrite = false,
                bool hideFileExtensions = false);

// The path itself when nothing is there; else the first free "name-1.ext",
// "name-2.ext" …; a generated name is at most 250 bytes long.
QString nonExistingFilenameAtPath(const QString& path);

// A new archive name, the prefix followed by the local date and time
// (" yyyy-MM-dd HH-mm-ss"); removes the oldest entries named prefix + "*" in
// the folder until at most `maxNumberOfArchives` are left. Nothing is
// created. Null for an empty prefix.
QString archiveDirectoryContentsAtPath(const QString& folder, const QString& prefix,
                                       uint64_t maxNumberOfArchives);

// Removes the named entries of the folder that exist, logging "Removed: …".
void directory(const QString& folder, const QStringList& removeFiles);
void didRemoveFile(const QString& path);

// ---------------------------------------------------------------------------
// Permissions

struct FilePermissions {
  QString ownerAccountName;       // empty when the account has no name
  QString groupOwnerAccountName;  // empty when the group has no name
  uint32_t ownerAccountID = 0;
  uint32_t groupOwnerAccountID = 0;
  uint32_t posixPermissions = 0;  // the mode bits (07777)
};
// Owner, group and mode of the item (symbolic links followed); without
// `executable` the three execute bits (0111) are cleared. Nothing when the
// item cannot be read.
std::optional<FilePermissions> permissionsAtPath(const QString& path, bool executable);
std::optional<FilePermissions> permissionsAtPathByDeletingLastPathComponent(const QString& path, bool executable);

// ---------------------------------------------------------------------------
// Space

// Free bytes for unprivileged users on the file system holding the path
// (the nearest existing ancestor); 0 on failure.
uint64_t freeDiskSpaceAtPath(const QString& path);
// The safety margin: 16 MiB on removable and mounted volumes (below /media,
// /run/media or /mnt), 128 MiB elsewhere.
uint64_t freeDiskSpaceMarginAtPath(const QString& path);
// required + margin < free space.
bool freeDiskSpaceSufficientAtPath(const QString& path, uint64_t requiredSpace);

// ---------------------------------------------------------------------------
// Lock files ("<path>.lock")

enum class LockFileBehaviour {
  PathOnly,   // answer the lock-file path and touch nothing (robot, application, helpers)
  Exclusive,  // write a lock naming user and process (download helper)
};
void setLockFileBehaviour(LockFileBehaviour behaviour);
LockFileBehaviour lockFileBehaviour();

// The lock-file path, or null when the lock is held by a live process of
// another holder (Exclusive behaviour without override) or cannot be written.
QString lockFileAtPath(const QString& path, bool override);
// Releases a lock this process holds (Exclusive behaviour); true for any
// lock-file path with PathOnly behaviour.
bool unlockFileAtPath(const QString& lockFilePath);

}  // namespace orvix::services
