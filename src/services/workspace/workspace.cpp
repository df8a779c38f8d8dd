// GIO's headers use "signals" as a name, which Qt defines as a keyword.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "services/workspace/workspace.h"

#include <QCache>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <mutex>
#include <QDateTime>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/threads.h"
#include "services/file_manager_extensions.h"
#include "services/workspace/startup_notification.h"
#include "services/workspace_file_types.h"
#include "text/character_classes.h"

namespace orvix::services {
namespace {

// --- GIO helpers ------------------------------------------------------------------

struct GObjectDeleter {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, GObjectDeleter>;

QString desktopFileOf(GAppInfo* info) {
  if (!info || !G_IS_DESKTOP_APP_INFO(info)) return QString();
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
  return file ? QFile::decodeName(file) : QString();
}

QString takeError(GError* error) {
  if (!error) return QString();
  const QString text = QString::fromUtf8(error->message);
  g_error_free(error);
  return text;
}

// Desktop-file paths of the applications registered for a MIME type.
QStringList applicationsForType(const QString& type) {
  QStringList out;
  GList* list = g_app_info_get_all_for_type(type.toUtf8().constData());
  for (GList* l = list; l; l = l->next) {
    const QString file = desktopFileOf(G_APP_INFO(l->data));
    if (!file.isEmpty() && !out.contains(file)) out.append(file);
  }
  g_list_free_full(list, g_object_unref);
  return out;
}

QString defaultForType(const QString& type) {
  AppInfoPtr info(g_app_info_get_default_for_type(type.toUtf8().constData(), FALSE));
  return desktopFileOf(info.get());
}

QString defaultForScheme(const QString& scheme) {
  AppInfoPtr info(g_app_info_get_default_for_uri_scheme(scheme.toUtf8().constData()));
  return desktopFileOf(info.get());
}

const QMimeDatabase& mimeDatabase() {
  static const QMimeDatabase db;
  return db;
}

QString typeOfPath(const QString& path) {
  return mimeDatabase().mimeTypeForFile(path).name();
}

QString typeOfURL(const QUrl& url) {
  if (url.isLocalFile()) return typeOfPath(url.toLocalFile());
  if (url.scheme().isEmpty()) return QString();
  return QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
}

QStringList applicationsOfURL(const QUrl& url) {
  const QString type = typeOfURL(url);
  return type.isEmpty() ? QStringList() : applicationsForType(type);
}

QString defaultOfURL(const QUrl& url) {
  if (url.isLocalFile()) return defaultForType(typeOfPath(url.toLocalFile()));
  if (url.scheme().isEmpty()) return QString();
  return defaultForScheme(url.scheme().toLower());
}

void intersect(QStringList& list, const QStringList& other) {
  for (qsizetype i = list.size() - 1; i >= 0; --i) {
    if (!other.contains(list[i])) list.removeAt(i);
  }
}

bool isOnVolume(const QString& path) {
  return path.startsWith(QLatin1String("/media/")) || path.startsWith(QLatin1String("/run/media/")) ||
         path.startsWith(QLatin1String("/mnt/"));
}

// The caches of file-based answers.
struct Caches {
  std::mutex mutex;
  QCache<QString, QStringList> applications{131072};
  QCache<QString, QString> defaults{131072};
};
Caches& caches() {
  static Caches c;
  return c;
}
constexpr qsizetype kCacheCount = 1024;

// What decides whether two files are alike: the extension, and for
// selections of at most 99 files their MIME type (read from the file).
struct Likeness {
  QString extension;
  QString type;
  bool operator==(const Likeness& o) const {
    return !extension.isEmpty() && !o.extension.isEmpty() && extension == o.extension && type == o.type;
  }
};

// --- Launching ------------------------------------------------------------------------

// Starts the application with the URLs. Without `deactivate` the launch
// carries a startup-notification id older than the user's last input, so
// that window managers which prevent focus stealing keep the opened window
// behind ours (startup_notification.h).
bool launch(GAppInfo* info, const QList<QUrl>& urls, bool deactivate) {
  GList* uris = nullptr;
  QList<QByteArray> keep;
  for (const QUrl& u : urls) {
    keep.append(u.toString(QUrl::FullyEncoded).toUtf8());
    uris = g_list_append(uris, keep.last().data());
  }
  std::unique_ptr<BehindLaunch> behind;
  std::unique_ptr<GAppLaunchContext, GObjectDeleter> context;
  const char* executable = g_app_info_get_executable(info);
  const char* windowClass =
      G_IS_DESKTOP_APP_INFO(info) ? g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info)) : nullptr;
  if (!deactivate &&
      (behind = BehindLaunch::begin(QString::fromUtf8(g_app_info_get_name(info)),
                                    executable ? QFileInfo(QFile::decodeName(executable)).fileName() : QString(),
                                    windowClass ? QString::fromUtf8(windowClass) : QString()))) {
    context.reset(g_app_launch_context_new());
    g_app_launch_context_setenv(context.get(), "DESKTOP_STARTUP_ID", behind->startupId().constData());
  }
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_uris(info, uris, context.get(), &error);
  g_list_free(uris);
  if (!ok) {
    if (behind) behind->failed();
    logWarning(QStringLiteral("Cannot open: %1").arg(takeError(error)));
  }
  return ok;
}

bool launchDesktopFile(const QString& desktopFile, const QList<QUrl>& urls, bool deactivate) {
  AppInfoPtr info(G_APP_INFO(g_desktop_app_info_new_from_filename(QFile::encodeName(desktopFile).constData())));
  if (!info) return false;
  return launch(info.get(), urls, deactivate);
}

// --- Starting a viewer with a search ---------------------------------------------------

// Viewers that open a document at a search: the executable's file name and
// the option that carries the search text, either joined to it in one
// argument ("--find=text") or as the next argument ("--search", "text").
struct FindOption {
  const char* executable;
  const char* option;
  bool joined;
};
constexpr FindOption kFindOptions[] = {
    {"evince", "--find=", true},  {"atril", "--find=", true},     {"xreader", "--find=", true},
    {"okular", "--find=", true},  {"zathura", "--find=", true},   {"qpdfview", "--search", false},
};

// The arguments that start the viewer with a search; empty when the viewer
// has no known option, or when the text would be read as an option of its
// own (a separate argument beginning with "-").
QStringList findOptionArguments(const QString& executable, const QString& searchString) {
  for (const FindOption& f : kFindOptions) {
    if (executable != QLatin1String(f.executable)) continue;
    if (f.joined) return {QLatin1String(f.option) + searchString};
    if (searchString.startsWith(u'-')) return {};
    return {QLatin1String(f.option), searchString};
  }
  return {};
}

// The words of a desktop entry's Exec value (field codes kept as they are);
// empty when it does not parse.
QStringList execArguments(const char* exec) {
  if (!exec) return {};
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(exec, &argc, &argv, nullptr)) return {};
  QStringList out;
  for (gint i = 0; i < argc; ++i) out.append(QString::fromUtf8(argv[i]));
  g_strfreev(argv);
  return out;
}

