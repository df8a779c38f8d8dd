// The table classes on a virtual X server: column layout and the header
// menu, the reload guard and the painting guard, clicks, keys, menu
// validation and copy, stripes and the printed look, cut-off tool tips, row
// refreshing, the context-menu outline and snapshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QMenu>
#include <QMimeData>
#include <QFile>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <stdexcept>

#include "services/defaults.h"
#include "ui/tables/testing/tables_test_support.h"
#include "ui/tables/simple_table_data_source.h"
#include "ui/tables/table_refreshing.h"
#include "ui/tables/table_view.h"
#include "ui/tables/view_extensions.h"

namespace orvix::ui {
namespace {

using testing::beepCount;
using testing::LogCapture;
using testing::waitFor;

// The caller owns the model; a Qt view does not take over the model passed to setModel. The tests
// declare the model before the table, so it is destroyed after the view that reads it.
std::unique_ptr<QStandardItemModel> rowsModel(int rows, int columns = 1, const QString& text = u"Row"_qs) {
  auto model = std::make_unique<QStandardItemModel>(rows, columns);
  // Each cell of a row gets the same text, such as "Row 4" for row 4. An empty text argument gives
  // items with empty strings, which the white-page tests use so that no glyph adds dark pixels.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      model->setItem(r, c, new QStandardItem(text.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(text).arg(r)));
  return model;
}

// Each column starts at 100 and may range from 20 to 400. The widths used by the tests, such as
// 60, 150 and 400, stay inside that range, so a result is not blurred by clamping.
std::vector<TableColumn> abc() {
  return {TableColumn(u"A"_qs, u"Alpha"_qs, {.width = 100, .minWidth = 20, .maxWidth = 400}),
          TableColumn(u"B"_qs, u"Beta"_qs, {.width = 100, .minWidth = 20, .maxWidth = 400}),
          TableColumn(u"C"_qs, u"Gamma"_qs, {.width = 100, .minWidth = 20, .maxWidth = 400})};
}

TEST(TableView, ColumnLayoutIsSavedAndRestoredByIdentifier) {
  QTemporaryDir dir;
  services::Defaults defaults(u"columns"_qs, dir.path());
  auto model = rowsModel(3, 3);
  TableView table;
  table.setDefaults(&defaults);
  table.setModel(model.get());
  table.setTableColumns(abc());
  table.setAutosaveName(u"Results"_qs);

  // The platform records are planted by hand. Their one identifier, x, matches no column, so only
  // their presence counts here.
  defaults.setValue(QVariantList{u"x"_qs}, u"NSTableView Columns v2 Results"_qs);
  defaults.setValue(1, u"NSTableView Sort Ordering Results"_qs);
  EXPECT_TRUE(table.hasAutosavedColumns());
  table.setTableColumnWidth(1, 150);
  table.saveColumns();
  // By now the table's own records exist, yet the answer is false: hasAutosavedColumns reports the
  // platform's records, not those that saveColumns writes.
  EXPECT_FALSE(table.hasAutosavedColumns());  // the platform records are gone
  EXPECT_FALSE(defaults.hasValue(u"NSTableView Sort Ordering Results"_qs));
  EXPECT_EQ(defaults.objectForKey(u"TableView Columns Results"_qs).toList(),
            (QVariantList{u"A"_qs, u"B"_qs, u"C"_qs}));
  EXPECT_EQ(defaults.objectForKey(u"TableView Column Widths Results"_qs).toMap().value(u"B"_qs).toDouble(), 150);

  // Stored identifiers first in stored order, unknown ones skipped, the
  // others behind them.
  defaults.setValue(QVariantList{u"C"_qs, u"gone"_qs, u"A"_qs}, u"TableView Columns Results"_qs);
  // Moves the live width away from the stored 150, so the 150 expected below can only come from
  // the stored record.
  table.setTableColumnWidth(1, 60);
  table.restoreColumns();
  // From the stored C, gone, A the table takes C and A, and B, which the record does not name,
  // goes last.
  EXPECT_EQ(table.columnIdentifiersInOrder(), (QStringList{u"C"_qs, u"A"_qs, u"B"_qs}));
  EXPECT_EQ(table.tableColumnWidth(1), 150);
  // Header sections are addressed by logical index, so section 1 is still column B although it now
  // stands last on screen.
  EXPECT_EQ(table.horizontalHeader()->sectionSize(1), 150);

  // Widths that are not a dictionary: reorder only.
  defaults.setValue(u"damaged"_qs, u"TableView Column Widths Results"_qs);
  defaults.setValue(QVariantList{u"B"_qs}, u"TableView Columns Results"_qs);
  // With no usable stored widths nothing may overwrite this 70, while the order record is still
  // applied.
  table.setTableColumnWidth(1, 70);
  table.restoreColumns();
  // Only B is stored. The other two keep the order they had on screen, C before A, rather than the
  // declared A before C.
  EXPECT_EQ(table.columnIdentifiersInOrder(), (QStringList{u"B"_qs, u"C"_qs, u"A"_qs}));
  EXPECT_EQ(table.tableColumnWidth(1), 70);

  // A fixed width below the old minimum holds.
  std::vector<TableColumn> columns = abc();
  // The minimum is raised above the fixed width on purpose: 120 has to win over 150, or the
  // section would come out too wide.
  columns[0].minWidth = 150;
  columns[0].setFixWidth(120);
  table.setTableColumns(columns);
  EXPECT_EQ(table.horizontalHeader()->sectionSize(0), 120);
  EXPECT_EQ(table.horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  // The column's maximum is 400, so 300 would be in range; it is refused because the width is
  // fixed.
  table.setTableColumnWidth(0, 300);
  EXPECT_EQ(table.horizontalHeader()->sectionSize(0), 120);

  // A static call that needs only the defaults and the name, so saved columns can be dropped
  // without a table.
  TableView::removeSavedColumnsWithAutosaveName(defaults, u"Results"_qs);
  EXPECT_FALSE(defaults.hasValue(u"TableView Columns Results"_qs));
}

TEST(TableView, HeaderMenuFittingAndHiding) {
  auto model = rowsModel(3, 3);
  TableView table;
  table.resize(420, 200);
  table.setModel(model.get());
  table.setTableColumns(abc());
  table.setTableColumnHidden(1, true);
  // The menu is handed to the caller, who deletes it; hence the unique_ptr.
  std::unique_ptr<QMenu> menu(table.tableHeaderView()->defaultMenuExceptPrimaryTableColumnIdentifier(u"B"_qs));
  QStringList titles;
  for (QAction* a : menu->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{u"Alpha"_qs, u"Gamma"_qs}));
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  // Triggering a checked entry unchecks it and hides its column, here Alpha at index 0.
  menu->actions()[0]->trigger();
  EXPECT_TRUE(table.horizontalHeader()->isSectionHidden(0));
  std::unique_ptr<QMenu> all(table.tableHeaderView()->defaultMenu());
  // The full menu also lists hidden columns, since it is the way to bring them back. Beta, hidden
  // at the start, is the unchecked entry at index 1.
  EXPECT_EQ(all->actions().size(), 3);
  EXPECT_FALSE(all->actions()[1]->isChecked());
  // The beep count is compared with a value taken just before, so beeps from earlier steps or
  // tests do not matter.
  const int beeps = beepCount();
  table.tableHeaderView()->toggleTableColumn(u"missing"_qs);
  EXPECT_EQ(beepCount(), beeps + 1);

  // All three columns must be visible again, because the sum below adds up all three sections and
  // a hidden section has size 0.
  table.setTableColumnHidden(0, false);
  table.setTableColumnHidden(1, false);
  table.show();
  // The viewport gets its real width only once the window is laid out and shown, so fitting before
  // this point would measure the wrong width. The minute is an upper limit, not a delay.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, 60000));
  table.sizeColumnsToFit(false);
  const int total = table.horizontalHeader()->sectionSize(0) + table.horizontalHeader()->sectionSize(1) +
                    table.horizontalHeader()->sectionSize(2);
  // Three columns of 100 make 300 and have to grow to fill the viewport of a table 420 wide, with
  // no pixel lost to rounding.
  EXPECT_EQ(total, table.viewport()->width());

  EXPECT_EQ(table.horizontalHeader()->height(), 25);
  table.setHeaderHidden(true);
  EXPECT_TRUE(table.isHeaderHidden());
  table.setHeaderHidden(false);
  EXPECT_FALSE(table.isHeaderHidden());
  // Hiding and showing the header must not lose its height of 25.
  EXPECT_EQ(table.horizontalHeader()->height(), 25);
}

// A model that asks its view to reload from inside rowCount while armed.
class ReentrantModel : public QAbstractListModel {
 public:
  // Tests change this directly, without any model signal, so a view learns of it only through a
  // reload.
  int rows = 3;
  bool armed = false;
  int nestedCalls = 0;
  TableView* view = nullptr;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    if (parent.isValid()) return 0;
    // Asks again only while a reload is running. If the view did not refuse the nested call, that
    // call would reach rowCount again and recurse without end.
    if (armed && view && view->isReloading()) {
      // rowCount is const in Qt's interface, so the counter has to be raised through a cast.
      auto* self = const_cast<ReentrantModel*>(this);
      ++self->nestedCalls;
      view->reloadData();
    }
    return rows;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    return role == Qt::DisplayRole ? QVariant(index.row()) : QVariant();
  }
};

TEST(TableView, NestedReloadIsRefusedAndLoggedAndTheOuterOneCompletes) {
  ReentrantModel model;
  TableView table;
  // The model gets its view while still disarmed, so the rowCount calls made during setModel do
  // not ask for a reload.
  model.view = &table;
  table.setModel(&model);
  model.rows = 7;  // changed without telling the view
  model.armed = true;
  LogCapture log;
  table.reloadData();
  // Disarmed before the checks, so that row counts asked for from here on have no side effect.
  model.armed = false;
  // How often Qt asks for the row count within one reload is not fixed. The test asks for at least
  // one nested call and measures the log against the number that took place.
  ASSERT_GE(model.nestedCalls, 1);
  EXPECT_EQ(log.count(u"WARNING: Reentrant call to orvix::ui::TableView reloadData detected. This is not supported."_qs),
            model.nestedCalls);
  // Two log lines per refused call, so 3 nested calls would give 6 lines.
  EXPECT_EQ(log.lines.size(), 2 * model.nestedCalls);  // each warning with its call stack
  EXPECT_FALSE(table.isReloading());
  // The header shows 7 sections instead of the earlier 3, which proves that the outer reload ran
  // to its end despite the refusals.
  EXPECT_EQ(table.verticalHeader()->count(), 7);
}

TEST(TableView, PaintingExceptionsAreLoggedAndPaintingGoesOn) {
  auto model = rowsModel(3);
  TableView table;
  table.setModel(model.get());
  int paints = 0;
  table.paintHook = [&] {
    // Only the first paint throws, so a second one can show that the view still paints. The
    // exception must be caught inside the view, as Qt does not support exceptions passing through
    // its event handling.
    if (++paints == 1) throw std::runtime_error("broken cell");
  };
  LogCapture log;
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, 60000));
  ASSERT_TRUE(waitFor([&] { return paints >= 1; }));
  // repaint() paints at once rather than queueing an update, so the counter can be checked on the
  // next line without waiting.
  table.viewport()->repaint();
  EXPECT_GE(paints, 2);
  ASSERT_FALSE(log.lines.isEmpty());
  // The log entry names the handler, the view class, the exception type and its message. Only the
  // start is compared, so the text that follows may vary.
  EXPECT_TRUE(log.lines.first().startsWith(u"paintEvent (orvix::ui::TableView): std::runtime_error:\nbroken cell\n"_qs))
      << log.lines.first().toStdString();
}

