// Resolving symbolic links in path strings, with a process-wide cache.
//
// `stringByResolvingLinksInPath` replaces every symbolic link among the
// components of an absolute path by its target, so that paths are compared
// and stored in one form. Resolved prefixes are kept in a least-recently-used
// cache of 2048 entries under one mutex; the whole path is kept as well, so
// a path seen before costs one lookup. A mount point (from
// /proc/self/mountinfo; also the first two components below "/Volumes/") is
// never resolved: resolution starts after the longest mount point that
// begins the path. A dangling link stays as it is. A relative path comes
// back unchanged.
#pragma once

#include <QString>
#include <cstdint>

namespace orvix::services {

QString stringByResolvingLinksInPath(const QString& path);
// Resolves only the last component, when it is a symbolic link; otherwise
// (or when the link dangles) the path itself.
QString stringByResolvingAliasFileAtPath(const QString& path);
void resetLinksCache();
// Logs "INFO: Links cache %ld times used (%ld hits, %ld misses)".
void dumpLinksCache();

struct LinksCacheCounters {
  uint64_t uses = 0, hits = 0, misses = 0, entries = 0;
};
LinksCacheCounters linksCacheCounters();

inline constexpr int LinksCacheLimit = 2048;

}  // namespace orvix::services
