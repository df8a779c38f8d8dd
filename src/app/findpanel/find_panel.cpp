#include "app/findpanel/find_panel.h"

#include <QTreeView>
#include "app/base/result_data_source_interface.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <cmath>

#include "app/findpanel/panel_images.h"
#include "app/findpanel/window_states.h"
#include "app/settings/settings.h"
#include "ui/imaging/bezier_path.h"
#include "ui/widgets/windows.h"

namespace orvix::app::findpanel {
namespace {

constexpr int kDefaultWidth = 360;
constexpr double kArrowStrip = 12;
constexpr double kListSpacing = 0;

// The status item of a panel opened without one: the pointer, on no tray.
class PointerStatusItem : public MenuExtraStatusItem {
 public:
  StatusAnchor statusAnchor() const override {
    const QRectF qt(QCursor::pos(), QSizeF(0, 0));
    return anchorForPointer(ui::fromQtGlobal(qt).topLeft());
  }
  bool isOnScreen() const override { return false; }
  void highlightUsingAlternateImage(const QPixmap&) override {}
  void unhighlight() override {}
};

PointerStatusItem& pointerItem() {
  static PointerStatusItem item;
  return item;
}

}  // namespace

// ---- FindPanelBackground ----

FindPanelBackground::FindPanelBackground(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("findPanelBackground"));
  setAttribute(Qt::WA_TranslucentBackground);
}

QColor FindPanelBackground::defaultBackgroundColor() { return QColor(66, 66, 66); }

void FindPanelBackground::setAttached(bool attached) {
  if (attached == attached_) return;
  attached_ = attached;
  outline_ = QPainterPath();
  update();
}

void FindPanelBackground::resizeEvent(QResizeEvent* event) {
  outline_ = QPainterPath();
  QWidget::resizeEvent(event);
}

QPainterPath FindPanelBackground::outline() const {
  const double W = width(), H = height();
  if (attached_) {
    // The body's x is the view's; the arrow points at the status button.
    const ui::BalloonEdge edge = arrowAtBottom_ ? ui::BalloonEdge::Bottom : ui::BalloonEdge::Top;
    const ui::BezierPath balloon =
        ui::toolTipRect(QRectF(0, 0, W, H), true, 5, unsigned(edge), QPointF(arrowX_, (H - kArrowStrip) / 2));
    return balloon.toQtPath(H);
  }
  return ui::bezierPathWithRoundedRect(QRectF(0, 0, W, H), 5).toQtPath(H);
}

