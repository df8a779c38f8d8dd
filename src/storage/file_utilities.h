// File helpers of the storage layer that the general file operations
// (services/file_manager_extensions.h) do not offer: durable whole-file writes
// and renames that replace their target and survive a crash. Both ask the
// fault hook first (storage/file_faults.h). DO NOT INCLUDE THIS FILE outside
// src/storage.
#pragma once

#include <QByteArray>
#include <QString>

namespace orvix::storage::file_internal {

// Writes `bytes` to a temporary file beside `path`, syncs it, renames it over
// `path` and syncs the folder: readers see the old or the new file, never a
// part of one.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);
// rename(2) over an existing target, then a sync of the target's folder.
bool renamePath(const QString& from, const QString& to);
bool syncDirectoryOf(const QString& path);
// unlink(2) (a missing file counts as removed), then a sync of its folder.
bool removeFileAndSync(const QString& path);
// Creates an empty file (0600; an existing one is kept, a link is not
// followed), then syncs its folder: the file's name is on the disk.
bool createFileAndSync(const QString& path);

}  // namespace orvix::storage::file_internal
