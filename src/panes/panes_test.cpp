// The four preference panes as the preferences window uses them: loaded
// from their plug-in files with QPluginLoader, a fresh pane per selection,
// run against a host of the test's own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPluginLoader>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "panes/testing/fake_host.h"
#include "text/paths.h"

namespace orvix::panes {
namespace {

using testing::FakeHost;

// One selection of a pane: loaded, initialised, its page made and loaded,
// selected.
struct Selection {
  // Members are destroyed in reverse order once the destructor's body has run, so the page goes
  // before the loader. QPluginLoader's own destructor does not unload the library, so the pane's
  // code stays loaded when a later selection uses the same file.
  std::unique_ptr<QPluginLoader> loader;
  // `object` and `pane` are two views of one instance: `object` serves calls by method name,
  // `pane` the interface's virtual functions. The instance is deleted through `object` alone.
  QObject* object = nullptr;
  prefs::PreferencePane* pane = nullptr;
  std::unique_ptr<QWidget> page;

  template <class T>
  T* find(const char* name) const {
    // The search covers the whole page and matches both type and object name. It gives null when
    // either differs, and many callers use the result at once, so renaming a control in a pane's
    // layout ends the test run in a crash instead of a failed check.
    return page->findChild<T*>(QString::fromLatin1(name));
  }
  template <class... Args>
  void invoke(const char* method, Args... args) {
    // The test has the pane as a plug-in and not as a linked class, so methods are found by name
    // and argument types at run time. A direct connection runs the method before invokeMethod()
    // returns, so a Q_RETURN_ARG variable is filled by the next line. A failed ASSERT leaves this
    // helper and not the test that called it.
    ASSERT_TRUE(QMetaObject::invokeMethod(object, method, Qt::DirectConnection, args...)) << method;
  }
  ~Selection() {
    delete object;  // the pane goes first, then its page
  }
};

// Takes a pane through the order the interface expects: initWithBundle, loadMainView, setMainView,
// mainViewDidLoad, willSelect. The result is null when the plug-in does not load or the object is
// no pane, and callers do not test for that. The pane keeps using `host`, so the host has to
// outlive the Selection; tests declare it first or hold it in the fixture.
std::unique_ptr<Selection> select(const char* path, FakeHost& host) {
  auto s = std::make_unique<Selection>();
  s->loader = std::make_unique<QPluginLoader>(QString::fromUtf8(path));
  QObject* root = s->loader->instance();
  EXPECT_NE(root, nullptr) << s->loader->errorString().toStdString();
  if (!root) return nullptr;
  EXPECT_EQ(s->loader->metaData().value(QStringLiteral("IID")).toString(), QStringLiteral(ORVIX_PREFERENCE_PANE_IID));
  // The loader's root instance is shared by all loaders of the same file, so it serves as a source
  // of the class only. newInstance() finds constructors marked Q_INVOKABLE and gives null without
  // one, which the cast below turns into a null pane.
  s->object = root->metaObject()->newInstance();
  s->pane = qobject_cast<prefs::PreferencePane*>(s->object);
  EXPECT_NE(s->pane, nullptr);
  if (!s->pane) return nullptr;
  prefs::PreferencePaneBundle bundle;
  bundle.path = QString::fromUtf8(path);
  // "MetaData" holds the content of the JSON file named in Q_PLUGIN_METADATA; the identifier two
  // lines on is read out of it.
  bundle.info = s->loader->metaData().value(QStringLiteral("MetaData")).toObject();
  bundle.identifier = bundle.info.value(QString::fromLatin1(prefs::kBundleIdentifierKey)).toString();
  EXPECT_TRUE(s->pane->initWithBundle(bundle, &host));
  // The Selection owns the page from here on, while the pane works with the plain pointer given to
  // it by setMainView().
  s->page.reset(s->pane->loadMainView());
  EXPECT_NE(s->page, nullptr);
  s->pane->setMainView(s->page.get());
  s->pane->mainViewDidLoad();
  s->pane->willSelect();
  return s;
}

TEST(PaneLoadingTest, EachPluginNamesItsPaneAndAnOutdatedOneIsRefused) {
  const struct {
    const char* path;
    const char* identifier;
    const char* className;
  } panes[] = {
      {GENERAL_PANE, "com.halvenor.vesmor.general.prefPane", "orvix::panes::VesmorGeneralPreferencePane"},
      {RESULTS_PANE, "com.halvenor.vesmor.results.prefPane", "orvix::panes::VesmorResultsPreferencePane"},
      {FOLDERS_PANE, "com.halvenor.vesmor.folders.prefPane", "orvix::panes::VesmorFoldersPreferencePane"},
      {UPDATE_PANE, "com.halvenor.update.prefPane", "orvix::panes::SoftwareUpdatePreferencesPref"},
  };
  for (const auto& p : panes) {
    SCOPED_TRACE(p.path);
    EXPECT_TRUE(QString::fromUtf8(p.path).endsWith(QStringLiteral(".prefPane")));
    QPluginLoader loader(QString::fromUtf8(p.path));
    // The metadata is read from the file before instance() loads any code, so identifier and class
    // name can be checked without running the plug-in.
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value(QStringLiteral("IID")).toString(), QStringLiteral(ORVIX_PREFERENCE_PANE_IID));
    // moc writes the class name without its namespaces, so the expected name is cut after its last
    // colon: "orvix::panes::VesmorResultsPreferencePane" becomes "VesmorResultsPreferencePane".
    // The meta object further down has the full name.
    EXPECT_EQ(meta.value(QStringLiteral("className")).toString(), QString::fromLatin1(p.className).section(':', -1));
    EXPECT_EQ(meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("CFBundleIdentifier")).toString(),
              QString::fromLatin1(p.identifier));
    QObject* root = loader.instance();
    ASSERT_NE(root, nullptr) << loader.errorString().toStdString();
    EXPECT_STREQ(root->metaObject()->className(), p.className);
    EXPECT_NE(qobject_cast<prefs::PreferencePane*>(root), nullptr);
  }
  // Built against another interface version: it loads as a Qt plug-in but
  // is no pane of this interface.
  QPluginLoader outdated(QStringLiteral(OUTDATED_PANE));
  EXPECT_NE(outdated.metaData().value(QStringLiteral("IID")).toString(), QStringLiteral(ORVIX_PREFERENCE_PANE_IID));
  QObject* root = outdated.instance();
  ASSERT_NE(root, nullptr);
  // instance() succeeds for this file, so a null root proves nothing about the version. The cast
  // compares the interface identifier, and that is what turns the object away.
  EXPECT_EQ(qobject_cast<prefs::PreferencePane*>(root), nullptr);
}

