/*
 * Repaints or prepares the rows of a table that show in its viewport, starts editing the single
 * selected row, draws the outline of a right-clicked row and decides when a cell's tool tip
 * appears. The row functions share one test, hasRowView, so callers may pass rows that are hidden,
 * scrolled away or out of range. The outline is a child widget of the viewport that reads the
 * clicked row from the table at each paint, so that row must stay set while the outline is up.
 */
#include "ui/tables/table_refreshing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace orvix::ui {

// Both comparisons are strict, so a row that only touches an edge does not count: in a viewport
// 100 high, a row 20 high has a view at top −19 or 99, but not at −20 or 100.
bool hasRowView(const TableView& table, int row) {
  if (row < 0 || row >= table.numberOfRows() || table.isRowHidden(row)) return false;
  const int top = table.rowViewportPosition(row);
  const int bottom = top + table.rowHeight(row);
  return bottom > 0 && top < table.viewport()->height();
}

bool displayRow(TableView& table, int row) {
  if (!hasRowView(table, row)) return false;
  table.viewport()->update(QRect(0, table.rowViewportPosition(row), table.viewport()->width(), table.rowHeight(row)));
  return true;
}

void displayRows(TableView& table) {
  for (int row = 0; row < table.numberOfRows(); ++row) displayRow(table, row);
}

void displayVisibleRows(TableView& table) {
  const RowRange range = table.visibleRange();
  for (int64_t row = range.location; row < range.location + range.length; ++row) displayRow(table, int(row));
}

void displayRowsWithIndexes(TableView& table, const QList<int>& rows) {
  QList<int> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  for (int row : sorted) displayRow(table, row);
}

namespace {

// The callers check that prepareViewHandler is set, as it is called here untested. A cell without
// an index widget reaches the handler as a null pointer.
void prepareRow(TableView& table, int row, bool redisplay) {
  const int columns = table.model() ? table.model()->columnCount(table.rootIndex()) : 0;
  for (int column = 0; column < columns; ++column) {
    const QModelIndex index = table.model()->index(row, column, table.rootIndex());
    table.prepareViewHandler(table.indexWidget(index), index);
    if (redisplay) table.update(index);
  }
}

}  // namespace

QList<int> prepareViews(TableView& table) {
  QList<int> done;
  if (!table.prepareViewHandler) return done;
  for (int row = 0; row < table.numberOfRows(); ++row) {
    if (!hasRowView(table, row)) continue;
    prepareRow(table, row, false);
    done << row;
  }
  return done;
}

QList<int> prepareViewsOfRow(TableView& table, int row) {
  if (!table.prepareViewHandler || !hasRowView(table, row)) return {};
  prepareRow(table, row, true);
  return {row};
}

QList<int> prepareViewsWithIndexes(TableView& table, QList<int> rows) {
  QList<int> done;
  const int columns = table.model() ? table.model()->columnCount(table.rootIndex()) : 0;
  if (!table.prepareViewHandler || rows.isEmpty() || table.numberOfRows() == 0 || columns == 0) return done;
  // Sorting puts negative rows first, where hasRowView skips them, and lets the loop stop at the
  // first row past the end. With 5 rows, all in sight, {9, 2, 2, −1} becomes −1, 2, 9 and the
  // result is {2}.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (int row : rows) {
    if (row >= table.numberOfRows()) break;
    if (!hasRowView(table, row)) continue;
    prepareRow(table, row, true);
    done << row;
  }
  return done;
}

bool makeSelectedCellViewTextFieldFirstResponder(TableView& table) {
  if (table.countOfSelection() != 1) return false;
  const int row = table.selectionRow();
  if (row < 0 || !table.model()) return false;
  const QModelIndex index = table.model()->index(row, 0, table.rootIndex());
  table.scrollTo(index);
  // A widget placed in the cell takes the focus itself; the delegate's editor is opened only for a
  // cell without one.
  if (QWidget* cell = table.indexWidget(index)) {
    cell->setFocus(Qt::OtherFocusReason);
    return true;
  }
  if (!(table.model()->flags(index) & Qt::ItemIsEditable)) return false;
  table.setCurrentIndex(index);
  table.edit(index);
  return table.isEditing();
}

// --- Menu highlight ----------------------------------------------------------------------

MenuHighlightView::MenuHighlightView(TableView* table) : QWidget(table ? table->viewport() : nullptr), table_(table) {
  // The overlay covers the whole viewport, so mouse events must pass through it to the table.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  if (table) setGeometry(QRect(QPoint(0, 0), table->viewport()->size()));
}

void MenuHighlightView::paintEvent(QPaintEvent*) {
  if (!table_ || table_->clickedRow() < 0) return;
  const int row = table_->clickedRow();
  const QRectF rowRect(0, table_->rowViewportPosition(row), table_->viewport()->width(), table_->rowHeight(row));
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::Active, QPalette::Highlight));
  pen.setWidthF(2);
  painter.setPen(pen);
  // The pen reaches 1 point to each side of the path. For a row at y 40, 20 high and 200 wide, the
  // path runs from (2, 41) to (198, 59), so the line stays between 40 and 60, inside the row.
  painter.drawRoundedRect(rowRect.adjusted(2, 1, -2, -1), 5, 5);
}

int addMenuHighlightViewForEvent(TableView& table, const QPoint& viewportPos, bool simulated) {
  if (simulated) return -1;
  const int row = table.rowAt(viewportPos.y());
  if (row < 0 || row >= table.numberOfRows()) return -1;
  if (table.selectionModel() && table.selectionModel()->isRowSelected(row, table.rootIndex())) return -1;
  if (table.supportsClickedRow()) {
    auto* overlay = new MenuHighlightView(&table);
    overlay->show();
    overlay->raise();
  }
  return row;
}

int removeMenuHighlightView(TableView& table) {
  if (!table.supportsClickedRow()) return -1;
  if (auto* overlay = table.viewport()->findChild<MenuHighlightView*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The deletion waits for the event loop, so the overlay is cut off from the table and hidden
    // at once, and unparented so that findChild no longer meets it.
    overlay->setTableView(nullptr);
    overlay->hide();
    overlay->deleteLater();
    overlay->setParent(nullptr);
  }
  return -1;
}

// --- Cell tool tips -------------------------------------------------------------------

double TableCellDelegate::neededWidth(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
  double icon = 0;
  if (opt.features & QStyleOptionViewItem::HasDecoration) icon = opt.decorationSize.width() + 2 * margin;
  // A text 80.6 wide with a margin of 3 and an icon 16 wide needs floor(80.6 + 6 + 22) = 108.
  return std::floor(QFontMetricsF(opt.font).horizontalAdvance(opt.text) + 2 * margin + icon);
}

bool TableCellDelegate::showsExpansionToolTip(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // An exact fit still shows the tip: with 108 needed, a cell 108 wide shows it and one 109 wide
  // does not.
  return option.rect.width() <= neededWidth(option, index);
}

bool TableCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
  if (!event || event->type() != QEvent::ToolTip || !index.isValid())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  QString tip = index.data(Qt::ToolTipRole).toString();
  if (tip.isEmpty()) tip = index.data(Qt::DisplayRole).toString();
  if (!tip.isEmpty() && showsExpansionToolTip(option, index)) {
    QToolTip::showText(event->globalPos(), tip, view, option.rect);
  } else {
    // Takes down a tip that may still be up from another cell.
    QToolTip::hideText();
    event->ignore();
  }
  return true;
}

}  // namespace orvix::ui
