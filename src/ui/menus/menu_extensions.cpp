/*
 * Gives plain Qt menus and actions key equivalents, tags, named actions, section headers, lookup,
 * building, cleaning, copying and small drawn images. The extra data travels on the QAction
 * itself, as dynamic properties and one child binding object, so free functions can work on
 * ordinary QMenu and QAction pointers. A click goes from the triggered signal to sendAction, which
 * finds the receiver at that moment and calls its method by name. Cleaning takes a MenuModel
 * snapshot, has that cleaned, then applies the result to the real menu. The main menu and the
 * section header style are shared, process-wide state.
 */
#include "ui/menus/menu_extensions.h"

#include <QPointer>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaMethod>
#include <QPainter>
#include <QMouseEvent>
#include <QPainterPath>
#include <QStyleOptionMenuItem>
#include <QPolygonF>
#include <QTextStream>
#include <QWidget>
#include <QtMath>
#include <algorithm>

#include "platform/log.h"
#include "services/icons/workspace_icons.h"
#include "ui/imaging/system_fonts.h"
#include "ui/menus/strings_table.h"
#include "ui/widgets/interface_style.h"

namespace orvix::ui {

namespace {

constexpr char KeyProperty[] = "orvixKeyEquivalent";
constexpr char MaskProperty[] = "orvixModifierMask";
constexpr char TagProperty[] = "orvixTag";
constexpr char FillsProperty[] = "orvixFillsWhenShown";
constexpr char ContextViewProperty[] = "orvixContextualMenuView";
constexpr char BindingName[] = "orvixItemBinding";

// Target and action of an item, a child of the QAction.
class ItemBinding : public QObject {
 public:
  // Being a child of the item, the binding is deleted with it. The fixed object name is what
  // bindingOf searches for.
  explicit ItemBinding(QAction* item) : QObject(item) { setObjectName(QString::fromLatin1(BindingName)); }
  QByteArray action;
  // Goes null when the target is deleted; responderFor then treats the item as one without a
  // target.
  QPointer<QObject> target;
  // True once a click is already wired up, so one click cannot send the action twice. copyItem
  // sets it as well, because a copy hands its click to the original.
  bool connected = false;
};

ItemBinding* bindingOf(const QAction* item) {
  if (!item) return nullptr;
  // ItemBinding has no Q_OBJECT, so findChild cannot tell it from other QObjects by type and the
  // name alone decides. No other direct child of an item may use that name.
  return item->findChild<ItemBinding*>(QString::fromLatin1(BindingName), Qt::FindDirectChildrenOnly);
}

ItemBinding* ensureBinding(QAction* item) {
  ItemBinding* b = bindingOf(item);
  return b ? b : new ItemBinding(item);
}

// The method of that name taking a QAction*, else taking nothing; -1.
int methodIndex(const QObject* object, const QByteArray& action, bool* takesItem) {
  // The action is a bare method name: "copy" is looked up as "copy(QAction*)" and then as
  // "copy()". Only slots, signals and invokable methods are known to the meta-object. This early
  // return leaves takesItem untouched, so callers initialise it.
  if (!object || action.isEmpty()) return -1;
  const QMetaObject* meta = object->metaObject();
  int index = meta->indexOfMethod(QMetaObject::normalizedSignature((action + "(QAction*)").constData()));
  if (index >= 0) {
    *takesItem = true;
    return index;
  }
  *takesItem = false;
  return meta->indexOfMethod(QMetaObject::normalizedSignature((action + "()").constData()));
}

bool respondsTo(const QObject* object, const QByteArray& action) {
  bool takesItem = false;
  return methodIndex(object, action, &takesItem) >= 0;
}

// The object that answers an action without a target: the focus widget and
// its parents, the active window, the application.
QObject* firstResponder(const QByteArray& action) {
  // The search starts at the focus widget, so the same item can reach different objects as the
  // focus moves; the nearest one with the method wins.
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
    if (respondsTo(w, action)) return w;
  if (QWidget* w = QApplication::activeWindow(); w && respondsTo(w, action)) return w;
  if (respondsTo(qApp, action)) return qApp;
  return nullptr;
}

QObject* responderFor(const QAction* item) {
  const ItemBinding* b = bindingOf(item);
  if (!b || b->action.isEmpty()) return nullptr;
  // A live target that lacks the method gives null; the search does not fall back to the focus
  // widget and its parents in that case.
  if (b->target) return respondsTo(b->target, b->action) ? b->target.data() : nullptr;
  return firstResponder(b->action);
}

void logInvalidTitle(const QByteArray& action, const QObject* target) {
  if (target)
    logWarning(QStringLiteral("Invalid menu item title for selector %1, target %2)")
                   .arg(QString::fromLatin1(action), target->metaObject()->className()));
  else
    logWarning(QStringLiteral("Invalid menu item title for selector %1").arg(QString::fromLatin1(action)));
}


// Read when a header is created, retitled or given a font. Changing it does not restyle headers
// that already exist.
bool sectionHeaderStyle = false;

}  // namespace

// --- Item properties ---------------------------------------------------------------

void setKeyEquivalent(QAction* item, const QString& key, uint32_t mask) {
  if (!item) return;
  // Key and mask are kept beside the native shortcut and win over it when read back. A later plain
  // setShortcut therefore changes the shortcut but not what keyEquivalentOf and modifierMaskOf
  // report. A null key is stored as an empty one.
  item->setProperty(KeyProperty, key.isNull() ? QString(u""_qs) : key);
  item->setProperty(MaskProperty, uint(mask));
  item->setShortcut(keySequenceForKeyEquivalent(key, mask));
}

void setKeyEquivalentDescription(QAction* item, const QString& description) {
  uint32_t mask = 0;
  // The parse fills the mask, so it has to finish before the call below; inside one argument list
  // the order of evaluation would not be fixed.
  const QString key = keyEquivalentAndModifierMask(description, &mask);
  setKeyEquivalent(item, key, mask);
}

QString keyEquivalentOf(const QAction* item) {
  if (!item) return QString();
  const QVariant stored = item->property(KeyProperty);
  // The stored key wins even when it is empty, which is how a cleared key stays cleared. Only
  // items that never went through setKeyEquivalent are read from their shortcut, where a
  // lower-case "s" with Shift comes back as "S".
  if (stored.isValid()) return stored.toString();
  QString key;
  uint32_t mask = 0;
  if (!keyEquivalentForKeySequence(item->shortcut(), &key, &mask)) return QString(u""_qs);
  // A shifted letter is stored as its upper-case form.
  if ((mask & ShiftKeyMask) && key.size() == 1 && key[0].isLower()) key = key.toUpper();
  return key;
}

uint32_t modifierMaskOf(const QAction* item) {
  if (!item) return 0;
  const QVariant stored = item->property(MaskProperty);
  // Same precedence as in keyEquivalentOf, so key and mask come from the same source.
  if (stored.isValid()) return stored.toUInt();
  uint32_t mask = 0;
  keyEquivalentForKeySequence(item->shortcut(), nullptr, &mask);
  return mask;
}

// An item without a tag reads as 0, so tag 0 cannot be told from no tag.
int tagOf(const QAction* item) { return item ? item->property(TagProperty).toInt() : 0; }
void setTag(QAction* item, int tag) {
  if (item) item->setProperty(TagProperty, tag);
}

void setAction(QAction* item, const QByteArray& action, QObject* target) {
  if (!item) return;
  ItemBinding* b = ensureBinding(item);
  b->action = action;
  b->target = target;
  // Connected at most once per item. The lambda looks up action and target when the click comes,
  // so later calls only need to change the two fields. With the binding as context, the connection
  // ends when the binding is deleted.
  if (!b->connected) {
    b->connected = true;
    QObject::connect(item, &QAction::triggered, b, [item] { sendAction(item); });
  }
}

QByteArray actionOf(const QAction* item) {
  const ItemBinding* b = bindingOf(item);
  return b ? b->action : QByteArray();
}

QObject* targetOf(const QAction* item) {
  const ItemBinding* b = bindingOf(item);
  return b ? b->target.data() : nullptr;
}

// Returns false when nobody answers the action. The receiver's method runs directly, before this
// function returns.
bool sendAction(QAction* item) {
  QObject* receiver = responderFor(item);
  if (!receiver) return false;
  bool takesItem = false;
  // responderFor has already found the method, so the index is valid; the lookup is repeated to
  // learn which of the two forms the receiver has.
  const int index = methodIndex(receiver, actionOf(item), &takesItem);
  const QMetaMethod method = receiver->metaObject()->method(index);
  return takesItem ? method.invoke(receiver, Qt::DirectConnection, Q_ARG(QAction*, item))
                   : method.invoke(receiver, Qt::DirectConnection);
}

bool boolValue(const QAction* item) { return item && item->isChecked(); }
void setBoolValue(QAction* item, bool value) {
  if (!item) return;
  // The item stays checkable afterwards, even when the value set is false.
  item->setCheckable(true);
  item->setChecked(value);
}

QMenu* menuOf(const QAction* item) {
  if (!item) return nullptr;
  // An action can sit in several widgets. Those that are not menus, such as tool bars, are
  // skipped, and the first menu found counts as its menu.
  for (QObject* w : item->associatedObjects())
    if (auto* m = qobject_cast<QMenu*>(w)) return m;
  return nullptr;
}

void removeFromMenu(QAction* item) {
  if (QMenu* m = menuOf(item)) m->removeAction(item);
}

QAction* superItem(const QMenu* menu) {
  QMenu* super = supermenu(menu);
  if (!super) return nullptr;
  for (QAction* a : super->actions())
    if (a->menu() == menu) return a;
  return nullptr;
}

QAction* superItem(const QAction* item) { return superItem(menuOf(item)); }

QMenu* supermenu(const QMenu* menu) {
  if (!menu) return nullptr;
  // The menu action stands for this menu inside others, so a menu holding that action is the
  // parent. Leaving out the menu itself keeps the upward walks in isSubmenuOfMenu and
  // contextualMenuView from standing still.
  for (QObject* w : menu->menuAction()->associatedObjects())
    if (auto* m = qobject_cast<QMenu*>(w); m && m != menu) return m;
  // Attached to an item of its own (QAction::setMenu) inside its parent.
  if (auto* parent = qobject_cast<QMenu*>(menu->parent()))
    for (const QAction* a : parent->actions())
      if (a->menu() == menu) return parent;
  return nullptr;
}

bool isSubmenuOfMenu(const QMenu* submenu, const QMenu* menu) {
  if (!menu) return false;
  // Walks upwards from the submenu, starting with the submenu itself, so a menu counts as a
  // submenu of itself and its direct items pass isSubmenuItemOfMenu.
  for (const QMenu* m = submenu; m; m = supermenu(m))
    if (m == menu) return true;
  return false;
}

bool isSubmenuItemOfMenu(const QAction* item, const QMenu* menu) { return isSubmenuOfMenu(menuOf(item), menu); }

namespace {
// Held in a QPointer, so after the main menu is deleted mainMenu() gives null and the main menu
// tests answer false.
QPointer<QMenu>& mainMenuSlot() {
  static QPointer<QMenu> menu;
  return menu;
}
}  // namespace

void setMainMenu(QMenu* menu) { mainMenuSlot() = menu; }
QMenu* mainMenu() { return mainMenuSlot(); }
bool isSubmenuOfMainMenu(const QMenu* submenu) { return isSubmenuOfMenu(submenu, mainMenu()); }
bool isSubmenuItemOfMainMenu(const QAction* item) { return isSubmenuItemOfMenu(item, mainMenu()); }

void setFillsWhenShown(QMenu* menu, bool fills) {
  if (menu) menu->setProperty(FillsProperty, fills);
}
bool fillsWhenShown(const QMenu* menu) { return menu && menu->property(FillsProperty).toBool(); }

// --- Section headers ---------------------------------------------------------------

SeparatorMenuItem::SeparatorMenuItem(const QString& title, QObject* parent) : QAction(title, parent) {
  QAction::setEnabled(false);
  if (sectionHeaderStyle) QAction::setFont(smallBoldSystemFont());
  // Disabled for good: whoever enables it, it goes back.
  connect(this, &QAction::enabledChanged, this, [this](bool on) {
    // Switching back off emits enabledChanged again, this time with false; the test ends the
    // exchange there.
    if (on) QAction::setEnabled(false);
  });
}

bool SeparatorMenuItem::usesSectionHeaderStyle() { return sectionHeaderStyle; }
void SeparatorMenuItem::setUsesSectionHeaderStyle(bool uses) { sectionHeaderStyle = uses; }
bool SeparatorMenuItem::isSectionHeader() const { return false; }

void SeparatorMenuItem::setTitle(const QString& title) {
  // A null title leaves the header as it is, while an empty one is accepted.
  if (title.isNull() || title == text()) return;
  setText(title);
  if (sectionHeaderStyle) QAction::setFont(smallBoldSystemFont());
}

void SeparatorMenuItem::setTitleFont(const QFont& font) {
  // While the section header style is on, the font passed in is ignored in favour of the small
  // bold one.
  QAction::setFont(sectionHeaderStyle ? smallBoldSystemFont() : font);
}

// Goes by class, because a titled header is not a Qt separator: isSeparator() is false for it.
bool isSectionHeaderItem(const QAction* item) { return qobject_cast<const SeparatorMenuItem*>(item) != nullptr; }

SeparatorMenuItem* separatorItemWithTitle(const QString& title, QObject* parent) {
  if (title.isEmpty()) return nullptr;
  return new SeparatorMenuItem(title, parent);
}

// --- The light model ---------------------------------------------------------------

MenuModel menuModel(const QMenu* menu) {
  // A null menu gives an empty model, which the shortcut functions below rely on. The handles are
  // raw pointers to the live menu and its items, so a model must not be used to reach them after
  // they are deleted.
  MenuModel model;
  if (!menu) return model;
  model.handle = menu;
  model.fillsWhenShown = fillsWhenShown(menu);
  for (QAction* a : menu->actions()) {
    MenuItemModel item;
    if (isSectionHeaderItem(a))
      item.kind = MenuItemModel::Kind::SectionHeader;
    else if (a->isSeparator())
      item.kind = MenuItemModel::Kind::Separator;
    item.title = a->text();
    item.keyEquivalent = keyEquivalentOf(a);
    item.modifierMask = modifierMaskOf(a);
    item.enabled = a->isEnabled();
    // Stored from a QAction pointer, which is the exact type applyModel casts the void pointer
    // back to.
    item.handle = a;
    // Recurses, so the whole tree below the menu is captured, one nested model per submenu.
    if (a->menu()) item.submenu = std::make_shared<MenuModel>(menuModel(a->menu()));
    model.items.push_back(std::move(item));
  }
  return model;
}

namespace {

// Makes the menu hold exactly the model's items; deletes the items the
// menu owned.
void applyModel(QMenu* menu, const MenuModel& model, bool clearKeys) {
  // Works by removal only: nothing is added or moved, so the model has to stem from this same
  // menu. Items are matched by handle, not by title.
  QSet<const void*> kept;
  for (const auto& item : model.items) kept.insert(item.handle);
  for (QAction* a : menu->actions()) {
    if (kept.contains(a)) continue;
    menu->removeAction(a);
    // Items with another parent are only taken out of the menu and stay alive for their owner.
    if (a->parent() == menu) delete a;
  }
  for (const auto& item : model.items) {
    auto* a = const_cast<QAction*>(static_cast<const QAction*>(item.handle));
    // Clears the key but keeps the mask. Items that already have no key are left alone.
    if (clearKeys && !keyEquivalentOf(a).isEmpty()) setKeyEquivalent(a, QString(), modifierMaskOf(a));
    // A submenu that the model no longer carries is left as it is.
    if (item.submenu && a->menu()) applyModel(a->menu(), *item.submenu, clearKeys);
  }
}

// Validation: an item with an action is enabled when someone answers it
// and that one's validateMenuItem(QAction*), when it has one, agrees.
void validateMenu(QMenu* menu) {
  for (QAction* a : menu->actions()) {
    // Separators and headers are never validated; a header would refuse to be enabled anyway.
    if (a->isSeparator() || isSectionHeaderItem(a)) continue;
    // An item without an action keeps whatever enabled state it was given, as the disabled
    // placeholder of addItemsForDefaultApplication needs.
    if (!actionOf(a).isEmpty()) {
      QObject* receiver = responderFor(a);
      // Starts from "someone answers", and the receiver's validateMenuItem, if it has one, then
      // overwrites the value.
      bool enabled = receiver != nullptr;
      if (receiver) {
        const int index = receiver->metaObject()->indexOfMethod("validateMenuItem(QAction*)");
        if (index >= 0)
          receiver->metaObject()->method(index).invoke(receiver, Qt::DirectConnection, Q_RETURN_ARG(bool, enabled),
                                                       Q_ARG(QAction*, a));
      }
      a->setEnabled(enabled);
    }
    // An empty submenu that is filled when shown has nothing to validate yet.
    if (a->menu() && (!a->menu()->actions().isEmpty() || !fillsWhenShown(a->menu()))) validateMenu(a->menu());
  }
}

}  // namespace

// --- Lookup ---------------------------------------------------------------------------

QAction* lastItem(const QMenu* menu) {
  if (!menu || menu->actions().isEmpty()) return nullptr;
  return menu->actions().constLast();
}

int indexOfItemWithIdentifier(const QMenu* menu, const QString& identifier) {
  // Searches from the end, so of several items with the same identifier the last one wins. A null
  // identifier finds nothing, but an empty one matches items whose object name is not set.
  if (!menu || identifier.isNull()) return -1;
  const auto items = menu->actions();
  for (int i = int(items.size()) - 1; i >= 0; --i)
    if (items[i]->objectName() == identifier) return i;
  return -1;
}

QAction* subItemWithIdentifier(const QMenu* menu, const QString& identifier) {
  const int i = indexOfItemWithIdentifier(menu, identifier);
  return i < 0 ? nullptr : menu->actions().at(i);
}

int indexOfItemWithAction(const QMenu* menu, const QByteArray& action) {
  // Without this test an empty action would match every item that has none. As with identifiers,
  // the last match wins.
  if (!menu || action.isEmpty()) return -1;
  const auto items = menu->actions();
  for (int i = int(items.size()) - 1; i >= 0; --i)
    if (actionOf(items[i]) == action) return i;
  return -1;
}

QAction* subItemWithAction(const QMenu* menu, const QByteArray& action) {
  const int i = indexOfItemWithAction(menu, action);
  return i < 0 ? nullptr : menu->actions().at(i);
}

QAction* itemWithTag(const QMenu* menu, int tag) {
  if (!menu) return nullptr;
  // Unlike the identifier and action lookups, this one runs from the top, so the first match wins.
  // Tag 0 also matches items that were never tagged, separators included.
  for (QAction* a : menu->actions())
    if (tagOf(a) == tag) return a;
  return nullptr;
}

namespace {

QAction* findInTree(const QMenu* menu, const std::function<bool(const QAction*)>& matches) {
  if (!menu) return nullptr;
  const auto items = menu->actions();
  // Depth first from the bottom up, testing an item before its own submenu. A match deep inside a
  // later item therefore beats one in an earlier item of the top level. A null submenu ends the
  // recursion.
  for (int i = int(items.size()) - 1; i >= 0; --i) {
    if (matches(items[i])) return items[i];
    if (QAction* found = findInTree(items[i]->menu(), matches)) return found;
  }
  return nullptr;
}

}  // namespace

QAction* itemWithAction(const QMenu* menu, const QByteArray& action) {
  if (action.isEmpty()) return nullptr;
  return findInTree(menu, [&](const QAction* a) { return actionOf(a) == action; });
}

QAction* itemWithTarget(const QMenu* menu, const QObject* target, const QByteArray& action) {
  // Both parts must match exactly. A null target with an empty action is a valid query and finds
  // an item that has neither.
  return findInTree(menu, [&](const QAction* a) { return targetOf(a) == target && actionOf(a) == action; });
}

QAction* itemWithRepresentedObject(const QMenu* menu, const QVariant& object) {
  // An invalid variant stands for no object, so it matches nothing, not even items without data.
  if (!object.isValid()) return nullptr;
  return findInTree(menu, [&](const QAction* a) { return a->data().isValid() && object == a->data(); });
}

void setTarget(QMenu* menu, QObject* target) {
  if (!menu) return;
  for (QAction* a : menu->actions()) {
    // Items without an action are passed over. A null target sends the others through the focus
    // chain from then on.
    if (!actionOf(a).isEmpty()) setAction(a, actionOf(a), target);
    if (a->menu()) setTarget(a->menu(), target);
  }
}

void setRespondingTarget(QMenu* menu, QObject* target) {
  if (!menu || !target) return;
  for (QAction* a : menu->actions()) {
    // Items whose action the target does not answer keep their present target. An empty action is
    // never answered, so plain items are skipped as well.
    if (respondsTo(target, actionOf(a))) setAction(a, actionOf(a), target);
    if (a->menu()) setRespondingTarget(a->menu(), target);
  }
}

void setSubmenuFont(QMenu* menu, const QFont& font) {
  if (!menu) return;
  menu->setFont(font);
  for (QAction* a : menu->actions())
    if (a->menu()) setSubmenuFont(a->menu(), font);
}

void setSubmenuTitleFont(QMenu* menu, const QFont& font) {
  if (!menu) return;
  for (QAction* a : menu->actions()) {
    // Headers go through setTitleFont so that the section header style can overrule the font.
    if (auto* header = qobject_cast<SeparatorMenuItem*>(a))
      header->setTitleFont(font);
    else
      a->setFont(font);
    if (a->menu()) setSubmenuTitleFont(a->menu(), font);
  }
}

void removeKeyEquivalents(QMenu* menu) {
  if (!menu) return;
  for (QAction* a : menu->actions()) {
    // The mask is read before the key is replaced, so for an item with only a native shortcut it
    // is still derived from that shortcut.
    setKeyEquivalent(a, QString(), modifierMaskOf(a));
    if (a->menu()) removeKeyEquivalents(a->menu());
  }
}

// --- Building ----------------------------------------------------------------------

QAction* insertItem(QMenu* menu, const QString& title, const MenuItemCommand& command, int index) {
  if (!menu) return nullptr;
  // Bound by position, so the names here must stay in the order in which MenuItemCommand declares
  // its fields.
  const auto& [action, target, tag, key] = command;
  QString text = title;
  if (text.isNull()) {
    logInvalidTitle(action, target);
    text = QString(u""_qs);
  }
  auto* item = new QAction(text, menu);
  // A target without an action is recorded too, so targetOf can return it although a click sends
  // nothing.
  if (!action.isEmpty() || target) setAction(item, action, target);
  if (tag != 0) setTag(item, tag);
  if (!key.isEmpty()) {
    // A single character gets the Command modifier: "s" means Command and s. Anything longer is
    // parsed as a description that names its own modifiers.
    if (key.size() == 1)
      setKeyEquivalent(item, key, CommandKeyMask);
    else
      setKeyEquivalentDescription(item, key);
  }
  const auto items = menu->actions();
  // An index below zero or past the last item appends; addItem passes -1 for this.
  if (index < 0 || index >= items.size())
    menu->addAction(item);
  else
    menu->insertAction(items[index], item);
  return item;
}

QAction* addItem(QMenu* menu, const QString& title, const QByteArray& action, QObject* target, int tag,
                 const QString& key) {
  return insertItem(menu, title, {.action = action, .target = target, .tag = tag, .key = key}, -1);
}

QAction* addItem(QMenu* menu, const QString& title, QMenu* submenu) {
  if (!menu) return nullptr;
  auto* item = new QAction(title.isNull() ? QString(u""_qs) : title, menu);
  if (submenu) {
    // Adopted only when it has no parent yet, so an existing owner keeps it. The window flags are
    // passed along because setParent without them would make the popup an embedded child widget.
    if (!submenu->parent()) submenu->setParent(menu, submenu->windowFlags());
    item->setMenu(submenu);
  }
  menu->addAction(item);
  return item;
}

QAction* addSortedItem(QMenu* menu, const QString& title, int start, const MenuItemCommand& command) {
  if (!menu) return nullptr;
  QStringList titles;
  // Separators are listed too, with their text, so positions in the list equal positions in the
  // menu.
  for (QAction* a : menu->actions()) titles << a->text();
  return insertItem(menu, title, command, sortedInsertionIndex(titles, start, title));
}

void setItems(QMenu* menu, const QList<QAction*>& items) {
  if (!menu) return;
  // Deletes the items this menu owns unless another widget shows them, before anything is copied.
  // The list passed in must therefore not hold such items.
  menu->clear();
  for (QAction* a : items) menu->addAction(copyItem(a, menu));
}

void addItems(QMenu* menu, const QList<QAction*>& items) {
  // Adds the very same actions, not copies, and does not take ownership; setItems is the copying
  // counterpart.
  if (menu) menu->addActions(items);
}

void removeAllItemsExceptFirst(QMenu* menu) {
  if (!menu) return;
  // A copy of the list, so the indexes stay valid while items leave the menu.
  const auto items = menu->actions();
  for (int i = 1; i < items.size(); ++i) {
    menu->removeAction(items[i]);
    if (items[i]->parent() == menu) delete items[i];
  }
}

void removeLastItem(QMenu* menu) {
  if (QAction* a = lastItem(menu)) {
    menu->removeAction(a);
    if (a->parent() == menu) delete a;
  }
}

void removeItemWithTag(QMenu* menu, int tag) {
  // The item leaves the menu but is not deleted, unlike in removeLastItem; its parent still owns
  // it. Only the first match goes.
  if (QAction* a = itemWithTag(menu, tag)) menu->removeAction(a);
}

void removeItemWithAction(QMenu* menu, const QByteArray& action) {
  // Takes out the last match on this level only, again without deleting it.
  if (QAction* a = subItemWithAction(menu, action)) menu->removeAction(a);
}

QAction* addSeparatorItem(QMenu* menu) { return menu ? menu->addSeparator() : nullptr; }

QAction* addSeparatorItemIfNecessary(QMenu* menu) {
  // A titled header at the end does not count as a separator, so one is still added after it.
  if (!menu || menu->actions().isEmpty() || lastItem(menu)->isSeparator()) return nullptr;
  return menu->addSeparator();
}

QAction* insertSeparatorItem(QMenu* menu, int index) {
  if (!menu) return nullptr;
  const auto items = menu->actions();
  if (index < 0 || index >= items.size()) return menu->addSeparator();
  return menu->insertSeparator(items[index]);
}

QAction* insertSeparatorItemIfNecessary(QMenu* menu, int index) {
  if (!menu) return nullptr;
  const auto items = menu->actions();
  // Nothing is inserted at or past the end, where the separator would have no item after it. In a
  // menu of A and B only index 1 qualifies.
  if (items.isEmpty() || index < 0 || index >= items.size()) return nullptr;
  // The item before the place and the one that would follow the new separator.
  if (index == 0 || items[index - 1]->isSeparator() || items[index]->isSeparator()) return nullptr;
  return menu->insertSeparator(items[index]);
}

void removeTrailingSeparatorItems(QMenu* menu) {
  // The last item is read afresh on each pass, so a run of several separators goes completely and
  // the loop ends at the first other item or when the menu is empty.
  while (QAction* a = lastItem(menu)) {
    if (!a->isSeparator()) break;
    menu->removeAction(a);
    if (a->parent() == menu) delete a;
  }
}

QAction* addSeparatorItemWithTitle(QMenu* menu, const QString& title) {
  if (!menu) return nullptr;
  SeparatorMenuItem* item = separatorItemWithTitle(title, menu);
  if (item) menu->addAction(item);
  return item;
}

QAction* insertSeparatorItemWithTitle(QMenu* menu, const QString& title, int index) {
  if (!menu) return nullptr;
  SeparatorMenuItem* item = separatorItemWithTitle(title, menu);
  // An empty title makes no header, so nothing is inserted and null is returned.
  if (!item) return nullptr;
  const auto items = menu->actions();
  if (index < 0 || index >= items.size())
    menu->addAction(item);
  else
    menu->insertAction(items[index], item);
  return item;
}

// --- Cleaning and copies -----------------------------------------------------------

void cleanUpMenu(QMenu* menu, const CleanUpOptions& options) {
  if (!menu) return;
  // Has to come before the snapshot, so that the model carries the enabled states just computed.
  if (options.update) validateMenu(menu);
  MenuModel model = menuModel(menu);
  CleanUpOptions pure = options;
  // Validation needs the real actions and is done by now, so the pass over the model is told not
  // to ask for it.
  pure.update = false;
  cleanUpMenu(model, pure);
  // Carries the removals back to the real menu and, if asked, clears the keys of what remains.
  applyModel(menu, model, options.clearKeyEquivalents);
}

void removeUnnecessaryContextualMenuItems(QMenu* menu, bool update) {
  CleanUpOptions options = ContextualMenuCleanUp;
  options.update = update;
  cleanUpMenu(menu, options);
}

QAction* copyItem(const QAction* source, QMenu* owner) {
  QAction* copy;
  if (const auto* header = qobject_cast<const SeparatorMenuItem*>(source)) {
    // Headers are rebuilt as headers so that the copy is still recognised by class; their disabled
    // state comes from the constructor.
    copy = new SeparatorMenuItem(header->text(), owner);
  } else {
    copy = new QAction(source->icon(), source->text(), owner);
    copy->setSeparator(source->isSeparator());
    copy->setEnabled(source->isEnabled());
  }
  copy->setObjectName(source->objectName());
  copy->setCheckable(source->isCheckable());
  copy->setChecked(source->isChecked());
  copy->setData(source->data());
  copy->setToolTip(source->toolTip());
  copy->setStatusTip(source->statusTip());
  copy->setFont(source->font());
  copy->setVisible(source->isVisible());
  copy->setShortcut(source->shortcut());
  // Copied only where set, because an item without stored keys must go on reading them from its
  // shortcut.
  for (const char* name : {KeyProperty, MaskProperty, TagProperty})
    if (source->property(name).isValid()) copy->setProperty(name, source->property(name));
  if (const ItemBinding* b = bindingOf(source)) {
    // The copy answers lookups and validation like the original, and a
    // click on it is a click on the original.
    ItemBinding* cb = ensureBinding(copy);
    cb->action = b->action;
    cb->target = b->target;
    // Keeps a later setAction on the copy from adding a second connection. Such a call changes
    // what lookups and validation see, while a click still goes to the original.
    cb->connected = true;
  }
  // Guarded, since the copy may outlive its source; a click on the copy then does nothing more.
  QPointer<QAction> original(const_cast<QAction*>(source));
  QObject::connect(copy, &QAction::triggered, copy, [original] {
    if (original) original->trigger();
  });
  // A copied submenu is made a child of the owner, which deletes it later; that is why the unique
  // pointer is released.
  if (QMenu* sub = source->menu()) {
    if (sub->actions().isEmpty() && fillsWhenShown(sub))
      copy->setMenu(sub);  // filled when it opens: shared, not copied
    else
      copy->setMenu(copyMenu(sub, owner).release());
  }
  return copy;
}

std::unique_ptr<QMenu> copyMenu(const QMenu* menu, QWidget* parent) {
  if (!menu) return nullptr;
  auto copy = std::make_unique<QMenu>(menu->title(), parent);
  copy->setFont(menu->font());
  copy->setIcon(menu->icon());
  // Each copied item is a child of the new menu, so deleting the menu deletes its items too.
  for (QAction* a : menu->actions()) copy->addAction(copyItem(a, copy.get()));
  return copy;
}

void setContextualMenuView(QMenu* menu, QWidget* view) {
  // Wrapped in a QPointer, so a view deleted while the menu still exists reads back as null.
  if (menu) menu->setProperty(ContextViewProperty, QVariant::fromValue(QPointer<QWidget>(view)));
}

QWidget* contextualMenuView(const QMenu* menu) {
  // The view is stored on the outermost menu only, so a question from any submenu first climbs to
  // the top.
  const QMenu* outer = menu;
  while (QMenu* super = supermenu(outer)) outer = super;
  if (!outer) return nullptr;
  return outer->property(ContextViewProperty).value<QPointer<QWidget>>().data();
}

std::unique_ptr<QMenu> contextualMenuWithView(const QMenu* menu, QWidget* view) {
  auto copy = copyMenu(menu);
  if (!copy) return nullptr;
  // Set before the cleaning, so that a validateMenuItem called during it can already ask for the
  // view. Without a view of its own the copy takes over that of the source menu.
  setContextualMenuView(copy.get(), view ? view : contextualMenuView(menu));
  cleanUpMenu(copy.get(), ContextualMenuCleanUp);
  // Null tells the caller that there is nothing worth showing after the cleaning.
  if (copy->actions().isEmpty()) return nullptr;
  return copy;
}

std::unique_ptr<QMenu> actionMenu(const QMenu* menu) {
  auto copy = copyMenu(menu);
  if (!copy) return nullptr;
  cleanUpMenu(copy.get(), ActionMenuCleanUp);
  if (copy->actions().isEmpty()) return nullptr;
  return copy;
}

// --- Shortcuts ---------------------------------------------------------------------

QString suggestedKeyEquivalent(const QMenu* menu) { return suggestedKeyEquivalent(menuModel(menu)); }
// A fresh model is built for each call, so the answer reflects the menu as it is now, at the cost
// of walking the whole tree.
QString suggestedKeyEquivalentForTitle(const QMenu* menu, const QString& title) {
  return suggestedKeyEquivalentForTitle(menuModel(menu), title);
}
QString suggestedKeyEquivalentForTitle(const QMenu* menu, const QString& title, uint32_t mask) {
  return suggestedKeyEquivalentForTitle(menuModel(menu), title, mask);
}
bool isKeyEquivalentUsed(const QMenu* menu, const QString& key, uint32_t mask) {
  return isKeyEquivalentUsed(menuModel(menu), key, mask);
}

// --- Item lists ---------------------------------------------------------------------

QAction* addItem(QList<QAction*>& items, const QString& title, const QByteArray& action, QObject* target,
                 const QString& key, QObject* parent) {
  QString text = title;
  if (text.isNull()) {
    logInvalidTitle(action, target);
    text = QString(u""_qs);
  }
  auto* item = new QAction(text, parent);
  if (!action.isEmpty() || target) setAction(item, action, target);
  // Here the key always goes with the Command modifier and is not parsed as a description.
  if (!key.isEmpty()) setKeyEquivalent(item, key, CommandKeyMask);
  items.append(item);
  return item;
}

QAction* addSeparatorItem(QList<QAction*>& items, QObject* parent) {
  auto* s = new QAction(parent);
  s->setSeparator(true);
  items.append(s);
  return s;
}

QAction* addSeparatorItemIfNecessary(QList<QAction*>& items, QObject* parent) {
  // An empty list gets no separator either, since it would come first.
  if (items.isEmpty() || items.constLast()->isSeparator()) return nullptr;
  return addSeparatorItem(items, parent);
}

QAction* insertSeparatorItemAtBeginningIfNecessary(QList<QAction*>& items, QObject* parent) {
  if (items.isEmpty() || items.constFirst()->isSeparator()) return nullptr;
  auto* s = new QAction(parent);
  s->setSeparator(true);
  items.prepend(s);
  return s;
}

namespace {
QAction* insertIntoList(QList<QAction*>& items, QAction* item, int index) {
  // Same rule as for menus: an index outside the list appends.
  if (index < 0 || index >= items.size()) items.append(item);
  else items.insert(index, item);
  return item;
}
}  // namespace

QAction* insertSeparatorItemAtIndex(QList<QAction*>& items, int index, QObject* parent) {
  auto* s = new QAction(parent);
  s->setSeparator(true);
  return insertIntoList(items, s, index);
}

QAction* addSeparatorItemWithTitle(QList<QAction*>& items, const QString& title, QObject* parent) {
  SeparatorMenuItem* item = separatorItemWithTitle(title, parent);
  if (item) items.append(item);
  return item;
}

QAction* insertSeparatorItemWithTitle(QList<QAction*>& items, const QString& title, int index, QObject* parent) {
  SeparatorMenuItem* item = separatorItemWithTitle(title, parent);
  return item ? insertIntoList(items, item, index) : nullptr;
}

void removeItemsWithTag(QList<QAction*>& items, int tag) {
  // Drops every match, where the menu version takes only the first, and deletes none of them. Tag
  // 0 also removes untagged items.
  items.removeIf([tag](QAction* a) { return tagOf(a) == tag; });
}

void removeUnnecessaryItems(QList<QAction*>& items) {
  QList<QAction*> dropped;
  // The index stays put after a removal, because the next item has moved into its place. With "-"
  // for a separator, the list - A - - B - becomes A - B -, and the step after the loop makes it A
  // - B.
  for (qsizetype i = 0; i < items.size();) {
    if (items[i]->isSeparator() && (i == 0 || items[i - 1]->isSeparator())) {
      dropped << items.takeAt(i);
    } else {
      ++i;
    }
  }
  // One check is enough, as the loop has already reduced each run of separators to one.
  if (!items.isEmpty() && items.constLast()->isSeparator()) dropped << items.takeLast();
  // Only separators that nobody owns or shows are deleted; one with a parent or in a menu merely
  // leaves the list.
  for (QAction* a : dropped)
    if (a->associatedObjects().isEmpty() && !a->parent()) delete a;
}

// --- Open-with items ---------------------------------------------------------------

QString applicationDisplayName(const QString& desktopFile) {
  QFile file(desktopFile);
  // A file that cannot be opened gives a null string, which the caller can tell from an empty
  // name.
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const QLocale locale;
  // For the locale de_AT this is "de", so Name[de_AT] is preferred, then Name[de], then the plain
  // Name.
  const QString language = locale.name().section(u'_', 0, 0);
  const QString full = locale.name();
  QString plain, byLanguage, byFull;
  bool inEntry = false;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith(u'[')) {
      // Other groups of a desktop file, such as those for its actions, have Name keys of their
      // own, so keys count only inside this group.
      inEntry = line == u"[Desktop Entry]";
      continue;
    }
    if (!inEntry || line.startsWith(u'#')) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (key == u"Name")
      plain = value;
    else if (key == u"Name["_qs + full + u']')
      byFull = value;
    else if (key == u"Name["_qs + language + u']')
      byLanguage = value;
  }
  QString name = !byFull.isEmpty() ? byFull : (!byLanguage.isEmpty() ? byLanguage : plain);
  // With no usable name the file name stands in, whose suffix is then cut off below.
  if (name.isEmpty()) name = QFileInfo(desktopFile).fileName();
  // The order matters for a double suffix: "Foo.app.desktop" loses ".desktop" first, then ".app",
  // and ends as "Foo".
  for (const QString& suffix : {u".desktop"_qs, u".app"_qs})
    if (name.endsWith(suffix, Qt::CaseInsensitive)) name.chop(suffix.size());
  return name;
}

