// The extraction readers that live in other subsystems, installed into the
// extraction services table: ZIP members, rich text (RTF and RTFD, Word
// "docx" and OpenDocument text), compressed RTF, text clippings, location
// files, contact cards and EPUB books.
//
// Programs that extract (the robot and the extraction helper) call
// `installStandardReaders()` once at start-up, before extraction runs.
//
// Rich text on this platform: RTF and RTFD through the RTF reader; "docx"
// (and its template and macro variants) and OpenDocument text ("odt",
// "ott", and the older "sxw"/"stw") through their XML inside the ZIP
// container, paragraphs as lines, with title, subject, author, keywords and
// description from the package's core properties; an RTF's info group gives
// title, subject, author, keywords and comment. Binary Word files ("doc")
// have no reader here: the caller falls back to the extractor registry
// (antiword, catdoc).
//
// Programs install these through installExtractionReaders()
// (reader_installation.h), which also installs every other reader.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "extraction/extraction_services.h"

namespace orvix::extraction {

// Fills the table's ZIP, attributed-text, location-file and contact entries.
void installStandardReaders();

// The readers themselves, for tests and callers that need one directly.
std::optional<AttributedText> readRichTextFile(const QString& path);
std::optional<AttributedText> readRichTextData(const QByteArray& data);
std::optional<AttributedText> readWordprocessingXMLFile(const QString& path);
std::optional<AttributedText> readOpenDocumentTextFile(const QString& path);

}  // namespace orvix::extraction
