/*
 * Answers questions about path strings: where the standard folders are, what kind of volume or
 * folder a path lies in, and how to take apart, compare and build paths and file names. Folder
 * lookups go through one locked store that keeps each result until resetStandardFolders. Volume
 * questions combine prefix tests with the mount table, which is read again for each query. The
 * component and extension functions work on the text alone and never touch the disk, and the file
 * name functions cut to a limit in UTF-8 bytes.
 */
#include "text/paths.h"

#include <pwd.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/log.h"
#include "services/defaults_hook.h"
#include "services/tilde_paths.h"
#include "text/character_tables.h"
#include "text/character_classes.h"
#include "text/character_count.h"
#include "text/document_scanning.h"
#include "text/mutable_string.h"
#include "text/normalization.h"
#include "text/string_compare.h"
#include "text/string_transform.h"

namespace orvix::text {
namespace {

// Has six slashes, including the one at its end; isRootVolumePath relies on that number, so a
// change here must be carried over there.
const QString kAutoMounterTilde = QStringLiteral("~/Library/Containers/nz.co.pixeleyes.AutoMounter/Data/Mounts/");
const char16_t* const kAutoMounterRelative = u"Library/Containers/nz.co.pixeleyes.AutoMounter/Data/Mounts/";

// Standard folders, computed on first use.
struct Folders {
  // Guards the members below. It is not recursive, so nothing that looks up another folder may run
  // while it is held.
  std::mutex mutex;
  std::map<QString, QString> values;
  // Unset until DropboxFolders has run, which keeps "not looked up yet" apart from a stored list.
  std::optional<QStringList> dropbox;
  // Null selects /proc/self/mountinfo; see mounts.
  QString mountInfoPath;
};

Folders& folders() {
  static Folders instance;
  return instance;
}

// Looks the key up under the lock but runs make without it, because make may come back here for
// another key: the documents folder asks for userHomeDirectory. Two threads may then both compute
// a value; emplace keeps the first one stored, and both return that.
template <typename Make>
QString cached(const QString& key, Make make) {
  Folders& f = folders();
  {
    std::lock_guard lock(f.mutex);
    const auto it = f.values.find(key);
    if (it != f.values.end()) return it->second;
  }
  const QString value = make();
  std::lock_guard lock(f.mutex);
  return f.values.emplace(key, value).first->second;
}

// Adds a slash only where the folder lacks one, so "/a" and "/a/" with "b" both give "/a/b". An
// empty folder gives the component alone, which is then relative.
QString joined(const QString& folder, const QString& component) {
  if (folder.isEmpty()) return component;
  return folder.endsWith(u'/') ? folder + component : folder + u'/' + component;
}

QString xdgFolder(const char* variable, const QString& home, const char* fallback) {
  const QByteArray value = qgetenv(variable);
  // A relative value is treated like an unset one, so the result is absolute whenever home is.
  if (!value.isEmpty() && value.startsWith('/')) return QString::fromLocal8Bit(value);
  return joined(home, QString::fromLatin1(fallback));
}

// A folder named in the XDG user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs),
// e.g. XDG_DOCUMENTS_DIR="$HOME/Dokumente"; else home + fallback.
QString userDir(const char* key, const QString& home, const char* fallback) {
  QFile file(joined(xdgFolder("XDG_CONFIG_HOME", home, ".config"), QStringLiteral("user-dirs.dirs")));
  if (file.open(QIODevice::ReadOnly)) {
    // The "=" belongs to the prefix so that a longer key beginning with the same letters does not
    // match.
    const QByteArray prefix = QByteArray(key) + "=";
    while (!file.atEnd()) {
      const QByteArray line = file.readLine().trimmed();
      if (!line.startsWith(prefix)) continue;
      QString value = QString::fromUtf8(line.mid(prefix.size()));
      if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) value = value.mid(1, value.size() - 2);
      // With home "/home/u", "$HOME/Dokumente" loses its first five characters and becomes
      // "/home/u/Dokumente". A value that is still not absolute is passed over, and the search
      // goes on with the next line.
      if (value.startsWith(QStringLiteral("$HOME"))) value = home + value.mid(5);
      if (value.startsWith(u'/')) {
        while (value.size() > 1 && value.endsWith(u'/')) value.chop(1);
        return value;
      }
    }
  }
  return joined(home, QString::fromLatin1(fallback));
}

struct Mount {
  QString point;
  QString type;
};

// The mount table writes blanks and similar characters as a backslash and three octal digits:
// "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash with fewer than three characters
// after it is copied as it stands.
QString unescapeMountField(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return QString::fromUtf8(out);
}

std::vector<Mount> mounts() {
  QString path;
  {
    // Held only while the path is copied, so the file is read without blocking folder lookups.
    std::lock_guard lock(folders().mutex);
    path = folders().mountInfoPath;
  }
  QFile file(path.isNull() ? QStringLiteral("/proc/self/mountinfo") : path);
  std::vector<Mount> result;
  if (!file.open(QIODevice::ReadOnly)) return result;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // The number of optional fields before the lone "-" varies, so the type is found from the dash
    // and not by a fixed index. In "41 28 8:17 / /media/u/disk rw shared:5 - vfat /dev/sdb1 rw"
    // the point is field 4, the dash field 7 and the type field 8.
    const qsizetype dash = fields.indexOf("-");
    if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size()) continue;
    result.push_back({unescapeMountField(fields[4]), QString::fromUtf8(fields[dash + 1])});
  }
  return result;
}

