// What the maker's support pages may ask of the application, the Help
// menu's assistant items, and the bug report's logs from the application's
// data folder.
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/support/help_actions.h"
#include "app/support_paths.h"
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
