// The folder lists of the folders pane (indexed and excluded folders): a
// list model of absolute folder paths that accepts folders dropped as
// text/uri-list, the table with its add, remove and "Show in File Manager"
// commands, and the file and folder cells (16-point icon, name, the number
// of indexed items inside a folder).
//
// The folder cell asks the application for item counts through a callback
// that the application installs (setNumberOfItemsForPathCallback); without
// one, no count is shown.
#pragma once

#include <QFont>
#include <QImage>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/tables/simple_table_data_source.h"
#include "ui/tables/table_view.h"

class QFileDialog;

namespace orvix::ui {

// The number of indexed items inside a folder (0: no badge).
using NumberOfItemsForPath = std::function<uint64_t(const QString& path)>;
void setNumberOfItemsForPathCallback(NumberOfItemsForPath callback);
uint64_t numberOfItemsForPath(const QString& path);

// The "Add Folders" chooser (several folders at once, button "Choose") as
// a sheet on the window; the chosen paths go to `chosen`. The dialog is
// deleted after it closes.
QFileDialog* beginAddFoldersPanel(QWidget* window, std::function<void(const QStringList& paths)> chosen);

// Paths order by their last components the way file managers order names:
// case-insensitively, numbers by value.
bool folderPathLessThan(const QString& a, const QString& b);

class FolderDataSource : public SimpleTableDataSource {
  Q_OBJECT
 public:
  // Registers the view, becomes its model, gives the folder column a folder
  // cell, rows of 22 points, and lets the view accept dropped folders.
  explicit FolderDataSource(TableView* view = nullptr, const QString& folderColumnIdentifier = QString(),
                            QObject* parent = nullptr);
  static FolderDataSource& sharedInstance();

  // The paths as given (a leading tilde expanded); then reloadFolders.
  void setFolders(const QStringList& paths);
  // Adds the existing folders among the paths (links resolved; "/" and
  // duplicates left out). YES when at least one was an existing folder other
  // than "/", new or not.
  bool addFolders(const QStringList& paths);
  // Sorts the folders and reloads every view with no row selected.
  void reloadFolders();
  // After every change through the interface; subclasses save the list, then
  // call this.
  virtual void didChangeFoldersInView(QAbstractItemView* view);

  QString folderColumnIdentifier() const { return folderColumnIdentifier_; }
  void setFolderColumnIdentifier(const QString& id) { folderColumnIdentifier_ = id; }
  QStringList folders() const;

  // Rows hold paths: the display text is the last component, the tool tip
  // the full path, PathRole the path.
  static constexpr int PathRole = Qt::UserRole + 0x4A00;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  // The folders of the rows as file URLs (text/uri-list) and as text, one
  // path a line: what Copy puts on the clipboard. Null without a folder.
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  // Dropped folders go to addFolders; a drop that adds nothing usable beeps.
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  bool acceptDrop(const QMimeData* data, QAbstractItemView* view);

 private:
  QString folderColumnIdentifier_;
};

// The table of a folder list.
class FolderTableView : public TableView {
  Q_OBJECT
 public:
  explicit FolderTableView(QWidget* parent = nullptr);
  FolderDataSource* dataSource() const { return qobject_cast<FolderDataSource*>(model()); }

  // The context menu for a click at the point: the clicked row is selected
  // first; no menu without a selection, else one "Show in File Manager" item.
  std::unique_ptr<QMenu> menuForEvent(const QPoint& viewportPos);
  // Opens the folder chooser (beginAddFoldersPanel) on the table's window;
  // the chosen folders go to the data source. Returns the dialog.
  QFileDialog* addFolderAction();
  // Adds chosen folders (the chooser's answer): a beep when none is usable.
  void addChosenFolders(const QStringList& paths);
  void removeFolderAction();
  // Shows every selected folder in the file manager; one beep when any
  // failed. YES when all were shown.
  bool revealFolderAction();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// A file or folder with its icon and name, for list cells.
class FileCell {
 public:
  FileCell();
  virtual ~FileCell() = default;

  // A path (beginning with "/" or "~") gets its file type; other text none.
  void setPath(const QString& path);
  void setPath(const QString& path, const QString& fileType);
  // Clears the path; the type is the URL's.
  void setURL(const QUrl& url);
  QString path() const { return path_; }
  QUrl url() const { return url_; }
  QString fileType() const { return fileType_; }
  QImage icon() const { return icon_; }
  // YES: the shared icon of the file type; NO: the icon of the file itself.
  void setGenericCachedIcons(bool on) { generic_ = on; }
  bool genericCachedIcons() const { return generic_; }
  Qt::TextElideMode lineBreakMode() const { return elide_; }
  void setLineBreakMode(Qt::TextElideMode mode) { elide_ = mode; }
  QFont font() const { return font_; }
  void setFont(const QFont& font) { font_ = font; }
  QString text() const { return text_; }
  void setText(const QString& text) { text_ = text; }

  void cacheIcon();
  // A fresh cell with the same item and icon mode, default font and no text.
  std::unique_ptr<FileCell> copy() const;

  // Text size (width within the bounds minus the icon strip) plus a
  // 20-point icon strip when the path is a path with a file type.
  static QSizeF cellSizeForBounds(const QSizeF& bounds, const QFont& font, const QString& path);
  QSizeF cellSizeForBounds(const QSizeF& bounds) const { return cellSizeForBounds(bounds, font_, text_); }

  // Icon, then the text in the frame left of it.
  virtual void drawInterior(QPainter& painter, const QRectF& frame, const QColor& textColor) const;
  // Draws the 16-point icon in a 20-point strip at the left; the frame that
  // is left (the whole frame without an icon).
  QRectF drawIcon(QPainter& painter, const QRectF& frame) const;
  virtual void drawString(QPainter& painter, const QRectF& frame, const QColor& textColor) const;

 protected:
  QString path_;
  QString fileType_;
  QImage icon_;
  bool generic_ = true;
  Qt::TextElideMode elide_ = Qt::ElideMiddle;
  QUrl url_;
  QFont font_;
  QString text_;
};

// A folder with its count of indexed items at the right.
class FolderCell : public FileCell {
 public:
  // The count's text ("" for 0).
  QString badgeText() const;
  // The frame the name gets: narrowed by the badge when there is one.
  QRectF nameFrame(const QRectF& frame) const;
  void drawInterior(QPainter& painter, const QRectF& frame, const QColor& textColor) const override;
  void drawString(QPainter& painter, const QRectF& frame, const QColor& textColor) const override;
};

// Paints the folder column of a FolderDataSource with FolderCells.
class FolderCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace orvix::ui
