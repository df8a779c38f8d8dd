// The folder lists of the folders pane: a folder data source that saves its
// list into the indexing configuration after every change the user makes,
// under "Folder" for the column identifier "folder" and "ExcludeFolder" for
// any other, with "~" for the home folder. A change of the stored list also
// notes the time of the change, so the index is updated when the
// preferences window closes.
//
// Main thread only.
#pragma once

#include "app/pane_interface/preference_pane.h"
#include "ui/tables/folder_lists.h"

namespace orvix::app {

class Settings;

class LocationsDataSource : public ui::FolderDataSource, public prefs::LocationsDataSource {
  Q_OBJECT
 public:
  // Becomes the view's model (any table or list view), with the folder cell
  // in its first column and dropped folders accepted.
  LocationsDataSource(Settings& settings, QAbstractItemView* view, const QString& folderColumnIdentifier);
  ~LocationsDataSource() override;

  // The configuration key the list is saved under.
  QString configurationKey() const;

  void didChangeFoldersInView(QAbstractItemView* view) override;

  // prefs::LocationsDataSource
  QString folderColumnIdentifier() const override { return FolderDataSource::folderColumnIdentifier(); }
  void setFolders(const QStringList& paths) override { FolderDataSource::setFolders(paths); }
  QStringList folders() const override { return FolderDataSource::folders(); }
  void addFolderAction() override;
  void removeFolderAction() override;
  // Adds chosen folders as the folder chooser would (a beep when none is
  // usable), then saves.
  void addChosenFolders(const QStringList& paths);

 private:
  Settings& settings_;
  QPointer<QAbstractItemView> view_;
};

}  // namespace orvix::app
