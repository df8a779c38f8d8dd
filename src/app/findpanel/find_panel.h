// FindPanel: the application's main window, a frameless panel that hangs
// under the status item like a menu (attached: an arrow points at the tray
// icon, an auto-hide switch, no title bar) or floats freely (detached:
// close and attach buttons, a title bar, a resize corner). It holds the
// search field, the history and View Options buttons, the grouped result
// list and the preview; it sizes itself to the rows, is torn off by
// dragging it more than 5 points down and attached again by dragging it up
// to the tray, hides when it loses the focus (attached, auto-hide on),
// takes drops for see-also lookups, and unloads the index whenever it
// closes.
//
//   FindPanel panel(Settings::standard(), &controller, &dataSource);
//   panel.setStatusItem(&trayItem);
//   panel.open(panel.findField()->isDropMode());  // as the controller opens it
//
// Main thread only.
#pragma once

#include <QLabel>
#include <QPainterPath>
#include <QListView>
#include <QPointer>
#include <QSizeGrip>
#include <QStandardItemModel>
#include <QTimer>
#include <functional>

#include "app/base/collaborators.h"
#include "app/findpanel/filter_panel.h"
#include "app/findpanel/find_field.h"
#include "app/findpanel/find_panel_delegate.h"
#include "app/findpanel/find_panel_interface.h"
#include "app/findpanel/menu_extra.h"
#include "app/findpanel/panel_button.h"
#include "ui/widgets/tear_off_grip.h"

namespace orvix::app::findpanel {

// The panel's content view: the balloon (attached) or rounded rectangle
// (detached) in the dark panel colour with a lighter band at the top.
class FindPanelBackground : public QWidget {
  Q_OBJECT
 public:
  explicit FindPanelBackground(QWidget* parent = nullptr);
  static QColor defaultBackgroundColor();  // white 66/255
  bool isAttached() const { return attached_; }
  void setAttached(bool attached);
  // The arrow's x (the status button's centre) and the top band's height.
  void setArrowX(double x) {
    if (x != arrowX_) outline_ = QPainterPath();
    arrowX_ = x;
  }
  void setBandHeight(double height) { bandHeight_ = height; }
  // The arrow on the bottom edge: the panel stands on a status button in
  // the screen's lower half.
  bool arrowAtBottom() const { return arrowAtBottom_; }
  void setArrowAtBottom(bool bottom) {
    if (bottom != arrowAtBottom_) outline_ = QPainterPath();
    arrowAtBottom_ = bottom;
  }
  // The outline for the current state, top-down in the view.
  QPainterPath outline() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPainterPath outline_;  // cached; empty when it must be made again
  bool attached_ = false;
  bool wasAttached_ = false;
  double lastAlignment_ = 0;
  double arrowX_ = 0;
  double bandHeight_ = 60;
  bool arrowAtBottom_ = false;
};

class FindPanel : public MenuExtraPanel, public IFindPanel, public app::FindPanel {
  Q_OBJECT
 public:
  FindPanel(Settings& settings, FindPanelDelegate* delegate, FindResultSource* source = nullptr,
            QWidget* parent = nullptr);
  ~FindPanel() override;

  void setDelegate(FindPanelDelegate* delegate);
  void setResultSource(FindResultSource* source);
  MenuExtraStatusItem* menuExtraStatusItem() const { return statusItem_; }
  void setMenuExtraStatusItem(MenuExtraStatusItem* item) { statusItem_ = item; }
  // The status item's button moved (also: its place became known, as the
  // tray docked the icon): an attached, visible panel is placed under it
  // again.
  void didMoveStatusButton();
  // The menu the action button pops up (not owned).
  void setActionMenu(QMenu* menu) { actionMenu_->setMenu(menu); }
  // Puts the result list and the preview pane in place of the plain
  // stand-ins the panel starts with; the panel takes both widgets over.
  // The list's rows are as high as its rows' size hint (no extra spacing).
  void setResultViews(QAbstractItemView* list, QWidget* preview, ResultPreviewPane* pane);

  // ---- IFindPanel ----
  IFindField* searchField() override { return searchField_; }
  IFilterPanel* filterPanel() override { return filterPanel_; }
  void reloadResultsAndUpdateTypeMask(bool update) override;
  void loadResultsAndScroll(bool scroll, const QString& error, bool updateTypeMask, const QString& category) override;
  void addDictionaries(const QList<QVariantMap>& dictionaries, const QString& category, uint32_t typeMask) override;
  void didLookupContentsInPellagon(const QList<QVariantMap>& records) override;
  void didQueryRelated(const QVariantMap& answer) override;
  void didQueryTerm(const QVariantMap& answer) override;
  QList<QUrl> documentURLs() const override;
  void resize() override;
  void showPreview() override { previewVisible_ = true; }
  void hidePreview() override;
  void setBackEnabled(bool yes) override { backBtn_->setEnabled(yes); }
  void setForwardEnabled(bool yes) override { forwardBtn_->setEnabled(yes); }
  void open(bool dropMode) override;
  void orderOut() override;
  bool isVisible() const override { return QWidget::isVisible(); }
  bool isAttached() const override { return attached_; }
  void setAttached(bool attached) override;
  void updateLevel() override;
  void windowDidDeactivate(bool force) override;
  void toggleFilterPanel() override;

