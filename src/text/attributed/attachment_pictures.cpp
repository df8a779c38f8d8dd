#include "text/attributed/attachment_pictures.h"

namespace orvix::text {
namespace {

int bigEndian16(const QByteArray& d, qsizetype at) {
  return (static_cast<uint8_t>(d[at]) << 8) | static_cast<uint8_t>(d[at + 1]);
}

int64_t bigEndian32(const QByteArray& d, qsizetype at) {
  return (int64_t(bigEndian16(d, at)) << 16) | bigEndian16(d, at + 2);
}

// The frame size of a JPEG: the first start-of-frame marker's (SOF0 to SOF15
// but the three that are no frames: DHT C4, JPG C8, DAC CC).
bool jpegSize(const QByteArray& d, int* width, int* height) {
  qsizetype at = 2;
  while (at + 4 <= d.size()) {
    if (static_cast<uint8_t>(d[at]) != 0xFF) return false;
    const uint8_t marker = static_cast<uint8_t>(d[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // end of image, scan: no frame header before
    const int length = bigEndian16(d, at + 2);
    if (length < 2) return false;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (at + 9 > d.size() || length < 7) return false;
      *height = bigEndian16(d, at + 5);
      *width = bigEndian16(d, at + 7);
      return true;
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace

std::optional<AttachmentPicture> pictureOfData(const QByteArray& data) {
  AttachmentPicture picture;
  static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
  if (data.startsWith(pngSignature)) {
    // The IHDR chunk comes first: length, type, then width and height.
    if (data.size() < 24 || data.mid(12, 4) != "IHDR") return std::nullopt;
    const int64_t width = bigEndian32(data, 16);
    const int64_t height = bigEndian32(data, 20);
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    picture.format = AttachmentPicture::Format::PNG;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
  } else if (data.startsWith("\xFF\xD8\xFF")) {
    if (!jpegSize(data, &picture.width, &picture.height) || picture.width <= 0 || picture.height <= 0)
      return std::nullopt;
    picture.format = AttachmentPicture::Format::JPEG;
  } else {
    return std::nullopt;
  }
  picture.data = data;
  return picture;
}

std::optional<AttachmentPicture> pictureOfAttachment(const AttachmentRef& attachment) {
  if (!attachment || !attachment->fileWrapper || !attachment->fileWrapper->isRegularFile()) return std::nullopt;
  return pictureOfData(attachment->fileWrapper->contents);
}

}  // namespace orvix::text
