/*
 * Keeps a flat list of variant values as a Qt list model, drives the views registered with it, and
 * lets rows be reordered by dragging within one table. List changes run on the thread the model
 * lives on, while lookups read a mutex-guarded list and may come from other threads. The mutex is
 * never held while Qt signals a change, because listeners read back through rowCount and data,
 * which take the same non-recursive lock. In a drag, row numbers travel as a property list from
 * mimeData through dropEvent and acceptDrop to moveObjectsAtIndexes, and the moved rows are
 * selected afterwards.
 */
#include "ui/tables/simple_table_data_source.h"

#include <QAbstractItemView>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include "platform/atomic_file.h"
#include <algorithm>
#include <memory>

#include "platform/log.h"
#include "platform/notification_center.h"
#include "services/property_list.h"
#include "ui/tables/table_geometry.h"
#include "ui/tables/table_refreshing.h"
#include "ui/tables/view_extensions.h"
#include "ui/widgets/windows.h"

namespace orvix::ui {

using Guard = std::lock_guard<std::mutex>;

SimpleTableDataSource::SimpleTableDataSource(QObject* parent) : QAbstractListModel(parent) {}

SimpleTableDataSource::~SimpleTableDataSource() = default;

SimpleTableDataSource& SimpleTableDataSource::sharedInstance() {
  // Built on the first call, so the thread of the first caller becomes the model's thread and
  // every later change is run there.
  static std::unique_ptr<SimpleTableDataSource> instance(new SimpleTableDataSource);
  return *instance;
}

// Runs the change at once when called on the model's thread, otherwise queues it there. A caller
// on another thread therefore returns before the list has changed and must not read back the
// result straight away. Since the change may run later, the closures capture their arguments by
// value; with this object as the context, Qt drops calls still pending when it is destroyed.
void SimpleTableDataSource::onModelThread(std::function<void()> change) {
  if (QThread::currentThread() == thread())
    change();
  else
    QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
}

void SimpleTableDataSource::resetObjects(QVariantList objects) {
  onModelThread([this, objects = std::move(objects)]() mutable {
    beginResetModel();
    {
      // The inner scope ends the lock before endResetModel: attached views ask for rowCount and
      // data from within that call and would block forever on a mutex their own thread holds.
      Guard g(mutex_);
      objects_ = std::move(objects);
    }
    endResetModel();
  });
}

// --- Storage -----------------------------------------------------------------------------

bool SimpleTableDataSource::loadFromFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    logError(QStringLiteral("Cannot read the list file %1: %2").arg(path, file.errorString()));
    return false;
  }
  const std::optional<QVariant> list = services::propertyListFromData(file.readAll());
  if (!list || list->typeId() != QMetaType::QVariantList) {
    logError(QStringLiteral("The list file %1 is damaged: no property-list array").arg(path));
    return false;
  }
  appendContentsFromArray(list->toList());
  return true;
}

// Serializes a copy of the list before touching the file, so a value without a property-list form
// fails without opening the target.
bool SimpleTableDataSource::writeToFile(const QString& path) const {
  const QByteArray bytes = services::binaryPropertyListFromValue(QVariant(allObjects()));
  if (bytes.isEmpty()) {
    logError(QStringLiteral("Cannot write the list file %1: a row has no property-list form").arg(path));
    return false;
  }
  AtomicFile file(path);
  // A short write counts as a failure and skips commit, which is the last step and must succeed
  // for the method to return true.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    logError(QStringLiteral("Cannot write the list file %1: %2").arg(path, file.errorString()));
    return false;
  }
  return true;
}

void SimpleTableDataSource::setArray(const QVariantList& objects) { resetObjects(objects); }

void SimpleTableDataSource::appendContentsFromArray(const QVariantList& objects) {
  // An empty list has to stop here, since the inclusive range below would end before it starts.
  if (objects.isEmpty()) return;
  onModelThread([this, objects] {
    // The row count is taken inside the closure, so a queued append starts at the end as it is
    // when the change runs. With 3 rows and 2 new objects the announced range is 3 to 4.
    const int n = rowCount();
    beginInsertRows(QModelIndex(), n, n + int(objects.size()) - 1);
    {
      Guard g(mutex_);
      objects_.append(objects);
    }
    endInsertRows();
  });
}

void SimpleTableDataSource::addObject(const QVariant& object) { appendContentsFromArray({object}); }

