// The PDF toolkit's document model: pages with their annotations, page
// pictures and thumbnails, annotation search, an editable working copy
// mirrored to its original, checked writing (incremental when only
// attributes or annotations changed, a full rewrite otherwise), outline and
// link utilities, and find with the index's word rules.
//
//   Error error;
//   auto original = XPDFDocument::withData(bytes, &error);   // null: no readable PDF
//   auto copy = XPDFDocument::withData(bytes, &error);
//   copy->setOriginalDocument(original);
//   copy->page(0)->annotations()[0]->contents = "new";
//   copy->annotationsChangedOnPage(0);          // the original follows
//   copy->writeToFile("/path/doc.pdf", &error); // writes the original, aside then renamed
//
// Poppler reads, renders and saves incrementally (its own append writer);
// qpdf rewrites whole files and performs page edits.
//
// Thread-safety: a document belongs to the thread that made it; find runs
// on a worker over its own reader and reports on the document's thread.
// Every operation that touches an original holds the original's mutex.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "extraction/pdf_toolkit/pdf_annotation.h"
#include "platform/error.h"
#include "platform/types.h"
#include "text/attributed/attributed_string.h"

namespace Poppler {
class Document;
class Page;
}  // namespace Poppler

namespace orvix::search {
class QueryTerms;
}

namespace orvix::extraction::pdf {

enum class PDFDisplayBox { MediaBox = 0, CropBox = 1 };

// Size of a page picture that fits a square of maxSize, and the part of the
// page (PDF points, y up) it shows when only the top square is drawn.
struct ThumbnailGeometry {
  int width = 1;
  int height = 1;
  std::optional<QRectF> crop;
};
ThumbnailGeometry thumbnailGeometry(double boxWidth, double boxHeight, int maxSize);

class XPDFDocument;
struct PDFSelection;

class XPDFPage {
 public:
  XPDFPage(XPDFDocument* document, int index);
  ~XPDFPage();

  XPDFDocument* document() const { return document_; }
  int index() const;
  int rotation() const { return rotation_; }
  bool isRotatedSideways() const { return rotation_ % 180 != 0; }
  QRectF boundsForBox(PDFDisplayBox box) const;

  // The annotations as the page stores them.
  const std::vector<std::shared_ptr<PDFAnnotation>>& annotations() const { return annotations_; }
  // Both count one change; the page holds the annotation from then on.
  void addAnnotation(std::shared_ptr<PDFAnnotation> annotation);
  void removeAnnotation(const std::shared_ptr<PDFAnnotation>& annotation);
  int changedAnnotationsCount() const { return changedAnnotations_.load(); }
  void setChangedAnnotationsCount(int count) { changedAnnotations_.store(count); }
  // The editor's coalesced change event: delivered (and the count reset)
  // only when something changed; otherwise logged and dropped. Answers
  // whether it was delivered.
  bool postAnnotationsChangedNotificationCoalesced();
  // A text widget's value (its contents here) is set, its appearance
  // dropped, and "PDFFormDidChangeValue" posted with the page's document as
  // object. Other kinds: nothing.
  void setStringValue(PDFAnnotation& widget, const QString& value);

  // 0 position (top edge descending, then left edge), 1 kind (type,
  // uncoloured first, colour, page, position), -1 as stored; other modes: nullopt.
  std::optional<std::vector<std::shared_ptr<PDFAnnotation>>> sortedAnnotations(int mode = 0) const;
  // Annotations (never popups) whose searchable text holds one of the
  // strings; option bit 0: case-insensitive. Anchored: whole words only.
  // nullopt for no strings.
  std::optional<std::vector<std::shared_ptr<PDFAnnotation>>> annotationsMatchingStrings(
      const QStringList& strings, uint64_t options, bool anchored) const;
  std::optional<std::vector<std::shared_ptr<PDFAnnotation>>> annotationsMatchingQueryTerms(
      const std::vector<search::QueryTerms>& terms, uint64_t comparison) const;

