#include "extraction/pdf_toolkit/pdf_document.h"

#include <poppler-annotation.h>
#include <poppler-link.h>
#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include "platform/atomic_file.h"
#include <QThread>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "extraction/pdf_text/pdf_text.h"
#include "formats/html/page_metadata.h"
#include "platform/log.h"
#include "search/query_matching.h"
#include "search/text_search.h"
#include "text/fast_word_enumerator.h"
#include "text/normalization.h"

namespace orvix::extraction::pdf {

namespace {

const QString kDomain = QStringLiteral("PDFToolkit");
std::atomic<bool> validationDisabled{false};

void setError(Error* error, int code, const QString& text) {
  if (error) *error = Error(kDomain, code, text);
}

// A reader annotation the model was made from. The reader destroys the
// object itself when it is removed from its page.
struct Backing {
  Poppler::Annotation* annotation = nullptr;
  bool consumed = false;
  bool keysInFile = false;  // the file holds the annotation's own keys
  ~Backing() {
    if (!consumed) delete annotation;
  }
};

QString typeOf(const Poppler::Annotation& a) {
  switch (a.subType()) {
    case Poppler::Annotation::AText: {
      auto& t = static_cast<const Poppler::TextAnnotation&>(a);
      return t.textType() == Poppler::TextAnnotation::InPlace ? QStringLiteral("FreeText") : QStringLiteral("Text");
    }
    case Poppler::Annotation::ALine: return QStringLiteral("Line");
    case Poppler::Annotation::AGeom: {
      auto& g = static_cast<const Poppler::GeomAnnotation&>(a);
      return g.geomType() == Poppler::GeomAnnotation::InscribedCircle ? QStringLiteral("Circle") : QStringLiteral("Square");
    }
    case Poppler::Annotation::AHighlight: {
      switch (static_cast<const Poppler::HighlightAnnotation&>(a).highlightType()) {
        case Poppler::HighlightAnnotation::Squiggly: return QStringLiteral("Squiggly");
        case Poppler::HighlightAnnotation::Underline: return QStringLiteral("Underline");
        case Poppler::HighlightAnnotation::StrikeOut: return QStringLiteral("StrikeOut");
        default: return QStringLiteral("Highlight");
      }
    }
    case Poppler::Annotation::AStamp: return QStringLiteral("Stamp");
    case Poppler::Annotation::AInk: return QStringLiteral("Ink");
    case Poppler::Annotation::ALink: return QStringLiteral("Link");
    case Poppler::Annotation::AWidget: return QStringLiteral("Widget");
    default: return QStringLiteral("Unknown");
  }
}

int lineStyleOf(Poppler::LineAnnotation::TermStyle s) {
  if (s == Poppler::LineAnnotation::OpenArrow) return LineStyleOpenArrow;
  if (s == Poppler::LineAnnotation::ClosedArrow) return LineStyleClosedArrow;
  return LineStyleNone;
}

Poppler::LineAnnotation::TermStyle termStyleOf(int s) {
  if (s == LineStyleOpenArrow) return Poppler::LineAnnotation::OpenArrow;
  if (s == LineStyleClosedArrow) return Poppler::LineAnnotation::ClosedArrow;
  return Poppler::LineAnnotation::None;
}

// The reader's annotation geometry is normalised to the displayed page with
// the origin at the top left; the model keeps PDF points with y up.
struct PageSpace {
  double width, height;
  QPointF toPage(QPointF n) const { return {n.x() * width, height - n.y() * height}; }
  QPointF toNormal(QPointF p) const { return {p.x() / width, (height - p.y()) / height}; }
  QRectF toPage(const QRectF& n) const {
    return QRectF(n.left() * width, height - n.bottom() * height, n.width() * width, n.height() * height);
  }
  QRectF toNormal(const QRectF& r) const {
    return QRectF(r.left() / width, (height - r.bottom()) / height, r.width() / width, r.height() / height);
  }
};

std::shared_ptr<PDFAnnotation> modelOf(std::unique_ptr<Poppler::Annotation> a, const PageSpace& space,
                                       Poppler::Document* doc) {
  auto m = std::make_shared<PDFAnnotation>();
  m->type = typeOf(*a);
  m->bounds = space.toPage(a->boundary());
  const QPointF origin = m->bounds.topLeft();
  const QColor c = a->style().color();  // a copy
  if (c.isValid() && c.alpha() > 0) m->color = c;
  m->contents = a->contents();
  m->toolTip = a->author();
  const Poppler::Annotation::Style style = a->style();  // dashArray() refers into it
  if (style.width() > 0 || style.lineStyle() == Poppler::Annotation::Dashed) {
    PDFBorder b;
    b.lineWidth = style.width();
    b.style = style.lineStyle() == Poppler::Annotation::Dashed ? 1 : 0;
    for (double d : style.dashArray()) b.dashPattern << d;
    m->border = b;
  }
  switch (a->subType()) {
    case Poppler::Annotation::AHighlight:
      for (const auto& q : static_cast<Poppler::HighlightAnnotation&>(*a).highlightQuads()) {
        // Stored order: upper left, upper right, lower left, lower right.
        m->quadPoints.push_back(space.toPage(q.points[0]) - origin);
        m->quadPoints.push_back(space.toPage(q.points[1]) - origin);
        m->quadPoints.push_back(space.toPage(q.points[3]) - origin);
        m->quadPoints.push_back(space.toPage(q.points[2]) - origin);
      }
      break;
    case Poppler::Annotation::ALine: {
      auto& l = static_cast<Poppler::LineAnnotation&>(*a);
      const auto pts = l.linePoints();
      if (pts.size() >= 2) {
        m->startPoint = space.toPage(pts.first()) - origin;
        m->endPoint = space.toPage(pts.last()) - origin;
      }
      m->startLineStyle = lineStyleOf(l.lineStartStyle());
      m->endLineStyle = lineStyleOf(l.lineEndStyle());
      break;
    }
    case Poppler::Annotation::AInk:
      for (const auto& path : static_cast<Poppler::InkAnnotation&>(*a).inkPaths()) {
        std::vector<QPointF> points;
        for (const QPointF& p : path) points.push_back(space.toPage(p) - origin);
        m->inkPaths.push_back(points);
      }
      break;
    case Poppler::Annotation::ALink: {
      Poppler::Link* link = static_cast<Poppler::LinkAnnotation&>(*a).linkDestination();
      if (link && link->linkType() == Poppler::Link::Browse) {
        m->url = QUrl(static_cast<Poppler::LinkBrowse*>(link)->url());
      } else if (link && link->linkType() == Poppler::Link::Goto) {
        auto* go = static_cast<Poppler::LinkGoto*>(link);
        if (!go->isExternal()) {
          const Poppler::LinkDestination d = go->destination();
          m->destinationPage = d.pageNumber() - 1;
          // the reader gives the point as fractions of the page from its top left
          if (d.isChangeLeft()) m->destinationPoint.setX(d.left() * space.width);
          if (d.isChangeTop()) m->destinationPoint.setY(space.height - d.top() * space.height);
          if (d.isChangeZoom()) m->destinationZoom = d.zoom();
        }
      }
      break;
    }
    default: break;
  }
  (void)doc;
  auto backing = std::make_shared<Backing>();
  backing->annotation = a.release();
  m->backing = backing;
  return m;
}

// A reader annotation for a model annotation made here; null for the kinds
// the reader cannot create (links, widgets, popups).
std::unique_ptr<Poppler::Annotation> popplerOf(const PDFAnnotation& m, const PageSpace& space) {
  std::unique_ptr<Poppler::Annotation> a;
  const QPointF origin = m.bounds.topLeft();
  if (m.type == u"Text" || m.type == u"FreeText") {
    a = std::make_unique<Poppler::TextAnnotation>(m.type == u"Text" ? Poppler::TextAnnotation::Linked
                                                                     : Poppler::TextAnnotation::InPlace);
  } else if (m.isMarkup()) {
    auto h = std::make_unique<Poppler::HighlightAnnotation>();
    static const Poppler::HighlightAnnotation::HighlightType kinds[] = {
        Poppler::HighlightAnnotation::Highlight, Poppler::HighlightAnnotation::StrikeOut,
        Poppler::HighlightAnnotation::Underline, Poppler::HighlightAnnotation::Squiggly};
    h->setHighlightType(kinds[m.markupType()]);
    QList<Poppler::HighlightAnnotation::Quad> quads;
    for (const QPolygonF& p : highlightPolygons(m)) {
      Poppler::HighlightAnnotation::Quad q{};
      // polygon order 1, 2, 4, 3 back to upper left, upper right, lower right, lower left
      q.points[0] = space.toNormal(p[0]);
      q.points[1] = space.toNormal(p[1]);
      q.points[2] = space.toNormal(p[2]);
      q.points[3] = space.toNormal(p[3]);
      quads << q;
    }
    h->setHighlightQuads(quads);
    a = std::move(h);
  } else if (m.type == u"Line") {
    auto l = std::make_unique<Poppler::LineAnnotation>(Poppler::LineAnnotation::StraightLine);
    l->setLinePoints({space.toNormal(m.startPoint + origin), space.toNormal(m.endPoint + origin)});
    l->setLineStartStyle(termStyleOf(m.startLineStyle));
    l->setLineEndStyle(termStyleOf(m.endLineStyle));
    a = std::move(l);
  } else if (m.type == u"Ink") {
    auto k = std::make_unique<Poppler::InkAnnotation>();
    QList<QVector<QPointF>> paths;
    for (const auto& path : m.inkPaths) {
      QVector<QPointF> points;
      for (const QPointF& p : path) points << space.toNormal(p + origin);
      paths << points;
    }
    k->setInkPaths(paths);
    a = std::move(k);
  } else if (m.type == u"Square" || m.type == u"Circle") {
    auto g = std::make_unique<Poppler::GeomAnnotation>();
    g->setGeomType(m.type == u"Circle" ? Poppler::GeomAnnotation::InscribedCircle
                                        : Poppler::GeomAnnotation::InscribedSquare);
    a = std::move(g);
  } else {
    return nullptr;
  }
  a->setBoundary(space.toNormal(m.bounds));
  a->setContents(m.contents);
  if (!m.toolTip.isEmpty()) a->setAuthor(m.toolTip);
  Poppler::Annotation::Style style = a->style();
  style.setColor(m.color ? *m.color : QColor(0, 0, 0, 0));
  if (m.border) {
    style.setWidth(m.border->lineWidth);
    if (m.border->style == 1) {
      style.setLineStyle(Poppler::Annotation::Dashed);
      style.setDashArray(QVector<double>(m.border->dashPattern.begin(), m.border->dashPattern.end()));
    }
  }
  a->setStyle(style);
  return a;
}

// The page text built from the reader's words (words joined by their
// spaces, lines by line feeds) and the rectangle of every unit.
struct PageText {
  QString text;
  std::vector<QRectF> rects;
};

PageText pageTextOf(Poppler::Page& page) {
  PageText t;
  const auto words = page.textList();
  qsizetype units = 0;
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
      const bool newLine = next.top() >= w.boundingBox().bottom() || next.bottom() <= w.boundingBox().top();
      if (newLine) {
        t.text += u'\n';
        t.rects.emplace_back();
      } else if (w.hasSpaceAfter()) {
        t.text += u' ';
        t.rects.emplace_back();
      }
    }
  }
  return t;
}