// ---- results ----

class ResultsPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives eighteen categories, K0 to K16 and "SearchPellagon" in the last row, each with a
    // display name that differs from its key so that a mix-up of the two shows.
    for (int i = 0; i < 18; ++i) host.keys << QStringLiteral("K%1").arg(i);
    host.keys[17] = QStringLiteral("SearchPellagon");
    for (const QString& key : host.keys) host.names.insert(key, QStringLiteral("Name of ") + key);
  }
  FakeHost host;
};

TEST_F(ResultsPaneTest, RowsNumbersAndClicks) {
  for (int count : {18, 17}) {
    SCOPED_TRACE(count);
    // The copy keeps the removed key out of the fixture's host, which the second half of the test
    // needs with all eighteen rows. It is declared before the selection and so outlives the pane.
    FakeHost h = host;
    if (count == 17) h.keys.removeAll(QStringLiteral("SearchPellagon"));
    auto s = select(RESULTS_PANE, h);
    auto* table = s->find<QTableView>("results");
    ASSERT_NE(table, nullptr);
    QAbstractItemModel* model = table->model();
    ASSERT_EQ(model->rowCount(), count);
    // Column 0 counts from one: the last of 18 rows, index 17, shows "18".
    EXPECT_EQ(model->index(count - 1, 0).data().toString(), QString::number(count));
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("Name of K0"));
    EXPECT_EQ(model->index(0, 1).data(prefs::kCategoryKeyRole).toString(), QStringLiteral("K0"));
    bool pellagon = false;
    for (int r = 0; r < model->rowCount(); ++r)
      pellagon |= model->index(r, 1).data(prefs::kCategoryKeyRole).toString() == QLatin1String("SearchPellagon");
    EXPECT_EQ(pellagon, count == 18);
    EXPECT_FALSE(model->index(0, 1).flags() & Qt::ItemIsSelectable);
  }

  auto s = select(RESULTS_PANE, host);
  auto* table = s->find<QTableView>("results");
  s->page->resize(400, 600);
  s->page->show();
  // visualRect() answers in the viewport's coordinates for the current layout, so the page is
  // sized and exposed before a click is aimed at a cell.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s->page.get(), 60000));
  // A click on the number changes nothing; one on the category flips it once.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(2, 0)).center());
  EXPECT_TRUE(host.enabledForCategory(QStringLiteral("K2")));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(2, 1)).center());
  EXPECT_FALSE(host.enabledForCategory(QStringLiteral("K2")));
  EXPECT_EQ(table->model()->index(2, 1).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // An edited check state is stored, and the click that made it flips nothing more.
  table->model()->setData(table->model()->index(2, 1), Qt::Checked, Qt::CheckStateRole);
  s->invoke("didClickResult", Q_ARG(int, 2), Q_ARG(int, 1));
  EXPECT_TRUE(host.enabledForCategory(QStringLiteral("K2")));
  // Rows outside the table are ignored.
  s->invoke("didClickResult", Q_ARG(int, 18), Q_ARG(int, 1));
  s->invoke("didClickResult", Q_ARG(int, -1), Q_ARG(int, 1));
  // One entry, that of K2, is all the clicks have left behind; neither the click on the number nor
  // the two rows outside the table stored anything.
  EXPECT_EQ(host.enabled.size(), 1u);
}

