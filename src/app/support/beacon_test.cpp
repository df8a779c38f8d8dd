/*
 * Runs a Beacon against a loopback HTTP server and checks what it records, when it sends and what
 * a request contains. The fixture gives it a settings store in a temporary directory, a signing
 * secret, a device identifier and a local endpoint, and turns automatic scheduling off so that a
 * send happens when a test asks for one. A test then adds events, waits for the completion handler
 * and compares the recorded requests, the events still pending and the captured log. Tests that
 * need the timer turn scheduling back on themselves.
 */
#include "app/support/beacon.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include "platform/log.h"
#include "services/defaults.h"
#include "testing/loopback_server.h"

namespace orvix::app {
namespace {

const QString kSecret = QStringLiteral("0123456789abcdefghijklmn");  // 24 characters

class BeaconTest : public ::testing::Test {
 protected:
  // The secret is stored after beacon_ has been constructed, so the tests rely on the beacon
  // looking it up when it needs it and not once at construction.
  void SetUp() override {
    defaults_.setValue(kSecret, QStringLiteral("BeaconSecret"));
    beacon_.setUdid(QStringLiteral("a1b2c3"));
    beacon_.setEndpoint(server_.url(QStringLiteral("/2/apps/beacon.php")));
    beacon_.setScheduleAutomatically(false);
    previousSink_ = setLogSink([this](const QByteArray& line) { log_ += QString::fromUtf8(line); });
  }
  // The sink installed by SetUp captures this; left in place, it would append later log lines to
  // the log_ of a destroyed fixture.
  void TearDown() override { setLogSink(previousSink_); }

