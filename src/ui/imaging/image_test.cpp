/*
 * Checks the image container, its geometry helpers and its effects on small generated pictures
 * whose resulting pixels can be worked out by hand. Solid bitmaps and a one-page PDF with a black
 * corner serve as input; the tests render or filter them and then read single pixels back. Source
 * rectangles count from the bottom left, while the pixels read back count from the top left, so
 * many expectations depend on that flip.
 */
#include "ui/imaging/image.h"

#include <QBuffer>
#include <QImageReader>
#include <QPdfWriter>
#include <gtest/gtest.h>

#include "ui/imaging/image_effects.h"
#include "ui/imaging/image_geometry.h"
#include "ui/imaging/testing/imaging_test_support.h"

namespace orvix::ui {
namespace {

using testing::filledBitmap;
using testing::pixelAt;

ImageRef solidImage(int w, int h, QColor color) {
  QImage pixels(w, h, QImage::Format_RGBA8888_Premultiplied);
  pixels.fill(color);
  return Image::withQImage(pixels);
}

QByteArray onePagePDF(QSizeF points) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    // The painter is declared after the writer and so is destroyed first, which completes the
    // document. The inner block ends both before the bytes are returned.
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    // Without margins the painter's origin is the corner of the page, so the black square covers
    // its top-left 10 × 10 points.
    writer.setPageMargins(QMarginsF());
    writer.setResolution(72);  // painter units are points
    QPainter painter(&writer);
    painter.fillRect(QRectF(0, 0, 10, 10), Qt::black);
  }
  return bytes;
}

