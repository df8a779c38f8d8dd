/*
 * Fills a menu from a folder: plain subfolders become submenus of the same kind, and other entries
 * become items whose title, shortcut, separators and order come from the file name. A menu is
 * built when it is about to open, and again only when the folder's modification stamp has changed;
 * submenus do the same on their own opening, so a deep tree is read one level at a time. A build
 * lists the entries, drops links that lead back into the tree, sorts folders and files apart, and
 * puts them between the leading and trailing items. File icons are added afterwards, in a pass
 * that runs at each opening. The same naming and icon helpers also make single toolbar items.
 */
#include "ui/menus/files_menu.h"

#include <sys/stat.h>
#include <unicode/coll.h>
#include <cstring>
#include <unicode/locid.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>
#include <QToolBar>
#include <algorithm>
#include <memory>

#include "platform/log.h"
#include "services/file_manager_extensions.h"
#include "services/icons/workspace_icons.h"
#include "services/link_resolution.h"
#include "services/process_queries.h"
#include "services/scripts.h"
#include "text/character_tables.h"
#include "text/paths.h"
#include "ui/menus/localization.h"
#include "ui/menus/menu_extensions.h"
#include "ui/menus/strings_table.h"

namespace orvix::ui {

namespace {

constexpr char IndentationProperty[] = "orvixIndentationLevel";
// Marks the items made for files, so that the icon pass leaves folder, leading and trailing items
// alone.
constexpr char FileItemProperty[] = "orvixFilesMenuFile";
// Compared with the length of ancestorPaths, which counts the menu's own folder, so a linked
// folder is dropped once 16 folders are on the way. Real folders are not limited.
constexpr int MaximumAncestors = 15;

// Closing slashes are dropped first, so "/x/Tool.app/" still ends in ".app"; a lone "/" is kept.
bool hasSuffixNoCase(const QString& path, std::initializer_list<const char16_t*> suffixes) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  for (const char16_t* s : suffixes)
    if (p.endsWith(QStringView(s), Qt::CaseInsensitive)) return true;
  return false;
}

// Inner underscores stay, so "__a_b_" gives "a_b". A name of underscores only gives an empty
// string, as the second loop stops at start.
QString trimUnderscores(const QString& s) {
  qsizetype start = 0, end = s.size();
  while (start < end && s[start] == u'_') ++start;
  while (end > start && s[end - 1] == u'_') --end;
  return s.mid(start, end - start);
}

QString trimWhite(const QString& s) {
  const uint8_t* white = text::whiteCharacterSetRep();
  qsizetype start = 0, end = s.size();
  while (start < end && text::characterIsMember(white, s[start].unicode())) ++start;
  while (end > start && text::characterIsMember(white, s[end - 1].unicode())) --end;
  return s.mid(start, end - start);
}

// The folder's own modification time in nanoseconds; 0 when unreadable.
int64_t modificationStamp(const QString& path, QDateTime* date) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    if (date) *date = QDateTime();
    return 0;
  }
  // The stamp keeps full nanoseconds for comparing, so two changes within one millisecond can
  // still differ; the date is cut to milliseconds. 1.5 seconds give 1500000000 and 1500.
  const int64_t ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (date) *date = QDateTime::fromMSecsSinceEpoch(ns / 1000000, Qt::UTC);
  return ns;
}

// The user's locale for sorting; the C locale (ICU's "en_US_POSIX", which
// orders by code point) sorts by the common root rules instead.
icu::Locale collationLocale() {
  const icu::Locale locale = icu::Locale::getDefault();
  if (std::strcmp(locale.getVariant(), "POSIX") == 0 || *locale.getLanguage() == 0) return icu::Locale::getRoot();
  return locale;
}

// Without regard to case, by the user's locale.
int compareNames(const QString& a, const QString& b) {
  // Made once per thread at its first comparison, so a later change of the default locale is not
  // noticed. Secondary strength ignores case but not accents: "a" equals "A" but not "ä". If ICU
  // gives no collator, Qt's comparison stands in.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(collationLocale(), status));
    if (U_FAILURE(status)) c.reset();
    if (c) c->setStrength(icu::Collator::SECONDARY);
    return c;
  }();
  if (!collator) return a.compare(b, Qt::CaseInsensitive);
  UErrorCode status = U_ZERO_ERROR;
  return collator->compare(reinterpret_cast<const char16_t*>(a.utf16()), int32_t(a.size()),
                           reinterpret_cast<const char16_t*>(b.utf16()), int32_t(b.size()), status);
}

