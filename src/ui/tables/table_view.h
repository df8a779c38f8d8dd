// The table classes of the interface, over QTableView and QHeaderView.
//
// TableView is the table every window uses:
// - columns are TableColumn descriptors applied to the header, known by
//   identifier; their order and widths are saved in the defaults store under
//   "TableView Columns <name>" and "TableView Column Widths <name>";
// - a right-clicked row may stand in for the selection (supportsClickedRow);
// - a reload asked for from inside a reload is refused with a WARNING and
//   the call stack; an exception while painting is logged and painting goes
//   on;
// - keys: Return edits, Ctrl-Up / Ctrl-Down and Home / End go to the first
//   and last row, Page Up / Shift-Space show the previous page and Page Down
//   / Space the next one;
// - Copy (the command, and its key, Ctrl-C) writes the model's MIME data of
//   the selected rows to the clipboard; menus are validated when they are
//   about to show;
// - a single click without a drag posts "TableViewClickedNotification";
// - an empty table shows its placeholder text;
// - printed, it is white and unruled, prints every row (not only the
//   visible ones), fits its width to the page and breaks pages between rows.
// StripeTableView adds alternating rows that one class-wide switch turns on
// or off for every instance ("StripeTableViewOptionsDidChange").
//
// Main thread only.
#pragma once

#include <QColor>
#include <QHeaderView>
#include <QImage>
#include <QPointer>
#include <QTableView>
#include <functional>
#include <optional>
#include <vector>

#include "platform/notification_center.h"
#include "ui/tables/table_columns.h"
#include "ui/tables/table_geometry.h"
#include "ui/imaging/image.h"
#include "ui/printing/printing.h"
#include "ui/widgets/appearance_monitor.h"

#include <QMenu>
class QAction;

namespace orvix::services {
class Defaults;
}

namespace orvix::ui {

inline constexpr char TableViewClickedNotification[] = "TableViewClickedNotification";
inline constexpr char StripeTableViewOptionsDidChange[] = "StripeTableViewOptionsDidChange";
inline constexpr double PreferredHeaderHeight = 25.0;

// The source-list selection gradient, top to bottom: blue while the table
// has the focus, grey otherwise.
struct Gradient {
  QColor top;
  QColor bottom;
};
Gradient sourceListGradient(bool focused);

// Runs of consecutive selected rows, as {first row, count}.
std::vector<RowRange> selectedRowRuns(const std::vector<bool>& selected);

// The menu commands a table validates.
enum class TableCommand { None, Copy, SelectAll, DeselectAll, Undo, Redo };
// Tags an action with the command it stands for (read by validateMenu).
void setTableCommand(QAction* action, TableCommand command);
TableCommand tableCommand(const QAction* action);

class TableView;

// The header of a TableView: its context menu shows and hides columns, and it
// draws the sort indicator image of the table.
class TableHeaderView : public QHeaderView {
  Q_OBJECT
 public:
  explicit TableHeaderView(TableView* table);
  // One checkable action per column in column order (visual), except the
  // column with the given identifier (none skipped for a null one); each
  // action carries the identifier as data and toggles that column. The caller
  // owns the menu.
  QMenu* defaultMenuExceptPrimaryTableColumnIdentifier(const QString& identifier, QWidget* parent = nullptr) const;
  QMenu* defaultMenu(QWidget* parent = nullptr) const { return defaultMenuExceptPrimaryTableColumnIdentifier(QString(), parent); }
  // Inverts the hidden state of the column; a beep when there is none.
  void toggleTableColumn(const QString& identifier);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  TableView* table_;
};

class TableView : public QTableView, public AppleInterfaceStyleResponder, public PrintableView {
  Q_OBJECT
 public:
  explicit TableView(QWidget* parent = nullptr);
  ~TableView() override;

  // --- Columns -------------------------------------------------------------------------
  // Replaces the columns (by logical index = model column) and applies them
  // to the header.
  void setTableColumns(const std::vector<TableColumn>& columns);
  const std::vector<TableColumn>& tableColumns() const { return columns_; }
  // Logical index of the column; -1 when there is none.
  int columnWithIdentifier(const QString& identifier) const;
  QString columnIdentifier(int logical) const;
  // Identifiers in display order (hidden columns included).
  QStringList columnIdentifiersInOrder() const;
  void moveColumnToVisualIndex(int logical, int visual);
  // Width within the column's limits.
  void setTableColumnWidth(int logical, double width);
  double tableColumnWidth(int logical) const;
  void setTableColumnHidden(int logical, bool hidden);

