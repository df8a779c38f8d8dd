// The real `orvixgetd`, started with private XDG folders and talked to over
// the helper transport, rendering pages from a loopback HTTP server.
#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <atomic>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "download-helper/download_helper.h"
#include "services/contracts/download_helper_contract.h"
#include "extraction/pdf_toolkit/pdf_document.h"
#include "extraction/web_archive.h"
#include "services/defaults.h"
#include "services/helper_task.h"
#include "services/helper_transport.h"
#include "testing/proc_net.h"
#include "testing/wait_until.h"
#include "web/transport/http_request.h"

namespace orvix::download_helper {
namespace {

using services::HelperConnection;
namespace rq = request;

// The longest wait for a helper to come up or to end once told to: a bound
// for a helper that never does, not a delay (each wait ends with its
// condition). A loaded machine makes the page engine slowly.
constexpr int kHelperDeadlineMs = 120000;

// The background queue's time-out for a page (ORVIX_SNAPSHOT_TIMEOUT), which
// BackgroundQueueStoresAndFreesHungSlots waits for: long enough that the
// test has queued its pages and asked about them before the first hung
// page's time-out, also on a machine many times slower than a quiet one,
// where making the web engine for the first page holds the helper for
// seconds and its timers fire as soon as it is free.
constexpr int kSnapshotTimeoutSeconds = 60;

// The system's Python, not a version-manager shim that may take seconds to
// start on a loaded machine.
QString python() {
  return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

QByteArray run(const QString& program, const QStringList& args, QByteArray input = {}) {
  QProcess p;
  p.start(program, args);
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(60000);
  return p.readAllStandardOutput() + p.readAllStandardError();
}

// A green page that clicks two download links while it loads.
QByteArray downloadMarkup() {
  return "<html><head><title>Downloads</title></head><body style='margin:0;background:#00c000'>"
         "<div style='height:900px'>Green words</div><a id='p' download href='pic.png'>p</a>"
         "<a id='d' download href='doc.pdf'>d</a>"
         "<script>document.getElementById('p').click(); document.getElementById('d').click();</script></body></html>";
}

bool isGreenAtCentre(const QImage& picture) {
  if (picture.isNull()) return false;
  const QRgb c = picture.pixel(picture.width() / 2, picture.height() / 2);
  return qGreen(c) > 150 && qRed(c) < 80 && qBlue(c) < 80;
}

bool isRedAtCentre(const QImage& picture) {
  if (picture.isNull()) return false;
  const QRgb c = picture.pixel(picture.width() / 2, picture.height() / 2);
  return qRed(c) > 150 && qGreen(c) < 100 && qBlue(c) < 100;
}

// The folder, the environment and the loopback server shared by the tests.
class Environment {
 public:
  Environment() {
    root_.setAutoRemove(true);
    for (const char* sub : {"home", "cache", "config", "data", "runtime", "pages"}) QDir(root_.path()).mkpath(QLatin1String(sub));
    QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", path("home").toUtf8());
    qputenv("XDG_CACHE_HOME", path("cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
    qputenv("XDG_DATA_HOME", path("data").toUtf8());  // the helpers' logs
    qputenv("XDG_RUNTIME_DIR", path("runtime").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVIX_SNAPSHOT_TIMEOUT", QByteArray::number(kSnapshotTimeoutSeconds));
    // The engine's own sandbox cannot run as root; tests as root only.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    writePages();
    server_.setProgram(python());
    server_.setArguments({QStringLiteral(ORVIX_SOURCE_DIR "/src/download-helper/testdata/page_server.py"), path("pages")});
    server_.start();
    server_.waitForReadyRead(60000);
    port_ = server_.readLine().trimmed().toInt();
  }
  ~Environment() {
    server_.closeWriteChannel();
    if (!server_.waitForFinished(3000)) server_.kill(), server_.waitForFinished(3000);
  }

  QString path(const char* sub) const { return QDir(root_.path()).filePath(QLatin1String(sub)); }
  QString url(const QString& page) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(page); }
  int port() const { return port_; }

 private:
  void write(const char* name, const QByteArray& text) {
    QFile f(QDir(path("pages")).filePath(QLatin1String(name)));
    f.open(QIODevice::WriteOnly);
    f.write(text);
  }
  void writePages() {
    write("long.html",
          "<html><head><title>Long page</title><meta name='description' content='A tall blue page'>"
          "<meta name='author' content='Page Author'></head><body style='margin:0'>"
          "<div style='height:3000px;background:#3060c0;color:white'>Orvix long page text</div></body></html>");
    write("short.html",
          "<html><head><title>Short</title></head><body style='margin:0'>"
          "<div style='height:400px;background:#c03030'>Short page words</div></body></html>");
    write("white.html", "<html><head><title>White</title></head><body></body></html>");
    write("black.html",
          "<html><head><title>Black</title></head><body style='margin:0;background:black'>"
          "<div style='height:600px'></div></body></html>");
    // The first printed page is empty; the words come on the second.
    write("late.html",
          "<html><head><title>Late</title></head><body style='margin:0'>"
          "<div style='height:1400px'></div><p style='font-size:40px'>Words further down</p></body></html>");
    QImage pic(20, 20, QImage::Format_RGB32);
    pic.fill(Qt::green);
    pic.save(QDir(path("pages")).filePath(QStringLiteral("pic.png")));
    write("note.html",
          "<html class='modal-open'><head><title>Note</title></head><body class='modal-open'>"
          "<div id='onetrust-consent-sdk' style='position:fixed;inset:0'>Accept our cookies</div>"
          "<p>Article body text</p><input type='checkbox' id='c'><input type='checkbox' id='d'>"
          "<img src='pic.png' srcset='pic.png 2x'>"
          "<a href='file:///etc/hostname'>local</a><img src='file:///etc/hostname'>"
          "<script>document.getElementById('c').checked = true;</script></body></html>");
    // A note's page: a linked style sheet, a relative link, a lazy image and
    // a noscript fallback.
    write("style.css", "p.styled { color: rgb(1, 2, 3); }\n#intro { font-weight: bold; }\n");
    write("styled.html",
          "<html><head><title>Styled</title><link rel='stylesheet' href='style.css'>"
          "<style>em { color: rgb(4, 5, 6); }</style></head><body>"
          "<p class='styled'>Styled words</p><p id='intro' style='margin-left: 3px'>Intro words</p>"
          "<a href='other.html'>Other page</a>"
          "<img class='lazy' data-src='lazy.png' width='40' height='30'>"
          "<noscript><img id='fallback' src='pic.png' alt='Fallback picture'></noscript></body></html>");
    // Starts two downloads by script while it loads: a picture and a PDF.
    write("download.html", downloadMarkup());
    // Red on screen, blue in print.
    write("media.html",
          "<html><head><title>Media</title><style>body { margin: 0 } div { height: 600px }"
          " @media screen { div { background: #e00000 } } @media print { div { background: #0000e0 } }"
          "</style></head><body><div>Media words</div></body></html>");
    // One child frame showing a PDF; two such frames.
    write("frame1.html", "<html><head><title>One frame</title></head><body><iframe src='doc.pdf'></iframe></body></html>");
    write("frame2.html",
          "<html><head><title>Two frames</title></head><body style='margin:0;background:#00c000'>"
          "<div style='height:300px'>Two frames</div><iframe src='doc.pdf'></iframe><iframe src='doc.pdf'></iframe>"
          "</body></html>");
    // A page that already is a note: its own style element and class stay.
    write("isnote.html",
          "<html><head><meta name='VX:isEditableNote' content='yes'><title>A note</title>"
          "<style>.k { color: rgb(7, 8, 9) }</style></head><body><p class='k'>Note words</p></body></html>");
    // Pictures that load when the page scrolls to them, or when they come
    // into view.
    write("lazy.html",
          "<html><head><title>Lazy</title></head><body style='margin:0'><div style='height:2000px'>Top words</div>"
          "<img id='late' data-src='pic.png' width='40' height='30' alt='Scrolled picture'>"
          "<img id='seen' data-src='pic.png' width='40' height='30' alt='Seen picture'>"
          "<script>addEventListener('scroll', function () { var i = document.getElementById('late');"
          " if (!i.getAttribute('src') && i.getBoundingClientRect().top < innerHeight) i.src = i.dataset.src; });"
          "new IntersectionObserver(function (entries, observer) { entries.forEach(function (e) {"
          " if (e.isIntersecting) { e.target.src = e.target.dataset.src; observer.unobserve(e.target); } }); })"
          ".observe(document.getElementById('seen'));</script></body></html>");
    write("red.html", "<html><head><title>Red</title></head><body style='margin:0;background:#e00000'>"
                      "<div style='height:900px'>Red target page</div></body></html>");
    // Served through "slow/": blue at the top and red below the mark, up to
    // which the head form sends it at once (past the engine's first look
    // at 1024 bytes).
    const QByteArray padding = "<!--" + QByteArray(1500, 'x') + "-->";
    write("slow.html", "<html><head><title>Slow</title></head><body style='margin:0'>"
                       "<div style='height:300px;background:#3060c0'>Slow head</div>" + padding +
                       "<!--rest--><div style='height:900px;background:#c03030'>Slow rest</div></body></html>");
    // Green up to the mark; the rest never comes in time.
    write("partial.html", "<html><head><title>Partial</title></head><body style='margin:0'>"
                          "<div style='height:900px;background:#00c000'>Green part</div>" + padding +
                          "<!--rest--><p>The rest</p></body></html>");
    // Reloads itself 300 ms after each load, without end.
    write("reloads.html", "<html><head><title>Reloads</title></head><body style='margin:0;background:#00c000'>"
                          "<div style='height:900px'>Reloading</div><script>addEventListener('load', function () {"
                          " setTimeout(function () { location.reload(); }, 300); });</script></body></html>");
    // Moves on 300 ms after its load to a red page that answers after 3 s.
    write("moves.html", "<html><head><title>Moves</title></head><body style='margin:0;background:#00c000'>"
                        "<div style='height:900px'>Before the move</div><script>addEventListener('load', function () {"
                        " setTimeout(function () { location.replace('slow/red.html?seconds=3'); }, 300); });"
                        "</script></body></html>");
    // White with one black speck; white with grey dots scattered all over.
    write("speck.html", "<html><head><title>Speck</title></head><body style='margin:0'><div style='height:600px'></div>"
                        "<div style='position:absolute;left:500px;top:300px;width:4px;height:4px;background:black'>"
                        "</div></body></html>");
    write("dots.html", "<html><head><title>Dots</title></head><body style='margin:0'><div style='height:600px;"
                       "background-image:radial-gradient(#808080 1px, transparent 1px);background-size:24px 24px'>"
                       "</div></body></html>");
    // A document that is a PDF: one red page of 300 x 400 points.
    {
      QPdfWriter pdf(QDir(path("pages")).filePath(QStringLiteral("doc.pdf")));
      pdf.setPageSize(QPageSize(QSizeF(300, 400), QPageSize::Point));
      pdf.setPageMargins(QMarginsF());
      pdf.setResolution(72);
      QPainter painter(&pdf);
      painter.fillRect(QRect(0, 0, 300, 400), QColor(220, 0, 0));
    }
  }

  QTemporaryDir root_;
  QProcess server_;
  int port_ = 0;
};

Environment* env = nullptr;

// One running helper.
class Helper {
 public:
  Helper() {
    process_.setProgram(QStringLiteral(ORVIX_DOWNLOAD_HELPER));
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start();
  }
  ~Helper() {
    end();
    if (qEnvironmentVariableIsSet("ORVIX_TEST_VERBOSE")) fprintf(stderr, "%s", process_.readAll().constData());
  }
  // Tells a running helper to end and waits for it (killed when it stays):
  // empty when it ended with status 0, else how it ended.
  std::string end() {
    if (process_.state() == QProcess::NotRunning) return ended_;
    // One no test reached yet is reached first (it answers once it listens).
    if (connection()) connection_->send(rq::Terminate);
    if (!process_.waitForFinished(kHelperDeadlineMs)) {
      process_.kill();
      process_.waitForFinished(3000);
      return ended_ = "it did not end when told to";
    }
    if (process_.exitStatus() == QProcess::CrashExit)
      ended_ = "it ended on signal " + std::to_string(process_.exitCode());
    else if (process_.exitCode() != 0)
      ended_ = "it ended with status " + std::to_string(process_.exitCode());
    return ended_;
  }
  // Connects, waiting for the helper to register its name, and waits for
  // its engine (cookies are taken once the engine is made).
  HelperConnection* connection() {
    QElapsedTimer t;
    t.start();
    while (!connection_ && t.elapsed() < kHelperDeadlineMs && process_.state() != QProcess::NotRunning) {
      connection_ = HelperConnection::connectToHelper(DownloadHelperContract);
      if (!connection_) QThread::msleep(50);
      if (connection_) connection_->call(rq::AddCookies, QCborArray{QCborArray{}});
    }
    return connection_.get();
  }
  QCborValue call(const char* name, const QCborArray& args) {
    QElapsedTimer t;
    t.start();
    Result<QCborValue> r = connection()->call(name, args);
    if (t.elapsed() > 5000) fprintf(stderr, "SLOW %s %lld\n", name, (long long)t.elapsed());
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().text.toStdString());
    return r.ok() ? *r : QCborValue(QCborSimpleType::Undefined);
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
  std::unique_ptr<HelperConnection> connection_;
  std::string ended_;
};

// How a child that has ended ended ("status N" or "signal N"), read
// without reaping it; "running" while it runs.
std::string endOfChild(pid_t pid) {
  siginfo_t info{};
  if (pid <= 0 || ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "unknown";
  if (info.si_pid == 0) return "running";
  return (info.si_code == CLD_EXITED ? "status " : "signal ") + std::to_string(info.si_status);
}

QCborValue nil() { return QCborValue(nullptr); }
QCborArray size(int w, int h) { return QCborArray{w, h}; }

QImage image(const QCborValue& data) {
  QByteArray bytes = data.toByteArray();
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer, "tiff");
  return reader.read();
}

bool isBlank(const QImage& i) {
  const QImage s = i.scaled(32, 32).convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (qRed(s.pixel(x, y)) < 250 || qBlue(s.pixel(x, y)) < 250) return false;
  return true;
}

QString writeTemp(const QTemporaryDir& dir, const char* name, const QByteArray& data) {
  const QString p = dir.filePath(QLatin1String(name));
  QFile f(p);
  f.open(QIODevice::WriteOnly);
  f.write(data);
  return p;
}

// Environment variables set for one test, put back however it ends.
struct OwnFolders {
  std::vector<std::pair<const char*, QByteArray>> saved;
  OwnFolders(std::initializer_list<std::pair<const char*, QString>> folders)
      : OwnFolders(std::vector<std::pair<const char*, QString>>(folders)) {}
  explicit OwnFolders(const std::vector<std::pair<const char*, QString>>& folders) {
    for (const auto& [name, path] : folders) {
      saved.emplace_back(name, qgetenv(name));
      qputenv(name, path.toUtf8());
    }
  }
  ~OwnFolders() {
    for (const auto& [name, value] : saved) qputenv(name, value);
  }
};

// Fresh XDG folders of its own for a helper started beside the shared one
// (which holds the store and the socket of the usual folders), with any
// further variables; all put back however the test ends.
struct PrivateFolders {
  QTemporaryDir caches, config, runtime, data;
  std::optional<OwnFolders> set;
  explicit PrivateFolders(std::initializer_list<std::pair<const char*, QString>> more = {}) {
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    std::vector<std::pair<const char*, QString>> all{{"XDG_CACHE_HOME", caches.path()},
                                                     {"XDG_CONFIG_HOME", config.path()},
                                                     {"XDG_RUNTIME_DIR", runtime.path()},
                                                     {"XDG_DATA_HOME", data.path()}};
    all.insert(all.end(), more.begin(), more.end());
    set.emplace(all);
  }
};

class DownloadHelperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env = new Environment;
    helper = new Helper;
  }
  static void TearDownTestSuite() {
    // The helper the tests used ends as it should once told to.
    if (const std::string ended = helper->end(); !ended.empty()) ADD_FAILURE() << "The shared helper: " << ended;
    delete helper;
    delete env;
    helper = nullptr;
    env = nullptr;
  }
  static Helper* helper;
};
Helper* DownloadHelperTest::helper = nullptr;

TEST_F(DownloadHelperTest, LongAndPaginatedPDFsOfAPage) {
  ASSERT_GT(env->port(), 0);
  ASSERT_NE(helper->connection(), nullptr) << helper->process().readAll().toStdString();
  QTemporaryDir dir;
  for (const int width : {1024, 100}) {
    const QCborValue answer = helper->call(rq::DownloadPDFFull, {env->url("long.html"), nil(), nil(), nil(), true,
                                                                 true, false, nil(), false, width});
    const QByteArray pdf = answer.toMap()[QLatin1String(reply::Result)].toByteArray();
    ASSERT_TRUE(pdf.startsWith("%PDF")) << width;
    EXPECT_EQ(answer.toMap()[QLatin1String(reply::PageTitle)].toString(), QStringLiteral("Long page"));
    EXPECT_EQ(answer.toMap()[QLatin1String(reply::MIMEType)].toString(), QStringLiteral("text/html"));
    const QString file = writeTemp(dir, "long.pdf", pdf);
    const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {file}));
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+)")).match(info);
    ASSERT_TRUE(m.hasMatch());
    EXPECT_NEAR(m.captured(1).toDouble(), std::max(width, 256), 1.0);
    EXPECT_GT(m.captured(2).toDouble(), 1000);
    EXPECT_TRUE(run(QStringLiteral("pdftotext"), {file, QStringLiteral("-")}).contains("Orvix long page text"));
    // Stamped with the application as creator and the properties of the page's head.
    for (const char* line : {"Creator:\\s+ORVIXvesmor Nollet\\n", "Title:\\s+Long page\\n",
                             "Subject:\\s+A tall blue page\\n", "Author:\\s+Page Author\\n"}) {
      EXPECT_TRUE(info.contains(QRegularExpression(QLatin1String(line)))) << line << "\n" << info.toStdString();
    }
  }
  const QCborValue paged =
      helper->call(rq::DownloadPDF, {env->url("long.html"), nil(), nil(), false, true, 1024});
  const QString file = writeTemp(dir, "paged.pdf", paged.toMap()[QLatin1String(reply::Result)].toByteArray());
  const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {file}));
  const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
  EXPECT_GE(pages.captured(1).toInt(), 2) << info.toStdString();
  // Markup given instead of a URL is stamped from that markup.
  const QByteArray given =
      helper->call(rq::DownloadPDFFull, {QStringLiteral("https://example.org/"), nil(), nil(),
                                         QStringLiteral("<html><head><title>Given</title></head><body><h1>Given words</h1></body></html>"),
                                         false, false, false, nil(), false, 1024})
          .toMap()[QLatin1String(reply::Result)]
          .toByteArray();
  ASSERT_TRUE(given.startsWith("%PDF"));
  const QString givenInfo = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {writeTemp(dir, "given.pdf", given)}));
  EXPECT_TRUE(givenInfo.contains(QRegularExpression(QStringLiteral("Title:\\s+Given\\n")))) << givenInfo.toStdString();
}

