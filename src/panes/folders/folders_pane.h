// The folders pane: the folders to index and the folders to leave out, in
// two striped lists, the host's folder tables (plain tables from a host
// without them). The lists belong to the host's folder data sources, which
// add (through the folder chooser), remove and take dropped folders and
// save each change into the indexing configuration ("Folder",
// "ExcludeFolder") at once; the pane fills them and keeps each remove
// button enabled while its list has a selection. Without data sources (a
// host that has none) the lists stay empty.
#pragma once

#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <memory>

#include "app/pane_interface/preference_pane.h"
#include "panes/pane_plugin.h"

namespace orvix::panes {

class VesmorFoldersPreferencePane : public PanePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ORVIX_PREFERENCE_PANE_IID FILE "folders.json")
  Q_INTERFACES(orvix::prefs::PreferencePane)
 public:
  Q_INVOKABLE explicit VesmorFoldersPreferencePane(QObject* parent = nullptr) : PanePlugin(parent) {}
  ~VesmorFoldersPreferencePane() override;

  QWidget* loadMainView() override;
  void mainViewDidLoad() override;

  // Enables the remove button of `table` exactly when it has a selected row.
  void selectionDidChange(QTableView* table);

 private:
  void watchSelection(QTableView* table);

  std::unique_ptr<prefs::LocationsDataSource> dataSource_;
  std::unique_ptr<prefs::LocationsDataSource> excludeDataSource_;
  QPointer<QTableView> folders_;
  QPointer<QTableView> excludeFolders_;
  QPointer<QPushButton> addFolder_;
  QPointer<QPushButton> removeFolder_;
  QPointer<QPushButton> addExcludeFolder_;
  QPointer<QPushButton> removeExcludeFolder_;
};

}  // namespace orvix::panes
