// The search-field menu on a real X server: keys typed while the menu is
// open (sent through the server by xdotool) reach the field and filter the
// items; Escape closes the menu and the next opening shows everything.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStyleFactory>

#include "testing/wait_until.h"
#include "ui/menus/search_field_menu.h"

namespace orvix::ui {
namespace {

bool waitFor(const std::function<bool()>& condition, int milliseconds = 60000) {
  return orvix::testing::waitUntilProcessingEvents(condition, std::chrono::milliseconds(milliseconds));
}

// waitForFinished does not run this program's event loop, so the keys sent stay queued until the
// caller's next waitFor. False when xdotool cannot be started, takes over a minute or reports an
// error.
bool xdotool(const QStringList& arguments) {
  QProcess p;
  p.start(u"xdotool"_qs, arguments);
  return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Leaves out the field and the separators, so what remains is the copies or the one "No results
// found" entry.
QStringList titles(const QMenu* menu) {
  QStringList out;
  for (const QAction* a : menu->actions())
    if (!a->isSeparator() && a->objectName() != QLatin1String(SearchFieldMenuItemIdentifier)) out << a->text();
  return out;
}

TEST(SearchFieldMenuX11, TypingFiltersAndEscapeRestores) {
  QObject owner;
  QList<QAction*> items;
  for (const QString& t : {u"Résumé"_qs, u"Report"_qs, u"Archive"_qs}) items << new QAction(t, &owner);
  SearchFieldMenu menu;
  menu.setDefaultSearchMenuItems(items);

  menu.popup(QPoint(100, 100));
  // The focus arrives from a zero timer after the opening, so visibility alone is not enough to
  // wait for.
  ASSERT_TRUE(waitFor([&] { return menu.isVisible() && menu.searchField()->hasFocus(); }));
  ASSERT_TRUE(xdotool({u"type"_qs, u"--delay"_qs, u"30"_qs, u"resume"_qs}));
  ASSERT_TRUE(waitFor([&] { return menu.searchField()->text() == u"resume"; }));
  EXPECT_EQ(titles(&menu), QStringList{u"Résumé"_qs});

  // Six BackSpaces remove the six letters of "resume" before the z.
  ASSERT_TRUE(xdotool({u"key"_qs, u"BackSpace"_qs, u"BackSpace"_qs, u"BackSpace"_qs, u"BackSpace"_qs, u"BackSpace"_qs,
                       u"BackSpace"_qs, u"z"_qs}));
  ASSERT_TRUE(waitFor([&] { return menu.searchField()->text() == u"z"; }));
  EXPECT_EQ(titles(&menu), QStringList{u"No results found"_qs});

  ASSERT_TRUE(xdotool({u"key"_qs, u"Escape"_qs}));
  ASSERT_TRUE(waitFor([&] { return !menu.isVisible(); }));
  EXPECT_TRUE(menu.searchField()->text().isEmpty());
  menu.popup(QPoint(100, 100));
  ASSERT_TRUE(waitFor([&] { return menu.isVisible(); }));
  // The list is rebuilt in aboutToShow, before the menu is visible, so no further wait is needed.
  EXPECT_EQ(titles(&menu), (QStringList{u"Résumé"_qs, u"Report"_qs, u"Archive"_qs}));
  menu.hide();
}

}  // namespace
}  // namespace orvix::ui

int main(int argc, char** argv) {
  // QApplication loads its platform plugin when constructed, so the variable must be set before
  // it; xcb makes it talk to an X server, which xdotool needs.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
