// The scripting interface on a private session bus, called with gdbus,
// downloading loopback pages.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include "testing/proc_net.h"
#include "testing/wait_until.h"
#include "web/client/testing/client_test_support.h"
#include "web/client/download_scripting.h"
#include "web/urls/url.h"

namespace orvix::web {
namespace {

using testing::HelperFolders;
using testing::LogCapture;
using testing::LoopbackServer;

// Checks the free functions alone, with no bus and no server.
TEST(DownloadScriptingRequest, TimeoutURLAndDOIHost) {
  const URL url = URL::fromString(QStringLiteral("https://example.org/a"));
  struct Case {
    // A command time-out and the interval expected from it. 30 and 2.5 lose one second; 1 drops to
    // 0, and 0 and -3 count as none, so those three get the default of 60.
    double command;
    double request;
  } cases[] = {{30, 29}, {1, 60}, {0, 60}, {-3, 60}, {2.5, 1.5}};
  for (const Case& c : cases)
    EXPECT_EQ(scriptingDownloadRequest(url, {}, c.command, QString(), true).timeoutInterval(), c.request) << c.command;

  QStringList invalid;
  // The referrer is a number and so invalid. The empty agent has the right type, so it is not
  // reported but replaced by the default. No method is given, so POST has to follow from the
  // "post" argument.
  const URLRequest request = scriptingDownloadRequest(
      url, {{QStringLiteral("referrer"), 5}, {QStringLiteral("agent"), QStringLiteral("")},
            {QStringLiteral("post"), QStringLiteral("a=1")}},
      30, QLatin1String(CitationAcceptHeader), false, &invalid);
  EXPECT_EQ(invalid, QStringList{QStringLiteral("referrer")});
  EXPECT_EQ(request.HTTPMethod(), QStringLiteral("POST"));
  EXPECT_FALSE(request.userAgent().isEmpty());
  EXPECT_EQ(request.valueForHTTPHeaderField(u"Accept"), QLatin1String(CitationAcceptHeader));

  for (const char* yes : {"https://doi.org/10.1/x", "https://DOI.ORG/10.1/x", "http://dx.Doi.org/10.1/x"})
    EXPECT_TRUE(isDOIResolverURL(URL::fromString(QLatin1String(yes)), QStringLiteral("doi.org"))) << yes;
  // Near misses: a host that ends with the resolver's name without a dot before it, one that only
  // starts with it, and one with the name in its path.
  for (const char* no : {"https://notdoi.org/x", "https://doi.org.evil.test/x", "https://example.org/doi.org"})
    EXPECT_FALSE(isDOIResolverURL(URL::fromString(QLatin1String(no)), QStringLiteral("doi.org"))) << no;

  // Credentials go into the URL; local files and junk give no URL.
  invalid.clear();
  const URL withUser = scriptingURL(QStringLiteral("http://example.org/p#frag"),
                                    {{QStringLiteral("user"), QStringLiteral("bob")},
                                     {QStringLiteral("password"), QStringLiteral("pw")}},
                                    &invalid);
  EXPECT_EQ(withUser.user(), QStringLiteral("bob"));
  EXPECT_EQ(withUser.password(), QStringLiteral("pw"));
  // The "#frag" of the input is cut before parsing.
  EXPECT_TRUE(withUser.fragment().isNull());
  // The list was cleared before the previous call, which had only valid arguments, so "user" must
  // be its single entry.
  const URL numeric = scriptingURL(QStringLiteral("http://example.org/"), {{QStringLiteral("user"), 7}}, &invalid);
  EXPECT_TRUE(numeric.rawUser().isNull());
  EXPECT_EQ(invalid, QStringList{QStringLiteral("user")});
  // A file URL, a bare path and an empty string; the null list also checks that reporting is
  // optional.
  for (const char* bad : {"file:///etc/passwd", "/etc/passwd", ""})
    EXPECT_FALSE(scriptingURL(QLatin1String(bad), {}, nullptr)) << bad;
}

// gdbus against this process's bus connection, with the event loop running
// meanwhile so that the calls are served.
class Bus {
 public:
  // Must be built after the scripting object, which it registers on the session bus.
  explicit Bus(DownloadScripting& scripting) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    EXPECT_TRUE(bus.isConnected());
    EXPECT_TRUE(scripting.registerOn(bus));
    // The connection's unique name is used as the destination, so no service name has to be
    // claimed and a running application cannot answer instead.
    dest_ = bus.baseService();
  }
  // Frees the object path, which the next test's fixture registers again on the same shared
  // connection.
  ~Bus() { QDBusConnection::sessionBus().unregisterObject(QLatin1String(DownloadScriptingObjectPath)); }