std::vector<QRectF> rectsOfRange(const PageText& t, uint64_t location, uint64_t length) {
  std::vector<QRectF> out;
  for (uint64_t i = location; i < location + length && i < t.rects.size(); ++i) {
    const QRectF& r = t.rects[i];
    if (r.isNull()) continue;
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

std::optional<QByteArray> qpdfRewrite(const QByteArray& data, const std::function<void(QPDF&)>& edit,
                                      Error* error) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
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
// Geometry

ThumbnailGeometry thumbnailGeometry(double W, double H, int maxSize) {
  ThumbnailGeometry g;
  const double M = maxSize;
  double w, h;
  if (W <= M && H <= M) {
    w = std::floor(W);
    h = std::floor(H);
  } else {
    const double t = M / W * H;
    if (t > M) {
      w = std::floor(M / H * W);
      h = M;
    } else {
      w = M;
      h = std::floor(t);
    }
  }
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
// Pages

XPDFPage::XPDFPage(XPDFDocument* document, int index) : document_(document), index_(index) {}
XPDFPage::~XPDFPage() {
  // The reader's page must outlive the annotation objects made from it.
  annotations_.clear();
  removedBackings_.clear();
}

int XPDFPage::index() const { return document_ ? document_->indexForPage(this) : -1; }

void XPDFPage::load() {
  poppler_ = document_->poppler_->page(index_);
  if (!poppler_) return;
  const QSizeF size = poppler_->pageSizeF();
  switch (poppler_->orientation()) {
    case Poppler::Page::Landscape: rotation_ = 90; break;
    case Poppler::Page::UpsideDown: rotation_ = 180; break;
    case Poppler::Page::Seascape: rotation_ = 270; break;
    default: rotation_ = 0;
  }
  const QSizeF upright = rotation_ % 180 ? size.transposed() : size;
  cropBox_ = mediaBox_ = QRectF(QPointF(0, 0), upright);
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

void XPDFPage::removeAnnotation(const std::shared_ptr<PDFAnnotation>& annotation) {
  auto it = std::find(annotations_.begin(), annotations_.end(), annotation);
  if (it == annotations_.end()) return;
  if ((*it)->backing) removedBackings_.push_back((*it)->backing);
  annotations_.erase(it);
  changedAnnotations_.fetch_add(1);
}

bool XPDFPage::postAnnotationsChangedNotificationCoalesced() {
  if (changedAnnotations_.exchange(0) > 0) return true;
  logWarning("Suppressing phantom PDFViewAnnotationsDidChange notification -- no changed annotations on page %d",
             index());
  return false;
}

namespace {
bool positionLess(const PDFAnnotation& a, const PDFAnnotation& b) {
  const double ta = a.bounds.y() + a.bounds.height(), tb = b.bounds.y() + b.bounds.height();
  if (ta != tb) return ta > tb;
  return a.bounds.x() < b.bounds.x();
}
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
}  // namespace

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
        break;
      }
    }
  }
  return found;
}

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
  return poppler_->text(r.adjusted(-1, -1, 1, 1));
}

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
  selection.length = uint64_t(*previous + 1) - selection.location;
  return selection;
}