  // The page text and the rectangle (top-left origin, points) of every unit.
  QString string() const;
  QString stringForRect(const QRectF& pageRect) const;
  // The text whose character centres lie in the rectangle (page space, y
  // up), with its line rectangles; nullopt when no character does.
  std::optional<PDFSelection> selectionForRect(const QRectF& pageRect) const;
  // A highlight's, underline's or strike-out's text: one selection per group
  // of four quadrilateral points (the bounds alone without points), each
  // searched with a growing vertical margin until it holds a letter or digit,
  // ordered top to bottom, then left to right.
  std::vector<PDFSelection> markupSelections(const PDFAnnotation& annotation) const;
  // The selections' strings joined by single spaces, blank ones skipped.
  QString markupString(const PDFAnnotation& annotation) const;
  // The same as attributed text (the reader gives the text no attributes):
  // only empty selections are skipped.
  text::AttributedString markupAttributedString(const PDFAnnotation& annotation) const;

  // Pictures. A null image (or empty data) when the page cannot be drawn.
  QImage imageRepresentation() const;  // the page at 72 dpi, without annotations
  QImage imageRepresentationWithAnnotations() const;
  QImage thumbnailWithMaxSize(int maxSize, bool displayAnnotations = true,
                              PDFDisplayBox box = PDFDisplayBox::CropBox) const;
  QByteArray TIFFRepresentationWithMaxPixelSize(int maxSize, bool displayAnnotations = true,
                                                PDFDisplayBox box = PDFDisplayBox::CropBox) const;
  // The page area under the annotation on a background (white by default).
  QImage imageForBounds(const PDFAnnotation& annotation, const std::optional<QColor>& background) const;

  // The page label (the document's page labels, else the 1-based number),
  // cached until invalidated.
  QString label() const;
  void invalidateCachedLabel();
  void lock() const { pageLock_.lock(); }
  void unlock() const { pageLock_.unlock(); }

  // The page at the same index in the document's original, else this page.
  XPDFPage* originalPage();

 private:
  friend class XPDFDocument;
  QImage render(int width, int height, bool displayAnnotations, const std::optional<QRectF>& crop,
                const QRectF& boxBounds) const;
  void load();

