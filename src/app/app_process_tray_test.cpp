// The real program under a tray: the icon opens the find panel under it or
// over it, the panel is dragged and torn off, the tray menu and its
// submenus.
#include "app/testing/app_process_fixture.h"

namespace {

using namespace orvix::app_process;

TEST_F(AppProcessTest, TheTrayIconOpensTheFindPanelUnderIt) {
  // Search mode and auto-hide, stored before the launch.
  storePreferences(QStringLiteral("{'DropMode': False, 'AutoHideAttached': True}"));
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  // Deadlines that only a hang reaches (a busy machine shows windows late).
  constexpr std::chrono::minutes kHang{3};
  start(kProgram);
  ASSERT_TRUE(waitUntilRunning(kHang));
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages), kHang));

  // A plain click opens the panel once the icon has docked (nothing reports
  // that): the click is given again until the panel shows, also when the
  // panel of an earlier click shows late.
  ASSERT_TRUE(openPanelFromTheIcon(QPoint(1268, 12), kHang));
  // The menu entry's StartupWMClass is the class of the panel's window, so a
  // dock ties the window to the entry.
  {
    QFile entry(QStringLiteral(ORVIX_SOURCE_DIR "/resources/desktop/com.halvenor.vesmor.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString startupClass = QString::fromUtf8(entry.readAll()).section(QStringLiteral("\nStartupWMClass="), 1).section(u'\n', 0, 0);
    ASSERT_FALSE(startupClass.isEmpty());
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^ORVIXvesmor Nollet$"});
    search.waitForFinished(60000);
    const QString id = QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {"-id", id, "WM_CLASS"});
    xprop.waitForFinished(60000);
    EXPECT_TRUE(xprop.readAllStandardOutput().trimmed().endsWith(", \"" + startupClass.toUtf8() + "\""))
        << startupClass.toStdString();
  }
  const QStringList g = visiblePanelGeometry().split(u' ');
  const int x = g[0].toInt(), y = g[1].toInt(), w = g[2].toInt(), h = g[3].toInt();
  EXPECT_EQ(w, 360);
  EXPECT_NEAR(y, 24, 2) << "under the tray icon";
  // Three quarters of its width would go left of the icon's middle (1268 -
  // 270), but the screen ends at 1280: the panel is kept on it.
  EXPECT_EQ(x, 1280 - 360);

  // The screen shows the dark panel there.
  const QString shot = home.path() + QStringLiteral("/panel.png");
  ASSERT_EQ(QProcess::execute(QStringLiteral("import"), {"-window", "root", shot}), 0);
  const QImage screen(shot);
  ASSERT_FALSE(screen.isNull());
  const QColor inside = screen.pixelColor(x + w / 2, y + h - 4);
  EXPECT_NEAR(inside.red(), 66, 12);
  EXPECT_NEAR(inside.green(), 66, 12);

  // Typing searches the index: a word it lacks shows no rows, a word every
  // record holds shows their groups, and the panel grows to show them.
  const auto searchFor = [](const char* text) {
    QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+a"});
    QProcess::execute(QStringLiteral("xdotool"), {"type", "--delay", "20", QString::fromLatin1(text)});
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Return"});
    QThread::msleep(700);  // the search runs and the panel settles: nothing outside reports it
  };
  const auto panelHeight = [] { return visiblePanelGeometry().section(u' ', 3).toInt(); };
  searchFor("zzqqxx");
  const int empty = panelHeight();
  searchFor("copyright");
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return panelHeight() > empty; }, kHang, std::chrono::milliseconds(50)))
      << "panel " << visiblePanelGeometry().toStdString() << ", without results " << empty;
  // Once a search has settled for a second it is kept in the history file.
  QFile historyFile(data + QStringLiteral("/History.plist"));
  const bool kept = orvix::testing::waitUntil(
      [&] {
        if (!historyFile.open(QIODevice::ReadOnly)) return false;
        const bool has = historyFile.readAll().contains("copyright");
        historyFile.close();
        return has;
      },
      kHang, std::chrono::milliseconds(100));
  EXPECT_TRUE(kept) << "History.plist has the settled search";
  // Escape closes.
  QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"});
  EXPECT_TRUE(waitForPanel(false, kHang));

  // A right-click on the docked icon shows only the menu.
  ASSERT_TRUE(openTrayMenu());
  ASSERT_TRUE(closeTrayMenus());
  EXPECT_TRUE(visiblePanelGeometry().isEmpty()) << "a right-click does not open the panel";

  // With auto-hide on, the focus moving elsewhere closes the panel. On a
  // loaded machine a click right after the panel closed can be lost, so it
  // is given again while the panel stays closed.
  bool reopened = false;
  QElapsedTimer reopening;
  reopening.start();
  while (!reopened && reopening.elapsed() < std::chrono::milliseconds(kHang).count()) {
    QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "1268", "12", "click", "1"});
    reopened = waitForPanel(true, std::chrono::milliseconds(3000));
  }
  ASSERT_TRUE(reopened);
  QProcess::execute(QStringLiteral("sh"), {"-c", "xdotool windowfocus $(xdotool search --onlyvisible --class trayer | head -1)"});
  EXPECT_TRUE(waitForPanel(false, kHang));
  tray.kill();
}

