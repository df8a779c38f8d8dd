#include "app/scripting/web_source_commands.h"
#include "app/scripting/web_source_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>

#include "app/support_paths.h"
#include "platform/log.h"

namespace orvix::app {
namespace {

const QString kPage = QStringLiteral(
    "<html><head><title>Fish &amp; Chips</title></head><body>"
    "<a href=\"pic.PNG\">a</a> <a href=\"pic.png?x=1\">b</a> <a href=\"doc.html\">c</a> "
    "<a href=\"mailto:someone@example.org\">m</a></body></html>");

const QString kFeed = QStringLiteral(
    "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>"
    "<link>http://example.org/</link><description>d</description>"
    "<item><title>Salt &amp;amp; Pepper</title><link>http://example.org/1</link>"
    "<description>One</description></item>"
    "<item><title>Second</title><link>http://example.org/2</link><description>Two</description></item>"
    "</channel></rss>");

// Lines logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    old_ = setLogSink([this](const QByteArray& line) { lines += QString::fromUtf8(line); });
  }
  ~LogCapture() { setLogSink(old_); }
  QString lines;

 private:
  LogSink old_;
};

// The service on the private session bus under the application's name,
// called through gdbus.
class WebSourceBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus_.isConnected()) << "no session bus";
    ASSERT_TRUE(service_.registerOn(bus_));
    ASSERT_TRUE(bus_.registerService(QString::fromLatin1(kSessionBusName)));
  }
  void TearDown() override {
    bus_.unregisterService(QString::fromLatin1(kSessionBusName));
    bus_.unregisterObject(QString::fromLatin1(kWebSourceObjectPath));
  }
  struct Answer {
    int status = -1;
    QString out, err;
  };
  Answer call(const QString& method, const QStringList& arguments) {
    QProcess gdbus;
    QStringList args{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                     QString::fromLatin1(kSessionBusName), QStringLiteral("--object-path"),
                     QString::fromLatin1(kWebSourceObjectPath), QStringLiteral("--method"),
                     QString::fromLatin1(kWebSourceInterface) + u'.' + method};
    gdbus.start(QStringLiteral("gdbus"), args + arguments);
    // The service answers from this thread's event loop.
    for (int i = 0; i < 2000 && !gdbus.waitForFinished(10); ++i) QCoreApplication::processEvents();
    return {gdbus.exitStatus() == QProcess::NormalExit ? gdbus.exitCode() : -1,
            QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(gdbus.readAllStandardError()).trimmed()};
  }
  // A GVariant text literal of a string.
  static QString text(const QString& s) {
    QString escaped = s;
    escaped.replace(u'\\', u"\\\\"_qs).replace(u'\'', u"\\'"_qs).replace(u'\n', u"\\n"_qs);
    return u'\'' + escaped + u'\'';
  }

  QDBusConnection bus_{QString()};
  WebSourceService service_;
};

