// The favicon store: one small icon per web site, kept in the URL store
// "Icons" of the caches folder, handed out as images of a requested size.
//
// A site is "scheme://host", or "scheme://host:port" when the URL names a
// port other than 0; paths, queries and fragments do not matter. Icons are
// stored as PNG. A site without an icon gets the default icon the program
// set (none: a null image); a file URL gets the file's own icon; any other
// URL (neither a file nor a web address) gets no icon at all.
//
//   WebIconStorage::sharedIconStorage().addIcon(image, QUrl("https://example.org/a"));
//   QImage icon = WebIconStorage::sharedIconStorage().iconForURL(url, 16, 16);
//   WebIconStorage::close();   // when the program quits
#pragma once

#include <QCache>
#include <QImage>
#include <QUrl>
#include <functional>
#include <memory>

#include "storage/url_storage.h"

namespace orvix::services {

class WebIconStorage : public storage::URLStorage {
 public:
  // A store named "Icons" in the folder.
  explicit WebIconStorage(const QString& baseDirectory);
  ~WebIconStorage() override;

  // The store in the caches folder joined with the application identifier.
  static WebIconStorage& sharedIconStorage();
  static void flushShared();
  static void removeAllShared();
  // Releases the memory cache and the shared store.
  static void close();

  // The image shown for sites without an icon.
  static void setDefaultIcon(const QImage& image);
  // Called after every stored icon and after removeAll (the application's
  // webIconsDidChange).
  static void setChangeHandler(std::function<void(WebIconStorage&)> handler);

  static QString siteKey(const QUrl& url);

  bool addIcon(const QImage& image, const QUrl& url);
  // The site's icon, else the default one (see above).
  QImage iconForURL(const QUrl& url, int width, int height);
  // The icon stored for the web site alone: null when none is stored (or
  // what is stored is no image), never the default icon. What tells a
  // site's own icon from one still to be fetched.
  QImage storedIconForURL(const QUrl& url, int width, int height);

 private:
  std::unique_ptr<QCache<QString, QImage>> memory_;
};

}  // namespace orvix::services
