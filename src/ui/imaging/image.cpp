/*
 * Implements an image as a size in points plus a list of representations, and the work of drawing,
 * scaling, converting and encoding it. Drawing first picks a representation with
 * bestRepresentationForRect, according to the device pixels covered, and then lets it paint.
 * Operations that make new images render through renderBitmap into a fresh RGBA canvas and wrap
 * the result as the only representation. Encoders take an existing bitmap or render one first.
 * Failure is reported by a null pointer or empty data, so results need checking before use.
 */
#include "ui/imaging/image.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPagedPaintDevice>
#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "ui/imaging/image_geometry.h"

namespace orvix::ui {
namespace {

// Accepts a single plane of 8-bit samples with whole-byte pixels and no format flags.
// bitmapImageWithPixelSize copies such bitmaps directly and renders the others anew.
bool isFilterableLayout(const BitmapView& v) {
  return v.planes == 1 && v.bitsPerSample == 8 && v.bitsPerPixel % 8 == 0 && v.bitmapFormat == 0;
}

// Checks the memory for 4 bytes per pixel against the limit. The first factor is widened to 64
// bits because the product can exceed an int: 50000 × 50000 is already 2.5 billion.
bool pixelsFit(const QSize& pixels) {
  return pixels.width() > 0 && pixels.height() > 0 &&
         int64_t(pixels.width()) * pixels.height() * 4 <= BitmapImageRep::kMaximumBytes;
}

// Rounds up so that a fraction of a point still gets a pixel: 100.2 by 50 becomes 101 by 50. The
// cap at 1e9 comes before the cast, since converting a double outside the range of int is
// undefined; refusing such sizes is left to pixelsFit.
QSize pixelsFor(const QSizeF& size) {
  return QSize(int(std::ceil(std::min(size.width(), 1e9))), int(std::ceil(std::min(size.height(), 1e9))));
}

void configurePainter(QPainter& painter, bool antialias, ImageInterpolation interpolation) {
  painter.setRenderHint(QPainter::Antialiasing, antialias);
  painter.setRenderHint(QPainter::TextAntialiasing, antialias);
  // Qt has a single smoothing switch, so the interpolation levels other than None all draw alike.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, interpolation != ImageInterpolation::None);
}

// Renders into a new RGBA bitmap of `pixels` whose painter is scaled so that
// `points` cover it.
template <typename Draw>
std::shared_ptr<BitmapImageRep> renderBitmap(const QSize& pixels, const QSizeF& points, Draw&& draw) {
  if (!pixelsFit(pixels)) return nullptr;
  QImage canvas(pixels, QImage::Format_RGBA8888_Premultiplied);
  if (canvas.isNull()) return nullptr;
  // A new QImage holds uninitialised memory, and callers may leave parts of the canvas unpainted.
  canvas.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the canvas is read. With 200 pixels for 100 points
    // the scale is 2, so the callback draws in points throughout.
    QPainter painter(&canvas);
    if (points.width() > 0 && points.height() > 0)
      painter.scale(pixels.width() / points.width(), pixels.height() / points.height());
    draw(painter);
  }
  auto rep = BitmapImageRep::fromQImage(canvas);
  // Without a usable point size the bitmap counts one point per pixel, matching the unscaled
  // painter above.
  if (rep) rep->setSize(points.width() > 0 && points.height() > 0 ? points : QSizeF(pixels));
  return rep;
}

// A negative quality or compression leaves the writer's own default in place. A null image or a
// failed write gives empty data, never a partial file.
QByteArray encode(const QImage& image, const char* format, int quality, int compression) {
  if (image.isNull()) return QByteArray();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (quality >= 0) writer.setQuality(quality);
  if (compression >= 0) writer.setCompression(compression);
  if (!writer.write(image)) return QByteArray();
  return bytes;
}

// TIFF compression values of the TIFF writer: 0 none, 1 LZW.
constexpr int kTIFFNone = 0, kTIFFLZW = 1;

// Printers, PDF writers and recorded pictures are excluded; other devices count, including an
// off-screen QImage.
bool drawsToScreen(const QPainter& painter) {
  QPaintDevice* device = painter.device();
  return device && !dynamic_cast<QPagedPaintDevice*>(device) && device->devType() != QInternal::Picture;
}

// Three box blurs approximate a Gaussian of the given radius.
void blurAlpha(QImage& image, double radius) {
  // The box reaches r pixels to each side: a radius of 5 gives r = 3 and a window of 7. A radius
  // that rounds to r = 0 leaves the image as it is.
  const int r = std::max(0, int(std::lround(radius / 2)));
  if (r == 0) return;
  const int w = image.width(), h = image.height();
  // Each row or column is copied here first, so the averages read values from before this step and
  // not ones just written.
  std::vector<int> line(size_t(std::max(w, h)));
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      uchar* p = image.scanLine(y);
      // Offset 3 is the alpha byte of an RGBA8888 pixel. Only alpha is blurred, so the colour
      // bytes no longer match it afterwards and the caller has to tint the result again.
      for (int x = 0; x < w; ++x) line[size_t(x)] = p[4 * x + 3];
      for (int x = 0; x < w; ++x) {
        int sum = 0, n = 0;
        // The window is cut off at the edges and the sum divided by the pixels really counted: at
        // x = 0 with r = 3 that is 4, not 7. Dividing by the full window would fade the borders.
        for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k, ++n) sum += line[size_t(k)];
        p[4 * x + 3] = uchar(sum / std::max(1, n));
      }
    }
    for (int x = 0; x < w; ++x) {
      for (int y = 0; y < h; ++y) line[size_t(y)] = image.scanLine(y)[4 * x + 3];
      for (int y = 0; y < h; ++y) {
        int sum = 0, n = 0;
        for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k, ++n) sum += line[size_t(k)];
        image.scanLine(y)[4 * x + 3] = uchar(sum / std::max(1, n));
      }
    }
  }
}

}  // namespace