  // Sends and waits for the handler.
  void sendAndWait() {
    // The handler is expected to run even when nothing is sent, which the disabled and
    // no-identifier tests depend on. qWaitFor keeps the event loop turning and returns as soon as
    // done is set, so 60000 ms is only the upper limit.
    bool done = false;
    beacon_.sendWithCompletion([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
  }

  // Members are built from top to bottom and the order matters: defaults_ needs the path of dir_,
  // and beacon_ needs defaults_. Destruction runs the other way, so the beacon goes before its
  // store and the store before its directory.
  QTemporaryDir dir_;
  services::Defaults defaults_{QStringLiteral("com.halvenor.vesmor"), dir_.path()};
  Beacon beacon_{defaults_};
  testing::LoopbackServer server_;
  QString log_;
  LogSink previousSink_;
};

TEST_F(BeaconTest, RepeatsMergeIntoCountsByNameAndDetails) {
  for (int i = 0; i < 3; ++i) beacon_.addEvent(QStringLiteral("launch"));
  beacon_.addEvent(QStringLiteral("supportassistant.tip"), QStringLiteral("A"), 1);
  beacon_.addEvent(QStringLiteral("supportassistant.tip"), QStringLiteral("B"), 2);
  beacon_.addEvent(QStringLiteral("supportassistant.tip"), QString(), 1);
  const QVariantList events = beacon_.events();
  // Six calls leave four entries in order of first appearance: launch with count 3, then the tip
  // with details A, with B and with none.
  ASSERT_EQ(events.size(), 4);
  EXPECT_EQ(events[0].toMap(), (QVariantMap{{"event", "launch"}, {"count", 3}}));
  EXPECT_EQ(events[2].toMap().value("details").toString(), QStringLiteral("B"));
  // Null details leave the key out of the map altogether; it is not stored as an empty string.
  EXPECT_FALSE(events[3].toMap().contains("details"));
}

TEST_F(BeaconTest, OneSignedJsonRequestCarriesThePendingEvents) {
  for (int i = 0; i < 3; ++i) beacon_.addEvent(QStringLiteral("launch"));
  sendAndWait();
  ASSERT_EQ(server_.requests().size(), 1);
  const testing::RecordedRequest& request = server_.requests().first();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.contentType, "application/json");
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  EXPECT_EQ(body.value("events").toArray(), QJsonArray({QJsonObject{{"event", "launch"}, {"count", 3}}}));
  const QJsonObject device = body.value("device").toObject();
  EXPECT_TRUE(device.contains("osversion"));
  EXPECT_TRUE(device.contains("hardware"));
  // "&hash=" is SHA-256 of the URL text up to it plus the secret.
  const QString target = QString::fromLatin1(request.target);
  const qsizetype at = target.indexOf(QLatin1String("&hash="));
  ASSERT_GT(at, 0);
  const QString signedText = QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()) + target.left(at);
  // The identifier from setUdid travels as "uuid" and is the whole query in front of the hash.
  EXPECT_TRUE(signedText.endsWith(QLatin1String("/2/apps/beacon.php?uuid=a1b2c3")));
  const QByteArray expected = QCryptographicHash::hash((signedText + kSecret).toUtf8(), QCryptographicHash::Sha256).toHex();
  // "&hash=" is six characters long, so at + 6 is where the digest starts. Comparing the whole
  // remainder also proves that no parameter follows it.
  EXPECT_EQ(target.mid(at + 6), QString::fromLatin1(expected));
  // SHA-256 gives 32 bytes, which are 64 hexadecimal digits.
  EXPECT_EQ(target.mid(at + 6).size(), 64);
  // The batch left the list; an empty list sends nothing.
  EXPECT_TRUE(beacon_.events().isEmpty());
  sendAndWait();
  EXPECT_EQ(server_.requests().size(), 1);
}

TEST_F(BeaconTest, DisabledRecordsNothingAndSendsNothing) {
  beacon_.addEvent(QStringLiteral("launch"));
  beacon_.setEnabled(false);
  beacon_.addEvent(QStringLiteral("other"));
  // "launch" was recorded before the switch went off and stays; "other" came after it and is
  // dropped, so the size is 1 and not 2.
  EXPECT_EQ(beacon_.events().size(), 1);
  sendAndWait();
  EXPECT_TRUE(server_.requests().isEmpty());
  EXPECT_EQ(beacon_.events().size(), 1);  // waits for the beacon to be enabled again
}

TEST_F(BeaconTest, WithoutAnIdentifierNothingIsSentAndTheReasonLogged) {
  // An event has to be pending first, otherwise the empty list alone would explain why no request
  // arrives.
  beacon_.addEvent(QStringLiteral("launch"));
  beacon_.setUdid(QString());
  sendAndWait();
  EXPECT_TRUE(log_.contains(QLatin1String("no device identifier"))) << log_.toStdString();
  EXPECT_TRUE(server_.requests().isEmpty());
  // A plain http endpoint that is not this machine is refused too.
  beacon_.setUdid(QStringLiteral("a1b2c3"));
  // The identifier is back in place by now, which leaves the endpoint as the only reason to
  // refuse.
  beacon_.setEndpoint(QUrl(QStringLiteral("http://usage.example.com/2/apps/beacon.php")));
  sendAndWait();
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(BeaconTest, WithoutASecretTheBeaconIsOffAndSilent) {
  defaults_.setValue(QVariant(), QStringLiteral("BeaconSecret"));
  EXPECT_FALSE(beacon_.hasSigningSecret());
  EXPECT_TRUE(beacon_.isEnabled());  // the user's switch is untouched
  // With scheduling on, a null timer below shows that the dropped event started nothing, not
  // merely that scheduling was disabled.
  beacon_.setScheduleAutomatically(true);
  beacon_.addEvent(QStringLiteral("launch"));
  EXPECT_TRUE(beacon_.events().isEmpty());
  EXPECT_EQ(beacon_.scheduleTimer(), nullptr);
  sendAndWait();
  EXPECT_TRUE(server_.requests().isEmpty());
  EXPECT_TRUE(log_.isEmpty()) << log_.toStdString();
  // Events recorded while a secret was set wait for it to come back.
  defaults_.setValue(kSecret, QStringLiteral("BeaconSecret"));
  // Scheduling goes off again before the event is added, so no timer can send it while the secret
  // is still set.
  beacon_.setScheduleAutomatically(false);
  beacon_.addEvent(QStringLiteral("launch"));
  defaults_.setValue(QString(), QStringLiteral("BeaconSecret"));
  sendAndWait();
  EXPECT_EQ(beacon_.events().size(), 1);
  EXPECT_TRUE(log_.isEmpty()) << log_.toStdString();
}

// The endpoint is on the maker's domain the installation names; without
// one there is nowhere to report to, and the beacon keeps nothing even with
// a secret.
TEST_F(BeaconTest, WithoutTheMakersDomainTheBeaconIsOff) {
  // Built on the fixture's store, which already holds the secret, but without a call to
  // setEndpoint: the endpoint can only come from the settings.
  Beacon unnamed(defaults_);
  unnamed.setUdid(QStringLiteral("a1b2c3"));
  unnamed.setScheduleAutomatically(true);
  EXPECT_TRUE(unnamed.endpoint().isEmpty());
  unnamed.addEvent(QStringLiteral("launch"));
  EXPECT_TRUE(unnamed.events().isEmpty());
  EXPECT_EQ(unnamed.scheduleTimer(), nullptr);
  // The domain is stored before the second Beacon is constructed; "example.org" becomes the host
  // "usage.example.org".
  defaults_.setValue(QStringLiteral("example.org"), QStringLiteral("MakerDomain"));
  Beacon named(defaults_);
  EXPECT_EQ(named.endpoint(), QUrl(QStringLiteral("https://usage.example.org/2/apps/beacon.php")));
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(BeaconTest, TheTimerWaitsForQuietAndItsToleranceIsHalfTheIntervalAtMostFive) {
  EXPECT_EQ(Beacon::toleranceForInterval(4), 2);
  // Half of 60 would be 30, so the cap of 5 applies; half of 4 is 2 and stays below it.
  EXPECT_EQ(Beacon::toleranceForInterval(60), 5);
  beacon_.setScheduleAutomatically(true);
  beacon_.setScheduleInterval(0.2);
  beacon_.addEvent(QStringLiteral("launch"));
  QTimer* first = beacon_.scheduleTimer();
  ASSERT_NE(first, nullptr);
  beacon_.addEvent(QStringLiteral("launch"));
  // A further event replaces the pending timer with a new one, hence the comparison of pointers.
  EXPECT_NE(beacon_.scheduleTimer(), first);  // pushed back
  // Nothing here calls sendWithCompletion: the request comes from the timer, which is gone once it
  // has done its work.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.requests().size() == 1; }, 60000));
  EXPECT_EQ(beacon_.scheduleTimer(), nullptr);
}

}  // namespace
}  // namespace orvix::app
