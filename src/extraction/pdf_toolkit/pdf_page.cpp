/*
 * Loads one page's size, rotation and annotations from Poppler, then answers questions about its
 * text, its annotations and its picture. Text selections rest on pageTextOf(), which keeps a box
 * for each character at the same index as the character; markupSelections() turns an annotation
 * into such selections, and the markup strings are joined from them. Page rectangles and
 * annotation bounds have y growing upwards, while Poppler and the selection rectangles count from
 * the top left, so the conversions between the two matter. Text extraction, rendering and labels
 * hold pageLock_ while they use the Poppler page, and load() has to fill that page first.
 */
#include "extraction/pdf_toolkit/pdf_document.h"

#include <poppler-annotation.h>
#include <poppler-link.h>
#include <poppler-qt6.h>

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "extraction/pdf_text/pdf_text.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "search/query_matching.h"
#include "search/text_search.h"
#include "text/fast_word_enumerator.h"
#include "text/normalization.h"

#include "extraction/pdf_toolkit/pdf_document_internal.h"

namespace orvix::extraction::pdf {

namespace {
// Reading order: the higher upper edge comes first, then the smaller x. With y growing upwards the
// upper edge is y + height, so an annotation ending at 700 precedes one ending at 650.
bool positionLess(const PDFAnnotation& a, const PDFAnnotation& b) {
  const double ta = a.bounds.y() + a.bounds.height(), tb = b.bounds.y() + b.bounds.height();
  if (ta != tb) return ta > tb;
  return a.bounds.x() < b.bounds.x();
}
}  // namespace

namespace detail {

// Joins Poppler's words into one string and records a box per UTF-16 unit, so that text[i] and
// rects[i] belong together. Separators added between words get a null box, which the users of the
// boxes skip.
PageText pageTextOf(Poppler::Page& page) {
  PageText t;
  const auto words = page.textList();
  qsizetype units = 0;
  // One extra unit per word leaves room for the separator after it.
  for (const auto& w : words) units += w->text().size() + 1;
  t.text.reserve(units);
  t.rects.reserve(size_t(units));
  for (size_t i = 0; i < words.size(); ++i) {
    const Poppler::TextBox& w = *words[i];
    const QString s = w.text();
    for (qsizetype k = 0; k < s.size(); ++k) {
      t.text += s[k];
      t.rects.push_back(w.charBoundingBox(int(k)));
    }
    if (i + 1 < words.size()) {
      const QRectF next = words[i + 1]->boundingBox();
      // The next word starts a new line when it lies wholly below or wholly above this one; the
      // second case covers a jump to the top of another column. After a word from 100 to 112, one
      // starting at 112 breaks the line and one starting at 105 does not.
      const bool newLine = next.top() >= w.boundingBox().bottom() || next.bottom() <= w.boundingBox().top();
      if (newLine) {
        t.text += u'\n';
        // The empty box keeps the two lists the same length; without it the later boxes would slip
        // by one character.
        t.rects.emplace_back();
      } else if (w.hasSpaceAfter()) {
        t.text += u' ';
        t.rects.emplace_back();
      }
    }
  }
  return t;
}

// Boxes of a character range, merged into one rectangle per run on a line. A range reaching past
// the end of the page is cut there, and one that starts past it gives an empty list.
std::vector<QRectF> rectsOfRange(const PageText& t, uint64_t location, uint64_t length) {
  std::vector<QRectF> out;
  for (uint64_t i = location; i < location + length && i < t.rects.size(); ++i) {
    const QRectF& r = t.rects[i];
    if (r.isNull()) continue;
    // Same line if the tops differ by less than half the height of the new box: at height 12, tops
    // of 100 and 105 merge, while 100 and 106 start a new rectangle.
    if (!out.empty() && std::abs(out.back().top() - r.top()) < r.height() / 2) {
      out.back() = out.back().united(r);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

bool hasLetterOrDigit(const QString& s) {
  return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Orders by type, then annotations without a colour before coloured ones, then by the colour's
// HTML text, page and position. Later keys count only when the earlier ones tie, which keeps the
// order consistent for sorting.
bool kindLess(const PDFAnnotation& a, const PDFAnnotation& b) {
  if (a.type != b.type) return a.type < b.type;
  if (bool(a.color) != bool(b.color)) return !a.color;
  if (a.color && b.color) {
    const QString ca = htmlColor(*a.color), cb = htmlColor(*b.color);
    if (ca != cb) return ca < cb;
  }
  if (a.pageIndex != b.pageIndex) return a.pageIndex < b.pageIndex;
  return positionLess(a, b);
}

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------
// Pages

XPDFPage::XPDFPage(XPDFDocument* document, int index) : document_(document), index_(index) {}
XPDFPage::~XPDFPage() {
  // The reader's page must outlive the annotation objects made from it.
  annotations_.clear();
  removedBackings_.clear();
}

// Asks the document for the page's place instead of returning index_, the number load() uses to
// fetch the page from Poppler. Without a document it is -1.
int XPDFPage::index() const { return document_ ? document_->indexForPage(this) : -1; }

void XPDFPage::load() {
  poppler_ = document_->poppler_->page(index_);
  // A page Poppler cannot give leaves poppler_ empty; the text and picture methods test for that
  // and return empty results.
  if (!poppler_) return;
  const QSizeF size = poppler_->pageSizeF();
  switch (poppler_->orientation()) {
    case Poppler::Page::Landscape: rotation_ = 90; break;
    case Poppler::Page::UpsideDown: rotation_ = 180; break;
    case Poppler::Page::Seascape: rotation_ = 270; break;
    default: rotation_ = 0;
  }
  // Poppler reports the size as shown, with the rotation applied. A page shown as 792 × 612 at 90
  // degrees is therefore stored as 612 × 792, and both boxes get this same upright rectangle.
  const QSizeF upright = rotation_ % 180 ? size.transposed() : size;
  cropBox_ = mediaBox_ = QRectF(QPointF(0, 0), upright);
  // Annotations are converted with the size as shown, not the upright one, because their bounds
  // live in the shown page's space.
  const PageSpace space{size.width(), size.height()};
  for (auto& a : poppler_->annotations()) {
    auto m = modelOf(std::move(a), space, document_->poppler_.get());
    m->pageIndex = index_;
    annotations_.push_back(m);
  }
}

QRectF XPDFPage::boundsForBox(PDFDisplayBox box) const { return box == PDFDisplayBox::MediaBox ? mediaBox_ : cropBox_; }

void XPDFPage::addAnnotation(std::shared_ptr<PDFAnnotation> annotation) {
  if (!annotation) return;
  annotation->pageIndex = index();
  annotations_.push_back(std::move(annotation));
  changedAnnotations_.fetch_add(1);
}

// Finds the annotation by pointer, not by content; one that is not on the page changes nothing and
// is not counted.
void XPDFPage::removeAnnotation(const std::shared_ptr<PDFAnnotation>& annotation) {
  auto it = std::find(annotations_.begin(), annotations_.end(), annotation);
  if (it == annotations_.end()) return;
  // What the reader made is kept alive after the annotation leaves the list; an annotation without
  // a backing simply goes.
  if ((*it)->backing) removedBackings_.push_back((*it)->backing);
  annotations_.erase(it);
  changedAnnotations_.fetch_add(1);
}

// Answers whether a notification is due. Reading and clearing the counter in one atomic step folds
// a burst into one answer: after three additions the first call returns true and the next returns
// false.
bool XPDFPage::postAnnotationsChangedNotificationCoalesced() {
  if (changedAnnotations_.exchange(0) > 0) return true;
  logWarning("Suppressing phantom PDFViewAnnotationsDidChange notification -- no changed annotations on page %d",
             index());
  return false;
}

// Mode -1 keeps the page's own order, 0 sorts by position and 1 by kind; other modes give nullopt.
// A copy of the list is sorted, but it points to the same annotations, and ties keep their page
// order.
std::optional<std::vector<std::shared_ptr<PDFAnnotation>>> XPDFPage::sortedAnnotations(int mode) const {
  if (mode != -1 && mode != 0 && mode != 1) return std::nullopt;
  auto list = annotations_;
  if (mode == 0) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return positionLess(*a, *b); });
  } else if (mode == 1) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return kindLess(*a, *b); });
  }
  return list;
}

