// What the maker's support pages may ask of the application, and the bug
// report's logs from the application's data folder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/support_paths.h"
#include "app/wiring/assistant_wiring.h"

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
