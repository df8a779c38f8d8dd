/*
 * Checks the registry of built-in assistants, its shared data source and the assistant windows,
 * mostly on in-memory data. The fixture plugs a FakeBackend, a temporary defaults store and a
 * hand-moved clock into the registry before a test and resets it afterwards, because that state is
 * shared by the whole process. A test typically puts feed items into the backend, tells or asks
 * the shared source, and then looks at the windows, the read marks or the footer links. Two tests
 * go further: one fetches tutorial slides from a loopback server, the other replaces the fake with
 * a real SupportFeed so that its change signal is part of the path.
 */
#include "assistants/support/support_assistants.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "assistants/extras_assistant.h"
#include "assistants/extras_installation.h"
#include "assistants/support/support_assistants_wiring.h"
#include "services/defaults.h"

namespace orvix::assistants {
namespace {

// Its public fields are both input and record: a test fills items, installed and dates before it
// asks the source, and reads loads, read, removed and automatic afterwards.
class FakeBackend : public VXSupportAssistantsBackend {
 public:
  // No value means that no feed has arrived yet, which is a different state from an empty list.
  // The startup tests begin in it.
  std::optional<SupportFeedItems> items;
  QVariantMap installed, dates;
  QStringList read, removed;
  int loads = 0;
  bool automatic = false;

  std::optional<SupportFeedItems> supportFeedItems() override { return items; }
  // Counts the request and delivers nothing. The test decides when the feed arrives by setting
  // items and calling supportFeedItemsDidChange on the shared source.
  void loadSupportFeedItems() override { ++loads; }
  // Read marks are kept by link, so two items with the same link share one mark.
  bool isSupportFeedItemUnread(const SupportFeedItem& item) override {
    return !read.contains(item.value(u"link"_qs).toString());
  }
  void markSupportFeedItemAsRead(const SupportFeedItem& item) override {
    read.append(item.value(u"link"_qs).toString());
  }
  QVariantMap installedExtras() override { return installed; }
  QVariantMap installationDates() override { return dates; }
  // Reports success with a fixed path before it returns, so a caller gets its completion while
  // still inside the call.
  void installExtra(const QUrl&, bool, std::function<void(bool, const QString&)> completion) override {
    completion(true, u"/x"_qs);
  }
  void removeExtra(const QString& url) override {
    // The record's key is the last part of the URL, still percent-encoded: a URL ending in
    // "/files/My%20Rule.zip" removes the key "My%20Rule.zip".
    removed.append(url);
    installed.remove(url.section(u'/', -1));
  }
  bool shouldInstallExtrasAutomatically() override { return automatic; }
  void setShouldInstallExtrasAutomatically(bool on) override { automatic = on; }
};

// Builds an item in the feed's own shape, a map whose tags are a list of variants. The order of
// the tags matters to callers, since the first one decides what kind of item it becomes.
SupportFeedItem feedItem(const QStringList& tags, const QString& link, const QString& title = u"T"_qs) {
  SupportFeedItem item;
  QVariantList tagList;
  for (const QString& tag : tags) tagList.append(tag);
  item[u"tags"_qs] = tagList;
  item[u"link"_qs] = link;
  item[u"title"_qs] = title;
  return item;
}

// An item counts as an extra through its kind tag and its one enclosure. The length is text here,
// and a later test expects it back as the number 1234.
SupportFeedItem extra(const QString& url, const QString& kind = u"script"_qs) {
  SupportFeedItem item = feedItem({kind}, u"https://example.org/page"_qs);
  item[u"enclosures"_qs] = QVariantList{QVariantMap{{u"url"_qs, url}, {u"length"_qs, u"1234"_qs}}};
  return item;
}

class SupportAssistantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so that nothing an earlier test left in the registry is mixed with
    // the objects set below.
    VXSupportAssistants::resetForTesting();
    defaults_ = std::make_unique<services::Defaults>(u"registry.test"_qs, folder_.path());
    VXSupportAssistants::setDefaults(defaults_.get());
    VXSupportAssistants::setBackend(&backend_);
    // Stores the absolute due time instead of starting a timer. A call asked for at 3000 with a
    // delay of 500 is kept as due at 3500 and waits for advanceTo.
    VXSupportAssistants::setScheduler([this](int ms, std::function<void()> call) {
      scheduled_.append({now_ + ms, std::move(call)});
    });
  }
  // The registry was given plain pointers to defaults_ and backend_ and a callback that captures
  // this, so it has to let go of them before the fixture's members are destroyed.
  void TearDown() override { VXSupportAssistants::resetForTesting(); }

