/*
 * Turns a PDF document held in memory into bytes or a file, edits its pages, and builds PDFs from
 * pages, images or new attributes. Poppler first saves annotations and document info; unless
 * append mode is in use, qpdf then rewrites those bytes to add what only the model holds: links,
 * popups, extra annotation keys and a changed outline. Page edits take the same route, then load
 * the result again. Where a document has an original_, page edits are repeated on it, and
 * dataRepresentation takes its bytes from originalDocument(). Flags left by edits decide whether
 * append mode is allowed.
 */
#include "extraction/pdf_toolkit/pdf_document.h"

#include <poppler-annotation.h>
#include <poppler-link.h>
#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include "platform/atomic_file.h"
#include <algorithm>
#include <cmath>
#include <mutex>

#include "extraction/pdf_text/pdf_text.h"
#include "formats/html/page_metadata.h"
#include "platform/log.h"
#include "text/normalization.h"

#include "extraction/pdf_toolkit/pdf_document_internal.h"

namespace orvix::extraction::pdf {

using namespace detail;

namespace {

// Shared by the whole process, not kept per document, and atomic so that it can be switched while
// another thread saves. It turns off only the text comparison in validDataRepresentation; the
// annotation check after an append save still runs.
std::atomic<bool> validationDisabled{false};

// Parses the bytes, lets the callback change the parsed document, and serialises it into a new
// buffer. The input is left unchanged. Callbacks may throw, for instance from a checked at() on
// the page list: the exception becomes error 2 and an empty result.
std::optional<QByteArray> qpdfRewrite(const QByteArray& data, const std::function<void(QPDF&)>& edit,
                                      Error* error) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this memory in place instead of copying it, so the caller's array has to
    // outlive both the parsing and the final write.
    pdf.processMemoryFile("document.pdf", data.constData(), size_t(data.size()));
    if (edit) edit(pdf);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_preserve);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
  } catch (const std::exception& e) {
    setError(error, 2, QStringLiteral("The PDF could not be rewritten: %1").arg(QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

std::optional<QByteArray> XPDFDocument::saveIncremental(Error* error) {
  // writeOwn is also called by code that already holds this mutex, such as dataRepresentation, so
  // mutex_ has to be of a kind that the same thread may lock again.
  std::lock_guard guard(mutex_);
  for (auto& page : pages_) {
    // Poppler places annotations in coordinates relative to the page, so popplerOf needs the page
    // size to convert the model's bounds.
    const PageSpace space{page->poppler_->pageSizeF().width(), page->poppler_->pageSizeF().height()};
    // Removals come before additions. Poppler destroys the annotation object in removeAnnotation,
    // so the consumed mark keeps a backing that is met again from being handed over twice.
    for (auto& gone : page->removedBackings_) {
      auto* b = static_cast<Backing*>(gone.get());
      if (b->consumed) continue;
      b->consumed = true;
      page->poppler_->removeAnnotation(b->annotation);
    }
    page->removedBackings_.clear();
    for (auto& a : page->annotations_) {
      // A backing means that Poppler already has this annotation. Since one is attached right
      // after adding, a second save of the same document, such as the fallback in
      // dataRepresentation, does not add the annotation again.
      if (a->backing) continue;
      std::unique_ptr<Poppler::Annotation> made = popplerOf(*a, space);
      if (!made) continue;  // a kind the reader cannot create: the checks notice
      page->poppler_->addAnnotation(made.get());
      auto b = std::make_shared<Backing>();
      // addAnnotation leaves ownership of the object with the caller, so the pointer moves into
      // the backing, which later removal needs.
      b->annotation = made.release();
      a->backing = b;
    }
  }
  static const QStringList keys = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"};
  for (const QString& key : keys) {
    // A key missing from either map compares as an empty string, so an attribute taken out of
    // attributes_ reaches Poppler as an empty value. Only differing keys are passed on, which
    // keeps an unchanged document from being marked as edited.
    const QString now = attributes_.value(key).toString(), before = writtenAttributes_.value(key).toString();
    if (now != before) poppler_->setInfo(key, now);
  }
  // This records what Poppler was told, not what reached a file. It is therefore right even if the
  // conversion below fails, because poppler_ keeps the new info for the next attempt.
  writtenAttributes_ = attributes_;
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  std::unique_ptr<Poppler::PDFConverter> converter = poppler_->pdfConverter();
  converter->setOutputDevice(&buffer);
  // Without this option the converter would copy the document as it was loaded and drop the
  // annotations and info set above.
  converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
  if (!converter->convert()) {
    setError(error, 2, QStringLiteral("The PDF document could not be written."));
    return std::nullopt;
  }
  return buffer.data();
}

// In append mode Poppler's bytes are returned as they are, so nothing from writeModelOnlyParts is
// in them. Callers choose append mode only when that is acceptable, or check the result and call
// again with false.
std::optional<QByteArray> XPDFDocument::writeOwn(bool appendMode, Error* error) {
  std::optional<QByteArray> data = saveIncremental(error);
  if (!data || appendMode) return data;
  return qpdfRewrite(*data, [this](QPDF& pdf) { writeModelOnlyParts(&pdf); }, error);
}

namespace {

// Tests the same four fields that setOwnKeys writes and readOwnAnnotationKeys reads. A new field
// has to be added in all three places, or it is lost on saving without forcing a full rewrite. A
// font size of zero or less counts as unset.
bool hasOwnKeys(const PDFAnnotation& a) {
  return !a.fontName.isEmpty() || a.fontSize > 0 || !a.intensities.isEmpty() || !a.variant.isEmpty();
}

// For these kinds writeModelOnlyParts builds the dictionary itself whenever the annotation still
// has no backing after saveIncremental.
bool readerCannotCreate(const PDFAnnotation& a) { return a.type == u"Link" || a.type == u"Popup"; }

// Writes the four edges, not a position and a size: a rectangle at (10, 20) that is 100 wide and
// 50 high becomes [10 20 110 70]. Values are rounded to four decimals.
QPDFObjectHandle rectObject(const QRectF& r) {
  QPDFObjectHandle rect = QPDFObjectHandle::newArray();
  for (double v : {r.left(), r.top(), r.right(), r.bottom()}) rect.appendItem(QPDFObjectHandle::newReal(v, 4));
  return rect;
}

// Page-space rectangle of an annotation dictionary's /Rect; empty without one.
QRectF rectOf(QPDFObjectHandle annot) {
  QPDFObjectHandle r = annot.getKey("/Rect");
  // A missing, short or non-numeric /Rect gives an empty rectangle, which sameRect matches only
  // with bounds whose edges all lie within half a unit of zero.
  if (!r.isArray() || r.getArrayNItems() != 4) return QRectF();
  double v[4];
  for (int i = 0; i < 4; ++i) {
    if (!r.getArrayItem(i).getValueAsNumber(v[i])) return QRectF();
  }
  // A PDF may name any two opposite corners, so they are sorted first: [110 70 10 20] gives left
  // 10, top 20, right 110 and bottom 70, the same as [10 20 110 70].
  return QRectF(QPointF(std::min(v[0], v[2]), std::min(v[1], v[3])), QPointF(std::max(v[0], v[2]), std::max(v[1], v[3])));
}

// Edges are compared with a tolerance because the bounds have been converted and rounded on their
// way through the file. A shift of 0.4 on an edge still matches, one of 0.5 does not.
bool sameRect(const QRectF& a, const QRectF& b) {
  return std::abs(a.left() - b.left()) < 0.5 && std::abs(a.top() - b.top()) < 0.5 &&
         std::abs(a.right() - b.right()) < 0.5 && std::abs(a.bottom() - b.bottom()) < 0.5;
}

// Negative stands for "not given". In an /XYZ destination null tells the viewer to keep its
// current position on that axis.
QPDFObjectHandle nullOr(double v) { return v < 0 ? QPDFObjectHandle::newNull() : QPDFObjectHandle::newReal(v, 4); }

// Call this only for types that readerCannotCreate accepts: whatever is not a Link gets the
// subtype /Popup. The caller still has to set /P and put the result into the page's /Annots.
QPDFObjectHandle newAnnotation(QPDF& pdf, const PDFAnnotation& a, const std::vector<QPDFPageObjectHelper>& pages) {
  QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName(a.type == u"Link" ? "/Link" : "/Popup"));
  d.replaceKey("/Rect", rectObject(a.bounds));
  if (!a.contents.isEmpty()) d.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(a.contents.toStdString()));
  if (a.type == u"Popup") {
    d.replaceKey("/Open", QPDFObjectHandle::newBool(a.popupOpen));
  } else {
    // A link without /Border is drawn with a frame one unit wide, so zero width is written
    // explicitly.
    QPDFObjectHandle border = QPDFObjectHandle::newArray();
    for (int i = 0; i < 3; ++i) border.appendItem(QPDFObjectHandle::newInteger(0));
    d.replaceKey("/Border", border);
    // A valid URL wins over a page destination, and only one of the two is written. A link with
    // neither, or with a page number outside the document, stays without a target.
    if (a.url.isValid() && !a.url.isEmpty()) {
      QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
      action.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
      // The percent-encoded form is used because a /URI value has to be plain ASCII.
      action.replaceKey("/URI", QPDFObjectHandle::newString(a.url.toEncoded().toStdString()));
      d.replaceKey("/A", action);
    } else if (a.destinationPage >= 0 && size_t(a.destinationPage) < pages.size()) {
      QPDFObjectHandle dest = QPDFObjectHandle::newArray();
      // The destination refers to the page object itself, not to its number, so it still leads to
      // the same page after pages are inserted or reordered.
      dest.appendItem(pages[size_t(a.destinationPage)].getObjectHandle());
      dest.appendItem(QPDFObjectHandle::newName("/XYZ"));
      dest.appendItem(nullOr(a.destinationPoint.x()));
      dest.appendItem(nullOr(a.destinationPoint.y()));
      dest.appendItem(a.destinationZoom <= 0 ? QPDFObjectHandle::newNull() : QPDFObjectHandle::newReal(a.destinationZoom, 4));
      d.replaceKey("/Dest", dest);
    }
  }
  if (a.color) {
    QPDFObjectHandle c = QPDFObjectHandle::newArray();
    for (double v : {a.color->redF(), a.color->greenF(), a.color->blueF()}) c.appendItem(QPDFObjectHandle::newReal(v, 4));
    d.replaceKey("/C", c);
  }
  return pdf.makeIndirectObject(d);
}

void setOwnKeys(QPDFObjectHandle d, const PDFAnnotation& a) {
  if (!a.fontName.isEmpty()) d.replaceKey("/Orvix:FontName", QPDFObjectHandle::newUnicodeString(a.fontName.toStdString()));
  if (a.fontSize > 0) d.replaceKey("/Orvix:FontSize", QPDFObjectHandle::newReal(a.fontSize, 4));
  if (!a.intensities.isEmpty()) {
    QPDFObjectHandle list = QPDFObjectHandle::newArray();
    for (double v : a.intensities) list.appendItem(QPDFObjectHandle::newReal(v, 4));
    d.replaceKey("/PSPDF:Intensities", list);
  }
  if (!a.variant.isEmpty()) d.replaceKey("/PSPDF:Variant", QPDFObjectHandle::newUnicodeString(a.variant.toStdString()));
}

// Builds one outline entry and, by recursion, everything below it. Siblings are chained through
// /Next and /Prev, and the parent points to the ends of the chain with /First and /Last. An entry
// whose page lies outside the document keeps its title but gets no destination.
QPDFObjectHandle outlineObject(QPDF& pdf, const PDFOutlineItem& item, QPDFObjectHandle parent,
                               const std::vector<QPDFPageObjectHelper>& pages, int* visible) {
  // The entry must be an indirect object before its children are built: they refer back to it as
  // /Parent, and such cycles can only be expressed through references.
  QPDFObjectHandle d = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  d.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(item.label.toStdString()));
  d.replaceKey("/Parent", parent);
  if (item.destinationPage >= 0 && size_t(item.destinationPage) < pages.size()) {
    QPDFObjectHandle dest = QPDFObjectHandle::newArray();
    dest.appendItem(pages[size_t(item.destinationPage)].getObjectHandle());
    dest.appendItem(QPDFObjectHandle::newName("/Fit"));
    d.replaceKey("/Dest", dest);
  }
  int below = 0;
  // A default-constructed handle is uninitialized, which marks that no child has been seen yet.
  // The first child becomes /First, later ones are linked to their predecessor.
  QPDFObjectHandle previous;
  for (const PDFOutlineItem& child : item.children) {
    QPDFObjectHandle c = outlineObject(pdf, child, d, pages, &below);
    if (previous.isInitialized()) {
      previous.replaceKey("/Next", c);
      c.replaceKey("/Prev", previous);
    } else {
      d.replaceKey("/First", c);
    }
    previous = c;
  }
  if (previous.isInitialized()) {
    d.replaceKey("/Last", previous);
    const int count = int(item.children.size()) + (item.open ? below : 0);
    d.replaceKey("/Count", QPDFObjectHandle::newInteger(item.open ? count : -int(item.children.size())));
  }
  *visible += 1 + (item.open ? below + 0 : 0);
  return d;
}

}  // namespace