// The mount whose point is the longest prefix of path (by components).
std::optional<Mount> mountOf(const QString& path) {
  std::optional<Mount> best;
  for (const Mount& m : mounts()) {
    // The added slash keeps "/media/u/ab" out of a mount at "/media/u/a". The root needs its own
    // test, since its point already ends in a slash. It matches every path but is the shortest, so
    // any deeper match replaces it.
    const bool inside = m.point == u"/" || path == m.point || path.startsWith(m.point + u'/');
    if (inside && (!best || m.point.size() > best->point.size())) best = m;
  }
  return best;
}

// The closing slashes matter: a file system mounted at "/mnt" itself is not media, one at
// "/mnt/usb" is.
bool isMediaMountPoint(const QString& point) {
  return point.startsWith(QStringLiteral("/media/")) || point.startsWith(QStringLiteral("/run/media/")) ||
         point.startsWith(QStringLiteral("/mnt/"));
}

// The mount point of a mounted-media volume holding path, or nil.
QString mediaVolumeOf(const QString& path) {
  const std::optional<Mount> m = mountOf(path);
  return m && isMediaMountPoint(m->point) ? m->point : QString();
}

// Compares the whole type name; a type that is not in the list counts as local.
bool isRemoteFileSystemType(const QString& type) {
  static const char* const kRemote[] = {"nfs",  "nfs4",    "cifs",      "smb3",       "smbfs",  "ncpfs",     "afs",
                                        "9p",   "ceph",    "glusterfs", "davfs",      "fuse.sshfs", "fuse.rclone",
                                        "afpfs", "fuse.s3fs", "lustre",  "fuse.gvfsd-fuse"};
  for (const char* remote : kRemote)
    if (type == QLatin1String(remote)) return true;
  return false;
}

QString autoMounterExpanded() { return joined(homeDirectory(), QString::fromUtf16(kAutoMounterRelative)); }

// Lets pathIsInDirectory skip the splitting and joining of standardizedPath for paths with no dot
// components or doubled slashes.
bool needsStandardizing(const QString& path) {
  return path.contains(QStringLiteral("/./")) || path.contains(QStringLiteral("/../")) ||
         path.endsWith(QStringLiteral("/.")) || path.endsWith(QStringLiteral("/..")) || path.contains(QStringLiteral("//"));
}

// Matches whole components: "/tmp" takes in "/tmp/a" but not "/tmpfiles".
bool beginsWithComponent(const QString& path, const QString& prefix) {
  return path == prefix || path.startsWith(prefix + u'/');
}

QStringList cloudFolders() {
  QStringList list = DropboxFolders();
  const QString home = userHomeDirectory();
  for (const char* folder : {"Documents/CloudMe", "Box Sync", "Documents/My SugarSync", "Documents/SugarSync SharedFolders"})
    list.append(joined(home, QString::fromLatin1(folder)));
  return list;
}

