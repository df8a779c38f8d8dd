// Bookmarks of chosen folders, "~" in paths, and whether a URL's host can be
// reached.
//
// Linux has no security-scoped bookmarks: a bookmark is the item's absolute
// path as UTF-8 bytes. It resolves while something exists at that path, and
// starting or stopping access needs nothing beyond resolving it. Option
// values are accepted for the callers' sake and otherwise ignored.
//
// Reachability needs no network library: a UDP socket connected to the
// host's address asks the kernel for a route (no packet is sent); an
// address of one of our own interfaces is a local address, and one inside
// the subnet of an interface that is up is reached directly.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <cstdint>

#include "platform/error.h"
#include "services/tilde_paths.h"

namespace orvix::services {

class Defaults;

inline constexpr uint64_t NSURLBookmarkCreationWithSecurityScope = 2048;
inline constexpr uint64_t NSURLBookmarkCreationSecurityScopeAllowOnlyReadAccess = 4096;
inline constexpr uint64_t NSURLBookmarkResolutionWithSecurityScope = 1024;

// Null for an empty or relative path (or a URL that is no file URL).
QByteArray bookmarkDataWithOptions(const QString& path, uint64_t options, Error* error = nullptr);
QByteArray bookmarkDataWithOptions(const QUrl& url, uint64_t options, Error* error = nullptr);
QByteArray readWriteBookmarkData(const QString& path, Error* error = nullptr);
QByteArray readOnlyBookmarkData(const QString& path, Error* error = nullptr);
QByteArray readWriteBookmarkData(const QUrl& url, Error* error = nullptr);
QByteArray readOnlyBookmarkData(const QUrl& url, Error* error = nullptr);

// The file URL or path of a bookmark; empty / null when it does not resolve
// (no bookmark, or nothing at its path any more; `error` says which).
QUrl URLByResolvingBookmarkDataWithOptions(const QByteArray& bookmark, uint64_t options, Error* error = nullptr);
QUrl URLByResolvingBookmarkData(const QByteArray& bookmark, Error* error = nullptr);
QString pathByResolvingBookmarkDataWithOptions(const QByteArray& bookmark, uint64_t options,
                                               Error* error = nullptr);
QString pathByResolvingBookmarkData(const QByteArray& bookmark, Error* error = nullptr);
bool startAccessingBookmarkData(const QByteArray& bookmark, Error* error = nullptr);
bool stopAccessingBookmarkData(const QByteArray& bookmark, Error* error = nullptr);

// Bookmarks kept in the defaults store.
QUrl URLByResolvingBookmarkDataForKey(const Defaults& defaults, const QString& key, Error* error = nullptr);
QString pathByResolvingBookmarkDataForKey(const Defaults& defaults, const QString& key, Error* error = nullptr);
// A QUrl or QString is made into a bookmark first, QByteArray is stored as
// it is; nothing (or no bookmark) removes the key; any other value leaves
// the key untouched.
void setBookmark(Defaults& defaults, const QVariant& value, const QString& key, bool readOnly);

// Reachability flags.
inline constexpr uint32_t kReachabilityReachable = 2;
inline constexpr uint32_t kReachabilityConnectionRequired = 4;
inline constexpr uint32_t kReachabilityInterventionRequired = 16;
inline constexpr uint32_t kReachabilityIsLocalAddress = 65536;
inline constexpr uint32_t kReachabilityIsDirect = 131072;

// The flags of a host name or numeric address; 0 for none, or when no
// address or route is found. Name lookups block: call it off the main thread.
uint32_t connectionFlagsForHost(const char* host);
bool isLocalURL(const QUrl& url);
bool isURLOnline(const QUrl& url);

}  // namespace orvix::services
