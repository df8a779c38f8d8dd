#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "app/preferences/application_preferences_host.h"
#include "app/preferences/color_well.h"
#include "app/preferences/locations_data_source.h"
#include "app/preferences/preferences_panel.h"
#include "app/settings/settings.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "services/system/bundles.h"
#include "services/defaults.h"
#include "ui/imaging/colors.h"

namespace orvix::app {
namespace {

QString panes(const char* folder) { return QStringLiteral(ORVIX_TEST_PANES "/") + QLatin1String(folder); }

const QString kGeneral = QStringLiteral("com.halvenor.vesmor.general.prefPane");
const QString kResults = QStringLiteral("com.halvenor.vesmor.results.prefPane");
const QString kUnlisted = QStringLiteral("com.example.unlisted.prefPane");
const QString kBroken = QStringLiteral("com.halvenor.update.prefPane");

class PreferencesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::BundleInfo bundle = services::mainBundle();
    bundle.localizedName = QStringLiteral("Test Finder");
    services::setMainBundle(bundle);
    previousSink_ = setLogSink([this](const QByteArray& line) { log_ += QString::fromUtf8(line); });
  }
  void TearDown() override { setLogSink(previousSink_); }

  std::unique_ptr<OrvixPreferencesPanel> open(const char* folder) {
    OrvixPreferencesPanel::Environment env;
    env.host = &host_;
    env.defaults = &defaults_;
    env.paneFolder = panes(folder);
    auto panel = std::make_unique<OrvixPreferencesPanel>(env);
    panel->loadDefaultPrefPane();
    return panel;
  }
  static QObject* paneObject(OrvixPreferencesPanel& panel) { return dynamic_cast<QObject*>(panel.currentPane()); }

  QTemporaryDir dir_;
  services::Defaults defaults_{QStringLiteral("com.halvenor.vesmor"), dir_.path()};
  Settings settings_{defaults_};
  ApplicationPreferencesHost host_{settings_};
  QString log_;
  LogSink previousSink_;
};

// Pages make their fields by class name: labels in the label colour or the
// toolkit's information colour, and a colour well that holds and announces
// a colour.
TEST_F(PreferencesWindowTest, FieldsByClassName) {
  QWidget page;
  const QColor label = page.palette().color(QPalette::WindowText);
  const QColor info = ui::infoLabelColor().toQColor();
  ASSERT_NE(info, label);
  struct Case {
    const char* name;
    QColor text;
  } labels[] = {{"OrvixPreferencesLabelField", label},
                {"OrvixPreferencesInfoField", info},
                {"OrvixPreferencesButtonLabel", label},
                {"OrvixPreferencesPopUpLabel", label},
                {"OrvixPreferencesPopUpInfoField", info}};
  for (const Case& c : labels) {
    auto* field = qobject_cast<QLabel*>(host_.createField(QString::fromLatin1(c.name), &page));
    ASSERT_NE(field, nullptr) << c.name;
    EXPECT_EQ(field->objectName(), QString::fromLatin1(c.name));
    EXPECT_EQ(field->palette().color(field->foregroundRole()), c.text) << c.name;
    EXPECT_EQ(field->pos(), QPoint(0, 0)) << c.name;  // the newer look is off
  }
  auto* well = qobject_cast<OrvixPreferencesColorWell*>(host_.createField(QStringLiteral("OrvixPreferencesColorWell"), &page));
  ASSERT_NE(well, nullptr);
  QList<QColor> announced;
  QObject::connect(well, &OrvixPreferencesColorWell::colorChanged, [&](const QColor& c) { announced << c; });
  well->setColor(QColor(10, 20, 30));
  well->setColor(QColor(10, 20, 30));  // unchanged: no second notice
  EXPECT_EQ(announced, QList<QColor>{QColor(10, 20, 30)});
  well->click();
  ASSERT_NE(well->colorChooser(), nullptr);
  EXPECT_EQ(well->colorChooser()->currentColor(), QColor(10, 20, 30));
  emit well->colorChooser()->colorSelected(QColor(200, 0, 0));
  EXPECT_EQ(well->color(), QColor(200, 0, 0));
  well->colorChooser()->close();
  EXPECT_EQ(host_.createField(QStringLiteral("OrvixPreferencesUnknown"), &page), nullptr);
}