  // The defaults store of the column layout (the standard one unless set).
  void setDefaults(services::Defaults* defaults) { defaults_ = defaults; }
  services::Defaults& defaults() const;
  void setAutosaveName(const QString& name) { autosaveName_ = name; }
  QString autosaveName() const { return autosaveName_; }
  // YES when the store holds a platform record for the name ("NSTableView
  // Columns <name>", " v2", " v3"); the table's own keys do not count.
  bool hasAutosavedColumns() const;
  void saveColumns() { saveColumnsWithAutosaveName(autosaveName_); }
  void restoreColumns() { restoreColumnsWithAutosaveName(autosaveName_); }
  void removeSavedColumns() { removeSavedColumnsWithAutosaveName(defaults(), autosaveName_); }
  void saveColumnsWithAutosaveName(const QString& name);
  void restoreColumnsWithAutosaveName(const QString& name);
  static void removeSavedColumnsWithAutosaveName(services::Defaults& defaults, const QString& name);
  // A line per column for debugging logs.
  QString dumpColumnsWithDescription(const QString& description) const;

  // Fits the columns to the viewport width (sizeColumnsToFit).
  void sizeColumnsToFit(bool onlyGrow);
  void sizeLastColumnToFit();

  // One object as model (the data source and delegate of the table).
  void setDataSourceAndDelegate(QAbstractItemModel* model) { setModel(model); }
  void removeDataSourceAndDelegate() { setModel(nullptr); }
  // Called with the row of every double click.
  void setDoubleAction(std::function<void(int row)> action);
  void setSourceListBackgroundColor(const QColor& color);

  // --- Header -------------------------------------------------------------------------------
  void setHeaderHidden(bool hidden);
  bool isHeaderHidden() const;
  TableHeaderView* tableHeaderView() const { return header_; }
  // The sort indicator: the image (flipped when reverse) on the column, and
  // the column highlighted. A null identifier clears the highlight.
  void highlightColumnWithIdentifier(const QString& identifier, bool reverseSorting);
  void removeIndicatorImage();
  // Kept as given; the header draws its appearance-adjusted form.
  void setIndicatorImage(const ImageRef& image, int logical);
  int indicatorColumn() const { return indicatorColumn_; }
  ImageRef indicatorImage() const { return indicatorImage_; }
  ImageRef displayedIndicatorImage() const { return displayedIndicator_; }

  // --- Selection ----------------------------------------------------------------------------
  int numberOfRows() const;
  // Whether a right-clicked row stands in for the selection: NO here.
  virtual bool supportsClickedRow() const { return false; }
  int clickedRow() const { return clickedRow_; }
  QList<int> selectionIndexes() const;  // ascending
  int selectionRow() const;
  int countOfSelection() const;
  int firstSelectedRow() const;
  int lastSelectedRow() const;
  QList<int> selectedColumnIndexes() const;
  // The first and last selected column; -1 when none is selected.
  int firstSelectedColumn() const;
  int lastSelectedColumn() const;
  void selectRows(const QList<int>& rows, bool extend);
  // Nothing unless 0 ≤ row < numberOfRows.
  void selectRowIndex(int row, bool extend = false);
  // Nothing for a negative column.
  void selectColumnIndex(int column, bool extend = false);
  void selectAndScrollRowToVisible(int row);
  // Before a context menu: the row under the point becomes the selection
  // when it is not selected yet.
  void handleMenuEvent(const QPoint& viewportPos, bool simulated = false);
  void deselectAndReloadData();
  RowRange visibleRange() const;
  // The bottom of a printed page on a row boundary.
  double adjustPageBottom(double top, double bottom, double imageableWidth) const;

  // --- Dragging -------------------------------------------------------------------------------
  // The operations a drag of rows allows: every one within the
  // application, copy and link outside it (so another program never moves
  // what the table shows). A view may set its own mask for either context.
  static Qt::DropActions defaultDraggingSourceOperationMask(bool withinApplication);
  virtual Qt::DropActions draggingSourceOperationMask(bool withinApplication) const;
  void setDraggingSourceOperationMask(bool withinApplication, Qt::DropActions mask);

  // --- Behaviour ------------------------------------------------------------------------------
  // The guarded reload: refused (with a warning and the call stack) when
  // called from inside another reload.
  virtual void reloadData();
  bool isReloading() const { return reloading_ > 0; }
  bool isEditing() const { return state() == EditingState; }
  // Closes an open editor without committing its text.
  void abortEditing();
  // Return and Enter: YES when the table edited something; NO lets the
  // platform handle the key. Edits column 0 of the selected row here.
  virtual bool editSelection();
  // Copies the selected rows through the model's MIME data; a beep when the
  // model writes none. Ctrl-C in the table runs it.
  void copy();
  // Whether the model can write rows to the clipboard: it has MIME types of
  // its own, not only Qt's internal item-list types.
  bool modelWritesRows() const;
  virtual bool validateCommand(TableCommand command) const;
  // Enables every tagged action of the menu; tables call it from aboutToShow.
  void validateMenu(QMenu* menu) const;
  // Connects the menu's aboutToShow to validateMenu.
  void installMenuValidation(QMenu* menu);
  // The context menu (not owned); shown only while the window is active.
  void setContextMenu(QMenu* menu);
  QMenu* contextMenu() const { return contextMenu_; }

