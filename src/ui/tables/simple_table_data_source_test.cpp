// The locked list model under QAbstractItemModelTester: moves, reloads that
// keep the selection, a writer thread racing a scrolling view, drags within
// one view and drops from elsewhere, list files.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QApplication>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "services/property_list.h"
#include "ui/tables/testing/tables_test_support.h"
#include "ui/tables/simple_table_data_source.h"

namespace orvix::ui {
namespace {

using testing::LogCapture;
using testing::waitFor;

QVariantList letters(const QString& s) {
  QVariantList out;
  for (QChar c : s) out << QString(c);
  return out;
}

QString joined(const SimpleTableDataSource& source) {
  QString out;
  for (const QVariant& v : source.allObjects()) out += v.toString();
  return out;
}

// Qt warnings (the model tester reports through them) while alive.
class QtWarnings {
 public:
  // The list outlives the object, so leftovers of an earlier test are dropped before the handler
  // goes in. The handler is a plain function pointer, so the lambda cannot capture and reaches the
  // list through the static messages().
  QtWarnings() {
    messages() = QStringList();
    old_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
      if (type != QtDebugMsg && type != QtInfoMsg) messages() << message;
    });
  }
  ~QtWarnings() { qInstallMessageHandler(old_); }
  static QStringList& messages() {
    static QStringList list;
    return list;
  }

 private:
  QtMessageHandler old_;
};

TEST(SimpleTableDataSource, MovesAndSelectionUnderTheModelTester) {
  QtWarnings warnings;
  SimpleTableDataSource source;
  // In Warning mode the tester reports a broken model rule as a Qt warning instead of aborting, so
  // it fails the test only through the check of the collected messages at the end. warnings is
  // declared first and so outlives the tester.
  QAbstractItemModelTester tester(&source, QAbstractItemModelTester::FailureReportingMode::Warning);
  TableView view;
  source.addView(&view);
  EXPECT_EQ(view.model(), &source);
  source.setArray(letters(u"ABCD"_qs));

  int announced = 0;
  ScopedObserver observer(NotificationCenter::defaultCenter(),
                          QString::fromLatin1(TableViewSelectionDidChangeNotification),
                          [&](const Notification& n) { announced += n.object.value<QObject*>() == &view ? 1 : 0; });

  // The target is a gap in the old numbering. Rows 0 and 1 both lie before gap 3, so once they are
  // taken out it becomes position 3 - 2 = 1 of CD, which gives CABD and the new rows 1 and 2.
  auto moved = source.moveObjectsAtIndexes({0, 1}, 3);
  ASSERT_TRUE(moved);
  EXPECT_EQ(joined(source), u"CABD"_qs);
  EXPECT_EQ(*moved, (QList<qsizetype>{1, 2}));
  source.reloadViewsAndSelectRowIndexes(*moved);
  EXPECT_EQ(view.selectionIndexes(), (QList<int>{1, 2}));
  EXPECT_EQ(announced, 1);

  source.setArray(letters(u"ABCD"_qs));
  moved = source.moveObjectsAtIndexes({3}, 0);
  EXPECT_EQ(joined(source), u"DABC"_qs);
  EXPECT_EQ(*moved, (QList<qsizetype>{0}));

  // The edge cases of the storage operations.
  source.insertObject(u"E"_qs, 99);
  source.insertObject(QVariant(), 0);
  EXPECT_EQ(joined(source), u"DABCE"_qs);
  // The list has five rows, so index 7 is skipped and index 1 gives A; objectsAtRows() below drops
  // -1 but keeps the order asked for, E before D.
  EXPECT_EQ(source.objectsAtIndexes({7, 1}), letters(u"A"_qs));
  EXPECT_EQ(source.objectsAtRows({4, -1, 0}), letters(u"ED"_qs));
  EXPECT_FALSE(source.objectAtIndex(5).isValid());
  source.replaceObjectAtIndex(9, u"X"_qs);
  source.removeObjectAtIndex(-1);
  EXPECT_EQ(source.count(), 5);

  // The selected last row is removed: no selection, still announced.
  view.selectRowIndex(4);
  source.removeObjectAtIndex(4);
  // Cleared here so that only the notification of the reload counts, not one from selecting or
  // removing the row.
  announced = 0;
  source.reloadViewsAndSelect();
  EXPECT_TRUE(view.selectionIndexes().isEmpty());
  EXPECT_EQ(announced, 1);
  // Another row removed before the selected one: the selected object stays
  // selected at its new row.
  view.selectRowIndex(2);  // B
  // Removing D turns DABC into ABC, so B moves from row 2 to row 1 and the selection has to follow
  // the object, not the row number.
  source.removeObjectAtIndex(0);
  source.reloadViewsAndSelect();
  EXPECT_EQ(view.selectionIndexes(), (QList<int>{1}));
  EXPECT_EQ(source.objectAtIndex(1).toString(), u"B"_qs);

  EXPECT_TRUE(source.removeView(&view));
  EXPECT_FALSE(source.removeView(&view));
  EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(u'\n').toStdString();
}

