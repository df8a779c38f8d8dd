/*
 * Runs the menu functions on live QMenu, QAction, QComboBox and QImage objects and checks what a
 * user would get: which slot runs, which entries remain, which texts and keys show. Menus are
 * built with addItem and the separator functions, then read back through titles() or the lookups.
 * Receiver plays the target that items call and ask for validation. The log sink, the main menu
 * and the strings bundle outlive a single test, so the tests that set them put them back before
 * they end.
 */
#include "ui/menus/menu_extensions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/log.h"
#include "ui/menus/strings_table.h"

namespace orvix::ui {
namespace {

// Its slots are reached by the name given to addItem, so renaming one breaks the tests at run time
// and not at build time. Q_OBJECT in a .cpp file needs the .moc include at the end.
class Receiver : public QObject {
  Q_OBJECT
 public:
  QList<QAction*> received;
  int plainCalls = 0;
  bool allowPaste = true;
 public slots:
  void copyItem(QAction* item) { received << item; }
  void refresh() { ++plainCalls; }
  void paste(QAction* item) { received << item; }
  // Refuses an item only when its action is paste and allowPaste is off; the contextual copies
  // tested below depend on this answer.
  bool validateMenuItem(QAction* item) { return actionOf(item) != "paste" || allowPaste; }
};

// Flattens a menu, so that one comparison checks order, texts and separators together.
QStringList titles(const QMenu* menu) {
  QStringList out;
  for (const QAction* a : menu->actions()) out << (a->isSeparator() ? u"-"_qs : a->text());
  return out;
}

TEST(MenuExtensions, ItemsCallTheirTargetAndCarryKeys) {
  QMenu menu;
  Receiver receiver;
  // A bare key letter gets Command, which Qt writes as Qt::CTRL, while the text form on the next
  // line names its own modifiers.
  QAction* copy = addItem(&menu, u"Copy"_qs, "copyItem", &receiver, 7, u"c"_qs);
  QAction* refresh = addItem(&menu, u"Refresh"_qs, "refresh", &receiver, 0, u"Cmd+Shift-R"_qs);
  copy->trigger();
  refresh->trigger();
  // Only copy is in the list: refresh() takes no argument, so its call shows up in plainCalls
  // instead.
  EXPECT_EQ(receiver.received, QList<QAction*>{copy});
  EXPECT_EQ(receiver.plainCalls, 1);
  EXPECT_EQ(tagOf(copy), 7);
  EXPECT_EQ(copy->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
  EXPECT_EQ(refresh->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
  // The shortcut text held a capital R, yet the key comes back as r; Shift lives in the modifiers.
  EXPECT_EQ(keyEquivalentOf(refresh), u"r"_qs);
  EXPECT_EQ(itemWithTarget(&menu, &receiver, "refresh"), refresh);
  EXPECT_EQ(itemWithTag(&menu, 7), copy);

  // A QAction made elsewhere reads its key from its shortcut, a shifted
  // letter as its upper-case form.
  QAction foreign(u"Foreign"_qs);
  foreign.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
  EXPECT_EQ(keyEquivalentOf(&foreign), u"B"_qs);
  menu.addAction(&foreign);
  EXPECT_TRUE(isKeyEquivalentUsed(&menu, u"b"_qs, CommandKeyMask | ShiftKeyMask));
  EXPECT_EQ(suggestedKeyEquivalent(&menu), u"Cmd-A"_qs);
  menu.removeAction(&foreign);
}

TEST(MenuExtensions, NullTitlesAreLoggedAndEmpty) {
  QStringList lines;
  // The lambda refers to the local list, so the old sink goes back right after the one call under
  // test and before the ASSERT, which could leave the function early.
  auto old = setLogSink([&](const QByteArray& line) { lines << QString::fromUtf8(line); });
  QMenu menu;
  Receiver receiver;
  QAction* item = addItem(&menu, QString(), "paste", &receiver);
  setLogSink(old);
  // QString treats null and empty as equal, so this holds for either.
  EXPECT_EQ(item->text(), u""_qs);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains(u"Invalid menu item title for selector paste, target orvix::ui::"_qs));
}

TEST(MenuExtensions, LookupsSearchTheTreeFromTheEnd) {
  QMenu menu;
  // The tree is First with /a, then Sub holding Deep with /b. First and Deep share the action
  // "open", so the item returned tells the search order.
  auto* sub = new QMenu(&menu);
  QAction* first = addItem(&menu, u"First"_qs, "open");
  first->setData(u"/a"_qs);
  addItem(&menu, u"Sub"_qs, sub);
  QAction* deep = addItem(sub, u"Deep"_qs, "open");
  deep->setData(u"/b"_qs);
  deep->setObjectName(u"deep"_qs);
  EXPECT_EQ(itemWithAction(&menu, "open"), deep);  // the last item's submenu comes first
  EXPECT_EQ(subItemWithAction(&menu, "open"), first);
  EXPECT_EQ(itemWithRepresentedObject(&menu, u"/a"_qs), first);
  EXPECT_EQ(itemWithRepresentedObject(&menu, u"/b"_qs), deep);
  EXPECT_EQ(indexOfItemWithIdentifier(sub, u"deep"_qs), 0);
  // The index counts the menu's own entries, so an identifier one level down is not found.
  EXPECT_EQ(indexOfItemWithIdentifier(&menu, u"deep"_qs), -1);
  EXPECT_EQ(supermenu(sub), &menu);
  EXPECT_TRUE(isSubmenuItemOfMenu(deep, &menu));
  EXPECT_FALSE(isSubmenuOfMenu(&menu, sub));
  // The main menu: none set answers no; set, its submenus' items answer yes.
  EXPECT_FALSE(isSubmenuOfMainMenu(sub));
  setMainMenu(&menu);
  EXPECT_TRUE(isSubmenuOfMainMenu(sub));
  EXPECT_TRUE(isSubmenuItemOfMainMenu(deep));
  QMenu elsewhere;
  EXPECT_FALSE(isSubmenuOfMainMenu(&elsewhere));
  // menu is a local, so the main menu has to be cleared before it goes.
  setMainMenu(nullptr);
  EXPECT_FALSE(isSubmenuItemOfMainMenu(deep));
}

TEST(MenuExtensions, SortedInsertionAndSeparators) {
  QMenu menu;
  addItem(&menu, u"Header"_qs, QByteArray());
  addSeparatorItem(&menu);
  // The 2 keeps the sorted part below Header and the separator. Item 10 lands at 2, Item 9 and
  // then Alpha go in front of it at 2, and Item 1 goes to 3, after Alpha.
  for (const QString& t : {u"Item 10"_qs, u"Item 9"_qs, u"Alpha"_qs, u"Item 1"_qs})
    addSortedItem(&menu, t, 2, {.action = "pick"});
  EXPECT_EQ(titles(&menu), (QStringList{u"Header"_qs, u"-"_qs, u"Alpha"_qs, u"Item 1"_qs, u"Item 9"_qs, u"Item 10"_qs}));
  EXPECT_EQ(addSeparatorItemIfNecessary(&menu) != nullptr, true);
  // The separator just added is now the last entry, so a second is not needed and null comes back.
  EXPECT_EQ(addSeparatorItemIfNecessary(&menu), nullptr);
  EXPECT_EQ(insertSeparatorItemIfNecessary(&menu, 1), nullptr);  // next to the separator
  EXPECT_EQ(insertSeparatorItemIfNecessary(&menu, 99), nullptr);
  // Index 3 lies between Alpha and Item 1, with no separator on either side, so this one goes in.
  EXPECT_NE(insertSeparatorItemIfNecessary(&menu, 3), nullptr);
  removeTrailingSeparatorItems(&menu);
  EXPECT_EQ(titles(&menu).constLast(), u"Item 10"_qs);
  EXPECT_EQ(addSeparatorItemWithTitle(&menu, QString()), nullptr);
  QAction* header = addSeparatorItemWithTitle(&menu, u"Section"_qs);
  ASSERT_NE(header, nullptr);
  header->setEnabled(true);
  // A section header stays disabled even when code enables it directly.
  EXPECT_FALSE(header->isEnabled());
}

TEST(MenuExtensions, CleanUpAndContextualCopies) {
  QMenu menu;
  Receiver receiver;
  addSeparatorItem(&menu);
  QAction* paste = addItem(&menu, u"Paste"_qs, "paste", &receiver, 0, u"v"_qs);
  addSeparatorItem(&menu);
  addSeparatorItem(&menu);
  addItem(&menu, u"Refresh"_qs, "refresh", &receiver);
  addSeparatorItemWithTitle(&menu, u"Section"_qs);

  // The copy is validated and cleaned; clicking the copy clicks the original.
  receiver.allowPaste = true;
  auto copy = contextualMenuWithView(&menu, nullptr);
  ASSERT_TRUE(copy);
  // The leading separator, the second of the two in a row and the trailing header are gone.
  EXPECT_EQ(titles(copy.get()), (QStringList{u"Paste"_qs, u"-"_qs, u"Refresh"_qs}));
  copy->actions().constFirst()->trigger();
  EXPECT_EQ(receiver.received, QList<QAction*>{paste});

  // With Paste refused, the separator below it becomes the first entry and goes too.
  receiver.allowPaste = false;
  copy = contextualMenuWithView(&menu, nullptr);
  ASSERT_TRUE(copy);
  EXPECT_EQ(titles(copy.get()), QStringList{u"Refresh"_qs});

  // An action menu keeps disabled items and drops the keys.
  auto actions = actionMenu(&menu);
  ASSERT_TRUE(actions);
  EXPECT_TRUE(keyEquivalentOf(actions->actions().constFirst()).isEmpty());
  EXPECT_EQ(keyEquivalentOf(paste), u"v"_qs);  // the original keeps its key

  // Everything disabled: no contextual menu at all.
  QMenu disabled;
  addItem(&disabled, u"Off"_qs, QByteArray())->setEnabled(false);
  addSeparatorItem(&disabled);
  // Receiver has no slot of this name, so validation leaves the item disabled. With Off gone the
  // separator is leading, and nothing remains to show.
  addItem(&disabled, u"Nobody answers"_qs, "noSuchMethod", &receiver);
  EXPECT_FALSE(contextualMenuWithView(&disabled, nullptr));

  // Works on the menu itself and not on a copy. Paste stays although allowPaste is still false,
  // because this clean-up keeps items without asking the receiver.
  removeUnnecessaryItems(&menu);
  EXPECT_EQ(titles(&menu), (QStringList{u"Paste"_qs, u"-"_qs, u"Refresh"_qs}));
}

TEST(MenuExtensions, ItemListsDropUnneededSeparators) {
  // A list of pointers owns nothing, so each call that makes an action is also handed this object.
  QObject owner;
  QList<QAction*> items;
  addSeparatorItem(items, &owner);
  addItem(items, u"A"_qs, "a", nullptr, QString(), &owner);
  addSeparatorItem(items, &owner);
  addSeparatorItem(items, &owner);
  addItem(items, u"B"_qs, "b", nullptr, QString(), &owner);
  addSeparatorItem(items, &owner);
  removeUnnecessaryItems(items);
  QStringList shown;
  for (QAction* a : items) shown << (a->isSeparator() ? u"-"_qs : a->text());
  EXPECT_EQ(shown, (QStringList{u"A"_qs, u"-"_qs, u"B"_qs}));
  EXPECT_EQ(addSeparatorItemIfNecessary(items, &owner) != nullptr, true);
  // A is first at this point, so a separator goes before it; the next call finds that one and
  // returns null.
  EXPECT_EQ(insertSeparatorItemAtBeginningIfNecessary(items, &owner) != nullptr, true);
  EXPECT_EQ(insertSeparatorItemAtBeginningIfNecessary(items, &owner), nullptr);

  // Plain and titled separators at an index, or at the end past it; no
  // titled one without a title.
  QList<QAction*> list;
  addItem(list, u"A"_qs, "a", nullptr, QString(), &owner);
  addItem(list, u"B"_qs, "b", nullptr, QString(), &owner);
  insertSeparatorItemAtIndex(list, 1, &owner);
  // Index 99 is past the three entries, so the separator is appended after B.
  insertSeparatorItemAtIndex(list, 99, &owner);
  ASSERT_NE(insertSeparatorItemWithTitle(list, u"Head"_qs, 0, &owner), nullptr);
  ASSERT_NE(addSeparatorItemWithTitle(list, u"Tail"_qs, &owner), nullptr);
  EXPECT_EQ(addSeparatorItemWithTitle(list, QString(), &owner), nullptr);
  EXPECT_EQ(insertSeparatorItemWithTitle(list, u""_qs, 0, &owner), nullptr);
  QStringList listed;
  for (QAction* a : list)
    listed << (a->isSeparator() ? u"-"_qs : isSectionHeaderItem(a) ? QStringLiteral("[%1]").arg(a->text()) : a->text());
  EXPECT_EQ(listed, (QStringList{u"[Head]"_qs, u"A"_qs, u"-"_qs, u"B"_qs, u"-"_qs, u"[Tail]"_qs}));
}

TEST(MenuExtensions, OpenWithItems) {
  QMenu none;
  addItemsForDefaultApplication(&none, QString(), {}, "openWith", nullptr);
  ASSERT_EQ(none.actions().size(), 1);
  EXPECT_EQ(none.actions()[0]->text(), u"<None>"_qs);
  EXPECT_FALSE(none.actions()[0]->isEnabled());

  QTemporaryDir dir;
  auto desktop = [&](const QString& file, const QString& name) {
    QFile f(dir.filePath(file));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is closed when f goes out of scope, so its text is on disk before the menu reads
    // it. The Name[xx] line would win if a reader took the last name whatever its language.
    f.write(("[Desktop Entry]\nType=Application\nName=" + name + "\nName[xx]=Wrong\nExec=true\n").toUtf8());
    return f.fileName();
  };
  const QString editor = desktop(u"editor.desktop"_qs, u"Editor"_qs);
  const QString viewer10 = desktop(u"v10.desktop"_qs, u"Viewer 10"_qs);
  const QString viewer9 = desktop(u"v9.desktop"_qs, u"Viewer 9"_qs);
  QMenu menu;
  // Editor is both the default and in the list, yet shows once, at the top. The others follow by
  // number, so 9 comes before 10 although v10 was passed first.
  addItemsForDefaultApplication(&menu, editor, {viewer10, editor, viewer9}, "openWith", nullptr);
  EXPECT_EQ(titles(&menu), (QStringList{u"Editor (default)"_qs, u"-"_qs, u"Viewer 9"_qs, u"Viewer 10"_qs}));
  EXPECT_EQ(menu.actions()[0]->data().toString(), editor);
  EXPECT_EQ(tagOf(menu.actions()[0]), 0);
  EXPECT_EQ(tagOf(menu.actions()[2]), 1);
}

TEST(MenuExtensions, ComboBoxSelectionByObjectAndTag) {
  QComboBox box;
  box.addItem(u"A"_qs, 1);
  box.addItem(u"B"_qs, 2);
  box.addItem(u"B tagged"_qs, 2);
  // addItem stores the object under Qt::UserRole; the tag sits one role above it, here on the
  // third entry only.
  box.setItemData(2, 7, Qt::UserRole + 1);
  // Two entries hold 2; without a tag the first match is chosen.
  selectItemWithRepresentedObject(&box, 2);
  EXPECT_EQ(box.currentIndex(), 1);
  selectItemWithRepresentedObject(&box, 2, 7);
  EXPECT_EQ(box.currentIndex(), 2);
  selectItemWithRepresentedObject(&box, 1, 7);  // no such pair: unchanged
  EXPECT_EQ(box.currentIndex(), 2);
  // Without a tag, an object that is not in the box clears the selection, unlike the failed pair
  // above.
  selectItemWithRepresentedObject(&box, 3);
  EXPECT_EQ(box.currentIndex(), -1);
}

TEST(MenuExtensions, SwatchesAndStars) {
  EXPECT_EQ(colorImage(Qt::red, 0).size(), QSize(20, 10));
  EXPECT_EQ(colorImage(Qt::red, 1).size(), QSize(26, 13));
  EXPECT_EQ(colorImage(Qt::red, 2).size(), QSize(13, 13));
  EXPECT_TRUE(colorImage(Qt::red, 3).isNull());
  const QImage red = colorImage(Qt::red, 0);
  EXPECT_EQ(red.pixelColor(10, 5), QColor(Qt::red));

  // More stars, more ink.
  auto ink = [](const QImage& image) {
    // Summing alpha measures how much is drawn, whatever the colour or the exact shape of the
    // stars.
    long sum = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
    return sum;
  };
  EXPECT_LT(ink(ratingImage(1)), ink(ratingImage(3)));
  EXPECT_EQ(ink(ratingImage(5)), ink(ratingImage(9)));

  // The star texts come from the toolkit's table; a translation with more
  // placeholders than the one number is harmless.
  QTemporaryDir dir;
  QDir(dir.path()).mkpath(u"en.lproj"_qs);
  QFile table(dir.filePath(u"en.lproj/Orvix.strings"_qs));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write("\"%1 stars\" = \"%1 Sterne %2 %s %n\";\n\"One star\" = \"Ein Stern\";\n");
  table.close();
  // The bundle settings are shared by the whole process, so they are set only once the table has
  // been written and closed.
  StringsBundle::setMainBundleFolder(dir.path());
  StringsBundle::setPreferredLanguages({u"en"_qs});
  QAction item(u"Rated"_qs);
  setRatingImage(&item, 4);
  EXPECT_EQ(item.toolTip(), u"4 Sterne %2 %s %n"_qs);
  setRatingImage(&item, 1);
  EXPECT_EQ(item.toolTip(), u"Ein Stern"_qs);
  setRatingImage(&item, 0);
  // The table has no entry for this text, so the key itself is shown.
  EXPECT_EQ(item.toolTip(), u"No star"_qs);
  StringsBundle::setMainBundleFolder(QString());
  StringsBundle::setPreferredLanguages({});
  // Cached tables would otherwise carry the German texts into later tests.
  StringsBundle::clearCaches();
}

}  // namespace
}  // namespace orvix::ui

#include "menu_extensions_test.moc"