  // The placeholder shown while the table has no rows.
  void setAlternateString(const QString& text);
  QString alternateString() const { return alternateString_; }
  bool rasteredScrolling() const { return rasteredScrolling_; }
  void setRasteredScrolling(bool on) { rasteredScrolling_ = on; }

  // The table's own source-list flag; the gradient highlight replaces the
  // regular one while it is on.
  virtual bool isSelectionHighlightStyleSourceList() const { return sourceList_; }
  virtual void setSelectionHighlightStyleSourceList(bool on);
  // Draws the source-list gradient behind the selected runs that meet clip.
  void highlightSourceListSelection(QPainter& painter, const QRect& clip) const;

  // The printed look: renders the table into the painter (a QPdfWriter or a
  // printer) white, unstriped and without grid, in the light appearance;
  // the table on screen is left as it was.
  virtual void renderForPrinting(QPainter& painter, const QRect& target);
  bool isPrinting() const { return printing_; }

  // The table's print settings: the shared ones fitted across and centred
  // across (not down), margins at the imageable bounds.
  PrintInfo printInfo() const;
  // Prints the table with its settings: with the print dialog (window-modal)
  // and the progress panel, or with the progress panel alone. NO when no job
  // could start; the outcome reaches the handler.
  bool print(PrintCompletion completion = {});
  bool printWithoutDialog(PrintCompletion completion = {});

  // The printout: every row and shown column in the printed look, the size
  // of the content; pages end on row boundaries.
  QSizeF printedSize() const override;
  void drawPrintedRect(QPainter& painter, const QRectF& source) override;
  double adjustPrintedPageBottom(double top, double bottom) const override;
  std::optional<PrintInfo> viewPrintInfo() const override { return printInfo(); }

  void AppleInterfaceStyleDidChange(const Notification& notification) override;

  // The delegate hook that refreshes one cell in place: the cell's index
  // widget (null when it has none) and its index. Row refreshing calls it.
  std::function<void(QWidget* cellView, const QModelIndex& index)> prepareViewHandler;

  // The hook of the painting guard, for tests: runs inside paintEvent.
  std::function<void()> paintHook;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  // Qt offers one set of operations to every target and a drag may end in
  // another program: the drag offers what the model allows within the mask
  // outside the application. A drop target of this application reads the
  // mask within it from the source table.
  void startDrag(Qt::DropActions supportedActions) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Hooks of the context menu: before it shows and after it closed.
  virtual void willShowContextMenu(const QPoint&) {}
  virtual void didCloseContextMenu() {}
  virtual void applyPrintingLook(bool printing);

  bool printing_ = false;

 private:
  void scrollPage(bool forward);
  void applyColumn(int logical);
  void updateDisplayedIndicator();

  TableHeaderView* header_ = nullptr;
  std::vector<TableColumn> columns_;
  services::Defaults* defaults_ = nullptr;
  QString autosaveName_;
  ImageRef indicatorImage_;
  ImageRef displayedIndicator_;
  int indicatorColumn_ = -1;
  unsigned reloading_ = 0;
  bool sourceList_ = false;
  bool dragged_ = false;
  int clickCount_ = 0;
  bool rasteredScrolling_ = false;
  QString alternateString_;
  int clickedRow_ = -1;
  QPointer<QMenu> contextMenu_;
  QMetaObject::Connection doubleAction_;
  bool savedHeaderVisible_ = true;
  std::optional<Qt::DropActions> dragMaskWithin_, dragMaskOutside_;
};

class StripeTableView : public TableView {
  Q_OBJECT
 public:
  explicit StripeTableView(QWidget* parent = nullptr);
  ~StripeTableView() override;

  static void setUsesAlternatingRowColors(bool on);
  static bool usesAlternatingRowColors();

  void setAlternatingRowColorsEnabled(bool on);
  bool alternatingRowColorsEnabled() const { return enabled_; }
  void setSelectionHighlightStyleSourceList(bool on) override;

 protected:
  void applyPrintingLook(bool printing) override;

 private:
  void optionsDidChange();
  bool enabled_ = true;
  ScopedObserver observer_;
};

}  // namespace orvix::ui