void addItemsForDefaultApplication(QMenu* menu, const QString& defaultApplication, const QStringList& applications,
                                   const QByteArray& action, QObject* target) {
  if (!menu) return;
  auto nameOf = [&](const QString& path) {
    QString name = applicationDisplayName(path);
    if (name.isNull()) {
      logInvalidTitle(action, target);
      name = QString(u""_qs);
    }
    return name;
  };
  auto iconOf = [](const QString& path) { return QIcon(QPixmap::fromImage(services::cachedIconForApp(path))); };
  bool hasDefault = false;
  if (!defaultApplication.isEmpty()) {
    // Both texts go in through one arg call, so a percent sign in the application's name is not
    // taken for a placeholder. The default application gets tag 0, the others tag 1.
    QAction* item = addItem(menu, QStringLiteral("%1 %2").arg(nameOf(defaultApplication), localizedString(u"(default)"_qs)),
                            action, target, 0);
    // The path is the represented object, by which the receiver can tell which application was
    // chosen.
    item->setData(defaultApplication);
    item->setIcon(iconOf(defaultApplication));
    hasDefault = true;
  }
  struct Entry {
    QString title;
    QString path;
  };
  std::vector<Entry> others;
  // The default application usually appears in the full list too; leaving it out here keeps it
  // from being shown twice.
  for (const QString& path : applications)
    if (path != defaultApplication) others.push_back({nameOf(path), path});
  // Stable, so applications whose names compare equal keep the order of the list passed in.
  std::stable_sort(others.begin(), others.end(),
                   [](const Entry& a, const Entry& b) { return localizedStandardCompare(a.title, b.title) < 0; });
  if (hasDefault && !others.empty()) menu->addSeparator();
  for (const Entry& e : others) {
    QAction* item = addItem(menu, e.title, action, target, 1);
    item->setData(e.path);
    item->setIcon(iconOf(e.path));
  }
  // Reached only when there is nothing to offer. The placeholder has no action, so a later
  // validation does not enable it.
  if (!hasDefault && others.empty()) {
    QAction* none = addItem(menu, localizedString(u"<None>"_qs), QByteArray(), nullptr, 0);
    none->setEnabled(false);
  }
}

