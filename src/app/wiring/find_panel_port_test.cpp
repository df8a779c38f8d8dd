// The find panel's glue with real parts (offscreen): the controller's
// display toggles and a preferences change reach the panel's result list,
// and the History submenu lists the history and moves through it.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>

#include "app/findpanel/find_panel.h"
#include "app/findpanel/sibling_adapters.h"
#include "app/resultlist/result_list_parts.h"
#include "app/resultlist/search_history.h"
#include "app/results/find_data_source.h"
#include "app/base/scheduler.h"
#include "app/search/find_controller.h"
#include "app/search/panel_hot_key.h"
#include "app/wiring/find_panel_port.h"
#include "app/wiring/history_menu.h"
#include "platform/gui/hot_keys.h"
#include "platform/notification_center.h"
#include "services/defaults.h"

namespace orvix::app {
namespace {

// Members are built in declaration order and destroyed in reverse, so each part is declared after
// those it refers to: the port needs panel and history, and find needs the port. Reordering them
// would hand out references to objects not yet constructed.
class FindPanelGlueTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), dir.path() + QStringLiteral("/prefs")};
  Settings settings{defaults};
  ManualScheduler scheduler;
  FindDataSource source{settings, false};
  DataSourceResultSource results{&source};
  FindPanelDelegate noDelegate;
  findpanel::FindPanel panel{settings, &noDelegate, &results};
  ResultListParts list{source, settings};
  SearchHistory history{scheduler, defaults, dir.path() + QStringLiteral("/History.plist")};
  ApplicationFindPanelPort port{panel, settings, nullptr, nullptr, history};
  ResultListAdapter listPort{source};
  FindController find{settings, scheduler, {.panel = &port, .results = &listPort}};

  // Installing the list gives the panel the FindView that the port looks for. The history gets its
  // replay target here, in the body, because find is constructed after it.
  FindPanelGlueTest() {
    list.install(&panel);
    history.setPanel(&panel);
    history.setReplayTarget(&find);
  }

  // The controller knows a menu item by its object name, so a throwaway action carrying only that
  // name is enough to read the check mark it would set.
  bool checked(const char* action) {
    QAction item;
    item.setObjectName(QString::fromLatin1(action));
    find.validateMenuItem(item);
    return item.isChecked();
  }
};

// Live see-also's tick asks the application's panel port whether it may
// look at the front application: the port answers what the panel says
// (shown, in see-also mode, nothing dropping, another application active),
// so the tick runs in the real application.
TEST(FindPanelPortLiveUpdate, ThePortAnswersWhatThePanelSays) {
  QTemporaryDir dir;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), dir.path() + QStringLiteral("/prefs")};
  Settings settings{defaults};
  ManualScheduler scheduler;
  FindDataSource source{settings, false};
  DataSourceResultSource results{&source};
  // Reports another application as active, one of the conditions for a live pass. The delegate is
  // declared before the panel so that it outlives it.
  struct Inactive : FindPanelDelegate {
    bool isApplicationActive() const override { return false; }
  } delegate;
  findpanel::FindPanel panel{settings, &delegate, &results};
  SearchHistory history{scheduler, defaults, dir.path() + QStringLiteral("/History.plist")};
  ApplicationFindPanelPort port{panel, settings, nullptr, nullptr, history};
  // Drop mode is already on here, so being hidden is what makes the first answer false.
  port.setDropMode(true);
  EXPECT_FALSE(port.canPerformLiveUpdate());  // not shown
  panel.show();
  // The panel itself has to say yes first; otherwise the port's answer below would have nothing to
  // be measured against.
  ASSERT_TRUE(panel.canPerformLiveUpdate());
  EXPECT_TRUE(port.canPerformLiveUpdate());
  port.setDropMode(false);
  EXPECT_FALSE(port.canPerformLiveUpdate());  // search mode
  panel.hide();
}

