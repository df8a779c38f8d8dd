// Growable, optionally encrypted disk images of another desktop platform.
//
// Linux has neither these image formats nor the tools that make, attach,
// convert, re-key or compact them (and encrypted images of its own need
// administrator rights). The one thing that works everywhere is telling the
// formats apart by their first four bytes; every other operation answers
// NO at once with the "not available" error, starts no tool, and creates,
// moves or deletes nothing.
//
// Format codes: 0 not recognised, 1 sparse image ("sprs"), 2 ASIF image
// ("shdw").
#pragma once

#include <QString>
#include <functional>

#include "platform/error.h"

namespace orvix::services {

enum SparseImageFormat : int { SparseImageUnknown = 0, SparseImageSparse = 1, SparseImageASIF = 2 };

// From the header only; an unreadable or short file is 0. No tool is run
// for other files (the encryption test has no counterpart here).
int formatOfSparseImageAtPath(const QString& path);
bool isAPFSSparseImageAtPath(const QString& path);

// Called with the image path, the mount point and the error out-parameter.
using SparseImageHandler = std::function<bool(const QString& imagePath, const QString& mountPoint, Error* error)>;

// Not available: NO and the error.
bool createSparseImageAtPath(const QString& path, const QString& sourceFolder, const QString& passphrase,
                             long sizeInMB, Error* error);
bool createSparseImageAtPath(const QString& path, const QString& passphrase, long sizeInMB, Error* error,
                             const SparseImageHandler& completionHandler);
bool detachDiskImageAtMountPoint(const QString& mountPoint, Error* error);
bool convertSparseImageToAPFSAtPath(const QString& path, const QString& passphrase, Error* error);
bool changePassphraseOfSparseImageAtPath(const QString& path, const QString& oldPassphrase,
                                         const QString& newPassphrase);
bool optimizeSparseImageAtPath(const QString& path, const QString& passphrase);

}  // namespace orvix::services
