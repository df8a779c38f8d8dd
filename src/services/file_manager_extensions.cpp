/*
 * Creates, copies, moves, removes, compares and writes files and folders with POSIX calls, and
 * builds lock files, free space checks and icon lookup on the same helpers. Paths go through
 * native() to become bytes for the system. Copying and removing recurse on lstat results, so a
 * symbolic link is handled as a link and its target is left alone. A move is a rename where
 * possible and otherwise a copy followed by a removal. The lock file behaviour is process-wide
 * state that decides whether the lock functions touch the disk.
 */
#include "services/file_manager_extensions.h"

#include "services/desktop_custom_icons.h"
#include "services/dates.h"
#include "services/plist_value.h"
#include "services/process_queries.h"
#include "services/property_list.h"
#include "services/tilde_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringTokenizer>
#include "platform/atomic_file.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "platform/log.h"

namespace orvix::services {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

Error posixError(int code, const QString& path) {
  return Error(QString::fromLatin1(kFileErrorDomain), code,
               QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))));
}

// Callers return its result directly, so storing the error and leaving the function are one
// statement.
bool fail(Error* error, int code, const QString& path) {
  return setError(error, posixError(code, path));
}

// Uses lstat, so a dangling symbolic link counts as existing: its name is taken even though it
// leads nowhere. Any lstat failure answers false, not only a missing name.
bool lexists(const QByteArray& p, struct stat* st = nullptr) {
  struct stat local {};
  return ::lstat(p.constData(), st ? st : &local) == 0;
}

QString childPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Names in the folder, in readdir order; nothing when it cannot be read.
std::optional<QStringList> entryNames(const QString& folder, int* errorCode) {
  DIR* dir = ::opendir(native(folder).constData());
  if (!dir) {
    if (errorCode) *errorCode = errno;
    return std::nullopt;
  }
  QStringList names;
  while (const dirent* entry = ::readdir(dir)) {
    // Following these two would send the recursive copy and removal back into the same folder and
    // up into its parent.
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.append(QFile::decodeName(entry->d_name));
  }
  ::closedir(dir);
  return names;
}

bool copyFileContents(const QByteArray& from, const QByteArray& to, const struct stat& st, int* errorCode) {
  const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *errorCode = errno;
    return false;
  }
  // O_EXCL fails with EEXIST when the name was taken after the caller's check. That path returns
  // before the unlink at the end, so a file made by someone else is neither overwritten nor
  // deleted.
  const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    *errorCode = errno;
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *errorCode = errno;
      ok = false;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write that returns 0 sets no errno, so EIO stands in for it.
      if (w <= 0) {
        *errorCode = w < 0 ? errno : EIO;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok) {
    // The times come after the last write, which would otherwise move them. The mode is set again
    // because the umask cut the one given to open: with umask 022, a 0666 source is created as
    // 0644 and becomes 0666 here.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ::fchmod(out, st.st_mode & 07777);
  }
  // Some file systems report a failed write only at close, so this too makes the copy fail. An
  // earlier error code is kept.
  if (::close(out) != 0 && ok) {
    *errorCode = errno;
    ok = false;
  }
  ::close(in);
  if (!ok) ::unlink(to.constData());
  return ok;
}

// Copies one item; `to` must not exist.
bool copyItem(const QByteArray& from, const QByteArray& to, int* errorCode) {
  struct stat st {};
  if (::lstat(from.constData(), &st) != 0) {
    *errorCode = errno;
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    // The link's size is the length of its target, but some file systems, such as /proc, report 0,
    // and then PATH_MAX is used. The extra byte is for the terminator, which readlink does not
    // write: a 5-character target gets 6 bytes, of which readlink may fill 5.
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(from.constData(), target.data(), target.size() - 1);
    if (n < 0) {
      *errorCode = errno;
      return false;
    }
    target[static_cast<size_t>(n)] = '\0';
    if (::symlink(target.data(), to.constData()) != 0) {
      *errorCode = errno;
      return false;
    }
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    // The owner bits are added so that children can be created inside. A 0555 source folder is
    // made with 0755 and gets 0555 back once its contents are copied.
    if (::mkdir(to.constData(), (st.st_mode & 07777) | S_IRWXU) != 0) {
      *errorCode = errno;
      return false;
    }
    int listError = 0;
    const std::optional<QStringList> names = entryNames(QFile::decodeName(from), &listError);
    if (!names) {
      *errorCode = listError;
      return false;
    }
    for (const QString& name : *names) {
      const QByteArray n = native(name);
      if (!copyItem(from + '/' + n, to + '/' + n, errorCode)) return false;
    }
    // Every child created in the folder changes its modification time, so times and mode can only
    // be set after the loop.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.constData(), times, 0);
    ::chmod(to.constData(), st.st_mode & 07777);
    return true;
  }
  if (S_ISREG(st.st_mode)) return copyFileContents(from, to, st, errorCode);
  *errorCode = ENOTSUP;  // devices, sockets and pipes are not copied
  return false;
}

}  // namespace