TEST(TableView, OnlyASingleClickWithoutDragIsAnnounced) {
  auto model = rowsModel(10);
  TableView table;
  table.resize(300, 300);
  table.setModel(model.get());
  table.setDragEnabled(true);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, 60000));
  int clicks = 0;
  // Counts only notifications whose object is this table. The observer is declared after the table
  // and the counter it refers to, so it goes away before them.
  ScopedObserver observer(NotificationCenter::defaultCenter(), QString::fromLatin1(TableViewClickedNotification),
                          [&](const Notification& n) { clicks += n.object.value<QObject*>() == &table ? 1 : 0; });
  QWidget* viewport = table.viewport();
  // visualRect gives viewport coordinates, which is why the mouse events are sent to the viewport
  // and not to the table.
  const QPoint row1 = table.visualRect(model->index(1, 0)).center();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, row1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(table.selectionIndexes(), QList<int>{1});

  // A press that moves before the release is a drag.
  const QPoint row3 = table.visualRect(model->index(3, 0)).center();
  QTest::mousePress(viewport, Qt::LeftButton, {}, row3);
  // Built by hand to carry both facts of a drag: no button caused the event, but the left button
  // is held down.
  QMouseEvent move(QEvent::MouseMove, row3 + QPoint(0, 8), viewport->mapToGlobal(row3 + QPoint(0, 8)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, row3 + QPoint(0, 8));
  // The count stays at 1, so the release after a moved press was not announced.
  EXPECT_EQ(clicks, 1);

  // The second click of a double click is not announced.
  QTest::mousePress(viewport, Qt::LeftButton, {}, row1);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, row1);
  // The first click of a pair is announced at its own release, without waiting to see whether a
  // second one follows.
  EXPECT_EQ(clicks, 2);
  // A double click reaches a widget as press, release, double-click event, release. This event
  // stands in place of the second press, and the release after it must add nothing.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, row1, viewport->mapToGlobal(row1), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &dbl);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, row1);
  EXPECT_EQ(clicks, 2);
}

