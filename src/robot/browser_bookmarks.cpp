/*
 * Reads the bookmarks, histories and reading lists that browsers keep under a home folder and
 * brings them into one tree shape made of QVariantMap nodes. A folder holds its nodes under
 * Children; a bookmark holds its address and title in a URIDictionary. Property lists and
 * Chrome-style JSON go through convertBookmarkNode, Netscape HTML through a tag scanner with a
 * folder stack, and databases through a query on an in-memory copy. The merged tree can then be
 * searched, flattened to addresses or written as OPML. A source that cannot be read contributes
 * nothing to a merged result.
 */
#include "robot/browser_bookmarks.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include "platform/atomic_file.h"
#include <limits>

#include "formats/entity_conversion.h"
#include "formats/link_normalization.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "platform/log.h"
#include "services/property_list.h"
#include "text/paths.h"
#include "text/string_cleaning.h"
#include "text/wildcard.h"
#include "web/urls/url.h"
#include "web/urls/url_construction.h"
#include "web/url_strings/url_scheme_predicates.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::robot {

namespace {

// These are the keys of the nodes built here and also those looked up in Safari-style property
// lists, which is why such a leaf can be copied almost unchanged.
const QString Children = QStringLiteral("Children");
const QString Title = QStringLiteral("Title");
const QString URIDictionaryKey = QStringLiteral("URIDictionary");
const QString AutoTab = QStringLiteral("WebBookmarkAutoTab");
const QString TitleKey = QStringLiteral("title");
const QString EmptyKey = QString(QLatin1String(""));

bool isWhite(const QString& s) { return s.trimmed().isEmpty(); }

// A URL the tree keeps: non-empty, neither "about:" nor "data:".
bool isUsableStringURL(const QVariant& v) {
  if (v.typeId() != QMetaType::QString) return false;
  const QString s = v.toString();
  return !s.isEmpty() && !web::isAboutStringURL(s) && !web::isDataStringURL(s);
}

// Property lists may hold a flag as text, so "YES", "true" and "1" count as true, while "no" and
// "0" do not: neither word matches and toLongLong() gives 0. An absent value arrives as an invalid
// QVariant, whose toBool() is false.
bool boolValue(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString();
    return s.compare(QStringLiteral("yes"), Qt::CaseInsensitive) == 0 ||
           s.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 || s.toLongLong() != 0;
  }
  return v.toBool();
}

// A file that cannot be opened, does not parse or has something other than a dictionary at the top
// gives nullopt alike; callers treat each as a browser without data.
std::optional<QVariantMap> readPropertyListDictionary(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const std::optional<QVariant> v = services::propertyListFromData(f.readAll());
  if (!v || v->typeId() != QMetaType::QVariantMap) return std::nullopt;
  return v->toMap();
}

// nullopt means that the file could not be read. A readable file whose content converts to nothing
// gives an empty map instead. The key names in `keys` stay unset, which makes the conversion use
// the Safari-style ones.
std::optional<QVariantMap> readSafariStyle(const QString& path, bool keepEmptyFolders, bool singleChildRule) {
  const std::optional<QVariantMap> source = readPropertyListDictionary(path);
  if (!source) return std::nullopt;
  QVariantMap root;
  ConversionKeys keys;
  keys.keepEmptyFolders = keepEmptyFolders;
  convertBookmarkNode(*source, root, keys);
  if (singleChildRule) applySingleChildRule(root);
  return root;
}

// The plain location wins when it exists. The second path, inside the application's container, is
// returned unchecked, so the caller finds out on opening it whether there is a file.
QString strivaneBookmarksPath(const BrowserLocations& where) {
  const QString first = where.library + QStringLiteral("/Application Support/Strivane/Bookmarks.plist");
  if (QFileInfo::exists(first)) return first;
  return where.library +
         QStringLiteral("/Containers/com.halvenor.strivane/Data/Library/Application Support/Strivane/Bookmarks.plist");
}

QString safariBookmarksPath(const BrowserLocations& where) {
  return where.library + QStringLiteral("/Safari/Bookmarks.plist");
}

// Appends the top-level nodes of one source tree to a root.
void appendTopLevel(QVariantMap& root, const std::optional<QVariantMap>& tree) {
  if (!tree) return;
  // QVariantMap hands out copies, so the list is taken out, extended and stored again. The tree's
  // own title is not carried over, and the root gains a Children entry even when the tree has
  // none.
  QVariantList children = root.value(Children).toList();
  children += tree->value(Children).toList();
  root.insert(Children, children);
}

// Drops everything from a '<' up to the next '>': "<b>Work</b> notes" becomes "Work notes". A '>'
// outside a tag is kept, as in "a > b", and a '<' that is not closed drops the rest of the text.
QString stripTags(const QString& s) {
  QString out;
  out.reserve(s.size());
  bool inTag = false;
  for (QChar c : s) {
    if (c == u'<')
      inTag = true;
    else if (c == u'>' && inTag)
      inTag = false;
    else if (!inTag)
      out.append(c);
  }
  return out;
}