  XPDFDocument* document_;
  int index_;
  std::unique_ptr<Poppler::Page> poppler_;
  int rotation_ = 0;
  QRectF cropBox_, mediaBox_;
  std::vector<std::shared_ptr<PDFAnnotation>> annotations_;
  std::vector<std::shared_ptr<void>> removedBackings_;
  std::atomic<int> changedAnnotations_{0};
  mutable std::recursive_mutex pageLock_;
  mutable std::optional<QString> cachedLabel_;
};

// One outline item: label, target page (-1 none) and children.
struct PDFOutlineItem {
  QString label;
  int destinationPage = -1;       // index in the document
  bool destinationKnown = false;  // the page belongs to this document
  bool open = false;
  std::vector<PDFOutlineItem> children;
};
// Removes items without a page of the document and without children;
// answers whether anything went.
bool validateDestinations(PDFOutlineItem& item);

// A find hit: the range in the page text and its rectangles.
struct PDFSelection {
  int pageIndex = 0;
  uint64_t location = 0;
  uint64_t length = 0;
  QString string;
  std::vector<QRectF> rects;  // top-left origin, points
};

// The find callbacks, all on the document's thread, in page order.
class PDFFindDelegate {
 public:
  virtual ~PDFFindDelegate() = default;
  virtual void didMatchString(const PDFSelection& selection) = 0;
  virtual void documentDidBeginDocumentFind() {}
  virtual void documentDidBeginPageFind(int /*pageIndex*/) {}
  virtual void documentDidEndPageFind(int /*pageIndex*/) {}
  virtual void documentDidEndDocumentFind() {}
};

// Where a hit in the composed (NFC) page text lies in the page's own text
// when that is longer (it holds decomposed characters): the hit's text, or
// its decomposed form, searched from the later of the hit and the end of the
// previous hit. Not found: location NotFound.
Range pageRangeOfHit(const QString& pageText, const QString& normalized, Range hit, uint64_t previousEnd);

// How beginFindOccurrencesOfStrings matches its strings.
struct PDFFindOptions {
  bool caseSensitive = false;
  bool anchored = false;
  bool exactPhrase = false;
};

struct PDFWriteOptions {
  bool burnInAnnotations = false;
  bool optimizeImagesForScreen = false;
  bool saveTextFromOCR = false;
  bool saveImagesAsJPEG = false;
};
// Append mode is allowed only when every option is off.
bool canSaveWithAppendModeUsingOptions(const PDFWriteOptions& options);

class XPDFDocument : public std::enable_shared_from_this<XPDFDocument> {
 public:
  // Null with an error for data that is no readable PDF.
  static std::shared_ptr<XPDFDocument> withData(const QByteArray& data, Error* error);
  static std::shared_ptr<XPDFDocument> withFile(const QString& path, Error* error);
  ~XPDFDocument();
  // A document with one page per image, each a point per pixel; null with
  // an error when no image can be drawn.
  static std::shared_ptr<XPDFDocument> withImageRepresentations(const QList<QImage>& images, Error* error);
  // The checked data of a new document holding copies of the pages (of
  // their originals) with their annotations, in order; nullopt for no pages.
  static std::optional<QByteArray> dataRepresentationOfPages(const std::vector<XPDFPage*>& pages, Error* error);

  int pageCount() const { return int(pages_.size()); }
  XPDFPage* page(int index) const;
  int indexForPage(const XPDFPage* page) const;  // -1 when unknown
  std::vector<XPDFPage*> pages() const;

  // Working copy.
  void setOriginalDocument(std::shared_ptr<XPDFDocument> original);
  XPDFDocument* originalDocument() { return original_ ? original_.get() : this; }

  // Attributes "Title", "Author", "Subject", "Keywords", "Creator", "Producer".
  QVariantMap documentAttributes() const { return attributes_; }
  void setDocumentAttributes(const QVariantMap& attributes);
  void setDocumentAttribute(const QString& key, const QVariant& value);

  // Page edits, repeated on the original. False on failure (error set).
  std::optional<int> insertDataRepresentation(const QByteArray& data, int index, Error* error);
  // A page belongs to its document: these insert a copy of it with its
  // annotations at the index (at most the page count). The first repeats
  // the insertion on the original; the second puts `originalPage` there
  // instead (none: a copy of `page` too).
  bool insertPage(XPDFPage* page, int index, Error* error);
  bool insertPage(XPDFPage* page, XPDFPage* originalPage, int index, Error* error);
  bool removePageAtIndex(int index, Error* error);
  bool exchangePageAtIndex(int a, int b, Error* error);
  bool setRotation(int degrees, int pageIndex, Error* error);

  // Copies the page's changed annotations to the original: unchanged ones
  // (equal summaries) stay as they are, gone ones are removed there, new or
  // changed ones are added as copies. Popups with a parent are left alone.
  void annotationsChangedOnPage(int pageIndex, int operation = 6);

  // Outline (read from the file; edits are kept in the model).
  const std::optional<PDFOutlineItem>& outlineRoot() const { return outline_; }
  void setOutlineRoot(std::optional<PDFOutlineItem> root);
  std::optional<QString> outlineLabelForPage(int pageIndex) const;

  bool supportsAppendMode();
  bool canSaveWithAppendMode(const PDFWriteOptions& options);
  bool appendModeDidFail() const { return appendModeDidFail_; }