// A PDF is kept when any of its pages shows something; white and black
// pages show nothing.
TEST_F(DownloadHelperTest, PDFsWhosePagesShowNothingAreNone) {
  ASSERT_NE(helper->connection(), nullptr);
  struct Case {
    const char* page;
    bool paginated;
    bool kept;
  };
  // A speck on a white page is one of the few stray pixels a white page may
  // have; grey dots all over are no white page.
  for (const Case& c : {Case{"white.html", false, false}, Case{"black.html", false, false},
                        Case{"late.html", true, true}, Case{"short.html", false, true},
                        Case{"speck.html", false, false}, Case{"dots.html", false, true}}) {
    const QByteArray pdf = helper->call(rq::DownloadPDF, {env->url(QLatin1String(c.page)), nil(), nil(), false, c.paginated, 1024})
                               .toMap()[QLatin1String(reply::Result)]
                               .toByteArray();
    EXPECT_EQ(pdf.startsWith("%PDF"), c.kept) << c.page;
  }
}

TEST_F(DownloadHelperTest, SnapshotsHaveTheirSizeAndBlankPagesGiveNone) {
  ASSERT_NE(helper->connection(), nullptr);
  // A page 1024 wide and 3000 tall: its top 1024 x 1024 square fitted into
  // the size, or the whole page fitted into it.
  struct Case {
    const char* request;
    QSize thumb, expected;
  };
  for (const Case& c : {Case{rq::DownloadSnapshot, {200, 200}, {200, 200}},
                        Case{rq::DownloadSnapshot, {768, 576}, {576, 576}},
                        Case{rq::DownloadFullSnapshot, {256, 256}, {87, 256}}}) {
    const QImage picture =
        image(helper->call(c.request, {env->url("long.html"), size(c.thumb.width(), c.thumb.height())}));
    EXPECT_EQ(picture.size(), c.expected) << c.request << " " << c.thumb.width() << "x" << c.thumb.height();
    EXPECT_FALSE(isBlank(picture)) << c.request;
  }
  // A page shorter than wide is fitted whole: 1024 x 400 into 256 x 256.
  EXPECT_EQ(image(helper->call(rq::DownloadSnapshot, {env->url("short.html"), size(256, 256)})).size(), QSize(256, 100));
  // Full size without a thumbnail size.
  const QImage whole = image(helper->call(rq::DownloadFullSnapshotFull,
                                          {env->url("short.html"), nil(), nil(), nil(), 1024, 30.0}));
  EXPECT_EQ(whole.width(), 1024);
  EXPECT_NEAR(whole.height(), 400, 2);
  // All white, an empty body, a page that is not there, an unusable URL.
  EXPECT_TRUE(helper->call(rq::DownloadSnapshot, {env->url("white.html"), size(768, 576)}).isNull());
  EXPECT_TRUE(helper->call(rq::DownloadSnapshot, {QStringLiteral("127.0.0.1/long.html"), size(768, 576)}).isNull());
  EXPECT_TRUE(helper->call(rq::DownloadSnapshot, {QStringLiteral("ftp://127.0.0.1/x"), size(768, 576)}).isNull());
  // Markup rendered from a string.
  const QImage preview = image(helper->call(
      rq::SnapshotPreviewForHTML, {QStringLiteral("<body style='background:#080'>hi</body>"), nil(), size(400, 300)}));
  EXPECT_EQ(preview.width(), 400);  // a short page: as tall as its content
  EXPECT_LT(preview.height(), 300);
  EXPECT_FALSE(isBlank(preview));
}