// The scheme is tested before and after normalizing, because the normalized form may differ from
// what was written. A rejected link comes back as a null string, so callers need only test
// isEmpty().
QString normalizedLink(const QString& value) {
  if (value.isEmpty() || web::isAboutStringURL(value) || web::isDataStringURL(value)) return QString();
  const QString n = formats::normalizedStringURL(value);
  if (n.isEmpty() || web::isAboutStringURL(n) || web::isDataStringURL(n)) return QString();
  if (!web::URL::fromString(n).isValid()) return QString();
  return n;
}

// Builds a leaf in the tree's shape. It has no Children entry, and the absence of that key is what
// tells a bookmark from a folder.
QVariantMap bookmarkNode(const QString& url, const QString& title) {
  QVariantMap uri;
  uri.insert(EmptyKey, url);
  uri.insert(TitleKey, isWhite(title) ? QString(QLatin1String("")) : title);
  QVariantMap node;
  node.insert(URIDictionaryKey, uri);
  return node;
}

// The child is stored as a copy, so later changes to the caller's map do not reach the folder: a
// child must be complete before it is appended.
void appendChild(QVariantMap& folder, const QVariantMap& child) {
  QVariantList children = folder.value(Children).toList();
  children.append(child);
  folder.insert(Children, children);
}

// A SQLite database read from a private in-memory copy: the browser may
// hold the file open or locked, and nothing is written anywhere (no
// journal, no temporary file).
class MemoryDatabase {
 public:
  // On any failure the handle stays null, and that is the only error report; callers must test
  // handle() before using the database.
  explicit MemoryDatabase(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return;
    QByteArray bytes = f.readAll();
    // The SQLite file header is 100 bytes long, so the size test also covers the reads and writes
    // of bytes 18 and 19 below.
    if (bytes.size() < 100 || !bytes.startsWith("SQLite format 3")) return;
    // A database in write-ahead-log mode reads as a rollback database: the
    // copy has no log beside it.
    if (bytes[18] == 2) bytes[18] = 1;
    if (bytes[19] == 2) bytes[19] = 1;
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      close();
      return;
    }
    const sqlite3_int64 n = bytes.size();
    // The buffer must come from SQLite's own allocator, since SQLITE_DESERIALIZE_FREEONCLOSE makes
    // SQLite release it with sqlite3_free().
    auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(sqlite3_uint64(n)));
    if (!buffer) {
      close();
      return;
    }
    memcpy(buffer, bytes.constData(), size_t(n));
    // From this call on the buffer belongs to SQLite, which frees it on close and also when the
    // call fails; freeing it here would be a double free.
    if (sqlite3_deserialize(db_, "main", buffer, n, n,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
      close();
  }
  ~MemoryDatabase() { close(); }
  sqlite3* handle() const { return db_; }

 private:
  // Resetting the pointer lets the constructor close after a failure without the destructor
  // closing a second time.
  void close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  sqlite3* db_ = nullptr;
};

// sqlite3_column_text comes first, as it may convert the value, and sqlite3_column_bytes then
// gives the length of that UTF-8 form. The text is copied at once because SQLite's pointer does
// not outlast the next step. An SQL NULL becomes a null string.
QString columnText(sqlite3_stmt* s, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  if (!text) return QString();
  return QString::fromUtf8(text, sqlite3_column_bytes(s, i));
}

// Takes the profile folders whose names match *default*, for example "ab12.default-release",
// sorted by name so that merged results keep a stable order. A missing Firefox folder gives an
// empty list.
QStringList firefoxProfileFolders(const BrowserLocations& where) {
  QStringList out;
  const QDir profiles(where.firefoxProfiles);
  for (const QString& name : profiles.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    if (text::isCaseInsensitiveLikeWildcard(name, QStringLiteral("*default*"))) out.append(profiles.filePath(name));
  return out;
}

}  // namespace

// ---- locations ----

BrowserLocations BrowserLocations::underFolder(const QString& home) {
  // Only composes paths; whether a file exists shows when a reader opens it.
  BrowserLocations w;
  w.library = home + QStringLiteral("/Library");
  w.chromeBookmarks = home + QStringLiteral("/.config/google-chrome/Default/Bookmarks");
  w.chromiumBookmarks = home + QStringLiteral("/.config/chromium/Default/Bookmarks");
  w.braveBookmarks = home + QStringLiteral("/.config/BraveSoftware/Brave-Browser/Default/Bookmarks");
  w.firefoxProfiles = home + QStringLiteral("/.mozilla/firefox");
  return w;
}

