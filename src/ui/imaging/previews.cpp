/*
 * Turns files into pictures and composes several pictures into a stack of tilted cards. A
 * synchronous lookup walks through its sources until one yields a non-null picture, then fits it
 * to the wanted size and may put it on an icon card. The handler forms run this same lookup on a
 * worker group, and the stacked one counts its answers down under a mutex before the last of them
 * starts the drawing. The registered renderers and the bus address are shared between threads
 * behind one mutex, held just long enough to copy or change them, not while a renderer or the bus
 * is at work.
 */
#include "ui/imaging/previews.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainterPath>
#include <QSet>
#include <QThread>
#include <atomic>
#include <mutex>
#include <poppler-qt6.h>

#include "platform/threads.h"
#include "services/image_file_types.h"
#include "ui/imaging/image_geometry.h"
#include "ui/imaging/image_data.h"
#include "ui/imaging/image_loading.h"

namespace orvix::ui {
namespace {

const char* const kThumbnailerService = "org.freedesktop.thumbnails.Thumbnailer1";
const char* const kThumbnailerPath = "/org/freedesktop/thumbnails/Thumbnailer1";

// The mutex guards both other fields; take it before touching either.
struct PreviewSettings {
  std::mutex mutex;
  std::vector<PreviewRenderer> renderers;
  QString busAddress;
};

PreviewSettings& settings() {
  static PreviewSettings instance;
  return instance;
}

// Previews asked for with a handler; the group lasts to the end of the
// process, whose exit waits for the previews under way.
WorkerGroup& previewWorkers() {
  static WorkerGroup workers(4);
  return workers;
}

// The limits are inclusive: 128 gives normal, 129 gives large, and anything above 512 gives
// xx-large. The word names both the cache folder and the flavor asked of the thumbnailer, so both
// sides must use this function or a new thumbnail would be looked for in the wrong folder.
const char* flavorFor(int pixels) {
  if (pixels <= 128) return "normal";
  if (pixels <= 256) return "large";
  if (pixels <= 512) return "x-large";
  return "xx-large";
}

QString cacheHome() {
  const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
  // An empty or relative value is ignored and the default under the home directory is used.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg))) return QString::fromLocal8Bit(xdg);
  return QDir::homePath() + QStringLiteral("/.cache");
}

QString fileURI(const QString& path) {
  return QString::fromLatin1(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
}

// With a plain QCoreApplication the cast gives null, so a program without a GUI may wait for the
// thumbnailer on its main thread.
bool onGuiThread() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && isMainThread(); }

// A cached thumbnail that belongs to this version of the file.
QImage cachedThumbnail(const QString& path, int pixels) {
  const QString file = thumbnailCachePath(path, pixels);
  if (!QFileInfo::exists(file)) return QImage();
  QImageReader reader(file, "png");
  const QString mtime = reader.text(QStringLiteral("Thumb::MTime"));
  const QString uri = reader.text(QStringLiteral("Thumb::URI"));
  const qint64 modified = QFileInfo(path).lastModified().toSecsSinceEpoch();
  // The modification time is required and must match to the second. The URI is compared only if
  // the thumbnail has one. The check comes before read(), so a stale entry is turned down without
  // decoding its pixels.
  if (mtime.isEmpty() || mtime.toLongLong() != modified || (!uri.isEmpty() && uri != fileURI(path)))
    return QImage();
  return reader.read();
}

QDBusConnection thumbnailerBus() {
  QString address;
  {
    std::lock_guard lock(settings().mutex);
    address = settings().busAddress;
  }
  if (address.isEmpty()) return QDBusConnection::sessionBus();
  // Qt hands back the existing connection when the name is already known, so putting the address
  // in the name reuses one connection per address and opens a new one after a change.
  return QDBusConnection::connectToBus(address, QStringLiteral("orvix-thumbnailer-") + address);
}

}  // namespace

// Collects the thumbnailer's signals for the requests of one thread.
class ThumbnailerListener : public QObject {
  Q_OBJECT
 public:
  // Handles seen so far, by outcome. The signals may also concern requests of other clients, so
  // everything is recorded and the waiting code looks up its own handle.
  QSet<uint> ready, failed, finished;

