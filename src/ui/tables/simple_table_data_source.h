// The ready-made model of the application's lists: an array of row objects
// (property-list values as QVariant) behind a lock, serving one or more
// views and refreshing them.
//
// Threads: reads may come from any thread and take the lock for their own
// duration; allObjects() answers a copy made under the lock. Qt models must
// change on their own thread only, so a change asked for on another thread
// is posted to the model's thread and happens there (the caller does not see
// it at once). The lock is not recursive: between lock() and unlock() the
// caller must not call the locking operations.
//
// SimpleDragAndDropDataSource lets the user reorder rows by dragging them
// within the same view: the rows travel under a private MIME type as a
// binary property-list array of their ascending numbers.
// SimpleDragAndDropTableView adds, renames and removes rows from the keyboard
// and from menu commands.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <mutex>
#include <optional>

#include "ui/tables/table_view.h"

class QAbstractItemView;
class QMimeData;

namespace orvix::ui {

inline constexpr char TableViewSelectionDidChangeNotification[] = "NSTableViewSelectionDidChangeNotification";
// "Not found" of the index operations.
inline constexpr qsizetype NotFound = -1;

class SimpleTableDataSource : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit SimpleTableDataSource(QObject* parent = nullptr);
  ~SimpleTableDataSource() override;

  // One instance for the process, made on first use on the calling thread
  // (the GUI thread).
  static SimpleTableDataSource& sharedInstance();

  // --- Storage ----------------------------------------------------------------------------
  // Appends the elements of the property-list array in the file; NO (logged)
  // for a missing, damaged or non-array file, which leaves the list as it is.
  bool loadFromFile(const QString& path);
  // The list as a binary property-list array, written atomically; NO (and an
  // error line) when a value has no property-list form or the write fails.
  bool writeToFile(const QString& path) const;

  void setArray(const QVariantList& objects);
  void appendContentsFromArray(const QVariantList& objects);
  void addObject(const QVariant& object);
  // Appends when the index is not below the count; an invalid object is
  // ignored.
  void insertObject(const QVariant& object, qsizetype index);
  void replaceObjectAtIndex(qsizetype index, const QVariant& object);
  void removeObjectAtIndex(qsizetype index);
  void removeObject(const QVariant& object);        // every equal occurrence
  void removeObjects(const QVariantList& objects);  // one locked pass
  void removeAll();
  void sortUsing(const std::function<bool(const QVariant&, const QVariant&)>& lessThan);

  QVariant objectAtIndex(qsizetype index) const;  // invalid when out of range
  QVariant firstObject() const;
  QVariant lastObject() const;
  qsizetype count() const;
  bool containsObject(const QVariant& object) const { return indexOfObject(object) != NotFound; }
  qsizetype indexOfObject(const QVariant& object) const;
  // Ascending; indexes at or beyond the count are skipped.
  QVariantList objectsAtIndexes(QList<qsizetype> indexes) const;
  // In the given order; rows out of range skipped.
  QVariantList objectsAtRows(const QList<qsizetype>& rows) const;
  // The position of each object present, in the given order.
  QList<qsizetype> rowsForObjects(const QVariantList& objects) const;
  // The objects at the view's selected rows, ascending, stopping at the first
  // row beyond the list.
  QVariantList selectedObjectsInTableView(const QAbstractItemView* view) const;
  // A copy of the list, made under the lock.
  QVariantList allObjects() const;
  void lock() const { mutex_.lock(); }
  void unlock() const { mutex_.unlock(); }

  // --- Views (GUI thread) ---------------------------------------------------------------
  // The model becomes the view's model when it has none. No duplicate check.
  void addView(QAbstractItemView* view);
  // Removes every registration of the view; NO when it had none.
  bool removeView(QAbstractItemView* view);
  QList<QAbstractItemView*> views() const;
  void displayViews();
  void reloadViews();
  void deselectAndReloadViews();
  // Every view keeps its selected objects across the reload.
  void reloadViewsAndSelect();
  void reloadViewsAndSelectObjects(const QVariantList& objects);
  // Every view reloads, selects exactly those rows and posts
  // "NSTableViewSelectionDidChangeNotification" with itself as object.
  void reloadViewsAndSelectRowIndexes(const QList<qsizetype>& rows);

  // Moves the objects at the rows together to the target row and answers
  // their new rows; nothing for a negative target or no rows.
  std::optional<QList<qsizetype>> moveObjectsAtIndexes(const QList<qsizetype>& rows, qsizetype target);
  // The rows in the MIME data under the type moved to the row, then every
  // view reloaded with them selected. NO when the type is empty, the data
  // holds no rows under it or the move gave nothing.
  bool moveObjectsAtRowsForType(const QString& type, qsizetype row, const QMimeData* data);

  // --- QAbstractListModel -----------------------------------------------------------
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 protected:
  // Runs the change on the model's thread: now when called there, else
  // posted to it.
  void onModelThread(std::function<void()> change);
  // Replaces the whole list on the model's thread (a model reset).
  void resetObjects(QVariantList objects);

 private:
  mutable std::mutex mutex_;
  QVariantList objects_;
  QList<QPointer<QAbstractItemView>> views_;
};

class SimpleDragAndDropDataSource : public SimpleTableDataSource {
  Q_OBJECT
 public:
  using SimpleTableDataSource::SimpleTableDataSource;
  ~SimpleDragAndDropDataSource() override;

  // The private MIME type of dragged rows; empty disables dragging.
  void setPboardType(const QString& type) { pboardType_ = type; }
  QString pboardType() const { return pboardType_; }

  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  // Drops go through acceptDrop, which knows where the drag came from.
  bool dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) override { return false; }
  // Accepts only rows dragged from the same view: moves them to the row,
  // then didChangeObjects.
  bool acceptDrop(QAbstractItemView* view, const QMimeData* data, qsizetype row, const QObject* dragSource);

  // Called after every change made through the user interface; subclasses
  // save their list here.
  virtual void didChangeObjects() {}

 private:
  QString pboardType_;
};

// The row numbers in a drag payload; empty when there are none.
QList<qsizetype> rowsFromDragData(const QByteArray& payload);
QByteArray dragDataForRows(QList<qsizetype> rows);

class SimpleDragAndDropTableView : public TableView {
  Q_OBJECT
 public:
  explicit SimpleDragAndDropTableView(QWidget* parent = nullptr);

  SimpleTableDataSource* dataSource() const;
  // Appends, selects the new row in every view, didChangeObjects, then
  // starts editing its name. NO for an invalid object.
  bool addObject(const QVariant& object);
  void renameObject();
  // Removes the selection (or the clicked row outside it).
  void removeObject();

  enum class Command { Remove, Rename };
  bool validateRowCommand(Command command) const;

  // Ends the table's editing (endEditingForControl): an open cell editor is
  // committed and closed. A text field placed in a cell that still holds
  // the focus then finishes its edit: when its text is acceptable it sends
  // editingFinished, its action.
  void endEditing();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dropEvent(QDropEvent* event) override;
};

}  // namespace orvix::ui