void FindPanelBackground::paintEvent(QPaintEvent* event) {
  if (!event->rect().intersects(rect())) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(event->rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (outline_.isEmpty()) outline_ = outline();
  const QPainterPath& path = outline_;
  p.setClipRect(event->rect());
  p.fillPath(path, defaultBackgroundColor());
  p.save();
  p.setClipPath(path, Qt::IntersectClip);
  QLinearGradient band(0, 0, 0, bandHeight_);
  band.setColorAt(0, QColor(112, 112, 112));
  band.setColorAt(1, defaultBackgroundColor());
  p.fillRect(QRectF(0, 0, width(), bandHeight_), band);
  p.restore();
  // The window manager draws no shadow for a shaped window; remembering the
  // state keeps the shape and the drawing in step.
  if (wasAttached_ != attached_ || lastAlignment_ != arrowX_) {
    wasAttached_ = attached_;
    lastAlignment_ = arrowX_;
  }
}

// ---- FindPanel ----

FindPanel::FindPanel(Settings& settings, FindPanelDelegate* delegate, FindResultSource* source, QWidget* parent)
    : MenuExtraPanel(parent),
      settings_(settings),
      delegate_(delegate ? delegate : &noDelegate_),
      source_(source ? source : &noSource_) {
  setObjectName(QStringLiteral("findPanel"));
  setWindowTitle(QStringLiteral("ORVIXvesmor Nollet"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAcceptDrops(true);
  QWidget::resize(kDefaultWidth, int(panelLayout(true, false).yMargin()));

  background_ = new FindPanelBackground(this);
  background_->setAcceptDrops(false);

  titleBar_ = new QLabel(windowTitle(), this);
  titleBar_->setObjectName(QStringLiteral("titleBar"));
  titleBar_->setAlignment(Qt::AlignCenter);
  titleBar_->setStyleSheet(QStringLiteral("color: rgb(220,220,220); font-weight: bold"));
  titleBar_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleBar_->hide();

  // The grip shows while the pointer is over it, which the content view
  // (the background) sees: the grip itself takes no mouse events.
  tearOffGrip_ = new ui::TearOffGrip(background_);
  tearOffGrip_->setObjectName(QStringLiteral("tearOffGrip"));

  searchField_ = new FindField(settings_, delegate_, this);
  actionMenu_ = new PanelImageButton(this);
  actionMenu_->setObjectName(QStringLiteral("actionMenu"));
  actionMenu_->setImages(QStringLiteral("ActionMenu"), QString(), QStringLiteral("ActionMenuPressed"),
                         QStringLiteral("ActionMenuRollover"));
  actionMenu_->setToolTip(tr("Action"));
  backBtn_ = new PanelImageButton(this);
  backBtn_->setObjectName(QStringLiteral("back"));
  backBtn_->setImages(QStringLiteral("Back"), QStringLiteral("BackDisabled"), QStringLiteral("BackPressed"), QString());
  backBtn_->setToolTip(tr("Back"));
  backBtn_->setEnabled(false);
  forwardBtn_ = new PanelImageButton(this);
  forwardBtn_->setObjectName(QStringLiteral("forward"));
  forwardBtn_->setImages(QStringLiteral("Forward"), QStringLiteral("ForwardDisabled"), QStringLiteral("ForwardPressed"),
                         QString());
  forwardBtn_->setToolTip(tr("Forward"));
  forwardBtn_->setEnabled(false);
  filterBtn_ = new PanelImageButton(this);
  filterBtn_->setObjectName(QStringLiteral("viewOptions"));
  filterBtn_->setImages(QStringLiteral("FilterOptions"), QStringLiteral("FilterOptionsLocked"),
                        QStringLiteral("FilterOptionsPressed"), QString());
  filterBtn_->setToolTip(tr("View Options"));
  connect(backBtn_, &QAbstractButton::clicked, this, [this] { delegate_->goBack(); });
  connect(forwardBtn_, &QAbstractButton::clicked, this, [this] { delegate_->goForward(); });
  connect(filterBtn_, &QAbstractButton::clicked, this, [this] { toggleFilterPanel(); });

  previewLabel_ = new QLabel(this);
  previewLabel_->setObjectName(QStringLiteral("preview"));
  previewLabel_->setAlignment(Qt::AlignCenter);
  previewLabel_->setWordWrap(true);
  previewLabel_->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 18px"));
  previewLabel_->hide();
  preview_ = previewLabel_;

  auto* list = new QListView(this);
  results_ = list;
  results_->setObjectName(QStringLiteral("results"));
  results_->setFrameShape(QFrame::NoFrame);
  results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  results_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setUniformItemSizes(true);
  list->setSpacing(int(kListSpacing));
  results_->setDragEnabled(true);
  results_->setStyleSheet(QStringLiteral(
      "QListView { background: rgb(66,66,66); color: white; }"
      "QScrollBar:vertical { background: rgb(66,66,66); width: 9px; margin: 0; }"
      "QScrollBar::handle:vertical { background: lightgray; border-radius: 2px; margin: 0 2px; min-height: 16px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
  setResultSource(source_);

  sizeGrip_ = new QSizeGrip(this);
  sizeGrip_->hide();

  filterPanel_ = new FilterPanel(settings_, delegate_);

  searchField_->awake();
  searchField_->installEventFilter(this);
  results_->installEventFilter(this);
  qApp->installEventFilter(this);

  animateTimer_.setInterval(100);
  connect(&animateTimer_, &QTimer::timeout, this, &FindPanel::animateLiveUpdate);
  // A repeating timer only while the radar can turn: nothing wakes the
  // application otherwise (each wake-up costs more than the frame).
  connect(searchField_, &FindField::liveUpdateChanged, this, &FindPanel::updateAnimationTimer);
  connect(searchField_, &FindField::dropModeChanged, this, &FindPanel::updateAnimationTimer);

  background_->setAttached(false);
  applySizeLimits();
  layoutControls();
}

FindPanel::~FindPanel() {
  qApp->removeEventFilter(this);
  delete filterPanel_;
}

void FindPanel::setDelegate(FindPanelDelegate* delegate) {
  delegate_ = delegate ? delegate : &noDelegate_;
  searchField_->setDelegate(delegate_);
  filterPanel_->setDelegate(delegate_);
}

void FindPanel::setResultSource(FindResultSource* source) {
  source_ = source ? source : &noSource_;
  QAbstractItemModel* model = source_->model();
  results_->setModel(model ? model : &emptyModel_);
}

void FindPanel::setResultViews(QAbstractItemView* list, QWidget* preview, ResultPreviewPane* pane) {
  if (list && list != results_) {
    results_->removeEventFilter(this);
    delete results_;
    results_ = list;
    results_->setParent(this);
    results_->installEventFilter(this);
    if (!results_->model()) setResultSource(source_);
    results_->show();
  }
  if (preview && preview != preview_) {
    if (preview_ == previewLabel_) previewLabel_ = nullptr;
    delete preview_;
    preview_ = preview;
    preview_->setParent(this);
    preview_->hide();
  }
  previewPane_ = pane;
  setResultsFrame(ui::windowFrame(this));
}

int FindPanel::visibleRows(int limit) const {
  const QAbstractItemModel* model = results_->model();
  if (!model) return 0;
  if (const auto* tree = qobject_cast<const QTreeView*>(results_)) {
    int n = 0;
    for (QModelIndex i = model->index(0, 0); i.isValid() && n < limit; i = tree->indexBelow(i)) ++n;
    return n;
  }
  return std::min(model->rowCount(), limit);
}

// ---- levels and attaching ----

int FindPanel::desiredLevel(bool attached) { return app::desiredLevel(attached, Settings::standard().keepInFront()); }

void FindPanel::applyLevel(int level) {
  level_ = level;
  setWindowLevel(this, level);
}

void FindPanel::updateLevel() { applyLevel(app::desiredLevel(attached_, settings_.keepInFront())); }

void FindPanel::setAttached(bool attached) { setAttached(attached, app::desiredLevel(attached, settings_.keepInFront())); }

PanelImageButton* FindPanel::addButton(const QString& image, int x, QWidget* view) {
  auto* button = new PanelImageButton(view);
  button->setImages(image, QString(), image + QStringLiteral("Pressed"), image + QStringLiteral("Rollover"));
  button->setGeometry(x, 3, 16, 16);
  button->show();
  return button;
}

void FindPanel::initAutoHideAttached(bool on) {
  if (!autohideButton_) return;
  const QString image = on ? QStringLiteral("AutoHideOn") : QStringLiteral("AutoHideOff");
  autohideButton_->setImages(image, QString(), image, QString());
  autohideButton_->setToolTip(on ? tr("Automatically hide menu") : tr("Do not automatically hide menu"));
}

void FindPanel::setAutoHideAttached(bool yes) {
  initAutoHideAttached(yes);
  settings_.setAutoHideAttached(yes);
}

bool FindPanel::setAttached(bool attached, int level) {
  if (background_->isAttached() == attached && attached_ == attached) return false;
  attached_ = attached;
  background_->setAttached(attached);
  double dy = 0;
  if (attached) {
    if (closeButton_) {
      delete attachButton_;
      attachButton_ = nullptr;
      delete closeButton_;
      closeButton_ = nullptr;
      dy = -kDetachOffset;
    }
  } else if (!closeButton_) {
    closeButton_ = addButton(QStringLiteral("Close"), 8, this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setToolTip(tr("Close Panel"));
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { orderOut(); });
    attachButton_ = addButton(QStringLiteral("Attach"), 30, this);
    attachButton_->setObjectName(QStringLiteral("attachButton"));
    attachButton_->setToolTip(tr("Attach Panel"));
    connect(attachButton_, &QAbstractButton::clicked, this, [this] {
      delegate_->attach();
      setAttached(true);
      alignWindow(statusItem_ ? *statusItem_ : pointerItem(), this, settings_.fractionOfWidth());
      resize();
      if (statusItem_ && isVisible())
        statusItem_->highlightUsingAlternateImage(panelImage(QStringLiteral("MenubarIconPressed")));
    });
    dy = kDetachOffset;
  }
  if (attached) {
    if (!autohideButton_) {
      autohideButton_ = new PanelImageButton(this);
      autohideButton_->setObjectName(QStringLiteral("autoHide"));
      initAutoHideAttached(settings_.autoHideAttached());
      // One click flips the setting once: the application's controller does
      // it through the panel; with a delegate that does not, the panel does.
      connect(autohideButton_, &QAbstractButton::clicked, this, [this] {
        const bool before = settings_.autoHideAttached();
        delegate_->toggleAutoHideAttached();
        if (settings_.autoHideAttached() == before) setAutoHideAttached(!before);
      });
      autohideButton_->show();
    }
  } else if (autohideButton_) {
    delete autohideButton_;
    autohideButton_ = nullptr;
  }
  titleBar_->setVisible(!attached);
  tearOffGrip_->setVisible(attached);
  // Attaching is offered only to a plain detached panel: never with
  // "KeepInFront" (level 2) nor where no tray shows (level 4), where there
  // is nothing to attach to.
  if (attachButton_) attachButton_->setVisible(level == kNormalLevel);
  if (dy != 0) {
    resizing_ = true;
    // The frame's bottom edge (its origin) stays: detaching makes the panel
    // 10 points lower, attaching 10 points higher.
    const QRectF frame = ui::windowFrame(this);
    const double height = frame.height() + attachHeightDelta(dy);
    applySizeLimits();
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    ui::setWindowFrame(this, QRectF(frame.x(), frame.y(), frame.width(), height));
    dropping_ = false;
    resizing_ = false;
  }
  applySizeLimits();
  layoutControls();
  sizeGrip_->setVisible(!attached);
  applyLevel(level);
  background_->update();
  if (statusItem_) {
    if (attached && isVisible()) statusItem_->highlightUsingAlternateImage(panelImage(QStringLiteral("MenubarIconPressed")));
    else if (!attached) statusItem_->unhighlight();
  }
  filterPanel_->orderOut();
  return true;
}

void FindPanel::willOpenWindowOnMainScreen(QScreen*) {
  setAttached(false, kMainScreenLevel);
  sizedToScreen_ = true;
}

void FindPanel::willOpenWindowOnScreen(QScreen*) {
  // Placed under the tray with the size of its last opening, which may not
  // fit the room there now: sized to its rows for this place before it shows.
  if (attached_ && statusItem_ && statusItem_->isOnScreen()) resize();
}

// ---- sizing ----

bool FindPanel::displaysPreview() const { return previewVisible_ || !source_->isEmpty(); }

double FindPanel::rowHeight() const {
  const QAbstractItemModel* model = results_->model();
  const bool list = qobject_cast<const QListView*>(results_) != nullptr;
  double row = 16;
  if (model && model->rowCount() > 0) row = std::max(1, results_->sizeHintForRow(0));
  return list ? row + 4 + kListSpacing : row;
}

double FindPanel::horizontalAlignment() const {
  if (!statusItem_) return width() * settings_.fractionOfWidth();
  return app::horizontalAlignment(statusItem_->statusAnchor().statusWindow, ui::windowFrame(this).x());
}

PlacementScreen FindPanel::statusPlacement() const {
  const QScreen* screen = nullptr;
  if (statusItem_) screen = screenAtSystemPoint(statusItem_->statusAnchor().statusWindow.center());
  return placementScreen(screen ? screen : this->screen());
}

bool FindPanel::standsOnStatusItem() const {
  if (!attached_ || !statusItem_ || !statusItem_->isOnScreen()) return false;
  return opensUpward(statusItem_->statusAnchor(), statusPlacement());
}

bool FindPanel::hangsUnderStatusItem() const {
  if (!attached_ || !statusItem_ || !statusItem_->isOnScreen()) return false;
  const PlacementScreen where = statusPlacement();
  return where.exists && !opensUpward(statusItem_->statusAnchor(), where);
}

void FindPanel::applySizeLimits() {
  const PanelLayout values = layout();
  if (attached_) {
    setMinimumSize(int(kMinPanelWidth), height());
    setMaximumSize(int(kMaxPanelWidth), height());
  } else {
    // Detaching takes 10 points off the height before the panel is sized to
    // its rows again, which may go below the margins for a moment.
    setMinimumSize(int(kMinPanelWidth), std::min(int(values.yMargin()), height()));
    setMaximumSize(int(kMaxPanelWidth), int(kMaxDetachedHeight));
  }
}

void FindPanel::resize() {
  if (resizing_) return;
  SizingInput input;
  // A panel opened at the pointer has as many rows as the tray's panel
  // would: its top is wherever the pointer was, often low on the screen, and
  // the room below it would leave only the preview and a header.
  input.attached = attached_ || sizedToScreen_;
  const QScreen* screen = this->screen();
  input.hasScreen = screen != nullptr;
  input.screenVisibleHeight = screen ? ui::screenVisibleFrame(screen).height() : 0;
  input.panelFrame = ui::windowFrame(this);
  const QRectF current = input.panelFrame;
  input.layout = layout();
  input.rowPitch = rowHeight();
  if (standsOnStatusItem()) {
    // Standing on a tray icon at the bottom: the room is above the icon, and
    // the bottom edge goes back onto it (a panel too tall for the room was
    // kept on the screen over the icon).
    const PlacementScreen where = statusPlacement();
    input.growsUpward = true;
    input.screenVisibleTop = where.visibleFrame.y() + where.visibleFrame.height();
    input.panelFrame.moveTop(attachedBottom(statusItem_->statusAnchor(), where));
  } else if (hangsUnderStatusItem()) {
    // Hanging under a tray icon: the room is below the tray's lower edge,
    // and the top goes back there. The rows of the first search can come
    // while the panel is still being placed, or the panel may have been
    // kept on the screen over the tray when it opened taller than the
    // room: the place is worked out anew from the size it takes now.
    const PlacementScreen where = statusPlacement();
    const StatusAnchor anchor = statusItem_->statusAnchor();
    input.hasScreen = true;
    input.hangsUnderStatusItem = true;
    input.attachedTop = attachedTop(where, menuBarHeightForAnchor(anchor, where));
    input.screenVisibleBottom = where.visibleFrame.y();
  }
  const int rows = visibleRows(kMaxRowLimit);
  const bool list = qobject_cast<const QListView*>(results_) != nullptr;
  double bottom = 0;
  for (int i = 0; i < rows; ++i) {
    bottom += list ? std::max(1, results_->sizeHintForRow(i)) + kListSpacing : std::max(1, results_->sizeHintForRow(0));
    input.rowBottoms.push_back(bottom);
  }
  QRectF frame = resizedPanelFrame(input);
  // A panel opened at the pointer (the tray late or missing) grows down from
  // wherever the pointer was, and so may a panel torn off: near the bottom
  // edge its preview and rows would go past the screen, so it moves up into
  // the screen's available area. Under a tray icon the top stays where the
  // tray puts it, and over one at the bottom the bottom edge does.
  if (screen && !(attached_ && statusItem_ && statusItem_->isOnScreen()))
    frame = ui::limitFrame(frame, ui::screenVisibleFrame(screen));
  if (displaysPreview()) previewVisible_ = true;
  if (frame == current) {
    results_->viewport()->update();
    return;
  }
  resizing_ = true;
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  ui::setWindowFrame(this, frame);
  applySizeLimits();
  setResultsFrame(frame);
  resizing_ = false;
  if (!displaysPreview()) filterPanel_->orderOut();
}

void FindPanel::setResultsFrame(const QRectF& frame) {
  const PanelLayout values = layout();
  const double W = frame.width(), H = frame.height();
  const double x = attached_ ? 1 : 0, w = attached_ ? W - 2 : W;
  const double listHeight = std::max(0.0, H - values.yMargin());
  // With the arrow on the bottom edge its strip is below the list: the
  // controls, preview and list move up by the strip's height.
  const double top = values.maxYMargin - (background_->arrowAtBottom() ? kArrowStrip : 0);
  results_->setGeometry(QRectF(x, top + values.previewHeight, w, listHeight).toRect());
  if (values.previewHeight > 0) {
    preview_->setGeometry(QRectF(x, top, w, values.previewHeight).toRect());
    preview_->show();
  } else {
    preview_->hide();
  }
  background_->setBandHeight(top);
}

void FindPanel::layoutControls() {
  const double W = width();
  const bool arrowAtBottom = standsOnStatusItem();
  const double top = attached_ && !arrowAtBottom ? kArrowStrip : 0;
  background_->setGeometry(0, 0, width(), height());
  background_->setArrowAtBottom(arrowAtBottom);
  background_->setArrowX(horizontalAlignment());
  const int rowY = int(top + 2);
  titleBar_->setGeometry(60, rowY, int(W) - 150, 16);
  tearOffGrip_->setGeometry(int(W / 2 - 20), rowY + 4, 40, 8);
  if (autohideButton_) autohideButton_->setGeometry(8, rowY, 47, 15);
  actionMenu_->setGeometry(int(W) - 24, rowY, 16, 16);
  filterBtn_->setGeometry(int(W) - 44, rowY, 16, 16);
  forwardBtn_->setGeometry(int(W) - 68, rowY, 16, 16);
  backBtn_->setGeometry(int(W) - 86, rowY, 16, 16);
  searchField_->setGeometry(8, int(top + 20), int(W) - 16, int(kFindFieldHeight));
  sizeGrip_->setGeometry(int(W) - 14, height() - 14, 14, 14);
  setResultsFrame(ui::windowFrame(this));
}

void FindPanel::setWidth(int points) {
  QRectF frame = ui::windowFrame(this);
  frame.setWidth(std::clamp(double(points), kMinPanelWidth, kMaxPanelWidth));
  resizing_ = true;
  ui::setWindowFrame(this, frame);
  resizing_ = false;
}

void FindPanel::resizeEvent(QResizeEvent* event) {
  MenuExtraPanel::resizeEvent(event);
  layoutControls();
  // The user resized the attached panel: its width and arrow are kept.
  if (!resizing_ && attached_ && isVisible()) {
    updatePanelPreferences();
    filterPanel_->orderOut();
  }
}

void FindPanel::moveEvent(QMoveEvent* event) {
  MenuExtraPanel::moveEvent(event);
  // The status button may have gone to the other half of its screen.
  if (background_->arrowAtBottom() != standsOnStatusItem()) layoutControls();
  background_->setArrowX(horizontalAlignment());
  background_->update();
}

void FindPanel::updatePanelPreferences() {
  settings_.defaults().setInteger(int64_t(width()), QStringLiteral("MenuExtraWidth"));
  if (width() > 0) settings_.setFractionOfWidth(float(horizontalAlignment() / width()));
}

// ---- results ----

void FindPanel::reloadResultsAndUpdateTypeMask(bool update) {
  results_->setUpdatesEnabled(false);
  source_->reloadResults();
  const uint32_t mask = update ? source_->typeMask() : source_->typeMask() | filterPanel_->typeMask();
  filterPanel_->setTypeMask(mask, update);
  if (previewPane_) previewPane_->setMessage(QString());
  else if (previewLabel_) previewLabel_->clear();
  results_->setUpdatesEnabled(true);
  resize();
}

void FindPanel::loadResultsAndScroll(bool scroll, const QString& error, bool updateTypeMask, const QString& category) {
  source_->loadResultsAndScroll(scroll, category);
  filterPanel_->setTypeMask(source_->typeMask(), updateTypeMask);
  const bool empty = !results_->model() || results_->model()->rowCount() == 0;
  const QString message = empty ? error : tr("No result selected");
  if (previewPane_) previewPane_->setMessage(message);
  else if (previewLabel_) previewLabel_->setText(message);
  if (!error.isEmpty()) {
    showPreview();
    preview_->update();
  }
  resize();
}

void FindPanel::addDictionaries(const QList<QVariantMap>& dictionaries, const QString& category, uint32_t typeMask) {
  if (dictionaries.isEmpty()) return;
  source_->appendDictionaries(dictionaries, category, typeMask);
  loadResultsAndScroll(false, QString(), false, category);
}

void FindPanel::didLookupContentsInPellagon(const QList<QVariantMap>& records) {
  addDictionaries(records, QStringLiteral("Pellagon"), kPellagonTypeMask);
}

namespace {
QList<QVariantMap> resultsOf(const QVariantMap& answer) {
  QList<QVariantMap> list;
  for (const QVariant& v : answer.value(QStringLiteral("results")).toList())
    if (v.canConvert<QVariantMap>()) list << v.toMap();
  return list;
}
}  // namespace

void FindPanel::didQueryRelated(const QVariantMap& answer) {
  addDictionaries(resultsOf(answer), QStringLiteral("Web"), kWebTypeMask);
}

void FindPanel::didQueryTerm(const QVariantMap& answer) {
  addDictionaries(resultsOf(answer), QStringLiteral("Engines"), kEnginesTypeMask);
}

QList<QUrl> FindPanel::documentURLs() const {
  // The installed result list knows its results; the plain stand-in list
  // leaves it to the result source.
  if (const auto* list = dynamic_cast<const ResultListSelection*>(results_)) return list->resolvedDocumentURLs();
  return source_->resolvedDocumentURLs(results_->selectionModel());
}

void FindPanel::hidePreview() {
  previewVisible_ = false;
  if (previewPane_) previewPane_->clearResult();
  else if (previewLabel_) previewLabel_->clear();
}

// ---- opening and closing ----

void FindPanel::setStatusItem(StatusItem* item) { statusItem_ = dynamic_cast<MenuExtraStatusItem*>(item); }

void FindPanel::open(bool dropMode) {
  MenuExtraStatusItem& item = statusItem_ ? *statusItem_ : pointerItem();
  if (statusItem_ && statusItem_->isOnScreen() && !attached_ && level_ == kMainScreenLevel) setAttached(true);
  willOpenWindow(this, dropMode ? nullptr : searchField_, results_);
  if (!shouldOpenWindow(item, this, !dropMode, panelImage(QStringLiteral("MenubarIconPressed")),
                        settings_.fractionOfWidth()))
    return;
  if (!dropMode) searchField_->setFocus(Qt::PopupFocusReason);
  layoutControls();
  delegate_->panelDidOpen();
  emit panelDidOpen();
}

void FindPanel::didMoveStatusButton() {
  if (!attached_ || !isVisible() || !statusItem_) return;
  alignWindow(*statusItem_, this, settings_.fractionOfWidth());
  // The room under (or over) the icon's new place.
  resize();
}

void FindPanel::orderOut() {
  delegate_->unloadBrain();
  if (statusItem_) closeWindow(*statusItem_, this);
  else ui::WindowFader::of(this)->timedFadeOut(0.1);
  tearOffGrip_->setTearOffVisible(false);
  dropping_ = false;
  previewVisible_ = false;
  filterPanel_->orderOut();
  emit panelDidClose();
}

void FindPanel::close() {
  filterPanel_->hide();
  QWidget::close();
}

void FindPanel::giveUpFirstResponder() {
  if (QWidget* focus = focusWidget()) focus->clearFocus();
}

bool FindPanel::autoHide() const { return attached_ && settings_.autoHideAttached(); }

void FindPanel::windowDidDeactivate(bool force) {
  if (!isVisible()) return;
  if (autoHide()) {
    if (force) {
      orderOut();
      return;
    }
    // The Quick Look previewer taking the focus does not hide the panel,
    // nor does a dialog of the panel's own (the result list's print dialog).
    QWidget* key = QApplication::activeWindow();
    const bool ownDialog = key && key->parentWidget() && key->parentWidget()->window() == this;
    if (!key || (key != this && key->objectName() != QLatin1String("quickLook") && !ownDialog)) {
      orderOut();
      return;
    }
  }
  if (filterPanel_->isVisible() && !attached_) filterPanel_->orderOut();
}

void FindPanel::toggleFilterPanel() {
  if (filterPanel_->isVisible()) {
    filterPanel_->orderOut();
    return;
  }
  const QRect global(filterBtn_->mapToGlobal(QPoint(0, 0)), filterBtn_->size());
  filterPanel_->orderInAndAlignToFrame(ui::fromQtGlobal(QRectF(global)));
}

void FindPanel::showEvent(QShowEvent* event) {
  MenuExtraPanel::showEvent(event);
  updateAnimationTimer();
}

void FindPanel::hideEvent(QHideEvent* event) {
  MenuExtraPanel::hideEvent(event);
  animateTimer_.stop();
}

// ---- live update ----

bool FindPanel::canPerformLiveUpdate() const {
  if (dropping_ || !isVisible()) return false;
  return searchField_->isDropMode() && !delegate_->isApplicationActive();
}

void FindPanel::animateLiveUpdate() {
  if ((searchField_->liveUpdate() && canPerformLiveUpdate()) || searchField_->wasAnimatingLiveUpdate())
    searchField_->animateLiveUpdate();
  updateAnimationTimer();
}

void FindPanel::updateAnimationTimer() {
  const bool needed = QWidget::isVisible() && ((searchField_->liveUpdate() && searchField_->isDropMode()) ||
                                               searchField_->wasAnimatingLiveUpdate());
  if (!needed) animateTimer_.stop();
  else if (!animateTimer_.isActive()) animateTimer_.start();
}

// ---- keys ----

bool FindPanel::checkKeyWindowEvent(QKeyEvent* event) {
  if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  // The panel's focus widget, also while the window is still being
  // activated.
  if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && focusWidget() == searchField_) {
    results_->setFocus(Qt::OtherFocusReason);
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
    QApplication::sendEvent(results_, &copy);
    return true;
  }
  if (event->key() == Qt::Key_Escape) {
    // A previewer open over the panel closes first; the next Escape closes
    // the panel.
    if (escapeHandler_ && escapeHandler_()) return true;
    orderOut();
    return true;
  }
  return false;
}

bool FindPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this && widget == focusWidget())
      return checkKeyWindowEvent(static_cast<QKeyEvent*>(event));
  }
  return MenuExtraPanel::eventFilter(watched, event);
}

bool FindPanel::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate) {
    // The newly active window is known only once the activation settles.
    QTimer::singleShot(0, this, [this] { windowDidDeactivate(false); });
  }
  return MenuExtraPanel::event(event);
}

