// Attributed text on screen and on paper: adapters to and from
// QTextDocument, HTML import, the display overlay as QTextLayout formats,
// and drawing a short text into a rectangle.
//
// QTextDocument serves display, printing and HTML import only; the model
// stays AttributedString (src/text/attributed). Needs a QGuiApplication for
// fonts and painting.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPainter>
#include <QRectF>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <memory>
#include <optional>

#include "attributed/files/document_loading.h"
#include "text/attributed/attributed_string.h"

namespace orvix::text {

QTextCharFormat charFormatOfAttributes(const Attributes& attributes);
QTextBlockFormat blockFormatOfParagraphStyle(const ParagraphStyle& style);

// A document showing the text: paragraphs end at LF, CR, CR LF, FF,
// U+0003 and U+2029; U+2028 stays a line break inside a paragraph.
std::unique_ptr<QTextDocument> textDocumentOfAttributedString(const AttributedString& s);
// The text and attributes of a document (blocks joined by LF).
AttributedString attributedStringOfTextDocument(const QTextDocument& document, const QUrl& baseURL = QUrl());

// HTML imported without any network or file access: images and style
// sheets are never loaded; the base URL (when usable as one: an existing
// file or folder, http, https, or feed turned into http) only resolves the
// links. The data is decoded in the named encoding, else as the page
// declares, else UTF-8. Nothing for empty data or an unknown encoding.
std::optional<AttributedString> initWithHTML(const QByteArray& html, const QString& encodingName = QString(),
                                             const QUrl& baseURL = QUrl(), DocumentAttributes* attributes = nullptr);
// The base for relative links, or an empty URL.
QUrl baseURLForLinks(const QUrl& url);

// The overlay's attributes as layout formats over the text.
QList<QTextLayout::FormatRange> formatRangesOfTemporaryAttributes(const TemporaryAttributes& overlay);

// Where drawInRect puts a text of this size: with vertical centring the top
// moves down by half the spare height rounded to the nearest point (halves
// to even) and the height becomes the text's, rounded up; likewise the width
// with horizontal centring, unless the text is wider than the rectangle.
QRectF drawingRect(const QSizeF& textSize, const QRectF& rect, bool centeredHorizontally, bool centeredVertically);
// Draws the text into the rectangle and returns its measured size; a
// rectangle without width or height draws nothing and gives a zero size.
QSizeF drawInRect(const AttributedString& s, QPainter& painter, const QRectF& rect, bool centeredHorizontally,
                  bool centeredVertically);
inline QSizeF drawInRect(const AttributedString& s, QPainter& painter, const QRectF& rect, bool centered) {
  return drawInRect(s, painter, rect, false, centered);
}
// The size the text takes when laid out without a width limit.
QSizeF sizeOfAttributedString(const AttributedString& s);

}  // namespace orvix::text
