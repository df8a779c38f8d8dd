// Writing attributed text as RTF: the subset the RTF reader reads back.
//
// Written: the text (ASCII as it stands, everything else as \uN with a "?"
// fallback), fonts (family, size, bold, italic), underline, strikethrough,
// foreground and background colours (alpha dropped), links as HYPERLINK
// fields, and per paragraph its alignment, spacing before and after, and
// head, first-line and tail indents. Line ends (LF, CR, CR LF, U+2029) become
// paragraphs, U+2028 a line break, tab and form feed \tab and \page.
// Attachments (U+FFFC) that hold a PNG or JPEG picture are written as \pict
// groups (\pngblip, \jpegblip) with their pixel size; other attachments
// have no place in plain RTF and are left out. Other attributes (cursor,
// paragraph tab stops, text blocks) are not written.
//
//   const QByteArray rtf = writeRTF(text);   // empty for an empty text
#pragma once

#include <QByteArray>

#include "text/attributed/attributed_string.h"

namespace orvix::text {

// The RTF document of the whole text, with no document attributes; empty
// when the text is empty.
QByteArray writeRTF(const AttributedString& text);

}  // namespace orvix::text