QPainter::CompositionMode compositionMode(CompositingOperation operation) {
  switch (operation) {
    case CompositingOperation::Clear: return QPainter::CompositionMode_Clear;
    case CompositingOperation::Copy: return QPainter::CompositionMode_Source;
    case CompositingOperation::SourceOver: return QPainter::CompositionMode_SourceOver;
    case CompositingOperation::SourceIn: return QPainter::CompositionMode_SourceIn;
    case CompositingOperation::SourceOut: return QPainter::CompositionMode_SourceOut;
    case CompositingOperation::SourceAtop: return QPainter::CompositionMode_SourceAtop;
    case CompositingOperation::DestinationOver: return QPainter::CompositionMode_DestinationOver;
    case CompositingOperation::DestinationIn: return QPainter::CompositionMode_DestinationIn;
    case CompositingOperation::DestinationOut: return QPainter::CompositionMode_DestinationOut;
    case CompositingOperation::DestinationAtop: return QPainter::CompositionMode_DestinationAtop;
    case CompositingOperation::XOR: return QPainter::CompositionMode_Xor;
    // Qt has no plus-darker mode; Multiply stands in for it.
    case CompositingOperation::PlusDarker: return QPainter::CompositionMode_Multiply;
    case CompositingOperation::PlusLighter: return QPainter::CompositionMode_Plus;
  }
  // Reached only by a value outside the enumeration, which then draws as ordinary source-over.
  return QPainter::CompositionMode_SourceOver;
}

// The type is an index into the table, so 3 gives "jpg" and the order of the entries must not
// change. Numbers outside 0 to 5 give a null string.
QString pathExtensionForBitmapImageFileType(int type) {
  static const char* const extensions[] = {"tiff", "bmp", "gif", "jpg", "png", "jp2"};
  if (type < 0 || type > 5) return QString();
  return QString::fromLatin1(extensions[type]);
}

