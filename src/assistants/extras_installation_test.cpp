/*
 * Runs SupportExtras end to end against a test server: a test puts files on the server, has their
 * URLs installed and then checks the disk, the trash, the delegate, the notifier and the stored
 * records. The fixture points XDG_DATA_HOME and HOME into a temporary folder before it builds
 * Defaults, SupportFeed and SupportExtras, in that order, so that what they write can be listed
 * afterwards. Manual installations go through install(), which spins the event loop until the
 * callback has come. Automatic ones start from items given to the feed and are followed through
 * signals, counters and notifications.
 */
#include "assistants/extras_installation.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "assistants/support_feed.h"
#include "assistants/testing/support_test_support.h"
#include "platform/log.h"
#include "services/defaults.h"

namespace orvix::assistants {
namespace {

using testing::SupportServer;

// Writes a zip archive with Python's zipfile: entries are [name, content]
// pairs, or [name, target, "symlink"].
QByteArray zipWith(const QJsonArray& entries) {
  // The entries come in as JSON in argv[1] and the archive goes out as raw bytes on stdout. A
  // third element makes the entry a symbolic link to entry[1]: create_system 3 marks Unix
  // attributes, and 0o120777 in the upper 16 bits is the Unix mode of a link. writestr keeps names
  // as given, so "../" and absolute paths survive into the archive.
  static const char* script = R"(
import io, json, sys, zipfile
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w") as z:
    for entry in json.loads(sys.argv[1]):
        if len(entry) == 3:
            info = zipfile.ZipInfo(entry[0])
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            z.writestr(info, entry[1])
        else:
            z.writestr(entry[0], entry[1])
sys.stdout.buffer.write(buffer.getvalue())
)";
  QByteArray out;
  testing::runTool(u"/usr/bin/python3"_qs,
                   {u"-c"_qs, QString::fromLatin1(script), QString::fromUtf8(QJsonDocument(entries).toJson())}, &out);
  return out;
}

// A missing or unreadable file gives an empty array, so a comparison with the expected text fails
// instead of ending the test.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps the delegate calls in order, so that a test can look at the type and flags of the first or
// the latest installation.
class RecordingDelegate : public SupportExtrasDelegate {
 public:
  void didInstallExtraAtPath(const QString& path, const QString& type, bool updated, bool automatically) override {
    installs.append({path, type, updated, automatically});
  }
  struct Install {
    QString path, type;
    bool updated, automatically;
  };
  QList<Install> installs;
};

class ExtrasInstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldData_ = qgetenv("XDG_DATA_HOME");
    oldHome_ = qgetenv("HOME");
    // Both variables must be set before the objects below are built and used, or the extras and
    // the trash would land in the real folders of whoever runs the test.
    qputenv("XDG_DATA_HOME", root_.filePath(u"data"_qs).toUtf8());
    qputenv("HOME", root_.filePath(u"home"_qs).toUtf8());
    QDir().mkpath(root_.filePath(u"home"_qs));
    defaults_ = std::make_unique<services::Defaults>(u"test"_qs, root_.filePath(u"prefs"_qs));
    SupportFeed::Environment environment;
    environment.defaults = defaults_.get();
    environment.supportFolder = root_.filePath(u"support"_qs);
    environment.deviceIdentifier = u"abc"_qs;
    feed_ = std::make_unique<SupportFeed>(environment);
    SupportHosts hosts = SupportHosts::forDomain(u"halvenor.com"_qs);
    hosts.webServiceHost = server_.host();
    hosts.downloadHosts = {u"www.example.org"_qs, u"127.0.0.1:443"_qs};
    feed_->setHosts(hosts);
    extras_ = std::make_unique<SupportExtras>(*feed_);
    extras_->setDelegate(&delegate_);
    // Takes the place of the desktop notification. Each one becomes a list of three strings, so
    // at(1) is the subtitle.
    extras_->setNotifier([this](const QString& title, const QString& subtitle, const QString& text) {
      notifications_.append({title, subtitle, text});
    });
  }
  // The environment belongs to the whole process: without this, later tests would resolve their
  // folders inside a temporary directory that is already deleted.
  void TearDown() override {
    qputenv("XDG_DATA_HOME", oldData_);
    qputenv("HOME", oldHome_);
  }

  struct Result {
    bool success = false;
    QString path;
    bool done = false;
  };
  Result install(const QString& url, bool automatically = false) {
    // Shared with the callback, so that an answer arriving after the wait has given up still
    // writes to live memory and not to a stack frame that is gone.
    auto result = std::make_shared<Result>();
    extras_->installExtra(QUrl(url), automatically, [result](bool success, const QString& path) {
      result->success = success;
      result->path = path;
      result->done = true;
    });
    EXPECT_FALSE(result->done);  // always later, never inside the call
    EXPECT_TRUE(QTest::qWaitFor([&] { return result->done; }, 60000));
    return *result;
  }
  QString scripts() const { return QDir(extrasFolder()).filePath(u"Scripts"_qs); }
  // The desktop trash lies under XDG_DATA_HOME, which SetUp set to the data folder in root_.
  QString trash() const { return root_.filePath(u"data/Trash/files"_qs); }
  // Hidden brings in dot files and System broken symbolic links, so that leftovers of either kind
  // show up too.
  QStringList allFiles() const {
    QStringList files;
    QDirIterator it(root_.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(it.next());
    return files;
  }

  QTemporaryDir root_;
  QByteArray oldData_, oldHome_;
  SupportServer& server_ = testing::sharedSupportServer();
  // Declared in order of dependence: feed_ was given a pointer to defaults_, and extras_ a
  // reference to *feed_. Members are destroyed in reverse, so each of these goes before the one it
  // refers to.
  std::unique_ptr<services::Defaults> defaults_;
  std::unique_ptr<SupportFeed> feed_;
  std::unique_ptr<SupportExtras> extras_;
  RecordingDelegate delegate_;
  QList<QStringList> notifications_;
};