// An empty search list gives nullopt, while a search without hits gives an empty list, so callers
// can tell the two apart. Popups are left out.
std::optional<std::vector<std::shared_ptr<PDFAnnotation>>> XPDFPage::annotationsMatchingStrings(
    const QStringList& strings, uint64_t options, bool anchored) const {
  if (strings.isEmpty()) return std::nullopt;
  std::vector<std::shared_ptr<PDFAnnotation>> found;
  for (const auto& a : annotations_) {
    if (a->isPopup()) continue;
    const QString text = a->contents;
    auto e = text::FastWordEnumerator::enumeratorWithString(text);
    if (!e) continue;
    const Range all{0, e->length()};
    for (const QString& s : strings) {
      if (s.isEmpty()) continue;
      if (e->rangeOfString(s, options, all, anchored).found()) {
        found.push_back(a);
        // One matching string is enough; going on could list the same annotation twice.
        break;
      }
    }
  }
  return found;
}

// The terms are alternatives: an annotation is taken at the first one that matches its contents.
// No terms at all gives nullopt, as in the string search.
std::optional<std::vector<std::shared_ptr<PDFAnnotation>>> XPDFPage::annotationsMatchingQueryTerms(
    const std::vector<search::QueryTerms>& terms, uint64_t comparison) const {
  if (terms.empty()) return std::nullopt;
  std::vector<std::shared_ptr<PDFAnnotation>> found;
  for (const auto& a : annotations_) {
    if (a->isPopup() || a->contents.isEmpty()) continue;
    for (const auto& t : terms) {
      if (search::matchesQueryTermsUsingComparison(a->contents, t, comparison)) {
        found.push_back(a);
        break;
      }
    }
  }
  return found;
}

