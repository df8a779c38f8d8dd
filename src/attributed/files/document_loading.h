// Loading attributed text from compressed RTF files and text clippings.
//
// Compressed RTF (".zrtf") is a gzip stream of RTF whose image-data groups
// ({\*\nisusimagedata … \nisusdataid … }) are stripped. It is inflated in
// this process with zlib (no external tool), capped, stripped in one pass,
// written to a new mkstemp file beside the destination and renamed into
// place; on any failure nothing is left behind.
//
// A text clipping is a property list whose "UTI-Data" dictionary holds
// "com.apple.flat-rtfd", "public.rtf" or "public.utf8-plain-text"
// (docs/formats/text-clippings.md). Clippings that keep their text only in
// a resource fork give nothing: resource forks do not exist here.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "platform/error.h"
#include "text/attributed/attributed_string.h"

namespace orvix::text {

// Document attributes: the one key "DocumentType" with one of the values
// below.
struct DocumentAttributes {
  QString documentType;
};
inline const QString RTFDTextDocumentType = QStringLiteral("NSRTFD");
inline const QString RTFTextDocumentType = QStringLiteral("NSRTF");
inline const QString PlainTextDocumentType = QStringLiteral("NSPlainText");
inline const QString HTMLTextDocumentType = QStringLiteral("NSHTML");

// The largest RTF a compressed file may inflate to.
inline constexpr uint64_t MaxDecompressedRTFSize = 256ULL << 20;

// True when a decompressed, stripped RTF file now stands at destination.
// The source must end in ".zrtf" (any case) and exist. false for a wrong
// source, damaged or truncated gzip data, output above maxSize, or a failed
// write (error says why; a warning is logged).
bool decompressNisusWriterRTFFile(const QString& source, const QString& destination, Error* error = nullptr,
                                  uint64_t maxSize = MaxDecompressedRTFSize);
// The same on bytes: the inflated RTF without image-data groups, or nothing.
std::optional<QByteArray> decompressNisusWriterRTFData(const QByteArray& gzip, Error* error = nullptr,
                                                       uint64_t maxSize = MaxDecompressedRTFSize);
// Removes the image-data groups in one pass.
QByteArray removeNisusImageData(const QByteArray& rtf);

// The clipping's text, or nothing. attributes, when given, is reset first and
// set to the document type on success.
std::optional<AttributedString> initWithContentsOfTextClipping(const QString& path, uint32_t encoding = 0xFFFFFFFF,
                                                               DocumentAttributes* attributes = nullptr);
// Bytes of a legacy text resource decoded in the encoding (0xFFFFFFFF: Mac
// OS Roman, the platform's default C-string encoding) with a leading
// byte-order mark honoured and dropped; nothing when undecodable.
std::optional<AttributedString> initWithHandle(const QByteArray& bytes, uint32_t encoding,
                                               DocumentAttributes* attributes = nullptr);

}  // namespace orvix::text
