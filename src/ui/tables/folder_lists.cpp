/*
 * Carries a folder list from input to painted row. Paths arrive by drop, chooser or setFolders;
 * the data source stores them as strings, sorts them by last component and reloads its views with
 * the selection cleared. addFolders does not sort, so its callers go on to didChangeFoldersInView,
 * which does and which a subclass can override. For painting, the delegate fetches a row's path
 * through PathRole, fills a short-lived cell and lets it ask the shared count callback for the
 * badge. Refused folders and failed reveals end in systemBeep.
 */
#include "ui/tables/folder_lists.h"

#include <QApplication>
#include <QCollator>
#include <QLocale>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "services/icons/workspace_icons.h"
#include "services/tilde_paths.h"
#include "services/workspace/workspace.h"
#include "services/workspace_file_types.h"
#include "ui/imaging/colors.h"
#include "ui/imaging/system_fonts.h"
#include "ui/menus/file_panels.h"
#include "ui/tables/beep.h"
#include "ui/widgets/image_and_text_cell.h"

namespace orvix::ui {

namespace {

// Built on first use, so the callback can be installed at any time, even while other statics are
// being set up.
NumberOfItemsForPath& countCallback() {
  static NumberOfItemsForPath callback;
  return callback;
}

// Trailing slashes go first, otherwise "/a/b/" would give an empty name instead of "b". The loop
// leaves "/" alone, and that path then yields an empty string because nothing follows its slash.
// Text without a slash comes back whole.
QString lastComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  const qsizetype slash = p.lastIndexOf(u'/');
  return slash < 0 ? p : p.mid(slash + 1);
}

bool isPath(const QString& text) { return text.startsWith(u'/') || text.startsWith(u'~'); }


}  // namespace

QFileDialog* beginAddFoldersPanel(QWidget* window, std::function<void(const QStringList& paths)> chosen) {
  // release() gives up the unique_ptr, so from here on the completion handler is what frees the
  // dialog.
  QFileDialog* dialog = openPanelForSelectingMultipleFolders().release();
  dialog->setWindowTitle(QCoreApplication::translate("FolderTableView", "Add Folders"));
  dialog->setLabelText(QFileDialog::Accept, QCoreApplication::translate("FolderTableView", "Choose"));
  beginWithCompletionHandler(
      dialog,
      [dialog, chosen = std::move(chosen)](int result) {
        // Deletion is deferred, so the dialog is still alive when selectedFiles is read from it
        // below.
        dialog->deleteLater();
        if (result == QDialog::Accepted && chosen) chosen(dialog->selectedFiles());
      },
      window);
  return dialog;
}

void setNumberOfItemsForPathCallback(NumberOfItemsForPath callback) { countCallback() = std::move(callback); }

// Zero covers both a missing callback and an empty path, and badgeText turns it into no badge. The
// callback is not asked about an empty path.
uint64_t numberOfItemsForPath(const QString& path) {
  return countCallback() && !path.isEmpty() ? countCallback()(path) : 0;
}

// Parent folders have no say: /x/a and /y/a are equivalent and neither sorts before the other.
bool folderPathLessThan(const QString& a, const QString& b) {
  // The C locale collates by code points; names then collate as in English.
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
  QCollator collator(locale);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Runs of digits compare as numbers, so "Project 9" comes before "Project 10"; character by
  // character, the '1' would put "Project 10" first.
  collator.setNumericMode(true);
  return collator.compare(lastComponent(a), lastComponent(b)) < 0;
}

// --- FolderDataSource ------------------------------------------------------------------

FolderDataSource::FolderDataSource(TableView* view, const QString& folderColumnIdentifier, QObject* parent)
    : SimpleTableDataSource(parent), folderColumnIdentifier_(folderColumnIdentifier) {
  // Without a view this is a plain model, which is how sharedInstance is built.
  if (!view) return;
  addView(view);
  if (view->model() != this) view->setModel(this);
  view->setAcceptDrops(true);
  view->setDragDropMode(QAbstractItemView::DropOnly);
  view->setDropIndicatorShown(false);
  int column = view->columnWithIdentifier(folderColumnIdentifier);
  // A negative column falls back to the first one, so some column still gets the folder cell.
  if (column < 0) column = 0;
  // The delegate is parented to the view because a view does not take ownership of a delegate set
  // on it.
  view->setItemDelegateForColumn(column, new FolderCellDelegate(view));
  view->verticalHeader()->setDefaultSectionSize(22);
  view->sizeLastColumnToFit();
}

FolderDataSource& FolderDataSource::sharedInstance() {
  static std::unique_ptr<FolderDataSource> instance(new FolderDataSource);
  return *instance;
}