QString XPDFPage::string() const {
  if (!poppler_) return QString();
  std::lock_guard guard(pageLock_);
  return pageTextOf(*poppler_).text;
}

QString XPDFPage::stringForRect(const QRectF& pageRect) const {
  if (!poppler_) return QString();
  std::lock_guard guard(pageLock_);
  const PageSpace space{poppler_->pageSizeF().width(), poppler_->pageSizeF().height()};
  // page space (y up) to the reader's top-left points
  const QRectF r(pageRect.x(), space.height - pageRect.bottom(), pageRect.width(), pageRect.height());
  // One point of slack on each side lets text that touches the edge still count.
  return poppler_->text(r.adjusted(-1, -1, 1, 1));
}

// Picks the characters whose centre lies inside the rectangle, so one that is merely grazed stays
// out. The location and length index the text of pageTextOf(), and the rectangles are top-left
// based. Nullopt means no character was picked.
std::optional<PDFSelection> XPDFPage::selectionForRect(const QRectF& pageRect) const {
  if (!poppler_) return std::nullopt;
  std::lock_guard guard(pageLock_);
  const double height = poppler_->pageSizeF().height();
  // page space (y up) to the reader's top-left points
  const QRectF r(pageRect.x(), height - pageRect.bottom(), pageRect.width(), pageRect.height());
  const PageText t = pageTextOf(*poppler_);
  PDFSelection selection;
  selection.pageIndex = index();
  std::optional<qsizetype> previous;
  for (qsizetype i = 0; i < t.text.size(); ++i) {
    const QRectF& box = t.rects[size_t(i)];
    if (box.isNull() || !r.contains(box.center())) continue;
    if (!previous) {
      selection.location = uint64_t(i);
    } else if (i > *previous + 1) {
      // characters between two picked ones: keep a line break or space as one
      const QStringView gap = QStringView(t.text).mid(*previous + 1, i - *previous - 1);
      // A line break wins over a space, and skipped characters without either leave no trace in
      // the string.
      if (gap.contains(u'\n')) {
        selection.string += u'\n';
      } else if (gap.contains(u' ')) {
        selection.string += u' ';
      }
    }
    selection.string += t.text[i];
    if (!selection.rects.empty() && std::abs(selection.rects.back().top() - box.top()) < box.height() / 2) {
      selection.rects.back() = selection.rects.back().united(box);
    } else {
      selection.rects.push_back(box);
    }
    previous = i;
  }
  if (!previous) return std::nullopt;
  // The length spans from the first to the last picked character, including skipped ones: picks at
  // 10, 11 and 15 give location 10 and length 6, though the string may be shorter.
  selection.length = uint64_t(*previous + 1) - selection.location;
  return selection;
}