// A tray along the bottom of the screen (as Xfce, KDE, Cinnamon and MATE
// put it): the panel stands on the icon, opening upward, and stays whole on
// the screen however it is dragged: up while it stands there, torn off and
// dragged up, and torn off and let go past the top, left, right and bottom
// edges (past the bottom it stands on the icon again).
TEST_F(AppProcessTest, OverATrayAtTheBottomThePanelStaysWholeOnTheScreen) {
  QProcess display;
  display.start(QStringLiteral("xdotool"), {"getdisplaygeometry"});
  ASSERT_TRUE(display.waitForFinished(60000));
  const QStringList size = QString::fromLatin1(display.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
  ASSERT_EQ(size.size(), 2);
  const QRect screen(0, 0, size[0].trimmed().toInt(), size[1].trimmed().toInt());
  ASSERT_GT(screen.height(), 600);
  // Search mode, stored before the launch: typing searches.
  storePreferences(QStringLiteral("{'DropMode': False}"));
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  constexpr int kTray = 24;
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--widthtype", "request",
                                                    "--height", QString::number(kTray)});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  constexpr std::chrono::minutes kHang{3};
  start(kProgram);
  ASSERT_TRUE(waitUntilRunning(kHang));
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages), kHang));

  const QPoint icon(screen.right() - 11, screen.bottom() - 11);
  ASSERT_TRUE(openPanelFromTheIcon(icon, kHang));
  const auto frame = [] { return visiblePanelFrame(); };
  const auto settle = [&](QRect& place) { return waitForPanelToSettle(place, kHang); };
  const auto describe = [&](const QRect& r) { return describePanel(r, screen); };

  // Its results make it tall: a search every record answers.
  QProcess::execute(QStringLiteral("xdotool"), {"type", "--delay", "20", "copyright"});
  QProcess::execute(QStringLiteral("xdotool"), {"key", "Return"});
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return frame().height() > 300; }, kHang, std::chrono::milliseconds(100)))
      << describe(frame());
  QRect opened;
  ASSERT_TRUE(settle(opened)) << describe(opened);
  ASSERT_TRUE(screen.contains(opened)) << describe(opened);
  EXPECT_LE(opened.bottom() + 1, screen.bottom() + 1 - kTray + 2) << "it stands on the icon: " << describe(opened);

  // Pressed on the panel's own ground (between the auto-hide switch and the
  // history buttons, in the attached and the torn-off layout alike), moved
  // to `to` in two steps and let go there.
  const auto grabPoint = [&] {
    const QRect now = frame();
    return now.topLeft() + QPoint(now.width() / 2 - 50, 10);
  };
  const auto drag = [&](const QPoint& to) { return dragQuickly(grabPoint(), to); };

  // Dragged 3 pixels up and 60 left: it keeps standing on the icon.
  ASSERT_TRUE(drag(grabPoint() + QPoint(-60, -3)));
  QRect r;
  ASSERT_TRUE(settle(r)) << describe(r);
  EXPECT_TRUE(screen.contains(r)) << "dragged up while standing on the icon: " << describe(r);
  EXPECT_EQ(r.bottom(), opened.bottom()) << describe(r);

  // Dragged 150 pixels up: torn off.
  ASSERT_TRUE(drag(grabPoint() + QPoint(-100, -150)));
  ASSERT_TRUE(settle(r)) << describe(r);
  EXPECT_TRUE(screen.contains(r)) << "torn off upward: " << describe(r);
  // (A panel taller than the room above its new place comes back down
  // whole; it no longer stands on the icon.)
  EXPECT_LT(r.bottom(), opened.bottom() - 5) << "never torn off: " << describe(r);

  const struct {
    const char* edge;
    QPoint to;
  } edges[] = {
      {"top", QPoint(screen.center().x(), 0)},
      {"left", QPoint(0, screen.center().y() - 100)},
      {"right", QPoint(screen.right(), screen.center().y() - 100)},
      {"bottom", QPoint(screen.center().x(), screen.bottom())},
  };
  for (const auto& e : edges) {
    ASSERT_TRUE(drag(e.to)) << e.edge;
    ASSERT_TRUE(settle(r)) << e.edge << ": " << describe(r);
    EXPECT_TRUE(screen.contains(r)) << "let go past the " << e.edge << " edge: " << describe(r);
  }
  EXPECT_EQ(r.bottom(), opened.bottom()) << "let go past the bottom, it stands on the icon again: " << describe(r);
  tray.kill();
}