  // Moves the fake clock, running what falls due.
  void advanceTo(int ms) {
    now_ = ms;
    // The index moves on only past entries that are not yet due, since removing one shifts the
    // next into its place. Calls run in the order they were scheduled, not by due time, and a call
    // added meanwhile is reached in the same pass if it is already due.
    for (qsizetype i = 0; i < scheduled_.size();) {
      if (scheduled_[i].first <= now_) {
        // The call is moved out and its entry removed before it runs, because it may schedule
        // another one and so change the list.
        auto call = std::move(scheduled_[i].second);
        scheduled_.removeAt(i);
        call();
      } else {
        ++i;
      }
    }
  }

  // Declared before defaults_ and therefore destroyed after it, so the store's folder still exists
  // while the store is being closed.
  QTemporaryDir folder_;
  std::unique_ptr<services::Defaults> defaults_;
  FakeBackend backend_;
  int now_ = 0;
  QList<std::pair<int, std::function<void()>>> scheduled_;
};

TEST_F(SupportAssistantsTest, EnableSwitchTakesOnlyANumber) {
  struct Case {
    const char* name;
    QVariant value;
    bool install;
    bool enabled;
  };
  // The two columns of truth are whether install() is called and what isEnabled() must answer. A
  // numeric default decides alone, so false wins over install(); without a number the answer
  // follows install(), and the text "YES" counts as no number.
  const Case cases[] = {
      {"no default", QVariant(), false, false},
      {"no default, installed", QVariant(), true, true},
      {"false number beats install", QVariant(false), true, false},
      {"zero", QVariant(qint64(0)), true, false},
      {"true number", QVariant(true), false, true},
      {"one", QVariant(qint64(1)), false, true},
      {"string is ignored", QVariant(u"YES"_qs), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch is read once, so without this reset a case would still see the answer of the case
    // before it. The reset also drops the defaults, which must be set again.
    VXSupportAssistants::resetForTesting();
    VXSupportAssistants::setDefaults(defaults_.get());
    defaults_->setValue(c.value, u"VXNativeAssistants"_qs);
    if (c.install) VXSupportAssistants::install();
    EXPECT_EQ(VXSupportAssistants::isEnabled(), c.enabled);
    // Read once per process: a later change has no effect.
    defaults_->setValue(QVariant(!c.enabled), u"VXNativeAssistants"_qs);
    EXPECT_EQ(VXSupportAssistants::isEnabled(), c.enabled);
  }
}

TEST_F(SupportAssistantsTest, StartupShowingWaitsForTheFeedAtMostFifteenSeconds) {
  VXAcademyAssistant::setShowsAtStartup(true, defaults_.get());
  VXSupportAssistants::showAssistantsAtStartup();
  EXPECT_EQ(backend_.loads, 1);
  EXPECT_TRUE(VXSupportAssistantsSource::shared().pendingStartupShow());
  ASSERT_EQ(scheduled_.size(), 1);
  // The fake clock stands at 0, so the stored due time equals the delay itself.
  EXPECT_EQ(scheduled_[0].first, 15000);

  // The feed arrives after 3 s: shown then, and the timer finds nothing to do.
  advanceTo(3000);
  backend_.items = SupportFeedItems{feedItem({u"tips"_qs}, u"https://example.org/tip"_qs)};
  VXSupportAssistantsSource::shared().supportFeedItemsDidChange();
  VXAcademyAssistant* academy = VXSupportAssistants::academyAssistant();
  EXPECT_TRUE(academy->isVisible());
  EXPECT_EQ(academy->allItems().size(), 1);
  EXPECT_FALSE(VXSupportAssistantsSource::shared().pendingStartupShow());
  // Closing the window first makes the next check meaningful: if the late timer still showed the
  // assistant, the window would be visible again.
  academy->closeAssistant();
  advanceTo(15000);
  EXPECT_FALSE(academy->isVisible());
}

TEST_F(SupportAssistantsTest, StartupShowingWithoutFeedHappensAtFifteenSeconds) {
  VXAcademyAssistant::setShowsAtStartup(true, defaults_.get());
  VXSupportAssistants::showAssistantsAtStartup();
  // One millisecond before the limit nothing may have happened. At 15000 the call is due, because
  // advanceTo also runs calls whose time equals the clock.
  advanceTo(14999);
  EXPECT_TRUE(VXSupportAssistantsSource::shared().pendingStartupShow());
  advanceTo(15000);
  VXAcademyAssistant* academy = VXSupportAssistants::academyAssistant();
  EXPECT_TRUE(academy->isVisible());
  EXPECT_TRUE(academy->allItems().isEmpty());
  EXPECT_FALSE(academy->emptyListLabel()->isHidden());

  // A feed change while nothing waits only refreshes the lists.
  academy->closeAssistant();
  backend_.items = SupportFeedItems{feedItem({u"tips"_qs}, u"https://example.org/tip"_qs)};
  VXSupportAssistantsSource::shared().supportFeedItemsDidChange();
  EXPECT_FALSE(academy->isVisible());
  EXPECT_EQ(academy->allItems().size(), 1);
}

TEST_F(SupportAssistantsTest, NoStartupKeyMeansNoFeedLoadAndNothingShown) {
  // The last hook answers whether the extras window shows at startup. With it false and no startup
  // setting stored for the academy, there is no reason to load a feed.
  VXSupportAssistants::setExtrasAssistantHooks({nullptr, nullptr, nullptr, [] { return false; }});
  VXSupportAssistants::showAssistantsAtStartup();
  EXPECT_EQ(backend_.loads, 0);
  EXPECT_TRUE(scheduled_.isEmpty());
  EXPECT_FALSE(VXSupportAssistantsSource::shared().pendingStartupShow());
}

TEST_F(SupportAssistantsTest, FeedItemsBecomeExtras) {
  struct Case {
    QString url;
    QString location;
  };
  // The location shown is the decoded installpath without its leading folder marks and outer
  // slashes: "/Library/Scripts/" gives "Scripts" and "~/Templates" gives "Templates". A path of
  // "/" or a missing one gives a null string.
  const Case cases[] = {
      {u"https://dl.example.org/a/One.zip?installpath=%2FLibrary%2FScripts%2F"_qs, u"Scripts"_qs},
      {u"https://dl.example.org/a/One.zip?installpath=.%2FMenu%2F"_qs, u"Menu"_qs},
      {u"https://dl.example.org/a/One.zip?installpath=%2F"_qs, QString()},
      {u"https://dl.example.org/a/One.zip?installpath=~%2FTemplates"_qs, u"Templates"_qs},
      {u"https://dl.example.org/a/One.zip?installpath=Sub%2F..%2Fx"_qs, u"Sub/../x"_qs},  // display only
      {u"https://dl.example.org/a/One.zip"_qs, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    backend_.items = SupportFeedItems{extra(c.url)};
    const VXExtraItems items = VXSupportAssistantsSource::shared().extraItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->installLocation, c.location);
    // A null and an empty QString compare equal, so the check above can't tell them apart. This
    // one makes sure that no location is reported as null.
    EXPECT_EQ(items[0]->installLocation.isNull(), c.location.isNull());
  }

  // Of the five items built here one becomes an extra. The others fail for two enclosures, a tag
  // with a trailing space, a tag of another kind and a missing enclosure URL.
  SupportFeedItem two = extra(u"https://dl.example.org/Two.zip"_qs);
  two[u"enclosures"_qs] = QVariantList{QVariantMap{{u"url"_qs, u"https://dl.example.org/a.zip"_qs}},
                                       QVariantMap{{u"url"_qs, u"https://dl.example.org/b.zip"_qs}}};
  SupportFeedItem blank = extra(u"https://dl.example.org/Blank.zip"_qs, u"script "_qs);
  SupportFeedItem tip = feedItem({u"tips"_qs}, u"https://example.org/tip"_qs);
  SupportFeedItem noUrl = extra(QString());
  // The capital in the tag and the empty title are deliberate input: the category must come out as
  // "rule", and the title must fall back to the decoded file name.
  SupportFeedItem good = extra(u"https://dl.example.org/files/My%20Rule.zip"_qs, u"Rule"_qs);
  good[u"date"_qs] = u"2026-03-05T12:00:02Z"_qs;
  good[u"title"_qs] = QString();
  backend_.items = SupportFeedItems{two, blank, tip, noUrl, good};
  // Keyed by the still encoded file name, which is also the item's identifier, while fileName is
  // the decoded "My Rule.zip".
  backend_.installed = {{u"My%20Rule.zip"_qs, u"/home/u/Rules/My Rule"_qs}};

  struct UpdateCase {
    QDateTime installedAt;
    bool update;
  };
  const QDateTime feedDate(QDate(2026, 3, 5), QTime(12, 0, 2), Qt::UTC);
  // An installation 500 ms older than the feed's date is no update, one 2 s older is. This keeps
  // the fraction lost in the feed's whole seconds from looking like a new version. An unknown
  // installation date offers no update.
  const UpdateCase updates[] = {{feedDate.addMSecs(-500), false}, {feedDate.addSecs(-2), true}, {QDateTime(), false}};
  for (const UpdateCase& u : updates) {
    backend_.dates = {{u"My%20Rule.zip"_qs, u.installedAt}};
    const VXExtraItems items = VXSupportAssistantsSource::shared().extraItems();
    ASSERT_EQ(items.size(), 1);
    const VXExtraItem& item = *items[0];
    EXPECT_EQ(item.identifier, u"My%20Rule.zip"_qs);
    EXPECT_EQ(item.fileName, u"My Rule.zip"_qs);
    EXPECT_EQ(item.title, u"My Rule.zip"_qs);
    EXPECT_EQ(item.category, u"rule"_qs);
    EXPECT_EQ(item.byteCount, 1234);
    EXPECT_TRUE(item.installed);
    EXPECT_EQ(item.installedPath, u"/home/u/Rules/My Rule"_qs);
    EXPECT_EQ(item.updateAvailable, u.update);
  }

  // Removing asks the installation and reports whether the record went.
  bool removed = false;
  // The fake's removeExtra deletes the matching key from installed, and that is what lets the
  // completion report true.
  VXSupportAssistantsSource::shared().extrasAssistantRemoveItem(
      nullptr, VXSupportAssistantsSource::shared().extraItems()[0], [&](bool ok) { removed = ok; });
  EXPECT_TRUE(removed);
  EXPECT_EQ(backend_.removed, QStringList{u"https://dl.example.org/files/My%20Rule.zip"_qs});
}

TEST_F(SupportAssistantsTest, FeedItemsBecomeAcademyItems) {
  // Of these four tags only "Search" may remain visible. The first becomes the category, the third
  // is the upper-cased program name that the test main passes to QApplication, and the last is
  // empty.
  SupportFeedItem tutorial = feedItem({u"Tutorial"_qs, u"Search"_qs, u"support_assistants_tests"_qs.toUpper(), QString()},
                                      u"https://example.org/Tutorials/find.html?x=1#top"_qs);
  tutorial[u"description"_qs] = u"<p>Learn <b>this</b></p>"_qs;
  tutorial[u"date"_qs] = u"2026-03-05T12:00:00Z"_qs;
  SupportFeedItem vimeo = feedItem({u"screencast"_qs}, u"https://vimeo.com/12345"_qs);
  // The path after the host is a word instead of a number, so the item has to stay an ordinary
  // link and get no player address.
  SupportFeedItem vimeoWord = feedItem({u"screencast"_qs}, u"https://vimeo.com/channels"_qs);
  SupportFeedItem youtube = feedItem({u"screencast"_qs}, u"https://www.youtube.com/watch?v=abc_1"_qs);
  SupportFeedItem plain = feedItem({u"tips"_qs, u"Mail"_qs}, QString());
  // Without a link the guid must serve as identifier, and a description without tags must stay
  // plain text, with its ampersand untouched and htmlBody null.
  plain.remove(u"link"_qs);
  plain[u"guid"_qs] = u"tip-7"_qs;
  plain[u"description"_qs] = u"Just text & more"_qs;
  backend_.items = SupportFeedItems{tutorial, vimeo, vimeoWord, youtube, plain, extra(u"https://e.org/x.zip"_qs)};
  backend_.read = {u"https://vimeo.com/12345"_qs};

  const QList<VXAcademyItem> items = VXSupportAssistantsSource::shared().academyItems();
  // Six items went in. The extra belongs to the other assistant and is left out here.
  ASSERT_EQ(items.size(), 5);
  const VXAcademyItem& t = items[0];
  EXPECT_TRUE(t.hasSlides);
  EXPECT_TRUE(t.url.isEmpty());
  EXPECT_EQ(t.category, u"tutorial"_qs);
  EXPECT_EQ(t.tags, QStringList{u"Search"_qs});
  EXPECT_EQ(t.htmlBody, u"<p>Learn <b>this</b></p>"_qs);
  EXPECT_EQ(t.summary(), u"Learn this"_qs);
  EXPECT_TRUE(t.date.isValid());
  EXPECT_TRUE(t.unread);
  // The page's query and fragment are dropped before the file name is added, and the page ending
  // in a slash below doesn't get a second one.
  EXPECT_EQ(slideListURLForPage(QUrl(tutorial[u"link"_qs].toString())),
            QUrl(u"https://example.org/Tutorials/find.html/slidelist.json"_qs));
  EXPECT_EQ(slideListURLForPage(QUrl(u"https://example.org/tutorials/intro/"_qs)),
            QUrl(u"https://example.org/tutorials/intro/slidelist.json"_qs));

  EXPECT_EQ(items[1].videoURL, QUrl(u"https://player.vimeo.com/video/12345?dnt=1"_qs));
  EXPECT_TRUE(items[1].url.isEmpty());
  EXPECT_FALSE(items[1].unread);
  EXPECT_TRUE(items[2].videoURL.isEmpty());
  EXPECT_EQ(items[2].url, QUrl(u"https://vimeo.com/channels"_qs));
  EXPECT_EQ(items[3].videoURL, QUrl(u"https://www.youtube-nocookie.com/embed/abc_1"_qs));

  const VXAcademyItem& p = items[4];
  EXPECT_EQ(p.identifier, u"tip-7"_qs);
  EXPECT_TRUE(p.htmlBody.isNull());
  EXPECT_EQ(p.summary(), u"Just text & more"_qs);
  EXPECT_EQ(p.tags, QStringList{u"Mail"_qs});
  EXPECT_FALSE(p.hasSlides);

  // Footer links: each assistant offers the other one.
  const QList<VXAssistantFooterLink> links =
      VXSupportAssistants::footerLinksExcluding(VXSupportAssistantsAction::Academy);
  ASSERT_EQ(links.size(), 1);
  EXPECT_EQ(links[0].title, u"Install Extras"_qs);
}

TEST(SlideList, ParsesSlidesAndRejectsDamage) {
  const QUrl base(u"https://example.org/tutorials/find/slidelist.json"_qs);
  const auto slides = VXSupportAssistantsSource::slidesFromSlideListData(
      R"({"slides": ["text", {}, {"title": "One", "text": "<p>x</p>", "image": "one.png"}, 5,
          {"image": "file:///etc/passwd"}], "other": 1})",
      base);
  ASSERT_TRUE(slides.has_value());
  // The text and the number in the array are skipped, while the empty object still counts as a
  // slide. The results are therefore {} at 0, "One" at 1 and the item with the local picture at 2.
  ASSERT_EQ(slides->size(), 3);
  EXPECT_TRUE((*slides)[2].imageURL.isEmpty());  // local pictures are dropped
  EXPECT_TRUE((*slides)[0].title.isEmpty());
  EXPECT_TRUE((*slides)[0].imageURL.isEmpty());
  EXPECT_EQ((*slides)[1].title, u"One"_qs);
  EXPECT_EQ((*slides)[1].htmlText, u"<p>x</p>"_qs);
  // A relative picture name is resolved against the address of the slide list, so "one.png" lands
  // beside slidelist.json.
  EXPECT_EQ((*slides)[1].imageURL, QUrl(u"https://example.org/tutorials/find/one.png"_qs));

  // Covers empty data, cut-off JSON, a list at the top level, an empty slide list, an object in
  // place of the list, and a list without a single object. Each gives no value instead of an empty
  // list.
  const QByteArray damaged[] = {"", "{\"slides\": [", "[{\"title\": \"x\"}]", "{\"slides\": []}",
                                "{\"slides\": {\"title\": \"x\"}}", "{\"slides\": [1, \"x\"]}"};
  for (const QByteArray& data : damaged) {
    SCOPED_TRACE(data.toStdString());
    EXPECT_FALSE(VXSupportAssistantsSource::slidesFromSlideListData(data, base).has_value());
  }
}

