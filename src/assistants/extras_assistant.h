// The extras assistant: browse, search, sort, install, update and remove the
// application's extras. A category switcher, a sort menu ("Newest First",
// "Name", "Size"), a search field and the list of extras fill the content
// area of the shared assistant window. The data source delivers the items
// and does the work; removals ask first and move the copy to the Trash.
//
// Filtering and sorting run on every keystroke: each item's texts are folded
// (decomposed, marks stripped, case folded) and its title's ICU collation key
// (primary strength, numeric) computed once per reload, so a keystroke only
// compares prepared strings and keys.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>

#include "assistants/assistant_window.h"
#include "assistants/extra_item.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabBar;

namespace orvix::assistants {

class VXExtrasTableView;

// The prepared search texts and sort key of one item.
struct VXExtraSearchEntry {
  QString folded;         // title, description, category title and install location, folded, "\n"-separated
  QByteArray collationKey;  // of the title
};

// The title's sort key: ICU, primary strength, numeric ordering.
QByteArray titleCollationKey(const QString& title);

// Orders items by the sort key (0 newest first, 1 name, 2 size) with the
// prepared entries; titles compare by their collation keys.
void sortExtraItems(VXExtraItems& items, int sortKey, const QHash<const VXExtraItem*, VXExtraSearchEntry>& entries);

class VXExtrasAssistant : public VXAssistantWindowController {
  Q_OBJECT

 public:
  // autosaveName empty: "VXExtrasAssistant".
  explicit VXExtrasAssistant(const QString& autosaveName = QString(), services::Defaults* defaults = nullptr,
                             QWidget* parent = nullptr);
  ~VXExtrasAssistant() override;

  static bool showsAtStartup(services::Defaults* defaults = nullptr);
  static void setShowsAtStartup(bool shows, services::Defaults* defaults = nullptr);

  void setDataSource(VXExtrasAssistantDataSource* dataSource);
  VXExtrasAssistantDataSource* dataSource() const { return dataSource_; }
  void reloadItems();
  // The chosen category; null for "All".
  QString selectedCategory() const;
  const QStringList& categories() const { return categories_; }  // "" stands for "All"
  void applyFilters();
  bool itemMatchesQuery(const VXExtraItem& item, const QString& query) const;
  void updateEmptyLabel();

  VXExtraItems selectedItems() const;
  void restoreSelection(const VXExtraItems& items);
  VXExtraItems actionableItems() const;
  const VXExtraItems& allItems() const { return allItems_; }
  const VXExtraItems& visibleItems() const { return visibleItems_; }
  int sortKey() const { return sortKey_; }

  void performPrimaryActionOnSelection();
  void performPrimaryActionOnItems(const VXExtraItems& items);
  void installSelection();
  void removeSelection();        // Delete and Forward Delete
  void removeSelectionAction();  // menu "Remove"
  void revealItem();
  void installAllListed();
  void removeAllListed();
  void installItem(const VXExtraItemRef& item);
  void removeItem(const VXExtraItemRef& item);
  VXExtraItems listedItemsToInstall() const;
  VXExtraItems listedItemsToRemove() const;
  bool isBusy(const QString& identifier) const { return busyIdentifiers_.contains(identifier); }

  void showAssistantWithCategory(const QString& category);
  // Fills the context menu for the actionable items (rebuilt each time).
  void menuNeedsUpdate(QMenu* menu);

  // Asks before "Remove All" removes every listed extra: message and
  // explanation; true goes on. The standard one is a warning dialog with
  // "Remove" and "Cancel". Single removals never ask.
  using Confirmation = std::function<bool(const QString& message, const QString& informative)>;
  void setRemovalConfirmation(Confirmation confirmation) { confirm_ = std::move(confirmation); }
  // The row a right-click or double-click hit (-1: none), for actionableItems.
  void setClickedRow(int row) { clickedRow_ = row; }

  QTabBar* categoryControl() const { return categoryControl_; }
  QLineEdit* searchField() const { return searchField_; }
  QComboBox* sortButton() const { return sortButton_; }
  VXExtrasTableView* tableView() const { return tableView_; }
  QLabel* emptyLabel() const { return emptyLabel_; }

 protected:
  void assistantDidShow() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildContent();
  void rebuildCategoryControl();
  void updateMinimumWindowWidth();
  void categoryChanged();
  void sortChanged(int index);
  void selectionChanged();
  void refreshRowForItem(const VXExtraItemRef& item);
  void finishedWithItem(const VXExtraItemRef& item);
  void reloadTable();
  void populateVisibleRows();
  // The removable ones of the items, removed at once (the data source moves
  // each installed copy to the Trash, so nothing is lost).
  void removeRemovable(const VXExtraItems& items);

  services::Defaults& defaults_;
  QTabBar* categoryControl_ = nullptr;
  QStringList categories_;
  QLineEdit* searchField_ = nullptr;
  QComboBox* sortButton_ = nullptr;
  VXExtrasTableView* tableView_ = nullptr;
  QLabel* emptyLabel_ = nullptr;
  VXExtraItems allItems_;
  VXExtraItems visibleItems_;
  QHash<const VXExtraItem*, VXExtraSearchEntry> entries_;
  QSet<QString> busyIdentifiers_;
  int sortKey_ = 0;
  int baseMinimumWidth_ = 0;
  bool hasRestoredState_ = false;
  bool rebuilding_ = false;
  int clickedRow_ = -1;
  VXExtrasAssistantDataSource* dataSource_ = nullptr;
  Confirmation confirm_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvix::assistants
