/*
 * Extends QTreeView with item-based selection, bulk expanding and collapsing, and an expansion
 * state kept under two keys built from the autosave name. One depth-first walk over the shown rows
 * feeds the selection queries and both expansion lists. The expansion methods read and write the
 * keys through outlineViewDefaultForKey and setOutlineViewDefault, which choose between the
 * defaults and an OutlineViewStore; the store only turns dirty, and its file changes when write()
 * is called. While the autosave flag is set, the expanded and collapsed signals rewrite the items
 * record, so reloadAndExpandData and reloadAndExpandItem clear it first and set it last. Free
 * functions find and remove tabs by identifier, and a small tab widget computes its borderless
 * content area.
 */
#include "ui/tables/outline_view.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <QAction>
#include <QHash>
#include <QItemSelectionModel>
#include "platform/atomic_file.h"
#include <QStackedWidget>
#include <optional>

#include "platform/log.h"
#include "services/defaults.h"
#include "services/property_list.h"
#include "ui/menus/menu_extensions.h"

namespace orvix::ui {

namespace {

// A key that identifies a property-list value for the ordered set.
QString objectKey(const QVariant& v) {
  // The prefix keeps types apart: the string "1" gives "s:1" and the number 1 gives "i:1". Integer
  // types share one prefix, so the same number read back with another width still counts as the
  // same object.
  switch (v.typeId()) {
    case QMetaType::QString:
      return u"s:"_qs + v.toString();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
      return u"i:"_qs + v.toString();
    case QMetaType::Bool:
      return u"b:"_qs + v.toString();
    default:
      return u"p:"_qs + QString::fromLatin1(services::binaryPropertyListFromValue(v).toHex());
  }
}

}  // namespace

// Removed entries leave an empty slot, so the indexes held in position stay right without
// shifting. With stored [A, B, C] and rows B collapsed, D expanded, A expanded, slot 1 is emptied,
// D goes into slot 3 and A is already known, which gives [A, C, D].
QVariantList mergePersistentExpansion(const QVariantList& stored,
                                      const std::vector<std::pair<QVariant, bool>>& expandableRows) {
  std::vector<std::optional<QVariant>> order;
  order.reserve(size_t(stored.size()) + expandableRows.size());
  QHash<QString, size_t> position;
  position.reserve(qsizetype(order.capacity()));
  auto add = [&](const QVariant& v) {
    const QString k = objectKey(v);
    if (position.contains(k)) return;
    position.insert(k, order.size());
    order.emplace_back(v);
  };
  for (const QVariant& v : stored) add(v);
  for (const auto& [object, expanded] : expandableRows) {
    // A row whose model has no persistent object for it cannot be recorded, so it neither adds nor
    // removes anything.
    if (!object.isValid()) continue;
    if (expanded) {
      add(object);
    } else {
      const auto it = position.find(objectKey(object));
      if (it != position.end()) {
        // The key goes together with the slot; if the same object turns up expanded in a later
        // row, it is appended at the end as new.
        order[*it].reset();
        position.erase(it);
      }
    }
  }
  QVariantList out;
  out.reserve(qsizetype(position.size()));
  for (const auto& v : order)
    if (v) out << *v;
  return out;
}

// --- OutlineViewStore -----------------------------------------------------------------------

QString OutlineViewStore::defaultPath() {
  return services::Defaults::defaultsFolder() + u'/' + QString::fromLatin1(services::StandardDefaultsDomain) +
         u".nsoutlineview.plist"_qs;
}

OutlineViewStore& OutlineViewStore::shared() {
  // Built on the first call, so the default path is computed then and stays fixed for the rest of
  // the process.
  static OutlineViewStore store(defaultPath());
  return store;
}

OutlineViewStore::OutlineViewStore(const QString& path) : path_(path) {}

void OutlineViewStore::load() const {
  if (loaded_) return;
  // Set before reading, so a missing, unreadable or damaged file is tried and logged once and not
  // again on every access. It is mutable, like the dictionary, because the const getters load
  // lazily.
  loaded_ = true;
  QFile file(path_);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    logError(QStringLiteral("Cannot read the outline store %1: %2").arg(path_, file.errorString()));
    return;
  }
  const std::optional<QVariant> root = services::propertyListFromData(file.readAll());
  if (!root || root->typeId() != QMetaType::QVariantMap) {
    logError(QStringLiteral("The outline store %1 is damaged; starting with an empty one").arg(path_));
    return;
  }
  dictionary_ = root->toMap();
}

