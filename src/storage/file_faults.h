// Injected file-system faults, for tests of the failure paths.
//
// Every write, sync, rename and removal of the storage layer asks
// `shouldFailFileOperation` first; a test installs a hook that answers true
// for the operations it wants to fail (a full disk, a rename refused). With no
// hook installed nothing ever fails here. Thread-safe.
#pragma once

#include <QString>
#include <functional>

namespace orvix::storage {

enum class FileOperation { Write, Sync, Rename, Remove };

using FileFaultHook = std::function<bool(FileOperation operation, const QString& path)>;

// Installs (or, with an empty function, removes) the hook.
void setFileFaultHook(FileFaultHook hook);
bool shouldFailFileOperation(FileOperation operation, const QString& path);

}  // namespace orvix::storage
