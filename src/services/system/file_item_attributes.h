// Item attributes of files and folders: links and aliases, hidden and
// immutable items, locks, dates, labels, volume names, custom icons and
// cloud placeholders, answered from what Linux keeps for a file.
//
//   if (isFileLockedAtPath(path)) setFileLocked(false, path);
//   bool folder = false;
//   const QString target = resolveAliasFileAtPath(path, true, &folder);
//
// Where Linux has a native facility it is used: stat/statx for dates and
// modes, utimensat for the modification date, the file system's immutable
// flag (FS_IOC_GETFLAGS/SETFLAGS, which needs CAP_LINUX_IMMUTABLE to set),
// a leading "." for hidden items, symbolic links and .desktop links
// (Type=Link to a file) for aliases, /proc/self/mountinfo and
// /dev/disk/by-label for volume names. A label and a lock that the immutable
// flag cannot hold live in extended attributes ("user.orvix.label",
// "user.orvix.locked"). A birth time cannot be set on Linux. All functions
// answer false, 0 or nothing for a null or empty path; none throws.
#pragma once

#include <QDateTime>
#include <QString>

#include "platform/error.h"

namespace orvix::services {

// Extended attribute names where Linux has no other home for the value.
inline constexpr const char* kLabelAttribute = "user.orvix.label";
inline constexpr const char* kLockedAttribute = "user.orvix.locked";

bool isSymbolicLinkAtPath(const QString& path);
// A symbolic link, or a .desktop file of Type=Link whose URL is a local file.
bool isAliasFileAtPath(const QString& path);
// The last component begins with "." (not "." or "..").
bool isFileHiddenAtPath(const QString& path);
// The file system's immutable flag is set.
bool isFileImmutableAtPath(const QString& path);
// Nothing there: false; a file: true; a folder: true when its name ends in
// a document-bundle extension (".vxBase2", ".vxCloud", ".scptd",
// ".vxTemplate", ".templatescriptd", ".textbundle", any letter case).
bool isDocumentAtPath(const QString& path);
// True when the path lies on no separate volume, else whether the volume's
// mount point exists.
bool isVolumeMountedAtPath(const QString& path);

// Dates (symbolic links followed); invalid when unknown. The creation date
// is the birth time where the file system records one.
QDateTime fileCreationDateAtPath(const QString& path);
QDateTime fileModificationDateAtPath(const QString& path);
QDateTime fileAttributeModificationDateAtPath(const QString& path);  // status change
// Linux cannot set a birth time: always false.
bool setFileCreationDate(const QDateTime& date, const QString& path);
bool setFileModificationDate(const QDateTime& date, const QString& path);
// Sets the modification date when given; false when a creation date was
// asked for as well (it cannot be set), or both are invalid.
bool setFileCreationDate(const QDateTime& creationDate, const QDateTime& modificationDate, const QString& path);

// The volume's label (from /dev/disk/by-label), else the last component of
// its mount point ("/" for the root file system without a label). Both the
// same here: labels are not translated.
QString volumeNameAtPath(const QString& path);
QString localizedVolumeNameAtPath(const QString& path);

// The colour label 0 (none) … 7 kept in "user.orvix.label".
int finderLabelAtPath(const QString& path);
// False for a label outside 0 … 7 or where the file system keeps no
// extended attributes; 0 removes the label.
bool setFinderLabel(int label, const QString& path);

// Immutable, marked locked, or missing the owner read or write bit.
bool isFileLockedAtPath(const QString& path);
// Locking clears the owner write bit and sets the immutable flag (where the
// process may not, "user.orvix.locked" marks the lock); unlocking clears
// both and adds owner read and write.
bool setFileLocked(bool locked, const QString& path);
bool addUserReadWritePermissionsAtPath(const QString& path);
bool setFileImmutable(bool immutable, const QString& path);
// Clears the immutable flag when set; true when it was not set.
bool setFileMutableAtPath(const QString& path);
// Moves the item like movePath; when that fails for an immutable source,
// clears the flag, moves once more and sets the flag again on whichever
// item is left (the destination after a successful move, else the source).
bool renamePath(const QString& source, const QString& destination, Error* error);

// Hidden items are dot-names on Linux: renames the item to ".name" (or from
// ".name" to "name"), never replacing an existing item. The path answered
// is the item's new path (the same path when nothing had to change), null
// on failure.
QString setFileHidden(bool hidden, const QString& path);

// existsCustomIconForPath is in services/file_manager_extensions.h (the
// icons below this library ask it too).
// Only inside a cloud-synchronised folder: whether ".name.icloud" exists
// beside the item.
bool existsiCloudPlaceholderAtPath(const QString& path);

// The target of a symbolic link (followed to its end) or of a .desktop link
// to a local file; any other path comes back unchanged. `isDirectory` tells
// whether the answer is a folder. The flag without user interface changes
// nothing here: resolution never asks or mounts.
QString resolveAliasFileAtPath(const QString& path, bool withoutUI, bool* isDirectory);

}  // namespace orvix::services