// True when some annotation carries extra keys that the loaded file is not known to contain.
// keysInFile is set by readOwnAnnotationKeys, so an annotation without a backing, or whose backing
// lacks the mark, keeps dataRepresentation from using append mode.
bool XPDFDocument::hasUnwrittenAnnotationKeys() const {
  for (const auto& page : pages_) {
    for (const auto& a : page->annotations_) {
      if (!hasOwnKeys(*a)) continue;
      const auto* b = static_cast<const Backing*>(a->backing.get());
      if (!b || !b->keysInFile) return true;
    }
  }
  return false;
}

// Takes a QPDF pointer as void*. Pages are paired with pages_ by position, so this has to run on
// bytes just written from this model, before any page is inserted, removed or moved.
void XPDFDocument::writeModelOnlyParts(void* qpdf) const {
  QPDF& pdf = *static_cast<QPDF*>(qpdf);
  const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  for (size_t i = 0; i < pages.size() && i < pages_.size(); ++i) {
    QPDFObjectHandle page = pages[i].getObjectHandle();
    QPDFObjectHandle annots = page.getKey("/Annots");
    std::vector<QPDFObjectHandle> existing;
    // Taken before new annotations are appended, so the search below sees only those that were
    // already in the bytes.
    if (annots.isArray()) existing = annots.getArrayAsVector();
    for (const auto& a : pages_[i]->annotations_) {
      // Poppler could not write this one, so it is built here, with its extra keys set at once; it
      // needs no search by place.
      if (!a->backing && readerCannotCreate(*a)) {
        QPDFObjectHandle made = newAnnotation(pdf, *a, pages);
        made.replaceKey("/P", page);
        setOwnKeys(made, *a);
        if (!annots.isArray()) {  // the page's first annotation
          annots = QPDFObjectHandle::newArray();
          page.replaceKey("/Annots", annots);
        }
        annots.appendItem(made);
        continue;
      }
      if (!hasOwnKeys(*a)) continue;
      // the reader wrote it: find it by kind and place
      const std::string subtype = "/" + a->type.toStdString();
      // Poppler's output offers no link back to the model object, hence the search by subtype and
      // rectangle. If none matches, the keys are left out and the write still succeeds.
      for (QPDFObjectHandle& d : existing) {
        if (d.isDictionary() && d.getKey("/Subtype").isNameAndEquals(subtype) && sameRect(rectOf(d), a->bounds)) {
          setOwnKeys(d, *a);
          break;
        }
      }
    }
  }
  // An unchanged outline is already in the bytes from Poppler and is left alone. A changed one
  // replaces the old tree completely, and an empty one removes it.
  if (didChangeOutline_) {
    QPDFObjectHandle root = pdf.getRoot();
    if (!outline_ || outline_->children.empty()) {
      root.removeKey("/Outlines");
    } else {
      int visible = 0;
      // Works on a copy, as the model's outline must not change during a write.
      PDFOutlineItem top = *outline_;
      top.open = true;
      QPDFObjectHandle outlines = outlineObject(pdf, top, QPDFObjectHandle::newNull(), pages, &visible);
      // The root of the tree is built like an ordinary entry, but an outline dictionary has no
      // title, parent or destination of its own, so these are taken off again.
      outlines.removeKey("/Title");
      outlines.removeKey("/Parent");
      outlines.removeKey("/Dest");
      outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
      root.replaceKey("/Outlines", outlines);
    }
  }
}