// Finds the text under a markup annotation, one selection per group of four corner points, sorted
// into reading order at the end. With fewer than four points the bounds serve as the single area.
std::vector<PDFSelection> XPDFPage::markupSelections(const PDFAnnotation& annotation) const {
  std::vector<PDFSelection> out;
  if (annotation.quadPoints.size() < 4) {
    if (auto s = selectionForRect(annotation.bounds)) out.push_back(std::move(*s));
    return out;
  }
  const QPointF origin = annotation.bounds.topLeft();  // x, y of the bounds (y up: the lower edge)
  // Points left over after the last full group of four are ignored: ten points give two groups.
  for (size_t g = 0; g + 4 <= annotation.quadPoints.size(); g += 4) {
    // Taking the extremes of the four corners makes their order within the group irrelevant.
    double minX = annotation.quadPoints[g].x(), maxX = minX;
    double minY = annotation.quadPoints[g].y(), maxY = minY;
    for (size_t k = g + 1; k < g + 4; ++k) {
      minX = std::min(minX, annotation.quadPoints[k].x());
      maxX = std::max(maxX, annotation.quadPoints[k].x());
      minY = std::min(minY, annotation.quadPoints[k].y());
      maxY = std::max(maxY, annotation.quadPoints[k].y());
    }
    // The corners are relative to the bounds' origin, so it is added back; rounding outwards then
    // keeps the area from shrinking.
    const double left = std::floor(minX + origin.x()), right = std::ceil(maxX + origin.x());
    const double bottom = std::floor(minY + origin.y()), top = std::ceil(maxY + origin.y());
    const double w = right - left + 1, h = top - bottom + 1;
    const double widen = std::floor(h / 6);
    double d = std::floor(h * 0.125);
    if (d == 0) d = 1;
    const double limit = std::min(5.0, std::floor(h * 0.5));
    std::optional<PDFSelection> found;
    // Searches again with a taller area until a letter or digit turns up. For h = 24 the margin d
    // starts at 3 and the limit is 5, so 3 and 4 are tried; for h = 60 it starts at 7, already
    // past the limit, and there is one try.
    for (;;) {
      found = selectionForRect(QRectF(left - widen, bottom - d, w + 2 * widen, h + 2 * d));
      if (found && !found->rects.empty() && hasLetterOrDigit(found->string)) break;
      if (d + 1 < limit) {
        d += 1;
      } else {
        break;
      }
    }
    // The last try counts even without a letter or digit, so a marked dash or bullet is still
    // returned.
    if (found) out.push_back(std::move(*found));
  }
  if (out.size() >= 2) {
    // rectangles are top-left based: the highest on the page has the smallest top
    auto boundsOf = [](const PDFSelection& s) {
      QRectF b;
      for (const QRectF& r : s.rects) b = b.united(r);
      return b;
    };
    std::stable_sort(out.begin(), out.end(), [&](const PDFSelection& a, const PDFSelection& b) {
      const QRectF ba = boundsOf(a), bb = boundsOf(b);
      if (ba.top() != bb.top()) return ba.top() < bb.top();
      return ba.left() < bb.left();
    });
  }
  return out;
}