// ---- dragging the panel ----

void FindPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPointF mouse = ui::fromQtGlobal(QRectF(event->globalPosition(), QSizeF(0, 0))).topLeft();
    initialLocation_ = mouse - ui::windowFrame(this).topLeft();
  }
  MenuExtraPanel::mousePressEvent(event);
}

void FindPanel::mouseReleaseEvent(QMouseEvent* event) {
  MenuExtraPanel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && initialLocation_ != QPointF(0, 0)) mouseDropped();
  initialLocation_ = QPointF(0, 0);
}

void FindPanel::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton)
    mouseDragged(ui::fromQtGlobal(QRectF(event->globalPosition(), QSizeF(0, 0))).topLeft());
  MenuExtraPanel::mouseMoveEvent(event);
}

void FindPanel::dragFromTo(const QPointF& pressAt, const QPointF& at) {
  initialLocation_ = pressAt - ui::windowFrame(this).topLeft();
  mouseDragged(at);
  mouseDropped();
  initialLocation_ = QPointF(0, 0);
}

void FindPanel::mouseDropped() {
  if (attached_) return;
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = this->screen();
  if (!screen) return;
  const QRectF frame = ui::windowFrame(this);
  const QRectF onScreen = ui::limitFrame(frame, ui::screenVisibleFrame(screen));
  if (onScreen == frame) return;
  resizing_ = true;
  ui::setWindowFrame(this, onScreen);
  resizing_ = false;
}