// The limit counts UTF-8 bytes, not units, so "é" takes two. A lone surrogate has no UTF-8 form,
// so a name holding one never fits, whatever its length.
bool fitsFileSystem(const QString& name, qsizetype maxBytes) {
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    if (c.isHighSurrogate() && (i + 1 == name.size() || !name.at(i + 1).isLowSurrogate())) return false;
    if (c.isLowSurrogate() && (i == 0 || !name.at(i - 1).isHighSurrogate())) return false;
  }
  return name.toUtf8().size() <= maxBytes;
}

// Drops one unit at a time until the name fits: 250 times "é" is 500 bytes and ends at 125 units.
// If a cut splits a surrogate pair, the remaining half does not fit either and goes in the next
// round. A negative limit empties the name.
void shortenToFit(QString& name, qsizetype maxBytes) {
  if (name.size() > 250) name.truncate(250);
  while (!name.isEmpty() && !fitsFileSystem(name, maxBytes)) name.chop(1);
}

}  // namespace

QString homeDirectory() { return QDir::homePath(); }
QString pathInHomeDirectory(const QString& component) { return joined(homeDirectory(), component); }

QString libraryDirectory() {
  // The value is kept after the first call, so a later change of the environment shows only after
  // resetStandardFolders.
  return cached(QStringLiteral("library"), [] { return xdgFolder("XDG_DATA_HOME", homeDirectory(), ".local/share"); });
}
QString pathInLibraryDirectory(const QString& component) { return joined(libraryDirectory(), component); }

QString downloadsDirectory() {
  return cached(QStringLiteral("downloads"), [] { return userDir("XDG_DOWNLOAD_DIR", homeDirectory(), "Downloads"); });
}

QString preferencesDirectory() {
  return cached(QStringLiteral("preferences"), [] { return xdgFolder("XDG_CONFIG_HOME", homeDirectory(), ".config"); });
}
QString pathInPreferencesDirectory(const QString& component) { return joined(preferencesDirectory(), component); }

QString cachesDirectory() {
  return cached(QStringLiteral("caches"), [] { return xdgFolder("XDG_CACHE_HOME", homeDirectory(), ".cache"); });
}
QString pathInCachesDirectory(const QString& component) { return joined(cachesDirectory(), component); }

QString applicationSupportDirectory() {
  return cached(QStringLiteral("support"), [] { return xdgFolder("XDG_DATA_HOME", homeDirectory(), ".local/share"); });
}
QString pathInApplicationSupportDirectory(const QString& component) {
  return joined(applicationSupportDirectory(), component);
}

QString userHomeDirectory() {
  return cached(QStringLiteral("userHome"), [] {
    // With this variable set, the home folder comes from the user's password entry instead of
    // QDir::homePath. If that lookup fails, the ordinary home is used.
    if (qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID")) {
      long size = sysconf(_SC_GETPW_R_SIZE_MAX);
      // sysconf returns -1 when the system states no size, hence the fallback.
      std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
      passwd entry{};
      passwd* found = nullptr;
      // getpwuid_r also returns 0 when there is no entry, leaving found null, so both are tested.
      // pw_dir points into buffer, and the QString is made before that goes away.
      if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return QString::fromLocal8Bit(found->pw_dir);
    }
    return homeDirectory();
  });
}

QString userLibraryDirectory() {
  return cached(QStringLiteral("userLibrary"), [] {
    const QString home = userHomeDirectory();
    // XDG_DATA_HOME is honoured only when both home folders agree; otherwise the fixed default
    // below the user's home is used.
    return home == homeDirectory() ? xdgFolder("XDG_DATA_HOME", home, ".local/share") : joined(home, QStringLiteral(".local/share"));
  });
}
QString userDocumentsFolder() {
  return cached(QStringLiteral("documents"), [] { return userDir("XDG_DOCUMENTS_DIR", userHomeDirectory(), "Documents"); });
}
QString userDesktopFolder() {
  return cached(QStringLiteral("desktop"), [] { return userDir("XDG_DESKTOP_DIR", userHomeDirectory(), "Desktop"); });
}
// Being null, this makes isiCloudFolder false for every path, as pathIsInDirectory rejects an
// empty directory.
QString iCloudFolder() { return QString(); }
QString iCloudDriveFolder() { return QString(); }

