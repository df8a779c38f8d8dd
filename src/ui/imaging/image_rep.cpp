/*
 * Builds the PDF, SVG and icon representations and draws them into a painter on request. The two
 * factories check the data once and keep just the encoded bytes and the natural size; drawing
 * parses those bytes again, so copies share no renderer state. Each draw maps a source part, given
 * in the representation's own size, onto the target, and draws nothing when the content cannot be
 * rendered.
 */
#include "ui/imaging/image_rep.h"

#include <QSvgRenderer>
#include <poppler-qt6.h>

namespace orvix::ui {
namespace {

// Page rendering resolution in dots per inch for a target `pixels` wide.
double renderResolution(double pagePoints, double pixels) {
  // Showing 200 points across 400 pixels needs 72 × 400 / 200 = 144 dpi. The fallback avoids a
  // division by zero.
  return pagePoints > 0 ? 72.0 * pixels / pagePoints : 72.0;
}

}  // namespace

std::shared_ptr<PDFDocumentRep> PDFDocumentRep::fromData(const QByteArray& data) {
  if (data.isEmpty()) return nullptr;
  std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(data);
  // A locked document loads but cannot be rendered without its password, so it is refused here.
  if (!document || document->isLocked() || document->numPages() < 1) return nullptr;
  std::unique_ptr<Poppler::Page> page = document->page(0);
  if (!page) return nullptr;
  const QSizeF points = page->pageSizeF();
  // Written as a negated test so that NaN is refused along with zero and negative sizes.
  if (!(points.width() > 0 && points.height() > 0)) return nullptr;
  auto rep = std::make_shared<PDFDocumentRep>();
  rep->data_ = data;
  rep->pageCount_ = document->numPages();
  rep->size_ = points;
  return rep;
}

void PDFDocumentRep::draw(QPainter& painter, const QRectF& target, const QRectF& source) const {
  std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(data_);
  if (!document) return;
  document->setRenderHint(Poppler::Document::Antialiasing, true);
  document->setRenderHint(Poppler::Document::TextAntialiasing, true);
  std::unique_ptr<Poppler::Page> page = document->page(0);
  if (!page) return;
  const QRectF from = source.isNull() ? QRectF(QPointF(0, 0), size_) : source;
  if (from.width() <= 0 || from.height() <= 0) return;
  // Render at the device resolution of the target so that the page is sharp.
  const QTransform t = painter.worldTransform();
  // The length of each transformed axis gives the scale even under rotation: a quarter turn has
  // m11 = 0 and m12 = 1, which still yields 1.
  const double scaleX = std::max(1e-6, std::hypot(t.m11(), t.m12()));
  const double scaleY = std::max(1e-6, std::hypot(t.m21(), t.m22()));
  const double pixelsWide = target.width() * scaleX, pixelsHigh = target.height() * scaleY;
  // Bounds the memory for the rendered page; a target outside these limits is left untouched.
  if (pixelsWide < 1 || pixelsHigh < 1 || pixelsWide > 16384 || pixelsHigh > 16384) return;
  const double xres = renderResolution(from.width(), pixelsWide);
  const double yres = renderResolution(from.height(), pixelsHigh);
  // The offset is wanted in pixels at the chosen resolution: 36 points at 144 dpi are pixel 72.
  // Rounding the size up keeps a partly covered last pixel.
  const QImage image = page->renderToImage(xres, yres, int(from.x() * xres / 72.0), int(from.y() * yres / 72.0),
                                           int(std::ceil(pixelsWide)), int(std::ceil(pixelsHigh)));
  if (!image.isNull()) painter.drawImage(target, image);
}

std::shared_ptr<VectorImageRep> VectorImageRep::fromData(const QByteArray& data) {
  QSvgRenderer renderer(data);
  if (!renderer.isValid()) return nullptr;
  QSizeF size = renderer.viewBoxF().size();
  // A drawing without a usable view box falls back to the renderer's default size.
  if (!(size.width() > 0 && size.height() > 0)) size = renderer.defaultSize();
  if (!(size.width() > 0 && size.height() > 0)) return nullptr;
  auto rep = std::make_shared<VectorImageRep>();
  rep->data_ = data;
  rep->size_ = size;
  return rep;
}

void VectorImageRep::draw(QPainter& painter, const QRectF& target, const QRectF& source) const {
  QSvgRenderer renderer(data_);
  if (!renderer.isValid()) return;
  if (source.isNull()) {
    renderer.render(&painter, target);
    return;
  }
  painter.save();
  // Intersecting keeps the caller's own clip in force; the clip is needed because the whole
  // drawing is rendered below, not just the part.
  painter.setClipRect(target, Qt::IntersectClip);
  const double sx = target.width() / source.width(), sy = target.height() / source.height();
  // Places the whole drawing so that the source part lands on the target. For a 20 × 10 drawing,
  // source (10, 0, 10, 10) and target (0, 0, 40, 40), both scales are 4 and the whole becomes
  // (-40, 0, 80, 40).
  const QRectF whole(target.x() - source.x() * sx, target.y() - source.y() * sy, size_.width() * sx,
                     size_.height() * sy);
  renderer.render(&painter, whole);
  painter.restore();
}

IconImageRep::IconImageRep(RepresentationKind kind, QIcon icon, const QSizeF& size, QString name)
    : kind_(kind), icon_(std::move(icon)), name_(std::move(name)) {
  // The size belongs to the base class, so it cannot be set in the initializer list.
  size_ = size;
}

void IconImageRep::draw(QPainter& painter, const QRectF& target, const QRectF& source) const {
  const QSize pixels = target.size().toSize().expandedTo(QSize(1, 1));
  const QPixmap pixmap = icon_.pixmap(pixels);
  if (pixmap.isNull()) return;
  if (source.isNull() || size_.isEmpty()) {
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    return;
  }
  // The icon may deliver a pixmap smaller than requested, so the source is scaled by the pixmap's
  // real size: 32 pixels for a size of 16 turn x = 8 into 16.
  const double sx = pixmap.width() / size_.width(), sy = pixmap.height() / size_.height();
  painter.drawPixmap(target, pixmap,
                     QRectF(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy));
}

}  // namespace orvix::ui