TEST_F(DownloadHelperTest, WebArchivesReadBackAndPreview) {
  ASSERT_NE(helper->connection(), nullptr);
  const QCborMap answer = helper->call(rq::DownloadWebArchiveWithSnapshot,
                                       {env->url("note.html"), nil(), nil(), true, true, true, false, size(200, 150)})
                              .toMap();
  const QByteArray data = answer[QLatin1String(reply::Result)].toByteArray();
  const std::optional<extraction::WebArchive> archive = extraction::WebArchive::fromData(data);
  ASSERT_TRUE(archive.has_value());
  EXPECT_EQ(archive->baseURL(), env->url("note.html"));
  EXPECT_TRUE(archive->documentSource().contains(QStringLiteral("Article body text")));
  EXPECT_NE(archive->getSubresourceForURL(env->url("pic.png")), nullptr);
  EXPECT_EQ(image(answer[QLatin1String(reply::Snapshot)]).width(), 200);
  // The system's own property-list tool reads it too.
  QTemporaryDir dir;
  const QByteArray xml = run(QStringLiteral("plistutil"), {QStringLiteral("-i"), writeTemp(dir, "a.webarchive", data)});
  EXPECT_TRUE(xml.contains("WebMainResource")) << xml.left(300).toStdString();
  // A preview of the archive; data that is no archive previews to nothing.
  EXPECT_FALSE(image(helper->call(rq::SnapshotPreviewForWebArchive, {data, size(400, 300)})).isNull());
  EXPECT_TRUE(helper->call(rq::SnapshotPreviewForWebArchive, {QByteArray("not an archive"), size(400, 300)}).isNull());
  EXPECT_TRUE(helper->call(rq::SnapshotPreviewForWebArchive, {nil(), size(400, 300)}).isNull());
}

TEST_F(DownloadHelperTest, NotesAreOneCleanFileWithoutLocalReferences) {
  ASSERT_NE(helper->connection(), nullptr);
  const QCborMap answer = helper->call(rq::DownloadFormattedNote, {env->url("note.html"), nil(), nil(), nil(), true,
                                                                   false, false, nil()})
                              .toMap();
  const QString markup = QString::fromUtf8(answer[QLatin1String(reply::Result)].toByteArray());
  ASSERT_TRUE(markup.contains(QStringLiteral("Article body text"))) << markup.toStdString();
  EXPECT_FALSE(markup.contains(QStringLiteral("Accept our cookies")));
  EXPECT_FALSE(markup.contains(QStringLiteral("modal-open")));
  EXPECT_TRUE(markup.contains(QRegularExpression(QStringLiteral("id=\"c\"[^>]*checked|checked[^>]*id=\"c\""))));
  EXPECT_FALSE(markup.contains(QRegularExpression(QStringLiteral("id=\"d\"[^>]*checked|checked[^>]*id=\"d\""))));
  EXPECT_TRUE(markup.contains(QStringLiteral("src=\"data:image/png;base64,")));
  EXPECT_FALSE(markup.contains(QStringLiteral("srcset")));
  EXPECT_FALSE(markup.contains(QStringLiteral("file:")));
  EXPECT_EQ(answer[QLatin1String(reply::PageTitle)].toString(), QStringLiteral("Note"));
}

