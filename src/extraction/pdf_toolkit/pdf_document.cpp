/*
 * Loads PDF bytes through Poppler into a model of pages, attributes and outline, and keeps a
 * working copy in step with its original. Both factories end in loadBytes, which fills the model.
 * Edits to attributes, annotations and outline set did-change flags and are repeated on the
 * original, if there is one, while its mutex is held. Pages point back to their document and hold
 * objects from its reader, so reloading and destruction drop the pages first. The other functions
 * walk pages or outline to find labels, links and annotations.
 */
#include "extraction/pdf_toolkit/pdf_document.h"

#include <poppler-annotation.h>
#include <poppler-link.h>
#include <poppler-qt6.h>

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "extraction/pdf_text/pdf_text.h"
#include "platform/log.h"
#include "text/normalization.h"

#include "extraction/pdf_toolkit/pdf_document_internal.h"

namespace orvix::extraction::pdf {

namespace {

const QString kDomain = QStringLiteral("PDFToolkit");

}  // namespace

namespace detail {

// Callers may pass a null error when they only need the result.
void setError(Error* error, int code, const QString& text) {
  if (error) *error = Error(kDomain, code, text);
}

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------
// Geometry

ThumbnailGeometry thumbnailGeometry(double W, double H, int maxSize) {
  // Sizes are worked out as doubles and rounded down, and only the final step raises a 0 to 1, so
  // the picture never exceeds the square for a side of at least 1.
  ThumbnailGeometry g;
  const double M = maxSize;
  double w, h;
  if (W <= M && H <= M) {
    w = std::floor(W);
    h = std::floor(H);
  } else {
    // The height the page would have if its width filled the square. For 600 × 800 and 100 this is
    // 133.3, too tall, so the height becomes 100 and the width 75. For 800 × 600 it is 75 and
    // fits.
    const double t = M / W * H;
    if (t > M) {
      w = std::floor(M / H * W);
      h = M;
    } else {
      w = M;
      h = std::floor(t);
    }
  }
  // The ratio is taken from the rounded size. 200 × 1000 in 100 gives 20 × 100, ratio 5, so the
  // top 200 × 200 points are shown at 100 × 100. Requiring W >= M means the square crop is never
  // enlarged, and w > 0 keeps the division defined.
  if (W >= M && w > 0 && h / w > 2) {
    g.crop = QRectF(0, H - W, W, W);
    w = h = (W == M) ? W : M;
  }
  g.width = std::max(1, int(w));
  g.height = std::max(1, int(h));
  return g;
}

bool canSaveWithAppendModeUsingOptions(const PDFWriteOptions& o) {
  return !o.burnInAnnotations && !o.optimizeImagesForScreen && !o.saveTextFromOCR && !o.saveImagesAsJPEG;
}

// ---------------------------------------------------------------------------
// Documents

std::shared_ptr<XPDFDocument> XPDFDocument::withData(const QByteArray& data, Error* error) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<XPDFDocument> doc(new XPDFDocument());
  if (!doc->loadBytes(data, error)) return nullptr;
  // loadBytes fills only writtenAttributes_. Copying them here makes a new document start without
  // differences, while a later reload leaves edited attributes alone.
  doc->attributes_ = doc->writtenAttributes_;
  return doc;
}

// Error code 1 means that the file could not be opened; content that cannot be used is reported by
// loadBytes with code 3.
std::shared_ptr<XPDFDocument> XPDFDocument::withFile(const QString& path, Error* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    setError(error, 1, QStringLiteral("The file “%1” could not be read.").arg(path));
    return nullptr;
  }
  return withData(f.readAll(), error);
}

XPDFDocument::~XPDFDocument() {
  // The cycle number moves on before the threads are waited for. A QThread must not be destroyed
  // while it runs, and the pages may go only when no find thread is left.
  currentCycle_->fetch_add(1);
  for (auto& t : findThreads_) t->wait();
  findThreads_.clear();
  pages_.clear();
}

