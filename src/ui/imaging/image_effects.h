// The bitmap filters applied to whole images, and effects that make new
// images: tinted, negative, with a reflection, through an image filter.
//
// The forwarded filters change every bitmap representation of the image in
// place (so the image changes for every holder of it: copy a cached image
// first); other representations are skipped and the size stays.
#pragma once

#include <QColor>

#include "ui/imaging/bitmap_filters.h"
#include "ui/imaging/image.h"

namespace orvix::ui {

// --- Forwarded filters --------------------------------------------------------
void scaleWithDivisor(Image& image, float divisor, float offset);
void applyMatrixFilter(Image& image, const int kernel[9], int divisor, int offset, MatrixCallback callback);
void applyMatrixesFilter(Image& image, const MatrixKernels& kernels);
void applyStatisticalFilter(Image& image, StatisticsFunction function, bool mono);
void applyNormalizeFilter(Image& image, NormalizeFunction function, bool mono);
void applySampleFilter(Image& image, SampleFunction function);
void applyPixelFilter(Image& image, PixelFunction function);
void applyInterlaceFilter(Image& image, unsigned shift);
void grayScale(Image& image, bool threshold, unsigned limit);
void edgeDetect(Image& image, bool add);
void medianFilter(Image& image, unsigned size);
void tintSamples(Image& image, float s1, float s2, float s3, float s4);
void tintGray(Image& image, float gray);
void tintRGB(Image& image, float red, float green, float blue);
void sharpenLight(Image& image);
void sharpenMedium(Image& image);
void sharpenStrong(Image& image);

// --- Derived tests and filters ----------------------------------------------------
// At least one bitmap representation can be filtered.
bool canFilter(const Image& image);
// Every representation is an opaque bitmap (YES without representations).
bool isOpaque(const Image& image);
// The first bitmap's answer; without a bitmap, the answer of a rendered copy
// (NO when none can be made).
bool isWhiteImage(const Image& image);
bool isBlackImage(const Image& image);
// A bitmap without alpha is replaced by one with alpha first, so the image
// gains alpha.
void makeTransparentSamples(Image& image, float s1, float s2, float s3, float s4, float threshold);
void makeTransparentRGB(Image& image, float red, float green, float blue, float threshold);
void makeTransparentGray(Image& image, float gray, float threshold);

// --- Effects (new images) ---------------------------------------------------------
// A copy with the colour filled over it with the operation (source atop: only
// the image's own pixels); an invalid colour answers the image itself.
ImageRef tintedImageWithColor(const ImageRef& image, const QColor& color,
                              CompositingOperation operation = CompositingOperation::SourceAtop);
// The negative of the first bitmap that can be inverted, else of a rendered
// copy; null when neither can.
ImageRef negativeImage(const Image& image);
// The image with a mirror image below it, `fraction` of its height, 20 per
// cent opaque at the picture and fading to transparent.
ImageRef imageByAddingReflection(const Image& image, double fraction);
// An image of the filter's output for the rendered image; null for a null
// filter or no output.
ImageRef imageWithFilter(const Image& image, const ImageFilter& filter);
ImageRef monochromeImageWithIntensity(const Image& image, double intensity, double white);

}  // namespace orvix::ui
