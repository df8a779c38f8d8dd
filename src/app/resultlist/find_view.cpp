/*
 * Shows grouped search results as a tree of uniform rows and turns mouse, keyboard and menu input
 * into actions on the selected results. A selection change starts a short timer, and when it fires
 * the selected result is handed to the preview pane. Clicks on a group's Show/Hide button are
 * taken before the tree view sees them, while open, reveal, copy and the other commands read the
 * current selection, so a row must be selected before its menu is built. Mail messages go through
 * a copy step first and are skipped, with a beep, when no copy can be had. The same delegate
 * paints the rows for screen and paper, and a D-Bus signal about a downloaded snapshot refreshes
 * both the rows and the preview.
 */
#include "app/resultlist/find_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <cmath>

#include "app/resultlist/find_preview.h"
#include "app/resultlist/snapshot_images.h"
#include "app/results/find_data_source.h"
#include "app/results/find_result.h"
#include "app/results/message_copies.h"
#include "app/settings/settings.h"
#include "services/contracts/download_helper_contract.h"
#include "services/mail_stores.h"
#include "services/workspace/workspace.h"
#include "platform/log.h"
#include "storage/keyed_data.h"
#include "storage/vesmor.h"
#include "ui/menus/menu_extensions.h"
#include "ui/tables/beep.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::app {

namespace {
const QString kPellagonScheme = QStringLiteral("x-pellagon-item");

bool isFileStringURL(const QString& s) { return s.startsWith(u'/'); }

// The selector becomes the action's object name, which validateMenuItem() compares later; renaming
// one here without changing it there leaves the item always enabled.
QAction* addCommand(QMenu* menu, const QString& title, const char* selector, const QKeySequence& key = {}) {
  QAction* a = menu->addAction(title);
  a->setObjectName(QString::fromLatin1(selector));
  if (!key.isEmpty()) a->setShortcut(key);
  return a;
}
}  // namespace

FindView::FindView(IResultDataSource& source, Settings& settings, SnapshotImages& snapshots, QWidget* parent)
    : QTreeView(parent), source_(source), settings_(settings), snapshots_(snapshots), delegate_(source, snapshots) {
  setObjectName(QStringLiteral("results"));
  setModel(source_.itemModel());
  setItemDelegate(&delegate_);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(0);
  setItemsExpandable(false);
  setExpandsOnDoubleClick(false);
  // Besides speeding up layout, equal heights are what printing relies on: it computes page breaks
  // and row positions as multiples of one pitch.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setAcceptDrops(false);  // drops go to the panel
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);  // the Show/Hide titles follow the pointer
  viewport()->setAttribute(Qt::WA_Hover);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, kRowBackground);
  pal.setColor(QPalette::Window, kRowBackground);
  setPalette(pal);
  setStyleSheet(QStringLiteral(
      "QTreeView { background: rgb(66,66,66); border: none; }"
      "QScrollBar:vertical { background: rgb(66,66,66); width: 9px; margin: 0; }"
      "QScrollBar::handle:vertical { background: lightgray; border-radius: 2px; margin: 0 2px; min-height: 16px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
  // Both options must reach the delegate before initRowHeight(), which takes the icon size from it
  // and lays the rows out.
  delegate_.setIconPreviews(settings_.iconPreviews());
  delegate_.setAdditionalDetails(settings_.additionalDetails());
  initRowHeight();

  // Every selection change restarts this timer, so holding an arrow key asks the preview for
  // nothing until the selection has rested for 100 ms.
  selectionTimer_.setSingleShot(true);
  selectionTimer_.setInterval(100);
  connect(&selectionTimer_, &QTimer::timeout, this, &FindView::updateSelection);
  // Tells the source about a group the user opened or closed. reloadAndExpandData() blocks this
  // view's signals, so states it applies do not come back through here.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) {
    source_.didExpand(i.data(FindDataSource::GroupKeyRole).toString(), true);
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
    source_.didExpand(i.data(FindDataSource::GroupKeyRole).toString(), false);
  });
  // A null search string means "open without a search"; an empty but non-null one still takes the
  // call with a search. openResultsWithApplication() depends on this difference, so test with
  // isNull(), not isEmpty().
  opener_ = [](const QUrl& url, const QString& app, bool deactivate, const QString& search) {
    return search.isNull() ? services::openURL(url, app, deactivate) : services::openURL(url, app, deactivate, search);
  };
  revealer_ = [](const QString& path) { return services::selectFilesInFileViewer({path}); };
  source_.registerView(this);
  // A message that a drag or a copy could not hand over is said in the
  // preview.
  if (auto* results = dynamic_cast<FindDataSource*>(&source_))
    results->setMessageUnavailableHandler([view = QPointer<FindView>(this)](const FindResultRef& r, const QString& text) {
      // The handler stays with the source and may be called after this view is destroyed; the
      // guarded pointer is null by then and the call does nothing.
      if (view) view->messageUnavailable(r, text);
    });
  sourceModel_ = source_.itemModel();
  // Records whether there was a model at the start, so that the destructor can tell a source that
  // never had one from a source whose model has since gone. In both cases sourceModel_ reads as
  // null.
  sourceHasModel_ = sourceModel_ != nullptr;
}