// Joins the selections in reading order, skipping blank ones and adding a space where the text so
// far does not end in white space.
QString XPDFPage::markupString(const PDFAnnotation& annotation) const {
  QString text;
  for (const PDFSelection& s : markupSelections(annotation)) {
    if (s.string.trimmed().isEmpty()) continue;
    if (!text.isEmpty() && !text.back().isSpace()) text += u' ';
    text += s.string;
  }
  return text;
}

void XPDFPage::setStringValue(PDFAnnotation& widget, const QString& value) {
  if (widget.type != u"Widget") return;
  {
    std::lock_guard guard(widget.mutex);
    widget.contents = value;
    // The stored appearance still shows the old value, so it must no longer be taken as current.
    widget.hasAppearanceStream = false;
  }
  // Posted after the lock is released, so an observer that locks the same widget does not
  // deadlock.
  NotificationCenter::defaultCenter().post(QString::fromLatin1(PDFFormDidChangeValueNotification),
                                           QVariant::fromValue(document_));
}

text::AttributedString XPDFPage::markupAttributedString(const PDFAnnotation& annotation) const {
  text::AttributedString text;
  // Joined as in markupString(), except that a selection of white space alone is kept here and
  // skipped there.
  for (const PDFSelection& s : markupSelections(annotation)) {
    if (s.string.isEmpty()) continue;
    if (text.length() > 0 && !text.string().back().isSpace()) text.append(QStringLiteral(" "));
    text.append(s.string);
  }
  return text;
}

// Draws the page into a picture. The width, height and box are given for the upright page and are
// swapped on a sideways one, because Poppler renders the page as shown. Callers must not hold
// pageLock_, which is taken here.
QImage XPDFPage::render(int width, int height, bool displayAnnotations, const std::optional<QRectF>& crop,
                        const QRectF& boxBounds) const {
  if (!poppler_) return QImage();
  std::lock_guard guard(pageLock_);
  const QSizeF source = crop ? crop->size() : boxBounds.size();
  const bool sideways = isRotatedSideways();
  const int pw = sideways ? height : width, ph = sideways ? width : height;
  const double srcW = sideways ? source.height() : source.width();
  const double srcH = sideways ? source.width() : source.height();
  // Poppler wants dots per inch, and a point is 1/72 inch: 612 points drawn 306 pixels wide need
  // 72 * 306 / 612 = 36.
  const double xres = 72.0 * pw / srcW, yres = 72.0 * ph / srcH;
  Poppler::Document* doc = document_->poppler_.get();
  // The hint belongs to the document, which other pages share, so its old value is remembered and
  // put back after rendering.
  const bool hide = doc->renderHints() & Poppler::Document::HideAnnotations;
  doc->setRenderHint(Poppler::Document::HideAnnotations, !displayAnnotations);
  QImage image = poppler_->renderToImage(xres, yres, 0, 0, pw, ph);
  doc->setRenderHint(Poppler::Document::HideAnnotations, hide);
  if (image.isNull()) return image;
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (displayAnnotations) {
    // Annotations made here are not in the reader's file yet: draw them.
    // Their bounds are in the page's space as it is shown (rotation applied,
    // y up), and so is the picture the reader rendered. A crop keeps the top
    // of the page; on a sideways page it starts at the shown page's left edge.
    const double shownHeight = sideways ? boxBounds.width() : boxBounds.height();
    const double left = crop && !sideways ? crop->x() : 0;
    const double top = crop && !sideways ? crop->bottom() : shownHeight;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The steps apply to a point in reverse: y is flipped, the top edge is moved to 0, then points
    // become pixels. With a top of 792 and a scale of 0.5, y = 792 lands on row 0 and y = 0 on row
    // 396.
    painter.scale(xres / 72.0, yres / 72.0);
    painter.translate(-left, top);
    painter.scale(1, -1);
    for (const auto& a : annotations_) {
      // An annotation with a backing was already drawn by Poppler and would otherwise appear
      // twice.
      if (!a->backing) drawAnnotation(*a, painter, rotation_);
    }
  }
  return image;
}

