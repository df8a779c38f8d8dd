// Writing attributed text as an HTML document for the clipboard's text/html,
// which office programs and mail composers read: the text with its fonts
// (family, size, bold, italic), underline, strikethrough, foreground and
// background colours and links as inline styles and anchors, line ends as
// line breaks, and attachments holding a PNG or JPEG picture as images with
// the picture in a "data:" URL. Other attachments have no HTML form and are
// left out; paragraph styles are not written.
//
//   const QByteArray html = writeHTML(text);   // UTF-8; empty for an empty text
#pragma once

#include <QByteArray>

#include "text/attributed/attributed_string.h"

namespace orvix::text {

QByteArray writeHTML(const AttributedString& text);

}  // namespace orvix::text