void XPDFDocument::readOwnAnnotationKeys() {
  // A plain byte search spares a second parse of files that show neither prefix. The first prefix
  // covers both font keys, the second covers the intensities and the variant.
  if (!bytes_.contains("/Orvix:Font") && !bytes_.contains("/PSPDF:")) return;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document.pdf", bytes_.constData(), size_t(bytes_.size()));
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (size_t i = 0; i < pages.size() && i < pages_.size(); ++i) {
      QPDFObjectHandle annots = pages[i].getObjectHandle().getKey("/Annots");
      if (!annots.isArray()) continue;
      for (QPDFObjectHandle d : annots.getArrayAsVector()) {
        if (!d.isDictionary()) continue;
        const bool keyed = d.hasKey("/Orvix:FontName") || d.hasKey("/Orvix:FontSize") ||
                           d.hasKey("/PSPDF:Intensities") || d.hasKey("/PSPDF:Variant");
        if (!keyed || !d.getKey("/Subtype").isName()) continue;
        // qpdf returns names with their slash while the model stores types without it: "/FreeText"
        // becomes "FreeText".
        const QString subtype = QString::fromStdString(d.getKey("/Subtype").getName()).mid(1);
        const QRectF rect = rectOf(d);
        for (const auto& a : pages_[i]->annotations_) {
          if (a->type != subtype || !sameRect(rect, a->bounds)) continue;
          if (QPDFObjectHandle v = d.getKey("/Orvix:FontName"); v.isString()) {
            a->fontName = QString::fromStdString(v.getUTF8Value());
          }
          double n = 0;
          // A missing key yields a null object, for which getValueAsNumber returns false, so the
          // size that was there before stays.
          if (d.getKey("/Orvix:FontSize").getValueAsNumber(n)) a->fontSize = n;
          if (QPDFObjectHandle v = d.getKey("/PSPDF:Intensities"); v.isArray()) {
            a->intensities.clear();
            for (QPDFObjectHandle x : v.getArrayAsVector()) {
              if (x.getValueAsNumber(n)) a->intensities << n;
            }
          }
          // The variant is accepted as a string or as a name, although setOwnKeys writes a string;
          // the slash of a name is cut off.
          if (QPDFObjectHandle v = d.getKey("/PSPDF:Variant"); v.isString()) {
            a->variant = QString::fromStdString(v.getUTF8Value());
          } else if (v.isName()) {
            a->variant = QString::fromStdString(v.getName()).mid(1);
          }
          // Marks the keys as present in the file, so that they alone do not force a full rewrite
          // at the next save.
          if (auto* b = static_cast<Backing*>(a->backing.get())) b->keysInFile = true;
          break;
        }
      }
    }
  } catch (const std::exception&) {
    // the keys stay unknown; the annotations themselves were read
  }
}

