// Folder lists: dropped folders (no "/", no files, no duplicates, links
// resolved, numeric order), item-count badges, the context menu and
// "Show in File Manager" against a python3-dbusmock file manager, file cells and
// the tear-off grip.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ui/tables/testing/tables_test_support.h"
#include "ui/tables/folder_lists.h"

namespace orvix::ui {
namespace {

using testing::beepCount;
using testing::waitFor;

// The caller owns the result; the tests hold it in a unique_ptr, since acceptDrop does not delete
// it.
QMimeData* uriList(const QStringList& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  data->setUrls(urls);
  return data;
}

// Real folders, a file and a link in a temporary directory that is removed with the struct. The
// numbers 9 and 10 are chosen because numeric and character order differ for them.
struct Folders {
  QTemporaryDir dir;
  QString p9, p10, file, link;
  Folders() {
    QDir root(dir.path());
    root.mkpath(u"Project 9"_qs);
    root.mkpath(u"Project 10"_qs);
    p9 = root.filePath(u"Project 9"_qs);
    p10 = root.filePath(u"Project 10"_qs);
    file = root.filePath(u"notes.txt"_qs);
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write("notes");
    link = root.filePath(u"Shortcut"_qs);
    // The link leads to Project 9, so dropping it has to list p9 and not the path of the link.
    QFile::link(p9, link);
  }
};

// Each step builds on the list and the beep count left by the one before, so the steps cannot be
// reordered on their own.
TEST(FolderDataSource, DropsAddExistingFoldersOnceInNumericOrder) {
  Folders folders;
  FolderTableView view;
  FolderDataSource source(&view, u"folder"_qs);
  EXPECT_EQ(view.model(), &source);
  EXPECT_EQ(view.verticalHeader()->defaultSectionSize(), 22);

  // The beep count is a running total; ++beeps moves the expected value on by one for each refused
  // drop.
  int beeps = beepCount();
  std::unique_ptr<QMimeData> root(uriList({u"/"_qs}));
  EXPECT_FALSE(source.acceptDrop(root.get(), &view));
  EXPECT_EQ(beepCount(), ++beeps);
  EXPECT_EQ(source.count(), 0);

  std::unique_ptr<QMimeData> rootAndFolder(uriList({u"/"_qs, folders.p10}));
  // One usable folder is enough for the drop to succeed. A stray beep here would show up in the
  // exact count checked after the next refused drop.
  EXPECT_TRUE(source.acceptDrop(rootAndFolder.get(), &view));
  // addFolders stores canonical paths, so these comparisons need a temporary directory whose own
  // path contains no links.
  EXPECT_EQ(source.folders(), QStringList{folders.p10});

  // A link resolves to its folder; a folder already listed is not added
  // again; the list stays sorted by name with numbers by value.
  std::unique_ptr<QMimeData> again(uriList({folders.p10, folders.link}));
  // Gives the reload a selection to clear. Project 9 is about to be sorted in above this row, so a
  // kept row 0 would mean another folder.
  view.selectRowIndex(0);
  EXPECT_TRUE(source.acceptDrop(again.get(), &view));
  EXPECT_EQ(source.folders(), (QStringList{folders.p9, folders.p10}));
  EXPECT_TRUE(view.selectionIndexes().isEmpty());
  EXPECT_EQ(source.data(source.index(0), Qt::DisplayRole).toString(), u"Project 9"_qs);
  EXPECT_EQ(source.data(source.index(0), Qt::ToolTipRole).toString(), folders.p9);

  // The file exists but is no folder, and the missing path resolves to an empty string, so neither
  // counts as usable.
  std::unique_ptr<QMimeData> file(uriList({folders.file, folders.dir.filePath(u"missing"_qs)}));
  EXPECT_FALSE(source.acceptDrop(file.get(), &view));
  EXPECT_EQ(beepCount(), ++beeps);
  EXPECT_EQ(source.count(), 2);

  // The text is the path of a real folder, yet it is refused, because only URLs are looked at.
  QMimeData text;
  text.setText(folders.p9);
  EXPECT_FALSE(source.canDropMimeData(&text, Qt::CopyAction, -1, -1, QModelIndex()));
  EXPECT_TRUE(source.canDropMimeData(again.get(), Qt::CopyAction, -1, -1, QModelIndex()));

  // setFolders keeps the paths as given, a leading tilde expanded.
  source.setFolders({u"~/Documents"_qs, folders.p10});
  // Documents need not exist in the home folder, since setFolders does not check. It sorts before
  // Project 10, which is therefore row 1 when the removal below selects it.
  EXPECT_EQ(source.folders(), (QStringList{QDir::homePath() + u"/Documents"_qs, folders.p10}));
  EXPECT_EQ(source.data(source.index(0), Qt::DisplayRole).toString(), u"Documents"_qs);

  // Removing the selected folder.
  view.selectRowIndex(1);
  view.removeFolderAction();
  EXPECT_EQ(source.folders(), QStringList{QDir::homePath() + u"/Documents"_qs});
}

TEST(FolderCell, CountBadgeOnlyForIndexedItems) {
  Folders folders;
  // The callback is global and refers to a local of this test, so it has to be taken out again
  // before the test ends.
  setNumberOfItemsForPathCallback([&](const QString& path) -> uint64_t { return path == folders.p9 ? 1234 : 0; });
  FolderCell cell;
  const QRectF frame(0, 0, 200, 22);
  cell.setPath(folders.p9);
  EXPECT_EQ(cell.badgeText(), u"1234"_qs);
  EXPECT_LT(cell.nameFrame(frame).width(), frame.width());
  cell.setPath(folders.p10);
  EXPECT_EQ(cell.badgeText(), QString());
  EXPECT_EQ(cell.nameFrame(frame), frame);
  // Without a callback the same folder that just showed 1234 has no badge, so the cell has not
  // remembered the count.
  setNumberOfItemsForPathCallback({});
  cell.setPath(folders.p9);
  EXPECT_EQ(cell.badgeText(), QString());

  // Painting a row with a badge draws something right of the name.
  QImage image(200, 22, QImage::Format_ARGB32);
  image.fill(Qt::white);
  setNumberOfItemsForPathCallback([](const QString&) -> uint64_t { return 7; });
  {
    // The inner block ends the painter before the pixels are read.
    QPainter painter(&image);
    cell.drawInterior(painter, frame, Qt::black);
  }
  setNumberOfItemsForPathCallback({});
  bool inkAtRight = false;
  // Looks at the last 20 of the 200 columns for pixels darker than middle grey on the white
  // ground. The cell has no text and its icon sits at the left, so dark pixels here come from the
  // badge.
  for (int x = 180; x < 200; ++x)
    for (int y = 0; y < 22; ++y) inkAtRight |= qGray(image.pixel(x, y)) < 128;
  EXPECT_TRUE(inkAtRight);
}

TEST(FileCell, IconsTypesAndCopies) {
  Folders folders;
  FileCell cell;
  cell.setText(u"notes.txt"_qs);
  cell.setGenericCachedIcons(false);
  // A URL supplies the type while the path stays empty.
  cell.setURL(QUrl::fromLocalFile(folders.file));
  EXPECT_TRUE(cell.path().isEmpty());
  EXPECT_FALSE(cell.fileType().isEmpty());
  // Needed for the null icon below: with generic icons off, any non-empty text would be looked up
  // as a file, while here the empty type alone decides.
  cell.setGenericCachedIcons(true);
  cell.setPath(u"not a path"_qs);
  EXPECT_TRUE(cell.fileType().isEmpty());
  EXPECT_TRUE(cell.icon().isNull());
  EXPECT_FALSE(cell.url().isValid());
  QImage image(100, 20, QImage::Format_ARGB32);
  QPainter painter(&image);
  EXPECT_EQ(cell.drawIcon(painter, QRectF(0, 0, 100, 20)), QRectF(0, 0, 100, 20));  // no icon strip

  // Differs from the default font, so the inequality below shows that copy() does not carry the
  // font over.
  cell.setFont(QFont(u"DejaVu Serif"_qs, 20));
  const auto copy = cell.copy();
  EXPECT_TRUE(copy->text().isEmpty());
  EXPECT_NE(copy->font(), cell.font());
  EXPECT_TRUE(copy->genericCachedIcons());

  // Sizes: a path with a type gets the 20-point icon strip.
  const QFont font = QApplication::font();
  const QSizeF withIcon = FileCell::cellSizeForBounds(QSizeF(500, 100), font, folders.file);
  const QSizeF plain = FileCell::cellSizeForBounds(QSizeF(500, 100), font, u"notes"_qs);
  // The height is the larger of the text's and 20, so it holds for a small font too.
  EXPECT_GE(withIcon.height(), 20);
  EXPECT_GT(withIcon.width(), 20);
  EXPECT_EQ(FileCell::cellSizeForBounds(QSizeF(500, 100), font, QString()), QSizeF(0, 0));
  EXPECT_GT(plain.width(), 0);
}

TEST(FolderTableView, RevealReachesTheFileManagerAndFailuresBeepOnce) {
  // Revealing is checked over D-Bus, and the mock registers its service there, so nothing below
  // works without a session bus.
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside a session bus";
  Folders folders;
  const QString log = folders.dir.filePath(u"calls.log"_qs);
  QProcess mock;
  mock.start(u"/usr/bin/python3"_qs, {u"-m"_qs, u"dbusmock"_qs, u"-l"_qs, log, u"org.freedesktop.FileManager1"_qs,
                                       u"/org/freedesktop/FileManager1"_qs, u"org.freedesktop.FileManager1"_qs});
  // A started process is not yet a registered service, and the AddMethod call that follows needs
  // the name on the bus.
  ASSERT_TRUE(waitFor([] {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.freedesktop.FileManager1"_qs).value();
  }));
  QDBusMessage add = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_qs, u"/org/freedesktop/FileManager1"_qs,
                                                    u"org.freedesktop.DBus.Mock"_qs, u"AddMethod"_qs);
  // The arguments are interface, name, input signature, output signature and code. An empty
  // interface means the mock's main one, and "ass" is a list of strings followed by one string.
  add << QString() << u"ShowItems"_qs << u"ass"_qs << QString() << QString();
  ASSERT_EQ(QDBusConnection::sessionBus().call(add).type(), QDBusMessage::ReplyMessage);