TEST_F(ResultsPaneTest, DropsMoveRowsOnlyWithManualOrder) {
  auto s = select(RESULTS_PANE, host);
  auto* table = s->find<QTableView>("results");
  const QString type = QStringLiteral("OrvixVesmorNolletResultsPreferencePaneTypes");
  // Captures `s` by reference, so the same lambda drives whichever pane is selected when it is
  // called. The drag data comes from the host in the pane's own type and is freed here after the
  // drop.
  auto drop = [&](QList<int64_t> rows, int above) {
    std::unique_ptr<QMimeData> data(host.mimeDataForIndexes(rows, type));
    bool accepted = false;
    s->invoke("acceptDrop", Q_RETURN_ARG(bool, accepted), Q_ARG(const QMimeData*, data.get()), Q_ARG(int, above));
    return accepted;
  };
  const QStringList original = host.keys;
  // `above` counts rows before the dragged ones are taken out, so the landing row is `above` less
  // the number of dragged indexes smaller than it. Row 2 dropped above 5 lands at 5 - 1 = 4, and
  // above 18 at 17; above 0 or 2 nothing is subtracted. With {2, -1} above 5 both indexes count,
  // giving 5 - 2 = 3.
  struct Row {
    QList<int64_t> dragged;
    int above;
    int landsAt;  // where the first dragged key ends up
  } rows[] = {
      {{2}, 5, 4},   // one dragged row above the drop: the fifth row
      {{2}, 0, 0},
      {{2}, 2, 2},   // dropped onto its own place
      {{2}, 18, 17}, // below the last row
      {{2, -1}, 5, 3},  // an index that is no row still counts above the drop
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.above);
    host.keys = original;
    // The old pane is deleted before the next is made; assigning alone would build the new pane
    // while the old one still used the host. The order is restored first, so the new table starts
    // from the original keys.
    s.reset();
    s = select(RESULTS_PANE, host);
    ASSERT_TRUE(drop(r.dragged, r.above));
    EXPECT_EQ(host.keys.indexOf(QStringLiteral("K2")), r.landsAt) << host.keys.join(',').toStdString();
    EXPECT_EQ(host.keys.size(), original.size());
    // The table found earlier went with its page, so it is looked up again in the new one.
    table = s->find<QTableView>("results");
    EXPECT_EQ(table->model()->index(r.landsAt, 1).data(prefs::kCategoryKeyRole).toString(), QStringLiteral("K2"));
  }
  // Data of another kind is refused.
  QMimeData text;
  text.setText(QStringLiteral("2"));
  // Starts as true, so the check passes only if validateDrop really answers false.
  bool valid = true;
  s->invoke("validateDrop", Q_RETURN_ARG(bool, valid), Q_ARG(const QMimeData*, &text), Q_ARG(int, 1));
  EXPECT_FALSE(valid);

  // Automatic order: no drag data, no drops, numbers greyed.
  host.keys = original;
  // Emptied before the switch to automatic order, so the later check covers the click on the box
  // as well as the refused drag and drops.
  host.events.clear();
  s->find<QCheckBox>("automaticOrder")->click();
  EXPECT_TRUE(host.automatic);
  // A pointer that is neither null nor ever followed: if writeRows left the result untouched, the
  // comparison with null would fail.
  QMimeData* written = reinterpret_cast<QMimeData*>(1);
  s->invoke("writeRows", Q_RETURN_ARG(QMimeData*, written), Q_ARG(QList<qint64>, QList<qint64>{2}));
  EXPECT_EQ(written, nullptr);
  std::unique_ptr<QMimeData> data(host.mimeDataForIndexes({2}, type));
  s->invoke("validateDrop", Q_RETURN_ARG(bool, valid), Q_ARG(const QMimeData*, data.get()), Q_ARG(int, 5));
  EXPECT_FALSE(valid);
  EXPECT_FALSE(drop({2}, 5));
  EXPECT_TRUE(host.events.isEmpty());
  table = s->find<QTableView>("results");
  // The colour is taken while the order is automatic and compared after switching back, so the
  // test depends on a difference between the two states and on no particular shade.
  const QColor grey = table->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>();
  s->find<QCheckBox>("automaticOrder")->click();
  EXPECT_FALSE(host.automatic);
  EXPECT_NE(table->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), grey);
  s->invoke("writeRows", Q_RETURN_ARG(QMimeData*, written), Q_ARG(QList<qint64>, QList<qint64>{2}));
  ASSERT_NE(written, nullptr);
  EXPECT_TRUE(written->hasFormat(type));
  // The drag data returned by writeRows belongs to the caller.
  delete written;
}

// ---- general ----

class GeneralPaneTest : public ::testing::Test {
 protected:
  FakeHost host;
};