// Inserts before the given row; a negative index or one at or past the end appends. With 3 rows,
// index 1 inserts at 1, while -1 and 7 both insert at 3. Invalid variants are ignored.
void SimpleTableDataSource::insertObject(const QVariant& object, qsizetype index) {
  if (!object.isValid()) return;
  onModelThread([this, object, index] {
    const int n = rowCount();
    const int at = index < 0 || index >= n ? n : int(index);
    beginInsertRows(QModelIndex(), at, at);
    {
      Guard g(mutex_);
      objects_.insert(at, object);
    }
    endInsertRows();
  });
}

void SimpleTableDataSource::replaceObjectAtIndex(qsizetype index, const QVariant& object) {
  if (!object.isValid()) return;
  onModelThread([this, object, index] {
    {
      Guard g(mutex_);
      // The bounds are checked when the change runs, not when it was requested, because earlier
      // queued changes may have shortened the list. Leaving here also skips dataChanged.
      if (index < 0 || index >= objects_.size()) return;
      objects_[index] = object;
    }
    const QModelIndex changed = this->index(int(index));
    emit dataChanged(changed, changed);
  });
}

void SimpleTableDataSource::removeObjectAtIndex(qsizetype index) {
  onModelThread([this, index] {
    // Checked before beginRemoveRows, because a begin call without its matching end would leave
    // attached views in the middle of a removal.
    if (index < 0 || index >= rowCount()) return;
    beginRemoveRows(QModelIndex(), int(index), int(index));
    {
      Guard g(mutex_);
      objects_.removeAt(index);
    }
    endRemoveRows();
  });
}

void SimpleTableDataSource::removeObject(const QVariant& object) { removeObjects({object}); }

// Removes every row whose value equals one of the given objects, duplicates included. To remove
// one particular row among equal ones, use removeObjectAtIndex.
void SimpleTableDataSource::removeObjects(const QVariantList& objects) {
  if (objects.isEmpty()) return;
  onModelThread([this, objects] {
    QList<int> rows;
    {
      Guard g(mutex_);
      for (int i = 0; i < objects_.size(); ++i)
        if (objects.contains(objects_[i])) rows << i;
    }
    // Going from the last row up keeps the collected numbers valid: with rows 1 and 4, removing 4
    // first leaves row 1 in place, whereas removing 1 first would shift the other to 3. The rows
    // need not be adjacent, so each gets its own begin and end pair.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
      beginRemoveRows(QModelIndex(), *it, *it);
      {
        Guard g(mutex_);
        objects_.removeAt(*it);
      }
      endRemoveRows();
    }
  });
}

void SimpleTableDataSource::removeAll() { resetObjects({}); }