// The index of the program among the Exec words: the first one, or the one
// after "env" and its VAR=value words. -1 when there is none.
qsizetype programIndex(const QStringList& argv) {
  if (argv.isEmpty()) return -1;
  qsizetype i = 0;
  if (QFileInfo(argv[0]).fileName() == QLatin1String("env")) {
    for (i = 1; i < argv.size() && argv[i].contains(u'=') && !argv[i].startsWith(u'-'); ++i) {
    }
  }
  return i < argv.size() ? i : -1;
}

// One Exec word written back: a field code stays bare, anything else goes
// in double quotes with the characters the desktop-entry format reserves
// escaped. A search text's "%" is doubled so that it is no field code.
QString quotedExecArgument(const QString& word, bool literal) {
  static const QStringList fieldCodes{"%f", "%F", "%u", "%U", "%i", "%c", "%k", "%%"};
  if (!literal && fieldCodes.contains(word)) return word;
  QString out = QStringLiteral("\"");
  for (const QChar c : word) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out += u'\\';
    if (literal && c == u'%') out += u'%';
    out += c;
  }
  return out + u'"';
}

// The application of the desktop file with the viewer's find option and the
// search text put after its program (a copy of its entry; the entry itself
// is untouched). Null when the viewer has no known find option or the entry
// cannot be read.
AppInfoPtr searchingApplication(const QString& desktopFile, const QString& searchString) {
  std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> entry(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(entry.get(), QFile::encodeName(desktopFile).constData(),
                                 GKeyFileFlags(G_KEY_FILE_KEEP_TRANSLATIONS), nullptr))
    return nullptr;
  gchar* exec = g_key_file_get_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
  const QStringList argv = execArguments(exec);
  g_free(exec);
  const qsizetype program = programIndex(argv);
  if (program < 0) return nullptr;
  const QStringList find = findOptionArguments(QFileInfo(argv[program]).fileName(), searchString);
  if (find.isEmpty()) return nullptr;
  QStringList words;
  for (qsizetype i = 0; i < argv.size(); ++i) {
    words.append(quotedExecArgument(argv[i], false));
    if (i == program)
      for (const QString& f : find) words.append(quotedExecArgument(f, true));
  }
  g_key_file_set_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        words.join(u' ').toUtf8().constData());
  // Started through its Exec line, never by bus activation, which would
  // leave the option out.
  g_key_file_remove_key(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_DBUS_ACTIVATABLE, nullptr);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(entry.get());
  return AppInfoPtr(info ? G_APP_INFO(info) : nullptr);
}