QStringList DropboxFolders() {
  Folders& f = folders();
  {
    std::lock_guard lock(f.mutex);
    if (f.dropbox) return *f.dropbox;
  }
  // The lock is released by now because userHomeDirectory takes the same one.
  QStringList list;
  QFile file(joined(userHomeDirectory(), QStringLiteral(".dropbox/info.json")));
  if (file.open(QIODevice::ReadOnly)) {
    // Reads at most 1 MiB. Text that is not valid JSON, or lacks an account, yields empty values
    // rather than an error, and the default below then applies.
    const QJsonObject info = QJsonDocument::fromJson(file.read(1 << 20)).object();
    for (const char* account : {"personal", "business"}) {
      const QString path = info.value(QLatin1String(account)).toObject().value(QLatin1String("path")).toString();
      if (!path.isEmpty()) list.append(path);
    }
  }
  // Guarantees at least one entry; whether this folder exists is not checked.
  if (list.isEmpty()) list.append(joined(userHomeDirectory(), QStringLiteral("Dropbox")));
  std::lock_guard lock(f.mutex);
  f.dropbox = list;
  return list;
}

// The next request for each folder computes it again. The path set by setMountInfoPath stays, and
// so does the result isUbiquityFolder keeps in a static.
void resetStandardFolders() {
  std::lock_guard lock(folders().mutex);
  folders().values.clear();
  folders().dropbox.reset();
}

// Takes effect with the next query, as mount tables are not cached; a null path goes back to the
// system's table.
void setMountInfoPath(const QString& path) {
  std::lock_guard lock(folders().mutex);
  folders().mountInfoPath = path;
}

bool isPath(const QString& path) { return !path.isEmpty() && (path.front() == u'/' || path.front() == u'~'); }

bool isVolumePath(const QString& path) {
  if (path.isEmpty()) return false;
  // The prefix tests come first, so the mount table is read only when none of them matches.
  return path.startsWith(QStringLiteral("/Volumes/")) || path.startsWith(kAutoMounterTilde) ||
         path.startsWith(autoMounterExpanded()) || !mediaVolumeOf(path).isNull();
}

bool isRootVolumePath(const QString& path) {
  if (path.isEmpty()) return false;
  QString p = path;
  // Without this, "/Volumes/Data/" would count three slashes and not pass for a root.
  if (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  if (p == u"/") return true;
  const uint64_t slashes = countCharacter(p, u'/');
  if (p.startsWith(QStringLiteral("/Volumes")) && slashes == 2) return true;
  // The prefix brings six slashes and "host/protocol/volume" two more, so exactly eight means the
  // path ends at the volume.
  if (p.startsWith(kAutoMounterTilde) && slashes == 8) return true;
  // The expanded form depends on the depth of the home folder. For "/home/u", with two slashes,
  // the volume lies at 10 + 2 - 2 = 10 slashes; for "/root", with one, at 9.
  if (p.startsWith(autoMounterExpanded()) && slashes == 10 + countCharacter(homeDirectory(), u'/') - 2)
    return true;
  return isMediaMountPoint(p) && mediaVolumeOf(p) == p;
}

QString getVolumePath(const QString& path) {
  if (path.size() > 9 && path.startsWith(QStringLiteral("/Volumes/"))) {
    // The search starts at 9, just after "/Volumes/". In "/Volumes/Data/dir" it finds the slash at
    // 13, and the first 13 units are "/Volumes/Data".
    const uint64_t slash = findCharacter(path, u'/', 9, false);
    return slash == NotFound ? path : path.left(static_cast<qsizetype>(slash));
  }
  const QString expanded = path.startsWith(kAutoMounterTilde) ? services::expandTildeInPath(path) : path;
  const QString prefix = autoMounterExpanded();
  if (!path.isEmpty() && expanded.startsWith(prefix)) {
    // The mount folder's components, then host/protocol/volume.
    const QStringList components = expanded.split(u'/', Qt::SkipEmptyParts);
    // The prefix begins and ends with a slash, so it has one component fewer than slashes. Below
    // "/home/u" it has 8 slashes and 7 components, and host, protocol and volume make 10. A path
    // with fewer has no volume and gives null; a tilde path comes back expanded.
    const qsizetype wanted = prefix.count(u'/') - 1 + 3;
    if (components.size() < wanted) return QString();
    return u'/' + components.mid(0, wanted).join(u'/');
  }
  return path.isEmpty() ? QString() : mediaVolumeOf(path);
}

bool isUbiquitousItemPath(const QString&) { return false; }
bool isDownloadedUbiquitousItemPath(const QString&) { return true; }

bool isLocalVolumePath(const QString& path) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  // Mount points are absolute, so a relative path is completed first. If no mount is found, for
  // instance because the table cannot be read, the path does not count as local.
  const std::optional<Mount> m = mountOf(QFileInfo(path).absoluteFilePath());
  return m && !isRemoteFileSystemType(m->type);
}