QVariantMap OutlineViewStore::dictionary() const {
  load();
  return dictionary_;
}

QVariant OutlineViewStore::value(const QString& key) const {
  load();
  return dictionary_.value(key);
}

void OutlineViewStore::setValue(const QVariant& value, const QString& key) {
  if (key.isNull()) return;
  // The stored content has to be in memory before the comparison below; otherwise an unchanged
  // value would look new and mark the store dirty.
  load();
  const auto it = dictionary_.constFind(key);
  const bool present = it != dictionary_.constEnd();
  if (!value.isValid()) {
    if (!present) return;
    dictionary_.remove(key);
  } else {
    if (present && *it == value) return;
    dictionary_.insert(key, value);
  }
  dirty_ = true;
}

bool OutlineViewStore::write() {
  // Nothing to write counts as success, and the file is not touched.
  if (!dirty_) return true;
  load();
  const QByteArray bytes = services::binaryPropertyListFromValue(QVariant(dictionary_));
  // Empty output means the conversion failed. Returning here leaves the existing file as it is.
  if (bytes.isEmpty()) {
    logError(QStringLiteral("Cannot write the outline store %1: a value has no property-list form").arg(path_));
    return false;
  }
  // The folder may not exist yet when the store is written for the first time.
  QDir().mkpath(QFileInfo(path_).absolutePath());
  AtomicFile file(path_);
  // The conditions run in order, so commit is reached only after every byte was accepted. A
  // failure at any step leaves dirty_ set, and the next call tries again.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    logError(QStringLiteral("Cannot write the outline store %1: %2").arg(path_, file.errorString()));
    return false;
  }
  dirty_ = false;
  return true;
}

// --- OutlineView ------------------------------------------------------------------------------

OutlineView::OutlineView(QWidget* parent) : QTreeView(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Both handlers see every change of expansion, whether from the user, from code or from a drag.
  // The item is noted before the record is stored, and the note is made only during a drag.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& item) {
    // A drag hovering over the view holds the dragging state while Qt's
    // auto-expansion opens the item under it.
    if (state() == QAbstractItemView::DraggingState) autoExpanded_.emplace_back(item);
    if (autosaveExpanded_) storeExpandedItems();
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& item) {
    // An item closed by any route is no longer the drag's to close: if the user opens it again
    // later, collapseAutoExpandedItems leaves it open.
    std::erase(autoExpanded_, QPersistentModelIndex(item));
    if (autosaveExpanded_) storeExpandedItems();
  });
}

void OutlineView::collapseAutoExpandedItems() {
  std::vector<QPersistentModelIndex> items;
  // The list is emptied by the swap first, because each collapse below fires the collapsed
  // handler, which erases from autoExpanded_ and would otherwise invalidate this loop's iterators.
  items.swap(autoExpanded_);
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    // The persistent index turns invalid when its row is removed during or after the drag.
    if (it->isValid() && isExpanded(*it)) collapse(*it);
  }
}

namespace {

// Calls fn for every shown row, top to bottom (children only under expanded
// parents).
template <typename Fn>
void forEachVisibleItem(const QTreeView& view, Fn fn) {
  QAbstractItemModel* m = view.model();
  if (!m) return;
  // Each stack entry holds a parent and the next row to visit under it, so deep trees need no
  // recursion. For A (open, with child A1) and B the order is A, A1, B. The root index itself is
  // not reported. The entries are plain model indexes, so fn must not change the model or the
  // expansion.
  std::vector<std::pair<QModelIndex, int>> stack{{view.rootIndex(), 0}};
  while (!stack.empty()) {
    const QModelIndex parent = stack.back().first;
    // Advanced before the row is handled, so the walk resumes at the following sibling once a
    // subtree pushed below has been finished.
    const int next = stack.back().second++;
    if (next >= m->rowCount(parent)) {
      stack.pop_back();
      continue;
    }
    const QModelIndex item = m->index(next, 0, parent);
    // A hidden row is skipped with its whole subtree, even when it is expanded.
    if (view.isRowHidden(next, parent)) continue;
    fn(item, parent, next);
    if (m->hasChildren(item) && view.isExpanded(item)) stack.emplace_back(item, 0);
  }
}

}  // namespace

