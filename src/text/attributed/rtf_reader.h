// Reading RTF and RTFD into attributed text.
//
// The reader takes the subset recorded in this folder's README.md: text (with
// \ansicpg, \fcharset, \'hh and \uN), fonts and sizes, bold, italic,
// underline, strikethrough, foreground and background colours, HYPERLINK
// fields (their result text carries the link), paragraph spacing, indents
// and alignment, line, tab and page characters, and RTFD attachments
// (\NeXTGraphic). Pictures (\pict), objects and every other destination are
// skipped. Groups nest at most MaxRTFGroupDepth deep.
//
// This is also the plain entry point for content extraction: bytes or a
// path in, the plain text (result.string()) and the attribute runs
// (result.runs()) out.
//
//   Error error;
//   auto text = readRTF(bytes, &error);   // nothing, and error says why, for damaged RTF
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/error.h"
#include "text/attributed/attributed_string.h"

namespace orvix::text {

inline constexpr int MaxRTFGroupDepth = 256;
// Domain of the reader's errors; codes below.
inline const QString RTFErrorDomain = QStringLiteral("orvix.rtf");
enum RTFError : int { RTFNotRTF = 1, RTFTooDeep = 2, RTFTruncated = 3, RTFUnreadable = 4 };

// The attributed text of RTF bytes; nothing (with error set and a warning
// logged) for data that is not RTF, nests too deep or ends inside a group.
// attachmentFolder, when given, is the RTFD folder whose files attachments
// name.
std::optional<AttributedString> readRTF(const QByteArray& rtf, Error* error = nullptr,
                                        const QString& attachmentFolder = QString());
// The same for a file, or for an RTFD folder (its "TXT.rtf" and the files
// its attachments name).
std::optional<AttributedString> readRTFFile(const QString& path, Error* error = nullptr);

}  // namespace orvix::text