TEST_F(GeneralPaneTest, ProgressReports) {
  // Set before the selection, so the pane finds an update already running and shows its progress
  // without a launch notification.
  host.updating = true;
  auto s = select(GENERAL_PANE, host);
  auto* bar = s->find<QProgressBar>("progressIndicator");
  auto* title = s->find<QLabel>("progressTitle");
  ASSERT_TRUE(bar && title);
  // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator with no percentage;
  // the "-Optimizing" row below returns to the same state.
  EXPECT_EQ(bar->maximum(), 0);  // open until counts arrive
  // `text` is the whole title expected. With counts it is built as "done of total: phase
  // detail...", so "3/7>Scanning-" with its empty detail keeps the space before the dots. An
  // open-ended report shows what follows the "-", which for "-" alone is an empty title.
  struct Row {
    const char* report;
    const char* text;  // null: nothing changes
    int maximum;
    int value;
  } rows[] = {
      {"12/40>Indexing-Documents", "12 of 40: Indexing Documents...", 40, 12},
      {"-Optimizing", "Optimizing", 0, -2},
      {"3/7>Scanning-", "3 of 7: Scanning ...", 7, 3},
      {"-", "", 0, -2},
      {"12/40", nullptr, 0, 0},  // no ">" and no "-"
      {"12/40-x", nullptr, 0, 0},  // no ">"
      {"12>40/x-y", nullptr, 0, 0},  // out of order
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.report);
    const QString before = title->text();
    // Taken before the report, because an unreadable one has to leave whatever the row before it
    // had set.
    const int maximum = bar->maximum(), value = bar->value();
    s->invoke("progressDidChange", Q_ARG(QVariant, QString::fromLatin1(r.report)));
    if (!r.text) {
      EXPECT_EQ(title->text(), before);
      EXPECT_EQ(bar->maximum(), maximum);
      EXPECT_EQ(bar->value(), value);
      continue;
    }
    EXPECT_EQ(title->text(), QString::fromLatin1(r.text));
    EXPECT_EQ(bar->maximum(), r.maximum);
    // -2 in a row means the value is not compared; the open-ended rows use it, as a busy bar has
    // no meaningful position.
    if (r.value != -2) {
      EXPECT_EQ(bar->value(), r.value);
    }
  }
  // Equal counts twice leave the bar alone; no object, nothing at all.
  s->invoke("progressDidChange", Q_ARG(QVariant, QStringLiteral("5/9>Indexing-Mail")));
  // Attached after the first 5/9 report, so the change to 5 is not counted and an expected count
  // of 0 covers just the repeat and the empty variant.
  QSignalSpy values(bar, &QProgressBar::valueChanged);
  s->invoke("progressDidChange", Q_ARG(QVariant, QStringLiteral("5/9>Indexing-Mail")));
  s->invoke("progressDidChange", Q_ARG(QVariant, QVariant()));
  EXPECT_EQ(values.count(), 0);
  EXPECT_EQ(bar->value(), 5);
  // The robot's notification reaches the pane through the host.
  host.post(prefs::kRobotProgressNotification, QStringLiteral("6/9>Indexing-Mail"));
  EXPECT_EQ(bar->value(), 6);
}

TEST_F(GeneralPaneTest, UpdateButtonFollowsTheRobot) {
  auto s = select(GENERAL_PANE, host);
  auto* button = s->find<QPushButton>("updateNowButton");
  EXPECT_EQ(button->text(), QStringLiteral("[PreferencePanes]Update Now"));
  EXPECT_TRUE(s->find<QProgressBar>("progressIndicator")->isHidden());
  button->click();
  // Comparing the whole list shows that one click asks for one update and nothing else.
  EXPECT_EQ(host.events, QStringList{QStringLiteral("updateIndex")});
  // The host's state is changed before the notification is posted, because the pane decides
  // between "Update Now" and "Cancel" by what the host says at that moment.
  host.updating = true;
  host.post(prefs::kRobotDidLaunchNotification);
  EXPECT_EQ(button->text(), QStringLiteral("[PreferencePanes]Cancel"));
  EXPECT_FALSE(s->find<QProgressBar>("progressIndicator")->isHidden());
  button->click();
  EXPECT_EQ(host.events.last(), QStringLiteral("cancelIndex"));
  EXPECT_FALSE(button->isEnabled());  // until the robot has ended
  host.post(prefs::kRobotProgressNotification, QStringLiteral("1/2>Indexing-Mail"));
  // A late progress report must not enable the button again, or a second cancel could be sent
  // while the robot is still ending.
  EXPECT_FALSE(button->isEnabled());
  host.updating = false;
  host.post(prefs::kRobotDidTerminateNotification);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), QStringLiteral("[PreferencePanes]Update Now"));
  // A deleted pane hears nothing more.
  QObject* pane = s->object;
  // The count is taken for the pane's address. After the reset below that address is used for the
  // lookup only and is not followed.
  EXPECT_EQ(host.observersOf(pane), 4);
  s.reset();
  EXPECT_EQ(host.observersOf(pane), 0);
}