// Pages make the toolkit's tables by class name, on the page; another name
// gives none (the pane then makes a plain table).
TEST_F(PreferencesWindowTest, TablesByClassName) {
  QWidget page;
  for (const char* name : {"TableView", "StripeTableView", "FolderTableView"}) {
    QTableView* table = host_.createTableView(QString::fromLatin1(name), &page);
    ASSERT_NE(table, nullptr) << name;
    EXPECT_EQ(table->metaObject()->className(), "orvix::ui::" + std::string(name));
    EXPECT_EQ(table->parentWidget(), &page) << name;
  }
  for (const char* name : {"QTableView", "", "OrvixPreferencesLabelField"})
    EXPECT_EQ(host_.createTableView(QString::fromLatin1(name), &page), nullptr) << name;
}

TEST_F(PreferencesWindowTest, OnePaneShowsNoToolbarAndKeepsTheDefaultTitle) {
  auto panel = open("single");
  EXPECT_EQ(panel->currentIdentifier(), kGeneral);
  EXPECT_FALSE(panel->isToolbarShown());
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Test Finder \u2014 Preferences"));
}

TEST_F(PreferencesWindowTest, PanesShowInTheApplicationsOrderAndUnlistedOnesNever) {
  auto panel = open("four");
  EXPECT_TRUE(panel->identifiers().contains(kUnlisted));
  EXPECT_EQ(panel->orderedIdentifiers(), (QStringList{kGeneral, kResults, kBroken}));
  EXPECT_TRUE(panel->isToolbarShown());
  EXPECT_EQ(panel->toolbar()->actions().size(), 3);
  EXPECT_FALSE(panel->selectPreferencePaneWithIdentifier(kUnlisted));
  EXPECT_EQ(panel->currentIdentifier(), kGeneral);
  // Selecting the current pane again does nothing.
  EXPECT_FALSE(panel->selectPreferencePaneAtIndex(panel->currentIndex(), true));
}

TEST_F(PreferencesWindowTest, ATallerPaneGrowsTheWindowDownwardsFromAFixedTopLeft) {
  auto panel = open("four");
  panel->show();
  ASSERT_EQ(panel->currentIdentifier(), kGeneral);
  EXPECT_EQ(panel->contentSize(), QSize(600, 300));
  const QRect before = panel->geometry();
  ASSERT_TRUE(panel->selectPreferencePaneWithIdentifier(kResults));
  const QRect after = panel->geometry();
  EXPECT_EQ(after.height() - before.height(), 220);
  EXPECT_EQ(after.topLeft(), before.topLeft());
  EXPECT_EQ(after.width(), 600);
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Test Finder \u2014 ResultsPane"));
}

TEST_F(PreferencesWindowTest, APaneThatWillUnselectLaterKeepsTheWindowOpenAndWritesNothing) {
  auto panel = open("four");
  panel->show();
  paneObject(*panel)->setProperty("refuse", true);
  EXPECT_FALSE(panel->close());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(defaults_.hasValue(QStringLiteral("PreferencesPanelTopLeft")));
  EXPECT_FALSE(defaults_.hasValue(kGeneral + QStringLiteral(".value")));
  // Nor can another pane be chosen.
  EXPECT_FALSE(panel->selectPreferencePaneWithIdentifier(kResults));
  paneObject(*panel)->setProperty("refuse", false);
  EXPECT_TRUE(panel->close());
  EXPECT_TRUE(defaults_.hasValue(QStringLiteral("PreferencesPanelTopLeft")));
  EXPECT_TRUE(defaults_.hasValue(kGeneral + QStringLiteral(".value")));
}

TEST_F(PreferencesWindowTest, ABrokenPluginIsLoggedAndThePreviousPaneStays) {
  auto panel = open("four");
  EXPECT_FALSE(panel->selectPreferencePaneWithIdentifier(kBroken));
  EXPECT_TRUE(log_.contains(QStringLiteral("ERROR: Broken bundle ") + panes("four") + QStringLiteral("/BrokenPane.prefPane")))
      << log_.toStdString();
  EXPECT_EQ(panel->currentIdentifier(), kGeneral);
}

