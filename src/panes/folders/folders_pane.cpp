/*
 * Builds the two folder lists with their buttons and connects them to the host's data sources.
 * loadMainView makes the widgets first; mainViewDidLoad then creates a data source for each table,
 * fills it from the configuration and starts watching its selection. The order matters, because a
 * table has a selection model only once it has a model. Button clicks go straight to the data
 * source, and selection changes come back through selectionDidChange to the matching remove
 * button.
 */
#include "panes/folders/folders_pane.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QVBoxLayout>

namespace orvix::panes {

namespace {

// The application's folder table (its right-click menu shows a folder in
// the file manager; keys, copy and reloads as the toolkit's tables have
// them), or a plain table from a host without one.
QTableView* folderTable(prefs::PreferencesHost* host, const char* name, QWidget* parent) {
  // Falls back to a plain table both without a host and when the host returns none, so the result
  // is never null. The settings below apply to either kind.
  QTableView* table = host ? host->createTableView(QStringLiteral("FolderTableView"), parent) : nullptr;
  if (!table) table = new QTableView(parent);
  table->setObjectName(QString::fromLatin1(name));
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The stretch still works with the header hidden: it makes the last column fill the table's
  // width.
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->hide();
  table->verticalHeader()->hide();
  table->setAlternatingRowColors(true);
  table->setAcceptDrops(true);
  return table;
}

QPushButton* button(const char* name, const char* title, QWidget* parent) {
  // Read as UTF-8 because the titles hold characters outside ASCII, such as the ellipsis in
  // "Add…"; the object names are plain ASCII.
  auto* b = new QPushButton(QString::fromUtf8(title), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

VesmorFoldersPreferencePane::~VesmorFoldersPreferencePane() {
  // The data sources leave their views without a model when they go.
  dataSource_.reset();
  excludeDataSource_.reset();
}

// Returns a page without a parent, which passes to the caller. The tables have no rows yet;
// mainViewDidLoad fills them.
QWidget* VesmorFoldersPreferencePane::loadMainView() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("foldersPane"));
  auto* layout = new QVBoxLayout(page);
  // The label and the object names of one list's table and buttons.
  struct ListNames {
    const char* title;
    const char* table;
    const char* add;
    const char* remove;
  };
  // Takes the member pointers by reference, so one body builds both lists. The page owns the
  // widgets, and the QPointers turn null when it is deleted.
  auto addList = [&](const ListNames& names, QPointer<QTableView>& view, QPointer<QPushButton>& addButton,
                     QPointer<QPushButton>& removeButton) {
    const auto& [title, table, add, remove] = names;
    layout->addWidget(new QLabel(QString::fromUtf8(title), page));
    view = folderTable(host(), table, page);
    // Both tables get the same stretch and so share the spare height evenly.
    layout->addWidget(view, 1);
    auto* buttons = new QHBoxLayout;
    addButton = button(add, "Add…", page);
    removeButton = button(remove, "Remove", page);
    buttons->addWidget(addButton);
    buttons->addWidget(removeButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
  };
  addList({"Folders to index:", "folders", "addFolder", "removeFolder"}, folders_, addFolder_, removeFolder_);
  addList({"Folders to leave out:", "excludeFolders", "addExcludeFolder", "removeExcludeFolder"}, excludeFolders_,
          addExcludeFolder_, removeExcludeFolder_);
  // The data source is looked up at the click, since it does not exist yet when this is connected;
  // without one the click does nothing.
  connect(addFolder_, &QPushButton::clicked, this, [this] {
    if (dataSource_) dataSource_->addFolderAction();
  });
  connect(removeFolder_, &QPushButton::clicked, this, [this] {
    if (dataSource_) dataSource_->removeFolderAction();
  });
  connect(addExcludeFolder_, &QPushButton::clicked, this, [this] {
    if (excludeDataSource_) excludeDataSource_->addFolderAction();
  });
  connect(removeExcludeFolder_, &QPushButton::clicked, this, [this] {
    if (excludeDataSource_) excludeDataSource_->removeFolderAction();
  });
  return page;
}

// Needs the host to be set, and loadMainView to have run for the lists to be filled.
void VesmorFoldersPreferencePane::mainViewDidLoad() {
  const QVariantMap configuration = host()->configuration();
  // Set here because the signal reports only changes: with nothing selected at the start, none
  // would come to disable the buttons.
  if (removeFolder_) removeFolder_->setEnabled(false);
  if (removeExcludeFolder_) removeExcludeFolder_->setEnabled(false);
  if (folders_) {
    // Comes before watchSelection, which looks up the table's selection model once and would not
    // follow a model set later.
    dataSource_ = host()->createLocationsDataSource(folders_, QStringLiteral("folder"));
    if (dataSource_) dataSource_->setFolders(configuration.value(QStringLiteral("Folder")).toStringList());
    watchSelection(folders_);
  }
  if (excludeFolders_) {
    excludeDataSource_ = host()->createLocationsDataSource(excludeFolders_, QStringLiteral("excludeFolder"));
    if (excludeDataSource_)
      excludeDataSource_->setFolders(configuration.value(QStringLiteral("ExcludeFolder")).toStringList());
    watchSelection(excludeFolders_);
  }
}

void VesmorFoldersPreferencePane::watchSelection(QTableView* table) {
  QItemSelectionModel* selection = table->selectionModel();
  if (!selection) return;  // no data source, no rows
  // The signal is tied to the pane, which may outlive the table, so the handler checks that the
  // table still exists.
  QPointer<QTableView> view(table);
  connect(selection, &QItemSelectionModel::selectionChanged, this, [this, view] {
    if (view) selectionDidChange(view);
  });
}

void VesmorFoldersPreferencePane::selectionDidChange(QTableView* table) {
  // Every table other than folders_ counts as the list of folders to leave out.
  QPushButton* remove = table == folders_ ? removeFolder_.data() : removeExcludeFolder_.data();
  if (!remove || !table->selectionModel()) return;
  remove->setEnabled(table->selectionModel()->hasSelection());
}

}  // namespace orvix::panes