TEST_F(ExtrasInstallationTest, ArchiveInstallsAndUpdatesThroughTheTrash) {
  // The archive's single top folder becomes the installed one: Tidy/readme.txt ends up as
  // Scripts/Tidy/readme.txt, not as Scripts/Tidy/Tidy/readme.txt.
  server_.put(u"Tidy.zip"_qs, zipWith(QJsonArray{QJsonArray{u"Tidy/readme.txt"_qs, u"one"_qs}}));
  const QString url = server_.url(u"Tidy.zip?type=script"_qs);
  Result r = install(url);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.path, QDir(scripts()).filePath(u"Tidy"_qs));
  EXPECT_EQ(readFile(r.path + u"/readme.txt"_qs), "one");
  // The records are keyed by the file name in the URL, "Tidy.zip", without the query and not by
  // the name of the unpacked folder.
  EXPECT_EQ(extras_->installedExtras()->value(u"Tidy.zip"_qs).toString(), r.path);
  EXPECT_TRUE(extras_->installationDates().value(u"Tidy.zip"_qs).toDateTime().isValid());
  ASSERT_EQ(delegate_.installs.size(), 1);
  EXPECT_FALSE(delegate_.installs[0].updated);
  EXPECT_EQ(delegate_.installs[0].type, u"script"_qs);

  // The same name with other content: the second installation finds the first in the records and
  // must count as an update.
  server_.put(u"Tidy.zip"_qs, zipWith(QJsonArray{QJsonArray{u"Tidy/readme.txt"_qs, u"two"_qs}}));
  r = install(url);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(readFile(r.path + u"/readme.txt"_qs), "two");
  ASSERT_EQ(delegate_.installs.size(), 2);
  EXPECT_TRUE(delegate_.installs[1].updated);
  // The replaced folder is moved to the trash whole, so the user can still get the old content
  // back.
  EXPECT_EQ(readFile(trash() + u"/Tidy/readme.txt"_qs), "one");
  EXPECT_TRUE(notifications_.isEmpty());  // only automatic installations are reported

  // An archive of loose files lands in one folder named after it.
  server_.put(u"Loose.zip"_qs, zipWith(QJsonArray{QJsonArray{u"a.txt"_qs, u"a"_qs}, QJsonArray{u"b.txt"_qs, u"b"_qs}}));
  r = install(server_.url(u"Loose.zip?type=script"_qs));
  ASSERT_TRUE(r.success);
  EXPECT_EQ(QDir(r.path).entryList(QDir::Files), (QStringList{u"a.txt"_qs, u"b.txt"_qs}));
  // Hidden entries are listed as well, so a working folder left behind by the unpacking would fail
  // the comparison.
  EXPECT_EQ(QDir(scripts()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{u"Loose"_qs, u"Tidy"_qs}));
}

