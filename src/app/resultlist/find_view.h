// FindView: the grouped result list of the find panel. A QTreeView without
// disclosure triangles (groups open and close through their Show/Hide
// button) over the result data source's model, painted by FindItemDelegate.
// It feeds the preview 0.1 s after the selection settles, opens results in
// their applications (Return, Enter, the right arrow, a double click;
// Ctrl keeps the application in front of them), reveals files in the file
// manager, copies and drags results, offers the context menu with its
// "Open With" submenu, remembers which groups are collapsed and refreshes
// rows when page snapshots arrive. Ctrl+P and the menu's "Print…" print
// every row through the print dialog.
//
//   FindView view(dataSource, Settings::standard(), snapshots);
//   view.setPreview(&preview);
//   panel.setResultViews(&view, &preview);
//
// Hover selection is off: the pointer only lights the Show/Hide titles.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <optional>
#include <QTimer>
#include <QTreeView>
#include <functional>

#include "app/findpanel/find_panel_delegate.h"
#include "app/resultlist/find_cell.h"
#include "app/resultlist/quick_look.h"
#include "app/base/result_data_source_interface.h"
#include "ui/printing/printing.h"

class QMenu;

namespace orvix::app {

class FindPreview;
class Settings;
class SnapshotImages;

// The type masks the list tests: sibling-database records, and the kinds
// opened together with the search string.
inline constexpr uint32_t kOpenWithSearchStringTypeMask = 0x1213ff;

class FindView : public QTreeView,
                 public IResultView,
                 public DocumentURLSource,
                 public ResultListSelection,
                 public ui::PrintableView {
  Q_OBJECT
 public:
  FindView(IResultDataSource& source, Settings& settings, SnapshotImages& snapshots, QWidget* parent = nullptr);
  ~FindView() override;

  FindItemDelegate& cellDelegate() { return delegate_; }
  IResultDataSource& dataSource() { return source_; }
  void setPreview(FindPreview* preview);
  FindPreview* preview() const;

  // ---- IResultView ----
  void reloadData() override { reloadAndExpandData(); }
  void prepareViews() override;
  void selectItem(const ResultItem& item) override;
  void deselectAll() override;
  ResultItem selectedItem() const override;
  bool hasRowForItem(const ResultItem& item) const override;
  int numberOfRows() const override;
  void scrollRowToVisible(int row) override;
  bool isGroupExpanded(const QString& groupKey) const override;
  double rowHeight() const override;

  // ---- the selection ----
  FindResultList selectedResults() const;
  QList<QUrl> documentURLs() const override;
  QList<QUrl> resolvedDocumentURLs() const override;
  // A message of an mbox that cannot be handed over: the preview says why
  // (`text`), with a beep.
  void messageUnavailable(const FindResultRef& result, const QString& text);
  void lockSelection() { ++lockedSelection_; }
  void unlockSelection() {
    if (lockedSelection_ > 0) --lockedSelection_;
  }
  // Gives the selected result (or none) to the preview unless locked.
  void updateSelection();
  bool isSelectionUpdatePending() const { return selectionTimer_.isActive(); }

  // ---- display ----
  bool iconPreviews() const { return delegate_.iconPreviews(); }
  bool additionalDetails() const { return delegate_.additionalDetails(); }
  // Store the setting, apply the row metrics and reload with the
  // remembered expansion.
  void setIconPreviews(bool yes);
  void setAdditionalDetails(bool yes);
  void initRowHeight();
  // Reloads, then expands or collapses every group by its "%@ Expanded"
  // default (YES when never stored).
  void reloadAndExpandData();
  // Toggles a group (its Show/Hide button).
  void showHide(const QString& groupKey);
  QModelIndex indexForItem(const ResultItem& item) const;
  QRect showHideRectForGroup(const QString& groupKey) const;

  // ---- commands ----
  // The context menu of the selected row; null when it is no result.
  QMenu* menu();
  // Open, Reveal and Copy need a selected row; everything else is enabled.
  bool validateMenuItem(const QAction* item) const;
  // Fills the "Open With" submenu: the shared default application first,
  // then the others that open every selected document.
  void fillOpenWithMenu(QMenu* submenu);
  void openResultsWithApplication(const QString& application, bool deactivate);
  // Opens the selection; `fromList` is a real double click, where a click
  // beside the results beeps. Exactly Ctrl held opens in the background.
  void doubleClickedResult(bool fromList, Qt::KeyboardModifiers modifiers, const QModelIndex& clicked = {});
  Q_INVOKABLE void openResult(QAction* item = nullptr);
  Q_INVOKABLE void openWith(QAction* item);
  Q_INVOKABLE void reveal(QAction* item = nullptr);
  Q_INVOKABLE void addToPellagon(QAction* item = nullptr);
  Q_INVOKABLE void copy(QAction* item = nullptr);
  // The print dialog for the list, which prints once the user confirms.
  Q_INVOKABLE void print(QAction* item = nullptr);

  // ---- printing ----
  // Every row as the list shows it (groups open or closed as they are, no
  // selection), as wide as the list: fitted across the page, broken between
  // rows, with the settings of tables.
  QSizeF printedSize() const override;
  void drawPrintedRect(QPainter& painter, const QRectF& source) override;
  double adjustPrintedPageBottom(double top, double bottom) const override;
  std::optional<ui::PrintInfo> viewPrintInfo() const override;

  // ---- snapshots ----
  // Listens for the download helper's snapshot signal on the session bus.
  bool connectSnapshotNotifications();
  Q_INVOKABLE void didDownloadSnapshot(const QString& stringURL);
  bool shouldUpdateSnapshot(const QString& stringURL, const QString& category) const;

  // ---- seams for tests and the desktop ----
  using Opener = std::function<bool(const QUrl& url, const QString& application, bool deactivate,
                                    const QString& searchString)>;
  void setOpener(Opener opener) { opener_ = std::move(opener); }
  void setRevealer(std::function<bool(const QString& path)> revealer) { revealer_ = std::move(revealer); }
  // Offered every key the list does not use itself (Quick Look); true when
  // it took the key.
  void setKeyHandler(std::function<bool(QKeyEvent*)> handler) { keyHandler_ = std::move(handler); }
  // How many times rows were repainted for a snapshot (tests).
  int snapshotRedraws() const { return snapshotRedraws_; }

 signals:
  // The selection changed (Quick Look follows it).
  void selectionDidChange();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QString groupKeyAt(const QPoint& pos, bool onButton) const;
  void repaintSelection();

  IResultDataSource& source_;
  QPointer<QAbstractItemModel> sourceModel_;
  bool sourceHasModel_ = false;
  Settings& settings_;
  SnapshotImages& snapshots_;
  FindItemDelegate delegate_;
  QPointer<FindPreview> preview_;
  // The URL a message of an mbox is handed over as: its checked ".eml" copy,
  // or an empty URL (said in the preview) when it cannot be; nothing for
  // any other result.
  std::optional<QUrl> messageURL(const FindResultRef& result) const;
  QTimer selectionTimer_;
  Opener opener_;
  std::function<bool(const QString&)> revealer_;
  std::function<bool(QKeyEvent*)> keyHandler_;
  QString pressedGroup_;
  uint8_t lockedSelection_ = 0;
  bool dragging_ = false;
  int snapshotRedraws_ = 0;
};

}  // namespace orvix::app
