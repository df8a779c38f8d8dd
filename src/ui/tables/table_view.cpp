/*
 * Extends Qt's table view with described columns, a clicked row that can stand in for the
 * selection, menu and key commands, source-list highlighting, striping and printing. columns_
 * holds one descriptor for each logical section; width and visibility changes go through the table
 * so that descriptors and header agree, and descriptors set before a model arrives are applied
 * when the sections appear. The context menu event sets clickedRow_ before the menu is validated
 * and run, and clears it last, because the selection queries read it. Printing swaps the palette
 * and grid and must put them back afterwards.
 */
#include "ui/tables/table_view.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <cstdlib>
#include <typeinfo>

#include "platform/log.h"
#include "services/defaults.h"
#include "ui/tables/beep.h"
#include "ui/tables/table_refreshing.h"
#include "ui/tables/view_extensions.h"
#include "ui/widgets/interface_style.h"
#include "ui/widgets/windows.h"

namespace orvix::ui {

namespace {

QString key(const char* format, const QString& name) { return QString::fromLatin1(format).arg(name); }

// The current call stack, one frame a line.
QString currentCallStack() {
  void* frames[64];
  // At most 64 frames are kept; a deeper stack is cut off at its outer end.
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  QStringList lines;
  // Frame 0 is this function itself and is left out. Without symbol names each frame still gets a
  // line, as "?".
  for (int i = 1; i < count; ++i) lines << QString::fromLocal8Bit(symbols ? symbols[i] : "?");
  // backtrace_symbols returns one allocated block that holds the strings too, so only the array is
  // freed; free accepts null if the call failed.
  std::free(symbols);
  return lines.join(u'\n');
}

// Gives the readable C++ type name, or the raw one when demangling fails. The demangled buffer
// belongs to the caller and is freed after it has been copied into the string.
QString exceptionName(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  QString out = QString::fromLatin1(status == 0 && name ? name : typeid(e).name());
  std::free(name);
  return out;
}

QColor singlePrecision(double r, double g, double b) {
  return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
}

// The dynamic property that carries a TableCommand on an action. Writing, reading and menu
// validation must all use this one name, or tagged actions would pass for untagged ones.
constexpr char CommandProperty[] = "orvixTableCommand";

}  // namespace

Gradient sourceListGradient(bool focused) {
  if (focused) return {singlePrecision(0.333, 0.565, 0.848), singlePrecision(0.197, 0.384, 0.713)};
  return {singlePrecision(0.683, 0.721, 0.807), singlePrecision(0.514, 0.556, 0.673)};
}

// Joins neighbouring selected rows into runs of start and length: {no, yes, yes, no, yes} gives
// {1, 2} and {4, 1}.
std::vector<RowRange> selectedRowRuns(const std::vector<bool>& selected) {
  std::vector<RowRange> runs;
  int64_t start = -1;
  // Goes one step past the end, where the row counts as not selected, so that a run reaching the
  // last row is closed too.
  for (size_t i = 0; i <= selected.size(); ++i) {
    const bool on = i < selected.size() && selected[i];
    if (on && start < 0) start = int64_t(i);
    if (!on && start >= 0) {
      runs.push_back({start, int64_t(i) - start});
      start = -1;
    }
  }
  return runs;
}

void setTableCommand(QAction* action, TableCommand command) {
  if (action) action->setProperty(CommandProperty, int(command));
}

TableCommand tableCommand(const QAction* action) {
  if (!action) return TableCommand::None;
  const QVariant v = action->property(CommandProperty);
  // An action without the property reads as None, just like one tagged None; validateMenu looks at
  // the property itself to tell the two apart.
  return v.isValid() ? TableCommand(v.toInt()) : TableCommand::None;
}

// --- TableHeaderView -----------------------------------------------------------------------

TableHeaderView::TableHeaderView(TableView* table) : QHeaderView(Qt::Horizontal, table), table_(table) {
  setSectionsMovable(true);
  setSectionsClickable(true);
  setHighlightSections(false);
}

// Lists the columns in the order shown on screen, hidden ones unchecked. A null identifier leaves
// out nothing, and a column without an identifier is listed whatever is passed. The caller owns
// the menu, along with the parent if one is given.
QMenu* TableHeaderView::defaultMenuExceptPrimaryTableColumnIdentifier(const QString& identifier, QWidget* parent) const {
  auto* menu = new QMenu(parent);
  for (int visual = 0; visual < count(); ++visual) {
    const int logical = logicalIndex(visual);
    const QString id = table_->columnIdentifier(logical);
    if (!identifier.isNull() && !id.isEmpty() && id == identifier) continue;
    // A section may have no descriptor, or one without a title; the model's header text then takes
    // its place.
    QString title = logical < int(table_->tableColumns().size()) ? table_->tableColumns()[size_t(logical)].title
                                                                 : QString();
    if (title.isEmpty() && model()) title = model()->headerData(logical, Qt::Horizontal).toString();
    QAction* action = menu->addAction(title);
    action->setCheckable(true);
    action->setChecked(!isSectionHidden(logical));
    action->setData(id);
    // Building the menu changes nothing, but its actions do, hence the cast in a const method. The
    // action keeps the identifier rather than the section number, so it looks the column up afresh
    // when it is triggered.
    auto* self = const_cast<TableHeaderView*>(this);
    QObject::connect(action, &QAction::triggered, self, [self, id] { self->toggleTableColumn(id); });
  }
  return menu;
}

// Flips the state the header shows now and goes through the table, so that the descriptor's hidden
// flag follows. An identifier that no column has only beeps.
void TableHeaderView::toggleTableColumn(const QString& identifier) {
  const int logical = table_->columnWithIdentifier(identifier);
  if (logical < 0) {
    systemBeep();
    return;
  }
  table_->setTableColumnHidden(logical, !isSectionHidden(logical));
}

void TableHeaderView::contextMenuEvent(QContextMenuEvent* event) {
  // exec returns once the menu has closed, so the menu can be destroyed at the end of this method
  // instead of piling up as a child of the header.
  std::unique_ptr<QMenu> menu(defaultMenu(this));
  menu->exec(event->globalPos());
}

// Qt draws the section first and the indicator goes on top, 4 points from the right edge and
// centred in height. In a section from x 0 to 99 and 24 high, an image of 10 by 8 lands at x 85, y
// 8.
void TableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  QHeaderView::paintSection(painter, rect, logicalIndex);
  const ImageRef image = table_->displayedIndicatorImage();
  if (logicalIndex != table_->indicatorColumn() || !image) return;
  const QSizeF size = image->size();
  const QRectF target(rect.right() - 4 - size.width(), rect.top() + (rect.height() - size.height()) / 2,
                      size.width(), size.height());
  painter->save();
  image->drawInRect(*painter, target);
  painter->restore();
}

