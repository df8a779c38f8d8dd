#include "ui/menus/menu_model.h"

#include <gtest/gtest.h>

#include "ui/menus/key_equivalents.h"

namespace orvix::ui {
namespace {

using Item = MenuItemModel;

MenuModel menuOf(std::initializer_list<MenuItemModel> items) {
  MenuModel m;
  m.items = items;
  return m;
}

// A compact picture of a menu: "-" separator, "#T" header, "T" item,
// "T[...]" submenu.
QString picture(const MenuModel& m) {
  QStringList parts;
  for (const auto& item : m.items) {
    if (item.isSeparator())
      parts << u"-"_qs;
    else if (item.isSectionHeader())
      parts << u"#"_qs + item.title;
    else
      parts << item.title + (item.submenu ? u"["_qs + picture(*item.submenu) + u"]"_qs : QString());
  }
  return parts.join(u' ');
}

Item withSubmenu(const QString& title, MenuModel sub) {
  Item item = Item::item(title);
  item.submenu = std::make_shared<MenuModel>(std::move(sub));
  return item;
}

TEST(MenuModel, SuggestsTheFirstFreeShortcut) {
  const MenuModel menu = menuOf({Item::item(u"All"_qs, u"a"_qs, CommandKeyMask), Item::item(u"Bold"_qs, u"b"_qs, CommandKeyMask)});
  EXPECT_EQ(suggestedKeyEquivalent(menu), u"Cmd-C"_qs);
  // White space is skipped and the title's own letters are tried in order.
  EXPECT_EQ(suggestedKeyEquivalentForTitle(menu, u"  ab x"_qs), u"Cmd-X"_qs);
  // All of the title taken with Command: the next mask.
  EXPECT_EQ(suggestedKeyEquivalentForTitle(menu, u"ab"_qs), u"Cmd+Shift-A"_qs);
  EXPECT_TRUE(suggestedKeyEquivalentForTitle(menu, u"   "_qs).isNull());
  EXPECT_TRUE(suggestedKeyEquivalentForTitle(menu, QString()).isNull());
  EXPECT_TRUE(suggestedKeyEquivalentForTitle(menu, u"x"_qs, 0).isNull());
}

TEST(MenuModel, UpperCaseKeyBlocksTheShiftedShortcutOnly) {
  // "B" with Command is Command-Shift-B, found in a submenu too.
  MenuModel sub = menuOf({Item::item(u"Big"_qs, u"B"_qs, CommandKeyMask)});
  const MenuModel menu = menuOf({withSubmenu(u"Format"_qs, sub)});
  EXPECT_TRUE(isKeyEquivalentUsed(menu, u"b"_qs, CommandKeyMask | ShiftKeyMask));
  EXPECT_FALSE(isKeyEquivalentUsed(menu, u"b"_qs, CommandKeyMask));
  EXPECT_EQ(suggestedKeyEquivalentForTitle(menu, u"b"_qs, CommandKeyMask), u"Cmd-B"_qs);
  EXPECT_TRUE(suggestedKeyEquivalentForTitle(menu, u"b"_qs, CommandKeyMask | ShiftKeyMask).isNull());
  // A non-letter key keeps every bit of its mask.
  const MenuModel digits = menuOf({Item::item(u"One"_qs, u"1"_qs, CommandKeyMask | ShiftKeyMask)});
  EXPECT_TRUE(isKeyEquivalentUsed(digits, u"1"_qs, CommandKeyMask | ShiftKeyMask));
  EXPECT_FALSE(isKeyEquivalentUsed(digits, u"1"_qs, CommandKeyMask));
}

TEST(MenuModel, CommandControlNeverGetsD) {
  const MenuModel empty;
  const uint32_t commandControl = CommandKeyMask | ControlKeyMask;
  EXPECT_EQ(suggestedKeyEquivalentForTitle(empty, u"dx"_qs, commandControl), u"Cmd+Ctrl-X"_qs);
  EXPECT_TRUE(suggestedKeyEquivalentForTitle(empty, u"d"_qs, commandControl).isNull());
  EXPECT_TRUE(isKeyEquivalentUsed(empty, u"D"_qs, commandControl));
  // Through the mask sequence: Cmd-D is free in an empty menu.
  EXPECT_EQ(suggestedKeyEquivalentForTitle(empty, u"d"_qs), u"Cmd-D"_qs);
}

TEST(MenuModel, CleanUpDropsUnneededSeparatorsAndHeaders) {
  struct Case {
    MenuModel menu;
    CleanUpOptions options;
    QString expected;
  };
  MenuModel emptyDelegateMenu;
  emptyDelegateMenu.fillsWhenShown = true;
  Case cases[] = {
      {menuOf({Item::separator(), Item::item(u"A"_qs), Item::separator(), Item::separator(), Item::item(u"B"_qs),
               Item::separator()}),
       UnnecessaryItemsCleanUp, u"A - B"_qs},
      {menuOf({Item::item(u"A"_qs), Item::sectionHeader(u"H"_qs), Item::separator(), Item::sectionHeader(u"H2"_qs),
               Item::item(u"B"_qs), Item::sectionHeader(u"End"_qs)}),
       UnnecessaryItemsCleanUp, u"A #H B"_qs},
      {menuOf({Item::item(u"A"_qs), Item::item(u"Off"_qs, {}, 0, false), Item::separator(), Item::item(u"B"_qs)}),
       ContextualMenuCleanUp, u"A - B"_qs},
      {menuOf({Item::item(u"A"_qs), Item::item(u"Off"_qs, {}, 0, false)}), ActionMenuCleanUp, u"A Off"_qs},
      // An emptied submenu goes, with the separator it leaves dangling.
      {menuOf({Item::item(u"A"_qs), Item::separator(), withSubmenu(u"S"_qs, menuOf({Item::separator()}))}),
       UnnecessaryItemsCleanUp, u"A"_qs},
      {menuOf({withSubmenu(u"S"_qs, menuOf({Item::separator()}))}), UnnecessarySeparatorsCleanUp, u"S[]"_qs},
      // A submenu filled when it opens is left alone.
      {menuOf({withSubmenu(u"Lazy"_qs, emptyDelegateMenu)}), UnnecessaryItemsCleanUp, u"Lazy[]"_qs},
  };
  for (Case& c : cases) {
    cleanUpMenu(c.menu, c.options);
    EXPECT_EQ(picture(c.menu), c.expected);
  }
}

TEST(MenuModel, CleanUpClearsKeysAndRunsTheUpdateHook) {
  MenuModel menu = menuOf({Item::item(u"A"_qs, u"a"_qs, CommandKeyMask), Item::item(u"B"_qs, u"b"_qs, CommandKeyMask)});
  int updates = 0;
  CleanUpOptions options = ContextualMenuCleanUp;
  cleanUpMenu(menu, options, [&](MenuModel& m) {
    ++updates;
    m.items[1].enabled = false;  // validation disables B
  });
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(picture(menu), u"A"_qs);
  EXPECT_EQ(menu.items[0].keyEquivalent, u"a"_qs);
  cleanUpMenu(menu, ActionMenuCleanUp);
  EXPECT_TRUE(menu.items[0].keyEquivalent.isEmpty());
}

TEST(MenuModel, SortedInsertionIsFinderOrderAndStable) {
  const QStringList titles{u"Zeta"_qs, u"Alpha"_qs, u"Item 2"_qs, u"Item 9"_qs, u"Item 10"_qs, u"item 10"_qs};
  EXPECT_LT(localizedStandardCompare(u"Item 9"_qs, u"Item 10"_qs), 0);
  EXPECT_EQ(localizedStandardCompare(u"ITEM"_qs, u"item"_qs), 0);
  // From 2 on: never before the third item, even for a title that sorts first.
  EXPECT_EQ(sortedInsertionIndex(titles, 2, u"Aardvark"_qs), 2);
  EXPECT_EQ(sortedInsertionIndex(titles, 2, u"Item 3"_qs), 3);
  // Equal titles go after the ones already there.
  EXPECT_EQ(sortedInsertionIndex(titles, 2, u"Item 10"_qs), 6);
  EXPECT_EQ(sortedInsertionIndex(titles, 99, u"A"_qs), 6);
  EXPECT_EQ(sortedInsertionIndex({}, 0, QString()), 0);
}

}  // namespace
}  // namespace orvix::ui