TEST(ImageGeometry, FittingIntoBoxes) {
  const struct {
    QSizeF size, expected;
  } cases[] = {
      {{400, 200}, {100, 50}},
      {{50, 400}, {12, 100}},
      {{80, 90}, {80, 90}},
      {{1000, 1}, {100, 1}},
      {{80.7, 90.2}, {80.7, 90.2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size.width());
    // The smaller ratio decides and the result is cut to whole numbers: 50 × 400 shrinks by 4 to
    // 12.5 × 100 and gives 12 × 100. A side does not drop below 1, as 1000 × 1 shows, and a size
    // that already fits keeps its fractions.
    EXPECT_EQ(Image::thumb(QSizeF(100, 100), c.size), c.expected);
  }
  // The instance forms round a fitting size down.
  EXPECT_EQ(fitPixelsIntoBox(QSizeF(100, 100), QSizeF(80.7, 0.2)), QSizeF(80, 1));
  // The square has side 40, which leaves (40 - 20) / 2 = 10 above and below.
  EXPECT_EQ(squareImageOrigin(QSizeF(40, 20)), QPointF(0, 10));
}

TEST(ImageGeometry, CardsAndPixelLines) {
  // Cards fit into 58 % of the width and 78 % of the height, here 116 × 156. At 4:1 the width
  // decides and the height is 116 / 4 = 29.
  EXPECT_EQ(stackedCardRect(4.0, QRectF(0, 0, 200, 200)).size(), QSizeF(116, 29));
  const QSizeF tall = stackedCardRect(0.25, QRectF(0, 0, 200, 200)).size();
  // At 1:4 the height of 156 decides, and the width is 156 × 0.25 = 39.
  EXPECT_DOUBLE_EQ(tall.width(), 39);
  EXPECT_DOUBLE_EQ(tall.height(), 156);
  EXPECT_EQ(stackedCardRect(0, QRectF(0, 0, 100, 100)).size(), QSizeF(58, 43.5));  // 4:3 without image
  const double angles[] = {-3, 8, -11, 14, -17};
  // The tilt changes sides from card to card and grows with the index.
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(angleForStackedCardAtIndex(i), angles[i]);
  // The smaller of the two arguments counts, held between 1 and 5.
  EXPECT_EQ(stackedCardCountForItems(10, 9), 5u);
  EXPECT_EQ(stackedCardCountForItems(10, 3), 3u);
  EXPECT_EQ(stackedCardCountForItems(10, 0), 1u);
  EXPECT_EQ(stackedCardCountForItems(2, 3), 2u);
  EXPECT_EQ(stackedPreviewSizeForCanvasSize(QSizeF(100, 100)), QSizeF(58, 78));

  // A horizontal line 2 pixels from the far side of a 10-point-high rect at
  // scale 2, in a view that is not flipped.
  const QLineF line = pixelThickLine(
      QRectF(0, 0, 30, 10), {.position = 2, .inset = 4, .scale = 2.0, .horizontal = true, .flip = true}, false);
  // The rect is 20 pixels high at scale 2. Position 2 from the far side, less the line's own
  // pixel, leaves 17 pixels or 8.5 points, and 0.25 points more reach the middle of that pixel.
  EXPECT_DOUBLE_EQ(line.y1(), 0.25 + 17.0 / 2);
  // The inset is in pixels: 4 at scale 2 takes 2 points off both ends.
  EXPECT_DOUBLE_EQ(line.x1(), 2);
  EXPECT_DOUBLE_EQ(line.x2(), 28);
  const QLineF vertical = pixelThickLine(QRectF(0.3, 0, 10, 10), {.scale = 1.0}, true);
  // The edge at 0.3 snaps to the pixel that starts at 0, whose middle is 0.5.
  EXPECT_DOUBLE_EQ(vertical.x1(), 0.5);
  EXPECT_DOUBLE_EQ(vertical.y2(), 10);
}

TEST(Image, SquareImageAndRendering) {
  auto image = solidImage(40, 20, Qt::red);
  ASSERT_TRUE(image);
  auto square = image->squareImage();
  ASSERT_TRUE(square);
  EXPECT_EQ(square->size(), QSizeF(40, 40));
  const QImage pixels = square->bitmapImageRep()->toQImage();
  // The 20 rows of the picture are centred in 40, so they fill rows 10 to 29. The four checks sit
  // on both sides of the two edges.
  EXPECT_EQ(pixels.pixelColor(20, 9).alpha(), 0);
  EXPECT_EQ(pixels.pixelColor(20, 10), QColor(Qt::red));
  EXPECT_EQ(pixels.pixelColor(20, 29), QColor(Qt::red));
  EXPECT_EQ(pixels.pixelColor(20, 30).alpha(), 0);
  EXPECT_EQ(Image::make()->squareImage(), nullptr);

  // A matching bitmap is copied, not rendered; other sizes are rendered.
  auto same = image->bitmapImageWithPixelSize(QSize(40, 20), true, ImageInterpolation::High);
  ASSERT_TRUE(same);
  // A separate bitmap object with equal bytes: changing the copy must not reach the original.
  EXPECT_NE(same->bitmapImageRep(), image->bitmapImageRep());
  EXPECT_EQ(same->bitmapImageRep()->data(), image->bitmapImageRep()->data());
  auto half = image->bitmapImageWithPixelSize(QSize(20, 10), true, ImageInterpolation::High);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->bitmapImageRep()->view().samplesPerPixel, 4);
  // 20 pixels of 4 bytes each, without padding at the end of the row.
  EXPECT_EQ(half->bitmapImageRep()->view().bytesPerRow, 80);
  // Empty, negative and oversized requests give null rather than an empty or huge bitmap.
  EXPECT_EQ(image->bitmapImageWithPixelSize(QSize(0, 10), true, ImageInterpolation::High), nullptr);
  EXPECT_EQ(image->bitmapImageWithSize(QSizeF(-1, 10)), nullptr);
  EXPECT_EQ(image->bitmapImageWithPixelSize(QSize(100000, 100000), true, ImageInterpolation::High), nullptr);

  // The bottom-left-based source rectangle: the lower half of a two-colour image.
  QImage twoColours(10, 10, QImage::Format_RGBA8888_Premultiplied);
  twoColours.fill(Qt::blue);
  for (int y = 5; y < 10; ++y)
    for (int x = 0; x < 10; ++x) twoColours.setPixelColor(x, y, Qt::green);
  // Counted from the bottom, y = 0 to 5 covers the top-down rows 5 to 9, which are green. Read
  // from the top, the same rectangle would give blue.
  auto lower = Image::withQImage(twoColours)->imageFromRect(QRectF(0, 0, 10, 5), 1.0);
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->bitmapImageRep()->toQImage().pixelColor(5, 2), QColor(Qt::green));
}

