/*
 * Tells whether encoded image bytes reach their format's end marker, and loads such bytes from
 * URLs. The check picks a walker by signature; each walker hops through the container by its
 * length fields and decodes no pixels. The walkers start past the signature without testing it, so
 * they rely on that dispatch. Loading doesn't run the check, so a caller wanting both must call
 * both.
 */
#include "ui/imaging/image_data.h"

#include <QFile>
#include <cstring>

namespace orvix::ui {
namespace {

using Bytes = const unsigned char*;

bool jpegComplete(Bytes p, qsizetype n) {
  qsizetype i = 2;  // after SOI
  while (i + 1 < n) {
    if (p[i] != 0xFF) return false;
    unsigned char marker = p[i + 1];
    if (marker == 0xFF) {  // fill bytes
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0xD9) return true;                                // EOI
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (i + 1 >= n) return false;
    // The big-endian length counts its own two bytes, so adding it to `i` lands on the next
    // marker: 00 10 advances 16. Below 2 it is malformed.
    const qsizetype length = (qsizetype(p[i]) << 8) | p[i + 1];
    if (length < 2) return false;
    i += length;
    if (marker == 0xDA) {
      // Entropy-coded data runs to the next marker that is not a stuffed
      // byte or a restart marker.
      while (i + 1 < n) {
        // The search leaves out the last byte, so `p[i + 1]` is readable after a hit.
        const void* ff = std::memchr(p + i, 0xFF, size_t(n - i - 1));
        if (!ff) return false;
        i = static_cast<Bytes>(ff) - p;
        const unsigned char next = p[i + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
          i += next == 0xFF ? 1 : 2;
          continue;
        }
        // `i` stays on the marker's 0xFF for the outer loop, which lets further scans follow.
        break;
      }
    }
  }
  return false;
}

bool pngComplete(Bytes p, qsizetype n) {
  qsizetype i = 8;
  while (i + 8 <= n) {
    const quint32 length = (quint32(p[i]) << 24) | (quint32(p[i + 1]) << 16) | (quint32(p[i + 2]) << 8) | p[i + 3];
    const bool end = std::memcmp(p + i + 4, "IEND", 4) == 0;
    if (qint64(length) > qint64(n)) return false;
    // The 12 covers length, type and CRC, 4 bytes each. An IEND cut inside its CRC therefore puts
    // `i` past `n` and fails.
    i += 12 + qsizetype(length);
    if (end) return i <= n;
  }
  return false;
}

// Leaves `i` just after the zero-size terminator; a block running past the end gives false.
bool skipSubBlocks(Bytes p, qsizetype n, qsizetype& i) {
  while (i < n) {
    const unsigned size = p[i++];
    if (size == 0) return true;
    i += size;
  }
  return false;
}

bool gifComplete(Bytes p, qsizetype n) {
  if (n < 13) return false;
  qsizetype i = 13;
  // The low three bits size the colour table: 7 gives 256 entries, 768 bytes.
  if (p[10] & 0x80) i += 3 * (qsizetype(1) << ((p[10] & 7) + 1));
  while (i < n) {
    const unsigned char block = p[i++];
    if (block == 0x3B) return true;
    if (block == 0x21) {
      ++i;  // label
      if (!skipSubBlocks(p, n, i)) return false;
    } else if (block == 0x2C) {
      if (i + 9 > n) return false;
      const unsigned char flags = p[i + 8];
      i += 9;
      if (flags & 0x80) i += 3 * (qsizetype(1) << ((flags & 7) + 1));
      ++i;  // LZW minimum code size
      if (!skipSubBlocks(p, n, i)) return false;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

// Data too short for a signature, even empty, counts as complete.
bool isCompleteImageData(const char* bytes, qsizetype length) {
  const auto* p = reinterpret_cast<Bytes>(bytes);
  if (length >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return jpegComplete(p, length);
  if (length >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return pngComplete(p, length);
  if (length >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0))
    return gifComplete(p, length);
  return true;
}

bool isDataURL(const QUrl& url) { return url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0; }

QByteArray dataWithContentsOfURL(const QUrl& url) {
  if (isDataURL(url)) {
    const QByteArray text = url.toEncoded();
    const qsizetype comma = text.indexOf(',');
    if (comma < 0) return QByteArray();
    const QByteArray header = text.left(comma).toLower();
    // Percent escapes are decoded before base64, because `+`, `/` and `=` may arrive escaped.
    const QByteArray content = QByteArray::fromPercentEncoding(text.mid(comma + 1));
    if (header.endsWith(";base64")) {
      auto decoded = QByteArray::fromBase64Encoding(content.trimmed());
      return decoded ? *decoded : QByteArray();
    }
    return content;
  }
  if (!url.isLocalFile()) return QByteArray();
  QFile file(url.toLocalFile());
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumImageFileBytes) return QByteArray();
  return file.readAll();
}

}  // namespace orvix::ui