// Common path of all page edits. The edit receives a QPDF pointer as void* and may throw; an
// exception, like a failed save, makes this return false before the document is reloaded.
bool XPDFDocument::applyPageEdit(const std::function<void(void*)>& edit, Error* error) {
  std::lock_guard guard(mutex_);
  std::optional<QByteArray> current = saveIncremental(error);
  if (!current) return false;
  std::optional<QByteArray> edited = qpdfRewrite(
      *current,
      [&](QPDF& pdf) {
        // This must come before the edit, because it pairs model pages with file pages by index,
        // and the edit may change that order.
        writeModelOnlyParts(&pdf);
        edit(&pdf);
      },
      error);
  if (!edited) return false;
  // The attributes in memory are carried over the reload, so the caller's values remain whatever
  // loadBytes reads from the new bytes.
  const QVariantMap attributes = attributes_;
  if (!loadBytes(*edited, error)) return false;
  attributes_ = attributes;
  invalidateCachedLabels();
  return true;
}

std::optional<int> XPDFDocument::insertPagesOfData(const QByteArray& data, int index, Error* error) {
  if (data.isEmpty()) {
    setError(error, 3, QStringLiteral("The PDF data is empty."));
    return std::nullopt;
  }
  int inserted = 0;
  // An index outside the document is not an error: a negative one inserts at the front, one past
  // the end appends.
  const int at = std::clamp(index, 0, pageCount());
  const bool ok = applyPageEdit(
      [&](void* p) {
        QPDF& pdf = *static_cast<QPDF*>(p);
        QPDF other;
        other.setSuppressWarnings(true);
        other.processMemoryFile("inserted.pdf", data.constData(), size_t(data.size()));
        QPDFPageDocumentHelper target(pdf);
        std::vector<QPDFPageObjectHelper> existing = target.getAllPages();
        std::vector<QPDFPageObjectHelper> incoming = QPDFPageDocumentHelper(other).getAllPages();
        for (size_t i = 0; i < incoming.size(); ++i) {
          const size_t before = size_t(at) + i;
          // The page list is read again in each round because it has just grown. Inserting X and Y
          // at 1 into A B C puts X before B, then Y before the page now at 2, which is B again,
          // giving A X Y B C.
          std::vector<QPDFPageObjectHelper> now = target.getAllPages();
          if (before >= now.size()) {
            target.addPage(incoming[i], false);
          } else {
            target.addPageAt(incoming[i], true, now[before]);
          }
          ++inserted;
        }
      },
      error);
  // Data that parses but has no pages passes the edit without an exception, so it is reported
  // separately here.
  if (!ok || inserted == 0) {
    if (ok) setError(error, 3, QStringLiteral("The inserted PDF data has no pages."));
    return std::nullopt;
  }
  return inserted;
}