std::vector<QModelIndex> OutlineView::visibleItems() const {
  std::vector<QModelIndex> out;
  forEachVisibleItem(*this, [&](const QModelIndex& item, const QModelIndex&, int) { out.push_back(item); });
  return out;
}

QModelIndex OutlineView::selectedItem() const {
  // The clicked row wins over the selection, but only in subclasses that override
  // supportsClickedRow. Being persistent, the clicked index turns invalid when its row goes away,
  // and the first selected row is used instead.
  if (supportsClickedRow() && clickedItem_.isValid()) return clickedItem_;
  const std::vector<QModelIndex> items = allSelectedItems();
  return items.empty() ? QModelIndex() : items.front();
}

std::vector<QModelIndex> OutlineView::allSelectedItems() const {
  std::vector<QModelIndex> out;
  // Selected items under a collapsed parent or in hidden rows are left out, because the result is
  // gathered by walking the shown rows.
  if (!selectionModel() || !selectionModel()->hasSelection()) return out;
  // From the ranges, grouped by parent: selectedRows() asks every row
  // whether all its columns are selected, which is slow for large selections.
  QHash<QModelIndex, std::vector<std::pair<int, int>>> byParent;
  qsizetype total = 0;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    byParent[range.parent()].emplace_back(range.top(), range.bottom());
    total += range.height();
  }
  out.reserve(size_t(total));
  QModelIndex lastParent;
  const std::vector<std::pair<int, int>>* intervals = nullptr;
  // Needed because top-level rows can have an invalid parent, which equals the default lastParent;
  // without the flag their ranges would not be looked up.
  bool first = true;
  forEachVisibleItem(*this, [&](const QModelIndex& item, const QModelIndex& parent, int row) {
    // The lookup runs only when the walk moves to another parent, including the return from a
    // subtree. The pointer stays good because byParent is not changed after the loop above.
    if (first || parent != lastParent) {
      first = false;
      lastParent = parent;
      const auto it = byParent.constFind(parent);
      intervals = it == byParent.constEnd() ? nullptr : &*it;
    }
    if (!intervals) return;
    // With ranges 2 to 4 and 7 to 7 under this parent, rows 2, 3, 4 and 7 match. Returning at the
    // first hit keeps a row from being added twice.
    for (const auto& [top, bottom] : *intervals) {
      if (row >= top && row <= bottom) {
        out.push_back(item);
        return;
      }
    }
  });
  return out;
}

std::vector<QModelIndex> OutlineView::minimumCoverOfAllSelectedItems() const {
  return minimumCover(allSelectedItems(), [](const QModelIndex& i) { return i.parent(); });
}

bool OutlineView::isItemSelected(const QModelIndex& item) const {
  // Asks the selection model directly, so unlike allSelectedItems it does not depend on whether
  // the item is shown.
  return item.isValid() && selectionModel() && selectionModel()->isRowSelected(item.row(), item.parent());
}