BrowserLocations BrowserLocations::forHome() { return underFolder(QDir::homePath()); }

// ---- accessors ----

QVariantList childrenOf(const QVariantMap& node) { return node.value(Children).toList(); }
// Tests for the key, not for content, so a folder without children still counts as a folder.
bool hasChildren(const QVariantMap& node) { return node.contains(Children); }
uint64_t numberOfChildren(const QVariantMap& node) { return uint64_t(node.value(Children).toList().size()); }

// nullopt covers both an index out of range and an entry that is not a dictionary.
std::optional<QVariantMap> childAtIndex(const QVariantMap& node, qsizetype index) {
  const QVariantList children = childrenOf(node);
  if (index < 0 || index >= children.size() || children[index].typeId() != QMetaType::QVariantMap) return std::nullopt;
  return children[index].toMap();
}

// A node without the entry is ordinary (a folder has none) and passes silently; an entry of
// another type points to a damaged source and is logged.
std::optional<QVariantMap> URIDictionaryOf(const QVariantMap& node) {
  const auto it = node.constFind(URIDictionaryKey);
  if (it == node.constEnd()) return std::nullopt;
  if (it->typeId() != QMetaType::QVariantMap) {
    logWarning(QStringLiteral("Unknown URIDictionary: %1").arg(QString::fromLatin1(it->typeName())));
    return std::nullopt;
  }
  return it->toMap();
}

QString stringURLFromURIDictionary(const QVariantMap& node) {
  const std::optional<QVariantMap> uri = URIDictionaryOf(node);
  return uri ? uri->value(EmptyKey).toString() : QString();
}

web::URL URLFromURIDictionary(const QVariantMap& node) {
  const QString s = stringURLFromURIDictionary(node);
  if (s.isEmpty()) return web::URL();
  // The stricter reading as a URL or path goes first, and the lenient one for typed text is tried
  // only when it fails. A result with neither a scheme nor a file URL is refused.
  web::URL url = web::URLWithStringOrPath(s);
  if (!url) url = web::URLWithUserTypedString(s);
  if (!url || (!url.isFileURL() && url.scheme().isEmpty())) return web::URL();
  return url;
}

QString titleFromURIDictionary(const QVariantMap& node) {
  const std::optional<QVariantMap> uri = URIDictionaryOf(node);
  return uri ? uri->value(TitleKey).toString() : QString();
}

// A node with a URIDictionary takes its title from there even when that title is empty; the
// folder-style Title is not consulted as a fallback.
QString titleOf(const QVariantMap& node) {
  if (node.contains(URIDictionaryKey)) return titleFromURIDictionary(node);
  return node.value(Title).toString();
}

bool autoTabOf(const QVariantMap& node) { return boolValue(node.value(AutoTab)); }

QString iconName(const QVariantMap& node) { return node.value(QStringLiteral("Icon")).toString(); }

QString WebKitStringURL(const QVariantMap& node) {
  const QString s = stringURLFromURIDictionary(node);
  return web::isWebKitStringURL(s) ? s : QString();
}

web::URL WebKitURL(const QVariantMap& node) {
  const QString s = WebKitStringURL(node);
  return s.isEmpty() ? web::URL() : web::URL::fromString(s);
}

// An address that does not parse is left out, so this list can be shorter than the one from
// WebKitStringURLs and the indexes need not match.
QList<web::URL> WebKitURLs(const QVariantMap& node) {
  QList<web::URL> urls;
  for (const QString& s : WebKitStringURLs(node))
    if (const web::URL url = web::URL::fromString(s)) urls.append(url);
  return urls;
}

// Depth first: the node's own address, then those of its children in their stored order.
// Duplicates are kept.
QStringList WebKitStringURLs(const QVariantMap& node) {
  QStringList out;
  const QString own = WebKitStringURL(node);
  if (!own.isEmpty()) out.append(own);
  for (const QVariant& c : childrenOf(node))
    if (c.typeId() == QMetaType::QVariantMap) out += WebKitStringURLs(c.toMap());
  return out;
}

// ---- conversion ----