TEST(TableView, KeysValidationAndCopy) {
  QStandardItemModel empty(0, 1);
  TableView table;
  table.resize(300, 200);
  table.setModel(&empty);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, 60000));
  const int beeps = beepCount();
  // With no rows there is nothing to select, and these keys must neither beep nor leave a
  // selection.
  for (Qt::Key key : {Qt::Key_Home, Qt::Key_End}) QTest::keyClick(&table, key);
  QTest::keyClick(&table, Qt::Key_Up, Qt::ControlModifier);  // to the platform
  EXPECT_EQ(beepCount(), beeps);
  EXPECT_TRUE(table.selectionIndexes().isEmpty());
  for (TableCommand c : {TableCommand::SelectAll, TableCommand::DeselectAll, TableCommand::Copy, TableCommand::Undo})
    EXPECT_FALSE(table.validateCommand(c));
  // None is the command of an action without a table command; an empty table has no reason to
  // disable it.
  EXPECT_TRUE(table.validateCommand(TableCommand::None));

  // Menus are validated when they are about to show.
  QMenu menu;
  QAction* selectAll = menu.addAction(u"Select All"_qs);
  setTableCommand(selectAll, TableCommand::SelectAll);
  table.installMenuValidation(&menu);
  // The signal is emitted by hand to run the validation without opening a menu. The action has to
  // carry its command before this point.
  emit menu.aboutToShow();
  EXPECT_FALSE(selectAll->isEnabled());

  // Sixty rows are far more than fit into a height of 200, so the page keys below have room to
  // scroll.
  auto model = rowsModel(60);
  table.setModel(model.get());
  emit menu.aboutToShow();
  // The same menu is validated afresh each time it is about to show, so the new model counts
  // without another install.
  EXPECT_TRUE(selectAll->isEnabled());
  table.setSelectionMode(QAbstractItemView::SingleSelection);
  // Select All needs a mode that allows several rows, so single selection disables it even with 60
  // rows present.
  EXPECT_FALSE(table.validateCommand(TableCommand::SelectAll));
  table.setSelectionMode(QAbstractItemView::ExtendedSelection);

  QTest::keyClick(&table, Qt::Key_End);
  EXPECT_EQ(table.selectionIndexes(), QList<int>{59});
  QTest::keyClick(&table, Qt::Key_Up, Qt::ControlModifier);
  // Control with Up selects the first row, the counterpart of End, which selected row 59.
  EXPECT_EQ(table.selectionIndexes(), QList<int>{0});
  QScrollBar* bar = table.verticalScrollBar();
  const int top = bar->value();
  QTest::keyClick(&table, Qt::Key_PageDown);
  const int page = bar->value();
  EXPECT_GT(page, top);
  QTest::keyClick(&table, Qt::Key_Space);
  EXPECT_GT(bar->value(), page);
  QTest::keyClick(&table, Qt::Key_Space, Qt::ShiftModifier);
  // Space and Shift+Space scroll by equal amounts, as do Page Down and Page Up, so each pair lands
  // exactly on its starting value.
  EXPECT_EQ(bar->value(), page);
  QTest::keyClick(&table, Qt::Key_PageUp);  // back a page
  EXPECT_EQ(bar->value(), top);

  // A model without its own MIME data cannot copy: a beep, Copy disabled.
  EXPECT_FALSE(table.validateCommand(TableCommand::Copy));
  table.copy();
  // The one beep since the start of the test: none of the keys above made a sound.
  EXPECT_EQ(beepCount(), beeps + 1);

  // A model with row data copies through its MIME data.
  SimpleDragAndDropDataSource source;
  source.setPboardType(u"application/x-orvix-rows"_qs);
  source.setArray({u"a"_qs, u"b"_qs, u"c"_qs});
  table.setModel(&source);
  // Rows 0 and 2 are not neighbours, so the copied data must list rows and cannot be a simple
  // range.
  table.selectRows({0, 2}, false);
  EXPECT_TRUE(table.validateCommand(TableCommand::Copy));
  table.copy();
  EXPECT_EQ(beepCount(), beeps + 1);
  // Copy puts the same bytes on the clipboard that a drag of these rows would carry, under the
  // type set on the source.
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(u"application/x-orvix-rows"_qs),
            dragDataForRows({0, 2}));

  // Everything is off while a sheet is shown.
  QDialog sheet(&table);
  // The dialog acts as a sheet by being a window-modal child of the table.
  sheet.setWindowModality(Qt::WindowModal);
  sheet.show();
  EXPECT_FALSE(table.validateCommand(TableCommand::Copy));
  EXPECT_FALSE(table.validateCommand(TableCommand::SelectAll));
  // Even None is refused now, although it was allowed on the empty table: the sheet check comes
  // before any command's own rule.
  EXPECT_FALSE(table.validateCommand(TableCommand::None));
  sheet.hide();
}

