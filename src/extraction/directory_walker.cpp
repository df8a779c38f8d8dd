/*
 * Reports, measures and tidies folder trees, and reads and compares the sizes and dates of single
 * items. The three tree routines share listNames() and descend alike: they examine an entry with
 * fstatat() relative to its parent's descriptor, then open a subfolder with openat(), so a folder
 * renamed on the way does not lead them elsewhere. They treat trouble differently: the walk passes
 * over what it cannot read, the size sum gives up at an unreadable folder, and the clutter removal
 * starts deleting contents only after the whole tree was found to be clutter.
 */
#include "extraction/directory_walker.h"

#include <QFile>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "extraction/extraction_services.h"
#include "platform/log.h"
#include "text/paths.h"

namespace orvix::extraction {
namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Owns one descriptor and closes it at the end of the scope. It cannot be copied, since two owners
// would close the same number twice, the second time perhaps hitting a descriptor opened
// meanwhile. A negative value stands for a failed open and is not closed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The names of a folder's entries in byte order, without "." and "..";
// false when the folder cannot be read.
bool listNames(int dirfd, std::vector<QByteArray>& names) {
  // closedir() closes the descriptor given to fdopendir(), so a duplicate is handed over and the
  // caller can go on using `dirfd`. The duplicate shares its read position with the original,
  // which is why the listing is rewound first.
  const int dupfd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dupfd < 0) return false;
  DIR* dir = ::fdopendir(dupfd);
  if (!dir) {
    ::close(dupfd);
    return false;
  }
  ::rewinddir(dir);
  // readdir() answers null both at the end and on an error, and errno alone tells them apart; so
  // it is cleared here and read before closedir() can change it. Names read before an error stay
  // in `names`, and the walk uses them although the result is false.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const char* n = entry->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names.emplace_back(n);
  }
  const bool ok = errno == 0;
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return ok;
}

// The root folder already ends in a slash: "/" and "etc" give "/etc", not "//etc".
QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Without the service no folder counts as a package, and the walk treats each as an ordinary
// folder.
bool isPackage(const QString& path) {
  const auto services = currentExtractionServicesPointer();
  return services->isPackageAtPath && services->isPackageAtPath(path);
}

// State of one walk. `stopped` is shared by all levels of the recursion, so a stop asked for deep
// down also ends the loops above.
struct Walk {
  bool packageContents;
  bool invisibles;
  FileIterationHandler* handler;
  void* context;
  bool stopped = false;