std::vector<PDFSelection> XPDFPage::markupSelections(const PDFAnnotation& annotation) const {
  std::vector<PDFSelection> out;
  if (annotation.quadPoints.size() < 4) {
    if (auto s = selectionForRect(annotation.bounds)) out.push_back(std::move(*s));
    return out;
  }
  const QPointF origin = annotation.bounds.topLeft();  // x, y of the bounds (y up: the lower edge)
  for (size_t g = 0; g + 4 <= annotation.quadPoints.size(); g += 4) {
    double minX = annotation.quadPoints[g].x(), maxX = minX;
    double minY = annotation.quadPoints[g].y(), maxY = minY;
    for (size_t k = g + 1; k < g + 4; ++k) {
      minX = std::min(minX, annotation.quadPoints[k].x());
      maxX = std::max(maxX, annotation.quadPoints[k].x());
      minY = std::min(minY, annotation.quadPoints[k].y());
      maxY = std::max(maxY, annotation.quadPoints[k].y());
    }
    const double left = std::floor(minX + origin.x()), right = std::ceil(maxX + origin.x());
    const double bottom = std::floor(minY + origin.y()), top = std::ceil(maxY + origin.y());
    const double w = right - left + 1, h = top - bottom + 1;
    const double widen = std::floor(h / 6);
    double d = std::floor(h * 0.125);
    if (d == 0) d = 1;
    const double limit = std::min(5.0, std::floor(h * 0.5));
    std::optional<PDFSelection> found;
    for (;;) {
      found = selectionForRect(QRectF(left - widen, bottom - d, w + 2 * widen, h + 2 * d));
      if (found && !found->rects.empty() && hasLetterOrDigit(found->string)) break;
      if (d + 1 < limit) {
        d += 1;
      } else {
        break;
      }
    }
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

QString XPDFPage::markupString(const PDFAnnotation& annotation) const {
  QString text;
  for (const PDFSelection& s : markupSelections(annotation)) {
    if (s.string.trimmed().isEmpty()) continue;
    if (!text.isEmpty() && !text.back().isSpace()) text += u' ';
    text += s.string;
  }
  return text;
}

QImage XPDFPage::render(int width, int height, bool displayAnnotations, const std::optional<QRectF>& crop,
                        const QRectF& boxBounds) const {
  if (!poppler_) return QImage();
  std::lock_guard guard(pageLock_);
  const QSizeF source = crop ? crop->size() : boxBounds.size();
  const bool sideways = isRotatedSideways();
  const int pw = sideways ? height : width, ph = sideways ? width : height;
  const double srcW = sideways ? source.height() : source.width();
  const double srcH = sideways ? source.width() : source.height();
  const double xres = 72.0 * pw / srcW, yres = 72.0 * ph / srcH;
  Poppler::Document* doc = document_->poppler_.get();
  const bool hide = doc->renderHints() & Poppler::Document::HideAnnotations;
  doc->setRenderHint(Poppler::Document::HideAnnotations, !displayAnnotations);
  QImage image = poppler_->renderToImage(xres, yres, 0, 0, pw, ph);
  doc->setRenderHint(Poppler::Document::HideAnnotations, hide);
  if (image.isNull()) return image;
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (displayAnnotations && rotation_ == 0) {
    // Annotations made here are not in the reader's file yet: draw them.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(xres / 72.0, yres / 72.0);
    const double top = crop ? crop->bottom() : boxBounds.height();
    painter.translate(crop ? -crop->x() : 0, top);
    painter.scale(1, -1);
    for (const auto& a : annotations_) {
      if (!a->backing) drawAnnotation(*a, painter, rotation_);
    }
  }
  return image;
}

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
  if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) return QByteArray();
  return buffer.data();
}

