/*
 * Reads small files under /proc, /sys and /etc, or asks the kernel, when a question is put; only
 * the application table and the sandbox answer are kept between calls. `processInformation` turns
 * one process number into a dictionary, with the executable's file name looked up in the table.
 * The list, the searches and the signalling of children are built on it. A process may end while
 * it is being read, so the list skips dictionaries that come back empty.
 */
#include "services/process_queries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace orvix::services {

namespace {

// Gives empty bytes for a file that is empty or can't be opened; callers treat both alike.
// Anything beyond 65536 bytes is cut off.
QByteArray readSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.read(65536);
}

// ppid from /proc/<pid>/stat; -1 when unreadable.
pid_t parentOf(pid_t pid) {
  const QByteArray stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
  // The command name stands in parentheses and may itself hold spaces and ")", so the fields are
  // counted from the last one. From "12 (a) b) S 7 1" the rest is "S 7 1" and field 1 is the
  // parent, 7.
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return -1;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  bool ok = false;
  const int ppid = fields.value(1).toInt(&ok);
  return ok ? ppid : -1;
}

// The second path is read when the first is missing or empty, not when the first merely lacks the
// key.
QString osReleaseField(const char* key) {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    const QByteArray text = readSmallFile(QString::fromLatin1(path));
    if (text.isEmpty()) continue;
    for (QByteArray line : text.split('\n')) {
      line = line.trimmed();
      // With the "=" included, a key like VERSION does not match the line VERSION_ID=.
      if (!line.startsWith(QByteArray(key) + '=')) continue;
      QByteArray value = line.mid(qstrlen(key) + 1);
      // A lone quote would count as both ends, hence the size check.
      if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.endsWith(value[0])) {
        value = value.mid(1, value.size() - 2);
      }
      return QString::fromUtf8(value);
    }
    return QString();
  }
  return QString();
}

}  // namespace

