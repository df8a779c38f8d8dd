// Outline views over QTreeView: selection by item, the minimum cover of the
// selection, expanding and collapsing all or the selected items, and an
// expansion state that survives items hidden under collapsed parents,
// stored per autosave name under "NSOutlineView Items <name>" and
// "NSOutlineView Persistent Expansion <name>" either in the defaults store
// or in the process-wide outline store (a binary property list in the XDG
// config folder, written when the application ends). Also tab views with
// items by identifier and a borderless tab view.
//
// Items are model indexes of column 0. Their persistent objects (property-
// list values) come from the model when it implements OutlinePersistence.
// Main thread only.
#pragma once

#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <utility>
#include <vector>

#include "ui/tables/table_geometry.h"

namespace orvix::services {
class Defaults;
}

namespace orvix::ui {

// Implemented by models whose items have persistent objects.
class OutlinePersistence {
 public:
  virtual ~OutlinePersistence() = default;
  // A property-list value for the item; invalid for none.
  virtual QVariant persistentObjectForItem(const QModelIndex& item) const = 0;
  // The item for the object; invalid when there is none.
  virtual QModelIndex itemForPersistentObject(const QVariant& object) const = 0;
};

// The stored order updated with the expandable rows from top to bottom:
// expanded rows are added at the end when new, collapsed ones removed;
// objects of hidden rows keep their place. No duplicates.
QVariantList mergePersistentExpansion(const QVariantList& stored,
                                      const std::vector<std::pair<QVariant, bool>>& expandableRows);

// The process-wide store of outline state: one dictionary, loaded on first
// use from its file (a damaged or missing file gives an empty store, and a
// damaged one is logged), written whole and atomically when dirty. A failed
// write keeps the store dirty and logs an error.
class OutlineViewStore {
 public:
  // "<bundle id>.nsoutlineview.plist" in the defaults folder.
  static QString defaultPath();
  static OutlineViewStore& shared();
  explicit OutlineViewStore(const QString& path);

  QString path() const { return path_; }
  QVariantMap dictionary() const;
  QVariant value(const QString& key) const;
  // Stores the value (an invalid one removes the key); dirty only when it
  // differs from what is stored.
  void setValue(const QVariant& value, const QString& key);
  bool isDirty() const { return dirty_; }
  // Writes when dirty; YES when the file now holds the store.
  bool write();

 private:
  void load() const;
  QString path_;
  mutable bool loaded_ = false;
  mutable QVariantMap dictionary_;
  bool dirty_ = false;
};

class OutlineView : public QTreeView {
  Q_OBJECT
 public:
  explicit OutlineView(QWidget* parent = nullptr);

  void setAutosaveName(const QString& name) { autosaveName_ = name; }
  QString autosaveName() const { return autosaveName_; }

  // Rows that are shown (parents expanded), top to bottom.
  std::vector<QModelIndex> visibleItems() const;

  // --- Selection ----------------------------------------------------------------------
  virtual bool supportsClickedRow() const { return false; }
  QModelIndex clickedItem() const { return clickedItem_; }
  void setClickedItem(const QModelIndex& item) { clickedItem_ = item; }
  QModelIndex selectedItem() const;
  // Selected items in row order.
  std::vector<QModelIndex> allSelectedItems() const;
  // The selected items none of whose ancestors is selected.
  std::vector<QModelIndex> minimumCoverOfAllSelectedItems() const;
  bool isItemSelected(const QModelIndex& item) const;
  // Selects the item alone when it is shown; nothing otherwise.
  void selectItem(const QModelIndex& item);
  // Selects the item's row (an empty selection for an item without row).
  void selectItem(const QModelIndex& item, bool extend);
  void selectItems(const std::vector<QModelIndex>& items, bool extend);

  // --- Expanding and collapsing ------------------------------------------------------------
  // Asked before an item is expanded or collapsed; YES when unset.
  std::function<bool(const QModelIndex&)> shouldExpandItem;
  std::function<bool(const QModelIndex&)> shouldCollapseItem;
  void expandAllIncludingChildren(bool children);
  void collapseAllIncludingChildren(bool children);
  void expandIncludingChildren(bool children);
  void collapseIncludingChildren(bool children);
  // Menu actions: the forms above over every top-level item (All) or the
  // selected items, with their children when the sender has a non-zero tag.
  using QTreeView::collapseAll;
  using QTreeView::expandAll;
  using QTreeView::collapse;
  using QTreeView::expand;
  void expandAll(QObject* sender);
  void collapseAll(QObject* sender);
  void expand(QObject* sender);
  void collapse(QObject* sender);

