// A menu whose first item is a search field: typing shows only the items
// whose titles contain the text, ignoring case and diacritics (the fold
// tables of src/text), and a pop-up button whose menu is such a menu.
//
// Fixed items: the field (identifier "SearchFieldMenuItemIdentifier", tag
// -314159265) and the separator after it ("SeparatorMenuItemIdentifier").
// The filter delegate decides which items show; the menu shows copies of
// them. A search that finds nothing shows a disabled "No results found".
// Closing the menu empties the field, so the next opening shows all items.
//
//   auto* menu = new SearchFieldMenu(parent);
//   menu->setDefaultSearchMenuItems(items);   // filtered by title (the default delegate)
//   menu->popup(QCursor::pos());
#pragma once

#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidgetAction>

namespace orvix::ui {

inline constexpr int SearchFieldMenuItemTag = -314159265;
inline constexpr char SearchFieldMenuItemIdentifier[] = "SearchFieldMenuItemIdentifier";
inline constexpr char SeparatorMenuItemIdentifier[] = "SeparatorMenuItemIdentifier";

class SearchFieldMenu;

class SearchFieldMenuDelegate {
 public:
  virtual ~SearchFieldMenuDelegate() = default;
  // The items to show for the text (copies are shown).
  virtual QList<QAction*> filteredItems(SearchFieldMenu* menu, const QString& searchString) = 0;
  virtual void menuWillFilterItems(SearchFieldMenu*) {}
  virtual void menuDidFilterItems(SearchFieldMenu*) {}
};

// The items of `items` to show for `searchString`: all of them for an empty
// string, else the enabled non-separators whose titles contain it, case and
// diacritics ignored, in order.
QList<QAction*> filterMenuItemsByTitle(const QList<QAction*>& items, const QString& searchString);
// Title contains string, case and diacritics ignored ("Résumé" ⊃ "resume").
bool titleMatchesSearchString(const QString& title, const QString& searchString);

class SearchFieldMenu : public QMenu {
  Q_OBJECT
 public:
  explicit SearchFieldMenu(QWidget* parent = nullptr);
  explicit SearchFieldMenu(const QString& title, QWidget* parent = nullptr);
  ~SearchFieldMenu() override;

  QLineEdit* searchField() const { return field_; }
  QString searchString() const;

  // Null: the menu filters its default items by title itself.
  void setSearchFieldMenuDelegate(SearchFieldMenuDelegate* delegate) { delegate_ = delegate; }
  SearchFieldMenuDelegate* searchFieldMenuDelegate() const { return delegate_; }
  // The items offered (not owned unless their parent is the menu).
  void setDefaultSearchMenuItems(const QList<QAction*>& items);
  const QList<QAction*>& defaultSearchMenuItems() const { return defaultItems_; }

  // Removes every item but the two fixed ones.
  void removeAllItems();
  // Rebuilds the shown items for the field's text (what typing does).
  void updateFilteredItems();
  void setMenuFont(const QFont& font);  // the menu's and the field's
  bool didFilterItems() const { return didFilter_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  void willShow();
  void didHide();

  QWidgetAction* fieldItem_ = nullptr;
  QLineEdit* field_ = nullptr;
  QList<QAction*> defaultItems_;
  QList<QAction*> shownCopies_;
  SearchFieldMenuDelegate* delegate_ = nullptr;
  bool didClose_ = true;
  bool didFilter_ = false;
  bool didResize_ = false;
};

// A button whose menu is a SearchFieldMenu holding the items it had; in the
// pop-up form the chosen item becomes the selection and the button's text.
class SearchFieldPopUpButton : public QPushButton, public SearchFieldMenuDelegate {
  Q_OBJECT
 public:
  explicit SearchFieldPopUpButton(QWidget* parent = nullptr, bool pullsDown = false);
  static SearchFieldPopUpButton* popUpButton(QObject* target, const QByteArray& action, QWidget* parent = nullptr);
  static SearchFieldPopUpButton* pullDownButton(const QString& title, QWidget* parent = nullptr);

  bool pullsDown() const { return pullsDown_; }
  SearchFieldMenu* searchFieldMenu() const { return menu_; }
  // Adds an item to the offered items.
  QAction* addItem(const QString& title, const QVariant& representedObject = QVariant());
  QList<QAction*> items() const;
  QAction* selectedItem() const { return selected_; }
  void selectItem(QAction* item);
  int indexOfSelectedItem() const;
  // By represented object (null or no match: no selection), and by object
  // and tag (no match: the selection stays).
  void selectItemWithRepresentedObject(const QVariant& object);
  void selectItemWithRepresentedObject(const QVariant& object, int tag);

  QList<QAction*> filteredItems(SearchFieldMenu* menu, const QString& searchString) override;

 signals:
  void itemChosen(QAction* item);

 private:
  void choose(QAction* item);
  SearchFieldMenu* menu_ = nullptr;
  QList<QAction*> items_;
  QAction* selected_ = nullptr;
  bool pullsDown_ = false;
};

}  // namespace orvix::ui