QStringList FolderDataSource::folders() const {
  QStringList out;
  for (const QVariant& v : allObjects()) out << v.toString();
  return out;
}

// Unlike addFolders, this checks nothing on disk: missing folders, links and duplicates stay in
// the list as they were given.
void FolderDataSource::setFolders(const QStringList& paths) {
  QVariantList list;
  for (const QString& p : paths) list << services::expandTildeInPath(p);
  setArray(list);
  reloadFolders();
}

// Appends without sorting, so a true result has to be followed by didChangeFoldersInView, as
// acceptDrop and addChosenFolders do.
bool FolderDataSource::addFolders(const QStringList& paths) {
  bool any = false;
  for (const QString& given : paths) {
    if (given.isEmpty()) continue;
    // canonicalFilePath resolves links and ".." and is empty for a path that does not exist. The
    // next test therefore drops missing folders as well as a link that leads to "/".
    const QString resolved = QFileInfo(services::expandTildeInPath(given)).canonicalFilePath();
    if (resolved.isEmpty() || resolved == u"/") continue;
    if (!QFileInfo(resolved).isDir()) continue;
    // Set before the duplicate test, so a folder that is already listed counts as usable and
    // causes no beep.
    any = true;
    if (!containsObject(resolved)) addObject(resolved);
  }
  return any;
}

void FolderDataSource::reloadFolders() {
  sortUsing([](const QVariant& a, const QVariant& b) { return folderPathLessThan(a.toString(), b.toString()); });
  // Sorting can move rows, and a kept row number could then mean another folder, so the selection
  // is emptied.
  reloadViewsAndSelectRowIndexes({});
}

void FolderDataSource::didChangeFoldersInView(QAbstractItemView*) { reloadFolders(); }

// Only the row is looked at, so every column of a row answers with the same folder.
QVariant FolderDataSource::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0) return QVariant();
  const QString path = objectAtIndex(index.row()).toString();
  switch (role) {
    case Qt::DisplayRole:
      return path.isEmpty() ? QString() : lastComponent(path);
    case Qt::ToolTipRole:
    case PathRole:
      return path.isNull() ? QVariant() : QVariant(path);
    default:
      return QVariant();
  }
}

// Rows accept drops so that releasing over a row works like releasing beside it; the target row is
// ignored and the folder goes to its sorted place.
Qt::ItemFlags FolderDataSource::flags(const QModelIndex& index) const {
  return (SimpleTableDataSource::flags(index) & ~Qt::ItemIsEditable) | Qt::ItemIsDropEnabled;
}

QStringList FolderDataSource::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* FolderDataSource::mimeData(const QModelIndexList& indexes) const {
  // An index arrives for each selected cell, so a row can occur several times. Indexes in rows 2,
  // 0 and 0 become rows 0 and 2, which copies each folder once and in list order.
  QList<int> rows;
  for (const QModelIndex& index : indexes)
    if (index.isValid() && !rows.contains(index.row())) rows << index.row();
  std::sort(rows.begin(), rows.end());
  QList<QUrl> urls;
  QStringList paths;
  for (int row : rows) {
    const QString path = objectAtIndex(row).toString();
    if (path.isEmpty()) continue;
    urls << QUrl::fromLocalFile(path);
    paths << path;
  }
  if (urls.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setUrls(urls);
  data->setText(paths.join(u'\n'));
  return data;
}

Qt::DropActions FolderDataSource::supportedDropActions() const { return Qt::CopyAction; }

// While dragging, only the presence of URLs is checked. Whether they name usable folders is
// settled at the drop, when addFolders asks the file system.
bool FolderDataSource::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
  return data && data->hasUrls();
}

// The model is not told which view received the drop, so the first registered one stands in for
// it. The base didChangeFoldersInView ignores the view and reloads them all.
bool FolderDataSource::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) {
  return acceptDrop(data, views().isEmpty() ? nullptr : views().first());
}

// Null data or data without local files leaves the path list empty; addFolders then returns false
// and the drop is refused with a beep. Remote URLs beside a usable folder are skipped silently.
bool FolderDataSource::acceptDrop(const QMimeData* data, QAbstractItemView* view) {
  QStringList paths;
  if (data)
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
  if (!addFolders(paths)) {
    systemBeep();
    return false;
  }
  didChangeFoldersInView(view);
  return true;
}

// --- FolderTableView ---------------------------------------------------------------------

FolderTableView::FolderTableView(QWidget* parent) : TableView(parent) {
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
}

