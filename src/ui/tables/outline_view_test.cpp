// Outline views: selection by item and its minimum cover, persistent
// expansion across collapsed parents and reloads, the outline store file
// (read back by plistutil, failed writes, damaged files), migration, tab
// views.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include "services/defaults.h"
#include "services/property_list.h"
#include "ui/tables/testing/tables_test_support.h"
#include "ui/menus/menu_extensions.h"
#include "ui/tables/outline_view.h"

namespace orvix::ui {
namespace {

using testing::LogCapture;

// Items named by their text; the name is the persistent object.
class NamedTreeModel : public QStandardItemModel, public OutlinePersistence {
 public:
  QVariant persistentObjectForItem(const QModelIndex& item) const override { return item.data(); }
  QModelIndex itemForPersistentObject(const QVariant& object) const override {
    const QList<QStandardItem*> found =
        findItems(object.toString(), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first()->index();
  }
  QStandardItem* add(QStandardItem* parent, const QString& name) {
    auto* item = new QStandardItem(name);
    (parent ? parent : invisibleRootItem())->appendRow(item);
    return item;
  }
};

// Parent ─ Child1 ─ Grandchild, Parent ─ Child2 ─ Leaf, Other.
struct Tree {
  NamedTreeModel model;
  QStandardItem* parent;
  QStandardItem* child1;
  QStandardItem* child2;
  QStandardItem* other;
  Tree() {
    parent = model.add(nullptr, u"Parent"_qs);
    child1 = model.add(parent, u"Child1"_qs);
    model.add(child1, u"Grandchild"_qs);
    child2 = model.add(parent, u"Child2"_qs);
    model.add(child2, u"Leaf"_qs);
    other = model.add(nullptr, u"Other"_qs);
  }
};

TEST(OutlineView, SelectionByItemAndMinimumCover) {
  Tree tree;
  OutlineView view;
  view.setModel(&tree.model);
  view.expandAll();
  view.selectItems({tree.parent->index(), tree.child1->index(), tree.child2->index()}, false);
  const auto cover = view.minimumCoverOfAllSelectedItems();
  ASSERT_EQ(cover.size(), 1u);
  EXPECT_EQ(cover[0], tree.parent->index());

  view.selectItems({tree.child1->index(), tree.child2->index()}, false);
  EXPECT_EQ(view.minimumCoverOfAllSelectedItems(),
            (std::vector<QModelIndex>{tree.child1->index(), tree.child2->index()}));
  EXPECT_EQ(view.selectedItem(), tree.child1->index());

  // An item without a row: selectItem leaves the selection alone, the
  // non-extending form clears it.
  view.collapse(tree.child1->index());
  const QModelIndex hidden = tree.model.index(0, 0, tree.child1->index());
  view.selectItem(hidden);
  EXPECT_EQ(view.allSelectedItems().size(), 2u);
  view.selectItem(hidden, false);
  EXPECT_TRUE(view.allSelectedItems().empty());
  EXPECT_FALSE(view.isItemSelected(QModelIndex()));
}

TEST(OutlineView, ExpansionSurvivesCollapsedParentsAndReloads) {
  Tree tree;
  services::Defaults defaults(u"outline-expansion"_qs, testing::configFolder());
  OutlineView view;
  view.setDefaults(&defaults);
  view.setModel(&tree.model);
  QAbstractItemModelTester tester(&tree.model, QAbstractItemModelTester::FailureReportingMode::Warning);

  // Without an autosave name nothing is stored, yet the merge answers.
  view.expand(tree.parent->index());
  view.expand(tree.child1->index());
  EXPECT_EQ(view.persistentExpansion(), (QVariantList{u"Parent"_qs, u"Child1"_qs}));
  EXPECT_TRUE(defaults.dictionaryRepresentation().isEmpty());

  view.setAutosaveName(u"Results"_qs);
  view.persistentExpansion();
  view.collapse(tree.parent->index());
  // The hidden child keeps its place; the collapsed parent goes.
  EXPECT_EQ(view.persistentExpansion(), (QVariantList{u"Child1"_qs}));
  EXPECT_EQ(defaults.objectForKey(u"NSOutlineView Persistent Expansion Results"_qs).toList(),
            (QVariantList{u"Child1"_qs}));

  // A reload forgets every expansion; reopening the parent and applying the
  // stored list restores the child.
  view.reset();
  EXPECT_FALSE(view.isExpanded(tree.child1->index()));
  view.expand(tree.parent->index());
  view.applyPersistentExpansion(view.autosavedPersistentExpansion());
  EXPECT_TRUE(view.isExpanded(tree.child1->index()));
  EXPECT_FALSE(view.isExpanded(tree.child2->index()));
  EXPECT_EQ(view.persistentExpansion(), (QVariantList{u"Child1"_qs, u"Parent"_qs}));

  // The expanded-items record follows every change while autosaving.
  view.setAutosaveExpandedItems(true);
  view.expand(tree.other->index());
  view.expand(tree.child2->index());
  EXPECT_EQ(view.autosavedExpandedItems(), (QVariantList{u"Parent"_qs, u"Child1"_qs, u"Child2"_qs}));
  view.reloadAndRestoreExpansion({u"Parent"_qs, u"Child2"_qs});
  EXPECT_TRUE(view.isExpanded(tree.child2->index()));
  EXPECT_FALSE(view.isExpanded(tree.child1->index()));

  // Expanding and collapsing everything.
  view.collapseAllIncludingChildren(true);
  EXPECT_FALSE(view.isExpanded(tree.parent->index()));
  EXPECT_FALSE(view.isExpanded(tree.child2->index()));
  view.expandAllIncludingChildren(true);
  EXPECT_TRUE(view.isExpanded(tree.child1->index()));
  view.shouldCollapseItem = [&](const QModelIndex& i) { return i != tree.parent->index(); };
  view.collapseAllIncludingChildren(false);
  EXPECT_TRUE(view.isExpanded(tree.parent->index()));

  // Refreshing shown rows through the hook: rows 1 and 3 of 7, none beyond.
  view.resize(300, 300);
  view.show();
  QStringList prepared;
  view.prepareViewHandler = [&](QWidget*, const QModelIndex& index) { prepared << index.data().toString(); };
  EXPECT_EQ(view.prepareViewsWithIndexes({3, 99, 1}), (QList<int>{1, 3}));
  EXPECT_EQ(prepared, (QStringList{u"Child1"_qs, u"Child2"_qs}));
}

TEST(OutlineView, ReloadingAnItemRereadsItsChildrenAndRestoresTheStoredExpansion) {
  Tree tree;
  services::Defaults defaults(u"outline-reload"_qs, testing::configFolder());
  OutlineView view;
  view.setDefaults(&defaults);
  view.setModel(&tree.model);
  view.setAutosaveName(u"Reload"_qs);
  view.setAutosaveExpandedItems(true);
  view.expand(tree.parent->index());
  view.expand(tree.child1->index());
  const QVariantList stored = view.autosavedExpandedItems();
  EXPECT_EQ(stored, (QVariantList{u"Parent"_qs, u"Child1"_qs}));

  // A child the model added without telling the view: the view's rows stay
  // as they were until the item is reloaded with its children.
  EXPECT_EQ(view.indexBelow(tree.child2->index()), tree.other->index());  // the view lays its rows out
  QStandardItem* added;
  {
    const QSignalBlocker quiet(&tree.model);
    added = tree.model.add(tree.parent, u"Child3"_qs);
  }
  EXPECT_EQ(view.indexBelow(tree.child2->index()), tree.other->index());
  view.reloadAndExpandItem(tree.parent->index(), false);
  EXPECT_EQ(view.indexBelow(tree.child2->index()), tree.other->index());
  view.reloadAndExpandItem(tree.parent->index(), true);
  EXPECT_EQ(view.indexBelow(tree.child2->index()), added->index());
  // The reload collapsed the subtree; the stored items came back, and the
  // record itself was not touched by the reload.
  EXPECT_TRUE(view.isExpanded(tree.parent->index()));
  EXPECT_TRUE(view.isExpanded(tree.child1->index()));
  EXPECT_EQ(view.autosavedExpandedItems(), stored);
  EXPECT_TRUE(view.autosaveExpandedItems());
}

// Qt's auto-expansion opens items while a drag hovers: the view is then in
// the dragging state.
class DragOutlineView : public OutlineView {
 public:
  void dragEntered() { setState(DraggingState); }
  void dragEnded() { setState(NoState); }
};

TEST(OutlineView, CollapsesOnlyTheItemsADragOpened) {
  Tree tree;
  DragOutlineView view;
  view.setModel(&tree.model);
  view.expand(tree.parent->index());  // by the user
  view.dragEntered();
  view.expand(tree.child1->index());
  view.expand(tree.child2->index());
  view.collapse(tree.child2->index());  // closed again during the drag
  view.dragEnded();
  view.expand(tree.other->index());
  view.collapseAutoExpandedItems();
  EXPECT_FALSE(view.isExpanded(tree.child1->index()));
  EXPECT_TRUE(view.isExpanded(tree.parent->index()));
  EXPECT_TRUE(view.isExpanded(tree.other->index()));
  // Forgotten once collapsed: a user's later expansion stays.
  view.expand(tree.child1->index());
  view.collapseAutoExpandedItems();
  EXPECT_TRUE(view.isExpanded(tree.child1->index()));
}

class StoreOutlineView : public OutlineView {
 public:
  bool useOutlineViewDefaults() const override { return true; }
};

// The menu actions: a sender tagged non-zero takes the children along; no
// sender or tag 0 only the items themselves.
TEST(OutlineView, ExpandAndCollapseActionsFollowTheSendersTag) {
  Tree tree;
  OutlineView view;
  view.setModel(&tree.model);
  QAction plain, deep;
  setTag(&deep, 1);
  view.expandAll(&plain);
  EXPECT_TRUE(view.isExpanded(tree.parent->index()));
  EXPECT_FALSE(view.isExpanded(tree.child1->index()));
  view.collapseAll(nullptr);
  EXPECT_FALSE(view.isExpanded(tree.parent->index()));
  view.expandAll(&deep);
  EXPECT_TRUE(view.isExpanded(tree.child1->index()));
  EXPECT_TRUE(view.isExpanded(tree.child2->index()));
  view.collapseAll(&deep);
  EXPECT_FALSE(view.isExpanded(tree.parent->index()));
  EXPECT_FALSE(view.isExpanded(tree.child1->index()));

  view.selectItem(tree.parent->index());
  view.expand(&deep);
  EXPECT_TRUE(view.isExpanded(tree.child2->index()));
  view.collapse(&plain);
  EXPECT_FALSE(view.isExpanded(tree.parent->index()));
  EXPECT_TRUE(view.isExpanded(tree.child2->index()));  // children keep theirs
}

TEST(OutlineViewStore, WritesOnlyWhenDirtyAndKeepsChangesOnFailure) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"com.halvenor.vesmor.nsoutlineview.plist"_qs);
  OutlineViewStore store(path);
  store.setValue(QVariantList{u"A"_qs, qint64(7)}, u"NSOutlineView Items Results"_qs);
  EXPECT_TRUE(store.isDirty());
  ASSERT_TRUE(store.write());
  EXPECT_FALSE(store.isDirty());