// A null string equals nothing, not even another null string.
bool equalStringsNoCase(const QString& a, const QString& b) {
  if (a.isNull() || b.isNull() || a.size() != b.size()) return false;
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An empty prefix answers false, unlike QString::startsWith.
bool hasPrefixNoCase(const QString& string, const QString& prefix) {
  if (string.isNull() || prefix.isEmpty() || string.size() < prefix.size()) return false;
  return QStringView(string).left(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Sorts newest first: with a modified at second 200 and b at 100 the answer is -1. Nanoseconds
// decide within the same second. A path that cannot be read comes after one that can, and two
// unreadable ones are equal.
int sortByModificationDate(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  const bool hasA = ::stat(native(a).constData(), &sa) == 0;
  const bool hasB = ::stat(native(b).constData(), &sb) == 0;
  if (!hasA || !hasB) return hasA ? -1 : hasB ? 1 : 0;
  auto key = [](const struct stat& s) { return std::pair(s.st_mtim.tv_sec, s.st_mtim.tv_nsec); };
  if (key(sa) == key(sb)) return 0;
  return key(sa) > key(sb) ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Creating

bool createFile(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray p = native(path);
  // Whatever holds the name counts as success, including a folder or a dangling link; nothing is
  // opened or truncated.
  if (lexists(p)) return true;
  const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // EEXIST here means another process made the file after the check above, which is the result
  // that was wanted.
  if (fd < 0) return errno == EEXIST;
  return ::close(fd) == 0;
}

bool createPath(const QString& path, std::optional<uint32_t> permissions) {
  if (path.isEmpty()) return false;
  struct stat st {};
  // An existing folder, or a link to one, is accepted as it is: the permissions argument applies
  // only to a folder made here. Anything else under the name is a failure.
  if (::stat(native(path).constData(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!QDir().mkpath(path)) return false;
  // Only the last folder gets these permissions; parents that mkpath had to create keep the
  // default mode.
  if (permissions) ::chmod(native(path).constData(), *permissions);
  return true;
}

bool createPathToFile(const QString& path, std::optional<uint32_t> permissions) {
  if (path.isEmpty()) return false;
  return createPath(QFileInfo(path).absolutePath(), permissions);
}

bool createPathAndFile(const QString& path) {
  if (path.isEmpty()) return false;
  if (!createPathToFile(path)) return false;
  return createFile(path);
}

bool createPath(const QString& path, const QString& previousPath) {
  if (path.isEmpty() || lexists(native(path))) return false;
  // An earlier folder is moved into place with its contents; without one, an empty folder is made.
  // The check above has already refused a path that is in use.
  if (!previousPath.isEmpty() && isDirectoryAtPath(previousPath)) return movePath(previousPath, path);
  return createPath(path);
}

bool createPathAndWriteObject(const QVariant& object, const QString& path, bool atomically) {
  if (!object.isValid() || object.isNull() || path.isEmpty()) return false;
  const QByteArray xml = xmlPropertyListFromValue(object);
  if (xml.isEmpty()) return false;
  // The result needs no check: if the folder is missing, the write below fails and reports it.
  createPathToFile(path);
  if (atomically) return writeFileAtomically(path, xml, nullptr, kKeepFileMode);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // Flushing brings out errors, such as a full disk, that buffering would hide from write. The
  // error state is read again after close so that a failing close counts too.
  const bool written = file.write(xml) == xml.size() && file.flush();
  file.close();
  return written && file.error() == QFileDevice::NoError;
}

namespace {

// The folders below which a temporary folder may be emptied and made again:
// the system's and the process's temporary folders and the user's caches.
bool liesInTemporaryRoot(const QString& path) {
  // Cleaning resolves ".." before the comparison, so "/tmp/../home/x" is compared as "/home/x" and
  // does not pass as a path below /tmp.
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QStringList roots{QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};
  const QByteArray cache = qgetenv("XDG_CACHE_HOME");
  if (!cache.isEmpty()) roots << QFile::decodeName(cache);
  const QByteArray home = qgetenv("HOME");
  if (!home.isEmpty()) roots << QFile::decodeName(home) + QStringLiteral("/.cache");
  for (const QString& root : roots) {
    const QString r = QDir::cleanPath(root);
    // A root of "/" would let every path through, so such a setting of the environment is ignored.
    if (r.isEmpty() || r == QStringLiteral("/")) continue;
    // The slash matters: "/tmpfiles" is not below "/tmp". The root itself does not qualify either,
    // only something inside it.
    if (clean.startsWith(r + QLatin1Char('/')) && clean.size() > r.size() + 1) return true;
  }
  return false;
}

}  // namespace

bool createWritableTemporaryPath(const QString& path) {
  if (path.isEmpty()) return false;
  // The folder is emptied first, so a path outside the temporary and cache
  // folders (a mistyped setting, a user folder) is refused untouched.
  if (!liesInTemporaryRoot(path)) {
    logWarning(QStringLiteral("Refusing to empty %1: not a temporary folder").arg(path));
    return false;
  }
  removePath(path);
  if (!createPath(path)) return false;
  return ::access(native(path).constData(), W_OK) == 0;
}

bool createLinkWithPath(const QString& existingPath, const QString& linkPath) {
  if (existingPath.isEmpty() || linkPath.isEmpty()) return false;
  const QByteArray target = native(existingPath), link = native(linkPath);
  // A hard link works only within one file system and not for folders, so the symbolic link is the
  // fallback. It stores existingPath as given, which means a relative path is resolved from the
  // link's own folder.
  if (!isSandboxed() && ::link(target.constData(), link.constData()) == 0) return true;
  return ::symlink(target.constData(), link.constData()) == 0;
}

// ---------------------------------------------------------------------------
// Removing, copying, moving

namespace {

// Removes a tree without following symbolic links.
bool removeTree(const QByteArray& p, int* errorCode) {
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0) {
    // Already gone is the state wanted, also when another process deletes entries during the walk.
    if (errno == ENOENT) return true;
    *errorCode = errno;
    return false;
  }
  // A link to a folder is not a directory to lstat, so it falls through to the unlink below and
  // its target keeps its contents.
  if (S_ISDIR(st.st_mode)) {
    int listError = 0;
    const std::optional<QStringList> names = entryNames(QFile::decodeName(p), &listError);
    if (!names) {
      *errorCode = listError;
      return false;
    }
    bool ok = true;
    // The call stands left of the && so that the remaining entries are still removed after one has
    // failed. The code reported is that of the last failure.
    for (const QString& name : *names) ok = removeTree(p + '/' + native(name), errorCode) && ok;
    if (!ok) return false;
    if (::rmdir(p.constData()) != 0 && errno != ENOENT) {
      *errorCode = errno;
      return false;
    }
    return true;
  }
  if (::unlink(p.constData()) != 0 && errno != ENOENT) {
    *errorCode = errno;
    return false;
  }
  return true;
}

}  // namespace

bool removePath(const QString& path, Error* error) {
  if (error) *error = Error();
  if (path.isEmpty()) return false;
  const QByteArray p = native(path);
  int code = 0;
  if (removeTree(p, &code)) return true;
  // The removal may have failed only because something else was deleting the same tree; with
  // nothing left at the path, the goal is met.
  if (!lexists(p)) return true;
  if (unlinkFileAtPath(path)) return true;
  if (code != 0) {
    const Error e = posixError(code, path);
    logWarning(QStringLiteral("Couldn't remove path %1: %2").arg(path, e.text));
    setError(error, e);
  } else {
    logWarning(QStringLiteral("Couldn't remove path %1").arg(path));
  }
  return false;
}

// Stricter than removePath: a missing file is a failure here, and a folder is not removed.
bool unlinkFileAtPath(const QString& path) {
  if (path.isEmpty()) return false;
  return ::unlink(native(path).constData()) == 0;
}

bool copyPath(const QString& source, const QString& destination, Error* error) {
  if (error) *error = Error();
  if (source.isEmpty() || destination.isEmpty()) return false;
  const QByteArray from = native(source), to = native(destination);
  // Copying never merges into or replaces an existing item, not even a dangling link.
  if (lexists(to)) return fail(error, EEXIST, destination);
  int code = 0;
  if (copyItem(from, to, &code)) return true;
  // A partial tree must not stay behind under the destination name.
  int ignored = 0;
  // EEXIST means that a name was taken between the check and the creation, so what lies there may
  // belong to someone else and stays. The clean-up has its own code variable, which keeps the
  // error of the copy for the caller.
  if (code != EEXIST) removeTree(to, &ignored);
  return fail(error, code, destination);
}

bool movePath(const QString& source, const QString& destination, Error* error) {
  if (error) *error = Error();
  if (source.isEmpty() || destination.isEmpty()) return false;
  const QByteArray from = native(source), to = native(destination);
  // RENAME_NOREPLACE makes the check for an existing destination and the rename a single step, so
  // nothing can appear in between and be overwritten.
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
  const int code = errno;
  if (code == EINVAL || code == ENOSYS) {
    // A file system without RENAME_NOREPLACE: check, then rename.
    if (lexists(to)) return fail(error, EEXIST, destination);
    if (::rename(from.constData(), to.constData()) == 0) return true;
    return fail(error, errno, destination);
  }
  // EXDEV is the one remaining failure a copy can get round; the others, EEXIST among them, are
  // final.
  if (code != EXDEV) return fail(error, code, destination);
  // Another file system: copy, and remove the source only once the copy is whole.
  if (!copyPath(source, destination, error)) return false;
  // When this fails the answer is false although the destination is complete: both copies then
  // exist.
  return removePath(source, error);
}

bool renamePath(const QString& path, const QString& name) {
  if (path.isEmpty() || name.isEmpty()) return false;
  // The item stays in its folder: "/a/b.txt" with the name "c.txt" becomes "/a/c.txt". As with any
  // movePath, an item already there is not replaced.
  return movePath(path, childPath(QFileInfo(path).path(), name));
}

bool migratePath(const QString& oldPath, const QString& newPath, Error* error) {
  if (error) *error = Error();
  // True means that nothing stands in the way, so having nothing to migrate is success.
  if (oldPath.isEmpty() || newPath.isEmpty()) return true;
  // Paths compare as bytes: a change of letter case is another file here.
  if (oldPath != newPath && !lexists(native(newPath)) && lexists(native(oldPath))) {
    // The old item is copied, not moved, and stays where it is. A later call finds the new path in
    // use and does nothing.
    return copyPath(oldPath, newPath, error);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing

bool writeData(const QByteArray& data, const QString& path, bool append) {
  // Null data is refused, but empty data that is not null is valid and produces an empty file.
  if (data.isNull() || path.isEmpty()) return false;
  // A replaced file is written beside and renamed over: a full disk keeps
  // the old contents instead of leaving a truncated file.
  if (!append) return createPathToFile(path) && writeFileAtomically(path, data, nullptr, kKeepFileMode);
  // Appending creates a missing file but not missing folders, unlike the replacing branch above.
  if (!createFile(path)) return false;
  const int fd = ::open(native(path).constData(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC));
  if (fd < 0) return false;
  bool ok = true;
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += n;
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool writeString(const QString& string, const QString& path, bool append) {
  // An empty string is refused, so this cannot be used to empty a file; writeData with empty bytes
  // can.
  if (string.isEmpty()) return false;
  return writeData(string.toUtf8(), path, append);
}

// ---------------------------------------------------------------------------
// Folders

bool isDirectoryAtPath(const QString& path) {
  if (path.isEmpty()) return false;
  struct stat st {};
  return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only an empty folder name gives no value. A folder that cannot be read gives an empty list and
// sets the error, so callers that must tell it from an empty folder have to look at the error. The
// order is that of readdir, not sorted.
std::optional<QStringList> pathsAtPath(const QString& folder, Error* error) {
  if (error) *error = Error();
  if (folder.isEmpty()) return std::nullopt;
  int code = 0;
  const std::optional<QStringList> names = entryNames(folder, &code);
  if (!names) {
    setError(error, posixError(code, folder));
    return QStringList();
  }
  QStringList paths;
  paths.reserve(names->size());
  for (const QString& name : *names) paths.append(childPath(folder, name));
  return paths;
}

std::optional<QStringList> pathsAtPathMatchingExtension(const QString& folder, const QString& extension) {
  // A null extension gives no value, whereas an empty one selects the names without an extension.
  if (folder.isEmpty() || extension.isNull()) return std::nullopt;
  QStringList paths;
  const QStringList entries = pathsAtPath(folder).value_or(QStringList());
  for (const QString& path : entries) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts a hidden name, not an extension: ".profile" has none, and
    // "a.tar.gz" has "gz".
    const QString ext = dot > 0 ? name.mid(dot + 1) : QString("");
    if (ext.compare(extension, Qt::CaseInsensitive) == 0) paths.append(path);
  }
  return paths;
}

// The pattern must cover the whole name, not a part of it. Each "?" stands for one UTF-16 unit.
bool isCaseInsensitiveLikeWildcard(const QString& name, const QString& pattern) {
  // Iterative matching with one backtrack point for the last "*": linear in
  // practice and never recursive.
  auto fold = [](QChar c) { return c.toCaseFolded(); };
  qsizetype n = 0, p = 0, star = -1, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || fold(pattern[p]) == fold(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star >= 0) {
      // On a mismatch the last "*" takes in one more character and matching restarts behind it.
      // For "abbc" against "*bc", the star first takes nothing, then "a"; "b" matches but "c"
      // meets the second "b", so the star takes "ab" and the rest "bc" matches.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::optional<QStringList> pathsAtPathMatchingWildcard(const QString& folder, const QString& pattern) {
  if (folder.isEmpty() || pattern.isNull()) return std::nullopt;
  QStringList paths;
  const QStringList entries = pathsAtPath(folder).value_or(QStringList());
  for (const QString& path : entries) {
    if (isCaseInsensitiveLikeWildcard(QFileInfo(path).fileName(), pattern)) paths.append(path);
  }
  return paths;
}

namespace {

// Counted in bytes because file systems limit names that way: 100 characters of three bytes each
// already make 300. The limit covers the numbered suffix and the extension as well.
constexpr qsizetype kMaxGeneratedNameBytes = 250;

// The longest prefix of `s` whose UTF-8 form has at most `bytes` bytes,
// never splitting a surrogate pair.
QString leftUtf8Bytes(const QString& s, qsizetype bytes) {
  // A long extension can make the budget zero or negative; the base then disappears and only
  // suffix and extension remain.
  if (bytes <= 0) return QString("");
  qsizetype used = 0, i = 0;
  while (i < s.size()) {
    const bool pair = s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate();
    const qsizetype units = pair ? 2 : 1;
    // These are the UTF-8 widths by code unit, with four bytes for a surrogate pair. With a budget
    // of 5, "a€€" uses 1 and then 4 bytes; the second "€" would make 7, so "a€" is returned.
    const qsizetype width = pair ? 4 : s[i].unicode() < 0x80 ? 1 : s[i].unicode() < 0x800 ? 2 : 3;
    if (used + width > bytes) break;
    used += width;
    i += units;
  }
  return s.left(i);
}

}  // namespace

// Returns the path itself when it is free, otherwise the first free numbered variant. The name is
// only looked up, not reserved, so the caller's own creation step must still cope with its being
// taken.
QString nonExistingFilenameAtPath(const QString& path) {
  if (path.isNull()) return {};
  if (path.isEmpty() || !lexists(native(path))) return path;
  QString folder = path;
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
  const QString parent = slash < 0 ? QString() : folder.left(slash + 1);
  const QString last = folder.mid(slash + 1);
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  // A leading dot or a trailing one does not mark an extension, so ".profile" becomes ".profile-1"
  // and not "-1.profile".
  const bool hasExtension = dot > 0 && dot + 1 < last.size();
  const QString base = hasExtension ? last.left(dot) : last;
  const QString extension = hasExtension ? last.mid(dot + 1) : QString();
  const qsizetype extensionBytes = extension.toUtf8().size();
  for (uint64_t counter = 1;; ++counter) {
    const QString suffix = QStringLiteral("-%1").arg(counter);
    // "/a/report.txt" is tried as "/a/report-1.txt", then "/a/report-2.txt". Only the base is
    // shortened, so number and extension survive: with "-1" and "txt" it may use 250 - 2 - 3 - 1 =
    // 244 bytes. The suffix is ASCII, so its size in characters is its size in bytes.
    const QString name =
        hasExtension
            ? leftUtf8Bytes(base, kMaxGeneratedNameBytes - suffix.size() - extensionBytes - 1) + suffix +
                  QLatin1Char('.') + extension
            : leftUtf8Bytes(base, kMaxGeneratedNameBytes - suffix.size()) + suffix;
    const QString candidate = parent + name;
    if (!lexists(native(candidate))) return candidate;
  }
}

// Makes no archive itself: it deletes surplus old ones and returns the name for the next, with the
// UTC time after the prefix. Everything in the folder whose name begins with the prefix, in any
// letter case, counts as an archive.
QString archiveDirectoryContentsAtPath(const QString& folder, const QString& prefix, uint64_t maxNumberOfArchives) {
  if (prefix.isEmpty()) return {};
  const QString name =
      prefix + descriptionWithCalendarFormat(QDateTime::currentDateTimeUtc(), QStringLiteral(" %Y-%m-%d %H-%M-%S"));
  std::optional<QStringList> archives = pathsAtPathMatchingWildcard(folder, prefix + QLatin1Char('*'));
  if (archives) {
    QStringList sorted = *archives;
    // Newest first, so taking from the end removes the oldest.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return sortByModificationDate(a, b) < 0; });
    // With five archives and a limit of 3, the two oldest go; a limit of 0 removes them all. The
    // archive about to be made is not counted. The list shrinks even when a removal fails, so the
    // loop ends.
    while (static_cast<uint64_t>(sorted.size()) > maxNumberOfArchives) {
      int ignored = 0;
      removeTree(native(sorted.takeLast()), &ignored);
    }
  }
  return name;
}

namespace {

bool modificationTime(const QString& path, struct timespec* time) {
  struct stat st {};
  if (::stat(native(path).constData(), &st) != 0) return false;
  *time = st.st_mtim;
  return true;
}

double seconds(const struct timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

}  // namespace

// Answers true at the first entry that is missing from the destination or clearly older there.
// Entries found only in the destination are not looked at, and a source that cannot be listed asks
// for no update.
bool shouldUpdatePath(const QString& source, const QString& destination) {
  if (source.isEmpty() || destination.isEmpty()) return false;
  const std::optional<QStringList> names = entryNames(source, nullptr);
  if (!names) return false;
  for (const QString& name : *names) {
    const QString from = childPath(source, name), to = childPath(destination, name);
    if (!lexists(native(to))) return true;
    if (isDirectoryAtPath(to)) {
      if (shouldUpdatePath(from, to)) return true;
      continue;
    }
    struct timespec a {}, b {};
    // A lead of up to one second counts as equal: 10.8 against 10.0 needs no update, 11.5 does.
    // updatePath has no such tolerance and copies whatever is newer at all.
    if (modificationTime(from, &a) && modificationTime(to, &b) && seconds(a) - seconds(b) > 1.0) return true;
  }
  return false;
}

namespace {

// Copies the source file beside the destination under a free hidden name and
// renames it over the destination, so the old file stays when the copy fails.
bool replaceFile(const QString& from, const QString& to, Error* error) {
  const QString folder = QFileInfo(to).absolutePath();
  // Staying in the same folder keeps the final rename on one file system. For "a.txt" the name is
  // ".a.txt.update", or ".a.txt-1.update" when that is taken.
  const QString aside = nonExistingFilenameAtPath(childPath(folder, QStringLiteral(".%1.update").arg(QFileInfo(to).fileName())));
  if (!copyPath(from, aside, error)) return false;
  // A rename cannot put a file over a folder, so a real folder goes first. A link to a folder is
  // left to the rename, which replaces the link itself.
  if (isDirectoryAtPath(to) && !QFileInfo(to).isSymLink()) removePath(to);
  if (::rename(native(aside).constData(), native(to).constData()) != 0) {
    // Saved first, because removing the temporary copy can change errno.
    const int code = errno;
    removePath(aside);
    return fail(error, code, to);
  }
  return true;
}

}  // namespace

// Merges source into destination: missing entries are copied whole, folders are entered, and files
// are replaced when newer or when overwrite is set. Entries that exist only in the destination
// stay.
bool updatePath(const QString& source, const QString& destination, bool overwrite, bool hideFileExtensions) {
  if (source.isEmpty() || destination.isEmpty()) return false;
  (void)hideFileExtensions;  // no per-file extension-hiding flag on Linux
  bool result = true;
  const std::optional<QStringList> names = entryNames(source, nullptr);
  // A source that cannot be listed counts as having nothing to update, which also ends the
  // recursion without an error.
  if (!names) return true;
  for (const QString& name : *names) {
    const QString from = childPath(source, name), to = childPath(destination, name);
    Error error;
    bool ok = true;
    if (!lexists(native(to))) {
      ok = copyPath(from, to, &error);
    } else if (isDirectoryAtPath(from)) {
      // A failure below marks the whole result but does not stop the entries that follow. It was
      // logged where it happened, hence no message here.
      if (!updatePath(from, to, overwrite, hideFileExtensions)) {
        result = false;
        continue;
      }
    } else {
      struct timespec a {}, b {};
      // When either time cannot be read the file counts as newer, so doubt leads to a copy. Equal
      // times do not.
      const bool newer = !modificationTime(from, &a) || !modificationTime(to, &b) || seconds(a) > seconds(b);
      if (overwrite || newer) ok = replaceFile(from, to, &error);
    }
    if (!ok) {
      result = false;
      if (error) logError(QStringLiteral("Couldn't update path %1: %2").arg(to, error.text));
    }
  }
  return result;
}

void directory(const QString& folder, const QStringList& removeFiles) {
  if (folder.isEmpty() || removeFiles.isEmpty()) return;
  for (const QString& name : removeFiles) {
    if (name.isEmpty()) continue;
    const QString path = childPath(folder, name);
    // removePath also succeeds when nothing is there, so existence is checked first; otherwise
    // files that never existed would be reported as removed.
    if (lexists(native(path)) && removePath(path)) didRemoveFile(path);
  }
}

void didRemoveFile(const QString& path) { logMessage(LogLevel::Plain, QStringLiteral("Removed: %1").arg(path)); }

// ---------------------------------------------------------------------------
// Space

uint64_t freeDiskSpaceAtPath(const QString& path) {
  if (path.isEmpty()) return 0;
  // A file about to be written does not exist yet: ask its nearest ancestor.
  QString probe = QFileInfo(path).absoluteFilePath();
  while (!lexists(native(probe)) && probe != QLatin1String("/")) probe = QFileInfo(probe).path();
  struct statvfs vfs {};
  if (::statvfs(native(probe).constData(), &vfs) != 0) {
    logError(QStringLiteral("%1").arg(posixError(errno, probe).description()));
    return 0;
  }
  // f_bavail counts what an unprivileged process may use, without the blocks reserved for root, in
  // units of f_frsize: 1000 blocks of 4096 bytes give 4096000. Widening first keeps the product
  // from overflowing a 32-bit type.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

uint64_t freeDiskSpaceMarginAtPath(const QString& path) {
  // The added slash lets whole path components be compared. "/mnt" turns into "/mnt/", which is no
  // longer than the root in the list and so gets the larger margin, while "/mnt/disk" gets 16 MiB.
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath()) + QLatin1Char('/');
  for (const char* root : {"/media/", "/run/media/", "/mnt/"}) {
    const QString r = QString::fromLatin1(root);
    if (absolute.startsWith(r) && absolute.size() > r.size()) return 16ULL << 20;
  }
  return 128ULL << 20;
}

bool freeDiskSpaceSufficientAtPath(const QString& path, uint64_t requiredSpace) {
  const uint64_t margin = freeDiskSpaceMarginAtPath(path);
  const uint64_t free = freeDiskSpaceAtPath(path);
  // The first comparison keeps a huge request from passing by wrapping round in the sum. With 200
  // MiB free and a margin of 128, a request for 100 fails, since 228 exceeds 200. Free space of 0,
  // the answer to a failed query, never suffices.
  return requiredSpace < free && requiredSpace + margin < free;
}

// ---------------------------------------------------------------------------
// Permissions

std::optional<FilePermissions> permissionsAtPath(const QString& path, bool executable) {
  if (path.isEmpty()) return std::nullopt;
  struct stat st {};
  if (::stat(native(path).constData(), &st) != 0) return std::nullopt;
  FilePermissions p;
  p.ownerAccountID = st.st_uid;
  p.groupOwnerAccountID = st.st_gid;
  // The name pointers returned by both lookups point into this buffer. It can be used twice only
  // because the user name is copied out before the group lookup overwrites it.
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* pwp = nullptr;
  // An ID without an account also returns 0 but leaves the pointer null, so both are tested; the
  // name then stays unset.
  if (::getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &pwp) == 0 && pwp)
    p.ownerAccountName = QString::fromLocal8Bit(pwp->pw_name);
  struct group gr {};
  struct group* grp = nullptr;
  if (::getgrgid_r(st.st_gid, &gr, buffer.data(), buffer.size(), &grp) == 0 && grp)
    p.groupOwnerAccountName = QString::fromLocal8Bit(grp->gr_name);
  p.posixPermissions = st.st_mode & 07777;
  // Drops the three execute bits, for instance 0755 to 0644, so that a plain file can take its
  // mode from a folder or a program.
  if (!executable) p.posixPermissions &= ~uint32_t(0111);
  return p;
}

// Reads the containing folder, so the path itself need not exist yet.
std::optional<FilePermissions> permissionsAtPathByDeletingLastPathComponent(const QString& path, bool executable) {
  if (path.isEmpty()) return std::nullopt;
  return permissionsAtPath(QFileInfo(path).absolutePath(), executable);
}

// ---------------------------------------------------------------------------
// Lock files

namespace {

// Until setLockFileBehaviour is called, locks are mere names and no lock file is read or written.
// Atomic, as one thread may set it while others take locks.
std::atomic<LockFileBehaviour> currentLockFileBehaviour{LockFileBehaviour::PathOnly};

// Falls back to the number for a user without an account entry. Writing and checking a lock both
// go through here, so the two forms still compare equal.
QString currentUserName() {
  if (const passwd* pw = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(pw->pw_name);
  return QString::number(::geteuid());
}

QString xmlEscaped(const QString& s) { return s.toHtmlEscaped(); }

// A number of 0 means that none was found in the file, which isStale treats as a lock nobody
// holds.
struct LockContents {
  QString userName;
  int64_t processNumber = 0;
};

// Reads a lock file that holds a property-list dictionary.
std::optional<LockContents> readLock(const QString& lockPath) {
  QFile file(lockPath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // Bytes that get a refusal never reach the parser; such a file counts as no lock.
  if (bytes.isEmpty() || !propertyListRefusal(bytes).isEmpty()) return std::nullopt;
  plist_t root = nullptr;
  if (plist_is_binary(bytes.constData(), static_cast<uint32_t>(bytes.size()))) {
    plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
  } else {
    plist_from_xml(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
  }
  if (!root) return std::nullopt;
  std::optional<LockContents> lock;
  if (plist_get_node_type(root) == PLIST_DICT) {
    lock = LockContents();
    if (plist_t user = plist_dict_get_item(root, "userName"); user && plist_get_node_type(user) == PLIST_STRING) {
      // With its length: the copying getter aborts on a NUL inside the string.
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(user, &length);
      // Copies the text out of the tree, which is freed before returning.
      lock->userName = QString::fromUtf8(s ? s : "", s ? static_cast<qsizetype>(length) : 0);
    }
    if (plist_t pid = plist_dict_get_item(root, "processNumber"); pid && plist_get_node_type(pid) == PLIST_UINT) {
      uint64_t v = 0;
      plist_get_uint_val(pid, &v);
      lock->processNumber = static_cast<int64_t>(v);
    }
  }
  plist_free(root);
  return lock;
}

// A lock left by a process that no longer runs binds nobody.
bool isStale(const LockContents& lock) {
  // To kill, 0 and negative numbers mean process groups and not one process, and anything above
  // INT32_MAX would be cut to a different number by the cast.
  if (lock.processNumber <= 0 || lock.processNumber > INT32_MAX) return true;
  // Signal 0 only tests for existence. EPERM means that the process runs under another user, so
  // only ESRCH makes the lock stale.
  return ::kill(static_cast<pid_t>(lock.processNumber), 0) != 0 && errno == ESRCH;
}

}  // namespace

void setLockFileBehaviour(LockFileBehaviour behaviour) { currentLockFileBehaviour = behaviour; }
LockFileBehaviour lockFileBehaviour() { return currentLockFileBehaviour; }

// An empty answer means that a running process holds the lock or that the file could not be
// written. The holder may be this very process: a second call without override is refused until
// the first lock is released.
QString lockFileAtPath(const QString& path, bool override) {
  if (path.isEmpty()) return {};
  const QString lockPath = path + QStringLiteral(".lock");
  if (currentLockFileBehaviour == LockFileBehaviour::PathOnly) return lockPath;
  if (!override) {
    if (std::optional<LockContents> held = readLock(lockPath); held && !isStale(*held)) return {};
  }
  const QByteArray xml =
      QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n"
                     "\t<key>processNumber</key>\n\t<integer>%1</integer>\n"
                     "\t<key>userName</key>\n\t<string>%2</string>\n"
                     "</dict>\n</plist>\n")
          .arg(::getpid())
          .arg(xmlEscaped(currentUserName()))
          .toUtf8();
  if (!createPathToFile(lockPath) || !writeFileAtomically(lockPath, xml)) return {};
  return lockPath;
}

bool unlockFileAtPath(const QString& lockFilePath) {
  if (lockFilePath.isEmpty()) return false;
  // No lock file was written in this mode, so there is nothing to remove.
  if (currentLockFileBehaviour == LockFileBehaviour::PathOnly) return true;
  const std::optional<LockContents> held = readLock(lockFilePath);
  // Only the process that wrote the lock may remove it; one taken over with override by another
  // process stays.
  if (!held || held->userName != currentUserName() || held->processNumber != ::getpid()) return false;
  return ::unlink(native(lockFilePath).constData()) == 0;
}

// ---------------------------------------------------------------------------
// Custom icons

namespace {

// The root "/" keeps its slash; "/a//" becomes "/a".
QString withoutTrailingSlashes(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  return p;
}

// A desktop entry value with its escapes (\s \n \t \r \\) undone.
QString unescapedDesktopValue(QStringView value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    // A backslash at the very end has nothing to escape and is kept.
    if (c != u'\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    // Stepping over the escaped character keeps it from being read again: two backslashes and an
    // "s" give a backslash and an "s", not a space. An unknown escape yields its character without
    // the backslash.
    const QChar next = value[++i];
    if (next == u's') out += u' ';
    else if (next == u'n') out += u'\n';
    else if (next == u't') out += u'\t';
    else if (next == u'r') out += u'\r';
    else out += next;
  }
  return out;
}

}  // namespace

QString directoryEntryIconOfFolder(const QString& folder) {
  if (folder.isEmpty()) return QString();
  const QString base = withoutTrailingSlashes(folder);
  QFile file(base + QStringLiteral("/.directory"));
  // The check for a regular file comes before the open, which could block on a FIFO.
  if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly)) return QString();
  // A folder's entry is a few lines; more than 64 KiB is no entry.
  const QByteArray bytes = file.read(64 * 1024);
  bool inEntry = false;
  for (QStringView line : QStringTokenizer(QString::fromUtf8(bytes), u'\n')) {
    line = line.trimmed();
    if (line.startsWith(u'[')) {
      // Each group header switches this on or off, so an Icon key in another group is ignored.
      inEntry = line == u"[Desktop Entry]";
      continue;
    }
    if (!inEntry || !line.startsWith(u"Icon")) continue;
    const QStringView rest = line.mid(4).trimmed();
    if (!rest.startsWith(u'=')) continue;  // "Icon[de]=" and other keys
    const QString value = unescapedDesktopValue(rest.mid(1).trimmed());
    // The first plain Icon key decides; when it is empty, later ones are not considered.
    if (value.isEmpty()) return QString();
    // An absolute path and a bare icon name are returned unchanged. Only a relative path is joined
    // to the folder: "./pic.png" in "/a/b" gives "/a/b/pic.png".
    if (value.startsWith(u'/') || !value.contains(u'/')) return value;
    return QDir::cleanPath(base + u'/' + value);
  }
  return QString();
}

bool existsCustomIconForPath(const QString& path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(native(path).constData(), &st) != 0) return false;
  return existsCustomIconForPath(path, S_ISDIR(st.st_mode));
}

bool existsCustomIconForPath(const QString& path, bool isDirectory) {
  if (path.isEmpty()) return false;
  // The icon a GNOME-family file manager keeps for the item (GVfs metadata).
  if (!desktopCustomIconForPath(path).isEmpty()) return true;
  if (!isDirectory) return false;
  const QString folder = withoutTrailingSlashes(path);
  // On macOS a folder's custom icon is kept in a file named "Icon" followed by a carriage return.
  if (QFileInfo::exists(folder + QStringLiteral("/Icon\r"))) return true;
  if (!directoryEntryIconOfFolder(folder).isEmpty()) return true;
  const QString name = folder.mid(folder.lastIndexOf(u'/') + 1);
  // A dot after the first character rules the folder out, while a hidden name such as ".config"
  // goes on to the parent check.
  if (name.lastIndexOf(u'.') > 0) return false;
  const QString parent = QFileInfo(folder).absolutePath();
  const QString home = QDir::cleanPath(QDir::homePath());
  const QString realHome = QDir::cleanPath(expandTildeInPath(QStringLiteral("~")));
  // A folder directly in a home folder or in the root counts as having its own icon without any
  // icon being found: "/usr" answers true, "/usr/lib" does not.
  return parent == home || parent == realHome || parent == QStringLiteral("/");
}

}  // namespace orvix::services