// --- D-Bus file manager -----------------------------------------------------------------

bool callFileManager(const char* method, const QStringList& paths) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const QString service = QStringLiteral("org.freedesktop.FileManager1");
  QDBusConnectionInterface* iface = bus.interface();
  if (!iface) return false;
  const bool present = iface->isServiceRegistered(service).value() ||
                       iface->activatableServiceNames().value().contains(service);
  if (!present) return false;
  QStringList uris;
  for (const QString& p : paths) uris.append(QUrl::fromLocalFile(p).toString(QUrl::FullyEncoded));
  QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QString::fromLatin1(method));
  call << uris << QString();
  const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

QString parentOf(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  return QFileInfo(p).absolutePath();
}

}  // namespace

// --- Opening ------------------------------------------------------------------------------

QString fullPathForApplication(const QString& application) {
  if (application.isEmpty()) return QString();
  if (application.startsWith(u'/')) {
    return application.endsWith(QLatin1String(".desktop")) && QFileInfo(application).isFile() ? application
                                                                                                : QString();
  }
  if (application.contains(u'/')) return QString();
  QString id = application;
  if (!id.endsWith(QLatin1String(".desktop"))) id += QLatin1String(".desktop");
  std::unique_ptr<GDesktopAppInfo, GObjectDeleter> info(g_desktop_app_info_new(id.toUtf8().constData()));
  return info ? desktopFileOf(G_APP_INFO(info.get())) : QString();
}

bool openFile(const QString& path, const QString& application, bool deactivate) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  const QList<QUrl> urls{QUrl::fromLocalFile(path)};
  QString desktop;
  if (!application.isEmpty()) {
    desktop = fullPathForApplication(application);
  } else {
    desktop = defaultForType(typeOfPath(path));
  }
  if (desktop.isEmpty()) return false;
  return launchDesktopFile(desktop, urls, deactivate);
}

bool openURL(const QUrl& url, const QString& application, bool deactivate) {
  if (url.isEmpty()) return false;
  if (url.isLocalFile()) return openFile(url.toLocalFile(), application, deactivate);
  return openURLs({url}, application, deactivate);
}

bool openURL(const QUrl& url, bool deactivate) { return openURL(url, QString(), deactivate); }

bool openURL(const QUrl& url, const QString& application, bool deactivate, const QString& searchString) {
  // The search route: a file and a search that is not only white space.
  if (searchString.isNull() || text::isWhiteString(searchString) || !url.isLocalFile())
    return openURL(url, application, deactivate);
  const QString path = url.toLocalFile();
  if (path.isEmpty() || !QFileInfo::exists(path)) return openURL(url, application, deactivate);
  const QString desktop = application.isEmpty() ? defaultForType(typeOfPath(path)) : fullPathForApplication(application);
  if (desktop.isEmpty()) return openURL(url, application, deactivate);
  // A viewer without a known find option, or one that cannot be started
  // that way, gets the plain open.
  AppInfoPtr info = searchingApplication(desktop, searchString);
  if (info && launch(info.get(), {url}, deactivate)) return true;
  return openURL(url, application, deactivate);
}