// A tray along the top of a 1280 x 800 screen and a panel as tall as the
// screen leaves room for (filled by a search): torn off by a quick drag,
// two moves 0.2 s apart, it follows the pointer to where it is let go and
// is whole on the screen there, in the middle and past the left edge, also
// after a drag while it hangs under the icon.
TEST_F(AppProcessTest, UnderATrayAtTheTopATallPanelTornOffByAQuickDragIsWholeOnTheScreen) {
  const QRect screen(0, 0, 1280, 800);
  ASSERT_TRUE(useScreenOfItsOwn(screen.width(), screen.height()));
  // Search mode, stored before the launch: typing searches.
  storePreferences(QStringLiteral("{'DropMode': False}"));
  // More records than rows fit on the screen.
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 80);
  ASSERT_TRUE(built.ok);
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", QString::number(kTrayHeight)});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  constexpr std::chrono::minutes kHang{3};
  start(kProgram);
  ASSERT_TRUE(waitUntilRunning(kHang));
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages), kHang));

  ASSERT_TRUE(openPanelFromTheIcon(QPoint(1268, 12), kHang));
  const auto frame = [] { return visiblePanelFrame(); };
  const auto settle = [&](QRect& place) { return waitForPanelToSettle(place, kHang); };
  const auto describe = [&](const QRect& r) { return describePanel(r, screen); };

  QProcess::execute(QStringLiteral("xdotool"), {"type", "--delay", "20", "copyright"});
  QProcess::execute(QStringLiteral("xdotool"), {"key", "Return"});
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return frame().height() > 700; }, kHang, std::chrono::milliseconds(100)))
      << describe(frame());
  QRect opened;
  ASSERT_TRUE(settle(opened)) << describe(opened);
  ASSERT_NEAR(opened.y(), kTrayHeight, 2) << "it hangs under the icon: " << describe(opened);

  // Pressed on the panel's own ground: in its controls row, between the
  // auto-hide switch and the tear-off grip while it hangs under the icon,
  // on the title while torn off. Moved to `to` in two quick steps and let
  // go there.
  const QPoint grab(opened.width() / 2 - 50, 15);
  const auto drag = [&](const QPoint& to) { return dragQuickly(frame().topLeft() + grab, to); };
  // Under the icon it keeps its size and its place across (the screen's
  // right edge holds it); torn off it is 10 pixels lower.
  const auto hangsUnderTheIcon = [&](const QRect& r) { return r.x() == opened.x() && r.size() == opened.size(); };

  // Dragged 60 pixels left and 3 down: it keeps hanging under the icon.
  ASSERT_TRUE(drag(frame().topLeft() + grab + QPoint(-60, 3)));
  QRect r;
  ASSERT_TRUE(settle(r)) << describe(r);
  ASSERT_TRUE(hangsUnderTheIcon(r)) << describe(r);

  const struct {
    const char* where;
    QPoint to;
  } drops[] = {
      {"in the middle", screen.center()},
      {"past the left edge", QPoint(0, screen.center().y())},
  };
  for (const auto& d : drops) {
    if (!hangsUnderTheIcon(r)) {
      // Dragged up to the tray, it hangs under the icon again.
      ASSERT_TRUE(drag(QPoint(screen.right() - 100, 0)));
      ASSERT_TRUE(settle(r)) << describe(r);
      ASSERT_TRUE(hangsUnderTheIcon(r)) << "dragged back to the tray: " << describe(r);
    }
    ASSERT_TRUE(drag(d.to)) << d.where;
    ASSERT_TRUE(settle(r)) << d.where << ": " << describe(r);
    EXPECT_LT(r.height(), opened.height()) << "torn off " << d.where << ": " << describe(r);
    EXPECT_TRUE(screen.contains(r)) << "torn off and let go " << d.where << ": " << describe(r);
    EXPECT_NEAR(r.x(), std::max(0, d.to.x() - grab.x()), 2)
        << "it follows the pointer to where it is let go " << d.where << ": " << describe(r);
  }
  tray.kill();
}