// Sorts stably, so objects that compare equal keep their order. The comparison runs while the lock
// is held and must not call back into this data source, or it would deadlock.
void SimpleTableDataSource::sortUsing(const std::function<bool(const QVariant&, const QVariant&)>& lessThan) {
  onModelThread([this, lessThan] {
    // Has to come before the list changes: views and selection models react by saving their
    // positions as persistent indexes, which are remapped below.
    emit layoutAboutToBeChanged();
    QList<QPersistentModelIndex> before;
    for (const QModelIndex& i : persistentIndexList()) before << i;
    QVariantList old;
    {
      Guard g(mutex_);
      old = objects_;
      std::stable_sort(objects_.begin(), objects_.end(), lessThan);
    }
    // Persistent indexes follow their objects.
    QVariantList now = allObjects();
    // Each new row can be claimed once, so indexes on equal objects end up on different rows.
    // Sorting b, a, b gives a, b, b; indexes on old rows 0 and 2 both look for b, the first one
    // handled takes row 1 and the other row 2.
    QList<bool> used(now.size(), false);
    QModelIndexList from, to;
    for (const QModelIndex& i : persistentIndexList()) {
      const QVariant& object = old.at(i.row());
      for (qsizetype k = 0; k < now.size(); ++k) {
        if (!used[k] && now[k] == object) {
          used[k] = true;
          from << i;
          to << index(int(k));
          break;
        }
      }
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
  });
}

// Returns an invalid variant for an index outside the list, which data relies on for rows that
// have gone in the meantime.
QVariant SimpleTableDataSource::objectAtIndex(qsizetype index) const {
  Guard g(mutex_);
  return index >= 0 && index < objects_.size() ? objects_[index] : QVariant();
}

QVariant SimpleTableDataSource::firstObject() const {
  Guard g(mutex_);
  return objects_.isEmpty() ? QVariant() : objects_.first();
}

QVariant SimpleTableDataSource::lastObject() const {
  Guard g(mutex_);
  return objects_.isEmpty() ? QVariant() : objects_.last();
}

qsizetype SimpleTableDataSource::count() const {
  Guard g(mutex_);
  return objects_.size();
}

qsizetype SimpleTableDataSource::indexOfObject(const QVariant& object) const {
  if (!object.isValid()) return NotFound;
  Guard g(mutex_);
  return objects_.indexOf(object);
}

// Returns the objects in list order, each row once, and skips rows outside the list: 3, 1, 3
// yields the objects of rows 1 and 3. Use objectsAtRows to keep the caller's order and repeats.
QVariantList SimpleTableDataSource::objectsAtIndexes(QList<qsizetype> indexes) const {
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  QVariantList out;
  Guard g(mutex_);
  for (qsizetype i : indexes)
    if (i >= 0 && i < objects_.size()) out << objects_[i];
  return out;
}

// Follows the given order and keeps repeats, so 3, 1, 3 yields three objects. Rows outside the
// list are skipped, so results may not line up with the input by position.
QVariantList SimpleTableDataSource::objectsAtRows(const QList<qsizetype>& rows) const {
  QVariantList out;
  Guard g(mutex_);
  for (qsizetype r : rows)
    if (r >= 0 && r < objects_.size()) out << objects_[r];
  return out;
}

// Finds the first row with an equal value for each object and leaves out those not found. Two
// equal objects therefore both map to the same first row.
QList<qsizetype> SimpleTableDataSource::rowsForObjects(const QVariantList& objects) const {
  QList<qsizetype> out;
  Guard g(mutex_);
  for (const QVariant& o : objects) {
    const qsizetype i = objects_.indexOf(o);
    if (i >= 0) out << i;
  }
  return out;
}

QVariantList SimpleTableDataSource::selectedObjectsInTableView(const QAbstractItemView* view) const {
  QVariantList out;
  if (!view || !view->selectionModel()) return out;
  QList<int> rows;
  for (const QModelIndex& i : view->selectionModel()->selectedRows()) rows << i.row();
  std::sort(rows.begin(), rows.end());
  Guard g(mutex_);
  for (int r : rows) {
    // The rows are sorted, so the first one past the end means that all the following ones are
    // past it too.
    if (r >= objects_.size()) break;
    out << objects_[r];
  }
  return out;
}

// Returns a copy, which callers can go through without the lock while the list changes elsewhere.
QVariantList SimpleTableDataSource::allObjects() const {
  Guard g(mutex_);
  return objects_;
}

// --- Views ---------------------------------------------------------------------------------

namespace {

void abortEditing(QAbstractItemView* view) {
  if (auto* table = qobject_cast<TableView*>(view)) table->abortEditing();
}

void reloadView(QAbstractItemView* view) {
  if (auto* table = qobject_cast<TableView*>(view))
    table->reloadData();
  else
    view->viewport()->update();
}

}  // namespace

// Registers a view without owning it: the guarded pointer turns null when the view is destroyed,
// and views() then leaves it out. A view that already has a model keeps it, so a registered view
// may show something other than this list.
void SimpleTableDataSource::addView(QAbstractItemView* view) {
  if (!view) return;
  views_ << QPointer<QAbstractItemView>(view);
  if (!view->model()) view->setModel(this);
}

// Drops every registration of the view and reports whether there was one. The view's model stays
// set.
bool SimpleTableDataSource::removeView(QAbstractItemView* view) {
  if (!view) return false;
  const qsizetype removed = views_.removeAll(QPointer<QAbstractItemView>(view));
  return removed > 0;
}

QList<QAbstractItemView*> SimpleTableDataSource::views() const {
  QList<QAbstractItemView*> out;
  for (const auto& v : views_)
    if (v) out << v.data();
  return out;
}

void SimpleTableDataSource::displayViews() {
  // Paints at once instead of scheduling an update, so the views are redrawn when this returns.
  for (QAbstractItemView* v : views()) v->viewport()->repaint();
}

void SimpleTableDataSource::reloadViews() {
  for (QAbstractItemView* v : views()) {
    abortEditing(v);
    reloadView(v);
  }
}

void SimpleTableDataSource::deselectAndReloadViews() {
  for (QAbstractItemView* v : views()) {
    abortEditing(v);
    if (v->selectionModel()) v->selectionModel()->clearSelection();
    reloadView(v);
  }
}

namespace {

// Replaces the selection with the given rows, skipping those the view's model doesn't have; an
// empty list clears it. The notification is posted in every case, even if the selection stays the
// same or the view has no selection model.
void selectRowsAndAnnounce(QAbstractItemView* v, const QList<qsizetype>& rows) {
  if (QItemSelectionModel* sm = v->selectionModel()) {
    QItemSelection selection;
    const int n = v->model() ? v->model()->rowCount() : 0;
    for (qsizetype r : rows) {
      if (r < 0 || r >= n) continue;
      const QModelIndex i = v->model()->index(int(r), 0);
      // One cell per row is enough, as the Rows flag below widens the selection to the full row.
      selection.select(i, i);
    }
    sm->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  NotificationCenter::defaultCenter().post(QString::fromLatin1(TableViewSelectionDidChangeNotification),
                                           QVariant::fromValue<QObject*>(v));
}

}  // namespace

// Carries each view's selection over the reload as objects. They are read before the reload, so
// the outcome doesn't depend on what the reload leaves selected. Among equal objects the first row
// is the one selected again.
void SimpleTableDataSource::reloadViewsAndSelect() {
  for (QAbstractItemView* v : views()) {
    QList<qsizetype> selected;
    if (v->selectionModel())
      for (const QModelIndex& i : v->selectionModel()->selectedRows()) selected << i.row();
    const QVariantList objects = objectsAtIndexes(selected);
    abortEditing(v);
    reloadView(v);
    selectRowsAndAnnounce(v, rowsForObjects(objects));
  }
}

void SimpleTableDataSource::reloadViewsAndSelectObjects(const QVariantList& objects) {
  reloadViewsAndSelectRowIndexes(rowsForObjects(objects));
}

void SimpleTableDataSource::reloadViewsAndSelectRowIndexes(const QList<qsizetype>& rows) {
  for (QAbstractItemView* v : views()) {
    abortEditing(v);
    reloadView(v);
    selectRowsAndAnnounce(v, rows);
  }
}

// Moves the rows to the target position and returns the rows to select afterwards, or nothing if
// the move was refused. It works on a copy, so a refused move leaves the list and the views
// untouched.
std::optional<QList<qsizetype>> SimpleTableDataSource::moveObjectsAtIndexes(const QList<qsizetype>& rows,
                                                                            qsizetype target) {
  // Refused instead of queued, unlike the other changes, because the caller needs the resulting
  // rows as the return value.
  if (QThread::currentThread() != thread()) {
    logError("moveObjectsAtIndexes runs on the model's thread only");
    return std::nullopt;
  }
  if (target < 0 || rows.isEmpty()) return std::nullopt;
  std::vector<QVariant> objects;
  {
    Guard g(mutex_);
    objects.assign(objects_.begin(), objects_.end());
  }
  std::vector<int64_t> moving(rows.begin(), rows.end());
  // Qualified because the member function of the same name would hide the free one.
  const auto moved = orvix::ui::moveObjectsAtIndexes(objects, moving, target);
  if (!moved) return std::nullopt;
  // The move is announced as a reset, after which views lose their selection and persistent
  // indexes; moveObjectsAtRowsForType selects the moved rows again for that reason.
  beginResetModel();
  {
    Guard g(mutex_);
    objects_ = QVariantList(objects.begin(), objects.end());
  }
  endResetModel();
  return QList<qsizetype>(moved->begin(), moved->end());
}

bool SimpleTableDataSource::moveObjectsAtRowsForType(const QString& type, qsizetype row, const QMimeData* data) {
  if (type.isEmpty() || !data || !data->hasFormat(type)) return false;
  const QList<qsizetype> rows = rowsFromDragData(data->data(type));
  if (rows.isEmpty()) return false;
  const auto moved = moveObjectsAtIndexes(rows, row);
  if (!moved) return false;
  reloadViewsAndSelectRowIndexes(*moved);
  return true;
}

int SimpleTableDataSource::rowCount(const QModelIndex& parent) const {
  // Rows have no children; answering with the count here would make tree-like views nest the list
  // inside itself.
  if (parent.isValid()) return 0;
  Guard g(mutex_);
  return int(objects_.size());
}

QVariant SimpleTableDataSource::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.parent().isValid() || index.column() != 0) return QVariant();
  const QVariant object = objectAtIndex(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return object;
    case Qt::ToolTipRole:
      return object.typeId() == QMetaType::QString ? object : QVariant();
    default:
      return QVariant();
  }
}

