// PDF text for the index: the cleaned text of every page, the notes readers
// attached to the pages, and a hook for an OCR engine that the caller
// supplies for pages without a text layer. Documents are read with Poppler.
//
//   std::unique_ptr<PDFDocument> doc = PDFDocument::withData(bytes);   // null: no PDF
//   QString text = fixedAndNormalizedStringIncludingAnnotations(*doc, true);
//   // page 1 text "\n" page 2 text "\n" note " " note " "
//
//   PDFTextOptions o;
//   o.includeAnnotations = true;
//   o.maxPages = 50;
//   o.timeout = 2.0;                     // seconds; stop when the next page would end later
//   uint64_t stoppedAt = 0;
//   auto pages = fixedAndNormalizedPageStrings(*doc, o, std::nullopt, nullptr, &stoppedAt);
//   // [{"string": …, "annotations": …, "index": 0}, …]
//
// Cleaning: U+0000, private-use units and surrogates become blanks, then
// NFC; a page counts only when its text holds a letter or digit.
// Annotations of the types "Link", "Popup" and "Widget" never count.
//
// Thread-safety: a PDFDocument is used by one thread at a time; the
// functions keep no shared state. OCR blocks the calling thread until the
// engine's completion has run (from any thread).
#pragma once

#include <QImage>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "extraction/extraction_services.h"

namespace orvix::extraction {

// One annotation as the text extraction sees it.
struct PDFAnnotationInfo {
  QString type;       // "Text", "Highlight", "FreeText", "Link", "Widget", …
  QString contents;   // null when it has none
  bool isTextWidget = false;
  QString fieldValue; // a text field's value (text widgets only)
};

class PDFPage {
 public:
  virtual ~PDFPage() = default;
  // The page's text layer (null when it has none).
  virtual QString string() = 0;
  virtual std::vector<PDFAnnotationInfo> annotations() = 0;
  // The page drawn as an image (the OCR input); null when it cannot be drawn.
  virtual QImage imageRepresentation() = 0;
};

class PDFDocument {
 public:
  virtual ~PDFDocument() = default;
  virtual uint64_t pageCount() = 0;
  virtual std::unique_ptr<PDFPage> pageAtIndex(uint64_t index) = 0;
  // "Title", "Subject", "Author", "Keywords", "CreationDate", "ModDate" as present.
  virtual QVariantMap documentAttributes() = 0;
  // A Poppler document of the bytes; null for data that is no readable PDF
  // (damaged, or locked with a password).
  static std::unique_ptr<PDFDocument> withData(const QByteArray& data);
};

// An OCR engine: it must call `completion` exactly once, from any thread,
// with the recognised text (a QString; anything else counts as none). No
// engine ships with the system; indexing passes none.
class OCREngine {
 public:
  virtual ~OCREngine() = default;
  virtual void ocrImage(const QImage& image, std::function<void(const QVariant& text)> completion) = 0;
};

struct PDFTextOptions {
  bool includeAnnotations = true;
  OCREngine* ocr = nullptr;
  bool ignoreJunk = false;
  uint64_t maxPages = uint64_t(INT64_MAX);
  double timeout = 0;  // seconds; 0 or less: no budget
  // Monotonic seconds (tests replace it); the steady clock by default.
  std::function<double()> clock;
};

bool shouldIgnorePDFAnnotationType(const QString& type);
// The annotation's contents, a text field's contents and value joined by a
// blank; null when there is none.
QString searchableText(const PDFAnnotationInfo& annotation);

// The document text: every page's cleaned text followed by a line feed,
// then the annotation block (each note followed by one blank). Null for a
// document without pages; "" when maxPages is 0.
QString fixedAndNormalizedStringIncludingAnnotations(PDFDocument& document, bool includeAnnotations);
QString fixedAndNormalizedString(PDFDocument& document, const PDFTextOptions& options,
                                 uint64_t* numberOfUsedAnnotations, bool* usedOCR);

// Per-page entries {"string", "annotations" (when it has a letter or digit),
// "index"}; nullopt for a document without pages. `pages`: the page indexes
// to read (nullopt: all). `stoppedAtIndex` is INT64_MAX unless the time
// budget stopped the loop while a further page remained.
std::optional<QVariantList> fixedAndNormalizedPageStrings(PDFDocument& document, const PDFTextOptions& options,
                                                          const std::optional<QSet<uint64_t>>& pages, bool* usedOCR,
                                                          uint64_t* stoppedAtIndex);

// Appends an entry when the page text (or the annotation text) holds a
// letter or digit after cleaning.
bool appendPage(QVariantList& entries, const QString& pageText, const QString& annotationText, uint64_t index,
                bool ignoreJunk);

// Which kinds of UTF-16 units a text layer holds: 0x01 letters, 0x02 digits,
// 0x04 CJK, 0x08 surrogates, 0x10 private use, 0x20 U+0000 (63: all).
uint16_t textCharacters(PDFPage& page);
uint16_t textCharacters(PDFDocument& document);

// The extraction services' PDF entry: the text with annotations and the
// document attributes; nullopt for data that is no readable PDF.
std::optional<PDFContent> pdfContentOfData(const QByteArray& data);
// A long document's text is read by several threads at once, each with a
// document of its own over the same data and a contiguous range of pages:
// one part for every PDFPagesPerTextPart pages, at most PDFMostTextParts
// and the processors, and no more than PDFTextPartsMemory holds at about
// PDFTextPartBytesPerByte bytes per byte of the file for each part's
// document (the extraction helper's memory is bounded). The parts' texts
// joined in page order are exactly the text of
// fixedAndNormalizedStringIncludingAnnotations(document, true).
inline constexpr uint64_t PDFPagesPerTextPart = 100;
inline constexpr uint64_t PDFMostTextParts = 8;
inline constexpr uint64_t PDFTextPartsMemory = uint64_t(512) << 20;
inline constexpr uint64_t PDFTextPartBytesPerByte = 8;
uint64_t pdfTextParts(uint64_t pages, uint64_t processors, uint64_t fileBytes);
// `document` is the document of `data` (read by the calling thread).
QString fixedAndNormalizedStringInParts(const QByteArray& data, PDFDocument& document, uint64_t parts);
// Puts pdfContentOfData into the extraction services' PDF slot.
void installPDFText();

}  // namespace orvix::extraction