TEST_F(WebSourceBusTest, TypeFilterAndLoadableLinksWithAndWithoutBase) {
  const QString source = u'<' + text(kPage) + u'>';
  struct Case {
    const char* arguments;
    const char* expected;
  } cases[] = {
      // Without a base the whole string's extension counts: the query drops a link.
      {"{'type': <'png'>}", "(['pic.PNG'],)"},
      // Without a base a mail link stays.
      {"{}", "(['pic.PNG', 'pic.png?x=1', 'doc.html', 'mailto:someone@example.org'],)"},
      // With a base the path's extension counts, whatever the query or the case.
      {"{'baseURL': <'http://example.org/dir/'>, 'type': <'PNG'>}",
       "(['http://example.org/dir/pic.PNG', 'http://example.org/dir/pic.png?x=1'],)"},
      // With a base the mail link cannot be loaded and goes.
      {"{'baseURL': <'http://example.org/dir/'>}",
       "(['http://example.org/dir/pic.PNG', 'http://example.org/dir/pic.png?x=1', "
       "'http://example.org/dir/doc.html'],)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Answer answer = call(QStringLiteral("GetLinks"), {source, QString::fromUtf8(c.arguments)});
    EXPECT_EQ(answer.status, 0) << answer.err.toStdString();
    EXPECT_EQ(answer.out, QString::fromUtf8(c.expected));
  }
  const Answer title = call(QStringLiteral("GetTitle"), {source});
  EXPECT_EQ(title.out, u"('Fish & Chips',)");
}

TEST_F(WebSourceBusTest, WrongTypesAnswerInvalidArgs) {
  LogCapture log;
  Answer answer = call(QStringLiteral("GetLinks"), {QStringLiteral("<42>"), QStringLiteral("{}")});
  EXPECT_NE(answer.status, 0);
  EXPECT_TRUE(answer.err.contains(u"org.freedesktop.DBus.Error.InvalidArgs")) << answer.err.toStdString();
  EXPECT_TRUE(answer.err.contains(u"Invalid argument source"));
  EXPECT_TRUE(log.lines.contains(u"getLinksCommand: (OrvixApplication): Invalid argument source: '42'."))
      << log.lines.toStdString();

  answer = call(QStringLiteral("GetLinks"),
                {u'<' + text(kPage) + u'>', QStringLiteral("{'type': <3>, 'baseURL': <'http://h/'>}")});
  EXPECT_TRUE(answer.err.contains(u"Invalid argument type")) << answer.err.toStdString();
  // A source that is not a variant at all (gdbus would convert it; dbus-send does not).
  QProcess send;
  send.start(QStringLiteral("dbus-send"),
             {QStringLiteral("--session"), QStringLiteral("--print-reply"),
              QStringLiteral("--dest=") + QString::fromLatin1(kSessionBusName), QString::fromLatin1(kWebSourceObjectPath),
              QString::fromLatin1(kWebSourceInterface) + QStringLiteral(".GetTitle"), QStringLiteral("string:plain")});
  for (int i = 0; i < 2000 && !send.waitForFinished(10); ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(send.readAllStandardError().contains("org.freedesktop.DBus.Error.InvalidArgs"));

  // A named argument longer than the bound is refused as a limit.
  answer = call(QStringLiteral("GetLinks"),
                {u'<' + text(kPage) + u'>', QStringLiteral("{'baseURL': <'http://h/%1'>}").arg(QString(70000, u'd'))});
  EXPECT_TRUE(answer.err.contains(u"org.freedesktop.DBus.Error.LimitsExceeded")) << answer.err.left(300).toStdString();
}

TEST_F(WebSourceBusTest, MetadataFromMarkdownWithoutSource) {
  const Answer answer = call(QStringLiteral("GetMetadata"),
                             {QStringLiteral("<''>"), QStringLiteral("{'markdown': <'Title: Notes\\nAuthor: Me\\n\\nBody'>}")});
  EXPECT_EQ(answer.status, 0) << answer.err.toStdString();
  EXPECT_TRUE(answer.out.contains(u"'title': <'Notes'>")) << answer.out.toStdString();
  EXPECT_TRUE(answer.out.contains(u"'author': <'Me'>"));
  // No source and no Markdown: the missing value, an empty dictionary here.
  EXPECT_EQ(call(QStringLiteral("GetMetadata"), {QStringLiteral("<''>")}).out, u"(@a{sv} {},)");
}

TEST_F(WebSourceBusTest, FeedItemsAndInstalledDocumentation) {
  Answer answer = call(QStringLiteral("GetFeeds"), {u'<' + text(kFeed) + u'>'});
  EXPECT_EQ(answer.status, 0) << answer.err.toStdString();
  EXPECT_TRUE(answer.out.contains(u"'title': <'Salt & Pepper'>")) << answer.out.toStdString();
  EXPECT_TRUE(answer.out.contains(u"'html': <'"));
  EXPECT_EQ(answer.out.count(u"'html'"), 2);

  QFile page(QStringLiteral("/usr/share/doc/python3.11/html/index.html"));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << "python3.11-doc is installed by scripts/setup";
  const QString html = QString::fromUtf8(page.readAll());
  const QString source = u'<' + text(html) + u'>';
  EXPECT_EQ(call(QStringLiteral("GetTitle"), {source}).out, u"('3.11.2 Documentation',)");
  // Images made absolute against the base and filtered by the path's extension.
  answer = call(QStringLiteral("GetImages"),
                {source, QStringLiteral("{'baseURL': <'http://docs.example/3/index.html'>, 'type': <'SVG'>}")});
  EXPECT_TRUE(answer.out.startsWith(u"(['http://docs.example/")) << answer.out.toStdString();
  EXPECT_TRUE(answer.out.contains(u"py.svg'"));
  // The icon reference (root-relative as the page reader gives it) resolved against the base.
  answer = call(QStringLiteral("GetFavicon"), {source, QStringLiteral("{'baseURL': <'http://docs.example/3/index.html'>}")});
  EXPECT_EQ(answer.out, u"('http://docs.example/_static/py.svg',)") << answer.out.toStdString();
  // Without any base the reference is answered as it stands.
  EXPECT_EQ(call(QStringLiteral("GetFavicon"), {source}).out, u"('/_static/py.svg',)");
  answer = call(QStringLiteral("GetText"), {source});
  EXPECT_TRUE(answer.out.contains(u"Documentation")) << answer.out.left(200).toStdString();
}

// The handlers as plain functions: empty answers and the shared filter.
TEST(WebSourceCommandsTest, EmptyAnswersAndSharedFilter) {
  ScriptCommand none;
  EXPECT_EQ(getTitleCommand(none), u"");
  EXPECT_FALSE(getTitleCommand(none).isNull());
  EXPECT_TRUE(getLinksCommand(none).isEmpty());
  EXPECT_FALSE(getMetadataCommand(none).has_value());
  EXPECT_FALSE(getRichTextCommand(none).has_value());
  EXPECT_EQ(none.errorNumber, 0);

  ScriptCommand nullSource{QVariant::fromValue(nullptr)};
  EXPECT_TRUE(getImagesCommand(nullSource).isEmpty());
  EXPECT_EQ(nullSource.errorNumber, 0);

  ScriptCommand number{QVariant(42)};
  LogCapture log;
  EXPECT_EQ(getTextCommand(number), u"");
  EXPECT_EQ(number.errorNumber, -50);
  EXPECT_EQ(number.errorString, u"Invalid argument source");
  // Frames ignore a wrong source without an error.
  ScriptCommand frames{QVariant(42)};
  EXPECT_TRUE(getFramesCommand(frames).isEmpty());
  EXPECT_EQ(frames.errorNumber, 0);

  // An invalid base is logged and ignored.
  ScriptCommand badBase{QString(), {{QStringLiteral("baseURL"), QVariant(7)}}};
  EXPECT_EQ(getURLs({QStringLiteral("a.gif")}, QString(), badBase), QStringList{QStringLiteral("a.gif")});
  EXPECT_TRUE(log.lines.contains(u"WARNING: Invalid baseURL argument: 7"));
  EXPECT_EQ(badBase.errorNumber, 0);

  // Metadata: relative image and URL entries made absolute against the base.
  ScriptCommand meta{QStringLiteral("<html><head><meta property=\"og:image\" content=\"/i.png\">"
                                    "<title>T</title></head><body>x</body></html>"),
                     {{QStringLiteral("baseURL"), QStringLiteral("http://example.org/a/")}}};
  const auto properties = getMetadataCommand(meta);
  ASSERT_TRUE(properties.has_value());
  for (auto it = properties->begin(); it != properties->end(); ++it) {
    if (it.key().endsWith(u"image")) {
      EXPECT_EQ(it.value().toString(), u"http://example.org/i.png");
    }
  }

  // Rich text answers HTML with the page's text.
  ScriptCommand rich{QStringLiteral("<p>Hello <b>bold</b> world</p>")};
  const auto htmlText = getRichTextCommand(rich);
  ASSERT_TRUE(htmlText.has_value());
  EXPECT_TRUE(htmlText->contains(u"bold"));
  EXPECT_TRUE(htmlText->contains(u"font-weight"));
}

}  // namespace
}  // namespace orvix::app