// --- Images --------------------------------------------------------------------------

QImage colorImage(const QColor& color, int shape) {
  QPainterPath path;
  switch (shape) {
    case 0: path.addRect(QRectF(0, 0, 20, 10)); break;
    case 1: path.addRoundedRect(QRectF(1, 1, 24, 11), 6, 6); break;
    case 2: path.addEllipse(QRectF(1, 1, 11, 11)); break;
    default: return QImage();
  }
  // The path's offset is counted twice to get the same margin on both sides. The rounded shape
  // starts at 1 and is 24 by 11, so its image is 2 + 24 = 26 wide and 2 + 11 = 13 high.
  const QRectF bounds = path.boundingRect();
  const QSize size(qCeil(2 * bounds.x() + bounds.width()), qCeil(2 * bounds.y() + bounds.height()));
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // An invalid colour is filled with the window colour of the palette, leaving just the grey
  // outline to stand out.
  painter.fillPath(path, color.isValid() ? color : QApplication::palette().color(QPalette::Window));
  painter.setPen(QPen(Qt::gray, 1));
  painter.drawPath(path);
  return image;
}

void setColorImage(QAction* item, const QColor& color, int shape) {
  if (item) item->setIcon(QIcon(QPixmap::fromImage(colorImage(color, shape))));
}