// --- TableView: columns --------------------------------------------------------------------

TableView::TableView(QWidget* parent) : QTableView(parent) {
  header_ = new TableHeaderView(this);
  setHorizontalHeader(header_);
  header_->setFixedHeight(int(PreferredHeaderHeight));
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setWordWrap(false);
  // Follows widths changed in the header, for instance by dragging, and holds them to the column's
  // limits. The corrective resize calls this handler again, but then the size already equals the
  // clamped one and it ends. With limits of 50 to 300, a drag to 320 stores 300, resizes to 300
  // and stops on the second call.
  connect(header_, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
    if (logical < 0 || logical >= int(columns_.size())) return;
    TableColumn& c = columns_[size_t(logical)];
    // std::clamp requires the lower bound not to exceed the upper. Raising the upper bound to
    // minWidth ensures that, and lets the minimum win: limits of 150 and 100 give 150.
    const double clamped = std::clamp(double(size), c.minWidth, std::max(c.minWidth, c.maxWidth));
    c.width = clamped;
    if (int(clamped) != size) header_->resizeSection(logical, int(clamped));
  });
  // The sections appear only with a model, which may come after setTableColumns, so the
  // descriptors are applied again whenever the number of sections changes.
  connect(header_, &QHeaderView::sectionCountChanged, this, [this](int, int) {
    for (int i = 0; i < int(columns_.size()); ++i) applyColumn(i);
  });
}

TableView::~TableView() = default;

// A store assigned to this table goes before the shared standard one; the column layouts are read
// and written through this.
services::Defaults& TableView::defaults() const { return defaults_ ? *defaults_ : services::Defaults::standard(); }

// Carries one descriptor over to its header section, and does nothing while that section does not
// exist. A column whose limits are equal gets a fixed section, as there is no width left to drag
// to. The section takes the whole part of the width.
void TableView::applyColumn(int logical) {
  if (logical < 0 || logical >= int(columns_.size()) || logical >= header_->count()) return;
  const TableColumn& c = columns_[size_t(logical)];
  header_->setSectionResizeMode(logical, c.resizable && c.minWidth != c.maxWidth ? QHeaderView::Interactive
                                                                                 : QHeaderView::Fixed);
  header_->resizeSection(logical, int(c.width));
  header_->setSectionHidden(logical, c.hidden);
}

// The position in the vector is the logical section number, and the other column methods rely on
// that. Widths outside their limits are corrected here, before the header sees them.
void TableView::setTableColumns(const std::vector<TableColumn>& columns) {
  columns_ = columns;
  for (TableColumn& c : columns_) c.width = std::clamp(c.width, c.minWidth, std::max(c.minWidth, c.maxWidth));
  for (int i = 0; i < int(columns_.size()); ++i) applyColumn(i);
}

// Returns the logical index of the first match, or −1. A null identifier matches nothing, even a
// column whose own identifier is empty.
int TableView::columnWithIdentifier(const QString& identifier) const {
  if (identifier.isNull()) return -1;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].identifier == identifier) return int(i);
  return -1;
}

QString TableView::columnIdentifier(int logical) const {
  return logical >= 0 && logical < int(columns_.size()) ? columns_[size_t(logical)].identifier : QString();
}

// Identifiers from left to right as shown, hidden columns included. Sections without a descriptor
// are skipped, and without sections the list is empty: columns a, b, c with c dragged to the front
// give c, a, b.
QStringList TableView::columnIdentifiersInOrder() const {
  QStringList out;
  const int n = std::min(header_->count(), int(columns_.size()));
  for (int visual = 0; visual < header_->count(); ++visual) {
    const int logical = header_->logicalIndex(visual);
    if (logical >= 0 && logical < n) out << columns_[size_t(logical)].identifier;
  }
  return out;
}

// A section the header does not have gives −1 and is left alone.
void TableView::moveColumnToVisualIndex(int logical, int visual) {
  const int from = header_->visualIndex(logical);
  if (from >= 0 && from != visual) header_->moveSection(from, visual);
}

// Clamps first and resizes second. Without a section the width is only stored, and applyColumn
// uses it once the section exists.
void TableView::setTableColumnWidth(int logical, double width) {
  if (logical < 0 || logical >= int(columns_.size())) return;
  TableColumn& c = columns_[size_t(logical)];
  c.width = std::clamp(width, c.minWidth, std::max(c.minWidth, c.maxWidth));
  if (logical < header_->count()) header_->resizeSection(logical, int(c.width));
}

double TableView::tableColumnWidth(int logical) const {
  return logical >= 0 && logical < int(columns_.size()) ? columns_[size_t(logical)].width : 0.0;
}

void TableView::setTableColumnHidden(int logical, bool hidden) {
  if (logical < 0 || logical >= int(columns_.size())) return;
  columns_[size_t(logical)].hidden = hidden;
  if (logical < header_->count()) header_->setSectionHidden(logical, hidden);
}

