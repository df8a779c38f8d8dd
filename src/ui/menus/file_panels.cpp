/*
 * Builds the save and open dialogs and runs them from a start folder that is looked up under a key
 * and written back on accept. The open dialogs share one builder that turns a set of flags into
 * dialog options. A URL filter lives on as a proxy model owned by its dialog, so that the listing
 * and the choice of the start folder ask the same function; it has to be set before the dialog is
 * run, because the start folder is chosen at that moment. The store for the folders is a single
 * pointer shared by all dialogs.
 */
#include "ui/menus/file_panels.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

#include "services/defaults.h"

namespace orvix::ui {

namespace {

// Returns a reference so that setFilePanelDefaults can assign through it. The store is not owned:
// whoever sets it must set null again before destroying it.
services::Defaults*& defaultsOverride() {
  static services::Defaults* defaults = nullptr;
  return defaults;
}

services::Defaults& panelDefaults() {
  return defaultsOverride() ? *defaultsOverride() : services::Defaults::standard();
}

constexpr char FilterName[] = "orvixShouldEnableURL";

// Hides the entries the filter refuses (Qt's own dialog only).
class EnableFilterModel : public QSortFilterProxyModel {
 public:
  EnableFilterModel(ShouldEnableURL filter, QObject* parent) : QSortFilterProxyModel(parent), filter_(std::move(filter)) {
    // filterOf finds the model by this name; the class has no Q_OBJECT of its own, so its type
    // alone would not tell it from another sort and filter proxy.
    setObjectName(QString::fromLatin1(FilterName));
  }
  const ShouldEnableURL& filter() const { return filter_; }

 protected:
  // Turns the source row into a path and asks the filter. Rows are folders as well as files, and a
  // refused folder takes everything below it out of the view. Rows without a path, or from another
  // kind of model, stay.
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    auto* model = qobject_cast<QFileSystemModel*>(sourceModel());
    if (!model) return true;
    const QString path = model->filePath(model->index(row, 0, parent));
    return path.isEmpty() || filter_(QUrl::fromLocalFile(path));
  }