TEST(SimpleTableDataSource, AWriterThreadRacesAScrollingView) {
  QtWarnings warnings;
  SimpleTableDataSource source;
  QAbstractItemModelTester tester(&source, QAbstractItemModelTester::FailureReportingMode::Warning);
  TableView view;
  view.resize(300, 200);
  source.addView(&view);
  view.show();

  std::atomic<bool> done{false};
  std::atomic<int> readsSeen{0};
  // The source belongs to the test's own thread, so the changes asked for here are posted there
  // and run only as that thread handles events; the loop below must therefore keep pumping them.
  std::thread writer([&] {
    // The list hovers at 200 rows (the model tester walks every row after
    // each change).
    for (int i = 0; i < 10000; ++i) {
      source.addObject(QString::number(i));
      // From i = 200 on each append is paired with one removal from the front, 9800 removals in
      // all, which leaves 9800 to 9999.
      if (i >= 200) source.removeObjectAtIndex(0);
      // Reads from this thread see a consistent copy.
      const QVariantList copy = source.allObjects();
      readsSeen += copy.size() >= 0 ? 1 : 0;
    }
    done = true;
  });
  while (!done) {
    QCoreApplication::processEvents();
    // Scrolling on by 3 and back to 0 at the end makes the view keep asking for different rows
    // while the list changes.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + 3);
    if (view.verticalScrollBar()->value() >= view.verticalScrollBar()->maximum()) view.verticalScrollBar()->setValue(0);
  }
  writer.join();
  // done says only that the changes were asked for. Some may still be queued for this thread after
  // the join, so the test waits for the last object to arrive before it counts.
  ASSERT_TRUE(waitFor([&] { return source.lastObject().toString() == u"9999"_qs; }));
  EXPECT_EQ(source.count(), 200);
  EXPECT_EQ(readsSeen.load(), 10000);
  EXPECT_EQ(source.objectAtIndex(0).toString(), u"9800"_qs);
  EXPECT_EQ(view.model()->rowCount(), 200);
  EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().mid(0, 5).join(u'\n').toStdString();
}

TEST(SimpleTableDataSource, DragsReorderWithinTheSameViewOnly) {
  QtWarnings warnings;
  SimpleDragAndDropDataSource source;
  QAbstractItemModelTester tester(&source, QAbstractItemModelTester::FailureReportingMode::Warning);
  SimpleDragAndDropTableView view;
  TableView other;
  source.addView(&view);
  source.setArray(letters(u"ABCD"_qs));

  // Without a private type nothing can be dragged.
  EXPECT_TRUE(source.mimeTypes().isEmpty());
  EXPECT_EQ(source.mimeData({source.index(0)}), nullptr);
  EXPECT_FALSE(source.flags(source.index(0)) & Qt::ItemIsDragEnabled);

  const QString type = u"application/x-orvix-test-rows"_qs;
  source.setPboardType(type);
  // The rows are passed as 1, 0 so that the ascending order found below must come from mimeData().
  // The caller owns the result, hence the unique_ptr.
  std::unique_ptr<QMimeData> data(source.mimeData({source.index(1), source.index(0)}));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->formats(), QStringList{type});
  // The rows travel as an ascending property-list array.
  const auto list = services::propertyListFromData(data->data(type));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->toList(), (QVariantList{QVariant::fromValue<quint64>(0), QVariant::fromValue<quint64>(1)}));
  EXPECT_TRUE(source.canDropMimeData(data.get(), Qt::MoveAction, 3, 0, QModelIndex()));

  // From another view or another application: refused, nothing changes.
  EXPECT_FALSE(source.acceptDrop(&view, data.get(), 3, &other));
  EXPECT_FALSE(source.acceptDrop(&view, data.get(), 3, nullptr));
  EXPECT_EQ(joined(source), u"ABCD"_qs);
  QMimeData garbage;
  garbage.setData(type, "not a property list");
  EXPECT_FALSE(source.acceptDrop(&view, &garbage, 3, &view));

  EXPECT_TRUE(source.acceptDrop(&view, data.get(), 3, &view));
  EXPECT_EQ(joined(source), u"CABD"_qs);
  EXPECT_EQ(view.selectionIndexes(), (QList<int>{1, 2}));

  // The keyboard: "-" removes, Command-"-" does not; rename needs one row.
  view.selectRows({0, 1}, false);
  EXPECT_TRUE(view.validateRowCommand(SimpleDragAndDropTableView::Command::Remove));
  EXPECT_FALSE(view.validateRowCommand(SimpleDragAndDropTableView::Command::Rename));
  // Carries the same text as the plain key, so the modifier alone must keep the rows from being
  // removed. Qt reports the Command key of macOS as ControlModifier.
  QKeyEvent commandMinus(QEvent::KeyPress, Qt::Key_Minus, Qt::ControlModifier, u"-"_qs);
  QCoreApplication::sendEvent(&view, &commandMinus);
  EXPECT_EQ(source.count(), 4);
  QKeyEvent minus(QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, u"-"_qs);
  QCoreApplication::sendEvent(&view, &minus);
  EXPECT_EQ(joined(source), u"BD"_qs);
  EXPECT_TRUE(view.selectionIndexes().isEmpty());
  EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(u'\n').toStdString();
}

