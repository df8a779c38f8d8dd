// An image: a size in points and any number of representations (a bitmap,
// a PDF page, an SVG drawing, an icon). It fits itself into boxes, renders
// into plain RGBA bitmaps at a point or pixel size, answers which kinds of
// representation it holds, encodes itself into the best file format for it
// and draws with a QPainter.
//
// Images handed out by the caches (image_loading.h) are shared: every caller
// receives the same object and copies it (`copy()`) before changing it.
//
// Geometry that the callers compute in the system's own coordinates (origin
// bottom left, y up) is in image_geometry.h; drawing here takes rectangles in
// the painter's top-down coordinates. A Qt painter is top-down, like a
// flipped view, so the flipped drawing forms draw the picture upright, as
// they do in a flipped view, and so do the plain forms.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <memory>
#include <vector>

#include "ui/imaging/bitmap_image_rep.h"
#include "ui/imaging/image_rep.h"

namespace orvix::ui {

class Image;
using ImageRef = std::shared_ptr<Image>;

// Compositing operations by their stored numbers.
enum class CompositingOperation {
  Clear = 0,
  Copy = 1,
  SourceOver = 2,
  SourceIn = 3,
  SourceOut = 4,
  SourceAtop = 5,
  DestinationOver = 6,
  DestinationIn = 7,
  DestinationOut = 8,
  DestinationAtop = 9,
  XOR = 10,
  PlusDarker = 11,
  PlusLighter = 13,
};
QPainter::CompositionMode compositionMode(CompositingOperation operation);

enum class ImageInterpolation { Default = 0, None = 1, Low = 2, Medium = 4, High = 3 };

// Encodable file types by their stored numbers.
enum class BitmapFileType { TIFF = 0, BMP = 1, GIF = 2, JPEG = 3, PNG = 4, JPEG2000 = 5 };
// "tiff", "bmp", "gif", "jpg", "png", "jp2" for 0..5; null otherwise.
QString pathExtensionForBitmapImageFileType(int type);
// The encoded bytes of a bitmap; `compression` is the JPEG quality factor
// (0..1). Null when the type has no writer here (GIF, JPEG 2000) or the
// bitmap cannot be shown as a QImage.
QByteArray representationUsingType(const BitmapImageRep& rep, BitmapFileType type, float compression);

class Image {
 public:
  explicit Image(const QSizeF& size = QSizeF()) : size_(size) {}
  static ImageRef make(const QSizeF& size = QSizeF()) { return std::make_shared<Image>(size); }
  // An image of one representation, sized like it.
  static ImageRef withRepresentation(std::shared_ptr<ImageRep> rep);
  // An image of the pixels, its size in points equal to its pixels; null for
  // a null image or one without width or height.
  static ImageRef withQImage(const QImage& image);

  // A deep copy: the representations are copied too.
  ImageRef copy() const;

  QSizeF size() const { return size_; }
  void setSize(const QSizeF& size) { size_ = size; }
  // Whether the image may be drawn at sizes other than its own.
  bool scales() const { return scales_; }
  void setScales(bool scales) { scales_ = scales; }
  // Colour behind transparent parts when rendering (clear by default).
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }
  QString name() const { return name_; }
  void setName(const QString& name) { name_ = name; }

  const std::vector<std::shared_ptr<ImageRep>>& representations() const { return reps_; }
  void addRepresentation(std::shared_ptr<ImageRep> rep);
  void removeRepresentation(const std::shared_ptr<ImageRep>& rep);
  // Removes the representations from the last to the first.
  void removeAllRepresentations();

  // --- Geometry ----------------------------------------------------------
  // The size of `size` fitted into `box` (sides rounded down, never below 1).
  static QSizeF thumb(const QSizeF& box, const QSizeF& size);
  // Marks the image scalable and resizes it to its pixel size fitted into
  // the box; returns that size.
  QSizeF scaleToThumbSize(const QSizeF& box);
  ImageRef thumbForSize(const QSizeF& box);
  ImageRef imageWithSize(const QSizeF& size) const;
  ImageRef flippedImage() const;
  // An image of `size` with `image` (when given) drawn into it, flipped
  // vertically when asked.
  static ImageRef initWithImage(const Image* image, const QSizeF& size, bool flipped);
  // A square of the longer side with the image centred; null without size.
  ImageRef squareImage() const;
  // The part `rect` (origin bottom left) of the image at the given opacity.
  ImageRef imageFromRect(const QRectF& rect, double fraction) const;
  bool isReallyValid() const;
  double aspectRatio() const;
  // The natural rectangle: the PDF page's, else (0, 0, pixels), else the size.
  QRectF bounds() const;
  // The largest pixel width among the representations with that
  // representation's height; the size when none has pixels.
  QSizeF pixelSize() const;
  // YES when any representation is not a bitmap or is a bitmap with alpha.
  bool hasAlpha() const;