// --- Drag and drop -------------------------------------------------------------------------

QList<qsizetype> rowsFromDragData(const QByteArray& payload) {
  QList<qsizetype> rows;
  const std::optional<QVariant> list = services::propertyListFromData(payload);
  if (!list || list->typeId() != QMetaType::QVariantList) return rows;
  for (const QVariant& v : list->toList()) {
    bool ok = false;
    const qlonglong r = v.toLongLong(&ok);
    // One negative or non-numeric entry voids the whole payload, so the drop is refused instead of
    // moving only some of the rows.
    if (!ok || r < 0) return {};
    rows << qsizetype(r);
  }
  return rows;
}

// Sorts the rows and drops repeats before encoding, so 4, 1, 4 travels as 1, 4. This also covers
// index lists that name several cells of one row. rowsFromDragData is the reverse.
QByteArray dragDataForRows(QList<qsizetype> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  QVariantList list;
  for (qsizetype r : rows) list << QVariant::fromValue<quint64>(quint64(r));
  return services::binaryPropertyListFromValue(list);
}

SimpleDragAndDropDataSource::~SimpleDragAndDropDataSource() { pboardType_.clear(); }

// Without a drag type, dragging stays off altogether. With one, dropping is also allowed on the
// invalid index, which stands for the area outside the rows; otherwise nothing could be dropped
// below the last row.
Qt::ItemFlags SimpleDragAndDropDataSource::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = SimpleTableDataSource::flags(index);
  if (pboardType_.isEmpty()) return f;
  if (index.isValid()) f |= Qt::ItemIsDragEnabled;
  return f | Qt::ItemIsDropEnabled;
}