namespace {
// The outline is read down to this many levels. Everything that walks an
// outline (its reading, the label lookup, the check of destinations, the
// writer, the tree's own destruction) takes one frame of the thread's stack
// per level, and a crafted document can chain its items hundreds of
// thousands deep; no real document nests its outline near this.
constexpr int kMaximumOutlineDepth = 64;

// Reads `items` into `into` at `depth` (1 for the top level); answers
// whether items below the deepest level read were left out.
bool readOutline(const QVector<Poppler::OutlineItem>& items, PDFOutlineItem& into, int pageCount, int depth) {
  bool leftOut = false;
  for (const Poppler::OutlineItem& item : items) {
    PDFOutlineItem o;
    o.label = item.name();
    o.open = item.isOpen();
    // Items that lead into another file keep destinationPage at -1, since their page numbers do
    // not refer to this document.
    if (item.externalFileName().isEmpty()) {
      if (auto d = item.destination()) {
        // Poppler counts pages from 1 and the model from 0, so page 1 becomes index 0. An index
        // outside the document is kept but not marked as known.
        o.destinationPage = d->pageNumber() - 1;
        o.destinationKnown = o.destinationPage >= 0 && o.destinationPage < pageCount;
      }
    }
    if (item.hasChildren()) {
      // The recursive call stands to the left of ||, so it runs even when an earlier sibling has
      // already been cut off. With the operands exchanged, later branches would lose their
      // children.
      if (depth < kMaximumOutlineDepth)
        leftOut = readOutline(item.children(), o, pageCount, depth + 1) || leftOut;
      else
        leftOut = true;
    }
    into.children.push_back(std::move(o));
  }
  return leftOut;
}
}  // namespace

bool XPDFDocument::loadBytes(const QByteArray& data, Error* error) {
  if (data.isEmpty()) {
    setError(error, 3, QStringLiteral("The PDF data is empty."));
    return false;
  }
  // The new reader stays local until it has passed the checks, so empty, unreadable, locked or
  // pageless data leaves the present model untouched.
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
  if (!doc || doc->isLocked()) {
    setError(error, 3, QStringLiteral("The data is no readable PDF document."));
    return false;
  }
  if (doc->numPages() <= 0) {
    setError(error, 3, QStringLiteral("The PDF document has no pages."));
    return false;
  }
  // The old pages hold objects of the old reader and have to go before it is replaced.
  pages_.clear();
  poppler_ = std::move(doc);
  bytes_ = data;
  writtenAttributes_.clear();
  for (const QString& key : poppler_->infoKeys()) {
    const QString v = poppler_->info(key);
    // The two dates are left out, so they never appear among the attributes that are compared and
    // edited.
    if (!v.isNull() && key != u"CreationDate" && key != u"ModDate") writtenAttributes_.insert(key, v);
  }
  for (int i = 0; i < poppler_->numPages(); ++i) {
    auto page = std::make_unique<XPDFPage>(this, i);
    page->load();
    // By now the old model is gone. One unreadable page therefore fails the whole load and leaves
    // neither pages nor a reader behind.
    if (!page->poppler_) {
      setError(error, 3, QStringLiteral("Page %1 of the PDF document cannot be read.").arg(i + 1));
      pages_.clear();
      poppler_.reset();
      return false;
    }
    pages_.push_back(std::move(page));
  }
  const QVector<Poppler::OutlineItem> outline = poppler_->outline();
  if (!outline.isEmpty()) {
    PDFOutlineItem root;
    if (readOutline(outline, root, pageCount(), 1))
      logWarning("The outline of a PDF document nests more than %d levels deep: the items below are left out",
                 kMaximumOutlineDepth);
    outline_ = std::move(root);
  } else {
    outline_.reset();
  }
  didChangeOutline_ = false;
  readOwnAnnotationKeys();
  // Created once and kept across reloads, because a QObject belongs to the thread that made it.
  if (!findContext_) findContext_ = std::make_unique<QObject>();
  return true;
}

XPDFPage* XPDFDocument::page(int index) const {
  return index >= 0 && index < pageCount() ? pages_[size_t(index)].get() : nullptr;
}

std::vector<XPDFPage*> XPDFDocument::pages() const {
  std::vector<XPDFPage*> out;
  for (const auto& p : pages_) out.push_back(p.get());
  return out;
}

// Looks by identity in this document first and then in the original, so a page of the original
// gives its index there. A page that names this document but is no longer in its list gives -1
// without a warning.
int XPDFDocument::indexForPage(const XPDFPage* page) const {
  if (!page) return -1;
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].get() == page) return int(i);
  }
  if (original_) {
    std::lock_guard guard(original_->mutex_);
    const int i = original_->indexForPage(page);
    if (i >= 0) return i;
  }
  if (!page->document_) {
    logWarning("PDF page %p has no document.", static_cast<const void*>(page));
  } else if (page->document_ != this) {
    logWarning("PDF page %p is in unknown document.", static_cast<const void*>(page));
  }
  return -1;
}

