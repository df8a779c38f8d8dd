// Checks on encoded image data before it is decoded: a JPEG, PNG or GIF
// stream whose end is missing is refused, so that a truncated download or
// file never turns into a half-grey picture.
#pragma once

#include <QByteArray>
#include <QUrl>

namespace orvix::ui {

// NO when the bytes are a JPEG, PNG or GIF stream that ends before its
// end marker (EOI, IEND, trailer); YES for complete streams and for every
// other format (whose readers report truncation themselves).
bool isCompleteImageData(const char* bytes, qsizetype length);
inline bool isCompleteImageData(const QByteArray& data) { return isCompleteImageData(data.constData(), data.size()); }

// The URL text core's data-URL reading. Until the URL library provides
// them, these stand in: `isDataURL` compares the scheme "data" ignoring
// case; `dataWithContentsOfURL` decodes a data URL's content (base64 when
// marked so, else percent-encoded) or reads a local file (at most
// `kMaximumImageFileBytes`); any other URL gives null.
inline constexpr qint64 kMaximumImageFileBytes = qint64(256) << 20;
bool isDataURL(const QUrl& url);
QByteArray dataWithContentsOfURL(const QUrl& url);

}  // namespace orvix::ui