// A saved note stands alone: the page's style sheet is inline, its
// relative links are absolute, lazily loaded images point at their real
// address and noscript fallbacks are real markup.
TEST_F(DownloadHelperTest, NotesKeepTheirStylesAndAbsoluteLinks) {
  ASSERT_NE(helper->connection(), nullptr);
  const QString note = QString::fromUtf8(
      helper->call(rq::DownloadFormattedNote, {env->url("styled.html"), nil(), nil(), nil(), false, false, false, nil()})
          .toMap()[QLatin1String(reply::Result)]
          .toByteArray());
  ASSERT_TRUE(note.contains(QStringLiteral("Styled words"))) << note.toStdString();
  const QRegularExpression inlineRule(QStringLiteral("<style><!--\\s*p\\.styled \\{ color: rgb\\(1, 2, 3\\); \\}"));
  EXPECT_TRUE(note.contains(inlineRule)) << note.toStdString();
  // The elements keep what the inlined rules select; the page's own style
  // element and linked sheet are gone (their rules are in the one block).
  EXPECT_TRUE(note.contains(QStringLiteral("<p class=\"styled\">Styled words"))) << note.toStdString();
  EXPECT_TRUE(note.contains(QRegularExpression(QStringLiteral("<p id=\"intro\" style=\"margin-left: 3px;?\">Intro"))))
      << note.toStdString();
  EXPECT_TRUE(note.contains(QStringLiteral("#intro { font-weight: bold; }")));
  EXPECT_EQ(note.count(QStringLiteral("em { color: rgb(4, 5, 6); }")), 1) << note.toStdString();
  EXPECT_EQ(note.count(QStringLiteral("<style")), 1) << note.toStdString();
  EXPECT_FALSE(note.contains(QStringLiteral("stylesheet"))) << note.toStdString();
  EXPECT_FALSE(note.contains(QStringLiteral("href=\"style.css\""))) << note.toStdString();
  EXPECT_TRUE(note.contains(QStringLiteral("href=\"%1\"").arg(env->url("other.html")))) << note.toStdString();
  EXPECT_FALSE(note.contains(QStringLiteral("href=\"other.html\"")));
  EXPECT_TRUE(note.contains(QStringLiteral("data-src=\"%1\"").arg(env->url("lazy.png")))) << note.toStdString();
  // The fallback picture is real markup, not escaped text.
  EXPECT_TRUE(note.contains(QRegularExpression(QStringLiteral("<img [^>]*alt=\"Fallback picture\""))))
      << note.toStdString();
  EXPECT_FALSE(note.contains(QStringLiteral("&lt;img")));
}

// Pictures a page loads only when it is scrolled to them, or when they
// come into view, are embedded in its note: the page settles in a view of
// its own, which the settle wait scrolls.
TEST_F(DownloadHelperTest, LazilyLoadedPicturesAreEmbeddedInNotes) {
  ASSERT_NE(helper->connection(), nullptr);
  const QString note = QString::fromUtf8(
      helper->call(rq::DownloadFormattedNote, {env->url("lazy.html"), nil(), nil(), nil(), false, false, false, nil()})
          .toMap()[QLatin1String(reply::Result)]
          .toByteArray());
  ASSERT_TRUE(note.contains(QStringLiteral("Top words"))) << note.toStdString();
  for (const char* alt : {"Scrolled picture", "Seen picture"}) {
    const QRegularExpressionMatch tag =
        QRegularExpression(QStringLiteral("<img [^>]*alt=\"%1\"[^>]*>").arg(QLatin1String(alt))).match(note);
    ASSERT_TRUE(tag.hasMatch()) << alt << "\n" << note.toStdString();
    EXPECT_TRUE(tag.captured().contains(QStringLiteral("src=\"data:image/png;base64,"))) << tag.captured().toStdString();
  }
}

// Markup given as a string shows itself: a script changing the location, a
// refresh and a form submitted by script leave it where it is.
TEST_F(DownloadHelperTest, GivenMarkupNeverNavigatesAway) {
  ASSERT_NE(helper->connection(), nullptr);
  const QString red = env->url("red.html");
  const QString green = QStringLiteral("<body style='margin:0;background:#00c000'><div style='height:900px'>Green words</div>");
  struct Case {
    const char* name;
    QString markup;
  };
  const Case cases[] = {
      {"script", QStringLiteral("<html><head><script>location.replace(%1);</script></head>%2</body></html>")
                     .arg(QStringLiteral("'") + red + QStringLiteral("'"), green)},
      {"refresh", QStringLiteral("<html><head><meta http-equiv='refresh' content='0;url=%1'></head>%2</body></html>")
                      .arg(red, green)},
      {"form", QStringLiteral("<html><head></head>%2<form action='%1'><input name='q' value='x'></form>"
                              "<script>document.forms[0].submit();</script></body></html>")
                   .arg(red, green)},
  };
  const auto isGreen = isGreenAtCentre;
  for (const Case& c : cases) {
    const QImage preview =
        image(helper->call(rq::SnapshotPreviewForHTML, {c.markup, env->url("base.html"), size(400, 300)}));
    EXPECT_TRUE(isGreen(preview)) << c.name << " " << preview.width() << "x" << preview.height() << " "
                                  << (preview.isNull() ? 0u : preview.pixel(preview.width() / 2, preview.height() / 2));
    // A formatted note of the markup alone: its own words, not the target's.
    const QString note = QString::fromUtf8(helper->call(rq::DownloadFormattedNote,
                                                        {nil(), nil(), nil(), c.markup, false, false, false, nil()})
                                               .toMap()[QLatin1String(reply::Result)]
                                               .toByteArray());
    EXPECT_TRUE(note.contains(QStringLiteral("Green words"))) << c.name << ": " << note.toStdString();
    EXPECT_FALSE(note.contains(QStringLiteral("Red target page"))) << c.name;
  }
  // The same target loaded as a page is no problem: it is the control.
  EXPECT_FALSE(isGreen(image(helper->call(rq::DownloadSnapshot, {red, size(400, 300)}))));
}