  FolderTableView view;
  FolderDataSource source(&view, u"folder"_qs);
  source.setFolders({folders.p9, folders.p10});
  view.resize(300, 200);
  view.show();
  // The click positions below come from row rectangles, so the view is shown and laid out first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));

  // A click below the last row with nothing selected: no menu.
  EXPECT_EQ(view.menuForEvent(QPoint(10, 190)), nullptr);
  const QPoint row0 = view.visualRect(source.index(0)).center();
  std::unique_ptr<QMenu> menu = view.menuForEvent(row0);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), u"Show in File Manager"_qs);
  EXPECT_EQ(view.selectionIndexes(), QList<int>{0});

  const int beeps = beepCount();
  // Runs the connected reveal action without opening the menu, which would block in exec.
  menu->actions()[0]->trigger();
  EXPECT_EQ(beepCount(), beeps);
  QByteArray logged;
  // The encoded form is searched for, in which the space of "Project 9" is %20.
  const QByteArray url = QUrl::fromLocalFile(folders.p9).toEncoded();
  // Another process writes the log, so the file is read afresh until the call appears.
  EXPECT_TRUE(waitFor([&] {
    QFile f(log);
    logged = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    return logged.contains("ShowItems") && logged.contains(url);
  })) << logged.toStdString();

  // Folders that vanished: every one is tried, one beep.
  view.selectRows({0, 1}, false);
  // The folders go from the disk but not from the model, so both rows stay selected and both
  // reveals fail. A count higher by exactly one rules out a beep per folder.
  QDir(folders.p9).removeRecursively();
  QDir(folders.p10).removeRecursively();
  EXPECT_FALSE(view.revealFolderAction());
  EXPECT_EQ(beepCount(), beeps + 1);

  mock.terminate();
  mock.waitForFinished(60000);
}