void convertBookmarkNode(const QVariant& sourceValue, QVariantMap& target, const ConversionKeys& keys) {
  // Handles three shapes in turn: a folder, a leaf with its address under keys.url, and a
  // Safari-style leaf with a URIDictionary. A rejected node leaves `target` untouched, so a caller
  // passes in an empty map and takes a still empty one as "skip". A null name in `keys` stands for
  // the default key.
  if (sourceValue.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap source = sourceValue.toMap();
  const QString childrenKey = keys.children.isNull() ? Children : keys.children;
  const auto children = source.constFind(childrenKey);
  if (children != source.constEnd() && children->typeId() == QMetaType::QVariantList) {
    const QVariantList list = children->toList();
    // Only a list that is empty in the source counts as an empty folder. One whose children are
    // all rejected below is still kept, with an empty list.
    if (list.isEmpty() && !keys.keepEmptyFolders) return;
    const QVariant title = keys.title.isNull() ? QVariant(titleOf(source)) : source.value(keys.title);
    // Starts from the children already in `target`, so converting into a filled folder adds to it
    // instead of replacing its content.
    QVariantList converted = target.value(Children).toList();
    if (title.typeId() == QMetaType::QString && !title.toString().isNull())
      target.insert(Title, isWhite(title.toString()) ? QString(QLatin1String("")) : title.toString());
    if (boolValue(source.value(AutoTab))) target.insert(AutoTab, true);
    for (const QVariant& child : list) {
      QVariantMap node;
      convertBookmarkNode(child, node, keys);
      // An empty node means that the child was rejected, for example for an "about:" address.
      if (!node.isEmpty()) converted.append(node);
    }
    target.insert(Children, converted);
    return;
  }
  // Chrome-style leaves come this way: address and title lie directly in the node and are rebuilt
  // as a URIDictionary. `target` is replaced as a whole.
  if (!keys.url.isNull() && source.contains(keys.url)) {
    const QVariant url = source.value(keys.url);
    if (!isUsableStringURL(url)) return;
    const QString title = source.value(keys.title.isNull() ? Title : keys.title).toString();
    target = bookmarkNode(url.toString(), title);
    return;
  }
  const auto uri = source.constFind(URIDictionaryKey);
  if (uri == source.constEnd() || uri->typeId() != QMetaType::QVariantMap) return;
  // The whole dictionary is copied, so entries other than address and title survive. Where it has
  // no address, the node's URLString fills in; where it has an unusable one, the bookmark is
  // dropped without trying URLString.
  QVariantMap copy = uri->toMap();
  if (copy.contains(EmptyKey)) {
    if (!isUsableStringURL(copy.value(EmptyKey))) return;
  } else {
    const QVariant urlString = source.value(QStringLiteral("URLString"));
    if (!isUsableStringURL(urlString)) return;
    copy.insert(EmptyKey, urlString);
  }
  target.insert(URIDictionaryKey, copy);
}

// Puts the items in as one run, keeping their order: with children a, b and index 1, the items x,
// y give a, x, y, b. A negative index or one past the end appends. The result is false, with the
// folder unchanged, when it has no Children entry or no item qualifies.
bool insertItems(QVariantMap& folder, const QVariantList& items, qsizetype index) {
  if (items.isEmpty() || !folder.contains(Children)) return false;
  QVariantList children = folder.value(Children).toList();
  qsizetype at = index < 0 || index > children.size() ? children.size() : index;
  bool any = false;
  for (const QVariant& item : items) {
    // An item equal to the folder is skipped, so a folder is not placed inside itself.
    if (item.typeId() != QMetaType::QVariantMap || item.toMap() == folder) continue;
    QVariantMap node;
    convertBookmarkNode(item, node, ConversionKeys{});
    children.insert(at++, node);
    any = true;
  }
  if (!any) return false;
  folder.insert(Children, children);
  return true;
}

bool addItems(QVariantMap& folder, const QVariantList& items) {
  // The largest index lies beyond any list, which insertItems takes as "append".
  return insertItems(folder, items, std::numeric_limits<qsizetype>::max());
}

// Lifts the content of a lone top-level folder into the root: a root holding only Bar with a and b
// becomes a root holding a and b. Bar's title is lost in this. It works on one level only, and a
// lone bookmark stays where it is.
void applySingleChildRule(QVariantMap& root) {
  const QVariantList children = root.value(Children).toList();
  if (children.size() != 1 || children[0].typeId() != QMetaType::QVariantMap) return;
  const QVariantMap only = children[0].toMap();
  if (only.contains(Children)) root.insert(Children, only.value(Children));
}

// ---- trees ----

std::optional<QVariantMap> dictionaryWithSafariBookmarks(const BrowserLocations& where) {
  // Drops empty folders and lifts a lone top-level folder, whereas the reader below keeps both as
  // they are.
  return readSafariStyle(safariBookmarksPath(where), false, true);
}

std::optional<QVariantMap> dictionaryWithStrivaneBookmarks(const BrowserLocations& where) {
  return readSafariStyle(strivaneBookmarksPath(where), true, false);
}

// Each member of "roots" that is a dictionary with a non-empty "children" list becomes a top-level
// folder; other members are passed over. QVariantMap sorts its keys, so the folders come in the
// alphabetical order of their keys, not in file order. Below the top level empty folders are kept,
// as the last field of `keys` says.
std::optional<QVariantMap> bookmarksWithChromeJSON(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QVariant roots = doc.object().toVariantMap().value(QStringLiteral("roots"));
  if (roots.typeId() != QMetaType::QVariantMap) return std::nullopt;
  QVariantMap root;
  QVariantList children;
  const ConversionKeys keys{QStringLiteral("children"), QStringLiteral("name"), QStringLiteral("url"), true};
  const QVariantMap map = roots.toMap();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->typeId() != QMetaType::QVariantMap) continue;
    const QVariant list = it->toMap().value(QStringLiteral("children"));
    if (list.typeId() != QMetaType::QVariantList || list.toList().isEmpty()) continue;
    QVariantMap node;
    convertBookmarkNode(*it, node, keys);
    if (!node.isEmpty()) children.append(node);
  }
  root.insert(Children, children);
  applySingleChildRule(root);
  return root;
}

