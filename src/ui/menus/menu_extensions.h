// Building, searching, sorting and cleaning QMenus and their QActions, free
// shortcuts, open-with items, colour swatches, rating stars and section
// headers. Main thread only.
//
// What a menu item carries beyond QAction is kept in dynamic properties so
// that any QAction (also ones other code made) takes part:
//   - the key equivalent and modifier mask (key_equivalents.h) — the
//     QAction's shortcut is kept in step with them;
//   - a tag (int, 0 when none);
//   - an action name and a target: triggering the item calls the slot or
//     invokable method of that name on the target with the QAction* as its
//     argument (or without arguments when the method takes none). Without a
//     target the first object that has the method is used, searching from
//     the focus widget up its parents, then the active window, then the
//     application object.
// The represented object is QAction::data(); the identifier is the
// QAction's objectName().
//
//   auto* item = addItem(menu, tr("Open"), "openDocument", controller, 0, u"Cmd-O"_s);
//   addSortedItem(menu, u"Item 10"_s, 2, "choose");
//   cleanUpMenu(menu, UnnecessaryItemsCleanUp);
#pragma once

#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidgetAction>
#include <memory>

#include "ui/menus/key_equivalents.h"
#include "ui/menus/menu_model.h"

namespace orvix::ui {

// --- Item properties --------------------------------------------------------------
void setKeyEquivalent(QAction* item, const QString& key, uint32_t mask);
// Reads a shortcut text (key_equivalents.h) and sets it.
void setKeyEquivalentDescription(QAction* item, const QString& description);
// Key and mask of an item: as set above, else read from its QKeySequence.
QString keyEquivalentOf(const QAction* item);
uint32_t modifierMaskOf(const QAction* item);

int tagOf(const QAction* item);
void setTag(QAction* item, int tag);

// Target and action. Setting them connects the item (once).
void setAction(QAction* item, const QByteArray& action, QObject* target = nullptr);
QByteArray actionOf(const QAction* item);
QObject* targetOf(const QAction* item);
// Calls the item's action now (what a click does); false when nobody has it.
bool sendAction(QAction* item);

bool boolValue(const QAction* item);          // checked
void setBoolValue(QAction* item, bool value);  // makes the item checkable

void removeFromMenu(QAction* item);
// The item whose submenu is this menu (null without one), and the menu the
// item lies in.
QAction* superItem(const QMenu* menu);
QAction* superItem(const QAction* item);
QMenu* menuOf(const QAction* item);
QMenu* supermenu(const QMenu* menu);
// The menu itself or one of its supermenus is `menu`.
bool isSubmenuOfMenu(const QMenu* submenu, const QMenu* menu);
bool isSubmenuItemOfMenu(const QAction* item, const QMenu* menu);
// The application's main menu (on Linux the menu the application names as
// such, the tray menu here; null until set), and the same questions about
// it.
void setMainMenu(QMenu* menu);
QMenu* mainMenu();
bool isSubmenuOfMainMenu(const QMenu* submenu);
bool isSubmenuItemOfMainMenu(const QAction* item);

// A menu that fills itself when it is about to show (a delegate's menu):
// the clean-up leaves it alone while it is empty.
void setFillsWhenShown(QMenu* menu, bool fills);
bool fillsWhenShown(const QMenu* menu);

// --- Section headers ---------------------------------------------------------------
// A titled separator: disabled for good, optionally in the small bold font.
class SeparatorMenuItem : public QAction {
  Q_OBJECT
 public:
  explicit SeparatorMenuItem(const QString& title, QObject* parent = nullptr);
  static bool usesSectionHeaderStyle();
  static void setUsesSectionHeaderStyle(bool uses);
  // Section headers need the newer look, off on Linux: always false.
  bool isSectionHeader() const;
  void setTitle(const QString& title);
  void setTitleFont(const QFont& font);
};
bool isSectionHeaderItem(const QAction* item);  // a SeparatorMenuItem
// Null for a null or empty title.
SeparatorMenuItem* separatorItemWithTitle(const QString& title, QObject* parent = nullptr);

// --- The light model ---------------------------------------------------------------
MenuModel menuModel(const QMenu* menu);

// --- Lookup -----------------------------------------------------------------------
QAction* lastItem(const QMenu* menu);
// The menu's own items, last to first; -1 / null when none.
int indexOfItemWithIdentifier(const QMenu* menu, const QString& identifier);
QAction* subItemWithIdentifier(const QMenu* menu, const QString& identifier);
int indexOfItemWithAction(const QMenu* menu, const QByteArray& action);
QAction* subItemWithAction(const QMenu* menu, const QByteArray& action);
QAction* itemWithTag(const QMenu* menu, int tag);
// The whole tree, last item first, each non-matching item's submenu before
// the previous item.
QAction* itemWithAction(const QMenu* menu, const QByteArray& action);
QAction* itemWithTarget(const QMenu* menu, const QObject* target, const QByteArray& action);
QAction* itemWithRepresentedObject(const QMenu* menu, const QVariant& object);

void setTarget(QMenu* menu, QObject* target);            // every item with an action, recursively
void setRespondingTarget(QMenu* menu, QObject* target);  // only where the target has the method
void setSubmenuFont(QMenu* menu, const QFont& font);
void setSubmenuTitleFont(QMenu* menu, const QFont& font);
void removeKeyEquivalents(QMenu* menu);  // recursively

// --- Building ----------------------------------------------------------------------
// What a new item invokes, its tag and its key.
struct MenuItemCommand {
  QByteArray action;          // the slot the item invokes; empty: none
  QObject* target = nullptr;  // the object that receives the action; null: none set
  int tag = 0;                // the item's tag; 0 sets none
  QString key = QString();    // one character: a key equivalent with Command; longer: a shortcut text
};
// A null title is logged ("Invalid menu item title for selector %@[, target
// %@)]") and replaced by the empty string. Target and tag are set when
// given; the key is a key equivalent or a shortcut text. The item goes at
// `index`, or last when the index is out of range.
QAction* insertItem(QMenu* menu, const QString& title, const MenuItemCommand& command, int index);
QAction* addItem(QMenu* menu, const QString& title, const QByteArray& action, QObject* target = nullptr,
                 int tag = 0, const QString& key = QString());
QAction* addItem(QMenu* menu, const QString& title, QMenu* submenu);
// Inserted in Finder order from `start` on (menu_model.h sortedInsertionIndex).
QAction* addSortedItem(QMenu* menu, const QString& title, int start, const MenuItemCommand& command);
void setItems(QMenu* menu, const QList<QAction*>& items);  // copies of the items
void addItems(QMenu* menu, const QList<QAction*>& items);  // the items themselves
void removeAllItemsExceptFirst(QMenu* menu);
void removeLastItem(QMenu* menu);
void removeItemWithTag(QMenu* menu, int tag);
void removeItemWithAction(QMenu* menu, const QByteArray& action);

QAction* addSeparatorItem(QMenu* menu);
QAction* addSeparatorItemIfNecessary(QMenu* menu);  // null when empty or ending with one
QAction* insertSeparatorItem(QMenu* menu, int index);
// Null without change for an index past the items, an empty menu, or a
// separator right before or at the index.
QAction* insertSeparatorItemIfNecessary(QMenu* menu, int index);
void removeTrailingSeparatorItems(QMenu* menu);
QAction* addSeparatorItemWithTitle(QMenu* menu, const QString& title);
QAction* insertSeparatorItemWithTitle(QMenu* menu, const QString& title, int index);

// --- Cleaning and copies -----------------------------------------------------------
// The clean-up of menu_model.h applied to the menu; "update" sends each
// menu's aboutToShow, where items are validated.
void cleanUpMenu(QMenu* menu, const CleanUpOptions& options);
inline void removeUnnecessaryItems(QMenu* m) { cleanUpMenu(m, UnnecessaryItemsCleanUp); }
inline void removeUnnecessarySeparatorItems(QMenu* m) { cleanUpMenu(m, UnnecessarySeparatorsCleanUp); }
void removeUnnecessaryContextualMenuItems(QMenu* menu, bool update);
inline void removeUnnecessaryActionMenuItems(QMenu* m) { cleanUpMenu(m, ActionMenuCleanUp); }

// A copy of one item owned by `owner`: same text, icon, state, data, tag,
// key, action and target; triggering it triggers the original. A submenu
// is copied too (one that fills itself when shown is shared).
QAction* copyItem(const QAction* item, QMenu* owner);
// A deep copy: new actions that forward their trigger to the originals.
std::unique_ptr<QMenu> copyMenu(const QMenu* menu, QWidget* parent = nullptr);
void setContextualMenuView(QMenu* menu, QWidget* view);  // not owned
QWidget* contextualMenuView(const QMenu* menu);          // from the outermost supermenu
// A cleaned copy (contextual: validated, disabled items dropped; action:
// key equivalents cleared); null when nothing is left.
std::unique_ptr<QMenu> contextualMenuWithView(const QMenu* menu, QWidget* view);
std::unique_ptr<QMenu> actionMenu(const QMenu* menu);

// --- Shortcuts ---------------------------------------------------------------------
QString suggestedKeyEquivalent(const QMenu* menu);
QString suggestedKeyEquivalentForTitle(const QMenu* menu, const QString& title);
QString suggestedKeyEquivalentForTitle(const QMenu* menu, const QString& title, uint32_t mask);
bool isKeyEquivalentUsed(const QMenu* menu, const QString& key, uint32_t mask);

// --- Item lists (contextual menus built as lists) -------------------------------------
QAction* addItem(QList<QAction*>& items, const QString& title, const QByteArray& action, QObject* target,
                 const QString& key, QObject* parent);
QAction* addSeparatorItem(QList<QAction*>& items, QObject* parent);
QAction* addSeparatorItemIfNecessary(QList<QAction*>& items, QObject* parent);
QAction* insertSeparatorItemAtBeginningIfNecessary(QList<QAction*>& items, QObject* parent);
// At the index, or at the end for an index outside the list.
QAction* insertSeparatorItemAtIndex(QList<QAction*>& items, int index, QObject* parent);
// The titled separator of separatorItemWithTitle; null, and no change, for
// a null or empty title.
QAction* addSeparatorItemWithTitle(QList<QAction*>& items, const QString& title, QObject* parent);
QAction* insertSeparatorItemWithTitle(QList<QAction*>& items, const QString& title, int index, QObject* parent);
void removeItemsWithTag(QList<QAction*>& items, int tag);
// Drops each separator that is first or follows a separator, then one left
// at the end. Dropped items are deleted when they have no other menu.
void removeUnnecessaryItems(QList<QAction*>& items);

// --- Open-with items ---------------------------------------------------------------
// Applications are desktop-file paths. The default one (title "<name>
// (default)", tag 0) comes first; the others (tag 1) follow in Finder order
// after a separator; with none at all, one disabled "<None>". Represented
// object: the desktop-file path.
void addItemsForDefaultApplication(QMenu* menu, const QString& defaultApplication, const QStringList& applications,
                                   const QByteArray& action, QObject* target);
// The desktop entry's (localized) Name, else the file name without
// ".desktop"/".app"; null when the file cannot be read.
QString applicationDisplayName(const QString& desktopFile);

// --- Images ------------------------------------------------------------------------
// Shapes: 0 rectangle 20 x 10, 1 rounded rectangle (1, 1, 24, 11) radius 6,
// 2 circle in (1, 1, 11, 11); any other shape gives a null image. A null
// colour paints the window background.
QImage colorImage(const QColor& color, int shape);
void setColorImage(QAction* item, const QColor& color, int shape);
// Five stars, `rating` of them filled, painted by us; the size follows the
// control size (0 regular, 1 small, 2 mini).
QImage ratingImage(int rating, int controlSize = 0);
// The image and a tool tip: "No star", "One star" or "%1 stars", each
// looked up in the toolkit's "Orvix" table.
void setRatingImage(QAction* item, int rating);

// --- Informational images after the title ----------------------------------------------
// An image at least `minSize` in each dimension: a smaller one is centred
// on a transparent image of the larger sizes.
QImage informationalImage(const QImage& image, const QSizeF& minSize);
// The title as the item shows it before images `imagesWidth` wide that end
// at `inset`: cut to the longest prefix that, followed by "…", is narrower
// than inset − (imagesWidth + 8); the full title when even "…" does not fit.
QString informationalTitle(const QString& title, const QFont& font, double imagesWidth, double inset);
// Gives the item a row that draws its (shortened) title in the menu font
// and the images right-aligned at `inset` points from the title's start,
// each sitting a quarter of its height below the baseline. The row is the
// item's default widget: a click triggers the item and closes the menus;
// a disabled item draws greyed and takes no click. No images: the row goes
// and the item shows as a plain item again. Menus that already hold the
// item are updated.
void setInformationalImages(QWidgetAction* item, const QList<QImage>& images, double inset, const QSizeF& minSize);

// --- Pop-up buttons (combo boxes) ------------------------------------------------------
// The item whose data is the object; none (index -1) for an invalid object
// or no match.
void selectItemWithRepresentedObject(QComboBox* box, const QVariant& object);
// The first item whose tag (the int in `tagRole`) is `tag` and whose data is
// the object; the selection stays when none matches.
void selectItemWithRepresentedObject(QComboBox* box, const QVariant& object, int tag, int tagRole = Qt::UserRole + 1);

// --- Pop-up placement ----------------------------------------------------------------
// Shows the menu at `location` in the view's coordinates (at the view's
// origin when location is null), with font when given. Nothing for a null
// menu or view.
void popUpMenu(QMenu* menu, QWidget* view, const QPoint* location = nullptr, const QFont* font = nullptr);

// --- Dumps (log lines, for debugging) ----------------------------------------------
QString dumpMenu(const QMenu* menu, int what);  // 0 keys, 1 actions, 2 identifiers, 3 classes

}  // namespace orvix::ui