QImage XPDFPage::imageForBounds(const PDFAnnotation& annotation, const std::optional<QColor>& background) const {
  double w = annotation.bounds.width(), h = annotation.bounds.height();
  if (isRotatedSideways()) std::swap(w, h);
  const int iw = int(std::lround(w)), ih = int(std::lround(h));
  if (iw <= 0 || ih <= 0 || !poppler_) return QImage();
  std::lock_guard guard(pageLock_);
  const PageSpace space{poppler_->pageSizeF().width(), poppler_->pageSizeF().height()};
  const QRectF r = annotation.bounds;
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
  if (!cachedLabel_) cachedLabel_ = poppler_ ? poppler_->label() : QString();
  return *cachedLabel_;
}

void XPDFPage::invalidateCachedLabel() {
  std::lock_guard guard(pageLock_);
  cachedLabel_.reset();
}

XPDFPage* XPDFPage::originalPage() {
  XPDFDocument* original = document_ ? document_->originalDocument() : nullptr;
  if (!original || original == document_) return this;
  const int i = index();
  return (i >= 0 && i < original->pageCount()) ? original->page(i) : this;
}

// ---------------------------------------------------------------------------
// Documents

std::shared_ptr<XPDFDocument> XPDFDocument::withData(const QByteArray& data, Error* error) {
  std::shared_ptr<XPDFDocument> doc(new XPDFDocument());
  if (!doc->loadBytes(data, error)) return nullptr;
  doc->attributes_ = doc->writtenAttributes_;
  return doc;
}

std::shared_ptr<XPDFDocument> XPDFDocument::withFile(const QString& path, Error* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    setError(error, 1, QStringLiteral("The file “%1” could not be read.").arg(path));
    return nullptr;
  }
  return withData(f.readAll(), error);
}

XPDFDocument::~XPDFDocument() {
  currentCycle_->fetch_add(1);
  for (auto& t : findThreads_) t->wait();
  findThreads_.clear();
  pages_.clear();
}

namespace {
void readOutline(const QVector<Poppler::OutlineItem>& items, PDFOutlineItem& into, int pageCount) {
  for (const Poppler::OutlineItem& item : items) {
    PDFOutlineItem o;
    o.label = item.name();
    o.open = item.isOpen();
    if (item.externalFileName().isEmpty()) {
      if (auto d = item.destination()) {
        o.destinationPage = d->pageNumber() - 1;
        o.destinationKnown = o.destinationPage >= 0 && o.destinationPage < pageCount;
      }
    }
    if (item.hasChildren()) readOutline(item.children(), o, pageCount);
    into.children.push_back(std::move(o));
  }
}
}  // namespace

bool XPDFDocument::loadBytes(const QByteArray& data, Error* error) {
  if (data.isEmpty()) {
    setError(error, 3, QStringLiteral("The PDF data is empty."));
    return false;
  }
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
  if (!doc || doc->isLocked()) {
    setError(error, 3, QStringLiteral("The data is no readable PDF document."));
    return false;
  }
  if (doc->numPages() <= 0) {
    setError(error, 3, QStringLiteral("The PDF document has no pages."));
    return false;
  }
  pages_.clear();
  poppler_ = std::move(doc);
  bytes_ = data;
  writtenAttributes_.clear();
  for (const QString& key : poppler_->infoKeys()) {
    const QString v = poppler_->info(key);
    if (!v.isNull() && key != u"CreationDate" && key != u"ModDate") writtenAttributes_.insert(key, v);
  }
  for (int i = 0; i < poppler_->numPages(); ++i) {
    auto page = std::make_unique<XPDFPage>(this, i);
    page->load();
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
    readOutline(outline, root, pageCount());
    outline_ = std::move(root);
  } else {
    outline_.reset();
  }
  didChangeOutline_ = false;
  readOwnAnnotationKeys();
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
  original_ = original.get() == this ? nullptr : std::move(original);
}

void XPDFDocument::invalidateCachedLabels() {
  for (auto& p : pages_) p->invalidateCachedLabel();
}

void XPDFDocument::setDocumentAttributes(const QVariantMap& attributes) {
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
  if (value.isNull()) {
    a.remove(key);
  } else {
    a.insert(key, value);
  }
  setDocumentAttributes(a);
}