// An update that waits for another process holding the index shows as a
// running one, its status saying who holds it; Cancel ends the wait.
TEST_F(GeneralPaneTest, AnUpdateWaitingForTheIndexSaysWhoHoldsIt) {
  auto s = select(GENERAL_PANE, host);
  auto* button = s->find<QPushButton>("updateNowButton");
  auto* title = s->find<QLabel>("progressTitle");
  EXPECT_TRUE(title->isHidden());
  const QString waiting =
      QStringLiteral("Waiting: orvixvesmorbot (process 4711) has held the index since 12/17/26 1:02 AM. The update "
                     "runs when it has ended.");
  // `updating` stays true although the notification posted next is a termination. The pane has to
  // go by the host's state and not by the kind of notification, or it would offer "Update Now"
  // during the wait.
  host.updating = true;
  host.status = waiting;
  host.post(prefs::kRobotDidTerminateNotification);  // the refused run's end
  EXPECT_FALSE(title->isHidden());
  EXPECT_EQ(title->text(), waiting);
  EXPECT_EQ(button->text(), QStringLiteral("[PreferencePanes]Cancel"));
  // Selected again while it waits: still said.
  s.reset();
  s = select(GENERAL_PANE, host);
  button = s->find<QPushButton>("updateNowButton");
  title = s->find<QLabel>("progressTitle");
  EXPECT_EQ(title->text(), waiting);
  button->click();
  EXPECT_EQ(host.events.last(), QStringLiteral("cancelIndex"));
  // Ending the wait clears both the flag and the status before one status notification is posted;
  // from that the pane hides the title, enables the button and restores its text.
  host.updating = false;
  host.status.clear();
  host.post(prefs::kRobotStatusDidChangeNotification);
  EXPECT_TRUE(title->isHidden());
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), QStringLiteral("[PreferencePanes]Update Now"));
  // A running robot's status is its progress reports.
  host.updating = true;
  host.post(prefs::kRobotDidLaunchNotification);
  // The status was cleared above, so the title stays empty from launch until the first progress
  // report fills it.
  EXPECT_TRUE(title->text().isEmpty());
}

TEST_F(GeneralPaneTest, OptionsAreReadOnSelectAndWrittenOnLeaving) {
  // "AdditionalDetails" is left out on purpose of the stored values, so its box shows the host's
  // default, off. "DirectSnapshotCreation" true corresponds to button 1 of the thumbnails group
  // and false to button 0.
  host.defaults = {{QStringLiteral("IconPreviews"), false},   {QStringLiteral("LiveSearch"), false},
                   {QStringLiteral("KeepInFront"), true},     {QStringLiteral("DirectSnapshotCreation"), true},
                   {QStringLiteral("UpdateIndex"), -1}};
  auto s = select(GENERAL_PANE, host);
  EXPECT_FALSE(s->find<QCheckBox>("previewIcons")->isChecked());
  EXPECT_FALSE(s->find<QCheckBox>("additionalDetails")->isChecked());
  EXPECT_FALSE(s->find<QCheckBox>("liveSearch")->isChecked());
  EXPECT_TRUE(s->find<QCheckBox>("keepInFront")->isChecked());
  EXPECT_EQ(s->find<QButtonGroup>("thumbnails")->checkedId(), 1);
  EXPECT_EQ(s->find<QComboBox>("updateIndex")->currentData().toInt(), -1);

  // Changes are written only when the pane is left: no control of the page
  // takes part in the window's apply action.
  for (QWidget* control : s->page->findChildren<QWidget*>())
    EXPECT_TRUE(control->property(prefs::kNoApplyProperty).toBool()) << control->objectName().toStdString();
  s->find<QCheckBox>("additionalDetails")->setChecked(true);
  s->find<QButtonGroup>("thumbnails")->button(0)->setChecked(true);
  // The box is chosen by its stored data and not by its position: findData(3) gives the row whose
  // value is 3, and that value is what leaving the pane writes.
  s->find<QComboBox>("updateIndex")->setCurrentIndex(s->find<QComboBox>("updateIndex")->findData(3));
  EXPECT_FALSE(host.additionalDetails());
  // A layout without the keep-in-front box leaves its setting alone.
  delete s->find<QCheckBox>("keepInFront");
  host.defaults.remove(QStringLiteral("KeepInFront"));
  s->pane->willUnselect();
  EXPECT_TRUE(host.additionalDetails());
  EXPECT_FALSE(host.iconPreviews());
  // Button 0 was chosen above, so the true from the start has turned into false.
  EXPECT_EQ(host.defaults.value(QStringLiteral("DirectSnapshotCreation")), QVariant(false));
  EXPECT_EQ(host.updateIndex(), 3);
  EXPECT_FALSE(host.defaults.contains(QStringLiteral("KeepInFront")));
}

// Each option box, ticked alone, saves its own setting and no other one.
TEST_F(GeneralPaneTest, EachOptionBoxSavesItsOwnSettingOnly) {
  const std::pair<const char*, const char*> boxes[] = {
      {"previewIcons", "IconPreviews"}, {"additionalDetails", "AdditionalDetails"}, {"liveUpdate", "LiveUpdate"},
      {"liveSearch", "LiveSearch"},     {"autoHide", "AutoHideAttached"},         {"keepInFront", "KeepInFront"},
  };
  for (const auto& [box, key] : boxes) {
    SCOPED_TRACE(box);
    host.defaults.clear();
    // All six settings are stored as false first, so the boxes start unticked whatever the host's
    // defaults are, and one click can only tick.
    for (const auto& [otherBox, otherKey] : boxes) host.defaults.insert(QString::fromLatin1(otherKey), false);
    auto s = select(GENERAL_PANE, host);
    auto* control = s->find<QCheckBox>(box);
    ASSERT_NE(control, nullptr);
    control->click();
    s->pane->willUnselect();
    // `otherKey == key` compares pointers, not text. That works here because both come from the
    // same array, so they are equal just for the same entry.
    for (const auto& [otherBox, otherKey] : boxes)
      EXPECT_EQ(host.defaults.value(QString::fromLatin1(otherKey)).toBool(), otherKey == key) << otherKey;
  }
}

