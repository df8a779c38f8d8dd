/*
 * Shows the result categories as a numbered table in which the user switches categories on or off
 * and, while automatic order is off, drags a row to a new place. The pane keeps its own copy of
 * the keys and names, taken from the host when the view loads; the model reads through the pane
 * and the host and stores nothing itself. The view turns mouse and drag events into calls on the
 * pane, which checks them, writes the result to the host and has the model redraw or reload. The
 * page has to be built before the pane's load step, which attaches the model to the table.
 */
#include "panes/results/results_pane.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QVBoxLayout>

namespace orvix::panes {

// The table's rows: "number" (column 0) and "result" (column 1, the
// category cell with its key, check state and name).
class ResultsModel : public QAbstractTableModel {
 public:
  ResultsModel(VesmorResultsPreferencePane* pane, QObject* parent) : QAbstractTableModel(parent), pane_(pane) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // The table is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : pane_->numberOfRows();
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= pane_->numberOfRows()) return QVariant();
    const QString key = pane_->keyForRow(index.row());
    if (index.column() == 0) {
      if (role == Qt::DisplayRole) return QString::number(index.row() + 1);
      // The numbers turn grey while the rows can't be dragged, so a change of the check box needs
      // a redraw.
      if (role == Qt::ForegroundRole)
        return QApplication::palette().color(pane_->canOrder() ? QPalette::Active : QPalette::Disabled,
                                             QPalette::Text);
      return QVariant();
    }
    if (index.column() != 1) return QVariant();
    switch (role) {
      case Qt::DisplayRole:
        return pane_->host()->localizedString(pane_->orderedNames_.value(key).toString());
      case Qt::CheckStateRole:
        return pane_->host()->enabledForCategory(key) ? Qt::Checked : Qt::Unchecked;
      case prefs::kCategoryKeyRole:
        return key;
      default:
        return QVariant();
    }
  }

  // An edited check box stores its state (the click then changes nothing).
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!index.isValid() || index.column() != 1 || role != Qt::CheckStateRole) return false;
    if (index.row() >= pane_->numberOfRows()) return false;
    pane_->host()->setEnabled(value.toInt() == Qt::Checked, pane_->keyForRow(index.row()));
    // The view's clicked signal for the same click still reaches didClickResult, which would
    // switch the category back without this flag.
    pane_->editedDuringClick_ = true;
    emit dataChanged(index, index);
    return true;
  }

  // Nothing can be selected or edited in place.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // Without the selectable and drag flags Qt starts no drag of its own; the view's mouse and
    // drag handlers do that work.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
  }

  void redraw() {
    // An empty table has no last row to name in the signal, hence the check.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 1));
  }
  // Used after the order of the keys has changed: the reset makes the view read every row again.
  void reload() {
    beginResetModel();
    endResetModel();
  }

 private:
  VesmorResultsPreferencePane* pane_;
};

VesmorResultsView::VesmorResultsView(VesmorResultsPreferencePane* pane, QWidget* parent)
    : QTableView(parent), pane_(pane) {
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setDragDropMode(QAbstractItemView::DragDrop);
}

// Gives the row before which a drop lands, from 0 to the row count. For row 5 covering y 110 to
// 131 the centre is 120: y 113 gives 5, y 125 gives 6. A point outside the cells means the end of
// the table.
int VesmorResultsView::dropRowAt(const QPoint& position) const {
  const QModelIndex index = indexAt(position);
  if (!index.isValid()) return model() ? model()->rowCount() : 0;
  const QRect rect = visualRect(index);
  return position.y() > rect.center().y() ? index.row() + 1 : index.row();
}

void VesmorResultsView::mousePressEvent(QMouseEvent* event) {
  // Cleared at each press, so a flag left from an earlier edit can't swallow this click.
  pane_->editedDuringClick_ = false;
  pressPosition_ = event->position().toPoint();
  pressRow_ = indexAt(pressPosition_).row();
  QTableView::mousePressEvent(event);
}

void VesmorResultsView::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) && pressRow_ >= 0 &&
      (event->position().toPoint() - pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
    const int row = pressRow_;
    // exec runs its own event loop, so the row is forgotten first and one press starts at most one
    // drag.
    pressRow_ = -1;
    if (QMimeData* data = pane_->writeRows({row})) {
      auto* drag = new QDrag(this);
      // The drag takes ownership of the data.
      drag->setMimeData(data);
      drag->exec(Qt::MoveAction);
    }
    return;
  }
  QTableView::mouseMoveEvent(event);
}