FindView::~FindView() {
  // The panel that owns the list may outlive the data source at exit; a
  // source whose model is gone has nothing left to unregister from.
  if (!sourceHasModel_ || sourceModel_) source_.unregisterView(this);
  // The arguments have to match those in connectSnapshotNotifications() for the connection to be
  // found and removed.
  QDBusConnection::sessionBus().disconnect(QString(), QString::fromLatin1(download_helper::NotificationObjectPath),
                                           QString::fromLatin1(download_helper::NotificationInterface),
                                           QString::fromLatin1(download_helper::SnapshotDidDownloadNotification),
                                           this, SLOT(didDownloadSnapshot(QString)));
}

void FindView::setPreview(FindPreview* preview) { preview_ = preview; }

FindPreview* FindView::preview() const { return preview_; }

// ---- IResultView ----

void FindView::prepareViews() {
  delegate_.invalidate();
  viewport()->update();
}

// Searches the model from the top, comparing group keys for a group and result references for a
// result. The root item, a missing model and an item not in the list give an invalid index, which
// callers must check. The cost grows with the number of results, so avoid calling it per row.
QModelIndex FindView::indexForItem(const ResultItem& item) const {
  const QAbstractItemModel* m = model();
  if (!m || item.isRoot()) return {};
  for (int g = 0; g < m->rowCount(); ++g) {
    const QModelIndex group = m->index(g, 0);
    if (item.isGroup()) {
      if (group.data(FindDataSource::GroupKeyRole).toString() == item.groupKey) return group;
      // A group is never found among the children, so they are skipped.
      continue;
    }
    for (int r = 0; r < m->rowCount(group); ++r) {
      const QModelIndex i = m->index(r, 0, group);
      if (i.data(FindDataSource::ResultRole).value<FindResultRef>() == item.result) return i;
    }
  }
  return {};
}

