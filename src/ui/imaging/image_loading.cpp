/*
 * Finds, decodes and caches images that come from names, bundles, URLs, paths, the clipboard or
 * raw bytes. Raster data passes a completeness check before it reaches the shared decoder, while
 * SVG and PDF files become vector representations. Named lookups use two layers: a registry of
 * original images, and above it a bounded cache of images that draw from pixels. One mutex guards
 * all these tables; it is released while files are read and decoded and taken again to store the
 * result, so two threads may load the same image at once. Names that weren't found are remembered,
 * which spares later searches.
 */
#include "ui/imaging/image_loading.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLocale>
#include <QSet>
#include <mutex>

#include "platform/log.h"
#include "services/file_manager_extensions.h"
#include "services/image_file_types.h"
#include "ui/imaging/bounded_cache.h"
#include "ui/imaging/image_data.h"
#include "ui/imaging/image_geometry.h"

namespace orvix::ui {
namespace {

// The order is the priority: where a folder holds both a PNG and an SVG of the same name, the PNG
// is chosen.
const char* const kResourceExtensions[] = {"png", "svg", "jpg", "jpeg", "gif", "tiff", "tif", "ico", "xpm", "pdf"};

// Process-wide state, made on first use (thread-safe static initialisation)
// and guarded by one lock.
struct ImageCaches {
  // Not recursive, so code holding it must not call another function here that locks it. That is
  // why the lookups below confine each lock to a short block.
  std::mutex mutex;
  BoundedCache<ImageRef> named{kImageCacheCount, kImageCacheCount};
  // Names are only ever added, so a miss in cachedImageNamed lasts as long as the process, even if
  // an image of that name is registered later.
  QSet<QString> unknownNames;
  BoundedCache<ImageRef> bundles{kImageCacheCount, kImageCacheCount};
  QSet<QString> unknownBundleNames;
  // Unlike the two caches above, entries here are charged with the byte length of their encoded
  // data, not with the size of the decoded pixels.
  BoundedCache<ImageRef> urls{kImageCacheCount, kURLImageCacheBytes};
  // The named images themselves ("the platform's"): files registered by
  // path and images found in the resources or the theme.
  QHash<QString, ImageRef> registry;
};

ImageCaches& caches() {
  static ImageCaches instance;
  return instance;
}

// Theme icons need a QGuiApplication. The cast gives null both for a plain core application and
// when no application exists yet, so callers can skip the theme in either case.
bool haveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// Translates Qt's flag combination into the EXIF orientation numbers 1 to 8; no transformation
// gives 1, upright.
int exifOrientation(QImageIOHandler::Transformations t) {
  switch (int(t)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
  }
}

// Decodes the first image of the device; `maxPixelSize` > 0 asks for a
// reduced size.
ImageRef decode(QIODevice* device, int maxPixelSize, bool transform, QVariantMap* properties, int* frames) {
  QImageReader reader(device);
  reader.setAutoTransform(transform);
  // The bytes decide the format, because a buffer has no file name and a file's suffix may not
  // match its content.
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return nullptr;
  const int count = reader.imageCount();
  // A count of 0 means the format can't tell, so the caller's value is left alone;
  // thumbnailForFile has set it to 0 beforehand.
  if (frames && count > 0) *frames = count;
  const QSize stored = reader.size();
  // Images are only ever reduced. With a limit of 256, a 1024 x 512 image is read at 256 x 128 and
  // a 200 x 100 one at its own size. If the format doesn't reveal its size before decoding, the
  // image is read in full.
  if (maxPixelSize > 0 && stored.isValid() && (stored.width() > maxPixelSize || stored.height() > maxPixelSize)) {
    // The box is square, so an image that is turned by 90 degrees after scaling still keeps within
    // the limit.
    const QSizeF fitted = fitIntoBox(QSizeF(maxPixelSize, maxPixelSize), QSizeF(stored));
    reader.setScaledSize(fitted.toSize());
  }
  const QImage image = reader.read();
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return nullptr;
  auto result = imageWithQImage(image);
  if (!result) return nullptr;
  if (count > 1) result->bitmapImageRep()->setFrameCount(count);
  if (properties) {
    QVariantMap map;
    // These are the dimensions of the decoded image, after any reduction or turn, not those stored
    // in the file.
    map.insert("PixelWidth", image.width());
    map.insert("PixelHeight", image.height());
    // This is the orientation recorded in the file, reported even when `transform` has already
    // applied it; a caller that asked for the transform must not turn the pixels again.
    map.insert("Orientation", exifOrientation(reader.transformation()));
    map.insert("Format", QString::fromLatin1(reader.format()));
    for (const QString& key : reader.textKeys()) map.insert(key, reader.text(key));
    *properties = map;
  }
  return result;
}

// An image of a file of any kind we draw: SVG and PDF as vectors, the rest
// decoded.
ImageRef loadImageFile(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  QFile file(path);
  // The size is checked before anything is read, so an oversized file never gets loaded into
  // memory.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumImageFileBytes) return nullptr;
  if (suffix == QLatin1String("svg") || suffix == QLatin1String("pdf")) {
    const QByteArray data = file.readAll();
    std::shared_ptr<ImageRep> rep;
    if (suffix == QLatin1String("svg")) rep = VectorImageRep::fromData(data);
    else rep = PDFDocumentRep::fromData(data);
    return rep ? Image::withRepresentation(rep) : nullptr;
  }
  // The suffix matters only for the two vector kinds; here the content decides, and a wrongly
  // named raster file still loads.
  return imageWithData(file.readAll());
}

QString resourceFile(const QString& folder, const QString& name) {
  const QString base = folder.endsWith('/') ? folder + name : folder + '/' + name;
  // A name with a suffix is first tried as it stands, but the suffix may just be part of the name:
  // if "photo.v2" is no file, the loop goes on to "photo.v2.png".
  if (!QFileInfo(name).suffix().isEmpty() && QFileInfo(base).isFile()) return base;
  for (const char* extension : kResourceExtensions) {
    const QString candidate = base + '.' + QLatin1String(extension);
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  return QString();
}

// The named image itself, created once per name.
ImageRef platformImageNamed(const QString& name) {
  ImageCaches& c = caches();
  {
    std::lock_guard lock(c.mutex);
    if (ImageRef image = c.registry.value(name)) return image;
  }
  ImageRef image;
  const QString path = resourceFile(QStringLiteral(":/images"), name);
  // Bundled resources come first, so they win over a theme icon of the same name.
  if (!path.isEmpty()) image = loadImageFile(path);
  if (!image && haveGuiApplication() && QIcon::hasThemeIcon(name)) {
    image = Image::withRepresentation(
        std::make_shared<IconImageRep>(RepresentationKind::Icon, QIcon::fromTheme(name), QSizeF(32, 32), name));
  }
  if (!image) return nullptr;
  // The name is set before the image enters the registry, because other threads can get hold of it
  // from then on.
  image->setName(name);
  std::lock_guard lock(c.mutex);
  // Another thread may have registered it meanwhile: keep the first.
  auto it = c.registry.constFind(name);
  if (it != c.registry.constEnd()) return it.value();
  c.registry.insert(name, image);
  return image;
}

// Images that draw from pixels are kept; others are stored as their bitmap.
ImageRef cacheableImage(const ImageRef& image, const QString& name, bool log) {
  // The same object is returned, so the cache entry and the registry entry are then one shared
  // image.
  if (image->isBitmapImage()) return image;
  ImageRef bitmap = image->bitmapImage();
  if (!bitmap) {
    if (log) logWarning("Couldn't cache image named %s", qPrintable(name));
    return nullptr;
  }
  // The bitmap has a fixed number of pixels, so it is allowed to scale when its size is changed
  // later.
  bitmap->setScales(true);
  bitmap->setName(name);
  return bitmap;
}

QString preferredLocalization(const QString& resources) {
  // Sorted by name, so the last resort at the end, the first folder, is the same on every run.
  const QStringList folders = QDir(resources).entryList({"*.lproj"}, QDir::Dirs, QDir::Name);
  if (folders.isEmpty()) return QString();
  QStringList wanted;
  // Each language is tried in full and then without its region: "pt-BR" looks for "pt_BR.lproj"
  // and then for "pt.lproj".
  for (QString language : QLocale().uiLanguages()) {
    language.replace('-', '_');
    wanted << language << language.section('_', 0, 0);
  }
  wanted << "en" << "English" << "Base";
  for (const QString& language : wanted)
    if (folders.contains(language + ".lproj")) return language + ".lproj";
  return folders.first();
}

// Images and URL lists are asked for through Qt's own tests, since mime data can offer them
// without listing exactly these type names; other types must match by name.
bool isAvailable(const QMimeData* data, const QString& type) {
  if (type == QLatin1String("application/x-qt-image")) return data->hasImage();
  if (type == QLatin1String("text/uri-list")) return data->hasUrls();
  return data->hasFormat(type);
}

// The local image file that a URI list names when it names exactly one.
QString singleImageFile(const QMimeData* data) {
  const QList<QUrl> urls = data->urls();
  // Several URLs, or one that isn't a local file, count as no image file at all.
  if (urls.size() != 1 || !urls.first().isLocalFile()) return QString();
  const QString path = urls.first().toLocalFile();
  return services::isImageFile(path) ? path : QString();
}

}  // namespace

// --- Clipboard --------------------------------------------------------------------

const QStringList& pasteboardTypes(bool extended) {
  // The order is the preference, because readers take the first type that is available. The list
  // with extras appends to this one, so file URLs come after every kind of image data.
  static const QStringList basic{"image/jp2",  "image/jpeg",  "image/avif",
                                 "image/webp", "image/tiff",  "image/png",
                                 "application/x-qt-image",    "application/pdf",
                                 "image/x-eps"};
  static const QStringList all = basic + QStringList{"image/x-icns", "text/uri-list"};
  return extended ? all : basic;
}

bool isPasteboardType(const QString& type, bool extended) {
  if (type.isEmpty()) return false;
  return pasteboardTypes(extended).contains(type);
}

bool canProbablyInitWithPasteboard(const QMimeData* pasteboard) {
  if (!pasteboard) return false;
  for (const QString& type : pasteboardTypes(true)) {
    if (!isAvailable(pasteboard, type)) continue;
    // This type is last in the list, so its answer is final. Only the kind of file is looked at
    // and nothing is decoded, hence "probably".
    if (type == QLatin1String("text/uri-list")) return !singleImageFile(pasteboard).isEmpty();
    return true;
  }
  return false;
}

ImageRef initWithPasteboardIcon(const QMimeData* pasteboard) {
  if (!pasteboard) return nullptr;
  // A single image file wins over any image data offered beside it, and its result is final: if
  // the file can't be loaded, the other types aren't tried.
  if (pasteboard->hasUrls()) {
    const QString path = singleImageFile(pasteboard);
    if (!path.isEmpty()) return loadImageFile(path);
  }
  const QByteArray icon = pasteboard->data("image/x-icns");
  if (!icon.isEmpty()) {
    // Icon data that fails to decode is no dead end; the loop below still tries the basic types.
    if (ImageRef image = imageWithData(icon)) return image;
  }
  for (const QString& type : pasteboardTypes(false)) {
    if (!isAvailable(pasteboard, type)) continue;
    if (type == QLatin1String("application/x-qt-image"))
      return imageWithQImage(qvariant_cast<QImage>(pasteboard->imageData()));
    const QByteArray data = pasteboard->data(type);
    if (type == QLatin1String("application/pdf")) {
      auto rep = PDFDocumentRep::fromData(data);
      return rep ? Image::withRepresentation(rep) : nullptr;
    }
    // Encoded data that can't be decoded lets the loop move on to the next type, while the Qt
    // image and PDF branches above return whatever they got, null included.
    if (ImageRef image = imageWithData(data)) return image;
  }
  return nullptr;
}

QByteArray pasteboardDataForType(const Image& image, const QString& type) {
  // TIFF is the only type supplied; for any other the caller gets an empty array.
  if (type == QLatin1String("image/tiff")) return image.TIFFRepresentation();
  return QByteArray();
}

// --- PDF bundles -------------------------------------------------------------------

QString pathToPDF(const QString& path) {
  if (!services::isPDFBundle(path)) return path;
  if (services::isSkimPDFBundle(path)) {
    // The expected document carries the bundle's own name without its last suffix: "a.b.pdfd"
    // holds "a.b.pdf".
    const QString inner = QDir(path).filePath(QFileInfo(path).completeBaseName() + ".pdf");
    if (QFileInfo(inner).isFile()) return inner;
    const auto found = services::pathsAtPathMatchingExtension(path, "pdf");
    if (found && !found->isEmpty()) {
      // Sorting makes the choice repeatable, whatever order the search returns.
      QStringList sorted = *found;
      sorted.sort();
      return sorted.first();
    }
    // With no document inside, the bundle's own path comes back. A localized bundle without one
    // gives an empty string instead, so callers have to expect both.
    return path;
  }
  // A localized bundle: the first PDF document of the preferred language.
  QString resources = QDir(path).filePath("Contents/Resources");
  // Some bundles lack the inner folder; their language folders are then looked for directly in the
  // bundle.
  if (!QFileInfo(resources).isDir()) resources = path;
  const QString localization = preferredLocalization(resources);
  if (localization.isEmpty()) return QString();
  const QString folder = QDir(resources).filePath(localization);
  const QStringList pdfs = QDir(folder).entryList({"*.pdf", "*.PDF"}, QDir::Files, QDir::Name);
  return pdfs.isEmpty() ? QString() : QDir(folder).filePath(pdfs.first());
}

// --- Named and cached images -----------------------------------------------------------

QString ImageBundle::pathForImageResource(const QString& name) const {
  if (resourcePath.isEmpty() || name.isEmpty()) return QString();
  return resourceFile(resourcePath, name);
}

ImageRef cachedImageNamed(const QString& name, bool log) {
  if (name.isNull()) return nullptr;
  ImageCaches& c = caches();
  {
    std::lock_guard lock(c.mutex);
    if (ImageRef image = c.named.find(name)) return image;
    if (c.unknownNames.contains(name)) return nullptr;
  }
  // Called with the lock released, because platformImageNamed takes the same mutex.
  ImageRef image = platformImageNamed(name);
  if (!image) {
    bool first;
    {
      std::lock_guard lock(c.mutex);
      first = !c.unknownNames.contains(name);
      c.unknownNames.insert(name);
    }
    // Two threads missing at once would both warn; the set makes it once.
    if (log && first) logWarning("Couldn't find image named %s", qPrintable(name));
    return nullptr;
  }
  image = cacheableImage(image, name, log);
  // A name that was found but couldn't be turned into a bitmap isn't recorded as unknown, so the
  // next call tries it again.
  if (!image) return nullptr;
  std::lock_guard lock(c.mutex);
  // Checked again because another thread may have stored its image while this one was loading;
  // this way both callers share one object.
  if (ImageRef existing = c.named.find(name)) return existing;
  c.named.insert(name, image);
  return image;
}

ImageRef cachedImageNamed(const QString& name, const QSizeF& size) {
  ImageRef shared = cachedImageNamed(name);
  if (!shared) return nullptr;
  // The cached image is shared by all its users, so the size is changed on a copy.
  ImageRef copy = shared->copy();
  // Only shrinks, and takes the given size exactly without keeping the proportions: 64 x 32 asked
  // for at 32 x 32 becomes 32 x 32.
  if (copy->size().width() > size.width() || copy->size().height() > size.height()) {
    copy->setScales(true);
    copy->setSize(size);
  }
  return copy;
}

ImageRef cachedImageNamedScaledToThumbSize(const QString& name, const QSizeF& size) {
  ImageRef shared = cachedImageNamed(name);
  if (!shared) return nullptr;
  ImageRef copy = shared->copy();
  // The scaling is left entirely to the image, with no check here whether it already fits.
  copy->scaleToThumbSize(size);
  return copy;
}

ImageRef cachedImageNamedInBundle(const QString& name, const ImageBundle& bundle, bool log) {
  if (name.isNull() || bundle.identifier.isEmpty()) return nullptr;
  const QString key = bundle.identifier + '-' + name;
  ImageCaches& c = caches();
  {
    std::lock_guard lock(c.mutex);
    if (ImageRef image = c.bundles.find(key)) return image;
    // One set for all bundles: a name missing from one bundle counts as
    // missing from every bundle afterwards.
    if (c.unknownBundleNames.contains(name)) return nullptr;
  }
  const QString path = bundle.pathForImageResource(name);
  ImageRef image = path.isEmpty() ? nullptr : loadImageFile(path);
  if (!image) {
    {
      std::lock_guard lock(c.mutex);
      c.unknownBundleNames.insert(name);
    }
    if (log) logWarning("Couldn't find image named %s in bundle %s", qPrintable(name), qPrintable(bundle.name));
    return nullptr;
  }
  image = cacheableImage(image, name, log);
  if (!image) return nullptr;
  std::lock_guard lock(c.mutex);
  // No second lookup is made here, so two threads loading the same name at once may each return
  // their own image.
  c.bundles.insert(key, image);
  return image;
}

ImageRef cachedImageWithContentsOfFile(const QString& path) {
  // A directory is refused here, before a URL is made of it.
  if (path.isEmpty() || QFileInfo(path).isDir()) return nullptr;
  return cachedImageWithContentsOfURL(QUrl::fromLocalFile(path));
}

ImageRef cachedImageWithContentsOfURL(const QUrl& url) {
  if (url.isEmpty()) return nullptr;
  // The encoded text of the URL is the key; for a data URL that includes the whole content.
  const QString key = url.toString(QUrl::FullyEncoded);
  ImageCaches& c = caches();
  {
    std::lock_guard lock(c.mutex);
    // A hit is returned without looking at the file, so a file changed on disk keeps its old image
    // for as long as the entry stays in the cache.
    if (ImageRef image = c.urls.find(key)) return image;
  }
  // Only data URLs and local files of an image type are read; a remote URL gives null and starts
  // no download.
  if (!isDataURL(url) && !(url.isLocalFile() && services::isImageFile(url.toLocalFile()))) return nullptr;
  const QByteArray data = dataWithContentsOfURL(url);
  if (data.isEmpty()) return nullptr;
  ImageRef image = imageWithData(data);
  if (!image) return nullptr;
  std::lock_guard lock(c.mutex);
  c.urls.insert(key, image, data.size());
  return image;
}

ImageRef imageNamed(const QString& name) {
  if (name.isEmpty()) return nullptr;
  return platformImageNamed(name);
}

ImageRef imageNamed(const QString& name, const QSizeF& size) {
  ImageRef image = imageNamed(name);
  if (image && (image->size().width() > size.width() || image->size().height() > size.height())) {
    image->setScales(true);
    image->setSize(size);
  }
  return image;
}

// Nothing is cached: each call reads the file again and returns an image of its own, which the
// caller may change freely.
ImageRef imageNamedInBundle(const QString& name, const ImageBundle& bundle) {
  const QString path = bundle.pathForImageResource(name);
  return path.isEmpty() ? nullptr : loadImageFile(path);
}

ImageRef imageAtPath(const QString& path) {
  if (path.isEmpty()) return nullptr;
  ImageRef image = loadImageFile(path);
  if (!image) return nullptr;
  image->setName(path);
  ImageCaches& c = caches();
  std::lock_guard lock(c.mutex);
  // From now on imageNamed finds the image when given this path. Loading the path again replaces
  // the entry, whereas platformImageNamed keeps the first one stored.
  c.registry.insert(path, image);
  return image;
}

// --- Images from data -------------------------------------------------------------------

ImageRef imageWithSymbolName(const QString& name, double variableValue, const SymbolConfiguration* configuration) {
  (void)variableValue;  // our symbols have no variable parts
  if (name.isNull()) return nullptr;
  const double side = configuration ? configuration->pointSize : 16.0;
  const QSizeF size(side, side);
  // Names with these prefixes are looked up in the resources alone; if one is missing there, the
  // theme isn't asked.
  if (name.startsWith(QLatin1String("vx.")) || name.startsWith(QLatin1String("custom."))) {
    QFile file(QStringLiteral(":/symbols/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    // Parsed only to make sure the file holds a usable drawing; the representation below draws
    // through a QIcon for the same file.
    auto vector = VectorImageRep::fromData(file.readAll());
    if (!vector) return nullptr;
    auto image = Image::make(size);
    image->addRepresentation(std::make_shared<IconImageRep>(
        RepresentationKind::Symbol, QIcon(QStringLiteral(":/symbols/%1.svg").arg(name)), size, name));
    return image;
  }
  if (!haveGuiApplication() || !QIcon::hasThemeIcon(name)) return nullptr;
  auto image = Image::make(size);
  image->addRepresentation(std::make_shared<IconImageRep>(RepresentationKind::Symbol, QIcon::fromTheme(name), size, name));
  return image;
}

ImageRef imageWithQImage(const QImage& image) { return Image::withQImage(image); }

ImageRef imageWithData(const QByteArray& data, bool shouldCache, bool immediately) {
  (void)shouldCache;
  (void)immediately;
  // Data that was cut short is refused here, before the decoder could turn it into a partial
  // picture.
  if (data.isEmpty() || !isCompleteImageData(data)) return nullptr;
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return nullptr;
  // Full size, and with the stored orientation left unapplied: a photo marked as turned keeps its
  // pixels as they lie in the file. thumbnailForFile lets its caller choose.
  return decode(&buffer, 0, false, nullptr, nullptr);
}

ImageRef thumbnailForFile(const QString& path, int maxPixelSize, bool alwaysFromImage, bool withTransform,
                          QVariantMap* properties, int* frames) {
  (void)alwaysFromImage;
  // The outputs are reset before the first possible return, so a failure never leaves values from
  // an earlier call.
  if (properties) properties->clear();
  if (frames) *frames = 0;
  if (path.isEmpty() || maxPixelSize <= 0) return nullptr;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  const qint64 size = file.size();
  if (size <= 0) return nullptr;
  // The end markers are checked on the mapped file, without reading it.
  if (const uchar* mapped = file.map(0, size)) {
    const bool complete = isCompleteImageData(reinterpret_cast<const char*>(mapped), size);
    file.unmap(const_cast<uchar*>(mapped));
    if (!complete) return nullptr;
  } else if (!isCompleteImageData(file.read(std::min(size, kMaximumImageFileBytes)))) {
    return nullptr;
  }
  // The fallback check above may have moved the read position, and decoding starts from wherever
  // the device stands.
  file.seek(0);
  return decode(&file, maxPixelSize, withTransform, properties, frames);
}

ImageRef initWithDownloadedData(const QByteArray& data) {
  ImageRef image = imageWithData(data);
  // Besides decoding, a download has to measure at least one pixel each way to count as an image.
  if (!image || image->pixelSize().width() < 1 || image->pixelSize().height() < 1) return nullptr;
  return image;
}

}  // namespace orvix::ui
