/*
 * Checks the menu and its button without real key presses: texts are set through the field,
 * entries are triggered by code, and the menu is compared as the list of strings that shown makes
 * of it. One test opens the menu, with processEvents giving the opening and closing time to take
 * effect. The delegate test counts calls, and the button test follows a choice from a copied entry
 * back to the original item.
 */
#include "ui/menus/search_field_menu.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "ui/menus/menu_extensions.h"

namespace orvix::ui {
namespace {

// The field shows as "[field]", a separator as "-" and a disabled item with " (off)" after its
// title, so one comparison checks order, kind and state.
QStringList shown(const QMenu* menu) {
  QStringList out;
  for (const QAction* a : menu->actions()) {
    if (a->objectName() == QLatin1String(SearchFieldMenuItemIdentifier))
      out << u"[field]"_qs;
    else if (a->isSeparator())
      out << u"-"_qs;
    else
      out << a->text() + (a->isEnabled() ? QString() : u" (off)"_qs);
  }
  return out;
}

TEST(SearchFieldMenu, TitlesMatchWithoutCaseOrDiacritics) {
  EXPECT_TRUE(titleMatchesSearchString(u"Résumé of 2024"_qs, u"resume"_qs));
  EXPECT_TRUE(titleMatchesSearchString(u"ÜBER uns"_qs, u"uber"_qs));
  EXPECT_TRUE(titleMatchesSearchString(u"Anything"_qs, QString()));
  EXPECT_FALSE(titleMatchesSearchString(u"Resume"_qs, u"résumés"_qs));
}

TEST(SearchFieldMenu, FiltersOnEachKeystrokeAndRestoresOnReopening) {
  QObject owner;
  QList<QAction*> items;
  for (const QString& t : {u"Résumé"_qs, u"Report"_qs, u"Archive"_qs}) items << new QAction(t, &owner);
  auto* off = new QAction(u"Resumed (off)"_qs, &owner);
  off->setEnabled(false);
  // The two inserts give the order Résumé, Resumed (off), separator, Report, Archive.
  items.insert(1, off);
  auto* separator = new QAction(&owner);
  separator->setSeparator(true);
  items.insert(2, separator);

  SearchFieldMenu menu;
  menu.setDefaultSearchMenuItems(items);
  // Setting the items only stores them; the first opening or update fills the menu.
  EXPECT_EQ(shown(&menu), (QStringList{u"[field]"_qs, u"-"_qs}));
  EXPECT_EQ(tagOf(menu.actions()[0]), SearchFieldMenuItemTag);
  EXPECT_EQ(menu.actions()[1]->objectName(), QLatin1String(SeparatorMenuItemIdentifier));

  menu.popup(QPoint(0, 0));
  QApplication::processEvents();
  // Empty field: everything, separators and disabled items as copies.
  EXPECT_EQ(shown(&menu), (QStringList{u"[field]"_qs, u"-"_qs, u"Résumé"_qs, u"Resumed (off) (off)"_qs, u"-"_qs,
                                       u"Report"_qs, u"Archive"_qs}));
  EXPECT_NE(menu.actions()[2], items[0]);

  menu.searchField()->setText(u"resume"_qs);
  // "Resumed (off)" contains the text too but is disabled, so it is left out.
  EXPECT_EQ(shown(&menu), (QStringList{u"[field]"_qs, u"-"_qs, u"Résumé"_qs}));
  EXPECT_TRUE(menu.didFilterItems());
  int triggered = 0;
  // The original is watched while the copy is triggered: one trigger of the copy must reach it
  // once.
  QObject::connect(items[0], &QAction::triggered, [&] { ++triggered; });
  menu.actions()[2]->trigger();
  EXPECT_EQ(triggered, 1);

  menu.searchField()->setText(u"zzz"_qs);
  EXPECT_EQ(shown(&menu), (QStringList{u"[field]"_qs, u"-"_qs, u"No results found (off)"_qs}));

  menu.hide();
  QApplication::processEvents();
  EXPECT_TRUE(menu.searchField()->text().isEmpty());
  menu.popup(QPoint(0, 0));
  QApplication::processEvents();
  // The two fixed entries and copies of the five items.
  EXPECT_EQ(shown(&menu).size(), 7);
  menu.hide();

  menu.removeAllItems();
  EXPECT_EQ(shown(&menu), (QStringList{u"[field]"_qs, u"-"_qs}));
}

// Answers one item for each text but "x" and records what it is asked. The item is a member, so
// the delegate has to live as long as a menu may ask for it.
class Delegate : public SearchFieldMenuDelegate {
 public:
  QList<QAction*> filteredItems(SearchFieldMenu*, const QString& text) override {
    asked << text;
    return text == u"x" ? QList<QAction*>{} : QList<QAction*>{&item};
  }
  void menuWillFilterItems(SearchFieldMenu*) override { ++will; }
  void menuDidFilterItems(SearchFieldMenu*) override { ++did; }
  QAction item{u"Delegated"_qs};
  QStringList asked;
  int will = 0, did = 0;
};

TEST(SearchFieldMenu, TheDelegateDecides) {
  Delegate delegate;
  SearchFieldMenu menu;
  menu.setSearchFieldMenuDelegate(&delegate);
  menu.updateFilteredItems();
  menu.searchField()->setText(u"x"_qs);
  // The first request comes from the direct call, the second from the text change; each brings one
  // will call and one did call.
  EXPECT_EQ(delegate.asked, (QStringList{u""_qs, u"x"_qs}));
  EXPECT_EQ(delegate.will, 2);
  EXPECT_EQ(delegate.did, 2);
  EXPECT_EQ(shown(&menu).constLast(), u"No results found (off)"_qs);
}

TEST(SearchFieldMenu, PopUpButtonChoosesAndSelects) {
  SearchFieldPopUpButton* button = SearchFieldPopUpButton::popUpButton(nullptr, QByteArray());
  std::unique_ptr<SearchFieldPopUpButton> owner(button);
  QAction* a = button->addItem(u"Alpha"_qs, 1);
  QAction* b = button->addItem(u"Beta"_qs, 2);
  setTag(b, 5);
  EXPECT_EQ(button->selectedItem(), a);
  EXPECT_EQ(button->text(), u"Alpha"_qs);
  QAction* chosen = nullptr;
  QObject::connect(button, &SearchFieldPopUpButton::itemChosen, [&](QAction* item) { chosen = item; });
  // The menu is not opened in this test, so its copies are made by a direct call.
  button->searchFieldMenu()->updateFilteredItems();
  button->searchFieldMenu()->actions().constLast()->trigger();  // the copy of Beta
  EXPECT_EQ(chosen, b);
  EXPECT_EQ(button->text(), u"Beta"_qs);
  button->selectItemWithRepresentedObject(1, 5);  // no item has both: unchanged
  EXPECT_EQ(button->selectedItem(), b);
  button->selectItemWithRepresentedObject(2, 5);
  EXPECT_EQ(button->selectedItem(), b);
  button->selectItemWithRepresentedObject(QVariant());
  EXPECT_EQ(button->indexOfSelectedItem(), -1);
  button->selectItemWithRepresentedObject(1);
  EXPECT_EQ(button->selectedItem(), a);
}

}  // namespace
}  // namespace orvix::ui