void OutlineView::selectItem(const QModelIndex& item) {
  if (!item.isValid() || !selectionModel()) return;
  // An item has a row only when every ancestor is expanded. If one is closed, the current
  // selection stays as it was, whereas the overload with extend clears it when extend is false.
  for (QModelIndex p = item.parent(); p.isValid(); p = p.parent())
    if (!isExpanded(p)) return;  // no row: nothing
  selectionModel()->select(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void OutlineView::selectItem(const QModelIndex& item, bool extend) {
  if (!selectionModel()) return;
  bool shown = item.isValid();
  for (QModelIndex p = item.parent(); shown && p.isValid(); p = p.parent()) shown = isExpanded(p);
  QItemSelection selection;
  if (shown) selection.select(item, item);
  // With an empty selection, Select changes nothing and ClearAndSelect clears what was selected.
  selectionModel()->select(selection, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                                          QItemSelectionModel::Rows);
}

void OutlineView::selectItems(const std::vector<QModelIndex>& items, bool extend) {
  if (!selectionModel()) return;
  QItemSelection selection;
  for (const QModelIndex& item : items) {
    bool shown = item.isValid();
    for (QModelIndex p = item.parent(); shown && p.isValid(); p = p.parent()) shown = isExpanded(p);
    if (shown) selection.select(item, item);
  }
  // All items go in with one call. Selecting them one by one with ClearAndSelect would leave only
  // the last one selected. Items that are not shown were dropped above.
  selectionModel()->select(selection, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                                          QItemSelectionModel::Rows);
}

namespace {

// Closes from the deepest level upwards and leaves the parent itself to the caller. Closed
// children are entered too, because Qt remembers expansion below a collapsed item. The view must
// have a model.
void collapseDescendants(QTreeView* view, const QModelIndex& parent) {
  QAbstractItemModel* m = view->model();
  for (int r = 0; r < m->rowCount(parent); ++r) {
    const QModelIndex child = m->index(r, 0, parent);
    if (m->hasChildren(child)) {
      collapseDescendants(view, child);
      view->collapse(child);
    }
  }
}

}  // namespace

void OutlineView::expandAllIncludingChildren(bool children) {
  QAbstractItemModel* m = model();
  if (!m) return;
  for (int i = m->rowCount(rootIndex()) - 1; i >= 0; --i) {
    const QModelIndex item = m->index(i, 0, rootIndex());
    if (!item.isValid() || !m->hasChildren(item)) continue;
    // The hook is asked about the top-level item only; descendants opened by expandRecursively
    // below are not checked.
    if (shouldExpandItem && !shouldExpandItem(item)) continue;
    if (children) {
      // An open item is closed first, so the recursive expansion starts from a closed one.
      if (isExpanded(item)) collapse(item);
      expandRecursively(item);
    } else {
      expand(item);
    }
  }
}

void OutlineView::collapseAllIncludingChildren(bool children) {
  QAbstractItemModel* m = model();
  if (!m) return;
  for (int i = m->rowCount(rootIndex()) - 1; i >= 0; --i) {
    const QModelIndex item = m->index(i, 0, rootIndex());
    // An item that is already closed is passed over with its subtree, so any expansion Qt
    // remembers beneath it stays.
    if (!item.isValid() || !isExpanded(item)) continue;
    if (shouldCollapseItem && !shouldCollapseItem(item)) continue;
    // Without this step the descendants would keep their expansion and reappear open the next time
    // the item is expanded.
    if (children) collapseDescendants(this, item);
    collapse(item);
  }
}

void OutlineView::expandIncludingChildren(bool children) {
  // The list is taken before anything expands and is worked from the last row to the first, so a
  // selected child is handled before its selected ancestor.
  const std::vector<QModelIndex> items = allSelectedItems();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (shouldExpandItem && !shouldExpandItem(*it)) continue;
    if (children) {
      if (isExpanded(*it)) collapse(*it);
      expandRecursively(*it);
    } else {
      expand(*it);
    }
  }
}

void OutlineView::collapseIncludingChildren(bool children) {
  const std::vector<QModelIndex> items = allSelectedItems();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (shouldCollapseItem && !shouldCollapseItem(*it)) continue;
    // Descendants are closed even when the item itself is already collapsed, which clears the
    // expansion remembered below it.
    if (children) collapseDescendants(this, *it);
    collapse(*it);
  }
}

namespace {

// A sender with a non-zero tag asks for the children too.
bool withChildren(const QObject* sender) {
  // A null sender or one that is not a QAction counts as having no tag, so only the items
  // themselves are affected.
  if (const auto* action = qobject_cast<const QAction*>(sender)) return tagOf(action) != 0;
  return false;
}

}  // namespace

void OutlineView::expandAll(QObject* sender) { expandAllIncludingChildren(withChildren(sender)); }
void OutlineView::collapseAll(QObject* sender) { collapseAllIncludingChildren(withChildren(sender)); }
void OutlineView::expand(QObject* sender) { expandIncludingChildren(withChildren(sender)); }
void OutlineView::collapse(QObject* sender) { collapseIncludingChildren(withChildren(sender)); }

// The interface is no QObject, hence dynamic_cast. The result is null without a model or when the
// model lacks the interface; a proxy model has to implement it itself, as its source is not
// consulted.
OutlinePersistence* OutlineView::persistence() const { return dynamic_cast<OutlinePersistence*>(model()); }

QVariantList OutlineView::currentPersistentExpansion() const {
  QVariantList out;
  OutlinePersistence* p = persistence();
  if (!p) return out;
  // Not null here, since persistence() found the interface on this very model.
  QAbstractItemModel* m = model();
  forEachVisibleItem(*this, [&](const QModelIndex& item, const QModelIndex&, int) {
    if (!m->hasChildren(item) || !isExpanded(item)) return;
    const QVariant object = p->persistentObjectForItem(item);
    if (object.isValid()) out << object;
  });
  return out;
}