void FindPanel::mouseDragged(const QPointF& mouse) {
  if (initialLocation_ == QPointF(0, 0)) return;
  sizedToScreen_ = false;  // the user places it from now on
  const MenuExtraStatusItem& item = statusItem_ ? *statusItem_ : pointerItem();
  DragInput in;
  in.attached = attached_;
  in.statusWindowOnScreen = item.isOnScreen();
  in.statusWindow = item.statusAnchor().statusWindow;
  in.panelFrame = ui::windowFrame(this);
  const StatusAnchor anchor = item.statusAnchor();
  const QScreen* statusScreen = screenAtSystemPoint(in.statusWindow.center());
  const PlacementScreen placement = placementScreen(statusScreen ? statusScreen : screen());
  in.visibleTop = attachedTop(placement, menuBarHeightForAnchor(anchor, placement));
  // A tray along the bottom: the panel stands on its icon.
  in.upward = in.statusWindowOnScreen && opensUpward(anchor, placement);
  in.attachedBottom = attachedBottom(anchor, placement);
  in.heightWhenAttached = in.panelFrame.height() + attachHeightDelta(-kDetachOffset);
  in.heightWhenDetached = in.panelFrame.height() + attachHeightDelta(kDetachOffset);
  in.mouse = mouse;
  in.initialLocation = initialLocation_;
  // Attached, the panel hangs in the status button's screen and stays whole
  // on it (a tray icon at the screen's edge would hold it a few points past).
  if (placement.exists) in.screenVisibleFrame = placement.visibleFrame;
  const DragResult result = dragPanel(in);
  if (result.changesAttachment) setAttached(result.attached);
  filterPanel_->orderOut();
  const QRectF frame = ui::windowFrame(this);
  ui::disableDrawing(this);
  resizing_ = true;
  ui::setWindowFrame(this, QRectF(result.origin, frame.size()));
  resizing_ = false;
  // Attached again: sized to the room under (or over) the icon, which the
  // torn-off panel's height may not fit.
  if (result.changesAttachment && attached_) resize();
  if (attached_) {
    updatePanelPreferences();
    background_->setArrowX(horizontalAlignment());
    // The arrow's strip.
    if (background_->arrowAtBottom()) background_->update(0, height() - 16, width(), 16);
    else background_->update(0, 0, width(), 16);
  }
  ui::enableDrawing(this);
}