// The compression argument affects JPEG only, where it is limited to 0 to 1 and turned into a
// percentage: 0.75 becomes quality 75. TIFF is written uncompressed here.
QByteArray representationUsingType(const BitmapImageRep& rep, BitmapFileType type, float compression) {
  const QImage image = rep.toQImage();
  switch (type) {
    case BitmapFileType::TIFF: return encode(image, "tiff", -1, kTIFFNone);
    case BitmapFileType::BMP: return encode(image, "bmp", -1, -1);
    case BitmapFileType::JPEG: {
      const int quality = int(std::clamp(compression, 0.0f, 1.0f) * 100.0f + 0.5f);
      return encode(image, "jpeg", quality, -1);
    }
    case BitmapFileType::PNG: return encode(image, "png", -1, -1);
    case BitmapFileType::GIF:
    case BitmapFileType::JPEG2000: return QByteArray();  // no writer for these here
  }
  return QByteArray();
}

// --- Image ------------------------------------------------------------------------

ImageRef Image::withRepresentation(std::shared_ptr<ImageRep> rep) {
  if (!rep) return nullptr;
  // The size must be read before the pointer is moved into the list on the next line.
  auto image = make(rep->size());
  image->addRepresentation(std::move(rep));
  return image;
}

ImageRef Image::withQImage(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return nullptr;
  auto rep = BitmapImageRep::fromQImage(image);
  if (!rep) return nullptr;
  // Sets one point per pixel, whatever size the representation had after the conversion.
  rep->setSize(QSizeF(image.width(), image.height()));
  return withRepresentation(rep);
}

ImageRef Image::copy() const {
  auto image = std::make_shared<Image>(*this);
  // The copy constructor copies only the shared pointers. Replacing each by its own copy keeps
  // changes to the new image's representations out of this one.
  for (auto& rep : image->reps_) rep = rep->copy();
  return image;
}

void Image::addRepresentation(std::shared_ptr<ImageRep> rep) {
  // Null is dropped here, which lets the loops over reps_ dereference each entry without a check.
  if (rep) reps_.push_back(std::move(rep));
}

void Image::removeRepresentation(const std::shared_ptr<ImageRep>& rep) {
  // Matches by pointer, not by content, and removes each occurrence if the same one was added
  // twice.
  reps_.erase(std::remove(reps_.begin(), reps_.end(), rep), reps_.end());
}

void Image::removeAllRepresentations() {
  while (!reps_.empty()) reps_.pop_back();
}

// --- Geometry ---------------------------------------------------------------------

QSizeF Image::thumb(const QSizeF& box, const QSizeF& size) { return fitIntoBox(box, size); }

// Changes this image in place: only the point size and the scaling flag are set, and the
// representations keep their pixels. The fit starts from the pixel size, not from the current
// point size, so repeated calls do not build on each other.
QSizeF Image::scaleToThumbSize(const QSizeF& box) {
  setScales(true);
  const QSizeF fitted = fitPixelsIntoBox(box, pixelSize());
  setSize(fitted);
  return fitted;
}

// Renders a new, smaller image and leaves the size of this one alone, though it does turn on its
// scaling flag.
ImageRef Image::thumbForSize(const QSizeF& box) {
  setScales(true);
  return imageWithSize(fitPixelsIntoBox(box, pixelSize()));
}

ImageRef Image::imageWithSize(const QSizeF& size) const { return initWithImage(this, size, false); }

ImageRef Image::flippedImage() const { return initWithImage(this, size_, true); }

// Redraws an image at a new size. A null source gives an empty image of that size, while a size
// that is zero, negative or too large for a bitmap is logged and gives null.
ImageRef Image::initWithImage(const Image* image, const QSizeF& size, bool flipped) {
  auto result = make(size);
  if (!image) return result;
  const QSize pixels = pixelsFor(size);
  if (!pixelsFit(pixels)) {
    logError("Image of %gx%g points cannot be drawn", size.width(), size.height());
    return nullptr;
  }
  auto rep = renderBitmap(pixels, size, [&](QPainter& painter) {
    if (flipped) {
      // Moving down by the height and then negating y maps y to height − y, so in a height of 100
      // the row at 10 lands at 90. With the two calls swapped the picture would fall outside the
      // canvas.
      painter.translate(0, size.height());
      painter.scale(1, -1);
    }
    drawImageInRect(painter, *image, QRectF(QPointF(0, 0), size));
  });
  if (!rep) return nullptr;
  result->addRepresentation(rep);
  return result;
}

