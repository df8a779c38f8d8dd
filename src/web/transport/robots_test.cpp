// robots.txt parsing, matching, crawl delays, fetching and the cache.
#include "web/transport/robots.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "web/testing/fake_crawl_clock.h"
#include "web/testing/web_test_server.h"
#include "testing/wait_until.h"

namespace orvix::web {
namespace {

using testing::FakeCrawlClock;
using testing::ScriptedServer;

const QString kHost = QStringLiteral("h.org");

URL U(const QString& path) { return URL::fromString(QStringLiteral("http://h.org") + path); }

// Cancels the first time it is asked and counts the questions, so a test can tell that a wait was
// broken off at once and not polled again.
class CancellingDelegate : public RobotsDelegate {
 public:
  int asked = 0;
  bool cancelRobots() override {
    ++asked;
    return true;
  }
};

// The rule list of robots.txt parsing and matching, one row per file.
TEST(RobotsTest, RulesTable) {
  // `text` goes into a new Robots as the rules of kHost. Paths in `disallowed` must then be
  // refused and paths in `allowed` must pass.
  struct Case {
    const char* text;
    std::vector<const char*> disallowed;
    std::vector<const char*> allowed;
  };
  // Some rows pin less obvious matching. A plain prefix needs no path boundary, so "/a" also
  // refuses "/ab". "?" stands for exactly one character: "/f?o*" refuses "/fxo" but not "/fo". "$"
  // ties the rule to the end of the path and leaves the query out, so "/a$" refuses "/a?q=1" but
  // not "/a/b". A matching Allow wins in both orders, even when it is the shorter rule. The space
  // around the colon counts too: "Disallow:/x" and "Disallow : /y" record nothing.
  const Case cases[] = {
      {"User-agent: *\nDisallow: /private", {"/private/x", "/private"}, {"/public", "/"}},
      // Groups for named robots (the crawler's own name included) record nothing.
      {"User-agent: otherbot\nDisallow: /private", {}, {"/private/x"}},
      {"User-agent: otherbot\nUser-agent: *\nDisallow: /a", {"/a"}, {"/b"}},
      {"User-agent: *\nDisallow: /a\nUser-agent: b\nDisallow: /b", {"/a/x"}, {"/b"}},
      // An empty Disallow is no rule line: the next User-agent line continues the group.
      {"User-agent: *\nDisallow:\nUser-agent: b\nDisallow: /", {"/", "/anything"}, {}},
      {"User-agent: *\nDisallow:/x\nDisallow : /y\ndisallow: /z\nDISALLOW:\t/w", {"/z", "/w"}, {"/x", "/y"}},
      {"User-agent: *\nAllow: /\nDisallow: /a", {}, {"/a", "/a/b"}},
      {"User-agent: *\nDisallow: /x\nAllow: /x/y", {"/x/q", "/x"}, {"/x/y/z", "/x/y"}},
      {"User-agent: *\nDisallow: /*.pdf", {"/a/b.pdf", "/b.pdf?x=1"}, {"/a/b.pdf/c", "/a/b.txt"}},
      {"User-agent: *\nDisallow: /*.pdf$", {"/a/b.pdf", "/b.pdf?x=1"}, {"/a/b.pdf/c"}},
      {"User-agent: *\nDisallow: /a$", {"/a", "/a?q=1"}, {"/a/b", "/ab"}},
      {"User-agent: *\nDisallow: /a", {"/a", "/a/b", "/ab"}, {"/b"}},
      {"User-agent: *\nDisallow: /f?o*", {"/foo/bar", "/fxo"}, {"/fo"}},
      {"User-agent: *\nDisallow: private\nDisallow: *.gif", {}, {"/private", "/a.gif"}},
      {"User-agent: *\nDisallow: /A", {"/A/x"}, {"/a/x"}},  // paths compare with their case
      // "#" starts a comment only at the start of a line.
      {"# comment\nUser-agent: *\nDisallow: /x # c\n#Disallow: /y", {}, {"/x", "/y"}},
      {"User-agent: * # all robots\nDisallow: /y", {}, {"/y"}},
      {"User-agent: *\r\nDisallow: /crlf\r\n", {"/crlf"}, {"/other"}},
      {"{\\rtf1\\ansi User-agent: *\nDisallow: /\n}", {}, {"/", "/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeCrawlClock clock;
    Robots robots(QString(), QString(), &clock);
    robots.addRobots(QString::fromUtf8(c.text), kHost);
    for (const char* path : c.disallowed) {
      // True as the third argument says that this is the first URL right after the fetch, which is
      // exempt from the crawl delay. The null delegate leaves nobody to cancel a wait.
      EXPECT_TRUE(robots.disallowedURL(U(QString::fromUtf8(path)), kHost, true, nullptr)) << path;
    }
    for (const char* path : c.allowed) {
      EXPECT_FALSE(robots.disallowedURL(U(QString::fromUtf8(path)), kHost, true, nullptr)) << path;
    }
    // Rules of one host never apply to another.
    EXPECT_FALSE(robots.disallowedURL(URL::fromString(QStringLiteral("http://other.org/a")),
                                      QStringLiteral("other.org"), true, nullptr));
  }
}

TEST(RobotsTest, ParseAnswersAndAllowAllMarks) {
  Robots robots;
  // The answer tells whether the text was taken as a robots.txt, not whether it has rules for this
  // crawler: a group for otherbot alone gives true. It also leaves a.org marked as open to
  // everything, which the check on "/late" below depends on.
  EXPECT_TRUE(robots.addRobots(QStringLiteral("User-agent: otherbot\nDisallow: /"), QStringLiteral("a.org")));
  EXPECT_FALSE(robots.addRobots(QStringLiteral("Disallow: /"), QStringLiteral("b.org")));
  EXPECT_FALSE(robots.addRobots(QString(), QStringLiteral("c.org")));
  EXPECT_FALSE(robots.addRobots(QStringLiteral("{\\rtf1 User-agent: *\nDisallow: /}"), QStringLiteral("d.org")));
  // An allow-all host stops at the first test even when rules follow later.
  robots.addRobots(QStringLiteral("User-agent: *\nDisallow: /late"), QStringLiteral("a.org"));
  EXPECT_FALSE(robots.disallowedURL(URL::fromString(QStringLiteral("http://a.org/late")), QStringLiteral("a.org"),
                                    true, nullptr));
  // The RTF text left no mark: later rules still count.
  robots.addRobots(QStringLiteral("User-agent: *\nDisallow: /late"), QStringLiteral("d.org"));
  EXPECT_TRUE(robots.disallowedURL(URL::fromString(QStringLiteral("http://d.org/late")), QStringLiteral("d.org"),
                                   true, nullptr));
}

TEST(RobotsTest, CrawlDelaysOnTheInjectedClock) {
  FakeCrawlClock clock;
  Robots robots(QString(), QString(), &clock);
  robots.addRobots(QStringLiteral("User-agent: *\nCrawl-delay: 30\nDisallow: /x"), kHost);
  // The first URL right after the fetch is not delayed.
  EXPECT_FALSE(robots.disallowedURL(U(QStringLiteral("/a")), kHost, true, nullptr));
  // takeSlept gives the seconds slept since the last call and starts again from zero, so each
  // check sees only the request before it.
  EXPECT_EQ(clock.takeSlept(), 0);
  // Later requests are 15 s apart (30 is capped).
  EXPECT_FALSE(robots.disallowedURL(U(QStringLiteral("/b")), kHost, false, nullptr));
  EXPECT_EQ(clock.takeSlept(), 15);
  EXPECT_FALSE(robots.disallowedURL(U(QStringLiteral("/c")), kHost, false, nullptr));
  EXPECT_EQ(clock.takeSlept(), 15);
  clock.advance(20);
  EXPECT_FALSE(robots.disallowedURL(U(QStringLiteral("/d")), kHost, false, nullptr));
  EXPECT_EQ(clock.takeSlept(), 0);
  // Disallowed URLs never wait.
  EXPECT_TRUE(robots.disallowedURL(U(QStringLiteral("/x")), kHost, false, nullptr));
  EXPECT_EQ(clock.takeSlept(), 0);
  // Offline mode waits for nothing.
  robots.setStatic(true);
  EXPECT_FALSE(robots.disallowedURL(U(QStringLiteral("/e")), kHost, false, nullptr));
  EXPECT_EQ(clock.takeSlept(), 0);
  robots.setStatic(false);

  // A cancelling delegate turns the wait into a refusal after one slice.
  CancellingDelegate delegate;
  // "/f" matches no rule; the refusal comes from the delegate alone.
  EXPECT_TRUE(robots.disallowedURL(U(QStringLiteral("/f")), kHost, false, &delegate));
  EXPECT_EQ(delegate.asked, 1);
  // The wait goes in slices of 0.05 s so that a delegate can end it early. One recorded slice
  // shows that the rest of the 15 s was dropped.
  EXPECT_EQ(clock.sleeps(), std::vector<double>{0.05});
  clock.takeSlept();

  // Values that cause no delay: zero, a fraction of a second, a negative number and a word. Both
  // requests pass false as the third argument, so a delay would have to show up.
  for (const char* value : {"0", "0.5", "-3", "soon"}) {
    SCOPED_TRACE(value);
    const QString host = QStringLiteral("d%1.org").arg(value);
    robots.addRobots(QStringLiteral("User-agent: *\nCrawl-delay: %1").arg(QString::fromUtf8(value)), host);
    const URL url = URL::fromString(QStringLiteral("http://%1/a").arg(host));
    EXPECT_FALSE(robots.disallowedURL(url, host, false, nullptr));
    EXPECT_FALSE(robots.disallowedURL(url, host, false, nullptr));
    EXPECT_EQ(clock.takeSlept(), 0);
  }
  robots.addRobots(QStringLiteral("User-agent: *\nCrawl-delay: 2.5"), QStringLiteral("e.org"));
  const URL e = URL::fromString(QStringLiteral("http://e.org/a"));
  robots.disallowedURL(e, QStringLiteral("e.org"), false, nullptr);
  // The fraction is dropped: 2.5 becomes a wait of 2 s, in line with 0.5 giving none above.
  EXPECT_EQ(clock.takeSlept(), 2);
}

TEST(RobotsTest, WildcardsOfManyHostsMatchOnlyTheirOwnHost) {
  // Hosts that hold "*" or "/" after decoding still match as plain text does.
  Robots robots;
  // The "*" in the host is a wildcard like the one in the path, so this rule also covers axxb.org.
  robots.addRobots(QStringLiteral("User-agent: *\nDisallow: /*.pdf"), QStringLiteral("a*b.org"));
  robots.addRobots(QStringLiteral("User-agent: *\nDisallow: /*.doc"), QStringLiteral("c.org"));
  EXPECT_TRUE(robots.disallowedURL(URL::fromString(QStringLiteral("http://axxb.org/a.pdf")), QStringLiteral("axxb.org"),
                                   true, nullptr));
  EXPECT_TRUE(robots.disallowedURL(URL::fromString(QStringLiteral("http://c.org/a.doc")), QStringLiteral("c.org"), true,
                                   nullptr));
  EXPECT_FALSE(robots.disallowedURL(URL::fromString(QStringLiteral("http://d.org/a.doc")), QStringLiteral("d.org"),
                                    true, nullptr));
  // The decoded host is "c.org/x", so the text to match reads "c.org/x/a.doc". The rule of c.org
  // covers it because its "*" also runs across "/".
  EXPECT_TRUE(robots.disallowedURL(URL::fromString(QStringLiteral("http://c.org%2Fx/a.doc")),
                                   QStringLiteral("c.org/x"), true, nullptr));
}

TEST(RobotsTest, CacheFilesStayInsideTheirFolder) {
  QTemporaryDir dir;
  Robots robots(QString(), dir.filePath(QStringLiteral("Robots")));
  const QString folder = robots.cacheDirectory();
  ASSERT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(robots.cachePathForHost(QStringLiteral("www.h.org")), folder + QStringLiteral("/www.h.org.txt"));
  // None of these gives a usable file name in the folder: they hold a "/", are a dot name or
  // empty, are longer than the 255 bytes file systems usually allow for a name, or hold a NUL,
  // which would end the path early in a system call.
  for (const QString& host : {QStringLiteral("../../etc/cron.d/x"), QStringLiteral(".."), QStringLiteral("."),
                              QStringLiteral("a/b"), QString(), QString(300, u'a'), QStringLiteral("a") + QChar(0)}) {
    SCOPED_TRACE(host.toStdString());
    EXPECT_TRUE(robots.cachePathForHost(host).isNull());
  }
  // The host of a URL can carry an encoded "/" after decoding.
  EXPECT_EQ(URL::fromString(QStringLiteral("http://..%2F..%2Fx/")).host(), QStringLiteral("../../x"));

  Robots noCache;
  EXPECT_TRUE(noCache.cachePathForHost(QStringLiteral("h.org")).isNull());
  // Folders cannot be created under /proc, so setting this one fails and the object stays without
  // a cache folder instead of keeping a path it cannot use.
  noCache.setCacheDirectory(QStringLiteral("/proc/no/such/folder"));
  EXPECT_TRUE(noCache.cacheDirectory().isNull());
}

// Runs Robots against a local scripted server that counts the robots.txt requests for each host.
// The counts tell a rule that came from the network from one that came from memory or a cache
// file.
class RobotsNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.isRunning()); }
  URL at(const QString& path) const { return URL::fromString(server_.url(path)); }
  // The server counts under "robots:" followed by the host. A host it was never asked about has no
  // entry, which toInt turns into 0.
  int robotsRequests(const QString& host = QStringLiteral("127.0.0.1")) const {
    return server_.counts().value(QStringLiteral("robots:") + host).toInt();
  }
  // Runs `f` on a thread of its own, so a Robots made inside it is created, used and destroyed
  // there. Joining before the return lets the lambdas capture locals by reference and lets later
  // checks read settled counts.
  template <typename F>
  static void onWorker(F f) {
    std::thread worker(f);
    worker.join();
  }
  ScriptedServer server_;
  QTemporaryDir dir_;
};

// The steps build on each other: later ones use the cache file and the request count that earlier
// ones left, so they cannot be reordered.
TEST_F(RobotsNetworkTest, FetchesOnceCachesAndReadsTheCacheNextTime) {
  server_.setRobots(QStringLiteral("127.0.0.1"), "User-agent: *\nDisallow: /private\n");
  const QString cache = dir_.filePath(QStringLiteral("Robots"));
  onWorker([&] {
    Robots robots(downloadsUserAgent(), cache);
    EXPECT_TRUE(robots.disallowedDownload(at(QStringLiteral("/private/a"))));
    EXPECT_FALSE(robots.disallowedDownload(at(QStringLiteral("/public"))));
    EXPECT_TRUE(robots.disallowedDownload(at(QStringLiteral("/private/b"))));
    EXPECT_FALSE(robots.disallowedDownload(URL::fromString(QStringLiteral("ftp://127.0.0.1/private"))));
  });
  EXPECT_EQ(robotsRequests(), 1);
  QFile file(cache + QStringLiteral("/127.0.0.1.txt"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "User-agent: *\nDisallow: /private\n");
  file.close();

  // A fresh object reads the cache file instead of the network.
  server_.setRobots(QStringLiteral("127.0.0.1"), "User-agent: *\nDisallow: /\n");
  onWorker([&] {
    Robots robots(QString(), cache);
    // The server would now refuse every path, so an allowed "/public" can only come from the old
    // text in the file.
    EXPECT_FALSE(robots.disallowedDownload(at(QStringLiteral("/public"))));
  });
  EXPECT_EQ(robotsRequests(), 1);

  // A day-old file is fetched again; offline mode takes it whatever its age.
  const QByteArray path = file.fileName().toUtf8();
  utimbuf old{};
  old.actime = old.modtime = time(nullptr) - 2 * 86400;
  ASSERT_EQ(utime(path.constData(), &old), 0);
  onWorker([&] {
    Robots offline(QString(), cache);
    offline.setStatic(true);
    EXPECT_FALSE(offline.disallowedDownload(at(QStringLiteral("/public"))));
  });
  EXPECT_EQ(robotsRequests(), 1);
  onWorker([&] {
    Robots robots(QString(), cache);
    EXPECT_TRUE(robots.disallowedDownload(at(QStringLiteral("/public"))));
  });
  EXPECT_EQ(robotsRequests(), 2);

  // Offline without a cache file: everything allowed, nothing fetched.
  onWorker([&] {
    Robots offline(QString(), dir_.filePath(QStringLiteral("Empty")));
    offline.setStatic(true);
    EXPECT_FALSE(offline.disallowedDownload(at(QStringLiteral("/private"))));
  });
  EXPECT_EQ(robotsRequests(), 2);
}

// Hosts looked up in offline mode are looked up again, online, once it
// ends: a host without a cache file is fetched and its rules hold, and a
// stale cache file's rules give way to the fetched ones.
TEST_F(RobotsNetworkTest, LeavingOfflineModeFetchesTheHostsItLookedUp) {
  server_.setRobots(QStringLiteral("127.0.0.1"), "User-agent: *\nDisallow: /private\n");
  for (const bool staleCache : {false, true}) {
    SCOPED_TRACE(staleCache ? "stale cache file" : "no cache file");
    const QString cache = dir_.filePath(staleCache ? QStringLiteral("Stale") : QStringLiteral("None"));
    if (staleCache) {
      ASSERT_TRUE(QDir().mkpath(cache));
      QFile file(cache + QStringLiteral("/127.0.0.1.txt"));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      // The stale rules refuse "/public" and the server's refuse "/private", so each answer below
      // shows which set is in force.
      file.write("User-agent: *\nDisallow: /public\n");
      file.close();
      const QByteArray path = file.fileName().toUtf8();
      utimbuf old{};
      old.actime = old.modtime = time(nullptr) - 2 * 86400;
      ASSERT_EQ(utime(path.constData(), &old), 0);
    }
    const int before = robotsRequests();
    onWorker([&] {
      Robots robots(QString(), cache);
      robots.setStatic(true);
      // `staleCache` doubles as the expected answer: offline, "/public" is refused only when the
      // old file supplies the rule.
      EXPECT_EQ(robots.disallowedDownload(at(QStringLiteral("/public"))), staleCache);
      EXPECT_FALSE(robots.disallowedDownload(at(QStringLiteral("/private/a"))));
      EXPECT_EQ(robotsRequests(), before);
      robots.setStatic(false);
      // Going online again drops what was looked up offline, so this call fetches. The rules from
      // the file must be gone too, or "/public" would still be refused on the next line.
      EXPECT_TRUE(robots.disallowedDownload(at(QStringLiteral("/private/a"))));
      EXPECT_FALSE(robots.disallowedDownload(at(QStringLiteral("/public"))));
      EXPECT_EQ(robotsRequests(), before + 1);
      // Offline again and back: fetched hosts stay fetched.
      robots.setStatic(true);
      robots.setStatic(false);
      EXPECT_TRUE(robots.disallowedDownload(at(QStringLiteral("/private/b"))));
      EXPECT_EQ(robotsRequests(), before + 1);
    });
  }
}

TEST_F(RobotsNetworkTest, UnusableAnswersAllowEverything) {
  onWorker([&] {
    // Each step needs a new object, because a host that has been fetched once is not asked again.
    Robots robots;
    EXPECT_FALSE(robots.disallowedDownload(at(QStringLiteral("/x"))));  // no robots.txt: 404
  });
  server_.setRobots(QStringLiteral("127.0.0.1"), "User-agent: *\nDisallow: /\n");
  server_.setRobotsType(QStringLiteral("127.0.0.1"), "image/png");
  onWorker([&] {
    Robots robots;
    EXPECT_FALSE(robots.disallowedDownload(at(QStringLiteral("/x"))));  // not a text type
  });
  server_.setRobotsType(QStringLiteral("127.0.0.1"), "text/plain; charset=latin1");
  onWorker([&] {
    Robots robots;
    EXPECT_TRUE(robots.disallowedDownload(at(QStringLiteral("/x"))));
  });
  // A dead port: no rules, the host counts as fetched.
  onWorker([&] {
    Robots robots;
    const URL dead = URL::fromString(QStringLiteral("http://127.0.0.1:%1/x").arg(testing::unusedLoopbackPort()));
    EXPECT_FALSE(robots.disallowedDownload(dead));
    EXPECT_FALSE(robots.disallowedDownload(dead));
  });
}

TEST_F(RobotsNetworkTest, OneFetchPerHostAndUndecidedRedirectsMeanwhile) {
  server_.setRobots(QStringLiteral("127.0.0.1"), "User-agent: *\nDisallow: /private\n");
  // The delay keeps the one fetch open long enough to ask disallowedForward while it is still
  // running.
  server_.setRobotsDelay(QStringLiteral("127.0.0.1"), 0.6);
  Robots robots;
  std::atomic<int> disallowed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (robots.disallowedDownload(at(QStringLiteral("/private/%1").arg(i)))) ++disallowed;
    });
  }
  // While the server holds the one fetch.
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return robotsRequests() == 1; })) << "robots.txt never asked for";
  // disallowedForward does not wait for a running fetch. It reports that it cannot tell yet, even
  // for a path that turns out to be allowed.
  EXPECT_EQ(robots.disallowedForward(at(QStringLiteral("/public"))), Robots::kForwardUndecided);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(disallowed.load(), 8);
  EXPECT_EQ(robotsRequests(), 1);
  EXPECT_EQ(robots.disallowedForward(at(QStringLiteral("/public"))), Robots::kForwardAllowed);
  EXPECT_EQ(robots.disallowedForward(at(QStringLiteral("/private/z"))), Robots::kForwardDisallowed);
  // Unlike disallowedDownload, which lets ftp through, a redirect to a URL that is not HTTP is
  // refused.
  EXPECT_EQ(robots.disallowedForward(URL::fromString(QStringLiteral("ftp://127.0.0.1/x"))),
            Robots::kForwardDisallowed);
  EXPECT_EQ(robots.disallowedForward(URL()), Robots::kForwardDisallowed);
  // A host whose robots.txt was never fetched has no rules.
  EXPECT_EQ(robots.disallowedForward(URL::fromString(QStringLiteral("http://never.example/private"))),
            Robots::kForwardAllowed);
}