void FindView::selectItem(const ResultItem& item) {
  const QModelIndex i = indexForItem(item);
  if (!i.isValid() || !(i.flags() & Qt::ItemIsSelectable)) return;
  if (selectionModel()->isSelected(i)) return;  // redundant calls are dropped
  selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FindView::deselectAll() {
  if (selectionModel()) selectionModel()->clearSelection();
}

// Single selection means the first selected row is the only one. A row with a group key gives a
// group item, another row gives its result, and no selection gives a default item, which
// updateSelection() treats as "nothing to show".
ResultItem FindView::selectedItem() const {
  if (!selectionModel()) return {};
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return {};
  const QModelIndex i = rows.first();
  const QVariant key = i.data(FindDataSource::GroupKeyRole);
  if (key.isValid()) return ResultItem{key.toString(), nullptr};
  return ResultItem{QString(), i.data(FindDataSource::ResultRole).value<FindResultRef>()};
}

// An item can be in the model and still have no row: a result inside a collapsed group is found by
// indexForItem() but counts as absent here.
bool FindView::hasRowForItem(const ResultItem& item) const {
  const QModelIndex i = indexForItem(item);
  return i.isValid() && (!i.parent().isValid() || isExpanded(i.parent()));
}

// indexBelow() steps through the rows as laid out, so results in collapsed groups are not counted.
// Two groups with 3 results each, one of them collapsed, give 2 + 3 = 5.
int FindView::numberOfRows() const {
  int n = 0;
  for (QModelIndex i = model() ? model()->index(0, 0) : QModelIndex(); i.isValid(); i = indexBelow(i)) ++n;
  return n;
}

// `row` counts headers and results alike, from 0, in the same order as numberOfRows(). A row past
// the end scrolls nowhere.
void FindView::scrollRowToVisible(int row) {
  QModelIndex i = model() ? model()->index(0, 0) : QModelIndex();
  for (int n = 0; i.isValid() && n < row; ++n) i = indexBelow(i);
  if (i.isValid()) scrollTo(i);
}

bool FindView::isGroupExpanded(const QString& groupKey) const { return isExpanded(indexForItem({groupKey, nullptr})); }

double FindView::rowHeight() const { return delegate_.rowHeight(); }

// ---- the selection ----

FindResultList FindView::selectedResults() const {
  // Group rows carry no result and are left out, so the list can be empty although a row is
  // selected.
  FindResultList out;
  if (!selectionModel()) return out;
  for (const QModelIndex& i : selectionModel()->selectedRows())
    if (FindResultRef r = i.data(FindDataSource::ResultRole).value<FindResultRef>()) out.append(r);
  return out;
}

// The answer has three forms. No value means the result is not a message and the caller should use
// the result's own URL; a file URL points to the message's copy; an empty URL means the message
// could not be copied and must be skipped. In the last case the preview and a beep have already
// told the user, so callers need not report it again.
std::optional<QUrl> FindView::messageURL(const FindResultRef& r) const {
  const MessageCopy copy = copyOfMessage(*r, source_.vesmor());
  switch (copy.status) {
    case MessageCopy::Status::NotAMessage:
      return std::nullopt;
    case MessageCopy::Status::Copied:
      return QUrl::fromLocalFile(copy.path);
    case MessageCopy::Status::Changed:
      // The lookup is const for its callers, but reporting changes the preview, hence the cast.
      const_cast<FindView*>(this)->messageUnavailable(r, mailboxChangedText());
      return QUrl();
    case MessageCopy::Status::Failed:
    case MessageCopy::Status::Outdated:
      const_cast<FindView*>(this)->messageUnavailable(r, copy.reason);
      return QUrl();
  }
  return QUrl();
}

void FindView::messageUnavailable(const FindResultRef& r, const QString& text) {
  if (preview_) preview_->showUnavailable(r, text);
  ui::systemBeep();
}

QList<QUrl> FindView::documentURLs() const {
  QList<QUrl> out;
  for (const FindResultRef& r : selectedResults()) {
    const std::optional<QUrl> message = messageURL(r);
    // An unavailable message yields an empty URL and is dropped; it must not fall back to
    // documentURL(), which is meant for results that are not messages.
    if (const QUrl u = message ? *message : r->documentURL(); !u.isEmpty()) out.append(u);
  }
  return out;
}

QList<QUrl> FindView::resolvedDocumentURLs() const {
  QList<QUrl> out;
  for (const FindResultRef& r : selectedResults()) {
    const std::optional<QUrl> message = messageURL(r);
    if (const QUrl u = message ? *message : r->resolvedDocumentURL(); !u.isEmpty()) out.append(u);
  }
  return out;
}

void FindView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTreeView::selectionChanged(selected, deselected);
  repaintSelection();
  emit selectionDidChange();
  // While the selection is locked no preview update is scheduled, but the repaint and the signal
  // above still happen.
  if (lockedSelection_ == 0) selectionTimer_.start();  // restarts a pending one
}

// Runs from the timer or directly from reloadAndExpandData(); stopping the timer keeps a direct
// call from being followed by a second, pending one. Selecting a group header leaves the preview
// as it is, while an empty selection clears it.
void FindView::updateSelection() {
  if (lockedSelection_ != 0) return;
  selectionTimer_.stop();
  const ResultItem item = selectedItem();
  if (preview_ && (item.result || item.isRoot())) preview_->setResult(item.result);
}

void FindView::repaintSelection() { viewport()->update(); }

void FindView::focusInEvent(QFocusEvent* event) {
  QTreeView::focusInEvent(event);
  repaintSelection();
}

void FindView::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  repaintSelection();
}

// ---- display ----

void FindView::initRowHeight() {
  // Uniform rows: the delegate's size hint carries the height; the spacing
  // is drawn as part of each row.
  setIconSize(delegate_.iconSize());
  doItemsLayout();
}

// The order matters: the delegate needs the new setting before initRowHeight() asks it for sizes,
// and the rows are refreshed last.
void FindView::setIconPreviews(bool yes) {
  settings_.setIconPreviews(yes);
  delegate_.setIconPreviews(yes);
  initRowHeight();
  reloadAndExpandData();
}

