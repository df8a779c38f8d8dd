/*
 * Allocates pixel buffers from a checked layout and moves pixels between them and QImage. The
 * other factories go through make, which settles the defaults, limits the size and points the view
 * at the bytes the representation owns. Drawing rebuilds a QImage from the view on each call, so
 * edits made through the view show up the next time, at the cost of a full pixel copy. The logical
 * size is kept apart from the pixel counts, and draw uses their ratio to place the source
 * rectangle.
 */
#include "ui/imaging/bitmap_image_rep.h"

#include <cstring>

namespace orvix::ui {

bool hasAlphaComponent(const BitmapView& bitmap) {
  // The integer division drops any odd bits, so the test is for a pixel of four whole bytes.
  return bitmap.hasAlpha || (bitmap.samplesPerPixel == 3 && (bitmap.bitsPerPixel / 8) * 8 == 32);
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::make(int64_t pixelsWide, int64_t pixelsHigh,
                                                     const BitmapLayout& layout) {
  // The binding copies the layout, so filling in the zero defaults below leaves the caller's
  // struct unchanged.
  auto [samplesPerPixel, hasAlpha, bitsPerSample, bitsPerPixel, bytesPerRow, bitmapFormat, colorSpace] = layout;
  if (pixelsWide <= 0 || pixelsHigh <= 0 || samplesPerPixel <= 0 || samplesPerPixel > 5) return nullptr;
  if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 32) return nullptr;
  if (bitsPerPixel == 0) bitsPerPixel = samplesPerPixel * bitsPerSample;
  if (bitsPerPixel < samplesPerPixel * bitsPerSample || bitsPerPixel % 8 != 0) return nullptr;
  // Bounds checked before multiplying so that nothing overflows.
  if (pixelsWide > kMaximumBytes || pixelsHigh > kMaximumBytes) return nullptr;
  const int64_t tight = pixelsWide * (bitsPerPixel / 8);
  // For 10 pixels of three 8-bit samples, bitsPerPixel becomes 24 and the tight row 30 bytes; a
  // caller may ask for longer rows but not shorter ones.
  if (bytesPerRow == 0) bytesPerRow = tight;
  if (bytesPerRow < tight || bytesPerRow > kMaximumBytes) return nullptr;
  // The divisor is at least 1 because the tight row is. With 4096-byte rows the limit is 262144
  // rows.
  if (pixelsHigh > kMaximumBytes / bytesPerRow) return nullptr;

  std::shared_ptr<BitmapImageRep> rep(new BitmapImageRep());
  rep->bytes_.assign(size_t(bytesPerRow * pixelsHigh), 0);
  // The view points into bytes_, so anything that reallocates that vector must also reset
  // view_.data.
  rep->view_ = BitmapView{rep->bytes_.data(), pixelsWide, pixelsHigh, bytesPerRow, samplesPerPixel,
                          bitsPerSample, bitsPerPixel, hasAlpha, 1, bitmapFormat};
  rep->colorSpace_ = colorSpace;
  rep->size_ = QSizeF(double(pixelsWide), double(pixelsHigh));
  return rep;
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::makeRGBA(int64_t pixelsWide, int64_t pixelsHigh) {
  return make(
      pixelsWide, pixelsHigh,
      {.samplesPerPixel = 4, .hasAlpha = true, .bitsPerSample = 8, .bitsPerPixel = 32, .bytesPerRow = pixelsWide * 4});
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::fromQImage(const QImage& image) {
  if (image.isNull()) return nullptr;
  QImage converted;
  std::shared_ptr<BitmapImageRep> rep;
  if (image.hasAlphaChannel()) {
    converted = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    rep = make(converted.width(), converted.height(), {.samplesPerPixel = 4, .hasAlpha = true});
  } else if (image.isGrayscale() && image.format() != QImage::Format_Mono &&
             image.format() != QImage::Format_MonoLSB) {
    // One-bit images skip this branch and are expanded to RGB below.
    converted = image.convertToFormat(QImage::Format_Grayscale8);
    rep = make(converted.width(), converted.height(),
               {.samplesPerPixel = 1, .bitsPerSample = 8, .bitsPerPixel = 8, .colorSpace = BitmapColorSpace::Gray});
  } else {
    converted = image.convertToFormat(QImage::Format_RGB888);
    rep = make(converted.width(), converted.height(), {.samplesPerPixel = 3});
  }
  if (!rep || converted.isNull()) return nullptr;
  const size_t row = size_t(rep->view_.pixelsWide * rep->view_.bytesPerPixel());
  // Rows are copied one by one because QImage pads scan lines to four bytes: 10 RGB pixels take 32
  // bytes there but 30 here.
  for (int y = 0; y < converted.height(); ++y)
    std::memcpy(rep->view_.data + y * rep->view_.bytesPerRow, converted.constScanLine(y), row);
  // Replaces the pixel size set by make with the logical one: 200 pixels at a device pixel ratio
  // of 2 give a width of 100.
  rep->size_ = QSizeF(image.width() / image.devicePixelRatio(), image.height() / image.devicePixelRatio());
  return rep;
}

QImage BitmapImageRep::toQImage() const {
  const BitmapView& v = view_;
  // The branches below copy bytes unconverted, so other sample widths, several planes or any
  // format flag give a null image.
  if (v.planes != 1 || v.bitsPerSample != 8 || v.bitmapFormat != 0) return QImage();
  const int w = int(v.pixelsWide), h = int(v.pixelsHigh);
  QImage::Format format = QImage::Format_Invalid;
  if (v.samplesPerPixel == 4 && v.hasAlpha && v.bitsPerPixel == 32) format = QImage::Format_RGBA8888_Premultiplied;
  else if (v.samplesPerPixel == 3 && !v.hasAlpha && v.bitsPerPixel == 24) format = QImage::Format_RGB888;
  else if (v.samplesPerPixel == 3 && !v.hasAlpha && v.bitsPerPixel == 32) format = QImage::Format_RGBX8888;
  else if (v.samplesPerPixel == 1 && !v.hasAlpha && v.bitsPerPixel == 8) format = QImage::Format_Grayscale8;

  if (format != QImage::Format_Invalid) {
    QImage image(w, h, format);
    if (image.isNull()) return image;
    // Only the pixel bytes are copied, since the two strides may differ.
    const size_t row = size_t(v.pixelsWide * v.bytesPerPixel());
    for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), v.data + y * v.bytesPerRow, row);
    if (format == QImage::Format_RGBX8888) {
      // The padding byte is not alpha: show the pixels opaque.
      for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x) p[4 * x + 3] = 255;
      }
    }
    return image;
  }
  if (v.samplesPerPixel == 2 && v.hasAlpha && v.bitsPerPixel == 16 && colorSpace_ != BitmapColorSpace::CMYK) {
    // Grey with alpha, premultiplied.
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return image;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = v.data + y * v.bytesPerRow;
      uchar* d = image.scanLine(y);
      for (int x = 0; x < w; ++x) {
        // Grey is repeated into red, green and blue, so the pair (100, 128) becomes (100, 100,
        // 100, 128).
        d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = s[2 * x];
        d[4 * x + 3] = s[2 * x + 1];
      }
    }
    return image;
  }
  return QImage();
}