// The frame of trayer's visible window (its strip along the edge), or a
// null rectangle.
QRect trayerFrame() {
  QProcess windows;
  windows.start(QStringLiteral("sh"),
                {"-c", "for w in $(xdotool search --onlyvisible --class trayer); do xwininfo -id $w; done"});
  windows.waitForFinished(60000);
  QRect frame;
  int x = 0, y = 0, w = 0;
  const auto value = [](const QString& line) { return line.section(u':', 1).trimmed().toInt(); };
  for (const QString& line : QString::fromLatin1(windows.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
    const QString l = line.trimmed();
    if (l.startsWith(QLatin1String("Absolute upper-left X:"))) x = value(l);
    else if (l.startsWith(QLatin1String("Absolute upper-left Y:"))) y = value(l);
    else if (l.startsWith(QLatin1String("Width:"))) w = value(l);
    else if (l.startsWith(QLatin1String("Height:"))) frame |= QRect(x, y, w, value(l));
  }
  return frame;
}

// The user's desktop: openbox (whose work area is the whole screen, as
// trayer reserves no strip) and trayer along the top of a 1280 x 800
// screen, padded (the icon ends a pixel above the strip's edge), and 40 records that every search finds, more rows than fit under
// the tray. The first opening after the start, filled by a search, later
// openings from the icon, and one that a look-up opens all hang under the
// tray's lower edge, whole on the screen; torn off by a quick drag the
// panel stays whole too.
TEST_F(AppProcessTest, UnderATrayAtTheTopEveryAttachedOpeningIsBelowTheTrayAndWhole) {
  const QRect screen(0, 0, 1280, 800);
  ASSERT_TRUE(useScreenOfItsOwn(screen.width(), screen.height()));
  storePreferences(QStringLiteral("{'DropMode': False}"));
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 40);
  ASSERT_TRUE(built.ok);
  ASSERT_EQ(built.packages, 40u);
  constexpr std::chrono::minutes kHang{3};
  {
    // openbox reads its settings from the system's folders (the test's
    // home has none).
    const QMap<QString, QString> own = extraEnvironment;
    extraEnvironment.insert(QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"));
    extraEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
    start(QStringLiteral("openbox"), {"--sm-disable"});
    extraEnvironment = own;
  }
  ASSERT_TRUE(orvix::testing::waitUntil(
      [] {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
        xprop.waitForFinished(60000);
        return xprop.readAllStandardOutput().contains("window id");
      },
      kHang, kPoll))
      << "openbox never took the screen";
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", QString::number(kTrayHeight), "--padding", "3"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitUntilRunning(kHang));
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages), kHang));

  const auto frame = [] { return visiblePanelFrame(); };
  const auto settle = [&](QRect& place) { return waitForPanelToSettle(place, kHang); };
  QRect trayStrip;
  const auto describe = [&](const QRect& r) {
    return describePanel(r, screen) + QStringLiteral(", the tray at %1,%2 %3 x %4")
                                          .arg(trayStrip.x())
                                          .arg(trayStrip.y())
                                          .arg(trayStrip.width())
                                          .arg(trayStrip.height())
                                          .toStdString();
  };
  // The icon docks in the strip's right end.
  ASSERT_TRUE(openPanelFromTheIcon(QPoint(1268, 12), kHang));
  trayStrip = trayerFrame();
  ASSERT_FALSE(trayStrip.isNull());
  ASSERT_EQ(trayStrip.top(), 0);
  // Below the tray's lower edge and whole on the screen.
  const auto checkBelowTheTray = [&](const char* opening) {
    QRect r;
    ASSERT_TRUE(settle(r)) << opening << ": " << describe(r);
    EXPECT_GE(r.top(), trayStrip.bottom() + 1) << opening << ", under the tray: " << describe(r);
    EXPECT_TRUE(screen.contains(r)) << opening << ", whole on the screen: " << describe(r);
    EXPECT_GT(r.height(), 700) << opening << ", filled with rows: " << describe(r);
  };

  QProcess::execute(QStringLiteral("xdotool"), {"type", "--delay", "20", "copyright"});
  QProcess::execute(QStringLiteral("xdotool"), {"key", "Return"});
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return frame().height() > 700; }, kHang, std::chrono::milliseconds(100)))
      << describe(frame());
  checkBelowTheTray("the first opening, filled by a search");

  for (int opening = 2; opening <= 4; ++opening) {
    const std::string which = "opening " + std::to_string(opening) + " from the icon";
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"});
    ASSERT_TRUE(waitForPanel(false, kHang)) << which;
    ASSERT_TRUE(openPanelFromTheIcon(QPoint(1268, 12), kHang)) << which;
    checkBelowTheTray(which.c_str());
  }

  // A look-up opens the panel with its answer.
  QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"});
  ASSERT_TRUE(waitForPanel(false, kHang));
  QProcess& call = start(kProgram, {"--look-up", "copyright"});
  ASSERT_TRUE(call.waitForFinished(150000));
  EXPECT_EQ(call.exitCode(), 0) << call.readAllStandardError().toStdString();
  ASSERT_TRUE(waitForPanel(true, kHang));
  checkBelowTheTray("the look-up's opening");

  // Torn off by a quick drag to the middle, it is whole there.
  const QRect hanging = frame();
  ASSERT_TRUE(dragQuickly(hanging.topLeft() + QPoint(hanging.width() / 2 - 50, 15), screen.center()));
  QRect r;
  ASSERT_TRUE(settle(r)) << describe(r);
  EXPECT_LT(r.height(), hanging.height()) << "torn off: " << describe(r);
  EXPECT_TRUE(screen.contains(r)) << "torn off by a quick drag: " << describe(r);
  ::kill(pid_t(app.processId()), SIGTERM);
  EXPECT_TRUE(app.waitForFinished(60000));
  tray.kill();
}

// The tray tests' display keeps running when its last client leaves. An X
// server that starts over then drops a client that connects meanwhile: the
// waits poll with xdotool, a client of its own each time, and trayer
// starting beside them ended now and then with "cannot open display", so
// the tray never showed. A root window property outlives its client only on
// a server that does not start over.
TEST_F(AppProcessTest, TheDisplayKeepsRunningWhenItsLastClientLeaves) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xprop"), {"-root", "-f", "ORVIX_SESSION_MARK", "8s", "-set",
                                                        "ORVIX_SESSION_MARK", "kept"}),
            0);
  QProcess read;
  read.start(QStringLiteral("xprop"), {"-root", "ORVIX_SESSION_MARK"});
  ASSERT_TRUE(read.waitForFinished(60000));
  EXPECT_EQ(read.readAllStandardOutput().trimmed().toStdString(), "ORVIX_SESSION_MARK(STRING) = \"kept\"");
}