TEST_F(GeneralPaneTest, ShortcutRecorderTakesOneAllowedChord) {
  auto s = select(GENERAL_PANE, host);
  // The rows mark the borders of the rule: F20 is the last key taken alone and F21 is not. F5 with
  // the keypad modifier is refused though F5 alone is taken, and A with Ctrl is refused once a
  // modifier outside the four joins it.
  struct Row {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool allowed;
  } rows[] = {
      {Qt::Key_F5, {}, true},
      {Qt::Key_F20, {}, true},
      {Qt::Key_F21, {}, false},
      {Qt::Key_A, {}, false},
      {Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, true},
      {Qt::Key_Space, Qt::MetaModifier, true},
      {Qt::Key_F5, Qt::KeypadModifier, false},  // outside the allowed modifiers
      {Qt::Key_A, Qt::ControlModifier | Qt::GroupSwitchModifier, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    // Starts as the opposite of the expected answer, so a call that returned nothing would fail.
    bool allowed = !r.allowed;
    s->invoke("shortcutAllowed", Q_RETURN_ARG(bool, allowed), Q_ARG(int, r.key), Q_ARG(int, r.modifiers.toInt()));
    EXPECT_EQ(allowed, r.allowed);
  }

  auto* recorder = s->find<QKeySequenceEdit>("menuHotKeyRecorder");
  ASSERT_NE(recorder, nullptr);
  const QString key = QStringLiteral("VesmorNollet.OpenShortcut");
  // Recorded by typing: the first chord ends the recording and is stored.
  s->page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s->page.get(), 60000));
  recorder->setFocus();
  QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
  // Checked right after the key press, without waiting: a plain QKeySequenceEdit pauses for
  // further chords before it reports the end of editing, whereas here the first chord has to be
  // stored at once.
  EXPECT_EQ(recorder->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
  // The flags are the stored form and not Qt's: Ctrl 0x100000 plus Alt 0x80000 makes 0x180000.
  EXPECT_EQ(host.defaults.value(key).toMap(),
            (QVariantMap{{QStringLiteral("keyCode"), int(Qt::Key_K)}, {QStringLiteral("modifierFlags"), 0x180000ull}}));
  // A sequence of chords is cut to its first.
  recorder->setKeySequence(QKeySequence(QStringLiteral("Ctrl+J, Ctrl+L")));
  // Setting the sequence from code takes the same path as typing. The recorder is corrected to the
  // first chord and Ctrl+J is stored, with Ctrl+L dropped.
  EXPECT_EQ(recorder->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_J));
  EXPECT_EQ(host.defaults.value(key).toMap().value(QStringLiteral("keyCode")).toInt(), int(Qt::Key_J));
  // A plain letter is refused: the stored shortcut stays and shows again.
  recorder->setKeySequence(QKeySequence(Qt::Key_A));
  EXPECT_EQ(host.defaults.value(key).toMap().value(QStringLiteral("keyCode")).toInt(), int(Qt::Key_J));
  EXPECT_EQ(recorder->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_J));
  recorder->setKeySequence(QKeySequence(Qt::Key_F5));
  EXPECT_EQ(host.defaults.value(key).toMap(),
            (QVariantMap{{QStringLiteral("keyCode"), int(Qt::Key_F5)}, {QStringLiteral("modifierFlags"), 0ull}}));
  // Cleared: no shortcut.
  recorder->clear();
  EXPECT_FALSE(host.defaults.contains(key));

  // A stored value that is not a dictionary leaves the recorder empty.
  host.defaults.insert(key, QStringLiteral("ctrl+k"));
  // Selecting the same pane again reads the stored value anew, so the recorder, empty since
  // clear(), is refilled or left empty from the host's defaults.
  s->pane->willSelect();
  EXPECT_TRUE(recorder->keySequence().isEmpty());
  host.defaults.insert(key, QVariantMap{{QStringLiteral("keyCode"), int(Qt::Key_Space)},
                                        {QStringLiteral("modifierFlags"), 0x40000ull}});
  s->pane->willSelect();
  // The way back from the stored form: 0x40000 is Super, which Qt calls META.
  EXPECT_EQ(recorder->keySequence(), QKeySequence(Qt::META | Qt::Key_Space));
}

