/*
 * Checks how file names become menu titles, shortcuts and separators, and how a menu mirrors a
 * real folder tree. The fixture builds a fresh temporary tree for each test, and menus are filled
 * by calling menuNeedsUpdate() directly, so nothing has to be shown on screen. The resulting items
 * are flattened into strings by shown() and compared as whole lists, which checks order and
 * separators along with titles. Log output is caught through a replaced sink where skipped links
 * matter.
 */
#include "ui/menus/files_menu.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/log.h"
#include "ui/menus/menu_extensions.h"
#include "ui/menus/strings_table.h"

namespace orvix::ui {
namespace {

TEST(FilesMenuNames, MarksAndPrefixes) {
  // A prefix goes only when a name remains after it: "10) Word" gives "Word", while "1)" and
  // "2024" stay whole. Letters inside the number ("12x Word"), a missing number (") Word") and a
  // non-ASCII digit also leave the name alone.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"10) Word", u"Word"},    {u"2. Word", u"Word"},   {u"1.2.3 Word  ", u"Word"}, {u"2024", u"2024"},
      {u"1)", u"1)"},            {u"12x Word", u"12x Word"}, {u") Word", u") Word"},  {u"__Name__", u"Name"},
      {u"_3) Deep_", u"Deep"},   {u"٣) Arabic digit", u"Arabic digit"},
  };
  for (const auto& [name, shown] : cases)
    EXPECT_EQ(displayNameWithoutMarks(QString::fromUtf16(name)), QString::fromUtf16(shown))
        << QString::fromUtf16(name).toStdString();

  // The first "___" splits this into "_10) Word" and "Cmd-K_". The leading "_" sets
  // separatorBefore, the final "_" of the shortcut text sets separatorAfter, and the key arrives
  // in lower case with Command held apart in the mask.
  const FileItemName parsed = parseFileItemName(u"_10) Word___Cmd-K_"_qs, true);
  EXPECT_EQ(parsed.title, u"Word"_qs);
  EXPECT_EQ(parsed.keyEquivalent, u"k"_qs);
  EXPECT_EQ(parsed.modifierMask, CommandKeyMask);
  EXPECT_TRUE(parsed.separatorBefore);
  EXPECT_TRUE(parsed.separatorAfter);
  EXPECT_TRUE(parseFileItemName(u"Word___Cmd-K"_qs, false).keyEquivalent.isEmpty());
  EXPECT_EQ(FilesMenu::nameWithoutExtension(u"report.final.txt"_qs), u"report.final"_qs);
  // What follows the last "." here is " Word", which contains a blank, so it is no extension. In
  // ".profile" nothing precedes the dot, and the name stays whole.
  EXPECT_EQ(FilesMenu::nameWithoutExtension(u"2. Word"_qs), u"2. Word"_qs);
  EXPECT_EQ(FilesMenu::nameWithoutExtension(u".profile"_qs), u".profile"_qs);
}

class FilesMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.filePath(u"Scripts"_qs);
    for (const char* d : {"Scripts/2024", "Scripts/1)", "Scripts/3 Reports", "Scripts/Book.textbundle", "Scripts/Tool.app",
                          "Scripts/Template.vxTemplate/Contents/Resources", "Outside"})
      QDir().mkpath(dir_.filePath(QString::fromUtf8(d)));
    file(u"Scripts/_10) Word___Cmd-K_.sh"_qs, "#!/bin/sh\necho hi\n", true);
    file(u"Scripts/notes.txt"_qs, "notes", false);
    file(u"Scripts/.hidden"_qs, "x", true);
    file(u"Scripts/Template.vxTemplate/Contents/Resources/LocalizedNames.strings"_qs,
         "\"de\" = \"Vorlage (de)\";\n\"en\" = \"Template (en)\";\n", false);
    // This link points at the parent of the menu's root, so following it would lead back into the
    // tree. "Elsewhere" below points at a sibling folder instead and must be listed.
    ASSERT_EQ(::symlink(QFile::encodeName(dir_.path()).constData(), QFile::encodeName(root_ + u"/loop"_qs).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir_.filePath(u"Outside"_qs)).constData(),
                        QFile::encodeName(root_ + u"/Elsewhere"_qs).constData()),
              0);
  }
  // Sinks set by the tests capture a local list by reference. That list is gone once the test body
  // returns, so the sink has to be replaced here before anything else logs.
  void TearDown() override { setLogSink({}); }
  void file(const QString& relative, const QByteArray& data, bool executable) {
    QFile f(dir_.filePath(relative));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner);
  }
  // Writes a separator as "-", a submenu with a trailing "/" and a shortcut in angle brackets, as
  // in "Word <Ctrl+K>".
  static QStringList shown(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) {
      if (a->isSeparator()) {
        out << u"-"_qs;
        continue;
      }
      QString s = a->text();
      if (a->menu()) s += u"/"_qs;
      if (!a->shortcut().isEmpty()) s += u" <"_qs + a->shortcut().toString() + u">"_qs;
      out << s;
    }
    return out;
  }
  QTemporaryDir dir_;
  QString root_;
};