ImageRef Image::squareImage() const {
  // Written with negated comparisons so that NaN counts as no size. One positive side is enough to
  // go on.
  if (!(size_.width() > 0) && !(size_.height() > 0)) return nullptr;
  const double side = std::max(size_.width(), size_.height());
  const QSizeF square(side, side);
  const QPointF origin = squareImageOrigin(size_);
  auto rep = renderBitmap(pixelsFor(square), square, [&](QPainter& painter) {
    // The height passed on is that of the square, since the rectangle lies on the new canvas. In
    // imageFromRect it is the height of the source image, because the rectangle lies there.
    drawImageInRect(painter, *this, toQtRect(QRectF(origin, size_), side));
  });
  if (!rep) return nullptr;
  auto result = make(square);
  result->addRepresentation(rep);
  return result;
}

// Cuts out a part given in the image's points and scales the opacity by the fraction. It draws
// with drawInRect, so no background colour is painted and transparent areas stay transparent.
ImageRef Image::imageFromRect(const QRectF& rect, double fraction) const {
  if (!(rect.width() > 0 && rect.height() > 0)) return nullptr;
  const QRectF source = toQtRect(rect, size_.height());
  auto rep = renderBitmap(pixelsFor(rect.size()), rect.size(), [&](QPainter& painter) {
    drawInRect(painter, QRectF(QPointF(0, 0), rect.size()), source, CompositingOperation::SourceOver, fraction);
  });
  if (!rep) return nullptr;
  auto result = make(rect.size());
  result->addRepresentation(rep);
  return result;
}

bool Image::isReallyValid() const { return size_.width() > 0 && size_.height() > 0 && !reps_.empty(); }

double Image::aspectRatio() const { return size_.height() > 0 ? size_.width() / size_.height() : 0.0; }

// The unit depends on the content: a PDF gives its own bounds, an image with pixel data its pixel
// size, and other images their size in points.
QRectF Image::bounds() const {
  if (auto pdf = PDFImageRep()) return pdf->bounds();
  const QSizeF pixels = pixelSize();
  for (const auto& rep : reps_)
    if (rep->pixelsWide() > 0) return QRectF(QPointF(0, 0), pixels);
  return QRectF(QPointF(0, 0), size_);
}

// Takes width and height from the same, widest representation, so the pair always belongs
// together; on equal widths the first one wins. If none has pixels, the size in points is returned
// instead.
QSizeF Image::pixelSize() const {
  int wide = 0, high = 0;
  for (const auto& rep : reps_) {
    if (rep->pixelsWide() > wide) {
      wide = rep->pixelsWide();
      high = rep->pixelsHigh();
    }
  }
  if (wide == 0) return size_;
  return QSizeF(wide, high);
}

// A representation that is not a bitmap counts as transparent without being asked. An image with
// no representations has no alpha.
bool Image::hasAlpha() const {
  for (const auto& rep : reps_)
    if (rep->kind() != RepresentationKind::Bitmap || rep->hasAlpha()) return true;
  return false;
}

// --- Rendering --------------------------------------------------------------------

ImageRef Image::bitmapImage() const {
  const QSizeF pixels = pixelSize();
  auto result = bitmapImageWithPixelSize(pixelsFor(pixels), true, ImageInterpolation::High);
  if (!result) return nullptr;
  // The rendering call measures its result in pixels, so the point size is put back on the image
  // and its bitmap. An image of 100 by 50 points with 200 by 100 pixels keeps both figures.
  result->setSize(size_);
  result->setScales(scales_);
  for (auto& rep : result->reps_) rep->setSize(size_);
  return result;
}