// ---- drops ----

// A drag is judged afresh under the pointer at every move, as when it
// entered: a result dragged from the list is refused over the list and
// offers its see-also lookup once it is over the field. Only a widget that
// accepted a drag's entry hears its moves, so a refused entry is accepted
// with no operation: the move that follows it refuses the drag.
void FindPanel::dragEnterEvent(QDragEnterEvent* event) {
  judgeDrag(event);
  if (event->isAccepted()) return;
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
}

void FindPanel::dragMoveEvent(QDragMoveEvent* event) { judgeDrag(event); }

void FindPanel::judgeDrag(QDragMoveEvent* event) {
  dropping_ = true;
  QWidget* under = childAt(event->position().toPoint());
  QObject* source = event->source();
  auto inside = [](QObject* object, QWidget* area) {
    for (QObject* o = object; o; o = o->parent())
      if (o == area) return true;
    return false;
  };
  const bool overList = under && inside(under, results_);
  const bool overPreview = under && inside(under, preview_);
  if ((source && inside(source, results_) && overList) || (source && inside(source, preview_) && overPreview)) {
    searchField_->setFocusRingColor(QColor());
    event->ignore();
    return;
  }
  giveUpFirstResponder();
  if (!searchField_->isDropMode()) searchField_->setRelatedMode(QUrl(), QString());
  if (delegate_->canPerformRelated(event->mimeData())) {
    searchField_->setFocusRingColor(Qt::green);
    event->setDropAction(Qt::LinkAction);
    event->accept();
  } else {
    searchField_->setFocusRingColor(Qt::red);
    event->ignore();
  }
}

void FindPanel::dragLeaveEvent(QDragLeaveEvent*) {
  searchField_->setFocusRingColor(QColor());
  dropping_ = false;
}

void FindPanel::dropEvent(QDropEvent* event) {
  searchField_->setFocusRingColor(QColor());
  dropping_ = false;
  if (delegate_->performRelated(event->mimeData())) {
    event->acceptProposedAction();
    return;
  }
  QApplication::beep();
  event->ignore();
}

}  // namespace orvix::app::findpanel
