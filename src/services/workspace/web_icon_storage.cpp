/*
 * Keeps one PNG per web site in a URL store and returns it as an image scaled to the size asked
 * for. Adding and looking up both reduce the address to its site key; a lookup tries a small
 * memory cache before the store, and iconForURL adds the file and default icons. The process-wide
 * store, default icon and change handler share one mutex.
 */
#include "services/workspace/web_icon_storage.h"

#include <QBuffer>
#include <mutex>

#include "services/system/bundles.h"
#include "services/icons/workspace_icons.h"
#include "text/paths.h"
#include "web/urls/url.h"
#include "web/urls/url_classification.h"

namespace orvix::services {
namespace {

// The mutex guards the other three fields. It is not recursive, so code holding it must not call a
// function that locks it again.
struct Shared {
  std::mutex mutex;
  std::unique_ptr<WebIconStorage> store;
  QImage defaultIcon;
  std::function<void(WebIconStorage&)> changed;
};
Shared& shared() {
  static Shared s;
  return s;
}

// Copies the handler under the lock but calls it after the release, so a handler may itself call
// iconForURL or setChangeHandler without deadlocking.
void notifyChanged(WebIconStorage& store) {
  std::function<void(WebIconStorage&)> handler;
  {
    std::lock_guard lock(shared().mutex);
    handler = shared().changed;
  }
  if (handler) handler(store);
}

QImage sized(const QImage& image, int width, int height) {
  // A width or height of zero or less means no scaling: the image keeps its own size.
  if (image.isNull() || width <= 0 || height <= 0) return image;
  if (image.width() == width && image.height() == height) return image;
  return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool isRemoteWebAddress(const QUrl& url) { return web::isRemoteWebKitURL(web::URL::fromQUrl(url)); }

}  // namespace

WebIconStorage::WebIconStorage(const QString& baseDirectory)
    : URLStorage(baseDirectory, QStringLiteral("Icons"), true, 0, 0) {}

WebIconStorage::~WebIconStorage() = default;

WebIconStorage& WebIconStorage::sharedIconStorage() {
  std::lock_guard lock(shared().mutex);
  if (!shared().store)
    shared().store = std::make_unique<WebIconStorage>(text::pathInCachesDirectory(mainBundle().identifier));
  return *shared().store;
}

void WebIconStorage::flushShared() {
  std::lock_guard lock(shared().mutex);
  if (shared().store) shared().store->flush();
}

void WebIconStorage::removeAllShared() {
  WebIconStorage* store = nullptr;
  {
    std::lock_guard lock(shared().mutex);
    store = shared().store.get();
  }
  if (!store) return;
  store->removeAll();
  if (store->memory_) store->memory_->clear();
  notifyChanged(*store);
}

void WebIconStorage::close() {
  std::unique_ptr<WebIconStorage> store;
  {
    std::lock_guard lock(shared().mutex);
    store = std::move(shared().store);
  }
  // Qualified because this class's static close() hides the inherited one. The store was moved out
  // first, so it closes without the mutex held.
  if (store) store->URLStorage::close();
}

void WebIconStorage::setDefaultIcon(const QImage& image) {
  std::lock_guard lock(shared().mutex);
  shared().defaultIcon = image;
}

void WebIconStorage::setChangeHandler(std::function<void(WebIconStorage&)> handler) {
  std::lock_guard lock(shared().mutex);
  shared().changed = std::move(handler);
}

QString WebIconStorage::siteKey(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  const QString host = url.host().toLower();
  if (url.port() > 0) return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(url.port());
  return QStringLiteral("%1://%2").arg(scheme, host);
}

bool WebIconStorage::addIcon(const QImage& image, const QUrl& url) {
  if (image.isNull() || url.isEmpty() || !isRemoteWebAddress(url)) return false;
  const QString key = siteKey(url);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG") || png.isEmpty()) return false;
  const bool stored = existsDataForURL(key) ? updateData(png, key) : addData(png, key);
  if (!stored) return false;
  // Drop the old image before notifying, so that a handler asking for the icon reads the new PNG.
  if (memory_) memory_->remove(key);
  notifyChanged(*this);
  return true;
}

QImage WebIconStorage::storedIconForURL(const QUrl& url, int width, int height) {
  if (!isRemoteWebAddress(url)) return QImage();
  QImage icon;
  const QString key = siteKey(url);
  if (!key.isNull() && memory_) {
    if (const QImage* hit = memory_->object(key)) icon = *hit;
  }
  if (!key.isNull() && icon.isNull()) {
    const std::optional<QByteArray> data = dataForURL(key);
    if (data && !data->isEmpty()) {
      icon = QImage::fromData(*data);
      if (!icon.isNull()) {
        if (!memory_) memory_ = std::make_unique<QCache<QString, QImage>>(64);
        // Cached at its stored size, so requests for different sizes share one entry. The cache
        // owns this copy and deletes it on eviction.
        memory_->insert(key, new QImage(icon));
      }
    }
  }
  return sized(icon, width, height);
}

QImage WebIconStorage::iconForURL(const QUrl& url, int width, int height) {
  if (url.isLocalFile()) return cachedIconForFile(url.toLocalFile(), true, QSize(width, height));
  // Only files and web sites have icons; any other address (mail, news, a
  // program's own scheme) gets none, not the default.
  if (!isRemoteWebAddress(url)) return QImage();
  const QImage icon = storedIconForURL(url, width, height);
  if (!icon.isNull()) return icon;
  QImage fallback;
  {
    std::lock_guard lock(shared().mutex);
    fallback = shared().defaultIcon;
  }
  return sized(fallback, width, height);
}

}  // namespace orvix::services
