// The real panes in the application's preferences window on a virtual
// display, used with the mouse and the keyboard: the folders pane's lists
// are the application's folder tables (striped, keys to the first and last
// row, Copy of the selected folders, a right-click menu that shows a folder
// in the file manager, a python3-dbusmock one here), and the results pane
// still orders its categories when a row is dragged.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/preferences/application_preferences_host.h"
#include "app/preferences/preferences_panel.h"
#include "app/settings/settings.h"
#include "services/defaults.h"
#include "testing/wait_until.h"
#include "ui/tables/folder_lists.h"

namespace orvix::panes {
namespace {

using orvix::testing::waitUntilProcessingEvents;

const QString kResults = QStringLiteral("com.halvenor.vesmor.results.prefPane");
const QString kFolders = QStringLiteral("com.halvenor.vesmor.folders.prefPane");

class PanesOnDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb");
    for (const char* pane : {GENERAL_PANE, RESULTS_PANE, FOLDERS_PANE, UPDATE_PANE}) {
      const QString path = QString::fromUtf8(pane);
      ASSERT_TRUE(QFile::copy(path, QDir(paneFolder_.path()).filePath(QFileInfo(path).fileName())));
    }
  }
  void TearDown() override {
    window_.reset();
    if (fileManager_.state() != QProcess::NotRunning) {
      fileManager_.terminate();
      fileManager_.waitForFinished(60000);
    }
  }

  // The window on screen with the pane of `identifier` selected.
  void open(const QString& identifier) {
    app::OrvixPreferencesPanel::Environment env;
    env.host = &host_;
    env.defaults = &defaults_;
    env.paneFolder = paneFolder_.path();
    window_ = std::make_unique<app::OrvixPreferencesPanel>(env);
    window_->loadDefaultPrefPane();
    ASSERT_TRUE(window_->selectPreferencePaneWithIdentifier(identifier));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 60000));
  }

  // A point of `widget` in its window's coordinates (the mouse events of the
  // window system arrive there).
  QPoint inWindow(const QWidget* widget, const QPoint& point) const {
    return window_->windowHandle()->mapFromGlobal(widget->mapToGlobal(point));
  }

  // A file manager on the session bus whose ShowItems is logged.
  void startFileManager(const QString& log) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside a session bus";
    fileManager_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("-l"), log,
                        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                        QStringLiteral("org.freedesktop.FileManager1")});
    ASSERT_TRUE(waitUntilProcessingEvents([] {
      QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
      return bus->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")).value();
    })) << "the mock file manager never came";
    QDBusMessage add = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
    add << QString() << QStringLiteral("ShowItems") << QStringLiteral("ass") << QString() << QString();
    ASSERT_EQ(QDBusConnection::sessionBus().call(add).type(), QDBusMessage::ReplyMessage);
  }

  QTemporaryDir paneFolder_, dir_;
  services::Defaults defaults_{QStringLiteral("com.halvenor.vesmor"), dir_.path()};
  app::Settings settings_{defaults_};
  app::ApplicationPreferencesHost host_{settings_};
  std::unique_ptr<app::OrvixPreferencesPanel> window_;
  QProcess fileManager_;
};

// The colour of a row's background at the right end of the list, where no
// name is drawn ("#rrggbb").
std::string rowBackground(QTableView* list, int row) {
  const QImage image = list->viewport()->grab().toImage();
  const QRect cell = list->visualRect(list->model()->index(row, 0));
  return image.pixelColor(list->viewport()->width() - 6, cell.center().y()).name().toStdString();
}