std::optional<int> XPDFDocument::insertDataRepresentation(const QByteArray& data, int index, Error* error) {
  const std::optional<int> inserted = insertPagesOfData(data, index, error);
  if (!inserted) return std::nullopt;
  didInsertPages_ = true;
  if (original_) {
    // The nested call locks this same mutex again inside applyPageEdit. Holding it out here keeps
    // the insertion on the original in one piece for other threads.
    std::lock_guard guard(original_->mutex_);
    if (!original_->insertDataRepresentation(data, index, error)) return std::nullopt;
  }
  return inserted;
}

bool XPDFDocument::insertPage(XPDFPage* page, int index, Error* error) {
  if (!page) return setError(error, 3, QStringLiteral("There is no page to insert.")), false;
  const std::optional<QByteArray> data = dataRepresentationOfPages({page}, error);
  return data && insertDataRepresentation(*data, index, error);
}

// Lets this document and its original receive different versions of a page; with no originalPage
// both get the same data. It calls insertPagesOfData on each directly, since
// insertDataRepresentation would repeat the first version on the original.
bool XPDFDocument::insertPage(XPDFPage* page, XPDFPage* originalPage, int index, Error* error) {
  if (!page) return setError(error, 3, QStringLiteral("There is no page to insert.")), false;
  const std::optional<QByteArray> data = dataRepresentationOfPages({page}, error);
  if (!data || !insertPagesOfData(*data, index, error)) return false;
  didChangePages_ = true;
  if (!original_) return true;
  const std::optional<QByteArray> originalData =
      originalPage ? dataRepresentationOfPages({originalPage}, error) : data;
  if (!originalData) return false;
  std::lock_guard guard(original_->mutex_);
  return original_->insertPagesOfData(*originalData, index, error).has_value();
}

bool XPDFDocument::removePageAtIndex(int index, Error* error) {
  // The last remaining page cannot be removed. Messages count from one, so index 0 is reported as
  // page 1.
  if (index < 0 || index >= pageCount() || pageCount() == 1) {
    setError(error, 4, QStringLiteral("Page %1 cannot be removed.").arg(index + 1));
    return false;
  }
  if (!applyPageEdit(
          [&](void* p) {
            QPDFPageDocumentHelper h(*static_cast<QPDF*>(p));
            h.removePage(h.getAllPages().at(size_t(index)));
          },
          error))
    return false;
  didChangePages_ = true;
  if (original_) {
    std::lock_guard guard(original_->mutex_);
    return original_->removePageAtIndex(index, error);
  }
  return true;
}

bool XPDFDocument::exchangePageAtIndex(int a, int b, Error* error) {
  if (a < 0 || b < 0 || a >= pageCount() || b >= pageCount()) {
    setError(error, 4, QStringLiteral("Pages %1 and %2 cannot be exchanged.").arg(a + 1).arg(b + 1));
    return false;
  }
  // Nothing to swap, so the document is not reloaded and append mode stays possible.
  if (a == b) return true;
  if (!applyPageEdit(
          [&](void* p) {
            QPDF& pdf = *static_cast<QPDF*>(p);
            QPDFObjectHandle kids = pdf.getRoot().getKey("/Pages").getKey("/Kids");
            std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
            // Flatten the tree to one /Kids array, then swap.
            std::swap(pages[size_t(a)], pages[size_t(b)]);
            QPDFObjectHandle array = QPDFObjectHandle::newArray(pages);
            // Pages from a nested tree still name an intermediate node as their parent. Once the
            // root's /Kids lists them directly, /Parent has to name the root node.
            for (auto& page : pages) page.replaceKey("/Parent", pdf.getRoot().getKey("/Pages"));
            pdf.getRoot().getKey("/Pages").replaceKey("/Kids", array);
            pdf.getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(int64_t(pages.size())));
            (void)kids;
          },
          error))
    return false;
  didChangePages_ = true;
  if (original_) {
    std::lock_guard guard(original_->mutex_);
    return original_->exchangePageAtIndex(a, b, error);
  }
  return true;
}