bool isInternalVolumePath(const QString& path) {
  if (!isLocalVolumePath(path)) return false;
  return mediaVolumeOf(QFileInfo(path).absoluteFilePath()).isNull();
}

bool isRemoteVolumePath(const QString& path) {
  // A missing mount must be ruled out first: isLocalVolumePath is false for it as well, and the
  // negation below would call the path remote.
  if (path.isEmpty() || !QFileInfo::exists(path) || !mountOf(QFileInfo(path).absoluteFilePath())) return false;
  return !isInternalVolumePath(path) && !isLocalVolumePath(path);
}

bool isCloudStoragePath(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray local = QFile::encodeName(path);
  // With a size of 0, getxattr copies nothing and returns the length of the value. Any result from
  // 0 up therefore means the attribute exists; -1 covers a missing attribute and a missing file
  // alike.
  return getxattr(local.constData(), "user.com.apple.fileprovider.itemidentifier", nullptr, 0) >= 0;
}

bool isTemporaryPath(const QString& path) {
  if (path.isEmpty()) return false;
  for (const char* prefix : {"/tmp", "/var/tmp", "/var/folders", "/private/var/folders"})
    if (beginsWithComponent(path, QString::fromLatin1(prefix))) return true;
  QString temp = QDir::tempPath();
  // A temporary folder of "/" is left out, since it would be no sign that a path is temporary.
  if (temp.size() > 1 && beginsWithComponent(path, temp)) return true;
  if (path.contains(QStringLiteral("/TemporaryItems")) &&
      beginsWithComponent(path, pathInCachesDirectory(QStringLiteral("TemporaryItems"))))
    return true;
  if (path.contains(QStringLiteral("/Library/Mail/")) && path.contains(QStringLiteral(".mimeattach"))) {
    const QString home = homeDirectory();
    // Brings both spellings to one form: with home "/home/u", "/home/u/Library/Mail/x" becomes
    // "~/Library/Mail/x", and a path already written with a tilde stays.
    const QString tilde = path.startsWith(home + u'/') ? u'~' + path.mid(home.size()) : path;
    if (tilde.startsWith(QStringLiteral("~/Library/Mail/"))) return true;
  }
  return false;
}

bool pathIsInDirectory(const QString& path, const QString& directory) {
  if (directory.isEmpty() || path.isEmpty()) return false;
  // Dot components are resolved before comparing, so "/a/../b" is not taken to lie in "/a". This
  // works on the text alone and follows no symbolic links.
  const QString p = needsStandardizing(path) ? standardizedPath(path) : path;
  QString d = needsStandardizing(directory) ? standardizedPath(directory) : directory;
  // Without its trailing slashes the root is empty: every absolute path
  // lies in it, so an excluded or changed root covers the whole disk.
  qsizetype i = d.size();
  while (i > 0 && d.at(i - 1) == u'/') --i;
  d.truncate(i);
  if (p.size() < i || !p.startsWith(d)) return false;
  // The directory lies in itself. Otherwise a slash must follow the prefix: "/ab" starts with "/a"
  // but has "b" at index 2 and is outside. For the root i is 0, so the first unit must be a slash.
  return p.size() == i || p.at(i) == u'/';
}

