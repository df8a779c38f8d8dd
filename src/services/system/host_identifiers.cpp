/*
 * Finds values that identify this machine (boot volume, serial number, hardware address) and
 * derives from them a device identifier, besides listing network addresses. The identifiers share
 * one mutex-guarded state holding the source paths and the remembered answers. Each getter looks
 * there under the lock, releases it, reads the system and locks again to store. The mutex is not
 * recursive and the getters call one another, so holding it during the reading would deadlock.
 */
#include "services/system/host_identifiers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include "platform/atomic_file.h"
#include <QUuid>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/log.h"
#include "services/system/bundles.h"
#include "text/paths.h"

namespace orvix::services {

namespace {

struct Sources {
  QString machineIdFile = QStringLiteral("/etc/machine-id");
  QString dmiFolder = QStringLiteral("/sys/class/dmi/id");
  QString netFolder = QStringLiteral("/sys/class/net");
};

// An empty string or array means not yet found, so those values are looked up again on the next
// call. The boot volume is optional because an empty answer is remembered too.
struct IdentifierState {
  std::mutex mutex;
  Sources sources;
  std::optional<QString> bootVolume;
  QString serial;
  QByteArray mac;
  QString identifier;
};
IdentifierState& state() {
  // Built on first use, with initialisation that the language makes thread-safe, so it can be used
  // from other static objects.
  static IdentifierState s;
  return s;
}

// A missing or unreadable file gives the same empty result as a blank one. The trimming takes off
// the newline that ends such system files.
QByteArray readTrimmed(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.read(4096).trimmed();
}

// Returns a copy, so the paths can be used after the lock is released.
Sources currentSources() {
  std::lock_guard lock(state().mutex);
  return state().sources;
}

// `families` is a bit mask: 1 for IPv4, 2 for IPv6, 3 for both. The map holds one address per
// interface name, and a later entry of the list replaces an earlier one.
QMap<QString, QString> interfaceAddresses(int families) {
  QMap<QString, QString> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // The address is tested for null first because getifaddrs lists interfaces without one.
    // Interfaces that are down and loopback are left out.
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET && (families & 1)) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    } else if (a->ifa_addr->sa_family == AF_INET6 && (families & 2)) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    result.insert(QString::fromUtf8(a->ifa_name), QString::fromLatin1(text));
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace

void setIdentifierSourcesForTesting(const QString& machineIdFile, const QString& dmiFolder,
                                    const QString& netFolder) {
  // The paths and remembered answers change under one lock. Without clearing the answers, values
  // from the former sources would still be returned. An empty argument brings back the default
  // path.
  std::lock_guard lock(state().mutex);
  Sources defaults;
  state().sources.machineIdFile = machineIdFile.isEmpty() ? defaults.machineIdFile : machineIdFile;
  state().sources.dmiFolder = dmiFolder.isEmpty() ? defaults.dmiFolder : dmiFolder;
  state().sources.netFolder = netFolder.isEmpty() ? defaults.netFolder : netFolder;
  state().bootVolume.reset();
  state().serial.clear();
  state().mac.clear();
  state().identifier.clear();
}

QString bootVolumeUUID() {
  {
    std::lock_guard lock(state().mutex);
    if (state().bootVolume) return *state().bootVolume;
  }
  QString uuid;
  struct stat root{};
  if (::stat("/", &root) == 0) {
    const QString folder = QStringLiteral("/dev/disk/by-uuid");
    for (const QString& name : QDir(folder).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
      struct stat device{};
      // stat follows each link to its device node, whose own number (st_rdev) is compared with the
      // number of the device that holds "/" (st_dev). With no match the answer stays empty.
      if (::stat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &device) == 0 &&
          S_ISBLK(device.st_mode) && device.st_rdev == root.st_dev) {
        uuid = name;
        // The dashes go, so a name such as "1234-ABCD" is returned as "1234ABCD".
        uuid.remove(QLatin1Char('-'));
        break;
      }
    }
  }
  std::lock_guard lock(state().mutex);
  state().bootVolume = uuid;
  return uuid;
}

QString platformSerialNumber() {
  {
    std::lock_guard lock(state().mutex);
    if (!state().serial.isEmpty()) return state().serial;
  }
  const QByteArray serial = readTrimmed(currentSources().dmiFolder + QStringLiteral("/product_serial"));
  // Placeholders some firmware writes are no serial numbers.
  static const QList<QByteArray> placeholders{"", "0", "None", "Not Specified", "To Be Filled By O.E.M.",
                                              "Default string", "System Serial Number", "0123456789"};
  // The empty entry also catches a file that could not be read. Nothing is stored in this case, so
  // a later call reads and logs again.
  if (placeholders.contains(serial)) {
    logError("No platform serial number.");
    return QString();
  }
  std::lock_guard lock(state().mutex);
  state().serial = QString::fromUtf8(serial);
  return state().serial;
}

