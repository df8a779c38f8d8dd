// The four panes in the application's preferences window with its real
// host: loaded from a pane folder, shown in the application's order, the
// settings read and written through the application's settings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>

#include "app/preferences/application_preferences_host.h"
#include "app/preferences/preferences_panel.h"
#include "app/settings/settings.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "services/defaults.h"

namespace orvix::panes {
namespace {

TEST(PanesInTheWindowTest, TheFourPanesInOrderWithTheApplicationsHost) {
  // A pane folder of the test's own: the four panes and one built for an
  // earlier interface.
  QTemporaryDir folder;
  for (const char* pane : {GENERAL_PANE, RESULTS_PANE, FOLDERS_PANE, UPDATE_PANE, OUTDATED_PANE}) {
    const QString path = QString::fromUtf8(pane);
    ASSERT_TRUE(QFile::copy(path, QDir(folder.path()).filePath(QFileInfo(path).fileName())));
  }
  QTemporaryDir dir;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), dir.path()};
  app::Settings settings{defaults};
  app::ApplicationPreferencesHost host{settings};
  QStringList announced;
  ScopedObserver observer(NotificationCenter::defaultCenter(), QStringLiteral("OrvixPreferencesDidChangeNotification"),
                          [&](const Notification& n) { announced << n.object.toString(); });
  QString log;
  LogSink previous = setLogSink([&](const QByteArray& line) { log += QString::fromUtf8(line); });

  app::OrvixPreferencesPanel::Environment env;
  env.host = &host;
  env.defaults = &defaults;
  env.paneFolder = folder.path();
  auto window = std::make_unique<app::OrvixPreferencesPanel>(env);
  window->loadDefaultPrefPane();
  const QStringList order{QStringLiteral("com.halvenor.vesmor.general.prefPane"),
                          QStringLiteral("com.halvenor.vesmor.results.prefPane"),
                          QStringLiteral("com.halvenor.vesmor.folders.prefPane"),
                          QStringLiteral("com.halvenor.update.prefPane")};
  EXPECT_EQ(window->orderedIdentifiers(), order);
  EXPECT_TRUE(log.contains(QStringLiteral("was built for another interface"))) << log.toStdString();
  EXPECT_EQ(window->currentIdentifier(), order[0]);

  // The general pane writes its options when it is left; the window then
  // announces the change.
  auto* details = window->findChild<QCheckBox*>(QStringLiteral("additionalDetails"));
  ASSERT_NE(details, nullptr);
  const bool before = settings.additionalDetails();
  details->click();
  EXPECT_EQ(settings.additionalDetails(), before);  // not yet
  EXPECT_TRUE(announced.isEmpty());                 // no apply action on the page
  ASSERT_TRUE(window->selectPreferencePaneWithIdentifier(order[1]));
  EXPECT_EQ(settings.additionalDetails(), !before);
  EXPECT_EQ(announced, QStringList{order[0]});

  // The results pane shows the application's categories.
  auto* table = window->findChild<QTableView*>(QStringLiteral("results"));
  ASSERT_NE(table, nullptr);
  ASSERT_NE(table->model(), nullptr);
  EXPECT_EQ(table->model()->rowCount(), host.numberOfKeys());
  EXPECT_EQ(table->model()->index(0, 1).data(prefs::kCategoryKeyRole).toString(), host.orderedKeys().value(0));

  for (const QString& identifier : {order[2], order[3], order[0]}) {
    SCOPED_TRACE(identifier.toStdString());
    EXPECT_TRUE(window->selectPreferencePaneWithIdentifier(identifier));
    EXPECT_EQ(window->currentIdentifier(), identifier);
  }
  window.reset();
  setLogSink(previous);
  EXPECT_FALSE(log.contains(QStringLiteral("Broken bundle"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Couldn't load"))) << log.toStdString();
}

}  // namespace
}  // namespace orvix::panes