std::optional<QByteArray> XPDFDocument::saveIncremental(Error* error) {
  std::lock_guard guard(mutex_);
  for (auto& page : pages_) {
    const PageSpace space{page->poppler_->pageSizeF().width(), page->poppler_->pageSizeF().height()};
    for (auto& gone : page->removedBackings_) {
      auto* b = static_cast<Backing*>(gone.get());
      if (b->consumed) continue;
      b->consumed = true;
      page->poppler_->removeAnnotation(b->annotation);
    }
    page->removedBackings_.clear();
    for (auto& a : page->annotations_) {
      if (a->backing) continue;
      std::unique_ptr<Poppler::Annotation> made = popplerOf(*a, space);
      if (!made) continue;  // a kind the reader cannot create: the checks notice
      page->poppler_->addAnnotation(made.get());
      auto b = std::make_shared<Backing>();
      b->annotation = made.release();
      a->backing = b;
    }
  }
  static const QStringList keys = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"};
  for (const QString& key : keys) {
    const QString now = attributes_.value(key).toString(), before = writtenAttributes_.value(key).toString();
    if (now != before) poppler_->setInfo(key, now);
  }
  writtenAttributes_ = attributes_;
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  std::unique_ptr<Poppler::PDFConverter> converter = poppler_->pdfConverter();
  converter->setOutputDevice(&buffer);
  converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
  if (!converter->convert()) {
    setError(error, 2, QStringLiteral("The PDF document could not be written."));
    return std::nullopt;
  }
  return buffer.data();
}

std::optional<QByteArray> XPDFDocument::writeOwn(bool appendMode, Error* error) {
  std::optional<QByteArray> data = saveIncremental(error);
  if (!data || appendMode) return data;
  return qpdfRewrite(*data, [this](QPDF& pdf) { writeModelOnlyParts(&pdf); }, error);
}

namespace {

bool hasOwnKeys(const PDFAnnotation& a) {
  return !a.fontName.isEmpty() || a.fontSize > 0 || !a.intensities.isEmpty() || !a.variant.isEmpty();
}

bool readerCannotCreate(const PDFAnnotation& a) { return a.type == u"Link" || a.type == u"Popup"; }

QPDFObjectHandle rectObject(const QRectF& r) {
  QPDFObjectHandle rect = QPDFObjectHandle::newArray();
  for (double v : {r.left(), r.top(), r.right(), r.bottom()}) rect.appendItem(QPDFObjectHandle::newReal(v, 4));
  return rect;
}

// Page-space rectangle of an annotation dictionary's /Rect; empty without one.
QRectF rectOf(QPDFObjectHandle annot) {
  QPDFObjectHandle r = annot.getKey("/Rect");
  if (!r.isArray() || r.getArrayNItems() != 4) return QRectF();
  double v[4];
  for (int i = 0; i < 4; ++i) {
    if (!r.getArrayItem(i).getValueAsNumber(v[i])) return QRectF();
  }
  return QRectF(QPointF(std::min(v[0], v[2]), std::min(v[1], v[3])), QPointF(std::max(v[0], v[2]), std::max(v[1], v[3])));
}

bool sameRect(const QRectF& a, const QRectF& b) {
  return std::abs(a.left() - b.left()) < 0.5 && std::abs(a.top() - b.top()) < 0.5 &&
         std::abs(a.right() - b.right()) < 0.5 && std::abs(a.bottom() - b.bottom()) < 0.5;
}

QPDFObjectHandle nullOr(double v) { return v < 0 ? QPDFObjectHandle::newNull() : QPDFObjectHandle::newReal(v, 4); }

QPDFObjectHandle newAnnotation(QPDF& pdf, const PDFAnnotation& a, const std::vector<QPDFPageObjectHelper>& pages) {
  QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName(a.type == u"Link" ? "/Link" : "/Popup"));
  d.replaceKey("/Rect", rectObject(a.bounds));
  if (!a.contents.isEmpty()) d.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(a.contents.toStdString()));
  if (a.type == u"Popup") {
    d.replaceKey("/Open", QPDFObjectHandle::newBool(a.popupOpen));
  } else {
    QPDFObjectHandle border = QPDFObjectHandle::newArray();
    for (int i = 0; i < 3; ++i) border.appendItem(QPDFObjectHandle::newInteger(0));
    d.replaceKey("/Border", border);
    if (a.url.isValid() && !a.url.isEmpty()) {
      QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
      action.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
      action.replaceKey("/URI", QPDFObjectHandle::newString(a.url.toEncoded().toStdString()));
      d.replaceKey("/A", action);
    } else if (a.destinationPage >= 0 && size_t(a.destinationPage) < pages.size()) {
      QPDFObjectHandle dest = QPDFObjectHandle::newArray();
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

QPDFObjectHandle outlineObject(QPDF& pdf, const PDFOutlineItem& item, QPDFObjectHandle parent,
                               const std::vector<QPDFPageObjectHelper>& pages, int* visible) {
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

void XPDFDocument::writeModelOnlyParts(void* qpdf) const {
  QPDF& pdf = *static_cast<QPDF*>(qpdf);
  const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  for (size_t i = 0; i < pages.size() && i < pages_.size(); ++i) {
    QPDFObjectHandle page = pages[i].getObjectHandle();
    QPDFObjectHandle annots = page.getKey("/Annots");
    std::vector<QPDFObjectHandle> existing;
    if (annots.isArray()) existing = annots.getArrayAsVector();
    for (const auto& a : pages_[i]->annotations_) {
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
      for (QPDFObjectHandle& d : existing) {
        if (d.isDictionary() && d.getKey("/Subtype").isNameAndEquals(subtype) && sameRect(rectOf(d), a->bounds)) {
          setOwnKeys(d, *a);
          break;
        }
      }
    }
  }
  if (didChangeOutline_) {
    QPDFObjectHandle root = pdf.getRoot();
    if (!outline_ || outline_->children.empty()) {
      root.removeKey("/Outlines");
    } else {
      int visible = 0;
      PDFOutlineItem top = *outline_;
      top.open = true;
      QPDFObjectHandle outlines = outlineObject(pdf, top, QPDFObjectHandle::newNull(), pages, &visible);
      outlines.removeKey("/Title");
      outlines.removeKey("/Parent");
      outlines.removeKey("/Dest");
      outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
      root.replaceKey("/Outlines", outlines);
    }
  }
}

void XPDFDocument::readOwnAnnotationKeys() {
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
        const QString subtype = QString::fromStdString(d.getKey("/Subtype").getName()).mid(1);
        const QRectF rect = rectOf(d);
        for (const auto& a : pages_[i]->annotations_) {
          if (a->type != subtype || !sameRect(rect, a->bounds)) continue;
          if (QPDFObjectHandle v = d.getKey("/Orvix:FontName"); v.isString()) {
            a->fontName = QString::fromStdString(v.getUTF8Value());
          }
          double n = 0;
          if (d.getKey("/Orvix:FontSize").getValueAsNumber(n)) a->fontSize = n;
          if (QPDFObjectHandle v = d.getKey("/PSPDF:Intensities"); v.isArray()) {
            a->intensities.clear();
            for (QPDFObjectHandle x : v.getArrayAsVector()) {
              if (x.getValueAsNumber(n)) a->intensities << n;
            }
          }
          if (QPDFObjectHandle v = d.getKey("/PSPDF:Variant"); v.isString()) {
            a->variant = QString::fromStdString(v.getUTF8Value());
          } else if (v.isName()) {
            a->variant = QString::fromStdString(v.getName()).mid(1);
          }
          if (auto* b = static_cast<Backing*>(a->backing.get())) b->keysInFile = true;
          break;
        }
      }
    }
  } catch (const std::exception&) {
    // the keys stay unknown; the annotations themselves were read
  }
}