// A package installed over the running program: its panes belong to
// another build and are not loaded into this one; the window says to start
// the application again, and the panes of this build still work. A pane
// file that is no plug-in is logged. With nothing but panes of another
// build, the window is no blank: it shows the notice.
TEST_F(PreferencesWindowTest, PanesOfAnotherBuildAreRefusedWithTheReason) {
  auto panel = open("upgraded");
  panel->show();
  const QString notice = QStringLiteral("Quit and start Test Finder again to use the installed version");
  EXPECT_EQ(panel->identifiers(), QStringList{kGeneral});
  EXPECT_EQ(panel->currentIdentifier(), kGeneral);
  EXPECT_EQ(panel->notice(), notice);
  EXPECT_TRUE(log_.contains(QStringLiteral("ERROR: Preference pane ") + panes("upgraded") +
                            QStringLiteral("/NewerResultsPane.prefPane belongs to another build (9.9.9+another-build)")))
      << log_.toStdString();
  EXPECT_TRUE(log_.contains(QStringLiteral("ERROR: Couldn't load ") + panes("upgraded") +
                            QStringLiteral("/Truncated.prefPane")))
      << log_.toStdString();
  // The notice sits under the page, inside the window.
  auto* label = panel->findChild<QLabel*>(QStringLiteral("OrvixPreferencesNotice"));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->isVisible());
  EXPECT_TRUE(panel->rect().contains(label->geometry()));
  EXPECT_GE(label->geometry().top(), panel->contentSize().height());
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));

  log_.clear();
  auto none = open("allnewer");
  none->show();
  EXPECT_TRUE(none->identifiers().isEmpty());
  EXPECT_EQ(none->notice(), notice);
  auto* only = none->findChild<QLabel*>(QStringLiteral("OrvixPreferencesNotice"));
  ASSERT_NE(only, nullptr);
  EXPECT_TRUE(only->isVisible());
  EXPECT_GE(none->height(), 100);
  EXPECT_TRUE(log_.contains(QStringLiteral("belongs to another build"))) << log_.toStdString();

  // The window's own build is what the panes of this build carry.
  EXPECT_FALSE(OrvixPreferencesPanel::buildIdentity().isEmpty());
  EXPECT_EQ(open("four")->notice(), QString());
}

// A pane folder with nothing to show (empty, or gone) never opens a blank
// window: the window and the log say so.
TEST_F(PreferencesWindowTest, AFolderWithoutPanesShowsANoticeAndLogsIt) {
  QTemporaryDir empty;
  for (const QString& folder : {empty.path(), empty.path() + QStringLiteral("/gone")}) {
    log_.clear();
    OrvixPreferencesPanel::Environment env;
    env.host = &host_;
    env.defaults = &defaults_;
    env.paneFolder = folder;
    OrvixPreferencesPanel panel(env);
    panel.show();
    EXPECT_EQ(panel.notice(), QStringLiteral("No preferences could be loaded; the application's log says why."))
        << folder.toStdString();
    EXPECT_GE(panel.height(), 100);
    EXPECT_TRUE(log_.contains(QStringLiteral("ERROR: No preference pane to show in ") + folder)) << log_.toStdString();
  }
}

TEST_F(PreferencesWindowTest, APluginOutsideTheFolderNeverLoads) {
  QTemporaryDir folder;
  // A link into the folder and a direct path to the plug-in elsewhere.
  ASSERT_TRUE(QFile::link(panes("outside") + QStringLiteral("/OutsidePane.prefPane"),
                          folder.filePath(QStringLiteral("Linked.prefPane"))));
  OrvixPreferencesPanel::Environment env;
  env.host = &host_;
  env.defaults = &defaults_;
  env.paneFolder = folder.path();
  OrvixPreferencesPanel panel(env);
  EXPECT_TRUE(panel.identifiers().isEmpty());
  panel.loadPrefPanes({panes("outside") + QStringLiteral("/OutsidePane.prefPane")});
  EXPECT_TRUE(panel.identifiers().isEmpty());
}