namespace {
std::optional<QVariantMap> readChromeStyle(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return bookmarksWithChromeJSON(f.readAll());
}
}  // namespace

std::optional<QVariantMap> dictionaryWithGoogleChromeBookmarks(const BrowserLocations& where) {
  // Chromium's file is used only when Chrome's is absent and a Chromium path is set. A Chrome file
  // that exists but does not parse is not replaced by Chromium's.
  if (QFileInfo::exists(where.chromeBookmarks) || where.chromiumBookmarks.isEmpty())
    return readChromeStyle(where.chromeBookmarks);
  return readChromeStyle(where.chromiumBookmarks);
}

std::optional<QVariantMap> dictionaryWithBraveBookmarks(const BrowserLocations& where) {
  return readChromeStyle(where.braveBookmarks);
}

// Builds the tree with a stack whose bottom is a copy of the root and whose top is the innermost
// open list. An opening DL pushes a folder titled by the H3 before it; a closing DL pops the
// folder and appends it to the one below. The outermost DL therefore becomes a folder too. The
// root is written back only at the end, with its earlier children kept.
void addNetscapeBookmarks(const QString& html, QVariantMap& root) {
  if (html.isEmpty()) return;
  std::vector<QVariantMap> stack{root};
  QString link, feed, pendingTitle;
  qsizetype linkStart = -1, headingStart = -1;
  formats::GetTagsOfString(html, [&](const formats::MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (kind != formats::TagKindTag || nameStart == NotFound) return false;
    // "<a>", at three units, is the shortest opening tag, so anything shorter is treated as
    // closing. The length test also comes before the look at the second character.
    const bool closing = tagLength < 3 || u[tagStart + 1] == u'/';
    const QString name = QString::fromUtf16(u + nameStart, qsizetype(nameLength)).toUpper();
    if (name == u"H3") {
      if (!closing) {
        // Heading text runs from the end of the opening tag to the start of the closing one. In
        // "<H3>Work</H3>" at position 0 it starts at 0 + 4 = 4 and the closing tag is at 8, which
        // leaves the four units of "Work".
        headingStart = qsizetype(tagStart + tagLength);
        pendingTitle.clear();
      } else if (headingStart >= 0) {
        const QString text = QString::fromUtf16(u + headingStart, qsizetype(tagStart) - headingStart);
        // Tags go before entities are converted; in the other order an escaped "&lt;b&gt;" in a
        // title would turn into a tag and be stripped.
        if (!isWhite(text)) pendingTitle = formats::stringByConvertingEntitiesToCharacters(stripTags(text));
        headingStart = -1;
      }
    } else if (name == u"DL") {
      if (!closing) {
        QVariantMap folder;
        folder.insert(Title, isWhite(pendingTitle) ? QString(QLatin1String("")) : pendingTitle);
        stack.push_back(folder);
        // Cleared once used, so that a following DL without a heading does not inherit this title.
        pendingTitle.clear();
      } else if (stack.size() > 1) {
        // The size test above keeps the root on the stack when a file has more closing than
        // opening DL tags. The folder is appended only now that it is complete, since the parent
        // stores a copy, and a folder without children is dropped.
        QVariantMap top = stack.back();
        stack.pop_back();
        if (numberOfChildren(top) > 0) appendChild(stack.back(), top);
      }
    } else if (name == u"A") {
      const Range tag{tagStart, tagLength};
      if (!closing) {
        link = normalizedLink(formats::attributeOfTagCharacters(u, tag, "HREF"));
        feed.clear();
        linkStart = -1;
        // A rejected link leaves linkStart at -1, so the matching closing tag adds nothing.
        if (link.isEmpty()) return false;
        linkStart = qsizetype(tagStart + tagLength);
        const QString f = normalizedLink(formats::attributeOfTagCharacters(u, tag, "FEEDURL"));
        // A feed address that differs from the link becomes a second bookmark with the same title
        // and the "feed" scheme; an equal one would only repeat the page.
        if (!f.isEmpty() && f != link) {
          const web::URL url = web::URLWithScheme(web::URL::fromString(f), QStringLiteral("feed"));
          if (url.isValid()) feed = url.absoluteString();
        }
      } else if (!link.isEmpty() && linkStart >= 0) {
        const QString title = formats::stringByConvertingEntitiesToCharacters(
            QString::fromUtf16(u + linkStart, std::max<qsizetype>(0, qsizetype(tagStart) - linkStart)));
        appendChild(stack.back(), bookmarkNode(link, title));
        if (!feed.isEmpty()) appendChild(stack.back(), bookmarkNode(feed, title));
        link.clear();
        feed.clear();
        linkStart = -1;
      }
    }
    return false;
  });
  // Folders left open at the end of a damaged file are closed here.
  while (stack.size() > 1) {
    // Innermost first, so each folder has its full content before it is copied into its parent.
    QVariantMap top = stack.back();
    stack.pop_back();
    if (numberOfChildren(top) > 0) appendChild(stack.back(), top);
  }
  root = stack.front();
}