  // Returns the number of documents in this folder and below. The caller owns `dirfd`, so one
  // descriptor stays open per level. A package passes through both branches when packageContents
  // is set: a folder with a.txt and a package holding x then counts 3, otherwise 2.
  uint64_t visit(int dirfd, const QString& path, const QString& name, uint64_t depth) {
    if (stopped) return 0;
    uint64_t count = 0;
    if (handler->enterDirectory(path, name, depth, context)) {
      std::vector<QByteArray> names;
      listNames(dirfd, names);
      for (const QByteArray& entryName : names) {
        if (stopped) break;
        // Skipping a hidden folder skips everything below it as well.
        if (!invisibles && entryName.startsWith('.')) continue;
        struct stat st {};
        if (::fstatat(dirfd, entryName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Decoded for the handler and the package test; the system calls keep the raw bytes,
        // because a name that is invalid in the local encoding may not survive the conversion
        // there and back.
        const QString childName = QFile::decodeName(entryName);
        const QString childPath = joinPath(path, childName);
        const bool isFolder = S_ISDIR(st.st_mode);
        const bool package = isFolder && isPackage(childPath);
        if (!isFolder || package) {
          if (handler->iterateContent(childPath, childName, depth + 1, context)) {
            stopped = true;
            break;
          }
          ++count;
        }
        if (isFolder && (!package || packageContents)) {
          if (handler->iterateDirectory(childPath, childName, depth + 1, context)) {
            stopped = true;
            break;
          }
          // The entry may have been replaced since fstatat(): O_NOFOLLOW makes the open fail on a
          // link, O_DIRECTORY on a file.
          Fd child(::openat(dirfd, entryName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          if (child.get() >= 0) {
            count += visit(child.get(), childPath, childName, depth + 1);
          } else {
            // An unreadable folder is still entered and left, with nothing in it.
            handler->enterDirectory(childPath, childName, depth + 1, context);
            handler->exitDirectory(childPath, childName, depth + 1, context);
          }
        }
      }
    }
    // Also reached after a stop, so each enterDirectory() call gets its exitDirectory(), innermost
    // folder first.
    handler->exitDirectory(path, name, depth, context);
    return count;
  }
};

uint64_t sizeOf(const struct stat& st, SizeKey key) {
  switch (key) {
    case SizeKey::TotalFileSize:
    case SizeKey::FileSize:
      return static_cast<uint64_t>(st.st_size);
    case SizeKey::TotalFileAllocatedSize:
    case SizeKey::FileAllocatedSize:
      // st_blocks counts units of 512 bytes whatever the file system's block size: a 1-byte file
      // stored in one 4096-byte block has 8 of them and gives 4096.
      return static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return 0;
}

// Adds up the sizes below a folder; false (with the failing path) when a
// folder cannot be read.
bool addSizes(int dirfd, const QString& path, SizeKey key, uint64_t& total, QString& failed) {
  // Folders add nothing for themselves, a link adds its own size, and a file with several hard
  // links counts once per name. After a failure `total` is a partial sum that the caller must
  // discard.
  std::vector<QByteArray> names;
  if (!listNames(dirfd, names)) {
    failed = path;
    return false;
  }
  for (const QByteArray& name : names) {
    struct stat st {};
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const QString child = joinPath(path, QFile::decodeName(name));
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dirfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0 || !addSizes(sub.get(), child, key, total, failed)) {
        // A failure deeper down has already named its folder, so `child` is recorded just when its
        // own open failed.
        if (failed.isEmpty()) failed = child;
        return false;
      }
    } else {
      total += sizeOf(st, key);
    }
  }
  return true;
}

// The last test takes a prefix, the others the full name: ".fbc1" is clutter, "Icon" without its
// carriage return is not.
bool isClutterName(const QByteArray& name) {
  // Compared ignoring case, as the names are on the desktop they come from.
  return name.compare(".DS_Store", Qt::CaseInsensitive) == 0 || name.compare("Icon\r", Qt::CaseInsensitive) == 0 ||
         name.compare("Halvenor_storage", Qt::CaseInsensitive) == 0 ||
         name.compare(".localized", Qt::CaseInsensitive) == 0 || name.toLower().startsWith(".fbc");
}

// Collects the clutter below a folder, deepest first: regular clutter files
// and clutter-named folders that hold only clutter. False as soon as
// anything else is found (the folder is in use) or a folder can't be read.
bool collectClutter(int dirfd, std::vector<std::pair<int, QByteArray>>& files,
                    std::vector<std::pair<int, QByteArray>>& folders, std::vector<int>& fds) {
  // Each pair holds the parent's descriptor and a name for unlinkat(), so the descriptors in `fds`
  // must stay open until the removal is over; the caller closes them whatever the result.
  std::vector<QByteArray> names;
  if (!listNames(dirfd, names)) return false;
  for (const QByteArray& name : names) {
    struct stat st {};
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!isClutterName(name)) return false;
    if (S_ISREG(st.st_mode)) {
      files.emplace_back(dirfd, name);
    } else if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dirfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return false;
      fds.push_back(sub);
      if (!collectClutter(sub, files, folders, fds)) return false;
      // Added after the recursion, so a folder follows those inside it: for .fbc1/.localized the
      // list is .localized, then .fbc1.
      folders.emplace_back(dirfd, name);
    } else {
      return false;  // links, devices, sockets are never removed as clutter
    }
  }
  return true;
}

}  // namespace