// First and last selected column (-1 without one), and the drag operations
// a table allows: all within the application, copy and link outside it,
// unless the view sets its own.
TEST(TableView, SelectedColumnsAndDragMasks) {
  auto model = rowsModel(3, 5);
  TableView table;
  table.setModel(model.get());
  table.setSelectionBehavior(QAbstractItemView::SelectColumns);
  EXPECT_EQ(table.firstSelectedColumn(), -1);
  EXPECT_EQ(table.lastSelectedColumn(), -1);
  table.selectColumnIndex(3);
  // The second argument adds to the selection instead of replacing it, leaving columns 1 and 3
  // selected.
  table.selectColumnIndex(1, true);
  // First and last go by column position, not by the order of selecting: 3 was chosen before 1.
  EXPECT_EQ(table.firstSelectedColumn(), 1);
  EXPECT_EQ(table.lastSelectedColumn(), 3);

  EXPECT_EQ(table.draggingSourceOperationMask(true), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
  EXPECT_EQ(table.draggingSourceOperationMask(false), Qt::CopyAction | Qt::LinkAction);
  TableView own;
  own.setDraggingSourceOperationMask(false, Qt::CopyAction);
  EXPECT_EQ(own.draggingSourceOperationMask(false), Qt::CopyAction);
  // Setting the mask for one side leaves the other at its default.
  EXPECT_EQ(own.draggingSourceOperationMask(true), TableView::defaultDraggingSourceOperationMask(true));
}

// The PDF's first page as an image, through pdftoppm.
QImage renderedPdf(const QString& pdf) {
  QProcess p;
  // With -singlefile pdftoppm writes only the first page and adds no page number, so the file name
  // is known: the root given here plus .png.
  p.start(u"pdftoppm"_qs, {u"-png"_qs, u"-r"_qs, u"50"_qs, u"-singlefile"_qs, pdf, pdf + u"-page"_qs});
  // A tool that cannot start, does not finish in time or exits with an error gives a null image,
  // which callers check before counting pixels.
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QImage();
  return QImage(pdf + u"-page.png"_qs);
}

TEST(StripeTableView, OneSwitchForAllAndWhitePrintedTables) {
  StripeTableView first;
  StripeTableView second;
  EXPECT_TRUE(first.alternatingRowColors());
  StripeTableView::setUsesAlternatingRowColors(false);
  EXPECT_FALSE(first.alternatingRowColors());
  EXPECT_FALSE(second.alternatingRowColors());
  // Turns stripes off for this view alone. Stripes show only when both the shared switch and the
  // view's own setting are on, so this table stays plain after the switch returns.
  second.setAlternatingRowColorsEnabled(false);
  StripeTableView::setUsesAlternatingRowColors(true);
  EXPECT_TRUE(first.alternatingRowColors());
  EXPECT_FALSE(second.alternatingRowColors());

  // A dark striped table with a grid prints white, unstriped and unruled.
  auto model = rowsModel(20, 2, QString());
  // The cells are empty, so any dark pixel on the page must come from the background, the stripes
  // or the grid.
  first.setModel(model.get());
  first.resize(400, 400);
  QPalette dark = first.palette();
  dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::AlternateBase, QColor(0x50, 0x50, 0x50));
  dark.setColor(QPalette::Text, Qt::white);
  first.setPalette(dark);
  first.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&first, 60000));
  QTemporaryDir dir;
  const QString pdf = dir.filePath(u"table.pdf"_qs);
  {
    // The inner block ends the painter and then the writer, in reverse order of declaration. Only
    // then is the PDF complete and readable by pdftoppm.
    QPdfWriter writer(pdf);
    // At 72 dots per inch one painter unit is one point, so the 400 by 400 target fits on the
    // page.
    writer.setResolution(72);
    QPainter painter(&writer);
    first.renderForPrinting(painter, QRect(0, 0, 400, 400));
  }
  const QImage page = renderedPdf(pdf);
  ASSERT_FALSE(page.isNull()) << "pdftoppm failed";
  int dark_pixels = 0;
  // Every pixel is checked; gray values from 245 up pass as white, while the two dark colours, at
  // 32 and 80, would be counted.
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) dark_pixels += qGray(page.pixel(x, y)) < 245 ? 1 : 0;
  EXPECT_EQ(dark_pixels, 0);
  // The screen look is back.
  EXPECT_TRUE(first.alternatingRowColors());
  EXPECT_TRUE(first.showGrid());
  EXPECT_EQ(first.palette().color(QPalette::Base), QColor(0x20, 0x20, 0x20));
  const QImage screen = first.viewport()->grab().toImage();
  // Either row colour, gray 32 or 80, is below 128, so the check holds whichever stripe the pixel
  // falls on.
  EXPECT_LT(qGray(screen.pixel(5, 5)), 128);
}

