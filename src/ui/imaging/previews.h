// File previews and stacked-card pictures.
//
// A preview of a file comes, in this order, from the freedesktop thumbnail
// cache ($XDG_CACHE_HOME/thumbnails, when a fresh entry exists), from the
// desktop's thumbnailer service (org.freedesktop.thumbnails.Thumbnailer1 on
// the session bus, which fills that cache), from the renderers that callers
// registered (`addPreviewRenderer`), and finally from our own renderers:
// image files through QImageReader with scaled decoding, PDF documents
// through Poppler's first page.
//
// The synchronous forms block the calling thread while the thumbnailer
// works (at most kThumbnailerTimeoutMs); called on the GUI thread they never
// wait for the thumbnailer and use only the cache and the renderers. The
// handler forms return at once and call their handler on a worker thread;
// the stacked handler form calls its handler once, on the main thread.
#pragma once

#include <QImage>
#include <QMimeType>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "platform/error.h"
#include "ui/imaging/image.h"

namespace orvix::ui {

inline constexpr int kThumbnailerTimeoutMs = 10000;
inline constexpr unsigned kDefaultStackedCards = 3;
inline constexpr unsigned kMaximumStackedCards = 5;
inline constexpr const char* kPreviewErrorDomain = "org.orvix.preview";

// A renderer of the application's own: a picture of the file at most
// `size`, or a null image when it cannot make one.
using PreviewRenderer = std::function<QImage(const QString& path, const QMimeType& type, const QSize& size)>;
// Renderers are tried in the order they were added, before the built-in
// ones. Thread-safe.
void addPreviewRenderer(PreviewRenderer renderer);
// The bus to reach the thumbnailer on: an address, or empty for the
// session bus (the default). Tests point it at a bus of their own.
void setThumbnailerBusAddress(const QString& address);

// A preview of the file fitted into `size`; with `asIcon` it sits on a
// white card with a grey rim, like a document icon. Null for an empty path
// or a file nobody can render.
ImageRef previewForFile(const QString& path, const QSizeF& size, bool asIcon);
ImageRef previewForFile(const QString& path, int maxThumbnailSize, bool asIcon = false);

// The handler receives the image or null, and an error (empty when there is
// none); (null, no error) at once for an empty path. Nothing happens
// without a handler.
using PreviewHandler = std::function<void(ImageRef image, const Error& error)>;
void previewForFile(const QString& path, const QSizeF& size, bool asIcon, PreviewHandler handler);
void previewForFile(const QString& path, int maxThumbnailSize, bool asIcon, PreviewHandler handler);
void previewForFile(const QString& path, int maxThumbnailSize, PreviewHandler handler);

// --- Stacked cards ------------------------------------------------------------------
// (The card arithmetic is in image_geometry.h.)

// Draws one card tilted by `angle` degrees around the centre of `rect`: a
// white rounded card with a soft shadow holding the image scaled to fit, or
// a light grey face without image. `rect` is in the painter's coordinates.
void drawStackedCard(QPainter& painter, const Image* image, double angle, const QRectF& rect);
// The cards drawn from the last to the first, so the first lies on top;
// null elements draw blank cards. Null for a size that is not positive.
ImageRef stackedImageWithThumbnails(const std::vector<ImageRef>& thumbnails, const QSizeF& size);
ImageRef stackedImageForImages(const std::vector<ImageRef>& images, const QSizeF& size,
                               unsigned maxCards = kDefaultStackedCards);
// Synchronous previews of the first files, as a stack.
ImageRef stackedPreviewForFiles(const QStringList& paths, const QSizeF& size,
                                unsigned maxCards = kDefaultStackedCards);
// The same with one preview request per file; the handler gets the stack
// (files without preview show blank cards) once, on the main thread.
void stackedPreviewForFiles(const QStringList& paths, const QSizeF& size, unsigned maxCards, PreviewHandler handler);
void stackedPreviewForFiles(const QStringList& paths, const QSizeF& size, PreviewHandler handler);

// The file of the freedesktop cache for a file's thumbnail of that size
// class (normal 128, large 256, x-large 512, xx-large 1024).
QString thumbnailCachePath(const QString& path, int pixels);

}  // namespace orvix::ui
