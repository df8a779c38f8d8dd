/*
 * Answers and changes file attributes through Linux system calls on the encoded path. The helpers
 * at the top each wrap one source, such as stat, the inode flags, extended attributes, .desktop
 * files or the mount table, and turn a failure into false or an empty result that the public
 * functions combine. A lock is spread over the owner write bit, the immutable flag and an extended
 * attribute; the order of changes matters because an immutable inode refuses changes to the other
 * two. Nothing is cached, so each question goes to the file system again.
 */
#include "services/system/file_item_attributes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "services/file_manager_extensions.h"
#include "text/paths.h"

namespace orvix::services {

using text::getVolumePath;
using text::iCloudPlaceholder;
using text::isUbiquityFolder;

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Follows symbolic links, so a dangling link fails here just like a missing item. The structure
// holds usable values only after true.
bool statPath(const QString& path, struct stat* st) {
  return !path.isEmpty() && ::stat(native(path).constData(), st) == 0;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b". The root "/" keeps its slash in the
// loop and gives an empty name.
QString lastComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  return p.mid(p.lastIndexOf(u'/') + 1);
}

// The inode flags of the item, or nothing where the file system keeps none.
std::optional<int> inodeFlags(const QString& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe. The open
  // needs read permission, so an item this process cannot read answers nothing here.
  const int fd = ::open(native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int flags = 0;
  const bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(fd);
  return ok ? std::optional<int>(flags) : std::nullopt;
}

// The set call replaces the whole flag word, so the current flags are read first and just the one
// bit is changed. When the bit already has the wanted value nothing is written, and the call
// succeeds even without the privilege to set flags.
bool setInodeFlag(const QString& path, int flag, bool on) {
  const int fd = ::open(native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    const int wanted = on ? (flags | flag) : (flags & ~flag);
    ok = wanted == flags || ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
  }
  ::close(fd);
  return ok;
}

// A present but empty value differs from an absent one: the first is an empty array, the second
// nothing. A value longer than the buffer makes getxattr fail and so counts as absent.
std::optional<QByteArray> attribute(const QString& path, const char* name) {
  char buffer[256];
  const ssize_t n = ::getxattr(native(path).constData(), name, buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return QByteArray(buffer, int(n));
}

bool setAttribute(const QString& path, const char* name, const QByteArray& value) {
  return ::setxattr(native(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

// An attribute that was not there counts as removed, so the call can be repeated.
bool removeAttribute(const QString& path, const char* name) {
  return ::removexattr(native(path).constData(), name) == 0 || errno == ENODATA;
}

// The fraction is cut to whole milliseconds: 1600000000 s and 250999999 ns become 1600000000250
// ms. Times before 1970 work too, as the nanoseconds count forward: -1 s and 750000000 ns give
// -250 ms.
QDateTime fromTimespec(int64_t seconds, int64_t nanoseconds) {
  return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1000000, Qt::UTC);
}

// The local file a .desktop link points to, or null.
QString desktopLinkTarget(const QString& path) {
  if (!path.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)) return {};
  QFileInfo info(path);
  // The size is checked before reading, so a huge file that merely carries the extension is not
  // parsed.
  if (!info.isFile() || info.size() > 65536) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  bool inEntry = false;
  QString type, url;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(u'[')) {
      // Any other group header switches the flag off again, so a Type or URL key in a later group
      // does not count. If a key is repeated within the entry, the last one wins.
      inEntry = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (!inEntry) continue;
    if (line.startsWith(QStringLiteral("Type="))) type = line.mid(5).trimmed();
    else if (line.startsWith(QStringLiteral("URL="))) url = line.mid(4).trimmed();
  }
  if (type != QStringLiteral("Link") || url.isEmpty()) return {};
  if (url.startsWith(u'/')) return url;
  const QUrl u(url);
  return u.isLocalFile() ? u.toLocalFile() : QString();
}

// Follows a chain of symbolic links to its end (at most 40 steps); null when
// it dangles or loops.
QString followLinks(const QString& path) {
  QString current = path;
  for (int step = 0; step < 40; ++step) {
    const QFileInfo info(current);
    // The link test comes before the existence test because QFileInfo::exists looks through a link
    // at its target. A chain that ends at a missing item gives null here.
    if (!info.isSymLink()) return info.exists() ? current : QString();
    const QByteArray p = native(current);
    char buffer[4096];
    const ssize_t n = ::readlink(p.constData(), buffer, sizeof buffer - 1);
    if (n < 0) return {};
    const QString target = QFile::decodeName(QByteArray(buffer, int(n)));
    // A relative target counts from the folder of the link, not from the working directory:
    // "folder" read from "/a/link" becomes "/a/folder".
    current = target.startsWith(u'/') ? target : QDir::cleanPath(info.absolutePath() + u'/' + target);
  }
  return {};
}

struct MountEntry {
  QString mountPoint;
  QString source;
};

// The mount table writes blanks and similar bytes as a backslash and three octal digits: "\040" is
// 32, a space, so "/media/My\040Disk" becomes "/media/My Disk".
QString unescapeMountField(const QByteArray& field) {
  QByteArray out;
  for (int i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out.append(char(field.mid(i + 1, 3).toInt(nullptr, 8)));
      i += 3;
    } else {
      out.append(field[i]);
    }
  }
  return QFile::decodeName(out);
}

// udev writes unsafe bytes of a label as "\xHH".
QString decodeUdevName(const QString& name) {
  const QByteArray in = native(name);
  QByteArray out;
  for (int i = 0; i < in.size(); ++i) {
    bool ok = false;
    // The two digits after "\x" are hexadecimal, so "My\x20Disk" becomes "My Disk". Where they are
    // not valid digits the backslash is copied as it stands and scanning goes on with the next
    // byte.
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
      const int byte = in.mid(i + 2, 2).toInt(&ok, 16);
      if (ok) {
        out.append(char(byte));
        i += 3;
        continue;
      }
    }
    out.append(in[i]);
  }
  return QString::fromUtf8(out);
}

// The mount holding the path: the longest mount point that begins it.
std::optional<MountEntry> mountOfPath(const QString& path) {
  QFile file(QStringLiteral("/proc/self/mountinfo"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // The canonical path has its links resolved, so a link into another volume is matched to the
  // mount it leads to. It is empty for an item that does not exist; the plain absolute path serves
  // then.
  const QString absolute = QFileInfo(path).canonicalFilePath().isEmpty() ? QFileInfo(path).absoluteFilePath()
                                                                         : QFileInfo(path).canonicalFilePath();
  std::optional<MountEntry> best;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // A line has a varying number of optional fields before the lone "-", so the source is located
    // from the dash (two fields after it), while the mount point always is the fifth field.
    const qsizetype dash = fields.indexOf("-");
    if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size()) continue;
    const QString point = unescapeMountField(fields[4]);
    // The added slash makes the match end at a component border: "/media/usb" holds "/media/usb/x"
    // but not "/media/usb2/x". The root is tested apart since "//" would match nothing.
    const bool inside = point == QStringLiteral("/") || absolute == point || absolute.startsWith(point + u'/');
    // With equal lengths the later line wins, which picks the upper one of two mounts stacked on
    // the same point.
    if (inside && (!best || point.size() >= best->mountPoint.size()))
      best = MountEntry{point, unescapeMountField(fields[dash + 2])};
  }
  return best;
}

}  // namespace