// Decides by the pane's check alone, without the base class, whose own test would look at the
// model's flags.
void VesmorResultsView::dragEnterEvent(QDragEnterEvent* event) {
  if (pane_->validateDrop(event->mimeData(), dropRowAt(event->position().toPoint()))) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void VesmorResultsView::dragMoveEvent(QDragMoveEvent* event) {
  if (pane_->validateDrop(event->mimeData(), dropRowAt(event->position().toPoint()))) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void VesmorResultsView::dropEvent(QDropEvent* event) {
  if (pane_->acceptDrop(event->mimeData(), dropRowAt(event->position().toPoint()))) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

VesmorResultsPreferencePane::~VesmorResultsPreferencePane() {
  // The page outlives the pane: leave it without a model that points here.
  if (results_) results_->setModel(nullptr);
  // The model was created without a parent, so the pane has to delete it, after the view has let
  // go of it.
  delete model_;
}

QWidget* VesmorResultsPreferencePane::loadMainView() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("resultsPane"));
  auto* layout = new QVBoxLayout(page);
  results_ = new VesmorResultsView(this, page);
  results_->setObjectName(QStringLiteral("results"));
  results_->horizontalHeader()->hide();
  results_->verticalHeader()->hide();
  results_->setShowGrid(false);
  layout->addWidget(results_, 1);
  automaticOrder_ = new QCheckBox(QStringLiteral("Order the categories automatically"), page);
  automaticOrder_->setObjectName(QStringLiteral("automaticOrder"));
  // clicked, unlike toggled, isn't sent by setChecked, so filling in the box in willSelect writes
  // nothing back to the host.
  connect(automaticOrder_, &QCheckBox::clicked, this, [this] { didChangeAutomaticOrder(); });
  layout->addWidget(automaticOrder_);
  return page;
}

void VesmorResultsPreferencePane::mainViewDidLoad() {
  // Keys and names are copied before the model is attached, because its cells are read from these
  // copies.
  orderedKeys_ = host()->orderedKeys();
  orderedNames_ = host()->orderedNames();
  if (!results_) return;
  auto* model = new ResultsModel(this, nullptr);
  model_ = model;
  results_->setModel(model);
  // With no cell from the host, column 1 keeps the table's default delegate.
  if (QAbstractItemDelegate* cell = host()->createCategoryCell(results_, true, true))
    results_->setItemDelegateForColumn(1, cell);
  connect(results_, &QTableView::clicked, this,
          [this](const QModelIndex& index) { didClickResult(index.row(), index.column()); });
  results_->verticalHeader()->setDefaultSectionSize(22);
  results_->horizontalHeader()->setStretchLastSection(true);
  results_->resizeColumnToContents(0);
}

void VesmorResultsPreferencePane::willSelect() {
  if (automaticOrder_) {
    // The setting is read again at each selection, and the redraw that follows brings check marks
    // and number colours up to date.
    automaticOrder_->setEnabled(true);
    automaticOrder_->setChecked(host()->automaticOrder());
  }
  if (model_) static_cast<ResultsModel*>(model_)->redraw();
}

int VesmorResultsPreferencePane::numberOfRows() const { return host() ? host()->numberOfKeys() : 0; }

// A row outside the table, or one beyond the copied keys, gives an empty string.
QString VesmorResultsPreferencePane::keyForRow(int row) const {
  return row >= 0 && row < numberOfRows() ? orderedKeys_.value(row) : QString();
}

// Reads the check box rather than the host, so willSelect must have filled it in first; without a
// check box nothing can be ordered.
bool VesmorResultsPreferencePane::canOrder() const { return automaticOrder_ && !automaticOrder_->isChecked(); }

void VesmorResultsPreferencePane::didChangeAutomaticOrder() {
  if (!automaticOrder_) return;
  host()->setAutomaticOrder(automaticOrder_->isChecked());
  if (model_) static_cast<ResultsModel*>(model_)->redraw();
}

// Handles clicks in the category column that didn't edit the check box, such as one on the name,
// by inverting the stored state.
void VesmorResultsPreferencePane::didClickResult(int row, int column) {
  // The cell's check box already stored this click's change.
  if (editedDuringClick_) {
    editedDuringClick_ = false;
    return;
  }
  if (row < 0 || row >= numberOfRows() || column != 1) return;
  const QString key = keyForRow(row);
  if (key.isEmpty()) return;
  host()->setEnabled(!host()->enabledForCategory(key), key);
  if (model_) static_cast<ResultsModel*>(model_)->redraw();
}

QMimeData* VesmorResultsPreferencePane::writeRows(const QList<qint64>& rows) const {
  // A null result tells mouseMoveEvent to start no drag.
  if (!canOrder()) return nullptr;
  QList<int64_t> indexes;
  for (qint64 row : rows) indexes << row;
  return host()->mimeDataForIndexes(indexes, QString::fromLatin1(ResultsPaneType));
}

// The row is ignored: data of this pane's type may be dropped at any position.
bool VesmorResultsPreferencePane::validateDrop(const QMimeData* data, int) const {
  return canOrder() && data && host()->indexesFromMimeData(data, QString::fromLatin1(ResultsPaneType)).has_value();
}

bool VesmorResultsPreferencePane::acceptDrop(const QMimeData* data, int row) {
  if (!canOrder() || !data) return false;
  const std::optional<QList<int64_t>> indexes = host()->indexesFromMimeData(data, QString::fromLatin1(ResultsPaneType));
  if (!indexes) return false;
  // The dragged keys, and how many dragged rows lie above the drop (rows
  // that are not in the table still count there).
  QStringList moved;
  int above = 0;
  for (int64_t index : *indexes) {
    if (index >= 0 && index < numberOfRows() && index < orderedKeys_.size()) moved << orderedKeys_.at(index);
    if (index < row) ++above;
  }
  for (const QString& key : moved) orderedKeys_.removeAll(key);
  // The drop row was counted with the dragged rows still in place, so those above it are
  // subtracted. Row 2 dropped before row 5 gives 5 - 1 = 4, making it the fifth. The clamp keeps
  // the place inside the shortened list.
  const qsizetype at = std::clamp<qsizetype>(row - above, 0, orderedKeys_.size());
  // Adding i keeps several dragged keys in the order they arrived.
  for (qsizetype i = 0; i < moved.size(); ++i) orderedKeys_.insert(at + i, moved.at(i));
  host()->setOrderedKeys(orderedKeys_);
  if (model_) static_cast<ResultsModel*>(model_)->reload();
  return true;
}

}  // namespace orvix::panes