// The paths are not checked for existence; readers skip those they cannot open.
QStringList pathsToFirefoxBookmarks(const BrowserLocations& where) {
  QStringList out;
  for (const QString& folder : firefoxProfileFolders(where)) out.append(folder + QStringLiteral("/bookmarks.html"));
  return out;
}

// Unlike the readers for the other browsers this one has no failure value: without a profile the
// result is an empty map.
QVariantMap dictionaryWithFirefoxBookmarks(const BrowserLocations& where) {
  QVariantMap root;
  for (const QString& path : pathsToFirefoxBookmarks(where)) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    addNetscapeBookmarks(QString::fromUtf8(f.readAll()), root);
  }
  // Firefox keeps its bookmarks in places.sqlite (bookmarks.html exists only
  // after an export): one folder per profile.
  for (const QString& folder : firefoxProfileFolders(where)) {
    // The join leaves out bookmarks without a matching place. Nested folders are not rebuilt:
    // ordering by parent and position keeps the bookmarks of one folder together within a single
    // flat list.
    const QList<QStringList> rows = rowsOfSQLiteQuery(
        folder + QStringLiteral("/places.sqlite"),
        "SELECT b.title, p.url FROM moz_bookmarks b JOIN moz_places p ON b.fk = p.id WHERE b.type = 1 "
        "ORDER BY b.parent, b.position",
        2);
    QVariantMap profile;
    profile.insert(Title, QStringLiteral("Firefox"));
    for (const QStringList& row : rows) {
      const QString url = normalizedLink(row[1]);
      if (!url.isEmpty() && !url.startsWith(QStringLiteral("place:"))) appendChild(profile, bookmarkNode(url, row[0]));
    }
    if (numberOfChildren(profile) > 0) appendChild(root, profile);
  }
  applySingleChildRule(root);
  return root;
}

// The sources are joined in a fixed order, and the single-child rule runs on the merged root. The
// first two are therefore read without it, while the Chrome, Brave and Firefox readers have
// already applied it to their own trees.
QVariantMap dictionaryWithBrowserBookmarks(const BrowserLocations& where) {
  QVariantMap root;
  const std::optional<QVariantMap> safari = readSafariStyle(safariBookmarksPath(where), false, false);
  const std::optional<QVariantMap> strivane = readSafariStyle(strivaneBookmarksPath(where), false, false);
  appendTopLevel(root, safari);
  appendTopLevel(root, strivane);
  // The later tree overwrites the title of the earlier one, so Safari's stands only when the
  // second tree has none.
  for (const auto& tree : {safari, strivane})
    if (tree && tree->contains(Title)) root.insert(Title, tree->value(Title));
  appendTopLevel(root, dictionaryWithGoogleChromeBookmarks(where));
  appendTopLevel(root, dictionaryWithBraveBookmarks(where));
  appendTopLevel(root, dictionaryWithFirefoxBookmarks(where));
  applySingleChildRule(root);
  return root;
}

// The numbers are the only link between the caller's choice and a reader; one that is not listed
// gives nullopt, as does a listed browser whose file cannot be read. Firefox answers with a tree
// in either case.
std::optional<QVariantMap> dictionaryWithBrowserBookmarks(const BrowserLocations& where, int browser) {
  switch (browser) {
    case 1:
      return dictionaryWithFirefoxBookmarks(where);
    case 3:
      return dictionaryWithSafariBookmarks(where);
    case 4:
      return dictionaryWithStrivaneBookmarks(where);
    case 6:
      return dictionaryWithGoogleChromeBookmarks(where);
    case 7:
      return dictionaryWithBraveBookmarks(where);
    default:
      return std::nullopt;
  }
}

std::optional<QVariantMap> dictionaryWithOPML(const QString&) { return std::nullopt; }