TEST_F(ExtrasInstallationTest, PlainFilesAndStatuses) {
  struct Case {
    int status;
    bool accepted;
  };
  // 250 passes while 204 and 206 do not, so the rule is neither "200 only" nor "anything from 200
  // to 299": an answer without content or with a part of it must not be installed.
  for (const Case& c : {Case{200, true}, Case{250, true}, Case{204, false}, Case{206, false}, Case{404, false}}) {
    SCOPED_TRACE(c.status);
    // A name of its own for each status, so that a file left by an accepted case cannot stand in
    // for a refused one.
    const QString name = u"note-%1.txt"_qs.arg(c.status);
    server_.put(name, "body", c.status);
    // %2FLetters decodes to /Letters. The leading slash does not make the path absolute: the file
    // lands in Templates/Letters.
    const Result r = install(server_.url(name + u"?type=template&installpath=%2FLetters"_qs));
    EXPECT_EQ(r.success, c.accepted);
    const QString target = QDir(extrasFolder()).filePath(u"Templates/Letters/"_qs + name);
    EXPECT_EQ(QFile::exists(target), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(r.path, target);
    }
  }
  // note-200.txt is already installed from the loop, so this round must be reported as an update.
  server_.put(u"note-200.txt"_qs, "again");
  ASSERT_TRUE(install(server_.url(u"note-200.txt?type=template&installpath=%2FLetters"_qs)).success);
  EXPECT_TRUE(delegate_.installs.last().updated);
}

