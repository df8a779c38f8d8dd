/*
 * Keeps one process-wide hook behind a mutex, with an atomic flag that lets callers skip the lock
 * while no hook is set.
 */
#include "storage/file_faults.h"

#include <atomic>
#include <mutex>

namespace orvix::storage {

namespace {
std::mutex hookMutex;
FileFaultHook currentHook;
std::atomic<bool> hookInstalled{false};
}  // namespace

void setFileFaultHook(FileFaultHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  currentHook = std::move(hook);
  hookInstalled = static_cast<bool>(currentHook);
}

bool shouldFailFileOperation(FileOperation operation, const QString& path) {
  if (!hookInstalled.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(hookMutex);
  // The hook runs with the mutex held, so it must not call back into either function here.
  return currentHook && currentHook(operation, path);
}

}  // namespace orvix::storage