// The text of one page of a PDF (pdftotext), or of all pages for 0.
QString pdfText(const QString& pdf, int page = 0) {
  QStringList arguments{u"-layout"_qs};
  // -f and -l name the first and last page to extract; the same number for both picks a single
  // page.
  if (page > 0) arguments << u"-f"_qs << QString::number(page) << u"-l"_qs << QString::number(page);
  QProcess p;
  // The final dash sends the text to standard output, where it is read once the process has ended.
  p.start(u"pdftotext"_qs, arguments << pdf << u"-"_qs);
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

int pdfPageCount(const QString& pdf) {
  QProcess p;
  p.start(u"pdfinfo"_qs, {pdf});
  p.waitForFinished(60000);
  const QRegularExpression pages(u"Pages:\\s+(\\d+)"_qs);
  // If pdfinfo fails, nothing matches, the captured text is empty and toInt gives 0, so a
  // page-count check fails instead of passing by accident.
  return pages.match(QString::fromUtf8(p.readAllStandardOutput())).captured(1).toInt();
}

QString writePrintedPDF(TableView& table, const QString& path) {
  // Returns the path on success and a null string when there is no data, the file cannot be opened
  // or the write comes up short. The file closes on return, so the tools see all of it.
  const QByteArray data = dataWithPrintedPDF(&table);
  QFile file(path);
  if (data.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) return QString();
  return path;
}

TEST(TableView, PrintsEveryRowFittedAcrossWithPagesEndingBetweenRows) {
  // 90 rows of 30 points in a small window, three columns of 400 points:
  // wider than a page and far taller than what shows.
  QStandardItemModel model(90, 3);
  for (int r = 0; r < 90; ++r) {
    model.setItem(r, 0, new QStandardItem(QStringLiteral("Cell %1").arg(r)));
    model.setItem(r, 1, new QStandardItem(QStringLiteral("Cell %1").arg(r)));
    // The first two columns share a text, so each row shows it twice, while the different text in
    // the third proves that the rightmost column was not cut off.
    model.setItem(r, 2, new QStandardItem(QStringLiteral("Last %1").arg(r)));
  }
  StripeTableView table;
  table.setModel(&model);
  table.setTableColumns(abc());
  // 400 is the widest that abc() allows, which makes the table 1200 across.
  for (int c = 0; c < 3; ++c) table.setTableColumnWidth(c, 400);
  table.verticalHeader()->setDefaultSectionSize(30);
  table.resize(300, 200);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, 60000));
  // Scrolled to the middle, so that printing has to start at row 0 by itself and put the position
  // back afterwards.
  table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum() / 2);
  const int scrolled = table.verticalScrollBar()->value();

  // The table's own settings: fitted and centred across, not down.
  const PrintInfo info = printInfo(&table);
  EXPECT_EQ(info.horizontalPagination, PrintInfo::Fit);
  EXPECT_TRUE(info.horizontallyCentered);
  EXPECT_FALSE(info.verticallyCentered);

  // On Letter paper the 1200-point width shrinks to 612, so a page holds
  // 1552.9 points of the table: 51 whole rows (1530), then the other 39.
  QTemporaryDir dir;
  const QString pdf = writePrintedPDF(table, dir.filePath(u"rows.pdf"_qs));
  ASSERT_FALSE(pdf.isEmpty());
  // The second page holds rows 51 to 89: 39 rows of 30 make 1170, which fits into 1552.9, so no
  // third page is needed.
  ASSERT_EQ(pdfPageCount(pdf), 2);
  const QString pages[] = {pdfText(pdf, 1), pdfText(pdf, 2)};
  for (int r = 0; r < 90; ++r) {
    // The word boundaries keep "Cell 1" from also matching "Cell 10" to "Cell 19".
    const QRegularExpression cell(QStringLiteral("\\bCell %1\\b").arg(r));
    const QRegularExpression last(QStringLiteral("\\bLast %1\\b").arg(r));
    // The 51 rows of the first page are numbered 0 to 50.
    const int page = r <= 50 ? 0 : 1;
    EXPECT_EQ(pages[page].count(cell), 2) << "row " << r;
    EXPECT_EQ(pages[page].count(last), 1) << "row " << r;
    EXPECT_EQ(pages[1 - page].count(cell), 0) << "row " << r << " is cut across the pages";
  }
  // The table on screen is as it was.
  EXPECT_EQ(table.verticalScrollBar()->value(), scrolled);
  EXPECT_TRUE(table.showGrid());
  EXPECT_TRUE(table.alternatingRowColors());
}