  // ---- the controller's collaborator (app::FindPanel) ----
  void setWidth(int points) override;
  void setStatusItem(StatusItem* item) override;
  void setLiveUpdate(bool yes) override { searchField_->setLiveUpdate(yes); }
  void setSearchFieldEnabled(bool yes) override { searchField_->setEnabled(yes); }
  void hideProgress() override { searchField_->hideProgress(); }
  void setIndexNotAvailable(bool yes) override { searchField_->setIndexNotAvailable(yes); }
  bool isDropMode() const override { return searchField_->isDropMode(); }
  void giveUpFirstResponder() override;
  void focusSearchField() override { searchField_->makeFirstResponder(); }
  void close() override;

  // ---- the rest of the panel ----
  bool setAttached(bool attached, int level);
  static int desiredLevel(bool attached);
  int level() const { return level_; }
  bool displaysPreview() const;
  PanelLayout layout() const { return panelLayout(attached_, displaysPreview()); }
  double rowHeight() const;
  double horizontalAlignment() const;
  // Attached over a status button in the lower half of its screen (a tray
  // along the bottom): the panel stands on the button and opens upward,
  // its arrow on the bottom edge.
  bool standsOnStatusItem() const;
  // Attached under a status button in the upper half of its screen.
  bool hangsUnderStatusItem() const;
  void setResultsFrame(const QRectF& frame);
  bool autoHide() const;
  void setAutoHideAttached(bool yes);
  bool canPerformLiveUpdate() const override;
  void animateLiveUpdate();
  // Runs the 0.1 s timer only while the radar can turn: the panel shows and
  // the field is in related mode with live update on, or it still has to
  // draw its last still frame.
  void updateAnimationTimer();
  // Key presses offered before the focused widget: Escape closes, the up
  // and down arrows move from the search field into the list.
  bool checkKeyWindowEvent(QKeyEvent* event);
  // Offered Escape before the panel closes: true when it closed something
  // shown over the panel (the Quick Look previewer), which keeps the panel
  // open.
  void setEscapeHandler(std::function<bool()> handler) { escapeHandler_ = std::move(handler); }
  void willOpenWindowOnMainScreen(QScreen* screen) override;
  void willOpenWindowOnScreen(QScreen* screen) override;

  FindField* findField() const { return searchField_; }
  FilterPanel* filterPanelWidget() const { return filterPanel_; }
  QAbstractItemView* resultList() const { return results_; }
  QWidget* preview() const { return preview_; }
  FindPanelBackground* background() const { return background_; }
  PanelImageButton* closeButton() const { return closeButton_; }
  PanelImageButton* attachButton() const { return attachButton_; }
  PanelImageButton* autoHideButton() const { return autohideButton_; }
  PanelImageButton* filterButton() const { return filterBtn_; }
  QWidget* titleBar() const { return titleBar_; }
  ui::TearOffGrip* tearOffGrip() const { return tearOffGrip_; }
  bool isDropping() const { return dropping_; }
  bool isAnimationTimerActive() const { return animateTimer_.isActive(); }
  // Drags the panel as the mouse does from a press at `pressAt` to `at`
  // (screen coordinates, y up), and lets it go there.
  void dragFromTo(const QPointF& pressAt, const QPointF& at);

 signals:
  void panelDidOpen();
  void panelDidClose();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void layoutControls();
  // What a drag over the panel may do where the pointer is now.
  void judgeDrag(QDragMoveEvent* event);
  void mouseDragged(const QPointF& mouse);
  // A torn-off panel let go past a screen's edge moves back into the
  // screen's available area, as one that grows does.
  void mouseDropped();
  void updatePanelPreferences();
  PanelImageButton* addButton(const QString& image, int x, QWidget* view);
  void initAutoHideAttached(bool on);
  void applyLevel(int level);
  void applySizeLimits();
  // The status button's screen (else the panel's), as placement sees it.
  PlacementScreen statusPlacement() const;

  Settings& settings_;
  FindPanelDelegate* delegate_;
  FindPanelDelegate noDelegate_;
  FindResultSource* source_;
  FindResultSource noSource_;
  QStandardItemModel emptyModel_;
  MenuExtraStatusItem* statusItem_ = nullptr;

  FindPanelBackground* background_ = nullptr;
  FindField* searchField_ = nullptr;
  PanelImageButton* actionMenu_ = nullptr;
  PanelImageButton* backBtn_ = nullptr;
  PanelImageButton* forwardBtn_ = nullptr;
  PanelImageButton* filterBtn_ = nullptr;
  PanelImageButton* closeButton_ = nullptr;
  PanelImageButton* attachButton_ = nullptr;
  PanelImageButton* autohideButton_ = nullptr;
  QLabel* titleBar_ = nullptr;
  ui::TearOffGrip* tearOffGrip_ = nullptr;
  QAbstractItemView* results_ = nullptr;
  QWidget* preview_ = nullptr;
  QLabel* previewLabel_ = nullptr;  // the stand-in until setResultViews
  ResultPreviewPane* previewPane_ = nullptr;
  // The rows to size the panel to: their count (up to `limit`) and height.
  int visibleRows(int limit) const;
  QSizeGrip* sizeGrip_ = nullptr;
  FilterPanel* filterPanel_ = nullptr;
  QTimer animateTimer_;
  std::function<bool()> escapeHandler_;

  QPointF initialLocation_;
  bool attached_ = false;
  bool dropping_ = false;
  bool previewVisible_ = false;
  bool resizing_ = false;
  // Opened where the pointer was (no tray icon on a screen): sized to the
  // screen's height as the panel under the tray is, until the user moves it.
  bool sizedToScreen_ = false;
  int level_ = kAttachedLevel;
};

}  // namespace orvix::app::findpanel