TEST_F(FilesMenuTest, MirrorsTheFolderWithItsNamingRules) {
  QStringList lines;
  setLogSink([&](const QByteArray& line) { lines << QString::fromUtf8(line); });
  FilesMenu menu(root_, {.action = "run", .keyEquivalents = true});
  menu.menuNeedsUpdate();
  // Order follows the file names, not the shown titles: "3 Reports" sorts before "Elsewhere"
  // though it shows as "Reports". The separator after the folders and the one asked for by the
  // leading "_" of the Word file merge into one.
  EXPECT_EQ(shown(&menu), (QStringList{u"1)/"_qs, u"2024/"_qs, u"Reports/"_qs, u"Elsewhere/"_qs, u"-"_qs,
                                       u"Word <Ctrl+K>"_qs, u"-"_qs, u"Book"_qs, u"notes"_qs, u"Template (en)"_qs,
                                       u"Tool"_qs}));
  // The warning names the link by its own place in the tree, not by its target.
  EXPECT_EQ(lines, QStringList{u"WARNING: Skipped recursive link "_qs + root_ + u"/loop\n"_qs});
  // Items stand for their files.
  QAction* word = itemWithRepresentedObject(&menu, root_ + u"/_10) Word___Cmd-K_.sh"_qs);
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(actionOf(word), "run");
  EXPECT_TRUE(menu.pathContainsItems());

  // Scripts only: the text bundle, notes and the template go; the
  // application and the executable stay.
  FilesMenu scripts(root_, {.action = "run", .scripts = true});
  scripts.menuNeedsUpdate();
  // Without key equivalents the "___Cmd-K_" part is still cut from the title and its closing "_"
  // still adds a separator; only the shortcut is gone.
  EXPECT_EQ(shown(&scripts), (QStringList{u"1)/"_qs, u"2024/"_qs, u"Reports/"_qs, u"Elsewhere/"_qs, u"-"_qs, u"Word"_qs,
                                          u"-"_qs, u"Tool"_qs}));
}

TEST_F(FilesMenuTest, FolderIconsLeaveNoSeparatorBeforeTheFiles) {
  QDir().mkpath(dir_.filePath(u"Outside/Sub"_qs));
  file(u"Outside/file.txt"_qs, "x", false);
  FilesMenu plain(dir_.filePath(u"Outside"_qs), {.action = "run"});
  plain.menuNeedsUpdate();
  EXPECT_EQ(shown(&plain), (QStringList{u"Sub/"_qs, u"-"_qs, u"file"_qs}));
  FilesMenu icons(dir_.filePath(u"Outside"_qs), {.action = "run", .folderIcons = true});
  icons.menuNeedsUpdate();
  EXPECT_EQ(shown(&icons), (QStringList{u"Sub/"_qs, u"file"_qs}));
}

TEST_F(FilesMenuTest, RebuildsOnlyWhenTheFolderChanged) {
  FilesMenu menu(root_, {.action = "run", .keyEquivalents = true});
  menu.menuNeedsUpdate();
  const QList<QAction*> before = menu.actions();
  menu.menuNeedsUpdate();
  // The lists compare by pointer, so equality means the same item objects are still there, not
  // just items that look alike.
  EXPECT_EQ(menu.actions(), before);
  EXPECT_EQ(menu.buildCount(), 1);

  // A change inside a sub-folder shows only there.
  file(u"Scripts/2024/inner.txt"_qs, "x", false);
  // Adding a file updates the modification time of "2024" but not that of its parent, so the outer
  // menu keeps its build.
  menu.menuNeedsUpdate();
  EXPECT_EQ(menu.buildCount(), 1);
  auto* year = qobject_cast<FilesMenu*>(menu.actions()[1]->menu());
  ASSERT_NE(year, nullptr);
  year->menuNeedsUpdate();
  EXPECT_EQ(shown(year), QStringList{u"inner"_qs});

  file(u"Scripts/added.txt"_qs, "x", false);
  // File systems stamp times by the clock tick: make the change visible
  // even when it came within the same tick as the first build.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  // Whole seconds drop the fraction, so adding 2 still lands later: 100.7 becomes 102. UTIME_OMIT
  // leaves the access time as it is.
  times[1].tv_sec = QFileInfo(root_).lastModified().toSecsSinceEpoch() + 2;
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(root_).constData(), times, 0), 0);
  menu.menuNeedsUpdate();
  EXPECT_EQ(menu.buildCount(), 2);
  EXPECT_TRUE(shown(&menu).contains(u"added"_qs));

  // A copy builds when it first opens.
  std::unique_ptr<FilesMenu> copy(menu.copy());
  EXPECT_TRUE(copy->actions().isEmpty());
  copy->menuNeedsUpdate();
  EXPECT_EQ(shown(copy.get()), shown(&menu));
}