TEST(FolderTableView, AddFoldersTakesSeveralFoldersFromASheet) {
  Folders folders;
  QWidget window;
  auto* view = new FolderTableView(&window);
  FolderDataSource source(view, u"folder"_qs);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));

  // A guarded pointer, because the dialog deletes itself; the last check waits for it to turn
  // null.
  QPointer<QFileDialog> dialog = view->addFolderAction();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), u"Add Folders"_qs);
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), u"Choose"_qs);
  EXPECT_EQ(dialog->parentWidget(), &window);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  int lists = 0;
  // The two names belong to the list and tree views inside Qt's own dialog. Both need extended
  // selection, since the user can switch between them.
  for (auto* list : dialog->findChildren<QAbstractItemView*>())
    if (list->objectName() == u"listView" || list->objectName() == u"treeView") {
      ++lists;
      EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection) << list->objectName().toStdString();
    }
  // Without this count, the loop would pass unnoticed if it found neither view.
  EXPECT_EQ(lists, 2);

  // Two folders chosen at once reach the list; the dialog goes away.
  dialog->setDirectory(folders.dir.path());
  auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_qs);
  ASSERT_NE(name, nullptr);
  // Quoted names separated by a space are how the name field holds several entries; they are
  // relative to the directory set above.
  name->setText(u"\"Project 9\" \"Project 10\""_qs);
  // accept() is protected in QFileDialog but public in QDialog; being virtual, the call still
  // reaches the file dialog's version.
  static_cast<QDialog*>(dialog.data())->accept();  // as the Choose button does
  EXPECT_EQ(source.folders(), (QStringList{folders.p9, folders.p10}));
  EXPECT_TRUE(waitFor([&] {
    // Delivers the pending deleteLater explicitly, so the wait does not depend on when the event
    // loop would get to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
  }));
}

}  // namespace
}  // namespace orvix::ui

namespace orvix::ui {
namespace {
TEST(FolderOrder, NumbersByValue) {
  EXPECT_TRUE(folderPathLessThan(u"/x/Project 9"_qs, u"/y/Project 10"_qs));
  EXPECT_FALSE(folderPathLessThan(u"/x/Project 10"_qs, u"/y/Project 9"_qs));
  // By whole path /a/Beta would come first, and by code points 'B' (66) precedes 'a' (97), so this
  // needs both the last component and case-insensitive order.
  EXPECT_TRUE(folderPathLessThan(u"/x/alpha"_qs, u"/a/Beta"_qs));
}
}  // namespace
}  // namespace orvix::ui