// A loopback server that answers "slidelist.json" after a delay.
class SlowSlideServer : public QTcpServer {
 public:
  QByteArray body;
  // Long enough for a test to see the summary before the slides arrive, and to leave the tutorial
  // while the answer is still pending.
  int delayMs = 400;
  QStringList paths;

  SlowSlideServer() {
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray request = socket->readAll();
          // The request line reads "GET path HTTP/1.1", so the second word is the path.
          paths.append(QString::fromLatin1(request.split(' ').value(1)));
          // The socket is the timer's context object, so an answer whose connection has been
          // deleted in the meantime is dropped instead of writing to a dead socket.
          QTimer::singleShot(delayMs, socket, [this, socket] {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
          });
        });
      }
    });
  }
};

TEST_F(SupportAssistantsTest, TutorialSlidesComeFromTheServerAfterTheSummary) {
  SlowSlideServer server;
  server.body = R"({"slides": [{"title": "First", "image": "pic.png"}, {"text": "<h3>Own</h3>"}]})";
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  const QString page = u"http://127.0.0.1:%1/tutorials/find/"_qs.arg(server.serverPort());
  SupportFeedItem tutorial = feedItem({u"tutorial"_qs}, page, u"Find"_qs);
  tutorial[u"description"_qs] = u"Short summary"_qs;
  SupportFeedItem tip = feedItem({u"tips"_qs}, u"https://example.org/tip"_qs, u"Tip"_qs);
  backend_.items = SupportFeedItems{tutorial, tip};

  VXAcademyAssistant* academy = VXSupportAssistants::academyAssistant();
  // Selecting the row shows the summary at once and starts the request. The HTML check below runs
  // before the event loop turns, so no slide can have arrived yet.
  academy->tableView()->setCurrentRow(0);  // "Find"
  EXPECT_TRUE(academy->readerHTML().contains(u"<p>Short summary</p>"_qs));
  // Waiting runs the event loop, which both the client and the server in this thread need. The
  // long limit is for slow machines; the wait ends as soon as both slides are there.
  EXPECT_TRUE(QTest::qWaitFor([&] { return academy->slideCount() == 2; }, 60000));
  EXPECT_EQ(server.paths, QStringList{u"/tutorials/find/slidelist.json"_qs});
  EXPECT_TRUE(academy->readerHTML().contains(
      u"<img src=\"http://127.0.0.1:%1/tutorials/find/pic.png\" alt=\"\">"_qs.arg(server.serverPort())));
  EXPECT_TRUE(backend_.read.contains(page));

  // Leaving the tutorial before its slides arrive drops them.
  academy->tableView()->setCurrentRow(1);
  academy->tableView()->setCurrentRow(0);
  academy->tableView()->setCurrentRow(1);
  QTest::qWait(server.delayMs * 2);  // the late slides arrive within this and are dropped
  // The second row is a tip without slides, so a count above 0 would mean that the tutorial's late
  // answer had been put into the wrong item.
  EXPECT_EQ(academy->slideCount(), 0);
  EXPECT_FALSE(academy->readerHTML().contains(u"<div class=\"slide\">"_qs));
}