// Collects the leaves whose address or title contains the text, ignoring case, in tree order.
// Folder titles are not searched, and folders do not appear in the result. A null text selects
// each leaf that has an address.
QVariantList bookmarksMatchingString(const QVariantMap& root, const QString& text) {
  QVariantList out;
  // std::function gives the lambda a name that it can call for its own recursion.
  std::function<void(const QVariantMap&)> walk = [&](const QVariantMap& node) {
    if (node.contains(Children)) {
      for (const QVariant& c : node.value(Children).toList())
        if (c.typeId() == QMetaType::QVariantMap) walk(c.toMap());
      return;
    }
    const QString url = stringURLFromURIDictionary(node);
    // A null address means that there is no usable URIDictionary or no address in it, so there is
    // nothing to offer even if a title would match.
    if (url.isNull()) return;
    if (text.isNull() || (!url.isEmpty() && url.contains(text, Qt::CaseInsensitive))) {
      out.append(node);
      return;
    }
    const QString title = titleOf(node);
    if (!title.isEmpty() && title.contains(text, Qt::CaseInsensitive)) out.append(node);
  };
  walk(root);
  return out;
}

// ---- URL lists and histories ----

QList<QStringList> rowsOfSQLiteQuery(const QString& path, const char* query, int columns) {
  // A missing file, one that is not a database and a query that does not fit its tables all give
  // an empty list. Each row returned has exactly `columns` entries, so callers index it without a
  // check; `columns` must match the SELECT. If a step fails midway, the rows read so far are
  // returned.
  QList<QStringList> rows;
  if (!QFileInfo(path).isFile()) return rows;
  MemoryDatabase db(path);
  if (!db.handle()) return rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.handle(), query, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    QStringList row;
    for (int i = 0; i < columns; ++i) row.append(columnText(statement, i));
    rows.append(row);
  }
  // The statement must be finalized before `db` goes out of scope, because sqlite3_close() refuses
  // to close a connection that still has one.
  sqlite3_finalize(statement);
  return rows;
}

namespace {
QString safariHistoryPath(const BrowserLocations& where) { return where.library + QStringLiteral("/Safari/History.db"); }
QString strivaneHistoryPath(const BrowserLocations& where) {
  return where.library + QStringLiteral("/Application Support/Strivane/WebHistory.plist");
}
}  // namespace

// Flattens the trees of four browsers and adds the links found in Firefox's exported HTML files,
// without building folders for them. Only the Firefox links are made unique, and since they come
// out of a QSet their order is not fixed.
QStringList arrayWithBrowserBookmarks(const BrowserLocations& where) {
  QVariantMap root;
  appendTopLevel(root, readSafariStyle(safariBookmarksPath(where), false, false));
  appendTopLevel(root, readSafariStyle(strivaneBookmarksPath(where), false, false));
  appendTopLevel(root, dictionaryWithGoogleChromeBookmarks(where));
  appendTopLevel(root, dictionaryWithBraveBookmarks(where));
  QStringList out = WebKitStringURLs(root);
  QSet<QString> firefox;
  for (const QString& path : pathsToFirefoxBookmarks(where)) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString html = QString::fromUtf8(f.readAll());
    formats::GetTagsOfString(html, [&](const formats::MarkupTag& item) {
      const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
      // Accepts only opening tags named exactly "a" in either case. The length is tested first, so
      // the character after '<' is read only when the tag has one.
      if (kind != formats::TagKindTag || tagLength <= 2 || u[tagStart + 1] == u'/' || nameLength != 1 ||
          (u[nameStart] != u'a' && u[nameStart] != u'A'))
        return false;
      const Range tag{tagStart, tagLength};
      for (const char* attribute : {"HREF", "FEEDURL"}) {
        const QString s = normalizedLink(formats::attributeOfTagCharacters(u, tag, attribute));
        if (!s.isEmpty()) firefox.insert(s);
      }
      return false;
    });
  }
  for (const QString& s : firefox) out.append(s);
  return out;
}

// The join yields one row per visit, so a page visited three times is listed three times.
QStringList arrayWithSafariHistory(const BrowserLocations& where) {
  QStringList out;
  for (const QStringList& row :
       rowsOfSQLiteQuery(safariHistoryPath(where),
                         "SELECT i.url FROM history_visits h INNER JOIN history_items i ON h.history_item = i.id", 1))
    out.append(row[0].trimmed());
  return out;
}

QStringList arrayWithStrivaneHistory(const BrowserLocations& where) {
  QStringList out;
  const std::optional<QVariantMap> history = readPropertyListDictionary(strivaneHistoryPath(where));
  if (!history) return out;
  for (const QVariant& entry : history->value(QStringLiteral("WebHistoryDates")).toList()) {
    // A history entry is a flat dictionary with the address directly under EmptyKey, not inside a
    // URIDictionary as in a bookmark.
    const QString url = entry.toMap().value(EmptyKey).toString();
    if (web::isWebKitStringURL(url)) out.append(url);
  }
  return out;
}

