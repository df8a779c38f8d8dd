/*
 * Keeps a menu's entries in step with a text field that sits at its top, and builds a button
 * around such a menu. A change of the text leads to updateFilteredItems, which asks the delegate,
 * or the title filter when there is none, for the items to show and puts copies of them below the
 * two fixed entries. The button is the delegate of its own menu and the parent of the original
 * items; triggering an original ends in choose. Closing marks the list as stale, and the next
 * opening rebuilds it.
 */
#include "ui/menus/search_field_menu.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>

#include "text/character_tables.h"
#include "ui/menus/menu_extensions.h"
#include "ui/menus/strings_table.h"

namespace orvix::ui {

namespace {

// Lower case without diacritics, unit by unit (the fold tables).
QString folded(const QString& s) {
  // The table is indexed by the whole 16-bit unit, so it has to cover all 65536 values. One unit
  // gives one unit, so the output can be sized up front.
  const char16_t* table = text::initLowerUmlautsCharsTable();
  QString out(s.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < s.size(); ++i) out[i] = QChar(table[s[i].unicode()]);
  return out;
}

}  // namespace

bool titleMatchesSearchString(const QString& title, const QString& searchString) {
  if (searchString.isEmpty()) return true;
  return folded(title).contains(folded(searchString));
}

QList<QAction*> filterMenuItemsByTitle(const QList<QAction*>& items, const QString& searchString) {
  if (searchString.isEmpty()) return items;
  QList<QAction*> result;
  // With a text, section headers, separators and disabled items drop out even when their titles
  // match; the early return above keeps them for an empty text.
  for (QAction* a : items)
    if (a->isEnabled() && !a->isSeparator() && !isSectionHeaderItem(a) && titleMatchesSearchString(a->text(), searchString))
      result << a;
  return result;
}

// --- SearchFieldMenu ------------------------------------------------------------------

SearchFieldMenu::SearchFieldMenu(QWidget* parent) : QMenu(parent) { build(); }
SearchFieldMenu::SearchFieldMenu(const QString& title, QWidget* parent) : QMenu(title, parent) { build(); }
SearchFieldMenu::~SearchFieldMenu() = default;

void SearchFieldMenu::build() {
  auto* container = new QWidget(this);
  auto* layout = new QHBoxLayout(container);
  layout->setContentsMargins(10, 5, 10, 5);
  field_ = new QLineEdit(container);
  field_->setPlaceholderText(localizedString(u"Search..."_qs));
  field_->setClearButtonEnabled(true);
  field_->setMinimumWidth(200);
  field_->setFont(font());
  layout->addWidget(field_);

  fieldItem_ = new QWidgetAction(this);
  fieldItem_->setDefaultWidget(container);
  fieldItem_->setObjectName(QString::fromLatin1(SearchFieldMenuItemIdentifier));
  setTag(fieldItem_, SearchFieldMenuItemTag);
  addAction(fieldItem_);
  QAction* separator = addSeparator();
  // removeAllItems recognises this separator by its name; without it the line would vanish at the
  // first rebuild.
  separator->setObjectName(QString::fromLatin1(SeparatorMenuItemIdentifier));
  setFillsWhenShown(this, true);

  connect(this, &QMenu::aboutToShow, this, &SearchFieldMenu::willShow);
  connect(this, &QMenu::aboutToHide, this, &SearchFieldMenu::didHide);
  connect(field_, &QLineEdit::textChanged, this, [this] {
    updateFilteredItems();
    field_->setFocus();
  });
}

QString SearchFieldMenu::searchString() const { return field_->text(); }

void SearchFieldMenu::setDefaultSearchMenuItems(const QList<QAction*>& items) { defaultItems_ = items; }

void SearchFieldMenu::removeAllItems() {
  // actions() returns a copy of the list, so taking entries out during the loop does not disturb
  // it.
  for (QAction* a : actions()) {
    if (a == fieldItem_ || a->objectName() == QLatin1String(SeparatorMenuItemIdentifier)) continue;
    removeAction(a);
    // The copies and the "No results found" entry are children of the menu and would pile up if
    // only taken out; items with another parent are left alive.
    if (a->parent() == this) delete a;
  }
  shownCopies_.clear();
}

// The order matters to the delegate: menuWillFilterItems still sees the old entries, filteredItems
// runs with them gone, and menuDidFilterItems sees the new ones.
void SearchFieldMenu::updateFilteredItems() {
  didFilter_ = false;
  if (delegate_) delegate_->menuWillFilterItems(this);
  removeAllItems();
  const QString text = searchString();
  const QList<QAction*> items = delegate_ ? delegate_->filteredItems(this, text) : filterMenuItemsByTitle(defaultItems_, text);
  for (QAction* item : items) {
    QAction* copy = copyItem(item, this);
    addAction(copy);
    shownCopies_ << copy;
  }
  if (!items.isEmpty()) {
    didResize_ = true;
    didFilter_ = true;
  } else if (!text.isEmpty()) {
    auto* none = new QAction(localizedString(u"No results found"_qs), this);
    none->setEnabled(false);
    addAction(none);
  }
  if (delegate_) delegate_->menuDidFilterItems(this);
  didClose_ = false;
  // The menu's size follows its items while it is open.
  if (isVisible()) adjustSize();
}

void SearchFieldMenu::setMenuFont(const QFont& font) {
  setFont(font);
  field_->setFont(font);
}

void SearchFieldMenu::willShow() {
  if (didClose_) updateFilteredItems();
  // Typing goes to the field as soon as the menu is open.
  setActiveAction(fieldItem_);
  // aboutToShow comes before the menu is visible, so the focus waits for the event loop. With
  // field_ as context the call is dropped if the field is gone by then.
  QTimer::singleShot(0, field_, [field = field_] { field->setFocus(Qt::PopupFocusReason); });
}

void SearchFieldMenu::didHide() {
  // Without the blocker, clearing would fire textChanged and rebuild the list while the menu
  // closes; didClose_ leaves that work to the next willShow.
  const QSignalBlocker blocker(field_);
  field_->clear();
  didClose_ = true;
}

void SearchFieldMenu::keyPressEvent(QKeyEvent* event) {
  // Printable keys the menu would take for mnemonics belong to the field.
  if (!event->text().isEmpty() && event->text()[0].isPrint() && !field_->hasFocus()) {
    field_->setFocus(Qt::PopupFocusReason);
    // Moving the focus does not pass on the key already received, so its text is inserted by hand,
    // which fires textChanged and filters.
    field_->insert(event->text());
    return;
  }
  QMenu::keyPressEvent(event);
}

// --- SearchFieldPopUpButton ------------------------------------------------------------

SearchFieldPopUpButton::SearchFieldPopUpButton(QWidget* parent, bool pullsDown)
    : QPushButton(parent), pullsDown_(pullsDown) {
  menu_ = new SearchFieldMenu(this);
  menu_->setSearchFieldMenuDelegate(this);
  setMenu(menu_);
}

SearchFieldPopUpButton* SearchFieldPopUpButton::popUpButton(QObject* target, const QByteArray& action, QWidget* parent) {
  auto* button = new SearchFieldPopUpButton(parent, false);
  if (target && !action.isEmpty()) {
    QPointer<QObject> receiver(target);
    connect(button, &SearchFieldPopUpButton::itemChosen, button, [receiver, action](QAction* item) {
      if (!receiver) return;
      const QMetaObject* meta = receiver->metaObject();
      // An action "pick" with a slot pick(QAction*) gets the chosen item; otherwise pick is called
      // without arguments.
      if (meta->indexOfMethod(QMetaObject::normalizedSignature((action + "(QAction*)").constData())) >= 0)
        QMetaObject::invokeMethod(receiver, action.constData(), Qt::DirectConnection, Q_ARG(QAction*, item));
      else
        QMetaObject::invokeMethod(receiver, action.constData(), Qt::DirectConnection);
    });
  }
  return button;
}

SearchFieldPopUpButton* SearchFieldPopUpButton::pullDownButton(const QString& title, QWidget* parent) {
  auto* button = new SearchFieldPopUpButton(parent, true);
  button->setText(title);
  return button;
}

QAction* SearchFieldPopUpButton::addItem(const QString& title, const QVariant& representedObject) {
  auto* item = new QAction(title, this);
  item->setData(representedObject);
  connect(item, &QAction::triggered, this, [this, item] { choose(item); });
  items_ << item;
  menu_->setDefaultSearchMenuItems(items_);
  if (!pullsDown_ && !selected_ && !item->isSeparator()) selectItem(item);
  return item;
}

QList<QAction*> SearchFieldPopUpButton::items() const { return items_; }

void SearchFieldPopUpButton::selectItem(QAction* item) {
  // Null or an item of another button clears the selection. Nothing is emitted here; itemChosen
  // comes from choose alone.
  selected_ = items_.contains(item) ? item : nullptr;
  if (!pullsDown_) setText(selected_ ? selected_->text() : QString());
}

int SearchFieldPopUpButton::indexOfSelectedItem() const { return selected_ ? int(items_.indexOf(selected_)) : -1; }

void SearchFieldPopUpButton::selectItemWithRepresentedObject(const QVariant& object) {
  QAction* found = nullptr;
  // An invalid variant clears the selection, although items added without an object hold one too.
  // With equal objects the first item added wins.
  if (object.isValid())
    for (QAction* a : items_)
      if (a->data() == object) {
        found = a;
        break;
      }
  selectItem(found);
}

void SearchFieldPopUpButton::selectItemWithRepresentedObject(const QVariant& object, int tag) {
  for (QAction* a : items_)
    if (tagOf(a) == tag && a->data() == object) {
      selectItem(a);
      return;
    }
}

QList<QAction*> SearchFieldPopUpButton::filteredItems(SearchFieldMenu*, const QString& searchString) {
  return filterMenuItemsByTitle(items_, searchString);
}

void SearchFieldPopUpButton::choose(QAction* item) {
  // Selecting first lets receivers of itemChosen see the new selection and text.
  selectItem(item);
  emit itemChosen(item);
}

}  // namespace orvix::ui