 public slots:
  void onReady(uint handle, const QStringList&) { ready.insert(handle); }
  void onError(uint handle, const QStringList&, int, const QString&) { failed.insert(handle); }
  void onFinished(uint handle) { finished.insert(handle); }
};

namespace {

// Asks the thumbnailer service for the file's thumbnail and waits for it.
// Answers whether a thumbnail was made (it is then in the cache).
bool requestThumbnail(const QString& path, int pixels) {
  if (!QCoreApplication::instance()) return false;
  QDBusConnection bus = thumbnailerBus();
  if (!bus.isConnected()) return false;
  // Lives on this stack and belongs to this thread, so its slots run here while events are
  // processed and the sets need no lock.
  ThumbnailerListener listener;
  const QString service = QLatin1String(kThumbnailerService), object = QLatin1String(kThumbnailerPath);
  // The signals are matched by path and interface, not by sender: the
  // service may only be starting (activated by the call below), and a match
  // on its name could miss signals sent before its owner is known.
  const QString anySender;
  // Connected before the Queue call, because the service may send its signals as soon as it has
  // the request, before the handle is known here.
  bus.connect(anySender, object, service, "Ready", &listener, SLOT(onReady(uint, QStringList)));
  bus.connect(anySender, object, service, "Error", &listener, SLOT(onError(uint, QStringList, int, QString)));
  bus.connect(anySender, object, service, "Finished", &listener, SLOT(onFinished(uint)));

  QDBusMessage call = QDBusMessage::createMethodCall(service, object, service, "Queue");
  const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
  call << QStringList{fileURI(path)} << QStringList{mime} << QString::fromLatin1(flavorFor(pixels))
       << QStringLiteral("default") << uint(0);
  const QDBusMessage reply = bus.call(call, QDBus::Block, kThumbnailerTimeoutMs);
  bool made = false;
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    const uint handle = reply.arguments().first().toUInt();
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    // Signals reach the listener only through processEvents. The clock started after the reply
    // came in; the blocking call above has its own timeout.
    while (!listener.finished.contains(handle) && timer.elapsed() < kThumbnailerTimeoutMs)
      loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents, 50);
    // A Ready that arrived before the time ran out counts even without Finished, but an Error for
    // the same handle overrules it.
    made = listener.ready.contains(handle) && !listener.failed.contains(handle);
  }
  bus.disconnect(anySender, object, service, "Ready", &listener, SLOT(onReady(uint, QStringList)));
  bus.disconnect(anySender, object, service, "Error", &listener, SLOT(onError(uint, QStringList, int, QString)));
  bus.disconnect(anySender, object, service, "Finished", &listener, SLOT(onFinished(uint)));
  return made;
}

QImage renderPDF(const QString& path, const QSize& size) {
  QFileInfo info(path);
  if (!info.isFile() || info.size() > kMaximumImageFileBytes) return QImage();
  std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
  if (!document || document->isLocked() || document->numPages() < 1) return QImage();
  document->setRenderHint(Poppler::Document::Antialiasing, true);
  document->setRenderHint(Poppler::Document::TextAntialiasing, true);
  std::unique_ptr<Poppler::Page> page = document->page(0);
  if (!page) return QImage();
  const QSizeF points = page->pageSizeF();
  // Written as a negated test so that NaN is refused along with zero and negative sizes; the width
  // is a divisor below.
  if (!(points.width() > 0 && points.height() > 0)) return QImage();
  const QSizeF fitted = fitIntoBox(QSizeF(size), points * 100.0);
  // A point is 1/72 inch, so a page 612 points wide that is fitted to 306 pixels is rendered at 72
  // * 306 / 612 = 36 dpi.
  const double resolution = 72.0 * fitted.width() / points.width();
  return page->renderToImage(resolution, resolution);
}