// "Outside" is no ancestor of these folders, so only the depth rule can skip the "ext" links.
TEST_F(FilesMenuTest, LinkedFoldersStopSixteenMenusDeep) {
  QStringList lines;
  setLogSink([&](const QByteArray& line) { lines << QString::fromUtf8(line); });
  QString folder = dir_.filePath(u"Deep"_qs);
  for (int depth = 0; depth < 16; ++depth) {
    QDir().mkpath(folder + u"/next"_qs);
    ASSERT_EQ(::symlink(QFile::encodeName(dir_.filePath(u"Outside"_qs)).constData(),
                        QFile::encodeName(folder + u"/ext"_qs).constData()),
              0);
    folder += u"/next"_qs;
  }
  FilesMenu root(dir_.filePath(u"Deep"_qs), {.action = "run"});
  FilesMenu* menu = &root;
  for (int depth = 0; depth < 16; ++depth) {
    menu->menuNeedsUpdate();
    const bool listed = shown(menu).contains(u"ext/"_qs);
    // Depth 14 is the fifteenth menu, whose "ext" would open as the sixteenth and is still listed.
    // At depth 15 the link is dropped, while the real folder "next" beside it stays.
    EXPECT_EQ(listed, depth < 15) << depth;
    QAction* next = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == u"next") next = a;
    ASSERT_NE(next, nullptr);
    menu = qobject_cast<FilesMenu*>(next->menu());
    ASSERT_NE(menu, nullptr);
  }
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(u"WARNING: Skipped recursive link "_qs));
}

TEST_F(FilesMenuTest, ToolbarItemsAndTables) {
  QTemporaryDir bundle;
  QDir(bundle.path()).mkpath(u"en.lproj"_qs);
  QFile table(bundle.filePath(u"en.lproj/Scripts.strings"_qs));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  // The keys are titles without marks, extension or shortcut text, so "Word" also matches "_10)
  // Word___Cmd-K_.sh".
  table.write("\"notes\" = \"Notizen\";\n\"Word\" = \"Wort\";\n");
  table.close();
  StringsBundle::setMainBundleFolder(bundle.path());
  StringsBundle::setPreferredLanguages({u"en"_qs});

  FilesMenu menu(root_, {.action = "run", .table = u"Scripts"_qs, .keyEquivalents = true});
  menu.menuNeedsUpdate();
  EXPECT_TRUE(shown(&menu).contains(u"Notizen"_qs));
  EXPECT_TRUE(shown(&menu).contains(u"Wort <Ctrl+K>"_qs));

  std::unique_ptr<QAction> item(fileToolbarItem(u"id"_qs, root_ + u"/_10) Word___Cmd-K_.sh"_qs, u"Scripts"_qs));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text(), u"Wort"_qs);
  EXPECT_EQ(item->toolTip(), root_ + u"/_10) Word___Cmd-K_.sh"_qs);
  EXPECT_FALSE(fileToolbarItem(u"id"_qs, root_ + u"/missing"_qs));

  // The bundle folder and languages are static settings that outlast this test, and the folder is
  // deleted with it, so both are reset and cached tables dropped.
  StringsBundle::setMainBundleFolder(QString());
  StringsBundle::setPreferredLanguages({});
  StringsBundle::clearCaches();
}

TEST(FilesMenuEmpty, AnUnreadableFolderShowsTheFixedItems) {
  // Declared before the menu so that the fixed actions it owns outlive the menu showing them.
  QObject owner;
  auto* lead = new QAction(u"Open Folder"_qs, &owner);
  auto* trail = new QAction(u"Reload"_qs, &owner);
  FilesMenu menu(u"/nonexistent/folder"_qs, {.action = "run", .leadingItems = {lead}, .trailingItems = {trail}});
  menu.menuNeedsUpdate();
  // With no entries between them, the leading and trailing items are parted by a single separator.
  EXPECT_EQ(menu.actions().size(), 3);
  EXPECT_EQ(menu.actions()[0], lead);
  EXPECT_TRUE(menu.actions()[1]->isSeparator());
  EXPECT_EQ(menu.actions()[2], trail);
  EXPECT_FALSE(menu.pathContainsItems());
}

}  // namespace
}  // namespace orvix::ui
