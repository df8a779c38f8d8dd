// libFuzzer target: arbitrary bytes as a Chrome bookmark file, a Netscape
// bookmark file, a property list converted as a Safari tree, and a SQLite
// history database. Build with -DORVIX_FUZZ=ON and clang.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "platform/log.h"
#include "robot/browser_bookmarks.h"
#include "services/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix::robot;
  static QTemporaryDir* home = [] {
    orvix::setLogSink([](const QByteArray&) {});
    auto* d = new QTemporaryDir;
    QDir().mkpath(d->path() + QStringLiteral("/Library/Safari"));
    return d;
  }();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (std::optional<QVariantMap> tree = bookmarksWithChromeJSON(bytes)) bookmarksMatchingString(*tree, QString());
  QVariantMap root;
  addNetscapeBookmarks(QString::fromUtf8(bytes), root);
  bookmarksMatchingString(root, QStringLiteral("a"));
  if (std::optional<QVariant> plist = orvix::services::propertyListFromData(bytes)) {
    QVariantMap converted;
    convertBookmarkNode(*plist, converted, ConversionKeys{});
    WebKitStringURLs(converted);
  }
  // The same bytes as Safari's history database.
  const BrowserLocations where = BrowserLocations::underFolder(home->path());
  QFile db(home->path() + QStringLiteral("/Library/Safari/History.db"));
  if (db.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    db.write(bytes);
    db.close();
    itemsOfBrowserHistories(where);
  }
  return 0;
}