  // --- Rendering into bitmaps ------------------------------------------------
  // One bitmap of the image at its pixel size, keeping size and scaling.
  ImageRef bitmapImage() const;
  ImageRef bitmapImageWithSize(const QSizeF& size) const;
  ImageRef bitmapImageWithSize(const QSizeF& size, bool antialias, ImageInterpolation interpolation) const;
  // A bitmap of exactly these pixels: a copy of a matching bitmap when there
  // is one, else a new rendering (of `fromRect`, origin bottom left, when not
  // null).
  ImageRef bitmapImageWithPixelSize(const QSize& pixels, bool antialias, ImageInterpolation interpolation,
                                    const QRectF& fromRect = QRectF()) const;
  // The image at the screen's backing scale (1 without a screen).
  ImageRef bitmapImageForScreen(double backingScale = 0.0) const;
  QByteArray TIFFRepresentation() const;
  QByteArray TIFFRepresentationWithSize(const QSizeF& size, bool antialias, ImageInterpolation interpolation) const;
  QByteArray TIFFRepresentationWithPixelSize(const QSize& pixels, bool antialias, ImageInterpolation interpolation,
                                             const QRectF& fromRect = QRectF()) const;
  // JPEG at 0.75.
  QByteArray snapshotData() const;
  QByteArray representationUsingType(BitmapFileType type, float compression) const;
  std::shared_ptr<BitmapImageRep> createBitmapImageRepIfNecessary() const;

  // --- Representation queries ---------------------------------------------------
  bool isPDFImage() const;
  std::shared_ptr<PDFDocumentRep> PDFImageRep() const;
  int PDFImagePageCount() const;
  bool isEPSImage() const { return imageRepOfKind(RepresentationKind::EPS) != nullptr; }
  bool isPICTImage() const { return imageRepOfKind(RepresentationKind::PICT) != nullptr; }
  bool isBitmapImage() const { return bitmapImageRep() != nullptr; }
  std::shared_ptr<BitmapImageRep> bitmapImageRep() const;
  bool isSymbolImage() const { return imageRepOfKind(RepresentationKind::Symbol) != nullptr; }
  std::shared_ptr<ImageRep> symbolImageRep() const { return imageRepOfKind(RepresentationKind::Symbol); }
  std::shared_ptr<ImageRep> imageRepOfKind(RepresentationKind kind) const;
  bool isScalableImage() const { return isPDFImage() || isPICTImage(); }
  // Several bitmaps of exactly the image's size and no frames: a multi-page
  // bitmap, not an animation.
  bool isTIFFImage() const;

  // The encoded data and its extension: "pdf" for a PDF page, "png" for a
  // bitmap, else "tiff" (LZW). Null without representation.
  QByteArray bestRepresentation(QString* extension = nullptr) const;
  QString pathExtensionForBestRepresentation() const;

  // --- Drawing (top-down painter coordinates) -----------------------------------
  // `from` null draws the whole image.
  void drawInRect(QPainter& painter, const QRectF& rect, const QRectF& from = QRectF(),
                  CompositingOperation operation = CompositingOperation::SourceOver, double fraction = 1.0) const;
  void drawAtPoint(QPainter& painter, const QPointF& point, const QRectF& from = QRectF(),
                   CompositingOperation operation = CompositingOperation::SourceOver, double fraction = 1.0) const;
  void drawFlippedInRect(QPainter& painter, const QRectF& rect, const QRectF& from = QRectF(),
                         CompositingOperation operation = CompositingOperation::SourceOver,
                         double fraction = 1.0) const;
  void drawFlippedAtPoint(QPainter& painter, const QPointF& point,
                          CompositingOperation operation = CompositingOperation::SourceOver,
                          double fraction = 1.0) const;
  // The whole image scaled into the rect. `flip` says whether the caller
  // draws in a flipped (top-down) view; a Qt painter always is one, so the
  // picture comes out upright either way. A non-scaling image is scaled for
  // the call.
  void drawScaledInRect(QPainter& painter, const QRectF& rect, bool flip,
                        CompositingOperation operation = CompositingOperation::SourceOver,
                        double fraction = 1.0) const;
  // With a shadow when one is given and the painter draws to the screen
  // (not a printer or PDF): returns YES; otherwise draws without shadow and
  // returns NO.
  struct Shadow {
    QColor color;
    double blurRadius = 0;
    QPointF offset;
  };
  bool drawScaledInRect(QPainter& painter, const QRectF& rect, bool flip, CompositingOperation operation,
                        double fraction, const Shadow* shadow) const;

 private:
  QSizeF size_;
  bool scales_ = false;
  QColor backgroundColor_ = Qt::transparent;
  QString name_;
  std::vector<std::shared_ptr<ImageRep>> reps_;
};

// The representation best suited to draw into `rect` (the bitmap whose
// pixels come closest above the target, else the first).
std::shared_ptr<ImageRep> bestRepresentationForRect(const Image& image, const QRectF& rect,
                                                    const QTransform& deviceTransform = QTransform());
// Draws the image into the rect: vector forms over white, bitmaps without
// alpha directly, bitmaps with alpha over the image's background colour.
void drawImageInRect(QPainter& painter, const Image& image, const QRectF& rect);

}  // namespace orvix::ui