TEST_F(AppProcessTest, PreferencesFromTheTrayMenuOpensTheWindowWithTheInstalledPanes) {
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  // The menu's first item opens the preferences; the window shows the
  // general pane (loaded from the pane folder) in its title, which it could
  // not without the installed panes.
  const QString title = QStringLiteral("^ORVIXvesmor Nollet .* General$");
  QString window;
  for (Attempts attempts; attempts.more() && window.isEmpty();) {
    if (!openTrayMenu()) break;
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Down", "Return"});
    orvix::testing::waitUntil([&] { return !(window = visibleWindowNamed(title)).isEmpty(); },
                              std::chrono::milliseconds(5000), kPoll);
  }
  ASSERT_FALSE(window.isEmpty()) << consoleLog().toStdString();
  QProcess geometry;
  geometry.start(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", window});
  geometry.waitForFinished(60000);
  EXPECT_TRUE(geometry.readAllStandardOutput().contains("WIDTH=600"));
  tray.kill();
}

TEST_F(AppProcessTest, TheTrayMenusHistorySubmenuListsAndClearsPastSearches) {
  // One past search, stored by an earlier run.
  QDir().mkpath(data);
  const QString historyPath = data + QStringLiteral("/History.plist");
  QProcess::execute(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import plistlib, sys\n"
                                    "plistlib.dump([{'s': 'copyright', 'd': False}], open(sys.argv[1], 'wb'))"),
                     historyPath});
  ASSERT_TRUE(QFile::exists(historyPath));
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  // History is the item above Quit; its last item, under the entry, is
  // "Clear entries", which deletes the file.
  bool cleared = false;
  for (Attempts attempts; attempts.more() && !cleared;) {
    if (!openTrayMenu({"Up", "Up", "Right"})) break;
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Up", "Return"});
    cleared = orvix::testing::waitUntil([&] { return !QFile::exists(historyPath); }, std::chrono::milliseconds(5000),
                                        kPoll);
  }
  EXPECT_TRUE(cleared) << consoleLog().toStdString();
  tray.kill();
}

// With the built-in assistants switched on and the maker's site named, a
// what's-new list among the resources and a cached support feed with one
// tip (not yet due for a fetch), the tray menu's Help submenu offers both;
// each item opens its window, and Quit closes the tips window (a web view)
// before the application object goes.
TEST_F(AppProcessTest, TheHelpMenuOpensTheAssistantsAndQuitClosesThem) {
  QDir().mkpath(home.path() + QStringLiteral("/config/orvixvesmor"));
  QDir().mkpath(data);
  QProcess::execute(
      QStringLiteral("/usr/bin/python3"),
      {QStringLiteral("-c"),
       QStringLiteral("import plistlib, sys, time\n"
                      "plistlib.dump({'VXNativeAssistants': 1, 'MakerDomain': 'halvenor.com',"
                      " 'VXExtrasAssistantShowsAtStartup': False,"
                      " 'VXAcademyAssistantShowsAtStartup': False,"
                      " 'SupportFeedLastCheck': time.time() - 978307200}, open(sys.argv[1], 'wb'))\n"
                      "plistlib.dump([{'tags': ['tips'], 'link': 'https://www.halvenor.com/tips/find-faster',"
                      " 'title': 'Find faster', 'description': 'Type fewer letters.'}],"
                      " open(sys.argv[2], 'wb'), fmt=plistlib.FMT_BINARY)"),
       home.path() + QStringLiteral("/config/orvixvesmor/com.halvenor.vesmor.plist"),
       data + QStringLiteral("/Support.plist")});
  const QString resources = home.path() + QStringLiteral("/resources");
  QDir().mkpath(resources);
  QFile features(resources + QStringLiteral("/WhatsNew.json"));
  ASSERT_TRUE(features.open(QIODevice::WriteOnly));
  features.write(R"([{"symbolName": "star", "title": "Faster searches", "description": "Results sooner."}])");
  features.close();
  extraEnvironment.insert(QStringLiteral("ORVIX_RESOURCES_DIR"), resources);
  extraEnvironment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));  // tests run as root

  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  // Deadlines that only a hang reaches: on a busy machine the start and the
  // end take as long as the processors let them.
  constexpr std::chrono::minutes kHang{3};
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitUntilRunning(kHang));
  // Help is the item above History, which is above Quit; its submenu opens
  // on its first item (the help book), then come "What's New in …" and
  // "Tips & Tutorials".
  // A busy machine shows a window late: the menus are walked again only
  // after a generous wait for it.
  const auto openFromHelp = [](int down, const QString& title) {
    QString window;
    for (Attempts attempts; attempts.more() && window.isEmpty();) {
      if (!openTrayMenu({"Up", "Up", "Up", "Right"})) break;
      QProcess::execute(QStringLiteral("xdotool"),
                        QStringList{"key"} + QStringList(down, QStringLiteral("Down")) + QStringList{"Return"});
      orvix::testing::waitUntil([&] { return !(window = visibleWindowNamed(title)).isEmpty(); },
                                std::chrono::milliseconds(10000), kPoll);
    }
    return window;
  };
  EXPECT_FALSE(openFromHelp(1, QStringLiteral("^What.+s New in ORVIXvesmor Nollet$")).isEmpty()) << consoleLog().toStdString();
  ASSERT_FALSE(openFromHelp(2, QStringLiteral("^Tips & Tutorials$")).isEmpty()) << consoleLog().toStdString();

  ASSERT_TRUE(quitFromTheTrayMenu(
      [&] { return consoleLog().contains("INFO: Application should terminate. Sender: quitMenuItem\n"); }, kHang))
      << "the menu never showed or never quit";
  ASSERT_TRUE(app.waitForFinished(int(std::chrono::milliseconds(kHang).count()))) << "the application did not end";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_FALSE(consoleLog().contains("still not deleted")) << consoleLog().toStdString();
  EXPECT_EQ(lastLogLine(), "INFO: Application will exit.");
  tray.kill();
}