QStringList arrayWithBrowserHistories(const BrowserLocations& where) {
  return arrayWithSafariHistory(where) + arrayWithStrivaneHistory(where);
}

// nullopt says that there is no property list or no reading list in it; an empty list says that
// the reading list is there but holds no address. The raw property list is searched because
// conversion would not carry each item's URLString over under that key.
std::optional<QStringList> arrayWithSafariReadingList(const BrowserLocations& where) {
  const std::optional<QVariantMap> plist = readPropertyListDictionary(safariBookmarksPath(where));
  if (!plist) return std::nullopt;
  for (const QVariant& child : plist->value(Children).toList()) {
    const QVariantMap node = child.toMap();
    if (titleOf(node) != u"com.apple.ReadingList") continue;
    QStringList out;
    for (const QVariant& item : node.value(Children).toList()) {
      const QString url = item.toMap().value(QStringLiteral("URLString")).toString();
      if (!url.isEmpty()) out.append(url);
    }
    return out;
  }
  return std::nullopt;
}

// Gives flat items with address and title: Safari's with one per visit, then the property list's,
// then Firefox's with one per page and the most recent first.
QVariantList itemsOfBrowserHistories(const BrowserLocations& where) {
  QVariantList items;
  auto add = [&](const QString& title, const QString& url) {
    if (!web::isWebKitStringURL(url)) return;
    QVariantMap item;
    item.insert(EmptyKey, url);
    item.insert(TitleKey, title);
    items.append(item);
  };
  for (const QStringList& row : rowsOfSQLiteQuery(
           safariHistoryPath(where),
           "SELECT title, url FROM history_visits INNER JOIN history_items ON history_items.id = "
           "history_visits.history_item;",
           2))
    add(row[0], row[1].trimmed());
  // These entries already carry the address under EmptyKey, so they are taken over as stored, with
  // any further keys they have, and do not pass through `add`.
  if (const std::optional<QVariantMap> history = readPropertyListDictionary(strivaneHistoryPath(where)))
    items += history->value(QStringLiteral("WebHistoryDates")).toList();
  // Firefox's history (its database is the only place it keeps it).
  for (const QString& folder : firefoxProfileFolders(where))
    for (const QStringList& row : rowsOfSQLiteQuery(folder + QStringLiteral("/places.sqlite"),
                                                    "SELECT title, url FROM moz_places WHERE visit_count > 0 "
                                                    "ORDER BY last_visit_date DESC",
                                                    2))
      add(row[0], row[1].trimmed());
  return items;
}

// ---- OPML ----

namespace {
// Title and address go through entity conversion because both land inside quoted attributes. A
// node with a Children entry, even an empty one, gets an opening and a closing tag; one without it
// is a self-closed element.
void writeOutline(QString& out, const QVariantMap& node) {
  out += QStringLiteral("<outline text=\"%1\"").arg(formats::stringByConvertingCharactersToStandardEntities(titleOf(node)));
  const QString url = stringURLFromURIDictionary(node);
  if (!url.isEmpty()) out += QStringLiteral(" URL=\"%1\"").arg(formats::stringByConvertingCharactersToStandardEntities(url));
  if (node.contains(Children)) {
    out += QStringLiteral(">\n");
    for (const QVariant& c : node.value(Children).toList())
      if (c.typeId() == QMetaType::QVariantMap) writeOutline(out, c.toMap());
    out += QStringLiteral("</outline>\n");
  } else {
    out += QStringLiteral("/>\n");
  }
}
}  // namespace

bool writeOPMLToFile(const QVariantMap& root, const QString& path, bool atomically) {
  if (path.isEmpty()) return false;
  // The document title is the file name without its last suffix: "my.list.opml" gives "my.list".
  const QString title = formats::stringByConvertingCharactersToStandardEntities(QFileInfo(path).completeBaseName());
  QString out = QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"1.0\">\n<head><title>%1</title></head>\n"
                    "<body>\n")
                    .arg(title);
  // The outlines are appended after arg() has filled in the header, so a "%1" in a bookmark's
  // title is not mistaken for a placeholder.
  for (const QVariant& c : root.value(Children).toList())
    if (c.typeId() == QMetaType::QVariantMap) writeOutline(out, c.toMap());
  out += QStringLiteral("</body>\n</opml>\n");
  const QByteArray bytes = out.toUtf8();
  if (atomically) {
    AtomicFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // A short write returns before commit(), so the incomplete content is not put in place.
    if (f.write(bytes) != bytes.size()) return false;
    return f.commit();
  }
  QFile f(path);
  // This way truncates the target first, so a failed write leaves a partial file behind and the
  // old content is gone.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size();
}

}  // namespace orvix::robot
