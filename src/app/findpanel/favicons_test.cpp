/*
 * Checks favicon lookup in two stages: first the choice of an icon URL from page bytes alone, with
 * no network, then real downloads from a test web server into a store kept in a temporary folder.
 * The fixture writes pages and icons, starts the server and opens the store; its tests drive
 * WebFaviconSource directly or through a FindField. Results come back on the main thread, so a
 * test waits with event delivery until running() is 0 before it looks at them. Solid colours tell
 * which picture arrived.
 */
#include "app/findpanel/favicons.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "app/findpanel/find_field.h"
#include "app/findpanel/testing/findpanel_test_support.h"
#include "services/workspace/web_icon_storage.h"
#include "testing/wait_until.h"
#include "web/testing/web_test_server.h"

namespace orvix::app {
namespace {

using orvix::testing::waitUntilDeliveringEvents;

TEST(Favicons, OnlyHttpIconLinksAreFollowed) {
  const QUrl page(QStringLiteral("http://127.0.0.1:8080/dir/page.html"));
  struct Case {
    const char* link;
    const char* expected;
  };
  const Case cases[] = {
      {"icon.png", "http://127.0.0.1:8080/icon.png"},  // page links are rooted at the site
      {"/favicon.ico", "http://127.0.0.1:8080/favicon.ico"},
      {"https://cdn.example/i.png", "https://cdn.example/i.png"},
      {"file:///etc/passwd", ""},
      {"data:image/png;base64,iVBORw0KGgo=", ""},
      {"ftp://example.org/i.png", ""},
  };
  for (const Case& c : cases) {
    const QByteArray html = "<html><head><link rel=\"icon\" href=\"" + QByteArray(c.link) + "\"></head></html>";
    // A refused link gives an empty QUrl, whose toString() is "", so the refused cases share this
    // comparison with the accepted ones. It also shows that a refused link does not fall back to
    // "/favicon.ico".
    EXPECT_EQ(faviconURLForPage(page, html, QStringLiteral("utf-8")).toString(), QString::fromLatin1(c.expected))
        << c.link;
  }
  EXPECT_EQ(faviconURLForPage(page, "<html><head></head></html>", QString()).toString(),
            QStringLiteral("http://127.0.0.1:8080/favicon.ico"))
      << "no icon link: the site's default icon";
  // Empty data means the page never arrived, which differs from a page without an icon link: no
  // default icon is guessed for it.
  EXPECT_TRUE(faviconURLForPage(page, QByteArray(), QString()).isEmpty()) << "no page";
  EXPECT_FALSE(isFetchableFaviconURL(QUrl(QStringLiteral("file:///tmp/a"))));
}

// Each test gets its own server root and store. Members are destroyed in reverse order, so the
// store and the server go before the temporary folders they use.
class FaviconServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Blue marks the icon that page.html and other.html link to; the tests recognise it by this
    // colour.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    ASSERT_TRUE(icon.save(root.filePath(QStringLiteral("icon.png")), "PNG"));
    write(QStringLiteral("page.html"), "<html><head><link rel=\"icon\" href=\"icon.png\"></head></html>");
    write(QStringLiteral("other.html"), "<html><head><link rel=\"icon\" href=\"icon.png\"></head></html>");
    write(QStringLiteral("big.html"), "<html><head><link rel=\"icon\" href=\"big.png\"></head></html>");
    write(QStringLiteral("local.html"), "<html><head><link rel=\"icon\" href=\"file:///etc/hostname\"></head></html>");
    QFile big(root.filePath(QStringLiteral("big.png")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Setting the size writes no data, yet the server has 52,428,800 bytes to offer, a hundred
    // times kMaxIconBytes (524,288).
    ASSERT_TRUE(big.resize(50LL * 1024 * 1024));  // sparse: 50 MB announced
    big.close();
    server = std::make_unique<web::testing::NginxServer>(root.path());
    ASSERT_TRUE(server->isRunning());
    store = std::make_unique<services::WebIconStorage>(storeFolder.path());
  }
  // An ASSERT here ends this helper alone; the calling test or SetUp carries on with the failure
  // recorded.
  void write(const QString& name, const QByteArray& data) {
    QFile file(root.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
  }
  QUrl url(const QString& path) const { return QUrl(server->url(path)); }

  QTemporaryDir root, storeFolder;
  std::unique_ptr<web::testing::NginxServer> server;
  std::unique_ptr<services::WebIconStorage> store;
};

TEST_F(FaviconServer, FetchesTheIconOnceAndThenUsesTheStore) {
  WebFaviconSource source(store.get());
  const QUrl page = url(QStringLiteral("/page.html"));
  EXPECT_TRUE(source.storedIcon(page).isNull());
  QList<QImage> icons;
  // The callback fills locals without a lock because it runs on the main thread, while the wait
  // below delivers events. It holds references to them, so the test must not leave before the
  // download is over.
  source.download(page, [&](const QUrl& p, const QImage& icon) {
    EXPECT_EQ(p, page);
    icons << icon;
  });
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return source.running() == 0; }))
      << source.running() << " downloads still run";
  ASSERT_EQ(icons.size(), 1);
  EXPECT_EQ(icons.first().pixelColor(4, 4), QColor(Qt::blue));
  // other.html was never downloaded. It is answered because icons are kept by site, and it shares
  // host and port with page.html.
  EXPECT_FALSE(source.storedIcon(url(QStringLiteral("/other.html"))).isNull()) << "the site's icon is stored";
}