bool openURLs(const QList<QUrl>& urls, const QString& application, bool deactivate) {
  if (urls.isEmpty()) return false;
  if (application.isEmpty()) {
    // One launch per default application, with all of its URLs.
    QStringList order;
    QHash<QString, QList<QUrl>> groups;
    for (const QUrl& url : urls) {
      const QString desktop = defaultOfURL(url);
      if (desktop.isEmpty()) return false;
      if (!groups.contains(desktop)) order.append(desktop);
      groups[desktop].append(url);
    }
    bool ok = true;
    for (const QString& desktop : order) ok = launchDesktopFile(desktop, groups.value(desktop), deactivate) && ok;
    return ok;
  }
  const QString desktop = fullPathForApplication(application);
  if (desktop.isEmpty()) return false;
  return launchDesktopFile(desktop, urls, deactivate);
}

bool showInfoInFileViewerForPath(const QString& path) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  if (callFileManager("ShowItemProperties", {path})) return true;
  return openFile(parentOf(path), QString(), true);
}

bool selectFilesInFileViewer(const QStringList& paths) {
  QStringList existing;
  for (const QString& p : paths) {
    if (!p.isEmpty() && QFileInfo::exists(p)) existing.append(p);
  }
  if (existing.isEmpty()) return false;
  if (callFileManager("ShowItems", existing)) return true;
  QStringList parents;
  for (const QString& p : existing) {
    if (!parents.contains(parentOf(p))) parents.append(parentOf(p));
  }
  bool ok = true;
  for (const QString& parent : parents) ok = openFile(parent, QString(), true) && ok;
  return ok;
}

bool recycleFile(const QString& path) { return recycleFile(path, false); }

namespace {

QString homeTrash() {
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/Trash");
}

// The device of a path, or of its nearest existing ancestor.
bool deviceOf(QString path, dev_t* device) {
  for (;;) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
      *device = st.st_dev;
      return true;
    }
    if (path == QLatin1String("/") || path.isEmpty()) return false;
    path = QFileInfo(path).absolutePath();
  }
}

// The highest folder above the item on the item's device.
QString topDirectory(const QString& item, dev_t device) {
  QString top = QFileInfo(item).absolutePath();
  for (;;) {
    if (top == QLatin1String("/")) return top;
    const QString parent = QFileInfo(top).absolutePath();
    struct stat st {};
    if (::stat(QFile::encodeName(parent).constData(), &st) != 0 || st.st_dev != device) return top;
    top = parent;
  }
}