void FindView::setAdditionalDetails(bool yes) {
  settings_.setAdditionalDetails(yes);
  delegate_.setAdditionalDetails(yes);
  initRowHeight();
  reloadAndExpandData();
}

void FindView::reloadAndExpandData() {
  delegate_.invalidate();
  const QAbstractItemModel* m = model();
  if (m) {
    const QSignalBlocker block(this);  // applying the defaults stores nothing
    for (const QString& key : source_.orderedRootItems()) {
      const QModelIndex i = indexForItem({key, nullptr});
      if (!i.isValid()) continue;
      // The setting's name is built from the group key: for the key "Web" it is "Web Expanded".
      const bool expand = settings_.defaults().boolForKey(QStringLiteral("%1 Expanded").arg(key), true);
      if (expand != isExpanded(i)) setExpanded(i, expand);
    }
  }
  viewport()->update();
  // Called directly instead of through the timer, so the preview follows a reload at once.
  updateSelection();
}

// Unlike reloadAndExpandData() this leaves signals on, so the change reaches the source through
// the expanded and collapsed connections made in the constructor.
void FindView::showHide(const QString& groupKey) {
  const QModelIndex i = indexForItem({groupKey, nullptr});
  if (i.isValid()) setExpanded(i, !isExpanded(i));
}

QRect FindView::showHideRectForGroup(const QString& groupKey) const {
  const QModelIndex i = indexForItem({groupKey, nullptr});
  if (!i.isValid()) return {};
  return delegate_.showHideRect(visualRect(i), isExpanded(i));
}

// Gives a null string for a result row and for empty space. With `onButton` set, a point on a
// header but outside its Show/Hide title also counts as no group.
QString FindView::groupKeyAt(const QPoint& pos, bool onButton) const {
  const QModelIndex i = indexAt(pos);
  const QVariant key = i.data(FindDataSource::GroupKeyRole);
  if (!key.isValid()) return QString();
  if (onButton && !delegate_.showHideRect(visualRect(i), isExpanded(i)).contains(pos)) return QString();
  return key.toString();
}

// ---- mouse and keys ----

void FindView::mousePressEvent(QMouseEvent* event) {
  pressedGroup_ = event->button() == Qt::LeftButton ? groupKeyAt(event->position().toPoint(), true) : QString();
  if (!pressedGroup_.isEmpty()) {  // the button takes the click
    delegate_.setPressedGroup(pressedGroup_);
    viewport()->update();
    // The tree view does not see this press, so using the button neither selects the header nor
    // starts a drag. pressedGroup_ then makes mouseReleaseEvent() keep the matching release from
    // it too.
    return;
  }
  QTreeView::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
}

void FindView::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressedGroup_.isEmpty()) {
    const QString key = pressedGroup_;
    pressedGroup_.clear();
    delegate_.setPressedGroup(QString());
    viewport()->update();
    // The group toggles only when the release is over the button that was pressed; moving off it
    // before letting go cancels the click.
    if (groupKeyAt(event->position().toPoint(), true) == key) showHide(key);
    return;
  }
  QTreeView::mouseReleaseEvent(event);
}

void FindView::mouseMoveEvent(QMouseEvent* event) {
  const QString hovered = groupKeyAt(event->position().toPoint(), true);
  delegate_.setHoveredGroup(hovered);
  viewport()->update();
  QTreeView::mouseMoveEvent(event);
}

void FindView::leaveEvent(QEvent* event) {
  delegate_.setHoveredGroup(QString());
  viewport()->update();
  QTreeView::leaveEvent(event);
}

void FindView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex i = indexAt(event->position().toPoint());
  if (!groupKeyAt(event->position().toPoint(), true).isEmpty()) return;  // a quick second click on the button
  doubleClickedResult(true, event->modifiers(), i);
}

// The clicked index is checked only for clicks in the list, where a header or empty space beeps.
// What opens is the selection, not that index, which is why the keyboard path can leave it out.
void FindView::doubleClickedResult(bool fromList, Qt::KeyboardModifiers modifiers, const QModelIndex& clicked) {
  if (fromList && !clicked.data(FindDataSource::ResultRole).value<FindResultRef>()) {
    ui::systemBeep();
    return;
  }
  // Masking drops flags such as the keypad's before the comparison. Ctrl with the keypad's Enter
  // still equals Ctrl alone and passes false for `deactivate`, whereas Ctrl+Shift or no modifier
  // passes true.
  const Qt::KeyboardModifiers held = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                                  Qt::MetaModifier);
  openResultsWithApplication(QString(), held != Qt::ControlModifier);
}