QImage ratingImage(int rating, int controlSize) {
  // Edge of one star cell in pixels. At 13 the whole image is 5 * 13 = 65 wide and 13 high,
  // whatever the rating.
  const int star = controlSize == 2 ? 9 : (controlSize == 1 ? 11 : 13);
  const int count = 5;
  QImage image(star * count, star, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The star colour of a light or dark interface on a light background.
  const bool dark = colorsUseDarkInterfaceStyle();
  const QColor ink = dark ? QColor::fromRgbF(1, 1, 1, 0.55f) : QColor::fromRgbF(0, 0, 0, 0.5f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  // Ratings outside 0 to 5 are limited to it: 7 draws five stars, -1 draws five dots.
  const int filled = std::clamp(rating, 0, count);
  for (int i = 0; i < count; ++i) {
    const QPointF centre(i * star + star / 2.0, star / 2.0);
    if (i < filled) {
      QPolygonF polygon;
      // For a cell of 13 the tips lie 6.24 from the centre and the notches 2.496, so the star
      // stays within its cell.
      const double outer = star * 0.48, inner = outer * 0.4;
      for (int k = 0; k < 10; ++k) {
        // Ten points, 36 degrees apart, alternate between tip and notch. The first is a tip at -90
        // degrees, which is straight up because y grows downwards.
        const double r = (k % 2) ? inner : outer;
        const double angle = -M_PI / 2 + k * M_PI / 5;
        polygon << centre + QPointF(r * std::cos(angle), r * std::sin(angle));
      }
      painter.drawPolygon(polygon);
    } else {
      painter.drawEllipse(centre, star * 0.08, star * 0.08);
    }
  }
  return image;
}

void setRatingImage(QAction* item, int rating) {
  if (!item) return;
  item->setIcon(QIcon(QPixmap::fromImage(ratingImage(rating))));
  QString tip;
  if (rating == 0)
    tip = toolkitLocalizedString(u"No star"_qs);
  else if (rating == 1)
    tip = toolkitLocalizedString(u"One star"_qs);
  else  // positional: a translation cannot make the number a pointer
    tip = toolkitLocalizedString(u"%1 stars"_qs).arg(rating);
  item->setToolTip(tip);
  item->setStatusTip(tip);
}

// --- Pop-up buttons ---------------------------------------------------------------------

void selectItemWithRepresentedObject(QComboBox* box, const QVariant& object) {
  if (!box) return;
  // An invalid object, or one that no entry holds, clears the selection, since findData gives -1
  // for not found.
  box->setCurrentIndex(object.isValid() ? box->findData(object) : -1);
}

void selectItemWithRepresentedObject(QComboBox* box, const QVariant& object, int tag, int tagRole) {
  if (!box) return;
  // Needs both tag and object to match and, unlike the version above, keeps the current selection
  // when no entry does. An entry without a tag reads as 0.
  for (int i = 0; i < box->count(); ++i)
    if (box->itemData(i, tagRole).toInt() == tag && box->itemData(i) == object) {
      box->setCurrentIndex(i);
      return;
    }
}

// --- Pop-up placement ----------------------------------------------------------------

void popUpMenu(QMenu* menu, QWidget* view, const QPoint* location, const QFont* font) {
  if (!menu || !view) return;
  if (font) menu->setFont(*font);
  // The location is in the view's own coordinates, with its top left corner as the default.
  // popup() returns at once, so the menu has to stay alive after this call.
  menu->popup(view->mapToGlobal(location ? *location : QPoint(0, 0)));
}

// --- Dumps ---------------------------------------------------------------------------------

namespace {

// Writes one line per item, indented by one tab per level, and follows each item's submenu right
// after its own line. The menu must not be null; dumpMenu checks that.
void dumpInto(const QMenu* menu, int what, int depth, QString& out) {
  const QString indent(depth, u'\t');
  for (const QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      out += indent + u"---\n"_qs;
    } else {
      // 0 lists tags and keys with the mask in hexadecimal, 1 actions and targets, 2 identifiers,
      // and any other value the class names.
      switch (what) {
        case 0:
          out += QStringLiteral("%1%2: Tag: %3, Key: %4, Mask: %5\n")
                     .arg(indent, a->text())
                     .arg(tagOf(a))
                     .arg(keyEquivalentOf(a))
                     .arg(modifierMaskOf(a), 0, 16);
          break;
        case 1:
          if (a->menu())
            out += QStringLiteral("%1%2:\n").arg(indent, a->text());
          else
            out += QStringLiteral("%1%2: Action: %3, Target: %4, Tag: %5\n")
                       .arg(indent, a->text(), QString::fromLatin1(actionOf(a)),
                            targetOf(a) ? QString::fromLatin1(targetOf(a)->metaObject()->className()) : u"(null)"_qs)
                       .arg(tagOf(a));
          break;
        case 2: out += QStringLiteral("%1%2: Identifier %3\n").arg(indent, a->text(), a->objectName()); break;
        default:
          out += QStringLiteral("%1%2: Class %3\n").arg(indent, a->text(), QString::fromLatin1(a->metaObject()->className()));
      }
    }
    if (a->menu()) dumpInto(a->menu(), what, depth + 1, out);
  }
}

}  // namespace

QString dumpMenu(const QMenu* menu, int what) {
  // The leading newline puts the first item on a line of its own below the log prefix.
  QString out(u"\n"_qs);
  if (menu) dumpInto(menu, what, 0, out);
  logInfo(out);
  return out;
}

// --- Informational images ----------------------------------------------------------

QImage informationalImage(const QImage& image, const QSizeF& minSize) {
  if (image.isNull()) return image;
  const QSizeF size = image.deviceIndependentSize();
  // Large enough in both directions: returned as it is. Larger images are never scaled down.
  if (size.width() >= minSize.width() && size.height() >= minSize.height()) return image;
  // Pads with transparency instead of scaling. An image of 16 by 16 points with a minimum of 24 by
  // 20 gets a canvas of 24 by 20 and is drawn at 4, 2; at a pixel ratio of 2 that canvas has 48 by
  // 40 pixels.
  const QSizeF padded(std::max(size.width(), minSize.width()), std::max(size.height(), minSize.height()));
  const qreal ratio = image.devicePixelRatio();
  QImage out((padded * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  // Set before the painter is opened, so that all drawing below is in points.
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.drawImage(QPointF((padded.width() - size.width()) / 2, (padded.height() - size.height()) / 2), image);
  return out;
}

QString informationalTitle(const QString& title, const QFont& font, double imagesWidth, double inset) {
  const QFontMetricsF metrics(font);
  // Keeps 8 points between title and images: an inset of 200 with images 32 wide leaves 160 for
  // the title.
  const double room = inset - (imagesWidth + 8);
  if (metrics.horizontalAdvance(title) < room) return title;
  const QString ellipsis(QChar(0x2026));
  // When not even the ellipsis fits, the full title is returned uncut. Past this test a prefix of
  // length 0 is known to fit, which the search below starts from.
  if (metrics.horizontalAdvance(ellipsis) >= room) return title;
  // The longest prefix that still fits with the ellipsis (whole characters).
  qsizetype low = 0, high = title.size();
  while (low < high) {
    // Rounded up, so mid is always above low and the range shrinks each time. With low 0 and high
    // 1, rounding down would give 0 and never end.
    const qsizetype mid = (low + high + 1) / 2;
    if (metrics.horizontalAdvance(title.left(mid) + ellipsis) < room) low = mid;
    else high = mid - 1;
  }
  // A cut between the two halves of a surrogate pair would leave a broken character, so the first
  // half goes as well.
  if (low > 0 && title.at(low - 1).isHighSurrogate()) --low;
  return title.left(low) + ellipsis;
}

namespace {

// Left padding of the title inside the row, and the room right of the
// images, in points.
constexpr int kTitleLeft = 12;
constexpr int kRightMargin = 12;

// A menu row that draws its own title, cut to fit, with images flush right. The style paints only
// the background and highlight; text and images are placed by hand.
class InformationalImagesRow : public QWidget {
 public:
  InformationalImagesRow(QWidgetAction* item, const QList<QImage>& images, double inset)
      : item_(item), inset_(inset) {
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    for (const QImage& i : images) {
      images_ << i;
      // Widths add up because the images stand side by side, while the tallest alone decides the
      // height. Both are in points.
      imagesWidth_ += i.deviceIndependentSize().width();
      imagesHeight_ = std::max(imagesHeight_, i.deviceIndependentSize().height());
    }
  }

  QSize sizeHint() const override {
    const QFontMetricsF metrics(menuFont());
    // The images need 1.25 times their height because they are placed relative to the baseline,
    // not centred. Images 16 high ask for 16 * 1.25 + 4 = 24, and the text for its own height plus
    // 8; the larger wins.
    const int height = int(std::ceil(std::max(metrics.height() + 8, imagesHeight_ * 1.25 + 4)));
    return QSize(int(std::ceil(kTitleLeft + inset_ + kRightMargin)), height);
  }

  QString shownTitle() const { return informationalTitle(item_->text(), menuFont(), imagesWidth_, inset_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionMenuItem option;
    option.initFrom(this);
    option.menuItemType = QStyleOptionMenuItem::Normal;
    option.checkType = QStyleOptionMenuItem::NotCheckable;
    option.rect = rect();
    option.font = menuFont();
    const bool enabled = item_->isEnabled();
    option.state = enabled ? (option.state | QStyle::State_Enabled) : (option.state & ~QStyle::State_Enabled);
    // The highlight follows the mouse directly, which is why entering and leaving the row request
    // a repaint.
    if (enabled && underMouse()) option.state |= QStyle::State_Selected;
    // With no text in the option the style draws just the row itself; the title is painted below,
    // where its room is known.
    option.text.clear();
    style()->drawControl(QStyle::CE_MenuItem, &option, &painter, this);

    const QFont font = menuFont();
    const QFontMetricsF metrics(font);
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    painter.setFont(font);
    painter.setPen(palette().color(group, option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                 : QPalette::Text));
    painter.drawText(QPointF(kTitleLeft, baseline), shownTitle());
    // Set after the title is drawn, so only the images fade; the title already has the disabled
    // colour.
    if (!enabled) painter.setOpacity(0.5);
    // Start of the first image, chosen so that the last one ends at kTitleLeft + inset_, just
    // before the right margin.
    double x = kTitleLeft + inset_ - imagesWidth_;
    for (const QImage& image : images_) {
      const QSizeF size = image.deviceIndependentSize();
      // A quarter of each image hangs below the baseline: one 16 high reaches from 12 above to 4
      // below it.
      painter.drawImage(QPointF(x, baseline + size.height() / 4 - size.height()), image);
      x += size.width();
    }
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    // Only a left release inside the row counts, so dragging out before letting go cancels the
    // click.
    if (event->button() != Qt::LeftButton || !item_->isEnabled() || !rect().contains(event->position().toPoint()))
      return;
    // Close the whole menu chain first, as a plain item does.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
      if (auto* menu = qobject_cast<QMenu*>(w)) menu->hide();
    // The loop over widget parents can miss a parent menu that is linked only through its item, so
    // the chain is followed through supermenu as well.
    for (QMenu* m = qobject_cast<QMenu*>(parentWidget()); m; m = supermenu(m)) m->hide();
    item_->activate(QAction::Trigger);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  static QFont menuFont() { return QApplication::font("QMenu"); }

  // The row is this item's default widget, which QWidgetAction deletes along with itself, so the
  // item outlives the row.
  QWidgetAction* item_;
  double inset_;
  QList<QImage> images_;
  double imagesWidth_ = 0;
  double imagesHeight_ = 0;
};

// Puts the item back into every menu that holds it, so the menus take the
// item's new (or no) row.
template <typename Change>
void withItemReinserted(QWidgetAction* item, Change change) {
  // Guarded pointers, because the change runs between removal and reinsertion and could delete
  // either object.
  struct Place {
    QPointer<QWidget> widget;
    QPointer<QAction> before;
  };
  QList<Place> places;
  for (QObject* o : item->associatedObjects()) {
    auto* widget = qobject_cast<QWidget*>(o);
    if (!widget) continue;
    const QList<QAction*> actions = widget->actions();
    const qsizetype index = actions.indexOf(item);
    // Remembers the item that followed, so the old position can be restored. For the last item
    // this is null, and insertAction with null appends.
    places << Place{widget, index + 1 < actions.size() ? actions.at(index + 1) : nullptr};
    widget->removeAction(item);
  }
  change();
  for (const Place& p : places)
    if (p.widget) p.widget->insertAction(p.before, item);
}

}  // namespace

void setInformationalImages(QWidgetAction* item, const QList<QImage>& images, double inset, const QSizeF& minSize) {
  if (!item) return;
  // A QMenu asks a widget action for its widget when the action is added, so the row has to be
  // swapped while the item is in no menu.
  withItemReinserted(item, [&] {
    if (QWidget* old = item->defaultWidget()) {
      item->releaseWidget(old);
      delete old;
    }
    QList<QImage> shown;
    // Null images are left out here, as informationalImage would hand them back unpadded and the
    // row would count them.
    for (const QImage& image : images)
      if (!image.isNull()) shown << informationalImage(image, minSize);
    // With no image left the item stays without a default widget and returns to the menus as an
    // ordinary row.
    if (shown.isEmpty()) return;
    item->setDefaultWidget(new InformationalImagesRow(item, shown, inset));
  });
}

}  // namespace orvix::ui
