// Save and open dialogs with the option sets the application uses, started
// in a folder remembered in the defaults store under a caller's key; the
// folder the user ended in is stored only when the dialog is confirmed.
//
// The dialogs are QFileDialogs: the desktop's own (through the portal)
// where possible, Qt's own when a filter must refuse folders
// (`setShouldEnableURL`), since only that one asks. A save dialog always
// confirms before it replaces a file.
//
//   auto dialog = openPanelForSelectingOneFolder();
//   if (runModal(dialog.get(), u"ExportFolder"_s, QDir::homePath()) == QDialog::Accepted) ...
#pragma once

#include <QFileDialog>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

namespace orvix::services {
class Defaults;
}

namespace orvix::ui {

// Save dialogs: title and prompt (the accept button) when given, one
// allowed file type when given, packages not entered, new folders allowed.
std::unique_ptr<QFileDialog> savePanel(const QString& title = QString(), const QString& prompt = QString(),
                                       const QString& requiredFileType = QString());
// The same; the name keeps the dialog's interface for callers that ask for
// it, but it still confirms an overwrite.
std::unique_ptr<QFileDialog> savePanelWithoutOverwriteAlert(const QString& title = QString(),
                                                            const QString& prompt = QString());

// Open dialogs.
std::unique_ptr<QFileDialog> openPanelForChoosingDestinationDirectory(const QString& title = QString(),
                                                                      const QString& prompt = QString());
std::unique_ptr<QFileDialog> openPanelForSelectingOneFile();
std::unique_ptr<QFileDialog> openPanelForSelectingMultipleFiles();
std::unique_ptr<QFileDialog> openPanelForSelectingFilesAndFolders();
std::unique_ptr<QFileDialog> openPanelForSelectingOneFolder();
std::unique_ptr<QFileDialog> openPanelForSelectingMultipleFolders();

// A filter that enables or refuses entries (and the start folder); it
// switches the dialog to Qt's own. Null removes it.
using ShouldEnableURL = std::function<bool(const QUrl&)>;
void setShouldEnableURL(QFileDialog* dialog, ShouldEnableURL filter);

// The start folder: the remembered one under key when it is a non-empty
// string, else defaultDirectory when non-empty, else the user's Documents
// folder; the home folder when the filter refuses it. The name field gets
// `file` when given.
void setDirectoryForKey(QFileDialog* dialog, const QString& key, const QString& defaultDirectory,
                        const QString& file = QString());
// Runs the dialog as a window-modal sheet on `window` (or application-modal
// without one) and calls handler with the result after the folder is
// stored (on accept, when a key is given).
void beginWithCompletionHandler(QFileDialog* dialog, std::function<void(int result)> handler, QWidget* window,
                                const QString& key = QString(), const QString& defaultDirectory = QString(),
                                const QString& file = QString());
// Runs the dialog modally; stores the folder on accept.
int runModal(QFileDialog* dialog, const QString& key, const QString& defaultDirectory,
             const QString& file = QString());

QStringList pathsForURLs(const QList<QUrl>& urls);

// The store the folders are remembered in (null: the standard one).
void setFilePanelDefaults(services::Defaults* defaults);

}  // namespace orvix::ui