TEST(Image, ThumbsAndFlags) {
  auto image = solidImage(400, 200, Qt::blue);
  auto thumb = image->thumbForSize(QSizeF(100, 100));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size(), QSizeF(100, 50));
  // The flag is checked on the source image, not on the thumbnail.
  EXPECT_TRUE(image->scales());
  auto copy = image->copy();
  // The factor is the smaller of 50/400 and 400/200, so 400 × 200 becomes 50 × 25.
  EXPECT_EQ(copy->scaleToThumbSize(QSizeF(50, 400)), QSizeF(50, 25));
  EXPECT_EQ(image->size(), QSizeF(400, 200));  // the copy changed, not the original
  // Scaling in place changes the size in points and keeps the pixels.
  EXPECT_EQ(copy->pixelSize(), QSizeF(400, 200));
  EXPECT_DOUBLE_EQ(image->aspectRatio(), 2.0);
  EXPECT_TRUE(image->isReallyValid());
  // A size alone does not make an image valid; it has no representation.
  EXPECT_FALSE(Image::make(QSizeF(3, 3))->isReallyValid());
}

TEST(Image, RepresentationsAndBestEncoding) {
  const QByteArray pdf = onePagePDF(QSizeF(200, 100));
  auto pdfRep = PDFDocumentRep::fromData(pdf);
  ASSERT_TRUE(pdfRep);
  EXPECT_EQ(pdfRep->size(), QSizeF(200, 100));

  auto both = Image::withRepresentation(pdfRep);
  both->addRepresentation(filledBitmap(20, 10, 4, true, {1, 2, 3, 255}));
  QString extension;
  // The PDF wins over the bitmap and its original bytes come back unchanged, not encoded again.
  EXPECT_EQ(both->bestRepresentation(&extension), pdf);
  EXPECT_EQ(extension, "pdf");
  EXPECT_TRUE(both->isPDFImage());
  EXPECT_TRUE(both->isScalableImage());
  EXPECT_EQ(both->PDFImagePageCount(), 1);
  EXPECT_EQ(both->bounds(), QRectF(0, 0, 200, 100));
  EXPECT_FALSE(both->isEPSImage());
  EXPECT_FALSE(both->isPICTImage());

  auto symbol = Image::make(QSizeF(16, 16));
  // The icon is empty, yet the image can still be encoded: a symbol is rendered and stored as
  // TIFF.
  symbol->addRepresentation(std::make_shared<IconImageRep>(RepresentationKind::Symbol, QIcon(), QSizeF(16, 16)));
  EXPECT_EQ(symbol->pathExtensionForBestRepresentation(), "tiff");
  EXPECT_TRUE(symbol->bestRepresentation(&extension).startsWith("II*"));
  EXPECT_EQ(extension, "tiff");

  auto bitmap = solidImage(8, 8, Qt::white);
  EXPECT_TRUE(bitmap->bestRepresentation(&extension).startsWith("\x89PNG"));
  EXPECT_EQ(extension, "png");
  // These two bytes open a JPEG stream, so snapshots use a different format from the best
  // representation.
  EXPECT_TRUE(bitmap->snapshotData().startsWith("\xFF\xD8"));
  EXPECT_TRUE(bitmap->TIFFRepresentation().startsWith("II*"));
  EXPECT_TRUE(Image::make()->bestRepresentation().isNull());

  EXPECT_EQ(pathExtensionForBitmapImageFileType(3), "jpg");
  EXPECT_TRUE(pathExtensionForBitmapImageFileType(6).isNull());
  // GIF is a known file type, but nothing is written in it.
  EXPECT_TRUE(representationUsingType(*bitmap->bitmapImageRep(), BitmapFileType::GIF, 1).isNull());

  // Two same-sized frames without frame count make a multi-page bitmap.
  auto pages = Image::make(QSizeF(4, 4));
  pages->addRepresentation(filledBitmap(4, 4, 3, false, {0, 0, 0}));
  // One bitmap alone is not multi-page; the second of the same size makes the difference.
  EXPECT_FALSE(pages->isTIFFImage());
  pages->addRepresentation(filledBitmap(4, 4, 3, false, {9, 9, 9}));
  EXPECT_TRUE(pages->isTIFFImage());
  EXPECT_FALSE(pages->hasAlpha());

  // A part of a page is drawn over white; a part of a bitmap over the
  // image's background colour.
  const QRectF corner(0, 90, 10, 10);  // the top-left 10 points, bottom-up
  auto pagePart = Image::withRepresentation(PDFDocumentRep::fromData(onePagePDF(QSizeF(200, 100))))
                      ->bitmapImageWithPixelSize(QSize(20, 20), true, ImageInterpolation::High, QRectF(0, 0, 10, 10));
  ASSERT_TRUE(pagePart);
  // Bottom-up (0, 0) is the bottom-left corner of the page, far from the black square, so the
  // white backing shows.
  EXPECT_EQ(pagePart->bitmapImageRep()->toQImage().pixelColor(10, 10), QColor(Qt::white));
  auto darkPart = Image::withRepresentation(PDFDocumentRep::fromData(onePagePDF(QSizeF(200, 100))))
                      ->bitmapImageWithPixelSize(QSize(20, 20), true, ImageInterpolation::High, corner);
  ASSERT_TRUE(darkPart);
  // The page is 100 points high, so y = 90 to 100 is its top edge, where the square lies. At 2
  // pixels per point, pixel (10, 10) is the middle of the square, away from smoothed edges.
  EXPECT_LT(darkPart->bitmapImageRep()->toQImage().pixelColor(10, 10).lightness(), 20);
  QImage holes(10, 10, QImage::Format_RGBA8888_Premultiplied);
  holes.fill(Qt::transparent);
  auto clearImage = Image::withQImage(holes);
  clearImage->setBackgroundColor(Qt::yellow);
  auto filled = clearImage->bitmapImageWithPixelSize(QSize(5, 5), true, ImageInterpolation::High, QRectF(0, 0, 5, 5));
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->bitmapImageRep()->toQImage().pixelColor(2, 2), QColor(Qt::yellow));

  // A vector-only image renders white behind the page and can be tested.
  auto page = Image::withRepresentation(PDFDocumentRep::fromData(onePagePDF(QSizeF(40, 40))));
  EXPECT_FALSE(canFilter(*page));
  EXPECT_FALSE(isOpaque(*page));
  EXPECT_FALSE(isWhiteImage(*page));  // the black square
  auto blank = Image::withRepresentation(PDFDocumentRep::fromData(onePagePDF(QSizeF(400, 400))));
  // Filters work on bitmaps. With a PDF alone, grayScale must leave the list as it is and not add
  // a rendered bitmap.
  const auto before = blank->representations().size();
  grayScale(*blank, false, 0);
  EXPECT_EQ(blank->representations().size(), before);
  // An image without representations counts as opaque, unlike the page above.
  EXPECT_TRUE(isOpaque(*Image::make()));
}