// With the built-in assistants off (the default) and no maker's site, the
// Help submenu keeps its welcome item, second after the help book, and it
// shows the welcome slides again on a later start.
TEST_F(AppProcessTest, TheHelpMenusWelcomeItemShowsTheTourAgainWithTheAssistantsOff) {
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  ASSERT_TRUE(visibleWindowNamed(QStringLiteral("^Welcome to ORVIXvesmor Nollet$")).isEmpty())
      << "not a first start: the tour shows only when asked for";
  QString window;
  for (Attempts attempts; attempts.more() && window.isEmpty();) {
    if (!openTrayMenu({"Up", "Up", "Up", "Right"})) break;
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Down", "Return"});
    orvix::testing::waitUntil(
        [&] { return !(window = visibleWindowNamed(QStringLiteral("^Welcome to ORVIXvesmor Nollet$"))).isEmpty(); },
        std::chrono::milliseconds(10000), kPoll);
  }
  EXPECT_FALSE(window.isEmpty()) << consoleLog().toStdString();
  ::kill(pid_t(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(60000));
  EXPECT_EQ(app.exitCode(), 0);
  tray.kill();
}

// Without a tray the panel opens at the pointer. With the pointer 240
// pixels above the screen's bottom edge ((300, 560) on an 800-pixel-high
// screen) the panel, grown to show its results, lies inside the screen.
TEST_F(AppProcessTest, APanelOpenedAtThePointerStaysOnTheScreen) {
  QProcess display;
  display.start(QStringLiteral("xdotool"), {"getdisplaygeometry"});
  ASSERT_TRUE(display.waitForFinished(60000));
  const QStringList size = QString::fromLatin1(display.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
  ASSERT_EQ(size.size(), 2);
  const int screenHeight = size[1].trimmed().toInt();
  ASSERT_GT(screenHeight, 400);
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  QProcess& app = start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages)));
  QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "300", QString::number(screenHeight - 240)});
  QProcess& call = start(kProgram, {"--look-up", "copyright"});
  ASSERT_TRUE(call.waitForFinished(150000));
  EXPECT_EQ(call.exitCode(), 0) << call.readAllStandardError().toStdString();
  ASSERT_TRUE(waitForPanel(true, orvix::testing::kWaitDeadline));
  // The panel grows as its rows come: wait until it is taller than the room
  // below the pointer and has kept its size for a moment.
  QString place, before;
  const bool settled = orvix::testing::waitUntil(
      [&] {
        before = place;
        place = visiblePanelGeometry();
        return place == before && place.section(u' ', 3).toInt() > 240;
      },
      orvix::testing::kWaitDeadline, std::chrono::milliseconds(500));
  EXPECT_TRUE(settled) << "the panel never showed its rows: " << place.toStdString();
  const QStringList g = place.split(u' ');
  ASSERT_EQ(g.size(), 4) << place.toStdString();
  EXPECT_GE(g[1].toInt(), 0) << place.toStdString();
  EXPECT_LE(g[1].toInt() + g[3].toInt(), screenHeight) << "the panel (x y width height) " << place.toStdString()
                                                         << " goes past the bottom of a screen " << screenHeight
                                                         << " high";
  ::kill(pid_t(app.processId()), SIGTERM);
  EXPECT_TRUE(app.waitForFinished(60000));
}

// The X window with the keyboard focus as xdotool numbers windows, or empty.
QString focusedWindow() {
  QProcess focus;
  focus.start(QStringLiteral("xdotool"), {"getwindowfocus"});
  focus.waitForFinished(60000);
  return QString::fromLatin1(focus.readAllStandardOutput()).trimmed();
}