QStringList SimpleDragAndDropDataSource::mimeTypes() const {
  return pboardType_.isEmpty() ? QStringList() : QStringList{pboardType_};
}

// Returns a new object that the caller takes over, or null if no drag type is set. Only row
// numbers are stored, not the objects, so the data has meaning only for this list in its present
// order.
QMimeData* SimpleDragAndDropDataSource::mimeData(const QModelIndexList& indexes) const {
  if (pboardType_.isEmpty()) return nullptr;
  QList<qsizetype> rows;
  for (const QModelIndex& i : indexes)
    if (i.isValid()) rows << i.row();
  auto* data = new QMimeData;
  data->setData(pboardType_, dragDataForRows(rows));
  return data;
}

Qt::DropActions SimpleDragAndDropDataSource::supportedDropActions() const { return Qt::MoveAction; }
Qt::DropActions SimpleDragAndDropDataSource::supportedDragActions() const { return Qt::MoveAction; }

bool SimpleDragAndDropDataSource::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                                  const QModelIndex&) const {
  return !pboardType_.isEmpty() && data && data->hasFormat(pboardType_);
}

bool SimpleDragAndDropDataSource::acceptDrop(QAbstractItemView* view, const QMimeData* data, qsizetype row,
                                             const QObject* dragSource) {
  // Only drags that began in the same view are taken, because the row numbers in the payload would
  // point at unrelated objects in another list.
  if (!view || dragSource != view || pboardType_.isEmpty()) return false;
  if (!moveObjectsAtRowsForType(pboardType_, row, data)) return false;
  // Called after the list has changed and the moved rows have been selected, and only for a move
  // that succeeded.
  didChangeObjects();
  return true;
}

// --- SimpleDragAndDropTableView -------------------------------------------------------------

SimpleDragAndDropTableView::SimpleDragAndDropTableView(QWidget* parent) : TableView(parent) {
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  // With overwriting off, the drop indicator can sit between rows, which dropEvent needs to work
  // out an insertion position.
  setDragDropOverwriteMode(false);
  setDragDropMode(QAbstractItemView::InternalMove);
  setDefaultDropAction(Qt::MoveAction);
}