TEST_F(ExtrasInstallationTest, UnsafeArchivesNamesAndPlacesAreRefused) {
  // Lies directly in root_, away from the extras folder: if the absolute entry name were honoured,
  // allFiles() would find the file there.
  const QString outside = root_.filePath(u"abs-evil.txt"_qs);
  // One ordinary entry beside one that climbs out. The sweep at the end shows that the ordinary
  // one is not kept either: the archive is refused as a whole.
  server_.put(u"Up.zip"_qs, zipWith(QJsonArray{QJsonArray{u"Up/ok.txt"_qs, u"ok"_qs},
                                                QJsonArray{u"../../../evil.txt"_qs, u"evil"_qs}}));
  server_.put(u"Abs.zip"_qs, zipWith(QJsonArray{QJsonArray{outside, u"evil"_qs}}));
  server_.put(u"Link.zip"_qs,
              zipWith(QJsonArray{QJsonArray{u"Link/passwd"_qs, root_.filePath(u"home"_qs), u"symlink"_qs}}));
  server_.put(u"a/b.txt"_qs, "evil");
  server_.put(u"Fine.txt"_qs, "fine");
  server_.put(u".hidden"_qs, "evil");
  // In order: an entry that climbs out, an absolute entry, a symbolic link, an encoded slash in
  // the name, a name with a leading dot, an install path that climbs out, an unknown type, plain
  // http, and a host that downloadHosts does not list. Fine.txt is an ordinary file, so in the
  // last four only the query, the scheme or the host can be the reason.
  const QString cases[] = {
      server_.url(u"Up.zip?type=script"_qs),
      server_.url(u"Abs.zip?type=script"_qs),
      server_.url(u"Link.zip?type=script"_qs),
      server_.url(u"a%2Fb.txt?type=script"_qs),
      server_.url(u".hidden?type=script"_qs),
      server_.url(u"Fine.txt?type=script&installpath=..%2F..%2Fhome"_qs),
      server_.url(u"Fine.txt?type=unknown"_qs),
      server_.url(u"Fine.txt?type=script"_qs).replace(u"https:"_qs, u"http:"_qs),
      server_.url(u"Fine.txt?type=script"_qs).replace(u"127.0.0.1"_qs, u"localhost"_qs),
  };
  QByteArray logged;
  // The sink refers to the local logged, so the old one has to be put back before this test
  // returns.
  const LogSink old = setLogSink([&](const QByteArray& line) { logged += line; });
  for (const QString& url : cases) {
    SCOPED_TRACE(url.toStdString());
    EXPECT_FALSE(install(url).success);
  }
  setLogSink(old);
  EXPECT_TRUE(logged.contains("no folder for extras of type \"unknown\"")) << logged.constData();
  // No value at all, as opposed to an empty map: nothing has ever been recorded here.
  EXPECT_FALSE(extras_->installedExtras().has_value());
  for (const QString& file : allFiles()) {
    // Looks at paths, not contents: evil.txt and abs-evil.txt are the names the archives try to
    // create. Whatever lies under the server's own root is excepted.
    EXPECT_FALSE(file.contains(u"evil"_qs) && !file.startsWith(server_.root())) << file.toStdString();
    // Only files count, so an empty folder under the extras folder is no failure.
    EXPECT_FALSE(file.startsWith(extrasFolder()) && QFileInfo(file).isFile()) << file.toStdString();
  }
}

