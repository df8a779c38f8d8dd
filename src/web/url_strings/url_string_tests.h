// Tests of URL strings by their text alone.
#pragma once

#include <QString>

namespace orvix::web {

// YES for a "mailto:" string (any case) longer than 11 characters, or for a
// text that looks like a bare address: an ASCII local part of letters,
// digits, "-", "." and "_" ending in a letter or digit, "@", a domain that
// starts with a letter or digit and has a dot followed by a letter, and a
// last label (up to an optional "?" query) shorter than 14 characters.
bool isMailStringURL(const QString& s);

// Scheme tests by prefix, ignoring case; a string too short for the shortest
// prefix answers NO.
bool isHTTPStringURL(const QString& s);        // "http://", "https://"
bool isFTPStringURL(const QString& s);         // "ftp://", "ftps://"
bool isNewsStringURL(const QString& s);        // "news://", "nntp://"
bool isFileStringURL(const QString& s);        // a path ("/", "~") or "file://"
bool isBookendsStringURL(const QString& s);    // "bookends://" and the maker's host, exact case
bool isSafariReaderStringURL(const QString& s);  // "safari-resource:", "safari-reader:", "reading-list:"
// "http://", "https://", "feed://", "ftp://", "ftps://", "www.", "ftp.",
// "file://"; the remote form without "file://".
bool isWebKitStringURL(const QString& s);
bool isLoadableStringURL(const QString& s);
bool isRemoteWebKitStringURL(const QString& s);
// "http://", "https://", "ftp://", "ftps://", "www.", "ftp."
bool isDownloadableStringURL(const QString& s);

}  // namespace orvix::web
