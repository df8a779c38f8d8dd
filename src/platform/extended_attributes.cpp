/*
 * Keeps one process-wide table of extended-attribute functions, filled on first use with thin
 * wrappers that choose between the following and no-follow system calls. Callers get a copy taken
 * under a mutex and call through it after the lock is released, so a replacement reaches only
 * those who fetch the table afterwards. Replacing hands back the previous table, which can be
 * passed in again to restore it.
 */
#include "platform/extended_attributes.h"

#include <mutex>
#include <sys/xattr.h>

namespace orvix {
namespace {

ssize_t systemList(const char* path, char* names, size_t size, bool follow) {
  return follow ? ::listxattr(path, names, size) : ::llistxattr(path, names, size);
}
ssize_t systemGet(const char* path, const char* name, void* value, size_t size, bool follow) {
  return follow ? ::getxattr(path, name, value, size) : ::lgetxattr(path, name, value, size);
}
int systemSet(const char* path, const char* name, const void* value, size_t size, bool follow) {
  // Flags of 0 create the attribute or replace an existing one.
  return follow ? ::setxattr(path, name, value, size, 0) : ::lsetxattr(path, name, value, size, 0);
}
int systemRemove(const char* path, const char* name, bool follow) {
  return follow ? ::removexattr(path, name) : ::lremovexattr(path, name);
}

std::mutex& callsMutex() {
  static std::mutex m;
  return m;
}
ExtendedAttributeCalls& callsSlot() {
  static ExtendedAttributeCalls calls = systemExtendedAttributeCalls();
  return calls;
}

}  // namespace

ExtendedAttributeCalls systemExtendedAttributeCalls() {
  return {&systemList, &systemGet, &systemSet, &systemRemove};
}

ExtendedAttributeCalls extendedAttributeCalls() {
  std::lock_guard lock(callsMutex());
  return callsSlot();
}

ExtendedAttributeCalls setExtendedAttributeCalls(const ExtendedAttributeCalls& calls) {
  std::lock_guard lock(callsMutex());
  const ExtendedAttributeCalls old = callsSlot();
  callsSlot() = calls;
  return old;
}

}  // namespace orvix