bool XPDFDocument::applyPageEdit(const std::function<void(void*)>& edit, Error* error) {
  std::lock_guard guard(mutex_);
  std::optional<QByteArray> current = saveIncremental(error);
  if (!current) return false;
  std::optional<QByteArray> edited = qpdfRewrite(
      *current,
      [&](QPDF& pdf) {
        writeModelOnlyParts(&pdf);
        edit(&pdf);
      },
      error);
  if (!edited) return false;
  const QVariantMap attributes = attributes_;
  if (!loadBytes(*edited, error)) return false;
  attributes_ = attributes;
  invalidateCachedLabels();
  return true;
}

std::optional<int> XPDFDocument::insertDataRepresentation(const QByteArray& data, int index, Error* error) {
  if (data.isEmpty()) {
    setError(error, 3, QStringLiteral("The PDF data is empty."));
    return std::nullopt;
  }
  int inserted = 0;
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
  if (!ok || inserted == 0) {
    if (ok) setError(error, 3, QStringLiteral("The inserted PDF data has no pages."));
    return std::nullopt;
  }
  didInsertPages_ = true;
  if (original_) {
    std::lock_guard guard(original_->mutex_);
    if (!original_->insertDataRepresentation(data, index, error)) return std::nullopt;
  }
  return inserted;
}

