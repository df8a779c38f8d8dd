// Shared by the parts of the PDF document code (loading and pages, the
// annotation conversion, writing, find); not for other libraries.
#pragma once

#include <poppler-annotation.h>
#include <poppler-qt6.h>

#include <QPointF>
#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

#include "extraction/pdf_toolkit/pdf_document.h"

namespace orvix::extraction::pdf::detail {

void setError(Error* error, int code, const QString& text);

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

// The model annotation of a reader annotation on the page.
std::shared_ptr<PDFAnnotation> modelOf(std::unique_ptr<Poppler::Annotation> a, const PageSpace& space,
                                       Poppler::Document* doc);
// A reader annotation for a model annotation made here; null for the kinds
// the reader cannot create (links, widgets, popups).
std::unique_ptr<Poppler::Annotation> popplerOf(const PDFAnnotation& m, const PageSpace& space);

// The page text built from the reader's words (words joined by their
// spaces, lines by line feeds) and the rectangle of every unit.
struct PageText {
  QString text;
  std::vector<QRectF> rects;
};

PageText pageTextOf(Poppler::Page& page);
std::vector<QRectF> rectsOfRange(const PageText& t, uint64_t location, uint64_t length);
bool hasLetterOrDigit(const QString& s);

// Annotations ordered by kind (type, colour, page, then position).
bool kindLess(const PDFAnnotation& a, const PDFAnnotation& b);

}  // namespace orvix::extraction::pdf::detail