  // An equal value leaves the store clean; nothing is written.
  const QDateTime written = QFileInfo(path).lastModified();
  store.setValue(QVariantList{u"A"_qs, qint64(7)}, u"NSOutlineView Items Results"_qs);
  EXPECT_FALSE(store.isDirty());

  // plistutil reads the binary property list.
  QProcess plistutil;
  plistutil.start(u"plistutil"_qs, {u"-i"_qs, path});
  ASSERT_TRUE(plistutil.waitForFinished(60000));
  const QString xml = QString::fromUtf8(plistutil.readAllStandardOutput());
  EXPECT_TRUE(xml.contains(u"<key>NSOutlineView Items Results</key>"_qs)) << xml.toStdString();
  EXPECT_TRUE(xml.contains(u"<integer>7</integer>"_qs));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().startsWith("bplist00"));

  // A store whose folder cannot exist: the write fails, is logged, and the
  // changes stay dirty for the next attempt.
  QFile blocker(dir.filePath(u"blocker"_qs));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  OutlineViewStore failing(dir.filePath(u"blocker/store.plist"_qs));
  failing.setValue(QVariantList{u"B"_qs}, u"k"_qs);
  {
    LogCapture log;
    EXPECT_FALSE(failing.write());
    EXPECT_EQ(log.count(u"ERROR: "_qs), 1);
  }
  EXPECT_TRUE(failing.isDirty());