TEST_F(SupportAssistantsTest, AcademyAssistantIsSharedWithTintLinksAndSource) {
  backend_.items = SupportFeedItems{extra(u"https://dl.example.org/x.zip"_qs),
                                    feedItem({u"tips"_qs}, u"https://example.org/tip"_qs)};
  bool academyAction = false;
  // The third action is the one for the academy. The extras window's footer link must call it,
  // which is checked further down.
  VXSupportAssistants::setActions({nullptr, nullptr, [&] { academyAction = true; }});
  VXAcademyAssistant* academy = VXSupportAssistants::academyAssistant();
  EXPECT_EQ(academy, VXSupportAssistants::academyAssistant());
  EXPECT_EQ(academy->dataSource(), &VXSupportAssistantsSource::shared());
  ASSERT_EQ(academy->footerLinks().size(), 1);
  EXPECT_EQ(academy->footerLinks()[0].title, u"Install Extras"_qs);

  // The extras window comes from the application's factory and gets the
  // automatic-install box.
  VXAssistantWindowController* made = nullptr;
  // The first hook makes the window. A plain window controller is enough here, because the
  // registry adds the footer link and the check box to whatever the factory returns.
  VXSupportAssistants::setExtrasAssistantHooks(
      {[&](VXExtrasAssistantDataSource* source) {
         EXPECT_EQ(source, static_cast<VXExtrasAssistantDataSource*>(&VXSupportAssistantsSource::shared()));
         made = new VXAssistantWindowController(u"VXExtrasAssistant"_qs, defaults_.get());
         return made;
       },
       nullptr, nullptr, [] { return false; }});
  VXAssistantWindowController* extras = VXSupportAssistants::extrasAssistant();
  ASSERT_EQ(extras, made);
  ASSERT_EQ(extras->footerLinks().size(), 1);
  EXPECT_EQ(extras->footerLinks()[0].title, u"Tips & Tutorials"_qs);
  extras->footerLinks()[0].handler();
  EXPECT_TRUE(academyAction);
  auto* box = extras->findChild<QCheckBox*>(u"VXInstallExtrasAutomatically"_qs);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());
  // Ticking the box must reach the backend straight away, without a separate save step.
  box->setChecked(true);
  EXPECT_TRUE(backend_.automatic);

  SupportFeedItem tip = feedItem({u"tips"_qs}, u"x"_qs);
  EXPECT_FALSE(VXSupportAssistants::showExtrasForFeedItem(&tip));  // not enabled
}

