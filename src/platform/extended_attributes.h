// The extended-attribute system calls, behind one replaceable table.
//
// File metadata lives in extended attributes (listxattr, getxattr, setxattr,
// removexattr and their no-follow forms). Everything that reads or writes
// them calls through this table, so tests can make a file system answer
// ENOTSUP, EIO or anything else without one.
//
//   ssize_t n = extendedAttributeCalls().get(path, "user.xdg.comment", buf, size, false);
//
// Each call returns what the system call returns and sets errno; `follow`
// false acts on a symbolic link itself. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace orvix {

struct ExtendedAttributeCalls {
  ssize_t (*list)(const char* path, char* names, size_t size, bool follow);
  ssize_t (*get)(const char* path, const char* name, void* value, size_t size, bool follow);
  int (*set)(const char* path, const char* name, const void* value, size_t size, bool follow);
  int (*remove)(const char* path, const char* name, bool follow);
};

// The calls in use (the system's unless replaced).
ExtendedAttributeCalls extendedAttributeCalls();
// Replaces the calls; answers the previous ones.
ExtendedAttributeCalls setExtendedAttributeCalls(const ExtendedAttributeCalls& calls);
// The system's own calls.
ExtendedAttributeCalls systemExtendedAttributeCalls();

}  // namespace orvix