  // A damaged file reads as an empty store, with an error line.
  const QString damagedPath = dir.filePath(u"damaged.plist"_qs);
  QFile damaged(damagedPath);
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write("bplist00 this is not a property list");
  damaged.close();
  LogCapture log;
  OutlineViewStore reread(damagedPath);
  EXPECT_TRUE(reread.dictionary().isEmpty());
  EXPECT_EQ(log.count(u"ERROR: "_qs), 1);
  // A fresh store over the good file sees what was written.
  EXPECT_EQ(OutlineViewStore(path).value(u"NSOutlineView Items Results"_qs).toList(),
            (QVariantList{u"A"_qs, qint64(7)}));
}

TEST(OutlineViewStore, MigrationMovesOnlyPresentKeys) {
  QTemporaryDir dir;
  services::Defaults defaults(u"outline-migration"_qs, dir.path());
  OutlineViewStore store(dir.filePath(u"store.plist"_qs));
  StoreOutlineView view;
  view.setDefaults(&defaults);
  view.setStore(&store);
  view.setAutosaveName(u"List"_qs);
  defaults.setValue(QVariantList{u"x"_qs}, u"NSOutlineView Items List"_qs);
  view.migrateOutlineViewDefaults();
  EXPECT_FALSE(defaults.hasValue(u"NSOutlineView Items List"_qs));
  EXPECT_EQ(store.value(u"NSOutlineView Items List"_qs).toList(), QVariantList{u"x"_qs});
  EXPECT_FALSE(store.dictionary().contains(u"NSOutlineView Persistent Expansion List"_qs));

  defaults.setValue(QVariantList{u"y"_qs}, u"NSOutlineView Persistent Expansion Other"_qs);
  defaults.setValue(QVariantList{u"z"_qs}, u"NSOutlineView Items Skipped"_qs);
  defaults.setValue(true, u"Unrelated"_qs);
  OutlineView::migrateOutlineViewDefaults(defaults, store, [](const QString& key) { return !key.endsWith(u"Skipped"_qs); });
  EXPECT_TRUE(store.dictionary().contains(u"NSOutlineView Persistent Expansion Other"_qs));
  EXPECT_TRUE(defaults.hasValue(u"NSOutlineView Items Skipped"_qs));
  EXPECT_TRUE(defaults.hasValue(u"Unrelated"_qs));

  // Keys of a view that uses the store go there.
  Tree tree;
  view.setModel(&tree.model);
  view.expand(tree.parent->index());
  view.persistentExpansion();
  EXPECT_EQ(store.value(u"NSOutlineView Persistent Expansion List"_qs).toList(), QVariantList{u"Parent"_qs});
}