// A PDF or an image that is itself the page is passed through: the PDF of a
// PDF is that PDF, its snapshot its first page; an image's snapshot is the
// image.
TEST_F(DownloadHelperTest, PDFAndImageDocumentsPassThrough) {
  ASSERT_NE(helper->connection(), nullptr);
  QFile file(QDir(env->path("pages")).filePath(QStringLiteral("doc.pdf")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray own = file.readAll();
  const QCborMap answer = helper->call(rq::DownloadPDFWithSnapshot, {env->url("doc.pdf"), nil(), nil(), true, true,
                                                                     true, size(150, 150), false, 1024})
                              .toMap();
  EXPECT_EQ(answer[QLatin1String(reply::Result)].toByteArray(), own);
  EXPECT_EQ(answer[QLatin1String(reply::MIMEType)].toString(), QStringLiteral("application/pdf"));
  // The first page (300 x 400 points) fitted into 150 x 150.
  const QImage first = image(answer[QLatin1String(reply::Snapshot)]);
  EXPECT_EQ(first.size(), QSize(112, 150));
  EXPECT_GT(qRed(first.pixel(56, 75)), 180);
  EXPECT_LT(qGreen(first.pixel(56, 75)), 60);
  EXPECT_EQ(image(helper->call(rq::DownloadSnapshot, {env->url("doc.pdf"), size(600, 800)})).size(), QSize(300, 400));
  // Behind a redirect too.
  EXPECT_EQ(helper->call(rq::DownloadPDF, {env->url("to/doc.pdf"), nil(), nil(), false, false, 1024})
                .toMap()[QLatin1String(reply::Result)]
                .toByteArray(),
            own);
  // Its web archive holds the document as its main resource.
  const std::optional<extraction::WebArchive> archive = extraction::WebArchive::fromData(
      helper->call(rq::DownloadWebArchive, {env->url("doc.pdf"), nil(), nil(), false, false, false, nil()})
          .toMap()[QLatin1String(reply::Result)]
          .toByteArray());
  ASSERT_TRUE(archive && archive->mainResource);
  EXPECT_EQ(archive->mainResource->data, own);

  // A PNG (20 x 20, green) is its own snapshot, never enlarged, and its PDF is printed.
  const QImage png = image(helper->call(rq::DownloadSnapshot, {env->url("pic.png"), size(200, 150)}));
  ASSERT_EQ(png.size(), QSize(20, 20));
  EXPECT_EQ(png.pixel(10, 10) & 0xFFFFFF, QColor(Qt::green).rgb() & 0xFFFFFF);
  const QByteArray pngPDF = helper->call(rq::DownloadPDF, {env->url("pic.png"), nil(), nil(), false, false, 1024})
                                .toMap()[QLatin1String(reply::Result)]
                                .toByteArray();
  EXPECT_TRUE(pngPDF.startsWith("%PDF"));
}

// A download the page starts while it loads (a picture, a PDF) is never
// its capture: a page loaded by its URL and the same markup given as a
// string are captured as themselves, round after round.
TEST_F(DownloadHelperTest, DownloadsAPageStartsNeverBecomeItsCapture) {
  ASSERT_NE(helper->connection(), nullptr);
  const QString markup = QString::fromUtf8(downloadMarkup());
  for (int round = 0; round < 12; ++round) {
    const QImage byURL = image(helper->call(rq::DownloadSnapshot, {env->url("download.html"), size(400, 300)}));
    EXPECT_EQ(byURL.height(), 300) << "round " << round;  // the page, not the 20 x 20 picture
    EXPECT_TRUE(isGreenAtCentre(byURL)) << "round " << round;
    const QImage given =
        image(helper->call(rq::SnapshotPreviewForHTML, {markup, env->url("base.html"), size(400, 300)}));
    EXPECT_EQ(given.height(), 300) << "round " << round;  // the page, not the 20 x 20 picture
    EXPECT_TRUE(isGreenAtCentre(given)) << "round " << round;
  }
  QFile file(QDir(env->path("pages")).filePath(QStringLiteral("doc.pdf")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray downloaded = file.readAll();
  for (const QCborValue& source : {QCborValue(nullptr), QCborValue(markup)}) {
    const QCborMap answer = helper->call(rq::DownloadPDFFull, {env->url("download.html"), nil(), nil(), source, false,
                                                               true, false, nil(), false, 1024})
                                .toMap();
    const QByteArray pdf = answer[QLatin1String(reply::Result)].toByteArray();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    EXPECT_NE(pdf, downloaded);
    EXPECT_EQ(answer[QLatin1String(reply::MIMEType)].toString(), QStringLiteral("text/html"));
  }
}

// The one long PDF page shows the screen media styles; printed pages the
// print media styles.
TEST_F(DownloadHelperTest, OnePagePDFsShowScreenMediaAndPrintedPagesPrintMedia) {
  ASSERT_NE(helper->connection(), nullptr);
  for (const bool paginated : {false, true}) {
    const QByteArray pdf = helper->call(rq::DownloadPDF, {env->url("media.html"), nil(), nil(), false, paginated, 1024})
                               .toMap()[QLatin1String(reply::Result)]
                               .toByteArray();
    const std::shared_ptr<extraction::pdf::XPDFDocument> document = extraction::pdf::XPDFDocument::withData(pdf, nullptr);
    ASSERT_TRUE(document && document->pageCount() > 0) << paginated;
    const QImage first = document->page(0)->thumbnailWithMaxSize(512);
    ASSERT_FALSE(first.isNull());
    const QRgb c = first.pixel(first.width() / 2, std::min(first.height() - 1, first.width() / 4));
    if (paginated) {
      EXPECT_GT(qBlue(c), 150) << std::hex << c;
      EXPECT_LT(qRed(c), 80) << std::hex << c;
    } else {
      EXPECT_GT(qRed(c), 150) << std::hex << c;
      EXPECT_LT(qBlue(c), 80) << std::hex << c;
    }
  }
  // Pictures show the screen too.
  const QImage picture = image(helper->call(rq::DownloadSnapshot, {env->url("media.html"), size(400, 300)}));
  ASSERT_FALSE(picture.isNull());
  EXPECT_GT(qRed(picture.pixel(picture.width() / 2, picture.height() / 2)), 150);
}

// A page whose only child frame shows a PDF is that PDF, whether it is
// loaded by its URL or given as markup; with two such frames it is a page
// like any other. A page that already is a note keeps its own styles in its
// note.
TEST_F(DownloadHelperTest, APDFInTheOnlyChildFramePassesThroughAndNotesOfNotesStayAsTheyAre) {
  ASSERT_NE(helper->connection(), nullptr);
  QFile file(QDir(env->path("pages")).filePath(QStringLiteral("doc.pdf")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray own = file.readAll();
  const QCborMap one = helper->call(rq::DownloadPDFWithSnapshot, {env->url("frame1.html"), nil(), nil(), true, true,
                                                                  true, size(150, 150), false, 1024})
                           .toMap();
  EXPECT_EQ(one[QLatin1String(reply::Result)].toByteArray(), own);
  EXPECT_EQ(image(one[QLatin1String(reply::Snapshot)]).size(), QSize(112, 150));  // its first page
  const QString frameMarkup = QStringLiteral("<html><body><iframe src='doc.pdf'></iframe></body></html>");
  const QCborMap given = helper->call(rq::DownloadPDFFull, {env->url("given.html"), nil(), nil(), frameMarkup, false,
                                                            true, false, nil(), false, 1024})
                             .toMap();
  EXPECT_EQ(given[QLatin1String(reply::Result)].toByteArray(), own);
  const QByteArray two = helper->call(rq::DownloadPDF, {env->url("frame2.html"), nil(), nil(), false, false, 1024})
                             .toMap()[QLatin1String(reply::Result)]
                             .toByteArray();
  EXPECT_TRUE(two.startsWith("%PDF"));
  EXPECT_NE(two, own);
  EXPECT_TRUE(isGreenAtCentre(image(helper->call(rq::DownloadSnapshot, {env->url("frame2.html"), size(400, 300)}))));

  const QString note = QString::fromUtf8(
      helper->call(rq::DownloadFormattedNote, {env->url("isnote.html"), nil(), nil(), nil(), false, false, false, nil()})
          .toMap()[QLatin1String(reply::Result)]
          .toByteArray());
  ASSERT_TRUE(note.contains(QStringLiteral("Note words"))) << note.toStdString();
  EXPECT_EQ(note.count(QStringLiteral(".k { color: rgb(7, 8, 9) }")), 1) << note.toStdString();
  EXPECT_TRUE(note.contains(QStringLiteral("<p class=\"k\">"))) << note.toStdString();
  EXPECT_FALSE(note.contains(QStringLiteral("<style><!--"))) << note.toStdString();
}

TEST_F(DownloadHelperTest, SelfSignedHTTPSAndOtherSchemesAreRefused) {
  ASSERT_NE(helper->connection(), nullptr);
  QTemporaryDir dir;
  run(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                  QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                  dir.filePath(QStringLiteral("k.pem")), QStringLiteral("-out"),
                                  dir.filePath(QStringLiteral("c.pem")), QStringLiteral("-days"), QStringLiteral("1"),
                                  QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
  // A threaded HTTPS server: the engine's spare connections never block it.
  QProcess tls;
  tls.start(python(), {QStringLiteral(ORVIX_SOURCE_DIR "/src/download-helper/testdata/page_server.py"),
                                        env->path("pages"), QStringLiteral("--tls"), dir.filePath(QStringLiteral("c.pem")),
                                        dir.filePath(QStringLiteral("k.pem"))});
  ASSERT_TRUE(tls.waitForReadyRead(60000));
  const int port = tls.readLine().trimmed().toInt();
  ASSERT_GT(port, 0);
  const QString https = QStringLiteral("https://127.0.0.1:%1/short.html").arg(port);
  EXPECT_TRUE(helper->call(rq::DownloadSnapshot, {https, size(768, 576)}).isNull());
  EXPECT_TRUE(helper->call(rq::DownloadPDF, {https, nil(), nil(), false, false, 1024})
                  .toMap()[QLatin1String(reply::Result)]
                  .isNull());
  EXPECT_TRUE(helper->call(rq::DownloadWebArchive, {https, nil(), nil(), false, false, false, nil()})
                  .toMap()[QLatin1String(reply::Result)]
                  .isNull());
  EXPECT_TRUE(helper->call(rq::DownloadURL, {https, nil(), nil()}).toMap()[QLatin1String(reply::Result)].isNull());
  tls.closeWriteChannel();
  if (!tls.waitForFinished(3000)) tls.kill(), tls.waitForFinished();
  // downloadURL fetches http and https only.
  const QCborMap page = helper->call(rq::DownloadURLFull, {env->url("short.html"), nil(), nil(), true, true, false, false}).toMap();
  EXPECT_TRUE(page[QLatin1String(reply::Result)].toByteArray().contains("Short page words"));
  EXPECT_EQ(page[QLatin1String(reply::MIMEType)].toString(), QStringLiteral("text/html"));
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "/etc/hostname", "data:text/plain,x"}) {
    EXPECT_TRUE(helper->call(rq::DownloadURL, {QLatin1String(url), nil(), nil()}).toMap()[QLatin1String(reply::Result)].isNull())
        << url;
  }
}

TEST_F(DownloadHelperTest, SnapshotStoreAndBadArguments) {
  ASSERT_NE(helper->connection(), nullptr);
  const QString url = QStringLiteral("https://example.org/stored");
  EXPECT_TRUE(helper->call(rq::ShouldDownloadSnapshot, {url}).toBool());
  EXPECT_TRUE(helper->call(rq::AddSnapshot, {QByteArray("picture"), url}).toBool());
  EXPECT_TRUE(helper->call(rq::ExistsSnapshot, {url}).toBool());
  EXPECT_FALSE(helper->call(rq::ShouldDownloadSnapshot, {url}).toBool());
  EXPECT_EQ(helper->call(rq::DataForSnapshot, {url}).toByteArray(), QByteArray("picture"));
  helper->call(rq::RemoveSnapshot, {url});
  EXPECT_FALSE(helper->call(rq::ExistsSnapshot, {url}).toBool());
  EXPECT_TRUE(helper->call(rq::DataForSnapshot, {url}).isNull());
  // Nil data or URL: NO, the store untouched.
  EXPECT_FALSE(helper->call(rq::AddSnapshot, {nil(), url}).toBool());
  EXPECT_FALSE(helper->call(rq::AddSnapshot, {QByteArray("x"), nil()}).toBool());
  EXPECT_FALSE(helper->call(rq::ShouldDownloadSnapshot, {nil()}).toBool());
  // Wrong types are refused with an error; the connection stays usable.
  Result<QCborValue> bad = helper->connection()->call(rq::AddSnapshot, QCborArray{42, url});
  EXPECT_FALSE(bad.ok());
  bad = helper->connection()->call(rq::DownloadSnapshot, QCborArray{url, QCborArray{-5, 1}});
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(helper->connection()->call(rq::Ping).ok());
}

TEST_F(DownloadHelperTest, BackgroundQueueStoresAndFreesHungSlots) {
  ASSERT_NE(helper->connection(), nullptr);
  QProcess monitor;
  QByteArray monitored;
  const bool bus = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
  if (bus) {
    monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("type='signal',interface='com.halvenor.get'")});
    monitor.waitForStarted();
    // It reports losing its name once it has become a monitor.
    ASSERT_TRUE(orvix::testing::waitUntil([&] {
      monitor.waitForReadyRead(10);
      monitored += monitor.readAllStandardOutput();
      return monitored.contains("member=NameLost");
    })) << "dbus-monitor never started monitoring";
  }
  // Ten pages that never answer: all queued.
  QStringList hung;
  for (int i = 0; i < 10; ++i) hung << env->url(QStringLiteral("stall?id=%1").arg(i));
  for (const QString& u : hung) helper->connection()->send(rq::DownloadSnapshotInBackground, QCborArray{u, size(160, 120)});
  QCborArray all;
  for (const QString& u : hung) all.append(u);
  EXPECT_EQ(helper->call(rq::NumberOfQueuedBackgroundSnapshots, {QCborValue(all)}).toInteger(), 10);
  // A waiting entry removed; unusable addresses are not queued.
  helper->connection()->send(rq::RemoveBackgroundSnapshotFromQueue, QCborArray{hung.last()});
  helper->connection()->send(rq::DownloadSnapshotInBackground, QCborArray{QStringLiteral("no scheme"), nil()});
  EXPECT_EQ(helper->call(rq::NumberOfQueuedBackgroundSnapshots, {QCborValue(all)}).toInteger(), 9);
  EXPECT_FALSE(helper->call(rq::ShouldDownloadSnapshot, {hung.first()}).toBool());
  // A page that loads, behind them: stored once the hung ones time out.
  const QString good = env->url("short.html");
  helper->connection()->send(rq::DownloadSnapshotInBackground, QCborArray{good, size(160, 120)});
  // Each wait: the time-out, and then as long as any wait for the helper.
  const auto timeOutAndStore = std::chrono::seconds(kSnapshotTimeoutSeconds) + std::chrono::milliseconds(kHelperDeadlineMs);
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return !helper->call(rq::QueueContainsBackgroundSnapshot, {good}).toBool(); },
                                        timeOutAndStore, std::chrono::milliseconds(100)))
      << "the page behind the hung ones stayed queued";
  // Off the queue only once stored.
  EXPECT_TRUE(helper->call(rq::ExistsSnapshot, {good}).toBool());
  EXPECT_TRUE(helper->call(rq::DataForSnapshot, {good}).toByteArray().startsWith("\xFF\xD8"));
  EXPECT_FALSE(helper->call(rq::QueueContainsBackgroundSnapshot, {good}).toBool());
  // The last hung page started when the first eight timed out; it frees its
  // slot at its own time-out.
  EXPECT_TRUE(orvix::testing::waitUntil(
      [&] { return helper->call(rq::NumberOfQueuedBackgroundSnapshots, {QCborValue(all)}).toInteger() == 0; },
      timeOutAndStore, std::chrono::milliseconds(100)))
      << helper->call(rq::NumberOfQueuedBackgroundSnapshots, {QCborValue(all)}).toInteger() << " hung pages stayed queued";
  if (bus) {
    EXPECT_TRUE(orvix::testing::waitUntil([&] {
      monitor.waitForReadyRead(10);
      monitored += monitor.readAllStandardOutput();
      return monitored.contains("member=SnapshotDidDownloadNotification");
    })) << "no notification seen";
    monitor.kill();
    monitor.waitForFinished();
    const QByteArray out = monitored + monitor.readAllStandardOutput();
    EXPECT_EQ(out.count("member=SnapshotDidDownloadNotification"), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(good.toUtf8()));
  }
  // Clearing stops everything queued.
  helper->connection()->send(rq::DownloadSnapshotInBackground, QCborArray{hung.first(), nil()});
  helper->connection()->send(rq::ClearBackgroundSnapshotQueue, QCborArray{});
  EXPECT_FALSE(helper->call(rq::QueueContainsBackgroundSnapshot, {hung.first()}).toBool());
}

