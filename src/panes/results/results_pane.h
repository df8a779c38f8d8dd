// The results pane: the find panel's result categories in one table, a
// running number and per category a check box with its name. A click on a
// category turns it on or off; while automatic ordering is off, dragging a
// row sets the order in which the panel groups its results. Every change
// is stored at once through the host.
//
// No row can be selected, so a drag carries the one row under the mouse;
// its data is the row number under the type
// "OrvixVesmorNolletResultsPreferencePaneTypes", which only this pane
// accepts.
#pragma once

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QObject>
#include <QPointer>
#include <QTableView>

#include "app/pane_interface/preference_pane.h"
#include "panes/pane_plugin.h"

namespace orvix::panes {

inline constexpr char ResultsPaneType[] = "OrvixVesmorNolletResultsPreferencePaneTypes";

class VesmorResultsPreferencePane;

// The categories table: starts a drag of the row under the mouse and hands
// drops to the pane.
class VesmorResultsView : public QTableView {
  Q_OBJECT
 public:
  VesmorResultsView(VesmorResultsPreferencePane* pane, QWidget* parent);
  // The row a drop at `position` goes above: the row under it, or the next
  // one below its middle; the row count below the last row.
  int dropRowAt(const QPoint& position) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  VesmorResultsPreferencePane* pane_;
  QPoint pressPosition_;
  int pressRow_ = -1;
};

class VesmorResultsPreferencePane : public PanePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ORVIX_PREFERENCE_PANE_IID FILE "results.json")
  Q_INTERFACES(orvix::prefs::PreferencePane)
 public:
  Q_INVOKABLE explicit VesmorResultsPreferencePane(QObject* parent = nullptr) : PanePlugin(parent) {}
  ~VesmorResultsPreferencePane() override;

  QWidget* loadMainView() override;
  void mainViewDidLoad() override;
  void willSelect() override;

  int numberOfRows() const;
  QString keyForRow(int row) const;
  QStringList orderedKeys() const { return orderedKeys_; }

  // Rows may be dragged only while automatic ordering is off.
  Q_INVOKABLE bool canOrder() const;
  Q_INVOKABLE void didChangeAutomaticOrder();
  // A click on a cell: column 1 flips that row's category.
  Q_INVOKABLE void didClickResult(int row, int column);
  // The drag data of rows; null while rows cannot be ordered.
  Q_INVOKABLE QMimeData* writeRows(const QList<qint64>& rows) const;
  // Whether a drop of `data` may go above `row`.
  Q_INVOKABLE bool validateDrop(const QMimeData* data, int row) const;
  // Moves the dragged rows above `row` and stores the new order.
  Q_INVOKABLE bool acceptDrop(const QMimeData* data, int row);

 private:
  friend class ResultsModel;
  friend class VesmorResultsView;
  QPointer<VesmorResultsView> results_;
  QPointer<QCheckBox> automaticOrder_;
  QAbstractTableModel* model_ = nullptr;
  QStringList orderedKeys_;
  QVariantMap orderedNames_;
  bool editedDuringClick_ = false;
};

}  // namespace orvix::panes