TEST_F(PreferencesWindowTest, ControlsApplyThePaneAndTheChangeIsAnnounced) {
  QStringList announced;
  ScopedObserver observer(NotificationCenter::defaultCenter(), QStringLiteral("OrvixPreferencesDidChangeNotification"),
                          [&](const Notification& n) { announced << n.object.toString(); });
  auto panel = open("four");
  auto* box = panel->findChild<QCheckBox*>(QStringLiteral("box"));
  ASSERT_NE(box, nullptr);
  // Translated and renamed: the page names the running application.
  EXPECT_EQ(box->text(), QStringLiteral("Open Test Finder at login"));
  box->click();
  EXPECT_TRUE(defaults_.boolForKey(kGeneral + QStringLiteral(".value")));
  EXPECT_EQ(announced, QStringList{kGeneral});
  EXPECT_EQ(panel->currentIdentifier(), kGeneral);  // still selected
}

TEST_F(PreferencesWindowTest, TheLastPaneAndItsTabAreRemembered) {
  {
    auto panel = open("four");
    ASSERT_TRUE(panel->selectPreferencePaneWithIdentifier(kResults));
    panel->findChild<QTabWidget*>()->setCurrentIndex(1);
    ASSERT_TRUE(panel->close());
  }
  EXPECT_EQ(defaults_.stringForKey(QStringLiteral("LastUsedPreferencePane")), kResults);
  EXPECT_EQ(defaults_.stringForKey(kResults), QStringLiteral("second"));
  auto panel = open("four");
  EXPECT_EQ(panel->currentIdentifier(), kResults);
  EXPECT_EQ(panel->findChild<QTabWidget*>()->currentWidget()->objectName(), QStringLiteral("second"));
  // A remembered pane that is no longer shown falls back to the first.
  defaults_.setValue(kUnlisted, QStringLiteral("LastUsedPreferencePane"));
  EXPECT_EQ(open("four")->currentIdentifier(), kGeneral);
}

TEST_F(PreferencesWindowTest, FolderListsSaveIntoTheConfigurationWithATilde) {
  QTemporaryDir home(QDir::homePath() + QStringLiteral("/prefs-test-XXXXXX"));
  ASSERT_TRUE(home.isValid());
  QListView view;
  auto source = host_.createLocationsDataSource(&view, QStringLiteral("folder"));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(view.model(), dynamic_cast<QAbstractItemModel*>(source.get()));
  setConfigurationChangeTime(0);
  static_cast<LocationsDataSource*>(source.get())->addChosenFolders({home.path()});
  const QString tilde = QLatin1Char('~') + home.path().mid(QDir::homePath().size());
  EXPECT_EQ(settings_.configuration().value(QStringLiteral("Folder")).toList(), QVariantList{tilde});
  EXPECT_GT(configurationChangeTime(), 0);
  // Saving the same list again notes no change.
  setConfigurationChangeTime(0);
  static_cast<LocationsDataSource*>(source.get())->didChangeFoldersInView(&view);
  EXPECT_EQ(configurationChangeTime(), 0);
  // The other list goes under "ExcludeFolder".
  QListView excluded;
  auto other = host_.createLocationsDataSource(&excluded, QStringLiteral("excludeFolder"));
  static_cast<LocationsDataSource*>(other.get())->addChosenFolders({home.path()});
  EXPECT_EQ(settings_.configuration().value(QStringLiteral("ExcludeFolder")).toList(), QVariantList{tilde});
}

TEST_F(PreferencesWindowTest, DragRowsTravelAsAnAscendingList) {
  const QString type = QStringLiteral("OrvixVesmorNolletResultsPreferencePaneTypes");
  std::unique_ptr<QMimeData> data(host_.mimeDataForIndexes({5, 2, 5}, type));
  const auto rows = host_.indexesFromMimeData(data.get(), type);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (QList<int64_t>{2, 5}));
  EXPECT_FALSE(host_.indexesFromMimeData(data.get(), QStringLiteral("other/type")));
  QMimeData garbage;
  garbage.setData(type, "not a list");
  EXPECT_FALSE(host_.indexesFromMimeData(&garbage, type));
}