ImageRef Image::bitmapImageWithSize(const QSizeF& size) const {
  return bitmapImageWithSize(size, true, ImageInterpolation::Default);
}

// Renders one pixel per point, rounded up, unlike bitmapImage, which works at the pixel size.
ImageRef Image::bitmapImageWithSize(const QSizeF& size, bool antialias, ImageInterpolation interpolation) const {
  if (!(size.width() > 0 && size.height() > 0)) return nullptr;
  auto rep = renderBitmap(pixelsFor(size), size, [&](QPainter& painter) {
    configurePainter(painter, antialias, interpolation);
    drawImageInRect(painter, *this, QRectF(QPointF(0, 0), size));
  });
  if (!rep) return nullptr;
  auto result = make(size);
  result->addRepresentation(rep);
  return result;
}

namespace {

std::shared_ptr<BitmapImageRep> renderPixels(const Image& image, const QSize& pixels, bool antialias,
                                             ImageInterpolation interpolation, const QRectF& fromRect) {
  // Points and pixels are made equal, so the painter is not scaled and drawing happens in pixels.
  const QSizeF points(pixels);
  return renderBitmap(pixels, points, [&](QPainter& painter) {
    configurePainter(painter, antialias, interpolation);
    const QRectF target(QPointF(0, 0), points);
    // A null rectangle means the whole image, and drawImageInRect then takes care of the
    // background itself.
    if (fromRect.isNull()) {
      drawImageInRect(painter, image, target);
      return;
    }
    auto best = bestRepresentationForRect(image, target);
    // drawInRect paints no background, so it is laid down here first. Bitmaps, icons and symbols
    // get the image's background colour; page-like content such as a PDF gets white.
    const bool keepsBackground = !best || best->kind() == RepresentationKind::Bitmap ||
                                 best->kind() == RepresentationKind::Icon ||
                                 best->kind() == RepresentationKind::Symbol;
    painter.fillRect(target, keepsBackground ? image.backgroundColor() : QColor(Qt::white));
    image.drawInRect(painter, target, toQtRect(fromRect, image.size().height()));
  });
}

}  // namespace

ImageRef Image::bitmapImageWithPixelSize(const QSize& pixels, bool antialias, ImageInterpolation interpolation,
                                         const QRectF& fromRect) const {
  if (pixels.width() <= 0 || pixels.height() <= 0) return nullptr;
  auto result = make(QSizeF(pixels));
  for (const auto& rep : reps_) {
    if (rep->kind() != RepresentationKind::Bitmap) continue;
    auto bitmap = std::static_pointer_cast<BitmapImageRep>(rep);
    // A bitmap that already has the wanted size is copied rather than redrawn, so its samples stay
    // exact. It has to be a copy, because setSize below would otherwise change the representation
    // of this image.
    if (bitmap->pixelsWide() == pixels.width() && bitmap->pixelsHigh() == pixels.height() &&
        isFilterableLayout(bitmap->view())) {
      auto copy = bitmap->copyBitmap();
      copy->setSize(QSizeF(pixels));
      result->addRepresentation(copy);
      return result;
    }
  }
  auto rep = renderPixels(*this, pixels, antialias, interpolation, fromRect);
  if (!rep) return nullptr;
  result->addRepresentation(rep);
  return result;
}

ImageRef Image::bitmapImageForScreen(double backingScale) const {
  // Zero, negative and NaN scales all fail this test and count as 1.
  if (!(backingScale > 0)) backingScale = 1.0;
  const QSizeF target(size_.width() * backingScale, size_.height() * backingScale);
  // At a scale of 2 an image of 100 by 50 points wants 200 by 100 pixels; if it has just that,
  // bitmapImage needs no resampling for a fitting bitmap.
  if (pixelSize() == target) return bitmapImage();
  return bitmapImageWithPixelSize(pixelsFor(target), true, ImageInterpolation::High);
}