SimpleTableDataSource* SimpleDragAndDropTableView::dataSource() const {
  return qobject_cast<SimpleTableDataSource*>(model());
}

bool SimpleDragAndDropTableView::addObject(const QVariant& object) {
  SimpleTableDataSource* source = dataSource();
  if (!object.isValid() || !source) return false;
  source->addObject(object);
  // The new object is the last row only if the append has already run, which requires the data
  // source to live on this view's thread. The row must be selected before renameObject, which
  // works on the selected cell.
  source->reloadViewsAndSelectRowIndexes({source->count() - 1});
  if (auto* dnd = qobject_cast<SimpleDragAndDropDataSource*>(source)) dnd->didChangeObjects();
  renameObject();
  return true;
}

void SimpleDragAndDropTableView::endEditing() {
  endEditingForControl(this);
  auto* field = qobject_cast<QLineEdit*>(window()->focusWidget());
  // A line edit within this view that still has the window's focus is made to announce its end of
  // editing by hand. As in Qt itself, input that fails validation announces nothing.
  if (field && isSubviewOf(field, this) && field->hasAcceptableInput()) emit field->editingFinished();
}

void SimpleDragAndDropTableView::renameObject() { makeSelectedCellViewTextFieldFirstResponder(*this); }

void SimpleDragAndDropTableView::removeObject() {
  SimpleTableDataSource* source = dataSource();
  if (!source) return;
  QList<qsizetype> rows;
  for (int r : selectionIndexes()) rows << r;
  const QVariantList objects = source->objectsAtIndexes(rows);
  // Remove by position, last first, so that equal objects elsewhere stay.
  std::sort(rows.begin(), rows.end());
  for (auto it = rows.crbegin(); it != rows.crend(); ++it) source->removeObjectAtIndex(*it);
  source->deselectAndReloadViews();
  if (auto* dnd = qobject_cast<SimpleDragAndDropDataSource*>(source)) dnd->didChangeObjects();
}

// Removal works on any number of selected rows, while the other commands need exactly one.
bool SimpleDragAndDropTableView::validateRowCommand(Command command) const {
  if (command == Command::Remove) return countOfSelection() > 0;
  return countOfSelection() == 1;
}

void SimpleDragAndDropTableView::keyPressEvent(QKeyEvent* event) {
  // Only these four modifiers count. The keypad flag is masked out, so minus on the keypad removes
  // rows just as the main key does, while Ctrl+minus goes on to the base class. Delete and
  // Backspace remove with any modifiers.
  const Qt::KeyboardModifiers mods =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const int key = event->key();
  if (key == Qt::Key_Delete || key == Qt::Key_Backspace || (key == Qt::Key_Minus && mods == Qt::NoModifier)) {
    removeObject();
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    renameObject();
    return;
  }
  TableView::keyPressEvent(event);
}

// Replaces the base class's drag, and starts nothing without a matching data source, a drag type
// or selected rows.
void SimpleDragAndDropTableView::startDrag(Qt::DropActions) {
  auto* source = qobject_cast<SimpleDragAndDropDataSource*>(model());
  if (!source || source->pboardType().isEmpty()) return;
  QModelIndexList indexes;
  for (int r : selectionIndexes()) indexes << source->index(r);
  if (indexes.isEmpty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(source->mimeData(indexes));
  // The drop moves the rows itself; the result of the drag removes nothing.
  drag->exec(Qt::MoveAction, Qt::MoveAction);
}

// Turns the pointer position into an insertion row: on the lower edge of row 2 it is 3, on its
// upper edge or middle 2, and below all rows the row count, which appends.
void SimpleDragAndDropTableView::dropEvent(QDropEvent* event) {
  auto* source = qobject_cast<SimpleDragAndDropDataSource*>(model());
  const QPoint pos = event->position().toPoint();
  int row = rowAt(pos.y());
  if (row < 0) {
    row = numberOfRows();
  } else if (dropIndicatorPosition() == BelowItem) {
    ++row;
  }
  if (source && source->acceptDrop(this, event->mimeData(), row, event->source())) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
  // The base class's dropEvent isn't called, so its clean-up is done here, for refused drops too;
  // without it the view would stay in the dragging state.
  stopAutoScroll();
  setState(NoState);
  viewport()->update();
}

}  // namespace orvix::ui
