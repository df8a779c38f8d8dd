// The bitmap representation: pixels in memory with an explicit layout, the
// form every filter works on.
//
// Layout: rows start `bytesPerRow` apart, the top row first; a pixel is
// `bitsPerPixel / 8` bytes holding `samplesPerPixel` samples of
// `bitsPerSample` bits; when the bitmap has alpha, the alpha sample is the
// last one of a pixel and the colour samples are premultiplied by it (unless
// the format flags say otherwise). A bitmap is "filterable" when it has one
// plane, 8 bits per sample, whole bytes per pixel and format 0.
//
// `BitmapView` is the plain, non-owning description the filters take;
// `BitmapImageRep` owns its bytes and converts from and to QImage.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/imaging/image_rep.h"

namespace orvix::ui {

// Format flags of a bitmap (0 is the default: alpha last, premultiplied,
// integer samples).
enum BitmapFormat : unsigned {
  BitmapFormatAlphaFirst = 1 << 0,
  BitmapFormatAlphaNonpremultiplied = 1 << 1,
  BitmapFormatFloatingPointSamples = 1 << 2,
};

enum class BitmapColorSpace { RGB, Gray, CMYK };

struct BitmapView {
  uint8_t* data = nullptr;
  int64_t pixelsWide = 0;
  int64_t pixelsHigh = 0;
  int64_t bytesPerRow = 0;
  int samplesPerPixel = 0;
  int bitsPerSample = 8;
  int bitsPerPixel = 0;
  bool hasAlpha = false;
  int planes = 1;
  unsigned bitmapFormat = 0;

  int64_t bytesPerPixel() const { return bitsPerPixel / 8; }
  // Samples that carry colour: all but the alpha sample.
  int colourSamples() const { return samplesPerPixel - (hasAlpha ? 1 : 0); }
  bool isEmpty() const { return pixelsWide <= 0 || pixelsHigh <= 0; }
};

// Alpha, or three samples in a 32-bit pixel (whose fourth byte is padding
// that colour operations leave alone).
bool hasAlphaComponent(const BitmapView& bitmap);

// How a new bitmap lays out its pixels.
struct BitmapLayout {
  int samplesPerPixel = 0;                              // samples in a pixel, alpha included (1 to 5)
  bool hasAlpha = false;                                // one of the samples is alpha
  int bitsPerSample = 8;                                // 8, 16 or 32
  int bitsPerPixel = 0;                                 // whole bytes; 0: samplesPerPixel × bitsPerSample
  int64_t bytesPerRow = 0;                              // 0: the tight row length
  unsigned bitmapFormat = 0;                            // BitmapFormat flags
  BitmapColorSpace colorSpace = BitmapColorSpace::RGB;  // what the colour samples mean
};

class BitmapImageRep final : public ImageRep {
 public:
  // Largest pixel buffer a bitmap may own (1 GiB); larger requests fail.
  static constexpr int64_t kMaximumBytes = int64_t(1) << 30;

  // A zero-filled bitmap. Null for non-positive sizes, unsupported layouts
  // or buffers beyond kMaximumBytes.
  static std::shared_ptr<BitmapImageRep> make(int64_t pixelsWide, int64_t pixelsHigh, const BitmapLayout& layout);
  // The bitmap made by the rendering code: 8-bit RGBA, premultiplied,
  // 4 × width bytes per row.
  static std::shared_ptr<BitmapImageRep> makeRGBA(int64_t pixelsWide, int64_t pixelsHigh);

  // A copy of the image's pixels: RGBA premultiplied when the image has an
  // alpha channel, grey for grey images, RGB (3 samples, 24 bits) otherwise.
  // Null for a null image.
  static std::shared_ptr<BitmapImageRep> fromQImage(const QImage& image);
  // The pixels as a QImage (a copy); null for layouts QImage cannot hold.
  QImage toQImage() const;

  RepresentationKind kind() const override { return RepresentationKind::Bitmap; }
  std::shared_ptr<ImageRep> copy() const override;
  std::shared_ptr<BitmapImageRep> copyBitmap() const;
  int pixelsWide() const override { return int(view_.pixelsWide); }
  int pixelsHigh() const override { return int(view_.pixelsHigh); }
  bool hasAlpha() const override { return view_.hasAlpha; }
  void draw(QPainter& painter, const QRectF& target, const QRectF& source) const override;

  BitmapView& view() { return view_; }
  const BitmapView& view() const { return view_; }
  BitmapColorSpace colorSpace() const { return colorSpace_; }
  // Frames of an animation (0 for a still picture).
  int frameCount() const { return frameCount_; }
  void setFrameCount(int count) { frameCount_ = count; }

  // The bytes behind the representation (a copy).
  QByteArray data() const;

 private:
  BitmapImageRep() = default;

  std::vector<uint8_t> bytes_;
  BitmapView view_;
  BitmapColorSpace colorSpace_ = BitmapColorSpace::RGB;
  int frameCount_ = 0;
};

}  // namespace orvix::ui