bool pathIsInDirectories(const QString& path, const QStringList& directories) {
  for (const QString& d : directories)
    if (pathIsInDirectory(path, d)) return true;
  return false;
}

bool isiCloudFolder(const QString& path) { return pathIsInDirectory(path, iCloudFolder()); }

bool isUbiquityFolder(const QString& path) {
  if (pathIsInDirectory(path, userDocumentsFolder()) || pathIsInDirectory(path, userDesktopFolder())) {
    // Decided once, by the first path found in either folder, and kept for the life of the
    // process; the log line is written that one time too. With a null drive folder the answer is
    // false.
    static const bool synchronized = [] {
      const QString drive = iCloudDriveFolder();
      const QString documents = drive.isNull() ? QString() : joined(drive, QStringLiteral("Documents"));
      const bool same = !documents.isNull() && QFileInfo::exists(documents) &&
                        QFileInfo(documents).canonicalFilePath().compare(userDocumentsFolder(), Qt::CaseInsensitive) == 0;
      logInfo(same ? "Desktop & Documents folders are synchronized via iCloud Drive."
                   : "Desktop & Documents folders are local.");
      return same;
    }();
    return synchronized;
  }
  return isiCloudFolder(path);
}

// Recognises the names iCloudPlaceholder builds: the last component needs both the leading dot and
// the suffix.
bool isiCloudPlaceholder(const QString& path) {
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  return name.startsWith(u'.') && hasSuffixNoCase(name, QStringLiteral(".icloud"));
}

bool isDropboxFolder(const QString& path) { return pathIsInDirectories(path, DropboxFolders()); }
bool isOneDriveFolder(const QString& path) { return path.contains(QStringLiteral("/OneDrive")); }
bool isGoogleDriveFolder(const QString& path) {
  return path.contains(QStringLiteral("/Google Drive")) || path.contains(QStringLiteral("/GoogleDrive"));
}
bool isCloudStorageFolder(const QString&) { return false; }  // no CloudStorage library folder here

bool isCloudFolder(const QString& path) {
  if (path.isEmpty()) return false;
  if (pathIsInDirectories(path, cloudFolders())) return true;
  // Each of the names tested next contains "Drive", so one search spares the others for most
  // paths. A new name without that word has to be tested outside this branch.
  if (path.contains(QStringLiteral("Drive")))
    return isOneDriveFolder(path) || isGoogleDriveFolder(path) || path.contains(QStringLiteral("/SeaDrive"));
  return false;
}

bool isSharedCloudFolder(const QString& path) { return isCloudFolder(path) || isVolumePath(path); }
bool isVolatileFolder(const QString& path) { return isCloudFolder(path) || isUbiquityFolder(path); }
bool isSharedVolatileFolder(const QString& path) { return isVolatileFolder(path) || isVolumePath(path); }

bool containsInvalidFilenameCharacters(const QString& name, bool surrogates) {
  for (QChar c : name) {
    const char16_t u = c.unicode();
    // With surrogates set, both halves of a valid pair count too, so every character beyond the
    // BMP is reported.
    if (u == 0 || (u >= 0xE000 && u <= 0xF8FF) || (surrogates && u >= 0xD800 && u <= 0xDFFF)) return true;
  }
  return false;
}

bool isValidPathExtension(const QString& extension) {
  return extension.size() >= 1 && extension.size() <= 18 && isAlphaNumString(extension);
}

QStringList standardizedPathComponents(const QString& path) {
  QStringList result;
  if (path.startsWith(u'/')) result.append(QStringLiteral("/"));
  for (const QString& component : path.split(u'/', Qt::SkipEmptyParts)) {
    if (component == u".") continue;
    if (component == u"..") {
      // A ".." removes the component before it but never the root, and is not stored itself:
      // "/a/./b/../c" gives "/", "a", "c", and "/../a" gives "/", "a".
      if (!result.isEmpty() && result.back() != u"/" && result.back() != u"..") result.removeLast();
      continue;
    }
    result.append(component);
  }
  return result;
}