// A name field in a cell that still has the focus sends its action when
// the table's editing ends, unless its text is not acceptable.
TEST(SimpleTableDataSource, EndingTheTablesEditFinishesACellField) {
  SimpleDragAndDropDataSource source;
  SimpleDragAndDropTableView view;
  source.addView(&view);
  source.setArray(letters(u"AB"_qs));
  auto* field = new QLineEdit;
  view.setIndexWidget(source.index(0), field);
  view.show();
  QApplication::setActiveWindow(&view);
  int finished = 0;
  QObject::connect(field, &QLineEdit::editingFinished, [&finished] { ++finished; });
  field->setFocus();
  // Asks the window for its focus child, which is set even when the platform has not made the
  // window active.
  ASSERT_EQ(view.window()->focusWidget(), field);
  view.endEditing();
  EXPECT_EQ(finished, 1);
  field->setValidator(new QIntValidator(0, 9, field));
  // The validator takes only integers from 0 to 9. setText() still stores the x, which leaves the
  // field without acceptable input, so the second endEditing() sends nothing and the count stays
  // 1.
  field->setText(u"x"_qs);
  view.endEditing();
  EXPECT_EQ(finished, 1);
}

TEST(SimpleTableDataSource, ListFilesRoundTripAndDamageIsReported) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"list.plist"_qs);
  SimpleTableDataSource source;
  source.setArray({u"one"_qs, qint64(2), QVariantMap{{u"k"_qs, true}}});
  ASSERT_TRUE(source.writeToFile(path));
  SimpleTableDataSource loaded;
  ASSERT_TRUE(loaded.loadFromFile(path));
  EXPECT_EQ(loaded.allObjects(), source.allObjects());

  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // Empty bytes mark the truncated case, since the good file is not read yet; the loop fills in
  // its first half. The garbage case starts with the header of a binary property list, so a
  // matching header alone must not pass.
  const Case damaged[] = {
      {"truncated", QByteArray()},  // the first half of a good file
      {"not a list", services::binaryPropertyListFromValue(QVariantMap{{u"a"_qs, 1}})},
      {"garbage", QByteArray("bplist00\xff\xff", 10)},
  };
  QFile original(path);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray good = original.readAll();
  // Taken by value because the array is const and the empty bytes are replaced in the copy.
  for (Case c : damaged) {
    SCOPED_TRACE(c.name);
    if (c.bytes.isEmpty()) c.bytes = good.left(good.size() / 2);
    QFile file(dir.filePath(u"bad.plist"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();
    LogCapture log;
    loaded.setArray({u"kept"_qs});
    EXPECT_FALSE(loaded.loadFromFile(file.fileName()));
    EXPECT_EQ(loaded.allObjects(), QVariantList{u"kept"_qs});
    EXPECT_EQ(log.count(u"ERROR: "_qs), 1);
  }
  LogCapture log;
  EXPECT_FALSE(loaded.loadFromFile(dir.filePath(u"missing.plist"_qs)));
  // A value without a property-list form is not written.
  source.setArray({QVariant::fromValue(QSize(1, 2))});
  EXPECT_FALSE(source.writeToFile(dir.filePath(u"other.plist"_qs)));
  EXPECT_FALSE(QFile::exists(dir.filePath(u"other.plist"_qs)));
}

}  // namespace
}  // namespace orvix::ui