QString lastComponent(const QString& path) { return QFileInfo(path).fileName(); }

// Titles and sort keys come from path, so a link shows its own name; the kind, the icon and the
// path handed to the action come from itemPath.
struct Entry {
  QString path;      // as listed in the folder
  QString itemPath;  // links resolved
  bool folder = false;
};

// The entries the menu lists (recursion test left to the caller).
std::vector<Entry> listEntries(const QString& folder, bool scripts) {
  std::vector<Entry> entries;
  QDir dir(folder);
  // Left unsorted because the menu sorts by its own keys later. A folder that cannot be read gives
  // an empty list, and so a menu without entries.
  const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                          QDir::Unsorted);
  const bool sandboxed = services::isSandboxed();
  for (const QString& name : names) {
    if (name.isEmpty() || name.startsWith(u'.')) continue;  // hidden files are dot files here
    Entry e;
    e.path = dir.filePath(name);
    e.itemPath = sandboxed ? e.path : services::stringByResolvingAliasFileAtPath(e.path);
    const QFileInfo info(e.itemPath);
    if (!info.exists()) continue;  // a dangling link lists nothing
    // The tests look at the link's target, so a link to a package counts as the package. A package
    // is a folder on disk but becomes a single item. With scripts set, other files drop out while
    // plain folders stay, even those that hold no script.
    if (!info.isDir() || isPackagePath(e.itemPath)) {
      if (scripts && !isScriptPath(e.itemPath)) continue;
      e.folder = false;
    } else {
      e.folder = true;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

// Goes by the ending alone and does not look at the disk, so a plain file with such a name passes
// too.
bool isPackagePath(const QString& path) {
  return hasSuffixNoCase(path, {u".vxBase2", u".vxCloud", u".scptd", u".vxTemplate", u".templatescriptd",
                                u".textbundle", u".app"});
}

// The type and the ending are tried first, then the execute permission. The permission counts for
// regular files only, since on a folder it merely means that it can be entered.
bool isScriptPath(const QString& path) {
  if (services::isAppleScriptFile(path)) return true;
  const QString extension = QFileInfo(path).suffix();
  for (const char16_t* e : {u"app", u"workflow", u"js"})
    if (extension.compare(QStringView(e), Qt::CaseInsensitive) == 0) return true;
  // Executable files are this system's runnable scripts.
  return QFileInfo(path).isFile() && services::isExecutableScriptFile(path);
}

QString displayNameWithoutMarks(const QString& name) {
  const QString trimmed = trimUnderscores(name);
  const uint8_t* digits = text::digitCharacterSetRep();
  const uint8_t* space = text::spaceCharacterSetRep();
  qsizetype i = 0;
  while (i < trimmed.size() && (text::characterIsMember(digits, trimmed[i].unicode()) || trimmed[i] == u'.')) ++i;
  // "01) Export" stops at the bracket with i = 2 and gives "Export". "3D" stays, because no
  // bracket or space follows the digit; "2024" and "12)" stay, because nothing would be left to
  // show.
  if (i >= 1 && i < trimmed.size() - 1 &&
      (trimmed[i] == u')' || text::characterIsMember(space, trimmed[i].unicode())))
    return trimWhite(trimmed.mid(i + 1));
  return trimmed;
}

// Tries the given table, then the package's own names in the current language, then its English
// ones, and last the plain name. The table is asked for the name without its marks, so "01)
// Export" is looked up as "Export".
QString localizedNameForPath(const QString& name, const QString& path, const QString& table) {
  const QString shown = displayNameWithoutMarks(name);
  if (!table.isEmpty()) {
    const QString translated = StringsBundle::mainBundle().localizedString(shown, table);
    // An unchanged string counts as "no translation", so the search goes on to the package's own
    // names.
    if (translated != shown) return translated;
  }
  if (hasSuffixNoCase(path, {u".vxTemplate", u".templatescriptd", u".scptd"})) {
    const auto names = readStringsTable(path + u"/Contents/Resources/LocalizedNames.strings"_qs);
    if (names) {
      if (auto it = names->constFind(currentLanguageCode()); it != names->constEnd()) return *it;
      if (auto it = names->constFind(u"en"_qs); it != names->constEnd()) return *it;
    }
  }
  return shown;
}

// "_01) Export___x_" asks for a separator on both sides; the part before the three underscores,
// "_01) Export", gives the title "Export", and the "x_" after them is trimmed to the key text "x".
// With keyEquivalents off, that last part is still cut from the title.
FileItemName parseFileItemName(const QString& name, bool keyEquivalents) {
  FileItemName result;
  result.separatorBefore = name.startsWith(u'_');
  result.separatorAfter = name.endsWith(u'_');
  const qsizetype mark = name.indexOf(u"___");
  if (mark >= 0) {
    result.titlePart = name.left(mark);
    if (keyEquivalents)
      result.keyEquivalent = keyEquivalentAndModifierMask(trimUnderscores(name.mid(mark + 3)), &result.modifierMask);
    // A modifier mask without a key means nothing, so what the parser may have written there is
    // cleared.
    if (result.keyEquivalent.isEmpty()) result.modifierMask = 0;
  } else {
    result.titlePart = name;
  }
  result.title = displayNameWithoutMarks(result.titlePart);
  return result;
}

// --- FilesMenu ------------------------------------------------------------------------

FilesMenu::FilesMenu(const QString& path, const FilesMenuSettings& settings, QWidget* parent)
    : QMenu(parent),
      leadingItems_(settings.leadingItems),
      trailingItems_(settings.trailingItems),
      path_(path),
      table_(settings.table),
      action_(settings.action),
      target_(settings.target),
      scripts_(settings.scripts),
      keyEquivalents_(settings.keyEquivalents),
      folderIcons_(settings.folderIcons) {
  setFillsWhenShown(this, true);
  // Until this first runs the menu is empty; the leading and trailing items are missing too.
  connect(this, &QMenu::aboutToShow, this, &FilesMenu::menuNeedsUpdate);
}

FilesMenu::~FilesMenu() = default;

// Links are resolved anew at each call, so a link that is pointed elsewhere leads to the new
// folder at the next opening.
QString FilesMenu::path() const { return services::stringByResolvingLinksInPath(path_); }

void FilesMenu::setDate(const QDateTime& date) {
  date_ = date;
  // An invalid date is the way to force a rebuild at the next opening. A valid one changes nothing
  // about that, as the stamp still decides.
  if (!date.isValid()) stamp_ = 0;
}

QString FilesMenu::nameWithoutExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  // "a.b.txt" gives "a.b". A name with its only dot at the start or its last dot at the end stays
  // whole, and so does "1. Export", because a part with a space in it is no extension.
  if (dot <= 0 || dot == name.size() - 1) return name;
  const QStringView extension = QStringView(name).mid(dot + 1);
  for (QChar c : extension)
    if (c.isSpace()) return name;
  return name.left(dot);
}

// Starts with the menu's own folder and climbs to the first menu that is not a FilesMenu. The
// paths are free of links, as the recursion test needs them to be.
QStringList FilesMenu::ancestorPaths() const {
  QStringList paths{path()};
  for (const QMenu* m = supermenu(this); m; m = supermenu(m)) {
    const auto* files = qobject_cast<const FilesMenu*>(m);
    if (!files) break;
    paths << files->path();
  }
  return paths;
}

// The leading and trailing items are not handed down, so they appear in the top menu only. The
// submenu must be a child of this menu, because the rebuild deletes only submenus it is the parent
// of.
FilesMenu* FilesMenu::makeSubmenu(const QString& folder) {
  return new FilesMenu(folder,
                       {.action = action_,
                        .target = target_,
                        .table = table_,
                        .keyEquivalents = keyEquivalents_,
                        .scripts = scripts_,
                        .folderIcons = folderIcons_},
                       this);
}

void FilesMenu::menuNeedsUpdate() {
  const QString folder = path();
  QDateTime folderDate;
  const int64_t stamp = modificationStamp(folder, &folderDate);
  // Adding, removing or renaming an entry changes the folder's stamp; editing a file inside it
  // does not. A stamp of 0 means the folder could not be read, and such a menu is rebuilt at each
  // opening.
  if (!(date_.isValid() && stamp == stamp_ && stamp != 0)) {
    const QStringList ancestors = ancestorPaths();

    // Items of the last build go; the submenus made for them too.
    // (A parent rebuilds only while it is about to open, when none of its
    // submenus is open: they can go at once.)
    const QList<QAction*> old = actions();
    for (auto it = old.crbegin(); it != old.crend(); ++it) {
      QAction* a = *it;
      removeAction(a);
      // These are only taken out, since they are added again below; deleting them would leave dead
      // pointers in both lists.
      if (leadingItems_.contains(a) || trailingItems_.contains(a)) continue;
      if (auto* sub = qobject_cast<FilesMenu*>(a->menu()); sub && sub->parent() == this)
        delete sub;  // its item goes with it
      else if (a->parent() == this)
        delete a;
    }
    addActions(leadingItems_);

    std::vector<Entry> folders, files;
    for (Entry& e : listEntries(folder, scripts_)) {
      if (!e.folder) {
        files.push_back(std::move(e));
        continue;
      }
      // The folder's own path is already free of links, so the two paths differ only when the
      // entry itself is a link. Real subfolders cannot form a loop and skip the test.
      if (e.itemPath.compare(e.path, Qt::CaseInsensitive) != 0) {
        // A linked folder must not lead back into the tree or go deeper
        // than the ancestor limit.
        bool recursive = ancestors.size() > MaximumAncestors || text::pathIsInDirectories(e.itemPath, ancestors);
        // The test above catches a target inside the tree; this one catches a target that contains
        // it. In a menu for /a/b, a link to /a would list b once more, and so on without end.
        for (const QString& ancestor : ancestors)
          if (!recursive && text::pathIsInDirectory(ancestor, e.itemPath)) recursive = true;
        if (recursive) {
          logWarning(QStringLiteral("Skipped recursive link %1").arg(e.path));
          continue;
        }
      }
      folders.push_back(std::move(e));
    }

    auto folderKey = [&](const Entry& e) {
      const QString name = lastComponent(e.path);
      return table_.isEmpty() ? name : StringsBundle::mainBundle().localizedString(name, table_);
    };
    // The keys keep marks that the titles drop, so "01) Zoom" comes before "02) Add". Only folder
    // keys are translated, and only with a table. The pointers go into folders and files, which
    // must not grow from here on.
    std::vector<std::pair<QString, Entry*>> sortedFolders, sortedFiles;
    for (Entry& e : folders) sortedFolders.emplace_back(folderKey(e), &e);
    for (Entry& e : files) sortedFiles.emplace_back(trimUnderscores(lastComponent(e.path)), &e);
    auto byKey = [](const auto& a, const auto& b) { return compareNames(a.first, b.first) < 0; };
    // The sort is stable, so names that differ only in case keep the order in which the folder
    // listed them.
    std::stable_sort(sortedFolders.begin(), sortedFolders.end(), byKey);
    std::stable_sort(sortedFiles.begin(), sortedFiles.end(), byKey);

    const QSize iconSize(16, 16);
    for (const auto& [key, e] : sortedFolders) {
      const QString base = nameWithoutExtension(lastComponent(e->path));
      FilesMenu* submenu = makeSubmenu(e->itemPath);
      // The item belongs to the submenu, which is why the rebuild deletes the submenu and not this
      // action.
      QAction* item = submenu->menuAction();
      item->setText(localizedNameForPath(base, e->itemPath, table_));
      if (indentationLevel_ != 0) item->setProperty(IndentationProperty, indentationLevel_);
      if (folderIcons_) {
        // A folder's own icon is read afresh; the others share the cached folder icon.
        const QImage icon = services::existsCustomIconForPath(e->itemPath, true)
                                ? services::iconForFile(e->itemPath, true, iconSize)
                                : services::cachedIconForFile(e->itemPath, true, iconSize);
        item->setIcon(QIcon(QPixmap::fromImage(icon)));
      }
      if (base.startsWith(u'_')) addSeparatorItemIfNecessary(this);
      // Called when the item has its title and icon but is not yet in the menu; the call for file
      // items comes at the same point, though those have no icon yet.
      didCreateFolderItem(item);
      addAction(item);
      if (base.endsWith(u'_')) addSeparator();
    }
    if (!folderIcons_) addSeparatorItemIfNecessary(this);

    for (const auto& [key, e] : sortedFiles) {
      const QString base = nameWithoutExtension(lastComponent(e->path));
      const FileItemName parsed = parseFileItemName(base, keyEquivalents_);
      // Takes the title part, so the shortcut text after the three underscores is not shown.
      auto* item = new QAction(localizedNameForPath(parsed.titlePart, e->itemPath, table_), this);
      if (!action_.isEmpty() || target_) setAction(item, action_, target_);
      if (!parsed.keyEquivalent.isEmpty()) setKeyEquivalent(item, parsed.keyEquivalent, parsed.modifierMask);
      if (indentationLevel_ != 0) item->setProperty(IndentationProperty, indentationLevel_);
      // The resolved path is what the icon pass reads back from the item.
      item->setData(e->itemPath);
      item->setProperty(FileItemProperty, true);
      if (parsed.separatorBefore) addSeparatorItemIfNecessary(this);
      didCreateFileItem(item);
      addAction(item);
      if (parsed.separatorAfter) addSeparator();
    }

    addActions(trailingItems_);
    // Both values were read before the folder was listed. A change during the build therefore
    // leaves an older stamp here, and the next opening builds again; reading them now could hide
    // that change.
    date_ = folderDate;
    stamp_ = stamp;
    ++buildCount_;
    // Edited scripts run afresh.
    services::clearCacheForStaticScripts();
  }
  // Runs at each opening, rebuilt or not, so an item that got no icon last time is tried again.
  for (QAction* a : actions())
    if (a->property(FileItemProperty).toBool()) validateFilesMenuItem(a);
}

// Looks one level deep and applies the scripts filter; a subfolder counts even when it is empty.
bool FilesMenu::pathContainsItems() const { return !listEntries(path(), scripts_).empty(); }

// The copy has no date yet and builds itself at its first opening. It shares the leading and
// trailing actions with this menu instead of copying them, so they must stay alive as long as
// either menu.
FilesMenu* FilesMenu::copy(QWidget* parent) const {
  auto* menu = new FilesMenu(path_,
                             {.action = action_,
                              .target = target_,
                              .table = table_,
                              .keyEquivalents = keyEquivalents_,
                              .scripts = scripts_,
                              .folderIcons = folderIcons_,
                              .leadingItems = leadingItems_,
                              .trailingItems = trailingItems_},
                             parent);
  menu->setIndentationLevel(indentationLevel_);
  return menu;
}

// --- File toolbar items and icons -----------------------------------------------------

QAction* fileToolbarItem(const QString& identifier, const QString& path, const QString& table, QObject* parent) {
  // The home folder is put in only for the lookups here, so "~/Tools" becomes the home path
  // followed by "/Tools".
  const QString expanded = path.startsWith(u'~') ? QDir::homePath() + path.mid(1) : path;
  // A path that does not exist gives null, which callers must expect.
  if (!QFileInfo::exists(expanded)) return nullptr;
  auto* item = new QAction(parent);
  item->setObjectName(identifier);
  const QString base = FilesMenu::nameWithoutExtension(QFileInfo(expanded).fileName());
  // Cuts the name where parseFileItemName does, but a toolbar item has no use for the shortcut
  // part.
  const qsizetype mark = base.indexOf(u"___");
  const QString name = localizedNameForPath(mark >= 0 ? base.left(mark) : base, expanded, table);
  item->setText(name);
  item->setIconText(name);
  item->setIcon(QIcon(QPixmap::fromImage(services::cachedIconForFile(expanded, true, QSize(32, 32)))));
  item->setToolTip(path);
  // Kept as the caller wrote it, with the "~"; fileToolbarItemPath expands it each time it is
  // read.
  item->setData(path);
  return item;
}

QString fileToolbarItemPath(const QAction* item) {
  if (!item) return QString();
  const QString path = item->data().toString();
  return path.startsWith(u'~') ? QDir::homePath() + path.mid(1) : path;
}

void validateFilesMenuItem(QAction* item) {
  // An item that already has an icon keeps it until a rebuild replaces the item, so a later change
  // of the file's icon does not show before then.
  if (!item || !item->icon().isNull()) return;
  const QString path = item->data().toString();
  if (path.isEmpty()) return;
  const QSize size(16, 16);
  // Applications and items with an icon of their own (a package folder with
  // a ".directory" icon) are read afresh, every other file by its type.
  QImage icon;
  if (QFileInfo(path).suffix().compare(u"app", Qt::CaseInsensitive) == 0 || services::existsCustomIconForPath(path))
    icon = services::iconForFile(path, true, size);
  else
    icon = services::cachedIconForFile(path, true, size);
  if (!icon.isNull()) item->setIcon(QIcon(QPixmap::fromImage(icon)));
}

}  // namespace orvix::ui