QByteArray Image::TIFFRepresentation() const {
  auto rep = createBitmapImageRepIfNecessary();
  // The ui:: prefix is needed here and below: inside the class the plain name finds the member
  // function, which hides the free one.
  return rep ? ui::representationUsingType(*rep, BitmapFileType::TIFF, 1.0f) : QByteArray();
}

QByteArray Image::TIFFRepresentationWithSize(const QSizeF& size, bool antialias,
                                             ImageInterpolation interpolation) const {
  auto image = bitmapImageWithSize(size, antialias, interpolation);
  auto rep = image ? image->bitmapImageRep() : nullptr;
  return rep ? ui::representationUsingType(*rep, BitmapFileType::TIFF, 1.0f) : QByteArray();
}

QByteArray Image::TIFFRepresentationWithPixelSize(const QSize& pixels, bool antialias,
                                                  ImageInterpolation interpolation, const QRectF& fromRect) const {
  if (pixels.width() <= 0 || pixels.height() <= 0) return QByteArray();
  auto rep = renderPixels(*this, pixels, antialias, interpolation, fromRect);
  return rep ? ui::representationUsingType(*rep, BitmapFileType::TIFF, 1.0f) : QByteArray();
}

QByteArray Image::snapshotData() const { return representationUsingType(BitmapFileType::JPEG, 0.75f); }

// Encodes the representation that suits the image's own size. If that one is not a bitmap, an
// existing bitmap is used before anything is rendered.
QByteArray Image::representationUsingType(BitmapFileType type, float compression) const {
  auto best = bestRepresentationForRect(*this, QRectF(QPointF(0, 0), size_));
  if (!best) return QByteArray();
  std::shared_ptr<BitmapImageRep> bitmap = best->kind() == RepresentationKind::Bitmap
                                               ? std::static_pointer_cast<BitmapImageRep>(best)
                                               : createBitmapImageRepIfNecessary();
  return bitmap ? ui::representationUsingType(*bitmap, type, compression) : QByteArray();
}

// An existing bitmap is returned shared, so changing it changes this image. A rendered one is not
// added to the image, which means that each further call renders again.
std::shared_ptr<BitmapImageRep> Image::createBitmapImageRepIfNecessary() const {
  if (auto bitmap = bitmapImageRep()) return bitmap;
  const QSizeF pixels = pixelSize();
  return renderPixels(*this, pixelsFor(pixels), true, ImageInterpolation::High, QRectF());
}

// --- Queries ----------------------------------------------------------------------

std::shared_ptr<ImageRep> Image::imageRepOfKind(RepresentationKind kind) const {
  for (const auto& rep : reps_)
    if (rep->kind() == kind) return rep;
  return nullptr;
}

bool Image::isPDFImage() const { return PDFImageRep() != nullptr || isEPSImage(); }

std::shared_ptr<PDFDocumentRep> Image::PDFImageRep() const {
  // The cast is unchecked and relies on a representation's kind matching its class. A null result
  // passes through it as null.
  return std::static_pointer_cast<PDFDocumentRep>(imageRepOfKind(RepresentationKind::PDF));
}

int Image::PDFImagePageCount() const {
  auto pdf = PDFImageRep();
  return pdf ? pdf->pageCount() : 0;
}

std::shared_ptr<BitmapImageRep> Image::bitmapImageRep() const {
  return std::static_pointer_cast<BitmapImageRep>(imageRepOfKind(RepresentationKind::Bitmap));
}

// True for at least two representations, all of them bitmaps without frames whose pixel dimensions
// equal the image's size. One that differs is enough to fail.
bool Image::isTIFFImage() const {
  if (reps_.size() < 2) return false;
  for (const auto& rep : reps_) {
    if (rep->kind() != RepresentationKind::Bitmap) return false;
    const auto& bitmap = static_cast<const BitmapImageRep&>(*rep);
    if (QSizeF(bitmap.pixelsWide(), bitmap.pixelsHigh()) != size_ || bitmap.frameCount() != 0) return false;
  }
  return true;
}

