// What the maker's support pages may ask of the application, the Help
// menu's assistant items, and the bug report's logs from the application's
// data folder.
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/base/scheduler.h"
#include "app/bot_launcher.h"
#include "app/settings/settings.h"
#include "app/support/help_actions.h"
#include "app/support_paths.h"
#include "app/wiring/application_wiring.h"
#include "app/wiring/assistant_wiring.h"
#include "assistants/support/support_assistants.h"
#include "services/defaults.h"
#include "ui/menus/menu_extensions.h"

namespace orvix::app {
namespace {

TEST(AssistantRequests, OnlyTheApplicationsOwnSchemesReachItAndOnlyKnownRequestsDoAnything) {
  struct Case {
    const char* url;
    bool pageLoads;
    const char* handled;  // which handler ran, "" for none
  };
  const Case cases[] = {
      {"https://assistant.halvenor.com/page", true, ""},
      {"mailto:support@halvenor.com", true, ""},
      {"x-orvixvesmornollet://preferences", false, "preferences"},
      {"X-OrvixVesmorNollet://Preferences", false, "preferences"},
      {"x-orvixvesmorpro://preferences", false, "preferences"},
      {"x-orvixvesmornollet://systempreferences", false, "system"},
      {"x-orvixvesmornollet://bug-report", false, "bug"},
      {"x-orvixvesmorpro://bugReport", false, "bug"},
      {"x-orvixvesmornollet://preferences/../bug-report", false, ""},
      {"x-orvixvesmornollet://quit", false, ""},
      {"x-orvixvesmornollet:", false, ""},
  };
  for (const Case& c : cases) {
    QString handled;
    AssistantRequests requests({[&] { handled = QStringLiteral("preferences"); },
                                [&] { handled = QStringLiteral("system"); }, [&] { handled = QStringLiteral("bug"); }});
    EXPECT_EQ(requests.assistantLoadRequest(nullptr, QUrl(QString::fromLatin1(c.url))), c.pageLoads) << c.url;
    EXPECT_EQ(handled, QString::fromLatin1(c.handled)) << c.url;
  }
}

// The built-in assistants' items join the Help menu only while
// "VXNativeAssistants" holds a true number; the support items the menu
// gains, and the assistant items, are answered by the wiring (the tray menu
// has no focus chain to find them).
TEST(AssistantHelpMenu, AssistantItemsAppearOnlyWhileTheAssistantsAreOn) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile features(folder.filePath(QStringLiteral("WhatsNew.json")));
  ASSERT_TRUE(features.open(QIODevice::WriteOnly));
  features.write(R"([{"symbolName": "star", "title": "Faster", "description": "Sooner."}])");
  features.close();
  qputenv("ORVIX_RESOURCES_DIR", QFile::encodeName(folder.path()));