// Unlike currentPersistentExpansion, this keeps stored objects whose rows are hidden under a
// closed parent, so reopening that parent later can restore them. Calling it also writes the
// result.
QVariantList OutlineView::persistentExpansion() {
  OutlinePersistence* p = persistence();
  if (!p) return {};
  const QString key = expansionKey();
  const QVariantList stored = key.isNull() ? QVariantList() : outlineViewDefaultForKey(key).toList();
  std::vector<std::pair<QVariant, bool>> rows;
  rows.reserve(1024);
  QAbstractItemModel* m = model();
  forEachVisibleItem(*this, [&](const QModelIndex& item, const QModelIndex&, int) {
    // Collapsed rows are passed as well, with false, because the merge needs them to remove their
    // objects. Rows without children are left out, so they do not alter what is stored.
    if (m->hasChildren(item)) rows.emplace_back(p->persistentObjectForItem(item), isExpanded(item));
  });
  const QVariantList merged = mergePersistentExpansion(stored, rows);
  if (!key.isNull()) setOutlineViewDefault(merged, key);
  return merged;
}

QVariantList OutlineView::autosavedPersistentExpansion() const {
  return expansionKey().isNull() ? QVariantList() : outlineViewDefaultForKey(expansionKey()).toList();
}

void OutlineView::applyPersistentExpansion(const QVariantList& objects) {
  OutlinePersistence* p = persistence();
  if (!p) return;
  // Each expand can run signal handlers that change the list the caller passed by reference; the
  // copy keeps the loop on the original objects.
  const QVariantList copy = objects;
  // A standard exception, for instance from the model's lookup, ends the restore: items opened so
  // far stay open and the rest are skipped. Because it is caught here, setAutosaveExpandedItems
  // can still set its flag again.
  try {
    for (const QVariant& object : copy) {
      const QModelIndex item = p->itemForPersistentObject(object);
      // Objects the model no longer knows are skipped.
      if (item.isValid()) expand(item);
    }
  } catch (const std::exception& e) {
    logMessage(LogLevel::Plain, QStringLiteral("applyPersistentExpansion (%1): std::exception:\n%2")
                                    .arg(QString::fromLatin1(metaObject()->className()), QString::fromLocal8Bit(e.what())));
  }
}

void OutlineView::reloadAndRestoreExpansion(const QVariantList& objects) {
  if (useOutlineViewDefaults()) {
    reset();
    applyPersistentExpansion(objects);
    return;
  }
  // Off first, because switching on a flag that is already on returns early and would expand
  // nothing. The objects then travel through the items record, which needs an autosave name, and
  // autosaving is on afterwards whatever it was before.
  setAutosaveExpandedItems(false);
  reset();
  setAutosavedExpandedItems(objects);
  setAutosaveExpandedItems(true);
}

QVariantList OutlineView::autosavedExpandedItems() const {
  return itemsKey().isNull() ? QVariantList() : outlineViewDefaultForKey(itemsKey()).toList();
}

void OutlineView::setAutosavedExpandedItems(const QVariantList& objects) {
  if (itemsKey().isNull()) return;
  setOutlineViewDefault(objects, itemsKey());
}

void OutlineView::setAutosaveExpandedItems(bool on) {
  if (on == autosaveExpanded_) return;
  autosaveExpanded_ = on;
  if (on) {
    // Expanding fires the signal; store once afterwards.
    autosaveExpanded_ = false;
    // With the flag down, the expanded handler does not overwrite the stored record with a
    // half-restored state while the items open one by one.
    applyPersistentExpansion(autosavedExpandedItems());
    autosaveExpanded_ = true;
  }
}

void OutlineView::storeExpandedItems() { setAutosavedExpandedItems(currentPersistentExpansion()); }

void OutlineView::reloadAndExpandData() {
  // The reset drops all expansion; the stored items are opened again by the switch from off to on,
  // so both calls are needed.
  setAutosaveExpandedItems(false);
  reset();
  setAutosaveExpandedItems(true);
}