TEST(TabViews, ItemsByIdentifierAndBorderlessContent) {
  BorderlessTabView tabs;
  removeTabViewItems(&tabs);  // empty: nothing happens
  tabs.resize(300, 200);
  auto* first = new QWidget;
  auto* second = new QWidget;
  tabs.addTab(first, u"One"_qs);
  tabs.addTab(second, u"Two"_qs);
  setTabIdentifier(&tabs, 0, u"one"_qs);
  setTabIdentifier(&tabs, 1, u"two"_qs);
  EXPECT_EQ(tabViewItemWithIdentifier(&tabs, u"two"_qs), second);
  EXPECT_EQ(tabViewItemWithIdentifier(&tabs, QVariant()), nullptr);
  EXPECT_EQ(selectedTabViewItemIdentifier(&tabs), QVariant(u"one"_qs));
  removeTabViewItemWithIdentifier(&tabs, u"missing"_qs);
  removeTabViewItemWithIdentifier(&tabs, u"one"_qs);
  EXPECT_EQ(tabs.count(), 1);
  tabs.setTabsHidden(true);
  EXPECT_EQ(tabs.contentRect(), QRect(0, 0, 300, 200));
  tabs.setTabsHidden(false);
  tabs.show();
  const QRect content = tabs.contentRect();
  EXPECT_EQ(content.width(), 300);
  EXPECT_GT(content.top(), 0);
  EXPECT_EQ(content.bottom(), 199);
  removeTabViewItems(&tabs);
  EXPECT_EQ(tabs.count(), 0);
}

}  // namespace
}  // namespace orvix::ui