// Every closing asks the application for its answer (an index run after
// changed folders), except the closing at quit, which still leaves the pane.
TEST_F(PreferencesWindowTest, ClosingAtQuitLeavesThePaneButAsksForNoIndexRun) {
  int asked = 0;
  for (const bool atQuit : {false, true}) {
    SCOPED_TRACE(atQuit ? "at quit" : "closed by the user");
    OrvixPreferencesPanel::Environment env;
    env.host = &host_;
    env.defaults = &defaults_;
    env.paneFolder = panes("four");
    env.willClosePreferencesPanel = [&asked](OrvixPreferencesPanel*) { ++asked; };
    OrvixPreferencesPanel panel(env);
    panel.loadDefaultPrefPane();
    panel.show();
    defaults_.removeObjectForKey(QStringLiteral("PreferencesPanelTopLeft"));
    if (atQuit)
      panel.closeAtTermination();
    else
      panel.close();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(defaults_.hasValue(QStringLiteral("PreferencesPanelTopLeft"))) << "closed as at any closing";
    EXPECT_EQ(asked, 1);
  }
}

// A row as the results pane gives it: key and check state, enabled but not
// user-checkable. A click on the box stores the other state through the
// model (the pane then ignores that click); a click on the title leaves the
// state to the pane.
TEST_F(PreferencesWindowTest, TheCategoryCellFlipsTheCheckStateOnlyFromItsBox) {
  QStandardItemModel model;
  auto* item = new QStandardItem(QStringLiteral("PDF Documents"));
  item->setData(QStringLiteral("IndexPDF"), prefs::kCategoryKeyRole);
  item->setData(Qt::Checked, Qt::CheckStateRole);
  item->setFlags(Qt::ItemIsEnabled);
  model.appendRow(item);
  QTableView view;
  view.setModel(&model);
  std::unique_ptr<QAbstractItemDelegate> cell(host_.createCategoryCell(nullptr, true, true));
  view.setItemDelegate(cell.get());
  view.horizontalHeader()->setStretchLastSection(true);
  view.resize(320, 120);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
  const QModelIndex index = model.index(0, 0);
  QStyleOptionViewItem option;
  option.initFrom(&view);
  option.rect = view.visualRect(index);
  option.features = QStyleOptionViewItem::HasCheckIndicator;
  const QRect box = view.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &view);
  ASSERT_TRUE(option.rect.contains(box.center()));
  // The cell is wide enough for the box, the icon and the title.
  EXPECT_GT(cell->sizeHint(option, index).width(), box.width() + 20);
  QSignalSpy clicks(&view, &QAbstractItemView::clicked);

  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(index.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(clicks.count(), 1) << "the view still reports the click";
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(option.rect.right() - 10, box.center().y()));
  EXPECT_EQ(index.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(index.data(Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(clicks.count(), 3);
}

// Category cells that show counts take them from the host's counts source,
// set once the index's owner exists; without one they show none.
TEST_F(PreferencesWindowTest, CategoryCellsTakeTheirItemCountsFromTheHost) {
  QStandardItemModel model;
  auto* item = new QStandardItem(QStringLiteral("PDF Documents"));
  item->setData(QStringLiteral("IndexPDF"), prefs::kCategoryKeyRole);
  model.appendRow(item);
  QTableView view;
  view.setModel(&model);
  std::unique_ptr<QAbstractItemDelegate> cell(host_.createCategoryCell(nullptr, false, true));
  view.setItemDelegate(cell.get());
  view.resize(320, 120);
  const QImage without = view.grab().toImage();
  QStringList asked;
  host_.setCategoryCounts([&asked](const QString& key) -> uint64_t {
    asked << key;
    return 1234;
  });
  const QImage with = view.grab().toImage();
  host_.setCategoryCounts({});
  EXPECT_TRUE(asked.contains(QStringLiteral("IndexPDF")));
  EXPECT_NE(with, without) << "the count is drawn";
}

}  // namespace
}  // namespace orvix::app
