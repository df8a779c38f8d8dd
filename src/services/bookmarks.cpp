/*
 * Turns file paths into bookmarks and back, keeps them in the defaults store, and judges from the
 * kernel's routes whether a host can be reached. A bookmark is the cleaned path in file-system
 * bytes, and the resolving functions all end in one check that the item still exists. Reachability
 * goes from a URL to its host, from the host to its addresses, and from each address to a set of
 * flags computed against a snapshot of the interfaces. Failures come back as null values or zero
 * flags, with an optional Error for bookmarks.
 */
#include "services/bookmarks.h"

#include <QDir>
#include <QFile>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/defaults.h"

namespace orvix::services {
namespace {

// Written only on failure. A successful call leaves the caller's Error as it was, so callers
// should judge by the returned value.
void setError(Error* error, int code, const QString& text) {
  if (error) *error = Error(QStringLiteral("NSCocoaErrorDomain"), code, text);
}

// 4 is "no such file", 259 "not a bookmark" in the platform's error codes.
QString resolve(const QByteArray& bookmark, Error* error) {
  // A bookmark has to be an absolute path. An embedded NUL is refused because stat would stop at
  // it and test a shorter path than the one returned.
  if (bookmark.isEmpty() || bookmark.at(0) != '/' || bookmark.contains('\0')) {
    setError(error, 259, QStringLiteral("The bookmark could not be read."));
    return QString();
  }
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone does not resolve.
  if (::stat(bookmark.constData(), &st) != 0) {
    setError(error, 4, QStringLiteral("The file does not exist: %1").arg(QString::fromUtf8(bookmark)));
    return QString();
  }
  return QFile::decodeName(bookmark);
}

// --- Reachability ----------------------------------------------------------------

struct Interface {
  int family;
  // Bytes in network order. IPv4 fills the first four and leaves the rest zero.
  unsigned char address[16];
  unsigned char mask[16];
};

// A snapshot of the addresses of interfaces that are up. An interface appears once for each
// address it has, and an empty result only costs the local and direct flags, not reachability.
std::vector<Interface> upInterfaces() {
  std::vector<Interface> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* i = list; i; i = i->ifa_next) {
    // An entry can come without an address or a netmask, and both are read below, so such entries
    // have to be skipped first.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || !i->ifa_netmask) continue;
    Interface entry{};
    entry.family = i->ifa_addr->sa_family;
    if (entry.family == AF_INET) {
      std::memcpy(entry.address, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      std::memcpy(entry.mask, &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
    } else if (entry.family == AF_INET6) {
      std::memcpy(entry.address, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
      std::memcpy(entry.mask, &reinterpret_cast<sockaddr_in6*>(i->ifa_netmask)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(entry);
  }
  freeifaddrs(list);
  return out;
}

// Asks the kernel for a route to one address, then compares the address with our interfaces. Zero
// means that no route or no socket was to be had.
uint32_t flagsForAddress(const sockaddr* address, socklen_t length, const std::vector<Interface>& interfaces) {
  const int family = address->sa_family;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Any port will do: connecting a UDP socket only looks up the route.
  sockaddr_storage target{};
  // Copied because the port is filled in and the caller's address list is const. sockaddr_storage
  // has room for both families.
  std::memcpy(&target, address, length);
  if (family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(9);
  else
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(9);
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&target), length);
  ::close(fd);
  if (rc != 0) return 0;

  uint32_t flags = kReachabilityReachable;
  const size_t bytes = family == AF_INET ? 4 : 16;
  const unsigned char* a = family == AF_INET
                               ? reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in*>(&target)->sin_addr)
                               : reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in6*>(&target)->sin6_addr);
  for (const Interface& i : interfaces) {
    if (i.family != family) continue;
    if (std::memcmp(i.address, a, bytes) == 0) flags |= kReachabilityIsLocalAddress | kReachabilityIsDirect;
    bool sameNet = true;
    for (size_t k = 0; k < bytes; ++k) {
      if ((i.address[k] & i.mask[k]) != (a[k] & i.mask[k])) {
        sameNet = false;
        break;
      }
    }
    if (sameNet) flags |= kReachabilityIsDirect;
  }
  return flags;
}

}  // namespace

// Does not look at the disk: a bookmark can be made for an item that does not exist, and only
// resolving it will fail.
QByteArray bookmarkDataWithOptions(const QString& path, uint64_t, Error* error) {
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
    setError(error, 262, QStringLiteral("No file URL can be made of \"%1\".").arg(path));
    return QByteArray();
  }
  // Cleaning gives one spelling for a path, so "/a/b/../c/" is stored as "/a/c".
  return QFile::encodeName(QDir::cleanPath(path));
}

QByteArray bookmarkDataWithOptions(const QUrl& url, uint64_t options, Error* error) {
  if (!url.isLocalFile()) {
    setError(error, 262, QStringLiteral("Not a file URL: %1").arg(url.toString()));
    return QByteArray();
  }
  return bookmarkDataWithOptions(url.toLocalFile(), options, error);
}

QByteArray readWriteBookmarkData(const QString& path, Error* error) {
  return bookmarkDataWithOptions(path, NSURLBookmarkCreationWithSecurityScope, error);
}
QByteArray readOnlyBookmarkData(const QString& path, Error* error) {
  return bookmarkDataWithOptions(
      path, NSURLBookmarkCreationWithSecurityScope | NSURLBookmarkCreationSecurityScopeAllowOnlyReadAccess, error);
}
QByteArray readWriteBookmarkData(const QUrl& url, Error* error) {
  return bookmarkDataWithOptions(url, NSURLBookmarkCreationWithSecurityScope, error);
}
QByteArray readOnlyBookmarkData(const QUrl& url, Error* error) {
  return bookmarkDataWithOptions(
      url, NSURLBookmarkCreationWithSecurityScope | NSURLBookmarkCreationSecurityScopeAllowOnlyReadAccess, error);
}

QUrl URLByResolvingBookmarkDataWithOptions(const QByteArray& bookmark, uint64_t, Error* error) {
  const QString path = resolve(bookmark, error);
  // Null marks the failure. A resolved path begins with a slash and so can't be mistaken for one.
  return path.isNull() ? QUrl() : QUrl::fromLocalFile(path);
}
QUrl URLByResolvingBookmarkData(const QByteArray& bookmark, Error* error) {
  return URLByResolvingBookmarkDataWithOptions(bookmark, NSURLBookmarkResolutionWithSecurityScope, error);
}
QString pathByResolvingBookmarkDataWithOptions(const QByteArray& bookmark, uint64_t, Error* error) {
  return resolve(bookmark, error);
}
QString pathByResolvingBookmarkData(const QByteArray& bookmark, Error* error) {
  return resolve(bookmark, error);
}
bool startAccessingBookmarkData(const QByteArray& bookmark, Error* error) {
  return !resolve(bookmark, error).isNull();
}
// Nothing is held between start and stop, so this is the same check again and answers NO if the
// item has vanished meanwhile.
bool stopAccessingBookmarkData(const QByteArray& bookmark, Error* error) {
  return !resolve(bookmark, error).isNull();
}

QUrl URLByResolvingBookmarkDataForKey(const Defaults& defaults, const QString& key, Error* error) {
  const QByteArray data = defaults.dataForKey(key);
  // A key without data is not treated as an error: the result is empty and `error` stays
  // untouched. The path variant below does the same.
  if (data.isEmpty()) return QUrl();
  return URLByResolvingBookmarkData(data, error);
}

QString pathByResolvingBookmarkDataForKey(const Defaults& defaults, const QString& key, Error* error) {
  const QByteArray data = defaults.dataForKey(key);
  if (data.isEmpty()) return QString();
  return pathByResolvingBookmarkData(data, error);
}

// Ends in one of three ways: store, remove or leave alone. Failing to make a bookmark from a path
// or URL gives null data and therefore removes what was stored before.
void setBookmark(Defaults& defaults, const QVariant& value, const QString& key, bool readOnly) {
  QByteArray data;
  const int type = value.typeId();
  if (type == QMetaType::QUrl) {
    data = readOnly ? readOnlyBookmarkData(value.toUrl()) : readWriteBookmarkData(value.toUrl());
  } else if (type == QMetaType::QString) {
    data = readOnly ? readOnlyBookmarkData(value.toString()) : readWriteBookmarkData(value.toString());
  } else if (type == QMetaType::QByteArray) {
    // Stored unchecked; bytes that are no bookmark are noticed only when they are resolved.
    data = value.toByteArray();
  } else if (value.isValid()) {
    return;  // any other kind of value leaves the key as it was
  }
  // Also reached by an invalid variant, for which data was never filled. The test is for null, not
  // empty, so an empty but non-null array is stored.
  if (data.isNull())
    defaults.removeObjectForKey(key);
  else
    defaults.setValue(QVariant(data), key);
}

uint32_t connectionFlagsForHost(const char* host) {
  if (!host || !*host) return 0;
  // Bracketed IPv6 literals as URLs write them.
  std::string name(host);
  // "[::1]" becomes "::1", which the lookup reads as a numeric address. The size test leaves "[]"
  // alone.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the lookup from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return 0;
  const std::vector<Interface> interfaces = upInterfaces();
  uint32_t flags = 0;
  for (struct addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    // The first address with a route decides. If IPv6 has none but IPv4 does, the loop goes on and
    // answers with the IPv4 flags; if none has one, the last zero remains.
    flags = flagsForAddress(a->ai_addr, a->ai_addrlen, interfaces);
    if (flags) break;
  }
  freeaddrinfo(list);
  return flags;
}

// A URL without a host, such as a mailto address, counts as local without a lookup. Otherwise this
// may block on the name lookup.
bool isLocalURL(const QUrl& url) {
  if (url.isLocalFile() || url.host().isEmpty()) return true;
  // The encoded form gives international names in ASCII, as the lookup needs them. The temporary
  // bytes live until the call has returned.
  const uint32_t flags = connectionFlagsForHost(url.host(QUrl::FullyEncoded).toUtf8().constData());
  return (flags & (kReachabilityIsLocalAddress | kReachabilityIsDirect)) != 0;
}

bool isURLOnline(const QUrl& url) {
  if (url.isLocalFile() || url.host().isEmpty()) return true;
  const QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
  if (host.isEmpty()) return false;
  const uint32_t flags = connectionFlagsForHost(host.constData());
  // The reachable bit must be set and the other two clear, so a route that first needs a
  // connection or the user's help does not count as online.
  return (flags & (kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityInterventionRequired)) ==
         kReachabilityReachable;
}

}  // namespace orvix::services