// One pixel per point, with fractions of the box size cut off, and without annotations.
QImage XPDFPage::imageRepresentation() const {
  if (!poppler_) return QImage();
  return render(int(cropBox_.width()), int(cropBox_.height()), false, std::nullopt, cropBox_);
}

QImage XPDFPage::imageRepresentationWithAnnotations() const {
  return render(int(mediaBox_.width()), int(mediaBox_.height()), true, std::nullopt, mediaBox_);
}

QImage XPDFPage::thumbnailWithMaxSize(int maxSize, bool displayAnnotations, PDFDisplayBox box) const {
  const QRectF bounds = boundsForBox(box);
  const ThumbnailGeometry g = thumbnailGeometry(bounds.width(), bounds.height(), maxSize);
  return render(g.width, g.height, displayAnnotations, g.crop, bounds);
}

QByteArray XPDFPage::TIFFRepresentationWithMaxPixelSize(int maxSize, bool displayAnnotations,
                                                        PDFDisplayBox box) const {
  const QImage image = thumbnailWithMaxSize(maxSize, displayAnnotations, box);
  if (image.isNull()) return QByteArray();
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "tiff");
  // TIFF support comes from a Qt image plugin; where that is missing the write fails and the
  // caller gets empty data, as it does for a failed render.
  if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) return QByteArray();
  return buffer.data();
}

QImage XPDFPage::imageForBounds(const PDFAnnotation& annotation, const std::optional<QColor>& background) const {
  double w = annotation.bounds.width(), h = annotation.bounds.height();
  if (isRotatedSideways()) std::swap(w, h);
  const int iw = int(std::lround(w)), ih = int(std::lround(h));
  // Bounds that round to zero, such as a height of 0.4, give a null image.
  if (iw <= 0 || ih <= 0 || !poppler_) return QImage();
  std::lock_guard guard(pageLock_);
  const PageSpace space{poppler_->pageSizeF().width(), poppler_->pageSizeF().height()};
  const QRectF r = annotation.bounds;
  // At 72 dpi a pixel equals a point, so the bounds serve directly as pixel offsets once y is
  // turned to count from the top.
  QImage image = poppler_->renderToImage(72, 72, int(std::lround(r.x())), int(std::lround(space.height - r.bottom())),
                                         iw, ih);
  QImage out(iw, ih, QImage::Format_ARGB32_Premultiplied);
  out.fill(background.value_or(QColor(Qt::white)));
  QPainter painter(&out);
  painter.drawImage(0, 0, image);
  return out;
}

QString XPDFPage::label() const {
  std::lock_guard guard(pageLock_);
  // An empty label is remembered too, because the optional tells "not asked yet" from "has none".
  // It stays until invalidateCachedLabel() clears it.
  if (!cachedLabel_) cachedLabel_ = poppler_ ? poppler_->label() : QString();
  return *cachedLabel_;
}

void XPDFPage::invalidateCachedLabel() {
  std::lock_guard guard(pageLock_);
  cachedLabel_.reset();
}

// Finds the counterpart in the original document by position alone. The page itself is returned
// when there is no separate original or when the original has no page at this index.
XPDFPage* XPDFPage::originalPage() {
  XPDFDocument* original = document_ ? document_->originalDocument() : nullptr;
  if (!original || original == document_) return this;
  const int i = index();
  return (i >= 0 && i < original->pageCount()) ? original->page(i) : this;
}

}  // namespace orvix::extraction::pdf