void XPDFDocument::setOriginalDocument(std::shared_ptr<XPDFDocument> original) {
  // A document that is its own original would make indexForPage call itself without end, so it is
  // stored as having none.
  original_ = original.get() == this ? nullptr : std::move(original);
}

void XPDFDocument::invalidateCachedLabels() {
  for (auto& p : pages_) p->invalidateCachedLabel();
}

void XPDFDocument::setDocumentAttributes(const QVariantMap& attributes) {
  // Equal attributes stop here: no flag is set and the original is not touched. The original makes
  // the same comparison against its own map.
  if (attributes == attributes_) return;
  attributes_ = attributes;
  didChangeAttributes_ = true;
  if (original_) {
    std::lock_guard guard(original_->mutex_);
    original_->setDocumentAttributes(attributes);
  }
}

void XPDFDocument::setDocumentAttribute(const QString& key, const QVariant& value) {
  if (key.isEmpty()) return;
  QVariantMap a = attributes_;
  // A null value removes the key. The edit is made on a copy, so setDocumentAttributes can still
  // compare old and new.
  if (value.isNull()) {
    a.remove(key);
  } else {
    a.insert(key, value);
  }
  setDocumentAttributes(a);
}

void XPDFDocument::annotationsChangedOnPage(int pageIndex, int operation) {
  XPDFPage* working = page(pageIndex);
  if (!working || !original_) return;
  std::lock_guard guard(original_->mutex_);
  XPDFPage* target = original_->page(pageIndex);
  if (!target) return;
  // These are copies of the lists, so the erasing below only strikes out matched entries and
  // leaves both pages as they are.
  std::vector<std::shared_ptr<PDFAnnotation>> A = working->annotations_, B = target->annotations_;
  // The counts still include popups with a parent. Either flag is set on both documents even if
  // all summaries turn out equal.
  if (operation == 1 || A.size() > B.size()) {
    didAddAnnotations_ = original_->didAddAnnotations_ = true;
  } else {
    didChangeAnnotations_ = original_->didChangeAnnotations_ = true;
  }
  auto hasParent = [](const auto& a) { return a->hasParent; };
  A.erase(std::remove_if(A.begin(), A.end(), hasParent), A.end());
  B.erase(std::remove_if(B.begin(), B.end(), hasParent), B.end());
  if (!A.empty() && !B.empty()) {
    std::vector<QVariantMap> summaries;
    for (const auto& b : B) summaries.push_back(b->normalizedAnnotationKeyValues());
    // Going backwards keeps the indexes still to be visited valid after an erase. Each match uses
    // up one entry on both sides, so two equal notes here against one in the original leave one to
    // be added. B and summaries must shrink together because they share the index j.
    for (size_t i = A.size(); i-- > 0 && !B.empty();) {
      const QVariantMap s = A[i]->normalizedAnnotationKeyValues();
      for (size_t j = B.size(); j-- > 0;) {
        if (summaries[j] == s) {
          A.erase(A.begin() + qsizetype(i));
          B.erase(B.begin() + qsizetype(j));
          summaries.erase(summaries.begin() + qsizetype(j));
          break;
        }
      }
    }
  }
  // What remains differs: a note changed from "old" to "new" has the old one removed from the
  // original and a copy of the new one added.
  for (size_t j = B.size(); j-- > 0;) target->removeAnnotation(B[j]);
  for (const auto& a : A) {
    // The original gets an object of its own, so later edits to the working annotation do not
    // reach it before the next call.
    auto copy = std::make_shared<PDFAnnotation>(*a);
    if (copy->type == u"Link" && copy->destinationPage >= 0 && copy->destinationPage < original_->pageCount()) {
      didChangeDestinations_ = true;
    }
    target->addAnnotation(copy);
  }
  // Adding and removing count as changes on the target page, but these only mirror edits already
  // made, so the count returns to 0.
  target->changedAnnotations_.store(0);
}

void XPDFDocument::setOutlineRoot(std::optional<PDFOutlineItem> root) {
  // Only clearing an outline that is already absent is ignored; setting an equal one still marks a
  // change.
  if (!root && !outline_) return;
  outline_ = std::move(root);
  didChangeOutline_ = true;
  if (original_) {
    std::lock_guard guard(original_->mutex_);
    original_->outline_ = outline_;
    original_->didChangeOutline_ = true;
  }
}

