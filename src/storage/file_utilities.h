// File helpers of the storage layer: durable whole-file writes, renames that
// survive a crash, removal and copying. Every one asks the fault hook first
// (storage/file_faults.h). DO NOT INCLUDE THIS FILE outside src/storage.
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
// True when the path is gone afterwards (also when it never existed).
bool removePath(const QString& path);
// Copies a file; fails when the target exists. The copy is synced.
bool copyPath(const QString& from, const QString& to);
// Creates the folder with its intermediate folders.
bool createPath(const QString& path);
bool syncDirectoryOf(const QString& path);

}  // namespace orvix::storage::file_internal
