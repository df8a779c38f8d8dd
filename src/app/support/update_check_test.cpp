/*
 * Runs the update checker against a loopback HTTP server that answers with small property lists,
 * and reads each outcome from the didCheck signal. The fixture redirects the log, the alerts and
 * the opening of addresses into its own members, which the tests compare afterwards. Settings live
 * in a temporary folder that checker and test share, so a test can backdate the last check to make
 * an automatic one due. Version comparison and the address filter are static functions, tested at
 * the end without the fixture.
 */
#include "app/support/update_check.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include "platform/log.h"
#include "platform/notification_center.h"
#include "services/defaults.h"
#include "testing/loopback_server.h"

namespace orvix::app {
namespace {

// An empty argument still gives a well-formed property list, whose dictionary has no keys.
QByteArray plist(const QString& entries) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>%1</dict></plist>\n")
      .arg(entries)
      .toUtf8();
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown has to put the previous one back: a line logged
    // later would otherwise be written into a destroyed object.
    previousSink_ = setLogSink([this](const QByteArray& line) { log_ += QString::fromUtf8(line); });
  }
  void TearDown() override { setLogSink(previousSink_); }

  // `answer` is what every alert returns, as if the user had pressed that button; with the default
  // 1 an allowed download page is opened. The callbacks capture the fixture and the environment
  // points at its settings, so the checker must not outlive the test.
  std::unique_ptr<UpdateChecker> checker(int answer = 1) {
    UpdateChecker::Environment env;
    env.defaults = &defaults_;
    env.makerDomain = QStringLiteral("halvenor.com");
    env.endpoint = server_.url(QStringLiteral("/Updates.plist")).toString();
    env.applicationName = QStringLiteral("ORVIXvesmor Nollet");
    env.bundleVersion = QStringLiteral("2.1");
    env.language = QStringLiteral("de");
    env.deviceIdentifier = QStringLiteral("pseudonym");
    env.presentAlert = [this, answer](const services::AlertText& alert) {
      alerts_ << alert.title;
      return answer;
    };
    env.openUrl = [this](const QUrl& url) {
      // Recorded instead of handed to a browser; true tells the checker that the opening
      // succeeded.
      opened_ << url;
      return true;
    };
    env.beep = [] {};
    return std::make_unique<UpdateChecker>(env);
  }
  // Runs the menu command to its end; the outcome.
  UpdateChecker::Outcome check(UpdateChecker& c) {
    // The spy has to be connected before the command starts. Its wait() counts only emissions that
    // arrive while it runs, so this helper relies on the outcome being reported later from the
    // event loop, not from within checkVersion().
    QSignalSpy spy(&c, &UpdateChecker::didCheck);
    c.checkVersion();
    EXPECT_TRUE(spy.wait(60000));
    // After a timeout value(0) gives an empty list instead of reading out of range, and the result
    // is a default Outcome. The failed expectation above is then what marks the test.
    return spy.value(0).value(0).value<UpdateChecker::Outcome>();
  }

  // Declared before the settings, which take its path in their initializer; members are built in
  // this order and destroyed in reverse.
  QTemporaryDir dir_;
  services::Defaults defaults_{QStringLiteral("com.halvenor.vesmor"), dir_.path()};
  testing::LoopbackServer server_;
  QStringList alerts_;
  QList<QUrl> opened_;
  QString log_;
  LogSink previousSink_;
};

TEST_F(UpdateCheckTest, TheRequestNamesProductVersionDeviceAndSystem) {
  server_.setReply(200, plist(QString()));
  auto c = checker();
  check(*c);
  ASSERT_EQ(server_.requests().size(), 1);
  const QUrlQuery query(QUrl(QString::fromLatin1(server_.requests()[0].target)));
  EXPECT_EQ(QUrl(QString::fromLatin1(server_.requests()[0].target)).path(), QStringLiteral("/Updates.plist"));
  // The space in the application name travels as a plus sign. QUrlQuery leaves a plus as it is, so
  // the expected value contains it too.
  EXPECT_EQ(query.queryItemValue(QStringLiteral("product")), QStringLiteral("ORVIXvesmor+Nollet"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("version")), QStringLiteral("2.1"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("uid")), QStringLiteral("pseudonym"));
}