TEST(TableView, PrintedPagesAreWhiteWhateverTheScreenShows) {
  auto model = rowsModel(60, 2, QString());
  StripeTableView table;
  table.setModel(model.get());
  QPalette dark = table.palette();
  dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::AlternateBase, QColor(0x50, 0x50, 0x50));
  table.setPalette(dark);
  // A selected row would normally be painted in the highlight colour. Row 3 falls on the first
  // page, the one that is rendered and checked.
  table.selectRowIndex(3);
  table.resize(300, 200);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, 60000));
  QTemporaryDir dir;
  const QString pdf = writePrintedPDF(table, dir.filePath(u"white.pdf"_qs));
  ASSERT_FALSE(pdf.isEmpty());
  const QImage page = renderedPdf(pdf);
  ASSERT_FALSE(page.isNull()) << "pdftoppm failed";
  int darkPixels = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) darkPixels += qGray(page.pixel(x, y)) < 245 ? 1 : 0;
  EXPECT_EQ(darkPixels, 0);
  EXPECT_EQ(table.palette().color(QPalette::Base), QColor(0x20, 0x20, 0x20));
}

TEST(TableCellDelegate, ToolTipOnlyForCutOffText) {
  QStandardItemModel model(1, 1);
  model.setItem(0, 0, new QStandardItem(u"A rather long cell text that may be cut"_qs));
  TableView table;
  // The table is the delegate's parent and deletes it; setItemDelegate does not take ownership.
  auto* delegate = new TableCellDelegate(&table);
  table.setItemDelegate(delegate);
  table.setModel(&model);
  // The wide range from 10 to 2000 keeps the two widths set below from being clamped.
  table.setTableColumns({TableColumn(u"t"_qs, u"Text"_qs, {.width = 80, .minWidth = 10, .maxWidth = 2000})});
  table.resize(600, 120);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, 60000));
  QStyleOptionViewItem option;
  // Takes the font and other settings from the viewport, so that the width is measured as the cell
  // would be painted.
  option.initFrom(table.viewport());
  const double needed = delegate->neededWidth(option, model.index(0, 0));
  // Guards the widths used below: with more than 120 needed, the narrow case is still over 80
  // wide.
  ASSERT_GT(needed, 120);

  auto hover = [&] {
    QToolTip::hideText();
    // hideText() does not hide the tip at once. Without the wait, a tip left from the previous
    // hover could be taken for a new one.
    waitFor([] { return !QToolTip::isVisible(); }, 2000);
    const QPoint at = table.visualRect(model.index(0, 0)).center();
    QHelpEvent help(QEvent::ToolTip, at, table.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(table.viewport(), &help);
    // When no tip is expected, the wait has to run its full second before the answer is false.
    return waitFor([] { return QToolTip::isVisible(); }, 1000);
  };
  table.setTableColumnWidth(0, needed - 40);  // cut off
  EXPECT_TRUE(hover());
  EXPECT_EQ(QToolTip::text(), u"A rather long cell text that may be cut"_qs);
  table.setTableColumnWidth(0, needed + 10);  // fits with room to spare
  EXPECT_FALSE(hover());
}