  // Returns without waiting, so a test can have several calls open. The arguments are in GVariant
  // text form, such as {'user': <5>}. The caller passes the process on to finish(), which deletes
  // it.
  QProcess* start(const QString& method, const QStringList& args) {
    auto* p = new QProcess();
    p->setProgram(QStringLiteral("gdbus"));
    p->setArguments(QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), dest_,
                                QStringLiteral("--object-path"), QLatin1String(DownloadScriptingObjectPath),
                                QStringLiteral("--method"),
                                QLatin1String(DownloadScriptingInterface) + QLatin1Char('.') + method} +
                    args);
    p->start();
    return p;
  }
  // Waits for gdbus to exit, for at most 60 seconds, and returns all it printed.
  static QString finish(QProcess* p) {
    QElapsedTimer t;
    t.start();
    while (p->state() != QProcess::NotRunning && t.elapsed() < 60000) {
      // This process is also the one that serves the call, so a plain blocking wait would hold up
      // the reply gdbus is waiting for.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      // The short wait keeps the loop from spinning at full speed.
      p->waitForFinished(5);
    }
    // Error replies are printed on standard error, so both streams are joined for tests that look
    // for an error name.
    const QString out = QString::fromUtf8(p->readAllStandardOutput() + p->readAllStandardError()).trimmed();
    delete p;
    return out;
  }
  QString call(const QString& method, const QStringList& args) { return finish(start(method, args)); }

 private:
  QString dest_;
};

// The member order matters. Destruction runs backwards: the bus object unregisters first, then the
// scripting object waits for its downloads, while the client and the server they use still exist.
struct ScriptingFixture {
  explicit ScriptingFixture(DownloadScripting::Options options = {})
      : client(clientOptions()), scripting(client, options), bus(scripting) {}
  static DownloaderClient::Options clientOptions() {
    DownloaderClient::Options o;
    o.helperPath = QStringLiteral(ORVIX_DOWNLOAD_HELPER);
    o.launchWait = 30;
    return o;
  }
  HelperFolders folders;
  LoopbackServer server;
  DownloaderClient client;
  DownloadScripting scripting;
  Bus bus;
};

