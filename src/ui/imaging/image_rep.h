// Representations of an image: the bitmap that the filters change, and the
// vector, symbol and icon forms that are rendered into bitmaps on demand.
//
// An `Image` (image.h) holds any number of representations. Each one draws
// itself with a QPainter into a target rectangle in the painter's own
// top-down coordinates. Raster data of any origin (decoded files, rendered
// pages, pasted pixels) is always a `BitmapImageRep` here; EPS and PICT data
// have no reader on Linux, so no representation of those kinds is ever made
// and the queries for them answer NO.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>

namespace orvix::ui {

enum class RepresentationKind {
  Bitmap,  // pixels in memory (BitmapImageRep)
  PDF,     // a PDF document, drawn through Poppler
  EPS,     // never made on Linux
  PICT,    // never made on Linux
  Vector,  // an SVG drawing
  Symbol,  // a symbol image (an icon of the theme or of our resources, by name)
  Icon,    // a file or theme icon in several sizes
};

class ImageRep {
 public:
  virtual ~ImageRep() = default;

  virtual RepresentationKind kind() const = 0;
  virtual std::shared_ptr<ImageRep> copy() const = 0;

  // The size in points at which the representation draws by default.
  QSizeF size() const { return size_; }
  void setSize(const QSizeF& size) { size_ = size; }
  // Pixel dimensions; 0 for representations without pixels of their own.
  virtual int pixelsWide() const { return 0; }
  virtual int pixelsHigh() const { return 0; }
  virtual bool hasAlpha() const { return true; }

  // Draws the `source` part (in the representation's own top-down
  // coordinates, at its size; a null rectangle means the whole) into
  // `target` with the painter's current composition mode and opacity.
  virtual void draw(QPainter& painter, const QRectF& target, const QRectF& source = QRectF()) const = 0;

 protected:
  QSizeF size_;
};

// A PDF document; draws its first page.
class PDFDocumentRep final : public ImageRep {
 public:
  // Null when the data is not a readable PDF document with a page.
  static std::shared_ptr<PDFDocumentRep> fromData(const QByteArray& data);

  RepresentationKind kind() const override { return RepresentationKind::PDF; }
  std::shared_ptr<ImageRep> copy() const override { return std::make_shared<PDFDocumentRep>(*this); }
  void draw(QPainter& painter, const QRectF& target, const QRectF& source) const override;

  const QByteArray& PDFRepresentation() const { return data_; }
  int pageCount() const { return pageCount_; }
  // The first page's rectangle in points, origin (0, 0).
  QRectF bounds() const { return QRectF(QPointF(0, 0), size_); }

 private:
  QByteArray data_;
  int pageCount_ = 0;
};

// An SVG drawing.
class VectorImageRep final : public ImageRep {
 public:
  static std::shared_ptr<VectorImageRep> fromData(const QByteArray& data);

  RepresentationKind kind() const override { return RepresentationKind::Vector; }
  std::shared_ptr<ImageRep> copy() const override { return std::make_shared<VectorImageRep>(*this); }
  void draw(QPainter& painter, const QRectF& target, const QRectF& source) const override;

  const QByteArray& data() const { return data_; }

 private:
  QByteArray data_;
};

// A named symbol or a theme icon, drawn at the size asked for.
class IconImageRep final : public ImageRep {
 public:
  IconImageRep(RepresentationKind kind, QIcon icon, const QSizeF& size, QString name = QString());

  RepresentationKind kind() const override { return kind_; }
  std::shared_ptr<ImageRep> copy() const override { return std::make_shared<IconImageRep>(*this); }
  void draw(QPainter& painter, const QRectF& target, const QRectF& source) const override;
  const QString& name() const { return name_; }

 private:
  RepresentationKind kind_;
  QIcon icon_;
  QString name_;
};

}  // namespace orvix::ui
