// The favicons of the application: the default icon for sites without one
// (and none for what is no site),
// and the shared store closed by the controller's quit.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include "app/support/application_icon.h"
#include "app/wiring/preferences_parts.h"
#include "services/system/bundles.h"
#include "services/workspace/web_icon_storage.h"
#include "text/paths.h"

namespace orvix::app {
namespace {

TEST(ApplicationFavicons, SitesWithoutAnIconShowTheDefaultIconAndQuitClosesTheStore) {
  installDefaultFavicon();
  QTemporaryDir dir;
  {
    services::WebIconStorage store(dir.path());
    const QImage icon = store.iconForURL(QUrl(QStringLiteral("https://no-icon.example/")), 16, 16);
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_EQ(icon, defaultIconImage(64).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // A mail address is no site: it gets no icon, not even the default one.
    EXPECT_TRUE(store.iconForURL(QUrl(QStringLiteral("mailto:a@example.org")), 16, 16).isNull());
  }
  services::WebIconStorage::setDefaultIcon(QImage());

  // The shared store's icon is on disk once the quit has closed it.
  const QUrl site(QStringLiteral("https://favicon-close-test.example/page"));
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(0xFFFF0000);
  ASSERT_TRUE(services::WebIconStorage::sharedIconStorage().addIcon(red, site));
  PreferencesWindowParts parts;
  parts.closeWebIconStorage();
  services::WebIconStorage reopened(text::pathInCachesDirectory(services::mainBundle().identifier));
  EXPECT_EQ(reopened.iconForURL(site, 16, 16).pixel(8, 8), 0xFFFF0000u);
  reopened.removeDataForURL(services::WebIconStorage::siteKey(site));
}

}  // namespace
}  // namespace orvix::app