QByteArray primaryMACAddress() {
  {
    std::lock_guard lock(state().mutex);
    if (!state().mac.isEmpty()) return state().mac;
  }
  const QString folder = currentSources().netFolder;
  // Sorting by name makes the choice repeatable when several interfaces qualify: "eth0" is tried
  // before "eth1".
  QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : names) {
    const QString base = folder + QLatin1Char('/') + name;
    // Physical interfaces have a device; loopback, bridges and veths do not.
    if (!QFileInfo::exists(base + QStringLiteral("/device"))) continue;
    if (readTrimmed(base + QStringLiteral("/type")) != "1") continue;  // ARPHRD_ETHER
    const QByteArray text = readTrimmed(base + QStringLiteral("/address"));
    // "00:1a:2b:3c:4d:5e" loses its colons and becomes six bytes. The size test below turns down
    // an address of any other length.
    const QByteArray bytes = QByteArray::fromHex(QByteArray(text).replace(':', ""));
    if (bytes.size() == 6 && bytes != QByteArray(6, '\0')) {
      std::lock_guard lock(state().mutex);
      state().mac = bytes;
      return bytes;
    }
  }
  return QByteArray();
}

QString primaryMACAddressString() { return QString::fromLatin1(primaryMACAddress().toHex()); }

// An HMAC with SHA-256, given as 64 lower-case hex digits, so the source value itself does not
// appear in the result.
QString keyedIdentifier(const QByteArray& source, const QByteArray& key) {
  return QString::fromLatin1(QMessageAuthenticationCode::hash(source, key, QCryptographicHash::Sha256).toHex());
}

QString uniqueDeviceIdentifier() {
  {
    std::lock_guard lock(state().mutex);
    if (!state().identifier.isEmpty()) return state().identifier;
  }
  // The application's identifier is the key, so applications with different identifiers get
  // different results on the same machine.
  const QByteArray key = mainBundle().identifier.toUtf8();
  QString identifier;
  const QByteArray machineId = readTrimmed(currentSources().machineIdFile);
  // The first source that answers wins. The order is part of the result: trying the sources in
  // another order could give a machine a different identifier.
  if (!machineId.isEmpty()) {
    identifier = keyedIdentifier(machineId, key);
  } else if (const QString serial = platformSerialNumber(); !serial.isEmpty()) {
    identifier = keyedIdentifier(serial.toUtf8(), key);
  } else if (const QByteArray mac = primaryMACAddress(); !mac.isEmpty()) {
    identifier = keyedIdentifier(mac, key);
  } else {
    const QString path = text::pathInPreferencesDirectory(QStringLiteral(".%1.deviceid").arg(mainBundle().identifier));
    // With no hardware source, an identifier saved by an earlier run is used before a new one is
    // made. This one is used as it is, not hashed.
    identifier = QString::fromLatin1(readTrimmed(path));
    if (identifier.isEmpty()) {
      identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
      QDir().mkpath(QFileInfo(path).path());
      // A failed write does not fail the call: the new identifier serves this process, but the
      // next start finds no file and makes another.
      if (!writeFileAtomically(path, identifier.toLatin1())) {
        logError(QStringLiteral("Couldn't write persistent device ID %1 to %2").arg(identifier, path));
      }
    }
  }
  std::lock_guard lock(state().mutex);
  state().identifier = identifier;
  return identifier;
}

QString IPv4Address() {
  char host[256] = {};
  // One byte less than the zeroed buffer holds, so the name stays terminated even if it fills the
  // space.
  if (::gethostname(host, sizeof host - 1) != 0) return QString();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  // The hints restrict the results to IPv4, which the cast below relies on. The first result is
  // taken, and unlike the interface maps nothing here leaves out a loopback address.
  if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return QString();
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(result);
  return QString::fromLatin1(text);
}

QMap<QString, QString> interfaceIP4Addresses() { return interfaceAddresses(1); }
QMap<QString, QString> interfaceIP6Addresses() { return interfaceAddresses(2); }
QMap<QString, QString> interfaceIPAddresses() { return interfaceAddresses(3); }

}  // namespace orvix::services
