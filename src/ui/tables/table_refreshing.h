// Refreshing chosen rows of a table without asking the model again, the
// cell delegate whose tool tip shows only when the text is cut off, editing
// the single selected row, and the outline that marks the right-clicked row
// while its context menu is open.
//
// A row "has a row view" while it lies in the table's viewport: rows
// scrolled out of sight are skipped, since they are drawn afresh when they
// come back.
#pragma once

#include <QList>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include "ui/tables/table_view.h"

namespace orvix::ui {

// YES when the row lies in the viewport now.
bool hasRowView(const TableView& table, int row);
// Marks the row's cells for redisplay; nothing outside 0..rows−1 or for a
// row without row view. YES when it did.
bool displayRow(TableView& table, int row);
void displayRows(TableView& table);
void displayVisibleRows(TableView& table);
void displayRowsWithIndexes(TableView& table, const QList<int>& rows);

// Through the table's prepareViewHandler (nothing without one): every cell
// of the rows that have row views; of one row (and redisplay); of the given
// rows in ascending order, stopping at the first row beyond the table.
// Each returns the rows it prepared.
QList<int> prepareViews(TableView& table);
QList<int> prepareViewsOfRow(TableView& table, int row);
QList<int> prepareViewsWithIndexes(TableView& table, QList<int> rows);

// Starts editing column 0 of the selected row when exactly one row is
// selected; NO otherwise or when that cell cannot be edited.
bool makeSelectedCellViewTextFieldFirstResponder(TableView& table);

// The outline of the right-clicked row, over the viewport: a rounded
// rectangle (radius 5, line 2) in the accent colour around the clicked row,
// inset by 2 and 1 points.
class MenuHighlightView : public QWidget {
  Q_OBJECT
 public:
  explicit MenuHighlightView(TableView* table);
  TableView* tableView() const { return table_; }
  void setTableView(TableView* table) { table_ = table; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<TableView> table_;
};

// The row the context menu at the point is for, or −1 (simulated, no row,
// or a selected row, which the selection highlight marks already). A table
// whose clicked row stands in for the selection gets the outline overlay.
int addMenuHighlightViewForEvent(TableView& table, const QPoint& viewportPos, bool simulated = false);
// Removes the overlay; always −1.
int removeMenuHighlightView(TableView& table);

// The cell delegate of tables whose texts may be cut off: the tool tip (the
// cell's tool-tip text, else its text) shows only while the cell is not
// wider than its text needs.
class TableCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The width the cell's text needs, margins included.
  double neededWidth(const QStyleOptionViewItem& option, const QModelIndex& index) const;
  bool showsExpansionToolTip(const QStyleOptionViewItem& option, const QModelIndex& index) const;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};

}  // namespace orvix::ui