  // The written bytes of the original (the document itself without one);
  // nullopt with an error when writing failed.
  std::optional<QByteArray> dataRepresentation(const PDFWriteOptions& options, Error* error);
  // The same, refused (nullopt) when the text layer looks damaged, unless
  // "DisablePDFValidation" is set or the document has more than 100 pages.
  std::optional<QByteArray> validDataRepresentation(const PDFWriteOptions& options, Error* error);
  // Writes next to the file, reads it back, then renames it into place.
  bool writeToFile(const QString& path, const PDFWriteOptions& options, Error* error);

  // PDF/A-2b data of the document written by Ghostscript: sRGB output
  // intent, XMP identification (pdfaid:part 2, conformance B), the title,
  // author, subject, creator and keywords attributes, pages and outline.
  // An attribute with characters outside printable ASCII, or with "(", ")"
  // or "\\", is left out (with a warning): Ghostscript 10.0 would drop all of
  // them for it.
  // Nullopt with an error without pages, when Ghostscript is missing, fails
  // (its memory is limited like every tool's, extraction/tool_runner.h) or
  // runs past its time limit: plain data would not be PDF/A.
  std::optional<QByteArray> PDFADataRepresentation(Error* error);
  // The document's data with its images recompressed by Ghostscript: JPEG
  // at `compression` (0 smallest … 1 best), images above `resolution` dpi
  // downsampled to it (0 keeps every resolution), bicubic when
  // interpolating, else by subsampling. The scale factor has no Ghostscript
  // counterpart and is not applied. Plain data when Ghostscript is missing
  // or fails; nullopt only when the document cannot be written at all.
  std::optional<QByteArray> dataRepresentationUsingQuartzFilterCompression(double compression, int resolution = 0,
                                                                          double scaleFactor = 0.0,
                                                                          bool interpolation = true);
  // There are no named workflow filters here: plain data.
  std::optional<QByteArray> dataRepresentationUsingQuartzFilterNamed(const QString& name);
  // Seconds Ghostscript may run for one document (tests shorten it).
  static void setGhostscriptTimeLimit(int seconds);

  bool isAnnotationRepresentationValid(const QByteArray& data) const;
  bool isDataRepresentationValid(const QByteArray& data) const;
  uint16_t textCharacters() const;
  // The "DisablePDFValidation" switch (the user default's value).
  static void setValidationDisabled(bool disabled);
  static bool isValidationDisabled();

  // Links.
  std::vector<QUrl> annotationLinks() const;
  std::optional<std::vector<QUrl>> annotationLinksWithScheme(const QString& scheme) const;
  // Label longest among the first 100 pages when longer than the page count.
  std::optional<QString> longestLabel() const;
  // Every used annotation with its page, label, text and details; stop by
  // answering true. Sorting 0 position, 1 kind, other as stored.
  using AnnotationHandler = std::function<bool(XPDFPage* page, int index, const QString& label,
                                               const std::shared_ptr<PDFAnnotation>& annotation,
                                               const QString& text, const QString& details)>;
  void enumerateAnnotations(const AnnotationHandler& handler, int sorting) const;

  // Find. Strings: words and phrases; wildcards: patterns. Comparison bit 0
  // (1): case-insensitive. A new search or cancel stops the running one.
  void setFindDelegate(PDFFindDelegate* delegate) { findDelegate_ = delegate; }
  bool supportsAnchoredSearch() const { return true; }
  void beginFindOccurrencesOfStrings(const QStringList& strings, const PDFFindOptions& options);
  void beginFindOccurrencesOfWildcards(const QStringList& patterns, uint64_t comparison, uint64_t minCharacters);
  bool isFinding() const { return isFinding_.load() > 0; }
  void cancelFindString();

  QByteArray bytes() const { return bytes_; }