class ClickedRowTable : public TableView {
 public:
  // Opts in to the clicked-row outline, which the plain TableView at the end of the test does not
  // draw.
  bool supportsClickedRow() const override { return true; }
};

TEST(TableRefreshing, RowsWithoutRowViewsAreSkipped) {
  auto model = rowsModel(6);
  ClickedRowTable table;
  table.setModel(model.get());
  table.resize(300, 400);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, 60000));
  QList<int> prepared;
  table.prepareViewHandler = [&](QWidget*, const QModelIndex& index) { prepared << index.row(); };
  // Row 9 does not exist in a model of 6 rows; it is skipped without an error and the handler is
  // not called for it.
  EXPECT_EQ(prepareViewsWithIndexes(table, {9, 2, 5}), (QList<int>{2, 5}));
  EXPECT_EQ(prepared, (QList<int>{2, 5}));
  EXPECT_FALSE(displayRow(table, -1));
  EXPECT_FALSE(displayRow(table, 6));
  EXPECT_TRUE(displayRow(table, 0));

  auto many = rowsModel(200);
  // Two hundred rows cannot all show in a height of 400, so a row can exist in the model and still
  // have no place on screen.
  table.setModel(many.get());
  table.scrollToBottom();
  QCoreApplication::processEvents();
  EXPECT_FALSE(displayRow(table, 0));  // scrolled out of view
  EXPECT_TRUE(prepareViewsOfRow(table, 0).isEmpty());
  // The rows used below, 1, 2 and 4, must be in view again, since their positions are taken from
  // visualRect.
  table.scrollToTop();

  // Two selected rows: no editing.
  table.selectRows({1, 2}, false);
  EXPECT_FALSE(makeSelectedCellViewTextFieldFirstResponder(table));

  // The context-menu outline: none for a selected row; over the clicked
  // row otherwise.
  const QPoint selected = table.visualRect(many->index(1, 0)).center();
  // A return of -1 means that no row was outlined.
  EXPECT_EQ(addMenuHighlightViewForEvent(table, selected), -1);
  EXPECT_EQ(table.viewport()->findChildren<MenuHighlightView*>().size(), 0);
  const QPoint free = table.visualRect(many->index(4, 0)).center();
  // The last argument marks a simulated event, which draws nothing even over an unselected row.
  EXPECT_EQ(addMenuHighlightViewForEvent(table, free, true), -1);  // simulated
  EXPECT_EQ(addMenuHighlightViewForEvent(table, free), 4);
  EXPECT_EQ(table.viewport()->findChildren<MenuHighlightView*>().size(), 1);
  EXPECT_EQ(removeMenuHighlightView(table), -1);
  EXPECT_EQ(table.viewport()->findChildren<MenuHighlightView*>().size(), 0);

  TableView plain;
  plain.setModel(many.get());
  plain.resize(300, 400);
  plain.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain, 60000));
  // Both tables are 300 by 400, show the same model and stand at the top, so the same point hits
  // row 4 in each. The row is still reported although no outline is drawn.
  EXPECT_EQ(addMenuHighlightViewForEvent(plain, free), 4);
  EXPECT_EQ(plain.viewport()->findChildren<MenuHighlightView*>().size(), 0);
}

