// Browser bookmarks and histories, read from the browsers' own files into
// one uniform bookmark tree and a list of history items; the tree can be
// written as OPML.
//
// The tree is made of QVariantMaps (the browsers' nested dictionaries):
//   folder   {"Title": "Work", "Children": [node, …], "WebBookmarkAutoTab": true}
//   bookmark {"URIDictionary": {"": "https://example.org/", "title": "Example"}}
// A history item is {"": url, "title": title}.
//
//   BrowserLocations where = BrowserLocations::forHome();
//   std::optional<QVariantMap> all = dictionaryWithBrowserBookmarks(where);
//   QVariantList marks = bookmarksMatchingString(*all, QString());   // every bookmark
//   QVariantList visits = itemsOfBrowserHistories(where);
//   writeOPMLToFile(*all, u"/tmp/Bookmarks.opml"_s, true);
//
// Sources: Google Chrome and Brave "Bookmarks" (JSON, under ~/.config),
// Firefox "bookmarks.html" in every "*default*" profile folder and, beyond
// that, Firefox's own database "places.sqlite" (bookmarks and history), and
// the Safari and Strivane property lists and history databases (which exist
// only in a macOS "Library" folder, so on Linux they answer empty). A
// missing, unreadable or damaged file gives an empty tree, an empty list or
// nil; SQLite databases are read from a private copy, read-only.
//
// Thread-safety: the functions keep no state; any thread may call them.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "robot/database_sources.h"
#include "web/urls/url.h"

namespace orvix::robot {

// ---- node accessors ----
QVariantList childrenOf(const QVariantMap& node);
// The child at `index` of "Children"; nothing outside the list or for a
// child that is no node.
std::optional<QVariantMap> childAtIndex(const QVariantMap& node, qsizetype index);
bool hasChildren(const QVariantMap& node);
uint64_t numberOfChildren(const QVariantMap& node);
// The "URIDictionary" when it is a dictionary; "Unknown URIDictionary: %@"
// is logged for one of another kind.
std::optional<QVariantMap> URIDictionaryOf(const QVariantMap& node);
QString stringURLFromURIDictionary(const QVariantMap& node);
// The bookmark's URL: nil for a missing or empty URL string, else the
// string read as a URL or path, or failing that as typed by a user; only a
// file URL or one with a scheme is answered.
web::URL URLFromURIDictionary(const QVariantMap& node);
QString titleFromURIDictionary(const QVariantMap& node);
// The bookmark's title, else the folder's "Title".
QString titleOf(const QVariantMap& node);
bool autoTabOf(const QVariantMap& node);
// The node's "Icon" entry.
QString iconName(const QVariantMap& node);
QString WebKitStringURL(const QVariantMap& node);
// The URL of WebKitStringURL, nil without one.
web::URL WebKitURL(const QVariantMap& node);
// The WebKitStringURL of the node and all its descendants, in pre-order.
QStringList WebKitStringURLs(const QVariantMap& node);
// The same list as URLs.
QList<web::URL> WebKitURLs(const QVariantMap& node);

// ---- node conversion ----
struct ConversionKeys {
  QString children;  // nil: "Children"
  QString title;     // nil: the node's title
  QString url;       // nil: the URIDictionary / "URLString"
  bool keepEmptyFolders = true;
};
// Converts a source dictionary into `target` (a new empty node).
void convertBookmarkNode(const QVariant& source, QVariantMap& target, const ConversionKeys& keys);
// Inserts the converted dictionaries of `items` into the folder's children
// from `index` on (beyond the end: appended). False for no items, a folder
// without "Children" or no dictionary among the items.
bool insertItems(QVariantMap& folder, const QVariantList& items, qsizetype index);
bool addItems(QVariantMap& folder, const QVariantList& items);

// ---- bookmark trees (nil: no such file, unreadable or damaged) ----
std::optional<QVariantMap> dictionaryWithSafariBookmarks(const BrowserLocations& where);
std::optional<QVariantMap> dictionaryWithStrivaneBookmarks(const BrowserLocations& where);
std::optional<QVariantMap> dictionaryWithGoogleChromeBookmarks(const BrowserLocations& where);
std::optional<QVariantMap> dictionaryWithBraveBookmarks(const BrowserLocations& where);
// Every Firefox bookmark file (an empty root without any), then the
// bookmarks of the profiles' places.sqlite.
QVariantMap dictionaryWithFirefoxBookmarks(const BrowserLocations& where);
// Safari, Strivane, Google Chrome, Brave, then Firefox, in one root.
QVariantMap dictionaryWithBrowserBookmarks(const BrowserLocations& where);
// One browser: 1 Firefox, 3 Safari, 4 Strivane, 6 Google Chrome, 7 Brave;
// anything else nil.
std::optional<QVariantMap> dictionaryWithBrowserBookmarks(const BrowserLocations& where, int browser);
// Readers of OPML are not supported: always nil.
std::optional<QVariantMap> dictionaryWithOPML(const QString& path);
// The bookmarks (nodes without "Children" that have a URL) whose URL or
// title contains `text` (case-insensitive); every bookmark for nil.
QVariantList bookmarksMatchingString(const QVariantMap& root, const QString& text);
// Parses the two bookmark formats from memory (the readers' cores, for
// tests and fuzzing): nil for damaged input.
std::optional<QVariantMap> bookmarksWithChromeJSON(const QByteArray& json);
void addNetscapeBookmarks(const QString& html, QVariantMap& root);
// The single-child rule: a root with exactly one child takes that child's
// children.
void applySingleChildRule(QVariantMap& root);

// ---- URL lists and histories ----
QStringList pathsToFirefoxBookmarks(const BrowserLocations& where);
QStringList arrayWithBrowserBookmarks(const BrowserLocations& where);
QStringList arrayWithBrowserHistories(const BrowserLocations& where);
QStringList arrayWithSafariHistory(const BrowserLocations& where);
std::optional<QStringList> arrayWithSafariReadingList(const BrowserLocations& where);
QStringList arrayWithStrivaneHistory(const BrowserLocations& where);
// Safari's history, then Strivane's entries unchanged, then Firefox's.
QVariantList itemsOfBrowserHistories(const BrowserLocations& where);
// The rows of a query over a SQLite database, read-only from a private
// copy (so a browser holding it open or locked does not matter); empty
// when the file is missing or no database.
QList<QStringList> rowsOfSQLiteQuery(const QString& path, const char* query, int columns);

// ---- OPML ----
bool writeOPMLToFile(const QVariantMap& root, const QString& path, bool atomically);

}  // namespace orvix::robot