std::shared_ptr<ImageRep> BitmapImageRep::copy() const { return copyBitmap(); }

std::shared_ptr<BitmapImageRep> BitmapImageRep::copyBitmap() const {
  std::shared_ptr<BitmapImageRep> rep(new BitmapImageRep());
  rep->bytes_ = bytes_;
  rep->view_ = view_;
  // The copied view still points at the source's buffer; without this line, writes to the copy
  // would change the original.
  rep->view_.data = rep->bytes_.data();
  rep->colorSpace_ = colorSpace_;
  rep->frameCount_ = frameCount_;
  rep->size_ = size_;
  return rep;
}

QByteArray BitmapImageRep::data() const {
  // Covers the whole buffer, including any padding at the row ends.
  return QByteArray(reinterpret_cast<const char*>(bytes_.data()), qsizetype(bytes_.size()));
}

void BitmapImageRep::draw(QPainter& painter, const QRectF& target, const QRectF& source) const {
  const QImage image = toQImage();
  if (image.isNull()) return;
  QRectF from = source;
  // A rectangle with zero width and height stands for the whole image.
  if (from.isNull()) {
    from = QRectF(0, 0, image.width(), image.height());
  } else if (size_.width() > 0 && size_.height() > 0) {
    // The source is given in points; the image is in pixels.
    const double sx = image.width() / size_.width(), sy = image.height() / size_.height();
    // With 200 pixels over a logical width of 100, a source at x 10 and 50 wide becomes x 20 and
    // 100 wide.
    from = QRectF(from.x() * sx, from.y() * sy, from.width() * sx, from.height() * sy);
  }
  painter.drawImage(target, image, from);
}

}  // namespace orvix::ui