std::unique_ptr<QMenu> FolderTableView::menuForEvent(const QPoint& viewportPos) {
  // Has to come first, because it settles the selection that the count below and the reveal action
  // read.
  handleMenuEvent(viewportPos);
  if (countOfSelection() == 0) return nullptr;
  auto menu = std::make_unique<QMenu>();
  QAction* reveal = menu->addAction(QCoreApplication::translate("FolderTableView", "Show in File Manager"));
  // The selection is read when the item is triggered, not when the menu is built. With the table
  // as context, the connection ends when the table is destroyed.
  connect(reveal, &QAction::triggered, this, [this] { revealFolderAction(); });
  return menu;
}

void FolderTableView::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu = menuForEvent(event->pos());
  // exec returns only after the menu has closed, so the local unique_ptr keeps it alive while it
  // is shown.
  if (menu) menu->exec(event->globalPos());
}

QFileDialog* FolderTableView::addFolderAction() {
  // The table may be destroyed while the panel is open. The guarded pointer then turns null and
  // the choice is dropped.
  QPointer<FolderTableView> table(this);
  return beginAddFoldersPanel(window(), [table](const QStringList& paths) {
    if (table) table->addChosenFolders(paths);
  });
}

void FolderTableView::addChosenFolders(const QStringList& paths) {
  FolderDataSource* source = dataSource();
  // dataSource() casts the model, so it is null without a model or with one of another class.
  if (!source) return;
  if (!source->addFolders(paths)) {
    systemBeep();
    return;
  }
  source->didChangeFoldersInView(this);
}

void FolderTableView::removeFolderAction() {
  FolderDataSource* source = dataSource();
  if (!source) return;
  // The loop works with paths, not row numbers, so one removal does not shift what is still to be
  // removed.
  for (const QVariant& path : source->selectedObjectsInTableView(this)) source->removeObject(path);
  source->didChangeFoldersInView(this);
}

bool FolderTableView::revealFolderAction() {
  FolderDataSource* source = dataSource();
  if (!source) return false;
  bool all = true;
  // The call stands left of &&, so every folder is tried even after a failure; swapped, the first
  // failure would skip the rest. An empty selection returns true without a beep.
  for (const QVariant& path : source->selectedObjectsInTableView(this))
    all = services::selectFilesInFileViewer({services::expandTildeInPath(path.toString())}) && all;
  if (!all) systemBeep();
  return all;
}

// --- FileCell -------------------------------------------------------------------------------

FileCell::FileCell() : font_(smallBoldSystemFont()) {}

// The tilde is expanded for the type lookup alone; path_ keeps the text as given.
void FileCell::setPath(const QString& path) {
  setPath(path, isPath(path) ? services::fileTypeForPath(services::expandTildeInPath(path)) : QString());
}

void FileCell::setPath(const QString& path, const QString& fileType) {
  const QString stored = path.isEmpty() ? QString() : path;
  // The same path and type skip the icon lookup, except while a URL is set, which must be cleared.
  // The icon mode is not compared, so set it before the path or call cacheIcon afterwards.
  if (stored == path_ && fileType == fileType_ && !url_.isValid()) return;
  url_ = QUrl();
  path_ = stored;
  fileType_ = fileType;
  cacheIcon();
}

// Path and URL exclude each other: setting one clears the other, which lets copy() tell which of
// them the cell holds.
void FileCell::setURL(const QUrl& url) {
  if (url == url_) return;
  path_.clear();
  url_ = url;
  fileType_ = services::fileTypeForURL(url);
  cacheIcon();
}

// The file's own icon needs both a path and generic icons off. A cell set from a URL has no path,
// so it gets the type's icon in either mode. With neither source the image stays null, and
// drawIcon then reserves no strip.
void FileCell::cacheIcon() {
  icon_ = QImage();
  const QSize size(16, 16);
  if (!generic_ && !path_.isEmpty())
    icon_ = services::iconForFile(services::expandTildeInPath(path_), true, size);
  else if (!fileType_.isEmpty())
    icon_ = services::cachedIconForFileType(fileType_, true, size);
}

std::unique_ptr<FileCell> FileCell::copy() const {
  auto cell = std::make_unique<FileCell>();
  // The icon mode goes first, because the setters below load an icon according to it.
  cell->generic_ = generic_;
  if (url_.isValid())
    cell->setURL(url_);
  else if (!path_.isEmpty())
    cell->setPath(path_, fileType_);
  cell->cacheIcon();
  return cell;
}