// Built on the first call and kept, so the reference stays valid. Order matters where an
// identifier has several rows, as the lookup takes the first.
const std::vector<ApplicationIdentity>& knownApplications() {
  static const std::vector<ApplicationIdentity> applications{
      {QStringLiteral("com.halvenor.vesmor"), QStringLiteral("ORVIXvesmor Nollet"), QStringLiteral("orvixvesmornollet")},
      {QStringLiteral("com.halvenor.bot"), QStringLiteral("orvixvesmorbot"), QStringLiteral("orvixvesmorbot")},
      {QStringLiteral("com.halvenor.orvixbotd64"), QStringLiteral("orvixbotd64"), QStringLiteral("orvixbotd64")},
      {QStringLiteral("com.halvenor.get"), QStringLiteral("orvixgetd"), QStringLiteral("orvixgetd")},
      // Programs the workspace code asks about. Web browsers (several
      // executables may run one application):
      {QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"), QStringLiteral("firefox")},
      {QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"), QStringLiteral("firefox-esr")},
      {QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"), QStringLiteral("firefox-bin")},
      {QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome"), QStringLiteral("chrome")},
      {QStringLiteral("org.chromium.Chromium"), QStringLiteral("Chromium"), QStringLiteral("chromium")},
      {QStringLiteral("com.opera.Opera"), QStringLiteral("Opera"), QStringLiteral("opera")},
      {QStringLiteral("com.vivaldi.Vivaldi"), QStringLiteral("Vivaldi"), QStringLiteral("vivaldi-bin")},
      {QStringLiteral("com.brave.Browser"), QStringLiteral("Brave Browser"), QStringLiteral("brave")},
      {QStringLiteral("org.gnome.Epiphany"), QStringLiteral("Web"), QStringLiteral("epiphany")},
      // Mail clients and file managers.
      {QStringLiteral("org.gnome.Geary"), QStringLiteral("Geary"), QStringLiteral("geary")},
      {QStringLiteral("org.mozilla.Thunderbird"), QStringLiteral("Thunderbird"), QStringLiteral("thunderbird")},
      {QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution"), QStringLiteral("evolution")},
      {QStringLiteral("org.kde.kmail2"), QStringLiteral("KMail"), QStringLiteral("kmail")},
      {QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files"), QStringLiteral("nautilus")},
      {QStringLiteral("org.kde.dolphin"), QStringLiteral("Dolphin"), QStringLiteral("dolphin")},
  };
  return applications;
}

// Firefox has three rows, so its identifier gives the one with the executable "firefox".
std::optional<ApplicationIdentity> applicationWithIdentifier(const QString& identifier) {
  for (const ApplicationIdentity& a : knownApplications()) {
    if (a.identifier == identifier) return a;
  }
  return std::nullopt;
}

std::optional<ApplicationIdentity> applicationWithExecutable(const QString& executable) {
  for (const ApplicationIdentity& a : knownApplications()) {
    if (a.executable == executable) return a;
  }
  return std::nullopt;
}

QString modelName() {
  QByteArray model = readSmallFile(QStringLiteral("/sys/class/dmi/id/product_name")).trimmed();
  // Device tree strings end in a zero byte, which trimming leaves, so such bytes go first and the
  // text is trimmed again.
  if (model.isEmpty()) model = readSmallFile(QStringLiteral("/proc/device-tree/model"));
  while (model.endsWith('\0')) model.chop(1);
  model = model.trimmed();
  return model.isEmpty() ? QString() : QString::fromUtf8(model);
}

// Empty for a number below 1 and for a process that is gone, even if it ends between the two
// reads; a caller gets the pid, parent and owner together or nothing.
QVariantMap processInformation(pid_t pid) {
  QVariantMap info;
  if (pid < 1) return info;
  const QString proc = QStringLiteral("/proc/%1").arg(pid);
  struct stat st{};
  if (::stat(QFile::encodeName(proc).constData(), &st) != 0) return info;
  const pid_t ppid = parentOf(pid);
  if (ppid < 0) return info;
  info.insert(QStringLiteral("pid"), static_cast<qint64>(pid));
  info.insert(QStringLiteral("PPID"), static_cast<qint64>(ppid));
  info.insert(QStringLiteral("uid"), static_cast<qint64>(st.st_uid));
  QString executable;
  // Reading the link needs rights over the process, and kernel threads have no target. The
  // fallback "comm" is cut by the kernel to 15 characters, so longer names are matched through the
  // link alone; BundlePath is then left out.
  const QString exe = QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget();
  if (!exe.isEmpty()) {
    info.insert(QStringLiteral("BundlePath"), exe);
    executable = QFileInfo(exe).fileName();
    // A replaced executable reads "name (deleted)".
    if (executable.endsWith(QLatin1String(" (deleted)"))) executable.chop(10);
  } else {
    executable = QString::fromUtf8(readSmallFile(proc + QStringLiteral("/comm")).trimmed());
  }
  info.insert(QStringLiteral("CFBundleExecutable"), executable);
  // An unknown executable gets neither key, so a search by name or identifier passes it over.
  if (auto app = applicationWithExecutable(executable)) {
    info.insert(QStringLiteral("CFBundleName"), app->name);
    info.insert(QStringLiteral("CFBundleIdentifier"), app->identifier);
  }
  return info;
}

std::vector<QVariantMap> processInformationList() {
  std::vector<std::pair<long, QVariantMap>> found;
  const uid_t me = ::getuid();
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool ok = false;
    const long pid = entry.toLong(&ok);
    if (!ok) continue;
    QVariantMap info = processInformation(static_cast<pid_t>(pid));
    if (info.isEmpty() || info.value(QStringLiteral("uid")).toLongLong() != me) continue;
    found.emplace_back(pid, std::move(info));
  }
  // The folder is listed by name, which puts "10" before "9".
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<QVariantMap> list;
  for (auto& f : found) list.push_back(std::move(f.second));
  return list;
}

QVariantMap infoForProcessWithObjectForKey(const QString& key, const QVariant& value) {
  // An invalid value would equal the missing entry of the first process without that key, so it is
  // refused beforehand.
  if (key.isEmpty() || !value.isValid()) return QVariantMap();
  for (QVariantMap& info : processInformationList()) {
    if (info.value(key) == value) return info;
  }
  return QVariantMap();
}

bool isProcessWithBundleNameRunning(const QString& name) {
  return !infoForProcessWithObjectForKey(QStringLiteral("CFBundleName"), name).isEmpty();
}

bool isProcessWithBundleIdentifierRunning(const QString& identifier) {
  return !infoForProcessWithObjectForKey(QStringLiteral("CFBundleIdentifier"), identifier).isEmpty();
}

bool killProcessWithIdentifier(pid_t pid) {
  // To kill(), 0 and negative numbers mean groups of processes, so they must not get through.
  if (pid < 1 || pid == ::getpid()) return false;
  // Signal 0 sends nothing; it tests that the process exists and may be signalled.
  if (::kill(pid, 0) != 0) return false;
  // YES means the signal was sent; the process may catch it and run on.
  return ::kill(pid, SIGINT) == 0;
}

namespace {
bool killChildWith(const QString& key, const QString& value) {
  // A child that is no known application reads as an empty string below, so an empty name would
  // match it.
  if (value.isEmpty()) return false;
  const qint64 me = ::getpid();
  for (const QVariantMap& info : processInformationList()) {
    // Comparing the parent keeps this to direct children. The first match decides: if signalling
    // it fails, no other child is tried.
    if (info.value(QStringLiteral("PPID")).toLongLong() == me && info.value(key).toString() == value) {
      return killProcessWithIdentifier(static_cast<pid_t>(info.value(QStringLiteral("pid")).toLongLong()));
    }
  }
  return false;
}
}  // namespace

bool killProcessWithBundleName(const QString& name) { return killChildWith(QStringLiteral("CFBundleName"), name); }
bool killProcessWithBundleIdentifier(const QString& identifier) {
  return killChildWith(QStringLiteral("CFBundleIdentifier"), identifier);
}

pid_t processNumber() { return ::getpid(); }

QString operatingSystemShortVersionString() {
  utsname name{};
  if (::uname(&name) != 0) return QStringLiteral("0.0.0");
  int parts[3] = {0, 0, 0};
  // Takes the leading digits of up to three parts, and 0 where there are none: "6.1.0-18-amd64"
  // gives 6.1.0 and "6.8-rc1" gives 6.8.0.
  const QList<QByteArray> fields = QByteArray(name.release).split('.');
  for (int i = 0; i < 3 && i < fields.size(); ++i) {
    QByteArray digits;
    for (char c : fields[i]) {
      if (c < '0' || c > '9') break;
      digits += c;
    }
    parts[i] = digits.toInt();
  }
  return QStringLiteral("%1.%2.%3").arg(parts[0]).arg(parts[1]).arg(parts[2]);
}

QString operatingSystemName() {
  const QString name = osReleaseField("NAME");
  return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString operatingSystemVersionString() {
  const QString version = osReleaseField("VERSION_ID");
  return version.isEmpty() ? operatingSystemShortVersionString() : version;
}

int powerSource(const QString& root) {
  const QString folder = root.isEmpty() ? QStringLiteral("/sys/class/power_supply") : root;
  int answer = 0;
  for (const QString& supply : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    const QString base = folder + QLatin1Char('/') + supply + QLatin1Char('/');
    const QByteArray type = readSmallFile(base + QStringLiteral("type")).trimmed();
    if (type == "Mains" || type == "USB") {
      // A connected supply ends the search, while a battery just notes 1, so the answer does not
      // depend on the order of the folders.
      if (readSmallFile(base + QStringLiteral("online")).trimmed() == "1") return 2;
    } else if (type == "Battery") {
      const QByteArray present = readSmallFile(base + QStringLiteral("present")).trimmed();
      // Without a "present" file the battery counts as present.
      if (present.isEmpty() || present == "1") answer = 1;
    }
  }
  return answer;
}

bool launchedAsLoginItem() {
  // The kernel separates the arguments with zero bytes, so whole arguments are compared.
  const QList<QByteArray> arguments = readSmallFile(QStringLiteral("/proc/self/cmdline")).split('\0');
  return arguments.contains(QByteArray(LoginItemArgument));
}

bool launchedByLaunchd() {
  const pid_t parent = ::getppid();
  if (parent == 1) return true;
  // A user's own service manager is a systemd with a number other than 1, so the name decides.
  // When the parent can't be read the answer is NO.
  const QVariantMap info = processInformation(parent);
  return info.value(QStringLiteral("CFBundleExecutable")).toString() == QLatin1String("systemd");
}

bool launchedByProcess(const QString& n) {
  if (n.isEmpty()) return false;
  const QVariantMap parent = processInformation(::getppid());
  if (parent.isEmpty()) return false;
  return parent.value(QStringLiteral("CFBundleIdentifier")).toString() == n ||
         parent.value(QStringLiteral("CFBundleExecutable")).toString() == n;
}

bool isSandboxed() {
  static const bool sandboxed = QFileInfo::exists(QStringLiteral("/.flatpak-info"));
  return sandboxed;
}

}  // namespace orvix::services