  // --- Persistent expansion --------------------------------------------------------------
  OutlinePersistence* persistence() const;
  // Persistent objects of the expanded rows shown, top to bottom; empty
  // without persistence.
  QVariantList currentPersistentExpansion() const;
  // Merges the stored expansion with the rows shown and stores it (with an
  // autosave name); the merged list.
  QVariantList persistentExpansion();
  QVariantList autosavedPersistentExpansion() const;
  // Expands the items of the objects, in order, without their children.
  void applyPersistentExpansion(const QVariantList& objects);
  // Reloads the view (a reset forgets expansions) and expands the objects.
  void reloadAndRestoreExpansion(const QVariantList& objects);
  // The expanded-items record kept while autosaving is on.
  QVariantList autosavedExpandedItems() const;
  void setAutosavedExpandedItems(const QVariantList& objects);
  // While on, every expansion change is stored under "NSOutlineView Items";
  // switching it on expands the stored items.
  void setAutosaveExpandedItems(bool on);
  bool autosaveExpandedItems() const { return autosaveExpanded_; }
  void reloadAndExpandData();
  // Reads the item's row from the model again; with children also its
  // subtree: Qt lays out an item's children when it expands, so the item
  // is collapsed with its descendants (their expansion goes, as in a
  // reload) and expanded again when it was. An invalid item (the root)
  // reloads the whole view.
  void reloadItem(const QModelIndex& item, bool reloadChildren);
  // reloadItem with the expanded-items record off around it and switched on
  // again afterwards, which expands the stored items.
  void reloadAndExpandItem(const QModelIndex& item, bool reloadChildren);

  // --- Drags ------------------------------------------------------------------------------
  // Qt opens an item a drag hovers over (autoExpandDelay) and never closes
  // it again: this collapses the items a drag opened that are still
  // expanded, the last opened first, and forgets them.
  void collapseAutoExpandedItems();

  // --- Where the keys live --------------------------------------------------------------
  // NO: the defaults store; YES: the outline store.
  virtual bool useOutlineViewDefaults() const { return false; }
  void setDefaults(services::Defaults* defaults) { defaults_ = defaults; }
  void setStore(OutlineViewStore* store) { store_ = store; }
  services::Defaults& defaults() const;
  OutlineViewStore& store() const;
  QVariant outlineViewDefaultForKey(const QString& key) const;
  void setOutlineViewDefault(const QVariant& value, const QString& key);
  // Moves this view's two keys from the defaults store into the outline
  // store when the defaults hold them.
  void migrateOutlineViewDefaults();
  // Moves every outline key of the defaults for which the predicate answers
  // YES.
  static void migrateOutlineViewDefaults(services::Defaults& defaults, OutlineViewStore& store,
                                         const std::function<bool(const QString&)>& predicate);

  // --- Refreshing -------------------------------------------------------------------------
  // The hook that refreshes an item's cell in place (its index widget, the
  // item's index in that column).
  std::function<void(QWidget* cellView, const QModelIndex& index)> prepareViewHandler;
  void prepareViews();
  void prepareViewsOfItem(const QModelIndex& item);
  // The items of the given shown rows (ascending, stopping at the first row
  // beyond the shown ones); the rows it prepared.
  QList<int> prepareViewsWithIndexes(QList<int> rows);

  QString itemsKey() const;
  QString expansionKey() const;

 private:
  void storeExpandedItems();
  QString autosaveName_;
  QPersistentModelIndex clickedItem_;
  services::Defaults* defaults_ = nullptr;
  OutlineViewStore* store_ = nullptr;
  bool autosaveExpanded_ = false;
  std::vector<QPersistentModelIndex> autoExpanded_;
};

// --- Tab views -----------------------------------------------------------------------------
// Tab identifiers are the tab bar's tab data.
void setTabIdentifier(QTabWidget* tabs, int index, const QVariant& identifier);
QVariant selectedTabViewItemIdentifier(const QTabWidget* tabs);
QWidget* tabViewItemWithIdentifier(const QTabWidget* tabs, const QVariant& identifier);
void removeTabViewItemWithIdentifier(QTabWidget* tabs, const QVariant& identifier);
void removeTabViewItems(QTabWidget* tabs);

// A tab view without border whose pages fill all but the tab strip.
class BorderlessTabView : public QTabWidget {
  Q_OBJECT
 public:
  explicit BorderlessTabView(QWidget* parent = nullptr);
  // No tabs: the whole view.
  void setTabsHidden(bool hidden);
  bool tabsHidden() const { return tabBar()->isHidden(); }
  QRect contentRect() const;
};

}  // namespace orvix::ui