bool XPDFDocument::setRotation(int degrees, int pageIndex, Error* error) {
  XPDFPage* p = page(pageIndex);
  if (!p) {
    setError(error, 4, QStringLiteral("There is no page %1.").arg(pageIndex + 1));
    return false;
  }
  // The remainder of a negative number is negative in C++, hence the added turn: -90 becomes 270
  // and 450 becomes 90. A value such as 45 is refused below.
  const int normalized = ((degrees % 360) + 360) % 360;
  if (normalized % 90 != 0) {
    setError(error, 4, QStringLiteral("A page turns only by multiples of 90 degrees."));
    return false;
  }
  if (normalized == p->rotation()) return true;
  if (!applyPageEdit(
          [&](void* q) {
            QPDFPageDocumentHelper h(*static_cast<QPDF*>(q));
            // With false the angle is absolute and replaces the page's rotation instead of adding
            // to it.
            h.getAllPages().at(size_t(pageIndex)).rotatePage(normalized, false);
          },
          error))
    return false;
  didChangePages_ = true;
  if (original_) {
    std::lock_guard guard(original_->mutex_);
    return original_->setRotation(degrees, pageIndex, error);
  }
  return true;
}

// Call with the original's mutex held, as supportsAppendMode and dataRepresentation do. It sets
// the creator, validates the outline and stores one append decision in both documents, so a change
// flagged on either side rules append mode out for both.
void XPDFDocument::updateOriginalForWriting() {
  XPDFDocument* o = originalDocument();
  if (o->outline_ && validateDestinations(*o->outline_)) {
    o->didChangeOutline_ = didChangeOutline_ = true;
  }
  o->attributes_.insert("Creator", QStringLiteral("ORVIXvesmor Nollet"));
  // An edited outline (or one that lost invalid entries) is written whole,
  // now and at every later write of this document.
  const bool append = !appendModeDidFail_ && !o->appendModeDidFail_ && !didInsertPages_ && !didChangePages_ &&
                      !didChangeOutline_ && !didChangeDestinations_ && !o->didInsertPages_ &&
                      !o->didChangePages_ && !o->didChangeOutline_;
  supportsAppendMode_ = o->supportsAppendMode_ = append;
}

bool XPDFDocument::supportsAppendMode() {
  XPDFDocument* o = originalDocument();
  std::lock_guard guard(o->mutex_);
  updateOriginalForWriting();
  return supportsAppendMode_;
}

// Uses the decision as last stored and does not work it out again, so updateOriginalForWriting has
// to run first for it to reflect recent edits.
bool XPDFDocument::canSaveWithAppendMode(const PDFWriteOptions& options) {
  return supportsAppendMode_ && canSaveWithAppendModeUsingOptions(options);
}

std::optional<QByteArray> XPDFDocument::dataRepresentation(const PDFWriteOptions& options, Error* error) {
  XPDFDocument* o = originalDocument();
  std::lock_guard guard(o->mutex_);
  updateOriginalForWriting();
  // The annotations' own keys are beyond the reader's writer: a full
  // rewrite this once, append mode stays allowed.
  const bool append = canSaveWithAppendMode(options) && !o->hasUnwrittenAnnotationKeys();
  std::optional<QByteArray> data = o->writeOwn(append, error);
  // Append output lacks new links and popups, for example. If a page's model holds three
  // annotations and the written page shows two, the check fails and the full rewrite, which adds
  // them, is used. The failure is remembered, so later saves skip the attempt.
  if (data && append && !o->isAnnotationRepresentationValid(*data)) {
    appendModeDidFail_ = o->appendModeDidFail_ = true;
    supportsAppendMode_ = o->supportsAppendMode_ = false;
    logWarning("PDF saving using append mode failed, using regular mode.");
    data = o->writeOwn(false, error);
  }
  return data;
}

void XPDFDocument::setValidationDisabled(bool disabled) { validationDisabled.store(disabled); }
bool XPDFDocument::isValidationDisabled() { return validationDisabled.load(); }

std::optional<QByteArray> XPDFDocument::validDataRepresentation(const PDFWriteOptions& options, Error* error) {
  std::optional<QByteArray> data = dataRepresentation(options, error);
  // The check extracts text information from both the old and the new bytes. A document of 100
  // pages is still checked, one of 101 is returned unchecked.
  if (!data || pageCount() > 100 || validationDisabled.load()) return data;
  if (!originalDocument()->isDataRepresentationValid(*data)) {
    setError(error, 5, QStringLiteral("The written PDF document lost text."));
    return std::nullopt;
  }
  return data;
}