QString standardizedPath(const QString& path) {
  QStringList components = standardizedPathComponents(path);
  if (components.isEmpty()) return path.isNull() ? QString() : QString::fromLatin1("", 0);
  if (components.front() == u"/") {
    // The root is a component of its own; joining it with the others would give "//a" for "/a".
    components.removeFirst();
    return u'/' + components.join(u'/');
  }
  return components.join(u'/');
}

QString pathRelativeToDirectory(const QString& path, const QString& directory) {
  const QStringList p = standardizedPathComponents(path);
  const QStringList d = standardizedPathComponents(directory);
  // Counts the leading components both share. For "/a/b/c" seen from "/a/x/y" these are "/" and
  // "a", so two remain of the directory and the result is "../../b/c". Equal paths give "./".
  qsizetype j = 0;
  while (j < p.size() && j < d.size() && p[j] == d[j]) ++j;
  QString result;
  for (qsizetype k = j; k < d.size(); ++k) result += QStringLiteral("../");
  if (result.isEmpty()) result = QStringLiteral("./");
  for (qsizetype k = j; k < p.size(); ++k) {
    if (k > j) result += u'/';
    result += p[k];
  }
  return result;
}

QString stringByDeletingFileComponent(const QString& path) {
  if (path.isEmpty() || path == u"/") return QString::fromLatin1("", 0);
  // A path ending in a slash has no file component, so it loses just the slash: "/a/b/" gives
  // "/a/b", not "/a".
  if (path.endsWith(u'/')) return path.left(path.size() - 1);
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return QString::fromLatin1("", 0);
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString pathExtension(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  const QString name = p.mid(p.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  // A dot at index 0 marks a hidden file, not an extension: ".profile" has none, while
  // "/a/b.rtfd/" has "rtfd" once the trailing slash is gone.
  return dot > 0 ? name.mid(dot + 1) : QString::fromLatin1("", 0);
}

QString stringByAppendingPathExtensionIfNecessary(const QString& path, const QString& extension) {
  // Case is ignored here, so "a.TXT" stays as it is for "txt"; "a.txt" with "pdf" becomes
  // "a.txt.pdf".
  if (extension.isNull() || pathExtension(path).compare(extension, Qt::CaseInsensitive) == 0) return path;
  return path + u'.' + extension;
}

QString stringByReplacingPathExtensionWith(const QString& path, const QString& extension) {
  const QString current = pathExtension(path);
  if (extension.isNull() || current == extension) return path;
  // The extra 1 takes the dot away as well. Unlike the appending function, the comparison above
  // respects case, so "a.TXT" with "txt" becomes "a.txt".
  const QString base = current.isEmpty() ? path : path.left(path.size() - current.size() - 1);
  return base + u'.' + extension;
}

QString stringByValidatingPathExtension(const QString& extension) {
  // Cuts off what may trail an extension taken from a URL: in "jpg?w=100" the mark is at 3,
  // leaving "jpg".
  const uint64_t cut = findOneOf(extension, QStringLiteral("?&;=#"));
  const QString candidate = cut == NotFound ? extension : extension.left(static_cast<qsizetype>(cut));
  return isValidPathExtension(candidate) ? candidate : QString::fromLatin1("", 0);
}

QString validPathExtension(const QString& path) {
  const QString extension = pathExtension(path);
  return extension.isEmpty() ? QString::fromLatin1("", 0) : stringByValidatingPathExtension(extension);
}

QString lowercasePathExtension(const QString& path) {
  if (path.size() < 2) return QString();
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  // Differs from pathExtension in two ways: a leading dot counts, so ".Profile" gives "profile",
  // and a name without a dot gives null rather than an empty text.
  if (dot < 0) return QString();
  QString extension = name.mid(dot + 1);
  if (extension.isNull()) extension = QString::fromLatin1("", 0);
  const ConversionTable lower = initLowerCharsTable();
  for (qsizetype i = 0; i < extension.size(); ++i) extension[i] = QChar(lower[extension.at(i).unicode()]);
  return extension;
}

QString iCloudPlaceholder(const QString& path) {
  // The dot goes before the last component, not before the path: "/d/a.txt" becomes
  // "/d/.a.txt.icloud".
  const qsizetype slash = path.lastIndexOf(u'/');
  const QString folder = slash < 0 ? QString() : path.left(slash + 1);
  return folder + QStringLiteral(".%1.icloud").arg(path.mid(slash + 1));
}

void createFileSystemRepresentation(QString& name) { shortenToFit(name, 250); }

void createFileSystemRepresentationAndAppendExtension(QString& name, const QString& extension) {
  if (name.size() > 250) name.truncate(250);
  // An extension that is empty or longer than 18 units is left out, and the name alone is fitted.
  if (extension.isEmpty() || extension.size() > 18) {
    shortenToFit(name, 250);
    return;
  }
  // Reserves the extension's bytes and one for the dot: "txt" leaves 246 for the name, and 246 + 1
  // + 3 is 250.
  shortenToFit(name, 249 - extension.toUtf8().size());
  const QString suffix = u'.' + extension;
  if (!name.endsWith(suffix)) name += suffix;
}

void createFilename(QString& name, bool strict, bool surrogates) {
  // Comes before the trimming and the cut, since composing can change the length.
  fixAndNormalizeString(name, surrogates);
  qsizetype begin = 0, end = name.size();
  // Taken off both ends, so the result is neither hidden nor a dot component: "../a:" becomes "a",
  // and "..." becomes empty.
  auto trimmed = [](QChar c) { return c == u'.' || c == u'/' || c == u':'; };
  while (begin < end && trimmed(name.at(begin))) ++begin;
  while (end > begin && trimmed(name.at(end - 1))) --end;
  name = name.mid(begin, end - begin);
  if (name.size() > 250) name.truncate(250);
  // The default is looked up only for strict names. "a/b:c?" gives "a-b-c?" in this branch and
  // "a-b-c-" in the strict loop below.
  if (!strict || services::boolDefault(QStringLiteral("DisableStrictFilenames"))) {
    replaceCharacter(name, u':', u'-');
    replaceCharacter(name, u'/', u'-');
    return;
  }
  for (qsizetype i = 0; i < name.size(); ++i) {
    switch (name.at(i).unicode()) {
      case u'"': name[i] = u'\''; break;
      case u'%': case u'&': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\': case u'|':
        name[i] = u'-';
        break;
      default: break;
    }
  }
}

QString stringByCreatingFileSystemRepresentation(const QString& name) {
  if (name.isEmpty()) return name;
  QString copy = name;
  createFileSystemRepresentation(copy);
  return copy;
}

QString stringByCreatingFileSystemRepresentationByAppendingExtension(const QString& name, const QString& extension) {
  // A null name still yields a text: with the extension "txt" the result is ".txt".
  QString copy = name.isNull() ? QString::fromLatin1("", 0) : name;
  createFileSystemRepresentationAndAppendExtension(copy, extension);
  return copy;
}

QString stringByCreatingFilename(const QString& name, bool strict, bool surrogates) {
  if (name.isEmpty()) return name;
  QString copy = name;
  createFilename(copy, strict, surrogates);
  return copy;
}

// Logs each sample with 1 or 0 and judges nothing itself. The root, "/Volumes/Data" and the two
// samples ending in "volume" give 1, as they lie exactly at the depth isRootVolumePath asks for.
void testRootVolumePath() {
  const QString expanded = autoMounterExpanded();
  const QStringList samples{QStringLiteral("/"), QStringLiteral("/Volumes"), QStringLiteral("/Volumes/Data"),
                            QStringLiteral("/Volumes/Data/dir"), kAutoMounterTilde + QStringLiteral("host/protocol"),
                            kAutoMounterTilde + QStringLiteral("host/protocol/volume"),
                            kAutoMounterTilde + QStringLiteral("host/protocol/volume/dir"),
                            expanded + QStringLiteral("host/protocol"), expanded + QStringLiteral("host/protocol/volume"),
                            expanded + QStringLiteral("host/protocol/volume/dir")};
  for (const QString& sample : samples)
    logMessage(LogLevel::Plain, QStringLiteral("%1: %2").arg(sample).arg(isRootVolumePath(sample) ? 1 : 0));
}

}  // namespace orvix::text