// Keys are offered in a fixed order: print, then the opening keys, then keyHandler_, and last the
// tree view. A handler therefore never receives Return, Enter or Right, and a key it accepts does
// not move the selection.
void FindView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Print)) {
    print();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Right:
      doubleClickedResult(false, event->modifiers());
      return;
    default:
      break;
  }
  if (keyHandler_ && keyHandler_(event)) return;
  QTreeView::keyPressEvent(event);
}

void FindView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex i = indexAt(event->pos());
  // The clicked row is selected first; a group row has no menu.
  const FindResultRef clicked = i.data(FindDataSource::ResultRole).value<FindResultRef>();
  if (!clicked) return;
  // menu() and its commands work on the selection, so without this step they would act on
  // whichever row was selected before.
  selectItem(ResultItem{QString(), clicked});
  if (QMenu* m = menu()) {
    // popup() returns while the menu is still open, so the menu has to delete itself when it
    // closes.
    m->setAttribute(Qt::WA_DeleteOnClose);
    m->popup(event->globalPos());
  }
}

// The requested actions are ignored in favour of copy and link. The base call returns when the
// drag has ended, so the dragging flags hold for its whole duration and are reset afterwards.
void FindView::startDrag(Qt::DropActions) {
  dragging_ = true;
  delegate_.setDragging(true);
  QTreeView::startDrag(Qt::CopyAction | Qt::LinkAction);
  delegate_.setDragging(false);
  dragging_ = false;
}

// ---- commands ----

QMenu* FindView::menu() {
  // Returns null unless a result is selected. Otherwise each call builds a new menu, a child of
  // this view; the caller arranges for its earlier deletion, as contextMenuEvent() does.
  const FindResultRef result = selectedItem().result;
  if (!result) return nullptr;
  const QString url = result->stringURL();
  const bool file = isFileStringURL(url);
  const bool web = web::isHTTPStringURL(url);
  const bool pellagon = isPellagonAvailable();
  auto* m = new QMenu(this);
  connect(addCommand(m, tr("Open"), "openResult:", QKeySequence(Qt::CTRL | Qt::Key_O)), &QAction::triggered, this,
          [this] { openResult(); });
  auto* openWithMenu = new QMenu(tr("Open With"), m);
  QAction* openWith = m->addMenu(openWithMenu);
  openWith->setObjectName(QStringLiteral("openWith"));
  // Filled when the submenu opens, because finding the applications calls for document URLs, and
  // for messages those require copies to be made.
  connect(openWithMenu, &QMenu::aboutToShow, this, [this, openWithMenu] { fillOpenWithMenu(openWithMenu); });
  if (file) {
    m->addSeparator();
    connect(addCommand(m, tr("Show in File Manager"), "reveal:", QKeySequence(Qt::CTRL | Qt::Key_R)), &QAction::triggered,
            this, [this] { reveal(); });
    // A path starting with a slash is not an HTTP address, so this item and the one for web
    // results below do not appear in the same menu.
    if (pellagon) {
      m->addSeparator();
      connect(addCommand(m, tr("Add to Pellagon"), "addToPellagon:"), &QAction::triggered, this,
              [this] { addToPellagon(); });
    }
  }
  // The browser's reading list cannot be reached on this desktop: its item
  // is not offered.
  if (web && pellagon) {
    m->addSeparator();
    connect(addCommand(m, tr("Add to Pellagon"), "addToPellagon:"), &QAction::triggered, this,
            [this] { addToPellagon(); });
  }
  m->addSeparator();
  connect(addCommand(m, tr("Copy"), "copy:", QKeySequence(Qt::CTRL | Qt::Key_C)), &QAction::triggered, this,
          [this] { copy(); });
  m->addSeparator();
  connect(addCommand(m, tr("Print…"), "print:", QKeySequence(QKeySequence::Print)), &QAction::triggered, this,
          [this] { print(); });
  // Enabled states are set once, while building; a selection that changes under an open menu does
  // not update them.
  for (QAction* a : m->actions()) a->setEnabled(validateMenuItem(a));
  return m;
}