// The running version is 2.1 and the language "de". In the second row the key with the language
// suffix says 2.3 and the plain key 2.0; the expected NewVersion shows that the suffixed key wins,
// since 2.0 would not be newer. A plain http page, or a host that merely begins with the maker's
// domain, still counts as a new version but opens nothing.
TEST_F(UpdateCheckTest, TheProductKeyAloneSufficesAndOnlyTheMakersHttpsPagesOpen) {
  struct Case {
    const char* entries;
    UpdateChecker::Outcome outcome;
    const char* opened;  // nullptr: nothing opened
  } cases[] = {
      {"<key>ORVIXvesmorNollet</key><string>2.2</string>"
       "<key>Download</key><string>https://www.halvenor.com/download/</string>",
       UpdateChecker::Outcome::NewVersion, "https://www.halvenor.com/download/"},
      {"<key>ORVIXvesmorNollet_de</key><string>2.3</string><key>ORVIXvesmorNollet</key><string>2.0</string>"
       "<key>Download</key><string>https://halvenor.com/d</string>",
       UpdateChecker::Outcome::NewVersion, "https://halvenor.com/d"},
      {"<key>ORVIXvesmorNollet</key><string>2.2</string>"
       "<key>Download</key><string>http://www.halvenor.com/download/</string>",
       UpdateChecker::Outcome::NewVersion, nullptr},
      {"<key>ORVIXvesmorNollet</key><string>2.2</string>"
       "<key>Download</key><string>https://halvenor.com.example.net/</string>",
       UpdateChecker::Outcome::NewVersion, nullptr},
      {"<key>ORVIXvesmorNollet</key><string>2.1</string>", UpdateChecker::Outcome::UpToDate, nullptr},
      {"<key>Other</key><string>9.0</string>", UpdateChecker::Outcome::UpToDate, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    // All rows share one fixture, so a page opened by an earlier row would otherwise count for
    // this one.
    opened_.clear();
    server_.setReply(200, plist(QString::fromUtf8(c.entries)));
    // The `this->` is required: the new variable already hides the method of the same name within
    // its own initializer.
    auto checker = this->checker();
    EXPECT_EQ(check(*checker), c.outcome);
    EXPECT_EQ(opened_, c.opened ? QList<QUrl>{QUrl(QString::fromUtf8(c.opened))} : QList<QUrl>{});
    EXPECT_TRUE(defaults_.dateForKey(QStringLiteral("SoftwareUpdateLastCheck")).isValid());
  }
}

TEST_F(UpdateCheckTest, AFailedOrGarbledAnswerIsSaidAsSuchStoresNothingAndTheNextCheckRuns) {
  int posted = 0;
  ScopedObserver observer(NotificationCenter::defaultCenter(), QStringLiteral("DidCheckForNewVersionNotification"),
                          [&](const Notification&) { ++posted; });
  struct Case {
    int status;
    QByteArray body;
  } cases[] = {{200, "garbage <plist"}, {200, ""}, {500, "<plist/>"}, {200, QByteArray(300 * 1024, 'x')}};
  // One checker serves all the rows, so each row also shows that the failure before it left the
  // checker ready to run again.
  auto c = checker();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status);
    alerts_.clear();
    server_.setReply(k.status, k.body);
    EXPECT_EQ(check(*c), UpdateChecker::Outcome::Failed);
    EXPECT_FALSE(c->checkingForUpdates());
    EXPECT_EQ(alerts_, QStringList{QStringLiteral("The Update Check Failed")});
  }
  // A stored time would count as a check made and put off the next automatic one.
  EXPECT_FALSE(defaults_.hasValue(QStringLiteral("SoftwareUpdateLastCheck")));
  EXPECT_EQ(posted, 0);
  EXPECT_TRUE(log_.contains(QLatin1String("ERROR: Couldn't")));
  // No server at all.
  server_.close();
  // With the server closed there is no answer at all, and the outcome is the same as for a bad
  // one.
  EXPECT_EQ(check(*c), UpdateChecker::Outcome::Failed);
}

TEST_F(UpdateCheckTest, TheInterfaceRunsOnDuringASlowReplyAndASecondRequestIsRefused) {
  server_.setReply(200, plist(QStringLiteral("<key>ORVIXvesmorNollet</key><string>2.1</string>")), 600);
  auto c = checker();
  // The check() helper would return only after the first check had ended, while the second request
  // must come in between; hence a spy of its own here.
  QSignalSpy spy(c.get(), &UpdateChecker::didCheck);
  c->checkVersion();
  EXPECT_TRUE(c->checkingForUpdates());
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(20);
  c->checkVersion();  // refused while the first runs
  ASSERT_TRUE(spy.wait(60000));
  // The timer fires only while the event loop turns. Five ticks of 20 ms need about 100 ms, a low
  // bound that leaves room for a busy machine.
  EXPECT_GE(ticks, 5);
  EXPECT_EQ(server_.requests().size(), 1);
  EXPECT_TRUE(log_.contains(QLatin1String("Already checking for updates")));
}

