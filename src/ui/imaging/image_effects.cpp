/*
 * Runs bitmap filters over whole images in place and builds new images from existing ones. The
 * in-place functions pass the view of each bitmap representation to the overload of the same name
 * that takes a BitmapView, so results land in the pixels the image already holds. The gray and RGB
 * variants funnel into the four-sample functions with 0 as the fourth sample. The effects at the
 * end work on a rendered copy, a QImage canvas or a converted representation, and wrap the outcome
 * in a new image.
 */
#include "ui/imaging/image_effects.h"

#include <QLinearGradient>
#include <cmath>

namespace orvix::ui {
namespace {

// The kind check is what makes the static_cast valid. The filter runs while the list is being
// walked, so it must change pixels only and not add or remove representations;
// makeTransparentSamples has to do that and therefore loops by itself.
template <typename Filter>
void forEachBitmap(Image& image, Filter&& filter) {
  for (const auto& rep : image.representations())
    if (rep->kind() == RepresentationKind::Bitmap) filter(static_cast<BitmapImageRep&>(*rep).view());
}

std::shared_ptr<BitmapImageRep> firstBitmap(const Image& image) { return image.bitmapImageRep(); }

}  // namespace

void scaleWithDivisor(Image& image, float divisor, float offset) {
  forEachBitmap(image, [&](BitmapView& v) { scaleWithDivisor(v, divisor, offset); });
}
void applyMatrixFilter(Image& image, const int kernel[9], int divisor, int offset, MatrixCallback callback) {
  forEachBitmap(image, [&](BitmapView& v) { applyMatrixFilter(v, kernel, divisor, offset, callback); });
}
void applyMatrixesFilter(Image& image, const MatrixKernels& kernels) {
  forEachBitmap(image, [&](BitmapView& v) { applyMatrixesFilter(v, kernels); });
}
void applyStatisticalFilter(Image& image, StatisticsFunction function, bool mono) {
  forEachBitmap(image, [&](BitmapView& v) { applyStatisticalFilter(v, function, mono); });
}
void applyNormalizeFilter(Image& image, NormalizeFunction function, bool mono) {
  forEachBitmap(image, [&](BitmapView& v) { applyNormalizeFilter(v, function, mono); });
}
void applySampleFilter(Image& image, SampleFunction function) {
  forEachBitmap(image, [&](BitmapView& v) { applySampleFilter(v, function); });
}
void applyPixelFilter(Image& image, PixelFunction function) {
  forEachBitmap(image, [&](BitmapView& v) { applyPixelFilter(v, function); });
}
void applyInterlaceFilter(Image& image, unsigned shift) {
  forEachBitmap(image, [&](BitmapView& v) { applyInterlaceFilter(v, shift); });
}
void grayScale(Image& image, bool threshold, unsigned limit) {
  forEachBitmap(image, [&](BitmapView& v) { grayScale(v, threshold, limit); });
}
void edgeDetect(Image& image, bool add) {
  forEachBitmap(image, [&](BitmapView& v) { edgeDetect(v, add); });
}
void medianFilter(Image& image, unsigned size) {
  forEachBitmap(image, [&](BitmapView& v) { medianFilter(v, size); });
}
void tintSamples(Image& image, float s1, float s2, float s3, float s4) {
  forEachBitmap(image, [&](BitmapView& v) { tintSamples(v, s1, s2, s3, s4); });
}
void tintGray(Image& image, float gray) { tintRGB(image, gray, gray, gray); }
void tintRGB(Image& image, float red, float green, float blue) { tintSamples(image, red, green, blue, 0.0f); }
void sharpenLight(Image& image) {
  forEachBitmap(image, [&](BitmapView& v) { sharpenLight(v); });
}
void sharpenMedium(Image& image) {
  forEachBitmap(image, [&](BitmapView& v) { sharpenMedium(v); });
}
void sharpenStrong(Image& image) {
  forEachBitmap(image, [&](BitmapView& v) { sharpenStrong(v); });
}

// One usable bitmap is enough, so the search stops at the first. An image without bitmaps answers
// false.
bool canFilter(const Image& image) {
  for (const auto& rep : image.representations())
    if (rep->kind() == RepresentationKind::Bitmap && canFilter(static_cast<const BitmapImageRep&>(*rep).view()))
      return true;
  return false;
}

bool isOpaque(const Image& image) {
  for (const auto& rep : image.representations()) {
    // A vector or icon representation makes the answer false without being drawn, even if it would
    // cover its whole area.
    if (rep->kind() != RepresentationKind::Bitmap) return false;
    if (!isOpaque(static_cast<const BitmapImageRep&>(*rep).view())) return false;
  }
  return true;
}

namespace {

bool blankTest(const Image& image, bool white) {
  // Held by shared_ptr because `copy` below ends with its block, while the bitmap's view is still
  // read afterwards.
  std::shared_ptr<BitmapImageRep> bitmap = firstBitmap(image);
  if (!bitmap) {
    auto copy = image.bitmapImage();
    bitmap = copy ? copy->bitmapImageRep() : nullptr;
  }
  if (!bitmap) return false;
  return white ? isWhiteImage(bitmap->view()) : isBlackImage(bitmap->view());
}

}  // namespace

bool isWhiteImage(const Image& image) { return blankTest(image, true); }
bool isBlackImage(const Image& image) { return blankTest(image, false); }

void makeTransparentSamples(Image& image, float s1, float s2, float s3, float s4, float threshold) {
  const auto reps = image.representations();  // the list changes below
  for (const auto& rep : reps) {
    if (rep->kind() != RepresentationKind::Bitmap) continue;
    auto& bitmap = static_cast<BitmapImageRep&>(*rep);
    if (bitmap.hasAlpha()) {
      makeTransparentSamples(bitmap.view(), s1, s2, s3, s4, threshold);
      continue;
    }
    // The converted bitmap is made before the old one is removed, so a failed conversion leaves
    // this representation in the image as it was.
    auto withAlpha = bitmapImageRepWithAlpha(bitmap);
    if (!withAlpha) continue;
    image.removeRepresentation(rep);
    image.addRepresentation(withAlpha);
    // The new representation is already in the image at this point; filtering it through the
    // shared pointer changes what the image draws.
    makeTransparentSamples(withAlpha->view(), s1, s2, s3, s4, threshold);
  }
}

void makeTransparentRGB(Image& image, float red, float green, float blue, float threshold) {
  makeTransparentSamples(image, red, green, blue, 0.0f, threshold);
}

void makeTransparentGray(Image& image, float gray, float threshold) {
  makeTransparentRGB(image, gray, gray, gray, threshold);
}

ImageRef tintedImageWithColor(const ImageRef& image, const QColor& color, CompositingOperation operation) {
  // This hands back the same object, not a copy, so a caller that goes on to modify the result
  // would modify the original too.
  if (!color.isValid() || !image) return image;
  auto copy = image->bitmapImage();
  if (!copy) return nullptr;
  auto rep = copy->bitmapImageRep();
  QImage pixels = rep ? rep->toQImage() : QImage();
  if (pixels.isNull()) return nullptr;
  {
    // The block ends the painter before `pixels` is converted, since a QPainter must be finished
    // with its image first.
    QPainter painter(&pixels);
    painter.setCompositionMode(compositionMode(operation));
    painter.fillRect(pixels.rect(), color);
  }
  auto tinted = BitmapImageRep::fromQImage(pixels);
  if (!tinted) return nullptr;
  // The pixel count can differ from the size in units: an image of 100 x 100 rendered to 200 x 200
  // pixels must still report 100 x 100.
  tinted->setSize(image->size());
  // The rendered content is dropped only now that the tinted replacement exists, leaving the
  // tinted bitmap as the sole representation.
  copy->removeAllRepresentations();
  copy->addRepresentation(tinted);
  return copy;
}

ImageRef negativeImage(const Image& image) {
  auto result = Image::make(image.size());
  for (const auto& rep : image.representations()) {
    if (rep->kind() != RepresentationKind::Bitmap) continue;
    // A bitmap that can't be inverted is passed over and the next one gets its turn; rendering is
    // the last resort.
    if (auto negative = negativeImageRep(static_cast<const BitmapImageRep&>(*rep))) {
      result->addRepresentation(negative);
      return result;
    }
  }
  auto copy = image.bitmapImage();
  auto bitmap = copy ? copy->bitmapImageRep() : nullptr;
  auto negative = bitmap ? negativeImageRep(*bitmap) : nullptr;
  if (!negative) return nullptr;
  result->addRepresentation(negative);
  return result;
}

ImageRef imageByAddingReflection(const Image& image, double fraction) {
  const double w = image.size().width(), h = image.size().height();
  // With h = 100 and fraction 0.25 the full height is 125, and the reflection takes the rows from
  // 100 to 125.
  const double fullHeight = (1.0 + fraction) * h;
  // Only the dimensions of this representation are used, to size the canvas; the drawing goes to
  // the QImage.
  auto rep = BitmapImageRep::makeRGBA(int64_t(std::floor(w)), int64_t(std::floor(fullHeight)));
  if (!rep) return nullptr;
  QImage canvas(int(rep->pixelsWide()), int(rep->pixelsHigh()), QImage::Format_RGBA8888_Premultiplied);
  if (canvas.isNull()) return nullptr;
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    // The reflection area lies below the picture (top-down: from h to H).
    const QRectF area(0, h, w, fullHeight - h);
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    // Only the alpha of these stops survives, because the SourceIn drawing below replaces their
    // white with the picture's colours.
    gradient.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.2f));
    gradient.setColorAt(1, Qt::transparent);
    painter.fillRect(area, gradient);
    // The picture mirrored at its bottom edge takes the gradient's alpha.
    painter.save();
    // Together the two calls map y to 2h - y. With h = 100 the bottom edge stays at 100, row 90
    // lands at 110, and whatever falls below the canvas is cut off.
    painter.translate(0, 2 * h);
    painter.scale(1, -1);
    // SourceIn multiplies the picture by the alpha already on the canvas, so the gradient has to
    // be painted first. At the picture's edge that leaves a fifth of its opacity.
    image.drawInRect(painter, QRectF(0, 0, w, h), QRectF(), CompositingOperation::SourceIn, 1.0);
    painter.restore();
    image.drawInRect(painter, QRectF(0, 0, w, h), QRectF(), CompositingOperation::SourceOver, 1.0);
  }
  auto bitmap = BitmapImageRep::fromQImage(canvas);
  if (!bitmap) return nullptr;
  // The canvas was rounded down to whole pixels, while the size in units keeps its fraction.
  bitmap->setSize(QSizeF(w, fullHeight));
  auto result = Image::make(QSizeF(w, fullHeight));
  result->addRepresentation(bitmap);
  return result;
}

ImageRef imageWithFilter(const Image& image, const ImageFilter& filter) {
  if (!filter) return nullptr;
  // The filter works on pixels, so an image without a usable bitmap has to yield one here or the
  // result is null.
  auto bitmap = image.createBitmapImageRepIfNecessary();
  if (!bitmap) return nullptr;
  auto output = imageRepWithFilter(*bitmap, filter);
  return output ? Image::withRepresentation(output) : nullptr;
}

ImageRef monochromeImageWithIntensity(const Image& image, double intensity, double white) {
  return imageWithFilter(image, monochromeFilter(intensity, white));
}

}  // namespace orvix::ui