TEST_F(SupportAssistantsTest, RealFeedChangesReachTheWaitingStartupShowing) {
  SupportFeed::Environment environment;
  environment.defaults = defaults_.get();
  // The feed writes its cache file when its items are set, so it needs a folder. This one goes
  // away with the fixture.
  environment.supportFolder = folder_.filePath(u"support"_qs);
  environment.deviceIdentifier = u"test"_qs;
  SupportFeed feed(environment);  // no product: it never fetches
  SupportExtras extras(feed);
  SupportAssistantsFeedBackend backend(feed, extras);
  // Replaces the fake that SetUp installed. Feed, extras and backend are locals of this test, and
  // the registry keeps a pointer to the backend.
  VXSupportAssistants::setBackend(&backend);
  VXSupportAssistants::setExtrasAssistantHooks(standardExtrasAssistantHooks(defaults_.get()));
  VXExtrasAssistant::setShowsAtStartup(true, defaults_.get());
  // Has to be stored before anything asks isEnabled(), since the registry keeps the first answer
  // it reads.
  defaults_->setValue(QVariant(true), u"VXNativeAssistants"_qs);

  VXSupportAssistants::showAssistantsAtStartup();
  ASSERT_TRUE(VXSupportAssistantsSource::shared().pendingStartupShow());
  // The feed lives in this thread, so its change is announced before the call returns. The window
  // can be checked right away, without running the event loop.
  feed.setSupportFeedItems(SupportFeedItems{extra(u"https://dl.example.org/s/Tool.zip?installpath=Tools"_qs),
                                            feedItem({u"tips"_qs}, u"https://example.org/tip"_qs)});
  auto* window = qobject_cast<VXExtrasAssistant*>(VXSupportAssistants::extrasAssistant());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  ASSERT_EQ(window->allItems().size(), 1);
  EXPECT_EQ(window->allItems()[0]->installLocation, u"Tools"_qs);
  EXPECT_NE(window->findChild<QCheckBox*>(u"VXInstallExtrasAutomatically"_qs), nullptr);
  ASSERT_EQ(window->footerLinks().size(), 1);
  EXPECT_EQ(window->footerLinks()[0].title, u"Tips & Tutorials"_qs);
  EXPECT_TRUE(VXSupportAssistants::hasArticles());

  // The academy assistant reads and marks through the real feed.
  VXAcademyAssistant* academy = VXSupportAssistants::academyAssistant();
  ASSERT_EQ(academy->allItems().size(), 1);
  EXPECT_TRUE(academy->allItems()[0].unread);
  academy->tableView()->setCurrentRow(0);
  // The item is built anew on purpose: the feed recognises read items by their link and not by the
  // object.
  EXPECT_FALSE(feed.isSupportFeedItemUnread(feedItem({u"tips"_qs}, u"https://example.org/tip"_qs)));

  SupportFeedItem rule = extra(u"https://dl.example.org/r.zip"_qs, u"rule"_qs);
  EXPECT_TRUE(VXSupportAssistants::isEnabled());
  EXPECT_TRUE(VXSupportAssistants::showExtrasForFeedItem(&rule));
  SupportFeedItem tip = feedItem({u"tips"_qs}, u"x"_qs);
  EXPECT_FALSE(VXSupportAssistants::showExtrasForFeedItem(&tip));
  VXSupportAssistants::resetForTesting();  // the windows go before the feed
}

}  // namespace
}  // namespace orvix::assistants