TEST_F(UpdateCheckTest, AutomaticChecksFollowTheInterval) {
  server_.setReply(200, plist(QString()));
  auto c = checker();
  // Daily, never checked: the first launch only notes the time.
  EXPECT_FALSE(c->performAutomaticCheckForUpdate());
  EXPECT_TRUE(defaults_.dateForKey(QStringLiteral("SoftwareUpdateLastCheck")).isValid());
  // A day has 86400 seconds, so the last check is one second past the daily interval.
  defaults_.setValue(QDateTime::currentDateTimeUtc().addSecs(-86401), QStringLiteral("SoftwareUpdateLastCheck"));
  EXPECT_TRUE(c->performAutomaticCheckForUpdate());
  // The check must end first, so that a running one cannot be the reason for the false results
  // below.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !c->checkingForUpdates(); }, 60000));
  // Under either of these codes even a last check a year ago does not start an automatic one.
  for (int code : {0, 5}) {
    c->setAutomaticInterval(code);
    defaults_.setValue(QDateTime::currentDateTimeUtc().addYears(-1), QStringLiteral("SoftwareUpdateLastCheck"));
    EXPECT_FALSE(c->performAutomaticCheckForUpdate()) << code;
  }
}

// An installation that names no maker's site has no update list: nothing
// is asked at launch or from the menu, whose item says that checks are off.
TEST_F(UpdateCheckTest, WithoutTheMakersDomainUpdateChecksAreOff) {
  EXPECT_EQ(UpdateChecker::endpointForDomain(QString()), QString());
  EXPECT_EQ(UpdateChecker::endpointForDomain(QStringLiteral("example.org")),
            QStringLiteral("https://www.example.org/Updates.plist"));
  server_.setReply(200, plist(QString()));
  // Filled in by hand because checker() would supply a maker's domain and an endpoint.
  UpdateChecker::Environment env;
  env.defaults = &defaults_;
  env.beep = [] {};
  UpdateChecker c(env);
  EXPECT_FALSE(c.isAvailable());
  // Long overdue, so the interval cannot be what keeps the checker quiet.
  defaults_.setValue(QDateTime::currentDateTimeUtc().addYears(-1), QStringLiteral("SoftwareUpdateLastCheck"));
  QSignalSpy spy(&c, &UpdateChecker::didCheck);
  c.initUpdater();
  c.checkVersion();
  EXPECT_FALSE(c.performAutomaticCheckForUpdate());
  EXPECT_FALSE(c.checkingForUpdates());
  EXPECT_EQ(spy.size(), 0);
  EXPECT_TRUE(server_.requests().isEmpty());
  EXPECT_TRUE(log_.contains(QLatin1String("Update checks are off"))) << log_.toStdString();
  QAction item(QStringLiteral("Check for Updates…"));
  c.validateCheckVersionMenuItem(&item);
  EXPECT_FALSE(item.isEnabled());
  EXPECT_EQ(item.text(), QStringLiteral("Update Checks Are Off in This Installation"));
  // Download pages of no domain are never opened.
  EXPECT_FALSE(c.isAllowedDownloadURL(QUrl(QStringLiteral("https://www.halvenor.com/download/"))));
}

// The result is -1, 0 or 1 for the first version against the second. A plain string comparison
// would put "2.1 beta 3" above "2.1", its own prefix; here it must come out below.
TEST(UpdateVersionComparison, BetasAndBuildsSortBelowTheRelease) {
  EXPECT_EQ(UpdateChecker::compareVersions(QStringLiteral("2.1 beta 3"), QStringLiteral("2.1"), true), -1);
  EXPECT_EQ(UpdateChecker::compareVersions(QStringLiteral("2.1 build 7"), QStringLiteral("2.1"), true), -1);
  EXPECT_EQ(UpdateChecker::compareVersions(QStringLiteral("2.2"), QStringLiteral("2.1"), true), 1);
  EXPECT_EQ(UpdateChecker::compareVersions(QStringLiteral("2.1"), QStringLiteral("2.1"), true), 0);
}

TEST(UpdateRequestAddresses, OnlyHttpsOrThisMachine) {
  EXPECT_TRUE(UpdateRequest::isAllowedURL(QUrl(QStringLiteral("https://www.halvenor.com/Updates.plist"))));
  EXPECT_TRUE(UpdateRequest::isAllowedURL(QUrl(QStringLiteral("http://127.0.0.1:8080/x"))));
  EXPECT_FALSE(UpdateRequest::isAllowedURL(QUrl(QStringLiteral("http://www.halvenor.com/Updates.plist"))));
  EXPECT_FALSE(UpdateRequest::isAllowedURL(QUrl(QStringLiteral("file:///etc/passwd"))));
}

}  // namespace
}  // namespace orvix::app
