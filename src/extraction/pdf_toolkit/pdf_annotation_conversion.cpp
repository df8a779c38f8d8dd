/*
 * Translates annotations between Poppler's classes and the toolkit's own model. modelOf reads a
 * Poppler annotation into a new model and hands the original to the model's backing object, while
 * popplerOf builds a new Poppler annotation from a model. Poppler's coordinates are converted
 * through the page space in both directions, and points are stored relative to the lower-left
 * corner of the bounds, which one function subtracts and the other adds. A change to the order of
 * points or to the meaning of a clear colour has to be made in both.
 */
#include "extraction/pdf_toolkit/pdf_document_internal.h"

#include <poppler-annotation.h>
#include <poppler-link.h>


#include "platform/log.h"

namespace orvix::extraction::pdf {

namespace {

QString typeOf(const Poppler::Annotation& a) {
  switch (a.subType()) {
    case Poppler::Annotation::AText: {
      // The subtype names the concrete class, which is what makes this cast and the similar ones
      // below valid.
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
    // The name is not empty, so copyAnnotation still copies such an annotation, but popplerOf
    // returns null for it.
    default: return QStringLiteral("Unknown");
  }
}

// Only the two arrow styles have a counterpart in the model. Other ends, such as a circle or a
// diamond, read as none.
int lineStyleOf(Poppler::LineAnnotation::TermStyle s) {
  if (s == Poppler::LineAnnotation::OpenArrow) return LineStyleOpenArrow;
  if (s == Poppler::LineAnnotation::ClosedArrow) return LineStyleClosedArrow;
  return LineStyleNone;
}

// The inverse of lineStyleOf for its three values; any other number also gives no line end.
Poppler::LineAnnotation::TermStyle termStyleOf(int s) {
  if (s == LineStyleOpenArrow) return Poppler::LineAnnotation::OpenArrow;
  if (s == LineStyleClosedArrow) return Poppler::LineAnnotation::ClosedArrow;
  return Poppler::LineAnnotation::None;
}

}  // namespace

namespace detail {

std::shared_ptr<PDFAnnotation> modelOf(std::unique_ptr<Poppler::Annotation> a, const PageSpace& space,
                                       Poppler::Document* doc) {
  auto m = std::make_shared<PDFAnnotation>();
  m->type = typeOf(*a);
  m->bounds = space.toPage(a->boundary());
  // Taken after the conversion to page space, where y runs up, so Qt's top left is the lower-left
  // corner. All the points below are stored relative to it.
  const QPointF origin = m->bounds.topLeft();
  const QColor c = a->style().color();  // a copy
  // A fully clear colour counts as none. popplerOf writes one for an uncoloured model, so the
  // missing colour survives the round trip.
  if (c.isValid() && c.alpha() > 0) m->color = c;
  m->contents = a->contents();
  m->toolTip = a->author();
  const Poppler::Annotation::Style style = a->style();  // dashArray() refers into it
  // A dashed style makes a border even at width zero; a solid one needs a width.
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
        // Poppler's points go around the quadrilateral and the model's go row by row, so the last
        // two change places. highlightPolygons exchanges them again.
        m->quadPoints.push_back(space.toPage(q.points[3]) - origin);
        m->quadPoints.push_back(space.toPage(q.points[2]) - origin);
      }
      break;
    case Poppler::Annotation::ALine: {
      auto& l = static_cast<Poppler::LineAnnotation&>(*a);
      const auto pts = l.linePoints();
      // With fewer than two points both ends stay at (0, 0), the corner of the bounds. Of a line
      // with more points only the first and the last are kept.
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
        // Only the paths are filled in; the intensities stay empty, and drawAnnotation draws ink
        // itself only when there is one for each path.
        for (const QPointF& p : path) points.push_back(space.toPage(p) - origin);
        m->inkPaths.push_back(points);
      }
      break;
    case Poppler::Annotation::ALink: {
      Poppler::Link* link = static_cast<Poppler::LinkAnnotation&>(*a).linkDestination();
      // A link may have no destination object. Then, and for link types other than these two, the
      // model keeps an empty URL and page -1.
      if (link && link->linkType() == Poppler::Link::Browse) {
        m->url = QUrl(static_cast<Poppler::LinkBrowse*>(link)->url());
      } else if (link && link->linkType() == Poppler::Link::Goto) {
        auto* go = static_cast<Poppler::LinkGoto*>(link);
        // A target in another file is skipped, as its page number would be taken for a page of
        // this document.
        if (!go->isExternal()) {
          const Poppler::LinkDestination d = go->destination();
          // Poppler counts pages from 1 and the model from 0, so page 3 becomes index 2, and page
          // 0 becomes -1, the value for none.
          m->destinationPage = d.pageNumber() - 1;
          // the reader gives the point as fractions of the page from its top left
          if (d.isChangeLeft()) m->destinationPoint.setX(d.left() * space.width);
          // The fraction is measured down from the top and page space runs up: 0.25 on a page 800
          // points high gives 600. A coordinate the link does not set stays at -1.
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
  // Comes last because everything above still reads through this pointer. release() gives up
  // ownership without deleting, and from here the annotation is reached through the backing
  // object.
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
    // The table follows the numbering of markupType, and isMarkup has already ruled out -1, so the
    // index is from 0 to 3.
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
    // Adds back the origin that modelOf subtracts; converting the relative points alone would put
    // the line at the corner of the page.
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
    // Stamps and unknown kinds end here too. Callers must be ready for null.
    return nullptr;
  }
  a->setBoundary(space.toNormal(m.bounds));
  a->setContents(m.contents);
  if (!m.toolTip.isEmpty()) a->setAuthor(m.toolTip);
  // style() returns a value, so the changes below reach the annotation only through setStyle at
  // the end. Starting from the present style keeps its defaults where the model has no border.
  Poppler::Annotation::Style style = a->style();
  style.setColor(m.color ? *m.color : QColor(0, 0, 0, 0));
  if (m.border) {
    style.setWidth(m.border->lineWidth);
    if (m.border->style == 1) {
      style.setLineStyle(Poppler::Annotation::Dashed);
      // The pattern is passed on only for dashed borders; one left over on a solid border is
      // dropped.
      style.setDashArray(QVector<double>(m.border->dashPattern.begin(), m.border->dashPattern.end()));
    }
  }
  a->setStyle(style);
  return a;
}

}  // namespace detail

}  // namespace orvix::extraction::pdf
