/*
 * Turns downloaded bytes into an image and an image into an encoded thumbnail. Decoding checks the
 * size in the header before it reads pixels; the proportion test and the size calculation work on
 * plain numbers, and their results feed the final scaling and encoding. No state is kept between
 * calls.
 */
#include "ui/imaging/web_thumbnails.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <cmath>

namespace orvix::ui {

QSize webImageSize(const QByteArray& data) {
  QBuffer buffer(const_cast<QByteArray*>(&data));
  if (!buffer.open(QIODevice::ReadOnly)) return QSize();
  QImageReader reader(&buffer);
  return reader.size();
}

std::optional<QImage> decodeWebImage(const QByteArray& data, int allocationLimitMB) {
  if (data.isEmpty()) return std::nullopt;
  QByteArray copy = data;
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  // Also covers formats whose header gives no size, where the check below is skipped. With 64 MB,
  // 4096 × 4096 pixels just fit; doubles keep the product from overflowing.
  reader.setAllocationLimit(allocationLimitMB);
  const QSize size = reader.size();
  // The header alone decides: 4 bytes a pixel must fit the limit.
  if (size.isValid() &&
      double(size.width()) * double(size.height()) * 4.0 > double(allocationLimitMB) * 1024.0 * 1024.0)
    return std::nullopt;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  return image;
}

// Each test below can only accept, and what passes none is refused. 320 × 105 has ratio 3.05 and
// passes the limit of 3.1 for heights under 130; 250 × 100 is too narrow for that rule but passes
// the next with 2.5.
bool isAcceptableStillProportion(int w, int h) {
  if (w <= 0 || h <= 0) return false;
  const float r = float(w) / float(h);
  if (r >= 0.5f && r <= 2.0f) return true;
  if (r >= 1.0f && h >= 201) return true;
  if (r > 2.0f && h >= 101 && w >= 300 && r < (h < 130 ? 3.1f : 4.0f)) return true;
  if (r > 2.0f && r < 2.6f && h >= 97 && h <= 132) return true;
  if (r > 0.3f && r < 0.5f && h >= 220 && w >= 75) return true;
  return false;
}

QSize thumbnailSize(int w, int h, double S) {
  if (w <= 0 || h <= 0) return QSize();
  if (w <= S && h <= S) return QSize(w, h);
  int tw, th;
  // Asks whether the height would exceed S once the width is S. With S = 80, 300 × 200 becomes 80
  // × 53, and 200 × 300 would be 120 high, so it becomes 53 × 80.
  if (S / double(w) * double(h) > S) {
    tw = int(std::floor(S / double(h) * double(w)));
    th = int(S);
  } else {
    tw = int(S);
    th = int(std::floor(S / double(w) * double(h)));
  }
  // A 1000 × 5 strip would get height 0 at S = 80.
  return QSize(std::max(tw, 1), std::max(th, 1));
}

QByteArray thumbnailData(const QImage& image, const QSize& size, const char* format, int quality) {
  if (image.isNull() || !size.isValid()) return QByteArray();
  QImage scaled = size == image.size() ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (qstrcmp(format, "JPEG") == 0 && scaled.hasAlphaChannel()) {
    // JPEG has no alpha: transparent parts become white, as a page shows them.
    const QImage argb = scaled.convertToFormat(QImage::Format_ARGB32);
    QImage flat(scaled.size(), QImage::Format_RGB32);
    for (int y = 0; y < flat.height(); ++y) {
      const QRgb* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
      QRgb* dst = reinterpret_cast<QRgb*>(flat.scanLine(y));
      for (int x = 0; x < flat.width(); ++x) {
        const int a = qAlpha(src[x]);
        dst[x] = qRgb((qRed(src[x]) * a + 255 * (255 - a)) / 255, (qGreen(src[x]) * a + 255 * (255 - a)) / 255,
                      (qBlue(src[x]) * a + 255 * (255 - a)) / 255);
      }
    }
    scaled = flat;
  }
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly)) return QByteArray();
  QImageWriter writer(&buffer, format);
  if (quality >= 0) writer.setQuality(quality);
  if (!writer.write(scaled)) return QByteArray();
  return out;
}

}  // namespace orvix::ui