void OutlineView::reloadItem(const QModelIndex& item, bool reloadChildren) {
  QAbstractItemModel* m = model();
  if (!m) return;
  // An index from another model means nothing in this view and is treated like the root.
  if (!item.isValid() || item.model() != m) {
    reset();
    return;
  }
  // Expansion belongs to the index in column 0, so an index from any other column is moved there
  // first.
  const QModelIndex row = item.siblingAtColumn(0);
  if (reloadChildren) {
    const bool wasExpanded = isExpanded(row);
    // Qt keeps the expansion of items hidden under a collapsed parent too:
    // every descendant is looked at, and the deepest collapse first.
    std::vector<QModelIndex> stack{row}, expandedItems;
    while (!stack.empty()) {
      const QModelIndex parent = stack.back();
      stack.pop_back();
      if (isExpanded(parent)) expandedItems.push_back(parent);
      for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex child = m->index(r, 0, parent);
        if (m->hasChildren(child)) stack.push_back(child);
      }
    }
    // Parents were recorded before their descendants, so the reverse order closes the deepest
    // items first. Only the item itself is reopened, from the state read before this loop.
    for (auto it = expandedItems.rbegin(); it != expandedItems.rend(); ++it) collapse(*it);
    if (wasExpanded) expand(row);
  }
  // The maximum keeps the column valid when the model reports no columns.
  const int lastColumn = std::max(0, m->columnCount(row.parent()) - 1);
  // Calls the view's own slot instead of emitting the model's signal, so only this view refreshes
  // the row.
  dataChanged(row, row.siblingAtColumn(lastColumn));
}

void OutlineView::reloadAndExpandItem(const QModelIndex& item, bool reloadChildren) {
  setAutosaveExpandedItems(false);
  reloadItem(item, reloadChildren);
  setAutosaveExpandedItems(true);
}

// Both pointers are borrowed: an object passed to setDefaults or setStore has to outlive its use
// by the view, and null selects the shared instance.
services::Defaults& OutlineView::defaults() const { return defaults_ ? *defaults_ : services::Defaults::standard(); }

OutlineViewStore& OutlineView::store() const { return store_ ? *store_ : OutlineViewStore::shared(); }

QVariant OutlineView::outlineViewDefaultForKey(const QString& key) const {
  if (key.isNull()) return QVariant();
  return useOutlineViewDefaults() ? store().value(key) : defaults().objectForKey(key);
}

void OutlineView::setOutlineViewDefault(const QVariant& value, const QString& key) {
  if (key.isNull()) return;
  if (useOutlineViewDefaults())
    store().setValue(value, key);
  else
    defaults().setValue(value, key);
}

QString OutlineView::itemsKey() const {
  // A null key stands for "no autosave name" and makes the read and write helpers do nothing. The
  // name "Files" gives "NSOutlineView Items Files".
  return autosaveName_.isEmpty() ? QString() : QStringLiteral("NSOutlineView Items %1").arg(autosaveName_);
}

QString OutlineView::expansionKey() const {
  return autosaveName_.isEmpty() ? QString()
                                 : QStringLiteral("NSOutlineView Persistent Expansion %1").arg(autosaveName_);
}

void OutlineView::migrateOutlineViewDefaults() {
  if (autosaveName_.isEmpty()) return;
  for (const QString& key : {itemsKey(), expansionKey()}) {
    if (!defaults().hasValue(key)) continue;
    // Copied before it is removed from the defaults, replacing any value the store already has
    // under the key. The file follows only with the store's next write().
    store().setValue(defaults().objectForKey(key), key);
    defaults().removeObjectForKey(key);
  }
}

void OutlineView::migrateOutlineViewDefaults(services::Defaults& defaults, OutlineViewStore& store,
                                             const std::function<bool(const QString&)>& predicate) {
  // Without a predicate nothing is moved; calling an empty std::function would throw.
  if (!predicate) return;
  // The loop runs over its own copy of the map, so removing keys from the defaults does not
  // disturb the iteration.
  const QVariantMap all = defaults.dictionaryRepresentation();
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    const QString& key = it.key();
    if (!key.startsWith(u"NSOutlineView Items "_qs) && !key.startsWith(u"NSOutlineView Persistent Expansion "_qs))
      continue;
    if (!predicate(key)) continue;
    store.setValue(it.value(), key);
    defaults.removeObjectForKey(key);
  }
}

void OutlineView::prepareViews() {
  if (!prepareViewHandler || !model()) return;
  const QRect visible = viewport()->rect();
  for (const QModelIndex& item : visibleItems()) {
    // visibleItems goes by expansion, not by scrolling, so rows outside the viewport are filtered
    // out here.
    if (!visualRect(item).intersects(visible)) continue;
    for (int c = 0; c < model()->columnCount(item.parent()); ++c) {
      const QModelIndex cell = item.siblingAtColumn(c);
      // indexWidget gives null for a cell without a widget, so the handler has to accept a null
      // first argument.
      prepareViewHandler(indexWidget(cell), cell);
    }
  }
}