// Page requests carry the download agent when none is given (or an empty
// one), the given one otherwise; a preview's plain request carries the
// engine's own.
TEST_F(DownloadHelperTest, PageRequestsCarryTheDownloadAgentUnlessGivenOne) {
  ASSERT_NE(helper->connection(), nullptr);
  const QString download = web::downloadsUserAgent();
  const auto note = [](const QString& url, const QCborValue& agent) {
    return QString::fromUtf8(helper->call(rq::DownloadFormattedNote, {url, nil(), agent, nil(), false, false, false, nil()})
                                 .toMap()[QLatin1String(reply::Result)]
                                 .toByteArray());
  };
  EXPECT_TRUE(note(env->url("agent-none"), nil()).contains(QStringLiteral("agent: [%1]").arg(download)));
  EXPECT_TRUE(note(env->url("agent-empty"), QString("")).contains(QStringLiteral("agent: [%1]").arg(download)));
  EXPECT_TRUE(note(env->url("agent-given"), QStringLiteral("Given/1.0")).contains(QStringLiteral("agent: [Given/1.0]")));
  EXPECT_FALSE(helper->call(rq::DownloadSnapshot, {env->url("agent-snapshot"), size(100, 100)}).isNull());
  helper->connection()->send(rq::DownloadSnapshotInBackground, QCborArray{env->url("agent-background"), size(100, 100)});
  EXPECT_FALSE(helper->call(rq::SnapshotPreviewForHTML,
                            {QStringLiteral("<body style='background:#080'><img src='agent-preview.png'>hi</body>"),
                             env->url("base.html"), size(100, 100)})
                   .isNull());
  // What the server noted, path and agent a line.
  QMap<QString, QString> agents;
  EXPECT_TRUE(orvix::testing::waitUntil([&] {
    const QByteArray log = helper->call(rq::DownloadURL, {env->url("agents"), nil(), nil()})
                               .toMap()[QLatin1String(reply::Result)]
                               .toByteArray();
    for (const QString& line : QString::fromUtf8(log).split(u'\n', Qt::SkipEmptyParts))
      agents.insert(line.section(u' ', 0, 0), line.section(u' ', 1));
    return agents.contains(QStringLiteral("/agent-background"));
  }));
  for (const char* path : {"/agent-none", "/agent-empty", "/agent-snapshot", "/agent-background"})
    EXPECT_EQ(agents.value(QLatin1String(path)), download) << path;
  EXPECT_EQ(agents.value(QStringLiteral("/agent-given")), QStringLiteral("Given/1.0"));
  ASSERT_TRUE(agents.contains(QStringLiteral("/agent-preview.png")));
  EXPECT_NE(agents.value(QStringLiteral("/agent-preview.png")), download);
}

// Cookies handed over are sent with page loads: by domain or origin, not
// when expired, not when they would smuggle attributes; junk is skipped.
TEST_F(DownloadHelperTest, HandedOverCookiesGoWithPageLoads) {
  ASSERT_NE(helper->connection(), nullptr);
  auto cookie = [](std::initializer_list<std::pair<const char*, QCborValue>> entries) {
    QCborMap m;
    for (const auto& [k, v] : entries) m[QLatin1String(k)] = v;
    return QCborValue(m);
  };
  const QCborArray cookies{
      cookie({{"Name", QStringLiteral("a")}, {"Value", QStringLiteral("1")}, {"Domain", QStringLiteral("127.0.0.1")}}),
      cookie({{"Name", QStringLiteral("b")}, {"Value", QStringLiteral("2")}, {"OriginURL", env->url(QString())}}),
      cookie({{"Name", QStringLiteral("c")}, {"Value", QStringLiteral("3")}, {"Domain", QStringLiteral("127.0.0.1")},
              {"Expires", QStringLiteral("2001-01-01T00:00:00Z")}}),
      cookie({{"Name", QStringLiteral("d")}, {"Value", QStringLiteral("4; Domain=example.org")},
              {"Domain", QStringLiteral("127.0.0.1")}}),
      cookie({{"Value", QStringLiteral("5")}, {"Domain", QStringLiteral("127.0.0.1")}}),
      QStringLiteral("junk")};
  helper->call(rq::AddCookies, QCborArray{QCborValue(cookies)});
  const QString markup = QString::fromUtf8(
      helper->call(rq::DownloadFormattedNote, {env->url("cookies"), nil(), nil(), nil(), false, false, false, nil()})
          .toMap()[QLatin1String(reply::Result)]
          .toByteArray());
  ASSERT_TRUE(markup.contains(QStringLiteral("cookies: ["))) << markup.toStdString();
  EXPECT_TRUE(markup.contains(QStringLiteral("a=1"))) << markup.toStdString();
  EXPECT_TRUE(markup.contains(QStringLiteral("b=2"))) << markup.toStdString();
  for (const char* absent : {"c=3", "d=", "=5"}) EXPECT_FALSE(markup.contains(QLatin1String(absent))) << absent;
  // Not an array: refused.
  EXPECT_FALSE(helper->connection()->call(rq::AddCookies, QCborArray{QStringLiteral("x")}).ok());
}

// The rendered markup of a page (downloadRenderedWebPage), null when none.
QString renderedMarkup(Helper& h, const QString& url, double timeout) {
  return h.call(rq::DownloadRenderedWebPage, {url, nil(), nil(), timeout}).toMap()[QLatin1String(reply::Result)].toString();
}