TEST_F(PanesOnDisplayTest, FolderListsAreTheApplicationsFolderTables) {
  QTemporaryDir folders;
  QStringList indexed, excluded;
  for (const char* name : {"Alpha", "Beta", "Gamma"}) indexed << folders.filePath(QString::fromLatin1(name));
  for (const char* name : {"Old", "Tmp"}) excluded << folders.filePath(QString::fromLatin1(name));
  for (const QString& path : indexed + excluded) ASSERT_TRUE(QDir().mkpath(path));
  QVariantMap configuration = settings_.configuration();
  configuration.insert(QStringLiteral("Folder"), indexed);
  configuration.insert(QStringLiteral("ExcludeFolder"), excluded);
  settings_.setConfiguration(configuration);
  const QString log = dir_.filePath(QStringLiteral("file-manager.log"));
  startFileManager(log);
  open(kFolders);

  auto* list = window_->findChild<QTableView*>(QStringLiteral("folders"));
  auto* excludedList = window_->findChild<QTableView*>(QStringLiteral("excludeFolders"));
  ASSERT_NE(list, nullptr);
  ASSERT_NE(excludedList, nullptr);
  EXPECT_NE(qobject_cast<ui::FolderTableView*>(list), nullptr) << list->metaObject()->className();
  EXPECT_NE(qobject_cast<ui::FolderTableView*>(excludedList), nullptr) << excludedList->metaObject()->className();
  ASSERT_EQ(list->model()->rowCount(), 3);
  ASSERT_EQ(excludedList->model()->rowCount(), 2);

  // Stripes: every other row in the other colour.
  for (QTableView* table : {list, excludedList}) {
    SCOPED_TRACE(table->objectName().toStdString());
    EXPECT_NE(rowBackground(table, 0), rowBackground(table, 1));
  }
  EXPECT_EQ(rowBackground(list, 0), rowBackground(list, 2));

  // Keys: End and Home, Ctrl-Down and Ctrl-Up go to the last and first row.
  list->setFocus();
  const auto selectedRows = [list] {
    QList<int> rows;
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int row;
  } keys[] = {{Qt::Key_End, Qt::NoModifier, 2},
              {Qt::Key_Home, Qt::NoModifier, 0},
              {Qt::Key_Down, Qt::ControlModifier, 2},
              {Qt::Key_Up, Qt::ControlModifier, 0}};
  for (const Key& k : keys) {
    QTest::keyClick(list, k.key, k.modifiers);
    EXPECT_EQ(selectedRows(), QList<int>{k.row}) << "key " << k.key << " with modifiers " << int(k.modifiers);
  }

  // Copy: the selected folders as file URLs and as text.
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  ASSERT_EQ(selectedRows(), (QList<int>{0, 1, 2}));
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  const QList<QUrl> urls{QUrl::fromLocalFile(indexed[0]), QUrl::fromLocalFile(indexed[1]),
                         QUrl::fromLocalFile(indexed[2])};
  EXPECT_TRUE(waitUntilProcessingEvents([&] {
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    return copied && copied->urls() == urls && copied->text() == indexed.join(u'\n');
  })) << "clipboard: " << QGuiApplication::clipboard()->text().toStdString();

  // A right click on "Beta" selects it and opens a menu with one item; its
  // click shows that folder, and only that one, in the file manager.
  QTest::keyClick(list, Qt::Key_Home);
  QStringList menuItems;
  QTimer menuWatch;
  menuWatch.setInterval(10);
  QObject::connect(&menuWatch, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible() || menu->actions().isEmpty()) return;
    menuWatch.stop();
    for (QAction* action : menu->actions()) menuItems << action->text();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().first()).center());
  });
  menuWatch.start();
  const QPoint beta = list->visualRect(list->model()->index(1, 0)).center();
  QTest::mouseClick(window_->windowHandle(), Qt::RightButton, {}, inWindow(list->viewport(), beta));
  EXPECT_TRUE(waitUntilProcessingEvents([&] { return !menuWatch.isActive(); })) << "no menu came";
  menuWatch.stop();
  EXPECT_EQ(menuItems, QStringList{QStringLiteral("Show in File Manager")});
  EXPECT_EQ(selectedRows(), QList<int>{1});
  QByteArray calls;
  const QByteArray url = QUrl::fromLocalFile(indexed[1]).toEncoded();
  EXPECT_TRUE(waitUntilProcessingEvents([&] {
    QFile file(log);
    calls = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return calls.contains("ShowItems") && calls.contains(url);
  })) << calls.toStdString();
  EXPECT_FALSE(calls.contains(QUrl::fromLocalFile(indexed[0]).toEncoded())) << calls.toStdString();
}

// With automatic order off, dragging the third row above the sixth puts
// its category fifth, in the settings.
TEST_F(PanesOnDisplayTest, ResultsPaneOrdersCategoriesByDraggingARow) {
  settings_.setAutomaticOrder(false);
  const QStringList before = settings_.orderedKeys();
  ASSERT_GE(before.size(), 6);
  open(kResults);
  auto* table = window_->findChild<QTableView*>(QStringLiteral("results"));
  ASSERT_NE(table, nullptr);
  auto* automatic = window_->findChild<QCheckBox*>(QStringLiteral("automaticOrder"));
  ASSERT_NE(automatic, nullptr);
  ASSERT_FALSE(automatic->isChecked());
  table->scrollToTop();
  const QRect from = table->visualRect(table->model()->index(2, 0));
  const QRect to = table->visualRect(table->model()->index(5, 0));
  ASSERT_TRUE(table->viewport()->rect().contains(to));

  // The drag runs its own event loop: once it is on, the pointer moves to
  // the upper half of the sixth row and is let go there.
  QWindow* window = window_->windowHandle();
  bool dropped = false;
  QTimer dragWatch;
  dragWatch.setInterval(10);
  QObject::connect(&dragWatch, &QTimer::timeout, [&] {
    if (!table->findChild<QDrag*>()) return;
    dragWatch.stop();
    const QPoint target(to.center().x(), to.top() + 3);
    QTest::mouseMove(window, inWindow(table->viewport(), target - QPoint(0, 20)));
    QTest::mouseMove(window, inWindow(table->viewport(), target));
    QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(table->viewport(), target));
    dropped = true;
  });
  dragWatch.start();
  QTest::mousePress(window, Qt::LeftButton, {}, inWindow(table->viewport(), from.center()));
  QTest::mouseMove(window, inWindow(table->viewport(), from.center() + QPoint(0, 4)));
  QTest::mouseMove(window, inWindow(table->viewport(), from.center() + QPoint(0, 12)));
  EXPECT_TRUE(waitUntilProcessingEvents([&] { return dropped; })) << "no drag started";
  dragWatch.stop();

  QStringList expected = before;
  expected.move(2, 4);
  EXPECT_TRUE(waitUntilProcessingEvents([&] { return settings_.orderedKeys() == expected; }))
      << settings_.orderedKeys().join(u' ').toStdString();
  EXPECT_EQ(table->model()->index(4, 1).data(prefs::kCategoryKeyRole).toString().toStdString(),
            before[2].toStdString());
}

}  // namespace
}  // namespace orvix::panes