TEST_F(FaviconServer, OversizedAndLocalIconsAreNotFetched) {
  WebFaviconSource source(store.get());
  int calls = 0;
  // Both downloads may run side by side. One fails on the size of the icon, the other on the
  // scheme of its link, and neither may call back, since a null icon is never reported.
  source.download(url(QStringLiteral("/big.html")), [&](const QUrl&, const QImage&) { ++calls; });
  source.download(url(QStringLiteral("/local.html")), [&](const QUrl&, const QImage&) { ++calls; });
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return source.running() == 0; }))
      << source.running() << " downloads still run";
  EXPECT_EQ(calls, 0);
  // The start value is not empty, so an empty array afterwards proves that fetch() returned
  // nothing rather than that it never ran.
  QByteArray big = "unset";
  // fetch() blocks, so it runs off the main thread here as it does in a download; the join makes
  // its result safe to read.
  std::thread worker([&] { big = WebFaviconSource::fetch(url(QStringLiteral("/big.png")), kMaxIconBytes, QString(), nullptr); });
  worker.join();
  EXPECT_TRUE(big.isEmpty());
  // page.html is on the same site as the two failed pages, so an icon stored by either of them
  // would show up here.
  EXPECT_TRUE(source.storedIcon(url(QStringLiteral("/page.html"))).isNull());
}

// A page that names no icon shows the site's "/favicon.ico" (an ICO file,
// as sites serve it), and the field shows it once it has arrived.
TEST_F(FaviconServer, APageWithoutAnIconLinkShowsTheSitesFaviconIco) {
  // Red sets this file apart from the blue icon.png in the same folder, so the colour proves which
  // of the two was fetched.
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(root.filePath(QStringLiteral("favicon.ico")), "ICO"));
  write(QStringLiteral("plain.html"), "<html><head><title>No icon</title></head><body>Text</body></html>");
  testing::PrivateSettings s;
  WebFaviconSource source(store.get());
  FindField field(s.settings, nullptr);
  // The field gets a plain pointer to a local. The source is declared before the field and so
  // outlives it.
  field.setFaviconSource(&source);
  const QUrl page = url(QStringLiteral("/plain.html"));
  field.setRelatedMode(page, QString());
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return source.running() == 0; }));
  EXPECT_EQ(field.documentIcon().pixelColor(8, 8), QColor(Qt::red));
  EXPECT_EQ(source.storedIcon(page).pixelColor(8, 8), QColor(Qt::red));
}

// The store answers a site without an icon of its own with the default
// icon that the application installs at launch. That is no stored icon: the
// field still fetches the site's own, shows it and keeps it in the store.
TEST_F(FaviconServer, ASiteWithOnlyTheDefaultIconHasItsOwnFetchedAndShown) {
  QImage globe(16, 16, QImage::Format_ARGB32);
  globe.fill(Qt::green);
  services::WebIconStorage::setDefaultIcon(globe);
  // The default icon is static and would leak into later tests. A destructor clears it even when
  // an ASSERT leaves the test early.
  struct NoDefault {
    ~NoDefault() { services::WebIconStorage::setDefaultIcon(QImage()); }
  } restore;
  const QUrl page = url(QStringLiteral("/page.html"));
  // iconForURL() falls back to the default icon, so a picture from it does not prove that the site
  // has one; this is the state in which the field must still download.
  ASSERT_EQ(store->iconForURL(page, 16, 16).pixelColor(8, 8), QColor(Qt::green)) << "only the default icon";
  testing::PrivateSettings s;
  WebFaviconSource source(store.get());
  FindField field(s.settings, nullptr);
  field.setFaviconSource(&source);
  field.setRelatedMode(page, QString());
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return source.running() == 0; }))
      << source.running() << " downloads still run";
  // Blue is the site's icon, green the default.
  EXPECT_EQ(field.documentIcon().pixelColor(8, 8).name().toStdString(), "#0000ff") << "the site's own icon is not shown";
  EXPECT_EQ(store->iconForURL(page, 16, 16).pixelColor(8, 8).name().toStdString(), "#0000ff") << "nor stored";
}

TEST_F(FaviconServer, AnIconArrivingAfterTheFieldMovedOnIsDropped) {
  testing::PrivateSettings s;
  WebFaviconSource source(store.get());
  FindField field(s.settings, nullptr);
  field.setFaviconSource(&source);
  field.setRelatedMode(url(QStringLiteral("/page.html")), QString());
  // Nothing is waited for between the two calls, so the web page's icon is handed over during the
  // wait below, when the field already names a local folder.
  field.setRelatedMode(QUrl::fromLocalFile(QStringLiteral("/tmp")), QString());
  const QImage shown = field.documentIcon();
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return source.running() == 0; }))
      << source.running() << " downloads still run";
  EXPECT_EQ(field.documentIcon(), shown);
  // The download still filled the store: the next visit shows it at once.
  field.setRelatedMode(url(QStringLiteral("/page.html")), QString());
  // There is no wait before this check: the icon has to come straight from the store, not from a
  // second download.
  EXPECT_EQ(field.documentIcon().pixelColor(8, 8), QColor(Qt::blue));
}

}  // namespace
}  // namespace orvix::app
