// The one way windows, lists and the extraction code obtain images: by name
// through process-wide caches, from a resource bundle, from a file or URL,
// from data, as a thumbnail of a file, as a symbol, or from the clipboard.
//
// Named images come from our Qt resources (":/images/<name>", with or
// without an extension) and then from the desktop's icon theme (only where a
// QGuiApplication runs). The caches hold the image objects themselves: every
// caller receives the same object and copies it before changing it (the
// `size` and thumb-size forms do so). All functions may run on any thread.
//
// The lists of image and PDF file types and their predicates are in
// services/image_file_types.h, for callers that must not link QtGui.
#pragma once

#include <QMimeData>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include "ui/imaging/image.h"

namespace orvix::ui {

// Cache limits.
inline constexpr int kImageCacheCount = 256;
inline constexpr qsizetype kURLImageCacheBytes = 33554432;  // 32 MiB of image data

// --- Clipboard types (MIME) -----------------------------------------------------

// Basic: JPEG 2000, JPEG, AVIF, WebP, TIFF, PNG, any image, PDF, EPS.
// Extended: the basic list, then the icon family and the URI list (which
// carries file names and URLs alike).
const QStringList& pasteboardTypes(bool extended);
bool isPasteboardType(const QString& type, bool extended);
// Whether an image can probably be made from the clipboard contents: the
// first type of the extended list it offers decides; a URI list only when
// it holds exactly one local image file.
bool canProbablyInitWithPasteboard(const QMimeData* pasteboard);
// The image of a single image file on the clipboard, else of its icon
// family, else of its first image type; null when there is none.
ImageRef initWithPasteboardIcon(const QMimeData* pasteboard);
// The data for a clipboard type that is provided on demand: TIFF data for
// "image/tiff", null for other types.
QByteArray pasteboardDataForType(const Image& image, const QString& type);

// --- PDF bundles -------------------------------------------------------------------

// The PDF document inside a ".pdfd" or ".lpdf" bundle; other paths come back
// unchanged. Null for a localized bundle without a PDF document.
QString pathToPDF(const QString& path);

// --- Named and cached images --------------------------------------------------------

// A folder of image resources with an identifier, such as a plug-in's.
struct ImageBundle {
  QString identifier;
  QString name;          // shown in warnings
  QString resourcePath;  // a folder or a Qt resource prefix (":/…")
  // The file of an image resource, trying the usual extensions; null when
  // there is none.
  QString pathForImageResource(const QString& name) const;
};

// The shared image of that name, or null (logging "WARNING: Couldn't find
// image named %@" once per unknown name when `log`).
ImageRef cachedImageNamed(const QString& name, bool log = true);
// A copy of the cached image, given exactly `size` when larger than it.
ImageRef cachedImageNamed(const QString& name, const QSizeF& size);
// A copy of the cached image fitted into `size`.
ImageRef cachedImageNamedScaledToThumbSize(const QString& name, const QSizeF& size);
ImageRef cachedImageNamedInBundle(const QString& name, const ImageBundle& bundle, bool log = true);
// Images of a local image file or a data URL, cached by URL and bounded by
// the bytes of their data.
ImageRef cachedImageWithContentsOfFile(const QString& path);
ImageRef cachedImageWithContentsOfURL(const QUrl& url);

// The shared named image itself (not a copy); null for an unknown name.
ImageRef imageNamed(const QString& name);
// The same, resized in place to `size` when larger.
ImageRef imageNamed(const QString& name, const QSizeF& size);
// A new image from the bundle's resource; not cached.
ImageRef imageNamedInBundle(const QString& name, const ImageBundle& bundle);
// A new image of the file, registered under the path as its name.
ImageRef imageAtPath(const QString& path);

// --- Images from data ---------------------------------------------------------------------

struct SymbolConfiguration {
  double pointSize = 16.0;
};
// Our own symbols ("vx." and "custom." names, from ":/symbols/<name>.svg")
// or the icon theme's; null for a null or unknown name.
ImageRef imageWithSymbolName(const QString& name, double variableValue = 1.0,
                             const SymbolConfiguration* configuration = nullptr);
// An image of the pixels (size in points = pixels); null without pixels.
ImageRef imageWithQImage(const QImage& image);
// The first image of the data; null for null, unreadable, truncated or
// oversized data. Decoding always happens at once here: the cache flags only
// exist for callers that pass them.
ImageRef imageWithData(const QByteArray& data, bool shouldCache = true, bool immediately = false);
// A thumbnail of the file's first image, its longer side at most
// `maxPixelSize` pixels, decoded at a reduced scale where the format allows;
// rotated by its EXIF orientation only with `withTransform`. `frames`
// receives the image count whenever it is above zero, `properties` the
// first image's properties ("PixelWidth", "PixelHeight", "Orientation",
// "Format" and the file's text keys). `alwaysFromImage` is accepted for
// callers; thumbnails are always made from the full image here.
ImageRef thumbnailForFile(const QString& path, int maxPixelSize, bool alwaysFromImage = false,
                          bool withTransform = false, QVariantMap* properties = nullptr, int* frames = nullptr);
// An image of complete downloaded data, at least one pixel in size.
ImageRef initWithDownloadedData(const QByteArray& data);

}  // namespace orvix::ui