QByteArray Image::bestRepresentation(QString* extension) const {
  // The extension is written before the data is known, so it is set even when the result is empty.
  if (extension) *extension = pathExtensionForBestRepresentation();
  if (reps_.empty()) return QByteArray();
  if (auto pdf = PDFImageRep()) return pdf->PDFRepresentation();
  // PDF data comes first, then a bitmap as PNG; only an image with neither is rendered, and then
  // written as LZW-compressed TIFF.
  if (auto bitmap = bitmapImageRep()) return ui::representationUsingType(*bitmap, BitmapFileType::PNG, 1.0f);
  auto rendered = createBitmapImageRepIfNecessary();
  return rendered ? encode(rendered->toQImage(), "tiff", -1, kTIFFLZW) : QByteArray();
}

QString Image::pathExtensionForBestRepresentation() const {
  // The order decides when an image has several representations: one with both a PDF and a bitmap
  // is a "pdf", as in bestRepresentation.
  if (PDFImageRep()) return QStringLiteral("pdf");
  if (isEPSImage()) return QStringLiteral("eps");
  if (isPICTImage()) return QStringLiteral("pict");
  if (isBitmapImage()) return QStringLiteral("png");
  return QStringLiteral("tiff");
}

// --- Drawing ----------------------------------------------------------------------

void Image::drawInRect(QPainter& painter, const QRectF& rect, const QRectF& from, CompositingOperation operation,
                       double fraction) const {
  // The painter's transform is passed along so that the choice follows device pixels and not
  // points.
  auto rep = bestRepresentationForRect(*this, rect, painter.deviceTransform());
  if (!rep) return;
  painter.save();
  painter.setCompositionMode(compositionMode(operation));
  // Multiplies with the painter's current opacity instead of replacing it: a fraction of 0.5 on a
  // half-transparent painter gives 0.25.
  painter.setOpacity(painter.opacity() * std::clamp(fraction, 0.0, 1.0));
  QRectF source = from;
  // A null source stands for the whole representation and needs no mapping. For an image of 100
  // points whose representation measures 200, sx is 2 and a source x of 10 becomes 20. The size
  // test also prevents a division by zero.
  if (!source.isNull() && rep->size() != size_ && size_.width() > 0 && size_.height() > 0) {
    // The source rectangle is in the image's points; map to the representation's.
    const double sx = rep->size().width() / size_.width(), sy = rep->size().height() / size_.height();
    source = QRectF(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy);
  }
  rep->draw(painter, rect, source);
  painter.restore();
}

void Image::drawAtPoint(QPainter& painter, const QPointF& point, const QRectF& from, CompositingOperation operation,
                        double fraction) const {
  // Without a source rectangle the whole image is drawn at its own size, otherwise the part at the
  // part's size, so nothing is scaled in points.
  drawInRect(painter, QRectF(point, from.isNull() ? size_ : from.size()), from, operation, fraction);
}

void Image::drawFlippedInRect(QPainter& painter, const QRectF& rect, const QRectF& from,
                              CompositingOperation operation, double fraction) const {
  // A Qt painter already runs top-down like a flipped view, so the picture comes out upright
  // without another mirroring.
  drawInRect(painter, rect, from, operation, fraction);
}

void Image::drawFlippedAtPoint(QPainter& painter, const QPointF& point, CompositingOperation operation,
                               double fraction) const {
  drawFlippedInRect(painter, QRectF(point, size_), QRectF(), operation, fraction);
}

void Image::drawScaledInRect(QPainter& painter, const QRectF& rect, bool flip, CompositingOperation operation,
                             double fraction) const {
  (void)flip;
  drawInRect(painter, rect, QRectF(), operation, fraction);
}