bool XPDFDocument::writeToFile(const QString& path, const PDFWriteOptions& options, Error* error) {
  std::optional<QByteArray> data = dataRepresentation(options, error);
  if (!data) return false;
  // The new bytes must open before the file is touched.
  std::unique_ptr<Poppler::Document> check = Poppler::Document::loadFromData(*data);
  // Only opening and the page count are tested here; the text comparison belongs to
  // validDataRepresentation.
  if (!check || check->numPages() != originalDocument()->pageCount()) {
    setError(error, 2, QStringLiteral("The written PDF document does not open again."));
    return false;
  }
  AtomicFile file(path, kUserFileMode);
  // The conditions run in order, so commit is reached only after every byte has been accepted; a
  // short write counts as a failure.
  if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
    setError(error, 1, QStringLiteral("The file “%1” could not be written: %2").arg(path, file.errorString()));
    return false;
  }
  return true;
}

// Compares the number of annotations page by page, not their content. Output that is locked or has
// a different page count fails as well.
bool XPDFDocument::isAnnotationRepresentationValid(const QByteArray& data) const {
  if (data.isEmpty() || pageCount() == 0) return false;
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
  if (!doc || doc->isLocked() || doc->numPages() != pageCount()) return false;
  for (int i = 0; i < pageCount(); ++i) {
    std::unique_ptr<Poppler::Page> p = doc->page(i);
    if (!p || p->annotations().size() != pages_[size_t(i)]->annotations_.size()) return false;
  }
  return true;
}

// Returns a set of bits describing the text of the loaded bytes, or 0 if they cannot be opened.
uint16_t XPDFDocument::textCharacters() const {
  std::unique_ptr<PDFDocument> doc = PDFDocument::withData(bytes_);
  return doc ? extraction::textCharacters(*doc) : 0;
}

bool XPDFDocument::isDataRepresentationValid(const QByteArray& data) const {
  if (data.isEmpty()) return false;
  std::unique_ptr<PDFDocument> doc = PDFDocument::withData(data);
  if (!doc) return false;
  const uint16_t before = textCharacters(), after = extraction::textCharacters(*doc);
  if (before == after) return true;
  // The two lowest bits must be equal, bit 0x04 must not get lost, and none of the bits in 0x38
  // may appear newly. From 0x07 to 0x0F fails because 0x08 is new; from 0x0F to 0x07 passes, since
  // losing 0x08 is allowed; from 0x07 to 0x03 fails because 0x04 is gone.
  const bool ok = (before & 0x03) == (after & 0x03) && !(after & ~before & 0x38) && (!(before & 0x04) || (after & 0x04));
  if (!ok) logWarning("Text layer of document possibly corrupted by PDFkit framework.");
  return ok;
}

// ---------------------------------------------------------------------------
// Data rewrites

QByteArray dataRepresentationWithAttributes(const QByteArray& data, const QVariantMap& attributes,
                                            const std::function<bool(XPDFDocument&)>& handler) {
  if (attributes.isEmpty() && !handler) return data;
  std::shared_ptr<XPDFDocument> doc = XPDFDocument::withData(data, nullptr);
  if (!doc) return data;
  QVariantMap merged = doc->documentAttributes();
  bool changed = false;
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    if (merged.value(it.key()) != it.value()) {
      merged.insert(it.key(), it.value());
      changed = true;
    }
  }
  if (changed) doc->setDocumentAttributes(merged);
  const bool edited = handler ? handler(*doc) : false;
  if (!changed && !edited) return data;
  // Changed attributes alone can be appended, while an edit by the handler needs the full rewrite.
  // Calling writeOwn directly also keeps the caller's Creator, which updateOriginalForWriting
  // would replace.
  std::optional<QByteArray> out = doc->writeOwn(!edited, nullptr);
  return out && !out->isEmpty() ? *out : data;
}

QByteArray dataRepresentationWithCreator(const QByteArray& data, const QString& creator,
                                         const std::function<bool(XPDFDocument&)>& handler) {
  if (creator.isEmpty() && !handler) return data;
  QVariantMap attributes;
  if (!creator.isEmpty()) attributes.insert("Creator", creator);
  return dataRepresentationWithAttributes(data, attributes, handler);
}

QVariantMap pdfAttributesFromHTMLProperties(const QVariantMap& p) {
  QVariantMap a;
  // Returns the first non-empty value in the order given, so a description is used only where
  // there is no subject, and a publisher only where there is no author.
  auto first = [&](std::initializer_list<const char*> keys) -> QString {
    for (const char* k : keys) {
      const QVariant value = p.value(QString::fromLatin1(k));
      // the page's keywords come as a list of strings
      const QString v = value.canConvert<QStringList>() && value.typeId() != QMetaType::QString
                            ? value.toStringList().join(QStringLiteral(", "))
                            : value.toString();
      if (!v.isEmpty()) return v;
    }
    return QString();
  };
  if (const QString v = first({"title"}); !v.isEmpty()) a.insert("Title", v);
  if (const QString v = first({"subject", "description"}); !v.isEmpty()) a.insert("Subject", v);
  if (const QString v = first({"author", "publisher"}); !v.isEmpty()) a.insert("Author", v);
  if (const QString v = first({"keywords"}); !v.isEmpty()) a.insert("Keywords", v);
  return a;
}