 private:
  XPDFDocument() = default;
  bool loadBytes(const QByteArray& data, Error* error);
  // Puts the model's annotation and attribute changes into the reader and
  // saves them incrementally over the current bytes.
  std::optional<QByteArray> saveIncremental(Error* error);
  std::optional<QByteArray> writeOwn(bool appendMode, Error* error);
  // What the reader cannot write (links and popups made here, the
  // annotations' own font and ink keys, an edited outline) goes in through
  // a full rewrite; these say whether there is any and write it.
  bool hasUnwrittenAnnotationKeys() const;
  void writeModelOnlyParts(void* qpdf) const;
  void readOwnAnnotationKeys();
  bool applyPageEdit(const std::function<void(void* qpdf)>& edit, Error* error);
  // Inserts the pages of the data into this document only.
  std::optional<int> insertPagesOfData(const QByteArray& data, int index, Error* error);
  void invalidateCachedLabels();
  void updateOriginalForWriting();
  // One search: strings or wildcard patterns, with the comparison bits.
  struct FindRequest {
    bool wildcards = false;
    uint64_t comparison = 0;
    bool anchored = false;
    bool exactPhrase = false;
    uint64_t minCharacters = 0;
  };
  void beginFind(const QStringList& strings, const FindRequest& request);

  friend class XPDFPage;
  friend QByteArray dataRepresentationWithAttributes(const QByteArray&, const QVariantMap&,
                                                    const std::function<bool(XPDFDocument&)>&);
  QByteArray bytes_;
  std::unique_ptr<Poppler::Document> poppler_;
  std::vector<std::unique_ptr<XPDFPage>> pages_;
  QVariantMap attributes_;
  QVariantMap writtenAttributes_;
  std::optional<PDFOutlineItem> outline_;
  std::shared_ptr<XPDFDocument> original_;
  mutable std::recursive_mutex mutex_;

  bool appendModeDidFail_ = false;
  bool didInsertPages_ = false;
  bool didChangePages_ = false;
  bool didAddAnnotations_ = false;
  bool didChangeAnnotations_ = false;
  bool didChangeAttributes_ = false;
  bool didChangeOutline_ = false;
  bool didChangeDestinations_ = false;
  bool supportsAppendMode_ = false;

  PDFFindDelegate* findDelegate_ = nullptr;
  std::atomic<int> isFinding_{0};
  std::shared_ptr<std::atomic<uint64_t>> currentCycle_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::unique_ptr<QObject> findContext_;
  std::vector<std::unique_ptr<QThread>> findThreads_;

 public:
  // Flags, for tests and the editor's menus.
  bool didChangePages() const { return didChangePages_; }
  bool didChangeAttributes() const { return didChangeAttributes_; }
  bool didAddAnnotations() const { return didAddAnnotations_; }
  bool didChangeAnnotations() const { return didChangeAnnotations_; }
  bool didInsertPages() const { return didInsertPages_; }
};

// PDF data with changed attributes, written incrementally; the data itself
// when nothing changed or it cannot be read. The handler may edit the
// document and answers true when it did (then the file is rewritten whole).
QByteArray dataRepresentationWithAttributes(const QByteArray& data, const QVariantMap& attributes,
                                            const std::function<bool(XPDFDocument&)>& handler = {});
QByteArray dataRepresentationWithCreator(const QByteArray& data, const QString& creator,
                                         const std::function<bool(XPDFDocument&)>& handler = {});
// Title, subject (else description), author (else publisher) and keywords of
// the page's meta properties, and the creator.
QVariantMap pdfAttributesFromHTMLProperties(const QVariantMap& htmlProperties);
QByteArray dataRepresentationWithHTMLDocumentProperties(const QByteArray& data, const QVariantMap& htmlProperties,
                                                        const QString& creator,
                                                        const std::function<bool(XPDFDocument&)>& handler = {});
// The same with the properties read from the page's HTML.
QByteArray dataRepresentationWithHTMLDocumentProperties(const QByteArray& data, const QString& html,
                                                        const QString& creator,
                                                        const std::function<bool(XPDFDocument&)>& handler = {});

}  // namespace orvix::extraction::pdf
