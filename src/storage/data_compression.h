// Data compression: zlib and gzip streams of whole byte buffers.
//
// Block files store their compressed payloads as zlib streams (deflate at
// level 1) and read both zlib and gzip streams back; other readers inflate
// gzip-compressed files. Everything is done by zlib in one pass with a fixed
// 16 KiB work buffer. Nothing is logged: failure is a missing result.
//
//   std::optional<QByteArray> packed = dataByDeflatingData(page, 1);
//   std::optional<QByteArray> page2 = dataByInflatingData(*packed);
//
// Compression levels: -1 is zlib's default level, 0 and below become 1
// (never "stored"), 1 to 8 stay, 9 and above become 9.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace orvix::storage {

// The compressed form of `length` bytes, as a gzip stream (useGzip) or a zlib
// stream with its two-byte header and Adler-32 trailer. Nothing for null
// bytes, a length of 0 or above 4,294,967,295, or a zlib failure.
std::optional<QByteArray> dataByCompressingBytes(const void* bytes, uint64_t length, int level,
                                                 bool useGzip);

std::optional<QByteArray> dataByGzippingBytes(const void* bytes, uint64_t length, int level = -1);
std::optional<QByteArray> dataByGzippingData(const QByteArray& data, int level = -1);
std::optional<QByteArray> dataByDeflatingBytes(const void* bytes, uint64_t length, int level = -1);
std::optional<QByteArray> dataByDeflatingData(const QByteArray& data, int level = -1);

// Replaces the contents of `receiver` by the inflated bytes of a zlib or gzip
// stream (the header is recognised). False, with the receiver unchanged, for
// null bytes, a length of 0 or above 4,294,967,295; false, with the receiver
// holding what was inflated so far, for a damaged stream, a stream that ends
// early, or bytes left over behind the end of the stream.
bool setDataByInflatingBytes(QByteArray& receiver, const void* bytes, uint64_t length);
bool setDataByInflating(QByteArray& receiver, const QByteArray& compressed);

// The inflated bytes of a zlib or gzip stream; nothing on any failure above.
std::optional<QByteArray> dataByInflatingBytes(const void* bytes, uint64_t length);
std::optional<QByteArray> dataByInflatingData(const QByteArray& compressed);
// The first `limit` inflated bytes of a zlib or gzip stream (all of them
// when it inflates to less); the rest is not inflated, so its checksum is
// not seen. Nothing for a stream that fails before `limit` bytes or ends
// early.
std::optional<QByteArray> dataByInflatingHead(const QByteArray& compressed, qsizetype limit);
// The same for a stream that may be cut or damaged: what inflates before the
// cut or the damage, with `*cut` set (a cut text file is read as far as it
// goes). Nothing when not one byte inflates.
std::optional<QByteArray> dataByInflatingReadableHead(const QByteArray& compressed, qsizetype limit, bool* cut);

}  // namespace orvix::storage