bool FindView::validateMenuItem(const QAction* item) const {
  const QString name = item->objectName();
  if (name == QLatin1String("copy:") || name == QLatin1String("reveal:") || name == QLatin1String("openResult:"))
    return selectionModel() && !selectionModel()->selectedRows().isEmpty();
  return true;
}

void FindView::fillOpenWithMenu(QMenu* submenu) {
  submenu->clear();
  ui::addItemsForDefaultApplication(submenu, services::defaultApplicationPathForURLs(documentURLs()),
                                    services::applicationsForURLs(resolvedDocumentURLs()), "openWith", this);
}

// An empty `application` means the default one. For each result the URL comes from its UUID, from
// a message copy or from the result itself, tried in that order, and a result left without a URL
// is skipped while the others still open.
void FindView::openResultsWithApplication(const QString& application, bool deactivate) {
  const QString search = source_.searchString();
  for (const FindResultRef& r : selectedResults()) {
    QUrl url;
    // The item's own scheme is used only when no application was chosen; a chosen application gets
    // a document URL instead.
    if (application.isEmpty() && (r->typeMask() & kPellagonTypeMask)) {
      if (!r->UUID().isEmpty()) {
        url = QUrl(QStringLiteral("%1://%2").arg(kPellagonScheme, r->UUID()), QUrl::StrictMode);
        // Strict parsing rejects a UUID that does not fit into a URL as it stands; it is then
        // tried percent-encoded, and if that fails too the result is skipped.
        if (!url.isValid())
          url = QUrl(QStringLiteral("%1://%2").arg(kPellagonScheme, QString::fromLatin1(QUrl::toPercentEncoding(r->UUID()))),
                     QUrl::StrictMode);
        if (!url.isValid()) continue;
      } else {
        url = r->documentURL();
      }
    } else if (const std::optional<QUrl> message = messageURL(r)) {
      url = *message;
    } else {
      url = application.isEmpty() ? r->documentURL() : r->resolvedDocumentURL();
    }
    if (url.isEmpty()) continue;
    // Documents of these kinds open at the search: the viewer starts with
    // its own find option where it has one.
    const bool withSearch = (r->typeMask() & kOpenWithSearchStringTypeMask) != 0;
    // Results outside the search mask pass a null string, which the default opener_ takes as no
    // search. For those inside it, a null search text is replaced by a non-null one to keep them
    // on the search path.
    opener_(url, application, deactivate, withSearch ? (search.isNull() ? QStringLiteral("") : search) : QString());
  }
}

void FindView::openResult(QAction*) { openResultsWithApplication(QString(), true); }

void FindView::openWith(QAction* item) {
  if (!item) return;
  // Only an entry with a non-zero tag has its data used as the application; a zero tag opens with
  // the default one.
  openResultsWithApplication(ui::tagOf(item) != 0 ? item->data().toString() : QString(), true);
}

void FindView::reveal(QAction*) {
  bool failed = false;
  for (const FindResultRef& r : selectedResults()) {
    QString url = r->stringURL();
    // A message of an mbox shows its mbox file.
    if (const std::optional<services::MboxMessageRef> message = services::mboxMessageOfKey(url)) url = message->mbox;
    // Results that are not files are passed over without counting as failures. Failures are
    // collected so that several of them give one beep.
    if (isFileStringURL(url) && !revealer_(url)) failed = true;
  }
  if (failed) ui::systemBeep();
}

// Sorts the selection into file paths and web entries and sends each kind in a single call;
// results of neither kind are left out.
void FindView::addToPellagon(QAction*) {
  QStringList paths;
  QVariantList items;
  for (const FindResultRef& r : selectedResults()) {
    const QString url = r->stringURL();
    if (isFileStringURL(url)) paths.append(url);
    else if (web::isHTTPStringURL(url))
      items.append(QVariantMap{{QStringLiteral("URL"), url}, {QStringLiteral("TITLE"), r->displayName()}});
  }
  if (!paths.isEmpty()) services::addFilesToPellagon(paths);
  if (!items.isEmpty()) services::addStrivaneItemsToPellagon(items);
}

void FindView::copy(QAction*) {
  auto* data = new QMimeData;
  // Until the clipboard takes it, the data object belongs to this method and must be deleted on
  // failure. The clipboard's previous content then stays untouched.
  if (!source_.writeResults(selectedResults(), data)) {
    delete data;
    ui::systemBeep();
    return;
  }
  QGuiApplication::clipboard()->setMimeData(data);
}