TEST_F(GeneralPaneTest, LoginItemIsAValidAutostartEntry) {
  QTemporaryDir config;
  // qgetenv() gives a null array for an unset variable and an empty one for a variable set to
  // nothing. The restoring code at the end tells them apart with isNull().
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  // The standard folders are looked up again after each change of the variable; the assertion on
  // loginItemPath() then confirms the temporary folder before a click can write or delete an
  // entry.
  text::resetStandardFolders();
  auto s = select(GENERAL_PANE, host);
  auto* box = s->find<QCheckBox>("loginItem");
  ASSERT_TRUE(services::loginItemPath().startsWith(config.path()));  // never the real autostart folder
  EXPECT_FALSE(box->isChecked());
  box->click();
  const QString entry = services::loginItemPath();
  ASSERT_TRUE(QFile::exists(entry)) << entry.toStdString();
  EXPECT_TRUE(entry.startsWith(config.path()));
  QProcess validate;
  validate.start(QStringLiteral("desktop-file-validate"), {entry});
  // The result is false when the program cannot be started too, so this test needs
  // desktop-file-validate installed.
  ASSERT_TRUE(validate.waitForFinished(60000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
  // The click has already ticked the box; selecting again makes the pane derive the tick from the
  // entry on disk.
  s->pane->willSelect();
  EXPECT_TRUE(box->isChecked());
  box->click();
  EXPECT_FALSE(QFile::exists(entry));
  if (saved.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", saved);
  text::resetStandardFolders();
}

// An autostart entry that the desktop's session settings turned off (the
// standard Hidden key, or the switch of GNOME's own) starts nothing at
// login: the box shows it off.
TEST_F(GeneralPaneTest, ALoginItemTheDesktopTurnedOffShowsAsOff) {
  QTemporaryDir config;
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  text::resetStandardFolders();
  // The first row puts back the line it replaces and is the control: rewriting the file by itself
  // must not turn the box off. The next two have Hidden=true after and before the enabled line, so
  // the answer cannot depend on the order of the keys.
  const struct {
    const char* edit;  // what replaces the entry's own switch line
    bool shown;
  } rows[] = {
      {"X-GNOME-Autostart-enabled=true", true},
      {"X-GNOME-Autostart-enabled=true\nHidden=true", false},
      {"Hidden=true\nX-GNOME-Autostart-enabled=true", false},
      {"X-GNOME-Autostart-enabled=false", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.edit);
    auto s = select(GENERAL_PANE, host);
    auto* box = s->find<QCheckBox>("loginItem");
    ASSERT_TRUE(services::loginItemPath().startsWith(config.path()));  // never the real autostart folder
    // A row that ended switched off leaves the box unticked, and the click turns the login item on
    // again. After the first row the box is still ticked, and a click would remove the entry the
    // test is about to edit.
    if (!box->isChecked()) box->click();
    const QString entry = services::loginItemPath();
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << entry.toStdString();
    QByteArray text = file.readAll();
    file.close();
    // The line is matched with both its line breaks, so it has to stand whole in the entry.
    // Without this check a changed entry would make replace() do nothing, and the rows expecting
    // "off" would fail for an unclear reason.
    ASSERT_TRUE(text.contains("\nX-GNOME-Autostart-enabled=true\n")) << text.toStdString();
    text.replace("\nX-GNOME-Autostart-enabled=true\n", "\n" + QByteArray(row.edit) + "\n");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    s->pane->willSelect();
    EXPECT_EQ(box->isChecked(), row.shown) << text.toStdString();
  }
  if (saved.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", saved);
  text::resetStandardFolders();
}

// ---- folders ----

TEST(FoldersPaneTest, RemoveButtonsFollowTheirListsSelection) {
  FakeHost host;
  host.config = {{QStringLiteral("Folder"), QStringList{QStringLiteral("/home/u/Documents"), QStringLiteral("/home/u/Mail")}},
                 {QStringLiteral("ExcludeFolder"), QStringList{QStringLiteral("/home/u/Documents/old")}}};
  auto s = select(FOLDERS_PANE, host);
  auto* folders = s->find<QTableView>("folders");
  auto* excluded = s->find<QTableView>("excludeFolders");
  auto* removeFolder = s->find<QPushButton>("removeFolder");
  auto* removeExcluded = s->find<QPushButton>("removeExcludeFolder");
  ASSERT_EQ(folders->model()->rowCount(), 2);
  ASSERT_EQ(excluded->model()->rowCount(), 1);
  EXPECT_FALSE(removeFolder->isEnabled());
  EXPECT_FALSE(removeExcluded->isEnabled());

  excluded->selectRow(0);
  // The two lists are told apart here: a selection in the excluded folders enables that list's
  // button and leaves the other disabled.
  EXPECT_TRUE(removeExcluded->isEnabled());
  EXPECT_FALSE(removeFolder->isEnabled());
  excluded->clearSelection();
  EXPECT_FALSE(removeExcluded->isEnabled());

  // The buttons act through the lists, which save at once.
  s->find<QPushButton>("addFolder")->click();
  EXPECT_TRUE(host.config.value(QStringLiteral("Folder")).toStringList().contains(QStringLiteral("/home/u/Added")));
  folders->selectRow(0);
  EXPECT_TRUE(removeFolder->isEnabled());
  removeFolder->click();
  // Row 0 was the Documents folder, so its path is the one that has to be gone from the stored
  // list.
  EXPECT_FALSE(host.config.value(QStringLiteral("Folder")).toStringList().contains(QStringLiteral("/home/u/Documents")));

  // Reopened: the buttons start disabled whatever was selected.
  s.reset();
  s = select(FOLDERS_PANE, host);
  EXPECT_FALSE(s->find<QPushButton>("removeFolder")->isEnabled());
  // Two folders at the start, one added and one removed leave two, read back from the host's
  // configuration by a new pane.
  EXPECT_EQ(s->find<QTableView>("folders")->model()->rowCount(), 2);
}

TEST(FoldersPaneTest, WithoutFolderListsOrConfigurationTheListsStayEmpty) {
  FakeHost host;
  host.provideLocations = false;
  auto s = select(FOLDERS_PANE, host);
  // Without folder lists from the host the table gets no model at all, unlike the empty
  // configuration below, where a model exists and has no rows.
  EXPECT_EQ(s->find<QTableView>("folders")->model(), nullptr);
  s->find<QPushButton>("addFolder")->click();  // nothing to ask
  EXPECT_TRUE(host.config.isEmpty());

  FakeHost empty;
  auto t = select(FOLDERS_PANE, empty);
  EXPECT_EQ(t->find<QTableView>("folders")->model()->rowCount(), 0);
  EXPECT_EQ(t->find<QTableView>("excludeFolders")->model()->rowCount(), 0);
}

// ---- update ----

TEST(UpdatePaneTest, DefaultsLastCheckAndLeaving) {
  FakeHost host;
  // Both this key and the maker's domain are needed for the usage box to appear; the two tests
  // that follow leave out one or both.
  host.defaults.insert(QStringLiteral("BeaconSecret"), QStringLiteral("0123456789abcdefghijklmn"));
  host.defaults.insert(QStringLiteral("MakerDomain"), QStringLiteral("halvenor.com"));
  auto s = select(UPDATE_PANE, host);
  auto* interval = s->find<QButtonGroup>("interval");
  auto* beacon = s->find<QCheckBox>("sendUsageStats");
  auto* lastCheck = s->find<QLabel>("lastCheck");
  // Nothing is stored for the interval yet, so button 2 is the pane's default, shown without being
  // written.
  EXPECT_EQ(interval->checkedId(), 2);
  EXPECT_TRUE(interval->button(2)->isEnabled());
  EXPECT_TRUE(beacon->isChecked());
  EXPECT_EQ(lastCheck->text(), QStringLiteral("Never"));
  EXPECT_EQ(s->page->findChild<QLabel*>(QStringLiteral("makerSiteNote")), nullptr);
  EXPECT_EQ(host.defaults.size(), 2);  // selecting writes nothing

  const QDateTime checked(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
  host.defaults.insert(QStringLiteral("SoftwareUpdateLastCheck"), checked);
  // The label is refreshed by the notification, while the pane stays selected; the stored time
  // appears in ISO form in place of "Never".
  host.post(prefs::kDidCheckForNewVersionNotification);
  EXPECT_EQ(lastCheck->text(), checked.toString(Qt::ISODate));

  interval->button(3)->setChecked(true);
  beacon->setChecked(false);
  s->pane->willUnselect();
  // The id of the chosen button is itself the stored value: button 3 is saved as 3, and a stored 4
  // selects button 4 further down.
  EXPECT_EQ(host.defaults.value(QStringLiteral("SoftwareUpdateInterval")).toInt(), 3);
  EXPECT_EQ(host.defaults.value(QStringLiteral("BeaconEnabled")), QVariant(false));

  // Stored values are shown; a layout without the box leaves the beacon alone.
  s.reset();
  host.defaults.insert(QStringLiteral("SoftwareUpdateInterval"), 4);
  // Removed so that a write on leaving without the box would put the key back and be seen.
  host.defaults.remove(QStringLiteral("BeaconEnabled"));
  s = select(UPDATE_PANE, host);
  EXPECT_EQ(s->find<QButtonGroup>("interval")->checkedId(), 4);
  delete s->find<QCheckBox>("sendUsageStats");
  s->pane->willUnselect();
  EXPECT_FALSE(host.defaults.contains(QStringLiteral("BeaconEnabled")));
}

TEST(UpdatePaneTest, WithoutASigningSecretThereIsNoUsageReportSwitch) {
  // No report can be sent, so there is nothing to switch: no check box, and
  // leaving the pane keeps the stored choice.
  FakeHost host;
  host.defaults.insert(QStringLiteral("BeaconEnabled"), false);
  auto s = select(UPDATE_PANE, host);
  EXPECT_EQ(s->page->findChild<QCheckBox*>(QStringLiteral("sendUsageStats")), nullptr);
  EXPECT_EQ(s->find<QButtonGroup>("interval")->checkedId(), 2);
  s->pane->willUnselect();
  // The stored false has to survive: a pane that treated the missing box as its default, on, would
  // have overwritten it with true.
  EXPECT_EQ(host.defaults.value(QStringLiteral("BeaconEnabled")), QVariant(false));
}

// Without the maker's web site (this build names none) nothing is checked
// or reported: the pane says so, its choices are off and there is no usage
// switch even with a secret.
TEST(UpdatePaneTest, WithoutTheMakersSiteThePaneSaysChecksAreOff) {
  FakeHost host;
  // The secret alone is set, so the missing usage box below is due to the missing site and not to
  // a missing secret.
  host.defaults.insert(QStringLiteral("BeaconSecret"), QStringLiteral("0123456789abcdefghijklmn"));
  auto s = select(UPDATE_PANE, host);
  auto* note = s->page->findChild<QLabel*>(QStringLiteral("makerSiteNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().startsWith(QStringLiteral("Update checks are off"))) << note->text().toStdString();
  EXPECT_FALSE(s->find<QButtonGroup>("interval")->button(2)->isEnabled());
  EXPECT_EQ(s->page->findChild<QCheckBox*>(QStringLiteral("sendUsageStats")), nullptr);
}

}  // namespace
}  // namespace orvix::panes