QByteArray dataRepresentationWithHTMLDocumentProperties(const QByteArray& data, const QVariantMap& htmlProperties,
                                                        const QString& creator,
                                                        const std::function<bool(XPDFDocument&)>& handler) {
  QVariantMap a = pdfAttributesFromHTMLProperties(htmlProperties);
  // Only a null creator is left out here. An empty but non-null one is passed on as a value,
  // unlike in dataRepresentationWithCreator.
  if (!creator.isNull()) a.insert("Creator", creator);
  return dataRepresentationWithAttributes(data, a, handler);
}

QByteArray dataRepresentationWithHTMLDocumentProperties(const QByteArray& data, const QString& html,
                                                        const QString& creator,
                                                        const std::function<bool(XPDFDocument&)>& handler) {
  return dataRepresentationWithHTMLDocumentProperties(data, formats::htmlDocumentProperties(html), creator, handler);
}

std::optional<QByteArray> XPDFDocument::dataRepresentationOfPages(const std::vector<XPDFPage*>& pages,
                                                                  Error* error) {
  if (pages.empty()) return std::nullopt;
  try {
    // Each page's document as written now (its annotations included), read
    // once; the pages are copied from there with everything they refer to.
    std::vector<std::pair<XPDFDocument*, std::unique_ptr<QPDF>>> sources;
    // Holds the written bytes of each source document. qpdf reads them in place, and stream data
    // of copied pages is fetched only when the target is written, so they have to live until then.
    std::vector<std::unique_ptr<QByteArray>> buffers;
    QPDF target;
    target.emptyPDF();
    QPDFPageDocumentHelper helper(target);
    int copied = 0;
    for (XPDFPage* page : pages) {
      // Pages that cannot be used (null, no longer in their document, or from a document that
      // fails to write) are skipped. The call fails only if no page at all is copied.
      if (!page) continue;
      XPDFPage* original = page->originalPage();
      XPDFDocument* owner = original->document();
      const int index = owner->indexForPage(original);
      if (index < 0) continue;
      auto found = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.first == owner; });
      if (found == sources.end()) {
        std::lock_guard guard(owner->mutex_);
        // The full rewrite is needed here, as append mode would leave out links, popups and extra
        // keys that exist only in the model.
        std::optional<QByteArray> data = owner->writeOwn(false, nullptr);
        if (!data) continue;
        buffers.push_back(std::make_unique<QByteArray>(*data));
        auto pdf = std::make_unique<QPDF>();
        pdf->setSuppressWarnings(true);
        pdf->processMemoryFile("page source.pdf", buffers.back()->constData(), size_t(buffers.back()->size()));
        sources.emplace_back(owner, std::move(pdf));
        // emplace_back may have moved the vector's storage, so the iterator from the search is
        // taken anew.
        found = sources.end() - 1;
      }
      std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(*found->second).getAllPages();
      if (size_t(index) >= all.size()) continue;
      helper.addPage(all[size_t(index)], false);
      ++copied;
    }
    if (copied == 0) return std::nullopt;
    QPDFWriter writer(target);
    writer.setOutputMemory();
    writer.write();
    std::unique_ptr<Buffer> out(writer.getBuffer());
    const QByteArray bytes(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
    std::shared_ptr<XPDFDocument> made = withData(bytes, error);
    if (!made) return std::nullopt;
    // The new document goes through the normal save once more, which sets its creator and compares
    // its text with the bytes just built.
    return made->validDataRepresentation({}, error);
  } catch (const std::exception& e) {
    setError(error, 2, QStringLiteral("The pages could not be copied: %1").arg(QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

std::shared_ptr<XPDFDocument> XPDFDocument::withImageRepresentations(const QList<QImage>& images, Error* error) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setCreator(QStringLiteral("ORVIXvesmor Nollet"));
    // At 72 dots per inch one painter unit equals one point, so an image of 300 by 200 pixels
    // fills a page of 300 by 200 points.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    bool first = true;
    for (const QImage& image : images) {
      if (image.isNull()) continue;
      // one point per pixel
      writer.setPageSize(QPageSize(QSizeF(image.width(), image.height()), QPageSize::Point));
      // The painter starts only with the first usable image, because the page size has to be set
      // before begin and, for later pages, before newPage. If first is still true after the loop,
      // no page was drawn.
      if (first) {
        if (!painter.begin(&writer)) break;
        first = false;
      } else if (!writer.newPage()) {
        break;
      }
      painter.drawImage(QRectF(0, 0, image.width(), image.height()), image);
    }
    if (first) {
      setError(error, 3, QStringLiteral("There are no images to make a PDF document of."));
      return nullptr;
    }
    // Ending the painter completes the PDF in the buffer, and the block closes the writer before
    // the bytes are read.
    painter.end();
  }
  return withData(buffer.data(), error);
}

}  // namespace orvix::extraction::pdf
