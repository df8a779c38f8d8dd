/*
 * Tests the support feed against a loopback server, checking the addresses it builds, when it
 * fetches, what it announces, how it keeps read state and what it exports. The fixture makes one
 * feed per test over a temporary folder, its own settings store and a clock that moves only when a
 * test moves it. A test typically sets a server answer, starts a load and then waits on a signal
 * spy, because answers are handled only while the event loop runs. Some tests run the fixture's
 * set-up again inside a loop to get a new feed over the same folder. The notification and name
 * tests need no fixture.
 */
#include "assistants/support_feed.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <thread>

#include "assistants/testing/support_test_support.h"
#include "formats/feeds/feeds.h"
#include "platform/log.h"
#include "services/defaults.h"
#include "services/system/host_identifiers.h"
#include "services/property_list.h"

namespace orvix::assistants {
namespace {

using testing::runTool;
using testing::SupportServer;

// The path the loopback server answers on. It must match the path of the product form of the feed
// address, without the leading slash; the application name form uses another path and host, so it
// never reaches this answer.
constexpr char FeedPath[] = "2/apps/supportmaterials.xml.php";

// Empty arguments leave their key out instead of storing an empty string, so an item made without
// a guid really lacks one and is identified by its link.
QVariantMap item(const QString& guid, const QString& link, const QString& title = QString(),
                 const QStringList& tags = {}) {
  QVariantMap m;
  if (!guid.isEmpty()) m.insert(u"guid"_qs, guid);
  if (!link.isEmpty()) m.insert(u"link"_qs, link);
  if (!title.isEmpty()) m.insert(u"title"_qs, title);
  if (!tags.isEmpty()) m.insert(u"tags"_qs, tags);
  return m;
}

// Values go into the XML unescaped, so titles, links and guids passed here must hold no "&" or
// "<". An item without a guid yields an empty guid element, and each item is tagged "script"
// whatever its own tags are.
QByteArray rss(const QList<QVariantMap>& items) {
  QByteArray text = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Support</title>";
  for (const QVariantMap& i : items) {
    text += "<item><title>" + i.value(u"title"_qs).toString().toUtf8() + "</title>";
    text += "<link>" + i.value(u"link"_qs).toString().toUtf8() + "</link>";
    text += "<guid>" + i.value(u"guid"_qs).toString().toUtf8() + "</guid>";
    text += "<category>script</category></item>";
  }
  return text + "</channel></rss>";
}

// Member order matters: feed_ is declared last and so destroyed first, while the settings store
// and the clock it refers to still exist.
class SupportFeedTest : public ::testing::Test {
 protected:
  // May be called again within a test. The temporary folder stays the same, so files written by
  // the earlier feed, the cache among them, are still there for the new one.
  void SetUp() override {
    defaults_ = std::make_unique<services::Defaults>(u"test"_qs, folder_.filePath(u"prefs"_qs));
    defaults_->setInteger(1, u"VXNativeAssistants"_qs);
    // The installation names the maker's site; the feed's own host is then
    // replaced by the loopback server.
    defaults_->setString(u"halvenor.com"_qs, u"MakerDomain"_qs);
    clock_ = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);
    SupportFeed::Environment environment;
    environment.defaults = defaults_.get();
    environment.supportFolder = folder_.filePath(u"support"_qs);
    // The lambda reads clock_ at each call, so the feed sees a fixed time and delays can be
    // compared with exact numbers.
    environment.now = [this] { return clock_; };
    environment.language = u"en"_qs;
    environment.bundleVersion = u"1.0"_qs;
    environment.osVersion = u"6.1.0"_qs;
    environment.deviceIdentifier = u"abc"_qs;
    feed_ = std::make_unique<SupportFeed>(environment);
    // Only the host of the product form is redirected. The copy keeps the other hosts as derived
    // from the setting, and the address test relies on that for the application name form.
    SupportHosts hosts = feed_->hosts();
    hosts.webServiceHost = server_.host();
    feed_->setHosts(hosts);
    feed_->setProduct(u"Vesmor"_qs, u"Nollet"_qs, 1);
  }

  // Seconds since 1 January 2001, 00:00 UTC, the scale in which "SupportFeedLastCheck" is stored:
  // 2 January 2001, 00:00 UTC gives 86400.
  double referenceSeconds(const QDateTime& date) const {
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(date);
  }