  struct Case {
    const char* name;
    QVariant value;
    bool offered;
  };
  const Case cases[] = {{"absent", QVariant(), false},
                        {"zero", QVariant(0), false},
                        {"a string", QVariant(QStringLiteral("1")), false},
                        {"one", QVariant(1), true},
                        {"true", QVariant(true), true}};
  for (const Case& c : cases) {
    assistants::VXSupportAssistants::resetForTesting();
    services::Defaults defaults(QStringLiteral("assistant.wiring.test"), folder.path());
    defaults.setValue(c.value, QStringLiteral("VXNativeAssistants"));
    assistants::VXSupportAssistants::setDefaults(&defaults);
    QMenu menu;
    ui::addItem(&menu, QStringLiteral("Help"), "showHelp", nullptr);
    menu.addSeparator();
    ui::addItem(&menu, QStringLiteral("Forum"), "forum", nullptr);
    ui::addItem(&menu, QStringLiteral("Feedback…"), "feedback", nullptr);
    {
      AssistantWiring wiring;
      wiring.install(&menu);
      const int whatsNew = ui::indexOfItemWithAction(&menu, "whatsNew");
      EXPECT_EQ(whatsNew >= 0, c.offered) << c.name;
      if (c.offered) {
        EXPECT_EQ(whatsNew, 1) << "right after the help item";
        EXPECT_EQ(ui::targetOf(ui::itemWithAction(&menu, "whatsNew")), &wiring);
      }
      EXPECT_EQ(ui::targetOf(ui::itemWithAction(&menu, "bugreport")), &wiring) << c.name;
      EXPECT_EQ(ui::targetOf(ui::itemWithAction(&menu, "showHelp")), &wiring);
      EXPECT_EQ(ui::targetOf(ui::itemWithAction(&menu, "forum")), &HelpActions::shared());
    }
    assistants::VXSupportAssistants::resetForTesting();
  }
  qunsetenv("ORVIX_RESOURCES_DIR");
}

// The tray menu's Help submenu as the application builds it, with the
// built-in assistants off (the default): it keeps its welcome item, which
// shows the welcome tour again. The maker's mail items are there only where
// the installation names the maker's domain; elsewhere the menu says that
// no address is set up, and no item composes mail.
TEST(ApplicationHelpMenu, TheWelcomeItemStaysAndMailItemsNeedTheMakersDomain) {
  QTemporaryDir config, data;
  // The standard store, which the help actions read, is this test's own
  // (each test runs in a process of its own).
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  services::Defaults defaults(QStringLiteral("application.help.test"), config.path());
  Settings settings(defaults);
  ManualScheduler scheduler;
  BotLauncher robot(defaults, settings, scheduler, data.path());
  const auto helpItems = [&](const char* domain) {
    if (domain)
      services::Defaults::standard().setString(QString::fromLatin1(domain), QStringLiteral("MakerDomain"));
    else
      services::Defaults::standard().removeObjectForKey(QStringLiteral("MakerDomain"));
    ApplicationWiring wiring(robot);
    QMenu tray;
    QAction* quit = tray.addAction(QStringLiteral("Quit"));
    wiring.installMenuItems(&tray, quit);
    QStringList items;
    for (QAction* item : wiring.helpMenu()->actions()) {
      if (item->isSeparator()) {
        items << QStringLiteral("-");
        continue;
      }
      const QByteArray action = ui::actionOf(item);
      items << item->text() + (action.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromLatin1(action))) +
                   (item->isEnabled() ? QString() : QStringLiteral(", disabled"));
    }
    return items.join(QStringLiteral(" | ")).toStdString();
  };
  const auto joined = [](const QStringList& items) { return items.join(QStringLiteral(" | ")).toStdString(); };
  EXPECT_EQ(helpItems(nullptr),
            joined({"ORVIXvesmor Nollet Help (showHelp)", "Welcome to ORVIXvesmor Nollet (welcome)", "-",
                         "Release Notes (releaseNotes)", "No Web Site Set Up in This Installation, disabled",
                         "No Mail Address Set Up in This Installation, disabled"}));
  EXPECT_EQ(helpItems("example.org"),
            joined({"ORVIXvesmor Nollet Help (showHelp)", "Welcome to ORVIXvesmor Nollet (welcome)", "-",
                         "Release Notes (releaseNotes)", "Website (website)", "Support (support)", "Forum (forum)",
                         "Frequently Asked Questions (frequentlyAskedQuestions)", "Feedback… (feedback)",
                         "Report Bug (bugreport)"}));
  services::Defaults::standard().removeObjectForKey(QStringLiteral("MakerDomain"));
  qunsetenv("XDG_CONFIG_HOME");
}

TEST(AssistantMail, TheBugReportAttachesTheLogsOfTheApplicationsDataFolder) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  // The data folder is computed once per process; nothing else here asks.
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  const QString folder = applicationSupportFolder();
  ASSERT_TRUE(folder.startsWith(QDir(data.path()).canonicalPath())) << folder.toStdString();
  QDir().mkpath(folder + QStringLiteral("/Logs"));
  for (const char* name : {"/Logs/Console.log", "/Logs/orvixbot.log"}) {
    QFile log(folder + QString::fromLatin1(name));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("INFO: a line\n");
  }
  const QStringList attachments = SupportMail(applicationMailEnvironment()).bugreportAttachments();
  EXPECT_TRUE(attachments.contains(folder + QStringLiteral("/Logs/Console.log"))) << attachments.join(u' ').toStdString();
  EXPECT_TRUE(attachments.contains(folder + QStringLiteral("/Logs/orvixbot.log")));
  qunsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace orvix::app