QImage builtInPreview(const QString& path, const QString& mime, const QSize& size) {
  // Either sign is enough: the MIME type, or the check of the file itself when the type says
  // something else.
  if (mime == QLatin1String("application/pdf") || services::isRealPDFFile(path)) return renderPDF(path, size);
  if (services::isPDFBundle(path)) {
    const QString inner = pathToPDF(path);
    // Getting the path itself back counts as having no PDF inside.
    return inner.isEmpty() || inner == path ? QImage() : renderPDF(inner, size);
  }
  // Asks for a square of the longer side; the caller's fitting step then reduces the result to the
  // real box.
  const ImageRef image = thumbnailForFile(path, std::max(size.width(), size.height()), false, true);
  auto bitmap = image ? image->bitmapImageRep() : nullptr;
  return bitmap ? bitmap->toQImage() : QImage();
}

QImage fitted(const QImage& image, const QSizeF& size) {
  const QSizeF target = fitIntoBox(size, QSizeF(image.size()));
  // Returns the picture untouched when the rounded size already matches, which avoids a needless
  // resampling. Below, the target already carries the proportions, so the scaling must not work
  // them out again.
  if (target.toSize() == image.size()) return image;
  return image.scaled(target.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A document-icon look: the picture on a white card with a grey rim.
QImage asIconImage(const QImage& picture) {
  QImage card(picture.size(), QImage::Format_RGBA8888_Premultiplied);
  card.fill(Qt::white);
  QPainter painter(&card);
  // The card keeps the picture's size, so the picture shrinks by 4 pixels each way: 100 x 80 is
  // drawn at 96 x 76. At 4 pixels or less in either direction only the card and rim remain.
  const QRectF inner = QRectF(card.rect()).adjusted(2, 2, -2, -2);
  if (inner.width() > 0 && inner.height() > 0) painter.drawImage(inner, picture);
  painter.setPen(QColor(160, 160, 160));
  // The half-pixel inset centres the one-pixel line on the outermost row and column of pixels.
  painter.drawRect(QRectF(card.rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  return card;
}

Error noPreview(const QString& path) {
  return Error(QString::fromLatin1(kPreviewErrorDomain), 1, QStringLiteral("No preview for %1").arg(path));
}

}  // namespace

void addPreviewRenderer(PreviewRenderer renderer) {
  // An empty std::function would throw when the lookup calls it, so it is never stored.
  if (!renderer) return;
  std::lock_guard lock(settings().mutex);
  settings().renderers.push_back(std::move(renderer));
}

void setThumbnailerBusAddress(const QString& address) {
  std::lock_guard lock(settings().mutex);
  settings().busAddress = address;
}

QString thumbnailCachePath(const QString& path, int pixels) {
  const QByteArray md5 = QCryptographicHash::hash(fileURI(path).toUtf8(), QCryptographicHash::Md5).toHex();
  // The three-argument arg() replaces all markers in one go, so a percent sign in the cache
  // directory is not taken for another marker.
  return QStringLiteral("%1/thumbnails/%2/%3.png").arg(cacheHome(), QLatin1String(flavorFor(pixels)),
                                                       QString::fromLatin1(md5));
}

ImageRef previewForFile(const QString& path, const QSizeF& size, bool asIcon) {
  if (path.isEmpty() || !(size.width() > 0 && size.height() > 0)) return nullptr;
  const QFileInfo info(path);
  if (!info.exists()) return nullptr;
  // Rounded up so that a fraction is not lost: 128.2 x 60 becomes 129 x 60, and the longer side,
  // 129, selects the large flavor.
  const QSize pixels(int(std::ceil(size.width())), int(std::ceil(size.height())));
  const int longer = std::max(pixels.width(), pixels.height());

  QImage picture = cachedThumbnail(path, longer);
  // Directories skip the service, and so does the GUI thread, which would otherwise stand still
  // during the wait.
  if (picture.isNull() && info.isFile() && !onGuiThread()) {
    // Looked for again even when no answer came in time: the service may
    // have written the thumbnail all the same.
    requestThumbnail(path, longer);
    picture = cachedThumbnail(path, longer);
  }
  if (picture.isNull()) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    std::vector<PreviewRenderer> renderers;
    {
      std::lock_guard lock(settings().mutex);
      // Copied so that the renderers run without the lock. The mutex is not recursive, so a
      // renderer that registers another one would otherwise block itself.
      renderers = settings().renderers;
    }
    for (const PreviewRenderer& renderer : renderers) {
      picture = renderer(path, type, pixels);
      if (!picture.isNull()) break;
    }
    if (picture.isNull()) picture = builtInPreview(path, type.name(), pixels);
  }
  if (picture.isNull()) return nullptr;
  picture = fitted(picture, size);
  if (asIcon) picture = asIconImage(picture);
  return imageWithQImage(picture);
}

ImageRef previewForFile(const QString& path, int maxThumbnailSize, bool asIcon) {
  return previewForFile(path, QSizeF(maxThumbnailSize, maxThumbnailSize), asIcon);
}

void previewForFile(const QString& path, const QSizeF& size, bool asIcon, PreviewHandler handler) {
  if (!handler) return;
  // An empty path is answered on the calling thread before this returns; a missing file goes to a
  // worker and comes back with an error.
  if (path.isEmpty()) {
    handler(nullptr, Error());
    return;
  }
  // Everything is captured by value, since the caller's arguments may be gone when the worker
  // starts.
  previewWorkers().run([path, size, asIcon, handler = std::move(handler)] {
    ImageRef image = previewForFile(path, size, asIcon);
    handler(image, image ? Error() : noPreview(path));
  });
}

void previewForFile(const QString& path, int maxThumbnailSize, bool asIcon, PreviewHandler handler) {
  previewForFile(path, QSizeF(maxThumbnailSize, maxThumbnailSize), asIcon, std::move(handler));
}

void previewForFile(const QString& path, int maxThumbnailSize, PreviewHandler handler) {
  previewForFile(path, maxThumbnailSize, false, std::move(handler));
}

// --- Stacked cards ------------------------------------------------------------------

void drawStackedCard(QPainter& painter, const Image* image, double angle, const QRectF& rect) {
  const bool hasPicture = image && image->size().width() > 0 && image->size().height() > 0;
  // An aspect of 0 tells stackedCardRect that there is no picture, and keeps a zero height out of
  // the division.
  const double aspect = hasPicture ? image->size().width() / image->size().height() : 0.0;
  const QRectF card = stackedCardRect(aspect, rect);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The origin moves to the centre of rect before the rotation, so the card turns about that
  // point.
  painter.translate(rect.center());
  // Angles count counter-clockwise as on a bottom-up canvas; the painter is top-down.
  painter.rotate(-angle);
  // A soft shadow (black at 35 %, blur 5, 1.5 below) approximated by
  // widening rounded rectangles of falling opacity.
  const QRectF shadow = card.translated(0, 1.5);
  // Each layer has alpha int(17.85) = 17. Where all five overlap, the opacity adds up to 1 -
  // (238/255)^5, about 29 %, and it fades outwards to the single widest layer, 2.5 beyond the
  // card's shape on each side.
  for (int step = 5; step >= 1; --step) {
    QPainterPath path;
    path.addRoundedRect(shadow.adjusted(-step * 0.5, -step * 0.5, step * 0.5, step * 0.5), 3 + step * 0.5,
                        3 + step * 0.5);
    painter.fillPath(path, QColor(0, 0, 0, int(0.35 * 255 / 5)));
  }
  QPainterPath face;
  face.addRoundedRect(card, 3, 3);
  painter.fillPath(face, Qt::white);
  const QRectF inner = card.adjusted(3, 3, -3, -3);
  if (hasPicture) image->drawInRect(painter, inner);
  else painter.fillRect(inner, QColor::fromRgbF(0.9f, 0.9f, 0.9f));
  painter.restore();
}

ImageRef stackedImageWithThumbnails(const std::vector<ImageRef>& thumbnails, const QSizeF& size) {
  if (!(size.width() > 0 && size.height() > 0)) return nullptr;
  const QSize pixels(int(std::ceil(size.width())), int(std::ceil(size.height())));
  // Checked before the canvas is allocated; the cast makes the product 64-bit, so large sides
  // cannot overflow an int.
  if (int64_t(pixels.width()) * pixels.height() * 4 > BitmapImageRep::kMaximumBytes) return nullptr;
  QImage canvas(pixels, QImage::Format_RGBA8888_Premultiplied);
  if (canvas.isNull()) return nullptr;
  canvas.fill(Qt::transparent);
  {
    // The inner block ends the painter before the canvas is turned into an image.
    QPainter painter(&canvas);
    // The decrement sits in the test because i is unsigned: three cards give 2, 1, 0, and an empty
    // list leaves the canvas transparent.
    for (size_t i = thumbnails.size(); i-- > 0;)
      drawStackedCard(painter, thumbnails[i].get(), angleForStackedCardAtIndex(unsigned(i)), QRectF(QPointF(), size));
  }
  ImageRef image = imageWithQImage(canvas);
  // The canvas was rounded up to whole pixels; this restores the size asked for, such as 100.5 on
  // a canvas 101 wide.
  if (image) image->setSize(size);
  return image;
}

ImageRef stackedImageForImages(const std::vector<ImageRef>& images, const QSizeF& size, unsigned maxCards) {
  // Capping at 1000 first keeps the conversion to unsigned from wrapping. The count must not
  // exceed the number of images, as it is added to begin() below.
  const unsigned count = stackedCardCountForItems(unsigned(std::min<size_t>(images.size(), 1000)), maxCards);
  if (count == 0 || !(size.width() > 0 && size.height() > 0)) return nullptr;
  return stackedImageWithThumbnails(std::vector<ImageRef>(images.begin(), images.begin() + count), size);
}

ImageRef stackedPreviewForFiles(const QStringList& paths, const QSizeF& size, unsigned maxCards) {
  const unsigned count = stackedCardCountForItems(unsigned(std::min<qsizetype>(paths.size(), 1000)), maxCards);
  if (count == 0 || !(size.width() > 0 && size.height() > 0)) return nullptr;
  const QSizeF previewSize = stackedPreviewSizeForCanvasSize(size);
  std::vector<ImageRef> previews;
  // Made one after another on the calling thread, so the waits add up. A null preview stays in the
  // list and becomes a blank card.
  for (unsigned i = 0; i < count; ++i) previews.push_back(previewForFile(paths[qsizetype(i)], previewSize, false));
  return stackedImageWithThumbnails(previews, size);
}

void stackedPreviewForFiles(const QStringList& paths, const QSizeF& size, unsigned maxCards, PreviewHandler handler) {
  if (!handler) return;
  const unsigned count = stackedCardCountForItems(unsigned(std::min<qsizetype>(paths.size(), 1000)), maxCards);
  if (count == 0 || !(size.width() > 0 && size.height() > 0)) {
    handler(nullptr, Error());
    return;
  }
  // Shared by the handlers of all requests and freed with the last of them.
  struct Gathering {
    std::mutex mutex;
    std::vector<ImageRef> previews;
    unsigned remaining;
  };
  auto gathering = std::make_shared<Gathering>();
  gathering->previews.resize(count);
  // Set before the first request goes out: an empty path calls its handler inside the loop below,
  // and the countdown must already be complete by then.
  gathering->remaining = count;
  const QSizeF previewSize = stackedPreviewSizeForCanvasSize(size);
  for (unsigned i = 0; i < count; ++i) {
    previewForFile(paths[qsizetype(i)], previewSize, false, [gathering, i, size, handler](ImageRef image, const Error&) {
      bool last;
      {
        std::lock_guard lock(gathering->mutex);
        // Each answer goes into the slot of its file, so the stack keeps the order of the paths
        // whichever preview is ready first.
        if (image) gathering->previews[i] = image;
        // Counting down under the lock lets exactly one handler see zero. By then all slots have
        // been written, so finish can read them without locking.
        last = --gathering->remaining == 0;
      }
      if (!last) return;
      auto finish = [gathering, size, handler] {
        handler(stackedImageWithThumbnails(gathering->previews, size), Error());
      };
      // Drawing and handler run in the application's thread, once its event loop gets to them.
      // Without an application they run at once on the thread that answered last.
      if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, finish, Qt::QueuedConnection);
      else
        finish();
    });
  }
}

void stackedPreviewForFiles(const QStringList& paths, const QSizeF& size, PreviewHandler handler) {
  stackedPreviewForFiles(paths, size, kDefaultStackedCards, std::move(handler));
}

}  // namespace orvix::ui

#include "previews.moc"