namespace {
// A parent is tested before its children, so a chapter and its first section on the same page give
// the chapter's label. The label of the item passed in is not considered.
std::optional<QString> findOutlineLabel(const PDFOutlineItem& item, int page) {
  for (const auto& c : item.children) {
    if (c.destinationKnown && c.destinationPage == page) return c.label;
    if (auto l = findOutlineLabel(c, page)) return l;
  }
  return std::nullopt;
}
}  // namespace

std::optional<QString> XPDFDocument::outlineLabelForPage(int pageIndex) const {
  if (!outline_ || pageIndex < 0) return std::nullopt;
  return findOutlineLabel(*outline_, pageIndex);
}

bool validateDestinations(PDFOutlineItem& item) {
  bool removed = false;
  for (size_t i = 0; i < item.children.size();) {
    PDFOutlineItem& child = item.children[i];
    // Children are handled first, so an item without a page whose only child also has none becomes
    // empty and is removed in the same pass. The index advances only when an item stays, because
    // erasing moves the next one into its place.
    if (validateDestinations(child)) removed = true;
    if (child.destinationKnown || !child.children.empty()) {
      ++i;
    } else {
      item.children.erase(item.children.begin() + qsizetype(i));
      removed = true;
    }
  }
  return removed;
}

std::vector<QUrl> XPDFDocument::annotationLinks() const {
  std::vector<QUrl> out;
  for (const auto& p : pages_) {
    for (const auto& a : p->annotations_) {
      // Each address is listed once, at the place of its first appearance.
      if (a->type == u"Link" && a->url.isValid() && !a->url.isEmpty() &&
          std::find(out.begin(), out.end(), a->url) == out.end()) {
        out.push_back(a->url);
      }
    }
  }
  return out;
}

std::optional<std::vector<QUrl>> XPDFDocument::annotationLinksWithScheme(const QString& scheme) const {
  if (pages_.empty() || scheme.isEmpty()) return std::nullopt;
  const QString s = scheme.toLower();
  // A scheme starting with "web" or "www" stands for both http and https. Others, such as
  // "mailto", must match exactly apart from case.
  const bool web = s.size() >= 3 && (s.startsWith(u"web") || s.startsWith(u"www"));
  std::vector<QUrl> out;
  for (const QUrl& url : annotationLinks()) {
    const QString us = url.scheme().toLower();
    if (web ? (us == u"http" || us == u"https") : us == s) out.push_back(url);
  }
  return out;
}

std::optional<QString> XPDFDocument::longestLabel() const {
  if (pages_.empty()) return std::nullopt;
  const QString count = QString::number(pageCount());
  QString longest;
  for (int i = 0; i < std::min(100, pageCount()); ++i) {
    const QString l = pages_[size_t(i)]->label();
    if (l.size() > longest.size()) longest = l;
  }
  // With 250 pages, labels of up to three characters give "250", while "xxviii" is longer and
  // wins.
  return longest.size() > count.size() ? longest : count;
}

void XPDFDocument::enumerateAnnotations(const AnnotationHandler& handler, int sorting) const {
  if (!handler) return;
  struct Item {
    XPDFPage* page;
    std::shared_ptr<PDFAnnotation> annotation;
  };
  std::vector<Item> items;
  for (const auto& p : pages_) {
    // Only position order is asked for page by page. Kind order needs the stored order here and is
    // sorted over the whole document below, where the stable sort keeps page order between equals.
    const auto sorted = p->sortedAnnotations(sorting == 0 ? 0 : -1);
    for (const auto& a : *sorted) {
      if (shouldIgnorePDFAnnotationType(a->type)) continue;
      items.push_back({p.get(), a});
    }
  }
  if (sorting == 1) {
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return kindLess(*a.annotation, *b.annotation); });
  }
  auto collapse = [](const QString& s) { return s.simplified(); };
  for (const Item& item : items) {
    const auto& a = item.annotation;
    QString text, details;
    // For markup, the text comes from the page and the details from a popup that is not blank,
    // else from the annotation. Other kinds use their contents, then the popup's, and have no
    // details.
    if (a->isMarkup()) {
      text = item.page->markupString(*a);
      details = a->popup && !a->popup->contents.trimmed().isEmpty() ? a->popup->contents : a->contents;
    } else {
      text = a->contents;
      if (text.isEmpty() && a->popup) text = a->popup->contents;
    }
    const int index = item.page->index();
    QString label = item.page->label();
    if (label.isEmpty()) label = QString::number(index + 1);
    // The text is collapsed to single spaces, while the details keep their inner line breaks.
    if (handler(item.page, index, label, a, collapse(text), details.trimmed())) return;
  }
}

}  // namespace orvix::extraction::pdf