void OutlineView::prepareViewsOfItem(const QModelIndex& item) {
  if (!prepareViewHandler || !item.isValid() || !model()) return;
  if (!visualRect(item).intersects(viewport()->rect())) return;
  for (int c = 0; c < model()->columnCount(item.parent()); ++c) {
    const QModelIndex cell = item.siblingAtColumn(c);
    prepareViewHandler(indexWidget(cell), cell);
    // Repaints the cell as well, which covers content drawn by a delegate and not by a widget.
    update(cell);
  }
}

QList<int> OutlineView::prepareViewsWithIndexes(QList<int> rows) {
  QList<int> done;
  if (!prepareViewHandler || rows.isEmpty() || !model() || model()->columnCount(rootIndex()) == 0) return done;
  const std::vector<QModelIndex> shown = visibleItems();
  // Row numbers are positions in visibleItems, not model rows. With four shown rows, {5, 2, 2, -1}
  // becomes -1, 2, 5: -1 is skipped, 2 is prepared and 5 ends the loop, so the result is [2] if
  // that row lies in the viewport.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (int row : rows) {
    if (row < 0) continue;
    if (row >= int(shown.size())) break;
    if (!visualRect(shown[size_t(row)]).intersects(viewport()->rect())) continue;
    prepareViewsOfItem(shown[size_t(row)]);
    done << row;
  }
  return done;
}

// --- Tab views -------------------------------------------------------------------------------

void setTabIdentifier(QTabWidget* tabs, int index, const QVariant& identifier) {
  if (tabs && index >= 0 && index < tabs->count()) tabs->tabBar()->setTabData(index, identifier);
}

QVariant selectedTabViewItemIdentifier(const QTabWidget* tabs) {
  return tabs && tabs->currentIndex() >= 0 ? tabs->tabBar()->tabData(tabs->currentIndex()) : QVariant();
}

QWidget* tabViewItemWithIdentifier(const QTabWidget* tabs, const QVariant& identifier) {
  // Tabs without an identifier hold invalid data, so an invalid argument would match the first of
  // them. When several tabs share an identifier, the first one is returned.
  if (!tabs || !identifier.isValid()) return nullptr;
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabBar()->tabData(i) == identifier) return tabs->widget(i);
  return nullptr;
}

void removeTabViewItemWithIdentifier(QTabWidget* tabs, const QVariant& identifier) {
  QWidget* page = tabViewItemWithIdentifier(tabs, identifier);
  // QTabWidget::removeTab takes the page out without deleting it, so the page lives on until its
  // owner deletes it.
  if (page) tabs->removeTab(tabs->indexOf(page));
}

void removeTabViewItems(QTabWidget* tabs) {
  if (!tabs) return;
  // Indexes shift down after each removal, so removing index 0 as many times as there were tabs
  // empties the widget.
  for (int n = tabs->count(); n > 0; --n) tabs->removeTab(0);
}

BorderlessTabView::BorderlessTabView(QWidget* parent) : QTabWidget(parent) {
  setDocumentMode(true);
  setStyleSheet(QStringLiteral("QTabWidget::pane { border: 0; margin: 0; padding: 0; }"));
}

void BorderlessTabView::setTabsHidden(bool hidden) { tabBar()->setHidden(hidden); }

QRect BorderlessTabView::contentRect() const {
  using Tabs = orvix::ui::TabPosition;
  Tabs position = Tabs::None;
  // isHidden reports an explicit hide, so the answer is also right before the window has been
  // shown.
  if (!tabBar()->isHidden()) position = tabPosition() == QTabWidget::South ? Tabs::Bottom : Tabs::Top;
  QRect inner = rect();
  // The page stack is a direct child, as is the tab bar, so both geometries share this widget's
  // coordinates. Without a stack the whole rect is the starting point.
  if (auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly)) inner = stack->geometry();
  // QRect::bottom() is the last row inside the rectangle: a tab bar covering rows 0 to 29 puts the
  // content's top at 30.
  if (position == Tabs::Top) inner.setTop(tabBar()->geometry().bottom() + 1);
  if (position == Tabs::Bottom) inner.setBottom(tabBar()->geometry().top() - 1);
  return borderlessTabContentRect(position, QRectF(inner), QSizeF(size())).toRect();
}

}  // namespace orvix::ui