// Works from the file type and not from a loaded icon, so it needs no cell. With an icon and
// bounds 500 wide, the text wraps at 480; text measuring 100 by 14 then gives 120 by 20.
QSizeF FileCell::cellSizeForBounds(const QSizeF& bounds, const QFont& font, const QString& path) {
  const bool hasIcon = isPath(path) && !services::fileTypeForPath(services::expandTildeInPath(path)).isEmpty();
  const double icon = hasIcon ? 20 : 0;
  QSizeF text(0, 0);
  if (!path.isEmpty())
    text = QFontMetricsF(font)
               .boundingRect(QRectF(0, 0, std::max(0.0, bounds.width() - icon), bounds.height()), Qt::TextWordWrap, path)
               .size();
  if (hasIcon) return {text.width() + 20, std::max(20.0, text.height())};
  return text;
}

QRectF FileCell::drawIcon(QPainter& painter, const QRectF& frame) const {
  if (icon_.isNull()) return frame;
  const QRectF strip(frame.x(), frame.y(), 20, frame.height());
  const QSizeF size = icon_.deviceIndependentSize();
  // The icon is centred in the first 16 points of the strip, which leaves 4 as a gap before the
  // text. In a row 21 high, a 16-point icon starts at ceil(2.5) = 3, a whole offset.
  const QRectF target(strip.x() + (16 - size.width()) / 2, strip.y() + std::ceil((strip.height() - size.height()) / 2),
                      size.width(), size.height());
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.drawImage(target, icon_);
  painter.restore();
  return QRectF(frame.x() + 20, frame.y(), std::max(0.0, frame.width() - 20), frame.height());
}

void FileCell::drawString(QPainter& painter, const QRectF& frame, const QColor& textColor) const {
  if (text_.isEmpty()) return;
  painter.save();
  painter.setFont(font_);
  painter.setPen(textColor);
  const QString shown = QFontMetricsF(font_).elidedText(text_, elide_, frame.width());
  painter.drawText(frame, Qt::AlignLeft | Qt::AlignVCenter, shown);
  painter.restore();
}

// drawString is virtual, so FolderCell reuses this order of icon and text with its own text
// drawing.
void FileCell::drawInterior(QPainter& painter, const QRectF& frame, const QColor& textColor) const {
  drawString(painter, drawIcon(painter, frame), textColor);
}

// Asks the callback on each call and stores nothing, so a changed count shows at the next repaint.
QString FolderCell::badgeText() const {
  const uint64_t count = numberOfItemsForPath(path_);
  return count == 0 ? QString() : QString::number(count);
}

// Measures without painting. A badge 25.3 wide takes ceil(25.3) + 2 = 28 points off the right, so
// a 200-point frame leaves 172 for the name.
QRectF FolderCell::nameFrame(const QRectF& frame) const {
  const QString badge = badgeText();
  if (badge.isEmpty()) return frame;
  const double width = std::ceil(QFontMetricsF(smallBoldSystemFont()).horizontalAdvance(badge)) + 2;
  return QRectF(frame.x(), frame.y(), std::max(0.0, frame.width() - width), frame.height());
}

void FolderCell::drawInterior(QPainter& painter, const QRectF& frame, const QColor& textColor) const {
  // The badge is drawn before the icon and name, because it decides how much of the frame is left
  // for them.
  QRectF rest = frame;
  const QString badge = badgeText();
  if (!badge.isEmpty())
    rest = drawInfoWithString(
        painter, badge, frame,
        {.font = smallBoldSystemFont(), .centred = true, .right = 2, .color = Color::fromQColor(textColor)});
  FileCell::drawInterior(painter, rest, textColor);
}

// Uses the system font and middle elision whatever setFont and setLineBreakMode were given.
void FolderCell::drawString(QPainter& painter, const QRectF& frame, const QColor& textColor) const {
  if (text_.isEmpty()) return;
  painter.save();
  const QFont font = systemFont();
  painter.setFont(font);
  painter.setPen(textColor);
  painter.drawText(frame, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(font).elidedText(text_, Qt::ElideMiddle, frame.width()));
  painter.restore();
}

void FolderCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // The text is kept for the cell, then text and icon are cleared in the option; otherwise the
  // style would paint them too, underneath the cell's own drawing.
  const QString text = opt.text;
  opt.text.clear();
  opt.icon = QIcon();
  // Background and selection as the style draws them.
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  FolderCell cell;
  // Must precede setPath, which loads the icon by this mode; the row then shows the folder's own
  // icon.
  cell.setGenericCachedIcons(false);
  cell.setPath(index.data(FolderDataSource::PathRole).toString());
  cell.setText(text);
  const QColor color = opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
  cell.drawInterior(*painter, QRectF(opt.rect).adjusted(2, 0, -2, 0), color);
}

}  // namespace orvix::ui