TEST(ViewExtensions, SnapshotsPlaceholdersAndSiblings) {
  QWidget view;
  view.resize(400, 100);
  QPalette p = view.palette();
  p.setColor(QPalette::Window, Qt::red);
  view.setPalette(p);
  // Without this a plain widget need not paint its palette's window colour, and the red check
  // below would mean nothing.
  view.setAutoFillBackground(true);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
  const QImage thumb = snapshotFromRect(&view, QRect(0, 0, 400, 100), QSize(100, 100));
  // The proportions are kept: 400 by 100 into a 100 by 100 box is scaled by a quarter, giving 100
  // by 25.
  EXPECT_EQ(thumb.size(), QSize(100, 25));
  EXPECT_EQ(QColor(thumb.pixel(50, 12)), QColor(Qt::red));
  // With the last argument true, a part smaller than the box keeps its 50 by 50 size and is not
  // enlarged.
  EXPECT_EQ(snapshotFromRect(&view, QRect(0, 0, 50, 50), QSize(100, 100), true).size(), QSize(50, 50));
  EXPECT_TRUE(snapshotFromRect(&view, QRect(0, 0, 0, 10)).isNull());
  EXPECT_EQ(boundsSnapshot(&view).size(), QSize(400, 100));

  QImage canvas(400, 100, QImage::Format_ARGB32);
  QPainter painter(&canvas);
  EXPECT_TRUE(drawAlternateString(painter, &view, u"No Results"_qs));
  // The result tells whether the text was drawn. Four hundred wide letters cannot fit across 400
  // pixels, and an empty string leaves nothing to draw.
  EXPECT_FALSE(drawAlternateString(painter, &view, QString(400, u'W')));
  EXPECT_FALSE(drawAlternateString(painter, &view, QString()));

  // Siblings below a growing view follow it; one within 2 points and a help
  // button stay.
  QWidget parent;
  auto* grower = new QWidget(&parent);
  grower->setGeometry(0, 100, 100, 50);
  auto* level = new QWidget(&parent);
  // Its top is 1 below the grower's top of 100, within the tolerance, so it counts as standing
  // beside the grower.
  level->setGeometry(120, 101, 50, 20);
  auto* below = new QWidget(&parent);
  below->setGeometry(0, 170, 50, 20);
  auto* help = new QWidget(&parent);
  help->setProperty("helpButton", true);
  help->setGeometry(60, 170, 20, 20);
  moveViewsOriginDeltaY(grower, 30);
  EXPECT_EQ(level->y(), 101);
  // The view starts below the grower's bottom edge at 150 and moves from 170 to 200.
  EXPECT_EQ(below->y(), 200);
  EXPECT_EQ(help->y(), 170);
  // The shift equals the grower's height of 50, so the view below moves up from 200 to 150.
  removeFromSuperviewAndMoveViewsOriginDeltaY(grower, -50);  // the gap closes
  EXPECT_EQ(below->y(), 150);
  EXPECT_EQ(grower->parentWidget(), nullptr);
}

TEST(ViewExtensions, TheViewTree) {
  QScrollArea area;
  auto* content = new QWidget;
  auto* a = new QPushButton(u"a"_qs, content);
  auto* inner = new QWidget(content);
  auto* b = new QLabel(u"b"_qs, inner);
  auto* c = new QPushButton(u"c"_qs, content);
  // Puts content under the area's viewport. The superview and clip view checks below depend on
  // this link.
  area.setWidget(content);
  // Depth first in the order of creation: b follows its parent inner and comes before c.
  EXPECT_EQ(allSubviews(content), (QList<QWidget*>{a, inner, b, c}));
  EXPECT_TRUE(isSubviewOf(b, content));
  EXPECT_FALSE(isSubviewOf(content, b));
  EXPECT_EQ(superviewOfKind<QScrollArea>(b), &area);
  // subviewOfKind searches at any depth, while viewOfKind looks only at direct children, hence the
  // null for the same label.
  EXPECT_EQ(subviewOfKind<QLabel>(content), b);
  EXPECT_EQ(viewOfKind<QLabel>(content), nullptr);  // not a direct child
  EXPECT_EQ(clipView(b), area.viewport());
  EXPECT_EQ(clipView(&area), nullptr);
  // Null entries are allowed in the list and skipped.
  setHiddenOfViews(true, {a, nullptr, c});
  EXPECT_TRUE(a->isHidden());
  EXPECT_TRUE(c->isHidden());
  // An empty first line, then b, inner, content, the viewport and the area.
  EXPECT_EQ(dumpSuperviews(b).count(u'\n'), 6);
  EXPECT_TRUE(dumpSubviews(content, 1).contains(u"\tQPushButton"_qs));
  // Depth 1 stops at the direct children, each indented by one tab, so the label inside inner is
  // left out.
  EXPECT_FALSE(dumpSubviews(content, 1).contains(u"QLabel"_qs));

  // Half the size is taken off the centre: 5 - 10/2 is 0 and 5 - 4/2 is 3.
  EXPECT_EQ(centerRect(QSizeF(10, 4), QPointF(5, 5)), QRectF(0, 3, 10, 4));
  QWidget box;
  box.resize(100, 50);
  QRectF r(80, 40, 50, 50);
  EXPECT_TRUE(intersectsDrawingRect(&box, &r));
  // The rectangle is clipped in place to the 100 by 50 widget: from 80 to 100 is 20 wide, from 40
  // to 50 is 10 high.
  EXPECT_EQ(r, QRectF(80, 40, 20, 10));
  r = QRectF(200, 0, 10, 10);
  EXPECT_FALSE(intersectsDrawingRect(&box, &r));
  EXPECT_FALSE(intersectsDrawingRect(&box, nullptr));
  QPushButton* button = addCenteredActionButton(&box, u"Open"_qs);
  // Resized only after the button was added, so the centring has to follow the new size instead of
  // being worked out once.
  box.resize(300, 200);
  QCoreApplication::sendPostedEvents();
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, 60000));
  // The box's middle is (150, 100). QRect works in whole pixels, so its centre may be off by one,
  // which the tolerance allows.
  EXPECT_NEAR(button->geometry().center().x(), 150, 1);
  EXPECT_NEAR(button->geometry().center().y(), 100, 1);
}

}  // namespace
}  // namespace orvix::ui