// A page whose server takes 22 s, answering then or sending its head at
// once and the rest then, is captured in full within a 60 s time-out: its
// snapshot and its rendered markup. A second helper renders the markup
// meanwhile (one helper renders one page at a time).
TEST_F(DownloadHelperTest, APageTakingLongerThanFifteenSecondsIsCapturedWithinItsTimeOut) {
  ASSERT_NE(helper->connection(), nullptr);
  PrivateFolders folders;
  Helper second;
  ASSERT_NE(second.connection(), nullptr) << second.process().readAll().toStdString();
  const QString forms[] = {env->url("slow/slow.html?seconds=22"), env->url("slow/slow.html?seconds=22&head=1")};
  QString markup[2];
  std::thread rendering([&] {
    for (int i = 0; i < 2; ++i) markup[i] = renderedMarkup(second, forms[i], 60.0);
  });
  for (const QString& url : forms) {
    const QImage picture =
        image(helper->call(rq::DownloadSnapshotFull, {url, nil(), nil(), size(200, 200), 1024, 60.0}));
    EXPECT_TRUE(isRedAtCentre(picture)) << url.toStdString() << ": " << picture.width() << "x" << picture.height();
  }
  rendering.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(markup[i].contains(QStringLiteral("Slow rest"))) << forms[i].toStdString() << ": " << markup[i].toStdString();
  }
}

// A page still loading at its time-out is captured as far as it came, and
// answered within the time-out; its rendered markup is none (that wants a
// finished page), and a page that fails to load (no server) gives no
// snapshot of an error page.
TEST_F(DownloadHelperTest, APageStillLoadingAtItsTimeOutIsCapturedAsFarAsItCame) {
  ASSERT_NE(helper->connection(), nullptr);
  // The engine's first render takes long on a busy machine (its renderer
  // starts): a page without a time-out of its own goes first.
  ASSERT_FALSE(helper->call(rq::DownloadSnapshotFull, {env->url("short.html"), nil(), nil(), size(200, 200), 1024, 120.0})
                   .isNull());
  const QString partial = env->url("slow/partial.html?seconds=600&head=1");
  QElapsedTimer clock;
  clock.start();
  const QImage picture = image(helper->call(rq::DownloadSnapshotFull, {partial, nil(), nil(), size(200, 200), 1024, 10.0}));
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_TRUE(isGreenAtCentre(picture)) << picture.width() << "x" << picture.height();
  EXPECT_TRUE(helper->call(rq::DownloadRenderedWebPage, {partial, nil(), nil(), 4.0})
                  .toMap()[QLatin1String(reply::Result)]
                  .isNull());
  EXPECT_TRUE(helper->call(rq::DownloadSnapshotFull,
                           {QStringLiteral("http://127.0.0.1:1/nothing.html"), nil(), nil(), size(200, 200), 1024, 10.0})
                  .isNull());
}

// A page that reloads itself without end is answered within the request's
// time-out by the clock, settle wait and capture included, so the client
// (which waits a little longer) always gets the answer.
TEST_F(DownloadHelperTest, APageThatReloadsItselfIsAnsweredWithinTheTimeOut) {
  ASSERT_NE(helper->connection(), nullptr);
  const QString url = env->url("reloads.html");
  struct Case {
    bool snapshot;  // else the rendered markup
    double timeout;
  };
  for (const Case& c : {Case{true, 10}, Case{true, 20}, Case{false, 10}}) {
    QElapsedTimer clock;
    clock.start();
    if (c.snapshot) helper->call(rq::DownloadSnapshotFull, {url, nil(), nil(), size(200, 200), 1024, c.timeout});
    else helper->call(rq::DownloadRenderedWebPage, {url, nil(), nil(), c.timeout});
    EXPECT_LT(clock.elapsed(), c.timeout * 1000) << (c.snapshot ? "snapshot " : "markup ") << c.timeout;
  }
}

// A navigation of the page during the settle wait (a script moving it on
// after its load) is waited for: the snapshot shows where it went, though
// that page takes seconds to answer.
TEST_F(DownloadHelperTest, TheSnapshotShowsWhereAScriptMovedThePage) {
  ASSERT_NE(helper->connection(), nullptr);
  const QImage picture = image(helper->call(rq::DownloadSnapshot, {env->url("moves.html"), size(200, 200)}));
  EXPECT_TRUE(isRedAtCentre(picture)) << picture.width() << "x" << picture.height() << " "
                                      << std::hex << (picture.isNull() ? 0u : picture.pixel(100, 100));
}

// Short calls never wait behind a render: a ping, a store question and a
// download are answered while a page that never answers is being rendered.
TEST_F(DownloadHelperTest, ShortCallsAreAnsweredWhileARenderWaits) {
  ASSERT_NE(helper->connection(), nullptr);
  // The render waits on a page that never answers, for its limit of 4 s.
  // The first render of a run starts the web engine, which on a busy machine
  // can take longer than that: a render of a short page starts it first,
  // and a render that still ends before it reaches the page is made again.
  {
    auto c = HelperConnection::connectToHelper(DownloadHelperContract);
    ASSERT_TRUE(c);
    c->setReplyTimeout(180);
    c->call(rq::DownloadSnapshotFull, QCborArray{env->url("short.html"), nil(), nil(), size(160, 120), 1024, 120.0});
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> renderMs{-1};
    std::atomic<bool> renderNull{false};
    std::thread render([&] {
      auto c = HelperConnection::connectToHelper(DownloadHelperContract);
      if (c) {
        Result<QCborValue> r = c->call(rq::DownloadSnapshotFull,
                                       QCborArray{env->url("stall?render"), nil(), nil(), size(160, 120), 1024, 4.0});
        renderNull = r.ok() && r->isNull();
      }
      renderMs = clock.elapsed();
    });
    EXPECT_TRUE(orvix::testing::waitUntil(
        [&] { return orvix::testing::connectedToPort(env->port()) || renderMs.load() >= 0; }, std::chrono::minutes(2)));
    if (renderMs.load() >= 0 && !orvix::testing::connectedToPort(env->port())) {
      render.join();
      ASSERT_TRUE(renderNull) << "a render that did not reach the page is answered null";
      continue;  // the engine was not up within the render's limit
    }
    // While the render waits: short calls are answered before it ends.
    const qint64 before = clock.elapsed();
    EXPECT_TRUE(helper->connection()->call(rq::Ping).ok());
    EXPECT_FALSE(helper->call(rq::ExistsSnapshot, {QStringLiteral("https://example.org/none")}).toBool());
    EXPECT_TRUE(helper->call(rq::DownloadURL, {env->url("short.html"), nil(), nil()})
                    .toMap()[QLatin1String(reply::Result)].toByteArray().contains("Short page words"));
    const qint64 shortCalls = clock.elapsed() - before;
    render.join();
    EXPECT_LT(before + shortCalls, renderMs.load());
    // The load waits until the quarter of the time-out kept for the capture.
    EXPECT_GE(renderMs.load(), 2500);
    EXPECT_TRUE(renderNull);
    return;
  }
  FAIL() << "no render reached the page in five attempts";
}

TEST_F(DownloadHelperTest, ASecondInstanceFindsTheStoreInUse) {
  ASSERT_NE(helper->connection(), nullptr);
  Helper second;
  ASSERT_TRUE(second.process().waitForFinished(60000));
  EXPECT_NE(second.process().exitCode(), 0);
  EXPECT_TRUE(second.process().readAll().contains("Snapshot storage ")) ;
}

// A helper told to end once its engine is made takes its socket with it: a
// client that looks for the helper later finds no name left over.
TEST_F(DownloadHelperTest, AHelperToldToEndLeavesNoSocketBehind) {
  PrivateFolders folders;
  const QString socket = services::helperSocketPath(QLatin1String(DownloadHelperContract.socketName));
  ASSERT_TRUE(socket.startsWith(folders.runtime.path())) << socket.toStdString();
  Helper own;
  ASSERT_NE(own.connection(), nullptr) << own.process().readAll().toStdString();  // its engine is made
  EXPECT_TRUE(QFileInfo::exists(socket)) << socket.toStdString();
  EXPECT_EQ(own.end(), "") << "the helper told to end";
  EXPECT_FALSE(QFileInfo::exists(socket)) << "the ended helper left its socket " << socket.toStdString();
}