TEST(DownloadScripting, CommandsOverTheBus) {
  ScriptingFixture f;
  // Each download below needs the server, so the test stops here if it has no port.
  ASSERT_GT(f.server.port(), 0);
  EXPECT_EQ(f.scripting.lastDownloadedURL(), QStringLiteral(""));
  LogCapture log;

  EXPECT_TRUE(f.bus.call(QStringLiteral("DownloadMarkup"), {f.server.url(QStringLiteral("/page.html")), QStringLiteral("{}"),
                                                           QStringLiteral("30")})
                  .contains(QStringLiteral("Loopback page text")));
  // gdbus prints a reply as a GVariant tuple, hence the parentheses and the trailing comma.
  EXPECT_EQ(f.bus.call(QStringLiteral("LastDownloadedURL"), {}),
            QStringLiteral("('%1',)").arg(f.server.url(QStringLiteral("/page.html"))));
  const QString response = f.bus.call(QStringLiteral("LastDownloadedResponse"), {});
  EXPECT_TRUE(response.contains(QStringLiteral("'HTTP-Status': <200>"))) << response.toStdString();
  EXPECT_TRUE(response.contains(QStringLiteral("'Content-Type': <'text/html'>"))) << response.toStdString();

  // Bad URLs: "" for markup, no data for "download URL"; local files are refused.
  EXPECT_EQ(f.bus.call(QStringLiteral("DownloadMarkup"), {QStringLiteral("::no url::"), QStringLiteral("{}"),
                                                         QStringLiteral("0")}),
            QStringLiteral("('',)"));
  // "@ay []" is an empty byte array with its type: a refused URL still gets a reply of the type
  // the method declares.
  EXPECT_EQ(f.bus.call(QStringLiteral("DownloadURL"), {QStringLiteral("file:///etc/hostname"), QStringLiteral("{}"),
                                                      QStringLiteral("0")}),
            QStringLiteral("(@ay [],)"));
  EXPECT_TRUE(log.text().contains(QStringLiteral("download markup from: Invalid URL '::no url::'.")));
  // The page downloaded earlier must be gone from the record, since a call clears it before its
  // URL is checked.
  EXPECT_EQ(f.scripting.lastDownloadedURL(), QStringLiteral(""));

  // JSON: compact text of the value; "" for text that is no JSON.
  EXPECT_EQ(f.bus.call(QStringLiteral("DownloadJSON"), {f.server.url(QStringLiteral("/json")), QStringLiteral("{}"),
                                                       QStringLiteral("0")}),
            QStringLiteral("('{\"title\":\"A paper\",\"year\":2020}',)"));
  // The body is no JSON even when wrapped in an array, so the parse error leads to an empty string
  // rather than a bus error.
  EXPECT_EQ(f.bus.call(QStringLiteral("DownloadJSON"), {f.server.url(QStringLiteral("/notjson")), QStringLiteral("{}"),
                                                       QStringLiteral("0")}),
            QStringLiteral("('',)"));

  // Markup without a charset uses the "encoding" argument.
  EXPECT_TRUE(f.bus.call(QStringLiteral("DownloadMarkup"),
                         {f.server.url(QStringLiteral("/latin1")), QStringLiteral("{'encoding': <'iso-8859-1'>}"),
                          QStringLiteral("0")})
                  .contains(QStringLiteral("café")));

  // An over-long URL is refused with the bus's limits error, nothing runs.
  const QString refused = f.bus.call(QStringLiteral("DownloadMarkup"),
                                     {f.server.url(QStringLiteral("/page.html?")) + QString(70000, u'q'),
                                      QStringLiteral("{}"), QStringLiteral("0")});
  // The 70000 characters of the query alone exceed the limit of 65536, so the call is refused in
  // start() before a worker is used.
  EXPECT_TRUE(refused.contains(QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"))) << refused.toStdString();
}

TEST(DownloadScripting, CredentialsStayPrivate) {
  ScriptingFixture f;
  // Captures the log from before the first call, since the checks at the end cover every call in
  // this test.
  LogCapture log;
  // A number as "user": invalid, and the download runs without credentials.
  EXPECT_EQ(f.bus.call(QStringLiteral("DownloadMarkup"),
                       {f.server.url(QStringLiteral("/auth")), QStringLiteral("{'user': <5>}"), QStringLiteral("0")}),
            QStringLiteral("('none',)"));
  // Read directly from the object, with no other download in between that would reset the error.
  EXPECT_EQ(f.scripting.LastScriptErrorNumber(), -50);
  EXPECT_EQ(f.scripting.LastScriptErrorString(), QStringLiteral("Invalid argument user"));
  // The log names the argument but not its value, even though the value was of the wrong type.
  EXPECT_TRUE(log.text().contains(QStringLiteral("Invalid argument user: '(not shown)'.")));

  // Real credentials are sent, and kept out of the last URL and the log;
  // the last URL is the one after redirects (which drop the credentials on
  // plain http).
  const QString answer = f.bus.call(QStringLiteral("DownloadMarkup"),
                                    {f.server.url(QStringLiteral("/auth")),
                                     QStringLiteral("{'user': <'bob'>, 'password': <'s3cret'>}"), QStringLiteral("0")});
  // The page answers with the credentials header it received, where 'none' means there was none,
  // so this shows that both arguments reached the server.
  EXPECT_EQ(answer, QStringLiteral("('Basic Ym9iOnMzY3JldA==',)"));
  EXPECT_EQ(f.scripting.lastDownloadedURL(), f.server.url(QStringLiteral("/auth")));
  EXPECT_EQ(f.bus.call(QStringLiteral("DownloadMarkup"),
                       {f.server.url(QStringLiteral("/redirect?to=/auth")),
                        QStringLiteral("{'user': <'bob'>, 'password': <'s3cret'>}"), QStringLiteral("0")}),
            QStringLiteral("('none',)"));
  // The redirect's target is recorded, not the "/redirect" address that was asked for.
  EXPECT_EQ(f.scripting.lastDownloadedURL(), f.server.url(QStringLiteral("/auth")));
  // This URL does not parse, so its credentials have to be removed from the text itself before the
  // warning is logged. The numeric password adds an invalid argument to the same call.
  f.bus.call(QStringLiteral("DownloadURL"),
             {QStringLiteral("http://bob:s3cret@[::bad"), QStringLiteral("{'password': <7>}"), QStringLiteral("0")});
  EXPECT_FALSE(log.text().contains(QStringLiteral("s3cret"))) << log.text().toStdString();
  // Logged values stand in single quotes, so this form would appear if the password's value were
  // written out.
  EXPECT_FALSE(log.text().contains(QStringLiteral("'7'")));
}

// Two parts: the Accept header by host, then two downloads that overlap.
TEST(DownloadScripting, DOIHostInAnyCaseAndConcurrentCalls) {
  DownloadScripting::Options options;
  options.doiResolverHost = QStringLiteral("doi.test");
  ScriptingFixture f(options);
  // Made-up hosts reach the loopback server through it as a proxy.
  qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(f.server.port()).toUtf8());
  // An exception list inherited from the environment could send these hosts past the proxy, where
  // their names do not resolve.
  qunsetenv("no_proxy");
  qunsetenv("NO_PROXY");
  // The resolver's host in lower case, in mixed case and as a subdomain. The page reports the
  // request headers as JSON, so the answer shows which Accept value was sent.
  for (const char* host : {"http://doi.test/headers", "http://DOI.Test/headers", "http://dx.doi.TEST/headers"}) {
    const QString out = f.bus.call(QStringLiteral("DownloadJSON"), {QLatin1String(host), QStringLiteral("{}"),
                                                                   QStringLiteral("0")});
    EXPECT_TRUE(out.contains(QStringLiteral("\"accept\":\"application/vnd.citationstyles.csl+json, "
                                            "application/rdf+xml\"")))
        << host << out.toStdString();
  }
  const QString other = f.bus.call(QStringLiteral("DownloadJSON"), {QStringLiteral("http://other.test/headers"),
                                                                   QStringLiteral("{}"), QStringLiteral("0")});
  // Proves that an answer came at all; without it the next check would also pass on an empty
  // reply.
  EXPECT_TRUE(other.contains(QStringLiteral("request-line"))) << other.toStdString();
  EXPECT_FALSE(other.contains(QStringLiteral("citationstyles")));
  // The loopback calls below go straight to the server again, and later tests do not inherit the
  // proxy.
  qunsetenv("http_proxy");

  // A second call is answered while the first still downloads.
  QProcess* slow = f.bus.start(QStringLiteral("DownloadMarkup"), {f.server.url(QStringLiteral("/slow?seconds=3")),
                                                                 QStringLiteral("{}"), QStringLiteral("0")});
  // The timing below means something only once the first download is under way, so the test waits
  // for its connection.
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return orvix::testing::connectedToPort(f.server.port()); }))
      << "the first download never reached the server";
  // Started only now, so the first call's own start-up does not count.
  QElapsedTimer t;
  t.start();
  // gdbus prints bytes in hexadecimal; 0x3c is "<", which an HTML page contains.
  EXPECT_TRUE(f.bus.call(QStringLiteral("DownloadURL"), {f.server.url(QStringLiteral("/page.html")),
                                                        QStringLiteral("{}"), QStringLiteral("0")})
                  .contains(QStringLiteral("0x3c")));
  // The first page takes 3 seconds. Had the second call been queued behind it, it could not finish
  // within 2.5.
  EXPECT_LT(t.elapsed(), 2500);
  // The first call must still be open, which shows that the two really overlapped.
  EXPECT_NE(slow->state(), QProcess::NotRunning);
  // The slow call still gets its own answer, so the replies are not mixed up between calls.
  EXPECT_TRUE(Bus::finish(slow).contains(QStringLiteral("Loopback page text")));
}

TEST(DownloadScripting, PDFThroughTheHelper) {
  ScriptingFixture f;
  // Called directly and not over the bus, so it blocks here and returns the PDF itself. The option
  // is a real boolean, as run() requires.
  const QByteArray pdf = f.scripting.DownloadPDF(f.server.url(QStringLiteral("/page.html")),
                                                 {{QStringLiteral("paginated"), true}}, 0);
  EXPECT_TRUE(pdf.startsWith("%PDF")) << pdf.left(20).toStdString();
  // For a PDF the record holds the requested URL, set by run() itself.
  EXPECT_EQ(f.scripting.lastDownloadedURL(), f.server.url(QStringLiteral("/page.html")));
  f.client.terminateDownloader();
}

}  // namespace
}  // namespace orvix::web
