/*
 * Runs the file dialogs on a temporary folder tree with a defaults store of its own. Where a
 * dialog blocks, a timer set beforehand drives it from inside its event loop; where it is only
 * opened, the test drives it directly. The checks cover where a dialog starts, when its folder is
 * stored, that saving over a file asks, and which options each open dialog gets.
 */
#include "ui/menus/file_panels.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "services/defaults.h"

namespace orvix::ui {
namespace {

class FilePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir(dir_.path()).mkpath(u"start"_qs);
    QDir(dir_.path()).mkpath(u"other"_qs);
    // The store lies inside the temporary folder and goes with it, beside the two folders the
    // tests switch between.
    defaults_ = std::make_unique<services::Defaults>(u"panels"_qs, dir_.filePath(u"prefs"_qs));
    setFilePanelDefaults(defaults_.get());
  }
  void TearDown() override { setFilePanelDefaults(nullptr); }
  // Qt's own dialog, so that it runs the same everywhere.
  static void ownDialog(QFileDialog* d) { d->setOption(QFileDialog::DontUseNativeDialog, true); }
  QString path(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
  std::unique_ptr<services::Defaults> defaults_;
};

TEST_F(FilePanelTest, StartFolderFromTheRememberedKey) {
  auto dialog = openPanelForSelectingOneFolder();
  ownDialog(dialog.get());
  defaults_->setString(QString(u""_qs), u"Folder"_qs);  // empty: ignored
  setDirectoryForKey(dialog.get(), u"Folder"_qs, path(u"start"_qs));
  EXPECT_EQ(dialog->directory().absolutePath(), path(u"start"_qs));
  defaults_->setString(path(u"other"_qs), u"Folder"_qs);
  setDirectoryForKey(dialog.get(), u"Folder"_qs, path(u"start"_qs));
  EXPECT_EQ(dialog->directory().absolutePath(), path(u"other"_qs));
  // A filter that refuses the start folder: the home folder.
  setShouldEnableURL(dialog.get(), [&](const QUrl& url) { return !url.toLocalFile().startsWith(path(u"other"_qs)); });
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  // The remembered "other" is refused, and the result is the home folder at once: "start" would
  // pass the filter, but it is not tried as a second choice.
  setDirectoryForKey(dialog.get(), u"Folder"_qs, path(u"start"_qs));
  EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());
}

TEST_F(FilePanelTest, OnlyAConfirmedDialogStoresItsFolder) {
  defaults_->setString(path(u"start"_qs), u"Folder"_qs);
  {
    auto dialog = openPanelForSelectingOneFolder();
    ownDialog(dialog.get());
    // Set before runModal, which blocks until the dialog ends. The dialog moves to "other" and is
    // then cancelled, so the key must still hold "start".
    QTimer::singleShot(0, dialog.get(), [d = dialog.get(), this] {
      d->setDirectory(path(u"other"_qs));
      d->reject();
    });
    EXPECT_EQ(runModal(dialog.get(), u"Folder"_qs, QString()), QDialog::Rejected);
    EXPECT_EQ(defaults_->stringForKey(u"Folder"_qs), path(u"start"_qs));
  }
  {
    auto dialog = openPanelForSelectingOneFolder();
    ownDialog(dialog.get());
    int result = -1;
    // Returns at once, as the dialog is only opened; the lines below play the user.
    beginWithCompletionHandler(
        dialog.get(), [&](int r) { result = r; }, nullptr, u"Folder"_qs, QString());
    EXPECT_EQ(dialog->directory().absolutePath(), path(u"start"_qs));
    dialog->setDirectory(path(u"other"_qs));
    // accept() is protected in QFileDialog but public in QDialog, hence the cast; the call is
    // virtual and still runs the file dialog's version. The handler has run when it returns.
    static_cast<QDialog*>(dialog.get())->accept();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(defaults_->stringForKey(u"Folder"_qs), path(u"other"_qs));
  }
}

TEST_F(FilePanelTest, SavingOverAFileStillAsks) {
  QFile existing(path(u"start/report.txt"_qs));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  for (bool withoutAlert : {false, true}) {
    auto dialog = withoutAlert ? savePanelWithoutOverwriteAlert(u"Export"_qs, u"Export"_qs)
                               : savePanel(u"Export"_qs, u"Export"_qs, u"txt"_qs);
    ownDialog(dialog.get());
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    int asked = 0;
    // The question comes up: say No, then leave the dialog.
    QTimer poll;
    // The question runs its own event loop inside accept(), so only a timer can reach it while it
    // is up.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ++asked;
        box->button(QMessageBox::No)->click();
        // "No" leaves the file dialog open, so without this runModal would not return. It is
        // queued so that the click is dealt with first.
        QTimer::singleShot(0, dialog.get(), [d = dialog.get()] { d->reject(); });
      }
    });
    poll.start(10);
    QTimer::singleShot(0, dialog.get(), [d = dialog.get()] {
      // The bare name is found in "start" because runModal sets the folder before the timer can
      // fire.
      d->selectFile(u"report.txt"_qs);
      static_cast<QDialog*>(d)->accept();
    });
    EXPECT_EQ(runModal(dialog.get(), QString(), path(u"start"_qs)), QDialog::Rejected);
    EXPECT_EQ(asked, 1);
  }
}

TEST_F(FilePanelTest, OpenPanelOptionSets) {
  auto folder = openPanelForChoosingDestinationDirectory(u"Choose"_qs, u"Use"_qs);
  EXPECT_EQ(folder->fileMode(), QFileDialog::Directory);
  EXPECT_FALSE(folder->testOption(QFileDialog::ReadOnly));
  EXPECT_EQ(folder->windowTitle(), u"Choose"_qs);
  EXPECT_EQ(openPanelForSelectingOneFile()->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(openPanelForSelectingMultipleFiles()->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_TRUE(openPanelForSelectingOneFolder()->testOption(QFileDialog::ReadOnly));
  // Several folders: Qt's own dialog, whose lists take several rows.
  auto folders = openPanelForSelectingMultipleFolders();
  // These are the object names openPanel looks for. If Qt named its views otherwise, the multiple
  // selection would not be switched on, and the null check here would show it.
  for (const char* name : {"listView", "treeView"}) {
    const auto* view = folders->findChild<QAbstractItemView*>(QString::fromLatin1(name));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
  }
  // The paths come back in the order of the URLs, with the space as a plain character.
  EXPECT_EQ(pathsForURLs({QUrl::fromLocalFile(u"/a b"_qs), QUrl::fromLocalFile(u"/c"_qs)}),
            (QStringList{u"/a b"_qs, u"/c"_qs}));
}

}  // namespace
}  // namespace orvix::ui