TEST(ImageEffects, TintNegativeReflectionAndTransparency) {
  auto image = solidImage(10, 10, QColor(0, 0, 0, 0));
  // An invalid colour means no tint, and the very same object comes back.
  EXPECT_EQ(tintedImageWithColor(image, QColor()), image);
  QImage half(10, 10, QImage::Format_RGBA8888_Premultiplied);
  half.fill(Qt::transparent);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) half.setPixelColor(x, y, Qt::black);
  auto tinted = tintedImageWithColor(Image::withQImage(half), Qt::red);
  ASSERT_TRUE(tinted);
  const QImage tintedPixels = tinted->bitmapImageRep()->toQImage();
  EXPECT_EQ(tintedPixels.pixelColor(3, 2), QColor(Qt::red));
  EXPECT_EQ(tintedPixels.pixelColor(3, 7).alpha(), 0);  // source atop: only the image's pixels

  auto negative = negativeImage(*solidImage(3, 3, QColor(10, 20, 30)));
  ASSERT_TRUE(negative);
  // Each colour sample is inverted, 255 - 10 = 245 and so on, while alpha stays out of it.
  EXPECT_EQ(negative->bitmapImageRep()->toQImage().pixelColor(1, 1), QColor(245, 235, 225));
  auto fiveSamples = Image::make(QSizeF(2, 2));
  fiveSamples->addRepresentation(BitmapImageRep::make(2, 2,
                                                      {.samplesPerPixel = 5,
                                                       .hasAlpha = true,
                                                       .bitsPerSample = 8,
                                                       .bitsPerPixel = 40,
                                                       .colorSpace = BitmapColorSpace::CMYK}));
  // CMYK with alpha has five samples of 8 bits, 40 bits per pixel, a layout for which no negative
  // is made.
  EXPECT_EQ(negativeImage(*fiveSamples), nullptr);

  auto source = solidImage(10, 20, Qt::white);
  auto same = imageByAddingReflection(*source, 0);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), QSizeF(10, 20));
  auto reflected = imageByAddingReflection(*source, 0.5);
  ASSERT_TRUE(reflected);
  // Half of the 20 rows are added below the picture, so the reflection takes rows 20 to 29.
  EXPECT_EQ(reflected->size(), QSizeF(10, 30));
  const QImage r = reflected->bitmapImageRep()->toQImage();
  EXPECT_EQ(r.pixelColor(5, 19).alpha(), 255);
  EXPECT_NEAR(r.pixelColor(5, 20).alpha(), 51, 3);  // 20 % where it touches the picture
  EXPECT_LT(r.pixelColor(5, 29).alpha(), 6);        // fading out at the bottom

  // A bitmap without alpha is swapped for one with alpha.
  auto opaque = Image::make(QSizeF(2, 1));
  opaque->addRepresentation(filledBitmap(2, 1, 3, false, {10, 20, 30}));
  EXPECT_FALSE(opaque->hasAlpha());
  // Colour and tolerance are fractions of 1, so 10 / 255 matches the stored sample 10.
  makeTransparentRGB(*opaque, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 0.5f);
  // The new bitmap takes the place of the old one; leaving both would keep the opaque one in the
  // image.
  ASSERT_EQ(opaque->representations().size(), 1u);
  EXPECT_TRUE(opaque->hasAlpha());
  EXPECT_EQ(pixelAt(*opaque->bitmapImageRep(), 0, 0)[3], 0);

  auto mono = monochromeImageWithIntensity(*solidImage(2, 2, QColor(255, 0, 0)), 1.0, 1.0);
  ASSERT_TRUE(mono);
  const QColor grey = mono->bitmapImageRep()->toQImage().pixelColor(0, 0);
  EXPECT_EQ(grey.red(), grey.green());
  EXPECT_EQ(grey.red(), 54);  // 0.2125 × 255
  // A filter object without a filter set gives null instead of an unchanged copy.
  EXPECT_EQ(imageWithFilter(*mono, ImageFilter()), nullptr);
}