// A cold helper started the way the application starts it: its socket is
// there within the client's 2 s wait although the web engine is made after
// it; queue and store questions sent at once are answered within the
// client's 2 s time-out for them, then the first render.
TEST_F(DownloadHelperTest, AColdHelperIsReachedWithinTheClientsWaitAndAnswersItsFirstRender) {
  ASSERT_GT(env->port(), 0);
  QTemporaryDir caches, config, runtime;
  QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Folders of its own for this helper, put back however the test ends.
  OwnFolders folders{{"XDG_CACHE_HOME", caches.path()}, {"XDG_CONFIG_HOME", config.path()}, {"XDG_RUNTIME_DIR", runtime.path()}};
  std::unique_ptr<services::HelperTask> task =
      services::HelperTask::create(QStringLiteral(ORVIX_DOWNLOAD_HELPER), QLatin1String(DownloadHelperContract.socketName),
                                   DownloadHelperContract, 2.0, 0);  // the client's queue time-out
  ASSERT_TRUE(task);
  const services::HelperProxy proxy = task->launch();  // waits up to 2 s for the socket
  ASSERT_TRUE(proxy) << "the helper did not listen within the client's wait";
  EXPECT_TRUE(proxy.call(rq::Ping).ok());
  const QString page = env->url("long.html");
  for (const char* question : {rq::QueueContainsBackgroundSnapshot, rq::ShouldDownloadSnapshot, rq::ExistsSnapshot}) {
    const Result<QCborValue> answer = proxy.call(question, QCborArray{page});
    ASSERT_TRUE(answer.ok()) << question << ": " << answer.error().text.toStdString();
    EXPECT_EQ(answer->toBool(), question == std::string_view(rq::ShouldDownloadSnapshot)) << question;
  }
  // A page queued now waits for the engine; questions after it see it.
  EXPECT_FALSE(proxy.send(rq::DownloadSnapshotInBackground, QCborArray{page, size(160, 120)}).isError());
  proxy.connection()->setReplyTimeout(75);
  const Result<QCborValue> queued = proxy.call(rq::QueueContainsBackgroundSnapshot, QCborArray{page});
  ASSERT_TRUE(queued.ok()) << queued.error().text.toStdString();
  EXPECT_TRUE(queued->toBool() || proxy.call(rq::ExistsSnapshot, QCborArray{page})->toBool());
  const Result<QCborValue> pdf =
      proxy.call(rq::DownloadPDF, QCborArray{env->url("long.html"), nil(), nil(), true, false, 1024});
  ASSERT_TRUE(pdf.ok()) << pdf.error().text.toStdString();
  EXPECT_TRUE(pdf->toMap()[QLatin1String(reply::Result)].toByteArray().startsWith("%PDF"));
  EXPECT_EQ(pdf->toMap()[QLatin1String(reply::PageTitle)].toString(), QStringLiteral("Long page"));
  // Ends on its own, with status 0; the task's end signals whatever is
  // left (and reaps it).
  proxy.send(rq::Terminate);
  const pid_t pid = task->processIdentifier();
  auto gone = [pid] {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return ::kill(pid, 0) != 0 || (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "));
  };
  QElapsedTimer t;
  t.start();
  while (pid > 0 && !gone() && t.elapsed() < kHelperDeadlineMs) QThread::msleep(50);
  // Gone from the list of running processes, it may still be ending.
  while (pid > 0 && endOfChild(pid) == "running" && t.elapsed() < kHelperDeadlineMs) QThread::msleep(50);
  EXPECT_EQ(endOfChild(pid), "status 0") << "the helper that rendered a page";

  // Told to end before its engine is made (no event loop runs yet), a cold
  // helper still ends.
  ASSERT_TRUE(gone());
  std::unique_ptr<services::HelperTask> again =
      services::HelperTask::create(QStringLiteral(ORVIX_DOWNLOAD_HELPER), QLatin1String(DownloadHelperContract.socketName),
                                   DownloadHelperContract, 2.0, 0);
  ASSERT_TRUE(again);
  services::HelperProxy second = again->launch();
  if (!second) {
    second = services::waitForTimeInterval(30, QLatin1String(DownloadHelperContract.socketName), 2.0,
                                           DownloadHelperContract);
  }
  ASSERT_TRUE(second);
  EXPECT_TRUE(second.call(rq::Ping).ok());
  second.send(rq::Terminate);
  const pid_t secondPid = again->processIdentifier();
  auto secondGone = [secondPid] {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(secondPid));
    return ::kill(secondPid, 0) != 0 || (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "));
  };
  t.restart();
  while (!secondGone() && t.elapsed() < 60000) QThread::msleep(50);
  EXPECT_TRUE(secondGone()) << "the helper kept running after it was told to end";
  while (endOfChild(secondPid) == "running" && t.elapsed() < 60000) QThread::msleep(50);
  EXPECT_EQ(endOfChild(secondPid), "status 0") << "the helper told to end before its engine was made";
}

// The helper's standard error is its log file from the start of its work,
// and the web engine starts without complaining about its set-up, also
// without a display (where no OpenGL context can be made): neither its
// starter nor the log sees the warning.
TEST_F(DownloadHelperTest, StandardErrorGoesToTheLogAndTheEngineStartsWithoutWarnings) {
  ASSERT_GT(env->port(), 0);
  PrivateFolders folders{{"DISPLAY", QString()}, {"WAYLAND_DISPLAY", QString()}};
  const QString log = QDir(folders.data.path()).filePath(QStringLiteral("Logs/orvixgetd.log"));
  Helper own;
  ASSERT_NE(own.connection(), nullptr);
  // A render: the engine has been made.
  const QByteArray pdf = own.call(rq::DownloadPDF, {env->url("short.html"), nil(), nil(), false, false, 1024})
                             .toMap()[QLatin1String(reply::Result)]
                             .toByteArray();
  EXPECT_TRUE(pdf.startsWith("%PDF"));
  const qint64 pid = own.process().processId();
  EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/fd/2").arg(pid)).symLinkTarget(), log);
  EXPECT_EQ(own.end(), "") << "the helper that rendered a page, told to end";
  const QByteArray output = own.process().readAll();
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << log.toStdString();
  const QByteArray logged = file.readAll();
  EXPECT_TRUE(logged.startsWith("orvixgetd ")) << logged.toStdString();
  for (const QByteArray& text : {output, logged}) {
    EXPECT_FALSE(text.contains("WebEngineContext used before")) << text.toStdString();
    EXPECT_FALSE(text.contains("AA_ShareOpenGLContexts")) << text.toStdString();
  }
}

// The user default reaches the PDF toolkit's checked writes, whatever form
// the stored value has.
TEST(DownloadHelperSettings, DisablePDFValidationReachesThePDFToolkit) {
  QTemporaryDir folder;
  services::Defaults defaults(QLatin1String(services::StandardDefaultsDomain), folder.path());
  const std::pair<QVariant, bool> cases[] = {
      {QVariant(true), true}, {QVariant(), false}, {QVariant(qint64(1)), true}, {QVariant(false), false}};
  for (const auto& [value, disabled] : cases) {
    defaults.setValue(value, QStringLiteral("DisablePDFValidation"));
    EXPECT_EQ(applyPDFValidationDefault(defaults), disabled) << value.toString().toStdString();
    EXPECT_EQ(extraction::pdf::XPDFDocument::isValidationDisabled(), disabled) << value.toString().toStdString();
  }
}

// A version change removes the helper's own cache entries and nothing else.
TEST_F(DownloadHelperTest, AVersionChangeSparesOtherCaches) {
  QTemporaryDir caches;
  QTemporaryDir config;
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QDir(caches.path()).mkpath(QStringLiteral("Halvenor/orvixgetd_xpc"));
  QDir(caches.path()).mkpath(QStringLiteral("Halvenor/sibling"));
  QDir(caches.path()).mkpath(QStringLiteral("other-program"));
  writeTemp(caches, "Halvenor/orvixgetd_xpc.storage", "blocks");
  writeTemp(caches, "Halvenor/orvixgetd_xpc/old-entry", "cached");
  services::Defaults(QStringLiteral("com.halvenor.get")).setString(QStringLiteral("0.0.1"), QStringLiteral("LastVersion"));
  // The helper's start-up does the wipe before it opens the store: run it on
  // these folders through the program itself.
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert(QStringLiteral("XDG_CACHE_HOME"), caches.path());
  e.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  QTemporaryDir runtime;
  QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  p.setProcessEnvironment(e);
  p.start(QStringLiteral(ORVIX_DOWNLOAD_HELPER));
  std::unique_ptr<HelperConnection> c;
  QElapsedTimer t;
  t.start();
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  while (!c && t.elapsed() < kHelperDeadlineMs && p.state() != QProcess::NotRunning) {
    c = HelperConnection::connectToHelper(DownloadHelperContract);
    if (!c) QThread::msleep(50);
  }
  ASSERT_TRUE(c);
  // The old cache folder went; the URL cache makes its folder again, empty.
  EXPECT_FALSE(QFileInfo::exists(caches.filePath(QStringLiteral("Halvenor/orvixgetd_xpc/old-entry"))));
  EXPECT_TRUE(QFileInfo::exists(caches.filePath(QStringLiteral("Halvenor/sibling"))));
  EXPECT_TRUE(QFileInfo::exists(caches.filePath(QStringLiteral("other-program"))));
  // The new store was opened after the wipe.
  EXPECT_TRUE(QFileInfo::exists(caches.filePath(QStringLiteral("Halvenor/orvixgetd_xpc.storage"))));
  c->send(rq::Terminate);
  EXPECT_TRUE(p.waitForFinished(kHelperDeadlineMs));
  EXPECT_EQ(p.exitCode(), 0);
  qputenv("XDG_CONFIG_HOME", oldConfig);
  if (env) qputenv("XDG_RUNTIME_DIR", env->path("runtime").toUtf8());
}

}  // namespace
}  // namespace orvix::download_helper
