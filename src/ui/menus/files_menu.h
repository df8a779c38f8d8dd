// A menu that mirrors a folder tree: every visible sub-folder is a submenu
// of the same kind, every file (or every runnable script, in scripts mode)
// an item whose represented object is the file's path. The menu rebuilds
// itself when it is about to show, and only when the folder's modification
// time changed since the last build; sub-folders fill when first opened.
//
// Names carry presentation marks: an ordering prefix ("10) Word", "2. Word"
// show as "Word"), a leading "_" puts a separator before the item and a
// trailing "_" one after it, and "___" starts a shortcut text ("Word___Cmd-K"
// shows "Word" with Cmd-K when key equivalents are on). Hidden entries are
// those whose names begin with "."; symbolic links stand for aliases, and a
// linked folder that leads back into the tree (or lies 16 menus deep) is
// skipped with "WARNING: Skipped recursive link %@".
//
//   auto* scripts = new FilesMenu(folder, {.action = "runScript", .target = controller,
//                                          .keyEquivalents = true, .scripts = true});
//   menuBar->addMenu(scripts)->setText(tr("Scripts"));
#pragma once

#include <QAction>
#include <QDateTime>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>

class QToolBar;

namespace orvix::ui {

// Folders that count as documents: ".vxBase2", ".vxCloud", ".scptd",
// ".vxTemplate", ".templatescriptd", ".textbundle" (any case), and
// application bundles ending in ".app".
bool isPackagePath(const QString& path);
// A script by the services' script test, or extension "app", "workflow",
// "js" (any case).
bool isScriptPath(const QString& path);

// The ordering prefix and "_" marks removed from a name (no extension).
QString displayNameWithoutMarks(const QString& name);
// The shown name of an entry: marks removed, then the table's translation
// (main bundle) when it differs, or a package's
// "Contents/Resources/LocalizedNames.strings" entry for the current
// language, else "en".
QString localizedNameForPath(const QString& name, const QString& path, const QString& table);

// Title and shortcut of a file name without extension: the text before the
// first "___" and the shortcut text after it ("_" trimmed).
struct FileItemName {
  QString titlePart;      // the text before "___" (the whole name without one)
  QString title;          // titlePart without its marks
  QString keyEquivalent;  // empty: none
  uint32_t modifierMask = 0;
  bool separatorBefore = false;
  bool separatorAfter = false;
};
FileItemName parseFileItemName(const QString& nameWithoutExtension, bool keyEquivalents);

// What a files menu invokes, how it names and shows its items, and the fixed
// items around them; submenus and copies take the same settings.
struct FilesMenuSettings {
  QByteArray action;                   // the slot a file item invokes on `target` with its path
  QObject* target = nullptr;           // the object whose `action` a file item invokes
  QString table;                       // the strings table that translates shown names; empty: none
  bool keyEquivalents = false;         // "___" in a file name gives its item a shortcut
  bool scripts = false;                // list only runnable scripts among the files
  bool folderIcons = false;            // folder items show their icons (and no separator follows them)
  QList<QAction*> leadingItems = {};   // items placed before the folder's entries
  QList<QAction*> trailingItems = {};  // items placed after the folder's entries
};

class FilesMenu : public QMenu {
  Q_OBJECT
 public:
  FilesMenu(const QString& path, const FilesMenuSettings& settings, QWidget* parent = nullptr);
  ~FilesMenu() override;

  // The folder with symbolic links resolved.
  QString path() const;
  QString table() const { return table_; }
  QByteArray action() const { return action_; }
  QObject* target() const { return target_; }
  bool scripts() const { return scripts_; }
  bool keyEquivalents() const { return keyEquivalents_; }
  bool folderIcons() const { return folderIcons_; }
  void setFolderIcons(bool on) { folderIcons_ = on; }
  int indentationLevel() const { return indentationLevel_; }
  void setIndentationLevel(int level) { indentationLevel_ = level; }
  const QList<QAction*>& leadingItems() const { return leadingItems_; }
  const QList<QAction*>& trailingItems() const { return trailingItems_; }
  // The folder's modification time at the last build; null forces one.
  QDateTime date() const { return date_; }
  void setDate(const QDateTime& date);

  // Rebuilds when the folder changed (what opening the menu does), then
  // gives file items their icons.
  void menuNeedsUpdate();
  // Name without extension: the text before the last "." when what
  // follows it is a non-empty extension without blanks.
  static QString nameWithoutExtension(const QString& name);
  // The folder holds something the menu would list.
  bool pathContainsItems() const;
  // A new menu for the same folder and settings; it builds when it opens.
  virtual FilesMenu* copy(QWidget* parent = nullptr) const;
  // Number of rebuilds so far (tests and benchmarks).
  int buildCount() const { return buildCount_; }

 protected:
  // Hooks called for each new item just before it is added.
  virtual void didCreateFolderItem(QAction*) {}
  virtual void didCreateFileItem(QAction*) {}
  // The submenu of a folder: a menu of the same class.
  virtual FilesMenu* makeSubmenu(const QString& folder);

 private:
  QStringList ancestorPaths() const;
  QList<QAction*> leadingItems_;
  QList<QAction*> trailingItems_;
  QString path_;
  QString table_;
  QByteArray action_;
  QPointer<QObject> target_;
  bool scripts_ = false;
  bool keyEquivalents_ = false;
  bool folderIcons_ = false;
  int indentationLevel_ = 0;
  QDateTime date_;
  int64_t stamp_ = 0;  // the modification time in nanoseconds, with date_
  int buildCount_ = 0;
};

// A toolbar item that stands for a file: its identifier is the path, its
// text the file's shown name (cut at "___"), its icon the file's, its tool
// tip the path. Null when no file exists there.
QAction* fileToolbarItem(const QString& identifier, const QString& path, const QString& table = QString(),
                         QObject* parent = nullptr);
// The item's path ("~" expanded).
QString fileToolbarItemPath(const QAction* item);
// Gives a file item its 16 x 16 icon when it has none yet.
void validateFilesMenuItem(QAction* item);

}  // namespace orvix::ui