// Needs a process in which the shared object does not exist yet: the first check expects null, and
// nothing here takes the object away again.
TEST(RobotsTest, SharedInstance) {
  EXPECT_EQ(Robots::currentRobots(), nullptr);
  Robots& shared = Robots::sharedRobotsWithUserAgent(QStringLiteral("agent"), QString());
  // A later call gets the existing object and its arguments have no effect; the agent checked
  // below is still that of the first call.
  EXPECT_EQ(&Robots::sharedRobotsWithUserAgent(QStringLiteral("other"), QStringLiteral("/tmp")), &shared);
  EXPECT_EQ(Robots::currentRobots(), &shared);
  EXPECT_EQ(shared.userAgent(), QStringLiteral("agent"));
}

// RFC 9309's matching, compared with python3-protego where both read the
// rules alike: groups for all robots only, no rule that an allow rule
// overlaps, paths without escapes.
TEST(RobotsTest, AgreesWithProtegoOnRFC9309Examples) {
  const QString text = QStringLiteral(
      "User-agent: *\n"
      "Disallow: /example/\n"
      "Disallow: /*.gif$\n"
      "Disallow: /private\n"
      "Disallow: /tmp$\n"
      "Disallow: /fish*.php\n"
      "Allow: /publications/\n"
      "\n"
      "User-agent: foobot\n"
      "Disallow: /\n");
  const QStringList paths = {
      "/",          "/example/",      "/example/page.html", "/examples",      "/a.gif",         "/a/b.gif",
      "/a.gif/x",   "/a.GIF",         "/private",           "/private.html",  "/privately/x",   "/tmp",
      "/tmp/x",     "/fish.php",      "/fishheads/c.php",   "/Fish.PHP",      "/fish.asp",      "/publications/x",
      "/other",     "/a?b=/example/",
  };
  QJsonArray urls;
  for (const QString& p : paths) urls.append(QStringLiteral("http://h.org") + p);
  QProcess python;
  // Reads the rules and URLs as JSON from standard input and prints one true or false for each
  // URL, in the same order. "orvixbot" has no group in the text, so Protego uses the group for all
  // robots, the one Robots reads too.
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import json,sys\nfrom protego import Protego\n"
                               "d=json.load(sys.stdin)\nr=Protego.parse(d['text'])\n"
                               "print(json.dumps([r.can_fetch(u,'orvixbot') for u in d['urls']]))")});
  ASSERT_TRUE(python.waitForStarted(60000));
  python.write(QJsonDocument(QJsonObject{{"text", text}, {"urls", urls}}).toJson());
  // json.load reads to the end of input, so without this the script would never start its work and
  // waitForFinished would run out its 60 s.
  python.closeWriteChannel();
  ASSERT_TRUE(python.waitForFinished(60000));
  const QJsonArray answers = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  // If the module is missing or the script fails, the output holds no array and the sizes differ;
  // the message then shows what python wrote to standard error.
  ASSERT_EQ(answers.size(), paths.size()) << python.readAllStandardError().toStdString();

  Robots robots;
  robots.addRobots(text, kHost);
  for (qsizetype i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i].toStdString());
    EXPECT_EQ(!robots.disallowedURL(U(paths[i]), kHost, true, nullptr), answers[i].toBool());
  }
}

}  // namespace
}  // namespace orvix::web