bool XPDFDocument::removePageAtIndex(int index, Error* error) {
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
  if (a == b) return true;
  if (!applyPageEdit(
          [&](void* p) {
            QPDF& pdf = *static_cast<QPDF*>(p);
            QPDFObjectHandle kids = pdf.getRoot().getKey("/Pages").getKey("/Kids");
            std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
            // Flatten the tree to one /Kids array, then swap.
            std::swap(pages[size_t(a)], pages[size_t(b)]);
            QPDFObjectHandle array = QPDFObjectHandle::newArray(pages);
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
  const int normalized = ((degrees % 360) + 360) % 360;
  if (normalized % 90 != 0) {
    setError(error, 4, QStringLiteral("A page turns only by multiples of 90 degrees."));
    return false;
  }
  if (normalized == p->rotation()) return true;
  if (!applyPageEdit(
          [&](void* q) {
            QPDFPageDocumentHelper h(*static_cast<QPDF*>(q));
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

void XPDFDocument::annotationsChangedOnPage(int pageIndex, int operation) {
  XPDFPage* working = page(pageIndex);
  if (!working || !original_) return;
  std::lock_guard guard(original_->mutex_);
  XPDFPage* target = original_->page(pageIndex);
  if (!target) return;
  std::vector<std::shared_ptr<PDFAnnotation>> A = working->annotations_, B = target->annotations_;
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
  for (size_t j = B.size(); j-- > 0;) target->removeAnnotation(B[j]);
  for (const auto& a : A) {
    auto copy = std::make_shared<PDFAnnotation>(*a);
    if (copy->type == u"Link" && copy->destinationPage >= 0 && copy->destinationPage < original_->pageCount()) {
      didChangeDestinations_ = true;
    }
    target->addAnnotation(copy);
  }
  target->changedAnnotations_.store(0);
}

void XPDFDocument::setOutlineRoot(std::optional<PDFOutlineItem> root) {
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

void XPDFDocument::updateOriginalForWriting() {
  XPDFDocument* o = originalDocument();
  if (o->outline_ && validateDestinations(*o->outline_)) {
    o->didChangeOutline_ = didChangeOutline_ = true;
  }
  o->attributes_.insert("Creator", QStringLiteral("ORVIXvesmor Nollet"));
  const bool append = !appendModeDidFail_ && !o->appendModeDidFail_ && !didInsertPages_ && !didChangePages_ &&
                      !didChangeDestinations_ && !o->didInsertPages_ && !o->didChangePages_;
  supportsAppendMode_ = o->supportsAppendMode_ = append;
}

bool XPDFDocument::supportsAppendMode() {
  XPDFDocument* o = originalDocument();
  std::lock_guard guard(o->mutex_);
  updateOriginalForWriting();
  return supportsAppendMode_;
}

bool XPDFDocument::canSaveWithAppendMode(const PDFWriteOptions& options) {
  return supportsAppendMode_ && canSaveWithAppendModeUsingOptions(options);
}

std::optional<QByteArray> XPDFDocument::dataRepresentation(const PDFWriteOptions& options, Error* error) {
  XPDFDocument* o = originalDocument();
  std::lock_guard guard(o->mutex_);
  updateOriginalForWriting();
  // The annotations' own keys and an edited outline are beyond the reader's
  // writer: a full rewrite this once, append mode stays allowed.
  const bool append =
      canSaveWithAppendMode(options) && !o->hasUnwrittenAnnotationKeys() && !o->didChangeOutline_;
  std::optional<QByteArray> data = o->writeOwn(append, error);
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
  if (!check || check->numPages() != originalDocument()->pageCount()) {
    setError(error, 2, QStringLiteral("The written PDF document does not open again."));
    return false;
  }
  AtomicFile file(path, kUserFileMode);
  if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
    setError(error, 1, QStringLiteral("The file “%1” could not be written: %2").arg(path, file.errorString()));
    return false;
  }
  return true;
}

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
  const bool ok = (before & 0x03) == (after & 0x03) && !(after & ~before & 0x38) && (!(before & 0x04) || (after & 0x04));
  if (!ok) logWarning("Text layer of document possibly corrupted by PDFkit framework.");
  return ok;
}

std::vector<QUrl> XPDFDocument::annotationLinks() const {
  std::vector<QUrl> out;
  for (const auto& p : pages_) {
    for (const auto& a : p->annotations_) {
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
    if (handler(item.page, index, label, a, collapse(text), details.trimmed())) return;
  }
}

// ---------------------------------------------------------------------------
// Find

Range pageRangeOfHit(const QString& pageText, const QString& normalized, Range hit, uint64_t previousEnd) {
  const QString piece = normalized.mid(qsizetype(hit.location), qsizetype(hit.length));
  const qsizetype from = qsizetype(std::max(hit.location, previousEnd));
  if (piece.isEmpty() || from > pageText.size()) return Range{};
  qsizetype at = pageText.indexOf(piece, from);
  qsizetype length = piece.size();
  if (at < 0) {
    const QString decomposed = piece.normalized(QString::NormalizationForm_D);
    at = pageText.indexOf(decomposed, from);
    length = decomposed.size();
  }
  if (at < 0) {
    // The hit mixes both forms: compare canonically where its first
    // character starts.
    const QChar first = piece.normalized(QString::NormalizationForm_D).at(0);
    for (qsizetype i = from; i < pageText.size() && at < 0; ++i) {
      if (pageText.at(i).decompositionTag() == QChar::NoDecomposition ? pageText.at(i) != first
                                                                      : pageText.at(i).decomposition().at(0) != first)
        continue;
      for (qsizetype n = 1; n <= 3 * piece.size() && i + n <= pageText.size(); ++n) {
        if (pageText.mid(i, n).normalized(QString::NormalizationForm_C) == piece) {
          at = i;
          length = n;
          break;
        }
      }
    }
  }
  if (at < 0) return Range{};
  return Range{uint64_t(at), uint64_t(length)};
}

void XPDFDocument::beginFindOccurrencesOfStrings(const QStringList& strings, bool caseSensitive, bool anchored,
                                                 bool exactPhrase) {
  beginFind(strings, false, caseSensitive ? 0 : 1, anchored, exactPhrase, 1);
}

void XPDFDocument::beginFindOccurrencesOfWildcards(const QStringList& patterns, uint64_t comparison,
                                                   uint64_t minCharacters) {
  beginFind(patterns, true, comparison, true, false, minCharacters);
}

void XPDFDocument::cancelFindString() { currentCycle_->fetch_add(1); }

void XPDFDocument::beginFind(const QStringList& strings, bool wildcards, uint64_t comparison, bool anchored,
                             bool exactPhrase, uint64_t minCharacters) {
  if (QThread::currentThread() != findContext_->thread()) {
    logWarning("beginFindOccurrences should be called from the document's thread.");
  }
  if (strings.isEmpty() || !findDelegate_) return;
  cancelFindString();
  const uint64_t generation = currentCycle_->fetch_add(1) + 1;
  isFinding_.fetch_add(1);
  // Finished workers are let go here.
  std::erase_if(findThreads_, [](const std::unique_ptr<QThread>& t) { return t->isFinished(); });
  const QByteArray data = bytes_;
  auto cycle = currentCycle_;
  QPointer<QObject> context = findContext_.get();
  PDFFindDelegate* delegate = findDelegate_;
  std::atomic<int>* finding = &isFinding_;
  auto post = [context](std::function<void()> f) {
    if (context) QMetaObject::invokeMethod(context.data(), std::move(f), Qt::QueuedConnection);
  };
  std::unique_ptr<QThread> thread(QThread::create([=]() {
    auto current = [&] { return cycle->load() == generation; };
    post([=] {
      if (cycle->load() == generation) delegate->documentDidBeginDocumentFind();
    });
    // Pages are searched by a few readers at once, each over its own copy of
    // the document (a reader is not safe across threads); this thread hands
    // each page's hits on in page order as soon as the pages before it are
    // done.
    std::unique_ptr<Poppler::Document> first = Poppler::Document::loadFromData(data);
    const int pageCount = first ? first->numPages() : 0;
    const int readers = std::clamp(QThread::idealThreadCount() - 1, 1, std::min(4, std::max(1, pageCount)));
    struct PageResult {
      bool done = false;
      bool searched = false;  // a page with text that was searched
      std::vector<PDFSelection> hits;
    };
    std::vector<PageResult> results(size_t(std::max(0, pageCount)));
    std::mutex mutex;
    std::condition_variable pageDone;
    std::atomic<int> nextPage{0};
    const auto searchPage = [&](Poppler::Page& page, int i, std::vector<PDFSelection>& hits) {
      const PageText t = pageTextOf(page);
      const QString normalized = text::normalizedString(t.text);
      if (t.text.isEmpty() || !hasLetterOrDigit(normalized)) return false;
      auto e = text::FastWordEnumerator::enumeratorWithString(normalized);
      if (!e) return false;
      QStringList list = strings;
      uint64_t position = 0, previousEnd = 0;
      while (position < e->length() && current()) {
        const Range rest{position, e->length() - position};
        const Range hit = wildcards
                              ? search::rangeOfNextWildcard(*e, list, false, rest, comparison, minCharacters)
                              : search::findNextQueryTerm(*e, list, false, rest, !(comparison & 1), anchored,
                                                          exactPhrase);
        if (!hit.found() || hit.length == 0) break;
        Range mapped = hit;
        if (normalized.size() < t.text.size()) {
          mapped = pageRangeOfHit(t.text, normalized, hit, previousEnd);
          if (!mapped.found()) {
            position = hit.end();
            continue;
          }
        }
        PDFSelection s;
        s.pageIndex = i;
        s.location = mapped.location;
        s.length = mapped.length;
        s.string = t.text.mid(qsizetype(mapped.location), qsizetype(mapped.length));
        s.rects = rectsOfRange(t, mapped.location, mapped.length);
        hits.push_back(std::move(s));
        previousEnd = mapped.end();
        position = hit.end();
      }
      return true;
    };
    const auto searchPages = [&](Poppler::Document* doc) {
      if (!doc) return;
      for (int i = nextPage.fetch_add(1); i < pageCount && current(); i = nextPage.fetch_add(1)) {
        PageResult r;
        r.done = true;
        if (std::unique_ptr<Poppler::Page> page = doc->page(i)) r.searched = searchPage(*page, i, r.hits);
        {
          std::lock_guard lock(mutex);
          results[size_t(i)] = std::move(r);
        }
        pageDone.notify_all();
      }
    };
    std::vector<std::unique_ptr<QThread>> helpers;
    for (int k = 1; k < readers; ++k) {
      helpers.emplace_back(QThread::create([&] {
        std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
        // A reader that cannot open its copy leaves the pages to the others.
        searchPages(doc.get());
      }));
      helpers.back()->start();
    }
    std::thread own([&] { searchPages(first.get()); });
    for (int i = 0; i < pageCount; ++i) {
      PageResult r;
      {
        std::unique_lock lock(mutex);
        // A superseded search wakes nobody: look again now and then.
        while (!results[size_t(i)].done && current()) pageDone.wait_for(lock, std::chrono::milliseconds(50));
        if (!current()) break;
        r = std::move(results[size_t(i)]);
      }
      if (!r.searched) continue;
      post([=, hits = std::move(r.hits)] {
        if (cycle->load() != generation) return;
        delegate->documentDidBeginPageFind(i);
        for (const PDFSelection& s : hits) {
          if (cycle->load() != generation) return;
          delegate->didMatchString(s);
        }
        delegate->documentDidEndPageFind(i);
      });
    }
    // A superseded search stops its readers at their next page.
    own.join();
    for (auto& h : helpers) h->wait();
    post([=] {
      if (cycle->load() == generation) delegate->documentDidEndDocumentFind();
      finding->fetch_sub(1);
    });
  }));
  thread->start();
  findThreads_.push_back(std::move(thread));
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
    std::vector<std::unique_ptr<QByteArray>> buffers;
    QPDF target;
    target.emptyPDF();
    QPDFPageDocumentHelper helper(target);
    int copied = 0;
    for (XPDFPage* page : pages) {
      if (!page) continue;
      XPDFPage* original = page->originalPage();
      XPDFDocument* owner = original->document();
      const int index = owner->indexForPage(original);
      if (index < 0) continue;
      auto found = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.first == owner; });
      if (found == sources.end()) {
        std::lock_guard guard(owner->mutex_);
        std::optional<QByteArray> data = owner->writeOwn(false, nullptr);
        if (!data) continue;
        buffers.push_back(std::make_unique<QByteArray>(*data));
        auto pdf = std::make_unique<QPDF>();
        pdf->setSuppressWarnings(true);
        pdf->processMemoryFile("page source.pdf", buffers.back()->constData(), size_t(buffers.back()->size()));
        sources.emplace_back(owner, std::move(pdf));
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
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    bool first = true;
    for (const QImage& image : images) {
      if (image.isNull()) continue;
      // one point per pixel
      writer.setPageSize(QPageSize(QSizeF(image.width(), image.height()), QPageSize::Point));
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
    painter.end();
  }
  return withData(buffer.data(), error);
}

}  // namespace orvix::extraction::pdf