// Asks only for the three NSTableView keys of the table's autosave name. Layouts written by
// saveColumnsWithAutosaveName lie under other keys and do not count here.
bool TableView::hasAutosavedColumns() const {
  if (autosaveName_.isEmpty()) return false;
  for (const char* f : {"NSTableView Columns %1", "NSTableView Columns v2 %1", "NSTableView Columns v3 %1"})
    if (defaults().hasValue(key(f, autosaveName_))) return true;
  return false;
}

// Stores two values: the identifiers in shown order, and a map from identifier to width. The
// widths are found by identifier, so identifiers need to be unique for each column to keep its
// own. Whether a column is hidden is not stored.
void TableView::saveColumnsWithAutosaveName(const QString& name) {
  if (name.isEmpty()) return;
  QVariantList identifiers;
  QVariantMap widths;
  for (const QString& id : columnIdentifiersInOrder()) {
    identifiers << id;
    widths.insert(id, double(float(tableColumnWidth(columnWithIdentifier(id)))));
  }
  // Clears the NSTableView keys of the same name as well, and so must run before the new values
  // are written, since their keys are among those removed.
  removeSavedColumnsWithAutosaveName(defaults(), name);
  defaults().setValue(identifiers, key("TableView Columns %1", name));
  defaults().setValue(widths, key("TableView Column Widths %1", name));
}