// A trash folder with "files" and "info" (mode 0700), made when missing;
// never through a symbolic link.
bool prepareTrash(const QString& trash) {
  for (const QString& sub : {trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")}) {
    struct stat st {};
    const QByteArray p = QFile::encodeName(sub);
    if (::lstat(p.constData(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (!QDir().mkpath(QFileInfo(sub).absolutePath())) return false;
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Moves the item into the trash folder by the freedesktop.org rules: an
// info file made exclusively under a free name, then the item renamed into
// "files". `recorded` is the path written into the info file.
bool moveIntoTrash(const QString& item, const QString& trash, const QString& recorded) {
  if (!prepareTrash(trash)) return false;
  const QString name = QFileInfo(item).fileName();
  for (int n = 1; n < 10000; ++n) {
    const QString candidate = n == 1 ? name : QStringLiteral("%1.%2").arg(name).arg(n);
    const QString info = trash + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo");
    const int fd = ::open(QFile::encodeName(info).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const QByteArray text = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(recorded, "/") + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
                            "\n";
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    const QString target = trash + QStringLiteral("/files/") + candidate;
    struct stat st {};
    if (written && ::lstat(QFile::encodeName(target).constData(), &st) != 0 &&
        ::rename(QFile::encodeName(item).constData(), QFile::encodeName(target).constData()) == 0)
      return true;
    QFile::remove(info);
    if (!written) return false;
    if (errno == EXDEV) return false;
  }
  return false;
}

bool moveToTrash(const QString& path) {
  const QString item = QFileInfo(path).absoluteFilePath();
  dev_t itemDevice = 0, homeDevice = 0;
  if (!deviceOf(item, &itemDevice)) return false;
  const QString home = homeTrash();
  if (deviceOf(home, &homeDevice) && homeDevice == itemDevice) return moveIntoTrash(item, home, item);
  // Another file system: its own "$topdir/.Trash-$uid".
  const QString top = topDirectory(item, itemDevice);
  const QString trash = (top == QLatin1String("/") ? QString() : top) + QStringLiteral("/.Trash-%1").arg(::getuid());
  return moveIntoTrash(item, trash, QDir(top).relativeFilePath(item));
}

}  // namespace

bool recycleFile(const QString& path, bool removeOnFailure) {
  if (path.isEmpty()) return false;
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return true;
  if (moveToTrash(path)) return true;
  if (!removeOnFailure) {
    logWarning(QStringLiteral("Cannot move %1 to the Trash").arg(path));
    return false;
  }
  return removePath(path);
}

bool isPellagonAvailable() { return false; }
bool isPellagonRunning() { return false; }
bool isStrivaneAvailable() { return false; }
bool isStrivaneRunning() { return false; }
bool isStickpixAvailable() { return false; }
bool isStickpixRunning() { return false; }
bool addFilesToPellagon(const QStringList&) { return false; }
bool addStrivaneItemsToPellagon(const QVariantList&) { return false; }

// --- Applications -------------------------------------------------------------------------

QStringList applicationPathsFromURLs(const QStringList& desktopFiles) {
  if (desktopFiles.isEmpty()) return QStringList();
  QStringList names, paths;
  for (const QString& file : desktopFiles) {
    const QString name = file.mid(file.lastIndexOf(u'/') + 1);
    const qsizetype at = names.indexOf(name);
    if (at < 0) {
      names.append(name);
      paths.append(file);
    } else if (isOnVolume(paths[at]) && !isOnVolume(file)) {
      paths[at] = file;
    }
  }
  return paths;
}

QStringList applicationsForURLs(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return QStringList();
  QStringList list = applicationsOfURL(urls.first());
  if (list.isEmpty()) return QStringList();
  for (qsizetype i = 1; i < urls.size() && !list.isEmpty(); ++i) intersect(list, applicationsOfURL(urls[i]));
  if (list.isEmpty()) return QStringList();
  return applicationPathsFromURLs(list);
}

QStringList applicationsForURL(const QUrl& url) { return applicationsForURLs({url}); }

QStringList applicationsForPaths(const QStringList& paths) {
  if (paths.isEmpty()) return QStringList();
  const QString key = paths.join(u'\n');
  {
    std::lock_guard lock(caches().mutex);
    if (const QStringList* hit = caches().applications.object(key)) return *hit;
  }
  const bool readTypes = paths.size() <= 99;
  QHash<QString, QStringList> asked;  // one question per type within a call
  auto appsOf = [&](const QString& type) {
    auto it = asked.find(type);
    if (it == asked.end()) it = asked.insert(type, applicationsForType(type));
    return *it;
  };
  Likeness remembered{pathExtension(paths.first()), typeOfPath(paths.first())};
  QStringList list = appsOf(remembered.type);
  if (list.isEmpty()) return QStringList();
  for (qsizetype i = 1; i < paths.size() && !list.isEmpty(); ++i) {
    Likeness current{pathExtension(paths[i]), readTypes ? typeOfPath(paths[i]) : remembered.type};
    if (current == remembered) continue;
    if (!readTypes) current.type = typeOfPath(paths[i]);
    const QStringList apps = appsOf(current.type);
    if (apps.isEmpty()) {
      list.clear();
    } else {
      intersect(list, apps);
    }
    remembered = current;
  }
  const QStringList result = list.isEmpty() ? QStringList() : applicationPathsFromURLs(list);
  if (!result.isEmpty()) {
    std::lock_guard lock(caches().mutex);
    if (caches().applications.count() >= kCacheCount) caches().applications.clear();
    caches().applications.insert(key, new QStringList(result), paths.size() + result.size());
  }
  return result;
}

QStringList applicationsForPathExtensions(const QStringList& extensions) {
  if (extensions.isEmpty()) return QStringList();
  QStringList list;
  bool first = true;
  for (const QString& extension : extensions) {
    // The type of a file name with the extension (no probe file needed).
    const QString type = mimeDatabase().mimeTypeForFile(QStringLiteral("_dummy_.") + extension,
                                                        QMimeDatabase::MatchExtension).name();
    const QStringList apps = applicationsForType(type);
    if (apps.isEmpty()) return QStringList();
    if (first) {
      list = apps;
      first = false;
    } else {
      intersect(list, apps);
    }
  }
  return list.isEmpty() ? QStringList() : applicationPathsFromURLs(list);
}

QString defaultApplicationForPath(const QString& path) {
  if (path.isEmpty()) return QString();
  return defaultForType(typeOfPath(path));
}

QString defaultApplicationForPaths(const QStringList& paths) {
  if (paths.isEmpty()) return QString();
  const QString key = paths.join(u'\n');
  {
    std::lock_guard lock(caches().mutex);
    if (const QString* hit = caches().defaults.object(key)) return *hit;
  }
  const bool readTypes = paths.size() <= 99;
  QHash<QString, QString> asked;  // one question per type within a call
  auto defaultOf = [&](const QString& type) {
    auto it = asked.find(type);
    if (it == asked.end()) it = asked.insert(type, defaultForType(type));
    return *it;
  };
  Likeness remembered{pathExtension(paths.first()), typeOfPath(paths.first())};
  const QString first = defaultOf(remembered.type);
  if (first.isEmpty()) return QString();
  for (qsizetype i = 1; i < paths.size(); ++i) {
    Likeness current{pathExtension(paths[i]), readTypes ? typeOfPath(paths[i]) : remembered.type};
    if (current == remembered) continue;
    if (!readTypes) current.type = typeOfPath(paths[i]);
    if (defaultOf(current.type) != first) return QString();
    remembered = current;
  }
  std::lock_guard lock(caches().mutex);
  if (caches().defaults.count() >= kCacheCount) caches().defaults.clear();
  caches().defaults.insert(key, new QString(first), paths.size());
  return first;
}

void clearApplicationCaches() {
  std::lock_guard lock(caches().mutex);
  caches().applications.clear();
  caches().defaults.clear();
}

QString defaultApplicationForURL(const QUrl& url) {
  if (url.isEmpty()) return QString();
  return defaultOfURL(url);
}

QString defaultApplicationNameForURL(const QUrl& url) {
  const QString file = defaultApplicationForURL(url);
  return file.isEmpty() ? QString() : file.mid(file.lastIndexOf(u'/') + 1);
}

bool defaultApplicationNameForURL(const QUrl& url, const QString& isEqualTo) {
  const QString name = defaultApplicationNameForURL(url);
  return !name.isEmpty() && !isEqualTo.isEmpty() && name.contains(isEqualTo);
}

QString defaultApplicationPathForURLs(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return QString();
  QString common;
  for (const QUrl& url : urls) {
    const QString app = defaultOfURL(url);
    if (app.isEmpty() || (!common.isEmpty() && app != common)) return QString();
    common = app;
  }
  return common;
}

namespace {
QString displayName(const QString& desktopFile) {
  if (desktopFile.isEmpty()) return QString();
  AppInfoPtr info(G_APP_INFO(g_desktop_app_info_new_from_filename(QFile::encodeName(desktopFile).constData())));
  if (!info) return QString();
  const QString name = QString::fromUtf8(g_app_info_get_display_name(info.get()));
  if (name.compare(QLatin1String("Strivane Pro"), Qt::CaseInsensitive) == 0) return QStringLiteral("Strivane");
  return name;
}
}  // namespace

QString displayApplicationNameForURL(const QUrl& url) { return displayName(defaultApplicationForURL(url)); }

QString displayApplicationNameForURLs(const QList<QUrl>& urls) {
  return displayName(defaultApplicationPathForURLs(urls));
}

// --- Mail ----------------------------------------------------------------------------------

namespace {

constexpr int kMailStartMs = 10000;
constexpr int kMailHandOffMs = 60000;

// The threads that hand mail to xdg-email, one per message. Never
// destroyed: a program that ends does not wait for its mail program.
WorkerGroup& mailHandOffs() {
  static WorkerGroup* group = new WorkerGroup(WorkerGroup::Unlimited);
  return *group;
}

// Runs xdg-email with the arguments, at most kMailHandOffMs; the caller has
// its answer already, so how it ends is logged.
void handOffMail(const QStringList& arguments) {
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(QStringLiteral("xdg-email"), arguments);
  if (!process.waitForStarted(kMailStartMs)) {
    logWarning(QStringLiteral("Cannot run xdg-email"));
    return;
  }
  if (!process.waitForFinished(kMailHandOffMs)) {
    // Some composers run in the foreground of xdg-email; only xdg-email
    // itself is stopped, what it started stays open.
    process.kill();
    process.waitForFinished(1000);
    logInfo(QStringLiteral("xdg-email still ran after %1 s and was stopped").arg(kMailHandOffMs / 1000));
    return;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    logWarning(QStringLiteral("xdg-email could not hand the mail to a mail program (exit status %1)")
                   .arg(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1));
  }
}

}  // namespace

QString defaultMailApplication() {
  QString file = defaultForScheme(QStringLiteral("mailto"));
  if (file.isEmpty()) return QString();
  file = file.mid(file.lastIndexOf(u'/') + 1);
  if (file.endsWith(QLatin1String(".desktop"))) file.chop(8);
  return file;
}

bool canMailAttachments() { return canMailAttachmentsUsingApplication(QString()); }

bool canMailAttachmentsUsingApplication(const QString& application) {
  const QString a = application.isEmpty() ? defaultMailApplication() : application;
  return !a.isEmpty() && !fullPathForApplication(a).isEmpty();
}

QString mailtoURLString(const QString& recipients, const QString& subject, const QString& body) {
  QString cut = body;
  if (cut.size() > 4096) cut = cut.left(4096) + QChar(0x2026);
  QString url = QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(recipients, "@,+"));
  bool first = true;
  auto append = [&](const char* name, const QString& value) {
    if (value.isEmpty()) return;
    url += first ? u'?' : u'&';
    first = false;
    url += QLatin1String(name) + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
  };
  append("subject", subject);
  append("body", cut);
  return url;
}

bool mailTo(const QString& recipients, const QString& subject, const QString& body, const QStringList& attachments,
            bool immediately) {
  return mailTo(recipients, subject, body, attachments, immediately, QString());
}

bool mailTo(const QString& recipients, const QString& subject, const QString& body, const QStringList& attachments,
            bool immediately, const QString& application) {
  const QString a = application.isEmpty() ? defaultMailApplication() : application;
  if (a.isEmpty()) return false;
  // No mail program here can be told to send without showing the message.
  if (immediately) return false;

  const QStringList list = recipients.isEmpty() ? QStringList() : recipients.split(u',');
  QStringList arguments;
  if (attachments.isEmpty() && list.size() <= 1) {
    arguments << mailtoURLString(recipients, subject, body);
  } else {
    arguments << QStringLiteral("--utf8");
    if (!subject.isEmpty()) arguments << QStringLiteral("--subject") << subject;
    if (!body.isEmpty()) arguments << QStringLiteral("--body") << body;
    for (const QString& file : attachments) {
      if (file.isEmpty()) return false;
      arguments << QStringLiteral("--attach") << QFileInfo(file).absoluteFilePath();
    }
    // Every address as the value of an option: nothing a recipient holds is
    // read as an option of its own.
    for (const QString& r : list) arguments << QStringLiteral("--to") << r;
  }
  // The mail program may take its time (xdg-email runs some composers in
  // the foreground until they close): the hand-off runs in the background
  // and the caller never waits for it.
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty()) {
    logWarning(QStringLiteral("Cannot run xdg-email"));
    return false;
  }
  mailHandOffs().run([arguments] { handOffMail(arguments); });
  return true;
}

void waitForMailHandOffs() { mailHandOffs().waitForDone(); }

}  // namespace orvix::services