TEST(Image, ShadowOnlyOnScreen) {
  auto image = solidImage(10, 10, Qt::black);
  // The negative y offset moves the shadow down: the picture covers rows 10 to 19, and row 21
  // below it must be darker than white.
  const Image::Shadow shadow{QColor(0, 0, 0, 200), 4, QPointF(0, -2)};
  QImage screen(30, 30, QImage::Format_RGBA8888_Premultiplied);
  screen.fill(Qt::white);
  {
    QPainter painter(&screen);
    EXPECT_TRUE(image->drawScaledInRect(painter, QRectF(10, 10, 10, 10), true, CompositingOperation::SourceOver, 1.0,
                                        &shadow));
    // The result tells whether a shadow was drawn, not whether the picture was.
    EXPECT_FALSE(image->drawScaledInRect(painter, QRectF(10, 10, 10, 10), true, CompositingOperation::SourceOver,
                                         1.0, nullptr));
  }
  EXPECT_LT(screen.pixelColor(15, 21).red(), 255);  // shadow below the picture
  QByteArray pdf;
  QBuffer buffer(&pdf);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  QPainter printing(&writer);
  // The shadow is passed here as well, but a PDF page is not a screen, so none is drawn.
  EXPECT_FALSE(image->drawScaledInRect(printing, QRectF(10, 10, 10, 10), true, CompositingOperation::SourceOver, 1.0,
                                       &shadow));
}

}  // namespace
}  // namespace orvix::ui