TEST_F(ExtrasInstallationTest, DamagedArchiveKeepsThePreviousInstallation) {
  server_.put(u"Tidy.zip"_qs, zipWith(QJsonArray{QJsonArray{u"Tidy/readme.txt"_qs, u"one"_qs}}));
  const QString url = server_.url(u"Tidy.zip?type=script"_qs);
  ASSERT_TRUE(install(url).success);
  QByteArray damaged = zipWith(QJsonArray{QJsonArray{u"Tidy/readme.txt"_qs, u"two"_qs}});
  // A zip archive has its directory at the end, so the first half alone cannot be read as one.
  damaged.truncate(damaged.size() / 2);
  server_.put(u"Tidy.zip"_qs, damaged);
  EXPECT_FALSE(install(url).success);
  EXPECT_EQ(readFile(QDir(scripts()).filePath(u"Tidy/readme.txt"_qs)), "one");
  // The trash folder does not even exist, which shows that the old copy was not sent there before
  // the new archive had proved good.
  EXPECT_FALSE(QFileInfo::exists(trash()));
  EXPECT_EQ(QDir(scripts()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{u"Tidy"_qs});
}

TEST_F(ExtrasInstallationTest, RemovedExtrasStayRemovedUntilInstalledByHand) {
  server_.put(u"Tidy.txt"_qs, "one");
  const QString url = server_.url(u"Tidy.txt?type=script"_qs);
  const Result r = install(url);
  ASSERT_TRUE(r.success);
  QSignalSpy removed(extras_.get(), &SupportExtras::extraRemoved);
  // Takes the full URL, while the list of removed extras holds only the file name, "Tidy.txt".
  extras_->removeExtra(url);
  EXPECT_FALSE(QFile::exists(r.path));
  EXPECT_EQ(readFile(trash() + u"/Tidy.txt"_qs), "one");
  EXPECT_EQ(extras_->removedExtras(), QStringList{u"Tidy.txt"_qs});
  // The map is still there after the last removal, only empty.
  EXPECT_TRUE(extras_->installedExtras()->isEmpty());
  ASSERT_EQ(removed.size(), 1);

  // Dated 2099 and so newer than the installation: going by the date alone it would be fetched,
  // and only the list of removed extras can hold it back.
  QVariantMap offered{{u"title"_qs, u"Tidy"_qs},
                      {u"date"_qs, u"Mon, 07 Dec 2099 10:00:00 GMT"_qs},
                      {u"enclosures"_qs, QVariantList{QVariantMap{{u"url"_qs, url}}}}};
  feed_->setSupportFeedItems(SupportFeedItems{offered});
  // Counted before the call, so that an unchanged number proves that the server was not even
  // asked.
  const qsizetype requests = server_.requests().size();
  extras_->installExtrasAutomatically();
  EXPECT_EQ(extras_->downloadsInProgress(), 0);
  EXPECT_EQ(server_.requests().size(), requests);

  // Installing by hand overrides the earlier removal and takes the name off the list.
  ASSERT_TRUE(install(url).success);
  EXPECT_TRUE(extras_->removedExtras().isEmpty());
  // Removing what was never installed still tells the listeners.
  extras_->removeExtra(u"Unknown.zip"_qs);
  EXPECT_EQ(removed.size(), 2);
}

TEST_F(ExtrasInstallationTest, AutomaticInstallationFollowsTheFeedDates) {
  server_.put(u"Old.txt"_qs, "old");
  ASSERT_TRUE(install(server_.url(u"Old.txt?type=script"_qs)).success);
  const QDateTime installed = extras_->installationDates().value(u"Old.txt"_qs).toDateTime();
  auto offer = [&](const QString& name, const QDateTime& date) {
    QVariantMap m{{u"enclosures"_qs, QVariantList{QVariantMap{{u"url"_qs, server_.url(name + u"?type=script"_qs)}}}}};
    // An invalid date leaves the key out, which makes the item undated. The ISO text drops the
    // milliseconds, so an offer one second after 10:00:00.400 reads 10:00:01, just 0.6 seconds
    // newer.
    if (date.isValid()) m.insert(u"date"_qs, date.toString(Qt::ISODate));
    return QVariant(m);
  };
  // Not more than a second newer, or undated: left alone.
  feed_->setSupportFeedItems(SupportFeedItems{offer(u"Old.txt"_qs, installed.addSecs(1)), offer(u"Old.txt"_qs, {})});
  extras_->installExtrasAutomatically();
  EXPECT_EQ(extras_->downloadsInProgress(), 0);

  // Turning the setting on before the feed is set up changes nothing.
  extras_->setShouldInstallExtrasAutomatically(true);
  EXPECT_FALSE(defaults_->hasValue(QString::fromLatin1(InstallSupportExtrasAutomaticallyKey)));
}

TEST_F(ExtrasInstallationTest, TurningTheSettingOnInstallsWhatTheFetchedFeedOffers) {
  defaults_->setInteger(1, u"VXNativeAssistants"_qs);
  // Unlike in the test before, the feed knows its product here, and the setting can take hold.
  feed_->setProduct(u"Vesmor"_qs, u"Nollet"_qs, 1);
  server_.put(u"Auto.txt"_qs, "auto");
  // The ampersand is written as &amp; because the URL stands in an XML attribute. The item has no
  // date: an extra that was never installed needs none, while an undated offer of an installed one
  // is left alone.
  server_.put(u"2/apps/supportmaterials.xml.php"_qs,
              "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>S</title><item><title>Auto</title>"
              "<guid>auto</guid><category>script</category><enclosure url=\"" +
                  server_.url(u"Auto.txt?type=script&amp;installpath=Auto"_qs).toUtf8() +
                  "\" length=\"4\"/></item></channel></rss>");
  QSignalSpy arrived(feed_.get(), &SupportFeed::supportFeedDidArrive);
  feed_->loadSupportFeedItems();
  ASSERT_TRUE(arrived.wait(60000));
  ASSERT_TRUE(arrived.first().first().toBool());
  // Set up before the switch is turned, so that no signal can be missed. Turning it on is enough:
  // the items fetched above are installed without a call to installExtrasAutomatically().
  QSignalSpy installed(extras_.get(), &SupportExtras::extraInstalled);
  extras_->setShouldInstallExtrasAutomatically(true);
  EXPECT_TRUE(extras_->shouldInstallExtrasAutomatically());
  ASSERT_TRUE(installed.wait(60000));
  EXPECT_EQ(readFile(QDir(scripts()).filePath(u"Auto/Auto.txt"_qs)), "auto");
  EXPECT_TRUE(delegate_.installs.last().automatically);
  // The notification may come after extraInstalled, so it gets a wait of its own.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !notifications_.isEmpty(); }, 60000));
  EXPECT_EQ(notifications_.last().at(1), u"1 extras installed."_qs);
}

TEST_F(ExtrasInstallationTest, ThreeAutomaticInstallationsGiveOneDesktopNotification) {
  // Without a session bus there is nowhere to send a notification, so the test is skipped and not
  // failed.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  QTemporaryDir logFolder;
  const QString log = logFolder.filePath(u"notifications.log"_qs);
  QProcess mock;
  mock.start(u"/usr/bin/python3"_qs,
             {u"-m"_qs, u"dbusmock"_qs, u"--template"_qs, u"notification_daemon"_qs, u"-l"_qs, log});
  // The mock needs time to start. Its name has to be on the bus before anything is installed, or
  // the notification would not reach its log.
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return bus->isServiceRegistered(u"org.freedesktop.Notifications"_qs).value(); }, 15000));
  // Drops the fixture's recording notifier, so that the notification goes over the bus.
  extras_->setNotifier(nullptr);
  extras_->setApplicationTitle(u"Nollet"_qs);

  server_.put(u"C.txt"_qs, "c");
  // Installed beforehand so that the batch of three is mixed: A and B are new and C is an update,
  // which gives the "2 extras installed." and "1 extras updated." expected below.
  ASSERT_TRUE(install(server_.url(u"C.txt?type=script"_qs)).success);
  for (const char* name : {"A.txt", "B.txt", "C.txt"}) server_.put(QString::fromLatin1(name), "new");
  auto offer = [&](const char* name) {
    return QVariant(QVariantMap{
        {u"date"_qs, u"2099-01-01T00:00:00Z"_qs},
        {u"enclosures"_qs,
         QVariantList{QVariantMap{{u"url"_qs, server_.url(QString::fromLatin1(name) + u"?type=script"_qs)}}}}});
  };
  feed_->setSupportFeedItems(SupportFeedItems{offer("A.txt"), offer("B.txt"), offer("C.txt")});
  QSignalSpy ended(extras_.get(), &SupportExtras::downloadsDidEnd);
  extras_->installExtrasAutomatically();
  // Already three before the event loop has run again: the downloads are counted when they are
  // started.
  EXPECT_EQ(extras_->downloadsInProgress(), 3);
  ASSERT_TRUE(ended.wait(60000));
  EXPECT_EQ(extras_->downloadsInProgress(), 0);
  QByteArray calls;
  // Another process writes the log, so it is read again and again until the call shows up.
  EXPECT_TRUE(QTest::qWaitFor([&] { return (calls = readFile(log)).contains("Notify"); }, 60000));
  EXPECT_EQ(calls.count("Notify"), 1) << calls.constData();
  // Either style of quoting in the log is accepted.
  EXPECT_TRUE(calls.contains("\"Nollet\"") || calls.contains("'Nollet'")) << calls.constData();
  EXPECT_TRUE(calls.contains("2 extras installed.")) << calls.constData();
  EXPECT_TRUE(calls.contains("1 extras updated.")) << calls.constData();
  mock.terminate();
  mock.waitForFinished(5000);
}

}  // namespace
}  // namespace orvix::assistants