bool Image::drawScaledInRect(QPainter& painter, const QRectF& rect, bool flip, CompositingOperation operation,
                             double fraction, const Shadow* shadow) const {
  // Without a shadow, or on a printer or recorded picture, the image is drawn plainly and false is
  // returned.
  if (!shadow || !drawsToScreen(painter)) {
    drawScaledInRect(painter, rect, flip, operation, fraction);
    return false;
  }
  // The shadow: the picture's alpha in the shadow colour, blurred, drawn
  // at the offset (given y-up) beneath the picture.
  const double margin = std::ceil(shadow->blurRadius) + 1;
  const QSize pixels = pixelsFor(QSizeF(rect.width() + 2 * margin, rect.height() + 2 * margin));
  if (pixelsFit(pixels)) {
    QImage mask(pixels, QImage::Format_RGBA8888_Premultiplied);
    if (!mask.isNull()) {
      mask.fill(Qt::transparent);
      {
        QPainter p(&mask);
        drawInRect(p, QRectF(margin, margin, rect.width(), rect.height()));
        // SourceIn keeps the shape's alpha and replaces its colours, turning the picture into a
        // silhouette.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(mask.rect(), shadow->color);
      }
      blurAlpha(mask, shadow->blurRadius);
      // Colour follows the blurred alpha (premultiplied).
      QImage tinted(mask.size(), QImage::Format_RGBA8888_Premultiplied);
      tinted.fill(Qt::transparent);
      {
        QPainter p(&tinted);
        // Only the alpha of the blurred mask counts from here on, since the SourceIn fill below
        // overwrites the colour bytes that the blur left unmatched.
        p.drawImage(0, 0, mask);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), shadow->color);
      }
      // Undoes the margin and subtracts the y offset, because it counts upwards while the painter
      // counts downwards. For a picture at (10, 10), a margin of 6 and an offset of (2, −3), the
      // mask goes to (6, 7).
      painter.drawImage(QPointF(rect.x() - margin + shadow->offset.x(), rect.y() - margin - shadow->offset.y()),
                        tinted);
    }
  }
  // Drawn last so that the picture covers its shadow. This also runs when the mask was too large
  // to create.
  drawScaledInRect(painter, rect, flip, operation, fraction);
  return true;
}

// --- Free functions ---------------------------------------------------------------

std::shared_ptr<ImageRep> bestRepresentationForRect(const Image& image, const QRectF& rect,
                                                    const QTransform& deviceTransform) {
  const auto& reps = image.representations();
  if (reps.empty()) return nullptr;
  // A rectangle of 16 points on a painter scaled by 2 needs 32 pixels. Under a rotation this is
  // the size of the enclosing rectangle.
  const QRectF device = deviceTransform.mapRect(rect);
  std::shared_ptr<ImageRep> enough, largest, scalable;
  for (const auto& rep : reps) {
    if (rep->kind() != RepresentationKind::Bitmap) {
      if (!scalable) scalable = rep;
      continue;
    }
    if (!largest || rep->pixelsWide() > largest->pixelsWide()) largest = rep;
    if (rep->pixelsWide() >= device.width() && rep->pixelsHigh() >= device.height() &&
        (!enough || rep->pixelsWide() < enough->pixelsWide()))
      enough = rep;
  }
  if (enough) return enough;
  if (scalable) return scalable;
  return largest ? largest : reps.front();
}

// Draws the whole image, first laying the background colour under bitmaps, icons and symbols that
// have alpha. Opaque ones and scalable content are painted directly. Without any representation
// nothing is drawn, not even the background.
void drawImageInRect(QPainter& painter, const Image& image, const QRectF& rect) {
  auto rep = bestRepresentationForRect(image, rect, painter.deviceTransform());
  if (!rep) return;
  const RepresentationKind kind = rep->kind();
  if (kind != RepresentationKind::Bitmap && kind != RepresentationKind::Icon && kind != RepresentationKind::Symbol) {
    rep->draw(painter, rect, QRectF());
    return;
  }
  if (!rep->hasAlpha()) {
    rep->draw(painter, rect, QRectF());
    return;
  }
  painter.save();
  // Source mode replaces what is on the canvas, so a transparent background colour clears the area
  // instead of letting older content show through. The restore then gives the caller's mode back.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect, image.backgroundColor());
  painter.restore();
  image.drawInRect(painter, rect);
}

}  // namespace orvix::ui
