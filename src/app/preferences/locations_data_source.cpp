/*
 * Connects a folder list shown in a table or list view with the indexing configuration. Adding and
 * removing folders changes the list held by the base class and ends in didChangeFoldersInView,
 * which writes the whole list back to the settings and then lets the base class do its part.
 */
#include "app/preferences/locations_data_source.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QHeaderView>
#include <QTableView>

#include "app/settings/settings.h"
#include "ui/tables/beep.h"

namespace orvix::app {

namespace {

QString abbreviatedWithTilde(const QString& path) {
  const QString home = QDir::homePath();
  // With "/" as home, nearly every absolute path would lie below it, so nothing is shortened.
  if (home.isEmpty() || home == QLatin1String("/")) return path;
  if (path == home) return QStringLiteral("~");
  // The slash is part of the comparison so that only whole folder names match: with the home
  // /home/user, /home/user/Music becomes ~/Music and /home/user2 stays as it is.
  if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
  return path;
}

}  // namespace

LocationsDataSource::LocationsDataSource(Settings& settings, QAbstractItemView* view,
                                         const QString& folderColumnIdentifier)
    : ui::FolderDataSource(nullptr, folderColumnIdentifier), settings_(settings), view_(view) {
  if (!view) return;
  addView(view);
  view->setModel(this);
  view->setAcceptDrops(true);
  view->setDragDropMode(QAbstractItemView::DropOnly);
  view->setDropIndicatorShown(false);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setItemDelegateForColumn(0, new ui::FolderCellDelegate(view));
  if (auto* table = qobject_cast<QTableView*>(view)) {
    table->verticalHeader()->setDefaultSectionSize(22);
    table->horizontalHeader()->setStretchLastSection(true);
  }
}

LocationsDataSource::~LocationsDataSource() {
  if (view_) {
    removeView(view_);
    // The view can outlive this object, so it must not keep a pointer to it; a model set on the
    // view since then is left alone.
    if (view_->model() == this) view_->setModel(nullptr);
  }
}

QString LocationsDataSource::configurationKey() const {
  return FolderDataSource::folderColumnIdentifier() == QLatin1String("folder") ? QStringLiteral("Folder")
                                                                               : QStringLiteral("ExcludeFolder");
}

void LocationsDataSource::didChangeFoldersInView(QAbstractItemView* view) {
  QVariantMap configuration = settings_.configuration();
  const QString key = configurationKey();
  QVariantList list;
  for (const QString& path : FolderDataSource::folders()) list << abbreviatedWithTilde(path);
  // Compared before the new list is inserted, since afterwards both would be equal. Order counts:
  // the same folders in another order are a change too.
  if (configuration.value(key).toList() != list) setConfigurationChangeTime(secondsSinceReferenceDate());
  configuration.insert(key, list);
  settings_.setConfiguration(configuration);
  FolderDataSource::didChangeFoldersInView(view);
}

void LocationsDataSource::addFolderAction() {
  // The callback may run after this object is gone, for instance when the window was closed
  // meanwhile; the QPointer is null then and the chosen paths are dropped.
  QPointer<LocationsDataSource> source(this);
  ui::beginAddFoldersPanel(view_ ? view_->window() : nullptr, [source](const QStringList& paths) {
    if (source) source->addChosenFolders(paths);
  });
}

void LocationsDataSource::addChosenFolders(const QStringList& paths) {
  if (!addFolders(paths)) {
    ui::systemBeep();
    return;
  }
  didChangeFoldersInView(view_);
}

void LocationsDataSource::removeFolderAction() {
  if (!view_) return;
  // The rows are removed first and the list is saved once at the end, not after each row.
  for (const QVariant& path : selectedObjectsInTableView(view_)) removeObject(path);
  didChangeFoldersInView(view_);
}

}  // namespace orvix::app