// Whether window `upper` is stacked over `lower`: without a window manager
// the application's windows are children of the root window, which xwininfo
// lists from the top down.
bool stackedOver(const QString& upper, const QString& lower) {
  QProcess tree;
  tree.start(QStringLiteral("xwininfo"), {"-root", "-children"});
  tree.waitForFinished(60000);
  const qulonglong up = upper.toULongLong(nullptr, 0), low = lower.toULongLong(nullptr, 0);
  for (const QString& line : QString::fromLatin1(tree.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
    const qulonglong id = line.trimmed().section(u' ', 0, 0).toULongLong(nullptr, 16);
    if (id == up) return true;
    if (id == low) return false;
  }
  return false;
}

// The visible about panel, or empty: a window of the application that has
// no title of its own (the window manager's name for it is the
// application's, in _NET_WM_NAME alone), wider than the tray icon. (The
// find panel, also named so, stays closed in these tests.)
QString visibleAboutPanel() {
  QProcess search;
  search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--classname", "^orvixvesmornollet$"});
  search.waitForFinished(60000);
  for (const QString& id : QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
    QProcess name;
    name.start(QStringLiteral("xdotool"), {"getwindowname", id});
    name.waitForFinished(60000);
    if (QString::fromUtf8(name.readAllStandardOutput()).trimmed() != QLatin1String("ORVIXvesmor Nollet")) continue;
    QProcess geometry;
    geometry.start(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", id});
    geometry.waitForFinished(60000);
    const QString shell = QString::fromLatin1(geometry.readAllStandardOutput());
    if (shell.section(QStringLiteral("WIDTH="), 1).section(u'\n', 0, 0).toInt() > kTrayHeight) return id;
  }
  return {};
}

// Chooses an item of the tray icon's menu by keys (the first item is one
// Down away) until `opened` holds; a key lost on a busy machine is given
// again from a closed menu.
bool chooseFromTheTrayMenu(const QStringList& keys, const std::function<bool()>& opened) {
  for (Attempts attempts; attempts.more();) {
    if (!openTrayMenu()) return false;
    QProcess::execute(QStringLiteral("xdotool"), QStringList{"key"} + keys);
    if (orvix::testing::waitUntil(opened, std::chrono::milliseconds(5000), kPoll)) return true;
  }
  return false;
}

// Opened from the tray icon in see-also mode with Live Update off, the
// panel shows what is related to the front document: the click looks it up
// (nothing else would with Live Update off). The front application is
// trayer, its window marked active on the root window as a window manager
// marks it, and its helper in the Scripts folder names its document.
TEST_F(AppProcessTest, TheTrayIconOpensTheSeeAlsoOfTheFrontDocument) {
  storePreferences(QStringLiteral("{'DropMode': True, 'LiveUpdate': False}"));
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  const QString document = QStringLiteral("/usr/share/doc/%1/copyright").arg(built.firstPackage);
  QDir().mkpath(data + QStringLiteral("/Scripts"));
  QFile helper(data + QStringLiteral("/Scripts/trayer"));
  ASSERT_TRUE(helper.open(QIODevice::WriteOnly));
  helper.write(QStringLiteral("#!/bin/sh\necho '%1'\n").arg(document).toUtf8());
  helper.close();
  ASSERT_TRUE(helper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  QProcess search;
  search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--class", "trayer"});
  search.waitForFinished(60000);
  const QString trayWindow = QString::fromLatin1(search.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
  ASSERT_FALSE(trayWindow.isEmpty());
  // _NET_ACTIVE_WINDOW, of type WINDOW (which xprop cannot write).
  ASSERT_EQ(QProcess::execute(
                QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import ctypes, sys\n"
                                "x = ctypes.cdll.LoadLibrary('libX11.so.6')\n"
                                "x.XOpenDisplay.restype = ctypes.c_void_p\n"
                                "x.XOpenDisplay.argtypes = [ctypes.c_char_p]\n"
                                "x.XDefaultRootWindow.restype = ctypes.c_ulong\n"
                                "x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]\n"
                                "x.XInternAtom.restype = ctypes.c_ulong\n"
                                "x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]\n"
                                "x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, "
                                "ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]\n"
                                "x.XCloseDisplay.argtypes = [ctypes.c_void_p]\n"
                                "d = x.XOpenDisplay(None)\n"
                                "if not d: sys.exit(1)\n"
                                "w = (ctypes.c_long * 1)(int(sys.argv[1]))\n"
                                "x.XChangeProperty(d, x.XDefaultRootWindow(d), "
                                "x.XInternAtom(d, b'_NET_ACTIVE_WINDOW', 0), 33, 32, 0, w, 1)\n"
                                "x.XCloseDisplay(d)\n"),
                 trayWindow}),
            0);
  constexpr std::chrono::minutes kHang{3};
  start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages), kHang));

  ASSERT_TRUE(openPanelFromTheIcon(QPoint(1268, 12), kHang));
  // The see-also is in the history (which only a see-also on the loaded
  // index records), and the panel has grown to show its rows.
  QFile historyFile(data + QStringLiteral("/History.plist"));
  const auto history = [&] {
    const QString text = historyFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(historyFile.readAll()) : QString();
    historyFile.close();
    return text;
  };
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return history().contains(document); }, kHang, kPoll))
      << "no see-also of " << document.toStdString() << " in the history:\n"
      << history().toStdString() << consoleLog().toStdString();
  QRect shown;
  EXPECT_TRUE(waitForPanelToSettle(shown, kHang));
  EXPECT_GT(shown.height(), 150) << "the panel shows no rows: " << describePanel(shown, QRect(0, 0, 1280, 1024));
  tray.kill();
}