// Moves the saved columns to the front in their saved order; columns that were not saved end up
// behind them. With a, b, c, d on screen and d, x, b saved, d goes to 0, the unknown x is skipped
// without using up a place, b goes to 1, and the result is d, b, a, c. The order can be restored
// only once the header has its sections.
void TableView::restoreColumnsWithAutosaveName(const QString& name) {
  if (name.isEmpty()) return;
  const QVariant stored = defaults().objectForKey(key("TableView Columns %1", name));
  const QVariant widths = defaults().objectForKey(key("TableView Column Widths %1", name));
  int target = 0;
  for (const QVariant& v : stored.toList()) {
    const int logical = columnWithIdentifier(v.toString());
    if (logical < 0) continue;
    moveColumnToVisualIndex(logical, target);
    ++target;
  }
  // Without a usable width map the order is still restored and the widths stay as they are.
  if (widths.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap map = widths.toMap();
  for (size_t i = 0; i < columns_.size(); ++i) {
    const auto it = map.find(columns_[i].identifier);
    // Goes through the setter, so that a saved width outside the column's present limits is
    // clamped.
    if (it != map.end()) setTableColumnWidth(int(i), double(it->toFloat()));
  }
}

// Needs no table, only a store and a name. An empty name removes nothing.
void TableView::removeSavedColumnsWithAutosaveName(services::Defaults& defaults, const QString& name) {
  if (name.isEmpty()) return;
  for (const char* f : {"TableView Columns %1", "TableView Column Widths %1", "NSTableView Columns %1",
                        "NSTableView Columns v2 %1", "NSTableView Columns v3 %1", "NSTableView Sort Ordering %1",
                        "NSTableView Sort Ordering v2 %1", "NSTableView Supports v2 %1"})
    defaults.removeObjectForKey(key(f, name));
}

// One summary line, then a line for each column with its width and limits. The sum takes in hidden
// columns, so it can exceed the width on screen.
QString TableView::dumpColumnsWithDescription(const QString& description) const {
  double sum = 0;
  QString lines;
  for (const TableColumn& c : columns_) {
    sum += c.width;
    lines += QStringLiteral("\t%1: %2 (%3-%4)\n").arg(c.identifier).arg(c.width).arg(c.minWidth).arg(c.maxWidth);
  }
  return QStringLiteral("%1: %2 <%3>: view width %4, %5 columns, columns width %6\n%7")
      .arg(description, QString::fromLatin1(metaObject()->className()), autosaveName_)
      .arg(width())
      .arg(columns_.size())
      .arg(sum)
      .arg(lines);
}

// Hands the visible columns in shown order to the free function of the same name, which needs its
// full name here because this method hides it. Three columns of 100 with a minimum of 10 in a
// viewport 240 wide become 80 each; with onlyGrow they would stay at 100.
void TableView::sizeColumnsToFit(bool onlyGrow) {
  std::vector<int> logicals;
  std::vector<ColumnWidth> widths;
  for (int visual = 0; visual < header_->count(); ++visual) {
    const int logical = header_->logicalIndex(visual);
    if (logical < 0 || logical >= int(columns_.size()) || header_->isSectionHidden(logical)) continue;
    const TableColumn& c = columns_[size_t(logical)];
    // The two vectors grow together, so that entry i of the result belongs to logicals[i].
    logicals.push_back(logical);
    widths.push_back({c.width, c.minWidth, c.maxWidth});
  }
  const auto fitted = orvix::ui::sizeColumnsToFit(widths, 0, viewport()->width(), onlyGrow);
  // No result means there is nothing to change, for instance without visible columns, or when only
  // growing is allowed and the view is narrower.
  if (!fitted) return;
  for (size_t i = 0; i < logicals.size(); ++i) setTableColumnWidth(logicals[i], (*fitted)[i]);
}

void TableView::sizeLastColumnToFit() {
  int last = -1;
  double others = 0;
  for (int visual = 0; visual < header_->count(); ++visual) {
    const int logical = header_->logicalIndex(visual);
    if (logical < 0 || logical >= int(columns_.size()) || header_->isSectionHidden(logical)) continue;
    // The column held as last so far turns out not to be the last, so its width now counts among
    // the others. With 100, 150 and 80 in a viewport of 400, the others add up to 250 and the last
    // column gets 150.
    if (last >= 0) others += columns_[size_t(last)].width;
    last = logical;
  }
  // When the others already fill the viewport the difference is too small or negative, and the
  // setter raises it to the column's minimum.
  if (last >= 0) setTableColumnWidth(last, viewport()->width() - others);
}

// --- Header ---------------------------------------------------------------------------------------

void TableView::setHeaderHidden(bool hidden) {
  if (hidden) {
    // isHidden tells whether the header was hidden explicitly, so the test also works before the
    // window is on screen, when nothing is visible yet.
    if (header_->isHidden()) return;
    header_->hide();
  } else {
    if (!header_->isHidden() && header_->height() == int(PreferredHeaderHeight)) return;
    header_->setFixedHeight(int(PreferredHeaderHeight));
    header_->show();
  }
  // Gives the header's space to the rows, or takes it back from them.
  updateGeometries();
  viewport()->update();
}

bool TableView::isHeaderHidden() const { return header_->isHidden(); }

// A null identifier leaves the indicator alone, while an unknown one takes it away, as its index
// is −1.
void TableView::highlightColumnWithIdentifier(const QString& identifier, bool reverseSorting) {
  if (identifier.isNull()) return;
  const int logical = columnWithIdentifier(identifier);
  header_->setSortIndicatorShown(logical >= 0);
  header_->setSortIndicator(logical, reverseSorting ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TableView::removeIndicatorImage() {
  header_->setSortIndicatorShown(false);
  indicatorImage_.reset();
  displayedIndicator_.reset();
  indicatorColumn_ = -1;
  header_->viewport()->update();
}

// Without an image the column is reset to −1, so that paintSection has no section to mark.
void TableView::setIndicatorImage(const ImageRef& image, int logical) {
  indicatorImage_ = image;
  indicatorColumn_ = image ? logical : -1;
  updateDisplayedIndicator();
}

// Derives the image that is drawn from the one that was set. The set one is kept, so that a change
// of interface style can derive it afresh instead of from an already converted image.
void TableView::updateDisplayedIndicator() {
  displayedIndicator_ = indicatorImage_ ? AppleInterfaceImage(indicatorImage_) : ImageRef();
  header_->viewport()->update();
}

void TableView::AppleInterfaceStyleDidChange(const Notification&) {
  if (indicatorImage_) updateDisplayedIndicator();
  viewport()->update();
}

// --- Selection ----------------------------------------------------------------------------

namespace {

// Selected rows, ascending, read from the selection's ranges (selectedRows()
// asks every row about every column).
QList<int> selectedRowsOf(const QItemSelectionModel* model) {
  QList<int> rows;
  if (!model) return rows;
  for (const QItemSelectionRange& range : model->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) rows << row;
  // A row turns up once for each range that touches it: rows 2 to 3 in one column and 3 to 4 in
  // another give 2, 3, 3, 4 and, after sorting and unique, 2, 3, 4.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace

int TableView::numberOfRows() const { return model() ? model()->rowCount(rootIndex()) : 0; }

// A clicked row outside the selection replaces it, and one inside stands for the whole selection.
// With rows 1 and 3 selected, a click on 5 gives {5} and a click on 3 gives {1, 3}.
QList<int> TableView::selectionIndexes() const {
  const QList<int> rows = selectedRowsOf(selectionModel());
  if (supportsClickedRow() && clickedRow_ >= 0 && !rows.contains(clickedRow_)) return {clickedRow_};
  return rows;
}

// Prefers the clicked row even inside the selection: with rows 1 and 3 selected and 3 clicked this
// returns 3, while firstSelectedRow returns 1.
int TableView::selectionRow() const {
  if (supportsClickedRow() && clickedRow_ >= 0) return clickedRow_;
  const QList<int> rows = selectedRowsOf(selectionModel());
  return rows.isEmpty() ? -1 : rows.first();
}

// Keeps in step with selectionIndexes: a clicked row outside the selection counts as 1, whatever
// else is selected.
int TableView::countOfSelection() const {
  const QList<int> rows = selectedRowsOf(selectionModel());
  const int selected = int(rows.size());
  if (supportsClickedRow() && clickedRow_ >= 0) return rows.contains(clickedRow_) ? selected : 1;
  return selected;
}

int TableView::firstSelectedRow() const {
  const QList<int> rows = selectionIndexes();
  return rows.isEmpty() ? -1 : rows.first();
}

int TableView::lastSelectedRow() const {
  const QList<int> rows = selectionIndexes();
  return rows.isEmpty() ? -1 : rows.last();
}

// Qt reports a column here only when all its rows are selected, so an ordinary row selection
// normally gives none.
QList<int> TableView::selectedColumnIndexes() const {
  QList<int> columns;
  if (selectionModel())
    for (const QModelIndex& i : selectionModel()->selectedColumns()) columns << i.column();
  std::sort(columns.begin(), columns.end());
  return columns;
}

int TableView::firstSelectedColumn() const {
  const QList<int> columns = selectedColumnIndexes();
  return columns.isEmpty() ? -1 : columns.first();
}

int TableView::lastSelectedColumn() const {
  const QList<int> columns = selectedColumnIndexes();
  return columns.isEmpty() ? -1 : columns.last();
}

// Moving is offered only inside the application; a target outside may copy or link.
Qt::DropActions TableView::defaultDraggingSourceOperationMask(bool withinApplication) {
  return withinApplication ? Qt::DropActions(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction)
                           : Qt::DropActions(Qt::CopyAction | Qt::LinkAction);
}

// A mask that was set wins even if it allows no action, because the optional records that it was
// set.
Qt::DropActions TableView::draggingSourceOperationMask(bool withinApplication) const {
  const std::optional<Qt::DropActions>& own = withinApplication ? dragMaskWithin_ : dragMaskOutside_;
  return own ? *own : defaultDraggingSourceOperationMask(withinApplication);
}

void TableView::setDraggingSourceOperationMask(bool withinApplication, Qt::DropActions mask) {
  (withinApplication ? dragMaskWithin_ : dragMaskOutside_) = mask;
}

void TableView::startDrag(Qt::DropActions supportedActions) {
  // The mask for targets outside is applied to the whole drag. With the default masks, a model
  // that offers copy and move is left with copy alone; if nothing remains, no drag starts.
  const Qt::DropActions allowed = supportedActions & draggingSourceOperationMask(false);
  if (allowed) QTableView::startDrag(allowed);
}

// Gathers the rows into one selection and applies it in a single step; the Rows flag widens each
// index of column 0 to its row. Rows outside the table are dropped. Without extend, a list with no
// valid row clears the selection.
void TableView::selectRows(const QList<int>& rows, bool extend) {
  if (!selectionModel() || !model()) return;
  QItemSelection selection;
  for (int r : rows)
    if (r >= 0 && r < numberOfRows()) selection.select(model()->index(r, 0, rootIndex()), model()->index(r, 0, rootIndex()));
  selectionModel()->select(selection, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                                          QItemSelectionModel::Rows);
}

// Unlike selectRows, a row outside the table leaves the present selection as it is.
void TableView::selectRowIndex(int row, bool extend) {
  if (row < 0 || row >= numberOfRows()) return;
  selectRows({row}, extend);
}

void TableView::selectColumnIndex(int column, bool extend) {
  // The column is selected through its cell in row 0, so an empty table has nothing to start from.
  if (column < 0 || !model() || !selectionModel() || numberOfRows() == 0) return;
  const QModelIndex index = model()->index(0, column, rootIndex());
  selectionModel()->select(index, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                                      QItemSelectionModel::Columns);
}

void TableView::setDoubleAction(std::function<void(int row)> action) {
  // Ends the connection of the previous action, so that one double-click never runs two. An empty
  // function just removes the action.
  disconnect(doubleAction_);
  if (!action) return;
  doubleAction_ = connect(this, &QAbstractItemView::doubleClicked, this,
                          [action = std::move(action)](const QModelIndex& index) { action(index.row()); });
}

void TableView::setSourceListBackgroundColor(const QColor& color) {
  setDrawsBackground(this, color.isValid(), color);
}

void TableView::selectAndScrollRowToVisible(int row) {
  if (row < 0 || row >= numberOfRows()) return;
  const QModelIndex index = model()->index(row, 0, rootIndex());
  // Makes the row current as well as selected, so that the arrow keys go on from there.
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

// For tables without a clicked row, the menu acts on the selection, so an unselected row under the
// mouse is selected first. A click on a selected row keeps the whole selection, and one below the
// last row changes nothing.
void TableView::handleMenuEvent(const QPoint& viewportPos, bool simulated) {
  if (simulated) return;
  const int row = rowAt(viewportPos.y());
  if (row >= 0 && selectionModel() && !selectionModel()->isRowSelected(row, rootIndex())) selectRowIndex(row);
  makeFirstResponderIfNeeded(this);
}

void TableView::deselectAndReloadData() {
  if (selectionModel()) selectionModel()->clearSelection();
  reloadData();
}

// When scrolling by rows the scroll bar counts rows, not pixels, so its value is multiplied by the
// row height. At value 3 with rows of 20 in a viewport 100 high, y is 60 and the range is 5 rows
// from row 3. The default row height is taken for every row.
RowRange TableView::visibleRange() const {
  const int rowHeight = verticalHeader()->defaultSectionSize();
  return orvix::ui::visibleRange(verticalScrollBar()->value() * (verticalScrollMode() == ScrollPerItem ? rowHeight : 1),
                                 viewport()->height(), rowHeight, 0);
}

double TableView::adjustPageBottom(double top, double bottom, double imageableWidth) const {
  return orvix::ui::adjustPageBottom(top, bottom, verticalHeader()->defaultSectionSize(), 0, width(), imageableWidth);
}

// --- Behaviour ----------------------------------------------------------------------------

void TableView::reloadData() {
  // The counter tells an outer call from one made while a reload is still running. The inner call
  // only logs a warning with the call stack and leaves the refresh to the outer one.
  const unsigned depth = reloading_++;
  if (depth == 0) {
    verticalHeader()->reset();
    updateGeometries();
    viewport()->update();
  } else {
    logWarning(QStringLiteral("Reentrant call to %1 reloadData detected. This is not supported.")
                   .arg(QString::fromLatin1(metaObject()->className())));
    logMessage(LogLevel::Plain, currentCallStack());
  }
  --reloading_;
}

// Edits nothing and says so, which makes keyPressEvent pass Return and Enter on to Qt.
bool TableView::editSelection() { return false; }

void TableView::abortEditing() {
  if (state() != EditingState) return;
  // The focus may lie in a child of the editor, so this climbs to the widget directly inside the
  // viewport. If the focus is elsewhere the climb ends at null and nothing is closed. The editor
  // is closed by reverting, so the typed text is not written to the model.
  QWidget* editor = QApplication::focusWidget();
  while (editor && editor->parentWidget() != viewport()) editor = editor->parentWidget();
  if (editor) closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

// Decides whether rows can be copied at all: the model must offer at least one data type besides
// Qt's internal ones. Both copy and the Copy menu item rely on it.
bool TableView::modelWritesRows() const {
  if (!model()) return false;
  // Qt's own item-list types only serve drags between item views.
  QStringList types = model()->mimeTypes();
  types.removeAll(QStringLiteral("application/x-qabstractitemmodeldatalist"));
  types.removeAll(QStringLiteral("application/x-qstandarditemmodeldatalist"));
  return !types.isEmpty();
}

void TableView::copy() {
  const QList<int> rows = selectionIndexes();
  if (!modelWritesRows() || rows.isEmpty()) {
    systemBeep();
    return;
  }
  QModelIndexList indexes;
  // One index for each row, in column 0; the model turns them into the data of whole rows.
  for (int r : rows) indexes << model()->index(r, 0, rootIndex());
  QMimeData* data = model()->mimeData(indexes);
  if (!data) {
    systemBeep();
    return;
  }
  // The clipboard takes over ownership of the data. On the beeping paths above it keeps its former
  // content.
  QGuiApplication::clipboard()->setMimeData(data);
}

// A sheet on the window disables every command. Otherwise None is allowed, Undo and Redo are
// refused here, and Copy and DeselectAll count a clicked row as a selection.
bool TableView::validateCommand(TableCommand command) const {
  if (hasSheet(window())) return false;
  switch (command) {
    case TableCommand::Copy:
      return modelWritesRows() && countOfSelection() > 0;
    case TableCommand::SelectAll:
      return numberOfRows() > 0 &&
             (selectionMode() == ExtendedSelection || selectionMode() == MultiSelection);
    case TableCommand::DeselectAll:
      return countOfSelection() > 0 && selectionMode() != SingleSelection;
    case TableCommand::Undo:
    case TableCommand::Redo:
      return false;
    case TableCommand::None:
      break;
  }
  return true;
}

void TableView::validateMenu(QMenu* menu) const {
  if (!menu) return;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() || action->menu()) continue;
    const QVariant tagged = action->property(CommandProperty);
    // Untagged actions keep the state their owner gave them. While a sheet is up they are
    // validated too, which disables them.
    if (tagged.isValid() || hasSheet(window())) action->setEnabled(validateCommand(tableCommand(action)));
  }
}

void TableView::installMenuValidation(QMenu* menu) {
  if (!menu) return;
  // The connection holds only a guarded pointer to the menu, and validateMenu accepts null.
  QPointer<QMenu> guarded(menu);
  connect(menu, &QMenu::aboutToShow, this, [this, guarded] { validateMenu(guarded); });
}

void TableView::setContextMenu(QMenu* menu) { contextMenu_ = menu; }

void TableView::setAlternateString(const QString& text) {
  if (text == alternateString_) return;
  alternateString_ = text;
  // The text is drawn only in a table without rows, so with rows there is nothing to repaint.
  if (numberOfRows() == 0) viewport()->update();
}

void TableView::setSelectionHighlightStyleSourceList(bool on) {
  sourceList_ = on;
  QPalette p = palette();
  if (on) {
    // The cells paint over the gradient, so their own highlight must be transparent for it to show
    // through. Switching off takes both colours from the application's palette again.
    p.setColor(QPalette::Highlight, Qt::transparent);
    p.setColor(QPalette::HighlightedText, Qt::white);
  } else {
    p.setColor(QPalette::Highlight, QApplication::palette().color(QPalette::Highlight));
    p.setColor(QPalette::HighlightedText, QApplication::palette().color(QPalette::HighlightedText));
  }
  setPalette(p);
  viewport()->update();
}

void TableView::highlightSourceListSelection(QPainter& painter, const QRect& clip) const {
  const int rows = numberOfRows();
  if (rows == 0 || !selectionModel()) return;
  std::vector<bool> selected(size_t(rows), false);
  // The selection may still name rows past the present end, and these must not be written into the
  // vector.
  for (int r : selectedRowsOf(selectionModel()))
    if (r < rows) selected[size_t(r)] = true;
  const bool focused = window()->isActiveWindow() && hasFocus();
  const Gradient g = sourceListGradient(focused);
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // Each run gets one gradient from its first row to its last, instead of one for every row. Rows
  // 2 and 3 of height 20, unscrolled, fill a single rectangle from y 40 to 80.
  for (const RowRange& run : selectedRowRuns(selected)) {
    const int top = rowViewportPosition(int(run.location));
    const int last = int(run.location + run.length - 1);
    const int bottom = rowViewportPosition(last) + rowHeight(last);
    const QRect rect(0, top, viewport()->width(), bottom - top);
    if (!rect.intersects(clip)) continue;
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, g.top);
    gradient.setColorAt(1, g.bottom);
    painter.fillRect(rect, gradient);
  }
  painter.restore();
}

void TableView::paintEvent(QPaintEvent* event) {
  try {
    if (paintHook) paintHook();
    // The gradient has to be down before Qt draws the cells. The painter lives only in this block,
    // because two painters cannot be active on the viewport at once and the base class opens its
    // own. Printing leaves the gradient out.
    if (sourceList_ && !printing_) {
      QPainter painter(viewport());
      highlightSourceListSelection(painter, event->rect());
    }
    QTableView::paintEvent(event);
  } catch (const std::exception& e) {
    // A standard exception from the hook, a delegate or the model is logged and ends here, as Qt
    // does not support exceptions that leave an event handler.
    logMessage(LogLevel::Plain, QStringLiteral("%1 (%2): %3:\n%4\n%5")
                                    .arg(QStringLiteral("paintEvent"), QString::fromLatin1(metaObject()->className()),
                                         exceptionName(e), QString::fromLocal8Bit(e.what()), currentCallStack()));
  }
  if (numberOfRows() == 0 && !alternateString_.isEmpty()) {
    QPainter painter(viewport());
    drawAlternateString(painter, viewport(), alternateString_);
  }
}

void TableView::scrollPage(bool forward) {
  // Moves only the scroll bar; the selection stays, unlike with Home and End.
  verticalScrollBar()->triggerAction(forward ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
}

void TableView::keyPressEvent(QKeyEvent* event) {
  // Leaves out the keypad flag, so that a command key counts the same on the keypad.
  const Qt::KeyboardModifiers mods =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Control must be the only modifier: Control with Up jumps to the first row, while Control and
  // Shift with Up goes on to Qt.
  const bool commandOnly = mods == Qt::ControlModifier;
  const int rows = numberOfRows();
  // Copy goes through the model's row data (Qt's own copies the current
  // cell's text).
  if (event->matches(QKeySequence::Copy)) {
    copy();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (editSelection()) return;
      break;
    case Qt::Key_Up:
      if (commandOnly && rows > 0) {
        selectAndScrollRowToVisible(0);
        return;
      }
      break;
    case Qt::Key_Down:
      if (commandOnly && rows > 0) {
        selectAndScrollRowToVisible(rows - 1);
        return;
      }
      break;
    case Qt::Key_Home:
      // Home and End are used up even in an empty table and do not reach Qt.
      if (rows > 0) selectAndScrollRowToVisible(0);
      return;
    case Qt::Key_End:
      if (rows > 0) selectAndScrollRowToVisible(rows - 1);
      return;
    case Qt::Key_PageUp:
      scrollPage(false);
      return;
    case Qt::Key_PageDown:
      scrollPage(true);
      return;
    case Qt::Key_Space:
      // Space pages down and Shift with Space pages up, so Qt's own use of Space for selecting is
      // not reached.
      scrollPage(!(mods & Qt::ShiftModifier));
      return;
    default:
      break;
  }
  QTableView::keyPressEvent(event);
}

void TableView::mousePressEvent(QMouseEvent* event) {
  // The click state is set before the base class runs, so that code called during the press
  // already sees the new row.
  clickCount_ = 1;
  clickedRow_ = rowAt(event->position().toPoint().y());
  const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier);
  const bool oneModifier = mods == Qt::ShiftModifier || mods == Qt::ControlModifier || mods == Qt::MetaModifier;
  const bool dragWasEnabled = dragEnabled();
  // With exactly one of Shift, Control or Meta held, dragging is off while Qt handles the press.
  // It is put back below, also after a standard exception, because that is caught in between. Two
  // modifiers leave dragging as it is.
  if (dragWasEnabled && oneModifier) setDragEnabled(false);
  try {
    QTableView::mousePressEvent(event);
  } catch (const std::exception& e) {
    logMessage(LogLevel::Plain, QStringLiteral("%1 (%2): %3:\n%4")
                                    .arg(QStringLiteral("mousePressEvent"), QString::fromLatin1(metaObject()->className()),
                                         exceptionName(e), QString::fromLocal8Bit(e.what())));
  }
  if (dragWasEnabled && oneModifier) setDragEnabled(true);
  dragged_ = false;
}

void TableView::mouseMoveEvent(QMouseEvent* event) {
  QTableView::mouseMoveEvent(event);
  // Any movement with a button down marks the gesture as a drag, and the release then posts no
  // click.
  if (event->buttons() != Qt::NoButton) dragged_ = true;
}

void TableView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends this in place of the second press, so the release after it sees 2 and posts nothing:
  // a double-click gives one click notification, from its first release.
  clickCount_ = 2;
  QTableView::mouseDoubleClickEvent(event);
}

void TableView::mouseReleaseEvent(QMouseEvent* event) {
  // Qt finishes its own handling first, so that observers of the notification find the selection
  // settled.
  QTableView::mouseReleaseEvent(event);
  if (!dragged_ && clickCount_ <= 1 && event->button() == Qt::LeftButton)
    NotificationCenter::defaultCenter().post(QString::fromLatin1(TableViewClickedNotification),
                                             QVariant::fromValue<QObject*>(this));
}

void TableView::contextMenuEvent(QContextMenuEvent* event) {
  // A menu opened from the keyboard has no row under the mouse, so the clicked row becomes −1 and
  // the commands act on the selection.
  const bool simulated = event->reason() != QContextMenuEvent::Mouse;
  if (supportsClickedRow())
    clickedRow_ = simulated ? -1 : rowAt(event->pos().y());
  else
    handleMenuEvent(event->pos(), simulated);
  // No menu opens over an inactive window.
  QMenu* menu = window()->isActiveWindow() ? contextMenu_.data() : nullptr;
  if (menu) {
    willShowContextMenu(event->pos());
    // The order matters: the outline and the validation read the clicked row set above, exec
    // blocks until the menu closes, and only then is the outline removed.
    addMenuHighlightViewForEvent(*this, event->pos(), simulated);
    validateMenu(menu);
    menu->exec(event->globalPos());
    removeMenuHighlightView(*this);
    didCloseContextMenu();
  }
  // Reset last, since commands chosen from the menu read the clicked row through the selection
  // queries.
  clickedRow_ = -1;
}

void TableView::applyPrintingLook(bool on) {
  if (on) {
    // Holds whether the grid was shown, not the header, for the call that switches the look off.
    savedHeaderVisible_ = showGrid();
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, Qt::white);
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Highlight, Qt::white);
    p.setColor(QPalette::HighlightedText, Qt::black);
    // Saves the screen palette while it is still in place, before the next line replaces it. The
    // calls must come in pairs: a second switch-on would save the print colours over the screen
    // ones.
    setProperty("orvixScreenPalette", QVariant::fromValue(palette()));
    setPalette(p);
    setShowGrid(false);
  } else {
    setPalette(property("orvixScreenPalette").value<QPalette>());
    setProperty("orvixScreenPalette", QVariant());
    setShowGrid(savedHeaderVisible_);
  }
}

void TableView::renderForPrinting(QPainter& painter, const QRect& target) {
  // Set before rendering, so that paintEvent leaves out the source-list gradient. This draws the
  // part of the table now in the viewport, whereas drawPrintedRect reaches all rows.
  printing_ = true;
  applyPrintingLook(true);
  viewport()->render(&painter, target.topLeft(), QRegion(QRect(QPoint(0, 0), viewport()->size())),
                     QWidget::DrawChildren);
  applyPrintingLook(false);
  printing_ = false;
}

PrintInfo TableView::printInfo() const {
  PrintInfo info = PrintInfo::printInfoPaginatedHorizontal(PrintInfo::Fit, true);
  info.verticallyCentered = false;
  info.setMarginsToImageablePageBounds();
  info.jobTitle = printJobTitle(this);
  return info;
}

bool TableView::print(PrintCompletion completion) {
  return printOperationWithView(printInfo(), this, true, true, std::move(completion));
}

bool TableView::printWithoutDialog(PrintCompletion completion) {
  return printOperationWithView(printInfo(), this, false, true, std::move(completion));
}

// The full size of all rows and columns, including those scrolled out of sight; hidden ones add
// nothing.
QSizeF TableView::printedSize() const { return QSizeF(horizontalHeader()->length(), verticalHeader()->length()); }

double TableView::adjustPrintedPageBottom(double top, double bottom) const {
  // The pages are cut in the table's own coordinates (the job scales them
  // afterwards), so the row pitch applies unscaled.
  const double width = printedSize().width();
  // With rows of 22, a page from 0 to 700 ends at 682, after 31 whole rows. Passing the same width
  // twice keeps the scale at 1.
  return orvix::ui::adjustPageBottom(top, bottom, verticalHeader()->defaultSectionSize(), 0, width, width);
}

void TableView::drawPrintedRect(QPainter& painter, const QRectF& source) {
  // Only the part of the page that the table covers is filled and drawn; a page past its end stays
  // empty.
  const QRectF area = source.intersected(QRectF(QPointF(0, 0), printedSize()));
  painter.save();
  // From here on the painter works in the table's content coordinates, with the corner of the
  // source rectangle at its origin.
  painter.translate(-source.topLeft());
  painter.fillRect(area, Qt::white);
  QAbstractItemModel* items = model();
  if (items && !area.isEmpty()) {
    printing_ = true;
    // Applied before the style options are read, so that these carry the print palette.
    applyPrintingLook(true);
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    base.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    base.features &= ~QStyleOptionViewItem::Alternate;
    // The cells in content coordinates: rows and columns by their section
    // positions, hidden ones left out; no selection, stripes or grid.
    const QHeaderView* rows = verticalHeader();
    const QHeaderView* columns = horizontalHeader();
    // Walks in shown order, where positions only increase, so the loop can stop at the first row
    // below the area. For rows of 20 and an area from 50 to 100, rows 0 and 1 are skipped, 2 to 4
    // are drawn and row 5, starting at 100, ends it. A row cut by the top edge is painted whole.
    for (int visualRow = 0; visualRow < rows->count(); ++visualRow) {
      const int row = rows->logicalIndex(visualRow);
      if (rows->isSectionHidden(row)) continue;
      const int y = rows->sectionPosition(row), h = rows->sectionSize(row);
      if (y + h <= area.top()) continue;
      if (y >= area.bottom()) break;
      for (int visualColumn = 0; visualColumn < columns->count(); ++visualColumn) {
        const int column = columns->logicalIndex(visualColumn);
        if (columns->isSectionHidden(column)) continue;
        const int x = columns->sectionPosition(column), w = columns->sectionSize(column);
        if (x + w <= area.left() || x >= area.right()) continue;
        const QModelIndex index = items->index(row, column, rootIndex());
        QStyleOptionViewItem cell = base;
        cell.rect = QRect(x, y, w, h);
        // The base option carries the table's own enabled state, so a disabled cell has to be
        // greyed separately.
        if (!(index.flags() & Qt::ItemIsEnabled)) cell.state &= ~QStyle::State_Enabled;
        itemDelegateForIndex(index)->paint(&painter, cell, index);
      }
    }
    applyPrintingLook(false);
    printing_ = false;
  }
  painter.restore();
}

// --- StripeTableView --------------------------------------------------------------------------

namespace {
// One switch shared by all stripe tables, on at the start. A table shows stripes only if this and
// its own enabled_ are both set.
bool& stripeSwitch() {
  static bool on = true;
  return on;
}
}  // namespace

StripeTableView::StripeTableView(QWidget* parent) : TableView(parent) {
  setAlternatingRowColors(stripeSwitch());
  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  observer_ = ScopedObserver(NotificationCenter::defaultCenter(), QString::fromLatin1(StripeTableViewOptionsDidChange),
                             [this](const Notification&) { optionsDidChange(); });
}

StripeTableView::~StripeTableView() = default;

void StripeTableView::setUsesAlternatingRowColors(bool on) {
  // Posts only on a real change; the stripe tables listen and update themselves in
  // optionsDidChange.
  if (on == stripeSwitch()) return;
  stripeSwitch() = on;
  NotificationCenter::defaultCenter().post(QString::fromLatin1(StripeTableViewOptionsDidChange));
}

bool StripeTableView::usesAlternatingRowColors() { return stripeSwitch(); }

void StripeTableView::optionsDidChange() {
  setAlternatingRowColors(stripeSwitch() && enabled_);
  viewport()->update();
}

void StripeTableView::setAlternatingRowColorsEnabled(bool on) {
  enabled_ = on;
  setAlternatingRowColors(stripeSwitch() && enabled_);
}

void StripeTableView::setSelectionHighlightStyleSourceList(bool on) {
  TableView::setSelectionHighlightStyleSourceList(on);
  // Stripes would compete with the source-list look, so this table turns its own off. Leaving that
  // look does not bring them back; that takes setAlternatingRowColorsEnabled.
  if (on) setAlternatingRowColorsEnabled(false);
}

void StripeTableView::applyPrintingLook(bool on) {
  TableView::applyPrintingLook(on);
  // Stripes are off while printing and return by the same rule as on screen, so a change of the
  // shared switch in between is respected.
  setAlternatingRowColors(on ? false : stripeSwitch() && enabled_);
}

}  // namespace orvix::ui