uint64_t iterateSubpathsAtPath(const QString& path, bool packageContents, bool invisibles,
                               FileIterationHandler* handler, void* context) {
  if (path.isEmpty() || !handler) return 0;
  const QString start = text::standardizedPath(path);
  // Opened without O_NOFOLLOW, unlike the folders below: a start path that is itself a link to a
  // folder is walked.
  Fd fd(::open(native(start).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  Walk walk{packageContents, invisibles, handler, context};
  // The last component without trailing slashes: "/a/b/" gives "b", and "/" gives an empty name.
  QString name = start;
  while (name.size() > 1 && name.endsWith(u'/')) name.chop(1);
  name = name.mid(name.lastIndexOf(u'/') + 1);
  return walk.visit(fd.get(), start, name, 0);
}

uint64_t iterateSubpathsAtPath(const QString& path, FileIterationHandler* handler, void* context) {
  return iterateSubpathsAtPath(path, true, true, handler, context);
}

int64_t validatedFileSizeAtPath(const QString& path, SizeKey key) {
  if (path.isEmpty()) return -1;
  const QString standardized = text::standardizedPath(path);
  struct stat st {};
  if (::lstat(native(standardized).constData(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) return static_cast<int64_t>(sizeOf(st, key));
  Fd fd(::open(native(standardized).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  uint64_t total = 0;
  QString failed;
  if (fd.get() < 0 || !addSizes(fd.get(), standardized, key, total, failed)) {
    logWarning("Couldn't enumerate size at path %s", qPrintable(failed.isEmpty() ? standardized : failed));
    return -1;
  }
  // Capped so that a huge sum cannot turn negative and look like the failure value -1.
  return static_cast<int64_t>(std::min<uint64_t>(total, INT64_MAX));
}

uint64_t fileSizeAtPath(const QString& path, SizeKey key) {
  const int64_t size = validatedFileSizeAtPath(path, key);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

QDateTime fileCreationDateAtPath(const QString& path) {
  if (path.isEmpty()) return {};
  struct statx stx {};
  if (::statx(AT_FDCWD, native(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0) {
    return {};
  }
  // stx_mask tells which fields the file system really filled in; without the birth time bit,
  // stx_btime must not be used.
  const statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  return QDateTime::fromMSecsSinceEpoch(t.tv_sec * 1000 + t.tv_nsec / 1000000, QTimeZone::utc());
}

QDateTime fileModificationDateAtPath(const QString& path) {
  if (path.isEmpty()) return {};
  struct stat st {};
  if (::lstat(native(path).constData(), &st) != 0) return {};
  return QDateTime::fromMSecsSinceEpoch(st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000, QTimeZone::utc());
}

bool fileExistsAtPath(const QString& path, uint64_t size, const QDateTime& creationDate,
                      const QDateTime& modificationDate, double maxTimeInterval) {
  if (path.isEmpty()) return false;
  const QDateTime creation = fileCreationDateAtPath(path);
  const QDateTime modification = fileModificationDateAtPath(path);
  if (!creation.isValid() || !modification.isValid() || !creationDate.isValid() || !modificationDate.isValid()) {
    return false;
  }
  auto within = [&](const QDateTime& a, const QDateTime& b) {
    // Strictly less: with an interval of 2, a difference of 1.999 seconds passes and 2.000 does
    // not, and an interval of 0 rejects even equal dates.
    return std::fabs(static_cast<double>(a.toMSecsSinceEpoch() - b.toMSecsSinceEpoch()) / 1000.0) < maxTimeInterval;
  };
  if (!within(creation, creationDate) || !within(modification, modificationDate)) return false;
  // Left to the end, because for a folder this reads the whole tree.
  const int64_t actual = validatedFileSizeAtPath(path);
  // The sign is tested before the cast, which would turn -1 into the largest uint64_t.
  return actual >= 0 && static_cast<uint64_t>(actual) == size;
}

bool removeEmptyDirectoryAtPath(const QString& path) {
  if (path.isEmpty()) return false;
  const QString standardized = text::standardizedPath(path);
  const QByteArray p = native(standardized);
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  // rmdir() refuses a folder that still has entries, so an empty one goes at once and the search
  // for clutter runs just for the others.
  if (::rmdir(p.constData()) == 0 || errno == ENOENT) return true;
  if (errno == ENOTDIR) return false;
  Fd fd(::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  std::vector<std::pair<int, QByteArray>> files;
  std::vector<std::pair<int, QByteArray>> folders;
  std::vector<int> fds;
  const bool onlyClutter = collectClutter(fd.get(), files, folders, fds);
  bool ok = onlyClutter;
  if (onlyClutter) {
    // Files go first, since a folder can be removed only when empty. An entry already gone
    // (ENOENT) counts as removed; after any other error the remaining folders are kept.
    for (const auto& [dirfd, name] : files) {
      if (::unlinkat(dirfd, name.constData(), 0) != 0 && errno != ENOENT) ok = false;
    }
    for (const auto& [dirfd, name] : folders) {
      if (ok && ::unlinkat(dirfd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
    }
  }
  for (int sub : fds) ::close(sub);
  return ok && (::rmdir(p.constData()) == 0 || errno == ENOENT);
}

bool removeEmptyDirectoriesInside(const QString& root, const QString& start) {
  if (root.isEmpty() || start.isEmpty()) return false;
  // The closing slash keeps siblings out: with the root "/a", "/a/b" lies inside, but "/ab" and
  // "/a" itself do not.
  const QString base = root.endsWith(u'/') ? root : root + u'/';
  if (!start.startsWith(base)) return false;
  QString folder = start;
  // Stops at the first folder that cannot be removed, or by length on reaching the root: for "/a",
  // both "/a" and "/a/" are too short to go on.
  while (folder.size() > base.size() && removeEmptyDirectoryAtPath(folder)) {
    folder = text::stringByDeletingFileComponent(folder);
    if (folder.size() <= base.size() - 1 || folder.size() <= root.size()) break;
  }
  return true;
}

}  // namespace orvix::extraction