void FindView::print(QAction*) { ui::print(this); }

// ---- printing ----

QSizeF FindView::printedSize() const {
  // Uniform rows: every row, header or result, is the delegate's pitch.
  return QSizeF(viewport()->width(), double(numberOfRows()) * delegate_.rowHeight());
}

// Moves a page's end up to the last whole row so that no row is split. With a pitch of 40 and a
// bottom of 730, floor(18.25) * 40 gives 720. If no row boundary lies below `top`, as with a page
// from 0 to 30, the bottom stays at 30; otherwise the page would have no height.
double FindView::adjustPrintedPageBottom(double top, double bottom) const {
  const double pitch = delegate_.rowHeight();
  if (pitch <= 0) return bottom;
  const double boundary = std::floor(bottom / pitch) * pitch;
  return boundary > top ? boundary : bottom;
}

// Paints the rows that touch `source`, shifted so that its top left corner lands on the painter's
// origin. With a pitch of 40 and a source from 720 to 1440, the row at 680 ends at 720 and is
// skipped, drawing starts at 720, and the row at 1440 ends the loop.
void FindView::drawPrintedRect(QPainter& painter, const QRectF& source) {
  const int width = viewport()->width();
  const int pitch = delegate_.rowHeight();
  painter.save();
  painter.translate(-source.topLeft());
  QStyleOptionViewItem base;
  initViewItemOption(&base);
  // Selection, focus and hover belong to the screen and are removed so that they do not show on
  // paper.
  base.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
  // Paper is white: the rows take their print colours while the printout
  // is drawn.
  delegate_.setPrinting(true);
  // Returns the shared delegate to screen colours on leaving the method, whichever way that
  // happens; the next screen repaint uses the same delegate.
  const auto screenColors = qScopeGuard([this] { delegate_.setPrinting(false); });
  int y = 0;
  for (QModelIndex i = model() ? model()->index(0, 0) : QModelIndex(); i.isValid(); i = indexBelow(i), y += pitch) {
    if (y + pitch <= source.top()) continue;
    if (y >= source.bottom()) break;
    QStyleOptionViewItem row = base;
    row.rect = QRect(0, y, width, pitch);
    delegate_.paint(&painter, row, i);
  }
  painter.restore();
}

std::optional<ui::PrintInfo> FindView::viewPrintInfo() const {
  ui::PrintInfo info = ui::PrintInfo::printInfoPaginatedHorizontal(ui::PrintInfo::Fit, true);
  info.verticallyCentered = false;
  info.setMarginsToImageablePageBounds();
  return info;
}

// ---- snapshots ----

bool FindView::connectSnapshotNotifications() {
  // The empty service name accepts the signal from any sender at this object path. The result is
  // false when the connection could not be made.
  return QDBusConnection::sessionBus().connect(
      QString(), QString::fromLatin1(download_helper::NotificationObjectPath),
      QString::fromLatin1(download_helper::NotificationInterface),
      QString::fromLatin1(download_helper::SnapshotDidDownloadNotification), this, SLOT(didDownloadSnapshot(QString)));
}

bool FindView::shouldUpdateSnapshot(const QString& stringURL, const QString& category) const {
  for (const FindResultRef& r : source_.resultsForCategory(category))
    if (r->stringURL() == stringURL) return true;
  return false;
}

void FindView::didDownloadSnapshot(const QString& stringURL) {
  // The categories are searched only while icon previews are on, since otherwise the rows show no
  // snapshots to refresh.
  if (iconPreviews() && (shouldUpdateSnapshot(stringURL, QStringLiteral("Web")) ||
                         shouldUpdateSnapshot(stringURL, QStringLiteral("Engines")))) {
    snapshots_.refreshCachedImageForStringURL(stringURL);
    ++snapshotRedraws_;
    prepareViews();
  }
  // Checked apart from the rows, so the preview is renewed even with icon previews off. The cached
  // image is refreshed before updatePreview() rebuilds the picture. A result that is still pending
  // is not compared here, only the one shown.
  if (preview_ && preview_->result() && preview_->result()->stringURL() == stringURL) {
    snapshots_.refreshCachedImageForStringURL(stringURL);
    preview_->updatePreview();
  }
}

}  // namespace orvix::app