  QTemporaryDir folder_;
  // A reference to a server that outlives the fixture, so its request list may already hold
  // entries. Tests compare against a count taken beforehand, not against zero.
  SupportServer& server_ = testing::sharedSupportServer();
  std::unique_ptr<services::Defaults> defaults_;
  QDateTime clock_;
  std::unique_ptr<SupportFeed> feed_;
};

TEST_F(SupportFeedTest, FeedURLFormsForProductAndApplicationName) {
  EXPECT_EQ(feed_->buildFeedURL().toString(),
            u"https://%1/2/apps/supportmaterials.xml.php?product=Vesmor&edition=Nollet&version=1&lang=en"
            "&vn=1.0&uid=abc&os=6.1.0"_qs.arg(server_.host()));
  // Product and version are set but the edition is empty, which is enough to give up the product
  // form and fall back to the application name. The "&" in the product therefore never reaches the
  // address.
  feed_->setProduct(u"A&B"_qs, QString(), 2);
  // The name is handed over already escaped. The fully encoded comparison proves it is not escaped
  // twice, which would turn "%20" into "%2520".
  feed_->setApplicationName(u"My%20App"_qs);
  EXPECT_EQ(feed_->buildFeedURL().toString(QUrl::FullyEncoded),
            u"https://www.halvenor.com/fileadmin/templates/filemaker/feeds/supportmaterials.php?app=My%20App&lang=en"
            "&vn=1.0&uid=abc&os=6.1.0"_qs);
  feed_->setApplicationName(QString());
  EXPECT_TRUE(feed_->buildFeedURL().isEmpty());
  // A complete identity is restored first, so that in the loop only the switch can keep the feed
  // off. A missing value, the text "YES" and the number 0 all count as off.
  feed_->setProduct(u"Vesmor"_qs, u"Nollet"_qs, 1);
  for (const QVariant& off : {QVariant(), QVariant(u"YES"_qs), QVariant(qint64(0))}) {
    defaults_->setValue(off, u"VXNativeAssistants"_qs);
    feed_->loadSupportFeedItems();  // dormant: no feed, no fetch
    EXPECT_FALSE(feed_->isFeedReady());
    EXPECT_FALSE(feed_->isFetching());
  }
  // The reverse case: the switch is on, here as a boolean, but product, edition and application
  // name are all empty, so no address can be built.
  feed_->setProduct(QString(), QString(), 0);
  defaults_->setValue(true, u"VXNativeAssistants"_qs);
  feed_->loadSupportFeedItems();  // no identity: no feed, no cache load
  EXPECT_FALSE(feed_->isFeedReady());
}

// An installation that names no maker's site has no feed: the hosts are
// empty, no feed address is made, nothing is fetched and no cached feed is
// read, even with the built-in assistants on.
TEST_F(SupportFeedTest, WithoutTheMakersDomainNothingIsFetched) {
  // None of these is accepted as a domain: no value, an empty one, a whole URL, an IP address, and
  // a name with a port.
  for (const QVariant& setting : {QVariant(), QVariant(u""_qs), QVariant(u"https://halvenor.com/"_qs),
                                  QVariant(u"127.0.0.1"_qs), QVariant(u"halvenor.com:443"_qs)}) {
    SCOPED_TRACE(setting.toString().toStdString());
    // The setting is written before the feed is constructed, since the hosts are expected to be
    // right immediately after construction. Each round therefore needs its own feed.
    defaults_->setValue(setting, u"MakerDomain"_qs);
    SupportFeed::Environment environment;
    environment.defaults = defaults_.get();
    environment.supportFolder = folder_.filePath(u"support"_qs);
    SupportFeed feed(environment);
    EXPECT_TRUE(feed.hosts().isEmpty());
    EXPECT_TRUE(feed.hosts().supportAssistantHost.isEmpty());
    EXPECT_TRUE(feed.hosts().downloadHosts.isEmpty());
    feed.setProduct(u"Vesmor"_qs, u"Nollet"_qs, 1);
    // Both identities are given, so either address form could be built if there were a host. The
    // empty address is thus due to the hosts alone.
    feed.setApplicationName(u"App"_qs);
    EXPECT_TRUE(feed.buildFeedURL().isEmpty());
    const qsizetype before = server_.requests().size();
    feed.loadSupportFeedItems();
    EXPECT_FALSE(feed.isFetching());
    EXPECT_FALSE(feed.isFeedReady());
    EXPECT_EQ(server_.requests().size(), before);
  }
  // Surrounding spaces and capitals are tolerated: " Example.ORG " becomes "example.org" before
  // the prefixes are added.
  defaults_->setString(u" Example.ORG "_qs, u"MakerDomain"_qs);
  SupportFeed::Environment environment;
  environment.defaults = defaults_.get();
  // hosts() returns a reference into a temporary feed that dies at the end of this statement, so
  // the result must be copied into a value, not bound to a reference.
  const SupportHosts hosts = SupportFeed(environment).hosts();
  EXPECT_EQ(hosts.webServiceHost, u"api.example.org"_qs);
  EXPECT_EQ(hosts.webSiteHost, u"www.example.org"_qs);
  EXPECT_EQ(hosts.supportAssistantHost, u"assistant.example.org"_qs);
  EXPECT_EQ(hosts.testHost, u"test.example.org"_qs);
  EXPECT_TRUE(hosts.downloadHosts.contains(u"example.org"_qs));
}

TEST_F(SupportFeedTest, DeviceIdentifierIsAStablePseudonym) {
  QTemporaryDir sources;
  QFile machineId(sources.filePath(u"machine-id"_qs));
  ASSERT_TRUE(machineId.open(QIODevice::WriteOnly));
  machineId.write("0123456789abcdef0123456789abcdef\n");
  machineId.close();
  // Only the machine-id file exists; the other two paths are never created. The environment leaves
  // the device identifier null, so the feed has to derive the pseudonym itself.
  services::setIdentifierSourcesForTesting(machineId.fileName(), sources.filePath(u"dmi"_qs),
                                           sources.filePath(u"net"_qs));
  SupportFeed::Environment environment;
  environment.defaults = defaults_.get();
  environment.supportFolder = folder_.path();
  SupportFeed feed(environment);
  feed.setProduct(u"Vesmor"_qs, u"Nollet"_qs, 1);
  const QString uid = QUrlQuery(feed.buildFeedURL()).queryItemValue(u"uid"_qs);
  services::setIdentifierSourcesForTesting(QString(), QString(), QString());
  EXPECT_EQ(uid.size(), 64);
  // The made-up id repeats these 16 characters twice, so finding either half of it in the
  // pseudonym fails the test.
  EXPECT_FALSE(uid.contains(u"0123456789abcdef"_qs));
  const QString mac = services::primaryMACAddressString().remove(u':');
  // Needed because every string contains the empty string: on a machine without a hardware address
  // the check below would fail for no reason.
  if (!mac.isEmpty()) {
    EXPECT_FALSE(uid.contains(mac, Qt::CaseInsensitive));
  }
  services::setIdentifierSourcesForTesting(machineId.fileName(), sources.filePath(u"dmi"_qs),
                                           sources.filePath(u"net"_qs));
  EXPECT_EQ(QUrlQuery(feed.buildFeedURL()).queryItemValue(u"uid"_qs), uid);
  // The sources are set for the whole process, so they are reset before the temporary folder they
  // point into is removed.
  services::setIdentifierSourcesForTesting(QString(), QString(), QString());
}

TEST_F(SupportFeedTest, FirstLaunchFetchesAtOnceAndAnnouncesNoNewItems) {
  server_.put(QString::fromLatin1(FeedPath),
              rss({item(u"a"_qs, u"https://x/a"_qs, u"A"_qs), item(u"b"_qs, u"https://x/b"_qs, u"B"_qs)}));
  QSignalSpy changed(feed_.get(), &SupportFeed::supportFeedItemsDidChange);
  QSignalSpy unread(feed_.get(), &SupportFeed::numberOfUnreadSupportFeedItemsDidChange);
  feed_->loadSupportFeedItems();
  EXPECT_TRUE(feed_->isFeedReady());
  // The load has returned but the answer can't have been handled yet, as no events have run. With
  // no cache file the list is still nil, not empty.
  EXPECT_FALSE(feed_->supportFeedItems().has_value());
  EXPECT_TRUE(feed_->isFetching());
  // The check time is stored when the fetch starts, not when its answer arrives, and the next
  // fetch is already scheduled 12 hours (43200 seconds) ahead.
  EXPECT_NEAR(defaults_->doubleForKey(u"SupportFeedLastCheck"_qs), referenceSeconds(clock_), 1);
  EXPECT_NEAR(feed_->secondsUntilNextFetch(), 43200, 1);
  ASSERT_TRUE(changed.wait(60000));
  // The previous list was nil, so the change is announced with an invalid value. Otherwise a first
  // launch would report the whole feed as new.
  EXPECT_FALSE(changed.first().first().value<QVariant>().isValid());
  EXPECT_EQ(unread.size(), 1);
  ASSERT_EQ(feed_->supportFeedItems()->size(), 2);
  // The cache is a binary property list that another reader understands.
  QFile cache(feed_->supportFeedFile());
  ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
  EXPECT_TRUE(cache.readAll().startsWith("bplist00"));
  QByteArray xml;
  // The call that names the output format is tried first; if the tool rejects it, the plain call
  // is used.
  ASSERT_TRUE(runTool(u"plistutil"_qs, {u"-i"_qs, feed_->supportFeedFile(), u"-f"_qs, u"xml"_qs}, &xml) ||
              runTool(u"plistutil"_qs, {u"-i"_qs, feed_->supportFeedFile()}, &xml));
  EXPECT_TRUE(xml.contains("<string>https://x/b</string>")) << xml.constData();
}

TEST_F(SupportFeedTest, LaterFetchAnnouncesExactlyTheAddedItems) {
  feed_->setSupportFeedItems(SupportFeedItems{item(u"A-1"_qs, u"https://x/a"_qs), item(u""_qs, u"https://x/b"_qs)});
  server_.put(QString::fromLatin1(FeedPath),
              rss({item(u"a-1"_qs, u"https://x/a"_qs, u"A"_qs), item(QString(), u"https://x/B"_qs, u"B"_qs),
                   item(u"c"_qs, u"https://x/c"_qs, u"C"_qs)}));
  QSignalSpy changed(feed_.get(), &SupportFeed::supportFeedItemsDidChange);
  QSignalSpy arrived(feed_.get(), &SupportFeed::supportFeedDidArrive);
  feed_->loadSupportFeedItems();
  ASSERT_TRUE(changed.wait(60000));
  const QVariantList added = changed.first().first().value<QVariant>().toList();
  ASSERT_EQ(added.size(), 1);
  EXPECT_EQ(added.first().toMap().value(u"guid"_qs).toString(), u"c"_qs);

  // The same items again: no write, no announcement.
  QFile::remove(feed_->supportFeedFile());
  changed.clear();
  QSignalSpy unread(feed_.get(), &SupportFeed::numberOfUnreadSupportFeedItemsDidChange);
  // A plain load would only schedule here, since the check time was stored a moment ago. The test
  // then waits for the arrival signal, because an equal list gives no change signal to wait for.
  // Had the list been written, the removed file would be back.
  feed_->refreshSupportFeedItems();
  ASSERT_TRUE(arrived.wait(60000));
  EXPECT_EQ(changed.size(), 0);
  EXPECT_EQ(unread.size(), 0);
  EXPECT_FALSE(QFile::exists(feed_->supportFeedFile()));
}

TEST_F(SupportFeedTest, LaunchSchedulesFromTheLastCheck) {
  struct Case {
    double hoursSinceCheck;
    double expectedDelayHours;  // 0: fetches at once
  };
  // The delay is 12 hours less the time since the last check: 2 hours leave 10, and half an hour
  // leaves 11.5. After 13 hours the fetch is overdue and runs at once.
  for (const Case& c : {Case{2, 10}, Case{13, 0}, Case{0.5, 11.5}}) {
    SCOPED_TRACE(c.hoursSinceCheck);
    // The cache is loaded only the first time, so each case needs a new feed to pick up the file
    // and check time written below.
    SetUp();
    QDir().mkpath(folder_.filePath(u"support"_qs));
    QFile cache(feed_->supportFeedFile());
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.write(services::binaryPropertyListFromValue(QVariantList{item(u"a"_qs, u"https://x/a"_qs)}));
    cache.close();
    defaults_->setDouble(referenceSeconds(clock_) - c.hoursSinceCheck * 3600, u"SupportFeedLastCheck"_qs);
    const qsizetype requests = server_.requests().size();
    feed_->loadSupportFeedItems();
    ASSERT_EQ(feed_->supportFeedItems()->size(), 1);
    if (c.expectedDelayHours > 0) {
      EXPECT_FALSE(feed_->isFetching());
      EXPECT_NEAR(feed_->secondsUntilNextFetch(), c.expectedDelayHours * 3600, 1);
    } else {
      EXPECT_TRUE(feed_->isFetching());
      EXPECT_NEAR(feed_->secondsUntilNextFetch(), 43200, 1);
      // Waiting for the fetch to end settles the request count and keeps a late answer from
      // reaching the next case.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !feed_->isFetching(); }, 60000));
      EXPECT_EQ(server_.requests().size(), requests + 1);
    }
  }
}

TEST_F(SupportFeedTest, ErrorPageIsLoggedAndKeepsTheList) {
  feed_->setSupportFeedItems(SupportFeedItems{item(u"a"_qs, u"https://x/a"_qs)});
  server_.put(QString::fromLatin1(FeedPath), "<html><head><title>502</title></head><body>Bad gateway</body></html>",
              502);
  QByteArray logged;
  // The sink captures a local variable by reference, so the old sink has to be back in place
  // before this function returns.
  const LogSink old = setLogSink([&](const QByteArray& line) { logged += line; });
  QSignalSpy arrived(feed_.get(), &SupportFeed::supportFeedDidArrive);
  feed_->loadSupportFeedItems();
  ASSERT_TRUE(arrived.wait(60000));
  setLogSink(old);
  // A refused answer still signals its arrival, with false, and leaves the list as it was.
  EXPECT_FALSE(arrived.first().first().toBool());
  EXPECT_TRUE(logged.contains("WARNING: Downloaded support feed is invalid/incomplete.")) << logged.constData();
  EXPECT_EQ(feed_->supportFeedItems()->size(), 1);
}

TEST_F(SupportFeedTest, CertificateNobodyTrustsGivesNoItems) {
  // Declared before the server that is given its address, so that it is destroyed after it.
  testing::TestCertificate untrusted;
  SupportServer impostor(&untrusted);
  impostor.put(QString::fromLatin1(FeedPath), rss({item(u"a"_qs, u"https://x/a"_qs, u"A"_qs)}));
  SupportHosts hosts = feed_->hosts();
  hosts.webServiceHost = impostor.host();
  feed_->setHosts(hosts);
  QSignalSpy arrived(feed_.get(), &SupportFeed::supportFeedDidArrive);
  feed_->loadSupportFeedItems();
  ASSERT_TRUE(arrived.wait(60000));
  EXPECT_FALSE(arrived.first().first().toBool());
  // The connection is refused during the TLS handshake, before any HTTP request is sent, so not
  // even the address with its parameters reaches this server.
  EXPECT_TRUE(impostor.requests().isEmpty());
}

TEST_F(SupportFeedTest, ItemsAgreeWithAnIndependentFeedReader) {
  for (const char* name : {"support_feed.rss", "support_feed.atom", "support_feed.json"}) {
    SCOPED_TRACE(name);
    const QString path = QStringLiteral(ORVIX_ASSISTANTS_TESTDATA "/") + QLatin1String(name);
    QByteArray oracle;
    ASSERT_TRUE(runTool(u"/usr/bin/python3"_qs, {QStringLiteral(ORVIX_ASSISTANTS_TESTDATA "/feed_oracle.py"), path},
                        &oracle));
    const QJsonArray expected = QJsonDocument::fromJson(oracle).array();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // All three formats are served under the same path, so the address gives no hint of which one
    // is coming.
    server_.put(QString::fromLatin1(FeedPath), file.readAll());
    SetUp();
    // The folder is shared by the rounds. A check time left from the previous format would make
    // the load schedule instead of fetch, and the wait below would time out.
    QFile::remove(feed_->supportFeedFile());
    defaults_->removeObjectForKey(u"SupportFeedLastCheck"_qs);
    QSignalSpy changed(feed_.get(), &SupportFeed::supportFeedItemsDidChange);
    feed_->loadSupportFeedItems();
    ASSERT_TRUE(changed.wait(60000));
    const SupportFeedItems items = *feed_->supportFeedItems();
    ASSERT_EQ(items.size(), expected.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
      const QVariantMap got = items[i].toMap();
      const QJsonObject want = expected[i].toObject();
      EXPECT_EQ(got.value(u"title"_qs).toString(), want[u"title"_qs].toString());
      EXPECT_EQ(got.value(u"link"_qs).toString(), want[u"link"_qs].toString());
      // The feed reader keeps no guid for Atom entries; their identity is the link.
      if (!QString::fromLatin1(name).endsWith(u".atom"_qs)) {
        EXPECT_EQ(got.value(u"guid"_qs).toString(), want[u"guid"_qs].toString());
      }
      EXPECT_EQ(got.value(u"tags"_qs).toStringList(), want[u"tags"_qs].toVariant().toStringList());
    }
  }
}

TEST_F(SupportFeedTest, ReplacementFromAnotherThreadNeverWaitsForTheGUIThread) {
  QSignalSpy changed(feed_.get(), &SupportFeed::supportFeedItemsDidChange);
  // The GUI thread runs no events while it joins: a hand-off that waited
  // for it would never return.
  std::thread writer([&] { feed_->setSupportFeedItems(SupportFeedItems{item(u"a"_qs, u"https://x/a"_qs)}); });
  writer.join();
  // The new list is visible as soon as the writer returns, while its announcement stays queued for
  // the object's thread until wait() runs the event loop.
  EXPECT_EQ(feed_->supportFeedItems()->size(), 1);
  EXPECT_EQ(changed.size(), 0);
  ASSERT_TRUE(changed.wait(60000));
}

TEST_F(SupportFeedTest, CategoriesAndReadState) {
  struct Case {
    QStringList tags;
    QString category;
    bool matches;
  };
  // The tag must contain the category, not the other way round: "Smart Rules" matches "rule", but
  // "rule" does not match "rules".
  const Case cases[] = {
      {{u"Smart Rules"_qs}, u"rule"_qs, true}, {{u"rule"_qs}, u"rule"_qs, true},
      {{u"rule"_qs}, u"rules"_qs, false},      {{u"rule"_qs}, u""_qs, false},
      {{}, u"rule"_qs, false},                 {{u"x"_qs, u"SCRIPT"_qs}, u"script"_qs, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(supportFeedItemMatchesCategory(item(u"g"_qs, QString(), QString(), c.tags), c.category), c.matches)
        << c.category.toStdString();

  const QVariantMap a = item(u"a"_qs, u"https://x/a"_qs, u"A"_qs, {u"script"_qs});
  const QVariantMap b = item(u"b"_qs, u"https://x/b"_qs, u"B"_qs, {u"rule"_qs});
  // Read state is kept by link, so an item without one can't be recorded. It counts as read from
  // the start, which is why two of the three items are unread below.
  const QVariantMap noLink = item(u"c"_qs, QString(), u"C"_qs, {u"rule"_qs});
  feed_->setSupportFeedItems(SupportFeedItems{a, b, noLink});
  QSignalSpy unread(feed_.get(), &SupportFeed::numberOfUnreadSupportFeedItemsDidChange);
  feed_->markSupportFeedItemsAsUnread();  // nothing stored: nothing posted
  EXPECT_EQ(unread.size(), 0);
  EXPECT_EQ(feed_->numberOfUnreadSupportFeedItemsForCategory(QString()), 2);
  EXPECT_FALSE(feed_->isSupportFeedItemUnread(noLink));
  feed_->markSupportFeedItemAsRead(a);
  // Of these three calls only the first stores a link, so there is one signal: a repeat and an
  // item without a link change nothing.
  feed_->markSupportFeedItemAsRead(a);
  feed_->markSupportFeedItemAsRead(noLink);
  EXPECT_EQ(unread.size(), 1);
  EXPECT_FALSE(feed_->isSupportFeedItemUnread(a));
  EXPECT_EQ(feed_->numberOfUnreadSupportFeedItemsForCategory(u"rule"_qs), 1);
  feed_->markSupportFeedItemsAsReadForCategory(u"script"_qs);  // nothing new: nothing posted
  EXPECT_EQ(unread.size(), 1);
  // The nil category covers all items. Only b is still unread, and the call posts a single signal
  // for the whole batch.
  feed_->markSupportFeedItemsAsReadForCategory(QString());
  EXPECT_EQ(unread.size(), 2);
  EXPECT_EQ(feed_->numberOfUnreadSupportFeedItemsForCategory(QString()), 0);
  feed_->markSupportFeedItemsAsUnread();
  EXPECT_EQ(unread.size(), 3);
  // This count ignores read state and links, so it includes both b and the item without a link.
  EXPECT_EQ(feed_->numberOfSupportFeedItemsForCategory(u"rule"_qs), 2);
  EXPECT_TRUE(feed_->shouldShowOnStartup());
}

TEST_F(SupportFeedTest, CacheElementsThatAreNoItemsAreSkipped) {
  QDir().mkpath(folder_.filePath(u"support"_qs));
  QFile cache(feed_->supportFeedFile());
  ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
  cache.write(services::binaryPropertyListFromValue(
      QVariantList{u"text"_qs, qint64(3), item(u"a"_qs, u"https://x/a"_qs), QVariantList{}}));
  cache.close();
  const std::optional<SupportFeedItems> items = readSupportFeedCache(feed_->supportFeedFile());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1);
  EXPECT_EQ(items->first().toMap().value(u"guid"_qs).toString(), u"a"_qs);
  // A missing file gives nullopt, which callers can tell apart from a cache that holds an empty
  // list.
  EXPECT_FALSE(readSupportFeedCache(folder_.filePath(u"missing.plist"_qs)));
}

TEST(SupportFeedNotifications, NewItems) {
  EXPECT_TRUE(userNotificationsForNewSupportFeedItems(QVariant(), u"App"_qs).isEmpty());
  EXPECT_TRUE(userNotificationsForNewSupportFeedItems(QVariantList{}, u"App"_qs).isEmpty());
  const QVariantMap promo = item(u"p"_qs, u"https://x/p"_qs, u"Sale"_qs, {u"promotion"_qs});
  const QVariantMap update = item(u"u"_qs, u"https://x/u"_qs, u"2.0"_qs, {u"update"_qs});
  const QVariantMap script = item(u"s"_qs, u"https://x/s"_qs, u"Tidy"_qs, {u"script"_qs});
  // A promotion without a title gets no notification of its own; it is counted among the other new
  // items.
  const QVariantMap untitled = item(u"n"_qs, u"https://x/n"_qs, QString(), {u"promotion"_qs});
  struct Case {
    QVariantList items;
    QStringList subtitles;
  };
  // In the first case script is the only other item and has a title, so it is named. In the last,
  // two scripts and the untitled promotion are merely counted, giving 3.
  const Case cases[] = {
      {{promo, update, script}, {u"New promotion \"Sale\"."_qs, u"New update \"2.0\"."_qs, u"New extra \"Tidy\" available."_qs}},
      {{untitled}, {u"1 new extras available."_qs}},
      {{script, untitled, script}, {u"3 new extras available."_qs}},
  };
  for (const Case& c : cases) {
    const QList<SupportFeedUserNotification> n = userNotificationsForNewSupportFeedItems(c.items, u"App"_qs);
    QStringList subtitles;
    for (const SupportFeedUserNotification& one : n) {
      subtitles.append(one.subtitle);
      EXPECT_EQ(one.title, u"App"_qs);
      EXPECT_EQ(one.actionButtonTitle, u"Show Extras"_qs);
      EXPECT_EQ(one.userInfo.value(u"UserNotificationName"_qs).toString(), u"SidebarExtrasNotification"_qs);
      // The item is attached only when the notification is about one titled item. The counted
      // texts contain "new extras"; "New extra" differs in its capital and its singular.
      EXPECT_EQ(one.userInfo.contains(u"SidebarExtra"_qs), !one.subtitle.contains(u"new extras"_qs));
    }
    EXPECT_EQ(subtitles, c.subtitles);
  }
}

TEST(SupportFeedExports, StringsNames) {
  // The first name loses ".zip" and ".scpt", decodes to "01) Tidy Up___v2", is cut to "01) Tidy
  // Up" and then drops the number. "2024" stays because nothing follows the number. In "1.2) Name"
  // the inner dot survives, as at most two extensions go. "%FF" is not valid UTF-8 and gives an
  // empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/x/01%29%20Tidy%20Up___v2.scpt.zip", "Tidy Up"},
      {"https://h/x/_Archive_.zip", "Archive"},
      {"https://h/x/2024.zip", "2024"},
      {"https://h/x/3%20Kings.txt", "Kings"},
      {"https://h/x/1.2)%20Name.scpt.zip", "Name"},
      {"https://h/x/%FF.zip", ""},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(supportFeedStringsName(QString::fromLatin1(url)), QString::fromUtf8(name)) << url;
}

TEST_F(SupportFeedTest, ExportsReadTheCacheAndKeepRecordsWhole) {
  auto extra = [](const QString& title, const QString& tag, const QString& url, const QString& description) {
    QVariantMap m = item(title, u"https://x/"_qs + title, title, {tag});
    m.insert(u"description"_qs, description);
    m.insert(u"enclosures"_qs, QVariantList{QVariantMap{{u"url"_qs, url}}});
    return m;
  };
  QVariantMap twoEnclosures = extra(u"Two"_qs, u"script"_qs, u"https://h/a.zip"_qs, QString());
  twoEnclosures.insert(u"enclosures"_qs, QVariantList{QVariantMap{{u"url"_qs, u"https://h/a.zip"_qs}},
                                                      QVariantMap{{u"url"_qs, u"https://h/b.zip"_qs}}});
  // Only "Tidy" and the "rule" item are exported. "Capital" is left out because the exports
  // compare the tag exactly, unlike the category match; "Two" has two enclosures, and "tutorial"
  // is not an exported type.
  feed_->setSupportFeedItems(SupportFeedItems{
      extra(u"Tidy"_qs, u"script"_qs, u"https://h/x/01%29%20Tidy%20Up___v2.scpt.zip?type=script&installpath=Menu%2FTools"_qs,
            u"Moves  files\n into   folders."_qs),
      extra(u"Bad\ttitle \"q\"\nline"_qs, u"rule"_qs, u"https://h/x/Say%20%22hi%22.zip"_qs, QString()),
      extra(u"Capital"_qs, u"Script"_qs, u"https://h/x/Capital.zip"_qs, QString()), twoEnclosures,
      extra(u"Tip"_qs, u"tutorial"_qs, u"https://h/x/Tip.zip"_qs, QString())});

  const QString sheet = folder_.filePath(u"extras.tsv"_qs);
  ASSERT_TRUE(feed_->writeSupportFeedToTabSeparatedSheet(sheet, true));
  QFile s(sheet);
  ASSERT_TRUE(s.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(s.readAll()).split(u'\n');
  ASSERT_EQ(lines.size(), 4);  // header, two records, the empty rest after the last newline
  EXPECT_EQ(lines[0], u"Type#set{values:Script|Rule|Template}\tName#string\tDescription#text\tFilename#string\tPath#string\tNote#text"_qs);
  // The file name is percent-decoded and loses only its last extension, the path is the decoded
  // "installpath" parameter, and runs of spaces and line breaks in the description shrink to one
  // space.
  EXPECT_EQ(lines[1], u"Script\tTidy\tMoves files into folders.\t01) Tidy Up___v2.scpt\tMenu/Tools"_qs);
  // Tabs and line breaks inside the title become spaces. A tab left in would add a sixth field,
  // and a line break would split the record in two.
  EXPECT_EQ(lines[2].split(u'\t').size(), 5);
  EXPECT_TRUE(lines[2].startsWith(u"Rule\tBad title \"q\" line\t"_qs));

  const QString strings = folder_.filePath(u"scripts.strings"_qs);
  ASSERT_TRUE(feed_->writeSupportFeedToStrings(strings, u"script"_qs, false));
  QFile t(strings);
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  EXPECT_EQ(t.readAll(), QByteArray("\"Tidy Up\" = \"Tidy Up\";\n"));
  ASSERT_TRUE(feed_->writeSupportFeedToStrings(strings, u"rule"_qs, true));
  // open() fails on a QFile that is already open, so it is closed before the rewritten file is
  // read.
  t.close();
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  // Quotes inside a name are escaped with a backslash on both sides, and nothing of the earlier
  // script export remains in the file.
  EXPECT_EQ(t.readAll(), QByteArray("\"Say \\\"hi\\\"\" = \"Say \\\"hi\\\"\";\n"));

  QFile::remove(feed_->supportFeedFile());  // the exports read the cache, not the list
  EXPECT_FALSE(feed_->writeSupportFeedToStrings(strings, u"rule"_qs, true));
}

}  // namespace
}  // namespace orvix::assistants
