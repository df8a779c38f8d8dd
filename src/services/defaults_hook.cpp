/*
 * Keeps one process-wide reader function behind a mutex and answers Boolean lookups through it.
 */
#include "services/defaults_hook.h"

#include <mutex>

namespace orvix::services {
namespace {

std::mutex gMutex;
BoolDefaultReader& reader() {
  static BoolDefaultReader instance;
  return instance;
}

}  // namespace

void setBoolDefaultReader(BoolDefaultReader newReader) {
  std::lock_guard lock(gMutex);
  reader() = std::move(newReader);
}

bool boolDefault(const QString& key, bool fallback) {
  BoolDefaultReader current;
  {
    std::lock_guard lock(gMutex);
    // Copied so that the reader runs unlocked; one that calls back into this hook would otherwise
    // deadlock.
    current = reader();
  }
  if (!current) return fallback;
  return current(key).value_or(fallback);
}

}  // namespace orvix::services