 private:
  ShouldEnableURL filter_;
};

const EnableFilterModel* filterOf(const QFileDialog* dialog) {
  return dialog->findChild<EnableFilterModel*>(QString::fromLatin1(FilterName), Qt::FindDirectChildrenOnly);
}

// What an open panel lets the user choose.
struct OpenPanelChoice {
  bool files = false;          // files can be chosen
  bool folders = false;        // folders can be chosen
  bool multiple = false;       // several items can be chosen at once
  bool createFolders = false;  // the panel offers to make new folders
};

std::unique_ptr<QFileDialog> openPanel(const OpenPanelChoice& choice) {
  // Binds by position, so the names must follow the order of the fields in OpenPanelChoice.
  const auto [files, folders, multiple, createFolders] = choice;
  auto dialog = std::make_unique<QFileDialog>();
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (folders && !files) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (folders && multiple) {
    // Only Qt's own dialog lets several folders (or files and folders) be
    // chosen at once.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // This has to come after the option above, which makes Qt build these views, and after
    // setFileMode, which sets their selection mode itself and would undo the change.
    for (auto* view : dialog->findChildren<QAbstractItemView*>())
      if (view->objectName() == u"listView" || view->objectName() == u"treeView")
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  // ReadOnly is the option that takes away the making of new folders; renaming and deleting in
  // Qt's own dialog go with it.
  dialog->setOption(QFileDialog::ReadOnly, !createFolders);
  return dialog;
}

// Stores the folder the dialog stands in, not the item chosen there. A folder without a local path
// removes the key, so the next run starts from the default and not from an outdated folder.
void storeDirectory(QFileDialog* dialog, const QString& key) {
  if (key.isEmpty()) return;
  const QString path = dialog->directoryUrl().toLocalFile();
  if (path.isEmpty())
    panelDefaults().removeObjectForKey(key);
  else
    panelDefaults().setString(path, key);
}

}  // namespace

std::unique_ptr<QFileDialog> savePanel(const QString& title, const QString& prompt, const QString& requiredFileType) {
  auto dialog = std::make_unique<QFileDialog>();
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // Tests for null, not empty: an empty string that is not null is still set as the title.
  if (!title.isNull()) dialog->setWindowTitle(title);
  if (!prompt.isNull()) dialog->setLabelText(QFileDialog::Accept, prompt);
  // "txt" gives the name filter "*.txt", and a typed "report" is saved as "report.txt".
  if (!requiredFileType.isEmpty()) {
    dialog->setNameFilter(QStringLiteral("*.%1").arg(requiredFileType));
    dialog->setDefaultSuffix(requiredFileType);
  }
  dialog->setOption(QFileDialog::ReadOnly, false);            // new folders allowed
  dialog->setOption(QFileDialog::DontConfirmOverwrite, false);  // replacing a file always asks
  return dialog;
}

std::unique_ptr<QFileDialog> savePanelWithoutOverwriteAlert(const QString& title, const QString& prompt) {
  // Replacing a file without asking loses the old one: this dialog asks too.
  return savePanel(title, prompt);
}

std::unique_ptr<QFileDialog> openPanelForChoosingDestinationDirectory(const QString& title, const QString& prompt) {
  auto dialog = openPanel({.folders = true, .createFolders = true});
  if (!title.isNull()) dialog->setWindowTitle(title);
  if (!prompt.isNull()) dialog->setLabelText(QFileDialog::Accept, prompt);
  return dialog;
}
std::unique_ptr<QFileDialog> openPanelForSelectingOneFile() { return openPanel({.files = true}); }
std::unique_ptr<QFileDialog> openPanelForSelectingMultipleFiles() {
  return openPanel({.files = true, .multiple = true});
}
std::unique_ptr<QFileDialog> openPanelForSelectingFilesAndFolders() {
  return openPanel({.files = true, .folders = true, .multiple = true});
}
std::unique_ptr<QFileDialog> openPanelForSelectingOneFolder() { return openPanel({.folders = true}); }
std::unique_ptr<QFileDialog> openPanelForSelectingMultipleFolders() {
  return openPanel({.folders = true, .multiple = true});
}

void setShouldEnableURL(QFileDialog* dialog, ShouldEnableURL filter) {
  if (!dialog) return;
  if (const EnableFilterModel* old = filterOf(dialog)) {
    // The dialog must let go of the old model before it is deleted, or it would keep a dangling
    // pointer.
    dialog->setProxyModel(nullptr);
    delete old;
  }
  // Removing a filter does not switch back to the desktop's dialog; the option set by an earlier
  // filter stays.
  if (!filter) return;
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  // With the dialog as parent, the model is freed with it and is a direct child, the only place
  // filterOf looks.
  dialog->setProxyModel(new EnableFilterModel(std::move(filter), dialog));
}

void setDirectoryForKey(QFileDialog* dialog, const QString& key, const QString& defaultDirectory,
                        const QString& file) {
  if (!dialog) return;
  QString directory;
  if (!key.isEmpty()) {
    const QVariant remembered = panelDefaults().objectForKey(key);
    // The type is checked so that a number or list stored under the key is not turned into a path.
    if (remembered.typeId() == QMetaType::QString && !remembered.toString().isEmpty()) directory = remembered.toString();
  }
  if (directory.isEmpty()) directory = defaultDirectory;
  if (directory.isEmpty()) directory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The filter gets an absolute folder URL with a closing slash. If it refuses, the home folder is
  // taken without asking again.
  const QUrl url = QUrl::fromLocalFile(QDir(directory).absolutePath() + u'/');
  if (const EnableFilterModel* filter = filterOf(dialog); filter && !filter->filter()(url))
    directory = QDir::homePath();
  dialog->setDirectory(directory);
  // Comes after setDirectory, because a bare file name is resolved against the current folder.
  if (!file.isEmpty()) dialog->selectFile(file);
}

void beginWithCompletionHandler(QFileDialog* dialog, std::function<void(int)> handler, QWidget* window,
                                const QString& key, const QString& defaultDirectory, const QString& file) {
  if (!dialog) return;
  setDirectoryForKey(dialog, key, defaultDirectory, file);
  if (window) {
    // The flags are passed along because setParent alone would turn the dialog into a plain child
    // widget. The window now also deletes the dialog with itself, so an owner holding it elsewhere
    // must release it first.
    dialog->setParent(window, dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
  } else {
    dialog->setWindowModality(Qt::ApplicationModal);
  }
  // The single-shot connection ends with the first result; otherwise a dialog begun a second time
  // would also call the first handler and store under the first key.
  QObject::connect(
      dialog, &QDialog::finished, dialog,
      [dialog, key, handler = std::move(handler)](int result) {
        dialog->hide();
        if (result == QDialog::Accepted) storeDirectory(dialog, key);
        if (handler) handler(result);
      },
      Qt::SingleShotConnection);
  dialog->open();
}

int runModal(QFileDialog* dialog, const QString& key, const QString& defaultDirectory, const QString& file) {
  if (!dialog) return QDialog::Rejected;
  setDirectoryForKey(dialog, key, defaultDirectory, file);
  const int result = dialog->exec();
  if (result == QDialog::Accepted) storeDirectory(dialog, key);
  return result;
}

QStringList pathsForURLs(const QList<QUrl>& urls) {
  QStringList paths;
  // A URL that is not a local file gives an empty string, so paths and URLs keep the same
  // positions.
  for (const QUrl& url : urls) paths << url.toLocalFile();
  return paths;
}

void setFilePanelDefaults(services::Defaults* defaults) { defaultsOverride() = defaults; }

}  // namespace orvix::ui
