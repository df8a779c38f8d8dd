// Favicons and thumbnails of crawled pages: decoding downloaded image data
// with bounded memory, the proportion test for video and webcam stills, and
// scaling and encoding a thumbnail.
//
//   std::optional<QImage> image = decodeWebImage(bytes);     // null: refused
//   if (image && isAcceptableStillProportion(image->width(), image->height()))
//     store(thumbnailData(*image, thumbnailSize(w, h, 80), "JPEG", 70));
//
// Decoding reads the header first: images whose pixels would need more than
// the allocation limit are refused before any pixel is allocated. Pure
// functions; safe from any thread (Qt's image readers are reentrant).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <optional>

namespace orvix::ui {

// The largest decoded image in megabytes.
inline constexpr int WebImageAllocationLimitMB = 64;

// The image of the data; nullopt when the data is no image Qt can read, is
// cut before its last row, or is larger than the allocation limit.
std::optional<QImage> decodeWebImage(const QByteArray& data, int allocationLimitMB = WebImageAllocationLimitMB);
// Pixel size from the header alone (invalid when unreadable).
QSize webImageSize(const QByteArray& data);

// Stills of videos and webcams keep sensible proportions: banners, strips
// and very tall or wide pictures are refused.
bool isAcceptableStillProportion(int width, int height);

// The size of a thumbnail whose longer side is at most maxSide pixels; the
// image's own size when it fits.
QSize thumbnailSize(int width, int height, double maxSide);

// The image smoothly scaled to size and encoded as format ("PNG", "JPEG")
// with the quality (0 … 100, −1 the default); empty on failure.
QByteArray thumbnailData(const QImage& image, const QSize& size, const char* format, int quality);

}  // namespace orvix::ui