bool isSymbolicLinkAtPath(const QString& path) {
  // lstat examines the link itself, so a dangling link still answers true.
  struct stat st {};
  return !path.isEmpty() && ::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isAliasFileAtPath(const QString& path) {
  return isSymbolicLinkAtPath(path) || !desktopLinkTarget(path).isEmpty();
}

// Judged by the name alone: the item need not exist, and a visible item inside a hidden folder is
// not hidden.
bool isFileHiddenAtPath(const QString& path) {
  if (path.isEmpty()) return false;
  const QString name = lastComponent(path);
  return name.startsWith(u'.') && name != QStringLiteral(".") && name != QStringLiteral("..");
}

bool isFileImmutableAtPath(const QString& path) {
  if (path.isEmpty()) return false;
  // Flags that cannot be read count as not immutable, so false does not prove that the flag is
  // clear.
  const std::optional<int> flags = inodeFlags(path);
  return flags && (*flags & FS_IMMUTABLE_FL);
}

bool isDocumentAtPath(const QString& path) {
  struct stat st {};
  if (!statPath(path, &st)) return false;
  if (!S_ISDIR(st.st_mode)) return true;
  static const char* const kBundles[] = {".vxBase2", ".vxCloud", ".scptd", ".vxTemplate", ".templatescriptd",
                                         ".textbundle"};
  // Without trimming, a folder given as "c.scptd/" would end in a slash and miss its extension.
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  for (const char* extension : kBundles)
    if (p.endsWith(QLatin1String(extension), Qt::CaseInsensitive)) return true;
  return false;
}

bool isVolumeMountedAtPath(const QString& path) {
  if (path.isEmpty()) return false;
  const QString volume = getVolumePath(path);
  return volume.isEmpty() || QFileInfo::exists(volume);
}

QDateTime fileCreationDateAtPath(const QString& path) {
  if (path.isEmpty()) return {};
  struct statx sx {};
  // The kernel reports in stx_mask which fields it filled in. Without that test a file system that
  // keeps no birth time would appear to answer 1970.
  if (::statx(AT_FDCWD, native(path).constData(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return {};
  return fromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
}

QDateTime fileModificationDateAtPath(const QString& path) {
  struct stat st {};
  if (!statPath(path, &st)) return {};
  return fromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

QDateTime fileAttributeModificationDateAtPath(const QString& path) {
  struct stat st {};
  if (!statPath(path, &st)) return {};
  return fromTimespec(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

bool setFileCreationDate(const QDateTime&, const QString&) { return false; }

bool setFileModificationDate(const QDateTime& date, const QString& path) {
  if (!date.isValid() || path.isEmpty()) return false;
  const qint64 ms = date.toMSecsSinceEpoch();
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; the seconds beside it are then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  // Division rounds towards zero, so times before 1970 need one second less and a positive
  // remainder. For -250 ms the seconds are 0 - 1 = -1 and the nanoseconds (-250 + 1000) % 1000 =
  // 750 million, together -0.25 s.
  times[1].tv_sec = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  times[1].tv_nsec = long(((ms % 1000) + 1000) % 1000) * 1000000L;
  return ::utimensat(AT_FDCWD, native(path).constData(), times, 0) == 0;
}

bool setFileCreationDate(const QDateTime& creationDate, const QDateTime& modificationDate, const QString& path) {
  if (path.isEmpty() || (!creationDate.isValid() && !modificationDate.isValid())) return false;
  // A valid modification date is written before the creation date is looked at, so false does not
  // mean that the file was left untouched.
  const bool modified = !modificationDate.isValid() || setFileModificationDate(modificationDate, path);
  return modified && !creationDate.isValid();
}

QString volumeNameAtPath(const QString& path) {
  if (path.isEmpty()) return {};
  const std::optional<MountEntry> mount = mountOfPath(path);
  if (!mount) return {};
  // A source such as "tmpfs" is no path to a device and normally resolves to nothing, which leaves
  // the name to the mount point.
  const QString device = QFileInfo(mount->source).canonicalFilePath();
  if (!device.isEmpty()) {
    const QDir labels(QStringLiteral("/dev/disk/by-label"));
    // The entries are links to device nodes. QDir::System is needed for them to be listed, and
    // resolving each one makes it comparable with the resolved source.
    for (const QFileInfo& label : labels.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
      if (label.canonicalFilePath() == device) return decodeUdevName(label.fileName());
  }
  if (mount->mountPoint == QStringLiteral("/")) return QStringLiteral("/");
  return lastComponent(mount->mountPoint);
}

QString localizedVolumeNameAtPath(const QString& path) { return volumeNameAtPath(path); }

int finderLabelAtPath(const QString& path) {
  if (path.isEmpty()) return 0;
  const std::optional<QByteArray> value = attribute(path, kLabelAttribute);
  if (!value) return 0;
  bool ok = false;
  const int label = value->toInt(&ok);
  // Anything that is not a number from 0 to 7 reads as no label, so callers can rely on the range
  // whatever the attribute holds.
  return ok && label >= 0 && label <= 7 ? label : 0;
}

bool setFinderLabel(int label, const QString& path) {
  if (path.isEmpty() || label < 0 || label > 7 || !QFileInfo::exists(path)) return false;
  // No label is stored as a missing attribute, so clearing an item that has none succeeds as well.
  if (label == 0) return removeAttribute(path, kLabelAttribute);
  return setAttribute(path, kLabelAttribute, QByteArray::number(label));
}

bool isFileLockedAtPath(const QString& path) {
  struct stat st {};
  if (!statPath(path, &st)) return false;
  // The presence of the attribute marks the lock; its value is not looked at.
  if (isFileImmutableAtPath(path) || attribute(path, kLockedAttribute)) return true;
  // The mode bits are tested instead of trying to open the item, so root gets the same answer as
  // the owner.
  return (st.st_mode & 0400) == 0 || (st.st_mode & 0200) == 0;
}

bool setFileLocked(bool locked, const QString& path) {
  struct stat st {};
  if (!statPath(path, &st)) return false;
  const QByteArray p = native(path);
  if (locked) {
    // The mode first: an immutable item's mode cannot change.
    if (!isFileImmutableAtPath(path) && ::chmod(p.constData(), (st.st_mode & 07777) & ~mode_t(0200)) != 0)
      return false;
    // Where the flag cannot be set, for want of the privilege or of file system support, the
    // attribute marks the lock instead.
    if (setInodeFlag(path, FS_IMMUTABLE_FL, true)) return true;
    return setAttribute(path, kLockedAttribute, QByteArrayLiteral("1"));
  }
  // Unlocking begins with the flag, because neither the attribute nor the mode of an immutable
  // item can be changed.
  if (isFileImmutableAtPath(path) && !setInodeFlag(path, FS_IMMUTABLE_FL, false)) return false;
  removeAttribute(path, kLockedAttribute);
  // The mask keeps the permission, set-id and sticky bits and drops the file type: 0444 becomes
  // 0644.
  return ::chmod(p.constData(), (st.st_mode & 07777) | 0600) == 0;
}

bool addUserReadWritePermissionsAtPath(const QString& path) {
  struct stat st {};
  if (!statPath(path, &st)) return false;
  return ::chmod(native(path).constData(), (st.st_mode & 07777) | 0600) == 0;
}

bool setFileImmutable(bool immutable, const QString& path) {
  if (path.isEmpty()) return false;
  return setInodeFlag(path, FS_IMMUTABLE_FL, immutable);
}

bool setFileMutableAtPath(const QString& path) {
  // The check first lets an item without the flag succeed, which includes a missing item or one
  // whose flags cannot be read.
  if (!isFileImmutableAtPath(path)) return true;
  return setInodeFlag(path, FS_IMMUTABLE_FL, false);
}

// The result tells whether the move worked, not `error`: a failed first attempt was handed the
// same object before the second one succeeded.
bool renamePath(const QString& source, const QString& destination, Error* error) {
  if (movePath(source, destination, error)) return true;
  if (!isFileImmutableAtPath(source)) return false;
  if (!setInodeFlag(source, FS_IMMUTABLE_FL, false)) return false;
  const bool moved = movePath(source, destination, error);
  setInodeFlag(moved ? destination : source, FS_IMMUTABLE_FL, true);
  return moved;
}

QString setFileHidden(bool hidden, const QString& path) {
  if (path.isEmpty()) return {};
  struct stat st {};
  // lstat lets a dangling link be renamed too, since the link itself is the item.
  if (::lstat(native(path).constData(), &st) != 0) return {};
  if (isFileHiddenAtPath(path) == hidden) return path;
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
  const QString name = lastComponent(trimmed);
  // The folder part keeps its trailing slash, so "/a/b.txt" splits into "/a/" and "b.txt". It is
  // empty for a bare name, which then stays relative.
  const QString folder = trimmed.left(trimmed.size() - name.size());
  QString newName = name;
  if (hidden) {
    newName.prepend(u'.');
  } else {
    while (newName.startsWith(u'.')) newName.remove(0, 1);
    // The loop removes all leading dots, so "..x" becomes "x"; a name made of dots alone has no
    // visible form and is refused.
    if (newName.isEmpty()) return {};
  }
  const QString target = folder + newName;
  return movePath(trimmed, target) ? target : QString();
}

bool existsiCloudPlaceholderAtPath(const QString& path) {
  if (path.isEmpty() || !isUbiquityFolder(path)) return false;
  struct stat st {};
  return ::lstat(native(iCloudPlaceholder(path)).constData(), &st) == 0;
}

QString resolveAliasFileAtPath(const QString& path, bool withoutUI, bool* isDirectory) {
  (void)withoutUI;  // resolution never asks the user nor mounts anything
  // Set before the first return, so the caller's variable has a definite value for an empty path
  // as well.
  if (isDirectory) *isDirectory = false;
  if (path.isEmpty()) return path;
  QString target;
  // The symbolic link is tested first and its end is not examined further: a link to a .desktop
  // file answers that file, not the target named inside it.
  if (isSymbolicLinkAtPath(path)) target = followLinks(path);
  else target = desktopLinkTarget(path);
  // A dangling or looping link falls back to the path itself, so an unchanged answer does not
  // prove that the path was no alias.
  const QString answer = target.isEmpty() ? path : target;
  if (isDirectory) *isDirectory = isDirectoryAtPath(answer);
  return answer;
}

}  // namespace orvix::services