TEST_F(FindPanelGlueTest, ViewTogglesChangeTheListItsRowsAndTheSetting) {
  FindView& view = list.view();
  struct Row {
    const char* action;
    std::function<void()> toggle;
    std::function<bool()> shown;
    std::function<bool()> stored;
    // Whether the toggle changes the view's icon size: icon previews must, additional details must
    // leave it alone.
    bool resizesIcons;
  } rows[] = {
      {"toggleIconPreviews:", [&] { find.toggleIconPreviews(); }, [&] { return view.iconPreviews(); },
       [&] { return settings.iconPreviews(); }, true},
      {"toggleAdditionalDetails:", [&] { find.toggleAdditionalDetails(); }, [&] { return view.additionalDetails(); },
       [&] { return settings.additionalDetails(); }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    // Two rounds flip the option away from its starting value and back, so both directions are
    // covered whatever the default is.
    for (int round = 0; round < 2; ++round) {
      const bool before = r.shown();
      // Taken before the toggle, for the comparison at the end of the round.
      const QSize icon = view.iconSize();
      r.toggle();
      EXPECT_EQ(r.shown(), !before);
      EXPECT_EQ(r.stored(), !before);
      EXPECT_EQ(checked(r.action), !before) << "the menu item shows the list's state";
      EXPECT_EQ(view.iconSize() != icon, r.resizesIcons) << "the rows take the new metrics";
    }
  }
}

TEST_F(FindPanelGlueTest, APreferencesChangeReachesTheListThePanelAndTheController) {
  GlobalHotKeys keys;
  PanelHotKey hotKey(defaults, keys);
  // The same hookup as in the application: the announcement posted below reaches
  // applyDisplaySettings through the hot key object.
  hotKey.setDisplaySettingsHandler([this] { applyDisplaySettings(settings, port, find); });
  hotKey.initializeHotKey();
  const bool icons = list.view().iconPreviews(), details = list.view().additionalDetails();
  // Live update has to start off, so that finding it on later can only come from the applied
  // settings.
  ASSERT_FALSE(find.liveUpdate());
  // A pane writes the settings; the list does not follow until the window
  // announces the change.
  settings.setIconPreviews(!icons);
  settings.setAdditionalDetails(!details);
  settings.setLiveUpdate(true);
  // Still the old value: writing a setting does not touch the list by itself.
  EXPECT_EQ(list.view().iconPreviews(), icons);
  NotificationCenter::defaultCenter().post(QString::fromLatin1(PreferencesDidChangeNotification),
                                           QStringLiteral("com.halvenor.vesmor.general.prefPane"));
  // No event loop runs between the post and these checks, so the handler must have finished inside
  // post().
  EXPECT_EQ(list.view().iconPreviews(), !icons);
  EXPECT_EQ(list.view().additionalDetails(), !details);
  EXPECT_TRUE(find.liveUpdate());
  EXPECT_TRUE(checked("toggleLiveUpdate:"));
  hotKey.deinitializeHotKey();
}

// With the controller as the panel's delegate, a click on the auto-hide
// button flips the setting once.
TEST_F(FindPanelGlueTest, TheAutoHideButtonFlipsTheSettingOnce) {
  ControllerPanelDelegate controller(&find);
  panel.setDelegate(&controller);
  panel.setAttached(true);
  ASSERT_NE(panel.autoHideButton(), nullptr);
  // Both expected values are computed before the first click. Starting from false they are true,
  // then false; a click that flipped twice would leave false and fail in the first round.
  for (const bool expected : {!settings.autoHideAttached(), settings.autoHideAttached()}) {
    panel.autoHideButton()->click();
    EXPECT_EQ(settings.autoHideAttached(), expected);
    EXPECT_EQ(port.autoHideAttached(), expected);
  }
  // The panel outlives this test body but the local controller does not, so the panel must let go
  // of it here.
  panel.setDelegate(&noDelegate);
}

// Flattens a menu to its item texts, with "-" for a separator, so order and grouping can be
// compared in one step.
QStringList titles(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

TEST_F(FindPanelGlueTest, TheHistorySubmenuListsMovesAndClears) {
  HistoryMenu historyMenu(history, find);
  // In the tray menu it ends the section above Quit.
  QMenu tray;
  tray.addAction(QStringLiteral("Preferences…"));
  tray.addSeparator();
  QAction* quit = tray.addAction(QStringLiteral("Quit"));
  // Quit follows a separator here, so the submenu goes in front of that separator and no second
  // one is added.
  historyMenu.installInto(&tray, quit);
  EXPECT_EQ(titles(&tray), (QStringList{"Preferences…", "History", "-", "Quit"}));

  QMenu* menu = historyMenu.menu();
  // The menu is never shown in this test, so the update that aboutToShow would trigger is called
  // directly.
  historyMenu.menuNeedsUpdate();
  EXPECT_EQ(titles(menu), (QStringList{"Back", "Forward", "-", "No entries"}));
  EXPECT_FALSE(historyMenu.backItem()->isEnabled());
  EXPECT_FALSE(historyMenu.forwardItem()->isEnabled());

  history.addItemToHistory(QStringLiteral("alpha"), QString(), false);
  // A file URL is listed by its file name, and as the later entry it comes above "alpha".
  history.addItemToHistory(QUrl(QStringLiteral("file:///home/u/report.pdf")), QString(), true);
  // Opening twice rebuilds, never appends.
  historyMenu.menuNeedsUpdate();
  historyMenu.menuNeedsUpdate();
  EXPECT_EQ(titles(menu), (QStringList{"Back", "Forward", "-", "report.pdf", "alpha", "-", "Clear entries"}));
  // The newest is current: only Back moves.
  EXPECT_TRUE(historyMenu.backItem()->isEnabled());
  EXPECT_FALSE(historyMenu.forwardItem()->isEnabled());
  // Steps from report.pdf to alpha, the oldest entry, which is why Back is disabled and Forward
  // enabled after the next update.
  historyMenu.backItem()->trigger();
  EXPECT_EQ(history.currentItem().toString(), QStringLiteral("alpha"));
  historyMenu.menuNeedsUpdate();
  EXPECT_FALSE(historyMenu.backItem()->isEnabled());
  EXPECT_TRUE(historyMenu.forwardItem()->isEnabled());
  EXPECT_EQ(history.history().count(), 2u) << "moving stores nothing";

  menu->actions().last()->trigger();  // Clear entries
  EXPECT_EQ(history.history().count(), 0u);
  // This is the path the fixture gave the history, so clearing must leave no stored copy behind.
  EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/History.plist")));
  historyMenu.menuNeedsUpdate();
  EXPECT_EQ(titles(menu).last(), QStringLiteral("No entries"));
}

}  // namespace
}  // namespace orvix::app