// Attached and without auto-hide, the panel stays open while it has the
// keys (typing searches in it) and closes when another window of the
// application takes them: the preferences window, opened from the tray
// menu. Opened again from the icon, over that window, it takes the keys and
// stays.
TEST_F(AppProcessTest, AnotherWindowTakingTheKeysClosesTheAttachedPanel) {
  storePreferences(QStringLiteral("{'DropMode': False, 'AutoHideAttached': False}"));
  const orvix::app::testing::CopyrightIndex built =
      orvix::app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 20);
  ASSERT_TRUE(built.ok);
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  constexpr std::chrono::minutes kHang{3};
  start(kProgram);
  ASSERT_TRUE(waitForLog(QStringLiteral("INFO: Loaded the index (%1 records)").arg(built.packages), kHang));

  // A search typed into the panel: its rows (or none) size it.
  const auto panelHeight = [] { return visiblePanelFrame().height(); };
  const auto typeSearch = [](const char* text) {
    QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+a"});
    QProcess::execute(QStringLiteral("xdotool"), {"type", "--delay", "20", QString::fromLatin1(text)});
    QProcess::execute(QStringLiteral("xdotool"), {"key", "Return"});
  };
  const auto waitForHeight = [&](const std::function<bool(int)>& holds) {
    return orvix::testing::waitUntil([&] { return holds(panelHeight()); }, kHang, std::chrono::milliseconds(50));
  };
  ASSERT_TRUE(openPanelFromTheIcon(QPoint(1268, 12), kHang));
  const int empty = panelHeight();
  typeSearch("copyright");
  ASSERT_TRUE(waitForHeight([&](int h) { return h > empty; }))
      << "the open panel took no search: " << visiblePanelGeometry().toStdString();
  const int withRows = panelHeight();

  const QString title = QStringLiteral("^ORVIXvesmor Nollet .* General$");
  QString preferences;
  ASSERT_TRUE(chooseFromTheTrayMenu({"Down", "Return"}, [&] { return !(preferences = visibleWindowNamed(title)).isEmpty(); }))
      << consoleLog().toStdString();
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return focusedWindow() == preferences; }, kHang, kPoll))
      << "the preferences window never took the keys";
  EXPECT_TRUE(waitForPanel(false, orvix::testing::kWaitDeadline)) << "the panel stayed open under the preferences";

  ASSERT_TRUE(openPanelFromTheIcon(QPoint(1268, 12), kHang));
  typeSearch("zzqqxx");
  ASSERT_TRUE(waitForHeight([&](int h) { return h > 0 && h < withRows; }))
      << "the panel opened over the preferences took no search: " << visiblePanelGeometry().toStdString();
  typeSearch("copyright");
  EXPECT_TRUE(waitForHeight([&](int h) { return h == withRows; })) << visiblePanelGeometry().toStdString();
  EXPECT_FALSE(visibleWindowNamed(title).isEmpty()) << "the preferences window closed";
  tray.kill();
}

// About from the tray menu shows the about panel with the keys. The
// preferences window, chosen from the menu with the keyboard, opens over it
// and takes the keys; the release of the Return that chose it leaves the
// panel open. A second About request brings the same panel to the front and
// gives it the keys again.
TEST_F(AppProcessTest, ASecondAboutRequestBringsTheOpenPanelToTheFrontWithTheKeys) {
  QProcess& tray = start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                    "--height", "24"});
  ASSERT_TRUE(waitForTray()) << "the tray never showed: " << trayReport(tray);
  start(kProgram);
  ASSERT_TRUE(waitUntilRunning());
  QString about;
  ASSERT_TRUE(chooseFromTheTrayMenu({"Down", "Down", "Return"}, [&] { return !(about = visibleAboutPanel()).isEmpty(); }))
      << consoleLog().toStdString();
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return focusedWindow() == about; }, orvix::testing::kWaitDeadline, kPoll))
      << "the about panel opened without the keys";
  const QString title = QStringLiteral("^ORVIXvesmor Nollet .* General$");
  QString preferences;
  ASSERT_TRUE(chooseFromTheTrayMenu({"Down", "Return"}, [&] { return !(preferences = visibleWindowNamed(title)).isEmpty(); }))
      << consoleLog().toStdString();
  ASSERT_TRUE(orvix::testing::waitUntil(
      [&] { return focusedWindow() == preferences && stackedOver(preferences, about); }, orvix::testing::kWaitDeadline,
      kPoll))
      << "the preferences window is not in front with the keys";
  ASSERT_EQ(visibleAboutPanel().toStdString(), about.toStdString()) << "the about panel closed";

  ASSERT_TRUE(chooseFromTheTrayMenu({"Down", "Down", "Return"}, [&] { return focusedWindow() == about; }))
      << "the about panel never took the keys; they are with " << focusedWindow().toStdString()
      << ", the panel is " << about.toStdString();
  EXPECT_TRUE(stackedOver(about, preferences)) << "the about panel is behind the preferences window";
  EXPECT_EQ(visibleAboutPanel().toStdString(), about.toStdString()) << "not the same panel";
  tray.kill();
}

}  // namespace
